// What the rendering passes of a render share, process-wide: the per-pixel trace
// records that "Production AA" reads, the film its splats go to, and the weight and
// count maps of the 3x3 antialiasing passes. Each buffer is allocated once per render
// under its own lock by the first region that needs it, and emptied when the render
// ends (Empty) or by the clean-up pass.
#pragma once

#include "core/image/image.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Oxel {

// What the shading of one pixel leaves for the antialiasing: the face of the
// dominant contribution (-1 none) and its depth and depth sum.
struct PixelTraceRecord {
    std::int32_t face = -1;
    std::uint16_t depth = 0;
    std::uint16_t depth_sum = 0;
};

// A trace record with the film's antialiasing flags:
//   bits 0-7   sub-position k requested (the pixel lies on an edge on that side);
//   bits 8-15  sub-position k traced and splatted.
struct PixelRecord {
    PixelTraceRecord trace;
    std::uint16_t aa_flags = 0;
    std::uint16_t spare = 0;
};

// One record per pixel, row-major, row stride = width.
struct PixelRecordArray {
    std::uint32_t width = 0, height = 0;
    std::vector<PixelRecord> records;

    bool empty() const { return records.empty(); }
    PixelRecord& at(std::uint32_t column, std::uint32_t row) { return records[std::size_t(row) * width + column]; }
    const PixelRecord& at(std::uint32_t column, std::uint32_t row) const {
        return records[std::size_t(row) * width + column];
    }
    // width x height fresh records, unless there are records of that size already
    // (records of another size are left over from a render that did not end).
    void allocate_once(std::uint32_t columns, std::uint32_t rows);
    void clear() {
        records = std::vector<PixelRecord>();
        width = height = 0;
    }
};

// A float per pixel (the 3x3 passes' running weight) or a count (how often the
// iterative pass treated the pixel).
template <class T>
struct PixelMap {
    std::uint32_t width = 0, height = 0;
    std::vector<T> values;

    bool empty() const { return values.empty(); }
    T& at(std::uint32_t column, std::uint32_t row) { return values[std::size_t(row) * width + column]; }
    void assign(std::uint32_t columns, std::uint32_t rows, T value) {
        width = columns;
        height = rows;
        values.assign(std::size_t(columns) * rows, value);
    }
    void clear() {
        values = std::vector<T>();
        width = height = 0;
    }
};

// Locks for the film's pixels by blocks of 8 x 8: each block belongs to one of 256
// locks, chosen by a hash of its place. Regions splatting apart on several threads
// rarely wait for each other, where one lock for the whole film had every thread queue
// for three splats in four, and a lock per block column modulo a period had the tiles
// a period apart (rendered side by side) queue on the same locks.
class FilmLocks {
public:
    static constexpr int block_size = 8;
    static constexpr int lock_count = 256;

    // A set of locks, one bit each.
    struct Set {
        std::uint64_t words[lock_count / 64] = {};
        bool empty() const;
        bool intersects(const Set& other) const;
        int count() const;
    };

    // The locks covering pixel rows r0..r1 and columns c0..c1 (inclusive).
    static Set Cover(int r0, int c0, int r1, int c1);
    // Takes the locks of a set in ascending order, so two holders never wait for each
    // other; Release lets them go.
    void Take(const Set& set);
    void Release(const Set& set);

private:
    // A splat holds its locks for a few dozen additions: a waiter spins about that long
    // before it yields the processor to other threads.
    struct alignas(64) Lock {
        std::atomic<bool> held{false};
        void take();
        void release() { held.store(false, std::memory_order_release); }
    };
    Lock locks_[lock_count];
};

struct PassBuffers {
    PixelRecordArray records;
    std::mutex record_lock;

    // The reconstructed image of "Production AA"; valid once the region at the
    // bottom right corner has splatted it. The film lock guards its size and validity;
    // splats that reach across a region's border take the pixel locks.
    x::float_image film;
    bool film_valid = false;
    std::mutex film_lock;
    FilmLocks film_pixel_locks;

    // The 3x3 passes' maps; the lock guards their allocation and every access to a
    // pixel that another region's treatment can reach.
    PixelMap<float> weights;
    PixelMap<std::uint32_t> counts;
    std::mutex antialiasing_lock;

    // The progressive pass under way, as the first worker counts it (status texts).
    std::atomic<unsigned> progressive_pass{0};

    // Empties every buffer: the end of a render.
    void Empty();

    // The buffers of the process.
    static PassBuffers& global();
};

}  // namespace Oxel
