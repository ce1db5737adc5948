// x::CheckerTexture: a three-dimensional checkerboard of two colours, cells 1/8 unit
// wide in the placed coordinates. The cell of the origin has the high colour; along
// each axis the colours alternate. Cells are half-open away from 0: [0, 1/8), [1/8,
// 2/8), ... upwards and (-1/8, 0), (-2/8, -1/8], ... downwards.
#pragma once

#include "core/color/shadingcolor.h"
#include "core/shading/proceduraltexture.h"

#include <cstdint>

namespace x {

class CheckerTexture : public ProceduralTexture {
public:
    shading_color low{0, 0, 0};
    shading_color high{1, 1, 1};
    // (low + high) / 2, kept up to date by set_colors and the module's colour setters.
    shading_color average{0.5f, 0.5f, 0.5f};

    CheckerTexture() = default;
    CheckerTexture(const shading_color& low_color, const shading_color& high_color) {
        set_colors(low_color, high_color);
    }

    void set_colors(const shading_color& low_color, const shading_color& high_color);
    void update_average();

    // The colour at a point of placed coordinates (p * scale + offset).
    const shading_color& color_at(const vec3& placed) const;

    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    void average_color(shading_color& out) const override;
    std::int32_t kind() const override;
    // Never black, white or uniform, whatever the colours: a checker is never void.
    bool is_black() const override;
    bool is_white() const override;
    bool is_uniform() const override;
    float base_frequency() const override;
};

// The lowest bit of a checker cell number along one axis: of the integer part of q for
// q >= 0, of 1 - q below. No float is converted outside the integer range: from 2^24
// up every float is an even whole number, and infinite and NaN coordinates read as an
// even cell too.
bool CheckerCellOdd(float q);

}  // namespace x
