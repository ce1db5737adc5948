// "Standard Ray Tracer": its settings and set-up, and the colour of rays through small
// scenes of planes whose answers follow from closed forms: a ray between two
// parallel mirrors of reflectance rho sees the sum of rho^k over the bounces it is
// allowed, an emitter seen directly or in a mirror gives its radiance times the
// mirrors' reflectances, and rays that leave the scene see the sky or background
// by the rules of their path.
#include "core/image/image.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/render/direct_light_estimator.h"
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/render/irradiance_estimator.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/render/ray_tracer.h"
#include "core/math/random.h"
#include "engine/scene/light.h"
#include "engine/registry/process.h"
#include "engine/scene/model.h"
#include "module_engine.h"
#include "png_output.h"
#include "modules/ray-tracers/standard_ray_tracer.h"
#include "scratch_folder.h"
#include "time_limits.h"

#include <FreeImage.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <thread>

Oxel::ModuleRecord CStandardRayTracerRecord();

namespace {

using Oxel::CStandardRayTracer;
using Oxel::Handle;
using x::shading_color;
using x::vec3;

using testing_modules::TextLog;

// --- scene doubles: materials, an emitter, a direct light estimator ---

// A perfect mirror (lobe 32) of reflectance rho.
struct Mirror : x::material {
    float rho;
    explicit Mirror(float r) : rho(r) {}
    bool sample_default(const vec3& v, x::ShadingRecord&, x::ScatterRecord& record, vec3& l,
                        shading_color& weight) const override {
        record.sample_index = ~std::uint32_t(0);
        if (!(record.lobe_mask & x::lobe::reflection)) return false;
        l = x::normalize(vec3(-v.x, -v.y, v.z));
        weight = shading_color(rho, rho, rho);
        record.sampled_lobe = x::lobe::reflection;
        record.sampled_count = 1;
        return true;
    }
    std::uint32_t active_lobes() const override { return x::lobe::reflection; }
};

// A clear sheet (lobe 128): the ray goes straight on with weight tau.
struct Sheet : x::material {
    float tau;
    explicit Sheet(float t) : tau(t) {}
    bool sample_default(const vec3& v, x::ShadingRecord&, x::ScatterRecord& record, vec3& l,
                        shading_color& weight) const override {
        record.sample_index = ~std::uint32_t(0);
        if (!(record.lobe_mask & x::lobe::transparent)) return false;
        l = x::normalize(-v);
        weight = shading_color(tau, tau, tau);
        record.sampled_lobe = x::lobe::transparent;
        record.sampled_count = 1;
        return true;
    }
    std::uint32_t active_lobes() const override { return x::lobe::transparent; }
};

// One mirror-direction sample of the given lobe, drawn as if it were one of `count`.
struct OneSample : x::material {
    std::uint32_t lobe, count;
    OneSample(std::uint32_t l, std::uint32_t n) : lobe(l), count(n) {}
    bool sample_default(const vec3& v, x::ShadingRecord&, x::ScatterRecord& record, vec3& l,
                        shading_color& weight) const override {
        record.sample_index = ~std::uint32_t(0);
        l = x::normalize(vec3(-v.x, -v.y, v.z));
        weight = shading_color(1, 1, 1);
        record.sampled_lobe = lobe;
        record.sampled_count = count;
        return true;
    }
};

// Notes the sampling record as the sub-path below a sample sees it.
struct Recorder : x::material {
    mutable std::uint32_t diffuse = 0, specular = 0, translucent = 0, transmitted = 0, calls = 0;
    bool sample_default(const vec3&, x::ShadingRecord&, x::ScatterRecord& record, vec3&,
                        shading_color&) const override {
        diffuse = record.diffuse_samples;
        specular = record.specular_samples;
        translucent = record.translucent_samples;
        transmitted = record.transmitted_samples;
        ++calls;
        record.sample_index = ~std::uint32_t(0);
        return false;
    }
};

// Lambert's reflector: BRDF rho / pi.
struct Lambert : x::material {
    float rho;
    explicit Lambert(float r) : rho(r) {}
    std::uint32_t evaluate(const vec3& v, x::ShadingRecord&, const vec3& l, shading_color& out,
                           std::uint32_t mask) const override {
        if (!(mask & x::lobe::diffuse) || !(v.z * l.z > 0)) return 0;
        float f = rho * std::fabs(l.z) / x::length(l) / 3.14159265f;
        out = shading_color(f, f, f);
        return x::lobe::diffuse;
    }
    bool can_scatter(const vec3& v, x::ShadingRecord&, const vec3& l, std::uint32_t mask) const override {
        return (mask & x::lobe::diffuse) && v.z * l.z > 0;
    }
    std::uint32_t active_lobes() const override { return x::lobe::diffuse; }
};

template <class Brdf>
struct MaterialModule : Oxel::Material {
    Brdf brdf;
    template <class... A>
    explicit MaterialModule(A... a) : brdf(a...) {}
    const x::material* GetBrdf() const override { return &brdf; }
};

// Radiance L towards every direction.
struct Glow : x::emittance {
    shading_color radiance;
    bool is_black() const override { return false; }
    bool radiance_in_direction(x::ShadingRecord&, const vec3&, shading_color& out) const override {
        out = radiance;
        return true;
    }
};
// The opening through which a sky portal lets the sky in.
struct Portal : x::emittance {
    std::int32_t kind() const override { return 7; }
};
struct PortalModule : Oxel::Emittance {
    Portal portal;
    const x::emittance* GetEmittance() const override { return &portal; }
};

struct GlowModule : Oxel::Emittance {
    Glow glow;
    GlowModule(float l, bool emitter_flag) {
        glow.radiance = shading_color(l, l, l);
        glow.side_flags = x::emittance::front_side | (emitter_flag ? x::emittance::emitter : 0u);
    }
    const x::emittance* GetEmittance() const override { return &glow; }
};

// The direct light every hit receives: a constant.
struct ConstantLight : Oxel::DirectLightEstimator {
    shading_color light;
    int calls = 0;
    explicit ConstantLight(float l) : light(l, l, l) {}
    bool EstimateSurface(const vec3&, x::HitRecord&, shading_color& out, x::random*, int) override {
        out = light;
        ++calls;
        return true;
    }
};

// --- the scene ---

struct Tracing : ::testing::Test {
    testing_modules::Engine engine;
    TextLog* log = new TextLog;
    Handle tracer_handle;
    CStandardRayTracer* tracer = nullptr;

    void SetUp() override {
        engine.kernel.SetLog(x::iconnector<x::Log>::owning(log));
        tracer_handle = engine.make("Standard Ray Tracer", Oxel::type_ray_tracer);
        ASSERT_FALSE(tracer_handle.empty());
        tracer = static_cast<CStandardRayTracer*>(tracer_handle.get());
        engine.kernel.SetActiveEnvironment(x::iconnector_cast<Oxel::Environment>(
            engine.make("Raw Environment", Oxel::type_environment)));
        settings().backgroundType = Oxel::background_color;
        settings().backgroundColor = shading_color(0, 0, 0);
    }
    void TearDown() override {
        if (tracer->IsInitialized()) tracer->Finish();
    }

    Oxel::Scene& scene() { return *engine.kernel.GetActiveSceneHandle()->get_or_create(); }
    Oxel::GlobalSettings& settings() { return engine.settings(); }

    // A plane z = 0 of a frame at `origin` whose normal is `normal`.
    Handle plane(const vec3& origin, const vec3& normal, Oxel::Material* material, Oxel::Emittance* glow = nullptr) {
        auto* m = new Oxel::Model;
        m->surface = engine.make("Plane", Oxel::type_surface);
        m->frame = x::transform::frame_from_normal(origin, normal);
        if (material) m->material = Handle::owning(material);
        if (glow) m->emittance = Handle::owning(glow);
        Handle h = Handle::owning(m);
        scene().models.push_back(h);
        return h;
    }

    // An 8 x 6 camera over a glowing plane, rendered in progressive passes (at most
    // `passes`; negative: until stopped), with no running image written.
    bool glowing_plane_in_passes(int passes) {
        Handle camera = engine.make("Pinhole Camera", Oxel::type_camera);
        camera->SetParameter(x::string("Resolution"), x::any("8x6"), nullptr);
        scene().activeCamera = camera;
        plane(vec3(0, -1, 0), vec3(0, 1, 0), nullptr, new GlowModule(2, true));
        return set("Rasterization", x::any("Progressive")) && set("Max Iterations", x::any(passes)) &&
               set("Image Filename", x::any(""));
    }

    void light(Oxel::DirectLightEstimator* estimator) {
        Handle h = Handle::owning(estimator);
        engine.kernel.GetList(Oxel::Kernel::direct_light_estimators).push_back(h);
        engine.kernel.SetActive(Oxel::Kernel::direct_light_estimators, h);
    }

    bool set(const char* name, const x::any& v) { return tracer->SetParameter(x::string(name), v, nullptr); }
    x::any get(const char* name) {
        x::any v;
        EXPECT_TRUE(tracer->GetParameter(x::string(name), v, nullptr)) << name;
        return v;
    }

    shading_color trace(const vec3& from, const vec3& direction) {
        if (!tracer->IsInitialized()) {
            EXPECT_TRUE(tracer->InitializeThread(0, 0));
        }
        shading_color c;
        EXPECT_TRUE(tracer->TracePixel(x::Ray{from, from + direction, direction, 0, 1}, c));
        return c;
    }
};

void expect_grey(const shading_color& c, double value, double tolerance, const char* what) {
    EXPECT_NEAR(c.r, value, tolerance) << what;
    EXPECT_NEAR(c.g, value, tolerance) << what;
    EXPECT_NEAR(c.b, value, tolerance) << what;
}

double geometric_sum(double rho, int terms) {
    double s = 0, p = 1;
    for (int k = 0; k < terms; ++k, p *= rho) s += p;
    return s;
}

using testing_modules::save_png;

// --- settings ---

TEST_F(Tracing, RegistersWithItsParametersAndDefaults) {
    Oxel::ModuleRecord r = CStandardRayTracerRecord();
    EXPECT_EQ(r.type, 3);
    EXPECT_STREQ(r.name(), "Standard Ray Tracer");
    EXPECT_STREQ(r.version(), "1.02");
    EXPECT_NE(r.kernel_hook, nullptr);
    EXPECT_STREQ(tracer->GetName().c_str(), "Standard Ray Tracer");

    Oxel::StringList names = tracer->GetParameterNames(nullptr);
    const char* expected[] = {"Rasterization", "Antialiasing", "Antialiasing Filter", "Antialiasing Threshold",
                              "Texture Filtering", "Ambient Lighting", "Direct Lighting", "Sky Lighting",
                              "Brightness Threshold", "Max Ray Tracing Depth", "Max Scatter Bounces",
                              "Max Dirac Bounces", "Irradiance Precomputation", "Irradiance Scale",
                              "Linear Lightflow", "Max Iterations", "Super Sampling", "Image Filename",
                              "Diffuse Samples", "Specular Samples", "Dispersion Samples", "Trace Diffusers",
                              "Trace Translucencies", "Trace Fuzzy Reflections", "Trace Fuzzy Refractions",
                              "Trace Reflections", "Trace Refractions", "Random Generator"};
    ASSERT_EQ(names.size(), 28u);
    for (std::size_t i = 0; i < 28; ++i) {
        std::string want = (i < 18 ? "" : "./Sampling Criteria/") + std::string(expected[i]);
        EXPECT_EQ(names[i].c_str(), want);
    }

    struct Row {
        const char* name;
        const char* text;  // the String read back, or null for a number
        double number;
    };
    const Row rows[] = {
        {"Rasterization", "Auto", 0},          {"Antialiasing", "None", 0},
        {"Antialiasing Threshold", nullptr, 0.3}, {"Texture Filtering", nullptr, 0},
        {"Ambient Lighting", nullptr, 1},      {"Direct Lighting", nullptr, 1},
        {"Sky Lighting", nullptr, 1},          {"Brightness Threshold", nullptr, 0.002},
        {"Max Ray Tracing Depth", nullptr, 5}, {"Max Scatter Bounces", nullptr, 5},
        {"Max Dirac Bounces", nullptr, 5},     {"Irradiance Precomputation", nullptr, -1},
        {"Linear Lightflow", nullptr, 1},      {"Max Iterations", nullptr, 5},
        {"Super Sampling", "None", 0},         {"Image Filename", "temp.jpg", 0},
        {"./Sampling Criteria/Diffuse Samples", nullptr, 64},
        {"./Sampling Criteria/Specular Samples", nullptr, 8},
        {"./Sampling Criteria/Dispersion Samples", nullptr, 1},
        {"./Sampling Criteria/Trace Diffusers", nullptr, 0},
        {"./Sampling Criteria/Trace Translucencies", nullptr, 0},
        {"./Sampling Criteria/Trace Fuzzy Reflections", nullptr, 1},
        {"./Sampling Criteria/Trace Fuzzy Refractions", nullptr, 1},
        {"./Sampling Criteria/Trace Reflections", nullptr, 1},
        {"./Sampling Criteria/Trace Refractions", nullptr, 1},
        {"./Sampling Criteria/Random Generator", "Pure", 0},
    };
    for (const Row& row : rows) {
        x::any v = get(row.name);
        if (row.text) {
            EXPECT_STREQ(v.get_string().c_str(), row.text) << row.name;
        } else {
            EXPECT_NEAR(v.get_real(), row.number, 1e-6) << row.name;
        }
    }
    x::any scale = get("Irradiance Scale");
    EXPECT_EQ(scale.get_rgb().red, 1.0f);
    EXPECT_EQ(tracer->criteria.lobe_mask, ~std::uint32_t(2 | 4 | 1024));

    // Help under the prefix only; choices for the five choice parameters only.
    EXPECT_GT(tracer->GetParameterHelp(x::string("./Sampling Criteria/Trace Reflections"), nullptr).length(), 0u);
    EXPECT_EQ(tracer->GetParameterHelp(x::string("Trace Reflections"), nullptr).length(), 0u);
    EXPECT_EQ(tracer->GetParameterHelp(x::string("Sky Lighting"), nullptr).length(), 0u);
    EXPECT_EQ(tracer->GetParameterChoices(x::string("Rasterization"), nullptr).size(), 4u);
    EXPECT_EQ(tracer->GetParameterChoices(x::string("./Sampling Criteria/Random Generator"), nullptr).size(), 5u);
    EXPECT_EQ(tracer->GetParameterChoices(x::string("Image Filename"), nullptr).size(), 0u);
}

TEST_F(Tracing, ParametersTakeAndRefuseValues) {
    EXPECT_TRUE(set("Super Sampling", x::any("4x3")));
    EXPECT_STREQ(get("Super Sampling").get_string().c_str(), "4x3");
    for (const char* bad : {"2x", "x2", "0x3", "4X3"}) EXPECT_FALSE(set("Super Sampling", x::any(bad))) << bad;
    EXPECT_STREQ(get("Super Sampling").get_string().c_str(), "4x3");

    EXPECT_TRUE(set("Rasterization", x::any(2)));
    EXPECT_STREQ(get("Rasterization").get_string().c_str(), "Hierarchical");
    EXPECT_TRUE(set("Rasterization", x::any(7)));  // stored without a range test ...
    x::any v;
    EXPECT_FALSE(tracer->GetParameter(x::string("Rasterization"), v, nullptr));  // ... and not read back
    EXPECT_FALSE(set("Rasterization", x::any("Spiral")));
    EXPECT_FALSE(set("Antialiasing", x::any(1.0f)));
    EXPECT_FALSE(set("Unknown", x::any(1)));

    EXPECT_TRUE(set("./Sampling Criteria/Trace Refractions", x::any(false)));
    EXPECT_EQ(tracer->criteria.lobe_mask & (64 | 128), 0u);
    EXPECT_TRUE(set("./Sampling Criteria/Trace Fuzzy Reflections", x::any(false)));
    EXPECT_TRUE(set("./Sampling Criteria/Trace Specularities", x::any(true)));
    EXPECT_EQ(tracer->criteria.lobe_mask & (8 | 16), 24u);
    for (const x::string& n : tracer->GetParameterNames(nullptr))
        EXPECT_NE(std::string(n.c_str()), "./Sampling Criteria/Trace Specularities");
    EXPECT_TRUE(set("./Sampling Criteria/Diffuse Samples", x::any(16)));
    EXPECT_EQ(tracer->criteria.diffuse_samples, 16u);
    EXPECT_EQ(tracer->criteria.translucent_samples, 16u);

    // The film's filter is the process's one.
    EXPECT_TRUE(set("Antialiasing Filter", x::any("Catmull-Rom")));
    EXPECT_STREQ(get("Antialiasing Filter").get_string().c_str(), "Catmull-Rom");
    EXPECT_FALSE(set("Antialiasing Filter", x::any("Box")));
    EXPECT_TRUE(set("Antialiasing Filter", x::any("Mitchell-Netravali")));

    // The generator chosen holds until a render gives the copy its own.
    EXPECT_TRUE(set("./Sampling Criteria/Random Generator", x::any("Sobol")));
    EXPECT_STREQ(get("./Sampling Criteria/Random Generator").get_string().c_str(), "Sobol");
    EXPECT_EQ(tracer->criteria.generator, tracer->generator.get());
    EXPECT_FALSE(set("./Sampling Criteria/Random Generator", x::any("Dice")));
    ASSERT_TRUE(tracer->InitializeThread(0, 0));
    EXPECT_STREQ(get("./Sampling Criteria/Random Generator").get_string().c_str(), "Pure");
}

TEST_F(Tracing, PassCounts) {
    struct Row {
        const char* rasterization;
        const char* antialiasing;
        int precomputation;
        int passes;
    };
    const Row rows[] = {
        {"Progressive", "Production AA", 8, 1}, {"Scanline", "None", -1, 2},      {"Scanline", "Extra Pass 3x3", -1, 3},
        {"Hierarchical", "None", 8, 3},         {"Hierarchical", "Production AA", 8, 4},
        {"Auto", "None", 8, 2},  // no irradiance estimator held
    };
    for (const Row& r : rows) {
        set("Rasterization", x::any(r.rasterization));
        set("Antialiasing", x::any(r.antialiasing));
        set("Irradiance Precomputation", x::any(r.precomputation));
        EXPECT_EQ(tracer->GetPassCount(), r.passes) << r.rasterization << " " << r.antialiasing;
    }
    // "Auto" precomputes once an irradiance estimator is held.
    Handle irradiance = Handle::owning(new Oxel::IrradianceEstimator);
    engine.kernel.GetList(Oxel::Kernel::irradiance_estimators).push_back(irradiance);
    engine.kernel.SetActive(Oxel::Kernel::irradiance_estimators, irradiance);
    ASSERT_TRUE(tracer->InitializeThread(0, 0));
    EXPECT_EQ(tracer->GetPassCount(), 3);
    tracer->Finish();
    EXPECT_EQ(tracer->GetPassCount(), 2);
    // Traced diffuse lobes take the estimator's place.
    set("./Sampling Criteria/Trace Diffusers", x::any(true));
    ASSERT_TRUE(tracer->InitializeThread(0, 0));
    EXPECT_TRUE(tracer->irradiance_estimator.empty());
}

// --- set-up ---

TEST_F(Tracing, MissingModulesWarnAndInitialisationGoesOn) {
    engine.kernel.SetActiveEnvironment(x::iconnector<Oxel::Environment>());
    scene().activeCamera = Handle();
    ASSERT_TRUE(tracer->InitializeThread(0, 0));
    EXPECT_NE(log->text.find("Warning: Active environment is null\n"), std::string::npos) << log->text;
    EXPECT_NE(log->text.find("Warning: Active camera is null\n"), std::string::npos) << log->text;
    EXPECT_FALSE(scene().activeCamera.empty());
    EXPECT_TRUE(tracer->IsInitialized());
    EXPECT_TRUE(tracer->IsTracing());
    EXPECT_EQ(tracer->control.phase.load(), CStandardRayTracer::ray_tracing);

    log->text.clear();
    EXPECT_FALSE(tracer->InitializeThread(0, 0));
    EXPECT_EQ(log->text, "Warning: Standard ray tracer already initialized.\n");

    // No environment: every ray misses and sees the background.
    settings().backgroundColor = shading_color(0.25f, 0.5f, 0.75f);
    shading_color c;
    ASSERT_TRUE(tracer->TracePixel(x::Ray{vec3(0, 0, 0), vec3(0, 0, 1), vec3(0, 0, 1), 0, 1}, c));
    EXPECT_FLOAT_EQ(c.g, 0.5f);

    log->text.clear();
    EXPECT_TRUE(tracer->Finish());
    EXPECT_FALSE(tracer->IsTracing());
    EXPECT_FALSE(tracer->Finish());
    EXPECT_EQ(log->text, "Warning: Standard ray tracer not properly initialized.\n");
}

TEST_F(Tracing, EachCopyDrawsItsOwnSeededSequence) {
    for (int index : {0, 1, 3}) {
        Handle copy = tracer->Clone();
        auto* t = static_cast<CStandardRayTracer*>(copy.get());
        ASSERT_TRUE(t->InitializeThread(index, 10));
        x::MersenneTwisterRandom expected;
        expected.seed(static_cast<std::uint32_t>(5489 + index + 10));
        for (int k = 0; k < 5; ++k) EXPECT_EQ(t->Generator().next(), expected.next()) << index;
        EXPECT_EQ(t->criteria.generator, &t->Generator());
        t->Finish();
    }
}

TEST_F(Tracing, StopAnswersWhetherARenderStopped) {
    EXPECT_FALSE(tracer->ExecuteCommand(x::string("Stop Tracing"), nullptr));
    EXPECT_EQ(tracer->GetCommandNames(nullptr).size(), 0u);
    // The direct light estimator base refuses to stop; the render stops all the same.
    light(new Oxel::DirectLightEstimator);
    ASSERT_TRUE(tracer->InitializeThread(0, 0));
    set("Rasterization", x::any("Progressive"));
    EXPECT_EQ(tracer->GetCommandNames(nullptr).size(), 2u);
    EXPECT_TRUE(tracer->ExecuteCommand(x::string("Stop Tracing Next Pass"), nullptr));
    EXPECT_FALSE(tracer->control.stop_immediately.load());
    EXPECT_FALSE(tracer->IsTracing());
    EXPECT_FALSE(tracer->Stop());
    EXPECT_FALSE(tracer->ExecuteCommand(x::string("Stop tracing"), nullptr));
}

TEST(StandardRayTracer, ColorDifferenceClampsAtOne) {
    CStandardRayTracer t;
    Oxel::ColorCorrection::global().filter = {};
    EXPECT_FLOAT_EQ(t.ColorDifference(shading_color(0.5f, 0, 0), shading_color(-0.5f, 0, 0)), 1);
    EXPECT_FLOAT_EQ(t.ColorDifference(shading_color(2, 0, 0), shading_color(1, 0, 0)), 0);
    EXPECT_TRUE(t.ColorsDiffer(shading_color(0.5f, 0, 0), shading_color(0.1f, 0, 0)));
    EXPECT_FALSE(t.ColorsDiffer(shading_color(0.5f, 0, 0), shading_color(0.3f, 0, 0)));
}

// --- shading ---

// Two parallel mirrors of reflectance 0.8 at z = 0 and z = 1, facing each other, lit
// by a constant direct light k: a ray along z between them sees k (1 + rho + ... +
// rho^n) when n mirror bounces are followed.
TEST_F(Tracing, DepthAndBounceLimitsBetweenTwoMirrors) {
    const float rho = 0.8f, k = 0.5f;
    plane(vec3(0, 0, 0), vec3(0, 0, 1), new MaterialModule<Mirror>(rho));
    plane(vec3(0, 0, 1), vec3(0, 0, -1), new MaterialModule<Mirror>(rho));
    light(new ConstantLight(k));
    struct Row {
        int depth, scatter, dirac;
        int bounces;
    };
    const Row rows[] = {{0, 5, 5, 0}, {1, 5, 5, 1}, {10, 5, 2, 2}, {10, 5, 5, 10}, {10, 2, 5, 5}, {3, 5, 5, 3}};
    for (const Row& r : rows) {
        set("Max Ray Tracing Depth", x::any(r.depth));
        set("Max Scatter Bounces", x::any(r.scatter));
        set("Max Dirac Bounces", x::any(r.dirac));
        shading_color c = trace(vec3(0.2f, 0.3f, 0.5f), vec3(0, 0, 1));
        expect_grey(c, k * geometric_sum(rho, r.bounces + 1), 1e-5, "mirror hall");
        EXPECT_EQ(tracer->criteria.lobe_mask, ~std::uint32_t(2 | 4 | 1024)) << "mask restored";
    }
}

// Lossless mirrors and no depth limit to speak of: the path still ends, 1000 bounces
// deep, instead of exhausting the stack.
TEST_F(Tracing, LosslessMirrorsEndAtTheDeepestPath) {
    plane(vec3(0, 0, 0), vec3(0, 0, 1), new MaterialModule<Mirror>(1));
    plane(vec3(0, 0, 1), vec3(0, 0, -1), new MaterialModule<Mirror>(1));
    light(new ConstantLight(1));
    set("Max Ray Tracing Depth", x::any(100000000));
    set("Max Scatter Bounces", x::any(100000000));
    set("Max Dirac Bounces", x::any(100000000));
    expect_grey(trace(vec3(0, 0, 0.5f), vec3(0, 0, 1)), 1001, 1e-2, "the camera hit and 1000 bounces");
}

// The sampling record below a sample: a glossy sample of 8 shares the 64 diffuse
// samples out (8 each); a diffuse one leaves 1 of everything; afterwards the counts
// and the threshold are as before.
TEST_F(Tracing, MultiSamplingCountsBelowASample) {
    auto* recorder = new MaterialModule<Recorder>();
    plane(vec3(0, 0, 0), vec3(0, 0, 1), recorder);
    auto* sampler = new MaterialModule<OneSample>(x::lobe::specular, 8u);
    plane(vec3(0, 0, 1), vec3(0, 0, -1), sampler);
    struct Row {
        std::uint32_t lobe, count;
        int diffuse_samples;
        std::uint32_t seen_diffuse, seen_specular;
    };
    const Row rows[] = {{x::lobe::specular, 8, 64, 8, 1},
                        {x::lobe::transmitted, 8, 4, 1, 1},
                        {x::lobe::diffuse, 64, 64, 1, 1},
                        {x::lobe::reflection, 1, 64, 64, 8}};
    for (const Row& r : rows) {
        sampler->brdf.lobe = r.lobe;
        sampler->brdf.count = r.count;
        set("./Sampling Criteria/Diffuse Samples", x::any(r.diffuse_samples));
        if (tracer->IsInitialized()) tracer->Finish();
        recorder->brdf.calls = 0;
        trace(vec3(0, 0, 0.5f), vec3(0, 0, 1));
        ASSERT_EQ(recorder->brdf.calls, 1u);
        EXPECT_EQ(recorder->brdf.diffuse, r.seen_diffuse) << r.lobe;
        EXPECT_EQ(recorder->brdf.translucent, r.seen_diffuse) << r.lobe;
        EXPECT_EQ(recorder->brdf.specular, r.seen_specular) << r.lobe;
        EXPECT_EQ(recorder->brdf.transmitted, r.seen_specular) << r.lobe;
        EXPECT_EQ(tracer->criteria.diffuse_samples, static_cast<std::uint32_t>(r.diffuse_samples));
        EXPECT_EQ(tracer->criteria.specular_samples, 8u);
        EXPECT_FLOAT_EQ(tracer->brightness_threshold, 0.002f);
    }
}

// Rays that leave the scene: the sky shows to every path (black when a visible sky
// portal lights the scene instead); a flat background only to the camera and through
// transparencies.
TEST_F(Tracing, RaysLeavingTheScene) {
    plane(vec3(0, 0, 1), vec3(0, 0, -1), new MaterialModule<Mirror>(0.5f));
    plane(vec3(0, 0, -1), vec3(0, 0, 1), new MaterialModule<Sheet>(0.25f));
    const vec3 from(0, 0, 0);
    const vec3 up(0, 0, 1), down(0, 0, -1), side(1, 0, 0);  // the side ray runs between the planes

    settings().backgroundType = Oxel::sky_color;
    settings().backgroundColor = shading_color(0.4f, 0.4f, 0.4f);
    settings().skyIntensity = 2;
    ASSERT_GT(settings().GetSkyRadiance(side).g, 0);
    expect_grey(trace(from, side), settings().GetSkyRadiance(side).g, 1e-6, "camera ray to the sky");
    // Up to the mirror, back down through the sheet and out.
    expect_grey(trace(from, up), 0.5 * 0.25 * settings().GetSkyRadiance(down).g, 1e-6, "mirror, sheet, sky");
    tracer->Finish();
    // A visible sky portal brings the sky in as a light: paths no longer see it, the
    // camera sees the background.
    auto* window = new Oxel::Model;  // a small portal well away from every ray here
    window->surface = engine.make("Sphere", Oxel::type_surface);
    window->frame.origin = vec3(0, 50, 0);
    window->emittance = Handle::owning(new PortalModule);
    scene().models.push_back(Handle::owning(window));
    expect_grey(trace(from, up), 0, 0, "no sky after the mirror");
    ASSERT_TRUE(settings().skyPortalsPresent);
    expect_grey(trace(from, side), settings().GetBackgroundRadiance(0, 0, 200, 200).g, 1e-6, "the background");
    tracer->Finish();
    scene().models.erase(scene().models.size() - 1, 1, -1);

    settings().backgroundType = Oxel::background_color;
    settings().backgroundColor = shading_color(0.6f, 0.6f, 0.6f);
    expect_grey(trace(from, side), 0.6, 1e-6, "camera ray to the background");
    expect_grey(trace(from, down), 0.25 * 0.6, 1e-6, "through the sheet to the background");
    expect_grey(trace(from, up), 0, 0, "no background in a mirror");
    tracer->Finish();
    set("Sky Lighting", x::any(false));
    expect_grey(trace(from, side), 0, 0, "sky lighting off: camera misses are black");
    expect_grey(trace(from, down), 0.25 * 0.6, 1e-6, "the background still shows through the sheet");
}

// Emission is seen by the camera and in mirrors; after a scatter bounce only when the
// estimators do not sample the emitter already; never with "Direct Lighting" off.
TEST_F(Tracing, EmittersSeenDirectlyAndInMirrors) {
    auto* glow = new GlowModule(3, true);
    plane(vec3(0, 0, 2), vec3(0, 0, -1), nullptr, glow);
    auto* sampler = new MaterialModule<OneSample>(x::lobe::reflection, 1u);
    plane(vec3(0, 0, -1), vec3(0, 0, 1), sampler);
    expect_grey(trace(vec3(0, 0, 0), vec3(0, 0, 1)), 3, 1e-6, "seen directly");
    expect_grey(trace(vec3(0, 0, 0), vec3(0, 0, -1)), 3, 1e-6, "seen in a mirror");
    sampler->brdf.lobe = x::lobe::specular;
    expect_grey(trace(vec3(0, 0, 0), vec3(0, 0, -1)), 0, 0, "an emitter after a glossy bounce");
    glow->glow.side_flags &= ~x::emittance::emitter;  // not sampled by the estimators
    expect_grey(trace(vec3(0, 0, 0), vec3(0, 0, -1)), 3, 1e-6, "a mere glow after a glossy bounce");
    tracer->Finish();
    set("Direct Lighting", x::any(false));
    expect_grey(trace(vec3(0, 0, 0), vec3(0, 0, 1)), 0, 0, "direct lighting off");
}

// The pixel trace record: the wall seen directly at depth 0, the wall seen in a
// mirror at depth 1 with the depth counted in the sum, the sky after a mirror.
TEST_F(Tracing, PixelTraceRecordKeepsTheDominantContribution) {
    Handle camera = engine.make("Pinhole Camera", Oxel::type_camera);
    camera->SetParameter(x::string("Resolution"), x::any("20x20"), nullptr);
    scene().activeCamera = camera;  // at the origin, looking along +z
    plane(vec3(0, 0, 1), vec3(0, 0, -1), new MaterialModule<Mirror>(0.9f));  // ahead
    plane(vec3(0, 0, -1), vec3(0, 0, 1), nullptr, new GlowModule(1, true));  // behind
    ASSERT_TRUE(tracer->InitializeThread(0, 0));
    auto& cam = *static_cast<Oxel::Camera*>(camera.get());
    Oxel::PixelTraceRecord record;
    shading_color c = tracer->TracePixelPosition(1, 9.5f, 9.5f, cam, *tracer->environment, &record);
    expect_grey(c, 0.9, 1e-5, "the glow in the mirror");
    EXPECT_EQ(record.face, 1);
    EXPECT_EQ(record.depth, 1);
    EXPECT_EQ(record.depth_sum, 1);
}

// A 40 x 30 camera looking down on a Lambert floor of reflectance rho from just above
// it, an omni light of intensity I at the lamp, and the "Refraction Enhanced"
// estimator: each pixel shows rho / pi x I cos(theta) / r^2 at the floor point its
// central ray meets (`expected`).
struct LitFloor {
    Oxel::Camera* camera = nullptr;
    float rho = 0, intensity = 0;
    vec3 lamp;

    double expected(unsigned x, unsigned y) const {
        x::Ray r = camera->GenerateRay(x + 0.5f, y + 0.5f);
        vec3 p = r.origin + r.direction * (-r.origin.z / r.direction.z);
        vec3 d = lamp - p;
        double r2 = x::dot(d, d);
        return rho / 3.14159265358979 * intensity * (d.z / std::sqrt(r2)) / r2;
    }
};

LitFloor lit_floor(Tracing& t, float rho, float intensity, const vec3& lamp) {
    LitFloor floor{nullptr, rho, intensity, lamp};
    Handle camera = t.engine.make("Pinhole Camera", Oxel::type_camera);
    camera->SetParameter(x::string("Resolution"), x::any("40x30"), nullptr);
    floor.camera = static_cast<Oxel::Camera*>(camera.get());
    floor.camera->SetFrame(x::transform(vec3(1, 0, 0), vec3(0, -1, 0), vec3(0, 0, -1), vec3(0.1f, 0.2f, 0.05f),
                                        x::transform::orthonormal));
    t.scene().activeCamera = camera;
    t.plane(vec3(0, 0, 0), vec3(0, 0, 1), new MaterialModule<Lambert>(rho));
    Handle omni = t.engine.make("Omni Light", Oxel::type_emittance);
    EXPECT_TRUE(omni->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &t.engine.stack));
    EXPECT_TRUE(omni->SetParameter(x::string("Color"), x::any(x::rgb_triple{intensity, intensity, intensity}), nullptr));
    EXPECT_TRUE(omni->SetParameter(x::string("Attenuation"), x::any("Inverse Square"), nullptr));
    x::transform at;
    at.origin = lamp;
    t.scene().lights.push_back(Handle::owning(
        new Oxel::Light(omni, at, shading_color(0, 0, 0), true, false, false, 1.0f, false, true, true, 4.0f, 0.2f)));
    Handle estimator = t.engine.make("Refraction Enhanced", Oxel::type_direct_light_estimator);
    EXPECT_FALSE(estimator.empty());
    t.engine.kernel.GetList(Oxel::Kernel::direct_light_estimators).push_back(estimator);
    t.engine.kernel.SetActive(Oxel::Kernel::direct_light_estimators, estimator);
    return floor;
}

// Renders alone or through the threaded tracer on copies taking tiles.
bool render_on(Tracing& t, int threads, x::float_image& image) {
    if (threads == 1) return t.tracer->Render(image);
    t.engine.kernel.GetList(Oxel::Kernel::ray_tracers).push_back(t.tracer_handle);
    t.engine.kernel.SetActive(Oxel::Kernel::ray_tracers, t.tracer_handle);
    return t.engine.kernel.ConfigureThreadedRayTracer(threads, false, 0, x::string(), -1) &&
           t.engine.kernel.GetActive(Oxel::Kernel::ray_tracers)->GetModuleName() == x::string("Threaded Ray Tracer") &&
           t.engine.kernel.Render(image);
}

// The whole road: camera, tracer, environment, estimator and omni light, alone and in
// copies on four threads taking tiles.
TEST_F(Tracing, LambertFloorUnderAnOmniLightThroughTheCamera) {
    const LitFloor floor = lit_floor(*this, 0.6f, 7, vec3(0.103f, 0.198f, 0.04f));  // near the middle of the view
    for (int threads : {1, 4}) {
        x::float_image image;
        ASSERT_TRUE(render_on(*this, threads, image));
        ASSERT_EQ(image.columns(), 40u);
        ASSERT_EQ(image.rows(), 30u);
        double brightest = 0;
        for (unsigned y = 0; y < 30; ++y)
            for (unsigned x = 0; x < 40; ++x) {
                const double expected = floor.expected(x, y);
                EXPECT_NEAR(image.at(x, y).r, expected, 2e-4 * expected) << threads << ": " << x << " " << y;
                brightest = std::fmax(brightest, expected);
            }
        EXPECT_GT(brightest, 500);  // the lamp is close: the image spans a wide range
        if (threads == 1) save_png(image, "standard_ray_tracer_lambert.png", 1.0f / 900);
    }
}

// Antialiasing keeps the light of a floor whose light changes little over the view:
// far under the lamp, read below the display's white (1 without a tone filter) and
// above it, every pixel holds the closed form, on one thread and in tiles on four.
struct FloorCase {
    const char* name;
    const char* antialiasing;
    float intensity;  // the floor reads about 0.19 x this
    int threads;
};

struct AntialiasedFloor : Tracing, ::testing::WithParamInterface<FloorCase> {};

TEST_P(AntialiasedFloor, KeepsTheClosedFormBelowAndAboveWhite) {
    const FloorCase& c = GetParam();
    const LitFloor floor = lit_floor(*this, 0.6f, c.intensity, vec3(0.1f, 0.2f, 1));
    ASSERT_TRUE(set("Antialiasing", x::any(c.antialiasing)));
    x::float_image image;
    ASSERT_TRUE(render_on(*this, c.threads, image));
    ASSERT_EQ(image.columns(), 40u);
    ASSERT_EQ(image.rows(), 30u);
    double sum = 0, expected_sum = 0;
    for (unsigned y = 0; y < 30; ++y)
        for (unsigned x = 0; x < 40; ++x) {
            const double expected = floor.expected(x, y);
            EXPECT_NEAR(image.at(x, y).r, expected, 1e-3 * expected) << x << " " << y;
            sum += image.at(x, y).r;
            expected_sum += expected;
        }
    EXPECT_NEAR(sum / expected_sum, 1, 2e-4);
}

const FloorCase floor_cases[] = {
    {"NoneDim", "None", 1.5f, 1},
    {"NoneBright", "None", 15, 1},
    {"ExtraPassBright", "Extra Pass 3x3", 15, 1},
    {"ProductionDim", "Production AA", 1.5f, 1},
    {"ProductionBright", "Production AA", 15, 1},
    {"ProductionBrighter", "Production AA", 150, 1},
    {"ProductionBrightInTiles", "Production AA", 15, 4},
};

INSTANTIATE_TEST_SUITE_P(Table, AntialiasedFloor, ::testing::ValuesIn(floor_cases),
                         [](const ::testing::TestParamInfo<FloorCase>& info) { return std::string(info.param.name); });

// A small image through the pinhole camera: a glowing floor of radiance 2 seen
// directly in the lower half and in a mirror ceiling of reflectance 0.5 in the upper
// half. Written as a PNG into the test folder for a look.
TEST_F(Tracing, CountsRefuseNegativeValues) {
    // Every Integer parameter of the tracer and the pinhole camera counts something
    // (samples, passes, rays, a depth): -1 would be taken for billions, so it is
    // refused and the value kept, except where -1 has a meaning of its own.
    Handle camera = engine.make("Pinhole Camera", Oxel::type_camera);
    struct Meaning {
        const char* name;
        int kept;  // what -1 reads back as, when it is taken
    };
    const Meaning meanings[] = {{"Irradiance Precomputation", -1},  // off
                                {"Max Iterations", -1}};            // passes until stopped
    int counted = 0;
    for (Oxel::Object* object : {static_cast<Oxel::Object*>(tracer), camera.get()}) {
        for (const x::string& name : object->GetParameterNames(nullptr)) {
            if (object->GetParameterType(name, nullptr) != x::value_type::integer) continue;
            const Meaning* meaning = nullptr;
            for (const Meaning& m : meanings)
                if (name == x::string(m.name)) meaning = &m;
            x::any before, after;
            ASSERT_TRUE(object->GetParameter(name, before, nullptr)) << name.c_str();
            const bool taken = object->SetParameter(name, x::any(-1), nullptr);
            ASSERT_TRUE(object->GetParameter(name, after, nullptr)) << name.c_str();
            if (meaning) {
                EXPECT_TRUE(taken) << name.c_str();
                EXPECT_EQ(after.get_integer(), meaning->kept) << name.c_str();
            } else {
                ++counted;
                EXPECT_FALSE(taken) << name.c_str();
                EXPECT_EQ(after.get_integer(), before.get_integer()) << name.c_str();
                EXPECT_TRUE(object->SetParameter(name, x::any(0), nullptr)) << name.c_str() << " takes 0";
            }
        }
    }
    // The depth and two bounce limits, the two sample counts, lens samples and blades.
    EXPECT_EQ(counted, 7);
    EXPECT_FALSE(set("Irradiance Precomputation", x::any(-2)));
    EXPECT_EQ(get("Irradiance Precomputation").get_integer(), -1);
    EXPECT_TRUE(set("Max Iterations", x::any(-3)));
    EXPECT_EQ(get("Max Iterations").get_integer(), -3);
}

TEST_F(Tracing, NegativeMaxIterationsRendersProgressivePassesUntilStopped) {
    // -1 means passes for ever: past the five of the default, the render goes on
    // until "Stop Tracing Next Pass", which lets the running pass end.
    ASSERT_TRUE(glowing_plane_in_passes(-3));
    Oxel::PassBuffers::global().progressive_pass = 0;
    x::float_image image;
    std::atomic<bool> done{false};
    bool rendered = false;
    std::thread render([&] {
        rendered = tracer->Render(image);
        done = true;
    });
    testing_time::wait_until([&] { return Oxel::PassBuffers::global().progressive_pass.load() >= 8 || done; });
    EXPECT_FALSE(done.load()) << "the render ended by itself";
    EXPECT_GE(Oxel::PassBuffers::global().progressive_pass.load(), 8u);
    x::string status;
    tracer->GetProgress(&status);
    EXPECT_EQ(std::string(status.c_str()).find('/'), std::string::npos) << status.c_str();
    tracer->ExecuteCommand(x::string("Stop Tracing Next Pass"), nullptr);
    render.join();
    EXPECT_TRUE(rendered);
    // The last pass finished: every pixel is the mean of its passes, the floor's 2
    // where it is seen, the black background elsewhere.
    for (unsigned y = 0; y < 6; ++y)
        for (unsigned x = 0; x < 8; ++x) EXPECT_NEAR(image.at(x, y).g, y < 3 ? 2.0f : 0.0f, 1e-4f) << x << " " << y;
}

TEST_F(Tracing, AStopWhileACallbackHoldsTheRenderHolds) {
    // The window's pause holds the render in a stop callback; "Stop Tracing" meanwhile
    // must end the render once the callback returns, not be lost to its resumption.
    ASSERT_TRUE(glowing_plane_in_passes(5000));
    auto& pass = Oxel::PassBuffers::global().progressive_pass;
    pass = 0;
    static std::atomic<bool> holding, release;
    holding = false;
    release = false;
    x::float_image image;
    std::thread render([&] { tracer->Render(image); });
    while (pass.load() < 2) std::this_thread::yield();
    ASSERT_TRUE(tracer->StopWithCallback(
        [](std::intptr_t) {
            holding = true;
            while (!release) std::this_thread::yield();
        },
        0));
    while (!holding) std::this_thread::yield();
    EXPECT_EQ(tracer->GetCommandNames(nullptr).size(), 2u) << "the render is under way";
    EXPECT_TRUE(tracer->ExecuteCommand(x::string("Stop Tracing"), nullptr));
    const unsigned at_stop = pass.load();
    release = true;
    render.join();
    EXPECT_EQ(pass.load(), at_stop);
}

TEST_F(Tracing, ACallbackAskedAtAPassEndRunsAndTheStopAfterItHolds) {
    // The window's progress query as a pass ends, and "Stop Tracing Next Pass" with it:
    // the callback runs, and the render ends with that pass instead of starting another.
    auto* held = new testing_modules::PassEndLog<>;
    held->at = 2;
    engine.kernel.SetLog(x::iconnector<x::Log>::owning(held));
    log = held;
    ASSERT_TRUE(glowing_plane_in_passes(5000));
    auto& pass = Oxel::PassBuffers::global().progressive_pass;
    pass = 0;
    static std::atomic<bool> called;
    called = false;
    x::float_image image;
    std::thread render([&] { tracer->Render(image); });
    EXPECT_TRUE(testing_time::wait_until([&] { return held->holding.load(); }));
    const unsigned at_end = pass.load();
    EXPECT_TRUE(tracer->StopWithCallback([](std::intptr_t) { called = true; }, 0));
    EXPECT_TRUE(tracer->ExecuteCommand(x::string("Stop Tracing Next Pass"), nullptr));
    held->released = true;
    render.join();
    EXPECT_TRUE(called);
    EXPECT_NE(log->text.find("Ray Tracing #" + std::to_string(at_end) + "  : |"), std::string::npos) << log->text;
    EXPECT_EQ(log->text.find("Ray Tracing #" + std::to_string(at_end + 1)), std::string::npos) << log->text;
}

TEST_F(Tracing, TheRunningImageStaysInItsFolder) {
    // A progressive render on one thread saves its running image after every pass:
    // into the running image folder, under the last component of "Image Filename",
    // whatever path the scene gives, and never through a link there.
    const ScratchFolder scratch("oxel-running");
    const std::string& root = scratch.path;
    const std::string folder = root + "/user/";
    ::mkdir(folder.c_str(), 0755);
    Oxel::SetRunningImageDirectory(x::string(folder.c_str()));
    engine.kernel.GetList(Oxel::Kernel::image_handlers)
        .push_back(engine.make("Free Image Support", Oxel::type_image_handler));
    Handle camera = engine.make("Pinhole Camera", Oxel::type_camera);
    camera->SetParameter(x::string("Resolution"), x::any("8x6"), nullptr);
    scene().activeCamera = camera;
    plane(vec3(0, -1, 0), vec3(0, 1, 0), nullptr, new GlowModule(2, true));
    ASSERT_TRUE(set("Rasterization", x::any("Progressive")));
    ASSERT_TRUE(set("Max Iterations", x::any(2)));
    auto exists = [](const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    };
    const std::string outside = root + "/outside/";
    ::mkdir(outside.c_str(), 0755);
    // The absolute name leads straight into outside/.
    for (const std::string& name : {std::string("../outside/temp.png"), folder + "../outside/temp.png",
                                    std::string("..\\outside\\temp.png")}) {
        ASSERT_TRUE(set("Image Filename", x::any(name.c_str())));
        x::float_image image;
        ASSERT_TRUE(tracer->Render(image));
        EXPECT_TRUE(exists(folder + "temp.png")) << name;
        EXPECT_FALSE(exists(outside + "temp.png")) << name;
        ::unlink((folder + "temp.png").c_str());
    }
    // Names that leave nothing to write, and a link, write nothing.
    ASSERT_EQ(::symlink((outside + "linked.png").c_str(), (folder + "linked.png").c_str()), 0);
    for (const char* name : {"..", "dir/.", "linked.png"}) {
        ASSERT_TRUE(set("Image Filename", x::any(name)));
        x::float_image image;
        ASSERT_TRUE(tracer->Render(image));
    }
    EXPECT_FALSE(exists(outside + "linked.png"));
    Oxel::SetRunningImageDirectory(x::string());
}

TEST_F(Tracing, SuperSamplingTheCameraRefusesIsSaid) {
    Handle camera = engine.make("Pinhole Camera", Oxel::type_camera);
    camera->SetParameter(x::string("Resolution"), x::any("32x24"), nullptr);
    scene().activeCamera = camera;
    ASSERT_TRUE(set("Super Sampling", x::any("100000x100000")));  // 3,200,000 x 2,400,000 pixels
    x::float_image image;
    ASSERT_TRUE(tracer->Render(image));
    EXPECT_EQ(image.columns(), 32u);
    EXPECT_EQ(image.rows(), 24u);
    EXPECT_NE(log->text.find("Warning: Super Sampling 100000x100000 does not fit the camera's image; 1x1 is used.\n"),
              std::string::npos)
        << log->text;
    EXPECT_STREQ(get("Super Sampling").get_string().c_str(), "None");
    // Factors the camera takes are used without a word.
    log->text.clear();
    ASSERT_TRUE(set("Super Sampling", x::any("2x3")));
    ASSERT_TRUE(tracer->Render(image));
    EXPECT_EQ(image.columns(), 64u);
    EXPECT_EQ(image.rows(), 72u);
    EXPECT_EQ(log->text.find("Super Sampling"), std::string::npos);
}

// The estimators set up with the camera of their own render: an irradiance cache takes
// the size of a pixel from the camera's image when it is initialised, which must be the
// size traced now, with this render's super sampling, whatever the render before used.
TEST_F(Tracing, EstimatorsSetUpWithTheSuperSamplingOfTheirRender) {
    Handle camera = engine.make("Pinhole Camera", Oxel::type_camera);
    camera->SetParameter(x::string("Resolution"), x::any("8x6"), nullptr);
    scene().activeCamera = camera;
    struct SizeWitness : Oxel::IrradianceEstimator {
        const Oxel::Camera* camera = nullptr;
        int width = -1, height = -1;
        bool Initialize() override {
            width = camera->GetWidth();
            height = camera->GetHeight();
            return Oxel::IrradianceEstimator::Initialize();
        }
    };
    auto* witness = new SizeWitness;
    witness->camera = static_cast<const Oxel::Camera*>(camera.get());
    Handle irradiance = Handle::owning(witness);
    engine.kernel.GetList(Oxel::Kernel::irradiance_estimators).push_back(irradiance);
    engine.kernel.SetActive(Oxel::Kernel::irradiance_estimators, irradiance);
    // One tracer through the rows: each render follows the one above.
    for (const char* factors : {"3x3", "None", "2x2", "2x2", "None"}) {
        ASSERT_TRUE(set("Super Sampling", x::any(factors)));
        x::float_image image;
        ASSERT_TRUE(tracer->Render(image)) << factors;
        EXPECT_EQ(witness->width, int(image.columns())) << factors;
        EXPECT_EQ(witness->height, int(image.rows())) << factors;
    }
}

TEST_F(Tracing, RendersAnImageThroughThePinholeCamera) {
    Handle camera = engine.make("Pinhole Camera", Oxel::type_camera);
    camera->SetParameter(x::string("Resolution"), x::any("32x24"), nullptr);
    scene().activeCamera = camera;
    plane(vec3(0, -1, 0), vec3(0, 1, 0), nullptr, new GlowModule(2, true));
    plane(vec3(0, 1, 0), vec3(0, -1, 0), new MaterialModule<Mirror>(0.5f));
    settings().backgroundColor = shading_color(0, 0, 1);
    x::float_image image;
    ASSERT_TRUE(tracer->Render(image));
    ASSERT_EQ(image.columns(), 32u);
    ASSERT_EQ(image.rows(), 24u);
    EXPECT_FALSE(tracer->IsInitialized());
    // Row 0 looks along -y (image rows grow along the camera's Y axis), down at the
    // floor; the last row looks up at the mirror, which shows the floor at half.
    for (unsigned y = 0; y < 24; ++y)
        for (unsigned x = 0; x < 32; x += 7) EXPECT_NEAR(image.at(x, y).g, y < 12 ? 2 : 1, 1e-5) << x << " " << y;
    save_png(image, "standard_ray_tracer_render.png", 0.5f);
}

}  // namespace
