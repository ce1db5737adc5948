// example_scenes: how long each example scene takes to render, on one render thread
// and on one thread per processor, through the threaded tracer either way; then with
// the preview tracers: the depth and mask passes (one thread, as they always run)
// and the clay preview over the threaded tracer on every processor.
//
//   example_scenes [EXAMPLES_FOLDER] [REPEATS]
//
// The folder defaults to the source tree's examples/; each time is the best of
// REPEATS renders (default 3) after the scene was loaded once.
#include "core/object/objectstack.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/process.h"
#include "engine/startup/startup.h"
#include "engine/system/platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef OXEL_EXAMPLES_FOLDER
#define OXEL_EXAMPLES_FOLDER "examples"
#endif

namespace {

// Seconds of the fastest of `repeats` renders of the active tracer; negative when a
// render failed.
double fastest(Oxel::Kernel& kernel, int repeats) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (!kernel.Render(Oxel::RenderImage)) return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The same on that many threads (through the threaded tracer).
double best_render(Oxel::Kernel& kernel, int threads, int repeats) {
    if (!kernel.ConfigureThreadedRayTracer(threads, false, 0, x::string(), -1)) return -1;
    return fastest(kernel, repeats);
}

// Seconds of the fastest of `repeats` renders with the kernel's tracer of that name
// made active (added from the registry first); negative when a render failed.
double best_preview(Oxel::Kernel& kernel, const char* tracer, int repeats) {
    Oxel::ObjectStack stack(&kernel);
    const std::string prefix = std::string("./Ray Tracers/") + tracer;
    kernel.ExecuteCommand(x::string(("./Ray Tracers/Add " + std::string(tracer)).c_str()), &stack);
    if (!kernel.ExecuteCommand(x::string((prefix + "/Make Active").c_str()), &stack)) return -1;
    return fastest(kernel, repeats);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : OXEL_EXAMPLES_FOLDER;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // The engine's messages would bury the table.
    Oxel::GlobalLog = x::iconnector<x::Log>::owning(new x::Log);
    const int processors = GetProcessorCount();
    std::printf("%-10s %10s %10s %10s %10s %10s  (%d processors, best of %d)\n", "scene", "1 thread", "all",
                "depth", "mask", "clay all", processors, repeats);
    int status = 0;
    for (const char* name : {"box", "outdoor", "textured"}) {
        Oxel::Kernel kernel;
        Oxel::InitializeApplicationKernel(kernel, "");
        const std::string file = folder + "/" + name + ".qzx";
        if (!kernel.Load(file.c_str())) {
            std::printf("%-10s can not be loaded from %s\n", name, file.c_str());
            status = 1;
            continue;
        }
        double one = best_render(kernel, 1, repeats);
        double all = best_render(kernel, processors, repeats);
        const unsigned columns = Oxel::RenderImage.columns(), rows = Oxel::RenderImage.rows();
        // The threaded tracer stays in the list after the render on all processors:
        // the clay preview renders through it.
        double depth = best_preview(kernel, "Depth Ray Tracer", repeats);
        double mask = best_preview(kernel, "Mask Ray Tracer", repeats);
        Oxel::ObjectStack stack(&kernel);
        kernel.ExecuteCommand(x::string("./Ray Tracers/Add Clay Ray Tracer"), &stack);
        kernel.SetParameterByPath(x::string("./Ray Tracers/Clay Ray Tracer/Base Ray Tracer"),
                                  x::any("Threaded Ray Tracer"), nullptr);
        double clay = best_preview(kernel, "Clay Ray Tracer", repeats);
        std::printf("%-10s %9.2fs %9.2fs %9.3fs %9.3fs %9.2fs  %ux%u\n", name, one, all, depth, mask, clay, columns,
                    rows);
        if (one < 0 || all < 0 || depth < 0 || mask < 0 || clay < 0) status = 1;
    }
    return status;
}
