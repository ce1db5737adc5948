/*
 * Turns a base image into a pyramid of halved copies and an average colour, for byte colour and
 * byte alpha pixels alike. build_levels first has resize_to_power_of_two bring the base to sides
 * that halve evenly, then averages it into a 16-bit buffer. That buffer is both the source of each
 * stored level and the input of the next reduction, so every level must be written out before the
 * buffer is reduced again. What remains at the end is one pixel, the average.
 */
#include "core/image/mipmap.h"

#include <memory>

namespace x {

namespace {

// Sides that are powers of two (0 and 1 among them) stay; any other side becomes the
// next power of two above it. Sides beyond 2^31 have none and stay as they are.
std::uint32_t next_power_of_two(std::uint32_t n) {
    // Above 2^31 the doubling below would wrap p to 0 and never end, hence the last test.
    if (n <= 1 || (n & (n - 1)) == 0 || n > 0x80000000u) return n;
    std::uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Counts doublings from 1 up to the argument: 8 gives 3, and 1 gives 0.
std::uint32_t log2_of(std::uint32_t power_of_two) {
    std::uint32_t s = 0;
    while ((std::uint32_t(1) << s) < power_of_two) ++s;
    return s;
}

// The bytes of a pixel, one per channel.
inline std::uint8_t* bytes(rgb8* p) { return reinterpret_cast<std::uint8_t*>(p); }
inline const std::uint8_t* bytes(const rgb8* p) { return reinterpret_cast<const std::uint8_t*>(p); }
inline std::uint8_t* bytes(std::uint8_t* p) { return p; }
inline const std::uint8_t* bytes(const std::uint8_t* p) { return p; }

// The alpha resampler: bilinear blend of the four source bytes, to the nearest byte.
void resample_alpha(const image<std::uint8_t>& source, image<std::uint8_t>& target,
                    std::uint32_t rows, std::uint32_t columns, bool wrap_columns, bool wrap_rows) {
    target.resize(rows, columns);
    if (!target.has_pixels()) return;
    // With no source pixels the target still gets its full size, filled with 0.
    const bool any = source.has_pixels() && source.pixel_count() != 0;
    for (std::uint32_t i = 0; i < rows; ++i) {
        // The half places samples at pixel centres: 4 rows give 0.125, 0.375, 0.625 and 0.875.
        // Here u runs down the rows and v along the columns.
        float u = (static_cast<float>(i) + 0.5f) / static_cast<float>(rows);
        for (std::uint32_t j = 0; j < columns; ++j) {
            std::uint8_t out = 0;
            if (any) {
                float v = (static_cast<float>(j) + 0.5f) / static_cast<float>(columns);
                detail::axis_sample a = detail::sample_axis(v, source.columns(), wrap_columns);
                detail::axis_sample b = detail::sample_axis(u, source.rows(), wrap_rows);
                // s weights the row pair and t the column pair; the four products add up to 1.
                float s = b.t, t = a.t;
                float value = (1 - s) * (1 - t) * source.at(a.i0, b.i0) + s * (1 - t) * source.at(a.i0, b.i1) +
                              t * (1 - s) * source.at(a.i1, b.i0) + s * t * source.at(a.i1, b.i1);
                // Adding a half before truncation rounds to nearest: 127.6 becomes 128. The cap
                // keeps the conversion within a byte.
                float rounded = value + 0.5f;
                out = rounded >= 255.0f ? 255 : static_cast<std::uint8_t>(rounded);
            }
            target.at(j, i) = out;
        }
    }
}

}  // namespace

template <class Pixel>
void mipmap<Pixel>::resize_to_power_of_two(bool wrap_columns, bool wrap_rows, bool square) {
    std::uint32_t rows = next_power_of_two(base.rows());
    std::uint32_t columns = next_power_of_two(base.columns());
    // With square, a 300 x 100 base becomes 512 x 512 instead of 512 x 128.
    if (square) rows = columns = std::max(rows, columns);
    if (rows == base.rows() && columns == base.columns()) return;
    // The result is built apart because the base is still being read as the source.
    image<Pixel> fresh;
    if constexpr (is_alpha) {
        resample_alpha(base, fresh, rows, columns, wrap_columns, wrap_rows);
    } else {
        ResampleRgbImage(base, fresh, rows, columns, wrap_columns, wrap_rows);
    }
    base.clear();  // a borrowed base is let go, not freed
    base = std::move(fresh);
}

template <class Pixel>
void mipmap<Pixel>::build_levels(bool wrap_columns, bool wrap_rows, bool square) {
    if (!base.has_pixels() || base.pixel_count() == 0) {
        average = rgbf{};
        return;
    }
    resize_to_power_of_two(wrap_columns, wrap_rows, square);

    const std::uint32_t W = base.columns(), H = base.rows();
    const std::size_t C = is_alpha ? 1 : 3;
    const std::uint32_t M = std::max(W, H);
    std::size_t L = 0;
    if (M >= 2) {
        // A longer side of 8 gives two levels, with longer sides 4 and 2.
        L = log2_of(M) - 1;
        if (levels.capacity() < L) levels.set_capacity(L, 0);
        levels.set_count(L);
    }

    // Working buffer: channel means x 256 (8.8 fixed point), reduced in place.
    std::uint32_t w = std::max<std::uint32_t>(1, W / 2), h = std::max<std::uint32_t>(1, H / 2);
    // 16 bits suffice, since the largest mean is 255 x 256 = 65280.
    std::unique_ptr<std::uint16_t[]> work(new std::uint16_t[std::size_t(w) * h * C]);
    const std::size_t stride = base.stride();
    const std::uint8_t* p = bytes(base.pixels());
    auto px = [&](std::uint32_t column, std::uint32_t row, std::size_t c) -> unsigned {
        // The stride counts pixels, so it is scaled by C together with the column.
        return p[(column + row * stride) * C + c];
    };
    if (W == 1 && H == 1) {
        for (std::size_t c = 0; c < C; ++c) work[c] = static_cast<std::uint16_t>(px(0, 0, c) << 8);
    } else if (H == 1 || W == 1) {
        for (std::uint32_t i = 0; i < w * h; ++i)
            for (std::size_t c = 0; c < C; ++c) {
                unsigned sum = H == 1 ? px(2 * i, 0, c) + px(2 * i + 1, 0, c)
                                      : px(0, 2 * i, c) + px(0, 2 * i + 1, c);
                // Shifting a sum of two by 7 halves it and multiplies by 256: 510 becomes 65280.
                work[i * C + c] = static_cast<std::uint16_t>(sum << 7);
            }
    } else {
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                for (std::size_t c = 0; c < C; ++c) {
                    unsigned sum = px(2 * x, 2 * y, c) + px(2 * x + 1, 2 * y, c) +
                                   px(2 * x, 2 * y + 1, c) + px(2 * x + 1, 2 * y + 1, c);
                    // For four pixels the shift is 6: a quarter, times 256.
                    work[(std::size_t(y) * w + x) * C + c] = static_cast<std::uint16_t>(sum << 6);
                }
    }

    for (std::size_t k = 0; k < L; ++k) {
        // The first pass fills the last entry, the largest level.
        image<Pixel>& level = levels[L - 1 - k];
        if (level.is_borrowed()) level.clear();
        level.resize(h, w);
        std::uint8_t* out = bytes(level.pixels());
        const std::size_t n = std::size_t(w) * h * C;
        // Storing drops the fraction, but work keeps it, so the loss in stored bytes does not
        // build up from level to level. The single run of n bytes relies on rows without padding.
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(work[i] >> 8);

        if (w >= 2 && h >= 2) {
            const std::uint32_t w2 = w / 2, h2 = h / 2;
            // Each write lands at or before every value still to be read.
            for (std::uint32_t y = 0; y < h2; ++y)
                for (std::uint32_t x = 0; x < w2; ++x)
                    for (std::size_t c = 0; c < C; ++c) {
                        std::size_t top = (std::size_t(2 * y) * w + 2 * x) * C + c;
                        std::size_t bottom = top + std::size_t(w) * C;
                        // Summed as unsigned because four values can reach 261120, beyond 16 bits.
                        unsigned sum = unsigned(work[top]) + work[top + C] + work[bottom] + work[bottom + C];
                        work[(std::size_t(y) * w2 + x) * C + c] = static_cast<std::uint16_t>(sum >> 2);
                    }
        } else {
            // One side is already 1, so the pixels form a single run and neighbours pair up
            // whether it is a row or a column.
            const std::size_t pairs = std::size_t(w) * h / 2;
            for (std::size_t i = 0; i < pairs; ++i)
                for (std::size_t c = 0; c < C; ++c) {
                    unsigned sum = unsigned(work[2 * i * C + c]) + work[(2 * i + 1) * C + c];
                    work[i * C + c] = static_cast<std::uint16_t>(sum >> 1);
                }
        }
        w = std::max<std::uint32_t>(1, w / 2);
        h = std::max<std::uint32_t>(1, h / 2);
    }

    if constexpr (is_alpha) {
        // Dividing by 65536 removes the 8.8 scale and maps bytes to 0 to 1: a mean of 128 is held
        // as 32768 and gives 0.5.
        float a = work[0] / 65536.0f;
        average = {a, a, a};
    } else {
        average = {work[0] / 65536.0f, work[1] / 65536.0f, work[2] / 65536.0f};
    }
}

// The header declares these instantiations extern, so other files link against the ones made here.
template void mipmap<rgb8>::build_levels(bool, bool, bool);
template void mipmap<std::uint8_t>::build_levels(bool, bool, bool);
template void mipmap<rgb8>::resize_to_power_of_two(bool, bool, bool);
template void mipmap<std::uint8_t>::resize_to_power_of_two(bool, bool, bool);

}  // namespace x
