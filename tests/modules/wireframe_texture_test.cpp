// The "Wireframe Texture" module: its parameters and panel, its lines on quads, cubes
// and sphere meshes for every edge selection, silhouettes seen from the ray origin,
// and its nearest-edge distance against a brute-force minimum over the selected edges
// on meshes near and far from the origin, at small and large scales.
#include "../allocation_count.h"
#include "../core/mesher_fixtures.h"
#include "core/geometry/shapes/sphere.h"
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/wireframe_texture.h"
#include "texture_modules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Oxel::Handle;
using x::TriangularIndexedMesh;
using x::vec3;
using x::WireframeTexture;

using testing_textures::Engine;
using testing_textures::expect_list;
using testing_textures::group_rows;
using testing_textures::rgb;
using testing_textures::set;
using testing_textures::texture_of;

// A hit on surface s at a point given in the model frame f, seen from `eye` (world).
x::ShadingRecord hit_on(const x::surface& s, const vec3& model_point, const x::transform& f = x::transform(),
                        const vec3& eye = vec3(0, 0, -100)) {
    x::ShadingRecord hit;
    hit.geometry = const_cast<x::surface*>(&s);
    hit.model_frame = f;
    hit.shading_frame.origin = f.apply_point(model_point);
    hit.ray_origin = eye;
    return hit;
}

const WireframeTexture& wireframe_of(const Handle& h) {
    return static_cast<const WireframeTexture&>(*texture_of(h)->GetConstTexture());
}

// The red channel of the module at a model point of the surface.
float red_at(const Handle& h, const x::surface& s, const vec3& p, const x::transform& f = x::transform(),
             const vec3& eye = vec3(0, 0, -100)) {
    x::ShadingRecord hit = hit_on(s, p, f, eye);
    x::shading_color c;
    texture_of(h)->GetConstTexture()->evaluate(vec3(0, 0, 1), hit, c);
    EXPECT_FALSE(std::isnan(c.r));
    return c.r;
}

// Only the given edge flags set (the names of the "Edge Selection" group).
void select_only(const Handle& h, std::initializer_list<const char*> flags) {
    for (const char* name : {"All Edges", "Silhouette Edges", "Open Edges", "Soft Edges", "Hard Inner Edges",
                             "Hard Outer Edges"})
        ASSERT_TRUE(set(*h, name, x::any(false)));
    for (const char* name : flags) ASSERT_TRUE(set(*h, name, x::any(true)));
}

TEST(WireframeTextureModule, ParametersPanelAndAnswers) {
    Engine e;
    Handle h = e.make("Wireframe Texture");
    ASSERT_FALSE(h.empty());
    expect_list(h->GetParameterNames(nullptr),
                {"Inner Color", "Wire Color", "Thickness", "Fadeout", "All Edges", "Silhouette Edges", "Open Edges",
                 "Soft Edges", "Hard Inner Edges", "Hard Outer Edges", "Hard Edge Threshold"});
    EXPECT_EQ(h->GetParameterGroupCount(0), 2);
    EXPECT_EQ(h->GetParameterGroupName(0, 0), "Wireframe Options");
    EXPECT_EQ(h->GetParameterGroupName(1, 0), "Edge Selection");
    EXPECT_TRUE(h->GetParameterGroupName(2, 0).empty());
    EXPECT_EQ(group_rows(*h, 0), "Inner Color/1 Wire Color/1 Thickness/1 Fadeout/1 Hard Edge Threshold/1 ");
    EXPECT_EQ(group_rows(*h, 1),
              "All Edges/1 Silhouette Edges/1 Open Edges/1 Soft Edges/1 Hard Inner Edges/1 Hard Outer Edges/1 ");
    EXPECT_EQ(h->GetGroupParameterCount(2, 0), 0);

    const WireframeTexture& t = wireframe_of(h);
    EXPECT_EQ(t.kind(), 13);
    EXPECT_EQ(t.color_model(), 2);
    EXPECT_TRUE(t.is_view_dependent());
    EXPECT_TRUE(t.is_procedural());
    EXPECT_FALSE(t.is_white());
    EXPECT_FALSE(h->IsVoid());
    EXPECT_EQ(t.edge_mask, 1u);
    EXPECT_EQ(t.hard_edge_threshold, 45.0f);
    x::shading_color c(1, 1, 1);
    t.evaluate_at(0, 0, 0, c);  // no mesh, no lines: black
    EXPECT_EQ(c.r + c.g + c.b, 0.0f);
    ASSERT_TRUE(set(*h, "Inner Color", rgb(1, 0.5f, 0)));
    ASSERT_TRUE(set(*h, "Wire Color", rgb(0, 0.5f, 1)));
    t.average_color(c);
    EXPECT_EQ(c.r, 0.5f);
    EXPECT_EQ(c.g, 0.5f);
    EXPECT_EQ(c.b, 0.5f);

    // Colours take RGB only; numbers and flags take any value.
    EXPECT_FALSE(set(*h, "Wire Color", x::any(0.3f)));
    EXPECT_EQ(t.wire.b, 1.0f);
    EXPECT_TRUE(set(*h, "Thickness", x::any(3)));
    EXPECT_EQ(t.thickness, 3.0f);
    EXPECT_TRUE(set(*h, "Fadeout", x::any("2")));  // a String reads as 0
    EXPECT_EQ(t.fadeout, 0.0f);
    EXPECT_TRUE(set(*h, "Hard Edge Threshold", x::any(10.0f)));
    EXPECT_FALSE(set(*h, "Hard Edge Threshold", x::any(-10.0f)));  // an angle from 0 to 180
    EXPECT_EQ(t.hard_edge_threshold, 10.0f);
    EXPECT_FALSE(set(*h, "Hard edges", x::any(true)));
    EXPECT_EQ(h->GetParameterType(x::string("Hard Edges"), nullptr), x::value_type::boolean);

    // "Hard Edges" sets and clears both hard flags; it reads true when either is set.
    x::any v;
    ASSERT_TRUE(h->GetParameter(x::string("Hard Edges"), v, nullptr));
    EXPECT_FALSE(v.get_bool());
    EXPECT_TRUE(set(*h, "Hard Inner Edges", x::any(1)));
    ASSERT_TRUE(h->GetParameter(x::string("Hard Edges"), v, nullptr));
    EXPECT_TRUE(v.get_bool());
    EXPECT_TRUE(set(*h, "Hard Edges", x::any(true)));
    EXPECT_EQ(t.edge_mask, 1u | 4u | 8u);
    EXPECT_TRUE(set(*h, "Hard Edges", x::any(false)));
    EXPECT_EQ(t.edge_mask, 1u);
    ASSERT_TRUE(h->GetParameter(x::string("Hard Outer Edges"), v, nullptr));
    EXPECT_FALSE(v.get_bool());

    // Copies carry every field; AssignTexture takes only another wireframe.
    Handle other = e.make("Wireframe Texture");
    Oxel::Texture* target = texture_of(other);
    EXPECT_FALSE(target->AssignTexture(x::texture()));
    ASSERT_TRUE(target->AssignTexture(t));
    EXPECT_EQ(wireframe_of(other).thickness, 3.0f);
    EXPECT_EQ(wireframe_of(other).hard_edge_threshold, 10.0f);
    EXPECT_EQ(wireframe_of(other).inner.g, 0.5f);
    x::iconnector<x::texture> copy = texture_of(h)->CopyTexture();
    EXPECT_EQ(static_cast<const WireframeTexture&>(*copy).fadeout, 0.0f);
    Handle clone = h->Clone();
    EXPECT_EQ(wireframe_of(clone).wire.b, 1.0f);
}

TEST(WireframeTextureModule, BlackOnlyWhenNothingButBlackCanShow) {
    struct Case {
        x::shading_color inner, wire;
        float thickness, fadeout;
        bool black, uniform;
    };
    const x::shading_color black(0, 0, 0), white(1, 1, 1), grey(0.5f, 0.5f, 0.5f);
    const Case cases[] = {
        {black, black, 1, 1, true, true},    {black, white, 0, 0, true, false},
        {black, white, -1, -1, true, false}, {black, white, 0.1f, 0, false, false},
        {white, black, 0, 0, false, false},  {grey, grey, 1, 1, false, true},
    };
    for (const Case& k : cases) {
        WireframeTexture t;
        t.inner = k.inner;
        t.wire = k.wire;
        t.thickness = k.thickness;
        t.fadeout = k.fadeout;
        EXPECT_EQ(t.is_black(), k.black) << k.thickness << " " << k.fadeout;
        EXPECT_EQ(t.is_uniform(), k.uniform) << k.thickness << " " << k.fadeout;
    }
}

// The default on an open quad of side 10 (its diagonal from (10, 0) to (0, 10)):
// black within 1 of an edge, a fade to white between 1 and 2, white beyond; past an
// edge's end the distance is to the end point.
TEST(WireframeTextureModule, DefaultDrawsBlackLinesFadingToWhite) {
    Engine e;
    Handle h = e.make("Wireframe Texture");
    TriangularIndexedMesh quad = mesher_fixtures::quad(10);
    struct Case {
        vec3 p;
        float red;
    };
    const Case cases[] = {
        {{5, 0.5f, 0}, 0},                     // on the line
        {{5, 0, 0}, 0},                        // on the edge
        {{5, 1.5f, 0}, 0.5f},                  // half-way through the fade
        {{0.25f, 4, 0}, 0},                    // another edge
        {{3, 3, 0}, 1},                        // 3 from the sides, 2.83 from the diagonal
        {{5, 5, 0}, 0},                        // on the diagonal
        {{-1.2f, -1.2f, 0}, std::sqrt(2.88f) - 1},  // beyond the corner: to the vertex
        {{-3, 0, 0}, 1},                       // beyond the end of the bottom edge
        {{5, 0, 1.75f}, 0.75f},                // off the plane
    };
    for (const Case& k : cases) EXPECT_NEAR(red_at(h, quad, k.p), k.red, 1e-5f) << k.p.x << "," << k.p.y;

    // A line keeps its width in model units whatever the model's frame.
    x::transform far;
    far.x_axis = {3, 0, 0};
    far.y_axis = {0, 3, 0};
    far.z_axis = {0, 0, 3};
    far.origin = {1e3f, -2e3f, 5e2f};
    far.kind = x::transform::orthogonal;
    EXPECT_NEAR(red_at(h, quad, {5, 1.5f, 0}, far), 0.5f, 1e-3f);

    // Any surface without edges: the inner colour.
    x::sphere<x::ident> ball(1);
    EXPECT_EQ(red_at(h, ball, {0, 0, -1}), 1.0f);
    x::ShadingRecord no_geometry;
    x::shading_color c;
    wireframe_of(h).evaluate(vec3(0, 0, 1), no_geometry, c);
    EXPECT_EQ(c.r, 1.0f);
}

TEST(WireframeTextureModule, ThicknessAndFadeout) {
    Engine e;
    Handle h = e.make("Wireframe Texture");
    TriangularIndexedMesh quad = mesher_fixtures::quad(10);
    ASSERT_TRUE(set(*h, "Thickness", x::any(0.0f)));
    ASSERT_TRUE(set(*h, "Fadeout", x::any(0.0f)));
    EXPECT_EQ(red_at(h, quad, {5, 0, 0}), 1.0f);  // nothing is closer than 0
    ASSERT_TRUE(set(*h, "Thickness", x::any(0.1f)));
    EXPECT_EQ(red_at(h, quad, {5, 0.09f, 0}), 0.0f);  // a hard line
    EXPECT_EQ(red_at(h, quad, {5, 0.11f, 0}), 1.0f);
    select_only(h, {});
    EXPECT_EQ(red_at(h, quad, {5, 0, 0}), 1.0f);  // no edge selected
    // A thickness that is not a number is refused; in the template, it draws nothing
    // rather than a colour that is none.
    select_only(h, {"All Edges"});
    EXPECT_FALSE(set(*h, "Thickness", x::any(std::nanf(""))));
    EXPECT_EQ(wireframe_of(h).thickness, 0.1f);
    const_cast<WireframeTexture&>(wireframe_of(h)).thickness = std::nanf("");
    EXPECT_EQ(red_at(h, quad, {5, 0, 0}), 1.0f);
    // Equal colours: uniform.
    ASSERT_TRUE(set(*h, "Wire Color", rgb(1, 1, 1)));
    EXPECT_TRUE(wireframe_of(h).is_uniform());
}

// A cube of side 10 with outward faces, two triangles a face: its twelve edges are
// hard and convex, the six face diagonals soft. Points on the face z = 0: the centre
// lies on the diagonal, (5, 0.2) next to a cube edge, (2, 2) far from both.
TEST(WireframeTextureModule, EdgeSelectionOnACubeAndAQuad) {
    Engine e;
    Handle h = e.make("Wireframe Texture");
    ASSERT_TRUE(set(*h, "Thickness", x::any(0.5f)));
    ASSERT_TRUE(set(*h, "Fadeout", x::any(0.0f)));
    TriangularIndexedMesh cube = mesher_fixtures::cube(10);
    TriangularIndexedMesh quad = mesher_fixtures::quad(10);
    struct Case {
        std::initializer_list<const char*> flags;
        // Drawn: on the cube's diagonal, the cube's edge, the quad's side, the quad's (flat) diagonal.
        bool diagonal, cube_edge, quad_side, quad_diagonal;
    };
    const Case cases[] = {
        {{"All Edges"}, true, true, true, true},
        {{"Hard Outer Edges"}, false, true, false, false},  // a boundary edge is neither convex nor concave
        {{"Hard Inner Edges"}, false, false, false, false},
        {{"Hard Inner Edges", "Hard Outer Edges"}, false, true, true, false},  // any hard edge, boundaries too
        {{"Soft Edges"}, true, false, false, true},
        {{"Open Edges"}, false, false, true, false},
        {{"Silhouette Edges"}, false, false, true, false},  // a boundary edge always is one
        {{}, false, false, false, false},
    };
    for (const Case& k : cases) {
        select_only(h, k.flags);
        const std::string what = "mask " + std::to_string(wireframe_of(h).edge_mask);
        EXPECT_EQ(red_at(h, cube, {5, 5, 0}), k.diagonal ? 0.0f : 1.0f) << what;
        EXPECT_EQ(red_at(h, cube, {5, 0.2f, 0}), k.cube_edge ? 0.0f : 1.0f) << what;
        EXPECT_EQ(red_at(h, cube, {2, 2, 0}), 1.0f) << what;
        EXPECT_EQ(red_at(h, quad, {5, 0.2f, 0}), k.quad_side ? 0.0f : 1.0f) << what;
        EXPECT_EQ(red_at(h, quad, {5, 5, 0}), k.quad_diagonal ? 0.0f : 1.0f) << what;
    }
    // A threshold above the cube's 90 degrees makes its edges soft.
    select_only(h, {"Soft Edges"});
    ASSERT_TRUE(set(*h, "Hard Edge Threshold", x::any(95.0f)));
    EXPECT_EQ(red_at(h, cube, {5, 0.2f, 0}), 0.0f);
}

// A unit sphere mesh placed at (0, 0, 10) with scale 2, seen from the world origin:
// in its own frame the eye is at (0, 0, -5), and the outline is the circle z = -0.2,
// radius 0.98. Only points near that circle are drawn.
TEST(WireframeTextureModule, SilhouettesAreSeenFromTheRayOrigin) {
    Engine e;
    Handle h = e.make("Wireframe Texture");
    select_only(h, {"Silhouette Edges"});
    ASSERT_TRUE(set(*h, "Thickness", x::any(0.2f)));
    ASSERT_TRUE(set(*h, "Fadeout", x::any(0.0f)));
    TriangularIndexedMesh ball = mesher_fixtures::sphere(3);
    x::transform f;
    f.x_axis = {2, 0, 0};
    f.y_axis = {0, 2, 0};
    f.z_axis = {0, 0, 2};
    f.origin = {0, 0, 10};
    f.kind = x::transform::orthogonal;
    const vec3 eye(0, 0, 0);
    const float r = std::sqrt(1 - 0.04f);
    for (int i = 0; i < 12; ++i) {
        const float a = static_cast<float>(i) * 0.5235988f;
        EXPECT_EQ(red_at(h, ball, {r * std::cos(a), r * std::sin(a), -0.2f}, f, eye), 0.0f) << i;
    }
    for (const vec3& p : {vec3(0, 0, -1), vec3(0, 0, 1), vec3(0.6f, 0, -0.8f), vec3(0.8f, 0, 0.6f)})
        EXPECT_EQ(red_at(h, ball, p, f, eye), 1.0f) << p.x << "," << p.z;
    // From the side the outline moves with the eye: the pole facing the camera before
    // now lies on it.
    EXPECT_EQ(red_at(h, ball, {0, 0, -1}, f, vec3(100, 0, 10)), 0.0f);
}

// A soup of random triangles over shared vertices (edges with one, two and more faces).
TriangularIndexedMesh soup(std::mt19937& rng, int vertices, int faces) {
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<vec3> v;
    for (int i = 0; i < vertices; ++i) v.push_back(vec3(u(rng), u(rng), u(rng)));
    std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(vertices - 1));
    std::vector<std::uint32_t> idx;
    while (idx.size() < static_cast<std::size_t>(3 * faces)) {
        std::uint32_t a = pick(rng), b = pick(rng), c = pick(rng);
        if (a == b || b == c || a == c) continue;
        idx.insert(idx.end(), {a, b, c});
    }
    return mesher_fixtures::make_mesh(v, idx);
}

TriangularIndexedMesh moved(TriangularIndexedMesh m, float scale, const vec3& shift) {
    for (vec3& p : m.vertices) p = p * scale + shift;
    return m;
}

// The squared distance from p to segment ab, in double.
double segment_distance2(const vec3& p, const vec3& a, const vec3& b) {
    const double ab[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double ap[3] = {double(p.x) - a.x, double(p.y) - a.y, double(p.z) - a.z};
    const double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    double t = len2 > 0 ? (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / len2 : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    double d2 = 0;
    for (int k = 0; k < 3; ++k) d2 += (ap[k] - t * ab[k]) * (ap[k] - t * ab[k]);
    return d2;
}

// The tree's nearest selected edge against every selected edge, on meshes near and
// far from the origin and at 0.1x and 100x scale, at random points, vertices and
// edge midpoints, for each selection.
TEST(WireframeTextureModule, DistanceMatchesABruteForceMinimum) {
    std::mt19937 rng(55);
    struct Named {
        const char* name;
        TriangularIndexedMesh mesh;
    };
    std::vector<Named> meshes;
    meshes.push_back({"cube", mesher_fixtures::cube(1)});
    meshes.push_back({"cube x0.1", moved(mesher_fixtures::cube(1), 0.1f, vec3())});
    meshes.push_back({"cube x100 far", moved(mesher_fixtures::cube(1), 100, vec3(1e4f, -2e4f, 5e3f))});
    meshes.push_back({"sphere", mesher_fixtures::sphere(2)});
    meshes.push_back({"quad", mesher_fixtures::quad(1)});
    meshes.push_back({"soup", soup(rng, 60, 150)});
    meshes.push_back({"soup far", moved(soup(rng, 40, 300), 3, vec3(-700, 300, 2e3f))});
    const std::uint32_t masks[] = {1, 2, 4, 8, 12, 16, 32, 16 | 32, 2 | 8};
    int compared = 0, found = 0;
    for (Named& n : meshes) {
        TriangularIndexedMesh& m = n.mesh;
        m.ensure_edges();
        ASSERT_FALSE(m.edges.empty()) << n.name;
        vec3 lo, hi;
        ASSERT_TRUE(m.bounding_box(lo, hi));
        const float size = x::length(hi - lo);
        std::vector<vec3> points;
        std::uniform_real_distribution<float> u(-0.2f, 1.2f);
        for (int i = 0; i < 60; ++i) {
            const vec3 t(u(rng), u(rng), u(rng));
            points.push_back(vec3(lo.x + t.x * (hi.x - lo.x), lo.y + t.y * (hi.y - lo.y), lo.z + t.z * (hi.z - lo.z)));
        }
        for (std::size_t i = 0; i < m.edges.size(); i += 7) {
            vec3 a, b;
            m.edge_vertices(static_cast<std::uint32_t>(i), a, b);
            points.push_back(a);
            points.push_back((a + b) * 0.5f);
        }
        for (std::uint32_t mask : masks) {
            WireframeTexture t;
            t.edge_mask = mask;
            t.thickness = 0.15f * size;
            t.fadeout = 0.1f * size;
            t.hard_edge_threshold = 30;
            const float r2 = (t.thickness + t.fadeout) * (t.thickness + t.fadeout);
            const vec3 eye = lo + (hi - lo) * 3.0f;
            for (const vec3& p : points) {
                x::ShadingRecord hit = hit_on(m, p, x::transform(), eye);
                const float got = t.nearest_squared_distance(vec3(0, 0, 1), hit);
                WireframeTexture::EdgeSearch search{&t, &m, p, eye, std::cos(30 * 3.14159265f / 180), -1};
                double want = r2;
                for (std::uint32_t k = 0; k < m.edges.size(); ++k) {
                    if (!t.selects(search, static_cast<std::int32_t>(k))) continue;
                    vec3 a, b;
                    m.edge_vertices(k, a, b);
                    want = std::fmin(want, segment_distance2(p, a, b));
                }
                ASSERT_NEAR(got, want, 1e-5 * want + 1e-6 * r2) << n.name << " mask " << mask << " at " << p.x
                                                                  << "," << p.y << "," << p.z;
                ++compared;
                if (want < r2) ++found;
            }
        }
    }
    EXPECT_GT(found, compared / 4);  // the radius reaches edges, not only empty space
}

// After the mesh built its edge tree, evaluating allocates nothing.
TEST(WireframeTextureModule, EvaluationAllocatesNothing) {
    TriangularIndexedMesh ball = mesher_fixtures::sphere(3);
    WireframeTexture t;
    t.edge_mask = WireframeTexture::silhouette_edges | WireframeTexture::hard_edges | WireframeTexture::soft_edges;
    t.thickness = 0.01f;
    t.fadeout = 0.01f;
    x::shading_color c;
    x::ShadingRecord first = hit_on(ball, {0, 0, -1});
    t.evaluate(vec3(0, 0, 1), first, c);  // builds the edge table and the tree
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<x::ShadingRecord> hits;
    for (int i = 0; i < 500; ++i) hits.push_back(hit_on(ball, x::normalize(vec3(u(rng), u(rng), u(rng)))));
    float sum = 0;
    const long before = allocations::count.load();
    for (x::ShadingRecord& hit : hits) {
        t.evaluate(vec3(0, 0, 1), hit, c);
        sum += c.r;
    }
    EXPECT_EQ(allocations::count.load(), before);
    EXPECT_GT(sum, 0);
    EXPECT_LT(sum, 500);  // some points on lines, some off
}

}  // namespace
