// The rendering passes of a tracer that shades pixel positions (PassTracer): the
// ray-tracing pass in scanline, hierarchical or progressive order, the antialiasing
// passes ("Extra Pass 3x3", "Iterative Pass 3x3", "Production AA") and the pass
// scheme that maps the three render operations of a ray tracer onto them:
//   effective pass 0  irradiance precomputation (only when it applies)
//                  1  ray tracing
//                  2  antialiasing (when chosen)
//                  3  antialiasing clean-up, once over the whole image
//
// A tiled render runs each pass over all tiles before the next pass starts (the
// tile dispenser's barrier): the antialiasing reads the traced pixels of the
// neighbouring tiles. Within one pass, tiles run in parallel: every access to a
// pixel that a neighbouring tile's pass can reach is made under the pass's lock.
//
// Long passes on one thread write a line to the log: a head ending in "|", a
// 40-character bar ("o", and "|" at every eighth position) and " (" seconds
// " seconds)\n".
//
// A render on one thread with an irradiance estimator runs its precomputation and
// ray-tracing passes over the threaded tracer's tiles, in the phases its dispenser
// hands them out in: an irradiance cache interpolates from the records it holds by
// then, so whole-image passes made a cache of other records than the tiles of a
// threaded render (in the Cornell box, its ceiling 10 % brighter at accuracy 0.25).
// Within a phase no tile reads what another made (see BeginTile), so the same scene
// renders the same light on any number of threads.
#pragma once

#include "core/base/log.h"
#include "core/image/image.h"
#include "engine/render/pass_tracer.h"

#include <cstdint>
#include <ctime>
#include <mutex>

namespace Oxel {

// The side of the square tiles a threaded render hands to its workers.
constexpr std::uint32_t render_tile_side = 16;

// The four phases of a tiled pass that fills a shared cache: tiles of even column and
// even row, of odd column and even row, of even column and odd row, then of odd
// column and odd row; within a phase, rows from the top, each from the left. No two
// tiles of a phase touch, and each phase but the first finds the cache filled round
// its tiles. TileOfPhaseOrder answers the index (row * across + column) of the tile
// of rank k in that order; TilesBeforePhase, how many tiles come before phase p (0
// to 4) in a grid of across x down tiles.
std::uint32_t TileOfPhaseOrder(std::uint32_t k, std::uint32_t across, std::uint32_t down);
std::uint32_t TilesBeforePhase(std::uint32_t p, std::uint32_t across, std::uint32_t down);

// The progress line of a long pass; does nothing without a log.
class ProgressLine {
public:
    ProgressLine(x::Log* log, const char* head);
    ProgressLine(x::Log* log, const char* head, unsigned number, const char* tail);
    // The bar up to trunc(progress x 40) characters.
    void extend(float progress);
    // The bar up to that many characters (at most 40).
    void extend_to(unsigned characters);
    // Whole seconds of the wall clock since the line began.
    unsigned seconds() const;
    // " (" seconds " seconds)\n"
    void end();
    x::Log* log() const { return log_; }

private:
    x::Log* log_;
    unsigned written_ = 0;
    std::time_t start_;
};

// The region clipped to the image: false when nothing is left.
bool ClipRegion(const x::float_image& image, std::uint32_t& x0, std::uint32_t& y0, std::uint32_t& x1,
                std::uint32_t& y1);

// Adds the buffered progressive samples into the image under the mutex, and empties
// the buffer. Samples outside the image are dropped.
void FlushSplats(PassTracer& tracer, x::float_image& image, std::mutex& image_mutex);

// The ray-tracing pass over [x0, x1) x [y0, y1) in the tracer's order; with
// `precomputing`, the irradiance precomputation pass (hierarchical, stopping at the
// precomputation level). A mutex means a progressive worker adding into a shared
// image. False when a pixel threw.
bool TraceRegion(PassTracer& tracer, x::float_image& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                 std::uint32_t y1, bool log, std::mutex* image_mutex, bool precomputing = false);

// The antialiasing pass of the tracer's choice over a region.
bool AntialiasRegion(PassTracer& tracer, x::float_image& image, std::uint32_t x0, std::uint32_t y0,
                     std::uint32_t x1, std::uint32_t y1, bool log);

// The pass scheme.
bool PrecomputationApplies(const PassTracer& tracer);
int PassCount(const PassTracer& tracer);
// A whole render on the calling thread, from BeginRender to EndRender.
bool RenderOnOneThread(PassTracer& tracer, x::float_image& image);
// One pass (0 .. PassCount - 1) over a region, as the threaded tracer calls it.
bool RenderPassOverRegion(PassTracer& tracer, x::float_image& image, int x0, int y0, int x1, int y1, int pass);
// One worker's share of a progressive render into a shared image.
bool RenderWorkerShare(PassTracer& tracer, x::float_image& image, std::mutex& image_mutex);

}  // namespace Oxel
