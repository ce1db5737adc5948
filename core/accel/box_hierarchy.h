// x::BoxHierarchy: a bounding-volume hierarchy over axis-aligned boxes, each box naming
// an item (a number of the caller's, such as a model's position in its list). Built
// once, then read by any number of threads at once: a walk keeps its stack on the
// call's own stack and writes nothing shared.
//
// A walk visits the leaves whose boxes, grown by a margin the caller gives, the ray
// touches between two parameters, nearer child first; a leaf lists its items in
// ascending order. The caller may shorten the far parameter as it finds hits, and
// stop the walk.
#pragma once

#include "core/math/vec3.h"

#include <cfloat>
#include <cstdint>
#include <vector>

namespace x {

class BoxHierarchy {
public:
    // 32 bytes. An inner node's first child follows it; `offset` is its second child.
    // A leaf's items are items()[offset, offset + count).
    struct Node {
        float lo[3];
        float hi[3];
        std::uint32_t offset;
        std::uint16_t count;  // 0 for an inner node
        std::uint16_t axis;   // the axis an inner node was split along
    };

    // Replaces the hierarchy by one over the boxes [lo[k], hi[k]] naming items[k].
    void build(const std::vector<vec3>& lo, const std::vector<vec3>& hi, const std::vector<std::uint32_t>& items);
    void clear() {
        nodes_.clear();
        items_.clear();
    }
    bool empty() const { return nodes_.empty(); }
    const std::vector<Node>& nodes() const { return nodes_; }
    const std::vector<std::uint32_t>& items() const { return items_; }

    // The largest number of nodes a walk keeps waiting: the depth bound of the build.
    static constexpr int max_depth = 64;

    // Walks the leaves the line origin + t direction touches for t in [t0, t1], every
    // box grown by `margin` on all sides. leaf(first, count, t1) may lower t1 (the walk
    // then skips what lies beyond) and returns true to stop; the walk answers whether
    // a leaf stopped it. t0 may be -FLT_MAX and t1 FLT_MAX for open ends.
    template <class Leaf>
    bool walk(const vec3& origin, const vec3& direction, float t0, float t1, float margin, Leaf&& leaf) const {
        if (nodes_.empty()) return false;
        float inv[3];
        for (int k = 0; k < 3; ++k) {
            // A zero component gives an infinite slab: huge factors keep 0 x inf away.
            const float d = direction[k];
            inv[k] = d > 0 ? (d < 1e-30f ? 1e30f : 1 / d) : d < 0 ? (d > -1e-30f ? -1e30f : 1 / d) : 1e30f;
        }
        const float o[3] = {origin.x, origin.y, origin.z};
        std::uint32_t stack[max_depth];
        int top = 0;
        std::uint32_t at = 0;
        for (;;) {
            const Node& n = nodes_[at];
            if (touches(n, o, inv, t0, t1, margin)) {
                if (n.count) {
                    if (leaf(&items_[n.offset], unsigned(n.count), t1)) return true;
                } else {
                    // Nearer child first along the split axis.
                    const bool flip = inv[n.axis] < 0;
                    stack[top++] = flip ? at + 1 : n.offset;
                    at = flip ? n.offset : at + 1;
                    continue;
                }
            }
            if (top == 0) return false;
            at = stack[--top];
        }
    }

private:
    static bool touches(const Node& n, const float* o, const float* inv, float t0, float t1, float margin) {
        for (int k = 0; k < 3; ++k) {
            float a = (n.lo[k] - margin - o[k]) * inv[k];
            float b = (n.hi[k] + margin - o[k]) * inv[k];
            if (a > b) {
                const float c = a;
                a = b;
                b = c;
            }
            t0 = a > t0 ? a : t0;
            t1 = b < t1 ? b : t1;
        }
        return t0 <= t1;
    }

    std::vector<Node> nodes_;
    std::vector<std::uint32_t> items_;
};

}  // namespace x
