// The mesh subdivision collector of density estimation on a large mesh.
//
// Mesh: the displaced sphere of octree_rays (1000 x 500 quads, 1,000,000 triangles),
// subdivided at a detail that gives about 10,000,000 elements. Timed: the crease split
// and the subdivision (and the whole construction of a collector, which adds the copy
// and the move into world space), with the bytes the subdivided mesh and its locators
// take; then depositing photons at random points, the smoothing (finalize), and
// radiance lookups at random points of random source triangles, in random order and in
// face order, on 1 thread and on every hardware thread (all threads read the same
// collector).
//
// Usage: mesh_collector [detail] [photons] [lookups] [threads]
//        (defaults 0.0029, 20,000,000, 4,000,000 and the hardware threads)
#include "core/base/log.h"
#include "core/shading/light/mesher.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

using x::vec3;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Linux reports ru_maxrss in kilobytes, hence the division by 1024. The value is a high-water mark
// that never falls, so the figures printed later still include the geometry-only copy, even though
// that is freed by then.
double peak_megabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Builds nv + 1 rings of nu vertices, pole to pole: 1000 x 500 gives 501,000 vertices and
// 1,000,000 triangles. The pole rings keep nu vertices of their own on the axis, so vertex (i, j)
// is at j * nu + i everywhere and the index loop needs no special case.
void displaced_sphere(x::TriangularIndexedMesh& m, int nu, int nv) {
    const double pi = 3.14159265358979323846;
    for (int j = 0; j <= nv; ++j) {
        double v = pi * j / nv;
        for (int i = 0; i < nu; ++i) {
            double u = 2 * pi * i / nu;
            // The two waves add at most 0.11, so the radius stays between 0.89 and 1.11 and the
            // surface never reaches the centre.
            double r = 1 + 0.08 * std::sin(7 * u) * std::sin(9 * v) + 0.03 * std::sin(31 * u) * std::cos(23 * v);
            m.vertices.push_back(vec3(float(r * std::sin(v) * std::cos(u)), float(r * std::sin(v) * std::sin(u)),
                                      float(r * std::cos(v))));
        }
    }
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            // The modulo closes the seam, since a ring has no duplicate last vertex: with nu =
            // 1000, i = 999 in row 0 gives a = 999, b = 0, c = 1999, d = 1000.
            std::uint32_t a = std::uint32_t(j * nu + i), b = std::uint32_t(j * nu + (i + 1) % nu);
            std::uint32_t c = a + std::uint32_t(nu), d = b + std::uint32_t(nu);
            // Both triangles share the edge b-c and wind counter-clockwise seen from outside.
            for (std::uint32_t k : {a, c, b, b, c, d}) m.indices.push_back(k);
        }
}

// Answers for the diffuse lobe only; for other lobes it returns false and leaves out untouched.
struct Matte : x::material {
    bool lobe_reflectance(const vec3&, x::ShadingRecord&, x::shading_color& out, std::uint32_t lobe) const override {
        if (lobe != x::lobe::diffuse) return false;
        out = x::shading_color(0.7f, 0.7f, 0.7f);
        return true;
    }
};

// The face indexes the source mesh, not the subdivided one. Only the origin of the frame is filled
// in by random_point.
struct Query {
    x::transform frame;
    std::int32_t face;
};

}  // namespace

int main(int argc, char** argv) {
    const float detail = argc > 1 ? float(std::atof(argv[1])) : 0.0029f;
    const long photons = argc > 2 ? std::atol(argv[2]) : 20000000;
    const long lookups = argc > 3 ? std::atol(argv[3]) : 4000000;
    // hardware_concurrency() may return 0 when the count is unknown.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = argc > 4 ? unsigned(std::atoi(argv[4])) : hardware;
    x::Log log;

    x::TriangularIndexedMesh source;
    displaced_sphere(source, 1000, 500);
    std::printf("mesh: %u triangles, %u vertices; detail %g; %u hardware threads\n", source.face_count(),
                source.vertex_count(), double(detail), hardware);

    // The geometry alone.
    {
        // The split and the subdivision change the mesh in place, and source is still needed
        // unchanged for the collector and for random_point.
        x::TriangularIndexedMesh copy;
        copy.vertices = source.vertices;
        copy.indices = source.indices;
        x::array<std::uint32_t> locators, offsets;
        auto start = clock_type::now();
        x::mesher::split_creases(copy, x::mesher::crease_cosine, log);
        const double split = seconds_since(start);
        start = clock_type::now();
        if (!x::mesher::subdivide_max_length(copy, detail, x::mesher::max_inner_points, locators, offsets, log)) {
            std::printf("subdivision refused\n");
            return 1;
        }
        const double subdivision = seconds_since(start);
        const double bytes = double(copy.vertices.size()) * sizeof(vec3) + double(copy.indices.size()) * 4 +
                             double(locators.size()) * 4 + double(offsets.size()) * 4;
        std::printf("crease split %.3f s; subdivision %.3f s: %u elements (%.2f per triangle), %u vertices, "
                    "%.1f MB mesh and locators (%.1f bytes per element)\n",
                    split, subdivision, copy.face_count(), double(copy.face_count()) / source.face_count(),
                    copy.vertex_count(), bytes / 1048576.0, bytes / copy.face_count());
    }

    auto start = clock_type::now();
    x::MaxLengthSubdivisionSimpleCollectorMesher collector(x::transform(), source, detail, log);
    std::printf("collector built in %.3f s; peak resident %.0f MB\n", seconds_since(start), peak_megabytes());

    // Photons at random points of random source triangles, a third of them bounced.
    std::mt19937 random(62);
    std::uniform_real_distribution<float> unit(0, 1);
    auto random_point = [&](Query& q) {
        // The clamp keeps the index valid should the draw round up to 1: the last face is 999,999,
        // not 1,000,000.
        q.face = std::int32_t(std::min<float>(unit(random) * source.face_count(), source.face_count() - 1));
        float u = unit(random), v = unit(random);
        // Folds the far half of the parallelogram back into the triangle, which keeps the points
        // uniform: (0.8, 0.5) becomes (0.2, 0.5).
        if (u + v > 1) u = 1 - u, v = 1 - v;
        const std::uint32_t* k = source.indices.data() + 3 * std::size_t(q.face);
        const vec3 &a = source.vertices[k[0]], &b = source.vertices[k[1]], &c = source.vertices[k[2]];
        q.frame.origin = a + (b - a) * u + (c - a) * v;
    };
    // This timing includes drawing the random points, unlike that of the lookups, whose points are
    // drawn beforehand.
    start = clock_type::now();
    Query q;
    for (long i = 0; i < photons; ++i) {
        random_point(q);
        x::PhotonHit hit;
        hit.power[0] = hit.power[1] = hit.power[2] = 1;
        hit.bounces = i % 3 == 0 ? 1.0f : 0.0f;
        hit.whole_bounces = std::uint16_t(hit.bounces);
        hit.shading_frame = &q.frame;
        // Photons 0, 7, 14 and so on arrive on the back, so both sides have data to smooth.
        hit.front = i % 7 != 0;
        collector.collect_hit(hit, q.face);
    }
    const double collecting = seconds_since(start);
    std::printf("%ld photons deposited in %.3f s (%.1f M/s)\n", photons, collecting, photons / collecting / 1e6);
    start = clock_type::now();
    collector.finalize(float(photons), nullptr);
    std::printf("finalize (smoothing both sides) %.3f s; peak resident %.0f MB\n", seconds_since(start),
                peak_megabytes());

    // At least one query is kept, so the modest case of 0 lookups still has a point to read.
    std::vector<Query> queries(std::size_t(lookups > 0 ? lookups : 1));
    for (Query& query : queries) random_point(query);
    const Matte matte;
    // Thread t takes queries t, t + count, t + 2 * count: with 8 threads, thread 3 reads 3, 11,
    // 19. Each query is read once whatever the count. The time includes starting and joining the
    // threads.
    auto run = [&](unsigned count, const char* order) {
        std::vector<std::thread> pool;
        std::vector<double> sums(count, 0);
        const auto begin = clock_type::now();
        for (unsigned t = 0; t < count; ++t)
            pool.emplace_back([&, t] {
                x::HitRecord hit;
                double sum = 0;
                for (std::size_t i = t; i < queries.size(); i += count) {
                    const Query& query = queries[i];
                    sum += collector.radiance(matte, hit, query.frame, vec3(0.1f, 0.2f, 1), query.face, 2).r;
                }
                // Each thread writes its own slot once, so no lock is needed, and the slots are
                // read only after the joins. Printing the total also keeps the lookups from being
                // optimised away.
                sums[t] = sum;
            });
        for (auto& p : pool) p.join();
        const double s = seconds_since(begin);
        double total = 0;
        for (double v : sums) total += v;
        std::printf("radiance, %s points, on %u thread%s: %.2f M lookups/s (checksum %.6g)\n", order, count,
                    count == 1 ? "" : "s", queries.size() / s / 1e6, total);
        return s;
    };
    double one = run(1, "random");
    double many = run(threads, "random");
    std::printf("speed-up %.2f on %u threads\n", one / many, threads);
    // In source-face order, as neighbouring pixels of a render ask.
    std::sort(queries.begin(), queries.end(), [](const Query& a, const Query& b) { return a.face < b.face; });
    // Sorting changes only the order of the queries, so the checksum should match the random runs
    // apart from rounding in the sums.
    one = run(1, "face-ordered");
    many = run(threads, "face-ordered");
    std::printf("speed-up %.2f on %u threads\n", one / many, threads);
    return 0;
}
