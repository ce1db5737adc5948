// subpaths: the kernel path tracer's sub-paths on the Cornell box of tests/scenes/
// (256 x 256), beside the standard tracer's direct-light render of the same box.
//
//   subpaths [PAIRS] [--cornell SAMPLES]
//
// Each thread owns a context and traces PAIRS camera and light sub-path pairs
// (default 200000 per thread; camera sub-paths through the image's pixels in turn);
// one line per thread count (1 and one per processor) gives the wall time, the pairs
// per second and the rays per second the environment traced (its own count, printed
// when it is finished). The direct-light line is a "Threaded Ray Tracer" render with
// "Refraction Enhanced" (no irradiance estimator), rays per second counting its
// closest-hit rays and its shadow tests.
//
// --cornell SAMPLES: also the camera-only estimator of the tests
// (tests/pathtracer/estimators.h) with SAMPLES paths per patch and thread, against
// the reference patch means, one line per patch and channel: mean, standard error
// over the threads, reference, difference in per cent and in standard errors.
#include "gi/yardstick.h"
#include "pathtracer/estimators.h"

#include "engine/system/platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Run {
    bool ok = false;
    double seconds = 0, pairs = 0, rays = 0;
};

// Sub-path pairs on `threads` threads: the environment built afresh for them, and
// finished afterwards so that it reports the rays it traced.
Run SubPaths(int threads, long pairs) {
    Run run;
    auto* log = new yardstick::TextLog;
    yardstick::Stage stage("cornell", 256, log);
    Oxel::PathTracer prepared;
    if (!path_scene::PrepareLoaded(stage, prepared, static_cast<unsigned>(threads))) return run;
    std::vector<Oxel::PathTracer> contexts(static_cast<std::size_t>(threads), prepared);
    for (int i = 0; i < threads; ++i) {
        contexts[i].threadIndex = i;
        contexts[i].random->seed(static_cast<std::uint32_t>(1 + i));
    }
    auto work = [&](int i) {
        Oxel::PathTracer& t = contexts[i];
        Oxel::PathHits camera_hits, light_hits;
        Oxel::PathVertices camera_vertices, light_vertices;
        for (long p = 0; p < pairs; ++p) {
            float x = static_cast<float>(p % t.imageWidth), y = static_cast<float>((p / t.imageWidth) % t.imageHeight);
            t.TraceCameraSubPath(x, y, camera_hits, camera_vertices);
            t.TraceLightSubPath(light_hits, light_vertices);
        }
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) running.emplace_back(work, i);
    for (std::thread& t : running) t.join();
    run.seconds = Seconds(start);
    run.pairs = double(pairs) * threads;
    log->text.clear();
    stage.kernel.GetActiveEnvironmentHandle()->get()->Finish();
    double shadow = 0;
    yardstick::RayCounts(log->text, run.rays, shadow);
    run.ok = run.rays > 0;
    return run;
}

// The standard tracer's direct-light render of the box: best of two after an untimed one.
Run DirectLight(int threads) {
    Run run;
    auto* log = new yardstick::TextLog;
    yardstick::Stage stage("cornell", 256, log);
    if (!stage.Use(yardstick::Road{}) ||
        !stage.kernel.ConfigureThreadedRayTracer(threads, false, 0, x::string(), -1))
        return run;
    x::float_image image;
    if (!stage.kernel.Render(image)) return run;
    run.seconds = 1e30;
    for (int i = 0; i < 2; ++i) {
        log->text.clear();
        const auto start = std::chrono::steady_clock::now();
        if (!stage.kernel.Render(image)) return run;
        const double s = Seconds(start);
        if (s < run.seconds) {
            run.seconds = s;
            double traced = 0, shadow = 0;
            yardstick::RayCounts(log->text, traced, shadow);
            run.rays = traced + shadow;
        }
    }
    run.pairs = double(image.columns()) * image.rows();
    run.ok = true;
    return run;
}

// The camera-only estimator against the reference, `samples` paths per patch and thread.
void Cornell(int threads, int samples) {
    yardstick::Stage stage("cornell", 256);
    Oxel::PathTracer prepared;
    if (!path_scene::PrepareLoaded(stage, prepared, static_cast<unsigned>(threads))) return;
    const std::vector<yardstick::Patch> patches = yardstick::Patches("cornell");
    const int n = static_cast<int>(patches.size());
    std::vector<std::vector<std::pair<int, int>>> pixels(patches.size());
    for (std::size_t i = 0; i < patches.size(); ++i)
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const double u = (x + 0.5) / 256, v = (y + 0.5) / 256;
                const yardstick::Rect& r = patches[i].rect;
                if (u >= r.x0 && u <= r.x1 && v >= r.y0 && v <= r.y1) pixels[i].push_back({x, y});
            }
    const auto start = std::chrono::steady_clock::now();
    const auto images = estimators::Batches(prepared, threads, n, 1, [&](Oxel::PathTracer& t, estimators::Image& image) {
        Oxel::PathHits hits;
        Oxel::PathVertices vertices;
        for (std::size_t i = 0; i < patches.size(); ++i) {
            const auto& list = pixels[i];
            const std::uint32_t count = static_cast<std::uint32_t>(list.size());
            for (int s = 0; s < samples; ++s) {
                const auto& p = list[Oxel::IndexOf(t.Random().next() * static_cast<float>(count), count)];
                float px = static_cast<float>(p.first), py = static_cast<float>(p.second);
                t.TraceCameraSubPath(px, py, hits, vertices);
                image.Add(static_cast<int>(i), 0, estimators::CameraOnly(t, hits, vertices), 1.0 / samples);
            }
        }
    });
    std::printf("\ncamera-only estimator, %d x %d paths per patch (%.1f s), against reference.tsv:\n", threads,
                samples, Seconds(start));
    const auto reference = yardstick::ReadTable("reference.tsv");
    int within = 0, checked = 0;
    for (int i = 0; i < n; ++i) {
        const yardstick::PatchStat s = estimators::Measure(images, {(i + 0.25) / n, 0, (i + 0.75) / n, 1});
        for (const auto& r : reference) {
            if (r.size() < 8 || r[0] != "cornell" || r[1] != patches[i].name) continue;
            const double mean[3] = {s.mean.r, s.mean.g, s.mean.b}, error[3] = {s.error.r, s.error.g, s.error.b};
            for (int c = 0; c < 3; ++c) {
                const double want = std::stod(r[2 + c]), spread = std::hypot(error[c], std::stod(r[5 + c]));
                const double off = mean[c] - want;
                const bool ok = std::fabs(off) <= 3 * spread && std::fabs(off) <= 0.03 * want;
                within += ok;
                ++checked;
                std::printf("  %-18s %c %.5f +- %.5f  ref %.5f  %+6.2f%%  %+5.2f se%s\n", patches[i].name.c_str(),
                            "rgb"[c], mean[c], error[c], want, 100 * off / want, off / spread, ok ? "" : "  <--");
            }
        }
    }
    std::printf("  %d of %d channels within 3 standard errors and 3 %%\n", within, checked);
}

}  // namespace

int main(int argc, char** argv) {
    long pairs = 200000;
    int cornell = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cornell") == 0 && i + 1 < argc)
            cornell = std::max(1, std::atoi(argv[++i]));
        else
            pairs = std::max(1L, std::atol(argv[i]));
    }
    const int processors = std::max(1, GetProcessorCount());
    std::printf("subpaths: Cornell box 256 x 256, %d processors, load %s at the start, %ld pairs per thread\n",
                processors, yardstick::LoadAverage().c_str(), pairs);
    std::printf("%-28s %7s %9s %12s %12s %9s\n", "", "threads", "wall s", "pairs/s", "rays/s", "rays/pair");
    int status = 0;
    for (int threads : {1, processors}) {
        const Run r = SubPaths(threads, pairs);
        if (!r.ok) {
            std::printf("%-28s %7d  failed\n", "sub-path pairs", threads);
            status = 1;
            continue;
        }
        std::printf("%-28s %7d %9.3f %12.4g %12.4g %9.2f\n", "sub-path pairs", threads, r.seconds, r.pairs / r.seconds,
                    r.rays / r.seconds, r.rays / r.pairs);
    }
    for (int threads : {1, processors}) {
        const Run r = DirectLight(threads);
        if (!r.ok) {
            std::printf("%-28s %7d  failed\n", "direct light (standard)", threads);
            status = 1;
            continue;
        }
        std::printf("%-28s %7d %9.3f %12.4g %12.4g %9.2f\n", "direct light (standard)", threads, r.seconds,
                    r.pairs / r.seconds, r.rays / r.seconds, r.rays / r.pairs);
    }
    std::printf("(direct light: pairs/s are pixels per second, rays/pair rays per pixel)\n");
    if (cornell) Cornell(processors, cornell);
    return status;
}
