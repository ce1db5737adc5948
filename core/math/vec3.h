// Three floats: points, directions and normals of the engine's geometry.
#pragma once

#include <cmath>

namespace x {

// A plain value with componentwise arithmetic; only the compound assignments and the non-const
// index change a vector in place.
struct vec3 {
    float x = 0, y = 0, z = 0;

    constexpr vec3() = default;
    constexpr vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    // There is no range check: an index other than 0 or 1 selects z.
    constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }

    constexpr vec3 operator+(const vec3& b) const { return {x + b.x, y + b.y, z + b.z}; }
    constexpr vec3 operator-(const vec3& b) const { return {x - b.x, y - b.y, z - b.z}; }
    constexpr vec3 operator-() const { return {-x, -y, -z}; }
    constexpr vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    constexpr vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    vec3& operator+=(const vec3& b) { x += b.x, y += b.y, z += b.z; return *this; }
    vec3& operator-=(const vec3& b) { x -= b.x, y -= b.y, z -= b.z; return *this; }
    vec3& operator*=(float s) { x *= s, y *= s, z *= s; return *this; }
    // Exact comparison without tolerance: 0 equals -0, and a vector holding a NaN differs from
    // itself.
    constexpr bool operator==(const vec3& b) const { return x == b.x && y == b.y && z == b.z; }
    constexpr bool operator!=(const vec3& b) const { return !(*this == b); }
};

constexpr vec3 operator*(float s, const vec3& v) { return v * s; }
constexpr float dot(const vec3& a, const vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Order matters, as swapping the operands negates the result: (1, 0, 0) cross (0, 1, 0) is (0, 0,
// 1).
constexpr vec3 cross(const vec3& a, const vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(const vec3& v) { return std::sqrt(dot(v, v)); }
// v must not be zero, since 0 / 0 gives NaN components.
inline vec3 normalize(const vec3& v) { return v / length(v); }

}  // namespace x
