// Photon map blocks (inside the ".cau" files that travel with scenes): the whole
// input is the block. A block refused leaves an empty map and says why; a block read
// holds no more photons than its bytes, half of them as parents and every split axis
// an axis, every position finite and every power finite and not negative, answers gathers anywhere with finite or black irradiance and writes back
// the bytes it was read from (the reserved byte as 0).
#include "core/accel/photon_map.h"
#include "core/base/log.h"
#include "fuzz_input.h"
#include "tests/scratch_folder.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> written(const x::PhotonMap& map) {
    std::FILE* f = scratch_file();
    if (!f) std::abort();
    FUZZ_CHECK(map.Write(f));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    if (!out.empty() && std::fread(out.data(), 1, out.size(), f) != out.size()) std::abort();
    std::fclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    x::PhotonMap map;
    fuzz::TextLog log;
    std::FILE* f = fuzz::file_of(data, size);
    const bool read = map.Read(f, log);
    std::fclose(f);
    if (!read) {
        FUZZ_CHECK(log.text.rfind("Error: ", 0) == 0);
        FUZZ_CHECK(map.stored() == 0 && map.half() == 0);
        return 0;
    }
    FUZZ_CHECK(log.text.empty());
    const std::int32_t n = map.stored();
    FUZZ_CHECK(n >= 0 && std::size_t(n) <= size / 28);
    FUZZ_CHECK(map.half() == n / 2 && map.capacity() >= n && map.capacity() >= 100);
    // Every photon read is somewhere, with light that is light.
    for (std::int32_t i = 1; i <= n; ++i) {
        const x::PhotonMap::Photon& p = map.photon(i);
        FUZZ_CHECK(p.axis < 3);
        for (int c = 0; c < 3; ++c) {
            FUZZ_CHECK(std::isfinite(p.position[c]));
            FUZZ_CHECK(p.power[c] >= 0 && p.power[c] <= x::max_cached_light);
        }
    }

    // Gathers around the box and far away, on two threads' records.
    map.SetThreadCount(2);
    const x::vec3 lo = map.box_min(), hi = map.box_max();
    const x::vec3 points[] = {lo, hi, (lo + hi) * 0.5f, x::vec3(0, 0, 0), x::vec3(1e6f, -1e6f, 3)};
    int k = 0;
    for (const x::vec3& q : points) {
        x::shading_color e;
        FUZZ_CHECK(map.GatherIrradiance(e, q, x::vec3(0, 0, 1), 1 + k * 7, k % 2));
        FUZZ_CHECK(map.GatherIrradianceFixed(e, q, x::vec3(0, 1, 0), 0.5f, 16, k % 2));
        ++k;
    }

    // What was read writes back as it came, but for the reserved bytes.
    std::vector<std::uint8_t> again = written(map);
    FUZZ_CHECK(again.size() == 32 + 28 * std::size_t(n));
    for (std::size_t i = 0; i < again.size(); ++i) {
        const bool reserved = i >= 32 && (i - 32) % 28 == 27;
        FUZZ_CHECK(again[i] == (reserved ? 0 : data[i]));
    }
    return 0;
}
