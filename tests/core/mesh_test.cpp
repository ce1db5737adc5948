// The indexed triangle mesh: lists from outside, edge table, geometry, rays.
#include "core/base/log.h"
#include "core/geometry/mesh/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <set>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace {

using x::Ray;
using x::SurfaceParameter;
using x::transform;
using x::TriangularIndexedMesh;
using x::vec3;

struct TextLog : x::Log {
    std::string text;
    x::Log& write(const char* s) override {
        text += s;
        return *this;
    }
    x::Log& write(unsigned int n) override {
        text += std::to_string(n);
        return *this;
    }
};

template <class T>
x::array<T> list(std::initializer_list<T> items) {
    x::array<T> a;
    for (const T& t : items) a.push_back(t);
    return a;
}

TriangularIndexedMesh make(std::initializer_list<vec3> v, std::initializer_list<std::uint32_t> i) {
    TriangularIndexedMesh m;
    m.vertices = list(v);
    m.indices = list(i);
    return m;
}

Ray segment(const vec3& from, const vec3& to, bool before = false, bool beyond = false) {
    return Ray{from, to, to - from, std::uint8_t(before), std::uint8_t(beyond)};
}

const std::initializer_list<vec3> square = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0)};

// --- lists from outside ---

TEST(Mesh, ListsFromOutsideAreChecked) {
    TriangularIndexedMesh m;
    TextLog log;
    auto v = list<vec3>(square);
    ASSERT_TRUE(m.set_lists(v, list<std::uint32_t>({0, 1, 2, 2, 1, 3}), x::array<vec3>(), log));
    EXPECT_EQ(m.piece_count(), 2u);
    EXPECT_TRUE(log.text.empty());

    // An index beyond the vertex list, or a length that is not a multiple of 3: refused,
    // the mesh unchanged.
    EXPECT_FALSE(m.set_lists(v, list<std::uint32_t>({0, 1, 2, 2, 1, 4}), x::array<vec3>(), log));
    EXPECT_EQ(log.text.rfind("Error: ", 0), 0u);
    EXPECT_NE(log.text.find("4"), std::string::npos);
    EXPECT_EQ(m.indices[5], 3u);
    log.text.clear();
    EXPECT_FALSE(m.set_lists(v, list<std::uint32_t>({0, 1, 2, 2}), x::array<vec3>(), log));
    EXPECT_EQ(log.text.rfind("Error: ", 0), 0u);
    EXPECT_EQ(m.piece_count(), 2u);

    // A normal list of neither length is dropped; one per corner sets the flag.
    log.text.clear();
    auto five = list<vec3>({vec3(0, 0, 1), vec3(0, 0, 1), vec3(0, 0, 1), vec3(0, 0, 1), vec3(0, 0, 1)});
    EXPECT_TRUE(m.set_lists(v, list<std::uint32_t>({0, 1, 2, 2, 1, 3}), five, log));
    EXPECT_EQ(log.text.rfind("Warning: ", 0), 0u);
    EXPECT_TRUE(m.normals.empty());
    auto six = list<vec3>({vec3(0, 0, 1), vec3(0, 0, 1), vec3(0, 0, 1), vec3(0, 0, 1), vec3(0, 0, 1), vec3(0, 0, 1)});
    EXPECT_TRUE(m.set_lists(v, list<std::uint32_t>({0, 1, 2, 2, 1, 3}), six, log));
    EXPECT_TRUE(m.per_corner_normals);
    EXPECT_TRUE(m.has_corner_normals());

    // Set directly, a bad list builds no edges and no normals rather than reading past
    // the vertices.
    TriangularIndexedMesh bad = make(square, {0, 1, 9});
    EXPECT_FALSE(bad.lists_valid());
    EXPECT_FALSE(bad.build_edges());
    EXPECT_EQ(bad.edge_count(), 0u);
    bad.compute_vertex_normals();
    EXPECT_TRUE(bad.normals.empty());
}

// --- edge table ---

struct EdgeCase {
    std::vector<std::uint32_t> indices;
    std::vector<std::array<int, 4>> edges;  // low, high, face0, face1
    std::vector<int> face_edges;
    bool result;
};

TEST(Mesh, BuildEdges) {
    const EdgeCase cases[] = {
        {{0, 1, 2}, {{0, 1, 0, -1}, {0, 2, 0, -1}, {1, 2, 0, -1}}, {0, 2, 1}, true},
        {{0, 1, 2, 2, 1, 3},
         {{0, 1, 0, -1}, {0, 2, 0, -1}, {1, 2, 0, 1}, {1, 3, 1, -1}, {2, 3, 1, -1}},
         {0, 2, 1, 2, 3, 4},
         true},
        {{2, 1, 0}, {{0, 1, 0, -1}, {0, 2, 0, -1}, {1, 2, 0, -1}}, {2, 0, 1}, true},
        // Three faces on the edge 1-2: the third is not recorded but still names it.
        {{0, 1, 2, 2, 1, 3, 1, 2, 4},
         {{0, 1, 0, -1}, {0, 2, 0, -1}, {1, 2, 0, 1}, {1, 3, 1, -1}, {1, 4, 2, -1}, {2, 3, 1, -1}, {2, 4, 2, -1}},
         {0, 2, 1, 2, 3, 5, 2, 6, 4},
         false},
    };
    for (const EdgeCase& c : cases) {
        TriangularIndexedMesh m;
        for (int i = 0; i < 5; ++i) m.vertices.push_back(vec3(float(i), float(i * i % 3), float(i % 2)));
        for (std::uint32_t i : c.indices) m.indices.push_back(i);
        EXPECT_EQ(m.build_edges(), c.result);
        ASSERT_EQ(m.edge_count(), c.edges.size());
        for (std::size_t e = 0; e < c.edges.size(); ++e) {
            const x::MeshEdge& r = m.edges[e];
            EXPECT_EQ(r.low_vertex, c.edges[e][0]) << e;
            EXPECT_EQ(r.high_vertex, c.edges[e][1]) << e;
            EXPECT_EQ(r.face0, c.edges[e][2]) << e;
            EXPECT_EQ(r.face1, c.edges[e][3]) << e;
        }
        ASSERT_EQ(m.face_edges.size(), c.face_edges.size());
        for (std::size_t k = 0; k < c.face_edges.size(); ++k) EXPECT_EQ(m.face_edges[k], c.face_edges[k]) << k;
        // Checked edge queries at the edge count.
        std::uint32_t count = m.edge_count(), a, b, faces[2];
        vec3 p, q;
        EXPECT_FALSE(m.edge_vertex_indices(count, a, b));
        EXPECT_FALSE(m.edge_vertices(count, p, q));
        EXPECT_EQ(m.edge_face_count(count), 0u);
        EXPECT_EQ(m.edge_faces(count, faces), 0u);
    }
}

// The outline's line list holds every edge of the faces once, lower end first,
// against a set of the faces' edges; a degenerate face adds no line from a vertex
// to itself, and an edit's clear_derived_data makes the list anew.
TEST(Mesh, LineIndicesHoldEachEdgeOnce) {
    const std::vector<std::vector<std::uint32_t>> cases = {
        {0, 1, 2},
        {0, 1, 2, 2, 1, 3},              // one shared edge, met both ways round
        {0, 1, 2, 2, 1, 3, 1, 2, 4},     // three faces on one edge
        {4, 0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0},  // a fan about vertex 4
        {0, 0, 1, 1, 2, 3, 3, 3, 3},     // degenerate faces
        {},
    };
    for (const auto& c : cases) {
        TriangularIndexedMesh m;
        for (int i = 0; i < 5; ++i) m.vertices.push_back(vec3(float(i), float(i * i % 3), float(i % 2)));
        for (std::uint32_t i : c) m.indices.push_back(i);
        std::set<std::pair<std::uint32_t, std::uint32_t>> expected;
        for (std::size_t k = 0; k < c.size(); ++k) {
            const std::uint32_t a = c[k], b = c[k % 3 == 2 ? k - 2 : k + 1];
            if (a != b) expected.insert({std::min(a, b), std::max(a, b)});
        }
        const x::array<std::uint32_t>& lines = m.line_indices();
        ASSERT_EQ(lines.size(), 2 * expected.size()) << c.size();
        std::set<std::pair<std::uint32_t, std::uint32_t>> got;
        for (std::size_t k = 0; k < lines.size(); k += 2) {
            EXPECT_LT(lines[k], lines[k + 1]);
            got.insert({lines[k], lines[k + 1]});
        }
        EXPECT_EQ(got, expected);
    }
    // An index list the vertices cannot serve gives no lines.
    TriangularIndexedMesh bad = make(square, {0, 1, 7});
    EXPECT_TRUE(bad.line_indices().empty());
    // An edit in place: the list follows once the derived data is cleared.
    TriangularIndexedMesh m = make(square, {0, 1, 2, 2, 1, 3});
    EXPECT_EQ(m.line_indices().size(), 10u);
    m.indices = list<std::uint32_t>({0, 1, 2});
    m.clear_derived_data();
    EXPECT_EQ(m.line_indices().size(), 6u);
}

TEST(Mesh, EdgePredicates) {
    // A roof: two faces meeting at the ridge 1-2, and a flat pair.
    TriangularIndexedMesh roof = make({vec3(0, 0, 0), vec3(1, 0, 1), vec3(1, 1, 1), vec3(2, 0, 0)}, {0, 1, 2, 2, 1, 3});
    roof.build_edges();
    std::uint32_t ridge = static_cast<std::uint32_t>(roof.face_edges[1]);
    EXPECT_EQ(roof.edge_face_count(ridge), 2u);
    EXPECT_TRUE(roof.is_convex_edge(ridge));
    EXPECT_FALSE(roof.is_concave_edge(ridge));
    EXPECT_NEAR(roof.edge_cosine(ridge), 0, 1e-6f);
    EXPECT_TRUE(roof.is_silhouette_edge(ridge, vec3(-5, 0.5f, -0.1f)));
    EXPECT_FALSE(roof.is_silhouette_edge(ridge, vec3(1, 0.5f, 5)));

    TriangularIndexedMesh flat = make(square, {0, 1, 2, 2, 1, 3});
    flat.build_edges();
    std::uint32_t inner = static_cast<std::uint32_t>(flat.face_edges[1]);
    std::uint32_t border = static_cast<std::uint32_t>(flat.face_edges[0]);
    EXPECT_FLOAT_EQ(flat.edge_cosine(inner), 1);
    EXPECT_TRUE(flat.is_concave_edge(inner));  // a flat junction counts as concave
    EXPECT_FALSE(flat.is_convex_edge(inner));
    EXPECT_TRUE(flat.is_sharp_edge(inner, 1));
    EXPECT_FALSE(flat.is_sharp_edge(inner, 0.99f));
    EXPECT_TRUE(flat.is_sharp_edge(border, 0));
    EXPECT_FALSE(flat.is_sharp_edge(border, -0.5f));
    EXPECT_EQ(flat.element_count(4), 0u);
    EXPECT_EQ(flat.element_count(2), 5u);
}

TEST(Mesh, EnsureEdgesBuildsOnceAcrossThreads) {
    TriangularIndexedMesh m;
    const int n = 40;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) m.vertices.push_back(vec3(float(x), float(y), 0));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            std::uint32_t a = std::uint32_t(y * (n + 1) + x);
            for (std::uint32_t i : {a, a + 1, a + n + 1, a + n + 1, a + 1, a + n + 2}) m.indices.push_back(i);
        }
    std::vector<std::thread> threads;
    std::vector<std::uint32_t> counts(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&m, &counts, t] {
            m.ensure_edges();
            counts[t] = m.edge_count();
        });
    for (auto& t : threads) t.join();
    // 40 x 41 horizontal, as many vertical, 40 x 40 diagonals.
    for (std::uint32_t c : counts) EXPECT_EQ(c, 2u * 40 * 41 + 40 * 40);
}

// --- geometry ---

// Corners far apart overflow the cross product: the normal is still the face's, and
// so are the vertex normals made of it.
TEST(Mesh, FaceNormalsOfHugeTriangles) {
    for (float s : {1.0f, 1e19f, 1e30f, 1e38f}) {
        TriangularIndexedMesh m = make({vec3(s, -s, 0), vec3(-s, -s, 0), vec3(s, s, 0)}, {0, 1, 2});
        const vec3 n = m.face_normal(0);
        EXPECT_NEAR(n.x, 0, 1e-6f) << s;
        EXPECT_NEAR(n.y, 0, 1e-6f) << s;
        EXPECT_NEAR(n.z, -1, 1e-6f) << s;
        m.compute_vertex_normals();
        ASSERT_EQ(m.normals.size(), 3u);
        for (const vec3& v : m.normals) EXPECT_NEAR(length(v), 1, 1e-6f) << s;
    }
    // A sliver 1e30 long and 1 wide: its product overflows, and scaled down its
    // length would underflow.
    TriangularIndexedMesh sliver = make({vec3(1e30f, -1e30f, 0.5f), vec3(0, 0, 0), vec3(0, 0, 1)}, {0, 1, 2});
    const vec3 n = sliver.face_normal(0);
    EXPECT_NEAR(n.x, 0.70710678f, 1e-6f);
    EXPECT_NEAR(n.y, 0.70710678f, 1e-6f);
    EXPECT_NEAR(n.z, 0, 1e-6f);
    // No area: no direction.
    EXPECT_EQ(make({vec3(1e30f, 0, 0), vec3(1e30f, 0, 0), vec3(0, 0, 0)}, {0, 1, 2}).face_normal(0), vec3(0, 0, 0));
}

TEST(Mesh, PointsNormalsAndFrames) {
    TriangularIndexedMesh m = make({vec3(0, 0, 0), vec3(2, 0, 0), vec3(0, 2, 0)}, {0, 1, 2});
    EXPECT_EQ(m.point_at(SurfaceParameter(1, 0, 0, 1)), vec3(0, 0, 0));
    EXPECT_EQ(m.point_at(SurfaceParameter(0, 1, 0, 1)), vec3(2, 0, 0));
    EXPECT_EQ(m.point_at(SurfaceParameter(0, 0, 0, 1)), vec3(0, 2, 0));
    EXPECT_EQ(m.point_at(SurfaceParameter(0, 0.3f, 0, 0)), vec3(0, 0, 0));
    EXPECT_EQ(m.point_at(SurfaceParameter(1, 0, 0, 0)), vec3(2, 0, 0));

    // Without normals: kind 1, y the projected world y, x = y x G.
    transform f = m.frame_at(SurfaceParameter(0.2f, 0.3f, 0, 1));
    EXPECT_EQ(f.kind, transform::orthonormal);
    EXPECT_EQ(f.z_axis, vec3(0, 0, 1));
    EXPECT_EQ(f.y_axis, vec3(0, 1, 0));
    EXPECT_EQ(f.x_axis, vec3(1, 0, 0));
    EXPECT_EQ(f.origin, vec3(0.6f, 1.0f, 0) * 1.0f);

    // Vertex normals are interpolated; against the face they turn the tangents over.
    m.normals = list<vec3>({vec3(0, 0, -1), vec3(0, 0, -1), vec3(0.6f, 0, -0.8f)});
    SurfaceParameter third(0, 0, 0, 1);
    EXPECT_EQ(m.normal_at(third), vec3(0.6f, 0, -0.8f));
    f = m.frame_at(third);
    EXPECT_EQ(f.kind, transform::general);
    EXPECT_EQ(f.z_axis, vec3(0.6f, 0, -0.8f));
    EXPECT_EQ(f.y_axis, vec3(0, 1, 0));
    EXPECT_EQ(f.x_axis, vec3(-1, 0, 0));  // y x (-G)

    // V + 1 normals fit no layout: the face normal, never a read past the list.
    m.normals.push_back(vec3(1, 0, 0));
    EXPECT_EQ(m.normal_at(third), vec3(0, 0, 1));
    EXPECT_EQ(m.frame_at(third).kind, transform::orthonormal);
    EXPECT_EQ(m.corner_normal(0, 2), vec3(0, 0, 1));
    float a, b, c, d;
    m.shape_operator(third, a, b, c, d, nullptr, nullptr);
    EXPECT_EQ(a + b + c + d, 0);

    // Normals equal to the face normal: a flat shape operator.
    m.normals = list<vec3>({vec3(0, 0, 1), vec3(0, 0, 1), vec3(0, 0, 1)});
    m.shape_operator(SurfaceParameter(0.2f, 0.2f, 0, 1), a, b, c, d, nullptr, nullptr);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(d, 0);

    TriangularIndexedMesh box = make({vec3(0, 0, 0), vec3(2, 4, 6), vec3(1, 1, 1)}, {0, 1, 2});
    EXPECT_EQ(box.center(), vec3(1, 2, 3));
    EXPECT_EQ(box.type_number(), 18);
    EXPECT_FALSE(box.is_empty());
    EXPECT_TRUE(make(square, {}).is_empty());  // vertices without faces
    EXPECT_EQ(make(square, {0, 1, 2, 2, 1, 3, 0, 1, 3}).piece_count(), 3u);
    EXPECT_EQ(TriangularIndexedMesh().center(), vec3(0, 0, 0));
}

TEST(Mesh, ParameterOfAPoint) {
    TriangularIndexedMesh m = make(square, {0, 1, 2, 2, 1, 3});
    struct Case {
        vec3 point;
        int piece;
        float u, v;  // -1: failure
    };
    const Case cases[] = {
        {vec3(0.25f, 0.25f, 0), 0, 0.5f, 0.25f},
        {vec3(0.25f, 0.25f, 0.0002f), 0, -1, -1},  // off the plane
        {vec3(0.75f, 0.75f, 0), 0, -1, -1},        // in the plane, outside the face
        {vec3(1, 1, 0), 1, 0, 0},                  // the corner: third weight 1
        {vec3(1, 0, 0), 0, 0, 1},
    };
    for (const Case& c : cases) {
        SurfaceParameter p = m.parameter_at_in_piece(c.point, c.piece);
        EXPECT_EQ(p.u, c.u) << c.point.x << " " << c.point.z;
        EXPECT_EQ(p.v, c.v);
        EXPECT_EQ(p.flags, 1u);
    }
    SurfaceParameter p = m.parameter_at(vec3(0.75f, 0.75f, 0));
    EXPECT_EQ(p.piece, 1);
    EXPECT_EQ(m.point_at(p), vec3(0.75f, 0.75f, 0));
}

TEST(Mesh, RaySegmentsAndTies) {
    TriangularIndexedMesh m = make(square, {0, 1, 2, 2, 1, 3});
    transform f;
    std::int32_t piece = -1;
    // The mesh's closest hit accepts both ends of a segment; is_hit does not.
    Ray ends_on = segment(vec3(0.2f, 0.2f, 1), vec3(0.2f, 0.2f, 0));
    EXPECT_TRUE(m.intersect_piece(ends_on, f, piece));
    EXPECT_EQ(piece, 0);
    EXPECT_FALSE(m.is_hit(ends_on));
    Ray starts_on = segment(vec3(0.2f, 0.2f, 0), vec3(0.2f, 0.2f, -1));
    EXPECT_TRUE(m.intersect(starts_on, f));
    EXPECT_FALSE(m.is_hit(starts_on));
    starts_on.open_before = 1;
    EXPECT_TRUE(m.is_hit(starts_on));
    // A ray in the plane of a face never hits it.
    EXPECT_FALSE(m.intersect(segment(vec3(-1, 0.2f, 0), vec3(2, 0.2f, 0), true, true), f));

    // Coincident faces at the same t: the higher face index.
    TriangularIndexedMesh twice = make(square, {0, 1, 2, 0, 1, 2, 2, 1, 3});
    ASSERT_TRUE(twice.intersect_piece(segment(vec3(0.2f, 0.2f, 1), vec3(0.2f, 0.2f, -1)), f, piece));
    EXPECT_EQ(piece, 1);
    EXPECT_NEAR(f.origin.x, 0.2f, 1e-7f);
    EXPECT_NEAR(f.origin.y, 0.2f, 1e-7f);

    // Nearest of two layers; all hits in face order.
    TriangularIndexedMesh layers =
        make({vec3(0, 0, 1), vec3(1, 0, 1), vec3(0, 1, 1), vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)},
             {0, 1, 2, 3, 4, 5});
    ASSERT_TRUE(layers.intersect_piece(segment(vec3(0.1f, 0.1f, -1), vec3(0.1f, 0.1f, 3)), f, piece));
    EXPECT_EQ(piece, 1);
    x::array<transform> frames;
    x::array<std::int32_t> pieces;
    ASSERT_EQ(layers.intersect_all_pieces(segment(vec3(0.1f, 0.1f, -1), vec3(0.1f, 0.1f, 3)), frames, pieces), 2u);
    EXPECT_EQ(pieces[0], 0);
    EXPECT_EQ(pieces[1], 1);
    EXPECT_EQ(frames[0].origin.z, 1);

    // Signed distance of a closed tetrahedron with outward winding.
    TriangularIndexedMesh tet = make({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)},
                                     {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
    EXPECT_FLOAT_EQ(tet.signed_distance(vec3(0.1f, 0.1f, 0.1f)), -0.1f);
    EXPECT_FLOAT_EQ(tet.signed_distance(vec3(0.1f, 0.1f, -2)), 2);
    EXPECT_EQ(TriangularIndexedMesh().signed_distance(vec3()), -FLT_MAX);
}

TEST(Mesh, NormalsTangentsAndTransforms) {
    TriangularIndexedMesh m = make({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0), vec3(5, 5, 5)},
                                   {0, 1, 2, 2, 1, 3});
    m.compute_vertex_normals();
    ASSERT_EQ(m.normals.size(), 5u);
    EXPECT_EQ(m.normals[1], vec3(0, 0, 1));
    EXPECT_EQ(m.normals[4], vec3(0, 0, 0));  // used by no face
    EXPECT_FALSE(m.per_corner_normals);

    // uv = (x, y): the tangent is x; a uv list as long as the vertex list reads per vertex.
    x::array<x::vec2> uv;
    for (const vec3& p : m.vertices) uv.push_back(x::vec2(p.x, p.y));
    ASSERT_TRUE(m.compute_vertex_tangents(uv));
    EXPECT_EQ(m.tangents[0], vec3(1, 0, 0));
    EXPECT_EQ(m.tangents[3], vec3(1, 0, 0));
    EXPECT_TRUE(m.has_vertex_tangents());
    uv.set_count(3);
    EXPECT_FALSE(m.compute_vertex_tangents(uv));
    EXPECT_TRUE(m.tangents.empty());

    // A mirror keeps the winding and turns the normals with the surface.
    m.build_edges();
    transform mirror(vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(), transform::orthogonal);
    m.normals[1] = vec3(1, 0, 0);
    m.apply_transform(mirror);
    EXPECT_EQ(m.indices[3], 2u);
    EXPECT_EQ(m.vertices[1], vec3(-1, 0, 0));
    EXPECT_EQ(m.normals[1], vec3(-1, 0, 0));
    EXPECT_EQ(m.edge_count(), 5u);
    EXPECT_EQ(m.edges[0].plane0[2], -1.0f);  // rebuilt from the mirrored vertices
}

}  // namespace
