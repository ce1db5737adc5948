// Final gathering against closed forms: the stratification, the cosine law of the
// directions, the uniform sky (pi L), furnace B's series of bounces, scaled copies,
// the frame at a hit, diagnostics, the radiance limit and the failed gatherings.
#include "irradiance/cache_fixture.h"

#include "../allocation_counter.h"

#include "engine/scene/light.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using cache_fixture::CacheSettings;
using cache_fixture::CacheStage;
using x::shading_color;
using x::TabelionIrradianceCaching;
using x::vec3;

constexpr float pi = 3.14159265f;

std::size_t StoredRecords(const TabelionIrradianceCaching& cache) {
    std::size_t n = 0;
    for (const auto& store : cache.stores)
        if (store) n += store->plain.record_count() + store->gradient.record_count();
    return n;
}

TEST(FinalGathering, LevelsStratifyTheRays) {
    TabelionIrradianceCaching cache;
    cache.gathering_depth = 4;
    cache.accuracy = 0.25f;
    cache.gathering_rays = 500;
    cache.setup_levels();
    ASSERT_EQ(cache.level_count(), 4);
    EXPECT_EQ(cache.level(0).M, 39u);
    EXPECT_EQ(cache.level(0).N, 13u);
    EXPECT_EQ(cache.level(0).n, 507u);
    EXPECT_EQ(cache.level(1).M, 28u);
    EXPECT_EQ(cache.level(1).N, 9u);
    EXPECT_EQ(cache.level(1).n, 252u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(cache.level(i).solid_angle, 6.2831855f / static_cast<float>(cache.level(i).n));
        ASSERT_NE(cache.level(i).store, nullptr);  // every level has its store before rendering
    }
    // Each level doubles the accuracy of the one above, up to 1, or up to the first
    // level's when that is looser.
    const struct {
        float first;
        float levels[6];
    } accuracies[] = {{0.05f, {0.05f, 0.1f, 0.2f, 0.4f, 0.8f, 1.0f}},
                      {0.25f, {0.25f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f}},
                      {1.0f, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
                      {1.5f, {1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f}}};
    for (const auto& a : accuracies) {
        TabelionIrradianceCaching levels;
        levels.gathering_depth = 6;
        levels.accuracy = a.first;
        levels.setup_levels();
        for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(levels.level(i).accuracy, a.levels[i]) << a.first << " level " << i;
    }
    // Three rays or fewer become 4 x 1.
    for (int rays : {0, 1, 3}) {
        TabelionIrradianceCaching few;
        few.gathering_rays = rays;
        few.setup_levels();
        EXPECT_EQ(few.level(0).M, 4u);
        EXPECT_EQ(few.level(0).N, 1u);
    }
    // "Perfect" accuracy gathers at level 0 and caches deeper levels at 0.1, 0.2, 0.4.
    TabelionIrradianceCaching perfect;
    perfect.accuracy = 0;
    perfect.gathering_depth = 4;
    perfect.setup_levels();
    const float expected[] = {0, 0.1f, 0.2f, 0.4f};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(perfect.level(i).accuracy, expected[i]);
    // Depths are bounded: every level is one more recursion.
    TabelionIrradianceCaching deep;
    deep.gathering_depth = 1000000;
    deep.tracing_depth = -5;
    deep.setup_levels();
    EXPECT_EQ(deep.gathering_depth, TabelionIrradianceCaching::max_gathering_depth);
    EXPECT_EQ(deep.tracing_depth, 0);
}

TEST(FinalGathering, KeptStoresGrowToTheNewLevelCount) {
    TabelionIrradianceCaching cache;
    cache.gathering_depth = 1;
    cache.build_stores();
    ASSERT_EQ(cache.stores.size(), 1u);
    auto kept = cache.stores[0];
    cache.kept = true;
    cache.gathering_depth = 3;
    cache.build_stores();
    ASSERT_EQ(cache.stores.size(), 3u);
    EXPECT_EQ(cache.stores[0], kept);
    for (int i = 0; i < 3; ++i) EXPECT_NE(cache.level(i).store, nullptr);
    EXPECT_FLOAT_EQ(cache.stores[2]->plain_minimum_size, 0.005f);
}

// A gathered record's insertion size is 3.75 a R, at least 0.005: it lives at the
// first node of its path narrower than four times that.
TEST(FinalGathering, RecordsAreInsertedByTheirValidityRadius) {
    CacheStage box("cornell", 1, "Low");
    ASSERT_TRUE(box.ok);
    for (float a : {0.25f, 0.002f}) {
        CacheSettings s;
        s.accuracy = a;
        s.rays = 64;
        s.clamping = false;
        auto cache = box.MakeCache(s);
        cache->gather(x::transform::frame_from_normal({0.3f, 0.6f, 0.5f}, {1, 0, 0}), 0);
        // Down the tree to the one record.
        const x::IrradianceTree* node = &cache->stores[0]->plain;
        while (node->records.empty()) {
            ASSERT_EQ(node->child_count, 8u);
            for (const x::IrradianceTree* child : node->children)
                if (child->record_count()) node = child;
        }
        ASSERT_EQ(node->records.size(), 1u);
        const float h = std::max(3.75f * a / node->records[0].inverse_radius, 0.005f);
        const float width = node->max.x - node->min.x;
        EXPECT_GT(4 * h, width) << a;
        ASSERT_NE(node->parent, nullptr);
        EXPECT_LE(4 * h, node->parent->max.x - node->parent->min.x) << a;
    }
}

TEST(FinalGathering, CosineDirectionsHitEveryStratumOnceAndFollowTheCosineLaw) {
    x::MersenneTwisterRandom generator;
    generator.seed(7);
    const std::uint32_t M = 39, N = 13;
    // Ten bins of equal width in theta; the cosine law gives sin^2 of the bin's ends.
    const int bins = 10;
    std::vector<double> counts(bins, 0);
    const int gatherings = 200;
    for (int g = 0; g < gatherings; ++g)
        for (std::uint32_t i = 0; i < M * N; ++i) {
            const std::uint32_t column = i % M, row = i / M;
            const vec3 d = TabelionIrradianceCaching::cosine_direction(generator, column, row, M, N);
            ASSERT_NEAR(x::length(d), 1.0f, 1e-5f);
            // The stratum: phi in the column's cell, cos^2 theta in the row's.
            float phi = std::atan2(d.y, d.x);
            if (phi < 0) phi += 2 * pi;
            ASSERT_GE(phi * M / (2 * pi), column - 1e-3f);
            ASSERT_LE(phi * M / (2 * pi), column + 1 + 1e-3f);
            ASSERT_GE(d.z * d.z * N, row - 1e-3f);
            ASSERT_LE(d.z * d.z * N, row + 1 + 1e-3f);
            const float theta = std::acos(std::min(d.z, 1.0f));
            counts[std::min(bins - 1, static_cast<int>(theta / (pi / 2) * bins))] += 1;
        }
    const double total = static_cast<double>(gatherings) * M * N;
    double chi2 = 0;
    for (int b = 0; b < bins; ++b) {
        const double lo = std::sin(b * pi / 2 / bins), hi = std::sin((b + 1) * pi / 2 / bins);
        const double expected = total * (hi * hi - lo * lo);
        chi2 += (counts[b] - expected) * (counts[b] - expected) / expected;
    }
    EXPECT_LT(chi2, 21.67);  // 9 degrees of freedom, p = 0.01
}

TEST(FinalGathering, UniformSkyGivesPiLAndStoresNothing) {
    CacheStage sky("sky_square");
    ASSERT_TRUE(sky.ok);
    CacheSettings s;
    auto cache = sky.MakeCache(s);
    ASSERT_TRUE(cache->sky_active && cache->constant_sky);
    const float L = 1.5f;
    // Upward from the square: every ray leaves for the sky.
    x::HitRecord hit;
    ASSERT_TRUE(sky.Hit({0.1f, 0.2f, 1.5f}, {0, 0, -1}, hit));
    const shading_color e = cache->irradiance_at_hit({0.1f, 0.2f, 1.5f}, hit, false);
    EXPECT_NEAR(e.r, pi * L, 1e-4f * pi * L);
    EXPECT_NEAR(e.g, pi * L, 1e-4f * pi * L);
    // A point in open space, facing sideways: the sky's contribution again.
    const shading_color open = cache->irradiance_at_point({50, 60, 70}, {1, 0, 0}, false);
    EXPECT_NEAR(open.b, pi * L, 1e-4f * pi * L);
    EXPECT_EQ(StoredRecords(*cache), 0u);
    EXPECT_EQ(cache->total_gatherings, 2u);
    // Without sky lighting the same point is black.
    CacheSettings dark = s;
    dark.sky = false;
    auto black = sky.MakeCache(dark);
    EXPECT_EQ(black->irradiance_at_point({50, 60, 70}, {1, 0, 0}, false).r, 0);
}

// Furnace B: a sphere of radius 2 and albedo a around an omni light of intensity 8.
// Gathering at a wall point with k levels and light sampling gathers the light of
// bounces 1 to k: (I / R^2) (a + ... + a^k).
TEST(FinalGathering, FurnaceBReadsTheSeriesOfItsBounces) {
    for (const char* scene : {"furnace_b_a50", "furnace_b_a80"}) {
        const double a = std::string(scene) == "furnace_b_a50" ? 0.5 : 0.8;
        CacheStage furnace(scene);
        ASSERT_TRUE(furnace.ok);
        for (int k = 1; k <= 3; ++k)
            for (float accuracy : {0.0f, 0.25f, -0.25f}) {
                // -0.25: the same accuracy with gradient records.
                CacheSettings s;
                s.depth = k;
                s.accuracy = std::fabs(accuracy);
                s.gradients = accuracy < 0;
                s.rays = 200;
                auto cache = furnace.MakeCache(s);
                double series = 0, ak = 1;
                for (int i = 1; i <= k; ++i) series += (ak *= a);
                const double expected = 8.0 / 4.0 * series;
                // Several wall points, the later ones interpolating where cached.
                for (const vec3& d : {vec3{0.3f, 0.2f, 1}, vec3{-1, 0.1f, 0.2f}, vec3{0.31f, 0.2f, 1}}) {
                    x::HitRecord hit;
                    ASSERT_TRUE(furnace.Hit({0, 0, 0}, x::normalize(d), hit));
                    const shading_color e = cache->irradiance_at_hit({0, 0, 0}, hit, false);
                    EXPECT_NEAR(e.g, expected, 0.01 * expected) << scene << " k " << k << " a " << accuracy;
                }
                if (accuracy != 0) {
                    EXPECT_GT(cache->total_interpolations, 0u);
                }
                if (accuracy < 0) {
                    EXPECT_GT(cache->stores[0]->gradient.record_count(), 0u);
                }
            }
    }
}

TEST(FinalGathering, IrradianceScalesWithTheEmitters) {
    CacheStage furnace("furnace_b_a50");
    ASSERT_TRUE(furnace.ok);
    CacheSettings s;
    s.depth = 2;
    s.accuracy = 0;
    s.rays = 100;
    x::HitRecord hit;
    ASSERT_TRUE(furnace.Hit({0, 0, 0}, x::normalize(vec3{0.2f, -0.4f, 1}), hit));
    auto plain = furnace.MakeCache(s);
    const shading_color e1 = plain->irradiance_at_hit({0, 0, 0}, hit, false);
    for (const Oxel::Handle& h : furnace.environment->lights) Oxel::HeldAs<Oxel::Light>(h)->multiplier *= 1e4f;
    auto bright = furnace.MakeCache(s);
    const shading_color e2 = bright->irradiance_at_hit({0, 0, 0}, hit, false);
    EXPECT_NEAR(e2.r, 1e4f * e1.r, 1e-4f * 1e4f * e1.r);
    EXPECT_GT(e1.r, 0.5f);
}

// The Cornell box at 0.1 and 100 times its size, seen through the same pixels:
// irradiance does not depend on the scene's scale.
TEST(FinalGathering, ScaledBoxesGatherTheSameIrradiance) {
  for (bool gradients : {false, true}) {
    std::vector<std::vector<shading_color>> results;
    std::vector<unsigned> interpolations;
    for (const char* scene : {"cornell", "cornell_x0.1", "cornell_x100"}) {
        CacheStage box(scene);
        ASSERT_TRUE(box.ok);
        CacheSettings s;
        s.gradients = gradients;
        s.accuracy = 0.25f;
        s.rays = 300;
        auto cache = box.MakeCache(s);
        std::vector<shading_color> row;
        // Pixels of the 16 x 16 view on the walls, the ceiling and both blocks, away
        // from edges (an edge may fall on either face in a scaled copy).
        // Each twice, a fifth of a pixel apart: the second request may interpolate.
        for (auto [px, py] : {std::pair{3.5f, 5.5f}, {8.5f, 8.5f}, {13.5f, 6.5f}, {5.5f, 12.5f}, {10.5f, 11.5f},
                              {8.5f, 3.5f}})
            for (float step : {0.0f, 0.2f}) {
                const x::Ray ray = box.stage.Camera()->GenerateRay(px + step, py + step);
                x::HitRecord hit;
                ASSERT_TRUE(box.environment->Intersect(ray, hit, 0));
                row.push_back(cache->irradiance_at_hit(ray.origin, hit, false));
            }
        interpolations.push_back(cache->total_interpolations);
        results.push_back(row);
    }
    EXPECT_GT(interpolations[0], 0u);
    EXPECT_EQ(interpolations[1], interpolations[0]);
    EXPECT_EQ(interpolations[2], interpolations[0]);
    for (std::size_t i = 0; i < results[0].size(); ++i) {
        const double base = cache_fixture::Luminance(results[0][i]);
        ASSERT_GT(base, 0);
        for (std::size_t s = 1; s < results.size(); ++s)
            EXPECT_NEAR(cache_fixture::Luminance(results[s][i]), base, 0.002 * base)
                << "point " << i << " copy " << s << " gradients " << gradients;
    }
  }
}

// The gathering point stands off the surface on the viewer's side by a hair (a
// ten-thousandth of the scene, more far from the origin), wherever the viewer is:
// a gathering moved towards the viewer lights another point.
TEST(FinalGathering, FramesFaceTheViewerAndStayOnTheSurface) {
    CacheStage box("cornell");  // a unit-sized scene
    ASSERT_TRUE(box.ok);
    auto cache = box.MakeCache(CacheSettings{});
    ASSERT_NEAR(cache->scene_size, 1.0f, 1e-3f);
    x::HitRecord hit;
    hit.shading.shading_frame = x::transform::frame_from_normal({0.5f, 0.5f, 0}, {0, 0, 1});
    hit.shading.piece = 0;
    for (float distance : {0.005f, 0.05f, 0.5f, 10.0f}) {
        const x::transform f = cache->frame_at_hit({0.7f, 0.5f, distance}, hit, nullptr);
        EXPECT_NEAR(f.origin.z, 0.0001f, 1e-6f) << distance;
        EXPECT_FLOAT_EQ(f.origin.x, 0.5f) << distance;
        EXPECT_FLOAT_EQ(f.z_axis.z, 1);
    }
    // Far from the origin the step grows with the coordinates' own precision.
    hit.shading.shading_frame = x::transform::frame_from_normal({1000, 0.5f, 0}, {0, 0, 1});
    EXPECT_NEAR(cache->frame_at_hit({1000, 0.5f, 2}, hit, nullptr).origin.z, 0.04f, 1e-5f);
    hit.shading.shading_frame = x::transform::frame_from_normal({0.5f, 0.5f, 0}, {0, 0, 1});
    // Seen from below: turned round.
    const x::transform turned = cache->frame_at_hit({0.5f, 0.5f, -2}, hit, nullptr);
    EXPECT_FLOAT_EQ(turned.z_axis.z, -1);
    EXPECT_NEAR(turned.origin.z, -0.0001f, 1e-6f);
    EXPECT_FLOAT_EQ(x::dot(x::cross(turned.x_axis, turned.y_axis), turned.z_axis), 1);
    EXPECT_GE(turned.kind, 1);
}

TEST(FinalGathering, AlternateNormalsScaleTheIrradiance) {
    CacheStage sky("sky_square");
    ASSERT_TRUE(sky.ok);
    auto cache = sky.MakeCache(CacheSettings{});
    x::HitRecord hit;
    hit.shading.shading_frame = x::transform::frame_from_normal({40, 40, 40}, {0, 0, 1});
    hit.shading.piece = 0;
    const float L = 1.5f;
    for (float c : {1.0f, 0.8f, 0.3f, 0.0f, -0.5f}) {
        const vec3 alternate{std::sqrt(std::max(0.0f, 1 - c * c)), 0, c};
        const shading_color e = cache->irradiance_at_hit({40, 40, 41}, hit, false, &alternate);
        const float expected = c > 0 ? pi * L * (1 - std::sqrt(1 - c)) : 0;
        EXPECT_NEAR(e.r, expected, 1e-4f * pi * L) << c;
    }
}

TEST(FinalGathering, DiagnosticsShowGatheredWhiteAndInterpolatedBlack) {
    CacheStage furnace("furnace_b_a50");
    ASSERT_TRUE(furnace.ok);
    CacheSettings s;
    s.diagnostics = true;
    s.rays = 64;
    x::HitRecord hit;
    ASSERT_TRUE(furnace.Hit({0, 0, 0}, x::normalize(vec3{1, 1, 1}), hit));
    auto cache = furnace.MakeCache(s);
    const shading_color first = cache->irradiance_at_hit({0, 0, 0}, hit, false);
    const shading_color second = cache->irradiance_at_hit({0, 0, 0}, hit, false);
    EXPECT_EQ(first.r, 1);
    EXPECT_EQ(first.b, 1);
    EXPECT_EQ(second.r, 0);
    EXPECT_EQ(cache->total_gatherings, 1u);
    EXPECT_EQ(cache->total_interpolations, 1u);
    // With accuracy 0 the gathered values come back.
    s.accuracy = 0;
    auto perfect = furnace.MakeCache(s);
    EXPECT_NEAR(perfect->irradiance_at_hit({0, 0, 0}, hit, false).g, 1.0f, 0.01f);
}

TEST(FinalGathering, RadianceLimitLowersSpikesToTheirDarkestNeighbour) {
    // Three rows of four cells: one bright cell among dark ones drops to the darkest
    // neighbour plus the limit; the others stay.
    std::vector<shading_color> cells(12, shading_color(1, 1, 1));
    cells[5] = shading_color(100, 1, 1);
    cells[9] = shading_color(0.9f, 1, 1);
    TabelionIrradianceCaching::limit_radiances(cells.data(), 4, 3, 0.25f);
    EXPECT_FLOAT_EQ(cells[5].r, 0.9f + 0.25f);
    for (int i : {0, 1, 2, 3, 4, 6, 7, 8, 10, 11}) EXPECT_FLOAT_EQ(cells[i].r, 1) << i;
    EXPECT_FLOAT_EQ(cells[9].r, 0.9f);

    // In index order and in place: later cells see earlier ones already lowered,
    // and rows wrap round from the first column to the last.
    std::vector<shading_color> order(12, shading_color(1, 1, 1));
    order[1] = shading_color(0.5f, 2, 1);
    order[5] = shading_color(100, 1, 1);
    order[7] = shading_color(0.2f, 1, 1);
    TabelionIrradianceCaching::limit_radiances(order.data(), 4, 3, 0.25f);
    EXPECT_FLOAT_EQ(order[0].r, 0.75f);  // beside cell 1's 0.5
    EXPECT_FLOAT_EQ(order[3].r, 0.45f);  // above cell 7's 0.2
    EXPECT_FLOAT_EQ(order[4].r, 0.45f);  // its left neighbour wraps to cell 7
    EXPECT_FLOAT_EQ(order[5].r, 0.7f);   // cell 4, lowered just before, is its darkest
    EXPECT_FLOAT_EQ(order[5].g, 1);      // channels apart: green has no spike
    EXPECT_FLOAT_EQ(order[11].b, 1);
}

TEST(FinalGathering, NegativeOrNonFiniteGatheringsGiveBlackAndStoreNothing) {
    CacheStage box("sky_box");
    ASSERT_TRUE(box.ok);
    box.settings->backgroundColor = shading_color(-1, -1, -1);
    CacheSettings s;
    auto cache = box.MakeCache(s);
    ASSERT_TRUE(cache->sky_active);
    const shading_color e = cache->irradiance_at_point({0, 0, 0.01f}, {0, 0, 1}, false);
    EXPECT_EQ(e.r, 0);
    EXPECT_EQ(e.g, 0);
    box.settings->backgroundColor = shading_color(NAN, 1, 1);
    auto nan_sky = box.MakeCache(s);
    EXPECT_EQ(nan_sky->irradiance_at_point({0, 0, 0.01f}, {0, 0, 1}, false).g, 0);
    EXPECT_EQ(StoredRecords(*cache) + StoredRecords(*nan_sky), 0u);
}

// After the first gathering has grown the scratch, requests allocate nothing: not
// an interpolation, not a gathering that stores nothing, not its continuations.
TEST(FinalGathering, RequestsAllocateNothing) {
    CacheStage box("cornell_glass", 1, "Low");
    ASSERT_TRUE(box.ok);
    CacheSettings s;
    s.rays = 100;
    auto cache = box.MakeCache(s);
    ASSERT_GT(cache->tracing_depth, 0);  // the balls continue rays
    CacheSettings perfect = s;
    perfect.accuracy = 0;
    auto gathering = box.MakeCache(perfect);
    const x::Ray ray = box.stage.Camera()->GenerateRay(8.5f, 10.5f);
    x::HitRecord hit;
    ASSERT_TRUE(box.environment->Intersect(ray, hit, 0));
    cache->irradiance_at_hit(ray.origin, hit, false);     // gathers and stores
    gathering->irradiance_at_hit(ray.origin, hit, false);  // grows the scratch
    const long before = allocations::count.load();
    for (int i = 0; i < 10; ++i) {
        cache->irradiance_at_hit(ray.origin, hit, false);
        gathering->irradiance_at_hit(ray.origin, hit, false);
    }
    EXPECT_EQ(allocations::count.load(), before);
    EXPECT_EQ(cache->total_interpolations, 10u);
    EXPECT_EQ(gathering->total_gatherings, 11u);
}

// The glass ball of cornell_glass with an index of 1 lets rays straight through its
// transparent lobe: those continuations fold into their root ray, whose distance
// becomes that of the wall behind the ball; its reflections add to the sum alone.
TEST(FinalGathering, TransparentContinuationsFoldIntoTheirRootRay) {
    CacheStage glass("cornell_glass", 1, "Low");
    CacheStage plain("cornell", 1, "Low");
    ASSERT_TRUE(glass.ok && plain.ok);
    int balls = 0;
    const Oxel::Model* ball = nullptr;
    for (const Oxel::Handle& h : glass.environment->models) {
        Oxel::Model* m = Oxel::HeldAs<Oxel::Model>(h);
        if (m->GetMaterial()->GetBrdf()->active_lobes() & x::lobe::refraction) {
            ASSERT_TRUE(m->GetMaterial()->SetParameterByPath(x::string("Index of Refraction"), x::any(1.0f), nullptr));
            ball = m;
            ++balls;
        }
    }
    ASSERT_EQ(balls, 1);
    CacheSettings s;
    s.accuracy = 0;
    s.rays = 2000;
    auto cache = glass.MakeCache(s);
    ASSERT_GT(cache->tracing_depth, 1);
    // At the open side in front of the ball on the short block, facing the back wall.
    const x::transform frame = x::transform::frame_from_normal({0.68f, 0.02f, 0.4f}, {0, 1, 0});
    cache->gather(frame, 0);
    const x::GatheringLevel& level = cache->level(0);
    ASSERT_GT(level.hits.size(), level.n);  // continuations were traced
    int through = 0, agree = 0, reflected = 0;
    for (std::size_t k = level.n; k < level.hits.size(); ++k)
        if (level.distances[k] < 0) ++reflected;
    for (std::uint32_t i = 0; i < level.n; ++i) {
        const x::HitRecord& first = level.hits[i];
        if (first.model != ball || first.shading.piece == -1) continue;
        ++through;
        // Without the balls the same ray meets the wall straight away.
        x::HitRecord wall;
        if (!plain.Hit(frame.origin, level.directions[i], wall)) continue;
        const float expected = x::length(wall.shading.shading_frame.origin - frame.origin);
        if (std::fabs(level.distances[i] - expected) < 1e-3f * expected) ++agree;
    }
    EXPECT_GT(through, 20);
    EXPECT_GT(agree, through * 9 / 10);
    EXPECT_GT(reflected, 0);
}

// A second level gathers, at a hit of the first, the light the photon map would have
// given there: on the short block beneath cornell_glass's ball, where the ball
// focuses the lamp, the level-1 gathering sees the lamp through the ball in every
// ray that meets it and reads the photons' indirect irradiance.
TEST(FinalGathering, SecondLevelReadsTheCausticThePhotonsBring) {
    CacheStage glass("cornell_glass", 1, "Low");
    ASSERT_TRUE(glass.ok);
    x::vec3 lo, hi;
    const Oxel::Model* ball = nullptr;
    for (const Oxel::Handle& h : glass.environment->models) {
        const Oxel::Model* m = Oxel::HeldAs<Oxel::Model>(h);
        if (m->GetMaterial()->GetBrdf()->active_lobes() & x::lobe::refraction) ball = m;
    }
    ASSERT_TRUE(ball && ball->GetBoundingBox(lo, hi));
    ASSERT_TRUE(glass.Secondary("Photon Mapping").get());
    ASSERT_TRUE(glass.stage.Set("./Irradiance Estimators/Photon Mapping/Samples per Light", x::any(100000)));
    ASSERT_TRUE(glass.stage.Set("./Irradiance Estimators/Photon Mapping/Global Photon Count", x::any(100)));
    CacheSettings s;
    s.secondary = "Photon Mapping";
    s.ambient = false;
    s.accuracy = 0;
    s.depth = 2;
    s.rays = 2000;
    auto cache = glass.MakeCache(s);
    ASSERT_EQ(cache->level_count(), 2);
    Oxel::IrradianceEstimator& photons = *glass.Secondary("Photon Mapping");
    const x::vec3 centre = (lo + hi) * 0.5f;
    const float radius = (hi.x - lo.x) * 0.5f;
    double gathered = 0, mapped = 0;
    // Points around the ball's foot, out to six tenths of its radius.
    for (const vec3& side : {vec3{-0.6f, 0, 0}, vec3{-0.3f, 0, 0}, vec3{0.3f, 0, 0}, vec3{0.6f, 0, 0},
                             vec3{0, -0.6f, 0}, vec3{0, -0.3f, 0}, vec3{0, 0.3f, 0}, vec3{0, 0.6f, 0}}) {
        x::HitRecord below;
        ASSERT_TRUE(glass.Hit(vec3{centre.x, centre.y, lo.z + 0.001f} + side * radius, {0, 0, -1}, below));
        const x::transform frame =
            x::transform::frame_from_normal(below.shading.shading_frame.origin + vec3{0, 0, 0.0001f}, {0, 0, 1});
        gathered += cache_fixture::Luminance(cache->gather(frame, 1));
        shading_color indirect(0, 0, 0);
        ASSERT_TRUE(photons.EstimateRadiance(frame.origin, frame.z_axis, indirect,
                                             Oxel::estimate::diffuse | Oxel::estimate::direct_light_added, nullptr, 0));
        mapped += cache_fixture::Luminance(indirect);
    }
    ASSERT_GT(mapped, 1.0);  // the caustic is there
    EXPECT_NEAR(gathered / mapped, 1.0, 0.2) << gathered << " against " << mapped;
}

}  // namespace
