// "Simple Fog Interior": its parameters and panel, and its medium operations against
// closed forms and numerical integrals: the transmittance and the emission of a
// segment, the free-flight and phase sampling densities, the light an omni lamp
// scatters into a segment (also at 0.1x and 100x scale and far from the origin), and
// whole renders through "Standard Ray Tracer" of a fog box in front of a lit wall and
// of a wall seen through a global fog, on one thread and on eight.
#include "core/kinds/render/camera.h"
#include "core/kinds/render/direct_light_estimator.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/interior.h"
#include "core/kinds/render/ray_tracer.h"
#include "core/math/random.h"
#include "engine/registry/nk_files.h"
#include "engine/registry/process.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "glass_mirror_scene.h"
#include "module_engine.h"
#include "png_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Oxel::Handle;
using x::shading_color;
using x::vec3;

constexpr double pi = 3.14159265358979323846;

x::any rgb(float r, float g, float b) { return x::any(x::rgb_triple{r, g, b}); }

struct Fog : ::testing::Test {
    testing_modules::Engine engine;
    testing_modules::TextLog* log = new testing_modules::TextLog;
    Handle handle;

    Fog() {
        engine.kernel.SetLog(x::iconnector<x::Log>::owning(log));
        handle = engine.make("Simple Fog Interior", Oxel::type_interior);
    }

    Oxel::Interior& fog() { return *static_cast<Oxel::Interior*>(handle.get()); }
    bool set(const char* name, const x::any& v) { return handle->SetParameter(x::string(name), v, nullptr); }
    bool read(const char* name, x::any& v) { return handle->GetParameter(x::string(name), v, nullptr); }
    x::rgb_triple colour(const char* name) {
        x::any v;
        EXPECT_TRUE(read(name, v)) << name;
        EXPECT_EQ(v.get_type(), x::value_type::rgb) << name;
        return v.get_rgb();
    }
    float number(const char* name) {
        x::any v;
        EXPECT_TRUE(read(name, v)) << name;
        EXPECT_EQ(v.get_type(), x::value_type::real) << name;
        return v.get_real();
    }
    void expect_colour(const char* name, float r, float g, float b, float tolerance = 0) {
        x::rgb_triple c = colour(name);
        EXPECT_NEAR(c.red, r, tolerance) << name;
        EXPECT_NEAR(c.green, g, tolerance) << name;
        EXPECT_NEAR(c.blue, b, tolerance) << name;
    }
    std::size_t count(const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = log->text.find(text); at != std::string::npos; at = log->text.find(text, at + 1)) ++n;
        return n;
    }
};

// --- parameters ---

TEST_F(Fog, RegistersAndANewFogIsVoid) {
    ASSERT_FALSE(handle.empty());
    EXPECT_STREQ(handle->GetModuleName().c_str(), "Simple Fog Interior");
    EXPECT_STREQ(handle->GetModuleVersion().c_str(), "1.02");
    EXPECT_STREQ(handle->GetName().c_str(), "Simple Fog Interior");
    EXPECT_EQ(handle->GetModuleType(), Oxel::type_interior);
    EXPECT_TRUE(handle->IsVoid());
    EXPECT_TRUE(fog().CloneAndUpdate().empty());
    expect_colour("Absorption", 1, 1, 1);
    expect_colour("Scatter Color", 1, 1, 1);
    expect_colour("Falloff", 0, 0, 0);
    expect_colour("Absorption Bias", 0, 0, 0);
    expect_colour("Emittance Color", 0, 0, 0);
    EXPECT_EQ(number("Emittance Intensity"), 0);
    EXPECT_EQ(number("Scatter Intensity"), 0);
}

// Which settings make a fog take part in a render.
TEST_F(Fog, VoidUntilItFallsOffGlowsOrScatters) {
    struct Case {
        const char* name;
        x::any value;
        const char* then;  // a second setting, or null
        x::any then_value;
        bool void_after;
    };
    const Case cases[] = {
        {"Absorption", rgb(0.2f, 0.3f, 0.4f), nullptr, {}, true},
        {"Absorption Bias", rgb(0.5f, 0.5f, 0.5f), nullptr, {}, true},
        {"Emittance Color", rgb(1, 1, 1), nullptr, {}, true},            // no intensity
        {"Emittance Intensity", x::any(2.0f), nullptr, {}, true},        // black colour
        {"Scatter Intensity", x::any(1.0f), nullptr, {}, false},          // white by default
        {"Scatter Intensity", x::any(1.0f), "Scatter Color", rgb(0, 0, 0), true},
        {"Emittance Color", rgb(0, 0.1f, 0), "Emittance Intensity", x::any(1), false},
        {"Falloff", rgb(0, 0, 0.1f), nullptr, {}, false},
    };
    for (const Case& c : cases) {
        Handle h = engine.make("Simple Fog Interior", Oxel::type_interior);
        ASSERT_TRUE(h->SetParameter(x::string(c.name), c.value, nullptr)) << c.name;
        if (c.then) {
            ASSERT_TRUE(h->SetParameter(x::string(c.then), c.then_value, nullptr)) << c.then;
        }
        EXPECT_EQ(h->IsVoid(), c.void_after) << c.name << (c.then ? " + " : "") << (c.then ? c.then : "");
        Handle copy = static_cast<Oxel::Interior*>(h.get())->CloneAndUpdate();
        EXPECT_EQ(copy.empty(), c.void_after) << c.name;
    }
}

TEST_F(Fog, CloneKeepsNameAndEveryValue) {
    handle->SetName(x::string("Mist"));
    ASSERT_TRUE(set("Absorption", rgb(0.9f, 0.8f, 0.7f)));
    ASSERT_TRUE(set("Falloff", rgb(0.1f, 0.2f, 0.3f)));
    ASSERT_TRUE(set("Absorption Bias", rgb(0.01f, 0.02f, 0.03f)));
    ASSERT_TRUE(set("Emittance Color", rgb(0.4f, 0.5f, 0.6f)));
    ASSERT_TRUE(set("Emittance Intensity", x::any(3)));
    ASSERT_TRUE(set("Scatter Color", rgb(0.25f, 0.5f, 0.75f)));
    ASSERT_TRUE(set("Scatter Intensity", x::any(true)));
    Handle copy = fog().CloneAndUpdate();
    ASSERT_FALSE(copy.empty());
    ASSERT_NE(copy.get(), handle.get());
    EXPECT_STREQ(copy->GetName().c_str(), "Mist");
    for (const char* name : {"Absorption", "Falloff", "Absorption Bias", "Emittance Color", "Emittance Intensity",
                             "Scatter Color", "Scatter Intensity"}) {
        x::any a, b;
        ASSERT_TRUE(read(name, a));
        ASSERT_TRUE(copy->GetParameter(x::string(name), b, nullptr));
        EXPECT_STREQ(a.to_text().c_str(), b.to_text().c_str()) << name;
    }
    EXPECT_EQ(number("Emittance Intensity"), 3);  // an Integer converted
    EXPECT_EQ(number("Scatter Intensity"), 1);    // a Boolean read as 1
}

TEST_F(Fog, ParameterNamesAndTheFogPanel) {
    Oxel::StringList names = handle->GetParameterNames(nullptr);
    const char* expected[] = {"Absorption",    "Falloff",           "Emittance Color", "Emittance Intensity",
                              "Scatter Color", "Scatter Intensity", "Absorption Bias"};
    ASSERT_EQ(names.size(), std::size(expected));
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_STREQ(names[i].c_str(), expected[i]);

    EXPECT_EQ(handle->GetParameterGroupCount(0), 1);
    EXPECT_STREQ(handle->GetParameterGroupName(0, 0).c_str(), "Fog");
    EXPECT_STREQ(handle->GetParameterGroupName(1, 0).c_str(), "");
    EXPECT_EQ(handle->GetGroupParameterCount(0, 0), 4);
    EXPECT_EQ(handle->GetGroupParameterCount(1, 0), 0);
    const char* rows[] = {"Absorption", "Emittance", "Scatter", "Falloff"};
    for (int r = 0; r < 4; ++r) {
        EXPECT_STREQ(handle->GetGroupParameterName(0, r, 0).c_str(), rows[r]);
        EXPECT_EQ(handle->GetGroupParameterKind(0, r, 0), Oxel::row_value);
    }
    EXPECT_STREQ(handle->GetGroupParameterName(0, 4, 0).c_str(), "");
    EXPECT_STREQ(handle->GetGroupParameterName(1, 0, 0).c_str(), "");
    EXPECT_EQ(handle->GetGroupParameterKind(0, 4, 0), Oxel::row_none);
    EXPECT_EQ(handle->GetGroupParameterKind(1, 0, 0), Oxel::row_none);

    x::any v;
    EXPECT_FALSE(read("Density", v));
    EXPECT_FALSE(set("Density", x::any(1.0f)));
    EXPECT_EQ(handle->GetChildCount(), 0u);
    EXPECT_EQ(handle->GetCommandNames(nullptr).size(), 0u);
}

TEST_F(Fog, UnlistedParameters) {
    // The distance over which exp(-sigma d) falls to one half.
    ASSERT_TRUE(set("Attenuation Distance", x::any(2.0f)));
    expect_colour("Falloff", 0.3465736f, 0.3465736f, 0.3465736f, 1e-7f);
    EXPECT_NEAR(number("Attenuation Distance"), 2, 1e-6);
    ASSERT_TRUE(set("Falloff", rgb(0.1f, 0.6931472f, 0.2f)));
    EXPECT_NEAR(number("Attenuation Distance"), 1, 1e-6);  // by the largest channel
    ASSERT_TRUE(set("Attenuation Distance", x::any(0)));
    expect_colour("Falloff", 0, 0, 0);
    EXPECT_EQ(number("Attenuation Distance"), 0);
    ASSERT_TRUE(set("Attenuation Distance", x::any(4)));  // an Integer
    expect_colour("Falloff", 0.1732868f, 0.1732868f, 0.1732868f, 1e-7f);
    ASSERT_TRUE(set("Attenuation Distance", x::any("far")));  // any other value reads as 0
    expect_colour("Falloff", 0, 0, 0);

    // "Scatter" and "Emittance": the colour with intensity 1, read back as the product.
    ASSERT_TRUE(set("Scatter Intensity", x::any(3.0f)));
    ASSERT_TRUE(set("Scatter", rgb(0.5f, 0.5f, 0.5f)));
    expect_colour("Scatter", 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(number("Scatter Intensity"), 1);
    expect_colour("Scatter Color", 0.5f, 0.5f, 0.5f);
    ASSERT_TRUE(set("Scatter Intensity", x::any(2.0f)));
    expect_colour("Scatter", 1, 1, 1);
    ASSERT_TRUE(set("Emittance", rgb(0.5f, 0.5f, 0.5f)));
    expect_colour("Emittance", 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(number("Emittance Intensity"), 1);
    expect_colour("Emittance Color", 0.5f, 0.5f, 0.5f);

    // "Absorption Color" and "Absorption Intensity" write the falloff and cannot be read.
    ASSERT_TRUE(set("Absorption Color", rgb(0.1f, 0.2f, 0.3f)));
    expect_colour("Falloff", 0.1f, 0.2f, 0.3f);
    ASSERT_TRUE(set("Absorption Intensity", x::any(2.0f)));
    expect_colour("Falloff", 0.2f, 0.4f, 0.6f);
    x::any v;
    EXPECT_FALSE(read("Absorption Color", v));
    EXPECT_FALSE(read("Absorption Intensity", v));
    EXPECT_FALSE(read("N-K File", v));
    for (const char* unlisted : {"Attenuation Distance", "Emittance", "Scatter", "Absorption Color",
                                 "Absorption Intensity", "N-K File"})
        for (const x::string& n : handle->GetParameterNames(nullptr)) EXPECT_STRNE(n.c_str(), unlisted);
}

// The extinction spectrum of an n-k file becomes the absorption coefficient
// 4 pi k / lambda per metre, at each sample's own wavelength; its RGB is the falloff.
TEST_F(Fog, NkFileSetsTheFalloffFromTheExtinction) {
    const std::string folder = ::testing::TempDir();
    const std::string file = folder + "fog_extinction.nk", scaled = folder + "fog_extinction_scaled.nk";
    // Wavelengths in nm on the file's own grid 400..700 (4 samples).
    const double lambda[] = {400, 500, 600, 700}, k[] = {1e-8, 3e-8, 2e-8, 5e-9};
    std::ofstream a(file), b(scaled);
    a << "4 400 700 4\n";
    b << "4 400 700 4\n";
    for (int i = 0; i < 4; ++i) {
        a << "1.3 " << k[i] << "\n";
        b << "1.3 " << k[i] * 4 * pi * 1e9 / lambda[i] << "\n";
    }
    a.close();
    b.close();
    shading_color n_rgb, k_rgb;
    ASSERT_TRUE(Oxel::ReadNkFileRgb(x::string(scaled.c_str()), n_rgb, k_rgb));
    ASSERT_GT(k_rgb.luminance(), 0.1f);

    ASSERT_TRUE(set("Absorption", rgb(0.5f, 0.5f, 0.5f)));
    ASSERT_TRUE(set("N-K File", x::any(file.c_str())));
    x::rgb_triple f = colour("Falloff");
    EXPECT_NEAR(f.red, std::max(k_rgb.r, 0.0f), 1e-4 * k_rgb.luminance());
    EXPECT_NEAR(f.green, std::max(k_rgb.g, 0.0f), 1e-4 * k_rgb.luminance());
    EXPECT_NEAR(f.blue, std::max(k_rgb.b, 0.0f), 1e-4 * k_rgb.luminance());
    EXPECT_GE(std::min({f.red, f.green, f.blue}), 0.0f);
    expect_colour("Absorption", 1, 1, 1);

    // Refused, nothing changed: not a String, an empty name, a file that is not there.
    ASSERT_TRUE(set("Absorption", rgb(0.5f, 0.5f, 0.5f)));
    for (const x::any& bad : {x::any(3), x::any(1.5f), x::any(""), x::any((folder + "no_such_file.nk").c_str())})
        EXPECT_FALSE(set("N-K File", bad)) << bad.to_text().c_str();
    x::rgb_triple after = colour("Falloff");
    EXPECT_EQ(after.red, f.red);
    EXPECT_EQ(after.green, f.green);
    EXPECT_EQ(after.blue, f.blue);
    expect_colour("Absorption", 0.5f, 0.5f, 0.5f);
}

// --- transmittance and emission against closed forms ---

TEST_F(Fog, TransmittanceIsTheClosedForm) {
    struct Case {
        shading_color sigma, a, b;
        vec3 p0, p1;
    };
    const vec3 far(1e4f, -3e3f, 7e3f);
    const Case cases[] = {
        {{0.5f, 1, 2}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}},
        {{0.5f, 1, 2}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},  // no length: all through
        {{0.05f, 0.1f, 0.2f}, {0.9f, 0.8f, 0.7f}, {0.1f, 0.2f, 0.3f}, {1, 2, 3}, {4, -2, 8}},
        {{5, 10, 20}, {1, 1, 1}, {0.1f, 0, 0.3f}, {0, 0, 0}, {0.1f, 0.05f, 0}},  // 0.1x scale
        {{0.005f, 0.01f, 0.02f}, {1, 0.5f, 1}, {0, 0, 0}, {0, 0, 0}, {100, 50, 0}},  // 100x scale
        {{0.3f, 0.3f, 0.3f}, {1, 1, 1}, {0, 0, 0}, far, far + vec3(0, 2, 0)},  // far from the origin
        {{1e-7f, 0, 3}, {1, 1, 1}, {0.2f, 0.2f, 0.2f}, {0, 0, 0}, {0, 0, 1e3f}},  // one channel clear
        {{0.5f, 1, 2}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 0, 1e6f}},  // a bias of one: no loss at all
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(set("Falloff", rgb(c.sigma.r, c.sigma.g, c.sigma.b)));
        ASSERT_TRUE(set("Absorption", rgb(c.a.r, c.a.g, c.a.b)));
        ASSERT_TRUE(set("Absorption Bias", rgb(c.b.r, c.b.g, c.b.b)));
        shading_color t(-1, -1, -1);
        ASSERT_TRUE(fog().ComputeTransmittance(c.p0, c.p1, t));
        const vec3 dv = c.p1 - c.p0;
        const double d = std::sqrt(double(dv.x) * dv.x + double(dv.y) * dv.y + double(dv.z) * dv.z);
        auto expected = [d](double s, double a, double b) { return std::exp(-s * d) * ((1 - b) * a) + b; };
        EXPECT_NEAR(t.r, expected(c.sigma.r, c.a.r, c.b.r), 2e-6) << d;
        EXPECT_NEAR(t.g, expected(c.sigma.g, c.a.g, c.b.g), 2e-6) << d;
        EXPECT_NEAR(t.b, expected(c.sigma.b, c.a.b, c.b.b), 2e-6) << d;
    }
    // A bias of one passes everything at every distance.
    for (float d : {0.0f, 0.5f, 10.0f, 1e4f}) {
        shading_color t;
        ASSERT_TRUE(fog().ComputeTransmittance(vec3(0, 0, 0), vec3(d, 0, 0), t));
        EXPECT_EQ(t.r, 1);
        EXPECT_EQ(t.g, 1);
        EXPECT_EQ(t.b, 1);
    }
    // Without falloff: no answer, whatever the absorption; the colour is left alone.
    ASSERT_TRUE(set("Falloff", rgb(0, 0, 0)));
    ASSERT_TRUE(set("Absorption", rgb(0.1f, 0.1f, 0.1f)));
    shading_color untouched(7, 8, 9);
    EXPECT_FALSE(fog().ComputeTransmittance(vec3(0, 0, 0), vec3(1, 0, 0), untouched));
    EXPECT_EQ(untouched.r, 7);
}

TEST_F(Fog, EmissionIntegratesOverTheSegment) {
    struct Case {
        shading_color sigma, colour;
        float intensity;
        float length;
    };
    const Case cases[] = {
        {{0.5f, 1, 2}, {1, 0.5f, 0.25f}, 2, 1},
        {{0.5f, 1, 2}, {1, 0.5f, 0.25f}, 2, 10},      // deep: tends to Ei Ec / sigma
        {{5, 10, 20}, {1, 1, 1}, 1, 0.1f},            // 0.1x
        {{0.005f, 0.01f, 0.02f}, {1, 1, 1}, 1, 100},  // 100x
        {{0, 0, 0}, {0.2f, 0.4f, 0.6f}, 1.5f, 3},     // no falloff: Ei Ec L
        {{5e-6f, 9e-6f, 1e-5f}, {1, 1, 1}, 1, 50},    // below 0.00001: the series
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(set("Falloff", rgb(c.sigma.r, c.sigma.g, c.sigma.b)));
        ASSERT_TRUE(set("Emittance Color", rgb(c.colour.r, c.colour.g, c.colour.b)));
        ASSERT_TRUE(set("Emittance Intensity", x::any(c.intensity)));
        shading_color out(-1, -1, -1);
        const vec3 p0(3, -1, 2), p1 = p0 + x::normalize(vec3(1, 2, -2)) * c.length;
        ASSERT_TRUE(fog().ComputeInScattering(p0, p1, out, nullptr, 0));
        const double L = x::length(p1 - p0);
        auto expected = [&](double s, double col) {
            double integral = s < 0.00001 ? L - 0.5 * s * L * L : (1 - std::exp(-s * L)) / s;
            return c.intensity * col * integral;
        };
        const double e[3] = {expected(c.sigma.r, c.colour.r), expected(c.sigma.g, c.colour.g),
                             expected(c.sigma.b, c.colour.b)};
        EXPECT_NEAR(out.r, e[0], 2e-6 * (1 + e[0])) << L;
        EXPECT_NEAR(out.g, e[1], 2e-6 * (1 + e[1])) << L;
        EXPECT_NEAR(out.b, e[2], 2e-6 * (1 + e[2])) << L;
    }
    // Neither emission nor scattering: no answer.
    ASSERT_TRUE(set("Emittance Intensity", x::any(0)));
    shading_color untouched(7, 8, 9);
    EXPECT_FALSE(fog().ComputeInScattering(vec3(0, 0, 0), vec3(1, 0, 0), untouched, nullptr, 0));
    EXPECT_EQ(untouched.r, 7);
    EXPECT_TRUE(log->text.empty()) << log->text;
}

// --- the medium lobe and its sampling ---

TEST_F(Fog, ScatteringColourOfTheMediumLobe) {
    ASSERT_TRUE(set("Scatter Color", rgb(0.2f, 0.4f, 0.8f)));
    ASSERT_TRUE(set("Scatter Intensity", x::any(0.5f)));
    shading_color c(7, 7, 7);
    EXPECT_EQ(fog().ComputeEmission(vec3(), vec3(), vec3(), c, x::lobe::diffuse), 0u);
    EXPECT_EQ(c.r, 7);
    EXPECT_EQ(fog().ComputeEmission(vec3(), vec3(), vec3(), c, x::lobe::medium | x::lobe::diffuse), x::lobe::medium);
    EXPECT_FLOAT_EQ(c.r, 0.1f);
    EXPECT_FLOAT_EQ(c.g, 0.2f);
    EXPECT_FLOAT_EQ(c.b, 0.4f);
    EXPECT_FLOAT_EQ(fog().EvaluatePhase(vec3(1, 0, 0), vec3(0, 1, 0)), 0.07957747f);
}

TEST_F(Fog, DirectionSamplingAgreesWithItsDensity) {
    x::MersenneTwisterRandom generator;
    x::ScatterRecord record;
    record.generator = &generator;
    shading_color w;
    vec3 d;
    // No scattering: nothing sampled, survival 0.
    EXPECT_FALSE(fog().SampleDirection(vec3(), record, w, d));
    EXPECT_EQ(record.survival_probability, 0);

    ASSERT_TRUE(set("Scatter Color", rgb(0.2f, 0.4f, 0.8f)));
    ASSERT_TRUE(set("Scatter Intensity", x::any(0.5f)));
    for (float cap : {1.0f, 0.25f}) {
        record.probability_cap = cap;
        const int n = 20000;
        int taken = 0;
        vec3 mean(0, 0, 0);
        for (int i = 0; i < n; ++i) {
            if (!fog().SampleDirection(vec3(0, 0, 1), record, w, d)) continue;
            ++taken;
            EXPECT_NEAR(x::length(d), 1, 1e-5);
            mean = mean + d;
            ASSERT_EQ(record.sampled_lobe, x::lobe::medium);
            ASSERT_FLOAT_EQ(record.pdf, cap * 0.07957747f);
            ASSERT_FLOAT_EQ(fog().GetDirectionPdf(vec3(0, 0, 1), d, record), record.pdf);
            ASSERT_FLOAT_EQ(w.r, 0.1f / cap);
            ASSERT_FLOAT_EQ(w.b, 0.4f / cap);
        }
        EXPECT_EQ(record.survival_probability, cap);
        EXPECT_NEAR(double(taken) / n, cap, 0.015);
        EXPECT_LT(x::length(mean / float(std::max(taken, 1))), 0.03f);  // uniform on the sphere
    }
}

TEST_F(Fog, DistanceSamplingAgreesWithItsDensity) {
    x::MersenneTwisterRandom generator;
    x::ScatterRecord record;
    record.generator = &generator;
    shading_color w;
    vec3 p;
    const x::Ray probe{vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 0, 0), 0, 0};
    EXPECT_FALSE(fog().SampleDistance(probe, record, w, p));
    EXPECT_EQ(record.survival_probability, 0);

    const shading_color sigma(0.4f, 0.8f, 1.6f);
    const double s = sigma.luminance();
    ASSERT_TRUE(set("Falloff", rgb(sigma.r, sigma.g, sigma.b)));
    ASSERT_TRUE(set("Scatter Intensity", x::any(1.0f)));

    // An open ray: every flight lands; the histogram follows s exp(-s t).
    const vec3 origin(5, -2, 1), direction = vec3(0, 3, 4);  // length 5, not a unit
    const x::Ray open{origin, origin + direction, direction, 0, 1};
    const int n = 200000, bins = 10;
    const double width = 0.5;
    std::vector<int> histogram(bins, 0);
    for (int i = 0; i < n; ++i) {
        if (!fog().SampleDistance(open, record, w, p)) continue;
        const double t = x::length(p - origin);
        ASSERT_NEAR(x::dot(p - origin, direction) / 5.0, t, 1e-3 * (1 + t));  // on the ray
        ASSERT_NEAR(record.pdf, s * std::exp(-s * t), 1e-3 * s);
        if (t < bins * width) ++histogram[static_cast<int>(t / width)];
    }
    EXPECT_EQ(record.survival_probability, 1);
    for (int b = 0; b < bins; ++b) {
        const double expected = n * (std::exp(-s * b * width) - std::exp(-s * (b + 1) * width));
        EXPECT_NEAR(histogram[b], expected, 4 * std::sqrt(expected) + 1) << "bin " << b;
    }

    // A segment of length L: the mean weight of the flights that land inside it, over
    // all draws, is the integral of exp(-sigma_c t) over the segment.
    for (double L : {0.5, 2.0, 20.0}) {
        const vec3 d = x::normalize(vec3(1, 1, 0)) * static_cast<float>(L);
        const x::Ray segment{origin, origin + d, d, 0, 0};
        double sum[3] = {0, 0, 0};
        const int draws = 200000;
        for (int i = 0; i < draws; ++i) {
            if (!fog().SampleDistance(segment, record, w, p)) continue;
            ASSERT_LT(x::length(p - origin), L * (1 + 1e-5));
            sum[0] += w.r, sum[1] += w.g, sum[2] += w.b;
        }
        EXPECT_NEAR(record.survival_probability, 1 - std::exp(-s * L), 1e-5);
        const float channels[3] = {sigma.r, sigma.g, sigma.b};
        for (int c = 0; c < 3; ++c) {
            const double expected = (1 - std::exp(-channels[c] * L)) / channels[c];
            EXPECT_NEAR(sum[c] / draws, expected, 0.02 * expected) << "L " << L << " channel " << c;
        }
    }
}

// --- single scattering through the active estimator ---

// "Refraction Enhanced" as the kernel's active estimator, an omni lamp in an
// otherwise empty environment.
struct Lit : Fog {
    Handle environment, estimator;
    x::array<Handle> models, lights;

    Oxel::Scene& scene() { return *engine.kernel.GetActiveSceneHandle()->get_or_create(); }

    void lamp(const vec3& at, float intensity) {
        glass_mirror_scene::Builder<testing_modules::Engine> b{engine};
        Handle omni = b.emitter("Omni Light", intensity);
        ASSERT_TRUE(omni->SetParameter(x::string("Attenuation"), x::any("Inverse Square"), nullptr));
        x::transform f;
        f.origin = at;
        lights.push_back(Handle::owning(new Oxel::Light(omni, f, shading_color(0, 0, 0), true, false, false, 1.0f,
                                                        false, true, true, 4.0f, 0.2f)));
        ASSERT_TRUE(b.ok);
    }
    void start(float scatter_density) {
        scene().EditGlobalSettings()->scatterDensity = scatter_density;
        environment = engine.make("Raw Environment", Oxel::type_environment);
        auto* e = static_cast<Oxel::Environment*>(environment.get());
        e->SetThreadCount(1);
        ASSERT_TRUE(e->Build(models, &lights));
        engine.kernel.SetActive(Oxel::Kernel::environments, environment);
        estimator = engine.make("Refraction Enhanced", Oxel::type_direct_light_estimator);
        engine.kernel.GetList(Oxel::Kernel::direct_light_estimators).push_back(estimator);
        engine.kernel.SetActive(Oxel::Kernel::direct_light_estimators, estimator);
        auto* dl = static_cast<Oxel::DirectLightEstimator*>(estimator.get());
        dl->SetThreadCount(1);
        ASSERT_TRUE(dl->Initialize());
    }
    ~Lit() override {
        if (!estimator.empty()) static_cast<Oxel::DirectLightEstimator*>(estimator.get())->Finish();
    }
    void scatter(const shading_color& sigma_s, const shading_color& sigma) {
        ASSERT_TRUE(set("Scatter Color", rgb(sigma_s.r, sigma_s.g, sigma_s.b)));
        ASSERT_TRUE(set("Scatter Intensity", x::any(1.0f)));
        ASSERT_TRUE(set("Falloff", rgb(sigma.r, sigma.g, sigma.b)));
    }
};

// A lamp of intensity I at distance h from the middle of a segment of length 2a:
// sigma_s I / 4 pi (2 / h) atan(a / h) without falloff (sigma_s I / 8 for h = a = 1),
// and with falloff the integral of exp(-sigma t) sigma_s I / (4 pi r^2) from p0.
TEST_F(Lit, SingleScatteringMatchesTheClosedForm) {
    struct Case {
        float scale;
        vec3 centre;
        float sigma;
    };
    const Case cases[] = {
        {1, vec3(0, 0, 0), 0},   {0.1f, vec3(0, 0, 0), 0}, {100, vec3(0, 0, 0), 0},
        {1, vec3(3e3f, -2e3f, 5e3f), 0}, {1, vec3(0, 0, 0), 0.7f}, {100, vec3(0, 0, 0), 0.004f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " sigma " << c.sigma);
        lights = x::array<Handle>();
        const float h = c.scale, a = c.scale, intensity = 5;
        const vec3 up = x::normalize(vec3(0, 1, 1)), along = x::normalize(vec3(1, 0, 0));
        lamp(c.centre + up * h, intensity);
        start(0.01f * c.scale);  // 200 strata over the segment
        const shading_color sigma_s(0.2f, 0.3f, 0.5f);
        scatter(sigma_s, shading_color(c.sigma, 2 * c.sigma, 0));
        const vec3 p0 = c.centre - along * a, p1 = c.centre + along * a;
        x::MersenneTwisterRandom generator;
        shading_color out(-1, -1, -1);
        ASSERT_TRUE(fog().ComputeInScattering(p0, p1, out, &generator, 0));
        auto expected = [&](double s, double ss) {
            if (s == 0) return ss * intensity / (4 * pi) * (2 / h) * std::atan(double(a) / h);
            const int steps = 20000;
            double sum = 0, dt = 2.0 * a / steps;
            for (int i = 0; i < steps; ++i) {
                double t = (i + 0.5) * dt, x = t - a;
                sum += std::exp(-s * t) / (double(h) * h + x * x);
            }
            return ss * intensity / (4 * pi) * sum * dt;
        };
        const double e[3] = {expected(c.sigma, sigma_s.r), expected(2 * c.sigma, sigma_s.g),
                             expected(0, sigma_s.b)};
        EXPECT_NEAR(out.r, e[0], 0.01 * e[0]);
        EXPECT_NEAR(out.g, e[1], 0.01 * e[1]);
        EXPECT_NEAR(out.b, e[2], 0.01 * e[2]);
        if (c.scale == 1 && c.sigma == 0) {
            EXPECT_NEAR(out.b, sigma_s.b * intensity / 8, 0.01 * out.b);
        }
        static_cast<Oxel::DirectLightEstimator*>(estimator.get())->Finish();
        estimator = Handle();
    }
    EXPECT_EQ(count("Warning: Active direct light estimator is null"), 0u) << log->text;
}

// Twice as deep a fog without falloff scatters more: the march integrates over the length.
TEST_F(Lit, DeeperFogScattersMoreLight) {
    lamp(vec3(0, 0, 0), 1);
    start(0.1f);
    scatter(shading_color(1, 1, 1), shading_color(0, 0, 0));
    x::MersenneTwisterRandom generator;
    // Segments on a sphere of radius 1 about the lamp would take E = I everywhere: use
    // a segment far away, where E hardly changes along it.
    shading_color one, two;
    ASSERT_TRUE(fog().ComputeInScattering(vec3(-1, 100, 0), vec3(0, 100, 0), one, &generator, 0));
    ASSERT_TRUE(fog().ComputeInScattering(vec3(-1, 100, 0), vec3(1, 100, 0), two, &generator, 0));
    EXPECT_NEAR(two.r / one.r, 2, 0.001);
    EXPECT_NEAR(one.r, 1 / (4 * pi) * 1e-4, 1e-3 * one.r);
}

TEST_F(Lit, MarchLimitsAndGenerators) {
    lamp(vec3(0, 1, 0), 5);
    start(0.1f);
    scatter(shading_color(0.5f, 0.5f, 0.5f), shading_color(0.1f, 0.1f, 0.1f));
    ASSERT_TRUE(set("Emittance", rgb(0.25f, 0.5f, 1)));
    auto emission_only = [&](float L) {
        const double integral = (1 - std::exp(-0.1 * L)) / 0.1;
        return shading_color(float(0.25 * integral), float(0.5 * integral), float(integral));
    };
    auto expect_equal = [](const shading_color& a, const shading_color& b, const char* what) {
        EXPECT_NEAR(a.r, b.r, 1e-6 * (1 + b.r)) << what;
        EXPECT_NEAR(a.g, b.g, 1e-6 * (1 + b.g)) << what;
        EXPECT_NEAR(a.b, b.b, 1e-6 * (1 + b.b)) << what;
    };
    shading_color out;
    // Shorter than the step: emission only.
    ASSERT_TRUE(fog().ComputeInScattering(vec3(0, 0, 0), vec3(0.09f, 0, 0), out, nullptr, 0));
    expect_equal(out, emission_only(0.09f), "short segment");
    // Longer: emission and scattered light.
    ASSERT_TRUE(fog().ComputeInScattering(vec3(-1, 0, 0), vec3(1, 0, 0), out, nullptr, 0));
    EXPECT_GT(out.r, emission_only(2).r * 1.01f);

    // The caller's generator gives one number per stratum, trunc(L / step) of them (the
    // lamp draws none).
    struct Counting : x::random {
        x::MersenneTwisterRandom inner;
        unsigned draws = 0;
        float next() override {
            ++draws;
            return inner.next();
        }
    } counting;
    ASSERT_TRUE(fog().ComputeInScattering(vec3(-1, 0, 0), vec3(1, 0, 0), out, &counting, 0));
    EXPECT_EQ(counting.draws, static_cast<unsigned>(std::trunc(2.0 / double(0.1f))));
    // Without one the program-wide generator is left alone.
    x::MersenneTwisterState before = x::GlobalRandom;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(fog().ComputeInScattering(vec3(-1, 0, 0), vec3(1, 0, 0), out, nullptr, 0));
    EXPECT_EQ(before.next_word(), x::GlobalRandom.next_word());

    // An enormous segment takes a bounded number of strata.
    counting.draws = 0;
    ASSERT_TRUE(fog().ComputeInScattering(vec3(0, 0, 0), vec3(1e9f, 0, 0), out, &counting, 0));
    EXPECT_GT(counting.draws, 0u);
    EXPECT_LE(counting.draws, 4096u);
    EXPECT_TRUE(std::isfinite(out.r));
    // A segment without a finite length is refused; the colour is left alone.
    shading_color untouched(7, 8, 9);
    EXPECT_FALSE(fog().ComputeInScattering(vec3(0, 0, 0), vec3(INFINITY, 0, 0), untouched, nullptr, 0));
    EXPECT_FALSE(fog().ComputeInScattering(vec3(0, 0, 0), vec3(NAN, 0, 0), untouched, nullptr, 0));
    EXPECT_EQ(untouched.r, 7);
    // A scatter density of 0 (or below) takes no samples at all: emission only.
    for (float density : {0.0f, -1.0f, NAN}) {
        scene().EditGlobalSettings()->scatterDensity = density;
        counting.draws = 0;
        ASSERT_TRUE(fog().ComputeInScattering(vec3(-1, 0, 0), vec3(1, 0, 0), out, &counting, 0));
        EXPECT_EQ(counting.draws, 0u);
        expect_equal(out, emission_only(2), "no scatter density");
    }
}

TEST_F(Fog, WithoutAnEstimatorTheWarningComesOncePerRender) {
    ASSERT_TRUE(engine.kernel.ActiveDirectLightEstimator().empty());
    ASSERT_TRUE(set("Scatter Intensity", x::any(1.0f)));
    ASSERT_TRUE(set("Emittance", rgb(1, 1, 1)));
    const char* warning = "Warning: Active direct light estimator is null\n";
    auto march = [&] {
        for (int i = 0; i < 50; ++i) {
            shading_color out(-1, -1, -1);
            ASSERT_TRUE(fog().ComputeInScattering(vec3(0, 0, 0), vec3(2, 0, 0), out, nullptr, 0));
            ASSERT_FLOAT_EQ(out.r, 2);  // the emission is still answered
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(march);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(count(warning), 1u) << log->text;
    march();
    EXPECT_EQ(count(warning), 1u);
    // The next render says so again, once.
    engine.kernel.PrepareRender();
    march();
    march();
    EXPECT_EQ(count(warning), 2u);
    // A render copy of the fog warns for itself.
    Handle copy = fog().CloneAndUpdate();
    shading_color out;
    static_cast<Oxel::Interior*>(copy.get())->ComputeInScattering(vec3(0, 0, 0), vec3(2, 0, 0), out, nullptr, 0);
    EXPECT_EQ(count(warning), 3u);
}

// --- whole renders ---

// Camera at the origin looking along +z; a lit wall z = 6 facing it; a lamp at
// (0, 0, 5) between the wall and a fog box [-0.6, 0.6] x [-0.4, 0.4] x [2, 4], whose faces
// let everything through.
struct FogRender : Fog {
    static constexpr float wall_z = 6, rho = 0.8f, intensity = 20;
    const vec3 lamp_at{0, 0, 5}, box_lo{-0.6f, -0.4f, 2}, box_hi{0.6f, 0.4f, 4};
    Handle camera, tracer;
    glass_mirror_scene::Builder<testing_modules::Engine> b{engine};

    void SetUp() override { Oxel::SetRenderPriority(0); }

    Oxel::Scene& scene() { return b.scene(); }
    Oxel::Camera& cam() { return *static_cast<Oxel::Camera*>(camera.get()); }

    void build(bool box) {
        engine.kernel.SetActiveEnvironment(
            x::iconnector_cast<Oxel::Environment>(engine.make("Raw Environment", Oxel::type_environment)));
        Handle estimator = engine.make("Refraction Enhanced", Oxel::type_direct_light_estimator);
        engine.kernel.GetList(Oxel::Kernel::direct_light_estimators).push_back(estimator);
        engine.kernel.SetActive(Oxel::Kernel::direct_light_estimators, estimator);
        Oxel::GlobalSettings& settings = *scene().EditGlobalSettings();
        settings.backgroundType = Oxel::background_color;
        settings.backgroundColor = shading_color(0, 0, 0);
        settings.computeVolumeTransfer = true;
        settings.scatterDensity = 0.02f;

        camera = engine.make("Pinhole Camera", Oxel::type_camera);
        ASSERT_TRUE(camera->SetParameter(x::string("Resolution"), x::any("32x24"), nullptr));
        cam().SetFrame(x::transform(vec3(1, 0, 0), vec3(0, -1, 0), vec3(0, 0, 1), vec3(0, 0, 0),
                                    x::transform::orthonormal));
        scene().activeCamera = camera;
        b.add("Plane", x::transform::frame_from_normal(vec3(0, 0, wall_z), vec3(0, 0, -1)), b.whitted(rho, 0, 0));
        Handle omni = b.emitter("Omni Light", intensity);
        ASSERT_TRUE(omni->SetParameter(x::string("Attenuation"), x::any("Inverse Square"), nullptr));
        x::transform at;
        at.origin = lamp_at;
        scene().lights.push_back(Handle::owning(new Oxel::Light(omni, at, shading_color(0, 0, 0), true, false,
                                                                false, 1.0f, false, true, true, 4.0f, 0.2f)));
        if (box) {
            Oxel::Model& m = b.add("Triangular Mesh", x::transform(), clear_material());
            x::array<vec3> v;
            for (int i = 0; i < 8; ++i)
                v.push_back(vec3(i & 1 ? box_hi.x : box_lo.x, i & 2 ? box_hi.y : box_lo.y, i & 4 ? box_hi.z : box_lo.z));
            // Wound so that every face's normal points out of the box.
            const std::uint32_t faces[] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 4, 2, 2, 4, 6,
                                           1, 3, 5, 3, 7, 5, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7};
            x::array<std::uint32_t> i;
            for (std::uint32_t k : faces) i.push_back(k);
            ASSERT_TRUE(m.surface->SetParameter(x::string("Vertex List"), x::any::pointer(&v), nullptr));
            ASSERT_TRUE(m.surface->SetParameter(x::string("Index List"), x::any::pointer(&i), nullptr));
            m.interior = handle;
        }
        tracer = engine.make("Standard Ray Tracer", Oxel::type_ray_tracer);
        engine.kernel.GetList(Oxel::Kernel::ray_tracers).push_back(tracer);
        engine.kernel.SetActive(Oxel::Kernel::ray_tracers, tracer);
        ASSERT_TRUE(b.ok);
    }
    // A surface that lets everything through unchanged: a refraction of index 1.
    Handle clear_material() {
        Handle m = b.whitted(0, 0, 1);
        b.check(m->SetParameter(x::string("Index of Refraction"), x::any(1.0f), nullptr));
        return m;
    }

    // The ray's entry and exit parameters in the box; false when it misses it.
    bool chord(const x::Ray& r, double& t0, double& t1) const {
        t0 = 0, t1 = 1e30;
        const float o[3] = {r.origin.x, r.origin.y, r.origin.z}, d[3] = {r.direction.x, r.direction.y, r.direction.z};
        const float lo[3] = {box_lo.x, box_lo.y, box_lo.z}, hi[3] = {box_hi.x, box_hi.y, box_hi.z};
        for (int k = 0; k < 3; ++k) {
            if (d[k] == 0) {
                if (o[k] < lo[k] || o[k] > hi[k]) return false;
                continue;
            }
            double a = (lo[k] - o[k]) / double(d[k]), c = (hi[k] - o[k]) / double(d[k]);
            t0 = std::max(t0, std::min(a, c));
            t1 = std::min(t1, std::max(a, c));
        }
        return t1 > t0;
    }
    // The wall's radiance at p: rho / pi I cos / r^2.
    double wall(const vec3& p) const {
        vec3 d = lamp_at - p;
        double r2 = x::dot(d, d);
        return rho / pi * intensity * (-d.z / std::sqrt(r2)) / r2;
    }

    x::float_image render(int threads) {
        x::float_image image;
        if (threads > 1) {
            EXPECT_TRUE(engine.kernel.ConfigureThreadedRayTracer(threads, false, 0, x::string(), -1));
        }
        EXPECT_TRUE(engine.kernel.Render(image));
        EXPECT_EQ(image.columns(), 32u);
        EXPECT_EQ(image.rows(), 24u);
        return image;
    }
    // Every pixel against expected(ray, channel); answers how many pixels saw the box.
    int compare(const x::float_image& image, const std::function<double(const x::Ray&, int)>& expected,
                double tolerance) {
        int through = 0;
        for (unsigned y = 0; y < 24; ++y)
            for (unsigned x = 0; x < 32; ++x) {
                x::Ray r = cam().GenerateRay(x + 0.5f, y + 0.5f);
                double t0, t1;
                if (chord(r, t0, t1)) ++through;
                const x::rgbf& p = image.at(x, y);
                const float got[3] = {p.r, p.g, p.b};
                for (int c = 0; c < 3; ++c) {
                    double e = expected(r, c);
                    EXPECT_NEAR(got[c], e, tolerance * e + 1e-6) << x << "," << y << " channel " << c;
                }
            }
        return through;
    }
};

// Absorption only: each pixel is the lit wall times exp(-sigma x its ray's chord
// through the box), rays through the side faces and past the edges included.
TEST_F(FogRender, FogBoxDimsTheWallByItsTransmittance) {
    const float sigma[3] = {0.2f, 0.5f, 0.9f};
    ASSERT_TRUE(set("Falloff", rgb(sigma[0], sigma[1], sigma[2])));
    build(true);
    auto expected = [&](const x::Ray& r, int c) {
        const vec3 p = r.origin + r.direction * ((wall_z - r.origin.z) / r.direction.z);
        double t0, t1, depth = 0;
        if (chord(r, t0, t1)) depth = (t1 - t0) * x::length(r.direction);
        return wall(p) * std::exp(-sigma[c] * depth);
    };
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        x::float_image image = render(threads);
        const int through = compare(image, expected, 0.01);
        EXPECT_GT(through, 100);
        EXPECT_LT(through, 32 * 24 - 100);
        if (threads == 1) testing_modules::save_png(image, "fog_box_absorbing.png", 0.2f);
    }
    EXPECT_EQ(count("Error"), 0u) << log->text;
}

// Scattering as well: the light the lamp sends into the box, dimmed on its way in and
// on its way out to the camera, integrated numerically along each pixel's ray.
TEST_F(FogRender, ScatteringFogBoxMatchesTheIntegral) {
    const float sigma[3] = {0.2f, 0.5f, 0.9f}, sigma_s[3] = {0.15f, 0.3f, 0.6f};
    ASSERT_TRUE(set("Falloff", rgb(sigma[0], sigma[1], sigma[2])));
    ASSERT_TRUE(set("Scatter", rgb(sigma_s[0], sigma_s[1], sigma_s[2])));
    build(true);
    auto expected = [&](const x::Ray& r, int c) {
        const vec3 p = r.origin + r.direction * ((wall_z - r.origin.z) / r.direction.z);
        double t0, t1;
        if (!chord(r, t0, t1)) return wall(p);
        const double scale = x::length(r.direction), depth = (t1 - t0) * scale;
        double scattered = 0;
        const int steps = 400;
        for (int i = 0; i < steps; ++i) {
            const double s = (i + 0.5) / steps * depth;  // from the entry point
            const vec3 q = r.origin + r.direction * static_cast<float>(t0 + s / scale);
            const vec3 to_lamp = lamp_at - q;
            const x::Ray shadow{q, lamp_at, to_lamp, 0, 0};
            double u0, u1, inside = 0;
            if (chord(shadow, u0, u1)) inside = (std::min(u1, 1.0) - std::max(u0, 0.0)) * x::length(to_lamp);
            scattered += std::exp(-sigma[c] * (s + inside)) * intensity / x::dot(to_lamp, to_lamp);
        }
        scattered *= sigma_s[c] / (4 * pi) * depth / steps;
        return wall(p) * std::exp(-sigma[c] * depth) + scattered;
    };
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        x::float_image image = render(threads);
        compare(image, expected, 0.01);
        if (threads == 1) testing_modules::save_png(image, "fog_box_scattering.png", 0.2f);
    }
    EXPECT_EQ(count("Warning: Active direct light estimator is null"), 0u) << log->text;
}

// The camera inside a global fog: the camera ray starts in the medium, and the wall's
// light crosses it on its way from the lamp as well.
TEST_F(FogRender, CameraInsideAGlobalFog) {
    const float sigma[3] = {0.05f, 0.1f, 0.2f};
    ASSERT_TRUE(set("Falloff", rgb(sigma[0], sigma[1], sigma[2])));
    build(false);
    scene().EditGlobalSettings()->globalMedium = handle;
    auto expected = [&](const x::Ray& r, int c) {
        const vec3 p = r.origin + r.direction * ((wall_z - r.origin.z) / r.direction.z);
        return wall(p) * std::exp(-sigma[c] * (x::length(p - r.origin) + x::length(lamp_at - p)));
    };
    x::float_image image = render(1);
    compare(image, expected, 0.01);
    testing_modules::save_png(image, "fog_global.png", 0.2f);
}

}  // namespace
