// Storage for the large read-only arrays of a built octree (node links, inner records,
// leaf lists, cache records).
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace x {

// Bytes aligned to cache lines, and from 2 MB on to huge pages (advised to use them),
// with room for a 16-byte read that starts at the last float asked for.
void* octree_take_storage(std::size_t bytes);
void octree_release_storage(void* p, std::size_t bytes) noexcept;

// Storage for the large read-only arrays of a built octree: one allocation, aligned to
// cache lines and, when large, to huge pages (and advised to use them), so that the
// scattered reads of a ray miss the TLB less often.
template <class T>
class OctreeBuffer {
public:
    OctreeBuffer() = default;
    OctreeBuffer(const OctreeBuffer&) = delete;
    OctreeBuffer& operator=(const OctreeBuffer&) = delete;
    OctreeBuffer(OctreeBuffer&& other) noexcept : p_(other.p_), n_(other.n_) { other.p_ = nullptr, other.n_ = 0; }
    OctreeBuffer& operator=(OctreeBuffer&& other) noexcept {
        std::swap(p_, other.p_);
        std::swap(n_, other.n_);
        return *this;
    }
    ~OctreeBuffer() { reset(); }

    // n value-initialised elements (none: frees the storage).
    void reset(std::size_t n = 0) {
        for (std::size_t i = 0; i < n_; ++i) p_[i].~T();
        octree_release_storage(p_, n_ * sizeof(T));
        p_ = nullptr, n_ = 0;
        if (!n) return;
        p_ = static_cast<T*>(octree_take_storage(n * sizeof(T)));
        for (std::size_t i = 0; i < n; ++i) new (p_ + i) T();
        n_ = n;
    }
    // n elements left unset, for a plain type that is filled next.
    void reset_unset(std::size_t n) {
        static_assert(std::is_trivially_default_constructible_v<T>);
        reset_unmade(n);
    }
    // Room for n elements that the caller makes next, each by placement new (on the
    // threads that fill them, so that the first touches of fresh pages are shared out).
    void reset_unmade(std::size_t n) {
        static_assert(std::is_trivially_destructible_v<T>);
        reset();
        if (!n) return;
        p_ = static_cast<T*>(octree_take_storage(n * sizeof(T)));
        n_ = n;
    }
    T* data() noexcept { return p_; }
    const T* data() const noexcept { return p_; }
    std::size_t size() const noexcept { return n_; }
    bool empty() const noexcept { return n_ == 0; }
    T& operator[](std::size_t i) noexcept { return p_[i]; }
    const T& operator[](std::size_t i) const noexcept { return p_[i]; }
    T* begin() noexcept { return p_; }
    T* end() noexcept { return p_ + n_; }
    const T* begin() const noexcept { return p_; }
    const T* end() const noexcept { return p_ + n_; }

private:
    T* p_ = nullptr;
    std::size_t n_ = 0;
};

}  // namespace x
