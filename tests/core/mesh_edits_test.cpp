// Mesh edits (subdivision, welding, smoothing, flipping) and the edge search tree,
// against the worked cases and brute force.
#include "core/geometry/mesh/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using x::TriangularIndexedMesh;
using x::vec3;

template <class T>
x::array<T> list(std::initializer_list<T> items) {
    x::array<T> a;
    for (const T& t : items) a.push_back(t);
    return a;
}

// Fills only the two lists. Normals, edge table and search tree stay unbuilt, so a test starts
// from a mesh whose first query has to build what it needs.
TriangularIndexedMesh make(std::initializer_list<vec3> v, std::initializer_list<std::uint32_t> i) {
    TriangularIndexedMesh m;
    m.vertices = list(v);
    m.indices = list(i);
    return m;
}

void expect_near(const vec3& a, const vec3& b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// An n x n grid of unit squares in the plane z = 0, two triangles each, wound up.
TriangularIndexedMesh grid(int n) {
    TriangularIndexedMesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) m.vertices.push_back(vec3(float(i), float(j), 0));
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // Vertices lie row by row, n + 1 to a row, so grid point (i, j) is vertex j (n + 1) +
            // i. For n = 2 the square at (1, 1) has a = 4, b = 5, c = 7, d = 8, giving triangles 4
            // 5 8 and 4 8 7, which share the diagonal a-d.
            std::uint32_t a = std::uint32_t(j * (n + 1) + i), b = a + 1, c = a + std::uint32_t(n + 1), d = c + 1;
            for (std::uint32_t k : {a, b, d, a, d, c}) m.indices.push_back(k);
        }
    }
    return m;
}

// The unit cube as 12 outward-wound triangles over 8 shared corners.
TriangularIndexedMesh cube() {
    TriangularIndexedMesh m;
    // The bits of k are the coordinates: corner 5 = 101 in binary is (1, 0, 1).
    for (int k = 0; k < 8; ++k) m.vertices.push_back(vec3(float(k & 1), float((k >> 1) & 1), float((k >> 2) & 1)));
    // Two triangles per side, in the order z = 0, z = 1, y = 0, y = 1, x = 0, x = 1. The smoothing
    // test relies on the very first corner being vertex 0.
    const std::uint32_t faces[] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                   2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    for (std::uint32_t i : faces) m.indices.push_back(i);
    return m;
}

// --- subdivision ---

TEST(MeshEdits, SubdividingTheUnitTriangle) {
    TriangularIndexedMesh m = make({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)}, {0, 1, 2});
    ASSERT_TRUE(m.subdivide(nullptr, nullptr));
    // A corner of the lone triangle follows the rule given below with n = 1: M = 5/8 - 1/64 =
    // 0.609375, half of it for each of the two neighbours, hence 0.3046875 and 1 - M = 0.390625.
    // An edge vertex takes 3/8 of each end and 1/4 of the opposite corner: edge 0-1 gives (0.375,
    // 0.25). All are multiples of 1/128, so exact comparison works.
    const vec3 expected[] = {vec3(0.3046875f, 0.3046875f, 0), vec3(0.390625f, 0.3046875f, 0),
                             vec3(0.3046875f, 0.390625f, 0), vec3(0.375f, 0.25f, 0),
                             vec3(0.25f, 0.375f, 0),         vec3(0.375f, 0.375f, 0)};
    ASSERT_EQ(m.vertices.size(), 6u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(m.vertices[k], expected[k]) << k;
    // Vertices 3, 4 and 5 sit on edges 0-1, 0-2 and 1-2. The three corner triangles come first,
    // then the middle one, all keeping the winding of the original.
    const std::uint32_t indices[] = {0, 3, 4, 1, 5, 3, 2, 4, 5, 3, 5, 4};
    ASSERT_EQ(m.indices.size(), 12u);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(m.indices[k], indices[k]) << k;
}

// Each face lists its three edges and each listing gets a vertex slot, so 4 + 2 x 3 = 10 vertices.
// Slot k of the parent lists describes vertex 4 + k. The shared edge 1-2 is listed twice: slot 2
// serves both faces, while slot 3 keeps a zero position, all-ones parents and no index naming it.
TEST(MeshEdits, SubdividingTwoTrianglesLeavesTheSecondListingUnused) {
    TriangularIndexedMesh m =
        make({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0)}, {0, 1, 2, 2, 1, 3});
    // Gives the mesh normals, so that the check for an empty list below shows subdivision dropping
    // them.
    m.compute_vertex_normals();
    x::array<std::uint32_t> first, second;
    ASSERT_TRUE(m.subdivide(&first, &second));
    ASSERT_EQ(m.vertices.size(), 10u);
    EXPECT_EQ(m.vertices[7], vec3(0, 0, 0));
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[3], 0xFFFFFFFFu);
    EXPECT_EQ(second[3], 0xFFFFFFFFu);
    EXPECT_EQ(first[2], 1u);  // edge (1, 2) is vertex 6
    EXPECT_EQ(second[2], 2u);
    for (std::uint32_t i : m.indices) EXPECT_NE(i, 7u);
    EXPECT_TRUE(m.normals.empty());
    EXPECT_TRUE(m.lists_valid());
}

// An interior vertex of a closed mesh with n neighbours moves to (1 - M) P + M / n
// times the sum of its neighbours, M = 5/8 - (3 + 2 cos(pi / n))^2 / 64.
TEST(MeshEdits, SubdivisionRuleOnAClosedMesh) {
    // The octahedron: every vertex has four neighbours.
    TriangularIndexedMesh m = make({vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 0, 1),
                                    vec3(0, 0, -1)},
                                   {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5});
    // Subdivision moves the old vertices in place, so the expected values need a copy of the old
    // positions.
    TriangularIndexedMesh before = m;
    ASSERT_TRUE(m.subdivide(nullptr, nullptr));
    const double pi = 3.141592653589793;
    for (std::uint32_t v = 0; v < 6; ++v) {
        vec3 sum(0, 0, 0);
        // The neighbours of a vertex are all the others but the opposite one, which is its
        // negation.
        for (std::uint32_t w = 0; w < 6; ++w)
            if (w != v && !(before.vertices[w] == before.vertices[v] * -1.0f)) sum += before.vertices[w];
        double c = 3 + 2 * std::cos(pi / 4);
        double M = 0.625 - c * c / 64;
        // With n = 4, M is about 0.3205. The four neighbours cancel out, so each vertex just
        // shrinks towards the origin, (1, 0, 0) to about (0.6795, 0, 0).
        vec3 expected = before.vertices[v] * float(1 - M) + sum * float(M / 4);
        expect_near(m.vertices[v], expected);
    }
}

// --- welding ---

TEST(MeshEdits, WeldingTheDocumentedCase) {
    auto two = [] {
        return make({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0)},
                    {0, 1, 2, 3, 4, 5});
    };
    TriangularIndexedMesh m = two();
    // The result counts the groups that were merged, not the vertices: 1 with 3, and 2 with 4.
    EXPECT_EQ(m.weld_vertices(0.001f), 2u);
    // Welding only redirects indices to the lowest vertex of a group. Vertices 3 and 4 stay in the
    // list, unused, so other vertex numbers keep their meaning.
    EXPECT_EQ(m.vertices.size(), 6u);
    EXPECT_EQ(m.indices[3], 1u);
    EXPECT_EQ(m.indices[4], 2u);
    EXPECT_EQ(m.indices[5], 5u);
    TriangularIndexedMesh z = two();
    // The distance must be strictly below the radius, so with radius 0 not even equal positions
    // merge.
    EXPECT_EQ(z.weld_vertices(0), 0u);
    EXPECT_EQ(z.indices[3], 3u);
    TriangularIndexedMesh negative = two();
    EXPECT_EQ(negative.weld_vertices(-0.001f), 2u);
}

// The greedy weld against the same rule over all pairs.
TEST(MeshEdits, WeldingAgreesWithBruteForce) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(0, 1);
    TriangularIndexedMesh m;
    for (int i = 0; i < 600; ++i) {
        vec3 p(d(rng), d(rng), d(rng));
        m.vertices.push_back(p);
        // A twin lies at most 0.01 x sqrt(3), about 0.0173, from its point and so within the weld
        // radius 0.03. That makes 200 sure pairs among 800 vertices.
        if (i % 3 == 0) m.vertices.push_back(p + vec3(d(rng), d(rng), d(rng)) * 0.01f);
    }
    const std::size_t V = m.vertices.size();
    for (std::size_t i = 0; i + 2 < V; i += 3)
        for (std::size_t k = 0; k < 3; ++k) m.indices.push_back(std::uint32_t(i + k));
    const float r = 0.03f;
    std::vector<std::uint32_t> remap(V);
    std::uint32_t groups = 0;
    for (std::size_t v = 0; v < V; ++v) remap[v] = std::uint32_t(v);
    for (std::size_t v = 0; v < V; ++v) {
        // A vertex already claimed by an earlier one starts no group of its own.
        if (remap[v] != v) continue;
        std::vector<std::uint32_t> found;
        for (std::size_t u = 0; u < V; ++u) {
            vec3 e = m.vertices[u] - m.vertices[v];
            if (x::dot(e, e) < r * r) found.push_back(std::uint32_t(u));
        }
        // The search finds v itself at distance 0, so fewer than two hits means there is nothing
        // to merge.
        if (found.size() < 2) continue;
        // Vertices of an earlier group may be claimed again, and the last claim wins. The head of
        // a group is never claimed later, because everything within r of it has already been
        // mapped away from itself. So one lookup in remap suffices, without following chains.
        for (std::uint32_t u : found) remap[u] = std::uint32_t(v);
        ++groups;
    }
    x::array<std::uint32_t> old = m.indices;
    ASSERT_GT(groups, 100u);
    EXPECT_EQ(m.weld_vertices(r), groups);
    for (std::size_t k = 0; k < old.size(); ++k) EXPECT_EQ(m.indices[k], remap[old[k]]) << k;
}

TEST(MeshEdits, WeldingKeepsVertexNormalsAndDropsCornerNormals) {
    TriangularIndexedMesh m = grid(2);
    m.compute_vertex_normals();
    // The radius is below the unit spacing of the grid, so no vertices merge here. Corner normals
    // are dropped even so.
    m.weld_vertices(0.5f);
    EXPECT_TRUE(m.has_vertex_normals());
    TriangularIndexedMesh c = grid(2);
    c.smooth_normals(1.0f);
    ASSERT_TRUE(c.has_corner_normals());
    c.weld_vertices(0.5f);
    EXPECT_TRUE(c.normals.empty());
}

// --- smoothing and flipping ---

TEST(MeshEdits, SmoothingAFlatGridAndACube) {
    TriangularIndexedMesh g = grid(3);
    // The angle is in radians; the factor is pi / 180.
    g.smooth_normals(1 * 0.017453292f);
    ASSERT_TRUE(g.has_corner_normals());
    for (const vec3& n : g.normals) expect_near(n, vec3(0, 0, 1));

    TriangularIndexedMesh c = cube();
    c.smooth_normals(30 * 0.017453292f);
    ASSERT_EQ(c.normals.size(), 36u);
    // Sides of the cube meet at 90 degrees, more than the 30 allowed, so each corner keeps the
    // normal of its own face. Corner k of face f is entry 3 f + k.
    for (std::uint32_t f = 0; f < 12; ++f)
        for (std::uint32_t k = 0; k < 3; ++k) expect_near(c.normals[3 * f + k], c.face_normal(f));
    // At 100 degrees the three faces of a corner meet in one cluster.
    c.smooth_normals(100 * 0.017453292f);
    // Corner 0 is vertex 0, where the sides facing -x, -y and -z meet. Both triangles of each side
    // touch it, so no side outweighs another and the mean points along (-1, -1, -1).
    expect_near(c.normals[0], x::normalize(vec3(-1, -1, -1)), 1e-2f);
}

TEST(MeshEdits, FlippingTwiceRestores) {
    TriangularIndexedMesh m = make({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)}, {0, 1, 2});
    m.normals = list({vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)});
    m.per_corner_normals = true;
    // With three vertices a list of three normals would fit both layouts by length; the fourth
    // makes it fit only one per corner.
    m.vertices.push_back(vec3(5, 5, 5));  // three corner normals, four vertices
    ASSERT_TRUE(m.has_corner_normals());
    m.flip_normals();
    EXPECT_EQ(m.indices[1], 2u);
    EXPECT_EQ(m.indices[2], 1u);
    EXPECT_EQ(m.normals[0], vec3(-1, 0, 0));
    // A flip swaps the second and third corner of a face. The normals must move with their corners
    // as well as change sign, so entry 1 is now the old entry 2 negated.
    EXPECT_EQ(m.normals[1], vec3(0, 0, -1));
    EXPECT_EQ(m.normals[2], vec3(0, -1, 0));
    m.flip_normals();
    EXPECT_EQ(m.indices[1], 1u);
    EXPECT_EQ(m.normals[1], vec3(0, 1, 0));
}

// --- edge search tree ---

float distance2_to_edge(const TriangularIndexedMesh& m, std::uint32_t e, const vec3& p) {
    vec3 a, b;
    m.edge_vertices(e, a, b);
    vec3 ab = b - a;
    // The position of p's projection along the edge, 0 at a and 1 at b. The edge must have length,
    // or this divides zero by zero.
    float t = x::dot(p - a, ab) / x::dot(ab, ab);
    // Beyond an end, the end itself is nearest. For a = (0, 0, 0), b = (2, 0, 0), p = (3, 1, 0), t
    // = 1.5 becomes 1 and the squared distance is 2.
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    vec3 q = a + ab * t - p;
    return x::dot(q, q);
}

TEST(EdgeTree, SingleTriangle) {
    TriangularIndexedMesh m = make({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)}, {0, 1, 2});
    // r2 goes in as the squared search radius and comes back as the squared distance of the edge
    // found, so it has to be set anew before each independent query.
    float r2 = 100;
    std::int32_t e = m.query_edges(vec3(0, 0, 0), vec3(), r2, nullptr, nullptr);
    ASSERT_GE(e, 0);
    EXPECT_EQ(r2, 0.0f);
    std::uint32_t a, b;
    m.edge_vertex_indices(std::uint32_t(e), a, b);
    EXPECT_TRUE(a == 0 || b == 0);
    // The first edge of the table at that vertex wins the tie.
    for (std::uint32_t k = 0; k < std::uint32_t(e); ++k) {
        m.edge_vertex_indices(k, a, b);
        EXPECT_FALSE(a == 0 || b == 0);
    }
    EXPECT_EQ(m.edge_tree.nodes().size(), 1u);
    // The bound is strict: with radius 0 an edge through the point itself is not found.
    r2 = 0;
    EXPECT_EQ(m.query_edges(vec3(0, 0, 0), vec3(), r2, nullptr, nullptr), -1);
    TriangularIndexedMesh empty;
    r2 = 1;
    EXPECT_EQ(empty.query_edges(vec3(), vec3(), r2, nullptr, nullptr), -1);
}

// A visitor that gathers edge numbers through the untyped context pointer. It leaves the radius it
// is handed unwritten, so the search never narrows, and the set absorbs an edge offered more than
// once.
struct Collected {
    std::set<std::int32_t> edges;
    static bool take(std::int32_t e, float*, void* context) {
        static_cast<Collected*>(context)->edges.insert(e);
        return true;
    }
};

// Nearest edges and every edge within a radius, against all edges.
TEST(EdgeTree, AgreesWithBruteForceOnARandomMesh) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(0, 10);
    TriangularIndexedMesh m = grid(12);
    for (vec3& p : m.vertices) p.z = d(rng) * 0.1f;  // a bumpy sheet with shared edges
    for (int t = 0; t < 150; ++t) {                   // and loose triangles across it
        std::uint32_t base = std::uint32_t(m.vertices.size());
        for (int k = 0; k < 3; ++k) m.vertices.push_back(vec3(d(rng) * 1.2f, d(rng) * 1.2f, d(rng) * 0.3f));
        for (std::uint32_t k = 0; k < 3; ++k) m.indices.push_back(base + k);
    }
    // build_edges can answer false and still leave a usable table, as when a third face meets an
    // edge, so a table with edges in it is enough here.
    ASSERT_TRUE(m.build_edges() || m.edge_count() > 0);
    const std::uint32_t E = m.edge_count();
    ASSERT_GT(E, 400u);
    for (int q = 0; q < 300; ++q) {
        // x and y run from -1 to 12, so some queries start outside the sheet's border.
        vec3 p(d(rng) * 1.3f - 1, d(rng) * 1.3f - 1, d(rng) * 0.2f);
        float best = 1e30f;
        for (std::uint32_t e = 0; e < E; ++e) best = std::fmin(best, distance2_to_edge(m, e, p));
        float r2 = 1e30f;
        std::int32_t found = m.query_edges(p, vec3(), r2, nullptr, nullptr);
        ASSERT_GE(found, 0);
        EXPECT_NEAR(r2, best, 1e-4f * (1 + best));
        // Compares distances, not edge numbers: edges meeting at the nearest vertex tie, and
        // rounding may pick any of them.
        EXPECT_NEAR(distance2_to_edge(m, std::uint32_t(found), p), best, 1e-4f * (1 + best));

        // A visitor that keeps the radius sees every edge within it, and the query answers -1.
        const float radius2 = 0.8f;
        Collected c;
        float r = radius2;
        EXPECT_EQ(m.query_edges(p, vec3(), r, Collected::take, &c), -1);
        // The factor 0.999 leaves out edges right at the radius, where rounding could decide
        // either way.
        for (std::uint32_t e = 0; e < E; ++e)
            if (distance2_to_edge(m, e, p) < radius2 * 0.999f) {
                EXPECT_TRUE(c.edges.count(std::int32_t(e))) << e;
            }
    }
    EXPECT_GT(m.edge_tree.nodes().size(), 10u);
}

// A flat grid splits exactly on its grid lines: the edges lying on a split plane
// belong to both sides, also for query points off the plane.
TEST(EdgeTree, EdgesOnSplitPlanesAreFound) {
    TriangularIndexedMesh m = grid(12);
    // 5.9 and 6.1039 lie on either side of the grid line x = 6, which holds their nearest edge, so
    // it must be found from both sides.
    for (float x : {6.1039f, 5.9f, 3.01f}) {
        for (float z : {0.0f, 1.6f}) {
            vec3 p(x, 3.44f, z);
            float best = 1e30f;
            // Without the table the loop below would see no edges and best would stay at 1e30.
            m.ensure_edges();
            for (std::uint32_t e = 0; e < m.edge_count(); ++e) best = std::fmin(best, distance2_to_edge(m, e, p));
            float r2 = 1e30f;
            ASSERT_GE(m.query_edges(p, vec3(), r2, nullptr, nullptr), 0);
            EXPECT_NEAR(r2, best, 1e-5f * (1 + best)) << x << " " << z;
        }
    }
}

// All 61 spokes share vertex 0, so no split can separate them there and only the depth limit ends
// the division.
TEST(EdgeTree, AFanStopsAtTheDepthLimit) {
    TriangularIndexedMesh m;
    m.vertices.push_back(vec3(0, 0, 0));
    for (int k = 0; k <= 60; ++k) {
        // The last angle is 6.0, short of a full turn, so the fan stays open and its first and
        // last spokes do not coincide.
        float a = float(k) * 0.1f;
        m.vertices.push_back(vec3(std::cos(a), std::sin(a), 0));
    }
    for (std::uint32_t k = 1; k <= 60; ++k)
        for (std::uint32_t i : {0u, k, k + 1}) m.indices.push_back(i);
    float r2 = 10;
    EXPECT_GE(m.query_edges(vec3(0, 0, 0), vec3(), r2, nullptr, nullptr), 0);
    // A tree of depth at most 16 has fewer than 2^17 nodes.
    EXPECT_LT(m.edge_tree.nodes().size(), std::size_t(1) << 17);
    EXPECT_GT(m.edge_tree.nodes().size(), 1u);
}

TEST(EdgeTree, RebuiltAfterTheListsChange) {
    TriangularIndexedMesh m = grid(6);
    float r2 = 1;
    m.query_edges(vec3(0.5f, 0.5f, 0), vec3(), r2, nullptr, nullptr);
    ASSERT_TRUE(m.edge_tree.built());
    m.build_edges();
    EXPECT_FALSE(m.edge_tree.built());
    // The point lies on a diagonal, so the first query has shrunk r2 to about 0 and this one may
    // find nothing. Only the rebuilding of the tree matters.
    m.query_edges(vec3(0.5f, 0.5f, 0), vec3(), r2, nullptr, nullptr);
    EXPECT_TRUE(m.edge_tree.built());
    for (vec3& p : m.vertices) p = p + vec3(100, 0, 0);
    // Moving vertices in place does not tell the mesh anything; this call is what discards the old
    // table and tree.
    m.clear_derived_data();
    EXPECT_FALSE(m.edge_tree.built());
    r2 = 1e9f;
    std::int32_t e = m.query_edges(vec3(100, 0, 0), vec3(), r2, nullptr, nullptr);
    // The point is the moved vertex 0. A tree over the old positions would put it 94 units from
    // the nearest edge.
    EXPECT_EQ(r2, 0.0f);
    EXPECT_GE(e, 0);
    TriangularIndexedMesh copy = m;
    EXPECT_FALSE(copy.edge_tree.built());
}

// Render threads may ask a fresh mesh at once: the table and the tree are built once.
TEST(EdgeTree, ConcurrentFirstQueries) {
    TriangularIndexedMesh m = grid(20);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot of a list sized beforehand, so no lock is needed. -2 is
    // no answer of a query and would show a slot left unwritten.
    std::vector<std::int32_t> answers(8, -2);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&m, &answers, t] {
            float r2 = 1e9f;
            // The nearest edge is unique, on x = 3 at squared distance 0.04 against 0.045 for the
            // diagonal, so all threads must agree on it.
            answers[std::size_t(t)] = m.query_edges(vec3(3.2f, 4.5f, 0), vec3(), r2, nullptr, nullptr);
        });
    for (std::thread& t : threads) t.join();
    for (std::int32_t a : answers) EXPECT_EQ(a, answers[0]);
    EXPECT_GE(answers[0], 0);
}

}  // namespace
