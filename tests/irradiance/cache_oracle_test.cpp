// The irradiance cache in the Cornell box against a reference gathering at the same
// points: the cached answers stay within the cache's accuracy and come closer as
// the accuracy tightens.
#include "time_limits.h"
#include "irradiance/cache_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using cache_fixture::CacheSettings;
using cache_fixture::CacheStage;
using x::IrradianceTree;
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

// A camera ray that lands on the line where the example box's ceiling meets its red
// wall (the walls are planes without end): the record gathered there sees the wall a
// hair away, so its radius is that hair and the ceiling beside it gathers its own
// light. From the line itself the rays towards the wall left the room through it, the
// record read the dark beyond the wall and took the room outside's size for its
// radius, and answered for the whole left half of the ceiling (at "Low" accuracy
// the example's ceiling read 0.03 at 192 x 144, where the reference reads 0.06).
TEST(IrradianceCacheOracle, AHitOnTheLineWhereTwoWallsMeetAnswersOnlyForItself) {
    std::string examples = OXEL_TEST_DATA;
    examples.erase(examples.find_last_of('/'));
    examples.erase(examples.find_last_of('/'));
    CacheStage box(examples + "/examples/box.qzx", 1, "Low");
    ASSERT_TRUE(box.ok);
    const vec3 viewer{0, -1.95f, 1};
    // A ceiling hit moved onto the wall's plane, as the rounding of a ray through the
    // line leaves it.
    auto ceiling_hit = [&](float x, float y) {
        x::HitRecord hit;
        const vec3 aim{x == -1 ? -0.999f : x, y, 2};
        EXPECT_TRUE(box.Hit(viewer, aim - viewer, hit));
        EXPECT_GT(std::fabs(hit.shading.shading_frame.z_axis.z), 0.99f);
        hit.shading.shading_frame.origin.x = x;
        hit.shading.geometric_frame.origin.x = x;
        return hit;
    };
    const int rays = testing_time::sanitized ? 512 : 1024;
    CacheSettings low;
    low.accuracy = 0.5f;
    low.rays = rays;
    // Only the line's record in the store.
    auto after_the_line = [&]() {
        auto cache = box.MakeCache(low);
        cache->irradiance_at_hit(viewer, ceiling_hit(-1, -0.4f), false);
        EXPECT_EQ(cache->total_gatherings, 1u);
        return cache;
    };
    {
        auto cache = after_the_line();
        std::vector<const IrradianceTree*> nodes{&cache->level(0).store->plain};
        std::size_t records = 0;
        while (!nodes.empty()) {
            const IrradianceTree* node = nodes.back();
            nodes.pop_back();
            for (const x::IrradianceRecord& r : node->records) {
                ++records;
                EXPECT_LT(1 / r.inverse_radius, 0.01f) << "the wall lies a hair from the record";
            }
            for (std::uint32_t i = 0; i < node->child_count; ++i) nodes.push_back(node->children[i]);
        }
        EXPECT_EQ(records, 1u);
    }
    // Across the ceiling's left half, against gatherings at every point (the line's
    // record read them 30 to 45 % dark).
    CacheSettings perfect;
    perfect.accuracy = 0;
    perfect.rays = 4 * rays;
    auto reference = box.MakeCache(perfect);
    for (float x : {-0.9f, -0.75f, -0.5f, -0.25f}) {
        const x::HitRecord hit = ceiling_hit(x, -0.4f);
        const double want = cache_fixture::Luminance(reference->irradiance_at_hit(viewer, hit, false));
        const double got = cache_fixture::Luminance(after_the_line()->irradiance_at_hit(viewer, hit, false));
        EXPECT_NEAR(got, want, 0.1 * want) << "x " << x;
    }
}

}  // namespace
