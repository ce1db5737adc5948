// example_scenes: how long each example scene takes to render, on one render thread
// and on one thread per processor, through the threaded tracer either way.
//
//   example_scenes [EXAMPLES_FOLDER] [REPEATS]
//
// The folder defaults to the source tree's examples/; each time is the best of
// REPEATS renders (default 3) after the scene was loaded once.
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

// Seconds of the fastest of `repeats` renders; negative when a render failed.
double best_render(Oxel::Kernel& kernel, int threads, int repeats) {
    if (!kernel.ConfigureThreadedRayTracer(threads, false, 0, x::string(), -1)) return -1;
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (!kernel.Render(Oxel::RenderImage)) return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : OXEL_EXAMPLES_FOLDER;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // The engine's messages would bury the table.
    Oxel::GlobalLog = x::iconnector<x::Log>::owning(new x::Log);
    const int processors = GetProcessorCount();
    std::printf("%-10s %10s %10s  (%d processors, best of %d)\n", "scene", "1 thread", "all", processors, repeats);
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
        std::printf("%-10s %9.2fs %9.2fs  %ux%u\n", name, one, all, Oxel::RenderImage.columns(),
                    Oxel::RenderImage.rows());
        if (one < 0 || all < 0) status = 1;
    }
    return status;
}
