// The standard ray tracer's passes with its own shading: a glowing sphere rendered
// with "Production AA" on one thread and in 16 x 16 tiles on threads (a barrier
// between passes), which must agree; progressive passes saving the running image.
#include "core/kinds/appearance/emittance.h"
#include "engine/registry/process.h"
#include "engine/scene/model.h"
#include "module_engine.h"
#include "modules/ray-tracers/standard_ray_tracer.h"
#include "scratch_folder.h"

#include <FreeImage.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Oxel::CStandardRayTracer;
using Oxel::Handle;
using x::shading_color;
using x::vec3;

struct Glow : x::emittance {
    shading_color radiance{2, 2, 2};
    bool is_black() const override { return false; }
    bool radiance_in_direction(x::ShadingRecord&, const vec3&, shading_color& out) const override {
        out = radiance;
        return true;
    }
};
struct GlowModule : Oxel::Emittance {
    Glow glow;
    GlowModule() { glow.side_flags = x::emittance::front_side; }
    const x::emittance* GetEmittance() const override { return &glow; }
};

struct Passes : ::testing::Test {
    testing_modules::Engine engine;
    Handle tracer_handle = engine.make("Standard Ray Tracer", Oxel::type_ray_tracer);
    CStandardRayTracer* tracer = static_cast<CStandardRayTracer*>(tracer_handle.get());

    bool set(const char* name, const x::any& v) { return tracer->SetParameter(x::string(name), v, nullptr); }

    // A glowing unit sphere seen from 4 units away against a blue background.
    void sphere_scene(const char* resolution) {
        engine.kernel.SetActiveEnvironment(
            x::iconnector_cast<Oxel::Environment>(engine.make("Raw Environment", Oxel::type_environment)));
        Oxel::Scene& scene = *engine.kernel.GetActiveSceneHandle()->get_or_create();
        auto* ball = new Oxel::Model;
        ball->surface = engine.make("Sphere", Oxel::type_surface);
        ball->frame.origin = vec3(0.13f, -0.07f, 0);
        ball->emittance = Handle::owning(new GlowModule);
        scene.models.push_back(Handle::owning(ball));
        Handle camera = engine.make("Pinhole Camera", Oxel::type_camera);
        ASSERT_TRUE(camera->SetParameter(x::string("Resolution"), x::any(resolution), nullptr));
        static_cast<Oxel::Camera*>(camera.get())->GetFrame().origin = vec3(0, 0, -4);
        scene.activeCamera = camera;
        engine.settings().backgroundType = Oxel::background_color;
        engine.settings().backgroundColor = shading_color(0, 0, 1);
    }
};

TEST_F(Passes, TiledProductionRenderEqualsTheRenderOnOneThread) {
    sphere_scene("40x30");
    ASSERT_TRUE(set("Antialiasing", x::any("Production AA")));
    ASSERT_TRUE(set("Rasterization", x::any("Hierarchical")));
    x::float_image one;
    ASSERT_TRUE(tracer->Render(one));
    ASSERT_EQ(one.columns(), 40u);

    // Four copies, initialised in order as the threaded tracer does.
    std::vector<Handle> copies;
    for (int i = 0; i < 4; ++i) {
        copies.push_back(tracer->Clone());
        ASSERT_TRUE(static_cast<CStandardRayTracer*>(copies.back().get())->InitializeThread(i, 0));
    }
    auto copy = [&](int i) { return static_cast<CStandardRayTracer*>(copies[i].get()); };
    const int passes = copy(0)->GetPassCount();
    ASSERT_EQ(passes, 3);
    x::float_image tiled;
    tiled.resize(30, 40);
    for (int pass = 0; pass + 1 < passes; ++pass) {
        std::atomic<int> next{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i)
            workers.emplace_back([&, i] {
                for (int t; (t = next++) < 6;) {
                    int x = (t % 3) * 16, y = (t / 3) * 16;
                    copy(i)->RenderRegion(tiled, x, y, std::min(x + 16, 40), std::min(y + 16, 30), pass);
                }
            });
        for (std::thread& w : workers) w.join();
    }
    EXPECT_TRUE(copy(0)->RenderRegion(tiled, 0, 0, 40, 30, passes - 1));
    for (int i = 3; i >= 0; --i) EXPECT_TRUE(copy(i)->Finish());

    int edge = 0;
    for (std::uint32_t r = 0; r < 30; ++r)
        for (std::uint32_t c = 0; c < 40; ++c) {
            EXPECT_NEAR(tiled.at(c, r).r, one.at(c, r).r, 1e-5f) << c << "," << r;
            EXPECT_NEAR(tiled.at(c, r).b, one.at(c, r).b, 1e-5f) << c << "," << r;
            const x::rgbf& p = one.at(c, r);
            edge += p.r > 0.05f && p.r < 1.95f;  // between the glow and the background
        }
    EXPECT_GT(edge, 20);  // the rim was reconstructed through the filter
    // Well inside the disc and well outside it the filter keeps the flat colours, the
    // glow's 2 above the display's white (1 without a tone filter) included.
    EXPECT_NEAR(one.at(20, 15).r, 2.0f, 1e-5f);
    EXPECT_NEAR(one.at(1, 1).b, 1.0f, 1e-5f);
}

// A sharp edge stays where the camera's rays put it. Along the row through the
// glowing disc's centre, its rims are found by bisection on the camera's own rays
// against the sphere; the rendered rows cross half the glow's radiance at those
// columns, within the half pixel of point sampling without antialiasing and within a
// fifth of a pixel with "Production AA", on an even and an odd image size; away from
// the rims the two renders hold the same colours.
TEST_F(Passes, ProductionAAKeepsEdgesWhereTheRaysPutThem) {
    sphere_scene("40x30");
    Oxel::Scene& scene = *engine.kernel.GetActiveSceneHandle()->get_or_create();
    auto* camera = static_cast<Oxel::Camera*>(scene.activeCamera.get());
    const vec3 centre(0.13f, -0.07f, 0);
    auto on_disc = [&](float a, float b) {
        x::Ray ray = camera->GenerateLensRay(0, a, b, nullptr);  // the pixel's own ray
        vec3 d = x::normalize(ray.direction), to_centre = centre - ray.origin;
        return x::length(to_centre - d * x::dot(to_centre, d)) < 1.0f;
    };
    auto rim = [&](float inside, float outside, float row) {
        for (int i = 0; i < 40; ++i) {
            float middle = (inside + outside) / 2;
            (on_disc(middle, row) ? inside : outside) = middle;
        }
        return inside;
    };
    // The red channel as a part of the glow's radiance 2.
    auto level = [](const x::float_image& image, std::uint32_t c, std::uint32_t r) { return image.at(c, r).r / 2; };
    // Where the row first rises to one half from the left, and last falls below it.
    auto crossings = [&](const x::float_image& image, std::uint32_t row, float& left, float& right) {
        std::uint32_t first = 1, last = image.columns() - 2;
        while (first < last && level(image, first, row) < 0.5f) ++first;
        while (last > first && level(image, last, row) < 0.5f) --last;
        float a = level(image, first - 1, row), b = level(image, first, row);
        left = float(first) - (b - 0.5f) / (b - a);
        a = level(image, last, row), b = level(image, last + 1, row);
        right = float(last) + (a - 0.5f) / (a - b);
    };

    for (const char* size : {"40x30", "41x31"}) {
        ASSERT_TRUE(camera->SetParameter(x::string("Resolution"), x::any(size), nullptr));
        x::vec2 p;
        ASSERT_TRUE(camera->WorldToPixel(centre, p));
        // The projection counts pixel c from c to c + 1; the film puts its centre at c.
        const std::uint32_t row = std::uint32_t(p.y);
        const float middle = p.x - 0.5f;
        const float left_rim = rim(middle, 0, float(row)), right_rim = rim(middle, float(camera->GetWidth() - 1), float(row));

        x::float_image plain, film;
        ASSERT_TRUE(set("Antialiasing", x::any("None")));
        ASSERT_TRUE(tracer->Render(plain));
        ASSERT_TRUE(set("Antialiasing", x::any("Production AA")));
        ASSERT_TRUE(tracer->Render(film));
        ASSERT_EQ(film.columns(), plain.columns());

        float left, right;
        crossings(plain, row, left, right);
        EXPECT_NEAR(left, left_rim, 0.5f) << size;
        EXPECT_NEAR(right, right_rim, 0.5f) << size;
        crossings(film, row, left, right);
        EXPECT_NEAR(left, left_rim, 0.2f) << size;
        EXPECT_NEAR(right, right_rim, 0.2f) << size;

        // Three pixels from any rim both images hold the flat glow or background.
        int compared = 0;
        for (std::uint32_t r = 0; r < film.rows(); ++r)
            for (std::uint32_t c = 0; c < film.columns(); ++c) {
                bool near_rim = false;
                for (int dr = -3; dr <= 3 && !near_rim; ++dr)
                    for (int dc = -3; dc <= 3; ++dc)
                        if (on_disc(float(c) + dc, float(r) + dr) != on_disc(float(c), float(r))) near_rim = true;
                if (near_rim) continue;
                ++compared;
                EXPECT_NEAR(level(film, c, r), level(plain, c, r), 1e-4f) << size << " " << c << "," << r;
                EXPECT_NEAR(film.at(c, r).b, plain.at(c, r).b, 1e-4f) << size << " " << c << "," << r;
            }
        EXPECT_GT(compared, 600) << size;
    }
}

// Progressive passes save the running image after each pass under "Image Filename"
// in the running image folder, through the image handler's temporary file and
// rename: the folder ends with the file asked for and nothing else, and the image
// holds the mean of the passes.
TEST_F(Passes, ProgressivePassesSaveTheRunningImageWhereAsked) {
    sphere_scene("16x12");
    engine.kernel.GetList(Oxel::Kernel::image_handlers)
        .push_back(engine.make("Free Image Support", Oxel::type_image_handler));
    const ScratchFolder scratch("oxel-progressive");
    ASSERT_FALSE(scratch.path.empty());
    const std::string folder = scratch.path, file = folder + "/running.png";
    ASSERT_TRUE(set("Rasterization", x::any("Progressive")));
    ASSERT_TRUE(set("Max Iterations", x::any(2)));
    Oxel::SetRunningImageDirectory(x::string((folder + "/").c_str()));
    ASSERT_TRUE(set("Image Filename", x::any("running.png")));
    x::float_image image;
    ASSERT_TRUE(tracer->Render(image));
    EXPECT_NEAR(image.at(8, 6).r, 2.0f, 1e-5f);  // inside the glow in both passes
    EXPECT_NEAR(image.at(0, 0).b, 1.0f, 1e-5f);  // the background in both passes
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>{"running.png"});
    FIBITMAP* saved = FreeImage_Load(FIF_PNG, file.c_str(), 0);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(FreeImage_GetWidth(saved), 16u);
    EXPECT_EQ(FreeImage_GetHeight(saved), 12u);
    FreeImage_Unload(saved);
    Oxel::SetRunningImageDirectory(x::string());
}

}  // namespace
