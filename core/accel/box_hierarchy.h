// x::BoxHierarchy: a bounding-volume hierarchy over axis-aligned boxes, each box naming
// an item (a number of the caller's, such as a model's position in its list). Built
// once, then read by any number of threads at once: a walk keeps its stack on the
// call's own stack and writes nothing shared.
//
// A walk visits the items whose boxes, grown by a margin the caller gives, the ray
// touches between two parameters: leaf by leaf, nearer child first, a leaf's items in
// ascending order. The caller may shorten the far parameter as it finds hits, and
// stop the walk.
#pragma once

#include "core/accel/float4.h"
#include "core/math/vec3.h"

#include <cfloat>
#include <cstdint>
#include <vector>

namespace x {

class BoxHierarchy {
public:
    // A box's six bounds: the low corner's x, y, z, then the high corner's.
    struct Box {
        float bounds[6];
    };
    // 32 bytes. An inner node's first child follows it; `offset` is its second child.
    // A leaf's items are items()[offset, offset + count), their boxes boxes()[the same].
    struct Node {
        Box box;
        std::uint32_t offset;
        std::uint16_t count;  // 0 for an inner node
        std::uint16_t axis;   // the axis an inner node was split along
    };

    // Replaces the hierarchy by one over the boxes [lo[k], hi[k]] naming items[k].
    void build(const std::vector<vec3>& lo, const std::vector<vec3>& hi, const std::vector<std::uint32_t>& items);
    void clear() {
        nodes_.clear();
        items_.clear();
        boxes_.clear();
    }
    bool empty() const { return nodes_.empty(); }
    const std::vector<Node>& nodes() const { return nodes_; }
    const std::vector<std::uint32_t>& items() const { return items_; }
    const std::vector<Box>& boxes() const { return boxes_; }

    // The largest number of nodes a walk keeps waiting: the depth bound of the build.
    static constexpr int max_depth = 64;

    // Walks the items whose boxes the line origin + t direction touches for t in
    // [t0, t1], every box grown by `margin` on all sides. visit(item, t1) may lower t1
    // (the walk then skips what lies beyond) and returns true to stop; the walk
    // answers whether a visit stopped it. t0 may be -FLT_MAX and t1 FLT_MAX for open
    // ends.
    template <class Visit>
    bool walk(const vec3& origin, const vec3& direction, float t0, float t1, float margin, Visit&& visit) const {
        if (nodes_.empty()) return false;
        const Probe probe(origin, direction, margin);
        std::uint32_t stack[max_depth];
        int top = 0;
        std::uint32_t at = 0;
        for (;;) {
            const Node& n = nodes_[at];
            if (probe.touches(n.box, t0, t1)) {
                if (n.count) {
                    // Each item's own box first: a leaf's box holds several models, most
                    // of them far from a ray that crosses it.
                    for (std::uint32_t i = n.offset, end = n.offset + n.count; i < end; ++i)
                        if (probe.touches(boxes_[i], t0, t1) && visit(items_[i], t1)) return true;
                } else {
                    // Nearer child first along the split axis.
                    const bool flip = probe.back[n.axis];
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
    // One ray's slab test, the three axes side by side. Each axis's two bound
    // parameters are taken in entry and exit order by their size, which is the order
    // the sign of its direction gives; the margin is folded into the start once per ray
    // (an ulp of the start moves a bound far less than the margin grows it).
    struct Probe {
        f4 inv, lo_from, hi_from;
        bool back[3];  // whether the direction runs down the axis

        Probe(const vec3& origin, const vec3& direction, float margin) {
            float i[3];
            for (int k = 0; k < 3; ++k) {
                // A zero component gives an infinite slab: huge factors keep 0 x inf away.
                const float d = direction[k];
                i[k] = d > 0 ? (d < 1e-30f ? 1e30f : 1 / d) : d < 0 ? (d > -1e-30f ? -1e30f : 1 / d) : 1e30f;
            }
            for (int k = 0; k < 3; ++k) back[k] = i[k] < 0;
            inv = set4(i[0], i[1], i[2], 0);
            lo_from = set4(origin.x + margin, origin.y + margin, origin.z + margin, 0);
            hi_from = set4(origin.x - margin, origin.y - margin, origin.z - margin, 0);
        }
        bool touches(const Box& box, float t0, float t1) const {
            // (lo x, y, z, hi x) and (hi x, y, z, z): the fourth lanes are not read.
            const f4 lo = load4(box.bounds), hi = lanes<1, 2, 3, 3>(load4(box.bounds + 2));
            const f4 a = (lo - lo_from) * inv, b = (hi - hi_from) * inv;
            const f4 enter = lesser(a, b), leave = larger(a, b);
            f4 t = larger(enter, splat(t0));
            t = larger(lanes<1, 1, 1, 1>(enter), t);
            t = larger(lanes<2, 2, 2, 2>(enter), t);
            f4 u = lesser(leave, splat(t1));
            u = lesser(lanes<1, 1, 1, 1>(leave), u);
            u = lesser(lanes<2, 2, 2, 2>(leave), u);
            return lane0(t) <= lane0(u);
        }
    };

    std::vector<Node> nodes_;
    std::vector<std::uint32_t> items_;
    std::vector<Box> boxes_;
};

}  // namespace x
