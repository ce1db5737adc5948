// The progressive tracers of whole-image passes ("Bidirectional Path Tracer",
// "Metropolis Light Transport") on the yardsticks: their roads, renders watched or
// stopped from another thread, the running image in a folder of its own, and the
// scenes with analytic values they both check.
#pragma once

#include "gi/yardstick.h"
#include "time_limits.h"

#include "core/image/image.h"
#include "engine/registry/process.h"
#include "engine/render/pass_buffers.h"
#include "engine/scene/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace progressive {

using Settings = std::vector<std::pair<std::string, x::any>>;

// The road of a tracer by module name with its settings (named below the tracer):
// no super sampling, no running image, no estimators (it needs none).
inline yardstick::Road TracerRoad(const std::string& module, const Settings& settings = {}) {
    const std::string at = "./Ray Tracers/" + module + "/";
    yardstick::Road road;
    road.tracer = module;
    road.direct.clear();
    road.settings = {{at + "Super Sampling", x::any("None")}, {at + "Image Filename", x::any("")}};
    for (const auto& s : settings) road.settings.push_back({at + s.first, s.second});
    return road;
}
inline yardstick::Road Bidirectional(const Settings& settings = {}) {
    return TracerRoad("Bidirectional Path Tracer", settings);
}
inline yardstick::Road Metropolis(const Settings& settings = {}) {
    return TracerRoad("Metropolis Light Transport", settings);
}

inline Oxel::RayTracer& Tracer(yardstick::Stage& stage) { return **stage.kernel.GetActiveRayTracerHandle(); }

inline std::string Text(const x::any& v) {
    return v.get_type() == x::value_type::string ? v.get_string().c_str() : "?";
}

// The Cornell box at the reference's resolution (a quarter of it each way, a
// sixteenth of the paths, in a sanitized build) through the tracer's road, rendered
// `renders` times on eight workers, each render with a "Random Seed" of its own (the
// workers' streams differ by their place): the nine patches over the renders. The
// renders run side by side, each in a process of its own, so that the serial part
// of one (a seed phase, the set-up) overlaps the others' workers.
inline std::vector<yardstick::PatchStat> CornellOnWorkers(const std::string& module, const Settings& settings,
                                                          int renders) {
    const auto patches = yardstick::Patches("cornell");
    std::vector<std::vector<double>> results;
    const bool ok = yardstick::InChildren(renders, patches.size() * 3, results, [&](int r, std::vector<double>& out) {
        // Settings reach the workers when they are copied: a stage of its own for each.
        yardstick::Stage stage("cornell", 256 / static_cast<int>(testing_time::noise_growth));
        Settings seeded = settings;
        seeded.push_back({"Random Seed", x::any(1000 * (r + 1))});
        x::float_image image;
        if (!stage.Use(TracerRoad(module, seeded)) ||
            !stage.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1) || !stage.kernel.Render(image))
            return false;
        for (const auto& patch : patches) {
            const yardstick::Rgb m = yardstick::PatchMean(image, patch.rect);
            out.insert(out.end(), {m.r, m.g, m.b});
        }
        return true;
    });
    if (!ok) return {};
    std::vector<std::vector<yardstick::Rgb>> per_render(patches.size());
    for (const std::vector<double>& v : results)
        for (std::size_t i = 0; i < patches.size(); ++i) per_render[i].push_back({v[3 * i], v[3 * i + 1], v[3 * i + 2]});
    return yardstick::Summarize(patches, per_render);
}

// Every channel of the nine patches within three standard errors (the measurement's
// and the reference's) and 2 % of reference.tsv (widened with the noise of fewer
// paths in a sanitized build).
inline void ExpectCornellReference(const std::vector<yardstick::PatchStat>& stats, const std::string& what) {
    ASSERT_EQ(stats.size(), 9u) << what;
    for (const yardstick::PatchStat& s : stats) {
        yardstick::Rgb want, want_error;
        ASSERT_TRUE(yardstick::ReferencePatch("cornell", s.name, want, want_error)) << s.name;
        const double got[3] = {s.mean.r, s.mean.g, s.mean.b}, error[3] = {s.error.r, s.error.g, s.error.b};
        const double ref[3] = {want.r, want.g, want.b}, ref_error[3] = {want_error.r, want_error.g, want_error.b};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], ref[c], 3 * std::hypot(error[c], ref_error[c]) + testing_time::wider(0.02) * ref[c])
                << what << " " << s.name << " channel " << c;
        if (std::getenv("YARDSTICK_LOG"))
            std::printf("%s %-18s %+.2f%% %+.2f%% %+.2f%%  +- %.2f%% %.2f%% %.2f%%\n", what.c_str(), s.name.c_str(),
                        100 * (got[0] / ref[0] - 1), 100 * (got[1] / ref[1] - 1), 100 * (got[2] / ref[2] - 1),
                        100 * error[0] / ref[0], 100 * error[1] / ref[1], 100 * error[2] / ref[2]);
    }
}

// Every emitter of the stage's scene `factor` times brighter.
inline void ScaleEmitters(yardstick::Stage& stage, float factor) {
    for (auto& m : stage.Scene().models) {
        auto* model = dynamic_cast<Oxel::Model*>(m.get());
        if (!model || model->emittance.empty()) continue;
        x::any v;
        EXPECT_TRUE(model->emittance->GetParameter(x::string("Power"), v, nullptr));
        EXPECT_TRUE(model->emittance->SetParameter(x::string("Power"), x::any(v.get_real() * factor), nullptr));
    }
}

// The darkest and brightest green channel of the image.
inline void GreenRange(const x::float_image& image, double& lowest, double& highest) {
    lowest = 1, highest = 0;
    for (std::uint32_t y = 0; y < image.rows(); ++y)
        for (std::uint32_t x = 0; x < image.columns(); ++x) {
            lowest = std::min<double>(lowest, image.at(x, y).g);
            highest = std::max<double>(highest, image.at(x, y).g);
        }
}

// A render of the stage's kernel (threaded or not) while `stop(tracer, done)` runs on
// another thread, the pass counter at 0 to begin with.
template <class Stopper>
bool RenderStopped(yardstick::Stage& stage, x::float_image& image, Stopper stop) {
    Oxel::RayTracer& tracer = Tracer(stage);
    std::atomic<bool> done{false};
    Oxel::PassBuffers::global().progressive_pass = 0;
    std::thread stopper([&] { stop(tracer, done); });
    const bool ok = stage.kernel.Render(image, false);
    done = true;
    stopper.join();
    return ok;
}

// The scenes with an analytic value both tracers read within 1 %: furnace A
// (Le / (1 - a)), furnace B (a I / (pi R^2) / (1 - a)) and the square under the sky
// (a L) in the middle of the view.
struct AnalyticCase {
    const char* scene;
    const char* quantity;
    yardstick::Rect rect;
    bool sky() const { return rect.x0 > 0; }
    // The square needs pixels enough to cover its patch.
    int resolution() const { return sky() ? 32 : 16; }
};
inline const AnalyticCase analytic_cases[] = {{"furnace_a_sphere_a50", "wall radiance", {0, 0, 1, 1}},
                                              {"furnace_b_a80", "wall radiance", {0, 0, 1, 1}},
                                              {"sky_square", "square radiance", {0.2733, 0.2733, 0.7267, 0.7267}}};

// Renders without threads while `watch` runs on another thread; the running image
// goes to a folder of its own.
struct WatchedRender : ::testing::Test {
    yardstick::NumberLog* log = new yardstick::NumberLog;
    std::unique_ptr<yardstick::Stage> stage;
    std::filesystem::path folder;

    void Load(const char* scene, int size, const yardstick::Road& road) {
        stage = std::make_unique<yardstick::Stage>(scene, size, log);
        ASSERT_TRUE(stage->Loaded());
        ASSERT_TRUE(stage->Use(road));
        Oxel::PassBuffers::global().progressive_pass = 0;
        folder = std::filesystem::temp_directory_path() / ("progressive_" + std::to_string(::getpid()));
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

}  // namespace progressive
