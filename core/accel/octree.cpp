#include "core/accel/octree.h"

#include "core/geometry/mesh.h"
#include "core/geometry/triangle.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace x {

namespace {

constexpr float library_epsilon = 1e-5f;
constexpr std::uint16_t exclusion_bit = 0x8000;
constexpr std::uint16_t last_stamp = 0x7fff;

float volume_of(const vec3& lo, const vec3& hi) { return (hi.x - lo.x) * (hi.y - lo.y) * (hi.z - lo.z); }

void grow(vec3& lo, vec3& hi, const vec3& p) {
    lo.x = std::fmin(lo.x, p.x), lo.y = std::fmin(lo.y, p.y), lo.z = std::fmin(lo.z, p.z);
    hi.x = std::fmax(hi.x, p.x), hi.y = std::fmax(hi.y, p.y), hi.z = std::fmax(hi.z, p.z);
}

bool inside(const vec3& p, const vec3& lo, const vec3& hi) {
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}

// The point in the cell widened by the library epsilon.
bool in_cell(const vec3& p, const vec3& origin, float side) {
    const float e = library_epsilon;
    return p.x >= origin.x - e && p.x <= origin.x + side + e && p.y >= origin.y - e &&
           p.y <= origin.y + side + e && p.z >= origin.z - e && p.z <= origin.z + side + e;
}

// Per-ray constants of the slab tests: which way each axis runs and |d|.
struct RaySlabs {
    vec3 o, d, ad;
    bool positive[3];

    void set(const vec3& origin, const vec3& direction) {
        o = origin;
        d = direction;
        ad = vec3(std::fabs(d.x), std::fabs(d.y), std::fabs(d.z));
        for (int k = 0; k < 3; ++k) positive[k] = d[k] > 0;
    }

    // The line against the box [lo, hi] without division: entry numerator and
    // denominator of the largest slab entry, exit of the smallest slab exit, compared by
    // cross-multiplication in axis order (ties keep the earlier axis). An axis along
    // which the line does not move decides alone: outside its slab the line misses,
    // inside it the axis imposes nothing. False when the line misses the box.
    bool clip(const vec3& lo, const vec3& hi, float& near_num, float& near_den) const {
        float nn = 0, nd = 0, fn = 0, fd = 0;
        bool first = true;
        for (int k = 0; k < 3; ++k) {
            float n, f;
            if (positive[k]) {
                n = lo[k] - o[k];
                f = hi[k] - o[k];
            } else {
                n = o[k] - hi[k];
                f = o[k] - lo[k];
            }
            float den = ad[k];
            if (den == 0) {
                if (n > 0 || f < 0) return false;
                continue;
            }
            if (first) {
                nn = n, nd = den, fn = f, fd = den;
                first = false;
                continue;
            }
            if (nn * den < n * nd) nn = n, nd = den;
            if (f * fd < fn * den) fn = f, fd = den;
        }
        if (first) return false;  // no direction at all
        if (fn * nd < nn * fd) return false;
        near_num = nn;
        near_den = nd;
        return true;
    }

    bool meets(const vec3& lo, const vec3& hi) const {
        float num, den;
        return clip(lo, hi, num, den);
    }
};

// The ray-triangle tests of the walks. Both reject a hit at the ray origin and accept
// 0 < t < limit.
inline bool hit_at_origin(const vec3& h, const vec3& o) {
    float x = h.x - o.x, y = h.y - o.y, z = h.z - o.z;
    return x * x < FLT_MIN && y * y < FLT_MIN && z * z < FLT_MIN;
}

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

// Up to four triangles' cache tests at once, as test_cached makes each of them (the same
// operations in the same order, so the same bits): bit k of the result is set when
// triangle numbers[k] is hit below limit, its t, u, v and facing value in h.
struct CachedHits {
    alignas(16) float t[4];
    alignas(16) float u[4];
    alignas(16) float v[4];
    alignas(16) float facing[4];
};

// A record that no ray hits (u = v = -1 everywhere): the padding of a group of four.
const TriangleCacheRecord& never_hit() {
    static const TriangleCacheRecord r = [] {
        TriangleCacheRecord d;
        d.set_degenerate();
        return d;
    }();
    return r;
}

#if defined(__SSE2__)
inline unsigned test_cached_four(const TriangleCacheRecord* cache, const std::uint32_t* numbers, std::uint32_t count,
                                 const vec3& o, const vec3& d, float limit, CachedHits& h) {
    const TriangleCacheRecord* r[4];
    for (std::uint32_t k = 0; k < 4; ++k) r[k] = k < count ? cache + numbers[k] : &never_hit();
    // Rows of a record: (n, d), (u, u0), (v, v0); transposed, one lane per triangle.
    auto rows = [&](int row, __m128& x, __m128& y, __m128& z, __m128& w) {
        x = _mm_loadu_ps(&r[0]->n.x + 4 * row);
        y = _mm_loadu_ps(&r[1]->n.x + 4 * row);
        z = _mm_loadu_ps(&r[2]->n.x + 4 * row);
        w = _mm_loadu_ps(&r[3]->n.x + 4 * row);
        _MM_TRANSPOSE4_PS(x, y, z, w);
    };
    const __m128 ox = _mm_set1_ps(o.x), oy = _mm_set1_ps(o.y), oz = _mm_set1_ps(o.z);
    const __m128 dx = _mm_set1_ps(d.x), dy = _mm_set1_ps(d.y), dz = _mm_set1_ps(d.z);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    __m128 nx, ny, nz, nd;
    rows(0, nx, ny, nz, nd);
    const __m128 den = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, nx), _mm_mul_ps(dy, ny)), _mm_mul_ps(dz, nz));
    const __m128 num = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(ox, nx), _mm_mul_ps(oy, ny)), _mm_mul_ps(oz, nz)), nd);
    __m128 hit = _mm_cmplt_ps(_mm_mul_ps(den, num), zero);
    const __m128 t = _mm_div_ps(num, _mm_xor_ps(den, _mm_set1_ps(-0.0f)));
    hit = _mm_and_ps(hit, _mm_cmplt_ps(t, _mm_set1_ps(limit)));
    if (!_mm_movemask_ps(hit)) return 0;
    const __m128 hx = _mm_add_ps(ox, _mm_mul_ps(t, dx)), hy = _mm_add_ps(oy, _mm_mul_ps(t, dy)),
                 hz = _mm_add_ps(oz, _mm_mul_ps(t, dz));
    __m128 ux, uy, uz, u0, vx, vy, vz, v0;
    rows(1, ux, uy, uz, u0);
    rows(2, vx, vy, vz, v0);
    const __m128 u = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(ux, hx), _mm_mul_ps(uy, hy)), _mm_mul_ps(uz, hz)), u0);
    const __m128 v = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, hx), _mm_mul_ps(vy, hy)), _mm_mul_ps(vz, hz)), v0);
    hit = _mm_and_ps(hit, _mm_and_ps(_mm_cmpge_ps(u, zero), _mm_cmple_ps(u, one)));
    hit = _mm_and_ps(hit, _mm_and_ps(_mm_cmpge_ps(v, zero), _mm_cmple_ps(_mm_add_ps(u, v), one)));
    // Not at the ray origin.
    const __m128 ex = _mm_sub_ps(hx, ox), ey = _mm_sub_ps(hy, oy), ez = _mm_sub_ps(hz, oz);
    const __m128 tiny = _mm_set1_ps(FLT_MIN);
    const __m128 at_origin = _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(_mm_mul_ps(ex, ex), tiny), _mm_cmplt_ps(_mm_mul_ps(ey, ey), tiny)),
                                        _mm_cmplt_ps(_mm_mul_ps(ez, ez), tiny));
    hit = _mm_andnot_ps(at_origin, hit);
    const unsigned bits = static_cast<unsigned>(_mm_movemask_ps(hit));
    if (bits) {
        _mm_store_ps(h.t, t);
        _mm_store_ps(h.u, u);
        _mm_store_ps(h.v, v);
        _mm_store_ps(h.facing, den);
    }
    return bits;
}
#else
inline unsigned test_cached_four(const TriangleCacheRecord* cache, const std::uint32_t* numbers, std::uint32_t count,
                                 const vec3& o, const vec3& d, float limit, CachedHits& h) {
    unsigned bits = 0;
    for (std::uint32_t k = 0; k < count; ++k)
        if (test_cached(cache[numbers[k]], o, d, limit, h.t[k], h.u[k], h.v[k], h.facing[k])) bits |= 1u << k;
    return bits;
}
#endif

inline bool test_vertices(const float* vertices, const std::uint32_t* tri, const vec3& o, const vec3& d, float limit,
                          float& t, float& u, float& v, float& facing) {
    const float* a = vertices + 3 * static_cast<std::size_t>(tri[0]);
    const float* b = vertices + 3 * static_cast<std::size_t>(tri[1]);
    const float* c = vertices + 3 * static_cast<std::size_t>(tri[2]);
    vec3 v0(a[0], a[1], a[2]);
    vec3 e1 = vec3(b[0], b[1], b[2]) - v0, e2 = vec3(c[0], c[1], c[2]) - v0;
    vec3 p = cross(d, e2);
    float det = dot(e1, p);
    if (!(det <= -FLT_MIN || det >= FLT_MIN)) return false;
    vec3 s = o - v0;
    vec3 q = cross(s, e1);
    float tt = dot(e2, q) / det;
    if (!(tt > 0 && tt < limit)) return false;
    float uu = dot(s, p) / det;
    if (!(uu >= 0 && uu <= 1)) return false;
    float vv = dot(d, q) / det;
    if (!(vv >= 0 && uu + vv <= 1)) return false;
    if (hit_at_origin(o + d * tt, o)) return false;
    t = tt, u = uu, v = vv, facing = -det;
    return true;
}

// The link word of a node (see OctreeMesh::links_).
constexpr std::uint32_t leaf_bit = 1;
constexpr std::uint32_t tight_bit = 2;
constexpr std::uint32_t no_rank = ~0u;
// Node numbers, inner ranks and leaf offsets share the link word with two flag bits.
constexpr std::size_t link_payload_limit = std::size_t(1) << 30;

inline std::uint32_t first_child_of(std::uint32_t rank) { return 8 * rank + 1; }

// The cell of child c of the cell (o, side): its minimum and maximum corner, as the
// build computes them. The child's side is hi.x - lo.x. The walks derive leaf cells with
// this same function, so that they see exactly the cells the build made.
inline void child_box(const vec3& o, float side, std::uint32_t c, vec3& lo, vec3& hi) {
    const float half = side / 2;
    for (int a = 0; a < 3; ++a) {
        bool upper = (c >> a) & 1u;
        lo[a] = upper ? o[a] + half : o[a];
        hi[a] = upper ? o[a] + side : o[a] + half;
    }
}

inline float read_float(const std::uint32_t* word) {
    float f;
    std::memcpy(&f, word, sizeof f);
    return f;
}

inline void write_float(std::uint32_t* word, float f) { std::memcpy(word, &f, sizeof f); }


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
inline f4 operator^(f4 a, f4 b) { return {_mm_xor_ps(a.v, b.v)}; }
inline f4 less(f4 a, f4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline f4 greater(f4 a, f4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline f4 at_most(f4 a, f4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
inline f4 at_least(f4 a, f4 b) { return {_mm_cmpge_ps(a.v, b.v)}; }
inline f4 not_equal(f4 a, f4 b) { return {_mm_cmpneq_ps(a.v, b.v)}; }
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
inline f4 operator^(f4 a, f4 b) { return each(a, b, [](float x, float y) { return float_of(bits_of(x) ^ bits_of(y)); }); }
inline f4 less(f4 a, f4 b) { return each(a, b, [](float x, float y) { return mask_of(x < y); }); }
inline f4 greater(f4 a, f4 b) { return each(a, b, [](float x, float y) { return mask_of(x > y); }); }
inline f4 at_most(f4 a, f4 b) { return each(a, b, [](float x, float y) { return mask_of(x <= y); }); }
inline f4 at_least(f4 a, f4 b) { return each(a, b, [](float x, float y) { return mask_of(x >= y); }); }
inline f4 not_equal(f4 a, f4 b) { return each(a, b, [](float x, float y) { return mask_of(x != y); }); }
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
#endif

// The lanes x, y, z whose bits are set in c: child c's upper halves.
#if defined(__SSE2__)
inline f4 child_mask(std::uint32_t c) {
    alignas(16) static const std::uint32_t masks[8][4] = {
        {0, 0, 0, 0},   {~0u, 0, 0, 0},   {0, ~0u, 0, 0},   {~0u, ~0u, 0, 0},
        {0, 0, ~0u, 0}, {~0u, 0, ~0u, 0}, {0, ~0u, ~0u, 0}, {~0u, ~0u, ~0u, 0}};
    return {_mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(masks[c])))};
}
#else
inline f4 child_mask(std::uint32_t c) {
    return set4(mask_of(c & 1u), mask_of(c & 2u), mask_of(c & 4u), 0.0f);
}
#endif

inline f4 point4(const vec3& p) { return set4(p.x, p.y, p.z, 0); }

// The point in the cell (origin, side) widened by the library epsilon, bounds included.
inline bool in_cell(f4 point, f4 cell) {
    const f4 e = splat(library_epsilon);
    const f4 side = lanes<3, 3, 3, 3>(cell);
    return (bits(at_least(point, cell - e)) & bits(at_most(point, cell + side + e)) & 7u) == 7u;
}

}  // namespace

// --- storage ---

void* octree_take_storage(std::size_t bytes) {
    constexpr std::size_t huge_page = std::size_t(2) << 20;
    const std::size_t align = bytes >= huge_page ? huge_page : 64;
    const std::size_t size = (bytes + align - 1) / align * align;
    void* p = std::aligned_alloc(align, size);
    if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Before the first touch, so that the pages are made huge from the start.
    if (align == huge_page) madvise(p, size, MADV_HUGEPAGE);
#endif
    return p;
}

void octree_release_storage(void* p, std::size_t) noexcept { std::free(p); }

// --- mailboxes and records ---

void OctreeMailbox::clear() noexcept {
    for (std::uint16_t& s : stamps) s &= exclusion_bit;
    stamp = 1;
}

void OctreeMailbox::empty() noexcept {
    stamps = array<std::uint16_t>();
    stamp = 0;
}

void OctreeMailbox::begin(std::size_t n, bool new_pass) {
    std::size_t have = stamps.size();
    if (have < n) {
        stamps.set_capacity(n, have);
        stamps.set_count(n);
        for (std::size_t i = 0; i < have; ++i) stamps[i] &= exclusion_bit;
        for (std::size_t i = have; i < n; ++i) stamps[i] = 0;
        stamp = 1;
        return;
    }
    if (!new_pass) return;
    if (stamp == last_stamp)
        clear();
    else
        ++stamp;
}

void TriangleCacheRecord::set_degenerate() {
    n = vec3(0, 0, 1);
    d = 0;
    u = vec3(0, 0, 0);
    u0 = -1;
    v = vec3(0, 0, 0);
    v0 = -1;
}

bool TriangleCacheRecord::set(const vec3& p0, const vec3& p1, const vec3& p2) {
    using real = long double;
    real e1[3] = {real(p1.x) - p0.x, real(p1.y) - p0.y, real(p1.z) - p0.z};
    real e2[3] = {real(p2.x) - p0.x, real(p2.y) - p0.y, real(p2.z) - p0.z};
    real a = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
    real b = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
    real c = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
    real g = a * b - c * c;
    if (g > -DBL_MIN && g < DBL_MIN) {
        set_degenerate();
        return false;
    }
    real uu[3], vv[3], nn[3];
    for (int k = 0; k < 3; ++k) {
        uu[k] = (b * e1[k] - c * e2[k]) / g;
        vv[k] = (a * e2[k] - c * e1[k]) / g;
    }
    nn[0] = e1[1] * e2[2] - e1[2] * e2[1];
    nn[1] = e1[2] * e2[0] - e1[0] * e2[2];
    nn[2] = e1[0] * e2[1] - e1[1] * e2[0];
    real len = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
    if (len >= DBL_MIN)
        for (real& k : nn) k /= len;
    auto dot_p0 = [&](const real* w) { return w[0] * p0.x + w[1] * p0.y + w[2] * p0.z; };
    n = vec3(float(nn[0]), float(nn[1]), float(nn[2]));
    d = -float(dot_p0(nn));
    u = vec3(float(uu[0]), float(uu[1]), float(uu[2]));
    u0 = -float(dot_p0(uu));
    v = vec3(float(vv[0]), float(vv[1]), float(vv[2]));
    v0 = -float(dot_p0(vv));
    return true;
}

void OctreeNode::content_box(vec3& lo, vec3& hi) const noexcept {
    // On equal coordinate sums the second stored corner is the minimum.
    if (box_is_tight()) {
        lo = box[0];
        hi = box[1];
    } else {
        lo = box[1];
        hi = box[0];
    }
}

// --- life cycle ---

OctreeMesh::OctreeMesh() {
    instance_mailboxes_.push_back(OctreeMailbox());
}

OctreeMesh::~OctreeMesh() = default;

void OctreeMesh::ensure_shared_data() {
    if (!shared_.empty()) return;
    shared_ = iconnector<OctreeSharedData>::owning(new OctreeSharedData());
    shared_->mailboxes.push_back(OctreeMailbox());
}

void OctreeMesh::set_thread_count(std::uint32_t n) {
    ensure_shared_data();
    shared_->mailboxes = array<OctreeMailbox>(n, 0);
    instance_mailboxes_ = array<OctreeMailbox>(n, 0);
    for (iconnector<OctreeMesh>& sub : sub_octrees_) {
        if (sub.empty()) sub = iconnector<OctreeMesh>::owning(new OctreeMesh());
        sub->set_thread_count(n);
    }
}

void OctreeMesh::clear_tree() noexcept {
    links_.reset();
    inner_.reset();
    leaf_words_.reset();
    leaf_count_ = 0;
    root_origin_ = vec3();
    root_side_ = 0;
    root_box_[0] = root_box_[1] = vec3();
    triangles_ = 0;
    walk_limit_ = 0;
}

void OctreeMesh::release() {
    ensure_shared_data();
    for (OctreeMailbox& m : shared_->mailboxes) m.empty();
    shared_->cache.reset();
    shared_->vertices = nullptr;
    shared_->indices = nullptr;
    clear_tree();
    for (OctreeMailbox& m : instance_mailboxes_) m.empty();
    instances_ = array<OctreeInstance>();
    sub_octrees_ = array<iconnector<OctreeMesh>>();
    held.release();
    fetch_vertices_ = nullptr;
    fetch_indices_ = nullptr;
}

std::uint32_t OctreeMesh::piece_count() const {
    std::uint32_t cached = shared_.empty() ? 0 : static_cast<std::uint32_t>(shared_->cache.size());
    surface* s = target();
    if (!s) return cached;
    std::uint32_t held_pieces = s->piece_count();
    return held_pieces > cached ? held_pieces : cached;
}

std::uint32_t OctreeMesh::count_nodes() const {
    std::size_t n = links_.empty() ? 0 : links_.size() - 1;
    for (const iconnector<OctreeMesh>& sub : sub_octrees_) n += sub->count_nodes();
    return static_cast<std::uint32_t>(n);
}

std::uint32_t OctreeMesh::count_leaves() const {
    std::size_t n = leaf_count_;
    for (const iconnector<OctreeMesh>& sub : sub_octrees_) n += sub->count_leaves();
    return static_cast<std::uint32_t>(n);
}

std::uint32_t OctreeMesh::count_triangles() const {
    std::size_t n = piece_count();
    for (const OctreeInstance& i : instances_) n += i.octree->count_triangles();
    return static_cast<std::uint32_t>(n);
}

std::size_t OctreeMesh::memory_bytes() const {
    auto own = [](const OctreeMesh& m) {
        std::size_t bytes = m.links_.size() * sizeof(std::uint32_t) + m.inner_.size() * sizeof(OctreeInnerRecord) +
                            m.leaf_words_.size() * sizeof(std::uint32_t);
        if (m.has_cache()) {
            bytes += m.shared_->cache.size() * sizeof(TriangleCacheRecord);
        } else if (surface* s = m.target()) {
            bytes += std::size_t(s->vertex_count()) * sizeof(vec3) + std::size_t(s->piece_count()) * 3 * sizeof(std::uint32_t);
        }
        return bytes;
    };
    std::size_t total = own(*this);
    for (const iconnector<OctreeMesh>& sub : sub_octrees_) total += own(*sub);
    return total;
}

// --- bounds ---

bool OctreeMesh::instance_world_box(const OctreeInstance& instance, vec3& min, vec3& max) const {
    if (!instance.octree->bounding_box(min, max)) return false;
    if (instance.frame) instance.frame->apply_to_box(min, max);
    return true;
}

bool OctreeMesh::bounding_box(vec3& min, vec3& max) const {
    if (is_built()) {
        // A tree without content (every triangle degenerate) has no box.
        if (links_[0] == leaf_bit) return false;
        OctreeNode root;
        root.box[0] = root_box_[0];
        root.box[1] = root_box_[1];
        root.content_box(min, max);
        return true;
    }
    vec3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    surface* s = target();
    bool result = s ? s->bounding_box(lo, hi) : false;
    if (!result) lo = vec3(FLT_MAX, FLT_MAX, FLT_MAX), hi = vec3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const OctreeInstance& i : instances_) {
        vec3 a, b;
        if (!instance_world_box(i, a, b)) continue;
        grow(lo, hi, a);
        grow(lo, hi, b);
        result = true;
    }
    min = lo;
    max = hi;
    return result;
}

// --- build ---

// The tree as the build makes it: full nodes (numbered as in the walk's form, children
// of the r-th node to be split at 8 r + 1) and the leaves' words in their final layout.
// flatten() turns it into the walk's compact form.
struct OctreeMesh::Build {
    struct Node {
        vec3 origin;
        float side = 0;
        vec3 box[2];
        std::uint32_t neighbours[6] = {0, 0, 0, 0, 0, 0};
        std::uint32_t first_child = 0;
        // Offset of the leaf's words; 0 for none.
        std::uint32_t leaf = 0;
        std::int32_t id = -1;

        bool is_leaf() const noexcept { return (id & 1) != 0; }
        bool box_is_tight() const noexcept {
            return box[0].x + box[0].y + box[0].z < box[1].x + box[1].y + box[1].z;
        }
    };
    // A deque: references stay valid while children are appended.
    std::deque<Node> nodes;
    // Word 0 is unused, so that offset 0 names no leaf.
    std::vector<std::uint32_t> words{0};
    std::uint32_t leaves = 0;
};

void OctreeMesh::fetch_triangle(std::uint32_t i, vec3* p) const {
    if (fetch_vertices_) {
        const std::uint32_t* t = fetch_indices_ + 3 * static_cast<std::size_t>(i);
        for (int k = 0; k < 3; ++k) {
            const float* v = fetch_vertices_ + 3 * static_cast<std::size_t>(t[k]);
            p[k] = vec3(v[0], v[1], v[2]);
        }
        return;
    }
    target()->face_vertices(i, p);
}

void OctreeMesh::add_instance(const iconnector<surface>& geometry, const transform* frame, std::int32_t model_index,
                              std::int32_t first_face, std::uint32_t instance_limit, std::uint32_t per_cell_limit,
                              std::uint32_t depth_budget, float volume_fraction, float small_node_fraction) {
    const surface* wanted = geometry.get();
    iconnector<OctreeMesh> match;
    for (iconnector<OctreeMesh>& sub : sub_octrees_) {
        if (sub.empty()) sub = iconnector<OctreeMesh>::owning(new OctreeMesh());
        const surface* has = sub->target() ? sub->target() : static_cast<const surface*>(sub.get());
        if (has == wanted) {
            match = sub;
            break;
        }
    }
    OctreeInstance record;
    if (match.empty()) {
        match = iconnector<OctreeMesh>::owning(new OctreeMesh());
        match->held = geometry;
        sub_octrees_.push_back(match);
        match->build(instance_limit, per_cell_limit, depth_budget, volume_fraction, small_node_fraction, true);
    }
    record.octree = match;
    record.frame = frame;
    record.first_face = first_face;
    record.model_index = model_index;
    instances_.push_back(record);
}

std::uint32_t OctreeMesh::grid_size(std::size_t triangles, std::size_t instances, std::uint32_t instance_limit,
                                   std::uint32_t per_cell_limit) {
    long double rk = static_cast<long double>(instances) / (instance_limit ? instance_limit : 1);
    long double rt = static_cast<long double>(triangles) / (per_cell_limit ? per_cell_limit : 1);
    float r = static_cast<float>(rk > rt ? rk : rt);
    double level = std::log(double(r)) / (3 * std::log(2.0)) + 0.5;
    int n = level > 0 ? static_cast<int>(level) : 0;
    if (n > 5) n = 5;
    return 2u << n;
}

void OctreeMesh::append_object(OctreeObjectList& cell, std::uint32_t number, bool instance) {
    cell.objects.push_back(number);
    if (instance) {
        ++cell.instance_count;
        return;
    }
    // Triangles first: the new number changes places with the first instance number.
    std::size_t n = cell.objects.size();
    if (cell.instance_count) std::swap(cell.objects[n - 1], cell.objects[n - 1 - cell.instance_count]);
}

void OctreeMesh::make_leaf(Build& b, std::uint32_t node, const OctreeObjectList& list) {
    Build::Node& n = b.nodes[node];
    if (list.objects.empty()) {
        n.leaf = 0;
        n.id = -1;
        return;
    }
    // Triangle count, instance count, the numbers, then room for the content box.
    const std::size_t offset = b.words.size();
    b.words.push_back(static_cast<std::uint32_t>(list.objects.size() - list.instance_count));
    b.words.push_back(list.instance_count);
    b.words.insert(b.words.end(), list.objects.begin(), list.objects.end());
    b.words.resize(b.words.size() + 6, 0);
    // Offsets beyond the link word's range are refused when the tree is flattened.
    n.leaf = offset < link_payload_limit ? static_cast<std::uint32_t>(offset) : 0;
    n.id = 1;
    ++b.leaves;
}

std::uint32_t OctreeMesh::add_children(Build& b, std::uint32_t node) {
    const std::uint32_t first = static_cast<std::uint32_t>(b.nodes.size());
    for (int c = 0; c < 8; ++c) b.nodes.emplace_back();
    b.nodes[node].first_child = first;
    b.nodes[node].id = 0;
    return first;
}

bool OctreeMesh::build(std::uint32_t instance_limit, std::uint32_t per_cell_limit, std::uint32_t depth_budget,
                       float volume_fraction, float small_node_fraction, bool with_cache) {
    ensure_shared_data();
    OctreeSharedData& shared = *shared_;
    for (OctreeMailbox& m : shared.mailboxes) m.empty();
    shared.cache.reset();
    shared.vertices = nullptr;
    shared.indices = nullptr;
    clear_tree();
    // The build's own scratch: the instance mailbox of thread 0.
    if (instance_mailboxes_.empty()) instance_mailboxes_.push_back(OctreeMailbox());

    vec3 min, max;
    if (!bounding_box(min, max)) return false;

    // A cube around the box, padded so that nothing lies on its faces.
    float side = std::fmax(max.x - min.x, std::fmax(max.y - min.y, max.z - min.z));
    max = min + vec3(side, side, side);
    for (int k = 0; k < 3; ++k) {
        float pad = (max[k] - min[k]) * 1e-5f;
        if (pad == 0) pad = 1e-5f;
        min[k] -= pad;
        max[k] += pad;
    }
    float volume = volume_of(min, max);
    Limits limits;
    limits.instance_limit = instance_limit ? instance_limit : 1;
    limits.per_cell_limit = per_cell_limit ? per_cell_limit : 1;
    limits.min_cell_volume = std::fmin(8 * 1e-5f, volume_fraction * volume);
    limits.small_node_volume = small_node_fraction * volume;

    surface* s = target();
    std::uint32_t pieces = s ? s->piece_count() : 0;
    fetch_vertices_ = s ? s->vertex_data() : nullptr;
    fetch_indices_ = s ? s->index_data() : nullptr;
    if (!fetch_vertices_ || !fetch_indices_) fetch_vertices_ = nullptr, fetch_indices_ = nullptr;
    // A mesh whose index list the vertex list cannot serve contributes no triangles.
    bool readable = true;
    if (s && s->type_number() == 18)
        if (const auto* mesh = dynamic_cast<const TriangularIndexedMesh*>(s)) readable = mesh->lists_valid();

    OctreeObjectList root_list;
    root_list.objects.reserve(std::size_t(pieces) + instances_.size());
    if (with_cache) shared.cache.reset(pieces);
    for (std::uint32_t i = 0; i < pieces; ++i) {
        vec3 p[3];
        bool usable = readable && s->face_vertex_count(i) == 3;
        if (usable) fetch_triangle(i, p);
        if (with_cache) {
            if (usable && shared.cache[i].set(p[0], p[1], p[2])) root_list.objects.push_back(i);
            if (!usable) shared.cache[i].set_degenerate();
        } else if (usable) {
            TriangleCacheRecord probe;
            if (probe.set(p[0], p[1], p[2])) root_list.objects.push_back(i);
        }
    }
    if (!with_cache && fetch_vertices_) {
        shared.vertices = fetch_vertices_;
        shared.indices = fetch_indices_;
    }

    // Instances whose frame cannot be inverted stay out of the tree.
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        const transform* f = instances_[i].frame;
        bool in = true;
        if (f) {
            switch (f->kind) {
                case transform::neutral:
                case transform::orthonormal: break;
                case transform::orthogonal:
                    in = dot(f->x_axis, f->x_axis) >= FLT_MIN && dot(f->y_axis, f->y_axis) >= FLT_MIN &&
                         dot(f->z_axis, f->z_axis) >= FLT_MIN;
                    break;
                case transform::general: {
                    double det = double(f->x_axis.x) * (double(f->y_axis.y) * f->z_axis.z - double(f->z_axis.y) * f->y_axis.z) -
                                 double(f->y_axis.x) * (double(f->x_axis.y) * f->z_axis.z - double(f->z_axis.y) * f->x_axis.z) +
                                 double(f->z_axis.x) * (double(f->x_axis.y) * f->y_axis.z - double(f->y_axis.y) * f->x_axis.z);
                    in = !(det > -DBL_MIN && det < DBL_MIN);
                    break;
                }
                default: in = false;
            }
        }
        if (in) append_object(root_list, static_cast<std::uint32_t>(i), true);
    }

    triangles_ = pieces;
    Build b;
    b.nodes.emplace_back();
    subdivide_node(b, 0, min, max, root_list, limits, depth_budget);
    const std::uint32_t none[6] = {0, 0, 0, 0, 0, 0};
    link_neighbours(b, 0, none);
    if (!flatten(b)) {
        clear_tree();
        return false;
    }
    walk_limit_ = 4 * (links_.size() + 1) + 64;
    return true;
}

void OctreeMesh::subdivide_node(Build& b, std::uint32_t node, const vec3& min, const vec3& max,
                                OctreeObjectList& list, const Limits& limits, std::uint32_t depth_budget) {
    b.nodes[node].origin = min;
    b.nodes[node].side = max.x - min.x;
    if (list.objects.size() <= limits.per_cell_limit || volume_of(min, max) < limits.min_cell_volume) {
        make_leaf(b, node, list);
        return;
    }
    std::vector<OctreeObjectList> cells;
    cells.reserve(512 * std::size_t(depth_budget ? depth_budget : 1));
    Grid grid{&cells, 0, 0};
    if (!bin_into_grid(min, max, list, limits, grid)) {
        make_leaf(b, node, list);
        return;
    }
    OctreeMailbox mailbox;
    std::uint32_t e = 1u << grid.level;
    const std::uint32_t lo[3] = {0, 0, 0}, hi[3] = {e, e, e};
    build_from_grid(b, node, mailbox, min, max, lo, hi, grid, limits, depth_budget);
}

bool OctreeMesh::bin_into_grid(const vec3& min, const vec3& max, const OctreeObjectList& list, const Limits& limits, Grid& grid) {
    std::size_t k = list.instance_count;
    std::size_t t = list.objects.size() - k;
    std::uint32_t e = grid_size(t, k, limits.instance_limit, limits.per_cell_limit);
    std::uint32_t n = 0;
    while ((2u << n) < e) ++n;
    grid.level = n + 1;
    grid.first = grid.cells->size();
    grid.cells->resize(grid.first + std::size_t(e) * e * e);
    OctreeObjectList* cells = grid.cells->data() + grid.first;

    float node_volume = volume_of(min, max);
    vec3 s, inverse;
    for (int a = 0; a < 3; ++a) {
        float extent = max[a] - min[a];
        s[a] = extent / float(e);
        inverse[a] = float(e) / extent;
    }
    const vec3 test_size = s * 1.0000050067901611f;
    auto index = [&](float c, int a) -> std::uint32_t {
        float f = (c - min[a]) * inverse[a];
        if (!(f > 0)) return 0;
        if (f >= float(e - 1)) return e - 1;
        return static_cast<std::uint32_t>(f);
    };
    auto cell_at = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) -> OctreeObjectList& {
        return cells[(std::size_t(x) * e + y) * e + z];
    };

    bool small = node_volume <= limits.small_node_volume;
    std::size_t inside_corners = 0;
    vec3 corner_lo(FLT_MAX, FLT_MAX, FLT_MAX), corner_hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);

    for (std::size_t i = 0; i < t; ++i) {
        std::uint32_t number = list.objects[i];
        vec3 p[3];
        fetch_triangle(number, p);
        vec3 lo = p[0], hi = p[0];
        grow(lo, hi, p[1]);
        grow(lo, hi, p[2]);
        if (small)
            for (const vec3& c : p)
                if (inside(c, min, max)) {
                    grow(corner_lo, corner_hi, c);
                    ++inside_corners;
                }
        std::uint32_t x0 = index(lo.x, 0), x1 = index(hi.x, 0);
        std::uint32_t y0 = index(lo.y, 1), y1 = index(hi.y, 1);
        std::uint32_t z0 = index(lo.z, 2), z1 = index(hi.z, 2);
        // The covered cells of a row form one run, the covered rows of a slice and the
        // covered slices too: stop once the triangle is left behind.
        bool any_slice = false;
        for (std::uint32_t x = x0; x <= x1; ++x) {
            bool any_row = false;
            for (std::uint32_t y = y0; y <= y1; ++y) {
                bool in_run = false;
                for (std::uint32_t z = z0; z <= z1; ++z) {
                    vec3 centre(min.x + (float(x) + 0.5f) * s.x, min.y + (float(y) + 0.5f) * s.y,
                                min.z + (float(z) + 0.5f) * s.z);
                    if (polygon_intersects_box(3, p, centre, test_size)) {
                        append_object(cell_at(x, y, z), number, false);
                        in_run = true;
                    } else if (in_run) {
                        break;
                    }
                }
                if (in_run)
                    any_row = true;
                else if (any_row)
                    break;
            }
            if (any_row)
                any_slice = true;
            else if (any_slice)
                break;
        }
    }

    std::size_t small_instances = 0;
    for (std::size_t i = t; i < list.objects.size(); ++i) {
        std::uint32_t number = list.objects[i];
        const OctreeInstance& instance = instances_[number];
        vec3 local_lo, local_hi;
        if (!instance.octree->bounding_box(local_lo, local_hi)) continue;
        vec3 world_lo = local_lo, world_hi = local_hi;
        transform inverse_frame;
        if (instance.frame) {
            instance.frame->apply_to_box(world_lo, world_hi);
            inverse_frame = instance.frame->inverse();
        }
        bool binned = false;
        for (std::uint32_t x = index(world_lo.x, 0); x <= index(world_hi.x, 0); ++x)
            for (std::uint32_t y = index(world_lo.y, 1); y <= index(world_hi.y, 1); ++y)
                for (std::uint32_t z = index(world_lo.z, 2); z <= index(world_hi.z, 2); ++z) {
                    vec3 a(min.x + float(x) * s.x, min.y + float(y) * s.y, min.z + float(z) * s.z);
                    vec3 b = a + s;
                    if (instance.frame) inverse_frame.apply_to_box(a, b);
                    if (a.x <= local_hi.x && b.x >= local_lo.x && a.y <= local_hi.y && b.y >= local_lo.y &&
                        a.z <= local_hi.z && b.z >= local_lo.z) {
                        append_object(cell_at(x, y, z), number, true);
                        binned = true;
                    }
                }
        if (binned && !(node_volume < 0.125f * volume_of(world_lo, world_hi))) ++small_instances;
    }

    bool few_corners = inside_corners == 0 || volume_of(corner_lo, corner_hi) <= limits.min_cell_volume;
    return !(small && small_instances < limits.instance_limit && few_corners);
}

void OctreeMesh::build_from_grid(Build& b, std::uint32_t node, OctreeMailbox& mailbox, const vec3& min,
                                 const vec3& max, const std::uint32_t* lo, const std::uint32_t* hi, const Grid& grid,
                                 const Limits& limits, std::uint32_t depth_budget) {
    Build::Node& n = b.nodes[node];
    n.origin = min;
    n.side = max.x - min.x;
    std::uint32_t e = 1u << grid.level;
    OctreeMailbox& instance_mailbox = instance_mailboxes_[0];
    auto cell_index = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        return grid.first + (std::size_t(x) * e + y) * e + z;
    };
    auto for_each_cell = [&](auto&& f) {
        for (std::uint32_t x = lo[0]; x < hi[0]; ++x)
            for (std::uint32_t y = lo[1]; y < hi[1]; ++y)
                for (std::uint32_t z = lo[2]; z < hi[2]; ++z) f((*grid.cells)[cell_index(x, y, z)]);
    };

    // Distinct objects of the block.
    mailbox.begin(triangles_);
    instance_mailbox.begin(instances_.size());
    std::size_t triangles = 0, instances = 0;
    for_each_cell([&](const OctreeObjectList& c) {
        std::size_t nt = c.objects.size() - c.instance_count;
        for (std::size_t i = 0; i < nt; ++i) {
            std::uint16_t& stamp = mailbox.stamps[c.objects[i]];
            if (stamp == mailbox.stamp) continue;
            stamp = mailbox.stamp;
            ++triangles;
        }
        for (std::size_t i = nt; i < c.objects.size(); ++i) {
            std::uint16_t& stamp = instance_mailbox.stamps[c.objects[i]];
            if (stamp >= instance_mailbox.stamp) continue;
            stamp = instance_mailbox.stamp;
            ++instances;
        }
    });

    bool one_cell = hi[0] - lo[0] == 1;
    if ((triangles > limits.per_cell_limit || instances > limits.instance_limit) &&
        volume_of(min, max) >= limits.min_cell_volume) {
        if (!one_cell) {
            const std::uint32_t children = add_children(b, node);
            for (std::uint32_t c = 0; c < 8; ++c) {
                std::uint32_t clo[3], chi[3];
                vec3 bmin, bmax;
                child_box(n.origin, n.side, c, bmin, bmax);
                for (int a = 0; a < 3; ++a) {
                    std::uint32_t mid = (lo[a] + hi[a]) / 2;
                    if (c & (1u << a))
                        clo[a] = mid, chi[a] = hi[a];
                    else
                        clo[a] = lo[a], chi[a] = mid;
                }
                build_from_grid(b, children + c, mailbox, bmin, bmax, clo, chi, grid, limits, depth_budget);
            }
            return;
        }
        OctreeObjectList list = std::move((*grid.cells)[cell_index(lo[0], lo[1], lo[2])]);
        (*grid.cells)[cell_index(lo[0], lo[1], lo[2])] = OctreeObjectList();
        if (depth_budget == 0) {
            make_leaf(b, node, list);
            return;
        }
        Grid inner{grid.cells, 0, 0};
        if (bin_into_grid(min, max, list, limits, inner)) {
            std::uint32_t ie = 1u << inner.level;
            const std::uint32_t ilo[3] = {0, 0, 0}, ihi[3] = {ie, ie, ie};
            build_from_grid(b, node, mailbox, min, max, ilo, ihi, inner, limits, depth_budget - 1);
        } else {
            make_leaf(b, node, list);
        }
        grid.cells->resize(inner.first);
        return;
    }

    if (one_cell) {
        make_leaf(b, node, (*grid.cells)[cell_index(lo[0], lo[1], lo[2])]);
        return;
    }
    if (triangles + instances == 0) return;
    OctreeObjectList merged;
    merged.objects.reserve(triangles + instances);
    mailbox.begin(triangles_);
    instance_mailbox.begin(instances_.size());
    for_each_cell([&](const OctreeObjectList& c) {
        std::size_t nt = c.objects.size() - c.instance_count;
        for (std::size_t i = 0; i < nt; ++i) {
            std::uint16_t& stamp = mailbox.stamps[c.objects[i]];
            if (stamp == mailbox.stamp) continue;
            stamp = mailbox.stamp;
            merged.objects.push_back(c.objects[i]);
        }
    });
    for_each_cell([&](const OctreeObjectList& c) {
        for (std::size_t i = c.objects.size() - c.instance_count; i < c.objects.size(); ++i) {
            std::uint16_t& stamp = instance_mailbox.stamps[c.objects[i]];
            if (stamp >= instance_mailbox.stamp) continue;
            stamp = instance_mailbox.stamp;
            merged.objects.push_back(c.objects[i]);
            ++merged.instance_count;
        }
    });
    make_leaf(b, node, merged);
}

void OctreeMesh::leaf_box(Build& b, std::uint32_t node) {
    Build::Node& n = b.nodes[node];
    vec3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    bool any = false;
    std::uint32_t* words = n.leaf ? b.words.data() + n.leaf : nullptr;
    if (words) {
        const std::size_t nt = words[0], count = nt + words[1];
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t number = words[2 + i];
            if (i < nt) {
                vec3 p[3];
                fetch_triangle(number, p);
                for (const vec3& c : p) grow(lo, hi, c);
                any = true;
            } else {
                vec3 a, c;
                if (!instance_world_box(instances_[number], a, c)) continue;
                grow(lo, hi, a);
                grow(lo, hi, c);
                any = true;
            }
        }
    }
    if (!any) {
        n.box[0].x = 1;
        n.box[1].x = 0;
    } else {
        vec3 cell_hi = n.origin + vec3(n.side, n.side, n.side);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::fmax(lo[k], n.origin[k]);
            hi[k] = std::fmin(hi[k], cell_hi[k]);
        }
        bool tight = volume_of(lo, hi) < 0.5f * n.side * n.side * n.side;
        n.box[0] = tight ? lo : hi;
        n.box[1] = tight ? hi : lo;
    }
    if (words) {
        std::uint32_t* box = words + 2 + words[0] + words[1];
        for (int k = 0; k < 3; ++k) {
            write_float(box + k, n.box[0][k]);
            write_float(box + 3 + k, n.box[1][k]);
        }
    }
}

void OctreeMesh::link_neighbours(Build& b, std::uint32_t node, const std::uint32_t* neighbours) {
    Build::Node& n = b.nodes[node];
    for (int f = 0; f < 6; ++f) n.neighbours[f] = neighbours[f];
    if (n.is_leaf()) {
        leaf_box(b, node);
        return;
    }
    const std::uint32_t children = n.first_child;
    for (std::uint32_t c = 0; c < 8; ++c) {
        std::uint32_t around[6];
        for (int a = 0; a < 3; ++a) {
            std::uint32_t bit = 1u << a;
            bool upper = (c & bit) != 0;
            std::uint32_t beyond = neighbours[2 * a + (upper ? 1 : 0)];
            // Across the parent's face: the touching child of a same-size neighbour, or
            // a larger leaf itself.
            std::uint32_t outer = (!beyond || b.nodes[beyond].is_leaf()) ? beyond : b.nodes[beyond].first_child + (c ^ bit);
            std::uint32_t sibling = children + (c ^ bit);
            around[2 * a] = upper ? sibling : outer;
            around[2 * a + 1] = upper ? outer : sibling;
        }
        link_neighbours(b, children + c, around);
    }
    vec3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    bool any = false;
    for (std::uint32_t c = 0; c < 8; ++c) {
        const Build::Node& child = b.nodes[children + c];
        if (child.is_leaf() && !child.leaf) continue;
        OctreeNode view;
        view.box[0] = child.box[0];
        view.box[1] = child.box[1];
        vec3 a, d;
        view.content_box(a, d);
        if (!(a.x <= d.x && a.y <= d.y && a.z <= d.z)) continue;  // a leaf without content
        grow(lo, hi, a);
        grow(lo, hi, d);
        any = true;
    }
    if (!any) {
        n.box[0].x = 1;
        n.box[1].x = 0;
        return;
    }
    vec3 cell_hi = n.origin + vec3(n.side, n.side, n.side);
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::fmax(lo[k], n.origin[k]);
        hi[k] = std::fmin(hi[k], cell_hi[k]);
    }
    bool tight = volume_of(lo, hi) < 0.75f * n.side * n.side * n.side;
    n.box[0] = tight ? lo : hi;
    n.box[1] = tight ? hi : lo;
}

bool OctreeMesh::flatten(Build& b) {
    const std::size_t count = b.nodes.size();
    const std::size_t inner = (count - 1) / 8;
    if (count >= link_payload_limit || b.words.size() >= link_payload_limit) return false;
    // Numbered level by level: the inner nodes ranked in breadth-first order, so that
    // the link words of the upper levels, which every walk reads, lie together.
    std::vector<std::uint32_t> number(count), order;
    order.reserve(inner);
    if (!b.nodes[0].is_leaf()) order.push_back(0);
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        const std::uint32_t first = b.nodes[order[rank]].first_child;
        for (std::uint32_t c = 0; c < 8; ++c) {
            number[first + c] = first_child_of(static_cast<std::uint32_t>(rank)) + c;
            if (!b.nodes[first + c].is_leaf()) order.push_back(first + c);
        }
    }
    links_.reset(count);
    inner_.reset(inner);
    leaf_words_.reset(b.words.size());
    std::memcpy(leaf_words_.data(), b.words.data(), b.words.size() * sizeof(std::uint32_t));
    for (std::size_t i = 0; i < count; ++i) {
        const Build::Node& n = b.nodes[i];
        if (n.is_leaf()) links_[number[i]] = leaf_bit | (n.box_is_tight() ? tight_bit : 0) | n.leaf << 2;
    }
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        const Build::Node& n = b.nodes[order[rank]];
        links_[number[order[rank]]] = (n.box_is_tight() ? tight_bit : 0) | static_cast<std::uint32_t>(rank) << 2;
        OctreeInnerRecord& r = inner_[rank];
        r.origin = n.origin;
        r.side = n.side;
        r.box[0] = n.box[0];
        r.box[1] = n.box[1];
        for (int f = 0; f < 6; ++f) r.neighbours[f] = n.neighbours[f] ? number[n.neighbours[f]] : 0;
    }
    leaf_count_ = b.leaves;
    root_origin_ = b.nodes[0].origin;
    root_side_ = b.nodes[0].side;
    root_box_[0] = b.nodes[0].box[0];
    root_box_[1] = b.nodes[0].box[1];
    return true;
}

// --- walks ---

OctreeMailbox* OctreeMesh::thread_mailbox(std::uint32_t thread) {
    if (shared_.empty() || thread >= shared_->mailboxes.size()) return nullptr;
    return &shared_->mailboxes[thread];
}

OctreeMailbox* OctreeMesh::thread_instance_mailbox(std::uint32_t thread) {
    return thread < instance_mailboxes_.size() ? &instance_mailboxes_[thread] : nullptr;
}

bool OctreeMesh::enter_root(const Ray& ray, float limit, vec3& entry) const {
    vec3 lo, hi;
    OctreeNode root;
    root.box[0] = root_box_[0];
    root.box[1] = root_box_[1];
    root.content_box(lo, hi);
    const float e = library_epsilon;
    const vec3& o = ray.origin;
    if (inside(o, lo - vec3(e, e, e), hi + vec3(e, e, e))) {
        entry = o;
        return true;
    }
    RaySlabs slabs;
    slabs.set(o, ray.direction);
    float num, den;
    if (!slabs.clip(lo, hi, num, den)) return false;
    float tn = num / den;
    if (limit > 0 && !(limit > tn)) return false;
    entry = o + ray.direction * tn;
    return true;
}

// The cell walk of a ray, node by node, without the tests: it runs a few nodes ahead of
// them, so that the reads of the nodes to come overlap the tests of the leaves before.
//
// It keeps the path from the root to the node it stands on (child numbers, link words
// and cells). The neighbour across a face is then found from the path the way the build
// linked it: the sibling at the deepest level where the face lies inside the parent,
// followed down by mirrored child numbers while the nodes reached are inner (a larger
// leaf ends the descent). Only a face on the root's boundary has no neighbour. So the
// walk reads link words, content boxes and leaves, and never a neighbour record.
struct OctreeMesh::Walker {
    struct Visit {
        // The cell (origin x, y, z and side): the end tests.
        f4 cell;
        // Offset of the leaf's words; 0 when there is nothing to test (an empty leaf, or
        // a node whose content box the ray's line misses).
        std::uint32_t leaf;
        // A leaf reached through a neighbour link with a tight box: the box is tested
        // before its objects (a leaf reached by descent is not).
        bool tight;
        // No node follows.
        bool last;
    };

    // Levels of the path kept; a deeper tree moves the base down (rebase), which then
    // needs the base's recorded neighbours.
    static constexpr int levels = 64;

    const std::uint32_t* links;
    const OctreeInnerRecord* inner;
    const RaySlabs* r;
    // The ray: origin, direction, |direction|, lanes of positive direction.
    f4 o, d, ad, positive;
    // Exit tests: which of the pairs (x, y), (x, z), (y, z) have a moving first axis,
    // and a still second one (see step).
    unsigned first_moves, second_still;
    f4 p;  // the entry point into the current node
    int depth;
    // The node at each level: its cell, link word and child number within its parent.
    f4 cell[levels];
    std::uint32_t link[levels];
    std::uint8_t child[levels];
    // Bit i of upper[a]: the node at level i is in the upper half of its parent on axis a.
    // Bits above depth are clear.
    std::uint64_t upper[3];
    // The neighbours of the node at level 0 (none for the root).
    std::uint32_t base_neighbours[6];
    // The current node was reached through a neighbour link (or is the root), so that
    // its content box is tested.
    bool linked;

    void start(const RaySlabs& slabs, const vec3& entry, std::uint32_t root_link, const vec3& root_origin,
               float root_side) {
        r = &slabs;
        o = set4(slabs.o.x, slabs.o.y, slabs.o.z, 0);
        d = set4(slabs.d.x, slabs.d.y, slabs.d.z, 0);
        ad = set4(slabs.ad.x, slabs.ad.y, slabs.ad.z, 0);
        positive = greater(d, splat(0));
        const unsigned moving = bits(not_equal(ad, splat(0)));
        const bool mx = moving & 1u, my = moving & 2u, mz = moving & 4u;
        first_moves = unsigned(mx) | unsigned(mx) << 1 | unsigned(my) << 2;
        second_still = unsigned(!my) | unsigned(!mz) << 1 | unsigned(!mz) << 2;
        p = set4(entry.x, entry.y, entry.z, 0);
        depth = 0;
        link[0] = root_link;
        cell[0] = set4(root_origin.x, root_origin.y, root_origin.z, root_side);
        upper[0] = upper[1] = upper[2] = 0;
        for (std::uint32_t& n : base_neighbours) n = 0;
        linked = true;
    }

    // Moves the base half the path down: the new base's neighbours come from its record.
    void rebase() {
        constexpr int k = levels / 2;
        const OctreeInnerRecord& rec = inner[link[k] >> 2];
        for (int f = 0; f < 6; ++f) base_neighbours[f] = rec.neighbours[f];
        for (int i = k; i <= depth; ++i) {
            cell[i - k] = cell[i];
            link[i - k] = link[i];
            child[i - k] = child[i];
        }
        for (std::uint64_t& u : upper) u >>= k;
        depth -= k;
    }

    // Down to child c of the (inner) current node, its cell as child_box makes it.
    void push(std::uint32_t c) {
        if (depth == levels - 1) rebase();
        const int i = depth + 1;
        const f4 parent = cell[depth];
        const f4 s = lanes<3, 3, 3, 3>(parent);
        const f4 mid = parent + s * splat(0.5f);
        const f4 m = child_mask(c);
        const f4 lo = select(m, mid, parent);
        const f4 hi = select(m, parent + s, mid);
        cell[i] = with_w(lo, hi - lo);
        link[i] = links[first_child_of(link[depth] >> 2) + c];
        child[i] = static_cast<std::uint8_t>(c);
        upper[0] |= std::uint64_t(c & 1u) << i;
        upper[1] |= std::uint64_t((c >> 1) & 1u) << i;
        upper[2] |= std::uint64_t((c >> 2) & 1u) << i;
        depth = i;
    }

    // Onto node n through a link from outside the path: n becomes the base (an inner
    // node) or level 1 under its parent (a leaf).
    void enter(std::uint32_t n) {
        const std::uint32_t l = links[n];
        upper[0] = upper[1] = upper[2] = 0;
        depth = 0;
        const bool leaf = (l & leaf_bit) != 0;
        const std::uint32_t rank = leaf ? (n - 1) >> 3 : l >> 2;
        const OctreeInnerRecord& rec = inner[rank];
        link[0] = leaf ? rank << 2 : l;
        cell[0] = set4(rec.origin.x, rec.origin.y, rec.origin.z, rec.side);
        for (int f = 0; f < 6; ++f) base_neighbours[f] = rec.neighbours[f];
        if (leaf) push((n - 1) & 7);
    }

    // Across face 2 axis + (positive ? 1 : 0) of the current node; false on the root's
    // boundary.
    bool move(int axis, bool plus) {
        const std::uint32_t bit = 1u << axis;
        const int old = depth;
        // Levels 1 to depth (2 << 63 wraps to 0, so that all 64 bits are taken then).
        const std::uint64_t range = ((std::uint64_t(2) << depth) - 1) & ~std::uint64_t(1);
        const std::uint64_t inside = (plus ? ~upper[axis] : upper[axis]) & range;
        if (inside) {
            // The sibling at the deepest such level, then mirrored down while inner.
            const int j = 63 - __builtin_clzll(inside);
            depth = j - 1;
            const std::uint64_t below = (std::uint64_t(1) << j) - 1;
            for (std::uint64_t& u : upper) u &= below;
            push(child[j] ^ bit);
            for (int i = j + 1; i <= old && !(link[depth] & leaf_bit); ++i) push(child[i] ^ bit);
            return true;
        }
        std::uint32_t n = base_neighbours[2 * axis + (plus ? 1 : 0)];
        if (!n) return false;
        for (int i = 1; i <= old; ++i) {
            const std::uint32_t l = links[n];
            if (l & leaf_bit) break;
            n = first_child_of(l >> 2) + (child[i] ^ bit);
        }
        enter(n);
        return true;
    }

    // The skip test and descent at the current node, then the exit onto the next one.
    void step(Visit& v, const std::uint32_t* leaf_words) {
        bool skip = false;
        const bool reached_leaf = (link[depth] & leaf_bit) != 0;
        if (!reached_leaf) {
            if (linked && (link[depth] & tight_bit)) {
                const OctreeInnerRecord& rec = inner[link[depth] >> 2];
                skip = !r->meets(rec.box[0], rec.box[1]);
            }
            if (!skip) {
                while (!(link[depth] & leaf_bit)) {
                    const f4 c = cell[depth];
                    const f4 centre = c + lanes<3, 3, 3, 3>(c) * splat(0.5f);
                    push(bits(greater(p, centre)) & 7u);
                }
            }
        }
        const std::uint32_t l = link[depth];
        const f4 c = cell[depth];
        v.cell = c;
        v.leaf = !skip && (l & leaf_bit) ? l >> 2 : 0;
        v.tight = linked && reached_leaf && (l & tight_bit) != 0;
        if (v.leaf) {
            __builtin_prefetch(leaf_words + v.leaf);
            __builtin_prefetch(leaf_words + v.leaf + 16);
        }

        // Leave through the nearest face, comparing dist_a / |d_a| by cross-multiplying:
        // ties go to the later axis, and an axis along which the ray does not move is
        // never the exit.
        const f4 s = lanes<3, 3, 3, 3>(c);
        const f4 face = select(positive, c + s, c);
        const f4 dist = select(positive, face - p, p - c);
        // Lanes: dist_x |d_y| < dist_y |d_x|, dist_x |d_z| < dist_z |d_x|, dist_y |d_z| < dist_z |d_y|.
        const unsigned sooner = bits(less(lanes<0, 0, 1, 1>(dist) * lanes<1, 2, 2, 2>(ad),
                                          lanes<1, 2, 2, 2>(dist) * lanes<0, 0, 1, 1>(ad)));
        const unsigned pairs = first_moves & (sooner | second_still);
        // Bits (x before y, x before z, y before z) give the exit axis.
        static const std::uint8_t exit_axis[8] = {2, 2, 2, 0, 1, 1, 1, 0};
        const int axis = exit_axis[pairs & 7u];
        // Onto the exit face: exactly its coordinate there, the others moved along.
        alignas(16) float q[4];
        store4(q, dist / ad);
        const f4 moved = p + splat(q[axis]) * d;
        p = select(child_mask(1u << axis), face, moved);
        linked = true;
        v.last = !move(axis, r->positive[axis]);
    }
};

struct OctreeMesh::Walk {
    const Ray* ray;
    RaySlabs slabs;
    vec3 entry;
    std::uint32_t thread;
    bool new_ray;
    // Triangle data: cache records, or vertex and index arrays.
    const TriangleCacheRecord* cache;
    const float* vertices;
    const std::uint32_t* indices;
    std::uint16_t* stamps;
    std::uint16_t stamp;
    OctreeMailbox* instance_mailbox;
    // Closest hit.
    float limit;
    vec3 end_point;
    bool end_set;
    bool found;
    SurfaceParameter* parameter;
    vec3* hit_point;
    // Filters.
    OctreeHitFilter filter;
    void* context;
    std::int32_t instance;
};

namespace {
enum WalkMode { closest_filtered, any_hit, visit_all, closest_unfiltered };

}  // namespace

// The tests of one leaf's objects; true when the walk ends with true.
template <int Mode>
bool OctreeMesh::test_leaf(Walk& w, const std::uint32_t* leaf) {
    constexpr bool closest = Mode == closest_filtered || Mode == closest_unfiltered;
    const Ray& ray = *w.ray;
    const vec3 o = w.slabs.o, d = w.slabs.d;
    const std::uint32_t nt = leaf[0];
    const std::uint32_t count = nt + leaf[1];
    const std::uint32_t* objects = leaf + 2;
    std::int32_t best = -1;
    float best_t = 0, best_u = 0, best_v = 0;
    float running = closest ? w.limit : (ray.open_beyond ? FLT_MAX : 1.0f);
    std::uint16_t* stamps = w.stamps;
    const std::uint16_t stamp = w.stamp;

    // A hit of an untested triangle: true when the walk ends with true.
    auto take = [&](std::uint32_t tri, float t, float u, float v, float facing) -> bool {
        if constexpr (Mode == any_hit) {
            *w.parameter = SurfaceParameter(1 - u - v, u, std::int32_t(tri), 1);
            return true;
        } else {
            if constexpr (Mode == closest_filtered || Mode == visit_all) {
                if (w.filter) {
                    OctreeHitCandidate candidate;
                    candidate.filter = w.filter;
                    candidate.instance = w.instance;
                    candidate.triangle = tri;
                    candidate.t = t;
                    candidate.facing = facing;
                    candidate.u = u;
                    candidate.v = v;
                    candidate.context = w.context;
                    bool accepted = w.filter(&candidate);
                    if constexpr (Mode == visit_all) return accepted;
                    if (!accepted) return false;
                } else if constexpr (Mode == visit_all) {
                    return false;
                }
            }
            best = std::int32_t(tri);
            best_t = t, best_u = u, best_v = v;
            running = t;
            return false;
        }
    };

    if (w.cache) {
        const TriangleCacheRecord* cache = w.cache;
        // The plane tests first and the stamps afterwards: a miss needs its stamp only to
        // mark it, so no test waits for one. A triangle tested before in this walk (or
        // excluded) misses every later test alike, and marking never lowers a stamp, so
        // this is the same as skipping it. Four triangles are tested at once against the
        // leaf's starting limit; the hits then meet the running limit in list order.
        for (std::uint32_t i = 0; i < nt; i += 4) {
            const std::uint32_t group = nt - i < 4 ? nt - i : 4;
            CachedHits h;
            const unsigned found = test_cached_four(cache, objects + i, group, o, d, running, h);
            for (std::uint32_t k = 0; k < group; ++k) {
                const std::uint32_t tri = objects[i + k];
                const std::uint16_t old = stamps[tri];
                stamps[tri] = old < stamp ? stamp : old;
                if (!((found >> k) & 1u) || !(old < stamp) || !(h.t[k] < running)) continue;
                if (take(tri, h.t[k], h.u[k], h.v[k], h.facing[k])) return true;
            }
        }
    } else if (w.vertices) {
        for (std::uint32_t i = 0; i < nt; ++i) {
            const std::uint32_t tri = objects[i];
            if (!(stamps[tri] < stamp)) continue;
            stamps[tri] = stamp;
            float t, u, v, facing;
            if (!test_vertices(w.vertices, w.indices + 3 * std::size_t(tri), o, d, running, t, u, v, facing)) continue;
            if (take(tri, t, u, v, facing)) return true;
        }
    }
    if constexpr (closest) {
        if (best >= 0) {
            w.limit = best_t;
            w.end_point = o + d * best_t;
            w.end_set = true;
            w.found = true;
            *w.parameter = SurfaceParameter(1 - best_u - best_v, best_u, best, 1);
            *w.hit_point = w.end_point;
        }
    }
    if (nt == count) return false;
    if (!w.instance_mailbox) {
        w.instance_mailbox = thread_instance_mailbox(w.thread);
        if (w.instance_mailbox) w.instance_mailbox->begin(instances_.size(), w.new_ray);
    }
    OctreeMailbox* im = w.instance_mailbox;
    for (std::uint32_t i = nt; im && i < count; ++i) {
        std::uint32_t number = objects[i];
        if (!(im->stamps[number] < im->stamp)) continue;
        im->stamps[number] = im->stamp;
        OctreeInstance& instance = instances_[number];
        Ray local = ray;
        if (instance.frame) {
            local.origin = instance.frame->inverse_point(ray.origin);
            local.end = instance.frame->inverse_point(ray.end);
            local.direction = local.end - local.origin;
        }
        std::int32_t n = std::int32_t(number);
        OctreeMesh& sub = *instance.octree;
        if constexpr (closest) {
            vec3 local_hit;
            bool hit = Mode == closest_filtered
                           ? sub.find_closest_hit(local, *w.parameter, local_hit, w.limit, w.filter, w.context, n,
                                                  w.new_ray, w.thread)
                           : sub.find_closest_hit_unfiltered(local, *w.parameter, local_hit, w.limit, w.new_ray,
                                                             w.thread);
            if (hit) {
                w.end_point = instance.frame ? instance.frame->apply_point(local_hit) : local_hit;
                *w.hit_point = w.end_point;
                w.end_set = true;
                w.found = true;
                w.parameter->flags = (w.parameter->flags & 1u) + std::uint32_t(n + 1) * 2;
            }
        } else if constexpr (Mode == any_hit) {
            if (sub.find_any_hit(local, *w.parameter, w.new_ray, w.thread)) {
                w.parameter->flags = (w.parameter->flags & 1u) + std::uint32_t(n + 1) * 2;
                return true;
            }
        } else {
            if (sub.visit_hits(local, w.filter, w.context, n, w.new_ray, w.thread)) return true;
        }
    }
    return false;
}

void OctreeMesh::prefetch_tests(const Walk& w, std::uint32_t leaf) const {
    if (!leaf) return;
    const std::uint32_t* words = leaf_words_.data() + leaf;
    for (std::uint32_t i = 0, nt = words[0]; i < nt; ++i) {
        const std::uint32_t tri = words[2 + i];
        __builtin_prefetch(w.cache + tri);
        __builtin_prefetch(reinterpret_cast<const char*>(w.cache + tri) + sizeof(TriangleCacheRecord) - 1);
        __builtin_prefetch(w.stamps + tri);
    }
}

template <int Mode>
bool OctreeMesh::walk(Walk& w) {
    constexpr bool closest = Mode == closest_filtered || Mode == closest_unfiltered;
    const Ray& ray = *w.ray;
    Walker walker;
    walker.links = links_.data();
    walker.inner = inner_.data();
    walker.start(w.slabs, w.entry, links_[0], root_origin_, root_side_);

    // The walker stops in the cell of the end point known at the start; the tests stop
    // in the cell of the current one, which only comes nearer.
    const bool stop_known = closest ? w.end_set : !ray.open_beyond;
    const f4 stop = closest ? point4(w.end_point) : point4(ray.end);
    constexpr std::size_t ahead = 4;
    Walker::Visit visits[ahead];
    std::size_t produced = 0, consumed = 0;
    bool more = true;
    for (;;) {
        while (more && produced - consumed < ahead) {
            Walker::Visit& v = visits[produced % ahead];
            walker.step(v, leaf_words_.data());
            ++produced;
            if (v.last || produced >= walk_limit_ || (stop_known && in_cell(stop, v.cell))) more = false;
        }
        if (consumed == produced) break;
        const Walker::Visit& v = visits[consumed % ahead];
        // Every fetch of a leaf's records and stamps starts at once, and one leaf ahead:
        // the next leaf's are on their way while this one is tested.
        if (w.cache) {
            if (consumed == 0) prefetch_tests(w, v.leaf);
            if (consumed + 1 < produced) prefetch_tests(w, visits[(consumed + 1) % ahead].leaf);
        }
        ++consumed;
        if (v.leaf) {
            const std::uint32_t* leaf = leaf_words_.data() + v.leaf;
            bool test = true;
            if (v.tight) {
                const std::uint32_t* box = leaf + 2 + leaf[0] + leaf[1];
                vec3 lo(read_float(box), read_float(box + 1), read_float(box + 2));
                vec3 hi(read_float(box + 3), read_float(box + 4), read_float(box + 5));
                float num, den;
                test = w.slabs.clip(lo, hi, num, den);
            }
            if (test && test_leaf<Mode>(w, leaf)) return true;
        }
        // The walk ends in the cell of its end point.
        if constexpr (closest) {
            if (w.end_set && in_cell(point4(w.end_point), v.cell)) return w.found;
        } else {
            if (!ray.open_beyond && in_cell(stop, v.cell)) return false;
        }
    }
    // Off the root (or out of steps): a closest-hit walk keeps the hit it found.
    return closest ? w.found : false;
}

namespace {
bool zero_direction(const Ray& ray) { return ray.direction.x == 0 && ray.direction.y == 0 && ray.direction.z == 0; }
}  // namespace

bool OctreeMesh::begin_walk(Walk& w, const Ray& ray, float entry_limit, bool new_ray, std::uint32_t thread) {
    if (!is_built() || zero_direction(ray)) return false;
    if (!enter_root(ray, entry_limit, w.entry)) return false;
    OctreeMailbox* mailbox = thread_mailbox(thread);
    if (!mailbox) return false;
    mailbox->begin(triangles_, new_ray);
    const OctreeSharedData& shared = *shared_;
    w.ray = &ray;
    w.slabs.set(ray.origin, ray.direction);
    w.thread = thread;
    w.new_ray = new_ray;
    w.cache = shared.cache.empty() ? nullptr : shared.cache.data();
    w.vertices = w.cache ? nullptr : shared.vertices;
    w.indices = shared.indices;
    w.stamps = mailbox->stamps.data();
    w.stamp = mailbox->stamp;
    w.instance_mailbox = nullptr;
    return true;
}

void OctreeMesh::set_walk_limit(Walk& w, const Ray& ray, float limit) {
    if (limit > 0) {
        w.limit = limit;
        w.end_point = ray.at(limit);
        w.end_set = true;
    } else if (ray.open_beyond) {
        w.limit = FLT_MAX;
        w.end_set = false;
    } else {
        w.limit = 1;
        w.end_point = ray.end;
        w.end_set = true;
    }
}

bool OctreeMesh::find_closest_hit(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point, float& limit,
                                  OctreeHitFilter filter, void* context, std::int32_t instance, bool new_ray,
                                  std::uint32_t thread) {
    Walk w;
    if (!begin_walk(w, ray, limit, new_ray, thread)) return false;
    set_walk_limit(w, ray, limit);
    w.found = false;
    w.parameter = &parameter;
    w.hit_point = &hit_point;
    w.filter = filter;
    w.context = context;
    w.instance = instance;
    bool found = walk<closest_filtered>(w);
    if (found) limit = w.limit;
    return found;
}

bool OctreeMesh::find_closest_hit_unfiltered(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point,
                                             float& limit, bool new_ray, std::uint32_t thread) {
    Walk w;
    if (!begin_walk(w, ray, limit, new_ray, thread)) return false;
    w.vertices = nullptr;  // the cache form only
    w.indices = nullptr;
    set_walk_limit(w, ray, limit);
    w.found = false;
    w.parameter = &parameter;
    w.hit_point = &hit_point;
    w.filter = nullptr;
    w.context = nullptr;
    w.instance = -1;
    bool found = walk<closest_unfiltered>(w);
    if (found) limit = w.limit;
    return found;
}

bool OctreeMesh::find_any_hit(const Ray& ray, SurfaceParameter& parameter, bool new_ray, std::uint32_t thread) {
    Walk w;
    if (!begin_walk(w, ray, -1, new_ray, thread)) return false;
    w.end_set = false;
    w.parameter = &parameter;
    w.filter = nullptr;
    w.context = nullptr;
    w.instance = -1;
    return walk<any_hit>(w);
}

bool OctreeMesh::visit_hits(const Ray& ray, OctreeHitFilter filter, void* context, std::int32_t instance,
                            bool new_ray, std::uint32_t thread) {
    Walk w;
    if (!begin_walk(w, ray, -1, new_ray, thread)) return false;
    SurfaceParameter unused;
    w.end_set = false;
    w.parameter = &unused;
    w.filter = filter;
    w.context = context;
    w.instance = instance;
    return walk<visit_all>(w);
}

std::uint32_t OctreeMesh::query_faces_near_point(const vec3& point, float radius, FaceFunction f,
                                                 std::uint32_t first, std::uint32_t end, void* user,
                                                 std::uint32_t thread) {
    if (!is_built() || !in_cell(point, root_origin_, root_side_)) return 0;
    OctreeMailbox* mailbox = thread_mailbox(thread);
    if (!mailbox) return 0;
    mailbox->begin(triangles_, true);
    std::uint16_t* stamps = mailbox->stamps.data();
    const std::uint16_t stamp = mailbox->stamp;
    const float r2 = radius * radius;
    std::uint32_t count = 0;
    auto visit = [&](auto&& self, std::uint32_t number, const vec3& origin, float side) -> void {
        const std::uint32_t link = links_[number];
        if (link & leaf_bit) {
            if (!(link >> 2)) return;
            const std::uint32_t* leaf = leaf_words_.data() + (link >> 2);
            for (std::uint32_t i = 0, nt = leaf[0]; i < nt; ++i) {
                std::uint32_t tri = leaf[2 + i];
                if (!(stamps[tri] < stamp) || tri < first || tri >= end) continue;
                stamps[tri] = stamp;
                if (f(tri - first, user)) ++count;
            }
            return;
        }
        const std::uint32_t children = first_child_of(link >> 2);
        for (std::uint32_t c = 0; c < 8; ++c) {
            vec3 lo, hi;
            child_box(origin, side, c, lo, hi);
            const float child_side = hi.x - lo.x;
            float d2 = 0;
            for (int k = 0; k < 3; ++k) {
                float a = lo[k], b = a + child_side, q = point[k];
                float dk = q < a ? a - q : q > b ? q - b : 0;
                d2 += dk * dk;
            }
            if (r2 > d2) self(self, children + c, lo, child_side);
        }
    };
    visit(visit, 0, root_origin_, root_side_);
    return count;
}

// --- inspection ---

OctreeNode OctreeMesh::root() const {
    OctreeNode n;
    if (!is_built()) return n;
    n.origin = root_origin_;
    n.side = root_side_;
    n.box[0] = root_box_[0];
    n.box[1] = root_box_[1];
    const std::uint32_t link = links_[0];
    if (!(link & leaf_bit)) {
        n.id = 0;
        n.first_child = first_child_of(link >> 2);
    } else if (link >> 2) {
        n.id = 1;
        const std::uint32_t* leaf = leaf_words_.data() + (link >> 2);
        n.triangle_count = leaf[0];
        n.instance_count = leaf[1];
        n.objects = leaf + 2;
    }
    return n;
}

std::vector<OctreeNode> OctreeMesh::nodes() const {
    std::vector<OctreeNode> all(links_.size());
    if (all.empty()) return all;
    all[0] = root();
    // Parents come before their children in number order.
    for (std::size_t i = 0; i < all.size(); ++i) {
        const OctreeNode& parent = all[i];
        if (parent.is_leaf()) continue;
        for (std::uint32_t c = 0; c < 8; ++c) {
            const std::uint32_t number = parent.first_child + c;
            const std::uint32_t link = links_[number];
            OctreeNode& n = all[number];
            if (!(link & leaf_bit)) {
                // An inner node answers from its own record: what the build stored.
                const OctreeInnerRecord& r = inner_[link >> 2];
                n.origin = r.origin;
                n.side = r.side;
                n.box[0] = r.box[0];
                n.box[1] = r.box[1];
                for (int f = 0; f < 6; ++f) n.neighbours[f] = r.neighbours[f];
                n.id = 0;
                n.first_child = first_child_of(link >> 2);
                continue;
            }
            // A leaf: its cell and neighbours derived from the parent's.
            vec3 lo, hi;
            child_box(parent.origin, parent.side, c, lo, hi);
            n.origin = lo;
            n.side = hi.x - lo.x;
            for (int a = 0; a < 3; ++a) {
                const std::uint32_t bit = 1u << a;
                const bool up = (c & bit) != 0;
                const std::uint32_t beyond = parent.neighbours[2 * a + (up ? 1 : 0)];
                std::uint32_t outer = beyond;
                if (beyond && !(links_[beyond] & leaf_bit)) outer = first_child_of(links_[beyond] >> 2) + (c ^ bit);
                n.neighbours[2 * a] = up ? parent.first_child + (c ^ bit) : outer;
                n.neighbours[2 * a + 1] = up ? outer : parent.first_child + (c ^ bit);
            }
            if (!(link >> 2)) {
                n.id = -1;
                n.box[0].x = 1;
                n.box[1].x = 0;
                continue;
            }
            n.id = 1;
            const std::uint32_t* leaf = leaf_words_.data() + (link >> 2);
            n.triangle_count = leaf[0];
            n.instance_count = leaf[1];
            n.objects = leaf + 2;
            const std::uint32_t* box = n.objects + leaf[0] + leaf[1];
            n.box[0] = vec3(read_float(box), read_float(box + 1), read_float(box + 2));
            n.box[1] = vec3(read_float(box + 3), read_float(box + 4), read_float(box + 5));
        }
    }
    return all;
}

}  // namespace x
