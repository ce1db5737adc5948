// x::mipmap: the image pyramid behind every 8-bit bitmap texture.
//
// A base image, its reduced levels and its average colour. Levels are stored
// smallest first: entry 0 has longer side 2, the last entry half the base's sides,
// and each entry halves both sides of the next (a side that reached 1 stays 1). The
// one-pixel reduction is not stored: it is the average. Instantiated for 3-byte
// colour pyramids (x::rgb8) and 1-byte alpha pyramids (std::uint8_t); an alpha
// pyramid holds its mean alpha in all three average components.
//
// Lookups are read-only and allocate nothing: any number of render threads may
// sample one pyramid at once.
#pragma once

#include "core/base/iconnector.h"
#include "core/image/image.h"
#include "core/base/xarray.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace x {

template <class Pixel>
class mipmap {
    static_assert(std::is_same<Pixel, rgb8>::value || std::is_same<Pixel, std::uint8_t>::value,
                  "colour (3-byte) and alpha (1-byte) pyramids only");

public:
    image<Pixel> base;
    array<image<Pixel>> levels;
    rgbf average;  // 0 to 1 per channel

    // Filtered colour lookup of a colour pyramid. The footprint is the area covered in
    // texture space in units of the whole image (1 = the whole texture). Not smooth:
    // the nearest base pixel. Smooth: bilinear, blending the two levels around the
    // footprint so that a level of P pixels is used alone exactly at footprint 1/P.
    rgbf lookup_rgb(float u, float v, bool smooth, float footprint, bool wrap_u, bool wrap_v) const {
        static_assert(std::is_same<Pixel, rgb8>::value, "lookup_rgb reads colour pyramids");
        return lookup(u, v, smooth, footprint, wrap_u, wrap_v);
    }

    // The same for an alpha pyramid: its value in all three channels.
    rgbf lookup_scalar(float u, float v, bool smooth, float footprint, bool wrap_u, bool wrap_v) const {
        static_assert(std::is_same<Pixel, std::uint8_t>::value, "lookup_scalar reads alpha pyramids");
        return lookup(u, v, smooth, footprint, wrap_u, wrap_v);
    }

    // Resamples the base to power-of-two sides (both the larger one with square),
    // rebuilds the levels with a 2 x 2 box filter in 8.8 fixed point and sets the
    // average from the final one-pixel reduction (so white averages 255/256).
    void build_levels(bool wrap_columns, bool wrap_rows, bool square);

    // Resamples the base bilinearly so that each side that is not a power of two
    // becomes the next one up; leaves it untouched when no side changes.
    void resize_to_power_of_two(bool wrap_columns, bool wrap_rows, bool square);

private:
    static constexpr bool is_alpha = std::is_same<Pixel, std::uint8_t>::value;

    rgbf lookup(float u, float v, bool smooth, float f, bool wrap_u, bool wrap_v) const {
        const float k255 = 1.0f / 255.0f;
        if (!base.has_pixels() || base.pixel_count() == 0) return {};
        if (!smooth) {
            std::uint32_t column = detail::nearest_index(u, base.columns(), wrap_u);
            std::uint32_t row = detail::nearest_index(v, base.rows(), wrap_v);
            rgbf c = detail::channels(base.at(column, row));
            return {c.r * k255, c.g * k255, c.b * k255};
        }
        std::size_t count = levels.count();
        if (count == 0) return base.sample_rgb(u, v, wrap_u, wrap_v);
        if (f >= 1.0f) return average;
        float n = static_cast<float>(base.pixel_count());
        float fn = f * n;
        // Also takes NaN and negative footprints to the full-resolution image.
        if (!(fn > 1.0f)) return base.sample_rgb(u, v, wrap_u, wrap_v);

        // k = floor(log4(f N)); within [0, L] for pyramids built here, clamped for any other.
        const float inverse_ln4 = 0.72134752f;
        float lk = std::log(fn) * inverse_ln4;
        std::size_t k = lk > 0.0f ? static_cast<std::size_t>(lk < float(count) ? lk : float(count)) : 0;

        rgbf coarse, fine;
        float m, l;
        if (k >= count) {
            coarse = average;
            if (is_alpha) coarse.g = coarse.b = coarse.r;
            m = 1.0f;
        } else {
            const image<Pixel>& level = levels[count - 1 - k];
            coarse = scaled(level.bilinear(u, v, wrap_u, wrap_v));
            m = static_cast<float>(level.pixel_count());
        }
        if (k == 0) {
            fine = scaled(base.bilinear(u, v, wrap_u, wrap_v));
            l = n;
        } else {
            const image<Pixel>& level = levels[count - k];
            fine = scaled(level.bilinear(u, v, wrap_u, wrap_v));
            l = static_cast<float>(level.pixel_count());
        }
        if (!(l > m)) return fine;  // levels that do not shrink: nothing to blend
        float a = l * (1.0f - f * m) / (l - m);
        float b = m * (f * l - 1.0f) / (l - m);
        return {fine.r * a + coarse.r * b, fine.g * a + coarse.g * b, fine.b * a + coarse.b * b};
    }

    static rgbf scaled(rgbf c) {
        const float k255 = 1.0f / 255.0f;
        return {c.r * k255, c.g * k255, c.b * k255};
    }
};

extern template void mipmap<rgb8>::build_levels(bool, bool, bool);
extern template void mipmap<std::uint8_t>::build_levels(bool, bool, bool);
extern template void mipmap<rgb8>::resize_to_power_of_two(bool, bool, bool);
extern template void mipmap<std::uint8_t>::resize_to_power_of_two(bool, bool, bool);

}  // namespace x

// An empty pyramid handle reads as an empty pyramid: no pixels, no levels, average 0.
OXEL_DEFAULT_INSTANCE(x::mipmap<x::rgb8>)
OXEL_DEFAULT_INSTANCE(x::mipmap<std::uint8_t>)
