// "Bidirectional Path Tracer": its parameters and commands, the single-threaded and
// threaded passes (log lines, image weight, stops, saving), seeds, and its images
// against the yardsticks: the white furnaces and the sky, the direct-light road at
// depth 1, scaled scenes and emitters, and the Cornell box's reference.
#include "gi/yardstick.h"

#include "core/image/image.h"
#include "engine/render/pass_buffers.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using yardstick::Analytic;
using yardstick::PatchStat;
using yardstick::Road;
using yardstick::Stage;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "statistics of many paths: optimised builds only"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

const std::string bdpt = "./Ray Tracers/Bidirectional Path Tracer/";

std::string Text(const x::any& v) { return v.get_type() == x::value_type::string ? v.get_string().c_str() : "?"; }

// The road of this tracer with its settings, no estimators (it needs none).
Road Bidirectional(std::vector<std::pair<std::string, x::any>> settings = {}) {
    Road road;
    road.tracer = "Bidirectional Path Tracer";
    road.direct.clear();
    road.settings = {{bdpt + "Super Sampling", x::any("None")}, {bdpt + "Image Filename", x::any("")}};
    for (auto& s : settings) road.settings.push_back({bdpt + s.first, s.second});
    return road;
}

Oxel::RayTracer& Tracer(Stage& stage) { return **stage.kernel.GetActiveRayTracerHandle(); }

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

    x::any v;
    ASSERT_TRUE(t->GetParameter(x::string("Max Ray Tracing Depth"), v, nullptr));
    EXPECT_EQ(v.get_integer(), 100);
    ASSERT_TRUE(t->GetParameter(x::string("Max Iterations"), v, nullptr));
    EXPECT_EQ(v.get_integer(), 10000);
    ASSERT_TRUE(t->GetParameter(x::string("Light Tracing"), v, nullptr));
    EXPECT_TRUE(v.get_bool());
    ASSERT_TRUE(t->GetParameter(x::string("Linear Lightflow"), v, nullptr));
    EXPECT_TRUE(v.get_bool());
    ASSERT_TRUE(t->GetParameter(x::string("Image Filename"), v, nullptr));
    EXPECT_EQ(Text(v), "temp.jpg");
    ASSERT_TRUE(t->GetParameter(x::string("Random Seed"), v, nullptr));
    EXPECT_EQ(Text(v), "Automatic");
    ASSERT_TRUE(t->GetParameter(x::string("Super Sampling"), v, nullptr));
    EXPECT_EQ(Text(v), "3x3");
    EXPECT_NE(std::string(t->GetParameterHelp(x::string("Random Seed"), nullptr).c_str())
                  .find("obligatory in the case of distributed rendering"),
              std::string::npos);

    // Not listed, but read and written.
    ASSERT_TRUE(t->GetParameter(x::string("Low PDF Crop"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.0f);
    ASSERT_TRUE(t->SetParameter(x::string("Low PDF Crop"), x::any(0.01f), nullptr));
    ASSERT_TRUE(t->GetParameter(x::string("Low PDF Crop"), v, nullptr));
    EXPECT_FLOAT_EQ(v.get_real(), 0.01f);
    EXPECT_FALSE(t->GetParameter(x::string("No Such Thing"), v, nullptr));

    // Seeds: "Automatic" and 5489 are one; other numbers read back as Integers.
    const struct {
        x::any in;
        bool accepted;
        std::string out;
    } seeds[] = {{x::any("Automatic"), true, "Automatic"}, {x::any(5489), true, "Automatic"},
                 {x::any(77), true, "77"},                 {x::any("123"), true, "123"},
                 {x::any("twelve"), false, "123"},         {x::any(1.5f), false, "123"}};
    for (const auto& c : seeds) {
        EXPECT_EQ(t->SetParameter(x::string("Random Seed"), c.in, nullptr), c.accepted) << c.out;
        ASSERT_TRUE(t->GetParameter(x::string("Random Seed"), v, nullptr));
        const std::string got = v.get_type() == x::value_type::integer ? std::to_string(v.get_integer()) : Text(v);
        EXPECT_EQ(got, c.out);
    }
    // Super sampling: "None" for one sample, two numbers around an x otherwise.
    const struct {
        const char* in;
        bool accepted;
        const char* out;
    } sampling[] = {{"2x2", true, "2x2"}, {"1x1", true, "None"}, {"3x2", true, "3x2"}, {"None", true, "None"},
                    {"2y2", false, "None"}, {"x3", false, "None"}, {"3", false, "None"}, {"0x2", false, "None"}};
    for (const auto& c : sampling) {
        EXPECT_EQ(t->SetParameter(x::string("Super Sampling"), x::any(c.in), nullptr), c.accepted) << c.in;
        ASSERT_TRUE(t->GetParameter(x::string("Super Sampling"), v, nullptr));
        EXPECT_EQ(Text(v), c.out) << c.in;
    }
    // Commands only while running.
    EXPECT_EQ(t->GetCommandNames(nullptr).size(), 0u);
    EXPECT_FALSE(t->ExecuteCommand(x::string("Stop Tracing"), nullptr));
}

// The pass lines of a single-threaded render, its progress texts and its stops.
struct SingleThreaded : ::testing::Test {
    testing_modules::TextLog* log = new testing_modules::TextLog;
    std::unique_ptr<Stage> stage;
    std::filesystem::path folder;

    void Load(const char* scene, int size, std::vector<std::pair<std::string, x::any>> settings) {
        stage = std::make_unique<Stage>(scene, size, log);
        ASSERT_TRUE(stage->Loaded());
        ASSERT_TRUE(stage->Use(Bidirectional(std::move(settings))));
        folder = std::filesystem::temp_directory_path() / ("bdpt_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        Oxel::SetRunningImageDirectory(x::string((folder.string() + "/").c_str()));
    }
    void TearDown() override {
        Oxel::SetRunningImageDirectory(x::string());
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    // Renders on this thread while `watch` runs on another.
    template <class Watch>
    bool RenderWatched(x::float_image& image, Watch watch) {
        std::atomic<bool> done{false};
        std::thread watcher([&] { watch(done); });
        const bool ok = Tracer(*stage).Render(image);
        done = true;
        watcher.join();
        return ok;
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

// Endless passes: the progress text counts to 4294967295; "Stop Tracing Next Pass"
// in pass 3 lets it finish and save; the callback runs on the render thread.
TEST_F(SingleThreaded, StopNextPassFinishesThePass) {
    Load("cornell", 24, {{"Max Iterations", x::any(-1)}, {"Image Filename", x::any("next.png")}});
    Oxel::RayTracer& tracer = Tracer(*stage);
    static x::string seen;
    static Oxel::RayTracer* asked;
    seen = x::string();
    asked = &tracer;
    // The pass under way when the command is taken lies between these two.
    unsigned before = 0, after = 0;
    x::float_image image;
    ASSERT_TRUE(RenderWatched(image, [&](std::atomic<bool>& done) {
        auto& pass = Oxel::PassBuffers::global().progressive_pass;
        while (!done && !(tracer.IsInitialized() && tracer.GetProgress(nullptr) > 0)) std::this_thread::yield();
        tracer.StopWithCallback([](std::intptr_t) { asked->GetProgress(&seen); }, 0);
        while (!done && pass.load() < 3) std::this_thread::yield();
        before = pass.load();
        EXPECT_EQ(tracer.GetCommandNames(nullptr).size(), 2u);
        EXPECT_TRUE(tracer.ExecuteCommand(x::string("Stop Tracing Next Pass"), nullptr));
        after = pass.load();
    }));
    const std::string progress = seen.c_str();
    EXPECT_EQ(progress.rfind("Ray Tracing ", 0), 0u) << progress;
    EXPECT_NE(progress.find("/4294967295"), std::string::npos) << progress;
    EXPECT_GE(before, 3u);
    EXPECT_NE(log->text.find("Ray Tracing #" + std::to_string(before) + "  : |ooooooo|"), std::string::npos);
    EXPECT_EQ(log->text.find("Ray Tracing #" + std::to_string(after + 1)), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder / "next.png"));
}

// "Stop Tracing" leaves at the next pixel: the pass under way is neither finished nor
// saved, and the image keeps the brightness of a finished one (furnace A reads
// Le / (1 - a) everywhere).
TEST_F(SingleThreaded, StopInMidPassKeepsTheBrightness) {
    Load("furnace_a_sphere_a50", 64,
         {{"Max Iterations", x::any(-1)}, {"Image Filename", x::any("stopped.png")}});
    Oxel::RayTracer& tracer = Tracer(*stage);
    x::float_image image;
    ASSERT_TRUE(RenderWatched(image, [&](std::atomic<bool>& done) {
        while (!done && !(tracer.IsInitialized() && tracer.GetProgress(nullptr) > 0.3f)) std::this_thread::yield();
        EXPECT_TRUE(tracer.ExecuteCommand(x::string("Stop Tracing"), nullptr));
    }));
    // Every pass but the last was finished (and saved); the last was left.
    const std::regex started(R"(Ray Tracing #\d+  : \|)"), finished(R"(Ray Tracing #\d+  : \|[o|]{40} \()");
    const auto count = [&](const std::regex& r) {
        return std::distance(std::sregex_iterator(log->text.begin(), log->text.end(), r), std::sregex_iterator());
    };
    const auto passes = count(finished);
    EXPECT_EQ(count(started), passes + 1);
    EXPECT_EQ(std::filesystem::exists(folder / "stopped.png"), passes > 0);
    const double expected = Analytic("furnace_a_sphere_a50", "wall radiance", "inf");
    const yardstick::Rgb mean = yardstick::PatchMean(image, {0, 0, 1, 1});
    EXPECT_NEAR(mean.g, expected, 0.05 * expected);
}

// A borrowed image of another size is refused, never written past.
TEST_F(SingleThreaded, BorrowedImageOfAnotherSizeIsRefused) {
    Load("cornell", 8, {{"Max Iterations", x::any(1)}});
    std::vector<x::rgbf> pixels(7 * 8);
    x::float_image image;
    x::image<x::rgbf>& base = image;
    base.~image();
    new (&base) x::image<x::rgbf>(x::image<x::rgbf>::borrow(pixels.data(), 7, 8));
    ASSERT_TRUE(image.is_borrowed());
    EXPECT_FALSE(Tracer(*stage).Render(image));
    EXPECT_FALSE(Tracer(*stage).IsInitialized());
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
// pixels stay black (light tracing off: its joins go around the pixel samples).
TEST_F(SingleThreaded, NegativeSamplesAreBlack) {
    Load("cornell", 8, {{"Max Iterations", x::any(1)}, {"Light Tracing", x::any(false)}});
    int lamps = 0;
    for (auto& m : stage->Scene().models) {
        auto* model = dynamic_cast<Oxel::Model*>(m.get());
        if (!model || model->emittance.empty()) continue;
        ASSERT_TRUE(model->emittance->SetParameter(x::string("Power"), x::any(-1.0f), nullptr));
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

TEST(BidirectionalPathTracer, SecondInitialisationIsRefused) {
    auto* log = new testing_modules::TextLog;
    Stage stage("cornell", 8, log);
    ASSERT_TRUE(stage.Use(Bidirectional()));
    Oxel::RayTracer& tracer = Tracer(stage);
    ASSERT_TRUE(tracer.InitializeThread(0, 0));
    EXPECT_FALSE(tracer.InitializeThread(0, 0));
    EXPECT_NE(log->text.find("Warning: Bidirectional path tracer already initialized.\n"), std::string::npos);
    EXPECT_TRUE(tracer.Finish());
    EXPECT_FALSE(tracer.Finish());
    EXPECT_NE(log->text.find("Warning: Bidirectional path tracer not properly initialized.\n"), std::string::npos);
}

// One worker's passes: the weight grows by one a pass, every pass logs its line.
TEST(BidirectionalPathTracer, WorkerPassesAddToTheWeight) {
    auto* log = new testing_modules::TextLog;
    Stage stage("cornell", 8, log);
    ASSERT_TRUE(stage.Use(Bidirectional({{"Max Iterations", x::any(3)}})));
    Oxel::RayTracer& tracer = Tracer(stage);
    ASSERT_TRUE(tracer.InitializeThread(2, 5));
    x::float_image image;
    image.resize(8, 8);
    image.set_shared_weight(0);
    std::mutex mutex;
    EXPECT_TRUE(tracer.RenderThread(image, mutex));
    EXPECT_NEAR(image.weight, 3.0, 1e-12);
    for (int v = 0; v < 3; ++v)
        EXPECT_NE(log->text.find("Finished pass #" + std::to_string(v) + " of thread #7 ("), std::string::npos) << v;
    EXPECT_TRUE(tracer.Finish());
    // An image of another size is refused.
    ASSERT_TRUE(tracer.InitializeThread(0, 0));
    x::float_image wrong;
    wrong.resize(8, 9);
    EXPECT_FALSE(tracer.RenderThread(wrong, mutex));
    tracer.Finish();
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
    SKIP_UNDER_SANITIZER();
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
    Oxel::RayTracer& threaded = Tracer(stage);
    std::atomic<bool> done{false};
    Oxel::PassBuffers::global().progressive_pass = 0;
    std::thread stopper([&] {
        while (!done && Oxel::PassBuffers::global().progressive_pass.load() < 1) std::this_thread::yield();
        threaded.ExecuteCommand(x::string("Stop Tracing Next Pass"), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        threaded.ExecuteCommand(x::string("Stop Tracing"), nullptr);
    });
    x::float_image image;
    const bool ok = stage.kernel.Render(image, false);
    done = true;
    stopper.join();
    EXPECT_TRUE(ok);
    // Thread 0 was in its second pass: it had finished the first.
    EXPECT_NE(log->text.find("Finished pass #0 of thread #0 ("), std::string::npos);
    double lowest = 1, highest = 0;
    for (std::uint32_t y = 0; y < image.rows(); ++y)
        for (std::uint32_t x = 0; x < image.columns(); ++x) {
            lowest = std::min<double>(lowest, image.at(x, y).g);
            highest = std::max<double>(highest, image.at(x, y).g);
        }
    EXPECT_GE(lowest, 0.0);
    EXPECT_GT(highest, 1.0);
    EXPECT_TRUE(std::isfinite(highest));
}

// Eight workers stopped at once in mid-pass: every row traced by a different number
// of workers, yet the uniform furnace keeps its brightness.
TEST(BidirectionalPathTracer, EightWorkersStoppedInMidPassKeepTheBrightness) {
    Stage stage("furnace_a_sphere_a50", 32);
    ASSERT_TRUE(stage.Use(Bidirectional({{"Max Iterations", x::any(-1)}})));
    ASSERT_TRUE(stage.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
    Oxel::RayTracer& threaded = Tracer(stage);
    std::atomic<bool> done{false};
    Oxel::PassBuffers::global().progressive_pass = 0;
    std::thread stopper([&] {
        while (!done && !(Oxel::PassBuffers::global().progressive_pass.load() >= 1 &&
                          threaded.GetProgress(nullptr) > 0.01f))
            std::this_thread::yield();
        threaded.ExecuteCommand(x::string("Stop Tracing"), nullptr);
    });
    x::float_image image;
    EXPECT_TRUE(stage.kernel.Render(image, false));
    done = true;
    stopper.join();
    const double expected = Analytic("furnace_a_sphere_a50", "wall radiance", "inf");
    EXPECT_NEAR(yardstick::PatchMean(image, {0, 0, 1, 1}).g, expected, 0.03 * expected);
}

// --- images against the yardsticks ---

// Furnace A (Le / (1 - a)), furnace B (a I / (pi R^2) / (1 - a)) and the square under
// the sky (a L): within 1 %.
TEST(BidirectionalPathTracer, FurnacesAndSky) {
    SKIP_UNDER_SANITIZER();
    const struct {
        const char* scene;
        const char* quantity;
        int passes;
        yardstick::Rect rect;
    } cases[] = {{"furnace_a_sphere_a50", "wall radiance", 16, {0, 0, 1, 1}},
                 {"furnace_b_a80", "wall radiance", 64, {0, 0, 1, 1}},
                 {"sky_square", "square radiance", 64, {0.2733, 0.2733, 0.7267, 0.7267}}};
    for (const auto& c : cases) {
        Stage stage(c.scene, c.rect.x0 > 0 ? 32 : 16);
        ASSERT_TRUE(stage.Use(Bidirectional({{"Max Iterations", x::any(c.passes)}})));
        const PatchStat s = stage.Measure({{"middle", c.rect}}, 8)[0];
        const double expected = Analytic(c.scene, c.quantity, "inf");
        EXPECT_NEAR(s.mean.g, expected, 0.01 * expected) << c.scene << " +- " << s.error.g;
        if (std::getenv("YARDSTICK_LOG"))
            std::printf("%-24s %.5f +- %.5f against %.5f\n", c.scene, s.mean.g, s.error.g, expected);
    }
}

// Depth 1 is direct light alone: the standard tracer's direct-light road of the same
// box, patch by patch.
TEST(BidirectionalPathTracer, DepthOneIsTheDirectLightRoad) {
    SKIP_UNDER_SANITIZER();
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
    SKIP_UNDER_SANITIZER();
    const auto patches = yardstick::Patches("cornell");
    auto measure = [&](const char* scene, float power_scale) {
        Stage stage(scene, 24);
        EXPECT_TRUE(stage.Use(Bidirectional({{"Max Iterations", x::any(8)}})));
        if (power_scale != 1)
            for (auto& m : stage.Scene().models) {
                auto* model = dynamic_cast<Oxel::Model*>(m.get());
                if (!model || model->emittance.empty()) continue;
                x::any v;
                EXPECT_TRUE(model->emittance->GetParameter(x::string("Power"), v, nullptr));
                EXPECT_TRUE(model->emittance->SetParameter(x::string("Power"), x::any(v.get_real() * power_scale),
                                                           nullptr));
            }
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

// The Cornell box's nine patches against the reference (Cycles, 256 x 256) within
// three standard errors and 2 %; the long render of bench/gi_box holds it tighter.
TEST(BidirectionalPathTracer, CornellBoxAgainstTheReference) {
    SKIP_UNDER_SANITIZER();
    // Half the reference's resolution: the patches' edges lie within a pixel of its
    // own (one soft-shadowed patch leans on them).
    Stage stage("cornell", 128);
    ASSERT_TRUE(stage.Use(Bidirectional({{"Max Iterations", x::any(2)}})));
    const std::vector<PatchStat> stats = stage.Measure(yardstick::Patches("cornell"), 8);
    ASSERT_EQ(stats.size(), 9u);
    int checked = 0;
    for (const auto& row : yardstick::ReadTable("reference.tsv")) {
        if (row.size() < 8 || row[0] != "cornell") continue;
        for (const PatchStat& s : stats) {
            if (s.name != row[1]) continue;
            const double ref[3] = {std::stod(row[2]), std::stod(row[3]), std::stod(row[4])};
            const double ref_error[3] = {std::stod(row[5]), std::stod(row[6]), std::stod(row[7])};
            const double got[3] = {s.mean.r, s.mean.g, s.mean.b}, error[3] = {s.error.r, s.error.g, s.error.b};
            for (int c = 0; c < 3; ++c) {
                const double e = std::sqrt(error[c] * error[c] + ref_error[c] * ref_error[c]);
                EXPECT_NEAR(got[c], ref[c], 3 * e + 0.02 * ref[c]) << s.name << " channel " << c;
            }
            if (std::getenv("YARDSTICK_LOG"))
                std::printf("%-18s %.5f +- %.5f  reference %.5f\n", s.name.c_str(), s.mean.g, s.error.g, ref[1]);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 9);
}

}  // namespace
