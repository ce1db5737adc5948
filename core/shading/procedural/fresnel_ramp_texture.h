// x::FresnelRampTexture: two colours blended by the unpolarised Fresnel reflectance
// (or, inverted, the transmittance) of a dielectric interface seen along the viewing
// direction; with an index of refraction that is not positive, by the cosine of the
// viewing angle instead. The index is outside over inside: a direction below the
// surface (z < 0) looks out of the denser side.
#pragma once

#include "core/color/shadingcolor.h"
#include "core/shading/textures/proceduraltexture.h"

#include <cstdint>

namespace x {

class FresnelRampTexture : public TwoColorTexture {
public:
    float eta = 0;
    bool inverted = false;  // blend by the transmittance
    bool exit = true;       // attenuate directions below the surface too, else they read the average

    FresnelRampTexture() = default;
    FresnelRampTexture(const shading_color& low_color, const shading_color& high_color) {
        set_colors(low_color, high_color);
    }

    // The blend weight of the high colour for direction v in the shading frame (z
    // along the normal; any length). Below 0 or above 1 the colour is clamped to the
    // low or the high one. A zero or non-finite direction reads as head-on (0, 0, 1),
    // what callers without a viewing direction pass.
    float weight(const vec3& v) const;

    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    std::int32_t kind() const override;
    bool is_view_dependent() const override;
};

}  // namespace x
