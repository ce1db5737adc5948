// Bitmap files of every format the image handler reads, made here byte by byte or
// through the image library itself: a true 3 x 2 picture of each, and headers that
// claim any sides in a few dozen bytes (no pixels behind them).
#pragma once

#include <FreeImage.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace bitmap_fixtures {

// The picture: top row red, green, blue; bottom row white, black, grey.
struct Rgb {
    unsigned char r, g, b;
};
constexpr Rgb picture[2][3] = {{{200, 30, 40}, {10, 220, 30}, {20, 40, 250}},
                               {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}}};

// How a format's true file is made: the library writes it from the picture as 24-bit
// colour, 8-bit grey, one bit a pixel, a palette of 256 or floats; or it is made here.
enum class Made { colour, grey, bits, palette, floats, by_hand };

struct Format {
    const char* extension;
    FREE_IMAGE_FORMAT written_as;  // the library's writer, for the formats it writes
    Made made;
};

// Every extension the handler reads (for the extensions of the netpbm formats, both
// the text and the binary writer).
inline const std::vector<Format>& formats() {
    static const std::vector<Format> all = {
        {"bmp", FIF_BMP, Made::colour},      {"ico", FIF_ICO, Made::by_hand},
        {"jpg", FIF_JPEG, Made::colour},     {"jif", FIF_JPEG, Made::colour},
        {"jpeg", FIF_JPEG, Made::colour},    {"jpe", FIF_JPEG, Made::colour},
        {"pbm", FIF_PBM, Made::bits},        {"pbm", FIF_PBMRAW, Made::bits},
        {"pgm", FIF_PGM, Made::grey},        {"pgm", FIF_PGMRAW, Made::grey},
        {"ppm", FIF_PPM, Made::colour},      {"ppm", FIF_PPMRAW, Made::colour},
        {"pcx", FIF_PCX, Made::by_hand},     {"png", FIF_PNG, Made::colour},
        {"ras", FIF_RAS, Made::by_hand},     {"tga", FIF_TARGA, Made::colour},
        {"targa", FIF_TARGA, Made::colour},  {"tif", FIF_TIFF, Made::colour},
        {"tiff", FIF_TIFF, Made::colour},    {"wap", FIF_WBMP, Made::bits},
        {"wbmp", FIF_WBMP, Made::bits},      {"wbm", FIF_WBMP, Made::bits},
        {"psd", FIF_PSD, Made::by_hand},     {"psb", FIF_PSD, Made::by_hand},
        {"cut", FIF_CUT, Made::by_hand},     {"xbm", FIF_XBM, Made::by_hand},
        {"xpm", FIF_XPM, Made::colour},      {"dds", FIF_DDS, Made::by_hand},
        {"gif", FIF_GIF, Made::palette},     {"hdr", FIF_HDR, Made::floats},
        {"sgi", FIF_SGI, Made::by_hand},     {"rgb", FIF_SGI, Made::by_hand},
        {"rgba", FIF_SGI, Made::by_hand},    {"bw", FIF_SGI, Made::by_hand},
        {"pfm", FIF_PFM, Made::floats},
    };
    return all;
}

inline std::string le16(std::uint32_t v) { return {char(v & 0xff), char((v >> 8) & 0xff)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }
inline std::string be16(std::uint32_t v) { return {char((v >> 8) & 0xff), char(v & 0xff)}; }
inline std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }
inline std::string zeros(std::size_t n) { return std::string(n, '\0'); }
inline std::string number(std::uint32_t v) { return std::to_string(v); }

inline std::string pcx_header(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t line = std::min(width + width % 2, 65535u);  // even where it can be
    std::string h = std::string("\x0a\x05\x01\x08", 4) + le16(0) + le16(0) + le16(width - 1) + le16(height - 1) +
                    le16(72) + le16(72) + zeros(48) + zeros(1) + "\x03" + le16(line) + le16(1);
    return h + zeros(128 - h.size());
}
inline std::string ras_header(std::uint32_t width, std::uint32_t height) {
    return be32(0x59a66a95u) + be32(width) + be32(height) + be32(24) + be32((width * 3 + 1) / 2 * 2 * height) +
           be32(1) + be32(0) + be32(0);
}
inline std::string cut_header(std::uint32_t width, std::uint32_t height) {
    return le16(width) + le16(height) + le32(0);
}
inline std::string xbm_header(std::uint32_t width, std::uint32_t height) {
    return "#define t_width " + number(width) + "\n#define t_height " + number(height) +
           "\nstatic char t_bits[] = {\n";
}
inline std::string dds_header(std::uint32_t width, std::uint32_t height) {
    return "DDS " + le32(124) + le32(0x100F) + le32(height) + le32(width) + le32(width * 4) + le32(0) + le32(0) +
           zeros(44) + le32(32) + le32(0x41) + le32(0) + le32(32) + le32(0x00ff0000) + le32(0x0000ff00) +
           le32(0x000000ff) + le32(0xff000000) + le32(0x1000) + zeros(16);
}
inline std::string sgi_header(std::uint32_t width, std::uint32_t height) {
    std::string h = be16(474) + std::string("\x00\x01", 2) + be16(3) + be16(width) + be16(height) + be16(3) +
                    be32(0) + be32(255);
    return h + zeros(512 - h.size());
}

// A header claiming width x height pixels in a few dozen bytes, with no pixels.
inline std::string claim(const Format& f, std::uint32_t width, std::uint32_t height) {
    switch (f.written_as) {
        case FIF_BMP:
            return "BM" + le32(54) + le32(0) + le32(54) + le32(40) + le32(width) + le32(height) + le16(1) + le16(24) +
                   zeros(24);
        case FIF_ICO:
            return le16(0) + le16(1) + le16(1) + zeros(4) + le16(1) + le16(32) + le32(40) + le32(22) + le32(40) +
                   le32(width) + le32(height * 2) + le16(1) + le16(32) + zeros(24);
        case FIF_JPEG:
            return std::string("\xff\xd8\xff\xc0", 4) + be16(11) + "\x08" + be16(height) + be16(width) +
                   std::string("\x01\x01\x11\x00\xff\xd9", 6);
        case FIF_PBM: return "P1\n" + number(width) + " " + number(height) + "\n";
        case FIF_PBMRAW: return "P4\n" + number(width) + " " + number(height) + "\n";
        case FIF_PGM: return "P2\n" + number(width) + " " + number(height) + "\n255\n";
        case FIF_PGMRAW: return "P5\n" + number(width) + " " + number(height) + "\n255\n";
        case FIF_PPM: return "P3\n" + number(width) + " " + number(height) + "\n255\n";
        case FIF_PPMRAW: return "P6\n" + number(width) + " " + number(height) + "\n255\n";
        case FIF_PCX: return pcx_header(width, height).substr(0, 68);
        case FIF_PNG:
            return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
                   std::string("\x01\x00\x00\x00\x00", 5) + zeros(4);
        case FIF_RAS: return ras_header(width, height);
        case FIF_TARGA: return std::string("\x00\x00\x02", 3) + zeros(9) + le16(width) + le16(height) + "\x18\x20";
        case FIF_TIFF:
            return "II" + le16(42) + le32(8) + le16(3) + le16(256) + le16(4) + le32(1) + le32(width) + le16(257) +
                   le16(4) + le32(1) + le32(height) + le16(259) + le16(3) + le32(1) + le32(1) + le32(0);
        case FIF_WBMP: {
            auto multi = [](std::uint32_t v) {
                std::string b(1, char(v & 0x7f));
                for (v >>= 7; v; v >>= 7) b.insert(b.begin(), char(0x80 | (v & 0x7f)));
                return b;
            };
            return std::string("\x00\x00", 2) + multi(width) + multi(height);
        }
        case FIF_PSD:
            return "8BPS" + be16(f.extension == std::string("psb") ? 2 : 1) + zeros(6) + be16(3) + be32(height) +
                   be32(width) + be16(8) + be16(3) + be32(0) + be32(0) +
                   (f.extension == std::string("psb") ? zeros(8) : zeros(4)) + be16(0);
        case FIF_CUT: return cut_header(width, height);
        case FIF_XBM: return xbm_header(width, height);
        case FIF_XPM:
            return "/* XPM */\nstatic char* t[] = {\n\"" + number(width) + " " + number(height) + " 1 1\",\n";
        case FIF_DDS: return dds_header(width, height);
        case FIF_GIF:
            return "GIF89a" + le16(width) + le16(height) + std::string("\x00\x00\x00", 3) + "," + le16(0) + le16(0) +
                   le16(width) + le16(height) + std::string("\x00\x08\x3b", 3);
        case FIF_HDR:
            return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + number(height) + " +X " + number(width) + "\n";
        case FIF_SGI: return sgi_header(width, height).substr(0, 108);
        case FIF_PFM: return "PF\n" + number(width) + " " + number(height) + "\n-1.0\n";
        default: return std::string();
    }
}

// The formats the library does not write (and PSD, which its writer leaks memory
// for), made here from the picture.
inline std::string by_hand(const Format& f) {
    std::string file;
    switch (f.written_as) {
        case FIF_PCX:  // three planes of bytes, rows of an even length, run-length coded
            file = pcx_header(3, 2);
            for (int y = 0; y < 2; ++y)
                for (int plane = 0; plane < 3; ++plane)
                    for (int x = 0; x < 4; ++x) {
                        const Rgb& p = picture[y][x < 3 ? x : 2];
                        const unsigned char v = plane == 0 ? p.r : plane == 1 ? p.g : p.b;
                        if ((v & 0xC0) == 0xC0) file += '\xc1';
                        file += char(v);
                    }
            return file;
        case FIF_RAS:  // blue, green, red; rows padded to 16 bits
            file = ras_header(3, 2);
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 3; ++x)
                    file += std::string{char(picture[y][x].b), char(picture[y][x].g), char(picture[y][x].r)};
                file += '\0';
            }
            return file;
        case FIF_CUT:  // grey: each row a packet of three bytes, then its end
            file = cut_header(3, 2);
            for (int y = 0; y < 2; ++y) {
                file += '\x03';
                for (int x = 0; x < 3; ++x) file += char(picture[y][x].g);
                file += zeros(3);
            }
            return file;
        case FIF_XBM:  // one bit a pixel, the first pixel in the lowest bit; set is black
            return xbm_header(3, 2) + "0x00, 0x02 };\n";
        case FIF_DDS:  // 32-bit blue, green, red, alpha from the top row
            file = dds_header(3, 2);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                    file += std::string{char(picture[y][x].b), char(picture[y][x].g), char(picture[y][x].r), '\xff'};
            return file;
        case FIF_ICO: {  // one 24-bit picture: its rows from the bottom, then the mask's
            file = claim(f, 3, 2).substr(0, 22 + 14) + le16(24) + zeros(24);
            for (int y = 1; y >= 0; --y) {
                for (int x = 0; x < 3; ++x)
                    file += std::string{char(picture[y][x].b), char(picture[y][x].g), char(picture[y][x].r)};
                file += zeros(3);
            }
            return file + zeros(2 * 4);
        }
        case FIF_PSD:  // as it is: the red plane, then green, then blue, rows from the top
            file = claim(f, 3, 2);  // ends with the compression: none
            for (int channel = 0; channel < 3; ++channel)
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 3; ++x) {
                        const Rgb& p = picture[y][x];
                        file += char(channel == 0 ? p.r : channel == 1 ? p.g : p.b);
                    }
            return file;
        case FIF_SGI:  // as it is: the red plane, then green, then blue, rows from the bottom
            file = sgi_header(3, 2);
            for (int channel = 0; channel < 3; ++channel)
                for (int y = 1; y >= 0; --y)
                    for (int x = 0; x < 3; ++x) {
                        const Rgb& p = picture[y][x];
                        file += char(channel == 0 ? p.r : channel == 1 ? p.g : p.b);
                    }
            return file;
        default:
            return file;
    }
}

// The true file of a format: written by the library from the picture or by hand.
inline std::string true_file(const Format& f) {
    if (f.made == Made::by_hand) return by_hand(f);
    FIBITMAP* colour = FreeImage_Allocate(3, 2, 24);
    for (int y = 0; y < 2; ++y) {
        BYTE* line = FreeImage_GetScanLine(colour, 1 - y);  // bottom-up
        for (int x = 0; x < 3; ++x, line += 3)
            line[FI_RGBA_RED] = picture[y][x].r, line[FI_RGBA_GREEN] = picture[y][x].g,
            line[FI_RGBA_BLUE] = picture[y][x].b;
    }
    FIBITMAP* stored = colour;
    switch (f.made) {
        case Made::grey: stored = FreeImage_ConvertToGreyscale(colour); break;
        case Made::bits: stored = FreeImage_Threshold(colour, 100); break;
        case Made::palette: stored = FreeImage_ColorQuantize(colour, FIQ_WUQUANT); break;
        case Made::floats:
            stored = FreeImage_ConvertToRGBF(colour);
            // The library writes a PFM file top row first; the format holds the bottom
            // row first.
            if (stored && f.written_as == FIF_PFM) FreeImage_FlipVertical(stored);
            break;
        default: break;
    }
    std::string bytes;
    FIMEMORY* memory = FreeImage_OpenMemory();
    // TIFF as it is: the claim of a deflated or LZW file is looser.
    const int flags = f.written_as == FIF_TIFF ? TIFF_NONE : 0;
    if (stored && FreeImage_SaveToMemory(f.written_as, stored, memory, flags)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        if (FreeImage_AcquireMemory(memory, &data, &size)) bytes.assign(reinterpret_cast<char*>(data), size);
    }
    FreeImage_CloseMemory(memory);
    if (stored != colour) FreeImage_Unload(stored);
    FreeImage_Unload(colour);
    return bytes;
}

}  // namespace bitmap_fixtures
