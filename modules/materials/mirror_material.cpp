// "Mirror Material": a perfect mirror whose reflectance comes from one channel,
// "./Reflectance/". Built directly (NewMirrorMaterial); the registry does not offer it.
//
// A single delta lobe has no value for a given pair of directions: evaluate answers
// nothing, and light passes the mirror only through sample.
#include "core/kinds/appearance/material.h"
#include "core/math/random.h"
#include "modules/materials/glossy.h"
#include "modules/materials/material_frame.h"
#include "modules/materials/materials.h"

#include <cmath>
#include <cstdint>

namespace x {

// The direction d is in a local frame whose z axis is the axis of reflection. The sampling methods
// share probability(), so the density sample records and the one pdf reports later agree as long
// as mask, hit and cap settings are the same.
class MirrorMaterial : public material {
public:
    iconnector<texture> reflectance;

    std::uint32_t evaluate(const vec3&, ShadingRecord&, const vec3&, shading_color&, std::uint32_t) const override {
        return 0;
    }
    bool can_scatter(const vec3&, ShadingRecord&, const vec3&, std::uint32_t) const override { return false; }

    bool lobe_reflectance(const vec3& d, ShadingRecord& hit, shading_color& out, std::uint32_t which) const override {
        // False when the mask names another lobe or no reflectance is linked; out is then left as
        // it was.
        if (which != lobe::reflection || reflectance.empty()) return false;
        out = Oxel::ChannelColor(reflectance, d, hit);
        return true;
    }

    // Reads the reflectance colour into weight, plays roulette with its luminance, and on survival
    // divides the colour by the survival probability so that the average over many samples stays
    // the reflectance. A false return can still leave weight changed, so callers must not use it
    // then.
    bool sample(const vec3& d, ShadingRecord& hit, ScatterRecord& record, vec3& o,
                shading_color& weight) const override {
        if (!(record.lobe_mask & lobe::reflection)) return false;
        const float y = Oxel::ReadChannel(reflectance, d, hit, weight);
        // Written as a negation so that a NaN luminance is turned away with black; it also keeps a
        // zero y from becoming the divisor p below.
        if (!(y > 0)) {
            record.survival_probability = 0;
            return false;
        }
        const float p = probability(y, record);
        record.survival_probability = p;
        if (!(p > record.generator->next())) return false;
        // Turning d about the z axis gives the mirror direction on the same side: (0.6, 0, 0.8)
        // becomes (-0.6, 0, 0.8).
        o = unit_or_tiny(vec3(-d.x, -d.y, d.z));
        record.sampled_lobe = lobe::reflection;
        weight = weight / p;
        // The direction is fixed once the lobe is chosen, so the chance of surviving stands in for
        // a density, equal forwards and in reverse.
        record.pdf = record.forward_pdf = record.reverse_pdf = p;
        return true;
    }

    // Asked about the sampled lobe, it answers the same discrete probability that sample stored;
    // asked for the density over all lobes it answers 0, since a delta lobe has none at a given
    // direction.
    float pdf(const vec3& d, ShadingRecord& hit, const ScatterRecord& record, const vec3&,
              bool sampled_lobe_only) const override {
        if (!sampled_lobe_only) return 0;
        return roulette_reflectance(d, hit, record);
    }

    // Repeats the survival probability of sample without drawing a random number, including its 0
    // for a black channel or an unwanted lobe.
    float roulette_reflectance(const vec3& d, ShadingRecord& hit, const ScatterRecord& record) const override {
        if (!(record.lobe_mask & lobe::reflection)) return 0;
        shading_color k;
        const float y = Oxel::ReadChannel(reflectance, d, hit, k);
        return y > 0 ? probability(y, record) : 0.0f;
    }

    std::int32_t kind() const override { return 3; }
    std::uint32_t active_lobes() const override { return reflectance.empty() ? 0 : lobe::reflection; }
    iconnector<texture> lobe_texture(std::uint32_t which) const override {
        return which == lobe::reflection ? reflectance : iconnector<texture>();
    }
    bool is_lobe_uniform() const override { return reflectance->is_uniform(); }
    // The four albedo answers are constant and never read the reflectance, so they stay 1 for a
    // dark or empty channel too.
    float average_albedo() const override { return 1; }
    float average_lobe_albedo(std::uint32_t) const override { return 1; }
    float albedo_at(ShadingRecord&) const override { return 1; }
    float lobe_albedo_at(ShadingRecord&, std::uint32_t) const override { return 1; }

private:
    // The survival probability of a reflection of luminance y.
    static float probability(float y, const ScatterRecord& record) {
        // With a cap of 0.9 and the switch on, luminance 0.3 survives with 0.3 and luminance 0.95
        // with 0.9; with the switch off both survive with 0.9.
        const float cap = record.specular_probability_cap;
        return record.roulette_cap ? std::fmin(y, cap) : cap;
    }
};

}  // namespace x

namespace {

class CMirrorMaterial : public Oxel::MaterialFrame<CMirrorMaterial, x::MirrorMaterial, 1> {
public:
    static constexpr const char* module_name = "Mirror Material";
    static constexpr const char* channel_paths[1] = {"./Reflectance/"};

    CMirrorMaterial() = default;
    explicit CMirrorMaterial(const x::iconnector<Oxel::Texture>& reflectance_module) {
        // An empty module leaves the channel unlinked, and active_lobes then reports no lobe while
        // the reflectance is empty.
        if (!reflectance_module.empty()) link_texture(0, reflectance_module);
    }

    x::iconnector<x::texture>& channel_texture(unsigned) { return reflectance; }
    // Every name that ends in "@Base" reaches the one channel.
    int base_channel(const x::string& name) const { return x::ends_with(name.view(), "@Base") ? 0 : -1; }
};

}  // namespace

OXEL_MODULE(CMirrorMaterial)

namespace Oxel {

x::iconnector<Material> NewMirrorMaterial(const x::iconnector<Texture>& reflectance) {
    return x::iconnector<Material>::owning(new CMirrorMaterial(reflectance));
}

}  // namespace Oxel
