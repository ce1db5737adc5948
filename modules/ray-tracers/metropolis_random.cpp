// The primary-sample stream of Metropolis light transport and the chain's
// acceptance rule (see metropolis.h).
#include "modules/ray-tracers/metropolis.h"

#include <cfloat>
#include <cmath>

namespace Oxel {

void RestorePrimarySamples(PrimarySamples& samples, PrimarySamples& undo) {
    const std::size_t n = undo.size();
    if (samples.size() < n) {
        if (samples.capacity() < n) samples.set_capacity(n, samples.size());
        samples.set_count(n);
    }
    for (std::size_t i = 0; i < n; ++i) samples[i] = undo[i];
    undo.set_count(0);
}

MetropolisMersenneTwisterRandom::MetropolisMersenneTwisterRandom(float distance) : mutation_distance(distance) {
    state_.reset();
    state_.seed(5489);
    state_.seeded = 1;
}

bool MetropolisMersenneTwisterRandom::seed(std::uint32_t s) {
    state_.seed(s);
    state_.seeded = 1;
    return true;
}

float MetropolisMersenneTwisterRandom::next() {
    // The camera sub-path puts the pixel fraction back here: it is the same number
    // read again, not a new dimension.
    if (!pending_.empty()) return pending_.pop_front();
    const float value = NextPrimarySample();
    if (recorder_) recorder_->push_back(value);
    return value;
}

void MetropolisMersenneTwisterRandom::BeginProposal(bool large, std::uint32_t t, std::uint32_t last_large) {
    large_step_ = large;
    t_ = t;
    last_large_ = last_large;
    low_ = t < last_large ? t : last_large;
    high_ = t < last_large ? last_large : t;
    next_index = 0;
}

void MetropolisMersenneTwisterRandom::Bind(PrimarySamples* samples, PrimarySamples* undo, std::uint32_t fixed_prefix) {
    samples_ = samples;
    undo_ = undo;
    fixed_prefix_ = fixed_prefix;
    next_index = 0;
}

float MetropolisMersenneTwisterRandom::SmallStep(float v) {
    v += mutation_distance * (2 * Uniform() - 1);
    if (v > 1)
        v -= 1;
    else if (v < 0)
        v += 1;
    return v;
}

float MetropolisMersenneTwisterRandom::NextPrimarySample() {
    // Unbound: plain numbers of the stream's own generator.
    if (!samples_ || !undo_) return Uniform();
    PrimarySamples& v = *samples_;
    const std::size_t k = next_index;
    if (k >= v.size()) {
        // New entries as if drawn at the last large step.
        const std::size_t from = v.size();
        if (v.capacity() < k + 1) v.set_capacity(2 * v.capacity() + (k + 1 - from), from);
        v.set_count(k + 1);
        for (std::size_t i = from; i <= k; ++i) v[i] = {Uniform(), last_large_};
    }
    PrimarySample& e = v[k];
    if (e.time != t_) {
        if (large_step_) {
            undo_->push_back(e);
            e.value = Uniform();
            e.time = t_;
        } else if (k < fixed_prefix_) {
            undo_->push_back(e);
            e.time = t_;
        } else {
            if (e.time < low_ || e.time > high_) {
                // Older than the last large step: it would have been replaced there.
                e.value = Uniform();
                e.time = last_large_;
            }
            // The small steps of the iterations it missed.
            for (std::uint32_t missed = e.time + 1; missed < t_; ++missed) e.value = SmallStep(e.value);
            if (e.time + 1 < t_) e.time = t_ - 1;
            undo_->push_back(e);
            // This proposal's own mutation.
            e.value = SmallStep(e.value);
            e.time = t_;
        }
    }
    ++next_index;
    return e.value;
}

float ValidLuminance(const x::shading_color& c) {
    const float y = Luminance(c);
    return y > FLT_MIN && std::isfinite(y) ? y : 0.0f;
}

MetropolisStep MetropolisAccept(float F, float Fp, float b, float pL, bool large, float u2, std::uint32_t k,
                                std::uint32_t r) {
    MetropolisStep step;
    if (F > 0)
        step.acceptance = Fp >= F ? 1.0f : Fp / F;
    else
        step.acceptance = Fp > 0 ? 1.0f : 0.0f;
    const double a = step.acceptance;
    // A current path without light is never splatted: its weight gains nothing.
    if (F > 0) step.currentGain = (1 - a) / (double(F) / b + pL);
    step.proposalWeight = ((large ? 1.0 : 0.0) + a) / (double(Fp) / b + pL);
    double u = u2;
    if (k > r) {
        const std::uint32_t over = k - r;
        const std::uint32_t exponent = 2u * over * over;
        u = std::pow(u, double(exponent));
    }
    step.u = u;
    step.accept = u < a;
    return step;
}

}  // namespace Oxel
