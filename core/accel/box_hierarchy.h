// x::BoxHierarchy: a bounding-volume hierarchy over axis-aligned boxes, each box naming
// an item (a number of the caller's, such as a model's position in its list). Built
// once, then read by any number of threads at once: a walk keeps its stack on the
// call's own stack and writes nothing shared.
//
// A walk visits the items whose boxes, grown by a margin the caller gives, the ray
// touches between two parameters: leaf by leaf, nearer child first, a leaf's items in
// ascending order. The caller may shorten the far parameter as it finds hits, and
// stop the walk.
//
// The tree is split two ways at a time, and stored four ways at a time: a stored node
// holds the boxes of the four grandchildren of a split (or of a child that is a leaf),
// side by side, so that one ray meets four boxes in a few vector steps; a leaf's item
// boxes sit side by side in the same way. The order the two-way tree gives (nearer
// child first along each split's axis) is kept per direction octant, and a box met
// early is met again, by the parameter where the ray enters it, against the far
// parameter as it is when its turn comes: the walk visits the same items in the same
// order as a walk of the two-way tree testing each box when it reaches it.
#pragma once

#include "core/math/vec3.h"

#include <cfloat>
#include <cstdint>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace x {

class BoxHierarchy {
public:
    // Four boxes side by side: bounds[k][lane] is the low corner's coordinate k,
    // bounds[k + 3][lane] the high corner's.
    struct Boxes4 {
        alignas(16) float bounds[6][4];
    };
    // A stored node: up to four children (a node, or a leaf when the high bit is set),
    // and per octant of the ray's direction (bit k: coordinate k negative) the order in
    // which to visit them, two bits a child.
    struct Node {
        Boxes4 boxes;
        std::uint32_t child[4];
        std::uint8_t order[8];
        std::uint32_t count;
    };
    // A leaf's items are items()[first, first + count), their boxes in groups of four
    // from groups()[first / 4] on (a leaf starts a group of its own).
    struct Leaf {
        std::uint32_t first, count;
    };
    static constexpr std::uint32_t leaf_bit = 0x80000000u;

    // Replaces the hierarchy by one over the boxes [lo[k], hi[k]] naming items[k].
    void build(const std::vector<vec3>& lo, const std::vector<vec3>& hi, const std::vector<std::uint32_t>& items);
    void clear() {
        nodes_.clear();
        leaves_.clear();
        items_.clear();
        groups_.clear();
        root_ = 0;
    }
    bool empty() const { return leaves_.empty(); }
    const std::vector<Node>& nodes() const { return nodes_; }
    const std::vector<Leaf>& leaves() const { return leaves_; }
    const std::vector<std::uint32_t>& items() const { return items_; }

    // The depth bound of the two-way build (a stored node is two of its levels).
    static constexpr int max_depth = 64;

    // Walks the items whose boxes the line origin + t direction touches for t in
    // [t0, t1], every box grown by `margin` on all sides. visit(item, t1) may lower t1
    // (the walk then skips what lies beyond) and returns true to stop; the walk
    // answers whether a visit stopped it. t0 may be -FLT_MAX and t1 FLT_MAX for open
    // ends.
    template <class Visit>
    bool walk(const vec3& origin, const vec3& direction, float t0, float t1, float margin, Visit&& visit) const {
        if (leaves_.empty()) return false;
        const Probe probe(origin, direction, margin);
        // Each waiting node or leaf with the parameter where the ray enters its box.
        struct Waiting {
            std::uint32_t ref;
            float near;
        };
        Waiting stack[3 * (max_depth / 2) + 4];
        int top = 0;
        stack[top++] = Waiting{root_, t0};
        while (top > 0) {
            const Waiting w = stack[--top];
            if (!(w.near <= t1)) continue;
            if (w.ref & leaf_bit) {
                const Leaf& leaf = leaves_[w.ref & ~leaf_bit];
                const Boxes4* group = &groups_[leaf.first / 4];
                for (std::uint32_t i = leaf.first, end = leaf.first + leaf.count; i < end; i += 4, ++group) {
                    float near[4];
                    unsigned touched = probe.touches(*group, t0, t1, near);
                    if (end - i < 4) touched &= (1u << (end - i)) - 1;
                    for (unsigned lane = 0; touched; ++lane, touched >>= 1)
                        if ((touched & 1) && near[lane] <= t1 && visit(items_[i + lane], t1)) return true;
                }
                continue;
            }
            const Node& n = nodes_[w.ref];
            float near[4];
            const unsigned touched = probe.touches(n.boxes, t0, t1, near);
            const unsigned order = n.order[probe.octant];
            // The first to visit goes on the stack last.
            for (int j = int(n.count) - 1; j >= 0; --j) {
                const unsigned lane = (order >> (2 * j)) & 3;
                if (touched & (1u << lane)) stack[top++] = Waiting{n.child[lane], near[lane]};
            }
        }
        return false;
    }

private:
    // One ray's slab test of four boxes at once. Each axis reads the bounds it enters
    // through and those it leaves through by the sign of its direction, so no
    // comparison swaps them; each lane answers as the one-box test would.
    struct Probe {
        float o[3], inv[3];
        float enter_margin[3], leave_margin[3];
        int enter[3], leave[3];
        unsigned octant = 0;
#if defined(__SSE__)
        // The same numbers in all four lanes.
        __m128 o4[3], inv4[3], enter_margin4[3], leave_margin4[3];
#endif

        Probe(const vec3& origin, const vec3& direction, float margin) {
            for (int k = 0; k < 3; ++k) {
                // A zero component gives an infinite slab: huge factors keep 0 x inf away.
                const float d = direction[k];
                inv[k] = d > 0 ? (d < 1e-30f ? 1e30f : 1 / d) : d < 0 ? (d > -1e-30f ? -1e30f : 1 / d) : 1e30f;
                o[k] = origin[k];
                const bool back = inv[k] < 0;
                enter[k] = back ? k + 3 : k;
                leave[k] = back ? k : k + 3;
                enter_margin[k] = back ? margin : -margin;
                leave_margin[k] = back ? -margin : margin;
                octant |= unsigned(back) << k;
#if defined(__SSE__)
                o4[k] = _mm_set1_ps(o[k]);
                inv4[k] = _mm_set1_ps(inv[k]);
                enter_margin4[k] = _mm_set1_ps(enter_margin[k]);
                leave_margin4[k] = _mm_set1_ps(leave_margin[k]);
#endif
            }
        }
        // A bit per lane whose box the ray touches in [t0, t1], and per lane the
        // parameter where it enters the box (not below t0).
        unsigned touches(const Boxes4& b, float t0, float t1, float (&near)[4]) const {
#if defined(__SSE__)
            __m128 lo = _mm_set1_ps(t0), hi = _mm_set1_ps(t1);
            for (int k = 0; k < 3; ++k) {
                const __m128 a = _mm_mul_ps(
                    _mm_sub_ps(_mm_add_ps(_mm_load_ps(b.bounds[enter[k]]), enter_margin4[k]), o4[k]), inv4[k]);
                const __m128 c = _mm_mul_ps(
                    _mm_sub_ps(_mm_add_ps(_mm_load_ps(b.bounds[leave[k]]), leave_margin4[k]), o4[k]), inv4[k]);
                // max(a, lo) answers a > lo ? a : lo, min(c, hi) c < hi ? c : hi.
                lo = _mm_max_ps(a, lo);
                hi = _mm_min_ps(c, hi);
            }
            _mm_storeu_ps(near, lo);
            return unsigned(_mm_movemask_ps(_mm_cmple_ps(lo, hi)));
#else
            unsigned mask = 0;
            for (int lane = 0; lane < 4; ++lane) {
                float s = t0, e = t1;
                for (int k = 0; k < 3; ++k) {
                    const float a = (b.bounds[enter[k]][lane] + enter_margin[k] - o[k]) * inv[k];
                    const float c = (b.bounds[leave[k]][lane] + leave_margin[k] - o[k]) * inv[k];
                    s = a > s ? a : s;
                    e = c < e ? c : e;
                }
                near[lane] = s;
                mask |= unsigned(s <= e) << lane;
            }
            return mask;
#endif
        }
    };

    std::vector<Node> nodes_;
    std::vector<Leaf> leaves_;
    std::vector<std::uint32_t> items_;
    std::vector<Boxes4> groups_;
    std::uint32_t root_ = 0;
};

}  // namespace x
