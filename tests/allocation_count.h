// The allocation counts of a test program: the number of allocations and the largest
// single request. They move only in a program where one source file includes
// allocation_counter.h, which replaces the global operator new and delete; other files
// of that program include this header alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace allocations {

inline std::atomic<long> count{0};
inline std::atomic<std::size_t> largest{0};

// Forgets the largest request so far.
inline void reset_largest() { largest.store(0); }

inline void* allocate(std::size_t n, std::size_t alignment = 0) noexcept {
    ++count;
    std::size_t seen = largest.load();
    while (n > seen && !largest.compare_exchange_weak(seen, n)) {
    }
    if (n == 0) n = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(n);
    return std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment);
}
inline void* allocate_or_throw(std::size_t n, std::size_t alignment = 0) {
    if (void* p = allocate(n, alignment)) return p;
    throw std::bad_alloc();
}

}  // namespace allocations
