/*
 * Checks how a float image is scaled by its weight and how WriteRawImage lays it out on disk. The
 * file cases write to the test temp directory, read the bytes back whole and compare them with a
 * fixed 32-byte header and little-endian float pixels, then delete the file.
 */
#include "engine/system/raw_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::string temp_path(const char* name) {
    return std::string(::testing::TempDir()) + name;
}

// Normalizing divides each channel by the weight and resets the weight to 1: with weight 4, {4, 8,
// 12} becomes {1, 2, 3}. A second call then divides by 1 and changes nothing.
TEST(FloatImage, Normalize) {
    x::float_image img;
    img.resize(1, 2);
    img.at(0, 0) = {4, 8, 12};
    img.at(1, 0) = {0, 0, 4};
    img.weight = 4;
    img.normalize();
    EXPECT_EQ(img.weight, 1.0);
    EXPECT_FLOAT_EQ(img.at(0, 0).g, 2);
    EXPECT_FLOAT_EQ(img.at(0, 0).b, 3);
    EXPECT_FLOAT_EQ(img.at(1, 0).b, 1);
    img.normalize();
    EXPECT_FLOAT_EQ(img.at(0, 0).r, 1);

    // A zero or negative weight must not scale the pixels: red stays 5, and only the weight is
    // reset to 1.
    for (double w : {0.0, -2.0}) {
        x::float_image k;
        k.resize(1, 1);
        k.at(0, 0) = {5, 6, 7};
        k.weight = w;
        k.normalize();
        EXPECT_EQ(k.weight, 1.0);
        EXPECT_FLOAT_EQ(k.at(0, 0).r, 5);
    }
}

TEST(RawImage, HeaderAndSize) {
    x::float_image img;
    img.resize(480, 640);
    img.supersampling_x = img.supersampling_y = 2;
    img.weight = 1.0;
    img.at(0, 0) = {1.0f, 0.5f, -2.0f};
    std::string path = temp_path("raw640.rgbf");
    ASSERT_TRUE(WriteRawImage(img, x::string(path.c_str())));
    std::vector<unsigned char> bytes = read_file(path);
    // 32 header bytes plus 640 * 480 pixels of 12 bytes each. The ASSERT also keeps the
    // comparisons below from reading past the end of a short file.
    ASSERT_EQ(bytes.size(), 3686432u);
    // Width 640 (0x0280) stands at offset 4 and height 480 (0x01E0) at offset 8, the reverse of
    // resize's rows-first order. The two supersampling factors follow as 16-bit values, then the
    // weight 1.0 as a double at offset 16.
    const unsigned char head[32] = {0x01, 0x00, 0x52, 0x54, 0x80, 0x02, 0x00, 0x00, 0xE0, 0x01, 0x00,
                                    0x00, 0x02, 0x00, 0x02, 0x00, 0,    0,    0,    0,    0,    0,
                                    0xF0, 0x3F, 0,    0,    0,    0,    0,    0,    0,    0};
    EXPECT_TRUE(std::equal(head, head + 32, bytes.begin()));
    // First pixel: 1.0f, 0.5f, -2.0f little-endian.
    const unsigned char pixel[12] = {0, 0, 0x80, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0, 0xC0};
    EXPECT_TRUE(std::equal(pixel, pixel + 12, bytes.begin() + 32));
    std::remove(path.c_str());
}

TEST(RawImage, EmptyImageAndUnopenableFile) {
    x::float_image empty;
    std::string path = temp_path("raw-empty.rgbf");
    ASSERT_TRUE(WriteRawImage(empty, x::string(path.c_str())));
    // No pixels still means a complete header, and the write counts as a success.
    EXPECT_EQ(read_file(path).size(), 32u);
    std::remove(path.c_str());

    EXPECT_FALSE(WriteRawImage(empty, x::string("/nonexistent-dir/x.rgbf")));
}

}  // namespace
