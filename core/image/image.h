// Raster images of the engine: 8-bit RGB bitmaps and icons, one-byte alpha channels
// and float RGB render targets, all one template over the pixel type.
//
// An image is a storage header (element count * 2, bit 0 set when the pixels are
// borrowed: a view over someone else's buffer that this image never frees or
// replaces), the pixel pointer, rows, columns and a row gap (elements stored after
// each row). Pixel (x, y) is element x + y * (columns + row gap); row 0 is the first
// row in memory.
#pragma once

#include "core/base/iconnector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace x {

// An 8-bit colour pixel: red, green and blue bytes, in the order the image
// handler delivered them.
struct rgb8 {
    std::uint8_t r = 0, g = 0, b = 0;
};

// A float colour pixel, and the colour that image samplers answer.
struct rgbf {
    float r = 0, g = 0, b = 0;
};

static_assert(sizeof(rgb8) == 3, "3-byte pixels");
static_assert(sizeof(rgbf) == 12, "12-byte pixels");

namespace detail {

// std::floor without a library call (the baseline instruction set has no rounding
// instruction): the same value for every float, NaN and infinities included. Floats
// of magnitude 2^23 and more are integers already.
inline float floor_float(float x) {
    if (!(std::fabs(x) < 8388608.0f)) return x;
    float t = static_cast<float>(static_cast<std::int32_t>(x));
    return t > x ? t - 1.0f : t;
}

// Unscaled channel values of one pixel; a one-byte pixel answers its value three times.
inline rgbf channels(std::uint8_t p) {
    float v = p;
    return {v, v, v};
}
inline rgbf channels(const rgb8& p) { return {float(p.r), float(p.g), float(p.b)}; }
inline rgbf channels(const rgbf& p) { return p; }

// One axis of a bilinear sample: the near pixel i0, the far pixel i1 and the far
// pixel's weight t. Pixel centres lie at half-integer positions: a coordinate at a
// pixel's centre gives that pixel as i0 with t = 0.
struct axis_sample {
    std::uint32_t i0, i1;
    float t;
};

// Tiling: the coordinate's fractional part. A fraction that is not finite or rounds
// up to 1 (tiny negative coordinates) is taken as 0, which lands on the same pixels
// as the remainder modulo n would, and keeps the index conversions defined.
inline axis_sample wrap_axis(float u, std::uint32_t n) {
    float f = u - floor_float(u);
    if (!(f >= 0.0f && f < 1.0f)) f = 0.0f;
    float p = f * static_cast<float>(n) + 0.5f;
    float k = floor_float(p);
    std::uint32_t i1 = static_cast<std::uint32_t>(k);
    if (i1 >= n) i1 -= n;
    return {i1 == 0 ? n - 1 : i1 - 1, i1, p - k};
}

// Clamping to [0, 1]; NaN counts as 0.
inline axis_sample clamp_axis(float u, std::uint32_t n) {
    if (!(u > 0.0f)) u = 0.0f;
    else if (u > 1.0f) u = 1.0f;
    float p = u * static_cast<float>(n) + 0.5f;
    float k = floor_float(p);
    std::uint32_t l = static_cast<std::uint32_t>(k);
    return {l == 0 ? 0 : l - 1, std::min(l, n - 1), p - k};
}

inline axis_sample sample_axis(float u, std::uint32_t n, bool wrap) {
    return wrap ? wrap_axis(u, n) : clamp_axis(u, n);
}

// Nearest pixel index along one axis: floor(frac(u) n) mod n when tiling, else
// min(floor(clamp(u) n), n - 1).
inline std::uint32_t nearest_index(float u, std::uint32_t n, bool wrap) {
    float f;
    if (wrap) {
        f = u - floor_float(u);
        if (!(f >= 0.0f && f < 1.0f)) f = 0.0f;
    } else {
        f = u > 0.0f ? (u < 1.0f ? u : 1.0f) : 0.0f;
    }
    std::uint32_t i = static_cast<std::uint32_t>(f * static_cast<float>(n));  // f n >= 0: truncation is floor
    if (i >= n) i = wrap ? i - n : n - 1;
    return i;
}

}  // namespace detail

template <class Pixel>
class image {
public:
    using pixel_type = Pixel;

    image() noexcept = default;
    image(const image& other) { *this = other; }
    image(image&& other) noexcept
        : header_(other.header_), pixels_(other.pixels_), rows_(other.rows_),
          columns_(other.columns_), row_gap_(other.row_gap_) {
        other.forget();
    }
    ~image() { release(); }

    // A view over rows * (columns + row gap) pixels that outlive the image.
    static image borrow(Pixel* pixels, std::uint32_t rows, std::uint32_t columns,
                        std::uint32_t row_gap = 0) noexcept {
        image view;
        if (!pixels) return view;
        view.header_ = std::size_t(rows) * (std::size_t(columns) + row_gap) * 2 | 1u;
        view.pixels_ = pixels;
        view.rows_ = rows;
        view.columns_ = columns;
        view.row_gap_ = row_gap;
        return view;
    }

    // A borrowed destination keeps its buffer and size and receives the overlapping
    // block; otherwise the destination takes the source's size, packed (row gap 0),
    // in its own buffer when the element counts agree, else in a new one.
    image& operator=(const image& other) {
        if (this == &other) return *this;
        if (is_borrowed()) {
            if (other.pixels_)
                copy_block(pixels_, other.pixels_, std::min(rows_, other.rows_),
                           std::min(columns_, other.columns_), stride(), other.stride());
            return *this;
        }
        std::size_t n = other.element_count();
        if (n != element_count()) {
            Pixel* fresh = n ? new Pixel[n]() : nullptr;
            release();
            pixels_ = fresh;
            header_ = n * 2;
        }
        if (other.pixels_ && pixels_)
            copy_block(pixels_, other.pixels_, other.rows_, other.columns_, other.columns_,
                       other.stride());
        rows_ = other.rows_;
        columns_ = other.columns_;
        row_gap_ = 0;
        return *this;
    }
    image& operator=(image&& other) noexcept {
        if (this == &other) return *this;
        // A view keeps its buffer, and a borrowed source must stay a view of its owner.
        if (is_borrowed() || other.is_borrowed()) return *this = static_cast<const image&>(other);
        std::swap(header_, other.header_);
        std::swap(pixels_, other.pixels_);
        std::swap(rows_, other.rows_);
        std::swap(columns_, other.columns_);
        std::swap(row_gap_, other.row_gap_);
        return *this;
    }

    // Copies rows x n elements between two strided blocks (strides in elements); the
    // blocks may overlap.
    static void copy_block(Pixel* destination, const Pixel* source, std::size_t rows,
                           std::size_t n, std::size_t destination_stride,
                           std::size_t source_stride);

    // Drops the pixels (freeing them unless borrowed): an owned empty image after.
    void clear() noexcept {
        release();
        forget();
    }

    // Gives an owned image these sides, packed, reallocating only when the element
    // count changes (new pixels are zero). A borrowed image keeps its buffer and size
    // and answers whether they are the ones asked for.
    bool resize(std::uint32_t rows, std::uint32_t columns) {
        if (is_borrowed()) return rows == rows_ && columns == columns_;
        std::size_t n = std::size_t(rows) * columns;
        if (n != element_count()) {
            Pixel* fresh = n ? new Pixel[n]() : nullptr;
            release();
            pixels_ = fresh;
            header_ = n * 2;
        }
        rows_ = rows;
        columns_ = columns;
        row_gap_ = 0;
        return true;
    }

    // Bilinear sample (below) of an 8-bit image scaled to 0..1 per channel, of a float
    // image unscaled; a one-byte image answers its value in all three channels.
    rgbf sample_rgb(float u, float v, bool wrap_u, bool wrap_v) const {
        rgbf c = bilinear(u, v, wrap_u, wrap_v);
        if (!std::is_same<Pixel, rgbf>::value) {
            const float k = 1.0f / 255.0f;
            c.r *= k, c.g *= k, c.b *= k;
        }
        return c;
    }

    // The unscaled bilinear blend: u runs across the columns, v down the rows; each
    // axis tiles or clamps; the image without pixels gives black.
    rgbf bilinear(float u, float v, bool wrap_u, bool wrap_v) const {
        if (!pixels_ || rows_ == 0 || columns_ == 0) return {};
        detail::axis_sample a = detail::sample_axis(u, columns_, wrap_u);
        detail::axis_sample b = detail::sample_axis(v, rows_, wrap_v);
        std::size_t w = stride();
        const Pixel* row0 = pixels_ + b.i0 * w;
        const Pixel* row1 = pixels_ + b.i1 * w;
        rgbf p00 = detail::channels(row0[a.i0]), p01 = detail::channels(row1[a.i0]);
        rgbf p10 = detail::channels(row0[a.i1]), p11 = detail::channels(row1[a.i1]);
        float s = b.t, t = a.t;
        float w00 = (1 - s) * (1 - t), w01 = s * (1 - t), w10 = t * (1 - s), w11 = s * t;
        return {w00 * p00.r + w01 * p01.r + w10 * p10.r + w11 * p11.r,
                w00 * p00.g + w01 * p01.g + w10 * p10.g + w11 * p11.g,
                w00 * p00.b + w01 * p01.b + w10 * p10.b + w11 * p11.b};
    }

    std::size_t header() const noexcept { return header_; }
    bool is_borrowed() const noexcept { return header_ & 1u; }
    std::size_t element_count() const noexcept { return header_ >> 1; }
    bool has_pixels() const noexcept { return pixels_ != nullptr; }
    Pixel* pixels() noexcept { return pixels_; }
    const Pixel* pixels() const noexcept { return pixels_; }
    std::uint32_t rows() const noexcept { return rows_; }
    std::uint32_t columns() const noexcept { return columns_; }
    std::uint32_t row_gap() const noexcept { return row_gap_; }
    // Stored row length in elements.
    std::size_t stride() const noexcept { return std::size_t(columns_) + row_gap_; }
    std::size_t pixel_count() const noexcept { return std::size_t(rows_) * columns_; }
    Pixel& at(std::uint32_t column, std::uint32_t row) noexcept { return pixels_[column + row * stride()]; }
    const Pixel& at(std::uint32_t column, std::uint32_t row) const noexcept {
        return pixels_[column + row * stride()];
    }

private:
    void release() noexcept {
        if (pixels_ && !is_borrowed()) delete[] pixels_;
    }
    void forget() noexcept {
        header_ = 0;
        pixels_ = nullptr;
        rows_ = columns_ = row_gap_ = 0;
    }

    std::size_t header_ = 0;
    Pixel* pixels_ = nullptr;
    std::uint32_t rows_ = 0;
    std::uint32_t columns_ = 0;
    std::uint32_t row_gap_ = 0;
};

template <class Pixel>
void image<Pixel>::copy_block(Pixel* destination, const Pixel* source, std::size_t rows,
                              std::size_t n, std::size_t destination_stride,
                              std::size_t source_stride) {
    if (rows == 0 || n == 0 || (destination == source && destination_stride == source_stride)) return;
    // Integer addresses: the two blocks may belong to different objects.
    auto at = [](const Pixel* p) { return reinterpret_cast<std::uintptr_t>(p); };
    std::uintptr_t d = at(destination), s = at(source);
    std::uintptr_t d_end = at(destination + rows * destination_stride);
    std::uintptr_t s_end = at(source + rows * source_stride);
    auto forwards = [&] {
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < n; ++j)
                destination[i * destination_stride + j] = source[i * source_stride + j];
    };
    if (d >= s && (destination_stride >= source_stride || d >= s_end)) {
        for (std::size_t i = rows; i-- > 0;)
            for (std::size_t j = n; j-- > 0;)
                destination[i * destination_stride + j] = source[i * source_stride + j];
        return;
    }
    if (d <= s && (source_stride >= destination_stride || s >= d_end)) {
        forwards();
        return;
    }
    // The rows interleave: go through a packed temporary block.
    std::unique_ptr<Pixel[]> temp(new Pixel[rows * n]());
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < n; ++j) temp[i * n + j] = source[i * source_stride + j];
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < n; ++j) destination[i * destination_stride + j] = temp[i * n + j];
}

// The render target: pixels hold weighted sums, and the image's value is the pixels
// divided by the weight when the weight is not 0. The super-sampling factors are
// stored columns (rows) per final pixel; picture is set while the image holds a
// finished or displayable picture.
class float_image : public image<rgbf> {
public:
    // Turns accumulated sums into averages: pixels are scaled by 1 / weight (as a
    // float) when the weight is positive and not 1; the weight is 1 afterwards.
    void normalize() noexcept {
        if (weight > 0 && weight != 1.0) {
            float f = static_cast<float>(1.0 / weight);
            rgbf* p = pixels();
            for (std::size_t i = 0, n = element_count(); i < n; ++i) store(p[i], {p[i].r * f, p[i].g * f, p[i].b * f});
        }
        set_shared_weight(1.0);
    }

    // The display reads the render image while render threads write it. Pixels, the
    // weight and the picture flag written during a render go through these relaxed
    // atomic accesses (plain moves on the machine); the flag also publishes a freshly
    // sized and cleared image to the reader.
    static rgbf load(const rgbf& p) noexcept {
        rgbf out;
        __atomic_load(&p.r, &out.r, __ATOMIC_RELAXED);
        __atomic_load(&p.g, &out.g, __ATOMIC_RELAXED);
        __atomic_load(&p.b, &out.b, __ATOMIC_RELAXED);
        return out;
    }
    static void store(rgbf& p, rgbf v) noexcept {
        __atomic_store(&p.r, &v.r, __ATOMIC_RELAXED);
        __atomic_store(&p.g, &v.g, __ATOMIC_RELAXED);
        __atomic_store(&p.b, &v.b, __ATOMIC_RELAXED);
    }
    double shared_weight() const noexcept {
        double w;
        __atomic_load(&weight, &w, __ATOMIC_RELAXED);
        return w;
    }
    void set_shared_weight(double w) noexcept { __atomic_store(&weight, &w, __ATOMIC_RELAXED); }
    bool shown_picture() const noexcept { return __atomic_load_n(&picture, __ATOMIC_ACQUIRE); }
    void set_shown_picture(bool shown) noexcept { __atomic_store_n(&picture, shown, __ATOMIC_RELEASE); }

    // The sides, the buffer and the super-sampling factors change only while no reader
    // of another thread looks at them. A reader (the window's display of a running
    // render) asks begin_reading first, and reads only when it answers true, until
    // end_reading; a render hides the picture with hide_from_readers before it sets
    // them and shows it again once the image is cleared. Both sides use one order of
    // the flag and the count, so that either the render sees the reader or the reader
    // sees the picture hidden.
    bool begin_reading() const noexcept {
        __atomic_add_fetch(&readers, 1, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(&picture, __ATOMIC_SEQ_CST)) return true;
        end_reading();
        return false;
    }
    void end_reading() const noexcept { __atomic_sub_fetch(&readers, 1, __ATOMIC_SEQ_CST); }
    // Hides the picture and waits for the readers in the middle of a look to finish it
    // (a display of at most a frame).
    void hide_from_readers() noexcept {
        __atomic_store_n(&picture, false, __ATOMIC_SEQ_CST);
        while (__atomic_load_n(&readers, __ATOMIC_SEQ_CST) != 0) std::this_thread::yield();
    }

    double weight = 1.0;
    std::uint32_t supersampling_x = 1;
    std::uint32_t supersampling_y = 1;
    bool picture = false;
    // Readers between begin_reading and end_reading.
    mutable int readers = 0;
};

// A high-dynamic-range bitmap with its per-channel mean and maximum (the maximum
// taken over all pixels and 0); the loader fills both.
class float_bitmap : public image<rgbf> {
public:
    rgbf average;
    rgbf maximum;
};

}  // namespace x

// An empty float-bitmap handle reads as an empty bitmap: no pixels, zero average and
// maximum.
OXEL_DEFAULT_INSTANCE(x::float_bitmap)

// Resamples an 8-bit RGB image to rows x columns: each target pixel is the bilinear
// sample of the source at its centre, with the two tiling flags, each channel taken
// to the nearest byte. An owned target is resized; a borrowed target keeps its buffer
// and size and receives what overlaps.
void ResampleRgbImage(const x::image<x::rgb8>& source, x::image<x::rgb8>& target,
                      std::uint32_t rows, std::uint32_t columns, bool wrap_u, bool wrap_v);
