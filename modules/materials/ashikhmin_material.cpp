// "Ashikhmin Material": a Lambert diffuse lobe plus the anisotropic specular lobe of
// Ashikhmin and Shirley, for brushed metal, satin and lacquer. The half vector h is
// distributed as sqrt((nu + 1)(nv + 1)) / 2pi |h.z|^e(h) with the exponent
// e(h) = (nu h.x^2 + nv h.y^2) / (h.x^2 + h.y^2) along the two axes of the hit's
// tangent frame, so the lobe is as sharp as nu along x and nv along y; Schlick's
// approximation, the Fresnel equations of an index (or of measured n-k data) or
// nothing attenuates it. Five channels: diffuse and specular colour, the two
// exponents' maps and the frame's turn.
//
// The distribution is a density of h (it integrates to 1 over the hemisphere), and
// the sampler draws h from exactly it: a white lobe without attenuation reflects
// cos l / max(cos v, cos l) of what it receives per sample, never more than all.
#include "core/color/nk_text.h"
#include "core/kinds/appearance/material.h"
#include "core/math/random.h"
#include "engine/registry/nk_files.h"
#include "modules/materials/dielectric.h"
#include "modules/materials/glossy.h"
#include "modules/materials/lambert.h"
#include "modules/materials/material_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace x {

class AshikhminMaterial : public material {
public:
    // The sharpest lobe: about a milliradian wide, far narrower than any glossy
    // surface, while the normalisation sqrt((nu + 1)(nv + 1)) and the densities built
    // on it stay far from overflowing single precision.
    static constexpr float max_shininess = 1e6f;

    enum Attenuation : int { schlick = 0, fresnel = 1, none = 2 };

    iconnector<texture> diffuse, specular, shininess_x_map, shininess_y_map, rotation_map;
    float shininess_x = 100;
    float shininess_y = 100;
    float rotation = 0;  // degrees
    float index_of_refraction_ = 1;
    float outer_index = 1;  // of the medium outside
    shading_color n{1, 1, 1};
    shading_color k{0, 0, 0};
    bool specular_sampling = false;
    std::uint8_t attenuation = schlick;

    std::uint32_t evaluate(const vec3& v, ShadingRecord& hit, const vec3& l, shading_color& out,
                           std::uint32_t mask) const override {
        if (!(mask & (lobe::diffuse | lobe::specular)) || !(v.z * l.z > 0)) return 0;
        const float cl = std::sqrt(l.z * l.z / dot(l, l));
        std::uint32_t result = 0;
        if (mask & lobe::diffuse) {
            out = Oxel::ChannelColor(diffuse, v, hit) * (cl * inv_pi);
            result = lobe::diffuse;
        }
        if (!(mask & lobe::specular)) return result;
        const Lobe lobe(*this, v, hit);
        const vec3 vn = unit_or_tiny(v), ln = unit_or_tiny(l);
        const vec3 h = unit_or_tiny(vn + ln);
        const float lh = dot(ln, h);
        shading_color cs = Oxel::ChannelColor(specular, v, hit);
        float s = cl * lobe.norm * lobe.distribution(lobe.frame.to_tangent(h)) /
                  (eight_pi * lh * std::fmax(std::fabs(vn.z), std::fabs(ln.z)));
        if (attenuation == schlick)
            s *= schlick_factor(Oxel::ColorLuminance(cs), lh);
        else if (attenuation == fresnel)
            cs = cs * fresnel_factors(v);
        out = result ? out + cs * s : cs * s;
        return result | lobe::specular;
    }

    bool can_scatter(const vec3& v, ShadingRecord&, const vec3& l, std::uint32_t mask) const override {
        return (mask & (lobe::diffuse | lobe::specular)) && v.z * l.z > 0;
    }

    bool lobe_reflectance(const vec3& v, ShadingRecord& hit, shading_color& out, std::uint32_t lobe) const override {
        const iconnector<texture>* t = lobe_handle(lobe);
        if (!t || t->empty()) return false;
        out = Oxel::ChannelColor(*t, v, hit);
        return true;
    }

    bool sample(const vec3& v, ShadingRecord& hit, ScatterRecord& record, vec3& l,
                shading_color& weight) const override {
        const Selection s(*this, v, hit, record.lobe_mask, true, true);
        if (!(s.total > 0)) {
            record.survival_probability = 0;
            return false;
        }
        if (!record.importance_sampling) {
            const float p = record.roulette_cap ? std::fmin(s.total, record.probability_cap) : record.probability_cap;
            record.survival_probability = p;
            if (!(record.generator->next() < p)) return false;
            l = sample_hemisphere(*record.generator);
            if (v.z < 0) l.z = -l.z;
            if (!evaluate(v, hit, l, weight, record.lobe_mask)) {
                // A view along the surface (v.z 0) reflects nothing.
                weight = shading_color(0, 0, 0);
                return false;
            }
            weight = weight * (two_pi / p);
            record.sampled_lobe = lobe::diffuse;
            record.pdf = p * inv_two_pi;
            if (record.forward_and_reverse) record.forward_pdf = record.reverse_pdf = record.pdf;
            return true;
        }
        const Shares P(s, record);
        record.survival_probability = P.survival;
        const float xi = record.generator->next();
        if (xi < P.diffuse) {
            l = sample_cosine_hemisphere(*record.generator);
            record.pdf = l.z * P.diffuse * inv_pi;
            if (v.z < 0) l.z = -l.z;
            weight = Oxel::ChannelColor(diffuse, v, hit) * (1 / P.diffuse);
            record.sampled_lobe = lobe::diffuse;
        } else if (xi < P.diffuse + P.specular) {
            const Lobe lobe(*this, v, hit);
            Draw d;
            if (!lobe.draw(v, *record.generator, d)) return false;
            const float hl = std::fabs(dot(d.h, d.l));
            float w = std::fabs(d.l.z) / (P.specular * std::fmax(std::fabs(d.l.z), std::fabs(d.v.z)));
            shading_color cs = Oxel::ChannelColor(specular, v, hit);
            if (attenuation == schlick)
                w *= schlick_factor(s.specular, hl);
            else if (attenuation == fresnel)
                cs = cs * fresnel_factors(v);
            record.pdf = static_cast<float>(P.specular * std::pow(d.xi1, d.e / (d.e + 1)) * lobe.norm /
                                            (eight_pi_double * hl));
            record.sampled_lobe = lobe::specular;
            weight = cs * w;
            l = lobe.frame.to_shading(d.l);
        } else {
            return false;
        }
        if (record.forward_and_reverse) densities(v, hit, l, P, record);
        return true;
    }

    // The next of diffuse_samples diffuse, then specular_samples specular directions.
    bool sample_default(const vec3& v, ShadingRecord& hit, ScatterRecord& record, vec3& l,
                        shading_color& weight) const override {
        const std::uint32_t nd = record.diffuse_samples, ns = record.specular_samples;
        const Selection s(*this, v, hit, record.lobe_mask, nd != 0, ns != 0);
        std::uint32_t& i = record.sample_index;
        // Counts are unsigned: a finished series (all ones) lies past both parts.
        if (s.diffuse == 0 && s.specular == 0) return finish(record);
        if (s.diffuse == 0 && i < nd) i = nd;
        if (i >= nd && (s.specular == 0 || i - nd >= ns)) return finish(record);
        float u = 1;
        if (record.roulette_cap) {
            // Never more than certain: a weight divided by a summed reflectance above 1
            // that is kept every time would lose the difference.
            u = std::fmin(s.diffuse + s.specular, 1.0f);
            if (!(record.generator->next() < u)) {
                ++i;
                if (i >= nd && (s.specular == 0 || i - nd >= ns)) i = lambert::series_done;
                return false;
            }
        }
        if (i < nd) {
            lambert::Draw d = lambert::draw(*record.generator, record.importance_sampling);
            weight = Oxel::ChannelColor(diffuse, v, hit) * (d.factor / (static_cast<float>(nd) * u));
            if (v.z < 0) d.direction.z = -d.direction.z;
            l = d.direction;
            ++i;
            if (i >= nd && s.specular == 0) i = lambert::series_done;
            record.sampled_lobe = lobe::diffuse;
            record.sampled_count = nd;
            return true;
        }
        ++i;
        if (i - nd >= ns) i = lambert::series_done;
        const Lobe lobe(*this, v, hit);
        shading_color cs = Oxel::ChannelColor(specular, v, hit);
        const float fs = static_cast<float>(ns);
        if (record.importance_sampling) {
            Draw d;
            if (!lobe.draw(v, *record.generator, d)) return false;
            float w = std::fabs(d.l.z) / (fs * std::fmax(std::fabs(d.l.z), std::fabs(d.v.z)) * u);
            if (attenuation == schlick)
                w *= schlick_factor(s.specular, std::fabs(dot(d.h, d.l)));
            else if (attenuation == fresnel)
                cs = cs * fresnel_factors(v);
            weight = cs * w;
            l = lobe.frame.to_shading(d.l);
        } else {
            l = sample_hemisphere(*record.generator);
            if (v.z < 0) l.z = -l.z;
            const vec3 vt = lobe.frame.to_tangent(unit_or_tiny(v)), lt = lobe.frame.to_tangent(l);
            const vec3 h = unit_or_tiny(vt + lt);
            const float lh = dot(lt, h);
            float w = std::fabs(l.z) * lobe.norm * lobe.distribution(h) /
                      (std::fmax(std::fabs(vt.z), std::fabs(lt.z)) * eight_pi * lh);
            if (attenuation == schlick)
                w *= schlick_factor(s.specular, lh);
            else if (attenuation == fresnel)
                cs = cs * fresnel_factors(v);
            weight = cs * (w * two_pi / (fs * u));
        }
        record.sampled_lobe = lobe::specular;
        record.sampled_count = ns;
        return true;
    }

    float pdf(const vec3& v, ShadingRecord& hit, const ScatterRecord& record, const vec3& l,
              bool sampled_lobe_only) const override {
        if (!(v.z * l.z > 0)) return 0;
        const Selection s(*this, v, hit, record.lobe_mask, true, true);
        if (!(s.total > 0)) return 0;
        if (!record.importance_sampling) {
            if (sampled_lobe_only && !(record.sampled_lobe & (lobe::diffuse | lobe::specular))) return 0;
            return (record.roulette_cap ? std::fmin(s.total, record.probability_cap) : record.probability_cap) *
                   inv_two_pi;
        }
        Shares P(s, record);
        if (sampled_lobe_only) {
            if (!(record.sampled_lobe & lobe::diffuse)) P.diffuse = 0;
            if (!(record.sampled_lobe & lobe::specular)) P.specular = 0;
        }
        return mixture(v, hit, l, P, v);
    }

    float roulette_reflectance(const vec3& v, ShadingRecord& hit, const ScatterRecord& record) const override {
        const Selection s(*this, v, hit, record.lobe_mask, true, true);
        if (!(s.total > 0)) return 0;
        return record.roulette_cap ? std::fmin(s.total, record.probability_cap) : record.probability_cap;
    }

    std::int32_t kind() const override { return 8; }
    std::uint32_t active_lobes() const override {
        return (diffuse.empty() ? 0 : lobe::diffuse) | (specular.empty() ? 0 : lobe::specular);
    }
    iconnector<texture> lobe_texture(std::uint32_t lobe) const override {
        const iconnector<texture>* t = lobe_handle(lobe);
        return t ? *t : iconnector<texture>();
    }
    bool is_lobe_uniform() const override { return diffuse->is_uniform() && specular->is_uniform(); }

    // The specular share of the two colours (hooked): averaged, or at the hit seen
    // along the normal; a colour outside the mask counts as black.
    float average_albedo() const override { return share(nullptr, lobe::diffuse | lobe::specular); }
    float average_lobe_albedo(std::uint32_t mask) const override { return share(nullptr, mask); }
    float albedo_at(ShadingRecord& hit) const override { return share(&hit, lobe::diffuse | lobe::specular); }
    float lobe_albedo_at(ShadingRecord& hit, std::uint32_t mask) const override { return share(&hit, mask); }

    float index_of_refraction(iconnector<shading_color>*) const override {
        return attenuation == fresnel ? index_of_refraction_ : 0;
    }
    bool set_index_of_refraction(float index, iconnector<shading_color>*) override {
        outer_index = index;
        return attenuation == fresnel;
    }

private:
    static constexpr float pi = 3.1415927f;
    static constexpr float inv_pi = lambert::inv_pi;
    static constexpr float two_pi = 6.2831855f;
    static constexpr float inv_two_pi = lambert::inv_two_pi;
    static constexpr float eight_pi = 25.132742f;
    static constexpr double eight_pi_double = 25.132741228718345;

    // A drawn half vector h and v, l (its mirror image) in the tangent frame, with
    // the exponent and the number that drew cos theta.
    struct Draw {
        vec3 h, v, l;
        double e;
        double xi1;
    };

    // The exponents, the normalisation and the tangent frame at a hit seen along v.
    struct Lobe {
        float nu, nv, norm;
        TangentAxes frame;

        Lobe(const AshikhminMaterial& m, const vec3& v, ShadingRecord& hit)
            : nu(exponent(m.shininess_x, m.shininess_x_map, v, hit)),
              nv(exponent(m.shininess_y, m.shininess_y_map, v, hit)),
              norm(std::sqrt((nu + 1) * (nv + 1))),
              frame(hit, m.rotation_map.empty() ? m.rotation : m.rotation + 360 * raw_luminance(m.rotation_map, v, hit)) {}

        // |h.z|^e(h) for a unit h in the tangent frame. The exponent is the mean of nu
        // and nv weighted by the squared tangent components, exactly, so that it is
        // the exponent the sampler draws with; along the normal, where it is 0/0, D is
        // 1 whatever the exponents.
        float distribution(const vec3& h) const {
            const float t = h.x * h.x + h.y * h.y;
            if (!(t > 0)) return 1;
            return std::pow(std::fabs(h.z), (nu * h.x * h.x + nv * h.y * h.y) / t);
        }

        // A half vector drawn from the distribution and v mirrored about it, both in
        // the tangent frame; false when the mirror image lies beyond the surface.
        bool draw(const vec3& v, random& generator, Draw& d) const;

        // A map that reads below 0 would make the normalisation imaginary, one that
        // reads huge would overflow it.
        static float exponent(float base, const iconnector<texture>& map, const vec3& v, ShadingRecord& hit) {
            return map.empty() ? base : std::fmin(std::fmax(base + raw_luminance(map, v, hit), 0.0f), max_shininess);
        }
    };

    // The luminances, as read, of the colours a request selects (the specular one
    // only with Specular Sampling or the request's glossy bit), and their sum.
    struct Selection {
        float diffuse = 0, specular = 0, total = 0;
        Selection(const AshikhminMaterial& m, const vec3& v, ShadingRecord& hit, std::uint32_t mask, bool diffuse_wanted,
                  bool specular_wanted) {
            if ((mask & lobe::diffuse) && diffuse_wanted) diffuse = raw_luminance(m.diffuse, v, hit);
            if ((mask & lobe::specular) && (m.specular_sampling || (mask & lobe::glossy_sampling)) && specular_wanted)
                specular = raw_luminance(m.specular, v, hit);
            total = diffuse + specular;
        }
    };

    // The probabilities of choosing each lobe and of going on at all: the selection's
    // luminances as they are under roulette, else scaled to the cap.
    struct Shares {
        float diffuse, specular, survival;
        Shares(const Selection& s, const ScatterRecord& record) {
            const float cap = record.probability_cap;
            if (record.roulette_cap && s.total <= cap) {
                diffuse = s.diffuse, specular = s.specular, survival = s.total;
            } else {
                diffuse = cap / s.total * s.diffuse, specular = cap / s.total * s.specular, survival = cap;
            }
        }
    };

    static float raw_luminance(const iconnector<texture>& t, const vec3& v, ShadingRecord& hit) {
        shading_color c;
        t->evaluate(v, hit, c);
        return Oxel::ColorLuminance(c);
    }

    static float schlick_factor(float r0, float cosine) {
        const float m = 1 - cosine;
        return r0 + (1 - r0) * (m * m * m * m * m);
    }

    // The unpolarised Fresnel reflectance of each channel's n and k at v's angle, to
    // the power 0.55 x the colour hook's value.
    shading_color fresnel_factors(const vec3& v) const {
        const float cv = std::fabs(v.z) / length(v);
        const float power = 0.55f * Oxel::Material::color_hook().value;
        auto channel = [&](float nc, float kc) {
            const float np = nc / outer_index;
            const float a = np * np + kc * kc;
            const float rs = (a - 2 * cv * np + cv * cv) / (a + 2 * cv * np + cv * cv);
            const float rp = (cv * cv * a - 2 * cv * np + 1) / (cv * cv * a + 2 * cv * np + 1);
            // Measured data (or an outer index) at or below 0 would carry the mean past
            // 1 or to 0/0: it is held to a reflectance.
            const float r = std::clamp((rs + rp) / 2, 0.0f, 1.0f);
            return std::pow(r == r ? r : 0.0f, power);
        };
        return shading_color(channel(n.r, k.r), channel(n.g, k.g), channel(n.b, k.b));
    }

    // The density of drawing l at view v, for lobe probabilities P; the reverse
    // density is the same with l and v exchanged (the colours still read along v).
    float mixture(const vec3& v, ShadingRecord& hit, const vec3& l, const Shares& P, const vec3& view) const {
        const float c = std::fabs(l.z) / length(l);
        if (!(P.specular > 0)) return c * P.diffuse * inv_pi;
        const Lobe lobe(*this, view, hit);
        const vec3 vt = unit_or_tiny(lobe.frame.to_tangent(v)), lt = unit_or_tiny(lobe.frame.to_tangent(l));
        const vec3 h = unit_or_tiny(vt + lt);
        return c * P.diffuse * inv_pi + P.specular * lobe.norm * lobe.distribution(h) / (eight_pi * dot(h, vt));
    }

    void densities(const vec3& v, ShadingRecord& hit, const vec3& l, const Shares& P, ScatterRecord& record) const {
        record.forward_pdf = mixture(v, hit, l, P, v);
        record.reverse_pdf = mixture(l, hit, v, P, v);
    }

    float share(ShadingRecord* hit, std::uint32_t mask) const {
        const float yd = mask & lobe::diffuse ? Oxel::AlbedoLuminance(diffuse, hit) : 0;
        const float ys = mask & lobe::specular ? Oxel::AlbedoLuminance(specular, hit) : 0;
        // Two black colours share nothing (0, not 0/0).
        return ys + yd > 0 ? ys / (ys + yd) : 0;
    }

    const iconnector<texture>* lobe_handle(std::uint32_t lobe) const {
        return lobe == lobe::diffuse ? &diffuse : lobe == lobe::specular ? &specular : nullptr;
    }

    static bool finish(ScatterRecord& record) {
        record.sample_index = lambert::series_done;
        return false;
    }
};

bool AshikhminMaterial::Lobe::draw(const vec3& view, random& generator, Draw& d) const {
    const float xi1 = generator.next(), xi2 = generator.next();
    // tan phi = sqrt((nu + 1) / (nv + 1)) tan phi0 puts phi where the lobe is wide.
    const double phi0 = 2 * 3.141592653589793 * xi2;
    const double a = std::sqrt(nv + 1.0) * std::cos(phi0), b = std::sqrt(nu + 1.0) * std::sin(phi0);
    const double r = std::sqrt(a * a + b * b);
    const double cp = a / r, sp = b / r;
    d.e = nu * cp * cp + nv * sp * sp;
    d.xi1 = xi1;
    const double ct = std::pow(static_cast<double>(xi1), 1 / (d.e + 1));
    const double st = std::sqrt(std::fmax(0.0, 1 - ct * ct));
    d.h = vec3(static_cast<float>(st * cp), static_cast<float>(st * sp), static_cast<float>(ct));
    d.v = unit_or_tiny(frame.to_tangent(view));
    d.l = unit_or_tiny(d.h * (2 * dot(d.v, d.h) / dot(d.h, d.h)) - d.v);
    return d.v.z * d.l.z > 0;
}

}  // namespace x

namespace {

const char* const attenuation_texts[3] = {"Schlick", "Fresnel", "None"};

class CAshikhminMaterial : public Oxel::MaterialFrame<CAshikhminMaterial, x::AshikhminMaterial, 5> {
public:
    using C = CAshikhminMaterial;
    static constexpr const char* module_name = "Ashikhmin Material";
    static constexpr bool lists_links = true;
    static constexpr const char* channel_paths[5] = {"./Diffuse/", "./Specular/", "./Shininess X Map/",
                                                     "./Shininess Y Map/", "./Rotation Map/"};

    x::iconnector<x::texture>& channel_texture(unsigned i) {
        x::iconnector<x::texture>* handles[5] = {&diffuse, &specular, &shininess_x_map, &shininess_y_map,
                                                 &rotation_map};
        return *handles[i];
    }

    x::string GetModuleDescription() const override {
        return x::string("A material with anisotropic specular component based on Ashikhmin's formula.");
    }

    static const Oxel::ParameterTable<C>& Parameters() {
        // A negative exponent would take the root of a negative product, a huge one
        // overflow it.
        auto exponent = [](const char* name, float C::*field, const char* help) {
            return Oxel::param<C>(
                name, x::value_type::real, help, [field](C& m, x::any& v) { v = m.*field; },
                [field](C& m, const x::any& v) { m.*field = v.get_real(); })
                .in(Oxel::between(0, x::AshikhminMaterial::max_shininess));
        };
        static const Oxel::ParameterTable<C> table = {
            exponent("Shininess X", &C::shininess_x, "The shininess of the material along x local axis."),
            exponent("Shininess Y", &C::shininess_y, "The shininess of the material along y local axis."),
            Oxel::TurnedLobeParameters<C>(),
            Oxel::param<C>(
                "Attenuation", x::value_type::string,
                "The original proposed model comes with Schlick attenuation but there is freedom to choose also "
                "more accurate Fresnel law (where index of refraction is used) or even no attenuation at all.",
                [](C& m, x::any& v) { v = Oxel::ChoiceCodeText(m.attenuation, attenuation_texts); },
                [](C& m, const x::any& v) {
                    int code;
                    if (!Oxel::ReadChoiceCode(v, attenuation_texts, 0xFF, code)) return false;
                    m.attenuation = static_cast<std::uint8_t>(code);
                    return true;
                })
                .with_choices({"Schlick", "Fresnel", "None"}),
            // The Fresnel law divides by the index and squares it: a positive number
            // within the bound of the n-k tables.
            Oxel::param<C>(
                "Index of Refraction", x::value_type::real,
                "The index of refraction is used only when Fresnel attenuation is active for the accurate "
                "percentage calculation of the reflectance.",
                [](C& m, x::any& v) { v = m.index_of_refraction_; },
                [](C& m, const x::any& v) {
                    const float value = v.get_real();
                    m.index_of_refraction_ = value;
                    m.n = x::shading_color(value, value, value);
                })
                .in(Oxel::above(0, x::max_nk_value)),
            Oxel::param<C>(
                "N-K File", x::value_type::string,
                "Measured wavelength data describing index of refraction and absorption. It is used when "
                "attenuation is set to Fresnel to modify accordingly the specular channel.",
                [](C& m, x::any& v) { v = m.nk_file; },
                [](C& m, const x::any& v) {
                    if (!Oxel::SetNkFileParameter(v, m.nk_file, m.n, m.k)) return false;
                    if (!m.nk_file.empty()) m.index_of_refraction_ = Oxel::ColorLuminance(m.n);
                    return true;
                })
                .with_choices([](C&) { return Oxel::ListNkFiles(); }),
        };
        return table;
    }

    // One quick panel: the five channels, then the values.
    static constexpr const char* panel_caption = "Reflectance";
    static constexpr Oxel::PanelRow panel_rows[] = {
        {0}, {1}, {2}, {3}, {4}, {-1, "Shininess X"}, {-1, "Shininess Y"}, {-1, "Rotation"}, {-1, "Attenuation"},
        {-1, "Index of Refraction"}, {-1, "N-K File"}, {-1, "Specular Sampling"},
    };

    x::string nk_file;
};

}  // namespace

OXEL_MODULE(CAshikhminMaterial)
