// x::PointKdTree: the point index of the instancing brush. It answers whether any stored
// point lies strictly within a radius of a query point. Points are added one at a time
// and removed only all at once; full leaves split at the median, and the whole tree is
// rebuilt from its points once it grows too deep for its size.
//
// A node is a leaf (points, no children) or an inner node (two children, no points).
// Points below splitValue on splitAxis are in the lower child (slot 0), points above it
// in the upper child (slot 1); points equal to it may be on either side, which keeps
// splits balanced when many points share the median and makes identical points split.
#pragma once

#include "core/base/xarray.h"
#include "core/math/vec3.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace x {

class PointKdTree {
public:
    PointKdTree() = default;
    ~PointKdTree();
    PointKdTree(const PointKdTree&) = delete;
    PointKdTree& operator=(const PointKdTree&) = delete;

    // True when some stored point p has |p - q|^2 < radius_squared (strictly). The
    // radius is given squared.
    bool has_point_within(const vec3& q, float radius_squared) const;

    // Adds the point; true only when the insertion rebuilt the tree. A leaf splits when
    // it holds more than `capacity` points (at least 1 is used); after a split the tree
    // is rebuilt when balance > ceil(log2(nodes + 1)) / levels. A point with a
    // coordinate that is not finite is not stored (no query could find it, and it has no
    // place in a median order).
    bool insert(const vec3& point, std::size_t capacity, float balance);

    // Deletes every child and point: an empty leaf, ready for reuse.
    void reset();
    // Deletes the children and frees this node's own point storage.
    void clear();

    // Splits a leaf of more than `capacity` points at the median of its widest-scoring
    // axis, and its halves likewise; false when nothing was split.
    bool subdivide(std::size_t capacity);
    // Moves this node's points into its two children (an inner node only).
    void distribute();
    // Gathers every point of the subtree into this node, which becomes a leaf, then
    // subdivides it; the subdivision's result.
    bool rebuild(std::size_t capacity);

    std::size_t node_count() const;    // this node and all its descendants
    std::size_t height() const;        // edges on the longest path down to a leaf
    std::size_t point_count() const;   // points of the subtree
    void collect_points(array<vec3>& out) const;  // appends this node's, then its children's

    bool is_leaf() const { return childCount == 0; }
    const PointKdTree* child(int side) const { return children[side].get(); }

    // --- data ---
    array<vec3> points;          // a leaf's points in insertion order
    std::uint16_t splitAxis = 0;  // 0 x, 1 y, 2 z (inner nodes)
    float splitValue = 0;         // inner nodes
    std::uint32_t childCount = 0; // 0 leaf, 2 inner node
    std::unique_ptr<PointKdTree> children[2];
    PointKdTree* parent = nullptr;

private:
    // The node insertions start at keeps its tree's node count and height from one
    // insertion to the next, so that the balance test after a split costs the split
    // subtree's size rather than a walk over the whole tree (which made a million
    // inserts take minutes). Any other change of shape below a node makes it measure
    // afresh.
    std::size_t measuredNodes_ = 1;
    std::size_t measuredHeight_ = 0;
    bool measured_ = false;
    void forget_measures();

    // The descent rule: the lower child when splitValue > p[axis], else the upper one (a
    // comparison with NaN included).
    int side_of(const vec3& p) const { return splitValue > p[splitAxis] ? 0 : 1; }
};

}  // namespace x
