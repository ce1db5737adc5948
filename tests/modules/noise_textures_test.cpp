// The noise and ring textures: "Perlin Noise Texture", "Marble Texture", "Wood
// Texture", "Windy Texture" and "Voronoi Texture", through their templates and
// through the object interface as scripts and scene files make them.
#include "core/geometry/shapes/triangle.h"
#include "core/kinds/appearance/texture.h"
#include "core/math/noise.h"
#include "core/shading/procedural/noise_textures.h"
#include "core/shading/textures/textures.h"
#include "texture_modules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Oxel::Handle;
using x::shading_color;
using x::vec3;

using testing_textures::Engine;
using testing_textures::expect_list;
using testing_textures::group_rows;
using testing_textures::rgb;
using testing_textures::texture_of;

const float pi = 3.14159265358979f;

shading_color at(const x::texture& t, float u, float v, float w) {
    shading_color c;
    t.evaluate_at(u, v, w, c);
    return c;
}

// A hit at a world point, identity frames, with footprint vectors when given.
x::ShadingRecord hit_at(const vec3& p) {
    x::ShadingRecord hit;
    hit.shading_frame.origin = p;
    return hit;
}
x::ShadingRecord hit_at(const vec3& p, const vec3& a, const vec3& b) {
    x::ShadingRecord hit = hit_at(p);
    hit.dp_dx = a;
    hit.dp_dy = b;
    hit.differentials_valid = 1;
    return hit;
}

shading_color at_hit(const x::texture& t, x::ShadingRecord hit) {
    shading_color c;
    t.evaluate(vec3(0, 0, 1), hit, c);
    return c;
}

void expect_color(const shading_color& got, const shading_color& want, float tolerance, const std::string& what = "") {
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

bool same(const shading_color& a, const shading_color& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }


shading_color rgb_of(Oxel::Object& o, const char* name) {
    x::any v;
    EXPECT_TRUE(o.GetParameter(x::string(name), v, nullptr)) << name;
    const x::rgb_triple& t = v.get_rgb();
    return shading_color(t.red, t.green, t.blue);
}

int integer_of(Oxel::Object& o, const char* name) {
    x::any v;
    EXPECT_TRUE(o.GetParameter(x::string(name), v, nullptr)) << name;
    EXPECT_EQ(v.get_type(), x::value_type::integer) << name;
    return v.get_integer();
}

// --- the modules' frame: names, groups, kinds, copies ---

struct ModuleCase {
    const char* name;
    int kind;
    float base_frequency;
    std::vector<const char*> parameters;
    const char* group;
    const char* group_rows;
};

const std::vector<ModuleCase>& module_cases() {
    static const std::vector<ModuleCase> cases = {
        {"Perlin Noise Texture", 14, 8,
         {"Low Color", "High Color", "Offset X", "Offset Y", "Offset Z", "Scale X", "Scale Y", "Scale Z", "Local",
          "Octaves", "Omega", "Turbulence"},
         "Perlin Noise Options", "Low Color/1 High Color/1 Octaves/1 Omega/1 Turbulence/1 "},
        {"Marble Texture", 17, 16,
         {"Low Color", "High Color", "Offset X", "Offset Y", "Offset Z", "Scale X", "Scale Y", "Scale Z", "Local",
          "Octaves", "Omega", "Variation"},
         "Marble Options", "Low Color/1 High Color/1 Octaves/1 Omega/1 Variation/1 "},
        {"Wood Texture", 16, 1,
         {"Low Color", "High Color", "Offset X", "Offset Y", "Offset Z", "Scale X", "Scale Y", "Scale Z", "Local"},
         "Wood Options", "Low Color/1 High Color/1 "},
        {"Windy Texture", 15, 8,
         {"Low Color", "High Color", "Offset X", "Offset Y", "Offset Z", "Scale X", "Scale Y", "Scale Z", "Local",
          "Strength Omega", "Strength Octaves", "Height Omega", "Height Octaves", "Symmetric"},
         "Windy Options",
         "Low Color/1 High Color/1 Strength Octaves/1 Height Octaves/1 Strength Omega/1 Height Omega/1 Symmetric/1 "},
        {"Voronoi Texture", 8, 1,
         {"Cell Color", "Ridge Color", "Plateau Color", "Offset X", "Offset Y", "Offset Z", "Scale X", "Scale Y",
          "Scale Z", "Local", "Ridge", "Plateau"},
         "Voronoi Options", "Cell Color/1 Ridge Color/1 Plateau Color/1 Ridge/1 Plateau/1 "},
    };
    return cases;
}

TEST(NoiseTextureModules, RegisteredAtTheirPlaces) {
    Engine e;
    Oxel::StringList names = e.linker->GetModuleNames(Oxel::type_texture);
    // The order of the built-in list, whichever of the others are built.
    const char* order[] = {"Constant Texture",     "Bitmap Texture",      "Weighted Texture",
                           "Combined Texture",     "Synthesis Texture",   "Checker Texture",
                           "Voronoi Texture",      "Ramp Texture",        "Normal Ramp Texture",
                           "Fresnel Ramp Texture", "Fresnel Conductor Texture", "Wireframe Texture",
                           "Perlin Noise Texture", "Windy Texture",       "Wood Texture",
                           "Marble Texture"};
    std::size_t next = 0;
    for (const char* want : order) {
        if (next < names.size() && names[next] == x::string(want)) ++next;
    }
    EXPECT_EQ(next, names.size()) << "texture modules out of order";
    for (const char* want : {"Voronoi Texture", "Perlin Noise Texture", "Windy Texture", "Wood Texture", "Marble Texture"}) {
        bool found = false;
        for (const x::string& n : names) found = found || n == x::string(want);
        EXPECT_TRUE(found) << want;
    }
}

TEST(NoiseTextureModules, ParametersGroupsAndKinds) {
    Engine e;
    for (const ModuleCase& c : module_cases()) {
        SCOPED_TRACE(c.name);
        Handle h = e.make(c.name);
        ASSERT_FALSE(h.empty());
        EXPECT_EQ(h->GetModuleType(), 17);
        EXPECT_EQ(h->GetModuleVersion(), "1.02");
        Oxel::StringList names = h->GetParameterNames(nullptr);
        ASSERT_EQ(names.size(), c.parameters.size());
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_STREQ(names[i].c_str(), c.parameters[i]);
        EXPECT_EQ(h->GetParameterGroupCount(0), 2);
        EXPECT_EQ(h->GetParameterGroupName(0, 0), c.group);
        EXPECT_EQ(h->GetParameterGroupName(1, 0), "Coordinates");
        EXPECT_EQ(group_rows(*h, 0), c.group_rows);
        EXPECT_EQ(group_rows(*h, 1), "Offset X/1 Offset Y/1 Offset Z/1 Scale X/1 Scale Y/1 Scale Z/1 Local/1 ");
        EXPECT_TRUE(h->GetParameterHelp(x::string("Local"), nullptr).empty());

        const x::texture* t = texture_of(h)->GetConstTexture();
        EXPECT_EQ(t->kind(), c.kind);
        EXPECT_EQ(t->color_model(), 2);
        EXPECT_FALSE(t->is_black());
        EXPECT_FALSE(t->is_white());
        EXPECT_FALSE(t->is_uniform());
        EXPECT_TRUE(t->is_procedural());
        EXPECT_EQ(dynamic_cast<const x::ProceduralTexture*>(t)->base_frequency(), c.base_frequency);
        EXPECT_TRUE(dynamic_cast<const x::ProceduralTexture*>(t)->local);

        // Copies carry every field; another kind is refused.
        ASSERT_TRUE(h->SetParameter(x::string("Scale Y"), x::any(3.0f), nullptr));
        x::iconnector<x::texture> copy = texture_of(h)->CopyTexture();
        EXPECT_EQ(copy->kind(), c.kind);
        EXPECT_EQ(dynamic_cast<const x::ProceduralTexture&>(*copy).scale.y, 3.0f);
        Handle other = e.make(c.name);
        EXPECT_TRUE(texture_of(other)->AssignTexture(*copy));
        EXPECT_EQ(dynamic_cast<const x::ProceduralTexture*>(texture_of(other)->GetConstTexture())->scale.y, 3.0f);
        EXPECT_FALSE(texture_of(other)->AssignTexture(*texture_of(e.make("Checker Texture"))->GetConstTexture()));
        Handle clone = h->Clone();
        x::any v;
        ASSERT_TRUE(clone->GetParameter(x::string("Scale Y"), v, nullptr));
        EXPECT_EQ(v.get_real(), 3.0f);
    }
}

// "Color" sets the High Color of the three two-colour noise textures and is never
// read; the wood and Voronoi textures have no such name.
TEST(NoiseTextureModules, ColorIsASecondNameForHighColor) {
    Engine e;
    for (const char* name : {"Perlin Noise Texture", "Marble Texture", "Windy Texture"}) {
        SCOPED_TRACE(name);
        Handle h = e.make(name);
        const shading_color low = rgb_of(*h, "Low Color");
        EXPECT_TRUE(h->SetParameter(x::string("Color"), rgb(1, 0, 0), nullptr));
        expect_color(rgb_of(*h, "High Color"), {1, 0, 0}, 0);
        shading_color average;
        texture_of(h)->GetConstTexture()->average_color(average);
        expect_color(average, {(1 + low.r) / 2, low.g / 2, low.b / 2}, 1e-7f);
        x::any v;
        EXPECT_FALSE(h->GetParameter(x::string("Color"), v, nullptr));
        // Colours take RGB values only.
        EXPECT_FALSE(h->SetParameter(x::string("Low Color"), x::any(0.5f), nullptr));
        expect_color(rgb_of(*h, "Low Color"), low, 0);
    }
    for (const char* name : {"Wood Texture", "Voronoi Texture"}) {
        Handle h = e.make(name);
        EXPECT_FALSE(h->SetParameter(x::string("Color"), rgb(1, 0, 0), nullptr)) << name;
    }
}

// Octave counts run from 0 to 32; any other is refused and the count stays: a
// negative count would otherwise run about four billion octaves.
TEST(NoiseTextureModules, OctaveCountsAreBounded) {
    Engine e;
    struct Case {
        const char* module;
        const char* parameter;
        int fallback;
    };
    const Case cases[] = {{"Perlin Noise Texture", "Octaves", 1},
                          {"Marble Texture", "Octaves", 8},
                          {"Windy Texture", "Strength Octaves", 3},
                          {"Windy Texture", "Height Octaves", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module) + " " + c.parameter);
        Handle h = e.make(c.module);
        EXPECT_EQ(integer_of(*h, c.parameter), c.fallback);
        const int given[][2] = {{-1, c.fallback}, {1000, c.fallback}, {-2147483647 - 1, c.fallback},
                                {32, 32},          {5, 5},            {0, 0}, {33, 0}};
        for (const auto& g : given) {
            EXPECT_EQ(h->SetParameter(x::string(c.parameter), x::any(g[0]), nullptr), g[0] >= 0 && g[0] <= 32);
            EXPECT_EQ(integer_of(*h, c.parameter), g[1]) << g[0];
        }
    }
}

TEST(NoiseTextureModules, DefaultsAndAverages) {
    Engine e;
    struct Case {
        const char* module;
        const char* parameter;
        shading_color given, average;
    };
    const Case cases[] = {
        {"Perlin Noise Texture", "High Color", {1, 1, 1}, {0.5f, 0.5f, 0.5f}},
        {"Marble Texture", "High Color", {1, 1, 1}, {1, 1, 1}},
        {"Wood Texture", "High Color", {1, 1, 1}, {0.7f, 0.55f, 0.505f}},
        {"Windy Texture", "Low Color", {0, 0, 0}, {0.5f, 0.5f, 0.5f}},
        {"Voronoi Texture", "Cell Color", {0.3f, 0.3f, 0.3f}, {0.599994f, 0.599994f, 0.599994f}},
    };
    for (const Case& c : cases) {
        Handle h = e.make(c.module);
        EXPECT_TRUE(h->SetParameter(x::string(c.parameter), rgb(c.given.r, c.given.g, c.given.b), nullptr));
        shading_color average;
        texture_of(h)->GetConstTexture()->average_color(average);
        expect_color(average, c.average, 2e-7f, c.module);
    }
    Handle wood = e.make("Wood Texture");
    expect_color(rgb_of(*wood, "Low Color"), {0.4f, 0.1f, 0.01f}, 0);
    expect_color(rgb_of(*wood, "High Color"), {0.95f, 0.8f, 0.3f}, 0);
    Handle voronoi = e.make("Voronoi Texture");
    x::any v;
    ASSERT_TRUE(voronoi->GetParameter(x::string("Ridge"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.06f);
    ASSERT_TRUE(voronoi->GetParameter(x::string("Plateau"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.03f);
}

// --- Perlin noise ---

TEST(PerlinNoiseTexture, OctavesAndTurbulence) {
    Engine e;
    Handle h = e.make("Perlin Noise Texture");
    h->SetParameter(x::string("Low Color"), rgb(0.2f, 0.4f, 0), nullptr);
    h->SetParameter(x::string("High Color"), rgb(1, 0.6f, 1), nullptr);
    const x::texture& t = *texture_of(h)->GetConstTexture();
    const shading_color average(0.6f, 0.5f, 0.5f), low(0.2f, 0.4f, 0);

    // One octave: points whose coordinates times 8 are whole numbers are lattice
    // points of the noise, so they have the average colour.
    for (float w : {0.0f, 0.125f, -0.375f, 2.5f}) expect_color(at(t, 0.25f, -1.0f, w), average, 1e-6f);
    // Off the lattice the colour is the blend of the noise.
    const vec3 p(0.3f, 0.41f, -0.17f);
    const float h1 = (x::gradient_noise(8 * p.x, 8 * p.y, 8 * p.z) + 1) * 0.5f;
    expect_color(at(t, p.x, p.y, p.z), (1 - h1) * low + h1 * shading_color(1, 0.6f, 1), 1e-6f);

    // Octaves 0: the average colour; with turbulence the Low Color.
    ASSERT_TRUE(h->SetParameter(x::string("Octaves"), x::any(0), nullptr));
    expect_color(at(t, p.x, p.y, p.z), average, 1e-6f);
    ASSERT_TRUE(h->SetParameter(x::string("Turbulence"), x::any(true), nullptr));
    expect_color(at(t, p.x, p.y, p.z), low, 0);

    // "Omega" given a String stores 0 and answers true.
    EXPECT_TRUE(h->SetParameter(x::string("Omega"), x::any("half"), nullptr));
    x::any v;
    ASSERT_TRUE(h->GetParameter(x::string("Omega"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.0f);
}

TEST(PerlinNoiseTexture, FootprintLimitsTheOctaves) {
    x::PerlinNoiseTexture t;
    t.octaves = 8;
    t.local = false;
    const vec3 p(0.3f, 0.41f, -0.17f);
    shading_color octaves0;
    {
        x::PerlinNoiseTexture flat = t;
        flat.octaves = 0;
        octaves0 = at(flat, p.x, p.y, p.z);
    }
    // Without footprint vectors all eight octaves.
    EXPECT_TRUE(same(at_hit(t, hit_at(p)), at(t, p.x, p.y, p.z)));
    // The longer vector decides: from a squared length of 2^(1/32) no octave is left.
    const float edge = std::sqrt(std::exp2(1.0f / 32)) * 1.0001f;
    expect_color(at_hit(t, hit_at(p, {0, 0.01f, 0}, {edge, 0, 0})), octaves0, 0);
    expect_color(at_hit(t, hit_at(p, {0, 3, 4}, {0, 0, 0.1f})), octaves0, 0);
    // A small footprint keeps all eight; a middle one keeps some of them.
    EXPECT_TRUE(same(at_hit(t, hit_at(p, {1e-4f, 0, 0}, {0, 1e-4f, 0})), at(t, p.x, p.y, p.z)));
    const float m = std::exp2(-2.5f / 32);  // limit 3.5: three octaves and half a fourth
    const shading_color middle = at_hit(t, hit_at(p, {std::sqrt(m), 0, 0}, {0, 0, 0}));
    const float h = (x::fractal_noise(p, 0.5f, 3.5f, 8, false) + 1) * 0.5f;
    expect_color(middle, shading_color(h, h, h), 1e-5f);
}

// --- marble ---

TEST(MarbleTexture, SplineEnds) {
    Engine e;
    Handle h = e.make("Marble Texture");
    ASSERT_TRUE(h->SetParameter(x::string("Octaves"), x::any(0), nullptr));
    const x::texture& t = *texture_of(h)->GetConstTexture();
    const shading_color stone(0.87f, 0.87f, 0.9f);  // 1.5 x entries 0 and 6
    // s = 1: 16 z = pi / 2; s = -1: 16 z = -pi / 2.
    expect_color(at(t, 0.3f, 0.7f, pi / 2 / 16), stone, 1e-5f);
    expect_color(at(t, 5, -2, -pi / 2 / 16), stone, 1e-5f);

    // The top of the sine with another High Color reads entry 6 alone, tinted.
    ASSERT_TRUE(h->SetParameter(x::string("High Color"), rgb(0.5f, 1, 2), nullptr));
    const float top = 1.5707964f / 16;  // sin(16 top) is 1 in single precision
    ASSERT_EQ(std::sin(16 * top), 1.0f);
    expect_color(at(t, 0, 0, top), {0.435f, 0.87f, 1.8f}, 1e-6f);

    // Without noise the colour depends on z alone, in bands of period 2 pi / 16.
    const float period = 2 * pi / 16;
    for (float z : {0.01f, 0.05f, 0.2f, -0.33f})
        expect_color(at(t, 7, -3, z), at(t, -1, 2, z + period), 1e-4f, std::to_string(z));
}

// Against the cubic of the spline: the colour is 1.5 times a de Casteljau point of
// the segment the sine falls in, the High term weighted by 1 - t, the Low one by t.
TEST(MarbleTexture, BezierSegments) {
    x::MarbleTexture t;
    t.octaves = 0;
    t.high = shading_color(1, 1, 1);
    t.low = shading_color(0, 0, 0);
    for (float s : {-0.9f, -0.4f, 0.1f, 0.55f, 0.95f}) {
        const float z = std::asin(s) / 16;
        const float sine = std::sin(16 * z);
        float u = (0.5f * sine + 0.5f) * 6;
        const int i = static_cast<int>(u);
        u -= i;
        // The Bernstein form of the first de Casteljau point b0, of entries i .. i + 2.
        const shading_color* c = x::MarbleTexture::spline + i;
        const shading_color b0 = (1 - u) * (1 - u) * c[0] + 2 * u * (1 - u) * c[1] + u * u * c[2];
        expect_color(t.marble_color({0, 0, z}, 0), 1.5f * (1 - u) * b0, 1e-5f, std::to_string(s));
    }
}

TEST(MarbleTexture, FootprintGivesTheBands) {
    x::MarbleTexture t;
    t.local = false;
    x::MarbleTexture bands = t;
    bands.octaves = 0;
    for (const vec3& p : {vec3(0.13f, 0.2f, 0.3f), vec3(-2, 1.5f, 0.07f)}) {
        EXPECT_FALSE(same(at_hit(t, hit_at(p)), at(bands, p.x, p.y, p.z)));
        expect_color(at_hit(t, hit_at(p, {2, 0, 0}, {0, 0.1f, 0})), at(bands, p.x, p.y, p.z), 0);
        expect_color(at_hit(t, hit_at(p, {0, 0, 0}, {1.5f, 1.5f, 0})), at(bands, p.x, p.y, p.z), 0);
    }
}

// With Scale 2 on every axis the bump keeps 1 - 0.5 log2(12 s^2) octaves and its
// third component is sqrt(12) s, for s the side of the footprint.
TEST(MarbleTexture, BumpOctaveLimit) {
    x::MarbleTexture t;
    t.local = false;
    t.scale = {2, 2, 2};
    // A right triangle of side 1 whose texture area equals its surface area.
    const x::triangle tri(vec3(0, 0, 0.11f), vec3(1, 0, 0.11f), vec3(1, 1, 0.11f));
    const vec3 p(0.6f, 0.2f, 0.11f);
    for (float side : {0.002f, 0.05f, 0.3f}) {
        SCOPED_TRACE(side);
        x::ShadingRecord hit = hit_at(p);
        hit.geometry = const_cast<x::triangle*>(&tri);
        hit.footprint_area = side * side;
        const float s = x::ProceduralTexture::bump_side(hit);
        ASSERT_NEAR(s, side, 1e-6f);
        const vec3 n = t.bump_normal(hit);
        EXPECT_NEAR(n.z, std::sqrt(12.0f) * s, 1e-6f);
        const float count = std::min(8.0f, 1 - 0.5f * std::log2(12 * s * s));
        const float step = s / 16;
        const float y0 = t.marble_color(t.place(p), count).luminance();
        const float y1 = t.marble_color(t.place(p + vec3(step, 0, 0)), count).luminance();
        const float y2 = t.marble_color(t.place(p + vec3(0, step, 0)), count).luminance();
        EXPECT_NEAR(n.x, y1 - y0, 2e-6f);
        EXPECT_NEAR(n.y, y2 - y0, 2e-6f);
    }
}

// With Local set the bump steps along the tangents carried into the model's frame.
TEST(MarbleTexture, LocalBumpFollowsTheModelFrame) {
    x::MarbleTexture t;
    const vec3 p(0.3f, 0.2f, 0.11f);
    x::ShadingRecord world = hit_at(p);
    world.footprint_area = 1e-4f;
    x::ShadingRecord turned = world;
    // The model is turned a quarter about z and moved: the shading frame is turned
    // with it, so in model coordinates the hit and its tangents are the world one's.
    const x::transform frame({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {5, -3, 2}, x::transform::orthonormal);
    turned.model_frame = frame;
    turned.shading_frame = x::transform(frame.apply_vector({1, 0, 0}), frame.apply_vector({0, 1, 0}),
                                        frame.apply_vector({0, 0, 1}), frame.apply_point(p), x::transform::orthonormal);
    const vec3 a = t.bump_normal(world), b = t.bump_normal(turned);
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-6f);
    EXPECT_NE(a.x, 0.0f);
}

// --- wood ---

TEST(WoodTexture, Rings) {
    x::WoodTexture t;
    const shading_color high = t.high, low = t.low;
    struct Case {
        vec3 p;
        bool high;
    };
    // Along z (angle 0, height 0) the wobble is 0: rings every 0.3, two thirds High.
    const Case cases[] = {
        {{0, 0, 0}, true}, {{0, 0, 0.1f}, true}, {{0, 0, 0.2f}, false}, {{0, 0, 0.3f}, true},
        {{0, 0, 0.25f}, false}, {{0, 0, 0.35f}, true}, {{0, 0, 0.5f}, false},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(same(at(t, c.p.x, c.p.y, c.p.z), c.high ? high : low)) << c.p.z;
    EXPECT_EQ(x::WoodTexture::ring({0, 0, 0.1f}), 20u);
    EXPECT_EQ(x::WoodTexture::ring({0, 0, 0.2f}), 40u);
    EXPECT_EQ(x::WoodTexture::ring({0, 0, 0.3f}), 0u);
}

// A negative ring value is read through its low 32 bits: n = -99 gives 37, not 21.
TEST(WoodTexture, NegativeRingValues) {
    // At angle 0 and radius 0.1, the height sets the wobble s = sin(y / 150):
    // n = (0.1 + 2 s) 200 + 0.5 truncated.
    struct Case {
        float target;  // (r + 2 s) 200 + 0.5
        std::uint32_t ring;
    };
    const Case cases[] = {{-99.3f, 37}, {-0.7f, 0}, {0.6f, 0}, {-59.5f, 17}, {-1.5f, 15}};
    for (const Case& c : cases) {
        const double s = ((c.target - 0.5) / 200 - 0.1) / 2;
        const float y = static_cast<float>(150 * std::asin(s));
        const vec3 p(0, y, 0.1f);
        const float n = (0.1f + 2 * std::sin(20 * 0.0f + y / 150)) * 200 + 0.5f;
        ASSERT_NEAR(n, c.target, 0.01f);
        EXPECT_EQ(x::WoodTexture::ring(p), c.ring) << c.target;
    }
}

TEST(WoodTexture, ScaledHitsMatchExplicitCoordinates) {
    Engine e;
    Handle h = e.make("Wood Texture");
    ASSERT_TRUE(h->SetParameter(x::string("Scale X"), x::any(2.0f), nullptr));
    ASSERT_TRUE(h->SetParameter(x::string("Scale Z"), x::any(2.0f), nullptr));
    const x::WoodTexture& t = dynamic_cast<const x::WoodTexture&>(*texture_of(h)->GetConstTexture());
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> coordinate(-2, 2);
    for (int i = 0; i < 200; ++i) {
        const vec3 p(coordinate(rng), coordinate(rng), coordinate(rng));
        EXPECT_TRUE(same(at_hit(t, hit_at(p)), at(t, p.x, p.y, p.z)));
    }
    // The rings lie at half the radius.
    x::WoodTexture plain;
    for (float r : {0.05f, 0.1f, 0.125f, 0.2f, 0.7f})
        EXPECT_TRUE(same(at(t, 0, 0, r / 2), at(plain, 0, 0, r))) << r;
}

// --- windy ---

TEST(WindyTexture, OctaveCounts) {
    x::WindyTexture t;
    t.low = shading_color(0.1f, 0.2f, 0.3f);
    t.update_average();
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> coordinate(-3, 3);
    for (int i = 0; i < 100; ++i) {
        const vec3 p(coordinate(rng), coordinate(rng), coordinate(rng));
        for (bool symmetric : {false, true}) {
            t.symmetric = symmetric;
            // No strength: the Low Color.
            EXPECT_TRUE(same(t.windy_color(p, 0, 6), t.low));
            // No height: b = |S|, or 0 when symmetric.
            const float s = x::fractal_noise(0.8f * p, 0.5f, 3, 1, false);
            const float b = symmetric ? 0 : std::fabs(s);
            expect_color(t.windy_color(p, 3, 0), t.blend(b), 1e-6f);
        }
    }
}

TEST(WindyTexture, FootprintRemovesHeightFirst) {
    x::WindyTexture t;
    t.local = false;
    const vec3 p(0.37f, -0.2f, 0.61f);
    // m between 2^(1/32) and 2^3.125: the strength keeps 1 - 0.32 log2(m) octaves.
    for (float m : {1.03f, 2.0f, 8.5f}) {
        const float strength = 1 - 0.32f * std::log2(m);
        ASSERT_GT(strength, 0.0f);
        const shading_color got = at_hit(t, hit_at(p, {std::sqrt(m), 0, 0}, {0, 0.5f, 0}));
        expect_color(got, t.windy_color(p, strength, 0), 1e-6f, std::to_string(m));
    }
    for (float m : {8.8f, 100.0f}) expect_color(at_hit(t, hit_at(p, {0, 0, std::sqrt(m)}, {0, 0, 0})), t.low, 0);
    // No footprint: all octaves of both.
    EXPECT_TRUE(same(at_hit(t, hit_at(p)), at(t, p.x, p.y, p.z)));
}

// --- Voronoi ---

TEST(VoronoiTexture, FeatureTableIsTheCLibrarySequence) {
    const float* f = x::voronoi_feature_points();
    EXPECT_TRUE(x::voronoi_feature_points_filled());
    std::srand(1);
    std::vector<int> values(12000);
    for (int& v : values) v = std::rand();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f[i], static_cast<float>(values[i]) * 0x1p-31f);
    for (int i = 11997; i < 12000; ++i) EXPECT_EQ(f[i], static_cast<float>(values[i]) * 0x1p-31f);
    for (int i = 0; i < 12000; ++i) ASSERT_EQ(f[i], static_cast<float>(values[i]) * 0x1p-31f) << i;
}

// Another way to the same gap: every feature point of the 27 cells around p that
// lies in one of the eight searched cells and strictly inside the box, sorted.
float brute_force_gap(const vec3& p) {
    const float* f = x::voronoi_feature_points();
    float base[3], direction[3];
    for (int a = 0; a < 3; ++a) {
        base[a] = std::floor(p[a]);
        direction[a] = p[a] - base[a] < 0.5f ? -1.0f : 1.0f;
    }
    std::vector<float> d;
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
            for (int k = -1; k <= 1; ++k) {
                const int o[3] = {i, j, k};
                bool searched = true;
                for (int a = 0; a < 3; ++a) searched = searched && (o[a] == 0 || o[a] == direction[a]);
                if (!searched) continue;
                const float c[3] = {base[0] + i, base[1] + j, base[2] + k};
                int index[3];
                for (int a = 0; a < 3; ++a) index[a] = ((static_cast<int>(c[a]) % 10) + 10) % 10;
                const float* cell = f + ((index[0] * 10 + index[1]) * 10 + index[2]) * 12;
                for (int n = 0; n < 4; ++n) {
                    const vec3 q(c[0] + cell[3 * n], c[1] + cell[3 * n + 1], c[2] + cell[3 * n + 2]);
                    bool inside = true;
                    for (int a = 0; a < 3; ++a) inside = inside && q[a] > p[a] - 0.7f && q[a] < p[a] + 0.7f;
                    if (inside) d.push_back(length(q - p));
                }
            }
    std::sort(d.begin(), d.end());
    const float f1 = d.empty() ? -1 : d[0], f2 = d.size() < 2 ? -1 : d[1];
    return f2 - f1;
}

TEST(VoronoiTexture, GapAgainstBruteForce) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> coordinate(-25, 25);
    int with_cells = 0;
    for (int i = 0; i < 5000; ++i) {
        const vec3 p(coordinate(rng), coordinate(rng), coordinate(rng));
        const float gap = x::VoronoiTexture::distance_gap(p);
        EXPECT_NEAR(gap, brute_force_gap(p), 1e-6f);
        with_cells += gap > 0.09f;
    }
    EXPECT_GT(with_cells, 1000);  // the default bands leave most points inside cells
}

TEST(VoronoiTexture, RepeatsEveryTenUnits) {
    x::VoronoiTexture t;
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> grid(-64 * 40, 64 * 40);
    for (int i = 0; i < 2000; ++i) {
        const vec3 p(grid(rng) / 64.0f, grid(rng) / 64.0f, grid(rng) / 64.0f);
        const float gap = x::VoronoiTexture::distance_gap(p);
        // The distances are taken at other magnitudes: equal up to rounding.
        EXPECT_NEAR(x::VoronoiTexture::distance_gap(p + vec3(10, 0, 0)), gap, 2e-5f);
        EXPECT_NEAR(x::VoronoiTexture::distance_gap(p + vec3(0, -10, 0)), gap, 2e-5f);
        EXPECT_NEAR(x::VoronoiTexture::distance_gap(p + vec3(0, 0, 20)), gap, 2e-5f);
        const bool near_a_border = std::fabs(gap - 0.03f) < 1e-4f || std::fabs(gap - 0.09f) < 1e-4f;
        if (!near_a_border) {
            EXPECT_TRUE(same(at(t, p.x + 10, p.y - 10, p.z + 10), at(t, p.x, p.y, p.z)));
        }
    }
}

TEST(VoronoiTexture, Bands) {
    x::VoronoiTexture t;
    t.cell = shading_color(0, 0, 1);
    t.ridge = shading_color(0, 1, 0);
    t.plateau = shading_color(1, 0, 0);
    // Without footprint: K below Plateau, up to Plateau + Ridge inclusive, beyond.
    struct Case {
        float plateau, ridge, gap;
        shading_color want;
    };
    const Case cases[] = {
        {0, 0, -0.5f, t.plateau}, {0, 0, 0, t.ridge},         {0, 0, 1e-6f, t.cell},
        {0.03f, 0.06f, 0.0299f, t.plateau}, {0.03f, 0.06f, 0.03f, t.ridge},
        {0.03f, 0.06f, 0.03f + 0.06f, t.ridge}, {0.03f, 0.06f, 0.0901f, t.cell},
        {0.03f, 0.06f, 0, t.plateau},  // no point in the search box
    };
    for (const Case& c : cases) {
        t.plateau_width = c.plateau;
        t.ridge_width = c.ridge;
        expect_color(t.band_color(c.gap, -1), c.want, 0, std::to_string(c.gap));
    }
    // With a footprint of width 0.02 the borders blend over 0.02.
    t.plateau_width = 0.03f;
    t.ridge_width = 0.06f;
    expect_color(t.band_color(0.019f, 0.02f), t.plateau, 0);
    expect_color(t.band_color(0.03f, 0.02f), {0.5f, 0.5f, 0}, 1e-5f);
    expect_color(t.band_color(0.06f, 0.02f), t.ridge, 0);
    expect_color(t.band_color(0.085f, 0.02f), {0, 0.75f, 0.25f}, 1e-5f);
    expect_color(t.band_color(0.2f, 0.02f), t.cell, 0);
    // A footprint wider than the ridge: the plateau-to-ridge blend wins where both apply.
    expect_color(t.band_color(0.07f, 0.1f), {0.1f, 0.9f, 0}, 1e-5f);
    // At a hit the width is the length of both footprint vectors together.
    t.local = false;
    const vec3 p(0.3f, 0.4f, 0.5f);
    const float gap = x::VoronoiTexture::distance_gap(p);
    expect_color(at_hit(t, hit_at(p, {0.03f, 0, 0}, {0, 0, 0.04f})), t.band_color(gap, 0.05f), 0);
    expect_color(at_hit(t, hit_at(p)), t.band_color(gap, -1), 0);
    // A point whose search box holds a single feature point: K = -1 - F1, the plateau.
    EXPECT_LT(x::VoronoiTexture::distance_gap({0.06f, 0.11f, 7.51f}), -1.0f);
    expect_color(at(t, 0.06f, 0.11f, 7.51f), t.plateau, 0);
    // No point is found for coordinates that are not finite: the plateau band.
    expect_color(at(t, std::nanf(""), 0, 0), t.plateau, 0);
}

// --- every texture here over extreme points ---

TEST(NoiseTextures, ExtremePointsGiveDefinedColours) {
    Engine e;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    const float finite[] = {0, 0.5f, -0.5f, 1e4f, -1e4f, 3e9f, -3e9f, 1e20f, 1e30f, -1e30f, 3e38f};
    const float other[] = {inf, -inf, nan};
    for (const ModuleCase& c : module_cases()) {
        SCOPED_TRACE(c.name);
        Handle h = e.make(c.name);
        const x::texture& t = *texture_of(h)->GetConstTexture();
        // The most octaves, so that the sums reach the largest coordinates.
        for (const char* octaves : {"Octaves", "Strength Octaves", "Height Octaves"}) {
            if (h->HasParameter(x::string(octaves), nullptr)) {
                ASSERT_TRUE(h->SetParameter(x::string(octaves), x::any(32), nullptr));
            }
        }
        for (float a : finite)
            for (float b : finite)
                for (float w : {0.25f, -1e30f, 1e30f}) {
                    const shading_color colour = at(t, a, b, w);
                    EXPECT_TRUE(std::isfinite(colour.r) && std::isfinite(colour.g) && std::isfinite(colour.b))
                        << a << " " << b << " " << w;
                    const shading_color hit = at_hit(t, hit_at({a, w, b}, {0.01f, 0, 0}, {0, 0.01f, 0}));
                    EXPECT_TRUE(std::isfinite(hit.r) && std::isfinite(hit.g) && std::isfinite(hit.b));
                }
        for (float a : other)
            for (float b : {0.5f, inf, nan}) {
                shading_color colour = at(t, a, b, 0.5f);
                colour = at(t, b, 0.5f, a);
                x::ShadingRecord hit = hit_at({0.1f, 0.2f, 0.3f}, {a, 0, 0}, {0, b, 0});
                t.evaluate(vec3(0, 0, 1), hit, colour);
                hit.footprint_area = a;
                hit.differentials_valid = 0;
                t.bump_normal(hit);
            }
    }
}

}  // namespace
