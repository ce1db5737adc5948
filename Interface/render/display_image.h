// Building the displayed image: the render image (float RGB, usually super-sampled:
// sx x sy render pixels per output pixel) turned into the 32-bit pixels of the
// rendered-image window and of the main window's small render view through the
// display tone curve.
//
// A render changes a few rows between two refreshes, and a 7-megapixel picture takes
// the GUI thread a good part of a second to tone-map and hand to the server: the
// box and direct paths keep a print (a 64-bit hash of the render pixels' bits) of
// each display row and convert only the rows whose print changed, unless the
// picture's size, the path or the tone settings changed.
//
// Three reductions: one render pixel per display pixel; a box average of each block;
// or, only while nothing runs, a Mitchell-Netravali or Catmull-Rom reconstruction
// filter over a band of tone-mapped rows that neighbouring bands share.
//
// The buffers are kept between refreshes and reallocated only when a size changes:
// a refresh of the same image allocates nothing. GUI thread only.
//
// The render threads may write the image while it is read: pixels are read with
// relaxed atomic loads, so a refresh shows whatever the pixels hold at that moment.
#pragma once

#include "core/image/image.h"

#include <cstdint>
#include <vector>

// A display pixel word, from the highest byte down: alpha (255), blue, green, red.
inline std::uint32_t DisplayPixel(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return red | green << 8 | blue << 16 | 0xff000000u;
}

struct DisplayBuffers {
    std::vector<std::uint32_t> displayPixels;
    std::vector<float> filterTable;
    std::vector<x::rgbf> bandBuffer;
    std::vector<std::uint32_t> thumbnailPixels;
    std::vector<float> bloomTable;

    // What the display pixels were last converted from: each display row's print
    // and the conversion's settings (valid false: nothing may be reused).
    struct Conversion {
        bool valid = false;
        const void* pixels = nullptr;
        int path = 0;
        std::uint32_t fx = 0, fy = 0, width = 0, height = 0;
        std::int32_t method = 0;
        float exposure = 0, gamma = 0, reverseGamma = 0, darkMultiplier = 0, brightMultiplier = 0, scale = 0;
        bool reverseCorrection = false;
        bool operator==(const Conversion& o) const;
    } converted;
    std::vector<std::uint64_t> rowPrints;
};

// The buffers of the program's one rendered-image window.
extern DisplayBuffers DisplayImageBuffers;

enum class DisplayPath { none, direct, box, filter };

struct DisplayResult {
    DisplayPath path = DisplayPath::none;
    std::uint32_t width = 0, height = 0;  // of buffers.displayPixels
    std::uint32_t rx = 0, ry = 0;         // filter reach in render pixels (filter path)
    std::uint32_t bandRows = 0;           // display rows per band (filter path)
    // The display rows this refresh rewrote: changedRows rows from firstChanged
    // (some in between may be unchanged). 0 rows: the display pixels are as before.
    std::uint32_t firstChanged = 0, changedRows = 0;
};

// Rebuilds buffers.displayPixels from the image at the window's reduction factor
// (1, 2, 4, 8 or 16). `busy`: a render, load or script runs, so the filter is not
// used. `reconstruction`: 0 box, 1 Mitchell-Netravali, other Catmull-Rom. Without a
// picture in the image nothing is touched and the path is none. The box and direct
// paths rewrite only the rows whose render pixels changed since the last build into
// the same buffers (see the top); the filter path rewrites every row.
DisplayResult BuildDisplayImage(const x::float_image& image, std::uint32_t reductionFactor, bool busy,
                                std::int32_t reconstruction, DisplayBuffers& buffers);

// Fills buffers.thumbnailPixels with a w x h picture of the whole image, the nearest
// render pixel each (the aspect ratio is not kept). False, touching nothing, without
// a picture or when w x W or h x H is 0.
bool BuildThumbnail(const x::float_image& image, std::uint32_t w, std::uint32_t h, DisplayBuffers& buffers);

// The bloom: each pixel keeps (1 - amount) of itself and receives `amount` of the
// weighted average of its neighbours within the radius (size is the diameter as a
// fraction of the longer side); the result is tone-mapped for display. With a
// radius too small to have neighbours the picture is only tone-mapped. False when
// the destination is a view of another size.
bool ApplyBloom(const x::float_image& source, x::float_image& destination, float amount, float size,
                DisplayBuffers& buffers);
