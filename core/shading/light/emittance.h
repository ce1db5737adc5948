// x::emittance: the emission of a light. v is the emission vector in the
// emitter's local frame, whose third axis is the front normal. The bare interface
// (scale 1, front side and emitter flags) emits nothing, and an empty emittance
// handle reads as it.
#pragma once

#include "core/shading/hit/hitrecord.h"
#include "core/base/iconnector.h"
#include "core/color/shadingcolor.h"
#include "core/math/vec3.h"

#include <cstdint>

namespace x {

class random;

// The record of sample_emission and emission_pdf.
struct EmissionRecord {
    std::uint8_t cosine_weighted = 0;  // directions distributed by the emitter cosine
    std::uint8_t emission_flag = 0;    // the path tracer's emissionFlag
    random* generator = nullptr;
    std::uint32_t reserved = 0;
    // nm; negative: none chosen. A light sub-path hands it on to the materials.
    float wavelength = -1;
    float pdf = 0;  // written by sample_emission
};

class emittance {
public:
    // Side flags.
    enum : std::uint32_t { front_side = 1, back_side = 2, emitter = 4 };

    float scale = 1;  // radiance multiplier
    std::uint32_t side_flags = front_side | emitter;

    emittance() = default;
    emittance(const emittance&) = default;
    emittance& operator=(const emittance&) = default;
    virtual ~emittance() = default;

    // Radiance arriving at a point along v, with the emitter cosine and the attenuation.
    virtual bool radiance_to_point(ShadingRecord& hit, const vec3& v, shading_color& out) const;
    virtual bool radiance_in_direction(ShadingRecord& hit, const vec3& v, shading_color& out) const;
    virtual bool emits_towards(ShadingRecord& hit, const vec3& v) const;
    // The radiance along the axis (0, 0, 1) times the scale.
    virtual bool nominal_radiance(ShadingRecord& hit, shading_color& out) const;
    virtual bool sample_emission(ShadingRecord& hit, EmissionRecord& record, vec3& direction,
                                 shading_color& out) const;
    virtual float emission_pdf(ShadingRecord& hit, const EmissionRecord& record, const vec3& direction) const;
    // 0 none, 1 diffuse area, 2 isotropic, 3 spot, 5 projector, 6 spherical, 7 sky portal.
    virtual std::int32_t kind() const;
    virtual float attenuation_at(const vec3& v) const;
    virtual float attenuation(float distance) const;
    virtual bool is_inverse_square() const;
    virtual float cone_cosine() const;
    virtual float cutoff_cosine() const;
    virtual bool is_constant() const;
    virtual bool is_black() const;
    // Whether emits_towards and radiance_to_point leave the record they are given as it
    // was: a caller may then hand them one default record again and again.
    virtual bool leaves_record_alone() const;
};

// Whether an emission makes the model that holds it a light source (one the direct
// light estimators sample and the photon shootings shoot from): not black, the
// emitter flag and at least one emitting side.
inline bool emits_light(const emittance& e) {
    const std::uint32_t f = e.side_flags;
    return (f & emittance::emitter) && (f & (emittance::front_side | emittance::back_side)) && !e.is_black();
}

}  // namespace x

OXEL_DEFAULT_INSTANCE(x::emittance)
