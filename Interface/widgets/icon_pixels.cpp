/*
 * Makes icon buffers from flat colours, 8-bit and float images and textures, and rescales pixels
 * that are already packed. The fillers create the output buffer first and loop up to its own
 * width() and height(), not to the sides asked for, so a refused size or failed allocation yields
 * an empty buffer without a write through null. Source rows are reached through the image's
 * stride, while packed pixels are taken as rows without gaps. Rounding differs between the
 * fillers: some add a half before truncating, others scale by 256 and truncate, so their factors
 * cannot be exchanged.
 */
#include "Interface/widgets/icon_pixels.h"

#include "core/color/shadingcolor.h"
#include "core/shading/textures/texture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// A refused size or a failed allocation leaves the members at their defaults, both sides 0 and the
// pointer null; callers test data() to notice it.
IconPixels::IconPixels(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > MaximumIconSide || height > MaximumIconSide) return;
    // The zeros of calloc are what unwritten pixels show. The block must come from the malloc
    // family because the destructor, or whoever takes it from release(), frees it with free.
    data_ = static_cast<std::uint32_t*>(std::calloc(std::size_t(width) * height, sizeof(std::uint32_t)));
    if (!data_) return;
    // The sides are set only once the memory exists, so a non-zero side implies a usable pointer.
    // The loops of the fillers rely on this.
    width_ = width;
    height_ = height;
}

IconPixels::IconPixels(IconPixels&& other) noexcept
    : width_(other.width_), height_(other.height_), data_(other.data_) {
    // The source is emptied so that its destructor frees null and not the block that now belongs
    // here.
    other.width_ = other.height_ = 0;
    other.data_ = nullptr;
}

IconPixels& IconPixels::operator=(IconPixels&& other) noexcept {
    // Without this test a self-move would free the block and then clear the pointer, losing the
    // pixels.
    if (this != &other) {
        std::free(data_);
        width_ = other.width_;
        height_ = other.height_;
        data_ = other.data_;
        other.width_ = other.height_ = 0;
        other.data_ = nullptr;
    }
    return *this;
}

IconPixels::~IconPixels() { std::free(data_); }

// The sides are cleared too, so a caller that needs them must read them before the call.
std::uint32_t* IconPixels::release() noexcept {
    std::uint32_t* p = data_;
    data_ = nullptr;
    width_ = height_ = 0;
    return p;
}

std::uint32_t IconByte(float value) {
    // The negated test also catches NaN, for which a plain value <= 0 would be false. The cast
    // below then sees only values between 0 and 255, where float to integer conversion is defined.
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<std::uint32_t>(value);
}

namespace {

// Nearest sampling of a rows x columns source onto a w x h icon: icon row i takes
// source row i * rows / h (integer arithmetic, 64-bit so large sizes cannot wrap).
inline std::uint32_t scaled_index(std::uint32_t i, std::uint32_t source, std::uint32_t target) {
    // For i below target the result stays below source, so it is a valid index. Reducing 10 to 4
    // takes 0, 2, 5, 7; enlarging 2 to 5 takes 0, 0, 0, 1, 1. A target of 0 would divide by zero,
    // but the loops that call this do not run then.
    return static_cast<std::uint32_t>(std::uint64_t(i) * source / target);
}

}  // namespace

IconPixels ColorIconPixels(std::uint32_t width, std::uint32_t height, float r, float g, float b) {
    IconPixels out(width, height);
    // The half rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, which is cut
    // to 255.
    std::uint32_t pixel =
        PackIconPixel(IconByte(r * 255.0f + 0.5f), IconByte(g * 255.0f + 0.5f), IconByte(b * 255.0f + 0.5f));
    std::fill(out.data(), out.data() + std::size_t(out.width()) * out.height(), pixel);
    return out;
}

IconPixels RgbBitmapIconPixels(std::uint32_t width, std::uint32_t height, const x::image<x::rgb8>& image, float gain) {
    // An image without pixels gives opaque black at the requested size, not an empty buffer; past
    // this test row 0 and column 0 exist.
    if (!image.has_pixels() || image.rows() == 0 || image.columns() == 0)
        return ColorIconPixels(width, height, 0, 0, 0);
    IconPixels out(width, height);
    for (std::uint32_t i = 0; i < out.height(); ++i) {
        const x::rgb8* row = image.pixels() + image.stride() * scaled_index(i, image.rows(), out.height());
        for (std::uint32_t j = 0; j < out.width(); ++j) {
            const x::rgb8& p = row[scaled_index(j, image.columns(), out.width())];
            // At gain 1 the bytes pass unchanged without a trip through float. Otherwise they are
            // scaled, rounded and clamped: 101 at gain 0.5 gives 51, 200 at gain 1.5 gives 255.
            if (gain == 1.0f)
                out.at(j, i) = PackIconPixel(p.r, p.g, p.b);
            else
                out.at(j, i) = PackIconPixel(IconByte(p.r * gain + 0.5f), IconByte(p.g * gain + 0.5f),
                                             IconByte(p.b * gain + 0.5f));
        }
    }
    return out;
}

// Divides by the largest channel maximum and takes the square root, which lifts the dark values.
// One divisor serves all three channels, so their order of brightness is kept.
IconPixels FloatBitmapIconPixels(std::uint32_t width, std::uint32_t height, const x::float_bitmap& image, float) {
    float m = std::max({image.maximum.r, image.maximum.g, image.maximum.b});
    // The maximum is read from the image, not computed from its pixels. Zero, negative, NaN or
    // infinite, it cannot serve as a divisor, and the swatch is black.
    if (!image.has_pixels() || image.rows() == 0 || image.columns() == 0 || !(m > 0.0f) || !std::isfinite(m))
        return ColorIconPixels(width, height, 0, 0, 0);
    float s = 1.0f / m;
    // With a maximum of 4, a channel of 1 gives sqrt(0.25) * 256 + 0.5 = 128.5, stored as 128; the
    // maximum itself gives 256.5, clamped to 255. The test for c > 0 keeps negative values and NaN
    // away from the square root.
    auto byte = [s](float c) { return c > 0.0f ? IconByte(std::sqrt(c * s) * 256.0f + 0.5f) : 0u; };
    IconPixels out(width, height);
    for (std::uint32_t i = 0; i < out.height(); ++i) {
        const x::rgbf* row = image.pixels() + image.stride() * scaled_index(i, image.rows(), out.height());
        for (std::uint32_t j = 0; j < out.width(); ++j) {
            const x::rgbf& p = row[scaled_index(j, image.columns(), out.width())];
            out.at(j, i) = PackIconPixel(byte(p.r), byte(p.g), byte(p.b));
        }
    }
    return out;
}

IconPixels BitmapTextureIconPixels(std::uint32_t width, std::uint32_t height, const x::image<x::rgb8>* colour,
                                   const x::float_bitmap* float_bitmap, float gain) {
    if (colour) return RgbBitmapIconPixels(width, height, *colour, gain);
    if (float_bitmap) return FloatBitmapIconPixels(width, height, *float_bitmap, gain);
    // With neither image, a default-constructed bitmap takes the float path, whose guard turns a
    // bitmap without pixels into black.
    return FloatBitmapIconPixels(width, height, x::float_bitmap(), gain);
}

IconPixels TextureIconPixels(std::uint32_t width, std::uint32_t height, const x::texture* texture, float gain) {
    if (!texture) return ColorIconPixels(width, height, 0, 0, 0);
    IconPixels out(width, height);
    // Leaves before the divisions by width and height below, which would be by zero for an empty
    // buffer.
    if (!out.data()) return out;
    // With the factor 256 and truncation, at gain 1 a channel of 0.5 gives 128 and 1.0 gives 256,
    // clamped to 255.
    float k = gain * 256.0f;
    float du = 1.0f / float(out.width()), dv = 1.0f / float(out.height());
    // No half is added: the swatch shows the integer part of k c; a negative (or NaN)
    // channel shows as 0 rather than wrapping to white.
    auto byte = [k](float c) {
        float v = k * c;
        if (!(v >= 1.0f)) return 0u;
        return v >= 255.0f ? 255u : static_cast<std::uint32_t>(v);
    };
    for (std::uint32_t i = 0; i < out.height(); ++i)
        for (std::uint32_t j = 0; j < out.width(); ++j) {
            x::shading_color c;
            // The pixel's top-left corner in texture space.
            texture->evaluate_at(float(j) * du, float(i) * dv, 0.01f, c);
            out.at(j, i) = PackIconPixel(byte(c.r), byte(c.g), byte(c.b));
        }
    return out;
}

namespace {

inline std::uint32_t float_pixel(const x::rgbf& p, std::uint32_t alpha) {
    return PackIconPixel(IconByte(p.r * 255.0f + 0.5f), IconByte(p.g * 255.0f + 0.5f), IconByte(p.b * 255.0f + 0.5f),
                         alpha);
}

}  // namespace

// Without pixels the result is empty, unlike the swatches above, which turn black. An image with a
// side over MaximumIconSide also comes back empty.
IconPixels FloatImageIconPixels(const x::image<x::rgbf>& image) {
    if (!image.has_pixels()) return IconPixels();
    IconPixels out(image.columns(), image.rows());
    for (std::uint32_t i = 0; i < out.height(); ++i) {
        const x::rgbf* row = image.pixels() + image.stride() * i;
        for (std::uint32_t j = 0; j < out.width(); ++j) out.at(j, i) = float_pixel(row[j], 255);
    }
    return out;
}

IconPixels FloatImageNearestIconPixels(std::uint32_t width, std::uint32_t height, const x::image<x::rgbf>& image) {
    IconPixels out(width, height);
    // The buffer returned here has the requested size and stays zero-filled.
    if (!image.has_pixels() || image.rows() == 0 || image.columns() == 0) return out;
    for (std::uint32_t i = 0; i < out.height(); ++i) {
        const x::rgbf* row = image.pixels() + image.stride() * scaled_index(i, image.rows(), out.height());
        for (std::uint32_t j = 0; j < out.width(); ++j)
            out.at(j, i) = float_pixel(row[scaled_index(j, image.columns(), out.width())], 0);
    }
    return out;
}

bool FloatImageBoxFilteredIconPixels(const x::image<x::rgbf>& image, std::uint32_t fx, std::uint32_t fy,
                                     IconPixels& out) {
    if (fx == 0 || fy == 0) return false;
    // Division drops what does not fill a block: 10 columns at fx = 4 give 2, and columns 8 and 9
    // are never read. An image without pixels, or smaller than one block, gives an empty buffer
    // while the function still returns true, so callers must test data() as well.
    out = IconPixels(image.has_pixels() ? image.columns() / fx : 0, image.has_pixels() ? image.rows() / fy : 0);
    // Averages and scales to bytes in one step: for 2 x 2 blocks k is 63.75, so a sum of 2 gives
    // 127.5, rounded to 128.
    float k = 255.0f / float(fx * fy);
    auto byte = [k](float sum) {
        float v = k * sum;
        return v > 255.0f ? 255u : IconByte(v + 0.5f);
    };
    // Each sample is clamped before it is summed, so one very bright pixel cannot whiten its whole
    // block: 10, 0, 0, 0 in a 2 x 2 block gives 64, not 255. NaN counts as 0.
    auto unit = [](float c) { return c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f; };
    for (std::uint32_t i = 0; i < out.height(); ++i)
        for (std::uint32_t j = 0; j < out.width(); ++j) {
            float r = 0, g = 0, b = 0;
            for (std::uint32_t y = 0; y < fy; ++y) {
                const x::rgbf* row = image.pixels() + image.stride() * (std::size_t(i) * fy + y) + std::size_t(j) * fx;
                for (std::uint32_t x = 0; x < fx; ++x) {
                    r += unit(row[x].r);
                    g += unit(row[x].g);
                    b += unit(row[x].b);
                }
            }
            out.at(j, i) = PackIconPixel(byte(r), byte(g), byte(b));
        }
    return true;
}

IconPixels HalfSizeIconPixels(const std::uint32_t* source, std::uint32_t width, std::uint32_t height) {
    // The last column or row of an odd side is dropped, which keeps 2 * j + 1 and the row below
    // inside the source.
    IconPixels out(width / 2, height / 2);
    if (!source) return out;
    // The four channels of a packed pixel are summed at once: each byte, widened to
    // 16 bits by the masks, holds the sum of four bytes without overflow.
    auto spread = [](std::uint32_t p) {
        // From the low end, the 16-bit lanes hold red, blue, green and alpha.
        return std::uint64_t(p & 0x00ff00ffu) | std::uint64_t(p & 0xff00ff00u) << 24;
    };
    for (std::uint32_t i = 0; i < out.height(); ++i) {
        const std::uint32_t* a = source + std::size_t(2 * i) * width;
        const std::uint32_t* b = a + width;
        for (std::uint32_t j = 0; j < out.width(); ++j) {
            std::uint64_t sum = spread(a[2 * j]) + spread(a[2 * j + 1]) + spread(b[2 * j]) + spread(b[2 * j + 1]);
            // The shift divides each lane by 4, rounding down, but also pushes the two lowest bits
            // of a lane into the top of the one below; the mask clears them.
            sum = (sum >> 2) & 0x00ff00ff00ff00ffull;
            out.at(j, i) = std::uint32_t(sum & 0x00ff00ffu) | std::uint32_t(sum >> 24 & 0xff00ff00u);
        }
    }
    return out;
}

// Each group of 4 x 4 source pixels becomes 3 x 3. Along a side, output pixel n of a group mixes
// source pixels n and n + 1 in the ratios 3:1, 2:2 and 1:3, the shares it covers of each. Sides
// that are no multiple of 4 stay in range: a width of 7 gives 5 columns, the last reading columns
// 5 and 6.
IconPixels ThreeQuarterIconPixels(const std::uint32_t* source, std::uint32_t width, std::uint32_t height) {
    IconPixels out(3 * width / 4, 3 * height / 4);
    if (!source) return out;
    static const std::uint32_t first[3] = {3, 2, 1};
    for (std::uint32_t i = 0; i < out.height(); ++i) {
        std::uint32_t a = i % 3, row0 = 4 * (i / 3) + a;
        for (std::uint32_t j = 0; j < out.width(); ++j) {
            std::uint32_t b = j % 3, column0 = 4 * (j / 3) + b;
            // The products of the row and column weights add up to 16, for example 9, 3, 3, 1 in a
            // group's first corner.
            const std::uint32_t w[4] = {first[a] * first[b], first[a] * (4 - first[b]),
                                        (4 - first[a]) * first[b], (4 - first[a]) * (4 - first[b])};
            const std::uint32_t p[4] = {source[std::size_t(row0) * width + column0],
                                        source[std::size_t(row0) * width + column0 + 1],
                                        source[std::size_t(row0 + 1) * width + column0],
                                        source[std::size_t(row0 + 1) * width + column0 + 1]};
            std::uint32_t pixel = 0;
            for (std::uint32_t shift = 0; shift < 32; shift += 8) {
                std::uint32_t sum = 0;
                for (int n = 0; n < 4; ++n) sum += w[n] * (p[n] >> shift & 0xffu);
                // The sum is at most 16 * 255, so the quotient fits its byte and cannot spill into
                // the next channel.
                pixel |= (sum / 16) << shift;
            }
            out.at(j, i) = pixel;
        }
    }
    return out;
}

IconPixels ResampledIconPixels(const std::uint32_t* source, std::uint32_t width, std::uint32_t height,
                               std::uint32_t new_width, std::uint32_t new_height) {
    IconPixels out(new_width, new_height);
    if (!source || width == 0 || height == 0) return out;
    for (std::uint32_t i = 0; i < out.height(); ++i) {
        const std::uint32_t* row = source + std::size_t(scaled_index(i, height, out.height())) * width;
        for (std::uint32_t j = 0; j < out.width(); ++j) out.at(j, i) = row[scaled_index(j, width, out.width())];
    }
    return out;
}

IconPixels CopiedIconPixels(const std::uint32_t* source, std::uint32_t width, std::uint32_t height) {
    IconPixels out(width, height);
    if (source && out.data()) std::copy(source, source + std::size_t(width) * height, out.data());
    return out;
}

// Both sides must match a fraction exactly for a box filter: 32 x 32 to 16 x 16 is halved, but 33
// x 33 to 16 x 16, or 32 x 32 to 16 x 32, takes nearest pixels. The products are 64-bit so that
// large sides cannot wrap into a false match.
IconPixels ScaledIconPixels(const std::uint32_t* source, std::uint32_t width, std::uint32_t height,
                            std::uint32_t new_width, std::uint32_t new_height) {
    if (new_width == width && new_height == height) return CopiedIconPixels(source, width, height);
    if (2 * std::uint64_t(new_width) == width && 2 * std::uint64_t(new_height) == height)
        return HalfSizeIconPixels(source, width, height);
    if (4 * std::uint64_t(new_width) == 3 * std::uint64_t(width) &&
        4 * std::uint64_t(new_height) == 3 * std::uint64_t(height))
        return ThreeQuarterIconPixels(source, width, height);
    return ResampledIconPixels(source, width, height, new_width, new_height);
}

IconPixels ImageFileIconPixels(const x::image<x::rgb8>& image, int width, int height) {
    if (!image.has_pixels() || image.rows() == 0 || image.columns() == 0) return IconPixels();
    // A negative width other than -1 becomes a huge unsigned number here, matches no ordinary
    // side, and is then raised to 0 and refused below.
    bool own_width = width == -1 || std::uint32_t(width) == image.columns();
    bool own_height = height == -1 || std::uint32_t(height) == image.rows();
    if (own_width && own_height) return RgbBitmapIconPixels(image.columns(), image.rows(), image, 1.0f);
    std::uint32_t columns = width == -1 ? image.columns() : std::uint32_t(std::max(width, 0));
    std::uint32_t rows = height == -1 ? image.rows() : std::uint32_t(std::max(height, 0));
    // Tested before resampling, so that an absurd size costs neither the work nor the memory of
    // the intermediate image.
    if (columns == 0 || rows == 0 || columns > MaximumIconSide || rows > MaximumIconSide) return IconPixels();
    x::image<x::rgb8> resampled;
    // The resampler takes rows before columns, the reverse of the width and height order used
    // elsewhere here.
    ResampleRgbImage(image, resampled, rows, columns, false, false);
    return RgbBitmapIconPixels(columns, rows, resampled, 1.0f);
}
