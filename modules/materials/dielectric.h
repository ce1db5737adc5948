// x::DielectricMaterial: a smooth interface between two transparent media (glass or
// water in air). It reflects in the mirror direction and refracts by Snell's law,
// weighed by Fresnel's equations for unpolarised light, and reflects totally past
// the critical angle. With indices per colour channel it disperses: a path draws one
// wavelength at its first dispersive refraction (tinting its weight once by that
// wavelength's colour), or a caller that follows every branch gets one refracted
// branch per colour channel.
//
// Directions are in the hit's shading frame and need not be unit length; d points
// away from the surface, towards where the ray came from. The outer medium lies on
// the side of the shading normal (d.z > 0), the inner one below it.
//
// The interface optics below are shared with the thin glass plate.
#pragma once

#include "core/shading/light/material.h"

#include <cstdint>

namespace x {

// --- the optics of one interface ---

// An index of refraction that ratios can be made of: positive and finite (an index of
// 0, as a text or any other value gives, would make them 0 or infinite).
inline bool usable_index(float n) { return n > 0 && n <= 3.4028235e38f; }

// The ratio of the far side's index to the near side's, for a direction d.
inline float relative_index(const vec3& d, float inner, float outer) {
    return d.z > 0 ? inner / outer : outer / inner;
}

// Total internal reflection: no refracted direction exists for d at relative index eta.
inline bool totally_reflects(const vec3& d, float eta) {
    return eta * eta * dot(d, d) <= d.x * d.x + d.y * d.y;
}

// The refracted direction (-x, -y, tz): not normalised (its length is eta |d|), tz of
// the sign opposite to d.z, and 0 past the critical angle.
vec3 refracted_direction(const vec3& d, float eta);

// Amplitude ratios of the s and p polarisations at relative index eta, w being the
// cosine inside over the cosine of incidence.
struct FresnelAmplitudes {
    double rs, rp;
};
inline FresnelAmplitudes fresnel_amplitudes(double eta, double w) {
    const double a = eta * w;
    return {(1 - a) / (1 + a), (eta - w) / (eta + w)};
}

// The unpolarised reflectance and transmittance of d refracted into t at relative
// index eta (T = 1 - F up to rounding); F 1, T 0 under total internal reflection.
struct Fresnel {
    float reflectance, transmittance;
};
Fresnel fresnel_factors(const vec3& d, const vec3& t, float eta);

// --- dispersion ---

namespace dispersion {
// The Fraunhofer lines the three channel indices stand at (nm): C red, D green, F blue.
constexpr float red_line = 656.3f;
constexpr float green_line = 589.3f;
constexpr float blue_line = 486.1f;

// The index at a wavelength (nm), linear through the three lines and beyond them.
float index_at(const shading_color& channels, float wavelength);
// The colour filter of one wavelength: black outside [400, 700] nm; its mean over a
// uniform wavelength in [400, 700] is close to white in each channel.
shading_color wavelength_color(float wavelength);
// A wavelength drawn uniformly in [400, 700) nm from u in [0, 1).
inline float draw_wavelength(float u) { return 400 + 300 * u; }
}  // namespace dispersion

class DielectricMaterial : public material {
public:
    // The colours of the two lobes; non-owning handles into the linked texture modules.
    iconnector<texture> refraction;
    iconnector<texture> reflection;
    // The inner index per colour channel (owned); when present, inner_index equals its
    // green component.
    iconnector<shading_color> inner_channels;
    // The enclosing medium's indices per channel, shared with the material that owns them.
    iconnector<shading_color> outer_channels;
    float inner_index = 1;
    float outer_index = 1;
    bool fresnel = true;

    // Equal indices and no channel indices: the surface only lets light through.
    bool transparent() const {
        return inner_index == outer_index && inner_channels.empty() && outer_channels.empty();
    }
    bool dispersive() const { return !inner_channels.empty() || !outer_channels.empty(); }

    // The inner index; channel indices shift with it.
    void set_index(float value);
    // The inner channel indices become these (shared); the inner index follows their green.
    void set_channel_indices(const iconnector<shading_color>& channels);
    // Channel indices along the Fraunhofer lines from the Abbe number V = (nD - 1) / (nF - nC);
    // false, nothing changed, for V 0, an inner index of exactly 1 or a V so small that
    // a channel index would not be a usable index.
    bool set_abbe_number(float v);
    // The Abbe number of the channel indices; 0 without them or without normal dispersion.
    float abbe_number() const;

    std::uint32_t evaluate(const vec3& d, ShadingRecord& hit, const vec3& other, shading_color& out,
                           std::uint32_t mask) const override;
    bool can_scatter(const vec3& d, ShadingRecord& hit, const vec3& other, std::uint32_t mask) const override;
    bool lobe_reflectance(const vec3& d, ShadingRecord& hit, shading_color& out, std::uint32_t lobe) const override;
    bool sample(const vec3& d, ShadingRecord& hit, ScatterRecord& record, vec3& out,
                shading_color& weight) const override;
    bool sample_default(const vec3& d, ShadingRecord& hit, ScatterRecord& record, vec3& out,
                        shading_color& weight) const override;
    float pdf(const vec3& d, ShadingRecord& hit, const ScatterRecord& record, const vec3& other,
              bool sampled_lobe_only) const override;
    float roulette_reflectance(const vec3& d, ShadingRecord& hit, const ScatterRecord& record) const override;
    std::int32_t kind() const override { return 5; }
    std::uint32_t active_lobes() const override;
    iconnector<texture> lobe_texture(std::uint32_t lobe) const override;
    bool is_lobe_uniform() const override;
    // The whole reflectance is specular.
    float average_albedo() const override { return 1; }
    float average_lobe_albedo(std::uint32_t) const override { return 1; }
    float albedo_at(ShadingRecord&) const override { return 1; }
    float lobe_albedo_at(ShadingRecord&, std::uint32_t) const override { return 1; }
    float index_of_refraction(iconnector<shading_color>* channels) const override;
    bool set_index_of_refraction(float index, iconnector<shading_color>* channels) override;

private:
    struct Lobes;
    Lobes lobes(const vec3& d, ShadingRecord& hit, std::uint32_t mask, float eta) const;
};

}  // namespace x
