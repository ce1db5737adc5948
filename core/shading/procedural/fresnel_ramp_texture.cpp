/*
 * Turns the angle between the viewing direction and the normal into a weight, then mixes two
 * colours by it. The special cases are settled first, in an order that matters, and at the ends of
 * the range one colour is taken unmixed.
 */
#include "core/shading/procedural/fresnel_ramp_texture.h"

#include "core/shading/textures/textures.h"

#include <cmath>

namespace x {

float FresnelRampTexture::weight(const vec3& d) const {
    float x = d.x, y = d.y, z = d.z;
    float len = std::sqrt(x * x + y * y + z * z);
    if (!(len > 0) || !std::isfinite(len)) {
        x = 0, y = 0, z = 1;
        len = 1;
    }
    // Tested before exit, so without a positive eta the back side reads the cosine too, not 0.5.
    if (!(eta > 0)) return std::fabs(z) / len;
    if (!exit && z < 0) return 0.5f;
    const float e = z <= 0 ? 1 / eta : eta;
    // c: the cosine of the transmitted direction over that of the incident one.
    float c = 1;
    if (e != 1 && z != 0) {
        const float s = std::sqrt((x * x + y * y) / (len * len));  // sine of incidence
        const float st = s / e;
        // Seen from below with eta = 1.5, e is 2/3, so this starts at a sine of 2/3.
        if (st >= 1)
            c = 0;  // total internal reflection
        else
            c = std::sqrt(1 - st * st) / (std::fabs(z) / len);
    }
    // This is 1 minus the reflectance below in closed form: head-on with e = 1.5 it gives 0.96
    // against 0.04.
    if (inverted) {
        if (c <= 0) return 0;
        const float a = e * c + 1, b = e + c;
        return 2 * e * c * (1 / (a * a) + 1 / (b * b));
    }
    const float rs = (1 - e * c) / (1 + e * c);
    const float rp = (e - c) / (e + c);
    return std::fabs((rs * rs + rp * rp) / 2);
}

void FresnelRampTexture::evaluate(const vec3& direction, ShadingRecord&, shading_color& out) const {
    const float f = weight(direction);
    if (f >= 1)
        out = high;
    else if (f <= 0)
        out = low;
    else
        out = blend(f);
}

std::int32_t FresnelRampTexture::kind() const { return texture_kind::fresnel_ramp; }
bool FresnelRampTexture::is_view_dependent() const { return true; }

}  // namespace x
