// x::IndirectSurface: a surface that stands for another one. It holds a handle to a
// surface and answers the interface by asking it, so that an acceleration structure
// can present itself as the surface it accelerates (the octree and kd-tree meshes
// derive from it). With nothing held, every operation answers as the base interface
// does on the indirect surface itself. Type number 21.
//
// Not forwarded, whatever is held: frame_at_in and the transformed areas (the base
// rules over the forwarded operations), element_count and element_vertices (0), the
// edge classification (not concave, so convex; sharpness and cosine from the
// forwarded faces) and query_edges (-1).
#pragma once

#include "core/geometry/shapes/surface.h"

namespace x {

// Methods of surface that are not overridden here run their base rule on this object and do not
// reach the held surface's own override. A virtual method added to surface therefore needs a
// declaration here and a forwarding body, unless the base rule is wanted. Holding another
// IndirectSurface works, one step per level, but the chain must not lead back to this object,
// since the calls would then never end.
class IndirectSurface : public surface {
public:
    IndirectSurface() = default;
    // explicit keeps a handle from turning into a surface unasked. The handle is not tested: one
    // without an object is accepted, and the base rules then answer.
    explicit IndirectSurface(const iconnector<surface>& surface_handle) : held(surface_handle) {}
    ~IndirectSurface() override = default;

    // The forwarded surface: set when the handle's block holds an object.
    iconnector<surface> held;

    // The held surface, or null when nothing is held.
    surface* target() const noexcept {
        // Looked up at each call and not stored, so a handle assigned later, or a block that has
        // lost its object, takes effect at the next query.
        connector_block* b = held.block();
        // Both levels are tested before get(): the handle may have no block, and a block may have
        // no object. The result is a raw pointer that gives the caller no share in ownership. It
        // is not const although the method is, which lets compute_vertex_tangents change the held
        // surface.
        return b && b->object ? held.get() : nullptr;
    }

    // With a box held this gives 21, not the box's 11, while the trait methods below answer for
    // the box. A cast to a concrete class has to go by the type number of target(), not by those
    // traits.
    std::int32_t type_number() const override { return 21; }

    vec3 point_at(const SurfaceParameter& p) const override;
    vec3 derivative_u(const SurfaceParameter& p) const override;
    vec3 derivative_v(const SurfaceParameter& p) const override;
    // Forwarded as one call and not split into point_at, derivative_u and derivative_v, so a held
    // surface that computes the three together can still do so.
    void point_and_derivatives(const SurfaceParameter& p, vec3* point, vec3* du, vec3* dv) const override;
    vec3 derivative_uu(const SurfaceParameter& p) const override;
    vec3 derivative_uv(const SurfaceParameter& p) const override;
    vec3 derivative_vu(const SurfaceParameter& p) const override;
    vec3 derivative_vv(const SurfaceParameter& p) const override;
    vec3 normal_at(const SurfaceParameter& p) const override;
    transform frame_at(const SurfaceParameter& p) const override;
    void shape_operator(const SurfaceParameter& p, float& a, float& b, float& c, float& d, vec3* du, vec3* dv) const override;
    bool principal_curvatures(const SurfaceParameter& p, float& k1, float& k2, vec3* direction1, vec3* direction2) const override;
    float mean_curvature(const SurfaceParameter& p) const override;
    float gaussian_curvature(const SurfaceParameter& p) const override;
    float area_element(const SurfaceParameter& p) const override;
    float area() const override;
    float piece_area(std::int32_t piece) const override;
    float pieces_area(std::int32_t first, std::int32_t end) const override;
    bool bounding_box(vec3& min, vec3& max) const override;
    bool bounding_sphere(vec3& centre, float& radius) const override;
    SurfaceParameter parameter_at(const vec3& point) const override;
    SurfaceParameter parameter_at_in_piece(const vec3& point, std::int32_t piece_hint) const override;
    vec2 sample_coordinates_at(const vec3& point) const override;
    vec2 sample_coordinates_of(const SurfaceParameter& p) const override;
    bool intersect(const Ray& ray, transform& frame) const override;
    bool intersect_piece(const Ray& ray, transform& frame, std::int32_t& piece) const override;
    std::uint32_t intersect_all(const Ray& ray, array<transform>& frames) const override;
    std::uint32_t intersect_all_pieces(const Ray& ray, array<transform>& frames, array<std::int32_t>& pieces) const override;
    bool is_hit(const Ray& ray) const override;
    bool touches(const Ray& ray) const override;
    bool nearest_silhouette_edge(const Ray& ray, float radius, float& distance) const override;
    vec3 normal_at_point(const vec3& point) const override;
    transform frame_at_point(const vec3& point) const override;
    float signed_distance(const vec3& point) const override;
    // No default for tolerance is declared here, and default arguments follow the static type, so
    // a call made on an IndirectSurface must give one.
    bool is_outside(const vec3& point, float tolerance) const override;
    bool is_inside(const vec3& point, float tolerance) const override;
    bool is_on_surface(const vec3& point, float tolerance) const override;
    bool is_polyhedral() const override;
    std::uint32_t vertex_count() const override;
    vec3 vertex(std::uint32_t index) const override;
    std::uint32_t face_vertex_count(std::uint32_t face) const override;
    std::uint32_t face_vertex_indices(std::uint32_t face, std::uint32_t* indices) const override;
    std::uint32_t face_vertices(std::uint32_t face, vec3* points) const override;
    std::uint32_t edge_count() const override;
    std::uint32_t face_edge_count(std::uint32_t face) const override;
    std::uint32_t face_edge_indices(std::uint32_t face, std::uint32_t* indices) const override;
    bool edge_vertex_indices(std::uint32_t edge, std::uint32_t& a, std::uint32_t& b) const override;
    bool edge_vertices(std::uint32_t edge, vec3& a, vec3& b) const override;
    std::uint32_t edge_face_count(std::uint32_t edge) const override;
    std::uint32_t edge_faces(std::uint32_t edge, std::uint32_t* faces) const override;
    bool is_silhouette_edge(std::uint32_t edge, const vec3& viewpoint) const override;
    vec3 face_normal(std::uint32_t face) const override;
    bool has_vertex_normals() const override;
    vec3 vertex_normal(std::uint32_t index) const override;
    bool has_corner_normals() const override;
    vec3 corner_normal(std::uint32_t face, std::uint32_t corner) const override;
    bool face_corner_normals(std::uint32_t face, vec3* normals) const override;
    bool has_vertex_tangents() const override;
    vec3 vertex_tangent(std::uint32_t index) const override;
    bool compute_vertex_tangents(const array<vec2>& texture_coordinates) override;
    const float* vertex_data() const override;
    const std::uint32_t* index_data() const override;
    bool is_empty() const override;
    // A held plane answers false and a held box true, so ask this before relying on bounding_box
    // or bounding_sphere.
    bool is_bounded() const override;
    bool is_solid() const override;
    bool has_triangle_domain() const override;
    bool is_finite_area() const override;
    bool has_point_parameter() const override;
    bool has_unique_point_parameter() const override;
    bool has_shading_normals() const override;
    bool is_flat() const override;
    // Independent of is_flat: a held plane is flat but not area uniform, a held box is both.
    bool is_area_uniform() const override;
    std::uint32_t piece_count() const override;
    bool is_composite() const override;
    bool is_samplable() const override;
    bool is_convex() const override;
    bool is_primitive() const override;
    bool is_valid() const override;
    bool is_quadric() const override;
    bool is_disk() const override;
    bool is_degenerate_at_inner_v(float v) const override;
    bool is_degenerate_at_v(float v) const override;
    vec3 center() const override;
    vec3 piece_center(std::int32_t piece) const override;
    bool is_valid_parameter(const SurfaceParameter& p) const override;
    // Const although p may change: the parameter belongs to the caller and is no part of the
    // surface.
    bool clamp_parameter(SurfaceParameter& p, float tolerance) const override;
};

}  // namespace x
