// What "Threaded Ray Tracer" shares with the application and the tests: the tile
// counter of a tiled render and the lock of the network client tables.
#pragma once

#include "core/base/log.h"
#include "engine/render/animation_frames.h"  // LogElapsedTime, shared with the frames of animations
#include "engine/render/network_render.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace Oxel {

// Hands out the tiles of the region passes 0 to pass_count - 1 from one counter: row
// by row within a pass, pass after pass. A tile of the next pass is handed out only
// once every tile of the pass before has been reported done, because a pass may read
// the neighbours that the pass before wrote (antialiasing looks across tile borders).
// A clear running flag ends the handing out, waiting takers included.
//
// A phased dispenser (for tiles that fill a shared cache) hands out each of its first
// `phased_passes` passes in the four phases of TileOfPhaseOrder with the same barrier
// between phases, and calls `phase_end` on the thread that reports a phase's last
// tile, before any tile of the next phase is handed out. What a tile renders does not
// depend on the order within its phase, so after the first pass each phase hands out
// its tiles by the time they took in the pass before, the longest first (Done with
// the tile): a long tile handed out last kept every other thread waiting at the
// barrier. In the first pass, which has no times before it, the phases after the
// first go by the times of their tiles' neighbours in the phases already done: the
// tiles where a cache needs many records lie side by side.
class TileDispenser {
public:
    struct Tile {
        // The pixel rectangle [x0, x1) x [y0, y1) of the pass.
        std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        std::uint32_t pass = 0;
    };

    TileDispenser(std::uint32_t tile_width, std::uint32_t tile_height, std::uint32_t image_width,
                  std::uint32_t image_height, std::uint32_t pass_count, const std::atomic<bool>& running,
                  std::function<void()> phase_end = {}, std::uint32_t phased_passes = ~std::uint32_t(0));

    // The next tile; false when there is none (all passes handed out, or stopped).
    bool Next(Tile& tile);
    // One tile handed out by Next has been rendered (the tile itself: its time is
    // measured).
    void Done();
    void Done(const Tile& tile);

    std::uint32_t TilesPerRow() const { return tiles_per_row_; }
    std::uint32_t TilesPerColumn() const { return tiles_per_column_; }
    std::uint32_t TilesPerPass() const { return tiles_per_pass_; }
    std::uint32_t PassCount() const { return pass_count_; }
    // The counter: how many tiles were asked for.
    std::uint32_t Counter() const;
    // (counter mod tiles per pass) / tiles per pass while tiles are left, else 1.
    float Progress() const;

private:
    std::uint32_t tile_width_, tile_height_, width_, height_;
    std::uint32_t tiles_per_row_, tiles_per_column_, tiles_per_pass_, pass_count_;
    const std::atomic<bool>& running_;
    std::function<void()> phase_end_;
    std::uint32_t phased_passes_;
    bool Phased(std::uint32_t pass) const { return phase_end_ && pass < phased_passes_; }
    // The ranks within a pass where a phase begins: 0 and the pass's end for a
    // dispenser without phases.
    std::vector<std::uint32_t> phase_starts_;
    // The phase start at or before a rank within a pass.
    std::uint32_t PhaseStart(std::uint32_t rank) const;
    // Rank within a pass -> tile (row * tiles per row + column), and the tiles' times
    // in the pass under way, in seconds from Next to Done.
    std::vector<std::uint32_t> order_;
    std::vector<double> seconds_;
    // The tiles the first pass has timed so far (the later passes have their own times
    // of the pass before).
    std::vector<char> timed_;
    std::vector<std::chrono::steady_clock::time_point> started_;
    void Finished(const Tile* tile);
    mutable std::mutex mutex_;
    std::condition_variable pass_done_;
    std::uint32_t counter_ = 0;
    std::uint64_t done_ = 0;
};

// Sorts the tiles order[first, last) (indices row * across + column of a grid of
// across x down tiles) by the mean of seconds[] over the up to eight neighbours of
// each whose timed[] entry is set, the longest first; a tile without a timed
// neighbour goes last, and ties keep their order.
void OrderByNeighbourTimes(std::uint32_t* first, std::uint32_t* last, const std::vector<double>& seconds,
                           const std::vector<char>& timed, std::uint32_t across, std::uint32_t down);

// The lock every reader and writer of a threaded tracer's network client table takes.
void LockNetworkClients();
void UnlockNetworkClients();

class Kernel;

// When the kernel's active ray tracer is a "Threaded Ray Tracer" with a network mode,
// renders the job's animation shared with other machines: the server hands out the
// selected frames and stores the files its clients upload, a client renders the
// frames it is given and uploads them. Answers true with the result then; false when
// the render is not networked (nothing is done).
bool RenderNetworkAnimation(Kernel& kernel, x::float_image& image, const AnimationJob& job, AnimationResult& result);

// The client table of a "Threaded Ray Tracer" that serves (that of its current or
// last serving render), copied under the client-table lock; false for any other object.
bool CopyNetworkClients(Object* tracer, std::vector<network::NetworkClient>& clients);

}  // namespace Oxel
