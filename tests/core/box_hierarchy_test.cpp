// x::BoxHierarchy against the plain slab test of every box: a walk visits each touched
// item once, never one it could skip, and still meets every box before a far
// parameter that visits lower; a leaf's items come in ascending order.
#include "core/accel/box_hierarchy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace {

using x::vec3;

// One box against the segment [t0, t1] of the line, grown by the margin.
bool slab(const vec3& lo, const vec3& hi, const vec3& o, const vec3& d, float t0, float t1, float margin) {
    for (int k = 0; k < 3; ++k) {
        const float inv = d[k] > 0 ? (d[k] < 1e-30f ? 1e30f : 1 / d[k])
                          : d[k] < 0 ? (d[k] > -1e-30f ? -1e30f : 1 / d[k])
                                     : 1e30f;
        float a = (lo[k] - margin - o[k]) * inv, b = (hi[k] + margin - o[k]) * inv;
        if (inv < 0) std::swap(a, b);
        t0 = a > t0 ? a : t0;
        t1 = b < t1 ? b : t1;
    }
    return t0 <= t1;
}

struct Case {
    const char* name;
    int count;
    float spread, size;
    bool flat;  // all boxes in one plane, many of them the same
};

TEST(BoxHierarchy, WalksVisitWhatTheSlabTestTouches) {
    const Case cases[] = {
        {"one box", 1, 1, 1, false},         {"a leaf's worth", 4, 5, 1, false}, {"five", 5, 5, 1, false},
        {"cloud", 300, 20, 1.5f, false},     {"far and small", 200, 0.01f, 0.001f, false},
        {"coplanar repeats", 150, 10, 1, true},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-1, 1), s(0, 1);
        std::vector<vec3> lo, hi;
        std::vector<std::uint32_t> items;
        const vec3 offset = c.spread < 1 ? vec3(3000, -200, 50) : vec3();
        for (int i = 0; i < c.count; ++i) {
            vec3 centre = offset + vec3(u(rng), u(rng), c.flat ? 0 : u(rng)) * c.spread;
            if (c.flat && i % 3) centre = lo[std::size_t(i / 3)] + vec3(c.size, c.size, c.size) * 0.5f;
            const vec3 half = vec3(s(rng), s(rng), c.flat ? 0 : s(rng)) * (0.5f * c.size);
            lo.push_back(centre - half);
            hi.push_back(centre + half);
            items.push_back(std::uint32_t(3 * i + 1));
        }
        x::BoxHierarchy tree;
        tree.build(lo, hi, items);
        ASSERT_FALSE(tree.empty()) << c.name;
        for (int r = 0; r < 400; ++r) {
            const vec3 o = offset + vec3(u(rng), u(rng), u(rng)) * (2 * c.spread);
            vec3 d = vec3(u(rng), u(rng), u(rng)) * c.spread;
            if (r % 5 == 0) d[r % 3] = 0;  // parallel to an axis plane
            const float margin = r % 2 ? 0.0f : 0.01f * c.size;
            const float t0 = r % 3 == 0 ? -FLT_MAX : 0.0f, t1 = r % 4 == 0 ? FLT_MAX : 1.0f;
            // Without a shorter far parameter: exactly the touched boxes, each once.
            std::multiset<std::uint32_t> seen;
            EXPECT_FALSE(tree.walk(o, d, t0, t1, margin, [&](std::uint32_t item, float&) {
                seen.insert(item);
                return false;
            }));
            std::multiset<std::uint32_t> expected;
            for (std::size_t i = 0; i < lo.size(); ++i)
                if (slab(lo[i], hi[i], o, d, t0, t1, margin)) expected.insert(items[i]);
            EXPECT_EQ(seen, expected) << c.name << ", ray " << r;
            // Lowering the far parameter to each visited box's exit: every box touched
            // before the final far parameter is still met, and none met lies wholly
            // beyond the far parameter of its turn.
            float last = t1;
            std::set<std::uint32_t> met;
            tree.walk(o, d, t0, t1, margin, [&](std::uint32_t item, float& far) {
                const std::size_t i = (item - 1) / 3;
                EXPECT_TRUE(slab(lo[i], hi[i], o, d, t0, far, margin)) << c.name << ", ray " << r;
                met.insert(item);
                const vec3 centre = (lo[i] + hi[i]) * 0.5f;
                const float dd = x::dot(d, d);
                if (dd > 0) far = std::fmin(far, std::fmax(t0, x::dot(centre - o, d) / dd));
                last = far;
                return false;
            });
            for (std::size_t i = 0; i < lo.size(); ++i) {
                if (slab(lo[i], hi[i], o, d, t0, last, margin)) {
                    EXPECT_EQ(met.count(items[i]), 1u) << c.name << ", ray " << r << ", item " << items[i];
                }
            }
        }
        // A visit that stops the walk is answered.
        int visits = 0;
        const vec3 target = (lo[0] + hi[0]) * 0.5f, o = target - vec3(3, 3, 3) * c.spread;
        EXPECT_TRUE(tree.walk(o, target - o, -FLT_MAX, FLT_MAX, 0, [&](std::uint32_t, float&) { return ++visits == 1; }))
            << c.name;
        EXPECT_EQ(visits, 1) << c.name;
    }
}

TEST(BoxHierarchy, LeafItemsComeInAscendingOrder) {
    // Eight boxes at one place make leaves of at most four that cannot be split by
    // position: within each leaf the walk gives the items in ascending order.
    std::vector<vec3> lo(8, vec3(0, 0, 0)), hi(8, vec3(1, 1, 1));
    std::vector<std::uint32_t> items = {7, 3, 5, 1, 6, 0, 4, 2};
    x::BoxHierarchy tree;
    tree.build(lo, hi, items);
    for (const vec3& d : {vec3(1, 1, 1), vec3(-1, -1, -1), vec3(1, -1, 0)}) {
        std::vector<std::uint32_t> order;
        tree.walk(vec3(0.5f, 0.5f, 0.5f) - d * 2.0f, d, -FLT_MAX, FLT_MAX, 0, [&](std::uint32_t item, float&) {
            order.push_back(item);
            return false;
        });
        ASSERT_EQ(order.size(), 8u);
        for (const x::BoxHierarchy::Leaf& leaf : tree.leaves()) {
            std::vector<std::uint32_t> in(tree.items().begin() + leaf.first,
                                          tree.items().begin() + leaf.first + leaf.count);
            EXPECT_TRUE(std::is_sorted(in.begin(), in.end()));
            // The leaf's items are visited one after another.
            const auto at = std::find(order.begin(), order.end(), in.front());
            ASSERT_NE(at, order.end());
            EXPECT_TRUE(std::equal(in.begin(), in.end(), at));
        }
    }
}

}  // namespace
