// The four-wide forms of the walks' triangle test give each lane the bits of the single
// test: one line against four triangles (and against eight, where the processor has the
// lanes), and four lines of one origin against one triangle. Cases: random triangles and lines, lines through corners and edges of a
// grid (edge values exactly 0, which the scalar test decides again exactly), axis-aligned
// lines, zero directions, and limits that cut hits.
#include "core/accel/triangle_test.h"
#include "core/accel/octree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using x::vec3;

std::uint32_t bits_of(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

struct Case {
    std::vector<x::TriangleCorners> triangles;
    std::vector<std::pair<vec3, vec3>> lines;  // origin, direction
};

Case cases() {
    Case c;
    std::mt19937 g(5);
    std::uniform_real_distribution<float> u(-1, 1);
    auto random = [&] { return vec3(u(g), u(g), u(g)); };
    for (int i = 0; i < 200; ++i) c.triangles.push_back({{random(), random(), random()}});
    // A grid in z = 0.25 on integer and half-integer corners: lines through its corners
    // and edges have edge values that round to exactly 0.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const vec3 a(0.5f * i - 1, 0.5f * j - 1, 0.25f), b = a + vec3(0.5f, 0, 0), d = a + vec3(0, 0.5f, 0),
                       e = a + vec3(0.5f, 0.5f, 0);
            c.triangles.push_back({{a, b, e}});
            c.triangles.push_back({{a, e, d}});
        }
    for (int i = 0; i < 150; ++i) c.lines.push_back({random() * 2.0f, random()});
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            const vec3 corner(0.5f * i - 1, 0.5f * j - 1, 0.25f), middle = corner + vec3(0.25f, 0, 0);
            c.lines.push_back({vec3(corner.x, corner.y, 2), vec3(0, 0, -1)});
            c.lines.push_back({vec3(middle.x, middle.y, -2), vec3(0, 0, 3)});
            c.lines.push_back({vec3(corner.x - 1, corner.y + 0.5f, 1.25f), vec3(1, -0.5f, -1)});
        }
    // A triangle a hair above the origin of a line: crossed at t > 0, but at the origin
    // itself, which the tests refuse.
    c.triangles.push_back({{vec3(-1, -1, 1e-30f), vec3(1, -1, 1e-30f), vec3(0, 1, 1e-30f)}});
    c.lines.push_back({vec3(0.1f, 0.1f, 0), vec3(0, 0, 1)});
    c.lines.push_back({vec3(0.1f, 0.1f, 0), vec3(0.001f, 0, 1)});
    c.lines.push_back({vec3(0, 0, 0), vec3(0, 0, 0)});
    // Room for the four-float read past the last record that the trees' storage leaves.
    c.triangles.push_back({});
    return c;
}

struct Single {
    bool hit = false;
    float t = 0, u = 0, v = 0, facing = 0;
};

Single single(const x::TriangleCorners& r, const vec3& o, const vec3& d, float limit, bool once = false) {
    Single s;
    const x::LineShear line(o, d);
    s.hit = once ? x::test_corners<true>(r, line, d, limit, s.t, s.u, s.v, s.facing)
                 : x::test_corners<false>(r, line, d, limit, s.t, s.u, s.v, s.facing);
    return s;
}

void expect_same(const Single& want, bool hit, const x::LaneHits& h, unsigned k) {
    ASSERT_EQ(hit, want.hit);
    if (!hit) return;
    EXPECT_EQ(bits_of(h.t[k]), bits_of(want.t));
    EXPECT_EQ(bits_of(h.u[k]), bits_of(want.u));
    EXPECT_EQ(bits_of(h.v[k]), bits_of(want.v));
    EXPECT_EQ(bits_of(h.facing[k]), bits_of(want.facing));
}

TEST(TriangleLanes, FourTrianglesGiveEachTheSingleTestsBits) {
    const Case c = cases();
    std::vector<std::uint32_t> numbers(c.triangles.size() - 1);
    for (std::uint32_t i = 0; i < numbers.size(); ++i) numbers[i] = i;
    int hits = 0;
    for (const bool once : {false, true})
    for (std::size_t l = 0; l < c.lines.size(); ++l)
        for (const float limit : {FLT_MAX, 1.5f})
            for (std::size_t first = 0; first < numbers.size(); first += 3) {
                const unsigned count = unsigned(std::min<std::size_t>(4, numbers.size() - first));
                const auto [o, d] = c.lines[l];
                const x::LineShear line(o, d);
                x::LaneHits h;
                const unsigned got =
                    once ? x::test_four_corners<true>(c.triangles.data(), numbers.data() + first, count, line, d, limit, h)
                         : x::test_four_corners<false>(c.triangles.data(), numbers.data() + first, count, line, d, limit, h);
                EXPECT_EQ(got >> count, 0u);
                for (unsigned k = 0; k < count; ++k) {
                    SCOPED_TRACE(::testing::Message() << "line " << l << ", triangle " << first + k << (once ? ", once" : ""));
                    const Single want = single(c.triangles[first + k], o, d, limit, once);
                    expect_same(want, (got >> k) & 1u, h, k);
                    hits += want.hit;
                }
            }
    EXPECT_GT(hits, 2000);
}

TEST(TriangleLanes, EightTrianglesGiveEachTheSingleTestsBits) {
    if (!x::OctreeMesh::wide_lanes()) GTEST_SKIP() << "no eight lanes on this processor";
    const Case c = cases();
    const std::size_t n = c.triangles.size() - 1;
    int hits = 0;
    for (const bool once : {false, true})
        for (std::size_t l = 0; l < c.lines.size(); ++l)
            for (const float limit : {FLT_MAX, 1.5f})
                for (std::size_t first = 0; first < n; first += 5) {
                    const unsigned count = unsigned(std::min<std::size_t>(8, n - first));
                    const x::TriangleCorners* r[8];
                    for (unsigned k = 0; k < 8; ++k) r[k] = &c.triangles[first + (k < count ? k : 0)];
                    const auto [o, d] = c.lines[l];
                    const x::LineShear line(o, d);
                    x::WideHits h;
                    const unsigned got = x::test_eight_records(r, count, line, d, limit, once, h);
                    EXPECT_EQ(got >> count, 0u);
                    for (unsigned k = 0; k < count; ++k) {
                        SCOPED_TRACE(::testing::Message() << "line " << l << ", triangle " << first + k
                                                          << (once ? ", once" : ""));
                        const Single want = single(c.triangles[first + k], o, d, limit, once);
                        const bool hit = (got >> k) & 1u;
                        ASSERT_EQ(hit, want.hit);
                        if (!hit) continue;
                        EXPECT_EQ(bits_of(h.t[k]), bits_of(want.t));
                        EXPECT_EQ(bits_of(h.u[k]), bits_of(want.u));
                        EXPECT_EQ(bits_of(h.v[k]), bits_of(want.v));
                        EXPECT_EQ(bits_of(h.facing[k]), bits_of(want.facing));
                        hits += want.hit;
                    }
                }
    EXPECT_GT(hits, 2000);
}

TEST(TriangleLanes, FourLinesOfOneOriginGiveEachTheSingleTestsBits) {
    const Case c = cases();
    int hits = 0;
    for (std::size_t t = 0; t + 1 < c.triangles.size(); ++t)
        for (std::size_t first = 0; first + 4 <= c.lines.size(); first += 4) {
            // One origin, the lines' directions; every other lane under a short limit, one
            // lane closed.
            const vec3 o = c.lines[first].first;
            x::LineShear lines[4] = {x::LineShear(o, c.lines[first].second), x::LineShear(o, c.lines[first + 1].second),
                                     x::LineShear(o, c.lines[first + 2].second), x::LineShear(o, c.lines[first + 3].second)};
            const x::LineShear* pointers[4] = {&lines[0], &lines[1], &lines[2], &lines[3]};
            vec3 directions[4];
            for (unsigned k = 0; k < 4; ++k) directions[k] = c.lines[first + k].second;
            alignas(16) const float limits[4] = {FLT_MAX, 1.5f, FLT_MAX, 0.75f};
            const unsigned open = 0xbu;
            x::LaneHits h;
            const unsigned got = x::test_corners_lanes(c.triangles[t], pointers, directions, x::load4(limits), open, h);
            for (unsigned k = 0; k < 4; ++k) {
                SCOPED_TRACE(::testing::Message() << "triangle " << t << ", line " << first + k);
                if (!((open >> k) & 1u)) {
                    EXPECT_FALSE((got >> k) & 1u);
                    continue;
                }
                const Single want = single(c.triangles[t], o, directions[k], limits[k]);
                expect_same(want, (got >> k) & 1u, h, k);
                hits += want.hit;
            }
        }
    EXPECT_GT(hits, 300);
}

// The crossing of an axis-aligned line with an axis-aligned plane lies on the plane
// exactly, as the plane's equation gives it.
TEST(TriangleLanes, AnAxisAlignedLineMeetsAPlaneWhereThePlaneIs) {
    const x::TriangleCorners square_half{{vec3(-1, -1, 1), vec3(1, -1, 1), vec3(1, 1, 1)}};
    for (const float from : {5.0f, -3.0f, 9.0f})
        for (const float to : {-5.0f, 7.0f, -11.0f}) {
            const vec3 o(0.2f, -0.1f, from), d(0, 0, to - from);
            Single s = single(square_half, o, d, FLT_MAX);
            if (!((1 - from) / (to - from) > 0)) {  // the plane lies behind the origin
                EXPECT_FALSE(s.hit);
                continue;
            }
            ASSERT_TRUE(s.hit) << from << " " << to;
            EXPECT_EQ(o.z + d.z * s.t, 1.0f) << from << " " << to;
        }
}

}  // namespace

// A crossing at t > 0 that lies at the line's origin (a face a hair away) is refused by
// every form, the four-wide one lane by lane.
TEST(TriangleLanes, ACrossingAtTheOriginIsRefused) {
    const std::vector<x::TriangleCorners> records = {{{vec3(-1, -1, 1e-30f), vec3(1, -1, 1e-30f), vec3(0, 1, 1e-30f)}},
                                                     {{vec3(-1, -1, 0.5f), vec3(1, -1, 0.5f), vec3(0, 1, 0.5f)}},
                                                     {}};
    const vec3 o(0.1f, 0.1f, 0), d(0, 0, 1);
    const x::LineShear line(o, d);
    x::TriangleCrossing crossing;
    ASSERT_TRUE(x::cross_triangle(line, records[0].p[0], records[0].p[1], records[0].p[2],
                                  [](float t) { return t > 0; }, crossing));
    EXPECT_FALSE(single(records[0], o, d, FLT_MAX).hit);
    const std::uint32_t numbers[2] = {0, 1};
    x::LaneHits h;
    EXPECT_EQ(x::test_four_corners(records.data(), numbers, 2, line, d, FLT_MAX, h), 2u);
    EXPECT_EQ(h.t[1], 0.5f);
}
