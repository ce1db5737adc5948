// Random and quasi-random number generators, and the samplers built on them.
//
// Every generator hands out numbers one at a time through next(). A quasi-random
// generator computes a whole sample point in next_sample() and queues its
// coordinates; once they are read, draws go on from the program-wide Mersenne
// Twister (GlobalRandom). Consumers may also push values into a generator's queue
// to have them served next.
//
// Threads: GlobalRandom carries no lock. A render thread that must not share it
// draws from a MersenneTwisterRandom of its own. The prime tables of the Halton
// and Hammersley generators are shared by all of them and safe to grow from any
// thread.
#pragma once

#include "core/base/deque.h"
#include "core/math/vec3.h"
#include "core/base/xarray.h"

#include <cstddef>
#include <cstdint>

namespace x {

// The small positive number of the engine: the least height of hemisphere samples.
constexpr float small_positive = 1e-7f;

// MT19937: 624 words of state; next_index 624 means used up.
struct MersenneTwisterState {
    static constexpr std::uint32_t word_count = 624;

    std::uint32_t words[word_count] = {};
    std::uint32_t next_index = 0;
    std::uint8_t seeded = 0;  // set by the owner once it has seeded the state

    constexpr MersenneTwisterState() = default;
    // Seeded and flagged: the state of a generator nobody has drawn from yet.
    constexpr explicit MersenneTwisterState(std::uint32_t s) : seeded(1) { seed(s); }

    constexpr void reset() {
        words[0] = 0;
        next_index = 0;
        seeded = 0;
    }
    constexpr void seed(std::uint32_t s) {
        words[0] = s;
        for (std::uint32_t i = 1; i < word_count; ++i)
            words[i] = 1812433253u * (words[i - 1] ^ (words[i - 1] >> 30)) + i;
        next_index = word_count;
    }
    void seed_by_array(const std::uint32_t* values, std::size_t count);
    void regenerate();

    // The output of a state word.
    static std::uint32_t temper(std::uint32_t y) {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }
    // An output times 2^-32 in [0, 1]: outputs of 2^32 - 128 and more round to
    // exactly 1.
    static float unit(std::uint32_t output) { return static_cast<float>(static_cast<double>(output) * 0x1p-32); }
    // The next tempered 32-bit output.
    std::uint32_t next_word() {
        if (next_index >= word_count) regenerate();
        return temper(words[next_index++]);
    }
    float next() { return unit(next_word()); }
};

// The program-wide generator state, seeded with 5489 before any code runs.
extern MersenneTwisterState GlobalRandom;

// The plain generator (kind 0): numbers from GlobalRandom, after whatever waits in
// its queue.
class random {
public:
    random() = default;
    virtual ~random() = default;

    // Coordinates per sample point.
    virtual bool set_dimensions(unsigned n);
    // Sample points to come.
    virtual bool set_sample_count(unsigned n);
    // Prepares the next sample point, dropping what is left of the previous one;
    // false when the point set is used up.
    virtual bool next_sample();
    // Every fresh number drawn is appended to the recorder (not owned; null: none).
    virtual void set_recorder(deque* recorder);
    // Reseeds GlobalRandom (MersenneTwisterRandom: its own state).
    virtual bool seed(std::uint32_t s);
    // 0 plain, 1 Halton, 2 Hammersley, 3 Sobol, 4 Latin hypercube.
    virtual int kind() const;
    virtual float next();
    virtual int reserved() const;

    // The values next() serves before fresh numbers, front first.
    deque& pending() noexcept { return pending_; }
    const deque& pending() const noexcept { return pending_; }
    deque* recorder() const noexcept { return recorder_; }

protected:
    // A queued value if there is one (never recorded), else a fresh number from the
    // state, which the recorder sees.
    float draw_from(MersenneTwisterState& state) {
        if (!pending_.empty()) return pending_.pop_front();
        float value = state.next();
        if (recorder_) recorder_->push_back(value);
        return value;
    }

    deque pending_{1};
    deque* recorder_ = nullptr;
};

// Halton points: coordinate i is the radical inverse of a running index in the
// i-th prime base. The sequence never ends.
class HaltonRandom : public random {
public:
    bool set_dimensions(unsigned n) override;
    bool next_sample() override;
    int kind() const override { return 1; }

private:
    array<float> coordinates_;
    std::uint32_t index_ = 0;
};

// Hammersley points: N of them; the first coordinate is (i + 0.5) / N, the others
// radical inverses of a running index in prime bases.
class HammersleyRandom : public random {
public:
    bool set_dimensions(unsigned n) override;
    bool set_sample_count(unsigned n) override;
    bool next_sample() override;
    int kind() const override { return 2; }

private:
    array<float> coordinates_;
    std::uint32_t index_ = 0;
    std::uint32_t sample_count_ = 0;
    std::uint32_t produced_ = 0;
};

// Sobol points in up to 40 dimensions (Bratley and Fox, ACM TOMS Algorithm 659,
// Gray-code order); 2^31 - 1 of them.
class SobolRandom : public random {
public:
    static constexpr int max_dimensions = 40;
    static constexpr int bits = 31;

    bool set_dimensions(unsigned n) override;
    bool next_sample() override;
    int kind() const override { return 3; }

private:
    int dimensions_ = 0;
    std::uint32_t counter_ = 0;
    double scale_ = 0x1p-31;
    std::uint32_t last_[max_dimensions] = {};
    std::uint32_t directions_[bits][max_dimensions] = {};  // row k - 1 holds V_k
};

// Latin hypercube points: N of them, each dimension's strata taken once each in a
// random order drawn from GlobalRandom.
class LatinHypercubeRandom : public random {
public:
    bool set_dimensions(unsigned n) override;
    bool set_sample_count(unsigned n) override;
    bool next_sample() override;
    int kind() const override { return 4; }

private:
    void refill_strata();

    array<array<std::uint32_t>> strata_;  // untaken strata, one list per dimension after the first
    std::uint32_t sample_count_ = 0;
    std::uint32_t produced_ = 0;
};

// A generator with a Mersenne Twister of its own (kind 0), seeded with 5489.
// On a cache line of its own: each render thread draws from its own generator, and
// generators allocated one after another would otherwise share the line that holds
// one's draw position and the next one's virtual table pointer.
class alignas(64) MersenneTwisterRandom : public random {
public:
    MersenneTwisterRandom() {
        state_.reset();
        if (!state_.seeded) {
            state_.seed(5489);
            state_.seeded = 1;
        }
    }
    bool seed(std::uint32_t s) override;
    // draw_from(state_) number for number: the state's outputs are tempered and
    // scaled a block at a time (Refill), so a draw is a read of the next one.
    float next() override {
        if (!pending_.empty()) return pending_.pop_front();
        if (state_.next_index >= MersenneTwisterState::word_count) return NextOfNewBlock();
        const float value = outputs_[state_.next_index++];
        return recorder_ ? Recorded(value) : value;
    }

private:
    // New state words (regenerate) and their outputs as next() on the state gives them.
    [[gnu::noinline]] void Refill();
    // The rarer steps of next() out of line, each its last, so that a common draw
    // keeps nothing across a call: the first draw of a new block, and the recorder's
    // copy of a value (which answers the value).
    [[gnu::noinline]] float NextOfNewBlock();
    [[gnu::noinline]] float Recorded(float value);

    MersenneTwisterState state_;
    float outputs_[MersenneTwisterState::word_count];
};

// Samplers: each draws exactly two numbers, u1 for the azimuth phi = 2 pi u1, then
// u2 for the polar or radial coordinate.
struct disk_point {
    float x = 0, y = 0;
};
// A point on the sphere of the radius, uniform.
vec3 sample_sphere(random& generator, float radius);
// A point in the disk of the radius, uniform.
disk_point sample_disk(random& generator, float radius);
// A unit vector, uniform on the sphere.
vec3 random_direction(random& generator);
// A unit vector, uniform on the hemisphere z > 0 (z at least small_positive).
vec3 sample_hemisphere(random& generator);
// A unit vector on the hemisphere z > 0 with density proportional to z.
vec3 sample_cosine_hemisphere(random& generator);
// A unit vector uniform on the cap z >= 1 - width (width 0 to 2).
vec3 sample_cone(random& generator, float width);
// A unit vector uniform in solid angle on the cap z >= 1 - width around +z, read
// straight from two numbers (no bands): phi = 2 pi u1, z = 1 - u2 width. The photon
// shootings aim far lights at the scene with it.
vec3 sample_cone_uniform(random& generator, float width);

}  // namespace x
