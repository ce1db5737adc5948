// The material editor's preview: the time of one internal-scene preview render
// (the "Material Library" scene, "Standard Ray Tracer" with "Refraction Enhanced" at
// its lowest antialiasing, no indirect light) at 96 x 96 of the default "Whitted
// Material", and how long a stop asked in mid-render takes until the render thread has
// returned (the stop repeated every 50 microseconds, as the editor asks it).
//
// Usage: material_preview [rounds [SCENE MODEL]]   (default 10 rounds). With a scene,
// the kernel takes that scene's render modules as the program does when it opens it,
// and the preview shows the material of its model of that name (examples/box.qzx
// "Glass Sphere": the example's "Extra Pass 3x3" tracer). Run it under
// `taskset -c 0,1` for the two-processor figure; the load average is printed beside
// the figures.
#include "core/image/image.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/render/material_preview.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

Oxel::Handle make(Oxel::Kernel& kernel, const char* name, int type) {
    const int i = kernel.GetLinker().FindModule(x::string(name), type);
    return i < 0 ? Oxel::Handle() : Oxel::Handle::owning(kernel.GetLinker().NewObject(i));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    auto log = x::iconnector<x::Log>::owning(new x::Log);
    Oxel::Kernel kernel(linker, log);
    Oxel::RegisterBuiltinModules(*linker, *log);
    linker->SetKernel(&kernel);
    kernel.SetDefaultModules();
    kernel.SetActive(Oxel::Kernel::ray_tracers, make(kernel, "Standard Ray Tracer", Oxel::type_ray_tracer));
    kernel.SetActive(Oxel::Kernel::direct_light_estimators,
                     make(kernel, "Refraction Enhanced", Oxel::type_direct_light_estimator));

    Oxel::Model model;
    model.material = make(kernel, "Whitted Material", Oxel::type_material);
    if (argc > 3) {
        if (!kernel.Load(x::string(argv[2]))) {
            std::fprintf(stderr, "%s could not be opened\n", argv[2]);
            return 1;
        }
        bool found = false;
        for (const Oxel::Handle& h : kernel.ActiveScene()->models)
            if (h->HasName(x::string(argv[3]))) {
                model = dynamic_cast<const Oxel::Model&>(*h);
                found = true;
            }
        if (!found) {
            std::fprintf(stderr, "%s has no model %s\n", argv[2], argv[3]);
            return 1;
        }
    }
    Oxel::MaterialPreview preview;
    if (!preview.BuildInternalScene(&kernel, 96, 96)) {
        std::fprintf(stderr, "the internal preview scene is incomplete\n");
        return 1;
    }
    preview.SetMaterial(model, false);

    std::vector<double> render, cpu, stop;
    for (int r = 0; r < rounds; ++r) {
        x::float_image image;
        const double c0 = cpu_seconds();
        const auto t0 = clock_type::now();
        preview.Render(image);
        render.push_back(seconds_since(t0));
        cpu.push_back(cpu_seconds() - c0);

        // A stop once the tracer has sized the image and rendered a while.
        x::float_image stopped;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            preview.Render(stopped);
            done = true;
        });
        while (!stopped.shown_picture() && !done) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::duration<double>(render.back() / 4));
        const auto s0 = clock_type::now();
        while (!done) {
            preview.Stop();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        stop.push_back(seconds_since(s0));
        worker.join();
    }
    std::sort(render.begin(), render.end());
    std::sort(cpu.begin(), cpu.end());
    std::sort(stop.begin(), stop.end());
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("preview 96 x 96, %d rounds, load %.1f:\n", rounds, load[0]);
    std::printf("  render: best %.3f s, median %.3f s, worst %.3f s (processor %.3f s median)\n", render.front(),
                render[render.size() / 2], render.back(), cpu[cpu.size() / 2]);
    std::printf("  stop in mid-render: best %.1f ms, median %.1f ms, worst %.1f ms\n", 1e3 * stop.front(),
                1e3 * stop[stop.size() / 2], 1e3 * stop.back());
    return 0;
}
