// photon_map: the photon map's balancing and gathering at the size a render uses.
//
//   photon_map [PHOTONS] [GATHERS] [COUNT]
//
// PHOTONS (default 1,000,000) photons spread over the six faces of a unit cube, as a
// shooting leaves them on the walls of a room, are stored and balanced (best of
// three); then GATHERS (default 1,000,000) irradiance gathers of the COUNT (default
// 256) nearest photons at points on the faces, shared among 1, 2, 4 and 8 threads,
// each with its own search record. A line gives the wall time, gathers per second,
// the speed-up over one thread and the sum of the irradiance (nearly the same on
// every line: the threads split the same points, but a gather's adaptive radius
// depends on the gathers its thread did before).
#include "core/accel/photon_map.h"
#include "core/base/log.h"
#include "gi/yardstick.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Point {
    x::vec3 position, normal;
};

// A point on a face of the unit cube with the face's inward normal.
Point OnCube(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0, 1);
    const int face = static_cast<int>(rng() % 6);
    const int axis = face / 2;
    const float side = static_cast<float>(face % 2);
    float c[3] = {u(rng), u(rng), u(rng)};
    c[axis] = side;
    float n[3] = {0, 0, 0};
    n[axis] = side > 0 ? -1.0f : 1.0f;
    return {x::vec3(c[0], c[1], c[2]), x::vec3(n[0], n[1], n[2])};
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Fill(x::PhotonMap& map, const std::vector<Point>& at, x::Log& log) {
    map.Initialize(static_cast<std::int32_t>(at.size()), log);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.5f, 1.5f);
    for (const Point& p : at) {
        // Arriving into the face, somewhat slanted.
        const x::vec3 d = x::normalize(-p.normal + x::vec3(u(rng) - 1, u(rng) - 1, u(rng) - 1));
        map.Store(x::shading_color(u(rng), u(rng), u(rng)) * 1e-6f, p.position, d);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int photons = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
    const int gathers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000000;
    const int count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 256;
    x::Log log;

    std::mt19937 rng(1);
    std::vector<Point> at(static_cast<std::size_t>(photons));
    for (Point& p : at) p = OnCube(rng);
    std::vector<Point> queries(static_cast<std::size_t>(gathers));
    for (Point& p : queries) p = OnCube(rng);

    std::printf("photon_map: %d photons, %d gathers of %d, %u processors, load %s at the start\n", photons, gathers,
                count, std::thread::hardware_concurrency(), yardstick::LoadAverage().c_str());
    x::PhotonMap map;
    double balance = 1e30;
    for (int i = 0; i < 3; ++i) {
        Fill(map, at, log);
        const auto start = std::chrono::steady_clock::now();
        if (!map.Balance()) {
            std::printf("balancing failed\n");
            return 1;
        }
        balance = std::min(balance, Seconds(start));
    }
    std::printf("Balance: %.3f s (%.3g photons/s)\n", balance, photons / balance);

    std::printf("%7s %9s %12s %8s %14s\n", "threads", "wall s", "gathers/s", "speed-up", "checksum");
    double one = 0;
    for (int threads : {1, 2, 4, 8}) {
        map.SetThreadCount(threads);
        std::vector<double> sums(static_cast<std::size_t>(threads));
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                double sum = 0;
                x::shading_color e;
                // Thread t takes every threads-th point: neighbours in the list are
                // unrelated, so no thread's radius is helped by its order.
                for (int i = t; i < gathers; i += threads) {
                    map.GatherIrradiance(e, queries[static_cast<std::size_t>(i)].position,
                                         queries[static_cast<std::size_t>(i)].normal, count, t);
                    sum += e.r + e.g + e.b;
                }
                sums[static_cast<std::size_t>(t)] = sum;
            });
        for (std::thread& th : pool) th.join();
        const double wall = Seconds(start);
        if (threads == 1) one = wall;
        double sum = 0;
        for (double s : sums) sum += s;
        std::printf("%7d %9.3f %12.4g %8.2f %14.8g\n", threads, wall, gathers / wall, one / wall, sum);
    }
    return 0;
}
