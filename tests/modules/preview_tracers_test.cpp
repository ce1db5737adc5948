// "Depth Ray Tracer" and "Mask Ray Tracer": the shared passes (bars, refinement and
// its spreading, failures, stops) on a grid camera and made-up environments whose hits
// are known, and the images against analytic oracles on real scenes: the camera depth
// of a tilted plane, the coverage of a sphere's silhouette.
#include "core/kinds/all.h"
#include "engine/scene/model.h"
#include "module_engine.h"
#include "png_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Oxel::Handle;
using x::vec3;

constexpr float dither_bound = 1.0f / 256;

// Width x height pixels; the ray through (x, y) starts at the origin and runs along
// (x, y, 1); depth is z. Records the positions it was asked for.
class GridCamera : public Oxel::Camera {
public:
    GridCamera(int w, int h) : w_(w), h_(h) {}
    int GetWidth() const override { return w_; }
    int GetHeight() const override { return h_; }
    x::Ray GenerateRay(float x, float y) const override {
        if (on_ray) on_ray();
        positions.push_back({x, y});
        x::Ray r;
        r.end = vec3(x, y, 1);
        r.direction = r.end;
        r.open_beyond = 1;
        return r;
    }
    float GetDepth(const vec3& p) const override { return p.z; }
    // Positions off the pixel grid: the refinement's samples.
    std::vector<std::pair<float, float>> refinement_positions() const {
        std::vector<std::pair<float, float>> out;
        for (auto& p : positions)
            if (p.first != std::floor(p.first) || p.second != std::floor(p.second)) out.push_back(p);
        return out;
    }
    mutable std::vector<std::pair<float, float>> positions;
    std::function<void()> on_ray;
    int w_, h_;
};

// Hits by the ray's image position: `depth(x, y)` answers the depth of the hit (at the
// point of depth z on the ray), 0 for a miss; a negative answer throws.
class LayerEnvironment : public Oxel::Environment {
public:
    explicit LayerEnvironment(std::function<float(float, float)> d) : depth(std::move(d)) {}
    bool Intersect(const x::Ray& ray, x::HitRecord& hit, unsigned) override {
        float z = depth(ray.direction.x / ray.direction.z, ray.direction.y / ray.direction.z);
        if (z < 0) throw std::runtime_error("failing pixel");
        if (z == 0) return false;
        hit.shading.geometric_frame.origin = ray.origin + ray.direction * (z / ray.direction.z);
        return true;
    }
    bool Build(const x::array<Handle>&, const x::array<Handle>*) override { return true; }
    std::function<float(float, float)> depth;
};

struct Preview : ::testing::Test {
    testing_modules::TextLog* log = new testing_modules::TextLog;
    testing_modules::Engine engine{new Oxel::Linker};
    GridCamera* camera = nullptr;

    Preview() {
        engine.kernel.SetLog(x::iconnector<x::Log>::owning(log));
        engine.kernel.SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
    }

    Handle tracer(const char* name) { return engine.make(name, Oxel::type_ray_tracer); }
    Oxel::RayTracer& as_tracer(Handle& h) { return static_cast<Oxel::RayTracer&>(*h); }
    Oxel::Scene& scene() { return *engine.kernel.GetActiveSceneHandle()->get_or_create(); }
    void grid(int w, int h, std::function<float(float, float)> depth) {
        camera = new GridCamera(w, h);
        scene().activeCamera = Handle::owning(camera);
        engine.kernel.SetActiveEnvironment(x::iconnector<Oxel::Environment>::owning(new LayerEnvironment(depth)));
    }
    bool set(Handle& t, const char* name, const x::any& v) { return t->SetParameter(x::string(name), v, nullptr); }
};

std::string bar(const char* head) {
    std::string s = head;
    for (int k = 0; k < 40; ++k) s += k % 8 == 7 ? '|' : 'o';
    return s;
}

// --- the shared passes ---

TEST_F(Preview, BarsOfTheTracingExtraAndIterativePasses) {
    Handle depth = tracer("Depth Ray Tracer");
    grid(4, 3, [](float x, float) { return x < 1.5f ? 1.0f : 3.0f; });
    x::float_image first;
    ASSERT_TRUE(as_tracer(depth).Render(first));
    EXPECT_EQ(log->text, bar("Ray Tracing     : |") + " (0 seconds)\n");

    log->text.clear();
    ASSERT_TRUE(set(depth, "Antialiasing", x::any("Extra Pass 3x3")));
    x::float_image image;
    ASSERT_TRUE(as_tracer(depth).Render(image));
    EXPECT_EQ(log->text, bar("Ray Tracing     : |") + " (0 seconds)\n" + bar("Antialiasing 1+ : |") + "\n");

    // Iteration limit 2: two working iterations and one that visits nothing.
    log->text.clear();
    ASSERT_TRUE(set(depth, "Antialiasing", x::any("Iterative Pass 3x3")));
    ASSERT_TRUE(set(depth, "Max Iterations", x::any(2)));
    ASSERT_TRUE(as_tracer(depth).Render(image));
    EXPECT_EQ(log->text, bar("Ray Tracing     : |") + " (0 seconds)\n" + bar("Antialiasing 1+ : |") + "\n" +
                             bar("Antialiasing 2+ : |") + "\n" + bar("Antialiasing 3+ : |") + "\n");
    // The first iteration refines with the fixed pattern, the second with jittered
    // samples: positions off the thirds of a pixel.
    int fixed = 0, jittered = 0;
    for (auto& p : camera->refinement_positions()) {
        const float tx = (p.first - std::round(p.first)) * 3, ty = (p.second - std::round(p.second)) * 3;
        bool on_thirds = std::fabs(tx - std::round(tx)) < 1e-4f && std::fabs(ty - std::round(ty)) < 1e-4f;
        (on_thirds ? fixed : jittered)++;
    }
    EXPECT_GT(fixed, 0);
    EXPECT_EQ(fixed % 8, 0);
    EXPECT_GT(jittered, 0);

    // A 1 x 1 image is never refined; H = 0 logs the header and the time only.
    grid(1, 1, [](float, float) { return 1.0f; });
    ASSERT_TRUE(set(depth, "Antialiasing", x::any("Extra Pass 3x3")));
    log->text.clear();
    ASSERT_TRUE(as_tracer(depth).Render(image));
    EXPECT_EQ(camera->positions.size(), 1u);
    EXPECT_EQ(log->text, bar("Ray Tracing     : |") + " (0 seconds)\n" + bar("Antialiasing 1+ : |") + "\n");
    grid(5, 0, [](float, float) { return 1.0f; });
    log->text.clear();
    ASSERT_TRUE(set(depth, "Antialiasing", x::any("None")));
    ASSERT_TRUE(as_tracer(depth).Render(image));
    EXPECT_EQ(log->text, "Ray Tracing     : | (0 seconds)\n");
    EXPECT_EQ(image.rows(), 0u);
}

// A refined pixel takes 40/9 of weight and its right neighbour 7/9; the first of two
// differing pixels in row order is refined and its spreading changes the second
// before that one is tested. Three pixels in a row, covered right of x = 1.2.
TEST_F(Preview, RefinementSpreadsByTheTentInRowOrder) {
    Handle mask = tracer("Mask Ray Tracer");
    ASSERT_TRUE(set(mask, "Antialiasing", x::any("Extra Pass 3x3")));
    grid(3, 1, [](float x, float) { return x > 1.2f ? 1.0f : 0.0f; });
    x::float_image image;
    ASSERT_TRUE(as_tracer(mask).Render(image));
    // Pixel 1: its samples at x = 4/3 hit (one of weight 2/3, two of 4/9): 14/9 over
    // 1 + 40/9 = 2/7. Pixel 2, now differing from 2/7, is refined too: every sample
    // hits, and pixel 1 receives 7/9 of ones: (2/7 49/9 + 7/9) / (56/9) = 3/8.
    EXPECT_EQ(image.at(0, 0).r, 0.0f);
    EXPECT_NEAR(image.at(1, 0).r, 3.0f / 8.0f, 1e-6f);
    EXPECT_EQ(image.at(2, 0).r, 1.0f);
    EXPECT_EQ(camera->refinement_positions().size(), 16u);
    EXPECT_EQ(camera->positions.size(), 19u);
}

TEST_F(Preview, ElevenFailingPixelsLogTenWarningsAndTheRenderFails) {
    Handle depth = tracer("Depth Ray Tracer");
    ASSERT_TRUE(set(depth, "Normalization", x::any(false)));
    // Row 1 of 12 columns: the first 11 throw.
    grid(12, 3, [](float x, float y) { return y == 1 && x < 10.5f ? -1.0f : 1.0f; });
    x::float_image image;
    image.resize(3, 12);
    for (std::uint32_t c = 0; c < 12; ++c) x::float_image::store(image.at(c, 1), {7, 7, 7});
    EXPECT_FALSE(as_tracer(depth).Render(image));
    std::string expected = bar("Ray Tracing     : |") + " (0 seconds)\n";
    std::string warnings;
    for (int x = 0; x < 10; ++x)
        warnings += "Warning: Exception caught during rendering of pixel (" + std::to_string(x) + ",1).\n";
    EXPECT_NE(log->text.find(warnings), std::string::npos) << log->text;
    EXPECT_EQ(log->text.find("(10,1)"), std::string::npos);
    // The failed pixels keep their contents; the rest is rendered.
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t c = 0; c < 12; ++c) {
            float v = image.at(c, r).r;
            if (r == 1 && c < 11)
                EXPECT_EQ(v, 7.0f);
            else
                EXPECT_TRUE(v >= 0.5f && v < 0.5f + dither_bound) << c << "," << r;
        }
}

TEST_F(Preview, StopsEndTheRenderAndCallbacksResumeIt) {
    Handle depth = tracer("Depth Ray Tracer");
    grid(8, 8, [](float x, float) { return x < 3.5f ? 1.0f : 3.0f; });
    // A plain stop in the tracing pass: no normalisation, true without failures.
    int rays = 0;
    camera->on_ray = [&] {
        if (++rays == 20) {
            EXPECT_TRUE(as_tracer(depth).Stop());
        }
    };
    x::float_image image;
    EXPECT_TRUE(as_tracer(depth).Render(image));
    EXPECT_EQ(camera->positions.size(), 20u);
    EXPECT_GE(image.at(3, 1).r, 0.5f);  // 1 - 1/2 kept, not stretched to 0
    EXPECT_LT(image.at(3, 1).r, 0.5f + dither_bound);
    EXPECT_FALSE(as_tracer(depth).IsInitialized());
    EXPECT_FALSE(as_tracer(depth).Stop());

    // A stop with a callback: called once with its data, the render completes.
    static std::atomic<int> calls{0};
    static std::intptr_t seen = 0;
    calls = 0;
    rays = 0;
    camera->positions.clear();
    camera->on_ray = [&] {
        if (++rays == 5) {
            EXPECT_TRUE(as_tracer(depth).StopWithCallback(
                [](std::intptr_t d) {
                    ++calls;
                    seen = d;
                },
                42));
        }
    };
    EXPECT_TRUE(as_tracer(depth).Render(image));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seen, 42);
    EXPECT_EQ(camera->positions.size(), 64u);
    EXPECT_LT(image.at(0, 0).r, dither_bound);  // normalised
}

TEST_F(Preview, LifeCycleWarningsAndCommands) {
    const struct {
        const char* module;
        const char* word;
    } rows[] = {{"Depth Ray Tracer", "Depth"}, {"Mask Ray Tracer", "Mask"}};
    for (const auto& row : rows) {
        Handle t = tracer(row.module);
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t->GetModuleType(), 3);
        EXPECT_STREQ(t->GetModuleVersion().c_str(), "1.02");
        EXPECT_STREQ(t->GetName().c_str(), row.module);
        EXPECT_EQ(as_tracer(t).GetPassCount(), 0);
        grid(2, 2, [](float, float) { return 1.0f; });
        log->text.clear();
        EXPECT_FALSE(t->Finish());
        EXPECT_EQ(log->text, std::string("Warning: ") + row.word + " ray tracer not properly initialized.\n");
        EXPECT_TRUE(as_tracer(t).InitializeThread(0, 0));
        EXPECT_EQ(t->GetCommandNames(nullptr).size(), 1u);
        x::string status;
        EXPECT_EQ(t->GetProgress(&status), 0.0f);
        EXPECT_STREQ(status.c_str(), "Ray Tracing");
        log->text.clear();
        EXPECT_FALSE(as_tracer(t).InitializeThread(0, 0));
        EXPECT_EQ(log->text, std::string("Warning: ") + row.word + " ray tracer already initialized.\n");
        EXPECT_TRUE(t->ExecuteCommand(x::string("Stop Tracing"), nullptr));
        EXPECT_FALSE(t->ExecuteCommand(x::string("stop tracing"), nullptr));
        EXPECT_TRUE(t->Finish());
        EXPECT_EQ(t->GetProgress(&status), -1.0f);
        EXPECT_STREQ(status.c_str(), "");
        EXPECT_EQ(t->GetCommandNames(nullptr).size(), 0u);
        // A repeated initialisation left open makes the next render fail, which
        // shuts it down.
        ASSERT_TRUE(as_tracer(t).InitializeThread(0, 0));
        x::float_image image;
        EXPECT_FALSE(as_tracer(t).Render(image));
        EXPECT_FALSE(as_tracer(t).IsInitialized());

        // An image lent at another size is refused, never written.
        x::rgbf pixels[3];
        x::float_image lent;
        // A float image has no borrowing constructor: its (empty) image part is made a view.
        new (static_cast<x::image<x::rgbf>*>(&lent)) x::image<x::rgbf>(x::image<x::rgbf>::borrow(pixels, 1, 3));
        ASSERT_TRUE(lent.is_borrowed());
        EXPECT_FALSE(as_tracer(t).Render(lent));
        EXPECT_NE(log->text.find("Error: "), std::string::npos);
        EXPECT_FALSE(as_tracer(t).IsInitialized());
    }
}

// --- depth ---

TEST_F(Preview, DepthParameters) {
    Handle depth = tracer("Depth Ray Tracer");
    const char* names[] = {"Antialiasing", "Antialiasing Threshold", "Max Ray Tracing Depth", "Max Iterations",
                           "Normalization"};
    Oxel::StringList listed = depth->GetParameterNames(nullptr);
    ASSERT_EQ(listed.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_STREQ(listed[i].c_str(), names[i]);
    x::any v;
    ASSERT_TRUE(depth->GetParameter(x::string("Antialiasing"), v, nullptr));
    EXPECT_STREQ(v.get_string().c_str(), "None");
    ASSERT_TRUE(depth->GetParameter(x::string("Antialiasing Threshold"), v, nullptr));
    EXPECT_FLOAT_EQ(v.get_real(), 0.3f);
    ASSERT_TRUE(depth->GetParameter(x::string("Max Iterations"), v, nullptr));
    EXPECT_EQ(v.get_integer(), 5);
    ASSERT_TRUE(depth->GetParameter(x::string("Normalization"), v, nullptr));
    EXPECT_TRUE(v.get_bool());
    EXPECT_EQ(depth->GetParameterChoices(x::string("Antialiasing"), nullptr).size(), 3u);
    EXPECT_EQ(depth->GetParameterChoices(x::string("Normalization"), nullptr).size(), 0u);
    EXPECT_STREQ(depth->GetParameterHelp(x::string("Normalization"), nullptr).c_str(), "");

    // Choice texts are exact; other texts and types change nothing.
    EXPECT_FALSE(set(depth, "Antialiasing", x::any("extra pass 3x3")));
    EXPECT_FALSE(set(depth, "Antialiasing", x::any(1.0f)));
    ASSERT_TRUE(depth->GetParameter(x::string("Antialiasing"), v, nullptr));
    EXPECT_STREQ(v.get_string().c_str(), "None");
    // An Integer is stored as it comes: 7 reads back as nothing and refines nothing.
    EXPECT_TRUE(set(depth, "Antialiasing", x::any(7)));
    EXPECT_FALSE(depth->GetParameter(x::string("Antialiasing"), v, nullptr));
    EXPECT_EQ(depth->GetParameterType(x::string("Antialiasing"), nullptr), 0);
    grid(4, 4, [](float x, float) { return x < 1.5f ? 1.0f : 3.0f; });
    x::float_image image;
    ASSERT_TRUE(as_tracer(depth).Render(image));
    EXPECT_EQ(log->text.find("Antialiasing"), std::string::npos);
    EXPECT_EQ(camera->refinement_positions().size(), 0u);
    // A String switches normalisation off.
    EXPECT_TRUE(set(depth, "Normalization", x::any("yes")));
    ASSERT_TRUE(depth->GetParameter(x::string("Normalization"), v, nullptr));
    EXPECT_FALSE(v.get_bool());
    EXPECT_TRUE(set(depth, "Antialiasing Threshold", x::any(2)));
    ASSERT_TRUE(depth->GetParameter(x::string("Antialiasing Threshold"), v, nullptr));
    EXPECT_EQ(v.get_real(), 2.0f);
    EXPECT_FALSE(set(depth, "Depth", x::any(1)));
}

// Depths 1 and 3 and the background, with and without the stretch; empty space.
TEST_F(Preview, DepthValuesAndNormalisation) {
    Handle depth = tracer("Depth Ray Tracer");
    auto layers = [](float x, float) { return x < 1.5f ? 1.0f : x < 3.5f ? 3.0f : 0.0f; };
    const float raw[3] = {0.5f, 0.75f, 1.0f}, stretched[3] = {0.0f, 1.0f, 2.0f};
    auto layer = [](std::uint32_t c) { return c < 2 ? 0 : c < 4 ? 1 : 2; };
    for (bool normalise : {false, true}) {
        grid(6, 2, layers);
        ASSERT_TRUE(set(depth, "Normalization", x::any(normalise)));
        x::float_image image;
        ASSERT_TRUE(as_tracer(depth).Render(image));
        for (std::uint32_t r = 0; r < 2; ++r)
            for (std::uint32_t c = 0; c < 6; ++c) {
                const x::rgbf& p = image.at(c, r);
                const float base = normalise ? stretched[layer(c)] : raw[layer(c)];
                EXPECT_EQ(p.r, p.g);
                EXPECT_EQ(p.r, p.b);
                if (!normalise && layer(c) == 2) {
                    EXPECT_EQ(p.r, 1.0f);  // the background takes no dither
                } else {
                    EXPECT_GE(p.r, base - 1e-6f) << normalise << " " << c;
                    EXPECT_LT(p.r, base + dither_bound) << normalise << " " << c;
                }
            }
    }
    // Empty space: every pixel 1, nothing to stretch.
    grid(3, 3, [](float, float) { return 0.0f; });
    x::float_image image;
    ASSERT_TRUE(as_tracer(depth).Render(image));
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t c = 0; c < 3; ++c) EXPECT_EQ(image.at(c, r).r, 1.0f);

    // One ray 3 units from the surface it meets: 0.75 whatever the camera; a miss 1.
    grid(1, 1, [](float x, float) { return x > 0 ? 3.0f : 0.0f; });
    x::shading_color out;
    x::Ray ray;
    ray.direction = ray.end = vec3(0, 0, 1);
    ray.open_beyond = 1;
    EXPECT_TRUE(as_tracer(depth).InitializeThread(0, 0));  // takes the environment
    ray.origin = vec3(-2, 0, 0);
    ray.direction = vec3(2, 0, 1);
    ray.end = ray.origin + ray.direction;
    ASSERT_TRUE(as_tracer(depth).TracePixel(ray, out));
    // The hit lies at depth z = 3 along (2, 0, 1): 3 * sqrt(5) from the origin.
    const float d = 3 * std::sqrt(5.0f);
    EXPECT_NEAR(out.r, 1 - 1 / (d + 1), 1e-6f);
    ray.direction = vec3(-1, 0, 1);
    ASSERT_TRUE(as_tracer(depth).TracePixel(ray, out));
    EXPECT_EQ(out.g, 1.0f);
    EXPECT_TRUE(depth->Finish());
}

// A planar camera facing a tilted plane: every pixel reads 1 - 1/(d + 1) for the
// analytic camera depth d of the point its ray meets, plus a dither below 1/256.
TEST(DepthRayTracer, TiltedPlaneAgainstTheAnalyticDepth) {
    for (float scale : {1.0f, 0.1f, 100.0f}) {
        testing_modules::Engine engine;
        Oxel::Scene& scene = *engine.kernel.GetActiveSceneHandle()->get_or_create();
        engine.kernel.SetActiveEnvironment(
            x::iconnector_cast<Oxel::Environment>(engine.make("Octree Environment", Oxel::type_environment)));
        auto* plane = new Oxel::Model;
        plane->surface = engine.make("Plane", Oxel::type_surface);
        // Normal (0, -sin 30, -cos 30) through (3, -2, 5) scaled, far from the origin.
        const vec3 offset(1000, -500, 200);
        const float a = 30.0f * 3.14159265f / 180.0f;
        plane->frame.x_axis = vec3(1, 0, 0);
        plane->frame.y_axis = vec3(0, std::cos(a), -std::sin(a));
        plane->frame.z_axis = vec3(0, -std::sin(a), -std::cos(a));
        plane->frame.origin = offset + vec3(3, -2, 5) * scale;
        scene.models.push_back(Handle::owning(plane));
        Handle camera_handle = engine.make("Pinhole Camera", Oxel::type_camera);
        ASSERT_TRUE(camera_handle->SetParameter(x::string("Resolution"), x::any("32x24"), nullptr));
        auto* camera = static_cast<Oxel::Camera*>(camera_handle.get());
        camera->GetFrame().origin = offset;
        scene.activeCamera = camera_handle;

        Handle depth = engine.make("Depth Ray Tracer", Oxel::type_ray_tracer);
        ASSERT_TRUE(depth->SetParameter(x::string("Normalization"), x::any(false), nullptr));
        x::float_image image;
        ASSERT_TRUE(static_cast<Oxel::RayTracer&>(*depth).Render(image));
        ASSERT_EQ(image.columns(), 32u);
        ASSERT_EQ(image.rows(), 24u);
        const vec3 n = plane->frame.z_axis, p0 = plane->frame.origin;
        float lowest = FLT_MAX, highest = -FLT_MAX;
        for (std::uint32_t y = 0; y < 24; ++y)
            for (std::uint32_t x = 0; x < 32; ++x) {
                x::Ray ray = camera->GenerateRay(float(x), float(y));
                const double t = double(x::dot(n, p0 - ray.origin)) / double(x::dot(n, ray.direction));
                ASSERT_GT(t, 0);
                const vec3 hit = ray.origin + ray.direction * float(t);
                const double d = x::dot(hit - camera->GetFrameConst().origin, camera->GetFrameConst().z_axis);
                const double expected = 1 - 1 / (d + 1);
                const float v = image.at(x, y).r;
                EXPECT_GE(v, expected - 1e-5) << scale << " " << x << "," << y;
                EXPECT_LT(v, expected + dither_bound + 1e-5) << scale << " " << x << "," << y;
                lowest = std::min(lowest, v);
                highest = std::max(highest, v);
            }
        EXPECT_LT(lowest, highest);
        // Stretched: the nearest hit 0, the farthest 1, each plus its dither.
        ASSERT_TRUE(depth->SetParameter(x::string("Normalization"), x::any(true), nullptr));
        ASSERT_TRUE(static_cast<Oxel::RayTracer&>(*depth).Render(image));
        lowest = FLT_MAX, highest = -FLT_MAX;
        for (std::uint32_t y = 0; y < 24; ++y)
            for (std::uint32_t x = 0; x < 32; ++x) {
                lowest = std::min(lowest, image.at(x, y).r);
                highest = std::max(highest, image.at(x, y).r);
            }
        EXPECT_GE(lowest, 0.0f);
        EXPECT_LT(lowest, dither_bound);
        EXPECT_GE(highest, 1.0f - 1e-6f);
        EXPECT_LT(highest, 1.0f + dither_bound);
        if (scale == 1.0f) testing_modules::save_png(image, "depth_tilted_plane.png", 1.0f);
    }
}

// Stop, progress and "Stop Tracing" from another thread during a render.
TEST_F(Preview, StoppedFromAnotherThread) {
    Handle depth = tracer("Depth Ray Tracer");
    ASSERT_TRUE(set(depth, "Antialiasing", x::any("Iterative Pass 3x3")));
    ASSERT_TRUE(set(depth, "Max Iterations", x::any(-1)));  // until stopped
    grid(24, 24, [](float x, float y) { return x * x + y * y < 300 ? 1.0f : 2.0f; });
    std::atomic<bool> done{false};
    x::float_image image;
    std::thread render([&] {
        EXPECT_TRUE(as_tracer(depth).Render(image));
        done = true;
    });
    float seen = -2;
    x::string status;
    while (!done && !(depth->GetProgress(&status) > 0 && std::string(status.c_str()) == "Antialiasing")) {
        seen = std::max(seen, depth->GetProgress(nullptr));
        std::this_thread::yield();
    }
    depth->StopWithCallback([](std::intptr_t) {}, 0);
    while (!done && !depth->ExecuteCommand(x::string("Stop Tracing"), nullptr)) std::this_thread::yield();
    render.join();
    EXPECT_FALSE(depth->Stop());
    EXPECT_EQ(depth->GetProgress(nullptr), -1.0f);
}

// --- mask ---

TEST_F(Preview, MaskOfEmptyAndFullViewsRefinesNothing) {
    Handle mask = tracer("Mask Ray Tracer");
    ASSERT_TRUE(set(mask, "Antialiasing", x::any("Extra Pass 3x3")));
    for (float cover : {0.0f, 5.0f}) {
        grid(5, 4, [cover](float, float) { return cover; });
        x::float_image image;
        ASSERT_TRUE(as_tracer(mask).Render(image));
        for (std::uint32_t r = 0; r < 4; ++r)
            for (std::uint32_t c = 0; c < 5; ++c) EXPECT_EQ(image.at(c, r).r, cover > 0 ? 1.0f : 0.0f);
        EXPECT_EQ(camera->positions.size(), 20u);
    }
    x::shading_color out;
    x::Ray ray;
    ray.direction = ray.end = vec3(0, 0, 1);
    ray.open_beyond = 1;
    ASSERT_TRUE(as_tracer(mask).InitializeThread(0, 0));  // takes the environment
    ASSERT_TRUE(as_tracer(mask).TracePixel(ray, out));
    EXPECT_EQ(out.r, 1.0f);
    EXPECT_TRUE(mask->Finish());
    EXPECT_EQ(mask->GetParameterNames(nullptr).size(), 1u);
    EXPECT_FALSE(set(mask, "Antialiasing", x::any("none")));
}

// A vertical silhouette: pixels away from every refined pixel stay exactly 0 or 1.
// "Iterative Pass 3x3" refines the mask like the extra pass.
TEST_F(Preview, MaskAlongAVerticalSilhouette) {
    for (const char* mode : {"Extra Pass 3x3", "Iterative Pass 3x3"}) {
        Handle mask = tracer("Mask Ray Tracer");
        ASSERT_TRUE(set(mask, "Antialiasing", x::any(mode)));
        grid(8, 6, [](float x, float) { return x < 3.2f ? 1.0f : 0.0f; });
        x::float_image image;
        log->text.clear();
        ASSERT_TRUE(as_tracer(mask).Render(image));
        EXPECT_NE(log->text.find("Antialiasing 1+ : |"), std::string::npos);
        EXPECT_EQ(log->text.find("Antialiasing 2+"), std::string::npos);
        std::vector<bool> refined(48, false);
        for (auto& p : camera->refinement_positions())
            refined[std::size_t(std::lround(p.second)) * 8 + std::size_t(std::lround(p.first))] = true;
        int refined_count = 0, fractional = 0;
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 8; ++c) {
                refined_count += refined[r * 8 + c];
                float v = image.at(c, r).r;
                EXPECT_GE(v, 0.0f);
                EXPECT_LE(v, 1.0f);
                bool near = false;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i)
                        if (r + j >= 0 && r + j < 6 && c + i >= 0 && c + i < 8 && refined[(r + j) * 8 + c + i])
                            near = true;
                if (!near) {
                    EXPECT_TRUE(v == 0.0f || v == 1.0f) << c << "," << r;
                }
                fractional += v > 0 && v < 1;
            }
        EXPECT_GE(refined_count, 6);  // column 3, the first of each differing pair, and more
        EXPECT_GT(fractional, 0);
    }
}

// A sphere's silhouette against its exact coverage of each pixel (the disc's area in
// the pixel square, by a 128 x 128 grid).
TEST(MaskRayTracer, SphereSilhouetteAgainstTheExactCoverage) {
    testing_modules::Engine engine;
    Oxel::Scene& scene = *engine.kernel.GetActiveSceneHandle()->get_or_create();
    engine.kernel.SetActiveEnvironment(
        x::iconnector_cast<Oxel::Environment>(engine.make("Octree Environment", Oxel::type_environment)));
    auto* ball = new Oxel::Model;
    ball->surface = engine.make("Sphere", Oxel::type_surface);
    ball->frame.origin = vec3(0, 0, 6);
    scene.models.push_back(Handle::owning(ball));
    Handle camera_handle = engine.make("Pinhole Camera", Oxel::type_camera);
    ASSERT_TRUE(camera_handle->SetParameter(x::string("Resolution"), x::any("32x24"), nullptr));
    auto* camera = static_cast<Oxel::Camera*>(camera_handle.get());
    scene.activeCamera = camera_handle;

    // The image plane's map: the ray through (x, y) runs along (k (x - cx), k (y - cy), 1)
    // in the camera frame; the unit sphere 6 away is the disc of tan^2 = 1 / 35.
    auto slope = [&](float x, float y) {
        x::Ray r = camera->GenerateRay(x, y);
        vec3 d = r.direction;
        return std::pair<double, double>(d.x / d.z, d.y / d.z);
    };
    auto covered = [&](double x, double y) {
        auto s0 = slope(0, 0), s1 = slope(1, 1);
        double sx = s0.first + (s1.first - s0.first) * x, sy = s0.second + (s1.second - s0.second) * y;
        return sx * sx + sy * sy < 1.0 / 35.0;
    };
    auto exact = [&](std::uint32_t px, std::uint32_t py) {
        int inside = 0;
        for (int j = 0; j < 128; ++j)
            for (int i = 0; i < 128; ++i) inside += covered(px - 0.5 + (i + 0.5) / 128, py - 0.5 + (j + 0.5) / 128);
        return inside / (128.0 * 128.0);
    };

    Handle mask = engine.make("Mask Ray Tracer", Oxel::type_ray_tracer);
    auto& tracer = static_cast<Oxel::RayTracer&>(*mask);
    x::float_image plain, refined;
    ASSERT_TRUE(tracer.Render(plain));
    ASSERT_TRUE(mask->SetParameter(x::string("Antialiasing"), x::any("Extra Pass 3x3"), nullptr));
    ASSERT_TRUE(tracer.Render(refined));
    double error_plain = 0, error_refined = 0;
    int edge = 0;
    for (std::uint32_t y = 0; y < 24; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) {
            const double e = exact(x, y);
            const float p = plain.at(x, y).r, q = refined.at(x, y).r;
            EXPECT_TRUE(p == 0.0f || p == 1.0f);
            if (e == 0 || e == 1) {
                // Whole pixels: the centre ray agrees, and so does the refined image
                // unless a refinement beside them spread into them.
                EXPECT_EQ(p, float(e)) << x << "," << y;
                continue;
            }
            ++edge;
            EXPECT_GE(q, 0.0f);
            EXPECT_LE(q, 1.0f);
            error_plain += std::fabs(p - e);
            error_refined += std::fabs(q - e);
        }
    ASSERT_GT(edge, 10);
    EXPECT_LT(error_refined, 0.6 * error_plain) << error_refined / edge << " " << error_plain / edge;
    testing_modules::save_png(refined, "mask_sphere_refined.png", 1.0f);
}

}  // namespace
