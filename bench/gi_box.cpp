// gi_box: the global-illumination methods side by side on two scenes, the Cornell
// box of tests/scenes/ at 256 x 256 and examples/box.qzx at its 320 x 240.
//
//   gi_box [REPEATS] [--png FOLDER] [--only TEXT]... [--scene TEXT]... [--threads N,N...]
//          [--until PERCENT] [--rung-seconds S] [--hash] [--settings FILE]...
//
// With --settings a render-settings file (a preset of Interface/render/RenderSettings/) is a
// method of its own, named by the file's stem, loaded over each scene's settings.
//
// With --hash every render's float image is hashed and the hash printed on a line of
// its own ("image hash", scene, method, threads, hash), to check that a faster path
// gives the same pictures bit for bit.
//
// Each method renders each scene through the "Threaded Ray Tracer" on 1, 2, 4 threads
// and one per processor (--threads: those counts instead; best of REPEATS, default 1,
// after one untimed render); the efficiency is the camera rays per second per thread
// against one thread's.
// A line gives the wall time; per second, the camera rays (the image's pixels times
// the camera's lens samples, before antialiasing), the rays the environment traced
// to their closest hit (camera, scattered and gathering rays, and the shadow
// segments of "Refraction Enhanced", which asks for the blocker) and its any-hit
// shadow tests (the photons and gathering of later methods add their own columns);
// and, where tests/scenes/reference.tsv holds the scene, the relative RMS error of
// the nine patch means against the reference and the time the method's settings
// ladder needs to reach 5 % and 2 % ("-": not reached; --until stops the ladder at
// another error, --rung-seconds after the first rung that took longer; the photon
// methods' error is the mean over four renders with photons of their own seeds, since
// one render reads its own noise). A method that estimates
// indirect light adds its rung settings (photons, gathering rays, passes) to the
// table below; the direct-light road has one rung: it has no indirect light, and its
// error is what is missing. A method that shoots photons before the render adds the
// shooting's own time (the same shooting alone, on the scene's environment, on the
// line's threads) and the photons it stored per second of it; the wall time includes
// the shooting. A method
// that gathers ("Diffuse Interreflection") adds its gatherings and interpolations per
// second of the render, from its statistics block; with the tracer's irradiance
// precomputation pass (blocks of 8 pixels) it is a method of its own; with a photon
// map as its secondary estimator, one level deep, it is the photon map plus final
// gathering of the render settings.
// "Bidirectional Path Tracer" renders whole passes on every worker, so its camera
// samples are pixels x passes x workers; its ladder doubles the passes. With --png
// each method's render on all threads is written to FOLDER (display curve 1/2.2);
// with --only, only the methods whose names hold one of the texts run, with --scene
// only the scenes whose labels do.
// "Density Estimation" (10,000 paths per source, the detail chosen by its pilot pass)
// gives its shooting's photon paths per second instead, and a line of its own per
// scene: the seconds of its pilot pass, main pass and mesh building (on the last
// line's threads), and the RMS
// error of each rung of its ladder on all threads, to see whether it keeps falling
// (the meshes' smoothing reaches less far as the photons grow denser).
// "Metropolis Light Transport" (bidirectional paths with and without "Redistribution",
// which there allows reusing a sub-path; camera paths with and without the energy
// redistribution) renders whole passes on every worker too: its camera/s
// column counts the mutations of all workers per second; it adds the acceptance
// ratio over them and the seconds of its seed phase (a render of no pass: building
// the environment and 100,000 seed paths on thread 0). Its ladder doubles the passes.
// The scenes are the Cornell box, its narrow-gap variant (both with references) and
// examples/box.qzx.
#include "gi/yardstick.h"

#include "core/accel/photon_map.h"
#include "engine/system/platform.h"
#include "modules/irradiance-estimators/density_shooting.h"
#include "modules/irradiance-estimators/photon_shooting.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef OXEL_EXAMPLES_FOLDER
#define OXEL_EXAMPLES_FOLDER "examples"
#endif

namespace {

using Settings = std::vector<std::pair<std::string, x::any>>;

struct Method {
    const char* name;
    yardstick::Road road;
    // Settings added rung by rung, cheapest first, for the time to an error; an empty
    // rung is the road as it stands.
    std::vector<Settings> rungs;
    // Photon paths per source and depth of the shooting before the render (0: none).
    int photon_paths = 0, photon_depth = 0;
    // The shooting is density estimation's passes, not the photon map's.
    bool density = false;
    // Metropolis light transport: mutations, acceptance and the seed phase.
    bool metropolis = false;
    // An irradiance estimator made active first (with its settings in the road), so
    // that the road's estimator finds it in the kernel's list: final gathering's
    // secondary estimator.
    const char* secondary = nullptr;
    // Renders whose errors are averaged for a rung's error, each with photons of its
    // own seed: one render of a photon map reads its own noise, which a larger map
    // need not beat; the mean over seeds is the error the method makes.
    int seeds = 1;
    // A render-settings file (a preset) loaded over the scene's settings instead of
    // the road.
    std::string settings_file = {};
};

const std::string pm = "./Irradiance Estimators/Photon Mapping/";

std::vector<Method> Methods() {
    std::vector<Method> m;
    m.push_back({"direct-light road", yardstick::Road{}, {{}}});
    // 200,000 paths from each source, the 100 nearest photons per gather, twelve
    // bounces (the reference follows every bounce); direct light from "Refraction
    // Enhanced", so the photons' first hits stay out of the gathers. Every rung shoots
    // with the same seed, so that a larger map holds the paths of the smaller ones.
    yardstick::Road photons;
    photons.irradiance = "Photon Mapping";
    photons.settings = {{pm + "Samples per Light", x::any(200000)},
                        {pm + "Global Photon Count", x::any(100)},
                        {pm + "Max Photon Tracing Depth", x::any(12)}};
    std::vector<Settings> ladder;
    for (int paths : {12500, 25000, 50000, 100000, 200000})
        ladder.push_back({{pm + "Samples per Light", x::any(paths)}});
    Method photon_mapping{"Photon Mapping", photons, ladder, 200000, 12};
    photon_mapping.seeds = 4;
    m.push_back(photon_mapping);
    {
        // Final gathering: 100 rays at "Accuracy" 0.25 with light sampling, eight
        // levels (what the box keeps past the ninth bounce is far below 1 %), without
        // and with the precomputation pass; the ladder, cheapest first, doubles the
        // rays and tightens the accuracy.
        const std::string di = "./Irradiance Estimators/Diffuse Interreflection/";
        yardstick::Road road;
        road.irradiance = "Diffuse Interreflection";
        road.settings = {{di + "Light Sampling", x::any(true)},
                         {di + "Max Recursion Depth", x::any(8)},
                         {di + "Final Gathering Rays", x::any(100)},
                         {di + "Accuracy", x::any(0.25f)},
                         {di + "Radiance Limit", x::any(0.0f)}};
        auto rung = [&](int rays, float accuracy) {
            return Settings{{di + "Final Gathering Rays", x::any(rays)}, {di + "Accuracy", x::any(accuracy)}};
        };
        const std::vector<Settings> ladder = {rung(50, 0.5f), {}, rung(200, 0.1f), rung(200, 0.05f)};
        m.push_back({"Diffuse Interreflection", road, ladder});
        road.settings.push_back({"./Ray Tracers/Standard Ray Tracer/Irradiance Precomputation", x::any(8)});
        m.push_back({"DI + precomputation", road, ladder});
    }
    {
        // Photon map plus final gathering (the render settings' software road): one
        // level of 100 gathering rays at "Accuracy" 0.25 with light sampling, the
        // rays' hits lit by a photon map of 100,000 paths per source and its 100
        // nearest photons, twelve bounces. The ladder is the route a user takes to a
        // smaller error, cheapest first: the cache's interpolation holds most of the
        // error at 0.25 (one knob at a time from the road on the Cornell box, 8
        // threads: "Accuracy" 0.1 takes the error from 2.9 % to 0.6 %, 400 rays leave
        // it at 3.1 %, 400,000 paths at 2.7 %, 50 or 200 photons per gather at 2.7 and
        // 3.1 %), so the accuracy is raised ("High") before the rays and the paths.
        const std::string di = "./Irradiance Estimators/Diffuse Interreflection/";
        yardstick::Road road;
        road.irradiance = "Diffuse Interreflection";
        road.settings = {{pm + "Samples per Light", x::any(100000)},
                         {pm + "Global Photon Count", x::any(100)},
                         {pm + "Max Photon Tracing Depth", x::any(12)},
                         {di + "Secondary Estimator", x::any("Photon Mapping")},
                         {di + "Light Sampling", x::any(true)},
                         {di + "Max Recursion Depth", x::any(1)},
                         {di + "Final Gathering Rays", x::any(100)},
                         {di + "Accuracy", x::any(0.25f)},
                         {di + "Radiance Limit", x::any(0.0f)}};
        auto rung = [&](int rays, float accuracy, int paths) {
            return Settings{{di + "Final Gathering Rays", x::any(rays)},
                            {di + "Accuracy", x::any(accuracy)},
                            {pm + "Samples per Light", x::any(paths)}};
        };
        Method method{"PM + final gathering", road,
                      {rung(50, 0.5f, 50000), rung(50, 0.25f, 50000), {}, rung(50, 0.1f, 50000),
                       rung(100, 0.1f, 100000), rung(200, 0.1f, 200000), rung(400, 0.05f, 400000)}};
        method.secondary = "Photon Mapping";
        m.push_back(method);
        // Without light sampling the rays' hits take their direct light from the photons.
        method.name = "PM + final gathering, photons' direct";
        method.road.settings.push_back({di + "Light Sampling", x::any(false)});
        m.push_back(method);
    }
    {
        // The bidirectional tracer, one sample per pixel and pass, with and without
        // light tracing; passes double rung by rung.
        const std::string bd = "./Ray Tracers/Bidirectional Path Tracer/";
        for (bool light_tracing : {true, false}) {
            yardstick::Road road;
            road.tracer = "Bidirectional Path Tracer";
            road.direct.clear();
            road.settings = {{bd + "Super Sampling", x::any("None")},
                             {bd + "Image Filename", x::any("")},
                             {bd + "Light Tracing", x::any(light_tracing)},
                             {bd + "Max Iterations", x::any(4)}};
            std::vector<Settings> ladder;
            for (int passes : {1, 2, 4, 8, 16, 32, 64, 128, 256})
                ladder.push_back({{bd + "Max Iterations", x::any(passes)}});
            m.push_back({light_tracing ? "BDPT" : "BDPT, no light tr.", road, ladder});
        }
    }
    {
        // Metropolis light transport, 50,000 seed paths per batch, 8 mutations per
        // pixel and pass; passes double rung by rung.
        const std::string ml = "./Ray Tracers/Metropolis Light Transport/";
        const struct {
            const char* name;
            bool bidirectional, redistribution;
        } modes[] = {{"MLT", true, true},
                     {"MLT, no redistr.", true, false},
                     {"MLT camera, redistr.", false, true},
                     {"MLT camera, no redistr.", false, false}};
        for (const auto& mode : modes) {
            yardstick::Road road;
            road.tracer = "Metropolis Light Transport";
            road.direct.clear();
            road.settings = {{ml + "Super Sampling", x::any("None")},
                             {ml + "Image Filename", x::any("")},
                             {ml + "Bidirectional", x::any(mode.bidirectional)},
                             {ml + "Redistribution", x::any(mode.redistribution)},
                             {ml + "Max Iterations", x::any(4)}};
            std::vector<Settings> ladder;
            for (int passes : {1, 2, 4, 8, 16, 32, 64, 128, 256})
                ladder.push_back({{ml + "Max Iterations", x::any(passes)}});
            Method method{mode.name, road, ladder};
            method.metropolis = true;
            m.push_back(method);
        }
    }
    {
        // Density estimation beside "Refraction Enhanced" (the meshes keep no first
        // hits), twelve bounces; the ladder doubles the paths.
        const std::string de = "./Irradiance Estimators/Density Estimation/";
        yardstick::Road road;
        road.irradiance = "Density Estimation";
        road.settings = {{de + "Samples per Light", x::any(10000)},
                         {de + "Max Photon Tracing Depth", x::any(12)},
                         {de + "Direct Lighting", x::any(false)}};
        std::vector<Settings> ladder;
        for (int paths : {2500, 5000, 10000, 20000, 40000, 80000, 160000})
            ladder.push_back({{de + "Samples per Light", x::any(paths)}});
        Method density{"Density Estimation", road, ladder, 10000, 12};
        density.seeds = 4;
        density.density = true;
        m.push_back(density);
    }
    return m;
}

const std::string bidirectional_passes = "./Ray Tracers/Bidirectional Path Tracer/Max Iterations";
const std::string metropolis_passes = "./Ray Tracers/Metropolis Light Transport/Max Iterations";

// The mutations of every "Mutations: n , ... acceptance ratio: r%" line of a log and
// how many of them were accepted.
void MutationCounts(const std::string& log, double& mutations, double& accepted) {
    mutations = accepted = 0;
    for (std::size_t at = log.find("Mutations: "); at != std::string::npos; at = log.find("Mutations: ", at + 1)) {
        const double n = std::atof(log.c_str() + at + 11);
        const std::size_t r = log.find("acceptance ratio: ", at);
        if (r == std::string::npos) break;
        mutations += n;
        accepted += n * std::atof(log.c_str() + r + 18) / 100;
    }
}

// The display curve of batch mode, for looking at the pictures.
x::shading_color Display(const x::shading_color& c) {
    auto f = [](float v) { return v > 0 ? std::pow(v, 1 / 2.2f) : 0.0f; };
    return x::shading_color(f(c.r), f(c.g), f(c.b));
}

struct Scene {
    const char* label;
    std::string file;
    int resolution;     // square resolution set on the camera; 0 keeps the file's
    const char* reference;  // scene name in reference.tsv, or null
};

// The nine patch means of reference.tsv for a scene (luminance), empty when absent.
std::vector<double> Reference(const char* scene) {
    std::vector<double> out;
    if (!scene) return out;
    const auto rows = yardstick::ReadTable("reference.tsv");
    for (const yardstick::Patch& p : yardstick::Patches("cornell"))
        for (const auto& r : rows)
            if (r.size() >= 5 && r[0] == scene && r[1] == p.name)
                out.push_back(yardstick::Rgb{std::stod(r[2]), std::stod(r[3]), std::stod(r[4])}.luminance());
    if (out.size() != yardstick::Patches("cornell").size()) out.clear();
    return out;
}

double RelativeRms(const x::float_image& image, const std::vector<double>& reference) {
    const auto patches = yardstick::Patches("cornell");
    double sum = 0;
    for (std::size_t i = 0; i < patches.size(); ++i) {
        double m = yardstick::PatchMean(image, patches[i].rect).luminance();
        double e = (m - reference[i]) / reference[i];
        sum += e * e;
    }
    return std::sqrt(sum / static_cast<double>(patches.size()));
}

// The totals of the last final gathering statistics block in a log (0 without one).
void GatheringCounts(const std::string& log, double& gatherings, double& interpolations) {
    gatherings = interpolations = 0;
    const std::size_t at = log.rfind("Total Gatherings : ");
    if (at == std::string::npos) return;
    gatherings = std::atof(log.c_str() + at + 19);
    const std::size_t i = log.find("Total Interpolations : ", at);
    if (i != std::string::npos) interpolations = std::atof(log.c_str() + i + 23);
}

struct Run {
    bool ok = false;
    double seconds = 0, traced = 0, shadow = 0, rms = -1, gatherings = 0, interpolations = 0;
    // Metropolis light transport: mutations and acceptances of the timed render, and
    // the seconds of a render of no pass (the seed phase).
    double mutations = 0, accepted = 0, seed_seconds = -1;
    unsigned columns = 0, rows = 0;
    int lens = 1;
    // Camera samples per pixel of every lens sample: passes times workers for a
    // tracer of whole-image passes.
    double samples = 1;
};

// --hash: print a hash of every render's image.
bool print_hashes = false;

// One method with extra settings on one scene at a thread count: best of `repeats`
// timed renders.
Run Measure(const Scene& scene, const Method& method, const Settings& extra, int threads, int repeats,
            const std::vector<double>& reference, const std::string& png = std::string()) {
    Run run;
    auto* log = new yardstick::NumberLog;
    yardstick::Stage stage(scene.file, scene.resolution, log);
    yardstick::Road road = method.road;
    for (const auto& s : extra) road.settings.push_back(s);
    if (!method.settings_file.empty()) {
        if (!stage.Loaded() || !stage.kernel.LoadRenderSettings(x::string(method.settings_file.c_str()), nullptr))
            return run;
    } else if (method.secondary) {
        yardstick::Road first;
        first.irradiance = method.secondary;
        if (!stage.Loaded() || !stage.Use(first)) return run;
    }
    if (!stage.Loaded() || (method.settings_file.empty() && !stage.Use(road))) return run;
    run.lens = std::max(1, stage.Camera()->GetLensSampleCount());
    x::any passes;
    if (stage.kernel.GetParameterByPath(x::string(bidirectional_passes.c_str()), passes, nullptr))
        run.samples = double(passes.get_integer()) * threads;
    if (!stage.kernel.ConfigureThreadedRayTracer(threads, false, 0, x::string(), -1)) return run;
    x::float_image image;
    if (!stage.kernel.Render(image)) return run;  // untimed: first touches and caches
    run.seconds = 1e30;
    for (int i = 0; i < repeats; ++i) {
        log->text.clear();
        auto start = std::chrono::steady_clock::now();
        if (!stage.kernel.Render(image)) return run;
        run.seconds = std::min(run.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        yardstick::RayCounts(log->text, run.traced, run.shadow);
        GatheringCounts(log->text, run.gatherings, run.interpolations);
        if (method.metropolis) MutationCounts(log->text, run.mutations, run.accepted);
    }
    if (method.metropolis) {
        // The seed phase alone: the same render with no pass. The setting goes in
        // before the workers are copied (a later one reaches the first copy only).
        yardstick::Stage seeding(scene.file, scene.resolution, new yardstick::TextLog);
        road.settings.push_back({metropolis_passes, x::any(0)});
        if (seeding.Use(road) && seeding.kernel.ConfigureThreadedRayTracer(threads, false, 0, x::string(), -1)) {
            auto start = std::chrono::steady_clock::now();
            x::float_image none;
            seeding.kernel.Render(none);
            run.seed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    if (print_hashes) {
        // FNV-1a over the float pixels: a rewrite that keeps the order of operations
        // keeps every hash (one thread: more interleave the workers' passes).
        std::uint64_t h = 1469598103934665603ull;
        const unsigned char* b = reinterpret_cast<const unsigned char*>(image.pixels());
        for (std::size_t i = 0, n = image.element_count() * sizeof(x::rgbf); i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
        std::printf("image hash %s %s %d thread(s) %016llx\n", scene.label, method.name, threads,
                    static_cast<unsigned long long>(h));
    }
    run.columns = image.columns();
    run.rows = image.rows();
    if (method.metropolis && run.columns > 0 && run.rows > 0)
        run.samples = run.mutations / (double(run.columns) * run.rows * run.lens);
    if (!reference.empty()) {
        run.rms = RelativeRms(image, reference);
        for (int seed = 1; seed < method.seeds; ++seed) {
            for (Oxel::Handle& h : stage.kernel.GetList(Oxel::Kernel::irradiance_estimators))
                if (!h.empty()) h->SetParameter(x::string("Random Seed"), x::any(5489 + seed), nullptr);
            x::float_image other;
            if (!stage.kernel.Render(other)) return run;
            run.rms += RelativeRms(other, reference);
        }
        run.rms /= method.seeds;
    }
    if (!png.empty()) stage.kernel.SaveImage(x::string(png.c_str()), image, &Display, 0);
    run.ok = true;
    return run;
}

// The photon shooting of a method alone on the scene's environment, built as a render
// on `threads` threads builds it: seconds (best of `repeats`) and photons stored.
struct Shot {
    double seconds = -1;
    double photons = 0;
    double passes[3] = {0, 0, 0};  // density estimation: pilot pass, main pass, building
};
Shot Shoot(const Scene& scene, const Method& method, int repeats, int threads) {
    Shot shot;
    if (method.photon_paths <= 0) return shot;
    yardstick::Stage stage(scene.file, scene.resolution, new yardstick::TextLog);
    x::iconnector<Oxel::Environment> environment = *stage.kernel.GetActiveEnvironmentHandle();
    if (!stage.Loaded() || !stage.Scene().PrepareEnvironment(environment)) return shot;
    yardstick::TextLog log;
    shot.seconds = 1e30;
    environment->SetThreadCount(static_cast<unsigned>(threads));
    if (method.density) {
        Oxel::DensityShooting passes;
        passes.threads = static_cast<unsigned>(threads);
        passes.samples = static_cast<std::uint32_t>(method.photon_paths);
        passes.max_depth = static_cast<std::uint32_t>(method.photon_depth);
        passes.direct_lighting = false;
        for (int i = 0; i < repeats; ++i) {
            passes.shooting = true;
            passes.Run(*environment, *stage.Scene().GetGlobalSettings(), log);
            const double s = passes.seconds[0] + passes.seconds[1] + passes.seconds[2];
            if (s < shot.seconds) {
                shot.seconds = s;
                for (int k = 0; k < 3; ++k) shot.passes[k] = passes.seconds[k];
            }
        }
        // Photon paths shot, every source alike.
        shot.photons = double(passes.normaliser) * passes.SourceCount();
        environment->Finish();
        return shot;
    }
    x::PhotonMap map;
    map.SetThreadCount(threads);
    Oxel::GlobalPhotonShooting shooting(map);
    shooting.threads = static_cast<unsigned>(threads);
    shooting.paths = static_cast<std::uint32_t>(method.photon_paths);
    shooting.max_depth = static_cast<std::uint32_t>(method.photon_depth);
    for (int i = 0; i < repeats; ++i) {
        auto start = std::chrono::steady_clock::now();
        shooting.Shoot(*environment, *stage.Scene().GetGlobalSettings(), log, "Photon Shooting : |");
        shot.seconds = std::min(shot.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    shot.photons = map.stored();
    environment->Finish();
    return shot;
}


}  // namespace

int main(int argc, char** argv) {
    int repeats = 1;
    std::string png_folder;
    std::vector<std::string> only, scene_filter, settings_files;
    std::vector<int> thread_counts;
    double until = 0.02, rung_seconds = 1e30;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--png" && i + 1 < argc) {
            png_folder = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            only.push_back(argv[++i]);
        } else if (arg == "--scene" && i + 1 < argc) {
            scene_filter.push_back(argv[++i]);
        } else if (arg == "--threads" && i + 1 < argc) {
            for (const char* at = argv[++i]; *at;) {
                char* end = nullptr;
                const long n = std::strtol(at, &end, 10);
                if (end == at) break;
                if (n >= 1 && n <= 1024) thread_counts.push_back(static_cast<int>(n));
                at = *end == ',' ? end + 1 : end;
            }
        } else if (arg == "--until" && i + 1 < argc) {
            until = std::max(0.0, std::atof(argv[++i]) / 100);
        } else if (arg == "--rung-seconds" && i + 1 < argc) {
            rung_seconds = std::max(0.0, std::atof(argv[++i]));
        } else if (arg == "--hash") {
            print_hashes = true;
        } else if (arg == "--settings" && i + 1 < argc) {
            settings_files.push_back(argv[++i]);
        } else {
            repeats = std::max(1, std::atoi(argv[i]));
        }
    }
    // A settings file's method is named by the file's stem ("Final" for
    // Interface/render/RenderSettings/Final.xml).
    std::vector<std::string> settings_names;
    for (const std::string& file : settings_files) {
        const std::string stem = file.substr(file.find_last_of('/') + 1);
        settings_names.push_back(stem.substr(0, stem.rfind('.')));
    }
    const int processors = GetProcessorCount();
    const Scene scenes[] = {
        {"Cornell box", yardstick::SceneFile("cornell"), 256, "cornell"},
        {"Cornell gap", yardstick::SceneFile("cornell_gap"), 256, "cornell_gap"},
        {"examples/box.qzx", std::string(OXEL_EXAMPLES_FOLDER) + "/box.qzx", 0, nullptr},
    };
    std::printf("gi_box: %d processors, load %s at the start, best of %d\n", processors,
                yardstick::LoadAverage().c_str(), repeats);
    std::printf("%-17s %-23s %7s %9s %10s %5s %10s %10s %8s %7s %7s %8s %10s %9s %9s %7s %7s\n", "scene", "method",
                "threads", "wall s", "camera/s", "eff", "rays/s", "any-hit/s", "rel RMS", "t(5%)", "t(2%)", "shoot s",
                "photons/s", "gather/s", "interp/s", "accept", "seed s");
    int status = 0;
    for (const Scene& scene : scenes) {
        bool wanted = scene_filter.empty();
        for (const std::string& text : scene_filter) wanted = wanted || std::string(scene.label).find(text) != std::string::npos;
        if (!wanted) continue;
        const std::vector<double> reference = Reference(scene.reference);
        std::vector<Method> methods = Methods();
        for (std::size_t f = 0; f < settings_files.size(); ++f) {
            Method preset{settings_names[f].c_str(), yardstick::Road{}, {{}}};
            preset.settings_file = settings_files[f];
            methods.push_back(preset);
        }
        for (const Method& method : methods) {
            bool chosen = only.empty();
            for (const std::string& text : only) chosen = chosen || std::string(method.name).find(text) != std::string::npos;
            if (!chosen) continue;
            Shot shot;
            std::vector<int> counts = {1, 2, 4};
            if (processors > 4) counts.push_back(processors);
            if (!thread_counts.empty()) counts = thread_counts;
            double one_thread = 0;  // camera rays per second on one thread
            for (int threads : counts) {
                shot = Shoot(scene, method, repeats, threads);
                char shoot[16] = "-", rate[16] = "-";
                if (shot.seconds >= 0) {
                    std::snprintf(shoot, sizeof shoot, "%.3f", shot.seconds);
                    std::snprintf(rate, sizeof rate, "%.3g", shot.photons / shot.seconds);
                }
                // The method as it stands; then its rungs in turn until 2 % is reached,
                // for the times to 5 % and 2 %.
                std::string png;
                if (!png_folder.empty() && threads == processors) {
                    png = png_folder + "/" + (scene.reference ? scene.reference : "box") + "_" + method.name + ".png";
                    for (char& c : png)
                        if (c == ' ' || c == ',') c = '_';
                }
                Run run = Measure(scene, method, {}, threads, repeats, reference, png);
                double t5 = -1, t2 = -1;
                for (std::size_t rung = 0; run.ok && run.rms >= 0 && rung < method.rungs.size(); ++rung) {
                    const Run r = method.rungs[rung].empty() ? run
                                                             : Measure(scene, method, method.rungs[rung], threads,
                                                                       repeats, reference);
                    if (!r.ok) break;
                    if (r.rms <= 0.05 && t5 < 0) t5 = r.seconds;
                    if (r.rms <= 0.02 && t2 < 0) t2 = r.seconds;
                    if (r.rms <= until || r.seconds > rung_seconds) break;
                }
                if (!run.ok) {
                    std::printf("%-17s %-23s %7d  failed\n", scene.label, method.name, threads);
                    status = 1;
                    continue;
                }
                char rms[16] = "no ref", a[16] = "-", b[16] = "-";
                if (run.rms >= 0) std::snprintf(rms, sizeof rms, "%.1f%%", 100 * run.rms);
                if (t5 >= 0) std::snprintf(a, sizeof a, "%.2fs", t5);
                if (t2 >= 0) std::snprintf(b, sizeof b, "%.2fs", t2);
                const double camera = double(run.columns) * run.rows * run.lens * run.samples;
                if (threads == 1) one_thread = camera / run.seconds;
                char efficiency[16] = "-", gathered[16] = "-", interpolated[16] = "-";
                if (one_thread > 0)
                    std::snprintf(efficiency, sizeof efficiency, "%.0f%%",
                                  100 * camera / run.seconds / (threads * one_thread));
                if (run.gatherings > 0) {
                    std::snprintf(gathered, sizeof gathered, "%.3g", run.gatherings / run.seconds);
                    std::snprintf(interpolated, sizeof interpolated, "%.3g", run.interpolations / run.seconds);
                }
                char accept[16] = "-", seed[16] = "-";
                if (method.metropolis && run.mutations > 0) {
                    std::snprintf(accept, sizeof accept, "%.1f%%", 100 * run.accepted / run.mutations);
                    std::snprintf(seed, sizeof seed, "%.3f", run.seed_seconds);
                }
                std::printf("%-17s %-23s %7d %9.3f %10.3g %5s %10.3g %10.3g %8s %7s %7s %8s %10s %9s %9s %7s %7s\n",
                            scene.label, method.name, threads, run.seconds, camera / run.seconds, efficiency,
                            run.traced / run.seconds, run.shadow / run.seconds, rms, a, b, shoot, rate, gathered,
                            interpolated, accept, seed);
                std::fflush(stdout);
            }
            if (method.photon_paths > 0 && !method.density && !reference.empty()) {
                std::printf("%-17s %-20s rel RMS by paths per source on %d threads:", scene.label, method.name,
                            processors);
                for (const Settings& rung : method.rungs) {
                    const Run r = Measure(scene, method, rung, processors, 1, reference);
                    std::printf(" %d: %.2f%%", rung.front().second.get_integer(), r.ok ? 100 * r.rms : -1.0);
                }
                std::printf("\n");
            }
            if (method.density) {
                std::printf("%-17s %-20s passes: pilot %.3f s, main %.3f s, building %.3f s", scene.label, method.name,
                            shot.passes[0], shot.passes[1], shot.passes[2]);
                if (!reference.empty()) {
                    std::printf("; rel RMS by paths per source on %d threads:", processors);
                    for (const Settings& rung : method.rungs) {
                        const Run r = Measure(scene, method, rung, processors, 1, reference);
                        std::printf(" %d: %.2f%%", rung.front().second.get_integer(), r.ok ? 100 * r.rms : -1.0);
                    }
                }
                std::printf("\n");
            }
        }
    }
    return status;
}
