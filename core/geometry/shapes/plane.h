// x::plane: the infinite flat surface, surface type 1. to_plane maps a point to plane
// coordinates (a, b, h): (a, b) is the surface parameter of its foot on the plane and
// h its signed height; the plane is h = 0. With an orthonormal to_plane, h is the true
// signed distance and the normal (the third row of its matrix) has unit length.
//
// Unbounded: no box, no sampling, infinite area; the half-space below counts as the
// inside. The inverse of to_plane is computed when needed and never cached, so any
// number of threads may query one plane.
#pragma once

#include "core/geometry/shapes/surface.h"

#include <cfloat>

namespace x {

class plane : public SurfaceFrame<ident> {
public:
    transform to_plane;
    vec3 centre{0, 0, 0};

    // The third row of to_plane's matrix, as stored.
    vec3 normal() const noexcept { return vec3(to_plane.x_axis.z, to_plane.y_axis.z, to_plane.z_axis.z); }
    // n . p + d.
    float height(const vec3& p) const noexcept { return to_plane.apply_point(p).z; }

    vec3 point_at(const SurfaceParameter& p) const override;
    vec3 derivative_u(const SurfaceParameter& p) const override;
    vec3 derivative_v(const SurfaceParameter& p) const override;
    SurfaceParameter local_parameter_at(const vec3& point) const override;
    float signed_distance(const vec3& point) const override { return height(point); }
    vec3 normal_at_point(const vec3&) const override { return normal(); }
    transform frame_at_point(const vec3& point) const override;
    bool intersect(const Ray& ray, transform& frame) const override;
    // The point of the hit intersect finds, without its frame (frame_at_point makes it).
    // Inline: every closest-hit search tests the planes.
    bool intersect_point(const Ray& ray, vec3& point) const {
        const float denom = dot(normal(), ray.direction);
        // Parallel (or not a number).
        if (!(denom <= -FLT_MIN || denom >= FLT_MIN)) return false;
        const float t = -height(ray.origin) / denom;
        if (!ray.accepts(t)) return false;
        point = ray.at(t);
        return true;
    }
    // At most one frame; a miss leaves the list as it was.
    std::uint32_t intersect_all(const Ray& ray, array<transform>& frames) const override;
    vec3 center() const override { return centre; }

    std::int32_t type_number() const override { return 1; }
    bool is_empty() const override { return false; }
    bool is_bounded() const override { return false; }
    bool is_solid() const override { return true; }
    bool has_triangle_domain() const override { return false; }
    bool is_finite_area() const override { return false; }
    bool has_point_parameter() const override { return true; }
    bool is_flat() const override { return true; }
    bool is_area_uniform() const override { return false; }
    std::uint32_t piece_count() const override { return 1; }
    bool is_composite() const override { return false; }
    bool is_samplable() const override { return false; }
    bool is_convex() const override { return true; }
    bool is_primitive() const override { return true; }
    bool is_valid() const override { return true; }
    bool is_quadric() const override { return false; }
    bool is_disk() const override { return false; }
    bool is_degenerate_at_inner_v(float) const override { return false; }
    bool is_degenerate_at_v(float) const override { return false; }
};

}  // namespace x
