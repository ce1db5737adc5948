/*
 * Sizes and frees the buffers the rendering passes share, and maps pixel rectangles to hashed spin
 * locks. A splat gets a set from Cover, then brackets its writes with Take and Release on that
 * same set. Sets are plain bit masks, so building or comparing them touches no lock.
 */
#include "engine/render/pass_buffers.h"

#include <algorithm>
#include <thread>

namespace Oxel {

// Takes no lock itself, so callers sharing the array must hold its lock. A matching size keeps the
// old records, flags included.
void PixelRecordArray::allocate_once(std::uint32_t columns, std::uint32_t rows) {
    if (!records.empty() && width == columns && height == rows) return;
    width = columns;
    height = rows;
    records.assign(std::size_t(columns) * rows, PixelRecord());
}

namespace {

// The shift by 24 ties the result to lock_count = 256; change both together.
int lock_of_block(int row, int column) {
    std::uint32_t h = std::uint32_t(row) * 0x9E3779B1u ^ std::uint32_t(column) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return int(h >> 24);  // the top 8 bits: 0..255
}

}  // namespace

bool FilmLocks::Set::empty() const {
    for (std::uint64_t w : words)
        if (w) return false;
    return true;
}

bool FilmLocks::Set::intersects(const Set& other) const {
    for (int i = 0; i < lock_count / 64; ++i)
        if (words[i] & other.words[i]) return true;
    return false;
}

int FilmLocks::Set::count() const {
    int n = 0;
    for (std::uint64_t w : words) n += __builtin_popcountll(w);
    return n;
}

FilmLocks::Set FilmLocks::Cover(int r0, int c0, int r1, int c1) {
    Set set;
    if (r1 < r0 || c1 < c0) return set;
    const long rows = long(r1 / block_size) - r0 / block_size + 1, columns = long(c1 / block_size) - c0 / block_size + 1;
    // A rectangle of many blocks holds every lock anyway.
    if (rows * columns > 16L * lock_count) {
        for (std::uint64_t& w : set.words) w = ~std::uint64_t(0);
        return set;
    }
    // Rows 6..17 and columns 0..7 touch block rows 0..2 of block column 0: three blocks. Blocks
    // with equal hashes share one bit, so Take never waits on a lock it already holds.
    for (int br = r0 / block_size; br <= r1 / block_size; ++br)
        for (int bc = c0 / block_size; bc <= c1 / block_size; ++bc) {
            int k = lock_of_block(br, bc);
            set.words[k / 64] |= std::uint64_t(1) << (k % 64);
        }
    return set;
}

void FilmLocks::Lock::take() {
    for (int tries = 0; held.exchange(true, std::memory_order_acquire);) {
        // Waiting on a load avoids writing to the shared cache line until the lock looks free; the
        // exchange then decides.
        while (held.load(std::memory_order_relaxed)) {
            if (++tries < 200) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else {
                std::this_thread::yield();
            }
        }
    }
}

void FilmLocks::Take(const Set& set) {
    for (int i = 0; i < lock_count / 64; ++i)
        for (std::uint64_t w = set.words[i]; w; w &= w - 1) locks_[i * 64 + __builtin_ctzll(w)].take();
}

void FilmLocks::Release(const Set& set) {
    for (int i = 0; i < lock_count / 64; ++i)
        for (std::uint64_t w = set.words[i]; w; w &= w - 1) locks_[i * 64 + __builtin_ctzll(w)].release();
}

void PassBuffers::Empty() {
    {
        // The three locks are held one after another, never together, so their order cannot
        // deadlock.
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
