// Vertex normals, vertex clusters and the smoothing of photon energy over a
// subdivided mesh (see mesher_geometry.h).
#include "core/geometry/mesh/mesher_geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace x {

namespace {

// A vector shorter than FLT_MIN comes back undivided, so a zero sum stays zero instead of turning
// into NaN. A NaN length fails the comparison too and leaves the vector as it was.
vec3 normalized_or_same(const vec3& v) {
    float l = length(v);
    return l >= FLT_MIN ? v / l : v;
}

// Half the length of the cross product of two sides, worked out in double because the differences
// of nearby float positions are small. Corners (0,0,0), (2,0,0), (0,3,0) give nz = 6 and an area
// of 3. The result may be 0 or non-finite; smooth_energy sorts those out.
float element_area(const TriangularIndexedMesh& mesh, std::size_t e) {
    const std::uint32_t* i = mesh.indices.data() + 3 * e;
    const vec3 &a = mesh.vertices[i[0]], &b = mesh.vertices[i[1]], &c = mesh.vertices[i[2]];
    double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    return float(0.5 * std::sqrt(nx * nx + ny * ny + nz * nz));
}

// The root of a vertex's cluster, halving the path on the way (the roots stay what
// they are; only the chains get shorter).
std::uint32_t root_of(array<VertexCluster>& clusters, std::uint32_t v) {
    while (clusters[v].parent != v) {
        // With the chain 5 -> 3 -> 1, vertex 5 is linked straight to 1 and the walk goes on from
        // there. It ends because a root is its own parent.
        clusters[v].parent = clusters[clusters[v].parent].parent;
        v = clusters[v].parent;
    }
    return v;
}

}  // namespace

void mesher_geometry::accumulate_vertex_normals(const TriangularIndexedMesh& mesh, array<vec3>& normals) {
    const std::size_t vertex_count = mesh.vertices.size();
    normals = array<vec3>(vertex_count, 0);
    for (std::size_t v = 0; v < vertex_count; ++v) normals[v] = vec3();
    const std::uint32_t faces = mesh.face_count();
    const std::uint32_t* index = mesh.indices.data();
    for (std::uint32_t f = 0; f < faces; ++f) {
        const vec3 n = mesh.face_normal(f);
        // Each face adds its normal with the same weight, whatever its area or its angle at the
        // vertex.
        for (int k = 0; k < 3; ++k) normals[index[3 * f + k]] += n;
    }
    for (std::size_t v = 0; v < vertex_count; ++v) normals[v] = normalized_or_same(normals[v]);
}

void mesher_geometry::cluster_vertices(const TriangularIndexedMesh& mesh, array<VertexCluster>& clusters, float d,
                                       const array<vec3>& normals) {
    const std::size_t vertex_count = mesh.vertices.size();
    clusters = array<VertexCluster>(vertex_count, 0);
    for (std::size_t v = 0; v < vertex_count; ++v) clusters[v] = {static_cast<std::uint32_t>(v), 0.0f};
    const float step = 0.05f * d, end = 0.75f * d;
    // The early return leaves every vertex as its own cluster. The negated test also catches a NaN
    // d. A tiny d whose step rounds to 0 while end stays above 0 would otherwise keep the loop
    // below running forever.
    if (!(step > 0) || !std::isfinite(end) || normals.size() != vertex_count) return;
    const std::uint32_t faces = mesh.face_count();
    const std::uint32_t* index = mesh.indices.data();
    static constexpr int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    float threshold = step;
    while (threshold < end) {
        bool merged = false;
        for (std::uint32_t f = 0; f < faces; ++f) {
            const std::uint32_t* corner = index + 3 * f;
            for (const auto& pair : pairs) {
                const std::uint32_t a = root_of(clusters, corner[pair[0]]);
                const std::uint32_t b = root_of(clusters, corner[pair[1]]);
                // The normals compared are those of the two roots, not of the corners, so a
                // cluster is judged by its root alone. A NaN dot product fails the test and
                // prevents the merge.
                if (a == b || !(dot(normals[a], normals[b]) > 0.85f)) continue;
                const float gap = length(mesh.vertices[a] - mesh.vertices[b]);
                // With d = 1, two single vertices 0.32 apart give 0.16, so they merge once the
                // threshold reaches about 0.20.
                if (!(threshold > (gap + clusters[a].radius + clusters[b].radius) / 2)) continue;
                // The wider cluster takes the other in; on equal radii the second does.
                const std::uint32_t keep = clusters[a].radius > clusters[b].radius ? a : b;
                const std::uint32_t join = keep == a ? b : a;
                clusters[join].parent = keep;
                // Whatever the joined cluster holds lies within its radius of its old root, so gap
                // plus that radius bounds its distance from the new one. The joined root's own
                // radius goes stale, but radii are read only at roots.
                clusters[keep].radius = std::max(clusters[keep].radius, gap + clusters[join].radius);
                merged = true;
            }
            for (int k = 0; k < 3; ++k) clusters[corner[k]].parent = root_of(clusters, corner[k]);
        }
        // A pass that merged something is repeated at the same threshold, since the new roots and
        // radii change the tests for other pairs. Each merge removes one root, so the repeats come
        // to an end.
        if (!merged) threshold += step;
    }
}

void mesher_geometry::smoothing_clusters(const TriangularIndexedMesh& mesh, float d, array<VertexCluster>& clusters) {
    array<vec3> normals;
    accumulate_vertex_normals(mesh, normals);
    cluster_vertices(mesh, clusters, d, normals);
}

// Scales power to irradiance, then alternates two steps: cluster_means gathers elements into
// clusters, average spreads the clusters back over the elements. Areas, weights and corner roots
// are fixed before the loop; only element and cluster values change in it.
std::uint32_t mesher_geometry::smooth_energy(const TriangularIndexedMesh& mesh, float d, array<EnergyRecord>& records,
                                    float normaliser, std::uint32_t direct_limit, std::uint32_t indirect_limit,
                                    float direct_tol, float indirect_tol, const std::atomic<bool>* running,
                                    const array<VertexCluster>* given) {
    const std::size_t vertex_count = mesh.vertices.size();
    const std::size_t faces = mesh.face_count();
    array<EnergyRecord> per_vertex(vertex_count, 0);
    if (records.size() != faces || !mesh.lists_valid()) {
        // Nothing to smooth that fits this mesh: every vertex reads black.
        records = std::move(per_vertex);
        return 0;
    }

    // Power to irradiance. Elements of no (or no finite) area hold nothing and weigh
    // nothing.
    std::vector<float> area(faces);
    for (std::size_t e = 0; e < faces; ++e) {
        float a = element_area(mesh, e);
        float scale = 1.0f / (a * normaliser);
        EnergyRecord& r = records[e];
        // Clearing the area as well as the scale keeps the element out of the weights and sums
        // below. A normaliser of 0 makes every scale non-finite, so all elements end up
        // weightless.
        if (!(a > 0) || !std::isfinite(a) || !std::isfinite(scale)) {
            a = 0;
            scale = 0;
        }
        area[e] = a;
        for (int c = 0; c < 3; ++c) {
            r.direct[c] *= scale;
            r.indirect[c] *= scale;
        }
    }

    array<VertexCluster> clusters;
    // root_of rewrites parents as it walks, so it can't work on the const list. Only the size is
    // checked: the caller must pass clusters built for this very mesh.
    if (given && given->size() == vertex_count)
        clusters = *given;
    else
        smoothing_clusters(mesh, d, clusters);
    std::vector<std::uint32_t> corner_root(3 * faces);
    for (std::size_t i = 0; i < 3 * faces; ++i) corner_root[i] = root_of(clusters, mesh.indices[i]);

    // Per cluster (indexed by its root vertex): the area-weighted mean of the elements
    // around it, and the area that weighs it (an element counts once per corner).
    std::vector<EnergyRecord> value(vertex_count);
    std::vector<float> weight(vertex_count, 0.0f);
    // An element of area 2 with all three corners in one cluster adds 6 here and three times its
    // value in cluster_means, so the mean comes out right.
    for (std::size_t i = 0; i < 3 * faces; ++i) weight[corner_root[i]] += area[i / 3];
    using Part = float (EnergyRecord::*)[3];
    auto cluster_means = [&](Part part) {
        // Only the chosen part is cleared; the other keeps its values, which the main loop relies
        // on once one part has reached its limit.
        for (EnergyRecord& v : value) (v.*part)[0] = (v.*part)[1] = (v.*part)[2] = 0;
        for (std::size_t e = 0; e < faces; ++e) {
            const float a = area[e];
            const float* r = records[e].*part;
            for (int k = 0; k < 3; ++k) {
                float* v = value[corner_root[3 * e + k]].*part;
                for (int c = 0; c < 3; ++c) v[c] += a * r[c];
            }
        }
        for (std::size_t v = 0; v < vertex_count; ++v) {
            // Vertices that are not roots, and clusters without area, stay at zero rather than
            // being divided by zero.
            if (!(weight[v] > 0)) continue;
            for (int c = 0; c < 3; ++c) (value[v].*part)[c] /= weight[v];
        }
    };
    // Every element becomes the weighted mean of its corners' clusters; whether some
    // element moved by more than the tolerance.
    auto average = [&](Part part, float tolerance) {
        bool changed = false;
        for (std::size_t e = 0; e < faces; ++e) {
            float total = 0, sum[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t root = corner_root[3 * e + k];
                const float w = weight[root];
                total += w;
                // Cluster weights 1, 1, 2 with values 4, 4, 8 give (4 + 4 + 16) / 4 = 6.
                for (int c = 0; c < 3; ++c) sum[c] += w * (value[root].*part)[c];
            }
            if (!(total > 0)) continue;
            float* r = records[e].*part;
            float moved = 0;
            for (int c = 0; c < 3; ++c) {
                const float next = sum[c] / total;
                moved += std::fabs(next - r[c]);
                // Writing in place is fine because the sums read only the cluster values, so the
                // order of the elements does not matter.
                r[c] = next;
            }
            if (moved > tolerance) changed = true;
        }
        return changed;
    };

    const std::uint32_t last = std::max(direct_limit, indirect_limit);
    std::uint32_t iterations = 0;
    for (std::uint32_t i = 0;; ++i) {
        // A part whose averaging has stopped keeps the cluster values it last had.
        if (i <= direct_limit) cluster_means(&EnergyRecord::direct);
        if (i <= indirect_limit) cluster_means(&EnergyRecord::indirect);
        if (i >= last) break;
        ++iterations;
        bool changed = false;
        if (i < direct_limit && average(&EnergyRecord::direct, direct_tol)) changed = true;
        if (i < indirect_limit && average(&EnergyRecord::indirect, indirect_tol)) changed = true;
        // One part still moving keeps both going, within their limits. Leaving here or on the next
        // line keeps the cluster means that the last averaging read.
        if (!changed) break;
        if (running && !running->load(std::memory_order_relaxed)) break;
    }

    // All vertices of a cluster get the same record; a vertex no triangle uses is its own root
    // without weight and reads zero.
    for (std::size_t v = 0; v < vertex_count; ++v)
        per_vertex[v] = value[root_of(clusters, static_cast<std::uint32_t>(v))];
    records = std::move(per_vertex);
    return iterations;
}

}  // namespace x
