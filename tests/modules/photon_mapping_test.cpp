// "Photon Mapping" and the photon shooting it shares with density estimation: the
// module's identity, parameters and commands, the shooting's sources, log, depth and
// stop, and the estimates at a hit. The light the photons carry is checked against
// closed forms in tests/gi/photon_mapping_oracle_test.cpp.
#include "core/accel/photon_map.h"
#include "core/kinds/render/irradiance_estimator.h"
#include "gi/yardstick.h"
#include "modules/estimator_render.h"
#include "modules/glass_mirror_scene.h"
#include "modules/irradiance-estimators/photon_shooting.h"
#include "modules/module_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <regex>
#include <thread>

namespace {

using Oxel::PhotonShooting;
using Oxel::PhotonSource;
using Oxel::PhotonVertex;
using testing_modules::Count;
using testing_modules::TextLog;
using testing_modules::Texts;
using x::PhotonMap;
using x::shading_color;
using x::vec3;

const std::string pm = "./Irradiance Estimators/Photon Mapping/";
const std::regex bar("Photon Shooting : \\|(ooooooo\\|){5} \\(\\d+ seconds\\)\n");

// A scene of tests/scenes with its environment built, as a render's set-up builds it.
struct Prepared {
    explicit Prepared(const char* scene, x::Log* log = nullptr) : stage(scene, 16, log) {
        environment = *stage.kernel.GetActiveEnvironmentHandle();
        built = stage.Loaded() && stage.Scene().PrepareEnvironment(environment);
    }
    ~Prepared() { environment->Finish(); }
    const Oxel::GlobalSettings& Settings() { return *stage.Scene().GetGlobalSettings(); }
    Oxel::Light& FirstLight() { return *Oxel::HeldAs<Oxel::Light>(environment->lights[0]); }
    vec3 Centre() {
        vec3 lo, hi;
        environment->GetBoundingBox(lo, hi);
        return (lo + hi) * 0.5f;
    }

    yardstick::Stage stage;
    x::iconnector<Oxel::Environment> environment;
    bool built = false;
};

// A shooting that keeps the first vertex of every path and follows none.
struct Recording : PhotonShooting {
    std::vector<PhotonVertex> firsts;
    std::vector<PhotonSource> sources;
    void Emitted(Walker&, const PhotonVertex& first, PhotonSource source, const Oxel::Light*) override {
        firsts.push_back(first);
        sources.push_back(source);
    }
    void Deposit(Walker&, const PhotonVertex&) override {}
};

// The photon mapping's shooting with its map.
struct Global {
    PhotonMap map;
    Oxel::GlobalPhotonShooting shooting{map};
    TextLog log;
    void Shoot(Prepared& p) { shooting.Shoot(*p.environment, p.Settings(), log, "Photon Shooting : |"); }
    double Power(bool first_hits_only = false) const {
        double sum = 0;
        for (int i = 1; i <= map.stored(); ++i)
            if (!first_hits_only || (map.photon(i).flags & PhotonMap::first_hit)) sum += map.photon(i).power[0];
        return sum;
    }
};

// --- the module ---

struct Module : ::testing::Test {
    testing_modules::Engine engine;
    Oxel::Handle module = engine.make("Photon Mapping", Oxel::type_irradiance_estimator);
    std::vector<std::string> Commands() { return Texts(module->GetCommandNames(nullptr)); }
    bool Run(const char* command) { return module->ExecuteCommand(x::string(command), nullptr); }
    x::any Get(const char* name) {
        x::any v;
        EXPECT_TRUE(module->GetParameter(x::string(name), v, nullptr)) << name;
        return v;
    }
    bool Set(const char* name, const x::any& v) { return module->SetParameter(x::string(name), v, nullptr); }
};

TEST_F(Module, IsTheIrradianceEstimatorPhotonMapping) {
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(module->GetModuleType(), 4);
    EXPECT_STREQ(module->GetModuleName().c_str(), "Photon Mapping");
    EXPECT_STREQ(module->GetModuleVersion().c_str(), "1.02");
    EXPECT_STREQ(module->GetName().c_str(), "Photon Mapping");
    EXPECT_EQ(Texts(module->GetParameterNames(nullptr)),
              (std::vector<std::string>{"Enabled", "Samples per Light", "Max Photon Tracing Depth", "Global Photon Count",
                                        "Global Photon Radius", "Direct Lighting", "Caustics"}));
    struct Row {
        const char* name;
        int type;
        double value;
    };
    const Row rows[] = {{"Enabled", x::value_type::boolean, 1},
                        {"Samples per Light", x::value_type::integer, 10000},
                        {"Max Photon Tracing Depth", x::value_type::integer, 5},
                        {"Global Photon Count", x::value_type::integer, 256},
                        {"Global Photon Radius", x::value_type::real, 1.0},
                        {"Direct Lighting", x::value_type::boolean, 0},
                        {"Caustics", x::value_type::boolean, 0}};
    for (const Row& r : rows) {
        x::any v = Get(r.name);
        EXPECT_EQ(v.get_type(), r.type) << r.name;
        EXPECT_EQ(module->GetParameterType(x::string(r.name), nullptr), r.type) << r.name;
        EXPECT_EQ(v.get_real(), r.value) << r.name;
        const bool helped = std::string(r.name) == "Direct Lighting" || std::string(r.name) == "Caustics";
        EXPECT_EQ(module->GetParameterHelp(x::string(r.name), nullptr).length() > 0, helped) << r.name;
    }
    EXPECT_TRUE(Set("Caustics", x::any(true)));
    EXPECT_TRUE(Get("Caustics").get_bool());
}

TEST_F(Module, ParametersConvertAndRefuseNegativeCounts) {
    EXPECT_TRUE(Set("Global Photon Radius", x::any(3)));  // an Integer reads back as the Real 3.0
    EXPECT_EQ(Get("Global Photon Radius").get_type(), x::value_type::real);
    EXPECT_EQ(Get("Global Photon Radius").get_real(), 3.0f);
    EXPECT_TRUE(Set("Global Photon Radius", x::any(true)));
    EXPECT_EQ(Get("Global Photon Radius").get_real(), 1.0f);
    EXPECT_TRUE(Set("Global Photon Radius", x::any("two")));
    EXPECT_EQ(Get("Global Photon Radius").get_real(), 0.0f);
    EXPECT_TRUE(Set("Enabled", x::any(0)));
    EXPECT_FALSE(Get("Enabled").get_bool());
    EXPECT_FALSE(module->IsEnabled());
    EXPECT_TRUE(Set("Enabled", x::any(2)));
    EXPECT_TRUE(module->IsEnabled());
    for (const char* count : {"Samples per Light", "Max Photon Tracing Depth", "Global Photon Count"}) {
        EXPECT_TRUE(Set(count, x::any(7.9f))) << count;
        EXPECT_EQ(Get(count).get_integer(), 7) << count;
        EXPECT_FALSE(Set(count, x::any(-1))) << count;  // would be billions
        EXPECT_EQ(Get(count).get_integer(), 7) << count;
        // An estimate of no photons would read as twice the light.
        EXPECT_EQ(Set(count, x::any(0)), std::string(count) != "Global Photon Count") << count;
    }
    EXPECT_TRUE(Set("Direct Lighting", x::any(true)));
    EXPECT_TRUE(Get("Direct Lighting").get_bool());
}

TEST_F(Module, CacheCommandsFollowTheLock) {
    EXPECT_EQ(Commands(), std::vector<std::string>{"Lock Cache"});
    EXPECT_FALSE(Run("Stop Shooting"));  // nothing is shot
    EXPECT_FALSE(module->Stop());
    EXPECT_TRUE(Run("Reset Cache"));  // unlocked: nothing to do
    EXPECT_EQ(Commands(), std::vector<std::string>{"Lock Cache"});
    EXPECT_TRUE(Run("Lock Cache"));
    EXPECT_TRUE(Run("Lock Cache"));
    EXPECT_EQ(Commands(), std::vector<std::string>{"Reset Cache"});
    EXPECT_FALSE(Run("Lock Cache "));  // texts match whole
    EXPECT_FALSE(Run("Lock"));
    EXPECT_TRUE(Run("Reset Cache"));
    EXPECT_EQ(Commands(), std::vector<std::string>{"Lock Cache"});
}

// Without an active environment the shooting says so and shoots nothing, with its bar.
TEST_F(Module, NoEnvironmentIsWarned) {
    auto* log = new TextLog;
    engine.kernel.SetLog(x::iconnector<x::Log>::owning(log));
    auto* estimator = dynamic_cast<Oxel::IrradianceEstimator*>(module.get());
    ASSERT_TRUE(estimator->Initialize());
    EXPECT_NE(log->text.find("Warning: Active environment is null\n"), std::string::npos) << log->text;
    EXPECT_TRUE(std::regex_search(log->text, bar)) << log->text;
    shading_color c(1, 1, 1);
    EXPECT_TRUE(estimator->EstimateRadiance(vec3(0, 0, 0), vec3(0, 0, 1), c, 3, nullptr, 0));
    EXPECT_TRUE(c.is_black());
    EXPECT_TRUE(estimator->Finish());
}

// --- the module in renders ---

yardstick::Road PhotonRoad(int paths, bool with_direct_estimator) {
    yardstick::Road road;
    road.irradiance = "Photon Mapping";
    if (!with_direct_estimator) road.direct.clear();
    road.settings = {{pm + "Samples per Light", x::any(paths)}, {pm + "Direct Lighting", x::any(!with_direct_estimator)}};
    return road;
}

bool Same(const x::float_image& a, const x::float_image& b) {
    if (a.columns() != b.columns() || a.rows() != b.rows()) return false;
    for (unsigned y = 0; y < a.rows(); ++y)
        for (unsigned x = 0; x < a.columns(); ++x)
            if (a.at(x, y).r != b.at(x, y).r || a.at(x, y).g != b.at(x, y).g || a.at(x, y).b != b.at(x, y).b)
                return false;
    return true;
}

Oxel::IrradianceEstimator* Estimator(yardstick::Stage& stage) {
    return testing_modules::FindEstimator(stage, "Photon Mapping");
}

// Each render logs its shooting's bar; with no paths the bar is whole all the same
// and the map is empty.
TEST(PhotonMappingRender, LogsTheShootingBar) {
    auto* log = new TextLog;
    yardstick::Stage stage("cornell", 16, log);
    ASSERT_TRUE(stage.Loaded());
    ASSERT_TRUE(stage.Use(PhotonRoad(2000, true)));
    Oxel::IrradianceEstimator* estimator = Estimator(stage);
    ASSERT_TRUE(estimator);
    const vec3 floor(0.5f, 0.5f, 0.001f), up(0, 0, 1);
    for (int paths : {2000, 0}) {
        log->text.clear();
        ASSERT_TRUE(stage.Set(pm + "Samples per Light", x::any(paths)));
        x::float_image image;
        ASSERT_TRUE(stage.Render(image, 1));
        EXPECT_EQ(Count(log->text, "Photon Shooting : |"), 1) << paths;
        EXPECT_TRUE(std::regex_search(log->text, bar)) << log->text;
        // The map stays after the render.
        shading_color c;
        EXPECT_TRUE(estimator->EstimateRadiance(floor, up, c, 3, nullptr, 0));
        EXPECT_EQ(c.g > 0, paths > 0) << paths;
    }
}

// A locked map serves the next renders without a shooting, whatever the settings
// say meanwhile; reset, the next render shoots again.
TEST(PhotonMappingRender, LockedCacheServesTheNextRender) {
    auto* log = new TextLog;
    yardstick::Stage stage("cornell", 16, log);
    ASSERT_TRUE(stage.Loaded());
    ASSERT_TRUE(stage.Use(PhotonRoad(3000, false)));
    Oxel::IrradianceEstimator* module = Estimator(stage);
    ASSERT_TRUE(module);
    x::float_image first, second, third;
    ASSERT_TRUE(stage.Render(first, 1));
    ASSERT_TRUE(module->ExecuteCommand(x::string("Lock Cache"), nullptr));
    ASSERT_TRUE(stage.Set(pm + "Samples per Light", x::any(1000)));
    ASSERT_TRUE(stage.Render(second, 1));
    EXPECT_EQ(Count(log->text, "Photon Shooting : |"), 1);
    EXPECT_TRUE(Same(first, second));
    ASSERT_TRUE(module->ExecuteCommand(x::string("Reset Cache"), nullptr));
    ASSERT_TRUE(stage.Render(third, 1));
    EXPECT_EQ(Count(log->text, "Photon Shooting : |"), 2);
    EXPECT_FALSE(Same(first, third));
}

// A render's set-up on a thread of its own, shooting 2,000,000 paths of the Cornell
// box, started and waited for until the estimator lists its commands and the first
// fortieth of the bar (50,000 paths) is written.
struct ShootingUnderWay {
    explicit ShootingUnderWay(int threads) {
        if (!p.built || !p.stage.Use(PhotonRoad(2000000, false))) return;
        module = p.stage.kernel.GetActive(Oxel::Kernel::irradiance_estimators);
        estimator = dynamic_cast<Oxel::IrradianceEstimator*>(module.get());
        if (!estimator) return;
        estimator->SetThreadCount(threads);
        render = std::thread([this] {
            estimator->Initialize();
            done = true;
        });
        started = testing_time::wait_until([&] {
            during = Texts(module->GetCommandNames(nullptr));
            return during.size() >= 2 && log->lines().find("Photon Shooting : |o") != std::string::npos;
        });
    }
    ~ShootingUnderWay() {
        if (render.joinable()) render.join();
    }
    // The irradiance the estimator gives where the middle pixel's ray meets the room.
    shading_color Irradiance() {
        x::HitRecord hit;
        hit.reset();
        shading_color c(1, 1, 1);
        if (!p.environment->Intersect(p.stage.PixelRay(8, 8), hit, 0) ||
            !estimator->EstimateIrradiance(p.stage.PixelRay(8, 8).origin, hit, c, 3, nullptr, 0))
            ADD_FAILURE() << "no irradiance at the middle pixel";
        return c;
    }

    testing_modules::LockedTextLog* log = new testing_modules::LockedTextLog;
    Prepared p{"cornell", log};
    Oxel::Handle module;
    Oxel::IrradianceEstimator* estimator = nullptr;
    std::vector<std::string> during;  // the commands listed while it shoots
    std::atomic<bool> done{false};
    bool started = false;
    std::thread render;
};

// While a render uses the map: "Stop Shooting" is listed first and stops the shooting
// from another thread; the cache commands and parameter changes are refused until
// the render has finished.
TEST(PhotonMappingRender, StopShootingFromAnotherThread) {
    ShootingUnderWay s(1);
    ASSERT_TRUE(s.started);
    Oxel::Handle& module = s.module;
    EXPECT_EQ(s.during, (std::vector<std::string>{"Stop Shooting", "Lock Cache"}));
    EXPECT_FALSE(module->ExecuteCommand(x::string("Lock Cache"), nullptr));
    EXPECT_FALSE(module->SetParameter(x::string("Global Photon Count"), x::any(10), nullptr));
    EXPECT_TRUE(module->ExecuteCommand(x::string("Stop Shooting"), nullptr));
    s.render.join();
    EXPECT_TRUE(s.done);
    EXPECT_TRUE(std::regex_search(s.log->text, bar)) << s.log->text;
    // The photons shot so far light the room.
    EXPECT_GT(s.Irradiance().g, 0);
    EXPECT_FALSE(module->ExecuteCommand(x::string("Reset Cache"), nullptr));  // still in use
    EXPECT_TRUE(s.estimator->Finish());
    EXPECT_FALSE(module->ExecuteCommand(x::string("Stop Shooting"), nullptr));
    EXPECT_TRUE(module->ExecuteCommand(x::string("Lock Cache"), nullptr));
    EXPECT_TRUE(module->SetParameter(x::string("Global Photon Count"), x::any(10), nullptr));
}

// The render's own stop (its tracer stopping the estimator) while photons are shot on
// four threads: the shooting ends without merging and balancing what it shot, which
// lights no picture, and the map is empty; the next render shoots again.
TEST(PhotonMappingRender, TheRendersStopAbandonsTheShooting) {
    ShootingUnderWay s(4);
    ASSERT_TRUE(s.started);
    EXPECT_TRUE(s.estimator->Stop());
    s.render.join();
    EXPECT_EQ(s.log->text.find("Error"), std::string::npos) << s.log->text;
    EXPECT_TRUE(s.Irradiance().is_black());
    EXPECT_TRUE(s.estimator->Finish());

    ASSERT_TRUE(s.module->SetParameter(x::string("Samples per Light"), x::any(3000), nullptr));
    ASSERT_TRUE(s.estimator->Initialize());
    EXPECT_GT(s.Irradiance().g, 0);
    EXPECT_TRUE(s.estimator->Finish());
}

// A render on eight threads of the box whose shooting is stopped from another thread:
// the render goes on with the photons shot so far, and the eight threads gather from
// the one map at once, each with its own search record and no lock (this is the test
// to run under OXEL_SANITIZE=thread). The ceiling, which no direct light reaches,
// is lit by the photons alone.
TEST(PhotonMappingRender, EightThreadsGatherAfterAStopFromAnotherThread) {
    auto* log = new testing_modules::LockedTextLog;
    yardstick::Stage stage("cornell", 48, log);
    ASSERT_TRUE(stage.Loaded());
    ASSERT_TRUE(stage.Use(PhotonRoad(2000000, true)));
    ASSERT_TRUE(stage.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
    Oxel::IrradianceEstimator* module = Estimator(stage);
    ASSERT_TRUE(module);
    x::float_image image;
    bool stopped = false;
    // Paths shot: the first fortieth of the bar (50,000 of them) is written, and the
    // other 1,950,000 are still to come.
    auto shot_some = [&] { return log->lines().find("Photon Shooting : |o") != std::string::npos; };
    ASSERT_TRUE(testing_modules::RenderStoppedFromAnotherThread(stage, *module, shot_some, image, &stopped));
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(std::regex_search(log->text, bar)) << log->text;
    const yardstick::Patch ceiling = yardstick::Patches("cornell")[0];
    ASSERT_EQ(ceiling.name, "ceiling");
    int pixels = 0;
    const yardstick::Rgb lit = yardstick::PatchMean(image, ceiling.rect, &pixels);
    EXPECT_GT(pixels, 0);
    // Each photon keeps its share 1 / "Samples per Light" of its path: the ceiling
    // shows the part of its light that was shot before the stop.
    EXPECT_GT(lit.g, 0);
    EXPECT_TRUE(testing_modules::AllFinite(image));
}

// The estimates at a hit: the diffuse reflectance over pi times the irradiance of
// the photons on the viewer's side; a hit on no surface is refused, a surface
// without a diffuse lobe is black; a batch leaves misses alone and blackens refusals.
TEST(PhotonMappingRender, EstimatesAtAHit) {
    Prepared p("energy");
    ASSERT_TRUE(p.built);
    ASSERT_TRUE(p.stage.Use(PhotonRoad(20000, false)));
    Oxel::Handle module = p.stage.kernel.GetActive(Oxel::Kernel::irradiance_estimators);
    auto* estimator = dynamic_cast<Oxel::IrradianceEstimator*>(module.get());
    // A record per comparison: a gather's radius carries to the next on its thread.
    estimator->SetThreadCount(3);
    ASSERT_TRUE(estimator->Initialize());

    // The camera's central ray meets a wall of albedo 0.5.
    const x::Ray ray = p.stage.PixelRay(8, 8);
    x::HitRecord hits[2];
    hits[0].reset();
    ASSERT_TRUE(p.environment->Intersect(ray, hits[0], 0));
    const x::transform& s = hits[0].shading.shading_frame;
    const vec3 normal = x::dot(s.z_axis, ray.origin - s.origin) > 0 ? s.z_axis : -s.z_axis;
    shading_color seen, irradiance, behind;
    ASSERT_TRUE(estimator->EstimateIrradiance(ray.origin, hits[0], seen, 3, nullptr, 0));
    ASSERT_TRUE(estimator->EstimateRadiance(s.origin, normal, irradiance, 3, nullptr, 1));
    ASSERT_TRUE(estimator->EstimateRadiance(s.origin, -normal, behind, 3, nullptr, 1));
    EXPECT_GT(irradiance.r, 0);
    EXPECT_NEAR(seen.r, 0.5f / 3.14159265f * irradiance.r, 1e-5 * irradiance.r);
    EXPECT_TRUE(behind.is_black());  // nothing arrives from outside the box

    x::HitRecord none = hits[0];
    none.shading.piece = -1;
    shading_color c(7, 7, 7);
    EXPECT_FALSE(estimator->EstimateIrradiance(ray.origin, none, c, 3, nullptr, 0));
    Oxel::Model bare;  // no material: no diffuse lobe
    x::HitRecord mirror = hits[0];
    mirror.model = &bare;
    EXPECT_TRUE(estimator->EstimateIrradiance(ray.origin, mirror, c, 3, nullptr, 0));
    EXPECT_TRUE(c.is_black());

    hits[1] = none;
    shading_color a(7, 7, 7), b(7, 7, 7);
    shading_color* colours[2] = {&a, &b};
    EXPECT_EQ(estimator->EstimateBatch(2, ray.origin, hits, colours, 3, nullptr, 2), 1);
    EXPECT_EQ(a.r, seen.r);
    EXPECT_EQ(b.r, 7);  // a miss is left as it was
    a = shading_color(7, 7, 7);
    EXPECT_EQ(estimator->EstimateBatch(2, ray.origin, hits, colours, 3, nullptr, 5), 0);  // no record 5
    EXPECT_TRUE(a.is_black());
    EXPECT_EQ(b.r, 7);
    EXPECT_TRUE(estimator->Finish());
}

// A gather takes the photons of the paths' first hits exactly where its caller adds
// no direct light of its own: in furnace B (I / R^2 = 2 straight from the light,
// albedo 0.5, three bounces) the irradiance is 2 (1 + a + a^2 + a^3) = 3.75 with them
// and 1.75 when the request says the direct light is added (the mean of sixteen
// points of the wall, each of 1000 photons). "Direct Lighting" changes no gather.
TEST(PhotonMappingRender, FirstHitsJoinWhereNoDirectLightIsAdded) {
    Prepared p("furnace_b_a50");
    ASSERT_TRUE(p.built);
    yardstick::Road road;
    road.irradiance = "Photon Mapping";
    road.settings = {{pm + "Samples per Light", x::any(100000)},
                     {pm + "Max Photon Tracing Depth", x::any(3)},
                     {pm + "Global Photon Count", x::any(1000)}};
    ASSERT_TRUE(p.stage.Use(road));
    Oxel::IrradianceEstimator* estimator = Estimator(p.stage);
    ASSERT_TRUE(estimator);
    estimator->SetThreadCount(1);
    auto mean = [&](int flags) {
        double sum = 0;
        for (int i = 0; i < 16; ++i) {
            const float z = -0.9375f + 0.125f * i, phi = 2.4f * i, s = std::sqrt(1 - z * z);
            const vec3 d(s * std::cos(phi), s * std::sin(phi), z);
            shading_color e;
            EXPECT_TRUE(estimator->EstimateRadiance(d * 2.0f, -d, e, flags, nullptr, 0));
            sum += e.g / 16;
        }
        return sum;
    };
    // Each render shoots the same photons (one seed) and gathers from the start radius.
    std::vector<double> with_first_hits, without;
    for (bool direct_lighting : {false, true}) {
        ASSERT_TRUE(p.stage.Set(pm + "Direct Lighting", x::any(direct_lighting)));
        ASSERT_TRUE(estimator->Initialize());
        with_first_hits.push_back(mean(Oxel::estimate::diffuse));
        without.push_back(mean(Oxel::estimate::diffuse | Oxel::estimate::direct_light_added));
        EXPECT_TRUE(estimator->Finish());
    }
    EXPECT_NEAR(with_first_hits[0], 3.75, 0.03 * 3.75);
    EXPECT_NEAR(without[0], 1.75, 0.03 * 1.75);
    EXPECT_EQ(with_first_hits[1], with_first_hits[0]);
    EXPECT_EQ(without[1], without[0]);
}

// The outdoor example's lawn is an infinite plane: the sky's photons, aimed through
// the ball around the finite models' box, reach a lawn point beyond it only along the
// few lines that cross the ball, and that point must read the open sky's irradiance
// all the same (the light a gathering on the house's wall finds on the lawn). The
// sky's irradiance on an open horizontal plane, integrated from the sky's own radiance
// on a fine grid, is what rings of points at 1.2 and 4 radii read, over 64 points of
// each (the estimate's few shadow rays per point average out; the house, 1.2 radii
// off at least, hides a sliver of the horizon, which the bound leaves room for).
TEST(PhotonMappingRender, TheOpenSkyLightsAnEndlessPlaneBeyondTheScenesBox) {
    std::string root = OXEL_TEST_DATA;
    root.erase(root.find_last_of('/'));
    root.erase(root.find_last_of('/'));
    Prepared p((root + "/examples/outdoor.qzx").c_str());
    ASSERT_TRUE(p.built);
    yardstick::Road road;
    road.irradiance = "Photon Mapping";
    road.settings = {{pm + "Samples per Light", x::any(20000)}, {pm + "Global Photon Count", x::any(50)}};
    ASSERT_TRUE(p.stage.Use(road));
    Oxel::IrradianceEstimator* estimator = Estimator(p.stage);
    ASSERT_TRUE(estimator);
    estimator->SetThreadCount(1);
    ASSERT_TRUE(estimator->Initialize());

    // The finite models' box (false: the lawn has none).
    vec3 lo, hi;
    EXPECT_FALSE(p.environment->GetBoundingBox(lo, hi));
    ASSERT_TRUE(lo.x < hi.x && lo.y < hi.y && lo.z < hi.z && hi.x - lo.x < 100);
    const vec3 c = (lo + hi) * 0.5f;
    const float r = x::length(hi - lo) * 0.5f;
    const vec3 up(0, 0, 1);
    double sky = 0;
    constexpr int grid = 256;
    for (int i = 0; i < grid; ++i)
        for (int j = 0; j < grid; ++j) {
            // Cells of equal cosine-weighted solid angle: pi / grid^2 each.
            const float u = (i + 0.5f) / grid, phi = 6.2831853f * (j + 0.5f) / grid;
            const float s = std::sqrt(u);
            sky += p.Settings().GetSkyRadiance(vec3(s * std::cos(phi), s * std::sin(phi), std::sqrt(1 - u))).g;
        }
    sky *= 3.14159265 / (grid * grid);
    ASSERT_GT(sky, 0);

    x::MersenneTwisterRandom generator;
    for (float reach : {1.2f, 4.0f}) {
        double sum = 0;
        for (int k = 0; k < 64; ++k) {
            // On the lawn, below the sky and beyond the ball, all round the scene.
            const float a = 6.2831853f * (k + 0.5f) / 64;
            const vec3 above = c + vec3(std::cos(a), std::sin(a), 0) * (reach * r) + up * (2 * r);
            x::HitRecord lawn;
            lawn.reset();
            ASSERT_TRUE(p.environment->Intersect(x::Ray{above, above - up, -up, 0, 1}, lawn, 0));
            shading_color e;
            ASSERT_TRUE(estimator->EstimateRadiance(lawn.shading.shading_frame.origin, up, e,
                                                    Oxel::estimate::diffuse | Oxel::estimate::direct_light_added,
                                                    &generator, 0));
            sum += e.g / 64;
        }
        EXPECT_NEAR(sum, sky, 0.05 * sky) << "at " << reach << " radii";
    }
    // A point that is not finite gathers black, the sky's part as the photons'.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    shading_color e(7, 7, 7);
    estimator->EstimateRadiance(vec3(nan, c.y, c.z), up, e, Oxel::estimate::diffuse, &generator, 0);
    EXPECT_TRUE(e.is_black());
    EXPECT_TRUE(estimator->Finish());
}

// --- the shooting ---

// An omni light inside the scene box sends its photons every way.
TEST(PhotonShooting, AnOmniLightInsideShootsEveryWay) {
    Prepared p("energy");
    ASSERT_TRUE(p.built);
    Recording r;
    r.paths = 4000;
    TextLog log;
    r.Shoot(*p.environment, p.Settings(), log, "Photon Shooting : |");
    ASSERT_EQ(r.firsts.size(), 4000u);  // a closed box: every path meets a wall
    vec3 mean(0, 0, 0);
    int down = 0;
    for (const PhotonVertex& v : r.firsts) {
        EXPECT_EQ(v.ray.origin, p.FirstLight().frame.origin);
        EXPECT_NEAR(x::length(v.ray.direction), 1, 1e-5);
        mean += v.ray.direction * (1.0f / 4000);
        down += v.ray.direction.z < 0;
    }
    EXPECT_LT(x::length(mean), 0.05f);
    EXPECT_NEAR(down, 2000, 200);
    EXPECT_EQ(r.SourceCount(), 1u);
}

// Outside the box an omni light aims at it: every photon within the cone around the
// box seen from the light; from far away a parallel beam through a disc across it.
TEST(PhotonShooting, AFarOmniLightAimsAtTheBox) {
    Prepared p("energy");
    ASSERT_TRUE(p.built);
    vec3 lo, hi;
    ASSERT_TRUE(p.environment->GetBoundingBox(lo, hi));
    const vec3 c = (lo + hi) * 0.5f;
    for (float distance : {6.0f, 300.0f}) {
        Oxel::Light& light = p.FirstLight();
        light.frame.origin = c + vec3(distance, 0.3f, 0);
        const x::transform h = x::transform::frame_from_normal(light.frame.origin, c - light.frame.origin);
        const vec3 axis = h.z_axis;
        double cone = 1;
        float radius2 = 0;
        for (int k = 0; k < 8; ++k) {
            vec3 q((k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z);
            const vec3& o = light.frame.origin;
            double w[3] = {double(q.x) - o.x, double(q.y) - o.y, double(q.z) - o.z};
            double l = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            cone = std::min(cone, (w[0] * axis.x + w[1] * axis.y + w[2] * axis.z) / l);
            vec3 local = h.inverse_point(q);
            radius2 = std::max(radius2, local.x * local.x + local.y * local.y);
        }
        Recording r;
        r.paths = 3000;
        TextLog log;
        r.Shoot(*p.environment, p.Settings(), log, "Photon Shooting : |");
        ASSERT_GT(r.firsts.size(), 1500u) << distance;
        for (const PhotonVertex& v : r.firsts) {
            if (distance < 100) {
                ASSERT_EQ(v.ray.origin, light.frame.origin);
                ASSERT_GE(x::dot(v.ray.direction, axis), cone - 1e-5) << distance;
            } else {
                ASSERT_LT(cone, 1.0);
                ASSERT_GT(cone, 0.998);
                ASSERT_NEAR(x::dot(v.ray.direction, axis), 1, 1e-6);
                // Across the axis within the disc's radius, 2 R before the box centre.
                const vec3 l = h.inverse_point(v.ray.origin);
                ASSERT_LE(l.x * l.x + l.y * l.y, radius2 * 1.0001f);
                ASSERT_NEAR(x::dot(v.ray.origin - c, axis), -2 * std::sqrt(radius2), 1e-3);
            }
        }
        // The power a path carries: I x the cone's solid angle, over inverse-square
        // attenuation times the distance squared.
        const double intensity = 100 / (4 * 3.14159265358979);
        const double omega = 2 * 3.14159265358979 * (1 - cone);
        EXPECT_NEAR(r.firsts[0].power.r, intensity * omega, 1e-3 * intensity * omega) << distance;
    }
}

// An isotropic emission without a nominal radiance outside the box: one warning, no
// photon.
TEST(PhotonShooting, AFarLightWithoutNominalRadianceIsWarnedOnce) {
    struct NoNominal : x::emittance {
        bool nominal_radiance(x::ShadingRecord&, shading_color&) const override { return false; }
        std::int32_t kind() const override { return 2; }
        bool is_black() const override { return false; }
    };
    struct Holder : Oxel::Emittance {
        Holder() { emittance_ = x::iconnector<x::emittance>::owning(new NoNominal); }
    };
    Prepared p("energy");
    ASSERT_TRUE(p.built);
    x::transform far;
    far.origin = p.Centre() + vec3(0, 0, 50);
    auto* light = new Oxel::Light(Oxel::Handle::owning(new Holder), far, shading_color(0, 0, 0), true, false, false,
                                  1.0f, false, true, true, 4.0f, 0.2f);
    light->SetName(x::string("Lamp"));
    p.environment->lights.push_back(Oxel::Handle::owning(light));
    Recording r;
    r.paths = 100;
    TextLog log;
    r.Shoot(*p.environment, p.Settings(), log, "Photon Shooting : |");
    EXPECT_EQ(Count(log.text, "Warning: Can not retrieve omni light \"Lamp\" nominal radiance!\n"), 1) << log.text;
    EXPECT_EQ(Count(log.text, "Warning"), 1) << log.text;
    EXPECT_EQ(r.firsts.size(), 100u);  // the room's own light only
    // The warning stands where the bar had got to.
    std::string rest = log.text;
    rest.erase(rest.find("Warning"), std::string("Warning: Can not retrieve omni light \"Lamp\" nominal radiance!\n").size());
    EXPECT_TRUE(std::regex_search(rest, bar)) << log.text;
}

// Depth 0: one photon per path, at its first hit, marked as direct light and
// carrying the path's power over the path count.
TEST(PhotonShooting, DepthZeroStoresOnePhotonPerPath) {
    Prepared p("energy");
    ASSERT_TRUE(p.built);
    Global g;
    g.shooting.paths = 1000;
    g.shooting.max_depth = 0;
    g.Shoot(p);
    ASSERT_EQ(g.map.stored(), 1000);
    EXPECT_EQ(g.map.half(), 500);
    for (int i = 1; i <= 1000; ++i) {
        EXPECT_EQ(g.map.photon(i).flags, PhotonMap::first_hit);
        EXPECT_NEAR(g.map.photon(i).power[0], 100 / 1000.0, 1e-6);
    }
}

// The shooting draws from its own seed: the same seed shoots the same photons
// whatever the program-wide generator has given meanwhile, another seed other ones,
// and the first n paths of a source are the same for any number of paths, so that a
// map of 4n paths holds every photon (in place and direction) of the map of n.
TEST(PhotonShooting, EachSeedShootsItsOwnPhotonsAndLargerMapsHoldSmallerOnes) {
    Prepared p("energy");
    ASSERT_TRUE(p.built);
    auto shoot = [&](std::uint32_t paths, std::uint32_t seed) {
        Global g;
        g.shooting.paths = paths;
        g.shooting.max_depth = 2;
        g.shooting.seed = seed;
        g.Shoot(p);
        std::vector<std::vector<float>> photons;
        for (int i = 1; i <= g.map.stored(); ++i) {
            const PhotonMap::Photon& q = g.map.photon(i);
            photons.push_back({q.position[0], q.position[1], q.position[2], float(q.phi), float(q.theta)});
        }
        std::sort(photons.begin(), photons.end());
        return photons;
    };
    const auto small = shoot(500, 7);
    for (int i = 0; i < 1000; ++i) x::GlobalRandom.next();
    EXPECT_EQ(shoot(500, 7), small);
    const auto large = shoot(2000, 7);
    EXPECT_EQ(large.size(), 4 * small.size());
    EXPECT_TRUE(std::includes(large.begin(), large.end(), small.begin(), small.end()));
    const auto other = shoot(500, 8);
    ASSERT_EQ(other.size(), small.size());
    std::vector<std::vector<float>> shared;
    std::set_intersection(other.begin(), other.end(), small.begin(), small.end(), std::back_inserter(shared));
    EXPECT_TRUE(shared.empty());
}

// In the closed box of albedo 0.5 every path meets D + 1 walls and keeps half its
// power at each: the stored power is the series of the albedo, and the paths shot
// are the paths set, on one thread and shared among several (3 does not divide them).
TEST(PhotonShooting, StoredPowerIsTheAlbedoSeries) {
    Prepared p("energy");
    ASSERT_TRUE(p.built);
    for (unsigned threads : {1u, 3u, 8u}) {
        p.environment->SetThreadCount(threads);
        for (int depth : {0, 1, 3}) {
            Global g;
            g.shooting.paths = 2000;
            g.shooting.threads = threads;
            g.shooting.max_depth = static_cast<std::uint32_t>(depth);
            g.Shoot(p);
            EXPECT_EQ(g.map.stored(), 2000 * (depth + 1)) << threads;
            const double want = yardstick::Analytic("energy", "stored power", std::to_string(depth));
            EXPECT_NEAR(g.Power(), want, 0.005 * want) << depth << " on " << threads;
            EXPECT_NEAR(g.Power(true), 100, 0.5) << depth << " on " << threads;
            EXPECT_TRUE(std::regex_search(g.log.text, bar)) << g.log.text;
        }
    }
}

// A shooting on several threads is the same map on every run with that many threads
// (each thread draws its own numbers from the seed, and their photons are merged in
// thread order), and another from the one-thread map of the same seed.
TEST(PhotonShooting, EightThreadsShootTheSameMapEveryTime) {
    Prepared p("energy");
    ASSERT_TRUE(p.built);
    auto shoot = [&](unsigned threads) {
        p.environment->SetThreadCount(threads);
        Global g;
        g.shooting.paths = 3000;
        g.shooting.max_depth = 3;
        g.shooting.threads = threads;
        g.Shoot(p);
        std::vector<unsigned char> bytes(std::size_t(g.map.stored()) * PhotonMap::photon_bytes);
        if (g.map.stored() > 0) std::memcpy(bytes.data(), &g.map.photon(1), bytes.size());
        return bytes;
    };
    const std::vector<unsigned char> eight = shoot(8);
    ASSERT_FALSE(eight.empty());
    EXPECT_TRUE(shoot(8) == eight);
    EXPECT_FALSE(shoot(1) == eight);
}

// A sphere of radius r glowing outwards with Le, its centre h above a floor: a floor
// point at distance rho from the foot receives E = pi Le r^2 h / (h^2 + rho^2)^(3/2),
// so the disc of radius rho0 about the foot receives
// pi Le r^2 h 2 pi (1 / h - 1 / sqrt(h^2 + rho0^2)) of the flux pi Le 4 pi r^2 the
// sphere sends out (E = pi Le r^2 / h^2 at the foot itself). So it is however the
// sphere is turned: its pieces and their areas turn with it.
TEST(PhotonShooting, AGlowingSphereLightsTheFloorAsItsClosedForm) {
    const double pi = 3.14159265358979, r = 0.1, h = 0.5, rho0 = 0.4;
    std::ifstream floor_file(yardstick::SceneFile("sky_square")), sphere_file(yardstick::SceneFile("furnace_a_sphere_a50"));
    std::stringstream floor_text, sphere_text;
    floor_text << floor_file.rdbuf();
    sphere_text << sphere_file.rdbuf();
    const std::string model = "<Object Identifier=\"./Models/Default Model\"", camera = "<Object Identifier=\"./Cameras/";
    const std::string sphere_scene = sphere_text.str();
    const std::size_t from = sphere_scene.find(model), to = sphere_scene.find(camera);
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
    auto replace = [](std::string& s, const std::string& a, const std::string& b) {
        const std::size_t at = s.find(a);
        ASSERT_NE(at, std::string::npos) << a;
        s.replace(at, a.size(), b);
    };
    // Turns about z then x by these angles.
    for (const auto& [turn_z, turn_x] : std::vector<std::pair<double, double>>{{0, 0}, {0, pi / 2}, {0.7, 1.1}}) {
        const double cz = std::cos(turn_z), sz = std::sin(turn_z), cx = std::cos(turn_x), sx = std::sin(turn_x);
        // Rz Rx, rows, with the centre as the last column.
        const double m[3][3] = {{cz, -sz * cx, sz * sx}, {sz, cz * cx, -cz * sx}, {0, sx, cx}};
        char frame[256];
        std::snprintf(frame, sizeof frame, "%.9g %.9g %.9g 0 %.9g %.9g %.9g 0 %.9g %.9g %.9g %.9g ", m[0][0], m[0][1],
                      m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2], h);
        std::string sphere = sphere_scene.substr(from, to - from);
        replace(sphere, "Name=\"Radius\" Type=\"Real\" Value=\"1\"", "Name=\"Radius\" Type=\"Real\" Value=\"0.1\"");
        replace(sphere, "Name=\"Front Side\" Type=\"Boolean\" Value=\"0\"", "Name=\"Front Side\" Type=\"Boolean\" Value=\"1\"");
        replace(sphere, "Name=\"Back Side\" Type=\"Boolean\" Value=\"1\"", "Name=\"Back Side\" Type=\"Boolean\" Value=\"0\"");
        replace(sphere, "Name=\"Frame\" Type=\"Transform\" Value=\"1 0 0 0 0 1 0 0 0 0 1 0 \"",
                std::string("Name=\"Frame\" Type=\"Transform\" Value=\"") + frame + "\"");
        std::string scene = floor_text.str();
        // No sky: the sphere is the only source.
        replace(scene, "Name=\"Background Color\" Type=\"RGB\" Value=\"1.5 1.5 1.5\"",
                "Name=\"Background Color\" Type=\"RGB\" Value=\"0 0 0\"");
        scene.insert(scene.find(camera), sphere);
        const std::string file = ::testing::TempDir() + "glowing_sphere.xml";
        std::ofstream(file) << scene;

        Prepared p(file.c_str());
        ASSERT_TRUE(p.built) << frame;
        Global g;
        g.shooting.paths = 1000000;
        g.shooting.max_depth = 0;
        g.Shoot(p);
        ASSERT_EQ(g.shooting.SourceCount(), 1u) << frame;
        double on_disc = 0, total = 0;
        for (int i = 1; i <= g.map.stored(); ++i) {
            const PhotonMap::Photon& photon = g.map.photon(i);
            total += photon.power[1];
            const double x = photon.position[0], y = photon.position[1];
            if (std::fabs(photon.position[2]) < 1e-4 && x * x + y * y < rho0 * rho0) {
                EXPECT_LT(g.map.direction(photon).z, 0);
                on_disc += photon.power[1];
            }
        }
        // Le = 1; what misses the unit floor leaves the scene.
        const double disc = pi * r * r * h * 2 * pi * (1 / h - 1 / std::sqrt(h * h + rho0 * rho0));
        const double sent = pi * 4 * pi * r * r;
        EXPECT_NEAR(on_disc, disc, 0.01 * disc) << frame;
        EXPECT_LT(total, sent);
        EXPECT_GT(total, disc);
        std::printf("[ sphere ] %s: %.6g on the disc, %.6g expected (%+.2f%%)\n", frame, on_disc, disc,
                    100 * (on_disc / disc - 1));
    }
}

// "Samples per Light" 0 shoots nothing and still draws the whole bar.
TEST(PhotonShooting, NoPathsStillDrawTheBar) {
    Prepared p("energy");
    ASSERT_TRUE(p.built);
    Global g;
    g.shooting.paths = 0;
    g.Shoot(p);
    EXPECT_EQ(g.map.stored(), 0);
    EXPECT_TRUE(std::regex_search(g.log.text, bar)) << g.log.text;
}

// The sky shoots from every direction it shines from, the lower half too; its first
// hits are not direct light (no direct estimator samples the open sky). A black
// colour, a zero intensity, a plain background or a sky portal shoot nothing.
TEST(PhotonShooting, TheSkyShinesFromEveryDirection) {
    Prepared p("sky_square");
    ASSERT_TRUE(p.built);
    Recording r;
    r.paths = 4000;
    TextLog log;
    r.Shoot(*p.environment, p.Settings(), log, "Photon Shooting : |");
    EXPECT_EQ(r.SourceCount(), 1u);
    int up = 0, down = 0;
    for (std::size_t i = 0; i < r.firsts.size(); ++i) {
        EXPECT_EQ(r.sources[i], PhotonSource::sky);
        (r.firsts[i].ray.direction.z > 0 ? up : down)++;
    }
    EXPECT_GT(up, 100);
    EXPECT_NEAR(up, down, 0.15 * (up + down));

    Global g;
    g.shooting.paths = 20000;
    g.shooting.max_depth = 0;
    g.Shoot(p);
    ASSERT_GT(g.map.stored(), 0);
    // The square (area 1) receives pi L from each side: the paths are aimed at it
    // from a disc across every direction, so the two halves carry the same.
    double top = 0;
    for (int i = 1; i <= g.map.stored(); ++i) {
        EXPECT_EQ(g.map.photon(i).flags, 0);
        if (g.map.direction(g.map.photon(i)).z < 0) top += g.map.photon(i).power[1];
    }
    EXPECT_NEAR(top, 3.14159265 * 1.5, 0.08 * 3.14159265 * 1.5);

    Oxel::GlobalSettings& settings = *p.stage.Scene().EditGlobalSettings();
    const Oxel::GlobalSettings keep = settings;
    struct Case {
        const char* what;
        void (*change)(Oxel::GlobalSettings&);
    };
    const Case cases[] = {
        {"black colour", [](Oxel::GlobalSettings& s) { s.backgroundColor = shading_color(0, 0, 0); }},
        {"no intensity", [](Oxel::GlobalSettings& s) { s.skyIntensity = 0; }},
        {"plain background", [](Oxel::GlobalSettings& s) { s.backgroundType = Oxel::background_color; }},
        {"sky portal", [](Oxel::GlobalSettings& s) { s.skyPortalsPresent = true; }},
    };
    for (const Case& c : cases) {
        settings = keep;
        c.change(settings);
        Recording none;
        none.paths = 100;
        none.Shoot(*p.environment, p.Settings(), log, "Photon Shooting : |");
        EXPECT_EQ(none.SourceCount(), 0u) << c.what;
        EXPECT_TRUE(none.firsts.empty()) << c.what;
    }
    settings = keep;
}

// Between white mirrors a photon keeps its power: only the depth ends its path,
// and a deep one does not exhaust the stack. A material that never says it is done
// is asked a bounded number of times at one hit.
TEST(PhotonShooting, LongPathsAndEndlessMaterialsEnd) {
    testing_modules::Engine engine;
    glass_mirror_scene::Builder<testing_modules::Engine> b{engine};
    engine.kernel.SetActiveEnvironment(
        x::iconnector_cast<Oxel::Environment>(engine.make("Raw Environment", Oxel::type_environment)));
    // A white mirror ball with the light at its centre: every photon bounces along a
    // diameter for ever.
    b.sphere(vec3(0, 0, 0), 1, b.whitted(0, 1, 0));
    x::transform at;
    b.scene().lights.push_back(Oxel::Handle::owning(new Oxel::Light(b.emitter("Omni Light", 1), at, shading_color(0, 0, 0),
                                                                    true, false, false, 1.0f, false, true, true, 4.0f, 0.2f)));
    ASSERT_TRUE(b.ok);
    x::iconnector<Oxel::Environment> environment = *engine.kernel.GetActiveEnvironmentHandle();
    ASSERT_TRUE(b.scene().PrepareEnvironment(environment));
    Global g;
    g.shooting.paths = 1;
    g.shooting.max_depth = 200000;
    g.shooting.Shoot(*environment, *b.scene().GetGlobalSettings(), g.log, "Photon Shooting : |");
    EXPECT_EQ(g.map.stored(), 200001);
    EXPECT_NEAR(g.map.photon(1).power[0], g.map.photon(200001).power[0], 1e-6);

    // A material that samples forever.
    struct Endless : x::material {
        bool sample_default(const vec3& v, x::ShadingRecord&, x::ScatterRecord& record, vec3& l,
                            shading_color& weight) const override {
            record.sample_index = 0;
            l = vec3(0.1f, 0, v.z > 0 ? 1.0f : -1.0f);
            weight = shading_color(0.5f, 0.5f, 0.5f);
            return true;
        }
    };
    struct Holder : Oxel::Material {
        Holder() { brdf_ = x::iconnector<x::material>::owning(new Endless); }
    };
    for (const Oxel::Handle& h : b.scene().models) Oxel::HeldAs<Oxel::Model>(h)->material = Oxel::Handle::owning(new Holder);
    environment->Finish();
    ASSERT_TRUE(b.scene().PrepareEnvironment(environment));
    Global endless;
    endless.shooting.paths = 1;
    endless.shooting.max_depth = 1;
    endless.shooting.Shoot(*environment, *b.scene().GetGlobalSettings(), endless.log, "Photon Shooting : |");
    EXPECT_EQ(endless.map.stored(), 1 + int(PhotonShooting::max_samples_per_hit));
    environment->Finish();
}

// "Stop Shooting" midway: the map holds the photons shot so far, balanced, and the
// bar is complete.
TEST(PhotonShooting, AStopLeavesABalancedMap) {
    Prepared p("cornell");
    ASSERT_TRUE(p.built);
    Global g;
    g.shooting.paths = 100000000;
    std::thread shooter([&] { g.Shoot(p); });
    // Midway: paths shot, and most still to come.
    EXPECT_TRUE(testing_time::wait_until([&] { return g.shooting.shooting && g.shooting.progress.load() > 0; }));
    EXPECT_TRUE(g.shooting.Stop());
    shooter.join();
    EXPECT_FALSE(g.shooting.Stop());
    EXPECT_TRUE(std::regex_search(g.log.text, bar)) << g.log.text;
    const int n = g.map.stored();
    ASSERT_GT(n, 0);
    EXPECT_EQ(g.map.half(), n / 2);
    for (int i = 1; i <= g.map.half(); ++i) {
        const PhotonMap::Photon& parent = g.map.photon(i);
        EXPECT_LE(g.map.photon(2 * i).position[parent.axis], parent.position[parent.axis]) << i;
        if (2 * i + 1 <= n) {
            EXPECT_GE(g.map.photon(2 * i + 1).position[parent.axis], parent.position[parent.axis]) << i;
        }
    }
}

}  // namespace
