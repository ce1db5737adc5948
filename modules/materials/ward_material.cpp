// "Ward Material": a Lambert diffuse lobe and Ward's anisotropic specular lobe. The
// lobe's widths along the two tangent axes of the hit are the roughness values, and
// "Rotation" turns those axes about the normal. The specular lobe always takes part
// in evaluation; "Specular Sampling" decides whether scattered directions are drawn
// from it as well.
//
// Parameters:
//   "Roughness X"        Real     8 x the lobe width along the first tangent axis (0.8)
//   "Roughness Y"        Real     8 x the lobe width along the second tangent axis (0.8)
//   "Specular Sampling"  Boolean  directions drawn from the specular lobe too (false)
//   "Rotation"           Real     degrees the tangent axes turn about the normal (0)
#include "core/kinds/appearance/material.h"
#include "core/math/random.h"
#include "modules/materials/material_frame.h"

#include <cmath>
#include <cstdint>

namespace x {

namespace {

constexpr float pi = 3.14159265f;
constexpr float inv_pi = 0.31830987f;
constexpr float two_pi = 6.2831853f;
constexpr std::uint32_t finished = ~std::uint32_t(0);
constexpr std::uint32_t ward_lobes = lobe::diffuse | lobe::specular;

inline vec3 unit(const vec3& v) {
    float l = length(v);
    return l >= 1.1754944e-38f ? v / l : v;
}
inline float cosine_of(const vec3& v) { return v.z / length(v); }
inline vec3 flipped_to(vec3 v, const vec3& side) {
    if (side.z < 0) v.z = -v.z;
    return v;
}

// The axes of the hit's tangent frame written in the shading frame, so that a local
// direction goes into the tangent frame and back by dot products alone.
struct TangentBasis {
    vec3 x, y, z;
    vec3 in(const vec3& v) const { return {dot(v, x), dot(v, y), dot(v, z)}; }
    vec3 out(const vec3& t) const { return x * t.x + y * t.y + z * t.z; }
};

}  // namespace

class WardMaterial : public material {
public:
    iconnector<texture> diffuse, specular;
    float alpha_x = 0.1f, alpha_y = 0.1f;  // lobe widths along the tangent axes
    float rotation = 0;                    // degrees
    bool specular_sampling = false;

    std::uint32_t evaluate(const vec3& v, ShadingRecord& hit, const vec3& l, shading_color& out,
                           std::uint32_t mask) const override {
        if (!(mask & ward_lobes) || !(v.z * l.z > 0)) return 0;
        const float k = std::fabs(cosine_of(l));
        std::uint32_t result = 0;
        if (mask & lobe::diffuse) {
            out = Oxel::ChannelColor(diffuse, v, hit) * (k * inv_pi);
            result = lobe::diffuse;
        }
        if (mask & lobe::specular) {
            const vec3 nv = unit(v), nl = unit(l);
            const float e = lobe_exponential(basis(hit).in(unit(nv + nl)));
            const shading_color c =
                Oxel::ChannelColor(specular, v, hit) * (k * e / (4 * pi * alpha_x * alpha_y * std::sqrt(nv.z * nl.z)));
            if (result)
                out += c;
            else
                out = c;
            result |= lobe::specular;
        }
        return result;
    }

    bool can_scatter(const vec3& v, ShadingRecord&, const vec3& l, std::uint32_t mask) const override {
        return (mask & ward_lobes) && v.z * l.z > 0;
    }

    bool lobe_reflectance(const vec3& v, ShadingRecord& hit, shading_color& out, std::uint32_t lobe) const override {
        const iconnector<texture>* t = lobe == lobe::diffuse ? &diffuse : lobe == lobe::specular ? &specular : nullptr;
        if (!t || t->empty()) return false;
        out = Oxel::ChannelColor(*t, v, hit);
        return true;
    }

    bool sample(const vec3& v, ShadingRecord& hit, ScatterRecord& record, vec3& out,
                shading_color& weight) const override {
        const Lobes L = lobes(v, hit, record, false);
        if (!(L.u > 0)) {
            record.survival_probability = 0;
            return false;
        }
        if (!record.importance_sampling) {
            const float p = record.roulette_cap ? std::fmin(L.u, record.probability_cap) : record.probability_cap;
            record.survival_probability = p;
            if (!(record.generator->next() < p)) return false;
            out = flipped_to(sample_hemisphere(*record.generator), v);
            // A given direction in the plane of the surface leaves no side to scatter to.
            if (evaluate(v, hit, out, weight, record.lobe_mask))
                weight *= two_pi / p;
            else
                weight = shading_color(0, 0, 0);
            record.pdf = p / two_pi;
            record.sampled_lobe = lobe::diffuse;
            if (record.forward_and_reverse) record.forward_pdf = record.reverse_pdf = record.pdf;
            return true;
        }
        const Shares P = shares(L, record);
        record.survival_probability = P.p;
        const float r = record.generator->next();
        const TangentBasis b = basis(hit);
        if (r < P.d) {
            out = flipped_to(sample_cosine_hemisphere(*record.generator), v);
            record.pdf = P.d * std::fabs(cosine_of(out)) * inv_pi;
            weight = L.cd * (1 / P.d);
            record.sampled_lobe = lobe::diffuse;
        } else if (r < P.d + P.s) {
            const Reflected s = reflect_about_drawn_half_vector(*record.generator, b.in(v));
            if (!s.above) return false;
            out = b.out(s.o);
            record.pdf = P.s * s.e / (4 * pi * alpha_x * alpha_y * s.vh);
            weight = L.cs * (s.vh * std::sqrt(s.cos_ratio) / P.s);
            record.sampled_lobe = lobe::specular;
        } else {
            return false;
        }
        if (record.forward_and_reverse) {
            float forward = 0, reverse = 0;
            if (P.d > 0) {
                forward = P.d * std::fabs(cosine_of(out)) * inv_pi;
                reverse = P.d * std::fabs(cosine_of(v)) * inv_pi;
            }
            if (P.s > 0) {
                forward += P.s * half_vector_density(b, v, out);
                reverse += P.s * half_vector_density(b, out, v);
            }
            record.forward_pdf = forward;
            record.reverse_pdf = reverse;
        }
        return true;
    }

    // The next of nd diffuse, then ns specular samples. Under the cap a sample survives
    // with probability min(P, 1) and is divided by it.
    bool sample_default(const vec3& v, ShadingRecord& hit, ScatterRecord& record, vec3& out,
                        shading_color& weight) const override {
        std::uint32_t& i = record.sample_index;
        const std::uint32_t nd = record.diffuse_samples, ns = record.specular_samples;
        const Lobes L = lobes(v, hit, record, true);
        if (!(L.d > 0)) {
            if (!(L.s > 0)) {
                i = finished;
                return false;
            }
            if (i < nd) i = nd;
        }
        float p = 1;
        if (record.roulette_cap) {
            p = std::fmin(L.d + L.s, 1.0f);
            if (!(record.generator->next() < p)) {
                ++i;
                if (i >= nd && (!(L.s > 0) || i >= nd + ns)) i = finished;
                return false;
            }
        }
        if (i < nd) {
            if (record.importance_sampling) {
                out = sample_cosine_hemisphere(*record.generator);
                weight = L.cd * (1 / (static_cast<float>(nd) * p));
            } else {
                out = sample_hemisphere(*record.generator);
                weight = L.cd * (2 * std::fabs(cosine_of(out)) / (static_cast<float>(nd) * p));
            }
            out = flipped_to(out, v);
            ++i;
            if (i == nd && !(L.s > 0)) i = finished;
            record.sampled_lobe = lobe::diffuse;
            record.sampled_count = nd;
            return true;
        }
        if (!(L.s > 0)) {
            i = finished;
            return false;
        }
        ++i;
        if (i >= nd + ns) i = finished;
        const TangentBasis b = basis(hit);
        const float share = static_cast<float>(ns) * p;
        if (record.importance_sampling) {
            const vec3 vt = b.in(v);
            const Reflected s = reflect_about_drawn_half_vector(*record.generator, vt);
            if (!s.above) return false;
            out = b.out(s.o);
            weight = L.cs * (std::sqrt(std::fmin(s.cos_ratio, 100.0f)) * s.vh / share);
        } else {
            out = flipped_to(sample_hemisphere(*record.generator), v);
            const vec3 nv = unit(v), nl = unit(out);
            const float e = lobe_exponential(b.in(unit(nv + nl)));
            weight = L.cs * (e / (4 * pi * alpha_x * alpha_y * std::sqrt(nv.z * nl.z)) * std::fabs(nl.z) * two_pi /
                             share);
        }
        record.sampled_lobe = lobe::specular;
        record.sampled_count = ns;
        return true;
    }

    float pdf(const vec3& v, ShadingRecord& hit, const ScatterRecord& record, const vec3& l,
              bool sampled_lobe_only) const override {
        if (!(v.z * l.z > 0)) return 0;
        const Lobes L = lobes(v, hit, record, false);
        if (!(L.u > 0)) return 0;
        if (!record.importance_sampling) {
            if (sampled_lobe_only && !(record.sampled_lobe & ward_lobes)) return 0;
            return (record.roulette_cap ? std::fmin(L.u, record.probability_cap) : record.probability_cap) / two_pi;
        }
        Shares P = shares(L, record);
        if (sampled_lobe_only) {
            if (!(record.sampled_lobe & lobe::diffuse)) P.d = 0;
            if (!(record.sampled_lobe & lobe::specular)) P.s = 0;
        }
        float density = P.d * std::fabs(cosine_of(l)) * inv_pi;
        if (P.s > 0) density += P.s * half_vector_density(basis(hit), v, l);
        return density;
    }

    float roulette_reflectance(const vec3& v, ShadingRecord& hit, const ScatterRecord& record) const override {
        const Lobes L = lobes(v, hit, record, false);
        if (!(L.u > 0)) return 0;
        return record.roulette_cap ? std::fmin(L.u, record.probability_cap) : record.probability_cap;
    }

    std::int32_t kind() const override { return 7; }
    std::uint32_t active_lobes() const override {
        return (diffuse.empty() ? 0 : lobe::diffuse) | (specular.empty() ? 0 : lobe::specular);
    }
    iconnector<texture> lobe_texture(std::uint32_t lobe) const override {
        if (lobe == lobe::diffuse) return diffuse;
        if (lobe == lobe::specular) return specular;
        return iconnector<texture>();
    }
    bool is_lobe_uniform() const override { return diffuse->is_uniform() && specular->is_uniform(); }

    float average_albedo() const override { return specular_share(nullptr, ward_lobes); }
    float average_lobe_albedo(std::uint32_t mask) const override { return specular_share(nullptr, mask); }
    float albedo_at(ShadingRecord& hit) const override { return specular_share(&hit, ward_lobes); }
    float lobe_albedo_at(ShadingRecord& hit, std::uint32_t mask) const override { return specular_share(&hit, mask); }

private:
    // The colours of the lobes that may be sampled, their luminances as read and their sum.
    struct Lobes {
        shading_color cd{0, 0, 0}, cs{0, 0, 0};
        float d = 0, s = 0, u = 0;
    };
    // counted: the diffuse and specular sample counts of a series must be non-zero too.
    Lobes lobes(const vec3& v, ShadingRecord& hit, const ScatterRecord& record, bool counted) const {
        Lobes L;
        const std::uint32_t mask = record.lobe_mask;
        if ((mask & lobe::diffuse) && (!counted || record.diffuse_samples > 0))
            L.d = Oxel::ReadChannel(diffuse, v, hit, L.cd);
        if ((mask & lobe::specular) && (specular_sampling || (mask & lobe::glossy_sampling)) &&
            (!counted || record.specular_samples > 0))
            L.s = Oxel::ReadChannel(specular, v, hit, L.cs);
        L.u = L.d + L.s;
        return L;
    }

    // The survival probability and the two lobes' shares of it.
    struct Shares {
        float p, d, s;
    };
    static Shares shares(const Lobes& L, const ScatterRecord& record) {
        const float cap = record.probability_cap;
        if (record.roulette_cap && L.u <= cap) return {L.u, L.d, L.s};
        return {cap, cap / L.u * L.d, cap / L.u * L.s};
    }

    TangentBasis basis(ShadingRecord& hit) const {
        const transform t = hit.tangent_frame(rotation);
        const transform& s = hit.shading_frame;
        auto local = [&](const vec3& a) { return vec3(dot(a, s.x_axis), dot(a, s.y_axis), dot(a, s.z_axis)); };
        return {local(t.x_axis), local(t.y_axis), local(t.z_axis)};
    }

    // exp(-tan^2 theta_h (cos^2 phi_h / ax^2 + sin^2 phi_h / ay^2)) of a unit half vector in
    // the tangent frame; 1 along the normal.
    float lobe_exponential(const vec3& h) const {
        const float a = h.x / alpha_x, c = h.y / alpha_y;
        return std::exp(-(a * a + c * c) / (h.z * h.z));
    }

    // The density of l when it is drawn by reflecting v about a sampled half vector.
    float half_vector_density(const TangentBasis& b, const vec3& v, const vec3& l) const {
        const vec3 nv = unit(b.in(v)), nl = unit(b.in(l));
        const vec3 h = unit(nv + nl);
        const float vh = std::fabs(dot(h, nv) * h.z * h.z * h.z);
        return lobe_exponential(h) / (4 * pi * alpha_x * alpha_y * vh);
    }

    // v (tangent frame, any length) reflected about a half vector drawn with density
    // proportional to the lobe: o the unit result, e the lobe's exponential at the half
    // vector, vh = |cos(v, h) cos^3 theta_h|, cos_ratio = cos o / cos v.
    struct Reflected {
        vec3 o;
        float e = 0, vh = 0, cos_ratio = 0;
        bool above = false;
    };
    Reflected reflect_about_drawn_half_vector(random& generator, const vec3& v) const {
        Reflected s;
        const float u1 = generator.next();
        const float u2 = generator.next();
        if (!(u1 > 0)) return s;  // a half vector on the horizon reflects nothing
        const float phi = two_pi * u2;
        float cx = alpha_x * std::cos(phi), cy = alpha_y * std::sin(phi);
        const float norm = std::sqrt(cx * cx + cy * cy);
        cx /= norm;
        cy /= norm;
        const float theta = std::atan(std::sqrt(-std::log(u1) / (cx * cx / (alpha_x * alpha_x) +
                                                                 cy * cy / (alpha_y * alpha_y))));
        const float st = std::sin(theta), ct = std::cos(theta);
        const vec3 h(cx * st, cy * st, ct);
        s.o = unit(h * (2 * dot(v, h) / dot(h, h)) - v);
        if (!(s.o.z * v.z > 0)) return s;
        const vec3 nv = unit(v);
        s.above = true;
        s.e = u1;
        s.vh = std::fabs(dot(nv, h) * ct * ct * ct);
        s.cos_ratio = s.o.z / nv.z;
        return s;
    }

    // Of the reflectance, the share of the specular lobe (by hooked luminance); 0 when
    // both colours are black.
    float specular_share(ShadingRecord* hit, std::uint32_t mask) const {
        const float yd = (mask & lobe::diffuse) ? Oxel::AlbedoLuminance(diffuse, hit) : 0;
        const float ys = (mask & lobe::specular) ? Oxel::AlbedoLuminance(specular, hit) : 0;
        return yd + ys > 0 ? ys / (yd + ys) : 0;
    }
};

}  // namespace x

namespace {

class CWardMaterial : public Oxel::MaterialFrame<CWardMaterial, x::WardMaterial, 2> {
public:
    static constexpr const char* module_name = "Ward Material";
    static constexpr bool lists_links = true;
    static constexpr const char* channel_paths[2] = {"./Diffuse/", "./Specular/"};
    static constexpr const char* panel_caption = "Reflectance";
    static constexpr Oxel::PanelRow panel_rows[] = {
        {0}, {1}, {-1, "Roughness X"}, {-1, "Roughness Y"}, {-1, "Rotation"}, {-1, "Specular Sampling"},
    };

    x::iconnector<x::texture>& channel_texture(unsigned i) { return i == 0 ? diffuse : specular; }

    x::string GetModuleDescription() const override {
        return x::string("A material with anisotropic specular component based on Ward's formula.");
    }

    static const Oxel::ParameterTable<CWardMaterial>& Parameters() {
        using C = CWardMaterial;
        // Shown as 8 x the width the formulas use. A width that is not a positive
        // number would divide by zero in every lobe value: refused.
        using W = x::WardMaterial;
        auto roughness = [](const char* name, float W::*alpha, const char* help) {
            return Oxel::param<C>(
                name, x::value_type::real, help, [alpha](C& m, x::any& v) { v = 8 * (static_cast<W&>(m).*alpha); },
                [alpha](C& m, const x::any& v) { static_cast<W&>(m).*alpha = v.get_real() * 0.125f; })
                .in(Oxel::above(0, 1e6));
        };
        static const Oxel::ParameterTable<C> table = {
            roughness("Roughness X", &W::alpha_x, "The roughness of the material along x local axis."),
            roughness("Roughness Y", &W::alpha_y, "The roughness of the material along y local axis."),
            Oxel::TurnedLobeParameters<C>(),
        };
        return table;
    }
};

}  // namespace

OXEL_MODULE(CWardMaterial)
