// The 3x3 refinement of one pixel, as the "Extra Pass 3x3" and "Iterative Pass 3x3"
// antialiasing of every tracer that has them does it: the aliasing decision against
// the four neighbours, the eight samples placed at thirds of a pixel around the
// pixel's position (in strata, with a centre sample, once a pixel is refined again),
// and the spreading of the samples with a tent of radius one pixel into the 3 x 3
// block around the pixel.
//
// Samples, offsets in pixels from the pixel position (index 0: the centre sample of
// jittered refinements):
//   1 (+1/3, 0)     2 (-1/3, 0)     3 (0, +1/3)     4 (0, -1/3)
//   5 (+1/3, +1/3)  6 (-1/3, +1/3)  7 (+1/3, -1/3)  8 (-1/3, -1/3)
#pragma once

#include "core/color/shadingcolor.h"
#include "core/image/image.h"
#include "core/math/random.h"
#include "engine/render/pass_buffers.h"

#include <cstdint>

namespace Oxel {

// Whether pixel (x, y) of a width x height image is refined: `differ(p, q)` is true
// for one of its neighbours q, tried above, below, left, right; the tries stop at
// the first true one.
template <class Differ>
bool AliasedAgainstNeighbours(const x::float_image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                              std::uint32_t height, Differ&& differ) {
    const x::rgbf& p = image.at(x, y);
    return (y > 0 && differ(p, image.at(x, y - 1))) || (y + 1 < height && differ(p, image.at(x, y + 1))) ||
           (x > 0 && differ(p, image.at(x - 1, y))) || (x + 1 < width && differ(p, image.at(x + 1, y)));
}

struct Refinement3x3 {
    // Offsets of samples 1 to 8 in thirds of a pixel.
    static const int column_thirds[8];
    static const int row_thirds[8];

    // The positions of the samples around (x, y): the fixed pattern, or with `jitter`
    // each sample uniform in the stratum of side 1/3 centred on its offset, the centre
    // sample included; 18 draws, the centre's x and y first, then samples 1 to 8,
    // each x before y.
    void Place(float x, float y, bool jitter, x::random* generator);

    // Spreads the traced samples (colour[1..8], and colour[0] when `jitter`) into the
    // 3 x 3 block around (x, y) of a width x height image: each pixel becomes its
    // weighted mean with the samples by the tent weights, and its weight in
    // `weights` grows by theirs (40/9 at the centre, and 1 more for the centre
    // sample; 7/9 at the sides, 1/9 at the corners). Pixels outside the image are
    // left out; nothing is renormalised.
    void Spread(x::float_image& image, PixelMap<float>& weights, std::uint32_t x, std::uint32_t y,
                std::uint32_t width, std::uint32_t height) const;

    float sample_x[9] = {}, sample_y[9] = {};
    x::shading_color colour[9];
    bool jitter = false;
};

}  // namespace Oxel
