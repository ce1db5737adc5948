// The sub-paths against closed forms and the reference: the camera-only path tracer
// and the light tracer of estimators.h, written from the sub-paths alone, read the
// white furnaces, the sky and the Cornell box of tests/scenes/. The depth limit is
// far beyond what Russian roulette lets through, so the series are complete.
#include "pathtracer/furnace_checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using estimators::ExpectUniform;
using estimators::Furnace;
using estimators::Image;
using estimators::Measure;
using yardstick::Analytic;
using yardstick::PatchStat;
using testing_time::fewer;
using testing_time::wider;

constexpr int batches = 8;

TEST(SubPathEstimators, FurnaceAWithBothEstimators) {
    for (const char* scene : {"furnace_a_sphere_a50", "furnace_a_sphere_a80", "furnace_a_mesh_a50", "furnace_a_mesh_a80"}) {
        Furnace stage(scene);
        ASSERT_TRUE(stage.wide) << scene;
        Oxel::PathTracer tracer;
        ASSERT_TRUE(path_scene::PrepareLoaded(stage, tracer, batches)) << scene;
        const double expected = Analytic(scene, "wall radiance", "inf");
        ExpectUniform(estimators::CameraOnlyImages(tracer, batches, fewer(100)), expected, wider(0.01),
                      std::string(scene) + " camera");
        ExpectUniform(estimators::LightTracerImages(tracer, batches, fewer(50000)), expected, wider(0.01),
                      std::string(scene) + " light");
    }
}

// A point light is never hit by a camera path: furnace B is the light tracer's.
TEST(SubPathEstimators, FurnaceBWithTheLightTracer) {
    for (const char* scene : {"furnace_b_a50", "furnace_b_a80"}) {
        Furnace stage(scene);
        ASSERT_TRUE(stage.wide) << scene;
        Oxel::PathTracer tracer;
        ASSERT_TRUE(path_scene::PrepareLoaded(stage, tracer, batches)) << scene;
        ExpectUniform(estimators::LightTracerImages(tracer, batches, 50000), Analytic(scene, "wall radiance", "inf"),
                      0.01, std::string(scene) + " light");
    }
}

// Under a uniform sky: the square reads a L, the white open box L (every path leaves
// through the opening in the end).
TEST(SubPathEstimators, SkyWithTheCameraOnlyEstimator) {
    const struct {
        const char* scene;
        const char* quantity;
        const char* k;
    } cases[] = {{"sky_square", "square radiance", "inf"},
                 {"sky_square_turned", "square radiance", "inf"},
                 {"sky_box", "box radiance", "inf"},
                 {"sky_box_turned", "box radiance", "inf"}};
    for (const auto& c : cases) {
        yardstick::Stage stage(c.scene, 16);
        Oxel::PathTracer tracer;
        ASSERT_TRUE(path_scene::PrepareLoaded(stage, tracer, batches)) << c.scene;
        const std::vector<Image> images = estimators::CameraOnlyImages(tracer, batches, 100);
        const double expected = Analytic(c.scene, c.quantity, c.k);
        for (const yardstick::Patch& p : yardstick::Patches("floor")) {
            const PatchStat s = Measure(images, p.rect);
            EXPECT_NEAR(s.mean.g, expected, 3 * s.error.g + 0.01 * expected) << c.scene << " " << p.name;
        }
        const PatchStat middle = Measure(images, {0.2733, 0.2733, 0.7267, 0.7267});
        EXPECT_NEAR(middle.mean.g, expected, 0.01 * expected) << c.scene;
        if (std::getenv("YARDSTICK_LOG"))
            std::printf("%-24s %.5f (+- %.5f) against %.5f\n", c.scene, middle.mean.g, middle.error.g, expected);
    }
}

// The Cornell box's nine patches against the reference means (Cycles, 256 x 256):
// camera sub-paths through pixels drawn uniformly from each patch's pixels at the
// reference's resolution, so that each patch mean is that of the same pixels. A
// camera path finds the small emitter rarely: the dark patches get more paths, so
// that every patch's standard error is about 2 %; each channel lies within three
// standard errors and 3 % of the reference.
TEST(SubPathEstimators, CornellBoxWithTheCameraOnlyEstimator) {
    const int size = 256, base = fewer(20000);
    const std::map<std::string, int> weight = {{"ceiling", 4},    {"back wall", 1},        {"back wall right", 2},
                                               {"red wall", 4},   {"green wall", 1},       {"floor front", 2},
                                               {"tall block front", 6}, {"short block front", 16}, {"floor right", 8}};
    yardstick::Stage stage("cornell", size);
    Oxel::PathTracer tracer;
    ASSERT_TRUE(path_scene::PrepareLoaded(stage, tracer, batches));
    const std::vector<yardstick::Patch> patches = yardstick::Patches("cornell");
    const int n = static_cast<int>(patches.size());
    std::vector<std::vector<std::pair<int, int>>> pixels(patches.size());
    std::vector<int> samples;
    for (const yardstick::Patch& p : patches) {
        ASSERT_EQ(weight.count(p.name), 1u) << p.name;
        samples.push_back(base * weight.at(p.name));
    }
    for (std::size_t i = 0; i < patches.size(); ++i)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const double u = (x + 0.5) / size, v = (y + 0.5) / size;
                const yardstick::Rect& r = patches[i].rect;
                if (u >= r.x0 && u <= r.x1 && v >= r.y0 && v <= r.y1) pixels[i].push_back({x, y});
            }
    // Each batch's patch means in a row of n pixels.
    const std::vector<Image> images = estimators::Batches(tracer, batches, n, 1, [&](Oxel::PathTracer& t, Image& image) {
        Oxel::PathHits hits;
        Oxel::PathVertices vertices;
        for (std::size_t i = 0; i < patches.size(); ++i) {
            const auto& list = pixels[i];
            const std::uint32_t count = static_cast<std::uint32_t>(list.size());
            for (int s = 0; s < samples[i]; ++s) {
                const auto& p = list[Oxel::IndexOf(t.Random().next() * static_cast<float>(count), count)];
                float px = static_cast<float>(p.first), py = static_cast<float>(p.second);
                t.TraceCameraSubPath(px, py, hits, vertices);
                image.Add(static_cast<int>(i), 0, estimators::CameraOnly(t, hits, vertices), 1.0 / samples[i]);
            }
        }
    });
    const auto reference = yardstick::ReadTable("reference.tsv");
    int compared = 0;
    for (int i = 0; i < n; ++i) {
        const PatchStat s = Measure(images, {(i + 0.25) / n, 0, (i + 0.75) / n, 1});
        for (const auto& r : reference) {
            if (r.size() < 8 || r[0] != "cornell" || r[1] != patches[i].name) continue;
            const double mean[3] = {s.mean.r, s.mean.g, s.mean.b}, error[3] = {s.error.r, s.error.g, s.error.b};
            for (int c = 0; c < 3; ++c) {
                const double want = std::stod(r[2 + c]), spread = std::hypot(error[c], std::stod(r[5 + c]));
                EXPECT_LT(error[c], wider(0.03) * want) << patches[i].name << " channel " << c;
                EXPECT_NEAR(mean[c], want, 3 * spread + wider(0.03) * want) << patches[i].name << " channel " << c;
                if (std::getenv("YARDSTICK_LOG"))
                    std::printf("%-18s %d %.5f (+- %.5f, %.2f%%) against %.5f\n", patches[i].name.c_str(), c, mean[c],
                                error[c], 100 * error[c] / mean[c], want);
            }
            ++compared;
        }
    }
    EXPECT_EQ(compared, n);
}

}  // namespace
