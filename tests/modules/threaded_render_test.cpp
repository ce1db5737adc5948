// A whole render through "Standard Ray Tracer", on one thread and split by the kernel's
// threaded set-up over eight copies: a glass sphere, a mirror sphere, a diffuse sphere and
// floor, antialiasing, lit by a point light (nothing random: the two images agree to
// rounding) or by a spherical area light (sampled: they agree within the noise).
#include "core/kinds/camera.h"
#include "core/kinds/environment.h"
#include "core/kinds/ray_tracer.h"
#include "engine/registry/process.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Oxel::Handle;
using Oxel::Kernel;
using x::vec3;

struct ThreadedRender : ::testing::Test {
    testing_modules::Engine engine;

    void SetUp() override {
        Oxel::SetRenderPriority(0);
        engine.kernel.SetActiveEnvironment(
            x::iconnector_cast<Oxel::Environment>(engine.make("Raw Environment", Oxel::type_environment)));
        Handle estimator = engine.make("Refraction Enhanced", Oxel::type_direct_light_estimator);
        ASSERT_FALSE(estimator.empty());
        // Many shadow rays per area light: a noise that blocks of pixels average out.
        ASSERT_TRUE(estimator->SetParameter(x::string("Antialiasing"), x::any("High"), nullptr));
        engine.kernel.GetList(Kernel::direct_light_estimators).push_back(estimator);
        engine.kernel.SetActive(Kernel::direct_light_estimators, estimator);
        engine.settings().backgroundType = Oxel::background_color;
        engine.settings().backgroundColor = x::shading_color(0.1f, 0.2f, 0.3f);
    }

    Oxel::Scene& scene() { return *engine.kernel.GetActiveSceneHandle()->get_or_create(); }

    // A Whitted material whose listed channels hold constant colours (the rest black).
    Handle whitted(float diffuse, float reflection, float refraction) {
        Handle m = engine.make("Whitted Material", Oxel::type_material);
        const std::pair<const char*, float> channels[] = {
            {"Diffuse", diffuse}, {"Reflection", reflection}, {"Refraction", refraction}, {"Specular", 0}};
        for (auto [channel, value] : channels) {
            std::string slot = std::string("./") + channel + "/";
            EXPECT_TRUE(m->ExecuteCommand(x::string((slot + "Set Constant Texture").c_str()), &engine.stack));
            EXPECT_TRUE(m->SetParameterByPath(x::string((slot + "Constant Texture/Color").c_str()),
                                              x::any(x::rgb_triple{value, value, value}), &engine.stack))
                << channel;
        }
        if (refraction > 0) EXPECT_TRUE(m->SetParameter(x::string("Index of Refraction"), x::any(1.5f), nullptr));
        return m;
    }
    Oxel::Model& add(const char* surface, const x::transform& frame, Handle material) {
        auto* m = new Oxel::Model;
        m->surface = engine.make(surface, Oxel::type_surface);
        m->frame = frame;
        m->material = material;
        scene().models.push_back(Handle::owning(m));
        return *m;
    }
    Oxel::Model& sphere(const vec3& at, float radius, Handle material) {
        x::transform f;
        f.origin = at;
        Oxel::Model& m = add("Sphere", f, material);
        m.surface->SetParameter(x::string("Radius"), x::any(radius), nullptr);
        return m;
    }
    Handle emitter(const char* name, float value) {
        Handle e = engine.make(name, Oxel::type_emittance);
        EXPECT_TRUE(e->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &engine.stack));
        EXPECT_TRUE(e->GetChild(0)->SetParameter(x::string("Color"), x::any(x::rgb_triple{value, value, value}),
                                                 nullptr));
        return e;
    }

    // Camera at the origin looking along +z: a floor below, a mirror ball behind the
    // glass ball, a diffuse ball, the background above.
    void build_scene(bool area_light) {
        Handle camera = engine.make("Pinhole Camera", Oxel::type_camera);
        camera->SetParameter(x::string("Resolution"), x::any("48x36"), nullptr);
        scene().activeCamera = camera;
        add("Plane", x::transform::frame_from_normal(vec3(0, 1.2f, 0), vec3(0, -1, 0)), whitted(0.7f, 0, 0));
        sphere(vec3(1.8f, -0.3f, 7.5f), 1.3f, whitted(0.05f, 0.9f, 0));
        sphere(vec3(0.6f, 0.4f, 5), 0.8f, whitted(0, 0.05f, 0.9f));
        sphere(vec3(-1.2f, 0.5f, 6.5f), 0.7f, whitted(0.6f, 0, 0));
        if (area_light) {
            Oxel::Model& lamp = sphere(vec3(-0.5f, -2.5f, 4), 0.4f, Handle());
            lamp.emittance = emitter("Diffuse Light", 40);
        } else {
            x::transform at;
            at.origin = vec3(-0.5f, -2.5f, 4);
            Handle omni = emitter("Omni Light", 40);
            EXPECT_TRUE(omni->SetParameter(x::string("Attenuation"), x::any("Inverse Square"), nullptr));
            scene().lights.push_back(Handle::owning(new Oxel::Light(omni, at, x::shading_color(0, 0, 0), true, false,
                                                                    false, 1.0f, false, true, true, 4.0f, 0.2f)));
        }
        Handle tracer = engine.make("Standard Ray Tracer", Oxel::type_ray_tracer);
        ASSERT_FALSE(tracer.empty());
        ASSERT_TRUE(tracer->SetParameter(x::string("Antialiasing"), x::any("Production AA"), nullptr));
        ASSERT_TRUE(tracer->SetParameter(x::string("Antialiasing Threshold"), x::any(0.05f), nullptr));
        engine.kernel.GetList(Kernel::ray_tracers).push_back(tracer);
        engine.kernel.SetActive(Kernel::ray_tracers, tracer);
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

TEST_F(ThreadedRender, PointLightGivesTheSameImageOnOneThreadAndOnEight) {
    build_scene(false);
    x::float_image single, threaded;
    render_both(single, threaded);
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
                    if (std::fabs(p.r - 0.1f) < 1e-6f && std::fabs(p.g - 0.2f) < 1e-6f && std::fabs(p.b - 0.3f) < 1e-6f) {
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
