// "Simple Shadow", built directly: its one parameter and set-up, a Lambert plane under
// a point light against the closed form, the shadow rules of its single segment
// (negative lights, receivers, multipliers), the segment's ends and the thread index it
// passes on, agreement with "Refraction Enhanced" over opaque boxes, and a render on
// eight threads (run under OXEL_SANITIZE=thread).
#include "core/kinds/render/direct_light_estimator.h"
#include "core/kinds/render/environment.h"
#include "direct_light_scene.h"
#include "glass_mirror_scene.h"
#include "module_engine.h"
#include "modules/direct-light-estimators/estimators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

using namespace testing_direct_light;

struct Shadow : Scene {
    Shadow() { estimator = Handle(Oxel::NewSimpleShadowEstimator(&kernel)); }

    // The red channel at a point in space, or -1 when no light arrives.
    float light_at_point(const vec3& p, int thread = 0) {
        shading_color c(-1, -1, -1);
        return dl().EstimatePoint(Oxel::PointRecord{p, x::iconnector<Oxel::Interior>()}, c, nullptr, thread) ? c.r : -1;
    }
};

TEST_F(Shadow, OneParameterAndNotRegistered) {
    EXPECT_EQ(estimator->GetModuleName(), x::string("Simple Shadow"));
    EXPECT_EQ(estimator->GetName(), x::string("Simple Shadow"));
    EXPECT_EQ(estimator->GetModuleVersion(), x::string("1.02"));
    EXPECT_EQ(estimator->GetModuleType(), Oxel::type_direct_light_estimator);
    Oxel::StringList names = estimator->GetParameterNames(nullptr);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], x::string("Enabled"));
    EXPECT_TRUE(get("Enabled").get_bool());
    struct Write {
        x::any value;
        bool enabled;
    };
    const Write writes[] = {{x::any(false), false}, {x::any(2), true},      {x::any(0), false},
                            {x::any(0.5f), true},   {x::any("yes"), false}, {x::any(true), true}};
    for (const Write& w : writes) {
        EXPECT_TRUE(set("Enabled", w.value));
        EXPECT_EQ(get("Enabled").get_bool(), w.enabled) << w.value.to_text().c_str();
    }
    EXPECT_FALSE(set("Multiplier", x::any(1)));
    x::any v;
    EXPECT_FALSE(estimator->GetParameter(x::string("enabled"), v, nullptr));
    EXPECT_LT(linker->FindModule(x::string("Simple Shadow"), Oxel::type_direct_light_estimator), 0);
}

TEST_F(Shadow, WithoutEnvironmentOrLightsNothingArrives) {
    add_floor();
    x::HitRecord h;
    shading_color c(-1, -1, -1);
    // Not initialised: no environment, no light.
    EXPECT_FALSE(dl().EstimateSurface(vec3(0, 0, 1), h, c, nullptr, 0));
    EXPECT_FALSE(dl().EstimatePoint(Oxel::PointRecord{vec3(0, 0, 1), {}}, c, nullptr, 0));
    // No active environment: reported, and an empty one is bound.
    EXPECT_TRUE(dl().Initialize());
    EXPECT_EQ(log->text, "Warning: Active environment is null\n");
    EXPECT_FALSE(dl().EstimatePoint(Oxel::PointRecord{vec3(0, 0, 1), {}}, c, nullptr, 0));
    // An environment without lights.
    ASSERT_TRUE(start());
    EXPECT_EQ(light_at(0.5f, 0), -1);
    EXPECT_EQ(light_at_point(vec3(0, 0, 1)), -1);
    EXPECT_EQ(c.r, -1.0f);
    EXPECT_TRUE(dl().Finish());
}

// L = rho / pi x I cos(theta) / r^2 at every point of the plane, within 0.1 %, and at
// 0.1x and 100x the scale.
TEST_F(Shadow, LambertPlaneUnderAnOmniLight) {
    TestBrdf& floor = add_floor();
    floor.rho = shading_color(0.6f, 0.6f, 0.6f);
    const float h = 1.5f, intensity = 7;
    add_omni(vec3(0, 0, h), intensity);
    Oxel::Light& near = add_omni(vec3(0.1f, -0.05f, 0.15f), 0.07f);
    Oxel::Light& far = add_omni(vec3(40, 30, 150), 700);
    ASSERT_TRUE(start());  // all three gathered; one at a time is enabled below
    struct Setting {
        Oxel::Light* on;
        vec3 light;
        float intensity, scale;
    };
    Oxel::Light& first = *static_cast<Oxel::Light*>(lights[0].get());
    const Setting settings[] = {{&first, vec3(0, 0, h), intensity, 1},
                                {&near, vec3(0.1f, -0.05f, 0.15f), 0.07f, 0.1f},
                                {&far, vec3(40, 30, 150), 700, 100}};
    for (const Setting& s : settings) {
        for (Oxel::Light* l : {&first, &near, &far}) l->enabled = l == s.on;
        for (float px : {0.0f, 0.4f, -1.3f, 3.0f})
            for (float py : {0.0f, 0.7f, -2.2f}) {
                const float x = px * s.scale, y = py * s.scale;
                const double expected = lambert_under(0.6, s.intensity, s.light, x, y);
                EXPECT_NEAR(light_at(x, y, nullptr, vec3(9, 0.5f, 3) * s.scale), expected, 1e-3 * expected)
                    << x << " " << y << " scale " << s.scale;
            }
    }
}

// One opaque triangle over the origin: the light is shadowed there and not at (1, 0).
TEST_F(Shadow, ShadowRulesOfTheSegment) {
    add_floor();
    Oxel::Light& light = add_omni(vec3(0, 0, 2), 4);
    add_model(mesh({vec3(-0.2f, -0.2f, 1), vec3(0.2f, -0.2f, 1), vec3(0, 0.3f, 1)}, {0, 1, 2}));
    ASSERT_TRUE(start());
    const vec3 view(3, 0, 5);
    const double under = lambert_under(0.5, 4, vec3(0, 0, 2), 0, 0), aside = lambert_under(0.5, 4, vec3(0, 0, 2), 1, 0);
    EXPECT_EQ(light_at(0, 0, nullptr, view), -1);
    EXPECT_NEAR(light_at(1, 0, nullptr, view), aside, 1e-6);
    light.multiplier = 2;
    EXPECT_NEAR(light_at(1, 0, nullptr, view), 2 * aside, 2e-6);
    // A negative light lights only the points it shadows.
    light.negativeLight = true;
    EXPECT_NEAR(light_at(0, 0, nullptr, view), 2 * under, 2e-6);
    EXPECT_EQ(light_at(1, 0, nullptr, view), -1);
    light.negativeLight = false;
    light.multiplier = 1;
    // Without the shadow test the light arrives everywhere: a light with "Shadow" off,
    // or a receiver without "Shadow Receiver".
    light.noShadow = true;
    EXPECT_NEAR(light_at(0, 0, nullptr, view), under, 1e-6);
    light.noShadow = false;
    static_cast<Oxel::Model*>(models[0].get())->flags &= ~Oxel::flag_shadow_receiver;
    EXPECT_NEAR(light_at(0, 0, nullptr, view), under, 1e-6);
    // A disabled light adds nothing.
    light.enabled = false;
    EXPECT_EQ(light_at(1, 0, nullptr, view), -1);
    light.enabled = true;

    // Points in space: I / r^2, the same rules, and no receiver flags asked.
    EXPECT_NEAR(light_at_point(vec3(1, 0, 0.5f)), 4 / 3.25, 1e-5);
    EXPECT_EQ(light_at_point(vec3(0, 0, 0)), -1);
    light.negativeLight = true;
    EXPECT_NEAR(light_at_point(vec3(0, 0, 0)), 1, 1e-5);
    light.negativeLight = false;
    light.noShadow = true;
    EXPECT_NEAR(light_at_point(vec3(0, 0, 0)), 1, 1e-5);
}

// An environment that records the segment and thread of every occlusion test.
struct RecordingEnvironment : Oxel::Environment {
    x::Ray asked;
    unsigned thread = 99;
    bool IsOccluded(const x::Ray& ray, unsigned t) override {
        asked = ray;
        thread = t;
        return false;
    }
};

// Within 1 unit of the light each end moves in by 0.001 of the segment; farther away
// by 0.001 units. The occlusion test gets the caller's thread.
TEST_F(Shadow, SegmentEndsAndThreadIndex) {
    auto* recording = new RecordingEnvironment;
    Handle environment = Handle::owning(recording);
    add_omni(vec3(0, 0, 0.5f), 1);
    add_omni(vec3(0, 0, 3), 1);
    Oxel::Light& near = *static_cast<Oxel::Light*>(lights[0].get());
    Oxel::Light& far = *static_cast<Oxel::Light*>(lights[1].get());
    for (const Handle& l : lights) recording->lights.push_back(l);
    kernel.SetActive(Oxel::Kernel::environments, environment);
    dl().SetThreadCount(4);
    ASSERT_TRUE(dl().Initialize());
    struct Case {
        Oxel::Light* light;
        int thread;
        float from, to;
    };
    const Case cases[] = {{&near, 0, 0.0005f, 0.4995f}, {&far, 3, 0.001f, 2.999f}, {&far, 2, 0.001f, 2.999f}};
    for (const Case& k : cases) {
        near.enabled = k.light == &near;
        far.enabled = k.light == &far;
        recording->thread = 99;
        EXPECT_GT(light_at_point(vec3(0, 0, 0), k.thread), 0);
        EXPECT_EQ(recording->thread, static_cast<unsigned>(k.thread));
        EXPECT_NEAR(recording->asked.origin.z, k.from, 1e-7f);
        EXPECT_NEAR(recording->asked.end.z, k.to, 1e-6f);
        EXPECT_EQ(recording->asked.origin.x, 0.0f);
        EXPECT_NEAR(recording->asked.direction.z, k.to - k.from, 1e-6f);
        EXPECT_FALSE(recording->asked.open_before || recording->asked.open_beyond);
    }
    // A thread index outside the count given answers nothing and asks nothing.
    for (int bad : {-1, 4, 1000}) {
        recording->thread = 99;
        EXPECT_EQ(light_at_point(vec3(0, 0, 0), bad), -1) << bad;
        EXPECT_EQ(recording->thread, 99u) << bad;
    }
}

// Omni lights over opaque boxes: the same light as "Refraction Enhanced" gives with
// soft shadows off, on the floor and on the boxes, lit and shadowed.
TEST_F(Shadow, AgreesWithRefractionEnhancedOverBoxes) {
    add_floor().rho = shading_color(0.7f, 0.7f, 0.7f);
    // Boxes from corners lo to hi, twelve triangles each.
    auto box = [&](const vec3& lo, const vec3& hi) {
        add_model(mesh({vec3(lo.x, lo.y, lo.z), vec3(hi.x, lo.y, lo.z), vec3(hi.x, hi.y, lo.z), vec3(lo.x, hi.y, lo.z),
                        vec3(lo.x, lo.y, hi.z), vec3(hi.x, lo.y, hi.z), vec3(hi.x, hi.y, hi.z), vec3(lo.x, hi.y, hi.z)},
                       {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6,
                        3, 0, 4, 3, 4, 7}));
    };
    box(vec3(-1, -1, 0), vec3(-0.2f, -0.3f, 0.8f));
    box(vec3(0.5f, 0.2f, 0), vec3(1.1f, 1.4f, 1.5f));
    box(vec3(-0.6f, 0.8f, 0.3f), vec3(0.1f, 1.2f, 0.6f));  // floating
    add_omni(vec3(0.3f, -0.4f, 2.5f), 6);
    add_omni(vec3(-2.5f, 1.5f, 1.2f), 3).multiplier = 1.5f;
    ASSERT_TRUE(start());
    Handle reference = make("Refraction Enhanced", Oxel::type_direct_light_estimator);
    auto& re = *static_cast<Oxel::DirectLightEstimator*>(reference.get());
    ASSERT_TRUE(re.Initialize());
    const vec3 view(2.5f, -3, 4);
    int lit = 0, dark = 0;
    for (float px = -2.05f; px < 2; px += 0.2f)
        for (float py = -1.93f; py < 2; py += 0.2f) {
            x::HitRecord h = hit_at(px, py, view);
            shading_color a(-1, -1, -1), b(-1, -1, -1);
            const bool simple = dl().EstimateSurface(view, h, a, nullptr, 0);
            const bool enhanced = re.EstimateSurface(view, h, b, nullptr, 0);
            ASSERT_EQ(simple, enhanced) << px << " " << py;
            if (!simple) {
                ++dark;
                continue;
            }
            ++lit;
            EXPECT_NEAR(a.r, b.r, 1e-3 * b.r) << px << " " << py;
            EXPECT_NEAR(a.b, b.b, 1e-3 * b.b) << px << " " << py;
        }
    EXPECT_GT(lit, 100);
    EXPECT_GT(dark, 3);  // some points lie in both lights' shadows
}

// A whole render of the glass and mirror scene with this estimator, on one thread and
// on eight (the estimator shared by every render thread).
TEST(SimpleShadowRender, EightThreadsGiveTheOneThreadImage) {
    testing_modules::Engine engine;
    ASSERT_TRUE(glass_mirror_scene::Build(engine, "32x24", true, false, "High"));
    engine.kernel.SetActive(Oxel::Kernel::direct_light_estimators, Handle(Oxel::NewSimpleShadowEstimator(&engine.kernel)));
    x::float_image single, threaded;
    ASSERT_TRUE(engine.kernel.Render(single));
    ASSERT_TRUE(engine.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
    ASSERT_TRUE(engine.kernel.Render(threaded));
    ASSERT_EQ(threaded.columns(), 32u);
    double brightest = 0;
    for (std::uint32_t y = 0; y < 24; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) {
            const x::rgbf &a = single.at(x, y), &b = threaded.at(x, y);
            brightest = std::fmax(brightest, a.g);
            ASSERT_NEAR(a.r, b.r, 1e-5f * (1 + std::fabs(a.r))) << x << "," << y;
            ASSERT_NEAR(a.g, b.g, 1e-5f * (1 + std::fabs(a.g))) << x << "," << y;
        }
    EXPECT_GT(brightest, 0.2);
}

}  // namespace
