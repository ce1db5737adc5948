// "Photon Mapping" as the gathering's secondary estimator in furnace B: the photons'
// irradiance, D bounces deep with the direct photons in, lights every gathering
// ray, so a gathering without light sampling reads (I / R^2) (a + ... + a^(D+1)).
// Its batch answers every hit but the misses and the hits a secondary gathering
// consumed, which keep their radiance.
#include "irradiance/cache_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using cache_fixture::CacheSettings;
using cache_fixture::CacheStage;
using x::shading_color;
using x::vec3;

// Furnace B with "Photon Mapping" shooting `depth` bounces deep, direct photons in.
bool UsePhotons(CacheStage& furnace, int depth) {
    yardstick::Road road;
    road.irradiance = "Photon Mapping";
    const std::string at = "./Irradiance Estimators/Photon Mapping/";
    road.settings = {{at + "Direct Lighting", x::any(true)},
                     {at + "Max Photon Tracing Depth", x::any(depth)},
                     {at + "Samples per Light", x::any(200000)},
                     {at + "Global Photon Count", x::any(400)}};
    return furnace.stage.Use(road);
}

double Series(double a, int from, int to) {
    double sum = 0;
    for (int i = from; i <= to; ++i) sum += std::pow(a, i);
    return sum;
}

TEST(PhotonSecondary, FurnaceBReadsThePhotonsBounces) {
    for (const char* scene : {"furnace_b_a50", "furnace_b_a80"}) {
        const double a = std::string(scene) == "furnace_b_a50" ? 0.5 : 0.8;
        for (int depth : {0, 2}) {
            CacheStage furnace(scene);
            ASSERT_TRUE(furnace.ok);
            ASSERT_TRUE(UsePhotons(furnace, depth));
            CacheSettings s;
            s.light_sampling = false;
            s.accuracy = 0;
            s.rays = 200;
            s.secondary = "Photon Mapping";
            auto cache = furnace.MakeCache(s);
            ASSERT_EQ(cache->gathering_depth, 1);
            x::HitRecord hit;
            ASSERT_TRUE(furnace.Hit({0, 0, 0}, x::normalize(vec3{0.3f, 0.2f, 1}), hit));
            const shading_color e = cache->irradiance_at_hit({0, 0, 0}, hit, false);
            const double expected = 2.0 * Series(a, 1, depth + 1);
            EXPECT_NEAR(e.g, expected, 0.01 * expected) << scene << " D " << depth;
        }
    }
}

TEST(PhotonSecondary, ConsumedHitsKeepTheSecondaryGathering) {
    CacheStage furnace("furnace_b_a50");
    ASSERT_TRUE(furnace.ok);
    ASSERT_TRUE(UsePhotons(furnace, 1));
    CacheSettings s;
    s.light_sampling = false;
    s.accuracy = 0;
    s.rays = 200;
    s.secondary = "Photon Mapping";
    s.secondary_gathering = true;
    s.secondary_threshold = 100;  // every hit is refined, then consumed
    auto cache = furnace.MakeCache(s);
    ASSERT_EQ(cache->level_count(), 2);
    x::HitRecord hit;
    ASSERT_TRUE(furnace.Hit({0, 0, 0}, x::normalize(vec3{-0.3f, 0.5f, 1}), hit));
    const shading_color e = cache->irradiance_at_hit({0, 0, 0}, hit, false);
    // Each ray carries the secondary gathering's a E_photons, reflected once more;
    // had the photons' batch overwritten them, the result would be a E_photons.
    const double expected = 2.0 * 0.25 * Series(0.5, 0, 1);
    EXPECT_NEAR(e.g, expected, 0.01 * expected);
    EXPECT_GT(cache->total_gatherings, 1u);
}

}  // namespace
