// Density estimation cache files (".irr" and ".cau", travelling with scenes) read
// against a small fixed scene: the input is the ".irr" length (u32), the ".irr"
// bytes, then the ".cau" bytes. A refused pair says why in an "Error: " line naming
// a file and leaves the cache as it was; a pair read holds one slot per model, each
// collector with no records or one per vertex of its rebuilt mesh on each side, a
// caustic map no larger than its bytes, every energy and power finite and not
// negative, and writes back the ".irr" bytes it was read
// from.
#include "density_cache_scene.h"
#include "fuzz_input.h"
#include "tests/scratch_folder.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>

namespace {

// Light that loads is finite and not negative.
bool light(float v) { return v >= 0 && v <= x::max_cached_light; }

std::string irr_bytes(const x::DensityCache& cache) {
    const std::string stem = scratch_root() + "/oxel-density-fuzz-" +
                             std::to_string(::getpid());
    x::Log quiet;
    FUZZ_CHECK(x::save_density_cache(stem + ".irr", stem + ".cau", cache, quiet));
    const std::string bytes = density_cache_scene::file_bytes(stem + ".irr");
    std::remove((stem + ".irr").c_str());
    std::remove((stem + ".cau").c_str());
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::size_t split = std::size_t(data[0]) | std::size_t(data[1]) << 8 | std::size_t(data[2]) << 16 |
                        std::size_t(data[3]) << 24;
    data += 4, size -= 4;
    if (split > size) split = size;
    static const std::vector<x::CollectorSource> models = density_cache_scene::models();

    x::DensityCache cache;
    cache.detail = 0.75f;
    const x::PhotonMap* map_before = cache.caustics.get();
    fuzz::TextLog log;
    std::FILE* irr = fuzz::file_of(data, split);
    std::FILE* cau = fuzz::file_of(data + split, size - split);
    const bool read = x::read_density_cache(irr, "fuzz.irr", cau, "fuzz.cau", models,
                                            density_cache_scene::smallest_detail, cache, log);
    std::fclose(irr);
    std::fclose(cau);
    if (!read) {
        FUZZ_CHECK(log.text.find("Error: ") != std::string::npos);
        FUZZ_CHECK(log.text.find("fuzz.irr") != std::string::npos || log.text.find("fuzz.cau") != std::string::npos);
        FUZZ_CHECK(cache.detail == 0.75f && cache.collectors.empty() && cache.caustics.get() == map_before);
        return 0;
    }
    FUZZ_CHECK(cache.collectors.size() == models.size());
    FUZZ_CHECK(cache.detail >= density_cache_scene::smallest_detail);
    for (const auto& slot : cache.collectors) {
        if (slot.empty()) continue;
        const auto* c = dynamic_cast<const x::MaxLengthSubdivisionSimpleCollectorMesher*>(slot.get());
        FUZZ_CHECK(c != nullptr);
        const std::size_t vertices = c->mesh()->vertices.size();
        FUZZ_CHECK(c->front().empty() || c->front().size() == vertices);
        FUZZ_CHECK(c->back().empty() || c->back().size() == vertices);
        for (const x::array<x::EnergyRecord>* side : {&c->front(), &c->back()})
            for (const x::EnergyRecord& r : *side)
                for (int k = 0; k < 3; ++k) FUZZ_CHECK(light(r.direct[k]) && light(r.indirect[k]));
    }
    FUZZ_CHECK(std::size_t(cache.caustics->stored()) <= (size - split) / x::PhotonMap::photon_bytes);
    for (std::int32_t i = 1; i <= cache.caustics->stored(); ++i)
        for (int k = 0; k < 3; ++k) FUZZ_CHECK(light(cache.caustics->photon(i).power[k]));
    FUZZ_CHECK(irr_bytes(cache) == std::string(reinterpret_cast<const char*>(data), split));
    return 0;
}
