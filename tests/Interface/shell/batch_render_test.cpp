/*
 * Drives the batch run tick by tick against a fake window and checks the window calls, the delays
 * asked for, the exit status and the log. A case sets the command line, gives the kernel a scene,
 * adjusts the window's answers and calls run, which ticks until the machine asks to quit. The step
 * number, exit status and output name are globals, so SetUp must put them back before every run,
 * also before a second run inside one test. Separate cases check the choice of the output file and
 * the texts for files that can not be opened.
 */
#include "Interface/common/app_state.h"
#include "Interface/shell/batch_render.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "engine/system/platform.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "recording_log.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A camera reduced to its module name, the one thing the cases vary. The pointer is kept without
// copying the text, so the name must outlive the camera; the string literals passed here do.
class NamedCamera : public Oxel::Camera {
public:
    explicit NamedCamera(const char* name) : name_(name) {}
    x::string GetModuleName() const override { return name_; }

private:
    const char* name_;
};

// A window whose answers the case sets and whose calls it records.
struct FakeWindow : BatchWindow {
    bool loadStarts = true, loadSucceeds = true, renderStarts = true, renderFails = false, saves = true,
         framesSaved = true;
    // How often each progress question is answered yes before the first no. With 2 the answers are
    // true, true, false; the count goes on falling below zero, so the answer stays false.
    int loadTicks = 1, renderTicks = 1;
    std::vector<std::string> calls;

    bool StartLoading(const x::string& file) override {
        calls.push_back(std::string("load ") + file.c_str());
        return loadStarts;
    }
    bool LoadInProgress() override { return loadTicks-- > 0; }
    bool LoadSucceeded() override { return loadSucceeds; }
    bool StartRender() override {
        calls.push_back("render");
        return renderStarts;
    }
    bool RenderInProgress() override { return renderTicks-- > 0; }
    bool RenderFailed() override { return renderFails; }
    bool FramesSaved() override { return framesSaved; }
    bool SaveImage(const x::string& file) override {
        calls.push_back(std::string("save ") + file.c_str());
        return saves;
    }
    void Finish() override { calls.push_back("finish"); }
};

class BatchSteps : public ::testing::Test {
protected:
    void SetUp() override {
        kernel = Oxel::Kernel();
        log = x::iconnector<x::Log>::owning(new RecordingLog);
        kernel.SetLog(log);
        saved_log = Oxel::GlobalLog;
        // A finished run leaves 3 here and further ticks then do nothing, so a second run needs
        // the step back at 0.
        batchStep = 0;
        batchAnimation = false;
        // Set before the run, so that a status left by an earlier case can not pass for this one's
        // answer.
        exitStatus = -1;
        saved_start = startDirectory;
        startDirectory = "/home/user";
        animationOutputName = "";
    }
    void TearDown() override {
        startDirectory = saved_start;
        Oxel::GlobalLog = saved_log;
        SetCommandLine({});
    }
    // A scene with the cameras given; `active` picks one of them, -1 none.
    std::string saved_start;
    // The active camera is one of the list's own entries. A negative index leaves a scene that has
    // cameras but no active one.
    void scene_with_cameras(std::vector<const char*> modules, int active) {
        auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        for (const char* module : modules) scene->cameras.push_back(Oxel::Handle::owning(new NamedCamera(module)));
        if (active >= 0) scene->activeCamera = scene->cameras[static_cast<std::size_t>(active)];
        kernel.AddScene(scene);
    }
    // Ticks until the machine quits (at most 20); the delays it asked for.
    std::vector<unsigned> run(FakeWindow& window) {
        // One entry for each tick that did not quit; the quitting tick's delay is checked to be 0
        // and is not added.
        std::vector<unsigned> delays;
        // The limit turns a machine that never quits into a failure instead of an endless test.
        for (int i = 0; i < 20; ++i) {
            BatchTick tick = RunBatchStep(window, kernel);
            if (tick.quit) {
                EXPECT_EQ(tick.rearmMilliseconds, 0u);
                return delays;
            }
            delays.push_back(tick.rearmMilliseconds);
        }
        ADD_FAILURE() << "the steps did not end";
        return delays;
    }
    std::string logged() const { return static_cast<RecordingLog&>(*log.get()).text; }

    Oxel::Kernel kernel;
    x::iconnector<x::Log> log, saved_log;
};

// Each line starts with the program's name and the scene, as argv does. A relative name is joined
// to the folder given, so sub/b.bmp becomes /w/sub/b.bmp, while /data/a.png is kept as it is. An
// -o with nothing after it falls back to output.png.
TEST(BatchOutput, OnlyDashOFollowedByANameChoosesTheImage) {
    struct Case {
        std::vector<const char*> line;
        const char* output;
    } cases[] = {
        {{"q", "scene.qzx", "-o", "result.jpg"}, "/w/result.jpg"},
        {{"q", "scene.qzx", "-o"}, "/w/output.png"},
        {{"q", "scene.qzx", "-x", "result.jpg"}, "/w/output.png"},
        {{"q", "scene.qzx"}, "/w/output.png"},
        {{"q", "scene.qzx", "-o", "/data/a.png", "more"}, "/data/a.png"},
        {{"q", "scene.qzx", "-o", "sub/b.bmp"}, "/w/sub/b.bmp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BatchOutputFile(static_cast<int>(c.line.size()), c.line.data(), "/w"), c.output) << c.line.size();
}

TEST_F(BatchSteps, ARenderedSceneIsSavedAndEndsWithStatusZero) {
    SetCommandLine({"quarimond", "/s/room.qzx", "-o", "/out/room.jpg"});
    scene_with_cameras({"Pinhole Camera", "Pinhole Camera"}, 1);
    FakeWindow window;
    window.loadTicks = 2;
    window.renderTicks = 3;
    // Seven delays come before the quit. The tick that starts loading and the two that find it
    // running ask for 200 ms; the tick that starts the render and the three that find it running
    // ask for 2000 ms. The eighth tick saves, finishes and quits.
    EXPECT_EQ(run(window), (std::vector<unsigned>{200, 200, 200, 2000, 2000, 2000, 2000}));
    EXPECT_EQ(window.calls, (std::vector<std::string>{"load /s/room.qzx", "render", "save /out/room.jpg", "finish"}));
    EXPECT_EQ(exitStatus, batch_image_written);
    EXPECT_EQ(batchStep, 3u);
    // Later ticks do nothing.
    EXPECT_FALSE(RunBatchStep(window, kernel).quit);
    EXPECT_EQ(window.calls.size(), 4u);
}

// Each row names the last window call to expect, which shows how far the run got. A load or a
// render that does not start ends the run without finish, while a failed render or an unsaved
// image still reaches it.
TEST_F(BatchSteps, EveryFailureEndsWithItsMessageAndStatus) {
    struct Case {
        const char* name;
        void (*arrange)(FakeWindow&);
        int activeCamera;
        const char* message;
        int status;
        const char* lastCall;
    } cases[] = {
        {"load not started", [](FakeWindow& w) { w.loadStarts = false; }, 0,
         "Can not open file /s/room.qzx\n", batch_scene_not_opened, "load /s/room.qzx"},
        {"file not read", [](FakeWindow& w) { w.loadSucceeds = false; }, 0,
         "Can not open file /s/room.qzx\n", batch_scene_not_opened, "load /s/room.qzx"},
        {"cameras but none active", [](FakeWindow&) {}, -1,
         "No active camera in the scene - rendering aborted\n", batch_no_active_camera, "load /s/room.qzx"},
        {"render not started", [](FakeWindow& w) { w.renderStarts = false; }, 0,
         "Failed to start ray tracing scene\n", batch_render_failed, "render"},
        {"render failed", [](FakeWindow& w) { w.renderFails = true; }, 0, "", batch_render_failed, "finish"},
        {"image not saved", [](FakeWindow& w) { w.saves = false; }, 0,
         "Error: The rendered image was not saved\n", batch_image_not_saved, "finish"},
    };
    for (const Case& c : cases) {
        // The rows share one test, and without this the step machine would stay at the end of the
        // previous row's run.
        SetUp();
        SetCommandLine({"quarimond", "/s/room.qzx"});
        scene_with_cameras({"Pinhole Camera"}, c.activeCamera);
        FakeWindow window;
        c.arrange(window);
        run(window);
        EXPECT_EQ(exitStatus, c.status) << c.name;
        EXPECT_EQ(window.calls.back(), c.lastCall) << c.name;
        if (*c.message) {
            EXPECT_NE(logged().find(c.message), std::string::npos) << c.name << ": " << logged();
        }
        // A failed render's picture is still saved, to the default name.
        if (c.status == batch_render_failed && std::string(c.lastCall) == "finish") {
            EXPECT_EQ(window.calls[2], "save /home/user/output.png");
        }
    }
}

// The camera's module name is what makes the run an animation. The output name then goes to
// animationOutputName, made absolute against the start directory, and the window is not asked for
// a final save.
TEST_F(BatchSteps, AnimationCameraWritesItsOwnFramesAndNoFinalImage) {
    SetCommandLine({"quarimond", "/s/walk.xml", "-o", "frames/walk.png"});
    scene_with_cameras({"Animation Camera"}, 0);
    FakeWindow window;
    run(window);
    EXPECT_TRUE(batchAnimation);
    EXPECT_STREQ(animationOutputName.c_str(), "/home/user/frames/walk.png");
    EXPECT_EQ(window.calls, (std::vector<std::string>{"load /s/walk.xml", "render", "finish"}));
    EXPECT_EQ(exitStatus, batch_image_written);

    // A frame that could not be written fails the run as an unwritten picture does.
    SetUp();
    SetCommandLine({"quarimond", "/s/walk.xml", "-o", "frames/walk.png"});
    scene_with_cameras({"Animation Camera"}, 0);
    FakeWindow unsaved;
    unsaved.framesSaved = false;
    run(unsaved);
    EXPECT_EQ(unsaved.calls, (std::vector<std::string>{"load /s/walk.xml", "render", "finish"}));
    EXPECT_EQ(exitStatus, batch_image_not_saved);
}

// The fake load succeeds without adding a scene, so the check for an active camera has to cope
// with a kernel that has no scene at all. The run ends before render and finish.
TEST_F(BatchSteps, NoSceneAtAllMeansNoActiveCamera) {
    SetCommandLine({"quarimond", "/s/empty.xml"});
    FakeWindow window;
    run(window);
    EXPECT_EQ(exitStatus, batch_no_active_camera);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"load /s/empty.xml"}));
}

TEST_F(BatchSteps, TheRenderStartsOnOneWorkerPerProcessor) {
    auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    Oxel::RegisterBuiltinModules(*linker, *log);
    kernel = Oxel::Kernel(linker, log);
    linker->SetKernel(&kernel);
    int standard = linker->FindModule(x::string("Standard Ray Tracer"), 3);
    ASSERT_GE(standard, 0);
    kernel.GetList(Oxel::Kernel::ray_tracers).push_back(Oxel::Handle::owning(linker->NewObject(standard)));
    kernel.SetActive(Oxel::Kernel::ray_tracers, kernel.GetList(Oxel::Kernel::ray_tracers)[0]);
    SetCommandLine({"quarimond", "/s/room.qzx"});
    scene_with_cameras({"Pinhole Camera"}, 0);

    // The tracer the render thread will find is the one set up before it starts.
    struct Window : FakeWindow {
        // Inside this struct the name means this pointer and not the fixture's kernel, so it has
        // to be set before the run.
        Oxel::Kernel* kernel = nullptr;
        std::string tracerAtStart;
        bool StartRender() override {
            // Read at the moment the render starts; the name after the run would not show that the
            // tracer was in place in time.
            tracerAtStart = kernel->GetActive(Oxel::Kernel::ray_tracers)->GetModuleName().c_str();
            return FakeWindow::StartRender();
        }
    } window;
    window.kernel = &kernel;
    run(window);
    linker->SetKernel(nullptr);

    const int n = GetProcessorCount();
    EXPECT_EQ(exitStatus, batch_image_written);
    if (n < 2) {
        // One worker is no split: the tracer renders alone.
        EXPECT_EQ(window.tracerAtStart, "Standard Ray Tracer");
        return;
    }
    EXPECT_EQ(window.tracerAtStart, "Threaded Ray Tracer");
    x::any threads;
    ASSERT_TRUE(kernel.GetActive(Oxel::Kernel::ray_tracers)->GetParameter(x::string("Threads"), threads, nullptr));
    EXPECT_EQ(threads.get_integer(), n);
    // The list held one tracer before the run and holds n + 1 after it: 9 entries with 8
    // processors.
    EXPECT_EQ(kernel.GetList(Oxel::Kernel::ray_tracers).size(), static_cast<std::size_t>(n) + 1);
    EXPECT_NE(logged().find("Using " + std::to_string(n) + " worker threads of Standard Ray Tracer"), std::string::npos)
        << logged();
}

// The mask pass cannot be split: a batch run renders it on the one thread, and its
// completion switches every model of the scene on again (the window's render command
// switches off all but the selection).
TEST_F(BatchSteps, AMaskRenderRunsAloneAndEndsWithEveryModelOn) {
    auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    Oxel::RegisterBuiltinModules(*linker, *log);
    kernel = Oxel::Kernel(linker, log);
    linker->SetKernel(&kernel);
    SetCommandLine({"quarimond", "/s/room.qzx"});
    scene_with_cameras({"Pinhole Camera"}, 0);
    Oxel::Scene& scene = *kernel.GetActiveSceneHandle()->get();
    for (bool enabled : {true, false}) {
        auto* model = new Oxel::Model;
        model->SetEnabled(enabled);
        scene.models.push_back(Oxel::Handle::owning(model));
    }
    // Another tracer active: the models stay as they are.
    int standard = linker->FindModule(x::string("Standard Ray Tracer"), 3);
    kernel.SetActive(Oxel::Kernel::ray_tracers, Oxel::Handle::owning(linker->NewObject(standard)));
    // False means that the active tracer is not the mask one and that no model was touched.
    EXPECT_FALSE(EnableModelsAfterMaskRender(kernel));
    EXPECT_FALSE(scene.models[1]->IsEnabled());

    int mask = linker->FindModule(x::string("Mask Ray Tracer"), 3);
    ASSERT_GE(mask, 0);
    kernel.GetList(Oxel::Kernel::ray_tracers).push_back(Oxel::Handle::owning(linker->NewObject(mask)));
    kernel.SetActive(Oxel::Kernel::ray_tracers, kernel.GetList(Oxel::Kernel::ray_tracers)[0]);
    struct Window : FakeWindow {
        Oxel::Kernel* kernel = nullptr;
        std::string tracerAtStart;
        bool StartRender() override {
            tracerAtStart = kernel->GetActive(Oxel::Kernel::ray_tracers)->GetModuleName().c_str();
            return FakeWindow::StartRender();
        }
    } window;
    window.kernel = &kernel;
    run(window);
    EXPECT_EQ(exitStatus, batch_image_written);
    // The mask tracer is still the active one, even where there are several processors to split
    // over.
    EXPECT_EQ(window.tracerAtStart, "Mask Ray Tracer");
    EXPECT_TRUE(EnableModelsAfterMaskRender(kernel));
    for (const Oxel::Handle& model : scene.models) EXPECT_TRUE(model->IsEnabled());
    linker->SetKernel(nullptr);
}

TEST_F(BatchSteps, ACrashIsLoggedAndFailsTheRun) {
    exitStatus = 0;
    ReportBatchCrash(kernel, "Quarimond has just crashed :(", "saved as recovered.xml");
    EXPECT_EQ(exitStatus, batch_crashed);
    EXPECT_EQ(logged(), "Error: Quarimond has just crashed :(\nsaved as recovered.xml\n");
}

}  // namespace

namespace {

// The index is the one the kernel's Load reports: 0 for the first reader, -1 when no reader knows
// the format. With index 0 a missing file, a folder and an unreadable file each get their own
// text, and a file that can be read but not understood gets the general one.
TEST(OpenFailure, EachFailureSaysWhatFailedAndNamesTheFile) {
    std::string pattern = scratch_root() + "/oxel-open-XXXXXX";
    // mkdtemp writes the folder's name over the X characters, which is why the pattern is a
    // modifiable string and not a literal.
    const std::string folder = ::mkdtemp(&pattern[0]);
    const std::string missing = folder + "/missing.qzx", sub = folder + "/folder.qzx", damaged = folder + "/bad.qzx",
                      locked = folder + "/locked.qzx";
    ::mkdir(sub.c_str(), 0755);
    std::FILE* f = std::fopen(damaged.c_str(), "wb");
    std::fputs("PK not a zip at all", f);
    std::fclose(f);
    f = std::fopen(locked.c_str(), "wb");
    std::fclose(f);
    ::chmod(locked.c_str(), 0);
    auto text = [](const std::string& file, int index) { return std::string(OpenFailureText(file.c_str(), index).c_str()); };
    EXPECT_EQ(text(missing, 0), "The file does not exist (" + missing + ")");
    EXPECT_EQ(text(sub, 0), "The file is a folder (" + sub + ")");
    EXPECT_EQ(text(damaged, 0), "The given file (although supported) can not be opened. (" + damaged + ")");
    EXPECT_EQ(text(damaged, -1), "The given 3d format can not be opened/saved! (" + damaged + ")");
    if (::geteuid() != 0) {  // permissions do not bind root
        EXPECT_EQ(text(locked, 0), "The file can not be read: Permission denied (" + locked + ")");
    }
    std::system(("rm -rf '" + folder + "'").c_str());
}

// The kernel tells a damaged file of a known kind from a file of no known kind.
TEST(OpenFailure, TheKernelNamesTheReaderThatCouldNotReadTheFile) {
    std::string pattern = scratch_root() + "/oxel-open-XXXXXX";
    const std::string folder = ::mkdtemp(&pattern[0]);
    const std::string damaged = folder + "/bad.qzx", unknown = folder + "/bad.abc";
    for (const std::string& file : {damaged, unknown}) {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::fputs("not a scene", f);
        std::fclose(f);
    }
    Oxel::Kernel kernel;
    Oxel::InitializeApplicationKernel(kernel, x::string(""));
    // A value neither answer uses, so the check shows that Load wrote the index even though it
    // failed.
    int index = 7;
    EXPECT_FALSE(kernel.Load(x::string(damaged.c_str()), &index));
    // The .qzx ending finds a reader whose reading then fails, while .abc finds none.
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(kernel.Load(x::string(unknown.c_str()), &index));
    EXPECT_EQ(index, -1);
    std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
