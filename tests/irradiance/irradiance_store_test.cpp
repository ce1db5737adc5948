// The irradiance cache's stores: root cubes, insertion by size, the lookup's
// errors and weights, the in-front test, gradient extrapolation and the clamping
// of neighbour radii.
#include "modules/irradiance-estimators/irradiance_store.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using x::IrradianceGradientRecord;
using x::IrradianceQuery;
using x::IrradianceRecord;
using x::IrradianceStore;
using x::IrradianceTree;
using x::vec3;

constexpr float degrees = 3.14159265f / 180;

IrradianceRecord Record(const vec3& p, const vec3& n, float e, float radius) {
    IrradianceRecord r;
    r.position = p;
    r.normal = n;
    r.irradiance[0] = r.irradiance[1] = r.irradiance[2] = e;
    r.inverse_radius = 1 / radius;
    return r;
}

IrradianceQuery Query(const vec3& p, const vec3& n, float a) {
    IrradianceQuery q;
    q.start(p, n, a);
    return q;
}

x::transform FrameAt(const vec3& p, const vec3& n) { return x::transform::frame_from_normal(p, n); }

TEST(IrradianceStore, RootCubesFollowTheSceneBox) {
    struct Case {
        vec3 min, max;
        float side;
    } cases[] = {
        {{0, 0, 0}, {2, 1, 0}, 2},          // flat in z: the largest extent
        {{-1, -3, 2}, {0, 1, 2.5f}, 4},     // anchored at the minimum
        {{5, 5, 5}, {5, 5, 5}, 0},          // a point
    };
    for (const Case& c : cases) {
        IrradianceTree root;
        root.reset_root(c.min, c.max);
        const float margin = c.side > 0 ? 0.00001f * c.side : 0.00001f;
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_FLOAT_EQ(root.min[axis], c.min[axis] - margin);
            EXPECT_FLOAT_EQ(root.max[axis], c.min[axis] + c.side + margin);
        }
    }
    IrradianceTree point;
    point.reset_root({0, 0, 0}, {0, 0, 0});
    EXPECT_FLOAT_EQ(point.max.x - point.min.x, 0.00002f);
}

TEST(IrradianceStore, RecordsLiveAtTheFirstNodeNarrowerThanFourTimesTheirSize) {
    IrradianceTree root;
    root.reset_root({0, 0, 0}, {1, 1, 1});  // side 1.00002
    // 4 h = 0.3: the path goes 1 -> 0.5 -> 0.25, the first node narrower than 0.3.
    root.insert(Record({0.9f, 0.1f, 0.6f}, {0, 0, 1}, 1, 1), 0.075f);
    ASSERT_EQ(root.child_count, 8u);
    const IrradianceTree* half = root.children[1 | 4];  // upper x, lower y, upper z
    ASSERT_EQ(half->child_count, 8u);
    const IrradianceTree* quarter = half->children[1];
    EXPECT_EQ(quarter->records.size(), 1u);
    EXPECT_EQ(quarter->child_count, 0u);
    EXPECT_NEAR(quarter->max.x - quarter->min.x, 0.25f, 1e-5f);
    EXPECT_EQ(quarter->parent, half);
    // An insertion size above a quarter of the root's side stays at the root.
    root.insert(Record({0.1f, 0.1f, 0.1f}, {0, 0, 1}, 1, 1), 0.26f);
    EXPECT_EQ(root.records.size(), 1u);
    EXPECT_EQ(root.record_count(), 2u);
    // A reset drops every child and record.
    root.reset_root({0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(root.child_count, 0u);
    EXPECT_EQ(root.record_count(), 0u);
}

TEST(IrradianceStore, ErrorsAndWeightsOfSingleRecords) {
    const vec3 p{0.5f, 0.5f, 0.5f}, up{0, 0, 1};
    const vec3 tilted{std::sin(10 * degrees), 0, std::cos(10 * degrees)};
    // Same point and normal: error 0, weight 2, a full-validity record.
    {
        IrradianceTree root;
        root.reset_root({0, 0, 0}, {1, 1, 1});
        root.insert(Record(p, up, 3, 0.1f), 0.1f);
        IrradianceQuery q = Query(p, up, 0.25f);
        x::lookup(root, q);
        EXPECT_FLOAT_EQ(q.weight, 2);
        EXPECT_EQ(q.count, 1u);
        float out[3] = {-1, -1, -1};
        EXPECT_TRUE(IrradianceStore::interpolate(root, FrameAt(p, up), out, 0.25f));
        EXPECT_FLOAT_EQ(out[0], 3);
    }
    // Ten degrees apart: error 0.3, weight 0.8 at a = 0.25, not at full validity.
    {
        EXPECT_NEAR(x::record_error(p, tilted, 10, Query(p, up, 0.25f)), 0.3f, 1e-4f);
        IrradianceTree root;
        root.reset_root({0, 0, 0}, {1, 1, 1});
        root.insert(Record(p, tilted, 3, 0.1f), 0.1f);
        IrradianceQuery q = Query(p, up, 0.25f);
        x::lookup(root, q);
        EXPECT_NEAR(q.weight, 0.8f, 1e-3f);
        EXPECT_EQ(q.count, 0u);
        float out[3] = {-1, -1, -1};
        EXPECT_FALSE(IrradianceStore::interpolate(root, FrameAt(p, up), out, 0.25f));
        EXPECT_EQ(out[0], -1);  // untouched
    }
    // Records whose errors lie between a and 2a: a weight but no count.
    {
        IrradianceTree root;
        root.reset_root({0, 0, 0}, {1, 1, 1});
        // Distance error 0.4 d / R with R = 0.1: d = 0.1 gives 0.4, d = 0.08 gives 0.32.
        root.insert(Record(p + vec3{0.1f, 0, 0}, up, 1, 0.1f), 0.1f);
        root.insert(Record(p + vec3{0, 0.08f, 0}, up, 2, 0.1f), 0.1f);
        IrradianceQuery q = Query(p, up, 0.25f);
        x::lookup(root, q);
        EXPECT_GT(q.weight, 0);
        EXPECT_EQ(q.count, 0u);
        float out[3];
        EXPECT_FALSE(IrradianceStore::interpolate(root, FrameAt(p, up), out, 0.25f));
    }
    // An empty store never answers.
    {
        IrradianceTree root;
        root.reset_root({0, 0, 0}, {1, 1, 1});
        float out[3];
        EXPECT_FALSE(IrradianceStore::interpolate(root, FrameAt(p, up), out, 0.25f));
    }
}

TEST(IrradianceStore, PointsSlightlyBehindARecordStillUseIt) {
    const vec3 p{0.5f, 0.5f, 0.5f}, up{0, 0, 1};
    // d from the record to the request, 0.1 long; its cosine with the normals' sum
    // (2 up) is the height over the length.
    struct Case {
        float cosine;
        bool used;
    } cases[] = {{0.0f, true}, {-0.04f, true}, {-0.06f, false}, {-0.5f, false}, {0.5f, true}};
    for (const Case& c : cases) {
        const float h = 0.1f * c.cosine, s = 0.1f * std::sqrt(1 - c.cosine * c.cosine);
        IrradianceTree root;
        root.reset_root({0, 0, 0}, {1, 1, 1});
        root.insert(Record(p, up, 1, 1), 0.1f);
        IrradianceQuery q = Query(p + vec3{s, 0, h}, up, 0.5f);
        x::lookup(root, q);
        EXPECT_EQ(q.count, c.used ? 1u : 0u) << c.cosine;
    }
}

TEST(IrradianceStore, GradientRecordsExtrapolateAndLeaveOutNegativeChannels) {
    const vec3 p{0.5f, 0.5f, 0.5f}, up{0, 0, 1};
    IrradianceGradientRecord r{};
    r.position = p;
    r.normal = up;
    r.irradiance[0] = 1, r.irradiance[1] = 1, r.irradiance[2] = 1;
    r.inverse_radius = 1;  // R = 1
    // Red grows by 2 per unit of x, blue falls by 30 per unit of x.
    r.translational[0] = 2;
    r.translational[2] = -30;
    x::IrradianceGradientTree root;
    root.reset_root({0, 0, 0}, {1, 1, 1});
    root.insert(r, 0.3f);  // at the root
    float out[3] = {-1, -1, -1};
    // 0.01 to the right: blue 1 - 0.3 stays positive; e = 0.004, weight 1 / e.
    ASSERT_TRUE(IrradianceStore::interpolate_gradient(root, FrameAt(p + vec3{0.01f, 0, 0}, up), out, 0.25f));
    EXPECT_NEAR(out[0], 1.02f, 1e-5f);
    EXPECT_NEAR(out[1], 1.0f, 1e-5f);
    EXPECT_NEAR(out[2], 0.7f, 1e-5f);
    // 0.05 to the right: blue 1 - 1.5 < 0 leaves the whole record out.
    IrradianceQuery q = Query(p + vec3{0.05f, 0, 0}, up, 0.25f);
    x::lookup_gradient(root, q);
    EXPECT_EQ(q.weight, 0);
    EXPECT_EQ(q.count, 0u);
    // Between a and 1.5 a the weight fades linearly to 0, without counting.
    IrradianceQuery fading = Query(p - vec3{0, 0.75f, 0}, up, 0.25f);  // e = 0.3
    x::lookup_gradient(root, fading);
    EXPECT_EQ(fading.count, 0u);
    EXPECT_NEAR(fading.weight, (0.3f - 0.375f) * (-2 / 0.0625f), 1e-3f);
}

TEST(IrradianceStore, ClampingShrinksWhicheverRadiusReachesPastTheOther) {
    const vec3 p{0.5f, 0.5f, 0.5f}, up{0, 0, 1};
    // The new record at p; the neighbour 0.1 away.
    struct Case {
        float new_radius, old_radius;
        float expect_new, expect_old;
    } cases[] = {
        {0.5f, 0.2f, 0.3f, 0.2f},   // Rn > d + Ri: the new radius becomes d + Ri
        {0.2f, 0.5f, 0.2f, 0.3f},   // Ri > d + Rn: the neighbour's becomes d + Rn
        {0.2f, 0.25f, 0.2f, 0.25f}, // neither reaches past the other
    };
    for (const Case& c : cases) {
        IrradianceTree root;
        root.reset_root({0, 0, 0}, {1, 1, 1});
        root.insert(Record(p + vec3{0.1f, 0, 0}, up, 1, c.old_radius), 3.75f * 0.25f * c.old_radius);
        IrradianceQuery q = Query(p, up, 2.5f * 0.25f);
        q.neighbour_inverse_radius = 1 / c.new_radius;
        float inverse = 1 / c.new_radius;
        x::clamp_radii(root, q, inverse);
        EXPECT_NEAR(1 / inverse, c.expect_new, 1e-5f);
        std::vector<const IrradianceRecord*> all;
        EXPECT_EQ(root.record_count(), 1u);
        const IrradianceTree* node = &root;
        while (node->records.empty() && node->child_count) {
            for (const IrradianceTree* child : node->children)
                if (child->record_count()) node = child;
        }
        EXPECT_NEAR(1 / node->records[0].inverse_radius, c.expect_old, 1e-5f);
        EXPECT_EQ(q.count, 0u);
    }
    // The error test takes the new radius from before the pass: the second neighbour
    // is within the error bound for the new radius of 1 (e = 0.12 < 0.2), not for
    // the 0.15 the first neighbour left (e = 0.24), and is clamped all the same.
    IrradianceTree root;
    root.reset_root({0, 0, 0}, {1, 1, 1});
    root.insert(Record(p + vec3{0.1f, 0, 0}, up, 1, 0.05f), 1.0f);   // shrinks Rn 1 -> 0.15
    root.insert(Record(p + vec3{0.3f, 0, 0}, up, 1, 0.5f), 1.0f);    // Ri 0.5 > 0.3 + 0.15
    IrradianceQuery q = Query(p, up, 0.2f);
    q.neighbour_inverse_radius = 1;
    float inverse = 1;
    x::clamp_radii(root, q, inverse);
    EXPECT_NEAR(1 / inverse, 0.15f, 1e-5f);
    EXPECT_NEAR(1 / root.records[1].inverse_radius, 0.45f, 1e-5f);

    // Over a tree that others read (a tile's phase): the same new radius, and the
    // tree's records as they were.
    IrradianceTree shared;
    shared.reset_root({0, 0, 0}, {1, 1, 1});
    shared.insert(Record(p + vec3{0.1f, 0, 0}, up, 1, 0.05f), 1.0f);
    shared.insert(Record(p + vec3{0.3f, 0, 0}, up, 1, 0.5f), 1.0f);
    float kept = 1;
    x::clamp_new_radius(shared, q, kept);
    EXPECT_EQ(kept, inverse);
    EXPECT_NEAR(1 / shared.records[1].inverse_radius, 0.5f, 1e-6f);
}

}  // namespace
