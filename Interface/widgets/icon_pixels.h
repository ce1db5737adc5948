// The pixel arithmetic behind the dialogs' icons (colour swatches, bitmap and
// texture swatches, list icons, previews), on plain buffers so that it runs without a
// display; icons.h hands the buffers to the toolkit's icons.
//
// A pixel is a 32-bit colour with red in the lowest byte, then green, blue and alpha
// in the highest byte; rows run top to bottom without gaps. A computed pixel has
// alpha 255 unless said otherwise. Every buffer starts zero-filled, so a pixel no
// rule writes is transparent black.
#pragma once

#include "core/image/image.h"

#include <cstddef>
#include <cstdint>

namespace x {
class texture;
}

// A pixel buffer allocated with malloc, so that a toolkit icon can take it over and
// free it.
class IconPixels {
public:
    IconPixels() = default;
    IconPixels(std::uint32_t width, std::uint32_t height);
    IconPixels(IconPixels&& other) noexcept;
    IconPixels& operator=(IconPixels&& other) noexcept;
    IconPixels(const IconPixels&) = delete;
    IconPixels& operator=(const IconPixels&) = delete;
    ~IconPixels();

    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }
    std::uint32_t* data() noexcept { return data_; }
    const std::uint32_t* data() const noexcept { return data_; }
    std::uint32_t& at(std::uint32_t column, std::uint32_t row) { return data_[std::size_t(row) * width_ + column]; }
    std::uint32_t at(std::uint32_t column, std::uint32_t row) const { return data_[std::size_t(row) * width_ + column]; }
    // Gives the buffer away (the new owner frees it with free) and leaves this empty.
    std::uint32_t* release() noexcept;

private:
    std::uint32_t width_ = 0, height_ = 0;
    std::uint32_t* data_ = nullptr;
};

// Icons larger than this on either side are refused: no dialog shows one, and a
// size taken from a damaged file must not allocate without bound.
constexpr std::uint32_t MaximumIconSide = 16384;

inline std::uint32_t PackIconPixel(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
    return r | g << 8 | b << 16 | a << 24;
}
// A value clamped to [0, 255] and truncated towards zero; NaN gives 0.
std::uint32_t IconByte(float value);

// The fillers: a new buffer of width x height (or of the size the rule gives).
IconPixels ColorIconPixels(std::uint32_t width, std::uint32_t height, float r, float g, float b);
IconPixels RgbBitmapIconPixels(std::uint32_t width, std::uint32_t height, const x::image<x::rgb8>& image, float gain);
// The gain is accepted and not applied: the swatch of a float bitmap is normalised
// by its own maximum instead.
IconPixels FloatBitmapIconPixels(std::uint32_t width, std::uint32_t height, const x::float_bitmap& image, float gain);
// The colour images of a bitmap: the 8-bit one when there is one, else the float one
// (either may be null).
IconPixels BitmapTextureIconPixels(std::uint32_t width, std::uint32_t height, const x::image<x::rgb8>* colour,
                                   const x::float_bitmap* float_bitmap, float gain);
IconPixels TextureIconPixels(std::uint32_t width, std::uint32_t height, const x::texture* texture, float gain);
// The image's own size and pixels.
IconPixels FloatImageIconPixels(const x::image<x::rgbf>& image);
// The image sampled to width x height, alpha 0.
IconPixels FloatImageNearestIconPixels(std::uint32_t width, std::uint32_t height, const x::image<x::rgbf>& image);
// The image reduced by fx x fy box averaging; false (and nothing made) for a factor
// of 0.
bool FloatImageBoxFilteredIconPixels(const x::image<x::rgbf>& image, std::uint32_t fx, std::uint32_t fy,
                                     IconPixels& out);

// The scalers, on a source of width x height pixels (null: the result stays
// zero-filled).
IconPixels HalfSizeIconPixels(const std::uint32_t* source, std::uint32_t width, std::uint32_t height);
IconPixels ThreeQuarterIconPixels(const std::uint32_t* source, std::uint32_t width, std::uint32_t height);
IconPixels ResampledIconPixels(const std::uint32_t* source, std::uint32_t width, std::uint32_t height,
                               std::uint32_t new_width, std::uint32_t new_height);
IconPixels CopiedIconPixels(const std::uint32_t* source, std::uint32_t width, std::uint32_t height);
// A copy at the requested size: the plain copy, the half or three-quarter box filter
// when the size is exactly that fraction, else nearest resampling.
IconPixels ScaledIconPixels(const std::uint32_t* source, std::uint32_t width, std::uint32_t height,
                            std::uint32_t new_width, std::uint32_t new_height);

// The icon of a loaded image at width x height (-1: the image's own side): the image
// is resampled when the size differs, then copied at gain 1.
IconPixels ImageFileIconPixels(const x::image<x::rgb8>& image, int width, int height);
