// Bidirectional path tracing from the kernel path tracer: the strategy weights of a
// full path summing to 1 under every split, the Low PDF Crop and the edge rules of
// the weights and joins, and the joined estimator against closed forms (white
// furnaces, a Lambert plane under a point light) and against each strategy alone.
#include "pathtracer/furnace_checks.h"
#include "time_limits.h"

#include "core/image/image.h"
#include "engine/render/shadow_rays.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using estimators::ExpectUniform;
using estimators::Furnace;
using estimators::Image;
using estimators::Measure;
using x::shading_color;
using x::vec3;
using yardstick::Analytic;
using yardstick::PatchStat;

constexpr int batches = 8;


bool Delta(const Oxel::PathVertex& v) { return v.kind == Oxel::vertex_scattering && (v.lobe & 0xE0) != 0; }

bool Glowing(const x::HitRecord& h) {
    return h.model && !h.model->emittance.empty() && !h.model->GetEmittance()->GetEmittance()->is_black();
}

// A camera sub-path that ends on the front of an emitter at hit m, cut there, split
// into camera part z0 .. zs and a light part y0 .. yt made of the same vertices in
// reverse: each light record the camera record of the same event read backwards
// (forward and reverse densities exchanged), the emitter's point and direction
// densities from the light sampler.
struct Split {
    Oxel::PathHits camera_hits, light_hits;
    Oxel::PathVertices camera_vertices, light_vertices;

    Split(Oxel::PathTracer& tracer, const Oxel::PathHits& hits, const Oxel::PathVertices& vertices, int m, int s) {
        for (int k = 0; k <= s; ++k) {
            camera_hits.push_back(hits[k]);
            camera_vertices.push_back(vertices[k]);
        }
        const int t = m - s - 1;
        for (int j = 0; j <= t; ++j) light_hits.push_back(hits[m - j]);
        for (int j = 0; j <= t; ++j) {
            Oxel::PathVertex r = vertices[m - j];
            if (j == 0) {
                r.kind = Oxel::vertex_visible_emitter_point;
                r.pdf = r.forwardPdf = r.reversePdf = tracer.Sampler().SurfacePdf(light_hits[0]);
            } else if (j == 1) {
                r.kind = Oxel::vertex_emitted_direction;
                r.direction = -vertices[m].direction;
                r.pdf = r.forwardPdf = r.reversePdf =
                    tracer.Sampler().Pdf(light_hits[0], r.direction, tracer.emissionSample);
            } else {
                const Oxel::PathVertex& event = vertices[m - j + 2];
                r.kind = Oxel::vertex_scattering;
                r.direction = -vertices[m - j + 1].direction;
                r.forwardPdf = r.pdf = event.reversePdf;
                r.reversePdf = event.forwardPdf;
                r.lobe = event.lobe;
            }
            light_vertices.push_back(r);
        }
    }
};

// Camera sub-paths through random pixels until `wanted` of them end on an emitter
// after at least one bounce; `check(hits, vertices, m)` for each, m the emitter hit.
template <class Check>
int ForEmitterPaths(Oxel::PathTracer& tracer, int wanted, int tries, Check check) {
    Oxel::PathHits hits;
    Oxel::PathVertices vertices;
    int found = 0;
    for (int i = 0; i < tries && found < wanted; ++i) {
        float px = tracer.Random().next() * static_cast<float>(tracer.imageWidth);
        float py = tracer.Random().next() * static_cast<float>(tracer.imageHeight);
        px = std::floor(px), py = std::floor(py);
        tracer.TraceCameraSubPath(px, py, hits, vertices);
        for (std::size_t m = 2; m < hits.size(); ++m) {
            if (!Glowing(hits[m])) continue;
            shading_color le;
            if (!estimators::Emitted(hits[m], -vertices[m].direction, le) || le.is_black()) break;
            check(hits, vertices, static_cast<int>(m));
            ++found;
            break;
        }
    }
    return found;
}

// Every split of the full path that can be joined there: both ends free to scatter
// (no perfectly specular event), s = 0 only with light tracing, and the camera
// sub-path alone ending on the emitter.
double WeightSum(Oxel::PathTracer& tracer, const Oxel::PathHits& hits, const Oxel::PathVertices& vertices, int m) {
    double sum = 0;
    for (int s = 0; s <= m; ++s) {
        const int t = m - s - 1;
        Split split(tracer, hits, vertices, m, s);
        tracer.ComputeSubPathPdfs(split.camera_hits, split.camera_vertices, split.light_hits, split.light_vertices);
        if (s == m) {
            bool all_delta = true;
            for (int k = 2; k <= m; ++k) all_delta = all_delta && Delta(vertices[k]);
            sum += all_delta ? 1.0
                             : tracer.StrategyWeight(s, split.camera_hits, split.camera_vertices, -1,
                                                     split.light_hits, split.light_vertices);
            continue;
        }
        if (s == 0 && !tracer.lightTracing) continue;
        if (s >= 1 && Delta(vertices[s + 1])) continue;
        if (t >= 1 && Delta(vertices[s + 2])) continue;
        sum += tracer.StrategyWeight(s, split.camera_hits, split.camera_vertices, t, split.light_hits,
                                     split.light_vertices);
    }
    return sum;
}

// One row with light tracing, one without. A sanitized build checks a tenth of the
// paths (each sum is exact or not: fewer paths find fewer kinds, not a looser bound).
class StrategyWeightSums : public ::testing::TestWithParam<bool> {};

TEST_P(StrategyWeightSums, AddUpToOneOverEverySplit) {
    const int paths = testing_time::sanitized ? 1000 : 10000;
    {
        const bool light_tracing = GetParam();
        yardstick::Stage stage("cornell_glass", 32);
        Oxel::PathTracer tracer;
        ASSERT_TRUE(path_scene::PrepareLoaded(stage, tracer));
        tracer.lightTracing = light_tracing;
        tracer.random->seed(17);
        int worst_m = 0;
        double worst = 1;
        int mixed = 0;
        const int found = ForEmitterPaths(tracer, paths, 200 * paths, [&](auto& hits, auto& vertices, int m) {
            const double sum = WeightSum(tracer, hits, vertices, m);
            bool specular = false;
            for (int k = 2; k <= m; ++k) specular = specular || Delta(vertices[k]);
            if (specular) ++mixed;
            if (std::fabs(sum - 1) > std::fabs(worst - 1)) worst = sum, worst_m = m;
        });
        EXPECT_EQ(found, paths);
        EXPECT_GT(mixed, paths / 100) << "paths through the glass and the mirror";
        EXPECT_NEAR(worst, 1.0, 1e-4) << "light tracing " << light_tracing << ", path of " << worst_m + 1
                                      << " vertices";
    }
}

INSTANTIATE_TEST_SUITE_P(LightTracing, StrategyWeightSums, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// The one-pass sum of the competing splits against one density call per split, bit for
// bit, on paths through the glass and the mirror (chains of perfectly specular events,
// and paths free of them, which take a shorter sum), with and without light tracing,
// with an emitter point rays can and cannot hit and under depth limits that cut splits
// off.
TEST(StrategyWeights, OneSumOfTheOtherSplitsIsTheirDensitiesSquared) {
    for (const bool light_tracing : {false, true}) {
        yardstick::Stage stage("cornell_glass", 32);
        Oxel::PathTracer tracer;
        ASSERT_TRUE(path_scene::PrepareLoaded(stage, tracer));
        tracer.lightTracing = light_tracing;
        tracer.random->seed(23);
        const std::int32_t depth = tracer.maxDepth;
        int compared = 0, positive = 0, free = 0;
        ForEmitterPaths(tracer, 500, 100000, [&](auto& hits, auto& vertices, int m) {
            bool specular = false;
            for (int k = 0; k <= m; ++k) specular = specular || Delta(vertices[k]);
            for (int s = 1; s <= m; ++s) {
                const int t = s == m ? -1 : m - s - 1;
                Split split(tracer, hits, vertices, m, s);
                if (t >= 0 && s % 2 == 0) split.light_vertices[0].kind = Oxel::vertex_light_point;
                tracer.maxDepth = depth;
                tracer.ComputeSubPathPdfs(split.camera_hits, split.camera_vertices, split.light_hits,
                                          split.light_vertices);
                tracer.ComputeOppositePdfs(s, split.camera_hits, split.camera_vertices, t, split.light_hits,
                                           split.light_vertices);
                for (const std::int32_t limit : {depth, m - 1, 2, 1}) {
                    tracer.maxDepth = limit;
                    const double r = 0.375 + s;
                    double expected = 0;
                    for (int i = 0; i <= s + t + 1; ++i) {
                        if (i == s) continue;
                        const double q = tracer.StrategyPdf(i, s, split.camera_hits, split.camera_vertices, t,
                                                            split.light_hits, split.light_vertices) *
                                         r;
                        expected += q * q;
                    }
                    const double sum = tracer.OtherStrategiesSum(s, r, split.camera_hits, split.camera_vertices, t,
                                                                 split.light_hits, split.light_vertices);
                    EXPECT_EQ(sum, expected) << "split " << s << " of " << m + 1 << " vertices, depth " << limit;
                    ++compared;
                    if (expected > 0) ++positive;
                    if (!specular && expected > 0) ++free;
                }
            }
            tracer.maxDepth = depth;  // the next camera sub-path goes as deep as before
        });
        EXPECT_GT(compared, 1000);
        EXPECT_GT(positive, compared / 4);
        EXPECT_GT(free, compared / 8) << "paths free of perfectly specular events";
    }
}

// The opposite densities of every strategy of a pair of sub-paths, in the order the
// joins ask for them, against the same strategy on copies of the arrays (which walk
// every vertex afresh): bit for bit, on paths through the glass and the mirror, so that
// walks along chains of perfectly specular events stop before, at and past the join,
// and joins free of them take the figures ComputeSubPathPdfs kept; with an emitter
// point rays can hit and one they cannot. The arrays are reused from path to path, as
// a render reuses them.
TEST(StrategyWeights, KeptWalksGiveTheDensitiesOfFreshOnes) {
    for (const bool light_tracing : {false, true}) {
        yardstick::Stage stage("cornell_glass", 32);
        Oxel::PathTracer tracer;
        ASSERT_TRUE(path_scene::PrepareLoaded(stage, tracer));
        tracer.lightTracing = light_tracing;
        tracer.random->seed(29);
        Oxel::PathHits ch, lh;
        Oxel::PathVertices cv, lv;
        int compared = 0, chained = 0, free = 0, hidden = 0;
        ForEmitterPaths(tracer, 300, 100000, [&](auto& hits, auto& vertices, int m) {
            for (int s = 1; s < m; ++s) {
                Split split(tracer, hits, vertices, m, s);
                ch = split.camera_hits, cv = split.camera_vertices;
                lh = split.light_hits, lv = split.light_vertices;
                if (s % 2 == 0) lv[0].kind = Oxel::vertex_light_point;
                tracer.ComputeSubPathPdfs(ch, cv, lh, lv);
                for (int a = 0; a <= s; ++a) {
                    for (int b = 0; b <= m - s - 1; ++b) {
                        tracer.ComputeOppositePdfs(a, ch, cv, b, lh, lv);
                        Oxel::PathHits fresh_ch = ch, fresh_lh = lh;
                        Oxel::PathVertices fresh_cv = cv, fresh_lv = lv;
                        tracer.ComputeOppositePdfs(a, fresh_ch, fresh_cv, b, fresh_lh, fresh_lv);
                        for (int k = 0; k <= a; ++k)
                            EXPECT_EQ(cv[k].lightAreaPdf, fresh_cv[k].lightAreaPdf)
                                << "camera vertex " << k << " of (" << a << ", " << b << "), " << m + 1
                                << " vertices";
                        for (int j = 0; j <= b; ++j)
                            EXPECT_EQ(lv[j].cameraAreaPdf, fresh_lv[j].cameraAreaPdf)
                                << "light vertex " << j << " of (" << a << ", " << b << "), " << m + 1
                                << " vertices";
                        ++compared;
                        for (int k = 2; k < a && k + 1 < static_cast<int>(cv.size()); ++k)
                            if (Delta(cv[k + 1])) ++chained;
                        bool specular = false;
                        for (int k = 0; k <= a; ++k) specular = specular || Delta(cv[k]);
                        for (int j = 0; j <= b; ++j) specular = specular || Delta(lv[j]);
                        if (!specular) ++(s % 2 == 0 ? hidden : free);
                    }
                }
            }
        });
        EXPECT_GT(compared, 1000);
        EXPECT_GT(chained, 50) << "walks along perfectly specular chains";
        EXPECT_GT(free, 300) << "joins free of perfectly specular events";
        EXPECT_GT(hidden, 300) << "the same with an emitter point no ray can hit";
    }
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every strategy of traced pairs of sub-paths, weighted, on the arrays ComputeSubPathPdfs
// saw (whose joins free of perfectly specular events take their weight in one pass)
// against the same strategy on copies of the arrays (the general code): the same
// colours bit for bit, through the glass and the mirror, light-tracing joins among
// them, with and without light tracing, in the Metropolis mode, under depth limits and
// with an emitter point rays can and cannot hit.
TEST(StrategyWeights, KeptJoinsGiveTheWeightsOfFreshOnes) {
    const struct {
        bool light_tracing, metropolis;
        std::int32_t depth;  // 0: the scene's
    } cases[] = {{false, false, 0}, {true, false, 0}, {false, true, 0}, {true, false, 3}, {false, false, 2}};
    for (const auto& c : cases) {
        yardstick::Stage stage("cornell_glass", 32);
        Oxel::PathTracer tracer;
        ASSERT_TRUE(path_scene::PrepareLoaded(stage, tracer));
        tracer.lightTracing = c.light_tracing;
        tracer.metropolisMode = c.metropolis;
        if (c.depth > 0) tracer.maxDepth = c.depth;
        tracer.random->seed(31);
        Oxel::PathHits ch, lh;
        Oxel::PathVertices cv, lv;
        int free = 0, specular = 0;
        for (int i = 0; i < 1000; ++i) {
            float px = std::floor(tracer.Random().next() * static_cast<float>(tracer.imageWidth));
            float py = std::floor(tracer.Random().next() * static_cast<float>(tracer.imageHeight));
            tracer.TraceCameraSubPath(px, py, ch, cv);
            tracer.TraceLightSubPath(lh, lv);
            if (lv.empty()) continue;
            if (i % 2 == 1) lv[0].kind = Oxel::vertex_light_point;
            tracer.ComputeSubPathPdfs(ch, cv, lh, lv);
            const Oxel::PathHits fresh_ch = ch, fresh_lh = lh;
            const Oxel::PathVertices fresh_cv = cv, fresh_lv = lv;
            for (int s = 0; s < static_cast<int>(ch.size()); ++s) {
                for (int t = 0; t < static_cast<int>(lh.size()); ++t) {
                    Oxel::PathHits fch = fresh_ch, flh = fresh_lh;
                    Oxel::PathVertices fcv = fresh_cv, flv = fresh_lv;
                    shading_color kept, fresh;
                    const bool a = tracer.EvaluateStrategy(s, ch, cv, t, lh, lv, kept);
                    const bool b = tracer.EvaluateStrategy(s, fch, fcv, t, flh, flv, fresh);
                    ASSERT_EQ(a, b) << "(" << s << ", " << t << ") of path " << i;
                    if (!a) continue;
                    EXPECT_TRUE(SameBits(kept.r, fresh.r) && SameBits(kept.g, fresh.g) && SameBits(kept.b, fresh.b))
                        << "(" << s << ", " << t << ") of path " << i << ": " << kept.g << " against " << fresh.g;
                    bool delta = false;
                    for (int k = 0; k <= s; ++k) delta = delta || Delta(cv[k]);
                    for (int j = 0; j <= t; ++j) delta = delta || Delta(lv[j]);
                    ++(delta ? specular : free);
                }
            }
        }
        EXPECT_GT(free, 500) << "light tracing " << c.light_tracing << ", Metropolis " << c.metropolis
                             << ", depth " << c.depth;
        EXPECT_GT(specular, 20) << "joins past perfectly specular events";
    }
}

// Two camera vertices: the lens and one hit straight ahead, joined to a light point.
struct Pair {
    Oxel::PathHits camera_hits, light_hits;
    Oxel::PathVertices camera_vertices, light_vertices;
};

TEST(StrategyWeights, FloorsAndLimits) {
    // A vertex closer to the lens than sqrt(1e-5): its area density divides by 1e-5.
    path_scene::Builder b;
    b.Quad({-1, -1, 0}, {2, 0, 0}, {0, 2, 0}, b.Grey(0.5));
    b.Camera("4x4", path_scene::At({0, 0, 0.001f}));
    Oxel::PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    Pair p;
    x::HitRecord lens = path_scene::CameraVertex(tracer);
    lens.shading.shading_frame.origin = lens.shading.geometric_frame.origin = {0, 0, 0.001f};
    x::HitRecord floor = lens;
    floor.shading.shading_frame.origin = floor.shading.geometric_frame.origin = {0, 0, 0};
    floor.shading.geometric_frame.z_axis = {0, 0, 1};
    p.camera_hits.push_back(lens);
    p.camera_hits.push_back(floor);
    Oxel::PathVertex r0{}, r1{};
    r0.kind = Oxel::vertex_camera_point;
    r0.pdf = r0.forwardPdf = 1;
    r1.kind = Oxel::vertex_camera_direction;
    r1.direction = {0, 0, -1};
    r1.forwardPdf = 2;
    p.camera_vertices.push_back(r0);
    p.camera_vertices.push_back(r1);
    tracer.ComputeSubPathPdfs(p.camera_hits, p.camera_vertices, p.light_hits, p.light_vertices);
    EXPECT_FLOAT_EQ(p.camera_vertices[1].cameraAreaPdf, 2 * 1 / 1e-5f);

    // An own density at or below the smallest double weighs 0, an infinite one 1; one
    // below the smallest float still weighs what it does (long paths). (1, 0)
    // reads z1's camera density and y0's light density, which the opposite pass
    // leaves alone.
    Oxel::PathVertex y0{};
    y0.kind = Oxel::vertex_visible_emitter_point;
    p.light_hits.push_back(floor);
    p.light_vertices.push_back(y0);
    const struct {
        double own, weight;
    } cases[] = {{0, 0}, {DBL_MIN, 0}, {1e-39, 1}, {FLT_MAX, 1}, {INFINITY, 1}};
    for (const auto& c : cases) {
        p.camera_vertices[1].cameraAreaPdf = c.own;
        p.light_vertices[0].lightAreaPdf = 1;
        EXPECT_EQ(tracer.StrategyWeight(1, p.camera_hits, p.camera_vertices, 0, p.light_hits, p.light_vertices),
                  c.weight)
            << c.own;
    }
}

TEST(StrategyWeights, LightTracingOffLeavesOutTheCameraPoint) {
    Oxel::PathTracer tracer;
    Pair p;
    x::HitRecord h;
    p.camera_hits.push_back(h);
    p.camera_hits.push_back(h);
    p.light_hits.push_back(h);
    Oxel::PathVertex v{};
    v.cameraAreaPdf = v.lightAreaPdf = 0.5f;
    v.kind = Oxel::vertex_visible_emitter_point;
    p.camera_vertices.push_back(v);
    p.camera_vertices.push_back(v);
    p.light_vertices.push_back(v);
    tracer.lightTracing = true;
    EXPECT_GT(tracer.StrategyPdf(0, 1, p.camera_hits, p.camera_vertices, 0, p.light_hits, p.light_vertices), 0);
    tracer.lightTracing = false;
    EXPECT_EQ(tracer.StrategyPdf(0, 1, p.camera_hits, p.camera_vertices, 0, p.light_hits, p.light_vertices), 0);
    EXPECT_GT(tracer.StrategyPdf(1, 1, p.camera_hits, p.camera_vertices, 0, p.light_hits, p.light_vertices), 0);
}

TEST(ConnectPaths, LowPdfCrop) {
    Oxel::PathTracer tracer;
    Oxel::PathVertices v;
    for (int i = 0; i < 4; ++i) v.push_back(Oxel::PathVertex{});
    v[2].pdf = 0.5f;
    v[3].pdf = 0.1f;  // D = 0.05
    EXPECT_EQ(tracer.CropFactor(v, 3), 1.0f) << "no crop by default";
    tracer.lowPdfCrop = 0.01f;
    EXPECT_FLOAT_EQ(tracer.CropFactor(v, 3), 0.04f * 0.05f / 0.09f);
    tracer.lowPdfCrop = 0.05f;
    EXPECT_EQ(tracer.CropFactor(v, 3), 0.0f);
    tracer.lowPdfCrop = 0.004f;
    EXPECT_EQ(tracer.CropFactor(v, 3), 1.0f);
    tracer.lowPdfCrop = 0.05f;
    EXPECT_EQ(tracer.CropFactor(v, 1), 1.0f) << "fewer than three records: D = 1";
}

// --- the joins of particular paths ---

using path_scene::Arrays;
using path_scene::LookingDown;

// A camera sub-path through the middle pixel of a 1 x 1 image; with `records`, the
// first of up to 100 that has that many (roulette ends some early).
void TraceMiddle(Oxel::PathTracer& t, Arrays& a, std::size_t records = 0) {
    for (int i = 0; i < 100; ++i) {
        float px = 0, py = 0;
        t.TraceCameraSubPath(px, py, a.ch, a.cv);
        if (records == 0 || a.cv.size() == records) return;
    }
}

// An area light filling the view is seen directly: its radiance, weight 1 and no
// crop, whatever the Low PDF Crop; the depth limit keeps every other term out.
TEST(ConnectPaths, DirectlySeenAreaLight) {
    path_scene::Builder b;
    Oxel::Model& lamp = b.Quad({-5, -5, 0}, {10, 0, 0}, {0, 10, 0}, b.Grey(0));
    lamp.emittance = b.AreaEmitter(2.5f);
    b.Camera("1x1", LookingDown(3));
    Oxel::PathTracer t;
    ASSERT_TRUE(b.Prepare(t));
    t.maxDepth = 1;
    t.lowPdfCrop = 1e9f;
    Arrays a;
    TraceMiddle(t, a);
    t.TraceLightSubPath(a.lh, a.lv);
    ASSERT_EQ(a.ch.size(), 2u);
    const shading_color c = t.ConnectPaths(a.ch, a.cv, a.lh, a.lv, 0, ~0u);
    EXPECT_FLOAT_EQ(c.g, 2.5f);
    t.radianceClamp = 1;
    EXPECT_FLOAT_EQ(t.ConnectPaths(a.ch, a.cv, a.lh, a.lv, 0, ~0u).g, 1.0f) << "clamped to the clamp itself";
}

// A floor under a point light behind a clear pane (Whitted refraction 0.6, index 1):
// the join to the light carries the pane's transmission, and the competing strategy
// (light tracing, which would sample the pane) has its density times the pane's
// pass-through probability in the weight.
TEST(ConnectPaths, ThroughAClearPane) {
    path_scene::Builder b;
    b.Quad({-5, -5, 0}, {10, 0, 0}, {0, 10, 0}, b.Grey(0.5f));
    b.Quad({-5, -5, 1}, {10, 0, 0}, {0, 10, 0}, b.Whitted({0, 0, 0}, {0, 0, 0}, {0.6f, 0.6f, 0.6f}));
    b.Omni({0.3f, 0.2f, 2}, 4);
    b.Camera("1x1", LookingDown(0.5f));
    Oxel::PathTracer t;
    ASSERT_TRUE(b.Prepare(t));
    t.lightTracing = true;
    t.maxDepth = 1;
    Arrays a;
    TraceMiddle(t, a);
    t.TraceLightSubPath(a.lh, a.lv);
    ASSERT_EQ(a.ch.size(), 2u);
    ASSERT_GE(a.lh.size(), 1u);
    t.ComputeSubPathPdfs(a.ch, a.cv, a.lh, a.lv);
    shading_color open, joined, weighted;
    ASSERT_NE(Oxel::EvaluateConnection(a.ch[1], a.lh[0], open, 0x21E), 0u);
    float pass = 0;
    ASSERT_TRUE(t.JoinStrategy(1, a.ch, a.cv, 0, a.lh, a.lv, joined, pass));
    EXPECT_NEAR(joined.g / open.g, 0.6, 1e-5) << "the pane's transmission";
    EXPECT_GT(pass, 0.0f);
    EXPECT_LT(pass, 1.0f);
    ASSERT_TRUE(t.EvaluateStrategy(1, a.ch, a.cv, 0, a.lh, a.lv, weighted));
    const double own = t.StrategyPdf(1, 1, a.ch, a.cv, 0, a.lh, a.lv);
    const double other = t.StrategyPdf(0, 1, a.ch, a.cv, 0, a.lh, a.lv);
    const double q = pass * other / own;
    EXPECT_NEAR(weighted.g / joined.g, 1 / (1 + q * q), 1e-5);
}

// Camera, mirror, emitter: only the camera side makes this path; weight 1.
TEST(ConnectPaths, MirrorChainToAnEmitter) {
    path_scene::Builder b;
    b.Quad({-5, -5, 0}, {10, 0, 0}, {0, 10, 0}, b.Whitted({0, 0, 0}, {0.9f, 0.9f, 0.9f}));
    Oxel::Model& lamp = b.Quad({-5, -5, 4}, {0, 10, 0}, {10, 0, 0}, b.Grey(0));
    lamp.emittance = b.AreaEmitter(3);
    b.Camera("1x1", LookingDown(2));
    Oxel::PathTracer t;
    ASSERT_TRUE(b.Prepare(t));
    t.lightTracing = true;
    t.maxDepth = 2;
    Arrays a;
    TraceMiddle(t, a, 3);
    t.TraceLightSubPath(a.lh, a.lv);
    ASSERT_EQ(a.ch.size(), 3u);
    ASSERT_EQ(a.cv[2].lobe, 32);
    const shading_color c = t.ConnectPaths(a.ch, a.cv, a.lh, a.lv, 0, ~0u);
    EXPECT_NEAR(c.g, 3 * a.cv[2].throughput.g, 1e-5);
    EXPECT_GT(c.g, 2.0f);
}

// Behind a background colour: a camera ray that passed straight through a clear pane
// sees it; one that was reflected sees nothing.
TEST(ConnectPaths, EscapedRaysInBackgroundMode) {
    for (bool mirror : {false, true}) {
        path_scene::Builder b;
        b.Quad({-5, -5, 0}, {10, 0, 0}, {0, 10, 0},
               mirror ? b.Whitted({0, 0, 0}, {0.9f, 0.9f, 0.9f}) : b.Whitted({0, 0, 0}, {0, 0, 0}, {0.6f, 0.6f, 0.6f}));
        b.settings().backgroundType = Oxel::background_color;
        b.settings().backgroundColor = shading_color(0.25f, 0.5f, 1);
        b.Camera("1x1", LookingDown(2));
        Oxel::PathTracer t;
        ASSERT_TRUE(b.Prepare(t));
        ASSERT_TRUE(t.backgroundVisible);
        ASSERT_TRUE(t.skyNotEmitting);
        Arrays a;
        TraceMiddle(t, a, 3);
        t.TraceLightSubPath(a.lh, a.lv);
        ASSERT_EQ(a.ch.size(), 2u);
        ASSERT_EQ(a.cv.size(), 3u) << "the ray left the scene";
        const shading_color c = t.ConnectPaths(a.ch, a.cv, a.lh, a.lv, 0, ~0u);
        if (mirror) {
            EXPECT_EQ(c.b, 0.0f);
        } else {
            EXPECT_EQ(a.cv[2].lobe, 128);
            EXPECT_NEAR(c.b, a.cv[2].throughput.b, 1e-5);
            EXPECT_NEAR(c.g, 0.5f * a.cv[2].throughput.g, 1e-5);
        }
    }
}

// A light vertex outside the view lands on no pixel: nothing is splatted.
TEST(ConnectPaths, LightVertexOutsideTheImage) {
    path_scene::Builder b;
    b.Quad({-50, -50, 0}, {100, 0, 0}, {0, 100, 0}, b.Grey(0.5f));
    b.Omni({30, 0, 1}, 4);
    b.Camera("4x4", LookingDown(1));
    Oxel::PathTracer t;
    ASSERT_TRUE(b.Prepare(t));
    t.lightTracing = true;
    x::float_image splats;
    splats.resize(4, 4);
    t.splatImage = &splats;
    Arrays a;
    int outside = 0;
    for (int i = 0; i < 200; ++i) {
        TraceMiddle(t, a);
        t.TraceLightSubPath(a.lh, a.lv);
        if (a.lh.size() < 2) continue;
        // The first bounce lies below the light, 30 units aside: out of the view.
        if (std::fabs(a.lh[1].shading.shading_frame.origin.x) < 5) continue;
        ++outside;
        t.ComputeSubPathPdfs(a.ch, a.cv, a.lh, a.lv);
        EXPECT_FALSE(t.SplatLightTracing(1, a.ch, a.cv, a.lh, a.lv, true));
    }
    EXPECT_GT(outside, 10);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(splats.at(x, y).g, 0.0f);
}

// --- the joined estimator ---

// Camera and light sub-path per pixel, `passes` times, joined; the splats go into a
// float image of the same size and count as many light paths as pixels traced.
std::vector<Image> BidirectionalImages(const Oxel::PathTracer& prepared, int passes,
                                       const std::function<shading_color(Oxel::PathTracer&, Oxel::PathHits&,
                                                                         Oxel::PathVertices&, Oxel::PathHits&,
                                                                         Oxel::PathVertices&)>& sample) {
    return estimators::Batches(prepared, batches, prepared.imageWidth, prepared.imageHeight,
                               [&](Oxel::PathTracer& t, Image& image) {
                                   Oxel::PathHits ch, lh;
                                   Oxel::PathVertices cv, lv;
                                   x::float_image splats;
                                   splats.resize(static_cast<std::uint32_t>(image.height),
                                                 static_cast<std::uint32_t>(image.width));
                                   t.splatImage = &splats;
                                   t.splatScale = 1;
                                   for (int p = 0; p < passes; ++p)
                                       for (int y = 0; y < image.height; ++y)
                                           for (int x = 0; x < image.width; ++x) {
                                               float px = static_cast<float>(x), py = static_cast<float>(y);
                                               t.TraceCameraSubPath(px, py, ch, cv);
                                               t.TraceLightSubPath(lh, lv);
                                               image.Add(x, y, sample(t, ch, cv, lh, lv), 1.0 / passes);
                                           }
                                   for (int y = 0; y < image.height; ++y)
                                       for (int x = 0; x < image.width; ++x) {
                                           const x::rgbf& s = splats.at(static_cast<std::uint32_t>(x),
                                                                        static_cast<std::uint32_t>(y));
                                           image.Add(x, y, shading_color(s.r, s.g, s.b), 1.0 / passes);
                                       }
                               });
}

shading_color Joined(Oxel::PathTracer& t, Oxel::PathHits& ch, Oxel::PathVertices& cv, Oxel::PathHits& lh,
                     Oxel::PathVertices& lv) {
    return t.ConnectPaths(ch, cv, lh, lv, 0, ~0u);
}

// One row a furnace, and furnace_b_a50 once more without light tracing.
struct FurnaceCase {
    const char* scene;
    bool light_tracing;
};

class BidirectionalFurnace : public ::testing::TestWithParam<FurnaceCase> {};

TEST_P(BidirectionalFurnace, WhiteFurnaces) {
    const char* scene = GetParam().scene;
    // Albedo 0.8 has a long tail of bounces: more passes.
    const int passes = testing_time::fewer(std::string(scene).find("a80") != std::string::npos ? 64 : 16);
    {
        {
            const bool light_tracing = GetParam().light_tracing;
            Furnace stage(scene);
            ASSERT_TRUE(stage.wide) << scene;
            Oxel::PathTracer tracer;
            ASSERT_TRUE(path_scene::PrepareLoaded(stage, tracer, batches)) << scene;
            tracer.lightTracing = light_tracing;
            ExpectUniform(BidirectionalImages(tracer, passes, Joined), Analytic(scene, "wall radiance", "inf"),
                          testing_time::wider(0.01), std::string(scene) + (light_tracing ? " joined" : " joined, no light tracing"));
        }
    }
}

const FurnaceCase furnace_cases[] = {{"furnace_a_sphere_a50", true},
                                     {"furnace_a_mesh_a80", true},
                                     {"furnace_b_a50", true},
                                     {"furnace_b_a50", false},
                                     {"furnace_b_a80", true}};

INSTANTIATE_TEST_SUITE_P(Furnaces, BidirectionalFurnace, ::testing::ValuesIn(furnace_cases),
                         [](const ::testing::TestParamInfo<FurnaceCase>& info) {
                             return std::string(info.param.scene) + (info.param.light_tracing ? "" : "_no_light_tracing");
                         });

// With a depth limit d the furnace reads the first d terms of its series.
TEST(BidirectionalEstimator, FurnaceDepthLimits) {
    for (int depth : {1, 2, 3}) {
        Furnace stage("furnace_b_a80");
        Oxel::PathTracer tracer;
        ASSERT_TRUE(path_scene::PrepareLoaded(stage, tracer, batches));
        tracer.maxDepth = depth;
        tracer.lightTracing = true;
        ExpectUniform(BidirectionalImages(tracer, 16, Joined),
                      Analytic("furnace_b_a80", "wall radiance", std::to_string(depth - 1)), 0.01,
                      "furnace_b_a80 depth " + std::to_string(depth));
    }
}

// A Lambert plane of albedo rho under a point light of intensity I at height h: the
// radiance rho / pi * I cos / r^2 at every point.
TEST(BidirectionalEstimator, LambertPlaneUnderAPointLight) {
    const float rho = 0.6f, I = 5, h = 2;
    path_scene::Builder b;
    b.Quad({-4, -4, 0}, {8, 0, 0}, {0, 8, 0}, b.Grey(rho));
    b.Omni({0.5f, 0, h}, I);
    x::transform view = path_scene::At({0, 0, 3});
    view.x_axis = {1, 0, 0};
    view.y_axis = {0, -1, 0};
    view.z_axis = {0, 0, -1};
    b.Camera("16x16", view);
    Oxel::PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer, batches));
    tracer.lightTracing = true;
    const std::vector<Image> images = BidirectionalImages(tracer, 64, Joined);
    // Each pixel against the closed form at the point its centre sees.
    const Oxel::Camera& camera = tracer.View();
    int checked = 0;
    for (int y = 2; y < 14; y += 3)
        for (int x = 2; x < 14; x += 3) {
            const x::Ray ray = camera.GenerateRay(x + 0.5f, y + 0.5f);
            const vec3 d = ray.end - ray.origin;
            const vec3 p = ray.origin + d * (-ray.origin.z / d.z);
            const vec3 l = vec3(0.5f, 0, h) - p;
            const double r2 = x::dot(l, l), c = l.z / std::sqrt(r2);
            const double expected = rho / M_PI * I * c / r2;
            PatchStat s = Measure(images, {(x + 0.1) / 16.0, (y + 0.1) / 16.0, (x + 0.9) / 16.0, (y + 0.9) / 16.0});
            EXPECT_NEAR(s.mean.g, expected, 3 * s.error.g + 0.01 * expected) << x << "," << y;
            ++checked;
        }
    EXPECT_EQ(checked, 16);
}

// Paths of one and two bounces in the Cornell box, each strategy that can make them
// alone and unweighted: the camera sub-path hitting the emitter (t = -1), joins to
// the emitter point (t = 0), joins of two scattering vertices (s, t >= 1) and light
// tracing (s = 0) give the same patch means as the weighted sum.
TEST(BidirectionalEstimator, EachStrategyAloneGivesTheSameMeans) {
    yardstick::Stage stage("cornell", 24);
    Oxel::PathTracer tracer;
    ASSERT_TRUE(path_scene::PrepareLoaded(stage, tracer, batches));
    tracer.lightTracing = true;
    const std::vector<yardstick::Patch> patches = yardstick::Patches("cornell");
    for (int bounces : {1, 2}) {
        // The weighted strategies of full paths of bounces + 2 vertices.
        const auto weighted = [bounces](Oxel::PathTracer& t, Oxel::PathHits& ch, Oxel::PathVertices& cv,
                                        Oxel::PathHits& lh, Oxel::PathVertices& lv) {
            shading_color sum(0, 0, 0);
            t.ComputeSubPathPdfs(ch, cv, lh, lv);
            for (int s = 0; s <= bounces + 1; ++s) {
                const int tt = bounces - s;
                if (s >= static_cast<int>(ch.size())) break;
                shading_color c;
                if (tt == -1) {
                    if (!Glowing(ch[s]) || !estimators::Emitted(ch[s], -cv[s].direction, c)) continue;
                    c = estimators::Times(c, cv[s].throughput);
                    c.scale(t.StrategyWeight(s, ch, cv, -1, lh, lv));
                    sum += c;
                } else if (tt < static_cast<int>(lh.size())) {
                    if (s == 0)
                        t.SplatLightTracing(tt, ch, cv, lh, lv, true);
                    else if (t.EvaluateStrategy(s, ch, cv, tt, lh, lv, c))
                        sum += estimators::Times(estimators::Times(c, cv[s].throughput), lv[tt].throughput);
                }
            }
            return sum;
        };
        const std::vector<Image> reference = BidirectionalImages(tracer, 32, weighted);
        for (int s = 0; s <= bounces + 1; ++s) {
            const int tt = bounces - s;
            const auto alone = [s, tt](Oxel::PathTracer& t, Oxel::PathHits& ch, Oxel::PathVertices& cv,
                                       Oxel::PathHits& lh, Oxel::PathVertices& lv) {
                shading_color c(0, 0, 0);
                if (s >= static_cast<int>(ch.size())) return c;
                if (tt == -1) {
                    if (Glowing(ch[s]) && estimators::Emitted(ch[s], -cv[s].direction, c))
                        return estimators::Times(c, cv[s].throughput);
                    return shading_color(0, 0, 0);
                }
                if (tt >= static_cast<int>(lh.size())) return c;
                if (s == 0) {
                    t.SplatLightTracing(tt, ch, cv, lh, lv, false);
                    return c;
                }
                float pass;
                if (!t.JoinStrategy(s, ch, cv, tt, lh, lv, c, pass)) return shading_color(0, 0, 0);
                return estimators::Times(estimators::Times(c, cv[s].throughput), lv[tt].throughput);
            };
            const std::vector<Image> images = BidirectionalImages(tracer, s == bounces + 1 ? 128 : 32, alone);
            for (const yardstick::Patch& p : patches) {
                const PatchStat a = Measure(images, p.rect), r = Measure(reference, p.rect);
                const double sigma = std::sqrt(a.error.g * a.error.g + r.error.g * r.error.g);
                EXPECT_NEAR(a.mean.g, r.mean.g, 3.5 * sigma + 0.01 * r.mean.g + 1e-6)
                    << bounces << " bounces, strategy (" << s << "," << tt << "), " << p.name;
                if (std::getenv("YARDSTICK_LOG"))
                    std::printf("%d bounces (%d,%2d) %-18s %.5f +- %.5f  weighted %.5f +- %.5f\n", bounces, s, tt,
                                p.name.c_str(), a.mean.g, a.error.g, r.mean.g, r.error.g);
            }
        }
    }
}

}  // namespace
