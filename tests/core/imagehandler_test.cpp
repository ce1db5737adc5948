// The image handler base: the conversion of rendered images to bytes (weight,
// callback, clamping, super-sampling reduction), saving through SaveBitmap and the
// exposure and gamma mapping.
#include "core/kinds/io/image_handler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Oxel::ImageHandler;

// A w x h picture whose pixels are the values given row by row (grey), or all `fill`.
x::float_image picture(std::uint32_t w, std::uint32_t h, std::vector<float> values, double weight = 1.0,
                       std::uint32_t sx = 1, std::uint32_t sy = 1) {
    x::float_image image;
    image.resize(h, w);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // A one-element list fills the whole picture. Any other list has to hold w * h values,
            // because y * w + x is used as an index without a check.
            float v = values.size() == 1 ? values[0] : values[y * w + x];
            image.at(x, y) = {v, v, v};
        }
    image.weight = weight;
    image.supersampling_x = sx;
    image.supersampling_y = sy;
    // ConvertToBitmap refuses an image whose picture flag is false, so without this line the
    // conversions below would return false.
    image.picture = true;
    return image;
}

// Turns 0.75 into 1.5, which shows that the clamp comes after the callback: clamped before it, the
// value would still be 1.5 when the byte is made.
x::shading_color doubled(const x::shading_color& c) { return x::shading_color(2 * c.r, 2 * c.g, 2 * c.b); }
x::shading_color negated(const x::shading_color& c) { return x::shading_color(-c.r, -c.g, -c.b); }

// A plain int, so the count holds only while a conversion calls the callback from one thread at a
// time. It keeps growing from call to call, so a test sets it to 0 before it converts.
int mapped_samples = 0;
x::shading_color counted(const x::shading_color& c) {
    ++mapped_samples;
    return c;
}

TEST(ImageHandlerConversion, OnePixelValues) {
    struct Row {
        double weight;
        float stored;
        Oxel::PixelCallback callback;
        int byte;
    } rows[] = {
        {2.0, 1.0f, nullptr, 128},   // halved: floor(127.5 + 0.5)
        {1.0, 2.0f, nullptr, 255},   // above 1
        {1.0, -0.5f, nullptr, 0},    // negative
        {0.0, 0.5f, nullptr, 128},   // weight 0 counts as 1
        {1.0, 0.25f, doubled, 128},  // the callback sees the value and its output is clamped
        {1.0, 0.75f, doubled, 255},
        {4.0, 2.0f, negated, 0},  // scaled to 0.5 first, then mapped to -0.5
    };
    // The order for one sample is division by the weight, callback, clamp to 0..1, then floor(255
    // v + 0.5). For the last row 2 / 4 = 0.5 becomes -0.5 and is clamped to byte 0. No
    // super-sampling is set, so mode 1 has nothing to reduce here.
    ImageHandler handler;
    for (const Row& row : rows) {
        x::float_image image = picture(1, 1, {row.stored}, row.weight);
        x::image<x::rgb8> bitmap;
        ASSERT_TRUE(handler.ConvertToBitmap(image, bitmap, row.callback, 1));
        ASSERT_EQ(bitmap.rows(), 1u);
        ASSERT_EQ(bitmap.columns(), 1u);
        EXPECT_EQ(bitmap.at(0, 0).r, row.byte) << "stored " << row.stored << " weight " << row.weight;
        EXPECT_EQ(bitmap.at(0, 0).b, row.byte);
    }
}

// Records what it is asked to save.
class BitmapSaver : public ImageHandler {
public:
    bool SaveBitmap(const x::string& file, const x::image<x::rgb8>& image) override {
        ++saves;
        saved_file = file;
        // The assignment copies the pixels into a buffer of the recorder's own, so the record
        // stays readable after the bitmap passed in is gone.
        saved = image;
        return true;
    }
    int saves = 0;
    x::string saved_file;
    x::image<x::rgb8> saved;
};

TEST(ImageHandlerConversion, ImageWithoutPictureIsRefused) {
    x::float_image image = picture(2, 2, {0.5f});
    image.picture = false;
    x::image<x::rgb8> bitmap;
    // 1 x 3 differs from the 2 x 2 source, so a conversion that sized its target before refusing
    // would show up in the two size checks.
    bitmap.resize(1, 3);
    BitmapSaver handler;
    EXPECT_FALSE(handler.ConvertToBitmap(image, bitmap, nullptr, 0));
    EXPECT_EQ(bitmap.rows(), 1u);  // untouched
    EXPECT_EQ(bitmap.columns(), 3u);
    // SaveImage has to stop when the conversion fails. If it went on, saves would be 1 and an
    // empty or stale bitmap would reach SaveBitmap.
    EXPECT_FALSE(handler.SaveImage(x::string("a.png"), image, nullptr, 1, true));
    EXPECT_EQ(handler.saves, 0);
}

TEST(ImageHandlerConversion, SaveImageConvertsThenSavesTheBitmap) {
    BitmapSaver handler;
    // Weight 2 halves the stored 1.0 to 0.5, which gives byte 128 below. A save that skipped the
    // weight would give 255.
    ASSERT_TRUE(handler.SaveImage(x::string("out.png"), picture(2, 1, {1.0f, 0.0f}, 2.0), nullptr, 1, true));
    EXPECT_EQ(handler.saves, 1);
    EXPECT_STREQ(handler.saved_file.c_str(), "out.png");
    ASSERT_EQ(handler.saved.columns(), 2u);
    EXPECT_EQ(handler.saved.at(0, 0).g, 128);
    EXPECT_EQ(handler.saved.at(1, 0).g, 0);
    // The base handler has no SaveBitmap of its own.
    ImageHandler plain;
    EXPECT_FALSE(plain.SaveImage(x::string("out.png"), picture(1, 1, {1.0f}), nullptr, 1, true));
}

// Samples are clamped before they are averaged. Block (2, 0, 0, 0) counts as (1, 0, 0, 0), a mean
// of 0.25 and byte 64, where the raw values would give 0.5 and 128. In the last block -1 counts as
// 0; unclamped, the sum would be negative and the byte 0.
TEST(ImageHandlerConversion, BoxReductionAveragesClampedBlocks) {
    // Four 2 x 2 blocks: (2, 0, 0, 0), (0.5 x 4), (1, 1, 0, 0), (-1, 0.25, 0.25, 0.25).
    x::float_image image = picture(4, 4,
                                   {2.0f, 0.0f, 0.5f, 0.5f,  //
                                    0.0f, 0.0f, 0.5f, 0.5f,  //
                                    1.0f, 1.0f, -1.f, .25f,  //
                                    0.0f, 0.0f, .25f, .25f},
                                   1.0, 2, 2);
    x::image<x::rgb8> bitmap;
    ImageHandler handler;
    ASSERT_TRUE(handler.ConvertToBitmap(image, bitmap, nullptr, 0));
    ASSERT_EQ(bitmap.rows(), 2u);
    ASSERT_EQ(bitmap.columns(), 2u);
    EXPECT_EQ(bitmap.at(0, 0).r, 64);   // floor(63.75 + 0.5)
    EXPECT_EQ(bitmap.at(1, 0).r, 128);  // 127.5
    EXPECT_EQ(bitmap.at(0, 1).r, 128);  // 127.5
    EXPECT_EQ(bitmap.at(1, 1).r, 48);   // 0.75 x 255 / 4 = 47.8
}

TEST(ImageHandlerConversion, ReducedSizeDropsPartialBlocks) {
    for (int mode : {0, 1, 2}) {
        // Blocks are 3 wide and 2 high, and the sizes divide as integers: 10 / 3 = 3 columns and 5
        // / 2 = 2 rows. The tenth column and the fifth row fill no block. The constant 0.5 has to
        // come out as 128 in the three modes, which also needs the filter weights to be
        // normalised.
        x::float_image image = picture(10, 5, {0.5f}, 1.0, 3, 2);
        x::image<x::rgb8> bitmap;
        ASSERT_TRUE(ImageHandler().ConvertToBitmap(image, bitmap, nullptr, mode));
        EXPECT_EQ(bitmap.columns(), 3u) << "mode " << mode;
        EXPECT_EQ(bitmap.rows(), 2u);
        EXPECT_EQ(bitmap.at(2, 1).r, 128);
    }
}

// One output pixel over a 2 x 2 block whose centre sample is (1, 1): the samples lie
// at radii 0, 0.5, 0.5 and sqrt(0.5). Catmull-Rom (x 6): 9r^3 - 15r^2 + 6, weights
// 6, 3.375, 3.375, 1.681981 (sum 14.431981). Mitchell (x 6): 7r^3 - 12r^2 + 16/3,
// weights 5.333333, 3.208333, 3.208333, 1.808207 (sum 13.558207).
TEST(ImageHandlerConversion, CubicFilterWeights) {
    struct Row {
        int mode;
        std::vector<float> pixels;
        int byte;
    } rows[] = {
        {2, {0, 0, 0, 1}, 106},  // 6 / 14.431981 = 0.415743 -> 106.02
        {2, {1, 0, 0, 0}, 30},   // 1.681981 / 14.431981 = 0.116546 -> 29.72
        {1, {0, 0, 0, 1}, 100},  // 5.333333 / 13.558207 = 0.393366 -> 100.31
        {1, {1, 0, 0, 0}, 34},   // 1.808207 / 13.558207 = 0.133366 -> 34.01
        {2, {0, 0, 0, 3}, 106},  // each sample clamped to 1 before weighting
    };
    for (const Row& row : rows) {
        // The fourth value is sample (1, 1) at radius 0 and the first is the one at radius
        // sqrt(0.5), so a single lit sample reads out one normalised weight. In the last row an
        // unclamped 3 would give 3 x 0.4157 = 1.25 and byte 255 instead of 106.
        x::float_image image = picture(2, 2, row.pixels, 1.0, 2, 2);
        x::image<x::rgb8> bitmap;
        ASSERT_TRUE(ImageHandler().ConvertToBitmap(image, bitmap, nullptr, row.mode));
        ASSERT_EQ(bitmap.pixel_count(), 1u);
        EXPECT_EQ(bitmap.at(0, 0).r, row.byte) << "mode " << row.mode;
    }
}

TEST(ImageHandlerConversion, CubicFiltersKeepConstantsAndStayInRangeAtEdges) {
    for (int mode : {1, 2}) {
        x::image<x::rgb8> bitmap;
        // At the border the filter reaches past the picture. A constant survives there only if the
        // divisor matches the weights really used; a fixed divisor with samples left out would
        // darken or brighten the outer pixels.
        ASSERT_TRUE(ImageHandler().ConvertToBitmap(picture(12, 8, {0.4f}, 1.0, 2, 2), bitmap, nullptr, mode));
        ASSERT_EQ(bitmap.columns(), 6u);
        for (std::uint32_t y = 0; y < bitmap.rows(); ++y)
            for (std::uint32_t x = 0; x < bitmap.columns(); ++x) EXPECT_EQ(bitmap.at(x, y).g, 102);  // 0.4 x 255

        // A black-white edge: the lobes undershoot and overshoot, the bytes clamp.
        std::vector<float> edge(16 * 4);
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 8; x < 16; ++x) edge[y * 16 + x] = 1.0f;
        ASSERT_TRUE(ImageHandler().ConvertToBitmap(picture(16, 4, edge, 1.0, 2, 2), bitmap, nullptr, mode));
        EXPECT_EQ(bitmap.at(0, 1).r, 0);
        EXPECT_EQ(bitmap.at(7, 1).r, 255);
        // The row must not fall anywhere from black to white. An undershoot that wrapped to a high
        // byte, or an overshoot left above its neighbour, would break this order next to the edge
        // between output columns 3 and 4.
        for (std::uint32_t x = 1; x < 8; ++x) EXPECT_GE(bitmap.at(x, 1).r, bitmap.at(x - 1, 1).r) << x;
    }
}

TEST(ImageHandlerConversion, FilteredModesMapEachSampleOnce) {
    for (int mode : {0, 1, 2}) {
        mapped_samples = 0;
        x::image<x::rgb8> bitmap;
        // Weight 2 halves 0.8 to 0.4.
        ASSERT_TRUE(ImageHandler().ConvertToBitmap(picture(8, 10, {0.8f}, 2.0, 2, 2), bitmap, counted, mode));
        // 8 x 10 samples make 80 calls, although the cubic filters use a sample for several of the
        // 4 x 5 output pixels. Calling the callback inside the filter loop would count more than
        // 80.
        EXPECT_EQ(mapped_samples, 80) << "mode " << mode;
        EXPECT_EQ(bitmap.at(3, 4).b, 102);
    }
}

TEST(ImageHandlerConversion, BorrowedDestinationKeepsItsSize) {
    x::rgb8 storage[3 * 2];
    // The stride is 2 + 1 = 3 elements, so storage[2] lies in the gap. The 3 x 3 white picture is
    // larger than the view, and only the overlap of 1 x 2 pixels may be written; a third column
    // would turn storage[2] white.
    x::image<x::rgb8> view = x::image<x::rgb8>::borrow(storage, 1, 2, 1);  // 1 row of 2, row gap 1
    ASSERT_TRUE(ImageHandler().ConvertToBitmap(picture(3, 3, {1.0f}), view, nullptr, 0));
    EXPECT_EQ(view.rows(), 1u);
    EXPECT_EQ(view.columns(), 2u);
    EXPECT_EQ(view.pixels(), storage);
    EXPECT_EQ(storage[0].r, 255);
    EXPECT_EQ(storage[1].r, 255);
    EXPECT_EQ(storage[2].r, 0);  // the row gap is not written
}

TEST(ImageHandlerMapPixel, ExposureAndGamma) {
    ImageHandler handler;
    // The second argument multiplies the colour and the result is held to 0..1: 0.25 x 2 = 0.5,
    // 0.75 x 2 = 1.5 gives 1, and -2 gives 0.
    x::shading_color c = handler.MapPixel(x::shading_color(0.25f, 0.75f, -1.0f), 2.0f, 1.0f);
    EXPECT_FLOAT_EQ(c.r, 0.5f);
    EXPECT_FLOAT_EQ(c.g, 1.0f);
    EXPECT_FLOAT_EQ(c.b, 0.0f);
    // The gamma is the exponent itself.
    c = handler.MapPixel(x::shading_color(0.5f, 0.0f, 4.0f), 1.0f, 2.0f);
    EXPECT_FLOAT_EQ(c.r, 0.25f);
    EXPECT_FLOAT_EQ(c.g, 0.0f);
    EXPECT_FLOAT_EQ(c.b, 1.0f);
}

TEST(ImageHandlerBase, RefusesEveryFile) {
    // The base class answers false to the file queries and to the loads and saves, so a derived
    // handler overrides just what it supports, as BitmapSaver does with SaveBitmap.
    ImageHandler handler;
    x::string file("a.png");
    x::image<x::rgb8> colour;
    x::image<std::uint8_t> alpha;
    x::image<x::rgbf> hdr;
    EXPECT_FALSE(handler.CanLoad(file));
    EXPECT_FALSE(handler.CanSave(file));
    EXPECT_FALSE(handler.IsHdrFile(file));
    EXPECT_FALSE(handler.LoadBitmapWithAlpha(file, colour, alpha));
    EXPECT_FALSE(handler.LoadBitmap(file, colour));
    EXPECT_FALSE(handler.LoadHdrImage(file, hdr));
    EXPECT_FALSE(handler.SaveBitmap(file, colour));
    EXPECT_EQ(handler.GetModuleType(), 7);
    EXPECT_STREQ(handler.GetModuleName().c_str(), "Null Image Handler");
}

}  // namespace
