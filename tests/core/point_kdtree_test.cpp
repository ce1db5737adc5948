// The brush's point index: leaf splits at the median, the strict radius, ties at the
// median, rebuilds that bound the height, reset, and every query against brute force.
#include "core/geometry/points/point_kdtree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using x::PointKdTree;
using x::vec3;

constexpr std::size_t leaf = 64;
constexpr float balance = 0.75f;

// Every point of a subtree obeys the splits above it, every node is a leaf or has two
// children that point back at it, and no leaf holds more than the capacity.
void check_invariants(const PointKdTree& node, std::size_t capacity) {
    if (node.is_leaf()) {
        EXPECT_LE(node.points.size(), capacity);
        return;
    }
    ASSERT_EQ(node.childCount, 2u);
    EXPECT_TRUE(node.points.empty());
    for (int side = 0; side < 2; ++side) {
        const PointKdTree& c = *node.child(side);
        EXPECT_EQ(c.parent, &node);
        x::array<vec3> below;
        c.collect_points(below);
        for (const vec3& p : below) {
            if (side == 0) EXPECT_LE(p[node.splitAxis], node.splitValue);
            else EXPECT_GE(p[node.splitAxis], node.splitValue);
        }
        check_invariants(c, capacity);
    }
}

// The least number of levels that holds the tree's nodes, times 4/3.
double level_bound(const PointKdTree& tree) {
    return std::ceil(std::log2(double(tree.node_count()) + 1)) * 4.0 / 3.0;
}

TEST(PointKdTree, SixtyFifthPointSplitsTheLeafInHalves) {
    PointKdTree tree;
    EXPECT_FALSE(tree.has_point_within(vec3(0, 0, 0), 1e30f));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    for (std::size_t i = 0; i < leaf; ++i) tree.insert(vec3(u(rng), u(rng), u(rng)), leaf, balance);
    EXPECT_TRUE(tree.is_leaf());
    EXPECT_EQ(tree.points.size(), leaf);
    tree.insert(vec3(u(rng), u(rng), u(rng)), leaf, balance);
    ASSERT_FALSE(tree.is_leaf());
    EXPECT_EQ(tree.child(0)->points.size(), 32u);
    EXPECT_EQ(tree.child(1)->points.size(), 33u);
    EXPECT_TRUE(tree.child(0)->is_leaf() && tree.child(1)->is_leaf());
    check_invariants(tree, leaf);
}

TEST(PointKdTree, RadiusIsStrict) {
    // (3, 4, 0) lies exactly 5 from the origin; the other points fill the tree so the
    // boundary is met across splits too.
    PointKdTree tree;
    for (int i = 0; i < 500; ++i) tree.insert(vec3(10.0f + float(i % 23), float(i / 23), 7), leaf, balance);
    tree.insert(vec3(3, 4, 0), leaf, balance);
    ASSERT_FALSE(tree.is_leaf());
    EXPECT_FALSE(tree.has_point_within(vec3(0, 0, 0), 25.0f));
    EXPECT_TRUE(tree.has_point_within(vec3(0, 0, 0), std::nextafter(25.0f, 26.0f)));
    EXPECT_FALSE(tree.has_point_within(vec3(0, 0, 0), 0.0f));
    EXPECT_TRUE(tree.has_point_within(vec3(3, 4, 0), 1e-30f));
}

TEST(PointKdTree, IdenticalPointsSplitEvenlyAndAreFound) {
    PointKdTree tree;
    const vec3 p(1.5f, -2, 0.25f);
    for (int i = 0; i < 100; ++i) tree.insert(p, leaf, balance);
    ASSERT_FALSE(tree.is_leaf());
    EXPECT_EQ(tree.point_count(), 100u);
    check_invariants(tree, leaf);
    EXPECT_TRUE(tree.has_point_within(p, 1e-12f));
    // Split at once, they go half to each side.
    EXPECT_TRUE(tree.rebuild(leaf));
    EXPECT_EQ(tree.child(0)->points.size(), 50u);
    EXPECT_EQ(tree.child(1)->points.size(), 50u);
    EXPECT_TRUE(tree.has_point_within(p, 1e-12f));
    EXPECT_FALSE(tree.has_point_within(p + vec3(0, 0, 0.01f), 1e-6f));
    // A capacity of 1 still ends: identical points split until each leaf holds one.
    PointKdTree single;
    for (int i = 0; i < 9; ++i) single.insert(p, 0, balance);
    EXPECT_EQ(single.point_count(), 9u);
    check_invariants(single, 1);
}

TEST(PointKdTree, SortedInsertsKeepTheHeightBounded) {
    // Sorted along x, the rest scattered: a million inserts.
    {
        PointKdTree tree;
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(0, 1);
        const int n = 1000000;
        for (int i = 0; i < n; ++i) tree.insert(vec3(float(i) / n, u(rng), u(rng)), leaf, balance);
        EXPECT_EQ(tree.point_count(), std::size_t(n));
        EXPECT_LE(double(tree.height() + 1), level_bound(tree));
    }
    // All on one line, the worst order: every split deepens the same branch, so only
    // rebuilds keep it short; the bound holds after every insert.
    PointKdTree line;
    int rebuilds = 0;
    for (int i = 0; i < 20000; ++i) {
        if (line.insert(vec3(float(i), 0, 0), leaf, balance)) {
            ++rebuilds;
            EXPECT_LE(double(line.height() + 1), level_bound(line)) << i;
        }
        if (i % 64 == 0) {
            ASSERT_LE(double(line.height() + 1), level_bound(line)) << i;
        }
    }
    EXPECT_GT(rebuilds, 0);
    EXPECT_EQ(line.point_count(), 20000u);
    check_invariants(line, leaf);
    EXPECT_TRUE(line.has_point_within(vec3(12345.5f, 0, 0), 0.3f));
    EXPECT_FALSE(line.has_point_within(vec3(12345.5f, 0, 0), 0.25f));
}

TEST(PointKdTree, ResetEmptiesTheTreeForReuse) {
    PointKdTree tree;
    for (int i = 0; i < 1000; ++i) tree.insert(vec3(float(i % 10), float(i / 10 % 10), float(i / 100)), leaf, balance);
    ASSERT_FALSE(tree.is_leaf());
    tree.reset();
    EXPECT_TRUE(tree.is_leaf());
    EXPECT_EQ(tree.point_count(), 0u);
    for (const vec3& q : {vec3(0, 0, 0), vec3(5, 5, 5), vec3(9, 9, 9)}) EXPECT_FALSE(tree.has_point_within(q, 1e30f));
    tree.insert(vec3(1, 1, 1), leaf, balance);
    EXPECT_TRUE(tree.has_point_within(vec3(1, 1, 1.5f), 1));
}

TEST(PointKdTree, NonFinitePointsAreNotStored) {
    PointKdTree tree;
    EXPECT_FALSE(tree.insert(vec3(NAN, 0, 0), leaf, balance));
    EXPECT_FALSE(tree.insert(vec3(0, INFINITY, 0), leaf, balance));
    EXPECT_EQ(tree.point_count(), 0u);
    EXPECT_FALSE(tree.has_point_within(vec3(NAN, 0, 0), 1e30f));
}

TEST(PointKdTree, QueriesAgreeWithBruteForce) {
    // Clustered points on a coarse lattice (many ties at the medians) and scattered ones.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-4, 4);
    std::uniform_int_distribution<int> cell(-3, 3);
    PointKdTree tree;
    std::vector<vec3> all;
    for (int i = 0; i < 6000; ++i) {
        vec3 p = i % 2 ? vec3(u(rng), u(rng), u(rng)) : vec3(float(cell(rng)), float(cell(rng)), 0.5f * float(cell(rng)));
        all.push_back(p);
        tree.insert(p, leaf, balance);
    }
    check_invariants(tree, leaf);
    int found = 0;
    for (int i = 0; i < 3000; ++i) {
        vec3 q(u(rng), u(rng), u(rng));
        float r2 = 0.02f * float(i % 10);
        bool expected = false;
        for (const vec3& p : all) {
            vec3 d = p - q;
            if (r2 > dot(d, d)) {
                expected = true;
                break;
            }
        }
        found += expected;
        ASSERT_EQ(tree.has_point_within(q, r2), expected) << i;
    }
    EXPECT_GT(found, 300);
    EXPECT_LT(found, 2700);
}

}  // namespace
