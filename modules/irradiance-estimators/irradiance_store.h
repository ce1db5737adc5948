// The irradiance cache's stores: octrees of irradiance records, one store per
// gathering level, shared by the caches of every render thread.
//
// A record keeps the irradiance gathered at a point with its validity radius R and
// lives at the first node of its path narrower than four times its insertion size
// (3.75 a R), so a lookup visits only the nodes whose boxes, grown by a quarter of
// their parent's side, hold the request point. A lookup weighs each record by how
// far the request lies from it in position and normal (the error e, against the
// accuracy a); the records at full validity (e < a) decide whether the store
// answers at all.
//
// Threads: every store has one reader-writer lock. The cache takes it shared for an
// interpolation and exclusive for the neighbour clamping and the insertion that
// follows it (both under one lock); the functions below take no lock themselves.
//
// Tiles: while the tiles of one phase of a pass run side by side, the records each
// tile makes wait in `pending` rather than in the trees, and go in when the phase has
// ended, tile by tile in the order of their keys. No tile then reads a record that a
// tile of its own phase made: what a tile reads does not depend on how far the
// others got, so a render makes the same records on any number of threads. (Tiles
// that could see each other's records as they came made more of them, smaller, and
// read the Cornell box's ceiling 5 % darker on two threads than on one.)
// The minimum insertion sizes are written while stores are built, before any render
// thread starts.
#pragma once

#include "core/math/transform.h"
#include "core/math/vec3.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace x {

struct IrradianceRecord {
    vec3 position;
    vec3 normal;
    float irradiance[3];
    float inverse_radius;
};
static_assert(sizeof(IrradianceRecord) == 10 * sizeof(float));

struct IrradianceGradientRecord {
    vec3 position;
    vec3 normal;
    float irradiance[3];
    // Change of (red, green, blue) per unit of x, then of y, then of z.
    float translational[9];
    // The x components for (red, green, blue), then the y, then the z components.
    float rotational[9];
    float inverse_radius;
};
static_assert(sizeof(IrradianceGradientRecord) == 28 * sizeof(float));

// What a lookup accumulates.
struct IrradianceQuery {
    vec3 position;
    vec3 normal;
    float sum[3] = {0, 0, 0};
    float weight = 0;
    // -1 in interpolations; the new record's inverse radius in a clamping pass.
    float neighbour_inverse_radius = -1;
    float accuracy = 0;
    float fade_end = 0;
    float fade_slope = 0;
    // Records that passed at full validity.
    std::uint32_t count = 0;

    void start(const vec3& p, const vec3& n, float a);
};

// The normal-error constant 0.09 / (1 - cos 10 degrees): a normal 10 degrees off
// costs an error of 0.3.
inline constexpr float irradiance_normal_error = 5.924074f;
// The floor of the errors that gradient records are weighed by.
inline constexpr float irradiance_error_floor = 0.00001f;

template <class Record>
struct IrradianceCacheNode {
    std::uint32_t child_count = 0;
    IrradianceCacheNode* children[8] = {};
    IrradianceCacheNode* parent = nullptr;
    vec3 min{0, 0, 0};
    vec3 max{0, 0, 0};
    std::vector<Record> records;

    IrradianceCacheNode() = default;
    IrradianceCacheNode(const IrradianceCacheNode&) = delete;
    IrradianceCacheNode& operator=(const IrradianceCacheNode&) = delete;
    ~IrradianceCacheNode() { free_children(); }

    void free_children();
    // The scene box as a cube anchored at its minimum, of the largest extent, with a
    // margin of 0.00001 of the side (0.00001 itself for a point) on every side;
    // every child and record is dropped.
    void reset_root(const vec3& box_min, const vec3& box_max);
    // Appends the record at the first node of its path narrower than four times
    // the insertion size, splitting leaves on the way.
    void insert(const Record& record, float size);
    // Records in this node and its descendants.
    std::size_t record_count() const;
};

using IrradianceTree = IrradianceCacheNode<IrradianceRecord>;
using IrradianceGradientTree = IrradianceCacheNode<IrradianceGradientRecord>;

// The accumulating walks (plain and gradient records) and the clamping pass.
void lookup(const IrradianceTree& node, IrradianceQuery& query);
void lookup_gradient(const IrradianceGradientTree& node, IrradianceQuery& query);
// Before inserting a record of the query's position, normal and inverse radius
// (also passed in `inverse_radius`, which may grow): records within the query's
// accuracy shrink the new radius or their own, whichever reaches past the other.
void clamp_radii(IrradianceTree& root, const IrradianceQuery& query, float& inverse_radius);
// The same test over a tree that others read (a tile's phase): only the new radius
// shrinks; the tree's records are clamped when the tile's records settle.
void clamp_new_radius(const IrradianceTree& root, const IrradianceQuery& query, float& inverse_radius);

// The error of a record for a request: the larger of 0.4 |d| / R and the normal
// term; -1 when the request lies behind the record's plane (skipped).
float record_error(const vec3& position, const vec3& normal, float inverse_radius, const IrradianceQuery& query);

// The records one tile made during a phase, in the order it made them.
struct PendingTile {
    std::uint64_t key = 0;
    std::vector<IrradianceRecord> plain;
    std::vector<IrradianceGradientRecord> gradient;
};

struct IrradianceStore {
    IrradianceTree plain;
    IrradianceGradientTree gradient;
    // Lower bounds of the insertion size of each tree: 0.02 until the store is
    // built for a render, then 0.005.
    float plain_minimum_size = 0.02f;
    float gradient_minimum_size = 0.02f;
    mutable std::shared_mutex lock;
    // The tiles of the phase under way (see Tiles above), under the exclusive lock.
    std::vector<PendingTile> pending;

    // A store in an empty handle.
    static void ensure(std::shared_ptr<IrradianceStore>& handle);

    // The weighted mean of the records around the frame's origin for the normal
    // along its third axis; false (out untouched) when fewer than one record is at
    // full validity. `more`, when given, is a second tree whose records count as
    // well (a tile's own).
    static bool interpolate(const IrradianceTree& root, const transform& frame, float out[3], float accuracy,
                            const IrradianceTree* more = nullptr);
    static bool interpolate_gradient(const IrradianceGradientTree& root, const transform& frame, float out[3],
                                     float accuracy, const IrradianceGradientTree* more = nullptr);
};

}  // namespace x
