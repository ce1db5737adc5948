// x::FresnelConductorTexture: the reflectance of a metal as seen from the viewing
// direction. Each RGB channel has its complex index of refraction n + ik; the colour
// is the unpolarised reflectance of the conductor Fresnel equations (in the common
// form that is exact at normal and grazing incidence), raised to the power 0.55.
// The placement of the procedural base is not used by the colour; it only feeds the
// procedural bump, which leaves the normal as it is (evaluate_at answers black).
#pragma once

#include "core/base/xstring.h"
#include "core/color/shadingcolor.h"
#include "core/shading/textures/proceduraltexture.h"

#include <cstdint>

namespace x {

class FresnelConductorTexture : public ProceduralTexture {
public:
    // The n-k file the indices were last read from; carried along with them.
    string nk_file;
    shading_color index{0, 0, 0};       // n per channel
    shading_color absorption{0, 0, 0};  // k per channel (extinction coefficient)

    FresnelConductorTexture() = default;
    FresnelConductorTexture(const shading_color& n, const shading_color& k) : index(n), absorption(k) {}

    // Reads only the direction (towards the viewer, in the shading frame; any length):
    // the cosine is |z| / |direction|, so a direction below the surface reads as its
    // mirror image above it. A zero direction reads as the normal (0, 0, 1).
    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    std::int32_t kind() const override;
    bool is_black() const override;
    bool is_uniform() const override;
    bool is_view_dependent() const override;

    // One channel at cosine c: ((Rp + Rs) / 2)^0.55 with g = n^2 + k^2, f = 2nc,
    // Rp = (g c^2 - f + 1) / (g c^2 + f + 1), Rs = (g - f + c^2) / (g + f + c^2). A
    // ratio of 0 over 0 (n = k = 0 at grazing incidence) reads as its limit 1.
    static float reflectance(float n, float k, float c);
};

}  // namespace x
