/*
 * Colours a hit by how strongly a conductor reflects along the viewing direction. The direction is
 * reduced to a single cosine, and the same formula then runs once per channel with that channel's
 * index and absorption. Nothing is read from the hit.
 */
#include "core/shading/procedural/fresnel_conductor_texture.h"

#include "core/shading/textures/textures.h"

#include <cmath>

namespace x {

namespace {

// The exponent is the single-precision constant, applied in double precision.
constexpr double reflectance_exponent = 0.55f;

float ratio(float numerator, float denominator) { return denominator != 0 ? numerator / denominator : 1.0f; }

}  // namespace

float FresnelConductorTexture::reflectance(float n, float k, float c) {
    float g = n * n + k * k;
    float f = 2 * n * c;
    float c2 = c * c;
    // With n and c not negative this denominator is at least 1, so only the Rs ratio can meet 0
    // over 0. For n = 3, k = 0, c = 1 both ratios are 4 / 16, and 0.25^0.55 is about 0.47.
    float rp = ratio(g * c2 - f + 1, g * c2 + f + 1);
    float rs = ratio(g - f + c2, g + f + c2);
    return static_cast<float>(std::pow(static_cast<double>((rp + rs) / 2), reflectance_exponent));
}

void FresnelConductorTexture::evaluate(const vec3& direction, ShadingRecord&, shading_color& out) const {
    // In double, so that no direction of float components overflows its length.
    double x = direction.x, y = direction.y, z = direction.z;
    double length = std::sqrt(x * x + y * y + z * z);
    float c = length > 0 ? static_cast<float>(std::fabs(z) / length) : 1.0f;
    out = shading_color(reflectance(index.r, absorption.r, c), reflectance(index.g, absorption.g, c),
                        reflectance(index.b, absorption.b, c));
}

std::int32_t FresnelConductorTexture::kind() const { return texture_kind::fresnel_conductor; }
bool FresnelConductorTexture::is_black() const { return false; }
bool FresnelConductorTexture::is_uniform() const { return false; }
bool FresnelConductorTexture::is_view_dependent() const { return true; }

}  // namespace x
