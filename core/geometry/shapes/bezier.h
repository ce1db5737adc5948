// x::BicubicBezier: one bicubic Bezier patch of 4 x 4 control points (surface type 16)
// in the identity placement. P(u, v) = sum over rows m and columns c of B_c(u) B_m(v)
// P[4m + c] with the cubic Bernstein polynomials, so u runs along a row of control
// points and v across the rows. Points and first derivatives are exact; rays are
// tested against a fixed tessellation of 2 x 8 x 8 triangles; a point cannot be mapped
// back to a parameter (parameter_at answers (0, 0)).
#pragma once

#include "core/geometry/shapes/surface.h"

namespace x {

class BicubicBezier : public SurfaceFrame<ident> {
public:
    // Cells per side of the tessellation the ray tests use.
    static constexpr std::uint32_t tessellation = 8;

    vec3 control[16];
    // Kept as the identity; nothing reads it.
    transform frame;

    BicubicBezier() = default;
    explicit BicubicBezier(const vec3* points) {
        for (int k = 0; k < 16; ++k) control[k] = points[k];
    }

    // The closest crossing of the tessellation the ray accepts: its t and the patch
    // parameter there; false when none.
    bool ray_test(const Ray& ray, float& t, float& u, float& v) const;

    void point_and_derivatives(const SurfaceParameter& p, vec3* point, vec3* du, vec3* dv) const override;
    vec3 point_at(const SurfaceParameter& p) const override;
    vec3 derivative_u(const SurfaceParameter& p) const override;
    vec3 derivative_v(const SurfaceParameter& p) const override;
    bool bounding_box(vec3& min, vec3& max) const override;
    bool intersect(const Ray& ray, transform& frame) const override;
    bool is_hit(const Ray& ray) const override;
    vec3 center() const override;

    std::int32_t type_number() const override { return 16; }
    bool is_bounded() const override { return true; }
    bool is_solid() const override { return false; }
    bool has_triangle_domain() const override { return false; }
    bool is_finite_area() const override { return true; }
    bool has_point_parameter() const override { return false; }
    bool is_flat() const override { return false; }
    bool is_area_uniform() const override { return false; }
    std::uint32_t piece_count() const override { return 1; }
    bool is_composite() const override { return false; }
    bool is_samplable() const override { return true; }
    bool is_convex() const override { return false; }
    bool is_primitive() const override { return true; }
    bool is_valid() const override { return true; }
    bool is_quadric() const override { return false; }
    bool is_disk() const override { return false; }
    bool is_degenerate_at_inner_v(float) const override { return false; }
    bool is_degenerate_at_v(float) const override { return false; }

private:
    // The tessellated test; with `any` the first accepted triangle ends it.
    bool tessellated(const Ray& ray, bool any, float& t, float& u, float& v) const;
};

}  // namespace x
