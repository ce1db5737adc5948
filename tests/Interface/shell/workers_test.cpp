#include "Interface/shell/workers.h"

#include "Interface/common/app_state.h"
#include "Interface/shell/startup_rules.h"
#include "Interface/render/tone_mapping.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "engine/startup/script.h"

#include "time_limits.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class GatedWorker : public WorkerThread {
public:
    std::atomic<bool> release{false};
    std::atomic<bool> throw_instead{false};
    std::atomic<int> runs{0};
    std::atomic<bool> failed{false};

protected:
    void Run() override {
        testing_time::wait_until([&] { return release.load(); });
        ++runs;
        if (throw_instead) throw std::runtime_error("job failed");
    }
    void Failed() override { failed = true; }
};

bool ends(const WorkerThread& worker) {
    return testing_time::wait_until([&] { return !worker.Running(); });
}

TEST(Workers, OneJobAtATime) {
    GatedWorker worker;
    EXPECT_FALSE(worker.Join());
    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(worker.Running());
    EXPECT_FALSE(worker.Start());
    worker.release = true;
    EXPECT_TRUE(ends(worker));
    EXPECT_TRUE(worker.Join());
    ASSERT_TRUE(worker.Start());  // a finished job may be followed by the next
    EXPECT_TRUE(ends(worker));
    EXPECT_EQ(worker.runs, 2);
    EXPECT_FALSE(worker.failed);
}

TEST(Workers, AThrowingJobEndsAsAFailure) {
    GatedWorker worker;
    worker.release = true;
    worker.throw_instead = true;
    ASSERT_TRUE(worker.Start());
    EXPECT_TRUE(ends(worker));
    EXPECT_TRUE(worker.failed);
}

TEST(Workers, ScriptProgressText) {
    ScriptWorker script;
    x::string text;
    EXPECT_EQ(FormatScriptProgress(script, text), 0.0f);
    EXPECT_STREQ(text.c_str(), "Render Job 0/0");
    script.jobsDone = 1;
    script.jobsTotal = 3;
    EXPECT_FLOAT_EQ(FormatScriptProgress(script, text), 1.0f / 3);
    EXPECT_STREQ(text.c_str(), "Render Job 1/3");
}

TEST(Workers, ScriptThreadCountsAndRunsItsJobs) {
    std::string path = scratch_root() + "/workers_test_" + std::to_string(::getpid()) + ".qst";
    std::string marker = path + ".ran";
    std::ofstream(path) << "message Render\nshell \"touch " << marker << "\"\nmessage Render\n";
    ScriptThread.fileName = path.c_str();
    Oxel::ShellHook = RunShellCommand;
    ASSERT_TRUE(ScriptThread.Start());
    ASSERT_TRUE(ends(ScriptThread));
    ScriptThread.Join();
    Oxel::ShellHook = nullptr;
    EXPECT_EQ(ScriptThread.jobsTotal, 2u);
    EXPECT_EQ(ScriptThread.jobsDone, 2u);
    EXPECT_TRUE(ScriptThread.succeeded);
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);  // the script's shell command ran
    std::remove(path.c_str());
    std::remove(marker.c_str());
}

TEST(Workers, LoadingAMissingFileFails) {
    LoadThread.fileName = "/nonexistent/scene.xml";
    ASSERT_TRUE(LoadThread.Start());
    ASSERT_TRUE(ends(LoadThread));
    EXPECT_FALSE(LoadThread.succeeded);
    EXPECT_EQ(LoadThread.modellerIndex, -1);
    EXPECT_TRUE(StopWorkers(std::chrono::milliseconds(100)));
}

// A tracer that paints one known radiance over a small picture.
class FlatTracer : public Oxel::RayTracer {
public:
    bool Render(x::float_image& image) override {
        image.resize(3, 4);
        image.supersampling_x = image.supersampling_y = 1;
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 4; ++x) image.at(x, y) = {0.25f, 0.0153f, 1.0f};
        image.picture = true;
        return true;
    }
};

// The window and every saved picture map the render through the display curve,
// which the scene's tone filter mirrors: the render thread must not let that filter
// bake the curve into the picture as well, or the picture is mapped twice.
TEST(Workers, TheRenderedPictureIsToneMappedOnceUnderTheScenesToneFilter) {
    auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    auto log = x::iconnector<x::Log>::owning(new x::Log);
    Oxel::RegisterBuiltinModules(*linker, *log);
    GlobalKernel = Oxel::Kernel(linker, log);
    applyDefaultGammaCorrection = true;
    Oxel::Handle filter;
    ASSERT_TRUE(InstallToneFilter(GlobalKernel, filter));  // Gamma Correction after the reverse 2.2
    ASSERT_TRUE(filter->IsEnabled());
    GlobalKernel.SetActiveRayTracer(x::iconnector<Oxel::RayTracer>::owning(new FlatTracer));

    ASSERT_TRUE(RayTraceThread.Restart());
    ASSERT_TRUE(ends(RayTraceThread));
    RayTraceThread.Join();
    EXPECT_FALSE(RayTraceThread.renderFailed);

    const x::rgbf rendered = Oxel::RenderImage.at(3, 2);
    EXPECT_EQ(rendered.r, 0.25f);  // linear radiance, as the tracer left it
    EXPECT_EQ(rendered.g, 0.0153f);
    EXPECT_EQ(rendered.b, 1.0f);
    const x::shading_color saved = ToneMapColor(x::shading_color(rendered.r, rendered.g, rendered.b));
    const x::shading_color scene = static_cast<Oxel::Filter*>(filter.get())->MapColor(x::shading_color(0.25f, 0.0153f, 1.0f));
    EXPECT_NEAR(saved.r, std::pow(0.25, 1 / 2.2), 1e-6);
    EXPECT_NEAR(saved.g, std::pow(0.0153, 1 / 2.2), 1e-6);
    EXPECT_NEAR(saved.b, 1.0f, 1e-6);
    EXPECT_NEAR(saved.r, scene.r, 1e-6);
    EXPECT_NEAR(saved.g, scene.g, 1e-6);

    filter.release();
    GlobalKernel = Oxel::Kernel();
    Oxel::RenderImage.picture = false;
    DisplayToneState.method = tone_none;
}

// A tracer that, like the passes of the standard tracer, calls a stored stop
// callback at its next check and then finishes its picture.
class CheckingTracer : public Oxel::RayTracer {
public:
    bool StopWithCallback(Oxel::StopCallback callback, std::intptr_t data) override {
        data_ = data;
        callback_.store(callback);
        return true;
    }
    bool Render(x::float_image& image) override {
        testing_time::wait_until([&] { return callback_.load() != nullptr; });
        if (Oxel::StopCallback callback = callback_.exchange(nullptr)) callback(data_);
        image.resize(2, 2);
        image.picture = true;
        return true;
    }

private:
    std::atomic<Oxel::StopCallback> callback_{nullptr};
    std::intptr_t data_ = 0;
};

bool paused_within(int ms) {
    return testing_time::wait_until([] { return renderPaused.load(); }, std::chrono::milliseconds(ms));
}

// Render > Pause: the render thread waits in the callback until the pause box
// clears the flag; a stop asked meanwhile releases it without the box.
TEST(Workers, APausedRenderWaitsForTheBoxOrAStop) {
    for (bool by_stop : {false, true}) {
        SCOPED_TRACE(by_stop ? "released by a stop" : "released by the box");
        GlobalKernel.SetActiveRayTracer(x::iconnector<Oxel::RayTracer>::owning(new CheckingTracer));
        ASSERT_TRUE(RayTraceThread.Restart());
        ASSERT_TRUE(PauseActiveRayTracer());
        ASSERT_TRUE(paused_within(10000));
        // Paused, the thread leaves its wait only when the flag or a stop lets it go.
        EXPECT_TRUE(RayTraceThread.Running());  // waiting for the user
        if (by_stop) {
            EXPECT_TRUE(StopWorkers(std::chrono::milliseconds(10000)));
            renderPaused = false;
        } else {
            renderPaused = false;  // what the progress timer does when the box closes
            ASSERT_TRUE(ends(RayTraceThread));
            RayTraceThread.Join();
        }
        EXPECT_FALSE(RayTraceThread.renderFailed);
    }
    GlobalKernel = Oxel::Kernel();
    Oxel::RenderImage.picture = false;
}

TEST(Workers, BusyWhileAWorkerRunsOrAWalkthroughPlays) {
    EXPECT_FALSE(IsApplicationBusy());
    walkthroughPlaying = true;
    EXPECT_TRUE(IsApplicationBusy());
    walkthroughPlaying = false;
}

}  // namespace
