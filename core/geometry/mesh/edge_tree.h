// x::EdgeTree: a tree over a mesh's edge table that halves space at every split, so
// that the edges near a point are found without looking at all of them (the
// wireframe texture asks for the nearest edge of a shading point).
//
// Nodes split their cell at the middle of its longest axis; an edge whose segment
// crosses the split lies in both children, so a walk may offer it twice. A leaf
// holds at most `max_items` edges unless the depth limit stops the splitting.
// Nodes and leaf lists live in two flat arrays released together.
#pragma once

#include "core/geometry/shapes/surface.h"

#include <cstdint>

namespace x {

// The squared distance from p to the segment ab: to the nearer end point beyond
// either end, else to the line through a and b. A segment of one point measures to
// that point.
inline float SegmentSquaredDistance(const vec3& p, const vec3& a, const vec3& b) {
    const vec3 ab = b - a;
    if (dot(p - a, ab) <= 0) return dot(p - a, p - a);
    if (dot(p - b, ab) >= 0) return dot(p - b, p - b);
    const vec3 c = cross(p - a, ab);
    return dot(c, c) / dot(ab, ab);
}

class EdgeTree {
public:
    struct Node {
        // Inner node: split axis (0 x, 1 y, 2 z) and value; the children are nodes
        // `first` (below the value) and `first + 1` (above). Leaf: axis -1, its edges
        // are items[first, first + count).
        std::int32_t axis = -1;
        float split = 0;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };

    bool built() const noexcept { return !nodes_.empty(); }
    void release();
    // Rebuilds the tree over the surface's edges (element kind 2) within its bounding
    // box; a surface without a box or without edges leaves the tree empty.
    void build(const surface& mesh, std::uint32_t max_items, std::uint32_t max_depth);
    // Offers the edges of every leaf the sphere of squared radius *r2 around p may
    // reach to the visitor, nearer leaves first; the visitor may shrink *r2. Answers
    // the number of calls that returned true.
    std::uint32_t visit(const vec3& p, float* r2, surface::edge_visitor visitor, void* context) const;

    const array<Node>& nodes() const noexcept { return nodes_; }

private:
    void build_node(std::uint32_t node, const surface& mesh, const array<std::uint32_t>& items, const vec3& min,
                    const vec3& max, std::uint32_t max_items, std::uint32_t depth);
    std::uint32_t visit_node(std::uint32_t node, const vec3& p, float* r2, surface::edge_visitor visitor,
                             void* context) const;

    array<Node> nodes_;
    array<std::uint32_t> items_;
};

}  // namespace x
