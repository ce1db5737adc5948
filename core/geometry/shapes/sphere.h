// x::sphere: the sphere of radius r around the origin of its placement, surface type
// 5. Two placements: x::ident (the sphere of the "Sphere" module, placed by its
// model's frame) and x::transform (a sphere carried by its own frame).
//
// Parameters: u runs once around the z axis (phi = 2 pi u), v from the south pole
// (v = 0) to the north pole (v = 1). A v outside [0, 1] folds back over the pole with
// u turned by a half, so the map stays continuous across the poles. The derivatives
// are those of the unfolded formulas; at the poles dP/dv and the second derivatives
// that divide by the circle radius are not finite.
//
// The transform form intersects, bounds and measures distances around the frame's
// origin with the unscaled radius; its axes place points, derivatives and frames.
#pragma once

#include "core/geometry/shapes/ray_quadratic.h"
#include "core/geometry/shapes/surface.h"

#include <cmath>

namespace x {

// The frame a placement stands for.
inline const transform& placement_frame(const ident&) noexcept { return ident::frame(); }
inline const transform& placement_frame(const transform& t) noexcept { return t; }
// Its origin, without asking the library for the identity frame (every ray test of a
// sphere starts from the centre).
inline vec3 placement_origin(const ident&) noexcept { return vec3(0, 0, 0); }
inline const vec3& placement_origin(const transform& t) noexcept { return t.origin; }

template <class F>
class sphere : public SurfaceFrame<F> {
public:
    float radius = 1;

    sphere() = default;
    explicit sphere(float r) : radius(r) {}

    // The frame local coordinates are placed by (the static identity for x::ident).
    const transform& frame() const noexcept { return placement_frame(this->placement); }
    vec3 centre() const noexcept { return placement_origin(this->placement); }

    // The ray parameters of the line's two crossings (a double root twice), in the order
    // the quadratic gives them, whether the segment accepts them or not; answers their
    // count (0 to 2; 1 only for a ray without direction). Inline: a search tests many
    // spheres per ray.
    int line_roots(const Ray& ray, float* t) const {
        const vec3& d = ray.direction;
        const vec3 f = ray.origin - centre();
        float a = dot(d, d);
        float b = 2 * dot(d, f);
        float e = dot(f, f) - radius * radius;
        // b^2 - 4ae = 4a (r^2 - l^2), l the line's distance from the centre. Taken from l
        // itself: b^2 and 4ae are each about 4a |f|^2, and their difference would keep
        // nothing of r^2 for a ray starting many radii away.
        float D = 0;
        if (a != 0) {
            const vec3 l = f - d * (dot(d, f) / a);
            D = 4 * a * (radius * radius - dot(l, l));
        }
        return ray_quadratic_roots(a, b, e, D, t);
    }
    // The ray parameters of the line's crossings that the segment accepts, in the
    // order the quadratic gives them (not sorted); answers their count (0 to 2).
    int ray_roots(const Ray& ray, float* roots) const {
        float t[2];
        const int n = line_roots(ray, t);
        int kept = 0;
        for (int i = 0; i < n; ++i)
            if (ray.accepts(t[i])) roots[kept++] = t[i];
        return kept;
    }
    // The point of the hit intersect finds, without its frame, which frame_at_hit then
    // makes: a closest-hit search frames only the hit it keeps.
    bool intersect_point(const Ray& ray, vec3& point) const {
        float roots[2];
        const int n = ray_roots(ray, roots);
        if (n == 0) return false;
        const float t = n == 2 && roots[1] < roots[0] ? roots[1] : roots[0];
        point = ray.at(t);
        return true;
    }
    // The hit of a ray that starts on the sphere, other than its start: the crossing
    // farther from the start (the nearer one is the start itself), when the segment
    // accepts it and it lies farther than `near` from the start. So a ray leaving
    // outwards meets nothing, the sphere being convex, and one entering meets the far
    // side; a ray along the surface only touches it where it starts.
    bool intersect_point_leaving(const Ray& ray, float near, vec3& point) const {
        float t[2];
        if (line_roots(ray, t) != 2) return false;
        const float far = std::fabs(t[0]) < std::fabs(t[1]) ? t[1] : t[0];
        if (!ray.accepts(far)) return false;
        const vec3 p = ray.at(far), v = p - ray.origin;
        if (!(dot(v, v) > near * near)) return false;
        point = p;
        return true;
    }
    // The frame frame_at gives at the parameter of a point on the sphere. For the plain
    // placement it is worked out from the point's direction alone (no angles; equal to
    // rounding): every kept hit is framed so. Near the poles, where the circle of
    // latitude gives no direction, and for a carried sphere, through the angles.
    transform frame_at_hit(const vec3& point) const;

    vec3 point_at(const SurfaceParameter& p) const override;
    vec3 derivative_u(const SurfaceParameter& p) const override;
    vec3 derivative_v(const SurfaceParameter& p) const override;
    vec3 derivative_uu(const SurfaceParameter& p) const override;
    vec3 derivative_uv(const SurfaceParameter& p) const override;
    vec3 derivative_vv(const SurfaceParameter& p) const override;
    vec3 normal_at(const SurfaceParameter& p) const override;
    transform frame_at(const SurfaceParameter& p) const override;
    float area_element(const SurfaceParameter& p) const override;
    float area() const override;
    bool bounding_box(vec3& min, vec3& max) const override;
    SurfaceParameter local_parameter_at(const vec3& local) const override;
    bool intersect(const Ray& ray, transform& frame) const override;
    std::uint32_t intersect_all(const Ray& ray, array<transform>& frames) const override;
    bool is_hit(const Ray& ray) const override;
    bool touches(const Ray& ray) const override;
    vec3 normal_at_point(const vec3& point) const override;
    float signed_distance(const vec3& point) const override;
    vec3 center() const override { return centre(); }

    std::int32_t type_number() const override { return 5; }
    bool is_empty() const override { return radius == 0; }
    bool is_bounded() const override { return true; }
    bool is_solid() const override { return true; }
    bool has_triangle_domain() const override { return false; }
    bool is_finite_area() const override { return true; }
    bool has_point_parameter() const override { return true; }
    bool is_flat() const override { return false; }
    bool is_area_uniform() const override;
    std::uint32_t piece_count() const override { return 1; }
    bool is_composite() const override { return false; }
    bool is_samplable() const override { return true; }
    bool is_convex() const override { return true; }
    bool is_primitive() const override { return true; }
    bool is_valid() const override { return true; }
    bool is_quadric() const override { return true; }
    bool is_disk() const override { return false; }
    bool is_degenerate_at_inner_v(float) const override { return false; }
    bool is_degenerate_at_v(float) const override { return true; }

private:
    transform frame_from(float ct, float st, float cp, float sp) const;
};

extern template class sphere<ident>;
extern template class sphere<transform>;

}  // namespace x
