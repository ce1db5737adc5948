// x::BoxHierarchy build: top-down, each node split in two where the surface-area
// heuristic over 16 bins of the box centres puts it, then stored four ways at a time
// (see box_hierarchy.h).
#include "core/accel/box_hierarchy.h"

#include <algorithm>
#include <cmath>

namespace x {

namespace {

struct Bounds {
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
        if (lo[0] > hi[0]) return 0;
        const float x = hi[0] - lo[0], y = hi[1] - lo[1], z = hi[2] - lo[2];
        return x * y + y * z + z * x;
    }
};

// A node of the two-way tree. An inner node's first child follows it; `offset` is its
// second child. A leaf's entries are [offset, offset + count).
struct TwoWay {
    Bounds box;
    std::uint32_t offset = 0;
    std::uint32_t count = 0;  // 0 for an inner node
    int axis = 0;             // the axis an inner node was split along
};

struct Entry {
    Bounds box;
    float centre[3];
    std::uint32_t item;
};

constexpr int bin_count = 16;
constexpr unsigned leaf_size = 4;
// Below this depth the split is by count whatever the heuristic says, so that a walk's
// stack (max_depth entries) always suffices.
constexpr int heuristic_depth = 32;

struct Builder {
    std::vector<Entry> entries;
    std::vector<TwoWay> nodes;

    std::uint32_t node(std::size_t first, std::size_t last, int depth) {
        const std::uint32_t at = std::uint32_t(nodes.size());
        nodes.push_back(TwoWay());
        Bounds box, centres;
        for (std::size_t i = first; i < last; ++i) {
            box.grow(entries[i].box);
            centres.grow(entries[i].centre, entries[i].centre);
        }
        nodes[at].box = box;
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
        if (middle == first || middle == last) {
            if (n <= leaf_size) return leaf(at, first, last);
            // No useful bin boundary: halve by count along the axis.
            middle = first + n / 2;
            std::nth_element(entries.begin() + std::ptrdiff_t(first), entries.begin() + std::ptrdiff_t(middle),
                             entries.begin() + std::ptrdiff_t(last), [&](const Entry& a, const Entry& b) {
                                 return a.centre[axis] < b.centre[axis] ||
                                        (a.centre[axis] == b.centre[axis] && a.item < b.item);
                             });
        }
        nodes[at].axis = axis;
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
        nodes[at].count = std::uint32_t(last - first);
        nodes[at].axis = 0;
        return at;
    }
};

// Lays the two-way tree out four ways at a time.
struct Layout {
    const Builder& tree;
    std::vector<BoxHierarchy::Node>& nodes;
    std::vector<BoxHierarchy::Leaf>& leaves;
    std::vector<std::uint32_t>& items;
    std::vector<BoxHierarchy::Boxes4>& groups;

    static void put(BoxHierarchy::Boxes4& b, int lane, const Bounds& box) {
        for (int k = 0; k < 3; ++k) {
            b.bounds[k][lane] = box.lo[k];
            b.bounds[k + 3][lane] = box.hi[k];
        }
    }

    // The stored form of two-way node `at`: a leaf's number with the leaf bit, or a
    // node's number.
    std::uint32_t ref(std::uint32_t at) {
        const TwoWay& t = tree.nodes[at];
        if (t.count) return BoxHierarchy::leaf_bit | leaf(t);
        // The children, and for an inner child its own two children instead.
        std::uint32_t parts[4];
        unsigned count = 0, from_first = 0;
        const std::uint32_t halves[2] = {at + 1, t.offset};
        for (int h = 0; h < 2; ++h) {
            const TwoWay& c = tree.nodes[halves[h]];
            if (c.count) {
                parts[count++] = halves[h];
            } else {
                parts[count++] = halves[h] + 1;
                parts[count++] = c.offset;
            }
            if (h == 0) from_first = count;
        }
        const std::uint32_t index = std::uint32_t(nodes.size());
        nodes.push_back(BoxHierarchy::Node());
        {
            BoxHierarchy::Node& n = nodes[index];
            n.count = count;
            for (unsigned j = 0; j < 4; ++j) put(n.boxes, int(j), j < count ? tree.nodes[parts[j]].box : Bounds());
            for (unsigned j = 0; j < 4; ++j) n.child[j] = 0;
            // The two-way walk's order: per split, its second child first when the ray
            // runs backwards along the split's axis.
            for (unsigned octant = 0; octant < 8; ++octant) {
                auto flipped = [&](int axis) { return ((octant >> axis) & 1) != 0; };
                unsigned first[2] = {0, 1}, second[2] = {from_first, from_first + 1};
                const unsigned first_count = from_first, second_count = count - from_first;
                if (first_count == 2 && flipped(tree.nodes[halves[0]].axis)) std::swap(first[0], first[1]);
                if (second_count == 2 && flipped(tree.nodes[halves[1]].axis)) std::swap(second[0], second[1]);
                unsigned sequence[4], n_seq = 0;
                const bool flip = flipped(t.axis);
                const unsigned* a = flip ? second : first;
                const unsigned* b = flip ? first : second;
                const unsigned a_count = flip ? second_count : first_count, b_count = flip ? first_count : second_count;
                for (unsigned j = 0; j < a_count; ++j) sequence[n_seq++] = a[j];
                for (unsigned j = 0; j < b_count; ++j) sequence[n_seq++] = b[j];
                std::uint8_t packed = 0;
                for (unsigned j = 0; j < n_seq; ++j) packed = std::uint8_t(packed | (sequence[j] << (2 * j)));
                n.order[octant] = packed;
            }
        }
        for (unsigned j = 0; j < count; ++j) {
            const std::uint32_t child = ref(parts[j]);
            nodes[index].child[j] = child;
        }
        return index;
    }

    std::uint32_t leaf(const TwoWay& t) {
        // Each leaf starts a group of four of its own.
        while (items.size() % 4) items.push_back(0);
        const std::uint32_t index = std::uint32_t(leaves.size());
        leaves.push_back(BoxHierarchy::Leaf{std::uint32_t(items.size()), t.count});
        for (std::uint32_t i = 0; i < t.count; ++i) {
            const Entry& e = tree.entries[t.offset + i];
            if (items.size() % 4 == 0) groups.push_back(BoxHierarchy::Boxes4());
            put(groups.back(), int(items.size() % 4), e.box);
            items.push_back(e.item);
        }
        return index;
    }
};

}  // namespace

void BoxHierarchy::build(const std::vector<vec3>& lo, const std::vector<vec3>& hi,
                         const std::vector<std::uint32_t>& items) {
    clear();
    const std::size_t n = std::min(items.size(), std::min(lo.size(), hi.size()));
    if (n == 0) return;
    Builder b{std::vector<Entry>(n), {}};
    for (std::size_t i = 0; i < n; ++i) {
        Entry& e = b.entries[i];
        for (int k = 0; k < 3; ++k) {
            e.box.lo[k] = lo[i][k];
            e.box.hi[k] = hi[i][k];
            e.centre[k] = 0.5f * lo[i][k] + 0.5f * hi[i][k];
        }
        e.item = items[i];
    }
    b.nodes.reserve(2 * n);
    b.node(0, n, 0);
    nodes_.reserve(n);
    items_.reserve(2 * n);
    Layout layout{b, nodes_, leaves_, items_, groups_};
    root_ = layout.ref(0);
}

}  // namespace x
