// x::NormalRampTexture: two colours blended by the angle between a direction and the
// surface normal taken in the model's own axes: the high colour where they agree, the
// low one where they are opposed, (1 + cos) / 2 of the high colour between.
#pragma once

#include "core/color/shadingcolor.h"
#include "core/shading/textures/proceduraltexture.h"

#include <cstdint>

namespace x {

class NormalRampTexture : public TwoColorTexture {
public:
    vec3 direction{0, 0, 1};

    NormalRampTexture() = default;
    NormalRampTexture(const shading_color& low_color, const shading_color& high_color) {
        set_colors(low_color, high_color);
    }

    // The colour for normal n (any length). A zero direction or a zero normal gives
    // the high colour: both lengths are 0, and so is their product.
    shading_color color_for(const vec3& n) const;

    // Reads the hit's shading normal in the model's axes. Normals go by the inverse
    // transpose: into the model that is the transpose of the frame's linear part, so
    // a non-uniform scale does not tilt them.
    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    std::int32_t kind() const override;
};

}  // namespace x
