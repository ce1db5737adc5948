// The records a geometric question is asked with: the ray segment and the surface
// parameter that names a point of a surface in its own coordinates.
#pragma once

#include "core/math/vec3.h"

#include <cstdint>

namespace x {

// A segment from origin (t = 0) to end (t = 1). A hit at t counts only when
// (open_before or t > 0) and (open_beyond or t < 1). Queries read direction as
// stored: whoever moves origin or end also sets direction = end - origin.
struct Ray {
    vec3 origin;
    vec3 end;
    vec3 direction;
    std::uint8_t open_before = 0;
    std::uint8_t open_beyond = 0;

    vec3 at(float t) const { return origin + direction * t; }

    // Whether a hit at t counts for this segment.
    bool accepts(float t) const { return (open_before || t > 0) && (open_beyond || t < 1); }

    // Against the triangle corners[0..2], both sides. On a hit writes the ray
    // parameter t and the weights u of corners[1] and v of corners[2]; the edges and
    // corners count as inside, the segment's ends as outside unless open. Defined
    // with the rest of the triangle arithmetic in core/geometry/shapes/triangle.h.
    inline bool intersect_triangle(const vec3* corners, float& t, float& u, float& v) const;
};

// (u, v) in the unit square, or barycentric weights u, v >= 0, u + v <= 1 when
// bit 0 of flags is set; piece names the face of a composite surface (-1: none).
struct SurfaceParameter {
    enum : std::uint32_t { triangle_domain = 1 };

    float u = 0;
    float v = 0;
    std::int32_t piece = -1;
    std::uint32_t flags = 0;

    constexpr SurfaceParameter() = default;
    constexpr SurfaceParameter(float u_, float v_, std::int32_t piece_, std::uint32_t flags_)
        : u(u_), v(v_), piece(piece_), flags(flags_) {}

    bool is_triangle() const { return (flags & triangle_domain) != 0; }
};

}  // namespace x
