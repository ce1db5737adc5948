// x::triangle, the single-triangle surface, and the triangle primitives shared by the
// mesh, the octree and the edge search: the point-in-triangle weights and the overlap
// of a point, segment or polygon with an axis-aligned box.
#pragma once

#include "core/geometry/surface.h"

#include <cstdint>

namespace x {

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
