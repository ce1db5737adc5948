/*
 * Evaluates an open cylinder wall, an open cone wall and a flat ring, and finds where rays cross
 * them. Both walls reduce a ray to the coefficients of a quadratic; wall_roots keeps the roots
 * that fit the ray and the height range, and the wall_intersect helpers turn these into surface
 * parameters and then frames. The ring needs just one linear equation, solved in ray_test, on
 * which its hit methods rest. Angles are stored as fractions of a turn, so derivatives taken
 * around the axis carry a factor of 2 pi.
 */
#include "core/geometry/shapes/quadrics.h"

#include "core/geometry/shapes/ray_quadratic.h"

#include <cfloat>
#include <cmath>

namespace x {

namespace {

constexpr float two_pi = 6.2831855f;
constexpr float pi = 3.1415927f;
constexpr float four_pi_squared = 39.478416f;

// A vector shorter than FLT_MIN comes back unchanged, so a zero vector stays zero instead of
// turning into NaN through 0 / 0.
vec3 normalized_or_same(const vec3& v) {
    const float l = length(v);
    return l >= FLT_MIN ? v / l : v;
}

// The crossings of a wall whose quadratic in the ray parameter is a t^2 + b t + c,
// kept when the ray accepts them and they lie within 0 <= z <= h.
int wall_roots(const Ray& ray, float h, float a, float b, float c, WallRoot* roots) {
    // The negated comparison refuses a NaN height along with zero and negative ones, so p.z / h
    // below divides by a positive number.
    if (!(h > 0)) return 0;
    float t[2];
    const int n = ray_quadratic_roots(a, b, c, t);
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (!ray.accepts(t[i])) continue;
        const vec3 p = ray.origin + ray.direction * t[i];
        // Both end circles count as wall. With h = 4, a crossing at z = 1 is kept with v = 0.25,
        // and one at z = 5 is dropped.
        if (!(p.z >= 0 && p.z <= h)) continue;
        roots[kept++] = {t[i], turn_of(p.x, p.y), p.z / h};
    }
    return kept;
}

SurfaceParameter at(const WallRoot& root) { return SurfaceParameter(root.u, root.v, 0, 0); }

// The closest crossing (the earlier one on a tie) and its frame.
template <class Wall>
bool wall_intersect(const Wall& wall, const Ray& ray, transform& frame) {
    WallRoot roots[2];
    const int n = wall.ray_roots(ray, roots);
    if (n == 0) return false;
    // The roots are not sorted: t^2 - 3t + 2 gives q = 2 and so the roots 2, then 1, and the
    // second one is the closer.
    const WallRoot& best = n == 2 && roots[1].t < roots[0].t ? roots[1] : roots[0];
    frame = wall.frame_at(at(best));
    return true;
}

// Every crossing, in the quadratic's order.
template <class Wall>
std::uint32_t wall_intersect_all(const Wall& wall, const Ray& ray, array<transform>& frames) {
    WallRoot roots[2];
    std::size_t n = std::size_t(wall.ray_roots(ray, roots));
    if (frames.capacity() < n) frames.set_capacity(n, 0);
    // A borrowed list that cannot grow keeps what fits.
    if (frames.capacity() < n) n = frames.capacity();
    frames.set_count(n);
    for (std::size_t i = 0; i < n; ++i) frames[i] = wall.frame_at(at(roots[i]));
    return std::uint32_t(n);
}

}  // namespace

float turn_of(float x, float y) {
    float a = std::atan2(y, x);
    // atan2 answers from -pi to pi, so the lower half plane needs a turn added: (0, -1) gives
    // -pi/2, then 3 pi/2, and u = 0.75.
    if (a < 0) a += two_pi;
    const float u = a / two_pi;
    // atan2 just below 0 plus a turn rounds to a whole turn.
    return u < 1 ? u : 0;
}

// --- cylinder ---

int cylinder::ray_roots(const Ray& ray, WallRoot* roots) const {
    const vec3 &o = ray.origin, &d = ray.direction;
    // x^2 + y^2 = r^2 with the ray put in; z drops out, which leaves the height to wall_roots. For
    // r = 1, a start at (-3, 0, 0) and direction (1, 0, 0), a = 1, b = -6 and c = 8 give t = 4 and
    // t = 2. A ray parallel to the axis has a = b = 0 and so no roots.
    const float a = d.x * d.x + d.y * d.y;
    const float b = 2 * (o.x * d.x + o.y * d.y);
    const float c = o.x * o.x + o.y * o.y - r * r;
    return wall_roots(ray, h, a, b, c, roots);
}

vec3 cylinder::point_at(const SurfaceParameter& p) const {
    const float phi = two_pi * p.u;
    return vec3(r * std::cos(phi), r * std::sin(phi), p.v * h);
}

vec3 cylinder::derivative_u(const SurfaceParameter& p) const {
    const float phi = two_pi * p.u;
    return vec3(-two_pi * r * std::sin(phi), two_pi * r * std::cos(phi), 0);
}

vec3 cylinder::derivative_v(const SurfaceParameter&) const { return vec3(0, 0, h); }

void cylinder::point_and_derivatives(const SurfaceParameter& p, vec3* point, vec3* du, vec3* dv) const {
    if (point) *point = point_at(p);
    if (du) *du = derivative_u(p);
    if (dv) *dv = derivative_v(p);
}

// The chain rule through phi = 2 pi u applies twice, hence 4 pi^2; the result points back towards
// the axis.
vec3 cylinder::derivative_uu(const SurfaceParameter& p) const {
    const float phi = two_pi * p.u;
    return vec3(-four_pi_squared * r * std::cos(phi), -four_pi_squared * r * std::sin(phi), 0);
}

// The circle is the same at every height and z is linear in v, so both second derivatives that
// involve v vanish.
vec3 cylinder::derivative_uv(const SurfaceParameter&) const { return vec3(0, 0, 0); }
vec3 cylinder::derivative_vv(const SurfaceParameter&) const { return vec3(0, 0, 0); }

vec3 cylinder::normal_at(const SurfaceParameter& p) const {
    const float phi = two_pi * p.u;
    return vec3(std::cos(phi), std::sin(phi), 0);
}

// The two derivatives are perpendicular with lengths 2 pi r and h, so the element is the same
// everywhere and equals the whole area over the unit square of parameters.
float cylinder::area_element(const SurfaceParameter&) const { return two_pi * r * h; }
float cylinder::area() const { return two_pi * r * h; }

bool cylinder::bounding_box(vec3& min, vec3& max) const {
    min = vec3(-r, -r, 0);
    max = vec3(r, r, h);
    return true;
}

bool cylinder::intersect(const Ray& ray, transform& frame) const { return wall_intersect(*this, ray, frame); }

std::uint32_t cylinder::intersect_all(const Ray& ray, array<transform>& frames) const {
    return wall_intersect_all(*this, ray, frames);
}

bool cylinder::is_hit(const Ray& ray) const {
    WallRoot roots[2];
    return ray_roots(ray, roots) > 0;
}

// Measured from the axis alone and negative inside; z is not read, so the wall counts as endless
// here.
float cylinder::signed_distance(const vec3& p) const { return std::sqrt(p.x * p.x + p.y * p.y) - r; }

SurfaceParameter cylinder::local_parameter_at(const vec3& p) const {
    return SurfaceParameter(turn_of(p.x, p.y), h != 0 ? p.z / h : 0, 0, 0);
}

// --- cone ---

int cone::ray_roots(const Ray& ray, WallRoot* roots) const {
    // Checked here as well as in wall_roots, because the slope below already divides by h.
    if (!(h > 0)) return 0;
    const vec3 &o = ray.origin, &d = ray.direction;
    // e is the change of radius per unit of height and l the radius at the height of the ray's
    // start: r0 = 1, r1 = 0, h = 2 and o.z = 1 give e = -0.5 and l = 0.5.
    const float e = (r1 - r0) / h;
    const float l = r0 + e * o.z;
    // a is 0 for a ray parallel to a straight line of the wall; ray_quadratic_roots then solves
    // the linear equation. The squared equation also describes the mirrored cone past the apex,
    // which the height range cuts off as long as neither radius is negative.
    const float a = d.x * d.x + d.y * d.y - e * e * d.z * d.z;
    const float b = 2 * (o.x * d.x + o.y * d.y - e * l * d.z);
    const float c = o.x * o.x + o.y * o.y - l * l;
    return wall_roots(ray, h, a, b, c, roots);
}

vec3 cone::point_at(const SurfaceParameter& p) const {
    const float phi = two_pi * p.u, rho = radius_at(p.v);
    return vec3(rho * std::cos(phi), rho * std::sin(phi), p.v * h);
}

vec3 cone::derivative_u(const SurfaceParameter& p) const {
    const float phi = two_pi * p.u, k = two_pi * radius_at(p.v);
    return vec3(-k * std::sin(phi), k * std::cos(phi), 0);
}

vec3 cone::derivative_v(const SurfaceParameter& p) const {
    const float phi = two_pi * p.u, s = r1 - r0;
    return vec3(s * std::cos(phi), s * std::sin(phi), h);
}

void cone::point_and_derivatives(const SurfaceParameter& p, vec3* point, vec3* du, vec3* dv) const {
    if (point) *point = point_at(p);
    if (du) *du = derivative_u(p);
    if (dv) *dv = derivative_v(p);
}

// Perpendicular to the slant (s cos, s sin, h), since s h - h s = 0. It does not depend on v, so
// it exists at an apex too, where derivative_u vanishes. For h = 4, r0 = 3, r1 = 0 and u = 0 it is
// (0.8, 0, 0.6).
vec3 cone::normal_at(const SurfaceParameter& p) const {
    const float phi = two_pi * p.u;
    return normalized_or_same(vec3(h * std::cos(phi), h * std::sin(phi), r0 - r1));
}

float cone::area_element(const SurfaceParameter& p) const {
    const float s = r1 - r0;
    return two_pi * radius_at(p.v) * std::sqrt(h * h + s * s);
}

// The integral of area_element over v, which puts the mean radius in place of radius_at: h = 4, r0
// = 3 and r1 = 0 have a slant of 5 and an area of 15 pi.
float cone::area() const {
    const float s = r1 - r0;
    return pi * (r0 + r1) * std::sqrt(h * h + s * s);
}

bool cone::bounding_box(vec3& min, vec3& max) const {
    // The radius is linear in z, so the widest circle is at one of the ends.
    const float m = r0 > r1 ? r0 : r1;
    min = vec3(-m, -m, 0);
    max = vec3(m, m, h);
    return true;
}

bool cone::intersect(const Ray& ray, transform& frame) const { return wall_intersect(*this, ray, frame); }

std::uint32_t cone::intersect_all(const Ray& ray, array<transform>& frames) const {
    return wall_intersect_all(*this, ray, frames);
}

bool cone::is_hit(const Ray& ray) const {
    WallRoot roots[2];
    return ray_roots(ray, roots) > 0;
}

// Compares the distance from the axis with the radius at the height of p; beyond the ends that
// radius follows the same slope, and a height of 0 uses r0.
float cone::signed_distance(const vec3& p) const {
    const float radius = h != 0 ? r0 + (r1 - r0) * p.z / h : r0;
    return std::sqrt(p.x * p.x + p.y * p.y) - radius;
}

SurfaceParameter cone::local_parameter_at(const vec3& p) const {
    return SurfaceParameter(turn_of(p.x, p.y), h != 0 ? p.z / h : 0, 0, 0);
}

// --- disk ---

bool disk::ray_test(const Ray& ray, float& t, vec3& point) const {
    if (!(R > ri)) return false;
    const float denom = ray.direction.z;
    if (denom == 0) return false;
    t = -ray.origin.z / denom;
    // A closed end excludes its own limit, so a start lying in the plane (t = 0) is no hit. A
    // start at z = 2 with direction z = -4 gives t = 0.5. Since t and point may be written before
    // a refusal, they count only when the answer is true.
    if ((!ray.open_before && t <= 0) || (!ray.open_beyond && t >= 1)) return false;
    point = ray.origin + ray.direction * t;
    const float s = dot(point, point);
    return !(s > R * R || s < ri * ri);
}

vec3 disk::point_at(const SurfaceParameter& p) const {
    const float theta = two_pi * p.v, rho = ri + p.u * (R - ri);
    return vec3(rho * std::cos(theta), rho * std::sin(theta), 0);
}

void disk::point_and_derivatives(const SurfaceParameter& p, vec3* point, vec3* du, vec3* dv) const {
    const float theta = two_pi * p.v, rho = ri + p.u * (R - ri);
    const float c = std::cos(theta), s = std::sin(theta);
    if (point) *point = vec3(rho * c, rho * s, 0);
    if (du) *du = vec3((R - ri) * c, (R - ri) * s, 0);
    if (dv) *dv = vec3(-two_pi * rho * s, two_pi * rho * c, 0);
}

// Built from the angle and not from the derivatives, so the frame is still defined at the centre
// of a ring with ri = 0, where the derivative by v is zero.
transform disk::frame_at(const SurfaceParameter& p) const {
    const float theta = two_pi * p.v, c = std::cos(theta), s = std::sin(theta);
    return transform(vec3(c, s, 0), vec3(-s, c, 0), vec3(0, 0, 1), point_at(p), transform::orthonormal);
}

float disk::area_element(const SurfaceParameter&) const { return pi * (R * R - ri * ri); }
float disk::area() const { return pi * (R * R - ri * ri); }

bool disk::bounding_box(vec3& min, vec3& max) const {
    min = vec3(-R, -R, -R);
    max = vec3(R, R, R);
    return true;
}

bool disk::intersect(const Ray& ray, transform& frame) const {
    float t;
    vec3 p;
    if (!ray_test(ray, t, p)) return false;
    frame = frame_at_point(p);
    return true;
}

std::uint32_t disk::intersect_all(const Ray& ray, array<transform>& frames) const {
    float t;
    vec3 p;
    // A miss returns before the list is touched, so callers must go by the returned count.
    if (!ray_test(ray, t, p)) return 0;
    if (frames.capacity() < 1) frames.set_capacity(1, 0);
    if (frames.capacity() < 1) return 0;
    frames.set_count(1);
    frames[0] = frame_at_point(p);
    return 1;
}

bool disk::is_hit(const Ray& ray) const {
    float t;
    vec3 p;
    return ray_test(ray, t, p);
}

SurfaceParameter disk::local_parameter_at(const vec3& p) const {
    const float s = p.x * p.x + p.y * p.y;
    const float u = R != ri ? (std::sqrt(s) - ri) / (R - ri) : 0;
    // The centre has no angle and is given v = 0 outright, since atan2 on signed zeros can answer
    // half a turn. With R = 3 and ri = 1, the point (0, 2, 0) gives u = 0.5 and v = 0.25.
    return SurfaceParameter(u, s == 0 ? 0 : turn_of(p.x, p.y), 0, 0);
}

}  // namespace x
