#include "core/image/mipmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using colour_map = x::mipmap<x::rgb8>;
using alpha_map = x::mipmap<std::uint8_t>;

// Red channel of a row-major list; green 255 - red, blue constant 17.
void fill_base(colour_map& map, std::uint32_t rows, std::uint32_t columns, const std::vector<int>& red) {
    map.base.resize(rows, columns);
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < columns; ++x) {
            int r = red[y * columns + x];
            map.base.at(x, y) = {std::uint8_t(r), std::uint8_t(255 - r), 17};
        }
}

// A 4 x 4 pyramid put together by hand: base red 16 * i + 8 (i the pixel index), one
// 2 x 2 level with red 40, 80 / 120, 160, and a chosen average.
colour_map hand_pyramid() {
    colour_map map;
    std::vector<int> red(16);
    for (int i = 0; i < 16; ++i) red[i] = 16 * i + 8;
    fill_base(map, 4, 4, red);
    map.levels.set_capacity(1, 0);
    map.levels.set_count(1);
    map.levels[0].resize(2, 2);
    const int level[4] = {40, 80, 120, 160};
    for (int i = 0; i < 4; ++i) map.levels[0].at(i % 2, i / 2) = {std::uint8_t(level[i]), 0, 0};
    map.average = {0.25f, 0.5f, 0.75f};
    return map;
}

TEST(Mipmap, FootprintSelectsAndBlendsLevels) {
    const colour_map map = hand_pyramid();
    // At (3/8, 3/8) the base sample is the centre of pixel (1, 1): red 16 * 5 + 8 = 88.
    // The 2 x 2 level there weighs its pixels 9/16, 3/16, 3/16, 1/16: red 70.
    const float u = 0.375f, v = 0.375f;
    const float base = 88.0f / 255.0f, level = 70.0f / 255.0f;
    struct Case {
        const char* name;
        float footprint;
        float red;
    };
    const Case cases[] = {
        {"footprint 0: base", 0.0f, base},
        {"one base pixel: base alone", 1.0f / 16, base},
        {"one level pixel: level alone", 1.0f / 4, level},
        {"between: 2/3 base + 1/3 level", 1.0f / 8, base * 2 / 3 + level / 3},
        {"above the last level: 2/3 level + 1/3 average", 0.5f, level * 2 / 3 + 0.25f / 3},
        {"negative footprint: base", -3.0f, base},
        {"NaN footprint: base", std::numeric_limits<float>::quiet_NaN(), base},
    };
    for (const Case& c : cases) {
        x::rgbf s = map.lookup_rgb(u, v, true, c.footprint, true, true);
        EXPECT_NEAR(s.r, c.red, 1e-6) << c.name;
    }
    // Footprint 1 or more: the stored average exactly.
    for (float f : {1.0f, 7.0f, std::numeric_limits<float>::infinity()}) {
        x::rgbf s = map.lookup_rgb(0.9f, 0.1f, true, f, false, false);
        EXPECT_EQ(s.r, 0.25f);
        EXPECT_EQ(s.g, 0.5f);
        EXPECT_EQ(s.b, 0.75f);
    }
}

TEST(Mipmap, LookupWithoutLevelsOrSmoothing) {
    colour_map map;
    // Empty pyramid: black whatever is asked.
    x::rgbf black = map.lookup_rgb(0.5f, 0.5f, true, 0.5f, true, true);
    EXPECT_EQ(black.r + black.g + black.b, 0.0f);

    fill_base(map, 1, 4, {0, 40, 80, 120});
    // No levels: bilinear base; tiled u = 0 halves the last and first column.
    EXPECT_NEAR(map.lookup_rgb(0.0f, 0.5f, true, 0.5f, true, true).r, 60.0f / 255, 1e-6);
    EXPECT_NEAR(map.lookup_rgb(0.0f, 0.5f, true, 0.5f, false, false).r, 0.0f, 1e-6);

    // Not smooth: the nearest pixel, whatever the footprint and levels.
    map.build_levels(true, true, false);
    struct Case {
        float u;
        bool wrap;
        int red;
    };
    const Case cases[] = {{0.0f, true, 0}, {0.99f, true, 120}, {1.0f, true, 0}, {-0.4f, true, 80},
                          {1.0f, false, 120}, {-3.0f, false, 0}, {0.3f, false, 40}};
    for (const Case& c : cases)
        for (float f : {0.0f, 0.3f, 2.0f})
            EXPECT_NEAR(map.lookup_rgb(c.u, 0.5f, false, f, c.wrap, c.wrap).r, c.red / 255.0f, 1e-6)
                << c.u << " " << c.wrap;
}

TEST(Mipmap, AlphaLookupAnswersOneValue) {
    alpha_map map;
    map.base.resize(4, 4);
    for (int i = 0; i < 16; ++i) map.base.at(i % 4, i / 4) = 100;
    map.build_levels(true, true, false);
    ASSERT_EQ(map.levels.count(), 1u);
    EXPECT_FLOAT_EQ(map.average.r, 100.0f / 256);
    EXPECT_EQ(map.average.g, map.average.r);
    EXPECT_EQ(map.average.b, map.average.r);
    x::rgbf s = map.lookup_scalar(0.3f, 0.8f, true, 0.01f, true, true);
    EXPECT_NEAR(s.r, 100.0f / 255, 1e-6);
    EXPECT_EQ(s.g, s.r);
    EXPECT_EQ(s.b, s.r);
    // Above the last level the coarse sample is the average's first value in all channels.
    map.average = {0.3f, 0.6f, 0.9f};
    x::rgbf blend = map.lookup_scalar(0.3f, 0.8f, true, 0.5f, true, true);
    const float expect = 100.0f / 255 * 2 / 3 + 0.3f / 3;
    EXPECT_NEAR(blend.r, expect, 1e-6);
    EXPECT_NEAR(blend.b, expect, 1e-6);
    // At footprint 1 the stored average's three values.
    x::rgbf avg = map.lookup_scalar(0.3f, 0.8f, true, 1.0f, true, true);
    EXPECT_EQ(avg.g, 0.6f);
}

TEST(Mipmap, LevelSizes) {
    struct Case {
        std::uint32_t columns, rows;
        bool square;
        std::uint32_t base_columns, base_rows;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> levels;  // columns x rows, smallest first
    };
    const Case cases[] = {
        {256, 256, false, 256, 256, {{2, 2}, {4, 4}, {8, 8}, {16, 16}, {32, 32}, {64, 64}, {128, 128}}},
        {256, 64, false, 256, 64, {{2, 1}, {4, 1}, {8, 2}, {16, 4}, {32, 8}, {64, 16}, {128, 32}}},
        {3, 5, false, 4, 8, {{1, 2}, {2, 4}}},
        {4, 16, true, 16, 16, {{2, 2}, {4, 4}, {8, 8}}},
        {1, 8, false, 1, 8, {{1, 2}, {1, 4}}},
        {2, 2, false, 2, 2, {}},
    };
    for (const Case& c : cases) {
        colour_map map;
        fill_base(map, c.rows, c.columns, std::vector<int>(std::size_t(c.rows) * c.columns, 90));
        map.build_levels(true, true, c.square);
        EXPECT_EQ(map.base.columns(), c.base_columns) << c.columns << "x" << c.rows;
        EXPECT_EQ(map.base.rows(), c.base_rows) << c.columns << "x" << c.rows;
        ASSERT_EQ(map.levels.count(), c.levels.size()) << c.columns << "x" << c.rows;
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            EXPECT_EQ(map.levels[i].columns(), c.levels[i].first) << c.columns << "x" << c.rows << " level " << i;
            EXPECT_EQ(map.levels[i].rows(), c.levels[i].second) << c.columns << "x" << c.rows << " level " << i;
        }
        // A flat image stays flat at every level; its average is 90/256.
        for (const auto& level : map.levels) EXPECT_EQ(level.at(0, 0).r, 90);
        EXPECT_FLOAT_EQ(map.average.r, 90.0f / 256);
    }
}

TEST(Mipmap, WhiteAveragesBelowOne) {
    colour_map map;
    fill_base(map, 64, 64, std::vector<int>(64 * 64, 255));
    map.build_levels(true, true, false);
    for (const auto& level : map.levels) {
        EXPECT_EQ(level.at(0, 0).r, 255);
        EXPECT_EQ(level.at(level.columns() - 1, level.rows() - 1).g, 0);
    }
    EXPECT_EQ(map.average.r, 0.99609375f);
    EXPECT_EQ(map.average.g, 0.0f);
    EXPECT_EQ(map.average.b, 17.0f / 256);
}

TEST(Mipmap, FixedPointKeepsFractions) {
    // Each 2 x 2 block of the 4 x 4 base has mean 1.5: the level stores the truncated 1,
    // while the average comes from the working values, 1.5 / 256.
    colour_map map;
    fill_base(map, 4, 4, {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3});
    map.build_levels(true, true, false);
    ASSERT_EQ(map.levels.count(), 1u);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(map.levels[0].at(i % 2, i / 2).r, 1);
    EXPECT_EQ(map.average.r, 1.5f / 256);

    // Two pixels of one row: the pair's mean.
    colour_map pair;
    fill_base(pair, 1, 2, {10, 13});
    pair.build_levels(true, true, false);
    EXPECT_EQ(pair.levels.count(), 0u);
    EXPECT_EQ(pair.average.r, 11.5f / 256);

    // 2 x 2: the mean of the four, no levels.
    colour_map four;
    fill_base(four, 2, 2, {0, 100, 200, 255});
    four.build_levels(true, true, false);
    EXPECT_EQ(four.levels.count(), 0u);
    EXPECT_EQ(four.average.r, 138.75f / 256);

    // One pixel in a new map: no levels, the value / 256.
    colour_map one;
    fill_base(one, 1, 1, {200});
    one.build_levels(true, true, false);
    EXPECT_EQ(one.levels.count(), 0u);
    EXPECT_EQ(one.average.r, 200.0f / 256);
}

TEST(Mipmap, EmptyBaseAndRebuilds) {
    colour_map empty;
    empty.average = {1, 1, 1};
    empty.build_levels(true, true, false);
    EXPECT_EQ(empty.average.r, 0.0f);
    EXPECT_EQ(empty.levels.count(), 0u);

    // Rebuilding reuses level images whose size already fits.
    colour_map map;
    fill_base(map, 16, 16, std::vector<int>(256, 50));
    map.build_levels(true, true, false);
    ASSERT_EQ(map.levels.count(), 3u);
    const x::rgb8* kept = map.levels[2].pixels();
    fill_base(map, 16, 16, std::vector<int>(256, 70));
    map.build_levels(true, true, false);
    EXPECT_EQ(map.levels[2].pixels(), kept);
    EXPECT_EQ(map.levels[2].at(3, 3).r, 70);
}

TEST(Mipmap, ResizeWrapsOrClamps) {
    // 3 columns, values 0, 90, 160 -> 4 columns: the first output column's centre lies
    // 7/8 of the way from the last-but-wrapped pixel to the first.
    struct Case {
        bool wrap;
        int first;
    };
    for (const Case& c : {Case{true, 20}, Case{false, 0}}) {
        colour_map colour;
        fill_base(colour, 1, 3, {0, 90, 160});
        colour.resize_to_power_of_two(c.wrap, c.wrap, false);
        ASSERT_EQ(colour.base.columns(), 4u);
        EXPECT_EQ(colour.base.at(0, 0).r, c.first) << c.wrap;

        for (bool along_rows : {false, true}) {
            alpha_map alpha;
            along_rows ? alpha.base.resize(3, 1) : alpha.base.resize(1, 3);
            const std::uint8_t values[3] = {0, 90, 160};
            for (std::uint32_t i = 0; i < 3; ++i) (along_rows ? alpha.base.at(0, i) : alpha.base.at(i, 0)) = values[i];
            // Only the resampled axis tiles or clamps.
            alpha.resize_to_power_of_two(along_rows ? !c.wrap : c.wrap, along_rows ? c.wrap : !c.wrap, false);
            ASSERT_EQ(alpha.base.pixel_count(), 4u);
            EXPECT_EQ(alpha.base.pixels()[0], c.first) << c.wrap << " " << along_rows;
        }
    }
    // Powers of two are left untouched.
    colour_map same;
    fill_base(same, 4, 8, std::vector<int>(32, 1));
    const x::rgb8* pixels = same.base.pixels();
    same.resize_to_power_of_two(true, true, false);
    EXPECT_EQ(same.base.pixels(), pixels);
}

}  // namespace
