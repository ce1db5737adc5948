// photon_map: the photon map's balancing and gathering at the size a render uses, and
// the shooting that fills it.
//
//   photon_map [PHOTONS] [GATHERS] [COUNT] [PATHS] [ROUNDS]
//
// PHOTONS (default 1,000,000) photons spread over the six faces of a unit cube, as a
// shooting leaves them on the walls of a room, are stored and balanced (best of
// three, on one thread and on eight); then GATHERS (default 1,000,000) irradiance
// gathers of the COUNT (default 256) nearest photons at points on the faces, shared
// among 1, 2, 4 and 8 threads, each with its own search record. A line gives the wall
// time, gathers per second, the speed-up over one thread and the sum of the
// irradiance (nearly the same on every line: the threads split the same points, but
// a gather's adaptive radius depends on the gathers its thread did before).
// Last, the photon mapping's shooting of the Cornell box of tests/scenes/ (PATHS per
// source, default 200,000, twelve bounces, as gi_box's "Photon Mapping" shoots, the
// balancing included) on 1 and 8 threads, in ROUNDS (default 5) interleaved rounds:
// each round's seconds with the load, then the medians and their ratio (PATHS 0: no
// shooting).
#include "core/accel/photon_map.h"
#include "core/base/log.h"
#include "gi/yardstick.h"
#include "modules/irradiance-estimators/photon_shooting.h"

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

// The Cornell box's shooting on 1 and 8 threads, round by round; 1 when the scene
// does not load.
int ShootRounds(std::uint32_t paths, int rounds) {
    yardstick::Stage stage("cornell", 16, new yardstick::TextLog);
    x::iconnector<Oxel::Environment> environment = *stage.kernel.GetActiveEnvironmentHandle();
    if (!stage.Loaded() || !stage.Scene().PrepareEnvironment(environment)) {
        std::printf("the Cornell box does not load\n");
        return 1;
    }
    const unsigned counts[] = {1, 8};
    std::vector<double> seconds[2];
    std::printf("shooting the Cornell box, %u paths, depth 12:\n", paths);
    for (int round = 1; round <= rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            environment->SetThreadCount(counts[k]);
            x::PhotonMap map;
            map.SetThreadCount(static_cast<std::int32_t>(counts[k]));
            Oxel::GlobalPhotonShooting shooting(map);
            shooting.paths = paths;
            shooting.max_depth = 12;
            shooting.threads = counts[k];
            yardstick::TextLog log;
            const auto start = std::chrono::steady_clock::now();
            shooting.Shoot(*environment, *stage.Scene().GetGlobalSettings(), log, "Photon Shooting : |");
            seconds[k].push_back(Seconds(start));
            std::printf("  round %d, %u thread(s): %.3f s, %d photons  [load %s]\n", round, counts[k],
                        seconds[k].back(), map.stored(), yardstick::LoadAverage().c_str());
        }
    }
    environment->Finish();
    for (std::vector<double>& s : seconds) std::sort(s.begin(), s.end());
    auto median = [](const std::vector<double>& s) {
        const std::size_t n = s.size();
        return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    };
    std::printf("median: 1 thread %.3f s, 8 threads %.3f s, ratio %.3f  [load %s]\n", median(seconds[0]),
                median(seconds[1]), median(seconds[1]) / median(seconds[0]), yardstick::LoadAverage().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int photons = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
    const int gathers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000000;
    const int count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 256;
    const int paths = argc > 4 ? std::max(0, std::atoi(argv[4])) : 200000;
    const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 5;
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
    double balance8 = 1e30;
    for (int i = 0; i < 3; ++i) {
        Fill(map, at, log);
        const auto start = std::chrono::steady_clock::now();
        if (!map.Balance(8)) {
            std::printf("balancing failed\n");
            return 1;
        }
        balance8 = std::min(balance8, Seconds(start));
    }
    std::printf("Balance on 8 threads: %.3f s (%.3g photons/s)\n", balance8, photons / balance8);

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
    return paths > 0 ? ShootRounds(static_cast<std::uint32_t>(paths), rounds) : 0;
}
