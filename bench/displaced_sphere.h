// The benchmarks' scene: a displaced sphere tessellated into nu x nv quads in longitude
// and latitude (two triangles each; 1000 x 500 gives 1,000,000 triangles), radius
// 1 + 0.08 sin 7u sin 9v + 0.03 sin 31u cos 23v.
#pragma once

#include "core/geometry/mesh.h"

#include <cmath>
#include <cstdint>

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
