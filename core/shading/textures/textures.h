// The texture templates that are not procedural and not images: a constant colour,
// and the three layered textures that combine other templates.
//
// A layered texture holds its layers as handles to x::texture; an empty handle reads
// as the bare black texture. Layer handles filled by a texture module refer into the
// linked modules without owning them; handles filled by the texture-stack commands
// own their templates. Evaluation only reads the lists, so render threads share one
// layered texture freely, and it allocates nothing (the combined bump normal keeps up
// to six layers' luminances and normals on the stack and evaluates again beyond that).
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "core/color/shadingcolor.h"
#include "core/shading/textures/texture.h"

#include <cstdint>

namespace x {

// The kinds that texture::kind answers for the templates of this library.
namespace texture_kind {
constexpr std::int32_t plain = 0;
constexpr std::int32_t constant = 1;
constexpr std::int32_t color_reference = 2;
constexpr std::int32_t bitmap = 3;
constexpr std::int32_t checker = 7;
constexpr std::int32_t voronoi = 8;
constexpr std::int32_t ramp = 9;
constexpr std::int32_t normal_ramp = 10;
constexpr std::int32_t fresnel_ramp = 11;
constexpr std::int32_t fresnel_conductor = 12;
constexpr std::int32_t wireframe = 13;
constexpr std::int32_t perlin_noise = 14;
constexpr std::int32_t windy = 15;
constexpr std::int32_t wood = 16;
constexpr std::int32_t marble = 17;
constexpr std::int32_t blended = 18;
constexpr std::int32_t combined = 19;
constexpr std::int32_t synthesis = 20;
}  // namespace texture_kind

// The luminance weights textures reduce a colour to one number with.
inline float texture_luminance(const shading_color& c) { return c.luminance(); }

class ConstantTexture : public texture {
public:
    shading_color color{0, 0, 0};

    ConstantTexture() = default;
    explicit ConstantTexture(const shading_color& c) : color(c) {}

    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    void average_color(shading_color& out) const override;
    std::int32_t kind() const override;
    bool is_black() const override;
    bool is_white() const override;
    bool is_uniform() const override;
};

// The layer list shared by the three layered kinds.
class LayeredTexture : public texture {
public:
    array<iconnector<texture>> layers;

    static bool is_layered_kind(std::int32_t kind) {
        return kind == texture_kind::blended || kind == texture_kind::combined || kind == texture_kind::synthesis;
    }
};

// The weighted sum of the layers; weight i belongs to layer i. Weights are not
// clamped and may be negative. A layer without a weight (a state only a template
// assigned from a shorter one can reach) weighs 1.
class BlendedTexture : public LayeredTexture {
public:
    array<float> weights;

    float weight(std::size_t i) const { return i < weights.size() ? weights[i] : 1.0f; }

    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    void average_color(shading_color& out) const override;
    vec3 bump_normal(ShadingRecord& hit) const override;
    std::int32_t kind() const override;
    bool is_black() const override;
    bool is_white() const override;
    bool is_uniform() const override;
    bool is_view_dependent() const override;
};

// The channel-by-channel product of the layers: each masks the others. No layer is white.
class CombinedTexture : public LayeredTexture {
public:
    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    void average_color(shading_color& out) const override;
    // The product rule on the layers' luminances: the sum over j of normal j times
    // the luminances of all other layers. Not normalised.
    vec3 bump_normal(ShadingRecord& hit) const override;
    std::int32_t kind() const override;
    bool is_black() const override;
    bool is_white() const override;
    bool is_uniform() const override;
    bool is_view_dependent() const override;
};

// A chain: layer 0 is evaluated at the hit, every further layer at the colour of the
// one before, read as its three coordinates. No layer is black.
class SynthesisTexture : public LayeredTexture {
public:
    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    void average_color(shading_color& out) const override;
    vec3 bump_normal(ShadingRecord& hit) const override;
    std::int32_t kind() const override;
    bool is_black() const override;
    bool is_white() const override;
    bool is_uniform() const override;
    bool is_view_dependent() const override;
};

}  // namespace x
