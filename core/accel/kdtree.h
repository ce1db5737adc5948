// x::kDTreeMesh: a kd-tree over the triangles of one world-space mesh, and an indirect
// surface (type 26) that stands for that mesh. Every cell is split at one of 16 to 64
// evenly spaced bin boundaries chosen by a surface-area cost, or becomes a leaf when no
// split is cheaper than the leaf itself; triangles are listed only in leaves, each in
// every leaf its bounding range reaches (the range widened by the tree's tolerance, so
// that a face on a split plane is in the cells on both sides of it); every node knows
// its six face neighbours, and walks go from leaf to leaf along a ray without a stack.
// A copy of each face's corners (x::TriangleCorners) is made with the tree, and the
// walks test faces exactly as the octree's do.
//
// Per-thread state (which faces a query has tested) lives in one 16-bit stamp mailbox
// per render thread: threads numbered below the count given to set_thread_count walk one
// tree at once without a lock; any other number finds nothing.
//
// Batches walk in packets: rays that stand in one leaf are tested four at a time against
// each of its faces, then regrouped by the leaf each enters next; a group of three or
// fewer walks on ray by ray. Every ray's walk makes the decisions its single walk makes,
// so a batch answers to the bit what its rays answer alone. The packets' room is each
// thread's own, made by set_thread_count: a batch allocates nothing.
//
// Layout (ours): nodes in one array, numbered; a node's two children are adjacent; the
// leaves' face lists one after another in one array.
#pragma once

#include "core/accel/octree.h"
#include "core/geometry/shapes/indirect_surface.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace x {

struct kDTreeNode {
    static constexpr std::uint32_t none = 0xFFFFFFFFu;
    static constexpr std::uint16_t leaf_axis = 3;
    enum Face { minus_x, plus_x, minus_y, plus_y, minus_z, plus_z };

    vec3 cell_min, cell_max;
    float split_position = 0;
    std::uint16_t split_axis = leaf_axis;
    std::uint16_t depth = 0;
    // Inner node: its child 0 (child 1 follows it). Leaf: its first entry in the face
    // list.
    std::uint32_t first = 0;
    // Leaf: the number of its faces.
    std::uint32_t count = 0;
    std::uint32_t parent = none;
    // The node across each face, or none on the root cell's boundary.
    std::uint32_t neighbours[6] = {none, none, none, none, none, none};

    bool is_leaf() const noexcept { return split_axis == leaf_axis; }
};

class kDTreeMesh : public IndirectSurface {
public:
    // The tolerance of cells and split planes near the origin; far from it the tree
    // takes a few float steps of its largest coordinate instead.
    static constexpr float tolerance = 9.99999975e-06f;
    static constexpr std::uint32_t default_objects_per_cell = 20;
    static constexpr std::uint32_t default_max_depth = 24;
    static constexpr float default_min_volume = 1e-9f;
    // The rays a packet walk takes at once; a longer batch goes in parts of this size.
    static constexpr std::uint32_t packet_capacity = 256;

    kDTreeMesh();
    ~kDTreeMesh() override;
    kDTreeMesh(const kDTreeMesh&) = delete;
    kDTreeMesh& operator=(const kDTreeMesh&) = delete;

    // --- structure ---
    // Rebuilds the tree over the held surface's triangles: a cell with at most
    // max_objects faces, of less than min_volume, or deeper than max_depth becomes a
    // leaf, and so does one whose cheapest split costs at least as much as the leaf.
    // False (the tree empty) when the held surface has no bounding box.
    bool build(std::uint32_t max_objects, std::uint32_t max_depth, float min_volume);
    // Empties the tree (the held surface stays).
    void clear();
    // One mailbox and one packet room per render thread.
    void set_thread_count(std::uint32_t n);
    // The bins a cell of `count` faces is split over: count / max_objects, within 16 to
    // 64.
    static std::uint32_t bin_count(std::size_t count, std::uint32_t max_objects);

    bool is_built() const noexcept { return !nodes_.empty(); }
    const std::vector<kDTreeNode>& nodes() const noexcept { return nodes_; }
    const std::vector<std::uint32_t>& leaf_faces() const noexcept { return leaf_faces_; }
    // The leaf that holds a point, from node `from` down (a point on a split plane goes
    // to child 0).
    std::uint32_t leaf_at(const vec3& p, std::uint32_t from = 0) const;
    // The tolerance this tree's build used.
    float cell_tolerance() const noexcept { return tolerance_; }
    std::size_t memory_bytes() const;
    const TriangleCorners* records() const noexcept { return records_.data(); }
    // The faces of the last build (records_ holds one more).
    std::size_t face_count() const noexcept { return records_.empty() ? 0 : records_.size() - 1; }

    // --- surface ---
    std::int32_t type_number() const override { return 26; }
    bool intersect(const Ray& ray, transform& frame) const override;
    bool intersect_piece(const Ray& ray, transform& frame, std::int32_t& piece) const override;
    bool is_hit(const Ray& ray) const override;
    // Whether the point lies in the root cell grown by the tolerance.
    bool is_inside(const vec3& point, float tolerance) const override;

    // --- walks (one thread per thread number) ---
    // The closest hit the filter accepts (null: every hit). parameter: (1 - u - v, u,
    // face, flags 1); hit_point: where the face was crossed, at t along the ray.
    bool find_closest_hit(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point, float& t,
                          OctreeHitFilter filter, void* context, std::uint32_t thread) const;
    bool find_any_hit(const Ray& ray, SurfaceParameter& parameter, std::uint32_t thread) const;
    // Hands every hit to the filter in walk order; true when the filter stopped the walk.
    bool visit_hits(const Ray& ray, OctreeHitFilter filter, void* context, std::uint32_t thread) const;
    // Rays from one origin along n directions, open beyond their ends: the closest hit of
    // each (piece -1 for a miss); answers the hits.
    std::uint32_t intersect_batch(std::uint32_t n, const vec3& origin, const vec3* directions,
                                  SurfaceParameter* parameters, vec3* hit_points, std::uint32_t thread) const;
    // Closed segments from one start to n end points: 1 in occluded when blocked.
    std::uint32_t occluded_batch(std::uint32_t n, const vec3& start, const vec3* ends, std::uint8_t* occluded,
                                 std::uint32_t thread) const;
    using FaceFunction = bool (*)(std::uint32_t face_offset, void* user);
    // Calls f (with T - first) for the faces first <= T < end of every leaf within the
    // radius of the point, each once; answers the number of true answers.
    std::uint32_t query_faces_near_point(const vec3& point, float radius, FaceFunction f, std::uint32_t first,
                                         std::uint32_t end, void* user, std::uint32_t thread) const;

private:
    enum Mode { closest, any, visit };
    struct Walk;
    template <Mode M>
    bool walk(Walk& w) const;
    template <Mode M>
    bool walk_leaves(Walk& w, std::uint32_t node, float at, std::size_t steps) const;
    bool enter(const vec3& o, const vec3& d, float limit, float& at, vec3& p) const;
    OctreeMailbox* mailbox(std::uint32_t thread) const;

    struct Lane;
    struct Packets;
    struct Run;
    template <Mode M>
    std::uint32_t walk_packets(Packets& room, std::uint32_t n, const vec3& o, float limit,
                               OctreeMailbox& box) const;
    void test_packet(Packets& room, const kDTreeNode& leaf, const std::uint32_t* rays, std::uint32_t n,
                     const vec3& o, bool closest) const;
    void locate(Packets& room, std::uint32_t* rays, std::uint32_t n, std::uint32_t node) const;

    struct Build;
    void subdivide(Build& b, std::uint32_t node, std::vector<std::uint32_t>& faces);
    void link_neighbours(std::uint32_t node);

    std::vector<kDTreeNode> nodes_;
    std::vector<std::uint32_t> leaf_faces_;
    std::vector<TriangleCorners> records_;
    float tolerance_ = tolerance;
    std::size_t walk_limit_ = 0;
    // Mailboxes change during const queries: each belongs to one thread.
    mutable array<OctreeMailbox> mailboxes_;
    // Each thread's packet room, as mailboxes_.
    std::unique_ptr<Packets[]> packets_;
};

}  // namespace x
