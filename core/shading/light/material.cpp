/*
 * Defaults for a material that scatters nothing, with two methods that do real work on top of the
 * virtual ones. sample_default prepares a record and hands it to sample; weight joins pdf and
 * evaluate into a value divided by its density.
 */
#include "core/shading/light/material.h"

namespace x {

std::uint32_t material::evaluate(const vec3&, ShadingRecord&, const vec3&, shading_color&, std::uint32_t) const {
    return 0;
}

bool material::can_scatter(const vec3&, ShadingRecord&, const vec3&, std::uint32_t) const { return false; }
bool material::lobe_reflectance(const vec3&, ShadingRecord&, shading_color&, std::uint32_t) const { return false; }

bool material::sample(const vec3&, ShadingRecord&, ScatterRecord& record, vec3&, shading_color&) const {
    // Zeroed even on failure, so a caller reading the record finds no chance of the path going on.
    record.survival_probability = 0;
    return false;
}

bool material::sample_default(const vec3& v, ShadingRecord& hit, ScatterRecord& record, vec3& l,
                              shading_color& weight) const {
    // All bits set (4294967295) with a count of 1; both are written before sample so that an
    // override can read them.
    record.sample_index = ~std::uint32_t(0);
    record.sampled_count = 1;
    return sample(v, hit, record, l, weight);
}

float material::pdf(const vec3&, ShadingRecord&, const ScatterRecord&, const vec3&, bool) const { return 0; }
float material::roulette_reflectance(const vec3&, ShadingRecord&, const ScatterRecord&) const { return 0; }

bool material::weight(const vec3& v, ShadingRecord& hit, ScatterRecord& record, const vec3& l, shading_color& out,
                      bool sampled_lobe_only) const {
    float p = pdf(v, hit, record, l, sampled_lobe_only);
    // Written as a negation so that a NaN density is refused along with zero and negative ones;
    // out and the record are still untouched here.
    if (!(p > 0)) return false;
    std::uint32_t lobes = evaluate(v, hit, l, out, record.lobe_mask);
    record.pdf = p;
    record.sampled_lobe = lobes;
    // With p = 0.25 a channel of 0.5 becomes 2.
    float inverse = 1 / p;
    out.r *= inverse;
    out.g *= inverse;
    out.b *= inverse;
    return true;
}

std::int32_t material::kind() const { return 0; }
std::uint32_t material::active_lobes() const { return 0; }
iconnector<texture> material::lobe_texture(std::uint32_t) const { return iconnector<texture>(); }
bool material::is_lobe_uniform() const { return true; }
float material::average_albedo() const { return 0; }
float material::average_lobe_albedo(std::uint32_t) const { return 0; }
float material::albedo_at(ShadingRecord&) const { return 0; }
float material::lobe_albedo_at(ShadingRecord&, std::uint32_t) const { return 0; }
float material::index_of_refraction(iconnector<shading_color>*) const { return 0; }
bool material::set_index_of_refraction(float, iconnector<shading_color>*) { return false; }

}  // namespace x
