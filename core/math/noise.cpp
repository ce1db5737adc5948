#include "core/math/noise.h"

#include <atomic>

namespace x {

namespace {

#define OXEL_PERMUTATION                                                                                          \
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, 37,  \
        240, 21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, 57,   \
        177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166,   \
        77, 146, 158, 231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, \
        54, 65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188,    \
        159, 86, 164, 100, 109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, \
        82, 85, 212, 207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2,    \
        44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224,   \
        232, 178, 185, 112, 104, 218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81,  \
        51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50,    \
        45, 127, 4, 150, 254, 138, 236, 205, 93, 222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61,    \
        156, 180

// The gradient rows by the low four bits of a corner hash, as (x, y, z) weights.
// Rows 12 to 15 repeat four of the first twelve: x + y, -x + y, y - z and -y - z.
// A table, not branches: the hashes of neighbouring cells are random, so branches
// on them would be mispredicted on every other call.
constexpr float gradient_rows[16][3] = {
    {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
    {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}, {1, 1, 0}, {-1, 1, 0}, {0, 1, -1}, {0, -1, -1},
};

// The row of a corner hash applied to the offset from that corner. The weights are
// 0 and +-1, so the sum is the two signed terms exactly.
inline float gradient(std::int32_t hash, float x, float y, float z) {
    const float* g = gradient_rows[hash & 15];
    return g[0] * x + g[1] * y + g[2] * z;
}

inline float fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
inline float lerp(float t, float a, float b) { return a + t * (b - a); }

// The lattice cell of a coordinate (truncated toward zero, one lower for a negative
// coordinate, so -1.0 lies in cell -2 at fraction 1) as its low eight bits, and the
// fraction. Beyond 2^62 every float is a multiple of 2^39, whose cell is the float
// itself (low bits 0) or one below it (low bits 255) at fraction 0; converting such
// a float to an integer would be undefined. Answers false for NaN and infinity.
inline bool lattice(float v, std::int32_t& cell, float& fraction) {
    if (std::fabs(v) < 0x1p62f) {
        std::int64_t i = static_cast<std::int64_t>(v);
        if (v < 0) --i;
        cell = static_cast<std::int32_t>(i & 255);
        fraction = v - static_cast<float>(i);
        return true;
    }
    cell = v < 0 ? 255 : 0;
    fraction = 0;
    return std::isfinite(v);
}

}  // namespace

const std::int32_t noise_permutation[512] = {OXEL_PERMUTATION, OXEL_PERMUTATION};

#undef OXEL_PERMUTATION

float gradient_noise(float x, float y, float z) {
    std::int32_t X, Y, Z;
    float fx, fy, fz;
    // Bitwise &: all three always run, without branches between them.
    if (!(lattice(x, X, fx) & lattice(y, Y, fy) & lattice(z, Z, fz))) return 0;
    const std::int32_t* P = noise_permutation;
    const std::int32_t A = P[X] + Y, AA = P[A] + Z, AB = P[A + 1] + Z;
    const std::int32_t B = P[X + 1] + Y, BA = P[B] + Z, BB = P[B + 1] + Z;
    const float u = fade(fx), v = fade(fy), w = fade(fz);
    const float x1 = fx - 1, y1 = fy - 1, z1 = fz - 1;
    return lerp(w,
                lerp(v, lerp(u, gradient(P[AA], fx, fy, fz), gradient(P[BA], x1, fy, fz)),
                     lerp(u, gradient(P[AB], fx, y1, fz), gradient(P[BB], x1, y1, fz))),
                lerp(v, lerp(u, gradient(P[AA + 1], fx, fy, z1), gradient(P[BA + 1], x1, fy, z1)),
                     lerp(u, gradient(P[AB + 1], fx, y1, z1), gradient(P[BB + 1], x1, y1, z1))));
}

AdditiveFeedbackRandom::AdditiveFeedbackRandom(std::uint32_t seed) {
    // r[0] is the seed (0 reads as 1), r[1..30] follow by 16807 r mod (2^31 - 1),
    // r[31..33] repeat r[0..2]; then r[i] = r[i - 31] + r[i - 3] mod 2^32, the first
    // 310 of which are thrown away.
    std::uint32_t r[34];
    std::int64_t word = seed == 0 ? 1 : static_cast<std::int32_t>(seed);
    r[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < 31; ++i) {
        const std::int64_t hi = word / 127773, lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0) word += 2147483647;
        r[i] = static_cast<std::uint32_t>(word);
    }
    for (int i = 31; i < 34; ++i) r[i] = r[i - 31];
    for (int i = 0; i < 34; ++i) state_[i] = r[i];
    for (int i = 0; i < 310; ++i) next();
}

std::int32_t AdditiveFeedbackRandom::next() {
    // The ring holds r[i - 34 .. i - 1] at i mod 34: r[i - 31] sits 3 places after
    // slot i, r[i - 3] 31 places after it, and r[i] takes the place of r[i - 34].
    const std::uint32_t value = state_[(index_ + 3) % 34] + state_[(index_ + 31) % 34];
    state_[index_] = value;
    index_ = (index_ + 1) % 34;
    return static_cast<std::int32_t>(value >> 1);
}

namespace {

constexpr int feature_count = voronoi_cells * voronoi_cells * voronoi_cells * voronoi_points_per_cell * 3;

std::atomic<bool> features_filled{false};

// Built by the first caller under the language's thread-safe guard of a local
// static: threads that arrive together wait for the one that fills it.
struct FeatureTable {
    float values[feature_count];
    FeatureTable() {
        AdditiveFeedbackRandom random(1);
        for (float& v : values) v = static_cast<float>(random.next()) * 0x1p-31f;
        features_filled.store(true, std::memory_order_release);
    }
};

}  // namespace

const float* voronoi_feature_points() {
    static const FeatureTable table;
    return table.values;
}

bool voronoi_feature_points_filled() { return features_filled.load(std::memory_order_acquire); }

}  // namespace x
