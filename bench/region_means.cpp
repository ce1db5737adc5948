// region_means: a scene's big regions (the patches of tests/scenes/patches.tsv of
// its family: "cornell", "box", "outdoor", "textured") rendered with the scene's own
// settings, a render-settings file or the bidirectional tracer, over seeds rendered
// side by side, each in a process of its own.
//
//   region_means SCENE [--settings FILE] [--size WxH] [--threads N] [--seeds N]
//                [--first-seed S] [--bidirectional PASSES] [--png FILE] [--table]
//
// SCENE is a scene of tests/scenes/ by name or a path (its file name without the
// extension names the family). --settings loads a render-settings file (a preset of
// Interface/render/RenderSettings/) over the scene's own; --bidirectional renders the
// "Bidirectional Path Tracer" with that many passes, one sample per pixel each, on
// one thread per seed. Each line gives a region's luminance over the pixels that lie
// wholly inside it (yardstick::Inside) and its standard error over the seeds; then
// the seconds of the slowest seed's render.
// --table prints the lines of tests/scenes/regions.tsv instead (scene, region,
// size, luminance, standard error), --png writes the first seed's picture through the
// display curve 1/2.2.
//
//   region_means examples/box.qzx --size 64x48 --bidirectional 256 --seeds 16 --table
//
// is how the stored references of the example scenes are made (see regions.tsv).
#include "gi/progressive_roads.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

x::shading_color Display(const x::shading_color& c) {
    auto f = [](float v) { return v > 0 ? std::pow(v, 1 / 2.2f) : 0.0f; };
    return x::shading_color(f(c.r), f(c.g), f(c.b));
}

std::string Family(const std::string& scene) {
    std::string name = scene.substr(scene.find_last_of('/') + 1);
    return name.substr(0, name.find('.'));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: region_means SCENE [--settings FILE] [--size WxH] [--threads N] [--seeds N] "
                             "[--first-seed S] [--bidirectional PASSES] [--png FILE] [--table]\n");
        return 2;
    }
    const std::string scene = argv[1];
    std::string settings, size, png;
    int threads = 1, seeds = 4, first = 1, passes = 0;
    bool table = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == "--settings" && more) settings = argv[++i];
        else if (arg == "--size" && more) size = argv[++i];
        else if (arg == "--threads" && more) threads = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--seeds" && more) seeds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--first-seed" && more) first = std::atoi(argv[++i]);
        else if (arg == "--bidirectional" && more) passes = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--png" && more) png = argv[++i];
        else if (arg == "--table") table = true;
        else {
            std::fprintf(stderr, "region_means: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (table && size.empty()) {
        std::fprintf(stderr, "region_means: --table needs --size\n");
        return 2;
    }
    const std::string family = Family(scene);
    const std::vector<yardstick::Patch> patches = yardstick::Patches(family);
    if (patches.empty()) {
        std::fprintf(stderr, "region_means: patches.tsv has no regions of \"%s\"\n", family.c_str());
        return 1;
    }
    std::vector<std::vector<double>> results;
    const bool ok = yardstick::InChildren(seeds, patches.size() + 1, results, [&](int s, std::vector<double>& out) {
        yardstick::Stage stage(scene, 0);
        if (!stage.Loaded()) return false;
        if (!size.empty() && !stage.Camera()->SetParameter(x::string("Resolution"), x::any(size.c_str()), nullptr))
            return false;
        if (!settings.empty() && !stage.kernel.LoadRenderSettings(x::string(settings.c_str()), nullptr)) return false;
        const int seed = first + s;
        x::float_image image;
        const auto start = std::chrono::steady_clock::now();
        if (passes > 0) {
            if (!stage.Use(progressive::Bidirectional({{"Max Iterations", x::any(passes)}})) ||
                !stage.Render(image, seed))
                return false;
        } else {
            for (Oxel::Handle& h : stage.kernel.GetList(Oxel::Kernel::irradiance_estimators))
                if (!h.empty()) h->SetParameter(x::string("Random Seed"), x::any(5489 + 100 * seed), nullptr);
            for (Oxel::Handle& h : stage.kernel.GetList(Oxel::Kernel::ray_tracers))
                if (!h.empty()) h->SetParameter(x::string("Random Seed"), x::any(5489 + 100 * seed), nullptr);
            if (!stage.kernel.ConfigureThreadedRayTracer(threads, false, 0, x::string(), -1) ||
                !stage.kernel.Render(image))
                return false;
            image.normalize();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const yardstick::Patch& p : patches)
            out.push_back(yardstick::PatchMean(image, yardstick::Inside(p.rect, image.columns(), image.rows())).luminance());
        out.push_back(seconds);
        if (s == 0 && !png.empty()) stage.kernel.SaveImage(x::string(png.c_str()), image, &Display, 0);
        return true;
    });
    if (!ok) {
        std::fprintf(stderr, "region_means: a render failed\n");
        return 1;
    }
    double slowest = 0;
    for (const auto& r : results) slowest = std::max(slowest, r.back());
    for (std::size_t i = 0; i < patches.size(); ++i) {
        double sum = 0, squares = 0;
        for (const auto& r : results) sum += r[i];
        const double mean = sum / seeds;
        for (const auto& r : results) squares += (r[i] - mean) * (r[i] - mean);
        const double error = seeds > 1 ? std::sqrt(squares / (seeds - 1) / seeds) : 0;
        if (table)
            std::printf("%s\t%s\t%s\t%.7g\t%.4g\n", family.c_str(), patches[i].name.c_str(), size.c_str(), mean, error);
        else
            std::printf("%-22s %10.5f +- %8.5f (%.2f%%)\n", patches[i].name.c_str(), mean, error,
                        mean > 0 ? 100 * error / mean : 0.0);
    }
    if (!table) std::printf("slowest render %.2f s (%d seeds, %d thread(s))\n", slowest, seeds, threads);
    return 0;
}
