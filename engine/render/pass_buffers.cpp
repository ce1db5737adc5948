#include "engine/render/pass_buffers.h"

#include <algorithm>

namespace Oxel {

void PixelRecordArray::allocate_once(std::uint32_t columns, std::uint32_t rows) {
    if (!records.empty() && width == columns && height == rows) return;
    width = columns;
    height = rows;
    records.assign(std::size_t(columns) * rows, PixelRecord());
}

std::uint64_t FilmLocks::Cover(int r0, int c0, int r1, int c1) {
    if (r1 < r0 || c1 < c0) return 0;
    // Past eight blocks a range has met every residue.
    const int br0 = r0 / block_size, br1 = std::min(r1 / block_size, br0 + 7);
    const int bc0 = c0 / block_size, bc1 = std::min(c1 / block_size, bc0 + 7);
    std::uint64_t mask = 0;
    for (int br = br0; br <= br1; ++br)
        for (int bc = bc0; bc <= bc1; ++bc) mask |= std::uint64_t(1) << ((br & 7) * 8 + (bc & 7));
    return mask;
}

void FilmLocks::Take(std::uint64_t mask) {
    for (; mask; mask &= mask - 1) stripes_[__builtin_ctzll(mask)].mutex.lock();
}

void FilmLocks::Release(std::uint64_t mask) {
    for (; mask; mask &= mask - 1) stripes_[__builtin_ctzll(mask)].mutex.unlock();
}

void PassBuffers::Empty() {
    {
        std::lock_guard<std::mutex> hold(record_lock);
        records.clear();
    }
    {
        std::lock_guard<std::mutex> hold(film_lock);
        film.clear();
        film_valid = false;
    }
    std::lock_guard<std::mutex> hold(antialiasing_lock);
    weights.clear();
    counts.clear();
}

PassBuffers& PassBuffers::global() {
    static PassBuffers buffers;
    return buffers;
}

}  // namespace Oxel
