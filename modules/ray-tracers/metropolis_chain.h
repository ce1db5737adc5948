// The Markov chain of Metropolis light transport: the seed phase that estimates the
// average image brightness b and picks the first state, proposals (large steps that
// draw a path afresh, small steps that mutate the current path's primary samples),
// the acceptance test with expected-value splats of both the current and the
// proposed path, and the energy redistribution that spreads a splat over a short
// chain of camera-side perturbations of its path.
//
// The chain drives the kernel path tracer through a MetropolisMersenneTwisterRandom
// made its random source; every decision of the chain itself (large step, strategy,
// sub-path reuse, acceptance) is a draw of the stream's own generator and consumes
// no primary sample. Paths reach the image only through the splatter.
//
// Modes: bidirectional, where each path is one of three strategies (0 camera only,
// 1 connection, 2 light tracing) weighted against the others; and camera-path mode,
// a camera sub-path joined to one light point or ending on an emitter, which alone
// redistributes its splats.
//
// Threads: one chain per render thread, nothing shared.
#pragma once

#include "modules/ray-tracers/metropolis.h"
#include "modules/ray-tracers/path_tracer.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace x {
class Log;
class float_image;
}  // namespace x

namespace Oxel {

// Where the chain's splats go: w times the path's colour at its film position.
class MetropolisSplatter {
public:
    virtual ~MetropolisSplatter() = default;
    virtual void AddSplat(const MetropolisPath& path, float weight) = 0;
};

// The splats of one render thread into an image: straight into the pixels without a
// mutex (a render without threads), else through a buffer of 1024 records that is
// added to the shared image under the mutex when full and at Flush. A film position
// on or beyond the last row or column lands in it; a position or colour that is not
// finite is dropped.
class MetropolisImageSplatter : public MetropolisSplatter {
public:
    static constexpr std::size_t capacity = 1024;

    // The image (null: splats go nowhere) and its mutex (null: no threads).
    void Bind(x::float_image* image, std::mutex* mutex);
    void AddSplat(const MetropolisPath& path, float weight) override;
    void Flush();
    std::size_t Pending() const { return count_; }

private:
    struct Record {
        std::uint32_t row = 0, column = 0;
        x::shading_color colour;
    };
    x::float_image* image_ = nullptr;
    std::mutex* mutex_ = nullptr;
    x::array<Record> buffer_;
    std::size_t count_ = 0;
};

class MetropolisChain {
public:
    // --- settings ---
    bool bidirectional = true;
    std::uint32_t maxDepth = 100;
    float largeStepProbability = 0.2f;
    std::uint32_t maxConsecutiveRejections = 200;
    // The camera-side perturbation chains' longest length (0: no redistribution) and
    // the sub-path reuse limits of strategies 0, 1 and 2.
    std::uint32_t maxChainLength = 128;
    std::uint32_t reuseLimits[3] = {512, 512, 512};
    float emitterHitProbability = 0.96f;
    float liveProbability = 0.7f;

    // --- state ---
    MetropolisPath current, proposed, perturbation;
    float b = 0;
    std::uint32_t t = 0, tL = 0;
    float strategyProbabilities[3] = {1.0f / 3, 1.0f / 3, 1.0f / 3};
    PrimarySamples cameraSamples, lightSamples, cameraUndo, lightUndo;
    PrimarySamples perturbationSamples, perturbationUndo;

    // Per render: the current path's splat weight, the rejection run, the mean run
    // between acceptances and its count, acceptances this pass.
    double currentWeight = 0;
    std::uint32_t rejectionRun = 0;
    double meanRejectionRun = 0;
    std::uint64_t acceptances = 0;
    std::uint32_t acceptedInPass = 0;

    // Makes a stream of the mutation distance the tracer's random source and hands
    // the Metropolis settings to the tracer (whose other settings the caller made).
    void Attach(PathTracer& tracer, float mutation_distance, std::uint32_t seed);
    MetropolisMersenneTwisterRandom& Stream() { return *stream_; }
    PathTracer& Tracer() { return *tracer_; }

    // The seed phase: two batches of `seed_paths` large steps; b, the strategy
    // probabilities and the brightest path as the first state. Polls `running` and
    // writes `progress`; a stop leaves b = 1 and no log line. The log line
    // "Metropolis Light Transport: Found average brightness ..." goes to `log`.
    void SeedPhase(std::uint32_t seed_paths, const std::atomic<bool>* running, std::atomic<float>* progress,
                   x::Log* log);
    // Another thread's chain starts from this one's state.
    void CopyStateFrom(const MetropolisChain& master);
    // Before a render's passes.
    void BeginRender();

    // One proposal into `proposed`.
    void Propose(bool large);
    // One step of the chain with splat scale s and large-step probability pL.
    void Mutate(float s, float pL);
    // Splats a path with weight w x s, or redistributes it in camera-path mode.
    // `camera` the proposal's camera samples (null: the current path's, which the
    // camera undo list holds).
    void SplatPath(MetropolisPath& path, double w, float s, const PrimarySamples* camera);
    // The energy redistribution of a path that would be splatted with w x s.
    void Redistribute(MetropolisPath& path, double w, float s, const PrimarySamples* camera);

    MetropolisSplatter* splatter = nullptr;

private:
    void ProposeBidirectional(bool large);
    void ProposeCameraPath(bool large);
    void TraceCamera(MetropolisPath& p);
    void TraceLight(MetropolisPath& p, std::uint32_t fixed_prefix);
    // The current light sub-path again: its primary samples re-stamped, its arrays copied.
    void ReuseLight(MetropolisPath& p);
    // The light point of a camera-path proposal (camera-only strategy or camera-path
    // mode): none for an escaped camera ray, nor, with the emitter-hit probability,
    // when the last camera vertex glows (`emitter`); else reused or traced.
    bool CameraPathLight(MetropolisPath& p, bool large, bool& emitter);
    void Splat(const MetropolisPath& path, float weight) {
        if (splatter) splatter->AddSplat(path, weight);
    }

    PathTracer* tracer_ = nullptr;
    MetropolisMersenneTwisterRandom* stream_ = nullptr;
    x::HitRecord blocker_;
};

// A copy of a path record: fields and arrays, the arrays keeping their storage when
// it is large enough.
void CopyPath(MetropolisPath& to, const MetropolisPath& from);
void SwapPaths(MetropolisPath& a, MetropolisPath& b);

}  // namespace Oxel
