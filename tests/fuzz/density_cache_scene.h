// The fixed scene the density estimation cache harness reads its files against, and
// the seeds made on it: slot 0 a unit square of two triangles, slot 1 a model with
// nothing to rebuild from, slot 2 a cube of twelve triangles moved off the origin.
#pragma once

#include "core/accel/photon_map.h"
#include "core/base/log.h"
#include "core/geometry/mesh/mesh.h"
#include "modules/irradiance-estimators/density_cache_file.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace density_cache_scene {

inline x::TriangularIndexedMesh mesh(std::initializer_list<x::vec3> points, std::initializer_list<std::uint32_t> corners) {
    x::TriangularIndexedMesh m;
    for (const x::vec3& p : points) m.vertices.push_back(p);
    for (std::uint32_t c : corners) m.indices.push_back(c);
    return m;
}

inline const x::TriangularIndexedMesh& square() {
    static const x::TriangularIndexedMesh m = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
    return m;
}

inline const x::TriangularIndexedMesh& cube() {
    static const x::TriangularIndexedMesh m =
        mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
             {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7});
    return m;
}

inline std::vector<x::CollectorSource> models() {
    std::vector<x::CollectorSource> out(3);
    out[0].geometry = &square();
    out[2].geometry = &cube();
    out[2].frame.origin = x::vec3(2, 0, 0);
    return out;
}

// The smallest detail the harness accepts from a file: a hundredth of what keeps
// the cube's edges within the subdivision limit.
constexpr float smallest_detail = 0.001f;

// A cache as the scene's render would leave it: collectors at `detail` with a few
// photons smoothed on them (slot 1 empty) and a balanced caustic map of `caustics`
// photons.
inline x::DensityCache make_cache(float detail, int photons, int caustics) {
    x::Log quiet;
    x::DensityCache cache;
    cache.detail = detail;
    const std::vector<x::CollectorSource> sources = models();
    cache.collectors.resize(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!sources[i].geometry) continue;
        auto* c = new x::MaxLengthSubdivisionSimpleCollectorMesher(sources[i].frame, *sources[i].geometry, detail, quiet);
        cache.collectors[i] = x::iconnector<x::mesher>::owning(c);
        for (int k = 0; k < photons; ++k) {
            x::MeshPhotonRecord r;
            const float u = float((k * 37) % 97) / 97, v = float((k * 61) % 89) / 89;
            r.position = sources[i].frame.apply_point(x::vec3(u * (1 - v), v * u, 0));
            r.power[0] = 1, r.power[1] = 0.5f, r.power[2] = 0.25f;
            r.split = float(k % 3) * 0.5f;
            r.model_side = std::uint32_t(i * 2 + (k & 1));
            r.face = 0;
            c->collect_record(r);
        }
        c->finalize(float(photons > 0 ? photons : 1), nullptr);
    }
    cache.caustics->Initialize(0, quiet);
    for (int k = 0; k < caustics; ++k)
        cache.caustics->Store(x::shading_color(0.01f * k, 0.02f, 0.03f), x::vec3(0.1f * k, 0.5f, 0.02f * k),
                              x::vec3(0, 0, -1));
    cache.caustics->Balance();
    return cache;
}

// The harness's input for a pair of files: the ".irr" length (u32, little-endian),
// the ".irr" bytes, the ".cau" bytes.
inline std::string input_of(const std::string& irr, const std::string& cau) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = char((irr.size() >> (8 * i)) & 0xFF);
    return out + irr + cau;
}

inline std::string file_bytes(const std::string& path) {
    std::string out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

}  // namespace density_cache_scene
