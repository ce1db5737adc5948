#include "core/shading/procedural/noise_textures.h"

#include "core/math/noise.h"
#include "core/shading/textures/textures.h"

#include <cmath>
#include <limits>

namespace x {

float HitOctaves(const ShadingRecord& hit, float c, std::uint32_t configured) {
    const float count = static_cast<float>(configured);
    if (!hit.differentials_valid) return count;
    const float a = dot(hit.dp_dx, hit.dp_dx), b = dot(hit.dp_dy, hit.dp_dy);
    return footprint_octaves(a > b ? a : b, c, count);
}

// --- Perlin noise ---

shading_color PerlinNoiseTexture::noise_color(const vec3& placed, float octave_count) const {
    float h = fractal_noise(placed, omega, octave_count, 8, turbulence);
    if (!turbulence) h = (h + 1) * 0.5f;
    return blend(h);
}

void PerlinNoiseTexture::evaluate(const vec3&, ShadingRecord& hit, shading_color& out) const {
    out = noise_color(place(pattern_point(hit)), HitOctaves(hit, -32, octaves));
}

void PerlinNoiseTexture::evaluate_at(float u, float v, float w, shading_color& out) const {
    out = noise_color(place({u, v, w}), static_cast<float>(octaves));
}

std::int32_t PerlinNoiseTexture::kind() const { return texture_kind::perlin_noise; }
float PerlinNoiseTexture::base_frequency() const { return 8; }

// --- marble ---

const shading_color MarbleTexture::spline[9] = {
    {0.58f, 0.58f, 0.6f}, {0.58f, 0.58f, 0.6f}, {0.58f, 0.58f, 0.6f},  {0.5f, 0.5f, 0.5f},  {0.6f, 0.59f, 0.58f},
    {0.58f, 0.58f, 0.6f}, {0.58f, 0.58f, 0.6f}, {0.2f, 0.2f, 0.33f}, {0.58f, 0.58f, 0.6f},
};

shading_color MarbleTexture::marble_color(const vec3& placed, float octave_count) const {
    const float f = fractal_noise(placed, omega, octave_count, 16, false);
    const float s = std::sin(f * variation + 16 * placed.z);
    float t = (0.5f * s + 0.5f) * 6;
    // The top of the sine (t = 6) is the start of a seventh segment that the nine
    // entries do not hold: it reads entry 6 alone, which is what the cubic of the
    // sixth segment starts from. A sine that is not a number (an infinite z) reads
    // the start of the first segment.
    if (!(t > 0)) t = 0;
    if (t >= 6) return 1.5f * spline[6] * high;
    const int i = static_cast<int>(t);
    t -= static_cast<float>(i);
    const float r = 1 - t;
    const shading_color* c = spline + i;
    const shading_color a0 = r * c[0] + t * c[1], a1 = r * c[1] + t * c[2], a2 = r * c[2] + t * c[3];
    const shading_color b0 = r * a0 + t * a1, b1 = r * a1 + t * a2;
    return (1.5f * r) * b0 * high + (1.5f * t) * b1 * low;
}

void MarbleTexture::evaluate(const vec3&, ShadingRecord& hit, shading_color& out) const {
    out = marble_color(place(pattern_point(hit)), HitOctaves(hit, -0.5f, octaves));
}

void MarbleTexture::evaluate_at(float u, float v, float w, shading_color& out) const {
    out = marble_color(place({u, v, w}), static_cast<float>(octaves));
}

vec3 MarbleTexture::bump_normal(ShadingRecord& hit) const {
    const float side = bump_side(hit);
    const float k = (scale.x * scale.x + scale.y * scale.y + scale.z * scale.z) * side * side;
    const float count = footprint_octaves(k, -0.5f, static_cast<float>(octaves));
    vec3 n = luminance_bump(hit, side, [this, count](float u, float v, float w, shading_color& out) {
        out = marble_color(place({u, v, w}), count);
    });
    n.z = std::sqrt(k);
    return n;
}

std::int32_t MarbleTexture::kind() const { return texture_kind::marble; }
float MarbleTexture::base_frequency() const { return 16; }

// --- wood ---

std::uint32_t WoodTexture::ring(const vec3& placed) {
    const float r = std::sqrt(placed.x * placed.x + placed.z * placed.z);
    const float theta = static_cast<float>(std::atan2(static_cast<double>(placed.x), static_cast<double>(placed.z)));
    const float s = std::sin(20 * theta + placed.y / 150);
    const float n = (r + 2 * s) * 200 + 0.5f;
    // The ring number is the low 32 bits of n truncated to a whole number. From 2^63
    // on every float is a multiple of 2^40, whose low bits are 0, as are those of a
    // value that is not finite; converting such a float would be undefined.
    std::uint32_t low = 0;
    if (std::fabs(n) < 0x1p63f)
        low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(n)));
    return low % 60;
}

void WoodTexture::evaluate(const vec3&, ShadingRecord& hit, shading_color& out) const {
    out = ring(place(pattern_point(hit))) < 40 ? high : low;
}

void WoodTexture::evaluate_at(float u, float v, float w, shading_color& out) const {
    out = ring(place({u, v, w})) < 40 ? high : low;
}

std::int32_t WoodTexture::kind() const { return texture_kind::wood; }

// --- windy ---

shading_color WindyTexture::windy_color(const vec3& placed, float strength_count, float height_count) const {
    const float s = fractal_noise(0.8f * placed, strength_omega, strength_count, 1, false);
    const float h = fractal_noise(8.0f * placed, height_omega, height_count, 1, false);
    return blend(symmetric ? std::sqrt(std::fabs(h * s)) : std::fabs((h + 1) * s));
}

void WindyTexture::evaluate(const vec3&, ShadingRecord& hit, shading_color& out) const {
    out = windy_color(place(pattern_point(hit)), HitOctaves(hit, -0.32f, strength_octaves),
                      HitOctaves(hit, -32, height_octaves));
}

void WindyTexture::evaluate_at(float u, float v, float w, shading_color& out) const {
    out = windy_color(place({u, v, w}), static_cast<float>(strength_octaves), static_cast<float>(height_octaves));
}

std::int32_t WindyTexture::kind() const { return texture_kind::windy; }
float WindyTexture::base_frequency() const { return 8; }

// --- Voronoi ---

void VoronoiTexture::update_average() {
    average = shading_color((cell.r + ridge.r + plateau.r) * 0.33333f, (cell.g + ridge.g + plateau.g) * 0.33333f,
                            (cell.b + ridge.b + plateau.b) * 0.33333f);
}

namespace {

// A whole-numbered cell coordinate modulo 10, into 0 .. 9. Beyond 2^62, where a
// conversion to an integer would be undefined, fmod is exact too (and slow).
int table_index(float c) {
    std::int64_t m;
    if (std::fabs(c) < 0x1p62f) {
        m = static_cast<std::int64_t>(c) % voronoi_cells;
    } else {
        m = static_cast<std::int64_t>(std::fmod(c, static_cast<float>(voronoi_cells)));
    }
    return static_cast<int>(m < 0 ? m + voronoi_cells : m);
}

}  // namespace

float VoronoiTexture::distance_gap(const vec3& p) {
    if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) return 0;
    // The base cell and the seven neighbours towards the nearer face on every axis.
    static constexpr int offsets[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1},
                                          {0, 1, 0}, {1, 1, 0}, {0, 1, 1}, {1, 1, 1}};
    const float* features = voronoi_feature_points();
    float base[3], direction[3], lower[3], upper[3];
    for (int a = 0; a < 3; ++a) {
        base[a] = std::floor(p[a]);
        direction[a] = p[a] - base[a] < 0.5f ? -1.0f : 1.0f;
        lower[a] = p[a] - 0.7f;
        upper[a] = p[a] + 0.7f;
    }
    // Per axis the two cells searched, the base cell and its neighbour towards the
    // nearer face, and their table indices.
    float cells[3][2];
    int indices[3][2];
    for (int a = 0; a < 3; ++a)
        for (int o = 0; o < 2; ++o) {
            cells[a][o] = base[a] + direction[a] * static_cast<float>(o);
            indices[a][o] = table_index(cells[a][o]);
        }
    // The nearest and second-nearest distances, infinite while unset. Without
    // branches on the points: where a cell's points fall is random, so branches on
    // them would be mispredicted on every other point.
    constexpr float unset = std::numeric_limits<float>::infinity();
    float f1 = unset, f2 = unset;
    for (const auto& o : offsets) {
        float c[3];
        int index[3];
        for (int a = 0; a < 3; ++a) {
            c[a] = cells[a][o[a]];
            index[a] = indices[a][o[a]];
        }
        const float* points = features + ((index[0] * voronoi_cells + index[1]) * voronoi_cells + index[2]) *
                                             voronoi_points_per_cell * 3;
        for (int k = 0; k < voronoi_points_per_cell; ++k) {
            const float* r = points + 3 * k;
            const float qx = c[0] + r[0], qy = c[1] + r[1], qz = c[2] + r[2];
            // Only points strictly inside the search box count.
            const bool inside = (qx > lower[0]) & (qx < upper[0]) & (qy > lower[1]) & (qy < upper[1]) &
                                (qz > lower[2]) & (qz < upper[2]);
            const float dx = qx - p.x, dy = qy - p.y, dz = qz - p.z;
            const float d = inside ? std::sqrt(dx * dx + dy * dy + dz * dz) : unset;
            // A nearer point moves the nearest to second place; else it may take second place.
            const float farther = f1 < d ? d : f1;
            f1 = d < f1 ? d : f1;
            f2 = farther < f2 ? farther : f2;
        }
    }
    // A missing distance counts as -1.
    return (f2 == unset ? -1.0f : f2) - (f1 == unset ? -1.0f : f1);
}

shading_color VoronoiTexture::band_color(float gap, float w) const {
    const float j = plateau_width, l = plateau_width + ridge_width;
    if (w < 0) return gap < j ? plateau : gap <= l ? ridge : cell;
    const float h = w / 2;
    if (gap < j - h) return plateau;
    if (gap < j + h) {
        const float t = (gap - (j - h)) / w;
        return (1 - t) * plateau + t * ridge;
    }
    if (gap < l - h) return ridge;
    if (gap < l + h) {
        const float t = (gap - (l - h)) / w;
        return (1 - t) * ridge + t * cell;
    }
    return cell;
}

shading_color VoronoiTexture::cell_color(const vec3& placed, float footprint_width) const {
    return band_color(distance_gap(placed), footprint_width);
}

void VoronoiTexture::evaluate(const vec3&, ShadingRecord& hit, shading_color& out) const {
    const float w = hit.differentials_valid ? std::sqrt(dot(hit.dp_dx, hit.dp_dx) + dot(hit.dp_dy, hit.dp_dy)) : -1;
    out = cell_color(place(pattern_point(hit)), w);
}

void VoronoiTexture::evaluate_at(float u, float v, float w, shading_color& out) const {
    out = cell_color(place({u, v, w}), -1);
}

void VoronoiTexture::average_color(shading_color& out) const { out = average; }
std::int32_t VoronoiTexture::kind() const { return texture_kind::voronoi; }
bool VoronoiTexture::is_black() const { return false; }
bool VoronoiTexture::is_uniform() const { return false; }

}  // namespace x
