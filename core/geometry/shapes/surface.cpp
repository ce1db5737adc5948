/*
 * Builds fallback answers for a geometric kind out of a few virtual ones. Parametric results run
 * from point_at through first differences into point_and_derivatives, then on to normals, frames
 * and area elements, and with second differences to the shape operator and the curvatures. Ray
 * queries rest on intersect, inside and outside tests on signed_distance, and point queries on
 * parameter_at. Since the steps call each other virtually, an override low in the chain reaches
 * the defaults above it, and it must not call back up to a default that calls it, or the recursion
 * never ends. No state is kept between calls.
 */
#include "core/geometry/shapes/surface.h"

#include <cfloat>
#include <cmath>

namespace x {

namespace {

constexpr float e = surface::derivative_step;

// Piece and flags carry over, so the samples of one difference stay in one piece and one kind of
// domain. Nothing is clamped: at u = 0 a sample falls at -1e-5, or at -1/64 for second
// derivatives, so point_at has to give sensible points slightly outside the domain.
SurfaceParameter shifted(const SurfaceParameter& p, float du, float dv) {
    return SurfaceParameter(p.u + du, p.v + dv, p.piece, p.flags);
}

float largest_magnitude(const vec3& v) { return std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z))); }

// Appends without losing the element: a full borrowed list is left to its owner and
// what it holds moves to storage of our own (insert keeps a borrowed list's capacity).
void append(array<transform>& list, const transform& value) {
    if (list.is_borrowed() && list.size() == list.capacity()) {
        std::size_t n = list.size();
        array<transform> kept(n, 0);
        for (std::size_t i = 0; i < n; ++i) kept[i] = list[i];
        // The elements were copied out first, so nothing depends on reallocate carrying them over.
        // The + 1 asks for room even when n is 0; a full list of 4 asks for 9, which spares the
        // next few appends another move.
        list.reallocate(2 * n + 1);
        for (std::size_t i = 0; i < n; ++i) list[i] = kept[i];
        list.set_count(n);
    }
    list.push_back(value);
}

// Unit length unless shorter than FLT_MIN, then as it is.
vec3 normalized_or_same(const vec3& v) {
    float l = length(v);
    return l >= FLT_MIN ? v / l : v;
}

}  // namespace

const transform& ident::frame() noexcept {
    // Built on the first call, once even if several threads arrive together, and alive until the
    // program ends, so callers may hold on to the reference.
    static const transform identity(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(0, 0, 0), transform::neutral);
    return identity;
}

// --- points and derivatives ---

vec3 surface::point_at(const SurfaceParameter&) const { return vec3(0, 0, 0); }

vec3 surface::derivative_u(const SurfaceParameter& p) const {
    return (point_at(shifted(p, e, 0)) - point_at(shifted(p, -e, 0))) / (2 * e);
}

vec3 surface::derivative_v(const SurfaceParameter& p) const {
    return (point_at(shifted(p, 0, e)) - point_at(shifted(p, 0, -e))) / (2 * e);
}

// A null output also skips its evaluation. normal_at and area_element pass null for the point, so
// an override has to accept null as well.
void surface::point_and_derivatives(const SurfaceParameter& p, vec3* point, vec3* du, vec3* dv) const {
    if (point) *point = point_at(p);
    if (du) *du = derivative_u(p);
    if (dv) *dv = derivative_v(p);
}

// Second differences of points with their own, larger step: a difference of two
// central differences at the library step divides float rounding by about 1e-10 and
// leaves nothing but noise. At a step of 1/64 the rounding of unit-sized points costs
// about 1e-3 and the truncation (h^2 / 12 of the fourth derivative) stays below that
// for the kinds' parametrisations.
vec3 surface::derivative_uu(const SurfaceParameter& p) const {
    const float h = second_derivative_step;
    // For a coordinate equal to u * u the sum is (u + h)^2 - 2u^2 + (u - h)^2 = 2h^2, and dividing
    // by h * h gives 2, the exact second derivative.
    return (point_at(shifted(p, h, 0)) - point_at(p) * 2 + point_at(shifted(p, -h, 0))) / (h * h);
}

vec3 surface::derivative_uv(const SurfaceParameter& p) const {
    const float h = second_derivative_step;
    // The four diagonal neighbours cancel every term that depends on u alone or v alone. For a
    // coordinate equal to u * v they leave 4h^2, which the divisor turns into 1.
    return (point_at(shifted(p, h, h)) - point_at(shifted(p, h, -h)) - point_at(shifted(p, -h, h)) +
            point_at(shifted(p, -h, -h))) /
           (4 * h * h);
}

// Mixed derivatives of a smooth surface do not depend on the order, so a kind that overrides
// derivative_uv has this one too.
vec3 surface::derivative_vu(const SurfaceParameter& p) const { return derivative_uv(p); }

vec3 surface::derivative_vv(const SurfaceParameter& p) const {
    const float h = second_derivative_step;
    return (point_at(shifted(p, 0, h)) - point_at(p) * 2 + point_at(shifted(p, 0, -h))) / (h * h);
}

vec3 surface::normal_at(const SurfaceParameter& p) const {
    vec3 du, dv;
    point_and_derivatives(p, nullptr, &du, &dv);
    // The order of the factors decides which side the normal points to, and with it the sign of
    // the curvatures. Where the derivatives are parallel or vanish the result is about zero, not a
    // unit vector.
    return normalized_or_same(cross(du, dv));
}

transform surface::frame_at(const SurfaceParameter& p) const {
    vec3 point, du, dv;
    point_and_derivatives(p, &point, &du, &dv);
    transform frame;
    frame.x_axis = du;
    frame.y_axis = dv;
    frame.origin = point;
    // Raw derivatives are in general neither unit nor perpendicular, so the frame counts as
    // general until orthonormalize has worked on it. That call also has to supply z_axis, which is
    // not set here.
    frame.kind = transform::general;
    frame.orthonormalize(0);
    return frame;
}

transform surface::frame_at_in(const SurfaceParameter& p, const transform& t, const vec3* origin) const {
    transform f = frame_at(p);
    transform result;
    result.x_axis = t.apply_vector(f.x_axis);
    result.y_axis = t.apply_vector(f.y_axis);
    // Unequal scales tilt a normal the other way from its tangents; its length stays what
    // the axes give it.
    result.z_axis = t.apply_vector(f.z_axis);
    // Reads the length left by the line above, so the order matters. With a scale of 2 along x the
    // tangent (1, -1, 0) becomes (2, -1, 0). The normal (1, 1, 0) mapped as a vector gives (2, 1,
    // 0), whose dot product with it is 3; the inverse transpose gives (0.5, 1, 0), whose dot
    // product is 0.
    if (t.kind > transform::orthonormal) result.z_axis = t.apply_normal(f.z_axis) * length(result.z_axis);
    result.origin = origin ? *origin : t.apply_point(f.origin);
    // A larger kind promises less about the axes, so the result takes the weaker promise of the
    // two. The floor of 1 keeps a computed frame from passing for the identity, which is kind 0.
    int kind = f.kind > t.kind ? f.kind : t.kind;
    result.kind = kind < 1 ? 1 : kind;
    return result;
}

// --- curvature ---

void surface::shape_operator(const SurfaceParameter& p, float& a, float& b, float& c, float& d, vec3* du,
                             vec3* dv) const {
    vec3 pu = derivative_u(p), pv = derivative_v(p);
    vec3 n = normal_at(p);
    vec3 puu = derivative_uu(p), puv = derivative_uv(p), pvv = derivative_vv(p);
    float E = dot(pu, pu), F = dot(pu, pv), G = dot(pv, pv);
    float L = dot(n, puu), M = dot(n, puv), N = dot(n, pvv);
    // Equals the squared length of pu x pv, so it is 0 where the derivatives are parallel or
    // vanish. The quotients are then infinite or NaN: principal_curvatures answers false, while
    // the mean and Gaussian curvatures pass such values on.
    float Q = E * G - F * F;
    // The signs make W the derivative of the normal, so bending towards the normal gives a
    // negative entry. For P = (u, v, u * u) at the origin, L = 2, E = G = 1 and F = 0, hence a =
    // -2 and a curvature of +2 along u.
    a = (F * M - G * L) / Q;
    b = (F * N - G * M) / Q;
    c = (F * L - E * M) / Q;
    d = (F * M - E * N) / Q;
    if (du) *du = pu;
    if (dv) *dv = pv;
}

bool surface::principal_curvatures(const SurfaceParameter& p, float& k1, float& k2, vec3* direction1,
                                   vec3* direction2) const {
    float a, b, c, d;
    vec3 pu, pv;
    shape_operator(p, a, b, c, d, &pu, &pv);

    // The eigenvalues solve l^2 + s l + det = 0. For a = -1, d = -3 and b = c = 0: s = 4, det = 3,
    // disc = 4, so h = -3, other = -1, and the curvatures come out as 1 and 3.
    float s = -(a + d);
    float det = a * d - b * c;
    float disc = s * s - 4 * det;
    float l1, l2;
    if (disc >= FLT_MIN) {
        float r = std::sqrt(disc);
        // Adds two terms of the same sign, so no digits cancel. The other root follows from the
        // product of the roots being det; h cannot be 0 here because r is positive.
        float h = s >= 0 ? -0.5f * (s + r) : -0.5f * (s - r);
        float other = det / h;
        l1 = h < other ? h : other;
        l2 = h < other ? other : h;
    } else if (disc >= -1e-6f) {
        // A discriminant this close to zero counts as a double root that rounding may have pushed
        // below zero, so both eigenvalues become half the trace.
        l1 = l2 = (a + d) / 2;
    } else {
        return false;  // complex eigenvalues (NaN included)
    }
    // Negating reverses the order: l1 <= l2 becomes k1 <= k2 only with the two swapped.
    k1 = -l2;
    k2 = -l1;
    if (!direction1 && !direction2) return true;

    // Eigenvector of the eigenvalue whose matrix W - l I is better conditioned.
    bool use_l2 = std::fmax(std::fabs(a - l2), std::fabs(d - l2)) > std::fmax(std::fabs(a - l1), std::fabs(d - l1));
    float l = use_l2 ? l2 : l1;
    float k11 = a - l, k12 = b, k21 = c, k22 = d - l;
    float m11 = std::fabs(k11), m12 = std::fabs(k12), m21 = std::fabs(k21), m22 = std::fabs(k22);
    float largest = std::fmax(std::fmax(m11, m21), std::fmax(m12, m22));
    float x, y;
    float d1x, d1y, d2x, d2y;  // parameter directions of l1 and l2
    // W is a multiple of the identity, so the surface bends equally in all directions and any pair
    // would do. The parameter axes are taken, which also avoids dividing by zero below.
    if (largest < FLT_MIN) {
        d1x = 1, d1y = 0;
        d2x = 0, d2y = 1;
    } else {
        // Solves one row of (W - l I)(x, y) = 0, dividing by the largest entry of the matrix. The
        // divisor is therefore not 0 and the quotient is at most 1 in magnitude.
        if (std::fmax(m11, m21) >= std::fmax(m12, m22)) {
            y = 1;
            x = m11 > m21 ? -k12 / k11 : -k22 / k21;
        } else {
            x = 1;
            y = m12 > m22 ? -k11 / k12 : -k21 / k22;
        }
        float len = std::sqrt(x * x + y * y);
        x /= len;
        y /= len;
        if (!use_l2) {
            d1x = x, d1y = y;
            d2x = -y, d2y = x;
        } else {
            d2x = x, d2y = y;
            d1x = y, d1y = -x;
        }
    }
    // The first direction belongs to k1 (eigenvalue l2), the second to k2 (l1).
    if (direction1) *direction1 = normalized_or_same(pu * d2x + pv * d2y);
    if (direction2) *direction2 = normalized_or_same(pu * d1x + pv * d1y);
    return true;
}

float surface::mean_curvature(const SurfaceParameter& p) const {
    float a, b, c, d;
    shape_operator(p, a, b, c, d, nullptr, nullptr);
    // The trace is the sum of the eigenvalues, so this is (k1 + k2) / 2 without solving for them.
    return -(a + d) * 0.5f;
}

float surface::gaussian_curvature(const SurfaceParameter& p) const {
    float a, b, c, d;
    shape_operator(p, a, b, c, d, nullptr, nullptr);
    // The determinant is the product of the eigenvalues, and the two negations cancel: eigenvalues
    // -1 and -3 give 3.
    return a * d - b * c;
}

// --- areas ---

float surface::area_element(const SurfaceParameter& p) const {
    vec3 du, dv;
    point_and_derivatives(p, nullptr, &du, &dv);
    return length(cross(du, dv));
}

float surface::area() const {
    // A kind that is not composite is measured as piece 0 without asking piece_count, whose
    // default of 0 would make the sum empty.
    if (!is_composite()) return piece_area(0);
    return pieces_area(0, static_cast<std::int32_t>(piece_count()));
}

float surface::piece_area(std::int32_t piece) const {
    float sum = 0;
    // Samples lie at cell centres, from 0.025 to 0.975, so the border of the domain is not
    // sampled. The 400 weights of 0.0025 add up to 1: a constant area element of 3 gives an area
    // of 3.
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j)
            sum += area_element(SurfaceParameter((j + 0.5f) * 0.05f, (i + 0.5f) * 0.05f, piece, 0)) * 0.0025f;
    return sum;
}

float surface::pieces_area(std::int32_t first, std::int32_t end) const {
    float sum = 0;
    // The range is half open, and an empty or reversed one gives 0.
    for (std::int32_t i = first; i < end; ++i) sum += piece_area(i);
    return sum;
}

float surface::transformed_area(const transform& t) const {
    if (!is_composite()) return transformed_piece_area(0, t);
    return transformed_pieces_area(0, static_cast<std::int32_t>(piece_count()), t);
}

// t plays no part: the answer is the area in the surface's own coordinates, equal to the placed
// area as long as t keeps lengths. Both transformed sums come through here, so an override reaches
// them.
float surface::transformed_piece_area(std::int32_t piece, const transform&) const { return piece_area(piece); }

float surface::transformed_pieces_area(std::int32_t first, std::int32_t end, const transform& t) const {
    float sum = 0;
    for (std::int32_t i = first; i < end; ++i) sum += transformed_piece_area(i, t);
    return sum;
}

// --- bounds and inverse parametrisation ---

bool surface::bounding_box(vec3&, vec3&) const { return false; }
bool surface::bounding_sphere(vec3&, float&) const { return false; }
// The same value can be a real answer at a corner; has_point_parameter tells whether a kind's
// inverse means anything.
SurfaceParameter surface::parameter_at(const vec3&) const { return SurfaceParameter(0, 0, 0, 0); }
SurfaceParameter surface::parameter_at_in_piece(const vec3& point, std::int32_t) const { return parameter_at(point); }
vec2 surface::sample_coordinates_at(const vec3& point) const { return sample_coordinates_of(parameter_at(point)); }

vec2 surface::sample_coordinates_of(const SurfaceParameter& p) const {
    if (!p.is_triangle()) return vec2(p.u, p.v);
    // Undoes the square-root mapping of the unit square onto the triangle, u = 1 - sqrt(s) and v =
    // (1 - t) sqrt(s), which spreads samples evenly. For u = 0.5 and v = 0.25, w is 0.5 and the
    // result is (0.25, 0.5).
    float w = 1 - p.u;
    return vec2(w * w, 1 - p.v / w);
}

// --- rays ---

bool surface::intersect(const Ray&, transform&) const { return false; }

bool surface::intersect_piece(const Ray& ray, transform& frame, std::int32_t& piece) const {
    if (!intersect(ray, frame)) return false;
    // Written only on a hit; after a miss the caller's piece is unchanged.
    piece = 0;
    return true;
}

std::uint32_t surface::intersect_all(const Ray& ray, array<transform>& frames) const {
    frames.set_count(0);
    transform frame;
    if (!intersect(ray, frame)) return 0;
    // Unit length makes gap a distance in space. A zero direction stays zero, and the dot product
    // tests then end the loop after the first hit.
    const vec3 d = normalized_or_same(ray.direction);
    // Each continuation runs from just past the last hit to the ray's own end (or on
    // without end when the ray has none) and counts only what lies ahead of its start:
    // an open-before ray has had its hits behind the origin in the first answer.
    Ray step = ray;
    step.open_before = 0;
    for (;;) {
        append(frames, frame);
        // Copied because the next intersect overwrites frame, and the progress test at the end
        // needs both positions.
        const vec3 h = frame.origin;
        // Past the hit by a step float can tell from the hit far from the origin.
        float gap = std::fmax(0.001f, epsilon * largest_magnitude(h));
        step.origin = h + d * gap;
        if (ray.open_beyond) {
            step.direction = ray.direction;
            step.end = step.origin + step.direction;
        } else {
            step.end = ray.end;
            step.direction = ray.end - step.origin;
            // The direction was rebuilt from the remaining segment, so it turns against the ray
            // once the step is beyond the end. The negated test also stops on NaN.
            if (!(dot(step.direction, ray.direction) > 0)) break;  // the step passed the end
        }
        if (!intersect(step, frame)) break;
        // A kind whose intersect ignores the segment's rules must not hold the loop.
        if (!(dot(frame.origin - h, d) > 0)) break;
    }
    return static_cast<std::uint32_t>(frames.size());
}

std::uint32_t surface::intersect_all_pieces(const Ray& ray, array<transform>& frames,
                                            array<std::int32_t>& pieces) const {
    std::uint32_t n = intersect_all(ray, frames);
    // A borrowed list too short is let go for storage of our own (set_capacity leaves a
    // borrowed list as it is).
    if (pieces.capacity() < n) pieces.reallocate(n);
    pieces.set_count(n);
    // Runs parallel to frames: pieces[i] belongs to frames[i]. Without pieces of its own a surface
    // reports 0, as intersect_piece does.
    for (std::uint32_t i = 0; i < n; ++i) pieces[i] = 0;
    return n;
}

bool surface::is_hit(const Ray& ray) const {
    transform scratch;
    return intersect(ray, scratch);
}

// The inside test catches a ray that starts within a solid and ends before reaching its surface.
// For a kind with the default signed_distance it is false, and the answer is that of is_hit.
bool surface::touches(const Ray& ray) const { return is_inside(ray.origin, epsilon) || is_hit(ray); }
bool surface::nearest_silhouette_edge(const Ray&, float, float&) const { return false; }
vec3 surface::normal_at_point(const vec3& point) const { return normal_at(parameter_at(point)); }

transform surface::frame_at_point(const vec3& point) const {
    // With an inverse the axes follow u and v, and the origin is the surface point at that
    // parameter. Otherwise the origin is the given point and the tangents have no tie to the
    // parametrisation. The default normal_at_point also uses parameter_at, so that normal varies
    // with the point only if the kind overrides one of them.
    if (has_point_parameter()) return frame_at(parameter_at(point));
    return transform::frame_from_normal(point, normal_at_point(point));
}

// --- solids ---

float surface::signed_distance(const vec3&) const { return FLT_MAX; }
// For a tolerance of 0 or more, the three tests split all distances without overlap: above it is
// outside, below its negative is inside, and the limits themselves count as on the surface. The
// default distance of FLT_MAX reads as outside for ordinary tolerances.
bool surface::is_outside(const vec3& point, float tolerance) const { return signed_distance(point) > tolerance; }
bool surface::is_inside(const vec3& point, float tolerance) const { return signed_distance(point) < -tolerance; }

bool surface::is_on_surface(const vec3& point, float tolerance) const {
    float d = signed_distance(point);
    return -tolerance <= d && d <= tolerance;
}

// --- topology ---

bool surface::is_polyhedral() const { return false; }
// With the counts at 0 a loop bounded by them makes no pass. The defaults below leave their output
// arguments unwritten, so callers must look at the returned count or flag before reading them.
std::uint32_t surface::vertex_count() const { return 0; }
vec3 surface::vertex(std::uint32_t) const { return vec3(0, 0, 0); }
std::uint32_t surface::face_vertex_count(std::uint32_t) const { return 0; }
std::uint32_t surface::face_vertex_indices(std::uint32_t, std::uint32_t*) const { return 0; }
std::uint32_t surface::face_vertices(std::uint32_t, vec3*) const { return 0; }
std::uint32_t surface::edge_count() const { return 0; }
std::uint32_t surface::face_edge_count(std::uint32_t) const { return 0; }
std::uint32_t surface::face_edge_indices(std::uint32_t, std::uint32_t*) const { return 0; }
bool surface::edge_vertex_indices(std::uint32_t, std::uint32_t&, std::uint32_t&) const { return false; }
bool surface::edge_vertices(std::uint32_t, vec3&, vec3&) const { return false; }
std::uint32_t surface::edge_face_count(std::uint32_t) const { return 0; }
std::uint32_t surface::edge_faces(std::uint32_t, std::uint32_t*) const { return 0; }
std::uint32_t surface::element_count(std::int32_t) const { return 0; }
std::uint32_t surface::element_vertices(std::int32_t, std::uint32_t, vec3*) const { return 0; }
bool surface::is_silhouette_edge(std::uint32_t, const vec3&) const { return false; }
bool surface::is_concave_edge(std::uint32_t) const { return false; }
// The plain complement of the concave test, so an edge between coplanar faces counts as convex
// unless is_concave_edge claims it.
bool surface::is_convex_edge(std::uint32_t edge) const { return !is_concave_edge(edge); }
bool surface::is_sharp_edge(std::uint32_t edge, float threshold) const { return edge_cosine(edge) <= threshold; }

float surface::edge_cosine(std::uint32_t edge) const {
    if (edge_face_count(edge) != 2) return 0;
    std::uint32_t faces[2] = {0, 0};
    edge_faces(edge, faces);
    return dot(face_normal(faces[0]), face_normal(faces[1]));
}

std::int32_t surface::query_edges(const vec3&, const vec3&, float&, edge_visitor, void*) const { return -1; }

vec3 surface::face_normal(std::uint32_t face) const {
    std::uint32_t n = face_vertex_count(face);
    if (n < 3) return vec3(0, 0, 0);
    constexpr std::uint32_t small = 8;
    vec3 local[small];
    array<vec3> large;
    vec3* q = local;
    // face_vertices writes the whole face although three points are used, so the buffer must hold
    // all n. Up to 8 vertices stay on the stack; 9 or more take an allocation, which large owns
    // until the return.
    if (n > small) {
        large.allocate(n);
        q = large.data();
    }
    // Covers a kind that answers a vertex count but delivers fewer points; q would then not hold
    // three written vertices.
    if (face_vertices(face, q) < 3) return vec3(0, 0, 0);
    // The order of the vertices sets the direction, and the length is twice the triangle's area:
    // (0, 0, 0), (2, 0, 0), (0, 1, 0) give (0, 0, 2).
    return cross(q[1] - q[0], q[2] - q[0]);
}

bool surface::has_vertex_normals() const { return false; }
vec3 surface::vertex_normal(std::uint32_t) const { return vec3(0, 0, 0); }
bool surface::has_corner_normals() const { return false; }
vec3 surface::corner_normal(std::uint32_t, std::uint32_t) const { return vec3(0, 0, 0); }
bool surface::face_corner_normals(std::uint32_t, vec3*) const { return false; }
bool surface::has_vertex_tangents() const { return false; }
vec3 surface::vertex_tangent(std::uint32_t) const { return vec3(0, 0, 0); }
bool surface::compute_vertex_tangents(const array<vec2>&) { return false; }
const float* surface::vertex_data() const { return nullptr; }
const std::uint32_t* surface::index_data() const { return nullptr; }

// --- what the kind is ---

std::int32_t surface::type_number() const { return 0; }
bool surface::is_empty() const { return piece_count() == 0; }
bool surface::is_bounded() const { return false; }
bool surface::is_solid() const { return false; }
bool surface::has_triangle_domain() const { return false; }
bool surface::is_finite_area() const { return false; }
bool surface::has_point_parameter() const { return false; }
bool surface::has_unique_point_parameter() const { return has_point_parameter() && !is_composite(); }
bool surface::has_shading_normals() const { return false; }
bool surface::is_flat() const { return false; }
bool surface::is_area_uniform() const { return false; }
// is_empty, is_valid_parameter and clamp_parameter read this, so a kind that leaves it at 0 counts
// as empty and has every parameter refused.
std::uint32_t surface::piece_count() const { return 0; }
bool surface::is_composite() const { return false; }
bool surface::is_samplable() const { return false; }
bool surface::is_convex() const { return false; }
bool surface::is_primitive() const { return false; }
bool surface::is_valid() const { return true; }
bool surface::is_quadric() const { return false; }
bool surface::is_disk() const { return false; }
bool surface::is_degenerate_at_inner_v(float) const { return false; }
bool surface::is_degenerate_at_v(float) const { return false; }

// --- domain ---

vec3 surface::center() const {
    // The image of the middle of the domain, hence a point on the surface and not the middle of a
    // closed body. (1/3, 1/3) is the centroid of the triangle (0, 0), (1, 0), (0, 1).
    if (has_triangle_domain())
        return point_at(SurfaceParameter(1.0f / 3, 1.0f / 3, 0, SurfaceParameter::triangle_domain));
    return point_at(SurfaceParameter(0.5f, 0.5f, 0, 0));
}

bool surface::ensure_vertex_tangents(const array<vec2>& texture_coordinates) {
    return has_vertex_tangents() || compute_vertex_tangents(texture_coordinates);
}

vec3 surface::piece_center(std::int32_t piece) const {
    if (!is_composite()) return center();
    if (has_triangle_domain())
        return point_at(SurfaceParameter(1.0f / 3, 1.0f / 3, piece, SurfaceParameter::triangle_domain));
    return point_at(SurfaceParameter(0.5f, 0.5f, piece, 0));
}

bool surface::is_valid_parameter(const SurfaceParameter& p) const {
    // Written as a negated acceptance so that NaN, which fails every comparison, is refused. The
    // same form is used on the next line and in clamp_parameter.
    if (!(p.u >= 0 && p.v >= 0)) return false;
    if (p.is_triangle() ? !(p.u + p.v <= 1) : !(p.u <= 1 && p.v <= 1)) return false;
    // The cast turns a negative piece into a huge number, -1 into 4294967295, so one comparison
    // checks both ends.
    return static_cast<std::uint32_t>(p.piece) < piece_count();
}

bool surface::clamp_parameter(SurfaceParameter& p, float t) const {
    if (static_cast<std::uint32_t>(p.piece) >= piece_count()) return false;
    if (!p.is_triangle()) {
        // Everything is checked before anything is written, so a refused parameter comes back
        // unchanged. With t = 0.01, u = 1.005 becomes 1 and u = 1.02 is refused.
        if (!(p.u >= -t && p.u <= 1 + t && p.v >= -t && p.v <= 1 + t)) return false;
        p.u = std::fmin(std::fmax(p.u, 0.0f), 1.0f);
        p.v = std::fmin(std::fmax(p.v, 0.0f), 1.0f);
        return true;
    }
    if (!(p.u >= -t && p.v >= -t && p.u + p.v <= 1 + t)) return false;
    if (p.u < 0) p.u = 0;
    if (p.v < 0) p.v = 0;
    // Summed only after the negatives are raised, because that can push the sum over 1. With t =
    // 0.01, (-0.01, 1.005) passes with a sum of 0.995, becomes (0, 1.005), and is then pulled back
    // to (0, 1).
    float sum = p.u + p.v;
    if (sum > 1) {
        // Back onto the hypotenuse along the ray from the corner (0, 0); v is then
        // taken from u so that the sum cannot exceed 1 by rounding.
        p.u = std::fmin(p.u / sum, 1.0f);
        p.v = 1 - p.u;
        while (p.v > 0 && p.u + p.v > 1) p.v = std::nextafter(p.v, 0.0f);
    }
    return true;
}

}  // namespace x
