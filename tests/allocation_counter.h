// Counts every allocation of the test program that includes it: the number of
// allocations and the largest single request, so that a test can show that a call
// allocates nothing, or nothing beyond a bound. Include it in exactly one source file
// of a program; the others include allocation_count.h. Every form of the global
// operator new and delete is replaced, all on malloc and free: a form left to the
// library (or to a sanitizer's runtime) would free memory it did not allocate, or
// allocate uncounted.
#pragma once

#include "allocation_count.h"

#include <cstdlib>
#include <new>

void* operator new(std::size_t n) { return allocations::allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocations::allocate_or_throw(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocations::allocate_or_throw(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocations::allocate_or_throw(n, std::size_t(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocations::allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocations::allocate(n); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocations::allocate(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocations::allocate(n, std::size_t(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
