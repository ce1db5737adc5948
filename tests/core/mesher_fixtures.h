// Meshes the mesh collector tests share: a single triangle, quads whose two triangles
// share their diagonal in opposite and in the same corner order, a cube, a fine
// sphere, a long thin triangle, and a quad far from the origin; and small helpers
// over subdivided meshes.
#pragma once

#include "core/geometry/mesh/mesh.h"
#include "core/geometry/mesh/mesher_geometry.h"

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mesher_fixtures {

using x::TriangularIndexedMesh;
using x::vec3;

inline TriangularIndexedMesh make_mesh(const std::vector<vec3>& v, const std::vector<std::uint32_t>& i) {
    TriangularIndexedMesh m;
    for (const vec3& p : v) m.vertices.push_back(p);
    for (std::uint32_t k : i) m.indices.push_back(k);
    return m;
}

inline TriangularIndexedMesh single_triangle() { return make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}); }

// The diagonal 1-2 runs 1 -> 2 in the first triangle and 2 -> 1 in the second.
inline TriangularIndexedMesh quad(float size = 1, const vec3& at = vec3()) {
    return make_mesh({at, at + vec3(size, 0, 0), at + vec3(0, size, 0), at + vec3(size, size, 0)}, {0, 1, 2, 2, 1, 3});
}

// Both triangles run the diagonal 1 -> 2 (the second faces down).
inline TriangularIndexedMesh quad_same_order() {
    return make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 1, 2, 3});
}

// Outward-facing triangles, two per face.
inline TriangularIndexedMesh cube(float size = 1) {
    std::vector<vec3> v;
    for (int i = 0; i < 8; ++i) v.push_back(vec3(i & 1 ? size : 0, i & 2 ? size : 0, i & 4 ? size : 0));
    return make_mesh(v, {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                         2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
}

// An icosahedron split `levels` times, its vertices pushed onto the unit sphere.
inline TriangularIndexedMesh sphere(int levels) {
    const float t = (1 + std::sqrt(5.0f)) / 2;
    std::vector<vec3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                           {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::uint32_t> f = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4,
                                    11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8,
                                    3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
    for (vec3& p : v) p = x::normalize(p);
    for (int l = 0; l < levels; ++l) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middle;
        auto mid = [&](std::uint32_t a, std::uint32_t b) {
            auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = middle.find(key);
            if (it != middle.end()) return it->second;
            v.push_back(x::normalize(v[a] + v[b]));
            return middle[key] = static_cast<std::uint32_t>(v.size() - 1);
        };
        std::vector<std::uint32_t> next;
        for (std::size_t i = 0; i < f.size(); i += 3) {
            std::uint32_t a = f[i], b = f[i + 1], c = f[i + 2];
            std::uint32_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
            next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
        }
        f = next;
    }
    return make_mesh(v, f);
}

inline TriangularIndexedMesh thin_triangle() { return make_mesh({{0, 0, 0}, {100, 0, 0}, {0, 0.5f, 0}}, {0, 1, 2}); }

struct NamedMesh {
    std::string name;
    TriangularIndexedMesh mesh;
    float detail;
    bool closed;
};

// The table of meshes the oracle checks run over, each with a detail that gives it a
// few dozen to a few hundred elements per triangle.
inline std::vector<NamedMesh> mesh_table() {
    return {
        {"single triangle", single_triangle(), 0.13f, false},
        {"quad", quad(), 0.11f, false},
        {"quad, diagonal in the same order", quad_same_order(), 0.11f, false},
        {"cube", cube(), 0.17f, true},
        {"fine sphere", sphere(2), 0.05f, true},
        {"long thin triangle", thin_triangle(), 3.0f, false},
        {"quad far from the origin", quad(100, vec3(1e4f, -2e4f, 5e3f)), 9.0f, false},
    };
}

// Twice the area, in double.
inline double double_area(const vec3& a, const vec3& b, const vec3& c) {
    double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    return std::sqrt(nx * nx + ny * ny + nz * nz);
}

// The barycentric weights of p in (a, b, c) (of its projection onto the plane), in
// double; false for a degenerate triangle.
inline bool weights(const vec3& a, const vec3& b, const vec3& c, const vec3& p, double* w) {
    double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    double px = double(p.x) - a.x, py = double(p.y) - a.y, pz = double(p.z) - a.z;
    double uu = ux * ux + uy * uy + uz * uz, uv = ux * vx + uy * vy + uz * vz, vv = vx * vx + vy * vy + vz * vz;
    double pu = px * ux + py * uy + pz * uz, pv = px * vx + py * vy + pz * vz;
    double det = uu * vv - uv * uv;
    if (!(det > 0)) return false;
    w[1] = (pu * vv - pv * uv) / det;
    w[2] = (pv * uu - pu * uv) / det;
    w[0] = 1 - w[1] - w[2];
    return true;
}

// The first element of each source triangle and the end of its range.
struct ElementRange {
    std::int64_t first = -1, end = -1;
};

inline std::vector<ElementRange> element_ranges(const x::array<std::uint32_t>& locators,
                                                const x::array<std::uint32_t>& offsets, std::size_t elements) {
    std::vector<ElementRange> ranges(offsets.size());
    for (std::size_t t = 0; t < offsets.size(); ++t) {
        const std::uint32_t* l = locators.data() + offsets[t];
        if (l[0] == 0)
            ranges[t].first = l[1] == 0xFFFFFFFFu ? -1 : std::int64_t(l[1]);
        else
            ranges[t].first = l[6];
    }
    std::int64_t end = std::int64_t(elements);
    for (std::size_t t = offsets.size(); t-- > 0;) {
        if (ranges[t].first < 0) continue;
        ranges[t].end = end;
        end = ranges[t].first;
    }
    return ranges;
}

}  // namespace mesher_fixtures
