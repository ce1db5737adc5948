// What an atomic reference count would cost a handle copy.
//
// Renders copy handles per hit (a hit record takes the model's module handles), so the
// count sits on the hot path. This measures x::iconnector as it is (plain count) and a
// copy of its counting code with the word as std::atomic, in two patterns:
//   - Scoped:  take a copy, use it, drop it (one add and one subtract per copy);
//   - Assign:  overwrite a slot of a list with another handle (add on one block,
//              subtract on another), over 1024 objects so that blocks are not all in
//              one cache line.
// Run: cmake -DOXEL_BENCH=ON ... && build/bin/handle_copy
#include "core/base/iconnector.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace {

struct Payload {
    virtual ~Payload() = default;
    int value = 1;
};

// The counting code of x::iconnector with the word type as a parameter.
template <class Word>
class counted {
public:
    struct block {
        void* object;
        Word word;
        void (*destroy)(void*);
    };
    counted() = default;
    static counted owning(Payload* p) {
        counted c;
        c.b_ = new block{p, 6u, [](void* o) { delete static_cast<Payload*>(o); }};
        return c;
    }
    counted(const counted& o) noexcept : b_(o.b_) {
        if (b_) add(b_->word);
    }
    counted& operator=(const counted& o) noexcept {
        if (o.b_) add(o.b_->word);
        block* old = b_;
        b_ = o.b_;
        drop(old);
        return *this;
    }
    ~counted() { drop(b_); }
    Payload* get() const noexcept { return static_cast<Payload*>(b_->object); }

private:
    static void add(std::uint32_t& w) noexcept { w += 4; }
    static void add(std::atomic<std::uint32_t>& w) noexcept { w.fetch_add(4, std::memory_order_relaxed); }
    static std::uint32_t sub(std::uint32_t& w) noexcept { return w -= 4; }
    static std::uint32_t sub(std::atomic<std::uint32_t>& w) noexcept {
        return w.fetch_sub(4, std::memory_order_acq_rel) - 4;
    }
    static void drop(block* b) noexcept {
        if (!b) return;
        std::uint32_t w = sub(b->word);
        if (w > 3) return;
        if ((w & 2) && b->object) b->destroy(b->object);
        delete b;
    }
    block* b_ = nullptr;
};

using plain_handle = counted<std::uint32_t>;
using atomic_handle = counted<std::atomic<std::uint32_t>>;
using real_handle = x::iconnector<Payload>;

constexpr std::size_t kObjects = 1024;

template <class Handle>
std::vector<Handle> make_sources() {
    std::vector<Handle> v(kObjects);
    for (auto& h : v) h = Handle::owning(new Payload);
    return v;
}

template <class Handle>
void Scoped(benchmark::State& state) {
    auto sources = make_sources<Handle>();
    std::size_t i = 0;
    for (auto _ : state) {
        Handle copy = sources[i];
        benchmark::DoNotOptimize(copy);
        benchmark::DoNotOptimize(copy.get()->value);
        i = (i + 1) & (kObjects - 1);
    }
}

template <class Handle>
void Assign(benchmark::State& state) {
    auto sources = make_sources<Handle>();
    std::vector<Handle> slots(kObjects);
    std::size_t i = 0, j = 0;
    for (auto _ : state) {
        slots[i] = sources[j];
        benchmark::DoNotOptimize(slots[i]);
        i = (i + 1) & (kObjects - 1);
        j = (j + 7) & (kObjects - 1);
    }
}

BENCHMARK_TEMPLATE(Scoped, real_handle);
BENCHMARK_TEMPLATE(Scoped, plain_handle);
BENCHMARK_TEMPLATE(Scoped, atomic_handle);
BENCHMARK_TEMPLATE(Assign, real_handle);
BENCHMARK_TEMPLATE(Assign, plain_handle);
BENCHMARK_TEMPLATE(Assign, atomic_handle);

}  // namespace

BENCHMARK_MAIN();
