// bidirectional_curve: the error curve of the "Bidirectional Path Tracer" on the Cornell
// box: the relative RMS of the nine patch luminances against tests/scenes/reference.tsv
// or FILE (bench/cornell_512.tsv for 512 x 512: patch means move with the resolution),
// as bench/gi_box measures it, and the render time, samples per pixel doubling.
//
//   bidirectional_curve [--resolution N] [--threads T] [--seeds S] [--first-seed K]
//                       [--up-to SPP] [--super-sampling TEXT] [--no-light-tracing]
//                       [--reference FILE]
//
// Through the "Threaded Ray Tracer" on T threads (default 8), each worker renders whole
// passes, so a render holds T x passes samples per pixel: the curve starts at T. Each
// rung is one timed render (after one untimed render of the scene), seed s of a run with
// "Random Seed" K + s; a line per rung and seed, with the load, then per rung the root mean square
// of the seeds' errors and the median time. Beside bench/cycles_box.py --time --ladder
// (the same patches and reference), round by round, in bench/bidirectional_vs_cycles.sh.
#include "gi/progressive_roads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The reference luminances of the patches, from a table of reference.tsv's form.
std::vector<double> Reference(const std::string& file) {
    std::vector<double> out;
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, '\t');) fields.push_back(field);
        rows.push_back(fields);
    }
    for (const yardstick::Patch& p : yardstick::Patches("cornell"))
        for (const auto& r : rows)
            if (r.size() >= 5 && r[0] == "cornell" && r[1] == p.name)
                out.push_back(yardstick::Rgb{std::stod(r[2]), std::stod(r[3]), std::stod(r[4])}.luminance());
    return out;
}

double RelativeRms(const x::float_image& image, const std::vector<double>& reference) {
    const auto patches = yardstick::Patches("cornell");
    double sum = 0;
    for (std::size_t i = 0; i < patches.size(); ++i) {
        const double e = (yardstick::PatchMean(image, patches[i].rect).luminance() - reference[i]) / reference[i];
        sum += e * e;
    }
    return std::sqrt(sum / static_cast<double>(patches.size()));
}

}  // namespace

int main(int argc, char** argv) {
    int resolution = 512, threads = 8, seeds = 1, first_seed = 1, up_to = 256;
    std::string super_sampling = "None";
    bool light_tracing = true;
    std::string reference_file = yardstick::SceneFolder() + "reference.tsv";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (a == "--resolution") resolution = std::max(8, next());
        else if (a == "--threads") threads = std::max(1, next());
        else if (a == "--seeds") seeds = std::max(1, next());
        else if (a == "--first-seed") first_seed = next();
        else if (a == "--up-to") up_to = std::max(1, next());
        else if (a == "--super-sampling" && i + 1 < argc) super_sampling = argv[++i];
        else if (a == "--no-light-tracing") light_tracing = false;
        else if (a == "--reference" && i + 1 < argc) reference_file = argv[++i];
        else {
            std::fprintf(stderr, "bidirectional_curve: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    const std::vector<double> reference = Reference(reference_file);
    if (reference.size() != yardstick::Patches("cornell").size()) return 1;
    std::map<int, std::vector<double>> errors, times;
    // One render with the given passes and seed on a stage of its own (the settings
    // go in before the workers are copied): its seconds (the render alone, building
    // the environment included), or -1 when it fails.
    auto render = [&](int n, int seed, x::float_image& image) {
        yardstick::Stage stage("cornell", resolution, new yardstick::TextLog);
        if (!stage.Use(progressive::Bidirectional({{"Max Iterations", x::any(n)},
                                                    {"Random Seed", x::any(seed)},
                                                    {"Super Sampling", x::any(super_sampling.c_str())},
                                                    {"Light Tracing", x::any(light_tracing)}})) ||
            !stage.kernel.ConfigureThreadedRayTracer(threads, false, 0, x::string(), -1))
            return -1.0;
        const auto start = std::chrono::steady_clock::now();
        if (!stage.kernel.Render(image)) return -1.0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return seconds;
    };
    x::float_image image;
    if (render(1, first_seed, image) < 0) return 1;  // untimed: first touches and caches
    for (int s = 0; s < seeds; ++s) {
        for (int n = 1; n * threads <= up_to; n *= 2) {
            const double seconds = render(n, first_seed + s, image);
            if (seconds < 0) return 1;
            const double rms = RelativeRms(image, reference);
            const int spp = n * threads;
            errors[spp].push_back(rms);
            times[spp].push_back(seconds);
            std::printf("ours: cornell seed %d %5d spp %8.3f s rel RMS %5.2f%% load %s\n", first_seed + s, spp,
                        seconds, 100 * rms, yardstick::LoadAverage().c_str());
            std::fflush(stdout);
        }
    }
    for (auto& [spp, e] : errors) {
        double sq = 0;
        for (double v : e) sq += v * v;
        std::vector<double>& t = times[spp];
        std::sort(t.begin(), t.end());
        std::printf("ours: %d x %d, %d threads, %5d spp: RMS over %zu seed(s) %5.2f%%, median %.3f s\n", resolution,
                    resolution, threads, spp, e.size(), 100 * std::sqrt(sq / e.size()), t[t.size() / 2]);
    }
    return 0;
}
