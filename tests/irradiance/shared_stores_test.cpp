// Eight render threads gathering and interpolating in the Cornell box through the
// shared stores, each with its own cache: no insertion is lost, every answer is a
// sound irradiance, and two threads gathering at one point both insert. Run under
// OXEL_SANITIZE=thread for the locks.
#include "irradiance/cache_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

using cache_fixture::CacheSettings;
using cache_fixture::CacheStage;
using x::shading_color;
using x::TabelionIrradianceCaching;
using x::vec3;

constexpr unsigned thread_count = 8;

TEST(SharedIrradianceStores, EightThreadsGatherAndInterpolateThroughOneStore) {
    CacheStage box("cornell", thread_count, "Low");
    ASSERT_TRUE(box.ok);
    CacheSettings s;
    s.rays = 64;
    s.accuracy = 0.25f;
    std::vector<std::unique_ptr<TabelionIrradianceCaching>> caches;
    caches.push_back(box.MakeCache(s));
    for (unsigned t = 1; t < thread_count; ++t) caches.push_back(box.MakeCache(s, caches[0].get(), static_cast<int>(t)));
    ASSERT_TRUE(caches[0]->multi_threaded);
    for (const auto& c : caches) ASSERT_EQ(c->level(0).store, caches[0]->level(0).store);

    // The view's camera rays, found before the threads start.
    struct Request {
        vec3 viewer;
        x::HitRecord hit;
    };
    std::vector<Request> requests;
    const int grid = 40;
    for (int j = 0; j < grid; ++j)
        for (int i = 0; i < grid; ++i) {
            const x::Ray ray = box.stage.Camera()->GenerateRay((i + 0.5f) * 16 / grid, (j + 0.5f) * 16 / grid);
            Request r;
            r.viewer = ray.origin;
            if (box.environment->Intersect(ray, r.hit, 0)) requests.push_back(r);
        }

    std::atomic<int> bad{0};
    std::atomic<int> waiting{static_cast<int>(thread_count)};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            TabelionIrradianceCaching& cache = *caches[t];
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            // Every thread walks the whole view from its own place, so that one
            // reads what others are inserting.
            for (std::size_t k = 0; k < requests.size(); ++k) {
                const Request& r = requests[(k + t * requests.size() / thread_count) % requests.size()];
                const shading_color e = cache.irradiance_at_hit(r.viewer, r.hit, false);
                if (!std::isfinite(e.r + e.g + e.b) || e.r < 0 || e.g < 0 || e.b < 0) bad.fetch_add(1);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);

    unsigned gatherings = 0, interpolations = 0;
    for (const auto& c : caches) gatherings += c->total_gatherings, interpolations += c->total_interpolations;
    EXPECT_EQ(gatherings + interpolations, thread_count * requests.size());
    EXPECT_GT(interpolations, gatherings);
    // Every gathering in the closed part of the box found walls and stored its
    // record: none was lost to a race.
    EXPECT_EQ(caches[0]->stores[0]->plain.record_count(), gatherings);
    const unsigned both = caches[0]->total_gatherings + caches[1]->total_gatherings;
    caches[0]->add_statistics(*caches[1]);
    EXPECT_EQ(caches[0]->total_gatherings, both);
}

TEST(SharedIrradianceStores, TwoThreadsGatheringAtOnePointBothInsert) {
    CacheStage box("cornell", 2, "Low");
    ASSERT_TRUE(box.ok);
    CacheSettings s;
    s.rays = 100;
    auto first = box.MakeCache(s);
    auto second = box.MakeCache(s, first.get(), 1);
    const x::transform frame = x::transform::frame_from_normal({0.5f, 0.5f, 0.01f}, {0, 0, 1});
    std::atomic<int> waiting{2};
    shading_color results[2];
    auto run = [&](TabelionIrradianceCaching& cache, int i) {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        results[i] = cache.gather(frame, 0);
    };
    std::thread a(run, std::ref(*first), 0), b(run, std::ref(*second), 1);
    a.join();
    b.join();
    EXPECT_EQ(first->stores[0]->plain.record_count(), 2u);
    EXPECT_GT(results[0].g, 0);
    EXPECT_GT(results[1].g, 0);
    // Both records answer the point now.
    shading_color e;
    EXPECT_TRUE(first->interpolate(0, frame, e));
}

}  // namespace
