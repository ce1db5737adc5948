/*
 * Checks the tone curves at points worked out by hand, then how their settings travel between the
 * global DisplayToneState record and a kernel's tone filter. The curve tests change fields of the
 * record and push a colour through ToneMapColor, which reads that record. The filter tests run
 * InstallToneFilter on a small kernel whose registry knows one fake filter module, then look at
 * the filter list, the held handle and the record. A further test compares the engine's own filter
 * with ToneMapColor. As the record is global, the fixtures reset it before and after their tests.
 */
#include "Interface/render/tone_mapping.h"
#include "display_tone_start.h"
#include "recording_log.h"

#include "core/kinds/render/filter.h"
#include "core/object/any.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

namespace {

// Puts the record back to its starting values around every test.
class ToneState : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() { ResetDisplayToneState(); }
    // Uses the record as it stands at the call, so a test sets the fields first. The result is
    // copied to x::rgbf, the type RGBToHSV takes.
    static x::rgbf map(float r, float g, float b) {
        x::shading_color c = ToneMapColor(x::shading_color(r, g, b));
        return {c.r, c.g, c.b};
    }
};

// c is expanded three times, so a call passed as c, such as map(...), runs once per channel. A
// tolerance of 0.0f asks for exact equality.
#define EXPECT_RGB_NEAR(c, R, G, B, tolerance) \
    do {                                       \
        EXPECT_NEAR((c).r, (R), (tolerance));  \
        EXPECT_NEAR((c).g, (G), (tolerance));  \
        EXPECT_NEAR((c).b, (B), (tolerance));  \
    } while (0)

TEST_F(ToneState, GammaCorrectionWithAndWithoutReverseCorrection) {
    DisplayToneState.method = tone_gamma_correction;
    DisplayToneState.exposure = 2.0f;
    DisplayToneState.reverseCorrection = false;
    x::rgbf c = map(0.25f, 0.0f, -1.0f);
    // With the gamma still 1 this is exposure times channel, 2 * 0.25. The -1 gives 0 although the
    // reverse correction is off, so this method clips negative channels itself.
    EXPECT_EQ(c.r, 0.5f);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_EQ(c.b, 0.0f);
    DisplayToneState.reverseCorrection = true;
    c = map(0.25f, 0.0f, -1.0f);
    // The reverse power comes before the exposure: 0.25^(1/2.2) is about 0.5325, doubled 1.065.
    // Exposing first would give 0.5^(1/2.2), about 0.730.
    EXPECT_RGB_NEAR(c, 1.065f, 0.0f, 0.0f, 5e-4f);
    EXPECT_NEAR(c.r, 2.0 * std::pow(0.25, 1 / 2.2), 1e-6);
    // Display gamma 2 on top: the exposure times the square root.
    DisplayToneState.reverseCorrection = false;
    DisplayToneState.gamma = 2.0f;
    // The exposure stays outside the root: 2 * sqrt(0.36) = 1.2, where sqrt(2 * 0.36) would be
    // about 0.849.
    EXPECT_NEAR(map(0.36f, 0, 0).r, 2.0f * 0.6f, 1e-6f);
}

TEST_F(ToneState, ReverseCorrectionAndNegativeChannels) {
    // Reverse gamma 1: negative channels become 0; None passes the rest unchanged.
    DisplayToneState.reverseGamma = 1.0f;
    EXPECT_RGB_NEAR(map(-0.5f, 0.25f, 3.0f), 0.0f, 0.25f, 3.0f, 0.0f);
    // Without the correction a negative channel reaches the curve and stays negative.
    DisplayToneState.reverseCorrection = false;
    EXPECT_EQ(map(-0.5f, 0, 0).r, -0.5f);
    DisplayToneState.method = tone_linear;
    // The mean is about -0.1 and both multipliers are 1, so the factor is -0.1 + 1.1 = 1 and red
    // keeps its -0.5.
    EXPECT_LT(map(-0.5f, 0.1f, 0.1f).r, 0.0f);
    // A new filter without default gamma: only x^(1/2.2).
    DisplayToneState.method = tone_none;
    DisplayToneState.reverseCorrection = true;
    DisplayToneState.reverseGamma = 2.2f;
    EXPECT_NEAR(map(0.5f, 0, 0).r, std::pow(0.5, 1 / 2.2), 1e-6);
}

TEST_F(ToneState, LinearColourMapping) {
    DisplayToneState.method = tone_linear;
    DisplayToneState.reverseCorrection = false;
    x::rgbf c = map(0.3f, 0.3f, 0.3f);
    EXPECT_FLOAT_EQ(c.r, 0.3f);  // k = 0.299997 + 0.700003 = 1
    c = map(3.0f, 3.0f, 3.0f);
    // The mean, 9 * 0.33333 = 2.99997, is above 1, so the dark weight 1 - m stops at 0 instead of
    // going negative, and k is 2.99997. Without that stop k would be 1 and the colour would stay
    // 3.
    EXPECT_FLOAT_EQ(c.r, 3.0f * 2.99997f);
    DisplayToneState.darkMultiplier = 2.0f;
    DisplayToneState.brightMultiplier = 0.5f;
    c = map(0.2f, 0.4f, 0.0f);
    // The expected factor worked out by hand: m is about 0.2, so k = 0.2 * 0.5 + 0.8 * 2 = 1.7,
    // and the colour becomes about (0.34, 0.68, 0).
    float m = (0.2f + 0.4f + 0.0f) * 0.33333f, k = m * 0.5f + (1 - m) * 2.0f;
    EXPECT_RGB_NEAR(c, 0.2f * k, 0.4f * k, 0.0f, 1e-6f);
}

TEST_F(ToneState, ExponentialColourMapping) {
    DisplayToneState.method = tone_exponential;
    DisplayToneState.reverseCorrection = false;
    EXPECT_EQ(map(0, 0, 0).r, 0.0f);
    // exp(-20) is about 2e-9, so a very bright channel ends at 1 within the tolerance instead of
    // growing past it.
    EXPECT_NEAR(map(20.0f, 0, 0).r, 1.0f, 1e-6f);
    EXPECT_NEAR(map(1.0f, 0, 0).r, 1.0 - std::exp(-1.0), 1e-6);
    DisplayToneState.brightMultiplier = 0.5f;
    // A bright multiplier below 1 lifts black: the curve no longer starts at 0.
    EXPECT_EQ(map(0, 0, 0).r, 0.5f);
}

TEST_F(ToneState, ExponentialHsvKeepsHueAndSaturation) {
    DisplayToneState.method = tone_exponential_hsv;
    DisplayToneState.reverseCorrection = false;
    DisplayToneState.brightMultiplier = 0.75f;
    // Black has no hue to keep and comes out as an even grey of 1 - 0.75 = 0.25.
    EXPECT_RGB_NEAR(map(0, 0, 0), 0.25f, 0.25f, 0.25f, 0.0f);
    x::rgbf grey = map(0.4f, 0.4f, 0.4f);
    // Compared exactly: a grey has saturation 0, so the way through HSV must not tint it by even a
    // rounding step.
    EXPECT_EQ(grey.r, grey.g);
    EXPECT_EQ(grey.g, grey.b);
    DisplayToneState.brightMultiplier = 1.0f;
    DisplayToneState.darkMultiplier = 1.5f;
    // The fixed seed repeats the same colours from run to run, so a failure can be reproduced. The
    // lower bound of 0.01 below keeps black, whose hue is -1, out of the comparison.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> channel(0.01f, 4.0f);
    for (int i = 0; i < 200; ++i) {
        x::rgbf in{channel(random), channel(random), channel(random)};
        x::rgbf out = map(in.r, in.g, in.b);
        HSVColor a = RGBToHSV(in), b = RGBToHSV(out);
        // The curve acts on the value alone: with the dark multiplier 1.5, v = 2 becomes 1 -
        // exp(-3), about 0.95.
        EXPECT_NEAR(b.v, 1.0 - std::exp(-a.v * 1.5), 1e-5);
        EXPECT_NEAR(b.s, a.s, 1e-4);
        // Near grey the hue is a quotient of two tiny differences, so rounding could turn it far.
        // Such colours are checked for value and saturation only.
        if (a.s > 1e-3f) {
            EXPECT_NEAR(b.h, a.h, 0.05);
        }
    }
}

TEST(ToneCurve, RgbToHsv) {
    // Hue is in degrees, 0 for a grey and -1 for black. The value is the largest channel and may
    // pass 1, as for (0, 0, 2). Orange (1, 0.5, 0) lies halfway from red to yellow, 60 * 0.5 = 30,
    // and magenta reads 300 rather than -60.
    struct Case {
        x::rgbf c;
        float h, s, v;
    } cases[] = {
        {{1, 0, 0}, 0, 1, 1},     {{0, 1, 0}, 120, 1, 1},   {{0, 0, 2}, 240, 1, 2},
        {{1, 0, 1}, 300, 1, 1},   {{1, 1, 0}, 60, 1, 1},    {{0.5f, 0.5f, 0.5f}, 0, 0, 0.5f},
        {{0, 0, 0}, -1, 0, 0},    {{1, 0.5f, 0}, 30, 1, 1},
    };
    for (const Case& c : cases) {
        HSVColor hsv = RGBToHSV(c.c);
        EXPECT_NEAR(hsv.h, c.h, 1e-4) << c.c.r << " " << c.c.g << " " << c.c.b;
        EXPECT_NEAR(hsv.s, c.s, 1e-6);
        EXPECT_NEAR(hsv.v, c.v, 1e-6);
    }
}

TEST_F(ToneState, DisplayScaleOnlyForDisplay) {
    DisplayToneState.reverseCorrection = false;
    DisplayToneState.displayScale = 0.5f;
    EXPECT_EQ(map(0.8f, 0, 0).r, 0.8f);  // saving: no scale
    // The scale is an argument here, not something the curve takes from the record. Halving a
    // float is exact, so the check can ask for tolerance 0.
    x::rgbf shown = ToneMapPixel(ToneCurve::FromState(), DisplayToneState.displayScale, {0.8f, 0.4f, 0.2f});
    EXPECT_RGB_NEAR(shown, 0.4f, 0.2f, 0.1f, 0.0f);
}

// --- the kernel's tone filter, with a filter module that stores what it is given ---

class FakeToneFilter : public Oxel::Filter {
public:
    // Method starts as None and Enabled as false, so a test that finds "Simple" or true knows that
    // the installation wrote it.
    std::map<std::string, x::any> values{
        {"Method", x::any(x::string("None"))}, {"Exposure", x::any(1.0f)},
        {"Gamma", x::any(1.0f)},         {"Dark Multiplier", x::any(1.0f)},
        {"Bright Multiplier", x::any(1.0f)}, {"Reverse Correction", x::any(true)},
        {"Reverse Gamma", x::any(2.2f)}, {"Enabled", x::any(false)},
    };
    x::string GetModuleName() const override { return "Simple Tone Mapping"; }
    bool GetParameter(const x::string& name, x::any& value, Oxel::ObjectStack*) override {
        auto it = values.find(name.c_str());
        if (it == values.end()) return false;
        value = it->second;
        return true;
    }
    // Names outside the map are refused, so a misspelt parameter is not stored by accident. Apart
    // from Method, values are kept without a type check.
    bool SetParameter(const x::string& name, const x::any& value, Oxel::ObjectStack*) override {
        auto it = values.find(name.c_str());
        if (it == values.end()) return false;
        // As the engine's filter: the method only by its text.
        if (name == "Method" && value.get_type() != x::value_type::string) return false;
        it->second = value;
        return true;
    }
    // Goes to the same entry that GetParameter reads, so both ways of enabling the filter show up
    // in one place.
    bool SetEnabled(bool on) override {
        values["Enabled"] = x::any(on);
        return true;
    }
    // operator[] adds an empty entry for an unknown name, so pass only names listed in values.
    std::string text(const char* name) { return values[name].get_string().c_str(); }
    float real(const char* name) { return values[name].get_real(); }
};

// Its name merely begins like the tone filter's; a search by prefix would wrongly pick it.
class OtherFilter : public Oxel::Filter {
public:
    x::string GetModuleName() const override { return "Simple Tone Mapping Extra"; }
};

class ToneFilter : public ToneState {
protected:
    void SetUp() override {
        // This override hides the base's SetUp, so the record is reset only because of this call.
        ToneState::SetUp();
        auto* registry = new Oxel::Linker;
        Oxel::ModuleRecord record;
        record.create = []() -> Oxel::Object* { return new FakeToneFilter; };
        record.name = []() -> const char* { return "Simple Tone Mapping"; };
        record.type = Oxel::type_filter;
        registry->RegisterModule(record);
        // The kernel owns the log; log_ is a plain pointer for reading its text and is valid only
        // while that kernel keeps it.
        log_ = new RecordingLog;
        kernel_ = Oxel::Kernel(x::iconnector<Oxel::Linker>::owning(registry), x::iconnector<x::Log>::owning(log_));
    }
    // A reference to the kernel's own list, so inserting here changes what InstallToneFilter sees.
    x::array<Oxel::Handle>& filters() { return kernel_.GetList(Oxel::Kernel::filters); }
    // An unchecked cast: use it only on a handle known to hold a FakeToneFilter, as those made
    // through this registry do.
    FakeToneFilter& fake(const Oxel::Handle& h) { return *static_cast<FakeToneFilter*>(h.get()); }

    Oxel::Kernel kernel_;
    RecordingLog* log_ = nullptr;
    Oxel::Handle held_;
};

TEST_F(ToneFilter, NewFilterWithDefaultGammaCorrection) {
    ASSERT_TRUE(InstallToneFilter(kernel_, held_));
    ASSERT_EQ(filters().size(), 1u);
    EXPECT_EQ(filters()[0], held_);
    EXPECT_EQ(kernel_.GetActive(Oxel::Kernel::filters), held_);
    FakeToneFilter& f = fake(held_);
    EXPECT_EQ(f.text("Method"), "Simple");
    EXPECT_TRUE(f.values["Enabled"].get_bool());
    EXPECT_TRUE(f.values["Reverse Correction"].get_bool());
    EXPECT_FLOAT_EQ(f.real("Reverse Gamma"), 2.2f);
    EXPECT_EQ(DisplayToneState.method, tone_gamma_correction);
    EXPECT_EQ(DisplayToneState.reconstructionFilter, 1);
    // The whole curve: (0.25, 0, 0) becomes 0.25^(1/2.2).
    EXPECT_NEAR(ToneMapColor(x::shading_color(0.25f, 0, 0)).r, std::pow(0.25, 1 / 2.2), 1e-6);
}

TEST_F(ToneFilter, NewFilterWithoutDefaultsIsNone) {
    applyDefaultGammaCorrection = false;
    // Set to 0 first, so the 1 checked below must have been written by the installation.
    DisplayToneState.reconstructionFilter = 0;
    ASSERT_TRUE(InstallToneFilter(kernel_, held_));
    EXPECT_EQ(fake(held_).text("Method"), "None");
    EXPECT_EQ(DisplayToneState.method, tone_none);
    EXPECT_EQ(DisplayToneState.reconstructionFilter, 1);
}

TEST_F(ToneFilter, SceneFilterIsReadAndNeverGivenDefaults) {
    filters().insert(0, Oxel::Handle());  // an empty slot first
    filters().insert(1, Oxel::Handle::owning(new OtherFilter));
    auto* first = new FakeToneFilter;
    first->values["Method"] = x::any(x::string("Exponential HSV"));
    // This value and the next differ from the fake's starting 1.0 and true, so finding them in the
    // record proves they were read from this filter.
    first->values["Dark Multiplier"] = x::any(3.0f);
    first->values["Reverse Correction"] = x::any(false);
    // The list now owns the filter; first stays usable for the checks because the list holds it.
    filters().insert(2, Oxel::Handle::owning(first));
    auto* second = new FakeToneFilter;
    second->values["Method"] = x::any(x::string("Linear"));
    filters().insert(3, Oxel::Handle::owning(second));

    ASSERT_TRUE(InstallToneFilter(kernel_, held_));
    // With two matching filters the earlier one in the list is taken, past the empty slot and the
    // filter with the longer name.
    EXPECT_EQ(held_.get(), first);
    // Still four: the default filter fills the empty slot rather than being appended, so the
    // scene's filters keep their places.
    EXPECT_EQ(filters().size(), 4u);
    EXPECT_FALSE(filters()[0].empty());  // the empty slot received a default filter
    EXPECT_EQ(first->text("Method"), "Exponential HSV");
    EXPECT_EQ(DisplayToneState.method, tone_exponential_hsv);
    EXPECT_FLOAT_EQ(DisplayToneState.darkMultiplier, 3.0f);
    EXPECT_FALSE(DisplayToneState.reverseCorrection);

    // The record goes back into the filter, Method = method + 2.
    DisplayToneState.method = tone_linear;
    DisplayToneState.exposure = 1.5f;
    WriteToneStateTo(*held_);
    EXPECT_EQ(first->text("Method"), "Linear");
    EXPECT_FLOAT_EQ(first->real("Exposure"), 1.5f);
    EXPECT_EQ(second->text("Method"), "Linear");  // untouched
}

// The engine's own filter must end up with the curve the window shows and saves:
// the tracers and a saved scene take it from there.
TEST_F(ToneState, TheEnginesFilterFollowsTheRecordForEveryMethod) {
    Oxel::Linker registry;
    RecordingLog log;
    Oxel::RegisterBuiltinModules(registry, log);
    int index = registry.FindModule("Simple Tone Mapping", Oxel::type_filter);
    ASSERT_GE(index, 0);
    Oxel::Handle filter = Oxel::Handle::owning(registry.NewObject(index));
    auto* engine = dynamic_cast<Oxel::Filter*>(filter.get());
    ASSERT_NE(engine, nullptr);
    const x::shading_color colour(0.7f, 0.2f, 0.05f);
    for (int method : {tone_none, tone_gamma_correction, tone_linear, tone_exponential, tone_exponential_hsv}) {
        // Set again in each round because ReadToneStateFrom, at the end of the round, overwrites
        // the record. None of the four numbers is 1, so a parameter lost on its way to the filter
        // can show up in the colours.
        DisplayToneState.method = method;
        DisplayToneState.gamma = 1.8f;
        DisplayToneState.exposure = 1.5f;
        DisplayToneState.darkMultiplier = 2.0f;
        DisplayToneState.brightMultiplier = 0.75f;
        WriteToneStateTo(*filter);
        // Two separate routes to one colour: ToneMapColor works from the record, MapColor from the
        // parameters just written into the filter.
        const x::shading_color shown = ToneMapColor(colour), engine_colour = engine->MapColor(colour);
        EXPECT_NEAR(engine_colour.r, shown.r, 1e-5) << "method " << method;
        EXPECT_NEAR(engine_colour.g, shown.g, 1e-5) << "method " << method;
        EXPECT_NEAR(engine_colour.b, shown.b, 1e-5) << "method " << method;
        // Spoils the method so that the last check passes only if the read brings it back from the
        // filter's text.
        DisplayToneState.method = 99;
        ReadToneStateFrom(*filter);
        EXPECT_EQ(DisplayToneState.method, method);
    }
}

TEST_F(ToneFilter, WithoutTheModuleTheRecordStillGetsANewFiltersSettings) {
    // An empty registry: no filter can be made by name. The old log goes with the old kernel, so
    // log_ is pointed at the new one in the same step.
    kernel_ = Oxel::Kernel(x::iconnector<Oxel::Linker>::owning(new Oxel::Linker),
                           x::iconnector<x::Log>::owning(log_ = new RecordingLog));
    // Starts filled, to show that a failed installation also empties the handle.
    held_ = Oxel::Handle::owning(new FakeToneFilter);
    DisplayToneState.method = tone_exponential;
    EXPECT_FALSE(InstallToneFilter(kernel_, held_));
    EXPECT_TRUE(held_.empty());
    EXPECT_TRUE(filters().empty());
    // Not the exponential method set above: the record takes a new filter's defaults even though
    // no filter exists.
    EXPECT_EQ(DisplayToneState.method, tone_gamma_correction);
    EXPECT_NE(log_->text.find("Warning: "), std::string::npos);
}

}  // namespace
