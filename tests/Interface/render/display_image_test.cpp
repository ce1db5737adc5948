/*
 * Checks how a float picture becomes display pixels, a thumbnail or a bloomed picture, against
 * values worked out by hand or by slow loops in double precision. The tests start from a fixture
 * that lets tone mapping pass values through, fill a picture with repeatable random values and
 * hand it to the build functions together with a DisplayBuffers. The path taken, the size and the
 * changed rows come back in DisplayResult, while the pixels land in the buffers. DisplayToneState
 * is global, so settings must be in place before the build that should use them and be put back
 * before the test ends.
 */
#include "Interface/render/display_image.h"

#include "Interface/render/tone_mapping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <random>

// Every allocation of this test program is counted, so a test can show that a
// refresh allocates nothing.
#include "../allocation_counter.h"

namespace {

// SetUp is also called by hand inside tests, to return to the neutral settings between table rows.
// It leaves brightMultiplier alone, so a test that changes that field has to restore it itself.
class DisplayImage : public ::testing::Test {
protected:
    void SetUp() override {
        // No curve: the tone-mapped value is the pixel itself.
        DisplayToneState.method = tone_none;
        DisplayToneState.reverseCorrection = false;
        DisplayToneState.displayScale = 1.0f;
    }
    // SetUp turns reverseCorrection off in the global state; it is turned on again here so that
    // tests outside this fixture do not inherit the change.
    void TearDown() override {
        DisplayToneState.reverseCorrection = true;
    }
    // The fixed seed gives the same picture on each run of a build, so a failure can be repeated.
    // Values lie in 0 to 1, so clamping matters only where a test plants a pixel outside that
    // range.
    static x::float_image image(std::uint32_t w, std::uint32_t h, std::uint32_t s, unsigned seed = 1) {
        x::float_image im;
        // resize takes the height first, while at() takes x, the column, first.
        im.resize(h, w);
        im.supersampling_x = im.supersampling_y = s;
        // Without this flag the build reports DisplayPath::none, as the test without a picture
        // shows.
        im.picture = true;
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) im.at(x, y) = {value(random), value(random), value(random)};
        return im;
    }
    // Red is the lowest byte of a display pixel.
    static std::uint32_t red(std::uint32_t pixel) { return pixel & 0xff; }
    DisplayBuffers buffers_;
};

// The shown size is the picture divided by supersampling times reduction, rounded down: 1000 x 750
// with 2 and 2 gives 250 x 187. The filter path is expected only for a supersampled, unreduced
// picture while idle and with a filter chosen; a busy program, filter 0 or a reduction takes the
// box path instead.
TEST_F(DisplayImage, PathAndSizeFollowFactorsAndActivity) {
    struct Case {
        std::uint32_t w, h, s, reduction;
        bool busy;
        int filter;
        DisplayPath path;
        std::uint32_t dw, dh;
    } cases[] = {
        {640, 480, 1, 1, false, 1, DisplayPath::direct, 640, 480},
        {640, 480, 1, 2, false, 1, DisplayPath::box, 320, 240},
        {640, 480, 1, 16, false, 1, DisplayPath::box, 40, 30},
        {640, 480, 1, 1, true, 1, DisplayPath::direct, 640, 480},
        {1000, 750, 2, 1, false, 1, DisplayPath::filter, 500, 375},
        {1000, 750, 2, 1, false, 2, DisplayPath::filter, 500, 375},
        {1000, 750, 2, 1, true, 1, DisplayPath::box, 500, 375},
        {1000, 750, 2, 1, false, 0, DisplayPath::box, 500, 375},
        {1000, 750, 2, 2, false, 1, DisplayPath::box, 250, 187},
        {641, 479, 2, 1, true, 1, DisplayPath::box, 320, 239},  // rest columns and rows not shown
        {3, 3, 4, 1, false, 1, DisplayPath::filter, 0, 0},      // narrower than one block
        {5, 5, 1, 0, false, 1, DisplayPath::direct, 5, 5},      // factor 0 read as 1
    };
    for (const Case& c : cases) {
        x::float_image im = image(c.w, c.h, c.s);
        DisplayResult r = BuildDisplayImage(im, c.reduction, c.busy, c.filter, buffers_);
        EXPECT_EQ(r.path, c.path) << c.w << "x" << c.h << " s" << c.s << " r" << c.reduction;
        EXPECT_EQ(r.width, c.dw);
        EXPECT_EQ(r.height, c.dh);
        // The same buffers serve all the rows, so this also catches a pixel buffer that grows but
        // does not shrink, as from 640 x 480 to 320 x 240.
        EXPECT_EQ(buffers_.displayPixels.size(), std::size_t(c.dw) * c.dh);
    }
}

// At supersampling 2 the filter reaches two shown pixels, which is 4 render pixels, to each side.
// A band of 12 shown rows therefore needs 2 * 12 render rows plus 4 above and 4 below: 32 rows of
// 1000 values.
TEST_F(DisplayImage, MitchellNetravaliReachAndBands) {
    x::float_image im = image(1000, 750, 2);
    DisplayResult r = BuildDisplayImage(im, 1, false, 1, buffers_);
    EXPECT_EQ(r.rx, 4u);
    EXPECT_EQ(r.ry, 4u);
    EXPECT_EQ(r.bandRows, 12u);
    EXPECT_EQ(buffers_.bandBuffer.size(), std::size_t(2 * 12 + 8) * 1000);
}

TEST_F(DisplayImage, NoPictureTouchesNothing) {
    x::float_image im = image(64, 48, 1);
    im.picture = false;
    // Seven marked pixels match no size of this picture, so both a resize and a write would show.
    buffers_.displayPixels.assign(7, 0x12345678u);
    EXPECT_EQ(BuildDisplayImage(im, 1, false, 1, buffers_).path, DisplayPath::none);
    EXPECT_EQ(buffers_.displayPixels, std::vector<std::uint32_t>(7, 0x12345678u));
    EXPECT_FALSE(BuildThumbnail(im, 200, 200, buffers_));
    EXPECT_TRUE(buffers_.thumbnailPixels.empty());
}

TEST_F(DisplayImage, DirectPixelsAreTheirOwnToneMappedValue) {
    x::float_image im = image(16, 8, 1);
    // One pixel holds the three awkward inputs: above 1 gives 255, while below 0 and NaN both give
    // 0.
    im.at(3, 2) = {1.5f, -0.2f, std::nanf("")};
    // Rounding adds a half and cuts off: 0.5 gives 128.0 and so 128, 0.998 gives 254.99 and so
    // 254.
    im.at(4, 2) = {0.5f, 0.998f, 0.0f};
    BuildDisplayImage(im, 1, false, 1, buffers_);
    const std::uint32_t* p = buffers_.displayPixels.data();
    EXPECT_EQ(p[2 * 16 + 3], DisplayPixel(255, 0, 0));
    EXPECT_EQ(p[2 * 16 + 4], DisplayPixel(128, 254, 0));
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            if (y == 2 && (x == 3 || x == 4)) continue;
            EXPECT_EQ(red(p[y * 16 + x]), std::uint32_t(im.at(x, y).r * 255 + 0.5f));
        }
}

// A pixel the render has not reached (+0 everywhere) shows what the curve makes of
// black, which is not black under every curve; -0 and the smallest values are pixels
// like any other.
TEST_F(DisplayImage, UnrenderedPixelsShowTheCurvesBlack) {
    struct Curve {
        const char* name;
        std::int32_t method;
        bool reverse;
        float bright, scale;
    } curves[] = {
        {"none", tone_none, false, 1.0f, 1.0f},
        {"gamma", tone_gamma_correction, false, 1.0f, 1.0f},
        {"linear", tone_linear, false, 1.0f, 0.5f},
        {"exponential", tone_exponential, false, 0.25f, 1.0f},
        {"exponential hsv", tone_exponential_hsv, true, 0.25f, 2.0f},
    };
    for (const Curve& c : curves) {
        SetUp();
        DisplayToneState.method = c.method;
        DisplayToneState.reverseCorrection = c.reverse;
        DisplayToneState.brightMultiplier = c.bright;
        DisplayToneState.displayScale = c.scale;
        x::float_image im = image(12, 6, 1, 9);
        // The upper three rows become unrendered and the lower three keep their random values, so
        // one build meets both kinds.
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 12; ++x) im.at(x, y) = x::rgbf{};
        im.at(5, 4) = {-0.0f, 0.0f, 0.0f};
        im.at(6, 4) = {0.0f, 1e-38f, 0.0f};
        BuildDisplayImage(im, 1, true, 1, buffers_);
        const ToneCurve curve = ToneCurve::FromState();
        // The comparison is negated so that NaN, which fails every ordering test, falls to 0 along
        // with the negative values before the cast to an integer.
        auto byte = [](float v) {
            v = v * 255.0f + 0.5f;
            return !(v >= 0.0f) ? 0u : v > 255.0f ? 255u : std::uint32_t(v);
        };
        for (std::uint32_t y = 0; y < 6; ++y)
            for (std::uint32_t x = 0; x < 12; ++x) {
                const x::rgbf t = ToneMapPixel(curve, c.scale, im.at(x, y));
                EXPECT_EQ(buffers_.displayPixels[y * 12 + x], DisplayPixel(byte(t.r), byte(t.g), byte(t.b)))
                    << c.name << " " << x << "," << y;
            }
    }
    // SetUp does not reset this field, and the last curves leave it at 0.25.
    DisplayToneState.brightMultiplier = 1.0f;
    SetUp();
}

// Brute force: the average of each block, each value clamped, in double precision.
TEST_F(DisplayImage, BoxAveragesEveryBlock) {
    x::float_image im = image(37, 29, 3, 5);
    // Clamping has to come before averaging: this red value counts as 1 in its block of nine, not
    // as 4, which would brighten the whole block.
    im.at(0, 0) = {4.0f, -1.0f, 0.5f};
    DisplayResult r = BuildDisplayImage(im, 1, true, 1, buffers_);
    ASSERT_EQ(r.path, DisplayPath::box);
    for (std::uint32_t y = 0; y < r.height; ++y)
        for (std::uint32_t x = 0; x < r.width; ++x) {
            double sum = 0;
            for (std::uint32_t j = 0; j < 3; ++j)
                for (std::uint32_t i = 0; i < 3; ++i) sum += std::min(1.0f, std::max(0.0f, im.at(x * 3 + i, y * 3 + j).r));
            // Rounding to a byte may be off by half a step; the extra 0.01 leaves room for float
            // arithmetic.
            EXPECT_NEAR(double(red(buffers_.displayPixels[y * r.width + x])), sum / 9 * 255, 0.51) << x << "," << y;
        }
}

// Brute force: every tap's weight from the radial cubic, no band, no table.
double mitchell6(double d, double B, double C) {
    if (d >= 2) return 0;
    if (d < 1) return (12 - 9 * B - 6 * C) * d * d * d + (-18 + 12 * B + 6 * C) * d * d + (6 - 2 * B);
    return (-B - 6 * C) * d * d * d + (6 * B + 30 * C) * d * d + (-12 * B - 48 * C) * d + (8 * B + 24 * C);
}

TEST_F(DisplayImage, ReconstructionFiltersAgainstBruteForce) {
    for (int filter : {1, 2}) {
        // B and C of 1/3 are the Mitchell-Netravali filter; 0 and 0.5 are Catmull-Rom.
        const double B = filter == 1 ? 1.0 / 3 : 0.0, C = filter == 1 ? 1.0 / 3 : 0.5;
        for (std::uint32_t s : {2u, 3u}) {
            x::float_image im = image(91, 83, s, 11 + s);
            im.at(40, 40) = {9.0f, 9.0f, 9.0f};  // clamped to 1 before filtering
            DisplayResult r = BuildDisplayImage(im, 1, false, filter, buffers_);
            ASSERT_EQ(r.path, DisplayPath::filter);
            const int W = 91, H = 83, f = int(s), h = f / 2;
            for (std::uint32_t y = 0; y < r.height; ++y)
                for (std::uint32_t x = 0; x < r.width; ++x) {
                    // The filter is centred on the middle render pixel of the block: for factor 3,
                    // column 5 is centred on 5 * 3 + 1 = 16 and takes the taps 10 to 22. Taps
                    // beyond the picture's edge are left out, and dividing by the weight actually
                    // gathered makes up for them.
                    int cx = int(x) * f + h, cy = int(y) * f + h;
                    double sum = 0, weight = 0;
                    for (int j = std::max(0, cy - 2 * f); j <= std::min(H - 1, cy + 2 * f); ++j)
                        for (int i = std::max(0, cx - 2 * f); i <= std::min(W - 1, cx + 2 * f); ++i) {
                            double d = std::sqrt(double(i - cx) * (i - cx) / (f * f) + double(j - cy) * (j - cy) / (f * f));
                            double w = mitchell6(d, B, C);
                            sum += w * std::min(1.0f, std::max(0.0f, im.at(i, j).r));
                            weight += w;
                        }
                    // The outer part of these filters is negative, so a sum can fall below 0 or
                    // rise above full white and has to be limited again after filtering.
                    double expected = sum < 0 ? 0 : std::min(255.0, sum / weight * 255);
                    EXPECT_NEAR(double(red(buffers_.displayPixels[y * r.width + x])), expected, 0.6)
                        << "filter " << filter << " s " << s << " at " << x << "," << y;
                }
        }
    }
}

TEST_F(DisplayImage, ConstantPicturesStayConstantOnEveryPath) {
    // In order these take the direct, filter, box and box paths; the last is a box through
    // reduction instead of supersampling.
    for (auto [s, reduction, busy] : {std::tuple{1u, 1u, false}, {2u, 1u, false}, {2u, 1u, true}, {1u, 4u, false}}) {
        x::float_image im = image(70, 50, s);
        for (std::uint32_t y = 0; y < 50; ++y)
            for (std::uint32_t x = 0; x < 70; ++x) im.at(x, y) = {0.25f, 2.0f, -1.0f};
        DisplayResult r = BuildDisplayImage(im, reduction, busy, 1, buffers_);
        for (std::uint32_t p : buffers_.displayPixels) ASSERT_EQ(p, DisplayPixel(64, 255, 0)) << int(r.path);
    }
}

TEST_F(DisplayImage, RefreshesAllocateNothing) {
    x::float_image im = image(200, 150, 2);
    for (int filter : {1, 0}) {
        // The first builds may allocate while the buffers grow, so the count is read after them.
        // The busy build then has to manage with what an idle build left behind.
        BuildDisplayImage(im, 1, false, filter, buffers_);
        BuildThumbnail(im, 50, 50, buffers_);
        long before = allocations::count.load();
        BuildDisplayImage(im, 1, false, filter, buffers_);
        BuildDisplayImage(im, 1, true, filter, buffers_);
        BuildThumbnail(im, 50, 50, buffers_);
        EXPECT_EQ(allocations::count.load(), before);
    }
}

// A refresh converts only the rows whose render pixels changed, and a change of the
// settings converts them all; either way the pixels equal a build from nothing.
TEST_F(DisplayImage, RefreshesConvertTheChangedRowsOnly) {
    // Marks stored in Change::low in place of a row number.
    constexpr int none = -1, all = -2;
    struct Change {
        const char* name;
        void (*apply)(x::float_image&);
        int low, high;  // the render rows changed
    } changes[] = {
        {"nothing", [](x::float_image&) {}, none, none},
        {"one ulp", [](x::float_image& im) { im.at(9, 6).g = std::nextafter(im.at(9, 6).g, 2.0f); }, 6, 6},
        {"two rows",
         [](x::float_image& im) {
             im.at(0, 3).r = 0.75f;
             im.at(39, 30).b = 7.0f;
         },
         3, 30},
        {"display scale", [](x::float_image&) { DisplayToneState.displayScale = 0.5f; }, all, all},
        {"tone curve", [](x::float_image&) { DisplayToneState.method = tone_gamma_correction; }, all, all},
    };
    for (std::uint32_t s : {1u, 2u})  // the direct and the box path
        for (const Change& change : changes) {
            // The previous change may have altered the global settings, so they are reset before
            // the first build; otherwise that build would already contain the change under test.
            SetUp();
            x::float_image im = image(40, 32, s, 3);
            DisplayBuffers kept, fresh;
            BuildDisplayImage(im, 1, true, 1, kept);
            change.apply(im);
            const DisplayResult r = BuildDisplayImage(im, 1, true, 1, kept);
            BuildDisplayImage(im, 1, true, 1, fresh);
            EXPECT_EQ(kept.displayPixels, fresh.displayPixels) << change.name << " s" << s;
            const std::uint32_t rows = 32 / s;
            // For none, the -1 turns into a huge unsigned number here; it is not used, because
            // count is then 0 and the first row is not compared.
            const std::uint32_t first = change.low == all ? 0 : change.low / s;
            const std::uint32_t count = change.low == none ? 0 : change.low == all ? rows : change.high / s - first + 1;
            EXPECT_EQ(r.changedRows, count) << change.name << " s" << s;
            if (count) EXPECT_EQ(r.firstChanged, first) << change.name << " s" << s;
        }
    SetUp();
}

TEST_F(DisplayImage, ThumbnailTakesTheNearestPixels) {
    x::float_image im = image(800, 200, 1);
    ASSERT_TRUE(BuildThumbnail(im, 200, 200, buffers_));
    // The picture is squeezed four times across and not at all down, so row 13, column 7 shows
    // render pixel (28, 13). Different steps for i and j would reveal swapped axes.
    for (std::uint32_t i = 0; i < 200; i += 13)
        for (std::uint32_t j = 0; j < 200; j += 7)
            EXPECT_EQ(buffers_.thumbnailPixels[i * 200 + j] & 0xff, std::uint32_t(im.at(j * 4, i).r * 255 + 0.5f));
    EXPECT_FALSE(BuildThumbnail(im, 0, 200, buffers_));
}

TEST_F(DisplayImage, BloomMixesTheNeighbourhood) {
    x::float_image source = image(30, 20, 1), out;
    // Amount 0: the tone-mapped source.
    ASSERT_TRUE(ApplyBloom(source, out, 0.0f, 0.3f, buffers_));
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 30; ++x) ASSERT_EQ(out.at(x, y).g, source.at(x, y).g);
    // A radius below 2 has no neighbour to spread: no division by zero.
    ASSERT_TRUE(ApplyBloom(source, out, 0.7f, 0.0f, buffers_));
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 30; ++x) ASSERT_EQ(out.at(x, y).b, source.at(x, y).b);
    // A constant picture stays constant; one bright pixel spreads by the weights.
    x::float_image flat = image(30, 20, 1);
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 30; ++x) flat.at(x, y) = {0.25f, 0.25f, 0.25f};
    ASSERT_TRUE(ApplyBloom(flat, out, 0.5f, 0.2f, buffers_));
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 30; ++x) ASSERT_NEAR(out.at(x, y).r, 0.25f, 1e-6f);
    // One red value is raised by exactly 1, so whatever a neighbour gains is the bloom amount
    // times its share of the weights.
    flat.at(10, 10) = {1.25f, 0.25f, 0.25f};
    ASSERT_TRUE(ApplyBloom(flat, out, 0.5f, 0.2f, buffers_));  // n = trunc(30 * 0.2 + 1) / 2 = 3
    double total = 0;
    // Two pixels each way suffice, as the weight (1 - distance / 3)^4 is 0 at distance 3. The
    // centre is left out of the total.
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            double k = dx * dx + dy * dy;
            if (k > 0 && k < 9) total += std::pow(1 - std::sqrt(k) / 3, 4);
        }
    // The direct neighbour weighs (2/3)^4 = 0.198 of a total near 1.185, so it rises from 0.25 to
    // about 0.333.
    EXPECT_NEAR(out.at(11, 10).r, 0.25 + 0.5 * std::pow(1 - 1.0 / 3, 4) / total, 1e-5);
    // The centre keeps half of its own 1.25 and takes half of its neighbours' 0.25, giving 0.75.
    EXPECT_NEAR(out.at(10, 10).r, 0.5 * 1.25 + 0.5 * 0.25, 1e-5);
    // A huge size does not ask for a table of n^2 weights.
    ASSERT_TRUE(ApplyBloom(flat, out, 0.5f, 1.0e6f, buffers_));
    // No two pixels of a 30 x 20 picture are further apart than 29 columns and 19 rows, so one
    // entry for each squared distance from 0 to 1202 is enough, whatever the radius.
    EXPECT_LE(buffers_.bloomTable.size(), std::size_t(29 * 29 + 19 * 19 + 1));
}

}  // namespace
