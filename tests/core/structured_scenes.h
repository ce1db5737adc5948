// The scenes renderers live on, for the acceleration structures' tests against brute
// force: axis-aligned boxes whose faces lie on cell planes, a cube on a ground quad, a
// room with blocks, a flat grid hit at its vertices and edges, walls on the centre
// planes; rays aimed at their vertices, edges and faces; and brute force with the walks'
// own triangle arithmetic.
#pragma once

#include "core/accel/octree.h"
#include "core/accel/triangle_test.h"
#include "core/geometry/mesh/mesh.h"
#include "core/geometry/shapes/triangle.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace structured {

using x::iconnector;
using x::Ray;
using x::vec3;

// Triangles (three corners each) and the points on them that rays aim at.
struct Scene {
    explicit Scene(std::string n = "") : name(std::move(n)) {}
    std::string name;
    std::vector<vec3> corners;
    std::vector<vec3> targets;
    vec3 lo{FLT_MAX, FLT_MAX, FLT_MAX}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX};

    void add(const vec3& a, const vec3& b, const vec3& c) {
        for (const vec3& p : {a, b, c}) {
            corners.push_back(p);
            for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
        }
    }
    vec3 centre() const { return (lo + hi) * 0.5f; }
    float size() const { return std::max(hi.x - lo.x, std::max(hi.y - lo.y, hi.z - lo.z)); }
};

// The n + 1 coordinates from a to b in n equal steps, the ends exact.
inline std::vector<float> steps(float a, float b, int n) {
    std::vector<float> v;
    for (int i = 0; i <= n; ++i) v.push_back(i == n ? b : a + (b - a) * (float(i) / float(n)));
    return v;
}

// The rectangle at coordinate c on axis `axis`, spanning [lo, hi] on the two other axes
// (in axis order), in n x n quads of two triangles. Vertices come from the same
// coordinate lists, so that faces of one box share their edges exactly. Targets: the
// vertices, the edge midpoints, the quad centres and a point inside each triangle.
inline void rectangle(Scene& s, int axis, float c, const vec3& lo, const vec3& hi, int n) {
    const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
    const std::vector<float> u = steps(lo[a1], hi[a1], n), v = steps(lo[a2], hi[a2], n);
    auto at = [&](float pu, float pv) {
        vec3 p;
        p[axis] = c, p[a1] = pu, p[a2] = pv;
        return p;
    };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const vec3 p00 = at(u[i], v[j]), p10 = at(u[i + 1], v[j]), p11 = at(u[i + 1], v[j + 1]),
                       p01 = at(u[i], v[j + 1]);
            s.add(p00, p10, p11);
            s.add(p00, p11, p01);
            const float mu = (u[i] + u[i + 1]) * 0.5f, mv = (v[j] + v[j + 1]) * 0.5f;
            for (const vec3& t : {p00, at(mu, v[j]), at(u[i], mv), at(mu, mv), (p00 + p10 + p11) / 3})
                s.targets.push_back(t);
        }
    for (int i = 0; i <= n; ++i) s.targets.push_back(at(u[i], v[n])), s.targets.push_back(at(u[n], v[i]));
}

inline void box(Scene& s, const vec3& lo, const vec3& hi, int n) {
    for (int a = 0; a < 3; ++a) {
        rectangle(s, a, lo[a], lo, hi, n);
        rectangle(s, a, hi[a], lo, hi, n);
    }
}

inline Scene cube_on_ground() {
    Scene s{"cube on ground"};
    box(s, vec3(0, 0, 0), vec3(1, 1, 1), 1);
    rectangle(s, 2, 0, vec3(-0.5f, -0.5f, 0), vec3(1.5f, 1.5f, 0), 1);
    return s;
}

inline Scene tessellated_box(const vec3& extent, int n) {
    char name[128];
    std::snprintf(name, sizeof name, "box %g x %g x %g, %d x %d quads a face", extent.x, extent.y, extent.z, n, n);
    Scene s{name};
    box(s, vec3(0, 0, 0), extent, n);
    return s;
}

// A box around walls that lie on the root cube's centre planes.
inline Scene centre_planes() {
    Scene s{"walls on the centre planes"};
    box(s, vec3(-1, -1, -1), vec3(1, 1, 1), 2);
    for (int a = 0; a < 3; ++a) rectangle(s, a, 0, vec3(-1, -1, -1), vec3(1, 1, 1), 2);
    return s;
}

inline Scene room() {
    Scene s{"room with blocks"};
    const vec3 lo(0, 0, 0), hi(5.5f, 5.5f, 5.5f);
    rectangle(s, 2, 0, lo, hi, 4);     // floor
    rectangle(s, 2, 5.5f, lo, hi, 4);  // ceiling
    rectangle(s, 1, 5.5f, lo, hi, 4);  // back wall
    rectangle(s, 0, 0, lo, hi, 4);     // left and right walls
    rectangle(s, 0, 5.5f, lo, hi, 4);
    box(s, vec3(1.25f, 0.75f, 0), vec3(2.75f, 2.25f, 1.5f), 2);
    box(s, vec3(2.75f, 3, 0), vec3(4.25f, 4.5f, 3.25f), 2);
    rectangle(s, 2, 5.375f, vec3(2, 2, 0), vec3(3.5f, 3.5f, 0), 1);  // the lamp
    return s;
}

inline Scene flat_grid() {
    Scene s{"flat grid"};
    rectangle(s, 2, 0, vec3(0, 0, 0), vec3(1, 1, 0), 16);
    return s;
}

inline iconnector<x::surface> mesh_of(const std::vector<vec3>& corners) {
    auto* m = new x::TriangularIndexedMesh();
    for (std::size_t i = 0; i < corners.size(); ++i) {
        m->vertices.push_back(corners[i]);
        m->indices.push_back(static_cast<std::uint32_t>(i));
    }
    return iconnector<x::surface>::owning(m);
}

// --- brute force, with the walks' arithmetic ---

inline bool at_origin(const vec3& h, const vec3& o) {
    const float a = h.x - o.x, b = h.y - o.y, c = h.z - o.z;
    return a * a < FLT_MIN && b * b < FLT_MIN && c * c < FLT_MIN;
}

// Once: every crossing on one face only, as a visit of every hit counts them.
inline bool hit_vertices(const vec3* c, const Ray& ray, float limit, bool once, float& t) {
    x::TriangleCrossing hit;
    const x::LineShear line(ray.origin, ray.direction);
    auto within = [limit](float at) { return at > 0 && at < limit; };
    if (!(once ? x::cross_triangle_once(line, c[0], c[1], c[2], within, hit)
               : x::cross_triangle(line, c[0], c[1], c[2], within, hit)))
        return false;
    t = hit.t;
    return !at_origin(ray.origin + ray.direction * t, ray.origin);
}

// How brute force tests a triangle: as the engine's crossing test on the corners does
// (the walks' test), or as that test counting every crossing once.
enum class Form { vertices, crossings };

struct Hit {
    int instance;  // -1: the octree's own triangles
    int triangle;
    float t;
};

// A mesh's triangles as the octree tests them; those that span no area it never places.
struct Triangles {
    std::vector<vec3> corners;
    std::vector<bool> usable;

    explicit Triangles(const std::vector<vec3>& c) : corners(c) {
        for (std::size_t i = 0; i < c.size() / 3; ++i) usable.push_back(x::spans_area(c[3 * i], c[3 * i + 1], c[3 * i + 2]));
    }
    void hits(const Ray& ray, Form form, int instance, std::vector<Hit>& out) const {
        const float limit = ray.open_beyond ? FLT_MAX : 1.0f;
        for (std::size_t i = 0; i < usable.size(); ++i) {
            float t;
            if (usable[i] && hit_vertices(&corners[3 * i], ray, limit, form == Form::crossings, t))
                out.push_back({instance, int(i), t});
        }
    }
};

inline Ray segment(const vec3& from, const vec3& to, bool beyond) { return Ray{from, to, to - from, 0, std::uint8_t(beyond)}; }

// Rays aimed at the scene's targets from around it (and from inside its box), open or
// ending beyond or before the target; rays through targets on the box's outline that
// graze it; and, once the tree is known, axis-parallel rays in its cell planes.
inline std::vector<Ray> aimed_rays(const Scene& s, std::uint32_t seed, std::size_t count) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> unit(-1, 1), inner(0.05f, 0.95f);
    std::vector<Ray> rays;
    const vec3 c = s.centre();
    const float r = s.size();
    for (std::size_t i = 0; i < count; ++i) {
        const vec3 target = s.targets[i % s.targets.size()];
        vec3 from;
        if (i % 4 == 3) {
            from = s.lo + vec3(inner(g) * (s.hi.x - s.lo.x), inner(g) * (s.hi.y - s.lo.y), inner(g) * (s.hi.z - s.lo.z));
        } else {
            vec3 d;
            do d = vec3(unit(g), unit(g), unit(g));
            while (x::dot(d, d) > 1 || x::dot(d, d) < 0.01f);
            from = c + x::normalize(d) * (1.5f * r);
        }
        if (x::length(target - from) < 1e-3f) continue;
        const int kind = int(i % 3);
        const vec3 to = kind == 2 ? from + (target - from) * 0.75f : kind == 1 ? from + (target - from) * 1.5f : target;
        rays.push_back(segment(from, to, kind == 0));
    }
    // Grazing: through a target on the outline of the scene's box, in the plane of the
    // two box faces that meet there, from outside to outside.
    for (const vec3& t : s.targets) {
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b) {
                const bool on_a = t[a] == s.lo[a] || t[a] == s.hi[a], on_b = t[b] == s.lo[b] || t[b] == s.hi[b];
                if (!on_a || !on_b) continue;
                vec3 d(0, 0, 0);
                d[a] = t[a] == s.hi[a] ? 1.0f : -1.0f;  // leaving the box across face a...
                d[b] = t[b] == s.hi[b] ? -1.0f : 1.0f;  // ...arriving from beyond face b
                const int other = 3 - a - b;
                d[other] = 0.25f * unit(g);
                const vec3 from = t - d * r;
                rays.push_back(segment(from, t + d * r, rays.size() % 2 == 0));
                rays.push_back(segment(from, t, true));
            }
    }
    return rays;
}

// The scene moved by d on every axis, its name saying so.
inline Scene shifted(const Scene& s, float d) {
    Scene m{s.name + " at " + std::to_string(int(d))};
    const vec3 by(d, d, d);
    for (std::size_t i = 0; i < s.corners.size(); i += 3) m.add(s.corners[i] + by, s.corners[i + 1] + by, s.corners[i + 2] + by);
    for (const vec3& t : s.targets) m.targets.push_back(t + by);
    return m;
}


// The scene scaled by f about the origin.
inline Scene scaled(const Scene& s, float f) {
    Scene m{s.name + " scaled by " + std::to_string(f)};
    for (std::size_t i = 0; i < s.corners.size(); i += 3) m.add(s.corners[i] * f, s.corners[i + 1] * f, s.corners[i + 2] * f);
    for (const vec3& t : s.targets) m.targets.push_back(t * f);
    return m;
}

// n random triangles in the unit cube, their corners as targets.
inline Scene soup(std::uint32_t seed, int n) {
    Scene s{"random soup"};
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> unit(0, 1), small(-0.15f, 0.15f);
    for (int i = 0; i < n; ++i) {
        const vec3 a(unit(g), unit(g), unit(g));
        const vec3 b = a + vec3(small(g), small(g), small(g)), c = a + vec3(small(g), small(g), small(g));
        s.add(a, b, c);
        s.targets.push_back(a);
        s.targets.push_back((a + b + c) / 3);
    }
    return s;
}

}  // namespace structured
