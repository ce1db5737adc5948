// x::material: the scattering model of a surface, asked at every hit by the ray
// tracers and the light and irradiance estimators. Directions are in the hit's
// shading frame (z along the shading normal) and need not be unit length: v
// towards the viewer, l towards the light or the next path vertex. The bare
// interface scatters nothing, and an empty material handle reads as it.
#pragma once

#include "core/shading/hit/hitrecord.h"
#include "core/base/iconnector.h"
#include "core/color/shadingcolor.h"
#include "core/shading/textures/texture.h"
#include "core/math/vec3.h"

#include <cstdint>

namespace x {

class random;

// Lobe bits of masks and answers.
namespace lobe {
constexpr std::uint32_t ambient = 1;
constexpr std::uint32_t diffuse = 2;
constexpr std::uint32_t translucent = 4;
constexpr std::uint32_t specular = 8;
constexpr std::uint32_t transmitted = 16;
constexpr std::uint32_t reflection = 32;
constexpr std::uint32_t refraction = 64;
constexpr std::uint32_t transparent = 128;
constexpr std::uint32_t medium = 0x200;
// Bit 10 of a request: sample the glossy lobes whatever a model's own switches say.
constexpr std::uint32_t glossy_sampling = 1024;
}  // namespace lobe

// The sampling request and result of x::material::sample and its relatives (and of
// the sampling operations of interiors). Callers build it with these defaults and
// change what they need.
struct ScatterRecord {
    std::uint32_t lobe_mask = ~lobe::glossy_sampling;
    bool importance_sampling = true;  // false: uniform hemisphere directions
    bool unused_switch_1 = true;
    bool unused_switch_2 = false;
    bool roulette_cap = true;
    bool unscaled_transmission = false;
    bool forward_and_reverse = false;
    std::uint32_t diffuse_samples = 1;
    std::uint32_t specular_samples = 1;
    std::uint32_t translucent_samples = 1;
    std::uint32_t transmitted_samples = 1;
    std::int32_t dispersion_splitting = 3;
    float probability_cap = 1;
    float specular_probability_cap = 1;
    // Position in a model's sample_default sequence; all ones when finished.
    std::uint32_t sample_index = 0;
    float wavelength = -1;  // nm; negative: none chosen yet
    float survival_probability = 1;  // out
    float pdf = 1;                   // out
    float forward_pdf = 1;           // out
    float reverse_pdf = 1;           // out
    std::uint32_t sampled_lobe = 0;  // out: lobe bits of the sample
    std::uint32_t sampled_count = 1; // out: samples the weight was divided by
    random* generator = nullptr;
    const float* channel_weights = nullptr;
    std::uint32_t reserved = 0;
};
using SamplingRecord = ScatterRecord;

class material {
public:
    material() = default;
    material(const material&) = default;
    material& operator=(const material&) = default;
    virtual ~material() = default;

    // The lobe bits that contributed; out receives BRDF x cosine summed over them.
    virtual std::uint32_t evaluate(const vec3& v, ShadingRecord& hit, const vec3& l, shading_color& out,
                                   std::uint32_t lobe_mask) const;
    virtual bool can_scatter(const vec3& v, ShadingRecord& hit, const vec3& l, std::uint32_t lobe_mask) const;
    virtual bool lobe_reflectance(const vec3& v, ShadingRecord& hit, shading_color& out, std::uint32_t lobe) const;
    virtual bool sample(const vec3& v, ShadingRecord& hit, ScatterRecord& record, vec3& l,
                        shading_color& weight) const;
    // The next sample of the model's per-lobe sequence; the base makes it the last.
    virtual bool sample_default(const vec3& v, ShadingRecord& hit, ScatterRecord& record, vec3& l,
                                shading_color& weight) const;
    virtual float pdf(const vec3& v, ShadingRecord& hit, const ScatterRecord& record, const vec3& l,
                      bool sampled_lobe_only) const;
    virtual float roulette_reflectance(const vec3& v, ShadingRecord& hit, const ScatterRecord& record) const;
    // evaluate / pdf of the direction l, with the pdf and lobes written to the record.
    virtual bool weight(const vec3& v, ShadingRecord& hit, ScatterRecord& record, const vec3& l,
                        shading_color& out, bool sampled_lobe_only) const;
    virtual std::int32_t kind() const;
    virtual std::uint32_t active_lobes() const;
    virtual iconnector<texture> lobe_texture(std::uint32_t lobe) const;
    virtual bool is_lobe_uniform() const;
    virtual float average_albedo() const;
    virtual float average_lobe_albedo(std::uint32_t lobe_mask) const;
    virtual float albedo_at(ShadingRecord& hit) const;
    virtual float lobe_albedo_at(ShadingRecord& hit, std::uint32_t lobe_mask) const;
    // The model's index of refraction; transmissive models may also hand out their
    // per-channel indices through the pointer.
    virtual float index_of_refraction(iconnector<shading_color>* channel_indices) const;
    // Sets the index of the enclosing medium.
    virtual bool set_index_of_refraction(float index, iconnector<shading_color>* channel_indices);
};

}  // namespace x

OXEL_DEFAULT_INSTANCE(x::material)
