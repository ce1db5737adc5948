// The colour type of the rendering interfaces (textures, materials, emittances,
// estimators, modifiers, filters): the rgb of the colour library over its empty base,
// three plain floats with no virtual calls.
#pragma once

#include "core/color/color.h"

namespace x {
using shading_color = rgb<float, colordummy<float>>;
}  // namespace x
