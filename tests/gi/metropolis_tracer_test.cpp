// "Metropolis Light Transport": its parameters and commands, the seed phase, the
// passes without and with threads (log lines, image weight, stops, saving), and its
// images against the yardsticks: the white furnaces and the sky, the bidirectional
// tracer's image of the same scene, scaled scenes and emitters.
#include "gi/progressive_roads.h"

#include "core/image/image.h"
#include "engine/scene/model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using testing_time::fewer;
using testing_time::wider;

namespace {

using progressive::Bidirectional;
using progressive::Metropolis;
using progressive::Text;
using progressive::Tracer;
using yardstick::Analytic;
using yardstick::NumberLog;
using yardstick::PatchStat;
using yardstick::Stage;

double MeanLuminance(const x::float_image& image) {
    return yardstick::PatchMean(image, {0, 0, 1, 1}).luminance();
}

// The number after the last occurrence of `head` in the text (NaN when absent).
double After(const std::string& text, const std::string& head) {
    const std::size_t at = text.rfind(head);
    return at == std::string::npos ? std::nan("") : std::strtod(text.c_str() + at + head.size(), nullptr);
}

TEST(MetropolisLightTransport, ModuleAndParameters) {
    testing_modules::Engine e;
    Oxel::Handle t = e.make("Metropolis Light Transport", Oxel::type_ray_tracer);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t->GetModuleType(), 3);
    EXPECT_STREQ(t->GetModuleVersion().c_str(), "1.02");
    const char* names[] = {"Max Ray Tracing Depth",  "Max Iterations",        "Linear Lightflow",
                           "Seed Paths",             "Large Step Probability", "Max Mutation Distance",
                           "Live Probability",       "Max Consecutive Rejections", "Bidirectional",
                           "Super Sampling",         "Image Filename",        "Random Seed"};
    Oxel::StringList listed = t->GetParameterNames(nullptr);
    ASSERT_EQ(listed.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_STREQ(listed[i].c_str(), names[i]);

    x::any v;
    const struct {
        const char* name;
        double value;
    } numbers[] = {{"Large Step Probability", 0.2}, {"Max Mutation Distance", 0.02},
                   {"Live Probability", 0.7},       {"Max Consecutive Rejections", 200}};
    for (const auto& n : numbers) {
        ASSERT_TRUE(t->GetParameter(x::string(n.name), v, nullptr)) << n.name;
        const double got = v.get_type() == x::value_type::integer ? v.get_integer() : v.get_real();
        EXPECT_NEAR(got, n.value, 1e-6) << n.name;
    }
    ASSERT_TRUE(t->GetParameter(x::string("Seed Paths"), v, nullptr));
    EXPECT_EQ(v.get_integer(), 50000);
    ASSERT_TRUE(t->GetParameter(x::string("Bidirectional"), v, nullptr));
    EXPECT_TRUE(v.get_bool());
    ASSERT_TRUE(t->GetParameter(x::string("Volumetric Scattering"), v, nullptr));
    EXPECT_FALSE(v.get_bool());
    EXPECT_NE(std::string(t->GetParameterHelp(x::string("Live Probability"), nullptr).c_str())
                  .find("extending the path by another vertex"),
              std::string::npos);

    // "Seed Paths": "Automatic" reads back; no seed path at all is refused.
    EXPECT_TRUE(t->SetParameter(x::string("Seed Paths"), x::any("Automatic"), nullptr));
    ASSERT_TRUE(t->GetParameter(x::string("Seed Paths"), v, nullptr));
    EXPECT_EQ(Text(v), "Automatic");
    EXPECT_TRUE(t->SetParameter(x::string("Seed Paths"), x::any(1000), nullptr));
    for (const x::any& bad : {x::any(0), x::any(-5), x::any("Many"), x::any(2.5f)})
        EXPECT_FALSE(t->SetParameter(x::string("Seed Paths"), bad, nullptr));
    ASSERT_TRUE(t->GetParameter(x::string("Seed Paths"), v, nullptr));
    EXPECT_EQ(v.get_integer(), 1000);
    // "Filtering": None and Gauss; other texts refused.
    ASSERT_TRUE(t->GetParameter(x::string("Filtering"), v, nullptr));
    EXPECT_EQ(Text(v), "None");
    EXPECT_TRUE(t->SetParameter(x::string("Filtering"), x::any("Gauss"), nullptr));
    ASSERT_TRUE(t->GetParameter(x::string("Filtering"), v, nullptr));
    EXPECT_EQ(Text(v), "Gauss");
    EXPECT_FALSE(t->SetParameter(x::string("Filtering"), x::any("Box"), nullptr));
    // "Redistribution": written, never read.
    EXPECT_TRUE(t->SetParameter(x::string("Redistribution"), x::any(false), nullptr));
    EXPECT_FALSE(t->GetParameter(x::string("Redistribution"), v, nullptr));
    // Reals take Integers and Booleans.
    EXPECT_TRUE(t->SetParameter(x::string("Large Step Probability"), x::any(1), nullptr));
    ASSERT_TRUE(t->GetParameter(x::string("Large Step Probability"), v, nullptr));
    EXPECT_EQ(v.get_real(), 1.0f);
    // The rows it shares with the bidirectional tracer: progressive_tracers_test.
}

// The seed phase's line, the pass lines of a render without threads and its
// mutations per pixel: 8 without super sampling, 2 per sample with 2x2, 1 with 3x3.
TEST(MetropolisLightTransport, SeedPhaseAndPassLines) {
    const struct {
        const char* sampling;
        unsigned mutations;
    } cases[] = {{"None", 8 * 64}, {"2x2", 2 * 256}, {"3x3", 1 * 576}};
    for (const auto& c : cases) {
        auto* log = new NumberLog;
        Stage stage("cornell", 8, log);
        ASSERT_TRUE(stage.Use(Metropolis({{"Max Iterations", x::any(2)},
                                          {"Seed Paths", x::any(300)},
                                          {"Super Sampling", x::any(c.sampling)}})));
        x::float_image image;
        ASSERT_TRUE(Tracer(stage).Render(image)) << log->text;
        const std::string& text = log->text;
        const std::regex seed(R"(Metropolis Light Transport: Found average brightness [0-9.e+-]+ \(\d+% error\) using 600 seed paths\n)");
        EXPECT_TRUE(std::regex_search(text, seed)) << text;
        for (int pass = 0; pass < 2; ++pass) {
            const std::regex line("Ray Tracing #" + std::to_string(pass) +
                                  R"(  : \|(ooooooo\|){5} \(\d+ seconds\)\nMutations: )" + std::to_string(c.mutations) +
                                  R"( , rate: [0-9.e+-]+ m/sec, average acceptance length: [0-9.e+-]+ nodes, acceptance ratio: [0-9.e+-]+%\n)");
            EXPECT_TRUE(std::regex_search(text, line)) << c.sampling << "\n" << text;
        }
        EXPECT_TRUE(std::regex_search(text, std::regex(R"(Finished in \d+ seconds, accepted [0-9.e+-]+ m/sec, ratio [0-9.e+-]+%\n)")));
        EXPECT_EQ(image.weight, 1.0);
        EXPECT_GT(MeanLuminance(image), 0.0);
        EXPECT_FALSE(Tracer(stage).IsInitialized());
        // The camera is back to one sample per pixel.
        int sx = 0, sy = 0;
        stage.Camera()->GetSuperSampling(sx, sy);
        EXPECT_EQ(sx * sy, 1);
    }
}

// A box without its lamp has no light: the initialisation fails, and Render too.
TEST(MetropolisLightTransport, NoLight) {
    auto* log = new NumberLog;
    Stage stage("cornell", 8, log);
    ASSERT_TRUE(stage.Use(Metropolis({{"Seed Paths", x::any(200)}})));
    Oxel::RayTracer& tracer = Tracer(stage);
    for (auto& m : stage.Scene().models)
        if (auto* model = dynamic_cast<Oxel::Model*>(m.get())) model->emittance = Oxel::Handle();
    x::float_image image;
    EXPECT_FALSE(tracer.Render(image));
    EXPECT_NE(log->text.find("Error: Zero average brightness - Metropolis light transport can not be performed\n"),
              std::string::npos);
    EXPECT_FALSE(tracer.IsInitialized());
}

// Eight workers: thread 0 seeds, the others start from its state with numbers of
// their own, also under an explicit seed. One pass each: one seed phase, and every
// thread's pass differs from thread 0's. Then endless passes until another thread
// sends "Stop Tracing Next Pass" (also the ThreadSanitizer case); a worker that had
// not begun by then makes no pass, so this render's lines depend on the machine.
TEST(MetropolisLightTransport, EightWorkersStoppedFromAnotherThread) {
    for (const int passes : {1, -1}) {
        auto* log = new NumberLog;
        Stage stage("cornell", 16, log);
        ASSERT_TRUE(stage.Use(Metropolis(
            {{"Max Iterations", x::any(passes)}, {"Seed Paths", x::any(500)}, {"Random Seed", x::any(1234)}})));
        ASSERT_TRUE(stage.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
        x::float_image image;
        EXPECT_TRUE(progressive::RenderStopped(stage, image, [&](Oxel::RayTracer& threaded, std::atomic<bool>& done) {
            if (passes > 0) return;
            while (!done && Oxel::PassBuffers::global().progressive_pass.load() < 1) std::this_thread::yield();
            threaded.ExecuteCommand(x::string("Stop Tracing Next Pass"), nullptr);
        }));
        double lowest, highest;
        progressive::GreenRange(image, lowest, highest);
        EXPECT_GE(lowest, 0.0) << passes;
        EXPECT_GT(highest, 0.1) << passes;
        EXPECT_TRUE(std::isfinite(highest)) << passes;
        if (passes < 0) continue;

        const std::string& text = log->text;
        std::size_t seeds = 0;
        for (std::size_t at = text.find("Found average brightness"); at != std::string::npos;
             at = text.find("Found average brightness", at + 1))
            ++seeds;
        EXPECT_EQ(seeds, 1u);
        auto first_pass = [&](int thread) {
            const std::string head = "Thread ID " + std::to_string(thread) + ", Pass 0 (";
            const std::size_t at = text.find(head);
            if (at == std::string::npos) return std::string();
            const std::size_t line = text.find("Mutations: ", at);
            return text.substr(line, text.find('\n', line) - line);
        };
        const std::string zero = first_pass(0);
        ASSERT_FALSE(zero.empty()) << text;
        const std::string ratio0 = zero.substr(zero.find("acceptance length"));
        for (int thread = 1; thread < 8; ++thread) {
            const std::string other = first_pass(thread);
            ASSERT_FALSE(other.empty()) << thread << "\n" << text;
            EXPECT_NE(other.substr(other.find("acceptance length")), ratio0) << thread;
        }
    }
}

// --- the images against the yardsticks ---

// Furnace A (Le / (1 - a)), furnace B (a I / (pi R^2) / (1 - a)) and the square under
// the sky (a L): within 1 % in both modes, with and without redistribution.
TEST(MetropolisLightTransport, FurnacesAndSky) {
    for (const progressive::AnalyticCase& c : progressive::analytic_cases)
        for (bool bidirectional : {true, false})
            for (bool redistribution : {true, false}) {
                if (bidirectional && !redistribution) continue;  // redistribution is camera-path mode's
                Stage stage(c.scene, c.resolution());
                const bool sky = c.sky();
                ASSERT_TRUE(stage.Use(Metropolis({{"Max Iterations", x::any(fewer(sky ? 64 : 2))},
                                                  {"Seed Paths", x::any(fewer(sky ? 20000 : 50000))},
                                                  {"Bidirectional", x::any(bidirectional)},
                                                  {"Redistribution", x::any(redistribution)},
                                                  {"Max Consecutive Rejections", x::any(100000)}})));
                const PatchStat s = stage.Measure({{"middle", c.rect}}, 4)[0];
                const double expected = Analytic(c.scene, c.quantity, "inf");
                EXPECT_NEAR(s.mean.g, expected, wider(0.01) * expected)
                    << c.scene << " bidirectional " << bidirectional << " redistribution " << redistribution
                    << " +- " << s.error.g;
                if (std::getenv("YARDSTICK_LOG"))
                    std::printf("%-24s bidir %d redist %d  %.5f +- %.5f against %.5f\n", c.scene, bidirectional,
                                redistribution, s.mean.g, s.error.g, expected);
            }
}

// The seed phase's average brightness b is the mean luminance of the image: the
// bidirectional tracer's image of the same box, within 1 % and three standard errors
// of the two (independent seeds); the Metropolis image's mean too (it spreads b per
// mutation on average). The box and its narrow-gap variant, with bidirectional paths
// and (on the box) with camera paths, whose seed paths are evaluated otherwise.
TEST(MetropolisLightTransport, SeedBrightnessIsTheBidirectionalImageMean) {
    for (const char* scene : {"cornell", "cornell_gap"}) {
        Stage reference(scene, 16);
        ASSERT_TRUE(reference.Use(Bidirectional({{"Max Iterations", x::any(fewer(32))}})));
        const PatchStat whole = reference.Measure({{"whole", {0, 0, 1, 1}}}, 4)[0];
        const double expected = whole.mean.luminance(), expected_error = whole.error.luminance();

        // Through the gap, camera paths find the light too rarely for a check of this length.
        for (const bool bidirectional : {true, false}) {
            if (!bidirectional && std::string(scene) == "cornell_gap") continue;
            auto* log = new NumberLog;
            Stage stage(scene, 16, log);
            ASSERT_TRUE(stage.Use(Metropolis({{"Max Iterations", x::any(fewer(2))},
                                              {"Bidirectional", x::any(bidirectional)},
                                              {"Seed Paths", x::any("Automatic")}})));
            const int seeds = 4;
            std::vector<double> b, mean;
            x::float_image image;
            for (int seed = 1; seed <= seeds; ++seed) {
                ASSERT_TRUE(stage.Render(image, seed));
                b.push_back(After(log->text, "Found average brightness "));
                mean.push_back(MeanLuminance(image));
            }
            for (const auto* values : {&b, &mean}) {
                double m = 0, v = 0;
                for (double x : *values) m += x / seeds;
                for (double x : *values) v += (x - m) * (x - m) / (seeds - 1);
                const double error = std::sqrt(v / seeds);
                EXPECT_NEAR(m, expected, 3 * std::hypot(error, expected_error) + wider(0.01) * expected)
                    << scene << (bidirectional ? " bidirectional paths" : " camera paths")
                    << (values == &b ? " seed phase" : " image");
                if (std::getenv("YARDSTICK_LOG"))
                    std::printf("%-12s %-13s bidirectional %.5f +- %.5f, %s %.5f +- %.5f\n", scene,
                                bidirectional ? "bidirectional" : "camera paths", expected, expected_error,
                                values == &b ? "seed phase" : "image", m, error);
            }
        }
    }
}

// The nine patches of the Cornell box and of its narrow-gap variant (lit only through
// a 5 cm gap along the back wall): the Metropolis image against a long bidirectional
// render of the same box at the same size (the table tests/scenes/bidirectional.tsv,
// which bench/bidirectional_patches makes), patch luminance within three standard
// errors of the two (independent seeds) and 2 %; on the box also with camera paths
// (the redistribution on), whose emitter hits and light points are weighed against
// each other. Metropolis spends its mutations where the image is bright: in the
// gap's dark room its patches stay noisy (with camera paths too noisy for a check of
// this length: their light comes through the gap on rare long paths). One row a
// scene and mode.
struct PatchesCase {
    const char* scene;
    bool bidirectional;
};

class MetropolisPatches : public ::testing::TestWithParam<PatchesCase> {};

TEST_P(MetropolisPatches, CornellPatchesAreTheBidirectionalTracers) {
    const auto patches = yardstick::Patches("cornell");
    const auto& scene = GetParam();
    std::vector<PatchStat> expected;
    for (const auto& row : yardstick::ReadTable("bidirectional.tsv"))
        if (row.size() >= 4 && row[0] == scene.scene) {
            PatchStat s;
            s.name = row[1];
            s.mean = {std::stod(row[2]), std::stod(row[2]), std::stod(row[2])};
            s.error = {std::stod(row[3]), std::stod(row[3]), std::stod(row[3])};
            expected.push_back(s);
        }
    ASSERT_EQ(expected.size(), 9u);
    {
        const bool bidirectional = scene.bidirectional;
        {
            Stage stage(scene.scene, 32);
            ASSERT_TRUE(stage.Use(Metropolis({{"Max Iterations", x::any(32)},
                                              {"Bidirectional", x::any(bidirectional)},
                                              {"Max Consecutive Rejections", x::any(100000)}})));
            const std::vector<PatchStat> got = stage.Measure(patches, 8);
            ASSERT_EQ(got.size(), 9u);
            const char* mode = bidirectional ? "bidirectional" : "camera paths";
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].name, expected[i].name);
                const double ours = got[i].mean.luminance(), theirs = expected[i].mean.luminance();
                const double error = std::hypot(got[i].error.luminance(), expected[i].error.luminance());
                EXPECT_NEAR(ours, theirs, 3 * error + 0.02 * theirs)
                    << scene.scene << " " << mode << " " << got[i].name;
                if (std::getenv("YARDSTICK_LOG"))
                    std::printf("%-12s %-13s %-18s %.5f +- %.5f, bidirectional tracer %.5f +- %.5f (%+.1f%%)\n",
                                scene.scene, mode, got[i].name.c_str(), ours, got[i].error.luminance(), theirs,
                                expected[i].error.luminance(), 100 * (ours / theirs - 1));
            }
        }
    }
}

const PatchesCase patches_cases[] = {{"cornell", true}, {"cornell", false}, {"cornell_gap", true}};

INSTANTIATE_TEST_SUITE_P(Scenes, MetropolisPatches, ::testing::ValuesIn(patches_cases),
                         [](const ::testing::TestParamInfo<PatchesCase>& info) {
                             return std::string(std::string(info.param.scene) == "cornell_gap" ? "Gap" : "Box") +
                                    (info.param.bidirectional ? "Bidirectional" : "CameraPaths");
                         });

// The Cornell box's nine patches against the reference (Cycles, 256 x 256) within
// three standard errors and 2 %, with bidirectional paths and with camera paths (a
// test each): six renders of a pass on eight workers. The seed phase's b scales the
// whole render, so its noise moves every patch of a render alike: from the default
// 100,000 seed paths it is about 1.7 % a render (the lamp, seen in one pixel of 125
// and 60 times brighter than the mean, holds most of the variance); four renders
// once drew it 1.1 % high, which read as a bias of every patch. Two million seed
// paths bring it to 0.4 %, below the chains' own noise.
struct MetropolisCornell : ::testing::TestWithParam<bool> {};

TEST_P(MetropolisCornell, AgainstTheReference) {
    const bool bidirectional = GetParam();
    progressive::ExpectCornellReference(progressive::CornellOnWorkers("Metropolis Light Transport",
                                                                      {{"Max Iterations", x::any(1)},
                                                                       {"Bidirectional", x::any(bidirectional)},
                                                                       {"Seed Paths", x::any(fewer(1000000))},
                                                                       {"Max Consecutive Rejections", x::any(100000)}},
                                                                      6),
                                        bidirectional ? "bidirectional paths" : "camera paths");
}

INSTANTIATE_TEST_SUITE_P(Modes, MetropolisCornell, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BidirectionalPaths" : "CameraPaths");
                         });

// Emitters 10^4 times brighter give patches 10^4 times brighter, and the box at 0.1
// and 100 times its size the same patches: the nine patch means against the box's,
// seed by seed (the same seed draws the same chain as long as no decision falls
// otherwise, and from then on an independent one), within three standard errors of
// the paired differences and 2 %. The image mean alone is the seed phase's b: only
// patches show where the chain spends its mutations.
TEST(MetropolisLightTransport, ScaledBoxesAndEmitters) {
    const auto patches = yardstick::Patches("cornell");
    const int seeds = 8;
    // Patch luminance divided by `power`, by seed and patch.
    auto measure = [&](const char* scene, float power) {
        std::vector<std::vector<double>> means;
        Stage stage(scene, 32);
        EXPECT_TRUE(stage.Use(Metropolis({{"Max Iterations", x::any(fewer(8))}, {"Seed Paths", x::any(fewer(20000))}})));
        if (power != 1) progressive::ScaleEmitters(stage, power);
        x::float_image image;
        for (int seed = 1; seed <= seeds; ++seed) {
            EXPECT_TRUE(stage.Render(image, seed)) << scene;
            means.emplace_back();
            for (const yardstick::Patch& p : patches)
                means.back().push_back(yardstick::PatchMean(image, p.rect).luminance() / power);
        }
        return means;
    };
    const auto base = measure("cornell", 1);
    const struct {
        const char* scene;
        float power;
    } cases[] = {{"cornell", 1e4f}, {"cornell_x0.1", 1}, {"cornell_x100", 1}};
    for (const auto& c : cases) {
        const auto scaled = measure(c.scene, c.power);
        ASSERT_EQ(scaled.size(), base.size());
        for (std::size_t i = 0; i < patches.size(); ++i) {
            double mean = 0, reference = 0, spread = 0;
            for (int s = 0; s < seeds; ++s) {
                mean += (scaled[s][i] - base[s][i]) / seeds;
                reference += base[s][i] / seeds;
            }
            for (int s = 0; s < seeds; ++s) {
                const double d = scaled[s][i] - base[s][i] - mean;
                spread += d * d / (seeds - 1);
            }
            const double error = std::sqrt(spread / seeds);
            EXPECT_LE(std::fabs(mean), 3 * error + wider(0.02) * reference)
                << c.scene << " x" << c.power << " " << patches[i].name;
            if (std::getenv("YARDSTICK_LOG"))
                std::printf("%-14s x%-6g %-18s %.5f, difference %+.5f +- %.5f\n", c.scene, c.power,
                            patches[i].name.c_str(), reference, mean, error);
        }
    }
}

}  // namespace
