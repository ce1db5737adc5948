/*
 * Turns plane coordinates into points and ray hits into frames, all from the one stored map
 * to_plane. Ray queries form a chain: intersect_all calls intersect, which gets the point from
 * intersect_point and hands it to frame_at_point. Points and derivatives need the inverse map,
 * while frames read the matrix directly.
 */
#include "core/geometry/shapes/plane.h"

#include <cfloat>

namespace x {

vec3 plane::point_at(const SurfaceParameter& p) const {
    transform back = to_plane.inverse();
    return back.x_axis * p.u + back.y_axis * p.v + back.origin;
}

vec3 plane::derivative_u(const SurfaceParameter&) const { return to_plane.inverse().x_axis; }
vec3 plane::derivative_v(const SurfaceParameter&) const { return to_plane.inverse().y_axis; }

SurfaceParameter plane::local_parameter_at(const vec3& point) const {
    vec3 q = to_plane.apply_point(point);
    return SurfaceParameter(q.x, q.y, 0, 0);
}

transform plane::frame_at_point(const vec3& point) const {
    const transform& m = to_plane;
    // The matrix rows serve as axes: the inverse of an orthonormal map is its transpose, so none
    // is computed.
    return transform(vec3(m.x_axis.x, m.y_axis.x, m.z_axis.x), vec3(m.x_axis.y, m.y_axis.y, m.z_axis.y), normal(),
                     point, transform::orthonormal);
}

bool plane::intersect(const Ray& ray, transform& frame) const {
    vec3 point;
    if (!intersect_point(ray, point)) return false;
    frame = frame_at_point(point);
    return true;
}

std::uint32_t plane::intersect_all(const Ray& ray, array<transform>& frames) const {
    transform hit;
    if (!intersect(ray, hit)) return 0;
    if (frames.capacity() < 1) frames.set_capacity(1, 0);
    // If the array could not grow, the hit is reported as 0.
    if (frames.capacity() < 1) return 0;
    frames.set_count(1);
    frames[0] = hit;
    return 1;
}

}  // namespace x
