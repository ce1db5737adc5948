// The icon arithmetic: fillers from colours, bitmaps, textures and rendered images,
// the half, three-quarter and nearest scalers, and the size of an image file's icon.
#include "Interface/widgets/icon_pixels.h"

#include "core/color/shadingcolor.h"
#include "core/shading/textures/texture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The four helpers unpack a pixel so a test can check one channel alone. Red sits in the low byte
// and alpha in the high one. The shift binds tighter than the mask, and alpha needs no mask
// because only eight bits remain after the shift.
std::uint32_t red(std::uint32_t p) { return p & 0xff; }
std::uint32_t green(std::uint32_t p) { return p >> 8 & 0xff; }
std::uint32_t blue(std::uint32_t p) { return p >> 16 & 0xff; }
std::uint32_t alpha(std::uint32_t p) { return p >> 24; }

// Channels outside 0 to 1 are clamped, and the rest are scaled by 255 with a half added: 0.5 gives
// 127.5 + 0.5 = 128, and -1 gives 0.
TEST(IconPixels, ColorRoundsEachChannelAndClamps) {
    IconPixels icon = ColorIconPixels(3, 2, 1.0f, 0.5f, -1.0f);
    ASSERT_EQ(icon.width(), 3u);
    ASSERT_EQ(icon.height(), 2u);
    for (std::uint32_t i = 0; i < 2; ++i)
        for (std::uint32_t j = 0; j < 3; ++j) EXPECT_EQ(icon.at(j, i), PackIconPixel(255, 128, 0, 255));
}

// The source index is the target index times the source side over the target side, in integers, so
// four target columns read source columns 0, 0, 1, 1. Sizes are given rows first but pixels are
// addressed column first, so mixing up the two axes shows here as a swapped colour.
TEST(IconPixels, RgbBitmapSamplesNearestAndAppliesTheGain) {
    x::image<x::rgb8> image;
    image.resize(2, 2);  // rows, columns
    image.at(0, 0) = {200, 10, 0};
    image.at(1, 0) = {1, 2, 3};
    image.at(0, 1) = {4, 5, 6};
    image.at(1, 1) = {7, 8, 9};
    IconPixels exact = RgbBitmapIconPixels(4, 4, image, 1.0f);
    EXPECT_EQ(exact.at(0, 0), PackIconPixel(200, 10, 0));
    EXPECT_EQ(exact.at(1, 1), PackIconPixel(200, 10, 0));  // row 1 * 2 / 4 = 0
    EXPECT_EQ(exact.at(2, 0), PackIconPixel(1, 2, 3));
    EXPECT_EQ(exact.at(3, 3), PackIconPixel(7, 8, 9));
    // The gain is applied before the clamp: 200 * 2 = 400 is held at 255, while 10 becomes 20.
    IconPixels doubled = RgbBitmapIconPixels(1, 1, image, 2.0f);
    EXPECT_EQ(doubled.at(0, 0), PackIconPixel(255, 20, 0));
    // An image with no pixels still gives an icon of the requested size, filled with black.
    IconPixels none = RgbBitmapIconPixels(2, 2, x::image<x::rgb8>(), 1.0f);
    EXPECT_EQ(none.at(1, 1), PackIconPixel(0, 0, 0));
}

// One divisor, 4, serves all three channels: green is sqrt(1 / 4) * 255 + 0.5 = 128. Dividing
// green by its own maximum of 2 would give 180 instead.
TEST(IconPixels, FloatBitmapIsNormalisedBySquareRootWhateverTheGain) {
    x::float_bitmap image;
    image.resize(1, 1);
    image.at(0, 0) = {4.0f, 1.0f, 0.0f};
    image.maximum = {4.0f, 2.0f, 0.5f};
    for (float gain : {1.0f, 2.0f}) {
        IconPixels icon = FloatBitmapIconPixels(2, 2, image, gain);
        EXPECT_EQ(icon.at(1, 1), PackIconPixel(255, 128, 0)) << gain;
    }
    // A negative channel ends at 0 rather than reaching the square root as a NaN. Green is
    // sqrt(0.25 / 4) = 0.25, so 63.75 + 0.5 gives 64.
    image.at(0, 0) = {-1.0f, 0.25f, 4.0f};
    EXPECT_EQ(FloatBitmapIconPixels(1, 1, image, 1.0f).at(0, 0), PackIconPixel(0, 64, 255));
    image.maximum = {0, 0, 0};  // nothing to normalise by: black
    EXPECT_EQ(FloatBitmapIconPixels(1, 1, image, 1.0f).at(0, 0), PackIconPixel(0, 0, 0));
}

// The two sources hold different greys, 9 and full white, so the result tells which one was read.
// The float image counts only when there is no colour image, and with neither the icon is black.
TEST(IconPixels, BitmapTexturePrefersTheColourImage) {
    x::image<x::rgb8> colour;
    colour.resize(1, 1);
    colour.at(0, 0) = {9, 9, 9};
    x::float_bitmap floats;
    floats.resize(1, 1);
    floats.at(0, 0) = {1, 1, 1};
    floats.maximum = {1, 1, 1};
    EXPECT_EQ(BitmapTextureIconPixels(1, 1, &colour, &floats, 1.0f).at(0, 0), PackIconPixel(9, 9, 9));
    EXPECT_EQ(BitmapTextureIconPixels(1, 1, nullptr, &floats, 1.0f).at(0, 0), PackIconPixel(255, 255, 255));
    EXPECT_EQ(BitmapTextureIconPixels(1, 1, nullptr, nullptr, 1.0f).at(0, 0), PackIconPixel(0, 0, 0));
}

// Answers (u, v) as red and green and a fixed blue, and remembers the filter width.
class CoordinateTexture : public x::texture {
public:
    explicit CoordinateTexture(float b) : b_(b) {}
    // The evaluation is const, so the width it records has to be mutable. It starts at -1, which a
    // test can tell from any width really passed in.
    void evaluate_at(float u, float v, float w, x::shading_color& out) const override {
        out = x::shading_color(u, v, b_);
        width = w;
    }
    float b_;
    mutable float width = -1;
};

TEST(IconPixels, TextureIsTakenAtPixelCornersWithoutRounding) {
    struct Case {
        float blue, gain;
        std::uint32_t byte;
    } cases[] = {{1.0f, 1.0f, 255}, {0.5f, 1.0f, 128}, {0.5f, 0.5f, 64}, {-0.5f, 1.0f, 0}, {0.998f, 1.0f, 255},
                 {0.9f, 1.0f, 230}};  // 230.4: the integer part, no half added
    for (const Case& c : cases) {
        CoordinateTexture texture(c.blue);
        IconPixels icon = TextureIconPixels(4, 2, &texture, c.gain);
        EXPECT_EQ(blue(icon.at(3, 1)), c.byte) << c.blue << " " << c.gain;
        EXPECT_FLOAT_EQ(texture.width, 0.01f);
    }
    CoordinateTexture texture(0);
    IconPixels icon = TextureIconPixels(4, 2, &texture, 1.0f);
    EXPECT_EQ(red(icon.at(0, 0)), 0u);
    // The coordinate is column / width with no half-pixel offset, so the last of four columns is
    // at 0.75 and 0.75 * 256 = 192. Sampling at pixel centres would give 0.875 and 224.
    EXPECT_EQ(red(icon.at(3, 0)), 192u);   // u = 3/4
    EXPECT_EQ(green(icon.at(0, 1)), 128u);  // v = 1/2
    EXPECT_EQ(alpha(icon.at(3, 1)), 255u);
    EXPECT_EQ(TextureIconPixels(2, 2, nullptr, 1.0f).at(1, 1), PackIconPixel(0, 0, 0));
}

// Red follows the column and green the row, so a sample's position can be read from its colour.
// Blue is 2 everywhere, above the displayable range, to exercise the clamp.
x::image<x::rgbf> float_ramp(std::uint32_t rows, std::uint32_t columns) {
    x::image<x::rgbf> image;
    image.resize(rows, columns);
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < columns; ++x) image.at(x, y) = {x / 10.0f, y / 10.0f, 2.0f};
    return image;
}

TEST(IconPixels, FloatImagesGiveTheirSizeSampleOrAverage) {
    x::image<x::rgbf> image = float_ramp(5, 5);
    IconPixels whole = FloatImageIconPixels(image);
    ASSERT_EQ(whole.width(), 5u);
    ASSERT_EQ(whole.height(), 5u);
    EXPECT_EQ(whole.at(3, 1), PackIconPixel(77, 26, 255, 255));  // 0.3 * 255 + 0.5 = 77
    IconPixels nearest = FloatImageNearestIconPixels(2, 2, image);
    // Alpha differs between the two fillers: the full-size one writes 255 and this nearest sampler
    // writes 0.
    EXPECT_EQ(nearest.at(1, 1), PackIconPixel(51, 51, 255, 0));  // row and column 1 * 5 / 2 = 2: 0.2, alpha 0
    IconPixels boxed;
    ASSERT_TRUE(FloatImageBoxFilteredIconPixels(image, 2, 2, boxed));
    ASSERT_EQ(boxed.width(), 2u);
    ASSERT_EQ(boxed.height(), 2u);
    // Columns 2 and 3, rows 0 and 1: red (0.2 + 0.3) * 2 * 255 / 4 = 63.75, green 12.75,
    // blue clamped to 1 on each sample.
    EXPECT_EQ(boxed.at(1, 0), PackIconPixel(64, 13, 255));
    // A zero target side is refused through the return value, for the width and the height
    // separately.
    EXPECT_FALSE(FloatImageBoxFilteredIconPixels(image, 0, 2, boxed));
    EXPECT_FALSE(FloatImageBoxFilteredIconPixels(image, 2, 0, boxed));
}

// A 96 x 96 source whose red grows by 2 a column, green by 2 a row.
IconPixels ramp_icon(std::uint32_t w, std::uint32_t h) {
    // Sides of up to 128 keep 2 * j and 2 * i within a byte. Alpha falls by one a row, so scalers
    // can be checked on that channel too.
    IconPixels icon(w, h);
    for (std::uint32_t i = 0; i < h; ++i)
        for (std::uint32_t j = 0; j < w; ++j) icon.at(j, i) = PackIconPixel(2 * j, 2 * i, 7, 255 - i);
    return icon;
}

// The target size picks the scaler: 48 is half of 96, 72 is three quarters, 96 is a plain copy,
// and 50 matches none of these and falls to nearest sampling.
TEST(IconPixels, ScalingChoosesHalfThreeQuarterCopyOrNearest) {
    IconPixels source = ramp_icon(96, 96);
    IconPixels half = ScaledIconPixels(source.data(), 96, 96, 48, 48);
    ASSERT_EQ(half.width(), 48u);
    // The 2 x 2 average: red (2 * 2j + 2 * (2j + 1)) / 2 = 4j + 1, alpha included.
    EXPECT_EQ(half.at(10, 20), PackIconPixel(41, 81, 7, (255 - 40 + 255 - 41) / 2));
    IconPixels quarter = ScaledIconPixels(source.data(), 96, 96, 72, 72);
    ASSERT_EQ(quarter.width(), 72u);
    // Linear blends of a linear ramp: the new pixels of a block sit at source
    // positions 4q + 0.25, 4q + 1.5, 4q + 2.75 (red 2 x that, truncated).
    const std::uint32_t offsets_times_4[3] = {1, 6, 11};
    // Each block of four source columns becomes three. For j = 4 the block is 1 and the offset 6,
    // so red is 2 * (16 + 6) / 4 = 11, the ramp at source position 5.5. Nine columns cover three
    // whole blocks.
    for (std::uint32_t j = 0; j < 9; ++j)
        EXPECT_EQ(red(quarter.at(j, 0)), (2 * (16 * (j / 3) + offsets_times_4[j % 3])) / 4) << j;
    IconPixels same = ScaledIconPixels(source.data(), 96, 96, 96, 96);
    EXPECT_EQ(same.at(95, 95), source.at(95, 95));
    IconPixels other = ScaledIconPixels(source.data(), 96, 96, 50, 50);
    ASSERT_EQ(other.width(), 50u);
    for (std::uint32_t j : {0u, 1u, 25u, 49u})
        EXPECT_EQ(other.at(j, j), source.at(j * 96 / 50, j * 96 / 50)) << j;
}

// Integer halving turns 5 x 3 into 2 x 1, so column 4 and row 2 are not read. Pixel (1, 0)
// averages columns 2 and 3 over rows 0 and 1: red (4 + 6) / 2 = 5, green (0 + 2) / 2 = 1, alpha
// 254.5 cut to 254.
TEST(IconPixels, HalfSizeDropsTheOddColumnAndRow) {
    IconPixels source = ramp_icon(5, 3);
    IconPixels half = HalfSizeIconPixels(source.data(), 5, 3);
    EXPECT_EQ(half.width(), 2u);
    EXPECT_EQ(half.height(), 1u);
    EXPECT_EQ(half.at(1, 0), PackIconPixel(5, 1, 7, 254));
}

// A null source still yields an allocated icon whose last pixel is zero in every channel, alpha
// included. The icons differ in size, so each one's own width and height locate that pixel.
TEST(IconPixels, ScalersOfAnEmptySourceLeaveTransparentBlack) {
    for (const IconPixels& p : {HalfSizeIconPixels(nullptr, 4, 4), ThreeQuarterIconPixels(nullptr, 4, 4),
                                ResampledIconPixels(nullptr, 4, 4, 3, 3), CopiedIconPixels(nullptr, 4, 4)}) {
        ASSERT_NE(p.data(), nullptr);
        EXPECT_EQ(p.at(p.width() - 1, p.height() - 1), 0u);
    }
}

// A side of -1 keeps the image's own length, and each side is decided alone: 96 and -1 give 96 x
// 100, with no attempt to hold the proportions. The image is one flat colour, so the centre pixel
// is the same whichever scaler ran.
TEST(IconPixels, ImageFileIconKeepsOrResamplesItsSides) {
    x::image<x::rgb8> image;
    image.resize(100, 200);  // rows, columns
    for (std::uint32_t y = 0; y < 100; ++y)
        for (std::uint32_t x = 0; x < 200; ++x) image.at(x, y) = {50, 100, 150};
    struct Case {
        int width, height;
        std::uint32_t w, h;
    } cases[] = {{-1, -1, 200, 100}, {96, -1, 96, 100}, {-1, 40, 200, 40}, {200, 100, 200, 100}, {96, 96, 96, 96}};
    for (const Case& c : cases) {
        IconPixels icon = ImageFileIconPixels(image, c.width, c.height);
        EXPECT_EQ(icon.width(), c.w) << c.width << " " << c.height;
        EXPECT_EQ(icon.height(), c.h) << c.width << " " << c.height;
        EXPECT_EQ(icon.at(c.w / 2, c.h / 2), PackIconPixel(50, 100, 150));
    }
    // An empty image or an excessive side (1 << 20 is 1048576 columns) gives an icon without a
    // buffer, so callers have to test data() before using it.
    EXPECT_EQ(ImageFileIconPixels(x::image<x::rgb8>(), -1, -1).data(), nullptr);
    EXPECT_EQ(ImageFileIconPixels(image, 1 << 20, -1).data(), nullptr);
}

}  // namespace
