#include "core/shading/proceduraltexture.h"

#include "core/math/transform.h"
#include "core/shading/bitmap_texture.h"

#include <cmath>

namespace x {

namespace {

// The Y row of the RGB to XYZ matrix.
float luminance(const shading_color& c) { return 0.265103f * c.r + 0.670107f * c.g + 0.0647906f * c.b; }

}  // namespace

vec3 LocalHitPoint(ShadingRecord& hit) {
    if (!hit.local_point_valid) {
        hit.local_point = hit.model_frame.inverse_point(hit.shading_frame.origin);
        hit.local_point_valid = 1;
    }
    return hit.local_point;
}

vec3 ProceduralTexture::pattern_point(ShadingRecord& hit) const {
    return local ? LocalHitPoint(hit) : hit.shading_frame.origin;
}

bool ProceduralTexture::is_procedural() const { return true; }
float ProceduralTexture::base_frequency() const { return 1.0f; }

vec3 ProceduralTexture::bump_normal(ShadingRecord& hit) const {
    // The footprint in texture units: the world footprint times the ratio of texture
    // area to surface area of the model's own coordinates. Not the ratio cached in the
    // hit: that one carries the placement (scale, projection, coordinate list) of
    // whichever bitmap evaluated the hit last, and the step would change with it.
    float area = hit.differentials_valid ? length(cross(hit.dp_dx, hit.dp_dy)) : hit.footprint_area;
    float a = area * HitCoordinateAreaRatio(hit);
    float step = a > 1e-6f ? std::sqrt(a) : 0.001f;
    float delta = step / base_frequency();

    vec3 p = hit.shading_frame.origin;
    vec3 u = hit.shading_frame.x_axis;
    vec3 v = hit.shading_frame.y_axis;
    if (local) {
        transform m = hit.model_frame.inverse();
        p = m.apply_point(p);
        u = m.apply_vector(u);
        v = m.apply_vector(v);
    }
    shading_color c0, c1, c2;
    evaluate_at(p.x, p.y, p.z, c0);
    vec3 pu = p + u * delta, pv = p + v * delta;
    evaluate_at(pu.x, pu.y, pu.z, c1);
    evaluate_at(pv.x, pv.y, pv.z, c2);
    float h0 = luminance(c0);
    return {luminance(c1) - h0, luminance(c2) - h0, step * length(scale)};
}

}  // namespace x
