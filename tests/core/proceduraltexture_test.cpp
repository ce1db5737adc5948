// The procedural texture base (placement, the finite-difference bump normal and its
// step) and the checker template on it.
#include "core/geometry/shapes/triangle.h"
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/procedural/checker_texture.h"
#include "core/shading/textures/proceduraltexture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using x::shading_color;
using x::vec2;
using x::vec3;

// Grey rising with x: luminance x (up to the luminance weights' sum).
class Ramp : public x::ProceduralTexture {
public:
    void evaluate_at(float u, float, float, x::shading_color& out) const override {
        out = x::shading_color(u, u, u);
    }
};

const float weights = 0.265103f + 0.670107f + 0.0647906f;

// A right triangle of side 1 at height z: with the default texture corners its
// texture area equals its surface area (ratio 1).
x::triangle unit_triangle(float z) { return x::triangle(vec3(0, 0, z), vec3(1, 0, z), vec3(1, 1, z)); }

// A hit at a point of the triangle, identity frames, footprint of the given area.
x::ShadingRecord hit_on(const x::triangle& tri, const vec3& p, float footprint_area) {
    x::ShadingRecord hit;
    hit.geometry = const_cast<x::triangle*>(&tri);
    hit.shading_frame.origin = p;
    hit.footprint_area = footprint_area;
    return hit;
}

bool same(const shading_color& a, const shading_color& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

TEST(ProceduralTexture, Defaults) {
    Ramp t;
    EXPECT_TRUE(t.is_procedural());
    EXPECT_EQ(t.base_frequency(), 1.0f);
    EXPECT_TRUE(t.local);
    EXPECT_EQ(t.scale.y, 1.0f);
    x::vec3 p = t.place({1, 2, 3});
    EXPECT_EQ(p.x, 1.0f);
    t.scale = {2, 2, 2};
    t.offset = {1, 0, 0};
    p = t.place({1, 2, 3});
    EXPECT_EQ(p.x, 3.0f);
    EXPECT_EQ(p.y, 4.0f);
    EXPECT_EQ(p.z, 6.0f);
}

TEST(ProceduralTexture, BumpNormalIsTheLuminanceGradient) {
    Ramp t;
    t.local = false;
    x::triangle tri = unit_triangle(0);
    // A footprint below 1e-6: step 0.001.
    x::ShadingRecord hit = hit_on(tri, {0.5f, 0.25f, 0}, 1e-7f);
    x::vec3 n = t.bump_normal(hit);
    EXPECT_NEAR(n.x, 0.001f * weights, 1e-6);
    EXPECT_NEAR(n.y, 0.0f, 1e-7);
    EXPECT_NEAR(n.z, 0.001f * std::sqrt(3.0f), 1e-7);

    // A footprint of 0.04 texture units: step 0.2.
    hit = hit_on(tri, {0.5f, 0.25f, 0}, 0.04f);
    n = t.bump_normal(hit);
    EXPECT_NEAR(n.x, 0.2f * weights, 1e-5);
    EXPECT_NEAR(n.z, 0.2f * std::sqrt(3.0f), 1e-5);

    // Footprint vectors win over the stored area: |(0.3, 0, 0) x (0, 0.3, 0)| = 0.09.
    hit.differentials_valid = 1;
    hit.dp_dx = {0.3f, 0, 0};
    hit.dp_dy = {0, 0.3f, 0};
    EXPECT_NEAR(t.bump_normal(hit).z, 0.3f * std::sqrt(3.0f), 1e-5);

    // In the model's frame: the tangent turned to -x gives a falling ramp.
    t.local = true;
    hit = hit_on(tri, {0.5f, 0.25f, 0}, 0.04f);
    hit.model_frame = x::transform({-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 0}, x::transform::orthonormal);
    n = t.bump_normal(hit);
    EXPECT_NEAR(n.x, -0.2f * weights, 1e-5);
}

// The step follows the model's own coordinates, not what a bitmap evaluated on the
// same hit left in its coordinate cache (placement, projection, coordinate list).
TEST(ProceduralTexture, BumpStepIsIndependentOfBitmapsOnTheHit) {
    x::CheckerTexture checker;
    checker.local = false;
    // Twice the unit triangle's sides: texture area per surface area 1/4.
    const float z = 0.0625f;
    x::triangle tri(vec3(0, 0, z), vec3(2, 0, z), vec3(2, 2, z));
    const vec3 p(0.7f, 0.2f, z);  // inside a cell, 0.05 from its borders
    x::ShadingRecord fresh = hit_on(tri, p, 1e-4f);
    const vec3 alone = checker.bump_normal(fresh);
    ASSERT_NEAR(alone.z, 0.005f * std::sqrt(3.0f), 1e-6f);

    x::array<vec2> own;  // a list of its own, four times the default area
    for (vec2 c : {vec2(0, 0), vec2(2, 0), vec2(2, 2)}) own.push_back(c);
    struct Case {
        const char* what;
        float scale;
        std::int32_t projection;
        bool own_list;
    } cases[] = {
        {"scaled", 4, x::BitmapTexture::projection_uv, false},
        {"cubic", 1, x::BitmapTexture::projection_cubic, false},
        {"own list", 1, x::BitmapTexture::projection_uv, true},
        {"own list, scaled", 3, x::BitmapTexture::projection_uv, true},
    };
    for (const Case& c : cases) {
        x::BitmapTexture bitmap;
        bitmap.scale_x = bitmap.scale_y = c.scale;
        bitmap.projection = c.projection;
        if (c.own_list) bitmap.coordinates = own;
        x::ShadingRecord hit = hit_on(tri, p, 1e-4f);
        shading_color ignored;
        bitmap.evaluate(vec3(0, 0, 1), hit, ignored);
        ASSERT_TRUE(hit.texture_coordinates_valid) << c.what;
        EXPECT_NE(hit.texture_area_ratio, 0.25f) << c.what;  // the cache does carry the placement
        const vec3 after = checker.bump_normal(hit);
        EXPECT_EQ(after.z, alone.z) << c.what;
        EXPECT_EQ(after.x, alone.x) << c.what;
        // The bitmap's cache is left as it was.
        EXPECT_TRUE(hit.texture_coordinates_valid) << c.what;
    }
}

TEST(CheckerTexture, CellsOfTheDefaultChecker) {
    x::CheckerTexture checker;
    const shading_color high(1, 1, 1), low(0, 0, 0);
    struct Case {
        vec3 p;
        bool is_high;
    } cases[] = {
        {{0, 0, 0}, true},          {{0.1f, 0, 0}, true},          {{0.125f, 0.125f, 0}, true},
        {{-0.125f, 0, 0}, true},    {{0.125f, 0, 0}, false},       {{0.125f, 0.125f, 0.125f}, false},
        {{-0.0625f, 0, 0}, false},  {{0, -0.25f, 0}, false},       {{0, 0, -0.2f}, true},
        {{-0.0001f, 0, 0}, false},  {{0.2499f, 0, 0}, false},      {{0.25f, 0, 0}, true},
    };
    for (const Case& c : cases) {
        shading_color out;
        checker.evaluate_at(c.p.x, c.p.y, c.p.z, out);
        EXPECT_TRUE(same(out, c.is_high ? high : low)) << c.p.x << " " << c.p.y << " " << c.p.z;
    }
    EXPECT_FALSE(checker.is_black());
    EXPECT_FALSE(checker.is_uniform());
    EXPECT_FALSE(checker.is_white());
    EXPECT_TRUE(checker.is_procedural());
    EXPECT_EQ(checker.kind(), 7);
    EXPECT_EQ(checker.base_frequency(), 8.0f);

    // Both colours black: still not black, so a module over it is never void.
    x::CheckerTexture dark(low, low);
    EXPECT_FALSE(dark.is_black());
    shading_color average;
    x::CheckerTexture red(shading_color(1, 0, 0), high);
    red.average_color(average);
    EXPECT_TRUE(same(average, shading_color(1, 0.5f, 0.5f)));
}

TEST(CheckerTexture, PlacementScalesAndShiftsTheCells) {
    x::CheckerTexture checker;
    shading_color out;
    // Scale X 2: cells 1/16 wide along x.
    checker.scale.x = 2;
    checker.evaluate_at(0.0625f, 0, 0, out);
    EXPECT_EQ(out.r, 0.0f);
    checker.evaluate_at(0.125f, 0, 0, out);
    EXPECT_EQ(out.r, 1.0f);
    // Offset X 1/8 swaps the colours along x.
    checker.scale.x = 1;
    checker.offset.x = 0.125f;
    for (float x : {0.0f, 0.1f, 0.125f, -0.0625f}) {
        shading_color shifted, plain;
        checker.evaluate_at(x, 0, 0, shifted);
        x::CheckerTexture().evaluate_at(x, 0, 0, plain);
        EXPECT_EQ(shifted.r, 1 - plain.r) << x;
    }
}

// Huge and non-finite coordinates give a colour, with no float converted outside the
// integer range (the undefined-behaviour sanitizer watches the conversions).
TEST(CheckerTexture, CellParityOfHugeAndNonFiniteCoordinates) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float q;
        bool odd;
    } cases[] = {
        {0, false},           {-0.0f, false},     {0.99f, false},      {1, true},          {-0.5f, true},
        {-1, false},          {-1.5f, false},     {16777215, true},    {16777216, false},  {-16777215, false},
        {3e38f, false},       {-3e38f, false},    {inf, false},        {-inf, false},      {nan, false},
    };
    for (const Case& c : cases) EXPECT_EQ(x::CheckerCellOdd(c.q), c.odd) << c.q;

    x::CheckerTexture checker;
    shading_color out(0.5f, 0.5f, 0.5f);
    checker.evaluate_at(nan, inf, -3e38f, out);
    EXPECT_EQ(out.r, 1.0f);
    checker.scale = {1e30f, 1e30f, 1e30f};
    checker.evaluate_at(1e30f, 0.1f, 0, out);  // 8e60 overflows to infinity: an even cell
    EXPECT_EQ(out.r, 1.0f);
}

TEST(CheckerTexture, LocalCoordinatesFollowTheModelFrame) {
    x::CheckerTexture checker;
    for (float shift : {1.0f, 0.125f}) {
        x::ShadingRecord hit;
        hit.model_frame = x::transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {shift, 0, 0}, x::transform::orthonormal);
        hit.shading_frame.origin = {shift, 0, 0};
        shading_color local, at_origin;
        checker.evaluate(vec3(0, 0, 1), hit, local);
        checker.evaluate_at(0, 0, 0, at_origin);
        EXPECT_TRUE(same(local, at_origin)) << shift;
        EXPECT_TRUE(hit.local_point_valid);
        EXPECT_EQ(hit.local_point.x, 0.0f);
    }
    // World coordinates: (0.125, 0, 0) is a low cell.
    checker.local = false;
    x::ShadingRecord hit;
    hit.model_frame = x::transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.125f, 0, 0}, x::transform::orthonormal);
    hit.shading_frame.origin = {0.125f, 0, 0};
    shading_color world;
    checker.evaluate(vec3(0, 0, 1), hit, world);
    EXPECT_EQ(world.r, 0.0f);
}

// Inside a cell the three probes see one colour: the normal is (0, 0, step * |scale|),
// with step the side of the footprint in texture units, or 0.001 below an area of 1e-6.
TEST(CheckerTexture, BumpInsideACell) {
    x::CheckerTexture checker;
    checker.local = false;
    x::triangle tri = unit_triangle(0.0625f);
    struct Case {
        float footprint;
        float step;
    } cases[] = {{1e-4f, 0.01f}, {0.0025f, 0.05f}, {9e-7f, 0.001f}, {0, 0.001f}};
    for (const Case& c : cases) {
        x::ShadingRecord hit = hit_on(tri, {0.7f, 0.2f, 0.0625f}, c.footprint);
        vec3 n = checker.bump_normal(hit);
        EXPECT_EQ(n.x, 0.0f) << c.footprint;
        EXPECT_EQ(n.y, 0.0f) << c.footprint;
        EXPECT_NEAR(n.z, c.step * std::sqrt(3.0f), 1e-6f) << c.footprint;
    }
    // Across a border one step away along x: the gradient of white to black.
    x::ShadingRecord hit = hit_on(tri, {0.7495f, 0.2f, 0.0625f}, 1e-4f);
    vec3 n = checker.bump_normal(hit);
    EXPECT_NEAR(std::fabs(n.x), weights, 1e-5f);
    EXPECT_EQ(n.y, 0.0f);
}

}  // namespace
