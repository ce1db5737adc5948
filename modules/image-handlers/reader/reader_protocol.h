// What the image handler and its picture reader process ("oxel-image-reader") say to
// each other over their socket. The handler sends a request with the open file
// attached; the reader decodes it with the image library under the request's limits
// and answers with a reply, the library's message and, for a picture read, its
// pixels: rows from the top, red, green and blue bytes (then one alpha byte a pixel
// when the reply says so), or three floats a pixel. Both ends are built together:
// the records go as they lie in memory.
#pragma once

#include <cstdint>

namespace Oxel {
namespace picture_reader {

constexpr std::uint32_t request_mark = 0x4f585251u;  // "QRXO"
constexpr std::uint32_t reply_mark = 0x4f585250u;    // "PRXO"

// The most bytes of the library's message a reply carries.
constexpr std::uint32_t longest_message = 1024;

enum Wanted : std::uint32_t {
    want_colour = 0,            // 8-bit colour
    want_colour_and_alpha = 1,  // 8-bit colour, and the alpha of a picture that has one
    want_floats = 2,            // float colour of a high-dynamic-range picture
};

struct Request {
    std::uint32_t mark;
    std::int32_t format;           // the image library's format
    std::uint32_t wanted;          // Wanted
    std::uint32_t seconds;         // processor time the decoding may take
    std::uint64_t memory_bytes;    // address space the decoding may take
    std::uint64_t largest_pixels;  // a larger picture is not sent
};

enum Outcome : std::uint32_t {
    outcome_read = 0,       // pixels follow
    outcome_refused = 1,    // the library could not read the file
    outcome_too_large = 2,  // the picture has more pixels than the request allows
};

enum Sent : std::uint32_t { sent_colour = 0, sent_colour_and_alpha = 1, sent_floats = 2 };

struct Reply {
    std::uint32_t mark;
    std::uint32_t outcome;         // Outcome
    std::uint32_t sent;            // Sent
    std::uint32_t width, height;   // of the picture read
    std::uint32_t message_bytes;   // the library's message, after the reply
};

}  // namespace picture_reader
}  // namespace Oxel
