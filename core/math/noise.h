// Gradient noise on the integer lattice and its fractal sums: the noise behind the
// stone, marble and water textures. Plain functions of single-precision values over
// read-only tables, so render threads call them freely; nothing here allocates.
#pragma once

#include "core/math/vec3.h"

#include <cmath>
#include <cstdint>

namespace x {

// The reference permutation of improved Perlin noise, twice over, so that every
// index the lattice hash forms (at most 255 + 255 + 1) is read without wrapping.
extern const std::int32_t noise_permutation[512];

// The lattice noise at (x, y, z): 0 at every integer point, roughly within -1 .. 1
// elsewhere (not scaled). A coordinate that is not finite answers 0.
float gradient_noise(float x, float y, float z);

// 1 / ln 2 in single precision, the factor of log_base2.
inline constexpr float reciprocal_ln2 = static_cast<float>(1.4426950408889634);

// ln(v) / ln 2, computed as the textures compute it.
inline float log_base2(float v) { return std::log(v) * reciprocal_ln2; }

// The weight of a fractional octave (octaves minus its integer part): nothing up to
// 0.3, the whole octave from 0.7, smooth in between.
inline float fractional_octave_weight(float fraction) {
    float r = (fraction - 0.3f) / (0.7f - 0.3f);
    r = r < 0 ? 0 : r > 1 ? 1 : r;
    return r * r * (3 - 2 * r);
}

// The fractal sum over any noise function (fractal_noise uses gradient_noise): the
// whole octaves of `octaves`, each at 1.99 times the frequency of the one before and
// omega times its amplitude, then the fractional octave by its weight. 0 or fewer
// octaves give 0 without a noise evaluation; a turbulent sum adds absolute values
// and is never negative. The sum is not normalised. Octave counts are bounded by the
// callers (the textures store at most 32); a count above 2^31 runs 2^31 octaves.
template <class Noise>
float fractal_sum(Noise&& noise, const vec3& p, float omega, float octaves, float frequency, bool turbulent) {
    if (!(octaves > 0)) return 0;
    const float whole = octaves < 2147483648.0f ? std::trunc(octaves) : 2147483648.0f;
    const std::uint32_t n = static_cast<std::uint32_t>(whole);
    float sum = 0, amplitude = 1, f = frequency;
    for (std::uint32_t i = 0; i < n; ++i) {
        float v = noise(f * p.x, f * p.y, f * p.z);
        if (turbulent) v = std::fabs(v);
        sum += amplitude * v;
        f *= 1.99f;
        amplitude *= omega;
    }
    const float w = fractional_octave_weight(octaves - whole);
    if (w > 0) {
        float v = noise(f * p.x, f * p.y, f * p.z);
        if (turbulent) v = std::fabs(v);
        sum += w * amplitude * v;
    }
    return sum;
}

inline float fractal_noise(const vec3& p, float omega, float octaves, float frequency, bool turbulent) {
    return fractal_sum(gradient_noise, p, omega, octaves, frequency, turbulent);
}

// The octaves a footprint allows: with m the larger squared length of the two
// footprint vectors, 1 + c * log2(m) (c < 0, so larger footprints keep fewer
// octaves), or the configured count when that is smaller. Not clamped: a limit of 0
// or less makes the fractal sum 0, and m = 0 keeps the configured count.
inline float footprint_octaves(float m, float c, float configured) {
    const float limit = 1 + c * (std::log(m) * reciprocal_ln2);
    return limit < configured ? limit : configured;
}

// The C library's rand() (its additive-feedback generator of degree 31), as a
// private copy: it gives the sequence that srand(seed) and rand() give, without
// touching the library's own state that other code shares. Each value is 0 ..
// 2^31 - 1.
class AdditiveFeedbackRandom {
public:
    explicit AdditiveFeedbackRandom(std::uint32_t seed);
    std::int32_t next();

private:
    std::uint32_t state_[34];
    int index_ = 0;  // i mod 34 of the next value r[i]
};

// The cells of the Voronoi texture: 10 x 10 x 10 cells (x outermost, then y, then z)
// of four feature points each, x, y and z from 0 to 1: the first 12,000 values of
// the C library's sequence after seeding with 1, times 2^-31. Filled once, by the
// first caller, whatever the number of threads that ask at the same time; later
// calls cost one acquire load.
const float* voronoi_feature_points();
inline constexpr int voronoi_cells = 10;
inline constexpr int voronoi_points_per_cell = 4;
// Whether the table has been filled (for tests of the first fill).
bool voronoi_feature_points_filled();

}  // namespace x
