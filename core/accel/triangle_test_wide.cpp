/*
 * Tests one line against up to eight triangles in a single pass of eight float lanes. The entry
 * point turns the count into a mask of open lanes and the once flag into a template argument; the
 * line's frame then picks the axes at compile time, and the transposed corners go to cross_rows. A
 * build without the lanes gets a stub that reports no hits, so that test_fresh still links.
 */
#include "core/accel/float8.h"

#if defined(OXEL_EIGHT_LANES)
OXEL_EIGHT_LANES_BEGIN

namespace x {

namespace {

template <int KX, int KY, int KZ, bool Once>
__attribute__((always_inline)) inline unsigned eight_corners_along(const TriangleCorners* const* r, unsigned open,
                                                                   const LineShear& line, const vec3& direction,
                                                                   float limit, WideHits& h) {
    __m128 low[9], high[9];
    // Record k ends in lane k: records 0 to 3 fill the low half of each row and 4 to 7 the high
    // half. All eight pointers are read, whatever open says.
    transpose_four(r, low);
    transpose_four(r + 4, high);
    f8 rows[9];
    for (int k = 0; k < 9; ++k) rows[k] = f8{_mm256_set_m128(high[k], low[k])};
    return cross_rows<KX, KY, KZ, Once>(rows, open, line, direction, limit, h);
}

template <bool Once>
unsigned eight_records(const TriangleCorners* const* r, unsigned open, const LineShear& line, const vec3& direction,
                       float limit, WideHits& h) {
    return with_frame_axes_wide(line.frame, [&](auto axes) __attribute__((always_inline)) {
        using A = decltype(axes);
        return eight_corners_along<A::x, A::y, A::z, Once>(r, open, line, direction, limit, h);
    });
}

}  // namespace

unsigned test_eight_records(const TriangleCorners* const* r, unsigned count, const LineShear& line,
                            const vec3& direction, float limit, bool once, WideHits& h) {
    if (!line.usable) return 0;
    // A count of 5 gives 31, bits 0 to 4, which leaves lanes 5 to 7 closed.
    const unsigned open = (1u << count) - 1;
    return once ? eight_records<true>(r, open, line, direction, limit, h)
                : eight_records<false>(r, open, line, direction, limit, h);
}

}  // namespace x

OXEL_EIGHT_LANES_END
#else
namespace x {
// Never called: without the lanes OctreeMesh::wide_lanes() is false.
unsigned test_eight_records(const TriangleCorners* const*, unsigned, const LineShear&, const vec3&, float, bool,
                            WideHits&) {
    return 0;
}
}  // namespace x
#endif
