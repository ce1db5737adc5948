// x::LambertMaterial: the Lambert reflector, scattering one channel's colour equally
// into every direction of the side it is seen from. Directions are cosine-weighted
// or uniform over the hemisphere; Russian roulette runs on the colour's luminance.
// The diffuse material is this template alone; other materials reuse its lobe.
#pragma once

#include "core/math/random.h"
#include "modules/materials/material_frame.h"

#include <cmath>
#include <cstdint>

namespace x {

namespace lambert {
constexpr float inv_pi = 0.31830987f;
constexpr float inv_two_pi = 0.15915494f;
constexpr std::uint32_t series_done = ~std::uint32_t(0);

// A direction on the hemisphere and the factor that turns the colour into the weight
// of the sample (before the probability): cosine-weighted, the factor is 1; uniform,
// it is 2 cos. The density of the direction per unit probability comes with it.
struct Draw {
    vec3 direction;
    float factor;
    float density;
};

inline Draw draw(random& generator, bool cosine) {
    if (cosine) {
        vec3 d = sample_cosine_hemisphere(generator);
        return {d, 1.0f, d.z * inv_pi};
    }
    vec3 d = sample_hemisphere(generator);
    return {d, 2.0f * d.z, inv_two_pi};
}

// The density of sampling l on a Lambert lobe of probability p.
inline float density(float p, const vec3& l, bool cosine) {
    return cosine ? p * std::fabs(l.z) / length(l) * inv_pi : p * inv_two_pi;
}

}  // namespace lambert

class LambertMaterial : public material {
public:
    iconnector<texture> reflectance;

    std::uint32_t evaluate(const vec3& v, ShadingRecord& hit, const vec3& l, shading_color& out,
                           std::uint32_t mask) const override {
        if (!(mask & lobe::diffuse) || !(v.z * l.z > 0)) return 0;
        float c = std::sqrt(l.z * l.z / dot(l, l));
        out = Oxel::ChannelColor(reflectance, v, hit) * (c * lambert::inv_pi);
        return lobe::diffuse;
    }

    bool can_scatter(const vec3& v, ShadingRecord&, const vec3& l, std::uint32_t mask) const override {
        return (mask & lobe::diffuse) && v.z * l.z > 0;
    }

    bool lobe_reflectance(const vec3& v, ShadingRecord& hit, shading_color& out, std::uint32_t lobe) const override {
        if (lobe != lobe::diffuse || reflectance.empty()) return false;
        out = Oxel::ChannelColor(reflectance, v, hit);
        return true;
    }

    bool sample(const vec3& v, ShadingRecord& hit, ScatterRecord& record, vec3& l,
                shading_color& weight) const override {
        if (!(record.lobe_mask & lobe::diffuse)) return false;
        float y;
        weight = colour(v, hit, y);
        float p = record.roulette_cap ? std::fmin(y, record.probability_cap) : record.probability_cap;
        record.survival_probability = p;
        if (!(record.generator->next() < p)) return false;
        lambert::Draw d = lambert::draw(*record.generator, record.importance_sampling);
        record.pdf = p * d.density;
        if (v.z < 0) d.direction.z = -d.direction.z;
        l = d.direction;
        weight = weight * (d.factor / p);
        record.sampled_lobe = lobe::diffuse;
        if (record.forward_and_reverse) {
            record.forward_pdf = record.pdf;
            record.reverse_pdf = lambert::density(p, v, record.importance_sampling);
        }
        return true;
    }

    // The next sample of a counted series of diffuse_samples samples.
    bool sample_default(const vec3& v, ShadingRecord& hit, ScatterRecord& record, vec3& l,
                        shading_color& weight) const override {
        std::uint32_t n = record.diffuse_samples;
        if (!(record.lobe_mask & lobe::diffuse) || n == 0) return finish(record);
        float y;
        shading_color rho = colour(v, hit, y);
        if (!(y > 0)) return finish(record);
        float p = 1;
        if (record.roulette_cap) {
            if (!(record.generator->next() < y)) {
                advance(record, n);
                return false;
            }
            p = y;
        }
        lambert::Draw d = lambert::draw(*record.generator, record.importance_sampling);
        if (v.z < 0) d.direction.z = -d.direction.z;
        l = d.direction;
        advance(record, n);
        weight = rho * (d.factor / p / static_cast<float>(n));
        record.sampled_lobe = lobe::diffuse;
        record.sampled_count = n;
        return true;
    }

    float pdf(const vec3& v, ShadingRecord& hit, const ScatterRecord& record, const vec3& l,
              bool sampled_lobe_only) const override {
        if (!(v.z * l.z > 0)) return 0;
        if (sampled_lobe_only && !(record.sampled_lobe & lobe::diffuse)) return 0;
        if (!(record.lobe_mask & lobe::diffuse)) return 0;
        float y;
        colour(v, hit, y);
        if (!(y > 0)) return 0;
        float p = record.roulette_cap ? std::fmin(y, record.probability_cap) : record.probability_cap;
        return lambert::density(p, l, record.importance_sampling);
    }

    float roulette_reflectance(const vec3& v, ShadingRecord& hit, const ScatterRecord& record) const override {
        if (!(record.lobe_mask & lobe::diffuse)) return 0;
        if (!record.roulette_cap) return record.probability_cap;
        float y;
        colour(v, hit, y);
        return y > 0 ? std::fmin(y, record.probability_cap) : 0;
    }

    std::int32_t kind() const override { return 2; }
    std::uint32_t active_lobes() const override { return reflectance.empty() ? 0 : lobe::diffuse; }
    iconnector<texture> lobe_texture(std::uint32_t lobe) const override {
        return lobe == lobe::diffuse ? reflectance : iconnector<texture>();
    }
    bool is_lobe_uniform() const override { return reflectance->is_uniform(); }

private:
    // The hooked colour; y receives the luminance of the colour as read.
    shading_color colour(const vec3& v, ShadingRecord& hit, float& y) const {
        shading_color c;
        y = Oxel::ReadChannel(reflectance, v, hit, c);
        return c;
    }
    static bool finish(ScatterRecord& record) {
        record.sample_index = lambert::series_done;
        return false;
    }
    static void advance(ScatterRecord& record, std::uint32_t n) {
        record.sample_index = record.sample_index + 1 >= n ? lambert::series_done : record.sample_index + 1;
    }
};

}  // namespace x
