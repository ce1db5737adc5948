// "Whitted Material": the default material. One model joins a Lambert diffuse lobe, a
// Lambert translucent lobe on the far side, Phong lobes around the mirror and the
// refracted directions, and three perfect lobes (mirror, refraction through an
// interface of two indices, straight pass-through); each lobe takes its colour from
// its own channel.
#include "core/kinds/appearance/material.h"
#include "core/math/random.h"
#include "core/math/transform.h"
#include "modules/materials/glossy.h"
#include "modules/materials/material_frame.h"
#include "modules/materials/materials.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace x {

namespace {

// Scattering for one surface hit, in a local frame whose z axis is the surface normal, followed by
// the module that exposes it to users. Raw channel luminances become selection probabilities,
// while hooked colours become the weights. An evaluation adds up the lobes towards a given
// direction; `sample` draws one lobe at random, and `sample_default` steps through a fixed
// sequence of samples by an index held in the record. Channel reads, and the probabilities worked
// out from them, are cached in the hit record, so density and roulette queries that follow a
// sample with the same request can skip the reads.
constexpr float inv_pi = 0.31830987f;
constexpr float inv_two_pi = 0.15915494f;
// Marks a sample index whose sequence is exhausted; `sample_default` refuses further calls once it
// sees it.
constexpr std::uint32_t finished = ~std::uint32_t(0);

inline float luminance(const shading_color& c) { return Oxel::ColorLuminance(c); }

// Both directions point away from the surface, so the mirror image keeps z and turns the
// tangential part round: (0.6, 0, 0.8) gives (-0.6, 0, 0.8).
inline vec3 mirror(const vec3& d) { return {-d.x, -d.y, d.z}; }

// Normalised unless shorter than the smallest normal float.
inline vec3 unit(const vec3& v) {
    float l = length(v);
    // A zero vector comes back unchanged instead of being divided by its zero length.
    return l >= 1.1754944e-38f ? v / l : v;
}

// cos^m of the angle between a and o, 0 when they point apart.
inline float lobe_cosine_power(const vec3& a, const vec3& o, float m) {
    float c = dot(a, o);
    // Written as a negation so that a NaN also gives 0. It covers a zero vector as well, whose dot
    // product is 0, before the lengths are divided by.
    if (!(c > 0)) return 0;
    return std::pow(c / (length(a) * length(o)), m);
}

// A unit direction about axis a, cos t drawn by `cosine` from the second number.
template <class Cosine>
vec3 draw_about(random& generator, const vec3& a, Cosine cosine) {
    // The azimuth takes the first number and the polar angle the second. `stratify` queues its two
    // numbers in this order, so swapping the draws would swap the axes of its grid.
    float u1 = generator.next();
    float u2 = generator.next();
    // The floor keeps a draw of exactly 0 from reaching the power in `cosine`.
    float ct = cosine(std::fmax(u2, 1e-7f));
    // Rounding can push ct a little over 1; the clamp keeps the root from turning into NaN.
    float st = std::sqrt(std::fmax(0.0f, 1 - ct * ct));
    float phi = 2 * 3.14159265f * u1;
    // The axis is normalised here because callers pass the refracted direction, whose length is
    // not 1.
    transform f = transform::frame_from_normal(vec3(0, 0, 0), unit(a));
    return f.x_axis * (std::cos(phi) * st) + f.y_axis * (std::sin(phi) * st) + f.z_axis * ct;
}

}  // namespace

// The Phong lobe of exponent m about a: density (m + 1) / 2pi cos^m.
vec3 sample_phong_lobe(random& generator, const vec3& a, float m) {
    // Inverts the cumulative distribution 1 - cos^(m+1), with u standing for its complement. For m
    // = 1 and u = 0.25 the cosine is 0.5; for m = 127 and u = 0.5 it is about 0.995, so a large
    // exponent hugs the axis.
    return draw_about(generator, a, [m](float u) { return std::pow(u, 1 / (m + 1)); });
}

// A lobe takes part when its texture handle is not empty and the caller's mask asks for it. The
// sign of d.z * o.z tells reflection (positive) from transmission (negative). The refraction
// channel serves two lobes that exclude each other: refraction when the two indices differ,
// straight pass-through when they are equal.
class WhittedMaterial : public material {
public:
    enum : std::uint16_t {
        // `flags` packs four settings: bit 0 is specular sampling, bits 1 and 2 the specular
        // attenuation code, bit 3 transmitted sampling, bits 4 and 5 the transmitted attenuation
        // code. Specular sampling with Fresnel attenuation is 1 | 1 << 1 = 3.
        specular_sampling = 1,
        transmitted_sampling = 8,
    };
    enum Attenuation : int { cosine = 0, fresnel = 1, none = 2 };

    iconnector<texture> ambient, diffuse, specular, translucent, transmitted, reflection, refraction;
    iconnector<texture> shininess_map, transmitted_shininess_map, opacity;
    float shininess = 128;
    float transmitted_shininess = 128;
    float index_of_refraction_ = 1;
    float exterior_index = 1;
    std::uint16_t flags = 0;

    int specular_attenuation() const { return (flags >> 1) & 3; }
    int transmitted_attenuation() const { return (flags >> 4) & 3; }
    // The mask 6 covers bits 1 and 2 alone, so the sampling switches and the other attenuation
    // survive the change.
    void set_specular_attenuation(int code) { flags = static_cast<std::uint16_t>((flags & ~6) | ((code & 3) << 1)); }
    void set_transmitted_attenuation(int code) {
        flags = static_cast<std::uint16_t>((flags & ~48) | ((code & 3) << 4));
    }
    // The comparison is exact on purpose of the branch it picks: equal indices give a ratio of
    // exactly 1, at which `refracted` returns the straight direction. Any difference, however
    // small, selects the refraction lobe.
    bool transparent() const { return index_of_refraction_ == exterior_index; }

    // Returns the bits of the lobes that contributed and writes `out` only when there is at least
    // one, so a caller must look at the result before using the colour. The diffuse lobes are
    // summed here, their cosine already included; the glossy and perfect ones are finished in
    // `with_other_lobes`. A direction exactly in the surface plane (w = 0) gets neither diffuse
    // nor glossy light.
    std::uint32_t evaluate(const vec3& d, ShadingRecord& hit, const vec3& o, shading_color& out,
                           std::uint32_t mask) const override {
        std::uint32_t result = 0;
        shading_color sum(0, 0, 0);
        int glossy = 0;  // 1: the specular lobe, 2: the transmitted lobe
        if (mask & (lobe::diffuse | lobe::translucent | lobe::specular | lobe::transmitted)) {
            float w = d.z * o.z;
            if (w > 0) {
                if ((mask & lobe::diffuse) && !diffuse.empty()) {
                    sum += channel(slot_diffuse, diffuse, d, hit) * (std::fabs(cosine_of(o)) * inv_pi);
                    result |= lobe::diffuse;
                }
                // Only notes the candidate. Whether o lies in the half space around the lobe's
                // axis is tested later, so this alone does not set a result bit.
                if ((mask & lobe::specular) && !specular.empty()) glossy = 1;
            } else if (w < 0) {
                if ((mask & lobe::translucent) && !translucent.empty()) {
                    sum += channel(slot_translucent, translucent, d, hit) * (std::fabs(cosine_of(o)) * inv_pi);
                    result |= lobe::translucent;
                }
                if ((mask & lobe::transmitted) && !transmitted.empty()) glossy = 2;
            }
        }
        // The direction o plays no part in this test or in the sum that follows: a mask holding a
        // perfect lobe gets that lobe's colour for whatever o is passed.
        const bool perfect = (mask & (lobe::reflection | lobe::refraction | lobe::transparent)) &&
                             (!reflection.empty() || !refraction.empty());
        if (glossy || perfect) return with_other_lobes(d, hit, o, out, mask, sum, result, glossy, perfect);
        if (result) out = sum;
        return result;
    }

    bool can_scatter(const vec3& d, ShadingRecord&, const vec3& o, std::uint32_t mask) const override {
        // The answer rests on the geometry and on which textures are present, not on their
        // colours, so true can still go with a black result. The perfect lobes answer without
        // looking at o.
        if ((mask & lobe::reflection) && !reflection.empty()) return true;
        if ((mask & lobe::refraction) && !refraction.empty() && !transparent() && !total_internal_reflection(d))
            return true;
        if ((mask & lobe::transparent) && (!opacity.empty() || (!refraction.empty() && transparent()))) return true;
        float w = d.z * o.z;
        if (w > 0) {
            if ((mask & lobe::diffuse) && !diffuse.empty()) return true;
            // The same half-space test as in `with_other_lobes`: where the mirrored direction is
            // at a right angle or more to o, the Phong lobe is zero.
            return (mask & lobe::specular) && !specular.empty() && dot(mirror(d), o) > 0;
        }
        if (w < 0) {
            if ((mask & lobe::translucent) && !translucent.empty()) return true;
            return (mask & lobe::transmitted) && !transmitted.empty() && dot(refracted(d), o) > 0;
        }
        return false;
    }

    bool lobe_reflectance(const vec3& d, ShadingRecord& hit, shading_color& out, std::uint32_t lobe) const override {
        // The lookup matches one exact bit, so a combination of lobes finds no texture and the
        // call returns false with `out` untouched.
        const iconnector<texture>* t = lobe_handle(lobe);
        if (!t || t->empty()) return false;
        out = hooked(*t, d, hit);
        return true;
    }

    // Draws one lobe with the probabilities of `Probabilities`, then a direction inside it. The
    // weight is the lobe's value, cosine included, over the full density, and `record.pdf` is that
    // density; for a perfect lobe it is the selection probability alone. False means absorption,
    // no lobe with a share, or a glossy direction that fell on the wrong side of the surface.
    bool sample(const vec3& d, ShadingRecord& hit, ScatterRecord& record, vec3& out,
                shading_color& weight) const override {
        Lobes L(*this, d, hit, record, false);
        if (!(L.u > 0)) {
            record.survival_probability = 0;
            return false;
        }
        Probabilities P(L, record);
        // Kept before the random choice, so that even an absorbed sample leaves its figures for a
        // later density or roulette query.
        keep_probabilities(hit, L, P, record);
        record.survival_probability = P.survival;
        float r = record.generator->next();
        // The order must match the case numbers below. With diffuse 0.5, mirror 0.2 and specular
        // 0.1, a draw of 0.65 passes 0.5, falls below 0.7 and picks case 1, while 0.85 lies beyond
        // the total of 0.8 and picks nothing.
        const float sums[7] = {P.d, P.r, P.f, P.p, P.s, P.t, P.tr};
        int chosen = -1;
        float running = 0;
        for (int k = 0; k < 7; ++k) {
            running += sums[k];
            if (r < running) {
                chosen = k;
                break;
            }
        }
        // The share left over by the probabilities is absorption. A total that rounding leaves
        // just short of 1 can end here too.
        if (chosen < 0) return false;
        switch (chosen) {
            case 0:  // diffuse
            case 5: {  // translucent
                bool back = chosen == 5;
                float p = back ? P.t : P.d;
                vec3 o = record.importance_sampling ? sample_cosine_hemisphere(*record.generator)
                                                    : sample_hemisphere(*record.generator);
                // A cosine-weighted draw cancels the cosine and pi of the Lambert lobe, leaving 1
                // / p; a uniform one leaves 2 cos / p. With p = 0.5 and o.z = 0.6 the factors are
                // 2 and 2.4, the densities about 0.095 and 0.080. Both lines need o.z while it is
                // still positive, hence before the flip below.
                float factor = record.importance_sampling ? 1 / p : 2 * o.z / p;
                record.pdf = record.importance_sampling ? p * o.z * inv_pi : p * inv_two_pi;
                // The hemisphere is drawn about +z. Diffuse light must leave on d's side and
                // translucent light on the other, so the two cases flip under opposite signs of
                // d.z.
                if (back ? d.z > 0 : d.z < 0) o.z = -o.z;
                out = o;
                weight = (back ? L.ct : L.cd) * factor;
                record.sampled_lobe = back ? lobe::translucent : lobe::diffuse;
                break;
            }
            case 1:
                out = mirror(d);
                weight = L.cr / P.r;
                record.pdf = P.r;
                record.sampled_lobe = lobe::reflection;
                break;
            case 2: {
                out = refracted(d);
                float e = eta(d);
                // Radiance changes with the square of the index ratio as it crosses the interface,
                // so the colour is divided by e squared unless the caller wants it unscaled.
                // Entering an index of 1.5 from 1, the division is by 2.25.
                weight = record.unscaled_transmission ? L.cf / P.f : L.cf / (P.f * e * e);
                record.pdf = P.f;
                record.sampled_lobe = lobe::refraction;
                break;
            }
            case 3:
                out = vec3(-d.x, -d.y, -d.z);
                // `cf` is right here as well: the lobes load it from the refraction channel for
                // pass-through too.
                weight = L.cf / P.p;
                record.pdf = P.p;
                record.sampled_lobe = lobe::transparent;
                break;
            case 4: {
                vec3 m = mirror(d);
                out = sample_phong_lobe(*record.generator, m, L.ns);
                // A Phong lobe about a slanted axis reaches below the surface. Such a draw is
                // dropped, not redrawn, so its share of the energy is lost.
                if (!(d.z * out.z > 0)) return false;
                // The lobe's value carries (n + 2) / 2pi and the density (n + 1) / 2pi with the
                // same cosine power, so only (n + 2) / (n + 1) is left. For n = 1, a share of 0.5
                // and no attenuation the factor is 3 / (0.5 * 2) = 3.
                weight = L.cs * ((L.ns + 2) * attenuation(d, out, specular_attenuation(), false, &out) /
                                 (P.s * (L.ns + 1)));
                record.pdf = P.s * (L.ns + 1) * inv_two_pi * lobe_cosine_power(m, out, L.ns);
                record.sampled_lobe = lobe::specular;
                break;
            }
            default: {
                vec3 t = refracted(d);
                out = sample_phong_lobe(*record.generator, t, L.nt);
                if (!(d.z * out.z < 0)) return false;
                weight = L.ctr * ((L.nt + 2) * attenuation(d, out, transmitted_attenuation(), true, &out) /
                                  (P.tr * (L.nt + 1)));
                // The axis t has no unit length, but `lobe_cosine_power` divides by both lengths,
                // so the density holds.
                record.pdf = P.tr * (L.nt + 1) * inv_two_pi * lobe_cosine_power(t, out, L.nt);
                record.sampled_lobe = lobe::transmitted;
                break;
            }
        }
        if (record.forward_and_reverse) densities(d, out, L.ns, L.nt, P, record);
        return true;
    }

    bool sample_default(const vec3& d, ShadingRecord& hit, ScatterRecord& record, vec3& out,
                        shading_color& weight) const override {
        // The index lives in the record and is the only state carried from one call to the next.
        // Its ranges, in order: nd diffuse samples, one mirror, one refraction, one pass-through,
        // nt translucent, then the specular and the transmitted strata. With nd = 4, nt = 2 and 9
        // specular strata, the mirror is 4, refraction 5, pass-through 6, translucent 7 and 8,
        // specular 9 to 17, and transmitted starts at 18. False ends the sequence only once the
        // index reads `finished`; otherwise one sample was lost.
        std::uint32_t& i = record.sample_index;
        if (i == finished) return false;
        const std::uint32_t nd = record.diffuse_samples, nt = record.translucent_samples;
        // Counted lobes: a lobe whose sample count is 0 in the record is left out, and the
        // exponents are read whatever the lobes.
        Lobes L(*this, d, hit, record, true);
        if (!(L.u > 0)) {
            i = finished;
            return false;
        }
        // The strata of the glossy lobes (a power and an arc cosine each) only where
        // they are read: most calls sample a perfect lobe and return before them.
        const Strata ks_all = L.s > 0 ? strata(L.ns, record.specular_samples, nd) : Strata{0, 0};
        const std::uint32_t ks = ks_all.count;
        float P = 1;
        if (record.roulette_cap) {
            P = L.u;
            // The draw decides before any lobe is looked at; calls that go on have their weights
            // divided by P.
            if (!(record.generator->next() < L.u)) {
                const std::uint32_t glossy = strata(L.ns, record.specular_samples, nd).count +
                                             strata(L.nt, record.transmitted_samples, nt).count;
                // A dropped call still uses up its index. The last index is nd + nt + 2 + glossy:
                // with nd = 4, nt = 2 and 9 + 4 glossy strata it is 21. Both strata counts enter
                // whether or not their lobes have a share.
                i = i >= nd + nt + 2 + glossy ? finished : i + 1;
                return false;
            }
        }
        auto diffuse_like = [&](bool back, const shading_color& c, std::uint32_t n) {
            vec3 o = record.importance_sampling ? sample_cosine_hemisphere(*record.generator)
                                                : sample_hemisphere(*record.generator);
            float factor = record.importance_sampling ? 1 : 2 * o.z;
            // Each of the n samples carries 1/n of the lobe. Unlike in `sample`, no selection
            // probability appears, since every lobe gets its turn. The factor is taken before the
            // flip below, while o.z is positive.
            weight = c * (factor / (static_cast<float>(n) * P));
            if (back ? d.z > 0 : d.z < 0) o.z = -o.z;
            out = o;
            record.sampled_lobe = back ? lobe::translucent : lobe::diffuse;
            record.sampled_count = n;
        };
        auto perfect = [&](const vec3& o, const shading_color& w, std::uint32_t lobe_bit) {
            out = o;
            weight = w;
            record.sampled_lobe = lobe_bit;
            // A perfect lobe has a single direction, so one sample stands for all of it.
            record.sampled_count = 1;
        };
        // The tests from here on form a ladder. Those below use an upper bound alone, so an index
        // left at the start of an absent lobe's range falls through to the next lobe that has a
        // share.
        if (i < nd && L.d > 0) {
            diffuse_like(false, L.cd, nd);
            bool rest = L.r > 0 || L.f > 0 || L.p > 0 || L.s > 0 || L.t > 0 || L.tr > 0;
            // The sequence closes as soon as no later lobe has a share, which saves the caller an
            // empty last call.
            i = i + 1 >= nd && !rest ? finished : i + 1;
            return true;
        }
        if (i <= nd && L.r > 0) {
            perfect(mirror(d), L.cr / P, lobe::reflection);
            // Jumps straight past the mirror's index, even when it was reached early because there
            // was no diffuse lobe.
            i = L.f > 0 || L.p > 0 || L.s > 0 || L.t > 0 || L.tr > 0 ? nd + 1 : finished;
            return true;
        }
        if (i <= nd + 1 && L.f > 0) {
            float e = eta(d);
            perfect(refracted(d), record.unscaled_transmission ? L.cf / P : L.cf / (P * e * e), lobe::refraction);
            i = L.p > 0 || L.s > 0 || L.t > 0 || L.tr > 0 ? nd + 2 : finished;
            return true;
        }
        if (i <= nd + 2 && L.p > 0) {
            perfect(vec3(-d.x, -d.y, -d.z), L.cf / P, lobe::transparent);
            i = L.s > 0 || L.t > 0 || L.tr > 0 ? nd + 3 : finished;
            return true;
        }
        if (i <= nd + nt + 2 && L.t > 0) {
            diffuse_like(true, L.ct, nt);
            // The index may still lie below this range when the perfect lobes were absent. With nd
            // = 4 and translucent alone, the first call has i = 0, is lifted to 7 and leaves 8.
            i = std::max(i, nd + 3) + 1;
            if (i >= nd + 3 + nt && !(L.s > 0) && !(L.tr > 0)) i = finished;
            return true;
        }
        if (L.s > 0) {
            const std::uint32_t s0 = nd + nt + 3;
            i = std::max(i, s0);
            // At or beyond ks the index already belongs to the transmitted strata, and control
            // falls through to them.
            std::uint32_t j = i - s0;
            if (j < ks) {
                // Queues the two numbers that the next line's direction consumes, so nothing may
                // draw from the generator in between.
                stratify(*record.generator, j, ks_all.side);
                vec3 m = mirror(d);
                out = truncated_lobe(*record.generator, m, L.ns);
                // Advanced before the test below, so a direction under the surface costs its
                // stratum and the caller cannot loop on it.
                i = i + 1 >= s0 + ks && !(L.tr > 0) ? finished : i + 1;
                if (!(d.z * out.z > 0)) return false;
                // The cosine at which the lobe has dropped to a quarter of its peak, where
                // `truncated_lobe` cuts it off.
                float b = std::pow(0.25f, 1 / L.ns);
                // Cutting the lobe raises its density by 1 / (1 - b^(n+1)), which puts that factor
                // on the weight; dividing by 0.75 = 1 - b^n makes up for the missing tail. For n =
                // 128 the two nearly cancel and about 1.011 remains, close to the 130 / 129 of the
                // whole lobe; for n = 1 it is 1.875.
                weight = L.cs * ((L.ns + 2) * (1 - std::pow(b, L.ns + 1)) *
                                 attenuation(d, out, specular_attenuation(), false, &out) /
                                 (static_cast<float>(ks) * P * (L.ns + 1) * 0.75f));
                record.sampled_lobe = lobe::specular;
                record.sampled_count = ks;
                return true;
            }
        }
        if (!(L.tr > 0)) {
            i = finished;
            return false;
        }
        // `ks` is 0 when the specular lobe has no share, so the transmitted strata then begin
        // right after the translucent samples.
        const std::uint32_t t0 = nd + nt + 3 + ks;
        const Strata kt_all = strata(L.nt, record.transmitted_samples, nt);
        const std::uint32_t kt = kt_all.count;
        i = std::max(i, t0);
        std::uint32_t j = i - t0;
        // An index past the last stratum still gets a direction, just an unstratified one.
        if (j < kt) stratify(*record.generator, j, kt_all.side);
        vec3 t = refracted(d);
        out = truncated_lobe(*record.generator, t, L.nt);
        i = i + 1 >= t0 + kt ? finished : i + 1;
        if (!(d.z * out.z < 0)) return false;
        float b = std::pow(0.25f, 1 / L.nt);
        weight = L.ctr * ((L.nt + 2) * (1 - std::pow(b, L.nt + 1)) *
                          attenuation(d, out, transmitted_attenuation(), true, &out) /
                          (static_cast<float>(kt) * P * (L.nt + 1) * 0.75f));
        record.sampled_lobe = lobe::transmitted;
        record.sampled_count = kt;
        return true;
    }

    float pdf(const vec3& d, ShadingRecord& hit, const ScatterRecord& record, const vec3& o,
              bool restrict_to_sampled) const override {
        // The kept array holds the seven probabilities and survival in places 0 to 7 and the
        // exponents in 8 and 9. On a miss the figures are built again just as `sample` builds
        // them, so both routes give the density of the same distribution.
        const float* k = kept_figures(hit, record);
        if (!k) return worked_out_pdf(d, hit, record, o, restrict_to_sampled);
        return density(d, o, Probabilities(k), k[8], k[9], record, restrict_to_sampled);
    }

    float roulette_reflectance(const vec3& d, ShadingRecord& hit, const ScatterRecord& record) const override {
        const float* k = kept_figures(hit, record);
        // Place 7 is the survival probability: the total of all the shares, 1 minus the chance of
        // absorption.
        return k ? k[7] : worked_out_survival(d, hit, record);
    }

    std::int32_t kind() const override { return 10; }

    std::uint32_t active_lobes() const override {
        std::uint32_t lobes = 0;
        if (!diffuse.empty()) lobes |= lobe::diffuse;
        if (!specular.empty()) lobes |= lobe::specular;
        if (!translucent.empty()) lobes |= lobe::translucent;
        if (!transmitted.empty()) lobes |= lobe::transmitted;
        if (!reflection.empty()) lobes |= lobe::reflection;
        // One channel is reported under one of two bits, so the answer changes with the indices
        // and not just with the linked textures. The ambient channel is not reported.
        if (!refraction.empty()) lobes |= transparent() ? lobe::transparent : lobe::refraction;
        if (!opacity.empty()) lobes |= lobe::transparent;
        return lobes;
    }

    iconnector<texture> lobe_texture(std::uint32_t key) const override {
        // Opacity has its own key because `lobe_handle` never returns it.
        if (key == 256) return opacity;
        const iconnector<texture>* t = lobe_handle(key);
        return t ? *t : iconnector<texture>();
    }

    bool is_lobe_uniform() const override {
        for (const iconnector<texture>* t :
             {&ambient, &diffuse, &specular, &translucent, &transmitted, &reflection, &refraction, &opacity})
            if (!(*t)->is_uniform()) return false;
        return true;
    }

    // All four queries go through `glossy_share`: a null hit asks for the figure without a surface
    // point, and ~0u lets every lobe in.
    float average_albedo() const override { return glossy_share(nullptr, ~0u); }
    float average_lobe_albedo(std::uint32_t mask) const override { return glossy_share(nullptr, mask); }
    float albedo_at(ShadingRecord& hit) const override { return glossy_share(&hit, ~0u); }
    float lobe_albedo_at(ShadingRecord& hit, std::uint32_t mask) const override { return glossy_share(&hit, mask); }

    float index_of_refraction(iconnector<shading_color>*) const override {
        // 0 says that nothing passes through the surface, so there is no index to report.
        return !refraction.empty() || !transmitted.empty() ? index_of_refraction_ : 0;
    }
    bool set_index_of_refraction(float index, iconnector<shading_color>*) override {
        // What is set is the index of the medium outside, the other half of the ratio in `eta`;
        // the material's own index stays as it is. This can turn the refraction channel into
        // pass-through or back, since `transparent` compares the two.
        exterior_index = index;
        return (active_lobes() & (lobe::transmitted | lobe::refraction | lobe::transparent)) != 0;
    }

    // --- geometry of the lobes ---

    float eta(const vec3& d) const {
        // Index on the far side over index on d's side. For a material of 1.5 in a medium of 1
        // this is 1.5 seen from outside and 0.667 from inside; d.z = 0 counts as inside.
        return d.z > 0 ? index_of_refraction_ / exterior_index : exterior_index / index_of_refraction_;
    }
    bool total_internal_reflection(const vec3& d) const {
        float e = eta(d);
        // Compares the squared sine with the squared ratio, multiplied through by the squared
        // length, so d need not be a unit vector. From inside an index of 1.5 the limit is 0.444:
        // a sine of 0.8 (0.64) is reflected, one of 0.6 (0.36) gets through.
        return d.x * d.x + d.y * d.y >= e * e * dot(d, d);
    }
    // The refracted direction: the tangential part of -d, the refracted direction's
    // slope; not normalised.
    vec3 refracted(const vec3& d) const {
        float e = eta(d);
        if (e == 1.0f) return {-d.x, -d.y, -d.z};
        float len2 = dot(d, d);
        // Snell's law: the sine on the far side, worked out from a d of any length.
        float s = std::sqrt((d.x * d.x + d.y * d.y) / len2) / e;
        // At or beyond the critical angle the direction is laid into the surface plane, so a
        // transmitted Phong lobe still has an axis.
        if (s >= 1) return {-d.x, -d.y, 0};
        // Keeps the tangential part at its old length and stretches z to match, so the result is e
        // times as long as d. For d = (0.6, 0, 0.8) and e = 1.5, s is 0.4 and z about 1.375, which
        // makes (-0.6, 0, -1.375), of length 1.5.
        float z = e * std::sqrt((1 - s * s) * len2);
        if (z * d.z > 0) z = -z;
        return {-d.x, -d.y, z};
    }

    // Attenuation of a glossy lobe; `sampled` is set for a drawn unit direction,
    // which is used as it is.
    float attenuation(const vec3& d, const vec3& o, int code, bool transmitted_lobe, const vec3* sampled) const {
        if (code == cosine) return sampled ? std::fabs(sampled->z) : std::fabs(cosine_of(o));
        // Any code other than the first two, so 3 as well as `none`, means no attenuation.
        if (code != fresnel) return 1;
        float e = eta(d);
        vec3 dn = unit(d);
        vec3 on = sampled ? *sampled : unit(o);
        if (!transmitted_lobe) {
            // The squared cosine of half the angle between the directions, which is the angle of
            // incidence on a facet that would mirror one into the other. g is the squared cosine
            // behind that facet; when it is not positive, x = 0 makes both ratios 1 in size and
            // the reflectance full. Head on with e = 1.5, k, g and x are 1 and the result is 0.04.
            float k = (dot(dn, on) + 1) / 2;
            float g = 1 + (k - 1) / (e * e);
            float x = g > 0 ? std::sqrt(g / k) : 0;
            float rs = (1 - e * x) / (1 + e * x);
            float rp = (e - x) / (e + x);
            return (rs * rs + rp * rp) / 2;
        }
        // Straight through, p is -1 and x is 1 whatever e is; e = 1.5 then gives 3 * (1 / 6.25 + 1
        // / 6.25) = 0.96, which together with the 0.04 reflected head on makes 1.
        float p = dot(dn, on);
        float x = (e - p) / (1 - e * p);
        if (x <= 0) return 0;
        return 2 * e * x * (1 / ((1 + e * x) * (1 + e * x)) + 1 / ((e + x) * (e + x)));
    }

private:
    // Raw luminances of the requested lobes and the hooked colours, read once per call.
    struct Lobes {
        // One luminance per lobe, in the order diffuse, mirror, refraction, pass-through,
        // specular, translucent, transmitted, with their sum in u. A lobe that is not requested or
        // has no texture stays 0 and so gets no probability. f and p share the colour cf, because
        // at most one of them is set.
        float d = 0, r = 0, f = 0, p = 0, s = 0, t = 0, tr = 0, u = 0;
        shading_color cd, cr, cf, cs, ct, ctr;
        float ns = 0, nt = 0;
        // Whether a figure came from a channel read afresh or hinged on the view
        // (total internal reflection): then the figures hold for this view alone.
        bool view_bound = false;

        // Inline: a sample builds the lobes at every hit, mostly from kept reads.
        [[gnu::always_inline]] Lobes(const WhittedMaterial& m, const vec3& v, ShadingRecord& hit,
                                     const ScatterRecord& record, bool counted) {
            std::uint32_t mask = record.lobe_mask;
            // This bit in the mask lets the glossy lobes be sampled even when the material's own
            // sampling switches are off.
            bool glossy = (mask & lobe::glossy_sampling) != 0;
            const ChannelReads& kept = m.reads(v, hit);
            // An unused channel reads luminance 0, which no sample or density then looks
            // past: it is not read at all.
            if ((mask & lobe::diffuse) && !m.diffuse.empty() && (!counted || record.diffuse_samples > 0))
                d = read(kept, slot_diffuse, m.diffuse, v, hit, cd);
            if ((mask & lobe::reflection) && !m.reflection.empty())
                r = read(kept, slot_reflection, m.reflection, v, hit, cr);
            if (!m.refraction.empty()) {
                if ((mask & lobe::refraction) && !m.transparent()) {
                    // Set even when this view refracts, because another view of the same hit might
                    // be totally reflected and need other probabilities.
                    view_bound = true;
                    if (!m.total_internal_reflection(v)) f = read(kept, slot_refraction, m.refraction, v, hit, cf);
                }
                if ((mask & lobe::transparent) && m.transparent())
                    p = read(kept, slot_refraction, m.refraction, v, hit, cf);
            }
            if ((mask & lobe::specular) && !m.specular.empty() && ((m.flags & specular_sampling) || glossy) &&
                (!counted || record.specular_samples > 0))
                s = read(kept, slot_specular, m.specular, v, hit, cs);
            if ((mask & lobe::translucent) && !m.translucent.empty() && (!counted || record.translucent_samples > 0))
                t = read(kept, slot_translucent, m.translucent, v, hit, ct);
            if ((mask & lobe::transmitted) && !m.transmitted.empty() &&
                ((m.flags & transmitted_sampling) || glossy) && (!counted || record.transmitted_samples > 0))
                tr = read(kept, slot_transmitted, m.transmitted, v, hit, ctr);
            u = d + r + f + p + s + t + tr;
            // The exponents only where something reads them: a glossy lobe with a share,
            // or the strata of a counted sample (whatever the lobes).
            if (counted || !(s == 0 && tr == 0)) {
                ns = exponent(kept, slot_shininess, m.shininess, m.shininess_map, v, hit);
                nt = exponent(kept, slot_transmitted_shininess, m.transmitted_shininess,
                              m.transmitted_shininess_map, v, hit);
                // An exponent that was not kept comes from a view-dependent map, or from a hit
                // that keeps no reads, so figures built on it must not be reused.
                view_bound = view_bound || !(kept.kept >> slot_shininess & 1u) ||
                             !(kept.kept >> slot_transmitted_shininess & 1u);
            }
        }
        // A channel's luminance and hooked colour, kept or read afresh.
        [[gnu::always_inline]] float read(const ChannelReads& kept, unsigned slot, const iconnector<texture>& t,
                                          const vec3& v, ShadingRecord& hit, shading_color& colour) {
            if (kept.kept >> slot & 1u) {
                colour = kept.colour[slot];
                return kept.luminance[slot];
            }
            // A channel that had to be read afresh may answer differently for another view, which
            // bars the probabilities from being kept.
            view_bound = true;
            const Reading fresh = read_afresh(t, v, hit);
            colour = fresh.colour;
            return fresh.luminance;
        }
    };

    struct Probabilities {
        float d = 0, r = 0, f = 0, p = 0, s = 0, t = 0, tr = 0, survival = 0;
        Probabilities() = default;
        // As kept_figures keeps them.
        explicit Probabilities(const float* k)
            : d(k[0]), r(k[1]), f(k[2]), p(k[3]), s(k[4]), t(k[5]), tr(k[6]), survival(k[7]) {}
        Probabilities(const Lobes& L, const ScatterRecord& record) {
            // Under the roulette cap the luminances themselves serve as probabilities and the rest
            // is absorbed: diffuse 0.6 and mirror 0.2 give a survival of 0.8.
            if (record.roulette_cap && L.u <= record.probability_cap) {
                d = L.d, r = L.r, f = L.f, p = L.p, s = L.s, t = L.t, tr = L.tr;
                survival = L.u;
                return;
            }
            // Otherwise the shares are scaled to the caps, diffuse and glossy by one, the perfect
            // lobes by the other. With u = 0.8 and both caps 1, the same 0.6 and 0.2 become 0.75
            // and 0.25. This divides by u, so callers must first make sure that u is positive.
            float c = record.probability_cap / L.u, cs = record.specular_probability_cap / L.u;
            d = L.d * c, s = L.s * c, t = L.t * c, tr = L.tr * c;
            r = L.r * cs, f = L.f * cs, p = L.p * cs;
            survival = d + r + f + p + s + t + tr;
        }
    };

    // Sampling, roulette and the densities of the bidirectional weights ask a hit again
    // and again with one request: while every channel it reads is kept and nothing
    // hinges on the view, the request's probabilities and exponents are kept with the
    // hit's reads (slots: the seven probabilities, survival, the two exponents, the two
    // caps of the request; flags: whether the roulette cap applies). The kept figures
    // of the request, or null. Figures are kept only with this material's reads, so a
    // hit whose reads are another's has none to offer, and its reads are left to the
    // working-out.
    const float* kept_figures(const ShadingRecord& hit, const ScatterRecord& record) const {
        const ChannelReads& kept = hit.channel_reads;
        // These values are all that the probabilities depend on besides the reads, so a difference
        // in any one is a miss. The importance sampling switch is absent because it is applied
        // later, in the density.
        if (kept.owner != this || !kept.derived_valid || kept.derived_mask != record.lobe_mask ||
            kept.derived[10] != record.probability_cap || kept.derived[11] != record.specular_probability_cap ||
            kept.derived_flags != std::uint32_t(record.roulette_cap))
            return nullptr;
        return kept.derived;
    }
    void keep_probabilities(ShadingRecord& hit, const Lobes& L, const Probabilities& P,
                            const ScatterRecord& record) const {
        ChannelReads& kept = hit.channel_reads;
        // A hit that does not keep reads has no matching owner, so nothing is written to it.
        if (L.view_bound || kept.owner != this) return;
        float* k = kept.derived;
        // One set of figures per hit: a request with another mask or other caps overwrites the
        // last one. The places must agree with the `Probabilities` constructor, `pdf` and
        // `roulette_reflectance`.
        k[0] = P.d, k[1] = P.r, k[2] = P.f, k[3] = P.p, k[4] = P.s, k[5] = P.t, k[6] = P.tr, k[7] = P.survival;
        k[8] = L.ns, k[9] = L.nt, k[10] = record.probability_cap, k[11] = record.specular_probability_cap;
        kept.derived_mask = record.lobe_mask;
        kept.derived_flags = std::uint32_t(record.roulette_cap);
        kept.derived_valid = 1;
    }
    // The density and the roulette where the figures are not kept: worked out from the
    // lobes (and kept where they may be). Out of line: a hit's densities and roulette
    // mostly find them kept by its sample.
    [[gnu::noinline]] float worked_out_pdf(const vec3& d, ShadingRecord& hit, const ScatterRecord& record,
                                           const vec3& o, bool restrict_to_sampled) const {
        Lobes L(*this, d, hit, record, false);
        // Tested before `Probabilities`, which divides by the sum. With no lobe to sample, the
        // density is 0.
        if (!(L.u > 0)) return 0;
        Probabilities P(L, record);
        keep_probabilities(hit, L, P, record);
        return density(d, o, P, L.ns, L.nt, record, restrict_to_sampled);
    }
    [[gnu::noinline]] float worked_out_survival(const vec3& d, ShadingRecord& hit, const ScatterRecord& record) const {
        Lobes L(*this, d, hit, record, false);
        if (!(L.u > 0)) return 0;
        Probabilities P(L, record);
        keep_probabilities(hit, L, P, record);
        return P.survival;
    }
    // The density towards o with the request's probabilities, of the sampled lobe alone
    // with `restrict_to_sampled`.
    float density(const vec3& d, const vec3& o, Probabilities P, float ns, float nt, const ScatterRecord& record,
                  bool restrict_to_sampled) const {
        // P is a copy, so shares can be struck out here without touching the kept figures. For a
        // perfect lobe the answer is its selection probability, whatever o is. Without the
        // restriction the perfect lobes add nothing, since a spread density cannot express a
        // single direction.
        if (restrict_to_sampled) {
            std::uint32_t s = record.sampled_lobe;
            if (s == lobe::refraction) return P.f;
            if (s == lobe::transparent) return P.p;
            if (s == lobe::reflection) return P.r;
            if (s & (lobe::reflection | lobe::refraction | lobe::transparent)) return 0;
            if (!(s & lobe::diffuse)) P.d = 0;
            if (!(s & lobe::specular)) P.s = 0;
            if (!(s & lobe::translucent)) P.t = 0;
            if (!(s & lobe::transmitted)) P.tr = 0;
        }
        return glossy_density(d, o, ns, nt, P, record.importance_sampling);
    }

    struct Strata {
        std::uint32_t side;
        std::uint32_t count;
    };

    // Fewer strata for a sharp lobe, down to one; a wide lobe moves towards the wide count.
    static Strata strata(float m, std::uint32_t narrow, std::uint32_t wide) {
        // A lobe's width is the angle at which it falls to a quarter of its peak: about 0.147
        // radians for an exponent of 128 and 1.318 for 1. Those two are the ends between which the
        // count moves from narrow to wide.
        static const float a128 = std::acos(std::pow(0.25f, 1.0f / 128));
        static const float a1 = std::acos(0.25f);
        static const float k = 1 / (a1 - a128);
        float a = std::acos(std::pow(0.25f, 1 / m));
        float n;
        if (a <= a128) {
            // Sharper than 128, the count shrinks with the angle. With narrow = 16, an exponent of
            // 128 keeps 16; at 512 the angle is about half, n is about 8, its root rounds to 3 and
            // 9 strata result.
            n = static_cast<float>(narrow) * a / a128;
        } else {
            // The bound holds t at 1 for exponents below 1, whose lobes are wider than the wide
            // end.
            float t = std::fmin((a - a128) * k, 1.0f);
            n = static_cast<float>(narrow) * (1 - t) + static_cast<float>(wide) * t;
        }
        // The grid is square, so the count is rounded to a square and can differ from the
        // requested one: 10 becomes 3 x 3 = 9.
        auto q = static_cast<std::uint32_t>(std::sqrt(n) + 0.5f);
        if (q == 0) q = 1;
        return {q, q * q};
    }

    // The next two draws of the generator fall into cell j of a q x q grid.
    static void stratify(random& generator, std::uint32_t j, std::uint32_t q) {
        // The offsets are drawn before anything is queued, as queued numbers would otherwise be
        // handed straight back.
        float e1 = generator.next();
        float e2 = generator.next();
        float fq = static_cast<float>(q);
        // Pushed to the front, so the number queued last is drawn first: the column of the cell
        // goes to the azimuth, the row to the polar angle. For q = 3 and j = 5 the first draw lies
        // in the last third and the second in the middle third.
        generator.pending().push_front((static_cast<float>(j / q) + e2) / fq);
        generator.pending().push_front((static_cast<float>(j % q) + e1) / fq);
    }

    // Only the part of the Phong lobe above a quarter of its peak.
    static vec3 truncated_lobe(random& generator, const vec3& a, float m) {
        // Maps u from 0 to 1 onto cosines from 1 down to the cut. For m = 1 the cut is 0.25 and b1
        // is 0.9375, so u = 1 gives the root of 0.0625, again 0.25.
        float b1 = 1 - std::pow(std::pow(0.25f, 1 / m), m + 1);
        return draw_about(generator, a, [m, b1](float u) { return std::pow(1 - b1 * u, 1 / (m + 1)); });
    }

    [[gnu::always_inline]] static float cosine_of(const vec3& o) { return o.z / length(o); }
    static float phong_value(const vec3& a, const vec3& o, float m) {
        // The constant is m + 2, where the sampling density has m + 1: it makes the lobe integrate
        // to 1 together with a cosine about its axis.
        return (m + 2) * inv_two_pi * lobe_cosine_power(a, o, m);
    }

    // Slots of the channel reads a hit keeps for this material.
    enum : unsigned {
        // Each value is both an index into the kept colours and luminances and a bit position in
        // `kept`. Ambient and opacity have no slot.
        slot_diffuse,
        slot_specular,
        slot_reflection,
        slot_refraction,
        slot_translucent,
        slot_transmitted,
        slot_shininess,
        slot_transmitted_shininess,
    };

    static shading_color hooked(const iconnector<texture>& t, const vec3& v, ShadingRecord& hit) {
        return Oxel::ChannelColor(t, v, hit);
    }
    // The hit's reads of this material's channels, made at its first call at a hit
    // that keeps reads: every channel whose texture does not depend on the view is
    // read once and kept. A hit that keeps none answers no kept slot.
    const ChannelReads& reads(const vec3& v, ShadingRecord& hit) const {
        // The owner test makes repeated calls cheap: after the first one at a keeping hit, this
        // just returns the record.
        if (hit.channel_reads.owner != this && hit.channel_reads.keeping) read_channels(v, hit);
        return hit.channel_reads;
    }
    // Out of line: once per hit. A channel without a texture is never looked at (its
    // lobe is left out wherever the lobes are built), so it keeps nothing.
    [[gnu::noinline]] void read_channels(const vec3& v, ShadingRecord& hit) const {
        ChannelReads& r = hit.channel_reads;
        r.owner = this;
        // Whatever the hit held belonged to another owner, so the old slots and the derived
        // figures must go before this material's reads come in.
        r.kept = 0;
        r.derived_valid = 0;
        const Oxel::ColorHook& hook = Oxel::Material::color_hook();
        auto keep = [&](unsigned slot, const iconnector<texture>& t) {
            if (!t.empty()) Oxel::KeepChannel(r, slot, *t, v, hit, hook);
        };
        keep(slot_diffuse, diffuse);
        keep(slot_specular, specular);
        keep(slot_reflection, reflection);
        keep(slot_refraction, refraction);
        keep(slot_translucent, translucent);
        keep(slot_transmitted, transmitted);
        auto keep_exponent = [&](unsigned slot, float base, const iconnector<texture>& map) {
            // The slot's bit stays clear, so `exponent` evaluates the map at every request, with
            // the view of that request.
            if (!map.empty() && map->is_view_dependent()) return;
            // The luminance place holds the finished exponent, base plus map, not the map's
            // luminance alone.
            r.luminance[slot] = exponent(base, map, v, hit);
            r.kept |= std::uint32_t(1) << slot;
        };
        // Without a glossy channel only a counted sample reads the exponents, and it
        // keeps nothing.
        if (specular.empty() && transmitted.empty()) return;
        keep_exponent(slot_shininess, shininess, shininess_map);
        keep_exponent(slot_transmitted_shininess, transmitted_shininess, transmitted_shininess_map);
    }
    // A channel's hooked colour and its luminance before the hook, read afresh. Out of
    // line: the kept reads are the common case, and small enough to inline. Answered by
    // value, so that the lobes that take it stay out of memory.
    struct Reading {
        shading_color colour;
        float luminance;
    };
    [[gnu::noinline]] static Reading read_afresh(const iconnector<texture>& t, const vec3& v, ShadingRecord& hit) {
        Reading r;
        r.luminance = Oxel::ReadChannel(t, v, hit, r.colour);
        return r;
    }
    // A channel's hooked colour at the hit, kept or read afresh.
    [[gnu::always_inline]] shading_color channel(unsigned slot, const iconnector<texture>& t, const vec3& v,
                                                 ShadingRecord& hit) const {
        // Goes through `reads`, so the first call at a hit that keeps reads may read all the
        // channels, not just this one.
        const ChannelReads& r = reads(v, hit);
        if (r.kept >> slot & 1u) return r.colour[slot];
        return read_afresh(t, v, hit).colour;
    }
    static float exponent(float base, const iconnector<texture>& map, const vec3& v, ShadingRecord& hit) {
        // The map adds to the base value and does not replace it: a base of 128 and a map
        // luminance of 0.5 give 128.5. Without a map the base stands alone.
        if (map.empty()) return base;
        shading_color c;
        map->evaluate(v, hit, c);
        return base + luminance(c);
    }
    static float exponent(const ChannelReads& r, unsigned slot, float base, const iconnector<texture>& map,
                          const vec3& v, ShadingRecord& hit) {
        return r.kept >> slot & 1u ? r.luminance[slot] : exponent(base, map, v, hit);
    }

    const iconnector<texture>* lobe_handle(std::uint32_t lobe_bit) const {
        // Matches whole values, not bits within them. The refraction texture answers to exactly
        // one of its two lobes, depending on the indices; the other gets null.
        switch (lobe_bit) {
            case lobe::ambient: return &ambient;
            case lobe::diffuse: return &diffuse;
            case lobe::translucent: return &translucent;
            case lobe::specular: return &specular;
            case lobe::transmitted: return &transmitted;
            case lobe::reflection: return &reflection;
            case lobe::refraction: return transparent() ? nullptr : &refraction;
            case lobe::transparent: return transparent() ? &refraction : nullptr;
            default: return nullptr;
        }
    }

    // The rest of an evaluation: the Phong lobe about the mirrored (glossy 1) or the
    // refracted direction (glossy 2), then the perfect lobes. Out of line (and the
    // evaluation's last step), as most surfaces have neither.
    [[gnu::noinline]] std::uint32_t with_other_lobes(const vec3& d, ShadingRecord& hit, const vec3& o,
                                                     shading_color& out, std::uint32_t mask, shading_color sum,
                                                     std::uint32_t result, int glossy, bool perfect) const {
        if (glossy == 1) {
            vec3 m = mirror(d);
            // Beyond a right angle from the axis the lobe is zero, so its channel is not read and
            // its bit stays out of the result.
            if (dot(m, o) > 0) {
                float n = exponent(reads(d, hit), slot_shininess, shininess, shininess_map, d, hit);
                sum += channel(slot_specular, specular, d, hit) *
                       (phong_value(m, o, n) * attenuation(d, o, specular_attenuation(), false, nullptr));
                result |= lobe::specular;
            }
        } else if (glossy == 2) {
            vec3 t = refracted(d);
            if (dot(t, o) > 0) {
                float n = exponent(reads(d, hit), slot_transmitted_shininess, transmitted_shininess,
                                   transmitted_shininess_map, d, hit);
                sum += channel(slot_transmitted, transmitted, d, hit) *
                       (phong_value(t, o, n) * attenuation(d, o, transmitted_attenuation(), true, nullptr));
                result |= lobe::transmitted;
            }
        }
        if (perfect) {
            if ((mask & lobe::reflection) && !reflection.empty()) {
                // Perfect lobes add their plain channel colour, with no cosine and, for
                // refraction, no scaling by the index ratio.
                sum += channel(slot_reflection, reflection, d, hit);
                result |= lobe::reflection;
            }
            if (!refraction.empty()) {
                if ((mask & lobe::transparent) && transparent()) {
                    sum += channel(slot_refraction, refraction, d, hit);
                    result |= lobe::transparent;
                } else if ((mask & lobe::refraction) && !transparent() && !total_internal_reflection(d)) {
                    sum += channel(slot_refraction, refraction, d, hit);
                    result |= lobe::refraction;
                }
            }
        }
        // `sum` and `result` arrive with the diffuse part in them, so this covers the whole
        // evaluation.
        if (result) out = sum;
        return result;
    }

    // The density of the diffuse-side or the far-side lobes towards o.
    float glossy_density(const vec3& d, const vec3& o, float ns, float nt, const Probabilities& P,
                         bool importance) const {
        float density = 0;
        // A direction in the surface plane counts as the far side here.
        bool same_side = d.z * o.z > 0;
        float pl = same_side ? P.d : P.t;
        float pg = same_side ? P.s : P.tr;
        // The cosine-weighted density is cos / pi and the uniform one 1 / 2pi, each times the
        // lobe's share; these match the two ways `sample` draws the direction.
        if (pl > 0) density += importance ? pl * std::fabs(cosine_of(o)) * inv_pi : pl * inv_two_pi;
        // The glossy lobe's axis only where it has a share: most surfaces have none, and
        // the refracted axis costs two roots.
        if (!(pg > 0)) return density;
        return with_glossy_lobe(d, o, same_side ? ns : nt, pg, same_side, density);
    }
    // A density with the glossy lobe's share pg towards o added, where o lies inside the
    // lobe. Out of line: its power and axis would burden every density.
    [[gnu::noinline]] float with_glossy_lobe(const vec3& d, const vec3& o, float n, float pg, bool same_side,
                                             float density) const {
        // o may lie on the side the lobe belongs to and still be more than a right angle from the
        // axis; the lobe then adds nothing.
        vec3 axis = same_side ? mirror(d) : refracted(d);
        if (dot(axis, o) > 0) density += pg * (n + 1) * inv_two_pi * lobe_cosine_power(axis, o, n);
        return density;
    }

    // Forward and reverse densities of a sample, for bidirectional callers.
    void densities(const vec3& d, const vec3& out, float ns, float nt, const Probabilities& P,
                   ScatterRecord& record) const {
        std::uint32_t s = record.sampled_lobe;
        if (s & (lobe::reflection | lobe::refraction | lobe::transparent)) {
            // A perfect lobe has no spread, so both densities are the selection probability
            // already in `pdf`; that field must therefore be filled before this call.
            record.forward_pdf = record.reverse_pdf = record.pdf;
            return;
        }
        bool front = (s & (lobe::diffuse | lobe::specular)) != 0;
        float pl = front ? P.d : P.t;
        float pg = front ? P.s : P.tr;
        float forward = 0, reverse = 0;
        if (pl > 0) {
            if (record.importance_sampling) {
                // The diffuse lobe is where the two differ: forward uses the cosine of the sampled
                // direction, reverse that of the given one.
                forward = pl * std::fabs(cosine_of(out)) * inv_pi;
                reverse = pl * std::fabs(cosine_of(d)) * inv_pi;
            } else {
                forward = reverse = pl * inv_two_pi;
            }
        }
        if (pg > 0) {
            // The glossy term is the same in both sums. For the mirror axis, exchanging d and out
            // leaves the angle to the axis unchanged.
            forward = with_glossy_lobe(d, out, front ? ns : nt, pg, front, forward);
            reverse = with_glossy_lobe(d, out, front ? ns : nt, pg, front, reverse);
        }
        record.forward_pdf = forward;
        record.reverse_pdf = reverse;
    }

    // The share of glossy and perfect scattering in the whole.
    float glossy_share(ShadingRecord* hit, std::uint32_t mask) const {
        auto y = [&](const iconnector<texture>& t, std::uint32_t bit) {
            return (mask & bit) ? Oxel::AlbedoLuminance(t, hit) : 0.0f;
        };
        float yd = y(diffuse, lobe::diffuse), yt = y(translucent, lobe::translucent);
        float ys = y(specular, lobe::specular), ytr = y(transmitted, lobe::transmitted);
        float yr = y(reflection, lobe::reflection), yf = y(refraction, lobe::refraction);
        float total = yd + yt + ys + ytr + yr + yf;
        // Black or masked-out channels leave nothing to divide by, and the share is then 0.
        if (!(total > 0)) return 0;
        // A glossy lobe counts by its sharpness, n / (n + 2): 128 gives about 0.985 and 2 gives
        // 0.5. Diffuse and translucent light enters the total alone, so a purely diffuse material
        // answers 0. With diffuse and specular both 0.5 and a shininess of 128 the result is about
        // 0.49.
        return (ys * shininess / (shininess + 2) + ytr * transmitted_shininess / (transmitted_shininess + 2) + yr + yf) /
               total;
    }
};

}  // namespace x

namespace {

// The position of each name is its code in `Attenuation`, so the two orders must stay the same.
const char* const attenuation_names[3] = {"Cosine", "Fresnel", "None"};

x::string attenuation_text(int code) { return Oxel::ChoiceCodeText(code, attenuation_names); }

// A whole choice text, or an Integer whose two lowest bits are the code; other
// values are refused.
bool read_attenuation(const x::any& value, int& code) { return Oxel::ReadChoiceCode(value, attenuation_names, 3, code); }

// A number from an Integer, a Real or a Boolean; any other value is refused.
bool read_number(const x::any& value, float& out) {
    switch (value.get_type()) {
        case x::value_type::integer:
        case x::value_type::real:
        case x::value_type::boolean: out = value.get_real(); return true;
        default: return false;
    }
}

// Takes the same three types as `read_number`. On a refusal `out` is not written, so callers must
// check the result first.
bool read_switch(const x::any& value, bool& out) {
    switch (value.get_type()) {
        case x::value_type::integer:
        case x::value_type::real:
        case x::value_type::boolean: out = value.get_bool(); return true;
        default: return false;
    }
}

// The user-facing module: it adds names, parameters and panels to the scattering model and stores
// its settings directly in the inherited fields. A channel number from 0 to 8 means the same
// texture in the paths, the handle list, the panel rows and the factory below, so these must be
// changed together.
class CWhittedMaterial : public Oxel::MaterialFrame<CWhittedMaterial, x::WhittedMaterial, 9> {
public:
    static constexpr const char* module_name = "Whitted Material";
    static constexpr bool lists_links = true;
    static constexpr const char* channel_paths[9] = {
        "./Ambient/",    "./Diffuse/",     "./Specular/",      "./Reflection/",        "./Refraction/",
        "./Translucent/", "./Transmitted/", "./Shininess Map/", "./T. Shininess Map/",
    };

    CWhittedMaterial() = default;
    CWhittedMaterial(const x::iconnector<Oxel::Texture>* links, const unsigned* channels, unsigned count) {
        // The two arrays run in parallel, and an empty link leaves its channel unlinked, which
        // keeps that lobe switched off.
        for (unsigned k = 0; k < count; ++k)
            if (!links[k].empty()) link_texture(channels[k], links[k]);
    }

    x::iconnector<x::texture>& channel_texture(unsigned i) {
        x::iconnector<x::texture>* handles[9] = {&ambient,    &diffuse,     &specular,      &reflection,
                                                  &refraction, &translucent, &transmitted,   &shininess_map,
                                                  &transmitted_shininess_map};
        // There is no range check; i must be below 9.
        return *handles[i];
    }

    x::string GetModuleDescription() const override {
        return x::string(
            "A material for the basic aspects of reflectance using Phong model\n"
            "to setup the specular and transmitted components.");
    }

    static const Oxel::ParameterTable<CWhittedMaterial>& Parameters() {
        using C = CWhittedMaterial;
        // Builds a table entry from a pointer to a field: the getter copies the field out, and the
        // setter returns false for a value that is not a number and leaves the field alone.
        auto number = [](const char* name, float C::*field, const char* help) {
            return Oxel::param<C>(
                name, x::value_type::real, help, [field](C& m, x::any& v) { v = m.*field; },
                [field](C& m, const x::any& v) { return read_number(v, m.*field); });
        };
        auto flag = [](const char* name, std::uint16_t bit, const char* help) {
            return Oxel::param<C>(
                name, x::value_type::boolean, help, [bit](C& m, x::any& v) { v = (m.flags & bit) != 0; },
                [bit](C& m, const x::any& v) {
                    bool on;
                    if (!read_switch(v, on)) return false;
                    // Both switches and both attenuation codes share this word, so only the one
                    // bit is changed.
                    m.flags = static_cast<std::uint16_t>(on ? m.flags | bit : m.flags & ~bit);
                    return true;
                });
        };
        // The accessors belong to the base and are called on it: a call through a base
        // member pointer converted to C's type is one the vptr sanitizer misreads.
        using W = x::WhittedMaterial;
        auto attenuation = [](const char* name, int (W::*get)() const, void (W::*set)(int), const char* help) {
            return Oxel::param<C>(
                       name, x::value_type::string, help,
                       [get](C& m, x::any& v) { v = attenuation_text((static_cast<W&>(m).*get)()); },
                       [set](C& m, const x::any& v) {
                           int code;
                           // A refused value returns before the setter runs, so the old code stays
                           // and the unset `code` is never used.
                           if (!read_attenuation(v, code)) return false;
                           (static_cast<W&>(m).*set)(code);
                           return true;
                       })
                .with_choices({"Cosine", "Fresnel", "None"});
        };
        // Built at the first call and shared by all instances; the entries hold member pointers,
        // not addresses within one object.
        static const Oxel::ParameterTable<C> table = {
            number("Shininess", &C::shininess,
                   "The shininess refers to the polishing of the surface used in the specular component.\n"
                   "The higher the value, the more polished the surface is leading to smaller highlights.\n"
                   "Logical values should be between 1 (rough) and 128 (smooth) but higher values are\n"
                   "recommended when fuzzy reflections are used.")
                .in(Oxel::between(0, 1e6)),
            number("Transmitted Shininess", &C::transmitted_shininess,
                   "The transmitted shininess refers to the polishing of the inner side surface used in the\n"
                   "transmitted component. The higher the value, the smoother the inner surface is leading\n"
                   "to smaller transmitted highlights. Logical values should be between 1 (rough) and 128\n"
                   "(smooth) but higher values are recommended when fuzzy refractions are used.")
                .in(Oxel::between(0, 1e6)),
            number("Index of Refraction", &C::index_of_refraction_,
                   "The index of refraction refers to the inner part of the surface. When it is exactly 1,\n"
                   "the surface is considered to be transparent, while larger values correspond to materials\n"
                   "more \"dense\" than the air.")
                .in(Oxel::index_range),
            flag("Specular Sampling", x::WhittedMaterial::specular_sampling,
                 "This parameter corresponds to fuzzy reflections. When checked on, the surface will be\n"
                 "traced via Monte Carlo sampling, leading to severe noise in low accuracy settings.\n"
                 "It is recommended that the value of shininess is increased so that the noise is reduced\n"
                 "leading also to higher rendering speed."),
            flag("Transmitted Sampling", x::WhittedMaterial::transmitted_sampling,
                 "This parameter corresponds to fuzzy refractions. When checked on, the surface will be\n"
                 "traced via Monte Carlo sampling, leading to severe noise in low accuracy settings.\n"
                 "It is recommended that the value of transmitted shininess is increased so that the noise\n"
                 "is reduced leading also to higher rendering speed."),
            attenuation("Specular Attenuation", &C::specular_attenuation, &C::set_specular_attenuation,
                        "The attenuation type has to do with the way that fuzzy reflections are attenuated\n"
                        "according to the angle of the exiting rays. It has only meaning to setup this value when\n"
                        "specular sampling is on."),
            attenuation("Transmitted Attenuation", &C::transmitted_attenuation, &C::set_transmitted_attenuation,
                        "The attenuation type has to do with the way that fuzzy refractions are attenuated\n"
                        "according to the angle of the exiting rays. It has only meaning to setup this value when\n"
                        "transmitted sampling is on."),
        };
        return table;
    }

    // Two panels of eight rows: texture rows show a channel's child name.
    int GetParameterGroupCount(int) override { return 2; }
    x::string GetParameterGroupName(int group, int) override {
        return x::string(group == 0 ? "Reflectance" : group == 1 ? "Transmittance" : "");
    }
    int GetGroupParameterCount(int group, int) override { return group == 0 || group == 1 ? 8 : 0; }
    int GetGroupParameterKind(int group, int row, int) override {
        if (group != 0 && group != 1) return Oxel::row_none;
        // The first panel opens with five texture rows, the second with four; its fifth row is the
        // index of refraction, a plain value.
        int links = group == 0 ? 5 : 4;
        return row >= 0 && row < links ? Oxel::row_link : Oxel::row_value;
    }
    x::string GetGroupParameterName(int group, int row, int) override {
        // Channel numbers by panel and row. Rows 0 to 3 of the first are ambient, diffuse,
        // specular and the shininess map; those of the second are translucent, transmitted, its
        // shininess map and refraction.
        static const int children[2][4] = {{0, 1, 2, 7}, {5, 6, 8, 4}};
        static const int reflection_child = 3;
        static const char* const values[2][3] = {{"Specular Attenuation", "Shininess", "Specular Sampling"},
                                                 {"Transmitted Attenuation", "Transmitted Shininess",
                                                  "Transmitted Sampling"}};
        // Checked first because the row indexes the arrays below; an unknown panel or row gets an
        // empty name.
        if ((group != 0 && group != 1) || row < 0 || row > 7) return x::string();
        if (row < 4) return GetChildName(static_cast<unsigned>(children[group][row]));
        if (group == 0 && row == 4) return GetChildName(reflection_child);
        if (group == 1 && row == 4) return x::string("Index of Refraction");
        // Rows 5 to 7 take entries 0 to 2. The texts repeat the parameter names in the table above
        // and must change with them.
        return x::string(values[group][row - 5]);
    }
};

}  // namespace

OXEL_MODULE(CWhittedMaterial)

namespace Oxel {

x::iconnector<Material> NewWhittedMaterial(const x::iconnector<Texture>& ambient, const x::iconnector<Texture>& diffuse,
                                           const x::iconnector<Texture>& specular,
                                           const x::iconnector<Texture>& reflection,
                                           const x::iconnector<Texture>& refraction, float shininess,
                                           float index_of_refraction, bool specular_sampling) {
    const x::iconnector<Texture> links[5] = {ambient, diffuse, specular, reflection, refraction};
    // These are the module's channel numbers. The translucent and transmitted channels and both
    // shininess maps stay unlinked.
    const unsigned channels[5] = {0, 1, 2, 3, 4};
    auto* m = new CWhittedMaterial(links, channels, 5);
    m->shininess = shininess;
    m->index_of_refraction_ = index_of_refraction;
    // Replaces the whole word, so both attenuations are cosine and transmitted sampling is off.
    m->flags = specular_sampling ? x::WhittedMaterial::specular_sampling : 0;
    return x::iconnector<Material>::owning(m);
}

}  // namespace Oxel
