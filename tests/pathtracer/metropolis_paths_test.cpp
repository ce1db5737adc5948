// The value of one complete path for the Metropolis tracer: the refusals, the
// directly seen emitter (clamped, never weighted), a light-tracing path landing
// outside the film, next-event estimation against an emitter hit weighed against each
// other, and the probabilities of the strategy classes.
#include "pathtracer/path_scene.h"

#include "modules/ray-tracers/metropolis.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using x::shading_color;
using x::vec3;

using path_scene::Arrays;
using path_scene::LookingDown;

// The tracer set up as the Metropolis tracer sets up its context.
void MetropolisMode(Oxel::PathTracer& t, bool bidirectional) {
    t.metropolisMode = true;
    t.pixelFromRandom = true;
    t.lightTracing = bidirectional;
    t.unidirectional = !bidirectional;
    for (int k = 0; k < 3; ++k) t.strategyProbabilities[k] = bidirectional ? 1.0f / 3 : k == 0 ? 1.0f : 0.0f;
    for (x::ScatterRecord* r : {&t.materialSample, &t.connectionSample}) {
        r->roulette_cap = false;
        r->probability_cap = 0.7f;
        r->specular_probability_cap = 0.96f;
    }
}

// An area light filling the view: a camera sub-path that ends on it is its
// radiance, clamped to the radiance clamp, never weighted; without the light's hit,
// or with only the camera vertex, nothing.
TEST(MetropolisPaths, DirectlySeenEmitterAndRefusals) {
    path_scene::Builder b;
    Oxel::Model& lamp = b.Quad({-5, -5, 0}, {10, 0, 0}, {0, 10, 0}, b.Grey(0));
    lamp.emittance = b.AreaEmitter(2.5f);
    b.Camera("1x1", LookingDown(3));
    for (bool bidirectional : {true, false}) {
        Oxel::PathTracer t;
        ASSERT_TRUE(b.Prepare(t));
        MetropolisMode(t, bidirectional);
        t.maxDepth = 1;
        Arrays a;
        t.TraceCameraSubPath(a.x, a.y, a.ch, a.cv);
        ASSERT_EQ(a.ch.size(), 2u);
        shading_color c, light;
        std::uint32_t flags = 0;
        float fx = -7, fy = -7;
        if (bidirectional) {
            ASSERT_TRUE(t.EvaluateBidirectionalPath(a.ch, a.cv, a.lh, a.lv, c, fx, fy));
            EXPECT_EQ(fx, -7.0f) << "only a light-tracing path has a film position of its own";
        } else {
            ASSERT_TRUE(t.EvaluateCameraPath(a.ch, a.cv, nullptr, nullptr, c, light, flags));
            EXPECT_FLOAT_EQ(light.g, 2.5f);
        }
        EXPECT_FLOAT_EQ(c.g, 2.5f);
        t.radianceClamp = 1;
        if (bidirectional)
            ASSERT_TRUE(t.EvaluateBidirectionalPath(a.ch, a.cv, a.lh, a.lv, c, fx, fy));
        else
            ASSERT_TRUE(t.EvaluateCameraPath(a.ch, a.cv, nullptr, nullptr, c, light, flags));
        EXPECT_FLOAT_EQ(c.g, 1.0f) << "clamped";

        // The camera vertex alone: nothing, with or without an empty light sub-path.
        t.maxDepth = 0;
        t.TraceCameraSubPath(a.x, a.y, a.ch, a.cv);
        ASSERT_EQ(a.ch.size(), 1u);
        EXPECT_FALSE(t.EvaluateBidirectionalPath(a.ch, a.cv, a.lh, a.lv, c, fx, fy));
        EXPECT_FALSE(t.EvaluateCameraPath(a.ch, a.cv, nullptr, nullptr, c, light, flags));
        // Arrays of different lengths are refused.
        a.lh.push_back(a.ch[0]);
        EXPECT_FALSE(t.EvaluateBidirectionalPath(a.ch, a.cv, a.lh, a.lv, c, fx, fy));
    }
}

// A light-tracing path whose light vertex lies outside the view: false, the film
// position untouched (a light 30 units aside); one inside lands at its own position
// (a light over the middle).
TEST(MetropolisPaths, LightTracingPathOutsideTheFilm) {
    for (float light_x : {30.0f, 0.0f}) {
        path_scene::Builder b;
        b.Quad({-50, -50, 0}, {100, 0, 0}, {0, 100, 0}, b.Grey(0.5f));
        b.Omni({light_x, 0, 0.5f}, 4);
        b.Camera("4x4", LookingDown(1));
        Oxel::PathTracer t;
        ASSERT_TRUE(b.Prepare(t));
        MetropolisMode(t, true);
        Arrays a;
        int outside = 0, inside = 0;
        for (int i = 0; i < 400; ++i) {
            t.maxDepth = 100;
            t.TraceLightSubPath(a.lh, a.lv);
            if (a.lh.size() < 2) continue;
            a.lh.set_count(2);
            a.lv.set_count(2);
            t.maxDepth = 0;
            t.TraceCameraSubPath(a.x, a.y, a.ch, a.cv);
            t.maxDepth = 100;
            shading_color c;
            float fx = -7, fy = -7;
            const bool ok = t.EvaluateBidirectionalPath(a.ch, a.cv, a.lh, a.lv, c, fx, fy);
            const vec3& p = a.lh[1].shading.shading_frame.origin;
            if (std::fabs(p.x) > 5) {
                ++outside;
                EXPECT_FALSE(ok);
                EXPECT_EQ(fx, -7.0f);
                EXPECT_EQ(fy, -7.0f);
            } else if (std::fabs(p.x) < 0.2f && std::fabs(p.y) < 0.2f) {
                EXPECT_TRUE(ok);
                ++inside;
                EXPECT_TRUE(fx >= 0 && fx < 4 && fy >= 0 && fy < 4) << fx << " " << fy;
                EXPECT_GT(c.g, 0.0f);
            }
        }
        if (light_x > 0)
            EXPECT_GT(outside, 10);
        else
            EXPECT_GT(inside, 10);
    }
}

// The strategy probabilities: an escaped camera ray is camera-only; a camera
// sub-path stopped by roulette counts 1 - q; a camera vertex on an emitter splits
// between the emitter hit and the join to a light point.
TEST(MetropolisPaths, StrategyProbabilities) {
    path_scene::Builder b;
    Oxel::Model& lamp = b.Quad({-5, -5, 0}, {10, 0, 0}, {0, 10, 0}, b.Grey(0.5f));
    lamp.emittance = b.AreaEmitter(1);
    b.Camera("1x1", LookingDown(3));
    Oxel::PathTracer t;
    ASSERT_TRUE(b.Prepare(t));
    MetropolisMode(t, true);
    t.strategyProbabilities[0] = 0.5f;
    t.strategyProbabilities[1] = 0.3f;
    t.strategyProbabilities[2] = 0.2f;
    t.maxDepth = 1;
    Arrays a;
    t.TraceCameraSubPath(a.x, a.y, a.ch, a.cv);
    ASSERT_EQ(a.ch.size(), 2u);
    ASSERT_EQ(a.cv.size(), 2u);
    // Stopped by the depth limit: continuation 0.
    EXPECT_EQ(a.cv[1].continuation, 0.0f);
    EXPECT_FLOAT_EQ(t.StrategyProbability(a.ch, a.cv, a.lh, a.lv), 0.5f * 0.96f);
    t.maxDepth = 0;
    t.TraceLightSubPath(a.lh, a.lv);
    ASSERT_EQ(a.lh.size(), 1u);
    EXPECT_FLOAT_EQ(t.StrategyProbability(a.ch, a.cv, a.lh, a.lv), 0.5f * (1 - 0.96f));
    // A longer light sub-path: connection, times the light side's stop.
    a.lh.push_back(a.lh[0]);
    Oxel::PathVertex last = a.lv[0];
    last.continuation = 0.25f;
    a.lv.push_back(last);
    EXPECT_FLOAT_EQ(t.StrategyProbability(a.ch, a.cv, a.lh, a.lv), 0.3f * 0.75f);
    a.cv[1].continuation = 0.6f;
    EXPECT_FLOAT_EQ(t.StrategyProbability(a.ch, a.cv, a.lh, a.lv), 0.4f * 0.3f * 0.75f);
    // Light tracing: a camera sub-path of one vertex.
    a.ch.set_count(1);
    a.cv.set_count(1);
    EXPECT_FLOAT_EQ(t.StrategyProbability(a.ch, a.cv, a.lh, a.lv), 0.2f * 0.75f);
    // Escaped: one record more than hits.
    a.ch.set_count(1);
    a.cv.set_count(2);
    EXPECT_FLOAT_EQ(t.StrategyProbability(a.ch, a.cv, a.lh, a.lv), 0.5f);
}

// Next-event estimation and the emitter hit, weighed against each other, add up to
// what either alone gives: a floor under an emitting ceiling, camera-path mode. The
// mean of both over many paths matches the mean of the emitter hits alone (the
// scattering strategy unweighted) and of the joins alone (weight 1 - w).
TEST(MetropolisPaths, EmitterHitAndJoinShareTheLight) {
    path_scene::Builder b;
    b.Quad({-50, -50, 0}, {100, 0, 0}, {0, 100, 0}, b.Grey(0.5f));
    Oxel::Model& lamp = b.Quad({-1, -1, 2}, {0, 2, 0}, {2, 0, 0}, b.Grey(0));
    lamp.emittance = b.AreaEmitter(3);
    b.Camera("1x1", LookingDown(1));
    Oxel::PathTracer t;
    ASSERT_TRUE(b.Prepare(t));
    MetropolisMode(t, false);
    t.metropolisMode = false;  // no strategy choice: plain MIS of the two ways
    t.random->seed(5);
    double joins = 0, hits = 0, unweighted_hits = 0;
    const int n = 200000;
    Arrays a;
    for (int i = 0; i < n; ++i) {
        // The floor point seen through the middle of the pixel, then one bounce.
        t.maxDepth = 2;
        t.TraceCameraSubPath(a.x, a.y, a.ch, a.cv);
        if (a.ch.size() < 2) continue;
        shading_color c, light;
        std::uint32_t flags;
        if (a.ch.size() == 3 && a.cv.size() == 3 && t.EvaluateCameraPath(a.ch, a.cv, nullptr, nullptr, c, light, flags)) {
            hits += c.g;
            shading_color radiance = a.cv[2].throughput;
            unweighted_hits += 3 * radiance.g;
        }
        // The join from the floor point.
        a.ch.set_count(2);
        a.cv.set_count(2);
        t.maxDepth = 0;
        t.TraceLightSubPath(a.lh, a.lv);
        if (a.lh.empty()) continue;
        if (t.EvaluateCameraPath(a.ch, a.cv, &a.lh[0], &a.lv[0], c, light, flags)) joins += c.g;
    }
    const double both = (joins + hits) / n, alone = unweighted_hits / n;
    EXPECT_GT(hits, 0);
    EXPECT_GT(joins, 0);
    EXPECT_NEAR(both, alone, 0.03 * alone) << "joins " << joins / n << " hits " << hits / n;
}

}  // namespace
