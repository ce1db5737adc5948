// A whole render through "Standard Ray Tracer", on one thread and split by the kernel's
// threaded set-up over eight copies: a glass sphere, a mirror sphere, a diffuse sphere and
// floor, antialiasing, lit by a point light (nothing random: the two images agree to
// rounding; also with 256 more spheres) or by a spherical area light (sampled: they agree
// within the noise).
#include "core/kinds/render/camera.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/render/ray_tracer.h"
#include "engine/registry/process.h"
#include "glass_mirror_scene.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Oxel::Handle;
using Oxel::Kernel;

struct ThreadedRender : ::testing::Test {
    testing_modules::Engine engine;

    void SetUp() override { Oxel::SetRenderPriority(0); }

    void build_scene(bool area_light) {
        // Many shadow rays per area light: a noise that blocks of pixels average out.
        ASSERT_TRUE(glass_mirror_scene::Build(engine, "48x36", !area_light, area_light, "High"));
    }

    x::float_image render() {
        x::float_image image;
        EXPECT_TRUE(engine.kernel.Render(image));
        return image;
    }

    // One thread, then eight copies through the threaded tracer.
    void render_both(x::float_image& single, x::float_image& threaded) {
        single = render();
        ASSERT_TRUE(engine.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
        ASSERT_STREQ(engine.kernel.GetActive(Kernel::ray_tracers)->GetModuleName().c_str(), "Threaded Ray Tracer");
        threaded = render();
        ASSERT_EQ(single.columns(), 48u);
        ASSERT_EQ(single.rows(), 36u);
        ASSERT_EQ(threaded.columns(), 48u);
        ASSERT_EQ(threaded.rows(), 36u);
    }
};

double luminance(const x::rgbf& p) { return (p.r + p.g + p.b) / 3.0; }

// Nothing random: the two images agree to rounding.
void expect_same_image(const x::float_image& single, const x::float_image& threaded) {
    double brightest = 0;
    for (std::uint32_t y = 0; y < 36; ++y)
        for (std::uint32_t x = 0; x < 48; ++x) {
            const x::rgbf &a = single.at(x, y), &b = threaded.at(x, y);
            brightest = std::fmax(brightest, luminance(a));
            // Splats that cross tile borders are summed in another order.
            ASSERT_NEAR(a.r, b.r, 1e-5f * (1 + std::fabs(a.r))) << x << "," << y;
            ASSERT_NEAR(a.g, b.g, 1e-5f * (1 + std::fabs(a.g))) << x << "," << y;
            ASSERT_NEAR(a.b, b.b, 1e-5f * (1 + std::fabs(a.b))) << x << "," << y;
        }
    EXPECT_GT(brightest, 0.2);  // the scene is lit, not an empty picture
}

TEST_F(ThreadedRender, PointLightGivesTheSameImageOnOneThreadAndOnEight) {
    build_scene(false);
    x::float_image single, threaded;
    render_both(single, threaded);
    expect_same_image(single, threaded);
}

// 256 spheres of three materials on the floor as well: the raw environment answers
// through its hierarchy on every thread at once.
TEST_F(ThreadedRender, ManySpheresGiveTheSameImageOnOneThreadAndOnEight) {
    build_scene(false);
    glass_mirror_scene::Builder<testing_modules::Engine> b{engine};
    const Handle materials[3] = {b.whitted(0.6f, 0, 0), b.whitted(0.05f, 0.9f, 0), b.whitted(0, 0.05f, 0.9f)};
    for (int i = 0; i < 256; ++i)
        b.sphere(x::vec3(-3 + 0.4f * float(i % 16), 1.05f, 3 + 0.5f * float(i / 16)), 0.15f, materials[i % 3]);
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.scene().models.size(), 4u + 256u);
    x::float_image single, threaded;
    render_both(single, threaded);
    expect_same_image(single, threaded);
}

TEST_F(ThreadedRender, AreaLightGivesTheSameImageWithinTheNoise) {
    build_scene(true);
    x::float_image single, threaded;
    render_both(single, threaded);
    // Pixels that draw no random number (the background, seen directly) agree to
    // rounding; the lit ones agree in blocks of 6 x 6 pixels, where the noise of the
    // area light's shadow rays averages out. A lost, doubled or misplaced tile would
    // move a block by far more.
    int background_pixels = 0, blocks = 0;
    double sum_single = 0, sum_threaded = 0, worst = 0, square_sum = 0;
    for (std::uint32_t by = 0; by < 36; by += 6)
        for (std::uint32_t bx = 0; bx < 48; bx += 6) {
            double a = 0, b = 0;
            for (std::uint32_t y = by; y < by + 6; ++y)
                for (std::uint32_t x = bx; x < bx + 6; ++x) {
                    const x::rgbf &p = single.at(x, y), &q = threaded.at(x, y);
                    const x::shading_color& sky = glass_mirror_scene::background;
                    if (std::fabs(p.r - sky.r) < 1e-6f && std::fabs(p.g - sky.g) < 1e-6f &&
                        std::fabs(p.b - sky.b) < 1e-6f) {
                        ++background_pixels;
                        EXPECT_NEAR(q.r, p.r, 1e-6f) << x << "," << y;
                        EXPECT_NEAR(q.g, p.g, 1e-6f) << x << "," << y;
                        EXPECT_NEAR(q.b, p.b, 1e-6f) << x << "," << y;
                    }
                    a += luminance(p);
                    b += luminance(q);
                }
            sum_single += a;
            sum_threaded += b;
            double relative = (b - a) / a;
            worst = std::fmax(worst, std::fabs(relative));
            square_sum += relative * relative;
            ++blocks;
        }
    EXPECT_GT(background_pixels, 100);
    EXPECT_GT(sum_single / (48 * 36), 0.1);  // lit
    EXPECT_NEAR(sum_threaded / sum_single, 1.0, 0.02);
    EXPECT_LT(std::sqrt(square_sum / blocks), 0.08);
    EXPECT_LT(worst, 0.25);
}

}  // namespace
