// "Simple Tone Mapping": maps linear radiance to display values, channel by channel
// or through the HSV value, after an optional reverse gamma step. It rewrites the
// rendered image after a render, and the ray tracers and the image handler use its
// MapColor as their pixel mapping.
#include "core/kinds/render/filter.h"
#include "core/image/image.h"

#include <cmath>

// Runs each colour through one function, MapColor, whether it arrives as a single pixel
// (FilterPixel) or as a finished image rewritten in place (PostRender). MapColor first applies the
// optional reverse gamma step, then the curve chosen by the method field. Both entry points check
// the enabled flag themselves; MapColor does not, so a direct caller gets the mapping even when
// the filter is off. The parameter table writes the same plain fields that MapColor reads, without
// a lock.
class CSimpleToneMapping : public Oxel::Module<CSimpleToneMapping, Oxel::Filter> {
public:
    static constexpr const char* module_name = "Simple Tone Mapping";

    enum Method : int { none = 0, simple = 1, linear = 2, exponential = 3, exponential_hsv = 4 };

    CSimpleToneMapping() { SetName(x::string(module_name)); }

    static const Oxel::ParameterTable<CSimpleToneMapping>& Parameters() {
        using T = CSimpleToneMapping;
        static const Oxel::ParameterTable<T> table = {
            Oxel::value("Enabled", &T::enabled, ""),
            // Only the exact texts select a method; an index or another type is refused.
            Oxel::param<T>(
                "Method", x::value_type::string, "",
                [](T& t, x::any& v) {
                    // The field is a plain int, so an out-of-range value must be refused here
                    // before it indexes the five texts.
                    if (t.method < none || t.method > exponential_hsv) return false;
                    v = x::string(method_texts()[t.method]);
                    return true;
                },
                [](T& t, const x::any& v) {
                    if (v.get_type() != x::value_type::string) return false;
                    // The matching index is stored as the method, so the texts must stay in the
                    // order of the Method values.
                    for (int i = none; i <= exponential_hsv; ++i)
                        if (v.get_string() == method_texts()[i]) return t.method = i, true;
                    return false;
                })
                .with_choices({"None", "Simple", "Linear", "Exponential", "Exponential HSV"}),
            Oxel::value("Exposure", &T::exposure, "").in(Oxel::factor_range),
            Oxel::value("Gamma", &T::gamma, "").in(Oxel::above(0, 100)),
            Oxel::value("Dark Multiplier", &T::dark_multiplier, "").in(Oxel::factor_range),
            Oxel::value("Bright Multiplier", &T::bright_multiplier, "").in(Oxel::factor_range),
            Oxel::value("Reverse Correction", &T::reverse_correction, ""),
            Oxel::value("Reverse Gamma", &T::reverse_gamma, "").in(Oxel::above(0, 100)),
        };
        return table;
    }

    // "Gamma Correction" is a set-only shortcut outside the listed parameters: the
    // reverse gamma returns to 2.2 and the display gamma takes value / 2.2.
    bool SetParameter(const x::string& name, const x::any& value, Oxel::ObjectStack* stack) override {
        if (name == "Gamma Correction") {
            reverse_gamma = 2.2f;
            // A value of 2.2 gives a display gamma of about 1, and 4.4 gives about 2.
            gamma = value.get_real() * 0.45454544f;
            return true;
        }
        return Module::SetParameter(name, value, stack);
    }
    bool GetParameter(const x::string& name, x::any& value, Oxel::ObjectStack* stack) override {
        // The shortcut has no field of its own to read back, so reading it fails before the table
        // is asked.
        if (name == "Gamma Correction") return false;
        return Module::GetParameter(name, value, stack);
    }

    bool SetEnabled(bool on) override {
        enabled = on;
        return true;
    }
    bool IsEnabled() const override { return enabled; }
    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new CSimpleToneMapping(*this)); }

    bool IsPixelMapping() const override { return true; }
    bool FilterPixel(x::shading_color& colour) override {
        if (enabled) colour = MapColor(colour);
        // Success is reported even when the filter is disabled; the colour is then left as it
        // came.
        return true;
    }
    bool PostRender(x::float_image& image) override {
        // A disabled filter or an image without pixels counts as success, and nothing is touched.
        if (!enabled || image.rows() == 0 || !image.has_pixels()) return true;
        for (std::uint32_t y = 0; y < image.rows(); ++y)
            for (std::uint32_t x = 0; x < image.columns(); ++x) {
                x::rgbf& p = image.at(x, y);
                x::shading_color c = MapColor(x::shading_color(p.r, p.g, p.b));
                p = {c.r, c.g, c.b};
            }
        return true;
    }

    // Reads the fields only: render threads and the image window call it at once.
    x::shading_color MapColor(const x::shading_color& colour) const override {
        float c[3] = {colour.r, colour.g, colour.b};
        if (reverse_correction)
            for (float& v : c) v = positive_power(v, reverse_gamma);
        switch (method) {
            case simple:
                // Exposure scales after the power, so doubling it doubles the result whatever the
                // gamma. No other method uses it.
                for (float& v : c) v = positive_power(v, gamma) * exposure;
                break;
            case linear: {
                // The channel mean blends the two multipliers: a mean of 0.25 weighs dark by about
                // 0.75 and bright by 0.25. One shared factor k keeps the ratios between channels.
                float a = (c[0] + c[1] + c[2]) * 0.33333f;
                float w = 1.0f - a;
                // Above a mean of 1 the dark weight stays at 0 instead of turning negative, and k
                // grows with the mean: with both multipliers at 1, a mean of 2 doubles the colour.
                if (w < 0.0f) w = 0.0f;
                float k = w * dark_multiplier + a * bright_multiplier;
                for (float& v : c) v = v * k;
                break;
            }
            case exponential:
                for (float& v : c) v = exponential_value(v);
                break;
            case exponential_hsv:
                return exponential_hsv_of(c[0], c[1], c[2]);
            // Method none, or a number outside the enum, keeps the result of the reverse gamma
            // step.
            default:
                break;
        }
        return x::shading_color(c[0], c[1], c[2]);
    }

    bool enabled = true;
    bool reverse_correction = true;
    // With these defaults only the reverse gamma changes a colour: 0.5 becomes about 0.73.
    int method = simple;
    float reverse_gamma = 2.2f;
    float gamma = 1.0f;
    float exposure = 1.0f;
    float dark_multiplier = 1.0f;
    float bright_multiplier = 1.0f;

private:
    static const char* const* method_texts() {
        static const char* const texts[] = {"None", "Simple", "Linear", "Exponential", "Exponential HSV"};
        return texts;
    }

    // c^(1 / g) for c > 0, else 0; g = 1 leaves positive values as they are.
    static float positive_power(float c, float g) {
        // Written as a negation so that NaN also becomes 0. Negative values must stop here, since
        // pow with a fractional exponent would return NaN for them.
        if (!(c > 0.0f)) return 0.0f;
        if (g == 1.0f) return c;
        return static_cast<float>(std::pow(static_cast<double>(c), 1.0 / static_cast<double>(g)));
    }

    // With both multipliers at 1, 0 stays 0, 1 gives about 0.63 and large values approach 1. Black
    // maps to 1 minus the bright multiplier, so 0.5 there lifts it to 0.5.
    float exponential_value(float v) const { return 1.0f - std::exp(-v * dark_multiplier) * bright_multiplier; }

    x::shading_color exponential_hsv_of(float r, float g, float b) const {
        float V = std::fmax(r, std::fmax(g, b));
        float m = std::fmin(r, std::fmin(g, b));
        float d = V - m;
        // Must come before the saturation, which divides by V.
        if (V == 0.0f) {
            float grey = exponential_value(V);
            return x::shading_color(grey, grey, grey);
        }
        // For a grey colour d is 0 and the hue becomes NaN; the return on zero saturation below
        // leaves before the hue is converted to an integer.
        float h;
        if (V == r)
            h = (g - b) / d;
        else if (V == g)
            h = (b - r) / d + 2.0f;
        else
            h = (r - g) / d + 4.0f;
        h = h * 60.0f;
        // Red highest with blue above green gives a negative hue: (1, 0, 0.5) gives -30, which
        // becomes 330.
        if (h < 0.0f) h += 360.0f;
        float S = d / V;
        // Only the value goes through the curve; hue and saturation are kept, unlike the
        // per-channel exponential method, which can shift them.
        float v = exponential_value(V);
        if (S == 0.0f) return x::shading_color(v, v, v);
        float sector = std::floor(h / 60.0f);
        int i = static_cast<int>(sector);
        float f = h / 60.0f - sector;
        // For (1, 0.5, 0) with both multipliers at 1, the hue is 30, S is 1, f is 0.5 and v about
        // 0.63; p is 0 and t about 0.32, so sector 0 returns (0.63, 0.32, 0), still two to one.
        float p = v * (1.0f - S), q = v * (1.0f - f * S), t = v * (1.0f - (1.0f - f) * S);
        switch (i) {
            case 0: return x::shading_color(v, t, p);
            case 1: return x::shading_color(q, v, p);
            case 2: return x::shading_color(p, v, t);
            case 3: return x::shading_color(p, q, v);
            case 4: return x::shading_color(t, p, v);
            default: return x::shading_color(v, p, q);
        }
    }
};

OXEL_MODULE(CSimpleToneMapping)
