/*
 * Serialises a float image into a byte buffer and passes it to a FileWriter, header first and then
 * the pixels block by block. Values are split into bytes by shifts, so the layout does not depend
 * on the machine's byte order. One success flag runs through the writes, and Commit is reached
 * only while it still holds.
 */
#include "engine/system/raw_image.h"

#include "core/base/file_writer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRawImageMagic = 0x54520001u;
// The sum of the fields written below: 4 + 4 + 4 + 2 + 2 + 8 + 8.
constexpr std::size_t kHeaderBytes = 32;

void put_u16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put_u32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put_u64(std::vector<unsigned char>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Copies the bit pattern instead of converting the value: 1.0f is 0x3F800000 and goes out as 00 00
// 80 3F.
void put_f32(std::vector<unsigned char>& out, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put_u32(out, bits);
}

}  // namespace

bool WriteRawImage(const x::float_image& image, const x::string& file_name) {
    Oxel::FileWriter file(file_name);
    if (!file.ok()) return false;

    std::vector<unsigned char> bytes;
    bytes.reserve(kHeaderBytes);
    put_u32(bytes, kRawImageMagic);
    put_u32(bytes, image.columns());
    put_u32(bytes, image.rows());
    put_u16(bytes, static_cast<std::uint16_t>(image.supersampling_x));
    put_u16(bytes, static_cast<std::uint16_t>(image.supersampling_y));
    std::uint64_t weight_bits;
    std::memcpy(&weight_bits, &image.weight, 8);
    put_u64(bytes, weight_bits);
    put_u64(bytes, 0);
    bool ok = file.Write(bytes.data(), bytes.size());

    // Pixels go out in blocks, each component as a little-endian float.
    const x::rgbf* p = image.pixels();
    const std::size_t n = image.element_count();
    // Counted in pixels: a full block is 4096 * 12 = 49152 bytes, in a buffer that is reused. With
    // no pixels the loop is skipped and the file holds the header alone.
    constexpr std::size_t kBlock = 4096;
    for (std::size_t i = 0; ok && i < n; i += kBlock) {
        bytes.clear();
        for (std::size_t j = i; j < n && j < i + kBlock; ++j) {
            put_f32(bytes, p[j].r);
            put_f32(bytes, p[j].g);
            put_f32(bytes, p[j].b);
        }
        ok = file.Write(bytes.data(), bytes.size());
    }
    return ok && file.Commit();
}
