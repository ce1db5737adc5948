// What the glossy scattering models share: directions of the shading frame carried
// into the hit's tangent frame and back, and normalisation that leaves a vanishing
// vector alone.
#pragma once

#include "core/shading/hit/hitrecord.h"
#include "core/math/transform.h"
#include "core/math/vec3.h"

#include <cmath>

namespace x {

class random;

// A unit direction about the axis a drawn from the Phong lobe of exponent m: density
// (m + 1) / 2pi cos^m of the angle to a. The Whitted and Phong materials share it.
vec3 sample_phong_lobe(random& generator, const vec3& a, float m);

// Normalised unless shorter than the smallest normal float.
inline vec3 unit_or_tiny(const vec3& v) {
    float l = length(v);
    return l >= 1.1754944e-38f ? v / l : v;
}

// The hit's tangent frame turned by angle degrees (x along the surface's u
// direction, z the shading normal): directions given in the shading frame's local
// coordinates are expressed in its axes, and back.
struct TangentAxes {
    transform shading;
    transform tangent;

    TangentAxes(ShadingRecord& hit, float angle) : shading(hit.shading_frame), tangent(hit.tangent_frame(angle)) {}

    vec3 to_tangent(const vec3& d) const { return tangent.inverse_vector(shading.apply_vector(d)); }
    vec3 to_shading(const vec3& d) const { return shading.inverse_vector(tangent.apply_vector(d)); }
};

}  // namespace x
