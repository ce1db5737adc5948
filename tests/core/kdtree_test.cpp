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

std::unique_ptr<kDTreeMesh> tree_of(const Scene& s, std::uint32_t limit, std::uint32_t depth,
                                    float volume = kDTreeMesh::default_min_volume) {
    auto k = std::make_unique<kDTreeMesh>();
    k->held = mesh_of(s.corners);
    EXPECT_TRUE(k->build(limit, depth, volume));
    return k;
}

std::vector<std::pair<int, int>> visited;
bool note_visit(x::OctreeHitCandidate* c) {
    visited.emplace_back(c->instance, int(c->triangle));
    return false;
}

// Every walk of one ray against brute force; an empty text when they agree. Closest and
// any hit answer as the cache records do; the visit of every hit counts each crossing
// once, as the crossing test on the vertices does.
std::string compare(const kDTreeMesh& k, const Ray& ray, const std::vector<Hit>& records,
                    const std::vector<Hit>& crossings, std::uint32_t thread = 0) {
    float best = FLT_MAX;
    for (const Hit& h : records) best = std::min(best, h.t);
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
    if (hit != !records.empty() || (hit && (t != best || !tied(p.piece)))) {
        std::snprintf(text, sizeof text, "closest: kd-tree %s (triangle %d, t %.9g), brute force %zu hits, nearest t %.9g",
                      hit ? "hit" : "miss", p.piece, t, records.size(), best);
        return text;
    }
    SurfaceParameter q;
    if (k.find_any_hit(ray, q, thread) != !records.empty())
        return "any hit: kd-tree " + std::string(records.empty() ? "blocked" : "clear");
    visited.clear();
    k.visit_hits(ray, note_visit, nullptr, thread);
    std::vector<std::pair<int, int>> want;
    for (const Hit& h : crossings) want.emplace_back(h.instance, h.triangle);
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
    std::vector<const kDTreeNode*> inner;
    for (const kDTreeNode& n : k.nodes())
        if (!n.is_leaf()) inner.push_back(&n);
    std::vector<Ray> rays;
    if (inner.empty()) return rays;
    std::mt19937 g(seed);
    std::uniform_int_distribution<std::size_t> pick(0, inner.size() - 1);
    const float far = 2 * s.size() + 1;
    for (std::size_t i = 0; i < count; ++i) {
        const kDTreeNode& n = *inner[pick(g)];
        const kDTreeNode& m = *inner[pick(g)];
        const int plane = n.split_axis;
        const int along = (plane + 1 + int(i % 2)) % 3;
        const int third = 3 - plane - along;
        vec3 p = s.centre();
        p[plane] = n.split_position;
        const vec3& t = s.targets[i % s.targets.size()];
        p[third] = i % 3 == 0 ? t[third] : m.split_axis == third ? m.split_position : (i % 3 == 1 ? m.cell_min[third] : t[third]);
        vec3 a = p, b = p;
        const bool down = (i / 6) % 2 != 0;
        a[along] = s.centre()[along] + (down ? far : -far);
        b[along] = s.centre()[along] + (down ? -far : far);
        rays.push_back(segment(a, b, i % 4 == 0));
    }
    return rays;
}

struct Configuration {
    std::uint32_t limit, depth;
};
const Configuration configurations[] = {{2, 24}, {4, 24}, {2, 4}, {4, 4}, {20, 24}};

int check_scene(const Scene& s, std::size_t aimed, std::size_t in_planes, std::size_t& checked) {
    const Triangles own(s.corners);
    const std::vector<Ray> rays = aimed_rays(s, 17, aimed);
    std::vector<std::vector<Hit>> records, crossings;
    for (const Ray& ray : rays) {
        records.push_back(std::vector<Hit>());
        crossings.push_back(std::vector<Hit>());
        own.hits(ray, Form::records, -1, records.back());
        own.hits(ray, Form::crossings, -1, crossings.back());
    }
    int wrong = 0;
    for (const Configuration& c : configurations) {
        std::unique_ptr<kDTreeMesh> k = tree_of(s, c.limit, c.depth);
        auto check = [&](const Ray& ray, const std::vector<Hit>& want, const std::vector<Hit>& once, std::size_t i) {
            const std::string why = compare(*k, ray, want, once);
            ++checked;
            if (!why.empty() && ++wrong <= 5)
                ADD_FAILURE() << s.name << ", limit " << c.limit << " depth " << c.depth << ", ray " << i << " from ("
                              << ray.origin.x << ", " << ray.origin.y << ", " << ray.origin.z << ") to (" << ray.end.x
                              << ", " << ray.end.y << ", " << ray.end.z << ")" << (ray.open_beyond ? " open" : "")
                              << ": " << why;
        };
        for (std::size_t i = 0; i < rays.size(); ++i) check(rays[i], records[i], crossings[i], i);
        for (const Ray& ray : split_plane_rays(*k, s, 23, in_planes)) {
            std::vector<Hit> want, once;
            own.hits(ray, Form::records, -1, want);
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
    for (float d : {1e3f, 1e4f}) scenes.push_back(shifted(tessellated_box(vec3(1, 1, 0.5f), 4), d));
    for (float f : {0.1f, 100.0f}) scenes.push_back(scaled(room(), f));
    for (const Scene& s : scenes) {
        std::size_t rays = 0;
        const int wrong = check_scene(s, 2000, 600, rays);
        std::printf("[ kd-tree ] %s: %zu triangles, %zu ray walks over %zu configurations, %d disagreements\n",
                    s.name.c_str(), s.corners.size() / 3, rays, std::size(configurations), wrong);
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
            from[third] = to[third] = (i / 2 + 0.5f) / 20 * s.hi[third];
            from[along] = -s.hi[along] * 0.25f;
            to[along] = s.hi[along] * 1.25f;
            const Ray ray = segment(from, to, false);
            std::vector<Hit> want, once;
            all.hits(ray, Form::records, -1, want);
            all.hits(ray, Form::crossings, -1, once);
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
    for (int i = 0; i < 21; ++i) {
        const float z = float(i) / 20;
        s.add(vec3(0, 0, z), vec3(1, 0, 1 - z), vec3(0, 1, 0.5f));
    }
    std::unique_ptr<kDTreeMesh> k = tree_of(s, 20, 24);
    EXPECT_LT(k->nodes().size(), 8u);
}

TEST(KdTreeBuild, LeavesBinsAndSplits) {
    // At most 20 triangles: one root leaf with all of them.
    const Scene few = tessellated_box(vec3(1, 1, 1), 1);  // 12
    std::unique_ptr<kDTreeMesh> k = tree_of(few, 20, 24);
    ASSERT_EQ(k->nodes().size(), 1u);
    EXPECT_EQ(k->nodes()[0].count, 12u);
    EXPECT_EQ(kDTreeMesh::bin_count(21, 20), 16u);
    EXPECT_EQ(kDTreeMesh::bin_count(1000, 20), 50u);
    EXPECT_EQ(kDTreeMesh::bin_count(5000, 20), 64u);

    const Scene room_scene = room();
    k = tree_of(room_scene, 2, 24);
    int inner = 0;
    for (std::size_t i = 0; i < k->nodes().size(); ++i) {
        const kDTreeNode& n = k->nodes()[i];
        EXPECT_LE(n.depth, 25u);
        if (n.is_leaf()) continue;
        ++inner;
        // A point on the split plane goes to child 0's side.
        vec3 p = (n.cell_min + n.cell_max) * 0.5f;
        p[n.split_axis] = n.split_position;
        const std::uint32_t leaf = k->leaf_at(p, std::uint32_t(i));
        std::uint32_t up = leaf;
        while (k->nodes()[up].parent != std::uint32_t(i)) up = k->nodes()[up].parent;
        EXPECT_EQ(up, n.first);
        // Across the split each child sees its sibling; the rest is the parent's.
        const kDTreeNode &c0 = k->nodes()[n.first], &c1 = k->nodes()[n.first + 1];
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
    EXPECT_GT(inner, 10);
    // Nodes on the root's boundary have no neighbour there.
    const kDTreeNode& root = k->nodes()[0];
    for (const kDTreeNode& n : k->nodes())
        for (int a = 0; a < 3; ++a) {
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
        if (n.is_leaf()) continue;
        EXPECT_GE((n.cell_max.x - n.cell_min.x) * (n.cell_max.y - n.cell_min.y) * (n.cell_max.z - n.cell_min.z), volume);
    }
}

TEST(KdTreeBuild, AnXYTieSplitsOnX) {
    // Symmetric under swapping x and y (a square cell in x and y): both axes cost the same.
    Scene s{"diagonal"};
    for (int i = 0; i < 30; ++i) {
        const float a = float(i) / 30;
        s.add(vec3(a, a, 0), vec3(a + 0.01f, a, 0.5f), vec3(a, a + 0.01f, 1));
        s.add(vec3(a, a, 0), vec3(a, a + 0.01f, 0.5f), vec3(a + 0.01f, a, 1));
    }
    std::unique_ptr<kDTreeMesh> k = tree_of(s, 20, 24);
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
                d[i] = vec3(unit(g), unit(g), unit(g)) * 5.0f;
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
                EXPECT_EQ(p[i].piece, hit ? q.piece : -1);
                if (hit) {
                    EXPECT_EQ(points[i], point);
                }
                SurfaceParameter r;
                const bool block = k->find_any_hit(Ray{origin, ends[i], ends[i] - origin, 0, 0}, r, 0);
                want_occluded += block;
                EXPECT_EQ(blocked[i], block ? 1 : 0);
            }
            EXPECT_EQ(hits, want_hits);
            EXPECT_EQ(occluded, want_occluded);
        }
}

TEST(KdTreeWalks, StampsWrapWithoutLosingFaces) {
    const Scene s = tessellated_box(vec3(2, 2, 1), 4);
    const Triangles all(s.corners);
    std::unique_ptr<kDTreeMesh> k = tree_of(s, 2, 24);
    const std::vector<Ray> rays = aimed_rays(s, 41, 64);
    int wrong = 0;
    // 70,000 queries: the stamps wrap twice.
    for (int i = 0; i < 70000; ++i) {
        const Ray& ray = rays[std::size_t(i) % rays.size()];
        std::vector<Hit> want;
        all.hits(ray, Form::records, -1, want);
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
    k->set_thread_count(8);
    const std::vector<Ray> rays = aimed_rays(s, 5, 3000);
    SurfaceParameter p;
    vec3 point;
    float t;
    EXPECT_FALSE(k->find_closest_hit(rays[0], p, point, t, nullptr, nullptr, 8));  // no such thread
    EXPECT_FALSE(k->find_any_hit(rays[0], p, 8));
    std::vector<std::vector<Hit>> want(rays.size()), once(rays.size());
    for (std::size_t i = 0; i < rays.size(); ++i) {
        all.hits(rays[i], Form::records, -1, want[i]);
        all.hits(rays[i], Form::crossings, -1, once[i]);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (std::uint32_t thread = 0; thread < 8; ++thread)
        threads.emplace_back([&, thread] {
            for (std::size_t i = 0; i < rays.size(); ++i) {
                SurfaceParameter q;
                vec3 h;
                float tt;
                float best = FLT_MAX;
                for (const Hit& w : want[i]) best = std::min(best, w.t);
                const bool hit = k->find_closest_hit(rays[i], q, h, tt, nullptr, nullptr, thread);
                SurfaceParameter r;
                if (hit != !want[i].empty() || (hit && tt != best) || k->find_any_hit(rays[i], r, thread) != hit)
                    ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
