// Parallel efficiency of "Threaded Ray Tracer": one fixed scene rendered by copies of
// "Standard Ray Tracer" on 1, 2, 4 and all hardware threads; efficiency =
// time(1) / (n x time(n)).
//
// Scene: the glass and mirror scene of the threaded render test
// (tests/modules/glass_mirror_scene.h) at 320 x 240, lit by its point light and its
// area light, with "Production AA".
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
#include "core/kinds/ray_tracer.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/process.h"
#include "engine/system/platform.h"
#include "tests/modules/glass_mirror_scene.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using Oxel::Handle;
using Oxel::Kernel;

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
};

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Oxel::SetRenderPriority(0);
    Engine e;

    if (!glass_mirror_scene::Build(e, "320x240", true, true, nullptr)) {
        std::fprintf(stderr, "a module refused a setting of the scene\n");
        return 1;
    }
    Handle base = e.kernel.GetActive(Kernel::ray_tracers);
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
