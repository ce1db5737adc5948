// The textures of noise and rings: stone from a fractal sum of gradient noise
// (PerlinNoiseTexture), veined marble (MarbleTexture), tree rings (WoodTexture), wind
// on water (WindyTexture) and cells around random feature points (VoronoiTexture).
// Each colours the placed coordinates of the procedural base; the noise textures
// drop the octaves a hit's footprint cannot show.
//
// Evaluation only reads the fields and read-only tables: render threads share one
// texture freely, and nothing here allocates. Octave counts are stored at most 32
// (the modules clamp what they are given).
#pragma once

#include "core/color/shadingcolor.h"
#include "core/shading/textures/proceduraltexture.h"

#include <cstdint>

namespace x {

// The most octaves a noise texture keeps: from about 24 octaves on, 1.99^n times any
// coordinate leaves the range where the noise varies.
inline constexpr std::uint32_t max_noise_octaves = 32;

// The octave count of a noise texture at a hit: the configured count, or fewer when
// the hit's footprint vectors are long (footprint_octaves with factor c).
float HitOctaves(const ShadingRecord& hit, float c, std::uint32_t configured);

class PerlinNoiseTexture : public TwoColorTexture {
public:
    std::uint32_t octaves = 1;
    float omega = 0.5f;
    bool turbulence = false;

    // The colour at placed coordinates with a count of octaves.
    shading_color noise_color(const vec3& placed, float octave_count) const;

    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    std::int32_t kind() const override;
    float base_frequency() const override;
};

class MarbleTexture : public TwoColorTexture {
public:
    std::uint32_t octaves = 8;
    float omega = 0.5f;
    float variation = 1;

    MarbleTexture() {
        low = shading_color(1, 1, 1);
        average = shading_color(1, 1, 1);
    }

    // The nine control colours of the marble's spline.
    static const shading_color spline[9];

    // The colour at placed coordinates with a count of octaves.
    shading_color marble_color(const vec3& placed, float octave_count) const;

    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    // The procedural bump over the marble colour with the octaves the step can show:
    // 1 - 0.5 log2(|scale|^2 side^2), or the configured count when smaller.
    vec3 bump_normal(ShadingRecord& hit) const override;
    std::int32_t kind() const override;
    float base_frequency() const override;
};

class WoodTexture : public TwoColorTexture {
public:
    WoodTexture() {
        low = shading_color(0.4f, 0.1f, 0.01f);
        high = shading_color(0.95f, 0.8f, 0.3f);
        update_average();
    }

    // The ring number at placed coordinates: 0 .. 59, High below 40.
    static std::uint32_t ring(const vec3& placed);

    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    std::int32_t kind() const override;
};

class WindyTexture : public TwoColorTexture {
public:
    float strength_omega = 0.5f;
    float height_omega = 0.5f;
    std::uint32_t strength_octaves = 3;
    std::uint32_t height_octaves = 6;
    bool symmetric = false;

    // The colour at placed coordinates with counts of octaves of the two sums.
    shading_color windy_color(const vec3& placed, float strength_count, float height_count) const;

    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    std::int32_t kind() const override;
    float base_frequency() const override;
};

class VoronoiTexture : public ProceduralTexture {
public:
    shading_color cell{0, 0, 0};
    shading_color ridge{0.5f, 0.5f, 0.5f};
    shading_color plateau{1, 1, 1};
    shading_color average{0.5f, 0.5f, 0.5f};  // (cell + ridge + plateau) * 0.33333
    float ridge_width = 0.06f;
    float plateau_width = 0.03f;

    void update_average();

    // The difference of the second-nearest and the nearest feature point's distance
    // among those within 0.7 of the placed point on every axis (-1 for a missing
    // one: 0 with no point, below 0 with one). Coordinates that are not finite find
    // no point.
    static float distance_gap(const vec3& placed);
    // The colour of a gap: plateau below Plateau, ridge up to Plateau + Ridge, cell
    // beyond; with a footprint of width w >= 0 (the length of the two footprint
    // vectors together) the bands blend over w around each border. A negative width
    // stands for no footprint.
    shading_color band_color(float gap, float footprint_width) const;
    // The colour at placed coordinates, with the footprint width (negative for none).
    shading_color cell_color(const vec3& placed, float footprint_width) const;

    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    void average_color(shading_color& out) const override;
    std::int32_t kind() const override;
    bool is_black() const override;
    bool is_uniform() const override;
};

}  // namespace x
