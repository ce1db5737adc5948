#include "core/shading/procedural/checker_texture.h"

#include "core/shading/textures/textures.h"


namespace x {

namespace {

// Cells per unit of the placed coordinates. The colour formula has it fixed; it equals
// base_frequency, which only the bump reads.
constexpr float cells_per_unit = 8.0f;

}  // namespace

bool CheckerCellOdd(float q) {
    float t = q >= 0 ? q : 1 - q;  // NaN goes to the second branch and stays NaN
    // From 2^24 up every float is an even whole number; NaN fails the test too.
    return t < 16777216.0f && (static_cast<std::uint32_t>(t) & 1u) != 0;
}

const shading_color& CheckerTexture::color_at(const vec3& placed) const {
    bool odd = CheckerCellOdd(cells_per_unit * placed.x) ^ CheckerCellOdd(cells_per_unit * placed.y) ^
               CheckerCellOdd(cells_per_unit * placed.z);
    return odd ? low : high;
}

void CheckerTexture::evaluate(const vec3&, ShadingRecord& hit, shading_color& out) const {
    out = color_at(place(pattern_point(hit)));
}

void CheckerTexture::evaluate_at(float u, float v, float w, shading_color& out) const {
    out = color_at(place({u, v, w}));
}

std::int32_t CheckerTexture::kind() const { return texture_kind::checker; }
bool CheckerTexture::is_white() const { return false; }
float CheckerTexture::base_frequency() const { return cells_per_unit; }

}  // namespace x
