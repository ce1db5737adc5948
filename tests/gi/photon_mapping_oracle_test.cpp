// "Photon Mapping" on the yardstick scenes of tests/scenes, against closed forms and
// the Cornell box's reference.
#include "time_limits.h"
#include "gi/patch_checks.h"
#include "gi/yardstick.h"

#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using yardstick::Analytic;
using yardstick::Patches;
using yardstick::PatchStat;
using yardstick::Road;
using yardstick::Stage;

const std::string pm = "./Irradiance Estimators/Photon Mapping/";

// "Photon Mapping" with its direct light (no direct light estimator), or without it
// beside "Refraction Enhanced".
Road PhotonRoad(int paths, int depth, int count, bool photons_bring_direct_light) {
    Road road;
    road.irradiance = "Photon Mapping";
    if (photons_bring_direct_light) road.direct.clear();
    road.settings = {{pm + "Samples per Light", x::any(paths)},
                     {pm + "Max Photon Tracing Depth", x::any(depth)},
                     {pm + "Global Photon Count", x::any(count)},
                     {pm + "Direct Lighting", x::any(photons_bring_direct_light)}};
    return road;
}

bool Verbose() { return std::getenv("YARDSTICK_LOG") != nullptr; }

// The photon map's noise is of low frequency: a patch mean varies about as one gather
// does, 1 / sqrt(n) of the value (3.2 % at n = 1000), and over four seeds half that.
// The gather's own bias on a uniform field is a few tenths of a percent (the adaptive
// radius carried from gather to gather), so the mean over every patch and seed is
// held to 1 %, each patch to 5 % (three of its errors).
void ExpectUniform(const std::vector<PatchStat>& stats, double value, const std::string& what) {
    yardstick::ExpectUniform(stats, value, 0.01, what);
}

// --- furnaces ---

// A closed sphere glowing inwards with Le: every wall point receives pi Le straight
// from the rest of the sphere, and a times that again after each bounce. The camera
// sees Le plus what the photons of depths 0 to D bring, Le (1 + a + ... + a^(D+1)).
// On a sphere the gather's disc has no bias of shape: the cap within a chord r of a
// point has the area pi r^2 exactly.
TEST(PhotonMappingOracle, GlowingFurnace) {
    const int depth = 2;
    for (const char* scene : {"furnace_a_sphere_a50", "furnace_a_sphere_a80", "furnace_a_mesh_a50", "furnace_a_mesh_a80"}) {
        Stage stage(scene, 32);
        ASSERT_TRUE(stage.Loaded()) << scene;
        ASSERT_TRUE(stage.Use(PhotonRoad(50000, depth, 1000, true)));
        ExpectUniform(stage.Measure(Patches("surround"), 4), Analytic(scene, "wall radiance", std::to_string(depth + 1)),
                      scene);
    }
}

// A closed sphere with an omni light at its centre: the first photons bring the
// direct term a I / (pi R^2), each bounce a times more (k = D). The photons carry it
// all, or "Refraction Enhanced" brings the direct term and the photons the rest.
TEST(PhotonMappingOracle, LitFurnace) {
    const int depth = 3;
    for (const char* scene : {"furnace_b_a50", "furnace_b_a80"})
        for (bool photons_direct : {true, false}) {
            Stage stage(scene, 32);
            ASSERT_TRUE(stage.Loaded()) << scene;
            ASSERT_TRUE(stage.Use(PhotonRoad(50000, depth, 1000, photons_direct)));
            ExpectUniform(stage.Measure(Patches("surround"), 4), Analytic(scene, "wall radiance", std::to_string(depth)),
                          std::string(scene) + (photons_direct ? " photons alone" : " beside the direct estimator"));
        }
}

// --- sky ---

// Under a uniform sky an upward square of albedo a reads a L, turned with its sky
// frame the same: the sky's photons enter from every direction through a disc over
// the scene, and are no direct light estimator's.
TEST(PhotonMappingOracle, SquareUnderTheSky) {
    for (const char* scene : {"sky_square", "sky_square_turned"}) {
        Stage stage(scene, 32);
        ASSERT_TRUE(stage.Loaded()) << scene;
        ASSERT_TRUE(stage.Use(PhotonRoad(100000, 0, 1000, true)));
        ExpectUniform(stage.Measure(Patches("floor"), 4), Analytic("sky_square", "square radiance", "0"), scene);
    }
}

// --- the Cornell box ---

// The nine patches against the reference, which follows every bounce (what survives
// the thirteen bounces of depth 12 in a box open at the front is far below 1 %), at the reference's resolution, so that each patch holds the same pixels (a
// patch in a soft shadow moves by several percent at a quarter of them). Within
// three standard errors and 3 %, except where the bias of the gather radius sits: the
// fronts of the blocks stand on the bright floor, and a disc at their foot takes in
// floor photons that arrive from their side (the short block's front reads 3 % high,
// 6 % in green from the floor the green wall lights, at 100,000 paths and n = 100;
// it shrinks slowly with the radius).
TEST(PhotonMappingOracle, CornellBox) {
    const auto reference = yardstick::ReadTable("reference.tsv");
    for (bool photons_direct : {false, true}) {
        Stage stage("cornell", 256);
        ASSERT_TRUE(stage.Loaded());
        ASSERT_TRUE(stage.Use(PhotonRoad(testing_time::fewer(100000), 12, 100, photons_direct)));
        std::vector<PatchStat> stats = stage.Measure(Patches("cornell"), 2);
        ASSERT_EQ(stats.size(), 9u);
        int compared = 0;
        for (const PatchStat& s : stats)
            for (const auto& r : reference) {
                if (r.size() < 8 || r[0] != "cornell" || r[1] != s.name) continue;
                ++compared;
                const double want[3] = {std::stod(r[2]), std::stod(r[3]), std::stod(r[4])};
                const double want_error[3] = {std::stod(r[5]), std::stod(r[6]), std::stod(r[7])};
                const double got[3] = {s.mean.r, s.mean.g, s.mean.b};
                const double got_error[3] = {s.error.r, s.error.g, s.error.b};
                const bool corner = s.name == "short block front" || s.name == "tall block front";
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(got[c], want[c], 3 * (got_error[c] + want_error[c]) + testing_time::wider(corner ? 0.08 : 0.03) * want[c])
                        << s.name << " channel " << c << (photons_direct ? " photons alone" : " beside the direct estimator");
                if (Verbose())
                    std::printf("%d %-18s %.5f %.5f %.5f  ref %.5f %.5f %.5f  rel %+.2f%% %+.2f%% %+.2f%%  +- %.2f%%\n",
                                photons_direct, s.name.c_str(), got[0], got[1], got[2], want[0], want[1], want[2],
                                100 * (got[0] / want[0] - 1), 100 * (got[1] / want[1] - 1),
                                100 * (got[2] / want[2] - 1), 100 * got_error[1] / got[1]);
            }
        EXPECT_EQ(compared, 9);
    }
}

// --- caustics ---

// A mirror over the floor sends the light's image down: a caustic, I d / (r^2 +
// d^2)^(3/2) on the floor at r from its centre, d = 2 M - h. Final gathering takes it
// from the photons' caustic map when its secondary estimator keeps one ("Caustics"):
// the same seeds draw the same gathering and the same photons, so the floor's centre
// reads a / pi times the caustic map's estimate there more, and only that (within
// 2 %: the gathering asks from its own point, a hair off the floor). The map
// holds the caustic alone: its estimates over the floor read the closed form (each
// gather of 400 photons within its 5 % noise; their mean over 25 points apart within
// 2 %).
TEST(PhotonMappingOracle, MirrorCausticReachesFinalGathering) {
    const double d = 2 * 1.0 - 0.5, intensity = 8, albedo = 0.5, pi = 3.14159265358979;
    ASSERT_NEAR(Analytic("mirror_caustic", "floor centre caustic irradiance", "0"), intensity / (d * d), 1e-5);
    double centre[2] = {0, 0};
    for (bool caustics : {false, true}) {
        Stage stage("mirror_caustic", 9);
        ASSERT_TRUE(stage.Loaded());
        Road photons = PhotonRoad(200000, 2, 400, false);
        photons.settings.push_back({pm + "Caustics", x::any(caustics)});
        const std::string di = "./Irradiance Estimators/Diffuse Interreflection/";
        Road gathering;
        gathering.irradiance = "Diffuse Interreflection";
        gathering.settings = {{di + "Light Sampling", x::any(true)},
                              {di + "Final Gathering Rays", x::any(100)},
                              {di + "Accuracy", x::any(0.0f)},
                              {di + "Radiance Limit", x::any(0.0f)},
                              {di + "Secondary Estimator", x::any("Photon Mapping")}};
        ASSERT_TRUE(stage.Use(photons) && stage.Use(gathering));
        x::float_image image;
        ASSERT_TRUE(stage.Render(image, 1));
        centre[caustics] = yardstick::PatchMean(image, {0.5, 0.5, 0.5, 0.5}).luminance();
        // The maps stay after the render: the caustic map asked directly.
        Oxel::IrradianceEstimator* photon_mapping = nullptr;
        for (Oxel::Handle& h : stage.kernel.GetList(Oxel::Kernel::irradiance_estimators))
            if (!h.empty() && h->GetModuleName() == "Photon Mapping")
                photon_mapping = dynamic_cast<Oxel::IrradianceEstimator*>(h.get());
        ASSERT_NE(photon_mapping, nullptr);
        photon_mapping->SetThreadCount(1);
        x::shading_color e;
        if (!caustics) {
            EXPECT_FALSE(photon_mapping->EstimateRadiance({0, 0, 0}, {0, 0, 1}, e, 2, nullptr, 0));
            continue;
        }
        ASSERT_TRUE(photon_mapping->EstimateRadiance({0, 0, 0}, {0, 0, 1}, e, 2, nullptr, 0));
        EXPECT_NEAR(centre[1] - centre[0], albedo / pi * e.g, 0.02 * albedo / pi * e.g);
        EXPECT_NEAR(e.g, intensity / (d * d), 0.15 * intensity / (d * d));
        double ratios = 0;
        for (int i = -2; i <= 2; ++i)
            for (int j = -2; j <= 2; ++j) {
                const float x = 0.5f * static_cast<float>(i), y = 0.5f * static_cast<float>(j);
                ASSERT_TRUE(photon_mapping->EstimateRadiance({x, y, 0}, {0, 0, 1}, e, 2, nullptr, 0));
                ratios += e.g / (intensity * d / std::pow(x * x + y * y + d * d, 1.5)) / 25;
            }
        EXPECT_NEAR(ratios, 1, 0.02);
        if (Verbose()) std::printf("caustic map over the closed form: %.4f\n", ratios);
    }
    if (Verbose()) std::printf("floor centre %.5f without caustics, %.5f with\n", centre[0], centre[1]);
}

// --- scale ---

// Radiance does not change with the size of the scene nor the image with the unit of
// power: the box at 0.1 and 100 times its size shows the same patches; emitters 10^4
// times brighter give an image 10^4 times brighter, the same photons followed as far
// (the roulette compares a photon with its own path's start, not with a fixed power).
TEST(PhotonMappingOracle, ScaleChangesNothing) {
    yardstick::ExpectScaledBoxesAlike(yardstick::MeasureScaledBoxes(
        PhotonRoad(50000, 12, 100, true), 64, ::testing::TempDir() + "photon_cornell_brighter.xml"));
}

}  // namespace
