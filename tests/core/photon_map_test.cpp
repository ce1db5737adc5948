#include "core/accel/photon_map.h"

#include "core/base/little_endian.h"
#include "core/base/log.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using x::PhotonMap;
using x::shading_color;
using x::vec3;

constexpr float pi = 3.14159265358979f;

struct TextLog : x::Log {
    std::string text;
    x::Log& write(const char* s) override {
        text += s;
        return *this;
    }
};

x::Log& quiet() { return *x::default_instance<x::Log>::get(); }

struct Stored {
    vec3 position;
    shading_color power;
    vec3 direction;
    std::uint8_t flags = 0;
};

// A balanced map of the photons.
void Fill(PhotonMap& map, const std::vector<Stored>& photons) {
    ASSERT_TRUE(map.Initialize(0, quiet()));
    for (const Stored& s : photons) ASSERT_TRUE(map.Store(s.power, s.position, s.direction, s.flags));
    ASSERT_TRUE(map.Balance());
}

vec3 At(const PhotonMap::Photon& p) { return vec3(p.position[0], p.position[1], p.position[2]); }
float Distance2(const vec3& a, const vec3& b) { return x::dot(a - b, a - b); }

// Photons arriving straight down on the plane z = 0 (or at any height), one unit of
// red power each.
std::vector<Stored> Random(int n, std::mt19937& rng, float extent, bool flat) {
    std::uniform_real_distribution<float> u(-extent, extent);
    std::vector<Stored> out(static_cast<std::size_t>(n));
    for (Stored& s : out) {
        s.position = vec3(u(rng), u(rng), flat ? 0.0f : u(rng));
        s.power = shading_color(1, 0.5f, 0.25f);
        s.direction = vec3(0, 0, -1);
    }
    return out;
}

// --- storage ---

TEST(PhotonMap, DirectionsPackIntoTwoBytes) {
    struct Case {
        vec3 direction;
        int phi, theta;
    };
    const float a = -0.01f;
    const Case cases[] = {
        {{0, 0, -1}, 0, 255},                        // acos(-1) x 256 / pi = 256: stored 255
        {{0, 0, 1}, 0, 0},                           // straight up
        {{-1, 0, 0}, 128, 128},                      // atan2 = pi
        {{std::cos(a), std::sin(a), 0}, 0, 128},     // -0.41 truncates to 0
        {{0, -1, 0}, 192, 128},                      // -64 as its low byte
        {{0, 1, 0}, 64, 128},
        {{0, 0, -1.0000001f}, 0, 255},               // a rounding past -1 still has an angle
    };
    for (const Case& c : cases) {
        std::uint8_t phi = 7, theta = 7;
        PhotonMap::EncodeDirection(c.direction, phi, theta);
        EXPECT_EQ(phi, c.phi) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
        EXPECT_EQ(theta, c.theta) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
    }
    // Decoded, a direction is back within the bytes' resolution (pi / 256 per step).
    PhotonMap map;
    std::mt19937 rng(4);
    std::normal_distribution<float> g;
    for (int i = 0; i < 2000; ++i) {
        vec3 d = x::normalize(vec3(g(rng), g(rng), g(rng)));
        PhotonMap::Photon p{};
        PhotonMap::EncodeDirection(d, p.phi, p.theta);
        vec3 back = map.direction(p);
        EXPECT_NEAR(x::length(back), 1, 1e-5);
        EXPECT_GT(x::dot(back, d), std::cos(2 * pi / 256 * 1.5f)) << i;
    }
}

TEST(PhotonMap, PhotonsAreTwentyEightBytesAndTheBlockDoubles) {
    EXPECT_EQ(sizeof(PhotonMap::Photon), 28u);
    PhotonMap map;
    ASSERT_TRUE(map.Initialize(0, quiet()));
    EXPECT_EQ(map.capacity(), 10000);
    EXPECT_EQ(map.stored(), 0);
    for (int i = 1; i <= 10000; ++i) ASSERT_TRUE(map.Store({1, 1, 1}, vec3(float(i), 0, 0), vec3(0, 0, -1)));
    EXPECT_EQ(map.capacity(), 10000);
    ASSERT_TRUE(map.Store({1, 1, 1}, vec3(10001, 0, 0), vec3(0, 0, -1)));
    EXPECT_EQ(map.capacity(), 20000);  // a block of 20001 records
    EXPECT_EQ(map.stored(), 10001);
    EXPECT_EQ(At(map.photon(10001)).x, 10001);
    EXPECT_EQ(At(map.photon(1)).x, 1);  // the old photons moved with the block
    EXPECT_EQ(map.box_min(), vec3(1, 0, 0));
    EXPECT_EQ(map.box_max(), vec3(10001, 0, 0));

    ASSERT_TRUE(map.Initialize(50, quiet()));
    EXPECT_EQ(map.capacity(), 50);
    EXPECT_EQ(map.stored(), 0);
    EXPECT_EQ(map.box_min(), vec3(1e8f, 1e8f, 1e8f));
    EXPECT_EQ(map.box_max(), vec3(-1e8f, -1e8f, -1e8f));
}

// A block that cannot be had is said and answered, never an exit. A sanitizer's
// allocator ends the process on such a request unless told to answer it as malloc
// does: there the test runs again in a child told so (and to refuse anything over a
// gigabyte, as a machine without the memory would).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool allocator_ends_the_process = true;
#else
constexpr bool allocator_ends_the_process = false;
#endif

TEST(PhotonMap, OutOfMemoryIsAnErrorLine) {
    if (allocator_ends_the_process && !std::getenv("OXEL_ALLOCATOR_ANSWERS")) {
        const std::string options = "allocator_may_return_null=1:max_allocation_size_mb=1024";
        std::string command = "OXEL_ALLOCATOR_ANSWERS=1";
        for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
            const char* had = std::getenv(name);
            command += std::string(" ") + name + "='" + (had && *had ? std::string(had) + ":" : "") + options + "'";
        }
        // This program's own file (the shell's /proc/self/exe would be the shell).
        char self[4096] = {};
        ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        command += std::string(" '") + self + "' --gtest_filter=PhotonMap.OutOfMemoryIsAnErrorLine >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return;
    }
    PhotonMap map;
    TextLog log;
    if (map.Initialize(0x7fffffff, log)) GTEST_SKIP() << "this machine hands out 30 GB";
    EXPECT_EQ(log.text, "Error: Out of memory initializing photon map\n");
    EXPECT_EQ(map.capacity(), 0);
    EXPECT_EQ(map.stored(), 0);
    // The empty map still takes photons.
    EXPECT_TRUE(map.Store({1, 1, 1}, vec3(0, 0, 0), vec3(0, 0, -1)));
    EXPECT_EQ(map.capacity(), 10000);
}

// --- balancing ---

TEST(PhotonMap, FourPhotonsBalanceAroundTheThirdSmallest) {
    PhotonMap map;
    Fill(map, {{{4, 0, 0.1f}, {1, 1, 1}, {0, 0, -1}},
               {{1, 0.2f, 0}, {1, 1, 1}, {0, 0, -1}},
               {{3, 0.1f, 0.2f}, {1, 1, 1}, {0, 0, -1}},
               {{2, 0, 0}, {1, 1, 1}, {0, 0, -1}}});
    EXPECT_EQ(map.half(), 2);
    EXPECT_EQ(map.photon(1).position[0], 3);  // the third smallest x
    EXPECT_EQ(map.photon(1).axis, 0);
    // Two on the left (2 and its child 4), one on the right (3).
    EXPECT_LE(map.photon(2).position[0], 3);
    EXPECT_LE(map.photon(4).position[0], 3);
    EXPECT_GE(map.photon(3).position[0], 3);
    std::vector<float> xs;
    for (int i = 1; i <= 4; ++i) xs.push_back(map.photon(i).position[0]);
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (std::vector<float>{1, 2, 3, 4}));
}

// Every photon of the left subtree lies at or below its parent's split, every one of
// the right subtree at or above, for maps of many sizes, with ties and flat sets.
TEST(PhotonMap, BalancedTreesKeepTheirOrder) {
    std::mt19937 rng(11);
    for (int n : {1, 2, 3, 5, 7, 8, 9, 100, 1023, 1024, 1025, 5000}) {
        for (int shape = 0; shape < 3; ++shape) {
            std::vector<Stored> photons = Random(n, rng, 1, shape == 1);
            if (shape == 2)  // coordinates on a coarse grid: many ties
                for (Stored& s : photons)
                    s.position = vec3(std::round(s.position.x * 3), std::round(s.position.y * 3), 1);
            PhotonMap map;
            Fill(map, photons);
            ASSERT_EQ(map.stored(), n);
            ASSERT_EQ(map.half(), n / 2);
            // The same photons, in another order.
            std::vector<std::tuple<float, float, float>> before, after;
            for (const Stored& s : photons) before.emplace_back(s.position.x, s.position.y, s.position.z);
            for (int i = 1; i <= n; ++i) after.emplace_back(At(map.photon(i)).x, At(map.photon(i)).y, At(map.photon(i)).z);
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            ASSERT_EQ(before, after) << n;
            for (int i = 1; i <= map.half(); ++i) {
                const int axis = map.photon(i).axis;
                const float split = map.photon(i).position[axis];
                std::vector<int> todo = {2 * i};
                while (!todo.empty()) {
                    int j = todo.back();
                    todo.pop_back();
                    if (j > n) continue;
                    ASSERT_LE(map.photon(j).position[axis], split) << n << " " << i << " " << j;
                    todo.push_back(2 * j), todo.push_back(2 * j + 1);
                }
                todo = {2 * i + 1};
                while (!todo.empty()) {
                    int j = todo.back();
                    todo.pop_back();
                    if (j > n) continue;
                    ASSERT_GE(map.photon(j).position[axis], split) << n << " " << i << " " << j;
                    todo.push_back(2 * j), todo.push_back(2 * j + 1);
                }
            }
        }
    }
}

// Photons stored in parts and appended in order are the photons stored in one map:
// the same records, the box of all; a large map balances into the same tree on
// eight threads as on one (the parts built apart touch apart photons), ties included.
TEST(PhotonMap, AppendedPartsAndThreadsBuildTheSameTree) {
    std::mt19937 rng(5);
    for (int shape = 0; shape < 2; ++shape) {
        std::vector<Stored> photons = Random(120000, rng, 3, false);
        if (shape == 1)  // many ties on a coarse grid
            for (Stored& s : photons) s.position = vec3(std::round(s.position.x), std::round(s.position.y), 1);
        PhotonMap whole, parts[3];
        ASSERT_TRUE(whole.Initialize(0, quiet()));
        for (std::size_t i = 0; i < photons.size(); ++i) {
            const Stored& p = photons[i];
            ASSERT_TRUE(whole.Store(p.power, p.position, p.direction, p.flags));
            PhotonMap& part = parts[i * 3 / photons.size()];
            if (part.capacity() == 0) {
                ASSERT_TRUE(part.Initialize(0, quiet()));
            }
            ASSERT_TRUE(part.Store(p.power, p.position, p.direction, p.flags));
        }
        ASSERT_TRUE(parts[0].Append(parts[1]));
        ASSERT_TRUE(parts[0].Append(parts[2]));
        PhotonMap& joined = parts[0];
        ASSERT_EQ(joined.stored(), whole.stored());
        EXPECT_EQ(joined.box_min(), whole.box_min());
        EXPECT_EQ(joined.box_max(), whole.box_max());
        const std::size_t bytes = photons.size() * PhotonMap::photon_bytes;
        EXPECT_EQ(std::memcmp(&joined.photon(1), &whole.photon(1), bytes), 0);
        ASSERT_TRUE(whole.Balance(1));
        const std::atomic<bool> going{false};
        ASSERT_TRUE(joined.Balance(8, &going));
        EXPECT_EQ(joined.half(), whole.half());
        EXPECT_EQ(std::memcmp(&joined.photon(1), &whole.photon(1), bytes), 0) << shape;
    }
}

// A balance abandoned (the render that shot the map is ending) leaves no photons in
// an order no search can use: the map is empty and gathers black, on one thread and
// on several, and it takes photons again after a new Initialize.
TEST(PhotonMap, AnAbandonedBalanceEmptiesTheMap) {
    std::mt19937 rng(12);
    const std::vector<Stored> photons = Random(40000, rng, 3, true);
    const std::atomic<bool> abandoned{true};
    for (unsigned threads : {1u, 8u}) {
        PhotonMap map;
        ASSERT_TRUE(map.Initialize(0, quiet()));
        for (const Stored& p : photons) ASSERT_TRUE(map.Store(p.power, p.position, p.direction, p.flags));
        ASSERT_TRUE(map.Balance(threads, &abandoned)) << threads;
        EXPECT_EQ(map.stored(), 0) << threads;
        EXPECT_EQ(map.half(), 0) << threads;
        map.SetThreadCount(1);
        shading_color c(1, 1, 1);
        ASSERT_TRUE(map.GatherIrradiance(c, vec3(0, 0, 0), vec3(0, 0, 1), 30, 0));
        EXPECT_TRUE(c.is_black()) << threads;
        Fill(map, photons);
        ASSERT_TRUE(map.GatherIrradiance(c, vec3(0, 0, 0), vec3(0, 0, 1), 30, 0));
        EXPECT_GT(c.r, 0) << threads;
    }
}

// --- the k-nearest search ---

// The n nearest photons of a brute-force sort: their squared distances, ascending.
std::vector<float> Nearest(const PhotonMap& map, const vec3& q, int n, bool skip_first_hits = false) {
    std::vector<float> d;
    for (int i = 1; i <= map.stored(); ++i)
        if (!skip_first_hits || !(map.photon(i).flags & PhotonMap::first_hit)) d.push_back(Distance2(At(map.photon(i)), q));
    std::sort(d.begin(), d.end());
    d.resize(std::min<std::size_t>(d.size(), static_cast<std::size_t>(n)));
    return d;
}

std::vector<float> Found(const PhotonMap& map, int thread = 0) {
    const PhotonMap::SearchRecord& r = map.record(static_cast<std::size_t>(thread));
    std::vector<float> d(r.distances.get() + 1, r.distances.get() + 1 + r.found);
    std::sort(d.begin(), d.end());
    return d;
}

// What a gather must answer from the photons it kept: the power of those that
// arrived against the normal over pi times the squared radius it ended with.
shading_color Expected(const PhotonMap& map, const vec3& normal, int thread = 0) {
    const PhotonMap::SearchRecord& r = map.record(static_cast<std::size_t>(thread));
    double sum[3] = {0, 0, 0};
    for (int k = 1; k <= r.found; ++k) {
        const PhotonMap::Photon& p = map.photon(static_cast<std::int32_t>(r.photons[k]));
        if (x::dot(map.direction(p), normal) < 0)
            for (int c = 0; c < 3; ++c) sum[c] += p.power[c];
    }
    const double area = pi * r.distances[0];
    return shading_color(float(sum[0] / area), float(sum[1] / area), float(sum[2] / area));
}

// Against brute force: random photons in a cube and on a plane, clustered and spread,
// queries inside and outside; the gather keeps exactly the n nearest, and its
// irradiance is theirs over the disc of the n-th.
TEST(PhotonMap, GathersFindTheNearestPhotons) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.5f, 1.5f);
    for (bool flat : {false, true}) {
        std::vector<Stored> photons = Random(3000, rng, 1, flat);
        // A tight cluster and exact duplicates.
        for (int i = 0; i < 300; ++i) photons.push_back({vec3(0.5f, 0.5f, 0) + vec3(u(rng), u(rng), 0) * 0.001f, {1, 1, 1}, {0, 0, -1}});
        for (int i = 0; i < 20; ++i) photons.push_back({vec3(-0.25f, 0.75f, 0), {1, 1, 1}, {0, 0, -1}});
        PhotonMap map;
        Fill(map, photons);
        for (int n : {1, 8, 50, 256}) {
            for (int k = 0; k < 60; ++k) {
                vec3 q(u(rng), u(rng), flat ? 0.0f : u(rng));
                if (k == 0) q = vec3(0.5f, 0.5f, 0);
                if (k == 1) q = vec3(-0.25f, 0.75f, 0);
                shading_color e;
                ASSERT_TRUE(map.GatherIrradianceFixed(e, q, vec3(0, 0, 1), 100, n, 0));
                ASSERT_EQ(Found(map), Nearest(map, q, n)) << flat << " " << n << " " << k;
                // The adaptive gather keeps the n nearest when its list fills, and
                // otherwise every photon nearer than its radius (at least 80 % of n).
                ASSERT_TRUE(map.GatherIrradiance(e, q, vec3(0, 0, 1), n, 0));
                const PhotonMap::SearchRecord& r = map.record(0);
                ASSERT_GE(r.found, static_cast<int>(0.8f * n)) << flat << " " << n << " " << k;
                ASSERT_EQ(Found(map), Nearest(map, q, r.found)) << flat << " " << n << " " << k;
                if (r.found < n) {
                    ASSERT_GE(Nearest(map, q, r.found + 1).back(), r.distances[0]);
                }
                const shading_color want = Expected(map, vec3(0, 0, 1));
                EXPECT_NEAR(e.r, want.r, 1e-5 * want.r) << flat << " " << n << " " << k;
                EXPECT_NEAR(e.b, want.b, 1e-5 * want.b) << flat << " " << n << " " << k;
            }
        }
    }
}

// Photons count only on the side they arrived on.
TEST(PhotonMap, PhotonsFromBehindTheNormalDoNotCount) {
    PhotonMap map;
    std::vector<Stored> photons;
    for (int i = 0; i < 10; ++i) {
        photons.push_back({vec3(0.1f * i, 0, 0), {1, 0, 0}, {0, 0, -1}});  // arriving from above
        photons.push_back({vec3(0.1f * i, 0.01f, 0), {0, 1, 0}, {0, 0, 1}});  // from below
    }
    Fill(map, photons);
    shading_color up, down;
    ASSERT_TRUE(map.GatherIrradiance(up, vec3(0.45f, 0, 0), vec3(0, 0, 1), 20, 0));
    ASSERT_TRUE(map.GatherIrradiance(down, vec3(0.45f, 0, 0), vec3(0, 0, -1), 20, 0));
    EXPECT_GT(up.r, 0);
    EXPECT_EQ(up.g, 0);
    EXPECT_EQ(down.r, 0);
    EXPECT_NEAR(down.g, up.r, 1e-6 * up.r);
}

// Nothing to find: the radius grows seven times from 1000 by 1.414 to 11301.755 and
// stays there, and the gather is black; so it is when every photon lies farther.
TEST(PhotonMap, AnEmptyNeighbourhoodGrowsTheRadiusSevenTimes) {
    float grown = 1000;
    for (int i = 0; i < 7; ++i) grown *= 1.414f;
    EXPECT_NEAR(grown, 11301.755f, 0.01f);
    for (bool far_photons : {false, true}) {
        PhotonMap map;
        ASSERT_TRUE(map.Initialize(0, quiet()));
        if (far_photons) {
            ASSERT_TRUE(map.Store({1, 1, 1}, vec3(20000, 0, 0), vec3(0, 0, -1)));
            ASSERT_TRUE(map.Store({1, 1, 1}, vec3(-20000, 0, 0), vec3(0, 0, -1)));
        }
        ASSERT_TRUE(map.Balance());
        EXPECT_EQ(map.radius(0), 1000);
        shading_color e(5, 5, 5);
        ASSERT_TRUE(map.GatherIrradiance(e, vec3(0, 0, 0), vec3(0, 0, 1), 10, 0));
        EXPECT_TRUE(e.is_black());
        EXPECT_EQ(map.radius(0), grown);
        ASSERT_TRUE(map.GatherIrradiance(e, vec3(0, 0, 0), vec3(0, 0, 1), 10, 0));
        EXPECT_EQ(map.radius(0), grown);
    }
}

// A gather whose list fills leaves the radius at the n-th nearest photon; the next
// gather on that thread starts there: where that radius holds 80 % of n but not n,
// it neither grows nor shrinks and divides by that radius. Each thread has its own.
TEST(PhotonMap, TheRadiusCarriesToTheNextGatherOnItsThread) {
    PhotonMap map;
    std::vector<Stored> photons;
    // Ten photons at x = 1 .. 10 on a line.
    for (int i = 1; i <= 10; ++i) photons.push_back({vec3(float(i), 0, 0), {1, 1, 1}, {0, 0, -1}});
    Fill(map, photons);
    map.SetThreadCount(2);
    shading_color e;
    // From x = 0 the 5th nearest lies at 5.
    ASSERT_TRUE(map.GatherIrradiance(e, vec3(0, 0, 0), vec3(0, 0, 1), 5, 0));
    EXPECT_EQ(map.radius(0), 5);
    EXPECT_NEAR(e.r, 5 / (pi * 25), 1e-6);
    EXPECT_EQ(map.radius(1), 1000);  // the other thread's record is untouched
    // From x = 1.5 the radius 5 holds photons 1 to 6: the list overflows and R
    // shrinks to the 5th nearest, 3.5.
    ASSERT_TRUE(map.GatherIrradiance(e, vec3(1.5f, 0, 0), vec3(0, 0, 1), 5, 0));
    EXPECT_EQ(map.radius(0), 3.5f);
    // From x = -0.9 the radius 3.5 holds photons 1 and 2 only, below 80 % of 3: it
    // grows once (4.949) and holds 1 to 4; the list of 3 overflows: R = 3.9.
    ASSERT_TRUE(map.GatherIrradiance(e, vec3(-0.9f, 0, 0), vec3(0, 0, 1), 3, 0));
    EXPECT_NEAR(map.radius(0), 3.9f, 1e-6);
    // From x = 0 with n = 5: within 3.9 lie 1 to 3, below 4: it grows to 3.9 x 1.414,
    // which holds exactly 1 to 5: a list just full keeps that radius.
    const float grown = map.radius(0) * 1.414f;
    ASSERT_TRUE(map.GatherIrradiance(e, vec3(0, 0, 0), vec3(0, 0, 1), 5, 0));
    EXPECT_EQ(map.radius(0), grown);
    EXPECT_NEAR(e.r, 5 / (pi * grown * grown), 1e-6);
    // From x = 0.5 that radius holds 1 to 6: R becomes the 5th nearest, 4.5.
    ASSERT_TRUE(map.GatherIrradiance(e, vec3(0.5f, 0, 0), vec3(0, 0, 1), 5, 0));
    EXPECT_EQ(map.radius(0), 4.5f);
    // From x = 0.6 with n = 6 the radius 4.5 holds 1 to 5: at least 80 % of 6, so it
    // neither grows nor shrinks, and the five are divided by pi 4.5^2.
    ASSERT_TRUE(map.GatherIrradiance(e, vec3(0.6f, 0, 0), vec3(0, 0, 1), 6, 0));
    EXPECT_EQ(map.radius(0), 4.5f);
    EXPECT_NEAR(e.r, 5 / (pi * 4.5f * 4.5f), 1e-6);

    // A thread beyond the records answers false and black.
    e = shading_color(1, 1, 1);
    EXPECT_FALSE(map.GatherIrradiance(e, vec3(0, 0, 0), vec3(0, 0, 1), 5, 2));
    EXPECT_TRUE(e.is_black());
    EXPECT_FALSE(map.GatherIrradiance(e, vec3(0, 0, 0), vec3(0, 0, 1), 5, -1));
    // A count below 1 counts as 1.
    ASSERT_TRUE(map.GatherIrradiance(e, vec3(0, 0, 0), vec3(0, 0, 1), 0, 1));
    EXPECT_EQ(map.radius(1), 1);
    ASSERT_TRUE(map.GatherIrradiance(e, vec3(0, 0, 0), vec3(0, 0, 1), -3, 1));
    EXPECT_EQ(map.record(1).found, 1);
}

// When the nearest photons all lie on the query point the radius would become 0; it
// keeps a positive floor, and the next gather on the record still ends.
TEST(PhotonMap, TheRadiusKeepsAPositiveFloor) {
    PhotonMap map;
    std::vector<Stored> photons(12, Stored{vec3(1, 1, 1), {1, 1, 1}, {0, 0, -1}});
    photons.push_back({vec3(3, 1, 1), {1, 1, 1}, {0, 0, -1}});
    Fill(map, photons);
    shading_color e;
    ASSERT_TRUE(map.GatherIrradiance(e, vec3(1, 1, 1), vec3(0, 0, 1), 8, 0));
    EXPECT_GT(map.radius(0), 0);
    EXPECT_TRUE(std::isfinite(e.r));
    ASSERT_TRUE(map.GatherIrradiance(e, vec3(3, 1, 1), vec3(0, 0, 1), 8, 0));
    EXPECT_TRUE(std::isfinite(e.r) && e.r > 0);
    // A point that is no point gathers black and leaves the radius alone.
    const float before = map.radius(0);
    ASSERT_TRUE(map.GatherIrradiance(e, vec3(std::nanf(""), 0, 0), vec3(0, 0, 1), 8, 0));
    EXPECT_TRUE(e.is_black());
    EXPECT_EQ(map.radius(0), before);
}

// First-hit photons leave the search on request: the n nearest of the others.
TEST(PhotonMap, FirstHitPhotonsCanStayOutOfTheSearch) {
    std::mt19937 rng(8);
    std::vector<Stored> photons = Random(2000, rng, 1, true);
    for (std::size_t i = 0; i < photons.size(); i += 3) photons[i].flags = PhotonMap::first_hit;
    PhotonMap map;
    Fill(map, photons);
    for (const vec3& q : {vec3(0, 0, 0), vec3(0.9f, -0.3f, 0)}) {
        shading_color all, indirect;
        ASSERT_TRUE(map.GatherIrradiance(all, q, vec3(0, 0, 1), 40, 0, false));
        EXPECT_EQ(Found(map), Nearest(map, q, 40, false));
        ASSERT_TRUE(map.GatherIrradiance(indirect, q, vec3(0, 0, 1), 40, 0, true));
        EXPECT_EQ(Found(map), Nearest(map, q, 40, true));
        // A third of the density is left out.
        EXPECT_NEAR(indirect.r / all.r, 2.0 / 3, 0.25);
    }
}

TEST(PhotonMap, FixedRadiusGathersNeedEightPhotons) {
    PhotonMap map;
    std::vector<Stored> photons;
    for (int i = 0; i < 10; ++i) photons.push_back({vec3(0.1f * i, 0, 0), {2, 2, 2}, {0, 0, -1}});
    Fill(map, photons);
    shading_color e;
    ASSERT_TRUE(map.GatherIrradianceFixed(e, vec3(0, 0, 0), vec3(0, 0, 1), 0.75f, 20, 0));
    EXPECT_NEAR(e.r, 16 / (pi * 0.75f * 0.75f), 1e-5);  // 8 photons within 0.75
    ASSERT_TRUE(map.GatherIrradianceFixed(e, vec3(0, 0, 0), vec3(0, 0, 1), 0.65f, 20, 0));
    EXPECT_TRUE(e.is_black());  // 7
    EXPECT_EQ(map.radius(0), 1000);        // the adaptive radius is not touched
}

TEST(PhotonMap, ScalePowerScalesWhatCameSinceTheLastCall) {
    PhotonMap map;
    ASSERT_TRUE(map.Initialize(0, quiet()));
    ASSERT_TRUE(map.Store({1, 2, 3}, vec3(0, 0, 0), vec3(0, 0, -1)));
    map.ScalePower(0.5f);
    ASSERT_TRUE(map.Store({1, 2, 3}, vec3(1, 0, 0), vec3(0, 0, -1)));
    map.ScalePower(2);
    EXPECT_EQ(map.photon(1).power[1], 1);
    EXPECT_EQ(map.photon(2).power[1], 4);
    EXPECT_EQ(map.first_unscaled(), 3);
}

// --- the photon map block ---

std::vector<unsigned char> Bytes(const PhotonMap& map) {
    std::FILE* f = scratch_file();
    EXPECT_TRUE(map.Write(f));
    std::vector<unsigned char> out(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

bool ReadBytes(PhotonMap& map, const std::vector<unsigned char>& bytes, x::Log& log) {
    std::FILE* f = scratch_file();
    // An empty block has no data pointer to hand to fwrite.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    bool ok = map.Read(f, log);
    std::fclose(f);
    return ok;
}

void PutU32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    if (b.size() >= at + 4) x::put_u32(b.data() + at, v);
}

TEST(PhotonMap, WriteThenReadFindsTheSamePhotons) {
    std::mt19937 rng(9);
    std::vector<Stored> photons = Random(5000, rng, 2, false);
    photons[3].flags = PhotonMap::first_hit;
    PhotonMap map, copy;
    Fill(map, photons);
    const std::vector<unsigned char> bytes = Bytes(map);
    ASSERT_EQ(bytes.size(), 32 + 28 * 5000u);
    EXPECT_EQ(bytes[24] | bytes[25] << 8, 5000);  // stored, little-endian
    EXPECT_EQ(bytes[28] | bytes[29] << 8, 2500);  // half
    for (std::size_t i = 0; i < 5000; ++i) EXPECT_EQ(bytes[32 + 28 * i + 27], 0) << i;  // marks stay in memory
    TextLog log;
    ASSERT_TRUE(ReadBytes(copy, bytes, log));
    EXPECT_EQ(log.text, "");
    EXPECT_EQ(copy.stored(), 5000);
    EXPECT_EQ(copy.half(), 2500);
    EXPECT_EQ(copy.capacity(), 5000);
    EXPECT_EQ(copy.box_min(), map.box_min());
    EXPECT_EQ(Bytes(copy), bytes);
    std::uniform_real_distribution<float> u(-2, 2);
    for (int k = 0; k < 50; ++k) {
        vec3 q(u(rng), u(rng), u(rng));
        shading_color a, b;
        ASSERT_TRUE(map.GatherIrradiance(a, q, vec3(0, 0, 1), 30, 0));
        ASSERT_TRUE(copy.GatherIrradiance(b, q, vec3(0, 0, 1), 30, 0));
        EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b);
        EXPECT_EQ(Found(map), Found(copy));
    }

    // No photons: an empty map with room for 100.
    PhotonMap empty;
    ASSERT_TRUE(empty.Initialize(0, quiet()));
    ASSERT_TRUE(empty.Balance());
    const std::vector<unsigned char> none = Bytes(empty);
    ASSERT_EQ(none.size(), 32u);
    ASSERT_TRUE(ReadBytes(copy, none, log));
    EXPECT_EQ(copy.stored(), 0);
    EXPECT_EQ(copy.capacity(), 100);
}

// A damaged block: an "Error: " line, false and an empty map, whatever was in it.
TEST(PhotonMap, ReadRefusesDamagedBlocks) {
    std::mt19937 rng(10);
    PhotonMap map;
    Fill(map, Random(40, rng, 1, false));
    const std::vector<unsigned char> good = Bytes(map);
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    auto damaged = [&](const char* what, auto change) {
        std::vector<unsigned char> b = good;
        change(b);
        cases.push_back({what, b});
    };
    damaged("negative count", [](auto& b) { PutU32(b, 24, 0xFFFFFFF6u); PutU32(b, 28, 0xFFFFFFFBu); });
    damaged("more photons than bytes", [](auto& b) { PutU32(b, 24, 41); PutU32(b, 28, 20); });
    damaged("a count in the billions", [](auto& b) { PutU32(b, 24, 0x7FFFFFFF); PutU32(b, 28, 0x3FFFFFFF); });
    damaged("half not half", [](auto& b) { PutU32(b, 28, 19); });
    damaged("split axis 3", [](auto& b) { b[32 + 28 * 7 + 26] = 3; });
    damaged("box not finite", [](auto& b) { PutU32(b, 4, 0x7FC00000u); });
    damaged("cut in a photon", [](auto& b) { b.resize(b.size() - 5); });
    damaged("cut in the header", [](auto& b) { b.resize(20); });
    damaged("nothing", [](auto& b) { b.clear(); });
    for (const Case& c : cases) {
        PhotonMap target;
        Fill(target, Random(10, rng, 1, false));
        TextLog log;
        EXPECT_FALSE(ReadBytes(target, c.bytes, log)) << c.what;
        EXPECT_EQ(log.text.rfind("Error: Photon map ", 0), 0u) << c.what << ": " << log.text;
        EXPECT_EQ(log.text.back(), '\n') << c.what;
        EXPECT_EQ(target.stored(), 0) << c.what;
        EXPECT_EQ(target.half(), 0) << c.what;
        shading_color e(1, 1, 1);
        EXPECT_TRUE(target.GatherIrradiance(e, vec3(0, 0, 0), vec3(0, 0, 1), 5, 0)) << c.what;
        EXPECT_TRUE(e.is_black()) << c.what;
    }
}

}  // namespace
