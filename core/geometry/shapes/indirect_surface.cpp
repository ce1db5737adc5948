/*
 * Answers surface queries by passing them, arguments unchanged, to the surface behind the handle,
 * or to the base class's own rule when target() is null. Nothing is transformed, cached or checked
 * on the way, so points, rays, parameters and piece, vertex and edge numbers are those of the held
 * surface. The fallback is a qualified surface:: call, which skips virtual dispatch; a plain call
 * would enter the same override again without end. The methods read target() twice, once as the
 * test and once as the receiver, so held must stay the same while a call runs.
 */
#include "core/geometry/shapes/indirect_surface.h"

namespace x {

// A base rule started here still runs on this object, so a virtual method it calls comes back to
// the overrides of this class and, with nothing held, goes on to the base rule for that method.
vec3 IndirectSurface::point_at(const SurfaceParameter& p) const {
    return target() ? target()->point_at(p) : surface::point_at(p);
}

vec3 IndirectSurface::derivative_u(const SurfaceParameter& p) const {
    return target() ? target()->derivative_u(p) : surface::derivative_u(p);
}

vec3 IndirectSurface::derivative_v(const SurfaceParameter& p) const {
    return target() ? target()->derivative_v(p) : surface::derivative_v(p);
}

// Both arms are void, which lets the conditional stand as a statement. The three output pointers
// go through untested, so whether one may be null is up to the surface that answers.
void IndirectSurface::point_and_derivatives(const SurfaceParameter& p, vec3* point, vec3* du, vec3* dv) const {
    target() ? target()->point_and_derivatives(p, point, du, dv) : surface::point_and_derivatives(p, point, du, dv);
}

vec3 IndirectSurface::derivative_uu(const SurfaceParameter& p) const {
    return target() ? target()->derivative_uu(p) : surface::derivative_uu(p);
}

vec3 IndirectSurface::derivative_uv(const SurfaceParameter& p) const {
    return target() ? target()->derivative_uv(p) : surface::derivative_uv(p);
}

// Forwarded apart from derivative_uv, so nothing here assumes that the two mixed derivatives are
// equal.
vec3 IndirectSurface::derivative_vu(const SurfaceParameter& p) const {
    return target() ? target()->derivative_vu(p) : surface::derivative_vu(p);
}

vec3 IndirectSurface::derivative_vv(const SurfaceParameter& p) const {
    return target() ? target()->derivative_vv(p) : surface::derivative_vv(p);
}

vec3 IndirectSurface::normal_at(const SurfaceParameter& p) const {
    return target() ? target()->normal_at(p) : surface::normal_at(p);
}

transform IndirectSurface::frame_at(const SurfaceParameter& p) const {
    return target() ? target()->frame_at(p) : surface::frame_at(p);
}

void IndirectSurface::shape_operator(const SurfaceParameter& p, float& a, float& b, float& c, float& d, vec3* du, vec3* dv) const {
    target() ? target()->shape_operator(p, a, b, c, d, du, dv) : surface::shape_operator(p, a, b, c, d, du, dv);
}

// The outputs are written, if at all, by the surface that answers; this method sets none of them
// itself, not even when the result is false.
bool IndirectSurface::principal_curvatures(const SurfaceParameter& p, float& k1, float& k2, vec3* direction1, vec3* direction2) const {
    return target() ? target()->principal_curvatures(p, k1, k2, direction1, direction2) : surface::principal_curvatures(p, k1, k2, direction1, direction2);
}

float IndirectSurface::mean_curvature(const SurfaceParameter& p) const {
    return target() ? target()->mean_curvature(p) : surface::mean_curvature(p);
}

float IndirectSurface::gaussian_curvature(const SurfaceParameter& p) const {
    return target() ? target()->gaussian_curvature(p) : surface::gaussian_curvature(p);
}

float IndirectSurface::area_element(const SurfaceParameter& p) const {
    return target() ? target()->area_element(p) : surface::area_element(p);
}

float IndirectSurface::area() const {
    return target() ? target()->area() : surface::area();
}

// Piece numbers are not renumbered, so a number from intersect_piece can be given straight back
// here or to piece_center. With a box held, piece_count is 6 and the numbers run from 0 to 5.
float IndirectSurface::piece_area(std::int32_t piece) const {
    return target() ? target()->piece_area(piece) : surface::piece_area(piece);
}

float IndirectSurface::pieces_area(std::int32_t first, std::int32_t end) const {
    return target() ? target()->pieces_area(first, end) : surface::pieces_area(first, end);
}

bool IndirectSurface::bounding_box(vec3& min, vec3& max) const {
    return target() ? target()->bounding_box(min, max) : surface::bounding_box(min, max);
}

bool IndirectSurface::bounding_sphere(vec3& centre, float& radius) const {
    return target() ? target()->bounding_sphere(centre, radius) : surface::bounding_sphere(centre, radius);
}

// A parameter has meaning only for the surface that made it. After held is replaced, parameters
// kept from earlier calls must be computed again before they go to point_at or normal_at.
SurfaceParameter IndirectSurface::parameter_at(const vec3& point) const {
    return target() ? target()->parameter_at(point) : surface::parameter_at(point);
}

SurfaceParameter IndirectSurface::parameter_at_in_piece(const vec3& point, std::int32_t piece_hint) const {
    return target() ? target()->parameter_at_in_piece(point, piece_hint) : surface::parameter_at_in_piece(point, piece_hint);
}

vec2 IndirectSurface::sample_coordinates_at(const vec3& point) const {
    return target() ? target()->sample_coordinates_at(point) : surface::sample_coordinates_at(point);
}

vec2 IndirectSurface::sample_coordinates_of(const SurfaceParameter& p) const {
    return target() ? target()->sample_coordinates_of(p) : surface::sample_coordinates_of(p);
}

// Ray queries are forwarded one by one. A derived class that overrides only this one to search its
// own structure leaves intersect_piece, is_hit and the others asking the held surface, whose
// internal calls dispatch on itself and not on the derived class.
bool IndirectSurface::intersect(const Ray& ray, transform& frame) const {
    return target() ? target()->intersect(ray, frame) : surface::intersect(ray, frame);
}

// box overrides this method but not intersect, while plane overrides intersect but not this one.
// Forwarding both lets the held object use its own override or the one it inherits, instead of
// deriving one from the other here.
bool IndirectSurface::intersect_piece(const Ray& ray, transform& frame, std::int32_t& piece) const {
    return target() ? target()->intersect_piece(ray, frame, piece) : surface::intersect_piece(ray, frame, piece);
}

// Go by the returned count, not by the size of frames. A held plane returns 0 on a miss without
// touching the array, so frames from an earlier query may still be in it.
std::uint32_t IndirectSurface::intersect_all(const Ray& ray, array<transform>& frames) const {
    return target() ? target()->intersect_all(ray, frames) : surface::intersect_all(ray, frames);
}

std::uint32_t IndirectSurface::intersect_all_pieces(const Ray& ray, array<transform>& frames, array<std::int32_t>& pieces) const {
    return target() ? target()->intersect_all_pieces(ray, frames, pieces) : surface::intersect_all_pieces(ray, frames, pieces);
}

bool IndirectSurface::is_hit(const Ray& ray) const {
    return target() ? target()->is_hit(ray) : surface::is_hit(ray);
}

bool IndirectSurface::touches(const Ray& ray) const {
    return target() ? target()->touches(ray) : surface::touches(ray);
}

bool IndirectSurface::nearest_silhouette_edge(const Ray& ray, float radius, float& distance) const {
    return target() ? target()->nearest_silhouette_edge(ray, radius, distance) : surface::nearest_silhouette_edge(ray, radius, distance);
}

vec3 IndirectSurface::normal_at_point(const vec3& point) const {
    return target() ? target()->normal_at_point(point) : surface::normal_at_point(point);
}

transform IndirectSurface::frame_at_point(const vec3& point) const {
    return target() ? target()->frame_at_point(point) : surface::frame_at_point(point);
}

// The sign convention is that of the held surface. A held plane returns the height of the point:
// with to_plane the identity, (3, 4, -2) gives -2, so points below the plane are negative.
float IndirectSurface::signed_distance(const vec3& point) const {
    return target() ? target()->signed_distance(point) : surface::signed_distance(point);
}

// This test, is_inside and is_on_surface are forwarded too, not worked out here from
// signed_distance, so a held surface with its own version of one of them gets to use it.
bool IndirectSurface::is_outside(const vec3& point, float tolerance) const {
    return target() ? target()->is_outside(point, tolerance) : surface::is_outside(point, tolerance);
}

bool IndirectSurface::is_inside(const vec3& point, float tolerance) const {
    return target() ? target()->is_inside(point, tolerance) : surface::is_inside(point, tolerance);
}

bool IndirectSurface::is_on_surface(const vec3& point, float tolerance) const {
    return target() ? target()->is_on_surface(point, tolerance) : surface::is_on_surface(point, tolerance);
}

bool IndirectSurface::is_polyhedral() const {
    return target() ? target()->is_polyhedral() : surface::is_polyhedral();
}

std::uint32_t IndirectSurface::vertex_count() const {
    return target() ? target()->vertex_count() : surface::vertex_count();
}

vec3 IndirectSurface::vertex(std::uint32_t index) const {
    return target() ? target()->vertex(index) : surface::vertex(index);
}

std::uint32_t IndirectSurface::face_vertex_count(std::uint32_t face) const {
    return target() ? target()->face_vertex_count(face) : surface::face_vertex_count(face);
}

// No size travels with the pointer, so the caller must provide enough room beforehand.
// face_vertex_count(face) gives the number of corners, 4 for a face of a held box; the same goes
// for the points array of face_vertices.
std::uint32_t IndirectSurface::face_vertex_indices(std::uint32_t face, std::uint32_t* indices) const {
    return target() ? target()->face_vertex_indices(face, indices) : surface::face_vertex_indices(face, indices);
}

std::uint32_t IndirectSurface::face_vertices(std::uint32_t face, vec3* points) const {
    return target() ? target()->face_vertices(face, points) : surface::face_vertices(face, points);
}

std::uint32_t IndirectSurface::edge_count() const {
    return target() ? target()->edge_count() : surface::edge_count();
}

std::uint32_t IndirectSurface::face_edge_count(std::uint32_t face) const {
    return target() ? target()->face_edge_count(face) : surface::face_edge_count(face);
}

std::uint32_t IndirectSurface::face_edge_indices(std::uint32_t face, std::uint32_t* indices) const {
    return target() ? target()->face_edge_indices(face, indices) : surface::face_edge_indices(face, indices);
}

// Edge and vertex numbers pass unchanged in both directions, so they stay usable in later calls
// only as long as the same surface is held.
bool IndirectSurface::edge_vertex_indices(std::uint32_t edge, std::uint32_t& a, std::uint32_t& b) const {
    return target() ? target()->edge_vertex_indices(edge, a, b) : surface::edge_vertex_indices(edge, a, b);
}

bool IndirectSurface::edge_vertices(std::uint32_t edge, vec3& a, vec3& b) const {
    return target() ? target()->edge_vertices(edge, a, b) : surface::edge_vertices(edge, a, b);
}

std::uint32_t IndirectSurface::edge_face_count(std::uint32_t edge) const {
    return target() ? target()->edge_face_count(edge) : surface::edge_face_count(edge);
}

std::uint32_t IndirectSurface::edge_faces(std::uint32_t edge, std::uint32_t* faces) const {
    return target() ? target()->edge_faces(edge, faces) : surface::edge_faces(edge, faces);
}

bool IndirectSurface::is_silhouette_edge(std::uint32_t edge, const vec3& viewpoint) const {
    return target() ? target()->is_silhouette_edge(edge, viewpoint) : surface::is_silhouette_edge(edge, viewpoint);
}

vec3 IndirectSurface::face_normal(std::uint32_t face) const {
    return target() ? target()->face_normal(face) : surface::face_normal(face);
}

bool IndirectSurface::has_vertex_normals() const {
    return target() ? target()->has_vertex_normals() : surface::has_vertex_normals();
}

vec3 IndirectSurface::vertex_normal(std::uint32_t index) const {
    return target() ? target()->vertex_normal(index) : surface::vertex_normal(index);
}

bool IndirectSurface::has_corner_normals() const {
    return target() ? target()->has_corner_normals() : surface::has_corner_normals();
}

vec3 IndirectSurface::corner_normal(std::uint32_t face, std::uint32_t corner) const {
    return target() ? target()->corner_normal(face, corner) : surface::corner_normal(face, corner);
}

bool IndirectSurface::face_corner_normals(std::uint32_t face, vec3* normals) const {
    return target() ? target()->face_corner_normals(face, normals) : surface::face_corner_normals(face, normals);
}

bool IndirectSurface::has_vertex_tangents() const {
    return target() ? target()->has_vertex_tangents() : surface::has_vertex_tangents();
}

vec3 IndirectSurface::vertex_tangent(std::uint32_t index) const {
    return target() ? target()->vertex_tangent(index) : surface::vertex_tangent(index);
}

// The one forwarded operation that is not const. It acts on the held object itself and not on a
// copy, so whatever it changes there is seen by everyone else who uses that surface.
bool IndirectSurface::compute_vertex_tangents(const array<vec2>& texture_coordinates) {
    return target() ? target()->compute_vertex_tangents(texture_coordinates) : surface::compute_vertex_tangents(texture_coordinates);
}

// Passes on the pointer the held surface returns without copying the data. Nothing here keeps that
// data alive for the caller, so fetch the pointer again after held has changed.
const float* IndirectSurface::vertex_data() const {
    return target() ? target()->vertex_data() : surface::vertex_data();
}

const std::uint32_t* IndirectSurface::index_data() const {
    return target() ? target()->index_data() : surface::index_data();
}

// Asks whether the held surface is empty, not whether the handle is: a held plane answers false.
// To learn whether anything is held, test target().
bool IndirectSurface::is_empty() const {
    return target() ? target()->is_empty() : surface::is_empty();
}

bool IndirectSurface::is_bounded() const {
    return target() ? target()->is_bounded() : surface::is_bounded();
}

bool IndirectSurface::is_solid() const {
    return target() ? target()->is_solid() : surface::is_solid();
}

bool IndirectSurface::has_triangle_domain() const {
    return target() ? target()->has_triangle_domain() : surface::has_triangle_domain();
}

bool IndirectSurface::is_finite_area() const {
    return target() ? target()->is_finite_area() : surface::is_finite_area();
}

bool IndirectSurface::has_point_parameter() const {
    return target() ? target()->has_point_parameter() : surface::has_point_parameter();
}

bool IndirectSurface::has_unique_point_parameter() const {
    return target() ? target()->has_unique_point_parameter() : surface::has_unique_point_parameter();
}

bool IndirectSurface::has_shading_normals() const {
    return target() ? target()->has_shading_normals() : surface::has_shading_normals();
}

bool IndirectSurface::is_flat() const {
    return target() ? target()->is_flat() : surface::is_flat();
}

bool IndirectSurface::is_area_uniform() const {
    return target() ? target()->is_area_uniform() : surface::is_area_uniform();
}

// Callers that loop over pieces or branch on the traits treat this object like the surface it
// holds: a plane gives 1 piece and is not composite, a box gives 6 and is.
std::uint32_t IndirectSurface::piece_count() const {
    return target() ? target()->piece_count() : surface::piece_count();
}

bool IndirectSurface::is_composite() const {
    return target() ? target()->is_composite() : surface::is_composite();
}

bool IndirectSurface::is_samplable() const {
    return target() ? target()->is_samplable() : surface::is_samplable();
}

bool IndirectSurface::is_convex() const {
    return target() ? target()->is_convex() : surface::is_convex();
}

bool IndirectSurface::is_primitive() const {
    return target() ? target()->is_primitive() : surface::is_primitive();
}

bool IndirectSurface::is_valid() const {
    return target() ? target()->is_valid() : surface::is_valid();
}

bool IndirectSurface::is_quadric() const {
    return target() ? target()->is_quadric() : surface::is_quadric();
}

bool IndirectSurface::is_disk() const {
    return target() ? target()->is_disk() : surface::is_disk();
}

bool IndirectSurface::is_degenerate_at_inner_v(float v) const {
    return target() ? target()->is_degenerate_at_inner_v(v) : surface::is_degenerate_at_inner_v(v);
}

bool IndirectSurface::is_degenerate_at_v(float v) const {
    return target() ? target()->is_degenerate_at_v(v) : surface::is_degenerate_at_v(v);
}

// A held plane returns its stored centre member, not a point worked out from to_plane.
vec3 IndirectSurface::center() const {
    return target() ? target()->center() : surface::center();
}

vec3 IndirectSurface::piece_center(std::int32_t piece) const {
    return target() ? target()->piece_center(piece) : surface::piece_center(piece);
}

bool IndirectSurface::is_valid_parameter(const SurfaceParameter& p) const {
    return target() ? target()->is_valid_parameter(p) : surface::is_valid_parameter(p);
}

// p is both input and output: the held surface may adjust the caller's parameter in place, so keep
// a copy if the original is still needed.
bool IndirectSurface::clamp_parameter(SurfaceParameter& p, float tolerance) const {
    return target() ? target()->clamp_parameter(p, tolerance) : surface::clamp_parameter(p, tolerance);
}

}  // namespace x
