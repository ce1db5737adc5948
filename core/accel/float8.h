// x::f8: eight floats in one AVX register, and the crossing test of triangle_test.h in
// eight lanes. Only code the processor has AVX2 for may call these (the library is built
// for any x86-64 and chooses them at run time): every function here carries the avx2
// target, and each lane makes the IEEE operations of the four-lane code in its order
// (nothing is fused: the build forbids contraction), so that both answer alike to the bit.
#pragma once

#include "core/accel/triangle_test.h"

#if defined(__GNUC__) && defined(__x86_64__)
#define OXEL_EIGHT_LANES 1
#include <immintrin.h>

// Every function between the two (lambdas too) is built for AVX2. clang ignores GCC's
// target pragma and takes the attribute.
#if defined(__clang__)
#define OXEL_EIGHT_LANES_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define OXEL_EIGHT_LANES_END _Pragma("clang attribute pop")
#else
#define OXEL_EIGHT_LANES_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define OXEL_EIGHT_LANES_END _Pragma("GCC pop_options")
#endif

OXEL_EIGHT_LANES_BEGIN

namespace x {

// One float a lane in eight lanes; masks have all bits of a lane set for true.
struct f8 {
    __m256 v;
};
inline f8 splat8(float x) { return {_mm256_set1_ps(x)}; }
// Four lanes from a, then four from b.
inline f8 halves(const float* a, const float* b) {
    return {_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(a)), _mm_load_ps(b), 1)};
}
inline f8 operator+(f8 a, f8 b) { return {_mm256_add_ps(a.v, b.v)}; }
inline f8 operator-(f8 a, f8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline f8 operator*(f8 a, f8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline f8 operator/(f8 a, f8 b) { return {_mm256_div_ps(a.v, b.v)}; }
inline f8 operator&(f8 a, f8 b) { return {_mm256_and_ps(a.v, b.v)}; }
inline f8 operator|(f8 a, f8 b) { return {_mm256_or_ps(a.v, b.v)}; }
inline f8 operator^(f8 a, f8 b) { return {_mm256_xor_ps(a.v, b.v)}; }
inline f8 less(f8 a, f8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
inline f8 greater(f8 a, f8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
inline f8 at_most(f8 a, f8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ)}; }
inline f8 at_least(f8 a, f8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ)}; }
inline f8 not_equal(f8 a, f8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_NEQ_UQ)}; }
inline f8 equal(f8 a, f8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)}; }
// As lesser and larger: b where either is NaN.
inline f8 lesser(f8 a, f8 b) { return {_mm256_min_ps(a.v, b.v)}; }
inline f8 larger(f8 a, f8 b) { return {_mm256_max_ps(a.v, b.v)}; }
inline f8 select(f8 mask, f8 a, f8 b) { return {_mm256_blendv_ps(b.v, a.v, mask.v)}; }
inline unsigned bits(f8 mask) { return static_cast<unsigned>(_mm256_movemask_ps(mask.v)); }
// As difference_of_products, four lanes at a time in double.
inline f8 difference_of_products(f8 a, f8 b, f8 c, f8 d) {
    auto half = [](__m128 a, __m128 b, __m128 c, __m128 d) {
        return _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(_mm256_cvtps_pd(a), _mm256_cvtps_pd(b)),
                                             _mm256_mul_pd(_mm256_cvtps_pd(c), _mm256_cvtps_pd(d))));
    };
    const auto low = [](f8 x) { return _mm256_castps256_ps128(x.v); };
    const auto high = [](f8 x) { return _mm256_extractf128_ps(x.v, 1); };
    return {_mm256_set_m128(half(high(a), high(b), high(c), high(d)), half(low(a), low(b), low(c), low(d)))};
}

// cross_lanes in eight lanes, step for step.
template <bool Once>
__attribute__((always_inline)) inline unsigned cross_wide(f8 ax, f8 ay, f8 az, f8 bx, f8 by, f8 bz, f8 cx, f8 cy,
                                                          f8 cz, f8 sx, f8 sy, f8 dz, f8 limit, const f8* o,
                                                          const f8* d, unsigned open, WideHits& h) {
    const f8 zero = splat8(0);
    ax = ax - sx * az, ay = ay - sy * az;
    bx = bx - sx * bz, by = by - sy * bz;
    cx = cx - sx * cz, cy = cy - sy * cz;
    f8 w0 = cx * by - cy * bx;
    f8 w1 = ax * cy - ay * cx;
    f8 w2 = bx * ay - by * ax;
    const f8 redo = equal(w0, zero) | equal(w1, zero) | equal(w2, zero);
    const unsigned zeros = bits(redo) & open;
    if (zeros) {
        w0 = select(redo, difference_of_products(cx, by, cy, bx), w0);
        w1 = select(redo, difference_of_products(ax, cy, ay, cx), w1);
        w2 = select(redo, difference_of_products(bx, ay, by, ax), w2);
    }
    const f8 negative = less(w0, zero) | less(w1, zero) | less(w2, zero);
    const f8 positive = greater(w0, zero) | greater(w1, zero) | greater(w2, zero);
    const f8 det = w0 + w1 + w2;
    const f8 proper = at_most(det, splat8(-FLT_MIN)) | at_least(det, splat8(FLT_MIN));
    unsigned hit = open & bits(proper) & ~bits(negative & positive);
    if (Once && (hit & zeros)) {
        const f8 det_positive = greater(det, zero);
        auto refuses = [&](f8 w, f8 gx, f8 gy) {
            const f8 g = select(not_equal(gx, zero), gx, gy);
            return equal(w, zero) & (equal(g, zero) | (greater(g, zero) ^ det_positive));
        };
        hit &= ~bits(refuses(w0, cy - by, bx - cx) | refuses(w1, ay - cy, cx - ax) | refuses(w2, by - ay, ax - bx));
    }
    if (!hit) return 0;
    const f8 t = (w0 * az + w1 * bz + w2 * cz) / (det * dz);
    hit &= bits(greater(t, zero) & less(t, limit));
    if (hit) {
        const f8 tiny = splat8(FLT_MIN);
        const f8 x = (o[0] + d[0] * t) - o[0], y = (o[1] + d[1] * t) - o[1], z = (o[2] + d[2] * t) - o[2];
        hit &= ~bits(less(x * x, tiny) & less(y * y, tiny) & less(z * z, tiny));
    }
    if (!hit) return 0;
    _mm256_store_ps(h.t, t.v);
    _mm256_store_ps(h.u, (w1 / det).v);
    _mm256_store_ps(h.v, (w2 / det).v);
    _mm256_store_ps(h.facing, (det ^ splat8(-0.0f)).v);
    return hit;
}

// Eight triangles whose corners stand in rows (row 3 j + i: corner j along the world's
// axis i, one triangle a lane) against the line in the frame KX, KY, KZ: the crossing
// test of test_four_records in eight lanes.
template <int KX, int KY, int KZ, bool Once>
__attribute__((always_inline)) inline unsigned cross_rows(const f8* rows, unsigned open, const LineShear& line,
                                                          const vec3& direction, float limit, WideHits& h) {
    const f8 o[3] = {splat8(line.o.x), splat8(line.o.y), splat8(line.o.z)};
    const f8 d[3] = {splat8(direction.x), splat8(direction.y), splat8(direction.z)};
    const f8 a[3] = {rows[0] - o[0], rows[1] - o[1], rows[2] - o[2]};
    const f8 b[3] = {rows[3] - o[0], rows[4] - o[1], rows[5] - o[2]};
    const f8 c[3] = {rows[6] - o[0], rows[7] - o[1], rows[8] - o[2]};
    return cross_wide<Once>(a[KX], a[KY], a[KZ], b[KX], b[KY], b[KZ], c[KX], c[KY], c[KZ], splat8(line.sx),
                            splat8(line.sy), splat8(line.dz), splat8(limit), o, d, open, h);
}

// with_frame_axes for the code of these lanes (a lambda built for them cannot be inlined
// into that one).
template <class F>
__attribute__((always_inline)) inline decltype(auto) with_frame_axes_wide(int frame, F&& f) {
    switch (frame) {
        case 0: return f(FrameAxes<1, 2, 0>{});
        case 1: return f(FrameAxes<2, 1, 0>{});
        case 2: return f(FrameAxes<2, 0, 1>{});
        case 3: return f(FrameAxes<0, 2, 1>{});
        case 4: return f(FrameAxes<0, 1, 2>{});
        default: return f(FrameAxes<1, 0, 2>{});
    }
}

}  // namespace x

OXEL_EIGHT_LANES_END
#endif
