// The irradiance cache in the Cornell box against a reference gathering at the same
// points: the cached answers stay within the cache's accuracy and come closer as
// the accuracy tightens.
#include "time_limits.h"
#include "irradiance/cache_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using cache_fixture::CacheSettings;
using cache_fixture::CacheStage;
using x::shading_color;
using x::vec3;

struct Point {
    vec3 viewer;
    x::HitRecord hit;
};

// Camera-ray hits at random places of the view.
std::vector<Point> RandomPoints(CacheStage& box, int count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(0.02f, 0.98f);
    const float w = static_cast<float>(box.stage.Camera()->GetWidth());
    const float h = static_cast<float>(box.stage.Camera()->GetHeight());
    std::vector<Point> points;
    while (static_cast<int>(points.size()) < count) {
        const x::Ray ray = box.stage.Camera()->GenerateRay(u(random) * w, u(random) * h);
        Point p;
        p.viewer = ray.origin;
        if (box.environment->Intersect(ray, p.hit, 0)) points.push_back(p);
    }
    return points;
}

// The mean of |cached - reference| / reference over the points, in luminance.
double MeanRelativeDifference(CacheStage& box, float accuracy, const std::vector<Point>& points,
                              const std::vector<double>& reference) {
    CacheSettings s;
    s.accuracy = accuracy;
    auto cache = box.MakeCache(s);
    // The precomputation pass: requests over a grid of the view fill the store.
    const float w = static_cast<float>(box.stage.Camera()->GetWidth());
    const float h = static_cast<float>(box.stage.Camera()->GetHeight());
    const int grid = 24;
    for (int j = 0; j < grid; ++j)
        for (int i = 0; i < grid; ++i) {
            const x::Ray ray = box.stage.Camera()->GenerateRay((i + 0.5f) * w / grid, (j + 0.5f) * h / grid);
            x::HitRecord hit;
            if (box.environment->Intersect(ray, hit, 0)) cache->irradiance_at_hit(ray.origin, hit, false);
        }
    double sum = 0;
    int n = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        if (!(reference[k] > 1e-3)) continue;
        const double e = cache_fixture::Luminance(cache->irradiance_at_hit(points[k].viewer, points[k].hit, false));
        sum += std::fabs(e - reference[k]) / reference[k];
        ++n;
    }
    EXPECT_GT(cache->total_interpolations, 0u);
    return n ? sum / n : 1e9;
}

TEST(IrradianceCacheOracle, CornellBoxCachedIrradianceStaysWithinTheAccuracy) {
    CacheStage box("cornell", 1, "Low");
    ASSERT_TRUE(box.ok);
    const std::vector<Point> points = RandomPoints(box, 200, 45);
    CacheSettings perfect;
    perfect.accuracy = 0;
    perfect.rays = 2000;
    auto reference_cache = box.MakeCache(perfect);
    std::vector<double> reference;
    for (const Point& p : points)
        reference.push_back(cache_fixture::Luminance(reference_cache->irradiance_at_hit(p.viewer, p.hit, false)));
    double previous = 1e9;
    for (float a : {0.5f, 0.25f, 0.1f}) {
        const double d = MeanRelativeDifference(box, a, points, reference);
        std::printf("accuracy %.2f: mean relative difference %.4f\n", a, d);
        EXPECT_LT(d, a);
        EXPECT_LT(d, previous);
        previous = d;
    }
}

}  // namespace
