// The rotation about an axis through the origin, for frames that tilt about an axis
// of their own tangent plane.
#pragma once

#include "core/math/transform.h"

namespace x {

// The right-handed rotation by `angle` radians about `axis` (normalised here when its
// length is at least FLT_MIN), kind 1, origin 0. Single precision throughout.
transform rotation_about(const vec3& axis, float angle) noexcept;

}  // namespace x
