// "Density Estimation" on the yardstick scenes of tests/scenes, against closed forms
// and the Cornell box's reference.
#include "time_limits.h"
#include "gi/patch_checks.h"
#include "gi/yardstick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The meshes' noise is of low frequency (a patch holds a few smoothed elements) and
// averages out over the image: uniform fields are checked patch by patch and on the mean.
using yardstick::ExpectUniform;
using yardstick::Analytic;
using yardstick::Patches;
using yardstick::PatchStat;
using yardstick::Road;
using yardstick::Stage;

const std::string de = "./Irradiance Estimators/Density Estimation/";

bool Verbose() { return std::getenv("YARDSTICK_LOG") != nullptr; }

// "Density Estimation" with its direct light (no direct light estimator), or without
// it beside "Refraction Enhanced".
Road DensityRoad(int paths, int depth, bool photons_bring_direct_light) {
    Road road;
    road.irradiance = "Density Estimation";
    if (photons_bring_direct_light) road.direct.clear();
    road.settings = {{de + "Samples per Light", x::any(paths)},
                     {de + "Max Photon Tracing Depth", x::any(depth)},
                     {de + "Direct Lighting", x::any(photons_bring_direct_light)}};
    return road;
}

// The picture as a PPM beside the test's temporary files (for a look, when asked).
void Dump(const x::float_image& image, const std::string& name) {
    if (!Verbose()) return;
    const std::string file = ::testing::TempDir() + name + ".ppm";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6 %u %u 255\n", image.columns(), image.rows());
    for (unsigned y = 0; y < image.rows(); ++y)
        for (unsigned x = 0; x < image.columns(); ++x) {
            const x::rgbf& p = image.at(x, y);
            for (float c : {p.r, p.g, p.b}) std::fputc(int(255 * std::pow(std::min(std::max(c, 0.0f), 1.0f), 1 / 2.2f) + 0.5f), f);
        }
    std::fclose(f);
    std::printf("picture: %s\n", file.c_str());
}

// A scene of tests/scenes with some text replaced, written where the test may write.
std::string Edited(const std::string& scene, const std::vector<std::pair<std::string, std::string>>& replace,
                   const std::string& name) {
    const std::string file = ::testing::TempDir() + "density_" + name + ".xml";
    EXPECT_TRUE(yardstick::EditScene(scene, replace, file)) << scene;
    return file;
}

// --- furnaces ---

// A closed mesh sphere glowing inwards with Le: the camera sees Le and the meshes the
// light of the photons' depths 0 to D, Le (a + ... + a^(D+1)). One shooting's mean
// varies by about 1 % (where its photons happen to land): eight seeds.
TEST(DensityEstimationOracle, GlowingFurnace) {
    const int depth = 2;
    for (const char* scene : {"furnace_a_mesh_a50", "furnace_a_mesh_a80"}) {
        Stage stage(scene, 32);
        ASSERT_TRUE(stage.Loaded()) << scene;
        ASSERT_TRUE(stage.Use(DensityRoad(50000, depth, true)));
        ExpectUniform(stage.Measure(Patches("surround"), 8), Analytic(scene, "wall radiance", std::to_string(depth + 1)),
                      0.01, scene);
    }
}

// The same mesh sphere (R = 1) dark, with an omni light of intensity I = 8 at its
// centre: a I / (pi R^2) (1 + a + ... + a^D), the photons bringing it all or, beside
// "Refraction Enhanced", all but the first term (eight seeds, as above).
TEST(DensityEstimationOracle, LitFurnace) {
    const int depth = 3;
    const std::string light =
        "<Object Identifier=\"./Lights/Default Light\" Label=\"Default Light\" Name=\"\" Type=\"Light\">\n"
        "<Object Identifier=\"Omni Light\" Label=\"Omni Light\" Name=\"\" Type=\"Emittance\">\n"
        "<Object Identifier=\"./Radiance/Constant Texture\" Label=\"Constant Texture\" Name=\"\" Type=\"Texture\">\n"
        "<Parameter Name=\"Color\" Type=\"RGB\" Value=\"8 8 8\"/>\n</Object>\n"
        "<Parameter Name=\"Attenuation\" Type=\"String\" Value=\"Inverse Square\"/>\n</Object>\n"
        "<Parameter Name=\"Frame\" Type=\"Transform\" Value=\"1 0 0 0 0 1 0 0 0 0 1 0 \"/>\n</Object>\n";
    for (const char* a : {"50", "80"}) {
        const std::string scene = Edited(std::string("furnace_a_mesh_a") + a,
                                         {{"Name=\"\" Type=\"Texture\">\n<Parameter Name=\"Color\" Type=\"RGB\" Value=\"1 1 1\"/>",
                                           "Name=\"\" Type=\"Texture\">\n<Parameter Name=\"Color\" Type=\"RGB\" Value=\"0 0 0\"/>"},
                                          {"<Object Identifier=\"./Cameras/Pinhole Camera\"",
                                           light + "<Object Identifier=\"./Cameras/Pinhole Camera\""}},
                                         std::string("lit_furnace_") + a);
        const double albedo = std::stod(a) / 100;
        double expected = 0;
        for (int k = 0; k <= depth; ++k) expected += std::pow(albedo, k);
        expected *= albedo * 8 / M_PI;
        for (bool photons_direct : {true, false}) {
            Stage stage(scene, 32);
            ASSERT_TRUE(stage.Loaded()) << scene;
            ASSERT_TRUE(stage.Use(DensityRoad(100000, depth, photons_direct)));
            ExpectUniform(stage.Measure(Patches("surround"), 8), expected, 0.01,
                          std::string("lit furnace a") + a + (photons_direct ? " photons alone" : " beside the direct estimator"));
        }
    }
}

// --- sky ---

// Under a uniform sky L an upward square of albedo a reads a L, turned with its sky
// frame the same; the white open-top box's floor reads L once the photons go deep.
TEST(DensityEstimationOracle, UnderTheSky) {
    struct Case {
        const char* scene;
        int depth, seeds;
        double value, tolerance;
    };
    // Half the light leaves the box at each bounce: after 16, 1.5e-5 is left. The
    // box's floor holds the few paths that entered the opening, each met many times
    // by its bounces, so that a patch moves by about 4 % from shooting to shooting and
    // the mean by 1 %: sixteen seeds, and 1.5 % there.
    const Case cases[] = {{"sky_square", 0, 1, Analytic("sky_square", "square radiance", "0"), 0.01},
                          {"sky_square_turned", 0, 1, Analytic("sky_square", "square radiance", "0"), 0.01},
                          {"sky_box", 16, 16, Analytic("sky_box", "box radiance", "inf"), 0.015},
                          {"sky_box_turned", 16, 16, Analytic("sky_box", "box radiance", "inf"), 0.015}};
    for (const Case& c : cases) {
        Stage stage(c.scene, 32);
        ASSERT_TRUE(stage.Loaded()) << c.scene;
        ASSERT_TRUE(stage.Use(DensityRoad(c.seeds > 1 ? 50000 : 400000, c.depth, true)));
        ExpectUniform(stage.Measure(Patches("floor"), c.seeds), c.value, c.tolerance, c.scene);
    }
}

// --- the Cornell box ---

// The nine patches against the reference (which follows every bounce; what survives
// depth 12 in a box open at the front is far below 1 %), at its resolution, with
// the photons bringing the direct light or "Refraction Enhanced" beside them: within
// three standard errors and 3 %.
// The nine patches against the reference of `scene` in reference.tsv, within three
// standard errors (ours and the reference's) and 3 %.
void ExpectReference(const std::vector<PatchStat>& stats, const std::string& scene, const std::string& what) {
    const auto reference = yardstick::ReadTable("reference.tsv");
    int compared = 0;
    for (const PatchStat& s : stats)
        for (const auto& r : reference) {
            if (r.size() < 8 || r[0] != scene || r[1] != s.name) continue;
            ++compared;
            const double want[3] = {std::stod(r[2]), std::stod(r[3]), std::stod(r[4])};
            const double want_error[3] = {std::stod(r[5]), std::stod(r[6]), std::stod(r[7])};
            const double got[3] = {s.mean.r, s.mean.g, s.mean.b};
            const double got_error[3] = {s.error.r, s.error.g, s.error.b};
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], want[c], 3 * (got_error[c] + want_error[c]) + 0.03 * want[c])
                    << scene << " " << s.name << " channel " << c << what;
            if (Verbose())
                std::printf("%s%s %-18s %.5f %.5f %.5f  ref %.5f %.5f %.5f  rel %+.2f%% %+.2f%% %+.2f%%  +- %.2f%%\n",
                            scene.c_str(), what.c_str(), s.name.c_str(), got[0], got[1], got[2], want[0], want[1],
                            want[2], 100 * (got[0] / want[0] - 1), 100 * (got[1] / want[1] - 1),
                            100 * (got[2] / want[2] - 1), 100 * got_error[1] / got[1]);
        }
    EXPECT_EQ(compared, 9) << scene;
}

// The nine patches against the reference (which follows every bounce; what survives
// depth 12 in a box open at the front is far below 1 %), at its resolution, with
// the photons bringing the direct light or "Refraction Enhanced" beside them.
TEST(DensityEstimationOracle, CornellBox) {
    for (bool photons_direct : {false, true}) {
        Stage stage("cornell", 256);
        ASSERT_TRUE(stage.Loaded());
        ASSERT_TRUE(stage.Use(DensityRoad(100000, 12, photons_direct)));
        x::float_image image;
        std::vector<PatchStat> stats = stage.Measure(Patches("cornell"), 2, 1, &image);
        Dump(image, photons_direct ? "cornell_photons_alone" : "cornell_beside_the_direct_estimator");
        ASSERT_EQ(stats.size(), 9u);
        ExpectReference(stats, "cornell", photons_direct ? " photons alone" : " beside the direct estimator");
    }
}

// The box with a glass ball on the short block and a mirror ball on the floor, beside
// "Refraction Enhanced", "Caustics" off and on: the nine patches (the floor in front
// of and beside the balls among them) against the reference; with caustics on, the
// light the balls focus is counted once, in the caustic map and not on the meshes.
TEST(DensityEstimationOracle, CornellBoxWithGlass) {
    for (bool caustics : {false, true}) {
        Stage stage("cornell_glass", 256);
        ASSERT_TRUE(stage.Loaded());
        Road road = DensityRoad(100000, 12, false);
        road.settings.push_back({de + "Caustics", x::any(caustics)});
        road.settings.push_back({de + "Caustic Count", x::any(100)});
        ASSERT_TRUE(stage.Use(road));
        x::float_image image;
        std::vector<PatchStat> stats = stage.Measure(Patches("cornell"), 2, 1, &image);
        Dump(image, caustics ? "cornell_glass_caustics" : "cornell_glass");
        ASSERT_EQ(stats.size(), 9u);
        ExpectReference(stats, "cornell_glass", caustics ? " caustics" : " no caustics");
    }
}

// --- scale ---

// Radiance does not change with the size of the scene nor the image with the unit of
// power: the box at 0.1 and 100 times its size shows the same patches (the automatic
// detail and its smallest value follow the scene's size); emitters 10^4 times
// brighter give an image 10^4 times brighter.
TEST(DensityEstimationOracle, ScaleChangesNothing) {
    yardstick::ExpectScaledBoxesAlike(yardstick::MeasureScaledBoxes(
        DensityRoad(50000, 12, true), 64, ::testing::TempDir() + "density_cornell_brighter.xml"));
}

}  // namespace
