#include "core/kinds/io/image_handler.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Oxel {

int ImageHandler::GetModuleType() const { return type_image_handler; }
x::string ImageHandler::GetModuleName() const { return x::string("Null Image Handler"); }

bool ImageHandler::CanLoad(const x::string&) { return false; }
bool ImageHandler::CanSave(const x::string&) { return false; }
bool ImageHandler::IsHdrFile(const x::string&) { return false; }
bool ImageHandler::LoadBitmapWithAlpha(const x::string&, x::image<x::rgb8>&, x::image<std::uint8_t>&) {
    return false;
}
bool ImageHandler::LoadBitmap(const x::string&, x::image<x::rgb8>&) { return false; }
bool ImageHandler::LoadHdrImage(const x::string&, x::image<x::rgbf>&) { return false; }
bool ImageHandler::SaveBitmap(const x::string&, const x::image<x::rgb8>&) { return false; }

bool ImageHandler::SaveImage(const x::string& file, const x::float_image& image, PixelCallback callback,
                             std::int32_t reduction, bool) {
    x::image<x::rgb8> bitmap;
    if (!ConvertToBitmap(image, bitmap, callback, reduction)) return false;
    return SaveBitmap(file, bitmap);
}

x::shading_color ImageHandler::MapPixel(const x::shading_color& colour, float exposure, float gamma) {
    auto map = [exposure, gamma](float c) {
        if (c <= 0.0f) return 0.0f;
        float v = gamma == 1.0f ? exposure * c : exposure * std::pow(c, gamma);
        return std::min(v, 1.0f);
    };
    return x::shading_color(map(colour.r), map(colour.g), map(colour.b));
}

namespace {

// A sample's value in 0..1 and beyond as a byte: negative (and NaN) gives 0, the
// rest rounds to the nearest byte, at most 255.
inline std::uint8_t to_byte(float v) {
    if (!(v >= 0.0f)) return 0;
    float b = std::floor(255.0f * v + 0.5f);
    return b > 255.0f ? 255 : static_cast<std::uint8_t>(b);
}

// NaN counts as 0.
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// What a stored sample stands for: the sum divided by the weight, through the
// callback when there is one.
struct SampleMapping {
    float scale;
    PixelCallback callback;

    bool is_identity() const { return !callback && scale == 1.0f; }

    x::rgbf operator()(const x::rgbf& p) const {
        x::rgbf v{p.r * scale, p.g * scale, p.b * scale};
        if (!callback) return v;
        x::shading_color c = callback(x::shading_color(v.r, v.g, v.b));
        return {c.r, c.g, c.b};
    }
};

// Gives an owned destination the size; a borrowed one keeps its buffer and size.
// Answers the part that both share, which is what gets written.
void size_destination(x::image<x::rgb8>& bitmap, std::uint32_t rows, std::uint32_t columns,
                      std::uint32_t& out_rows, std::uint32_t& out_columns) {
    bitmap.resize(rows, columns);
    out_rows = bitmap.has_pixels() ? std::min(rows, bitmap.rows()) : 0;
    out_columns = bitmap.has_pixels() ? std::min(columns, bitmap.columns()) : 0;
}

// The radial cubic of the Mitchell-Netravali family, times 6 (the factor cancels).
inline double cubic_weight(double r, double b, double c) {
    if (r < 1.0) return (12 - 9 * b - 6 * c) * r * r * r + (-18 + 12 * b + 6 * c) * r * r + (6 - 2 * b);
    if (r < 2.0)
        return (-b - 6 * c) * r * r * r + (6 * b + 30 * c) * r * r + (-12 * b - 48 * c) * r + (8 * b + 24 * c);
    return 0.0;
}

void convert_direct(const x::float_image& image, x::image<x::rgb8>& bitmap, const SampleMapping& map) {
    std::uint32_t rows, columns;
    size_destination(bitmap, image.rows(), image.columns(), rows, columns);
    for (std::uint32_t y = 0; y < rows; ++y)
        for (std::uint32_t x = 0; x < columns; ++x) {
            x::rgbf v = map(image.at(x, y));
            bitmap.at(x, y) = {to_byte(v.r), to_byte(v.g), to_byte(v.b)};
        }
}

// Each output channel is the mean of the block's samples, each clamped to 0..1.
void reduce_by_box(const x::float_image& image, x::image<x::rgb8>& bitmap, const SampleMapping& map,
                std::uint32_t sx, std::uint32_t sy) {
    std::uint32_t rows, columns;
    size_destination(bitmap, image.rows() / sy, image.columns() / sx, rows, columns);
    const double k = 255.0 / (double(sx) * double(sy));
    auto byte = [k](double sum) {
        double b = std::floor(sum * k + 0.5);
        return b > 255.0 ? std::uint8_t(255) : static_cast<std::uint8_t>(b);
    };
    for (std::uint32_t Y = 0; Y < rows; ++Y)
        for (std::uint32_t X = 0; X < columns; ++X) {
            double r = 0, g = 0, b = 0;
            for (std::uint32_t y = Y * sy; y < Y * sy + sy; ++y)
                for (std::uint32_t x = X * sx; x < X * sx + sx; ++x) {
                    x::rgbf v = map(image.at(x, y));
                    r += clamp01(v.r), g += clamp01(v.g), b += clamp01(v.b);
                }
            bitmap.at(X, Y) = {byte(r), byte(g), byte(b)};
        }
}

// The radial cubic filter over the samples within two final pixels of each
// pixel's centre sample. The weights are tabulated once over the sample offsets;
// when samples need mapping, the rows a band of output rows reads are mapped once
// into a ring of rows.
void reduce_cubic(const x::float_image& image, x::image<x::rgb8>& bitmap, const SampleMapping& map,
                  std::uint32_t sx, std::uint32_t sy, double b, double c) {
    std::uint32_t rows, columns;
    size_destination(bitmap, image.rows() / sy, image.columns() / sx, rows, columns);
    if (rows == 0 || columns == 0) return;
    const std::uint32_t H = image.rows(), W = image.columns();

    // Offsets reach 2 final pixels less one sample, and never beyond the image.
    const std::int64_t Rx = std::min<std::int64_t>(2 * std::int64_t(sx) - 1, W - 1);
    const std::int64_t Ry = std::min<std::int64_t>(2 * std::int64_t(sy) - 1, H - 1);
    const std::size_t span = std::size_t(2 * Rx + 1);
    std::unique_ptr<float[]> table(new float[span * std::size_t(2 * Ry + 1)]);
    for (std::int64_t dy = -Ry; dy <= Ry; ++dy)
        for (std::int64_t dx = -Rx; dx <= Rx; ++dx) {
            double u = double(dx) / sx, v = double(dy) / sy;
            double r = std::sqrt(u * u + v * v);
            table[std::size_t(dy + Ry) * span + std::size_t(dx + Rx)] = float(cubic_weight(r, b, c));
        }

    const bool direct = map.is_identity();
    const std::uint32_t ring_rows = direct ? 0 : std::uint32_t(std::min<std::int64_t>(2 * Ry + 1, H));
    std::unique_ptr<x::rgbf[]> ring(direct ? nullptr : new x::rgbf[std::size_t(ring_rows) * W]);
    std::int64_t next_to_map = 0;
    auto row = [&](std::int64_t y) -> const x::rgbf* {
        if (direct) return image.pixels() + std::size_t(y) * image.stride();
        return ring.get() + std::size_t(y % ring_rows) * W;
    };

    for (std::uint32_t Y = 0; Y < rows; ++Y) {
        const std::int64_t cy = std::int64_t(Y) * sy + sy / 2;
        const std::int64_t lo = std::max<std::int64_t>(0, cy - Ry);
        const std::int64_t hi = std::min<std::int64_t>(H - 1, cy + Ry);
        if (!direct) {
            // A row leaves the ring only once every later band starts below it.
            for (std::int64_t y = std::max(next_to_map, lo); y <= hi; ++y) {
                const x::rgbf* in = image.pixels() + std::size_t(y) * image.stride();
                x::rgbf* out = ring.get() + std::size_t(y % ring_rows) * W;
                for (std::uint32_t x = 0; x < W; ++x) out[x] = map(in[x]);
            }
            next_to_map = std::max(next_to_map, hi + 1);
        }
        for (std::uint32_t X = 0; X < columns; ++X) {
            const std::int64_t cx = std::int64_t(X) * sx + sx / 2;
            const std::int64_t left = std::max<std::int64_t>(0, cx - Rx);
            const std::int64_t right = std::min<std::int64_t>(W - 1, cx + Rx);
            double sum = 0, r = 0, g = 0, bl = 0;
            for (std::int64_t y = lo; y <= hi; ++y) {
                const x::rgbf* samples = row(y);
                const float* weights = table.get() + std::size_t(y - cy + Ry) * span;
                for (std::int64_t x = left; x <= right; ++x) {
                    double w = weights[x - cx + Rx];
                    if (w == 0.0) continue;
                    const x::rgbf& v = samples[x];
                    sum += w;
                    r += w * clamp01(v.r), g += w * clamp01(v.g), bl += w * clamp01(v.b);
                }
            }
            auto byte = [sum](double s) {
                if (sum == 0.0) return std::uint8_t(0);
                s /= sum;
                if (s < 0.0) return std::uint8_t(0);
                if (255.0 * s > 255.0) return std::uint8_t(255);
                return static_cast<std::uint8_t>(std::floor(255.0 * s + 0.5));
            };
            bitmap.at(X, Y) = {byte(r), byte(g), byte(bl)};
        }
    }
}

}  // namespace

bool ImageHandler::ConvertToBitmap(const x::float_image& image, x::image<x::rgb8>& bitmap, PixelCallback callback,
                                   std::int32_t reduction) {
    if (!image.picture) return false;
    SampleMapping map{image.weight != 0.0 ? static_cast<float>(1.0 / image.weight) : 1.0f, callback};
    const std::uint32_t sx = image.supersampling_x, sy = image.supersampling_y;
    if (!image.has_pixels()) {
        // Nothing to read: an owned destination takes the empty size.
        std::uint32_t rows, columns;
        bool reduced = std::uint64_t(sx) * sy >= 2;
        size_destination(bitmap, reduced ? image.rows() / sy : image.rows(),
                         reduced ? image.columns() / sx : image.columns(), rows, columns);
        return true;
    }
    if (std::uint64_t(sx) * sy < 2) {
        convert_direct(image, bitmap, map);
    } else if (reduction == reduce_mitchell) {
        reduce_cubic(image, bitmap, map, sx, sy, 1.0 / 3.0, 1.0 / 3.0);
    } else if (reduction == reduce_catmull_rom) {
        reduce_cubic(image, bitmap, map, sx, sy, 0.0, 0.5);
    } else {
        reduce_by_box(image, bitmap, map, sx, sy);
    }
    return true;
}

}  // namespace Oxel
