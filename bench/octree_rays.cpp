// Octree ray throughput against Embree 3 on the same scene and the same rays.
//
// Scene: a displaced sphere tessellated into 1,000,000 triangles (1000 x 500 quads in
// longitude and latitude, radius 1 + 0.08 sin 7u sin 9v + 0.03 sin 31u cos 23v).
// Queries: 2,000,000 rays from random points of the cube [-1.6, 1.6]^3 in random
// directions, unbounded (closest hit), and 2,000,000 random shadow segments between
// two random points of the cube (occlusion). Both sides run single-threaded and on
// every hardware thread; the closest hits and the occlusion answers are compared.
//
// Usage: octree_rays [rays] [threads]   (defaults 2000000 and the hardware threads)
// Embree: Debian's libembree-dev; without it only the octree is timed.
#include "core/geometry/mesh.h"
#include "core/accel/octree.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#ifdef OXEL_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

using x::vec3;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

x::TriangularIndexedMesh* displaced_sphere(int nu, int nv) {
    auto* m = new x::TriangularIndexedMesh();
    const double pi = 3.14159265358979323846;
    m->vertices.reallocate(std::size_t(nu) * (nv + 1));
    m->vertices.set_count(0);
    for (int j = 0; j <= nv; ++j) {
        double v = pi * j / nv;
        for (int i = 0; i < nu; ++i) {
            double u = 2 * pi * i / nu;
            double r = 1 + 0.08 * std::sin(7 * u) * std::sin(9 * v) + 0.03 * std::sin(31 * u) * std::cos(23 * v);
            m->vertices.push_back(vec3(float(r * std::sin(v) * std::cos(u)), float(r * std::sin(v) * std::sin(u)),
                                       float(r * std::cos(v))));
        }
    }
    m->indices.reallocate(std::size_t(nu) * nv * 6);
    m->indices.set_count(0);
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            std::uint32_t a = std::uint32_t(j * nu + i), b = std::uint32_t(j * nu + (i + 1) % nu);
            std::uint32_t c = a + std::uint32_t(nu), d = b + std::uint32_t(nu);
            for (std::uint32_t k : {a, c, b, b, c, d}) m->indices.push_back(k);
        }
    return m;
}

struct Rays {
    std::vector<vec3> origin, direction;  // closest-hit rays
    std::vector<vec3> from, to;           // shadow segments
};

Rays make_rays(std::size_t n) {
    Rays r;
    std::mt19937 g(20240601);
    std::uniform_real_distribution<float> box(-1.6f, 1.6f), unit(-1, 1);
    for (std::size_t i = 0; i < n; ++i) {
        r.origin.push_back(vec3(box(g), box(g), box(g)));
        vec3 d;
        do d = vec3(unit(g), unit(g), unit(g));
        while (x::dot(d, d) > 1 || x::dot(d, d) < 1e-4f);
        r.direction.push_back(x::normalize(d));
        r.from.push_back(vec3(box(g), box(g), box(g)));
        r.to.push_back(vec3(box(g), box(g), box(g)));
    }
    return r;
}

// Runs body(i, thread) for i in [0, n) on the given number of threads (chunks of 4096).
template <class Body>
double run(std::size_t n, unsigned threads, Body body) {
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
        worker(0);
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker, t);
        for (auto& t : pool) t.join();
    }
    return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000000;
    unsigned all = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : std::thread::hardware_concurrency();
    if (all == 0) all = 1;

    x::TriangularIndexedMesh* mesh = displaced_sphere(1000, 500);
    x::iconnector<x::surface> handle = x::iconnector<x::surface>::owning(mesh);
    const std::size_t triangles = mesh->face_count();
    std::printf("scene: displaced sphere, %zu triangles, %zu vertices; %zu rays and %zu shadow segments\n", triangles,
                mesh->vertices.size(), n, n);

    Rays rays = make_rays(n);

    // --- ours: the environment's settings (20 per cell, depth 8, cache records) ---
    x::OctreeMesh octree;
    octree.held = handle;
    auto t0 = clock_type::now();
    octree.build(80, 20, 8, x::OctreeMesh::default_volume_fraction, x::OctreeMesh::default_small_node_fraction, true);
    double ours_build = seconds_since(t0);
    octree.set_thread_count(all);
    std::printf("octree: build %.2f s, %u nodes, %u leaves, %.1f MB\n", ours_build, octree.count_nodes(),
                octree.count_leaves(), double(octree.memory_bytes()) / 1048576.0);

    std::vector<std::int32_t> ours_hit(n), ours_occluded(n);
    auto closest = [&](std::size_t i, unsigned thread) {
        x::Ray ray{rays.origin[i], rays.origin[i] + rays.direction[i], rays.direction[i], 0, 1};
        x::SurfaceParameter p;
        vec3 h;
        float limit = -1;
        bool hit = octree.find_closest_hit(ray, p, h, limit, nullptr, nullptr, -1, true, thread);
        ours_hit[i] = hit ? p.piece : -1;
    };
    auto occluded = [&](std::size_t i, unsigned thread) {
        x::Ray ray{rays.from[i], rays.to[i], rays.to[i] - rays.from[i], 0, 0};
        x::SurfaceParameter p;
        ours_occluded[i] = octree.find_any_hit(ray, p, true, thread);
    };
    double oc1 = run(n, 1, closest), oo1 = run(n, 1, occluded);
    double ocn = run(n, all, closest), oon = run(n, all, occluded);
    auto mrays = [n](double s) { return double(n) / s / 1e6; };
    std::printf("octree   closest: %7.2f Mrays/s (1 thread) %7.2f Mrays/s (%u threads)\n", mrays(oc1), mrays(ocn), all);
    std::printf("octree occlusion: %7.2f Mrays/s (1 thread) %7.2f Mrays/s (%u threads)\n", mrays(oo1), mrays(oon), all);
    std::size_t hits = 0, blocked = 0;
    for (std::size_t i = 0; i < n; ++i) hits += ours_hit[i] >= 0, blocked += ours_occluded[i] != 0;
    std::printf("octree: %zu hits, %zu blocked segments\n", hits, blocked);

#ifdef OXEL_HAVE_EMBREE
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                          3 * sizeof(float), mesh->vertices.size()));
    for (std::size_t i = 0; i < mesh->vertices.size(); ++i) {
        v[3 * i] = mesh->vertices[i].x, v[3 * i + 1] = mesh->vertices[i].y, v[3 * i + 2] = mesh->vertices[i].z;
    }
    auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                               3 * sizeof(unsigned), triangles));
    for (std::size_t i = 0; i < 3 * triangles; ++i) idx[i] = mesh->indices[i];
    t0 = clock_type::now();
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    std::printf("embree: build %.2f s (all threads)\n", seconds_since(t0));

    std::vector<std::int32_t> their_hit(n), their_occluded(n);
    auto e_closest = [&](std::size_t i, unsigned) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rh;
        const vec3 &o = rays.origin[i], &d = rays.direction[i];
        rh.ray.org_x = o.x, rh.ray.org_y = o.y, rh.ray.org_z = o.z;
        rh.ray.dir_x = d.x, rh.ray.dir_y = d.y, rh.ray.dir_z = d.z;
        rh.ray.tnear = 0, rh.ray.tfar = INFINITY, rh.ray.time = 0, rh.ray.mask = ~0u, rh.ray.id = 0, rh.ray.flags = 0;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &rh);
        their_hit[i] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : std::int32_t(rh.hit.primID);
    };
    auto e_occluded = [&](std::size_t i, unsigned) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRay r;
        const vec3 &o = rays.from[i], d = rays.to[i] - rays.from[i];
        r.org_x = o.x, r.org_y = o.y, r.org_z = o.z;
        r.dir_x = d.x, r.dir_y = d.y, r.dir_z = d.z;
        r.tnear = 0, r.tfar = 1, r.time = 0, r.mask = ~0u, r.id = 0, r.flags = 0;
        rtcOccluded1(scene, &context, &r);
        their_occluded[i] = r.tfar < 0;
    };
    double ec1 = run(n, 1, e_closest), eo1 = run(n, 1, e_occluded);
    double ecn = run(n, all, e_closest), eon = run(n, all, e_occluded);
    std::printf("embree   closest: %7.2f Mrays/s (1 thread) %7.2f Mrays/s (%u threads)\n", mrays(ec1), mrays(ecn), all);
    std::printf("embree occlusion: %7.2f Mrays/s (1 thread) %7.2f Mrays/s (%u threads)\n", mrays(eo1), mrays(eon), all);
    std::printf("ours/embree closest:   %.2f (1 thread) %.2f (%u threads)\n", ec1 / oc1, ecn / ocn, all);
    std::printf("ours/embree occlusion: %.2f (1 thread) %.2f (%u threads)\n", eo1 / oo1, eon / oon, all);
    std::size_t differ = 0, differ_hit = 0, differ_blocked = 0;
    for (std::size_t i = 0; i < n; ++i) {
        differ += ours_hit[i] != their_hit[i];
        differ_hit += (ours_hit[i] >= 0) != (their_hit[i] >= 0);
        differ_blocked += ours_occluded[i] != their_occluded[i];
    }
    std::printf("disagreements: %zu closest hits on another triangle or missing (%zu hit versus miss), "
                "%zu occlusion answers\n",
                differ, differ_hit, differ_blocked);
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
#else
    std::printf("embree: not built in (install libembree-dev and reconfigure with -DOXEL_BENCH=ON)\n");
#endif
    return 0;
}
