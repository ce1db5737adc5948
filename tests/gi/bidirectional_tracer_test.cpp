// "Bidirectional Path Tracer": its parameters and commands, the single-threaded and
// threaded passes (log lines, image weight, stops, saving), seeds, and its images
// against the yardsticks: the white furnaces and the sky, the direct-light road at
// depth 1, scaled scenes and emitters, and the Cornell box's reference.
#include "gi/progressive_roads.h"

#include "core/image/image.h"
#include "core/kinds/appearance/emittance.h"
#include "core/shading/textures/textures.h"
#include "engine/scene/model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using progressive::Bidirectional;
using progressive::Text;
using progressive::Tracer;
using yardstick::Analytic;
using yardstick::PatchStat;
using yardstick::Road;
using yardstick::Stage;

TEST(BidirectionalPathTracer, ModuleAndParameters) {
    testing_modules::Engine e;
    Oxel::Handle t = e.make("Bidirectional Path Tracer", Oxel::type_ray_tracer);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t->GetModuleType(), 3);
    EXPECT_STREQ(t->GetModuleVersion().c_str(), "1.02");
    const char* names[] = {"Max Ray Tracing Depth", "Max Iterations", "Light Tracing", "Linear Lightflow",
                           "Image Filename", "Random Seed", "Super Sampling"};
    Oxel::StringList listed = t->GetParameterNames(nullptr);
    ASSERT_EQ(listed.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_STREQ(listed[i].c_str(), names[i]);

    // The rows it shares with the other progressive tracer: progressive_tracers_test.
    x::any v;
    ASSERT_TRUE(t->GetParameter(x::string("Light Tracing"), v, nullptr));
    EXPECT_TRUE(v.get_bool());
    // Not listed, but read and written.
    ASSERT_TRUE(t->GetParameter(x::string("Low PDF Crop"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.0f);
    ASSERT_TRUE(t->SetParameter(x::string("Low PDF Crop"), x::any(0.01f), nullptr));
    ASSERT_TRUE(t->GetParameter(x::string("Low PDF Crop"), v, nullptr));
    EXPECT_FLOAT_EQ(v.get_real(), 0.01f);
}

// The pass lines of a single-threaded render, its saved image and its failures.
struct SingleThreaded : progressive::WatchedRender {
    void Load(const char* scene, int size, const progressive::Settings& settings) {
        WatchedRender::Load(scene, size, Bidirectional(settings));
    }
};

TEST_F(SingleThreaded, PassLinesAndSavedImage) {
    Load("cornell", 16, {{"Max Iterations", x::any(2)}, {"Image Filename", x::any("../pass.png")}});
    x::float_image image;
    ASSERT_TRUE(Tracer(*stage).Render(image));
    const std::regex line(R"(Ray Tracing #(\d)  : \|(ooooooo\|){5} \(\d+ seconds\)\n)");
    std::string text = log->text;
    int passes = 0;
    for (std::sregex_iterator i(text.begin(), text.end(), line), end; i != end; ++i)
        EXPECT_EQ((*i)[1].str(), std::to_string(passes++));
    EXPECT_EQ(passes, 2) << text;
    // The name's last component, in the running image folder.
    EXPECT_TRUE(std::filesystem::exists(folder / "pass.png"));
    EXPECT_EQ(image.weight, 1.0);
    EXPECT_FALSE(Tracer(*stage).IsInitialized());
}

TEST_F(SingleThreaded, NoPassesLeaveAZeroImage) {
    Load("cornell", 8, {{"Max Iterations", x::any(0)}, {"Image Filename", x::any("none.png")}});
    x::float_image image;
    ASSERT_TRUE(Tracer(*stage).Render(image));
    ASSERT_EQ(image.columns(), 8u);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(image.at(x, y).r + image.at(x, y).g + image.at(x, y).b, 0.0f);
    EXPECT_EQ(image.weight, 1.0);
    EXPECT_FALSE(std::filesystem::exists(folder / "none.png"));
}

// A camera whose rays cannot be made.
struct ThrowingCamera : Oxel::Camera {
    int GetWidth() const override { return 4; }
    int GetHeight() const override { return 4; }
    x::Ray GenerateJitteredRay(float*, float*, x::random*, x::vec3*) const override {
        throw std::runtime_error("no ray");
    }
};

// A pixel that fails adds nothing; the first ten are logged and the render answers
// false.
TEST_F(SingleThreaded, FailingPixelsAreLoggedTenTimes) {
    Load("cornell", 8, {{"Max Iterations", x::any(1)}});
    stage->Scene().activeCamera = Oxel::Handle::owning(new ThrowingCamera);
    x::float_image image;
    EXPECT_FALSE(Tracer(*stage).Render(image));
    const std::string head = "Warning: Exception caught during rendering of pixel (";
    int logged = 0;
    for (std::size_t at = log->text.find(head); at != std::string::npos; at = log->text.find(head, at + 1)) ++logged;
    EXPECT_EQ(logged, 10);
    EXPECT_NE(log->text.find(head + "0,0).\n"), std::string::npos);
    EXPECT_NE(log->text.find(head + "1,2).\n"), std::string::npos);
    EXPECT_EQ(log->text.find(head + "2,2).\n"), std::string::npos);
}

// An emitter of negative radiance: every sample's channels sum below zero, and the
// pixels stay black (light tracing off: its joins go around the pixel samples). No
// parameter takes a negative power or colour: the emitter's constant colour is
// turned negative on its template, as a plug-in's emitter could be.
TEST_F(SingleThreaded, NegativeSamplesAreBlack) {
    Load("cornell", 8, {{"Max Iterations", x::any(1)}, {"Light Tracing", x::any(false)}});
    int lamps = 0;
    for (auto& m : stage->Scene().models) {
        auto* model = dynamic_cast<Oxel::Model*>(m.get());
        if (!model || model->emittance.empty()) continue;
        EXPECT_FALSE(model->emittance->SetParameter(x::string("Power"), x::any(-1.0f), nullptr));
        x::iconnector<x::texture>* slot = static_cast<Oxel::Emittance&>(*model->emittance).GetTextureSlot(0);
        ASSERT_TRUE(slot && !slot->empty() && (*slot)->kind() == x::texture_kind::constant);
        x::shading_color& colour = static_cast<x::ConstantTexture&>(**slot).color;
        colour = x::shading_color(-colour.r, -colour.g, -colour.b);
        ++lamps;
    }
    ASSERT_EQ(lamps, 1);
    x::float_image image;
    ASSERT_TRUE(Tracer(*stage).Render(image));
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(image.at(x, y).r, 0.0f);
            EXPECT_EQ(image.at(x, y).g, 0.0f);
        }
}

// The mean over the image and the mean per-pixel variance about it, over renders of a
// uniform wall.
void PixelSpread(const x::float_image& image, double& mean, double& variance) {
    double s = 0, s2 = 0;
    const double n = double(image.rows()) * image.columns();
    for (std::uint32_t y = 0; y < image.rows(); ++y)
        for (std::uint32_t x = 0; x < image.columns(); ++x) {
            s += image.at(x, y).g;
            s2 += double(image.at(x, y).g) * image.at(x, y).g;
        }
    mean = s / n;
    variance = s2 / n - mean * mean;
}

// With an explicit seed every worker draws numbers of its own: eight workers of one
// pass each average eight times the samples of one, and the same seed renders the
// same image again.
TEST(BidirectionalPathTracer, ExplicitSeedOnEightThreads) {
    const double expected = Analytic("furnace_a_sphere_a50", "wall radiance", "inf");
    double variance[2];
    for (int threads : {1, 8}) {
        Stage stage("furnace_a_sphere_a50", 32);
        ASSERT_TRUE(stage.Use(Bidirectional({{"Max Iterations", x::any(1)}, {"Random Seed", x::any(1234)}})));
        if (threads > 1) {
            ASSERT_TRUE(stage.kernel.ConfigureThreadedRayTracer(threads, false, 0, x::string(), -1));
        }
        x::float_image image;
        ASSERT_TRUE(stage.kernel.Render(image, false));
        double mean;
        PixelSpread(image, mean, variance[threads > 1]);
        EXPECT_NEAR(mean, expected, 0.05 * expected) << threads;
        if (threads == 1) {
            x::float_image again;
            ASSERT_TRUE(stage.kernel.Render(again, false));
            for (std::uint32_t y = 0; y < 32; ++y)
                for (std::uint32_t x = 0; x < 32; ++x) ASSERT_EQ(image.at(x, y).g, again.at(x, y).g);
        }
    }
    const double ratio = variance[0] / variance[1];
    EXPECT_GT(ratio, 6.0);
    EXPECT_LT(ratio, 10.5);
}

// Eight workers render the Cornell box with light tracing while another thread sends
// "Stop Tracing Next Pass" and then "Stop Tracing"; also the ThreadSanitizer case.
TEST(BidirectionalPathTracer, EightWorkersStoppedFromAnotherThread) {
    auto* log = new testing_modules::TextLog;
    Stage stage("cornell", 24, log);
    ASSERT_TRUE(stage.Use(Bidirectional({{"Max Iterations", x::any(-1)}})));
    ASSERT_TRUE(stage.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
    x::float_image image;
    EXPECT_TRUE(progressive::RenderStopped(stage, image, [](Oxel::RayTracer& threaded, std::atomic<bool>& done) {
        while (!done && Oxel::PassBuffers::global().progressive_pass.load() < 1) std::this_thread::yield();
        // The two requests straight after each other, while the workers trace.
        threaded.ExecuteCommand(x::string("Stop Tracing Next Pass"), nullptr);
        threaded.ExecuteCommand(x::string("Stop Tracing"), nullptr);
    }));
    // Thread 0 was in its second pass: it had finished the first.
    EXPECT_NE(log->text.find("Finished pass #0 of thread #0 ("), std::string::npos);
    double lowest, highest;
    progressive::GreenRange(image, lowest, highest);
    EXPECT_GE(lowest, 0.0);
    EXPECT_GT(highest, 1.0);
    EXPECT_TRUE(std::isfinite(highest));
}

// --- images against the yardsticks ---

// Furnace A (Le / (1 - a)), furnace B (a I / (pi R^2) / (1 - a)) and the square under
// the sky (a L): within 1 %.
TEST(BidirectionalPathTracer, FurnacesAndSky) {
    for (const progressive::AnalyticCase& c : progressive::analytic_cases) {
        Stage stage(c.scene, c.resolution());
        // Furnace A's light is all around: it settles first.
        const int passes = testing_time::fewer(c.scene == std::string("furnace_a_sphere_a50") ? 16 : 64);
        ASSERT_TRUE(stage.Use(Bidirectional({{"Max Iterations", x::any(passes)}})));
        const PatchStat s = stage.Measure({{"middle", c.rect}}, 8)[0];
        const double expected = Analytic(c.scene, c.quantity, "inf");
        EXPECT_NEAR(s.mean.g, expected, testing_time::wider(0.01) * expected) << c.scene << " +- " << s.error.g;
        if (std::getenv("YARDSTICK_LOG"))
            std::printf("%-24s %.5f +- %.5f against %.5f\n", c.scene, s.mean.g, s.error.g, expected);
    }
}

// Depth 1 is direct light alone: the standard tracer's direct-light road of the same
// box, patch by patch.
TEST(BidirectionalPathTracer, DepthOneIsTheDirectLightRoad) {
    const auto patches = yardstick::Patches("cornell");
    Stage stage("cornell", 32);
    ASSERT_TRUE(stage.Use(Road{}));
    const std::vector<PatchStat> direct = stage.Measure(patches, 2);
    ASSERT_TRUE(stage.Use(Bidirectional({{"Max Iterations", x::any(16)}, {"Max Ray Tracing Depth", x::any(1)}})));
    const std::vector<PatchStat> ours = stage.Measure(patches, 8);
    ASSERT_EQ(ours.size(), direct.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const double e = std::sqrt(ours[i].error.g * ours[i].error.g + direct[i].error.g * direct[i].error.g);
        EXPECT_NEAR(ours[i].mean.g, direct[i].mean.g, 3 * e + 0.02 * direct[i].mean.g + 1e-4) << ours[i].name;
    }
}

// The box at 0.1 and 100 times its size gives the same patch means, and emitters
// 10^4 times brighter an image 10^4 times brighter (the same numbers drawn).
TEST(BidirectionalPathTracer, ScaledBoxesAndEmitters) {
    const auto patches = yardstick::Patches("cornell");
    auto measure = [&](const char* scene, float power_scale) {
        Stage stage(scene, 24);
        EXPECT_TRUE(stage.Use(Bidirectional({{"Max Iterations", x::any(8)}})));
        if (power_scale != 1) progressive::ScaleEmitters(stage, power_scale);
        return stage.Measure(patches, 4);
    };
    const auto base = measure("cornell", 1);
    const auto bright = measure("cornell", 1e4f);
    for (std::size_t i = 0; i < base.size(); ++i)
        EXPECT_NEAR(bright[i].mean.g, 1e4 * base[i].mean.g,
                    1e4 * (3 * std::hypot(base[i].error.g, bright[i].error.g / 1e4) + 0.01 * base[i].mean.g))
            << base[i].name;
    for (const char* scene : {"cornell_x0.1", "cornell_x100"}) {
        const auto scaled = measure(scene, 1);
        for (std::size_t i = 0; i < base.size(); ++i) {
            const double e = std::sqrt(base[i].error.g * base[i].error.g + scaled[i].error.g * scaled[i].error.g);
            EXPECT_NEAR(scaled[i].mean.g, base[i].mean.g, 3 * e + 0.01 * base[i].mean.g) << scene << " "
                                                                                          << base[i].name;
        }
    }
}

// The Cornell box's nine patches against the reference (Cycles, 256 x 256, the same
// pixels in each patch) within three standard errors and 2 %: four renders of one
// pass on eight workers; the long render of bench/gi_box holds it tighter.
TEST(BidirectionalPathTracer, CornellBoxAgainstTheReference) {
    progressive::ExpectCornellReference(
        progressive::CornellOnWorkers("Bidirectional Path Tracer", {{"Max Iterations", x::any(1)}}, 4),
        "bidirectional");
}

}  // namespace
