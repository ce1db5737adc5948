// What the progressive tracers of whole-image passes do alike, one table row per
// tracer: the rows of their common settings and the stop commands, initialisation
// and shutdown, a worker's passes and the images refused, "Stop Tracing Next Pass"
// and "Stop Tracing" without threads and on eight workers (a stopped image keeps
// the brightness of a finished one).
#include "gi/progressive_roads.h"
#include "time_limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <new>
#include <regex>
#include <string>
#include <thread>

namespace {

using progressive::Settings;
using progressive::Tracer;
using yardstick::Analytic;
using yardstick::Stage;

struct TracerCase {
    const char* module;
    // The tracer's name in its warnings and errors.
    const char* log_name;
    // Settings that keep a tiny render short, and those of a furnace render whose
    // brightness is checked.
    Settings quick, measured;
    // The log line of pass `pass` of worker 7 (a regular expression), written only
    // with threads; and a line written only without threads.
    std::string (*pass_line)(int pass);
    const char* unthreaded_line;
    // How near a render stopped in mid-pass reads the furnace.
    double stopped_tolerance;
};

std::string BidirectionalPassLine(int pass) { return "Finished pass #" + std::to_string(pass) + " of thread #7 \\("; }
std::string MetropolisPassLine(int pass) {
    return "Thread ID 7, Pass " + std::to_string(pass) + R"( \(\d+ seconds\)\nMutations: 512 , rate: )";
}

const TracerCase cases[] = {
    {"Bidirectional Path Tracer", "Bidirectional path tracer", {}, {}, BidirectionalPassLine, "Ray Tracing #", 0.05},
    {"Metropolis Light Transport",
     "Metropolis light transport",
     {{"Seed Paths", x::any(300)}},
     {{"Seed Paths", x::any(20000)}},
     MetropolisPassLine,
     "Finished in",
     0.02},
};

std::string Name(const ::testing::TestParamInfo<TracerCase>& info) {
    return std::string(info.param.module).substr(0, std::string(info.param.module).find(' '));
}

Settings With(const Settings& base, const Settings& more) {
    Settings all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

struct Progressive : ::testing::TestWithParam<TracerCase> {
    yardstick::Road Road(const Settings& settings) const {
        return progressive::TracerRoad(GetParam().module, With(GetParam().quick, settings));
    }
};

TEST_P(Progressive, CommonRowsAndCommands) {
    testing_modules::Engine e;
    Oxel::Handle t = e.make(GetParam().module, Oxel::type_ray_tracer);
    ASSERT_FALSE(t.empty());
    x::any v;
    const struct {
        const char* name;
        std::string value;
    } defaults[] = {{"Max Ray Tracing Depth", "100"}, {"Max Iterations", "10000"}, {"Linear Lightflow", "true"},
                    {"Image Filename", "temp.jpg"},   {"Random Seed", "Automatic"}, {"Super Sampling", "3x3"}};
    for (const auto& d : defaults) {
        ASSERT_TRUE(t->GetParameter(x::string(d.name), v, nullptr)) << d.name;
        const std::string got = v.get_type() == x::value_type::integer   ? std::to_string(v.get_integer())
                                : v.get_type() == x::value_type::boolean ? (v.get_bool() ? "true" : "false")
                                                                         : progressive::Text(v);
        EXPECT_EQ(got, d.value) << d.name;
    }
    EXPECT_NE(std::string(t->GetParameterHelp(x::string("Random Seed"), nullptr).c_str())
                  .find("obligatory in the case of distributed rendering"),
              std::string::npos);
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
        const std::string got =
            v.get_type() == x::value_type::integer ? std::to_string(v.get_integer()) : progressive::Text(v);
        EXPECT_EQ(got, c.out);
    }
    // Super sampling: "None" for one sample, two numbers around an x otherwise.
    const struct {
        const char* in;
        bool accepted;
        const char* out;
    } sampling[] = {{"2x2", true, "2x2"},   {"1x1", true, "None"},   {"3x2", true, "3x2"},
                    {"None", true, "None"}, {"2y2", false, "None"},  {"x3", false, "None"},
                    {"3", false, "None"},   {"0x2", false, "None"},  {"17x1", false, "None"}};
    for (const auto& c : sampling) {
        EXPECT_EQ(t->SetParameter(x::string("Super Sampling"), x::any(c.in), nullptr), c.accepted) << c.in;
        ASSERT_TRUE(t->GetParameter(x::string("Super Sampling"), v, nullptr));
        EXPECT_EQ(progressive::Text(v), c.out) << c.in;
    }
    // Commands only while running.
    EXPECT_EQ(t->GetCommandNames(nullptr).size(), 0u);
    EXPECT_FALSE(t->ExecuteCommand(x::string("Stop Tracing"), nullptr));
}

TEST_P(Progressive, SecondInitialisationAndFinishAreRefused) {
    auto* log = new yardstick::NumberLog;
    Stage stage("cornell", 8, log);
    ASSERT_TRUE(stage.Use(Road({})));
    Oxel::RayTracer& tracer = Tracer(stage);
    ASSERT_TRUE(tracer.InitializeThread(0, 0));
    EXPECT_EQ(tracer.GetCommandNames(nullptr).size(), 2u);
    EXPECT_FALSE(tracer.InitializeThread(0, 0));
    const std::string name = GetParam().log_name;
    EXPECT_NE(log->text.find("Warning: " + name + " already initialized.\n"), std::string::npos);
    EXPECT_TRUE(tracer.Finish());
    EXPECT_FALSE(tracer.Finish());
    EXPECT_NE(log->text.find("Warning: " + name + " not properly initialized.\n"), std::string::npos);
}

// One worker's passes (worker 0 of a network client at 7): the weight grows by one a
// pass, every pass logs its line; an image of another size is refused.
TEST_P(Progressive, WorkerPassesAddToTheWeight) {
    auto* log = new yardstick::NumberLog;
    Stage stage("cornell", 8, log);
    ASSERT_TRUE(stage.Use(Road({{"Max Iterations", x::any(3)}})));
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
        EXPECT_TRUE(std::regex_search(log->text, std::regex(GetParam().pass_line(v)))) << v << "\n" << log->text;
    EXPECT_EQ(log->text.find(GetParam().unthreaded_line), std::string::npos) << "only without threads";
    EXPECT_TRUE(tracer.Finish());

    ASSERT_TRUE(tracer.InitializeThread(0, 0));
    x::float_image wrong;
    wrong.resize(8, 9);
    EXPECT_FALSE(tracer.RenderThread(wrong, mutex));
    EXPECT_NE(log->text.find("Error: " + std::string(GetParam().log_name) + ": the image given is not 8x8 pixels.\n"),
              std::string::npos);
    tracer.Finish();
}

// A borrowed image of another size is refused, never written past.
TEST_P(Progressive, BorrowedImageOfAnotherSizeIsRefused) {
    Stage stage("cornell", 8);
    ASSERT_TRUE(stage.Use(Road({{"Max Iterations", x::any(1)}})));
    std::vector<x::rgbf> pixels(7 * 8);
    x::float_image image;
    x::image<x::rgbf>& base = image;
    base.~image();
    new (&base) x::image<x::rgbf>(x::image<x::rgbf>::borrow(pixels.data(), 7, 8));
    ASSERT_TRUE(image.is_borrowed());
    EXPECT_FALSE(Tracer(stage).Render(image));
    EXPECT_FALSE(Tracer(stage).IsInitialized());
}

// The set-up is over and the passes run ("Ray Tracing v/n").
bool Tracing(Oxel::RayTracer& tracer) {
    x::string status;
    tracer.GetProgress(&status);
    return std::string(status.c_str()).rfind("Ray Tracing ", 0) == 0;
}

struct WatchedProgressive : progressive::WatchedRender, ::testing::WithParamInterface<TracerCase> {
    void Load(const char* scene, int size, const Settings& settings, bool measured = false) {
        const TracerCase& c = GetParam();
        WatchedRender::Load(scene, size,
                            progressive::TracerRoad(c.module, With(measured ? c.measured : c.quick, settings)));
    }
};

// Endless passes: the progress text counts to 4294967295; a stop callback runs on the
// render thread and the render goes on; "Stop Tracing Next Pass" in pass 3 lets it
// finish and save (the last component of the name, in the running image folder).
TEST_P(WatchedProgressive, StopNextPassFinishesThePass) {
    Load("cornell", 16, {{"Max Iterations", x::any(-1)}, {"Image Filename", x::any("../next.png")}});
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
    EXPECT_FALSE(tracer.IsInitialized());
}

// A render held in a stop callback on its own thread until released: the state the
// window's Render > Pause leaves a render in.
struct CallbackHold {
    static inline std::atomic<bool> holding{false}, release{false};
    // Asks for the callback and waits until it holds the render (or the render ended).
    static bool Take(Oxel::RayTracer& tracer, std::atomic<bool>& done) {
        holding = false;
        release = false;
        if (!tracer.StopWithCallback(
                [](std::intptr_t) {
                    holding = true;
                    while (!release) std::this_thread::yield();
                },
                0))
            return false;
        while (!done && !holding) std::this_thread::yield();
        return true;
    }
    static void Release() { release = true; }
};

// "Stop Tracing" while a stop callback holds the render (the window's pause) is not
// lost: once the callback returns the render leaves in the pass it was in, instead of
// going on to its last iteration.
TEST_P(WatchedProgressive, AStopWhileACallbackHoldsTheRenderHolds) {
    Load("cornell", 8, {{"Max Iterations", x::any(2000)}, {"Image Filename", x::any("")}});
    Oxel::RayTracer& tracer = Tracer(*stage);
    bool taken = false;
    unsigned at_stop = 0;
    auto& pass = Oxel::PassBuffers::global().progressive_pass;
    x::float_image image;
    ASSERT_TRUE(RenderWatched(image, [&](std::atomic<bool>& done) {
        while (!done && !Tracing(tracer)) std::this_thread::yield();
        ASSERT_TRUE(CallbackHold::Take(tracer, done));
        EXPECT_EQ(tracer.GetCommandNames(nullptr).size(), 2u) << "the render is under way";
        taken = tracer.ExecuteCommand(x::string("Stop Tracing"), nullptr);
        at_stop = pass.load();
        CallbackHold::Release();
    }));
    EXPECT_TRUE(taken);
    EXPECT_EQ(pass.load(), at_stop);
    EXPECT_TRUE(tracer.GetCommandNames(nullptr).empty());
}

// A stop callback asked for as a pass ends, and "Stop Tracing Next Pass" with it (the
// window's progress query, then a stop): the callback runs, and the render ends with
// that pass instead of starting another.
TEST_P(WatchedProgressive, ACallbackAskedAtAPassEndRunsAndTheStopAfterItHolds) {
    auto* held = new testing_modules::PassEndLog<yardstick::NumberLog>;
    held->at = 2;
    delete log;
    log = held;
    Load("cornell", 8, {{"Max Iterations", x::any(-1)}, {"Image Filename", x::any("")}});
    Oxel::RayTracer& tracer = Tracer(*stage);
    static std::atomic<bool> called;
    called = false;
    unsigned at_end = 0;
    x::float_image image;
    ASSERT_TRUE(RenderWatched(image, [&](std::atomic<bool>& done) {
        EXPECT_TRUE(testing_time::wait_until([&] { return held->holding.load() || done.load(); }));
        at_end = Oxel::PassBuffers::global().progressive_pass.load();
        EXPECT_TRUE(tracer.StopWithCallback([](std::intptr_t) { called = true; }, 0));
        EXPECT_TRUE(tracer.ExecuteCommand(x::string("Stop Tracing Next Pass"), nullptr));
        held->released = true;
    }));
    EXPECT_TRUE(called);
    EXPECT_NE(log->text.find("Ray Tracing #" + std::to_string(at_end) + "  : |"), std::string::npos) << log->text;
    EXPECT_EQ(log->text.find("Ray Tracing #" + std::to_string(at_end + 1)), std::string::npos) << log->text;
}

// "Stop Tracing" in the second pass leaves at once: that pass is neither finished nor
// saved, and the image keeps the brightness of a finished one (furnace A reads
// Le / (1 - a) everywhere). The render is held inside the pass while the stop comes
// (a stop sent from here alone could land after the pass's last row on a busy
// machine, and then rightly finish it).
TEST_P(WatchedProgressive, StopInMidPassKeepsTheBrightness) {
    Load("furnace_a_sphere_a50", 32, {{"Max Iterations", x::any(-1)}, {"Image Filename", x::any("stopped.png")}},
         true);
    Oxel::RayTracer& tracer = Tracer(*stage);
    x::float_image image;
    ASSERT_TRUE(RenderWatched(image, [&](std::atomic<bool>& done) {
        while (!done && !(Tracing(tracer) && Oxel::PassBuffers::global().progressive_pass.load() >= 1 &&
                          tracer.GetProgress(nullptr) > 0.3f))
            std::this_thread::yield();
        ASSERT_TRUE(CallbackHold::Take(tracer, done));
        EXPECT_TRUE(tracer.ExecuteCommand(x::string("Stop Tracing"), nullptr));
        CallbackHold::Release();
    }));
    const std::regex started(R"(Ray Tracing #\d+  : \|)"), finished(R"(Ray Tracing #\d+  : \|[o|]{40} \()");
    const auto count = [&](const std::regex& r) {
        return std::distance(std::sregex_iterator(log->text.begin(), log->text.end(), r), std::sregex_iterator());
    };
    EXPECT_EQ(count(started), count(finished) + 1);
    EXPECT_TRUE(std::filesystem::exists(folder / "stopped.png"));
    const double expected = Analytic("furnace_a_sphere_a50", "wall radiance", "inf");
    EXPECT_NEAR(yardstick::PatchMean(image, {0, 0, 1, 1}).g, expected, GetParam().stopped_tolerance * expected);
}

// Eight workers stopped at once in mid-pass by "Stop Tracing" from another thread:
// every row traced by a different number of workers, yet the uniform furnace keeps
// its brightness.
TEST_P(Progressive, EightWorkersStoppedInMidPassKeepTheBrightness) {
    Stage stage("furnace_a_sphere_a50", 32);
    ASSERT_TRUE(stage.Use(
        progressive::TracerRoad(GetParam().module, With(GetParam().measured, {{"Max Iterations", x::any(-1)}}))));
    ASSERT_TRUE(stage.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
    x::float_image image;
    EXPECT_TRUE(progressive::RenderStopped(stage, image, [](Oxel::RayTracer& threaded, std::atomic<bool>& done) {
        while (!done && !(Oxel::PassBuffers::global().progressive_pass.load() >= 1 &&
                          threaded.GetProgress(nullptr) > 0.01f))
            std::this_thread::yield();
        threaded.ExecuteCommand(x::string("Stop Tracing"), nullptr);
    }));
    const double expected = Analytic("furnace_a_sphere_a50", "wall radiance", "inf");
    EXPECT_NEAR(yardstick::PatchMean(image, {0, 0, 1, 1}).g, expected, 0.03 * expected);
}

INSTANTIATE_TEST_SUITE_P(Tracers, Progressive, ::testing::ValuesIn(cases), Name);
INSTANTIATE_TEST_SUITE_P(Tracers, WatchedProgressive, ::testing::ValuesIn(cases), Name);

}  // namespace
