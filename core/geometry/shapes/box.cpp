/*
 * Answers surface, ray and distance queries for a box that spans 0 to size in its own space and is
 * carried into the world by placement. World points and rays go through the inverse of placement
 * and are settled in local coordinates. Pieces 0, 1, 2 are the faces at x, y, z = 0 and pieces 3,
 * 4, 5 those at size; the methods that switch on a piece and nearest_face must agree on that
 * numbering. The ray queries all rest on slab.
 */
#include "core/geometry/shapes/box.h"

#include <cmath>

namespace x {

namespace {

// Faces are numbered differently here from the pieces: list 0 is the face at z = 0, piece 0 the
// one at x = 0. The entries are vertex() indices, counter-clockwise seen from outside.
const std::uint32_t face_lists[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                        {4, 6, 7, 5}, {6, 2, 3, 7}, {0, 1, 3, 2}};

bool scaled(const transform& f) { return f.kind >= transform::orthogonal; }

}  // namespace

vec3 box::local_point(int piece, float u, float v) const {
    const vec3& s = size;
    switch (piece) {
        case 0: return vec3(0, v * s.y, u * s.z);
        case 1: return vec3(u * s.x, 0, v * s.z);
        case 2: return vec3(u * s.x, (1 - v) * s.y, 0);
        case 3: return vec3(s.x, v * s.y, (1 - u) * s.z);
        case 4: return vec3(u * s.x, s.y, (1 - v) * s.z);
        default: return vec3(u * s.x, v * s.y, s.z);
    }
}

// x and y follow the directions in which u and v grow in local_point, so in a right-handed
// placement x cross y points out of the box: for piece 0, Z cross Y is -X.
void box::piece_axes(int piece, vec3& x, vec3& y, vec3& z) const {
    const vec3 &X = placement.x_axis, &Y = placement.y_axis, &Z = placement.z_axis;
    switch (piece) {
        case 0: x = Z, y = Y, z = -X; break;
        case 1: x = X, y = Z, z = -Y; break;
        case 2: x = X, y = -Y, z = -Z; break;
        case 3: x = -Z, y = Y, z = X; break;
        case 4: x = X, y = -Z, z = Y; break;
        default: x = X, y = Y, z = Z; break;
    }
}

vec3 box::point_at(const SurfaceParameter& p) const {
    // The cast turns a negative piece into a large number, so one comparison refuses both ends.
    if (static_cast<std::uint32_t>(p.piece) > 5) return vec3(0, 0, 0);
    return placement.apply_point(local_point(p.piece, p.u, p.v));
}

vec3 box::normal_at(const SurfaceParameter& p) const {
    if (static_cast<std::uint32_t>(p.piece) > 5) return vec3(0, 0, 0);
    vec3 x, y, z;
    piece_axes(p.piece, x, y, z);
    return z;
}

transform box::frame_at(const SurfaceParameter& p) const {
    if (static_cast<std::uint32_t>(p.piece) > 5) return placement;
    transform f;
    piece_axes(p.piece, f.x_axis, f.y_axis, f.z_axis);
    f.origin = point_at(p);
    // The axes are placement axes swapped and negated, so a kind below orthonormal need not
    // describe them.
    f.kind = placement.kind > transform::orthonormal ? placement.kind : transform::orthonormal;
    return f;
}

float box::area_element(const SurfaceParameter& p) const {
    if (scaled(placement)) {
        vec3 du, dv;
        point_and_derivatives(p, nullptr, &du, &dv);
        return length(cross(du, dv));
    }
    // (u, v) covers a unit square and maps linearly, so the element equals the whole face's area:
    // 12 for piece 0 of a 2 x 3 x 4 box.
    return piece_area(p.piece);
}

float box::area() const {
    if (scaled(placement)) return surface::area();
    return 2 * (size.x * size.y + size.x * size.z + size.y * size.z);
}

float box::piece_area(std::int32_t piece) const {
    const vec3 &X = placement.x_axis, &Y = placement.y_axis, &Z = placement.z_axis;
    // When scaled, the cross product's length is the factor by which the face's area is stretched:
    // axes of length 2 and 3 at right angles give 6.
    bool s = scaled(placement);
    switch (piece) {
        case 0:
        case 3: return size.y * size.z * (s ? length(cross(Y, Z)) : 1.0f);
        case 1:
        case 4: return size.x * size.z * (s ? length(cross(X, Z)) : 1.0f);
        case 2:
        case 5: return size.x * size.y * (s ? length(cross(X, Y)) : 1.0f);
        default: return 0;
    }
}

void box::transform_bounds(vec3& min, vec3& max) const { placement.apply_to_box(min, max); }

void box::transform_sphere(vec3& centre, float& radius) const {
    if (!scaled(placement)) {
        centre = placement.apply_point(centre);
        return;
    }
    // The sphere's enclosing cube is mapped and a new sphere put round the result. This is loose:
    // radius 1 under a uniform scale of 2 gives about 3.46, not 2.
    vec3 lo = centre - vec3(radius, radius, radius), hi = centre + vec3(radius, radius, radius);
    transform_bounds(lo, hi);
    centre = (lo + hi) * 0.5f;
    radius = length(hi - centre);
}

bool box::bounding_box(vec3& min, vec3& max) const {
    min = vec3(0, 0, 0);
    max = size;
    transform_bounds(min, max);
    return true;
}

bool box::bounding_sphere(vec3& centre, float& radius) const {
    centre = size * 0.5f;
    radius = length(centre);
    transform_sphere(centre, radius);
    return true;
}

bool box::slab(const Ray& ray, float& t_near, float& t_far) const {
    vec3 d = placement.inverse_vector(ray.direction);
    vec3 o = placement.inverse_point(ray.origin);
    float entry[3], exit[3], den[3];
    for (int i = 0; i < 3; ++i) {
        if (d[i] > 0) {
            entry[i] = -o[i];
            exit[i] = size[i] - o[i];
            den[i] = d[i];
        } else {
            entry[i] = o[i] - size[i];
            exit[i] = o[i];
            den[i] = -d[i];
        }
    }
    // The largest slab entry and the smallest slab exit, compared without division.
    int a = 0;
    // No den is negative, so cross-multiplying keeps the order, and a zero den acts as an infinite
    // t. For size (2, 2, 2), origin (-1, 1, 1) and direction (2, 1, 0), x has the last entry, 1/2,
    // and y the first exit, 1/1, so t runs from 0.5 to 1.
    if (entry[a] * den[1] < den[a] * entry[1]) a = 1;
    if (entry[a] * den[2] < den[a] * entry[2]) a = 2;
    int b = 0;
    if (!(exit[b] * den[1] <= exit[1] * den[b])) b = 1;
    if (!(exit[b] * den[2] <= exit[2] * den[b])) b = 2;
    if (den[a] * exit[b] < entry[a] * den[b]) return false;
    t_near = entry[a] / den[a];
    t_far = exit[b] / den[b];
    return true;
}

std::uint32_t box::clip_ray(const Ray& ray, float* t) const {
    float t_near, t_far;
    if (!slab(ray, t_near, t_far)) return 0;
    std::uint32_t n = 0;
    if (ray.accepts(t_near)) t[n++] = t_near;
    if (ray.accepts(t_far)) t[n++] = t_far;
    return n;
}

int box::nearest_face(const vec3& l) const {
    // Each value is the signed distance past one face's plane, positive outside, and the largest
    // names the face: in a 2 x 3 x 4 box, (1.9, 1, 2) has -0.1 for piece 3. Ties keep the lower
    // number.
    const float distance[6] = {-l.x, -l.y, -l.z, l.x - size.x, l.y - size.y, l.z - size.z};
    int piece = distance[0] < distance[1] ? 1 : 0;
    for (int k = 2; k < 6; ++k)
        if (distance[piece] < distance[k]) piece = k;
    return piece;
}

transform box::frame_and_face_at_point(const vec3& point, std::int32_t& piece) const {
    piece = nearest_face(placement.inverse_point(point));
    transform f;
    piece_axes(piece, f.x_axis, f.y_axis, f.z_axis);
    f.origin = point;
    f.kind = placement.kind > transform::orthonormal ? placement.kind : transform::orthonormal;
    return f;
}

bool box::intersect_piece(const Ray& ray, transform& frame, std::int32_t& piece) const {
    float t[2];
    std::uint32_t n = clip_ray(ray, t);
    if (n == 0) return false;
    // slab compares products, so the rounded quotients may come out in reverse order; t[1] is read
    // only when both were accepted.
    float best = n == 2 && t[1] < t[0] ? t[1] : t[0];
    frame = frame_and_face_at_point(ray.at(best), piece);
    return true;
}

std::uint32_t box::intersect_all_pieces(const Ray& ray, array<transform>& frames, array<std::int32_t>& pieces) const {
    float t[2];
    std::uint32_t n = clip_ray(ray, t);
    // A borrowed list too short is let go for storage of our own (set_capacity leaves a
    // borrowed list as it is).
    if (frames.capacity() < n) frames.reallocate(n);
    if (pieces.capacity() < n) pieces.reallocate(n);
    // Both lists end up with n entries, none on a miss, and entry i of each describes the same
    // crossing.
    frames.set_count(n);
    pieces.set_count(n);
    for (std::uint32_t i = 0; i < n; ++i) frames[i] = frame_and_face_at_point(ray.at(t[i]), pieces[i]);
    return n;
}

bool box::is_hit(const Ray& ray) const {
    float t[2];
    return clip_ray(ray, t) != 0;
}

bool box::touches(const Ray& ray) const {
    float t_near, t_far;
    if (!slab(ray, t_near, t_far)) return false;
    // The product is negative when the ray's origin lies between the crossings, so a segment
    // wholly inside the box touches it even if neither crossing is accepted.
    return ray.accepts(t_near) || ray.accepts(t_far) || t_near * t_far < 0;
}

transform box::frame_at_point(const vec3& point) const {
    std::int32_t piece;
    return frame_and_face_at_point(point, piece);
}

float box::signed_distance(const vec3& point) const {
    vec3 l = placement.inverse_point(point);
    // The largest distance past a face plane falls short beyond an edge or corner: in a unit box
    // the local point (4, 5, 0.5) gives 4, though it is 5 away. The result is in local units.
    float d = -l.x;
    d = std::fmax(d, -l.y);
    d = std::fmax(d, -l.z);
    d = std::fmax(d, l.x - size.x);
    d = std::fmax(d, l.y - size.y);
    d = std::fmax(d, l.z - size.z);
    return d;
}

vec3 box::vertex(std::uint32_t index) const {
    if (index > 7) return vec3(0, 0, 0);
    // Bit 2 of the index picks x, bit 1 y and bit 0 z: vertex 5 is (size.x, 0, size.z) before
    // placement.
    vec3 l((index & 4) ? size.x : 0, (index & 2) ? size.y : 0, (index & 1) ? size.z : 0);
    return placement.apply_point(l);
}

std::uint32_t box::face_vertex_indices(std::uint32_t face, std::uint32_t* indices) const {
    if (face > 5) return 0;
    for (int i = 0; i < 4; ++i) indices[i] = face_lists[face][i];
    return 4;
}

std::uint32_t box::face_vertices(std::uint32_t face, vec3* points) const {
    if (face > 5) return 0;
    for (int i = 0; i < 4; ++i) points[i] = vertex(face_lists[face][i]);
    return 4;
}

vec3 box::center() const {
    return placement.origin + placement.x_axis * (size.x / 2) + placement.y_axis * (size.y / 2) +
           placement.z_axis * (size.z / 2);
}

SurfaceParameter box::local_parameter_at(const vec3& l) const {
    // The cases undo local_point: in a 2 x 3 x 4 box, (2, 1.5, 1) lies on piece 3 and gives u =
    // 0.75, v = 0.5. Nothing is clamped, so a point off the box can give values outside [0, 1].
    int piece = nearest_face(l);
    float u, v;
    switch (piece) {
        case 0: u = l.z / size.z, v = l.y / size.y; break;
        case 1: u = l.x / size.x, v = l.z / size.z; break;
        case 2: u = l.x / size.x, v = 1 - l.y / size.y; break;
        case 3: u = 1 - l.z / size.z, v = l.y / size.y; break;
        case 4: u = l.x / size.x, v = 1 - l.z / size.z; break;
        default: u = l.x / size.x, v = l.y / size.y; break;
    }
    return SurfaceParameter(u, v, piece, 0);
}

}  // namespace x
