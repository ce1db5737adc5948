// Parallel efficiency of "Threaded Ray Tracer": one fixed scene rendered by copies of
// "Standard Ray Tracer" on 1, 2, 4 and all hardware threads; efficiency =
// time(1) / (n x time(n)).
//
// Scene (camera at the origin looking along +z, 320 x 240, "Production AA"): a diffuse
// floor, a glass ball, a mirror ball and a row of diffuse balls, lit by a point light
// and a spherical area light through "Refraction Enhanced", in the "Raw Environment".
// The 1-thread figure is the same threaded tracer with one worker, so that every count
// runs the same code.
//
// Beside each figure: the machine's own efficiency at that count, from threads that
// share nothing (a loaded machine bounds what any render can reach), and the work
// efficiency: processor time of 1 thread / processor time of n, which falls only with
// what threading itself costs (contention, shared cache lines), whatever the load.
//
// Usage: render_scaling [repeats]   (default 3: the best time of each count is kept)
// Worker threads run at the normal priority (render priority 0), not the minimum that a
// desktop render uses, so that the figures measure the render and not the rest of the
// machine.
#include "core/kinds/camera.h"
#include "core/kinds/environment.h"
#include "core/kinds/ray_tracer.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/process.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "engine/system/platform.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using Oxel::Handle;
using Oxel::Kernel;
using x::vec3;

// The machine's own scaling at the moment: n threads each doing the same fixed
// arithmetic with no shared data.
double spin_seconds(int n) {
    std::atomic<double> sink{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&sink, n] {
            double a = 1;
            for (long i = 0; i < 400000000L / n; ++i) a = a * 1.0000001 + 1e-9;
            sink = sink + a;
        });
    for (auto& t : threads) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Engine {
    x::iconnector<Oxel::Linker> linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    Kernel kernel{linker, x::iconnector<x::Log>::owning(new x::Log)};
    Oxel::ObjectStack stack{&kernel};
    Engine() {
        Oxel::RegisterBuiltinModules(*linker, *x::default_instance<x::Log>::get());
        linker->SetKernel(&kernel);
    }
    ~Engine() { linker->SetKernel(nullptr); }
    Handle make(const char* name, int type) {
        int i = linker->FindModule(x::string(name), type);
        if (i < 0) {
            std::fprintf(stderr, "module \"%s\" is not registered\n", name);
            std::exit(1);
        }
        return Handle::owning(linker->NewObject(i));
    }
    Oxel::Scene& scene() { return *kernel.GetActiveSceneHandle()->get_or_create(); }

    Handle whitted(float diffuse, float reflection, float refraction) {
        Handle m = make("Whitted Material", Oxel::type_material);
        const std::pair<const char*, float> channels[] = {
            {"Diffuse", diffuse}, {"Reflection", reflection}, {"Refraction", refraction}, {"Specular", 0}};
        for (auto [channel, value] : channels) {
            std::string slot = std::string("./") + channel + "/";
            m->ExecuteCommand(x::string((slot + "Set Constant Texture").c_str()), &stack);
            m->SetParameterByPath(x::string((slot + "Constant Texture/Color").c_str()),
                                  x::any(x::rgb_triple{value, value, value}), &stack);
        }
        if (refraction > 0) m->SetParameter(x::string("Index of Refraction"), x::any(1.5f), nullptr);
        return m;
    }
    Oxel::Model& add(const char* surface, const x::transform& frame, Handle material) {
        auto* m = new Oxel::Model;
        m->surface = make(surface, Oxel::type_surface);
        m->frame = frame;
        m->material = material;
        scene().models.push_back(Handle::owning(m));
        return *m;
    }
    Oxel::Model& sphere(const vec3& at, float radius, Handle material) {
        x::transform f;
        f.origin = at;
        Oxel::Model& m = add("Sphere", f, material);
        m.surface->SetParameter(x::string("Radius"), x::any(radius), nullptr);
        return m;
    }
    Handle emitter(const char* name, float value) {
        Handle e = make(name, Oxel::type_emittance);
        e->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &stack);
        e->GetChild(0)->SetParameter(x::string("Color"), x::any(x::rgb_triple{value, value, value}), nullptr);
        return e;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Oxel::SetRenderPriority(0);
    Engine e;

    e.kernel.SetActiveEnvironment(
        x::iconnector_cast<Oxel::Environment>(e.make("Raw Environment", Oxel::type_environment)));
    Handle estimator = e.make("Refraction Enhanced", Oxel::type_direct_light_estimator);
    e.kernel.GetList(Kernel::direct_light_estimators).push_back(estimator);
    e.kernel.SetActive(Kernel::direct_light_estimators, estimator);
    Oxel::GlobalSettings& settings = *e.scene().EditGlobalSettings();
    settings.backgroundType = Oxel::background_color;
    settings.backgroundColor = x::shading_color(0.1f, 0.2f, 0.3f);

    Handle camera = e.make("Pinhole Camera", Oxel::type_camera);
    camera->SetParameter(x::string("Resolution"), x::any("320x240"), nullptr);
    e.scene().activeCamera = camera;
    e.add("Plane", x::transform::frame_from_normal(vec3(0, 1.2f, 0), vec3(0, -1, 0)), e.whitted(0.7f, 0, 0));
    e.sphere(vec3(1.8f, -0.3f, 7.5f), 1.3f, e.whitted(0.05f, 0.9f, 0));
    e.sphere(vec3(0.6f, 0.4f, 5), 0.8f, e.whitted(0, 0.05f, 0.9f));
    for (int i = 0; i < 6; ++i) e.sphere(vec3(-3.0f + 0.7f * i, 0.9f, 8.5f), 0.3f, e.whitted(0.6f, 0, 0));
    Oxel::Model& lamp = e.sphere(vec3(-0.5f, -2.5f, 4), 0.4f, Handle());
    lamp.emittance = e.emitter("Diffuse Light", 30);
    x::transform at;
    at.origin = vec3(2, -3, 2);
    Handle omni = e.emitter("Omni Light", 30);
    omni->SetParameter(x::string("Attenuation"), x::any("Inverse Square"), nullptr);
    e.scene().lights.push_back(Handle::owning(new Oxel::Light(omni, at, x::shading_color(0, 0, 0), true, false, false,
                                                              1.0f, false, true, true, 4.0f, 0.2f)));

    Handle base = e.make("Standard Ray Tracer", Oxel::type_ray_tracer);
    base->SetParameter(x::string("Antialiasing"), x::any("Production AA"), nullptr);
    const int all = GetProcessorCount();
    for (int i = 0; i < all; ++i) {
        Handle copy = base->Clone();
        copy->SetName(x::string(("#" + std::to_string(i)).c_str()));
        e.kernel.GetList(Kernel::ray_tracers).push_back(copy);
    }

    std::vector<int> counts = {1, 2, 4};
    if (all != 1 && all != 2 && all != 4) counts.push_back(all);
    std::printf("render_scaling: Standard Ray Tracer, 320 x 240, Production AA, %d hardware threads, best of %d\n",
                all, repeats);
    std::printf("%8s %10s %9s %11s %19s %16s\n", "threads", "seconds", "speed-up", "efficiency", "machine efficiency",
                "work efficiency");
    double one = 0, spin_one = 0, cpu_one = 0;
    for (int n : counts) {
        if (n > all) continue;
        Handle threaded = e.make("Threaded Ray Tracer", Oxel::type_ray_tracer);
        for (int i = 0; i < n; ++i)
            threaded->SetParameter(x::string(("Thread #" + std::to_string(i)).c_str()),
                                   x::any(("#" + std::to_string(i)).c_str()), nullptr);
        e.kernel.SetActive(Kernel::ray_tracers, threaded);
        double best = 0, cpu = 0;
        for (int r = 0; r < repeats; ++r) {
            x::float_image image;
            std::clock_t cpu_start = std::clock();
            auto start = std::chrono::steady_clock::now();
            if (!e.kernel.Render(image)) {
                std::fprintf(stderr, "the render failed\n");
                return 1;
            }
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            double c = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
            if (r == 0 || s < best) best = s;
            if (r == 0 || c < cpu) cpu = c;
        }
        double spin = spin_seconds(n);
        if (n == 1) one = best, spin_one = spin, cpu_one = cpu;
        std::printf("%8d %10.3f %9.2f %10.1f%% %18.1f%% %15.1f%%\n", n, best, one / best, 100.0 * one / (n * best),
                    100.0 * spin_one / (n * spin), 100.0 * cpu_one / cpu);
    }
    return 0;
}
