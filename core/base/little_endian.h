// Fields of binary files and messages, written and read one by one in little-endian
// order whatever the machine's own order, and the bytes an open file has left (what
// a reader bounds its counts by before it allocates anything).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace x {

inline void put_u32(unsigned char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline std::uint32_t get_u32(const unsigned char* in) {
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
}
inline void put_float(unsigned char* out, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put_u32(out, bits);
}
inline float get_float(const unsigned char* in) {
    std::uint32_t bits = get_u32(in);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The bytes between the file position and its end; -1 when the file cannot tell.
inline long bytes_left(std::FILE* file) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file);
    if (std::fseek(file, here, SEEK_SET) != 0 || end < here) return -1;
    return end - here;
}

}  // namespace x
