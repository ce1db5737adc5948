// "Metropolis Light Transport": its parameters and commands, the seed phase, the
// passes without and with threads (log lines, image weight, stops, saving), and its
// images against the yardsticks: the white furnaces and the sky, the bidirectional
// tracer's image of the same scene, scaled scenes and emitters.
#include "gi/yardstick.h"

#include "core/base/xstring.h"
#include "core/image/image.h"
#include "engine/render/pass_buffers.h"
#include "engine/scene/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <regex>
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

const std::string mlt = "./Ray Tracers/Metropolis Light Transport/";
const std::string bdpt = "./Ray Tracers/Bidirectional Path Tracer/";

std::string Text(const x::any& v) { return v.get_type() == x::value_type::string ? v.get_string().c_str() : "?"; }

using Settings = std::vector<std::pair<std::string, x::any>>;

// The road of this tracer with its settings: no super sampling, no running image.
Road Metropolis(const Settings& settings = {}) {
    Road road;
    road.tracer = "Metropolis Light Transport";
    road.direct.clear();
    road.settings = {{mlt + "Super Sampling", x::any("None")}, {mlt + "Image Filename", x::any("")}};
    for (auto& s : settings) road.settings.push_back({mlt + s.first, s.second});
    return road;
}

Road Bidirectional(const Settings& settings = {}) {
    Road road;
    road.tracer = "Bidirectional Path Tracer";
    road.direct.clear();
    road.settings = {{bdpt + "Super Sampling", x::any("None")}, {bdpt + "Image Filename", x::any("")}};
    for (auto& s : settings) road.settings.push_back({bdpt + s.first, s.second});
    return road;
}

// A log that keeps its text with the numbers as the console writes them.
struct TextLog : testing_modules::TextLog {
    using testing_modules::TextLog::write;
    x::Log& write(int n) override {
        text += std::to_string(n);
        return *this;
    }
    x::Log& write(float v) override {
        text += x::float_to_string(v).c_str();
        return *this;
    }
    x::Log& write(double v) override {
        text += x::double_to_string(v).c_str();
        return *this;
    }
};

Oxel::RayTracer& Tracer(Stage& stage) { return **stage.kernel.GetActiveRayTracerHandle(); }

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
    } numbers[] = {{"Max Ray Tracing Depth", 100},     {"Max Iterations", 10000},
                   {"Large Step Probability", 0.2},    {"Max Mutation Distance", 0.02},
                   {"Live Probability", 0.7},          {"Max Consecutive Rejections", 200}};
    for (const auto& n : numbers) {
        ASSERT_TRUE(t->GetParameter(x::string(n.name), v, nullptr)) << n.name;
        const double got = v.get_type() == x::value_type::integer ? v.get_integer() : v.get_real();
        EXPECT_NEAR(got, n.value, 1e-6) << n.name;
    }
    ASSERT_TRUE(t->GetParameter(x::string("Seed Paths"), v, nullptr));
    EXPECT_EQ(v.get_integer(), 50000);
    for (const char* flag : {"Linear Lightflow", "Bidirectional"}) {
        ASSERT_TRUE(t->GetParameter(x::string(flag), v, nullptr));
        EXPECT_TRUE(v.get_bool()) << flag;
    }
    ASSERT_TRUE(t->GetParameter(x::string("Volumetric Scattering"), v, nullptr));
    EXPECT_FALSE(v.get_bool());
    ASSERT_TRUE(t->GetParameter(x::string("Image Filename"), v, nullptr));
    EXPECT_EQ(Text(v), "temp.jpg");
    ASSERT_TRUE(t->GetParameter(x::string("Random Seed"), v, nullptr));
    EXPECT_EQ(Text(v), "Automatic");
    ASSERT_TRUE(t->GetParameter(x::string("Super Sampling"), v, nullptr));
    EXPECT_EQ(Text(v), "3x3");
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
    // Seeds and super sampling as the bidirectional tracer reads them.
    EXPECT_TRUE(t->SetParameter(x::string("Random Seed"), x::any("123"), nullptr));
    ASSERT_TRUE(t->GetParameter(x::string("Random Seed"), v, nullptr));
    EXPECT_EQ(v.get_integer(), 123);
    EXPECT_FALSE(t->SetParameter(x::string("Random Seed"), x::any("twelve"), nullptr));
    EXPECT_TRUE(t->SetParameter(x::string("Super Sampling"), x::any("None"), nullptr));
    ASSERT_TRUE(t->GetParameter(x::string("Super Sampling"), v, nullptr));
    EXPECT_EQ(Text(v), "None");
    EXPECT_FALSE(t->SetParameter(x::string("Super Sampling"), x::any("2y2"), nullptr));
    // Commands only while running.
    EXPECT_EQ(t->GetCommandNames(nullptr).size(), 0u);
    EXPECT_FALSE(t->ExecuteCommand(x::string("Stop Tracing"), nullptr));
}

// The seed phase's line, the pass lines of a render without threads and its
// mutations per pixel: 8 without super sampling, 2 per sample with 2x2, 1 with 3x3.
TEST(MetropolisLightTransport, SeedPhaseAndPassLines) {
    const struct {
        const char* sampling;
        unsigned mutations;
    } cases[] = {{"None", 8 * 64}, {"2x2", 2 * 256}, {"3x3", 1 * 576}};
    for (const auto& c : cases) {
        auto* log = new TextLog;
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

TEST(MetropolisLightTransport, NoLightAndSecondInitialisation) {
    auto* log = new TextLog;
    Stage stage("cornell", 8, log);
    ASSERT_TRUE(stage.Use(Metropolis({{"Seed Paths", x::any(200)}})));
    Oxel::RayTracer& tracer = Tracer(stage);
    ASSERT_TRUE(tracer.InitializeThread(0, 0));
    EXPECT_FALSE(tracer.InitializeThread(0, 0));
    EXPECT_NE(log->text.find("Warning: Metropolis light transport already initialized.\n"), std::string::npos);
    EXPECT_TRUE(tracer.Finish());
    EXPECT_FALSE(tracer.Finish());
    EXPECT_NE(log->text.find("Warning: Metropolis light transport not properly initialized.\n"), std::string::npos);

    // Without its lamp the box has no light: the initialisation fails, and Render too.
    for (auto& m : stage.Scene().models)
        if (auto* model = dynamic_cast<Oxel::Model*>(m.get())) model->emittance = Oxel::Handle();
    x::float_image image;
    EXPECT_FALSE(tracer.Render(image));
    EXPECT_NE(log->text.find("Error: Zero average brightness - Metropolis light transport can not be performed\n"),
              std::string::npos);
    EXPECT_FALSE(tracer.IsInitialized());
}

// One worker's passes: the weight grows by one a pass, every pass logs its lines.
TEST(MetropolisLightTransport, WorkerPassesAddToTheWeight) {
    auto* log = new TextLog;
    Stage stage("cornell", 8, log);
    ASSERT_TRUE(stage.Use(Metropolis({{"Max Iterations", x::any(3)}, {"Seed Paths", x::any(300)}})));
    Oxel::RayTracer& tracer = Tracer(stage);
    ASSERT_TRUE(tracer.InitializeThread(0, 7)) << log->text;
    x::float_image image;
    image.resize(8, 8);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) x::float_image::store(image.at(x, y), {0, 0, 0});
    image.set_shared_weight(0);
    std::mutex mutex;
    EXPECT_TRUE(tracer.RenderThread(image, mutex));
    EXPECT_NEAR(image.weight, 3.0, 1e-9);
    for (int v = 0; v < 3; ++v)
        EXPECT_TRUE(std::regex_search(log->text, std::regex("Thread ID 7, Pass " + std::to_string(v) +
                                                            R"( \(\d+ seconds\)\nMutations: 512 , rate: )")))
            << v << "\n" << log->text;
    EXPECT_EQ(log->text.find("Finished in"), std::string::npos) << "only without threads";
    EXPECT_TRUE(tracer.Finish());
    // An image of another size is refused.
    ASSERT_TRUE(tracer.InitializeThread(0, 0));
    x::float_image wrong;
    wrong.resize(8, 9);
    EXPECT_FALSE(tracer.RenderThread(wrong, mutex));
    tracer.Finish();
}

// A borrowed image of another size is refused, never written past.
TEST(MetropolisLightTransport, BorrowedImageOfAnotherSizeIsRefused) {
    Stage stage("cornell", 8);
    ASSERT_TRUE(stage.Use(Metropolis({{"Max Iterations", x::any(1)}, {"Seed Paths", x::any(100)}})));
    std::vector<x::rgbf> pixels(7 * 8);
    x::float_image image;
    x::image<x::rgbf>& base = image;
    base.~image();
    new (&base) x::image<x::rgbf>(x::image<x::rgbf>::borrow(pixels.data(), 7, 8));
    ASSERT_TRUE(image.is_borrowed());
    EXPECT_FALSE(Tracer(stage).Render(image));
    EXPECT_FALSE(Tracer(stage).IsInitialized());
}

// The seed phase is over and the passes run ("Ray Tracing v/n").
bool Tracing(Oxel::RayTracer& tracer) {
    x::string status;
    tracer.GetProgress(&status);
    return std::string(status.c_str()).rfind("Ray Tracing ", 0) == 0;
}

// Renders without threads while `watch` runs on another thread; the running image
// goes to a folder of its own.
struct MetropolisSingleThreaded : ::testing::Test {
    TextLog* log = new TextLog;
    std::unique_ptr<Stage> stage;
    std::filesystem::path folder;

    void Load(const char* scene, int size, const Settings& settings) {
        stage = std::make_unique<Stage>(scene, size, log);
        ASSERT_TRUE(stage->Loaded());
        ASSERT_TRUE(stage->Use(Metropolis(settings)));
        Oxel::PassBuffers::global().progressive_pass = 0;
        folder = std::filesystem::temp_directory_path() / ("mlt_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        Oxel::SetRunningImageDirectory(x::string((folder.string() + "/").c_str()));
    }
    void TearDown() override {
        Oxel::SetRunningImageDirectory(x::string());
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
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

// Endless passes: the progress text counts to 4294967295; a stop callback runs on the
// render thread and the render goes on; "Stop Tracing Next Pass" in pass 3 lets it
// finish and save.
TEST_F(MetropolisSingleThreaded, StopNextPassFinishesThePass) {
    Load("cornell", 16,
         {{"Max Iterations", x::any(-1)}, {"Seed Paths", x::any(300)}, {"Image Filename", x::any("../next.png")}});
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
        while (!done && !Tracing(tracer)) std::this_thread::yield();
        tracer.StopWithCallback([](std::intptr_t) { asked->GetProgress(&seen); }, 0);
        while (!done && pass.load() < 3) std::this_thread::yield();
        before = pass.load();
        EXPECT_TRUE(tracer.ExecuteCommand(x::string("Stop Tracing Next Pass"), nullptr));
        after = pass.load();
    }));
    const std::string progress = seen.c_str();
    EXPECT_EQ(progress.rfind("Ray Tracing ", 0), 0u) << progress;
    EXPECT_NE(progress.find("/4294967295"), std::string::npos) << progress;
    EXPECT_GE(before, 3u);
    EXPECT_NE(log->text.find("Ray Tracing #" + std::to_string(before) + "  : |ooooooo|"), std::string::npos);
    EXPECT_EQ(log->text.find("Ray Tracing #" + std::to_string(after + 1)), std::string::npos);
    // The last component of the name, in the running image folder.
    EXPECT_TRUE(std::filesystem::exists(folder / "next.png"));
    EXPECT_EQ(log->text.find("Finished in"), std::string::npos) << "stopped before the last pass";
}

// "Stop Tracing" leaves at the next mutation; the image keeps the brightness of a
// finished one (furnace A reads Le / (1 - a) everywhere).
TEST_F(MetropolisSingleThreaded, StopInMidPassKeepsTheBrightness) {
    SKIP_UNDER_SANITIZER();
    Load("furnace_a_sphere_a50", 32,
         {{"Max Iterations", x::any(-1)}, {"Seed Paths", x::any(20000)}, {"Image Filename", x::any("stopped.png")}});
    Oxel::RayTracer& tracer = Tracer(*stage);
    x::float_image image;
    ASSERT_TRUE(RenderWatched(image, [&](std::atomic<bool>& done) {
        while (!done && !(Tracing(tracer) && Oxel::PassBuffers::global().progressive_pass.load() >= 1 &&
                          tracer.GetProgress(nullptr) > 0.3f))
            std::this_thread::yield();
        EXPECT_TRUE(tracer.ExecuteCommand(x::string("Stop Tracing"), nullptr));
    }));
    const std::regex started(R"(Ray Tracing #\d+  : \|)"), finished(R"(Ray Tracing #\d+  : \|[o|]{40} \()");
    const auto count = [&](const std::regex& r) {
        return std::distance(std::sregex_iterator(log->text.begin(), log->text.end(), r), std::sregex_iterator());
    };
    EXPECT_EQ(count(started), count(finished) + 1);
    EXPECT_TRUE(std::filesystem::exists(folder / "stopped.png"));
    const double expected = Analytic("furnace_a_sphere_a50", "wall radiance", "inf");
    EXPECT_NEAR(yardstick::PatchMean(image, {0, 0, 1, 1}).g, expected, 0.02 * expected);
}

// Eight workers (thread 0 seeds, the others start from its state with numbers of
// their own, also under an explicit seed) render the box until another thread sends
// "Stop Tracing Next Pass"; also the ThreadSanitizer case.
TEST(MetropolisLightTransport, EightWorkersStoppedFromAnotherThread) {
    auto* log = new TextLog;
    Stage stage("cornell", 16, log);
    ASSERT_TRUE(stage.Use(Metropolis(
        {{"Max Iterations", x::any(-1)}, {"Seed Paths", x::any(500)}, {"Random Seed", x::any(1234)}})));
    ASSERT_TRUE(stage.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
    Oxel::RayTracer& threaded = Tracer(stage);
    std::atomic<bool> done{false};
    Oxel::PassBuffers::global().progressive_pass = 0;
    std::thread stopper([&] {
        while (!done && Oxel::PassBuffers::global().progressive_pass.load() < 1) std::this_thread::yield();
        threaded.ExecuteCommand(x::string("Stop Tracing Next Pass"), nullptr);
    });
    x::float_image image;
    const bool ok = stage.kernel.Render(image, false);
    done = true;
    stopper.join();
    EXPECT_TRUE(ok);
    // One seed phase, and every thread's first pass differs from thread 0's: the
    // same state, numbers of their own.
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
    int logged = 0;
    for (int thread = 1; thread < 8; ++thread) {
        const std::string other = first_pass(thread);
        if (other.empty()) continue;  // the threaded tracer ended it before its first pass was done
        ++logged;
        EXPECT_NE(other.substr(other.find("acceptance length")), ratio0) << thread;
    }
    EXPECT_GE(logged, 1) << text;
    double lowest = 1, highest = 0;
    for (std::uint32_t y = 0; y < image.rows(); ++y)
        for (std::uint32_t x = 0; x < image.columns(); ++x) {
            lowest = std::min<double>(lowest, image.at(x, y).g);
            highest = std::max<double>(highest, image.at(x, y).g);
        }
    EXPECT_GE(lowest, 0.0);
    EXPECT_GT(highest, 0.1);
    EXPECT_TRUE(std::isfinite(highest));
}

// Eight workers stopped at once in mid-pass by "Stop Tracing" from another thread:
// the uniform furnace keeps its brightness.
TEST(MetropolisLightTransport, EightWorkersStoppedInMidPassKeepTheBrightness) {
    SKIP_UNDER_SANITIZER();
    Stage stage("furnace_a_sphere_a50", 32);
    ASSERT_TRUE(stage.Use(Metropolis({{"Max Iterations", x::any(-1)}, {"Seed Paths", x::any(20000)}})));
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

// --- the images against the yardsticks ---

// Furnace A (Le / (1 - a)), furnace B (a I / (pi R^2) / (1 - a)) and the square under
// the sky (a L): within 1 % in both modes, with and without redistribution.
TEST(MetropolisLightTransport, FurnacesAndSky) {
    SKIP_UNDER_SANITIZER();
    const struct {
        const char* scene;
        const char* quantity;
        yardstick::Rect rect;
    } cases[] = {{"furnace_a_sphere_a50", "wall radiance", {0, 0, 1, 1}},
                 {"furnace_b_a80", "wall radiance", {0, 0, 1, 1}},
                 {"sky_square", "square radiance", {0.2733, 0.2733, 0.7267, 0.7267}}};
    for (const auto& c : cases)
        for (bool bidirectional : {true, false})
            for (bool redistribution : {true, false}) {
                if (bidirectional && !redistribution) continue;  // redistribution is camera-path mode's
                const auto t0 = std::chrono::steady_clock::now();
                Stage stage(c.scene, c.rect.x0 > 0 ? 32 : 16);
                const bool sky = c.rect.x0 > 0;
                ASSERT_TRUE(stage.Use(Metropolis({{"Max Iterations", x::any(sky ? 64 : 2)},
                                                  {"Seed Paths", x::any(sky ? 20000 : 50000)},
                                                  {"Bidirectional", x::any(bidirectional)},
                                                  {"Redistribution", x::any(redistribution)},
                                                  {"Max Consecutive Rejections", x::any(100000)}})));
                const PatchStat s = stage.Measure({{"middle", c.rect}}, 4)[0];
                const double expected = Analytic(c.scene, c.quantity, "inf");
                EXPECT_NEAR(s.mean.g, expected, 0.01 * expected)
                    << c.scene << " bidirectional " << bidirectional << " redistribution " << redistribution
                    << " +- " << s.error.g;
                if (std::getenv("YARDSTICK_LOG"))
                    std::printf("%-24s bidir %d redist %d  %.5f +- %.5f against %.5f (%.2f s)\n", c.scene,
                                bidirectional, redistribution, s.mean.g, s.error.g, expected,
                                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
}

// The seed phase's average brightness b is the mean luminance of the image: the
// bidirectional tracer's image of the same box, within 1 % and three standard errors
// of the two (independent seeds); the Metropolis image's mean too (it spreads b per
// mutation on average). The box and its narrow-gap variant.
TEST(MetropolisLightTransport, SeedBrightnessIsTheBidirectionalImageMean) {
    SKIP_UNDER_SANITIZER();
    for (const char* scene : {"cornell", "cornell_gap"}) {
        Stage reference(scene, 16);
        ASSERT_TRUE(reference.Use(Bidirectional({{"Max Iterations", x::any(32)}})));
        const PatchStat whole = reference.Measure({{"whole", {0, 0, 1, 1}}}, 4)[0];
        const double expected = whole.mean.luminance(), expected_error = whole.error.luminance();

        auto* log = new TextLog;
        Stage stage(scene, 16, log);
        ASSERT_TRUE(stage.Use(Metropolis({{"Max Iterations", x::any(2)}, {"Seed Paths", x::any("Automatic")}})));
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
            EXPECT_NEAR(m, expected, 3 * std::hypot(error, expected_error) + 0.01 * expected)
                << scene << (values == &b ? " seed phase" : " image");
            if (std::getenv("YARDSTICK_LOG"))
                std::printf("%-12s bidirectional %.5f +- %.5f, %s %.5f +- %.5f\n", scene, expected, expected_error,
                            values == &b ? "seed phase" : "image", m, error);
        }
    }
}

// Emitters 10^4 times brighter give an image 10^4 times brighter; the box at 0.1
// and 100 times its size gives the same image (whole-image means over four seeds,
// within three standard errors and 1 %).
TEST(MetropolisLightTransport, ScaledBoxesAndEmitters) {
    SKIP_UNDER_SANITIZER();
    auto measure = [&](const char* scene, float power_scale) {
        Stage stage(scene, 16);
        EXPECT_TRUE(stage.Use(Metropolis({{"Max Iterations", x::any(2)}, {"Seed Paths", x::any(20000)}})));
        if (power_scale != 1)
            for (auto& m : stage.Scene().models) {
                auto* model = dynamic_cast<Oxel::Model*>(m.get());
                if (!model || model->emittance.empty()) continue;
                x::any v;
                EXPECT_TRUE(model->emittance->GetParameter(x::string("Power"), v, nullptr));
                EXPECT_TRUE(model->emittance->SetParameter(x::string("Power"), x::any(v.get_real() * power_scale),
                                                           nullptr));
            }
        return stage.Measure({{"whole", {0, 0, 1, 1}}}, 4)[0];
    };
    const PatchStat base = measure("cornell", 1);
    const struct {
        const char* scene;
        float power;
    } cases[] = {{"cornell", 1e4f}, {"cornell_x0.1", 1}, {"cornell_x100", 1}};
    for (const auto& c : cases) {
        const PatchStat scaled = measure(c.scene, c.power);
        const double e = std::hypot(base.error.g, scaled.error.g / c.power);
        EXPECT_NEAR(scaled.mean.g / c.power, base.mean.g, 3 * e + 0.01 * base.mean.g) << c.scene;
        if (std::getenv("YARDSTICK_LOG"))
            std::printf("%-14s x%g: %.5f +- %.5f against %.5f +- %.5f\n", c.scene, c.power, scaled.mean.g / c.power,
                        scaled.error.g / c.power, base.mean.g, base.error.g);
    }
}

}  // namespace
