/*
 * Converts a float render into packed 8-bit pixels for the screen. BuildDisplayImage works out how
 * many render pixels make one display pixel and picks a path: a plain copy, a block average or a
 * cubic filter. The copy and the average hash the render rows of each display row and convert
 * again just those that changed, while the filter redoes the whole picture. The thumbnail and the
 * bloom are separate entry points that share the same tone curve snapshot, Toner. Pixels, row
 * hashes and lookup tables live in a DisplayBuffers that the caller keeps between calls, since
 * reuse depends on what the last call left there.
 */
#include "Interface/render/display_image.h"

#include "Interface/render/tone_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The functions below work on the DisplayBuffers passed to them and take no lock, so two calls
// must not use the same one at once.
DisplayBuffers DisplayImageBuffers;

// A conversion with valid unset equals nothing, not even itself, so clearing that flag is enough
// to force every row to be converted again.
bool DisplayBuffers::Conversion::operator==(const Conversion& o) const {
    // Settings compared bit for bit: a NaN setting never matches, and is converted afresh.
    return valid && o.valid && pixels == o.pixels && path == o.path && fx == o.fx && fy == o.fy &&
           width == o.width && height == o.height && method == o.method && exposure == o.exposure &&
           gamma == o.gamma && reverseGamma == o.reverseGamma && darkMultiplier == o.darkMultiplier &&
           brightMultiplier == o.brightMultiplier && reverseCorrection == o.reverseCorrection && scale == o.scale;
}

namespace {

// Direct rule: a channel on the 0..1 scale; NaN counts as 0.
inline std::uint32_t direct_byte(float c) {
    // Rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. The range tests come before the cast because
    // casting a float outside the integer's range is undefined, and the negated test also catches
    // NaN.
    float v = c * 255.0f + 0.5f;
    if (!(v >= 0.0f)) return 0;
    if (v > 255.0f) return 255;
    return static_cast<std::uint32_t>(v);
}

// Scaled rule: a value already on the 0..255 scale.
inline std::uint32_t scaled_byte(float v) {
    if (!(v >= 0.0f)) return 0;
    if (v > 255.0f) return 255;
    return static_cast<std::uint32_t>(v + 0.5f);
}

// NaN fails the first comparison and becomes 0, so one bad sample cannot spoil the sum of a whole
// block or filter window.
inline float clamp01(float c) { return c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f; }

template <class T>
void size_buffer(std::vector<T>& buffer, std::size_t n) {
    // With an unchanged size the old contents stay, which the row reuse relies on. With a new
    // size, clear() comes first so that no old value survives the resize.
    if (buffer.size() != n) {
        buffer.clear();
        buffer.resize(n);  // zero-filled
    }
}

// Copies the bit pattern, so -0 and +0 differ here although they compare equal as floats.
inline std::uint32_t bits(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// Every channel +0: a pixel the render has not reached yet.
inline bool unrendered(const x::rgbf& p) { return (bits(p.r) | bits(p.g) | bits(p.b)) == 0; }

// Reads the tone settings once, when constructed, so a change made during a conversion cannot
// split the picture between two curves. The member order matters: black is computed from curve and
// scale and must be declared after them.
struct Toner {
    ToneCurve curve = ToneCurve::FromState();
    float scale = DisplayToneState.displayScale.load(std::memory_order_relaxed);
    // What the curve makes of an unrendered pixel, worked out once: the first refresh
    // of a render converts a picture that is mostly such pixels.
    x::rgbf black = ToneMapPixel(curve, scale, x::rgbf{});
    x::rgbf operator()(const x::rgbf& pixel) const {
        const x::rgbf p = x::float_image::load(pixel);
        return unrendered(p) ? black : ToneMapPixel(curve, scale, p);
    }
};

// Needs fx = fy = 1: it writes image.columns() pixels, which equals the display width only then.
void direct_row(const x::float_image& image, const Toner& tone, std::uint32_t y, std::uint32_t* out) {
    for (std::uint32_t x = 0; x < image.columns(); ++x) {
        x::rgbf c = tone(image.at(x, y));
        *out++ = DisplayPixel(direct_byte(c.r), direct_byte(c.g), direct_byte(c.b));
    }
}

// Display row y of the box path: each pixel the average of its fx x fy block.
void box_row(const x::float_image& image, const Toner& tone, std::uint32_t fx, std::uint32_t fy, std::uint32_t dw,
             std::uint32_t y, std::uint32_t* out) {
    // Takes the block's sum straight to 0..255. A 2 x 2 block with samples 1, 1, 0, 0 sums to 2;
    // times 63.75 that is 127.5, stored as 128.
    const float scale = 255.0f / static_cast<float>(fx * fy);
    for (std::uint32_t x = 0; x < dw; ++x) {
        float r = 0, g = 0, b = 0;
        for (std::uint32_t j = y * fy; j < y * fy + fy; ++j)
            for (std::uint32_t i = x * fx; i < x * fx + fx; ++i) {
                x::rgbf c = tone(image.at(i, j));
                // Samples are toned and clamped before they are averaged, so one sample of 10 in a
                // block counts as 1 and cannot turn the whole display pixel white.
                r += clamp01(c.r), g += clamp01(c.g), b += clamp01(c.b);
            }
        *out++ = DisplayPixel(scaled_byte(r * scale), scaled_byte(g * scale), scaled_byte(b * scale));
    }
}

// The print of render rows y0 .. y0 + n - 1: a 64-bit hash of their pixels' bits, in
// four independent lanes (a refresh prints the whole picture, so its speed counts).
std::uint64_t row_print(const x::float_image& image, std::uint32_t y0, std::uint32_t n) {
    constexpr std::uint64_t k = 0x9e3779b97f4a7c15ull;
    // Three lanes hash one colour channel each and start from different values, so a grey row does
    // not give three equal hashes. The fourth counts pixels.
    std::uint64_t h[4] = {1, 2, 3, 4};
    auto mix = [](std::uint64_t a, std::uint32_t w) {
        a = (a ^ w) * k;
        return a ^ (a >> 29);
    };
    const std::uint32_t W = image.columns();
    for (std::uint32_t y = y0; y < y0 + n; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            const x::rgbf c = x::float_image::load(image.at(x, y));
            h[0] = mix(h[0], bits(c.r));
            h[1] = mix(h[1], bits(c.g));
            h[2] = mix(h[2], bits(c.b));
            h[3] += 1;
        }
    // Folds the lanes into one value, each in two halves because mix takes 32 bits at a time.
    std::uint64_t out = h[3];
    for (int i = 0; i < 3; ++i) out = mix(mix(out, static_cast<std::uint32_t>(h[i])), static_cast<std::uint32_t>(h[i] >> 32));
    return out;
}

// Records everything besides the pixel values that decides the output. A new setting that affects
// the picture must be added here and in operator==, or unchanged rows would keep pixels made with
// the old value.
DisplayBuffers::Conversion conversion_of(const x::float_image& image, DisplayPath path, std::uint32_t fx,
                                         std::uint32_t fy, std::uint32_t dw, std::uint32_t dh, const Toner& tone) {
    DisplayBuffers::Conversion c;
    c.valid = true;
    c.pixels = image.pixels();
    c.path = static_cast<int>(path);
    c.fx = fx, c.fy = fy, c.width = dw, c.height = dh;
    c.method = tone.curve.method;
    c.exposure = tone.curve.exposure, c.gamma = tone.curve.gamma, c.reverseGamma = tone.curve.reverseGamma;
    c.darkMultiplier = tone.curve.darkMultiplier, c.brightMultiplier = tone.curve.brightMultiplier;
    c.reverseCorrection = tone.curve.reverseCorrection;
    c.scale = tone.scale;
    return c;
}

// The box and direct paths: the rows whose print changed (every row when the
// conversion's settings changed), reported in result.
void changed_rows(const x::float_image& image, const Toner& tone, DisplayPath path, std::uint32_t fx,
                  std::uint32_t fy, std::uint32_t dw, std::uint32_t dh, DisplayBuffers& buffers,
                  DisplayResult& result) {
    const DisplayBuffers::Conversion now = conversion_of(image, path, fx, fy, dw, dh, tone);
    // Rows may be kept only if displayPixels and rowPrints both come from a conversion with these
    // same settings.
    const bool reuse = buffers.converted == now;
    buffers.converted = now;
    // first = dh stands for no changed row.
    std::uint32_t first = dh, last = 0;
    for (std::uint32_t y = 0; y < dh; ++y) {
        // Printed before it is read for display: a pixel written in between changes
        // the next print, and the row is converted again then.
        const std::uint64_t print = row_print(image, y * fy, fy);
        if (reuse && buffers.rowPrints[y] == print) continue;
        buffers.rowPrints[y] = print;
        std::uint32_t* out = buffers.displayPixels.data() + std::size_t(y) * dw;
        if (path == DisplayPath::direct)
            direct_row(image, tone, y, out);
        else
            box_row(image, tone, fx, fy, dw, y, out);
        first = std::min(first, y);
        last = y;
    }
    // Reports one span from the first to the last changed row, unchanged ones between them
    // included: changes in rows 3 and 7 give firstChanged 3 and changedRows 5.
    if (first < dh) {
        result.firstChanged = first;
        result.changedRows = last - first + 1;
    }
}

// The cubic of the reconstruction filter, times 6, at distance d (in display pixels).
inline float cubic6(float d, float B, float C) {
    // Expects d below 2, which the caller checks. Both pieces give B at d = 1, and the second
    // falls to 0 at d = 2. With B = 0 and C = 0.5 the value is 6 at the centre and -0.375 at 1.5.
    // The factor 6 cancels when the caller divides by the sum of the weights.
    if (d < 1.0f)
        return (12 - 9 * B - 6 * C) * d * d * d + (-18 + 12 * B + 6 * C) * d * d + (6 - 2 * B);
    return (-B - 6 * C) * d * d * d + (6 * B + 30 * C) * d * d + (-12 * B - 48 * C) * d + (8 * B + 24 * C);
}

void filter_path(const x::float_image& image, const Toner& tone, std::uint32_t fx, std::uint32_t fy,
                 std::uint32_t dw, std::uint32_t dh, std::int32_t reconstruction, DisplayBuffers& buffers,
                 DisplayResult& result) {
    // A value of 1 selects the Mitchell filter (B = C = 1/3), and other values select Catmull-Rom.
    // BuildDisplayImage sends 0 to the box path, so it does not arrive here.
    const float B = reconstruction == 1 ? 0.33333334f : 0.0f;
    const float C = reconstruction == 1 ? 0.33333331f : 0.5f;
    const std::uint32_t W = image.columns(), H = image.rows();
    const std::uint32_t hx = fx / 2, hy = fy / 2;

    // Weights by (|dy|, |dx|) in render pixels; the filter reaches two display pixels.
    const std::uint32_t kw = hx + 2 * fx + 1, kh = hy + 2 * fy + 1;
    size_buffer(buffers.filterTable, std::size_t(kw) * kh);
    const float ix2 = 1.0f / static_cast<float>(fx * fx), iy2 = 1.0f / static_cast<float>(fy * fy);
    std::uint32_t rx = 0, ry = 0;
    for (std::uint32_t j = 0; j < kh; ++j)
        for (std::uint32_t i = 0; i < kw; ++i) {
            // Distance is measured in display pixels, so unequal fx and fy give an elliptical
            // footprint in render pixels. With fx = 2, column 3 is at 1.5 and gets a weight,
            // column 4 is at 2 and gets 0, and rx becomes 4.
            float d2 = static_cast<float>(i * i) * ix2 + static_cast<float>(j * j) * iy2;
            float w = 0.0f;
            if (d2 < 4.0f) {
                w = cubic6(std::sqrt(d2), B, C);
                rx = std::max(rx, i + 1);
                ry = std::max(ry, j + 1);
            }
            buffers.filterTable[std::size_t(j) * kw + i] = w;
        }
    const float* table = buffers.filterTable.data();

    // Bands of e display rows: render rows y0 fy - ry .. y0 fy + e fy + ry - 1.
    const std::uint32_t e = std::max<std::uint32_t>(12, 2 * ry);
    // The band holds toned pixels, so a sample read by many taps is toned once per band. With fy =
    // 2 and ry = 4, e is 12 and the band has 24 + 8 = 32 rows.
    const std::uint32_t band_rows = fy * e + 2 * ry;
    size_buffer(buffers.bandBuffer, std::size_t(band_rows) * W);
    x::rgbf* band = buffers.bandBuffer.data();
    auto fill_rows = [&](std::uint32_t y0, std::uint32_t from) {
        for (std::uint32_t b = from; b < band_rows; ++b) {
            // Signed, because the first band starts ry rows above the picture. Rows outside the
            // picture are left unfilled, and the clipped tap ranges below never read them.
            std::int64_t r = std::int64_t(y0) * fy - ry + b;
            if (r < 0 || r >= H) continue;
            x::rgbf* row = band + std::size_t(b) * W;
            for (std::uint32_t c = 0; c < W; ++c) row[c] = tone(image.at(c, static_cast<std::uint32_t>(r)));
        }
    };

    std::uint32_t* out = buffers.displayPixels.data();
    std::uint32_t y0 = 0;
    for (std::uint32_t y = 0; y < dh; ++y) {
        if (y % e == 0) {
            if (y == 0) {
                fill_rows(0, ry);
            } else {
                // The next band starts fy * e render rows further down, so the last 2 * ry rows of
                // this one are its first rows. They are moved up and only the rest is toned.
                std::copy(band + std::size_t(fy) * e * W, band + (std::size_t(fy) * e + 2 * ry) * W, band);
                fill_rows(y, 2 * ry);
            }
            y0 = y;
        }
        const std::int64_t first_row = std::int64_t(y0) * fy - ry;  // render row of band row 0
        const std::int64_t cy = std::int64_t(y) * fy + hy;
        // Taps beyond the edge are dropped rather than repeated, and dividing by the weight
        // actually summed makes up for them. In display row 0 with fy = 2, cy is 1, so dy starts
        // at -1 instead of -4.
        const std::int64_t dy_lo = std::max<std::int64_t>(-std::int64_t(ry), -cy);
        const std::int64_t dy_hi = std::min<std::int64_t>(ry, std::int64_t(H) - 1 - cy);
        for (std::uint32_t x = 0; x < dw; ++x) {
            const std::int64_t cx = std::int64_t(x) * fx + hx;
            const std::int64_t dx_lo = std::max<std::int64_t>(-std::int64_t(rx), -cx);
            const std::int64_t dx_hi = std::min<std::int64_t>(rx, std::int64_t(W) - 1 - cx);
            float r = 0, g = 0, b = 0, weight = 0;
            for (std::int64_t dy = dy_lo; dy <= dy_hi; ++dy) {
                const float* weights = table + std::size_t(dy < 0 ? -dy : dy) * kw;
                const x::rgbf* row = band + std::size_t(cy + dy - first_row) * W;
                for (std::int64_t dx = dx_lo; dx <= dx_hi; ++dx) {
                    float w = weights[dx < 0 ? -dx : dx];
                    const x::rgbf& c = row[cx + dx];
                    r += w * clamp01(c.r), g += w * clamp01(c.g), b += w * clamp01(c.b);
                    weight += w;
                }
            }
            // The centre tap alone outweighs the negative lobes; guard all the same.
            float k = weight > 0.0f ? 255.0f / weight : 0.0f;
            *out++ = DisplayPixel(r < 0 ? 0 : scaled_byte(r * k), g < 0 ? 0 : scaled_byte(g * k),
                                  b < 0 ? 0 : scaled_byte(b * k));
        }
    }
    result.rx = rx;
    result.ry = ry;
    result.bandRows = e;
}

}  // namespace

// With no shown picture the default result comes back and the buffers stay untouched. A render
// supersampled 2 x 2 at reduction 1 takes the filter path when idle and the box path while busy;
// at reduction 2 it takes the box path with 4 x 4 blocks.
DisplayResult BuildDisplayImage(const x::float_image& image, std::uint32_t reductionFactor, bool busy,
                                std::int32_t reconstruction, DisplayBuffers& buffers) {
    DisplayResult result;
    if (!image.shown_picture() || !image.has_pixels()) return result;
    // A factor of 0 would divide by zero: it is taken as 1.
    const std::uint32_t reduction = std::max<std::uint32_t>(reductionFactor, 1);
    const std::uint32_t fx = std::max<std::uint32_t>(image.supersampling_x, 1) * reduction;
    const std::uint32_t fy = std::max<std::uint32_t>(image.supersampling_y, 1) * reduction;
    // The division drops an incomplete last block: 1001 columns at fx = 4 give 250 display pixels,
    // and the last render column is not shown.
    const std::uint32_t dw = image.columns() / fx, dh = image.rows() / fy;
    const std::uint64_t M = std::uint64_t(fx) * fy;

    if (M <= 1) result.path = DisplayPath::direct;
    else if (busy || reconstruction == 0 || reduction != 1) result.path = DisplayPath::box;
    else result.path = DisplayPath::filter;

    // Must run before the resize, which zeroes the pixels and hides the old size. Rows kept as
    // unchanged after it would show up as zeros.
    if (buffers.displayPixels.size() != std::size_t(dw) * dh) buffers.converted.valid = false;
    size_buffer(buffers.displayPixels, std::size_t(dw) * dh);
    size_buffer(buffers.rowPrints, dh);  // with the pixels: no path allocates after the first refresh
    result.width = dw;
    result.height = dh;
    if (dw == 0 || dh == 0) return result;

    Toner tone;
    if (result.path == DisplayPath::filter) {
        // The filter overwrites displayPixels without updating rowPrints, so a later box or direct
        // refresh must not trust those prints.
        buffers.converted.valid = false;
        filter_path(image, tone, fx, fy, dw, dh, reconstruction, buffers, result);
        result.changedRows = dh;
    } else {
        changed_rows(image, tone, result.path, fx, fy, dw, dh, buffers, result);
    }
    return result;
}

// Takes one render pixel per thumbnail pixel, without averaging. It writes only thumbnailPixels,
// so the row reuse of the display picture is not disturbed.
bool BuildThumbnail(const x::float_image& image, std::uint32_t w, std::uint32_t h, DisplayBuffers& buffers) {
    if (!image.shown_picture() || !image.has_pixels()) return false;
    const std::uint64_t W = image.columns(), H = image.rows();
    if (w * W == 0 || h * H == 0) return false;
    size_buffer(buffers.thumbnailPixels, std::size_t(w) * h);
    Toner tone;
    std::uint32_t* out = buffers.thumbnailPixels.data();
    for (std::uint32_t i = 0; i < h; ++i) {
        // The product is 64-bit and the result stays below H: with H = 1080 and h = 100, row 50
        // reads render row 540 and row 99 reads 1069.
        const std::uint32_t row = static_cast<std::uint32_t>(i * H / h);
        for (std::uint32_t j = 0; j < w; ++j) {
            x::rgbf c = tone(image.at(static_cast<std::uint32_t>(j * W / w), row));
            *out++ = DisplayPixel(direct_byte(c.r), direct_byte(c.g), direct_byte(c.b));
        }
    }
    return true;
}

// Spreads light on the untoned values and tones the sum last, so destination holds toned pixels
// that must not pass through the curve again. It must be a different image from source, because it
// is cleared before source is read. Returns false if destination cannot be resized.
bool ApplyBloom(const x::float_image& source, x::float_image& destination, float amount, float size,
                DisplayBuffers& buffers) {
    const std::uint32_t W = source.columns(), H = source.rows();
    if (!destination.resize(H, W)) return false;
    std::fill(destination.pixels(), destination.pixels() + destination.element_count(), x::rgbf{});
    if (W == 0 || H == 0) return true;

    // Radius in pixels; s is the bloom's diameter as a fraction of the longer side.
    const float reach = static_cast<float>(std::max(W, H)) * size + 1.0f;
    // For 800 x 600 and size 0.1, reach is 81 and n is 40. NaN, negative or huge values give n = 0
    // instead of reaching the cast, and the upper limit also keeps n * n within 64 bits.
    const std::int64_t n = reach > 0.0f && reach < 4.0e9f ? static_cast<std::int64_t>(reach) / 2 : 0;
    // Squared distances within the image end at (W-1)^2 + (H-1)^2: a larger radius
    // needs no larger table.
    const std::uint64_t reach2 = std::uint64_t(W - 1) * (W - 1) + std::uint64_t(H - 1) * (H - 1) + 1;
    const std::uint64_t entries = std::min<std::uint64_t>(std::uint64_t(n) * n, reach2);
    // The table only grows. Entries left over from a larger radius are harmless because the loop
    // below skips every k from entries on.
    if (buffers.bloomTable.size() < entries) buffers.bloomTable.resize(entries);
    float* table = buffers.bloomTable.data();
    const float inverse_n = n > 0 ? 1.0f / static_cast<float>(n) : 0.0f;
    for (std::uint64_t k = 0; k < entries; ++k) {
        // Indexed by squared distance, so the pixel loop needs no square root. The weight is (1 -
        // distance / n) to the fourth power: with n = 40, entry 400 is distance 20 and gets
        // 0.0625.
        float t = 1.0f - std::sqrt(static_cast<float>(k)) * inverse_n;
        table[k] = t > 0.0f ? t * t * t * t : 0.0f;
    }

    Toner tone;
    for (std::int64_t y = 0; y < H; ++y)
        for (std::int64_t x = 0; x < W; ++x) {
            const x::rgbf s = x::float_image::load(source.at(std::uint32_t(x), std::uint32_t(y)));
            x::rgbf d{(1 - amount) * s.r, (1 - amount) * s.g, (1 - amount) * s.b};
            float weight = 0, r = 0, g = 0, b = 0;
            for (std::int64_t yy = std::max<std::int64_t>(0, y - n); yy < std::min<std::int64_t>(H, y + n + 1); ++yy)
                for (std::int64_t xx = std::max<std::int64_t>(0, x - n); xx < std::min<std::int64_t>(W, x + n + 1);
                     ++xx) {
                    const std::uint64_t k = std::uint64_t((xx - x) * (xx - x) + (yy - y) * (yy - y));
                    // The pixel itself is left out because its share is already in d as 1 -
                    // amount. The other test cuts the square window down to a disc of radius n.
                    if (k == 0 || k >= entries) continue;
                    const float w = table[k];
                    const x::rgbf c = x::float_image::load(source.at(std::uint32_t(xx), std::uint32_t(yy)));
                    weight += w;
                    r += w * c.r, g += w * c.g, b += w * c.b;
                }
            if (weight > 0.0f) {
                // Dividing by the weight found makes the neighbours' share exactly amount, also at
                // the edges where the window is cut. An amount of 0.25 gives 0.75 of the pixel
                // plus 0.25 of its neighbours' weighted average.
                const float k = amount / weight;
                d.r += k * r, d.g += k * g, d.b += k * b;
            } else {
                // No neighbour to spread: the pixel keeps its whole value.
                d = s;
            }
            destination.at(std::uint32_t(x), std::uint32_t(y)) = ToneMapPixel(tone.curve, tone.scale, d);
        }
    return true;
}
