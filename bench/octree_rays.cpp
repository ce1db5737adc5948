// Octree ray throughput against Embree 3 on the same scene and the same rays.
//
// Scene: a displaced sphere tessellated into 1,000,000 triangles (1000 x 500 quads in
// longitude and latitude, radius 1 + 0.08 sin 7u sin 9v + 0.03 sin 31u cos 23v).
// Query sets, each timed on both sides with the same rays, single-threaded and on every
// hardware thread, and compared answer by answer:
//   1. random: 2,000,000 rays from random points of the cube [-1.6, 1.6]^3 in random
//      directions, unbounded (closest hit), and 2,000,000 random segments between two
//      random points of the cube (occlusion);
//   2. camera: a 1024 x 1024 pinhole view of the sphere, in 16 x 16 pixel tiles (closest);
//   3. shadow: a segment from each camera hit to a point light (occlusion);
//   4. bounce: one cosine-distributed direction about the normal at each camera hit
//      (closest).
// Then, for the octree and the kd-tree, the camera rays and the shadow segments
// (reversed, from the light) as batches from one origin against the same rays one by one
// (processor time of one thread, with the machine's load average).
// The kd-tree (the "kDTree Environment"'s, 20 per cell, depth 24) answers the same sets
// beside them: kd/octree and kd/Embree ratio lines per set (above 1: the kd-tree is
// slower), its build and bytes, and its leaf entries per triangle; last, a scene of
// many axis-aligned boxes with random rays for both trees.
// The camera hits are the octree's; shadow and bounce rays start 1e-4 off the surface
// on the side the camera sees, so that neither side meets the triangle it starts on.
//
// Usage: octree_rays [rays] [threads] [repeats] [octree]
//   (defaults 2000000, the hardware threads and 1): each set runs `repeats` rounds, and
//   a round times every side in turn (the octree, the kd-tree, Embree; each on one
//   thread, with its processor time there, and on all), so that a machine whose speed
//   drifts slows the sides alike. The figures are each side's medians (wall time on one
//   thread and on all, and the processor time on one thread, printed as "cpu"); the
//   ratio lines are the medians of the rounds' own ratios, with the load (the one-minute
//   average) when the set's rounds ended. The builds run in rounds as well: each round
//   builds the octree and Embree's scene anew, one after the other on all threads, and
//   the build line gives the medians and the median of the rounds' ratios (a single
//   build's time on a shared machine says little). With "octree" only the octree's sets
//   run: the form for comparing two builds on a shared machine, runs of the two
//   interleaved.
// Embree: Debian's libembree-dev; without it only the octree is timed.
#include "core/accel/kdtree.h"
#include "core/accel/octree.h"
#include "core/geometry/mesh/mesh.h"
#include "displaced_sphere.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <random>
#include <thread>
#include <vector>

#ifdef OXEL_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

using x::vec3;
using clock_type = std::chrono::steady_clock;

// FNV-1a over the bits of the values.
std::uint64_t digest(std::initializer_list<float> values) {
    std::uint64_t h = 14695981039346656037ull;
    for (float f : values) {
        std::uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// One query set: closest-hit rays (origin, direction; unbounded) or occlusion segments
// (from, to).
struct Queries {
    const char* name;
    bool occlusion;
    std::vector<vec3> a, b;
};

void random_queries(std::size_t n, Queries& rays, Queries& segments) {
    std::mt19937 g(20240601);
    std::uniform_real_distribution<float> box(-1.6f, 1.6f), unit(-1, 1);
    for (std::size_t i = 0; i < n; ++i) {
        rays.a.push_back(vec3(box(g), box(g), box(g)));
        vec3 d;
        do d = vec3(unit(g), unit(g), unit(g));
        while (x::dot(d, d) > 1 || x::dot(d, d) < 1e-4f);
        rays.b.push_back(x::normalize(d));
        segments.a.push_back(vec3(box(g), box(g), box(g)));
        segments.b.push_back(vec3(box(g), box(g), box(g)));
    }
}

// A pinhole camera looking at the sphere from the side and a little above, 45 degrees
// across, pixel rays in 16 x 16 tiles, row by row within a tile.
Queries camera_queries(int size) {
    Queries q{"camera", false, {}, {}};
    const vec3 eye(0.4f, -3.2f, 0.9f), at(0, 0, 0);
    const vec3 forward = x::normalize(at - eye);
    const vec3 right = x::normalize(x::cross(forward, vec3(0, 0, 1)));
    const vec3 up = x::cross(right, forward);
    const float half = std::tan(22.5f * 3.14159265f / 180);
    for (int ty = 0; ty < size; ty += 16)
        for (int tx = 0; tx < size; tx += 16)
            for (int y = ty; y < ty + 16 && y < size; ++y)
                for (int x_ = tx; x_ < tx + 16 && x_ < size; ++x_) {
                    const float sx = (2 * (float(x_) + 0.5f) / float(size) - 1) * half;
                    const float sy = (1 - 2 * (float(y) + 0.5f) / float(size)) * half;
                    q.a.push_back(eye);
                    q.b.push_back(x::normalize(forward + right * sx + up * sy));
                }
    return q;
}

// Shadow segments and diffuse bounces from the camera hits (triangle numbers and t).
void secondary_queries(const x::TriangularIndexedMesh& mesh, const Queries& camera, const std::vector<std::int32_t>& hit,
                       const std::vector<float>& t, Queries& shadow, Queries& bounce) {
    const vec3 light(2.5f, -3, 3.5f);
    std::mt19937 g(7);
    std::uniform_real_distribution<float> u01(0, 1);
    for (std::size_t i = 0; i < hit.size(); ++i) {
        if (hit[i] < 0) continue;
        const std::uint32_t* tri = &mesh.indices[3 * std::size_t(hit[i])];
        const vec3 a = mesh.vertices[tri[0]], b = mesh.vertices[tri[1]], c = mesh.vertices[tri[2]];
        vec3 n = x::normalize(x::cross(b - a, c - a));
        if (x::dot(n, camera.b[i]) > 0) n = n * -1.0f;
        const vec3 p = camera.a[i] + camera.b[i] * t[i] + n * 1e-4f;
        shadow.a.push_back(p);
        shadow.b.push_back(light);
        const vec3 s = std::fabs(n.x) > 0.5f ? vec3(0, 1, 0) : vec3(1, 0, 0);
        const vec3 e1 = x::normalize(x::cross(s, n)), e2 = x::cross(n, e1);
        const float phi = 2 * 3.14159265f * u01(g), r2 = u01(g), r = std::sqrt(r2);
        bounce.a.push_back(p);
        bounce.b.push_back(x::normalize(e1 * (r * std::cos(phi)) + e2 * (r * std::sin(phi)) + n * std::sqrt(1 - r2)));
    }
}

double thread_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Runs body(i, thread) for i in [0, n) on the given number of threads (chunks of 4096).
// On one thread, cpu (when given) receives the thread's processor time: on a machine
// that other work shares, it leaves out the time the thread waited for a core.
template <class Body>
double run(std::size_t n, unsigned threads, Body body, double* cpu = nullptr) {
    std::atomic<std::size_t> next{0};
    auto worker = [&](unsigned thread) {
        for (;;) {
            std::size_t start = next.fetch_add(4096);
            if (start >= n) return;
            std::size_t end = start + 4096 < n ? start + 4096 : n;
            for (std::size_t i = start; i < end; ++i) body(i, thread);
        }
    };
    auto t0 = clock_type::now();
    if (threads == 1) {
        const double c0 = thread_seconds();
        worker(0);
        if (cpu) *cpu = thread_seconds() - c0;
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker, t);
        for (auto& t : pool) t.join();
    }
    return seconds_since(t0);
}

}  // namespace

// Both sides' answers to one query set: the triangle hit (-1 for none) and its t, or
// whether the segment is blocked.
struct Answers {
    std::vector<std::int32_t> hit;
    std::vector<float> t;
    // Octree side: the bits of every answer (triangle, t, u, v, hit point), folded into
    // one number, so that a change of the walk can be checked to answer exactly as before.
    std::vector<std::uint64_t> bits;
    // Each round's seconds on one thread and on every thread, and processor seconds on
    // one thread; then their medians.
    std::vector<double> ones, alls, cpus;
    double one = 0, all = 0, one_cpu = 0;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The median over the rounds of a's time over b's, round by round.
double median_ratio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
    return median(r);
}

double load_now() {
    double load[3] = {0, 0, 0};
    return getloadavg(load, 3) < 1 ? -1 : load[0];
}

int main(int argc, char** argv) {
    std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000000;
    unsigned all = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : std::thread::hardware_concurrency();
    if (all == 0) all = 1;
    const unsigned repeats = argc > 3 ? std::max(1u, unsigned(std::strtoul(argv[3], nullptr, 10))) : 1;
    const bool octree_only = argc > 4 && std::strcmp(argv[4], "octree") == 0;
    // One round of a side's set: once on one thread, once on all.
    auto round_of = [&](std::size_t count, auto& body, Answers& r) {
        double cpu = 0;
        r.ones.push_back(run(count, 1, body, &cpu));
        r.cpus.push_back(cpu);
        r.alls.push_back(run(count, all, body));
    };
    auto settle = [](Answers& r) {
        r.one = median(r.ones);
        r.all = median(r.alls);
        r.one_cpu = median(r.cpus);
    };

    x::TriangularIndexedMesh* mesh = displaced_sphere(1000, 500);
    x::iconnector<x::surface> handle = x::iconnector<x::surface>::owning(mesh);
    const std::size_t triangles = mesh->face_count();
    std::printf("scene: displaced sphere, %zu triangles, %zu vertices; %zu rays and %zu shadow segments\n", triangles,
                mesh->vertices.size(), n, n);

    // --- ours: the environment's settings (20 per cell, depth 8, cache records) ---
    // One build first, untimed: a process's first build also pays for taking its memory
    // from the system, which the builds timed below then share alike.
    {
        x::OctreeMesh warm_up;
        warm_up.held = handle;
        warm_up.build(80, 20, 8, x::OctreeMesh::default_volume_fraction, x::OctreeMesh::default_small_node_fraction,
                      true);
    }
    x::OctreeMesh octree;
    octree.held = handle;
    auto t0 = clock_type::now();
    octree.build(80, 20, 8, x::OctreeMesh::default_volume_fraction, x::OctreeMesh::default_small_node_fraction, true);
    double ours_build = seconds_since(t0);
    // The same build on one thread, for the speed-up (the tree is the same).
    {
        x::OctreeMesh single;
        single.held = handle;
        single.set_build_threads(1);
        t0 = clock_type::now();
        single.build(80, 20, 8, x::OctreeMesh::default_volume_fraction, x::OctreeMesh::default_small_node_fraction,
                     true);
        std::printf("octree: build on 1 thread %.2f s, %u nodes\n", seconds_since(t0), single.count_nodes());
    }
    octree.set_thread_count(all);
    std::printf("octree: build %.2f s (%u threads), %u nodes, %u leaves, %.1f MB, %.1f bytes per triangle\n",
                ours_build, std::thread::hardware_concurrency(), octree.count_nodes(), octree.count_leaves(),
                double(octree.memory_bytes()) / 1048576.0, double(octree.memory_bytes()) / double(triangles));

    x::kDTreeMesh kd;
    kd.held = handle;
    t0 = clock_type::now();
    kd.build(20, x::kDTreeMesh::default_max_depth, x::kDTreeMesh::default_min_volume);
    const double kd_build = seconds_since(t0);
    kd.set_thread_count(all);
    std::printf("kd-tree: build %.2f s (1 thread), %zu nodes, %.2f leaf entries per triangle, %.1f MB, %.1f bytes per "
                "triangle\n",
                kd_build, kd.nodes().size(), double(kd.leaf_faces().size()) / double(triangles),
                double(kd.memory_bytes()) / 1048576.0, double(kd.memory_bytes()) / double(triangles));
#ifdef OXEL_HAVE_EMBREE
    RTCDevice device = rtcNewDevice(nullptr);
    // Embree's scene over the mesh; build: the seconds its commits took.
    auto embree_scene = [&](double& build) {
        RTCScene made = rtcNewScene(device);
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                              3 * sizeof(float), mesh->vertices.size()));
        for (std::size_t i = 0; i < mesh->vertices.size(); ++i) {
            v[3 * i] = mesh->vertices[i].x, v[3 * i + 1] = mesh->vertices[i].y, v[3 * i + 2] = mesh->vertices[i].z;
        }
        auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0,
                                                                   RTC_FORMAT_UINT3, 3 * sizeof(unsigned), triangles));
        for (std::size_t i = 0; i < 3 * triangles; ++i) idx[i] = mesh->indices[i];
        const auto start = clock_type::now();
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(made, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(made);
        build = seconds_since(start);
        return made;
    };
    double embree_build = 0;
    RTCScene scene = embree_scene(embree_build);
    std::printf("embree: build %.2f s (all threads)\n", embree_build);
    if (!octree_only && repeats > 1) {
        // Both builds anew in every round, one after the other.
        std::vector<double> ours_builds, embree_builds;
        for (unsigned round = 0; round < repeats; ++round) {
            {
                x::OctreeMesh again;
                again.held = handle;
                const auto start = clock_type::now();
                again.build(80, 20, 8, x::OctreeMesh::default_volume_fraction,
                            x::OctreeMesh::default_small_node_fraction, true);
                ours_builds.push_back(seconds_since(start));
            }
            double seconds = 0;
            rtcReleaseScene(embree_scene(seconds));
            embree_builds.push_back(seconds);
        }
        std::printf("ours/embree build: %.2f (octree %.3f s, embree %.3f s; medians of %u rounds); load %.1f\n",
                    median_ratio(ours_builds, embree_builds), median(ours_builds), median(embree_builds), repeats,
                    load_now());
    }
#endif

    // Each side's walk of a set, writing its answers into r (sized here).
    auto kd_body = [&](const Queries& q, Answers& r) {
        r.hit.assign(q.a.size(), -1);
        r.t.assign(q.a.size(), 0);
        return [&q, &r, &kd](std::size_t i, unsigned thread) {
            x::SurfaceParameter p;
            if (q.occlusion) {
                r.hit[i] = kd.find_any_hit(x::Ray{q.a[i], q.b[i], q.b[i] - q.a[i], 0, 0}, p, thread);
                return;
            }
            vec3 h;
            float t = 0;
            const bool hit = kd.find_closest_hit(x::Ray{q.a[i], q.a[i] + q.b[i], q.b[i], 0, 1}, p, h, t, nullptr,
                                                 nullptr, thread);
            r.hit[i] = hit ? p.piece : -1;
            r.t[i] = hit ? t : 0;
        };
    };
    auto ours_body = [&](const Queries& q, Answers& r) {
        r.hit.assign(q.a.size(), -1);
        r.t.assign(q.a.size(), 0);
        r.bits.assign(q.a.size(), 0);
        return [&q, &r, &octree](std::size_t i, unsigned thread) {
            x::SurfaceParameter p;
            if (q.occlusion) {
                x::Ray ray{q.a[i], q.b[i], q.b[i] - q.a[i], 0, 0};
                r.hit[i] = octree.find_any_hit(ray, p, true, thread);
                r.bits[i] = digest({float(r.hit[i]), p.u, p.v, float(p.piece)});
                return;
            }
            x::Ray ray{q.a[i], q.a[i] + q.b[i], q.b[i], 0, 1};
            vec3 h;
            float limit = -1;
            const bool hit = octree.find_closest_hit(ray, p, h, limit, nullptr, nullptr, -1, true, thread);
            r.hit[i] = hit ? p.piece : -1;
            r.t[i] = hit ? limit : 0;
            r.bits[i] = hit ? digest({limit, p.u, p.v, float(p.piece), h.x, h.y, h.z}) : 0;
        };
    };
#ifdef OXEL_HAVE_EMBREE
    auto embree_body = [&](const Queries& q, Answers& r) {
        r.hit.assign(q.a.size(), -1);
        r.t.assign(q.a.size(), 0);
        return [&q, &r, scene](std::size_t i, unsigned) {
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            const vec3& o = q.a[i];
            const vec3 d = q.occlusion ? q.b[i] - q.a[i] : q.b[i];
            if (q.occlusion) {
                RTCRay ray;
                ray.org_x = o.x, ray.org_y = o.y, ray.org_z = o.z;
                ray.dir_x = d.x, ray.dir_y = d.y, ray.dir_z = d.z;
                ray.tnear = 0, ray.tfar = 1, ray.time = 0, ray.mask = ~0u, ray.id = 0, ray.flags = 0;
                rtcOccluded1(scene, &context, &ray);
                r.hit[i] = ray.tfar < 0;
                return;
            }
            RTCRayHit rh;
            rh.ray.org_x = o.x, rh.ray.org_y = o.y, rh.ray.org_z = o.z;
            rh.ray.dir_x = d.x, rh.ray.dir_y = d.y, rh.ray.dir_z = d.z;
            rh.ray.tnear = 0, rh.ray.tfar = INFINITY, rh.ray.time = 0, rh.ray.mask = ~0u, rh.ray.id = 0, rh.ray.flags = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            r.hit[i] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : std::int32_t(rh.hit.primID);
            r.t[i] = rh.ray.tfar;
        };
    };
#endif
    auto mrays = [](std::size_t count, double s) { return double(count) / s / 1e6; };
    auto report = [&](const char* side, const Queries& q, const Answers& r) {
        std::size_t yes = 0;
        for (std::int32_t h : r.hit) yes += h >= 0 && !(q.occlusion && h == 0);
        std::printf("%-6s %6s %-9s %7.2f Mrays/s (1 thread) %7.2f Mrays/s (%u threads); %zu of %zu %s", side, q.name,
                    q.occlusion ? "occlusion" : "closest", mrays(q.a.size(), r.one), mrays(q.a.size(), r.all), all, yes,
                    q.a.size(), q.occlusion ? "blocked" : "hit");
        if (r.one_cpu > 0) std::printf("; cpu %.2f Mrays/s (1 thread)", mrays(q.a.size(), r.one_cpu));
        std::printf("\n");
        if (!r.bits.empty()) {
            std::uint64_t all_bits = 0;
            for (std::uint64_t b : r.bits) all_bits = all_bits * 1099511628211ull + b;
            std::printf("       answers digest %016llx\n", static_cast<unsigned long long>(all_bits));
        }
    };

    // One set on every side, the sides in turn within each round (a machine whose speed
    // drifts slows them alike), then each side's medians and the medians of the rounds'
    // ratios, with the load when the set's rounds ended.
    std::vector<Answers> kd_all;
    auto measure = [&](const Queries& q) {
        Answers mine, tree;
        auto ours_walk = ours_body(q, mine);
        auto kd_walk = kd_body(q, tree);
#ifdef OXEL_HAVE_EMBREE
        Answers peer;
        auto embree_walk = embree_body(q, peer);
#endif
        for (unsigned k = 0; k < repeats; ++k) {
            round_of(q.a.size(), ours_walk, mine);
            if (octree_only) continue;
            round_of(q.a.size(), kd_walk, tree);
#ifdef OXEL_HAVE_EMBREE
            round_of(q.a.size(), embree_walk, peer);
#endif
        }
        const double load = load_now();
        settle(mine);
        report("octree", q, mine);
        const char* kind = q.occlusion ? "occlusion" : "closest";
        if (octree_only) return mine;
        settle(tree);
        report("kd", q, tree);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < q.a.size(); ++i)
            differ += q.occlusion ? (mine.hit[i] != tree.hit[i])
                                  : (mine.t[i] != tree.t[i] || (mine.hit[i] < 0) != (tree.hit[i] < 0));
        std::printf("kd/octree %s %s: %.2f (1 thread) %.2f (%u threads); by processor time on 1 thread %.2f; %zu "
                    "answers differ; load %.1f\n",
                    q.name, kind, median_ratio(tree.ones, mine.ones), median_ratio(tree.alls, mine.alls), all,
                    median_ratio(tree.cpus, mine.cpus), differ, load);
#ifdef OXEL_HAVE_EMBREE
        settle(peer);
        report("embree", q, peer);
        std::printf("ours/embree %s %s: %.2f (1 thread) %.2f (%u threads); by processor time on 1 thread %.2f; load "
                    "%.1f\n",
                    q.name, kind, median_ratio(mine.ones, peer.ones), median_ratio(mine.alls, peer.alls), all,
                    median_ratio(mine.cpus, peer.cpus), load);
        std::printf("kd/embree %s %s: %.2f (1 thread) %.2f (%u threads)\n", q.name, kind,
                    median_ratio(tree.ones, peer.ones), median_ratio(tree.alls, peer.alls), all);
        differ = 0;
        std::size_t differ_hit = 0;
        for (std::size_t i = 0; i < q.a.size(); ++i) {
            differ += mine.hit[i] != peer.hit[i];
            differ_hit += (mine.hit[i] >= 0) != (peer.hit[i] >= 0);
        }
        if (q.occlusion)
            std::printf("  disagreements: %zu occlusion answers\n", differ);
        else
            std::printf("  disagreements: %zu closest hits on another triangle or missing (%zu hit versus miss)\n",
                        differ, differ_hit);
#endif
        kd_all.push_back(std::move(tree));
        return mine;
    };

    Queries random_rays{"random", false, {}, {}}, random_segments{"random", true, {}, {}};
    random_queries(n, random_rays, random_segments);
    std::vector<Queries> sets;
    sets.push_back(std::move(random_rays));
    sets.push_back(std::move(random_segments));
    sets.push_back(camera_queries(1024));
    std::vector<Answers> ours_answers;
    for (const Queries& q : sets) ours_answers.push_back(measure(q));
    Queries shadow{"shadow", true, {}, {}}, bounce{"bounce", false, {}, {}};
    secondary_queries(*mesh, sets[2], ours_answers.back().hit, ours_answers.back().t, shadow, bounce);
    sets.push_back(std::move(shadow));
    sets.push_back(std::move(bounce));
    for (std::size_t k = 3; k < sets.size(); ++k) ours_answers.push_back(measure(sets[k]));
    if (octree_only) return 0;

    // Coherent batches on one thread: the camera's tiles (256 rays from the eye) and the
    // shadow segments reversed to run from the light to the camera hits, each walked ray
    // by ray and as batches of 256 from one origin, answer by answer compared; for the
    // octree and the kd-tree.
    {
        const Queries &view = sets[2], &lit = sets[3];
        constexpr std::size_t tile = 256;
        x::OctreeMesh::BatchRoom room;
        std::vector<x::SurfaceParameter> parameters(tile);
        std::vector<vec3> points(tile);
        std::vector<std::uint8_t> blocked(tile);
        std::vector<std::int32_t> alone(view.a.size());
        std::vector<std::uint8_t> alone_blocked(lit.a.size());
        const vec3 light = lit.b.empty() ? vec3() : lit.b[0];
        auto cpu = [](auto body) {
            const double c0 = thread_seconds();
            body();
            return thread_seconds() - c0;
        };
        // single_closest(ray, p), batch_closest(m, origin, directions), single_any(ray),
        // batch_any(m, start, ends): one tree's walks.
        auto figures = [&](const char* tree, auto single_closest, auto batch_closest, auto single_any, auto batch_any) {
            std::size_t differ = 0;
            const double view_single = cpu([&] {
                for (std::size_t i = 0; i < view.a.size(); ++i) {
                    x::SurfaceParameter p;
                    const x::Ray ray{view.a[i], view.a[i] + view.b[i], view.b[i], 0, 1};
                    alone[i] = single_closest(ray, p) ? p.piece : -1;
                }
            });
            const double view_batch = cpu([&] {
                for (std::size_t i = 0; i < view.a.size(); i += tile) {
                    const std::uint32_t m = std::uint32_t(std::min(tile, view.a.size() - i));
                    batch_closest(m, view.a[i], &view.b[i]);
                    for (std::uint32_t k = 0; k < m; ++k) differ += parameters[k].piece != alone[i + k];
                }
            });
            const double lit_single = cpu([&] {
                for (std::size_t i = 0; i < lit.a.size(); ++i)
                    alone_blocked[i] = single_any(x::Ray{light, lit.a[i], lit.a[i] - light, 0, 0});
            });
            const double lit_batch = cpu([&] {
                for (std::size_t i = 0; i < lit.a.size(); i += tile) {
                    const std::uint32_t m = std::uint32_t(std::min(tile, lit.a.size() - i));
                    batch_any(m, light, &lit.a[i]);
                    for (std::uint32_t k = 0; k < m; ++k) differ += blocked[k] != alone_blocked[i + k];
                }
            });
            double load[3] = {0, 0, 0};
            if (getloadavg(load, 3) < 1) load[0] = -1;
            std::printf("%s batches of %zu, 1 thread, processor time: camera closest %.2f -> %.2f Mrays/s (x%.2f), "
                        "light occlusion %.2f -> %.2f Mrays/s (x%.2f); %zu answers differ from single rays; load "
                        "%.1f\n",
                        tree, tile, mrays(view.a.size(), view_single), mrays(view.a.size(), view_batch),
                        view_single / view_batch, mrays(lit.a.size(), lit_single), mrays(lit.a.size(), lit_batch),
                        lit_single / lit_batch, differ, load[0]);
        };
        figures(
            "octree",
            [&](const x::Ray& ray, x::SurfaceParameter& p) {
                vec3 h;
                float limit = -1;
                return octree.find_closest_hit_unfiltered(ray, p, h, limit, true, 0);
            },
            [&](std::uint32_t m, const vec3& o, const vec3* d) {
                octree.find_closest_hits_from_origin(m, o, d, parameters.data(), points.data(), room, 0);
            },
            [&](const x::Ray& ray) {
                x::SurfaceParameter p;
                return octree.find_any_hit(ray, p, true, 0);
            },
            [&](std::uint32_t m, const vec3& o, const vec3* ends) {
                octree.find_any_hits_from_origin(m, o, ends, blocked.data(), room, 0);
            });
        figures(
            "kd-tree",
            [&](const x::Ray& ray, x::SurfaceParameter& p) {
                vec3 h;
                float t;
                return kd.find_closest_hit(ray, p, h, t, nullptr, nullptr, 0);
            },
            [&](std::uint32_t m, const vec3& o, const vec3* d) {
                kd.intersect_batch(m, o, d, parameters.data(), points.data(), 0);
            },
            [&](const x::Ray& ray) {
                x::SurfaceParameter p;
                return kd.find_any_hit(ray, p, 0);
            },
            [&](std::uint32_t m, const vec3& o, const vec3* ends) { kd.occluded_batch(m, o, ends, blocked.data(), 0); });
    }

#ifdef OXEL_HAVE_EMBREE
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
#else
    std::printf("embree: not built in (install libembree-dev and reconfigure with -DOXEL_BENCH=ON)\n");
#endif

    // Many axis-aligned boxes: 20,000 of random sizes in the cube [-1.6, 1.6]^3.
    {
        auto* boxes = new x::TriangularIndexedMesh();
        std::mt19937 g(99);
        std::uniform_real_distribution<float> where(-1.5f, 1.5f), size(0.005f, 0.08f);
        for (int b = 0; b < 20000; ++b) {
            const vec3 lo(where(g), where(g), where(g)), hi = lo + vec3(size(g), size(g), size(g));
            const std::uint32_t base = std::uint32_t(boxes->vertices.size());
            for (int k = 0; k < 8; ++k)
                boxes->vertices.push_back(vec3(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z));
            for (std::uint32_t k : {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5})
                boxes->indices.push_back(base + k);
        }
        x::iconnector<x::surface> box_handle = x::iconnector<x::surface>::owning(boxes);
        x::OctreeMesh box_octree;
        box_octree.held = box_handle;
        t0 = clock_type::now();
        box_octree.build(80, 20, 8, x::OctreeMesh::default_volume_fraction, x::OctreeMesh::default_small_node_fraction,
                         true);
        const double octree_seconds = seconds_since(t0);
        box_octree.set_thread_count(all);
        x::kDTreeMesh box_kd;
        box_kd.held = box_handle;
        t0 = clock_type::now();
        box_kd.build(20, x::kDTreeMesh::default_max_depth, x::kDTreeMesh::default_min_volume);
        const double kd_seconds = seconds_since(t0);
        box_kd.set_thread_count(all);
        Queries rays{"boxes", false, {}, {}}, segments{"boxes", true, {}, {}};
        random_queries(n / 4, rays, segments);
        std::printf("boxes: %u triangles; octree build %.2f s, %.1f bytes per triangle; kd-tree build %.2f s, %.1f "
                    "bytes and %.2f leaf entries per triangle\n",
                    boxes->face_count(), octree_seconds, double(box_octree.memory_bytes()) / boxes->face_count(),
                    kd_seconds, double(box_kd.memory_bytes()) / boxes->face_count(),
                    double(box_kd.leaf_faces().size()) / boxes->face_count());
        for (const Queries* q : {&rays, &segments}) {
            std::vector<std::uint8_t> a(q->a.size()), b(q->a.size());
            auto time_tree = [&](bool use_kd, unsigned threads) {
                return run(q->a.size(), threads, [&](std::size_t i, unsigned thread) {
                    x::SurfaceParameter p;
                    vec3 h;
                    float t = -1;
                    bool hit;
                    if (q->occlusion) {
                        const x::Ray ray{q->a[i], q->b[i], q->b[i] - q->a[i], 0, 0};
                        hit = use_kd ? box_kd.find_any_hit(ray, p, thread) : box_octree.find_any_hit(ray, p, true, thread);
                    } else {
                        const x::Ray ray{q->a[i], q->a[i] + q->b[i], q->b[i], 0, 1};
                        hit = use_kd ? box_kd.find_closest_hit(ray, p, h, t, nullptr, nullptr, thread)
                                     : box_octree.find_closest_hit(ray, p, h, t, nullptr, nullptr, -1, true, thread);
                    }
                    (use_kd ? a : b)[i] = hit;
                });
            };
            const double kd1 = time_tree(true, 1), oc1 = time_tree(false, 1);
            const double kdn = time_tree(true, all), ocn = time_tree(false, all);
            std::size_t differ = 0;
            for (std::size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
            std::printf("kd/octree boxes %s: %.2f (1 thread) %.2f (%u threads); kd-tree %.2f Mrays/s on 1 thread; %zu "
                        "answers differ\n",
                        q->occlusion ? "occlusion" : "closest", kd1 / oc1, kdn / ocn, all, mrays(a.size(), kd1), differ);
        }
    }
    return 0;
}
