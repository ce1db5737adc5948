/*
 * Emits simple shapes in OpenGL immediate mode from loops over angles and steps. For the round
 * shapes the outer loop picks a band and the inner one goes once around it, emitting the band's
 * two edges in pairs as a quad strip. Which edge comes first decides the front side, so the pair
 * order matters as much as the positions. Boxes come from a fixed table of corners instead.
 */
#include "viewer/drawing/shapes.h"

#include "core/math/transform.h"
#include "viewer/drawing/gl.h"

#include <cmath>

namespace Oxel {

namespace {

constexpr float two_pi = 6.28318531f;

// GL reads three floats from the address of x, so y and z must follow it directly in memory.
void vertex(const x::vec3& p) { glVertex3fv(&p.x); }
void normal(const x::vec3& n) { glNormal3fv(&n.x); }

}  // namespace

void DrawSphere(const x::vec3& centre, float radius, unsigned slices, unsigned stacks) {
    if (slices == 0 || stacks == 0) return;
    for (unsigned j = 0; j < stacks; ++j) {
        // Polar angles of the strip's lower and upper edges, from the south pole.
        const float lower = 3.14159265f * static_cast<float>(j) / static_cast<float>(stacks);
        const float upper = 3.14159265f * static_cast<float>(j + 1) / static_cast<float>(stacks);
        glBegin(GL_QUAD_STRIP);
        for (unsigned i = 0; i <= slices; ++i) {
            // The remainder sends the last column back to angle 0, so the seam closes on exactly
            // the first vertices: with 8 slices, i = 8 gives phi = 0 and not a rounded full turn.
            const float phi = two_pi * static_cast<float>(i % slices) / static_cast<float>(slices);
            const float c = std::cos(phi), s = std::sin(phi);
            for (float theta : {upper, lower}) {
                const float ring = std::sin(theta);
                // Of unit length, as ring and z are the sine and cosine of one angle, so it is
                // both the normal and, scaled, the offset from the centre.
                const x::vec3 n(ring * c, ring * s, -std::cos(theta));
                normal(n);
                vertex(centre + n * radius);
            }
        }
        glEnd();
    }
}

void DrawTube(const x::vec3& from, const x::vec3& to, float radius_from, float radius_to, unsigned segments,
              unsigned rings) {
    const x::vec3 axis = to - from;
    const float length = x::length(axis);
    // The negated test turns a NaN length away too.
    if (!(length > 0) || segments == 0 || rings == 0) return;
    const x::transform f = x::transform::frame_from_normal(from, axis);
    // Perpendicular to both the circle's tangent and the slanted side.
    const float slope = radius_to - radius_from;
    // Brings the normal to unit length: for length 4 and radii 3 to 0, slope is -3, k is 1/5 and
    // the normal is 0.8 radial + 0.6 axis.
    const float k = 1 / std::sqrt(length * length + slope * slope);
    for (unsigned j = 0; j < rings; ++j) {
        const float t0 = static_cast<float>(j) / static_cast<float>(rings);
        const float t1 = static_cast<float>(j + 1) / static_cast<float>(rings);
        glBegin(GL_QUAD_STRIP);
        for (unsigned i = 0; i <= segments; ++i) {
            const float phi = two_pi * static_cast<float>(i % segments) / static_cast<float>(segments);
            const x::vec3 radial = f.x_axis * std::cos(phi) + f.y_axis * std::sin(phi);
            normal((radial * length - f.z_axis * slope) * k);
            for (float t : {t1, t0}) vertex(from + axis * t + radial * (radius_from + slope * t));
        }
        glEnd();
    }
}

void DrawCone(const x::vec3& point, const x::vec3& direction, float outer_radius, float inner_radius, unsigned slices,
              unsigned rings) {
    if (!(x::length(direction) > 0) || slices == 0 || rings == 0) return;
    const x::transform f = x::transform::frame_from_normal(point, direction);
    normal(f.z_axis);
    for (unsigned j = 0; j < rings; ++j) {
        const float r0 = inner_radius + (outer_radius - inner_radius) * static_cast<float>(j) / static_cast<float>(rings);
        const float r1 =
            inner_radius + (outer_radius - inner_radius) * static_cast<float>(j + 1) / static_cast<float>(rings);
        glBegin(GL_QUAD_STRIP);
        for (unsigned i = 0; i <= slices; ++i) {
            const float phi = two_pi * static_cast<float>(i % slices) / static_cast<float>(slices);
            const x::vec3 radial = f.x_axis * std::cos(phi) + f.y_axis * std::sin(phi);
            // Inner before outer makes the side that `direction` points to the front.
            vertex(point + radial * r0);
            vertex(point + radial * r1);
        }
        glEnd();
    }
}

void DrawBox(const x::vec3& centre, const x::vec3& half_extents) {
    DrawBoxBetween(centre - half_extents, centre + half_extents, true);
}

// `a` must be the lower corner on every axis: the normals are fixed, and swapping the two along
// one axis also turns the winding inward.
void DrawBoxBetween(const x::vec3& a, const x::vec3& b, bool with_normals) {
    // Each face's corners counter-clockwise seen from outside.
    const x::vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const x::vec3 corners[6][4] = {
        {{b.x, a.y, a.z}, {b.x, b.y, a.z}, {b.x, b.y, b.z}, {b.x, a.y, b.z}},
        {{a.x, a.y, a.z}, {a.x, a.y, b.z}, {a.x, b.y, b.z}, {a.x, b.y, a.z}},
        {{a.x, b.y, a.z}, {a.x, b.y, b.z}, {b.x, b.y, b.z}, {b.x, b.y, a.z}},
        {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, a.y, b.z}, {a.x, a.y, b.z}},
        {{a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}},
        {{a.x, a.y, a.z}, {a.x, b.y, a.z}, {b.x, b.y, a.z}, {b.x, a.y, a.z}},
    };
    glBegin(GL_QUADS);
    for (int k = 0; k < 6; ++k) {
        if (with_normals) normal(normals[k]);
        for (const x::vec3& p : corners[k]) vertex(p);
    }
    glEnd();
}

}  // namespace Oxel
