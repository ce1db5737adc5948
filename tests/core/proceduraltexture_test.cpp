// The procedural texture base: placement and the finite-difference bump normal.
#include "core/shading/proceduraltexture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Grey rising with x: luminance x (up to the luminance weights' sum).
class Ramp : public x::ProceduralTexture {
public:
    void evaluate_at(float u, float, float, x::shading_color& out) const override {
        out = x::shading_color(u, u, u);
    }
};

const float weights = 0.265103f + 0.670107f + 0.0647906f;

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
    x::ShadingRecord hit;
    hit.shading_frame.origin = {0.5f, 0, 0};
    // A footprint below 1e-6: step 0.001.
    x::vec3 n = t.bump_normal(hit);
    EXPECT_NEAR(n.x, 0.001f * weights, 1e-6);
    EXPECT_NEAR(n.y, 0.0f, 1e-7);
    EXPECT_NEAR(n.z, 0.001f * std::sqrt(3.0f), 1e-7);

    // A footprint of 0.04 texture units: step 0.2.
    hit.footprint_area = 0.04f;
    hit.texture_area_ratio = 1;
    n = t.bump_normal(hit);
    EXPECT_NEAR(n.x, 0.2f * weights, 1e-5);
    EXPECT_NEAR(n.z, 0.2f * std::sqrt(3.0f), 1e-5);

    // In the model's frame: the tangent turned to -x gives a falling ramp.
    t.local = true;
    hit.model_frame = x::transform({-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, 0}, x::transform::orthonormal);
    n = t.bump_normal(hit);
    EXPECT_NEAR(n.x, -0.2f * weights, 1e-5);
}

}  // namespace
