// x::CheckerTexture: a three-dimensional checkerboard of two colours, cells 1/8 unit
// wide in the placed coordinates. The cell of the origin has the high colour; along
// each axis the colours alternate. Cells are half-open away from 0: [0, 1/8), [1/8,
// 2/8), ... upwards and (-1/8, 0), (-2/8, -1/8], ... downwards.
#pragma once

#include "core/color/shadingcolor.h"
#include "core/shading/textures/proceduraltexture.h"

#include <cstdint>

namespace x {

class CheckerTexture : public TwoColorTexture {
public:
    CheckerTexture() = default;
    CheckerTexture(const shading_color& low_color, const shading_color& high_color) {
        set_colors(low_color, high_color);
    }

    // The colour at a point of placed coordinates (p * scale + offset).
    const shading_color& color_at(const vec3& placed) const;

    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    std::int32_t kind() const override;
    // Never white, and (as a two-colour texture) never black or uniform, whatever the
    // colours: a checker is never void.
    bool is_white() const override;
    float base_frequency() const override;
};

// The lowest bit of a checker cell number along one axis: of the integer part of q for
// q >= 0, of 1 - q below. No float is converted outside the integer range: from 2^24
// up every float is an even whole number, and infinite and NaN coordinates read as an
// even cell too.
bool CheckerCellOdd(float q);

}  // namespace x
