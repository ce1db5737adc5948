// "Refraction Enhanced": parameters, set-up, and the direct light it finds on small
// scenes checked against closed forms (a point light over a Lambert plane, a square
// emitter by its form factor, a sphere emitter by its solid angle) and against the
// transmission rules of shadow segments.
#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/render/direct_light_estimator.h"
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/material.h"
#include "core/math/random.h"
#include "direct_light_scene.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "ies_fixtures.h"
#include "material_fixtures.h"
#include "module_engine.h"
#include "modules/lights/light_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace testing_direct_light;

// A medium that lets through a fixed colour of the light on any segment.
struct TintMedium : Oxel::Interior {
    bool ComputeTransmittance(const vec3&, const vec3&, shading_color& out) const override {
        out = shading_color(0.5f, 0.25f, 1);
        return true;
    }
};

// White everywhere, but not said to be uniform: the emitter counts as textured.
struct VaryingWhite : x::texture {
    void evaluate(const vec3&, x::ShadingRecord&, shading_color& out) const override { out = shading_color(1, 1, 1); }
    bool is_black() const override { return false; }
    bool is_uniform() const override { return false; }
};

// White, and keeps something in the record it is read with, as a texture keeping what
// it worked out would; counts the readings that found no default record.
struct KeepingWhite : x::texture {
    mutable int readings = 0, not_default = 0;
    void evaluate(const vec3&, x::ShadingRecord& hit, shading_color& out) const override {
        ++readings;
        if (std::memcmp(&hit, &x::default_shading_record, offsetof(x::ShadingRecord, channel_reads)) != 0 ||
            hit.channel_reads.owner)
            ++not_default;
        hit.texture_coordinates = x::vec2(0.25f, 0.5f);
        hit.texture_coordinates_valid = 1;
        hit.footprint_area = 3;
        out = shading_color(1, 1, 1);
    }
    bool is_black() const override { return false; }
    bool is_uniform() const override { return false; }
};

// White where the point it is read at lies on the side x < 0 and black elsewhere; with
// `keeps`, the side found is kept in the record, as a texture keeps the coordinates it
// worked out, and read from there while the record says it holds it.
struct HalfWhite : x::texture {
    bool keeps = false;
    void evaluate(const vec3&, x::ShadingRecord& hit, shading_color& out) const override {
        if (!keeps || !hit.texture_coordinates_valid) {
            hit.texture_coordinates = x::vec2(hit.shading_frame.origin.x < 0 ? 1.0f : 0.0f, 0);
            hit.texture_coordinates_valid = keeps ? 1 : 0;
        }
        const float w = hit.texture_coordinates.x;
        out = shading_color(w, w, w);
    }
    bool is_black() const override { return false; }
    bool is_uniform() const override { return false; }
};

struct RejectAll : Oxel::AcceptanceModifier {
    bool Accept(x::ShadingRecord&) const override { return false; }
};

// Counts the numbers drawn, from a generator of its own.
struct CountingRandom : x::random {
    x::MersenneTwisterRandom inner;
    unsigned draws = 0;
    float next() override {
        ++draws;
        return inner.next();
    }
};

// --- parameters ---

TEST_F(Scene, ParameterNamesDefaultsAndTexts) {
    Oxel::StringList names = estimator->GetParameterNames(nullptr);
    const char* expected[] = {"Enabled",           "PseudoCaustics",        "PseudoTranslucencies",
                              "Area Light Evaluation", "Optimized Area Lights", "Accurate Soft Shadows",
                              "Antialiasing",      "./Evaluation/Diffuse",  "./Evaluation/Specular",
                              "./Evaluation/Translucent", "./Evaluation/Transmitted"};
    ASSERT_EQ(names.size(), 11u);
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(std::string(names[i].c_str()), expected[i]);
    EXPECT_EQ(std::string(get("Antialiasing").get_string().c_str()), "Low");
    for (const char* on : {"Enabled", "Area Light Evaluation", "Optimized Area Lights", "./Evaluation/Diffuse",
                           "./Evaluation/Specular", "./Evaluation/Translucent", "./Evaluation/Transmitted"})
        EXPECT_TRUE(get(on).get_bool()) << on;
    for (const char* off : {"PseudoCaustics", "PseudoTranslucencies", "Accurate Soft Shadows"})
        EXPECT_FALSE(get(off).get_bool()) << off;
    EXPECT_EQ(std::string(estimator->GetParameterHelp(x::string("Area Light Evaluation"), nullptr).c_str()), "");
    EXPECT_NE(std::string(estimator->GetParameterHelp(x::string("PseudoCaustics"), nullptr).c_str()), "");
    EXPECT_EQ(estimator->GetParameterChoices(x::string("Antialiasing"), nullptr).size(), 8u);
    EXPECT_EQ(estimator->GetParameterChoices(x::string("PseudoCaustics"), nullptr).size(), 0u);
    EXPECT_EQ(std::string(estimator->GetModuleVersion().c_str()), "1.02");
}

TEST_F(Scene, EvaluationComponents) {
    EXPECT_TRUE(set("./Evaluation/Specular", x::any(false)));
    EXPECT_FALSE(get("./Evaluation/Specular").get_bool());
    EXPECT_TRUE(get("./Evaluation/Diffuse").get_bool());
    EXPECT_FALSE(set("./Evaluation/Ambient", x::any(false)));
    EXPECT_FALSE(set("Evaluation/Diffuse", x::any(false)));
    EXPECT_TRUE(get("./Evaluation/Diffuse").get_bool());
    // With the Diffuse component off a Lambert floor takes no direct light.
    add_floor();
    add_omni(vec3(0, 0, 2), 1);
    ASSERT_TRUE(start());
    EXPECT_GT(light_at(0, 0), 0);
    EXPECT_TRUE(set("./Evaluation/Diffuse", x::any(0)));
    EXPECT_EQ(light_at(0, 0), -1);
}

// The soft shadow of a light of radius 1 at distance 2 (s = 1/5) takes
// trunc(sqrt(density / 5)) + 1 samples of two numbers each without optimisation, so
// the numbers drawn tell the ray density.
TEST_F(Scene, AntialiasingValuesAndRayDensity) {
    add_floor();
    Oxel::Light& light = add_omni(vec3(0, 0, 2), 1);
    light.softShadow = true;
    light.radius = 1;
    set("Optimized Area Lights", x::any(false));
    ASSERT_TRUE(start());
    struct Case {
        x::any value;
        int type;
        const char* text;
        float real;
        unsigned samples;
    } cases[] = {
        {x::any(0.5f), x::value_type::real, "", 0.5f, 38},              // density 7200
        {x::any(0.0001f), x::value_type::real, "", 0.001f, 849},        // 3599999
        {x::any("Medium"), x::value_type::string, "Medium", 0, 108},    // 57600
        {x::any("Best"), x::value_type::string, "Medium", 0, 108},      // unchanged
        {x::any(true), x::value_type::string, "Medium", 0, 108},        // unchanged
        {x::any(-3.0f), x::value_type::string, "Lowest", 0, 1},         // 0
        {x::any("Ultra Fine"), x::value_type::string, "Ultra Fine", 0, 1718},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(set("Antialiasing", c.value));
        x::any v = get("Antialiasing");
        EXPECT_EQ(v.get_type(), c.type);
        if (c.type == x::value_type::real)
            EXPECT_EQ(v.get_real(), c.real);
        else
            EXPECT_EQ(std::string(v.get_string().c_str()), c.text);
        CountingRandom counter;
        light_at(0, 0, &counter);
        EXPECT_EQ(counter.draws, 2 * c.samples) << c.samples;
    }
}

// --- set-up ---

TEST_F(Scene, InitialiseAndFinishWarnings) {
    EXPECT_FALSE(dl().Finish());
    EXPECT_EQ(log->text, "Warning: Refraction enhanced not properly initialized.\n");
    log->text.clear();
    EXPECT_TRUE(dl().Initialize());  // no active environment: reported, then an empty one
    EXPECT_NE(log->text.find("Warning: Active environment is null\n"), std::string::npos);
    EXPECT_TRUE(dl().IsInitialized());
    log->text.clear();
    EXPECT_FALSE(dl().Initialize());
    EXPECT_EQ(log->text, "Warning: Refraction enhanced already initialized.\n");
    EXPECT_TRUE(dl().Finish());
    EXPECT_FALSE(dl().IsInitialized());
}

TEST_F(Scene, AreaLightCacheReport) {
    add_floor();
    add_model(make("Plane", Oxel::type_surface), x::transform(), emitter("Diffuse Light", 1, 1, 1), "Sky");
    // One good face and one with two equal corners.
    add_model(mesh({vec3(0, 0, 3), vec3(1, 0, 3), vec3(0, 1, 3), vec3(1, 1, 3)}, {0, 2, 1, 0, 1, 1}),
              x::transform(), emitter("Diffuse Light", 1, 1, 1), "Lamp");
    set("Optimized Area Lights", x::any(false));
    ASSERT_TRUE(start());
    EXPECT_NE(log->text.find(
              "Refraction Enhanced DL Estimator: Optimizing area light computation."
              "Warning: Light source Sky is infinite - can not treat as area light.\n"
              "Warning: Light source Lamp contains degenerate faces of zero size! (face:1)\n"
              " (cached 1 area lights)\n"
              "Warning: Model Sky is infinite - can not treat as area light.\n"),
              std::string::npos)
        << log->text;
}

TEST_F(Scene, ThreadIndexIsChecked) {
    add_floor();
    add_omni(vec3(0, 0, 2), 1);
    dl().SetThreadCount(2);
    ASSERT_TRUE(start());
    x::HitRecord h = hit_at(0, 0, vec3(0, 0, 5));
    shading_color c(-1, -1, -1);
    EXPECT_TRUE(dl().EstimateSurface(vec3(0, 0, 5), h, c, nullptr, 1));
    for (int bad : {-1, 2, 1000}) EXPECT_FALSE(dl().EstimateSurface(vec3(0, 0, 5), h, c, nullptr, bad)) << bad;
    // SetThreadCount takes effect at the next initialisation.
    dl().SetThreadCount(1);
    EXPECT_TRUE(dl().EstimateSurface(vec3(0, 0, 5), h, c, nullptr, 1));
    ASSERT_TRUE(dl().Finish());
    ASSERT_TRUE(dl().Initialize());
    EXPECT_FALSE(dl().EstimateSurface(vec3(0, 0, 5), h, c, nullptr, 1));
}

// --- point lights ---

// L = rho / pi x I cos(theta) / r^2 at every point of the plane.
TEST_F(Scene, LambertPlaneUnderAnOmniLight) {
    TestBrdf& floor = add_floor();
    floor.rho = shading_color(0.6f, 0.6f, 0.6f);
    const float h = 1.5f, intensity = 7;
    add_omni(vec3(0, 0, h), intensity);
    ASSERT_TRUE(start());
    for (float px : {0.0f, 0.4f, -1.3f, 3.0f})
        for (float py : {0.0f, 0.7f, -2.2f}) {
            double expected = lambert_under(0.6, intensity, vec3(0, 0, h), px, py);
            EXPECT_NEAR(light_at(px, py), expected, 1e-3 * expected) << px << " " << py;
        }
}

// Each point light is asked with a default record, whether the light before it left
// its record alone (a constant colour) or kept something there.
TEST_F(Scene, EveryLightIsAskedWithADefaultRecord) {
    add_floor();
    const vec3 at[3] = {vec3(0, 0, 1.5f), vec3(1, 0, 2), vec3(-1, 1, 1)};
    for (const vec3& p : at) add_omni(p, 3);
    KeepingWhite* keeping[2];
    for (int k = 0; k < 2; ++k) {
        auto* part = dynamic_cast<x::TexturedEmittance*>(
            static_cast<Oxel::Light*>(lights[std::size_t(k) + 1].get())->GetEmittanceModule()->GetEmittanceForWrite());
        ASSERT_NE(part, nullptr);
        keeping[k] = new KeepingWhite;
        part->radiance_texture = x::iconnector<x::texture>::owning(keeping[k]);
    }
    ASSERT_TRUE(start());
    for (float px : {0.0f, 0.4f, -1.3f})
        for (float py : {0.0f, 0.7f}) {
            double expected = lambert_under(0.5, 3, at[0], px, py) + lambert_under(0.5, 1, at[1], px, py) +
                              lambert_under(0.5, 1, at[2], px, py);
            EXPECT_NEAR(light_at(px, py), expected, 1e-3 * expected) << px << " " << py;
        }
    for (const KeepingWhite* k : keeping) {
        EXPECT_GE(k->readings, 6);
        EXPECT_EQ(k->not_default, 0);
    }
}

// The same under an IES light whose candela depend on the polar angle (degrees from
// the light's +z axis, which points up here); the table is exact for a constant and
// for a linear profile.
void expect_lambert_plane_under_ies(Scene& scene, const std::function<float(float)>& candela) {
    testing_ies::Folder folder("oxel-ies-plane");
    const float h = 1.5f;
    TestBrdf& floor = scene.add_floor();
    floor.rho = shading_color(0.6f, 0.6f, 0.6f);
    Handle ies = scene.emitter("IES Light", 1, 1, 1);
    std::string file = folder.write("lamp.ies", testing_ies::ies_text(testing_ies::angles(0, 180, 5), {0},
                                                                      [&](float v, float) { return candela(v); }));
    ASSERT_TRUE(ies->SetParameter(x::string("Filename"), x::any::file(x::string(file.c_str())), nullptr));
    x::transform f;
    f.origin = vec3(0, 0, h);
    scene.lights.push_back(Handle::owning(
        new Oxel::Light(ies, f, shading_color(0, 0, 0), true, false, false, 1.0f, false, true, true, 4.0f, 0.2f)));
    ASSERT_TRUE(scene.start());
    for (float px : {0.0f, 0.4f, -1.3f, 3.0f})
        for (float py : {0.0f, 0.7f, -2.2f}) {
            double r = std::sqrt(double(px) * px + double(py) * py + double(h) * h);
            double theta = 180 - std::acos(h / r) * 180 / pi;
            double expected = lambert_under(0.6, candela(float(theta)) / 683.0, vec3(0, 0, h), px, py);
            EXPECT_NEAR(scene.light_at(px, py), expected, 1e-3 * expected) << px << " " << py;
        }
}

// An isotropic file of C candela lights the plane as an omni light of C / 683 does.
TEST_F(Scene, LambertPlaneUnderAnIsotropicIesLight) {
    expect_lambert_plane_under_ies(*this, [](float) { return 4781.0f; });
}

TEST_F(Scene, LambertPlaneUnderAnIesLightLinearInThePolarAngle) {
    expect_lambert_plane_under_ies(*this, [](float theta) { return 1000 + 10 * theta; });
}

TEST_F(Scene, ShadowsOfAPointLight) {
    add_floor();
    Oxel::Light& light = add_omni(vec3(0, 0, 2), 4);
    light.multiplier = 2;
    // An opaque occluder over the origin only.
    add_model(mesh({vec3(-0.2f, -0.2f, 1), vec3(0.2f, -0.2f, 1), vec3(0, 0.3f, 1)}, {0, 1, 2}));
    ASSERT_TRUE(start());
    const vec3 view(3, 0, 5);
    const double lit = lambert_under(0.5, 4, vec3(0, 0, 2), 0, 0) * 2;  // x multiplier
    EXPECT_EQ(light_at(0, 0, nullptr, view), -1);  // black shadow colour: nothing
    EXPECT_NEAR(light_at(1, 0, nullptr, view), 2 * lambert_under(0.5, 4, vec3(0, 0, 2), 1, 0), 1e-6);
    light.shadowColor = shading_color(0.25f, 0.5f, 0.75f);
    EXPECT_NEAR(light_at(0, 0, nullptr, view), lit * 0.25, 1e-5);
    // A negative light acts only where the point is shadowed, with 1 - shadow colour.
    light.negativeLight = true;
    EXPECT_NEAR(light_at(0, 0, nullptr, view), lit * 0.75, 1e-5);
    EXPECT_EQ(light_at(1, 0, nullptr, view), -1);
    // An occluder that casts no shadow lets everything through.
    light.negativeLight = false;
    last_model().flags &= ~Oxel::flag_shadow_caster;
    EXPECT_NEAR(light_at(0, 0, nullptr, view), lit, 1e-5);
}

TEST_F(Scene, TransparentAndTranslucentOccluders) {
    add_floor();
    add_omni(vec3(0, 0, 3), 9);
    Handle pane = square(2, 1);
    TestBrdf& first = add_model(pane);
    TestBrdf& second = add_model(square(2, 2));
    ASSERT_TRUE(start());
    const double lit = lambert_under(0.5, 9, vec3(0, 0, 3), 0.2, -0.1);
    first.lobes = second.lobes = x::lobe::transparent;
    first.transparent = shading_color(0.5f, 0.8f, 1);
    second.transparent = shading_color(0.5f, 1, 1);
    EXPECT_NEAR(light_at(0.2f, -0.1f), lit * 0.25, 1e-6);  // both panes tint
    first.lobes = second.lobes = x::lobe::translucent;
    first.translucent = shading_color(0.4f, 1, 1);
    second.translucent = shading_color(0.3f, 1, 1);
    EXPECT_EQ(light_at(0.2f, -0.1f), -1);  // without pseudo-translucencies two sheets block
    set("PseudoTranslucencies", x::any(true));
    EXPECT_NEAR(light_at(0.2f, -0.1f), lit * 0.4, 1e-6);  // the first sheet met tints, once
}

// A glass pane passes light only with pseudo-caustics, and never brightens it: the fast
// gain (about 1.65 here) is held at 1.
TEST_F(Scene, PseudoCausticsThroughGlass) {
    add_floor();
    add_omni(vec3(0, 0, 2), 4);
    TestBrdf& glass = add_model(square(2, 1));
    glass.lobes = x::lobe::refraction;
    ASSERT_TRUE(start());
    EXPECT_EQ(light_at(0.2f, -0.1f), -1);
    set("PseudoCaustics", x::any(true));
    const double lit = lambert_under(0.5, 4, vec3(0, 0, 2), 0.2, -0.1);
    EXPECT_NEAR(light_at(0.2f, -0.1f), lit, 1e-6);
    glass.refraction = shading_color(0.5f, 0.5f, 0.5f);
    EXPECT_NEAR(light_at(0.2f, -0.1f), lit * 0.5, 1e-6);
}

// The transmittance of a thin glass plate of index n whose body passes c at normal
// incidence, seen at the cosine ci: each polarisation's faces and inner bounces summed.
double plate_transmittance(double ci, double n, double c) {
    const double st = std::sqrt(1 - ci * ci) / n, ct = std::sqrt(1 - st * st);
    const double rs = (ci - n * ct) / (ci + n * ct), rp = (n * ci - ct) / (n * ci + ct);
    const double a = std::pow(c, 1 / ct);
    double t = 0;
    for (double r : {rs * rs, rp * rp}) t += (1 - r) * (1 - r) * a / (1 - r * r * a * a) / 2;
    return t;
}

// A "Thin Glass Material" pane between a point light and the floor lets through the
// plate's transmittance at the angle the light crosses it: its transparent lobe is
// what shadow segments pass.
TEST_F(Scene, ThinGlassPaneTransmitsThePlate) {
    add_floor();
    add_omni(vec3(0, 0, 2), 4);
    add_model(square(4, 1));
    Handle pane = make("Thin Glass Material", Oxel::type_material);
    ASSERT_TRUE(testing_materials::link(*pane, "./Reflectance/", testing_materials::colour(0.8f, 0.8f, 0.8f)));
    last_model().material = pane;
    ASSERT_TRUE(start());
    for (const auto& [px, py] : {std::pair{0.0f, 0.0f}, std::pair{0.5f, -0.3f}, std::pair{1.2f, 0.9f}}) {
        const double ci = 2 / std::sqrt(double(px) * px + double(py) * py + 4);
        const double expected = lambert_under(0.5, 4, vec3(0, 0, 2), px, py) * plate_transmittance(ci, 1.52, 0.8);
        EXPECT_NEAR(light_at(px, py), expected, 1e-5 * expected) << px << " " << py;
    }
}

TEST_F(Scene, DisabledBlackAndNonFiniteLights) {
    add_floor();
    Oxel::Light& light = add_omni(vec3(0, 0, 2), 1);
    ASSERT_TRUE(start());
    EXPECT_GT(light_at(0, 0), 0);
    light.enabled = false;
    EXPECT_EQ(light_at(0, 0), -1);
    light.enabled = true;
    light.multiplier = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(light_at(0, 0), -1);  // never written as light
    light.multiplier = std::numeric_limits<float>::infinity();
    EXPECT_EQ(light_at(0, 0), -1);
}

// A light of radius 0.5 half hidden by an opaque half-plane midway: half the light,
// by stratified disk samples and by accurate sphere samples; a point clear of the
// occluder gets the whole light.
TEST_F(Scene, SoftShadowOfAHalfHiddenLight) {
    add_floor();
    Oxel::Light& light = add_omni(vec3(0, 0, 2), 4);
    light.softShadow = true;
    light.radius = 0.5f;
    add_model(mesh({vec3(-5, -5, 1), vec3(0, -5, 1), vec3(0, 5, 1), vec3(-5, 5, 1)}, {0, 1, 2, 0, 2, 3}));
    set("Antialiasing", x::any("Ultra Fine"));
    ASSERT_TRUE(start());
    const double lit = lambert_under(0.5, 4, vec3(0, 0, 2), 0, 0);
    x::MersenneTwisterRandom generator;
    EXPECT_NEAR(light_at(0, 0, &generator), 0.5 * lit, 0.03 * lit);
    EXPECT_NEAR(light_at(3, 0, &generator), lambert_under(0.5, 4, vec3(0, 0, 2), 3, 0), 1e-6);
    set("Accurate Soft Shadows", x::any(true));
    EXPECT_NEAR(light_at(0, 0, &generator), 0.5 * lit, 0.05 * lit);
}

// A bump-mapped hit ignores a light behind its stored normal.
TEST_F(Scene, ReplacedNormalIgnoresALightBehindTheStoredOne) {
    add_floor();
    add_omni(vec3(0, 0, 2), 4);
    ASSERT_TRUE(start());
    const vec3 view(9, 0.5f, 3);
    x::HitRecord h = hit_at(0, 0, view);
    shading_color c;
    EXPECT_TRUE(dl().EstimateSurface(view, h, c, nullptr, 0));
    h.shading.normal_perturbed = 1;
    h.shading.mapping_normal = vec3(0, 0, -1);
    EXPECT_FALSE(dl().EstimateSurface(view, h, c, nullptr, 0));
}

// With volume transfer the scene's medium tints every shadow segment.
TEST_F(Scene, GlobalMediumTintsTheLight) {
    add_floor();
    add_omni(vec3(0, 0, 2), 4);
    Oxel::GlobalSettings* settings = kernel.GetActiveSceneHandle()->get_or_create()->EditGlobalSettings();
    settings->globalMedium = Handle::owning(new TintMedium);
    settings->computeVolumeTransfer = true;
    ASSERT_TRUE(start());
    x::HitRecord h = hit_at(0.5f, 0, vec3(9, 0.5f, 3));
    shading_color c;
    ASSERT_TRUE(dl().EstimateSurface(vec3(9, 0.5f, 3), h, c, nullptr, 0));
    const double lit = lambert_under(0.5, 4, vec3(0, 0, 2), 0.5, 0);
    EXPECT_NEAR(c.r, 0.5 * lit, 1e-6);
    EXPECT_NEAR(c.g, 0.25 * lit, 1e-6);
    EXPECT_NEAR(c.b, lit, 1e-6);
}

// Points in space: a point light's I / r^2, the shadow rules of its segment, and each
// cached face as a point at its centroid (far away: Le x area / d^2).
TEST_F(Scene, LightAtPointsInSpace) {
    Oxel::Light& light = add_omni(vec3(0, 0, 2), 4);
    add_model(mesh({vec3(-0.2f, -0.2f, 1), vec3(0.2f, -0.2f, 1), vec3(0, 0.3f, 1)}, {0, 1, 2}));
    // The unit square 20 below the origin, emitting upwards from its back side.
    Handle panel = emitter("Diffuse Light", 3, 3, 3);
    panel->SetParameter(x::string("Front Side"), x::any(false), nullptr);
    panel->SetParameter(x::string("Back Side"), x::any(true), nullptr);
    add_model(square(1, -20), x::transform(), panel);
    ASSERT_TRUE(start());
    auto at = [&](const vec3& p) {
        Oxel::PointRecord point{p, x::iconnector<Oxel::Interior>()};
        shading_color c(-1, -1, -1);
        return dl().EstimatePoint(point, c, nullptr, 0) ? c.r : -1;
    };
    // Le x area x cos / d^2 from the square's centre.
    auto far = [](double px, double pz) {
        double d2 = px * px + (pz + 20) * (pz + 20);
        return 3 * (pz + 20) / std::sqrt(d2) / d2;
    };
    EXPECT_NEAR(at(vec3(1, 0, 0.5f)), 4 / 3.25 + far(1, 0.5), 1e-5);
    EXPECT_NEAR(at(vec3(0, 0, 0)), far(0, 0), 1e-3 * far(0, 0));  // the light is shadowed
    light.negativeLight = true;
    light.shadowColor = shading_color(0.25f, 0.25f, 0.25f);
    EXPECT_NEAR(at(vec3(0, 0, 0)), far(0, 0) + 0.75 * 4 / 4, 1e-5);
    EXPECT_NEAR(at(vec3(1, 0, 0.5f)), far(1, 0.5), 1e-3 * far(1, 0.5));
}

// Four threads, each with its index and the generator of its thread's record, get
// the single-thread answers.
TEST_F(Scene, ThreadsEstimateAtOnce) {
    add_floor();
    add_omni(vec3(0, 0, 2), 4);
    add_model(square(1, 1.2f), x::transform(), emitter("Diffuse Light", 3, 3, 3));
    dl().SetThreadCount(4);
    ASSERT_TRUE(start());
    const vec3 view(9, 0.5f, 3);
    std::vector<x::HitRecord> hits;
    std::vector<float> expected;
    for (int i = 0; i < 16; ++i) {
        hits.push_back(hit_at(0.1f * i, -0.05f * i, view));
        shading_color c;
        ASSERT_TRUE(dl().EstimateSurface(view, hits.back(), c, nullptr, 0));
        expected.push_back(c.r);
    }
    std::vector<float> got(64, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round)
                for (int i = 0; i < 16; ++i) {
                    x::HitRecord h = hits[i];
                    shading_color c;
                    if (dl().EstimateSurface(view, h, c, nullptr, t)) got[16 * t + i] = c.r;
                }
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(got[i], expected[i % 16]) << i;
}

// --- area lights ---

// The form factor from a point to the rectangle [x0, x1] x [y0, y1] of a parallel plane
// at height h, by superposing the corner-rectangle closed form.
double rectangle_form_factor(double x0, double x1, double y0, double y1, double h) {
    auto corner = [h](double a, double b) {
        double x = a / h, y = b / h, sx = std::sqrt(1 + x * x), sy = std::sqrt(1 + y * y);
        return (x / sx * std::atan(y / sx) + y / sy * std::atan(x / sy)) / (2 * pi);
    };
    return corner(x1, y1) - corner(x0, y1) - corner(x1, y0) + corner(x0, y0);
}

// L = rho x Le x F for a Lambert floor under a square diffuse emitter, exact on
// unoccluded faces and sampled without the optimisation.
TEST_F(Scene, LambertPlaneUnderASquareEmitter) {
    add_floor().rho = shading_color(0.8f, 0.8f, 0.8f);
    const float a = 1, h = 1.2f, le = 3;
    add_model(square(a, h), x::transform(), emitter("Diffuse Light", le, le, le), "Panel");
    set("Antialiasing", x::any("Ultra Fine"));
    ASSERT_TRUE(start());
    EXPECT_NE(log->text.find(" (cached 2 area lights)\n"), std::string::npos);
    const float points[][2] = {{0, 0}, {0.3f, 0.1f}, {0.9f, -0.4f}, {2.5f, 1.5f}};
    for (const auto& p : points) {
        double f = rectangle_form_factor(-a / 2 - p[0], a / 2 - p[0], -a / 2 - p[1], a / 2 - p[1], h);
        double expected = 0.8 * le * f;
        EXPECT_NEAR(light_at(p[0], p[1]), expected, 0.01 * expected) << p[0] << " " << p[1];
    }
    ASSERT_TRUE(dl().Finish());
    set("Optimized Area Lights", x::any(false));
    ASSERT_TRUE(dl().Initialize());
    x::MersenneTwisterRandom generator;
    for (const auto& p : points) {
        double f = rectangle_form_factor(-a / 2 - p[0], a / 2 - p[0], -a / 2 - p[1], a / 2 - p[1], h);
        double expected = 0.8 * le * f, sum = 0;
        for (int k = 0; k < 24; ++k) sum += light_at(p[0], p[1], &generator);
        EXPECT_NEAR(sum / 24, expected, 0.01 * expected) << p[0] << " " << p[1];
    }
}

// A square emitter partly hidden by an opaque half-plane midway: every estimate gives
// the light of the part in view, rho x Le x F of it. The probes of each face, which
// tell a partly hidden face from a free or a hidden one, must lie at points of their
// own: probes at one point find every face free or hidden, and the light of whole
// faces or none.
TEST_F(Scene, APartlyHiddenEmitterGivesTheLightOfThePartInView) {
    add_floor().rho = shading_color(0.8f, 0.8f, 0.8f);
    const float a = 1, h = 1.2f, le = 3;
    add_model(square(a, h), x::transform(), emitter("Diffuse Light", le, le, le), "Panel");
    // Seen from the origin, its edge at x = -0.05 halfway up hides the panel's x < -0.1.
    add_model(mesh({vec3(-5, -5, h / 2), vec3(-0.05f, -5, h / 2), vec3(-0.05f, 5, h / 2), vec3(-5, 5, h / 2)},
                   {0, 1, 2, 0, 2, 3}));
    set("Antialiasing", x::any("Ultra Fine"));
    ASSERT_TRUE(start());
    const double expected = 0.8 * le * rectangle_form_factor(-0.1, a / 2, -a / 2, a / 2, h);
    x::MersenneTwisterRandom generator;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(light_at(0, 0, &generator), expected, 0.03 * expected) << k;
}

// A material that tells no reflectance gets the same light, sampled.
TEST_F(Scene, MaterialWithoutReflectanceIsSampled) {
    TestBrdf& floor = add_floor();
    floor.rho = shading_color(0.8f, 0.8f, 0.8f);
    floor.tells_reflectance = false;
    add_model(square(1, 1.2f), x::transform(), emitter("Diffuse Light", 3, 3, 3));
    set("Antialiasing", x::any("Ultra Fine"));
    ASSERT_TRUE(start());
    x::MersenneTwisterRandom generator;
    double sum = 0;
    for (int k = 0; k < 8; ++k) sum += light_at(0.3f, 0.1f, &generator);
    double expected = 0.8 * 3 * rectangle_form_factor(-0.8, 0.2, -0.6, 0.4, 1.2);
    EXPECT_NEAR(sum / 8, expected, 0.01 * expected);
}

// A tiny far face whose edges the contour integral cannot resolve still lights the
// floor, as a point: area x cos x cos / (pi d^2).
TEST_F(Scene, TinyFaceLightsAsAPoint) {
    add_floor().rho = shading_color(1, 1, 1);
    const float s = 1e-5f, h = 50;
    add_model(mesh({vec3(0, 0, h), vec3(0, s, h), vec3(s, 0, h)}, {0, 1, 2}), x::transform(),
              emitter("Diffuse Light", 1, 1, 1));
    ASSERT_TRUE(start());
    double expected = 0.5 * s * s / (pi * h * h);
    EXPECT_NEAR(light_at(0, 0, nullptr, vec3(0, 0, 5)), expected, 1e-3 * expected);
}

TEST_F(Scene, EmittingSidesAndSelfLight) {
    add_floor();
    Handle light = emitter("Diffuse Light", 1, 1, 1);
    add_model(square(1, 1), x::transform(), light);
    ASSERT_TRUE(start());
    EXPECT_GT(light_at(0, 0), 0);
    ASSERT_TRUE(dl().Finish());
    // Back side only: the floor lies on the face's non-emitting side.
    light->SetParameter(x::string("Front Side"), x::any(false), nullptr);
    light->SetParameter(x::string("Back Side"), x::any(true), nullptr);
    ASSERT_TRUE(dl().Initialize());
    EXPECT_EQ(light_at(0, 0), -1);
    ASSERT_TRUE(dl().Finish());
    light->SetParameter(x::string("Front Side"), x::any(true), nullptr);
    ASSERT_TRUE(dl().Initialize());
    EXPECT_GT(light_at(0, 0), 0);
}

// A model lights itself where its faces look at each other (a concave emitter), as
// two models would; the face the point lies on does not light it.
TEST_F(Scene, AConcaveModelLightsItselfButNotFromItsOwnFace) {
    Handle light = emitter("Diffuse Light", 1, 1, 1);
    light->SetParameter(x::string("Back Side"), x::any(true), nullptr);
    add_model(mesh({vec3(-1, -1, 0), vec3(1, -1, 0), vec3(0, 1, 0), vec3(-1, -1, 1), vec3(1, -1, 1), vec3(0, 1, 1)},
                   {0, 1, 2, 3, 5, 4}),
              x::transform(), light);
    ASSERT_TRUE(start());
    x::HitRecord h;
    x::Ray ray{vec3(0, 0, 0.5f), vec3(0, 0, -0.5f), vec3(0, 0, -1), 0, 0};
    ASSERT_TRUE(static_cast<Oxel::Environment*>(environment.get())->Intersect(ray, h, 0));
    shading_color one(-1, -1, -1);
    EXPECT_TRUE(dl().EstimateSurface(vec3(0, 0, 0.5f), h, one, nullptr, 0));
    ASSERT_TRUE(dl().Finish());
    models = x::array<Handle>();
    add_model(mesh({vec3(-1, -1, 0), vec3(1, -1, 0), vec3(0, 1, 0)}, {0, 1, 2}), x::transform(), light);
    add_model(mesh({vec3(-1, -1, 1), vec3(1, -1, 1), vec3(0, 1, 1)}, {0, 2, 1}), x::transform(), light);
    ASSERT_TRUE(start());
    ASSERT_TRUE(static_cast<Oxel::Environment*>(environment.get())->Intersect(ray, h, 0));
    shading_color two(-1, -1, -1);
    EXPECT_TRUE(dl().EstimateSurface(vec3(0, 0, 0.5f), h, two, nullptr, 0));
    EXPECT_GT(two.r, 0);
    EXPECT_NEAR(one.r, two.r, 0.05 * two.r);
    ASSERT_TRUE(dl().Finish());
    // A single flat emitter: the point on it receives nothing from it.
    models = x::array<Handle>();
    add_model(mesh({vec3(-1, -1, 0), vec3(1, -1, 0), vec3(0, 1, 0)}, {0, 1, 2}), x::transform(), light);
    ASSERT_TRUE(start());
    ASSERT_TRUE(static_cast<Oxel::Environment*>(environment.get())->Intersect(ray, h, 0));
    shading_color flat(-1, -1, -1);
    EXPECT_FALSE(dl().EstimateSurface(vec3(0, 0, 0.5f), h, flat, nullptr, 0));
}

// A glowing sphere, sampled whole, lights its own inside: a point on the inner wall
// sees Le over the whole hemisphere, L = rho Le. A point on its outside receives
// nothing from it.
TEST_F(Scene, AGlowingSphereLightsItsOwnInside) {
    Handle light = emitter("Diffuse Light", 2, 2, 2);
    light->SetParameter(x::string("Back Side"), x::any(true), nullptr);
    add_model(sphere(1), x::transform(), light).rho = shading_color(1, 1, 1);
    set("Antialiasing", x::any("Ultra Fine"));
    ASSERT_TRUE(start());
    x::MersenneTwisterRandom generator;
    auto estimate = [&](const vec3& from, const vec3& towards) {
        x::HitRecord h;
        x::Ray ray{from, from + (towards - from) * 2.0f, (towards - from) * 2.0f, 0, 0};
        EXPECT_TRUE(static_cast<Oxel::Environment*>(environment.get())->Intersect(ray, h, 0));
        shading_color c(-1, -1, -1);
        return dl().EstimateSurface(from, h, c, &generator, 0) ? c.r : -1.0f;
    };
    double sum = 0;
    for (int k = 0; k < 10; ++k) sum += estimate(vec3(0, 0, 0), vec3(0.6f, 0, 0.8f));
    EXPECT_NEAR(sum / 10, 2.0, 0.02 * 2.0);
    const float outside = estimate(vec3(0, 0, 3), vec3(0, 0, 1));
    EXPECT_TRUE(outside == -1 || outside == 0) << outside;
}

// A glass pane over the floor: every probe meets it, so the face is dark unless
// refracting occluders let light through.
TEST_F(Scene, GlassBetweenAnEmitterAndTheFloor) {
    add_floor();
    add_model(square(1, 2), x::transform(), emitter("Diffuse Light", 1, 1, 1));
    add_model(square(4, 1)).lobes = x::lobe::refraction;
    ASSERT_TRUE(start());
    EXPECT_EQ(light_at(0, 0), -1);
    set("PseudoCaustics", x::any(true));
    EXPECT_GT(light_at(0, 0), 0);
}

// An emitter whose acceptance modifier rejects every point gives no light, cached or not.
TEST_F(Scene, RejectedEmitterPointsGiveNoLight) {
    add_floor();
    add_model(square(1, 1), x::transform(), emitter("Diffuse Light", 1, 1, 1));
    ASSERT_TRUE(start());
    EXPECT_GT(light_at(0.2f, 0.1f), 0);
    last_model().acceptanceModifier = Handle::owning(new RejectAll);
    EXPECT_EQ(light_at(0.2f, 0.1f), -1);
    ASSERT_TRUE(dl().Finish());
    set("Optimized Area Lights", x::any(false));
    ASSERT_TRUE(dl().Initialize());
    EXPECT_EQ(light_at(0.2f, 0.1f), -1);
}

// "Lowest": one probe and no sample per fully visible face of a constant emitter over a
// Lambert floor, so two numbers per face.
TEST_F(Scene, LowestTakesOneProbePerFace) {
    add_floor();
    add_model(square(1, 1), x::transform(), emitter("Diffuse Light", 1, 1, 1));
    set("Antialiasing", x::any("Lowest"));
    ASSERT_TRUE(start());
    CountingRandom counter;
    EXPECT_GT(light_at(0.2f, 0.1f, &counter), 0);
    EXPECT_EQ(counter.draws, 4u);
    // A textured emitter is sampled: one sample of two more numbers per face.
    auto* part = dynamic_cast<x::TexturedEmittance*>(last_model().GetEmittance()->GetEmittanceForWrite());
    ASSERT_NE(part, nullptr);
    part->radiance_texture = x::iconnector<x::texture>::owning(new VaryingWhite);
    counter.draws = 0;
    EXPECT_GT(light_at(0.2f, 0.1f, &counter), 0);
    EXPECT_EQ(counter.draws, 8u);
}

// Every sample of a textured emitter is read at its own point, face by face and over the
// whole model: a texture that keeps what it read in the record gives the light of one
// that reads afresh, from the same numbers, and by symmetry half the light of the
// whole square lit alike.
TEST_F(Scene, EverySampleOfATexturedEmitterIsReadAtItsOwnPoint) {
    add_floor().rho = shading_color(0.8f, 0.8f, 0.8f);
    const float a = 1, h = 1.2f;
    add_model(square(a, h), x::transform(), emitter("Diffuse Light", 1, 1, 1));
    auto* part = dynamic_cast<x::TexturedEmittance*>(last_model().GetEmittance()->GetEmittanceForWrite());
    ASSERT_NE(part, nullptr);
    auto* texture = new HalfWhite;
    part->radiance_texture = x::iconnector<x::texture>::owning(texture);
    set("Antialiasing", x::any("Ultra Fine"));
    const double expected = 0.5 * 0.8 * rectangle_form_factor(-a / 2, a / 2, -a / 2, a / 2, h);
    for (bool optimised : {true, false}) {
        set("Optimized Area Lights", x::any(optimised));
        ASSERT_TRUE(start());
        double light[2] = {0, 0};
        for (int keeps = 0; keeps < 2; ++keeps) {
            texture->keeps = keeps != 0;
            x::MersenneTwisterRandom generator;
            for (int k = 0; k < 8; ++k) light[keeps] += light_at(0, 0, &generator);
        }
        EXPECT_EQ(light[1], light[0]) << optimised;
        EXPECT_NEAR(light[0] / 8, expected, 0.02 * expected) << optimised;
        ASSERT_TRUE(dl().Finish());
    }
}

// A sphere carrying a diffuse light has no triangles to cache; it is sampled whole.
// Under its centre the floor receives pi Le sin^2(alpha): L = rho Le (R / H)^2.
TEST_F(Scene, SphereEmitterLightsTheFloor) {
    add_floor().rho = shading_color(1, 1, 1);
    const float radius = 0.5f, height = 2;
    x::transform at;
    at.origin = vec3(0, 0, height);
    add_model(sphere(radius), at, emitter("Diffuse Light", 2, 2, 2), "Ball");
    set("Antialiasing", x::any("Ultra Fine"));
    ASSERT_TRUE(start());
    EXPECT_NE(log->text.find(" (cached 0 area lights)\n"), std::string::npos);
    x::MersenneTwisterRandom generator;
    double sum = 0;
    for (int k = 0; k < 10; ++k) sum += light_at(0, 0, &generator, vec3(0, 0.5f, 1));
    double expected = 2 * (radius / height) * (radius / height);
    EXPECT_NEAR(sum / 10, expected, 0.02 * expected);
}

// A point in space sees the sphere's radiance over its solid angle: Le x 2 pi (1 - cos a).
TEST_F(Scene, SphereEmitterLightsAPointInSpace) {
    const float radius = 0.5f, distance = 2;
    add_model(sphere(radius), x::transform(), emitter("Diffuse Light", 2, 2, 2));
    set("Antialiasing", x::any("Ultra Fine"));
    ASSERT_TRUE(start());
    x::MersenneTwisterRandom generator;
    Oxel::PointRecord point{vec3(0, 0, distance), x::iconnector<Oxel::Interior>()};
    double sum = 0;
    for (int k = 0; k < 10; ++k) {
        shading_color c(-1, -1, -1);
        ASSERT_TRUE(dl().EstimatePoint(point, c, &generator, 0));
        sum += c.r;
    }
    double s = radius / distance, expected = 2 * 2 * pi * (1 - std::sqrt(1 - s * s));
    EXPECT_NEAR(sum / 10, expected, 0.02 * expected);
}

// The sample count of a whole emitter follows its radius in the world: a unit sphere
// scaled by 2 at distance 10 takes trunc(sqrt(14400 x 12 / 112)) + 1 = 40 samples.
TEST_F(Scene, EmitterRadiusFollowsTheModelScale) {
    add_floor();
    x::transform scaled(vec3(2, 0, 0), vec3(0, 2, 0), vec3(0, 0, 2), vec3(0, 0, 10), x::transform::orthogonal);
    add_model(sphere(1), scaled, emitter("Diffuse Light", 1, 1, 1));
    ASSERT_TRUE(start());
    CountingRandom counter;
    light_at(0, 0, &counter, vec3(0, 0, 1));
    EXPECT_EQ(counter.draws, 2u * 40);
}

}  // namespace
