// The image film of "Production AA": it finds the pixels of a region that lie on
// edges, traces up to eight extra samples inside each at third-of-a-pixel offsets,
// and reconstructs the image by adding every pixel colour and every extra sample
// into the film image through the reconstruction filter's 5 x 5 footprint.
//
// Positions are continuous: pixel (row r, column c) has its centre at (r, c); row 0
// is the top row. Colours go through the filter clamped to the white level, the
// brightest value the display shows, so that a light or a hot sample does not ring
// over its neighbours; what lies above the white level is added to the pixel it was
// traced in (a box), so that the film keeps the light the pixels hold.
//
// Regions of one render are antialiased by several threads at once. A region writes
// flags only into its own records (it compares its border pixels with the neighbours
// outside itself, which gives the same flags as comparing from both sides), never
// writes the source image, and adds every splat that reaches a pixel outside the
// region or within two pixels of its edge under the film's pixel locks: those are the
// pixels that neighbouring regions' splats reach as well.
#pragma once

#include "core/color/shadingcolor.h"
#include "core/image/image.h"
#include "engine/render/pass_buffers.h"
#include "engine/render/reconstruction_filter.h"

#include <cstdint>

namespace Oxel {

class Camera;
class Environment;
class PassTracer;

class ImageFilm {
public:
    // Row and column offsets, in thirds of a pixel, of the eight sub-positions; bit k
    // of the flags belongs to sub-position k.
    static const int sub_row_thirds[8];
    static const int sub_column_thirds[8];

    // The region is the whole source image and there are no locks; the white level is
    // the installed tone filter's.
    ImageFilm(PassTracer& tracer, const x::float_image& source, Camera& camera, Environment& environment,
              unsigned lens_samples, float threshold, PixelRecordArray& records, x::float_image& film,
              const ReconstructionFilter& filter = ReconstructionFilter::global());

    void SetLocks(FilmLocks* locks) { locks_ = locks; }
    void SetWhiteLevel(float level) { white_level_ = level; }
    float GetWhiteLevel() const { return white_level_; }
    // Right and bottom exclusive; clipped to the image.
    void SetRegion(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1);

    // Requests the sub-positions of the region's pixels that face a neighbour across
    // an edge: a different colour (ColorDifference above the threshold), a different
    // depth pair, or a different face that is not of the same patch.
    void FlagEdges();
    // Traces the requested, not yet traced sub-positions of a pixel, splats them and
    // answers how many (0 to 8). The tracer may throw; the sub-position whose trace
    // threw stays marked traced, so it is not tried again.
    unsigned TraceSubSamples(std::uint32_t row, std::uint32_t column);
    // Adds one sample at the continuous position (column x, row y); its part above the
    // white level goes to the pixel it lies in.
    void SplatSample(float x, float y, const x::shading_color& colour);
    // Adds a pixel's own colour: the pixel table, or for a refined pixel the
    // sub-pixel table at each sub-position that was not traced and at its centre.
    void SplatPixel(std::uint32_t row, std::uint32_t column);
    // Adds, for a position up to two pixels outside the image, the colour of the
    // nearest image pixel, so that border pixels get their full weight.
    void SplatOutsidePixel(int row, int column);
    // Every pixel of the region, and of the two-pixel ring beyond the image edges the
    // region touches.
    void SplatRegion();

    // The colour that goes through the filter for a source pixel.
    x::shading_color SourceColor(std::uint32_t column, std::uint32_t row) const;
    // What lies above the white level in each channel of a colour.
    x::shading_color Excess(const x::shading_color& colour) const;

private:
    bool joined(std::uint32_t c0, std::uint32_t r0, std::uint32_t c1, std::uint32_t r1) const;
    // Whether any pixel of the 5 x 5 footprint centred at (column, row) lies where
    // other regions write too.
    bool footprint_shared(int row, int column) const;
    void add(std::uint32_t column, std::uint32_t row, const x::shading_color& colour, float weight);
    template <class Body>
    void splat(int row, int column, Body body);

    PassTracer& tracer_;
    const x::float_image& source_;
    x::float_image& film_;
    Camera& camera_;
    Environment& environment_;
    PixelRecordArray& records_;
    const ReconstructionFilter& filter_;
    FilmLocks* locks_ = nullptr;
    unsigned lens_samples_;
    float threshold_;
    float white_level_;
    std::uint32_t width_, height_;
    std::uint32_t x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
};

}  // namespace Oxel
