// x::box: a rectangular solid placed by its own frame. In local coordinates it spans
// [0, sx] x [0, sy] x [0, sz] (the frame's origin is a corner). The environments use
// it as the world bounding box of a model.
//
// Pieces 0 to 5 are the faces x = 0, y = 0, z = 0, x = sx, y = sy, z = sz, each with
// a unit-square parameter whose dP/du x dP/dv points outwards. Corner i = 4a + 2b + c
// lies at (a sx, b sy, c sz); the faces' vertex lists have their own numbering and
// run counter-clockwise seen from outside.
#pragma once

#include "core/geometry/shapes/surface.h"

#include <cstdint>

namespace x {

class box : public SurfaceFrame<transform> {
public:
    vec3 size{1, 1, 1};

    box() = default;
    box(const transform& frame, const vec3& edge_lengths) : size(edge_lengths) { placement = frame; }

    vec3 point_at(const SurfaceParameter& p) const override;
    vec3 normal_at(const SurfaceParameter& p) const override;
    transform frame_at(const SurfaceParameter& p) const override;
    float area_element(const SurfaceParameter& p) const override;
    float area() const override;
    float piece_area(std::int32_t piece) const override;
    bool bounding_box(vec3& min, vec3& max) const override;
    bool bounding_sphere(vec3& centre, float& radius) const override;
    bool intersect_piece(const Ray& ray, transform& frame, std::int32_t& piece) const override;
    std::uint32_t intersect_all_pieces(const Ray& ray, array<transform>& frames,
                                       array<std::int32_t>& pieces) const override;
    bool is_hit(const Ray& ray) const override;
    bool touches(const Ray& ray) const override;
    transform frame_at_point(const vec3& point) const override;
    // The largest per-axis excess: negative inside (minus the distance to the nearest
    // face), outside not the Euclidean distance.
    float signed_distance(const vec3& point) const override;
    bool is_polyhedral() const override { return true; }
    std::uint32_t vertex_count() const override { return 8; }
    vec3 vertex(std::uint32_t index) const override;
    std::uint32_t face_vertex_count(std::uint32_t) const override { return 4; }
    std::uint32_t face_vertex_indices(std::uint32_t face, std::uint32_t* indices) const override;
    std::uint32_t face_vertices(std::uint32_t face, vec3* points) const override;
    std::int32_t type_number() const override { return 11; }
    bool is_bounded() const override { return true; }
    bool is_solid() const override { return true; }
    bool has_triangle_domain() const override { return false; }
    bool is_finite_area() const override { return true; }
    bool has_point_parameter() const override { return true; }
    bool is_flat() const override { return true; }
    bool is_area_uniform() const override { return true; }
    std::uint32_t piece_count() const override { return 6; }
    bool is_composite() const override { return true; }
    bool is_samplable() const override { return true; }
    bool is_convex() const override { return true; }
    bool is_primitive() const override { return true; }
    bool is_valid() const override { return true; }
    bool is_quadric() const override { return false; }
    bool is_disk() const override { return false; }
    bool is_degenerate_at_inner_v(float) const override { return false; }
    bool is_degenerate_at_v(float) const override { return false; }
    vec3 center() const override;
    SurfaceParameter local_parameter_at(const vec3& local) const override;

    // The accepted ray parameters, entry first; returns how many (0, 1 or 2).
    std::uint32_t clip_ray(const Ray& ray, float* t) const;
    // The tangent frame of the face nearest to the point, with the point as origin.
    transform frame_and_face_at_point(const vec3& point, std::int32_t& piece) const;
    // A local box replaced by the box of its eight corners mapped by the frame.
    void transform_bounds(vec3& min, vec3& max) const;
    void transform_sphere(vec3& centre, float& radius) const;

private:
    // Entry and exit parameters of the ray's line; false when it misses the box.
    bool slab(const Ray& ray, float& t_near, float& t_far) const;
    int nearest_face(const vec3& local) const;
    void piece_axes(int piece, vec3& x, vec3& y, vec3& z) const;
    vec3 local_point(int piece, float u, float v) const;
};

}  // namespace x
