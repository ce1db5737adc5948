// The GL drawing of surfaces: any x::surface as OpenGL 1.x calls, by its type
// number. Analytic surfaces are grids of quad strips, a plane one 10 x 10 quad, a
// triangle one triangle, meshes points, edges or filled triangles (through vertex
// arrays whenever the texture set-up allows), and the surfaces that hold another
// one draw that one. Texture coordinates are emitted for every enabled unit of the
// texture cache, which the caller fills, binds and clears around the call.
//
// A mesh is checked against its own lists before anything is drawn: an index that
// its vertex or normal list cannot serve draws nothing of that mesh and logs one
// "Warning: " line for it.
#pragma once

#include "core/geometry/mesh/mesh.h"
#include "core/geometry/shapes/surface.h"
#include "core/math/transform.h"
#include "core/math/vec2.h"
#include "viewer/drawing/texture_cache.h"

#include <cstdint>

namespace Oxel {

// Levels 0 draw at the default refinement; style 0 points, 1 edges, 2 filled (meshes
// only; the held surface of a wrapper is always drawn filled).
void DrawSurfaceGL(const x::surface& surface, unsigned level_u, unsigned level_v, int style);
// `count_v` quad strips of `count_u` + 1 vertex pairs over the unit square of one
// piece, or of every piece when `piece` is -1.
void DrawSurfaceGrid(const x::surface& surface, unsigned count_u, unsigned count_v, std::int32_t piece);
// Every edge once, as lines from the vertex array (the mesh keeps the line list).
void DrawMeshEdges(const x::TriangularIndexedMesh& mesh);
// The filled mesh.
void DrawMeshArrays(const x::TriangularIndexedMesh& mesh);

// Whether a mesh's lists serve its indices: every index below the vertex count and,
// with a normal list that is not one per corner, below the normal count. Logs the
// warning once per mesh when they do not.
bool CheckMeshForDrawing(const x::TriangularIndexedMesh& mesh);

// The coordinates of the enabled units at a grid parameter, a polygon corner (0 to
// 3), or a corner k of mesh triangle t (vertex index i of n triangles).
void TexCoordAtParameter(float u, float v);
void TexCoordAtCorner(std::uint32_t corner);
void TexCoordAtMeshCorner(std::uint32_t vertex, std::uint32_t triangles, std::uint32_t triangle, std::uint32_t corner,
                          const x::vec3& position, const x::vec3& normal);
// The coordinates a "Cubic", "Cylindrical" or "Spherical" placement gives a point
// with a normal, placed.
x::vec2 ProjectTexCoord(const TexturePlacement& placement, const x::vec3& position, const x::vec3& normal);
// The client coordinate arrays of the vertex-array path, and all of them off again.
void SetTexCoordArrays();
void DisableTexCoordArrays();

}  // namespace Oxel
