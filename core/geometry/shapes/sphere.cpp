/*
 * Evaluates a sphere's points, derivatives, normals and frames from a parameter pair, and answers
 * ray, distance and bounding queries. Evaluation from a parameter begins in fold, which yields a
 * height, a circle radius and an angle on the unit sphere; the local result is then placed by
 * frame(). The ray queries build on the inline root finders of the class: intersect frames its one
 * point through frame_at_hit, while intersect_all goes through the parameter of each crossing.
 */
#include "core/geometry/shapes/sphere.h"


#include <cfloat>
#include <cmath>
#include <type_traits>

namespace x {

namespace {

constexpr float two_pi = 6.2831855f;
constexpr float four_pi = 12.566371f;
constexpr float four_pi_squared = 39.478416f;

// The height z on the unit sphere, the radius s of its circle of latitude and the
// angle phi of a parameter, after folding v into [0, 1].
struct Latitude {
    float z, s, phi;
};

// Whole steps of v are counted in k, and an odd k means the pole has been crossed: w is mirrored
// and u moves half a turn. v = 1.25 gives k = 1 and w = 0.25, then 0.75. trunc rounds towards
// zero, so a negative v needs one step more: v = -0.25 gives k = -1 and w = 0.75, then 0.25.
Latitude fold(const SurfaceParameter& p) {
    float u = p.u;
    double k = std::trunc(static_cast<double>(p.v));
    if (p.v < 0) k -= 1;
    float w = static_cast<float>(p.v - k);
    if (std::fmod(k, 2.0) != 0) {
        w = 1 - w;
        u += 0.5f;
    }
    Latitude l;
    // Height is linear in v, so equal steps of v cut bands of equal area; that is why area_element
    // can be constant. v = 0.75 gives z = 0.5 and s = 0.866.
    l.z = 2 * w - 1;
    float c = 1 - l.z * l.z;
    l.s = std::sqrt(c > 0 ? c : 0);
    l.phi = two_pi * u;
    return l;
}

}  // namespace

template <class F>
vec3 sphere<F>::point_at(const SurfaceParameter& p) const {
    Latitude l = fold(p);
    float r = radius;
    return frame().apply_point(vec3(r * l.s * std::cos(l.phi), r * l.s * std::sin(l.phi), r * l.z));
}

template <class F>
vec3 sphere<F>::derivative_u(const SurfaceParameter& p) const {
    Latitude l = fold(p);
    float k = two_pi * radius * l.s;
    return frame().apply_vector(vec3(-k * std::sin(l.phi), k * std::cos(l.phi), 0));
}

template <class F>
vec3 sphere<F>::derivative_v(const SurfaceParameter& p) const {
    Latitude l = fold(p);
    // With s = sqrt(1 - z^2) and dz/dv = 2, the circle radius changes by -2z / s per unit of v; on
    // the equator only the vertical part 2 r remains.
    float g = -(l.z * 2 * radius / l.s);
    return frame().apply_vector(vec3(g * std::cos(l.phi), g * std::sin(l.phi), 2 * radius));
}

template <class F>
vec3 sphere<F>::derivative_uu(const SurfaceParameter& p) const {
    Latitude l = fold(p);
    float f = -four_pi_squared * radius * l.s;
    return frame().apply_vector(vec3(f * std::cos(l.phi), f * std::sin(l.phi), 0));
}

template <class F>
vec3 sphere<F>::derivative_uv(const SurfaceParameter& p) const {
    Latitude l = fold(p);
    float h = four_pi * radius * l.z / l.s;
    return frame().apply_vector(vec3(h * std::sin(l.phi), -h * std::cos(l.phi), 0));
}

template <class F>
vec3 sphere<F>::derivative_vv(const SurfaceParameter& p) const {
    Latitude l = fold(p);
    // The second derivative of s by v is -4 / s^3, written here as a division by 1 - z^2 = s^2 and
    // then by s. Height is linear in v and adds nothing.
    float f = -(4 * radius / (1 - l.z * l.z)) / l.s;
    return frame().apply_vector(vec3(f * std::cos(l.phi), f * std::sin(l.phi), 0));
}

template <class F>
vec3 sphere<F>::normal_at(const SurfaceParameter& p) const {
    Latitude l = fold(p);
    return frame().apply_vector(vec3(l.s * std::cos(l.phi), l.s * std::sin(l.phi), l.z));
}

// The frame at the point whose angle from the pole has cosine ct and sine st and whose
// longitude has cosine cp and sine sp: away from the pole, around it, outwards.
template <class F>
transform sphere<F>::frame_from(float ct, float st, float cp, float sp) const {
    // These three are perpendicular unit vectors in right-handed order, provided that each sine
    // and cosine pair belongs to one angle; nothing here normalizes them.
    vec3 away_from_pole(ct * cp, ct * sp, -st);
    vec3 around(-sp, cp, 0);
    vec3 outward(st * cp, st * sp, ct);
    const transform& m = frame();
    transform result;
    result.x_axis = m.apply_vector(away_from_pole);
    result.y_axis = m.apply_vector(around);
    result.z_axis = m.apply_vector(outward);
    result.origin = m.apply_point(outward * radius);
    // The axes turn with the point, so the result is marked at least orthonormal even under a
    // frame of a lower kind; a higher kind is passed on.
    result.kind = m.kind > transform::orthonormal ? m.kind : transform::orthonormal;
    return result;
}

template <class F>
transform sphere<F>::frame_at(const SurfaceParameter& p) const {
    Latitude l = fold(p);
    float theta = std::acos(l.z);
    float ct = std::cos(theta), st = std::sin(theta);
    float cp = std::cos(l.phi), sp = std::sin(l.phi);
    return frame_from(ct, st, cp, sp);
}

template <class F>
transform sphere<F>::frame_at_hit(const vec3& point) const {
    // A carried sphere intersects unscaled but places by its axes: its local point need
    // not lie at the radius, and only the angles read it as frame_at does.
    if (!std::is_same<F, ident>::value) return frame_at(this->parameter_at(point));
    const vec3& local = point;
    const float l2 = dot(local, local);
    // The outward direction, and the sine and cosine of its angle from the pole.
    const float scale = l2 > 0 ? 1 / std::sqrt(l2) : 0;
    const float ct = local.z * scale;
    const float s2 = (local.x * local.x + local.y * local.y) * (scale * scale);
    // s2 is the squared sine of the angle from the pole, so the limit is a sine of 0.001. A zero
    // vector has scale 0 and takes this way out too, as does a NaN, because the comparisons are
    // negated.
    if (!(s2 > 1e-6f) || !(s2 < 2)) return frame_at(this->parameter_at(point));
    const float st = std::sqrt(s2);
    // One over the distance from the z axis. For the point (3, 0, 4), scale = 0.2, ct = 0.8, st =
    // 0.6 and k = 1/3, so cp = 1 and sp = 0.
    const float k = scale / st;
    const float cp = local.x * k, sp = local.y * k;
    return frame_from(ct, st, cp, sp);
}

template <class F>
bool sphere<F>::is_area_uniform() const {
    return frame().kind < transform::orthogonal;
}

template <class F>
float sphere<F>::area_element(const SurfaceParameter& p) const {
    if (frame().kind < transform::orthogonal) return four_pi * radius * radius;
    vec3 du, dv;
    // For the remaining kinds the element varies over the surface, so it is taken as the area
    // spanned by the two placed derivatives.
    this->point_and_derivatives(p, nullptr, &du, &dv);
    return length(cross(du, dv));
}

template <class F>
float sphere<F>::area() const {
    if (frame().kind < transform::orthogonal) return four_pi * radius * radius;
    return surface::area();
}

template <class F>
bool sphere<F>::bounding_box(vec3& min, vec3& max) const {
    vec3 c = centre();
    vec3 r(radius, radius, radius);
    min = c - r;
    max = c + r;
    return true;
}

// Inverts point_at for a point at the radius: with radius 2, (0, 2, 0) gives u = 0.25 and v = 0.5.
// v is not clamped, so a point with z beyond the radius gets a v that fold later mirrors over the
// pole.
template <class F>
SurfaceParameter sphere<F>::local_parameter_at(const vec3& local) const {
    float u = std::atan2(local.y, local.x);
    if (u < 0) u += two_pi;
    u /= two_pi;
    float v = (local.z / radius + 1) * 0.5f;
    return SurfaceParameter(u, v, 0, 0);
}

template <class F>
bool sphere<F>::intersect(const Ray& ray, transform& out) const {
    vec3 point;
    if (!intersect_point(ray, point)) return false;
    out = frame_at_hit(point);
    return true;
}

template <class F>
std::uint32_t sphere<F>::intersect_all(const Ray& ray, array<transform>& frames) const {
    float roots[2];
    int n = ray_roots(ray, roots);
    if (frames.capacity() < static_cast<std::size_t>(n)) frames.set_capacity(static_cast<std::size_t>(n), 0);
    // A borrowed list that cannot grow keeps what fits.
    if (frames.capacity() < static_cast<std::size_t>(n)) n = static_cast<int>(frames.capacity());
    frames.set_count(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) frames[static_cast<std::size_t>(i)] = frame_at(this->parameter_at(ray.at(roots[i])));
    return static_cast<std::uint32_t>(n);
}

template <class F>
bool sphere<F>::is_hit(const Ray& ray) const {
    float roots[2];
    return ray_roots(ray, roots) > 0;
}

// Treats the sphere as a full ball, unlike is_hit: a segment lying wholly inside touches it
// without crossing the surface.
template <class F>
bool sphere<F>::touches(const Ray& ray) const {
    vec3 c = centre();
    const vec3& o = ray.origin;
    const vec3& d = ray.direction;
    float dd = dot(d, d);
    // The parameter of the line's point nearest the centre; a ray without direction uses its
    // start. At a closed end the point is held to the segment: from (-3, 0, 0) along (1, 0, 0)
    // with the centre at 0, m = 3, so the end (-2, 0, 0) is used and a radius of 1 is missed.
    float m = dd > 0 ? dot(c - o, d) / dd : 0;
    vec3 closest;
    if (!ray.open_before && m <= 0)
        closest = o;
    else if (!ray.open_beyond && m >= 1)
        closest = ray.end;
    else
        closest = o + d * m;
    return length(closest - c) <= radius;
}

template <class F>
vec3 sphere<F>::normal_at_point(const vec3& point) const {
    vec3 d = point - centre();
    float l = length(d);
    // A point at the centre has no direction and gets the zero difference back.
    return l >= FLT_MIN ? d / l : d;
}

template <class F>
float sphere<F>::signed_distance(const vec3& point) const {
    return length(point - centre()) - radius;
}

// The header declares both forms extern, so users link against these two instantiations; another
// placement type needs its own line here.
template class sphere<ident>;
template class sphere<transform>;

}  // namespace x
