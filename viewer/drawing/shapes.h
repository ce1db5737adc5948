// Solid shapes of the viewer's markers and gizmos, drawn in the current colour and
// polygon mode with their normals: spheres, tubes and cones along a segment, flat
// disks and rings, and axis-aligned boxes. Quads wind counter-clockwise seen from
// outside, so that they survive back-face culling.
#pragma once

#include "core/math/vec3.h"

namespace Oxel {

// `stacks` quad strips from the south pole (-z) to the north pole, each of `slices`
// quads around the z axis; normals point away from the centre.
void DrawSphere(const x::vec3& centre, float radius, unsigned slices, unsigned stacks);
// A tube from one point to another whose radius runs linearly from the first radius
// to the second: `rings` quad strips along the axis, each of `segments` quads around
// it, with the normals of the slanted side; radius 0 at one end gives a cone. Nothing
// when the two points coincide.
void DrawTube(const x::vec3& from, const x::vec3& to, float radius_from, float radius_to, unsigned segments,
              unsigned rings);
// A flat ring (a disk for inner radius 0) through the point, perpendicular to the
// direction, facing it: `rings` quad strips from the inner to the outer radius, each
// of `slices` quads. Nothing for a zero direction.
void DrawCone(const x::vec3& point, const x::vec3& direction, float outer_radius, float inner_radius, unsigned slices,
              unsigned rings);
// The axis-aligned box centre +- half extents: one GL_QUADS of six faces, each after
// its outward normal, in the order +x, -x, +y, -y, +z, -z.
void DrawBox(const x::vec3& centre, const x::vec3& half_extents);
// The same faces for the box between two corners, with or without their normals.
void DrawBoxBetween(const x::vec3& min, const x::vec3& max, bool with_normals);

}  // namespace Oxel
