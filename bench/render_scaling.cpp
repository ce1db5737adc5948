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
// Beside each figure, what the machine itself gives at that count: n separate processes
// render the same scene on one thread each at the same moment. They share no memory,
// no lock and no cache line, so their combined speed is the most a shared render could
// reach. The tiles of a threaded render go to whichever worker is free, so a slow core
// costs it only its own share; the bound is therefore their summed speed, not the
// slowest of them: machine = time alone x (1/t1 + ... + 1/tn) / n. The threading column
// is efficiency / machine: what the render loses to threading itself. On a virtual
// machine the bound is often well below 100 %: the guest's cores may share host cores
// with other guests, and may lie far apart on the host. Last, the work
// efficiency: processor time of 1 thread / processor time of n.
//
// A virtual machine's speed also changes from one second to the next, so the counts
// are not measured one after the other: each round renders every count once (the
// threaded render, then the separate processes), and each figure keeps its best round.
//
// Usage: render_scaling [rounds]   (default 5)
// Worker threads run at the normal priority (render priority 0), not the minimum that a
// desktop render uses, so that the figures measure the render and not the rest of the
// machine.
#include "core/kinds/render/ray_tracer.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/process.h"
#include "engine/system/platform.h"
#include "tests/modules/glass_mirror_scene.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Oxel::Handle;
using Oxel::Kernel;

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

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool build_scene(Engine& e) {
    if (glass_mirror_scene::Build(e, "320x240", true, true, nullptr)) return true;
    std::fprintf(stderr, "a module refused a setting of the scene\n");
    return false;
}

// Copies "#0"... "#copies - 1" of the scene's tracer in the kernel's list.
void add_copies(Engine& e, int copies) {
    Handle base = e.kernel.GetActive(Kernel::ray_tracers);
    for (int i = 0; i < copies; ++i) {
        Handle copy = base->Clone();
        copy->SetName(x::string(("#" + std::to_string(i)).c_str()));
        e.kernel.GetList(Kernel::ray_tracers).push_back(copy);
    }
}

// A threaded tracer over the first n copies, made active.
void activate_threads(Engine& e, int n) {
    Handle threaded = e.make("Threaded Ray Tracer", Oxel::type_ray_tracer);
    for (int i = 0; i < n; ++i)
        threaded->SetParameter(x::string(("Thread #" + std::to_string(i)).c_str()),
                               x::any(("#" + std::to_string(i)).c_str()), nullptr);
    e.kernel.SetActive(Kernel::ray_tracers, threaded);
}

// n processes, each with an engine of its own, render the scene once on one worker at
// the same moment; the answer is the sum of their speeds (renders per second), or a
// negative number when a process failed.
double independent_renders(int n) {
    int ready[2], go[2], results[2];
    if (pipe(ready) != 0 || pipe(go) != 0 || pipe(results) != 0) return -1;
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0) {
            double best = -1;
            {
                Engine e;
                bool ok = build_scene(e);
                if (ok) {
                    add_copies(e, 1);
                    activate_threads(e, 1);
                    // An untimed first render: each threaded render it is compared
                    // with follows earlier ones.
                    x::float_image warm;
                    ok = e.kernel.Render(warm);
                }
                char c = ok ? 1 : 0;
                if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) ok = false;
                if (ok) {
                    x::float_image image;
                    auto start = std::chrono::steady_clock::now();
                    if (!e.kernel.Render(image)) ok = false;
                    best = seconds_since(start);
                }
                if (!ok) best = -1;
            }
            _exit(write(results[1], &best, sizeof best) == sizeof best ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Timing starts once every process has built its scene.
    bool ok = static_cast<int>(children.size()) == n;
    for (std::size_t i = 0; i < children.size(); ++i) {
        char c = 0;
        if (read(ready[0], &c, 1) != 1 || c != 1) ok = false;
    }
    std::string go_bytes(children.size(), '1');
    if (write(go[1], go_bytes.data(), go_bytes.size()) != static_cast<ssize_t>(go_bytes.size())) ok = false;
    double speed = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        double t = -1;
        if (read(results[0], &t, sizeof t) != sizeof t || t <= 0) ok = false;
        else speed += 1 / t;
    }
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1], results[0], results[1]}) close(fd);
    return ok ? speed : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Oxel::SetRenderPriority(0);
    Engine e;

    if (!build_scene(e)) return 1;
    const int all = GetProcessorCount();
    add_copies(e, all);

    std::vector<int> counts = {1, 2, 4};
    if (all != 1 && all != 2 && all != 4) counts.push_back(all);
    counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int n) { return n > all; }), counts.end());
    std::printf("render_scaling: Standard Ray Tracer, 320 x 240, Production AA, %d hardware threads, best of %d rounds\n",
                all, rounds);
    std::fflush(stdout);

    // Per count: the best wall time, the least processor time and the highest summed
    // speed of the separate processes over the rounds.
    const std::size_t m = counts.size();
    std::vector<double> best(m, 0), cpu(m, 0), speed(m, 0);
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < m; ++i) {
            activate_threads(e, counts[i]);
            x::float_image image;
            std::clock_t cpu_start = std::clock();
            auto start = std::chrono::steady_clock::now();
            if (!e.kernel.Render(image)) {
                std::fprintf(stderr, "the render failed\n");
                return 1;
            }
            double s = seconds_since(start);
            double c = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
            if (r == 0 || s < best[i]) best[i] = s;
            if (r == 0 || c < cpu[i]) cpu[i] = c;
            double v = independent_renders(counts[i]);
            if (v < 0) {
                std::fprintf(stderr, "a separate render failed\n");
                return 1;
            }
            speed[i] = std::max(speed[i], v);
        }

    std::printf("%8s %10s %9s %11s %9s %10s %16s\n", "threads", "seconds", "speed-up", "efficiency", "machine",
                "threading", "work efficiency");
    // Index 0 is the count 1: its best time and its best time alone.
    const double one = best[0], alone = 1 / speed[0];
    for (std::size_t i = 0; i < m; ++i) {
        const int n = counts[i];
        double efficiency = one / (n * best[i]), machine = alone * speed[i] / n;
        std::printf("%8d %10.3f %9.2f %10.1f%% %8.1f%% %9.1f%% %15.1f%%\n", n, best[i], one / best[i],
                    100.0 * efficiency, 100.0 * machine, 100.0 * efficiency / machine, 100.0 * cpu[0] / cpu[i]);
    }
    return 0;
}
