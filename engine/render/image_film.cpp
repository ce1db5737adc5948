/*
 * Antialiases one region of a traced image by marking edge pixels, tracing extra samples in them
 * and adding weighted colours into a shared film. The steps talk through each pixel's aa_flags:
 * FlagEdges sets request bits in the low byte, TraceSubSamples sets the matching traced bits in
 * the high byte, and SplatPixel reads the high byte to learn how much of the pixel its own colour
 * still has to cover. So flagging comes first, tracing second and SplatRegion last. Colour reaches
 * the film through splat and add, which accumulate, so splatting a region twice counts it twice.
 */
#include "engine/render/image_film.h"

#include "core/kinds/render/camera.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/render/ray_tracer.h"
#include "engine/render/pass_tracer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Oxel {

// Row and column entries with the same index form one sub-position, the centre left out: k = 2 is
// the upper right (-1, 1), k = 4 the middle right (0, 1). The side masks below rely on this order:
// 0x94 is bits 2, 4 and 7, the three with column offset 1.
const int ImageFilm::sub_row_thirds[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
const int ImageFilm::sub_column_thirds[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

namespace {

// Sub-positions on each side of a pixel, as flag bits.
constexpr std::uint16_t right_side = 0x94, left_side = 0x29, lower_side = 0xE0, upper_side = 0x07;

// Floor rather than a bare cast, which would round towards zero: -0.67 gives -1 here. Halves go
// up, so -0.5 gives 0 and 2.5 gives 3.
int nearest(float v) { return static_cast<int>(std::floor(v + 0.5f)); }

}  // namespace

// A size mismatch leaves width and height at zero, which makes the region empty and fails the
// bounds checks of the other methods, so no record or film pixel is touched.
ImageFilm::ImageFilm(PassTracer& tracer, const x::float_image& source, Camera& camera, Environment& environment,
                     unsigned lens_samples, float threshold, PixelRecordArray& records, x::float_image& film,
                     const ReconstructionFilter& filter)
    : tracer_(tracer), source_(source), film_(film), camera_(camera), environment_(environment), records_(records),
      filter_(filter), lens_samples_(lens_samples), threshold_(threshold), white_level_(FindFilterWhiteLevel()),
      width_(source.columns()), height_(source.rows()) {
    // Records or a film of another size than the image are not used at all.
    if (records.width != width_ || records.height != height_ || records.records.size() != source.pixel_count() ||
        film.columns() != width_ || film.rows() != height_)
        width_ = height_ = 0;
    SetRegion(0, 0, width_, height_);
}

// The ends are clipped first and the starts are then held to the ends, so x0_ <= x1_ <= width_
// holds, and likewise for rows. With a width of 100, columns 120 to 150 become 100 to 100, an
// empty region.
void ImageFilm::SetRegion(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    x1_ = std::min(x1, width_);
    y1_ = std::min(y1, height_);
    x0_ = std::min(x0, x1_);
    y0_ = std::min(y0, y1_);
}

x::shading_color ImageFilm::SourceColor(std::uint32_t column, std::uint32_t row) const {
    const x::rgbf& p = source_.at(column, row);
    return x::shading_color(std::min(p.r, white_level_), std::min(p.g, white_level_), std::min(p.b, white_level_));
}

// Complements the clamp in SourceColor: with a white level of 1, a channel of 3.5 splits into 1
// for the filter and 2.5 here.
x::shading_color ImageFilm::Excess(const x::shading_color& colour) const {
    auto above = [this](float v) { return v > white_level_ ? v - white_level_ : 0.0f; };
    return x::shading_color(above(colour.r), above(colour.g), above(colour.b));
}

bool ImageFilm::joined(std::uint32_t c0, std::uint32_t r0, std::uint32_t c1, std::uint32_t r1) const {
    const PixelTraceRecord& a = records_.at(c0, r0).trace;
    const PixelTraceRecord& b = records_.at(c1, r1).trace;
    if (a.depth != b.depth || a.depth_sum != b.depth_sum) return false;
    // Written as a negated <= so that a NaN difference counts as an edge.
    if (!(tracer_.ColorDifference(SourceColor(c0, r0), SourceColor(c1, r1)) <= threshold_)) return false;
    // Face -1 is kept away from the patch lookup. Two pixels that both hold -1 are still joined,
    // by the equality test.
    return a.face == b.face || (a.face != -1 && b.face != -1 && environment_.AreSamePatch(a.face, b.face));
}

void ImageFilm::FlagEdges() {
    for (std::uint32_t r = y0_; r < y1_; ++r)
        for (std::uint32_t c = x0_; c < x1_; ++c) {
            std::uint16_t flags = 0;
            // Each comparison in the order left-to-right and top-to-bottom, whichever
            // side of it this pixel is.
            if (c + 1 < width_ && !joined(c, r, c + 1, r)) flags |= right_side;
            if (c > 0 && !joined(c - 1, r, c, r)) flags |= left_side;
            if (r + 1 < height_ && !joined(c, r, c, r + 1)) flags |= lower_side;
            if (r > 0 && !joined(c, r - 1, c, r)) flags |= upper_side;
            // Or-ing keeps bits set earlier, traced ones included. A pixel with edges to its right
            // and below gets 0x94 | 0xE0 = 0xF4, where the shared corner, bit 7, is requested
            // once.
            records_.at(c, r).aa_flags |= flags;
        }
}

unsigned ImageFilm::TraceSubSamples(std::uint32_t row, std::uint32_t column) {
    if (row >= height_ || column >= width_) return 0;
    unsigned count = 0;
    for (int k = 0; k < 8; ++k) {
        std::uint16_t& flags = records_.at(column, row).aa_flags;
        // Skips what is already traced or was not requested, so a second call without new requests
        // traces nothing and returns 0.
        if ((flags & (0x100u << k)) || !(flags & (1u << k))) continue;
        flags |= static_cast<std::uint16_t>(0x100u << k);
        // For k = 4 in column 10, row 5, the sample lies at x = 10.333, y = 5.
        float x = static_cast<float>(column) + static_cast<float>(sub_column_thirds[k]) / 3.0f;
        float y = static_cast<float>(row) + static_cast<float>(sub_row_thirds[k]) / 3.0f;
        // A scratch record: the stored one keeps what the ray-tracing pass found.
        PixelTraceRecord scratch;
        SplatSample(x, y, tracer_.TracePixelPosition(lens_samples_, x, y, camera_, environment_, &scratch));
        ++count;
    }
    return count;
}

// The footprint is clipped to the image before the test, so image borders do not count as shared.
// For region columns 10 to 20 in a wider image, left is 12 and right is 18: centre 15 covers 13 to
// 17 and needs no locks, centre 16 reaches 18 and does.
bool ImageFilm::footprint_shared(int row, int column) const {
    // Other regions reach two pixels into this one, except across the image's edges.
    int left = x0_ == 0 ? 0 : int(x0_) + 2, right = x1_ == width_ ? int(width_) : int(x1_) - 2;
    int top = y0_ == 0 ? 0 : int(y0_) + 2, bottom = y1_ == height_ ? int(height_) : int(y1_) - 2;
    int c0 = std::max(column - 2, 0), c1 = std::min(column + 2, int(width_) - 1);
    int r0 = std::max(row - 2, 0), r1 = std::min(row + 2, int(height_) - 1);
    return c0 < left || c1 >= right || r0 < top || r1 >= bottom;
}

// A plain read, add and write: two threads adding to one pixel could lose a contribution, so splat
// must hold the locks for shared pixels.
void ImageFilm::add(std::uint32_t column, std::uint32_t row, const x::shading_color& colour, float weight) {
    x::rgbf& p = film_.at(column, row);
    x::float_image::store(p, {p.r + colour.r * weight, p.g + colour.g * weight, p.b + colour.b * weight});
}

namespace {

// Holds the locks of a mask for a scope.
class HeldLocks {
public:
    // An empty set drops the lock pointer, so the destructor has nothing to release either.
    // Copying is disabled because a second holder would release the same locks again.
    HeldLocks(FilmLocks* locks, const FilmLocks::Set& set) : locks_(set.empty() ? nullptr : locks), set_(set) {
        if (locks_) locks_->Take(set_);
    }
    ~HeldLocks() {
        if (locks_) locks_->Release(set_);
    }
    HeldLocks(const HeldLocks&) = delete;
    HeldLocks& operator=(const HeldLocks&) = delete;

private:
    FilmLocks* locks_;
    FilmLocks::Set set_;
};

}  // namespace

// Runs body(target row, target column, row offset, column offset) for the targets of
// the footprint centred at (row, column) that lie in the image, under the locks of
// those pixels when the footprint reaches pixels other regions write.
template <class Body>
void ImageFilm::splat(int row, int column, Body body) {
    FilmLocks::Set set;
    if (locks_ && footprint_shared(row, column))
        set = FilmLocks::Cover(std::max(row - 2, 0), std::max(column - 2, 0), std::min(row + 2, int(height_) - 1),
                                std::min(column + 2, int(width_) - 1));
    // The whole footprint is locked at once and stays locked while body runs, so a body should
    // only add to the film and not splat again.
    HeldLocks hold(locks_, set);
    for (int dr = -2; dr <= 2; ++dr) {
        int r = row + dr;
        if (r < 0 || r >= int(height_)) continue;
        for (int dc = -2; dc <= 2; ++dc) {
            int c = column + dc;
            if (c < 0 || c >= int(width_)) continue;
            body(std::uint32_t(r), std::uint32_t(c), dr, dc);
        }
    }
}

void ImageFilm::SplatSample(float x, float y, const x::shading_color& colour) {
    const ReconstructionFilter::SubPixelTable& s = filter_.sub_pixel_table();
    const x::shading_color shown(std::min(colour.r, white_level_), std::min(colour.g, white_level_),
                                 std::min(colour.b, white_level_));
    const x::shading_color excess = Excess(colour);
    splat(nearest(y), nearest(x), [&](std::uint32_t r, std::uint32_t c, int dr, int dc) {
        // Distances become whole thirds, the table's step: from x = 10.333 to column 12 is 1.667
        // pixels, index 5. A sample lies within half a pixel of its centre, so the farthest target
        // is 2.5 pixels away, 7.5 thirds, rounded to 8.
        int i = nearest(3.0f * std::fabs(y - float(r))), j = nearest(3.0f * std::fabs(x - float(c)));
        if (i <= 8 && j <= 8) add(c, r, shown, s[i][j]);
        // A ninth of the pixel it lies in, as each of a pixel's nine sub-pixel splats.
        if (dr == 0 && dc == 0) add(c, r, excess, 1.0f / 9.0f);
    });
}

void ImageFilm::SplatPixel(std::uint32_t row, std::uint32_t column) {
    if (row >= height_ || column >= width_) return;
    x::shading_color p = SourceColor(column, row);
    const x::rgbf& traced = source_.at(column, row);
    const x::shading_color excess = Excess(x::shading_color(traced.r, traced.g, traced.b));
    std::uint16_t flags = records_.at(column, row).aa_flags;
    // Below 0x100 no traced bit is set. A pixel whose requests were not traced therefore takes
    // this path too and keeps its full weight.
    if (flags < 0x100) {
        const ReconstructionFilter::PixelTable& t = filter_.pixel_table();
        splat(int(row), int(column), [&](std::uint32_t r, std::uint32_t c, int dr, int dc) {
            add(c, r, p, t[std::abs(dr)][std::abs(dc)]);
            if (dr == 0 && dc == 0) add(c, r, excess, 1);
        });
        return;
    }
    // A refined pixel: its traced sub-positions were splatted as samples; the others
    // and the centre carry the pixel's own colour.
    const ReconstructionFilter::SubPixelTable& s = filter_.sub_pixel_table();
    // Counts the ninths of the pixel its own colour stands for, starting with the centre. With
    // three sub-positions traced, own is 6 and the excess gets 6/9; SplatSample gave the samples
    // 1/9 each.
    float own = 1;
    for (int k = 0; k < 8; ++k)
        if (!(flags & (0x100u << k))) ++own;
    splat(int(row), int(column), [&](std::uint32_t r, std::uint32_t c, int dr, int dc) {
        float weight = 0;
        // Offsets from sub-position to target in thirds: a sub-position at -1 and a target two
        // rows down give |-1 - 6| = 7. It is the table SplatSample uses, so traced and untraced
        // sub-positions are weighted alike.
        for (int k = 0; k < 8; ++k)
            if (!(flags & (0x100u << k)))
                weight += s[std::abs(sub_row_thirds[k] - 3 * dr)][std::abs(sub_column_thirds[k] - 3 * dc)];
        weight += s[3 * std::abs(dr)][3 * std::abs(dc)];
        add(c, r, p, weight);
        if (dr == 0 && dc == 0) add(c, r, excess, own / 9.0f);
    });
}

void ImageFilm::SplatOutsidePixel(int row, int column) {
    // An empty image has no nearest pixel, and std::clamp is undefined when its upper bound, here
    // -1, is below its lower one.
    if (width_ == 0 || height_ == 0) return;
    std::uint32_t r = std::uint32_t(std::clamp(row, 0, int(height_) - 1));
    std::uint32_t c = std::uint32_t(std::clamp(column, 0, int(width_) - 1));
    x::shading_color p = SourceColor(c, r);
    const ReconstructionFilter::PixelTable& t = filter_.pixel_table();
    // No excess is added, since SplatPixel already gives it to the pixel itself. From row -2 only
    // the target offset of 2 lands in the image, on row 0.
    splat(row, column, [&](std::uint32_t tr, std::uint32_t tc, int dr, int dc) {
        add(tc, tr, p, t[std::abs(dr)][std::abs(dc)]);
    });
}

void ImageFilm::SplatRegion() {
    // An empty region at the right or bottom edge must stop here: with x0_ = x1_ = width_ the loop
    // below would still run over the two ring columns.
    if (x0_ >= x1_ || y0_ >= y1_) return;
    int top = y0_ == 0 ? -2 : int(y0_), bottom = y1_ == height_ ? int(y1_) + 2 : int(y1_);
    int left = x0_ == 0 ? -2 : int(x0_), right = x1_ == width_ ? int(x1_) + 2 : int(x1_);
    for (int r = top; r < bottom; ++r)
        for (int c = left; c < right; ++c) {
            if (r >= 0 && r < int(height_) && c >= 0 && c < int(width_))
                SplatPixel(std::uint32_t(r), std::uint32_t(c));
            else
                SplatOutsidePixel(r, c);
        }
}

}  // namespace Oxel
