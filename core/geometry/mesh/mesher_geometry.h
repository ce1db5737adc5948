// The geometry behind the mesh collectors of density estimation: a scene mesh split
// along its creases, subdivided into elements of about a given length with the points
// of shared edges shared (no T-junctions), the records that find the element under a
// point of a source triangle in constant time, and the smoothing that turns photon
// power per element into irradiance per vertex.
//
// x::mesher (core/shading/light/mesher.h) derives from mesher_geometry, so these are
// called as x::mesher::split_creases and so on.
//
// Vertex runs. A run is two words (start, count * 2 + reversed): count consecutive
// vertex indices, the i-th (from 0) start + i, or start - i when reversed. Two
// triangles share the inner points of a common edge through runs of opposite
// direction.
//
// Element locators, one per source triangle, one after another in one word array; the
// locator offsets give the first word of each:
//   unsplit triangle:        0, the element index of its single copy (all bits set:
//                            a degenerate triangle that has no element);
//   split into r sectors:    r, apex vertex, base corner on the side of line 0, base
//                            corner on the side of line r, the base edge's run (from
//                            the first base corner to the second), r first element
//                            indices (one per sector), r + 1 runs of the lines 0 to r
//                            from the apex outwards (3r + 8 words).
// Lines 0 and r are the side edges; line j (0 < j < r) ends at the j-th inner point of
// the base.
#pragma once

#include "core/base/xarray.h"
#include "core/geometry/mesh/mesh.h"
#include "core/math/vec3.h"

#include <atomic>
#include <cstdint>

namespace x {

class Log;

// Photon energy of one element, or irradiance of one vertex, on one side of a mesh:
// direct then indirect light. Also the record of the ".irr" file (24 bytes there).
struct EnergyRecord {
    float direct[3] = {0, 0, 0};
    float indirect[3] = {0, 0, 0};
};
static_assert(sizeof(EnergyRecord) == 24);

// Per vertex the vertex it was merged into; roots (parent == itself) name the
// clusters. radius: how far the cluster reaches from its root.
struct VertexCluster {
    std::uint32_t parent = 0;
    float radius = 0;
};

struct mesher_geometry {
    // What the collector passes: at most 128 inner points per edge, creases at 30
    // degrees, and the smoothing's limits and tolerances.
    static constexpr std::uint32_t max_inner_points = 128;
    static constexpr float crease_cosine = 0.8660254f;
    static constexpr std::uint32_t direct_iterations = 8;
    static constexpr std::uint32_t indirect_iterations = 256;
    static constexpr float direct_tolerance = 0.5f;
    static constexpr float indirect_tolerance = 0.0078125f;
    // The photons the indirect smoothing takes in about each element (see
    // MaxLengthSubdivisionSimpleCollectorMesher::IndirectIterations).
    static constexpr double smoothing_photons = 50;

    // Gives every corner whose face normal lies more than the crease angle (cosine c)
    // from the normal its vertex was claimed with a copy of that vertex: appended with
    // the same position, shared by the faces that agree with it. Faces are visited in
    // order, corners 0 to 2. A degenerate face (zero or non-finite normal) claims
    // nothing and keeps its corners. Normals, tangents and derived data are dropped.
    // False with an "Error: " line, the mesh unchanged, when its lists are not valid
    // or the copies could not be numbered with 32-bit indices.
    static bool split_creases(TriangularIndexedMesh& mesh, float c, Log& log);

    // Subdivides every triangle into elements no longer than about d (an edge of
    // length l gets min(floor(l / d + 0.5) - 1, limit) inner points, shared with the
    // triangle on its other side). The new points are appended to the vertex list and
    // the index list is replaced by the elements, numbered triangle after triangle;
    // locators and offsets describe where each source triangle's elements are.
    // Degenerate triangles (zero or non-finite area) get no element. Normals,
    // tangents and derived data are dropped.
    // False with an "Error: " line, nothing changed, when d is not a finite number
    // above 0, the lists are not valid, or the result could not be numbered (vertices
    // in 32 bits, elements in 31, locator words in 32); the counts are worked out in
    // 64 bits before anything is appended.
    static bool subdivide_max_length(TriangularIndexedMesh& mesh, float d, std::uint32_t limit,
                                     array<std::uint32_t>& locators, array<std::uint32_t>& offsets, Log& log);

    // The element of source triangle `triangle` under a point of its plane; points a
    // little outside clamp to the nearest element of that triangle. -1 for a triangle
    // without elements or beyond the offsets. Constant time; reads only.
    static std::int32_t locate_element(const array<std::uint32_t>& locators, const array<std::uint32_t>& offsets,
                                       const array<vec3>& vertices, const vec3& point, std::uint32_t triangle);

    // The number of elements (or of vertices of a run) and the i-th vertex of a run.
    static std::uint32_t run_count(const std::uint32_t* run) { return run[1] >> 1; }
    static std::uint32_t run_at(const std::uint32_t* run, std::uint32_t i) {
        return (run[1] & 1) ? run[0] - i : run[0] + i;
    }

    // Per vertex the normalised sum of the unit normals of the triangles that use it
    // (zero for a vertex no triangle uses).
    static void accumulate_vertex_normals(const TriangularIndexedMesh& mesh, array<vec3>& normals);

    // Groups nearby vertices with similar normals: the merge threshold grows from
    // 0.05 d to below 0.75 d in steps of 0.05 d; two roots merge when their normals'
    // dot product exceeds 0.85 and the threshold exceeds half of their distance plus
    // both radii.
    static void cluster_vertices(const TriangularIndexedMesh& mesh, array<VertexCluster>& clusters, float d,
                                 const array<vec3>& normals);

    // Turns one side's per-element photon power into per-vertex irradiance: divides
    // by area x normaliser, then averages between elements and vertex clusters, the
    // direct light at most direct_limit times, the indirect light at most
    // indirect_limit times, until no element moves by more than the tolerances (sum
    // of the channel differences). records must hold one record per triangle; it
    // leaves with one per vertex. running, when given, is read between iterations: a
    // false ends the averaging early and the per-vertex result is still made. Answers
    // the number of averaging iterations done. clusters, when given, is what
    // cluster_vertices made of this mesh at d (both sides of a mesh share it).
    static std::uint32_t smooth_energy(const TriangularIndexedMesh& mesh, float d, array<EnergyRecord>& records,
                                       float normaliser, std::uint32_t direct_limit, std::uint32_t indirect_limit,
                                       float direct_tol, float indirect_tol, const std::atomic<bool>* running,
                                       const array<VertexCluster>* clusters = nullptr);
    // The vertex clusters smooth_energy uses: vertex normals, then cluster_vertices.
    static void smoothing_clusters(const TriangularIndexedMesh& mesh, float d, array<VertexCluster>& clusters);
};

}  // namespace x
