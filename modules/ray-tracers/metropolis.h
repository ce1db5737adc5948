// Metropolis light transport in primary sample space: the random stream that turns
// the numbers a sub-path draws into entries of persistent vectors that a Markov
// chain mutates, the path record of one chain state, and the luminance rule by which
// the chain weighs paths.
//
// The k-th number a sub-path draws is entry k of the vector the stream is bound to.
// Each entry is brought up to date lazily, the first time a proposal reads it: a
// large step replaces it, a small step moves it by a small amount (wrapping around
// [0, 1)), and an entry the chain skipped for some iterations first receives the
// small steps it missed. Before a proposal changes an entry the entry goes to an
// undo list, so a rejected proposal is undone by copying the list back
// (RestorePrimarySamples) instead of copying whole vectors.
//
// Threads: one stream, its vectors and paths per render thread; nothing is shared.
#pragma once

#include "core/base/xarray.h"
#include "core/color/shadingcolor.h"
#include "core/math/random.h"
#include "modules/ray-tracers/path_tracer.h"

#include <cstdint>

namespace Oxel {

// One entry of a primary sample vector.
struct PrimarySample {
    float value = 0;
    // The chain iteration at which the value was last brought up to date.
    std::uint32_t time = 0;
};

using PrimarySamples = x::array<PrimarySample>;

// Copies the undo records back over the first entries of the vector (growing it when
// it is shorter) and empties the list: every entry a rejected proposal read is as it
// was before, and the entries it did not read were never touched.
void RestorePrimarySamples(PrimarySamples& samples, PrimarySamples& undo);

class MetropolisMersenneTwisterRandom : public x::random {
public:
    // The fixed prefix that keeps every entry's value.
    static constexpr std::uint32_t whole_prefix = 0xFFFFFFFFu;

    // A generator of its own seeded 5489 and the mutation distance (meant to lie in
    // (0, 0.5)); bound to nothing.
    explicit MetropolisMersenneTwisterRandom(float mutation_distance);

    bool seed(std::uint32_t s) override;
    // A value of the replay queue if one waits (neither counted nor recorded), else
    // the next primary sample; the recorder sees what is returned.
    float next() override;

    // The next output of the stream's own generator in [0, 1]: the chain's decisions
    // draw here and consume no primary sample.
    float Uniform() { return state_.next(); }

    // At the start of a proposal (or perturbation): large step or small, the chain's
    // iteration and the iteration of its last accepted large step.
    void BeginProposal(bool large, std::uint32_t t, std::uint32_t last_large);
    // Before each sub-path: the vector to read from, its undo list and the fixed
    // prefix (entries below it are re-stamped, never changed); reading starts at 0.
    void Bind(PrimarySamples* samples, PrimarySamples* undo, std::uint32_t fixed_prefix);

    // v + d (2u - 1), wrapped once into [0, 1] (the comparison with 1 first).
    float SmallStep(float v);

    float mutation_distance;
    // Index of the entry the next draw reads.
    std::uint32_t next_index = 0;

private:
    float NextPrimarySample();

    x::MersenneTwisterState state_;
    PrimarySamples* samples_ = nullptr;
    PrimarySamples* undo_ = nullptr;
    std::uint32_t t_ = 0, last_large_ = 0, low_ = 0, high_ = 0;
    std::uint32_t fixed_prefix_ = 0;
    bool large_step_ = false;
};

// The luminance by which the chain weighs a path.
inline float Luminance(const x::shading_color& c) { return 0.265103f * c.r + 0.670107f * c.g + 0.0647906f * c.b; }
// Y when it is finite and above the smallest normal float, else 0 (black).
float ValidLuminance(const x::shading_color& c);

// One state of the Markov chain.
struct MetropolisPath {
    // The continuous image position of the path (column, row).
    float filmX = 0, filmY = 0;
    // The path's contribution, divided by the probability of the strategy that made it.
    x::shading_color colour{0, 0, 0};
    // The part of it the light end carries (camera-path mode).
    x::shading_color lightColour{0, 0, 0};
    float luminance = 0;
    // The lobes the next-event connection reported (camera-path mode).
    std::uint32_t pathFlags = 0;
    // 0 camera only, 1 connection, 2 light tracing.
    std::int32_t strategy = 0;
    // Consecutive proposals that reused a sub-path of this chain.
    std::uint32_t reuseCount = 0;
    // Primary samples the light sub-path read.
    std::uint32_t lightSampleCount = 0;
    bool largeStep = false;
    PathHits cameraHits, lightHits;
    PathVertices cameraVertices, lightVertices;

    void SetBlack() {
        colour = lightColour = x::shading_color(0, 0, 0);
        luminance = 0;
    }
};

// The Metropolis-Hastings step with expected-value splats for a current path of
// luminance F and a proposal of luminance F': what is accepted and with which
// weights the two paths are splatted.
struct MetropolisStep {
    // The acceptance probability min(1, F' / F); 1 for a current path that carries
    // nothing, so a chain that starts black takes the first path with light.
    float acceptance = 0;
    // What the current path's weight gains and the proposal's weight.
    double currentGain = 0, proposalWeight = 0;
    // u2 after the forcing of long rejection runs, and whether u2 < acceptance.
    double u = 0;
    bool accept = false;
};

// F, F' the luminances, b the average brightness, pL the large-step probability,
// `large` whether the proposal is a large step, u2 the uniform draw, k the current
// rejection run and r "Max Consecutive Rejections".
MetropolisStep MetropolisAccept(float F, float Fp, float b, float pL, bool large, float u2, std::uint32_t k,
                                std::uint32_t r);

}  // namespace Oxel
