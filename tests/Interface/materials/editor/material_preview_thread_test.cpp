// The material preview's worker: a stop in mid-render ends it and leaves the kernel
// as it was; a tracer that does not stop is given up after the bound with a warning;
// a tracer that throws is reported; the stored preview size is kept within bounds.
#include "Interface/materials/editor/material_preview_thread.h"
#include "core/image/image.h"
#include "holding_tracer.h"
#include "modules/module_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using Oxel::Handle;
using testing_modules::Engine;
using testing_modules::LockedTextLog;

struct PreviewFixture {
    Engine e;
    LockedTextLog* log = new LockedTextLog;
    HoldingTracer* tracer = new HoldingTracer;
    x::iconnector<Oxel::Scene> scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    Oxel::MaterialPreview preview;
    x::float_image image;
    MERayTraceThread thread;

    PreviewFixture() {
        e.kernel.GetLogHandle() = x::iconnector<x::Log>::owning(log);
        e.kernel.SetActive(Oxel::Kernel::ray_tracers, Handle::owning(tracer));
        e.kernel.SetActiveScene(scene);
        preview.BuildInternalScene(&e.kernel, 16, 16);
        thread.preview = &preview;
        thread.image = &image;
    }
    ~PreviewFixture() {
        tracer->letGo = true;
        thread.Join();
    }
    void wait_until_sized() {
        while (!image.shown_picture() && thread.Running()) std::this_thread::yield();
    }
};

}  // namespace

TEST(MaterialPreviewThread, StopInMidRenderEndsTheWorkerAndRestoresTheKernel) {
    PreviewFixture f;
    ASSERT_TRUE(f.thread.Restart());
    f.wait_until_sized();
    ASSERT_TRUE(f.thread.Running());
    EXPECT_FALSE(f.thread.Restart());  // one run at a time
    EXPECT_TRUE(StopMaterialPreview(f.thread));
    EXPECT_FALSE(f.thread.Running());
    EXPECT_TRUE(f.tracer->stopAsked);
    EXPECT_FALSE(f.thread.failed);
    EXPECT_EQ(f.e.kernel.ActiveScene(), f.scene);
    // Nothing runs: the stop answers at once; a new run starts with the flag cleared.
    EXPECT_TRUE(StopMaterialPreview(f.thread));
    f.tracer->stopAsked = false;
    ASSERT_TRUE(f.thread.Restart());
    f.wait_until_sized();
    EXPECT_TRUE(StopMaterialPreview(f.thread));
}

TEST(MaterialPreviewThread, TracerThatDoesNotStopIsGivenUpAfterTheBound) {
    PreviewFixture f;
    f.tracer->ignoresStop = true;
    ASSERT_TRUE(f.thread.Restart());
    f.wait_until_sized();
    EXPECT_FALSE(StopMaterialPreview(f.thread, std::chrono::milliseconds(1)));
    EXPECT_TRUE(f.thread.Running());
    EXPECT_NE(f.log->lines().find("Warning: Material preview did not stop rendering\n"), std::string::npos);
    f.tracer->letGo = true;
    EXPECT_TRUE(StopMaterialPreview(f.thread));
    EXPECT_EQ(f.e.kernel.ActiveScene(), f.scene);
}

TEST(MaterialPreviewThread, ThrowingTracerIsReportedAndTheKernelRestored) {
    PreviewFixture f;
    f.tracer->throws = true;
    ASSERT_TRUE(f.thread.Restart());
    ASSERT_TRUE(f.thread.Join());
    EXPECT_TRUE(f.thread.failed);
    EXPECT_NE(f.log->lines().find("Fatal error during rendering!\n"), std::string::npos);
    EXPECT_EQ(f.e.kernel.ActiveScene(), f.scene);
    // Unbound or without an image: nothing starts.
    MERayTraceThread idle;
    EXPECT_FALSE(idle.Restart());
}

// A render that fails is reported as failed, not as done.
TEST(MaterialPreviewThread, FailedRenderIsReported) {
    PreviewFixture f;
    f.tracer->answer = false;
    f.tracer->letGo = true;
    ASSERT_TRUE(f.thread.Restart());
    ASSERT_TRUE(f.thread.Join());
    EXPECT_TRUE(f.thread.failed);
    f.tracer->answer = true;
    ASSERT_TRUE(f.thread.Restart());
    ASSERT_TRUE(f.thread.Join());
    EXPECT_FALSE(f.thread.failed);
}

TEST(MaterialPreviewThread, StoredResolutionIsKeptWithinBounds) {
    struct Case {
        const char* text;
        int width, height;
        bool read;
    } const cases[] = {
        {"96x96", 96, 96, true},     {"300x50", 300, 50, true},  {"128x192", 128, 192, true},
        {"1000x20", 512, 48, true},  {"-1x-1", 96, 96, false},   {"0x100", 96, 96, false},
        {"big", 96, 96, false},      {"300", 96, 96, false},     {"", 96, 96, false},
        {"99999999999x5", 96, 96, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int w = 0, h = 0;
        EXPECT_EQ(ParsePreviewResolution(c.text, w, h), c.read);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}
