// The kd-tree against brute force on the structured scenes (faces on split planes,
// rays at vertices and edges and in every split plane, far from the origin, at 0.1x and
// 100x scale), its build rules, batches, stamps and threads.
#include "core/accel/kdtree.h"
#include "structured_scenes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

namespace {

using namespace structured;
using x::kDTreeMesh;
using x::kDTreeNode;
using x::SurfaceParameter;

// The mesh is set before build, which divides its triangles into cells. The check is an EXPECT
// because an ASSERT returns without a value and does not compile in a function that returns one;
// after a failed build the tree is still handed back.
std::unique_ptr<kDTreeMesh> tree_of(const Scene& s, std::uint32_t limit, std::uint32_t depth,
                                    float volume = kDTreeMesh::default_min_volume) {
    auto k = std::make_unique<kDTreeMesh>();
    k->held = mesh_of(s.corners);
    EXPECT_TRUE(k->build(limit, depth, volume));
    return k;
}

// Shared between note_visit and compare, which empties it before each visit. There is no lock, so
// compare has to stay on one thread at a time.
std::vector<std::pair<int, int>> visited;
// Returning false lets the walk go on to further hits. compare needs the full list, so ending the
// walk here would make rays with several crossings disagree.
bool note_visit(x::OctreeHitCandidate* c) {
    visited.emplace_back(c->instance, int(c->triangle));
    return false;
}

// Every walk of one ray against brute force; an empty text when they agree. Closest and
// any hit answer as the crossing test does; the visit of every hit counts each crossing
// once, as that test's one-face rule does.
std::string compare(const kDTreeMesh& k, const Ray& ray, const std::vector<Hit>& records,
                    const std::vector<Hit>& crossings, std::uint32_t thread = 0) {
    // The smallest t is later compared with ==, not within a tolerance, so the tree and the
    // brute-force test must arrive at the same bits. With no records it stays FLT_MAX and is not
    // compared.
    float best = FLT_MAX;
    for (const Hit& h : records) best = std::min(best, h.t);
    // A ray through a shared edge or vertex can meet several faces at the same t. The tree may
    // report whichever it tests first, so a face passes when it is among the hits at the nearest
    // t.
    auto tied = [&](int triangle) {
        for (const Hit& h : records)
            if (h.triangle == triangle && h.t == best) return true;
        return false;
    };
    char text[256];
    SurfaceParameter p;
    vec3 point;
    float t = 0;
    const bool hit = k.find_closest_hit(ray, p, point, t, nullptr, nullptr, thread);
    // Hit or miss is compared first; t and the face count only when both sides found a hit, since
    // a miss leaves them without meaning.
    if (hit != !records.empty() || (hit && (t != best || !tied(p.piece)))) {
        std::snprintf(text, sizeof text, "closest: kd-tree %s (triangle %d, t %.9g), brute force %zu hits, nearest t %.9g",
                      hit ? "hit" : "miss", p.piece, t, records.size(), best);
        return text;
    }
    SurfaceParameter q;
    // Reached only on disagreement, so the text can name the tree's answer from the records alone:
    // with no records, the tree must have said blocked.
    if (k.find_any_hit(ray, q, thread) != !records.empty())
        return "any hit: kd-tree " + std::string(records.empty() ? "blocked" : "clear");
    visited.clear();
    k.visit_hits(ray, note_visit, nullptr, thread);
    std::vector<std::pair<int, int>> want;
    for (const Hit& h : crossings) want.emplace_back(h.instance, h.triangle);
    // The tree visits cell by cell and brute force triangle by triangle, so both lists are sorted
    // first. Duplicates stay in: a face that lies in several leaves and is reported twice makes
    // the lists differ.
    std::sort(visited.begin(), visited.end());
    std::sort(want.begin(), want.end());
    if (visited != want) {
        std::snprintf(text, sizeof text, "visit: kd-tree %zu hits, brute force %zu crossings", visited.size(), want.size());
        return text;
    }
    return "";
}

// Axis-parallel rays lying in the split planes of the tree's inner nodes, their third
// coordinate on another split plane, a cell face or a target.
std::vector<Ray> split_plane_rays(const kDTreeMesh& k, const Scene& s, std::uint32_t seed, std::size_t count) {
    // These pointers go into the tree's own node array, so the tree must not be rebuilt while they
    // are in use.
    std::vector<const kDTreeNode*> inner;
    for (const kDTreeNode& n : k.nodes())
        if (!n.is_leaf()) inner.push_back(&n);
    std::vector<Ray> rays;
    // A tree that is a single leaf has no split planes. Without this return, inner.size() - 1
    // would wrap to the largest size_t and pick would give indices outside the empty list.
    if (inner.empty()) return rays;
    std::mt19937 g(seed);
    std::uniform_int_distribution<std::size_t> pick(0, inner.size() - 1);
    const float far = 2 * s.size() + 1;
    for (std::size_t i = 0; i < count; ++i) {
        const kDTreeNode& n = *inner[pick(g)];
        const kDTreeNode& m = *inner[pick(g)];
        const int plane = n.split_axis;
        // The ray runs along one of the two axes lying in the split plane, alternating with i. The
        // axis numbers add up to 3, so the remaining one is 3 - plane - along: for plane 2 and odd
        // i, along is 1 and third is 0.
        const int along = (plane + 1 + int(i % 2)) % 3;
        const int third = 3 - plane - along;
        vec3 p = s.centre();
        p[plane] = n.split_position;
        const vec3& t = s.targets[i % s.targets.size()];
        // Every third ray takes the target's coordinate. The others take the second node's split
        // position if that node splits on this axis, so the ray lies in two split planes at once;
        // failing that, i % 3 == 1 takes the node's lower cell face and i % 3 == 2 the target
        // again.
        p[third] = i % 3 == 0 ? t[third] : m.split_axis == third ? m.split_position : (i % 3 == 1 ? m.cell_min[third] : t[third]);
        vec3 a = p, b = p;
        // The direction turns over after six rays, the common period of i % 2 and i % 3, so twelve
        // rays go through each combination of axis and third coordinate both ways.
        const bool down = (i / 6) % 2 != 0;
        a[along] = s.centre()[along] + (down ? far : -far);
        b[along] = s.centre()[along] + (down ? -far : far);
        rays.push_back(segment(a, b, i % 4 == 0));
    }
    return rays;
}

// The limit is the triangle count up to which a cell stays a leaf, and the depth bounds the
// splitting: with limit 20, 12 triangles stay one leaf, and with depth 4 no node is deeper than 5.
struct Configuration {
    std::uint32_t limit, depth;
};
// Small limits give many small cells and so many plane crossings per ray. Depth 4 stops the
// splitting early, so leaves may hold far more triangles than the limit.
const Configuration configurations[] = {{2, 24}, {4, 24}, {2, 4}, {4, 4}, {20, 24}};

// Returns the number of disagreements and adds the walks made to checked, which the caller has to
// start at 0. The brute-force answers for the aimed rays do not depend on the tree, so they are
// worked out once and used for all the configurations.
int check_scene(const Scene& s, std::size_t aimed, std::size_t in_planes, std::size_t& checked) {
    const Triangles own(s.corners);
    const std::vector<Ray> rays = aimed_rays(s, 17, aimed);
    std::vector<std::vector<Hit>> records, crossings;
    for (const Ray& ray : rays) {
        records.push_back(std::vector<Hit>());
        crossings.push_back(std::vector<Hit>());
        own.hits(ray, Form::vertices, -1, records.back());
        own.hits(ray, Form::crossings, -1, crossings.back());
    }
    int wrong = 0;
    for (const Configuration& c : configurations) {
        std::unique_ptr<kDTreeMesh> k = tree_of(s, c.limit, c.depth);
        auto check = [&](const Ray& ray, const std::vector<Hit>& want, const std::vector<Hit>& once, std::size_t i) {
            const std::string why = compare(*k, ray, want, once);
            ++checked;
            // The count goes up for each disagreement, but just the first five of a scene are
            // printed, so a broken tree does not flood the log.
            if (!why.empty() && ++wrong <= 5)
                ADD_FAILURE() << s.name << ", limit " << c.limit << " depth " << c.depth << ", ray " << i << " from ("
                              << ray.origin.x << ", " << ray.origin.y << ", " << ray.origin.z << ") to (" << ray.end.x
                              << ", " << ray.end.y << ", " << ray.end.z << ")" << (ray.open_beyond ? " open" : "")
                              << ": " << why;
        };
        for (std::size_t i = 0; i < rays.size(); ++i) check(rays[i], records[i], crossings[i], i);
        // The split planes differ from tree to tree, so these rays and their brute-force answers
        // are made anew for each configuration. They are reported with index rays.size(), one past
        // the last aimed ray, which tells them apart in a message.
        for (const Ray& ray : split_plane_rays(*k, s, 23, in_planes)) {
            std::vector<Hit> want, once;
            own.hits(ray, Form::vertices, -1, want);
            own.hits(ray, Form::crossings, -1, once);
            check(ray, want, once, rays.size());
        }
    }
    return wrong;
}

TEST(KdTreeStructured, EveryWalkAgreesWithBruteForce) {
    std::vector<Scene> scenes = {cube_on_ground(),       tessellated_box(vec3(10, 10, 5), 8),
                                 tessellated_box(vec3(2, 2, 1), 4), tessellated_box(vec3(1, 4, 0.5f), 3),
                                 centre_planes(),        room(),
                                 flat_grid(),            soup(3, 400)};
    // Near 1e4 neighbouring floats are about 0.001 apart, which is coarse against a box of side 1.
    // Cell bounds and hit positions are rounded much more than at the origin, and the walk must
    // still not step past a face.
    for (float d : {1e3f, 1e4f}) scenes.push_back(shifted(tessellated_box(vec3(1, 1, 0.5f), 4), d));
    for (float f : {0.1f, 100.0f}) scenes.push_back(scaled(room(), f));
    for (const Scene& s : scenes) {
        std::size_t rays = 0;
        const int wrong = check_scene(s, 2000, 600, rays);
        std::printf("[ kd-tree ] %s: %zu triangles, %zu ray walks over %zu configurations, %d disagreements\n",
                    s.name.c_str(), s.corners.size() / 3, rays, std::size(configurations), wrong);
        // An EXPECT, so one failing scene does not keep the later ones from being checked.
        EXPECT_EQ(wrong, 0) << s.name;
    }
}

TEST(KdTreeStructured, RaysInTheBoxsCentrePlanes) {
    // 10 x 10 x 5 with 8 x 8 quads a face: its centre planes x = 5, y = 5 and z = 2.5
    // are split planes, and faces start and end on them.
    const Scene s = tessellated_box(vec3(10, 10, 5), 8);
    const Triangles all(s.corners);
    std::unique_ptr<kDTreeMesh> k = tree_of(s, 20, 24);
    struct Plane {
        int axis;
        float at;
    };
    for (const Plane& plane : {Plane{0, 5}, Plane{2, 2.5f}, Plane{1, 5}}) {
        int hits = 0, agree = 0;
        for (int i = 0; i < 40; ++i) {
            // Parallel to an axis in the plane, from outside the box through it.
            const int along = (plane.axis + 1 + i % 2) % 3, third = 3 - plane.axis - along;
            vec3 from, to;
            from[plane.axis] = to[plane.axis] = plane.at;
            // i / 2 is an integer division, so two successive rays share an offset and differ in
            // direction. The fractions run from 0.025 to 0.975 and stay off the box's own sides;
            // for i = 4 it is 2.5 / 20 = 0.125, which lies on a line between the 8 quads.
            from[third] = to[third] = (i / 2 + 0.5f) / 20 * s.hi[third];
            // For a side of 10 the ray runs from -2.5 to 12.5, so it starts and ends outside and
            // goes right through the box.
            from[along] = -s.hi[along] * 0.25f;
            to[along] = s.hi[along] * 1.25f;
            const Ray ray = segment(from, to, false);
            std::vector<Hit> want, once;
            all.hits(ray, Form::vertices, -1, want);
            all.hits(ray, Form::crossings, -1, once);
            // The hits are counted from brute force alone. Without the check on them, rays that
            // missed the box would agree 40 times and test nothing.
            hits += !want.empty();
            agree += compare(*k, ray, want, once).empty();
        }
        EXPECT_EQ(hits, 40) << "plane on axis " << plane.axis;
        EXPECT_EQ(agree, 40) << "plane on axis " << plane.axis;
    }
}

// --- build rules ---

TEST(KdTreeBuild, SpanningTrianglesMakeAHandfulOfNodes) {
    // 21 large triangles across the whole root: no split pays, whatever the limit.
    Scene s{"spanning"};
    // 21 is one more than the limit of 20, so the limit does not make the root a leaf. Each
    // triangle covers 0 to 1 in both x and y, so a split on either axis puts all 21 in both
    // children and saves no work.
    for (int i = 0; i < 21; ++i) {
        const float z = float(i) / 20;
        s.add(vec3(0, 0, z), vec3(1, 0, 1 - z), vec3(0, 1, 0.5f));
    }
    std::unique_ptr<kDTreeMesh> k = tree_of(s, 20, 24);
    // A build that split whenever the count is above the limit would copy the spanning triangles
    // downwards until the depth stopped it. The bound leaves room for a few splits on z.
    EXPECT_LT(k->nodes().size(), 8u);
}

TEST(KdTreeBuild, LeavesBinsAndSplits) {
    // At most 20 triangles: one root leaf with all of them.
    const Scene few = tessellated_box(vec3(1, 1, 1), 1);  // 12
    // One quad a side gives 6 x 2 = 12 triangles, below the limit of 20, so the root has to stay a
    // leaf that holds them all.
    std::unique_ptr<kDTreeMesh> k = tree_of(few, 20, 24);
    ASSERT_EQ(k->nodes().size(), 1u);
    EXPECT_EQ(k->nodes()[0].count, 12u);
    // The three values fit count / limit held between 16 and 64: 21 / 20 is raised to 16, 1000 /
    // 20 = 50 is kept, and 5000 / 20 = 250 is lowered to 64.
    EXPECT_EQ(kDTreeMesh::bin_count(21, 20), 16u);
    EXPECT_EQ(kDTreeMesh::bin_count(1000, 20), 50u);
    EXPECT_EQ(kDTreeMesh::bin_count(5000, 20), 64u);

    const Scene room_scene = room();
    k = tree_of(room_scene, 2, 24);
    int inner = 0;
    for (std::size_t i = 0; i < k->nodes().size(); ++i) {
        const kDTreeNode& n = k->nodes()[i];
        // The bound is one more than the depth limit of 24, as below with 5 for a limit of 4.
        EXPECT_LE(n.depth, 25u);
        if (n.is_leaf()) continue;
        ++inner;
        // A point on the split plane goes to child 0's side.
        vec3 p = (n.cell_min + n.cell_max) * 0.5f;
        p[n.split_axis] = n.split_position;
        // The search starts at node i, so the leaf it finds lies below i. The climb through the
        // parents depends on this: from a leaf elsewhere it would pass the root and index the
        // array with a parent that is no node.
        const std::uint32_t leaf = k->leaf_at(p, std::uint32_t(i));
        std::uint32_t up = leaf;
        while (k->nodes()[up].parent != std::uint32_t(i)) up = k->nodes()[up].parent;
        EXPECT_EQ(up, n.first);
        // Across the split each child sees its sibling; the rest is the parent's.
        const kDTreeNode &c0 = k->nodes()[n.first], &c1 = k->nodes()[n.first + 1];
        // Face 2 * axis is the low side and 2 * axis + 1 the high side. For a split on y, child 0
        // has child 1 behind its face 3, and child 1 has child 0 behind its face 2. The children
        // sit next to each other, at first and first + 1.
        EXPECT_EQ(c0.neighbours[2 * n.split_axis + 1], n.first + 1);
        EXPECT_EQ(c1.neighbours[2 * n.split_axis], n.first);
        for (int f = 0; f < 6; ++f) {
            if (f != 2 * n.split_axis + 1) {
                EXPECT_EQ(c0.neighbours[f], n.neighbours[f]);
            }
            if (f != 2 * n.split_axis) {
                EXPECT_EQ(c1.neighbours[f], n.neighbours[f]);
            }
        }
    }
    // Keeps the loop above from passing on a tree that hardly split, where most of its checks
    // would be skipped.
    EXPECT_GT(inner, 10);
    // Nodes on the root's boundary have no neighbour there.
    const kDTreeNode& root = k->nodes()[0];
    for (const kDTreeNode& n : k->nodes())
        for (int a = 0; a < 3; ++a) {
            // The bounds are compared exactly, which works when children take over the parent's
            // bounds unchanged. A bound that came out slightly different would skip the check, not
            // fail it.
            if (n.cell_min[a] == root.cell_min[a]) {
                EXPECT_EQ(n.neighbours[2 * a], kDTreeNode::none);
            }
            if (n.cell_max[a] == root.cell_max[a]) {
                EXPECT_EQ(n.neighbours[2 * a + 1], kDTreeNode::none);
            }
        }

    // The depth limit: nothing below depth 5 with limit 4.
    k = tree_of(soup(9, 2000), 1, 4);
    for (const kDTreeNode& n : k->nodes()) EXPECT_LE(n.depth, 5u);
    // Cells below the minimum volume are leaves.
    const float volume = 1e-3f;
    k = tree_of(soup(9, 2000), 1, 24, volume);
    for (const kDTreeNode& n : k->nodes()) {
        // The rule applies to the cell that is split, not to its children: a cell of 0.0015 may be
        // divided into two leaves of 0.00075, so small leaves are allowed and skipped.
        if (n.is_leaf()) continue;
        EXPECT_GE((n.cell_max.x - n.cell_min.x) * (n.cell_max.y - n.cell_min.y) * (n.cell_max.z - n.cell_min.z), volume);
    }
}

TEST(KdTreeBuild, AnXYTieSplitsOnX) {
    // Symmetric under swapping x and y (a square cell in x and y): both axes cost the same.
    Scene s{"diagonal"};
    // The two triangles of a step are each other's mirror image under swapping x and y, so the set
    // is its own mirror image. Each one spans z from 0 to 1, so a split on z would put all 60 in
    // both children.
    for (int i = 0; i < 30; ++i) {
        const float a = float(i) / 30;
        s.add(vec3(a, a, 0), vec3(a + 0.01f, a, 0.5f), vec3(a, a + 0.01f, 1));
        s.add(vec3(a, a, 0), vec3(a, a + 0.01f, 0.5f), vec3(a + 0.01f, a, 1));
    }
    std::unique_ptr<kDTreeMesh> k = tree_of(s, 20, 24);
    // Ends the test if the root is a leaf, because split_axis says something only for an inner
    // node.
    ASSERT_FALSE(k->nodes()[0].is_leaf());
    EXPECT_EQ(k->nodes()[0].split_axis, 0);
}

// --- batches, stamps, threads ---

TEST(KdTreeWalks, BatchesAnswerAsSingleRays) {
    const Scene s = room();
    std::unique_ptr<kDTreeMesh> k = tree_of(s, 4, 24);
    std::mt19937 g(8);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (const vec3& origin : {vec3(2.5f, 2.5f, 2.5f), vec3(-3, 1, 2), vec3(0, 0, 0)})
        for (std::uint32_t n : {3u, 4u, 5u, 64u}) {
            std::vector<vec3> d(n), ends(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                // The directions are not normalised, and t is measured in units of them, so the
                // single ray below has to be built from the same d[i] to give the same point.
                d[i] = vec3(unit(g), unit(g), unit(g)) * 5.0f;
                // Odd rays get a segment of 0.3 of the direction and even ones the full length, so
                // the occlusion answers can differ from the closest-hit answers for the same
                // direction.
                ends[i] = origin + d[i] * (i % 2 ? 0.3f : 1.0f);
            }
            std::vector<SurfaceParameter> p(n);
            std::vector<vec3> points(n);
            std::vector<std::uint8_t> blocked(n);
            const std::uint32_t hits = k->intersect_batch(n, origin, d.data(), p.data(), points.data(), 0);
            const std::uint32_t occluded = k->occluded_batch(n, origin, ends.data(), blocked.data(), 0);
            std::uint32_t want_hits = 0, want_occluded = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                SurfaceParameter q;
                vec3 point;
                float t;
                const bool hit = k->find_closest_hit(Ray{origin, origin + d[i], d[i], 0, 1}, q, point, t, nullptr, nullptr, 0);
                want_hits += hit;
                // A miss in a batch is marked by piece -1. The point is compared only on a hit, as
                // a miss has none.
                EXPECT_EQ(p[i].piece, hit ? q.piece : -1);
                if (hit) {
                    EXPECT_EQ(points[i], point);
                }
                SurfaceParameter r;
                const bool block = k->find_any_hit(Ray{origin, ends[i], ends[i] - origin, 0, 0}, r, 0);
                want_occluded += block;
                EXPECT_EQ(blocked[i], block ? 1 : 0);
            }
            // The returned count must equal the number of entries marked as hits, so a caller can
            // rely on either.
            EXPECT_EQ(hits, want_hits);
            EXPECT_EQ(occluded, want_occluded);
        }
}

// Packets against brute force and against single rays on the structured scenes: camera
// fans at the scene (coherent), rays at its vertices, edge points and faces, axis-parallel
// rays and rays through the box's corners, rays away from it (misses), from inside and
// outside, from a point on split planes and far from the origin; batches of 1, 3, 4, 5,
// 256 and 300 (two packets), the closest hit with t exact and the segments' occlusion.
TEST(KdTreeWalks, PacketsAgreeWithBruteForceAndSingleRays) {
    std::vector<Scene> scenes = {tessellated_box(vec3(10, 10, 5), 8), cube_on_ground(), centre_planes(), room(),
                                 flat_grid(), soup(5, 300)};
    scenes.push_back(shifted(tessellated_box(vec3(1, 1, 0.5f), 4), 1e4f));
    scenes.push_back(scaled(room(), 100));
    std::size_t rays = 0, hits = 0, misses = 0, blocked = 0;
    int wrong = 0;
    auto fail = [&](const std::string& why) {
        if (++wrong <= 8) ADD_FAILURE() << why;
    };
    for (const Scene& s : scenes) {
        const Triangles all(s.corners);
        const vec3 c = s.centre();
        const float r = s.size();
        // Inside at the centre (on the box's centre planes, which are split planes),
        // inside off-centre, at a vertex, outside near and far.
        const std::vector<vec3> origins = {c, s.lo + (s.hi - s.lo) * 0.3f, s.corners[0],
                                           c + vec3(0.3f, -0.4f, 1.3f) * r, c + vec3(-2, -1.5f, 1) * (3 * r)};
        for (const Configuration& cf : {Configuration{2, 24}, Configuration{20, 24}, Configuration{4, 4}}) {
            std::unique_ptr<kDTreeMesh> k = tree_of(s, cf.limit, cf.depth);
            std::mt19937 g(11);
            std::uniform_real_distribution<float> unit(-1, 1);
            for (std::size_t oi = 0; oi < origins.size(); ++oi) {
                const vec3 o = origins[oi];
                // The sizes lie around four and around a packet of 256: 3 and 5 leave a remainder
                // next to a group of four, and 300 makes a full packet and one of 44.
                for (std::uint32_t n : {1u, 3u, 4u, 5u, 256u, 300u}) {
                    std::vector<vec3> d(n), ends(n);
                    const vec3 look = c - o;
                    // The cross product is zero when both vectors are parallel. The helper vector
                    // lies along no axis, so a view along an axis still gives a usable right
                    // vector. From the centre itself look is zero and cannot be normalised, hence
                    // the fixed axes.
                    const vec3 right = x::length(look) > 0 ? x::normalize(x::cross(look, vec3(0.1f, 0.2f, 1)))
                                                           : vec3(1, 0, 0);
                    const vec3 up = x::length(look) > 0 ? x::normalize(x::cross(right, look)) : vec3(0, 1, 0);
                    for (std::uint32_t i = 0; i < n; ++i) {
                        // Small batches mix kinds 0 to 4 in turn. In large ones the first half is
                        // the camera fan and the rest the mixture: for n = 300 the rays 0 to 149
                        // are the fan, so the packet border at 256 falls among mixed rays.
                        const std::uint32_t kind = n < 16 ? i % 5 : (i < n / 2 ? 5 : i % 5);
                        vec3 dir;
                        if (kind == 0) {  // at a vertex, an edge point or a face point
                            dir = s.targets[g() % s.targets.size()] - o;
                        } else if (kind == 1) {  // along an axis
                            dir = vec3(0, 0, 0);
                            // Two components are exactly zero, the case in which a walk that
                            // divides by the direction meets infinities. Bit 3 of i chooses the
                            // sign.
                            dir[i % 3] = (i & 8 ? -1.0f : 1.0f) * r;
                        } else if (kind == 2) {  // at a corner of the scene's box
                            // The low three bits of i choose the corner, one bit an axis: i = 2
                            // gives lo.x, hi.y, lo.z. A ray to a corner meets three cell faces at
                            // the same t.
                            dir = vec3(i & 1 ? s.hi.x : s.lo.x, i & 2 ? s.hi.y : s.lo.y, i & 4 ? s.hi.z : s.lo.z) - o;
                        } else if (kind == 3) {  // anywhere, most away from the scene when outside
                            dir = vec3(unit(g), unit(g), unit(g)) * r;
                        } else if (kind == 4) {  // away from the scene's centre
                            // From the centre o - c is zero and only the small random part is
                            // left, so there these rays point in any direction.
                            dir = (o - c) + vec3(unit(g), unit(g), unit(g)) * (0.1f * r);
                        } else {  // a camera's fan of 16 x 16 at the centre
                            const float px = float(i % 16) - 7.5f, py = float((i / 16) % 16) - 7.5f;
                            dir = look + right * (px * 0.07f * r) + up * (py * 0.07f * r);
                        }
                        // The direction is zero when the origin is a vertex and the same point is
                        // drawn as the target. Written as a negated comparison, the test also
                        // catches a NaN length.
                        if (!(x::length(dir) > 0)) dir = vec3(0, 0, r);
                        d[i] = dir;
                        // The segments stop half way, end exactly at the point aimed at, or run
                        // beyond it, so a face at the end of a segment is tested along with those
                        // before and behind it.
                        ends[i] = o + dir * (i % 3 == 0 ? 0.5f : i % 3 == 1 ? 1.0f : 1.5f);
                    }
                    std::vector<SurfaceParameter> p(n);
                    std::vector<vec3> points(n);
                    // 7 is neither of the two valid answers, so an entry the batch leaves
                    // unwritten fails the comparison below.
                    std::vector<std::uint8_t> occluded(n, 7);
                    const std::uint32_t found = k->intersect_batch(n, o, d.data(), p.data(), points.data(), 0);
                    const std::uint32_t shadowed = k->occluded_batch(n, o, ends.data(), occluded.data(), 0);
                    std::uint32_t want_found = 0, want_shadowed = 0;
                    for (std::uint32_t i = 0; i < n; ++i) {
                        ++rays;
                        char where[200];
                        std::snprintf(where, sizeof where, "%s, limit %u depth %u, origin %zu, batch %u, ray %u",
                                      s.name.c_str(), cf.limit, cf.depth, oi, n, i);
                        const Ray ray{o, o + d[i], d[i], 0, 1};
                        std::vector<Hit> want;
                        all.hits(ray, Form::vertices, -1, want);
                        float best = FLT_MAX;
                        for (const Hit& h : want) best = std::min(best, h.t);
                        const bool hit = p[i].piece >= 0;
                        want_found += !want.empty();
                        (hit ? hits : misses) += 1;
                        if (hit != !want.empty()) {
                            fail(std::string(where) + ": closest " + (hit ? "hit" : "miss") + ", brute force not");
                        } else if (hit) {
                            bool tied = false;
                            for (const Hit& h : want) tied = tied || (h.triangle == p[i].piece && h.t == best);
                            // The point is expected to be exactly origin + direction * t in
                            // floats, so rewriting that formula in the walk, even in an equivalent
                            // form, can fail here.
                            const vec3 at = o + d[i] * best;
                            if (!tied || !(points[i] == at)) fail(std::string(where) + ": not the nearest face");
                        }
                        // Alone: the same face, weights and point to the bit.
                        SurfaceParameter q;
                        vec3 point;
                        float t;
                        const bool alone = k->find_closest_hit(ray, q, point, t, nullptr, nullptr, 0);
                        // Stricter than the tie rule against brute force: among faces at the same
                        // t, the batch must choose the very face the single ray chooses.
                        if (alone != hit || (hit && (q.piece != p[i].piece || q.u != p[i].u || q.v != p[i].v ||
                                                     !(point == points[i]))))
                            fail(std::string(where) + ": the batch and the single ray differ");
                        const Ray seg = segment(o, ends[i], false);
                        std::vector<Hit> on_segment;
                        all.hits(seg, Form::vertices, -1, on_segment);
                        want_shadowed += !on_segment.empty();
                        blocked += occluded[i] == 1;
                        SurfaceParameter unused;
                        if (occluded[i] != (on_segment.empty() ? 0 : 1) ||
                            (occluded[i] == 1) != k->find_any_hit(seg, unused, 0))
                            fail(std::string(where) + ": occlusion differs");
                    }
                    if (found != want_found || shadowed != want_shadowed)
                        fail(s.name + ": the batch's counts differ");
                }
            }
        }
    }
    std::printf("[ kd-tree ] packets: %zu rays, %zu hits, %zu misses, %zu blocked segments, %d disagreements\n", rays,
                hits, misses, blocked, wrong);
    EXPECT_EQ(wrong, 0);
    // These bounds make sure the mixture of rays really contains hits, misses and blocked segments
    // in number; agreement on misses alone would say little.
    EXPECT_GT(hits, rays / 3);
    EXPECT_GT(misses, rays / 10);
    EXPECT_GT(blocked, rays / 4);
}

TEST(KdTreeWalks, StampsWrapWithoutLosingFaces) {
    const Scene s = tessellated_box(vec3(2, 2, 1), 4);
    const Triangles all(s.corners);
    std::unique_ptr<kDTreeMesh> k = tree_of(s, 2, 24);
    const std::vector<Ray> rays = aimed_rays(s, 41, 64);
    int wrong = 0;
    // 70,000 queries: the stamps wrap twice.
    for (int i = 0; i < 70000; ++i) {
        // The same 64 rays come round again and again, so the same faces keep being stamped. If an
        // old stamp were taken for the current one after a wrap, a face would count as already
        // tested and its hit would be lost.
        const Ray& ray = rays[std::size_t(i) % rays.size()];
        std::vector<Hit> want;
        all.hits(ray, Form::vertices, -1, want);
        SurfaceParameter p;
        vec3 point;
        float t;
        float best = FLT_MAX;
        for (const Hit& h : want) best = std::min(best, h.t);
        const bool hit = k->find_closest_hit(ray, p, point, t, nullptr, nullptr, 0);
        if (hit != !want.empty() || (hit && t != best)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(KdTreeWalks, ThreadsHaveMailboxesOfTheirOwn) {
    const Scene s = room();
    const Triangles all(s.corners);
    std::unique_ptr<kDTreeMesh> k = tree_of(s, 4, 24);
    // Valid thread numbers are now 0 to 7. The walk with number 8 below has to answer false before
    // it touches a mailbox.
    k->set_thread_count(8);
    const std::vector<Ray> rays = aimed_rays(s, 5, 3000);
    SurfaceParameter p;
    vec3 point;
    float t;
    EXPECT_FALSE(k->find_closest_hit(rays[0], p, point, t, nullptr, nullptr, 8));  // no such thread
    EXPECT_FALSE(k->find_any_hit(rays[0], p, 8));
    std::vector<std::vector<Hit>> want(rays.size()), once(rays.size());
    for (std::size_t i = 0; i < rays.size(); ++i) {
        all.hits(rays[i], Form::vertices, -1, want[i]);
        all.hits(rays[i], Form::crossings, -1, once[i]);
    }
    // Batches: 200 rays from the room's centre at its targets, their answers alone.
    const vec3 eye = s.centre();
    std::vector<vec3> directions, ends;
    std::vector<std::int32_t> faces;
    std::vector<std::uint8_t> shadowed;
    for (std::size_t i = 0; i < 200; ++i) {
        // The step of 7 spreads the 200 rays over the target list, and the remainder brings them
        // back to its start when it is shorter.
        directions.push_back(s.targets[(7 * i) % s.targets.size()] - eye);
        // The segment ends at 0.9 of the way, so the target's own face does not count as blocking,
        // only what lies before it.
        ends.push_back(eye + directions.back() * 0.9f);
        // The condition of the conditional operator is complete before its branches are read, so
        // p.piece is the face this call found.
        faces.push_back(k->find_closest_hit(Ray{eye, eye + directions[i], directions[i], 0, 1}, p, point, t, nullptr,
                                            nullptr, 0)
                            ? p.piece
                            : -1);
        shadowed.push_back(k->find_any_hit(segment(eye, ends[i], false), p, 0) ? 1 : 0);
    }
    {
        std::vector<SurfaceParameter> ps(200);
        std::vector<vec3> points(200);
        std::vector<std::uint8_t> blocked(200, 7);
        // A batch with an invalid thread number still fills its outputs, with piece -1 and blocked
        // 0, so a caller who ignores the count reads misses. The 7 shows that the zero was really
        // written.
        EXPECT_EQ(k->intersect_batch(200, eye, directions.data(), ps.data(), points.data(), 8), 0u);
        EXPECT_EQ(k->occluded_batch(200, eye, ends.data(), blocked.data(), 8), 0u);
        EXPECT_EQ(ps[199].piece, -1);
        EXPECT_EQ(blocked[199], 0);
    }
    // Atomic because eight threads add to it; with a plain int, counts could be lost.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (std::uint32_t thread = 0; thread < 8; ++thread)
        threads.emplace_back([&, thread] {
            // Each thread has output arrays of its own. What they share, the tree, the rays and
            // the expected answers, was finished before the first thread started.
            std::vector<SurfaceParameter> ps(200);
            std::vector<vec3> points(200);
            std::vector<std::uint8_t> blocked(200);
            for (int round = 0; round < 20; ++round) {
                k->intersect_batch(200, eye, directions.data(), ps.data(), points.data(), thread);
                k->occluded_batch(200, eye, ends.data(), blocked.data(), thread);
                // The comparisons bind more tightly than +=, so a ray adds 1 if its face or its
                // shadow is wrong, and 1 also when both are.
                for (std::size_t i = 0; i < 200; ++i) wrong += ps[i].piece != faces[i] || blocked[i] != shadowed[i];
            }
            for (std::size_t i = 0; i < rays.size(); ++i) {
                SurfaceParameter q;
                vec3 h;
                float tt;
                float best = FLT_MAX;
                for (const Hit& w : want[i]) best = std::min(best, w.t);
                const bool hit = k->find_closest_hit(rays[i], q, h, tt, nullptr, nullptr, thread);
                SurfaceParameter r;
                // Shared stamps would let one thread mark a face that another has not tested yet,
                // which shows here as a missed hit or a t that is too large.
                if (hit != !want[i].empty() || (hit && tt != best) || k->find_any_hit(rays[i], r, thread) != hit)
                    ++wrong;
            }
        });
    // The threads hold references to locals of this test, so they must have ended before the total
    // is read and the locals go away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
