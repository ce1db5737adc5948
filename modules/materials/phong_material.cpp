// "Phong Material": a Lambert diffuse lobe and a normalised Phong lobe about the
// mirror direction, whose tightness is "Shininess". Built directly (NewPhongMaterial);
// the registry does not offer it.
//
// Its one channel, "./Reflectance/", feeds the specular colour; the diffuse colour
// has no channel and is given by whoever builds the material.
//
// Parameters:
//   "Shininess"   Real   1   the Phong exponent n (not below 0)
#include "core/kinds/appearance/material.h"
#include "core/math/random.h"
#include "modules/materials/glossy.h"
#include "modules/materials/material_frame.h"
#include "modules/materials/materials.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace x {

namespace {

constexpr float inv_pi = 0.31830987f;
constexpr float inv_two_pi = 0.15915494f;
constexpr std::uint32_t series_done = ~std::uint32_t(0);
constexpr std::uint32_t both_lobes = lobe::diffuse | lobe::specular;

inline vec3 mirror(const vec3& d) { return {-d.x, -d.y, d.z}; }

inline float power(float c, float n) {
    return static_cast<float>(std::pow(static_cast<double>(c), static_cast<double>(n)));
}

// |o.z| / |o|.
inline float cosine_of(const vec3& o) { return std::sqrt(o.z * o.z / (o.z * o.z + o.x * o.x + o.y * o.y)); }

}  // namespace

class PhongMaterial : public material {
public:
    iconnector<texture> diffuse;
    iconnector<texture> specular;
    float shininess = 1;

    std::uint32_t evaluate(const vec3& d, ShadingRecord& hit, const vec3& o, shading_color& out,
                           std::uint32_t mask) const override {
        if (!(mask & both_lobes) || !(o.z * d.z > 0)) return 0;
        const float cos_o = cosine_of(o);
        std::uint32_t lobes = 0;
        if (mask & lobe::diffuse) {
            out = Oxel::ChannelColor(diffuse, d, hit) * (cos_o * inv_pi);
            lobes = lobe::diffuse;
        }
        if (mask & lobe::specular) {
            const float t = dot(mirror(d), o);
            if (t > 0) {
                const float s = (shininess + 2) * inv_two_pi * cos_o * power(t / (length(d) * length(o)), shininess);
                const shading_color c = Oxel::ChannelColor(specular, d, hit) * s;
                out = lobes ? out + c : c;
                lobes |= lobe::specular;
            }
        }
        return lobes;
    }

    bool can_scatter(const vec3& d, ShadingRecord&, const vec3& o, std::uint32_t mask) const override {
        if (!(d.z * o.z > 0)) return false;
        return (mask & lobe::diffuse) || ((mask & lobe::specular) && dot(mirror(d), o) > 0);
    }

    bool lobe_reflectance(const vec3& d, ShadingRecord& hit, shading_color& out, std::uint32_t which) const override {
        const iconnector<texture>* t = which == lobe::diffuse ? &diffuse : which == lobe::specular ? &specular : nullptr;
        if (!t || t->empty()) return false;
        out = Oxel::ChannelColor(*t, d, hit);
        return true;
    }

    bool sample(const vec3& d, ShadingRecord& hit, ScatterRecord& record, vec3& o,
                shading_color& weight) const override {
        Colours k = colours(d, hit, record.lobe_mask);
        const float total = k.ld + k.ls;
        if (!(total > 0)) {
            record.survival_probability = 0;
            return false;
        }
        const float n = shininess;
        if (record.importance_sampling) {
            Shares p = shares(k, record);
            record.survival_probability = p.survival;
            const float r = record.generator->next();
            if (r < p.diffuse) {
                o = sample_cosine_hemisphere(*record.generator);
                if (d.z < 0) o.z = -o.z;
                record.sampled_lobe = lobe::diffuse;
                weight = k.d / p.diffuse;
                record.pdf = p.diffuse * std::fabs(o.z) * inv_pi;
            } else if (r < p.diffuse + p.specular) {
                o = sample_phong_lobe(*record.generator, mirror(d), n);
                if (!(o.z * d.z > 0)) return false;
                record.sampled_lobe = lobe::specular;
                weight = k.s * (std::fabs(o.z) * (n + 2) / ((n + 1) * p.specular));
                record.pdf = p.specular * (n + 1) * inv_two_pi * specular_power(d, o);
            } else {
                return false;
            }
            if (record.forward_and_reverse) {
                record.forward_pdf = mixture(p, d, o, cosine_of(o));
                record.reverse_pdf = mixture(p, d, o, cosine_of(d));
            }
            return true;
        }
        const float p = record.roulette_cap ? std::fmin(total, record.probability_cap) : record.probability_cap;
        record.survival_probability = p;
        if (!(record.generator->next() < p)) return false;
        o = sample_hemisphere(*record.generator);
        if (d.z < 0) o.z = -o.z;
        // A uniform direction is weighed for both lobes whatever it is near, so the
        // sample stands for every lobe the mask asked for.
        const float b = 2 * 3.14159265f * std::fabs(o.z) / p;
        weight = k.d * (b * inv_pi);
        const float c = dot(unit_or_tiny(o), mirror(unit_or_tiny(d)));
        if (c > 0) weight = weight + k.s * ((n + 2) * inv_two_pi * b * power(c, n));
        record.sampled_lobe = record.lobe_mask & both_lobes;
        record.pdf = p * inv_two_pi;
        if (record.forward_and_reverse) record.forward_pdf = record.reverse_pdf = record.pdf;
        return true;
    }

    // The counted series: Nd diffuse samples, then m specular ones, where m goes from
    // Nd for a matte lobe (n = 0) to Ns at n = 128 and down to 1 for a mirror-like one.
    bool sample_default(const vec3& d, ShadingRecord& hit, ScatterRecord& record, vec3& o,
                        shading_color& weight) const override {
        const std::uint32_t nd = record.diffuse_samples;
        const std::uint32_t ns = record.specular_samples;
        shading_color dc(0, 0, 0), sc(0, 0, 0);
        const float ld =
            (record.lobe_mask & lobe::diffuse) && nd ? Oxel::ReadChannel(diffuse, d, hit, dc) : 0.0f;
        const float ls =
            (record.lobe_mask & lobe::specular) && ns ? Oxel::ReadChannel(specular, d, hit, sc) : 0.0f;
        std::uint32_t& k = record.sample_index;
        if (!(ld > 0)) {
            if (!(ls > 0)) {
                k = series_done;
                return false;
            }
            k = std::max(k, nd);
        }
        const std::uint32_t m = specular_count(nd, ns);
        // The specular samples end at Nd + m, the count their weights are divided by.
        const std::uint64_t end = static_cast<std::uint64_t>(nd) + (ls > 0 ? m : 0);
        float p = 1;
        if (record.roulette_cap) {
            p = ld + ls;
            if (!(record.generator->next() < p)) {
                k = static_cast<std::uint64_t>(k) + 1 >= end ? series_done : k + 1;
                return false;
            }
        }
        const float n = shininess;
        if (k >= nd) {
            k = static_cast<std::uint64_t>(k) + 1 >= end ? series_done : k + 1;
            float f;
            if (record.importance_sampling) {
                o = sample_phong_lobe(*record.generator, mirror(d), n);
                if (!(d.z * o.z > 0)) return false;
                f = (n + 2) / (n + 1);
            } else {
                o = sample_hemisphere(*record.generator);
                if (d.z < 0) o.z = -o.z;
                const float c = dot(unit_or_tiny(o), mirror(unit_or_tiny(d)));
                if (!(c > 0)) return false;
                f = (n + 2) * power(c, n);
            }
            weight = sc * (std::fabs(o.z) / p * f / static_cast<float>(m));
            record.sampled_lobe = lobe::specular;
            record.sampled_count = m;
            return true;
        }
        float w;
        if (record.importance_sampling) {
            o = sample_cosine_hemisphere(*record.generator);
            w = 1 / (p * static_cast<float>(nd));
        } else {
            o = sample_hemisphere(*record.generator);
            w = 2 * std::fabs(o.z) / (p * static_cast<float>(nd));
        }
        weight = dc * w;
        if (d.z < 0) o.z = -o.z;
        k = k + 1 >= nd && !(ls > 0) ? series_done : k + 1;
        record.sampled_lobe = lobe::diffuse;
        record.sampled_count = nd;
        return true;
    }

    float pdf(const vec3& d, ShadingRecord& hit, const ScatterRecord& record, const vec3& o,
              bool sampled_lobe_only) const override {
        if (!(d.z * o.z > 0)) return 0;
        Colours k = colours(d, hit, record.lobe_mask);
        if (!(k.ld + k.ls > 0)) return 0;
        Shares p = shares(k, record);
        if (sampled_lobe_only) {
            if (!(record.sampled_lobe & lobe::diffuse)) p.diffuse = 0;
            if (!(record.sampled_lobe & lobe::specular)) p.specular = 0;
        }
        if (!record.importance_sampling) return (p.diffuse + p.specular) * inv_two_pi;
        const float c = dot(unit_or_tiny(o), unit_or_tiny(mirror(d)));
        const float glossy = c > 0 ? (shininess + 1) * inv_two_pi * p.specular * power(c, shininess) : 0.0f;
        return glossy + cosine_of(o) * inv_pi * p.diffuse;
    }

    float roulette_reflectance(const vec3& d, ShadingRecord& hit, const ScatterRecord& record) const override {
        Colours k = colours(d, hit, record.lobe_mask);
        const float total = k.ld + k.ls;
        if (!(total > 0)) return 0;
        return record.roulette_cap ? std::fmin(total, record.probability_cap) : record.probability_cap;
    }

    std::int32_t kind() const override { return 6; }
    std::uint32_t active_lobes() const override {
        return (diffuse.empty() ? 0 : lobe::diffuse) | (specular.empty() ? 0 : lobe::specular);
    }
    iconnector<texture> lobe_texture(std::uint32_t which) const override {
        return which == lobe::diffuse ? diffuse : which == lobe::specular ? specular : iconnector<texture>();
    }
    bool is_lobe_uniform() const override { return diffuse->is_uniform() && specular->is_uniform(); }

    // The specular share of the albedo.
    float average_albedo() const override { return share(Oxel::AlbedoLuminance(diffuse, nullptr),
                                                          Oxel::AlbedoLuminance(specular, nullptr)); }
    float average_lobe_albedo(std::uint32_t mask) const override {
        return share(mask & lobe::diffuse ? Oxel::AlbedoLuminance(diffuse, nullptr) : 0.0f,
                     mask & lobe::specular ? Oxel::AlbedoLuminance(specular, nullptr) : 0.0f);
    }
    float albedo_at(ShadingRecord& hit) const override {
        return share(Oxel::AlbedoLuminance(diffuse, &hit), Oxel::AlbedoLuminance(specular, &hit));
    }
    float lobe_albedo_at(ShadingRecord& hit, std::uint32_t mask) const override {
        return share(mask & lobe::diffuse ? Oxel::AlbedoLuminance(diffuse, &hit) : 0.0f,
                     mask & lobe::specular ? Oxel::AlbedoLuminance(specular, &hit) : 0.0f);
    }

    // The number m of specular samples of the counted series, never 0: the series
    // divides each specular weight by it.
    std::uint32_t specular_count(std::uint32_t nd, std::uint32_t ns) const {
        const float n = shininess;
        const float l = n / (n + 2);
        constexpr float knee = 0.9846154f;  // 64 / 65, reached at n = 128
        double m;
        if (l < knee)
            m = std::floor(nd * (1 - l / knee) + ns * (l / knee) + 0.5);
        else {
            const float t = (l - knee) / 0.0153846145f;
            m = std::floor(ns * (1 - t) + t + 0.5);
        }
        if (!(m >= 1)) return 1;
        return m >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(m);
    }

private:
    // The colours of the lobes the mask asks for (black for the others) and their
    // luminances before the colour hook.
    struct Colours {
        shading_color d{0, 0, 0}, s{0, 0, 0};
        float ld = 0, ls = 0;
    };
    Colours colours(const vec3& d, ShadingRecord& hit, std::uint32_t mask) const {
        Colours k;
        if (mask & lobe::diffuse) k.ld = Oxel::ReadChannel(diffuse, d, hit, k.d);
        if (mask & lobe::specular) k.ls = Oxel::ReadChannel(specular, d, hit, k.s);
        return k;
    }

    // The lobe probabilities: the luminances while their sum stays under the cap (with
    // the cap switch on), else scaled to sum to the cap.
    struct Shares {
        float diffuse, specular, survival;
    };
    static Shares shares(const Colours& k, const ScatterRecord& record) {
        const float total = k.ld + k.ls, cap = record.probability_cap;
        if (record.roulette_cap && !(total > cap)) return {k.ld, k.ls, total};
        return {k.ld * cap / total, k.ls * cap / total, cap};
    }

    // cos^n of the angle between o and the mirror direction of d.
    float specular_power(const vec3& d, const vec3& o) const {
        return power(dot(mirror(d), o) / (length(d) * length(o)), shininess);
    }

    // The density of the importance sampler for the direction o, the diffuse term
    // taken with the given cosine (of o forwards, of d in reverse).
    float mixture(const Shares& p, const vec3& d, const vec3& o, float cosine) const {
        float sum = p.diffuse > 0 ? p.diffuse * cosine * inv_pi : 0.0f;
        if (p.specular > 0 && dot(mirror(d), o) > 0)
            sum += p.specular * (shininess + 1) * inv_two_pi * specular_power(d, o);
        return sum;
    }

    // Both colours black answer 0, not 0 / 0.
    float share(float ld, float ls) const {
        return ls + ld > 0 ? ls / (ls + ld) * (shininess / (shininess + 2)) : 0.0f;
    }
};

}  // namespace x

namespace {

// The Phong exponent from an Integer, a Real or a Boolean (another type reads 0);
// a negative or unbounded exponent is refused.
bool read_shininess(const x::any& value, float& n) {
    const float v = value.get_real();
    if (!(v >= 0) || !std::isfinite(v)) return false;
    n = v;
    return true;
}

class CPhongMaterial : public Oxel::MaterialFrame<CPhongMaterial, x::PhongMaterial, 1> {
    using Frame = Oxel::MaterialFrame<CPhongMaterial, x::PhongMaterial, 1>;

public:
    static constexpr const char* module_name = "Phong Material";
    static constexpr const char* channel_paths[1] = {"./Reflectance/"};

    CPhongMaterial() = default;
    CPhongMaterial(const x::iconnector<Oxel::Texture>& diffuse_module, const x::iconnector<Oxel::Texture>& reflectance,
                   float n) {
        diffuse_module_ = diffuse_module;
        if (!diffuse_module.empty()) {
            if (x::texture* part = diffuse_module->GetTexture())
                diffuse = x::iconnector<x::texture>::referring(part);
        }
        if (!reflectance.empty()) link_texture(0, reflectance);
        shininess = n;
    }

    x::iconnector<x::texture>& channel_texture(unsigned) { return specular; }
    int base_channel(const x::string& name) const { return Oxel::BaseChannelUnder(name, "./Specular/"); }

    static const Oxel::ParameterTable<CPhongMaterial>& Parameters() {
        static const Oxel::ParameterTable<CPhongMaterial> table = {
            Oxel::param<CPhongMaterial>(
                "Shininess", x::value_type::real, "", [](CPhongMaterial& m, x::any& v) { v = m.shininess; },
                [](CPhongMaterial& m, const x::any& v) { return read_shininess(v, m.shininess); }),
        };
        return table;
    }

    // The diffuse colour has no channel: its "@Base" name reaches the handle alone.
    bool GetParameter(const x::string& name, x::any& value, Oxel::ObjectStack* stack) override {
        if (x::begins_with(name.view(), "./Diffuse/") && x::ends_with(name.view(), "@Base")) {
            value = Oxel::TextureReference{diffuse, Oxel::Handle(diffuse_module_)}.AsValue();
            return true;
        }
        return Frame::GetParameter(name, value, stack);
    }

private:
    // The module the diffuse handle refers into, kept alive with it (shared by clones).
    x::iconnector<Oxel::Texture> diffuse_module_;
};

}  // namespace

OXEL_MODULE(CPhongMaterial)

namespace Oxel {

x::iconnector<Material> NewPhongMaterial(const x::iconnector<Texture>& diffuse, const x::iconnector<Texture>& specular,
                                         float shininess) {
    return x::iconnector<Material>::owning(new CPhongMaterial(diffuse, specular, shininess));
}

}  // namespace Oxel
