// The n-k table reader: the file's own grids, the resampling of energies and
// wavenumbers (against a brute-force interpolation of the pairs), and the texts it
// refuses, each leaving the spectra as they were.
#include "core/color/nk_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Spectrum = x::spectrum<float>;

struct Pair {
    double n, k;
};

std::string table(const char* header, const std::vector<Pair>& pairs) {
    std::string text = header;
    for (const Pair& p : pairs) text += " " + std::to_string(p.n) + "\t" + std::to_string(p.k) + "\n";
    return text;
}

void expect_grid(const Spectrum& s, float first, float last, std::size_t count) {
    EXPECT_FLOAT_EQ(s.first_wavelength(), first);
    EXPECT_FLOAT_EQ(s.last_wavelength(), last);
    EXPECT_EQ(s.sample_count(), count);
}

// The value of the tabulated pairs at abscissa x, found by walking the table: the end
// pair outside [min, max], else the straight line between the two pairs around x.
double brute_force(const std::vector<Pair>& pairs, double min, double max, double x, bool k) {
    auto value = [&](std::size_t i) { return k ? pairs[i].k : pairs[i].n; };
    std::size_t count = pairs.size();
    if (count == 1 || x <= min) return value(0);
    if (x >= max) return value(count - 1);
    double step = (max - min) / double(count - 1);
    for (std::size_t j = 0; j + 1 < count; ++j) {
        double a = min + step * double(j), b = a + step;
        if (x >= a && x <= b) return value(j) + (x - a) / step * (value(j + 1) - value(j));
    }
    return value(count - 1);
}

TEST(NkText, WavelengthTablesKeepTheirGrid) {
    const std::vector<Pair> pairs = {{1.1, 0.1}, {1.2, 0.2}, {1.3, 0.3}, {1.4, 0.4}};
    // Units 0, 4, 5, 7 and any other but 1, 2, 3 are nanometres.
    for (const char* header : {"4 400 700 4", "0 400 700 4", "5 400.0 7e2 4", "7\n400\n700\n4", "-1 400 700 4"}) {
        Spectrum n, k;
        ASSERT_TRUE(x::ReadNkText(table(header, pairs), n, k)) << header;
        expect_grid(n, 400, 700, 4);
        expect_grid(k, 400, 700, 4);
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(n.sample_wavelength(i), 400.0f + 100.0f * float(i));
            EXPECT_FLOAT_EQ(n.sample(i), float(pairs[i].n));
            EXPECT_FLOAT_EQ(k.sample(i), float(pairs[i].k));
        }
        EXPECT_FLOAT_EQ(n.value(550), 1.25f);
        EXPECT_GT(n.luminance(), 1.0f);  // the cache follows the samples
    }
    // The bounds of n and k are values themselves; one pair may sit at min = max.
    {
        Spectrum n, k;
        ASSERT_TRUE(x::ReadNkText("4 550 550 1 1000000 0", n, k));
        EXPECT_EQ(n.sample(0), 1e6f);
        EXPECT_EQ(k.sample(0), 0.0f);
    }
    // Micrometres: min and max times 1000.
    Spectrum n, k;
    ASSERT_TRUE(x::ReadNkText("2 0.38 0.78 2  0.5 3.0  0.6 3.5 trailing words are not read", n, k));
    expect_grid(n, 380, 780, 2);
    expect_grid(k, 380, 780, 2);
    EXPECT_FLOAT_EQ(k.sample(1), 3.5f);
}

// Energies (1239.8424 / lambda eV) and wavenumbers (10^7 / lambda cm^-1) land on 81
// samples from 380 to 780 nm; each sample is the table's line through the two pairs
// around its abscissa, or the end pair outside the table.
TEST(NkText, EnergiesAndWavenumbersAreResampled) {
    struct Case {
        const char* header;
        double factor, min, max;
        std::vector<Pair> pairs;
    } cases[] = {
        {"1 1.5 3.5 3", 1239.8424, 1.5, 3.5, {{0.5, 2.0}, {1.0, 3.0}, {2.0, 5.0}}},
        // A range that misses the blue end: the last pair repeats there.
        {"1 1.0 2.0 5", 1239.8424, 1.0, 2.0, {{0.1, 9}, {0.2, 8}, {0.4, 7}, {0.8, 6}, {1.6, 5}}},
        {"3 12000 28000 5", 1e7, 12000, 28000, {{0.3, 4}, {0.35, 3.5}, {0.5, 3}, {0.9, 2.5}, {1.4, 2}}},
        // A single pair: 81 equal samples.
        {"1 2.0 2.0 1", 1239.8424, 2.0, 2.0, {{0.7, 1.5}}},
        {"3 9e3 9e3 1", 1e7, 9000, 9000, {{0.25, 6}}},
    };
    for (const Case& c : cases) {
        Spectrum n, k;
        ASSERT_TRUE(x::ReadNkText(table(c.header, c.pairs), n, k)) << c.header;
        expect_grid(n, 380, 780, 81);
        expect_grid(k, 380, 780, 81);
        for (std::uint32_t i = 0; i < 81; ++i) {
            double lambda = 380.0 + 5.0 * i;
            double x = c.factor / lambda;
            EXPECT_NEAR(n.sample(i), brute_force(c.pairs, c.min, c.max, x, false), 2e-5) << c.header << " " << lambda;
            EXPECT_NEAR(k.sample(i), brute_force(c.pairs, c.min, c.max, x, true), 2e-5) << c.header << " " << lambda;
        }
    }
    // The first case by hand: 380 nm is 3.263 eV, between the second and third pairs;
    // 780 nm is 1.590 eV, between the first and second.
    Spectrum n, k;
    ASSERT_TRUE(x::ReadNkText(table(cases[0].header, cases[0].pairs), n, k));
    EXPECT_NEAR(n.sample(0), 1.0 + (1239.8424 / 380 - 2.5), 1e-5);
    EXPECT_NEAR(n.sample(80), 0.5 + 0.5 * (1239.8424 / 780 - 1.5), 1e-5);
}

TEST(NkText, RefusedTextsLeaveTheSpectraAsTheyWere) {
    struct Case {
        std::string text;
        const char* fault;
    } cases[] = {
        {"", "has an incomplete header"},
        {"4 400 700", "has an incomplete header"},
        {"4 400 seven 2 1 0 1 0", "has an incomplete header"},
        {"4 400 700 99999999999 1 0", "has an incomplete header"},
        {"4 400 700 0", "has a sample count of 0"},
        {"4 400 700 -1 1 0 1 0", "has a sample count of 4294967295, more than the 1048576 allowed"},
        {"4 400 700 4294967295 1 0 1 0", "has a sample count of 4294967295, more than the 1048576 allowed"},
        {"4 400 700 3 1 0 1 0", "has a sample count of 3, more than the file can hold"},
        {"4 400 700 4 1.0 0.1 1.1 0.2 1.2 0.3 12", "ends after 3 of 4 pairs"},
        {"4 400 700 4 1.0 0.1 1.1 0.2 1.2 0.3 1.3 nan", "ends after 3 of 4 pairs"},
        {"4 400 700 2 1.0 # 0.1 1.1 0.2", "ends after 0 of 2 pairs"},
        {"2 3e38 3e38 1 1 1", "has a range that is not finite"},
        {"1 -3e38 3e38 2 1 1 1 1", "has a range that is not finite"},
        // Samples rise from min to max: a falling range, or one of no width, would
        // read as a constant.
        {"4 700 400 2 1 0 2 0", "has a range whose minimum is above its maximum"},
        {"1 3.5 1.5 2 1 0 2 0", "has a range whose minimum is above its maximum"},
        {"4 500 400 1 1 0", "has a range whose minimum is above its maximum"},
        {"4 500 500 2 1 0 2 0", "has a range of no width for 2 pairs"},
        // n and k are numbers from 0 to 1000000: squares that overflow, and a negative
        // n that reflects more than arrives, are refused.
        {"4 400 700 2 1 0 1e30 1e30", "has pair 2 with a huge value (n and k lie from 0 to 1000000)"},
        {"4 400 700 2 1 0 1000001 0", "has pair 2 with a huge value (n and k lie from 0 to 1000000)"},
        {"4 400 700 2 -0.5 0 1 0", "has pair 1 with a negative value (n and k lie from 0 to 1000000)"},
        {"1 1 2 2 1 0 1 -2", "has pair 2 with a negative value (n and k lie from 0 to 1000000)"},
        {"4 400 700 2 1 0 -1e30 0", "has pair 2 with a negative value (n and k lie from 0 to 1000000)"},
    };
    for (const Case& c : cases) {
        Spectrum n(500, 600, 3), k(100, 200, 2);
        n.fill(7);
        std::string fault;
        EXPECT_FALSE(x::ReadNkText(c.text, n, k, &fault)) << c.text;
        EXPECT_EQ(fault, c.fault) << c.text;
        expect_grid(n, 500, 600, 3);
        expect_grid(k, 100, 200, 2);
        EXPECT_EQ(n.sample(2), 7.0f);
        EXPECT_FLOAT_EQ(n.luminance(), 7.0f);
    }
}

}  // namespace
