#include "core/image/image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using rgb_image = x::image<x::rgb8>;

// An owned image whose red channel holds the given bytes row by row (green 0, blue 255).
rgb_image make_red(std::uint32_t rows, std::uint32_t columns, std::vector<int> red) {
    rgb_image img;
    img.resize(rows, columns);
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < columns; ++x)
            img.at(x, y) = {std::uint8_t(red[y * columns + x]), 0, 255};
    return img;
}

TEST(Image, FloorWithoutLibraryCall) {
    const float big = 8388608.0f;  // 2^23: from here on every float is an integer
    const float cases[] = {-1.5f, -1.0f, -0.0f, 0.0f, 0.3f, 2.0f, 2.999f, -2.001f, big - 0.5f, -big - 2.0f,
                           1e20f, -1e20f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    for (float v : cases) EXPECT_EQ(x::detail::floor_float(v), std::floor(v)) << v;
    EXPECT_TRUE(std::isnan(x::detail::floor_float(std::numeric_limits<float>::quiet_NaN())));
}

TEST(Image, DefaultAndResize) {
    rgb_image img;
    EXPECT_EQ(img.header(), 0u);
    EXPECT_EQ(img.pixels(), nullptr);
    EXPECT_EQ(img.rows() + img.columns() + img.row_gap(), 0u);
    img.resize(2, 3);
    EXPECT_EQ(img.header(), 12u);  // 6 elements, owned
    EXPECT_EQ(img.at(2, 1).r, 0);  // new pixels are zero
}

TEST(Image, SampleRgb) {
    const float k = 1.0f / 255.0f;
    rgb_image one = make_red(1, 1, {200});
    rgb_image row = make_red(1, 4, {0, 40, 80, 120});
    struct Case {
        const char* name;
        const rgb_image* img;
        float u, v;
        bool wrap;
        float red;
    };
    const Case cases[] = {
        {"1x1 tiled anywhere", &one, 0.3f, -7.9f, true, 200},
        {"1x1 clamped far outside", &one, 5.0f, -5.0f, false, 200},
        {"pixel centre", &row, 0.375f, 0.5f, true, 40},
        {"tiled u = 0 halves last and first", &row, 0.0f, 0.5f, true, 60},
        {"tiled u = 1 as u = 0", &row, 1.0f, 0.5f, true, 60},
        {"tiled u = -0.75 as 0.25", &row, -0.75f, 0.5f, true, 20},
        {"clamped u = 0 is the first pixel", &row, 0.0f, 0.5f, false, 0},
        {"clamped u = 1 is the last pixel", &row, 1.0f, 0.5f, false, 120},
        {"quarter between centres", &row, 0.4375f, 0.5f, true, 50},
    };
    for (const Case& c : cases) {
        x::rgbf s = c.img->sample_rgb(c.u, c.v, c.wrap, c.wrap);
        EXPECT_NEAR(s.r, c.red * k, 1e-6) << c.name;
        EXPECT_NEAR(s.g, 0.0f, 1e-6) << c.name;
        EXPECT_NEAR(s.b, 1.0f, 1e-6) << c.name;
    }
    x::rgbf black = rgb_image().sample_rgb(0.5f, 0.5f, true, true);
    EXPECT_EQ(black.r + black.g + black.b, 0.0f);
}

TEST(Image, SampleVerticalAndBilinear) {
    // 2 x 2: red 0 10 / 20 30. At (0.5, 0.5) all four centres are equally far.
    rgb_image img = make_red(2, 2, {0, 10, 20, 30});
    EXPECT_NEAR(img.sample_rgb(0.5f, 0.5f, false, false).r * 255.0f, 15.0f, 1e-4);
    // Tiled v = 0 halves the last and first rows; clamped gives the first row.
    EXPECT_NEAR(img.sample_rgb(0.25f, 0.0f, true, true).r * 255.0f, 10.0f, 1e-4);
    EXPECT_NEAR(img.sample_rgb(0.25f, 0.0f, true, false).r * 255.0f, 0.0f, 1e-4);
}

TEST(Image, BadCoordinatesStayInside) {
    rgb_image img = make_red(3, 5, std::vector<int>(15, 77));
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e30f, -1e-12f};
    for (float u : bad)
        for (bool wrap : {true, false}) {
            x::rgbf s = img.sample_rgb(u, u, wrap, wrap);
            EXPECT_NEAR(s.r * 255.0f, 77.0f, 1e-3) << u << " " << wrap;
        }
}

TEST(Image, RowGapIsPartOfTheStride) {
    // A view of 2 x 2 pixels over rows of 3 elements: the third element of each row
    // is outside the image.
    x::rgb8 buffer[6] = {{10, 0, 0}, {20, 0, 0}, {99, 0, 0}, {30, 0, 0}, {40, 0, 0}, {99, 0, 0}};
    rgb_image view = rgb_image::borrow(buffer, 2, 2, 1);
    EXPECT_TRUE(view.is_borrowed());
    EXPECT_EQ(view.at(0, 1).r, 30);
    EXPECT_NEAR(view.sample_rgb(0.25f, 0.75f, true, true).r * 255.0f, 30.0f, 1e-4);

    // Copying it out packs the rows.
    rgb_image copy;
    copy = view;
    EXPECT_FALSE(copy.is_borrowed());
    EXPECT_EQ(copy.row_gap(), 0u);
    EXPECT_EQ(copy.at(0, 1).r, 30);
    EXPECT_EQ(copy.at(1, 1).r, 40);
}

TEST(Image, Assignment) {
    rgb_image source = make_red(2, 3, {1, 2, 3, 4, 5, 6});
    rgb_image empty;
    empty = source;
    EXPECT_EQ(empty.rows(), 2u);
    EXPECT_EQ(empty.columns(), 3u);
    EXPECT_EQ(empty.header(), 12u);  // 6 owned pixels
    EXPECT_EQ(empty.row_gap(), 0u);
    EXPECT_NE(empty.pixels(), source.pixels());
    EXPECT_EQ(empty.at(2, 1).r, 6);

    // Same element count: the buffer is kept and the sides taken.
    rgb_image same = make_red(3, 2, {0, 0, 0, 0, 0, 0});
    const x::rgb8* kept = same.pixels();
    same = source;
    EXPECT_EQ(same.pixels(), kept);
    EXPECT_EQ(same.columns(), 3u);
    EXPECT_EQ(same.at(0, 1).r, 4);

    // Borrowed destination: keeps buffer and size, receives the overlap.
    x::rgb8 buffer[4] = {};
    rgb_image view = rgb_image::borrow(buffer, 2, 2);
    view = source;
    EXPECT_EQ(view.pixels(), buffer);
    EXPECT_EQ(view.columns(), 2u);
    EXPECT_EQ(buffer[0].r, 1);
    EXPECT_EQ(buffer[1].r, 2);
    EXPECT_EQ(buffer[2].r, 4);
    EXPECT_EQ(buffer[3].r, 5);

    // Copy construction is a deep copy.
    rgb_image copy(source);
    EXPECT_NE(copy.pixels(), source.pixels());
    EXPECT_EQ(copy.at(1, 0).r, 2);
}

TEST(Image, CopyBlockOverlapping) {
    struct Case {
        const char* name;
        std::ptrdiff_t destination, source;  // offsets into one buffer
        std::size_t rows, n, destination_stride, source_stride;
    };
    const Case cases[] = {
        {"shift right, same stride", 2, 0, 3, 4, 5, 5},
        {"shift left, same stride", 0, 2, 3, 4, 5, 5},
        {"spread rows", 1, 0, 3, 3, 6, 3},
        {"pack rows", 0, 1, 3, 3, 3, 6},
        {"destination after, narrower stride", 3, 0, 4, 2, 3, 5},
        {"destination before, wider stride", 0, 3, 4, 2, 6, 4},
        {"in place", 0, 0, 3, 3, 4, 4},
    };
    for (const Case& c : cases) {
        std::vector<int> buffer(40);
        for (int i = 0; i < 40; ++i) buffer[i] = i;
        // The result a copy through a separate block gives.
        std::vector<int> expect = buffer;
        std::vector<int> block;
        for (std::size_t i = 0; i < c.rows; ++i)
            for (std::size_t j = 0; j < c.n; ++j) block.push_back(buffer[c.source + i * c.source_stride + j]);
        for (std::size_t i = 0; i < c.rows; ++i)
            for (std::size_t j = 0; j < c.n; ++j) expect[c.destination + i * c.destination_stride + j] = block[i * c.n + j];
        x::image<int>::copy_block(buffer.data() + c.destination, buffer.data() + c.source, c.rows, c.n,
                                  c.destination_stride, c.source_stride);
        EXPECT_EQ(buffer, expect) << c.name;
    }
}

TEST(Image, ResampleRgbImage) {
    // 3 columns, red 0, 90, 160 -> 4 columns. The first output centre lies at
    // 0.125 * 3 + 0.5 = 0.875 source pixels: tiled it takes 1/8 of the last column.
    rgb_image source = make_red(1, 3, {0, 90, 160});
    rgb_image tiled, clamped;
    ResampleRgbImage(source, tiled, 1, 4, true, true);
    ResampleRgbImage(source, clamped, 1, 4, false, false);
    ASSERT_EQ(tiled.columns(), 4u);
    ASSERT_EQ(tiled.rows(), 1u);
    EXPECT_EQ(tiled.at(0, 0).r, 20);
    EXPECT_EQ(clamped.at(0, 0).r, 0);
    EXPECT_EQ(tiled.at(0, 0).b, 255);  // channels above 1 are limited to 255

    // The same size reproduces the image.
    rgb_image same;
    ResampleRgbImage(source, same, 1, 3, true, true);
    for (std::uint32_t c = 0; c < 3; ++c) EXPECT_EQ(same.at(c, 0).r, source.at(c, 0).r);

    // In place.
    ResampleRgbImage(source, source, 2, 6, false, false);
    EXPECT_EQ(source.columns(), 6u);
    EXPECT_EQ(source.rows(), 2u);
    EXPECT_EQ(source.at(0, 1).r, 0);
    EXPECT_EQ(source.at(5, 1).r, 160);

    // A borrowed target keeps its size.
    x::rgb8 buffer[2] = {};
    rgb_image view = rgb_image::borrow(buffer, 1, 2);
    ResampleRgbImage(make_red(1, 1, {33}), view, 4, 4, true, true);
    EXPECT_EQ(view.columns(), 2u);
    EXPECT_EQ(buffer[1].r, 33);
}

TEST(Image, FloatImages) {
    x::float_image target;
    EXPECT_EQ(target.weight, 1.0);
    EXPECT_EQ(target.supersampling_x, 1u);
    EXPECT_FALSE(target.picture);
    target.resize(1, 2);
    target.at(1, 0) = {2.0f, 4.0f, 8.0f};
    // Float pixels sample unscaled.
    x::rgbf s = target.sample_rgb(0.75f, 0.5f, true, true);
    EXPECT_FLOAT_EQ(s.g, 4.0f);
    x::float_image copy = target;
    EXPECT_EQ(copy.at(1, 0).b, 8.0f);

    x::float_bitmap bitmap;
    EXPECT_EQ(bitmap.average.r + bitmap.maximum.b, 0.0f);
    EXPECT_FALSE(bitmap.has_pixels());
}

// The window reads a running render's picture while the render thread may size the
// image for its next one: a look in progress holds the sizing back, and no look
// starts while the picture is hidden.
TEST(Image, ARenderWaitsForTheLookInProgressBeforeItSizesThePicture) {
    x::float_image image;
    image.resize(2, 2);
    EXPECT_FALSE(image.begin_reading());  // nothing shown yet
    image.set_shown_picture(true);
    ASSERT_TRUE(image.begin_reading());
    std::atomic<bool> sized{false};
    std::thread render([&] {
        image.hide_from_readers();
        image.resize(4, 3);
        sized = true;
    });
    // The picture is hidden at once, but the sizing waits for the look to end.
    while (image.shown_picture()) std::this_thread::yield();
    EXPECT_FALSE(image.begin_reading());
    EXPECT_FALSE(sized.load());
    EXPECT_EQ(image.rows(), 2u);
    image.end_reading();
    render.join();
    EXPECT_TRUE(sized.load());
    EXPECT_EQ(image.columns(), 3u);
    image.set_shown_picture(true);
    EXPECT_TRUE(image.begin_reading());
    image.end_reading();
}

}  // namespace
