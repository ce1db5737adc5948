/*
 * Expands Rodrigues' formula into three columns, using only its arguments.
 */
#include "core/math/rotation.h"

#include <cfloat>
#include <cmath>

namespace x {

transform rotation_about(const vec3& axis, float angle) noexcept {
    vec3 a = axis;
    float len = length(a);
    // A zero axis stays zero, leaving c on the diagonal and 0 elsewhere.
    if (len >= FLT_MIN) a = a / len;
    const float c = std::cos(angle), s = std::sin(angle), g = 1 - c;
    // For a = (0, 0, 1) this gives x_axis = (c, s, 0).
    return transform(vec3(c + g * a.x * a.x, g * a.x * a.y + s * a.z, g * a.x * a.z - s * a.y),
                     vec3(g * a.x * a.y - s * a.z, c + g * a.y * a.y, g * a.y * a.z + s * a.x),
                     vec3(g * a.x * a.z + s * a.y, g * a.y * a.z - s * a.x, c + g * a.z * a.z), vec3(0, 0, 0),
                     transform::orthonormal);
}

}  // namespace x
