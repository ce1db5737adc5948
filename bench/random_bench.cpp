// Cost of one number and of one sample point from each generator.
#include "core/math/random.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The benchmarks pass their Arg value in as kind, so renumbering a case changes what the
// registrations below measure. Any number without a case, such as the 0 of Next, gets the base
// x::random.
std::unique_ptr<x::random> make(int kind) {
    switch (kind) {
        case 1: return std::make_unique<x::HaltonRandom>();
        case 2: return std::make_unique<x::HammersleyRandom>();
        case 3: return std::make_unique<x::SobolRandom>();
        case 4: return std::make_unique<x::LatinHypercubeRandom>();
        case 5: return std::make_unique<x::MersenneTwisterRandom>();
        default: return std::make_unique<x::random>();
    }
}

void Next(benchmark::State& state) {
    auto g = make(static_cast<int>(state.range(0)));
    float sum = 0;
    for (auto _ : state) sum += g->next();
    // Using the sum keeps the compiler from dropping the draws as dead code.
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(Next)->Arg(0)->Arg(5);

// A sample point of 8 coordinates, drawn, in sets of 64 points.
void Point(benchmark::State& state) {
    auto g = make(static_cast<int>(state.range(0)));
    g->set_dimensions(8);
    g->set_sample_count(64);
    float sum = 0;
    int i = 0;
    for (auto _ : state) {
        // Renews the set before a 65th point is drawn from it: the first set gives 63 points, each
        // later one 64. The renewal is timed too, spread over the set.
        if (++i == 64) {
            i = 0;
            g->set_sample_count(64);
        }
        g->next_sample();
        for (int d = 0; d < 8; ++d) sum += g->next();
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(Point)->DenseRange(1, 4);

void SampleCosineHemisphere(benchmark::State& state) {
    x::MersenneTwisterRandom g;
    x::vec3 sum;
    // The time includes the generator's own draws.
    for (auto _ : state) sum += x::sample_cosine_hemisphere(g);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(SampleCosineHemisphere);

}  // namespace

BENCHMARK_MAIN();
