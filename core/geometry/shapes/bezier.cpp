/*
 * Evaluates a bicubic patch exactly and tests rays against a triangle grid sampled from it. Both
 * reduce the control points in two steps: rows blends the four rows with the v weights into the
 * control points of a curve in u, and across blends those with the u weights. ray_test, intersect
 * and is_hit all run tessellated, which samples the grid anew for each ray.
 */
#include "core/geometry/shapes/bezier.h"

#include <cfloat>

namespace x {

namespace {

void bernstein(float t, float* b) {
    const float s = 1 - t;
    b[0] = s * s * s;
    b[1] = 3 * t * s * s;
    b[2] = 3 * t * t * s;
    b[3] = t * t * t;
}

// These weights sum to 0, where those of bernstein sum to 1. At t = 0 they are -3, 3, 0, 0: three
// times the step from the first control point to the second.
void bernstein_derivative(float t, float* b) {
    const float s = 1 - t;
    b[0] = -3 * s * s;
    b[1] = 3 * s * (1 - 3 * t);
    b[2] = 3 * t * (2 - 3 * t);
    b[3] = 3 * t * t;
}

// The four points of the rows combined with the v weights w.
void rows(const vec3* control, const float* w, vec3* out) {
    for (int c = 0; c < 4; ++c)
        out[c] = control[c] * w[0] + control[4 + c] * w[1] + control[8 + c] * w[2] + control[12 + c] * w[3];
}

vec3 across(const vec3* q, const float* w) { return q[0] * w[0] + q[1] * w[1] + q[2] * w[2] + q[3] * w[3]; }

// o + t d = v0 + beta (v1 - v0) + gamma (v2 - v0) by Cramer's rule; false when the
// determinant is below FLT_MIN in size.
bool solve(const vec3& o, const vec3& d, const vec3& v0, const vec3& v1, const vec3& v2, float& t, float& beta,
           float& gamma) {
    const vec3 e1 = v1 - v0, e2 = v2 - v0, s = o - v0;
    // [e1 e2 -d] (beta, gamma, t) = s
    const vec3 nd = -d;
    const float det = dot(e1, cross(e2, nd));
    if (det > -FLT_MIN && det < FLT_MIN) return false;
    // Each unknown puts s in place of its own column. Nothing is clipped here, and a false return
    // leaves the outputs unset, so the caller tests the result first.
    beta = dot(s, cross(e2, nd)) / det;
    gamma = dot(e1, cross(s, nd)) / det;
    t = dot(e1, cross(e2, s)) / det;
    return true;
}

}  // namespace

void BicubicBezier::point_and_derivatives(const SurfaceParameter& p, vec3* point, vec3* du, vec3* dv) const {
    float bu[4], bv[4];
    bernstein(p.u, bu);
    bernstein(p.v, bv);
    vec3 q[4];
    rows(control, bv, q);
    if (point) *point = across(q, bu);
    if (du) {
        float d[4];
        bernstein_derivative(p.u, d);
        *du = across(q, d);
    }
    // The v derivative needs its own reduction, since here the derivative weights go to the rows.
    if (dv) {
        float d[4];
        bernstein_derivative(p.v, d);
        vec3 r[4];
        rows(control, d, r);
        *dv = across(r, bu);
    }
}

vec3 BicubicBezier::point_at(const SurfaceParameter& p) const {
    vec3 point;
    point_and_derivatives(p, &point, nullptr, nullptr);
    return point;
}

vec3 BicubicBezier::derivative_u(const SurfaceParameter& p) const {
    vec3 du;
    point_and_derivatives(p, nullptr, &du, nullptr);
    return du;
}

vec3 BicubicBezier::derivative_v(const SurfaceParameter& p) const {
    vec3 dv;
    point_and_derivatives(p, nullptr, nullptr, &dv);
    return dv;
}

// For u and v in [0, 1] the Bernstein weights are non-negative and sum to 1, so the patch stays
// inside the hull of its control points; the box encloses it but may be larger.
bool BicubicBezier::bounding_box(vec3& min, vec3& max) const {
    min = max = control[0];
    for (const vec3& p : control)
        for (int k = 0; k < 3; ++k) {
            if (p[k] < min[k]) min[k] = p[k];
            if (p[k] > max[k]) max[k] = p[k];
        }
    return true;
}

vec3 BicubicBezier::center() const { return point_at(SurfaceParameter(0.5f, 0.5f, 0, 0)); }

bool BicubicBezier::tessellated(const Ray& ray, bool any, float& t_best, float& u, float& v) const {
    // One eighth is exact in binary, so one cell ends on the same number the next begins with, and
    // the grid closes at exactly 1.
    const float step = 1.0f / float(tessellation);
    const float t_min = ray.open_before ? -FLT_MAX : 0.0f;
    t_best = ray.open_beyond ? FLT_MAX : 1.0f;
    bool found = false;
    for (std::uint32_t i = 0; i < tessellation; ++i) {
        const float s0 = float(i) * step, s1 = float(i + 1) * step;
        float w0[4], w1[4];
        bernstein(s0, w0);
        bernstein(s1, w1);
        vec3 q0[4], q1[4];
        rows(control, w0, q0);
        rows(control, w1, q1);
        for (std::uint32_t j = 0; j < tessellation; ++j) {
            const float t0 = float(j) * step, t1 = float(j + 1) * step;
            float a0[4], a1[4];
            bernstein(t0, a0);
            bernstein(t1, a1);
            const vec3 k00 = across(q0, a0), k01 = across(q1, a0), k10 = across(q0, a1), k11 = across(q1, a1);
            // Two triangles split by the diagonal from K01 to K10.
            for (int second = 0; second < 2; ++second) {
                float t, beta, gamma;
                const bool solved = second ? solve(ray.origin, ray.direction, k11, k01, k10, t, beta, gamma)
                                           : solve(ray.origin, ray.direction, k00, k01, k10, t, beta, gamma);
                // The negated form makes a NaN reject the triangle. t_best shrinks with each hit,
                // and on equal t the later triangle wins.
                if (!solved || !(t >= t_min && t <= t_best) || !(beta >= 0 && gamma >= 0 && beta + gamma <= 1))
                    continue;
                if (any) return true;
                t_best = t;
                found = true;
                if (second) {
                    v = s1 - gamma * step;
                    u = t1 - beta * step;
                } else {
                    // Here beta runs along v and gamma along u; in the second triangle they swap
                    // and count back from K11. With s0 = 0.25 and t0 = 0.5, beta 0.5 and gamma
                    // 0.25 give v = 0.3125 and u = 0.53125.
                    v = s0 + beta * step;
                    u = t0 + gamma * step;
                }
            }
        }
    }
    return found;
}

bool BicubicBezier::ray_test(const Ray& ray, float& t, float& u, float& v) const {
    return tessellated(ray, false, t, u, v);
}

bool BicubicBezier::intersect(const Ray& ray, transform& out) const {
    float t, u, v;
    if (!ray_test(ray, t, u, v)) return false;
    out = frame_at(SurfaceParameter(u, v, 0, 0));
    // The hit lies on a flat triangle, so the patch point at (u, v) may be slightly off the ray;
    // the origin is taken from the ray instead.
    out.origin = ray.origin + ray.direction * t;
    return true;
}

bool BicubicBezier::is_hit(const Ray& ray) const {
    float t, u, v;
    return tessellated(ray, true, t, u, v);
}

}  // namespace x
