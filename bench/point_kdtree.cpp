// The brush's point index: inserts and queries per second for uniform points, points
// sorted along one axis (the others scattered) and points on one line (the order that
// forces rebuilds), with the processor time beside the wall time and the load.
//
//   build-bench/bin/point_kdtree [N...]     (default 100000 1000000)
#include "core/geometry/points/point_kdtree.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double load() {
    double l[1];
    return getloadavg(l, 1) == 1 ? l[0] : -1;
}

struct Timer {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = cpu_seconds();
    double wall_seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    }
    double cpu_used() const { return cpu_seconds() - cpu; }
};

void run(const char* order, const std::vector<x::vec3>& points, const std::vector<x::vec3>& queries, float r2) {
    x::PointKdTree tree;
    Timer t;
    int rebuilds = 0;
    for (const x::vec3& p : points) rebuilds += tree.insert(p, 64, 0.75f);
    double insert_wall = t.wall_seconds(), insert_cpu = t.cpu_used();
    Timer q;
    std::size_t hits = 0;
    for (const x::vec3& p : queries) hits += tree.has_point_within(p, r2);
    double query_wall = q.wall_seconds(), query_cpu = q.cpu_used();
    std::printf("%-8s N=%-8zu inserts %10.0f/s (cpu %6.2f s, wall %6.2f s, %d rebuilds, height %zu, %zu nodes)"
                "   queries %10.0f/s (cpu %5.2f s, %zu hits)   load %.1f\n",
                order, points.size(), double(points.size()) / insert_cpu, insert_cpu, insert_wall, rebuilds,
                tree.height(), tree.node_count(), double(queries.size()) / query_cpu, query_cpu, hits, load());
    (void)query_wall;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {100000, 1000000};
    std::printf("rates are per processor second; load = 1-minute load average\n");
    for (std::size_t n : sizes) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(0, 1);
        std::vector<x::vec3> uniform(n), sorted(n), line(n), queries(1000000);
        for (std::size_t i = 0; i < n; ++i) {
            uniform[i] = x::vec3(u(rng), u(rng), u(rng));
            sorted[i] = x::vec3(float(i) / float(n), u(rng), u(rng));
            line[i] = x::vec3(float(i) / float(n), 0, 0);
        }
        for (x::vec3& q : queries) q = x::vec3(u(rng), u(rng), u(rng));
        // A radius that finds a neighbour for about half the queries.
        float r = std::cbrt(0.7f / float(n) * 3 / (4 * 3.14159265f));
        run("uniform", uniform, queries, r * r);
        run("sorted", sorted, queries, r * r);
        std::vector<x::vec3> line_queries(queries);
        for (x::vec3& q : line_queries) q.y = q.z = 0;
        // Each rebuild takes the whole tree: the line costs about N^2 / 200 point moves.
        if (n <= 200000) run("line", line, line_queries, 0.25f / float(n) / float(n));
    }
    return 0;
}
