/*
 * Evaluates a surface made of one flat triangle and tests points, segments and polygons against an
 * axis-aligned box. The surface keeps only its three corners; ray hits and surface parameters both
 * get their frame from frame_of. The box test scales the points so that the box becomes the unit
 * cube around the origin, drops polygons wholly beyond one plane, then checks the edges and last
 * the interior.
 */
#include "core/geometry/shapes/triangle.h"

#include <cfloat>
#include <cmath>

namespace x {

namespace {

vec3 normalized_or_same(const vec3& v) {
    float l = length(v);
    // A degenerate triangle gives a zero cross product; returning it unchanged avoids a division
    // by zero and the NaNs that would follow.
    return l >= FLT_MIN ? v / l : v;
}

// The tolerance of the point-in-triangle weights, in model units.
constexpr float point_tolerance = 1e-4f;

}  // namespace

// --- x::triangle ---

vec3 triangle::point_at(const SurfaceParameter& p) const {
    if (p.is_triangle()) return p0 * p.u + p1 * p.v + p2 * (1 - p.u - p.v);
    // The square root evens out the density: r below 0.5 covers a quarter of the area and takes a
    // quarter of the u range. For u = 0.25, v = 0.5 the weights are 0.5, 0.25 and 0.25.
    float r = std::sqrt(p.u);
    return p0 * (1 - r) + p1 * (r * (1 - p.v)) + p2 * (r * p.v);
}

vec3 triangle::normal_at(const SurfaceParameter&) const { return normalized_or_same(cross(p1 - p0, p2 - p0)); }

transform triangle::frame_of(const vec3& a, const vec3& b, const vec3& c, const vec3& origin) {
    transform f(b - a, c - a, vec3(0, 0, 1), origin, transform::general);
    f.orthonormalize(0);
    return f;
}

transform triangle::frame_at(const SurfaceParameter& p) const { return frame_of(p0, p1, p2, point_at(p)); }

bool triangle::principal_curvatures(const SurfaceParameter& p, float& k1, float& k2, vec3* direction1,
                                    vec3* direction2) const {
    k1 = 0;
    k2 = 0;
    if (direction1) *direction1 = normalized_or_same(derivative_u(p));
    if (direction2) *direction2 = normalized_or_same(derivative_v(p));
    return true;
}

float triangle::area_element(const SurfaceParameter&) const { return area(); }
float triangle::area() const { return 0.5f * length(cross(p1 - p0, p2 - p0)); }

bool triangle::bounding_box(vec3& min, vec3& max) const {
    min = max = vertex(0);
    for (std::uint32_t i = 1; i < 3; ++i) {
        vec3 q = vertex(i);
        for (int k = 0; k < 3; ++k) {
            if (q[k] < min[k]) min[k] = q[k];
            if (q[k] > max[k]) max[k] = q[k];
        }
    }
    return true;
}

bool triangle::intersect(const Ray& ray, transform& frame) const {
    const vec3 corners[3] = {p0, p1, p2};
    float t, u, v;
    if (!ray.intersect_triangle(corners, t, u, v)) return false;
    frame = frame_of(p0, p1, p2, ray.at(t));
    return true;
}

bool triangle::is_hit(const Ray& ray) const {
    const vec3 corners[3] = {p0, p1, p2};
    float t, u, v;
    return ray.intersect_triangle(corners, t, u, v);
}

vec3 triangle::vertex(std::uint32_t index) const { return index == 0 ? p0 : index == 1 ? p1 : p2; }

std::uint32_t triangle::face_vertex_indices(std::uint32_t, std::uint32_t* indices) const {
    indices[0] = 0;
    indices[1] = 1;
    indices[2] = 2;
    return 3;
}

std::uint32_t triangle::face_vertices(std::uint32_t, vec3* points) const {
    points[0] = p0;
    points[1] = p1;
    points[2] = p2;
    return 3;
}

vec3 triangle::vertex_normal(std::uint32_t) const { return normal_at(SurfaceParameter()); }
vec3 triangle::center() const { return (p0 + p1 + p2) / 3; }

SurfaceParameter triangle::local_parameter_at(const vec3& point) const {
    const vec3 corners[3] = {p0, p1, p2};
    float w[3];
    // Real weights are clamped to at least 0, so -1 cannot be mistaken for a point on the
    // triangle.
    if (!parameter_of_point(corners, point, w)) return SurfaceParameter(-1, -1, 0, SurfaceParameter::triangle_domain);
    return SurfaceParameter(w[0], w[1], 0, SurfaceParameter::triangle_domain);
}

bool triangle::parameter_of_point(const vec3* v, const vec3& point, float* weights) {
    const float e = point_tolerance;
    vec3 e1 = v[1] - v[0], e2 = v[2] - v[0], d = point - v[0];
    vec3 n = cross(e1, e2);
    float height = dot(d, n);
    // height is the distance from the plane times |n|, so squaring both sides saves a root. The
    // negated form also rejects NaN and a degenerate triangle, where 0 < 0 fails.
    if (!(height * height < dot(n, n) * e * e)) return false;
    // c2 lies in the plane at right angles to e2, so the dot product removes e2's share of d and
    // leaves the weight of v[1]; c1 does the same for v[2].
    vec3 c2 = cross(n, e2);
    float w1 = dot(d, c2) / dot(e1, c2);
    weights[1] = w1;
    if (!(w1 >= -e && w1 <= 1 + e)) return false;
    vec3 c1 = cross(n, e1);
    float w2 = dot(d, c1) / dot(e2, c1);
    weights[2] = w2;
    if (!(w2 >= -e)) return false;
    float w0 = 1 - w1 - w2;
    weights[0] = w0;
    if (!(w0 >= -e)) return false;
    for (int i = 0; i < 3; ++i)
        if (weights[i] < 0) weights[i] = 0;
    return true;
}

// --- polygon against box ---

bool segment_intersects_cube(const vec3& a, const vec3& b) {
    vec3 e = b - a;
    float sigma[3];
    for (int i = 0; i < 3; ++i) {
        // sigma flips each axis so that the segment runs upwards: it misses if it starts past the
        // far face or ends before the near one. From x = 0.9 to 0.6 sigma is -1, and -0.6 < -0.5
        // rejects it.
        sigma[i] = e[i] < 0 ? -1.0f : 1.0f;
        if (sigma[i] * a[i] > 0.5f || sigma[i] * b[i] < -0.5f) return false;
    }
    // The line against the cube's outline seen along each axis.
    for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3, k = (i + 2) % 3;
        float alpha = e[j] * a[k] - e[k] * a[j];
        float beta = e[j] * sigma[k] + e[k] * sigma[j];
        // |beta| is |e[j]| + |e[k]|, and half of it is the largest |alpha| a line of this
        // direction can have while touching the square outline. The strict comparison keeps a line
        // that only grazes a corner.
        if (4 * alpha * alpha > beta * beta) return false;
    }
    return true;
}

bool polygon_contains_point(std::uint32_t n, const vec3* q, const vec3& normal, const vec3& r) {
    if (n == 0) return false;
    // Dropping the axis where the normal is largest keeps the projected polygon from collapsing to
    // a line; swapping h and k for a negative normal keeps its turning sense.
    float ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
    int m;
    if (ax > ay)
        m = ax > az ? 0 : 2;
    else
        m = ay > az ? 1 : 2;
    int h, k;
    if (normal[m] < 0) {
        h = (m + 2) % 3;
        k = (m + 1) % 3;
    } else {
        h = (m + 1) % 3;
        k = (m + 2) % 3;
    }
    int winding = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const vec3& a = q[i];
        const vec3& b = q[(i + 1) % n];
        int delta = int(b[h] > r[h]) - int(a[h] > r[h]);
        if (delta == 0) continue;
        if (int(b[k] > r[k]) != int(a[k] > r[k])) {
            float fd = static_cast<float>(delta);
            // Counts an edge that passes r on its lower k side; multiplying by fd, the sign of
            // b[h] - a[h], spares a division without flipping the inequality.
            if (fd * (r[h] - a[h]) * (b[k] - a[k]) <= fd * (r[k] - a[k]) * (b[h] - a[h])) winding += delta;
        } else if (a[k] <= r[k]) {
            winding += delta;
        }
    }
    return winding != 0;
}

bool polygon_intersects_cube(std::uint32_t n, const vec3* q, const vec3& normal) {
    for (std::uint32_t i = 0; i < n; ++i)
        if (segment_intersects_cube(q[i], q[(i + 1) % n])) return true;
    // With no edge in the cube, the cube's slice of the plane lies wholly inside or outside the
    // polygon, so one point of it decides. A zero normal gives no plane to slice.
    if (normal.x == 0 && normal.y == 0 && normal.z == 0) return false;
    // The cube diagonal most nearly along the normal meets the polygon's plane.
    vec3 d(normal.x < 0 ? -1.0f : 1.0f, normal.y < 0 ? -1.0f : 1.0f, normal.z < 0 ? -1.0f : 1.0f);
    float tau = dot(normal, q[0]) / dot(normal, d);
    if (tau < -0.5f || tau > 0.5f) return false;
    return polygon_contains_point(n, q, normal, d * tau);
}

namespace {

unsigned face_code(const vec3& p) {
    unsigned c = 0;
    if (p.x > 0.5f) c |= 0x01;
    if (p.x < -0.5f) c |= 0x02;
    if (p.y > 0.5f) c |= 0x04;
    if (p.y < -0.5f) c |= 0x08;
    if (p.z > 0.5f) c |= 0x10;
    if (p.z < -0.5f) c |= 0x20;
    return c;
}

// Each bit is a plane through a cube edge, tilted 45 degrees. Corners (1.2, 0, 0), (0, 1.2, 0) and
// (0.7, 0.7, 0) share no face bit, yet all have x + y > 1, so bit 0x001 rejects them.
unsigned edge_code(const vec3& p) {
    unsigned c = 0;
    if (p.x + p.y > 1) c |= 0x001;
    if (p.x + p.y < -1) c |= 0x002;
    if (p.x - p.y > 1) c |= 0x004;
    if (p.x - p.y < -1) c |= 0x008;
    if (p.x + p.z > 1) c |= 0x010;
    if (p.x + p.z < -1) c |= 0x020;
    if (p.x - p.z > 1) c |= 0x040;
    if (p.x - p.z < -1) c |= 0x080;
    if (p.y + p.z > 1) c |= 0x100;
    if (p.y + p.z < -1) c |= 0x200;
    if (p.y - p.z > 1) c |= 0x400;
    if (p.y - p.z < -1) c |= 0x800;
    return c;
}

unsigned corner_code(const vec3& p) {
    unsigned c = 0;
    if (p.x + p.y + p.z > 1.5f) c |= 0x01;
    if (p.x + p.y + p.z < -1.5f) c |= 0x02;
    if (p.x + p.y - p.z > 1.5f) c |= 0x04;
    if (p.x + p.y - p.z < -1.5f) c |= 0x08;
    if (p.x - p.y + p.z > 1.5f) c |= 0x10;
    if (p.x - p.y + p.z < -1.5f) c |= 0x20;
    if (p.x - p.y - p.z > 1.5f) c |= 0x40;
    if (p.x - p.y - p.z < -1.5f) c |= 0x80;
    return c;
}

// The test of polygon_intersects_box with room q for the n points in cube coordinates.
bool polygon_in_box(std::uint32_t n, const vec3* points, const vec3& centre, const vec3& size, vec3* q) {
    for (std::uint32_t i = 0; i < n; ++i) {
        vec3 d = points[i] - centre;
        q[i] = vec3(d.x / size.x, d.y / size.y, d.z / size.z);
    }
    if (n == 1) {
        const vec3& p = q[0];
        return p.x >= -0.5f && p.x <= 0.5f && p.y >= -0.5f && p.y <= 0.5f && p.z >= -0.5f && p.z <= 0.5f;
    }
    // Must come before the normal, which reads points[2].
    if (n == 2) return segment_intersects_cube(q[0], q[1]);

    vec3 normal = cross(points[1] - points[0], points[2] - points[0]);
    unsigned all = ~0u;
    for (std::uint32_t i = 0; i < n; ++i) {
        unsigned c = face_code(q[i]);
        // A code of 0 means the point is in the cube, so polygon_intersects_cube is reached only
        // with all points outside. The AND keeps the planes that every point lies beyond.
        if (c == 0) return true;
        all &= c;
    }
    if (all) return false;
    all = ~0u;
    for (std::uint32_t i = 0; i < n && all; ++i) all &= edge_code(q[i]);
    if (all) return false;
    all = ~0u;
    for (std::uint32_t i = 0; i < n && all; ++i) all &= corner_code(q[i]);
    if (all) return false;
    return polygon_intersects_cube(n, q, normal);
}

}  // namespace

bool polygon_intersects_box(std::uint32_t n, const vec3* points, const vec3& centre, const vec3& size) {
    constexpr std::uint32_t most = 100;
    if (n > most) return true;
    if (n == 0) return false;
    // Room on the stack as large as needed: a triangle, which the octree build tests
    // against every cell it may touch, does not clear room for a hundred points.
    if (n <= 4) {
        vec3 q[4];
        return polygon_in_box(n, points, centre, size, q);
    }
    vec3 q[most];
    return polygon_in_box(n, points, centre, size, q);
}

}  // namespace x
