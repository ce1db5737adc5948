#include "core/math/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// The program-wide state as the program starts: taken before main, so the tests
// below see it as the first draw would, whatever ran before them.
const x::MersenneTwisterState at_start = x::GlobalRandom;

float scaled(std::uint32_t word) { return static_cast<float>(word * 0x1p-32); }

// Inverts MT19937's tempering, to put a chosen output into a state.
std::uint32_t untemper(std::uint32_t y) {
    auto undo_right = [](std::uint32_t v, int s) {
        std::uint32_t r = v;
        for (int i = 0; i < 32; i += s) r = v ^ (r >> s);
        return r;
    };
    auto undo_left = [](std::uint32_t v, int s, std::uint32_t mask) {
        std::uint32_t r = v;
        for (int i = 0; i < 32; i += s) r = v ^ ((r << s) & mask);
        return r;
    };
    y = undo_right(y, 18);
    y = undo_left(y, 15, 0xefc60000u);
    y = undo_left(y, 7, 0x9d2c5680u);
    return undo_right(y, 11);
}

// Radical inverse of k in base b, digit by digit in double.
double radical_inverse(std::uint32_t k, std::uint32_t b) {
    double sum = 0, factor = 1.0 / b;
    for (; k; k /= b, factor /= b) sum += (k % b) * factor;
    return sum;
}

std::vector<float> draws(x::random& g, int n) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(g.next());
    return v;
}

// Kept first in this file: the prime tables are process-wide and only grow, and
// this test is about them starting empty.
TEST(Random, PrimeTablesStartEmptyAreSharedAndOnlyGrow) {
    struct Step {
        int kind;  // 1 Halton, 2 Hammersley
        unsigned dimensions;
        std::uint32_t first_index;  // largest prime of the kind's table + 1
    };
    const Step steps[] = {
        {1, 3, 6},    // Halton table 2, 3, 5
        {2, 3, 4},    // Hammersley table 2, 3: the tables are apart
        {1, 5, 12},   // Halton table grows to 11
        {1, 3, 12},   // and keeps its size for a smaller generator
        {2, 2, 4},    // Hammersley table keeps 2, 3
        {2, 5, 8},    // and grows to 7
    };
    for (const Step& s : steps) {
        x::HaltonRandom halton;
        x::HammersleyRandom hammersley;
        x::random& g = s.kind == 1 ? static_cast<x::random&>(halton) : hammersley;
        ASSERT_TRUE(g.set_dimensions(s.dimensions));
        g.set_sample_count(4);
        ASSERT_TRUE(g.next_sample());
        const std::uint32_t primes[] = {2, 3, 5, 7, 11};
        std::vector<float> expect;
        if (s.kind == 2) expect.push_back(0.125f);
        for (unsigned d = 0; d < s.dimensions - (s.kind == 2); ++d)
            expect.push_back(static_cast<float>(radical_inverse(s.first_index, primes[d])));
        EXPECT_EQ(g.pending().count(), expect.size());
        std::vector<float> got = draws(g, static_cast<int>(expect.size()));
        for (std::size_t i = 0; i < expect.size(); ++i)
            EXPECT_NEAR(got[i], expect[i], 1e-7) << "kind " << s.kind << " dims " << s.dimensions << " coordinate " << i;
    }
}

TEST(Random, GlobalStateStartsSeeded5489) {
    EXPECT_EQ(at_start.next_index, 624u);
    EXPECT_EQ(at_start.seeded, 1u);
    x::MersenneTwisterState state = at_start;
    EXPECT_EQ(state.next_word(), 3499211612u);
    state = at_start;
    EXPECT_EQ(state.next(), 0.81472367f);
    // The whole sequence is MT19937's, over several regenerations.
    std::mt19937 reference;  // default seed 5489
    state = at_start;
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(state.next_word(), reference()) << i;
}

TEST(Random, MersenneTwisterRandomRepeatsTheGlobalSequence) {
    x::MersenneTwisterState global_before = x::GlobalRandom;
    x::MersenneTwisterRandom own;
    EXPECT_EQ(own.kind(), 0);
    x::MersenneTwisterState start = at_start;
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(own.next(), start.next()) << i;

    ASSERT_TRUE(own.seed(42));
    std::mt19937 reference(42);
    for (int i = 0; i < 700; ++i) ASSERT_EQ(own.next(), scaled(reference())) << i;
    // Its draws and seeding leave the program-wide state alone.
    EXPECT_EQ(std::memcmp(global_before.words, x::GlobalRandom.words, sizeof global_before.words), 0);
    EXPECT_EQ(global_before.next_index, x::GlobalRandom.next_index);
}

TEST(Random, PlainGeneratorSeedsTheGlobalState) {
    x::random plain;
    EXPECT_EQ(plain.kind(), 0);
    EXPECT_EQ(plain.reserved(), 0);
    EXPECT_TRUE(plain.set_dimensions(7));
    EXPECT_TRUE(plain.set_sample_count(7));
    ASSERT_TRUE(plain.seed(5489));
    EXPECT_EQ(plain.next(), 0.81472367f);
    ASSERT_TRUE(plain.seed(7));
    std::mt19937 reference(7);
    EXPECT_EQ(x::GlobalRandom.next(), scaled(reference()));  // plain draws are global draws
    EXPECT_EQ(plain.next(), scaled(reference()));
}

TEST(Random, SeedByArrayIsMt19937InitByArray) {
    const std::uint32_t key[] = {0x123, 0x234, 0x345, 0x456};
    x::MersenneTwisterState state;
    state.seed_by_array(key, 4);
    EXPECT_EQ(state.next_index, 624u);
    // The first outputs published with the reference implementation.
    for (std::uint32_t expect : {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u})
        EXPECT_EQ(state.next_word(), expect);
}

TEST(Random, OutputsScaleToSinglePrecision) {
    struct Case {
        std::uint32_t output;
        float value;
    };
    const Case cases[] = {
        {0, 0.0f},
        {0x80000000u, 0.5f},
        {0xFFFFFF7Fu, 0.99999994f},  // just below the tie
        {0xFFFFFF80u, 1.0f},         // 2^32 - 128 rounds to exactly 1
        {0xFFFFFFFFu, 1.0f},
    };
    for (const Case& c : cases) {
        x::MersenneTwisterState state;
        state.words[0] = untemper(c.output);
        state.next_index = 0;
        ASSERT_EQ(state.next_word(), c.output);
        state.next_index = 0;
        EXPECT_EQ(state.next(), c.value) << std::hex << c.output;
    }
}

TEST(Random, ReplayedValuesAreNotRecorded) {
    x::random plain;
    x::MersenneTwisterRandom own;
    for (x::random* g : {static_cast<x::random*>(&plain), static_cast<x::random*>(&own)}) {
        x::deque recorder;
        g->set_recorder(&recorder);
        g->pending().push_front(0.25f);
        g->pending().push_front(0.75f);  // the front is served first
        EXPECT_EQ(g->next(), 0.75f);
        EXPECT_EQ(g->next(), 0.25f);
        EXPECT_TRUE(recorder.empty());
        float fresh = g->next();
        ASSERT_EQ(recorder.count(), 1u);
        EXPECT_EQ(recorder[0], fresh);
        g->set_recorder(nullptr);
        g->next();
        EXPECT_EQ(recorder.count(), 1u);
    }
    // A new sample drops what the consumers left unread.
    plain.pending().push_back(0.5f);
    EXPECT_TRUE(plain.next_sample());
    EXPECT_TRUE(plain.pending().empty());
}

TEST(Random, HaltonPointThenGlobalDraws) {
    x::HaltonRandom halton;
    EXPECT_EQ(halton.kind(), 1);
    ASSERT_TRUE(halton.set_dimensions(3));
    halton.pending().push_back(0.9f);  // dropped by next_sample
    ASSERT_TRUE(halton.next_sample());
    ASSERT_EQ(halton.pending().count(), 3u);
    halton.next();
    halton.next();
    halton.next();
    x::MersenneTwisterState global = x::GlobalRandom;
    EXPECT_EQ(halton.next(), global.next());
    // Two successive points come from successive indices.
    ASSERT_TRUE(halton.next_sample());
    std::vector<float> a = draws(halton, 3);
    ASSERT_TRUE(halton.next_sample());
    std::vector<float> b = draws(halton, 3);
    std::uint32_t k = 0;
    while (k < 100000 && static_cast<float>(radical_inverse(k, 2)) != a[0]) ++k;
    EXPECT_NEAR(a[1], radical_inverse(k, 3), 1e-7);
    EXPECT_NEAR(b[0], radical_inverse(k + 1, 2), 1e-7);
    EXPECT_NEAR(b[2], radical_inverse(k + 1, 5), 1e-7);
    // Zero dimensions queue nothing.
    ASSERT_TRUE(halton.set_dimensions(0));
    EXPECT_TRUE(halton.next_sample());
    EXPECT_TRUE(halton.pending().empty());
}

TEST(Random, HammersleyPointsAndExhaustion) {
    x::HammersleyRandom h;
    EXPECT_EQ(h.kind(), 2);
    ASSERT_TRUE(h.set_dimensions(2));
    ASSERT_TRUE(h.set_sample_count(4));
    std::vector<float> first;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(h.next_sample());
        ASSERT_EQ(h.pending().count(), 2u);
        first.push_back(h.next());
        EXPECT_GE(h.next(), 0.0f);
    }
    EXPECT_EQ(first, (std::vector<float>{0.125f, 0.375f, 0.625f, 0.875f}));
    // Past the last point nothing is queued: a first coordinate of (4 + 0.5) / 4
    // would lie outside [0, 1].
    EXPECT_FALSE(h.next_sample());
    EXPECT_TRUE(h.pending().empty());
    EXPECT_FALSE(h.next_sample());
    ASSERT_TRUE(h.set_sample_count(0));
    EXPECT_FALSE(h.next_sample());
    EXPECT_TRUE(h.pending().empty());
    // Zero dimensions would ask for 2^32 - 1 radical inverses.
    EXPECT_FALSE(h.set_dimensions(0));
}

TEST(Random, SobolPoints) {
    x::SobolRandom sobol;
    EXPECT_EQ(sobol.kind(), 3);
    EXPECT_FALSE(sobol.set_dimensions(0));
    ASSERT_TRUE(sobol.set_dimensions(2));
    const float expect[3][2] = {{0.5f, 0.5f}, {0.75f, 0.25f}, {0.25f, 0.75f}};
    for (const auto& point : expect) {
        ASSERT_TRUE(sobol.next_sample());
        ASSERT_EQ(sobol.pending().count(), 2u);
        EXPECT_EQ(sobol.next(), point[0]);
        EXPECT_EQ(sobol.next(), point[1]);
    }

    // More than 40 dimensions are cut to 40. Every dimension is a (0, m)
    // sequence: its first 2^8 - 1 points are 1/256 .. 255/256, each once.
    ASSERT_TRUE(sobol.set_dimensions(41));
    std::vector<std::set<int>> seen(40);
    // FNV-1a over the first 4095 points in 4096ths, as an independent
    // implementation of Algorithm 659 with the same tables gives them: catches a
    // wrong direction number in any dimension.
    std::uint64_t hash = 14695981039346656037ull;
    for (int i = 1; i < 4096; ++i) {
        ASSERT_TRUE(sobol.next_sample());
        ASSERT_EQ(sobol.pending().count(), 40u);
        for (int d = 0; d < 40; ++d) {
            float u = sobol.next();
            if (i < 256) seen[d].insert(static_cast<int>(u * 256));
            hash = (hash ^ static_cast<std::uint32_t>(u * 4096)) * 1099511628211ull;
        }
    }
    for (int d = 0; d < 40; ++d) {
        EXPECT_EQ(seen[d].size(), 255u) << d;
        EXPECT_EQ(*seen[d].begin(), 1) << d;
    }
    EXPECT_EQ(hash, 14358504148195341317ull);

    // Setting the dimensions again restarts the sequence.
    ASSERT_TRUE(sobol.set_dimensions(1));
    ASSERT_TRUE(sobol.next_sample());
    EXPECT_EQ(sobol.next(), 0.5f);
}

TEST(Random, LatinHypercubeTakesEveryStratumOnce) {
    x::LatinHypercubeRandom lh;
    EXPECT_EQ(lh.kind(), 4);
    ASSERT_TRUE(lh.set_dimensions(3));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(lh.set_sample_count(4));
        std::vector<std::vector<float>> columns(3);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(lh.next_sample());
            ASSERT_EQ(lh.pending().count(), 3u);
            for (auto& column : columns) column.push_back(lh.next());
        }
        EXPECT_EQ(columns[0], (std::vector<float>{0.125f, 0.375f, 0.625f, 0.875f}));
        for (auto& column : columns) {
            std::sort(column.begin(), column.end());
            EXPECT_EQ(column, (std::vector<float>{0.125f, 0.375f, 0.625f, 0.875f})) << round;
        }
        // Past the N-th point the lists are used up: nothing is queued, and the
        // draws come fresh from the global state.
        EXPECT_FALSE(lh.next_sample());
        EXPECT_TRUE(lh.pending().empty());
        EXPECT_FALSE(lh.next_sample());
    }
    // The strata draws come straight from the global state, unrecorded.
    x::deque recorder;
    lh.set_recorder(&recorder);
    ASSERT_TRUE(lh.set_sample_count(4));
    x::MersenneTwisterState global = x::GlobalRandom;
    ASSERT_TRUE(lh.next_sample());
    global.next();
    global.next();
    EXPECT_EQ(x::GlobalRandom.next(), global.next());
    EXPECT_TRUE(recorder.empty());

    // A strata draw of exactly 1 takes the last stratum left.
    ASSERT_TRUE(lh.set_sample_count(4));
    if (x::GlobalRandom.next_index >= 624) x::GlobalRandom.regenerate();
    x::GlobalRandom.words[x::GlobalRandom.next_index] = untemper(0xFFFFFFFFu);
    ASSERT_TRUE(lh.next_sample());
    lh.next();
    EXPECT_EQ(lh.next(), 0.875f);

    EXPECT_FALSE(lh.set_dimensions(0));  // would ask for 2^32 - 1 lists
    ASSERT_TRUE(lh.set_sample_count(0));
    EXPECT_FALSE(lh.next_sample());
    EXPECT_TRUE(lh.pending().empty());
}

TEST(Random, LatinHypercubeMoreDimensionsMidSetRestarts) {
    x::LatinHypercubeRandom lh;
    ASSERT_TRUE(lh.set_dimensions(2));
    ASSERT_TRUE(lh.set_sample_count(4));
    ASSERT_TRUE(lh.next_sample());
    ASSERT_TRUE(lh.next_sample());
    ASSERT_TRUE(lh.set_dimensions(1));
    // A list that had no strata for the running set: the set starts over.
    ASSERT_TRUE(lh.set_dimensions(4));
    std::vector<std::vector<float>> columns(4);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(lh.next_sample());
        ASSERT_EQ(lh.pending().count(), 4u);
        for (auto& column : columns) column.push_back(lh.next());
    }
    for (auto& column : columns) {
        std::sort(column.begin(), column.end());
        EXPECT_EQ(column, (std::vector<float>{0.125f, 0.375f, 0.625f, 0.875f}));
    }
    EXPECT_FALSE(lh.next_sample());
}

TEST(Random, SamplersDrawTwoNumbersAzimuthFirst) {
    enum Sampler { sphere, disk, direction, hemisphere, cosine, cone, cone_uniform };
    struct Case {
        Sampler sampler;
        float argument;  // radius or width
        float u1, u2;
        x::vec3 expect;
    };
    const float s84 = std::sqrt(0.84f), s3 = std::sqrt(3.0f) / 2;
    const Case cases[] = {
        {sphere, 2, 0.25f, 0.5f, {0, 2, 0}},
        {sphere, 1, 0, 1, {0, 0, 1}},
        {sphere, 3, 0.5f, 0, {0, 0, -3}},
        {disk, 2, 0.5f, 0.25f, {-1, 0, 0}},
        {disk, 1, 0.25f, 1, {0, 1, 0}},
        {direction, 0, 0.125f, 0.5f, {std::sqrt(0.5f), std::sqrt(0.5f), 0}},
        {direction, 0, 0, 0, {0, 0, -1}},
        {hemisphere, 0, 0, 0.6f, {0.8f, 0, 0.6f}},
        {hemisphere, 0, 0.25f, 0, {0, 1, x::small_positive}},
        {cosine, 0, 0.75f, 0.25f, {0, -s3, 0.5f}},
        {cosine, 0, 0, 1, {0, 0, 1}},
        {cone, 1, 0, 0.4f, {s84, 0, 0.4f}},        // band 2: read downwards
        {cone, 1, 0.25f, 0.25f, {0, s3, 0.5f}},    // band 1: read upwards
        {cone, 1, 0, 0.6f, {-s84, 0, 0.4f}},       // band 3: turned half round
        {cone, 0.5f, 0.5f, 0.1f, {-0.6f, 0, 0.8f}},
        {cone, 0, 0.3f, 0.7f, {0, 0, 1}},
        {cone, 2, 0, 1, {0, 0, -1}},               // u2 = 1: band 6
        {cone_uniform, 1, 0, 0.4f, {0.8f, 0, 0.6f}},  // no bands: z = 1 - u2 w
        {cone_uniform, 1, 0.25f, 0.6f, {0, s84, 0.4f}},
        {cone_uniform, 0.5f, 0.5f, 0.4f, {-0.6f, 0, 0.8f}},
        {cone_uniform, 2, 0, 1, {0, 0, -1}},
        {cone_uniform, 0, 0.3f, 0.7f, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        x::random g;
        g.pending().push_back(c.u1);
        g.pending().push_back(c.u2);
        g.pending().push_back(0.125f);  // must be left for the next draw
        x::vec3 v;
        switch (c.sampler) {
            case sphere: v = x::sample_sphere(g, c.argument); break;
            case disk: {
                x::disk_point p = x::sample_disk(g, c.argument);
                v = {p.x, p.y, 0};
                break;
            }
            case direction: v = x::random_direction(g); break;
            case hemisphere: v = x::sample_hemisphere(g); break;
            case cosine: v = x::sample_cosine_hemisphere(g); break;
            case cone: v = x::sample_cone(g, c.argument); break;
            case cone_uniform: v = x::sample_cone_uniform(g, c.argument); break;
        }
        EXPECT_NEAR(v.x, c.expect.x, 2e-6) << c.sampler << " " << c.u1 << " " << c.u2;
        EXPECT_NEAR(v.y, c.expect.y, 2e-6) << c.sampler << " " << c.u1 << " " << c.u2;
        EXPECT_NEAR(v.z, c.expect.z, 2e-6) << c.sampler << " " << c.u1 << " " << c.u2;
        EXPECT_EQ(g.pending().count(), 1u) << c.sampler;
    }
}

TEST(Random, HemisphereHeightsNeverReachTheBase) {
    x::random g;
    g.pending().push_back(0.3f);
    g.pending().push_back(0.0f);
    EXPECT_EQ(x::sample_hemisphere(g).z, 1e-7f);
    g.pending().push_back(0.3f);
    g.pending().push_back(0.0f);
    EXPECT_EQ(x::sample_cosine_hemisphere(g).z, std::sqrt(1e-7f));
}

// Chi-square of counts against equal expectations.
double chi_square(const std::vector<int>& counts, int total) {
    double expect = static_cast<double>(total) / counts.size(), sum = 0;
    for (int c : counts) sum += (c - expect) * (c - expect) / expect;
    return sum;
}

TEST(Random, ConeOfWidthTwoCoversTheSphereUniformly) {
    const double pi = 3.14159265358979323846;
    x::MersenneTwisterRandom g;
    g.seed(20240521);
    const int n = 200000;
    std::vector<int> heights(10), azimuths(8), octants(8);
    float lowest = 1, highest = -1;
    for (int i = 0; i < n; ++i) {
        x::vec3 v = x::sample_cone(g, 2);
        ASSERT_NEAR(x::length(v), 1.0f, 1e-5f);
        lowest = std::min(lowest, v.z);
        highest = std::max(highest, v.z);
        heights[std::min(9, static_cast<int>((v.z + 1) * 5))]++;
        double phi = std::atan2(v.y, v.x) + pi;
        azimuths[std::min(7, static_cast<int>(phi / (2 * pi) * 8))]++;
        octants[(v.x > 0) + 2 * (v.y > 0) + 4 * (v.z > 0)]++;
    }
    EXPECT_LT(lowest, -0.999f);
    EXPECT_GT(highest, 0.999f);
    // 0.1 % points of chi-square with 9 and 7 degrees of freedom.
    EXPECT_LT(chi_square(heights, n), 27.88);
    EXPECT_LT(chi_square(azimuths, n), 24.32);
    EXPECT_LT(chi_square(octants, n), 24.32);

    for (int i = 0; i < 1000; ++i) EXPECT_EQ(x::sample_cone(g, 0), x::vec3(0, 0, 1));
    for (int i = 0; i < 1000; ++i) EXPECT_GE(x::sample_cone(g, 0.25f).z, 0.75f);
}

// Uniform in solid angle on the cap: the height uniform between 1 - w and 1, the
// azimuth uniform; nothing outside the cap.
TEST(Random, UniformConeCoversItsCapUniformly) {
    const double pi = 3.14159265358979323846;
    x::MersenneTwisterRandom g;
    g.seed(77);
    const int n = 200000;
    const float width = 0.3f;
    std::vector<int> heights(10), azimuths(8);
    for (int i = 0; i < n; ++i) {
        x::vec3 v = x::sample_cone_uniform(g, width);
        ASSERT_NEAR(x::length(v), 1.0f, 1e-5f);
        ASSERT_GE(v.z, 1 - width - 1e-6f);
        heights[std::min(9, static_cast<int>((1 - v.z) / width * 10))]++;
        double phi = std::atan2(v.y, v.x) + pi;
        azimuths[std::min(7, static_cast<int>(phi / (2 * pi) * 8))]++;
    }
    EXPECT_LT(chi_square(heights, n), 27.88);
    EXPECT_LT(chi_square(azimuths, n), 24.32);
}

TEST(Random, PrimeTablesGrowSafelyFromManyThreads) {
    // Each thread asks for its own dimensions; the table ends at the largest
    // request, so a later generator starts after the 1000th prime, 7919.
    std::vector<std::thread> threads;
    std::vector<int> failures(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (unsigned n = 1 + t; n <= 1000; n += 37 + t) {
                x::HaltonRandom halton;
                x::HammersleyRandom hammersley;
                hammersley.set_sample_count(2);
                if (!halton.set_dimensions(n) || !hammersley.set_dimensions(n + 1)) ++failures[t];
                halton.next_sample();
                hammersley.next_sample();
                if (halton.pending().count() != n || hammersley.pending().count() != n + 1) ++failures[t];
                for (std::size_t i = 0; i < n; ++i) {
                    float u = halton.pending()[i], w = hammersley.pending()[i + 1];
                    if (!(u > 0 && u < 1 && w > 0 && w < 1)) ++failures[t];
                }
            }
            x::HaltonRandom last;
            last.set_dimensions(1000);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
    x::HaltonRandom probe;
    ASSERT_TRUE(probe.set_dimensions(2));
    ASSERT_TRUE(probe.next_sample());
    EXPECT_NEAR(probe.next(), radical_inverse(7920, 2), 1e-7);
    EXPECT_NEAR(probe.next(), radical_inverse(7920, 3), 1e-7);
    // Requests beyond the tables' bound are refused.
    EXPECT_FALSE(probe.set_dimensions(1u << 20));
    EXPECT_FALSE(probe.set_dimensions(0xFFFFFFFFu));
}

}  // namespace
