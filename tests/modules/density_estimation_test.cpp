// "Density Estimation": the module's identity, parameters and commands, its passes
// (counts, log, what is stored where, stops), the estimates at a hit and its cache
// files. The light it brings is checked against closed forms and the Cornell box's
// reference in tests/gi/density_estimation_oracle_test.cpp.
#include "core/accel/photon_map.h"
#include "core/kinds/render/irradiance_estimator.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "fuzz/density_cache_scene.h"
#include "gi/yardstick.h"
#include "modules/estimator_render.h"
#include "modules/irradiance-estimators/density_cache_file.h"
#include "modules/irradiance-estimators/density_shooting.h"
#include "modules/module_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Oxel::DensityShooting;
using x::shading_color;
using x::vec3;
using testing_modules::Count;
using testing_modules::Texts;

const std::string de = "./Irradiance Estimators/Density Estimation/";

// A log that keeps its text, numbers written as the console writes them.
struct Log : testing_modules::TextLog {
    using TextLog::write;
    x::Log& write(float v) override {
        text += x::float_to_string(v).c_str();
        return *this;
    }
};

std::string Bar(const char* title) {
    return std::string(title) + " : \\|(ooooooo\\|){5} \\(\\d+ seconds\\)\n";
}

yardstick::Road DensityRoad(int paths, bool with_direct_estimator) {
    yardstick::Road road;
    road.irradiance = "Density Estimation";
    if (!with_direct_estimator) road.direct.clear();
    road.settings = {{de + "Samples per Light", x::any(paths)},
                     {de + "Direct Lighting", x::any(!with_direct_estimator)}};
    return road;
}

Oxel::IrradianceEstimator* Estimator(yardstick::Stage& stage) {
    return testing_modules::FindEstimator(stage, "Density Estimation");
}

bool Command(Oxel::Object& module, const std::string& command) {
    return module.ExecuteCommand(x::string(command.c_str()), nullptr);
}

// A scene of tests/scenes with its environment built, as a render's set-up builds it.
struct Prepared {
    explicit Prepared(const char* scene, x::Log* log = nullptr) : stage(scene, 16, log) {
        environment = *stage.kernel.GetActiveEnvironmentHandle();
        built = stage.Loaded() && stage.Scene().PrepareEnvironment(environment);
    }
    ~Prepared() { environment->Finish(); }
    const Oxel::GlobalSettings& Settings() { return *stage.Scene().GetGlobalSettings(); }
    yardstick::Stage stage;
    x::iconnector<Oxel::Environment> environment;
    bool built = false;
};

// The passes on a prepared scene, outside any module.
struct Passes : DensityShooting {
    Log log;
    void RunOn(Prepared& p) {
        shooting = true;
        Run(*p.environment, p.Settings(), log);
    }
    double Collected() const { return collected[0] + collected[1] + collected[2]; }
};

// The diffuse light the estimator answers along the camera rays of a few pixels.
std::vector<shading_color> Answers(yardstick::Stage& stage, Oxel::IrradianceEstimator& estimator, int flags = 3) {
    Oxel::Environment& environment = **stage.kernel.GetActiveEnvironmentHandle();
    std::vector<shading_color> out;
    for (unsigned y = 1; y < 16; y += 3)
        for (unsigned x = 1; x < 16; x += 3) {
            const x::Ray ray = stage.PixelRay(x, y);
            x::HitRecord hit;
            hit.reset();
            shading_color c(-1, -1, -1);
            if (environment.Intersect(ray, hit, 0)) estimator.EstimateIrradiance(ray.origin, hit, c, flags, nullptr, 0);
            out.push_back(c);
        }
    return out;
}

// --- the module ---

struct DensityModule : ::testing::Test {
    testing_modules::Engine engine;
    Oxel::Handle module = engine.make("Density Estimation", Oxel::type_irradiance_estimator);
    std::vector<std::string> Commands() { return Texts(module->GetCommandNames(nullptr)); }
    x::any Get(const std::string& name) {
        x::any v;
        EXPECT_TRUE(module->GetParameter(x::string(name.c_str()), v, nullptr)) << name;
        return v;
    }
    bool Set(const std::string& name, const x::any& v) {
        return module->SetParameter(x::string(name.c_str()), v, nullptr);
    }
    std::string Help(const std::string& name) {
        return module->GetParameterHelp(x::string(name.c_str()), nullptr).c_str();
    }
};

TEST_F(DensityModule, IsTheIrradianceEstimatorDensityEstimation) {
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(module->GetModuleType(), 4);
    EXPECT_STREQ(module->GetModuleName().c_str(), "Density Estimation");
    EXPECT_STREQ(module->GetModuleVersion().c_str(), "1.02");
    EXPECT_STREQ(module->GetName().c_str(), "Density Estimation");
    const std::string s = "./Sampling Criteria/";
    struct Row {
        std::string name;
        int type;
        double value;
    };
    const std::vector<Row> rows = {{"Enabled", x::value_type::boolean, 1},
                                   {"Direct Lighting", x::value_type::boolean, 1},
                                   {"Mesh Detail", x::value_type::real, 0},
                                   {"Max Photon Tracing Depth", x::value_type::integer, 5},
                                   {"Terminating Brightness", x::value_type::real, 0.01f},
                                   {"Samples per Light", x::value_type::integer, 10000},
                                   {"Sample Sky", x::value_type::boolean, 1},
                                   {"Caustics", x::value_type::boolean, 0},
                                   {"Caustic Count", x::value_type::integer, 512},
                                   {s + "Diffuse Samples", x::value_type::integer, 1},
                                   {s + "Specular Samples", x::value_type::integer, 0},
                                   {s + "Dispersion Samples", x::value_type::boolean, 1},
                                   {s + "Trace Reflections", x::value_type::boolean, 1},
                                   {s + "Trace Refractions", x::value_type::boolean, 1},
                                   {s + "Importance Sampling", x::value_type::boolean, 1},
                                   {s + "Russian Roulette", x::value_type::boolean, 0}};
    std::vector<std::string> names;
    for (const Row& r : rows) {
        names.push_back(r.name);
        const x::any v = Get(r.name);
        EXPECT_EQ(v.get_type(), r.type) << r.name;
        EXPECT_EQ(module->GetParameterType(x::string(r.name.c_str()), nullptr), r.type) << r.name;
        EXPECT_EQ(v.get_real(), r.value) << r.name;
        EXPECT_FALSE(Help(r.name).empty()) << r.name;
        EXPECT_TRUE(module->GetParameterChoices(x::string(r.name.c_str()), nullptr).empty()) << r.name;
    }
    EXPECT_EQ(Texts(module->GetParameterNames(nullptr)), names);
    // The texts as the program has always shown them.
    EXPECT_NE(Help("Mesh Detail").find("be carefull as"), std::string::npos);
    EXPECT_NE(Help(s + "Diffuse Samples").find("diffuse and tranclucent lobe"), std::string::npos);
    EXPECT_EQ(Help("./Final Gathering/Caustics"), Help("Caustics"));
    EXPECT_EQ(Help("./Final Gathering/Caustic Count"), Help("Caustic Count"));
    x::any v;
    EXPECT_FALSE(module->GetParameter(x::string("Diffuse Samples"), v, nullptr));  // only under its group
    EXPECT_FALSE(module->GetParameter(x::string("Global Photon Count"), v, nullptr));
    EXPECT_FALSE(Set("Global Photon Count", x::any(1)));
}

TEST_F(DensityModule, ParametersConvertAsTheyAreSet) {
    const std::string s = "./Sampling Criteria/";
    // The two unlisted lobe switches of the group read and write, with no help.
    for (const std::string& name : {s + "Trace Diffusers", s + "Trace Specularities"}) {
        EXPECT_TRUE(Get(name).get_bool()) << name;
        EXPECT_EQ(Help(name), "") << name;
        EXPECT_TRUE(Set(name, x::any(false))) << name;
        EXPECT_FALSE(Get(name).get_bool()) << name;
    }
    struct Case {
        std::string name;
        x::any in;
        int type;
        double read;
    };
    const Case cases[] = {
        {s + "Dispersion Samples", x::any(5), x::value_type::boolean, 1},  // stores 3
        {s + "Dispersion Samples", x::any(false), x::value_type::boolean, 0},
        {s + "Trace Refractions", x::any(false), x::value_type::boolean, 0},  // both bits cleared
        {s + "Trace Refractions", x::any(true), x::value_type::boolean, 1},
        {"Mesh Detail", x::any(true), x::value_type::real, 1.0},
        {"Mesh Detail", x::any(3), x::value_type::real, 3.0},
        {"Mesh Detail", x::any("fine"), x::value_type::real, 0.0},
        {"Terminating Brightness", x::any(false), x::value_type::real, 0.0},
        {"./Final Gathering/Caustics", x::any(true), x::value_type::boolean, 1},
        {"./Final Gathering/Caustic Count", x::any(30), x::value_type::integer, 30},
        {s + "Specular Samples", x::any(4), x::value_type::integer, 4},
        {s + "Russian Roulette", x::any(1), x::value_type::boolean, 1},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Set(c.name, c.in)) << c.name;
        const x::any v = Get(c.name);
        EXPECT_EQ(v.get_type(), c.type) << c.name;
        EXPECT_EQ(v.get_real(), c.read) << c.name;
    }
    EXPECT_TRUE(Get("Caustics").get_bool());
    EXPECT_EQ(Get("Caustic Count").get_integer(), 30);
    // A negative count would read as billions: refused, unchanged.
    for (const std::string& name : {std::string("Samples per Light"), std::string("Caustic Count"),
                                   std::string("Max Photon Tracing Depth"), s + "Diffuse Samples"}) {
        const int before = Get(name).get_integer();
        EXPECT_FALSE(Set(name, x::any(-1))) << name;
        EXPECT_EQ(Get(name).get_integer(), before) << name;
    }
}

TEST_F(DensityModule, CommandsFollowTheLock) {
    EXPECT_EQ(Commands(), (std::vector<std::string>{"Lock Cache", "Load Cache", "Save Cache"}));
    EXPECT_TRUE(Command(*module, "Lock Cache"));
    EXPECT_TRUE(Command(*module, "Lock Cache"));
    EXPECT_EQ(Commands(), (std::vector<std::string>{"Reset Cache", "Load Cache", "Save Cache"}));
    EXPECT_TRUE(Command(*module, "Reset Cache"));
    EXPECT_TRUE(Command(*module, "Reset Cache"));
    EXPECT_EQ(Commands(), (std::vector<std::string>{"Lock Cache", "Load Cache", "Save Cache"}));
    EXPECT_FALSE(Command(*module, "Stop Shooting"));
    EXPECT_FALSE(Command(*module, "Lock Cache!"));
    EXPECT_FALSE(Command(*module, "Shoot"));
}

TEST(DensityEstimationPasses, PilotCount) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 100}, {50, 100}, {500, 100}, {999, 100}, {1000, 100}, {10000, 1000}, {99999, 9999}, {100000, 10000},
        {200000, 10000}};
    for (const auto& [n, p] : cases) EXPECT_EQ(DensityShooting::PilotCount(n), p) << n;
}

TEST(DensityEstimationPasses, SplitValueSteps) {
    // A refraction keeps s, a reflection adds a half, any other bounce one: a path
    // from a light (s = 0) through glass onto a wall reads 0 then 1.
    EXPECT_EQ(DensityShooting::SplitStep(x::lobe::refraction), 0.0f);
    EXPECT_EQ(DensityShooting::SplitStep(x::lobe::transparent), 0.0f);
    EXPECT_EQ(DensityShooting::SplitStep(x::lobe::reflection), 0.5f);
    EXPECT_EQ(DensityShooting::SplitStep(x::lobe::reflection | x::lobe::refraction), 0.5f);
    EXPECT_EQ(DensityShooting::SplitStep(x::lobe::diffuse), 1.0f);
    EXPECT_EQ(DensityShooting::SplitStep(x::lobe::specular), 1.0f);
    EXPECT_EQ(0 + DensityShooting::SplitStep(x::lobe::refraction) + DensityShooting::SplitStep(x::lobe::diffuse), 1.0f);
}


// --- a render's life ---

// An unlocked initialisation logs the pilot bar, the detail, a warning per model that
// is not a mesh, then the shooting and building bars; a second initialisation and a
// finish without one are warned; after a render with models "Build Shaders" is
// listed and answers false.
TEST(DensityEstimationRender, LogsItsPassesInOrder) {
    struct Case {
        const char* scene;
        float detail;
        const char* warnings;
        const char* logged;
    };
    const Case cases[] = {{"cornell", 0.25f, "", "0\\.25"},
                          {"furnace_b_a50", 0, "Warning: Surface 0 is not a mesh\n", "[0-9.e+-]+"}};
    for (const Case& c : cases) {
        auto* log = new Log;
        yardstick::Stage stage(c.scene, 16, log);
        ASSERT_TRUE(stage.Loaded()) << c.scene;
        yardstick::Road road = DensityRoad(1000, true);
        road.settings.push_back({de + "Mesh Detail", x::any(c.detail)});
        ASSERT_TRUE(stage.Use(road));
        x::float_image image;
        ASSERT_TRUE(stage.Render(image, 1)) << c.scene;
        const std::regex order(Bar("Mesh Estimation") + "Density Estimation: Using " + c.logged +
                               "m detail in mesh generation\\.\n" + c.warnings + Bar("Photon Shooting") +
                               Bar("Building Meshes"));
        EXPECT_TRUE(std::regex_search(log->text, order)) << c.scene << "\n" << log->text;

        Oxel::IrradianceEstimator* estimator = Estimator(stage);
        ASSERT_TRUE(estimator);
        const std::vector<std::string> commands = Texts(estimator->GetCommandNames(nullptr));
        EXPECT_EQ(commands, (std::vector<std::string>{"Lock Cache", "Load Cache", "Save Cache", "Build Shaders"}));
        EXPECT_FALSE(Command(*estimator, "Build Shaders"));
        log->text.clear();
        ASSERT_TRUE(estimator->Initialize());
        EXPECT_FALSE(estimator->Initialize());
        EXPECT_TRUE(estimator->Finish());
        EXPECT_FALSE(estimator->Finish());
        EXPECT_EQ(Count(log->text, "Warning: Density estimation already initialized.\n"), 1) << log->text;
        EXPECT_EQ(Count(log->text, "Warning: Density estimation not properly initialized.\n"), 1) << log->text;
    }
}

// The power the meshes collect before smoothing, over the paths shot: with the
// omni light of power 100 W closed in by walls of albedo 0.5, 100 (1 + a + ... + a^D)
// less the first term with "Direct Lighting" off (nothing at all at depth 0), the
// same for 50 paths per source (the pilot pass's 100 alone, divided by 100) as for
// 10000, on one thread and on eight (whose landings reach the meshes as records); a
// light with "Global Photons" off is no source.
TEST(DensityEstimationPasses, EnergyOnTheMeshes) {
    Prepared p("energy");
    ASSERT_TRUE(p.built);
    const double phi = 100, a = 0.5;
    struct Case {
        bool direct;
        std::uint32_t depth, samples;
        bool global_photons;
        double collected;
    };
    const Case cases[] = {{false, 0, 1000, true, 0},
                          {true, 0, 1000, true, phi},
                          {true, 0, 50, true, phi},
                          {true, 3, 50, true, phi * (1 + a + a * a + a * a * a)},
                          {true, 3, 10000, true, phi * (1 + a + a * a + a * a * a)},
                          {false, 3, 10000, true, phi * (a + a * a + a * a * a)},
                          {true, 3, 1000, false, 0}};
    for (unsigned threads : {1u, 8u}) {
        p.environment->SetThreadCount(threads);
        for (const Case& c : cases) {
            Oxel::Light& light = *Oxel::HeldAs<Oxel::Light>(p.environment->lights[0]);
            light.globalPhotons = c.global_photons;
            Passes passes;
            passes.threads = threads;
            passes.direct_lighting = c.direct;
            passes.max_depth = c.depth;
            passes.samples = c.samples;
            passes.RunOn(p);
            EXPECT_EQ(passes.SourceCount(), c.global_photons ? 1u : 0u);
            EXPECT_EQ(passes.normaliser, std::max<std::uint32_t>(c.samples, 100));
            EXPECT_NEAR(passes.Collected() / 3, c.collected, 5e-3 * c.collected + 1e-9)
                << "direct " << c.direct << " depth " << c.depth << " samples " << c.samples << " photons "
                << c.global_photons << " threads " << threads;
            EXPECT_FALSE(passes.shooting);
            light.globalPhotons = true;
        }
    }
}

// Photons enter the caustic map only after a specular bounce, on a caustics receiver
// with a diffuse lobe, with their path's power over the paths shot; what the map
// takes no collector takes. A box without glass or mirrors has no caustic photon.
TEST(DensityEstimationPasses, CausticPhotonsFollowASpecularBounce) {
    struct Watch : Passes {
        int stored = 0, wrong = 0;
        void Deposit(Walker& w, const Oxel::PhotonVertex& v) override {
            const std::int32_t before = cache.caustics->stored();
            DensityShooting::Deposit(w, v);
            if (cache.caustics->stored() == before) return;
            ++stored;
            const x::PhotonMap::Photon& q = cache.caustics->photon(cache.caustics->stored());
            const bool specular = v.lobe & (x::lobe::specular | x::lobe::transmitted | x::lobe::reflection |
                                            x::lobe::refraction);
            const bool receiver = v.hit.model && (v.hit.model->flags & Oxel::flag_caustics_receiver);
            if (!specular || !receiver || std::fabs(q.power[0] - v.power.r / normaliser) > 1e-6f * v.power.r) ++wrong;
        }
    };
    for (const char* scene : {"cornell", "cornell_glass"}) {
        Prepared p(scene);
        ASSERT_TRUE(p.built) << scene;
        Watch passes;
        passes.caustics = true;
        passes.samples = 2000;
        passes.RunOn(p);
        EXPECT_EQ(passes.wrong, 0) << scene;
        EXPECT_EQ(passes.cache.caustics->stored(), passes.stored) << scene;
        if (std::string(scene) == "cornell")
            EXPECT_EQ(passes.stored, 0);
        else
            EXPECT_GT(passes.stored, 50);
        EXPECT_EQ(Count(passes.log.text, "Warning: Caustic photon map is full"), 0);
    }
}

// "Stop Shooting" from another thread during the main pass: listed first while the
// passes run (the cache commands are not), and it leaves no collectors and an empty
// caustic map; the initialisation still answers true.
TEST(DensityEstimationRender, StopDuringTheMainPass) {
    auto* log = new Log;
    yardstick::Stage stage("cornell_glass", 16, log);
    ASSERT_TRUE(stage.Loaded());
    yardstick::Road road = DensityRoad(100000000, true);
    road.settings.push_back({de + "Caustics", x::any(true)});
    ASSERT_TRUE(stage.Use(road));
    x::iconnector<Oxel::Environment> environment = *stage.kernel.GetActiveEnvironmentHandle();
    ASSERT_TRUE(stage.Scene().PrepareEnvironment(environment));
    Oxel::IrradianceEstimator* estimator = Estimator(stage);
    ASSERT_TRUE(estimator);
    std::atomic<int> answered{-1};
    std::thread render([&] { answered = estimator->Initialize() ? 1 : 0; });
    std::vector<std::string> during;
    x::string status;
    testing_time::wait_until([&] {
        estimator->GetProgress(&status);
        return status == x::string("Shooting Photons");
    });
    EXPECT_STREQ(status.c_str(), "Shooting Photons");
    during = Texts(estimator->GetCommandNames(nullptr));
    EXPECT_EQ(during, (std::vector<std::string>{"Stop Shooting", "Lock Cache"}));
    EXPECT_FALSE(estimator->SetParameter(x::string("Caustic Count"), x::any(10), nullptr));
    EXPECT_FALSE(Command(*estimator, "Load Cache"));
    EXPECT_TRUE(Command(*estimator, "Stop Shooting"));
    render.join();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(Texts(estimator->GetCommandNames(nullptr)),
              (std::vector<std::string>{"Lock Cache", "Load Cache", "Save Cache"}));  // no collector slot left
    estimator->GetProgress(&status);
    EXPECT_STREQ(status.c_str(), "");
    for (const shading_color& c : Answers(stage, *estimator)) EXPECT_TRUE(c.is_black() || c.r == -1);
    shading_color e;
    EXPECT_TRUE(estimator->EstimateRadiance(vec3(0.5f, 0.5f, 0.01f), vec3(0, 0, 1), e, 2, nullptr, 0));
    EXPECT_TRUE(e.is_black());
    EXPECT_TRUE(estimator->Finish());
    EXPECT_TRUE(estimator->SetParameter(x::string("Caustic Count"), x::any(10), nullptr));
    environment->Finish();
}

// A hit on a model without a collector (a sphere; a mesh whose material has no
// diffuse lobe) is black and answered; a hit on nothing is refused; with caustics off
// the point estimate is refused; a batch leaves misses alone.
TEST(DensityEstimationRender, EstimatesAtAHit) {
    Prepared p("furnace_b_a50");
    ASSERT_TRUE(p.built);
    ASSERT_TRUE(p.stage.Use(DensityRoad(500, true)));
    Oxel::IrradianceEstimator* estimator = Estimator(p.stage);
    ASSERT_TRUE(estimator && estimator->Initialize());
    const x::Ray ray = p.stage.PixelRay(8, 8);
    x::HitRecord hits[2];
    hits[0].reset();
    ASSERT_TRUE(p.environment->Intersect(ray, hits[0], 0));
    for (int flags : {1, 2, 3}) {
        shading_color c(7, 7, 7);
        EXPECT_TRUE(estimator->EstimateIrradiance(ray.origin, hits[0], c, flags, nullptr, 0));
        EXPECT_TRUE(c.is_black()) << flags;
    }
    shading_color e(7, 7, 7);
    EXPECT_FALSE(estimator->EstimateRadiance(ray.origin, vec3(0, 0, 1), e, 2, nullptr, 0));
    x::HitRecord none = hits[0];
    none.shading.piece = -1;
    shading_color c(7, 7, 7);
    EXPECT_FALSE(estimator->EstimateIrradiance(ray.origin, none, c, 3, nullptr, 0));
    EXPECT_EQ(c.r, 7);
    hits[1] = none;
    shading_color a(7, 7, 7), b(7, 7, 7);
    shading_color* colours[2] = {&a, &b};
    EXPECT_EQ(estimator->EstimateBatch(2, ray.origin, hits, colours, 3, nullptr, 0), 1);
    EXPECT_TRUE(a.is_black());
    EXPECT_EQ(b.r, 7);
    EXPECT_TRUE(estimator->Finish());

    // The Cornell box's walls carry collectors; the same wall under a mirror material
    // (no diffuse lobe) answers black.
    Prepared box("cornell");
    ASSERT_TRUE(box.built);
    ASSERT_TRUE(box.stage.Use(DensityRoad(2000, true)));
    Oxel::IrradianceEstimator* lit = Estimator(box.stage);
    ASSERT_TRUE(lit && lit->Initialize());
    const x::Ray wall = box.stage.PixelRay(8, 6);
    x::HitRecord hit;
    hit.reset();
    ASSERT_TRUE(box.environment->Intersect(wall, hit, 0));
    shading_color seen;
    EXPECT_TRUE(lit->EstimateIrradiance(wall.origin, hit, seen, 3, nullptr, 0));
    EXPECT_GT(seen.g, 0);
    Oxel::Model bare;  // no material: no diffuse lobe
    x::HitRecord mirror = hit;
    mirror.model = &bare;
    shading_color black(7, 7, 7);
    EXPECT_TRUE(lit->EstimateIrradiance(wall.origin, mirror, black, 3, nullptr, 0));
    EXPECT_TRUE(black.is_black());
    // "Direct Lighting" off: the meshes hold no first hits, and a request whose caller
    // adds the direct light itself reads the same light.
    const int added = 3 | Oxel::estimate::direct_light_added;
    shading_color beside;
    EXPECT_TRUE(lit->EstimateIrradiance(wall.origin, hit, beside, added, nullptr, 0));
    EXPECT_EQ(beside.g, seen.g);
    EXPECT_TRUE(lit->Finish());

    // On: the wall lit by the lamp holds its first hits too, which the request with
    // the direct light added leaves out (about the light of the first without them).
    ASSERT_TRUE(box.stage.Set(de + "Direct Lighting", x::any(true)));
    ASSERT_TRUE(lit->Initialize());
    shading_color whole, indirect;
    EXPECT_TRUE(lit->EstimateIrradiance(wall.origin, hit, whole, 3, nullptr, 0));
    EXPECT_TRUE(lit->EstimateIrradiance(wall.origin, hit, indirect, added, nullptr, 0));
    EXPECT_GT(whole.g, 1.5 * indirect.g);
    EXPECT_NEAR(indirect.g, seen.g, 0.1 * seen.g);
    EXPECT_TRUE(lit->Finish());
}

// The mesh detail follows the density of the paths' first landings on the meshes,
// whatever their depth: under a clear slab every path's first hit is the slab, yet
// the floor beneath it is subdivided as finely as the light on it allows, not at the
// coarsest detail that no landing at all would give (0.219 for its 16 m^2).
TEST(DensityEstimationPasses, LandingsBehindAClearPaneSetTheDetail) {
    Prepared p("fog_slab");
    ASSERT_TRUE(p.built);
    Passes passes;
    passes.samples = 10000;
    passes.RunOn(p);
    // The light's cone is round about the square slab: some 600 of the pilot pass's
    // 1000 paths land.
    EXPECT_GT(passes.pilot_hits, 500u);
    EXPECT_LT(passes.cache.detail, 0.06f);
}


// An eight-thread render of the box whose passes are stopped from another thread
// (the render goes on black), then one that builds its meshes and caustic map and
// reads them from eight threads at once, each with its own search record and no
// lock: the test to run under OXEL_SANITIZE=thread.
TEST(DensityEstimationRender, EightThreadsAfterAStopFromAnotherThread) {
    auto* log = new Log;
    yardstick::Stage stage("cornell_glass", 32, log);
    ASSERT_TRUE(stage.Loaded());
    yardstick::Road road = DensityRoad(100000000, true);
    road.settings.push_back({de + "Caustics", x::any(true)});
    ASSERT_TRUE(stage.Use(road));
    ASSERT_TRUE(stage.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
    Oxel::IrradianceEstimator* module = Estimator(stage);
    ASSERT_TRUE(module);
    x::float_image image;
    bool stopped = false;
    // Paths of the main pass shot: its progress has moved.
    auto shot_some = [&] {
        x::string status;
        return module->GetProgress(&status) > 0 && status == x::string("Shooting Photons");
    };
    ASSERT_TRUE(testing_modules::RenderStoppedFromAnotherThread(stage, *module, shot_some, image, &stopped));
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(testing_modules::AllFinite(image));

    ASSERT_TRUE(stage.Set(de + "Samples per Light", x::any(3000)));
    ASSERT_TRUE(stage.kernel.Render(image));
    const yardstick::Patch ceiling = yardstick::Patches("cornell")[0];
    ASSERT_EQ(ceiling.name, "ceiling");
    // The ceiling, which no direct light reaches, is lit by the meshes alone.
    EXPECT_GT(yardstick::PatchMean(image, ceiling.rect).g, 0.05);
    EXPECT_EQ(Count(log->text, "Building Meshes : |"), 1);  // the stopped passes built nothing
}

// --- the cache files ---

namespace scene = density_cache_scene;

// Runs in a fresh folder of its own and comes back.
struct InFolder {
    fs::path before = fs::current_path();
    fs::path folder;
    explicit InFolder(const std::string& name) {
        folder = fs::path(::testing::TempDir()) / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(before); }
};

void ExpectSameCache(const x::DensityCache& a, const x::DensityCache& b) {
    EXPECT_EQ(a.detail, b.detail);
    ASSERT_EQ(a.collectors.size(), b.collectors.size());
    for (std::size_t i = 0; i < a.collectors.size(); ++i) {
        ASSERT_EQ(a.collectors[i].empty(), b.collectors[i].empty()) << i;
        if (a.collectors[i].empty()) continue;
        const auto& p = dynamic_cast<const x::MaxLengthSubdivisionSimpleCollectorMesher&>(*a.collectors[i]);
        const auto& q = dynamic_cast<const x::MaxLengthSubdivisionSimpleCollectorMesher&>(*b.collectors[i]);
        for (const auto& [s, t] : {std::make_pair(&p.front(), &q.front()), std::make_pair(&p.back(), &q.back())}) {
            ASSERT_EQ(s->size(), t->size()) << i;
            for (std::size_t k = 0; k < s->size(); ++k)
                for (int c = 0; c < 3; ++c) {
                    EXPECT_EQ((*s)[k].direct[c], (*t)[k].direct[c]);
                    EXPECT_EQ((*s)[k].indirect[c], (*t)[k].indirect[c]);
                }
        }
    }
    ASSERT_EQ(a.caustics->stored(), b.caustics->stored());
    for (std::int32_t k = 1; k <= a.caustics->stored(); ++k)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(a.caustics->photon(k).position[c], b.caustics->photon(k).position[c]);
            EXPECT_EQ(a.caustics->photon(k).power[c], b.caustics->photon(k).power[c]);
        }
}

// Saving writes "QI01" and "QP01" files that read back to the same collectors and
// map on the same scene (these pairs are also the fuzz harness's seeds: set
// DENSITY_CACHE_SEEDS to a folder to write them there).
TEST(DensityEstimationFiles, SaveThenReadOnTheSameScene) {
    InFolder here("density_files_round_trip");
    struct Case {
        const char* name;
        float detail;
        int photons, caustics;
    };
    const Case cases[] = {{"lit", 0.3f, 40, 20}, {"dark", 0.5f, 0, 0}, {"fine", 0.15f, 300, 3}};
    for (const Case& c : cases) {
        const x::DensityCache saved = scene::make_cache(c.detail, c.photons, c.caustics);
        Log log;
        ASSERT_TRUE(x::save_density_cache(std::string(c.name) + ".irr", std::string(c.name) + ".cau", saved, log));
        EXPECT_TRUE(log.text.empty()) << log.text;
        const std::string irr = scene::file_bytes(std::string(c.name) + ".irr");
        const std::string cau = scene::file_bytes(std::string(c.name) + ".cau");
        EXPECT_EQ(irr.substr(0, 4), "QI01");
        EXPECT_EQ(cau.substr(0, 4), "QP01");
        EXPECT_FALSE(fs::exists(std::string(c.name) + ".irr.tmp"));
        x::DensityCache read;
        ASSERT_TRUE(x::load_density_cache(std::string(c.name) + ".irr", std::string(c.name) + ".cau", scene::models(),
                                          scene::smallest_detail, read, log))
            << log.text;
        ExpectSameCache(saved, read);
        if (const char* seeds = std::getenv("DENSITY_CACHE_SEEDS"))
            std::ofstream(std::string(seeds) + "/" + c.name, std::ios::binary) << scene::input_of(irr, cau);
    }
}

// Every damaged pair is refused with an "Error: " line naming the file at fault, and
// the cache stays as it was.
TEST(DensityEstimationFiles, DamagedFilesAreRefused) {
    const x::DensityCache saved = scene::make_cache(0.3f, 40, 20);
    InFolder here("density_files_damaged");
    Log quiet;
    ASSERT_TRUE(x::save_density_cache("good.irr", "good.cau", saved, quiet));
    const std::string irr = scene::file_bytes("good.irr"), cau = scene::file_bytes("good.cau");
    auto word = [](std::uint32_t v) {
        std::string w(4, '\0');
        for (int i = 0; i < 4; ++i) w[i] = char((v >> (8 * i)) & 0xFF);
        return w;
    };
    auto real = [&](float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return word(bits);
    };
    // Slot 0's kind is at 12, its front count at 16, its first record (direct red,
    // green, blue, indirect red, green, blue) at 20. The caustic map's first photon
    // (position, then power) at 36 of its file.
    ASSERT_EQ(irr.substr(12, 4), word(2));
    ASSERT_NE(irr.substr(16, 4), word(0));
    ASSERT_GT(cau.size(), 36u + 28u);
    auto record = [&](std::size_t at, float f) { return irr.substr(0, at) + real(f) + irr.substr(at + 4); };
    auto photon = [&](std::size_t at, float f) { return cau.substr(0, at) + real(f) + cau.substr(at + 4); };
    struct Case {
        const char* what;
        std::string irr, cau;
        const char* blamed;
    };
    const Case cases[] = {
        {"magic", "QX01" + irr.substr(4), cau, "bad.irr"},
        {"magic, first byte right", "Qabc" + irr.substr(4), cau, "bad.irr"},
        {"empty", "", cau, "bad.irr"},
        {"cut in the header", irr.substr(0, 10), cau, "bad.irr"},
        {"detail not a number", irr.substr(0, 4) + real(std::nanf("")) + irr.substr(8), cau, "bad.irr"},
        {"detail far too small", irr.substr(0, 4) + real(1e-30f) + irr.substr(8), cau, "bad.irr"},
        {"detail negative", irr.substr(0, 4) + real(-0.3f) + irr.substr(8), cau, "bad.irr"},
        {"one model more", irr.substr(0, 8) + word(4) + irr.substr(12), cau, "bad.irr"},
        {"slot count beyond the file", irr.substr(0, 8) + word(0xFFFFFFFFu) + irr.substr(12), cau, "bad.irr"},
        {"slot kind 1", irr.substr(0, 12) + word(1) + irr.substr(16), cau, "bad.irr"},
        {"slot kind 7", irr.substr(0, 12) + word(7) + irr.substr(16), cau, "bad.irr"},
        {"record count of another mesh", irr.substr(0, 16) + word(5) + irr.substr(20), cau, "bad.irr"},
        {"record count beyond the file", irr.substr(0, 16) + word(0x7FFFFFFFu) + irr.substr(20), cau, "bad.irr"},
        {"cut in the records", irr.substr(0, irr.size() - 10), cau, "bad.irr"},
        {"bytes after the last slot", irr + "x", cau, "bad.irr"},
        // Light is finite and not negative, in every record and every photon.
        {"record not a number", record(20, std::nanf("")), cau, "bad.irr"},
        {"record negative", record(24, -6.2e28f), cau, "bad.irr"},
        {"record infinite", record(40, INFINITY), cau, "bad.irr"},
        {"record huge", record(32, 3e38f), cau, "bad.irr"},
        {"photon power not a number", irr, photon(48, std::nanf("")), "bad.cau"},
        {"photon power negative", irr, photon(52, -1.0f), "bad.cau"},
        {"photon power infinite", irr, photon(56, INFINITY), "bad.cau"},
        {"photon position infinite", irr, photon(40, -INFINITY), "bad.cau"},
        {"caustic magic", irr, "QP02" + cau.substr(4), "bad.cau"},
        {"caustic file empty", irr, "", "bad.cau"},
        {"caustic block cut", irr, cau.substr(0, cau.size() - 5), "bad.cau"},
        {"caustic count beyond the file", irr, cau.substr(0, 4 + 24) + word(0x40000000u) + cau.substr(32), "bad.cau"},
    };
    for (const Case& c : cases) {
        std::ofstream("bad.irr", std::ios::binary | std::ios::trunc) << c.irr;
        std::ofstream("bad.cau", std::ios::binary | std::ios::trunc) << c.cau;
        x::DensityCache cache = scene::make_cache(0.3f, 40, 20);
        const x::PhotonMap* map = cache.caustics.get();
        Log log;
        EXPECT_FALSE(x::load_density_cache("bad.irr", "bad.cau", scene::models(), scene::smallest_detail, cache, log))
            << c.what;
        EXPECT_NE(log.text.find("Error: "), std::string::npos) << c.what;
        EXPECT_NE(log.text.find(std::string("\"") + c.blamed + "\""), std::string::npos) << c.what << ": " << log.text;
        EXPECT_EQ(cache.caustics.get(), map) << c.what;
        ExpectSameCache(cache, saved);
    }
    Log log;
    x::DensityCache cache;
    EXPECT_FALSE(x::load_density_cache("missing.irr", "good.cau", scene::models(), scene::smallest_detail, cache, log));
    EXPECT_NE(log.text.find("Error: Can not open density estimation cache file \"missing.irr\""), std::string::npos);
}

// Through the module: the file names of the commands; a save before any render holds
// no slot and the detail 0.5, and does not load into a scene of models; a render's
// cache saved, then loaded after another render, answers exactly as before (the load
// locks, so the next initialisation shoots nothing); a scene of one model more
// refuses it and keeps what it had.
TEST(DensityEstimationFiles, SaveAndLoadThroughTheModule) {
    InFolder here("density_files_module");
    auto* log = new Log;
    yardstick::Stage stage("cornell_glass", 16, log);
    ASSERT_TRUE(stage.Loaded());
    yardstick::Road road = DensityRoad(2000, true);
    road.settings.push_back({de + "Caustics", x::any(true)});
    ASSERT_TRUE(stage.Use(road));
    Oxel::IrradianceEstimator* estimator = Estimator(stage);
    ASSERT_TRUE(estimator);

    ASSERT_TRUE(Command(*estimator, "Save Cache: fresh"));
    const std::string fresh = scene::file_bytes("fresh.irr");
    EXPECT_EQ(fresh, std::string("QI01") + std::string("\0\0\0\x3f", 4) + std::string(4, '\0'));
    EXPECT_EQ(scene::file_bytes("fresh.cau").substr(0, 4), "QP01");
    EXPECT_FALSE(Command(*estimator, "Load Cache: fresh"));
    EXPECT_NE(log->text.find("Error: "), std::string::npos);

    x::float_image image;
    ASSERT_TRUE(stage.Render(image, 1));
    ASSERT_TRUE(Command(*estimator, "Save Cache"));
    ASSERT_TRUE(Command(*estimator, "Save Cache: saved"));
    ASSERT_TRUE(Command(*estimator, "Save Cache::"));
    for (const char* f : {"photonmap.irr", "photonmap.cau", "saved.irr", "saved.cau", ".irr", ".cau"})
        EXPECT_TRUE(fs::exists(f)) << f;
    // The render's meshes, kept by the lock, looked at along a few camera rays.
    x::iconnector<Oxel::Environment> environment = *stage.kernel.GetActiveEnvironmentHandle();
    ASSERT_TRUE(Command(*estimator, "Lock Cache"));
    ASSERT_TRUE(stage.Scene().PrepareEnvironment(environment));
    ASSERT_TRUE(estimator->Initialize());
    const std::vector<shading_color> before = Answers(stage, *estimator);
    shading_color caustic_before;
    EXPECT_TRUE(estimator->EstimateRadiance(vec3(0.5f, 0.5f, 0.001f), vec3(0, 0, 1), caustic_before, 2, nullptr, 0));
    EXPECT_TRUE(estimator->Finish());
    environment->Finish();

    x::float_image locked;
    ASSERT_TRUE(Command(*estimator, "Lock Cache"));
    ASSERT_TRUE(stage.Render(locked, 5));
    ASSERT_TRUE(Command(*estimator, "Reset Cache"));
    ASSERT_TRUE(stage.Render(image, 2));  // another shooting
    ASSERT_TRUE(Command(*estimator, "Load Cache: saved"));
    x::float_image loaded;
    ASSERT_TRUE(stage.Render(loaded, 5));  // the same picture from the files
    ASSERT_EQ(loaded.columns(), locked.columns());
    for (unsigned y = 0; y < locked.rows(); ++y)
        for (unsigned x = 0; x < locked.columns(); ++x)
            ASSERT_EQ(loaded.at(x, y).g, locked.at(x, y).g) << x << " " << y;
    EXPECT_EQ(Texts(estimator->GetCommandNames(nullptr))[0], "Reset Cache");
    log->text.clear();
    ASSERT_TRUE(stage.Scene().PrepareEnvironment(environment));
    ASSERT_TRUE(estimator->Initialize());
    EXPECT_EQ(Count(log->text, "Mesh Estimation"), 0);
    const std::vector<shading_color> after = Answers(stage, *estimator);
    ASSERT_EQ(after.size(), before.size());
    int lit = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].r, before[i].r) << i;
        EXPECT_EQ(after[i].g, before[i].g) << i;
        EXPECT_EQ(after[i].b, before[i].b) << i;
        lit += before[i].g > 0;
    }
    EXPECT_GT(lit, 10);
    EXPECT_GT(caustic_before.r, 0);
    shading_color caustic_after;
    EXPECT_TRUE(estimator->EstimateRadiance(vec3(0.5f, 0.5f, 0.001f), vec3(0, 0, 1), caustic_after, 2, nullptr, 0));
    EXPECT_EQ(caustic_after.r, caustic_before.r);
    EXPECT_FALSE(Command(*estimator, "Load Cache: saved"));  // while a render reads it
    EXPECT_FALSE(Command(*estimator, "Reset Cache"));
    EXPECT_TRUE(estimator->Finish());
    environment->Finish();

    // One model more: refused, nothing changed.
    Oxel::Scene& s = stage.Scene();
    s.models.push_back(s.models[0]);
    log->text.clear();
    EXPECT_FALSE(Command(*estimator, "Load Cache: saved"));
    EXPECT_NE(log->text.find("Error: Density estimation cache file \"saved.irr\""), std::string::npos) << log->text;
    s.models.set_count(s.models.size() - 1);
    ASSERT_TRUE(stage.Scene().PrepareEnvironment(environment));
    ASSERT_TRUE(estimator->Initialize());
    const std::vector<shading_color> kept = Answers(stage, *estimator);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(kept[i].g, before[i].g) << i;
    EXPECT_TRUE(estimator->Finish());
    environment->Finish();
}

}  // namespace
