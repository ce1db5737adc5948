// Eight render threads gathering and interpolating in the Cornell box through the
// shared stores, each with its own cache: no insertion is lost, every answer is a
// sound irradiance, two threads gathering at one point both insert, and tiles of one
// phase keep their records apart until it ends. Run under OXEL_SANITIZE=thread for
// the locks.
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

// Two tiles of one phase, on two threads: what each gathers answers its own later
// requests but not the other's, nothing reaches the store before the phase ends, and
// the records then go in by the tiles' keys, whichever tile ended first.
TEST(SharedIrradianceStores, TilesOfOnePhaseReadOnlyTheirOwnRecordsUntilItEnds) {
    CacheStage box("cornell", 2, "Low");
    ASSERT_TRUE(box.ok);
    CacheSettings s;
    s.rays = 64;
    auto first = box.MakeCache(s);
    auto second = box.MakeCache(s, first.get(), 1);
    const x::transform frame = x::transform::frame_from_normal({0.5f, 0.5f, 0.01f}, {0, 0, 1});
    const x::transform near = x::transform::frame_from_normal({0.51f, 0.5f, 0.01f}, {0, 0, 1});
    x::IrradianceStore& store = *first->stores[0];
    shading_color e;

    first->begin_tile(5);
    second->begin_tile(3);
    const shading_color a = first->gather(frame, 0);
    EXPECT_TRUE(first->interpolate(0, near, e));
    EXPECT_FALSE(second->interpolate(0, near, e));
    const shading_color b = second->gather(frame, 0);
    EXPECT_TRUE(second->interpolate(0, near, e));
    EXPECT_EQ(store.plain.record_count(), 0u);
    first->end_tile();
    second->end_tile();
    EXPECT_EQ(store.plain.record_count(), 0u);
    ASSERT_EQ(store.pending.size(), 2u);
    // Ended, a tile reads the store alone.
    EXPECT_FALSE(first->interpolate(0, near, e));

    first->settle_tiles();
    EXPECT_TRUE(store.pending.empty());
    std::vector<x::IrradianceRecord> records;
    std::vector<const x::IrradianceTree*> nodes{&store.plain};
    while (!nodes.empty()) {
        const x::IrradianceTree* node = nodes.back();
        nodes.pop_back();
        records.insert(records.end(), node->records.begin(), node->records.end());
        for (std::uint32_t i = 0; i < node->child_count; ++i) nodes.push_back(node->children[i]);
    }
    ASSERT_EQ(records.size(), 2u);
    // Both at one point, in one node: key 3 first.
    EXPECT_EQ(records[0].irradiance[1], b.g);
    EXPECT_EQ(records[1].irradiance[1], a.g);
    EXPECT_NE(a.g, b.g);  // each thread's own generator
    EXPECT_TRUE(first->interpolate(0, near, e));
    EXPECT_TRUE(second->interpolate(0, near, e));
}

}  // namespace
