// The program's worker threads (see worker_thread.h): the main window starts one of
// three workers (render, loading, script) and polls it from a timer; the busy test
// of every scene command asks whether any of them runs.
#pragma once

#include "Interface/common/busy_state.h"
#include "Interface/common/worker_thread.h"
#include "core/base/xstring.h"
#include "engine/kernel/kernel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

// Renders the active camera of GlobalKernel into the render image; an animated
// camera renders frame by frame, each frame saved under a name numbered from
// animationOutputName.
class RenderWorker : public WorkerThread {
public:
    // Handed to the ray tracer by the render entry that sets it; words 0 otherwise.
    struct Callback {
        Oxel::Kernel::RenderCallback function = nullptr;
        void* data = nullptr;
    };
    Callback renderCallback;
    std::atomic<bool> renderFailed{false};
    // Set when an animation frame could not be written.
    std::atomic<bool> framesNotSaved{false};
    // The frame files the last animation wrote.
    std::atomic<unsigned> framesWritten{0};

    // What File > Save Scene writes while this render runs: GlobalKernel as it stood
    // when the render started, without the light `leftOut` (see
    // Oxel::Kernel::CopyForSaving). Let go once the run has been joined.
    Oxel::Kernel kernelAtStart;
    // When the last run was started (on the window's thread), for the line its end writes.
    std::chrono::steady_clock::time_point startedAt;

    // Joins a finished run (false while one still runs), clears the render image's
    // picture flag, takes kernelAtStart and starts a new run; true when started.
    bool Restart(const Oxel::Object* leftOut = nullptr);

protected:
    void Run() override;
    void Failed() override { renderFailed.store(true, std::memory_order_relaxed); }
};

// Loads fileName into LoadKernel through the kernel's loader.
class LoadWorker : public WorkerThread {
public:
    x::string fileName;
    std::atomic<std::int32_t> modellerIndex{-1};
    std::atomic<bool> succeeded{false};

protected:
    void Run() override;
    void Failed() override;
};

// Counts the render jobs of the script fileName, then runs it on GlobalKernel.
class ScriptWorker : public WorkerThread {
public:
    x::string fileName;
    std::atomic<bool> succeeded{false};
    // Render jobs done and in total; the script interpreter counts them.
    std::uint32_t jobsDone = 0;
    std::uint32_t jobsTotal = 0;

protected:
    void Run() override;
    void Failed() override { succeeded.store(false, std::memory_order_relaxed); }
};

// The kernel files are loaded into; it shares GlobalKernel's modules during a load.
extern Oxel::Kernel LoadKernel;

extern RenderWorker RayTraceThread;
extern LoadWorker LoadThread;
extern ScriptWorker ScriptThread;


// "Render Job %d/%d" (done, total) into text; answers done / total (0 without jobs).
float FormatScriptProgress(const ScriptWorker& thread, x::string& text);

// Sends "Stop Tracing" to GlobalKernel's active ray tracer. The kernel's handle is
// read in place, never copied: the render thread holds the tracer and counts its
// references without atomics. Without an active tracer the warning goes to the
// log and the plain default tracer, which ignores the command, receives it.
void StopActiveRayTracer();

// Render > Pause: hands RenderPauseCallback to GlobalKernel's active ray tracer
// (read in place, as above), whose passes call it at their next check on the
// rendering thread and then go on; true when a render took the request.
bool PauseActiveRayTracer();

// Sets renderPaused and waits until the progress timer's pause box clears it, or
// until the render is asked to stop.
void RenderPauseCallback(std::intptr_t data);

// Asks a running render to stop and waits up to the timeout for all three workers
// to end; true when none runs any more (the finished ones are joined).
bool StopWorkers(std::chrono::milliseconds timeout);
