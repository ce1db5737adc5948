/*
 * Keeps a triangle mesh as a vertex list and an index list of three entries a face, and answers
 * surface, ray and topology queries from them. Queries on a face fetch its corners, turn a surface
 * parameter into three corner weights and blend; normals come from a per-vertex or per-corner
 * list, or from the face itself when no list fits. The edge table, edge tree, tangents and line
 * list are derived data, each with its own ready flag, and set_lists drops them when the lists
 * change. Edge queries read the table without building it, so ensure_edges or build_edges has to
 * run first.
 */
#include "core/geometry/mesh/mesh.h"

#include "core/base/log.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace x {

// vertex_data hands the positions out as a flat float array.
static_assert(sizeof(vec3) == 3 * sizeof(float));

namespace {

// A zero vector, one too short to divide by, or one whose length is NaN fails the test and comes
// back unchanged, so callers get no division by zero but can't rely on unit length for such input.
vec3 normalized_or_same(const vec3& v) {
    float l = length(v);
    return l >= FLT_MIN ? v / l : v;
}

// The three corner weights of a parameter: barycentric (u, v, 1 - u - v), or the
// uniform map of unit-square coordinates.
void weights_of(const SurfaceParameter& p, float* w) {
    if (p.is_triangle()) {
        w[0] = p.u;
        w[1] = p.v;
        w[2] = 1 - p.u - p.v;
    } else {
        // The part of the triangle within a fraction s of the way from corner 0 has s * s of its
        // area, so the square root spreads uniform u evenly. For u = 0.25, v = 0.5: s = 0.5 and
        // the weights are 0.5, 0.25 and 0.25, which add up to 1.
        float s = std::sqrt(p.u);
        w[0] = 1 - s;
        w[1] = s * (1 - p.v);
        w[2] = s * p.v;
    }
}

vec3 blend(const vec3& a, const vec3& b, const vec3& c, const float* w) { return a * w[0] + b * w[1] + c * w[2]; }

// Tangent axes of a mesh frame from the geometric normal g and the face's in-plane
// axes x and y: the projection of a world axis, chosen away from g.
void tangent_axes(const vec3& x, const vec3& y, const vec3& g, transform& f) {
    // Whichever of world x and y has the smaller component along g is projected onto the face
    // plane. For a unit g that component squared is at most 1/2, so the projection is at least
    // about 0.7 long and normalizes well. The cross product order makes x_axis, y_axis and g
    // right-handed in both branches. A face with g = (0, 0, 1) takes the else branch and gets the
    // world axes back.
    if (g.y * g.y > g.x * g.x) {
        f.x_axis = normalized_or_same(x * x.x + y * y.x);
        f.y_axis = cross(g, f.x_axis);
    } else {
        f.y_axis = normalized_or_same(x * x.y + y * y.y);
        f.x_axis = cross(f.y_axis, g);
    }
}

// The face's in-plane axes: x along the first edge, y towards the third corner.
void face_axes(const vec3& p0, const vec3& p1, const vec3& p2, vec3& x, vec3& y) {
    x = normalized_or_same(p1 - p0);
    vec3 e = p2 - p0;
    // The part of e along x is taken off, which leaves the direction square to the first edge.
    // With corners (0,0,0), (2,0,0), (1,3,0): x = (1,0,0), e = (1,3,0), the rest is (0,3,0) and y
    // becomes (0,1,0).
    y = normalized_or_same(e - x * (dot(e, x) / dot(x, x)));
}

// A negative u marks a miss: local_parameter_at goes on to the next face until it sees u >= 0.
SurfaceParameter failure_parameter() { return SurfaceParameter(-1, -1, 0, SurfaceParameter::triangle_domain); }

}  // namespace

// --- life cycle ---

TriangularIndexedMesh::TriangularIndexedMesh(const TriangularIndexedMesh& other)
    : SurfaceFrame<ident>(other),
      vertices(other.vertices),
      indices(other.indices),
      normals(other.normals),
      tangents(other.tangents),
      edges(other.edges),
      face_edges(other.face_edges),
      face_records(other.face_records),
      per_corner_normals(other.per_corner_normals) {
    // The acquire load pairs with the release store made after the tables were filled. The store
    // can be relaxed because no other thread sees an object still under construction. The edge
    // tree and the line list are not copied.
    edges_ready_.store(other.edges_ready_.load(std::memory_order_acquire), std::memory_order_relaxed);
}

TriangularIndexedMesh& TriangularIndexedMesh::operator=(const TriangularIndexedMesh& other) {
    // Self-assignment has to stop here, or the mesh would throw away its own edge tree and line
    // list below.
    if (this == &other) return *this;
    vertices = other.vertices;
    indices = other.indices;
    normals = other.normals;
    tangents = other.tangents;
    edges = other.edges;
    face_edges = other.face_edges;
    face_records = other.face_records;
    per_corner_normals = other.per_corner_normals;
    edges_ready_.store(other.edges_ready_.load(std::memory_order_acquire), std::memory_order_release);
    // The tree was built over the replaced edge table and the line list over the replaced indices,
    // so neither may outlive them. Dropping the line list makes the next call of line_indices
    // build it again.
    edge_tree.release();
    edge_tree_ready_.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> lines_lock(line_indices_mutex_);
    line_indices_ = array<std::uint32_t>();
    line_indices_ready_.store(false, std::memory_order_release);
    return *this;
}

// --- lists from outside ---

bool TriangularIndexedMesh::lists_valid() const {
    // Tells whether the index list can be followed without reading outside the vertices: whole
    // triangles only, and each entry below the vertex count. An empty index list passes, even with
    // no vertices. The builders of derived data ask this first because the public lists can be
    // changed without set_lists.
    std::size_t n = indices.size();
    if (n % 3 != 0) return false;
    std::size_t v = vertices.size();
    const std::uint32_t* i = indices.data();
    for (std::size_t k = 0; k < n; ++k)
        if (i[k] >= v) return false;
    return true;
}

bool TriangularIndexedMesh::set_lists(const array<vec3>& vertex_list, const array<std::uint32_t>& index_list,
                                      const array<vec3>& normal_list, Log& log) {
    // Both checks run before any member changes, so a rejected pair of lists leaves the mesh as it
    // was. A normal list of the wrong length is no reason to reject: it is dropped with a warning
    // and the result is still true.
    std::size_t n = index_list.size();
    if (n % 3 != 0) {
        log.write("Error: Triangular mesh index list of ").write(static_cast<unsigned>(n))
            .write(" entries is not a multiple of 3\n");
        return false;
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (index_list[k] >= vertex_list.size()) {
            log.write("Error: Triangular mesh index ").write(static_cast<unsigned>(index_list[k]))
                .write(" lies beyond the vertex list of ").write(static_cast<unsigned>(vertex_list.size()))
                .write(" vertices\n");
            return false;
        }
    }
    vertices = vertex_list;
    indices = index_list;
    normals = normal_list;
    tangents = array<vec3>();
    // Has to follow the new lists, since whatever was derived from the old ones is now wrong, and
    // it resets the flags that would let readers take it for current.
    clear_derived_data();
    std::size_t m = normals.size();
    // The count alone decides the layout, and per vertex wins when both fit. A cube of 8 vertices
    // and 36 indices takes 8 normals as per vertex and 36 as per corner; 24 fit neither and are
    // dropped.
    per_corner_normals = m != 0 && m == n && m != vertices.size();
    if (m != 0 && m != vertices.size() && m != n) {
        log.write("Warning: Triangular mesh normal list of ").write(static_cast<unsigned>(m))
            .write(" normals fits neither the vertices nor the corners; ignored\n");
        normals = array<vec3>();
    }
    return true;
}

void TriangularIndexedMesh::clear_derived_data() {
    // The four locks are taken one after another and all held to the end, in the order edges,
    // tree, tangents, lines. Code that needs more than one of them must keep this order, or two
    // threads could wait on each other.
    std::lock_guard<std::mutex> lock(edges_mutex_);
    edges = array<MeshEdge>();
    face_edges = array<std::int32_t>();
    face_records = array<MeshFaceRecord>();
    edges_ready_.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> tree_lock(edge_tree_mutex_);
    edge_tree.release();
    edge_tree_ready_.store(false, std::memory_order_release);
    // Tangents are made again for the new lists, whatever was found for the old ones.
    std::lock_guard<std::mutex> tangents_lock(tangents_mutex_);
    tangents_ready_.store(false, std::memory_order_release);
    // The failure is remembered by the address of the texture list, so it must be forgotten here:
    // the same list may well fit the new vertices.
    tangents_failed_for_.store(nullptr, std::memory_order_release);
    std::lock_guard<std::mutex> lines_lock(line_indices_mutex_);
    line_indices_ = array<std::uint32_t>();
    line_indices_ready_.store(false, std::memory_order_release);
}

// Returns the distinct edges as pairs of vertex indices, lower one first, built on the first call.
// The flag is tested before and after taking the lock, so later calls don't lock and threads that
// arrive together build the list once. Lists that fail the checks give an empty result, which is
// kept as the answer too.
const array<std::uint32_t>& TriangularIndexedMesh::line_indices() const {
    if (line_indices_ready_.load(std::memory_order_acquire)) return line_indices_;
    std::lock_guard<std::mutex> lock(line_indices_mutex_);
    if (line_indices_ready_.load(std::memory_order_relaxed)) return line_indices_;
    line_indices_ = array<std::uint32_t>();
    const std::size_t v_count = vertices.size(), f_count = indices.size() / 3;
    // The buckets count in 32 bits.
    if (v_count != 0 && f_count != 0 && 3 * f_count < UINT32_MAX && lists_valid()) {
        // Each face's three edges filed under their lower vertex (counts turned
        // into prefix sums), then each bucket's higher ends sorted and taken once.
        const std::uint32_t* idx = indices.data();
        array<std::uint32_t> start(v_count + 1, 0);
        for (std::size_t i = 0; i <= v_count; ++i) start[i] = 0;
        for (std::size_t k = 0; k < 3 * f_count; ++k) {
            const std::uint32_t a = idx[k], b = idx[k % 3 == 2 ? k - 2 : k + 1];
            // Counting one place further on makes the running sum below turn start[v] into the
            // first slot of bucket v and start[v + 1] into its end. Each edge is counted once per
            // face that has it, so shared edges show up twice at this stage.
            ++start[(a < b ? a : b) + 1];
        }
        for (std::size_t i = 1; i <= v_count; ++i) start[i] += start[i - 1];
        array<std::uint32_t> high(3 * f_count, 0);
        array<std::uint32_t> fill(v_count, 0);
        // The write positions are a separate copy because start is still needed afterwards as the
        // bucket limits.
        for (std::size_t i = 0; i < v_count; ++i) fill[i] = start[i];
        for (std::size_t k = 0; k < 3 * f_count; ++k) {
            const std::uint32_t a = idx[k], b = idx[k % 3 == 2 ? k - 2 : k + 1];
            const std::uint32_t low = a < b ? a : b;
            high[fill[low]++] = a < b ? b : a;
        }
        // Sorted buckets, counted, then written: the list takes no more room than
        // it needs. An edge from a vertex to itself (a degenerate face) is no line.
        std::size_t lines = 0;
        for (std::size_t v = 0; v < v_count; ++v) {
            std::uint32_t* first = high.data() + start[v];
            std::uint32_t* last = high.data() + start[v + 1];
            // Sorting puts equal higher ends side by side, so comparing with the entry before is
            // enough to drop repeats. Faces (0,1,2) and (0,2,3) give bucket 0 the ends 1, 2, 2, 3,
            // which make three lines; with 1-2 and 2-3 that is five lines and ten indices.
            std::sort(first, last);
            for (const std::uint32_t* h = first; h != last; ++h)
                lines += *h != v && (h == first || *h != h[-1]);
        }
        line_indices_.set_capacity(2 * lines, 0);
        // This pass must use the same condition as the counting pass, since the capacity was set
        // from that count.
        for (std::size_t v = 0; v < v_count; ++v) {
            const std::uint32_t* first = high.data() + start[v];
            const std::uint32_t* last = high.data() + start[v + 1];
            for (const std::uint32_t* h = first; h != last; ++h)
                if (*h != v && (h == first || *h != h[-1])) {
                    line_indices_.push_back(static_cast<std::uint32_t>(v));
                    line_indices_.push_back(*h);
                }
        }
    }
    // Published last with release order: a thread that sees the flag without the lock then also
    // sees the finished list.
    line_indices_ready_.store(true, std::memory_order_release);
    return line_indices_;
}

// --- edge table ---

bool TriangularIndexedMesh::build_edges() {
    // The tree indexes the old table.
    edge_tree.release();
    edge_tree_ready_.store(false, std::memory_order_release);
    // Builds edges and face_edges from the index list. It takes no lock itself; ensure_edges holds
    // edges_mutex_ around it. False means invalid lists, with both tables left empty, or an edge
    // with more than two faces, with the tables still filled in. A mesh without vertices counts as
    // success.
    std::size_t v_count = vertices.size();
    if (v_count == 0 || !lists_valid()) {
        edges = array<MeshEdge>();
        face_edges = array<std::int32_t>();
        edges_ready_.store(true, std::memory_order_release);
        return v_count == 0;
    }
    std::size_t f_count = indices.size() / 3;
    // Upper limit: no two faces share an edge. The surplus slots are removed at the end.
    std::size_t e_count = 3 * f_count;
    const std::uint32_t* idx = indices.data();

    // Buckets by smaller vertex index, from counts turned into prefix sums.
    array<std::uint32_t> start(v_count + 1, 0);
    for (std::size_t i = 0; i <= v_count; ++i) start[i] = 0;
    for (std::size_t f = 0; f < f_count; ++f) {
        std::uint32_t i0 = idx[3 * f], i1 = idx[3 * f + 1], i2 = idx[3 * f + 2];
        ++start[i0 < i1 ? i0 : i1];
        ++start[i1 < i2 ? i1 : i2];
        ++start[i2 < i0 ? i2 : i0];
    }
    std::uint32_t sum = 0;
    // Turns counts into first slots. Faces (0,1,2) and (0,2,3) have four face edges with smaller
    // end 0, one with 1 and one with 2, so the counts 4, 1, 1, 0, 0 become 0, 4, 5, 6, 6.
    for (std::size_t i = 0; i <= v_count; ++i) {
        std::uint32_t c = start[i];
        start[i] = sum;
        sum += c;
    }

    array<MeshEdge> table(e_count, 0);
    array<std::int32_t> fe(e_count, 0);
    // The search below knows a free slot by high_vertex -1 and a free side by face -1, so each
    // slot has to start from a default MeshEdge.
    for (std::size_t i = 0; i < e_count; ++i) table[i] = MeshEdge();
    bool result = true;

    for (std::size_t f = 0; f < f_count; ++f) {
        vec3 p0, p1, p2;
        corners(static_cast<std::uint32_t>(f), p0, p1, p2);
        // The plane normal is scaled to unit length so that plane heights are distances and
        // edge_cosine can use a plain dot product. A face with no area keeps a zero normal.
        vec3 n = normalized_or_same(cross(p1 - p0, p2 - p0));
        const float plane[4] = {n.x, n.y, n.z, -dot(n, p0)};
        for (int k = 0; k < 3; ++k) {
            std::uint32_t a = idx[3 * f + k], b = idx[3 * f + (k + 1) % 3];
            std::int32_t lo = static_cast<std::int32_t>(a < b ? a : b);
            std::int32_t hi = static_cast<std::int32_t>(a < b ? b : a);
            // A face that runs from the lower to the higher vertex goes to side 0, one that runs
            // the other way to side 1. Neighbours with the same winding pass their common edge in
            // opposite directions and so get different sides: edge 0-2 of (0,1,2) and (0,2,3) has
            // face 1 on side 0 and face 0 on side 1.
            int side = a > b ? 1 : 0;
            std::uint32_t r = start[static_cast<std::uint32_t>(lo)];
            // The bucket has one slot per face edge with this smaller end, so the scan
            // meets this edge or a free slot inside it.
            while (table[r].high_vertex != hi && table[r].high_vertex != -1) ++r;
            MeshEdge& e = table[r];
            if (e.high_vertex == -1) {
                e.low_vertex = lo;
                e.high_vertex = hi;
            } else if ((side == 0 ? e.face0 : e.face1) != -1) {
                // Both faces run along the edge in the same direction, as with inconsistent
                // winding. The later one takes the other side if that is free; otherwise -1 marks
                // that there is no room.
                side = 1 - side;
                if ((side == 0 ? e.face0 : e.face1) != -1) side = -1;
            }
            if (side == 0) {
                e.face0 = static_cast<std::int32_t>(f);
                for (int j = 0; j < 4; ++j) e.plane0[j] = plane[j];
            } else if (side == 1) {
                e.face1 = static_cast<std::int32_t>(f);
                for (int j = 0; j < 4; ++j) e.plane1[j] = plane[j];
            } else {
                result = false;  // a third face on this edge
            }
            // Set for a third face as well, so each corner of each face has an edge number even
            // where the edge doesn't list the face.
            fe[3 * f + k] = static_cast<std::int32_t>(r);
        }
    }

    // Every edge has its face on side 0; free slots are squeezed out.
    std::size_t used = 0;
    for (std::size_t i = 0; i < e_count; ++i) {
        MeshEdge& e = table[i];
        if (e.high_vertex == -1) continue;
        ++used;
        // Moving a lone face to side 0 makes face1 == -1 the test for a boundary edge, which the
        // edge queries depend on. The plane moves with it, since plane0 has to belong to face0.
        if (e.face0 == -1) {
            e.face0 = e.face1;
            for (int j = 0; j < 4; ++j) e.plane0[j] = e.plane1[j];
            e.face1 = -1;
        }
    }
    // Shared edges leave empty slots at the end of their buckets. Two triangles with a common edge
    // use 5 of 6 slots: slot 3 stays empty, so slots 4 and 5 become edges 3 and 4, and face_edges
    // is renumbered to match.
    if (used < e_count) {
        array<MeshEdge> packed(used, 0);
        array<std::int32_t> renumber(e_count, 0);
        std::size_t next = 0;
        for (std::size_t i = 0; i < e_count; ++i) {
            if (table[i].high_vertex == -1) continue;
            renumber[i] = static_cast<std::int32_t>(next);
            packed[next++] = table[i];
        }
        for (std::size_t i = 0; i < e_count; ++i) fe[i] = renumber[static_cast<std::size_t>(fe[i])];
        table = std::move(packed);
    }
    edges = std::move(table);
    face_edges = std::move(fe);
    edges_ready_.store(true, std::memory_order_release);
    return result;
}

// Builds the edge table once, however many threads ask: the flag is read without the lock first
// and again under it. A table that is already filled is kept and only marked ready. The result of
// build_edges is not passed on, so a caller that needs to know of overfull edges has to call that
// itself.
void TriangularIndexedMesh::ensure_edges() {
    if (edges_ready_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(edges_mutex_);
    if (edges_ready_.load(std::memory_order_relaxed)) return;
    if (edges.empty()) build_edges();
    edges_ready_.store(true, std::memory_order_release);
}

// Replaces the normals by one per vertex: the sum of the unit normals of its faces, scaled to unit
// length. Each face counts the same whatever its size or angle, so faces facing (0,0,1) and
// (1,0,0) give about (0.71, 0, 0.71). A vertex in no face, or one whose faces cancel out, keeps a
// zero normal. Empty or invalid lists clear the normals.
void TriangularIndexedMesh::compute_vertex_normals() {
    std::size_t v_count = vertices.size();
    if (v_count == 0 || indices.empty() || !lists_valid()) {
        normals = array<vec3>();
        per_corner_normals = false;
        return;
    }
    // A borrowed list too short for the result stays its owner's: take storage of our own.
    if (normals.capacity() < v_count) normals.reallocate(v_count);
    normals.set_count(v_count);
    for (std::size_t i = 0; i < v_count; ++i) normals[i] = vec3(0, 0, 0);
    // Has to change together with the list, because normal_layout reads the list by this flag.
    per_corner_normals = false;
    std::uint32_t f_count = face_count();
    for (std::uint32_t f = 0; f < f_count; ++f) {
        vec3 n = face_normal(f);
        const std::uint32_t* i = indices.data() + 3 * static_cast<std::size_t>(f);
        normals[i[0]] += n;
        normals[i[1]] += n;
        normals[i[2]] += n;
    }
    for (std::size_t i = 0; i < v_count; ++i) normals[i] = normalized_or_same(normals[i]);
}

// Moves the mesh itself rather than a view of it. An exact identity returns early, which also
// spares the edge table a rebuild. The line list stays valid because it depends on indices, not
// positions.
void TriangularIndexedMesh::apply_transform(const transform& t) {
    if (t.x_axis == vec3(1, 0, 0) && t.y_axis == vec3(0, 1, 0) && t.z_axis == vec3(0, 0, 1) &&
        t.origin == vec3(0, 0, 0))
        return;
    for (vec3& p : vertices) p = t.apply_point(p);
    // Scaling or shear turns normals differently from directions in the surface, so normals go
    // through apply_normal while tangents are mapped as vectors and brought back to unit length. A
    // rotation treats both alike and keeps lengths.
    if (t.kind > transform::orthonormal) {
        for (vec3& n : normals) n = t.apply_normal(n);
        for (vec3& v : tangents) v = normalized_or_same(t.apply_vector(v));
    } else {
        for (vec3& n : normals) n = t.apply_vector(n);
        for (vec3& v : tangents) v = t.apply_vector(v);
    }
    // The edges store the planes of their faces, which have moved with the vertices. A table that
    // was never built is left for ensure_edges.
    if (!edges.empty()) build_edges();
}

// --- faces and normals ---

namespace {

// The vector scaled by the power of two that brings its largest component near 1
// (exact, barring underflow).
vec3 scaled_to_unit_range(const vec3& v) {
    const float m = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
    // A zero vector has no exponent to take out and an infinite one can't be brought into range,
    // so both pass through unchanged.
    if (!(m > 0) || !(m <= FLT_MAX)) return v;
    int e = 0;
    // frexp writes m as a fraction from 0.5 up to 1 times 2^e. A largest component of 6 is 0.75 *
    // 2^3, so dividing by 8 leaves 0.75.
    std::frexp(m, &e);
    return vec3(std::ldexp(v.x, -e), std::ldexp(v.y, -e), std::ldexp(v.z, -e));
}

}  // namespace

// Gives the unit normal by the winding p0, p1, p2. The plain cross product serves ordinary faces;
// the longer way below is only for lengths outside the normal float range.
vec3 TriangularIndexedMesh::face_normal(std::uint32_t face) const {
    vec3 p0, p1, p2;
    corners(face, p0, p1, p2);
    const vec3 n = cross(p1 - p0, p2 - p0);
    const float l = length(n);
    if (l >= FLT_MIN && l <= FLT_MAX) return n / l;
    // Corners far apart (about 1e19 and more) overflow the cross product or its
    // length, a sliver or a speck underflows it: the same direction from corners and
    // a cross product brought to a safe range by powers of two. A face of no area
    // keeps its zero vector.
    const float m = std::max({std::fabs(p0.x), std::fabs(p0.y), std::fabs(p0.z), std::fabs(p1.x), std::fabs(p1.y),
                              std::fabs(p1.z), std::fabs(p2.x), std::fabs(p2.y), std::fabs(p2.z)});
    if (!(m > 0) || !(m <= FLT_MAX)) return n;
    int e = 0;
    std::frexp(m, &e);
    // One exponent for all three corners keeps the face's shape. Coordinates then lie below 1 in
    // size, edge components below 2 and cross product components below 8, so nothing can overflow.
    // The product of a sliver may still be tiny, which is why it is scaled once more before it is
    // normalized.
    const auto down = [e](const vec3& p) { return vec3(std::ldexp(p.x, -e), std::ldexp(p.y, -e), std::ldexp(p.z, -e)); };
    const vec3 q0 = down(p0);
    return normalized_or_same(scaled_to_unit_range(cross(down(p1) - q0, down(p2) - q0)));
}

// 0 stands for no usable normals, 1 for one per vertex and 2 for one per corner. The counts are
// compared at each call, so a normal list that no longer fits the mesh is passed over rather than
// read out of range.
int TriangularIndexedMesh::normal_layout() const {
    std::size_t m = normals.size();
    if (m == 0) return 0;
    if (per_corner_normals) return m == indices.size() ? 2 : 0;
    return m == vertices.size() ? 1 : 0;
}

// The blend is not of unit length; callers normalize it where they need to. When there are no
// usable normals it returns false and leaves n alone.
bool TriangularIndexedMesh::interpolated_normal(std::uint32_t face, const float* w, vec3& n) const {
    switch (normal_layout()) {
        case 1: {
            const std::uint32_t* i = indices.data() + 3 * static_cast<std::size_t>(face);
            n = blend(normals[i[0]], normals[i[1]], normals[i[2]], w);
            return true;
        }
        case 2: {
            const vec3* c = normals.data() + 3 * static_cast<std::size_t>(face);
            n = blend(c[0], c[1], c[2], w);
            return true;
        }
        default: return false;
    }
}

// Falls back to the face normal, so a mesh without normals looks flat shaded and
// face_corner_normals can always report success.
vec3 TriangularIndexedMesh::corner_normal(std::uint32_t face, std::uint32_t corner) const {
    switch (normal_layout()) {
        case 1: return normals[indices[3 * static_cast<std::size_t>(face) + corner]];
        case 2: return normals[3 * static_cast<std::size_t>(face) + corner];
        default: return face_normal(face);
    }
}

bool TriangularIndexedMesh::face_corner_normals(std::uint32_t face, vec3* out) const {
    for (std::uint32_t k = 0; k < 3; ++k) out[k] = corner_normal(face, k);
    return true;
}

// --- geometry ---

vec3 TriangularIndexedMesh::point_at(const SurfaceParameter& p) const {
    vec3 p0, p1, p2;
    corners(static_cast<std::uint32_t>(p.piece), p0, p1, p2);
    float w[3];
    weights_of(p, w);
    return blend(p0, p1, p2, w);
}

// Direction in which u grows on the surface, from the vertex tangents if there are any. Otherwise
// it is the direction of the face's first edge, which takes no account of texture coordinates.
vec3 TriangularIndexedMesh::derivative_u(const SurfaceParameter& p) const {
    std::uint32_t f = static_cast<std::uint32_t>(p.piece);
    if (has_vertex_tangents()) {
        float w[3];
        weights_of(p, w);
        const std::uint32_t* i = indices.data() + 3 * static_cast<std::size_t>(f);
        return normalized_or_same(blend(tangents[i[0]], tangents[i[1]], tangents[i[2]], w));
    }
    vec3 p0, p1, p2;
    corners(f, p0, p1, p2);
    return normalized_or_same(p1 - p0);
}

// Shading normal in the mesh's own space. Corner normals that cancel in the blend give a zero
// vector, not the face normal.
vec3 TriangularIndexedMesh::normal_at(const SurfaceParameter& p) const {
    std::uint32_t f = static_cast<std::uint32_t>(p.piece);
    float w[3];
    weights_of(p, w);
    vec3 n;
    if (!interpolated_normal(f, w, n)) return face_normal(f);
    return normalized_or_same(n);
}

transform TriangularIndexedMesh::frame_at(const SurfaceParameter& p) const {
    std::uint32_t f = static_cast<std::uint32_t>(p.piece);
    vec3 p0, p1, p2;
    corners(f, p0, p1, p2);
    float w[3];
    weights_of(p, w);
    vec3 x, y;
    face_axes(p0, p1, p2, x, y);
    vec3 g = cross(x, y);
    transform frame;
    vec3 s;
    if (interpolated_normal(f, w, s)) {
        s = normalized_or_same(s);
        // The geometric normal is turned to the side of the shading normal before the tangent axes
        // are made, as their handedness follows g.
        if (dot(g, s) < 0) g = -g;
        frame.z_axis = s;
        // z_axis is the shading normal while the other two axes are square to g, so the three need
        // not be at right angles and the frame must not be taken for orthonormal.
        frame.kind = transform::general;
    } else {
        // Without usable normals (none, or a list that fits no layout) the face
        // normal is the normal.
        frame.z_axis = g;
        frame.kind = transform::orthonormal;
    }
    tangent_axes(x, y, g, frame);
    frame.origin = blend(p0, p1, p2, w);
    return frame;
}

// Like frame_at, but in the space that t maps to. If origin is given it becomes the frame's
// origin; if it is null, the mapped corners are blended.
transform TriangularIndexedMesh::frame_at_in(const SurfaceParameter& p, const transform& t,
                                             const vec3* origin) const {
    vec3 x, y;
    face_axes_in(static_cast<std::uint32_t>(p.piece), t, x, y);
    return frame_from_axes(p, t, origin, x, y);
}

void TriangularIndexedMesh::face_axes_in(std::uint32_t face, const transform& t, vec3& x, vec3& y) const {
    vec3 p0, p1, p2;
    corners(face, p0, p1, p2);
    // The axes come from the mapped corners and are not mapped themselves: under uneven scaling,
    // mapped axes would no longer be at right angles.
    face_axes(t.apply_point(p0), t.apply_point(p1), t.apply_point(p2), x, y);
}

// Without usable normals the axes are the same all over a face, so one frame serves each point on
// it. With normals it returns false and leaves frame alone. The origin of the result is not worked
// out; passing one in spares frame_from_axes the corner blend.
bool TriangularIndexedMesh::flat_face_frame_in(std::uint32_t face, const transform& t, transform& frame) const {
    if (normal_layout() != 0) return false;
    vec3 x, y, origin;
    face_axes_in(face, t, x, y);
    frame = frame_from_axes(SurfaceParameter(0, 0, std::int32_t(face), SurfaceParameter::triangle_domain), t, &origin,
                            x, y);
    return true;
}

// x and y must be what face_axes_in gives for the same face and the same t, since they are not
// checked against p.
transform TriangularIndexedMesh::frame_from_axes(const SurfaceParameter& p, const transform& t, const vec3* origin,
                                                 const vec3& x, const vec3& y) const {
    float w[3];
    weights_of(p, w);
    transform frame = axes_frame(static_cast<std::uint32_t>(p.piece), w, t, x, y);
    if (origin) {
        frame.origin = *origin;
    } else {
        vec3 p0, p1, p2;
        corners(static_cast<std::uint32_t>(p.piece), p0, p1, p2);
        frame.origin = blend(t.apply_point(p0), t.apply_point(p1), t.apply_point(p2), w);
    }
    return frame;
}

// Stores what frame_from_kept needs for many points on one face: the mapped corners, the in-plane
// axes and, on a flat face, the finished frame axes. It has to be filled again when the face, the
// transform, the vertices or the normals change.
void TriangularIndexedMesh::keep_face_in(std::uint32_t face, const transform& t, KeptFace& kept) const {
    vec3 p0, p1, p2;
    corners(face, p0, p1, p2);
    kept.corners[0] = t.apply_point(p0);
    kept.corners[1] = t.apply_point(p1);
    kept.corners[2] = t.apply_point(p2);
    face_axes(kept.corners[0], kept.corners[1], kept.corners[2], kept.x, kept.y);
    kept.flat = normal_layout() == 0;
    if (kept.flat) {
        // Any weights would do: with no usable normals axes_frame doesn't read them.
        const float w[3] = {1, 0, 0};
        kept.axes = axes_frame(face, w, t, kept.x, kept.y);
    }
}

transform TriangularIndexedMesh::frame_from_kept(const SurfaceParameter& p, const transform& t,
                                                 const KeptFace& kept) const {
    float w[3];
    weights_of(p, w);
    // p.piece and t must be the ones kept was filled for. Only faces with their own normals need
    // new axes at each point; the origin is blended either way.
    transform frame = kept.flat ? kept.axes : axes_frame(static_cast<std::uint32_t>(p.piece), w, t, kept.x, kept.y);
    frame.origin = blend(kept.corners[0], kept.corners[1], kept.corners[2], w);
    return frame;
}

// The same steps as in frame_at, with x and y already in the space of t and the normal brought
// there. It leaves the origin to the caller.
transform TriangularIndexedMesh::axes_frame(std::uint32_t f, const float* w, const transform& t, const vec3& x,
                                            const vec3& y) const {
    vec3 g = cross(x, y);
    transform frame;
    vec3 n;
    if (interpolated_normal(f, w, n)) {
        vec3 s = t.kind <= transform::orthonormal ? normalized_or_same(t.apply_vector(n)) : t.apply_normal(n);
        if (dot(g, s) < 0) g = -g;
        frame.z_axis = s;
        frame.kind = transform::general;
    } else {
        frame.z_axis = g;
        frame.kind = transform::orthonormal;
    }
    tangent_axes(x, y, g, frame);
    return frame;
}

// Gives the 2x2 matrix [a b; c d] that takes a step in the tangent plane to the change of the
// interpolated normal, both measured along t1 and t2. A mesh without usable normals has no change:
// the matrix is zero, and du and dv are the face's edges instead of the frame axes.
void TriangularIndexedMesh::shape_operator(const SurfaceParameter& p, float& a, float& b, float& c, float& d,
                                           vec3* du, vec3* dv) const {
    std::uint32_t f = static_cast<std::uint32_t>(p.piece);
    vec3 p0, p1, p2;
    corners(f, p0, p1, p2);
    vec3 e1 = p1 - p0, e2 = p2 - p0;
    a = b = c = d = 0;
    if (normal_layout() == 0) {
        if (du) *du = e1;
        if (dv) *dv = e2;
        return;
    }
    vec3 n[3];
    face_corner_normals(f, n);
    vec3 d1 = n[1] - n[0], d2 = n[2] - n[0];
    // l and h are the weights of the second and third corner, as in weights_of; the first corner's
    // weight is implied by writing the blend as n[0] plus differences.
    float l, h;
    if (p.is_triangle()) {
        l = p.v;
        h = 1 - p.u - p.v;
    } else {
        float s = std::sqrt(p.u);
        l = s * (1 - p.v);
        h = s * p.v;
    }
    vec3 normal = n[0] + d1 * l + d2 * h;
    transform frame = transform::frame_from_normal(vec3(), normal);
    const vec3& t1 = frame.x_axis;
    const vec3& t2 = frame.y_axis;
    // J holds the two edges and K the normal changes along them, as columns in t1, t2 coordinates.
    float j00 = dot(t1, e1), j01 = dot(t1, e2), j10 = dot(t2, e1), j11 = dot(t2, e2);
    float k00 = dot(t1, d1), k01 = dot(t1, d2), k10 = dot(t2, d1), k11 = dot(t2, d2);
    float det = j00 * j11 - j01 * j10;
    if (du) *du = t1;
    if (dv) *dv = t2;
    // A degenerate face has no tangent-plane coordinates: no curvature.
    if (!(std::fabs(det) >= FLT_MIN)) return;
    // D J^-1, with J^-1 = [[j11, -j01], [-j10, j00]] / det.
    a = (k00 * j11 - k01 * j10) / det;
    b = (k01 * j00 - k00 * j01) / det;
    c = (k10 * j11 - k11 * j10) / det;
    d = (k11 * j00 - k10 * j01) / det;
}

float TriangularIndexedMesh::piece_area(std::int32_t piece) const {
    vec3 p0, p1, p2;
    corners(static_cast<std::uint32_t>(piece), p0, p1, p2);
    return 0.5f * length(cross(p1 - p0, p2 - p0));
}

float TriangularIndexedMesh::transformed_piece_area(std::int32_t piece, const transform& t) const {
    // Moving and turning keep areas, so only other transforms need the edges mapped. These are
    // mapped as vectors because a shift of the face does not matter.
    if (t.kind <= transform::orthonormal) return piece_area(piece);
    vec3 p0, p1, p2;
    corners(static_cast<std::uint32_t>(piece), p0, p1, p2);
    return 0.5f * length(cross(t.apply_vector(p1 - p0), t.apply_vector(p2 - p0)));
}

bool TriangularIndexedMesh::bounding_box(vec3& min, vec3& max) const {
    if (vertices.empty()) return false;
    vec3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    // The choices of fmin (lo) and fmax (hi) with a number kept against a NaN and kept on
    // a tie, written out so that they compile to single instructions: the octree build
    // asks this of every mesh, and a call per coordinate took longer than binning.
    for (const vec3& p : vertices) {
        lo.x = p.x < lo.x ? p.x : lo.x, lo.y = p.y < lo.y ? p.y : lo.y, lo.z = p.z < lo.z ? p.z : lo.z;
        hi.x = p.x > hi.x ? p.x : hi.x, hi.y = p.y > hi.y ? p.y : hi.y, hi.z = p.z > hi.z ? p.z : hi.z;
    }
    min = lo;
    max = hi;
    return true;
}

// The middle of the bounding box, not the mean of the vertices, so crowded vertices do not pull it
// their way. An empty mesh gives the origin.
vec3 TriangularIndexedMesh::center() const {
    vec3 lo, hi;
    if (!bounding_box(lo, hi)) return vec3(0, 0, 0);
    return (lo + hi) / 2;
}

vec3 TriangularIndexedMesh::piece_center(std::int32_t piece) const {
    vec3 p0, p1, p2;
    corners(static_cast<std::uint32_t>(piece), p0, p1, p2);
    return (p0 + p1 + p2) / 3;
}

SurfaceParameter TriangularIndexedMesh::parameter_at_in_piece(const vec3& point, std::int32_t piece) const {
    // The cast turns a negative piece into a huge number, so this one test catches both ends of
    // the range.
    if (static_cast<std::uint32_t>(piece) >= face_count()) return failure_parameter();
    vec3 p0, p1, p2;
    corners(static_cast<std::uint32_t>(piece), p0, p1, p2);
    vec3 e1 = p1 - p0, e2 = p2 - p0, n = cross(e1, e2), d = point - p0;
    float height = dot(d, n);
    // height is the distance from the plane times the length of n, so the test accepts points
    // within 1e-4 units of the plane, whatever the face's size. A face with no area fails too,
    // because 0 < 0 is false, and that keeps the divisions below from a zero normal.
    if (!(height * height < 1e-8f * dot(n, n))) return failure_parameter();
    vec3 c2 = cross(n, e2);
    // c2 is square to e2, so the share of e2 in d drops out and b is the weight of p1; c is found
    // the same way for p2. With corners (0,0,0), (4,0,0), (0,4,0) and the point (1,2,0): b = 0.25,
    // c = 0.5 and the parameter is (0.25, 0.25), which point_at maps back to the point.
    float b = dot(d, c2) / dot(e1, c2);
    if (!(b >= 0 && b <= 1)) return failure_parameter();
    vec3 c1 = cross(n, e1);
    float c = dot(d, c1) / dot(e2, c1);
    if (!(c >= 0 && b + c <= 1)) return failure_parameter();
    return SurfaceParameter(1 - b - c, b, piece, SurfaceParameter::triangle_domain);
}

// Tries the faces in index order and takes the first that fits, so a point on a common edge
// belongs to the lower numbered face. The cost grows with the face count.
SurfaceParameter TriangularIndexedMesh::local_parameter_at(const vec3& point) const {
    std::uint32_t f_count = face_count();
    for (std::uint32_t f = 0; f < f_count; ++f) {
        SurfaceParameter p = parameter_at_in_piece(point, static_cast<std::int32_t>(f));
        if (p.u >= 0) return p;
    }
    return failure_parameter();
}

// --- rays ---

bool TriangularIndexedMesh::intersect_piece(const Ray& ray, transform& frame, std::int32_t& piece) const {
    // A closed end limits the ray to t from 0 to 1, which is origin to origin + direction; an open
    // end lifts that limit.
    const float lower = ray.open_before ? -FLT_MAX : 0.0f;
    float upper = ray.open_beyond ? FLT_MAX : 1.0f;
    const vec3 o = ray.origin, d = ray.direction;
    const std::uint32_t* idx = indices.data();
    const vec3* v = vertices.data();
    std::uint32_t f_count = face_count();
    std::int32_t best = -1;
    float best_a = 0, best_b = 0;
    // upper is captured by reference: each hit lowers it, so later faces have to beat the nearest
    // hit so far. That is how the loop ends with the closest face without comparing distances
    // itself.
    auto within = [lower, &upper](float t) { return t >= lower && t <= upper; };
    const LineShear line(o, d);
    for (std::uint32_t f = 0; f < f_count; ++f, idx += 3) {
        TriangleCrossing hit;
        if (!cross_triangle(line, v[idx[0]], v[idx[1]], v[idx[2]], within, hit)) continue;
        best = static_cast<std::int32_t>(f);
        best_a = hit.u;
        best_b = hit.v;
        upper = hit.t;
    }
    if (best < 0) return false;
    // hit.u and hit.v are the weights of the second and third corner, while a SurfaceParameter
    // holds those of the first and second, hence the reordering. The frame is made once, for the
    // winner; on a miss frame and piece stay as they were.
    frame = frame_at(SurfaceParameter(1 - best_a - best_b, best_a, best, SurfaceParameter::triangle_domain));
    piece = best;
    return true;
}

bool TriangularIndexedMesh::intersect(const Ray& ray, transform& frame) const {
    std::int32_t piece;
    return intersect_piece(ray, frame, piece);
}

// Collects the hits in face order, not by distance. frames and pieces are parallel: entry i of one
// belongs to entry i of the other. Earlier contents are discarded.
std::uint32_t TriangularIndexedMesh::intersect_all_pieces(const Ray& ray, array<transform>& frames,
                                                          array<std::int32_t>& pieces) const {
    frames.reallocate(4);
    pieces.reallocate(4);
    frames.set_count(0);
    pieces.set_count(0);
    const float lower = ray.open_before ? -FLT_MAX : 0.0f;
    const float upper = ray.open_beyond ? FLT_MAX : 1.0f;
    std::uint32_t f_count = face_count();
    const vec3 o = ray.origin, d = ray.direction;
    auto within = [lower, upper](float t) { return t >= lower && t <= upper; };
    const LineShear line(o, d);
    for (std::uint32_t f = 0; f < f_count; ++f) {
        vec3 p0, p1, p2;
        corners(f, p0, p1, p2);
        TriangleCrossing hit;
        // Every crossing once: a line through an edge is not counted for both faces.
        if (!cross_triangle_once(line, p0, p1, p2, within, hit)) continue;
        std::int32_t face = static_cast<std::int32_t>(f);
        frames.push_back(
            frame_at(SurfaceParameter(1 - hit.u - hit.v, hit.u, face, SurfaceParameter::triangle_domain)));
        pieces.push_back(face);
    }
    return static_cast<std::uint32_t>(frames.size());
}

std::uint32_t TriangularIndexedMesh::intersect_all(const Ray& ray, array<transform>& frames) const {
    array<std::int32_t> pieces;
    return intersect_all_pieces(ray, frames, pieces);
}

// Any hit will do, so it stops at the first one and makes no frame. ray.accepts decides which t
// count.
bool TriangularIndexedMesh::is_hit(const Ray& ray) const {
    const std::uint32_t* idx = indices.data();
    const vec3* v = vertices.data();
    std::uint32_t f_count = face_count();
    const LineShear line(ray.origin, ray.direction);
    auto counts = [&ray](float t) { return ray.accepts(t); };
    for (std::uint32_t f = 0; f < f_count; ++f, idx += 3) {
        TriangleCrossing hit;
        if (cross_triangle(line, v[idx[0]], v[idx[1]], v[idx[2]], counts, hit)) return true;
    }
    return false;
}

// The largest signed height over the planes of the faces. It works as a distance for a closed
// convex mesh with outward winding: the centre of a unit cube gives -0.5, and a point 1 above its
// top face gives 1. Faces with no area have no plane and are skipped; with no others left the
// result is -FLT_MAX.
float TriangularIndexedMesh::signed_distance(const vec3& point) const {
    float best = -FLT_MAX;
    std::uint32_t f_count = face_count();
    for (std::uint32_t f = 0; f < f_count; ++f) {
        vec3 p0, p1, p2;
        corners(f, p0, p1, p2);
        vec3 n = cross(p1 - p0, p2 - p0);
        float l = length(n);
        if (!(l > 0)) continue;
        float h = dot(n, point - p0) / l;
        if (h > best) best = h;
    }
    return best;
}

// Finds how close the ray's end point comes to the outline seen from its origin, out to radius.
// Distances are measured at ray.end, not at the depth of the edge. The edge table must exist;
// without it the call returns false and distance_out stays unset, otherwise distance_out gets
// radius or less.
bool TriangularIndexedMesh::nearest_silhouette_edge(const Ray& ray, float radius, float& distance_out) const {
    if (edges.empty()) return false;
    const vec3 o = ray.origin;
    const vec3 d = ray.end - o;
    float dd = dot(d, d);
    float distance = radius;
    for (const MeshEdge& e : edges) {
        if (e.face1 != -1) {
            float h0 = e.plane0[0] * o.x + e.plane0[1] * o.y + e.plane0[2] * o.z + e.plane0[3];
            float h1 = e.plane1[0] * o.x + e.plane1[1] * o.y + e.plane1[2] * o.z + e.plane1[3];
            // The eye has to lie in front of one face and behind the other for the edge to be on
            // the outline. Boundary edges skip this test, as they always are.
            if (!(h0 * h1 < 0)) continue;
        }
        vec3 a0 = vertices[static_cast<std::size_t>(e.low_vertex)] - o;
        vec3 a1 = vertices[static_cast<std::size_t>(e.high_vertex)] - o;
        float h0 = dot(a0, d), h1 = dot(a1, d);
        // dot(a, d) runs from 0 at the origin to dd at the end point, so an edge counts if an end
        // lies between these depths or if its ends lie before and behind the origin.
        if (!((h0 > 0 && h0 < dd) || (h1 > 0 && h1 < dd) || h0 * h1 < 0)) continue;
        vec3 m = cross(a0, a1);
        float candidate;
        // m is the normal of the plane through the eye and the edge. Opposite signs mean the ray
        // passes between the two ends as seen from the eye, and then the distance from the end
        // point to that plane counts.
        if (dot(m, cross(d, a0)) * dot(m, cross(d, a1)) < 0) {
            candidate = std::fabs(dot(m, d)) / length(m);
        } else {
            vec3 c0 = cross(d, a0), c1 = cross(d, a1);
            // The squared distance from the end point to the line from the eye through each edge
            // end. With d = (0,0,10) and a0 = (1,0,5): c0 = (0,10,0), s0 = 100 / 26 and the
            // distance is about 1.96. The nearer end counts.
            float s0 = dot(c0, c0) / dot(a0, a0), s1 = dot(c1, c1) / dot(a1, a1);
            candidate = std::sqrt(s0 < s1 ? s0 : s1);
        }
        if (candidate < distance) distance = candidate;
    }
    distance_out = distance;
    return distance < radius;
}

bool TriangularIndexedMesh::ensure_vertex_tangents(const array<vec2>& texture_coordinates) {
    // Render threads come here at every hit: the flags keep them off the lock once
    // the answer is known (a failure is remembered for the list it was asked with).
    if (tangents_ready_.load(std::memory_order_acquire) && has_vertex_tangents()) return true;
    // Only the address is compared, so a texture list changed in place is not tried again until
    // clear_derived_data runs.
    if (tangents_failed_for_.load(std::memory_order_acquire) == &texture_coordinates) return false;
    std::lock_guard<std::mutex> lock(tangents_mutex_);
    // The tangents are looked for again under the lock, since another thread may have made them
    // while this one waited.
    if (!has_vertex_tangents() && !compute_vertex_tangents(texture_coordinates)) {
        tangents_failed_for_.store(&texture_coordinates, std::memory_order_release);
        return false;
    }
    tangents_ready_.store(true, std::memory_order_release);
    return true;
}

// Finds for each vertex the direction in which the first texture coordinate grows, as the
// least-squares fit of position steps to texture steps over the edges of its faces. uv may be per
// vertex or per corner, with per vertex taken if both counts fit. Empty, invalid or mismatched
// lists clear the tangents and give false.
bool TriangularIndexedMesh::compute_vertex_tangents(const array<vec2>& uv) {
    std::size_t v_count = vertices.size();
    std::size_t n = indices.size();
    if (v_count == 0 || n == 0 || (uv.size() != v_count && uv.size() != n) || !lists_valid()) {
        tangents = array<vec3>();
        return false;
    }
    bool per_corner = uv.size() != v_count;
    struct Sums {
        // The sums of the normal equations. The member uv is the sum of du * dv and has nothing to
        // do with the texture list of the same name outside.
        float uu = 0, uv = 0, vv = 0;
        vec3 up, vp;
    };
    array<Sums> sums(v_count, 0);
    for (std::size_t i = 0; i < v_count; ++i) sums[i] = Sums();
    std::uint32_t f_count = face_count();
    for (std::uint32_t f = 0; f < f_count; ++f) {
        const std::uint32_t* i = indices.data() + 3 * static_cast<std::size_t>(f);
        for (int k = 0; k < 3; ++k) {
            int prev = (k + 2) % 3, next = (k + 1) % 3;
            auto coordinate = [&](int corner) {
                return per_corner ? uv[3 * static_cast<std::size_t>(f) + corner] : uv[i[corner]];
            };
            vec2 c = coordinate(k), cp = coordinate(prev), cn = coordinate(next);
            const vec3& p = vertices[i[k]];
            Sums& s = sums[i[k]];
            // Steps to the two neighbouring corners are taken inside the face, so with per-corner
            // coordinates a texture seam doesn't mix values from both of its sides.
            const float du[2] = {cp.x - c.x, cn.x - c.x};
            const float dv[2] = {cp.y - c.y, cn.y - c.y};
            const vec3 dp[2] = {vertices[i[prev]] - p, vertices[i[next]] - p};
            for (int j = 0; j < 2; ++j) {
                s.uu += du[j] * du[j];
                s.uv += du[j] * dv[j];
                s.vv += dv[j] * dv[j];
                s.up += dp[j] * du[j];
                s.vp += dp[j] * dv[j];
            }
        }
    }
    if (tangents.capacity() < v_count) tangents.reallocate(v_count);
    tangents.set_count(v_count);
    for (std::size_t i = 0; i < v_count; ++i) {
        const Sums& s = sums[i];
        // Zero when the texture steps at the vertex all lie along one line, or when no face uses
        // it. The equations then have no single solution and the tangent becomes the x axis.
        float det = s.uu * s.vv - s.uv * s.uv;
        if (det > -FLT_MIN && det < FLT_MIN)
            tangents[i] = vec3(1, 0, 0);
        else
            tangents[i] = normalized_or_same((s.up * s.vv - s.vp * s.uv) / det);
    }
    return true;
}

// --- topology ---

std::uint32_t TriangularIndexedMesh::face_vertex_indices(std::uint32_t face, std::uint32_t* out) const {
    const std::uint32_t* i = indices.data() + 3 * static_cast<std::size_t>(face);
    out[0] = i[0];
    out[1] = i[1];
    out[2] = i[2];
    return 3;
}

std::uint32_t TriangularIndexedMesh::face_vertices(std::uint32_t face, vec3* out) const {
    corners(face, out[0], out[1], out[2]);
    return 3;
}

// Edge k joins corners k and (k + 1) % 3, in the order build_edges filled them. The edge table
// must be built and face in range, as neither is checked.
std::uint32_t TriangularIndexedMesh::face_edge_indices(std::uint32_t face, std::uint32_t* out) const {
    const std::int32_t* e = face_edges.data() + 3 * static_cast<std::size_t>(face);
    for (int k = 0; k < 3; ++k) out[k] = static_cast<std::uint32_t>(e[k]);
    return 3;
}

bool TriangularIndexedMesh::edge_vertex_indices(std::uint32_t edge, std::uint32_t& a, std::uint32_t& b) const {
    const MeshEdge* e = edge_at(edge);
    if (!e) return false;
    a = static_cast<std::uint32_t>(e->low_vertex);
    b = static_cast<std::uint32_t>(e->high_vertex);
    return true;
}

bool TriangularIndexedMesh::edge_vertices(std::uint32_t edge, vec3& a, vec3& b) const {
    const MeshEdge* e = edge_at(edge);
    if (!e) return false;
    a = vertices[static_cast<std::size_t>(e->low_vertex)];
    b = vertices[static_cast<std::size_t>(e->high_vertex)];
    return true;
}

// face1 is only set when face0 is too, so it can be tested first. At most 2 is reported: further
// faces on an edge are not kept in the table.
std::uint32_t TriangularIndexedMesh::edge_face_count(std::uint32_t edge) const {
    const MeshEdge* e = edge_at(edge);
    if (!e) return 0;
    if (e->face1 != -1) return 2;
    return e->face0 != -1 ? 1 : 0;
}

std::uint32_t TriangularIndexedMesh::edge_faces(std::uint32_t edge, std::uint32_t* faces) const {
    const MeshEdge* e = edge_at(edge);
    if (!e) return 0;
    if (e->face1 != -1) {
        faces[0] = static_cast<std::uint32_t>(e->face0);
        faces[1] = static_cast<std::uint32_t>(e->face1);
        return 2;
    }
    if (e->face0 == -1) return 0;
    faces[0] = static_cast<std::uint32_t>(e->face0);
    return 1;
}

std::uint32_t TriangularIndexedMesh::element_count(std::int32_t kind) const {
    switch (kind) {
        case 1: return vertex_count();
        case 2: return edge_count();
        case 3: return face_count();
        default: return 0;
    }
}

// Kinds as in element_count: 1 vertices, 2 edges, 3 faces. index must be below element_count(kind)
// and points needs room for three entries.
std::uint32_t TriangularIndexedMesh::element_vertices(std::int32_t kind, std::uint32_t index, vec3* points) const {
    switch (kind) {
        case 1: points[0] = vertices[index]; return 1;
        case 2:
            points[0] = vertices[static_cast<std::size_t>(edges[index].low_vertex)];
            points[1] = vertices[static_cast<std::size_t>(edges[index].high_vertex)];
            return 2;
        case 3: return face_vertices(index, points);
        default: return 0;
    }
}

namespace {
// The planes have unit normals, so this is a signed distance, positive on the side the face looks
// to.
float height(const float* plane, const vec3& p) { return plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3]; }
}  // namespace

// Height over face0's plane of the corner of face1 that is not on the edge; its sign tells which
// way the two faces fold. face1 must be set, which the callers check. On a cube with outward faces
// and sides of 1 it is -1, so the edge is convex.
float TriangularIndexedMesh::far_vertex_height(const MeshEdge& e) const {
    const std::uint32_t* i = indices.data() + 3 * static_cast<std::size_t>(e.face1);
    std::uint32_t far = i[0];
    for (int k = 0; k < 3; ++k) {
        std::int32_t v = static_cast<std::int32_t>(i[k]);
        if (v != e.low_vertex && v != e.high_vertex) {
            far = i[k];
            break;
        }
    }
    return height(e.plane0, vertices[far]);
}

bool TriangularIndexedMesh::is_silhouette_edge(std::uint32_t edge, const vec3& eye) const {
    const MeshEdge* e = edge_at(edge);
    if (!e) return false;
    if (e->face1 == -1) return true;
    // Negative only if the eye is in front of one face and behind the other. An eye exactly in one
    // of the planes gives 0 and no silhouette.
    return height(e->plane0, eye) * height(e->plane1, eye) < 0;
}

bool TriangularIndexedMesh::is_concave_edge(std::uint32_t edge) const {
    const MeshEdge* e = edge_at(edge);
    if (!e || e->face1 == -1) return false;
    // Two faces in one plane have height 0 and count as concave, so each edge with two faces is
    // either concave or convex, unless the height is NaN.
    return far_vertex_height(*e) >= 0;
}

bool TriangularIndexedMesh::is_convex_edge(std::uint32_t edge) const {
    const MeshEdge* e = edge_at(edge);
    if (!e || e->face1 == -1) return false;
    return far_vertex_height(*e) < 0;
}

// threshold is a cosine: 0.5 picks edges whose face normals are 60 degrees or more apart. A
// boundary edge is treated as if its cosine were 0, the value edge_cosine gives for it.
bool TriangularIndexedMesh::is_sharp_edge(std::uint32_t edge, float threshold) const {
    const MeshEdge* e = edge_at(edge);
    if (!e) return false;
    if (e->face1 == -1) return threshold >= 0;
    return edge_cosine(edge) <= threshold;
}

float TriangularIndexedMesh::edge_cosine(std::uint32_t edge) const {
    const MeshEdge* e = edge_at(edge);
    if (!e || e->face1 == -1) return 0;
    return e->plane0[0] * e->plane1[0] + e->plane0[1] * e->plane1[1] + e->plane0[2] * e->plane1[2];
}

// Three floats a vertex in list order, or null for an empty list. The pointer refers to the mesh's
// own list, so it is no longer valid once that list is replaced.
const float* TriangularIndexedMesh::vertex_data() const {
    return vertices.empty() ? nullptr : &vertices.data()->x;
}

const std::uint32_t* TriangularIndexedMesh::index_data() const { return indices.empty() ? nullptr : indices.data(); }

}  // namespace x
