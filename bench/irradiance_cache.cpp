// Irradiance cache under the shared stores' locks: gatherings per second (each
// inserting its record under the exclusive lock) and interpolations per second
// (each under the shared lock) in the Cornell box, on 1, 2, 4 and 8 threads, each
// thread with its own cache over one set of stores.
//
//   build-bench/bin/irradiance_cache [gatherings per thread] [interpolations per thread]
//
// The lock's cost shows beside the same interpolations without it ("no lock", safe
// here since nothing writes), and its effect on scaling in the per-thread rates.
#include "irradiance/cache_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

namespace {

using cache_fixture::CacheSettings;
using cache_fixture::CacheStage;
using x::TabelionIrradianceCaching;

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

struct Request {
    x::vec3 viewer;
    x::HitRecord hit;
};

std::vector<Request> CameraHits(CacheStage& box, int count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(0.02f, 15.98f);
    std::vector<Request> requests;
    while (static_cast<int>(requests.size()) < count) {
        const x::Ray ray = box.stage.Camera()->GenerateRay(u(random), u(random));
        Request r;
        r.viewer = ray.origin;
        if (box.environment->Intersect(ray, r.hit, 0)) requests.push_back(r);
    }
    return requests;
}

// Runs work(thread index) on `threads` threads started together; wall seconds.
template <class Work>
double Timed(unsigned threads, Work&& work) {
    std::atomic<int> waiting{static_cast<int>(threads)};
    std::vector<std::thread> pool;
    std::atomic<long long> start_ns{0};
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            if (waiting.fetch_sub(1) == 1)
                start_ns = std::chrono::steady_clock::now().time_since_epoch().count();
            while (waiting.load() > 0) std::this_thread::yield();
            work(t);
        });
    for (auto& p : pool) p.join();
    const long long end = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<double>(end - start_ns.load()) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const int gatherings = argc > 1 ? std::atoi(argv[1]) : 100;
    const int interpolations = argc > 2 ? std::atoi(argv[2]) : 200000;
    const unsigned most = 8;
    CacheStage box("cornell", most, "Low");
    if (!box.ok) {
        std::fprintf(stderr, "Error: the Cornell box did not load\n");
        return 1;
    }
    const std::vector<Request> requests = CameraHits(box, 4096, 7);
    std::printf("cores %u, load %.1f at the start; %d gatherings and %d interpolations per thread, 507 rays each\n",
                std::thread::hardware_concurrency(), LoadAverage(), gatherings, interpolations);
    std::printf("%-16s %8s %10s %14s %14s\n", "operation", "threads", "wall s", "per second", "per thread/s");

    CacheSettings s;
    s.accuracy = 0.25f;
    for (unsigned threads : {1u, 2u, 4u, 8u}) {
        // Fresh stores: every gathering inserts its record under the exclusive lock.
        std::vector<std::unique_ptr<TabelionIrradianceCaching>> caches;
        caches.push_back(box.MakeCache(s));
        for (unsigned t = 1; t < most; ++t) caches.push_back(box.MakeCache(s, caches[0].get(), static_cast<int>(t)));
        const double wall = Timed(threads, [&](unsigned t) {
            TabelionIrradianceCaching& cache = *caches[t];
            for (int k = 0; k < gatherings; ++k) {
                const Request& r = requests[(t * 509 + static_cast<unsigned>(k)) % requests.size()];
                cache.gather(cache.frame_at_hit(r.viewer, r.hit, nullptr), 0);
            }
        });
        const double n = static_cast<double>(gatherings) * threads;
        std::printf("%-16s %8u %10.3f %14.4g %14.4g\n", "gathering", threads, wall, n / wall, n / wall / threads);
    }

    // One store filled over the view, then only interpolations.
    std::vector<std::unique_ptr<TabelionIrradianceCaching>> caches;
    caches.push_back(box.MakeCache(s));
    for (unsigned t = 1; t < most; ++t) caches.push_back(box.MakeCache(s, caches[0].get(), static_cast<int>(t)));
    for (const Request& r : requests) caches[0]->irradiance_at_hit(r.viewer, r.hit, false);
    std::vector<x::transform> frames;
    for (const Request& r : requests) frames.push_back(caches[0]->frame_at_hit(r.viewer, r.hit, nullptr));
    std::printf("(store: %zu records)\n", caches[0]->stores[0]->plain.record_count());
    auto interpolate = [&](unsigned threads, bool locked) {
        for (auto& c : caches) c->multi_threaded = locked;
        std::atomic<int> found{0};
        const double wall = Timed(threads, [&](unsigned t) {
            TabelionIrradianceCaching& cache = *caches[t];
            int local = 0;
            x::shading_color e;
            for (int k = 0; k < interpolations; ++k)
                local += cache.interpolate(0, frames[(t * 997 + static_cast<unsigned>(k)) % frames.size()], e);
            found += local;
        });
        const double n = static_cast<double>(interpolations) * threads;
        std::printf("%-16s %8u %10.3f %14.4g %14.4g   (%.0f%% answered)\n", locked ? "interpolation" : "interp. no lock",
                    threads, wall, n / wall, n / wall / threads, 100.0 * found.load() / n);
    };
    // Without writers the lock guards nothing: the same reads without it show what
    // the lock itself costs at each thread count.
    for (unsigned threads : {1u, 2u, 4u, 8u}) {
        interpolate(threads, true);
        interpolate(threads, false);
    }
    std::printf("load %.1f at the end\n", LoadAverage());
    return 0;
}
