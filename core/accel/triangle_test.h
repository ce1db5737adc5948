// The ray tests of one triangle that the octree's and the kd-tree's walks share, so
// that both hit to the bit what the other hits: through its cache record (a plane and
// two weight planes, no vertex fetch but close to an edge), or through the engine's
// crossing test on its vertices. Both accept 0 < t < limit and reject a hit at the ray origin.
#pragma once

#include "core/accel/float4.h"
#include "core/accel/octree.h"
#include "core/geometry/triangle.h"

#include <cfloat>

namespace x {

inline bool hit_at_origin(const vec3& h, const vec3& o) {
    float x = h.x - o.x, y = h.y - o.y, z = h.z - o.z;
    return x * x < FLT_MIN && y * y < FLT_MIN && z * z < FLT_MIN;
}

// The cache records are not watertight by themselves: each face has its own planes,
// rounded on their own, and finds its own point on its own plane, so a line through an
// edge or a corner shared by two faces can fall outside both by a few ulps. A plane hit
// whose weights lie within the rounding of that arithmetic of the triangle is decided
// again by the engine's crossing test on the corners (cross_triangle), which gives a
// line through an edge or corner to at least one of its faces. Hits the cached test
// accepts keep its arithmetic: only the few lines this close to an edge pay for the
// corners. First a cheap look (edge_band of the weights), then the rounding bound.
constexpr float edge_band = 1.0f / 64;

// The least of the weights u, v and 1 - u - v, as the four-wide tests take it (each
// minimum a < b ? a : b): not below 0 exactly when u, v >= 0 and u + v <= 1 (then u <= 1
// too), and NaN when a weight is.
inline float least_weight(float u, float v) {
    const float a = u < v ? u : v, b = 1 - (u + v);
    return a < b ? a : b;
}

// Whether the weights u, v that test_cached found at the plane hit t could, but for
// rounding, lie on the triangle: a bound of the errors of the point (its own rounding,
// the origin's size, the error of t along the line) through each weight plane, of the
// weight planes' own rounding and of their evaluation.
inline bool within_rounding(const TriangleCacheRecord& r, const vec3& o, const vec3& d, float t, float u, float v) {
    const double eps = 8.0 * FLT_EPSILON;
    const double h[3] = {double(o.x) + double(t) * d.x, double(o.y) + double(t) * d.y, double(o.z) + double(t) * d.z};
    const double size[3] = {std::fabs(h[0]) + 2 * std::fabs(double(o.x)), std::fabs(h[1]) + 2 * std::fabs(double(o.y)),
                            std::fabs(h[2]) + 2 * std::fabs(double(o.z))};
    const double den = std::fabs(double(d.x) * r.n.x + double(d.y) * r.n.y + double(d.z) * r.n.z);
    const double plane = std::fabs(double(o.x) * r.n.x) + std::fabs(double(o.y) * r.n.y) +
                         std::fabs(double(o.z) * r.n.z) + std::fabs(double(r.d));
    // The error of t along the line, in units of the line's parameter.
    const double dt = den > 0 ? eps * (plane + std::fabs(t) * den) / den : 0;
    auto bound = [&](const vec3& a, float a0) {
        return eps * (std::fabs(double(a.x)) * size[0] + std::fabs(double(a.y)) * size[1] +
                      std::fabs(double(a.z)) * size[2] + std::fabs(double(a0)) + 1) +
               dt * (std::fabs(double(a.x) * d.x) + std::fabs(double(a.y) * d.y) + std::fabs(double(a.z) * d.z));
    };
    const double eu = bound(r.u, r.u0), ev = bound(r.v, r.v0);
    return u >= -eu && v >= -ev && u <= 1 + eu && double(u) + v <= 1 + eu + ev;
}

// A plane hit test_cached refused at t with weights wu, wv close to the triangle,
// decided on the corners (corners(p) fills them; false: none) when the weights lie within
// rounding of it. The hit keeps the plane's t, so that faces of one plane still tie
// exactly where they meet; u and v are the crossing test's.
template <class Corners>
__attribute__((noinline, cold)) bool recheck_near(const TriangleCacheRecord& r, const vec3& o, const vec3& d, float t, float wu, float wv,
                         float& u, float& v, Corners&& corners) {
    if (!within_rounding(r, o, d, t, wu, wv)) return false;
    vec3 p[3];
    if (!corners(p)) return false;
    TriangleCrossing hit;
    if (!cross_triangle(LineShear(o, d), p[0], p[1], p[2], [](float) { return true; }, hit)) return false;
    if (hit_at_origin(vec3(o.x + t * d.x, o.y + t * d.y, o.z + t * d.z), o)) return false;
    u = hit.u, v = hit.v;
    return true;
}

// facing: the sign of the direction's dot product with the triangle's normal.
template <class Corners>
inline bool test_cached(const TriangleCacheRecord& r, const vec3& o, const vec3& d, float limit, float& t, float& u,
                        float& v, float& facing, Corners&& corners) {
    float den = d.x * r.n.x + d.y * r.n.y + d.z * r.n.z;
    float num = o.x * r.n.x + o.y * r.n.y + o.z * r.n.z + r.d;
    if (!(den * num < 0)) return false;
    float tt = num / -den;
    if (!(tt < limit)) return false;
    vec3 h(o.x + tt * d.x, o.y + tt * d.y, o.z + tt * d.z);
    float uu = r.u.x * h.x + r.u.y * h.y + r.u.z * h.z + r.u0;
    float vv = r.v.x * h.x + r.v.y * h.y + r.v.z * h.z + r.v0;
    const float least = least_weight(uu, vv);
    if (!(least >= 0)) {
        if (!(least >= -edge_band) || !recheck_near(r, o, d, tt, uu, vv, u, v, corners)) return false;
        t = tt, facing = den;
        return true;
    }
    if (hit_at_origin(h, o)) return false;
    t = tt, u = uu, v = vv, facing = den;
    return true;
}

// One face's cache test against four rays from one origin (directions x, y, z and
// limits by lane; num = n . o + d of the face, computed once per face as test_cached
// computes it): test_cached's operations lane by lane, so each lane gets the bits its
// single test gets. Bit k of the answer is set when lane k (among those set in open)
// hits, with its t, u and v in the arrays.
template <class Corners>
inline unsigned test_cached_lanes(const TriangleCacheRecord& r, f4 num, f4 ox, f4 oy, f4 oz, f4 x, f4 y, f4 z,
                                  f4 limit, unsigned open, float* ts, float* us, float* vs, Corners&& corners) {
    const f4 zero = splat(0), one = splat(1);
    const f4 den = x * splat(r.n.x) + y * splat(r.n.y) + z * splat(r.n.z);
    unsigned hit = bits(less(den * num, zero)) & open;
    if (!hit) return 0;
    const f4 t = num / (den ^ splat(-0.0f));
    hit &= bits(less(t, limit));
    if (!hit) return 0;
    const f4 hx = ox + t * x, hy = oy + t * y, hz = oz + t * z;
    const f4 u = splat(r.u.x) * hx + splat(r.u.y) * hy + splat(r.u.z) * hz + splat(r.u0);
    const f4 v = splat(r.v.x) * hx + splat(r.v.y) * hy + splat(r.v.z) * hz + splat(r.v0);
    // As least_weight.
    const f4 least = lesser(lesser(u, v), one - (u + v));
    const unsigned plane = hit;
    hit &= bits(at_least(least, zero));
    const unsigned near = plane & ~hit & bits(at_least(least, splat(-edge_band)));
    const f4 ex = hx - ox, ey = hy - oy, ez = hz - oz;
    const f4 tiny = splat(FLT_MIN);
    hit &= ~(bits(less(ex * ex, tiny)) & bits(less(ey * ey, tiny)) & bits(less(ez * ez, tiny)));
    if (!hit && !near) return 0;
    store4(ts, t);
    store4(us, u);
    store4(vs, v);
    if (near) {
        alignas(16) float lx[4], ly[4], lz[4];
        store4(lx, x), store4(ly, y), store4(lz, z);
        const vec3 o(lane0(ox), lane0(oy), lane0(oz));
        for (unsigned k = 0; k < 4; ++k) {
            if (!((near >> k) & 1u)) continue;
            if (recheck_near(r, o, vec3(lx[k], ly[k], lz[k]), ts[k], us[k], vs[k], us[k], vs[k], corners))
                hit |= 1u << k;
        }
    }
    return hit;
}

// Once: each crossing on one face only (the visits of every hit).
template <bool Once>
inline bool test_vertices(const float* vertices, const std::uint32_t* tri, const LineShear& line, const vec3& d,
                          float limit, float& t, float& u, float& v, float& facing) {
    const float* a = vertices + 3 * static_cast<std::size_t>(tri[0]);
    const float* b = vertices + 3 * static_cast<std::size_t>(tri[1]);
    const float* c = vertices + 3 * static_cast<std::size_t>(tri[2]);
    TriangleCrossing hit;
    if (!cross_triangle_as<Once>(line, vec3(a[0], a[1], a[2]), vec3(b[0], b[1], b[2]), vec3(c[0], c[1], c[2]),
                                 [limit](float at) { return at > 0 && at < limit; }, hit))
        return false;
    if (hit_at_origin(line.o + d * hit.t, line.o)) return false;
    t = hit.t, u = hit.u, v = hit.v, facing = -hit.det;
    return true;
}

}  // namespace x
