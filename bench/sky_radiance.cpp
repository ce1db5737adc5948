// Cost of one physical-sky colour for a ray leaving the scene, over 10^7 random
// directions: four in five above the horizon, the rest below it (those read the
// sky just above the horizon).
//
//   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOXEL_BENCH=ON
//   cmake --build build --target sky_radiance && build/bin/sky_radiance
#include "engine/sky/physical_sky.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr std::size_t Count = 10'000'000;

std::vector<x::vec3> RandomDirections() {
    std::mt19937 generator(5489u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<x::vec3> directions(Count);
    for (x::vec3& d : directions) {
        const float z = unit(generator) < 0.8f ? unit(generator) : -unit(generator);
        const float a = 6.2831853f * unit(generator);
        const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        d = {r * std::cos(a), r * std::sin(a), z};
    }
    return directions;
}

template <typename Lookup>
void Measure(const char* name, const std::vector<x::vec3>& directions, Lookup lookup) {
    double sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const x::vec3& d : directions) {
        const Oxel::SkyRgb c = lookup(d);
        sum += c.r + c.g + c.b;
    }
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%-44s %7.1f ns per call   (checksum %.6g)\n", name,
                elapsed.count() / double(directions.size()), sum);
}

}  // namespace

int main() {
    const std::vector<x::vec3> directions = RandomDirections();
    Oxel::PhysicalSky sky;
    sky.SetTurbidity(3.0f);
    sky.SetSunPosition(0.8f, 0.5f);

    std::printf("sky_radiance: %zu directions, 80%% above the horizon\n", directions.size());
    for (int round = 0; round < 2; ++round) {
        // The angles as the global settings form them, then the angle interface.
        Measure("angles, then GetRadiance(theta, phi)", directions, [&](const x::vec3& d) {
            const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            const float theta = std::min(std::acos(d.z / length), Oxel::PhysicalSky::MaxViewZenith);
            const float phi = float(double(std::atan2(d.y, d.x)) - 1.5707963267948966);
            return sky.GetRadiance(theta, phi);
        });
        Measure("GetRadianceInDirection(d)", directions,
                [&](const x::vec3& d) { return sky.GetRadianceInDirection(d); });
    }
    return 0;
}
