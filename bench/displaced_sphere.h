// The benchmarks' scene: a displaced sphere tessellated into nu x nv quads in longitude
// and latitude (two triangles each; 1000 x 500 gives 1,000,000 triangles), radius
// 1 + 0.08 sin 7u sin 9v + 0.03 sin 31u cos 23v.
#pragma once

#include "core/geometry/mesh/mesh.h"
#include "core/math/ray.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

inline x::TriangularIndexedMesh* displaced_sphere(int nu, int nv) {
    auto* m = new x::TriangularIndexedMesh();
    const double pi = 3.14159265358979323846;
    m->vertices.reallocate(std::size_t(nu) * (nv + 1));
    m->vertices.set_count(0);
    for (int j = 0; j <= nv; ++j) {
        double v = pi * j / nv;
        for (int i = 0; i < nu; ++i) {
            double u = 2 * pi * i / nu;
            double r = 1 + 0.08 * std::sin(7 * u) * std::sin(9 * v) + 0.03 * std::sin(31 * u) * std::cos(23 * v);
            m->vertices.push_back(x::vec3(float(r * std::sin(v) * std::cos(u)), float(r * std::sin(v) * std::sin(u)),
                                          float(r * std::cos(v))));
        }
    }
    m->indices.reallocate(std::size_t(nu) * nv * 6);
    m->indices.set_count(0);
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            std::uint32_t a = std::uint32_t(j * nu + i), b = std::uint32_t(j * nu + (i + 1) % nu);
            std::uint32_t c = a + std::uint32_t(nu), d = b + std::uint32_t(nu);
            for (std::uint32_t k : {a, c, b, b, c, d}) m->indices.push_back(k);
        }
    return m;
}

// The camera rays of a size x size view of the sphere: a 45-degree view from the side
// and a little above, rays unbounded beyond their unit direction.
inline std::vector<x::Ray> sphere_view_rays(int size) {
    std::vector<x::Ray> rays;
    const x::vec3 eye(0.4f, -3.2f, 0.9f), forward = x::normalize(x::vec3(0, 0, 0) - eye);
    const x::vec3 right = x::normalize(x::cross(forward, x::vec3(0, 0, 1))), up = x::cross(right, forward);
    const float half = std::tan(22.5f * 3.14159265f / 180);
    for (int y = 0; y < size; ++y)
        for (int c = 0; c < size; ++c) {
            const x::vec3 d = x::normalize(forward + right * ((2 * (c + 0.5f) / size - 1) * half) +
                                           up * ((1 - 2 * (y + 0.5f) / size) * half));
            rays.push_back(x::Ray{eye, eye + d, d, 0, 1});
        }
    return rays;
}

// The machine's load average line, for the figures' heading.
inline const char* load_average() {
    static char text[64] = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f)) text[0] = 0;
        std::fclose(f);
        for (char* c = text; *c; ++c)
            if (*c == '\n') *c = 0;
    }
    return text;
}
