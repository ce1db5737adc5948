// Placing one brush instance: the minimum distance (a squared radius), the grid rule,
// orientation, the random perturbations checked against the generator's own draws, and
// draws consumed by a refused point.
#include "Interface/scene/tools/instancing_brush_state.h"

#include "core/math/random.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using x::transform;
using x::vec3;

transform at(float x, float y, float z) { return transform(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(x, y, z), 1); }

// A fresh package and empty points, the model's reference at its origin.
struct InstancePlacement : ::testing::Test {
    InstancingBrushSettings settings;
    void SetUp() override {
        ForgetBrushPackage();
        brushPackage = x::iconnector<Oxel::ModelPackage>::owning(new Oxel::ModelPackage);
        brushModelToLocal = transform();
        brushModelFrame = transform();
        brushDistanceScale = 1;
    }
    void TearDown() override { ForgetBrushPackage(); }
    std::size_t placed() const { return brushPackage->GetInstanceCount(); }
    const transform& last() const { return brushPackage->instanceFrames[placed() - 1]; }
};

void expect_orthonormal_right_handed(const transform& f) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(length(f.axis(i)), 1, 1e-6) << i;
    EXPECT_NEAR(dot(f.x_axis, f.y_axis), 0, 1e-6);
    EXPECT_NEAR(dot(f.y_axis, f.z_axis), 0, 1e-6);
    EXPECT_NEAR(dot(f.x_axis, f.z_axis), 0, 1e-6);
    EXPECT_NEAR(dot(cross(f.x_axis, f.y_axis), f.z_axis), 1, 1e-6);
}

TEST_F(InstancePlacement, DistanceIsASquaredRadiusAndStrict) {
    struct Case {
        float distance, scale, offset;
        bool accepted;
    };
    const Case cases[] = {
        {1, 4, 1.99f, false},  // r^2 = 4: refused within 2, not within 4
        {1, 4, 2.0f, true},    // exactly r^2: accepted
        {1, 4, 3.0f, true},
        {0, 1, 0.05f, false},  // 0 counts as 0.01
        {0, 1, 0.1f, true},
        {0, 1, 0.2f, true},
        {-3, 1, 0.05f, false},
        {2, 0, 0.0f, true},    // a model without extent is never kept apart
    };
    for (const Case& c : cases) {
        SetUp();
        settings.distance = c.distance;
        brushDistanceScale = c.scale;
        ASSERT_TRUE(PlaceBrushInstance(settings, at(0, 0, 0)));
        EXPECT_EQ(PlaceBrushInstance(settings, at(c.offset, 0, 0)), c.accepted) << c.distance << " " << c.offset;
        EXPECT_EQ(placed(), c.accepted ? 2u : 1u);
        EXPECT_EQ(brushPoints.point_count(), placed());
    }
}

TEST_F(InstancePlacement, GridSnapsToTheNearestMultipleHalfwayTowardsZero) {
    const float cases[][3] = {{2.5f, 1, 2}, {-2.5f, 1, -2}, {-2.6f, 1, -3}, {2.6f, 1, 3},
                              {2.4f, 1, 2}, {7, 2.5f, 7.5f}, {-6.25f, 2.5f, -5}, {3.3f, 0, 3.3f}, {3.3f, -1, 3.3f}};
    for (const auto& c : cases) EXPECT_EQ(SnapToGrid(c[0], c[1]), c[2]) << c[0] << " spacing " << c[1];
    settings.useGrid = true;
    settings.gridX = 1;
    settings.gridY = 0;
    settings.gridZ = 0.5f;
    ASSERT_TRUE(PlaceBrushInstance(settings, at(-2.5f, 0.3f, 0.8f)));
    EXPECT_EQ(last().origin, vec3(-2, 0.3f, 1));
    EXPECT_TRUE(brushPoints.has_point_within(vec3(-2, 0.3f, 1), 1e-12f));
    settings.useGrid = false;
    ASSERT_TRUE(PlaceBrushInstance(settings, at(12.5f, 0.3f, 0.8f)));
    EXPECT_EQ(last().origin, vec3(12.5f, 0.3f, 0.8f));
}

TEST_F(InstancePlacement, PlainPlacementIsTheSurfaceFrameAfterTheModelsOffset) {
    brushModelToLocal = at(-1, -0.5f, -2.5f);
    const transform surface(vec3(0, 0, 1), vec3(1, 0, 0), vec3(0, 1, 0), vec3(3, 4, 5), 1);
    ASSERT_TRUE(PlaceBrushInstance(settings, surface));
    const transform& f = last();
    EXPECT_EQ(f.x_axis, surface.x_axis);
    EXPECT_EQ(f.z_axis, surface.z_axis);
    EXPECT_EQ(f.origin, vec3(3, 4, 5) + vec3(0, 0, -1) + vec3(-0.5f, 0, 0) + vec3(0, -2.5f, 0));
    EXPECT_TRUE(brushPoints.has_point_within(vec3(3, 4, 5), 1e-12f));  // the surface point, not the offset
}

TEST_F(InstancePlacement, DirectionBlendsTowardsTheModelsOwnFrame) {
    // The model stands along +x; the surface faces +z.
    brushModelFrame = transform(vec3(0, 1, 0), vec3(0, 0, 1), vec3(1, 0, 0), vec3(0, 0, 0), 1);
    settings.direction = 0.5f;
    ASSERT_TRUE(PlaceBrushInstance(settings, at(0, 0, 0)));
    expect_orthonormal_right_handed(last());
    const float h = std::sqrt(0.5f);
    EXPECT_NEAR(last().z_axis.x, h, 1e-6);
    EXPECT_NEAR(last().z_axis.z, h, 1e-6);
    EXPECT_EQ(last().kind, 1);

    // Fully the model's frame, turned over to the back when the front side is off.
    settings.direction = 1;
    settings.frontSide = false;
    ASSERT_TRUE(PlaceBrushInstance(settings, at(10, 0, 0)));
    EXPECT_EQ(last().x_axis, vec3(0, 1, 0));
    EXPECT_EQ(last().y_axis, vec3(0, 0, -1));
    EXPECT_EQ(last().z_axis, vec3(-1, 0, 0));
    // The back side alone: a half turn about the surface's X axis.
    settings.direction = 0;
    ASSERT_TRUE(PlaceBrushInstance(settings, at(20, 0, 0)));
    EXPECT_EQ(last().y_axis, vec3(0, -1, 0));
    EXPECT_EQ(last().z_axis, vec3(0, 0, -1));
}

// The generator's next draws, read from a copy of its state.
float peek(x::MersenneTwisterState& copy) { return copy.next(); }

TEST_F(InstancePlacement, PerturbationsFollowTheirDraws) {
    settings.normalPerturbation = 0.5f;
    settings.rollPerturbation = 0.25f;
    settings.scalePerturbation = 1;
    for (int i = 0; i < 20; ++i) {
        x::MersenneTwisterState copy = x::GlobalRandom;
        float phi = peek(copy) * 6.2831855f, u_tilt = peek(copy), u_roll = peek(copy), u_scale = peek(copy);
        ASSERT_TRUE(PlaceBrushInstance(settings, at(float(10 * i), 0, 0)));
        const transform& f = last();
        float v = (2 * u_scale - 1) * 0.99f;
        float factor = v < 0 ? 1 + v : 1 / (1 - v);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(length(f.axis(a)), factor, 1e-5f * factor) << i;
        // The normal tilts by the drawn angle, towards the drawn direction's normal plane.
        float tilt = u_tilt * 3.1415927f * 0.5f;
        vec3 z = f.z_axis / factor;
        EXPECT_NEAR(std::acos(std::fmin(1.0f, z.z)), tilt, 2e-3f) << i;
        EXPECT_NEAR(dot(z, vec3(std::cos(phi), std::sin(phi), 0)), 0, 1e-5f) << i;
        // Undoing the tilt leaves the roll: the x axis turned by the drawn angle about z.
        float roll = (2 * u_roll - 1) * 3.1415927f * 0.25f;
        float dx = dot(f.x_axis / factor, vec3(std::cos(phi), std::sin(phi), 0));
        float dy = dot(f.y_axis / factor, vec3(std::cos(phi), std::sin(phi), 0));
        EXPECT_NEAR(dx, std::cos(roll - phi), 1e-4f) << i;
        EXPECT_NEAR(-dy, std::sin(roll - phi), 1e-4f) << i;
    }
}

TEST_F(InstancePlacement, RefusedPointStillConsumesItsDraws) {
    settings.normalPerturbation = 0.1f;
    settings.rollPerturbation = 0.1f;
    settings.scalePerturbation = 0.1f;
    ASSERT_TRUE(PlaceBrushInstance(settings, at(0, 0, 0)));
    x::MersenneTwisterState copy = x::GlobalRandom;
    for (int i = 0; i < 4; ++i) copy.next();
    EXPECT_FALSE(PlaceBrushInstance(settings, at(0.5f, 0, 0)));
    EXPECT_EQ(placed(), 1u);
    EXPECT_EQ(x::GlobalRandom.next(), copy.next());
    EXPECT_EQ(x::GlobalRandom.next(), copy.next());
}

TEST_F(InstancePlacement, NothingIsPlacedWithoutAPackage) {
    ForgetBrushPackage();
    EXPECT_FALSE(PlaceBrushInstance(settings, at(0, 0, 0)));
    EXPECT_EQ(brushPoints.point_count(), 0u);
}

}  // namespace
