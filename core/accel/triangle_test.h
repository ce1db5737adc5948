// The ray tests of one triangle that the octree's and the kd-tree's walks share, so
// that both hit to the bit what the other hits: through its cache record (a plane and
// two weight planes, no vertex fetch), or through the engine's crossing test on its
// vertices. Both accept 0 < t < limit and reject a hit at the ray origin.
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

// facing: the sign of the direction's dot product with the triangle's normal.
inline bool test_cached(const TriangleCacheRecord& r, const vec3& o, const vec3& d, float limit, float& t, float& u,
                        float& v, float& facing) {
    float den = d.x * r.n.x + d.y * r.n.y + d.z * r.n.z;
    float num = o.x * r.n.x + o.y * r.n.y + o.z * r.n.z + r.d;
    if (!(den * num < 0)) return false;
    float tt = num / -den;
    if (!(tt < limit)) return false;
    vec3 h(o.x + tt * d.x, o.y + tt * d.y, o.z + tt * d.z);
    float uu = r.u.x * h.x + r.u.y * h.y + r.u.z * h.z + r.u0;
    if (!(uu >= 0 && uu <= 1)) return false;
    float vv = r.v.x * h.x + r.v.y * h.y + r.v.z * h.z + r.v0;
    if (!(vv >= 0 && uu + vv <= 1)) return false;
    if (hit_at_origin(h, o)) return false;
    t = tt, u = uu, v = vv, facing = den;
    return true;
}

// One face's cache test against four rays from one origin (directions x, y, z and
// limits by lane; num = n . o + d of the face, computed once per face as test_cached
// computes it): test_cached's operations lane by lane, so each lane gets the bits its
// single test gets. Bit k of the answer is set when lane k (among those set in open)
// hits, with its t, u and v in the arrays.
inline unsigned test_cached_lanes(const TriangleCacheRecord& r, f4 num, f4 ox, f4 oy, f4 oz, f4 x, f4 y, f4 z,
                                  f4 limit, unsigned open, float* ts, float* us, float* vs) {
    const f4 zero = splat(0), one = splat(1);
    const f4 den = x * splat(r.n.x) + y * splat(r.n.y) + z * splat(r.n.z);
    unsigned hit = bits(less(den * num, zero)) & open;
    if (!hit) return 0;
    const f4 t = num / (den ^ splat(-0.0f));
    hit &= bits(less(t, limit));
    if (!hit) return 0;
    const f4 hx = ox + t * x, hy = oy + t * y, hz = oz + t * z;
    const f4 u = splat(r.u.x) * hx + splat(r.u.y) * hy + splat(r.u.z) * hz + splat(r.u0);
    hit &= bits(at_least(u, zero)) & bits(at_most(u, one));
    if (!hit) return 0;
    const f4 v = splat(r.v.x) * hx + splat(r.v.y) * hy + splat(r.v.z) * hz + splat(r.v0);
    hit &= bits(at_least(v, zero)) & bits(at_most(u + v, one));
    const f4 ex = hx - ox, ey = hy - oy, ez = hz - oz;
    const f4 tiny = splat(FLT_MIN);
    hit &= ~(bits(less(ex * ex, tiny)) & bits(less(ey * ey, tiny)) & bits(less(ez * ez, tiny)));
    if (!hit) return 0;
    store4(ts, t);
    store4(us, u);
    store4(vs, v);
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
