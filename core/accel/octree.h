// x::OctreeMesh: the spatial index of the octree environment. An indirect surface
// (type 25) over a triangle mesh and a list of instances (other octrees placed by a
// frame), with an octree of cubic cells built over both. Leaves list the triangles and
// instances that overlap their cell; every node knows its six face neighbours and a
// content box, so that a walk goes from leaf to leaf along a ray without a stack. Fresh
// closest-hit and any-hit rays over a mesh without instances walk down instead, from the
// root through the boxes of each node's eight children tested at once (kept in bytes on
// a grid of the node's cell), with a stack of the children still to visit.
// Optionally a copy of each triangle's corners (x::TriangleCorners) stands in for the
// mesh, which the environment may then drop.
//
// Per-thread state (which triangles and instances a ray has already tested) lives in
// 16-bit stamp mailboxes indexed by the render thread number: any number of threads
// walk one octree at once without a lock. Thread numbers at or above the count given
// to set_thread_count find nothing.
//
// Layout (ours, for a 64-bit build): nodes are numbered, not pointed at. The walk reads
// one 32-bit link word per node (a small array that stays in cache), one 64-byte record
// and one 48-byte record of its children's boxes per inner node, and the leaves' object
// lists packed into one array; a leaf's cell and neighbours are derived from its
// parent's record exactly as the build derived them, and its box is its parent's grid's.
#pragma once

#include "core/geometry/shapes/indirect_surface.h"
#include "core/base/iconnector.h"
#include "core/math/transform.h"
#include "core/base/xarray.h"
#include "core/accel/octree_storage.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

// The walk's own steps, called only from within the library: bound at its link, so that
// its calls go straight to them (no lookup through the symbol table per query) and may
// be inlined.
#if defined(__GNUC__)
#define OXEL_OCTREE_INTERNAL __attribute__((visibility("hidden")))
#else
#define OXEL_OCTREE_INTERNAL
#endif

namespace x {

// Stamps over n objects for one thread. An object counts as tested in the current pass
// when its stamp is not below the current stamp; bit 15 of a stamp excludes the object
// for good (it is never below a current stamp, which runs from 1 to 0x7fff).
struct alignas(64) OctreeMailbox {
    array<std::uint16_t> stamps;
    std::uint16_t stamp = 0;
    // Whether the thread's walks look ahead (see OctreeMesh::run_walk): walks into the
    // current round, the way chosen for its rest, and the nanoseconds each way took in
    // the round's trial.
    bool look_ahead = true;
    // A mesh tested whole answered a fresh ray without starting a pass: the next walk
    // starts one even when it continues a ray.
    bool pass_owed = false;
    std::uint32_t round_walks = 0;
    std::int64_t trial_time[2] = {0, 0};
    // The triangles a pass met, each in the slot of its low bits as (stamp << 32) | triangle,
    // for a mesh whose stamps no longer fit a core's own caches; empty otherwise. A slot
    // that holds another triangle of the pass sends the lookup on to the stamps, where the
    // triangle it held is written as it gives up the slot, so the stamps are read only
    // where two triangles of one pass share a slot (there too an exclusion bit is read;
    // the walks set none).
    array<std::uint64_t> recent;
    static constexpr std::size_t recent_slots = 4096;

    // Starts a pass over n objects: a short mailbox grows (old stamps cleared to their
    // exclusion bit, new ones 0, stamp 1); otherwise, for a new pass, the stamp is
    // advanced, clearing every stamp (exclusion bits kept) when it was 0x7fff.
    void begin(std::size_t n, bool new_pass = true);
    void clear() noexcept;
    // Gives the mailbox its recent slots (kept until empty()).
    void keep_recent();
    // Frees the stamps: no entries, stamp 0.
    void empty() noexcept;
};

// A triangle's corners, copied out of its mesh: a walk reads one record per triangle
// rather than three indices and three vertices elsewhere. The copies are the mesh's own
// floats, so that faces sharing a corner test it alike.
struct TriangleCorners {
    vec3 p[3];
};
static_assert(sizeof(TriangleCorners) == 36);

// Four triangles' corners with one triangle a lane (row 3 j + i: corner j along the
// world's axis i), laid out once at the build for a mesh that is tested whole, so that
// its tests read rows and gather nothing. Lanes from count on repeat lane 0.
struct TrianglePacket {
    alignas(16) float rows[9][4];
    std::uint32_t triangles[4];
    std::uint32_t count;
    // The lanes below count (bit k: lane k).
    std::uint32_t lanes;
};

// The boxes of eight packets, one packet a lane, each widened at the build by
// packet_box_widening of its largest coordinate (a ray adds as much of its origin's):
// a ray that misses a box misses every triangle of its packet by more than the crossing
// test's rounding can move a hit. Lanes past the last packet are empty boxes. The
// eight-lane box pass reads a row in one load, the four-lane one half a row.
struct PacketBoxes {
    alignas(32) float lo[3][8];
    alignas(32) float hi[3][8];
};
constexpr float packet_box_widening = 1.0f / 16384;

// A mesh tested whole as the fused eight-lane queries read it, laid out once at the
// build: its packets, the records of their boxes, and the packets as lanes of those
// records (bit k: packet k; at most 64 packets).
struct OctreeWholeMesh {
    const TrianglePacket* packets = nullptr;
    const PacketBoxes* boxes = nullptr;
    std::uint32_t records = 0;
    std::uint64_t lanes = 0;
};

// Whether the corners span an area (their Gram determinant, worked out in long double,
// is not below DBL_MIN): a triangle that spans none is never hit, and the trees leave it
// out of their cells.
bool spans_area(const vec3& p0, const vec3& p1, const vec3& p2);


// The objects of a leaf (and of a grid cell during the build): triangle numbers first,
// then instance_count instance numbers.
struct OctreeObjectList {
    std::vector<std::uint32_t> objects;
    std::uint32_t instance_count = 0;
};

// One cubic cell as the build made it. The walks read a compact form (see OctreeMesh);
// this whole record is what OctreeMesh::nodes() hands out for inspection.
//
// Nodes are numbered: the root is 0, and the eight children of the inner node of rank
// r (inner nodes ranked in the order their children were made, the root first) are
// 8 r + 1 to 8 r + 8, child c covering the octant whose x, y, z half is the upper one
// when bit 0, 1, 2 of c is set.
struct OctreeNode {
    enum Face { minus_x, plus_x, minus_y, plus_y, minus_z, plus_z };

    vec3 origin;  // minimum corner
    float side = 0;
    // Content box clipped to the cell: minimum corner first when tight (the walks then
    // use it to skip the node), maximum corner first otherwise. A leaf whose box is not
    // tight keeps none (the walks never read it): it reports its cell widened by the
    // margin that content boxes are widened by, maximum corner first.
    vec3 box[2];
    // Face neighbours in the order of Face: the same-size node across the face, or a
    // larger leaf; 0 (the root is nobody's neighbour) on the root's faces.
    std::uint32_t neighbours[6] = {0, 0, 0, 0, 0, 0};
    // An inner node: the number of its child 0.
    std::uint32_t first_child = 0;
    // Odd for a leaf; -1 for a new node.
    std::int32_t id = -1;
    // A leaf's objects: triangle numbers, then instance numbers (null for an empty leaf).
    const std::uint32_t* objects = nullptr;
    std::uint32_t triangle_count = 0;
    std::uint32_t instance_count = 0;

    bool is_leaf() const noexcept { return (id & 1) != 0; }
    bool box_is_tight() const noexcept {
        return box[0].x + box[0].y + box[0].z < box[1].x + box[1].y + box[1].z;
    }
    // The content box whatever its order.
    void content_box(vec3& lo, vec3& hi) const noexcept;
};

// What a walk reads about an inner node, in one cache line: its cell, its content box
// and its neighbours. A leaf's cell and neighbours follow from its parent's record
// (see OctreeMesh), so leaves have none.
struct alignas(64) OctreeInnerRecord {
    vec3 origin;
    float side = 0;
    vec3 box[2];
    std::uint32_t neighbours[6] = {0, 0, 0, 0, 0, 0};
};
static_assert(sizeof(OctreeInnerRecord) == 64);

// The content boxes of an inner node's eight children, as the walks read them (the
// leaves keep no box of their own): per axis a byte for the minimum and one for the
// maximum, on a grid over the node's cell widened a little on every side (see
// octree_layout.h), each rounded further out than the box reaches, so that a test of the
// grid's box that rounds by a few units in the last place still meets every ray that
// meets the content box. Rows: minimum x, y, z, then maximum x, y, z; lane c: child c. A
// child with nothing to test has its minimum above its maximum.
struct alignas(16) OctreeChildBoxes {
    std::uint8_t rows[6][8];
};
static_assert(sizeof(OctreeChildBoxes) == 48);

class OctreeMesh;
struct LineShear;

struct OctreeInstance {
    iconnector<OctreeMesh> octree;
    // The flattened model's frame, owned by the environment's model list.
    const transform* frame = nullptr;
    // The environment face index of the instance's first triangle.
    std::int32_t first_face = 0;
    std::int32_t model_index = -1;
};

struct OctreeSharedData {
    array<OctreeMailbox> mailboxes;
    // One record per piece of the held surface, indexed by triangle number.
    OctreeBuffer<TriangleCorners> cache;
    // Without cache records: the held mesh's vertex and triangle index arrays.
    const float* vertices = nullptr;
    const std::uint32_t* indices = nullptr;
};

// A triangle hit handed to a hit filter.
struct OctreeHitCandidate;
using OctreeHitFilter = bool (*)(OctreeHitCandidate* candidate);
struct OctreeHitCandidate {
    OctreeHitFilter filter = nullptr;
    // -1 for the octree's own triangles, else the instance's position in the list.
    std::int32_t instance = -1;
    std::uint32_t triangle = 0;
    float t = 0;
    // Its sign is that of the ray direction's dot product with the triangle normal.
    float facing = 0;
    // Weights of the second and third vertex.
    float u = 0;
    float v = 0;
    void* context = nullptr;
};

// A hit put to a filter: true when the filter accepts it.
inline bool ask_filter(OctreeHitFilter filter, void* context, std::int32_t instance, std::uint32_t triangle, float t,
                       float u, float v, float facing) {
    OctreeHitCandidate candidate;
    candidate.filter = filter;
    candidate.instance = instance;
    candidate.triangle = triangle;
    candidate.t = t;
    candidate.facing = facing;
    candidate.u = u;
    candidate.v = v;
    candidate.context = context;
    return filter(&candidate);
}

// The triangles a closest-hit walk leaves out, where a new ray leaves one or two hit
// points: a triangle by its number (none: no_triangle), and any triangle crossed within
// a rounding distance of such a point (its square given), the distance measured from
// origin + direction t. A walk that knows them needs no filter, so that its limit
// tightens at every hit it keeps.
struct OctreeExclusion {
    static constexpr std::uint32_t no_triangle = 0xffffffffu;
    std::uint32_t triangles[2] = {no_triangle, no_triangle};
    vec3 points[2];
    float near2[2] = {-1, -1};
    unsigned count = 0;

    void add(std::uint32_t triangle, const vec3& point, float near) {
        triangles[count] = triangle;
        points[count] = point;
        near2[count] = near * near;
        ++count;
    }
    bool excludes(std::uint32_t triangle, const Ray& ray, float t) const {
        for (unsigned k = 0; k < count; ++k) {
            if (triangles[k] == triangle) return true;
            const vec3 e = ray.origin + ray.direction * t - points[k];
            if (dot(e, e) <= near2[k]) return true;
        }
        return false;
    }
};

class OctreeMesh : public IndirectSurface {
public:
    // Build parameters that the environment passes by default.
    static constexpr float default_volume_fraction = 1e-12f;
    static constexpr float default_small_node_fraction = 1e-6f;

    OctreeMesh();
    ~OctreeMesh() override;
    OctreeMesh(const OctreeMesh&) = delete;
    OctreeMesh& operator=(const OctreeMesh&) = delete;

    // --- structure and build ---
    // n triangle and n instance mailboxes, here and in every sub-octree.
    void set_thread_count(std::uint32_t n);
    // Appends an instance of the geometry placed by the frame (which must outlive the
    // build); instances of the same geometry share one sub-octree, built here.
    void add_instance(const iconnector<surface>& geometry, const transform* frame, std::int32_t model_index,
                      std::int32_t first_face, std::uint32_t instance_limit, std::uint32_t per_cell_limit,
                      std::uint32_t depth_budget, float volume_fraction, float small_node_fraction);
    // Rebuilds the tree over the held surface's triangles and the instances; false when
    // neither has a bounding box (or when the tree would not fit its 32-bit numbering).
    bool build(std::uint32_t instance_limit, std::uint32_t per_cell_limit, std::uint32_t depth_budget,
               float volume_fraction, float small_node_fraction, bool with_cache);
    // The threads a build may use (0, the default: every hardware thread for a mesh of
    // 65,536 triangles or more, one below). The tree is the same whatever the count.
    void set_build_threads(std::uint32_t n) noexcept { build_threads_ = n; }
    // A mesh of at most this many triangles and no instances is tested whole, four
    // triangles at a time, rather than walked: there the walk's steps and marks cost more
    // than the tests they spare. Read by the next build; 0 walks every mesh.
    static constexpr std::uint32_t default_whole_mesh_limit = 64;
    static constexpr std::uint32_t max_whole_mesh_limit = 256;
    void set_whole_mesh_limit(std::uint32_t n) noexcept {
        whole_mesh_limit_ = n < max_whole_mesh_limit ? n : max_whole_mesh_limit;
    }
    bool tests_whole() const noexcept { return !packets_.empty(); }
    // Whether whole-mesh tests take eight lanes at a time (two packets, eight packet
    // boxes) rather than four: on by default where the processor has AVX2. The answers are
    // the same either way, to the bit. Set before renders, not during one; returns
    // whether eight lanes are now in use (never without AVX2).
    static bool use_wide_lanes(bool wanted);
    static bool wide_lanes() noexcept;
    // Empties the octree: no tree, no cache, no instances, nothing held.
    void release();
    void ensure_shared_data();

    bool is_built() const noexcept { return !links_.empty(); }
    std::int32_t type_number() const override { return 25; }
    // The larger of the cache record count and the held surface's piece count.
    std::uint32_t piece_count() const override;
    // Built: the root's content box. Otherwise the held surface's box joined with the
    // instances' world boxes.
    bool bounding_box(vec3& min, vec3& max) const override;

    // Nodes (the root not counted) and non-empty leaves, sub-octrees counted once.
    std::uint32_t count_nodes() const;
    std::uint32_t count_leaves() const;
    // Triangles, an instanced octree counted once per instance.
    std::uint32_t count_triangles() const;
    // Bytes held by this octree and its sub-octrees (one level): the walk's node and
    // leaf arrays and the cache records (or, without them, 12 bytes per vertex and per
    // triangle of the held mesh).
    std::size_t memory_bytes() const;

    // Cells per axis of a build grid over so many triangles and instances: 2 while the
    // larger of triangles / per-cell limit and instances / instance limit is below
    // 2^1.5, doubling with every factor 8, at most 64.
    static std::uint32_t grid_size(std::size_t triangles, std::size_t instances, std::uint32_t instance_limit,
                                   std::uint32_t per_cell_limit);

    // The root as the build made it (an empty leaf when not built), and every node in
    // number order: for inspection, not for walks.
    OctreeNode root() const;
    std::vector<OctreeNode> nodes() const;
    const array<OctreeInstance>& instances() const noexcept { return instances_; }
    // How far around a cell the end point of a walk ends it (see end_widening_).
    float end_widening() const noexcept { return end_widening_; }
    const array<iconnector<OctreeMesh>>& sub_octrees() const noexcept { return sub_octrees_; }
    const OctreeSharedData* shared_data() const noexcept { return shared_.empty() ? nullptr : shared_.get(); }
    bool has_cache() const noexcept { return shared_data() && !shared_data()->cache.empty(); }

    // --- walks (one thread per thread number) ---
    // The closest hit that the filter accepts (a null filter accepts every hit). limit
    // in: above 0 the largest t to consider, else the ray's own extent; out: the hit's t.
    // parameter: (1 - u - v, u, triangle, flags 1), for a triangle of instance i flags
    // 1 + (i + 1) 2; hit_point in the caller's coordinates.
    bool find_closest_hit(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point, float& limit,
                          OctreeHitFilter filter, void* context, std::int32_t instance, bool new_ray,
                          std::uint32_t thread);
    // The closest hit of a triangle of this octree's own mesh (no instances) that the
    // exclusion leaves in, as find_closest_hit with a filter that refuses exactly those.
    bool find_closest_hit_excluding(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point, float& limit,
                                    const OctreeExclusion& exclusion, std::uint32_t thread);
    // Whether any triangle blocks the segment (or the ray, when open beyond).
    bool find_any_hit(const Ray& ray, SurfaceParameter& parameter, bool new_ray, std::uint32_t thread);
    // Whether a triangle of this octree's own mesh (no instances) that the exclusion
    // leaves in crosses the fresh segment (or ray): the answer of visit_hits_any_order
    // with a filter that accepts exactly those, each crossing through an edge counted on
    // one face as visits count it.
    bool find_any_hit_excluding(const Ray& ray, const OctreeExclusion& exclusion, std::uint32_t thread);
    // Hands every hit to the filter in walk order; true when the filter stopped the walk.
    bool visit_hits(const Ray& ray, OctreeHitFilter filter, void* context, std::int32_t instance, bool new_ray,
                    std::uint32_t thread);
    // As visit_hits for a fresh ray, for a filter whose answer cannot depend on the order
    // of the hits (it ends the walk at the first hit it accepts and refuses the others
    // without a trace): a mesh tested whole hands each hit over as its packet finds it,
    // rather than all of them nearest first once every packet is tested.
    bool visit_hits_any_order(const Ray& ray, OctreeHitFilter filter, void* context, std::uint32_t thread);
    // The closest hit of any triangle (cache records required); excluded triangles
    // (stamp bit 15) are skipped.
    bool find_closest_hit_unfiltered(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point, float& limit,
                                     bool new_ray, std::uint32_t thread);
    // Room for the batch walks of one thread: grown to the largest batch and reused, so
    // that only a batch larger than every one before allocates.
    class BatchRoom {
    public:
        BatchRoom() = default;
        ~BatchRoom();
        BatchRoom(const BatchRoom&) = delete;
        BatchRoom& operator=(const BatchRoom&) = delete;

    private:
        friend class OctreeMesh;
        struct Lane;
        void reserve(std::size_t n);
        Lane* lanes_ = nullptr;
        std::size_t capacity_ = 0;
        // Rays still walking, as (leaf offset << 32 | ray number) while they are grouped.
        std::vector<std::uint64_t> order_;
    };
    // Rays from one origin along n directions (open beyond): the closest hit of each, as
    // find_closest_hit_unfiltered finds it, with rays that stand in the same leaf tested
    // together, four against each triangle. A miss has piece -1. Returns the hits.
    std::uint32_t find_closest_hits_from_origin(std::uint32_t n, const vec3& origin, const vec3* directions,
                                                SurfaceParameter* parameters, vec3* hit_points, BatchRoom& room,
                                                std::uint32_t thread);
    // Segments from one origin to n end points: whether each is blocked (as find_any_hit
    // answers), 1 or 0 in occluded. Returns the blocked ones.
    std::uint32_t find_any_hits_from_origin(std::uint32_t n, const vec3& origin, const vec3* ends,
                                            std::uint8_t* occluded, BatchRoom& room, std::uint32_t thread);
    using FaceFunction = bool (*)(std::uint32_t face_offset, void* user);
    // Calls f for the triangles first <= T < end of every leaf within the radius of the
    // point (each once); returns the number of true answers.
    std::uint32_t query_faces_near_point(const vec3& point, float radius, FaceFunction f, std::uint32_t first,
                                         std::uint32_t end, void* user, std::uint32_t thread);

private:
    struct Build;
    struct Grid {
        std::vector<OctreeObjectList>* cells;
        std::size_t first;
        std::uint32_t level;
    };
    struct Limits {
        std::uint32_t instance_limit, per_cell_limit;
        float min_cell_volume, small_node_volume;
        // Threads of the build.
        unsigned threads = 1;
    };
    struct Walker;
    struct Walk;
    // The start every ray query shares: the root entry, the thread's mailbox for a new
    // pass and the triangle data (cache_only: no vertex arrays); false when the ray
    // cannot enter.
    OXEL_OCTREE_INTERNAL bool begin_walk(Walk& w, const Ray& ray, float entry_limit, bool new_ray,
                                         std::uint32_t thread, bool cache_only = false);
    // Where a closest-hit walk may stop: the given limit, else the segment's end
    // (none for a ray open beyond it).
    OXEL_OCTREE_INTERNAL static void set_walk_limit(Walk& w, const Ray& ray, float limit);

    void fetch_triangle(std::uint32_t i, vec3* p) const;
    static void append_object(OctreeObjectList& cell, std::uint32_t number, bool instance);
    void make_leaf(Build& b, std::uint32_t node, const OctreeObjectList& list);
    // A build thread's scratch: its mailboxes over triangles and instances, the cells of
    // the grids it nests inside grid cells, and the end widening its grids allow.
    struct Scratch;
    struct Task;
    void subdivide_node(Build& b, std::uint32_t node, const vec3& min, const vec3& max, OctreeObjectList& list,
                        const Limits& limits, std::uint32_t depth_budget);
    bool bin_into_grid(const vec3& min, const vec3& max, const OctreeObjectList& list, const Limits& limits,
                       Grid& grid, Scratch& scratch, unsigned threads = 1);
    // The distinct triangles (returned) and instances of a block of grid cells. Counting
    // stops once either count is above its limit: all a block that large is asked is that.
    std::size_t count_distinct(Scratch& scratch, const Grid& grid, const std::uint32_t* lo, const std::uint32_t* hi,
                               const Limits& limits, std::size_t& instances);
    void build_from_grid(Build& b, std::uint32_t node, Scratch& scratch, const vec3& min, const vec3& max,
                         const std::uint32_t* lo, const std::uint32_t* hi, const Grid& grid, const Limits& limits,
                         std::uint32_t depth_budget);
    // The top levels of the tree under a grid, down to `levels` below the node and
    // further where a block lists more than `heavy` entries, split as build_from_grid
    // splits them; the blocks left over become tasks, in the order in which
    // build_from_grid would reach them.
    void plan_tasks(Build& b, std::uint32_t node, Scratch& scratch, const vec3& min, const vec3& max,
                    const std::uint32_t* lo, const std::uint32_t* hi, const Grid& grid, const Limits& limits,
                    int levels, std::size_t heavy, std::vector<Task>& tasks);
    std::uint32_t add_children(Build& b, std::uint32_t node);
    // Neighbours and content boxes of the subtree. With a plan, the subtrees `levels`
    // below the node are left to the plan (to be linked on several threads) and the
    // boxes of the levels above them to afterwards.
    struct LinkPlan;
    void link_neighbours(Build& b, std::uint32_t node, const std::uint32_t* neighbours, int levels = 0,
                         LinkPlan* plan = nullptr);
    void inner_box(Build& b, std::uint32_t node);
    // A leaf's content box, from the objects it is being made of.
    void leaf_box(Build& b, std::uint32_t node, const OctreeObjectList& list) const;
    // The walk's form of the tree, the leaves' words copied on up to `threads` threads.
    bool flatten(Build& b, unsigned threads);
    void clear_tree() noexcept;
    bool instance_world_box(const OctreeInstance& instance, vec3& min, vec3& max) const;
    bool enter_root(const Ray& ray, float limit, vec3& entry) const;
    OctreeMailbox* thread_mailbox(std::uint32_t thread);
    OctreeMailbox* thread_instance_mailbox(std::uint32_t thread);

    // The grid walk of a fresh ray over a mesh without instances, for closest hits, any
    // hit and visits in any order: from the root down through the children's boxes,
    // eight tested at once, with a stack, the leaves whose boxes the ray's segment meets
    // in the order the ray reaches their cells (the order of the cell walk, which visits
    // in walk order keep).
    template <int Mode>
    OXEL_OCTREE_INTERNAL bool wide_walk(Walk& w);
    // The same with the boxes tested in eight lanes, compiled for the processors that
    // have them, and the body both share.
    template <int Mode>
    OXEL_OCTREE_INTERNAL bool wide_walk_eight(Walk& w);
    template <int Mode, bool Eight>
    OXEL_OCTREE_INTERNAL bool wide_walk_in(Walk& w);
    // The walk, looking Ahead cells ahead of the tests (1: none).
    template <int Mode, std::size_t Ahead>
    OXEL_OCTREE_INTERNAL bool walk(Walk& w);
    // The walk the faster way for this thread of late.
    template <int Mode>
    OXEL_OCTREE_INTERNAL bool run_walk(Walk& w);
    template <bool Closest>
    std::uint32_t walk_batch(std::uint32_t n, BatchRoom& room, const std::uint16_t* stamps);
    void test_lanes(const TriangleCorners* cache, const std::uint16_t* stamps, const std::uint32_t* leaf,
                    BatchRoom::Lane* const* lanes, unsigned count, bool closest) const;
    void prefetch_tests(const Walk& w, std::uint32_t leaf) const;
    template <int Mode>
    OXEL_OCTREE_INTERNAL bool test_leaf(Walk& w, const std::uint32_t* leaf);
    template <int Mode>
    OXEL_OCTREE_INTERNAL bool test_whole(Walk& w);
    // Whether the queries of fresh rays go to the fused whole-mesh tests of eight lanes.
    OXEL_OCTREE_INTERNAL bool whole_fused() const noexcept;
    // find_closest_hit_excluding by the general path.
    OXEL_OCTREE_INTERNAL bool walk_closest_excluding(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point,
                                                     float& limit, const OctreeExclusion& exclusion,
                                                     std::uint32_t thread);
    OXEL_OCTREE_INTERNAL bool visit(const Ray& ray, OctreeHitFilter filter, void* context, std::int32_t instance, bool new_ray,
               std::uint32_t thread, bool any_order);
    // visit by the general path.
    OXEL_OCTREE_INTERNAL bool walk_visit(const Ray& ray, OctreeHitFilter filter, void* context, std::int32_t instance,
                                         bool new_ray, std::uint32_t thread, bool any_order);
    void make_packets(const std::vector<std::uint32_t>& triangles);

    // Threads of a build; 0: every hardware thread.
    std::uint32_t build_threads_ = 0;
    std::uint32_t whole_mesh_limit_ = default_whole_mesh_limit;
    // The whole mesh in packets of neighbouring triangles (empty: the mesh is walked),
    // and their boxes, four packets to a record.
    std::vector<TrianglePacket> packets_;
    std::vector<PacketBoxes> packet_boxes_;
    // The fused whole-mesh queries' view of the packets, set by a build that leaves at
    // most 64 packets and triangle data to test (no records otherwise).
    OctreeWholeMesh whole_;
    // A bound on the cells one walk can pass through, against endless walks from
    // rounding at cell faces.
    std::size_t walk_limit_ = 0;
    // How far around a cell a walk's end point still ends it: the library epsilon, or
    // less when the build made cells finer than 16 epsilon (see octree_layout.h).
    float end_widening_ = 0;
    // The triangle count of the last build: the size of every triangle mailbox.
    std::uint32_t triangles_ = 0;
    // Where the build reads triangle corners: the held mesh's arrays, or the held
    // surface's faces.
    const float* fetch_vertices_ = nullptr;
    const std::uint32_t* fetch_indices_ = nullptr;

    // The compact tree the walks read. links_ holds one word per node: bit 0 set for a
    // leaf, bit 1 set when the content box is tight, and above them the inner node's
    // rank (its record in inner_, its children 8 rank + 1 to 8 rank + 8) or the leaf's
    // offset in leaf_words_ (0 for an empty leaf). A leaf there is its counts and its
    // object numbers (see leaf_objects in octree_layout.h). A leaf's cell and neighbours
    // follow from its parent's record the way the build derived them, so that the walk
    // needs no record to step between siblings; its box is in its parent's child boxes.
    OctreeBuffer<std::uint32_t> links_;
    OctreeBuffer<OctreeInnerRecord> inner_;
    OctreeBuffer<std::uint32_t> leaf_words_;
    std::uint32_t leaf_count_ = 0;
    // The children's boxes of every inner node, by rank, and whether the grid walk may
    // go through them (every box fitted its grid, and the tree is shallow enough for
    // its stack).
    OctreeBuffer<OctreeChildBoxes> child_boxes_;
    bool wide_walk_ = false;
    // The root's cell and content box (the root of a leaf-only tree has no record).
    vec3 root_origin_;
    float root_side_ = 0;
    vec3 root_box_[2];

    iconnector<OctreeSharedData> shared_;
    array<OctreeMailbox> instance_mailboxes_;
    array<OctreeInstance> instances_;
    array<iconnector<OctreeMesh>> sub_octrees_;
};

}  // namespace x

// An empty octree handle reads as an octree that is never built and never hit.
OXEL_DEFAULT_INSTANCE(x::OctreeMesh)
OXEL_DEFAULT_INSTANCE(x::OctreeSharedData)
