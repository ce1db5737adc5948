#include "Interface/shell/workers.h"

#include "Interface/materials/workshop/icon_build.h"

#include "Interface/common/app_state.h"
#include "Interface/common/busy_state.h"
#include "Interface/shell/crash_guard.h"
#include "Interface/render/tone_mapping.h"
#include "engine/render/animation_frames.h"
#include "engine/registry/process.h"
#include "engine/startup/script.h"
#include "modules/ray-tracers/threaded_ray_tracer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>

Oxel::Kernel LoadKernel;

RenderWorker RayTraceThread;
LoadWorker LoadThread;
ScriptWorker ScriptThread;

bool RenderWorker::Restart(const Oxel::Object* leftOut) {
    if (Running()) return false;
    Join();
    Oxel::RenderImage.picture = false;
    // Taken here, on the window's thread, before the render thread exists.
    kernelAtStart = GlobalKernel.CopyForSaving(leftOut);
    startedAt = std::chrono::steady_clock::now();
    // Set before the thread exists: a Stop given right after the start is not undone.
    keepRendering.store(true, std::memory_order_relaxed);
    if (Start()) return true;
    kernelAtStart = Oxel::Kernel();
    return false;
}

void RenderWorker::Run() {
    Oxel::ApplyRenderPriority();
    renderFailed.store(false, std::memory_order_relaxed);
    framesNotSaved.store(false, std::memory_order_relaxed);
    framesWritten.store(0, std::memory_order_relaxed);
    bool rendered = false;
    if (Oxel::ActiveAnimatedCamera(GlobalKernel)) {
        // Frames are saved as the batch picture is: through the display tone curve.
        Oxel::AnimationJob job;
        job.output = animationOutputName;
        job.callback = ToneMapColor;
        job.reduction = DisplayToneState.reconstructionFilter.load(std::memory_order_relaxed);
        job.keepRendering = &keepRendering;
        job.rendering = &animationRendering;
        job.frame = &animationFrame;
        job.frameCount = &animationFrameCount;
        // A threaded tracer with a network mode shares the frames with other machines.
        Oxel::AnimationResult result;
        if (!Oxel::RenderNetworkAnimation(GlobalKernel, Oxel::RenderImage, job, result))
            result = Oxel::RenderAnimation(GlobalKernel, Oxel::RenderImage, job);
        rendered = result.rendered;
        framesNotSaved.store(!result.saved, std::memory_order_relaxed);
        framesWritten.store(result.written, std::memory_order_relaxed);
    } else {
        // The picture stays linear radiance: the window and every saved image map it
        // through the display tone curve, and the scene's tone filter mirrors that
        // same curve, so letting the filter rewrite the picture would map it twice.
        rendered = GlobalKernel.Render(Oxel::RenderImage, false);
    }
    if (renderCallback.function) renderCallback.function(renderCallback.data);
    renderFailed.store(!rendered, std::memory_order_relaxed);
}

void LoadWorker::Run() {
    succeeded.store(false, std::memory_order_relaxed);
    modellerIndex.store(-1, std::memory_order_relaxed);
    x::Log& log = LoadKernel.GetLog();
    log.write("Opening file ").write(fileName.c_str()).write("\n");
    auto start = std::chrono::steady_clock::now();
    int index = -1;
    bool loaded = LoadKernel.Load(fileName, &index);
    modellerIndex.store(index, std::memory_order_relaxed);
    if (!loaded) {
        log.write("Fatal error during loading file!\n");
        return;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    log.write("File loaded in ").write(seconds).write(" seconds\n");
    succeeded.store(true, std::memory_order_relaxed);
}

void LoadWorker::Failed() {
    succeeded.store(false, std::memory_order_relaxed);
    LoadKernel.GetLog().write("Fatal error during loading file!\n");
}

void ScriptWorker::Run() {
    succeeded.store(false, std::memory_order_relaxed);
    std::uint32_t loads = 0, total = 0;
    Oxel::ParseScript(fileName, &GlobalKernel, false, &loads, &total);
    __atomic_store_n(&jobsTotal, total, __ATOMIC_RELAXED);
    __atomic_store_n(&jobsDone, 0u, __ATOMIC_RELAXED);
    loads = 0;
    // The interpreter counts each render job as it reaches it.
    bool finished = Oxel::ParseScript(fileName, &GlobalKernel, true, &loads, &jobsDone);
    succeeded.store(finished, std::memory_order_relaxed);
}

// A load counts until the window has taken its scene in, not only while its thread
// reads: an edit made after the thread ends but before the window's timer takes
// the new scene would be lost with the old one.
namespace {

bool any_work_runs() {
    return LoadThread.Running() || loadInProgress || RayTraceThread.Running() || ScriptThread.Running() || walkthroughPlaying ||
           IconBuild::Building();
}

// Before main runs: the windows ask from their first event on.
[[maybe_unused]] const bool busy_answered = (AnswerBusyWith(any_work_runs), true);

}  // namespace

float FormatScriptProgress(const ScriptWorker& thread, x::string& text) {
    std::uint32_t done = __atomic_load_n(&thread.jobsDone, __ATOMIC_RELAXED);
    std::uint32_t total = __atomic_load_n(&thread.jobsTotal, __ATOMIC_RELAXED);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Render Job %d/%d", static_cast<int>(done), static_cast<int>(total));
    text = buffer;
    return total ? static_cast<float>(done) / static_cast<float>(total) : 0.0f;
}

void StopActiveRayTracer() {
    GlobalKernel.GetActiveRayTracerHandle()->get()->ExecuteCommandByPath("Stop Tracing", nullptr);
}

namespace {
// Set while a stop is asked, so that a render thread waiting in the pause callback
// never outlives the stop (the pause box that would release it may never come).
std::atomic<bool> pauseReleased{false};
}  // namespace

bool PauseActiveRayTracer() {
    pauseReleased.store(false, std::memory_order_relaxed);
    return GlobalKernel.GetActiveRayTracerHandle()->get()->StopWithCallback(&RenderPauseCallback, 0);
}

void RenderPauseCallback(std::intptr_t) {
    renderPaused.store(true, std::memory_order_relaxed);
    while (renderPaused.load(std::memory_order_relaxed) && !pauseReleased.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

bool StopWorkers(std::chrono::milliseconds timeout) {
    keepRendering.store(false, std::memory_order_relaxed);
    pauseReleased.store(true, std::memory_order_relaxed);
    if (RayTraceThread.Running()) StopActiveRayTracer();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    WorkerThread* workers[] = {&RayTraceThread, &LoadThread, &ScriptThread};
    for (WorkerThread* worker : workers) {
        while (worker->Running()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        worker->Join();
    }
    RayTraceThread.kernelAtStart = Oxel::Kernel();
    return true;
}
