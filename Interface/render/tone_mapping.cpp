/*
 * Turns floating-point render colours into display colours and keeps the settings for this in step
 * with the kernel's tone filter. A ToneCurve copies the atomic record once and Map works on that
 * copy, so many pixels can share one set of settings; ToneMapColor takes a fresh copy for each
 * colour. The filter functions carry the settings across by parameter name, with the method
 * shifted by 2. InstallToneFilter picks the source: a filter found in the kernel's list fills the
 * record, a newly made one is filled from it.
 */
#include "Interface/render/tone_mapping.h"

#include "core/object/any.h"
#include "engine/kernel/kernel.h"

#include <algorithm>
#include <cmath>

DisplayToneRecord DisplayToneState;
std::atomic<bool> applyDefaultGammaCorrection{true};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Powers and exponentials in double precision, rounded back to single.
inline float power(float x, float exponent) {
    return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(exponent)));
}
inline float exponential(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }

// x^(1/g) for x > 0, else 0; the power is skipped when g is exactly 1.
inline float gamma_channel(float x, float g, float inverse_g) {
    // The negated test also sends NaN to 0; a plain x <= 0 would let it through to the power.
    if (!(x > 0.0f)) return 0.0f;
    return g == 1.0f ? x : power(x, inverse_g);
}

// Applies the exponential curve to the largest channel and rebuilds the colour around it, so hue
// and saturation stay those of the input. With dark and bright at 1, (2, 1, 0) has v = 2, s = 1
// and hue 30; mapped is 1 - e^-2, about 0.865, and the result is about (0.865, 0.432, 0).
x::rgbf exponential_hsv(const x::rgbf& c, float dark, float bright) {
    float v = std::max(c.r, std::max(c.g, c.b));
    float n = std::min(c.r, std::min(c.g, c.b));
    float mapped = 1.0f - exponential(-v * dark) * bright;
    // Leaves before the division by v. The exponential is 1 here, so the grey is 1 - bright, which
    // is black when bright is 1.
    if (v == 0.0f) return {mapped, mapped, mapped};
    float s = (v - n) / v;
    // A grey has v == n, so the hue formulas below would divide by zero.
    if (s == 0.0f) return {mapped, mapped, mapped};
    float hue;
    if (v == c.r) hue = 60.0f * (c.g - c.b) / (v - n);
    else if (v == c.g) hue = 60.0f * ((c.b - c.r) / (v - n) + 2.0f);
    else hue = 60.0f * ((c.r - c.g) / (v - n) + 4.0f);
    // Red with more blue than green gives a negative angle: (1, 0, 0.5) yields -30, which becomes
    // 330 and falls into sector 5.
    if (hue < 0.0f) hue += 360.0f;
    float h = hue / 60.0f;
    float i = std::floor(h);
    float f = h - i;
    float p = mapped * (1.0f - s), q = mapped * (1.0f - s * f), t = mapped * (1.0f - s * (1.0f - f));
    switch (static_cast<int>(i)) {
    case 0: return {mapped, t, p};
    case 1: return {q, mapped, p};
    case 2: return {p, mapped, t};
    case 3: return {p, q, mapped};
    case 4: return {t, p, mapped};
    default: return {mapped, p, q};
    }
}

}  // namespace

ToneCurve ToneCurve::FromState() {
    const DisplayToneRecord& s = DisplayToneState;
    // Aggregate initialisation matches by position, so the loads must keep the order in which
    // ToneCurve declares its fields.
    return {s.method.load(relaxed),           s.exposure.load(relaxed),         s.gamma.load(relaxed),
            s.reverseGamma.load(relaxed),     s.darkMultiplier.load(relaxed),   s.brightMultiplier.load(relaxed),
            s.reverseCorrection.load(relaxed)};
}

x::rgbf ToneCurve::Map(x::rgbf c) const {
    if (reverseCorrection) {
        if (reverseGamma != 1.0f) {
            // With reverseGamma 2.2, a channel of 0.5 becomes 0.5^(1/2.2), about 0.73, before the
            // method sees it.
            float inverse = 1.0f / reverseGamma;
            c = {gamma_channel(c.r, reverseGamma, inverse), gamma_channel(c.g, reverseGamma, inverse),
                 gamma_channel(c.b, reverseGamma, inverse)};
        } else {
            // No power is needed here, but negatives are still cut to 0, as gamma_channel does on
            // the other path.
            c = {std::max(c.r, 0.0f), std::max(c.g, 0.0f), std::max(c.b, 0.0f)};
        }
    }
    switch (method) {
    case tone_gamma_correction: {
        float inverse = 1.0f / gamma;
        // Exposure multiplies after the power: gamma 2 and exposure 2 take 0.25 to 2 * 0.5 = 1.
        return {exposure * gamma_channel(c.r, gamma, inverse), exposure * gamma_channel(c.g, gamma, inverse),
                exposure * gamma_channel(c.b, gamma, inverse)};
    }
    case tone_linear: {
        float m = (c.r + c.g + c.b) * 0.33333f;
        // The dark term fades out as the mean m nears 1 and is gone above it. With dark 2 and
        // bright 1, a grey of 0.5 gets k of about 0.5 + 1 = 1.5 and becomes about 0.75.
        float k = m * brightMultiplier + std::max(0.0f, 1.0f - m) * darkMultiplier;
        return {c.r * k, c.g * k, c.b * k};
    }
    case tone_exponential:
        // The channels are mapped separately, so the hue can shift, unlike in exponential_hsv.
        return {1.0f - exponential(-c.r * darkMultiplier) * brightMultiplier,
                1.0f - exponential(-c.g * darkMultiplier) * brightMultiplier,
                1.0f - exponential(-c.b * darkMultiplier) * brightMultiplier};
    case tone_exponential_hsv:
        return exponential_hsv(c, darkMultiplier, brightMultiplier);
    default:
        // None still returns the colour as the reverse correction left it, not the raw input.
        return c;
    }
}

x::shading_color ToneMapColor(const x::shading_color& colour) {
    x::rgbf c = ToneCurve::FromState().Map({colour.r, colour.g, colour.b});
    return x::shading_color(c.r, c.g, c.b);
}

HSVColor RGBToHSV(const x::rgbf& c) {
    float v = std::max(c.r, std::max(c.g, c.b));
    float n = std::min(c.r, std::min(c.g, c.b));
    if (v == 0.0f) return {-1.0f, 0.0f, v};
    float s = (v - n) / v;
    float hue = 0.0f;
    // A grey keeps hue 0, since v - n would be a zero divisor.
    if (s != 0.0f) {
        if (v == c.r) hue = 60.0f * (c.g - c.b) / (v - n);
        else if (v == c.g) hue = 60.0f * ((c.b - c.r) / (v - n) + 2.0f);
        else hue = 60.0f * ((c.r - c.g) / (v - n) + 4.0f);
        if (hue < 0.0f) hue += 360.0f;
    }
    return {hue, s, v};
}

// --- the kernel's tone filter ---

namespace {

const char* const tone_module_name = "Simple Tone Mapping";

// The filter's "Method" is a text, in the order of its Method values; it refuses a
// number, so the record's method goes across as its text.
const char* const method_texts[] = {"None", "Simple", "Linear", "Exponential", "Exponential HSV"};
// Bounds the search in method_value and the index in WriteToneStateTo, so it has to match the
// length of method_texts.
constexpr int method_count = 5;

// The filter's Method value from its parameter; an unknown text reads as None.
int method_value(const x::any& value) {
    if (value.get_type() != x::value_type::string) return value.get_integer();
    for (int i = 0; i < method_count; ++i)
        if (value.get_string() == method_texts[i]) return i;
    return 0;
}

// The fallback lets ReadToneStateFrom keep the record's present value when the filter does not
// answer a parameter.
float real_of(Oxel::Object& filter, const char* name, float fallback) {
    x::any value;
    return filter.GetParameter(name, value, nullptr) ? value.get_real() : fallback;
}

}  // namespace

void ReadToneStateFrom(Oxel::Object& filter) {
    DisplayToneRecord& s = DisplayToneState;
    x::any value;
    // "Linear" stands at index 2 and is stored as 0, which is tone_linear.
    if (filter.GetParameter("Method", value, nullptr)) s.method.store(method_value(value) - 2, relaxed);
    s.exposure.store(real_of(filter, "Exposure", s.exposure.load(relaxed)), relaxed);
    s.gamma.store(real_of(filter, "Gamma", s.gamma.load(relaxed)), relaxed);
    s.darkMultiplier.store(real_of(filter, "Dark Multiplier", s.darkMultiplier.load(relaxed)), relaxed);
    s.brightMultiplier.store(real_of(filter, "Bright Multiplier", s.brightMultiplier.load(relaxed)), relaxed);
    if (filter.GetParameter("Reverse Correction", value, nullptr))
        s.reverseCorrection.store(value.get_bool(), relaxed);
    s.reverseGamma.store(real_of(filter, "Reverse Gamma", s.reverseGamma.load(relaxed)), relaxed);
}

void WriteToneStateTo(Oxel::Object& filter) {
    const DisplayToneRecord& s = DisplayToneState;
    const int method = s.method.load(relaxed) + 2;
    // A method without a text crosses as a number, so an unlisted one survives the round trip: 7
    // is stored as 5 and written back as 7.
    filter.SetParameter("Method", method >= 0 && method < method_count ? x::any(x::string(method_texts[method]))
                                                                        : x::any(method),
                        nullptr);
    filter.SetParameter("Exposure", x::any(s.exposure.load(relaxed)), nullptr);
    filter.SetParameter("Gamma", x::any(s.gamma.load(relaxed)), nullptr);
    filter.SetParameter("Dark Multiplier", x::any(s.darkMultiplier.load(relaxed)), nullptr);
    filter.SetParameter("Bright Multiplier", x::any(s.brightMultiplier.load(relaxed)), nullptr);
    filter.SetParameter("Reverse Correction", x::any(s.reverseCorrection.load(relaxed)), nullptr);
    filter.SetParameter("Reverse Gamma", x::any(s.reverseGamma.load(relaxed)), nullptr);
}

bool InstallToneFilter(Oxel::Kernel& kernel, Oxel::Handle& filter, bool screen_only) {
    x::array<Oxel::Handle>& filters = kernel.GetList(Oxel::Kernel::filters);
    bool found = false;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        // Slots are filled as the search passes them; empty slots behind the match stay empty.
        if (filters[i].empty()) filters[i] = Oxel::Handle::owning(new Oxel::Filter);
        if (filters[i]->GetModuleName() == tone_module_name) {
            filter = filters[i];
            found = true;
            break;
        }
    }
    DisplayToneRecord& s = DisplayToneState;
    if (found) {
        ReadToneStateFrom(*filter);
    } else {
        // The settings of a new filter, also when the registry cannot make one.
        s.method.store(tone_none, relaxed);
        s.exposure.store(1.0f, relaxed);
        s.gamma.store(1.0f, relaxed);
        s.darkMultiplier.store(1.0f, relaxed);
        s.brightMultiplier.store(1.0f, relaxed);
        s.reverseCorrection.store(true, relaxed);
        s.reverseGamma.store(2.2f, relaxed);
        // Must come before WriteToneStateTo, which copies the record into the new filter.
        if (applyDefaultGammaCorrection.load(relaxed)) s.method.store(tone_gamma_correction, relaxed);
        // Emptied before the lookup, so that a missing module leaves the handle empty and the
        // result false.
        filter.release();
        int index = kernel.GetLinker().FindModule(tone_module_name, Oxel::type_filter);
        if (Oxel::Object* made = index >= 0 ? kernel.GetLinker().NewObject(index) : nullptr) {
            filter = Oxel::Handle::owning(made);
            made->SetEnabled(true);
            WriteToneStateTo(*made);
            if (!screen_only) {
                filters.insert(filters.size(), filter);
                kernel.ActivateFirstIfNone(Oxel::Kernel::filters);
            }
        } else {
            kernel.GetLog().write("Warning: No \"Simple Tone Mapping\" filter module to install\n");
        }
    }
    // Neither ReadToneStateFrom nor the defaults above set this field, so both paths meet here to
    // reset it.
    s.reconstructionFilter.store(1, relaxed);
    return !filter.empty();
}
