// The peers of networked animations: "batch <role> PORT FOLDER". The server renders
// into FOLDER/output.png's frames; a client keeps its frames in FOLDER until they are
// acknowledged. Each writes its log to FOLDER/log.txt, the server also the frames its
// clients sent ("uploaded N"). The role "stopped-server" stops itself once a client has
// subscribed; "server" renders nothing of its own until a client's first frame is in.
#include "network_peer.h"

#include "holding_material.h"

#include "core/kinds/render/camera.h"
#include "core/kinds/render/ray_tracer.h"
#include "engine/render/animation_frames.h"
#include "glass_mirror_scene.h"
#include "modules/ray-tracers/threaded_ray_tracer.h"
#include "time_limits.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace testing_network {

bool BuildAnimationScene(testing_modules::Engine& engine, bool area_light, const char* selection) {
    engine.kernel.GetList(Oxel::Kernel::image_handlers)
        .push_back(engine.make("Free Image Support", Oxel::type_image_handler));
    if (!glass_mirror_scene::Build(engine, "64x48", true, area_light, "High")) return false;
    Oxel::Scene& scene = *engine.kernel.GetActiveSceneHandle()->get();
    Oxel::Handle first = scene.activeCamera, last = first->Clone();
    x::transform moved = x::transform::from_euler_angles(-0.1f, 0.15f, 0.05f);
    moved.origin = x::vec3(0.6f, -0.3f, 0.8f);
    static_cast<Oxel::Camera&>(*last).SetFrame(moved);
    Oxel::Handle path = engine.make("Animation Camera", Oxel::type_camera);
    if (path.empty() || !path->SetChild("", first, Oxel::type_any) || !path->SetChild("", last, Oxel::type_any) ||
        !path->SetParameter("Interpolation", x::any("Linear"), nullptr) ||
        !path->SetParameter("Rate", x::any(25), nullptr) || !path->SetParameter("Duration", x::any(2.0f), nullptr) ||
        (selection && !path->SetParameter("Frame Selection", x::any(selection), nullptr)))
        return false;
    scene.cameras.push_back(first);
    scene.cameras.push_back(path);
    scene.activeCamera = path;
    return true;
}

int BatchPeer(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string role = argv[0];
    const int port = std::atoi(argv[1]);
    const std::string folder = argv[2];
    const bool stopped = role == "stopped-server";
    const bool server = role == "server" || stopped;

    testing_modules::Engine engine;
    auto* text = new testing_modules::TextLog;
    engine.kernel.SetLog(x::iconnector<x::Log>::owning(text));
    // Frames slow enough (soft shadows of an area light) for both machines to get some;
    // under the thread checker, which slows everything down, the point light alone.
#ifdef __SANITIZE_THREAD__
    const bool area_light = false;
#else
    const bool area_light = true;
#endif
    if (!BuildAnimationScene(engine, area_light, stopped ? nullptr : "3-8,15")) return 10;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (!engine.kernel.ConfigureThreadedRayTracer(2, true, port, x::string(server ? "" : host.c_str()), -1))
        return 12;

    std::atomic<bool> keep{true}, rendering{false};
    std::atomic<unsigned> frame{0}, frame_count{0};
    Oxel::AnimationJob job;
    job.output = (folder + "/output.png").c_str();
    job.keepRendering = &keep;
    job.rendering = &rendering;
    job.frame = &frame;
    job.frameCount = &frame_count;
    Oxel::Object* tracer = engine.kernel.GetActive(Oxel::Kernel::ray_tracers).get();
    std::thread stopper;
    // The server's floor holds its workers until a client's frame has been uploaded: a
    // client slowed down by a loaded machine still gets a frame of its own to render.
    HoldingMaterial* floor = nullptr;
    std::atomic<bool> ended{false};
    if (role == "server") {
        Oxel::Scene& scene = *engine.kernel.GetActiveSceneHandle()->get();
        if (scene.models.empty()) return 10;
        floor = new HoldingMaterial;
        static_cast<Oxel::Model&>(*scene.models[0]).material = Oxel::Handle::owning(floor);
        stopper = std::thread([&] {
            testing_time::wait_until([&] {
                std::vector<Oxel::network::NetworkClient> clients;
                Oxel::CopyNetworkClients(tracer, clients);
                for (const auto& c : clients)
                    if (c.commits > 0) return true;
                return ended.load();
            });
            floor->brdf.released = true;
        });
    }
    if (stopped)
        stopper = std::thread([&] {
            // Once the sequence is under way with a client of its own.
            testing_time::wait_until([&] {
                std::vector<Oxel::network::NetworkClient> clients;
                return rendering.load() && Oxel::CopyNetworkClients(tracer, clients) && !clients.empty();
            });
            // As the application stops a render: the flag, then the tracer.
            keep = false;
            tracer->ExecuteCommand(x::string("Stop Tracing"), nullptr);
        });
    x::float_image image;
    Oxel::AnimationResult result;
    const bool networked = Oxel::RenderNetworkAnimation(engine.kernel, image, job, result);
    ended = true;
    if (stopper.joinable()) stopper.join();
    std::vector<Oxel::network::NetworkClient> clients;
    Oxel::CopyNetworkClients(tracer, clients);
    unsigned uploaded = 0;
    for (const auto& c : clients) uploaded += c.commits;
    std::ofstream out(folder + "/log.txt");
    out << text->text << "uploaded " << uploaded << "\n";
    return networked && (stopped || result.rendered) ? 0 : 3;
}

}  // namespace testing_network
