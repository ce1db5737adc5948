// The cost of the noise textures: nanoseconds per call (processor time of the
// calling thread) of gradient noise, of the
// fractal sum at 1, 4 and 8 octaves, and of evaluate_at, bump_normal and evaluate
// at a hit (without and with a large footprint) of the Perlin noise (8 octaves),
// marble, wood, windy and Voronoi textures, with the heap allocations counted while
// timing (they must stay 0). Then the parallel efficiency of a mixed evaluation
// workload on 1, 2, 4 and 8 threads, each thread doing the same work (efficiency =
// time of 1 thread / time of n), beside the machine's own bound measured as
// render_scaling measures it: n separate processes run the same work at the same
// moment; machine = time alone x (1/t1 + ... + 1/tn) / n; threading = efficiency /
// machine. Each figure keeps its best of the rounds, which interleave the counts.
//
// Usage: noise_textures [rounds]   (default 5)
#include "core/math/noise.h"
#include "core/shading/procedural/noise_textures.h"
#include "tests/allocation_counter.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace {

using x::shading_color;
using x::vec3;

volatile float sink;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Points along a fixed irrational walk, so that every call sees another cell; made
// before the timing, so that the loops time the calls alone.
constexpr int point_count = 4096;
struct Points {
    vec3 p[point_count];
    Points() {
        for (int i = 0; i < point_count; ++i)
            p[i] = {0.6180339f * (i % 977), 0.4142135f * (i % 1009), 0.7320508f * (i % 1013)};
    }
};
const Points points;
inline const vec3& point(int i) { return points.p[i & (point_count - 1)]; }

struct Timed {
    double ns;
    long allocations;
};

// The processor time of the calling thread: on a shared machine the time the thread
// waits for a core is not the calls' cost.
double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

// The best of three runs of n calls, in processor time.
Timed time_calls(int n, const std::function<float(int)>& call) {
    Timed best{1e30, 0};
    for (int run = 0; run < 3; ++run) {
        float acc = 0;
        const long before = allocations::count.load();
        const double start = thread_seconds();
        for (int i = 0; i < n; ++i) acc += call(i);
        const double ns = (thread_seconds() - start) * 1e9 / n;
        best.allocations = std::max(best.allocations, allocations::count.load() - before);
        best.ns = std::min(best.ns, ns);
        sink = acc;
    }
    return best;
}

void report(const char* what, const Timed& t) { std::printf("  %-44s %9.1f ns  allocations %ld\n", what, t.ns, t.allocations); }

x::ShadingRecord hit_at(const vec3& p, float footprint) {
    x::ShadingRecord hit;
    hit.shading_frame.origin = p;
    hit.footprint_area = footprint * footprint;
    if (footprint > 0) {
        hit.dp_dx = {footprint, 0, 0};
        hit.dp_dy = {0, footprint, 0};
        hit.differentials_valid = 1;
    }
    return hit;
}

struct Textures {
    x::PerlinNoiseTexture perlin;
    x::MarbleTexture marble;
    x::WoodTexture wood;
    x::WindyTexture windy;
    x::VoronoiTexture voronoi;
    Textures() {
        perlin.octaves = 8;
        for (x::ProceduralTexture* t : list()) t->local = false;
    }
    std::vector<x::ProceduralTexture*> list() { return {&perlin, &marble, &wood, &windy, &voronoi}; }
};

const char* names[5] = {"Perlin noise (8 octaves)", "marble", "wood", "windy", "Voronoi"};

// The mixed workload of the threads: every texture's evaluate_at in turn.
float mixed_work(const Textures& t, int calls, int offset) {
    float acc = 0;
    shading_color c;
    const x::texture* list[5] = {&t.perlin, &t.marble, &t.wood, &t.windy, &t.voronoi};
    for (int i = 0; i < calls; ++i) {
        const vec3 p = point(i + offset);
        list[i % 5]->evaluate_at(p.x * 0.1f, p.y * 0.1f, p.z * 0.1f, c);
        acc += c.r;
    }
    return acc;
}

// Wall time of n threads each doing the same mixed work, started together.
double threaded_run(const Textures& t, int n, int calls) {
    std::atomic<int> waiting{n + 1};
    std::vector<std::thread> pool;
    std::vector<float> sums(n);
    for (int k = 0; k < n; ++k)
        pool.emplace_back([&, k] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            sums[k] = mixed_work(t, calls, k * 7919);
        });
    while (waiting.load() > 1) {
    }
    const auto start = std::chrono::steady_clock::now();
    waiting.fetch_sub(1);
    for (std::thread& th : pool) th.join();
    const double s = seconds_since(start);
    for (float v : sums) sink = v;
    return s;
}

// n processes each doing the same work at the same moment: their summed speed (1/s).
double separate_runs(const Textures& t, int n, int calls) {
    int results[2], go[2];
    if (pipe(results) != 0 || pipe(go) != 0) return -1;
    std::vector<pid_t> children;
    for (int k = 0; k < n; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            char c;
            if (read(go[0], &c, 1) != 1) _exit(1);
            const auto start = std::chrono::steady_clock::now();
            sink = mixed_work(t, calls, k * 7919);
            const double s = seconds_since(start);
            if (write(results[1], &s, sizeof s) != sizeof s) _exit(1);
            _exit(0);
        }
        children.push_back(pid);
    }
    const std::vector<char> start(n, 'g');
    bool ok = write(go[1], start.data(), n) == n;
    double speed = 0;
    for (int k = 0; k < n && ok; ++k) {
        double s;
        ok = read(results[0], &s, sizeof s) == sizeof s;
        if (ok) speed += 1 / s;
    }
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    for (int fd : {results[0], results[1], go[0], go[1]}) close(fd);
    return ok ? speed : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Textures t;
    x::voronoi_feature_points();  // the one fill, outside the timing
    const int n = 400000;

    std::printf("noise_textures: ns of processor time per call, best of 3 runs of %d calls, allocations while timing\n",
                n);
    report("gradient_noise", time_calls(n, [](int i) {
               const vec3 p = point(i);
               return x::gradient_noise(p.x, p.y, p.z);
           }));
    for (float octaves : {1.0f, 4.0f, 8.0f}) {
        char what[64];
        std::snprintf(what, sizeof what, "fractal_noise, %g octaves", octaves);
        report(what, time_calls(n, [octaves](int i) { return x::fractal_noise(point(i), 0.5f, octaves, 8, false); }));
    }
    std::vector<x::ProceduralTexture*> list = t.list();
    for (int k = 0; k < 5; ++k) {
        const x::ProceduralTexture* tex = list[k];
        std::printf("%s\n", names[k]);
        report("evaluate_at", time_calls(n, [tex](int i) {
                   const vec3 p = point(i) * 0.1f;
                   shading_color c;
                   tex->evaluate_at(p.x, p.y, p.z, c);
                   return c.r;
               }));
        // A footprint of 0.97: the Perlin noise keeps 3.8 of its 8 octaves, the marble
        // 1.04, the windy strength 1.01 and its height none; of 3, no octave is left.
        const struct {
            const char* what;
            float footprint;
        } hits[] = {{"evaluate at a hit, no footprint", 0},
                    {"evaluate at a hit, footprint 0.97", 0.97f},
                    {"evaluate at a hit, footprint 3", 3}};
        for (const auto& h : hits) {
            const float footprint = h.footprint;
            report(h.what, time_calls(n, [tex, footprint](int i) {
                       x::ShadingRecord hit = hit_at(point(i) * 0.1f, footprint);
                       shading_color c;
                       tex->evaluate(vec3(0, 0, 1), hit, c);
                       return c.r;
                   }));
        }
        report("bump_normal", time_calls(n / 4, [tex](int i) {
                   x::ShadingRecord hit = hit_at(point(i) * 0.1f, 0);
                   hit.footprint_area = 1e-4f;
                   return tex->bump_normal(hit).x;
               }));
    }

    // Threads: each does `calls` mixed evaluations.
    const int calls = 300000;
    std::vector<int> counts = {1, 2, 4, 8};
    const std::size_t m = counts.size();
    std::vector<double> best(m, 1e30), speed(m, 0);
    const long before = allocations::count.load();
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < m; ++i) {
            best[i] = std::min(best[i], threaded_run(t, counts[i], calls));
            speed[i] = std::max(speed[i], separate_runs(t, counts[i], calls));
        }
    const long threaded_allocations = allocations::count.load() - before;
    std::printf("threads: %d mixed evaluate_at calls per thread, best of %d rounds, %u hardware threads\n", calls,
                rounds, std::thread::hardware_concurrency());
    std::printf("%8s %10s %11s %9s %10s\n", "threads", "seconds", "efficiency", "machine", "threading");
    const double one = best[0], alone = 1 / speed[0];
    for (std::size_t i = 0; i < m; ++i) {
        const double efficiency = one / best[i], machine = alone * speed[i] / counts[i];
        std::printf("%8d %10.4f %10.1f%% %8.1f%% %9.1f%%\n", counts[i], best[i], 100 * efficiency, 100 * machine,
                    100 * efficiency / machine);
    }
    std::printf("allocations during the threaded runs (thread start-up included): %ld\n", threaded_allocations);
    return 0;
}
