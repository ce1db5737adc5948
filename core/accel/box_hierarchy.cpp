// x::BoxHierarchy build: top-down, each node split where the surface-area heuristic
// over 16 bins of the box centres puts it (see box_hierarchy.h).
#include "core/accel/box_hierarchy.h"

#include <algorithm>
#include <cmath>

namespace x {

namespace {

// Turns parallel lists of boxes and item numbers into the flat arrays that a walk reads. build
// copies its input into entries; node then appends one tree node per call, reorders its own slice
// of entries in place and recurses on the two parts, and leaf closes a slice that is split no
// further. Leaves refer to positions in entries, so items and boxes are copied out only after the
// recursion, when that order is final.
struct Bounds {
    // Inverted limits stand for an empty box, so the first grow needs no special case.
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};

    void grow(const float* a, const float* b) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], a[k]);
            hi[k] = std::max(hi[k], b[k]);
        }
    }
    void grow(const Bounds& b) { grow(b.lo, b.hi); }
    // Half the surface area; 0 for an empty box.
    float area() const {
        // Without this test the differences of an empty box overflow to minus infinity and their
        // products give an infinite area.
        if (lo[0] > hi[0]) return 0;
        const float x = hi[0] - lo[0], y = hi[1] - lo[1], z = hi[2] - lo[2];
        return x * y + y * z + z * x;
    }
};

// Box, centre and item move as one, so reordering never separates an item from its box.
struct Entry {
    Bounds box;
    float centre[3];
    std::uint32_t item;
};

constexpr int bin_count = 16;
// The most items a leaf may hold; a larger slice is split even when its centres all coincide.
constexpr unsigned leaf_size = 4;
// Below this depth the split is by count whatever the heuristic says, so that a walk's
// stack (max_depth entries) always suffices.
constexpr int heuristic_depth = 32;

struct Builder {
    std::vector<Entry> entries;
    std::vector<BoxHierarchy::Node>& nodes;

    // Needs a slice that is not empty, and both parts it recurses on hold at least one entry.
    // Returns the index of the node it appended.
    std::uint32_t node(std::size_t first, std::size_t last, int depth) {
        // An index stays valid when the recursive calls append to nodes, even if the storage
        // moves.
        const std::uint32_t at = std::uint32_t(nodes.size());
        nodes.push_back(BoxHierarchy::Node());
        Bounds box, centres;
        for (std::size_t i = first; i < last; ++i) {
            box.grow(entries[i].box);
            centres.grow(entries[i].centre, entries[i].centre);
        }
        for (int k = 0; k < 3; ++k) {
            nodes[at].box.bounds[k] = box.lo[k];
            nodes[at].box.bounds[k + 3] = box.hi[k];
        }
        const std::size_t n = last - first;
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (centres.hi[k] - centres.lo[k] > centres.hi[axis] - centres.lo[axis]) axis = k;
        const float extent = centres.hi[axis] - centres.lo[axis];
        if (n <= 1 || (n <= leaf_size && !(extent > 0))) return leaf(at, first, last);

        std::size_t middle = first;
        if (extent > 0 && depth < heuristic_depth) {
            // Cost of each split between bins, against the cost of one leaf.
            Bounds bins[bin_count];
            std::size_t counts[bin_count] = {};
            const float scale = bin_count / extent;
            // With centres from 2 to 10 the scale is 16 / 8 = 2: centre 5 falls in bin 6, and
            // centre 10 gives 16, which is clamped to 15.
            auto bin_of = [&](const Entry& e) {
                int b = int((e.centre[axis] - centres.lo[axis]) * scale);
                return b < 0 ? 0 : b >= bin_count ? bin_count - 1 : b;
            };
            for (std::size_t i = first; i < last; ++i) {
                const int b = bin_of(entries[i]);
                bins[b].grow(entries[i].box);
                ++counts[b];
            }
            float right_area[bin_count];
            std::size_t right_count[bin_count];
            Bounds right;
            std::size_t count = 0;
            // Sweeps from the right so that entry b covers bins b to 15. Entry 0 stays unset, as a
            // split there would leave the left side empty.
            for (int b = bin_count - 1; b > 0; --b) {
                right.grow(bins[b]);
                count += counts[b];
                right_area[b] = right.area();
                right_count[b] = count;
            }
            Bounds left;
            std::size_t left_count = 0;
            float best = FLT_MAX;
            int split = 0;
            for (int b = 1; b < bin_count; ++b) {
                left.grow(bins[b - 1]);
                left_count += counts[b - 1];
                if (left_count == 0 || right_count[b] == 0) continue;
                // Split b puts bins 0 to b - 1 on the left; each side costs its half area times
                // its item count.
                const float cost = left.area() * float(left_count) + right_area[b] * float(right_count[b]);
                if (cost < best) best = cost, split = b;
            }
            // A node test costs about as much as one item's; a small node whose best split
            // saves nothing stays a leaf.
            if (n <= leaf_size && !(best < box.area() * (float(n) - 1))) return leaf(at, first, last);
            if (split > 0)
                middle = std::size_t(std::partition(entries.begin() + std::ptrdiff_t(first),
                                                    entries.begin() + std::ptrdiff_t(last),
                                                    [&](const Entry& e) { return bin_of(e) < split; }) -
                                     entries.begin());
        }
        // Reached with middle unmoved when the centres coincide, the depth limit applies or no
        // boundary was chosen.
        if (middle == first || middle == last) {
            if (n <= leaf_size) return leaf(at, first, last);
            // No useful bin boundary: halve by count along the axis.
            middle = first + n / 2;
            // The item number breaks ties, so equal centres are still divided in a defined order.
            std::nth_element(entries.begin() + std::ptrdiff_t(first), entries.begin() + std::ptrdiff_t(middle),
                             entries.begin() + std::ptrdiff_t(last), [&](const Entry& a, const Entry& b) {
                                 return a.centre[axis] < b.centre[axis] ||
                                        (a.centre[axis] == b.centre[axis] && a.item < b.item);
                             });
        }
        nodes[at].axis = std::uint16_t(axis);
        // Must run before the second child: nothing is appended in between, so this child lands at
        // at + 1, where a walk looks for it.
        node(first, middle, depth + 1);
        const std::uint32_t second = node(middle, last, depth + 1);
        nodes[at].offset = second;
        nodes[at].count = 0;
        return at;
    }

    std::uint32_t leaf(std::uint32_t at, std::size_t first, std::size_t last) {
        // Items in ascending order, as a caller walking them in list order expects.
        std::sort(entries.begin() + std::ptrdiff_t(first), entries.begin() + std::ptrdiff_t(last),
                  [](const Entry& a, const Entry& b) { return a.item < b.item; });
        nodes[at].offset = std::uint32_t(first);
        // Between 1 and leaf_size, so it fits 16 bits and is never the 0 that marks an inner node.
        nodes[at].count = std::uint16_t(last - first);
        nodes[at].axis = 0;
        return at;
    }
};

}  // namespace

void BoxHierarchy::build(const std::vector<vec3>& lo, const std::vector<vec3>& hi,
                         const std::vector<std::uint32_t>& items) {
    clear();
    // Surplus elements of the longer lists are ignored: lengths 5, 5 and 3 give 3 boxes.
    const std::size_t n = std::min(items.size(), std::min(lo.size(), hi.size()));
    if (n == 0) return;
    Builder b{std::vector<Entry>(n), nodes_};
    for (std::size_t i = 0; i < n; ++i) {
        Entry& e = b.entries[i];
        for (int k = 0; k < 3; ++k) {
            e.box.lo[k] = lo[i][k];
            e.box.hi[k] = hi[i][k];
            // Halving before adding keeps the sum of two very large corners from overflowing.
            e.centre[k] = 0.5f * lo[i][k] + 0.5f * hi[i][k];
        }
        e.item = items[i];
    }
    // A binary tree with at most n leaves has at most 2n - 1 nodes: 9 for 5 items.
    nodes_.reserve(2 * n);
    b.node(0, n, 0);
    items_.resize(n);
    boxes_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Entry& e = b.entries[i];
        items_[i] = e.item;
        for (int k = 0; k < 3; ++k) {
            boxes_[i].bounds[k] = e.box.lo[k];
            boxes_[i].bounds[k + 3] = e.box.hi[k];
        }
    }
}

}  // namespace x
