/*
 * Blends two colours by the cosine between a fixed direction and a normal. A hit's normal is first
 * carried into the model's axes, while evaluate_at takes its three numbers as that normal
 * directly, without placement.
 */
#include "core/shading/procedural/normal_ramp_texture.h"

#include "core/shading/textures/textures.h"

#include <cmath>

namespace x {

shading_color NormalRampTexture::color_for(const vec3& n) const {
    const vec3& d = direction;
    const float l = d.x * n.x + d.y * n.y + d.z * n.z;
    const float m = std::sqrt((d.x * d.x + d.y * d.y + d.z * d.z) * (n.x * n.x + n.y * n.y + n.z * n.z));
    // Tested first so that a zero length, where l = m = 0, returns here and never reaches the
    // division by m.
    if (l >= m) return high;
    if (l <= -m) return low;
    // The weights add up to 1: at 60 degrees l is m / 2, giving 0.75 high and 0.25 low.
    const float wh = (m + l) / (2 * m), wl = (m - l) / (2 * m);
    return shading_color(wh * high.r + wl * low.r, wh * high.g + wl * low.g, wh * high.b + wl * low.b);
}

void NormalRampTexture::evaluate(const vec3&, ShadingRecord& hit, shading_color& out) const {
    const transform& f = hit.model_frame;
    const vec3& n = hit.shading_frame.z_axis;
    const vec3 local{f.x_axis.x * n.x + f.x_axis.y * n.y + f.x_axis.z * n.z,
                     f.y_axis.x * n.x + f.y_axis.y * n.y + f.y_axis.z * n.z,
                     f.z_axis.x * n.x + f.z_axis.y * n.y + f.z_axis.z * n.z};
    // The scaled normal needs no normalising, since color_for divides by its length.
    out = color_for(local);
}

void NormalRampTexture::evaluate_at(float u, float v, float w, shading_color& out) const {
    out = color_for({u, v, w});
}

std::int32_t NormalRampTexture::kind() const { return texture_kind::normal_ramp; }

}  // namespace x
