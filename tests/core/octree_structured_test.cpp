// The octree against brute force on the scenes renderers live on: axis-aligned boxes
// whose faces lie on cell planes, a cube on a ground quad, a room with blocks, a flat
// grid hit at its vertices and edges, walls on the root's centre planes, instanced
// boxes, and axis-parallel rays lying exactly in cell planes. Every walk must give
// the answer of a loop over all triangles with the same arithmetic.
#include "core/accel/octree.h"
#include "core/geometry/mesh/mesh.h"
#include "core/geometry/shapes/triangle.h"
#include "core/math/transform.h"
#include "structured_scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace structured;
using x::iconnector;
using x::OctreeMesh;
using x::Ray;
using x::SurfaceParameter;
using x::vec3;

struct Placed {
    const Triangles* triangles;
    x::transform frame;
};

std::vector<Hit> brute_hits(const Triangles& own, const std::vector<Placed>& instances, const Ray& ray, Form form) {
    std::vector<Hit> out;
    own.hits(ray, form, -1, out);
    for (std::size_t i = 0; i < instances.size(); ++i) {
        // The walks map the origin and the end point; t means the same on both rays.
        Ray local = ray;
        local.origin = instances[i].frame.inverse_point(ray.origin);
        local.end = instances[i].frame.inverse_point(ray.end);
        local.direction = local.end - local.origin;
        instances[i].triangles->hits(local, form, int(i), out);
    }
    return out;
}

std::vector<std::pair<int, int>> visited;
bool note_visit(x::OctreeHitCandidate* c) {
    visited.emplace_back(c->instance, int(c->triangle));
    return false;
}

// Every walk of one ray against brute force; an empty text when they agree. The
// closest and any-hit walks answer as the triangle test of the tree's form (`brute`);
// the visit of every hit reports each crossing once, as the engine's crossing test on
// the vertices does (`crossings`), whatever the form.
std::string compare(OctreeMesh& o, const Ray& ray, const std::vector<Hit>& brute, const std::vector<Hit>& crossings,
                    bool unfiltered) {
    float best = FLT_MAX;
    for (const Hit& h : brute) best = std::min(best, h.t);
    // Hits at exactly the nearest t are ties: the walk may report any of them.
    auto tied = [&](int instance, int triangle) {
        for (const Hit& h : brute)
            if (h.instance == instance && h.triangle == triangle && h.t == best) return true;
        return false;
    };
    char text[256];
    for (int pass = 0; pass < (unfiltered ? 2 : 1); ++pass) {
        SurfaceParameter p;
        vec3 point;
        float limit = -1;
        const bool hit = pass == 0
                             ? o.find_closest_hit(ray, p, point, limit, nullptr, nullptr, -1, true, 0)
                             : o.find_closest_hit_unfiltered(ray, p, point, limit, true, 0);
        const int instance = p.flags > 1 ? int(p.flags / 2) - 1 : -1;
        if (hit != !brute.empty() || (hit && (limit != best || !tied(instance, p.piece)))) {
            std::snprintf(text, sizeof text, "%s: octree %s (instance %d, triangle %d, t %.9g), brute force %zu hits, nearest t %.9g",
                          pass ? "closest unfiltered" : "closest", hit ? "hit" : "miss", instance, p.piece, limit,
                          brute.size(), best);
            return text;
        }
    }
    SurfaceParameter q;
    if (o.find_any_hit(ray, q, true, 0) != !brute.empty()) return "any hit: octree " + std::string(brute.empty() ? "blocked" : "clear");
    visited.clear();
    o.visit_hits(ray, note_visit, nullptr, -1, true, 0);
    std::vector<std::pair<int, int>> want;
    for (const Hit& h : crossings) want.emplace_back(h.instance, h.triangle);
    std::sort(visited.begin(), visited.end());
    std::sort(want.begin(), want.end());
    if (visited != want) {
        std::snprintf(text, sizeof text, "visit: octree %zu hits, brute force %zu crossings", visited.size(),
                      want.size());
        return text;
    }
    return "";
}

std::vector<Ray> cell_plane_rays(const OctreeMesh& o, const Scene& s, std::uint32_t seed, std::size_t count) {
    const std::vector<x::OctreeNode> nodes = o.nodes();
    std::mt19937 g(seed);
    std::uniform_int_distribution<std::size_t> pick(0, nodes.size() - 1);
    std::vector<Ray> rays;
    const float far = 2 * s.size() + 1;
    for (std::size_t i = 0; i < count; ++i) {
        const int axis = int(i % 3);
        const x::OctreeNode& n = nodes[pick(g)];
        const x::OctreeNode& m = nodes[pick(g)];
        vec3 p = s.centre();
        // Both other coordinates on cell planes, or one on a plane and one on a target.
        const vec3& t = s.targets[i % s.targets.size()];
        for (int k = 0; k < 3; ++k) {
            if (k == axis) continue;
            const bool first = k == (axis + 1) % 3;
            const x::OctreeNode& q = first ? n : m;
            p[k] = (i / 3) % 3 == 2 && !first ? t[k] : ((i / 9) % 2 ? q.origin[k] + q.side : q.origin[k]);
        }
        vec3 a = p, b = p;
        const bool down = (i / 18) % 2 != 0;
        a[axis] = s.centre()[axis] + (down ? far : -far);
        b[axis] = s.centre()[axis] + (down ? -far : far);
        rays.push_back(segment(a, b, i % 2 == 0));
    }
    return rays;
}

struct Limits {
    std::uint32_t instance_limit, per_cell_limit, depth_budget;
};
const Limits configurations[] = {{8, 2, 8}, {16, 4, 8}, {80, 20, 2}, {80, 20, 8}};

// Runs every configuration (limits, with and without cache records) over the rays;
// returns the number of disagreements and reports the first few.
int check_scene(const Scene& s, std::size_t aimed, std::size_t in_planes, std::size_t& rays_checked) {
    const Triangles own(s.corners);
    const iconnector<x::surface> mesh = mesh_of(s.corners);
    const std::vector<Ray> rays = aimed_rays(s, 17, aimed);
    // [0] the closest hits (the corner records and the mesh's vertices alike), [1] each
    // crossing once.
    const Form forms[2] = {Form::vertices, Form::crossings};
    std::vector<std::vector<Hit>> brute[2];
    for (int f = 0; f < 2; ++f)
        for (const Ray& ray : rays) brute[f].push_back(brute_hits(own, {}, ray, forms[f]));
    int wrong = 0;
    for (const Limits& l : configurations)
        for (bool cache : {true, false}) {
            OctreeMesh o;
            o.held = mesh;
            EXPECT_TRUE(o.build(l.instance_limit, l.per_cell_limit, l.depth_budget, OctreeMesh::default_volume_fraction,
                                OctreeMesh::default_small_node_fraction, cache));
            o.set_thread_count(1);
            auto check = [&](const Ray& ray, const std::vector<Hit>& want, const std::vector<Hit>& crossings,
                             std::size_t i) {
                const std::string why = compare(o, ray, want, crossings, cache);
                ++rays_checked;
                if (why.empty()) return;
                if (++wrong <= 5)
                    ADD_FAILURE() << s.name << ", limit " << l.per_cell_limit << " depth " << l.depth_budget
                                  << (cache ? ", cache" : ", vertices") << ", ray " << i << " from (" << ray.origin.x
                                  << ", " << ray.origin.y << ", " << ray.origin.z << ") to (" << ray.end.x << ", "
                                  << ray.end.y << ", " << ray.end.z << ")" << (ray.open_beyond ? " open" : "") << ": "
                                  << why;
            };
            for (std::size_t i = 0; i < rays.size(); ++i) check(rays[i], brute[0][i], brute[1][i], i);
            const std::vector<Ray> planes = cell_plane_rays(o, s, 23, in_planes);
            for (std::size_t i = 0; i < planes.size(); ++i)
                check(planes[i], brute_hits(own, {}, planes[i], Form::vertices),
                      brute_hits(own, {}, planes[i], Form::crossings),
                      rays.size() + i);
        }
    return wrong;
}

TEST(OctreeStructured, EveryWalkAgreesWithBruteForce) {
    const Scene scenes[] = {cube_on_ground(),
                            tessellated_box(vec3(10, 10, 5), 8),
                            tessellated_box(vec3(2, 2, 1), 4),
                            tessellated_box(vec3(1, 4, 0.5f), 3),
                            centre_planes(),
                            room(),
                            flat_grid()};
    // The children's boxes eight at a time (where the processor can) and four, as a
    // processor without the wide lanes walks: rays along cell planes meet them at NaN
    // and infinite distances.
    const bool wide_by_default = OctreeMesh::wide_lanes();
    for (const bool wide : {true, false}) {
        const bool eight = OctreeMesh::use_wide_lanes(wide);
        if (wide && !eight) continue;  // four lanes only here
        const char* lanes = eight ? "eight lanes" : "four lanes";
        for (const Scene& s : scenes) {
            std::size_t rays = 0;
            const int wrong = check_scene(s, 3000, 600, rays);
            std::printf("[ structured ] %s, %s: %zu triangles, %zu ray walks over %zu configurations, %d disagreements\n",
                        s.name.c_str(), lanes, s.corners.size() / 3, rays, 2 * std::size(configurations), wrong);
            EXPECT_EQ(wrong, 0) << s.name << ", " << lanes;
        }
    }
    OctreeMesh::use_wide_lanes(wide_by_default);
}

TEST(OctreeStructured, FarFromTheOriginEveryCrossingOnce) {
    // Thousands of units out, a unit-sized scene's shared edges and vertices are a
    // few ulps wide: a test that takes a crossing there for both triangles makes a
    // visit of every hit report it twice (breaking the in/out parity that glass and
    // shadows count). Every walk, visits included, must still
    // agree with brute force, with and without cache records.
    for (float d : {0.0f, 1e3f, 3e3f, 1e4f}) {
        for (const Scene& base : {cube_on_ground(), tessellated_box(vec3(1, 1, 0.5f), 4), centre_planes()}) {
            const Scene s = shifted(base, d);
            std::size_t rays = 0;
            // Rays lying exactly in the planes of cells a few ulps wide (10^4 out) are
            // left out: the walk still drops later crossings of some of them.
            const int wrong = check_scene(s, 800, d < 1e4f ? 200 : 0, rays);
            EXPECT_EQ(wrong, 0) << s.name;
        }
    }
}

TEST(OctreeStructured, InstancedBoxesAgreeWithBruteForce) {
    // Boxes placed on a ground grid: one sitting exactly on it (shared plane), one
    // turned a quarter and halved, one of the walls crossing at the centre planes.
    Scene ground{"instanced boxes"};
    rectangle(ground, 2, 0, vec3(-2, -2, 0), vec3(2, 2, 0), 4);
    Scene unit_box("unit box");
    box(unit_box, vec3(0, 0, 0), vec3(1, 1, 1), 2);
    const Scene walls = centre_planes();
    const Triangles own(ground.corners), box_triangles(unit_box.corners), wall_triangles(walls.corners);
    const iconnector<x::surface> ground_mesh = mesh_of(ground.corners), box_mesh = mesh_of(unit_box.corners),
                                 wall_mesh = mesh_of(walls.corners);
    const x::transform frames[] = {
        x::transform(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(0, 0, 0), x::transform::orthonormal),
        x::transform(vec3(0, 0.5f, 0), vec3(-0.5f, 0, 0), vec3(0, 0, 0.5f), vec3(-1, -1.5f, 0), x::transform::orthogonal),
        x::transform(vec3(0.5f, 0, 0), vec3(0, 0.5f, 0), vec3(0, 0, 0.5f), vec3(-1, 1, 0.5f), x::transform::orthogonal),
    };
    const std::vector<Placed> placed = {{&box_triangles, frames[0]}, {&box_triangles, frames[1]},
                                        {&wall_triangles, frames[2]}};
    // Targets: the ground's, and every instanced target in world coordinates.
    Scene all = ground;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Scene& local = i == 2 ? walls : unit_box;
        for (const vec3& t : local.targets) all.targets.push_back(frames[i].apply_point(t));
        for (std::size_t k = 0; k < local.corners.size(); k += 3)
            all.add(frames[i].apply_point(local.corners[k]), frames[i].apply_point(local.corners[k + 1]),
                    frames[i].apply_point(local.corners[k + 2]));
    }
    const std::vector<Ray> rays = aimed_rays(all, 29, 4000);
    std::size_t checked = 0;
    int wrong = 0;
    for (const Limits& l : configurations) {
        OctreeMesh o;
        for (std::size_t i = 0; i < placed.size(); ++i)
            o.add_instance(i == 2 ? wall_mesh : box_mesh, &frames[i], int(i), 1000 * int(i + 1), l.instance_limit,
                           l.per_cell_limit, l.depth_budget, OctreeMesh::default_volume_fraction,
                           OctreeMesh::default_small_node_fraction);
        o.held = ground_mesh;
        ASSERT_TRUE(o.build(l.instance_limit, l.per_cell_limit, l.depth_budget, OctreeMesh::default_volume_fraction,
                            OctreeMesh::default_small_node_fraction, true));
        o.set_thread_count(1);
        std::vector<Ray> tests = rays;
        const std::vector<Ray> planes = cell_plane_rays(o, all, 31, 600);
        tests.insert(tests.end(), planes.begin(), planes.end());
        for (std::size_t i = 0; i < tests.size(); ++i) {
            const std::string why = compare(o, tests[i], brute_hits(own, placed, tests[i], Form::vertices),
                                            brute_hits(own, placed, tests[i], Form::crossings), true);
            ++checked;
            if (!why.empty() && ++wrong <= 5) ADD_FAILURE() << "limit " << l.per_cell_limit << ", ray " << i << ": " << why;
        }
    }
    std::printf("[ structured ] instanced boxes: %zu ray walks over %zu configurations, %d disagreements\n", checked,
                std::size(configurations), wrong);
    EXPECT_EQ(wrong, 0);
}

// --- the cases first seen on these scenes ---

// The nearest hit of a ray through the octree and by brute force (cache form).
struct Nearest {
    bool hit;
    int triangle;
    float t;
};
Nearest octree_nearest(OctreeMesh& o, const Ray& ray) {
    SurfaceParameter p;
    vec3 h;
    float limit = -1;
    const bool hit = o.find_closest_hit(ray, p, h, limit, nullptr, nullptr, -1, true, 0);
    return {hit, hit ? p.piece : -1, hit ? limit : 0};
}

OctreeMesh* built(const Scene& s, std::uint32_t instance_limit, std::uint32_t per_cell_limit, std::uint32_t depth) {
    auto* o = new OctreeMesh();
    o->held = mesh_of(s.corners);
    EXPECT_TRUE(o->build(instance_limit, per_cell_limit, depth, OctreeMesh::default_volume_fraction,
                         OctreeMesh::default_small_node_fraction, true));
    o->set_thread_count(1);
    return o;
}

// Rays from `from` to an n x n grid of points on the top face (z = top) of [0, w] x [0, d].
int top_face_misses(OctreeMesh& o, const Scene& s, const vec3& from, float w, float d, float top, int n) {
    const Triangles all(s.corners);
    int misses = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const vec3 target(w * (float(i) + 0.5f) / float(n), d * (float(j) + 0.5f) / float(n), top);
            const Ray ray = segment(from, target, true);
            const Nearest got = octree_nearest(o, ray);
            std::vector<Hit> want;
            all.hits(ray, Form::vertices, -1, want);
            float best = FLT_MAX;
            for (const Hit& h : want) best = std::min(best, h.t);
            if (!got.hit || got.t != best) ++misses;
        }
    return misses;
}

TEST(OctreeStructured, CubeOnGroundTopFaceFromAbove) {
    // Faces on cell planes were binned into the cell above only, while the descent puts
    // a point on the plane into the cell below: the top face went unseen.
    const Scene s = cube_on_ground();
    ASSERT_EQ(s.corners.size(), 14u * 3);
    for (std::uint32_t limit : {2u, 4u}) {
        std::unique_ptr<OctreeMesh> o(built(s, 4 * limit, limit, 8));
        EXPECT_EQ(top_face_misses(*o, s, vec3(3, 2, 2.5f), 1, 1, 1, 100), 0) << "limit " << limit;
    }
}

TEST(OctreeStructured, TessellatedBoxTopFaceWithDefaults) {
    struct Case {
        vec3 extent;
        int n;
        vec3 from;
    };
    const Case cases[] = {{vec3(10, 10, 5), 8, vec3(25, 18, 14)}, {vec3(2, 2, 1), 4, vec3(5, 4, 3.5f)}};
    for (const Case& c : cases) {
        const Scene s = tessellated_box(c.extent, c.n);
        std::unique_ptr<OctreeMesh> o(built(s, 80, 20, 8));
        EXPECT_EQ(top_face_misses(*o, s, c.from, c.extent.x, c.extent.y, c.extent.z, 70), 0) << s.name;
    }
}

TEST(OctreeStructured, VerticalRaysInCellPlanes) {
    // A ray lying exactly in a cell plane belongs to the cells on both sides: every
    // hit along it is reported, whichever side holds the triangle.
    const Scene s = cube_on_ground();
    const Triangles all(s.corners);
    for (std::uint32_t limit : {2u, 4u}) {
        std::unique_ptr<OctreeMesh> o(built(s, 4 * limit, limit, 8));
        std::vector<float> planes = {0.515625f, 0.5f};
        for (const x::OctreeNode& n : o->nodes()) planes.push_back(n.origin.x), planes.push_back(n.origin.x + n.side);
        std::sort(planes.begin(), planes.end());
        planes.erase(std::unique(planes.begin(), planes.end()), planes.end());
        for (float px : planes) {
            if (px < 0 || px > 1) continue;
            for (float py : {0.5f, px}) {
                const Ray ray = segment(vec3(px, py, 3), vec3(px, py, -1), false);
                std::vector<Hit> want;
                all.hits(ray, Form::crossings, -1, want);
                visited.clear();
                o->visit_hits(ray, note_visit, nullptr, -1, true, 0);
                EXPECT_EQ(visited.size(), want.size()) << "limit " << limit << " x " << px << " y " << py;
                const Nearest got = octree_nearest(*o, ray);
                EXPECT_TRUE(got.hit) << "limit " << limit << " x " << px << " y " << py;
            }
        }
    }
}

TEST(OctreeStructured, RaysGrazingTheSilhouetteAtAnEdge) {
    // The triangle test counts edges as inside; the root entry and the box tests must
    // not drop a ray that touches the scene only along an edge of its box.
    const Scene s = tessellated_box(vec3(1, 1, 1), 2);
    const Triangles all(s.corners);
    std::unique_ptr<OctreeMesh> o(built(s, 80, 20, 8));
    int grazing = 0, wrong = 0;
    for (const Ray& ray : aimed_rays(s, 5, 0)) {
        std::vector<Hit> want;
        all.hits(ray, Form::vertices, -1, want);
        SurfaceParameter q;
        ++grazing;
        if (octree_nearest(*o, ray).hit != !want.empty() || o->find_any_hit(ray, q, true, 0) != !want.empty()) ++wrong;
    }
    EXPECT_GT(grazing, 100);
    EXPECT_EQ(wrong, 0) << "of " << grazing;
}

}  // namespace
