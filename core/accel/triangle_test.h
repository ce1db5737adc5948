// The ray tests of one triangle that the octree's and the kd-tree's walks share: the
// engine's one crossing test (x::cross_triangle), on a triangle's corners read from the
// walk's own corner records or from the mesh. Every form here makes the operations of
// that test in its order, so that each answers to the bit what the others answer, and a
// line through an edge or a corner shared by two faces hits at least one of them at any
// scale and offset. All accept 0 < t < limit and reject a hit at the ray origin.
#pragma once

#include "core/accel/float4.h"
#include "core/accel/octree.h"
#include "core/geometry/shapes/triangle.h"

#include <cfloat>

namespace x {

inline bool hit_at_origin(const vec3& h, const vec3& o) {
    float x = h.x - o.x, y = h.y - o.y, z = h.z - o.z;
    return x * x < FLT_MIN && y * y < FLT_MIN && z * z < FLT_MIN;
}

// Once: each crossing on one face only (the visits of every hit). facing: the sign of
// the direction's dot product with the triangle's normal.
template <bool Once>
inline bool test_corners(const vec3& a, const vec3& b, const vec3& c, const LineShear& line, const vec3& d,
                         float limit, float& t, float& u, float& v, float& facing) {
    TriangleCrossing hit;
    if (!cross_triangle_as<Once>(line, a, b, c, [limit](float at) { return at > 0 && at < limit; }, hit))
        return false;
    if (hit_at_origin(line.o + d * hit.t, line.o)) return false;
    t = hit.t, u = hit.u, v = hit.v, facing = -hit.det;
    return true;
}

template <bool Once>
inline bool test_corners(const TriangleCorners& r, const LineShear& line, const vec3& d, float limit, float& t,
                         float& u, float& v, float& facing) {
    return test_corners<Once>(r.p[0], r.p[1], r.p[2], line, d, limit, t, u, v, facing);
}

template <bool Once>
inline bool test_vertices(const float* vertices, const std::uint32_t* tri, const LineShear& line, const vec3& d,
                          float limit, float& t, float& u, float& v, float& facing) {
    const float* a = vertices + 3 * static_cast<std::size_t>(tri[0]);
    const float* b = vertices + 3 * static_cast<std::size_t>(tri[1]);
    const float* c = vertices + 3 * static_cast<std::size_t>(tri[2]);
    return test_corners<Once>(vec3(a[0], a[1], a[2]), vec3(b[0], b[1], b[2]), vec3(c[0], c[1], c[2]), line, d, limit,
                              t, u, v, facing);
}

// The hits of four-wide tests: t, u, v and the facing value by lane.
struct LaneHits {
    alignas(16) float t[4];
    alignas(16) float u[4];
    alignas(16) float v[4];
    alignas(16) float facing[4];
};

// The same for eight lanes (the eight-lane tests of float8.h).
struct WideHits {
    alignas(32) float t[8];
    alignas(32) float u[8];
    alignas(32) float v[8];
    alignas(32) float facing[8];
};

// One line against up to eight triangles (the corner records r[0 .. count), r[count .. 8)
// any readable record), as test_four_records answers for r[0 .. 4) and r[4 .. 8): bit k
// set when triangle k is crossed below limit away from the origin, with Once a crossing
// through an edge on one face only. For a processor with AVX2 only (OctreeMesh::wide_lanes):
// out of line, one call per eight triangles.
unsigned test_eight_records(const TriangleCorners* const* r, unsigned count, const LineShear& line,
                            const vec3& direction, float limit, bool once, WideHits& h);

// A line's numbers in four lanes, set once for the many four-wide tests of one walk:
// its origin and direction along the world's axes and its shear.
struct LineLanes {
    f4 o[3], d[3];
    f4 sx, sy, dz;

    LineLanes() = default;
    LineLanes(const LineShear& line, const vec3& direction)
        : o{splat(line.o.x), splat(line.o.y), splat(line.o.z)},
          d{splat(direction.x), splat(direction.y), splat(direction.z)},
          sx(splat(line.sx)),
          sy(splat(line.sy)),
          dz(splat(line.dz)) {}
};

// The lanes whose hit o + d t lies at the origin o (hit_at_origin, lane by lane).
inline unsigned lanes_at_origin(f4 t, const f4* o, const f4* d) {
    const f4 tiny = splat(FLT_MIN);
    const f4 x = (o[0] + d[0] * t) - o[0], y = (o[1] + d[1] * t) - o[1], z = (o[2] + d[2] * t) - o[2];
    return bits(less(x * x, tiny) & less(y * y, tiny) & less(z * z, tiny));
}

// The crossing test's steps from the corners in the line's frame on: the corners a, b,
// c moved by -o (components along the frame's x, y and z axes, before the shear),
// sheared by the lanes' sx, sy; dz the direction along z. Bit k is set when lane k (among
// those in open) crosses with 0 < t < limit away from the origin (o and d: the lanes'
// origin and direction along the world's axes). A lane with an edge value of exactly 0
// works its three edge values out again in double and, with Once, keeps a point on an
// edge for one face, as the single test does, in the four lanes at once.
template <bool Once>
__attribute__((always_inline)) inline unsigned cross_lanes(f4 ax, f4 ay, f4 az, f4 bx, f4 by, f4 bz, f4 cx, f4 cy,
                                                           f4 cz, f4 sx, f4 sy, f4 dz, f4 limit, const f4* o,
                                                           const f4* d, unsigned open, LaneHits& h) {
    const f4 zero = splat(0);
    ax = ax - sx * az, ay = ay - sy * az;
    bx = bx - sx * bz, by = by - sy * bz;
    cx = cx - sx * cz, cy = cy - sy * cz;
    f4 w0 = cx * by - cy * bx;
    f4 w1 = ax * cy - ay * cx;
    f4 w2 = bx * ay - by * ax;
    const f4 redo = equal(w0, zero) | equal(w1, zero) | equal(w2, zero);
    const unsigned zeros = bits(redo) & open;
    if (zeros) {
        w0 = select(redo, difference_of_products(cx, by, cy, bx), w0);
        w1 = select(redo, difference_of_products(ax, cy, ay, cx), w1);
        w2 = select(redo, difference_of_products(bx, ay, by, ax), w2);
    }
    const f4 negative = less(w0, zero) | less(w1, zero) | less(w2, zero);
    const f4 positive = greater(w0, zero) | greater(w1, zero) | greater(w2, zero);
    const f4 det = w0 + w1 + w2;
    const f4 proper = at_most(det, splat(-FLT_MIN)) | at_least(det, splat(FLT_MIN));
    unsigned hit = open & bits(proper) & ~bits(negative & positive);
    if (Once && (hit & zeros)) {
        // An edge value of 0 grows along a step along x (else y) by its gradient: the face
        // keeps the point when that has the sign of det (see cross_triangle_as).
        const f4 det_positive = greater(det, zero);
        auto refuses = [&](f4 w, f4 gx, f4 gy) {
            const f4 g = select(not_equal(gx, zero), gx, gy);
            return equal(w, zero) & (equal(g, zero) | (greater(g, zero) ^ det_positive));
        };
        hit &= ~bits(refuses(w0, cy - by, bx - cx) | refuses(w1, ay - cy, cx - ax) | refuses(w2, by - ay, ax - bx));
    }
    if (!hit) return 0;
    const f4 t = (w0 * az + w1 * bz + w2 * cz) / (det * dz);
    hit &= bits(greater(t, zero) & less(t, limit));
    if (hit) hit &= ~lanes_at_origin(t, o, d);
    if (!hit) return 0;
    store4(h.t, t);
    store4(h.u, w1 / det);
    store4(h.v, w2 / det);
    store4(h.facing, det ^ splat(-0.0f));
    return hit;
}

// The world's axes that a line's frame (LineShear::frame) takes as its x, y and z, as
// compile-time numbers.
template <int KX, int KY, int KZ>
struct FrameAxes {
    static constexpr int x = KX, y = KY, z = KZ;
};

// f(FrameAxes<...>{}) for the frame: z along one axis, x and y the next two, swapped
// when the line runs down that axis. A caller that tests many triangles along one line
// chooses the frame once, outside its loop.
template <class F>
__attribute__((always_inline)) inline decltype(auto) with_frame_axes(int frame, F&& f) {
    switch (frame) {
        case 0: return f(FrameAxes<1, 2, 0>{});
        case 1: return f(FrameAxes<2, 1, 0>{});
        case 2: return f(FrameAxes<2, 0, 1>{});
        case 3: return f(FrameAxes<0, 2, 1>{});
        case 4: return f(FrameAxes<0, 1, 2>{});
        default: return f(FrameAxes<1, 0, 2>{});
    }
}

#if defined(__SSE2__)
// Four records read as three rows of four floats each and transposed, so that a lane
// holds one triangle: rows 3 j + i (corner j along the world's axis i). The last row runs
// 12 bytes past its record (the storage of the records leaves room for it); those floats
// are never used.
__attribute__((always_inline)) inline void transpose_four(const TriangleCorners* const* r, __m128* rows) {
    __m128 p0x = _mm_loadu_ps(&r[0]->p[0].x), p0y = _mm_loadu_ps(&r[1]->p[0].x), p0z = _mm_loadu_ps(&r[2]->p[0].x),
           p1x = _mm_loadu_ps(&r[3]->p[0].x);
    _MM_TRANSPOSE4_PS(p0x, p0y, p0z, p1x);
    __m128 p1y = _mm_loadu_ps(&r[0]->p[1].y), p1z = _mm_loadu_ps(&r[1]->p[1].y), p2x = _mm_loadu_ps(&r[2]->p[1].y),
           p2y = _mm_loadu_ps(&r[3]->p[1].y);
    _MM_TRANSPOSE4_PS(p1y, p1z, p2x, p2y);
    const __m128 z01 = _mm_unpacklo_ps(_mm_loadu_ps(&r[0]->p[2].z), _mm_loadu_ps(&r[1]->p[2].z));
    const __m128 z23 = _mm_unpacklo_ps(_mm_loadu_ps(&r[2]->p[2].z), _mm_loadu_ps(&r[3]->p[2].z));
    rows[0] = p0x, rows[1] = p0y, rows[2] = p0z;
    rows[3] = p1x, rows[4] = p1y, rows[5] = p1z;
    rows[6] = p2x, rows[7] = p2y, rows[8] = _mm_movelh_ps(z01, z23);
}

// test_four_corners for a line whose frame takes the world's axes KX, KY, KZ.
template <int KX, int KY, int KZ, bool Once>
__attribute__((always_inline)) inline unsigned four_corners_along(const TriangleCorners* const* r, unsigned open,
                                                                  const LineLanes& lanes, float limit, LaneHits& h) {
    __m128 rows[9];
    transpose_four(r, rows);
    const f4* o = lanes.o;
    const f4 a[3] = {f4{rows[0]} - o[0], f4{rows[1]} - o[1], f4{rows[2]} - o[2]};
    const f4 b[3] = {f4{rows[3]} - o[0], f4{rows[4]} - o[1], f4{rows[5]} - o[2]};
    const f4 c[3] = {f4{rows[6]} - o[0], f4{rows[7]} - o[1], f4{rows[8]} - o[2]};
    return cross_lanes<Once>(a[KX], a[KY], a[KZ], b[KX], b[KY], b[KZ], c[KX], c[KY], c[KZ], lanes.sx, lanes.sy,
                             lanes.dz, splat(limit), o, lanes.d, open, h);
}
#endif

// One line against up to four triangles (the corner records r[0 .. count), r[count ..
// 4) any readable record): bit k set when triangle k is crossed below limit away from
// the origin. With Once, a crossing through an edge counts on one face only (the rule
// decides only lanes whose edge values are 0).
// lanes: the line's (and its direction's) numbers in four lanes. Inlined into the walks'
// leaf loops: a call through the library's symbol table for every four triangles was a
// measurable part of a leaf's tests.
template <bool Once = false>
__attribute__((always_inline)) inline unsigned test_four_records(const TriangleCorners* const* r, unsigned count,
                                                                 const LineShear& line, const LineLanes& lanes,
                                                                 float limit, LaneHits& h) {
    if (!line.usable) return 0;
    const unsigned open = (1u << count) - 1;
#if defined(__SSE2__)
    return with_frame_axes(line.frame, [&](auto axes) __attribute__((always_inline)) {
        using A = decltype(axes);
        return four_corners_along<A::x, A::y, A::z, Once>(r, open, lanes, limit, h);
    });
#else
    // Corner j's component along axis i of the world, one lane per triangle.
    auto component = [&](int j, int i) {
        return set4(r[0]->p[j][i], r[1]->p[j][i], r[2]->p[j][i], r[3]->p[j][i]) - lanes.o[i];
    };
    const int kx = line.kx, ky = line.ky, kz = line.kz;
    return cross_lanes<Once>(component(0, kx), component(0, ky), component(0, kz), component(1, kx),
                             component(1, ky), component(1, kz), component(2, kx), component(2, ky), component(2, kz),
                             lanes.sx, lanes.sy, lanes.dz, splat(limit), lanes.o, lanes.d, open, h);
#endif
}

// The triangles fresh[0 .. m) of a leaf (their corner records in cache) against the line,
// eight at a time where the processor has the lanes (wide) and four otherwise: each
// group against the running limit at its start, then its hits in list order against
// the running limit as it stands, take(triangle, t, u, v, facing) for each hit below it
// (take may lower it). The lanes past the first four of an eight meet the group's limit
// where a four-wide test would meet the running one, and their hits the running limit
// after: the same hits in the same order. True as soon as take answers true.
template <bool Once, class Take>
__attribute__((always_inline)) inline bool test_fresh(const TriangleCorners* cache, const std::uint32_t* fresh,
                                                      unsigned m, const LineShear& line, const LineLanes& lanes,
                                                      const vec3& direction, bool wide, const float& running,
                                                      Take&& take) {
    for (unsigned g = 0; g < m;) {
        if (wide && m - g > 4) {
            const unsigned n = m - g < 8 ? m - g : 8;
            const TriangleCorners* records[8];
            for (unsigned k = 0; k < 8; ++k) records[k] = cache + fresh[g + (k < n ? k : 0)];
            WideHits h;
            const unsigned found = test_eight_records(records, n, line, direction, running, Once, h);
            for (unsigned rest = found; rest; rest &= rest - 1) {
                const unsigned k = unsigned(__builtin_ctz(rest));
                if (h.t[k] < running && take(fresh[g + k], h.t[k], h.u[k], h.v[k], h.facing[k])) return true;
            }
            g += n;
            continue;
        }
        const unsigned n = m - g < 4 ? m - g : 4;
        const TriangleCorners* records[4];
        for (unsigned k = 0; k < 4; ++k) records[k] = cache + fresh[g + (k < n ? k : 0)];
        LaneHits h;
        const unsigned found = test_four_records<Once>(records, n, line, lanes, running, h);
        for (unsigned k = 0; found >> k; ++k)
            if (((found >> k) & 1u) && h.t[k] < running && take(fresh[g + k], h.t[k], h.u[k], h.v[k], h.facing[k]))
                return true;
        g += n;
    }
    return false;
}

// The same for the records at numbers[0 .. count), the line's lanes set here.
template <bool Once = false>
inline unsigned test_four_corners(const TriangleCorners* records, const std::uint32_t* numbers, unsigned count,
                                  const LineShear& line, const vec3& d, float limit, LaneHits& h) {
    const TriangleCorners* r[4];
    for (unsigned k = 0; k < 4; ++k) r[k] = records + numbers[k < count ? k : 0];
    return test_four_records<Once>(r, count, line, LineLanes(line, d), limit, h);
}

// One line against the four triangles of a packet (lanes in open), each row read as it
// lies (the frame's axes chosen at compile time): the operations and answers of
// test_four_records on the same triangles.
template <int KX, int KY, int KZ, bool Once>
__attribute__((always_inline)) inline unsigned packet_along(const TrianglePacket& p, unsigned open,
                                                            const LineLanes& lanes, float limit, LaneHits& h) {
    const f4* o = lanes.o;
    const f4 a[3] = {load4(p.rows[0]) - o[0], load4(p.rows[1]) - o[1], load4(p.rows[2]) - o[2]};
    const f4 b[3] = {load4(p.rows[3]) - o[0], load4(p.rows[4]) - o[1], load4(p.rows[5]) - o[2]};
    const f4 c[3] = {load4(p.rows[6]) - o[0], load4(p.rows[7]) - o[1], load4(p.rows[8]) - o[2]};
    return cross_lanes<Once>(a[KX], a[KY], a[KZ], b[KX], b[KY], b[KZ], c[KX], c[KY], c[KZ], lanes.sx, lanes.sy,
                             lanes.dz, splat(limit), o, lanes.d, open, h);
}

// Four lines of one origin, each with its own frame (LineShear), against one triangle:
// bit k set when line k (among those in open) crosses it below limit[k].
inline unsigned test_corners_lanes(const TriangleCorners& r, const LineShear* const* lines, const vec3* directions,
                                   f4 limit, unsigned open, LaneHits& h) {
    const vec3& o = lines[0]->o;
    const vec3 a = r.p[0] - o, b = r.p[1] - o, c = r.p[2] - o;
    float s[3][4], q[9][4], dw[3][4];
    unsigned usable = 0;
    for (unsigned k = 0; k < 4; ++k) {
        const LineShear& l = *lines[k];
        s[0][k] = l.sx, s[1][k] = l.sy, s[2][k] = l.dz;
        if (l.usable) usable |= 1u << k;
        const int axes[3] = {l.kx, l.ky, l.kz};
        for (int i = 0; i < 3; ++i) {
            q[i][k] = a[axes[i]];
            q[3 + i][k] = b[axes[i]];
            q[6 + i][k] = c[axes[i]];
            dw[i][k] = directions[k][i];
        }
    }
    const f4 ow[3] = {splat(o.x), splat(o.y), splat(o.z)};
    const f4 d4[3] = {load4(dw[0]), load4(dw[1]), load4(dw[2])};
    return cross_lanes<false>(load4(q[0]), load4(q[1]), load4(q[2]), load4(q[3]), load4(q[4]), load4(q[5]),
                              load4(q[6]), load4(q[7]), load4(q[8]), load4(s[0]), load4(s[1]), load4(s[2]), limit, ow, d4,
                              open & usable, h);
}

}  // namespace x
