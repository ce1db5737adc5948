#include "core/shading/textures/proceduraltexture.h"

#include "core/math/transform.h"
#include "core/shading/textures/bitmap_texture.h"

#include <cmath>

namespace x {

vec3 LocalHitPoint(ShadingRecord& hit) {
    if (!hit.local_point_valid) {
        hit.local_point = hit.model_frame.inverse_point(hit.shading_frame.origin);
        hit.local_point_valid = 1;
    }
    return hit.local_point;
}

void TwoColorTexture::set_colors(const shading_color& low_color, const shading_color& high_color) {
    low = low_color;
    high = high_color;
    update_average();
}

void TwoColorTexture::update_average() { average = MeanColor(low, high); }
void TwoColorTexture::average_color(shading_color& out) const { out = average; }
bool TwoColorTexture::is_black() const { return false; }
bool TwoColorTexture::is_uniform() const { return false; }

vec3 ProceduralTexture::pattern_point(ShadingRecord& hit) const {
    return local ? LocalHitPoint(hit) : hit.shading_frame.origin;
}

bool ProceduralTexture::is_procedural() const { return true; }
float ProceduralTexture::base_frequency() const { return 1.0f; }

float ProceduralTexture::bump_side(ShadingRecord& hit) {
    // The footprint in texture units: the world footprint times the ratio of texture
    // area to surface area of the model's own coordinates. Not the ratio cached in the
    // hit: that one carries the placement (scale, projection, coordinate list) of
    // whichever bitmap evaluated the hit last, and the step would change with it.
    float area = hit.differentials_valid ? length(cross(hit.dp_dx, hit.dp_dy)) : hit.footprint_area;
    float a = area * HitCoordinateAreaRatio(hit);
    return a > 1e-6f ? std::sqrt(a) : 0.001f;
}

vec3 ProceduralTexture::bump_normal(ShadingRecord& hit) const {
    return luminance_bump(hit, bump_side(hit),
                          [this](float u, float v, float w, shading_color& out) { evaluate_at(u, v, w, out); });
}

}  // namespace x
