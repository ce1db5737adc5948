// x::ProceduralTexture: the base of the textures that compute their colour from a
// position instead of an image. It places the pattern in space (scaled coordinates
// plus an offset, in the model's own frame or in world coordinates), says how many
// pattern cells fall on one unit of those coordinates, and derives a bump normal by
// finite differences from any procedural colour.
#pragma once

#include "core/color/shadingcolor.h"
#include "core/shading/hit/hitrecord.h"
#include "core/shading/textures/texture.h"
#include "core/math/vec3.h"

namespace x {

class ProceduralTexture : public texture {
public:
    vec3 offset{0, 0, 0};  // added after scaling
    vec3 scale{1, 1, 1};
    bool local = true;  // coordinates in the model's own frame, else world coordinates

    ProceduralTexture() = default;
    ProceduralTexture(const ProceduralTexture&) = default;
    ProceduralTexture& operator=(const ProceduralTexture&) = default;

    // The tangent-space gradient of the colour's luminance, taken with evaluate_at
    // one step along the shading frame's tangent and bitangent, with the step times
    // the scale's length as its third component. Not normalised. The step is the
    // side of the hit's footprint in the model's texture units (0.001 below an area
    // of 1e-6) over base_frequency, whatever other textures did on the hit.
    vec3 bump_normal(ShadingRecord& hit) const override;
    bool is_procedural() const override;
    // Pattern cells per unit of the scaled coordinates; only the bump normal reads it.
    virtual float base_frequency() const;

    // The hit point the pattern is placed at: with local, the hit point in the model's
    // frame (cached in the hit record), else the world point.
    vec3 pattern_point(ShadingRecord& hit) const;
    // p scaled and offset, per axis.
    vec3 place(const vec3& p) const {
        return {p.x * scale.x + offset.x, p.y * scale.y + offset.y, p.z * scale.z + offset.z};
    }

    // The side of the hit's footprint in the model's own texture units, unplaced: the
    // square root of the footprint area (the footprint vectors' cross product, else
    // the stored area) times the model's ratio of texture to surface area; 0.001
    // below an area of 1e-6.
    static float bump_side(ShadingRecord& hit);

protected:
    // The bump of bump_normal over any colour of unplaced coordinates, called as
    // colour(u, v, w, out): the luminance differences one step (side over
    // base_frequency) along the shading frame's tangent and bitangent, and side times
    // the scale's length. With local the point and both tangents are carried into
    // the model's frame.
    template <class Colour>
    vec3 luminance_bump(ShadingRecord& hit, float side, Colour&& colour) const {
        const float delta = side / base_frequency();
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
        colour(p.x, p.y, p.z, c0);
        const vec3 pu = p + u * delta, pv = p + v * delta;
        colour(pu.x, pu.y, pu.z, c1);
        colour(pv.x, pv.y, pv.z, c2);
        const float h0 = c0.luminance();
        return {c1.luminance() - h0, c2.luminance() - h0, side * length(scale)};
    }
};

// The hit point in the model's frame: the cached one when present, else computed from
// the model frame and cached.
vec3 LocalHitPoint(ShadingRecord& hit);

// The channel-by-channel mean of two colours.
inline shading_color MeanColor(const shading_color& a, const shading_color& b) { return (a + b) * 0.5f; }

// Low and High colours and their mean, shared by the two-colour textures: never black
// and never uniform, whatever the colours.
class TwoColorTexture : public ProceduralTexture {
public:
    shading_color high{1, 1, 1};
    shading_color low{0, 0, 0};
    shading_color average{0.5f, 0.5f, 0.5f};  // (high + low) / 2 after every colour write

    void set_colors(const shading_color& low_color, const shading_color& high_color);
    void update_average();
    void average_color(shading_color& out) const override;
    bool is_black() const override;
    bool is_uniform() const override;
    // low where t is 0, high where t is 1, extrapolated beyond.
    shading_color blend(float t) const { return (1 - t) * low + t * high; }
};

}  // namespace x
