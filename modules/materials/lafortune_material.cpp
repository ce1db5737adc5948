// "Lafortune Material": a Lambert diffuse lobe plus any number of specular lobes in
// Lafortune's generalised cosine form. Lobe k weighs the products of the view's and
// the light's components along the axes of the hit's tangent frame with its own Cx,
// Cy, Cz and raises the sum to its own shininess; with the defaults (-1, -1, 1) the
// sum is the cosine to the mirror direction, a Phong lobe. Each lobe has its own
// colour channel ("./Specular #k/"), and one attenuation law serves them all.
//
// The lobes are not normalised (a Phong lobe of shininess n reflects 2 pi / (n + 2)
// at normal view under the cosine law), and directions are drawn uniformly over the
// hemisphere, with the continuation probability taken from the summed colours.
#include "core/kinds/appearance/material.h"
#include "core/math/random.h"
#include "modules/materials/dielectric.h"
#include "modules/materials/glossy.h"
#include "modules/materials/lambert.h"
#include "modules/materials/material_frame.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace x {

struct LafortuneLobe {
    iconnector<texture> colour;
    float cx = -1;
    float cy = -1;
    float cz = 1;
    float shininess = 128;
};

class LafortuneMaterial : public material {
public:
    enum : std::uint32_t { specular_sampling = 1 };
    enum Attenuation : int { cosine = 0, fresnel = 1, none = 2 };

    iconnector<texture> diffuse;
    array<LafortuneLobe> lobes;
    float index_of_refraction_ = 1;
    // Bit 0: Specular Sampling; bits 1-2: the attenuation law (3 acts as none).
    std::uint32_t flags = 0;

    int attenuation() const { return static_cast<int>((flags >> 1) & 3); }
    void set_attenuation(int code) { flags = (flags & ~6u) | ((static_cast<std::uint32_t>(code) & 3) << 1); }

    std::uint32_t evaluate(const vec3& v, ShadingRecord& hit, const vec3& l, shading_color& out,
                           std::uint32_t mask) const override {
        if (!(mask & (lobe::diffuse | lobe::specular)) || !(v.z * l.z > 0)) return 0;
        std::uint32_t result = 0;
        double sum[3] = {0, 0, 0};
        if (mask & lobe::diffuse) {
            shading_color d = Oxel::ChannelColor(diffuse, v, hit) * (std::sqrt(l.z * l.z / dot(l, l)) * lambert::inv_pi);
            sum[0] = d.r, sum[1] = d.g, sum[2] = d.b;
            result = lobe::diffuse;
        }
        if ((mask & lobe::specular) && !lobes.empty()) {
            const double a = attenuation_factor(v, l);
            const float q = 1 / (length(v) * length(l));
            TangentAxes frame(hit, 0);
            const vec3 vt = frame.to_tangent(v), lt = frame.to_tangent(l);
            for (const LafortuneLobe& k : lobes) {
                if (k.colour->is_black()) continue;
                const float s = k.cx * vt.x * lt.x + k.cy * vt.y * lt.y + k.cz * vt.z * lt.z;
                if (!(s > 0)) continue;
                // Coefficients above 1 carry the power past the largest float (2^128
                // at Cz 2): held there, so that no colour becomes infinite.
                const double w = a * std::fmin(std::pow(static_cast<double>(s * q), static_cast<double>(k.shininess)),
                                               static_cast<double>(FLT_MAX));
                const shading_color c = Oxel::ChannelColor(k.colour, v, hit);
                sum[0] += w * c.r, sum[1] += w * c.g, sum[2] += w * c.b;
                result |= lobe::specular;
            }
        }
        if (result) out = shading_color(finite(sum[0]), finite(sum[1]), finite(sum[2]));
        return result;
    }

    bool can_scatter(const vec3& v, ShadingRecord& hit, const vec3& l, std::uint32_t mask) const override {
        if (!(v.z * l.z > 0)) return false;
        if ((mask & lobe::diffuse) && !diffuse->is_black()) return true;
        if (!(mask & lobe::specular) || lobes.empty()) return false;
        TangentAxes frame(hit, 0);
        const vec3 vt = frame.to_tangent(v), lt = frame.to_tangent(l);
        for (const LafortuneLobe& k : lobes)
            if (!k.colour->is_black() && k.cx * vt.x * lt.x + k.cy * vt.y * lt.y + k.cz * vt.z * lt.z > 0) return true;
        return false;
    }

    bool lobe_reflectance(const vec3& v, ShadingRecord& hit, shading_color& out, std::uint32_t lobe) const override {
        if (lobe != lobe::diffuse || diffuse.empty()) return false;
        out = Oxel::ChannelColor(diffuse, v, hit);
        return true;
    }

    // Uniform over the hemisphere of v; the weight is evaluate x 2 pi / P.
    bool sample(const vec3& v, ShadingRecord& hit, ScatterRecord& record, vec3& l,
                shading_color& weight) const override {
        const std::uint32_t mask = selected(record);
        float p = estimate(v, hit, mask);
        p = record.roulette_cap ? std::fmin(p, record.probability_cap) : record.probability_cap;
        record.survival_probability = p;
        if (!(record.generator->next() < p)) return false;
        if (!draw(v, hit, mask, *record.generator, l, weight)) return false;
        weight = weight * (2 * pi / p);
        record.sampled_lobe = lobe::diffuse;
        record.pdf = record.forward_pdf = record.reverse_pdf = p * inv_two_pi;
        return true;
    }

    // One of a series of diffuse_samples uniform directions.
    bool sample_default(const vec3& v, ShadingRecord& hit, ScatterRecord& record, vec3& l,
                        shading_color& weight) const override {
        const std::uint32_t n = record.diffuse_samples;
        if (n == 0) {
            record.sample_index = lambert::series_done;
            return false;
        }
        const std::uint32_t mask = selected(record);
        float p = 1;
        bool accepted = true;
        if (record.roulette_cap) {
            // Never more than certain: a weight divided by a summed reflectance above 1
            // that is kept every time would lose the difference.
            p = std::fmin(estimate(v, hit, mask), 1.0f);
            accepted = record.generator->next() < p;
        }
        record.sample_index = record.sample_index + 1 >= n ? lambert::series_done : record.sample_index + 1;
        if (!accepted) return false;
        if (!draw(v, hit, mask, *record.generator, l, weight)) return false;
        weight = weight * (2 * pi / (static_cast<float>(n) * p));
        record.sampled_lobe = lobe::diffuse;
        record.sampled_count = n;
        return true;
    }

    float pdf(const vec3& v, ShadingRecord& hit, const ScatterRecord& record, const vec3& l,
              bool sampled_lobe_only) const override {
        if (!(v.z * l.z > 0)) return 0;
        if (sampled_lobe_only && !(record.sampled_lobe & (lobe::diffuse | lobe::specular))) return 0;
        return roulette_reflectance(v, hit, record) * inv_two_pi;
    }

    float roulette_reflectance(const vec3& v, ShadingRecord& hit, const ScatterRecord& record) const override {
        const float e = estimate(v, hit, selected(record));
        if (!(e > 0)) return 0;
        return record.roulette_cap ? std::fmin(e, record.probability_cap) : record.probability_cap;
    }

    std::int32_t kind() const override { return 9; }
    std::uint32_t active_lobes() const override {
        return (diffuse.empty() ? 0 : lobe::diffuse) | (lobes.empty() ? 0 : lobe::specular);
    }
    iconnector<texture> lobe_texture(std::uint32_t lobe) const override {
        return lobe == lobe::diffuse ? diffuse : iconnector<texture>();
    }
    bool is_lobe_uniform() const override {
        if (!diffuse->is_uniform()) return false;
        for (const LafortuneLobe& k : lobes)
            if (!k.colour->is_uniform()) return false;
        return true;
    }

private:
    static constexpr float pi = 3.1415927f;
    static constexpr float inv_two_pi = 0.15915494f;

    static float finite(double c) { return static_cast<float>(std::fmin(c, static_cast<double>(FLT_MAX))); }

    // The lobes a record asks for: the specular lobes count only with Specular
    // Sampling on or the request's glossy bit.
    std::uint32_t selected(const ScatterRecord& record) const {
        std::uint32_t mask = record.lobe_mask & lobe::diffuse;
        if ((record.lobe_mask & lobe::specular) &&
            ((flags & specular_sampling) || (record.lobe_mask & lobe::glossy_sampling)))
            mask |= lobe::specular;
        return mask;
    }

    // The summed luminance of the colours, as read, of the selected lobes.
    float estimate(const vec3& v, ShadingRecord& hit, std::uint32_t mask) const {
        float e = 0;
        shading_color c;
        if (mask & lobe::diffuse) {
            diffuse->evaluate(v, hit, c);
            e += Oxel::ColorLuminance(c);
        }
        if (mask & lobe::specular)
            for (const LafortuneLobe& k : lobes) {
                k.colour->evaluate(v, hit, c);
                e += Oxel::ColorLuminance(c);
            }
        return e;
    }

    // A uniform direction on v's side with evaluate of the selected lobes as its
    // weight; false (the weight black) when none reflects towards it.
    bool draw(const vec3& v, ShadingRecord& hit, std::uint32_t mask, random& generator, vec3& l,
              shading_color& weight) const {
        l = sample_hemisphere(generator);
        if (v.z < 0) l.z = -l.z;
        if (evaluate(v, hit, l, weight, mask)) return true;
        // A view along the surface (v.z 0) reflects nothing.
        weight = shading_color(0, 0, 0);
        return false;
    }

    // The attenuation law's factor for the pair of directions.
    double attenuation_factor(const vec3& v, const vec3& l) const {
        switch (attenuation()) {
            case cosine: return std::fabs(l.z) / length(l);
            case fresnel: {
                const double eta = v.z > 0 ? index_of_refraction_ : 1.0 / index_of_refraction_;
                const double mu = dot(v, l) / (length(v) * length(l));
                const double t = (mu + 1) * 0.5;  // cos^2 of half the angle between v and l
                const double c = 1 + (t - 1) / (eta * eta);
                if (c <= 0) return 1;  // total internal reflection
                const double d = std::sqrt(c / t);
                const double rs = (1 - eta * d) / (1 + eta * d), rp = (eta - d) / (eta + d);
                return 0.5 * (rs * rs + rp * rp);
            }
            default: return 1;
        }
    }
};

}  // namespace x

namespace {

const char* const attenuation_texts[3] = {"Cosine", "Fresnel", "None"};
const char* const lobe_leaves[4] = {"Shininess", "Cx", "Cy", "Cz"};

class CLafortuneMaterial : public Oxel::MaterialFrame<CLafortuneMaterial, x::LafortuneMaterial, 1> {
public:
    using C = CLafortuneMaterial;
    static constexpr const char* module_name = "Lafortune Material";
    static constexpr bool lists_links = true;
    static constexpr const char* channel_paths[1] = {"./Diffuse/"};
    static constexpr const char* numbered_path = "./Specular #";
    // Lobe numbers come from scene files: a name must not grow the lists without end.
    static constexpr unsigned numbered_limit = 64;

    x::iconnector<x::texture>& channel_texture(unsigned) { return diffuse; }
    x::iconnector<x::texture>& numbered_texture(unsigned k) { return lobes[k].colour; }
    void insert_numbered(unsigned count) {
        for (unsigned i = 0; i < count; ++i) lobes.push_back(x::LafortuneLobe());
    }
    void erase_numbered(unsigned k) {
        lobes.erase(k, 1);
        lobes.clear_tail();
    }

    x::string GetModuleDescription() const override { return x::string(); }

    static const Oxel::ParameterTable<C>& Parameters() {
        static const Oxel::ParameterTable<C> table = {
            Oxel::param<C>(
                "Index of Refraction", x::value_type::real, "", [](C& m, x::any& v) { v = m.index_of_refraction_; },
                [](C& m, const x::any& v) { m.index_of_refraction_ = v.get_real(); })
                .in(Oxel::above(0, Oxel::index_range.most)),
            Oxel::param<C>(
                "Specular Sampling", x::value_type::boolean, "",
                [](C& m, x::any& v) { v = (m.flags & specular_sampling) != 0; },
                [](C& m, const x::any& v) {
                    m.flags = v.get_bool() ? m.flags | specular_sampling : m.flags & ~std::uint32_t(specular_sampling);
                }),
            Oxel::param<C>(
                "Specular Attenuation", x::value_type::string, "",
                [](C& m, x::any& v) { v = Oxel::ChoiceCodeText(m.attenuation(), attenuation_texts); },
                [](C& m, const x::any& v) {
                    int code;
                    if (!Oxel::ReadChoiceCode(v, attenuation_texts, 3, code)) return false;
                    m.set_attenuation(code);
                    return true;
                })
                .with_choices({"Cosine", "Fresnel", "None"}),
            // "./Specular #k/Shininess", "Cx", "Cy" and "Cz" of every lobe.
            Oxel::param<C>(
                numbered_path, Oxel::typed_by_value, "",
                [](C& m, const x::string& name, x::any& v, Oxel::ObjectStack*) {
                    std::uint32_t k;
                    int leaf;
                    if (!lobe_address(name, k, leaf) || k >= m.numbered_count()) return false;
                    v = *m.lobe_field(k, leaf);
                    return true;
                },
                // A lobe past the last is made (with the ones before it) only for a
                // known leaf and a value that is taken.
                [](C& m, const x::string& name, const x::any& v, Oxel::ObjectStack*) {
                    std::uint32_t k;
                    int leaf;
                    if (!lobe_address(name, k, leaf)) return false;
                    const float value = v.get_real();
                    // A negative exponent grows without bound as the lobe's sum falls.
                    if (leaf == 0 && !(value >= 0)) return false;
                    if (!m.reach_numbered(k)) return false;
                    *m.lobe_field(k, leaf) = value;
                    return true;
                })
                .answering([](const x::string& name) { return x::begins_with(name, numbered_path); })
                .unlisted(),
        };
        return table;
    }

    Oxel::StringList GetParameterNames(Oxel::ObjectStack* stack) override {
        Oxel::StringList names = MaterialFrame::GetParameterNames(stack);
        for (unsigned k = 0; k < numbered_count(); ++k)
            for (const char* leaf : lobe_leaves) names.push_back(channel_path(1 + k) + leaf);
        return names;
    }

    static const Oxel::CommandTable<C>& Commands() {
        static const Oxel::CommandTable<C> table = {
            {x::string("Specular Lobe Addition"), x::string(),
             [](C& m, const x::string&, Oxel::ObjectStack*) { return m.reach_numbered(m.numbered_count()); }},
            {x::string("Specular Lobe Removal"), x::string(),
             [](C& m, const x::string&, Oxel::ObjectStack*) {
                 if (m.numbered_count() == 0) return false;
                 m.erase_numbered_channel(m.numbered_count() - 1);
                 return true;
             }},
        };
        return table;
    }

    // Quick panels: the diffuse channel, one group per lobe, then the settings.
    int GetParameterGroupCount(int) override { return static_cast<int>(numbered_count()) + 2; }
    x::string GetParameterGroupName(int group, int) override {
        const int lobes_shown = static_cast<int>(numbered_count());
        if (group == 0) return x::string("Diffuse");
        if (group >= 1 && group <= lobes_shown) return x::string("Specular #") + x::unsigned_to_string(group - 1);
        if (group == lobes_shown + 1) return x::string("Sampling and Attenuation");
        return x::string();
    }
    int GetGroupParameterCount(int group, int) override {
        const int lobes_shown = static_cast<int>(numbered_count());
        if (group == 0) return 1;
        if (group >= 1 && group <= lobes_shown) return 5;
        return group == lobes_shown + 1 ? 3 : 0;
    }
    int GetGroupParameterKind(int group, int row, int) override {
        const int lobes_shown = static_cast<int>(numbered_count());
        if (group == 0) return Oxel::row_link;
        if (group >= 1 && group <= lobes_shown)
            return row == 0 ? Oxel::row_link : row >= 1 && row <= 4 ? Oxel::row_value : Oxel::row_none;
        if (group == lobes_shown + 1) return row >= 0 && row <= 2 ? Oxel::row_value : Oxel::row_none;
        return Oxel::row_none;
    }
    x::string GetGroupParameterName(int group, int row, int) override {
        static const char* const lobe_rows[4] = {"Cx", "Cy", "Cz", "Shininess"};
        static const char* const settings[3] = {"Index of Refraction", "Specular Attenuation", "Specular Sampling"};
        const int lobes_shown = static_cast<int>(numbered_count());
        if (group == 0) return GetChildName(0);
        if (group >= 1 && group <= lobes_shown) {
            const unsigned channel = static_cast<unsigned>(group);
            if (row == 0) return GetChildName(channel);
            if (row >= 1 && row <= 4) return channel_path(channel) + lobe_rows[row - 1];
            return x::string();
        }
        if (group == lobes_shown + 1 && row >= 0 && row <= 2) return x::string(settings[row]);
        return x::string();
    }

private:
    // The lobe number and leaf (0 to 3, as lobe_leaves) of a lobe parameter name.
    static bool lobe_address(const x::string& name, std::uint32_t& k, int& leaf) {
        if (!Oxel::ReadChannelNumber(name, numbered_path, k)) return false;
        const x::string tail = Oxel::PathTail(name);
        for (leaf = 0; leaf < 4; ++leaf)
            if (tail == lobe_leaves[leaf]) return true;
        return false;
    }
    float* lobe_field(std::uint32_t k, int leaf) {
        x::LafortuneLobe& lobe = lobes[k];
        float* fields[4] = {&lobe.shininess, &lobe.cx, &lobe.cy, &lobe.cz};
        return fields[leaf];
    }
};

}  // namespace

OXEL_MODULE(CLafortuneMaterial)
