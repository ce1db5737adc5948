// x::OctreeMesh: the spatial index of the octree environment. An indirect surface
// (type 25) over a triangle mesh and a list of instances (other octrees placed by a
// frame), with an octree of cubic cells built over both. Leaves list the triangles and
// instances that overlap their cell; every node knows its six face neighbours and a
// content box, so that a walk goes from leaf to leaf along a ray without a stack.
// Optionally one precomputed plane record per triangle (x::TriangleCacheRecord) stands
// in for the mesh, which the environment may then drop.
//
// Per-thread state (which triangles and instances a ray has already tested) lives in
// 16-bit stamp mailboxes indexed by the render thread number: any number of threads
// walk one octree at once without a lock. Thread numbers at or above the count given
// to set_thread_count find nothing.
//
// On 64-bit an inner node holds the address of its first child itself (the eight
// children are consecutive in the node pool), so descent reads no separate link word.
#pragma once

#include "core/indirect_surface.h"
#include "core/iconnector.h"
#include "core/transform.h"
#include "core/xarray.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace x {

// Stamps over n objects for one thread. An object counts as tested in the current pass
// when its stamp is not below the current stamp; bit 15 of a stamp excludes the object
// for good (it is never below a current stamp, which runs from 1 to 0x7fff).
struct alignas(64) OctreeMailbox {
    array<std::uint16_t> stamps;
    std::uint16_t stamp = 0;

    // Starts a pass over n objects: a short mailbox grows (old stamps cleared to their
    // exclusion bit, new ones 0, stamp 1); otherwise, for a new pass, the stamp is
    // advanced, clearing every stamp (exclusion bits kept) when it was 0x7fff.
    void begin(std::size_t n, bool new_pass = true);
    void clear() noexcept;
    // Frees the stamps: no entries, stamp 0.
    void empty() noexcept;
};

// The plane of a triangle and two planes giving its barycentric weights: for a point p
// of the plane, u . p + u0 is the weight of the second vertex and v . p + v0 that of
// the third. A degenerate triangle gives u = v = -1 everywhere.
struct TriangleCacheRecord {
    vec3 n;
    float d;
    vec3 u;
    float u0;
    vec3 v;
    float v0;

    // Fills the record of the triangle p0, p1, p2; false for a degenerate one (whose
    // record is then the degenerate record).
    bool set(const vec3& p0, const vec3& p1, const vec3& p2);
    void set_degenerate();
};
static_assert(sizeof(TriangleCacheRecord) == 48);

// The objects of a leaf: triangle numbers first, then instance_count instance numbers.
struct OctreeObjectList {
    array<std::uint32_t> objects;
    std::uint32_t instance_count = 0;
};

// One cubic cell, 128 bytes on a 128-byte boundary: what the descent, the skip test
// and a leaf's tests read lies in the first line, the neighbour links in the second.
struct alignas(128) OctreeNode {
    enum Face { minus_x, plus_x, minus_y, plus_y, minus_z, plus_z };

    vec3 origin;  // minimum corner
    float side = 0;
    // Content box clipped to the cell: minimum corner first when tight (the walks then
    // use it to skip the node), maximum corner first otherwise.
    vec3 box[2];
    // A leaf: its object list (null when empty). An inner node: its first child.
    void* link = nullptr;
    // A leaf's object numbers (those of its list), read without going through the list.
    const std::uint32_t* objects = nullptr;
    // Odd for a leaf; -1 for a new node.
    std::int32_t id = -1;
    std::uint32_t triangle_count = 0;
    // Face neighbours in the order of Face: the same-size node across the face, or a
    // larger leaf; null on the root's faces.
    OctreeNode* neighbours[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    std::uint32_t instance_count = 0;

    bool is_leaf() const noexcept { return (id & 1) != 0; }
    OctreeNode* children() const noexcept { return static_cast<OctreeNode*>(link); }
    const OctreeObjectList* list() const noexcept { return static_cast<const OctreeObjectList*>(link); }
    bool box_is_tight() const noexcept {
        return box[0].x + box[0].y + box[0].z < box[1].x + box[1].y + box[1].z;
    }
    // The content box whatever its order.
    void content_box(vec3& lo, vec3& hi) const noexcept;
};
static_assert(sizeof(OctreeNode) == 128);

class OctreeMesh;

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
    array<TriangleCacheRecord> cache;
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

// Fixed-size blocks chained together, freed as a whole.
template <class T, std::size_t N>
class OctreePool {
public:
    struct Block {
        std::size_t count = 0;
        T items[N];
        Block* next = nullptr;
    };

    OctreePool() = default;
    OctreePool(const OctreePool&) = delete;
    OctreePool& operator=(const OctreePool&) = delete;
    ~OctreePool() { free(); }

    bool exists() const noexcept { return first_ != nullptr; }
    void start() {
        if (!first_) first_ = current_ = new Block();
    }
    // n consecutive items in one block (n divides N).
    T* take(std::size_t n) {
        start();
        if (current_->count + n > N) {
            if (!current_->next) current_->next = new Block();
            current_ = current_->next;
        }
        T* t = current_->items + current_->count;
        current_->count += n;
        return t;
    }
    void free() noexcept {
        for (Block* b = first_; b;) {
            Block* next = b->next;
            delete b;
            b = next;
        }
        first_ = current_ = nullptr;
    }
    std::size_t items() const noexcept {
        std::size_t n = 0;
        for (Block* b = first_; b; b = b->next) n += b->count;
        return n;
    }
    std::size_t blocks() const noexcept {
        std::size_t n = 0;
        for (Block* b = first_; b; b = b->next) ++n;
        return n;
    }
    template <class F>
    void for_each(F&& f) const {
        for (Block* b = first_; b; b = b->next)
            for (std::size_t i = 0; i < b->count; ++i) f(b->items[i]);
    }

private:
    Block* first_ = nullptr;
    Block* current_ = nullptr;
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
    // neither has a bounding box.
    bool build(std::uint32_t instance_limit, std::uint32_t per_cell_limit, std::uint32_t depth_budget,
               float volume_fraction, float small_node_fraction, bool with_cache);
    // Empties the octree: no tree, no cache, no instances, nothing held.
    void release();
    void ensure_shared_data();

    bool is_built() const noexcept { return nodes_.exists(); }
    std::int32_t type_number() const override { return 25; }
    // The larger of the cache record count and the held surface's piece count.
    std::uint32_t piece_count() const override;
    // Built: the root's content box. Otherwise the held surface's box joined with the
    // instances' world boxes.
    bool bounding_box(vec3& min, vec3& max) const override;

    // Nodes and leaves allocated (the root not counted), sub-octrees counted once.
    std::uint32_t count_nodes() const;
    std::uint32_t count_leaves() const;
    // Triangles, an instanced octree counted once per instance.
    std::uint32_t count_triangles() const;
    // Bytes held by this octree and its sub-octrees (one level): node and list blocks,
    // the leaves' number storage, and the cache records (or, without them, 12 bytes per
    // vertex and per triangle of the held mesh).
    std::size_t memory_bytes() const;

    // Cells per axis of a build grid over so many triangles and instances: 2 while the
    // larger of triangles / per-cell limit and instances / instance limit is below
    // 2^1.5, doubling with every factor 8, at most 64.
    static std::uint32_t grid_size(std::size_t triangles, std::size_t instances, std::uint32_t instance_limit,
                                   std::uint32_t per_cell_limit);

    const OctreeNode& root() const noexcept { return root_; }
    const array<OctreeInstance>& instances() const noexcept { return instances_; }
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
    // Whether any triangle blocks the segment (or the ray, when open beyond).
    bool find_any_hit(const Ray& ray, SurfaceParameter& parameter, bool new_ray, std::uint32_t thread);
    // Hands every hit to the filter in walk order; true when the filter stopped the walk.
    bool visit_hits(const Ray& ray, OctreeHitFilter filter, void* context, std::int32_t instance, bool new_ray,
                    std::uint32_t thread);
    // The closest hit of any triangle (cache records required); excluded triangles
    // (stamp bit 15) are skipped.
    bool find_closest_hit_unfiltered(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point, float& limit,
                                     bool new_ray, std::uint32_t thread);
    using FaceFunction = bool (*)(std::uint32_t face_offset, void* user);
    // Calls f for the triangles first <= T < end of every leaf within the radius of the
    // point (each once); returns the number of true answers.
    std::uint32_t query_faces_near_point(const vec3& point, float radius, FaceFunction f, std::uint32_t first,
                                         std::uint32_t end, void* user, std::uint32_t thread);

private:
    struct Cell {
        std::vector<std::uint32_t> objects;
        std::uint32_t instance_count = 0;
    };
    struct Grid {
        std::vector<Cell>* cells;
        std::size_t first;
        std::uint32_t level;
    };
    struct Limits {
        std::uint32_t instance_limit, per_cell_limit;
        float min_cell_volume, small_node_volume;
    };
    struct Walk;

    void fetch_triangle(std::uint32_t i, vec3* p) const;
    static void append_object(Cell& cell, std::uint32_t number, bool instance);
    void make_leaf(OctreeNode& node, const Cell& list);
    void subdivide_node(OctreeNode& node, const vec3& min, const vec3& max, Cell& list, const Limits& limits,
                        std::uint32_t depth_budget);
    bool bin_into_grid(const vec3& min, const vec3& max, const Cell& list, const Limits& limits, Grid& grid);
    void build_from_grid(OctreeNode& node, OctreeMailbox& mailbox, const vec3& min, const vec3& max,
                         const std::uint32_t* lo, const std::uint32_t* hi, const Grid& grid, const Limits& limits,
                         std::uint32_t depth_budget);
    OctreeNode* add_children(OctreeNode& node);
    void link_neighbours(OctreeNode& node, OctreeNode* const* neighbours);
    void leaf_box(OctreeNode& node);
    bool instance_world_box(const OctreeInstance& instance, vec3& min, vec3& max) const;
    bool enter_root(const Ray& ray, float limit, vec3& entry) const;
    OctreeMailbox* thread_mailbox(std::uint32_t thread);
    OctreeMailbox* thread_instance_mailbox(std::uint32_t thread);

    template <int Mode>
    bool walk(Walk& w);

    // A bound on the cells one walk can pass through, against endless walks from
    // rounding at cell faces.
    std::size_t walk_limit_ = 0;
    // The triangle count of the last build: the size of every triangle mailbox.
    std::uint32_t triangles_ = 0;
    // Where the build reads triangle corners: the held mesh's arrays, or the held
    // surface's faces.
    const float* fetch_vertices_ = nullptr;
    const std::uint32_t* fetch_indices_ = nullptr;
    OctreePool<OctreeNode, 64> nodes_;
    OctreePool<OctreeObjectList, 256> lists_;
    OctreeNode root_;
    iconnector<OctreeSharedData> shared_;
    array<OctreeMailbox> instance_mailboxes_;
    array<OctreeInstance> instances_;
    array<iconnector<OctreeMesh>> sub_octrees_;
};

}  // namespace x

// An empty octree handle reads as an octree that is never built and never hit.
OXEL_DEFAULT_INSTANCE(x::OctreeMesh)
OXEL_DEFAULT_INSTANCE(x::OctreeSharedData)
