// The photon estimators against closed forms, on every road the render settings'
// methods take: closed furnaces at the infinite-bounce limit, the Cornell box against
// its reference, a floor lit through an absorbing fog (density estimation's volume
// transfer), and the same render drawn again. Each row is a test of its own, so that
// the rows run side by side.
//
// The roads. "Photon Mapping": beside the direct light estimator (the photons' first
// hits left out), alone with the direct light estimator disabled (the photons bring
// everything), and as the secondary estimator of final gathering with and without
// the gathering's light sampling. "Density Estimation": the four methods of the
// render settings that use it, with "Direct Lighting" and the direct light estimator
// as each writes them: the indirect light beside the direct light estimator
// ("Direct Lighting" off), direct and indirect with the estimator disabled
// ("Direct Lighting" on), the secondary estimator of final gathering ("Direct
// Lighting" on), and the module at its defaults beside the estimator. No road sets
// "Photon Mapping"'s "Direct Lighting": every one must be right at the default.
#include "time_limits.h"
#include "gi/yardstick.h"
#include "script_tool.h"

#include "core/math/random.h"
#include "engine/startup/script.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using yardstick::Analytic;
using yardstick::Patches;
using yardstick::Stage;

const std::string pm = "./Irradiance Estimators/Photon Mapping/";
const std::string de = "./Irradiance Estimators/Density Estimation/";
const std::string di = "./Irradiance Estimators/Diffuse Interreflection/";
const std::string refraction_enhanced = "./Direct Light Estimators/Refraction Enhanced/";

bool Verbose() { return std::getenv("YARDSTICK_LOG") != nullptr; }

enum class Way { beside_direct, alone, gathering, gathering_sampled, defaults };

struct Road {
    const char* estimator;  // "Photon Mapping" or "Density Estimation"
    Way way;
    const char* name;
};

// The photon estimator's own settings: its paths, depth and gather count; for final
// gathering its rays.
struct Shooting {
    int paths = 100000, depth = 40, count = 1000, rays = 64;
};

// Makes the road's modules active and sets what its method writes.
bool UseRoad(Stage& stage, const Road& road, const Shooting& s) {
    const bool density = std::string(road.estimator) == "Density Estimation";
    const std::string& at = density ? de : pm;
    yardstick::Road photons;
    photons.irradiance = road.estimator;
    photons.settings = {{at + "Samples per Light", x::any(s.paths)}, {at + "Max Photon Tracing Depth", x::any(s.depth)}};
    if (!density) photons.settings.push_back({at + "Global Photon Count", x::any(s.count)});
    if (density && road.way != Way::defaults)
        photons.settings.push_back({at + "Direct Lighting", x::any(road.way != Way::beside_direct)});
    if (!stage.Use(photons)) return false;
    if (!stage.Set(refraction_enhanced + "Enabled", x::any(road.way != Way::alone))) return false;
    if (road.way != Way::gathering && road.way != Way::gathering_sampled) return true;
    // Every request gathers (no interpolation, no limit on the radiance), one level
    // deep, its rays' hits lit by the photons.
    yardstick::Road gathering;
    gathering.irradiance = "Diffuse Interreflection";
    gathering.settings = {{di + "Secondary Estimator", x::any(road.estimator)},
                          {di + "Light Sampling", x::any(road.way == Way::gathering_sampled)},
                          {di + "Max Recursion Depth", x::any(1)},
                          {di + "Final Gathering Rays", x::any(s.rays)},
                          {di + "Accuracy", x::any(0.0f)},
                          {di + "Radiance Limit", x::any(0.0f)}};
    return stage.Use(gathering);
}

// The mean of every channel of every pixel of the patches, one value per seed, and
// their mean and standard error. Each seed shoots photons of its own.
struct SeedMeans {
    std::vector<double> values;
    double mean = 0, error = 0;
};

SeedMeans Measure(Stage& stage, const std::vector<yardstick::Patch>& patches, int seeds) {
    SeedMeans m;
    x::float_image image;
    for (int s = 1; s <= seeds; ++s) {
        if (!stage.Render(image, s)) return {};
        double sum = 0;
        for (const yardstick::Patch& p : patches) {
            const yardstick::Rgb c = yardstick::PatchMean(image, p.rect);
            sum += c.r + c.g + c.b;
        }
        m.values.push_back(sum / (3.0 * patches.size()));
    }
    for (double v : m.values) m.mean += v / seeds;
    for (double v : m.values) m.error += (v - m.mean) * (v - m.mean);
    m.error = seeds > 1 ? std::sqrt(m.error / (seeds - 1) / seeds) : 0;
    return m;
}

// --- furnaces at the infinite-bounce limit ---

struct FurnaceRow {
    Road road;
    const char* scene;
    int paths;
};

void PrintTo(const FurnaceRow& row, std::ostream* out) { *out << row.road.name << " in " << row.scene; }

// A text as a test name: letters and digits, the rest underscores.
std::string TestName(std::string text) {
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return text;
}

std::string RowName(const ::testing::TestParamInfo<FurnaceRow>& info) {
    return TestName(std::string(info.param.road.name) + "_" + info.param.scene);
}

class PhotonFurnace : public ::testing::TestWithParam<FurnaceRow> {};

// A closed furnace glowing with Le inside, or dark around an omni light, of albedo a:
// its walls read the closed form's infinite series (Le / (1 - a), or the direct
// light over 1 - a), within 0.5 % and three standard errors of the seeds. Forty
// bounces leave out 0.8^41 = 1e-4 of the light.
TEST_P(PhotonFurnace, ReadsTheInfiniteSeries) {
    const FurnaceRow& row = GetParam();
    const double expected = Analytic(row.scene, "wall radiance", "inf");
    ASSERT_FALSE(std::isnan(expected)) << row.scene;
    Stage stage(row.scene, 16);
    ASSERT_TRUE(stage.Loaded()) << row.scene;
    Shooting shooting;
    shooting.paths = testing_time::fewer(row.paths);
    ASSERT_TRUE(UseRoad(stage, row.road, shooting));
    const SeedMeans m = Measure(stage, Patches("surround"), 4);
    ASSERT_EQ(m.values.size(), 4u);
    EXPECT_NEAR(m.mean, expected, testing_time::wider(0.005) * expected + 3 * m.error) << row.road.name << " " << row.scene;
    if (Verbose())
        std::printf("%-40s %-22s %.5f expected %.5f (%+.2f%%) +- %.2f%%\n", row.road.name, row.scene, m.mean, expected,
                    100 * (m.mean / expected - 1), 100 * m.error / expected);
}

const Road photon_roads[] = {
    {"Photon Mapping", Way::beside_direct, "photons beside the direct light"},
    {"Photon Mapping", Way::alone, "photons alone"},
    {"Photon Mapping", Way::gathering, "photons under final gathering"},
    {"Photon Mapping", Way::gathering_sampled, "photons under sampled final gathering"},
};
const Road density_roads[] = {
    {"Density Estimation", Way::beside_direct, "density indirect"},
    {"Density Estimation", Way::alone, "density direct and indirect"},
    {"Density Estimation", Way::gathering, "density under final gathering"},
    {"Density Estimation", Way::defaults, "density at its defaults"},
};

// Paths per source: a path at a = 0.8 leaves about 2.5 times the photons of one at
// 0.5, and a gathering averages the photons of its whole hemisphere (a seed's mean
// then varies by 0.01 %), so those rows shoot fewer.
int PathsFor(const Road& road, const std::string& scene) {
    if (road.way == Way::gathering || road.way == Way::gathering_sampled) return 20000;
    return scene.find("a80") != std::string::npos ? 40000 : 100000;
}

std::vector<FurnaceRow> FurnaceRows() {
    std::vector<FurnaceRow> rows;
    // The photon map gathers on any surface: the exact spheres. The meshes collect on
    // triangle meshes alone: the glowing icosphere and the faceted one around a light.
    for (const Road& r : photon_roads)
        for (const char* scene : {"furnace_a_sphere_a50", "furnace_a_sphere_a80", "furnace_b_a50", "furnace_b_a80"})
            rows.push_back({r, scene, PathsFor(r, scene)});
    for (const Road& r : density_roads)
        for (const char* scene : {"furnace_a_mesh_a50", "furnace_a_mesh_a80", "furnace_c_a50", "furnace_c_a80"})
            rows.push_back({r, scene, PathsFor(r, scene)});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Roads, PhotonFurnace, ::testing::ValuesIn(FurnaceRows()), RowName);

// --- the Cornell box ---

struct BoxRow {
    Road road;
    Shooting shooting;
};

void PrintTo(const BoxRow& row, std::ostream* out) { *out << row.road.name; }

std::string BoxRowName(const ::testing::TestParamInfo<BoxRow>& info) { return TestName(info.param.road.name); }

class PhotonCornellBox : public ::testing::TestWithParam<BoxRow> {};

// The patch means of renders through the kernel's tracer (the threaded one) with the
// photon seeds 5490 to 5489 + seeds: per patch, one mean per seed.
bool ThreadedSeeds(Stage& stage, const std::vector<yardstick::Patch>& patches, int seeds,
                   std::vector<std::vector<yardstick::Rgb>>& per_seed) {
    per_seed.assign(patches.size(), {});
    x::float_image image;
    for (int s = 1; s <= seeds; ++s) {
        for (Oxel::Handle& h : stage.kernel.GetList(Oxel::Kernel::irradiance_estimators))
            if (!h.empty()) h->SetParameter(x::string("Random Seed"), x::any(5489 + s), nullptr);
        if (!stage.kernel.Render(image)) return false;
        for (std::size_t i = 0; i < patches.size(); ++i) per_seed[i].push_back(yardstick::PatchMean(image, patches[i].rect));
    }
    return true;
}

// A channel's mean over the seeds and its standard error.
void SeedStats(const std::vector<yardstick::Rgb>& values, int c, double& mean, double& error) {
    auto channel = [c](const yardstick::Rgb& m) { return c == 0 ? m.r : c == 1 ? m.g : m.b; };
    const double n = static_cast<double>(values.size());
    mean = 0;
    for (const yardstick::Rgb& m : values) mean += channel(m) / n;
    double spread = 0;
    for (const yardstick::Rgb& m : values) spread += (channel(m) - mean) * (channel(m) - mean);
    error = n > 1 ? std::sqrt(spread / (n - 1) / n) : 0;
}

// The nine patches at the reference's resolution (so that each patch holds the
// reference's pixels), rendered on every processor, each seed shooting photons of its
// own: within three standard errors (ours and the reference's) and 2 % of
// reference.tsv, which follows every bounce (twelve leave out far below 1 % in a box
// open at the front). Under a sanitizer the same threads run on a small case (with
// half the photons and 128 x 128 pixels) that only has to land within
// 10 %: there the test is about the threads, and the full case takes most of an hour.
// At 128 x 128 a patch takes other pixels than the reference's (up to 7 % apart, at
// the floor's right and the short block's front, over 16 seeds), and a seed varies by
// up to 7 %: four seeds, as in the full case, keep the standard error's own estimate
// sound, where two seeds that happened to agree left 0.2 % of room.
TEST_P(PhotonCornellBox, PatchesReadTheReference) {
    const BoxRow& row = GetParam();
    const bool small = testing_time::sanitized;
    Stage stage("cornell", small ? 128 : 256);
    ASSERT_TRUE(stage.Loaded());
    Shooting shooting = row.shooting;
    if (small) shooting.paths /= 2;
    ASSERT_TRUE(UseRoad(stage, row.road, shooting));
    ASSERT_TRUE(stage.kernel.ConfigureThreadedRayTracer(0, false, 0, x::string(), -1));
    const std::vector<yardstick::Patch> patches = Patches("cornell");
    const int seeds = 4;
    const double margin = small ? 0.1 : 0.02;
    std::vector<std::vector<yardstick::Rgb>> per_seed;
    ASSERT_TRUE(ThreadedSeeds(stage, patches, seeds, per_seed));
    const auto reference = yardstick::ReadTable("reference.tsv");
    int compared = 0;
    for (std::size_t i = 0; i < patches.size(); ++i)
        for (const auto& r : reference) {
            if (r.size() < 8 || r[0] != "cornell" || r[1] != patches[i].name) continue;
            ++compared;
            for (int c = 0; c < 3; ++c) {
                double mean = 0, error = 0;
                SeedStats(per_seed[i], c, mean, error);
                const double want = std::stod(r[2 + c]), want_error = std::stod(r[5 + c]);
                EXPECT_NEAR(mean, want, 3 * (error + want_error) + margin * want)
                    << row.road.name << ": " << patches[i].name << " channel " << c;
                if (Verbose())
                    std::printf("%-32s %-18s %d %.5f ref %.5f (%+.2f%%) +- %.2f%%\n", row.road.name,
                                patches[i].name.c_str(), c, mean, want, 100 * (mean / want - 1), 100 * error / want);
            }
        }
    EXPECT_EQ(compared, 9);
}

BoxRow Box(const Road& road, int paths, int count, int rays = 0) {
    BoxRow row{road, {}};
    row.shooting.paths = paths;
    row.shooting.depth = 12;
    row.shooting.count = count;
    row.shooting.rays = rays;
    return row;
}

// The photon map's gathers at the camera's hits take in some light of the floor at
// the blocks' feet; 400,000 paths and 200 photons keep that within the bound. Under
// final gathering the photons are averaged over each point's hemisphere: 100,000
// paths, 100 photons and 8 rays (the patches then vary by 0.1 to 0.5 % from seed to
// seed).
const BoxRow box_rows[] = {
    Box(photon_roads[0], 400000, 200),
    Box(photon_roads[2], 100000, 100, 8),
    Box(density_roads[1], 100000, 0),
    Box(density_roads[3], 100000, 0),
};

INSTANTIATE_TEST_SUITE_P(Roads, PhotonCornellBox, ::testing::ValuesIn(box_rows), BoxRowName);

// The photons shot on eight threads (each its own numbers from the seed) light the box
// as those shot on one, on both photon estimators' roads: over four seeds, every
// patch's mean on eight threads lies within three standard errors of the difference
// and 1 % of its mean on one. A test of the threads: under a sanitizer it runs on
// fewer pixels and photons, whose noise four seeds tell too roughly, within 10 %.
TEST(PhotonThreads, EightThreadsLightTheBoxAsOne) {
    const bool small = testing_time::sanitized;
    struct Row {
        Road road;
        int paths;
    };
    const Row rows[] = {{photon_roads[0], small ? 20000 : 100000}, {density_roads[1], small ? 10000 : 40000}};
    for (const Row& row : rows) {
        Stage stage("cornell", small ? 32 : 64);
        ASSERT_TRUE(stage.Loaded());
        Shooting shooting;
        shooting.paths = row.paths;
        shooting.depth = 12;
        shooting.count = 100;
        ASSERT_TRUE(UseRoad(stage, row.road, shooting));
        const std::vector<yardstick::Patch> patches = Patches("cornell");
        const int seeds = 4;
        std::vector<std::vector<yardstick::Rgb>> one, eight;
        ASSERT_TRUE(stage.kernel.ConfigureThreadedRayTracer(1, false, 0, x::string(), -1));
        ASSERT_TRUE(ThreadedSeeds(stage, patches, seeds, one));
        ASSERT_TRUE(stage.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
        ASSERT_TRUE(ThreadedSeeds(stage, patches, seeds, eight));
        for (std::size_t i = 0; i < patches.size(); ++i)
            for (int c = 0; c < 3; ++c) {
                double m1 = 0, e1 = 0, m8 = 0, e8 = 0;
                SeedStats(one[i], c, m1, e1);
                SeedStats(eight[i], c, m8, e8);
                EXPECT_GT(m1, 0) << row.road.name << ": " << patches[i].name;
                EXPECT_NEAR(m8, m1, 3 * std::hypot(e1, e8) + (small ? 0.1 : 0.01) * m1)
                    << row.road.name << ": " << patches[i].name << " channel " << c;
                if (Verbose())
                    std::printf("%-28s %-18s %d one %.5f +- %.2f%% eight %.5f +- %.2f%% (%+.2f%%)\n", row.road.name,
                                patches[i].name.c_str(), c, m1, 100 * e1 / m1, m8, 100 * e8 / m8,
                                100 * (m8 / m1 - 1));
            }
    }
}

// --- volume transfer ---

// The floor under an omni light (intensity I at height H) through a clear slab of
// thickness h filled with fog of extinction sigma: at a point at distance rho from
// the foot of the light, a I cos^3 theta / (pi H^2), times exp(-sigma h / cos theta)
// when the fog attenuates (the values of tests/scenes/make_scenes.sh).
double FloorRadiance(double rho, bool fogged) {
    const double a = 0.5, I = 8, H = 1.5, h = 0.2, sigma = 2;
    const double r = std::sqrt(rho * rho + H * H), cosine = H / r;
    const double e = I * cosine / (r * r);
    return a / M_PI * e * (fogged ? std::exp(-sigma * h / cosine) : 1.0);
}

// "Density Estimation" with its direct light, the direct light estimator disabled:
// with "Compute Volume Transfer" on, the photons cross the fog and the floor reads the
// closed form attenuated along each point's path through the slab; off, the
// unattenuated value. The patches' mean against the closed form averaged over the
// same pixels (the floor point under each pixel's centre), within three standard
// errors of the seeds and 3 %.
TEST(PhotonVolumeTransfer, TheFloorUnderAFogSlabReadsTheClosedForm) {
    EXPECT_NEAR(FloorRadiance(0, false), Analytic("fog_slab", "clear floor centre radiance", "0"), 1e-6);
    EXPECT_NEAR(FloorRadiance(0, true), Analytic("fog_slab", "fogged floor centre radiance", "0"), 1e-6);
    for (bool fogged : {true, false}) {
        Stage stage("fog_slab", 32);
        ASSERT_TRUE(stage.Loaded());
        Shooting shooting;
        shooting.paths = 200000;
        shooting.depth = 5;
        ASSERT_TRUE(UseRoad(stage, density_roads[1], shooting));
        ASSERT_TRUE(stage.Set("./Scenes/Default Scene/Default Global Settings/Compute Volume Transfer", x::any(fogged)));
        const std::vector<yardstick::Patch> patches = Patches("surround");
        // The closed form under the pixels the patches hold.
        double expected = 0;
        int pixels = 0;
        const unsigned w = 32;
        for (const yardstick::Patch& p : patches)
            for (unsigned y = 0; y < w; ++y)
                for (unsigned x = 0; x < w; ++x) {
                    const double u = (x + 0.5) / w, v = (y + 0.5) / w;
                    if (u < p.rect.x0 || u > p.rect.x1 || v < p.rect.y0 || v > p.rect.y1) continue;
                    const x::Ray ray = stage.PixelRay(x, y);
                    const double t = -ray.origin.z / ray.direction.z;
                    const double px = ray.origin.x + t * ray.direction.x, py = ray.origin.y + t * ray.direction.y;
                    expected += FloorRadiance(std::sqrt(px * px + py * py), fogged);
                    ++pixels;
                }
        ASSERT_GT(pixels, 0);
        expected /= pixels;
        const SeedMeans m = Measure(stage, patches, 4);
        ASSERT_EQ(m.values.size(), 4u);
        EXPECT_NEAR(m.mean, expected, 3 * m.error + 0.03 * expected) << (fogged ? "fogged" : "clear");
        if (Verbose())
            std::printf("fog slab %s: %.5f expected %.5f (%+.2f%%) +- %.2f%%\n", fogged ? "fogged" : "clear", m.mean,
                        expected, 100 * (m.mean / expected - 1), 100 * m.error / expected);
    }
}

// --- the same render again ---

std::string Slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A "Density Estimation" render of the Cornell box drawn twice in this process, with
// the program-wide generator moved on between them, and once by oxel-script in a
// process of its own: the three pictures are the same to the bit, for each of two
// seeds; the two seeds' pictures differ.
TEST(DensityEstimationRender, EveryRenderDrawsFromItsOwnSeed) {
    const std::string dir = ::testing::TempDir() + "density_seed_" + std::to_string(getpid()) + "/";
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir + name) << text;
        return dir + name;
    };
    std::string pictures[2];
    for (int seed : {1, 2}) {
        const std::string tag = std::to_string(seed);
        const std::string set_up =
            "message \"Load " + yardstick::SceneFile("cornell") + "\"\n"
            "message \"./Irradiance Estimators/Add Density Estimation\"\n"
            "set \"./Irradiance Estimators/Active\" String \"Density Estimation\"\n"
            "set \"./Irradiance Estimators/Density Estimation/Samples per Light\" Integer 10000\n"
            "set \"./Irradiance Estimators/Density Estimation/Random Seed\" Integer " + tag + "\n"
            "set \"./Scenes/Default Scene/Cameras/Pinhole Camera/Resolution\" String \"32x32\"\n";
        auto render = [&](const std::string& name) {
            return "message \"Render\"\nmessage \"SaveImage " + dir + name + "\"\n";
        };
        const std::string first = write("first" + tag + ".qst", set_up + render("first" + tag + ".pfm"));
        const std::string again = write("again" + tag + ".qst", render("again" + tag + ".pfm"));
        const std::string fresh = write("fresh" + tag + ".qst", set_up + render("fresh" + tag + ".pfm"));

        Stage stage("cornell", 0);
        ASSERT_TRUE(stage.Loaded());
        ASSERT_TRUE(Oxel::ParseScript(x::string(first.c_str()), &stage.kernel, true, nullptr, nullptr));
        for (int i = 0; i < 100000; ++i) x::GlobalRandom.next();
        ASSERT_TRUE(Oxel::ParseScript(x::string(again.c_str()), &stage.kernel, true, nullptr, nullptr));
        const std::string command = "cd '" + dir + "' && '" + ScriptTool() + "' '" + fresh + "' > /dev/null 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

        pictures[seed - 1] = Slurp(dir + "first" + tag + ".pfm");
        ASSERT_GT(pictures[seed - 1].size(), 32u * 32 * 12) << "seed " << seed;
        EXPECT_EQ(Slurp(dir + "again" + tag + ".pfm"), pictures[seed - 1]) << "seed " << seed << ": in one process";
        EXPECT_EQ(Slurp(dir + "fresh" + tag + ".pfm"), pictures[seed - 1]) << "seed " << seed << ": in a fresh process";
    }
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
