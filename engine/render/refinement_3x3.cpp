/*
 * Places the samples of one pixel's refinement and blends their traced colours back into the
 * image. Place fixes the positions and the jitter flag, the caller then fills colour, and Spread
 * reads that flag to decide whether the centre sample counts, so the three steps go in this order
 * on one object.
 */
#include "engine/render/refinement_3x3.h"

namespace Oxel {

const int Refinement3x3::column_thirds[8] = {1, -1, 0, 0, 1, -1, 1, -1};
const int Refinement3x3::row_thirds[8] = {0, 0, 1, -1, 1, 1, -1, -1};

void Refinement3x3::Place(float x, float y, bool jittered, x::random* generator) {
    // Without a generator the request for jitter is dropped and the fixed pattern is used.
    jitter = jittered && generator;
    float jx[9] = {}, jy[9] = {};
    if (jitter) {
        for (int k = 0; k < 9; ++k) {
            jx[k] = (generator->next() - 0.5f) / 3.0f;
            jy[k] = (generator->next() - 0.5f) / 3.0f;
        }
    }
    sample_x[0] = x + jx[0];
    sample_y[0] = y + jy[0];
    for (int k = 1; k <= 8; ++k) {
        sample_x[k] = x + column_thirds[k - 1] / 3.0f + jx[k];
        sample_y[k] = y + row_thirds[k - 1] / 3.0f + jy[k];
    }
}

void Refinement3x3::Spread(x::float_image& image, PixelMap<float>& weights, std::uint32_t x, std::uint32_t y,
                           std::uint32_t width, std::uint32_t height) const {
    const x::shading_color* c = colour;
    // Blends a weighted sum of samples into a pixel with its total weight.
    auto blend = [&](std::uint32_t px, std::uint32_t py, const x::shading_color& sum, float w) {
        x::rgbf& p = image.at(px, py);
        float& m = weights.at(px, py);
        // A running weighted mean: a pixel of weight 1 that gets a corner share of 1/9 is scaled
        // by k = 0.9, and its weight becomes 10/9.
        float k = 1.0f / (m + w);
        x::float_image::store(p, {(p.r * m + sum.r) * k, (p.g * m + sum.g) * k, (p.b * m + sum.b) * k});
        m += w;
    };
    const float third = 1.0f / 3.0f, two_ninths = 2.0f / 9.0f, ninth = 1.0f / 9.0f;
    x::shading_color own = (c[1] + c[2] + c[3] + c[4]) * (2.0f / 3.0f) + (c[5] + c[6] + c[7] + c[8]) * (4.0f / 9.0f);
    float own_weight = 40.0f / 9.0f;
    if (jitter) {
        own += c[0];
        own_weight += 1;
    }
    blend(x, y, own, own_weight);
    bool up = y > 0, down = y + 1 < height, left = x > 0, right = x + 1 < width;
    // Sample 4 lies 2/3 of a pixel from the centre above and weighs 1/3; samples 7 and 8 are also
    // 1/3 off sideways, so 1/3 * 2/3 = 2/9 each.
    if (up) blend(x, y - 1, c[4] * third + (c[7] + c[8]) * two_ninths, 7.0f / 9.0f);
    if (up && left) blend(x - 1, y - 1, c[8] * ninth, ninth);
    if (up && right) blend(x + 1, y - 1, c[7] * ninth, ninth);
    if (down) blend(x, y + 1, c[3] * third + (c[5] + c[6]) * two_ninths, 7.0f / 9.0f);
    if (down && left) blend(x - 1, y + 1, c[6] * ninth, ninth);
    if (down && right) blend(x + 1, y + 1, c[5] * ninth, ninth);
    if (left) blend(x - 1, y, c[2] * third + (c[6] + c[8]) * two_ninths, 7.0f / 9.0f);
    if (right) blend(x + 1, y, c[1] * third + (c[5] + c[7]) * two_ninths, 7.0f / 9.0f);
}

}  // namespace Oxel
