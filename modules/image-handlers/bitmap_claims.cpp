// The header readers of the bitmap formats the image handler reads. Each answers the
// sides the image library allocates for the first picture of a file and the bytes
// the file needs at least for them, by the densest coding its format allows:
// run-length packets of the most pixels one packet repeats, one bit for each 8 x 8
// block of JPEG, deflate's 1032 bytes out of one byte, and so on.
#include "modules/image-handlers/bitmap_claims.h"

#include <FreeImage.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>

namespace Oxel {

bool FileBytes::read(std::uint64_t offset, void* into, std::size_t n) const {
    if (offset > size_ || n > size_ - offset) return false;
    auto* to = static_cast<unsigned char*>(into);
    while (n > 0) {
        const ssize_t got = ::pread(fd_, to, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got, offset += std::uint64_t(got), n -= std::size_t(got);
    }
    return true;
}

namespace {

using u64 = std::uint64_t;
constexpr u64 most = std::numeric_limits<u64>::max();

// Saturating arithmetic: a claim of absurd sides gives an absurd size, never a
// wrapped small one.
u64 add(u64 a, u64 b) { return a > most - b ? most : a + b; }
u64 mul(u64 a, u64 b) { return a != 0 && b > most / a ? most : a * b; }
u64 ceil_div(u64 a, u64 b) { return a / b + (a % b != 0); }

// Sequential reads through a small window of the file.
class Reader {
public:
    Reader(const FileBytes& file, u64 at = 0) : file_(file), at_(at) {}
    u64 at() const { return at_; }
    u64 size() const { return file_.size(); }
    bool ok() const { return ok_; }
    void seek(u64 at) { at_ = at; }
    void skip(u64 n) {
        if (n > file_.size() || at_ > file_.size() - n) ok_ = false;
        at_ = add(at_, n);
    }
    bool bytes(void* into, std::size_t n) {
        if (!ok_) return false;
        if (at_ < window_at_ || at_ + n > window_at_ + window_size_) {
            // Refill from here; a request beyond the window's size goes straight.
            if (n > sizeof window_) {
                ok_ = file_.read(at_, into, n);
                at_ = add(at_, n);
                return ok_;
            }
            window_at_ = at_;
            window_size_ = std::size_t(std::min<u64>(sizeof window_, file_.size() - std::min(at_, file_.size())));
            if (window_size_ < n || !file_.read(window_at_, window_, window_size_)) {
                window_size_ = 0;
                return ok_ = false;
            }
        }
        std::memcpy(into, window_ + (at_ - window_at_), n);
        at_ += n;
        return true;
    }
    unsigned u8() {
        unsigned char b = 0;
        bytes(&b, 1);
        return b;
    }
    // Each byte read in its own statement: the operands of | are not sequenced.
    std::uint32_t le16() {
        const std::uint32_t low = u8();
        return low | (u8() << 8);
    }
    std::uint32_t be16() {
        const std::uint32_t high = u8();
        return (high << 8) | u8();
    }
    std::uint32_t le32() {
        const std::uint32_t low = le16();
        return low | (le16() << 16);
    }
    std::uint32_t be32() {
        const std::uint32_t high = be16();
        return (high << 16) | be16();
    }
    u64 be64() {
        const u64 high = be32();
        return (high << 32) | be32();
    }
    // The next byte without taking it; -1 at the end.
    int peek() {
        if (!ok_ || at_ >= file_.size()) return -1;
        const int c = int(u8());
        --at_;
        return c;
    }

private:
    const FileBytes& file_;
    u64 at_;
    bool ok_ = true;
    unsigned char window_[4096];
    u64 window_at_ = 0;
    std::size_t window_size_ = 0;
};

using Verdict = ClaimVerdict;

// Text headers are looked for in the first bytes only.
constexpr u64 text_header_limit = 65536;

Verdict claimed(BitmapClaim& c, u64 width, u64 height, u64 least_bytes) {
    c.width = width, c.height = height, c.least_bytes = least_bytes;
    return Verdict::read;
}

u64 row_bytes_32(u64 width, u64 bits) { return mul(ceil_div(mul(width, bits), 32), 4); }

// --- PNG (also inside icons), from the signature at the reader's place ---
Verdict claim_png(Reader& r, BitmapClaim& c) {
    static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    const u64 start = r.at();
    unsigned char head[8], chunk[4];
    if (!r.bytes(head, 8) || std::memcmp(head, signature, 8) != 0) return Verdict::damaged;
    const u64 length = r.be32();
    if (!r.bytes(chunk, 4) || length != 13 || std::memcmp(chunk, "IHDR", 4) != 0) return Verdict::damaged;
    const u64 width = r.be32(), height = r.be32();
    const unsigned depth = r.u8(), colour = r.u8();
    if (!r.ok()) return Verdict::damaged;
    unsigned channels = 0;
    switch (colour) {
        case 0: channels = 1; break;                                  // grey, 1 to 16 bits
        case 2: channels = 3; if (depth < 8) return Verdict::damaged; break;
        case 3: channels = 1; if (depth > 8) return Verdict::damaged; break;  // palette
        case 4: channels = 2; if (depth < 8) return Verdict::damaged; break;
        case 6: channels = 4; if (depth < 8) return Verdict::damaged; break;
        default: return Verdict::damaged;
    }
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return Verdict::damaged;
    // Rows of filtered bytes, deflated at most 1032 to 1.
    const u64 raw = mul(height, add(1, ceil_div(mul(width, depth * channels), 8)));
    return claimed(c, width, height, add(start + 33 + 12 + 12, ceil_div(raw, 1032)));
}

// --- BMP ---
bool bmp_depth(unsigned bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }

Verdict claim_bmp(Reader& r, BitmapClaim& c) {
    if (r.u8() != 'B' || r.u8() != 'M') return Verdict::damaged;
    r.skip(8);
    const u64 pixels_at = r.le32();
    const u64 header = r.le32();
    u64 width, height;
    unsigned bits, compression = 0;
    bool top_down = false;
    if (header == 12) {
        width = r.le16(), height = r.le16();
        r.le16();
        bits = r.le16();
    } else if (header >= 40 && header <= 124) {
        const auto w = std::int32_t(r.le32()), h = std::int32_t(r.le32());
        r.le16();
        bits = r.le16();
        compression = r.le32();
        if (w <= 0 || h == 0 || h == std::numeric_limits<std::int32_t>::min()) return Verdict::damaged;
        width = u64(w);
        top_down = h < 0;
        height = u64(top_down ? -std::int64_t(h) : h);
    } else {
        return Verdict::damaged;
    }
    if (!r.ok() || pixels_at < 14 + header) return Verdict::damaged;
    if (!bmp_depth(bits)) return Verdict::not_read;
    switch (compression) {
        case 0: case 3: case 6:  // as they are, rows padded to 4 bytes
            return claimed(c, width, height, add(pixels_at, mul(row_bytes_32(width, bits), height)));
        case 1: case 2:  // run-length: at most 255 pixels a two-byte packet
            if (top_down || bits != (compression == 1 ? 8u : 4u)) return Verdict::damaged;
            return claimed(c, width, height, add(pixels_at, mul(2, ceil_div(mul(width, height), 255))));
        case 4: case 5:  // a JPEG or PNG file inside
            return Verdict::not_read;
        default:
            return Verdict::damaged;
    }
}

// --- ICO: the first picture of the directory, a DIB or a PNG file ---
Verdict claim_ico(Reader& r, BitmapClaim& c) {
    const unsigned reserved = r.le16(), type = r.le16(), count = r.le16();
    if (!r.ok() || reserved != 0 || (type != 1 && type != 2) || count == 0) return Verdict::damaged;
    r.skip(8);
    const u64 size = r.le32(), offset = r.le32();
    if (!r.ok() || offset < 6 + 16 * u64(count)) return Verdict::damaged;
    r.seek(offset);
    if (r.peek() == 137) return claim_png(r, c);
    const u64 header = r.le32();
    const auto w = std::int32_t(r.le32()), h2 = std::int32_t(r.le32());
    r.le16();
    const unsigned bits = r.le16();
    // The height counts the colour rows and the mask rows.
    if (!r.ok() || header < 40 || w <= 0 || h2 < 2 || size < header) return Verdict::damaged;
    if (!bmp_depth(bits)) return Verdict::not_read;
    const u64 width = u64(w), height = u64(h2 / 2);
    const u64 palette = bits <= 8 ? u64(4) << bits : 0;
    return claimed(c, width, height, add(offset + header + palette, mul(row_bytes_32(width, bits), height)));
}

// --- JPEG: the frame header; every 8 x 8 block takes a bit at least ---
Verdict claim_jpeg(Reader& r, BitmapClaim& c) {
    if (r.u8() != 0xFF || r.u8() != 0xD8) return Verdict::damaged;
    for (;;) {
        unsigned marker = r.u8();
        if (marker != 0xFF) return Verdict::damaged;
        while (marker == 0xFF && r.ok()) marker = r.u8();
        if (!r.ok()) return Verdict::damaged;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return Verdict::damaged;  // no frame first
        const u64 length = r.be16();
        if (length < 2) return Verdict::damaged;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!frame) {
            r.skip(length - 2);
            if (!r.ok()) return Verdict::damaged;
            continue;
        }
        const u64 end = r.at() + length - 2;
        r.u8();  // sample precision
        const u64 height = r.be16(), width = r.be16();
        if (!r.ok() || length < 8 || width == 0) return Verdict::damaged;
        if (height == 0) return Verdict::not_read;  // the height comes later, in a DNL segment
        const u64 blocks = mul(ceil_div(width, 8), ceil_div(height, 8));
        return claimed(c, width, height, add(end, ceil_div(blocks, 8)));
    }
}

// --- PBM, PGM, PPM: text header, then text or bytes ---
// A number of the header as the library reads one: anything but digits is skipped,
// "#" starts a comment to the end of the line. Absurdly long numbers read as too large.
bool pnm_number(Reader& r, u64& value) {
    int c = r.peek();
    for (;;) {
        if (c < 0) return false;
        if (c == '#') {
            while ((c = r.peek()) >= 0 && c != '\n') r.u8();
        }
        if (c >= '0' && c <= '9') break;
        r.u8();
        c = r.peek();
    }
    value = 0;
    while ((c = r.peek()) >= '0' && c <= '9') {
        value = value > u64(1) << 40 ? value : value * 10 + u64(c - '0');
        r.u8();
    }
    // The character that ends the number is taken with it.
    if (c >= 0) r.u8();
    return r.ok();
}

Verdict claim_pnm(Reader& r, BitmapClaim& c) {
    if (r.u8() != 'P') return Verdict::damaged;
    const unsigned kind = r.u8() - '0';
    if (!r.ok() || kind < 1 || kind > 6) return Verdict::damaged;
    u64 width = 0, height = 0, top = 1;
    if (!pnm_number(r, width) || !pnm_number(r, height)) return Verdict::damaged;
    if (kind != 1 && kind != 4 && (!pnm_number(r, top) || top == 0 || top > 65535)) return Verdict::damaged;
    const u64 samples = mul(mul(width, height), kind == 3 || kind == 6 ? 3 : 1);
    u64 data;
    if (kind <= 3) data = samples == 0 ? 0 : mul(samples, 2) - 1;  // a digit and a separator each
    else if (kind == 4) data = mul(ceil_div(width, 8), height);
    else data = mul(samples, top > 255 ? 2 : 1);
    return claimed(c, width, height, add(r.at(), data));
}

// --- PCX: run-length packets repeat a byte at most 63 times ---
Verdict claim_pcx(Reader& r, BitmapClaim& c) {
    const unsigned maker = r.u8(), version = r.u8(), encoding = r.u8(), bits = r.u8();
    const std::uint32_t left = r.le16(), top = r.le16(), right = r.le16(), bottom = r.le16();
    r.seek(65);
    const unsigned planes = r.u8();
    const u64 line = r.le16();
    if (!r.ok() || maker != 0x0A || version > 5 || encoding > 1 || (bits != 1 && bits != 8) || left >= right ||
        top >= bottom)
        return Verdict::damaged;
    const unsigned depth = bits * planes;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24) return Verdict::not_read;
    const u64 width = right - left + 1, height = bottom - top + 1;
    if (line < ceil_div(width * bits, 8)) return Verdict::damaged;
    const u64 raw = mul(mul(line, planes), height);
    return claimed(c, width, height, add(128, encoding == 1 ? ceil_div(mul(raw, 2), 63) : raw));
}

// --- Sun raster: rows padded to 16 bits; run-length packets of 256 in 3 bytes ---
Verdict claim_ras(Reader& r, BitmapClaim& c) {
    const std::uint32_t magic = r.be32();
    const u64 width = r.be32(), height = r.be32(), depth = r.be32();
    r.be32();
    const std::uint32_t type = r.be32();
    r.be32();
    const u64 map = r.be32();
    if (!r.ok() || magic != 0x59a66a95u || type > 5) return Verdict::damaged;
    if (depth != 1 && depth != 8 && depth != 24 && depth != 32) return Verdict::not_read;
    const u64 raw = mul(mul(ceil_div(mul(width, depth), 16), 2), height);
    return claimed(c, width, height, add(32 + map, type == 2 ? ceil_div(mul(raw, 3), 256) : raw));
}

// --- Targa: run-length packets hold at most 128 pixels ---
Verdict claim_tga(Reader& r, BitmapClaim& c) {
    const unsigned id = r.u8(), has_map = r.u8(), type = r.u8();
    r.le16();
    const u64 map_length = r.le16();
    const unsigned map_bits = r.u8();
    r.skip(4);
    const u64 width = r.le16(), height = r.le16();
    const unsigned depth = r.u8();
    if (!r.ok() || has_map > 1 || !(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11))
        return Verdict::damaged;
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return Verdict::not_read;
    const u64 pixel = ceil_div(depth, 8), pixels = mul(width, height);
    const u64 head = 18 + id + (has_map ? map_length * ceil_div(map_bits, 8) : 0);
    const u64 data = type >= 9 ? mul(ceil_div(pixels, 128), 1 + pixel) : mul(pixels, pixel);
    return claimed(c, width, height, add(head, data));
}

// --- TIFF: the first directory; the densest coding of its compression ---
Verdict claim_tiff(Reader& r, BitmapClaim& c) {
    const unsigned a = r.u8(), b = r.u8();
    if (a != b || (a != 'I' && a != 'M')) return Verdict::damaged;
    const bool little = a == 'I';
    auto u16 = [&] { return little ? r.le16() : r.be16(); };
    auto u32 = [&] { return little ? r.le32() : r.be32(); };
    auto u64v = [&] {
        if (!little) return r.be64();
        const u64 low = r.le32();
        return low | (u64(r.le32()) << 32);
    };
    const unsigned version = u16();
    bool big;
    if (version == 42) {
        big = false;
    } else if (version == 43) {
        if (u16() != 8 || u16() != 0) return Verdict::damaged;
        big = true;
    } else {
        return Verdict::damaged;
    }
    const u64 directory = big ? u64v() : u32();
    if (!r.ok() || directory < 8) return Verdict::damaged;
    r.seek(directory);
    const u64 entries = big ? u64v() : u16();
    const u64 entry_size = big ? 20 : 12;
    if (!r.ok() || entries == 0 || r.at() > r.size() || entries > (r.size() - r.at()) / entry_size)
        return Verdict::damaged;
    u64 width = 0, height = 0, bits = 1, samples = 1, compression = 1;
    for (u64 i = 0; i < entries && r.ok(); ++i) {
        const u64 entry = r.at();
        const unsigned tag = u16(), type = u16();
        const u64 count = big ? u64v() : u32();
        // The first value, when it is a short or a long kept in the entry itself or
        // (bits per sample, one a sample) at the offset the entry gives.
        u64 value = 0;
        const u64 size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (size != 0 && count >= 1) {
            if (mul(size, count) > (big ? 8u : 4u)) r.seek(big ? u64v() : u32());
            value = size == 2 ? u16() : size == 4 ? u32() : u64v();
        }
        r.seek(entry + entry_size);
        if (size == 0 || count == 0) continue;
        switch (tag) {
            case 256: width = value; break;
            case 257: height = value; break;
            case 258: bits = value; break;
            case 259: compression = value; break;
            case 277: samples = value; break;
            default: break;
        }
    }
    if (!r.ok() || width == 0 || height == 0 || bits == 0 || samples == 0) return Verdict::damaged;
    const u64 raw = mul(height, ceil_div(mul(mul(width, samples), bits), 8));
    // The header and the directory; the pixels may lie before or after them.
    const u64 head = add(big ? 16 : 8, add(big ? 16 : 6, mul(entries, entry_size)));
    switch (compression) {
        case 1: return claimed(c, width, height, add(head, raw));
        case 32773: return claimed(c, width, height, add(head, ceil_div(raw, 64)));    // PackBits
        case 5: return claimed(c, width, height, add(head, ceil_div(raw, 4096)));      // LZW
        case 8: case 32946: return claimed(c, width, height, add(head, ceil_div(raw, 1032)));  // deflate
        case 6: case 7: return claimed(c, width, height, add(head, ceil_div(raw, 512)));      // JPEG
        case 2: case 3: case 4:  // fax codes: a row as its reference row takes a bit
            if (bits != 1 || samples != 1) return Verdict::damaged;
            return claimed(c, width, height, add(head, ceil_div(height, 8)));
        default: return Verdict::not_read;
    }
}

// --- WBMP: multi-byte integers, one bit a pixel ---
bool wbmp_number(Reader& r, u64& value) {
    value = 0;
    for (int i = 0; i < 5; ++i) {
        const unsigned b = r.u8();
        if (!r.ok()) return false;
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;  // longer than any 32-bit number
}

Verdict claim_wbmp(Reader& r, BitmapClaim& c) {
    u64 type = 0, width = 0, height = 0;
    if (!wbmp_number(r, type) || type != 0) return Verdict::damaged;
    const unsigned fixed = r.u8();
    // Extension fields follow while their top bit says so; each must be whole.
    for (unsigned field = fixed; field & 0x80;) {
        field = r.u8();
        if (!r.ok()) return Verdict::damaged;
        u64 ignored;
        if ((field & 0x60) == 0x00 && !wbmp_number(r, ignored)) return Verdict::damaged;
        if ((field & 0x60) == 0x60) r.skip(((field & 0x70) >> 4) + (field & 0x0F));
    }
    if (!r.ok() || !wbmp_number(r, width) || !wbmp_number(r, height)) return Verdict::damaged;
    return claimed(c, width, height, add(r.at(), mul(ceil_div(width, 8), height)));
}

// --- PSD: the sections before the picture must lie inside the file ---
Verdict claim_psd(Reader& r, BitmapClaim& c) {
    unsigned char signature[4];
    if (!r.bytes(signature, 4) || std::memcmp(signature, "8BPS", 4) != 0) return Verdict::damaged;
    const unsigned version = r.be16();
    r.skip(6);
    const u64 channels = r.be16(), height = r.be32(), width = r.be32();
    const unsigned depth = r.be16();
    r.be16();
    if (!r.ok() || (version != 1 && version != 2) || channels < 1 || channels > 56) return Verdict::damaged;
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return Verdict::not_read;
    r.skip(r.be32());                          // colour mode data
    r.skip(r.be32());                          // image resources
    r.skip(version == 1 ? r.be32() : r.be64());  // layers and masks
    const unsigned compression = r.be16();
    if (!r.ok()) return Verdict::damaged;
    const u64 row = depth == 1 ? ceil_div(width, 8) : mul(width, depth / 8);
    const u64 rows = mul(channels, height);
    if (compression == 0) return claimed(c, width, height, add(r.at(), mul(rows, row)));
    if (compression != 1) return Verdict::not_read;
    // A row's length in the table, then packets that repeat a byte at most 128 times.
    const u64 table = mul(rows, version == 1 ? 2 : 4);
    return claimed(c, width, height, add(add(r.at(), table), mul(rows, mul(2, ceil_div(row, 128)))));
}

// --- Dr. Halo CUT: run-length packets of at most 127 pixels ---
Verdict claim_cut(Reader& r, BitmapClaim& c) {
    const u64 width = r.le16(), height = r.le16();
    r.le32();
    if (!r.ok()) return Verdict::damaged;
    return claimed(c, width, height, add(8, mul(2, ceil_div(mul(width, height), 127))));
}

// The first `limit` bytes as text (the whole file when shorter).
std::string text_head(const FileBytes& file) {
    std::string text(std::size_t(std::min<u64>(file.size(), text_header_limit)), '\0');
    if (!file.read(0, &text[0], text.size())) text.clear();
    return text;
}

// A decimal number at text[at...] (after blanks); false when there is none.
bool text_number(const std::string& text, std::size_t& at, u64& value) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at < text.size() && text[at] == '+') ++at;
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value > u64(1) << 40 ? value : value * 10 + u64(text[at] - '0');
        ++at;
    }
    return true;
}

// How many of the raster's values the file holds from the offset on (the line after
// the opening brace, where the image library begins), counting no further than
// wanted: the library takes each run of hex digits (after an optional "0x") as one
// value, whatever separates them, and waits for ever for the values a short raster
// lacks. A value the file's end cuts off does not count.
u64 xbm_values(const FileBytes& file, u64 from, u64 wanted) {
    enum { between, leading_zero, inside } state = between;
    u64 values = 0;
    char chunk[16384];
    for (u64 at = from; at < file.size() && values < wanted;) {
        const std::size_t n = std::size_t(std::min<u64>(sizeof chunk, file.size() - at));
        if (!file.read(at, chunk, n)) return 0;
        at += n;
        for (std::size_t i = 0; i < n && values < wanted; ++i) {
            const char ch = chunk[i];
            const bool hex = std::isxdigit(static_cast<unsigned char>(ch)) != 0;
            if (state == between) {
                if (hex) state = ch == '0' ? leading_zero : inside;
            } else if (state == leading_zero && (ch == 'x' || ch == 'X')) {
                state = inside;
            } else if (!hex) {
                ++values;
                state = between;
            } else {
                state = inside;
            }
        }
    }
    return values;
}

// --- XBM: C source; each byte of bits a hex number and a separator at least ---
Verdict claim_xbm(const FileBytes& file, BitmapClaim& c) {
    const std::string text = text_head(file);
    u64 width = 0, height = 0;
    bool have_width = false, have_height = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 8, "#define ") == 0) {
            std::size_t name_end = line.find_first_of(" \t", 8);
            if (name_end == std::string::npos) continue;
            const std::string name = line.substr(8, name_end - 8);
            const std::size_t underscore = name.rfind('_');
            const std::string what = underscore == std::string::npos ? name : name.substr(underscore + 1);
            u64 value = 0;
            if (!text_number(line, name_end, value)) continue;
            if (what == "width") width = value, have_width = true;
            if (what == "height") height = value, have_height = true;
            continue;
        }
        if (line.find("static") != std::string::npos && line.find('{') != std::string::npos) {
            if (!have_width || !have_height) return Verdict::damaged;
            const bool words = line.find("short") != std::string::npos;
            const u64 line_bytes = add(ceil_div(width, 8), words && width % 16 >= 1 && width % 16 <= 8 ? 1 : 0);
            const u64 raster = mul(line_bytes, height);
            // A value a row byte, or two with 16-bit words; a file that lacks values
            // needs at least a byte more for each.
            const u64 wanted = words ? mul(line_bytes / 2, height) : raster;
            const u64 values = xbm_values(file, at, wanted);
            if (values < wanted) return claimed(c, width, height, add(file.size(), wanted - values));
            return claimed(c, width, height, add(at, raster == 0 ? 0 : mul(raster, 2) - 1));
        }
    }
    return Verdict::damaged;
}

// --- XPM: C source; the first string gives the sides, each pixel its characters ---
Verdict claim_xpm(const FileBytes& file, BitmapClaim& c) {
    const std::string text = text_head(file);
    const std::size_t brace = text.find('{');
    if (brace == std::string::npos) return Verdict::damaged;
    const std::size_t open = text.find('"', brace);
    const std::size_t close = open == std::string::npos ? open : text.find('"', open + 1);
    if (close == std::string::npos) return Verdict::damaged;
    std::size_t at = open + 1;
    u64 width, height, colours, characters;
    if (!text_number(text, at, width) || !text_number(text, at, height) || !text_number(text, at, colours) ||
        !text_number(text, at, characters) || at > close || characters == 0 || colours == 0)
        return Verdict::damaged;
    const u64 per_colour = add(characters, 2);
    return claimed(c, width, height, add(add(close, mul(colours, per_colour)), mul(mul(width, height), characters)));
}

// --- DDS: blocks of 4 x 4 pixels at a fixed rate, or pixels as they are ---
Verdict claim_dds(Reader& r, BitmapClaim& c) {
    unsigned char magic[4];
    if (!r.bytes(magic, 4) || std::memcmp(magic, "DDS ", 4) != 0 || r.le32() != 124) return Verdict::damaged;
    r.le32();
    const u64 height = r.le32(), width = r.le32();
    r.seek(80);
    const std::uint32_t flags = r.le32(), four_cc = r.le32(), bits = r.le32();
    if (!r.ok()) return Verdict::damaged;
    const u64 blocks = mul(ceil_div(width, 4), ceil_div(height, 4));
    if (flags & 4) {  // compressed
        switch (four_cc) {
            case 0x31545844u: return claimed(c, width, height, add(128, mul(blocks, 8)));  // "DXT1"
            case 0x33545844u: case 0x35545844u:                                              // "DXT3", "DXT5"
                return claimed(c, width, height, add(128, mul(blocks, 16)));
            default: return Verdict::not_read;
        }
    }
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return Verdict::not_read;
    return claimed(c, width, height, add(128, mul(mul(width, height), bits / 8)));
}

// --- GIF: the first picture; an LZW code stands for at most 4096 pixels ---
Verdict claim_gif(Reader& r, BitmapClaim& c) {
    unsigned char magic[6];
    if (!r.bytes(magic, 6) || (std::memcmp(magic, "GIF87a", 6) != 0 && std::memcmp(magic, "GIF89a", 6) != 0))
        return Verdict::damaged;
    r.skip(4);
    const unsigned packed = r.u8();
    r.skip(2);
    if (packed & 0x80) r.skip(u64(3) << ((packed & 7) + 1));
    while (r.ok()) {
        const unsigned block = r.u8();
        if (!r.ok()) break;
        if (block == 0x21) {  // an extension: its label, then sub-blocks to an empty one
            r.u8();
            for (unsigned length = r.u8(); r.ok() && length != 0; length = r.u8()) r.skip(length);
            continue;
        }
        if (block != 0x2C) break;
        r.skip(4);
        const u64 width = r.le16(), height = r.le16();
        const unsigned local = r.u8();
        if (local & 0x80) r.skip(u64(3) << ((local & 7) + 1));
        r.u8();  // the smallest code size
        if (!r.ok()) break;
        // Codes are 12 bits at most: 4096 pixels in a byte and a half.
        return claimed(c, width, height, add(r.at(), ceil_div(mul(mul(width, height), 3), 8192)));
    }
    return Verdict::damaged;
}

// --- Radiance HDR: text header; a scan line's runs repeat at most 127 values ---
Verdict claim_hdr(const FileBytes& file, BitmapClaim& c) {
    const std::string text = text_head(file);
    if (text.compare(0, 2, "#?") != 0) return Verdict::damaged;
    std::size_t at = text.find('\n');
    bool format = false;
    for (;;) {
        if (at == std::string::npos) return Verdict::damaged;
        const std::size_t start = at + 1, end = text.find('\n', start);
        if (end == std::string::npos) return Verdict::damaged;
        at = end;
        if (end == start) break;  // the empty line ends the header
        if (text.compare(start, end - start, "FORMAT=32-bit_rle_rgbe") == 0) format = true;
    }
    if (!format) return Verdict::damaged;
    const std::size_t start = at + 1, end = text.find('\n', start);
    if (end == std::string::npos) return Verdict::damaged;
    // "-Y rows +X columns"; "+X a +Y b" the library takes as a rows, b columns.
    std::size_t p = start;
    u64 first = 0, second = 0;
    const bool standard = text.compare(p, 3, "-Y ") == 0;
    if (!standard && text.compare(p, 3, "+X ") != 0) return Verdict::damaged;
    p += 3;
    if (!text_number(text, p, first)) return Verdict::damaged;
    while (p < end && text[p] == ' ') ++p;
    if (text.compare(p, 3, standard ? "+X " : "+Y ") != 0) return Verdict::damaged;
    p += 3;
    if (!text_number(text, p, second)) return Verdict::damaged;
    const u64 height = first, width = second;
    const u64 line = width >= 8 && width <= 0x7fff ? add(4, mul(8, ceil_div(width, 127))) : mul(width, 4);
    return claimed(c, width, height, add(end + 1, mul(line, height)));
}

// --- SGI: one byte a channel; offset tables, then runs of at most 127 ---
Verdict claim_sgi(Reader& r, BitmapClaim& c) {
    const unsigned magic = r.be16(), storage = r.u8(), bytes = r.u8(), dimension = r.be16();
    u64 width = r.be16(), height = r.be16(), channels = r.be16();
    r.skip(12 + 80);
    const std::uint32_t map = r.be32();
    if (!r.ok() || magic != 474 || storage > 1 || dimension < 1 || dimension > 3) return Verdict::damaged;
    if (bytes != 1 || map != 0) return Verdict::not_read;
    if (dimension < 3) channels = 1;
    if (dimension < 2) height = 1;
    if (channels < 1 || channels > 4) return Verdict::not_read;
    const u64 rows = mul(height, channels);
    if (storage == 0) return claimed(c, width, height, add(512, mul(rows, width)));
    return claimed(c, width, height, add(512, add(mul(rows, 8), mul(rows, mul(2, ceil_div(width, 127))))));
}

// --- PFM: text header, then floats as they are ---
Verdict claim_pfm(Reader& r, BitmapClaim& c) {
    if (r.u8() != 'P') return Verdict::damaged;
    const unsigned kind = r.u8();
    if (!r.ok() || (kind != 'F' && kind != 'f')) return Verdict::damaged;
    u64 width = 0, height = 0;
    if (!pnm_number(r, width) || !pnm_number(r, height)) return Verdict::damaged;
    // The rest of the line holds the scale.
    int ch;
    while ((ch = r.peek()) >= 0 && ch != '\n') r.u8();
    if (ch < 0) return Verdict::damaged;
    r.u8();
    return claimed(c, width, height, add(r.at(), mul(mul(width, height), kind == 'F' ? 12 : 4)));
}

}  // namespace

bool ReadsBitmapFormat(int format) {
    switch (format) {
        case FIF_BMP: case FIF_ICO: case FIF_JPEG: case FIF_PBM: case FIF_PBMRAW: case FIF_PCX: case FIF_PGM:
        case FIF_PGMRAW: case FIF_PNG: case FIF_PPM: case FIF_PPMRAW: case FIF_RAS: case FIF_TARGA: case FIF_TIFF:
        case FIF_WBMP: case FIF_PSD: case FIF_CUT: case FIF_XBM: case FIF_XPM: case FIF_DDS: case FIF_GIF:
        case FIF_HDR: case FIF_SGI: case FIF_PFM:
            return true;
        default:
            return false;
    }
}

ClaimVerdict ReadBitmapClaim(int format, const FileBytes& file, BitmapClaim& claim) {
    claim = BitmapClaim();
    Reader r(file);
    switch (format) {
        case FIF_BMP: return claim_bmp(r, claim);
        case FIF_ICO: return claim_ico(r, claim);
        case FIF_JPEG: return claim_jpeg(r, claim);
        case FIF_PBM: case FIF_PBMRAW: case FIF_PGM: case FIF_PGMRAW: case FIF_PPM: case FIF_PPMRAW:
            return claim_pnm(r, claim);
        case FIF_PCX: return claim_pcx(r, claim);
        case FIF_PNG: return claim_png(r, claim);
        case FIF_RAS: return claim_ras(r, claim);
        case FIF_TARGA: return claim_tga(r, claim);
        case FIF_TIFF: return claim_tiff(r, claim);
        case FIF_WBMP: return claim_wbmp(r, claim);
        case FIF_PSD: return claim_psd(r, claim);
        case FIF_CUT: return claim_cut(r, claim);
        case FIF_XBM: return claim_xbm(file, claim);
        case FIF_XPM: return claim_xpm(file, claim);
        case FIF_DDS: return claim_dds(r, claim);
        case FIF_GIF: return claim_gif(r, claim);
        case FIF_HDR: return claim_hdr(file, claim);
        case FIF_SGI: return claim_sgi(r, claim);
        case FIF_PFM: return claim_pfm(r, claim);
        default: return ClaimVerdict::not_read;
    }
}

}  // namespace Oxel
