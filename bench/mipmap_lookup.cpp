// Pyramid lookups of a 2048 x 2048 colour bitmap at random positions and footprints:
// nanoseconds per lookup (one lookup per iteration: the Time column), and the number of heap allocations made while timing
// (counted by a replaced global operator new; it must stay 0).
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DOXEL_BENCH=ON
//   cmake --build build-bench --target mipmap_lookup && build-bench/bin/mipmap_lookup
#include "core/image/mipmap.h"

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::uint32_t side = 2048;

struct query {
    float u, v, footprint;
};

const x::mipmap<x::rgb8>& colour_pyramid() {
    static x::mipmap<x::rgb8>* map = [] {
        auto* m = new x::mipmap<x::rgb8>;
        m->base.resize(side, side);
        std::mt19937 random(7);
        for (std::uint32_t y = 0; y < side; ++y)
            for (std::uint32_t x = 0; x < side; ++x) {
                std::uint32_t bits = random();
                m->base.at(x, y) = {std::uint8_t(bits), std::uint8_t(bits >> 8), std::uint8_t(bits >> 16)};
            }
        m->build_levels(true, true, false);
        return m;
    }();
    return *map;
}

const x::mipmap<std::uint8_t>& alpha_pyramid() {
    static x::mipmap<std::uint8_t>* map = [] {
        auto* m = new x::mipmap<std::uint8_t>;
        m->base.resize(side, side);
        std::mt19937 random(11);
        for (std::uint32_t y = 0; y < side; ++y)
            for (std::uint32_t x = 0; x < side; ++x) m->base.at(x, y) = std::uint8_t(random());
        m->build_levels(true, true, false);
        return m;
    }();
    return *map;
}

// Footprints log-uniform from a quarter of a base pixel to twice the whole image, so
// every level pair and both ends are hit. Scattered positions spread over a few tiles
// of the texture (each lookup misses the caches: memory latency); coherent positions
// walk in steps of about a base pixel, as the hits of neighbouring camera rays do
// (arithmetic cost).
const std::vector<query>& queries(bool coherent) {
    auto make = [](bool walk) {
        std::vector<query> q(1 << 16);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> position(-2.0f, 2.0f);
        std::uniform_real_distribution<float> step(0.0f, 1.0f / side);
        std::uniform_real_distribution<float> exponent(-24.0f, 1.0f);
        float u = 0.1f, v = 0.2f;
        for (query& e : q) {
            if (walk) {
                u += step(random);
                v += step(random) * 0.25f;
            } else {
                u = position(random);
                v = position(random);
            }
            e = {u, v, std::exp2(exponent(random))};
        }
        return q;
    };
    static const std::vector<query> scattered = make(false), walked = make(true);
    return coherent ? walked : scattered;
}

enum mode { smooth_footprint, smooth_base, nearest };

template <class Lookup>
void run(benchmark::State& state, Lookup lookup) {
    const std::vector<query>& q = queries(state.range(1) != 0);
    const std::size_t mask = q.size() - 1;
    std::size_t i = 0;
    float sum = 0;
    long before = allocations.load();
    for (auto _ : state) {
        const query& e = q[i++ & mask];
        x::rgbf c = lookup(e);
        sum += c.r + c.g + c.b;
    }
    long during = allocations.load() - before;
    benchmark::DoNotOptimize(sum);
    state.counters["allocations"] = double(during);
    state.SetItemsProcessed(state.iterations());
}

void colour(benchmark::State& state) {
    const auto& map = colour_pyramid();
    const mode m = mode(state.range(0));
    run(state, [&](const query& e) {
        switch (m) {
        case smooth_footprint: return map.lookup_rgb(e.u, e.v, true, e.footprint, true, true);
        case smooth_base: return map.lookup_rgb(e.u, e.v, true, 0.0f, true, true);
        default: return map.lookup_rgb(e.u, e.v, false, e.footprint, true, true);
        }
    });
}

void alpha(benchmark::State& state) {
    const auto& map = alpha_pyramid();
    run(state, [&](const query& e) { return map.lookup_scalar(e.u, e.v, true, e.footprint, false, false); });
}

}  // namespace

// Arguments: lookup kind (0 smooth with footprint, 1 smooth at footprint 0, 2 nearest),
// positions (0 scattered, 1 coherent).
BENCHMARK(colour)->ArgsProduct({{smooth_footprint, smooth_base, nearest}, {0, 1}})->ArgNames({"kind", "coherent"});
BENCHMARK(alpha)->ArgsProduct({{smooth_footprint}, {0, 1}})->ArgNames({"kind", "coherent"});

BENCHMARK_MAIN();
