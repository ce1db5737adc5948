// What the importer harnesses check of every model a load made: its mesh lists are
// whole (indices name vertices, normals one per corner or none, or one per vertex
// where the importer places them so) and every number is finite.
#pragma once

#include "engine/scene/model.h"
#include "fuzz_input.h"

#include <cmath>
#include <cstdint>

namespace fuzz {

// Where an importer's texture coordinates (and, per vertex, normals) belong.
// `smoothed`: per-vertex normals that the mesh computed itself ("Smooth"), where a
// vertex whose faces' normals cancel keeps a zero normal.
enum class Lists { per_corner, per_vertex, smoothed };

inline bool finite(const x::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

inline void check_imported_model(Oxel::Model& m, Lists lists) {
    if (m.surface.empty()) return;
    x::any v, n, i;
    FUZZ_CHECK(m.surface->GetParameter(x::string("Vertex List"), v, nullptr));
    FUZZ_CHECK(m.surface->GetParameter(x::string("Normal List"), n, nullptr));
    FUZZ_CHECK(m.surface->GetParameter(x::string("Index List"), i, nullptr));
    const auto& vertices = *static_cast<const x::array<x::vec3>*>(v.get_pointer());
    const auto& normals = *static_cast<const x::array<x::vec3>*>(n.get_pointer());
    const auto& indices = *static_cast<const x::array<std::uint32_t>*>(i.get_pointer());
    FUZZ_CHECK(!indices.empty() && indices.size() % 3 == 0);
    for (std::uint32_t k : indices) FUZZ_CHECK(k < vertices.size());
    for (const x::vec3& p : vertices) FUZZ_CHECK(finite(p));
    FUZZ_CHECK(normals.empty() || normals.size() == indices.size() ||
               (lists != Lists::per_corner && normals.size() == vertices.size()));
    for (const x::vec3& p : normals) {
        FUZZ_CHECK(finite(p));
        FUZZ_CHECK(std::fabs(p.x * p.x + p.y * p.y + p.z * p.z - 1) < 1e-3f ||
                   (lists == Lists::smoothed && p == x::vec3(0, 0, 0)));
    }
    const Oxel::TextureCoordinates& uv = m.GetMapChannel();
    FUZZ_CHECK(uv.empty() || uv.size() == (lists == Lists::per_corner ? indices.size() : vertices.size()));
    for (const x::vec2& c : uv) FUZZ_CHECK(std::isfinite(c.x) && std::isfinite(c.y));
}

}  // namespace fuzz
