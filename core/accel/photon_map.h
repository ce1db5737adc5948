// x::PhotonMap: the photons a shooting pass leaves on surfaces, and the irradiance
// the nearest of them represent at a point.
//
// A left-balanced kd-tree in one flat block of 28-byte photon records: the root is
// photon 1, the children of photon i are photons 2i and 2i + 1, and no pointers are
// stored. Life of a map: Initialize empties it, the shooting calls Store once per
// photon, Balance puts the photons in tree order, and from then on any number of
// render threads call GatherIrradiance at once. Write and Read move a balanced map
// to and from an open binary file (the "photon map block", little-endian, without
// magic or version: the files that hold one put their own header in front).
//
// Threads: Initialize, Store, Append, Balance, Read and SetThreadCount are called on
// one thread while nobody searches (Balance may start threads of its own). A gather
// reads the photons and writes only the search record of its thread index (on a
// cache line of its own), including the adaptive radius that carries from one gather
// to the next on that thread; it takes no lock and allocates nothing once the record
// holds the photon count asked for.
#pragma once

#include "core/color/shadingcolor.h"
#include "core/math/vec3.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace x {

class Log;

class PhotonMap {
public:
    // 28 bytes, in memory as in files. The direction is the one the photon travelled
    // in when it arrived (into the surface), packed into two bytes.
    struct Photon {
        float position[3];
        float power[3];     // flux, red green blue
        std::uint8_t phi;   // azimuth: atan2(y, x) x 256 / 2 pi, negative values as their low byte
        std::uint8_t theta; // polar angle: acos(z) x 256 / pi
        std::uint8_t axis;  // split axis, 0 x, 1 y, 2 z; set by Balance
        // The byte files keep as reserved (written 0, ignored when read); in memory
        // it holds the marks below.
        std::uint8_t flags;
    };

    // A photon stored at the first surface its path met after leaving a light or an
    // emitting surface: direct light, which a direct light estimator may give instead.
    static constexpr std::uint8_t first_hit = 1;

    // One render thread's scratch of the k-nearest search.
    struct alignas(64) SearchRecord {
        std::int32_t wanted = 0;
        std::int32_t found = 0;
        bool heap_built = false;
        float query[3] = {0, 0, 0};
        // Squared distances of the photons found at 1..found; index 0 holds the
        // current squared search radius.
        std::unique_ptr<float[]> distances;
        std::unique_ptr<std::uint32_t[]> photons;  // their indices, at 1..found
        std::uint32_t capacity = 0;                // entries beyond index 0
        float radius = 1000;                       // the adaptive radius of GatherIrradiance
    };

    static constexpr float initial_radius = 1000;
    static constexpr float radius_limit = 10000;

    // An empty map without a block (capacity 0) and one search record.
    PhotonMap();
    PhotonMap(const PhotonMap&) = delete;
    PhotonMap& operator=(const PhotonMap&) = delete;
    ~PhotonMap();

    // Empties the map with room for `capacity` photons (10000 for 0 or less). The
    // search records are kept. A block that cannot be allocated is an "Error: " line
    // and false; the map is then empty with capacity 0.
    bool Initialize(std::int32_t capacity, Log& log);
    // Appends a photon, growing the block to twice its capacity when full; false,
    // and the map unchanged, when it cannot grow.
    bool Store(const shading_color& power, const vec3& position, const vec3& direction, std::uint8_t flags = 0);
    // Appends the photons another map stored (before either is balanced), in their
    // order, and widens the box by the other's; false, and the map unchanged, when the
    // block cannot hold them.
    bool Append(const PhotonMap& other);
    // Reorders the photons into tree order and sets their split axes, building the
    // subtrees of a large map and moving its photons on up to `threads` threads (the
    // same tree on any number).
    // False when the working arrays cannot be allocated: the map is then emptied
    // rather than left in an order no search can use. Once *abandon turns true the
    // balance stops at its next subtree and empties the map likewise (true: nothing
    // failed).
    bool Balance(unsigned threads = 1, const std::atomic<bool>* abandon = nullptr);
    // No photons, the storage let go (the direction tables stay).
    void Clear() { MakeEmpty(); }

    // The irradiance at q from the `count` nearest photons (fewer than 1 counts as 1)
    // that arrived against the normal, searched with record `thread` and its
    // adaptive radius. With skip_first_hits, first-hit photons take no part in the
    // search. False, and black, for a thread index beyond the records or a record
    // that cannot hold the count; a point that is not finite gathers black.
    bool GatherIrradiance(shading_color& out, const vec3& q, const vec3& normal, std::int32_t count,
                          std::int32_t thread, bool skip_first_hits = false);
    // The same within a fixed radius, the adaptive radius left alone; fewer than 8
    // photons found give black.
    bool GatherIrradianceFixed(shading_color& out, const vec3& q, const vec3& normal, float radius,
                               std::int32_t count, std::int32_t thread, bool skip_first_hits = false);
    // Multiplies the power of the photons stored since the last call.
    void ScalePower(float factor);
    // One new record (capacity 0, radius 1000) per render thread; fewer than 1 counts as 1.
    void SetThreadCount(std::int32_t count);
    // Every record's radius back to 1000, its arrays kept: a render that starts
    // gathers as the last one started.
    void ResetRadii();

    // The photon map block. Write answers false when a write fails. Read trusts
    // nothing: the count is bounded by the bytes left before anything is allocated,
    // half must be stored / 2, every split axis below 3 and the box finite; anything
    // else is an "Error: " line, false and an empty map.
    bool Write(std::FILE* file) const;
    bool Read(std::FILE* file, Log& log);

    // --- inspection ---
    std::int32_t stored() const { return stored_; }
    std::int32_t half() const { return half_; }
    std::int32_t capacity() const { return capacity_; }
    std::int32_t first_unscaled() const { return first_unscaled_; }
    const vec3& box_min() const { return box_min_; }
    const vec3& box_max() const { return box_max_; }
    // Photon i, 1 to stored.
    const Photon& photon(std::int32_t i) const { return photons_[i]; }
    // The decoded direction of a photon.
    vec3 direction(const Photon& p) const;
    std::size_t thread_count() const { return records_.size(); }
    const SearchRecord& record(std::size_t thread) const { return records_[thread]; }
    // The adaptive radius of a thread's record.
    float radius(std::size_t thread) const { return records_[thread].radius; }

    // The two direction bytes of a direction (unit length), as Store packs them.
    static void EncodeDirection(const vec3& direction, std::uint8_t& phi, std::uint8_t& theta);

    static constexpr std::size_t photon_bytes = 28;
    static constexpr std::size_t header_bytes = 32;

private:
    struct Tables;
    // The decoding tables, built once per process on first use.
    static const Tables& DirectionTables();
    struct Release {
        void operator()(Photon* p) const;
    };
    using Block = std::unique_ptr<Photon[], Release>;

    void MakeEmpty();
    // The record of a gather's thread, ready for `count` photons (below 1: 1) about
    // q. Null with ok false for a thread beyond the records or a record that cannot
    // hold the count; null with ok true for a point that is not finite (black).
    SearchRecord* StartGather(std::int32_t thread, std::int32_t count, const vec3& q, bool& ok);
    void Search(SearchRecord& r, bool skip_first_hits) const;
    template <bool Skip>
    void Locate(SearchRecord& r) const;
    void Consider(SearchRecord& r, std::int32_t i, float d2) const;
    bool Prepare(SearchRecord& r, std::int32_t count);
    void Sum(const SearchRecord& r, const vec3& normal, float out[3]) const;
    // A photon's position and number, the balance's working entry.
    struct BalanceEntry {
        float at[3];
        std::uint32_t photon;
    };
    // Builds the subtree of tree index k from source entries s to e; `helpers` more
    // threads may build parts of it. Nothing more once *abandon (when given) is true.
    void BuildSubtree(BalanceEntry* source, std::uint32_t* tree, std::int32_t k, std::int32_t s, std::int32_t e,
                      float lo[3], float hi[3], unsigned helpers, const std::atomic<bool>* abandon);
    // The least subtree whose right part a helper thread builds.
    static constexpr std::int32_t parallel_subtree = 16384;
    void SetRadiusFloor();

    vec3 box_min_, box_max_;
    std::int32_t first_unscaled_ = 1;
    std::int32_t capacity_ = 0;
    std::int32_t stored_ = 0;
    std::int32_t half_ = 0;
    Block photons_;
    std::vector<SearchRecord> records_;
    // The least adaptive radius: a gather whose nearest photons all lie on the query
    // point would otherwise leave a radius of 0, which growing cannot bring back.
    float radius_floor_ = 1e-20f;
    const Tables* tables_ = nullptr;
};

static_assert(sizeof(PhotonMap::Photon) == 28, "a photon is 28 bytes in memory and in files");

}  // namespace x
