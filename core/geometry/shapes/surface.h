// x::surface: the geometry interface every geometric kind implements (plane,
// triangle, sphere, box, mesh, and the wrappers around another surface).
//
// A wide interface whose default bodies give a usable answer for any parametric
// surface or a neutral one, so a kind overrides only what it supports. A kind that
// provides point_at gets derivatives, normals, frames, curvatures and areas from
// central differences with the step `derivative_step` in parameter space (second
// differences with `second_derivative_step`), and
// intersect_all from repeated intersect. The rest answers neutrally: no hit, no
// bounds, no pieces, no topology.
//
// The operations are in interface order (the destructor first). Points and vectors
// are x::vec3, frames x::transform, parameters x::SurfaceParameter. Output arrays
// passed as pointers must have room for the count the matching count operation
// answers (face_vertex_count and so on).
#pragma once

#include "core/base/iconnector.h"
#include "core/math/ray.h"
#include "core/math/transform.h"
#include "core/math/vec2.h"
#include "core/math/vec3.h"
#include "core/base/xarray.h"

#include <cstdint>

namespace x {

class surface {
public:
    // The finite-difference step of the numerical defaults, in parameter space.
    static constexpr float derivative_step = 1e-5f;
    // The step of the numerical second derivatives: large enough for float points to
    // resolve a second difference.
    static constexpr float second_derivative_step = 1.0f / 64;
    // The tolerance touches() uses for "inside the solid".
    static constexpr float epsilon = 1e-5f;

    // Called for each edge near the point of query_edges with the running squared
    // radius, which it may shrink; answers whether it took the edge.
    using edge_visitor = bool (*)(std::int32_t edge, float* squared_radius, void* context);

    surface() = default;
    surface(const surface&) = default;
    surface& operator=(const surface&) = default;
    virtual ~surface() = default;

    // --- points and derivatives ---
    virtual vec3 point_at(const SurfaceParameter& p) const;
    virtual vec3 derivative_u(const SurfaceParameter& p) const;
    virtual vec3 derivative_v(const SurfaceParameter& p) const;
    // Each output that is not null receives P, dP/du, dP/dv.
    virtual void point_and_derivatives(const SurfaceParameter& p, vec3* point, vec3* du, vec3* dv) const;
    virtual vec3 derivative_uu(const SurfaceParameter& p) const;
    virtual vec3 derivative_uv(const SurfaceParameter& p) const;
    virtual vec3 derivative_vu(const SurfaceParameter& p) const;
    virtual vec3 derivative_vv(const SurfaceParameter& p) const;
    // The unit normal dP/du x dP/dv (left as computed when shorter than FLT_MIN).
    virtual vec3 normal_at(const SurfaceParameter& p) const;
    // First axis along dP/du, second dP/dv made perpendicular, third their cross
    // product, origin P; kind 1.
    virtual transform frame_at(const SurfaceParameter& p) const;
    // frame_at carried through t: axes mapped by t's axes, the normal's direction through
    // t's inverse transpose when t may scale unequally, origin the given point or
    // t applied to P, kind the largest of both kinds and 1.
    virtual transform frame_at_in(const SurfaceParameter& p, const transform& t, const vec3* origin) const;

    // --- curvature ---
    // The Weingarten matrix [[a, b], [c, d]]; du and dv (when not null) receive the
    // first derivatives it was built from.
    virtual void shape_operator(const SurfaceParameter& p, float& a, float& b, float& c, float& d, vec3* du,
                                vec3* dv) const;
    // The principal curvatures k1 <= k2, the negated eigenvalues of the shape
    // operator, and (when asked) their unit directions in space; false when the
    // eigenvalues are complex.
    virtual bool principal_curvatures(const SurfaceParameter& p, float& k1, float& k2, vec3* direction1,
                                      vec3* direction2) const;
    virtual float mean_curvature(const SurfaceParameter& p) const;
    virtual float gaussian_curvature(const SurfaceParameter& p) const;

    // --- areas ---
    virtual float area_element(const SurfaceParameter& p) const;
    virtual float area() const;
    // Midpoint rule on a 20 x 20 grid of the unit square.
    virtual float piece_area(std::int32_t piece) const;
    virtual float pieces_area(std::int32_t first, std::int32_t end) const;
    virtual float transformed_area(const transform& t) const;
    virtual float transformed_piece_area(std::int32_t piece, const transform& t) const;
    virtual float transformed_pieces_area(std::int32_t first, std::int32_t end, const transform& t) const;

    // --- bounds and inverse parametrisation ---
    virtual bool bounding_box(vec3& min, vec3& max) const;
    virtual bool bounding_sphere(vec3& centre, float& radius) const;
    virtual SurfaceParameter parameter_at(const vec3& point) const;
    virtual SurfaceParameter parameter_at_in_piece(const vec3& point, std::int32_t piece_hint) const;
    virtual vec2 sample_coordinates_at(const vec3& point) const;
    // (u, v) on the unit square; ((1 - u)^2, 1 - v / (1 - u)) on the triangle domain.
    virtual vec2 sample_coordinates_of(const SurfaceParameter& p) const;

    // --- rays ---
    // The closest accepted hit and the local frame there (origin = the hit point).
    virtual bool intersect(const Ray& ray, transform& frame) const;
    virtual bool intersect_piece(const Ray& ray, transform& frame, std::int32_t& piece) const;
    // Every hit along the ray in ray order, the array emptied first; returns the count.
    virtual std::uint32_t intersect_all(const Ray& ray, array<transform>& frames) const;
    virtual std::uint32_t intersect_all_pieces(const Ray& ray, array<transform>& frames,
                                               array<std::int32_t>& pieces) const;
    virtual bool is_hit(const Ray& ray) const;
    virtual bool touches(const Ray& ray) const;
    virtual bool nearest_silhouette_edge(const Ray& ray, float radius, float& distance) const;
    virtual vec3 normal_at_point(const vec3& point) const;
    virtual transform frame_at_point(const vec3& point) const;

    // --- solids ---
    // Positive outside; the largest float when the kind has no inside.
    virtual float signed_distance(const vec3& point) const;
    virtual bool is_outside(const vec3& point, float tolerance) const;
    virtual bool is_inside(const vec3& point, float tolerance) const;
    virtual bool is_on_surface(const vec3& point, float tolerance) const;

    // --- topology ---
    virtual bool is_polyhedral() const;
    virtual std::uint32_t vertex_count() const;
    virtual vec3 vertex(std::uint32_t index) const;
    virtual std::uint32_t face_vertex_count(std::uint32_t face) const;
    virtual std::uint32_t face_vertex_indices(std::uint32_t face, std::uint32_t* indices) const;
    virtual std::uint32_t face_vertices(std::uint32_t face, vec3* points) const;
    virtual std::uint32_t edge_count() const;
    virtual std::uint32_t face_edge_count(std::uint32_t face) const;
    virtual std::uint32_t face_edge_indices(std::uint32_t face, std::uint32_t* indices) const;
    virtual bool edge_vertex_indices(std::uint32_t edge, std::uint32_t& a, std::uint32_t& b) const;
    virtual bool edge_vertices(std::uint32_t edge, vec3& a, vec3& b) const;
    // 1 for a boundary edge, 2 for an interior one.
    virtual std::uint32_t edge_face_count(std::uint32_t edge) const;
    virtual std::uint32_t edge_faces(std::uint32_t edge, std::uint32_t* faces) const;
    // Element kinds: 1 vertices, 2 edges, 3 faces.
    virtual std::uint32_t element_count(std::int32_t kind) const;
    virtual std::uint32_t element_vertices(std::int32_t kind, std::uint32_t index, vec3* points) const;
    virtual bool is_silhouette_edge(std::uint32_t edge, const vec3& viewpoint) const;
    virtual bool is_concave_edge(std::uint32_t edge) const;
    virtual bool is_convex_edge(std::uint32_t edge) const;
    virtual bool is_sharp_edge(std::uint32_t edge, float threshold) const;
    // The cosine between the normals of an interior edge's two faces; 0 otherwise.
    virtual float edge_cosine(std::uint32_t edge) const;
    // Without a visitor: the nearest edge within the radius, or -1. With one: every
    // edge within the shrinking radius is offered to it, and the answer is -1.
    virtual std::int32_t query_edges(const vec3& point, const vec3& reference, float& squared_radius,
                                     edge_visitor visitor, void* context) const;
    // (Q1 - Q0) x (Q2 - Q0) of the face's first three vertices, not normalised; zero
    // for a face of fewer than three.
    virtual vec3 face_normal(std::uint32_t face) const;
    virtual bool has_vertex_normals() const;
    virtual vec3 vertex_normal(std::uint32_t index) const;
    virtual bool has_corner_normals() const;
    virtual vec3 corner_normal(std::uint32_t face, std::uint32_t corner) const;
    virtual bool face_corner_normals(std::uint32_t face, vec3* normals) const;
    virtual bool has_vertex_tangents() const;
    virtual vec3 vertex_tangent(std::uint32_t index) const;
    virtual bool compute_vertex_tangents(const array<vec2>& texture_coordinates);
    // Tangents for render threads: stored ones, else computed once, whichever thread
    // asks first. False when the surface has none and can make none from the list.
    virtual bool ensure_vertex_tangents(const array<vec2>& texture_coordinates);
    virtual const float* vertex_data() const;
    virtual const std::uint32_t* index_data() const;

    // --- what the kind is ---
    virtual std::int32_t type_number() const;
    virtual bool is_empty() const;
    virtual bool is_bounded() const;
    virtual bool is_solid() const;
    virtual bool has_triangle_domain() const;
    virtual bool is_finite_area() const;
    virtual bool has_point_parameter() const;
    virtual bool has_unique_point_parameter() const;
    virtual bool has_shading_normals() const;
    virtual bool is_flat() const;
    virtual bool is_area_uniform() const;
    virtual std::uint32_t piece_count() const;
    virtual bool is_composite() const;
    virtual bool is_samplable() const;
    virtual bool is_convex() const;
    virtual bool is_primitive() const;
    virtual bool is_valid() const;
    virtual bool is_quadric() const;
    virtual bool is_disk() const;
    virtual bool is_degenerate_at_inner_v(float v) const;
    virtual bool is_degenerate_at_v(float v) const;

    // --- domain ---
    virtual vec3 center() const;
    virtual vec3 piece_center(std::int32_t piece) const;
    virtual bool is_valid_parameter(const SurfaceParameter& p) const;
    // Moves a parameter lying within the tolerance outside the domain onto it.
    virtual bool clamp_parameter(SurfaceParameter& p, float tolerance) const;
};

// The placement of a kind that has none: local and world coordinates coincide.
struct ident {
    // The identity (kind 0) that stands for this frame where a transform is wanted.
    static const transform& frame() noexcept;
    vec3 inverse_point(const vec3& p) const noexcept { return p; }
};

// A kind placed by a frame F (x::ident or x::transform). It implements its inverse
// parametrisation once, in local coordinates; the point operations map the point into
// the frame first.
template <class F>
class SurfaceFrame : public surface {
public:
    F placement{};

    // The kind's inverse parametrisation in local coordinates; default (0, 0, 0, 0).
    virtual SurfaceParameter local_parameter_at(const vec3&) const { return SurfaceParameter(0, 0, 0, 0); }
    virtual SurfaceParameter local_parameter_at_in_piece(const vec3&, std::int32_t) const {
        return SurfaceParameter(0, 0, 0, 0);
    }
    virtual vec2 local_sample_coordinates_at(const vec3& local) const {
        return sample_coordinates_of(local_parameter_at(local));
    }

    SurfaceParameter parameter_at(const vec3& point) const override {
        return local_parameter_at(placement.inverse_point(point));
    }
    SurfaceParameter parameter_at_in_piece(const vec3& point, std::int32_t piece) const override {
        return local_parameter_at_in_piece(placement.inverse_point(point), piece);
    }
    vec2 sample_coordinates_at(const vec3& point) const override {
        return local_sample_coordinates_at(placement.inverse_point(point));
    }
};

}  // namespace x

// An empty surface handle reads as the bare interface: type 0, no pieces, no hit.
OXEL_DEFAULT_INSTANCE(x::surface)
