// x::TriangularIndexedMesh: the indexed triangle mesh of the renderer. Vertex
// positions, three vertex indices per face in winding order, optional shading normals
// (one per vertex, or one per face corner), optional per-vertex tangents, and derived
// topology: an edge table holding the planes of the faces on both sides of every
// edge, and the three edge numbers of every face.
//
// The accessors index the lists without checks; lists that come from outside go in
// through set_lists, which refuses an index list that the vertex list cannot serve.
// The derived data describes the lists it was built from: whoever replaces vertices
// or indices calls clear_derived_data. Render threads share a mesh read-only; the
// edge table is built before they start, or through ensure_edges, which builds it
// once under a lock.
#pragma once

#include "core/geometry/mesh/edge_tree.h"
#include "core/geometry/shapes/surface.h"
#include "core/geometry/shapes/triangle.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace x {

class Log;

struct MeshEdge {
    std::int32_t low_vertex = -1;
    std::int32_t high_vertex = -1;
    // face1 is -1 for a boundary edge.
    std::int32_t face0 = -1;
    std::int32_t face1 = -1;
    // Unit face normal and offset d = -(n . p0) of each face.
    float plane0[4] = {0, 0, 0, 0};
    float plane1[4] = {0, 0, 0, 0};
};

// Reserved per-face words, -1 when unset.
struct MeshFaceRecord {
    std::int32_t value[4] = {-1, -1, -1, -1};
};

class TriangularIndexedMesh : public SurfaceFrame<ident> {
public:
    array<vec3> vertices;
    array<std::uint32_t> indices;
    array<vec3> normals;
    array<vec3> tangents;
    array<MeshEdge> edges;
    // Entry 3f + k: the edge from corner k to corner (k + 1) mod 3 of face f.
    array<std::int32_t> face_edges;
    array<MeshFaceRecord> face_records;
    bool per_corner_normals = false;
    // Over the edge table; built by the first query_edges, never copied.
    EdgeTree edge_tree;

    TriangularIndexedMesh() = default;
    TriangularIndexedMesh(const TriangularIndexedMesh& other);
    TriangularIndexedMesh& operator=(const TriangularIndexedMesh& other);
    ~TriangularIndexedMesh() override = default;

    // --- lists from outside ---
    // Whether the index list can be read: a multiple of three long, every index below
    // the vertex count.
    bool lists_valid() const;
    // Replaces the lists with copies of the given ones. An index list that fails the
    // test above is refused: an "Error: " line, false, the mesh unchanged. A normal
    // list that fits neither one-per-vertex nor one-per-corner is dropped with a
    // "Warning: " line. Derived data is cleared.
    bool set_lists(const array<vec3>& vertex_list, const array<std::uint32_t>& index_list,
                   const array<vec3>& normal_list, Log& log);
    // Empties edges, face_edges, face_records and edge_tree (and the readiness of the
    // edge table).
    void clear_derived_data();

    // --- bulk operations ---
    // Rebuilds edges and face_edges from vertices and indices; false when an edge has
    // more than two faces (it keeps the first two) or the index list is not valid
    // (then the table stays empty).
    bool build_edges();
    // Builds the edge table unless built; safe to call from several threads at once.
    void ensure_edges();
    // The mesh as lines: two vertex indices per edge, each edge once (the lower
    // index first, in the order of the lower index). Made on first use, once under a
    // lock, far lighter than the edge table (8 bytes an edge), and emptied with the
    // other derived data; empty when the index list is not valid.
    const array<std::uint32_t>& line_indices() const;
    // One unit normal per vertex: the sum of the unit normals of its faces.
    void compute_vertex_normals();
    // Bakes the transform into vertices, normals and tangents; rebuilds a built edge
    // table. The winding is kept.
    void apply_transform(const transform& t);

    // --- edits (each leaves the derived data empty) ---
    // Every triangle becomes four and every vertex moves by a smoothing rule; the
    // result has V + 3T vertices, the second listing of a shared edge leaving one
    // vertex no triangle uses. The parent lists, when given, receive for each new
    // vertex V + k the two ends of its edge (all bits set for the unused ones). The
    // normals are dropped. False, nothing changed, when the lists are not valid or
    // the result would not fit 32-bit indices.
    bool subdivide(array<std::uint32_t>* first_parent, array<std::uint32_t>* second_parent);
    // Joins the vertices closer than the tolerance (at most the 512 nearest per
    // group): the indices are redirected to the first vertex of each group, the
    // vertex list keeps its length. Vertex normals are computed again, corner normals
    // dropped. Answers the number of groups formed.
    std::uint32_t weld_vertices(float tolerance);
    // One normal per corner: the average of the face normals around its vertex that
    // lie within the angle (radians) of the first face of their cluster.
    void smooth_normals(float angle);
    // Reverses the winding and the normals.
    void flip_normals();

    // The nearest-edge visitor of query_edges; its context is an EdgeQuery.
    struct EdgeQuery {
        const TriangularIndexedMesh* mesh;
        vec3 point;
        vec3 reference;
        std::int32_t result;
    };
    static bool nearest_edge_visitor(std::int32_t edge, float* squared_radius, void* context);
    // Builds the edge table and the edge tree first when missing (once, under a lock).
    std::int32_t query_edges(const vec3& point, const vec3& reference, float& squared_radius, edge_visitor visitor,
                             void* context) const override;

    // --- faces ---
    std::uint32_t face_count() const { return static_cast<std::uint32_t>(indices.size() / 3); }
    // (p1 - p0) x (p2 - p0), unit unless shorter than FLT_MIN.
    vec3 face_normal(std::uint32_t face) const override;
    // Normal layout: 0 none (or a list that fits no layout), 1 per vertex, 2 per corner.
    int normal_layout() const;

    // --- geometry ---
    vec3 point_at(const SurfaceParameter& p) const override;
    vec3 derivative_u(const SurfaceParameter& p) const override;
    vec3 normal_at(const SurfaceParameter& p) const override;
    transform frame_at(const SurfaceParameter& p) const override;
    transform frame_at_in(const SurfaceParameter& p, const transform& t, const vec3* origin) const override;
    // The in-plane axes of a face in the frame t, from which frame_at_in starts every
    // frame on the face, and frame_at_in from them: a caller that keeps a face's axes
    // gets the same frames without working them out at every hit.
    void face_axes_in(std::uint32_t face, const transform& t, vec3& x, vec3& y) const;
    transform frame_from_axes(const SurfaceParameter& p, const transform& t, const vec3* origin, const vec3& x,
                              const vec3& y) const;
    // Without normals every frame_at_in on a face has the same axes and kind: those, at
    // the origin; false when the mesh has normals.
    bool flat_face_frame_in(std::uint32_t face, const transform& t, transform& frame) const;
    // What frame_at_in works out of a face before it looks at the parameter: its axes
    // and its corners in the frame t. A caller that draws many points on few faces
    // keeps them, and frame_from_kept gives frame_at_in(p, t, nullptr) bit for bit.
    struct KeptFace {
        vec3 x, y;
        vec3 corners[3];
        // Without normals the frame's axes and kind do not change over the face: kept
        // whole (origin aside).
        bool flat = false;
        transform axes;
    };
    void keep_face_in(std::uint32_t face, const transform& t, KeptFace& kept) const;
    transform frame_from_kept(const SurfaceParameter& p, const transform& t, const KeptFace& kept) const;
    void shape_operator(const SurfaceParameter& p, float& a, float& b, float& c, float& d, vec3* du,
                        vec3* dv) const override;
    float piece_area(std::int32_t piece) const override;
    float transformed_piece_area(std::int32_t piece, const transform& t) const override;
    bool bounding_box(vec3& min, vec3& max) const override;
    vec3 center() const override;
    vec3 piece_center(std::int32_t piece) const override;
    SurfaceParameter parameter_at_in_piece(const vec3& point, std::int32_t piece) const override;
    SurfaceParameter local_parameter_at(const vec3& point) const override;
    // Closest hit over all faces, both segment ends included; a later face at the
    // same t wins.
    bool intersect_piece(const Ray& ray, transform& frame, std::int32_t& piece) const override;
    bool intersect(const Ray& ray, transform& frame) const override;
    // Every hit in face order (not sorted by t).
    std::uint32_t intersect_all_pieces(const Ray& ray, array<transform>& frames,
                                       array<std::int32_t>& pieces) const override;
    std::uint32_t intersect_all(const Ray& ray, array<transform>& frames) const override;
    // Any hit strictly inside the segment (ends excluded unless open).
    bool is_hit(const Ray& ray) const override;
    float signed_distance(const vec3& point) const override;
    bool nearest_silhouette_edge(const Ray& ray, float radius, float& distance) const override;
    bool compute_vertex_tangents(const array<vec2>& texture_coordinates) override;
    bool ensure_vertex_tangents(const array<vec2>& texture_coordinates) override;

    // --- topology ---
    bool is_polyhedral() const override { return true; }
    std::uint32_t vertex_count() const override { return static_cast<std::uint32_t>(vertices.size()); }
    vec3 vertex(std::uint32_t index) const override { return vertices[index]; }
    std::uint32_t face_vertex_count(std::uint32_t) const override { return 3; }
    std::uint32_t face_vertex_indices(std::uint32_t face, std::uint32_t* out) const override;
    std::uint32_t face_vertices(std::uint32_t face, vec3* out) const override;
    std::uint32_t edge_count() const override { return static_cast<std::uint32_t>(edges.size()); }
    std::uint32_t face_edge_count(std::uint32_t) const override { return 3; }
    std::uint32_t face_edge_indices(std::uint32_t face, std::uint32_t* out) const override;
    bool edge_vertex_indices(std::uint32_t edge, std::uint32_t& a, std::uint32_t& b) const override;
    bool edge_vertices(std::uint32_t edge, vec3& a, vec3& b) const override;
    std::uint32_t edge_face_count(std::uint32_t edge) const override;
    std::uint32_t edge_faces(std::uint32_t edge, std::uint32_t* faces) const override;
    std::uint32_t element_count(std::int32_t kind) const override;
    std::uint32_t element_vertices(std::int32_t kind, std::uint32_t index, vec3* points) const override;
    bool is_silhouette_edge(std::uint32_t edge, const vec3& eye) const override;
    bool is_concave_edge(std::uint32_t edge) const override;
    bool is_convex_edge(std::uint32_t edge) const override;
    bool is_sharp_edge(std::uint32_t edge, float threshold) const override;
    float edge_cosine(std::uint32_t edge) const override;
    bool has_vertex_normals() const override { return normal_layout() == 1; }
    vec3 vertex_normal(std::uint32_t index) const override { return normals[index]; }
    bool has_corner_normals() const override { return normal_layout() == 2; }
    vec3 corner_normal(std::uint32_t face, std::uint32_t corner) const override;
    bool face_corner_normals(std::uint32_t face, vec3* out) const override;
    bool has_vertex_tangents() const override { return !vertices.empty() && tangents.size() == vertices.size(); }
    vec3 vertex_tangent(std::uint32_t index) const override { return tangents[index]; }
    const float* vertex_data() const override;
    const std::uint32_t* index_data() const override;

    // --- what the kind is ---
    std::int32_t type_number() const override { return 18; }
    bool is_empty() const override { return vertices.empty() || indices.empty(); }
    bool is_bounded() const override { return true; }
    bool is_solid() const override { return false; }
    bool has_triangle_domain() const override { return true; }
    bool is_finite_area() const override { return true; }
    bool has_point_parameter() const override { return true; }
    bool has_shading_normals() const override { return !normals.empty(); }
    bool is_flat() const override { return true; }
    bool is_area_uniform() const override { return true; }
    std::uint32_t piece_count() const override { return face_count(); }
    bool is_composite() const override { return true; }
    bool is_samplable() const override { return true; }
    bool is_convex() const override { return false; }
    bool is_primitive() const override { return false; }
    bool is_valid() const override { return true; }
    bool is_quadric() const override { return false; }
    bool is_disk() const override { return false; }
    bool is_degenerate_at_inner_v(float) const override { return false; }
    bool is_degenerate_at_v(float) const override { return false; }

private:
    void corners(std::uint32_t face, vec3& a, vec3& b, vec3& c) const {
        const std::uint32_t* i = indices.data() + 3 * static_cast<std::size_t>(face);
        a = vertices[i[0]];
        b = vertices[i[1]];
        c = vertices[i[2]];
    }
    // The interpolated (unnormalised) shading normal; false without usable normals.
    bool interpolated_normal(std::uint32_t face, const float* w, vec3& n) const;
    // A frame's axes and kind from the face's axes x, y in t and the corner weights w;
    // its origin is left to the caller.
    transform axes_frame(std::uint32_t f, const float* w, const transform& t, const vec3& x, const vec3& y) const;
    const MeshEdge* edge_at(std::uint32_t edge) const { return edge < edges.size() ? &edges[edge] : nullptr; }
    // The far vertex of face1's plane value under plane0.
    float far_vertex_height(const MeshEdge& e) const;

    std::atomic<bool> edges_ready_{false};
    std::mutex edges_mutex_;
    std::atomic<bool> tangents_ready_{false};
    std::atomic<const array<vec2>*> tangents_failed_for_{nullptr};
    std::mutex tangents_mutex_;
    std::atomic<bool> edge_tree_ready_{false};
    std::mutex edge_tree_mutex_;
    mutable array<std::uint32_t> line_indices_;
    mutable std::atomic<bool> line_indices_ready_{false};
    mutable std::mutex line_indices_mutex_;
};

}  // namespace x
