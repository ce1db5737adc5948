// The open quadric walls and the flat ring of the surface family, all around the local
// z axis in the identity placement:
//   x::cylinder (type 8): radius r, from z = 0 to z = h; P(u, v) = (r cos 2pi u, r sin
//     2pi u, v h).
//   x::cone (type 9): radius r0 at z = 0, r1 at z = h (0 makes an apex); P(u, v) = (rho
//     cos 2pi u, rho sin 2pi u, v h) with rho = r0 + v (r1 - r0).
//   x::disk (type 12): the ring ri <= |p| <= R of the plane z = 0, facing +z; u runs
//     outwards, v around: P(u, v) = (rho cos 2pi v, rho sin 2pi v, 0), rho = ri + u (R -
//     ri).
// None has caps or an inside; a closed shape is assembled from several. Both ends of a
// wall (z = 0 and z = h) and both radii of a ring belong to the surface. A wall of
// height 0 and a ring of no width are never hit and answer no NaN.
#pragma once

#include "core/geometry/shapes/surface.h"

namespace x {

// One crossing of a wall: the ray parameter and the surface parameter there.
struct WallRoot {
    float t, u, v;
};

// The angle of (x, y) as a fraction of a turn, in [0, 1).
float turn_of(float x, float y);

class cylinder : public SurfaceFrame<ident> {
public:
    float h = 1, r = 1;

    cylinder() = default;
    cylinder(float height, float radius) : h(height), r(radius) {}

    // The crossings the ray accepts within 0 <= z <= h, in the quadratic's order (not
    // sorted); answers their count (0 to 2).
    int ray_roots(const Ray& ray, WallRoot* roots) const;

    vec3 point_at(const SurfaceParameter& p) const override;
    vec3 derivative_u(const SurfaceParameter& p) const override;
    vec3 derivative_v(const SurfaceParameter& p) const override;
    void point_and_derivatives(const SurfaceParameter& p, vec3* point, vec3* du, vec3* dv) const override;
    vec3 derivative_uu(const SurfaceParameter& p) const override;
    vec3 derivative_uv(const SurfaceParameter& p) const override;
    vec3 derivative_vv(const SurfaceParameter& p) const override;
    vec3 normal_at(const SurfaceParameter& p) const override;
    float area_element(const SurfaceParameter& p) const override;
    float area() const override;
    bool bounding_box(vec3& min, vec3& max) const override;
    bool intersect(const Ray& ray, transform& frame) const override;
    std::uint32_t intersect_all(const Ray& ray, array<transform>& frames) const override;
    bool is_hit(const Ray& ray) const override;
    float signed_distance(const vec3& point) const override;
    vec3 center() const override { return vec3(0, 0, h / 2); }
    SurfaceParameter local_parameter_at(const vec3& local) const override;

    std::int32_t type_number() const override { return 8; }
    bool is_bounded() const override { return true; }
    bool is_solid() const override { return false; }
    bool has_triangle_domain() const override { return false; }
    bool is_finite_area() const override { return true; }
    bool has_point_parameter() const override { return true; }
    bool is_flat() const override { return false; }
    bool is_area_uniform() const override { return true; }
    std::uint32_t piece_count() const override { return 1; }
    bool is_composite() const override { return false; }
    bool is_samplable() const override { return true; }
    bool is_convex() const override { return false; }
    bool is_primitive() const override { return true; }
    bool is_valid() const override { return true; }
    bool is_quadric() const override { return true; }
    bool is_disk() const override { return false; }
    bool is_degenerate_at_inner_v(float) const override { return false; }
    bool is_degenerate_at_v(float) const override { return false; }
};

class cone : public SurfaceFrame<ident> {
public:
    float h = 1, r0 = 1, r1 = 0;

    cone() = default;
    cone(float height, float base_radius, float top_radius) : h(height), r0(base_radius), r1(top_radius) {}

    // As the cylinder's.
    int ray_roots(const Ray& ray, WallRoot* roots) const;
    float radius_at(float v) const { return r0 + v * (r1 - r0); }

    vec3 point_at(const SurfaceParameter& p) const override;
    vec3 derivative_u(const SurfaceParameter& p) const override;
    vec3 derivative_v(const SurfaceParameter& p) const override;
    void point_and_derivatives(const SurfaceParameter& p, vec3* point, vec3* du, vec3* dv) const override;
    vec3 normal_at(const SurfaceParameter& p) const override;
    float area_element(const SurfaceParameter& p) const override;
    float area() const override;
    bool bounding_box(vec3& min, vec3& max) const override;
    bool intersect(const Ray& ray, transform& frame) const override;
    std::uint32_t intersect_all(const Ray& ray, array<transform>& frames) const override;
    bool is_hit(const Ray& ray) const override;
    float signed_distance(const vec3& point) const override;
    vec3 center() const override { return vec3(0, 0, h / 2); }
    SurfaceParameter local_parameter_at(const vec3& local) const override;

    std::int32_t type_number() const override { return 9; }
    bool is_bounded() const override { return true; }
    bool is_solid() const override { return false; }
    bool has_triangle_domain() const override { return false; }
    bool is_finite_area() const override { return true; }
    bool has_point_parameter() const override { return true; }
    bool is_flat() const override { return false; }
    bool is_area_uniform() const override { return false; }
    std::uint32_t piece_count() const override { return 1; }
    bool is_composite() const override { return false; }
    bool is_samplable() const override { return true; }
    bool is_convex() const override { return false; }
    bool is_primitive() const override { return true; }
    bool is_valid() const override { return true; }
    bool is_quadric() const override { return true; }
    bool is_disk() const override { return false; }
    bool is_degenerate_at_inner_v(float) const override { return false; }
    bool is_degenerate_at_v(float v) const override { return (v == 0 && r0 == 0) || (v == 1 && r1 == 0); }
};

class disk : public SurfaceFrame<ident> {
public:
    float R = 1, ri = 0;

    disk() = default;
    disk(float outer, float inner) : R(outer), ri(inner) {}

    // Where the ray crosses the ring: its parameter t and point; false for a ray in the
    // plane, outside its segment, or off the ring.
    bool ray_test(const Ray& ray, float& t, vec3& point) const;

    vec3 point_at(const SurfaceParameter& p) const override;
    void point_and_derivatives(const SurfaceParameter& p, vec3* point, vec3* du, vec3* dv) const override;
    vec3 normal_at(const SurfaceParameter&) const override { return vec3(0, 0, 1); }
    transform frame_at(const SurfaceParameter& p) const override;
    float area_element(const SurfaceParameter& p) const override;
    float area() const override;
    bool bounding_box(vec3& min, vec3& max) const override;
    bool intersect(const Ray& ray, transform& frame) const override;
    std::uint32_t intersect_all(const Ray& ray, array<transform>& frames) const override;
    bool is_hit(const Ray& ray) const override;
    vec3 center() const override { return vec3(0, 0, 0); }
    SurfaceParameter local_parameter_at(const vec3& local) const override;

    std::int32_t type_number() const override { return 12; }
    bool is_bounded() const override { return true; }
    bool is_solid() const override { return false; }
    bool has_triangle_domain() const override { return false; }
    bool is_finite_area() const override { return true; }
    bool has_point_parameter() const override { return true; }
    bool is_flat() const override { return true; }
    bool is_area_uniform() const override { return false; }
    std::uint32_t piece_count() const override { return 1; }
    bool is_composite() const override { return false; }
    bool is_samplable() const override { return true; }
    bool is_convex() const override { return false; }
    bool is_primitive() const override { return true; }
    bool is_valid() const override { return true; }
    bool is_quadric() const override { return false; }
    bool is_disk() const override { return true; }
    bool is_degenerate_at_inner_v(float v) const override { return v == 0 && ri == 0; }
    bool is_degenerate_at_v(float) const override { return false; }
};

}  // namespace x
