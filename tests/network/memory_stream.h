// A connection without a socket: the peer's bytes to read, and what was written back.
#pragma once

#include "engine/render/network_render.h"

#include <cstring>
#include <string>

namespace testing_network {

// Plays the peer of a network exchange from memory: the helpers below build byte strings to serve
// as `input`, Read consumes them in order, and Write collects what the code under test sends in
// `output`, where reply_of decodes a header. The two directions share no state, so written bytes
// are never read back.
struct MemoryStream : Oxel::network::Stream {
    std::string input;
    std::size_t position = 0;
    std::string output;

    explicit MemoryStream(std::string bytes = std::string()) : input(std::move(bytes)) {}
    bool Read(void* buffer, std::size_t n) override {
        // `position` never passes the input's size, so this subtraction cannot wrap. A short read
        // fails whole, copying nothing and leaving `position` unchanged.
        if (n > input.size() - position) return false;
        std::memcpy(buffer, input.data() + position, n);
        position += n;
        return true;
    }
    bool Write(const void* buffer, std::size_t n) override {
        output.append(static_cast<const char*>(buffer), n);
        return true;
    }
};

inline void append32(std::string& out, std::uint32_t v) {
    // Lowest byte first on any host: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string header(std::uint32_t type, std::uint32_t value = 0, std::uint32_t value2 = 0,
                          std::uint32_t magic = Oxel::network::magic) {
    std::string out;
    append32(out, magic);
    append32(out, type);
    append32(out, value);
    append32(out, value2);
    return out;
}

inline std::string image_header(double weight) {
    Oxel::network::Header h;
    h.type = Oxel::network::image;
    h.SetWeight(weight);
    unsigned char bytes[16];
    h.Encode(bytes);
    // The explicit length keeps zero bytes, which would otherwise end the string early.
    return std::string(reinterpret_cast<const char*>(bytes), 16);
}

inline std::string sender(std::uint32_t id, std::uint32_t sequence) {
    std::string out;
    append32(out, id);
    append32(out, sequence);
    return out;
}

// An image message's body: size, then every pixel (r, g, b) = value.
inline std::string image_body(std::uint32_t width, std::uint32_t height, float value) {
    std::string out;
    append32(out, width);
    append32(out, height);
    // A 2 by 1 image gives six floats, 24 bytes after the 8 of the size.
    for (std::uint32_t i = 0; i < width * height * 3; ++i) {
        char bytes[4];
        std::memcpy(bytes, &value, 4);
        out.append(bytes, 4);
    }
    return out;
}

// `at` counts bytes, and the caller must ensure a whole header starts there.
inline Oxel::network::Header reply_of(const std::string& output, std::size_t at = 0) {
    return Oxel::network::Header::Decode(reinterpret_cast<const unsigned char*>(output.data() + at));
}

}  // namespace testing_network
