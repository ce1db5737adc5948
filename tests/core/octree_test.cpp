// The octree mesh: structure, build rules, walks against a brute-force loop.
#include "core/geometry/mesh/mesh.h"
#include "core/accel/octree.h"
#include "core/accel/octree_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using x::iconnector;
using x::OctreeMesh;
using x::Ray;
using x::SurfaceParameter;
using x::TriangularIndexedMesh;
using x::vec3;

constexpr float volume_fraction = OctreeMesh::default_volume_fraction;
constexpr float small_fraction = OctreeMesh::default_small_node_fraction;

iconnector<x::surface> mesh_of(const std::vector<vec3>& corners) {
    auto* m = new TriangularIndexedMesh();
    for (std::size_t i = 0; i < corners.size(); ++i) {
        m->vertices.push_back(corners[i]);
        m->indices.push_back(static_cast<std::uint32_t>(i));
    }
    return iconnector<x::surface>::owning(m);
}

// Small triangles scattered over the unit cube.
std::vector<vec3> soup(std::size_t n, std::uint32_t seed, float size = 0.05f) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(0, 1), s(-size, size);
    std::vector<vec3> c;
    for (std::size_t i = 0; i < n; ++i) {
        vec3 p(u(g), u(g), u(g));
        for (int k = 0; k < 3; ++k) c.push_back(p + vec3(s(g), s(g), s(g)));
    }
    return c;
}

void build(OctreeMesh& o, const iconnector<x::surface>& mesh, bool cache, std::uint32_t limit = 20) {
    o.held = mesh;
    ASSERT_TRUE(o.build(4 * limit, limit, 8, volume_fraction, small_fraction, cache));
    o.set_thread_count(2);
}

Ray segment(const vec3& from, const vec3& to, bool beyond = false) {
    return Ray{from, to, to - from, 0, std::uint8_t(beyond)};
}

// Leaves that list the triangle.
int leaves_holding(const OctreeMesh& o, std::uint32_t triangle) {
    int sum = 0;
    for (const x::OctreeNode& n : o.nodes())
        if (n.is_leaf() && n.objects && std::count(n.objects, n.objects + n.triangle_count, triangle)) ++sum;
    return sum;
}

// --- structure ---

TEST(Octree, PerCellLimitAndGridRule) {
    // Exactly the limit: the root is a leaf; one more: a grid below it.
    for (std::size_t n : {20u, 21u}) {
        OctreeMesh o;
        build(o, mesh_of(soup(n, 7)), true);
        EXPECT_EQ(o.root().is_leaf(), n == 20) << n;
        EXPECT_EQ(o.count_nodes() == 0, n == 20);
    }
    struct Case {
        std::size_t triangles, instances;
        std::uint32_t cells;
    };
    // r = 2^1.5 is about 2.83, 2^4.5 about 22.6, 2^13.5 about 11,585.
    const Case cases[] = {{21, 0, 2},      {56, 0, 2},     {57, 0, 4},      {452, 0, 4},  {453, 0, 8},
                          {231700, 0, 32}, {231705, 0, 64}, {10000000, 0, 64}, {0, 226, 2}, {0, 227, 4},  {100, 400, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(OctreeMesh::grid_size(c.triangles, c.instances, 80, 20), c.cells) << c.triangles << " " << c.instances;
}

TEST(Octree, RootCube) {
    // A planar mesh still gets a cube whose side is its largest extent (padded 1e-5).
    OctreeMesh flat;
    build(flat, mesh_of({vec3(0, 0, 0), vec3(2, 0, 0), vec3(0, 1, 0)}), true);
    EXPECT_FLOAT_EQ(flat.root().side, 2 * (1 + 2e-5f));
    EXPECT_FLOAT_EQ(flat.root().origin.z, -2e-5f);

    // A single point: the pad falls back to 1e-5, a side of 2e-5.
    OctreeMesh point;
    build(point, mesh_of({vec3(3, 3, 3), vec3(3, 3, 3), vec3(3, 3, 3)}), true);
    EXPECT_NEAR(point.root().side, 2e-5f, 5e-7f);
    EXPECT_EQ(point.root().origin.x, 3 - 1e-5f);

    OctreeMesh empty;
    EXPECT_FALSE(empty.build(80, 20, 8, volume_fraction, small_fraction, true));
    EXPECT_FALSE(empty.is_built());
}

TEST(Octree, DegenerateTrianglesAreCountedButNotPlaced) {
    std::vector<vec3> c = soup(30, 3);
    c[3 * 5] = c[3 * 5 + 1] = c[3 * 5 + 2] = vec3(0.5f, 0.5f, 0.5f);       // a point
    c[3 * 9] = vec3(0.25f, 0.25f, 0.25f);                                     // collinear
    c[3 * 9 + 1] = vec3(0.5f, 0.5f, 0.5f);
    c[3 * 9 + 2] = vec3(0.75f, 0.75f, 0.75f);
    OctreeMesh o;
    build(o, mesh_of(c), true);
    EXPECT_EQ(o.piece_count(), 30u);
    ASSERT_EQ(o.shared_data()->cache.size(), 30u);
    for (std::uint32_t t : {5u, 9u}) {
        EXPECT_FALSE(x::spans_area(c[3 * t], c[3 * t + 1], c[3 * t + 2]));
        EXPECT_EQ(leaves_holding(o, t), 0);
    }
    EXPECT_GE(leaves_holding(o, 4), 1);
    // A proper triangle's record holds its corners as the mesh has them.
    EXPECT_TRUE(x::spans_area(c[12], c[13], c[14]));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(o.shared_data()->cache[4].p[k], c[12 + k]);
    // A sliver still spans an area; three points on one line do not.
    EXPECT_TRUE(x::spans_area(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0.5f, 1e-6f, 0)));
    EXPECT_FALSE(x::spans_area(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0.5f, 0, 0)));
}

TEST(Octree, BoxBoundsFollowOneRuleForZerosAndNaNs) {
    // The build's minimum and maximum give the same boxes in every build: the smaller
    // (larger) value, a NaN losing to a number, and on a tie, -0 against +0 included,
    // the second value. The C library's fmin and fmax may choose either zero.
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 1e-40f, -1e-40f, FLT_MAX, INFINITY, -INFINITY, NAN, -NAN};
    auto bits = [](float f) {
        std::uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    auto expected = [](float a, float b, bool smaller) {
        if (std::isnan(b)) return a;
        if (std::isnan(a)) return b;
        if (a == b) return b;
        return (a < b) == smaller ? a : b;
    };
    for (float a : values)
        for (float b : values) {
            EXPECT_EQ(bits(x::octree_detail::min_of(a, b)), bits(expected(a, b, true))) << a << " " << b;
            EXPECT_EQ(bits(x::octree_detail::max_of(a, b)), bits(expected(a, b, false))) << a << " " << b;
        }
    // The zeros spelled out.
    EXPECT_EQ(bits(x::octree_detail::min_of(0.0f, -0.0f)), bits(-0.0f));
    EXPECT_EQ(bits(x::octree_detail::min_of(-0.0f, 0.0f)), bits(0.0f));
    EXPECT_EQ(bits(x::octree_detail::max_of(0.0f, -0.0f)), bits(-0.0f));
    EXPECT_EQ(bits(x::octree_detail::max_of(-0.0f, 0.0f)), bits(0.0f));
}

TEST(Octree, MailboxClearsAfter32767Passes) {
    x::OctreeMailbox m;
    m.begin(3);
    EXPECT_EQ(m.stamp, 1);
    m.stamps[0] = 0x8000 | 5;  // excluded
    m.stamps[1] = 1;
    m.keep_recent();
    ASSERT_EQ(m.recent.size(), x::OctreeMailbox::recent_slots);
    // A slot of pass 1 would pass for one of the first pass after the wrap.
    m.recent[1] = std::uint64_t(1) << 32 | 1;
    for (int i = 1; i < 0x7fff; ++i) m.begin(3);
    EXPECT_EQ(m.stamp, 0x7fff);
    m.stamps[2] = 0x7fff;
    m.begin(3);  // pass 32,768: everything cleared, exclusion kept
    EXPECT_EQ(m.stamp, 1);
    EXPECT_EQ(m.stamps[0], 0x8000);
    EXPECT_EQ(m.stamps[1], 0);
    EXPECT_EQ(m.stamps[2], 0);
    EXPECT_EQ(m.recent[1], 0u);
    m.begin(5);  // growing keeps the entries, cleared, and restarts at 1
    EXPECT_EQ(m.stamps.size(), 5u);
    EXPECT_EQ(m.stamps[0], 0x8000);
    EXPECT_EQ(m.stamps[4], 0);
    EXPECT_EQ(m.stamp, 1);
}

// --- walks ---

struct Brute {
    std::vector<vec3> c;
    // The nearest hit with 0 < t < limit, by the engine's crossing test, which both
    // forms of the octree (corner records, the mesh's vertices) make; like theirs, a
    // hit that rounds to the ray's origin is none (a ray leaving a face far from the
    // world's origin).
    int nearest(const Ray& ray, float& best_t, bool even_only = false) const {
        int best = -1;
        best_t = ray.open_beyond ? FLT_MAX : 1.0f;
        for (std::size_t i = 0; i < c.size() / 3; i += even_only ? 2 : 1) {
            float t;
            Ray open = ray;
            open.open_beyond = 1;
            float u, v;
            if (!open.intersect_triangle(&c[3 * i], t, u, v) || !(t < best_t)) continue;
            if (ray.origin + ray.direction * t == ray.origin) continue;
            best_t = t;
            best = int(i);
        }
        return best;
    }
};

TEST(Octree, ClosestHitsMatchABruteForceLoop) {
    Brute brute{soup(3000, 11)};
    auto mesh = mesh_of(brute.c);
    OctreeMesh cached, plain;
    build(cached, mesh, true, 10);
    build(plain, mesh, false, 10);
    ASSERT_GT(cached.count_leaves(), 50u);
    ASSERT_TRUE(plain.shared_data()->vertices != nullptr);

    // The children's boxes tested eight at a time (where the processor can) and four:
    // each to the brute force's bit, and the same blocker for the same segment.
    const bool wide_by_default = OctreeMesh::wide_lanes();
    std::vector<std::int32_t> blockers[2];
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(OctreeMesh::use_wide_lanes(wide) ? "eight lanes" : "four lanes");
        std::mt19937 g(99);
        std::uniform_real_distribution<float> u(-0.2f, 1.2f);
        int hits = 0;
        for (int i = 0; i < 3000; ++i) {
            vec3 a(u(g), u(g), u(g)), b(u(g), u(g), u(g));
            Ray ray = segment(a, b, i % 2 == 1);
            for (bool cache : {true, false}) {
                OctreeMesh& o = cache ? cached : plain;
                float want_t;
                int want = brute.nearest(ray, want_t);
                SurfaceParameter p;
                vec3 h;
                float limit = -1;
                bool hit = o.find_closest_hit(ray, p, h, limit, nullptr, nullptr, -1, true, 1);
                ASSERT_EQ(hit, want >= 0) << i << " cache " << cache;
                if (!hit) continue;
                EXPECT_EQ(p.piece, want) << i;
                EXPECT_EQ(limit, want_t) << i;
                EXPECT_EQ(p.flags, 1u);
                EXPECT_EQ(h, ray.origin + ray.direction * limit);
                // Occlusion agrees with the closest hit, and names a triangle that the ray
                // crosses within its extent.
                SurfaceParameter q;
                EXPECT_TRUE(o.find_any_hit(ray, q, true, 0)) << i;
                float t, bu, bv;
                Ray open = ray;
                open.open_beyond = 1;
                ASSERT_TRUE(q.piece >= 0 && std::size_t(q.piece) < brute.c.size() / 3) << i;
                EXPECT_TRUE(open.intersect_triangle(&brute.c[3 * std::size_t(q.piece)], t, bu, bv) && t > 0 &&
                            (ray.open_beyond || t < 1))
                    << i;
                if (cache) blockers[wide].push_back(q.piece);
                hits += cache;
            }
            // The two forms agree with each other.
            SurfaceParameter p1, p2;
            vec3 h1, h2;
            float l1 = -1, l2 = -1;
            bool c1 = cached.find_closest_hit(ray, p1, h1, l1, nullptr, nullptr, -1, true, 0);
            bool c2 = plain.find_closest_hit(ray, p2, h2, l2, nullptr, nullptr, -1, true, 0);
            ASSERT_EQ(c1, c2) << i;
            if (c1) {
                EXPECT_EQ(p1.piece, p2.piece) << i;
                EXPECT_EQ(l1, l2) << i;
            }
        }
        EXPECT_GT(hits, 300);
    }
    EXPECT_EQ(blockers[0], blockers[1]);
    OctreeMesh::use_wide_lanes(wide_by_default);
}

TEST(Octree, ThreadedBuildMakesTheSameTree) {
    // Enough triangles that the root grid is binned in chunks on several threads and its
    // blocks are built apart; a few large ones span many cells. Then a dense cluster in one
    // corner with a few triangles strewn around it, so that blocks built apart are also
    // single leaves or empty.
    std::vector<vec3> strewn = soup(20000, 43, 0.01f);
    for (std::size_t i = 0; i < strewn.size(); ++i)
        if (i >= 3 * 300) strewn[i] = strewn[i] * 0.25f;
    for (std::vector<vec3> c : {soup(40000, 41, 0.01f), strewn}) {
        SCOPED_TRACE(c.size());
        for (vec3 p : {vec3(-0.1f, -0.1f, 0.5f), vec3(1.1f, -0.1f, 0.5f), vec3(-0.1f, 1.1f, 0.5f)}) c.push_back(p);
        auto mesh = mesh_of(c);
        OctreeMesh one, many;
        one.set_build_threads(1);
        many.set_build_threads(8);
        build(one, mesh, true, 8);
        build(many, mesh, true, 8);
        ASSERT_GT(one.count_leaves(), 1000u);
        EXPECT_EQ(one.count_nodes(), many.count_nodes());
        EXPECT_EQ(one.count_leaves(), many.count_leaves());
        EXPECT_EQ(one.memory_bytes(), many.memory_bytes());
        EXPECT_EQ(one.end_widening(), many.end_widening());
        const std::vector<x::OctreeNode> a = one.nodes(), b = many.nodes();
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].origin, b[i].origin) << i;
            ASSERT_EQ(a[i].side, b[i].side) << i;
            ASSERT_EQ(a[i].box[0], b[i].box[0]) << i;
            ASSERT_EQ(a[i].box[1], b[i].box[1]) << i;
            ASSERT_EQ(a[i].id, b[i].id) << i;
            ASSERT_EQ(a[i].first_child, b[i].first_child) << i;
            ASSERT_TRUE(std::equal(a[i].neighbours, a[i].neighbours + 6, b[i].neighbours)) << i;
            ASSERT_EQ(std::vector<std::uint32_t>(a[i].objects, a[i].objects + a[i].triangle_count + a[i].instance_count),
                      std::vector<std::uint32_t>(b[i].objects, b[i].objects + b[i].triangle_count + b[i].instance_count))
                << i;
        }
        std::mt19937 g(12);
        std::uniform_real_distribution<float> u(-0.2f, 1.2f);
        for (int i = 0; i < 2000; ++i) {
            Ray ray = segment(vec3(u(g), u(g), u(g)), vec3(u(g), u(g), u(g)), i % 2 == 0);
            SurfaceParameter p1, p2;
            vec3 h1, h2;
            float l1 = -1, l2 = -1;
            ASSERT_EQ(one.find_closest_hit(ray, p1, h1, l1, nullptr, nullptr, -1, true, 0),
                      many.find_closest_hit(ray, p2, h2, l2, nullptr, nullptr, -1, true, 0));
            EXPECT_EQ(p1.piece, p2.piece);
            EXPECT_EQ(l1, l2);
        }
    }
}

TEST(Octree, ThreadsWalkOneTreeAtOnce) {
    // A small mesh, and one whose marks each thread keeps in its recent slots.
    for (std::size_t triangles : {2000, 20000}) {
        SCOPED_TRACE(triangles);
        auto mesh = mesh_of(soup(triangles, 31, triangles > 2000 ? 0.02f : 0.05f));
        OctreeMesh o;
        build(o, mesh, true, 10);
        o.set_thread_count(4);
        std::mt19937 g(5);
        std::uniform_real_distribution<float> u(-0.2f, 1.2f);
        std::vector<Ray> rays;
        for (int i = 0; i < 4000; ++i) rays.push_back(segment(vec3(u(g), u(g), u(g)), vec3(u(g), u(g), u(g)), true));
        auto trace = [&](std::uint32_t thread, std::size_t first, std::size_t step, std::vector<int>& out) {
            for (std::size_t i = first; i < rays.size(); i += step) {
                SurfaceParameter p;
                vec3 h;
                float limit = -1;
                out[i] = o.find_closest_hit(rays[i], p, h, limit, nullptr, nullptr, -1, true, thread) ? p.piece : -1;
                SurfaceParameter q;
                if (o.find_any_hit(rays[i], q, true, thread) != (out[i] >= 0)) out[i] = -2;
            }
        };
        std::vector<int> serial(rays.size()), parallel(rays.size());
        trace(0, 0, 1, serial);
        std::vector<std::thread> threads;
        for (std::uint32_t t = 0; t < 4; ++t) threads.emplace_back([&, t] { trace(t, t, 4, parallel); });
        for (auto& t : threads) t.join();
        EXPECT_EQ(serial, parallel);
        EXPECT_EQ(std::count(serial.begin(), serial.end(), -2), 0);
    }
}

TEST(Octree, SegmentEndsAndOrigins) {
    // One triangle in z = 0.5 among others that force a tree.
    std::vector<vec3> c = soup(200, 5, 0.02f);
    c.push_back(vec3(0, 0, 0.5f));
    c.push_back(vec3(1, 0, 0.5f));
    c.push_back(vec3(0, 1, 0.5f));
    std::uint32_t big = 200;
    OctreeMesh o;
    build(o, mesh_of(c), true);
    SurfaceParameter p;
    vec3 h;
    // A segment ending exactly on it (t = 1 = L) and one starting on it find nothing.
    float limit = -1;
    EXPECT_FALSE(o.find_closest_hit(segment(vec3(0.2f, 0.1f, 0.25f), vec3(0.2f, 0.1f, 0.5f)), p, h, limit, nullptr,
                                    nullptr, -1, true, 0));
    EXPECT_FALSE(o.find_any_hit(segment(vec3(0.2f, 0.1f, 0.5f), vec3(0.2f, 0.1f, 0.75f)), p, true, 0));
    limit = -1;
    EXPECT_FALSE(o.find_closest_hit(segment(vec3(0.2f, 0.1f, 0.5f), vec3(0.2f, 0.1f, 0.75f)), p, h, limit, nullptr,
                                    nullptr, -1, true, 0));
    // Beyond the end it is found; a limit exactly at its t rejects it.
    Ray through = segment(vec3(0.2f, 0.1f, 0.25f), vec3(0.2f, 0.1f, 0.75f));
    limit = -1;
    ASSERT_TRUE(o.find_closest_hit(through, p, h, limit, nullptr, nullptr, -1, true, 0));
    EXPECT_EQ(p.piece, std::int32_t(big));
    EXPECT_EQ(limit, 0.5f);
    EXPECT_EQ(h, vec3(0.2f, 0.1f, 0.5f));
    limit = 0.5f;
    EXPECT_FALSE(o.find_closest_hit(through, p, h, limit, nullptr, nullptr, -1, true, 0));
}

int hits_seen = 0;
bool count_hit(x::OctreeHitCandidate*) {
    ++hits_seen;
    return false;
}

TEST(Octree, ATriangleInManyLeavesIsTestedOncePerRay) {
    // Many small triangles around a large one force the cells around it to split.
    std::vector<vec3> c = soup(400, 21, 0.01f);
    c.push_back(vec3(-0.1f, -0.1f, 0.5f));
    c.push_back(vec3(2.1f, -0.1f, 0.5f));
    c.push_back(vec3(-0.1f, 2.1f, 0.5f));
    std::uint32_t big = 400;
    OctreeMesh o;
    build(o, mesh_of(c), true, 4);
    ASSERT_GE(leaves_holding(o, big), 8);
    // A ray grazing along the large triangle passes many leaves that list it.
    Ray ray = segment(vec3(0.02f, 0.03f, 0.499f), vec3(0.97f, 0.91f, 0.501f));
    for (std::uint32_t thread : {0u, 1u}) {
        hits_seen = 0;
        EXPECT_FALSE(o.visit_hits(ray, count_hit, nullptr, -1, true, thread));
        SurfaceParameter p;
        vec3 h;
        float limit = -1;
        ASSERT_TRUE(o.find_closest_hit(ray, p, h, limit, nullptr, nullptr, -1, true, thread));
        int small_hits = 0;
        for (std::size_t i = 0; i < 400; ++i) {
            float t, u, v;
            if (ray.intersect_triangle(&c[3 * i], t, u, v)) ++small_hits;
        }
        EXPECT_EQ(hits_seen, small_hits + 1) << "thread " << thread;
        // A closest-hit search asks its filter once per crossing too.
        hits_seen = 0;
        limit = -1;
        EXPECT_FALSE(o.find_closest_hit(ray, p, h, limit, count_hit, nullptr, -1, true, thread));
        EXPECT_EQ(hits_seen, small_hits + 1) << "thread " << thread;
    }
    // A thread number beyond the mailboxes finds nothing rather than reading past them.
    SurfaceParameter p;
    EXPECT_FALSE(o.find_any_hit(ray, p, true, 2));
    o.set_thread_count(3);
    EXPECT_TRUE(o.find_any_hit(ray, p, true, 2));
}

bool count_by_triangle(x::OctreeHitCandidate* hit) {
    ++(*static_cast<std::vector<int>*>(hit->context))[hit->triangle];
    return false;
}

TEST(Octree, OverALargeMeshTrianglesThatShareTheirLowBitsAreTestedOncePerRay) {
    // A close stack of six sheets across the whole cube, numbered 4096 apart (alike in
    // their low twelve bits), among more small triangles than a core's caches keep marks
    // for: a ray slanting through the stack meets the sheets again and again, by turns,
    // in the leaves it crosses.
    constexpr std::uint32_t sheets = 6, apart = 4096;
    std::vector<vec3> small = soup(sheets * apart, 5, 0.01f), c;
    for (std::uint32_t i = 0, s = 0; i < sheets * apart; ++i) {
        if (i % apart == 0 && s < sheets) {
            const float z = 0.5f + 0.004f * float(s++);
            c.insert(c.end(), {vec3(-0.1f, -0.1f, z), vec3(2.1f, -0.1f, z + 0.001f), vec3(-0.1f, 2.1f, z - 0.001f)});
        } else {
            c.insert(c.end(), small.begin() + 3 * i, small.begin() + 3 * i + 3);
        }
    }
    const std::size_t n = c.size() / 3;
    OctreeMesh o;
    build(o, mesh_of(c), true, 4);
    for (std::uint32_t s = 0; s < sheets; ++s) ASSERT_GE(leaves_holding(o, s * apart), 8) << "sheet " << s;
    Brute brute{c};
    std::mt19937 g(8);
    std::uniform_real_distribution<float> u(0.05f, 0.95f);
    for (int r = 0; r < 100; ++r) {
        // Through the stack, at a slant of a few hundredths.
        const vec3 from(u(g), u(g), 0.48f), to(u(g), u(g), 0.54f);
        const Ray ray = segment(from, to);
        std::vector<int> crossed(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            float t, a, b;
            if (ray.intersect_triangle(&c[3 * i], t, a, b)) crossed[i] = 1;
        }
        for (std::uint32_t s = 0; s < sheets; ++s) ASSERT_EQ(crossed[s * apart], 1) << "ray " << r;
        for (std::uint32_t thread : {0u, 1u}) {
            std::vector<int> seen(n, 0);
            EXPECT_FALSE(o.visit_hits(ray, count_by_triangle, &seen, -1, true, thread));
            ASSERT_EQ(seen, crossed) << "ray " << r << ", thread " << thread;
            float best_t;
            const int best = brute.nearest(ray, best_t);
            SurfaceParameter p;
            vec3 h;
            float limit = -1;
            ASSERT_TRUE(o.find_closest_hit(ray, p, h, limit, nullptr, nullptr, -1, true, thread));
            EXPECT_EQ(p.piece, best) << "ray " << r;
        }
    }
}

// Two far triangles at -2^40 and 2^40, and triangles shrinking over 40 binary orders
// of magnitude towards a corner b shared by eight cells at depth 60 (where the cells
// around the origin meet; b is found from the root the two far triangles make). With
// a large depth budget and no minimum cell volume: a tree about 80 levels deep whose
// deepest cells meet across every face.
std::vector<vec3> deep_cluster(float& b) {
    const float big = std::ldexp(1.0f, 40);
    std::vector<vec3> c = {vec3(-big, -big, -big), vec3(-big + 1, -big, -big), vec3(-big, -big + 1, -big),
                           vec3(big, big, big),    vec3(big - 1, big, big),    vec3(big, big - 1, big)};
    OctreeMesh probe;
    probe.held = mesh_of(c);
    EXPECT_TRUE(probe.build(8, 2, 30, 0, small_fraction, true));
    // The root's upper child on every axis starts at 0; the cells below it keep
    // halving its side.
    b = std::ldexp(probe.root().origin.x + probe.root().side, -59);
    for (int k = 1; k < 40; ++k) {
        const float s = std::ldexp(b, -k);
        for (int q = 0; q < 8; ++q) {
            const vec3 sign(q & 1 ? 1 : -1, q & 2 ? 1 : -1, q & 4 ? 1 : -1);
            c.push_back(vec3(b + sign.x * s, b + sign.y * 0.5f * s, b + sign.z * 0.3f * s));
            c.push_back(vec3(b + sign.x * 0.5f * s, b + sign.y * s, b + sign.z * 0.8f * s));
            c.push_back(vec3(b + sign.x * 0.7f * s, b + sign.y * 0.6f * s, b + sign.z * s));
        }
    }
    return c;
}

int depth_of_tree(const std::vector<x::OctreeNode>& nodes) {
    std::vector<int> depth(nodes.size(), 0);
    int deepest = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].is_leaf()) continue;
        for (std::uint32_t c = 0; c < 8; ++c) {
            depth[nodes[i].first_child + c] = depth[i] + 1;
            deepest = std::max(deepest, depth[i] + 1);
        }
    }
    return deepest;
}

TEST(Octree, CellsAndNeighboursFollowTheTree) {
    // The walks derive a node's cell from its parent's and its neighbours from its
    // parent's neighbours; check what that gives against the geometry.
    std::vector<vec3> c = soup(400, 21, 0.01f);
    for (vec3 p : {vec3(-0.1f, -0.1f, 0.5f), vec3(2.1f, -0.1f, 0.5f), vec3(-0.1f, 2.1f, 0.5f)}) c.push_back(p);
    OctreeMesh o;
    build(o, mesh_of(c), true, 4);
    const std::vector<x::OctreeNode> nodes = o.nodes();
    ASSERT_GT(nodes.size(), 200u);
    const x::OctreeNode& root = nodes[0];
    const float tol = root.side * 1e-6f;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const x::OctreeNode& n = nodes[i];
        if (!n.is_leaf()) {
            for (std::uint32_t k = 0; k < 8; ++k) {
                // Children halve the cell, child k taking the upper half on the axes of
                // its set bits; an inner child's stored cell is exactly that.
                const x::OctreeNode& child = nodes[n.first_child + k];
                for (int a = 0; a < 3; ++a)
                    EXPECT_EQ(child.origin[a], (k >> a) & 1 ? n.origin[a] + n.side / 2 : n.origin[a]) << i;
                EXPECT_EQ(child.side, ((k & 1) ? n.origin.x + n.side : n.origin.x + n.side / 2) - child.origin.x);
            }
        }
        for (int f = 0; f < 6; ++f) {
            const int a = f / 2;
            const bool plus = f % 2 == 1;
            const float face = plus ? n.origin[a] + n.side : n.origin[a];
            const float root_face = plus ? root.origin[a] + root.side : root.origin[a];
            const std::uint32_t m = n.neighbours[f];
            if (i == 0 || std::fabs(face - root_face) <= tol) {
                EXPECT_EQ(m, 0u) << i << " face " << f;
                continue;
            }
            ASSERT_NE(m, 0u) << i << " face " << f;
            ASSERT_LT(m, nodes.size());
            const x::OctreeNode& b = nodes[m];
            // Across the face, touching it, as large or larger (then a leaf), and
            // covering the face.
            EXPECT_NEAR(plus ? b.origin[a] : b.origin[a] + b.side, face, tol) << i << " face " << f;
            EXPECT_GE(b.side, n.side - tol);
            if (b.side > n.side + tol) {
                EXPECT_TRUE(b.is_leaf());
            }
            for (int k = 0; k < 3; ++k)
                if (k != a) {
                    EXPECT_LE(b.origin[k], n.origin[k] + tol);
                    EXPECT_GE(b.origin[k] + b.side, n.origin[k] + n.side - tol);
                }
        }
    }
}

TEST(Octree, ContentBoxesHoldWhatTheirCellsHold) {
    // Every node's content box, tight or not, holds the corners of the triangles listed
    // below it, each brought into the leaf's cell; the leaves' boxes are kept in their
    // parents' grids (the walks test a leaf's box only when tight), and a leaf spends one
    // word on its counts when it lists no instance, which is what its byte count says.
    std::vector<vec3> c = soup(3000, 5, 0.02f);
    for (vec3 p : {vec3(-0.1f, -0.1f, 0.5f), vec3(1.1f, -0.1f, 0.5f), vec3(-0.1f, 1.1f, 0.5f)}) c.push_back(p);
    OctreeMesh o;
    build(o, mesh_of(c), true, 8);
    const std::vector<x::OctreeNode> nodes = o.nodes();
    std::size_t inner = 0, words = 1, tight = 0, loose = 0;
    auto visit = [&](auto&& self, std::uint32_t at) -> std::vector<vec3> {
        const x::OctreeNode& n = nodes[at];
        std::vector<vec3> held;
        if (!n.is_leaf()) {
            ++inner;
            for (std::uint32_t k = 0; k < 8; ++k) {
                std::vector<vec3> below = self(self, n.first_child + k);
                held.insert(held.end(), below.begin(), below.end());
            }
        } else if (n.objects) {
            words += 1 + n.triangle_count;
            ++(n.box_is_tight() ? tight : loose);
            for (std::uint32_t i = 0; i < n.triangle_count; ++i)
                for (int k = 0; k < 3; ++k) {
                    vec3 p = c[3 * n.objects[i] + k];
                    for (int a = 0; a < 3; ++a) p[a] = std::clamp(p[a], n.origin[a], n.origin[a] + n.side);
                    held.push_back(p);
                }
        }
        vec3 lo, hi;
        n.content_box(lo, hi);
        for (const vec3& p : held)
            for (int a = 0; a < 3; ++a) {
                EXPECT_LE(lo[a], p[a]) << at;
                EXPECT_GE(hi[a], p[a]) << at;
            }
        return held;
    };
    EXPECT_GE(visit(visit, 0).size(), c.size());  // every triangle in a leaf at least once
    EXPECT_GT(tight, 10u);
    EXPECT_GT(loose, 10u);
    EXPECT_EQ(o.memory_bytes(), nodes.size() * 4 + inner * (sizeof(x::OctreeInnerRecord) + sizeof(x::OctreeChildBoxes)) +
                                    words * 4 + o.piece_count() * sizeof(x::TriangleCorners));
}

// A leaf lists only triangles that meet its cell (grown by a hair for the build's
// margins): a triangle placed where it does not reach costs every ray through the cell.
TEST(Octree, LeavesListOnlyTrianglesThatMeetTheirCells) {
    std::vector<vec3> c = soup(20000, 17, 0.01f);
    OctreeMesh o;
    build(o, mesh_of(c), true);
    const std::vector<x::OctreeNode> nodes = o.nodes();
    std::size_t listed = 0, far = 0;
    for (const x::OctreeNode& n : nodes) {
        if (!n.is_leaf() || !n.objects) continue;
        const vec3 centre = n.origin + vec3(0.5f, 0.5f, 0.5f) * n.side, size = vec3(1, 1, 1) * (1.01f * n.side);
        for (std::uint32_t i = 0; i < n.triangle_count; ++i, ++listed)
            if (!x::polygon_intersects_box(3, &c[3 * std::size_t(n.objects[i])], centre, size)) ++far;
    }
    EXPECT_GT(listed, c.size() / 3);
    EXPECT_EQ(far, 0u);
}

// The walk of visit_hits written plainly over the inspection records and their
// neighbour links: the hits (triangle, t) in the order the walk must report them.
std::vector<std::pair<std::uint32_t, float>> reference_visits(const OctreeMesh& o,
                                                              const std::vector<x::OctreeNode>& nodes,
                                                              const Ray& ray) {
    std::vector<std::pair<std::uint32_t, float>> hits;
    const vec3 o_ = ray.origin, d = ray.direction;
    const float ad[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
    // The line against a box, division-free, ties keeping the earlier axis.
    auto line_hits = [&](const vec3& lo, const vec3& hi, float& near_num, float& near_den) {
        float nn = 0, nd = 0, fn = 0, fd = 0;
        bool first = true;
        for (int k = 0; k < 3; ++k) {
            float n = d[k] > 0 ? lo[k] - o_[k] : o_[k] - hi[k];
            float f = d[k] > 0 ? hi[k] - o_[k] : o_[k] - lo[k];
            if (ad[k] == 0) {
                if (n > 0 || f < 0) return false;
                continue;
            }
            if (first) {
                nn = n, nd = ad[k], fn = f, fd = ad[k], first = false;
                continue;
            }
            if (nn * ad[k] < n * nd) nn = n, nd = ad[k];
            if (f * fd < fn * ad[k]) fn = f, fd = ad[k];
        }
        near_num = nn, near_den = nd;
        return !first && !(fn * nd < nn * fd);
    };
    // The library epsilon, or less in a tree with cells finer than 16 epsilon.
    const float e = o.end_widening();
    EXPECT_TRUE(e >= 0 && e <= 1e-5f);
    auto in_cell = [e](const vec3& p, const x::OctreeNode& n) {
        for (int k = 0; k < 3; ++k)
            if (!(p[k] >= n.origin[k] - e && p[k] <= n.origin[k] + n.side + e)) return false;
        return true;
    };
    vec3 lo, hi;
    nodes[0].content_box(lo, hi);
    vec3 p = o_;
    bool inside = true;
    for (int k = 0; k < 3; ++k) inside = inside && o_[k] >= lo[k] - 1e-5f && o_[k] <= hi[k] + 1e-5f;
    if (!inside) {
        float num, den;
        if (!line_hits(lo, hi, num, den)) return hits;
        p = o_ + d * (num / den);
    }
    std::vector<bool> tested(o.piece_count(), false);
    const float limit = ray.open_beyond ? FLT_MAX : 1.0f;
    std::uint32_t at = 0;
    for (;;) {
        const x::OctreeNode* n = &nodes[at];
        float num, den;
        bool skip = n->box_is_tight() && !line_hits(n->box[0], n->box[1], num, den);
        if (!skip) {
            while (!n->is_leaf()) {
                float h = n->side * 0.5f;
                std::uint32_t c = (p.x > n->origin.x + h) | (p.y > n->origin.y + h) << 1 | (p.z > n->origin.z + h) << 2;
                n = &nodes[n->first_child + c];
            }
            for (std::uint32_t i = 0; n->objects && i < n->triangle_count; ++i) {
                std::uint32_t t = n->objects[i];
                if (tested[t]) continue;
                tested[t] = true;
                // Visits count every crossing once, by the crossing test on the vertices.
                vec3 c[3];
                o.held->face_vertices(t, c);
                x::TriangleCrossing crossing;
                if (!x::cross_triangle_once(x::LineShear(o_, d), c[0], c[1], c[2],
                                            [limit](float at) { return at > 0 && at < limit; }, crossing))
                    continue;
                const float tt = crossing.t;
                vec3 hp = o_ + d * tt;
                vec3 off = hp - o_;
                if (off.x * off.x < FLT_MIN && off.y * off.y < FLT_MIN && off.z * off.z < FLT_MIN) continue;
                hits.emplace_back(t, tt);
            }
        }
        if (!ray.open_beyond && in_cell(ray.end, *n)) return hits;
        float dist[3];
        for (int k = 0; k < 3; ++k) dist[k] = d[k] > 0 ? n->origin[k] + n->side - p[k] : p[k] - n->origin[k];
        auto sooner = [&](int a, int b) { return ad[a] != 0 && (ad[b] == 0 || dist[a] * ad[b] < dist[b] * ad[a]); };
        int axis = sooner(0, 1) && sooner(0, 2) ? 0 : sooner(1, 2) ? 1 : 2;
        // Onto the exit face, the other coordinates measured from the origin.
        const float face = d[axis] > 0 ? n->origin[axis] + n->side : n->origin[axis];
        const float te = (face - o_[axis]) / d[axis];
        for (int k = 0; k < 3; ++k)
            if (k != axis) p[k] = o_[k] + te * d[k];
        p[axis] = face;
        at = n->neighbours[2 * axis + (d[axis] > 0 ? 1 : 0)];
        if (!at) return hits;
    }
}

std::vector<std::pair<std::uint32_t, float>> seen;
bool note_hit(x::OctreeHitCandidate* c) {
    seen.emplace_back(c->triangle, c->t);
    return false;
}

TEST(Octree, WalksFollowTheNeighbourLinks) {
    struct Scene {
        std::vector<vec3> corners;
        std::uint32_t limit, depth_budget;
        float volume_fraction;
        vec3 centre;
        float scale;
    };
    std::vector<vec3> with_big = soup(1500, 4, 0.03f);
    for (vec3 p : {vec3(-0.1f, -0.1f, 0.5f), vec3(2.1f, -0.1f, 0.5f), vec3(-0.1f, 2.1f, 0.5f)}) with_big.push_back(p);
    float b = 0;
    const std::vector<vec3> deep = deep_cluster(b);
    const vec3 corner(b, b, b);
    const Scene scenes[] = {
        {with_big, 4, 8, volume_fraction, vec3(0.5f, 0.5f, 0.5f), 0.7f},
        // More than 64 levels: the walk keeps part of its path and reads the rest.
        {deep, 2, 30, 0, corner, std::ldexp(b, -12)},
        {deep, 2, 30, 0, corner, std::ldexp(b, -3)},
        {deep, 2, 30, 0, corner, 4 * b},
    };
    for (const Scene& s : scenes) {
        OctreeMesh o;
        o.held = mesh_of(s.corners);
        ASSERT_TRUE(o.build(4 * s.limit, s.limit, s.depth_budget, s.volume_fraction, small_fraction, true));
        o.set_thread_count(1);
        const std::vector<x::OctreeNode> nodes = o.nodes();
        if (s.depth_budget == 30) {
            ASSERT_GT(depth_of_tree(nodes), 64);
        }
        std::mt19937 g(3);
        std::uniform_real_distribution<float> u(-s.scale, s.scale);
        int hits = 0;
        for (int i = 0; i < 1500; ++i) {
            vec3 a = s.centre + vec3(u(g), u(g), u(g)), b = s.centre + vec3(u(g), u(g), u(g));
            if (i % 3 == 0) b = a + vec3(0, 0, s.scale);  // along an axis
            if (i % 3 == 1) b = s.centre + (s.centre - a) * 0.01f;  // through the middle
            Ray ray = segment(a, b, i % 2 == 0);
            seen.clear();
            EXPECT_FALSE(o.visit_hits(ray, note_hit, nullptr, -1, true, 0));
            EXPECT_EQ(seen, reference_visits(o, nodes, ray)) << i;
            hits += int(seen.size());
        }
        EXPECT_GT(hits, 100);
    }
}

TEST(Octree, InstancesShareSubOctrees) {
    auto geometry = mesh_of(soup(100, 8, 0.03f));
    auto other = mesh_of(soup(10, 9));
    x::transform frames[3];
    frames[0].origin = vec3(5, 0, 0);
    frames[1].origin = vec3(-5, 0, 0);
    frames[2] = x::transform(vec3(0, 2, 0), vec3(-2, 0, 0), vec3(0, 0, 2), vec3(0, 5, 0), x::transform::orthogonal);
    OctreeMesh o;
    o.add_instance(geometry, &frames[0], 3, 1000, 80, 20, 8, volume_fraction, small_fraction);
    o.add_instance(other, &frames[1], 4, 2000, 80, 20, 8, volume_fraction, small_fraction);
    o.add_instance(geometry, &frames[2], 5, 3000, 80, 20, 8, volume_fraction, small_fraction);
    ASSERT_EQ(o.sub_octrees().size(), 2u);
    EXPECT_EQ(o.instances()[0].octree, o.instances()[2].octree);
    std::uint32_t sub_nodes = o.sub_octrees()[0]->count_nodes();
    ASSERT_GT(sub_nodes, 0u);
    o.held = mesh_of({});
    ASSERT_TRUE(o.build(80, 20, 8, volume_fraction, small_fraction, true));
    o.set_thread_count(1);
    EXPECT_EQ(o.count_triangles(), 100u + 10 + 100);
    EXPECT_EQ(o.count_nodes(), o.sub_octrees()[0]->count_nodes() + o.sub_octrees()[1]->count_nodes() +
                                   std::uint32_t(o.root().is_leaf() ? 0 : 8));

    // A hit inside the scaled, turned instance: flags 1 + (2 + 1) 2 and the world point.
    const std::vector<vec3>& local = soup(100, 8, 0.03f);
    vec3 centre = (local[0] + local[1] + local[2]) / 3;
    vec3 world = frames[2].apply_point(centre);
    Ray ray = segment(world + vec3(0, 0, 3), world - vec3(0, 0, 3));
    SurfaceParameter p;
    vec3 h;
    float limit = -1;
    ASSERT_TRUE(o.find_closest_hit(ray, p, h, limit, nullptr, nullptr, -1, true, 0));
    EXPECT_EQ(p.flags, 1u + (2 + 1) * 2);
    EXPECT_NEAR(h.x, ray.at(limit).x, 1e-5f);
    EXPECT_NEAR(h.z, ray.at(limit).z, 1e-5f);
    // The same hit through the instanced triangle's plane in world space.
    vec3 a = frames[2].apply_point(local[3 * p.piece]), b = frames[2].apply_point(local[3 * p.piece + 1]),
         c = frames[2].apply_point(local[3 * p.piece + 2]);
    EXPECT_NEAR(x::dot(x::normalize(x::cross(b - a, c - a)), h - a), 0, 1e-5f);
    EXPECT_TRUE(o.find_any_hit(ray, p, true, 0));
    EXPECT_GT(p.flags, 1u);

    // Released, nothing is left and nothing is found.
    o.release();
    EXPECT_EQ(o.count_nodes(), 0u);
    EXPECT_EQ(o.instances().size(), 0u);
    limit = -1;
    EXPECT_FALSE(o.find_closest_hit(ray, p, h, limit, nullptr, nullptr, -1, true, 0));
}

// The faces of the box [lo, hi], two triangles each (corners shared by exact floats).
void add_box(std::vector<vec3>& c, const vec3& lo, const vec3& hi) {
    auto corner = [&](int i) { return vec3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z); };
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        const int triangles[2][3] = {{q[0], q[1], q[2]}, {q[0], q[2], q[3]}};
        for (const auto& t : triangles)
            for (int k = 0; k < 3; ++k) c.push_back(corner(t[k]));
    }
}

bool refuse_odd(x::OctreeHitCandidate* c) { return (c->triangle & 1u) == 0; }

// A filter that refuses what an exclusion leaves out.
struct ExclusionFilter {
    const x::OctreeExclusion* exclusion;
    const Ray* ray;
};
bool refuse_excluded(x::OctreeHitCandidate* c) {
    const auto* f = static_cast<const ExclusionFilter*>(c->context);
    return !f->exclusion->excludes(c->triangle, *f->ray, c->t);
}

// Notes every visit and stops the walk at the first even triangle.
bool stop_at_even(x::OctreeHitCandidate* c) {
    seen.emplace_back(c->triangle, c->t);
    return (c->triangle & 1u) == 0;
}

std::vector<std::pair<std::uint32_t, float>> visits_of(OctreeMesh& o, const Ray& ray) {
    seen.clear();
    EXPECT_FALSE(o.visit_hits(ray, note_hit, nullptr, -1, true, 0));
    return seen;
}

// A box in a box as the Cornell box is built (36 triangles), a closed cube seen from
// inside and out, and 60 scattered triangles: each tested whole and walked (limit 0),
// against a brute-force loop, on random rays, on rays through corners and edges and
// on rays along an axis (the boxes the whole test skips packets by meet such rays
// edge-on); the box in a box also far from the world's origin.
void check_whole_mesh_tests() {
    std::vector<vec3> boxes, cube, far_boxes;
    add_box(boxes, vec3(0, 0, 0), vec3(1, 1, 1));
    add_box(boxes, vec3(0.2f, 0, 0.2f), vec3(0.45f, 0.6f, 0.45f));
    add_box(boxes, vec3(0.55f, 0, 0.5f), vec3(0.8f, 0.3f, 0.75f));
    add_box(cube, vec3(0.25f, 0.25f, 0.25f), vec3(0.75f, 0.75f, 0.75f));
    const vec3 far_away(3000, -1000, 700);
    for (const vec3& c : boxes) far_boxes.push_back(c + far_away);
    const std::pair<std::vector<vec3>, vec3> meshes[] = {
        {boxes, vec3()}, {cube, vec3()}, {soup(60, 31, 0.2f), vec3()}, {far_boxes, far_away}};
    for (const auto& [corners, offset] : meshes) {
        SCOPED_TRACE(testing::Message() << corners.size() / 3 << " triangles at " << offset.x);
        Brute brute{corners};
        auto mesh = mesh_of(corners);
        OctreeMesh whole, walked;
        walked.set_whole_mesh_limit(0);
        build(whole, mesh, true, 4);
        build(walked, mesh, true, 4);
        ASSERT_TRUE(whole.tests_whole());
        ASSERT_FALSE(walked.tests_whole());
        ASSERT_FALSE(walked.root().is_leaf());
        std::mt19937 g(7);
        std::uniform_real_distribution<float> u(-0.3f, 1.3f);
        std::uniform_int_distribution<std::size_t> pick(0, corners.size() - 1);
        int hits = 0, any_left = 0, none_left = 0;
        for (int i = 0; i < 4000; ++i) {
            vec3 a = offset + vec3(u(g), u(g), u(g)), b = offset + vec3(u(g), u(g), u(g));
            // Through a corner, or the middle of an edge, of the list; along an axis.
            if (i % 4 == 1) b = corners[pick(g)];
            if (i % 4 == 2) {
                const std::size_t k = pick(g);
                b = (corners[k] + corners[k - k % 3 + (k + 1) % 3]) * 0.5f;
            }
            if (i % 4 == 3) {
                b = a;
                b[(i / 4) % 3] += i % 8 == 3 ? 1 : -1;
            }
            const Ray ray = segment(a, a + (b - a) * 1.5f, i % 2 == 0);
            float want_t;
            const int want = brute.nearest(ray, want_t);
            for (OctreeMesh* o : {&whole, &walked}) {
                SurfaceParameter p;
                vec3 h;
                float limit = -1;
                const bool hit = o->find_closest_hit(ray, p, h, limit, nullptr, nullptr, -1, true, 0);
                ASSERT_EQ(hit, want >= 0) << i;
                SurfaceParameter q;
                EXPECT_EQ(o->find_any_hit(ray, q, true, 1), hit) << i;
                if (!hit) continue;
                EXPECT_EQ(limit, want_t) << i;
                // Equal distances may go to another face sharing the point in the walk.
                if (o == &whole) {
                    EXPECT_EQ(p.piece, want) << i;
                }
                EXPECT_EQ(h, ray.origin + ray.direction * limit) << i;
                hits += o == &whole;
            }
            // A filter that refuses the odd triangles: the nearest even one.
            SurfaceParameter p1, p2;
            vec3 h1, h2;
            float l1 = -1, l2 = -1;
            const bool c1 = whole.find_closest_hit(ray, p1, h1, l1, refuse_odd, nullptr, -1, true, 0);
            const bool c2 = walked.find_closest_hit(ray, p2, h2, l2, refuse_odd, nullptr, -1, true, 0);
            ASSERT_EQ(c1, c2) << i;
            float even_t;
            const int even = brute.nearest(ray, even_t, true);
            ASSERT_EQ(c1, even >= 0) << i;
            if (c1) {
                EXPECT_EQ(p1.piece, even) << i;
                EXPECT_EQ(l1, even_t) << i;
                EXPECT_EQ(l1, l2) << i;
            }
            // Leaving out the nearest hit's triangle and every crossing near its point (as a
            // ray leaving a face does), and another triangle: the walk that knows the
            // exclusion answers as a filter that refuses the same hits, to the bit.
            if (want >= 0) {
                x::OctreeExclusion exclusion;
                exclusion.add(std::uint32_t(want), ray.origin + ray.direction * want_t, i % 3 == 0 ? 0.0f : 1e-4f);
                if (i % 2) exclusion.add(std::uint32_t(pick(g) / 3), corners[pick(g)], 1e-3f);
                const ExclusionFilter filter{&exclusion, &ray};
                for (OctreeMesh* o : {&whole, &walked}) {
                    SurfaceParameter pe, pf;
                    vec3 he, hf;
                    float le = -1, lf = -1;
                    const bool e = o->find_closest_hit_excluding(ray, pe, he, le, exclusion, 0);
                    const bool f = o->find_closest_hit(ray, pf, hf, lf, refuse_excluded, const_cast<ExclusionFilter*>(&filter),
                                                       -1, true, 0);
                    ASSERT_EQ(e, f) << i;
                    if (!e) continue;
                    EXPECT_EQ(pe.piece, pf.piece) << i;
                    EXPECT_EQ(le, lf) << i;
                    EXPECT_EQ(he, hf) << i;
                    EXPECT_FALSE(exclusion.excludes(std::uint32_t(pe.piece), ray, le)) << i;
                }
                // Whether any hit is left: as the cell walk's any-order visit that the
                // first hit left in ends (crossings through an edge counted on one face).
                const bool any_walked =
                    walked.visit_hits_any_order(ray, refuse_excluded, const_cast<ExclusionFilter*>(&filter), 0);
                for (OctreeMesh* o : {&whole, &walked}) EXPECT_EQ(o->find_any_hit_excluding(ray, exclusion, 0), any_walked) << i;
                any_left += any_walked;
                none_left += !any_walked;
            }
            // Every crossing visited once, nearest first.
            auto visits = visits_of(whole, ray);
            EXPECT_TRUE(std::is_sorted(visits.begin(), visits.end(),
                                       [](const auto& x, const auto& y) { return x.second < y.second; }))
                << i;
            // A visit the filter stops: the visits of all hits up to the first even one.
            seen.clear();
            const bool stopped = whole.visit_hits(ray, stop_at_even, nullptr, -1, true, 0);
            const auto even_visit = std::find_if(visits.begin(), visits.end(),
                                                 [](const auto& v) { return (v.first & 1u) == 0; });
            EXPECT_EQ(stopped, even_visit != visits.end()) << i;
            const std::vector<std::pair<std::uint32_t, float>> before_stop(
                visits.begin(), even_visit == visits.end() ? even_visit : even_visit + 1);
            EXPECT_EQ(seen, before_stop) << i;
            // In any order the filter stops it just the same.
            seen.clear();
            EXPECT_EQ(whole.visit_hits_any_order(ray, stop_at_even, nullptr, 0), stopped) << i;
            auto walk_visits = visits_of(walked, ray);
            std::sort(visits.begin(), visits.end());
            std::sort(walk_visits.begin(), walk_visits.end());
            EXPECT_EQ(visits, walk_visits) << i;
        }
        EXPECT_GT(hits, 1000);
        EXPECT_GT(any_left, 100);
        EXPECT_GT(none_left, 100);
    }
    // Past the limit the mesh is walked.
    OctreeMesh larger;
    build(larger, mesh_of(soup(OctreeMesh::default_whole_mesh_limit + 1, 3)), true, 4);
    EXPECT_FALSE(larger.tests_whole());
}

TEST(Octree, SmallMeshesAreTestedWholeWithTheWalksAnswers) {
    // Eight lanes (where the processor has them) and four: the same answers, each to the
    // brute force's bit.
    const bool wide_by_default = OctreeMesh::wide_lanes();
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(OctreeMesh::use_wide_lanes(wide) ? "eight lanes" : "four lanes");
        check_whole_mesh_tests();
    }
    // The weights of the hit too (which the brute force does not check), through corners
    // and edges, where the tests' double-precision redo decides.
    const std::vector<vec3> corners = soup(60, 5, 0.3f);
    OctreeMesh o;
    build(o, mesh_of(corners), true, 4);
    ASSERT_TRUE(o.tests_whole());
    std::mt19937 g(3);
    std::uniform_real_distribution<float> u(-0.3f, 1.3f);
    std::uniform_int_distribution<std::size_t> pick(0, corners.size() - 1);
    int hits = 0;
    for (int i = 0; i < 2000; ++i) {
        const vec3 a(u(g), u(g), u(g));
        const std::size_t k = pick(g);
        const vec3 b = i % 2 ? corners[k] : (corners[k] + corners[k - k % 3 + (k + 1) % 3]) * 0.5f;
        const Ray ray = segment(a, a + (b - a) * 1.5f);
        SurfaceParameter p[2];
        vec3 h[2];
        float limit[2] = {-1, -1};
        bool hit[2];
        for (int wide = 0; wide < 2; ++wide) {
            OctreeMesh::use_wide_lanes(wide != 0);
            hit[wide] = o.find_closest_hit(ray, p[wide], h[wide], limit[wide], nullptr, nullptr, -1, true, 0);
        }
        ASSERT_EQ(hit[0], hit[1]) << i;
        if (!hit[0]) continue;
        ++hits;
        EXPECT_EQ(p[0].piece, p[1].piece) << i;
        EXPECT_EQ(p[0].u, p[1].u) << i;
        EXPECT_EQ(p[0].v, p[1].v) << i;
        EXPECT_EQ(limit[0], limit[1]) << i;
        EXPECT_EQ(h[0], h[1]) << i;
    }
    EXPECT_GT(hits, 1000);
    OctreeMesh::use_wide_lanes(wide_by_default);
}

bool count_visit(x::OctreeHitCandidate* c) {
    ++*static_cast<int*>(c->context);
    return false;
}

TEST(Octree, AWholeMeshTestLeavesNoMarksForTheRayThatContinues) {
    // A small mesh is tested whole only for a fresh ray; a ray that goes on is walked with
    // the marks of its earlier part. A fresh ray tested whole in between marks nothing, so
    // the part after it must not inherit the marks of a walk before it.
    std::vector<vec3> boxes;
    add_box(boxes, vec3(0, 0, 0), vec3(1, 1, 1));
    add_box(boxes, vec3(0.2f, 0, 0.2f), vec3(0.45f, 0.6f, 0.45f));
    const Ray through = segment(vec3(0.3f, -0.5f, 0.3f), vec3(0.3f, 1.5f, 0.3f));
    const Ray across = segment(vec3(-0.5f, 0.5f, 0.7f), vec3(1.5f, 0.5f, 0.7f));
    for (bool fresh_between : {false, true}) {
        SCOPED_TRACE(fresh_between);
        OctreeMesh o;
        build(o, mesh_of(boxes), true, 4);
        ASSERT_TRUE(o.tests_whole());
        auto visits = [&](const Ray& ray, bool new_ray) {
            int n = 0;
            EXPECT_FALSE(o.visit_hits(ray, count_visit, &n, -1, new_ray, 0));
            return n;
        };
        // The outer box's two walls and the inner box's two: the walk marks them all.
        ASSERT_EQ(visits(through, false), 4);
        if (fresh_between) {
            ASSERT_EQ(visits(across, true), 2);
        }
        // Going on with the same ray, its faces are marked; after a fresh ray, nothing is.
        EXPECT_EQ(visits(through, false), fresh_between ? 4 : 0);
    }
}

TEST(Octree, FacesNearAPoint) {
    std::vector<vec3> c = soup(500, 17, 0.01f);
    OctreeMesh o;
    build(o, mesh_of(c), true, 8);
    std::vector<std::uint32_t> seen;
    auto f = [](std::uint32_t face, void* user) {
        static_cast<std::vector<std::uint32_t>*>(user)->push_back(face);
        return true;
    };
    vec3 q = c[30];
    std::uint32_t n = o.query_faces_near_point(q, 0.05f, f, 0, 500, &seen, 0);
    EXPECT_EQ(n, seen.size());
    // Every face within the radius is reported, each once.
    for (std::uint32_t i = 0; i < 500; ++i) {
        bool near = x::length(c[3 * i] - q) < 0.02f;
        if (near) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), i), 1) << i;
        }
    }
    seen.clear();
    EXPECT_EQ(o.query_faces_near_point(vec3(9, 9, 9), 1, f, 0, 500, &seen, 0), 0u);
}

}  // namespace

namespace {

TEST(IndirectSurface, ForwardsOrAnswersAsTheBase) {
    x::IndirectSurface empty;
    EXPECT_EQ(empty.type_number(), 21);
    EXPECT_EQ(empty.point_at(SurfaceParameter(0.3f, 0.3f, 0, 0)), vec3(0, 0, 0));
    vec3 lo, hi;
    EXPECT_FALSE(empty.bounding_box(lo, hi));
    EXPECT_TRUE(empty.is_empty());
    SurfaceParameter p = empty.parameter_at(vec3(1, 2, 3));
    EXPECT_EQ(p.u, 0.0f);
    EXPECT_EQ(p.piece, 0);

    x::IndirectSurface held(mesh_of({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)}));
    EXPECT_EQ(held.type_number(), 21);
    EXPECT_EQ(held.vertex_count(), 3u);
    EXPECT_EQ(held.piece_count(), 1u);
    vec3 q[3];
    EXPECT_EQ(held.face_vertices(0, q), 3u);
    EXPECT_EQ(q[1], vec3(1, 0, 0));
    EXPECT_TRUE(held.is_hit(Ray{vec3(0.2f, 0.2f, 1), vec3(0.2f, 0.2f, -1), vec3(0, 0, -2), 0, 0}));
    EXPECT_EQ(held.element_count(3), 0u);
    float r2 = 10;
    EXPECT_EQ(held.query_edges(vec3(), vec3(), r2, nullptr, nullptr), -1);

    // The octree answers its own type, and forwards the rest.
    OctreeMesh o;
    o.held = held.held;
    EXPECT_EQ(o.type_number(), 25);
    EXPECT_EQ(o.vertex_count(), 3u);
    EXPECT_EQ(OctreeMesh().piece_count(), 0u);
}

}  // namespace
