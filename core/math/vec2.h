// Two floats: texture coordinates, sampling coordinates and the points of a model's
// texture-coordinate list.
#pragma once

namespace x {

struct vec2 {
    float x = 0, y = 0;

    constexpr vec2() = default;
    constexpr vec2(float x_, float y_) : x(x_), y(y_) {}

    constexpr bool operator==(const vec2& b) const { return x == b.x && y == b.y; }
    constexpr bool operator!=(const vec2& b) const { return !(*this == b); }
};

}  // namespace x
