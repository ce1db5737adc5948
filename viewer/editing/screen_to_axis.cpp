/*
 * Turns a mouse position into a point on an axis or plane of a frame. MouseRay builds the ray for
 * the view's projection; ScreenToAxisPoint then either meets it with a plane or passes it with the
 * axis to closest_approach, and converts the result to the frame's coordinates. Ray directions are
 * not unit, so parameters count in lengths of the direction, and the tests for parallels are
 * scaled to match.
 */
#include "viewer/editing/screen_to_axis.h"

#include <cfloat>
#include <cmath>

namespace Oxel {

namespace {

// Two directions closer than this (the sine of their angle squared) count as
// parallel: the nearest points then lie so far out that a drag would throw the
// object out of sight.
constexpr float parallel_sine_squared = 1e-6f;

bool finite(const x::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

bool closest_approach(const x::Ray& a, const x::Ray& b, float max_distance, x::vec3* point, float* s_out,
                      float* t_out) {
    const x::vec3 w0 = b.origin - a.origin;
    const float aa = x::dot(a.direction, a.direction), bb = x::dot(b.direction, b.direction);
    const float ab = -x::dot(a.direction, b.direction);
    // Setting the derivatives of the squared distance to zero gives aa*s + ab*t = h and ab*s +
    // bb*t = g, solved here by Cramer's rule. From the origin along x, against a line from (2, 3,
    // 0) along y, h = 2 and g = -3 give s = 2 and t = -3, both at (2, 0, 0).
    const float det = aa * bb - ab * ab;
    // Guards the division, and through the negation refuses NaN as well.
    if (!(std::fabs(det) >= FLT_MIN)) return false;
    const float g = -x::dot(b.direction, w0), h = x::dot(a.direction, w0);
    float s = (bb * h - ab * g) / det, t = (aa * g - ab * h) / det;
    auto clamp = [](const x::Ray& r, float& p) {
        if (!r.open_before && p <= 0)
            p = 0;
        else if (!r.open_beyond && p >= 1)
            p = 1;
    };
    clamp(a, s);
    clamp(b, t);
    if (!(x::length(a.at(s) - b.at(t)) <= max_distance)) return false;
    if (point) *point = a.at(s);
    if (s_out) *s_out = s;
    if (t_out) *t_out = t;
    return true;
}

x::Ray MouseRay(const GLPublishedView& v, float x, float y) {
    x::Ray ray;
    ray.open_before = 0;
    ray.open_beyond = 1;
    const int w = v.viewport_width, h = v.viewport_height;
    if (v.parallel) {
        const float s = std::fmax(v.extent_x, v.extent_y * v.film_aspect);
        // Extents 10 by 4 with a film aspect of 1.5 give s = max(10, 6) = 10 and a half height of
        // 6.
        const float half_height = 0.6f * s;
        const float aspect = h > 0 ? float(w) / float(h) : 1.0f;
        const float u = w > 0 ? half_height * aspect * (2 * x / float(w) - 1) : 0;
        const float vv = h > 0 ? half_height * (2 * y / float(h) - 1) : 0;
        ray.origin = v.eye + v.x_axis * u + v.y_axis * vv;
        ray.direction = v.z_axis;
    } else {
        ray.origin = v.eye;
        // The offsets stay in pixels, so the depth is scaled by the window's height to match. The
        // view's y axis runs down the screen, as the mouse's y does.
        ray.direction = v.x_axis * (x - float(w / 2)) + v.y_axis * (y - float(h / 2)) +
                        v.z_axis * (float(h) * v.focal_factor);
    }
    ray.end = ray.origin + ray.direction;
    return ray;
}

bool ScreenToAxisPoint(const GLPublishedView& view, const x::transform& frame, float x, float y, int axis, bool line,
                       x::vec3& point) {
    // Set before any test, so the early returns below leave a point that shows no movement.
    point = frame.inverse_point(frame.origin);
    const x::Ray ray = MouseRay(view, x, y);
    x::vec3 n;
    switch (axis) {
        case 0: n = frame.x_axis; break;
        case 1: n = frame.y_axis; break;
        case 2: n = frame.z_axis; break;
        case 3: n = view.z_axis; break;
        default: n = x::vec3(0, 0, 1); break;
    }
    const x::vec3 p = frame.origin;
    // dd * nn - dn * dn equals dd * nn times the squared sine of the angle between the directions,
    // so neither has to be unit. The limit of 1e-6 is a sine of 0.001, about 0.06 degrees.
    const float dd = x::dot(ray.direction, ray.direction), nn = x::dot(n, n);
    const float dn = x::dot(ray.direction, n);
    x::vec3 world;
    if (line) {
        // Nearly parallel lines meet far out or nowhere: no answer.
        if (!(dd * nn - dn * dn > parallel_sine_squared * dd * nn)) return false;
        x::Ray axis_line;
        axis_line.origin = p;
        axis_line.end = p + n;
        axis_line.direction = n;
        // Open at both ends, the axis is an endless line and t may be negative or above 1.
        axis_line.open_before = axis_line.open_beyond = 1;
        float t = 0;
        if (!closest_approach(ray, axis_line, 1000, nullptr, nullptr, &t)) return false;
        world = p + n * t;
    } else {
        // A ray grazing the plane meets it far out or nowhere; a plane behind the
        // eye is not met at all.
        if (!(std::fabs(dn) >= FLT_MIN) || !(dn * dn > parallel_sine_squared * dd * nn)) return false;
        // A ray from the origin along (0, 0, 2) meets the plane z = 10 at t = 10 / 2 = 5.
        const float t = x::dot(n, p - ray.origin) / dn;
        if (!(t > 0)) return false;
        world = ray.origin + ray.direction * t;
    }
    if (!finite(world)) return false;
    point = frame.inverse_point(world);
    return finite(point);
}

x::vec3 ScreenToAxisPoint(const GLObject*, const x::transform& frame, float x, float y, int axis, bool line) {
    x::vec3 point;
    ScreenToAxisPoint(GLCurrentView, frame, x, y, axis, line, point);
    return point;
}

}  // namespace Oxel
