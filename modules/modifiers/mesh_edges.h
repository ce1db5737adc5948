// What "Bevel Mapping" and "Edge Emphasis" share: the triangle mesh under a hit
// with its edge table, the hit point in the mesh's own coordinates, distances to an
// edge's line and segment, and their angle parameter (degrees between two faces'
// normals, typed in as a number or picked from the choices "0" to "90").
#pragma once

#include "core/geometry/mesh/mesh.h"
#include "core/object/parameters.h"
#include "core/shading/hit/hitrecord.h"

#include <cstdint>
#include <string_view>

namespace Oxel::mesh_edges {

// The triangle mesh the hit lies on, its edge table ready (built on first use, once,
// whichever render threads ask), the hit's face one of its faces; null for any
// other hit, as for a mesh whose lists cannot make a table.
x::TriangularIndexedMesh* MeshOf(x::ShadingRecord& hit);
// The hit point in the model's coordinates: the record's cached one when present,
// else computed and stored into the record (which keeps its flag).
x::vec3 ModelPoint(x::ShadingRecord& hit);

// The cosine limit of an angle in degrees (|nA . nB| below it: the faces meet at
// more than the angle).
float CosineLimit(float degrees);

// Squared distance from x to the line through p0 and p1; not a number when p0 = p1.
inline float SquaredLineDistance(const x::vec3& p0, const x::vec3& p1, const x::vec3& x) {
    const x::vec3 e = p1 - p0;
    const x::vec3 c = x::cross(e, x - p0);
    return x::dot(c, c) / x::dot(e, e);
}
// Squared distance from x to the segment p0 p1 (to p0 when p0 = p1).
inline float SquaredSegmentDistance(const x::vec3& p0, const x::vec3& p1, const x::vec3& x) {
    const x::vec3 e = p1 - p0, a = x - p0;
    if (x::dot(e, a) <= 0) return x::dot(a, a);
    const x::vec3 b = x - p1;
    if (x::dot(e, b) >= 0) return x::dot(b, b);
    const x::vec3 c = x::cross(e, a);
    return x::dot(c, c) / x::dot(e, e);
}

// The signed height of a point over a face plane of the edge table (n, d).
inline float PlaneHeight(const float* plane, const x::vec3& p) {
    return plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3];
}
// |nA . nB| of an interior edge's two faces.
inline float FoldCosine(const x::MeshEdge& e) {
    const float c = e.plane0[0] * e.plane1[0] + e.plane0[1] * e.plane1[1] + e.plane0[2] * e.plane1[2];
    return c < 0 ? -c : c;
}

// An angle value: a String gives the decimal number its text begins with (blanks
// skipped; 0 when there is none), anything else reads as a Real.
float AngleValue(const x::any& value);
// "0", "5", ... "90".
ValueList AngleChoices();

// A Real angle parameter kept in a float member, read and set as above.
template <class C>
Parameter<C> angle(const char* name, float C::*member) {
    Parameter<C> p = param<C>(
        name, x::value_type::real, "", [member](C& c, x::any& v) { v = c.*member; },
        [member](C& c, const x::any& v) { c.*member = AngleValue(v); });
    // An angle between two faces' normals, in degrees (one below 0 takes every edge);
    // a text is read as its leading number.
    p.range = turn_range;
    p.reads = [](const x::any& v) -> double { return AngleValue(v); };
    p.choices = AngleChoices();
    return p;
}

}  // namespace Oxel::mesh_edges
