// The test program's main: with "--peer <role> ..." it is one machine of a network
// render (a separate process, started by the loopback tests), otherwise the tests.
#include "network_peer.h"

#include "core/kinds/render/ray_tracer.h"
#include "engine/registry/process.h"
#include "glass_mirror_scene.h"
#include "module_engine.h"
#include "modules/ray-tracers/threaded_ray_tracer.h"
#include "time_limits.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_network {

using Oxel::Kernel;

bool BuildImageScene(testing_modules::Engine& engine, int iterations) {
    if (!glass_mirror_scene::Build(engine, "24x18", true, false, nullptr)) return false;
    Oxel::Handle tracer = engine.kernel.GetActive(Kernel::ray_tracers);
    return tracer->SetParameter(x::string("Antialiasing"), x::any("None"), nullptr) &&
           tracer->SetParameter(x::string("Rasterization"), x::any("Progressive"), nullptr) &&
           tracer->SetParameter(x::string("Max Iterations"), x::any(iterations), nullptr) &&
           tracer->SetParameter(x::string("Image Filename"), x::any(""), nullptr);
}

namespace {

bool WriteImage(const x::float_image& image, std::ofstream& out) {
    std::uint32_t size[2] = {image.columns(), image.rows()};
    out.write(reinterpret_cast<const char*>(size), sizeof size);
    for (std::uint32_t y = 0; y < image.rows(); ++y)
        for (std::uint32_t x = 0; x < image.columns(); ++x)
            out.write(reinterpret_cast<const char*>(&image.at(x, y)), sizeof(x::rgbf));
    return bool(out);
}

std::vector<Oxel::network::NetworkClient> Clients(Oxel::Object* tracer) {
    std::vector<Oxel::network::NetworkClient> clients;
    Oxel::CopyNetworkClients(tracer, clients);
    return clients;
}

// image-server PORT K OUT: serves with 2 threads until two clients and its own
// threads are done, then stops; writes its image and, per client, its weight before the end and its share.
int ImageServer(int port, int iterations, const char* out_name) {
    testing_modules::Engine engine;
    if (!BuildImageScene(engine, iterations)) return 10;
    if (!engine.kernel.ConfigureThreadedRayTracer(2, true, port, x::string(), -1)) return 11;
    // Reached by pointer beside the render: handles are not copied across threads.
    Oxel::Object* tracer = engine.kernel.GetActive(Kernel::ray_tracers).get();
    x::float_image image;
    bool rendered = false;
    std::thread render([&] { rendered = engine.kernel.Render(image); });
    std::vector<Oxel::network::NetworkClient> before;
    // The clients' renders end the wait; the limit only ends a hang, before the peers'
    // own (a loaded machine takes minutes over what takes a second when quiet).
    // Stopped once both clients are done and this machine's own threads have ended
    // their iterations: a stop before that would cut this machine's share short.
    auto* own = dynamic_cast<Oxel::RayTracer*>(tracer);
    if (!own) return 11;
    testing_time::wait_until(
        [&] {
            before = Clients(tracer);
            int done = 0;
            for (const auto& c : before) done += c.state == 2;
            x::string status;
            own->GetProgress(&status);
            return done == 2 && std::string(status.c_str()).find("(Threads:0)") != std::string::npos;
        },
        std::chrono::seconds(200));
    tracer->ExecuteCommand(x::string("Stop Tracing"), nullptr);
    render.join();
    std::vector<Oxel::network::NetworkClient> after = Clients(tracer);
    std::ofstream out(out_name, std::ios::binary);
    if (!WriteImage(image, out)) return 12;
    std::uint32_t n = static_cast<std::uint32_t>(after.size());
    out.write(reinterpret_cast<const char*>(&n), sizeof n);
    for (std::size_t i = 0; i < after.size(); ++i) {
        double record[3] = {i < before.size() ? before[i].totalWeight : -1, after[i].totalWeight,
                            double(after[i].threads)};
        out.write(reinterpret_cast<const char*>(record), sizeof record);
    }
    return rendered && out ? 0 : 13;
}

// image-client PORT K: renders with 2 threads for the server at 127.0.0.1:PORT.
int ImageClient(int port, int iterations) {
    testing_modules::Engine engine;
    if (!BuildImageScene(engine, iterations)) return 10;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (!engine.kernel.ConfigureThreadedRayTracer(2, true, port, x::string(host.c_str()), -1)) return 11;
    x::float_image image;
    return engine.kernel.Render(image) ? 0 : 12;
}

// image-local THREADS K OUT: the same render on this machine alone.
int ImageLocal(int threads, int iterations, const char* out_name) {
    testing_modules::Engine engine;
    if (!BuildImageScene(engine, iterations)) return 10;
    if (!engine.kernel.ConfigureThreadedRayTracer(threads, false, 0, x::string(), -1)) return 11;
    x::float_image image;
    if (!engine.kernel.Render(image)) return 12;
    std::ofstream out(out_name, std::ios::binary);
    return WriteImage(image, out) ? 0 : 13;
}

}  // namespace

std::string SelfPath() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = 0;
    return path;
}

Peer::Peer(const std::vector<std::string>& args, int seconds) {
    std::vector<std::string> all = {"timeout", std::to_string(seconds * testing_time::factor), SelfPath(), "--peer"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid, "timeout", nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
}

int Peer::Wait() {
    if (pid <= 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Peer::~Peer() {
    if (pid > 0) Wait();
}

bool ReadImage(std::ifstream& in, std::uint32_t& width, std::uint32_t& height, std::vector<x::rgbf>& pixels) {
    std::uint32_t size[2];
    if (!in.read(reinterpret_cast<char*>(size), sizeof size)) return false;
    width = size[0];
    height = size[1];
    if (width > 4096 || height > 4096) return false;
    pixels.resize(std::size_t(width) * height);
    return bool(in.read(reinterpret_cast<char*>(pixels.data()), pixels.size() * sizeof(x::rgbf)));
}

}  // namespace testing_network

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--peer") {
        Oxel::SetRenderPriority(0);
        const std::string role = argv[2];
        auto arg = [&](int i) { return i + 3 < argc ? std::atoi(argv[i + 3]) : 0; };
        auto text = [&](int i) { return i + 3 < argc ? argv[i + 3] : ""; };
        if (role == "image-server") return testing_network::ImageServer(arg(0), arg(1), text(2));
        if (role == "image-client") return testing_network::ImageClient(arg(0), arg(1));
        if (role == "image-local") return testing_network::ImageLocal(arg(0), arg(1), text(2));
        if (role == "batch") return testing_network::BatchPeer(argc - 3, argv + 3);
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
