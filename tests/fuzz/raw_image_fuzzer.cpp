// Raw float images: a render target from the input (any sides up to 48, any float
// pixels, weight and super-sampling factors) normalised or not, written to the raw
// image file and read back byte for byte; then the pixel operations that images from
// outside go through: bilinear and nearest lookups at any coordinates, copies
// between overlapping views with row gaps, and resampling of an 8-bit image.
#include "core/image/image.h"
#include "engine/system/raw_image.h"
#include "fuzz_input.h"
#include "tests/scratch_folder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string& raw_file() {
    static const std::string file = [] {
        std::string pattern = scratch_root() + "/oxel-raw-fuzz-XXXXXX";
        if (!::mkdtemp(&pattern[0])) std::abort();
        return std::string(pattern) + "/image.raw";
    }();
    return file;
}

std::vector<unsigned char> read_file(const std::string& name) {
    std::vector<unsigned char> bytes;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return bytes;
    unsigned char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

std::uint64_t little_endian(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes; i-- > 0;) v = v << 8 | p[i];
    return v;
}

bool same_pixel(const x::rgbf& a, const x::rgbf& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void write_and_read_back(const x::float_image& image) {
    FUZZ_CHECK(WriteRawImage(image, x::string(raw_file().c_str())));
    std::vector<unsigned char> bytes = read_file(raw_file());
    FUZZ_CHECK(bytes.size() == 32 + 12 * image.element_count());
    FUZZ_CHECK(little_endian(&bytes[0], 4) == 0x54520001u);
    FUZZ_CHECK(little_endian(&bytes[4], 4) == image.columns());
    FUZZ_CHECK(little_endian(&bytes[8], 4) == image.rows());
    FUZZ_CHECK(little_endian(&bytes[12], 2) == (image.supersampling_x & 0xffffu));
    FUZZ_CHECK(little_endian(&bytes[14], 2) == (image.supersampling_y & 0xffffu));
    std::uint64_t weight_bits;
    std::memcpy(&weight_bits, &image.weight, 8);
    FUZZ_CHECK(little_endian(&bytes[16], 8) == weight_bits);
    FUZZ_CHECK(little_endian(&bytes[24], 8) == 0);
    for (std::size_t i = 0; i < image.element_count(); ++i) {
        const float* p = &image.pixels()[i].r;
        for (int c = 0; c < 3; ++c) {
            std::uint32_t bits;
            std::memcpy(&bits, p + c, 4);
            FUZZ_CHECK(little_endian(&bytes[32 + 12 * i + 4 * c], 4) == bits);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint32_t rows = input.below(49), columns = input.below(49);
    x::float_image image;
    image.resize(rows, columns);
    image.weight = input.take<double>();
    image.supersampling_x = input.take<std::uint32_t>();
    image.supersampling_y = input.take<std::uint32_t>();
    for (std::size_t i = 0; i < image.element_count(); ++i)
        image.pixels()[i] = {input.any_float(), input.any_float(), input.any_float()};
    const bool normalize = input.flag();
    if (normalize) {
        image.normalize();
        FUZZ_CHECK(image.weight == 1.0);
    }
    write_and_read_back(image);

    // Lookups at any coordinates stay inside the image.
    for (int k = 0; k < 4 && image.pixel_count(); ++k) {
        float u = input.any_float(), v = input.any_float();
        bool wrap_u = input.flag(), wrap_v = input.flag();
        image.sample_rgb(u, v, wrap_u, wrap_v);
        FUZZ_CHECK(x::detail::nearest_index(u, columns, wrap_u) < columns);
        FUZZ_CHECK(x::detail::nearest_index(v, rows, wrap_v) < rows);
    }

    // Two views with row gaps over one buffer, copied one onto the other: the target
    // block receives the source's values as they were before the copy.
    const std::uint32_t gap = input.below(4);
    const std::uint32_t stride = columns + gap;
    std::vector<x::rgbf> buffer(std::size_t(rows) * stride + 64);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i].r = static_cast<float>(i);
    const std::uint32_t source_offset = input.below(64), target_offset = input.below(64);
    const std::uint32_t target_gap = input.below(4);
    const std::uint32_t target_columns = stride > target_gap ? stride - target_gap : 0;
    auto source = x::image<x::rgbf>::borrow(buffer.data() + source_offset, rows > 0 ? rows - 1 : 0, columns, gap);
    auto target = x::image<x::rgbf>::borrow(buffer.data() + target_offset, rows > 0 ? rows - 1 : 0,
                                            target_columns, target_gap);
    x::image<x::rgbf> before = source;  // an owned, packed copy
    target = source;
    for (std::uint32_t r = 0; r < std::min(target.rows(), source.rows()); ++r)
        for (std::uint32_t c = 0; c < std::min(target.columns(), source.columns()); ++c)
            FUZZ_CHECK(same_pixel(target.at(c, r), before.at(c, r)));

    // An 8-bit image resampled to other sides.
    const std::uint32_t small_rows = input.below(17), small_columns = input.below(17);
    x::image<x::rgb8> bitmap;
    bitmap.resize(small_rows, small_columns);
    for (std::size_t i = 0; i < bitmap.element_count(); ++i)
        bitmap.pixels()[i] = {input.byte(), input.byte(), input.byte()};
    x::image<x::rgb8> resampled;
    const std::uint32_t new_rows = input.below(33), new_columns = input.below(33);
    ResampleRgbImage(bitmap, resampled, new_rows, new_columns, input.flag(), input.flag());
    FUZZ_CHECK(resampled.rows() == new_rows && resampled.columns() == new_columns);
    return 0;
}
