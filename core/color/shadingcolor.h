// The colour type of the rendering interfaces (textures, materials, emittances,
// estimators, modifiers, filters): the rgb of the colour library over its empty base,
// three plain floats with no virtual calls.
#pragma once

#include "core/color/color.h"

namespace x {
using shading_color = rgb<float, colordummy<float>>;

// Light read back from a cache file (photon powers, collector energies): far above
// any scene's, and far enough below the largest float that the sums and blends of
// many such values stay finite. Negative light, NaN and infinities are no light.
constexpr float max_cached_light = 1e30f;
inline bool usable_cached_light(float v) { return v >= 0 && v <= max_cached_light; }
}  // namespace x
