#include "core/accel/octree_storage.h"

#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace x {

void* octree_take_storage(std::size_t bytes) {
    constexpr std::size_t huge_page = std::size_t(2) << 20;
    const std::size_t align = bytes >= huge_page ? huge_page : 64;
    // 16 bytes more than asked: a four-float read at the last element's last float (the
    // triangle tests read corner records so) stays inside the allocation.
    const std::size_t size = (bytes + 16 + align - 1) / align * align;
    void* p = std::aligned_alloc(align, size);
    if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Before the first touch, so that the pages are made huge from the start.
    if (align == huge_page) madvise(p, size, MADV_HUGEPAGE);
#endif
    return p;
}

void octree_release_storage(void* p, std::size_t) noexcept { std::free(p); }

}  // namespace x
