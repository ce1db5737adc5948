// Gradient noise and its fractal sums, the footprint octave limit and the private
// copy of the C library's generator behind the Voronoi cells.
#include "core/math/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

using x::gradient_noise;
using x::vec3;

TEST(GradientNoise, PermutationTable) {
    const int head[6] = {151, 160, 137, 91, 90, 15};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(x::noise_permutation[i], head[i]);
    std::vector<int> seen(256, 0);
    for (int i = 0; i < 256; ++i) {
        ASSERT_GE(x::noise_permutation[i], 0);
        ASSERT_LT(x::noise_permutation[i], 256);
        ++seen[x::noise_permutation[i]];
        EXPECT_EQ(x::noise_permutation[i + 256], x::noise_permutation[i]);
    }
    for (int n : seen) EXPECT_EQ(n, 1);
}

TEST(GradientNoise, KnownValues) {
    struct Case {
        float x, y, z, want;
    };
    const Case cases[] = {
        {-1.0f, 0.5f, 0.25f, 0.159423828125f},
        {-1.0f + 1e-7f, 0.5f, 0.25f, 0.159423828125f},  // no jump at a negative whole number
        {-0.5f, -0.5f, -0.5f, -0.375f},
    };
    for (const Case& c : cases) EXPECT_NEAR(gradient_noise(c.x, c.y, c.z), c.want, 2e-7f) << c.x << " " << c.y;
    EXPECT_EQ(gradient_noise(-1.0f, 0.5f, 0.25f), 0.159423828125f);
}

TEST(GradientNoise, ZeroAtLatticePoints) {
    for (int x = -300; x <= 300; x += 7)
        for (int y = -20; y <= 20; y += 3)
            for (int z : {-256, -3, -1, 0, 1, 2, 255, 4096}) EXPECT_EQ(gradient_noise(x, y, z), 0.0f) << x << y << z;
    // Beyond the integer range of a 32-bit cell index every float is a whole number.
    EXPECT_EQ(gradient_noise(3e9f, -5e12f, 1e30f), 0.0f);
}

TEST(GradientNoise, NotFiniteAnswersZero) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    EXPECT_EQ(gradient_noise(inf, 0.5f, 0.5f), 0.0f);
    EXPECT_EQ(gradient_noise(0.5f, -inf, 0.5f), 0.0f);
    EXPECT_EQ(gradient_noise(0.5f, 0.5f, nan), 0.0f);
}

// Range, mean and spread over many points; the lattice repeats every 256 units.
TEST(GradientNoise, RangeMeanAndPeriod) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coordinate(-300, 300);
    double sum = 0, squares = 0;
    float lowest = 0, highest = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
        const float v = gradient_noise(coordinate(rng), coordinate(rng), coordinate(rng));
        sum += v;
        squares += double(v) * v;
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_NEAR(sum / n, 0.0, 0.005);
    const double deviation = std::sqrt(squares / n);
    EXPECT_GT(deviation, 0.12);
    EXPECT_LT(deviation, 0.35);
    EXPECT_GT(highest, 0.7f);
    EXPECT_LT(lowest, -0.7f);
    EXPECT_LE(highest, 1.05f);
    EXPECT_GE(lowest, -1.05f);

    // Points on a 1/64 grid (exact in floats) one period apart along any axis agree;
    // up to rounding, because a negative whole number is reached from the cell below
    // (at fraction 1) and its positive copy from the cell above (at fraction 0).
    std::uniform_int_distribution<int> grid(-64 * 200, 64 * 200);
    for (int i = 0; i < 2000; ++i) {
        const float x = grid(rng) / 64.0f, y = grid(rng) / 64.0f, z = grid(rng) / 64.0f;
        const float v = gradient_noise(x, y, z);
        EXPECT_NEAR(gradient_noise(x + 256, y, z), v, 2e-7f);
        EXPECT_NEAR(gradient_noise(x, y - 256, z), v, 2e-7f);
        EXPECT_NEAR(gradient_noise(x, y, z + 512), v, 2e-7f);
    }
}

// Continuity: across cell faces (negative whole numbers included) the values on
// either side of the face meet, and everywhere a small step makes a small change.
TEST(GradientNoise, ContinuousAcrossCellFaces) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> whole(-100, 100);
    std::uniform_real_distribution<float> coordinate(-100, 100);
    std::uniform_int_distribution<int> axis(0, 2);
    float worst = 0;
    for (int i = 0; i < 100000; ++i) {
        float p[3] = {coordinate(rng), coordinate(rng), coordinate(rng)};
        const int a = axis(rng);
        p[a] = static_cast<float>(whole(rng));
        const float at = gradient_noise(p[0], p[1], p[2]);
        float below[3] = {p[0], p[1], p[2]}, above[3] = {p[0], p[1], p[2]};
        below[a] = std::nextafter(p[a], -1000.0f);
        above[a] = std::nextafter(p[a], 1000.0f);
        // The noise's slope is below 4 everywhere; one ulp of 100 is 7.6e-6.
        worst = std::max(worst, std::fabs(gradient_noise(below[0], below[1], below[2]) - at));
        worst = std::max(worst, std::fabs(gradient_noise(above[0], above[1], above[2]) - at));
    }
    EXPECT_LT(worst, 4 * 7.7e-6f);

    float steepest = 0;
    const float step = 1e-3f;
    for (int i = 0; i < 20000; ++i) {
        const float x = coordinate(rng), y = coordinate(rng), z = coordinate(rng);
        const float v = gradient_noise(x, y, z);
        steepest = std::max(steepest, std::fabs(gradient_noise(x + step, y, z) - v) / step);
        steepest = std::max(steepest, std::fabs(gradient_noise(x, y + step, z) - v) / step);
        steepest = std::max(steepest, std::fabs(gradient_noise(x, y, z + step) - v) / step);
    }
    EXPECT_LT(steepest, 4.0f);
}

// The same values on every thread: the tables are read-only and nothing is cached.
TEST(GradientNoise, SameOnEveryThread) {
    auto checksum = [] {
        double s = 0;
        for (int i = 0; i < 20000; ++i) s += gradient_noise(i * 0.0137f - 100, i * 0.0071f, 50 - i * 0.0113f) * (i % 7 + 1);
        return s;
    };
    const double here = checksum();
    std::vector<double> there(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { there[t] = checksum(); });
    for (std::thread& t : threads) t.join();
    for (double s : there) EXPECT_EQ(s, here);
}

// A noise that records where it is sampled and answers a fixed value per octave.
struct Probe {
    std::vector<vec3>* samples;
    float operator()(float x, float y, float z) const {
        samples->push_back({x, y, z});
        return samples->size() % 2 ? -0.5f : 0.25f;  // negative odd octaves test turbulence
    }
};

TEST(FractalSum, OctaveCounts) {
    struct Case {
        float octaves;
        std::size_t samples;
        float want;  // with the probe's values, omega 0.5, not turbulent
    };
    const Case cases[] = {
        {0, 0, 0},
        {-3, 0, 0},
        {std::nanf(""), 0, 0},
        {0.5f, 1, 0.5f * -0.5f},                      // half the first octave
        {1, 1, -0.5f},
        {2.3f, 2, -0.5f + 0.5f * 0.25f},              // exactly two: 0.3 adds nothing
        {2.7f, 3, -0.5f + 0.125f + 0.25f * -0.5f},    // three full octaves
    };
    for (const Case& c : cases) {
        std::vector<vec3> samples;
        const float s = x::fractal_sum(Probe{&samples}, vec3(1, 2, 3), 0.5f, c.octaves, 1, false);
        EXPECT_EQ(samples.size(), c.samples) << c.octaves;
        EXPECT_FLOAT_EQ(s, c.want) << c.octaves;
    }
    // The fraction's weight is smooth between 0.3 and 0.7.
    EXPECT_EQ(x::fractional_octave_weight(0.3f), 0.0f);
    EXPECT_FLOAT_EQ(x::fractional_octave_weight(0.5f), 0.5f);
    EXPECT_EQ(x::fractional_octave_weight(0.7f), 1.0f);
    EXPECT_GT(x::fractional_octave_weight(0.6f), x::fractional_octave_weight(0.4f));
}

TEST(FractalSum, FrequenciesGrowBy199) {
    std::vector<vec3> samples;
    x::fractal_sum(Probe{&samples}, vec3(1, -2, 0.5f), 0.5f, 3, 8, false);
    ASSERT_EQ(samples.size(), 3u);
    const float f[3] = {8, 8 * 1.99f, 8 * 1.99f * 1.99f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(samples[i].x, f[i]);
        EXPECT_EQ(samples[i].y, -2 * f[i]);
        EXPECT_EQ(samples[i].z, 0.5f * f[i]);
    }
    // The real noise: three octaves are the sum of the three scaled noises.
    const vec3 p(0.31f, -0.77f, 0.123f);
    float want = 0, a = 1, fr = 2;
    for (int i = 0; i < 3; ++i, fr *= 1.99f, a *= 0.6f) want += a * gradient_noise(fr * p.x, fr * p.y, fr * p.z);
    EXPECT_FLOAT_EQ(x::fractal_noise(p, 0.6f, 3, 2, false), want);
}

TEST(FractalSum, TurbulenceIsNeverNegative) {
    std::vector<vec3> samples;
    EXPECT_FLOAT_EQ(x::fractal_sum(Probe{&samples}, vec3(1, 1, 1), 0.5f, 2, 1, true), 0.5f + 0.5f * 0.25f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coordinate(-50, 50);
    for (int i = 0; i < 20000; ++i) {
        const vec3 p(coordinate(rng), coordinate(rng), coordinate(rng));
        EXPECT_GE(x::fractal_noise(p, 0.5f, 6.5f, 1, true), 0.0f);
    }
}

// Many octaves reach coordinates far beyond the 32-bit range; the sum stays finite.
TEST(FractalSum, ManyOctavesStayDefined) {
    const float s = x::fractal_noise(vec3(0.3f, -0.7f, 1.1f), 0.9f, 32, 16, false);
    EXPECT_TRUE(std::isfinite(s));
    EXPECT_TRUE(std::isfinite(x::fractal_noise(vec3(1e30f, -1e30f, 0.5f), 0.5f, 32, 8, false)));
    EXPECT_EQ(x::fractal_noise(vec3(1e30f, -1e30f, 1e30f), 0.5f, 8, 8, false), 0.0f);
}

TEST(FootprintOctaves, Limit) {
    struct Case {
        float m, c, configured, want;
    };
    const Case cases[] = {
        {0, -32, 8, 8},                         // no footprint: the configured count
        {1, -32, 8, 1},                         // log2(1) = 0
        {std::exp2(1.0f / 32), -32, 8, 0},      // about 1.022: no octave left
        {4, -0.5f, 8, 0},                       // marble
        {0.25f, -0.5f, 8, 2},
        {std::exp2(3.125f), -0.32f, 3, 0},      // windy strength
        {1e-30f, -0.32f, 3, 3},
    };
    for (const Case& c : cases) EXPECT_NEAR(x::footprint_octaves(c.m, c.c, c.configured), c.want, 1e-5f) << c.m;
    EXPECT_FLOAT_EQ(x::log_base2(8), 3.0f);
}

// The private generator gives the C library's own sequence (checked against rand
// itself, which only this test calls).
TEST(AdditiveFeedbackRandom, MatchesTheCLibrary) {
    for (unsigned seed : {1u, 2u, 12345u, 0u}) {
        std::srand(seed);
        x::AdditiveFeedbackRandom mine(seed);
        for (int i = 0; i < 13000; ++i) ASSERT_EQ(mine.next(), std::rand()) << "seed " << seed << " value " << i;
    }
}

}  // namespace
