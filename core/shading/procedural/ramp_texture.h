// x::RampTexture: colour stops along one placed coordinate, t = the sum of the three
// placed coordinates (p * scale + offset), repeated with period 1. Each stop is a
// colour and a position; between two stops the colour is blended linearly. Positions
// keep the order they were given in: the interval that holds u = t - floor(t) ends at
// the first stop after stop 0 whose position is above u.
#pragma once

#include "core/color/shadingcolor.h"
#include "core/shading/textures/proceduraltexture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace x {

class RampTexture : public ProceduralTexture {
public:
    // Stop indices from here up are refused: a numbered setter grows the stops to
    // index + 1, and a name is outside input.
    static constexpr std::size_t max_stops = 1024;

    RampTexture() { scale = vec3{1, 0, 0}; }

    std::size_t stop_count() const { return colors_.size(); }
    const shading_color& stop_color(std::size_t i) const { return colors_[i]; }
    float stop_position(std::size_t i) const { return positions_[i]; }

    // Both grow the stops to i + 1 when needed (new stops black at 0) and set stop i;
    // false, unchanged, for i at or above max_stops.
    bool set_stop_color(std::size_t i, const shading_color& c);
    bool set_stop_position(std::size_t i, float position);
    // A black stop at position 0 after the others; false at max_stops.
    bool add_stop();
    // Every stop gone, their storage freed; the average is black.
    void remove_stops();

    // The ramp's colour at t for two stops or more (see the class comment). t is
    // wrapped into [0, 1) from both sides; a non-finite t reads as stop 0.
    shading_color lookup(float t) const;
    // Black without stops, the only colour with one, else lookup(t).
    shading_color color_at(float t) const;

    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    // The ramp's mean over one period, kept up to date by every edit of the stops.
    void average_color(shading_color& out) const override;
    std::int32_t kind() const override;
    bool is_black() const override;
    bool is_uniform() const override;

private:
    void grow_to(std::size_t n);
    void update_average();

    std::vector<shading_color> colors_;
    std::vector<float> positions_;
    shading_color average_{0, 0, 0};
};

}  // namespace x
