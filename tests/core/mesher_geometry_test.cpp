// Crease split, max-length subdivision, point location and energy smoothing of the
// mesh collectors, against geometric oracles and brute force.
#include "core/base/log.h"
#include "core/geometry/mesh/mesher_geometry.h"
#include "mesher_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>

namespace {

using mesher_fixtures::make_mesh;
using x::array;
using x::EnergyRecord;
using x::mesher_geometry;
using x::TriangularIndexedMesh;
using x::vec3;

struct TextLog : x::Log {
    std::string text;
    x::Log& write(const char* s) override { return text += s, *this; }
    x::Log& write(unsigned int n) override { return text += std::to_string(n), *this; }
    x::Log& write(float f) override { return text += std::to_string(f), *this; }
};

struct Subdivided {
    TriangularIndexedMesh mesh;
    array<std::uint32_t> locators, offsets;
    std::size_t source_vertices = 0;
};

Subdivided subdivide(TriangularIndexedMesh mesh, float d, std::uint32_t limit = 128) {
    Subdivided s;
    s.source_vertices = mesh.vertices.size();
    TextLog log;
    EXPECT_TRUE(mesher_geometry::subdivide_max_length(mesh, d, limit, s.locators, s.offsets, log)) << log.text;
    s.mesh = mesh;
    return s;
}

// The inner points an edge got: the vertices after the source's that lie on it.
std::size_t new_points_on(const Subdivided& s, const vec3& a, const vec3& b) {
    std::size_t n = 0;
    for (std::size_t v = s.source_vertices; v < s.mesh.vertices.size(); ++v) {
        const vec3& p = s.mesh.vertices[v];
        const vec3 e = b - a;
        const float t = dot(p - a, e) / dot(e, e);
        const vec3 off = p - (a + e * t);
        if (t > 0 && t < 1 && dot(off, off) < 1e-10f * dot(e, e)) ++n;
    }
    return n;
}

// --- edges, counts and the element order ---

TEST(MeshSubdivision, InnerPointsPerEdge) {
    // d = 1: an edge of 1000 gets 128 points (not 999); below 1.5 none.
    Subdivided long_edge = subdivide(make_mesh({{0, 0, 0}, {1000, 0, 0}, {500, 800, 0}}, {0, 1, 2}), 1);
    EXPECT_EQ(new_points_on(long_edge, vec3(0, 0, 0), vec3(1000, 0, 0)), 128u);

    Subdivided small = subdivide(make_mesh({{0, 0, 0}, {1.49f, 0, 0}, {0.7f, 1.2f, 0}}, {0, 1, 2}), 1);
    EXPECT_EQ(small.mesh.vertices.size(), 3u);
    ASSERT_EQ(small.mesh.face_count(), 1u);
    EXPECT_EQ(small.locators[0], 0u);
    EXPECT_EQ(small.locators[1], 0u);
    EXPECT_EQ(small.mesh.indices[0], 0u);
    EXPECT_EQ(small.mesh.indices[1], 1u);
    EXPECT_EQ(small.mesh.indices[2], 2u);

    // 1.5 d rounds up to one inner point.
    Subdivided one = subdivide(make_mesh({{0, 0, 0}, {1.5f, 0, 0}, {0.75f, 1.0f, 0}}, {0, 1, 2}), 1);
    EXPECT_EQ(new_points_on(one, vec3(0, 0, 0), vec3(1.5f, 0, 0)), 1u);
}

TEST(MeshSubdivision, SharedEdgePointsAreSharedInEitherCornerOrder) {
    for (TriangularIndexedMesh m : {mesher_fixtures::quad(), mesher_fixtures::quad_same_order()}) {
        Subdivided s = subdivide(m, 0.11f);
        // The diagonal from (1, 0) to (0, 1): its points appear once in the vertex list
        // and both triangles use all of them.
        const std::size_t on_diagonal = new_points_on(s, vec3(1, 0, 0), vec3(0, 1, 0));
        EXPECT_EQ(on_diagonal, 12u);  // sqrt(2) / 0.11 = 12.9: n = 13
        std::set<std::uint32_t> used[2];
        auto ranges = mesher_fixtures::element_ranges(s.locators, s.offsets, s.mesh.face_count());
        for (int t = 0; t < 2; ++t)
            for (std::int64_t e = ranges[t].first; e < ranges[t].end; ++e)
                for (int k = 0; k < 3; ++k) {
                    const vec3 p = s.mesh.vertices[s.mesh.indices[3 * e + k]];
                    if (std::fabs(p.x + p.y - 1) < 1e-6f) used[t].insert(s.mesh.indices[3 * e + k]);
                }
        EXPECT_EQ(used[0], used[1]);
        EXPECT_EQ(used[0].size(), on_diagonal + 2);
    }
}

TEST(MeshSubdivision, ApexAndSectorsFollowTheCounts) {
    // Counts (3, 3, 0): sides 0-1 and 1-2 of 4 d, base 2-0 of d.
    const float h = std::sqrt(16.0f - 0.25f);
    Subdivided a = subdivide(make_mesh({{-0.5f, 0, 0}, {0, h, 0}, {0.5f, 0, 0}}, {0, 1, 2}), 1);
    const std::uint32_t* l = a.locators.data();
    ASSERT_EQ(a.locators.size(), 3u * 1 + 8);
    EXPECT_EQ(l[0], 1u);  // one sector
    EXPECT_EQ(l[1], 1u);  // apex at corner 1
    EXPECT_EQ(l[2], 2u);  // base from corner 2 ...
    EXPECT_EQ(l[3], 0u);  // ... to corner 0
    EXPECT_EQ(mesher_geometry::run_count(l + 4), 0u);
    EXPECT_EQ(l[6], 0u);  // the sector's first element
    EXPECT_EQ(a.mesh.face_count(), 7u);
    EXPECT_EQ(mesher_geometry::run_count(l + 7), 3u);
    EXPECT_EQ(mesher_geometry::run_count(l + 9), 3u);
    // The first element is the apex triangle, in the source's winding.
    EXPECT_EQ(a.mesh.indices[0], 1u);
    EXPECT_GT(dot(a.mesh.face_normal(0), vec3(0, 0, -1)), 0.99f);
    for (std::uint32_t e = 0; e < 7; ++e) EXPECT_GT(dot(a.mesh.face_normal(e), vec3(0, 0, -1)), 0.99f) << e;

    // Counts (2, 0, 0): edge 0-1 of 2.9 d, the others about 1.46 d.
    Subdivided b = subdivide(make_mesh({{0, 0, 0}, {2.9f, 0, 0}, {1.45f, 0.17f, 0}}, {0, 1, 2}), 1);
    l = b.locators.data();
    ASSERT_EQ(b.locators.size(), 3u * 3 + 8);
    EXPECT_EQ(l[0], 3u);
    EXPECT_EQ(l[1], 2u);  // apex at corner 2
    EXPECT_EQ(l[2], 0u);  // base 0-1
    EXPECT_EQ(l[3], 1u);
    EXPECT_EQ(mesher_geometry::run_count(l + 4), 2u);
    ASSERT_EQ(b.mesh.face_count(), 3u);
    for (std::uint32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(l[6 + j], j);                  // one triangle per sector, in order
        EXPECT_EQ(b.mesh.indices[3 * j], 2u);    // a fan from corner 2
    }
    // The fan runs from corner 0 to corner 1 over the two base points.
    EXPECT_EQ(b.mesh.indices[1], 0u);
    EXPECT_EQ(b.mesh.indices[3 * 2 + 2], 1u);
}

TEST(MeshSubdivision, ElementsCountFromZeroAfterTheSourceIsRemoved) {
    Subdivided s = subdivide(mesher_fixtures::cube(), 0.3f);
    auto ranges = mesher_fixtures::element_ranges(s.locators, s.offsets, s.mesh.face_count());
    EXPECT_EQ(ranges.front().first, 0);
    for (std::size_t t = 1; t < ranges.size(); ++t) EXPECT_EQ(ranges[t].first, ranges[t - 1].end);
    EXPECT_EQ(std::size_t(ranges.back().end), s.mesh.face_count());
    // Offsets: 2 words for an unsplit triangle, 3r + 8 for a split one.
    for (std::size_t t = 0; t + 1 < s.offsets.size(); ++t) {
        const std::uint32_t r = s.locators[s.offsets[t]];
        EXPECT_EQ(s.offsets[t + 1] - s.offsets[t], r == 0 ? 2u : 3 * r + 8);
    }
}

// --- crease split ---

TEST(MeshSubdivision, CreaseSplitCopiesOnlyAtCreases) {
    TextLog log;
    TriangularIndexedMesh c = mesher_fixtures::cube();
    ASSERT_TRUE(mesher_geometry::split_creases(c, mesher_geometry::crease_cosine, log));
    EXPECT_EQ(c.vertices.size(), 24u);
    // Every face's two triangles share its four corners, and no corner is shared
    // across faces.
    std::map<std::uint32_t, vec3> normal_of;
    for (std::uint32_t f = 0; f < c.face_count(); ++f)
        for (int k = 0; k < 3; ++k) {
            auto [it, fresh] = normal_of.emplace(c.indices[3 * f + k], c.face_normal(f));
            EXPECT_GT(dot(it->second, c.face_normal(f)), 0.99f);
        }
    EXPECT_EQ(normal_of.size(), 24u);
    // The copies sit on the corners they copy.
    for (std::uint32_t v = 8; v < 24; ++v) {
        const vec3& p = c.vertices[v];
        EXPECT_TRUE((p.x == 0 || p.x == 1) && (p.y == 0 || p.y == 1) && (p.z == 0 || p.z == 1));
    }

    TriangularIndexedMesh s = mesher_fixtures::sphere(3);
    const auto before = s.indices;
    const std::size_t vertices = s.vertices.size();
    ASSERT_TRUE(mesher_geometry::split_creases(s, mesher_geometry::crease_cosine, log));
    EXPECT_EQ(s.vertices.size(), vertices);
    for (std::size_t i = 0; i < before.size(); ++i) ASSERT_EQ(s.indices[i], before[i]);
}

// --- the oracle table ---

TEST(MeshSubdivision, ElementsTileEverySourceTriangle) {
    for (auto& [name, mesh, d, closed] : mesher_fixtures::mesh_table()) {
        SCOPED_TRACE(name);
        const TriangularIndexedMesh source = mesh;
        Subdivided s = subdivide(mesh, d);
        auto ranges = mesher_fixtures::element_ranges(s.locators, s.offsets, s.mesh.face_count());
        ASSERT_EQ(ranges.size(), source.face_count());
        for (std::uint32_t t = 0; t < source.face_count(); ++t) {
            const vec3 a = source.vertices[source.indices[3 * t]], b = source.vertices[source.indices[3 * t + 1]],
                       c = source.vertices[source.indices[3 * t + 2]];
            const double whole = mesher_fixtures::double_area(a, b, c);
            double sum = 0;
            ASSERT_GE(ranges[t].first, 0);
            for (std::int64_t e = ranges[t].first; e < ranges[t].end; ++e) {
                vec3 p[3];
                for (int k = 0; k < 3; ++k) p[k] = s.mesh.vertices[s.mesh.indices[3 * e + k]];
                sum += mesher_fixtures::double_area(p[0], p[1], p[2]);
                // Same winding as the source, every corner inside it.
                EXPECT_GT(dot(s.mesh.face_normal(std::uint32_t(e)), source.face_normal(t)), 0.999f);
                for (const vec3& q : p) {
                    double w[3];
                    ASSERT_TRUE(mesher_fixtures::weights(a, b, c, q, w));
                    for (double wk : w) EXPECT_GT(wk, -1e-5);
                }
            }
            EXPECT_NEAR(sum / whole, 1.0, 1e-6) << "triangle " << t;
        }
    }
}

TEST(MeshSubdivision, ClosedMeshesStayClosed) {
    for (auto& [name, mesh, d, closed] : mesher_fixtures::mesh_table()) {
        SCOPED_TRACE(name);
        Subdivided s = subdivide(mesh, d);
        // Every directed edge once at most; in a closed mesh its reverse too.
        std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
        for (std::uint32_t f = 0; f < s.mesh.face_count(); ++f)
            for (int k = 0; k < 3; ++k) ++directed[{s.mesh.indices[3 * f + k], s.mesh.indices[3 * f + (k + 1) % 3]}];
        for (const auto& [edge, uses] : directed) {
            if (name != "quad, diagonal in the same order") {
                ASSERT_EQ(uses, 1);
            }
            if (closed) {
                ASSERT_EQ(directed.count({edge.second, edge.first}), 1u);
            }
        }
        if (!closed) continue;
        std::map<std::pair<std::uint32_t, std::uint32_t>, int> undirected;
        for (std::uint32_t f = 0; f < s.mesh.face_count(); ++f)
            for (int k = 0; k < 3; ++k) {
                std::uint32_t a = s.mesh.indices[3 * f + k], b = s.mesh.indices[3 * f + (k + 1) % 3];
                ++undirected[{std::min(a, b), std::max(a, b)}];
            }
        for (const auto& [edge, uses] : undirected) ASSERT_EQ(uses, 2);
    }
}

TEST(MeshSubdivision, LocationAgreesWithBruteForce) {
    std::mt19937 random(62);
    std::uniform_real_distribution<double> unit(0, 1);
    for (auto& [name, mesh, d, closed] : mesher_fixtures::mesh_table()) {
        SCOPED_TRACE(name);
        const TriangularIndexedMesh source = mesh;
        Subdivided s = subdivide(mesh, d);
        auto ranges = mesher_fixtures::element_ranges(s.locators, s.offsets, s.mesh.face_count());
        // 10^5 points in every triangle; the sphere's many triangles share 10^5.
        const std::uint32_t faces = source.face_count();
        // Weights are good to a few float steps of the coordinates, over the element size.
        float reach = 0;
        for (const vec3& p : source.vertices) reach = std::max({reach, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
        const double tolerance = std::max(1e-4, 8 * 1.2e-7 * reach / d);
        const int per_triangle = faces > 20 ? 100000 / faces : 100000;
        int disagreements = 0;
        for (std::uint32_t t = 0; t < faces; ++t) {
            const vec3 a = source.vertices[source.indices[3 * t]], b = source.vertices[source.indices[3 * t + 1]],
                       c = source.vertices[source.indices[3 * t + 2]];
            for (int i = 0; i < per_triangle; ++i) {
                double u = unit(random), v = unit(random);
                if (u + v > 1) u = 1 - u, v = 1 - v;
                const vec3 p(float(a.x + u * (double(b.x) - a.x) + v * (double(c.x) - a.x)),
                             float(a.y + u * (double(b.y) - a.y) + v * (double(c.y) - a.y)),
                             float(a.z + u * (double(b.z) - a.z) + v * (double(c.z) - a.z)));
                const std::int32_t found = mesher_geometry::locate_element(s.locators, s.offsets, s.mesh.vertices, p, t);
                // Brute force: the element of this triangle that holds the point best.
                std::int64_t best = -1;
                double best_margin = -1e300, found_margin = -1e300;
                for (std::int64_t e = ranges[t].first; e < ranges[t].end; ++e) {
                    double w[3];
                    const std::uint32_t* k = s.mesh.indices.data() + 3 * e;
                    if (!mesher_fixtures::weights(s.mesh.vertices[k[0]], s.mesh.vertices[k[1]], s.mesh.vertices[k[2]], p, w))
                        continue;
                    const double margin = std::min(w[0], std::min(w[1], w[2]));
                    if (margin > best_margin) best_margin = margin, best = e;
                    if (e == found) found_margin = margin;
                }
                ASSERT_GE(best_margin, -tolerance);
                // The located element holds the point as well as float lets the best.
                if (found != best && found_margin < -tolerance) ++disagreements;
            }
        }
        EXPECT_EQ(disagreements, 0);
    }
}

TEST(MeshSubdivision, PointOnASharedEdgeStaysInTheTriangleAsked) {
    Subdivided s = subdivide(mesher_fixtures::quad(), 0.11f);
    auto ranges = mesher_fixtures::element_ranges(s.locators, s.offsets, s.mesh.face_count());
    for (float f : {0.0f, 0.1f, 0.37f, 0.5f, 0.9f, 1.0f}) {
        const vec3 p(1 - f, f, 0);
        for (std::uint32_t t = 0; t < 2; ++t) {
            const std::int32_t e = mesher_geometry::locate_element(s.locators, s.offsets, s.mesh.vertices, p, t);
            EXPECT_GE(e, ranges[t].first) << f;
            EXPECT_LT(e, ranges[t].end) << f;
            double w[3];
            const std::uint32_t* k = s.mesh.indices.data() + 3 * e;
            ASSERT_TRUE(mesher_fixtures::weights(s.mesh.vertices[k[0]], s.mesh.vertices[k[1]], s.mesh.vertices[k[2]], p, w));
            EXPECT_GT(std::min(w[0], std::min(w[1], w[2])), -1e-5) << f;
        }
    }
    // Beyond the offsets: no element.
    EXPECT_EQ(mesher_geometry::locate_element(s.locators, s.offsets, s.mesh.vertices, vec3(), 2), -1);
}

// --- bad input ---

TEST(MeshSubdivision, DegenerateTrianglesGetNoElements) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // A sliver on a line, a triangle with a repeated corner, one with a NaN and one
    // with an infinite corner, then a sound one.
    TriangularIndexedMesh m = make_mesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {nan, 0, 0}, {inf, 1, 0}, {0, 1, 0}},
                                        {0, 1, 2, 0, 0, 1, 0, 3, 5, 0, 4, 5, 0, 1, 5});
    Subdivided s = subdivide(m, 0.25f);
    for (std::uint32_t t = 0; t < 4; ++t)
        EXPECT_EQ(mesher_geometry::locate_element(s.locators, s.offsets, s.mesh.vertices, vec3(0.1f, 0, 0), t), -1);
    auto ranges = mesher_fixtures::element_ranges(s.locators, s.offsets, s.mesh.face_count());
    EXPECT_EQ(ranges[4].first, 0);
    EXPECT_EQ(std::size_t(ranges[4].end), s.mesh.face_count());
    for (const vec3& p : s.mesh.vertices) EXPECT_TRUE(std::isfinite(p.x) || &p - s.mesh.vertices.data() < 6);

    TextLog log;
    array<std::uint32_t> locators, offsets;
    for (float bad : {0.0f, -1.0f, nan, inf}) {
        TriangularIndexedMesh q = mesher_fixtures::quad();
        log.text.clear();
        EXPECT_FALSE(mesher_geometry::subdivide_max_length(q, bad, 128, locators, offsets, log));
        EXPECT_EQ(log.text.rfind("Error: ", 0), 0u) << log.text;
        EXPECT_EQ(q.face_count(), 2u);
    }
}

TEST(MeshSubdivision, CountsBeyondThirtyTwoBitsAreRefusedBeforeAnythingIsAppended) {
    // 100,000 separate triangles with sides of 1000 d: 128 points per edge make about
    // 33,000 elements each, 3.3 billion in all.
    TriangularIndexedMesh m;
    for (std::uint32_t t = 0; t < 100000; ++t) {
        const float z = float(t);
        m.vertices.push_back(vec3(0, 0, z));
        m.vertices.push_back(vec3(1000, 0, z));
        m.vertices.push_back(vec3(0, 1000, z));
        for (std::uint32_t k = 0; k < 3; ++k) m.indices.push_back(3 * t + k);
    }
    TextLog log;
    array<std::uint32_t> locators, offsets;
    EXPECT_FALSE(mesher_geometry::subdivide_max_length(m, 1, 128, locators, offsets, log));
    EXPECT_NE(log.text.find("Error: "), std::string::npos);
    EXPECT_EQ(m.vertices.size(), 300000u);
    EXPECT_EQ(m.face_count(), 100000u);
    EXPECT_TRUE(locators.empty());
}

// --- clusters and smoothing ---

// One triangle with corners a and b at the given distance (in d) and normals the given
// angle apart, and a third corner far away.
std::uint32_t clusters_after(float distance, float degrees) {
    const float d = 1;
    TriangularIndexedMesh m = make_mesh({{0, 0, 0}, {distance * d, 0, 0}, {0, 20, 0}}, {0, 1, 2});
    array<vec3> normals;
    const float r = degrees * 3.14159265f / 180;
    normals.push_back(vec3(0, 0, 1));
    normals.push_back(vec3(std::sin(r), 0, std::cos(r)));
    normals.push_back(vec3(0, 0, 1));
    array<x::VertexCluster> c;
    mesher_geometry::cluster_vertices(m, c, d, normals);
    std::set<std::uint32_t> roots;
    for (std::uint32_t v = 0; v < 3; ++v) {
        std::uint32_t r2 = v;
        while (c[r2].parent != r2) r2 = c[r2].parent;
        roots.insert(r2);
    }
    return std::uint32_t(roots.size());
}

TEST(MeshSmoothing, ClustersMergeOnlyCloseCornersWithSimilarNormals) {
    EXPECT_EQ(clusters_after(0.5f, 0), 2u);   // the threshold passes 0.25 d
    // The threshold's last step below 0.75 d is 0.7 d.
    EXPECT_EQ(clusters_after(1.39f, 0), 2u);
    EXPECT_EQ(clusters_after(1.41f, 0), 3u);
    EXPECT_EQ(clusters_after(1.5f, 0), 3u);
    EXPECT_EQ(clusters_after(0.5f, 45), 3u);  // cosine 0.707
    EXPECT_EQ(clusters_after(0.5f, 30), 2u);  // cosine 0.866
}

// A square of n x n cells (2 n^2 triangles) of side `side`.
TriangularIndexedMesh grid(int n, float side) {
    TriangularIndexedMesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) m.vertices.push_back(vec3(side * i / n, side * j / n, 0));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, e = c + 1;
            for (std::uint32_t k : {a, b, c, c, b, e}) m.indices.push_back(k);
        }
    return m;
}

TEST(MeshSmoothing, UniformIrradianceComesOutExactAfterOneIteration) {
    TriangularIndexedMesh m = grid(8, 1);
    array<EnergyRecord> r(m.face_count(), 0);
    // Power = irradiance x area x N, with irradiance (2, 3, 4) direct and 1 indirect.
    const float n = 10;
    for (std::uint32_t e = 0; e < m.face_count(); ++e) {
        const float area = m.piece_area(e);
        for (int c = 0; c < 3; ++c) {
            r[e].direct[c] = (2.0f + c) * area * n;
            r[e].indirect[c] = area * n;
        }
    }
    const std::uint32_t iterations = mesher_geometry::smooth_energy(m, 0.125f, r, n, 8, 256, 0.5f, 0.0078125f, nullptr);
    EXPECT_EQ(iterations, 1u);
    ASSERT_EQ(r.size(), m.vertices.size());
    for (const EnergyRecord& v : r)
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(v.direct[c], 2.0f + c, 1e-5f);
            EXPECT_NEAR(v.indirect[c], 1.0f, 1e-6f);
        }
}

TEST(MeshSmoothing, ZeroAreaElementsAddNothingAndClustersEndEqual) {
    // Two triangles of a unit square, plus a zero-area triangle whose corners 4 and 5
    // nothing else uses.
    TriangularIndexedMesh m = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {3, 0, 0}, {4, 0, 0}},
                                        {0, 1, 2, 2, 1, 3, 4, 5, 4});
    array<EnergyRecord> r(3, 0);
    r[0].indirect[0] = 1;
    r[1].indirect[0] = 3;
    r[2].direct[0] = r[2].indirect[0] = 1000;
    mesher_geometry::smooth_energy(m, 1, r, 1, 8, 256, 0.5f, 0.0078125f, nullptr);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[4].direct[0], 0.0f);
    EXPECT_EQ(r[5].indirect[0], 0.0f);
    // Nothing of the 1000 leaks into the square.
    for (int v = 0; v < 4; ++v) EXPECT_LT(r[v].indirect[0], 8.0f);

    // On a grid at a detail that merges neighbours, every vertex of a cluster ends
    // with the same value.
    TriangularIndexedMesh g = grid(6, 1);
    array<EnergyRecord> e(g.face_count(), 0);
    for (std::uint32_t i = 0; i < g.face_count(); ++i) e[i].indirect[1] = float(i % 7);
    const float d = 0.3f;
    mesher_geometry::smooth_energy(g, d, e, 1, 8, 256, 0.5f, 0.0078125f, nullptr);
    array<vec3> normals;
    mesher_geometry::accumulate_vertex_normals(g, normals);
    array<x::VertexCluster> c;
    mesher_geometry::cluster_vertices(g, c, d, normals);
    int merged = 0;
    for (std::uint32_t v = 0; v < g.vertices.size(); ++v) {
        std::uint32_t root = v;
        while (c[root].parent != root) root = c[root].parent;
        if (root == v) continue;
        ++merged;
        EXPECT_EQ(e[v].indirect[1], e[root].indirect[1]);
    }
    EXPECT_GT(merged, 0);
}

TEST(MeshSmoothing, AClearedFlagEndsAfterTheCurrentIteration) {
    TriangularIndexedMesh m = grid(8, 1);
    auto noisy = [&] {
        array<EnergyRecord> r(m.face_count(), 0);
        for (std::uint32_t e = 0; e < m.face_count(); ++e) r[e].indirect[0] = float((e * 37) % 11);
        return r;
    };
    std::atomic<bool> running{true};
    array<EnergyRecord> all = noisy();
    const std::uint32_t full = mesher_geometry::smooth_energy(m, 0.125f, all, 1, 8, 256, 0.5f, 0.0078125f, &running);
    EXPECT_GT(full, 1u);
    running = false;
    array<EnergyRecord> one = noisy();
    EXPECT_EQ(mesher_geometry::smooth_energy(m, 0.125f, one, 1, 8, 256, 0.5f, 0.0078125f, &running), 1u);
    ASSERT_EQ(one.size(), m.vertices.size());
    float sum = 0;
    for (const EnergyRecord& v : one) sum += v.indirect[0];
    EXPECT_GT(sum, 0);
}

TEST(MeshSmoothing, SmoothingKeepsThePowerOfALitSquare) {
    // An omni light of intensity 1 at height 1 over a 2 x 2 square subdivided at
    // 1/50: irradiance cos / r^2 deposited per element as power with Poisson-like
    // noise, normaliser 4.
    TriangularIndexedMesh m = mesher_fixtures::quad(2, vec3(-1, -1, 0));
    array<std::uint32_t> locators, offsets;
    TextLog log;
    const float d = 0.02f;
    ASSERT_TRUE(mesher_geometry::subdivide_max_length(m, d, 128, locators, offsets, log));
    std::mt19937 random(5);
    std::uniform_real_distribution<float> jitter(0.5f, 1.5f);
    const float normaliser = 4;
    array<EnergyRecord> r(m.face_count(), 0);
    double before = 0;
    for (std::uint32_t e = 0; e < m.face_count(); ++e) {
        const vec3 c = m.piece_center(e);
        const float r2 = c.x * c.x + c.y * c.y + 1;
        const float e_direct = 1 / (r2 * std::sqrt(r2));
        const float area = m.piece_area(e);
        r[e].direct[0] = e_direct * area * normaliser * jitter(random);
        r[e].indirect[0] = 0.3f * e_direct * area * normaliser * jitter(random);
        before += (r[e].direct[0] + r[e].indirect[0]) / normaliser;
    }
    mesher_geometry::smooth_energy(m, d, r, normaliser, 8, 256, 0.5f, 0.0078125f, nullptr);
    double after = 0;
    for (std::uint32_t e = 0; e < m.face_count(); ++e) {
        double mean = 0;
        for (int k = 0; k < 3; ++k) {
            const EnergyRecord& v = r[m.indices[3 * e + k]];
            mean += (double(v.direct[0]) + v.indirect[0]) / 3;
        }
        after += mean * m.piece_area(e);
    }
    EXPECT_NEAR(after / before, 1.0, 0.02);
}

}  // namespace
