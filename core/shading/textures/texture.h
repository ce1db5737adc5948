// x::texture: the colour of a surface at a hit. Texture modules hold one (or are
// one); materials and lights read their colour channels through handles to it.
// The bare interface is black, uniform and not procedural, and an empty texture
// handle reads as it.
#pragma once

#include "core/shading/hit/hitrecord.h"
#include "core/base/iconnector.h"
#include "core/color/shadingcolor.h"
#include "core/math/vec3.h"

#include <cstdint>

namespace x {

class texture {
public:
    // Colour models color_model answers.
    enum : std::int32_t { rgb_model = 2 };

    texture() = default;
    texture(const texture&) = default;
    texture& operator=(const texture&) = default;
    virtual ~texture() = default;

    // The colour at the hit as seen along a direction of the hit's shading frame.
    // The hit is not const: textures cache their coordinates in it.
    virtual void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const;
    // The colour at explicit texture coordinates.
    virtual void evaluate_at(float u, float v, float w, shading_color& out) const;
    virtual void average_color(shading_color& out) const;
    // A tangent-space normal; (0, 0, 1) leaves the surface unperturbed.
    virtual vec3 bump_normal(ShadingRecord& hit) const;
    // 0 the bare interface, 1 constant, 3 bitmap, ...
    virtual std::int32_t kind() const;
    virtual std::int32_t color_model() const;
    virtual bool is_black() const;
    virtual bool is_white() const;
    virtual bool is_uniform() const;
    virtual bool is_view_dependent() const;
    virtual bool is_procedural() const;

    // The colour every default answers.
    static const shading_color& black();
};

}  // namespace x

OXEL_DEFAULT_INSTANCE(x::texture)
