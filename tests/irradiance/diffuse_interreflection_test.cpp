// "Diffuse Interreflection": the module's parameters and commands, the set-up's log
// lines and statistics, the ".cch" file, and renders of the yardstick scenes
// against their references.
#include "time_limits.h"
#include "gi/yardstick.h"

#include "core/kinds/render/direct_light_estimator.h"
#include "core/kinds/render/environment.h"
#include "engine/scene/scene.h"
#include "modules/irradiance-estimators/irradiance_cache_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using yardstick::Patches;
using yardstick::PatchStat;
using yardstick::Road;
using yardstick::Stage;

const std::string di = "./Irradiance Estimators/Diffuse Interreflection/";

struct TextLog : x::Log {
    std::string text;
    x::Log& write(const char* s) override {
        text += s;
        return *this;
    }
    x::Log& write(unsigned v) override { return write(std::to_string(v).c_str()); }
    x::Log& write(int v) override { return write(std::to_string(v).c_str()); }
    x::Log& write(float v) override {
        char b[32];
        std::snprintf(b, sizeof b, "%g", v);
        return write(b);
    }
};

Road Interreflection(std::vector<std::pair<std::string, x::any>> settings = {}) {
    Road road;
    road.irradiance = "Diffuse Interreflection";
    for (auto& [name, value] : settings) road.settings.push_back({di + name, value});
    return road;
}

// "Photon Mapping" set up with its direct photons (unless the settings say otherwise)
// and the given settings, then "Diffuse Interreflection" with the road's settings and
// the photons as its secondary estimator.
bool UseWithPhotons(Stage& stage, Road road, std::vector<std::pair<std::string, x::any>> photon_settings) {
    Road photons;
    photons.irradiance = "Photon Mapping";
    photon_settings.insert(photon_settings.begin(), {"Direct Lighting", x::any(true)});
    for (auto& [name, value] : photon_settings)
        photons.settings.push_back({"./Irradiance Estimators/Photon Mapping/" + name, value});
    road.settings.push_back({di + "Secondary Estimator", x::any("Photon Mapping")});
    return stage.Use(photons) && stage.Use(road);
}

x::iconnector<Oxel::IrradianceEstimator> Active(Stage& stage) {
    return *stage.kernel.GetActiveIrradianceEstimatorHandle();
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words, const char* magic = "QC01") {
    std::vector<std::uint8_t> out(magic, magic + 4);
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return out;
}

std::string Text(const x::any& v) { return v.get_string().c_str(); }

TEST(DiffuseInterreflection, ParametersInOrderWithTheirDefaults) {
    Stage stage("cornell", 8);
    ASSERT_TRUE(stage.Use(Interreflection()));
    auto e = Active(stage);
    EXPECT_EQ(e->GetModuleType(), 4);
    EXPECT_STREQ(e->GetModuleVersion().c_str(), "1.02");
    const Oxel::StringList names = e->GetParameterNames(nullptr);
    const std::vector<std::string> want = {"Enabled", "Max Recursion Depth", "Max Ray Tracing Depth",
                                           "Final Gathering Rays", "Light Sampling", "Ambient Lighting", "Accuracy",
                                           "Minimum Pixel Reuse", "Maximum Pixel Reuse", "Radiance Limit",
                                           "Irradiance Gradients", "Gathering Diagnostics",
                                           "Secondary Final Gathering", "Secondary Final Gathering Threshold",
                                           "Secondary Estimator", "./Tracing Criteria/Trace Specularities",
                                           "./Tracing Criteria/Trace Transparencies",
                                           "./Tracing Criteria/Trace Reflections",
                                           "./Tracing Criteria/Trace Refractions"};
    ASSERT_EQ(names.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(std::string(names[i].c_str()), want[i]);
    x::any v;
    auto get = [&](const char* name) {
        EXPECT_TRUE(e->GetParameter(x::string(name), v, nullptr)) << name;
        return v;
    };
    EXPECT_EQ(get("Max Recursion Depth").get_integer(), 1);
    EXPECT_EQ(get("Max Ray Tracing Depth").get_integer(), 5);
    EXPECT_EQ(get("Final Gathering Rays").get_integer(), 100);
    EXPECT_FALSE(get("Light Sampling").get_bool());
    EXPECT_FALSE(get("Ambient Lighting").get_bool());
    EXPECT_FLOAT_EQ(get("Accuracy").get_real(), 0.5f);
    EXPECT_FALSE(get("./Tracing Criteria/Trace Specularities").get_bool());
    EXPECT_TRUE(get("./Tracing Criteria/Trace Refractions").get_bool());

    // Accuracy by name; unknown names and other types keep the old value.
    const std::pair<x::any, float> accuracies[] = {{x::any("Very High"), 0.05f}, {x::any("Perfect"), 0.0f},
                                                   {x::any(0.3f), 0.3f}};
    for (const auto& [value, expected] : accuracies) {
        EXPECT_TRUE(e->SetParameter(x::string("Accuracy"), value, nullptr));
        EXPECT_FLOAT_EQ(get("Accuracy").get_real(), expected);
    }
    EXPECT_FALSE(e->SetParameter(x::string("Accuracy"), x::any("Ultra"), nullptr));
    EXPECT_FALSE(e->SetParameter(x::string("Accuracy"), x::any(1), nullptr));
    EXPECT_FLOAT_EQ(get("Accuracy").get_real(), 0.3f);
    EXPECT_EQ(e->GetParameterChoices(x::string("Accuracy"), nullptr).size(), 5u);

    EXPECT_TRUE(e->SetParameter(x::string("./Tracing Criteria/Trace Specularities"), x::any(true), nullptr));
    EXPECT_TRUE(get("./Tracing Criteria/Trace Specularities").get_bool());
    EXPECT_TRUE(e->SetParameter(x::string("./Tracing Criteria/Trace Refractions"), x::any(false), nullptr));
    EXPECT_FALSE(get("./Tracing Criteria/Trace Refractions").get_bool());
    EXPECT_TRUE(get("./Tracing Criteria/Trace Transparencies").get_bool());

    // The secondary estimator's choices: the empty text and the other estimators.
    Oxel::ValueList alone = e->GetParameterChoices(x::string("Secondary Estimator"), nullptr);
    ASSERT_GE(alone.size(), 1u);
    EXPECT_EQ(Text(alone[0]), "");
    for (std::size_t i = 1; i < alone.size(); ++i) EXPECT_NE(Text(alone[i]), "Diffuse Interreflection");
    Road photons;
    photons.irradiance = "Photon Mapping";
    ASSERT_TRUE(stage.Use(photons));
    Oxel::ValueList with = e->GetParameterChoices(x::string("Secondary Estimator"), nullptr);
    EXPECT_EQ(with.size(), alone.size() + 1);
    EXPECT_EQ(Text(with.back()), "Photon Mapping");
}

TEST(DiffuseInterreflection, SetUpLogsItsChoicesAndFinishWritesTheStatistics) {
    auto* log = new TextLog;
    Stage stage("cornell", 8, log);
    ASSERT_TRUE(stage.Use(Interreflection({{"Max Recursion Depth", x::any(3)}, {"Accuracy", x::any("Perfect")}})));
    auto e = Active(stage);
    x::iconnector<Oxel::Environment>& environment = *stage.kernel.GetActiveEnvironmentHandle();
    ASSERT_TRUE((*stage.kernel.GetActiveSceneHandle())->PrepareEnvironment(environment));
    environment->SetThreadCount(3);
    x::iconnector<Oxel::DirectLightEstimator> direct = *stage.kernel.GetActiveDirectLightEstimatorHandle();
    direct->SetThreadCount(3);
    ASSERT_TRUE(direct->Initialize());
    e->SetThreadCount(0);  // counts as one thread
    ASSERT_TRUE(e->Initialize());
    EXPECT_FALSE(e->Initialize());
    EXPECT_NE(log->text.find("Warning: Diffuse interreflection already initialized.\n"), std::string::npos);
    EXPECT_NE(log->text.find("Final Gathering: Switching to 1 max gathering depth (no light sampling).\n"),
              std::string::npos);
    EXPECT_NE(log->text.find("Final Gathering: Switching to 0 max tracing depth (no mirror / glasses in the scene).\n"),
              std::string::npos);
    EXPECT_NE(log->text.find("Final Gathering: Unsupported caustics sampling by secondary estimator.\n"),
              std::string::npos);
    EXPECT_FALSE(e->SetParameter(x::string("Final Gathering Rays"), x::any(7), nullptr)) << "refused during a render";
    EXPECT_FALSE(e->ExecuteCommand(x::string("Reset Cache"), nullptr));

    // One request at the floor seen from the camera.
    x::HitRecord hit;
    x::Ray ray = stage.PixelRay(4, 7);
    ASSERT_TRUE(environment->Intersect(ray, hit, 0));
    x::shading_color out{-1, -1, -1};
    EXPECT_FALSE(e->EstimateIrradiance(ray.origin, hit, out, 0, nullptr, 1)) << "no second cache";
    ASSERT_TRUE(e->EstimateIrradiance(ray.origin, hit, out, 0, nullptr, 0));
    EXPECT_GE(out.r, 0);
    log->text.clear();
    ASSERT_TRUE(e->Finish());
    EXPECT_FALSE(e->Finish());
    EXPECT_EQ(log->text,
              "Final Gathering Statistics and Information\n"
              "Max Gathering Depth : 1, Max Tracing Depth : 0\n"
              "Gathering Rays : 100, Interpolation Accuracy : 0\n"
              "Total Gatherings : 1, Total Interpolations : 0\n");

    // Light sampling on with "Photon Mapping" (direct lighting) as secondary estimator.
    Road photons;
    photons.irradiance = "Photon Mapping";
    photons.settings = {{"./Irradiance Estimators/Photon Mapping/Direct Lighting", x::any(true)},
                        {"./Irradiance Estimators/Photon Mapping/Samples per Light", x::any(1000)}};
    ASSERT_TRUE(stage.Use(photons));
    ASSERT_TRUE(stage.Use(Interreflection({{"Light Sampling", x::any(true)},
                                           {"Secondary Estimator", x::any("Photon Mapping")}})));
    log->text.clear();
    e->SetThreadCount(3);
    ASSERT_TRUE(e->Initialize());
    EXPECT_NE(log->text.find("Final Gathering: Using secondary irradiance estimator Photon Mapping\n"),
              std::string::npos);
    EXPECT_NE(log->text.find("Final Gathering: Avoiding last level light sampling (secondary estimator direct "
                             "lighting).\n"),
              std::string::npos);
    EXPECT_EQ(log->text.find("Switching to 1 max gathering depth"), std::string::npos);
    EXPECT_TRUE(e->EstimateIrradiance(ray.origin, hit, out, 0, nullptr, 2)) << "the third cache";
    EXPECT_FALSE(e->EstimateIrradiance(ray.origin, hit, out, 0, nullptr, 3));
    ASSERT_TRUE(e->Finish());
    // Light sampling keeps the depth asked for; deeper levels gather at the hits of the first.
    EXPECT_NE(log->text.find("Max Gathering Depth : 3, "), std::string::npos) << log->text;
    EXPECT_EQ(log->text.find("Total Gatherings : 0, "), std::string::npos) << log->text;
}

TEST(DiffuseInterreflection, CommandsLockResetSaveAndLoad) {
    Stage stage("cornell", 8);
    ASSERT_TRUE(stage.Use(Interreflection({{"Max Recursion Depth", x::any(2)}, {"Light Sampling", x::any(true)}})));
    auto e = Active(stage);
    auto commands = [&] {
        std::string all;
        for (const x::string& c : e->GetCommandNames(nullptr)) all += std::string(c.c_str()) + "|";
        return all;
    };
    EXPECT_NE(commands().find("Lock Cache|Load Cache|Save Cache|"), std::string::npos);
    EXPECT_TRUE(e->ExecuteCommand(x::string("Reset Cache"), nullptr)) << "unlocked: nothing to do";
    std::remove("irradiance.cch");
    EXPECT_FALSE(e->ExecuteCommand(x::string("Save Cache"), nullptr)) << "no render yet";
    EXPECT_TRUE(FileBytes("irradiance.cch").empty());

    ASSERT_TRUE(e->Initialize());
    ASSERT_TRUE(e->Finish());
    // Two unsplit stores.
    ASSERT_TRUE(e->ExecuteCommand(x::string("Save Cache"), nullptr));
    EXPECT_EQ(FileBytes("irradiance.cch"), Words({2, 1, 0, 1, 0}));
    std::remove("irradiance.cch");
    ASSERT_TRUE(e->ExecuteCommand(x::string("Save Cache::"), nullptr)) << "12 characters: the default name";
    EXPECT_EQ(FileBytes("irradiance.cch").size(), 24u);
    std::remove("irradiance.cch");

    // A split root, loaded, locked, saved back the same.
    const std::vector<std::uint8_t> split = Words({1, 9, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(split.size(), 80u);
    {
        std::ofstream out("di_split.cch", std::ios::binary);
        out.write(reinterpret_cast<const char*>(split.data()), static_cast<std::streamsize>(split.size()));
    }
    {
        std::ofstream out("di_wrong.cch", std::ios::binary);
        out << "QC02xxxxxxxx";
    }
    EXPECT_FALSE(e->ExecuteCommand(x::string("Load Cache  di_wrong"), nullptr));
    EXPECT_NE(commands().find("Lock Cache|"), std::string::npos) << "a refused file does not lock";
    ASSERT_TRUE(e->ExecuteCommand(x::string("Load Cache  di_split"), nullptr));
    EXPECT_NE(commands().find("Reset Cache|"), std::string::npos);
    ASSERT_TRUE(e->ExecuteCommand(x::string("Save Cache  di_again"), nullptr));
    EXPECT_EQ(FileBytes("di_again.cch"), split);

    // A locked render keeps the loaded shape and places its boxes.
    ASSERT_TRUE(e->ExecuteCommand(x::string("Lock Cache"), nullptr));
    ASSERT_TRUE(e->Initialize());
    ASSERT_TRUE(e->Finish());
    ASSERT_TRUE(e->ExecuteCommand(x::string("Save Cache  di_again"), nullptr));
    const std::vector<std::uint8_t> kept = FileBytes("di_again.cch");
    ASSERT_GE(kept.size(), 80u);
    EXPECT_TRUE(std::equal(split.begin() + 8, split.end(), kept.begin() + 8)) << "first store's shape kept";

    EXPECT_TRUE(e->ExecuteCommand(x::string("Reset Cache"), nullptr));
    EXPECT_NE(commands().find("Lock Cache|"), std::string::npos);
    for (const char* f : {"di_split.cch", "di_wrong.cch", "di_again.cch"}) std::remove(f);
}

// Damaged files are refused whole: false, a reason, and the stores untouched.
TEST(IrradianceCacheFile, DamagedFilesAreRefusedAndChangeNothing) {
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
        {"child count 5", Words({1, 9, 5, 1, 2, 3, 4, 5})},
        {"child index 0", Words({1, 9, 8, 0, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"child index N", Words({1, 9, 8, 9, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"index twice", Words({1, 9, 8, 1, 1, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"cut block", Words({1, 9, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0})},
        {"cut children", Words({1, 9, 8, 1, 2, 3})},
        {"S beyond", Words({0x40000000u, 1, 0})},
        {"N beyond", Words({1, 0x7fffffffu, 0})},
        {"N zero", Words({1, 0})},
        {"bytes after", Words({1, 1, 0, 0})},
        {"wrong magic", Words({1, 1, 0}, "QC02")},
        {"child before its parent", Words({1, 17, 8, 1, 2, 3, 4, 5, 6, 7, 9, 0, 0, 0, 0, 0, 0, 0, 0, 8, 10, 11, 12,
                                           13, 14, 15, 16, 9, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const auto& [name, bytes] : cases) {
        x::IrradianceStores stores(1);
        x::IrradianceStore::ensure(stores[0]);
        x::IrradianceStore* before = stores[0].get();
        std::string error;
        EXPECT_FALSE(x::decode_irradiance_cache(bytes.data(), bytes.size(), stores, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_EQ(stores.size(), 1u);
        EXPECT_EQ(stores[0].get(), before) << name;
    }
    // Through the file: an "Error: " line naming it.
    const std::vector<std::uint8_t> cut = Words({1, 9, 8, 1, 2});
    {
        std::ofstream out("di_cut.cch", std::ios::binary);
        out.write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
    }
    TextLog log;
    x::IrradianceStores stores;
    EXPECT_FALSE(x::load_irradiance_cache("di_cut.cch", stores, log));
    EXPECT_EQ(log.text.rfind("Error: ", 0), 0u);
    EXPECT_NE(log.text.find("di_cut.cch"), std::string::npos);
    EXPECT_TRUE(stores.empty());
    std::remove("di_cut.cch");
    // A failed write leaves no file.
    log.text.clear();
    EXPECT_FALSE(x::save_irradiance_cache("no such folder/x.cch", stores, log));
    EXPECT_EQ(log.text.rfind("Error: ", 0), 0u);
}

TEST(IrradianceCacheFile, ShapesGoRoundAndLoadedTreesGetTheirOctants) {
    const std::vector<std::uint8_t> split = Words({2, 1, 0, 9, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0});
    x::IrradianceStores stores;
    std::string error;
    ASSERT_TRUE(x::decode_irradiance_cache(split.data(), split.size(), stores, error)) << error;
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(x::encode_irradiance_cache(stores), split);
    x::IrradianceTree& root = stores[1]->plain;
    x::place_irradiance_tree(root, {0, 0, 0}, {2, 1, 1});
    EXPECT_NEAR(root.max.x - root.min.x, 2, 1e-3);
    const x::IrradianceTree& last = *root.children[7];
    EXPECT_EQ(last.parent, &root);
    EXPECT_NEAR(last.min.y, root.min.y + 1, 1e-3);
    EXPECT_NEAR(last.max.z, root.max.z, 1e-6);
    // A kept store's gradient tree the same way.
    x::IrradianceGradientTree gradient;
    gradient.reset_root({0, 0, 0}, {1, 1, 1});
    x::IrradianceGradientRecord record{};
    record.position = {0.9f, 0.9f, 0.9f};
    gradient.insert(record, 0.1f);
    ASSERT_EQ(gradient.child_count, 8u);
    x::place_irradiance_tree(gradient, {-2, 0, 0}, {2, 4, 4});
    EXPECT_NEAR(gradient.max.x - gradient.min.x, 4, 1e-3);
    EXPECT_NEAR(gradient.children[7]->min.x, gradient.min.x + 2, 1e-3);
    EXPECT_NEAR(gradient.children[7]->children[0]->max.y, gradient.min.y + 3, 1e-3);
}

// The Cornell box at the reference's resolution, lit by the direct-light road and
// eight gathering levels with light sampling ("Very High" accuracy, 200 rays; what
// the bounces past the ninth carry out of this open box is far below 1 %), two seeds
// side by side, each on one thread (so every run makes the same records): the nine
// patches read the reference within 3 %, and none lies above it in any channel by
// more than three standard errors and 1 % (the cache makes no light). Gathered from
// the few rays of a deep level, the lamp made records black or many times too
// bright, and their reuse moved the patches by up to 10 % one way or the other.
TEST(DiffuseInterreflectionOracle, CornellBoxEightLevelsDeep) {
    Stage stage("cornell", 256);
    ASSERT_TRUE(stage.Loaded());
    Road road = Interreflection({{"Light Sampling", x::any(true)},
                                 {"Max Recursion Depth", x::any(8)},
                                 {"Final Gathering Rays", x::any(200)},
                                 {"Accuracy", x::any("Very High")},
                                 {"Radiance Limit", x::any(0.0f)}});
    // Fewer soft-shadow samples per hit (a quarter of the cost, the same means): the
    // light of every gathering ray's hit is sampled.
    road.settings.push_back({"./Direct Light Estimators/Refraction Enhanced/Antialiasing", x::any("Low")});
    ASSERT_TRUE(stage.Use(road));
    const std::vector<PatchStat> stats = stage.Measure(Patches("cornell"), 2);
    ASSERT_EQ(stats.size(), 9u);
    for (const PatchStat& s : stats) {
        yardstick::Rgb want, want_error;
        ASSERT_TRUE(yardstick::ReferencePatch("cornell", s.name, want, want_error)) << s.name;
        EXPECT_NEAR(s.mean.luminance(), want.luminance(), 0.03 * want.luminance()) << s.name;
        EXPECT_LE(s.mean.r, want.r * 1.01 + 3 * std::hypot(s.error.r, want_error.r)) << s.name;
        EXPECT_LE(s.mean.g, want.g * 1.01 + 3 * std::hypot(s.error.g, want_error.g)) << s.name;
        EXPECT_LE(s.mean.b, want.b * 1.01 + 3 * std::hypot(s.error.b, want_error.b)) << s.name;
        if (std::getenv("YARDSTICK_LOG"))
            std::printf("%-18s %+.2f%%\n", s.name.c_str(), 100 * (s.mean.luminance() / want.luminance() - 1));
    }
}

// A furnace's wall: every patch within 3 % of the value, their mean within 1 %.
void ExpectUniformWall(const std::vector<PatchStat>& stats, double want, const std::string& what) {
    ASSERT_FALSE(stats.empty()) << what;
    double sum = 0;
    for (const PatchStat& s : stats) {
        EXPECT_NEAR(s.mean.luminance(), want, 0.03 * want) << what << " " << s.name;
        sum += s.mean.luminance() / static_cast<double>(stats.size());
    }
    EXPECT_NEAR(sum, want, 0.01 * want) << what;
    if (std::getenv("YARDSTICK_LOG")) std::printf("%s: %.5f want %.5f\n", what.c_str(), sum, want);
}

// A closed sphere lit by an omni light at its centre: the direct light estimator
// brings a I / (pi R^2), each gathering level with light sampling one bounce more,
// so "Max Recursion Depth" k reads a I / (pi R^2) (1 + a + ... + a^k). The field is
// uniform: the cache's interpolation has nothing to miss, and the mean over the
// patches is held to 1 %.
TEST(DiffuseInterreflectionOracle, FurnaceBReadsTheSeriesOfItsBounces) {
    for (const char* scene : {"furnace_b_a50", "furnace_b_a80"})
        for (int k = 1; k <= 3; ++k) {
            Stage stage(scene, 16);
            ASSERT_TRUE(stage.Loaded()) << scene;
            ASSERT_TRUE(stage.Use(Interreflection({{"Light Sampling", x::any(true)},
                                                   {"Max Recursion Depth", x::any(k)},
                                                   {"Final Gathering Rays", x::any(200)},
                                                   {"Accuracy", x::any(0.25f)},
                                                   {"Radiance Limit", x::any(0.0f)}})));
            const double want = yardstick::Analytic(scene, "wall radiance", std::to_string(k));
            ExpectUniformWall(stage.Measure(Patches("surround"), 1), want,
                              std::string(scene) + " k " + std::to_string(k));
        }
}

// A closed sphere glowing inwards with Le, light sampling on: the direct light
// estimator brings the first bounce from the rest of the sphere (the "Sphere" sampled
// whole and the mesh twin's own faces light it: it is concave), each gathering level
// one more, and the camera sees Le (1 + a + ... + a^(k+1)).
// One row a furnace and depth.
class DiffuseInterreflectionGlow : public ::testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(DiffuseInterreflectionGlow, GlowingFurnaceLightsItself) {
    {
        const auto& [scene, k] = GetParam();
        Stage stage(scene, 8);
        ASSERT_TRUE(stage.Loaded()) << scene;
        ASSERT_TRUE(stage.Use(Interreflection({{"Light Sampling", x::any(true)},
                                               {"Max Recursion Depth", x::any(k)},
                                               {"Final Gathering Rays", x::any(32)},
                                               {"Radiance Limit", x::any(0.0f)}})));
        // Le (1 + a + ... + a^(k+1)), with Le and Le / (1 - a) from the table.
        const double le = yardstick::Analytic(scene, "wall radiance", "0");
        const double a = 1 - le / yardstick::Analytic(scene, "wall radiance", "inf");
        const double want = le * (1 - std::pow(a, k + 2)) / (1 - a);
        const std::vector<PatchStat> stats = stage.Measure(Patches("surround"), 1);
        ASSERT_FALSE(stats.empty());
        double sum = 0;
        for (const PatchStat& s : stats) sum += s.mean.luminance() / static_cast<double>(stats.size());
        EXPECT_NEAR(sum, want, 0.01 * want) << scene << " k " << k;
        if (std::getenv("YARDSTICK_LOG")) std::printf("%s k %d: %.5f want %.5f\n", scene, k, sum, want);
    }
}

const std::pair<const char*, int> glow_cases[] = {{"furnace_a_sphere_a50", 1}, {"furnace_a_sphere_a50", 2},
                                                  {"furnace_a_sphere_a80", 3}, {"furnace_a_mesh_a80", 1},
                                                  {"furnace_a_mesh_a50", 2},   {"furnace_a_mesh_a80", 3}};

INSTANTIATE_TEST_SUITE_P(Furnaces, DiffuseInterreflectionGlow, ::testing::ValuesIn(glow_cases),
                         [](const ::testing::TestParamInfo<std::pair<const char*, int>>& info) {
                             return std::string(info.param.first) + "_k" + std::to_string(info.param.second);
                         });

// The gatherings of a render, from its statistics block.
long Gatherings(const std::string& log) {
    const std::size_t at = log.rfind("Total Gatherings : ");
    return at == std::string::npos ? -1 : std::stol(log.substr(at + 19));
}

// A locked cache carries its records into the next render of the same view, which
// then interpolates nearly everywhere and shows the same image. (Records dense enough
// that where the first render interpolated from the few records made before a pixel,
// and the second from all of them, agree: at "Accuracy" 0.2 the ceiling, lit only
// indirectly, moved by up to 8 % between the two with the seed.)
TEST(DiffuseInterreflection, ALockedSecondRenderReusesTheCache) {
    auto* log = new TextLog;
    Stage stage("cornell", 64, log);
    ASSERT_TRUE(stage.Use(Interreflection(
        {{"Light Sampling", x::any(true)}, {"Accuracy", x::any(0.1f)}, {"Radiance Limit", x::any(0.0f)}})));
    auto e = Active(stage);
    ASSERT_TRUE(e->ExecuteCommand(x::string("Lock Cache"), nullptr));
    x::float_image first, second;
    ASSERT_TRUE(stage.Render(first, 1));
    const long g1 = Gatherings(log->text);
    log->text.clear();
    ASSERT_TRUE(stage.Render(second, 1));  // the same direct light: only the cache differs
    const long g2 = Gatherings(log->text);
    EXPECT_GT(g1, 0);
    EXPECT_GE(g2, 0);
    EXPECT_LT(g2, g1 / 20) << g1 << " then " << g2;
    if (std::getenv("YARDSTICK_LOG")) std::printf("gatherings %ld then %ld\n", g1, g2);
    const auto patches = Patches("cornell");
    for (const auto& p : patches) {
        const double a = yardstick::PatchMean(first, p.rect).luminance();
        const double b = yardstick::PatchMean(second, p.rect).luminance();
        EXPECT_NEAR(b, a, 0.05 * a) << p.name;
        if (std::getenv("YARDSTICK_LOG")) std::printf("%-18s %.5f %.5f %+.2f%%\n", p.name.c_str(), a, b, 100 * (b / a - 1));
    }
}

// Without an active direct light estimator the set-up says so and still succeeds.
TEST(DiffuseInterreflection, NoDirectLightEstimatorIsReported) {
    auto* log = new TextLog;
    Stage stage("cornell", 8, log);
    Road road = Interreflection();
    road.direct.clear();
    ASSERT_TRUE(stage.Use(road));
    auto e = Active(stage);
    ASSERT_TRUE(e->Initialize());
    EXPECT_NE(log->text.find("Warning: Active direct light estimator is null\n"), std::string::npos);
    ASSERT_TRUE(e->Finish());
}

// "Photon Mapping" as the secondary estimator, light sampling off: the set-up
// switches to one gathering level, the photons (D bounces deep, direct photons in)
// light every gathering ray's hit, and the wall reads a I / (pi R^2) (1 + a + ... +
// a^(D+1)).
TEST(DiffuseInterreflectionOracle, FurnaceBWithPhotonsAsSecondaryEstimator) {
    for (const char* scene : {"furnace_b_a50", "furnace_b_a80"})
        for (int depth : {0, 2}) {
            Stage stage(scene, 16);
            ASSERT_TRUE(stage.Loaded()) << scene;
            ASSERT_TRUE(UseWithPhotons(stage,
                                       Interreflection({{"Light Sampling", x::any(false)},
                                                        {"Final Gathering Rays", x::any(100)},
                                                        {"Radiance Limit", x::any(0.0f)}}),
                                       {{"Max Photon Tracing Depth", x::any(depth)},
                                        {"Samples per Light", x::any(100000)},
                                        {"Global Photon Count", x::any(400)}}));
            const double want = yardstick::Analytic(scene, "wall radiance", std::to_string(depth + 1));
            ExpectUniformWall(stage.Measure(Patches("surround"), 1), want,
                              std::string(scene) + " D " + std::to_string(depth));
        }
}

// Under a uniform sky L an upward square of albedo a reads a L, turned with its sky
// frame too. In a white open-top box one gathering level brings the sky through the
// opening to the floor: L times the opening's form factor from each pixel's floor
// point, pixel by pixel (the gathering stands on the point it lights).
TEST(DiffuseInterreflectionOracle, SkyScenes) {
    for (const char* scene : {"sky_square", "sky_square_turned"}) {
        Stage stage(scene, 16);
        ASSERT_TRUE(stage.Loaded()) << scene;
        ASSERT_TRUE(stage.Use(Interreflection({{"Light Sampling", x::any(true)}, {"Radiance Limit", x::any(0.0f)}})));
        const double want = yardstick::Analytic("sky_square", "square radiance", "1");
        const std::vector<PatchStat> stats = stage.Measure(Patches("floor"), 1);
        ASSERT_FALSE(stats.empty());
        for (const PatchStat& s : stats) EXPECT_NEAR(s.mean.luminance(), want, 0.01 * want) << scene << " " << s.name;
    }
    Stage stage("sky_box", 24);
    ASSERT_TRUE(stage.Loaded());
    ASSERT_TRUE(stage.Use(Interreflection({{"Light Sampling", x::any(true)},
                                           {"Final Gathering Rays", x::any(400)},
                                           {"Accuracy", x::any(0.1f)},
                                           {"Radiance Limit", x::any(0.0f)}})));
    x::float_image image;
    ASSERT_TRUE(stage.Render(image, 1));
    const double sky = yardstick::Analytic("sky_box", "box radiance", "inf");
    double sum = 0, expected = 0;
    for (unsigned y = 6; y < 18; ++y)
        for (unsigned x = 6; x < 18; ++x) {
            const x::Ray ray = stage.PixelRay(x, y);
            const double t = -ray.origin.z / ray.direction.z;
            expected += sky * yardstick::SquareFormFactor(ray.origin.x + t * ray.direction.x,
                                                          ray.origin.y + t * ray.direction.y, 1, 0.25);
            sum += image.at(x, y).g;
        }
    EXPECT_NEAR(sum, expected, 0.01 * expected);
    if (std::getenv("YARDSTICK_LOG")) std::printf("sky box floor %.5f want %.5f\n", sum / 144, expected / 144);
}

// Radiance does not change with the size of the scene nor the picture with the unit
// of power: the box at 0.1 and 100 times its size reads the same patches, its
// emitter 10^4 times brighter a picture 10^4 times brighter; at "Perfect" accuracy
// (a gathering at every pixel) and with the cache.
// One row at "Perfect" accuracy, one with the cache.
class DiffuseInterreflectionScale : public ::testing::TestWithParam<float> {};

TEST_P(DiffuseInterreflectionScale, ScaleChangesNothing) {
    // A file of its own: the rows run side by side.
    const std::string brighter =
        ::testing::TempDir() + "di_cornell_bright_" + std::to_string(getpid()) + ".xml";
    ASSERT_TRUE(yardstick::EditScene("cornell", {{"Value=\"20 20 20\"", "Value=\"200000 200000 200000\""}}, brighter));
    {
        const float accuracy = GetParam();
        const Road road = Interreflection({{"Light Sampling", x::any(true)},
                                           {"Final Gathering Rays", x::any(100)},
                                           {"Accuracy", x::any(accuracy)},
                                           {"Radiance Limit", x::any(0.0f)}});
        std::vector<PatchStat> unit;
        for (const std::string& scene :
             {std::string("cornell"), std::string("cornell_x0.1"), std::string("cornell_x100"), brighter}) {
            Stage stage(scene, 32);
            ASSERT_TRUE(stage.Loaded()) << scene;
            ASSERT_TRUE(stage.Use(road));
            const std::vector<PatchStat> stats = stage.Measure(Patches("cornell"), 2);
            ASSERT_EQ(stats.size(), 9u) << scene;
            if (unit.empty()) {
                unit = stats;
                continue;
            }
            // Another size draws other numbers once a test on the way goes the other
            // way: each patch within three standard errors and 3 %, their mean
            // deviation within three of its standard errors and 1 %. The brighter copy
            // draws the same numbers.
            const bool same_numbers = scene == brighter;
            const double factor = same_numbers ? 1e4 : 1;
            const double n = static_cast<double>(stats.size());
            double deviation = 0, deviation_variance = 0;
            for (std::size_t i = 0; i < stats.size(); ++i) {
                const double want = unit[i].mean.luminance() * factor;
                const double noise = std::hypot(unit[i].error.luminance() * factor, stats[i].error.luminance());
                deviation_variance += noise * noise / (want * want * n * n);
                EXPECT_NEAR(stats[i].mean.luminance(), want, same_numbers ? 1e-4 * want : 3 * noise + 0.03 * want)
                    << scene << " " << stats[i].name << " accuracy " << accuracy;
                deviation += (stats[i].mean.luminance() / want - 1) / n;
                if (std::getenv("YARDSTICK_LOG"))
                    std::printf("%.1f %-40s %-18s %+.3f%% +- %.3f%%\n", accuracy, scene.c_str(), stats[i].name.c_str(),
                                100 * (stats[i].mean.luminance() / want - 1), 100 * noise / want);
            }
            EXPECT_NEAR(deviation, 0, same_numbers ? 1e-4 : 3 * std::sqrt(deviation_variance) + 0.01)
                << scene << " accuracy " << accuracy;
        }
    }
    std::remove(brighter.c_str());
}

INSTANTIATE_TEST_SUITE_P(Accuracies, DiffuseInterreflectionScale, ::testing::Values(0.0f, 0.2f),
                         [](const ::testing::TestParamInfo<float>& info) {
                             return info.param == 0 ? std::string("Perfect") : std::string("Cached");
                         });

// A render by `threads` threads of two cached gathering levels with light sampling,
// or of one over "Photon Mapping" one bounce deep (photons from `photon_samples` per
// light); false when a module, a setting or the render fails.
bool RenderThreaded(Stage& stage, bool photons, int rays, int photon_samples, int threads, x::float_image& image) {
    const Road road = Interreflection({{"Light Sampling", x::any(!photons)},
                                       {"Max Recursion Depth", x::any(2)},
                                       {"Final Gathering Rays", x::any(rays)},
                                       {"Accuracy", x::any(0.2f)},
                                       {"Radiance Limit", x::any(0.0f)}});
    const bool used = photons ? UseWithPhotons(stage, road,
                                               {{"Max Photon Tracing Depth", x::any(1)},
                                                {"Samples per Light", x::any(photon_samples)},
                                                {"Global Photon Count", x::any(200)}})
                              : stage.Use(road);
    return used && stage.kernel.ConfigureThreadedRayTracer(threads, false, 0, x::string(), -1) &&
           stage.kernel.Render(image);
}

// Eight render threads share the stores, alone and with "Photon Mapping" as secondary
// estimator: one statistics block with the totals of every thread's cache, and the lit
// furnace's uniform wall reads its bounce series whatever order the threads gather in.
TEST(DiffuseInterreflection, EightThreadsShareTheStores) {
    for (bool photons : {false, true}) {
        auto* log = new TextLog;
        Stage stage("furnace_b_a80", 32, log);
        ASSERT_TRUE(stage.Loaded());
        x::float_image image;
        ASSERT_TRUE(RenderThreaded(stage, photons, 100, 50000, 8, image));
        const std::string& text = log->text;
        const std::size_t block = text.find("Final Gathering Statistics and Information\n");
        ASSERT_NE(block, std::string::npos) << text;
        EXPECT_EQ(text.find("Final Gathering Statistics and Information\n", block + 1), std::string::npos);
        EXPECT_GT(Gatherings(text), 0);
        // Light sampling: k = 2 bounces after the direct light; photons one bounce deep
        // behind one gathering level: D + 1 = 2 too.
        const double want = yardstick::Analytic("furnace_b_a80", "wall radiance", "2");
        for (const yardstick::Patch& p : Patches("surround")) {
            const double got = yardstick::PatchMean(image, p.rect).luminance();
            EXPECT_NEAR(got, want, 0.03 * want) << (photons ? "photons " : "") << p.name;
            if (std::getenv("YARDSTICK_LOG"))
                std::printf("%d %-18s %+.2f%%\n", photons, p.name.c_str(), 100 * (got / want - 1));
        }
    }
}

// The window asks the estimator for its progress, and may stop it, from its own
// thread while a render sets the estimator up (the photons shot for its secondary
// estimator take a while): the answers stay sound and the render ends as usual (the
// race that ThreadSanitizer watches for here).
TEST(DiffuseInterreflection, ProgressAskedWhileARenderSetsUp) {
    Stage stage("furnace_b_a80", 16);
    ASSERT_TRUE(stage.Loaded());
    Oxel::IrradianceEstimator* estimator = nullptr;
    {
        const x::iconnector<Oxel::IrradianceEstimator> active = Active(stage);
        estimator = active.get();
    }
    std::atomic<bool> done{false};
    bool rendered = false;
    x::float_image image;
    std::thread render([&] {
        rendered = RenderThreaded(stage, true, 16, 200000, 8, image);
        done = true;
    });
    long asked = 0;
    bool sound = true;
    while (!done) {
        const float progress = estimator->GetProgress(nullptr);
        sound = sound && progress >= 0 && progress <= 1;
        ++asked;
    }
    render.join();
    EXPECT_TRUE(rendered);
    EXPECT_TRUE(sound);
    EXPECT_GT(asked, 0);
}

// A stop while the secondary estimator's photons are shot (a render stopped, or the
// window closed, while it sets up) reaches the shooting, which ends there instead of
// shooting every photon first.
TEST(DiffuseInterreflection, AStopWhileTheSecondaryShootsEndsTheShooting) {
    auto* log = new testing_modules::LockedTextLog;
    Stage stage("cornell", 8, log);
    ASSERT_TRUE(UseWithPhotons(stage, Interreflection(), {{"Samples per Light", x::any(2000000)}}));
    auto e = Active(stage);
    x::iconnector<Oxel::Environment>& environment = *stage.kernel.GetActiveEnvironmentHandle();
    ASSERT_TRUE((*stage.kernel.GetActiveSceneHandle())->PrepareEnvironment(environment));
    x::iconnector<Oxel::DirectLightEstimator> direct = *stage.kernel.GetActiveDirectLightEstimatorHandle();
    ASSERT_TRUE(direct->Initialize());
    Oxel::Object* photons = nullptr;
    for (const Oxel::Handle& h : stage.kernel.GetList(Oxel::Kernel::irradiance_estimators))
        if (h->GetModuleName() == x::string("Photon Mapping")) photons = h.get();
    ASSERT_NE(photons, nullptr);
    auto shooting = [&] {
        for (const x::string& name : photons->GetCommandNames(nullptr))
            if (name == "Stop Shooting") return true;
        return false;
    };
    e->SetThreadCount(1);
    std::thread setup([&] { e->Initialize(); });
    // Paths shot: the first fortieth of the bar is written.
    EXPECT_TRUE(testing_time::wait_until([&] { return log->lines().find("Photon Shooting : |o") != std::string::npos; }));
    EXPECT_TRUE(shooting());
    EXPECT_TRUE(e->Stop());
    EXPECT_FALSE(shooting()) << "the stop did not reach the shooting";
    setup.join();
    EXPECT_TRUE(e->Finish());
    direct->Finish();
}

// examples/box.qzx rendered by eight threads, alone and with "Photon Mapping" as
// secondary estimator, reads what one thread reads within 5 % (the order of the
// gatherings differs): the threads share both levels'
// stores, gathering into them and interpolating from them at once (the render that
// ThreadSanitizer watches in a build with OXEL_SANITIZE=thread).
TEST(DiffuseInterreflection, EightThreadsRenderTheBox) {
    std::string box = OXEL_TEST_DATA;
    box = box.erase(box.rfind("/tests/")) + "/examples/box.qzx";
    for (bool photons : {false, true}) {
        double mean[2] = {0, 0};
        for (int threads : {1, 8}) {
            auto* log = new TextLog;
            Stage stage(box, 24, log);
            ASSERT_TRUE(stage.Loaded()) << box;
            x::float_image image;
            ASSERT_TRUE(RenderThreaded(stage, photons, 64, 20000, threads, image)) << threads;
            EXPECT_GT(Gatherings(log->text), 0) << threads;
            const double m = yardstick::PatchMean(image, {0, 0, 1, 1}).luminance();
            mean[threads == 8] = m;
            if (std::getenv("YARDSTICK_LOG")) std::printf("box %d threads photons %d: %.5f\n", threads, photons, m);
        }
        ASSERT_GT(mean[0], 0);
        EXPECT_NEAR(mean[1], mean[0], 0.05 * mean[0]) << (photons ? "with photons" : "light sampling");
    }
}

// Photon map plus final gathering and final gathering alone render the same light in
// the Cornell box on one thread and on eight, within three standard errors of the
// difference and 1 %: every patch, over seeds of their own (the tracer's and the
// photons' "Random Seed"), with the presets' precomputation pass and without. A cache
// interpolates from the records it holds when a pixel asks, so what a pixel can read
// is part of the estimate: one thread once asked in the whole picture's coarse-to-fine
// order and threads tile by tile (the ceiling 9 % brighter on one thread at this size,
// accuracy 0.25), and tiles that read the records of tiles running beside them made
// more, smaller records (5 % darker on two threads with the precomputation).
TEST(DiffuseInterreflection, OneAndEightThreadsRenderTheSameLight) {
    const std::vector<yardstick::Patch> patches = Patches("cornell");
    constexpr int seeds = 8;
    const struct {
        bool photons;
        int precomputation;
    } cases[] = {{true, -1}, {true, 8}, {false, -1}};
    for (auto [photons, precomputation] : cases) {
        // One level over photons of 100,000 paths (the photons' first hits out: the
        // rays' hits sample the light), or eight levels sampling the light.
        const Road road = Interreflection({{"Light Sampling", x::any(true)},
                                           {"Max Recursion Depth", x::any(photons ? 1 : 8)},
                                           {"Final Gathering Rays", x::any(100)},
                                           {"Accuracy", x::any(0.25f)},
                                           {"Radiance Limit", x::any(0.0f)}});
        std::vector<PatchStat> stats[2];
        for (int t = 0; t < 2; ++t) {
            const int threads = t == 0 ? 1 : 8;
            std::vector<std::vector<double>> results;
            ASSERT_TRUE(yardstick::InChildren(seeds, patches.size(), results, [&](int seed, std::vector<double>& out) {
                Stage stage("cornell", 128);
                const bool used = photons ? UseWithPhotons(stage, road,
                                                           {{"Direct Lighting", x::any(false)},
                                                            {"Max Photon Tracing Depth", x::any(12)},
                                                            {"Samples per Light", x::any(100000)},
                                                            {"Global Photon Count", x::any(100)},
                                                            {"Random Seed", x::any(1000 + seed)}})
                                          : stage.Use(road);
                // Seeds far apart: copy i of seed s draws from 5489 + 100 s + i.
                x::float_image image;
                if (!used || !stage.Set("./Ray Tracers/Standard Ray Tracer/Random Seed", x::any(5489 + 100 * seed)) ||
                    !stage.Set("./Ray Tracers/Standard Ray Tracer/Irradiance Precomputation", x::any(precomputation)) ||
                    !stage.kernel.ConfigureThreadedRayTracer(threads, false, 0, x::string(), -1) ||
                    !stage.kernel.Render(image))
                    return false;
                image.normalize();
                for (const yardstick::Patch& p : patches) out.push_back(yardstick::PatchMean(image, p.rect).luminance());
                return true;
            })) << threads;
            std::vector<std::vector<yardstick::Rgb>> per_seed(patches.size());
            for (const std::vector<double>& r : results)
                for (std::size_t i = 0; i < patches.size(); ++i) per_seed[i].push_back({r[i], r[i], r[i]});
            stats[t] = yardstick::Summarize(patches, per_seed);
        }
        for (std::size_t i = 0; i < patches.size(); ++i) {
            const double one = stats[0][i].mean.r, eight = stats[1][i].mean.r;
            const double error = std::hypot(stats[0][i].error.r, stats[1][i].error.r);
            EXPECT_NEAR(eight, one, 3 * error + 0.01 * one)
                << (photons ? "photons " : "") << "precomputation " << precomputation << ": " << patches[i].name;
            if (std::getenv("YARDSTICK_LOG"))
                std::printf("%s %2d %-18s 1: %.5f +- %.5f  8: %.5f +- %.5f\n", photons ? "PM+FG" : "DI   ",
                            precomputation, patches[i].name.c_str(), one, stats[0][i].error.r, eight,
                            stats[1][i].error.r);
        }
    }
}

// Final gathering of one level renders the Cornell box to the same floats on one
// thread and on eight, with the precomputation pass and without: each tile draws the
// numbers of its own place, and the cache's records do not depend on which tiles ran
// beside each other. (A photon map is shot on as many threads as the render has, so
// with photons the two agree within the map's noise, as the test below checks.)
TEST(DiffuseInterreflection, OneAndEightThreadsRenderTheSamePicture) {
    for (int precomputation : {-1, 8}) {
        x::float_image images[2];
        for (int t = 0; t < 2; ++t) {
            Stage stage("cornell", 96);
            ASSERT_TRUE(stage.Use(Interreflection({{"Light Sampling", x::any(true)},
                                                   {"Max Recursion Depth", x::any(1)},
                                                   {"Final Gathering Rays", x::any(64)},
                                                   {"Radiance Limit", x::any(0.0f)}})));
            ASSERT_TRUE(stage.Set("./Ray Tracers/Standard Ray Tracer/Irradiance Precomputation",
                                  x::any(precomputation)));
            ASSERT_TRUE(stage.kernel.ConfigureThreadedRayTracer(t == 0 ? 1 : 8, false, 0, x::string(), -1));
            ASSERT_TRUE(stage.kernel.Render(images[t]));
            images[t].normalize();
        }
        ASSERT_EQ(images[0].columns(), images[1].columns());
        ASSERT_EQ(images[0].rows(), images[1].rows());
        std::size_t differ = 0;
        for (std::uint32_t y = 0; y < images[0].rows(); ++y)
            for (std::uint32_t x = 0; x < images[0].columns(); ++x) {
                const x::rgbf &a = images[0].at(x, y), &b = images[1].at(x, y);
                if (a.r != b.r || a.g != b.g || a.b != b.b) ++differ;
            }
        EXPECT_EQ(differ, 0u) << "precomputation " << precomputation;
        EXPECT_GT(yardstick::PatchMean(images[0], {0, 0, 1, 1}).luminance(), 0);
    }
}

// "Accuracy" 0.1 interpolates between gatherings that "Perfect" makes at every pixel:
// the patches agree within three standard errors and 3 %. (The ceiling, seen at a
// grazing angle, reuses its records furthest in the picture: "Minimum Pixel Reuse".)
TEST(DiffuseInterreflectionOracle, HighAccuracyAgreesWithPerfect) {
    std::vector<PatchStat> perfect;
    for (float accuracy : {0.0f, 0.1f}) {
        Stage stage("cornell", 48);
        ASSERT_TRUE(stage.Loaded());
        ASSERT_TRUE(stage.Use(Interreflection({{"Light Sampling", x::any(true)},
                                               {"Final Gathering Rays", x::any(100)},
                                               {"Accuracy", x::any(accuracy)},
                                               {"Radiance Limit", x::any(0.0f)}})));
        const std::vector<PatchStat> stats = stage.Measure(Patches("cornell"), 2);
        ASSERT_EQ(stats.size(), 9u);
        if (perfect.empty()) {
            perfect = stats;
            continue;
        }
        for (std::size_t i = 0; i < stats.size(); ++i) {
            const double want = perfect[i].mean.luminance();
            const double noise = 3 * (stats[i].error.luminance() + perfect[i].error.luminance());
            EXPECT_NEAR(stats[i].mean.luminance(), want, noise + 0.03 * want) << stats[i].name;
            if (std::getenv("YARDSTICK_LOG"))
                std::printf("%-18s %.5f perfect %.5f %+.2f%%\n", stats[i].name.c_str(), stats[i].mean.luminance(), want,
                            100 * (stats[i].mean.luminance() / want - 1));
        }
    }
}

// Direct light from "Refraction Enhanced" and one gathering level over a photon map
// that follows every further bounce ("Photon Mapping" without its direct photons as
// secondary estimator), at the reference's resolution: the nine patches read the
// reference in every channel within three standard errors and 3 %. ("Accuracy" 0.2
// leaves the short block's front 10 % dark: its irradiance grows 1.8 times from its
// top to its foot with the lit floor before it, up to the edge of the box's open
// side, which no gathering ray's distance measures, so records made at its top
// reach down the face.)
TEST(DiffuseInterreflectionOracle, CornellBoxAgreesWithTheReference) {
    const auto reference = yardstick::ReadTable("reference.tsv");
    Stage stage("cornell", 256);
    ASSERT_TRUE(stage.Loaded());
    ASSERT_TRUE(UseWithPhotons(stage,
                               Interreflection({{"Light Sampling", x::any(true)},
                                                {"Final Gathering Rays", x::any(200)},
                                                {"Accuracy", x::any(0.1f)},
                                                {"Radiance Limit", x::any(0.0f)}}),
                               {{"Direct Lighting", x::any(false)},
                                {"Max Photon Tracing Depth", x::any(12)},
                                {"Samples per Light", x::any(100000)},
                                {"Global Photon Count", x::any(100)}}));
    const std::vector<PatchStat> stats = stage.Measure(Patches("cornell"), 2);
    ASSERT_EQ(stats.size(), 9u);
    int compared = 0;
    for (const PatchStat& s : stats)
        for (const auto& r : reference) {
            if (r.size() < 8 || r[0] != "cornell" || r[1] != s.name) continue;
            ++compared;
            const double got[3] = {s.mean.r, s.mean.g, s.mean.b};
            const double got_error[3] = {s.error.r, s.error.g, s.error.b};
            for (int c = 0; c < 3; ++c) {
                const double want = std::stod(r[2 + c]), want_error = std::stod(r[5 + c]);
                EXPECT_NEAR(got[c], want, 3 * (got_error[c] + want_error) + 0.03 * want) << s.name << " channel " << c;
            }
            if (std::getenv("YARDSTICK_LOG"))
                std::printf("%-18s %+.2f%% %+.2f%% %+.2f%%  +- %.2f%%\n", s.name.c_str(),
                            100 * (got[0] / std::stod(r[2]) - 1), 100 * (got[1] / std::stod(r[3]) - 1),
                            100 * (got[2] / std::stod(r[4]) - 1), 100 * got_error[1] / got[1]);
        }
    EXPECT_EQ(compared, 9);
}

}  // namespace
