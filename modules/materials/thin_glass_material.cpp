// "Thin Glass Material": a thin pane such as a window. Light is reflected in the
// mirror direction or passes straight through, unbent, with the reflectance and the
// transmittance of a plate whose two faces reflect by Fresnel's law for unpolarised
// light and whose body absorbs, the light bouncing between the faces included. The
// "./Reflectance/" channel is the glass body's transmittance at normal incidence,
// channel by channel.
//
// Parameters:
//   "Index of Refraction"  Real  the glass's index (1.52)
#include "core/kinds/appearance/material.h"
#include "core/math/random.h"
#include "modules/materials/dielectric.h"
#include "modules/materials/material_frame.h"

#include <cmath>
#include <cstdint>

namespace x {

namespace {

constexpr std::uint32_t finished = ~std::uint32_t(0);
constexpr std::uint32_t plate_lobes = lobe::reflection | lobe::transparent;

inline vec3 unit(const vec3& v) {
    float l = length(v);
    return l >= 1.1754944e-38f ? v / l : v;
}

}  // namespace

class ThinGlassMaterial : public material {
public:
    iconnector<texture> glass;
    float index = 1.52f;
    float outer_index = 1;

    // The plate seen along d: the cosine of the path inside, the two faces' reflectances
    // per polarisation. A direction in the plane of the plate, or past the critical angle
    // of glass thinner than the medium around it, enters no glass: the plate is a mirror.
    struct Faces {
        bool mirror = false;
        double cos_inside = 1, rs = 0, rp = 0;
    };
    Faces faces(const vec3& d) const {
        Faces f;
        const float eta = index / outer_index;
        if (d.z == 0.0f || !(eta > 0)) {
            f.mirror = true;
            return f;
        }
        const vec3 t = refracted_direction(d, eta);
        f.cos_inside = std::fabs(double(t.z)) / length(t);
        if (!(f.cos_inside > 0)) {
            f.mirror = true;
            return f;
        }
        const double w = f.cos_inside * length(d) / std::fabs(double(d.z));
        const FresnelAmplitudes r = fresnel_amplitudes(eta, w);
        f.rs = r.rs * r.rs;
        f.rp = r.rp * r.rp;
        return f;
    }

    // The plate's reflectance and transmittance for a body transmittance c at normal
    // incidence: the sums over every bounce inside, each polarisation half the light.
    // A channel of c not above 0 reflects its own value and transmits nothing.
    static void plate(const Faces& f, float c, float& r, float& t) {
        if (!(c > 0)) {
            r = c;
            t = 0;
            return;
        }
        if (f.mirror) {
            r = 1;
            t = 0;
            return;
        }
        const double a = std::pow(double(c), 1 / f.cos_inside);  // the body along the oblique path
        const double a2 = a * a;
        const double ds = 1 - a2 * f.rs * f.rs, dp = 1 - a2 * f.rp * f.rp;
        t = static_cast<float>(a * ((1 - f.rs) * (1 - f.rs) / 2 / ds + (1 - f.rp) * (1 - f.rp) / 2 / dp));
        r = static_cast<float>((f.rs / 2 + a2 * f.rs * (0.5 - f.rs)) / ds + (f.rp / 2 + a2 * f.rp * (0.5 - f.rp)) / dp);
    }

    // c becomes the plate's reflectance and `transmitted` its transmittance.
    void plate_optics(shading_color& c, const vec3& d, shading_color& transmitted) const {
        const Faces f = faces(d);
        plate(f, c.r, c.r, transmitted.r);
        plate(f, c.g, c.g, transmitted.g);
        plate(f, c.b, c.b, transmitted.b);
    }
    // c becomes s times the plate's reflectance (or transmittance); a channel not above
    // 0 keeps its value.
    void plate_reflectance(shading_color& c, const vec3& d, float s) const { scaled(c, d, s, true); }
    void plate_transmittance(shading_color& c, const vec3& d, float s) const { scaled(c, d, s, false); }

    std::uint32_t evaluate(const vec3& d, ShadingRecord& hit, const vec3&, shading_color& out,
                           std::uint32_t mask) const override {
        if (!(mask & plate_lobes) || glass.empty()) return 0;
        out = Oxel::ChannelColor(glass, d, hit);
        if (mask & lobe::reflection) {
            plate_reflectance(out, d, 1);
            return lobe::reflection;
        }
        plate_transmittance(out, d, 1);
        return lobe::transparent;
    }

    bool can_scatter(const vec3&, ShadingRecord&, const vec3&, std::uint32_t mask) const override {
        return (mask & plate_lobes) && !glass.empty();
    }

    bool lobe_reflectance(const vec3& d, ShadingRecord& hit, shading_color& out, std::uint32_t lobe) const override {
        if ((lobe != lobe::reflection && lobe != lobe::transparent) || glass.empty()) return false;
        out = Oxel::ChannelColor(glass, d, hit);
        return true;
    }

    bool sample(const vec3& d, ShadingRecord& hit, ScatterRecord& record, vec3& out,
                shading_color& weight) const override {
        Branches b;
        if (!branches(d, hit, record, b)) {
            record.survival_probability = 0;
            return false;
        }
        float pr = b.pr, pt = b.pt;
        const float p = pr + pt, cap = record.specular_probability_cap;
        if (record.roulette_cap && p <= cap) {
            record.survival_probability = p;
        } else {
            pr *= cap / p;
            pt *= cap / p;
            record.survival_probability = cap;
        }
        const float u = record.generator->next();
        if (u < pr) {
            out = vec3(-b.n.x, -b.n.y, b.n.z);
            weight = b.r * (1 / pr);
            record.pdf = pr;
            record.sampled_lobe = lobe::reflection;
        } else if (u < pr + pt) {
            out = vec3(-d.x, -d.y, -d.z);
            weight = b.t * (1 / pt);
            record.pdf = pt;
            record.sampled_lobe = lobe::transparent;
        } else {
            return false;
        }
        record.forward_pdf = record.reverse_pdf = record.pdf;
        return true;
    }

    // The reflection, then the transmission. The branches are chosen by the glass
    // colour's luminance; under the cap each survives with probability min(P, 1) and
    // is divided by it.
    bool sample_default(const vec3& d, ShadingRecord& hit, ScatterRecord& record, vec3& out,
                        shading_color& weight) const override {
        std::uint32_t& i = record.sample_index;
        const std::uint32_t mask = record.lobe_mask;
        if (!(mask & plate_lobes)) {
            i = finished;
            return false;
        }
        shading_color c;
        const float l = Oxel::ReadChannel(glass, d, hit, c);
        const float lr = (mask & lobe::reflection) ? l : 0, lt = (mask & lobe::transparent) ? l : 0;
        if (!(lr > 0) && !(lt > 0)) {
            i = finished;
            return false;
        }
        float s = 1;
        if (record.roulette_cap) {
            const float p = std::fmin(lr + lt, 1.0f);
            if (!(record.generator->next() < p)) {
                i = i == 0 && lt > 0 ? 1 : finished;
                return false;
            }
            s = 1 / p;
        }
        record.sampled_count = 1;
        weight = c;
        if (i == 0 && lr > 0) {
            out = unit(vec3(-d.x, -d.y, d.z));
            plate_reflectance(weight, d, s);
            i = lt > 0 ? 1 : finished;
            record.sampled_lobe = lobe::reflection;
            return true;
        }
        out = unit(vec3(-d.x, -d.y, -d.z));
        plate_transmittance(weight, d, s);
        i = finished;
        record.sampled_lobe = lobe::transparent;
        return true;
    }

    float pdf(const vec3& d, ShadingRecord& hit, const ScatterRecord& record, const vec3&,
              bool sampled_lobe_only) const override {
        if (!sampled_lobe_only) return 0;
        Branches b;
        if (!branches(d, hit, record, b)) return 0;
        const float p = b.pr + b.pt, cap = record.specular_probability_cap;
        const float scale = record.roulette_cap && p <= cap ? 1 : cap / p;
        if (record.sampled_lobe == lobe::reflection) return b.pr * scale;
        if (record.sampled_lobe == lobe::transparent) return b.pt * scale;
        return 0;
    }

    float roulette_reflectance(const vec3& d, ShadingRecord& hit, const ScatterRecord& record) const override {
        Branches b;
        if (!branches(d, hit, record, b)) return 0;
        const float cap = record.specular_probability_cap;
        return record.roulette_cap ? std::fmin(b.pr + b.pt, cap) : cap;
    }

    std::int32_t kind() const override { return 4; }
    std::uint32_t active_lobes() const override { return glass.empty() ? 0 : plate_lobes; }
    iconnector<texture> lobe_texture(std::uint32_t lobe) const override {
        return lobe == lobe::reflection || lobe == lobe::transparent ? glass : iconnector<texture>();
    }
    bool is_lobe_uniform() const override { return glass->is_uniform(); }
    float average_albedo() const override { return 1; }
    float average_lobe_albedo(std::uint32_t) const override { return 1; }
    float albedo_at(ShadingRecord&) const override { return 1; }
    float lobe_albedo_at(ShadingRecord&, std::uint32_t) const override { return 1; }
    // The plate bends no light, so it encloses no medium (its own index answers 0); it
    // takes the index around it. One that is not a positive number is not taken.
    bool set_index_of_refraction(float value, iconnector<shading_color>*) override {
        if (usable_index(value)) outer_index = value;
        return true;
    }

private:
    void scaled(shading_color& c, const vec3& d, float s, bool reflected) const {
        const Faces f = faces(d);
        float* channels[3] = {&c.r, &c.g, &c.b};
        for (float* v : channels) {
            if (!(*v > 0)) continue;
            float r, t;
            plate(f, *v, r, t);
            *v = s * (reflected ? r : t);
        }
    }

    // The plate's colours along the unit given direction and the luminances of the
    // requested lobes; false when they carry nothing.
    struct Branches {
        vec3 n;
        shading_color r, t;
        float pr = 0, pt = 0;
    };
    bool branches(const vec3& d, ShadingRecord& hit, const ScatterRecord& record, Branches& b) const {
        const std::uint32_t mask = record.lobe_mask;
        if (!(mask & plate_lobes)) return false;
        b.r = Oxel::ChannelColor(glass, d, hit);
        b.n = unit(d);
        plate_optics(b.r, b.n, b.t);
        if (mask & lobe::reflection) b.pr = Oxel::ColorLuminance(b.r);
        if (mask & lobe::transparent) b.pt = Oxel::ColorLuminance(b.t);
        return b.pr + b.pt > 0;
    }
};

}  // namespace x

namespace {

class CThinGlassMaterial : public Oxel::MaterialFrame<CThinGlassMaterial, x::ThinGlassMaterial, 1> {
public:
    static constexpr const char* module_name = "Thin Glass Material";
    static constexpr bool lists_links = true;
    static constexpr const char* channel_paths[1] = {"./Reflectance/"};
    static constexpr const char* panel_caption = "Reflectance";
    static constexpr Oxel::PanelRow panel_rows[] = {{0}, {-1, "Index of Refraction"}};

    x::iconnector<x::texture>& channel_texture(unsigned) { return glass; }
    // Every name that ends in "@Base" reaches the one channel.
    int base_channel(const x::string& name) const { return Oxel::BaseChannelUnder(name, ""); }

    static const Oxel::ParameterTable<CThinGlassMaterial>& Parameters() {
        using C = CThinGlassMaterial;
        static const Oxel::ParameterTable<C> table = {
            // An index that is not a positive number (0 from a String) would make the
            // plate's ratio of indices 0 or infinite: refused.
            Oxel::param<C>(
                "Index of Refraction", x::value_type::real,
                "The index of refraction for the inner area of the glass. Note that this does not produce any "
                "light bending due to considering a very thin glass plate.",
                [](C& m, x::any& v) { v = m.index; },
                [](C& m, const x::any& v) { m.index = v.get_real(); })
                .in(Oxel::above(0, Oxel::index_range.most)),
        };
        return table;
    }
};

}  // namespace

OXEL_MODULE(CThinGlassMaterial)
