// The Markov chain of Metropolis light transport (see metropolis_chain.h).
#include "modules/ray-tracers/metropolis_chain.h"

#include "core/base/log.h"
#include "core/image/image.h"
#include "modules/ray-tracers/path_vertex_ops.h"
#include "engine/scene/globalsettings.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace Oxel {

using namespace path_ops;

namespace {

// Diffuse and translucent lobes: where a perturbation may reconnect.
constexpr std::uint32_t soft_lobes = 6;
// The floor of squared distances in the perturbation's geometry factors.
constexpr float perturbation_distance2_floor = 1e-6f;

// The target keeps its storage between calls, so repeated copies in the chain rarely allocate.
// Growth at least doubles the capacity: from 150, a copy of 160 entries asks for 300, while one of
// 400 asks for exactly 400.
template <class T>
void CopyArray(x::array<T>& to, const x::array<T>& from) {
    const std::size_t n = from.size();
    if (to.capacity() < n) to.set_capacity(n > 2 * to.capacity() ? n : 2 * to.capacity(), 0);
    to.set_count(n);
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

// An entry's stamp decides how many missed small steps it receives when it is next read, so
// stamping a whole vector makes all of its entries equally old without touching their values.
void Stamp(PrimarySamples& samples, std::uint32_t time) {
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i].time = time;
}

}  // namespace

// Copies field by field so that the four arrays reuse the target's storage. A field added to
// MetropolisPath has to be added here and in SwapPaths, or paths will mix the state of two
// proposals.
void CopyPath(MetropolisPath& to, const MetropolisPath& from) {
    to.filmX = from.filmX;
    to.filmY = from.filmY;
    to.colour = from.colour;
    to.lightColour = from.lightColour;
    to.luminance = from.luminance;
    to.pathFlags = from.pathFlags;
    to.strategy = from.strategy;
    to.reuseCount = from.reuseCount;
    to.lightSampleCount = from.lightSampleCount;
    to.largeStep = from.largeStep;
    CopyArray(to.cameraHits, from.cameraHits);
    CopyArray(to.lightHits, from.lightHits);
    CopyArray(to.cameraVertices, from.cameraVertices);
    CopyArray(to.lightVertices, from.lightVertices);
}

// Exchanges the array contents instead of copying vertices. The path that loses its place becomes
// the scratch space of the next proposal, which overwrites it.
void SwapPaths(MetropolisPath& a, MetropolisPath& b) {
    std::swap(a.filmX, b.filmX);
    std::swap(a.filmY, b.filmY);
    std::swap(a.colour, b.colour);
    std::swap(a.lightColour, b.lightColour);
    std::swap(a.luminance, b.luminance);
    std::swap(a.pathFlags, b.pathFlags);
    std::swap(a.strategy, b.strategy);
    std::swap(a.reuseCount, b.reuseCount);
    std::swap(a.lightSampleCount, b.lightSampleCount);
    std::swap(a.largeStep, b.largeStep);
    std::swap(a.cameraHits, b.cameraHits);
    std::swap(a.lightHits, b.lightHits);
    std::swap(a.cameraVertices, b.cameraVertices);
    std::swap(a.lightVertices, b.lightVertices);
}

// Setting the count to zero drops records still waiting in the buffer, so Flush has to run before
// binding to another image. The buffer is allocated only with a mutex, because without one
// AddSplat does not use it.
void MetropolisImageSplatter::Bind(x::float_image* image, std::mutex* mutex) {
    image_ = image;
    mutex_ = mutex;
    count_ = 0;
    if (mutex && buffer_.size() < capacity) {
        buffer_.set_capacity(capacity, 0);
        buffer_.set_count(capacity);
    }
}

void MetropolisImageSplatter::AddSplat(const MetropolisPath& path, float weight) {
    if (!image_) return;
    // No position that is not a number reaches an integer.
    if (!(std::fabs(path.filmX) < 4e9f) || !(std::fabs(path.filmY) < 4e9f)) return;
    x::shading_color c = path.colour;
    c.scale(weight);
    // Pixels are running sums, so a single infinite or NaN splat would spoil its pixel for the
    // rest of the render. The test comes after scaling because the weight can cause the overflow
    // too.
    if (!finite(c)) return;
    const std::uint64_t rows = image_->rows(), columns = image_->columns();
    if (rows == 0 || columns == 0) return;
    std::uint64_t row = static_cast<std::uint64_t>(static_cast<std::int64_t>(path.filmY));
    std::uint64_t column = static_cast<std::uint64_t>(static_cast<std::int64_t>(path.filmX));
    // A position on the far edge belongs to the last pixel: with 640 columns, filmX = 640.0 gives
    // column 640 and is moved to 639.
    if (row >= rows) row = rows - 1;
    if (column >= columns) column = columns - 1;
    // Without a mutex the splat is added straight to the pixel, which suits an image that one
    // thread owns.
    if (!mutex_) {
        x::rgbf& p = image_->at(static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(row));
        const x::rgbf old = x::float_image::load(p);
        x::float_image::store(p, {old.r + c.r, old.g + c.g, old.b + c.b});
        return;
    }
    // Records are collected so that the shared mutex is taken once per full buffer, not once per
    // splat. Flushing as soon as the count reaches capacity keeps the next write within bounds.
    buffer_[count_++] = {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column), c};
    if (count_ >= capacity) Flush();
}

void MetropolisImageSplatter::Flush() {
    if (!image_ || !mutex_ || count_ == 0) return;
    x::float_image& image = *image_;
    std::lock_guard<std::mutex> hold(*mutex_);
    for (std::size_t i = 0; i < count_; ++i) {
        const Record& e = buffer_[i];
        // The position was clamped when the record was made; it is tested again against the size
        // the image has now.
        if (e.row >= image.rows() || e.column >= image.columns()) continue;
        x::rgbf& p = image.at(e.column, e.row);
        const x::rgbf old = x::float_image::load(p);
        x::float_image::store(p, {old.r + e.colour.r, old.g + e.colour.g, old.b + e.colour.b});
    }
    count_ = 0;
}

// Reads the chain's settings (mode, depth, probabilities), so they must be set beforehand. The
// tracer's handle owns the random stream and the chain keeps a plain pointer to it, which is valid
// only while the tracer holds that stream.
void MetropolisChain::Attach(PathTracer& tracer, float mutation_distance, std::uint32_t seed) {
    tracer_ = &tracer;
    auto* stream = new MetropolisMersenneTwisterRandom(mutation_distance);
    stream->seed(seed);
    stream_ = stream;
    tracer.SetRandom(x::iconnector<x::random>::owning(stream));
    tracer.metropolisMode = true;
    tracer.pixelFromRandom = true;
    tracer.lightTracing = bidirectional;
    tracer.unidirectional = !bidirectional;
    tracer.emitterHitProbability = emitterHitProbability;
    for (x::ScatterRecord* r : {&tracer.materialSample, &tracer.connectionSample}) {
        r->roulette_cap = false;
        r->probability_cap = liveProbability;
        r->specular_probability_cap = 0.96f;
    }
    // The minimum is taken while the depth is still unsigned: a huge setting such as 0xFFFFFFFF
    // would otherwise turn negative in the cast.
    tracer.maxDepth = static_cast<std::int32_t>(std::min<std::uint32_t>(maxDepth, max_path_depth));
    for (int k = 0; k < 3; ++k) tracer.strategyProbabilities[k] = strategyProbabilities[k];
    cameraSamples.set_count(0);
    lightSamples.set_count(0);
    if (cameraSamples.capacity() < 150) cameraSamples.set_capacity(150, 0);
    if (lightSamples.capacity() < 150) lightSamples.set_capacity(150, 0);
    cameraUndo.set_count(0);
    lightUndo.set_count(0);
}

// Clears the weight and the rejection statistics only. The current path, its sample vectors and
// the iteration counters stay, so the chain goes on from the state the seed phase left.
void MetropolisChain::BeginRender() {
    currentWeight = 0;
    rejectionRun = 0;
    meanRejectionRun = 0;
    acceptances = 0;
    acceptedInPass = 0;
}

// --- proposals ---

void MetropolisChain::TraceCamera(MetropolisPath& p) {
    stream_->Bind(&cameraSamples, &cameraUndo, 0);
    tracer_->TraceCameraSubPath(p.filmX, p.filmY, p.cameraHits, p.cameraVertices);
}

void MetropolisChain::TraceLight(MetropolisPath& p, std::uint32_t fixed_prefix) {
    stream_->Bind(&lightSamples, &lightUndo, fixed_prefix);
    tracer_->TraceLightSubPath(p.lightHits, p.lightVertices);
    // The undo list gains an entry for each primary sample read, so its size is the number of
    // reads. This needs a list that was empty when the proposal began, which acceptance, rejection
    // and the seed loop each ensure.
    p.lightSampleCount = static_cast<std::uint32_t>(lightUndo.size());
}

void MetropolisChain::ReuseLight(MetropolisPath& p) {
    stream_->Bind(&lightSamples, &lightUndo, MetropolisMersenneTwisterRandom::whole_prefix);
    // The drawn values are thrown away; the draws matter for their stamps. Each entry keeps its
    // value but counts as up to date, so later proposals do not add small steps for iterations in
    // which the sub-path was deliberately kept.
    for (std::uint32_t i = 0; i < current.lightSampleCount; ++i) stream_->next();
    CopyArray(p.lightHits, current.lightHits);
    CopyArray(p.lightVertices, current.lightVertices);
    // The proposal owns the reused samples too, should it become the current path.
    p.lightSampleCount = current.lightSampleCount;
    // The count rises on the current path as well, so rejected reuses also use up the limit. Once
    // it is reached, light sub-paths are traced afresh until one is accepted, whose count starts
    // from zero.
    p.reuseCount = ++current.reuseCount;
}

// Must follow TraceCamera directly, because the emitter decision draws from the camera vector that
// is still bound. Returns whether the path should be joined to a light point; one whose camera
// side escaped has more vertices than hits and needs none.
bool MetropolisChain::CameraPathLight(MetropolisPath& p, bool large, bool& emitter) {
    bool light = p.cameraHits.size() >= p.cameraVertices.size();
    // An emitter under the last camera vertex: the path may end there.
    emitter = light && !p.cameraHits.empty() && on_glowing_surface(p.cameraHits.back());
    // This choice uses a primary sample, not Uniform, so it is part of the chain's state: a small
    // step usually repeats it and a rejection undoes it. ProposeCameraPath divides by the
    // probability of the branch taken.
    if (emitter && stream_->next() < emitterHitProbability) light = false;
    if (!light) {
        p.lightHits.set_count(0);
        p.lightVertices.set_count(0);
    } else if (!large && !current.lightHits.empty() && current.reuseCount < reuseLimits[0] &&
               stream_->Uniform() < 0.5f) {
        ReuseLight(p);
    } else {
        // Only the start of the light sub-path is joined to the camera path, so its depth is cut
        // to zero for this one trace and then put back.
        const std::int32_t depth = tracer_->maxDepth;
        tracer_->maxDepth = 0;
        TraceLight(p, 0);
        tracer_->maxDepth = depth;
    }
    return light;
}

// Leaves the result in proposed and the old sample values in the undo lists. The current path
// changes only in its reuse count, so the caller can still accept or reject. BeginProposal has to
// come before the first draw, since it fixes the step size and iteration of every entry read.
void MetropolisChain::Propose(bool large) {
    proposed.largeStep = large;
    stream_->BeginProposal(large, t, tL);
    proposed.reuseCount = 0;
    tracer_->maxDepth = static_cast<std::int32_t>(std::min<std::uint32_t>(maxDepth, max_path_depth));
    if (bidirectional)
        ProposeBidirectional(large);
    else
        ProposeCameraPath(large);
    tracer_->maxDepth = static_cast<std::int32_t>(std::min<std::uint32_t>(maxDepth, max_path_depth));
}

void MetropolisChain::ProposeBidirectional(bool large) {
    MetropolisPath& p = proposed;
    // A small step keeps the strategy, because the same primary samples would mean a different
    // path under another one. A large step draws it anew: with probabilities 0.5, 0.3 and 0.2 for
    // strategies 0, 1 and 2, u = 0.1 gives 2, u = 0.4 gives 1 and u = 0.7 gives 0.
    std::int32_t strategy = current.strategy;
    if (large) {
        const float u = stream_->Uniform();
        const float* q = strategyProbabilities;
        strategy = u < q[2] ? 2 : u < q[2] + q[1] ? 1 : 0;
    }
    p.strategy = strategy;
    const std::int32_t depth = tracer_->maxDepth;
    auto escaped = [](const PathHits& h, const PathVertices& v) { return h.size() < v.size(); };

    if (strategy == 1) {
        TraceCamera(p);
        // A camera ray that left the scene offers no vertex to connect, so the proposal is black
        // and the light vector is not read at all.
        if (escaped(p.cameraHits, p.cameraVertices)) {
            p.SetBlack();
            return;
        }
        if (!large && current.reuseCount < reuseLimits[1] && stream_->Uniform() < 0.5f)
            ReuseLight(p);
        else
            TraceLight(p, 0);
    } else if (strategy == 0) {
        TraceCamera(p);
        bool emitter;
        CameraPathLight(p, large, emitter);
    } else {
        std::uint32_t prefix = 0;
        if (!large && current.reuseCount < reuseLimits[2] && stream_->Uniform() < 0.5f) {
            // The same emitter, the rest of the light sub-path mutated.
            prefix = 1;
            p.reuseCount = ++current.reuseCount;
        }
        TraceLight(p, prefix);
        if (escaped(p.lightHits, p.lightVertices)) {
            p.SetBlack();
            return;
        }
        // Light tracing joins the light sub-path to the camera itself, so the camera side is
        // traced with depth zero.
        tracer_->maxDepth = 0;
        TraceCamera(p);
        tracer_->maxDepth = depth;
    }

    x::shading_color colour;
    // Black is the default result: a failed evaluation returns with it, and a colour whose
    // luminance is not finite or too small leaves it in place.
    p.SetBlack();
    if (!tracer_->EvaluateBidirectionalPath(p.cameraHits, p.cameraVertices, p.lightHits, p.lightVertices, colour,
                                            p.filmX, p.filmY))
        return;
    const float probability =
        tracer_->StrategyProbability(p.cameraHits, p.cameraVertices, p.lightHits, p.lightVertices);
    colour.divide_scalar(probability);
    const float y = ValidLuminance(colour);
    if (y > 0) {
        p.colour = colour;
        p.luminance = y;
    }
}

void MetropolisChain::ProposeCameraPath(bool large) {
    MetropolisPath& p = proposed;
    p.strategy = 0;
    TraceCamera(p);
    bool emitter;
    const bool light = CameraPathLight(p, large, emitter);

    p.SetBlack();
    // A light point was wanted and the sampler found none: nothing to join to.
    if (light && (p.lightHits.empty() || p.lightVertices.empty())) return;
    x::shading_color colour, light_colour;
    std::uint32_t flags = 0;
    if (!tracer_->EvaluateCameraPath(p.cameraHits, p.cameraVertices, light ? &p.lightHits[0] : nullptr,
                                     light ? &p.lightVertices[0] : nullptr, colour, light_colour, flags))
        return;
    p.pathFlags = flags;
    // h undoes the random decisions that ended the path. Equal counts mean it stopped at its last
    // vertex, which happens with probability 1 - continuation; the emitter branch adds its own
    // probability. With continuation 0.75, an emitter hit probability of 0.25 and a light point
    // used, h = 4 / 0.75, about 5.33.
    double h = 1;
    if (p.cameraVertices.size() == p.cameraHits.size()) h = 1 / (1 - double(p.cameraVertices.back().continuation));
    if (emitter) h /= light ? 1 - double(emitterHitProbability) : double(emitterHitProbability);
    if (h != 1) {
        colour.scale(static_cast<float>(h));
        light_colour.scale(static_cast<float>(h));
    }
    const float y = ValidLuminance(colour);
    if (y > 0) {
        p.colour = colour;
        p.lightColour = light_colour;
        p.luminance = y;
    }
}

// --- seed phase ---

void MetropolisChain::SeedPhase(std::uint32_t seed_paths, const std::atomic<bool>* running,
                                std::atomic<float>* progress, x::Log* log) {
    // Seeding runs two equal batches of independent large steps. Their mean luminance becomes b,
    // the brightest path becomes the chain's start, and the difference between batches gives the
    // error estimate. Strategies are equally likely at first, so each one's share of the
    // brightness can be measured.
    if (bidirectional) {
        strategyProbabilities[0] = strategyProbabilities[1] = strategyProbabilities[2] = 1.0f / 3;
    } else {
        strategyProbabilities[0] = 1;
        strategyProbabilities[1] = strategyProbabilities[2] = 0;
    }
    // The chain picks strategies from its own table while the tracer holds a copy, so both change
    // together; otherwise paths would be weighted with probabilities they were not drawn with.
    for (int k = 0; k < 3; ++k) tracer_->strategyProbabilities[k] = strategyProbabilities[k];
    double sums[3] = {0, 0, 0}, total = 0, b0 = 0, error = 0;
    std::uint64_t paths = 0;
    current.SetBlack();
    PrimarySamples saved_camera, saved_light;
    CopyArray(saved_camera, cameraSamples);
    CopyArray(saved_light, lightSamples);

    for (int batch = 0; batch < 2; ++batch) {
        const std::uint64_t n = batch == 0 ? seed_paths : paths;
        double batch_sum = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (running && !running->load(std::memory_order_relaxed)) {
                // Stopped: no estimate; the chain starts from what it has.
                b = 1;
                return;
            }
            Propose(true);
            // Seeds are not undone, so the iteration has to advance for the next seed to see the
            // entries just read as outdated.
            ++t;
            const float y = proposed.luminance;
            if (bidirectional) sums[proposed.strategy] += y;
            // The samples are copied along with the path because the next seed overwrites them,
            // and path and vectors must describe the same state. If every seed is black, the
            // current path stays black.
            if (y > current.luminance) {
                SwapPaths(proposed, current);
                CopyArray(saved_camera, cameraSamples);
                CopyArray(saved_light, lightSamples);
            }
            cameraUndo.set_count(0);
            lightUndo.set_count(0);
            if (progress) progress->store(float(double(i) / (2.0 * double(n)) + batch / 2.0));
            batch_sum += y;
        }
        const double mean = n > 0 ? batch_sum / double(n) : 0;
        paths += n;
        total += batch_sum;
        // The error is the distance of the second mean from the average of both, relative to the
        // second: means of 0.8 and 1.0 give |1.0 - 0.9| / 1.0, reported as 10%.
        if (batch == 0)
            b0 = mean;
        else if (mean > 0)
            error = std::fabs(mean - (b0 + mean) / 2) / mean;
    }
    if (bidirectional) {
        const double S = sums[0] + sums[1] + sums[2];
        if (S > 0) {
            double q[3], Q = 0;
            // The added 0.05 keeps every strategy reachable even if its seeds were all black.
            // Shares of 0.6, 0.3 and 0.1 become 0.65, 0.35 and 0.15, and dividing by their sum
            // 1.15 gives about 0.57, 0.30 and 0.13.
            for (int k = 0; k < 3; ++k) Q += q[k] = sums[k] / S + 0.05;
            for (int k = 0; k < 3; ++k) strategyProbabilities[k] = static_cast<float>(q[k] / Q);
        }
        for (int k = 0; k < 3; ++k) tracer_->strategyProbabilities[k] = strategyProbabilities[k];
    }
    // The start state is treated as a large step accepted at tL. With all entries stamped tL and t
    // one later, the iterations spent on seeding are forgotten and the first small step moves each
    // entry once.
    current.largeStep = true;
    Stamp(saved_camera, tL);
    Stamp(saved_light, tL);
    t = tL + 1;
    CopyArray(cameraSamples, saved_camera);
    CopyArray(lightSamples, saved_light);
    b = paths > 0 ? static_cast<float>(total / double(paths)) : 0.0f;
    if (log) {
        // The bound lies below 2^32, so the conversion to unsigned stays defined even for an
        // enormous error.
        const double percent = std::min(100.0 * error, 4e9);
        log->write("Metropolis Light Transport: Found average brightness ")
            .write(b)
            .write(" (")
            .write(static_cast<unsigned>(percent))
            .write("% error) using ")
            .write(static_cast<unsigned>(std::min<std::uint64_t>(paths, 0xFFFFFFFFu)))
            .write(" seed paths\n");
    }
}

// Lets a chain start from the seed result of another without seeding again. Attach must have run
// on this chain, since its tracer receives the probabilities; weights and rejection counts are
// left to BeginRender.
void MetropolisChain::CopyStateFrom(const MetropolisChain& master) {
    tL = master.tL;
    CopyPath(current, master.current);
    t = tL + 1;
    CopyArray(cameraSamples, master.cameraSamples);
    CopyArray(lightSamples, master.lightSamples);
    b = master.b;
    for (int k = 0; k < 3; ++k) tracer_->strategyProbabilities[k] = strategyProbabilities[k] = master.strategyProbabilities[k];
}

// --- the chain ---

void MetropolisChain::Mutate(float s, float pL) {
    const bool large = stream_->Uniform() < pL;
    Propose(large);
    const float F = current.luminance, Fp = proposed.luminance;
    const float u2 = stream_->Uniform();
    const MetropolisStep step = MetropolisAccept(F, Fp, b, pL, large, u2, rejectionRun, maxConsecutiveRejections);
    // The current path's share builds up here over a run of rejections and is splatted once, when
    // the path is replaced, so until then it is missing from the image.
    currentWeight += step.currentGain;
    if (step.accept) {
        // This has to precede the swap and the clearing of the undo lists: the null argument tells
        // Redistribute to take the current path's camera samples from cameraUndo, since the
        // proposal has overwritten the vector.
        if (F > 0) SplatPath(current, currentWeight, s, nullptr);
        if (large) tL = t;
        SwapPaths(current, proposed);
        // A running mean, taken before both counters change: 3 acceptances with mean 2 and a new
        // run of 6 give (3 * 2 + 6) / 4 = 3.
        meanRejectionRun = (double(acceptances) * meanRejectionRun + rejectionRun) / double(acceptances + 1);
        ++acceptances;
        rejectionRun = 0;
        ++acceptedInPass;
        ++t;
        currentWeight = step.proposalWeight;
        cameraUndo.set_count(0);
        lightUndo.set_count(0);
    } else {
        // The rejected proposal still contributes its expected share. Its samples are in
        // cameraSamples only until the restore below, so the splat comes first. The iteration does
        // not advance, as the restored entries have their old stamps back.
        if (Fp > 0) SplatPath(proposed, step.proposalWeight, s, &cameraSamples);
        RestorePrimarySamples(cameraSamples, cameraUndo);
        RestorePrimarySamples(lightSamples, lightUndo);
        ++rejectionRun;
    }
}

void MetropolisChain::SplatPath(MetropolisPath& path, double w, float s, const PrimarySamples* camera) {
    if (!bidirectional && maxChainLength > 0)
        Redistribute(path, w, s, camera);
    else
        Splat(path, static_cast<float>(w * s));
}

// --- energy redistribution ---

void MetropolisChain::Redistribute(MetropolisPath& path, double w, float s, const PrimarySamples* camera) {
    // The path is overwritten when a perturbation is accepted. Mutate allows this because both
    // paths it passes are due to be replaced by the next proposal.
    const float F = path.luminance;
    // How many deposits the path's share of energy is worth; the quotient may be
    // anything, so it is bounded before it becomes a count.
    const double energy = b > 0 ? 2 * w * F / b : 0;
    // The negated test also sends a NaN to the plain splat. For example, w = 1.5, F = 2 and b =
    // 0.5 give an energy of 12, which asks for 13 deposits unless maxChainLength is lower.
    if (!(energy >= 1)) {
        Splat(path, static_cast<float>(w * s));
        return;
    }
    // The first pair of soft (diffuse or translucent) vertices: the perturbation
    // re-traces the camera side up to it and reconnects to the unchanged rest.
    const std::size_t nc = path.cameraHits.size();
    const PathVertices& cv = path.cameraVertices;
    // Entry i of the vertices describes the ray arriving at hit i, so its lobe belongs to hit i -
    // 1 and the next entry's lobe to hit i. If i is the last hit, the lobes of its light
    // connection are tested instead.
    std::size_t i = 2;
    for (; i < nc && i < cv.size(); ++i) {
        if (!(static_cast<std::uint32_t>(cv[i].lobe) & soft_lobes)) continue;
        if (i + 1 < cv.size() && (static_cast<std::uint32_t>(cv[i + 1].lobe) & soft_lobes)) break;
        if (i + 1 == nc && !path.lightHits.empty() && !(path.pathFlags & ~soft_lobes)) break;
    }
    if (i >= nc || i >= cv.size()) {
        Splat(path, static_cast<float>(w * s));
        return;
    }

    const double chain = std::min(std::floor(energy) + 1, double(maxChainLength));
    const std::uint32_t N = static_cast<std::uint32_t>(chain);
    // Each deposit carries luminance D, so N of them add up to F * w * s, the same energy a single
    // splat would bring.
    const double D = double(F) * w * s / N;

    // Perturbations work on a copy, so the chain's own vector and undo lists stay intact for
    // Mutate. Stamping it t - 1 gives each entry read at iteration t exactly one small step.
    CopyArray(perturbationSamples, camera ? *camera : cameraUndo);
    Stamp(perturbationSamples, t - 1);
    const std::int32_t saved_depth = tracer_->maxDepth;
    tracer_->maxDepth = static_cast<std::int32_t>(i - 1);
    const float distance = stream_->mutation_distance;
    stream_->mutation_distance = distance * 0.5f;

    // Everything needed from the fixed part of the path is taken before the loop, by value: the
    // first accepted perturbation swaps the arrays, and the new ones end at hit i - 1.
    const x::HitRecord hit_i = path.cameraHits[i];
    const x::vec3& p_i = point_of(hit_i);
    const x::vec3 d_i = cv[i].direction;
    float pdf = cv[i].pdf;
    const x::vec3 n_i = normal_of(hit_i);
    const x::vec3 m_i = hit_i.shading.shading_frame.z_axis;
    const x::vec3 back = p_i - point_of(path.cameraHits[i - 1]);
    float G = std::fabs(x::dot(d_i, n_i)) / std::max(x::dot(back, back), perturbation_distance2_floor);
    const float c_i = x::dot(d_i, m_i);
    // Lf is what arrives through hit i: the light's part times the weights of all later vertices.
    // It is reused unchanged for every perturbation.
    x::shading_color Lf = path.lightColour;
    for (std::size_t k = i + 1; k < cv.size(); ++k) Lf = times(Lf, cv[k].weight);

    x::ScatterRecord record = tracer_->materialSample;
    record.lobe_mask = ~0u;
    record.importance_sampling = true;
    record.roulette_cap = false;
    record.unscaled_transmission = true;
    record.forward_and_reverse = false;
    record.probability_cap = liveProbability;
    record.specular_probability_cap = 0.96f;
    record.wavelength = -1;
    record.generator = nullptr;
    record.channel_weights = nullptr;

    Environment& environment = tracer_->Scenery();
    const GlobalSettings& settings = tracer_->Settings();
    MetropolisPath& q_path = perturbation;
    for (std::uint32_t step = 0; step < N; ++step) {
        stream_->BeginProposal(false, t, tL);
        stream_->Bind(&perturbationSamples, &perturbationUndo, 0);
        perturbationUndo.set_count(0);
        tracer_->TraceCameraSubPath(q_path.filmX, q_path.filmY, q_path.cameraHits, q_path.cameraVertices);

        bool accepted = false;
        const PathHits& qh = q_path.cameraHits;
        const PathVertices& qv = q_path.cameraVertices;
        // The new camera side must end exactly at hit i - 1, on a surface and not in a medium,
        // because that surface's material is evaluated for the link to hit i.
        if (qh.size() == i && qv.size() >= i && !qh[i - 1].medium) {
            x::HitRecord& q = q_path.cameraHits[i - 1];
            const x::transform& frame = q.shading.shading_frame;
            const x::vec3 wo = p_i - point_of(q);
            const x::vec3 wi_local = frame.inverse_vector(-qv[i - 1].direction);
            const x::vec3 wo_local = frame.inverse_vector(wo);
            const x::material& material = material_of(q);
            const float pdf_new = material.pdf(wi_local, q.shading, record, wo_local, false);
            x::shading_color f;
            // The new link must reach hit i from the same side as the old one, as Lf was gathered
            // for that side. The occlusion ray comes last, so links that fail earlier tests need
            // no ray.
            if (pdf_new > 0 && x::dot(m_i, wo) * c_i > 0 &&
                material.evaluate(wi_local, q.shading, wo_local, f, soft_lobes) != 0 &&
                !environment.IsOccludedBetween(q, hit_i, blocker_, static_cast<unsigned>(tracer_->threadIndex),
                                               0.001f)) {
                if (tracer_->mediumEnabled) f.multiply(settings.GetMediumTransmittance(q, hit_i));
                const float length2 = x::dot(wo, wo);
                const float length = std::sqrt(length2);
                const x::vec3 unit = length >= FLT_MIN ? wo / length : wo;
                const float G_new = std::fabs(x::dot(n_i, unit)) / std::max(length2, perturbation_distance2_floor);
                x::shading_color c = times(times(f, qv[i - 1].throughput), Lf);
                c.divide_scalar(pdf_new);
                const float y = ValidLuminance(c);
                if (y > 0) {
                    q_path.colour = c;
                    q_path.luminance = y;
                    // The luminances were divided by their direction densities; multiplying by pdf
                    // brings the plain contributions back, and G converts between direction and
                    // area at hit i. A density falling from 0.5 to 0.25, equal G and three times
                    // the luminance give 1.5, which is accepted for any u.
                    const double ratio = double(pdf_new) / pdf * (double(G_new) / G) * (double(y) / path.luminance);
                    const float u = stream_->Uniform();
                    if (ratio > u) {
                        SwapPaths(path, q_path);
                        // The accepted samples become the new base, one iteration old again, and
                        // pdf and G must follow so that the next ratio compares with this link.
                        Stamp(perturbationSamples, t - 1);
                        pdf = pdf_new;
                        G = G_new;
                        accepted = true;
                    }
                }
            }
        }
        if (!accepted) RestorePrimarySamples(perturbationSamples, perturbationUndo);
        // Runs after every step, accepted or not, so a path that resists perturbation is deposited
        // repeatedly. Dividing by its own luminance makes each deposit worth D.
        Splat(path, static_cast<float>(D / path.luminance));
    }
    // Both values belong to the shared stream and tracer; left changed, the chain's later
    // mutations would be half as wide.
    stream_->mutation_distance = distance;
    tracer_->maxDepth = saved_depth;
}

}  // namespace Oxel
