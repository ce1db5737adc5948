// Eight render threads, each with its own context (made and let go of on this
// thread), trace sub-path pairs and join them through shadow queries in one shared
// scene: every thread's result is the one it gives alone, and the run is clean under
// OXEL_SANITIZE=thread.
#include "engine/render/shadow_rays.h"
#include "pathtracer/path_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

// A context's work: camera and light sub-path pairs of the glass Cornell box, every
// light vertex joined to the last camera vertex through the connection query and
// the media between; the sum of what the joins carry.
double Work(Oxel::PathTracer& t, int pairs) {
    Oxel::PathHits camera_hits, light_hits;
    Oxel::PathVertices camera_vertices, light_vertices;
    double sum = 0;
    for (int i = 0; i < pairs; ++i) {
        float x = static_cast<float>(i % t.imageWidth), y = static_cast<float>((i / t.imageWidth) % t.imageHeight);
        t.TraceCameraSubPath(x, y, camera_hits, camera_vertices);
        t.TraceLightSubPath(light_hits, light_vertices);
        if (light_hits.empty()) continue;
        const x::HitRecord& eye = camera_hits.back();
        for (std::size_t k = 0; k < light_hits.size(); ++k) {
            x::shading_color through;
            float pass = 0;
            if (!Oxel::TraceShadowTransmittanceAndPdf(light_hits[k], eye, t.Scenery(), through, pass,
                                                      t.connectionSample, t.scratchHits,
                                                      static_cast<unsigned>(t.threadIndex)))
                continue;
            const x::shading_color media =
                t.Settings().GetMediumTransmittanceThroughHits(light_hits[k], eye, t.scratchHits);
            sum += light_vertices[k].throughput.luminance() * through.luminance() * media.luminance() * pass;
        }
        sum += camera_vertices.back().throughput.luminance();
    }
    return sum;
}

TEST(SubPathThreads, EightContextsShareOneScene) {
    const int threads = 8, pairs = 1500;
    yardstick::Stage stage("cornell_glass", 32);
    Oxel::PathTracer prepared;
    ASSERT_TRUE(path_scene::PrepareLoaded(stage, prepared, threads));
    prepared.lightTracing = true;
    std::vector<Oxel::PathTracer> contexts(threads, prepared);
    for (int i = 0; i < threads; ++i) {
        contexts[i].threadIndex = i;
        contexts[i].random->seed(static_cast<std::uint32_t>(77 + i));
        contexts[i].metropolisMode = i % 2 == 1;
    }
    std::vector<double> together(threads, 0);
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) running.emplace_back([&, i] { together[i] = Work(contexts[i], pairs); });
    for (std::thread& t : running) t.join();
    for (int i = 0; i < threads; ++i) {
        contexts[i].random->seed(static_cast<std::uint32_t>(77 + i));
        const double alone = Work(contexts[i], pairs);
        EXPECT_TRUE(std::isfinite(together[i]) && together[i] > 0) << i;
        EXPECT_EQ(together[i], alone) << i;
    }
    for (Oxel::PathTracer& t : contexts) EXPECT_TRUE(t.Release());
}

}  // namespace
