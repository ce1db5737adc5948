// What a bitmap file claims before anything decodes it: the sides of the picture the
// image library would build from it, and the fewest bytes a file of its format needs
// to describe that many pixels (the most pixels its encoding can hold per byte, its
// header and tables included). A scene names its bitmaps, so a file can claim any
// size: a claim that its own length cannot hold is a damaged file, refused before the
// image library sees it.
//
// Every format the handler reads has its reader here; the library's other formats
// (camera raw files, OpenEXR, JPEG 2000, WebP, ...) are not read at all, as their
// headers cannot be bounded this way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Oxel {

struct BitmapClaim {
    std::uint64_t width = 0, height = 0;
    // A file shorter than this cannot hold the pixels the header claims.
    std::uint64_t least_bytes = 0;
};

enum class ClaimVerdict {
    read,      // the claim is in the BitmapClaim
    damaged,   // the header is not what the format's files begin with
    not_read,  // a variant of the format (a compression, a depth) that is not read
};

// The bytes of an open file at any offset; reads never go past its length.
class FileBytes {
public:
    FileBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const { return size_; }
    // All n bytes at the offset; false when the file ends first or a read fails.
    bool read(std::uint64_t offset, void* into, std::size_t n) const;

private:
    int fd_;
    std::uint64_t size_;
};

// Whether bitmaps of this image library format (a FREE_IMAGE_FORMAT) are read.
bool ReadsBitmapFormat(int format);

// The claim of the file in that format. Reads headers only, each byte at most once
// or a few times, and never more than the file holds.
ClaimVerdict ReadBitmapClaim(int format, const FileBytes& file, BitmapClaim& claim);

}  // namespace Oxel
