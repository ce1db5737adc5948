// The Markov chain of Metropolis light transport: the acceptance rule with its
// expected-value weights and forced acceptances, the luminance rule, splats into an
// image (edges, the 1024-record buffer), proposals that keep their strategy and reuse
// sub-paths only when allowed, and the energy redistribution's deposits.
#include "pathtracer/path_scene.h"

#include "core/image/image.h"
#include "modules/ray-tracers/metropolis_chain.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace {

using Oxel::MetropolisAccept;
using Oxel::MetropolisPath;
using Oxel::MetropolisStep;
using x::shading_color;

TEST(MetropolisChain, LuminanceRule) {
    EXPECT_FLOAT_EQ(Oxel::Luminance({1, 0, 0}), 0.265103f);
    EXPECT_FLOAT_EQ(Oxel::Luminance({0, 1, 0}), 0.670107f);
    EXPECT_FLOAT_EQ(Oxel::Luminance({0, 0, 1}), 0.0647906f);
    EXPECT_GT(Oxel::ValidLuminance({1e-30f, 1e-30f, 1e-30f}), 0.0f);
    // At or below the smallest normal float, or not finite: black.
    const float tiny = FLT_MIN / 0.670107f;
    EXPECT_EQ(Oxel::ValidLuminance({0, FLT_MIN, 0}), 0.0f);
    EXPECT_GT(Oxel::ValidLuminance({0, tiny * 1.01f, 0}), 0.0f);
    EXPECT_EQ(Oxel::ValidLuminance({INFINITY, 0, 0}), 0.0f);
    EXPECT_EQ(Oxel::ValidLuminance({NAN, 1, 1}), 0.0f);
    EXPECT_EQ(Oxel::ValidLuminance({-1, -1, -1}), 0.0f);
}

TEST(MetropolisChain, AcceptanceAndWeights) {
    const float b = 2, pL = 0.25f;
    // A black proposal: never accepted; the current path gains 1 / (F / b + pL).
    MetropolisStep s = MetropolisAccept(4, 0, b, pL, false, 0.0f, 0, 200);
    EXPECT_FALSE(s.accept);
    EXPECT_EQ(s.acceptance, 0.0f);
    EXPECT_DOUBLE_EQ(s.currentGain, 1 / (4.0 / 2 + 0.25));
    EXPECT_DOUBLE_EQ(s.proposalWeight, 0.0);
    // At least as bright: accepted whenever u2 < 1, the current path gains nothing.
    for (float u2 : {0.0f, 0.5f, 0.99999994f}) {
        s = MetropolisAccept(4, 4, b, pL, false, u2, 0, 200);
        EXPECT_TRUE(s.accept) << u2;
        EXPECT_DOUBLE_EQ(s.currentGain, 0.0);
    }
    EXPECT_FALSE(MetropolisAccept(4, 8, b, pL, false, 1.0f, 0, 200).accept);
    // Half as bright: a = 0.5; small and large step weights.
    s = MetropolisAccept(4, 2, b, pL, false, 0.49f, 0, 200);
    EXPECT_TRUE(s.accept);
    EXPECT_DOUBLE_EQ(s.currentGain, 0.5 / (2 + 0.25));
    EXPECT_DOUBLE_EQ(s.proposalWeight, 0.5 / (1 + 0.25));
    EXPECT_FALSE(MetropolisAccept(4, 2, b, pL, false, 0.51f, 0, 200).accept);
    s = MetropolisAccept(4, 2, b, pL, true, 0.51f, 0, 200);
    EXPECT_DOUBLE_EQ(s.proposalWeight, 1.5 / (1 + 0.25));
    // pL = 1: every proposal a large step, W_p = (1 + a) / (F' / b + 1).
    s = MetropolisAccept(4, 1, b, 1, true, 0.9f, 0, 200);
    EXPECT_DOUBLE_EQ(s.proposalWeight, 1.25 / (0.5 + 1));
    // Long rejection runs: after r + 1 rejections u2 squared, after r + 2 u2^8.
    const std::uint32_t r = 10;
    EXPECT_FALSE(MetropolisAccept(4, 2, b, pL, false, 0.6f, r, r).accept);
    s = MetropolisAccept(4, 2, b, pL, false, 0.6f, r + 1, r);
    EXPECT_DOUBLE_EQ(s.u, std::pow(double(0.6f), 2));
    EXPECT_TRUE(s.accept);
    for (float u2 : {0.9f, 0.95f}) {
        s = MetropolisAccept(4, 2, b, pL, false, u2, r + 2, r);
        EXPECT_DOUBLE_EQ(s.u, std::pow(double(u2), 8));
        EXPECT_EQ(s.accept, s.u < 0.5);
    }
    // A current path without light (a stop in the seed phase): any lit proposal is
    // taken, and the black path gains no weight.
    s = MetropolisAccept(0, 3, 1, pL, false, 0.99f, 0, 200);
    EXPECT_TRUE(s.accept);
    EXPECT_EQ(s.currentGain, 0.0);
    EXPECT_TRUE(std::isfinite(s.proposalWeight));
    EXPECT_FALSE(MetropolisAccept(0, 0, 1, pL, false, 0.0f, 0, 200).accept);
}

MetropolisPath At(float x, float y, shading_color c) {
    MetropolisPath p;
    p.filmX = x;
    p.filmY = y;
    p.colour = c;
    return p;
}

TEST(MetropolisChain, SplatsIntoTheImage) {
    x::float_image image;
    image.resize(3, 4);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) x::float_image::store(image.at(x, y), {0, 0, 0});
    Oxel::MetropolisImageSplatter s;
    s.Bind(&image, nullptr);
    // Without a mutex straight into the pixel; on or beyond the edge into the last
    // row or column; positions or colours that are not finite nowhere.
    s.AddSplat(At(1.5f, 0.2f, {1, 2, 3}), 2);
    s.AddSplat(At(4.0f, 3.0f, {1, 1, 1}), 1);
    s.AddSplat(At(1e9f, 2.5f, {1, 1, 1}), 1);
    s.AddSplat(At(NAN, 1, {1, 1, 1}), 1);
    s.AddSplat(At(1, 1, {INFINITY, 1, 1}), 1);
    EXPECT_EQ(image.at(1, 0).g, 4.0f);
    EXPECT_EQ(image.at(3, 2).r, 2.0f);
    float total = 0;
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) total += image.at(x, y).g;
    EXPECT_EQ(total, 6.0f);

    // With a mutex: buffered; the 1024th record adds all 1024 under the mutex.
    std::mutex mutex;
    s.Bind(&image, &mutex);
    for (int i = 0; i < 1023; ++i) s.AddSplat(At(0, 0, {0, 0, 1}), 1);
    EXPECT_EQ(image.at(0, 0).b, 0.0f);
    EXPECT_EQ(s.Pending(), 1023u);
    {
        // Held elsewhere: the 1023 splats so far never waited for it.
        std::lock_guard<std::mutex> hold(mutex);
        EXPECT_EQ(s.Pending(), 1023u);
    }
    s.AddSplat(At(0, 0, {0, 0, 1}), 1);
    EXPECT_EQ(s.Pending(), 0u);
    EXPECT_EQ(image.at(0, 0).b, 1024.0f);
    s.AddSplat(At(0.5f, 0.5f, {0, 0, 1}), 1);
    s.Flush();
    EXPECT_EQ(image.at(0, 0).b, 1025.0f);
}

// A chain on the Cornell box, as the tracer sets it up.
struct CornellChain {
    yardstick::Stage stage{"cornell", 16};
    Oxel::PathTracer tracer;
    Oxel::MetropolisChain chain;
    bool ready = false;

    CornellChain(bool bidirectional, bool reuse) {
        if (!path_scene::PrepareLoaded(stage, tracer)) return;
        chain.bidirectional = bidirectional;
        chain.maxChainLength = reuse ? 128 : 0;
        for (std::uint32_t& limit : chain.reuseLimits) limit = reuse ? 512 : 0;
        chain.Attach(tracer, 0.02f, 77);
        chain.SeedPhase(500, nullptr, nullptr, nullptr);
        ready = chain.b > 0;
    }
};

// Small steps keep the strategy of the current path (only large steps draw one);
// sub-paths are reused only with reuse limits above 0.
TEST(MetropolisChain, SmallStepsKeepTheStrategyAndReuseOnlyWhenAllowed) {
    for (bool reuse : {true, false}) {
        CornellChain c(true, reuse);
        ASSERT_TRUE(c.ready);
        int reused = 0, strategies[3] = {};
        for (int i = 0; i < 3000; ++i) {
            const bool large = i % 5 == 0;
            const std::int32_t before = c.chain.current.strategy;
            c.chain.Propose(large);
            if (!large) {
                EXPECT_EQ(c.chain.proposed.strategy, before);
            }
            ++strategies[c.chain.proposed.strategy];
            if (c.chain.proposed.reuseCount > 0) ++reused;
            // Alternate accepting and rejecting, as the chain would.
            if (i % 2 == 0 && c.chain.proposed.luminance > 0) {
                Oxel::SwapPaths(c.chain.current, c.chain.proposed);
                if (large) c.chain.tL = c.chain.t;
                ++c.chain.t;
                c.chain.cameraUndo.set_count(0);
                c.chain.lightUndo.set_count(0);
            } else {
                Oxel::RestorePrimarySamples(c.chain.cameraSamples, c.chain.cameraUndo);
                Oxel::RestorePrimarySamples(c.chain.lightSamples, c.chain.lightUndo);
            }
        }
        if (reuse)
            EXPECT_GT(reused, 50);
        else
            EXPECT_EQ(reused, 0);
        for (int k = 0; k < 3; ++k) EXPECT_GT(strategies[k], 0) << k;
    }
}

// Large steps draw paths afresh: in a closed sphere of albedo 0.8 glowing inwards
// with Le = 1 the mean luminance of the proposals is the wall's radiance Le / (1 - a)
// = 5, whatever the share of each strategy and the hit probability at a glowing
// camera vertex (an emitter hit that the light point's own strategy weighed without
// that probability lost a fifth of the light at 0.5 and 1 % at 0.96). Light tracing
// alone never sees the walls' own glow, so it only runs beside the others.
TEST(MetropolisChain, ProposalsAverageTheGlowingFurnace) {
    const struct {
        float hit;
        float p[3];
        int paths;
    } cases[] = {{0.5f, {1, 0, 0}, 40000},
                 {0.5f, {0.5f, 0.5f, 0}, 40000},
                 {0.5f, {0.4f, 0.3f, 0.3f}, 40000},
                 {0.96f, {0.5f, 0.5f, 0}, 150000}};
    for (const auto& c : cases) {
        yardstick::Stage stage("furnace_a_sphere_a80", 16);
        Oxel::PathTracer tracer;
        ASSERT_TRUE(path_scene::PrepareLoaded(stage, tracer));
        tracer.imageWidth = tracer.imageHeight = 16;
        Oxel::MetropolisChain chain;
        chain.emitterHitProbability = c.hit;
        chain.Attach(tracer, 0.02f, 91);
        for (int k = 0; k < 3; ++k) chain.strategyProbabilities[k] = tracer.strategyProbabilities[k] = c.p[k];
        double sum = 0, squares = 0;
        for (int i = 0; i < c.paths; ++i) {
            chain.Propose(true);
            const double y = chain.proposed.luminance;
            sum += y, squares += y * y;
            chain.cameraUndo.set_count(0);
            chain.lightUndo.set_count(0);
            chain.tL = ++chain.t;
        }
        const double mean = sum / c.paths, error = std::sqrt((squares / c.paths - mean * mean) / c.paths);
        const double want = yardstick::Analytic("furnace_a_sphere_a80", "wall radiance", "inf");
        EXPECT_NEAR(mean, want, 3 * error + 0.003 * want)
            << "hit " << c.hit << " strategies " << c.p[0] << " " << c.p[1] << " " << c.p[2] << ": " << mean << " +- "
            << error;
    }
}

// Records what reaches the image.
struct Recorder : Oxel::MetropolisSplatter {
    struct Splat {
        float x, y;
        shading_color colour;
        float weight;
    };
    std::vector<Splat> splats;
    void AddSplat(const MetropolisPath& p, float w) override { splats.push_back({p.filmX, p.filmY, p.colour, w}); }
};

// Camera-path mode: a path worth less than half the average brightness is splatted
// once; a bright one becomes min(E + 1, 128) deposits of luminance D = F w s / N each,
// adding up to the splat it replaces; with the perturbations refused (no distance to
// move, so each proposal is the path itself and accepted or not, the path stays) the
// deposits are N equal splats of the path.
TEST(MetropolisChain, RedistributionDeposits) {
    CornellChain c(false, true);
    ASSERT_TRUE(c.ready);
    Recorder recorder;
    c.chain.splatter = &recorder;
    const float s = 0.125f;
    int chains = 0, singles = 0, still = 0;
    auto restore = [&] {
        Oxel::RestorePrimarySamples(c.chain.cameraSamples, c.chain.cameraUndo);
        Oxel::RestorePrimarySamples(c.chain.lightSamples, c.chain.lightUndo);
    };
    for (int i = 0; i < 4000 && chains < 20; ++i) {
        c.chain.Propose(true);
        MetropolisPath& p = c.chain.proposed;
        if (!(p.luminance > 0)) {
            restore();
            continue;
        }
        const float F = p.luminance;
        const shading_color colour = p.colour;
        for (double w : {0.2 * c.chain.b / F, 30.25 * c.chain.b / F}) {
            recorder.splats.clear();
            Oxel::MetropolisPath copy;
            Oxel::CopyPath(copy, p);
            c.chain.Redistribute(copy, w, s, &c.chain.cameraSamples);
            ASSERT_FALSE(recorder.splats.empty());
            double total = 0;
            for (const auto& d : recorder.splats) total += Oxel::Luminance(d.colour) * d.weight;
            EXPECT_NEAR(total, F * w * s, 1e-4 * F * w * s);
            if (recorder.splats.size() == 1) {
                EXPECT_FLOAT_EQ(recorder.splats[0].weight, float(w * s));
                EXPECT_EQ(recorder.splats[0].colour.g, colour.g);
                ++singles;
                continue;
            }
            ++chains;
            EXPECT_EQ(recorder.splats.size(), 61u) << "min(E + 1, 128) with E = 60";
            const double D = F * w * s / recorder.splats.size();
            for (const auto& d : recorder.splats) EXPECT_NEAR(Oxel::Luminance(d.colour) * d.weight, D, 1e-4 * D);
        }
        // With the stream's distance at 0 no perturbation moves: N equal splats.
        const float distance = c.chain.Stream().mutation_distance;
        c.chain.Stream().mutation_distance = 0;
        recorder.splats.clear();
        Oxel::MetropolisPath copy;
        Oxel::CopyPath(copy, p);
        c.chain.Redistribute(copy, 1000.0 * c.chain.b / F, s, &c.chain.cameraSamples);
        c.chain.Stream().mutation_distance = distance;
        if (recorder.splats.size() > 1) {
            ++still;
            EXPECT_EQ(recorder.splats.size(), 128u);
            shading_color sum(0, 0, 0);
            for (const auto& d : recorder.splats) {
                EXPECT_EQ(d.x, p.filmX);
                EXPECT_EQ(d.y, p.filmY);
                sum += shading_color(d.colour.r * d.weight, d.colour.g * d.weight, d.colour.b * d.weight);
            }
            const float expected = float(1000.0 * c.chain.b / F * s) * colour.g;
            EXPECT_NEAR(sum.g, expected, 1e-4f * expected);
        }
        restore();
    }
    EXPECT_GE(chains, 20) << "paths with a pair of diffuse vertices";
    EXPECT_GT(singles, 20);
    EXPECT_GE(still, 20);
}

// The redistribution moves light between neighbouring paths but keeps the image's
// expectation: camera paths drawn afresh, each splatted once and the same path
// redistributed, put the same light into each of the Cornell box's nine patches,
// within four standard errors of the paired differences and 0.3 %. A perturbation
// weighed wrongly (a density, the distance or a side left out of its acceptance)
// moves light from patch to patch. The weights are those of large steps,
// 1 / (F / b + pL): bright paths become chains, dim ones single splats.
TEST(MetropolisChain, RedistributionKeepsTheExpectedImage) {
    CornellChain c(false, true);
    ASSERT_TRUE(c.ready);
    Recorder recorder;
    c.chain.splatter = &recorder;
    // Perturbations across a sixth of the image (the distance halved), so that their
    // geometry changes.
    c.chain.Stream().mutation_distance = 0.35f;
    const auto patches = yardstick::Patches("cornell");
    ASSERT_EQ(patches.size(), 9u);
    const double width = c.tracer.imageWidth, height = c.tracer.imageHeight;
    auto inside = [&](const yardstick::Patch& patch, float x, float y) {
        const double u = x / width, v = y / height;
        return u >= patch.rect.x0 && u < patch.rect.x1 && v >= patch.rect.y0 && v < patch.rect.y1;
    };
    const int paths = 600000;
    double plain[9] = {}, sum[9] = {}, squares[9] = {};
    for (int n = 0; n < paths; ++n) {
        c.chain.Propose(true);
        MetropolisPath& p = c.chain.proposed;
        if (p.luminance > 0) {
            const double w = 1 / (p.luminance / c.chain.b + 0.2);
            double difference[9] = {};
            for (std::size_t k = 0; k < 9; ++k)
                if (inside(patches[k], p.filmX, p.filmY)) {
                    plain[k] += w * p.luminance;
                    difference[k] -= w * p.luminance;
                }
            recorder.splats.clear();
            c.chain.Redistribute(p, w, 1.0f, &c.chain.cameraSamples);
            for (const auto& d : recorder.splats)
                for (std::size_t k = 0; k < 9; ++k)
                    if (inside(patches[k], d.x, d.y)) difference[k] += Oxel::Luminance(d.colour) * d.weight;
            for (std::size_t k = 0; k < 9; ++k) {
                sum[k] += difference[k];
                squares[k] += difference[k] * difference[k];
            }
        }
        Oxel::RestorePrimarySamples(c.chain.cameraSamples, c.chain.cameraUndo);
        Oxel::RestorePrimarySamples(c.chain.lightSamples, c.chain.lightUndo);
        // As in the render: the last large step is behind the chain's iteration.
        c.chain.tL = c.chain.t++;
    }
    for (std::size_t k = 0; k < 9; ++k) {
        ASSERT_GT(plain[k], 0) << patches[k].name;
        const double mean = sum[k] / paths, error = std::sqrt((squares[k] / paths - mean * mean) / paths);
        EXPECT_NEAR(mean, 0, 4 * error + 0.003 * plain[k] / paths)
            << patches[k].name << ": " << 100 * mean / (plain[k] / paths) << " % +- "
            << 100 * error / (plain[k] / paths) << " %";
    }
}

}  // namespace
