/*
 * Scatters light at a smooth boundary between two media as a mirror reflection and a refraction,
 * with optional Fresnel weighting and dispersion by wavelength or by colour channel. Free
 * functions turn a direction and an index ratio into the refracted direction and the Fresnel
 * factors; lobes() combines these with the channel colours into shares, on which sampling, pdf and
 * roulette are based. sample picks one branch at random, while sample_default steps through the
 * branches over repeated calls, keeping its position in the caller's record. Directions point away
 * from the surface, with z along the normal.
 */
#include "modules/materials/dielectric.h"

#include "core/math/random.h"
#include "modules/materials/material_frame.h"

#include <cmath>

namespace x {

namespace {

constexpr std::uint32_t finished = ~std::uint32_t(0);
constexpr std::uint32_t perfect_lobes = lobe::reflection | lobe::refraction | lobe::transparent;

inline vec3 mirror(const vec3& d) { return {-d.x, -d.y, d.z}; }

}  // namespace

// The tangential part is only negated and z alone is solved for, so the result has eta times the
// length of d and is not normalised. For d = (0.6, 0, 0.8) and eta 1.5 the sine q is 0.4, tz is
// -1.375 and the length is 1.5.
vec3 refracted_direction(const vec3& d, float eta) {
    if (eta == 1.0f) return {-d.x, -d.y, -d.z};
    const double s2 = double(d.x) * d.x + double(d.y) * d.y;
    const double l2 = s2 + double(d.z) * d.z;
    const double q = std::sqrt(s2 / l2) / eta;
    // At or beyond the critical angle (q >= 1) tz stays 0 and the result lies in the surface, so
    // callers test for total reflection before they follow it.
    float tz = 0;
    if (q < 1) {
        tz = static_cast<float>(eta * std::sqrt((1 - q * q) * l2));
        if (d.z * tz > 0) tz = -tz;
    }
    return {-d.x, -d.y, tz};
}

Fresnel fresnel_factors(const vec3& d, const vec3& t, float eta) {
    double w = 1;
    if (d.z != 0.0f) {
        const double ld = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
        const double lt = std::sqrt(double(t.x) * t.x + double(t.y) * t.y + double(t.z) * t.z);
        // The ratio of the two cosines; the lengths are divided out because t from
        // refracted_direction is not a unit vector.
        w = std::fabs(t.z * ld / (d.z * lt));
    }
    const FresnelAmplitudes r = fresnel_amplitudes(eta, w);
    const double f = (r.rs * r.rs + r.rp * r.rp) / 2;
    const double a = eta * w;
    // Mean of the transmitted power of both polarisations, computed directly rather than as 1 - f.
    // Along the normal with eta 1.5, w is 1 and a is 1.5, which gives 3 * (0.16 + 0.16) = 0.96.
    const double transmitted = w > 0 ? 2 * a * (1 / ((1 + a) * (1 + a)) + 1 / ((eta + w) * (eta + w))) : 0;
    return {static_cast<float>(f), static_cast<float>(transmitted)};
}

namespace dispersion {

// Two straight segments that meet at the green line, where the result is exactly channels.g.
// Wavelengths beyond the red or blue line are extrapolated, so the result can leave the range of
// the three channels and sample tests it again.
float index_at(const shading_color& channels, float wavelength) {
    if (wavelength > green_line)
        return channels.g + (channels.r - channels.g) * (wavelength - green_line) / (red_line - green_line);
    return channels.g + (channels.b - channels.g) * (wavelength - green_line) / (blue_line - green_line);
}

shading_color wavelength_color(float l) {
    // Written as a negated range test so that NaN gives black too.
    if (!(l >= 400 && l <= 700)) return {0, 0, 0};
    // Scales that bring each channel's mean over [400, 700] nm close to 1.
    constexpr float red = 1.79f, green = 2.03344f, blue = 3.0967f;
    // Fades both ends of the spectrum: f is 0.65 at 400 nm, rises to 1 at 420, holds until 650 and
    // falls to about 0.73 at 700. The segments below rely on being tested in ascending order.
    float f = 1;
    if (l < 420)
        f = 0.3f + 0.0175f * (l - 380);
    else if (l > 650)
        f = 0.3f + 0.005384615f * (780 - l);
    if (l < 440) return {red * 1.7f * f * (440 - l) / 60, 0, blue * f};
    if (l < 490) return {0, green * 0.02f * (l - 440), blue};
    if (l < 510) return {0, green, blue * 0.05f * (510 - l)};
    if (l < 580) return {red * 0.014285714f * (l - 510), green, 0};
    if (l < 645) return {red, green * 0.015384615f * (645 - l), 0};
    return {red * f, 0, 0};
}

}  // namespace dispersion

// --- indices ---

void DielectricMaterial::set_index(float value) {
    if (!inner_channels.empty()) {
        shading_color& c = *inner_channels;
        // Taken before inner_index is overwritten. Moving the channels together keeps their spread
        // but not the Abbe number: 1.49, 1.5, 1.52 set to 1.6 become 1.59, 1.6, 1.62, and the
        // number goes from 16.7 to 20.
        const float shift = value - inner_index;
        c.r += shift;
        c.g += shift;
        c.b += shift;
    }
    inner_index = value;
}

void DielectricMaterial::set_channel_indices(const iconnector<shading_color>& channels) {
    inner_channels = channels;
    // The scalar index follows green; an empty handle ends the dispersion and leaves the scalar as
    // it was.
    if (!channels.empty()) inner_index = channels->g;
}

bool DielectricMaterial::set_abbe_number(float v) {
    const float n = inner_index;
    // An index of 1 has no spread to scale and a number of 0 would divide by zero. A refused call
    // leaves the indices unchanged.
    if (n == 1.0f || v == 0.0f) return false;
    const float step = (n - 1) / static_cast<float>(v * -170.2);  // index change per nanometre
    // Red lies 67 nm above green and blue 103.2 nm below, 170.2 nm in all, so blue minus red is (n
    // - 1) / v. For n 1.5 and v 50 the channels are about 1.4961, 1.5 and 1.5061, a spread of
    // 0.01, from which abbe_number reads 50 again.
    const shading_color channels(n + 67 * step, n, n - 103.2f * step);
    // A tiny Abbe number spreads the channels past 0 (or past any float): indices
    // refused when set one by one are refused here too.
    if (!usable_index(channels.r) || !usable_index(channels.b)) return false;
    if (inner_channels.empty()) inner_channels = iconnector<shading_color>::owning(new shading_color(n, n, n));
    *inner_channels = channels;
    return true;
}

float DielectricMaterial::abbe_number() const {
    if (inner_channels.empty()) return 0;
    const shading_color& c = *inner_channels;
    const float spread = c.b - c.r;
    // 0 stands for no dispersion, and also for channels whose index does not rise towards blue.
    return spread > 0 ? (c.g - 1) / spread : 0;
}

float DielectricMaterial::index_of_refraction(iconnector<shading_color>* channels) const {
    // Without a refraction texture the index is reported as 0 and the caller's channels are left
    // untouched.
    if (refraction.empty()) return 0;
    if (channels) *channels = inner_channels;
    return inner_index;
}

// An enclosing index that is not a positive number (a global medium of index 0)
// would make every ratio infinite: the previous one stays.
bool DielectricMaterial::set_index_of_refraction(float index, iconnector<shading_color>* channels) {
    // The outer channels are replaced even when the index itself is refused; a null pointer clears
    // them.
    outer_channels = channels ? *channels : iconnector<shading_color>();
    if (usable_index(index)) outer_index = index;
    return true;
}

// --- the two lobes at one direction ---

// The colours and luminances of the requested perfect lobes, the refracted direction
// and the Fresnel factors; pr and pt are the lobes' shares (luminance x factor).
struct DielectricMaterial::Lobes {
    shading_color cr{0, 0, 0}, ct{0, 0, 0};
    float lr = 0, lt = 0;
    // Worked out only when the refraction lobe is requested.
    bool total_reflection = false;
    vec3 t;
    // Stays at 1, 1 without Fresnel weighting and under total reflection; in the latter case lt is
    // 0, so pt is 0 and the reflection takes everything.
    Fresnel f{1, 1};
    float pr = 0, pt = 0;
};

DielectricMaterial::Lobes DielectricMaterial::lobes(const vec3& d, ShadingRecord& hit, std::uint32_t mask,
                                                    float eta) const {
    Lobes L;
    if (mask & lobe::reflection) L.lr = Oxel::ReadChannel(reflection, d, hit, L.cr);
    if (mask & lobe::refraction) {
        L.total_reflection = totally_reflects(d, eta);
        if (!L.total_reflection) L.lt = Oxel::ReadChannel(refraction, d, hit, L.ct);
    }
    L.t = refracted_direction(d, eta);
    if (fresnel && !L.total_reflection) L.f = fresnel_factors(d, L.t, eta);
    L.pr = L.lr * L.f.reflectance;
    L.pt = L.lt * L.f.transmittance;
    return L;
}

// --- scattering ---

std::uint32_t DielectricMaterial::evaluate(const vec3& d, ShadingRecord& hit, const vec3&, shading_color& out,
                                           std::uint32_t mask) const {
    if (!(mask & perfect_lobes)) return 0;
    // The incoming direction is ignored and the scalar indices are used, so the result is the
    // lobes' colour times their factors, without a density or the eta squared scale that the
    // samplers apply.
    const float eta = relative_index(d, inner_index, outer_index);
    const vec3 t = refracted_direction(d, eta);
    const Fresnel f = fresnel ? fresnel_factors(d, t, eta) : Fresnel{1, 1};
    std::uint32_t result = 0;
    if ((mask & lobe::reflection) && !reflection.empty()) {
        out = Oxel::ChannelColor(reflection, d, hit) * f.reflectance;
        result = lobe::reflection;
    }
    if (refraction.empty()) return result;
    std::uint32_t passing;
    // Transparent is tested first, so a request for both bits reports transparent and the
    // refraction colour is added once.
    if ((mask & lobe::transparent) && transparent())
        passing = lobe::transparent;
    else if ((mask & lobe::refraction) && !totally_reflects(d, eta))
        passing = lobe::refraction;
    else
        return result;
    shading_color c = Oxel::ChannelColor(refraction, d, hit) * f.transmittance;
    // out is written by the first lobe and added to by the second, so the caller need not clear
    // it.
    if (result)
        out += c;
    else
        out = c;
    return result | passing;
}

// True exactly when evaluate would return a nonzero mask, but found without reading a texture.
bool DielectricMaterial::can_scatter(const vec3& d, ShadingRecord&, const vec3&, std::uint32_t mask) const {
    if (!(mask & perfect_lobes)) return false;
    if ((mask & lobe::reflection) && !reflection.empty()) return true;
    if (refraction.empty()) return false;
    if ((mask & lobe::refraction) && !totally_reflects(d, relative_index(d, inner_index, outer_index))) return true;
    return (mask & lobe::transparent) && transparent();
}

bool DielectricMaterial::lobe_reflectance(const vec3& d, ShadingRecord& hit, shading_color& out,
                                          std::uint32_t lobe) const {
    const iconnector<texture>* t = nullptr;
    // Lobes are compared for equality, so a mask of several bits matches nothing. The colour is
    // the texture's own, without Fresnel factors.
    if (lobe == lobe::reflection && !reflection.empty())
        t = &reflection;
    else if (!refraction.empty() && (lobe == lobe::refraction || (lobe == lobe::transparent && transparent())))
        t = &refraction;
    if (!t) return false;
    out = Oxel::ChannelColor(*t, d, hit);
    return true;
}

bool DielectricMaterial::sample(const vec3& d, ShadingRecord& hit, ScatterRecord& record, vec3& out,
                                shading_color& weight) const {
    // A path keeps one wavelength from its first dispersive refraction on; it is drawn
    // here when none is chosen yet (any value not above 0), and kept only by the
    // refraction that applies its colour filter, so that a kept wavelength always
    // means a tinted path.
    const float entry_wavelength = record.wavelength;
    bool drawn = false;
    float inner = inner_index, outer = outer_index;
    if (dispersive()) {
        if (!(record.wavelength > 0)) {
            record.wavelength = dispersion::draw_wavelength(record.generator->next());
            drawn = true;
        }
        // A side without channels keeps its scalar index, so one dispersive medium is enough.
        if (!inner_channels.empty()) inner = dispersion::index_at(*inner_channels, record.wavelength);
        if (!outer_channels.empty()) outer = dispersion::index_at(*outer_channels, record.wavelength);
    }
    auto absorbed = [&] {
        // Only a wavelength drawn in this call is undone; one that arrived with the path stays.
        if (drawn) record.wavelength = entry_wavelength;
        return false;
    };
    if (!usable_index(inner) || !usable_index(outer)) {
        record.survival_probability = 0;
        return absorbed();
    }
    const float eta = relative_index(d, inner, outer);
    const Lobes L = lobes(d, hit, record.lobe_mask, eta);
    float pr = L.pr, pt = L.pt;
    const float m = pr + pt;
    if (!(m > 0)) {
        record.survival_probability = 0;
        return absorbed();
    }
    // While the shares sum to at most 1 they serve directly as probabilities, and the rest is
    // absorption. Otherwise they are scaled to sum to the cap: shares 0.1 and 0.4 with a cap of
    // 0.9 become 0.18 and 0.72, leaving 0.1 for absorption.
    if (record.roulette_cap && m <= 1) {
        record.survival_probability = m;
    } else {
        const float cap = record.specular_probability_cap;
        pr *= cap / m;
        pt *= cap / m;
        record.survival_probability = cap;
    }
    // One number decides everything: below pr reflects, the next pt refracts, the remainder is
    // absorbed.
    const float u = record.generator->next();
    if (u < pr) {
        out = mirror(d);
        weight = L.cr * (L.f.reflectance / pr);
        record.pdf = pr;
        record.sampled_lobe = lobe::reflection;
        if (drawn) record.wavelength = entry_wavelength;
    } else if (u < pr + pt) {
        out = L.t;
        // Radiance changes with the square of the index ratio across the boundary; eta 1.5 gives a
        // scale of 0.444.
        const float scale = record.unscaled_transmission ? 1 : 1 / (eta * eta);
        weight = L.ct * (L.f.transmittance * scale / pt);
        // The filter is applied only by the refraction that drew the wavelength; later ones on the
        // path must not tint it again.
        if (drawn) weight *= dispersion::wavelength_color(record.wavelength);
        record.pdf = pt;
        record.sampled_lobe = transparent() ? lobe::transparent : lobe::refraction;
    } else {
        return absorbed();
    }
    if (record.forward_and_reverse) record.forward_pdf = record.reverse_pdf = record.pdf;
    return true;
}

// The branches of one hit in turn: the reflection, then the refraction, or one
// refraction per colour channel when the indices differ by channel and the caller
// asks for dispersion. Each branch carries its whole share: a channel's branch holds
// that channel alone.
bool DielectricMaterial::sample_default(const vec3& d, ShadingRecord& hit, ScatterRecord& record, vec3& out,
                                        shading_color& weight) const {
    // A reference into the record: each call leaves here the branch the next call is to try, or
    // the finished mark.
    std::uint32_t& i = record.sample_index;
    const float eta = relative_index(d, inner_index, outer_index);
    const Lobes L = lobes(d, hit, record.lobe_mask, eta);
    const bool split = record.dispersion_splitting != 0 && dispersive();
    if (!(L.pr > 0) && !(L.pt > 0)) {
        i = finished;
        return false;
    }
    // Under the cap a branch survives with probability min(P, 1) and is divided by it.
    float p = 1;
    if (record.roulette_cap) {
        p = std::fmin(L.pr + L.pt, 1.0f);
        // A branch lost to roulette still moves the index on, otherwise the caller would be
        // offered the same branch again.
        if (!(record.generator->next() < p)) {
            if (split)
                i = i <= 2 && L.pt > 0 ? i + 1 : finished;
            else
                i = i == 0 && L.pt > 0 ? 1 : finished;
            return false;
        }
    }
    if (i == 0 && L.pr > 0) {
        out = mirror(d);
        weight = L.cr * (L.f.reflectance / p);
        i = L.pt > 0 ? 1 : finished;
        record.sampled_lobe = lobe::reflection;
        record.sampled_count = 1;
        return true;
    }
    if (!split) {
        const float scale = record.unscaled_transmission ? 1 : 1 / (eta * eta);
        out = L.t;
        weight = L.ct * (L.f.transmittance * scale / p);
        i = finished;
        record.sampled_count = 1;
        record.sampled_lobe = transparent() ? lobe::transparent : lobe::refraction;
        return true;
    }
    // With nothing to reflect, the series starts at the first channel in this same call.
    if (i == 0) i = 1;
    // The channels the caller still carries (all three when it names none), numbered
    // from 1; the running index picks one.
    static const float all_channels[3] = {1, 1, 1};
    const float* carried = record.channel_weights ? record.channel_weights : all_channels;
    std::uint32_t count = 0;
    int chosen = -1;
    // Counts the carried channels and notes the one whose number is i. With weights (1, 0, 1), i =
    // 1 picks red, i = 2 picks blue, and count ends at 2.
    for (int k = 0; k < 3; ++k)
        if (carried[k] > 0 && ++count == i) chosen = k;
    const std::uint32_t index = i;
    // Advanced before the exits below, so a channel that cannot refract is skipped without ending
    // the series.
    i = index < count ? index + 1 : finished;
    if (chosen < 0) return false;
    const float channel[3] = {L.ct.r, L.ct.g, L.ct.b};
    // Each side's index at this channel: a medium without channel indices has one index.
    const auto at = [chosen](const iconnector<shading_color>& c, float scalar) {
        if (c.empty()) return scalar;
        return chosen == 0 ? c->r : chosen == 1 ? c->g : c->b;
    };
    const float inner = at(inner_channels, inner_index), outer = at(outer_channels, outer_index);
    if (!usable_index(inner) || !usable_index(outer)) return false;
    const float eta_k = relative_index(d, inner, outer);
    // Past this channel's critical angle there is no refracted ray.
    if (totally_reflects(d, eta_k)) return false;
    out = refracted_direction(d, eta_k);
    const float scale = record.unscaled_transmission ? 1 : 1 / (eta_k * eta_k);
    weight = shading_color(0, 0, 0);
    // The Fresnel factor comes from the scalar indices; only the direction and the scale use the
    // channel's own.
    const float w = channel[chosen] * L.f.transmittance * scale / p;
    if (chosen == 0) weight.r = w;
    if (chosen == 1) weight.g = w;
    if (chosen == 2) weight.b = w;
    record.sampled_lobe = lobe::refraction;
    record.sampled_count = count;
    return true;
}

float DielectricMaterial::pdf(const vec3& d, ShadingRecord& hit, const ScatterRecord& record, const vec3&,
                              bool sampled_lobe_only) const {
    // Mirror and refraction are single directions with no density over the hemisphere. What can be
    // returned is the discrete probability of the lobe named in the record.
    if (!sampled_lobe_only) return 0;
    const Lobes L = lobes(d, hit, record.lobe_mask, relative_index(d, inner_index, outer_index));
    const float p = L.pr + L.pt;
    if (!(p > 0)) return 0;
    // The same scaling as in sample: shares 0.1 and 0.4 with a cap of 0.9 give 1.8, hence 0.72 for
    // the refraction.
    const float scale = record.roulette_cap && p <= 1 ? 1 : record.specular_probability_cap / p;
    const std::uint32_t s = record.sampled_lobe;
    if (s == lobe::refraction || s == lobe::transparent) return L.pt * scale;
    if (s == lobe::reflection) return L.pr * scale;
    return 0;
}

float DielectricMaterial::roulette_reflectance(const vec3& d, ShadingRecord& hit, const ScatterRecord& record) const {
    const Lobes L = lobes(d, hit, record.lobe_mask, relative_index(d, inner_index, outer_index));
    const float p = L.pr + L.pt;
    if (!(p > 0)) return 0;
    // The survival probability by the rule of sample, taken at the scalar indices without drawing
    // a wavelength.
    return record.roulette_cap && p <= 1 ? p : record.specular_probability_cap;
}

std::uint32_t DielectricMaterial::active_lobes() const {
    std::uint32_t lobes = reflection.empty() ? 0 : lobe::reflection;
    if (!refraction.empty()) lobes |= transparent() ? lobe::refraction | lobe::transparent : lobe::refraction;
    return lobes;
}

iconnector<texture> DielectricMaterial::lobe_texture(std::uint32_t lobe) const {
    if (lobe == lobe::refraction) return refraction;
    // The transparent lobe has no texture of its own and borrows the refraction's.
    if (lobe == lobe::transparent) return transparent() ? refraction : iconnector<texture>();
    if (lobe == lobe::reflection) return reflection;
    return iconnector<texture>();
}

bool DielectricMaterial::is_lobe_uniform() const { return refraction->is_uniform() && reflection->is_uniform(); }

}  // namespace x
