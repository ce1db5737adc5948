// "Minimal Ray Tracer" against a kernel with a camera that numbers its rays, an
// environment that hits the left columns and estimators of known colours.
#include "core/kinds/all.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// The record returned here supplies the name, the type, the kernel hook and the factory, so the
// tests reach the tracer without including its class.
Oxel::ModuleRecord CMinimalRayTracerRecord();

namespace {

using Oxel::Handle;

// Joins all writes into one string, so a test can search for a message or compare the whole output
// however the writer splits it up.
class RecordingLog : public x::Log {
public:
    Log& write(const char* text) override {
        text_ += text;
        return *this;
    }
    std::string text_;
};

// Width x height pixels; the ray through (x, y) runs along (x, y, 1).
class GridCamera : public Oxel::Camera {
public:
    GridCamera(int w, int h) : w_(w), h_(h) {}
    int GetWidth() const override { return w_; }
    int GetHeight() const override { return h_; }
    // The direction is left unnormalised, so direction.x is exactly the x that was passed in.
    // HalfEnvironment compares that value with 1.5, and the sky test rebuilds the ray of column 2
    // as (2, 0, 1). The method is const, hence the mutable counter.
    x::Ray GenerateRay(float x, float y) const override {
        ++rays;
        x::Ray r;
        r.end = x::vec3(x, y, 1);
        r.direction = r.end;
        r.open_beyond = 1;
        return r;
    }
    mutable int rays = 0;
    int w_, h_;
};

// Hits what lies left of column 1.5; counts builds and finishes.
class HalfEnvironment : public Oxel::Environment {
public:
    // The hit record is left untouched, which is enough because neither estimator below reads it.
    // With the grid camera, x = 1 is a hit and x = 2 a miss.
    bool Intersect(const x::Ray& ray, x::HitRecord&, unsigned) override { return ray.direction.x < 1.5f; }
    // The assignment doubles as the return value: building always succeeds and marks the
    // environment as initialized until Finish clears the flag.
    bool Build(const x::array<Handle>&, const x::array<Handle>*) override { return built = true; }
    bool IsInitialized() const override { return built; }
    bool Finish() override {
        built = false;
        return true;
    }
};

// Answers in red alone, while Irradiance answers in green and blue, so the share of each estimator
// can be read from a summed pixel. The optional callback runs in the middle of a render, once per
// estimate, which lets a test observe or stop the tracer at a known pixel.
class DirectLight : public Oxel::DirectLightEstimator {
public:
    bool EstimateSurface(const x::vec3&, x::HitRecord&, x::shading_color& out, x::random*, int) override {
        if (on_estimate) on_estimate();
        out = x::shading_color(0.5f, 0, 0);
        return true;
    }
    std::function<void()> on_estimate;
};

class Irradiance : public Oxel::IrradianceEstimator {
public:
    bool EstimateIrradiance(const x::vec3&, x::HitRecord&, x::shading_color& out, int flags, x::random*,
                            int) override {
        // Passes the received flags out through the blue channel, so a test can check them in the
        // finished image.
        out = x::shading_color(0, 0.25f, float(flags));
        return true;
    }
};

// Sets up a kernel, a tracer and a scene with a plain blue background. The log goes in first so
// that later warnings are captured, and the hook is set before the tracer is created. No camera or
// modules are active until a test adds them.
struct Engine {
    Engine() : log(x::iconnector<x::Log>::owning(new RecordingLog)) {
        kernel.SetLog(log);
        record.kernel_hook(&kernel);
        tracer = x::iconnector<Oxel::RayTracer>::owning(static_cast<Oxel::RayTracer*>(record.create()));
        scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        kernel.AddScene(scene);
        scene->EditGlobalSettings()->backgroundType = Oxel::background_color;
        scene->EditGlobalSettings()->backgroundColor = x::shading_color(0, 0, 1);
    }
    // Runs before the members are destroyed, so the module lets go of the kernel while that still
    // exists.
    ~Engine() { record.kernel_hook(nullptr); }
    // The handle in the scene owns the camera. The returned pointer is for reading the ray counter
    // and holds only while this camera stays the active one.
    GridCamera* camera(int w, int h) {
        auto* c = new GridCamera(w, h);
        scene->activeCamera = Handle::owning(c);
        return c;
    }
    void with_modules() {
        kernel.SetActiveEnvironment(x::iconnector<Oxel::Environment>::owning(new HalfEnvironment));
        direct = new DirectLight;
        kernel.SetActive(Oxel::Kernel::direct_light_estimators, Handle::owning(direct));
        kernel.SetActive(Oxel::Kernel::irradiance_estimators, Handle::owning(new Irradiance));
    }
    // The cast holds because the constructor always installs a RecordingLog.
    std::string text() { return static_cast<RecordingLog&>(*log).text_; }

    // Members are initialized in this order and destroyed in reverse: the tracer and the scene go
    // before the kernel, and the kernel before this connector to the log.
    Oxel::ModuleRecord record = CMinimalRayTracerRecord();
    x::iconnector<x::Log> log;
    Oxel::Kernel kernel;
    x::iconnector<Oxel::RayTracer> tracer;
    x::iconnector<Oxel::Scene> scene;
    // Not owned: the handle given to the kernel owns it. Null until with_modules() has run.
    DirectLight* direct = nullptr;
};

TEST(MinimalRayTracer, ThreeByTwoCameraTracesSixRays) {
    Engine e;
    EXPECT_STREQ(e.record.name(), "Minimal Ray Tracer");
    EXPECT_EQ(e.record.type, Oxel::type_ray_tracer);
    e.with_modules();
    GridCamera* camera = e.camera(3, 2);
    x::float_image image;
    ASSERT_TRUE(e.tracer->Render(image));
    EXPECT_EQ(camera->rays, 6);
    ASSERT_EQ(image.columns(), 3u);
    ASSERT_EQ(image.rows(), 2u);
    // Compares the entire log, so a stray warning would fail here too. The bar is complete, five
    // groups of seven marks, although the image has just two rows.
    EXPECT_EQ(e.text(), "Ray Tracing     : |ooooooo|ooooooo|oooo" "ooo|ooooooo|ooooooo|\n");
    for (std::uint32_t r = 0; r < 2; ++r) {
        // Hits: direct light plus irradiance, asked with flags 3 and the bit that says
        // the direct light estimator adds the direct light there (4).
        for (std::uint32_t c = 0; c < 2; ++c) {
            EXPECT_EQ(image.at(c, r).r, 0.5f);
            EXPECT_EQ(image.at(c, r).g, 0.25f);
            EXPECT_EQ(image.at(c, r).b, 7.0f);
        }
        EXPECT_EQ(image.at(2, r).b, 1.0f);  // a miss: the background colour
        EXPECT_EQ(image.at(2, r).r, 0.0f);
    }
    // Progress falls back to zero once the render is over; it does not stay at one.
    EXPECT_EQ(e.tracer->GetProgress(nullptr), 0.0f);
    EXPECT_EQ(e.tracer->GetPassCount(), 0);
    // A disabled direct light estimator adds nothing, and the irradiance estimator is
    // told so (flags 3 alone).
    e.direct->SetEnabled(false);
    // Renders again with the same tracer and image, so the first render must leave both reusable.
    ASSERT_TRUE(e.tracer->Render(image));
    EXPECT_EQ(image.at(0, 0).r, 0.0f);
    EXPECT_EQ(image.at(0, 0).b, 3.0f);
}

TEST(MinimalRayTracer, MissingModulesAreReportedAndLeftOut) {
    Engine e;
    e.camera(2, 1);
    x::float_image image;
    ASSERT_TRUE(e.tracer->Render(image));
    std::string text = e.text();
    EXPECT_NE(text.find("Warning: Active environment is null\n"), std::string::npos);
    EXPECT_NE(text.find("Warning: Active irradiance estimator is null\n"), std::string::npos);
    EXPECT_NE(text.find("Warning: Active direct light estimator is null\n"), std::string::npos);
    // Column 1 would be a hit in HalfEnvironment, so the blue background here shows that nothing
    // was hit.
    EXPECT_EQ(image.at(1, 0).b, 1.0f);  // the default environment hits nothing

    Engine sky;
    sky.with_modules();
    Oxel::GlobalSettings* settings = sky.scene->EditGlobalSettings();
    settings->backgroundType = Oxel::sky_color;
    settings->backgroundColor = x::shading_color(0.2f, 0.3f, 0.4f);
    sky.camera(3, 1);
    ASSERT_TRUE(sky.tracer->Render(image));
    // Column 2 misses, and the sky depends on direction, so the expected value is computed from
    // the same ray.
    EXPECT_FLOAT_EQ(image.at(2, 0).g, settings->GetSkyRadiance(x::vec3(2, 0, 1)).g);
    // Without this, the comparison above would also pass if both sides were zero.
    EXPECT_GT(image.at(2, 0).g, 0.0f);
    // A visible sky portal, as the preparation of an environment built beforehand
    // found it: misses are black.
    struct Built : HalfEnvironment {
        // Reports itself as initialized though Build has never run, and stays so after Finish.
        bool IsInitialized() const override { return true; }
        bool Finish() override { return true; }
    };
    sky.kernel.SetActiveEnvironment(x::iconnector<Oxel::Environment>::owning(new Built));
    settings->skyPortalsPresent = true;
    ASSERT_TRUE(sky.tracer->Render(image));
    EXPECT_EQ(image.at(2, 0).g, 0.0f);
    // Hits keep their direct light; the portal blackens just the misses.
    EXPECT_EQ(image.at(0, 0).r, 0.5f);
}

TEST(MinimalRayTracer, AnEnvironmentThatCannotBeBuiltIsReportedAndTheRenderGoesOn) {
    struct Refusing : HalfEnvironment {
        // The built flag is never set, so IsInitialized stays false, while the inherited Intersect
        // goes on answering.
        bool Build(const x::array<Handle>&, const x::array<Handle>*) override { return false; }
    };
    Engine e;
    e.kernel.SetActiveEnvironment(x::iconnector<Oxel::Environment>::owning(new Refusing));
    e.camera(3, 1);
    x::float_image image;
    ASSERT_TRUE(e.tracer->Render(image));
    EXPECT_NE(e.text().find("Warning: Can not build environment from scene.\n"), std::string::npos);
    EXPECT_EQ(image.at(2, 0).b, 1.0f);
    // No estimators are active, so a hit is black. Blue 0 in place of the background's 1 tells the
    // hit from a miss.
    EXPECT_EQ(image.at(0, 0).b, 0.0f);  // its own answers still count
}

TEST(MinimalRayTracer, NoCameraGivesAnEmptyImage) {
    Engine e;
    x::float_image image;
    // Starts with 16 pixels, so the count of zero below shows that Render emptied the image.
    image.resize(4, 4);
    ASSERT_TRUE(e.tracer->Render(image));
    EXPECT_EQ(image.pixel_count(), 0u);
    std::string text = e.text();
    EXPECT_NE(text.find("Warning: Active camera is null\n"), std::string::npos);
    // The expected tail is 20 characters long, newline included: the bar is opened but gets no
    // marks, as there are no rows.
    EXPECT_EQ(text.substr(text.size() - 20), "Ray Tracing     : |\n");
}

TEST(MinimalRayTracer, InitialisationPairsAndCommands) {
    Engine e;
    EXPECT_FALSE(e.tracer->Finish());
    EXPECT_NE(e.text().find("Warning: Minimal ray tracer not properly initialized.\n"), std::string::npos);
    EXPECT_FALSE(e.tracer->ExecuteCommand(x::string("Stop Tracing"), nullptr));
    EXPECT_TRUE(e.tracer->GetCommandNames(nullptr).empty());
    // Initializes without rendering, which is what makes the stop command available to the checks
    // below.
    ASSERT_TRUE(e.tracer->InitializeThread(0, 0));
    EXPECT_TRUE(e.tracer->IsInitialized());
    // The second call fails without disturbing the first: the command is still offered and the
    // tracer can still be finished.
    EXPECT_FALSE(e.tracer->InitializeThread(0, 0));
    EXPECT_NE(e.text().find("Warning: Minimal ray tracer already initialized.\n"), std::string::npos);
    ASSERT_EQ(e.tracer->GetCommandNames(nullptr).size(), 1u);
    EXPECT_FALSE(e.tracer->ExecuteCommand(x::string("Stop"), nullptr));
    EXPECT_TRUE(e.tracer->ExecuteCommand(x::string("Stop Tracing"), nullptr));
    // Stopping withdraws the command but does not end the initialized state, so Finish still
    // succeeds afterwards.
    EXPECT_TRUE(e.tracer->GetCommandNames(nullptr).empty());
    EXPECT_TRUE(e.tracer->Finish());
    EXPECT_FALSE(e.tracer->IsInitialized());
}

TEST(MinimalRayTracer, StopEndsTheLoopsAndProgressCountsRows) {
    Engine e;
    e.with_modules();
    GridCamera* camera = e.camera(1, 100);  // every ray hits: the estimator sees every pixel
    int pixels = 0;
    // A value progress never takes, so the test fails if the callback does not get as far as pixel
    // 51.
    float at_row_50 = -1;
    e.direct->on_estimate = [&] {
        // With one column, a pixel is a row. During the 51st estimate 50 of 100 rows are complete,
        // hence 0.5.
        if (++pixels == 51) at_row_50 = e.tracer->GetProgress(nullptr);
        // The stop comes from inside the 70th pixel, so no 71st ray is generated. Render still
        // returns true for a stopped image.
        if (pixels == 70) e.tracer->ExecuteCommand(x::string("Stop Tracing"), nullptr);
    };
    x::float_image image;
    EXPECT_TRUE(e.tracer->Render(image));
    EXPECT_EQ(at_row_50, 0.5f);
    EXPECT_EQ(camera->rays, 70);
    EXPECT_EQ(e.tracer->GetProgress(nullptr), 0.0f);
}

TEST(MinimalRayTracer, WithoutAKernelItRefuses) {
    Engine e;
    e.camera(2, 2);
    // The tracer already exists at this point, so it has to check for the kernel when called, not
    // just when created.
    e.record.kernel_hook(nullptr);
    x::float_image image;
    EXPECT_FALSE(e.tracer->Render(image));
    EXPECT_FALSE(e.tracer->InitializeThread(0, 0));
    EXPECT_EQ(image.pixel_count(), 0u);
}

}  // namespace
