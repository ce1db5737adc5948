// The first fill of the Voronoi texture's feature table, in a program of its own so
// that the table is still empty when the test starts: eight threads evaluate at
// once and every one sees the whole table; the C library's own generator, which
// the table's values come from, is left where the program's caller had it.
#include "core/math/noise.h"
#include "core/shading/procedural/noise_textures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

TEST(VoronoiRace, FirstEvaluationsTogetherSeeTheWholeTable) {
    ASSERT_FALSE(x::voronoi_feature_points_filled()) << "the table must be empty when this program starts";

    // The caller's own sequence: seeded and one value drawn before the textures run.
    std::srand(77);
    const int first = std::rand();

    // The table the threads must see, from the private generator.
    std::vector<float> want(12000);
    {
        x::AdditiveFeedbackRandom random(1);
        for (float& v : want) v = static_cast<float>(random.next()) * 0x1p-31f;
    }

    const int threads = 8;
    std::atomic<int> waiting{threads};
    std::vector<int> mismatches(threads, -1);
    std::vector<float> gaps(threads, 0);
    x::VoronoiTexture texture;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Everyone starts together.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            x::shading_color colour;
            texture.evaluate_at(0.3f, 0.4f, 0.5f, colour);
            gaps[t] = x::VoronoiTexture::distance_gap({0.3f, 0.4f, 0.5f});
            const float* table = x::voronoi_feature_points();
            int bad = 0;
            for (int i = 0; i < 12000; ++i) bad += table[i] != want[i];
            mismatches[t] = bad;
        });
    for (std::thread& t : pool) t.join();

    EXPECT_TRUE(x::voronoi_feature_points_filled());
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
        EXPECT_EQ(gaps[t], gaps[0]);
    }

    // The caller's sequence goes on as if the table had never been filled.
    const int second = std::rand();
    x::AdditiveFeedbackRandom caller(77);
    EXPECT_EQ(first, caller.next());
    EXPECT_EQ(second, caller.next());
}

}  // namespace
