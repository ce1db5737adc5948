// x::f4: four floats in one SSE register where the machine has them, else four plain
// floats with the same lane-wise results.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace x {

// Four floats in one register where the machine has them: the walker keeps a cell as
// (origin x, y, z, side) and a point as (x, y, z, 0). Lane-wise IEEE operations, so the
// results are those of the scalar expressions they stand for. Masks have all bits of a
// lane set for true.
#if defined(__SSE2__)
struct f4 {
    __m128 v;
};
inline f4 load4(const float* p) { return {_mm_loadu_ps(p)}; }
inline void store4(float* p, f4 a) { _mm_storeu_ps(p, a.v); }
inline f4 set4(float x, float y, float z, float w) { return {_mm_setr_ps(x, y, z, w)}; }
inline f4 splat(float x) { return {_mm_set1_ps(x)}; }
inline f4 operator+(f4 a, f4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline f4 operator-(f4 a, f4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline f4 operator*(f4 a, f4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline f4 operator/(f4 a, f4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline f4 operator&(f4 a, f4 b) { return {_mm_and_ps(a.v, b.v)}; }
inline f4 operator|(f4 a, f4 b) { return {_mm_or_ps(a.v, b.v)}; }
inline f4 operator^(f4 a, f4 b) { return {_mm_xor_ps(a.v, b.v)}; }
inline f4 less(f4 a, f4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline f4 greater(f4 a, f4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline f4 at_most(f4 a, f4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
inline f4 at_least(f4 a, f4 b) { return {_mm_cmpge_ps(a.v, b.v)}; }
inline f4 not_equal(f4 a, f4 b) { return {_mm_cmpneq_ps(a.v, b.v)}; }
inline f4 equal(f4 a, f4 b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
// a < b ? a : b by lane (b where either is NaN).
inline f4 lesser(f4 a, f4 b) { return {_mm_min_ps(a.v, b.v)}; }
// a > b ? a : b by lane (b where either is NaN).
inline f4 larger(f4 a, f4 b) { return {_mm_max_ps(a.v, b.v)}; }
// mask ? a : b, lane by lane.
inline f4 select(f4 mask, f4 a, f4 b) { return {_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v))}; }
inline unsigned bits(f4 mask) { return static_cast<unsigned>(_mm_movemask_ps(mask.v)); }
template <int a, int b, int c, int d>
inline f4 lanes(f4 x) {
    return {_mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(d, c, b, a))};
}
// Lanes x, y, z of a with lane x of w as the fourth.
inline f4 with_w(f4 a, f4 w) {
    const __m128 t = _mm_shuffle_ps(a.v, w.v, _MM_SHUFFLE(0, 0, 2, 2));
    return {_mm_shuffle_ps(a.v, t, _MM_SHUFFLE(2, 0, 1, 0))};
}
inline float lane0(f4 a) { return _mm_cvtss_f32(a.v); }
// float(double(a) b - double(c) d) by lane: the products exact, the difference rounded
// once in double and once to float.
inline f4 difference_of_products(f4 a, f4 b, f4 c, f4 d) {
    auto half = [](__m128 a, __m128 b, __m128 c, __m128 d) {
        return _mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b)),
                                       _mm_mul_pd(_mm_cvtps_pd(c), _mm_cvtps_pd(d))));
    };
    const auto high = [](__m128 x) { return _mm_movehl_ps(x, x); };
    return {_mm_movelh_ps(half(a.v, b.v, c.v, d.v), half(high(a.v), high(b.v), high(c.v), high(d.v)))};
}
#else
struct f4 {
    float v[4];
};
inline f4 load4(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void store4(float* p, f4 a) {
    for (int k = 0; k < 4; ++k) p[k] = a.v[k];
}
inline f4 set4(float x, float y, float z, float w) { return {{x, y, z, w}}; }
inline f4 splat(float x) { return {{x, x, x, x}}; }
template <class F>
inline f4 each(f4 a, f4 b, F f) {
    return {{f(a.v[0], b.v[0]), f(a.v[1], b.v[1]), f(a.v[2], b.v[2]), f(a.v[3], b.v[3])}};
}
inline float mask_of(bool b) {
    const std::uint32_t m = b ? ~0u : 0u;
    float f;
    std::memcpy(&f, &m, sizeof f);
    return f;
}
inline bool is_set(float f) {
    std::uint32_t m;
    std::memcpy(&m, &f, sizeof m);
    return (m >> 31) != 0;
}
inline std::uint32_t bits_of(float f) {
    std::uint32_t m;
    std::memcpy(&m, &f, sizeof m);
    return m;
}
inline float float_of(std::uint32_t m) {
    float f;
    std::memcpy(&f, &m, sizeof f);
    return f;
}
inline f4 operator+(f4 a, f4 b) { return each(a, b, [](float x, float y) { return x + y; }); }
inline f4 operator-(f4 a, f4 b) { return each(a, b, [](float x, float y) { return x - y; }); }
inline f4 operator*(f4 a, f4 b) { return each(a, b, [](float x, float y) { return x * y; }); }
inline f4 operator/(f4 a, f4 b) { return each(a, b, [](float x, float y) { return x / y; }); }
inline f4 operator&(f4 a, f4 b) { return each(a, b, [](float x, float y) { return float_of(bits_of(x) & bits_of(y)); }); }
inline f4 operator|(f4 a, f4 b) { return each(a, b, [](float x, float y) { return float_of(bits_of(x) | bits_of(y)); }); }
inline f4 operator^(f4 a, f4 b) { return each(a, b, [](float x, float y) { return float_of(bits_of(x) ^ bits_of(y)); }); }
inline f4 less(f4 a, f4 b) { return each(a, b, [](float x, float y) { return mask_of(x < y); }); }
inline f4 greater(f4 a, f4 b) { return each(a, b, [](float x, float y) { return mask_of(x > y); }); }
inline f4 at_most(f4 a, f4 b) { return each(a, b, [](float x, float y) { return mask_of(x <= y); }); }
inline f4 at_least(f4 a, f4 b) { return each(a, b, [](float x, float y) { return mask_of(x >= y); }); }
inline f4 not_equal(f4 a, f4 b) { return each(a, b, [](float x, float y) { return mask_of(x != y); }); }
inline f4 equal(f4 a, f4 b) { return each(a, b, [](float x, float y) { return mask_of(x == y); }); }
inline f4 lesser(f4 a, f4 b) { return each(a, b, [](float x, float y) { return x < y ? x : y; }); }
inline f4 larger(f4 a, f4 b) { return each(a, b, [](float x, float y) { return x > y ? x : y; }); }
inline f4 select(f4 mask, f4 a, f4 b) {
    f4 r;
    for (int k = 0; k < 4; ++k) r.v[k] = is_set(mask.v[k]) ? a.v[k] : b.v[k];
    return r;
}
inline unsigned bits(f4 mask) {
    unsigned r = 0;
    for (int k = 0; k < 4; ++k) r |= unsigned(is_set(mask.v[k])) << k;
    return r;
}
template <int a, int b, int c, int d>
inline f4 lanes(f4 x) {
    return {{x.v[a], x.v[b], x.v[c], x.v[d]}};
}
inline f4 with_w(f4 a, f4 w) { return {{a.v[0], a.v[1], a.v[2], w.v[0]}}; }
inline float lane0(f4 a) { return a.v[0]; }
inline f4 difference_of_products(f4 a, f4 b, f4 c, f4 d) {
    f4 r;
    for (int k = 0; k < 4; ++k) r.v[k] = float(double(a.v[k]) * b.v[k] - double(c.v[k]) * d.v[k]);
    return r;
}
#endif

}  // namespace x
