// x::triangle, the single-triangle surface, and the triangle primitives shared by the
// mesh, the octree and the edge search: the ray-triangle arithmetic, the
// point-in-triangle weights and the overlap of a point, segment or polygon with an
// axis-aligned box.
#pragma once

#include "core/geometry/shapes/surface.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <utility>

namespace x {

// What the ray-triangle arithmetic finds: the line parameter t, the weights u of
// p1 and v of p2, and det, whose sign is that of (p1 - p0) . (d x (p2 - p0)): it tells
// which side the line comes from.
struct TriangleCrossing {
    float t, u, v, det;
};

// The line o + t d seen along its longest axis: the corners are moved by -o and sheared
// so that d becomes that axis, and a triangle is then tested in the plane across it.
// Set once per line, so that a loop over many triangles pays the division once.
struct LineShear {
    vec3 o;
    int kx, ky, kz;
    // Which of the six frames: 2 kz, plus 1 when the line runs down that axis (x and y
    // then swapped).
    int frame;
    float sx, sy, sz;
    float dz;     // the direction along the chosen axis (1 / sz, unrounded)
    bool usable;  // false for a zero or NaN direction: such a line crosses nothing

    LineShear(const vec3& origin, const vec3& d) : o(origin) {
        const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
        kz = ax >= ay ? (ax >= az ? 0 : 2) : (ay >= az ? 1 : 2);
        kx = kz == 2 ? 0 : kz + 1;
        ky = kx == 2 ? 0 : kx + 1;
        // A negative axis swaps the other two, so that the sign of the crossing's det
        // does not depend on which axis was taken.
        if (d[kz] < 0) std::swap(kx, ky);
        frame = 2 * kz + (d[kz] < 0 ? 1 : 0);
        usable = d[kz] != 0;
        dz = d[kz];
        sz = 1.0f / d[kz];
        sx = d[kx] * sz;
        sy = d[ky] * sz;
    }
};

// The line against the triangle (p0, p1, p2), both sides. Every ray-triangle test of
// the engine goes through here, so that they all agree to the bit on what is hit; each
// keeps its own bounds on t, asked of accept_t(t) before a hit is written.
// Edges and corners count as inside; a line parallel to the plane, a degenerate
// triangle or a NaN misses.
//
// No light passes between the faces of a closed mesh: each corner is moved into the
// line's frame by itself, the same whichever face it belongs to, and the edge function
// of p -> q is q.x p.y - q.y p.x, so the two faces of an edge get values of exactly
// opposite sign, and a line through the edge (or a corner) is inside at least one of
// them. A value that rounds to 0 is worked out again exactly (the products of two
// floats are exact in double), again the same way for both faces.
//
// With Once, a line exactly through an edge or corner is inside one face of a surface
// that goes on across it (both or neither where the surface folds back), so that
// whoever collects every crossing counts each once: a point on an edge belongs to the
// face that the point moved by a tiny step along the frame's x (then y) axis lies in.
template <bool Once, class AcceptT>
inline bool cross_triangle_as(const LineShear& line, const vec3& p0, const vec3& p1, const vec3& p2,
                              AcceptT&& accept_t, TriangleCrossing& hit) {
    if (!line.usable) return false;
    const vec3 a = p0 - line.o, b = p1 - line.o, c = p2 - line.o;
    const float az = a[line.kz], bz = b[line.kz], cz = c[line.kz];
    const float ax = a[line.kx] - line.sx * az, ay = a[line.ky] - line.sy * az;
    const float bx = b[line.kx] - line.sx * bz, by = b[line.ky] - line.sy * bz;
    const float cx = c[line.kx] - line.sx * cz, cy = c[line.ky] - line.sy * cz;
    // w0, w1, w2: det times the weights of p0, p1, p2 (edges p1 -> p2, p2 -> p0, p0 -> p1).
    float w0 = cx * by - cy * bx;
    float w1 = ax * cy - ay * cx;
    float w2 = bx * ay - by * ax;
    if (w0 == 0 || w1 == 0 || w2 == 0) {
        w0 = float(double(cx) * by - double(cy) * bx);
        w1 = float(double(ax) * cy - double(ay) * cx);
        w2 = float(double(bx) * ay - double(by) * ax);
    }
    if ((w0 < 0 || w1 < 0 || w2 < 0) && (w0 > 0 || w1 > 0 || w2 > 0)) return false;
    const float det = w0 + w1 + w2;
    if (!(det <= -FLT_MIN || det >= FLT_MIN)) return false;
    if constexpr (Once) {
        // An edge function of 0 grows along the step by its gradient (the edge turned a
        // quarter): the face keeps the point when that has the sign of det. The two
        // faces of an edge see opposite gradients, exactly (differences of the same
        // floats).
        auto keeps = [det](float gx, float gy) {
            const float g = gx != 0 ? gx : gy;
            return g != 0 && (g > 0) == (det > 0);
        };
        if (w0 == 0 && !keeps(cy - by, bx - cx)) return false;
        if (w1 == 0 && !keeps(ay - cy, cx - ax)) return false;
        if (w2 == 0 && !keeps(by - ay, ax - bx)) return false;
    }
    // The distances along the axis over the direction's own length there, not times its
    // rounded reciprocal: an axis-aligned line then meets a plane where the plane is.
    const float t = (w0 * az + w1 * bz + w2 * cz) / (det * line.dz);
    if (!accept_t(t)) return false;
    hit = {t, w1 / det, w2 / det, det};
    return true;
}

template <class AcceptT>
inline bool cross_triangle(const LineShear& line, const vec3& p0, const vec3& p1, const vec3& p2,
                           AcceptT&& accept_t, TriangleCrossing& hit) {
    return cross_triangle_as<false>(line, p0, p1, p2, accept_t, hit);
}

// As cross_triangle, each crossing of a surface counted on one face only.
template <class AcceptT>
inline bool cross_triangle_once(const LineShear& line, const vec3& p0, const vec3& p1, const vec3& p2,
                                AcceptT&& accept_t, TriangleCrossing& hit) {
    return cross_triangle_as<true>(line, p0, p1, p2, accept_t, hit);
}

template <class AcceptT>
inline bool cross_triangle(const vec3& o, const vec3& d, const vec3& p0, const vec3& p1, const vec3& p2,
                           AcceptT&& accept_t, TriangleCrossing& hit) {
    return cross_triangle(LineShear(o, d), p0, p1, p2, accept_t, hit);
}

inline bool Ray::intersect_triangle(const vec3* corners, float& t, float& u, float& v) const {
    TriangleCrossing hit;
    if (!cross_triangle(origin, direction, corners[0], corners[1], corners[2],
                        [this](float at) { return accepts(at); }, hit))
        return false;
    t = hit.t, u = hit.u, v = hit.v;
    return true;
}

class triangle : public SurfaceFrame<ident> {
public:
    vec3 p0, p1, p2;

    triangle() = default;
    triangle(const vec3& a, const vec3& b, const vec3& c) : p0(a), p1(b), p2(c) {}

    // Barycentric parameters (flags bit 0) hold the weights of p0 and p1; unit-square
    // parameters (s, t) map with uniform area density: r = sqrt(s),
    // P = (1 - r) p0 + r (1 - t) p1 + r t p2.
    vec3 point_at(const SurfaceParameter& p) const override;
    vec3 normal_at(const SurfaceParameter& p) const override;
    // x along p1 - p0, y towards p2, z the unit normal, kind 1.
    transform frame_at(const SurfaceParameter& p) const override;
    bool principal_curvatures(const SurfaceParameter& p, float& k1, float& k2, vec3* direction1,
                              vec3* direction2) const override;
    float area_element(const SurfaceParameter& p) const override;
    float area() const override;
    bool bounding_box(vec3& min, vec3& max) const override;
    bool intersect(const Ray& ray, transform& frame) const override;
    bool is_hit(const Ray& ray) const override;
    bool is_polyhedral() const override { return true; }
    std::uint32_t vertex_count() const override { return 3; }
    vec3 vertex(std::uint32_t index) const override;
    std::uint32_t face_vertex_count(std::uint32_t) const override { return 3; }
    std::uint32_t face_vertex_indices(std::uint32_t face, std::uint32_t* indices) const override;
    std::uint32_t face_vertices(std::uint32_t face, vec3* points) const override;
    bool has_vertex_normals() const override { return false; }
    vec3 vertex_normal(std::uint32_t index) const override;
    std::int32_t type_number() const override { return 2; }
    bool is_bounded() const override { return true; }
    bool is_solid() const override { return false; }
    bool has_triangle_domain() const override { return true; }
    bool is_finite_area() const override { return true; }
    bool has_point_parameter() const override { return true; }
    bool is_flat() const override { return true; }
    bool is_area_uniform() const override { return true; }
    std::uint32_t piece_count() const override { return 1; }
    bool is_composite() const override { return false; }
    bool is_samplable() const override { return true; }
    bool is_convex() const override { return false; }
    bool is_primitive() const override { return true; }
    bool is_valid() const override { return true; }
    bool is_quadric() const override { return false; }
    bool is_disk() const override { return false; }
    bool is_degenerate_at_inner_v(float) const override { return false; }
    bool is_degenerate_at_v(float) const override { return false; }
    vec3 center() const override;
    // (weight of p0, weight of p1, 0, flags 1), or (-1, -1, 0, flags 1) for a point
    // off the triangle.
    SurfaceParameter local_parameter_at(const vec3& point) const override;

    // The weights of corners[0..2] of a point within 1e-4 of the triangle (each
    // clamped to at least 0, not renormalised); false for a point farther away or a
    // degenerate triangle.
    static bool parameter_of_point(const vec3* corners, const vec3& point, float* weights);

    // The frame a hit or a parameter gets: x along p1 - p0, y in the plane, kind 1.
    static transform frame_of(const vec3& a, const vec3& b, const vec3& c, const vec3& origin);
};

// Whether the point (n = 1), segment (n = 2) or planar polygon (n >= 3) touches the
// closed box of the given centre and edge lengths. More than 100 points answer true
// untested, none false. Polygons are tested exactly only against cubic boxes.
bool polygon_intersects_box(std::uint32_t n, const vec3* points, const vec3& centre, const vec3& size);
// The polygon q (in unit-cube coordinates, none of its points inside the cube [-0.5,
// 0.5]^3) with normal against that cube.
bool polygon_intersects_cube(std::uint32_t n, const vec3* q, const vec3& normal);
bool segment_intersects_cube(const vec3& a, const vec3& b);
// Non-zero winding of the polygon around a point of its plane.
bool polygon_contains_point(std::uint32_t n, const vec3* q, const vec3& normal, const vec3& point);

}  // namespace x
