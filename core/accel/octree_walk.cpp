#include "core/accel/octree.h"
#include "core/accel/octree_layout.h"
#include "core/accel/float4.h"
#include "core/accel/float8.h"
#include "core/accel/triangle_test.h"
#include "core/geometry/shapes/triangle.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace x {

using namespace octree_detail;

namespace {

// Per-ray constants of the slab tests: which way each axis runs and |d|.
struct RaySlabs {
    vec3 o, d, ad;
    bool positive[3];
    // The line moves along every axis (the common case, which meets takes without a
    // branch): then also the origin and |d| in lanes, all bits in the lanes of a
    // positive direction and the sign bit in the others.
    bool all_move;
    f4 o4, ad4, up4, down4;

    void set(const vec3& origin, const vec3& direction) {
        o = origin;
        d = direction;
        ad = vec3(std::fabs(d.x), std::fabs(d.y), std::fabs(d.z));
        for (int k = 0; k < 3; ++k) positive[k] = d[k] > 0;
        all_move = !(ad.x == 0) && !(ad.y == 0) && !(ad.z == 0);
        o4 = set4(o.x, o.y, o.z, 0);
        ad4 = set4(ad.x, ad.y, ad.z, 0);
        up4 = greater(set4(d.x, d.y, d.z, 0), splat(0));
        down4 = select(up4, splat(0), splat(-0.0f));
    }

    // The line against the box [lo, hi] without division: entry numerator and
    // denominator of the largest slab entry, exit of the smallest slab exit, compared by
    // cross-multiplication in axis order (ties keep the earlier axis). An axis along
    // which the line does not move decides alone: outside its slab the line misses,
    // inside it the axis imposes nothing. False when the line misses the box.
    bool clip(const vec3& lo, const vec3& hi, float& near_num, float& near_den) const {
        float nn = 0, nd = 0, fn = 0, fd = 0;
        bool first = true;
        for (int k = 0; k < 3; ++k) {
            float n, f;
            if (positive[k]) {
                n = lo[k] - o[k];
                f = hi[k] - o[k];
            } else {
                n = o[k] - hi[k];
                f = o[k] - lo[k];
            }
            float den = ad[k];
            if (den == 0) {
                if (n > 0 || f < 0) return false;
                continue;
            }
            if (first) {
                nn = n, nd = den, fn = f, fd = den;
                first = false;
                continue;
            }
            if (nn * den < n * nd) nn = n, nd = den;
            if (f * fd < fn * den) fn = f, fd = den;
        }
        if (first) return false;  // no direction at all
        if (fn * nd < nn * fd) return false;
        near_num = nn;
        near_den = nd;
        return true;
    }

    bool meets(const vec3& lo, const vec3& hi) const {
        if (all_move) return meets_moving(lo, hi);
        float num, den;
        return clip(lo, hi, num, den);
    }

    // clip's answer for a line that moves along every axis, from the same products
    // compared in the same order, chosen lane-wise instead of by branches. A bound's
    // distance down an axis is the negated one up it (o - hi is -(hi - o) to the bit, but
    // for a zero's sign, which no product's comparison sees).
    bool meets_moving(const vec3& lo, const vec3& hi) const {
        const f4 l = set4(lo.x, lo.y, lo.z, 0), h = set4(hi.x, hi.y, hi.z, 0);
        const f4 n = (select(up4, l, h) - o4) ^ down4;
        const f4 f = (select(up4, h, l) - o4) ^ down4;
        f4 nn = lanes<0, 0, 0, 0>(n), nd = lanes<0, 0, 0, 0>(ad4), fn = lanes<0, 0, 0, 0>(f), fd = nd;
        auto take = [&](f4 nk, f4 fk, f4 dk) __attribute__((always_inline)) {
            const f4 later_entry = less(nn * dk, nk * nd);
            const f4 sooner_exit = less(fk * fd, fn * dk);
            nn = select(later_entry, nk, nn);
            nd = select(later_entry, dk, nd);
            fn = select(sooner_exit, fk, fn);
            fd = select(sooner_exit, dk, fd);
        };
        take(lanes<1, 1, 1, 1>(n), lanes<1, 1, 1, 1>(f), lanes<1, 1, 1, 1>(ad4));
        take(lanes<2, 2, 2, 2>(n), lanes<2, 2, 2, 2>(f), lanes<2, 2, 2, 2>(ad4));
        return (bits(less(fn * nd, nn * fd)) & 1u) == 0;
    }
};

// The lanes x, y, z whose bits are set in c: child c's upper halves.
#if defined(__SSE2__)
inline f4 child_mask(std::uint32_t c) {
    alignas(16) static const std::uint32_t masks[8][4] = {
        {0, 0, 0, 0},   {~0u, 0, 0, 0},   {0, ~0u, 0, 0},   {~0u, ~0u, 0, 0},
        {0, 0, ~0u, 0}, {~0u, 0, ~0u, 0}, {0, ~0u, ~0u, 0}, {~0u, ~0u, ~0u, 0}};
    return {_mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(masks[c])))};
}
#else
inline f4 child_mask(std::uint32_t c) {
    return set4(mask_of(c & 1u), mask_of(c & 2u), mask_of(c & 4u), 0.0f);
}
#endif

inline f4 point4(const vec3& p) { return set4(p.x, p.y, p.z, 0); }

bool zero_direction(const Ray& ray) { return ray.direction.x == 0 && ray.direction.y == 0 && ray.direction.z == 0; }

// The point in the cell (origin, side) widened by e, bounds included.
inline bool in_cell(f4 point, f4 cell, f4 e) {
    const f4 side = lanes<3, 3, 3, 3>(cell);
    return (bits(at_least(point, cell - e)) & bits(at_most(point, cell + side + e)) & 7u) == 7u;
}

}  // namespace

// --- walks ---

OctreeMailbox* OctreeMesh::thread_mailbox(std::uint32_t thread) {
    if (shared_.empty() || thread >= shared_->mailboxes.size()) return nullptr;
    return &shared_->mailboxes[thread];
}

OctreeMailbox* OctreeMesh::thread_instance_mailbox(std::uint32_t thread) {
    return thread < instance_mailboxes_.size() ? &instance_mailboxes_[thread] : nullptr;
}

bool OctreeMesh::enter_root(const Ray& ray, float limit, vec3& entry) const {
    // The root's content box, in the order OctreeNode::content_box reads it.
    const vec3 &a = root_box_[0], &b = root_box_[1];
    const bool tight = a.x + a.y + a.z < b.x + b.y + b.z;
    const vec3& lo = tight ? a : b;
    const vec3& hi = tight ? b : a;
    const float e = library_epsilon;
    const vec3& o = ray.origin;
    if (inside(o, lo - vec3(e, e, e), hi + vec3(e, e, e))) {
        entry = o;
        return true;
    }
    RaySlabs slabs;
    slabs.set(o, ray.direction);
    float num, den;
    if (!slabs.clip(lo, hi, num, den)) return false;
    float tn = num / den;
    if (limit > 0 && !(limit > tn)) return false;
    entry = o + ray.direction * tn;
    return true;
}

// The cell walk of a ray, node by node, without the tests: it runs a few nodes ahead of
// them, so that the reads of the nodes to come overlap the tests of the leaves before.
//
// It keeps the path from the root to the node it stands on (child numbers, link words
// and cells). The neighbour across a face is then found from the path the way the build
// linked it: the sibling at the deepest level where the face lies inside the parent,
// followed down by mirrored child numbers while the nodes reached are inner (a larger
// leaf ends the descent). Only a face on the root's boundary has no neighbour. So the
// walk reads link words, content boxes and leaves, and never a neighbour record.
struct OctreeMesh::Walker {
    struct Visit {
        // The cell (origin x, y, z and side): the end tests.
        f4 cell;
        // Offset of the leaf's words; 0 when there is nothing to test (an empty leaf, or
        // a node whose content box the ray's line misses: a tight leaf's box, as its
        // parent's grid holds it, is tested as the walk reaches the leaf).
        std::uint32_t leaf;
        // No node follows.
        bool last;
    };

    // Levels of the path kept; a deeper tree moves the base down (rebase), which then
    // needs the base's recorded neighbours.
    static constexpr int levels = 64;

    const std::uint32_t* links;
    const OctreeInnerRecord* inner;
    // The children's boxes by rank, and the root's own box (for a root that is a leaf).
    const OctreeChildBoxes* child_boxes;
    const vec3* root_box;
    const RaySlabs* r;
    // The ray: origin, direction, |direction|; all bits in the lanes of a positive
    // direction (up), the sign bit in the others (down).
    f4 o, d, ad, up, down;
    // Exit tests: which of the pairs (x, y), (x, z), (y, z) have a moving first axis,
    // and a still second one (see step).
    unsigned first_moves, second_still;
    f4 p;  // the entry point into the current node
    int depth;
    // The node at each level: its cell, link word and child number within its parent
    // (bit a of a child number set: the upper half of the parent on axis a).
    f4 cell[levels];
    std::uint32_t link[levels];
    std::uint8_t child[levels];
    // The neighbours of the node at level 0 (none for the root).
    std::uint32_t base_neighbours[6];
    // The current node was reached through a neighbour link (or is the root), so that
    // its content box is tested.
    bool linked;
    // A leaf's tight box is tested however the leaf was reached (closest and any hits).
    // Neither the nearest hit a filter accepts nor whether a segment is blocked depends
    // on it: no triangle meets the line in the cell of a leaf whose box the line misses,
    // and a hit beyond that cell lies in a later leaf that lists the triangle, where it
    // is asked for. Only between faces at one distance through one point may the answer
    // be another face of that point (and an any hit another blocking face). It spares
    // the tests of many of the leaves a ray passes near a surface.
    bool every_leaf_box = false;
    // A closest-hit walk also tests the tight boxes of the inner nodes it descends into:
    // one whose box the line misses holds no leaf whose box the line meets (its box holds
    // theirs, and a leaf with no box of its own lies inside it whole), so it is crossed
    // in one step, as a node reached through a link is. A crossing its leaves would have
    // found lies outside its cell, in a leaf that lists the triangle too, where the walk
    // finds it. (An any-hit walk ends at the first crossing it finds anywhere on the
    // segment, which such a leaf may list: it would name another blocking triangle.)
    bool pass_by = false;

    void start(const RaySlabs& slabs, const vec3& entry, std::uint32_t root_link, const vec3& root_origin,
               float root_side) {
        r = &slabs;
        o = set4(slabs.o.x, slabs.o.y, slabs.o.z, 0);
        d = set4(slabs.d.x, slabs.d.y, slabs.d.z, 0);
        ad = set4(slabs.ad.x, slabs.ad.y, slabs.ad.z, 0);
        up = greater(d, splat(0));
        down = select(up, splat(0), splat(-0.0f));
        const unsigned moving = bits(not_equal(ad, splat(0)));
        const bool mx = moving & 1u, my = moving & 2u, mz = moving & 4u;
        first_moves = unsigned(mx) | unsigned(mx) << 1 | unsigned(my) << 2;
        second_still = unsigned(!my) | unsigned(!mz) << 1 | unsigned(!mz) << 2;
        p = set4(entry.x, entry.y, entry.z, 0);
        depth = 0;
        link[0] = root_link;
        cell[0] = set4(root_origin.x, root_origin.y, root_origin.z, root_side);
        for (std::uint32_t& n : base_neighbours) n = 0;
        linked = true;
    }

    // Moves the base half the path down: the new base's neighbours come from its record.
    void rebase() {
        constexpr int k = levels / 2;
        const OctreeInnerRecord& rec = inner[link[k] >> 2];
        for (int f = 0; f < 6; ++f) base_neighbours[f] = rec.neighbours[f];
        for (int i = k; i <= depth; ++i) {
            cell[i - k] = cell[i];
            link[i - k] = link[i];
            child[i - k] = child[i];
        }
        depth -= k;
    }

    // The cell of child c of the cell `parent`, as child_box makes it.
    static f4 child_cell(f4 parent, std::uint32_t c) {
        const f4 s = lanes<3, 3, 3, 3>(parent);
        const f4 mid = parent + s * splat(0.5f);
        const f4 m = child_mask(c);
        const f4 lo = select(m, mid, parent);
        const f4 hi = select(m, parent + s, mid);
        return with_w(lo, hi - lo);
    }

    // Down to child c of the (inner) current node.
    void push(std::uint32_t c) {
        if (depth == levels - 1) rebase();
        const int i = depth + 1;
        cell[i] = child_cell(cell[depth], c);
        link[i] = links[first_child_of(link[depth] >> 2) + c];
        child[i] = static_cast<std::uint8_t>(c);
        depth = i;
    }

    // Down from the current node to the leaf that holds the entry point, the point on a
    // child's mid-planes going to the lower child (or to an inner node on the way that
    // the line passes by). The path is kept in locals on the
    // way and stored level by level.
    void descend() {
        std::uint32_t l = link[depth];
        if (l & leaf_bit) return;
        f4 c = cell[depth];
        int i = depth;
        do {
            if (i == levels - 1) {
                depth = i;
                rebase();
                i = depth;
            }
            const f4 centre = c + lanes<3, 3, 3, 3>(c) * splat(0.5f);
            const std::uint32_t k = bits(greater(p, centre)) & 7u;
            c = child_cell(c, k);
            l = links[first_child_of(l >> 2) + k];
            ++i;
            cell[i] = c;
            link[i] = l;
            child[i] = static_cast<std::uint8_t>(k);
            if (pass_by && (l & (leaf_bit | tight_bit)) == tight_bit) {
                const OctreeInnerRecord& rec = inner[l >> 2];
                if (!r->meets(rec.box[0], rec.box[1])) break;
            }
        } while (!(l & leaf_bit));
        depth = i;
    }

    // Onto node n through a link from outside the path: n becomes the base (an inner
    // node) or level 1 under its parent (a leaf).
    void enter(std::uint32_t n) {
        const std::uint32_t l = links[n];
        depth = 0;
        const bool leaf = (l & leaf_bit) != 0;
        const std::uint32_t rank = leaf ? (n - 1) >> 3 : l >> 2;
        const OctreeInnerRecord& rec = inner[rank];
        link[0] = leaf ? rank << 2 : l;
        cell[0] = set4(rec.origin.x, rec.origin.y, rec.origin.z, rec.side);
        for (int f = 0; f < 6; ++f) base_neighbours[f] = rec.neighbours[f];
        if (leaf) push((n - 1) & 7);
    }

    // Across face 2 axis + (positive ? 1 : 0) of the current node; false on the root's
    // boundary.
    __attribute__((always_inline)) bool move(int axis, bool plus) {
        const std::uint32_t bit = 1u << axis;
        const int old = depth;
        // The deepest level (1 to depth) whose node lies on the side of its parent's
        // mid-plane away from the face: there the face lies inside the parent. Half of
        // the levels are on either side, so the search is short.
        const std::uint32_t away = plus ? 0 : bit;
        int j = depth;
        while (j >= 1 && (child[j] & bit) != away) --j;
        if (j >= 1) {
            // The sibling at that level, then mirrored down while inner.
            depth = j - 1;
            push(child[j] ^ bit);
            for (int i = j + 1; i <= old && !(link[depth] & leaf_bit); ++i) push(child[i] ^ bit);
            return true;
        }
        std::uint32_t n = base_neighbours[2 * axis + (plus ? 1 : 0)];
        if (!n) return false;
        for (int i = 1; i <= old; ++i) {
            const std::uint32_t l = links[n];
            if (l & leaf_bit) break;
            n = first_child_of(l >> 2) + (child[i] ^ bit);
        }
        enter(n);
        return true;
    }

    // Whether the line meets the box of the (tight) leaf at the current level.
    bool meets_leaf_box() const {
        if (depth == 0) return r->meets(root_box[0], root_box[1]);
        alignas(16) float parent[4];
        store4(parent, cell[depth - 1]);
        vec3 lo, hi;
        grid_box(child_boxes[link[depth - 1] >> 2].rows, vec3(parent[0], parent[1], parent[2]), parent[3],
                 child[depth], lo, hi);
        return r->meets(lo, hi);
    }

    // The skip test and descent at the current node, then the exit onto the next one.
    __attribute__((always_inline)) void step(Visit& v, const std::uint32_t* leaf_words) {
        bool skip = false;
        const bool reached_leaf = (link[depth] & leaf_bit) != 0;
        if (!reached_leaf) {
            if (linked && (link[depth] & tight_bit)) {
                const OctreeInnerRecord& rec = inner[link[depth] >> 2];
                skip = !r->meets(rec.box[0], rec.box[1]);
            }
            if (!skip) descend();
        }
        const std::uint32_t l = link[depth];
        const f4 c = cell[depth];
        v.cell = c;
        v.leaf = !skip && (l & leaf_bit) ? l >> 2 : 0;
        if (v.leaf && (every_leaf_box || (linked && reached_leaf)) && (l & tight_bit) && !meets_leaf_box())
            v.leaf = 0;
        if (v.leaf) {
            __builtin_prefetch(leaf_words + v.leaf);
            __builtin_prefetch(leaf_words + v.leaf + 16);
        }

        // Leave through the nearest face, comparing dist_a / |d_a| by cross-multiplying:
        // ties go to the later axis, and an axis along which the ray does not move is
        // never the exit.
        const f4 s = lanes<3, 3, 3, 3>(c);
        // Down a lane the distance is p - c, the negated c - p to the bit (and a zero's
        // sign never changes a comparison below), and c + 0 there is c.
        const f4 face = c + (s & up);
        const f4 dist = (face - p) ^ down;
        // Lanes: dist_x |d_y| < dist_y |d_x|, dist_x |d_z| < dist_z |d_x|, dist_y |d_z| < dist_z |d_y|.
        const unsigned sooner = bits(less(lanes<0, 0, 1, 1>(dist) * lanes<1, 2, 2, 2>(ad),
                                          lanes<1, 2, 2, 2>(dist) * lanes<0, 0, 1, 1>(ad)));
        const unsigned pairs = first_moves & (sooner | second_still);
        // Bits (x before y, x before z, y before z) give the exit axis.
        static const std::uint8_t exit_axis[8] = {2, 2, 2, 0, 1, 1, 1, 0};
        const int axis = exit_axis[pairs & 7u];
        // Onto the exit face: exactly its coordinate there, the others where the ray
        // meets the face. Measured from the origin, not from the entry point, so that
        // rounding does not add up from cell to cell.
        alignas(16) float q[4];
        store4(q, (face - o) / d);
        const f4 moved = o + splat(q[axis]) * d;
        p = select(child_mask(1u << axis), face, moved);
        linked = true;
        v.last = !move(axis, r->positive[axis]);
    }
};

namespace {
// True when a ray meets the triangle for the first time in the pass; it counts as met
// from then on. Over recent slots a triangle is new when its slot holds one of an
// earlier pass, met when it holds the triangle itself; where another triangle of the
// pass holds the slot, the stamps answer and the triangle that gives up the slot is
// written to them. Called with the walk's numbers in locals, so that the stamp written
// there is not read back from the walk at every triangle.
inline bool first_meeting_in(std::uint64_t* recent, std::uint64_t pass, std::uint16_t* stamps, std::uint16_t stamp,
                             std::uint32_t tri) {
    if (!recent) {
        const std::uint16_t old = stamps[tri];
        const bool fresh = old < stamp;
        stamps[tri] = fresh ? stamp : old;
        return fresh;
    }
    std::uint64_t& slot = recent[tri & (OctreeMailbox::recent_slots - 1)];
    const std::uint64_t held = slot, key = pass | tri;
    slot = key;
    if (held < pass) return true;
    if (held == key) return false;
    std::uint16_t& s = stamps[std::uint32_t(held)];
    if (s < stamp) s = stamp;
    return stamps[tri] < stamp;
}
}  // namespace

struct OctreeMesh::Walk {
    const Ray* ray;
    // Tested whole (test_whole): the cell walk's members (slabs, entry, marks) are unset.
    bool whole;
    RaySlabs slabs;
    vec3 entry;
    std::uint32_t thread;
    bool new_ray;
    // The ray in the frame of the triangle tests.
    LineShear line;
    // The same in four lanes, for the four-wide tests of the corner records: set by a
    // cell walk only (the whole-mesh tests read the line's own numbers).
    LineLanes lanes;

    // The line's numbers are worked out here, in place, before anything else.
    explicit Walk(const Ray& r) : ray(&r), line(r.origin, r.direction) {}
    // Triangle data: corner records, or vertex and index arrays.
    const TriangleCorners* cache;
    const float* vertices;
    const std::uint32_t* indices;
    OctreeMailbox* mailbox;
    std::uint16_t* stamps;
    std::uint16_t stamp;
    // The mailbox's recent slots over a large mesh, or null.
    std::uint64_t* recent = nullptr;
    OctreeMailbox* instance_mailbox;

    // This pass's stamp in the high word: a slot of this pass is at least this, one of
    // an earlier pass below it (stamps only rise between the clears, which empty the
    // slots).
    std::uint64_t pass = 0;

    bool first_meeting(std::uint32_t tri) { return first_meeting_in(recent, pass, stamps, stamp, tri); }
    // Whether the leaves mark the triangles they test (see wide_walk).
    bool marks = true;
    // Closest hit.
    float limit;
    vec3 end_point;
    bool end_set;
    bool found;
    SurfaceParameter* parameter;
    vec3* hit_point;
    // Filters.
    OctreeHitFilter filter;
    void* context;
    std::int32_t instance;
    // Triangles left out without a filter (closest hits only), or null.
    const OctreeExclusion* exclusion = nullptr;
    // A visit whose filter answers alike in any order (see visit_hits_any_order).
    bool any_order = false;
};

namespace {
enum WalkMode { closest_filtered, any_hit, visit_all, closest_unfiltered };

// Triangles whose marks and corner records no longer fit a core's own caches.
constexpr std::uint32_t large_mesh = 16384;


// The next float above a positive finite t (as std::nextafter towards FLT_MAX, without
// the library call).
inline float next_float_up(float t) {
    std::uint32_t b;
    std::memcpy(&b, &t, sizeof b);
    ++b;
    std::memcpy(&t, &b, sizeof t);
    return t;
}

// The met packets by entry, nearest first: an insertion sort, since a mesh tested whole
// has few packets and most rays meet two or three.
inline void sort_nearest_first(float* entry, std::uint32_t* packet, unsigned count) {
    for (unsigned i = 1; i < count; ++i) {
        const float e = entry[i];
        const std::uint32_t k = packet[i];
        unsigned j = i;
        for (; j > 0 && entry[j - 1] > e; --j) {
            entry[j] = entry[j - 1];
            packet[j] = packet[j - 1];
        }
        entry[j] = e;
        packet[j] = k;
    }
}

// A packet whose box a ray meets, and where it enters the box.
struct MetPacket {
    float entry;
    std::uint32_t packet;
};

// A hit of a mesh tested whole, kept to be handed to a filter nearest first.
struct PendingHit {
    float t, u, v, facing;
    std::uint32_t triangle;
};

// The nearest of n pending hits (on equal distances the first triangle of the list),
// taken out of the list.
inline PendingHit take_nearest(PendingHit* pending, unsigned& n) {
    unsigned m = 0;
    for (unsigned i = 1; i < n; ++i)
        if (pending[i].t < pending[m].t || (pending[i].t == pending[m].t && pending[i].triangle < pending[m].triangle))
            m = i;
    const PendingHit c = pending[m];
    for (unsigned i = m + 1; i < n; ++i) pending[i - 1] = pending[i];
    --n;
    return c;
}

}  // namespace

// --- eight lanes ---
//
// Where the processor has AVX2 (asked once, at run time: the library is built for any
// x86-64), the whole-mesh test takes two packets, and the boxes of eight packets, in one
// register. Every lane makes the IEEE operations of the four-lane code in its order (and
// nothing is fused: the build forbids contraction), so that both answer alike to the bit.
#if defined(__GNUC__) && defined(__x86_64__)
#define OXEL_OCTREE_WIDE 1
OXEL_EIGHT_LANES_BEGIN
namespace {

// The line (in the frame that with_frame_axes names by the same number) against two
// packets at once, p in lanes 0 to 3 and q in lanes 4 to 7, as packet_along tests each.
template <bool Once>
unsigned test_packet_pair(const TrianglePacket& p, const TrianglePacket& q, unsigned open, const LineShear& line,
                          const vec3& direction, float limit, WideHits& h) {
    f8 rows[9];
    for (int r = 0; r < 9; ++r) rows[r] = halves(p.rows[r], q.rows[r]);
    return with_frame_axes_wide(line.frame, [&](auto axes) __attribute__((always_inline)) {
        using A = decltype(axes);
        return cross_rows<A::x, A::y, A::z, Once>(rows, open, line, direction, limit, h);
    });
}

// For each set of eight lanes (bit k: lane k), the set lanes in order, one a byte: the
// byte numbers of a permutation that moves them to the front.
struct LaneLists {
    std::uint64_t lists[256];
    constexpr LaneLists() : lists() {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned n = 0;
            for (unsigned k = 0; k < 8; ++k)
                if ((m >> k) & 1u) lists[m] |= std::uint64_t(k) << (8 * n++);
        }
    }
};
constexpr LaneLists lane_lists;

// The box pass of the whole-mesh test over eight packets at a time (see test_whole): the
// met packets' entries and numbers, in list order. Each step moves its met lanes to the
// front and writes all eight lanes: the next step writes over those not met, so that
// no write waits for the count of the one before.
unsigned meet_packet_boxes_wide(const PacketBoxes* boxes, std::size_t packets, const float* near_o,
                                const float* far_o, const float* inverse, float running, float* met_entry,
                                std::uint32_t* met_packet) {
    f8 near8[3], far8[3], inverse8[3];
    for (int a = 0; a < 3; ++a) near8[a] = splat8(near_o[a]), far8[a] = splat8(far_o[a]), inverse8[a] = splat8(inverse[a]);
    const f8 limit8 = splat8(running);
    const __m256i numbers = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    unsigned met_count = 0;
    for (std::size_t first = 0; first < packets; first += 8) {
        const PacketBoxes& b = boxes[first / 8];
        f8 enter = splat8(0), leave = splat8(FLT_MAX);
        for (int a = 0; a < 3; ++a) {
            const f8 t0 = (f8{_mm256_load_ps(b.lo[a])} - near8[a]) * inverse8[a];
            const f8 t1 = (f8{_mm256_load_ps(b.hi[a])} - far8[a]) * inverse8[a];
            enter = larger(lesser(t0, t1), enter);
            leave = lesser(larger(t0, t1), leave);
        }
        unsigned hits = bits(at_most(enter, leave) & at_most(enter, limit8));
        if (packets - first < 8) hits &= (1u << (packets - first)) - 1;
        const __m256i order = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(lane_lists.lists[hits])));
        _mm256_storeu_ps(met_entry + met_count, _mm256_permutevar8x32_ps(enter.v, order));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(met_packet + met_count),
                            _mm256_permutevar8x32_epi32(_mm256_add_epi32(numbers, _mm256_set1_epi32(int(first))), order));
        met_count += static_cast<unsigned>(__builtin_popcount(hits));
    }
    return met_count;
}

// --- whole-mesh queries in one piece ---
//
// The whole-mesh test of one query, from the ray to its answer, in one function per
// kind of query and frame: the line's shear, the box pass, the packet tests and the
// hits' handling, with the line's numbers held in registers throughout and the
// triangles an exclusion leaves out taken off the lane mask before any hit is looked
// at. Each lane makes the operations of test_whole in its order (the line's as
// LineShear makes them), so that the answers are its own to the bit. Serves meshes of
// up to 64 packets, whose met packets fit one mask.
enum WholeKind { whole_closest, whole_visit_any, whole_visit_ordered, whole_any_excluding };

struct WholeQuery {
    const OctreeWholeMesh* mesh;
    const Ray* ray;
    // The thread's mailbox (null: the thread has none, and the query finds nothing).
    OctreeMailbox* mailbox;
    // Closest: the largest t to consider; otherwise the segment's or the ray's extent.
    float limit;
    // Closest hits and any hit only (null: none).
    const OctreeExclusion* exclusion;
    // Visits only.
    OctreeHitFilter filter;
    void* context;
    std::int32_t instance;
    // Closest hits: where the hit goes, as find_closest_hit_excluding writes it.
    SurfaceParameter* parameter;
    vec3* hit_point;
    float* hit_t;
};

// The found lanes (bit k: lane k) whose hit at t the exclusion leaves in, as
// OctreeExclusion::excludes answers lane by lane (the measures along the world's axes, in
// its order): the triangles first, and the measures only for the lanes they leave.
inline unsigned unexcluded_lanes(const OctreeExclusion& x, unsigned found, __m256i triangles, f8 t, const Ray& ray) {
    for (unsigned k = 0; k < x.count; ++k)
        found &= ~unsigned(_mm256_movemask_ps(
            _mm256_castsi256_ps(_mm256_cmpeq_epi32(triangles, _mm256_set1_epi32(int(x.triangles[k]))))));
    if (!found) return 0;
    const f8 px = splat8(ray.origin.x) + splat8(ray.direction.x) * t;
    const f8 py = splat8(ray.origin.y) + splat8(ray.direction.y) * t;
    const f8 pz = splat8(ray.origin.z) + splat8(ray.direction.z) * t;
    for (unsigned k = 0; k < x.count; ++k) {
        const f8 ex = px - splat8(x.points[k].x), ey = py - splat8(x.points[k].y), ez = pz - splat8(x.points[k].z);
        found &= ~bits(at_most(ex * ex + ey * ey + ez * ez, splat8(x.near2[k])));
    }
    return found;
}

inline bool hand_hit(const WholeQuery& q, std::uint32_t triangle, float t, float u, float v, float facing) {
    return ask_filter(q.filter, q.context, q.instance, triangle, t, u, v, facing);
}

// The triangles of two packets, p's in lanes 0 to 3.
inline __m256i triangles_of(const TrianglePacket& p, const TrianglePacket& r) {
    return _mm256_set_m128i(_mm_load_si128(reinterpret_cast<const __m128i*>(r.triangles)),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(p.triangles)));
}

// The frame's axes (kx, ky, kz as LineShear numbers them) are numbers at run time: the
// rows and the line's numbers along them are picked by offsets, so that one body serves
// the six frames (no jump to one of six copies per query, one copy in the caches) with
// the operations of each frame's own.
template <int Kind>
__attribute__((always_inline)) inline bool whole_along(const WholeQuery& q, unsigned kx, unsigned ky, unsigned kz) {
    constexpr bool closest = Kind == whole_closest;
    constexpr bool once = !closest;
    const Ray& ray = *q.ray;
    const vec3& o = ray.origin;
    const vec3& dir = ray.direction;
    // Indexed by axis numbers known at run time only.
    const float os[3] = {o.x, o.y, o.z}, ds[3] = {dir.x, dir.y, dir.z};
    const float inverse[3] = {1.0f / dir.x, 1.0f / dir.y, 1.0f / dir.z};
    // The line's shear as LineShear works it out for this frame.
    const float sz = inverse[kz];
    float running = q.limit;

    // The boxes: see test_whole. Each slab's bounds add the negated origin, so that the
    // box rows are read by the additions themselves (a - b is a + -b to the bit).
    const float g = packet_box_widening * std::max({std::fabs(o.x), std::fabs(o.y), std::fabs(o.z)});
    f8 to_near[3], to_far[3], inverse8[3];
    for (int a = 0; a < 3; ++a) {
        to_near[a] = splat8(-(os[a] + g));
        to_far[a] = splat8(-(os[a] - g));
        inverse8[a] = splat8(inverse[a]);
    }
    std::uint64_t met = 0;
    alignas(32) float entry[closest ? 64 : 8];
    {
        const f8 limit8 = splat8(running);
        for (std::size_t r = 0; r < q.mesh->records; ++r) {
            const PacketBoxes& b = q.mesh->boxes[r];
            f8 enter = splat8(0), leave = splat8(FLT_MAX);
            for (int a = 0; a < 3; ++a) {
                const f8 t0 = (f8{_mm256_load_ps(b.lo[a])} + to_near[a]) * inverse8[a];
                const f8 t1 = (f8{_mm256_load_ps(b.hi[a])} + to_far[a]) * inverse8[a];
                enter = larger(lesser(t0, t1), enter);
                leave = lesser(larger(t0, t1), leave);
            }
            met |= std::uint64_t(bits(at_most(enter, leave) & at_most(enter, limit8))) << (8 * r);
            if constexpr (closest) _mm256_store_ps(entry + 8 * r, enter.v);
        }
    }
    met &= q.mesh->lanes;
    const TrianglePacket* packets = q.mesh->packets;
    if (!met) return false;

    // The line along the frame's axes (the crossing's test at the origin takes its axes
    // in any order), its shear, and where its exclusion's measures start.
    const f8 of[3] = {splat8(os[kx]), splat8(os[ky]), splat8(os[kz])};
    const f8 df[3] = {splat8(ds[kx]), splat8(ds[ky]), splat8(ds[kz])};
    const f8 sx = splat8(ds[kx] * sz), sy = splat8(ds[ky] * sz);
    const f8 &ox = of[0], &oy = of[1], &oz = of[2], &dz = df[2];
    // Row 3 j + i of a packet (corner j along the world's axis i) starts 12 j + 4 i floats in.
    const std::size_t fx = 4 * kx, fy = 4 * ky, fz = 4 * kz;
    // Two packets against the line (the first alone fills both halves).
    auto test = [&](const TrianglePacket& p, const TrianglePacket& r, unsigned open, WideHits& h)
                    __attribute__((always_inline)) {
        const float* pr = p.rows[0];
        const float* rr = r.rows[0];
        auto row = [&](std::size_t k) __attribute__((always_inline)) { return halves(pr + k, rr + k); };
        return cross_wide<once>(row(fx) - ox, row(fy) - oy, row(fz) - oz, row(12 + fx) - ox, row(12 + fy) - oy,
                                row(12 + fz) - oz, row(24 + fx) - ox, row(24 + fy) - oy, row(24 + fz) - oz, sx, sy,
                                dz, splat8(running), of, df, open, h);
    };
    // The lanes that hold a triangle of the pair tested.
    auto open_lanes = [](const TrianglePacket& p, const TrianglePacket& r, bool pair) __attribute__((always_inline)) {
        return p.lanes | (pair ? r.lanes << 4 : 0u);
    };

    if constexpr (closest) {
        std::int32_t best = -1;
        float best_t = 0, best_u = 0, best_v = 0;
        auto take = [&](const TrianglePacket& p, const TrianglePacket& r, bool pair) __attribute__((always_inline)) {
            WideHits h;
            unsigned found = test(p, r, open_lanes(p, r, pair), h);
            if (!found) return;
            const __m256i triangles = triangles_of(p, r);
            if (q.exclusion) found = unexcluded_lanes(*q.exclusion, found, triangles, f8{_mm256_load_ps(h.t)}, ray);
            alignas(32) std::uint32_t tri[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(tri), triangles);
            for (unsigned rest = found; rest; rest &= rest - 1) {
                const unsigned k = unsigned(__builtin_ctz(rest));
                const float t = h.t[k];
                if (best < 0 || t < best_t || (t == best_t && std::int32_t(tri[k]) < best)) {
                    best = std::int32_t(tri[k]);
                    best_t = t, best_u = h.u[k], best_v = h.v[k];
                    running = next_float_up(t);
                }
            }
        };
        // The two nearest entries first, so that their hits skip the packets behind them
        // (a packet whose entry is beyond the nearest hit so far is not tested), then the
        // rest in list order; the nearest hit is the same in any order (see take). With
        // one or two met packets the box pass met both before any hit: one test.
        unsigned near = unsigned(__builtin_ctzll(met));
        std::uint64_t rest = met & (met - 1);
        if (!rest) {
            take(packets[near], packets[near], false);
        } else {
            unsigned next = unsigned(__builtin_ctzll(rest));
            rest &= rest - 1;
            if (rest) {
                if (entry[next] < entry[near]) std::swap(near, next);
                for (std::uint64_t more = rest; more; more &= more - 1) {
                    const unsigned k = unsigned(__builtin_ctzll(more));
                    if (entry[k] < entry[near]) {
                        next = near;
                        near = k;
                    } else if (entry[k] < entry[next]) {
                        next = k;
                    }
                }
                rest = met & ~(std::uint64_t(1) << near) & ~(std::uint64_t(1) << next);
            }
            take(packets[near], packets[next], true);
            while (rest) {
                const unsigned i = unsigned(__builtin_ctzll(rest));
                rest &= rest - 1;
                if (entry[i] > running) continue;
                while (rest && entry[__builtin_ctzll(rest)] > running) rest &= rest - 1;
                if (!rest) {
                    take(packets[i], packets[i], false);
                    break;
                }
                take(packets[i], packets[__builtin_ctzll(rest)], true);
                rest &= rest - 1;
            }
        }
        if (best < 0) return false;
        *q.hit_t = best_t;
        *q.parameter = SurfaceParameter(1 - best_u - best_v, best_u, best, 1);
        q.hit_point->x = o.x + dir.x * best_t;
        q.hit_point->y = o.y + dir.y * best_t;
        q.hit_point->z = o.z + dir.z * best_t;
        return true;
    } else {
        PendingHit pending[Kind == whole_visit_ordered ? OctreeMesh::max_whole_mesh_limit : 1];
        unsigned n = 0;
        // The met packets two at a time, in list order.
        while (met) {
            const TrianglePacket& p = packets[__builtin_ctzll(met)];
            met &= met - 1;
            const bool pair = met != 0;
            const TrianglePacket& r = pair ? packets[__builtin_ctzll(met)] : p;
            met &= met - 1;
            WideHits h;
            unsigned found = test(p, r, open_lanes(p, r, pair), h);
            if (!found) continue;
            const __m256i triangles = triangles_of(p, r);
            if constexpr (Kind == whole_any_excluding) {
                if (q.exclusion) found = unexcluded_lanes(*q.exclusion, found, triangles, f8{_mm256_load_ps(h.t)}, ray);
                if (found) return true;
                continue;
            }
            alignas(32) std::uint32_t tri[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(tri), triangles);
            for (unsigned rest = found; rest; rest &= rest - 1) {
                const unsigned k = unsigned(__builtin_ctz(rest));
                if constexpr (Kind == whole_visit_any) {
                    if (hand_hit(q, tri[k], h.t[k], h.u[k], h.v[k], h.facing[k])) return true;
                } else {
                    pending[n++] = PendingHit{h.t[k], h.u[k], h.v[k], h.facing[k], tri[k]};
                }
            }
        }
        if constexpr (Kind == whole_visit_ordered) {
            while (n) {
                const PendingHit c = take_nearest(pending, n);
                if (hand_hit(q, c.triangle, c.t, c.u, c.v, c.facing)) return true;
            }
        }
        return false;
    }
}

// One query of the given kind against the whole mesh: true for a closest hit found
// (written where the query says), for any hit found, or for a visit that the filter
// ended. A query of a zero direction, or of a thread without a mailbox, finds nothing;
// any other leaves the thread's pass owed, as begin_walk leaves it for a whole-mesh test
// (a later part of the ray starts a pass of its own).
template <int Kind>
__attribute__((always_inline)) inline bool whole_query(const WholeQuery& q) {
    // The line's frame, as LineShear chooses it.
    const vec3& d = q.ray->direction;
    const float ds[3] = {d.x, d.y, d.z};
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    const unsigned x_first = ax >= ay, x_over_z = ax >= az, y_over_z = ay >= az;
    const unsigned kz = x_first ? 2 - 2 * x_over_z : 2 - y_over_z;
    const float dz = ds[kz];
    if (!q.mailbox) return false;
    if (!(dz != 0)) {
        // A line that LineShear finds unusable crosses nothing.
        if (!zero_direction(*q.ray)) q.mailbox->pass_owed = true;
        return false;
    }
    q.mailbox->pass_owed = true;
    if ((Kind == whole_visit_any || Kind == whole_visit_ordered) && !q.filter) return false;
    // The frame's other axes (see with_frame_axes), by frame number 2 kz + (d[kz] < 0).
    static constexpr std::uint8_t frame_x[6] = {1, 2, 2, 0, 0, 1}, frame_y[6] = {2, 1, 0, 2, 1, 0};
    const unsigned frame = 2 * kz + (dz < 0 ? 1 : 0);
    return whole_along<Kind>(q, frame_x[frame], frame_y[frame], kz);
}

WholeQuery whole_mesh_query(const OctreeWholeMesh& mesh, const Ray& ray, OctreeMailbox* mailbox, float limit) {
    WholeQuery q;
    q.mesh = &mesh;
    q.ray = &ray;
    q.mailbox = mailbox;
    q.limit = limit;
    q.exclusion = nullptr;
    q.filter = nullptr;
    q.context = nullptr;
    q.instance = -1;
    q.parameter = nullptr;
    q.hit_point = nullptr;
    q.hit_t = nullptr;
    return q;
}

// The fused queries, one function each from the ray to the answer.
bool closest_whole(const OctreeWholeMesh& mesh, const Ray& ray, OctreeMailbox* mailbox, float& limit,
                   const OctreeExclusion* exclusion, SurfaceParameter& parameter, vec3& hit_point) {
    WholeQuery q = whole_mesh_query(mesh, ray, mailbox, limit > 0 ? limit : ray.open_beyond ? FLT_MAX : 1.0f);
    q.exclusion = exclusion;
    q.parameter = &parameter;
    q.hit_point = &hit_point;
    q.hit_t = &limit;
    return whole_query<whole_closest>(q);
}

bool any_whole(const OctreeWholeMesh& mesh, const Ray& ray, OctreeMailbox* mailbox, const OctreeExclusion* exclusion) {
    WholeQuery q = whole_mesh_query(mesh, ray, mailbox, ray.open_beyond ? FLT_MAX : 1.0f);
    q.exclusion = exclusion;
    return whole_query<whole_any_excluding>(q);
}

bool visit_whole(const OctreeWholeMesh& mesh, const Ray& ray, OctreeMailbox* mailbox, OctreeHitFilter filter,
                 void* context, std::int32_t instance, bool any_order) {
    WholeQuery q = whole_mesh_query(mesh, ray, mailbox, ray.open_beyond ? FLT_MAX : 1.0f);
    q.filter = filter;
    q.context = context;
    q.instance = instance;
    return any_order ? whole_query<whole_visit_any>(q) : whole_query<whole_visit_ordered>(q);
}

// The eight children's boxes of an inner node against a segment, all eight in one
// register: the operations of the grid walk's four-lane test (see wide_walk) lane for
// lane, so that both meet the same children at the same entries. offset and scale: the
// grid's planes per axis (x, y, z in lanes 0 to 2); bit c of the answer: child c met.
inline unsigned meet_children_eight(const OctreeChildBoxes& b, f4 offset, f4 scale, const int* near_row,
                                   const int* far_row, float limit, float below, float above, float* entries) {
    alignas(16) float off[4], sc[4];
    store4(off, offset);
    store4(sc, scale);
    f8 enter = splat8(0), leave = splat8(limit);
    for (int a = 0; a < 3; ++a) {
        const f8 n = {_mm256_cvtepi32_ps(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.rows[near_row[a]]))))};
        const f8 f = {_mm256_cvtepi32_ps(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.rows[far_row[a]]))))};
        const f8 s8 = splat8(sc[a]), o8 = splat8(off[a]);
        enter = larger(n * s8 + o8, enter);
        leave = lesser(f * s8 + o8, leave);
    }
    enter = enter * splat8(below);
    _mm256_store_ps(entries, enter.v);
    return bits(at_most(enter, leave * splat8(above)));
}
}  // namespace
OXEL_EIGHT_LANES_END
#endif

namespace {
#if defined(OXEL_OCTREE_WIDE)
// Asked while the library's own objects are set up, which may come before the runtime's
// look at the processor: so it looks first.
bool has_wide_lanes() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
bool wide_lanes_in_use = has_wide_lanes();
#else
bool wide_lanes_in_use = false;
#endif
}  // namespace

bool OctreeMesh::use_wide_lanes(bool wanted) {
#if defined(OXEL_OCTREE_WIDE)
    wide_lanes_in_use = wanted && has_wide_lanes();
#else
    (void)wanted;
#endif
    return wide_lanes_in_use;
}

bool OctreeMesh::wide_lanes() noexcept { return wide_lanes_in_use; }

// The tests of one leaf's objects; true when the walk ends with true.
template <int Mode>
bool OctreeMesh::test_leaf(Walk& w, const std::uint32_t* leaf) {
    constexpr bool closest = Mode == closest_filtered || Mode == closest_unfiltered;
    const Ray& ray = *w.ray;
    const std::uint32_t nt = leaf_triangle_count(leaf);
    const std::uint32_t count = nt + leaf_instance_count(leaf);
    const std::uint32_t* objects = leaf_objects(leaf);
    std::int32_t best = -1;
    float best_t = 0, best_u = 0, best_v = 0;
    float running = closest ? w.limit : (ray.open_beyond ? FLT_MAX : 1.0f);

    // A hit of an untested triangle: true when the walk ends with true.
    auto take = [&](std::uint32_t tri, float t, float u, float v, float facing) -> bool {
        if constexpr (closest) {
            if (w.exclusion && w.exclusion->excludes(tri, ray, t)) return false;
        }
        if constexpr (Mode == any_hit) {
            *w.parameter = SurfaceParameter(1 - u - v, u, std::int32_t(tri), 1);
            return true;
        } else {
            if constexpr (Mode == closest_filtered || Mode == visit_all) {
                if (w.filter) {
                    const bool accepted = ask_filter(w.filter, w.context, w.instance, tri, t, u, v, facing);
                    if constexpr (Mode == visit_all) return accepted;
                    if (!accepted) return false;
                } else if constexpr (Mode == visit_all) {
                    return false;
                }
            }
            best = std::int32_t(tri);
            best_t = t, best_u = u, best_v = v;
            running = t;
            return false;
        }
    };

    const LineShear& line = w.line;
    if (w.cache) {
        // Only triangles this ray has not met in an earlier leaf are tested (each is
        // marked as it is taken; a walk that does not mark tests the whole list),
        // four or eight at once against the leaf's starting limit; the
        // hits then meet the running limit in list order, as one by one they would. A
        // visit of every hit counts a crossing through an edge on one face only.
        const TriangleCorners* cache = w.cache;
        std::uint64_t* const recent = w.recent;
        const std::uint64_t pass = w.pass;
        std::uint16_t* const stamps = w.stamps;
        const std::uint16_t stamp = w.stamp;
        // The fresh triangles of a run of the list are gathered without a branch on their
        // marks (whether a ray met a triangle before is as good as random to the branch
        // predictor), then tested eight or four at a time.
        constexpr std::uint32_t run = 32;
        std::uint32_t fresh[run];
        if (Mode != visit_all && !w.marks) {
            if (test_fresh<false>(cache, objects, nt, line, w.lanes, ray.direction, wide_lanes_in_use, running, take))
                return true;
        } else {
            for (std::uint32_t first = 0; first < nt; first += run) {
                const std::uint32_t end = nt - first < run ? nt : first + run;
                unsigned m = 0;
                for (std::uint32_t i = first; i < end; ++i) {
                    const std::uint32_t tri = objects[i];
                    // A large mesh's records are far apart in memory (and its marks are in
                    // the recent slots): every read of the run starts before the first test.
                    if (recent) {
                        __builtin_prefetch(cache + tri);
                        __builtin_prefetch(reinterpret_cast<const char*>(cache + tri) + sizeof(TriangleCorners) - 1);
                    }
                    fresh[m] = tri;
                    m += first_meeting_in(recent, pass, stamps, stamp, tri);
                }
                if (test_fresh<Mode == visit_all>(cache, fresh, m, line, w.lanes, ray.direction, wide_lanes_in_use,
                                                  running, take))
                    return true;
            }
        }
    } else if (w.vertices) {
        const vec3 d = w.slabs.d;
        for (std::uint32_t i = 0; i < nt; ++i) {
            const std::uint32_t tri = objects[i];
            if (!w.first_meeting(tri)) continue;
            float t, u, v, facing;
            if (!test_vertices<Mode == visit_all>(w.vertices, w.indices + 3 * std::size_t(tri), line, d, running, t,
                                                  u, v, facing))
                continue;
            if (take(tri, t, u, v, facing)) return true;
        }
    }
    if constexpr (closest) {
        if (best >= 0) {
            w.limit = best_t;
            // The ray's numbers are read here only: a leaf without a hit never needs them.
            w.end_point = w.slabs.o + w.slabs.d * best_t;
            w.end_set = true;
            w.found = true;
            *w.parameter = SurfaceParameter(1 - best_u - best_v, best_u, best, 1);
            *w.hit_point = w.end_point;
        }
    }
    if (nt == count) return false;
    if (!w.instance_mailbox) {
        w.instance_mailbox = thread_instance_mailbox(w.thread);
        if (w.instance_mailbox) w.instance_mailbox->begin(instances_.size(), w.new_ray);
    }
    OctreeMailbox* im = w.instance_mailbox;
    for (std::uint32_t i = nt; im && i < count; ++i) {
        std::uint32_t number = objects[i];
        if (!(im->stamps[number] < im->stamp)) continue;
        im->stamps[number] = im->stamp;
        OctreeInstance& instance = instances_[number];
        Ray local = ray;
        if (instance.frame) {
            local.origin = instance.frame->inverse_point(ray.origin);
            local.end = instance.frame->inverse_point(ray.end);
            local.direction = local.end - local.origin;
        }
        std::int32_t n = std::int32_t(number);
        OctreeMesh& sub = *instance.octree;
        if constexpr (closest) {
            vec3 local_hit;
            bool hit = Mode == closest_filtered
                           ? sub.find_closest_hit(local, *w.parameter, local_hit, w.limit, w.filter, w.context, n,
                                                  w.new_ray, w.thread)
                           : sub.find_closest_hit_unfiltered(local, *w.parameter, local_hit, w.limit, w.new_ray,
                                                             w.thread);
            if (hit) {
                w.end_point = instance.frame ? instance.frame->apply_point(local_hit) : local_hit;
                *w.hit_point = w.end_point;
                w.end_set = true;
                w.found = true;
                w.parameter->flags = (w.parameter->flags & 1u) + std::uint32_t(n + 1) * 2;
            }
        } else if constexpr (Mode == any_hit) {
            if (sub.find_any_hit(local, *w.parameter, w.new_ray, w.thread)) {
                w.parameter->flags = (w.parameter->flags & 1u) + std::uint32_t(n + 1) * 2;
                return true;
            }
        } else {
            if (sub.visit(local, w.filter, w.context, n, w.new_ray, w.thread, w.any_order)) return true;
        }
    }
    return false;
}

// The whole mesh against the ray, packet by packet: the hits a walk would meet, each
// triangle tested once. Without a filter the nearest hit is kept as the walk keeps it
// (the first of the list among equal distances); with one, the hits below the limit are
// put to the filter nearest first (on equal distances in list order), which the walk's
// order of leaves along the ray approaches.
template <int Mode>
bool OctreeMesh::test_whole(Walk& w) {
    constexpr bool closest = Mode == closest_filtered || Mode == closest_unfiltered;
    constexpr bool may_filter = Mode == closest_filtered || Mode == visit_all;
    const Ray& ray = *w.ray;
    if (Mode == visit_all && !w.filter) return false;
    const bool filtered = may_filter && w.filter;
    float running = closest ? w.limit : (ray.open_beyond ? FLT_MAX : 1.0f);
    PendingHit pending[max_whole_mesh_limit];
    unsigned n = 0;
    std::int32_t best = -1;
    float best_t = 0, best_u = 0, best_v = 0;
    // The packets' boxes first, four at a time: a packet is tested only where the ray
    // meets its box between 0 and the nearest hit so far. The origin's share of the
    // widening moves the origin towards the box's far side along each axis, so that
    // each slab's interval only grows; an axis the ray does not move along gives
    // infinite or undefined bounds, which the order of the minimum and maximum turns
    // into no bound at all.
    const vec3& o = ray.origin;
    const float g = packet_box_widening * std::max({std::fabs(o.x), std::fabs(o.y), std::fabs(o.z)});
    float near_s[3], far_s[3], inverse_s[3];
    for (int a = 0; a < 3; ++a) {
        near_s[a] = o[a] + g;
        far_s[a] = o[a] - g;
        inverse_s[a] = 1.0f / ray.direction[a];
    }
    if (!w.line.usable) return false;
    // The boxes first, in a pass of their own: the met packets and their entries, in list
    // order. Apart from the tests (and outside the six copies of them, one per frame),
    // each pass keeps its own numbers in registers. A packet is tested only while its
    // entry is not beyond the nearest hit so far, which only comes nearer.
    MetPacket met[max_whole_mesh_limit + 4];
    unsigned met_count = 0;
    const std::size_t packets = packets_.size();
    const bool wide = wide_lanes_in_use;
#if defined(OXEL_OCTREE_WIDE)
    float met_entry[max_whole_mesh_limit + 8];
    std::uint32_t met_packet[max_whole_mesh_limit + 8];
    if (wide)
        met_count = meet_packet_boxes_wide(packet_boxes_.data(), packets, near_s, far_s, inverse_s, running,
                                           met_entry, met_packet);
#endif
    if (!wide) {
        f4 near_o[3], far_o[3], inverse[3];
        for (int a = 0; a < 3; ++a) near_o[a] = splat(near_s[a]), far_o[a] = splat(far_s[a]), inverse[a] = splat(inverse_s[a]);
        const f4 limit4 = splat(running);
        for (std::size_t first = 0; first < packets; first += 4) {
            const PacketBoxes& b = packet_boxes_[first / 8];
            const std::size_t half = first % 8;
            f4 enter = splat(0), leave = splat(FLT_MAX);
            for (int a = 0; a < 3; ++a) {
                const f4 t0 = (load4(b.lo[a] + half) - near_o[a]) * inverse[a];
                const f4 t1 = (load4(b.hi[a] + half) - far_o[a]) * inverse[a];
                enter = larger(lesser(t0, t1), enter);
                leave = lesser(larger(t0, t1), leave);
            }
            unsigned hits = bits(at_most(enter, leave) & at_most(enter, limit4));
            if (packets - first < 4) hits &= (1u << (packets - first)) - 1;
            // Every lane is written and only the met ones are kept, without a branch on
            // which (as good as random to the branch predictor).
            alignas(16) float entries[4];
            store4(entries, enter);
            for (unsigned j = 0; j < 4; ++j) {
                met[met_count] = MetPacket{entries[j], std::uint32_t(first + j)};
                met_count += (hits >> j) & 1u;
            }
        }
    }
    if (!met_count) return false;
#if defined(OXEL_OCTREE_WIDE)
    // Without a filter the nearest hit limits the rest: packets are tested nearest entry
    // first, so that the first hits found skip the packets behind them. The answer is the
    // same in any order (see take).
    if (wide && closest && !filtered && met_count > 2) {
        sort_nearest_first(met_entry, met_packet, met_count);
    }
#endif
    // A hit put to the filter: true when the filter accepts it.
    auto hand = [&](const PendingHit& c) {
        return ask_filter(w.filter, w.context, w.instance, c.triangle, c.t, c.u, c.v, c.facing);
    };
    // A hit of triangle tri: true when it ends the test (any hit, or a visit in any
    // order that the filter ends).
    auto take = [&](std::uint32_t tri, float t, float u, float v, float facing) __attribute__((always_inline)) {
        const PendingHit c{t, u, v, facing, tri};
        if constexpr (closest) {
            if (w.exclusion && w.exclusion->excludes(tri, ray, t)) return false;
        }
        if constexpr (Mode == any_hit) {
            *w.parameter = SurfaceParameter(1 - c.u - c.v, c.u, std::int32_t(tri), 1);
            return true;
        }
        if (filtered) {
            if (Mode == visit_all && w.any_order) return hand(c);
            pending[n++] = c;
        } else if (best < 0 || c.t < best_t || (c.t == best_t && std::int32_t(tri) < best)) {
            // The first of the list among equal distances, whatever the
            // order of the packets: the next hit must only not be farther.
            best = std::int32_t(tri);
            best_t = c.t, best_u = c.u, best_v = c.v;
            running = next_float_up(c.t);
        }
        return false;
    };
    bool ended = false;
#if defined(OXEL_OCTREE_WIDE)
    if (wide) {
        // Two packets a test: the next met packet whose entry is not beyond the nearest
        // hit so far goes with it (the first alone fills both halves). A packet that the
        // narrow test would have skipped after its partner's hits only adds hits beyond
        // the nearest, which lose to it.
        for (unsigned i = 0; i < met_count && !ended;) {
            if (met_entry[i] > running) {
                ++i;
                continue;
            }
            unsigned j = i + 1;
            while (j < met_count && met_entry[j] > running) ++j;
            const TrianglePacket& p = packets_[met_packet[i]];
            const TrianglePacket& q = j < met_count ? packets_[met_packet[j]] : p;
            const unsigned open = ((1u << p.count) - 1) | (j < met_count ? ((1u << q.count) - 1) << 4 : 0u);
            WideHits h;
            const unsigned found = test_packet_pair<Mode == visit_all>(p, q, open, w.line, ray.direction, running, h);
            // The found lanes in lane order, each by its lowest set bit: no step per
            // lane that found nothing.
            for (unsigned rest = found; rest; rest &= rest - 1) {
                const unsigned k = unsigned(__builtin_ctz(rest));
                const std::uint32_t tri = k < 4 ? p.triangles[k] : q.triangles[k - 4];
                if (take(tri, h.t[k], h.u[k], h.v[k], h.facing[k])) {
                    ended = true;
                    break;
                }
            }
            i = j + 1;
        }
    }
#endif
    if (!wide) {
        const LineLanes lanes(w.line, ray.direction);
        // The frame is chosen once for all packets.
        ended = with_frame_axes(w.line.frame, [&](auto axes) __attribute__((always_inline)) {
            using A = decltype(axes);
            for (unsigned i = 0; i < met_count; ++i) {
                if (met[i].entry > running) continue;
                const TrianglePacket& p = packets_[met[i].packet];
                LaneHits h;
                const unsigned found =
                    packet_along<A::x, A::y, A::z, Mode == visit_all>(p, (1u << p.count) - 1, lanes, running, h);
                for (unsigned rest = found; rest; rest &= rest - 1) {
                    const unsigned k = unsigned(__builtin_ctz(rest));
                    if (take(p.triangles[k], h.t[k], h.u[k], h.v[k], h.facing[k])) return true;
                }
            }
            return false;
        });
    }
    if (ended) return true;
    if constexpr (may_filter) {
        while (filtered && n) {
            const PendingHit c = take_nearest(pending, n);
            if (!hand(c)) continue;
            if constexpr (Mode == visit_all) return true;
            best = std::int32_t(c.triangle);
            best_t = c.t, best_u = c.u, best_v = c.v;
            break;
        }
    }
    if constexpr (closest) {
        if (best < 0) return false;
        // Both copies of the point from the registers that hold it: read back from the
        // walk, its three floats would wait for the stores just made.
        const float x = ray.origin.x + ray.direction.x * best_t, y = ray.origin.y + ray.direction.y * best_t,
                    z = ray.origin.z + ray.direction.z * best_t;
        w.limit = best_t;
        w.end_point.x = x, w.end_point.y = y, w.end_point.z = z;
        w.end_set = true;
        w.found = true;
        *w.parameter = SurfaceParameter(1 - best_u - best_v, best_u, best, 1);
        w.hit_point->x = x, w.hit_point->y = y, w.hit_point->z = z;
        return true;
    }
    return false;
}

void OctreeMesh::prefetch_tests(const Walk& w, std::uint32_t leaf) const {
    if (!leaf) return;
    const std::uint32_t* words = leaf_words_.data() + leaf;
    const std::uint32_t* objects = leaf_objects(words);
    for (std::uint32_t i = 0, nt = leaf_triangle_count(words); i < nt; ++i) {
        const std::uint32_t tri = objects[i];
        __builtin_prefetch(w.cache + tri);
        __builtin_prefetch(reinterpret_cast<const char*>(w.cache + tri) + sizeof(TriangleCorners) - 1);
        if (!w.recent) __builtin_prefetch(w.stamps + tri);
    }
}

template <int Mode, std::size_t Ahead>
bool OctreeMesh::walk(Walk& w) {
    constexpr bool closest = Mode == closest_filtered || Mode == closest_unfiltered;
    const Ray& ray = *w.ray;
    Walker walker;
    walker.links = links_.data();
    walker.inner = inner_.data();
    walker.child_boxes = child_boxes_.data();
    walker.root_box = root_box_;
    walker.start(w.slabs, w.entry, links_[0], root_origin_, root_side_);
    walker.every_leaf_box = closest || Mode == any_hit;
    walker.pass_by = closest;

    // The walker stops in the cell of the end point known at the start; the tests stop
    // in the cell of the current one, which only comes nearer.
    const bool stop_known = closest ? w.end_set : !ray.open_beyond;
    const f4 stop = closest ? point4(w.end_point) : point4(ray.end);
    const f4 widening = splat(end_widening_);
    // The tests of the visit's leaf: true when the walk ends with true.
    auto test_visit = [&](const Walker::Visit& v) {
        if (!v.leaf) return false;
        return test_leaf<Mode>(w, leaf_words_.data() + v.leaf);
    };
    if constexpr (Ahead == 1) {
        // Cell by cell, each tested as it is reached. Until a hit moves the end point,
        // it is the one known at the start.
        for (std::size_t steps = 1;; ++steps) {
            Walker::Visit v;
            walker.step(v, leaf_words_.data());
            const bool at_stop = stop_known && in_cell(stop, v.cell, widening);
            if (test_visit(v)) return true;
            if constexpr (closest) {
                if (w.found ? in_cell(point4(w.end_point), v.cell, widening) : at_stop) return w.found;
            } else {
                if (at_stop) return false;
            }
            if (v.last || steps >= walk_limit_ || at_stop) return closest ? w.found : false;
        }
    }
    Walker::Visit visits[Ahead];
    std::size_t produced = 0, consumed = 0;
    bool more = true;
    for (;;) {
        while (more && produced - consumed < Ahead) {
            Walker::Visit& v = visits[produced % Ahead];
            walker.step(v, leaf_words_.data());
            ++produced;
            if (v.last || produced >= walk_limit_ || (stop_known && in_cell(stop, v.cell, widening))) more = false;
        }
        if (consumed == produced) break;
        const Walker::Visit& v = visits[consumed % Ahead];
        // Every fetch of a leaf's records and stamps starts at once, and two leaves ahead:
        // the next leaves' are on their way while this one is tested.
        if (Ahead > 1 && w.cache) {
            if (consumed == 0) {
                prefetch_tests(w, v.leaf);
                if (1 < produced) prefetch_tests(w, visits[1 % Ahead].leaf);
            }
            if (consumed + 2 < produced) prefetch_tests(w, visits[(consumed + 2) % Ahead].leaf);
        }
        ++consumed;
        if (test_visit(v)) return true;
        // The walk ends in the cell of its end point.
        if constexpr (closest) {
            if (w.end_set && in_cell(point4(w.end_point), v.cell, widening)) return w.found;
        } else {
            if (!ray.open_beyond && in_cell(stop, v.cell, widening)) return false;
        }
    }
    // Off the root (or out of steps): a closest-hit walk keeps the hit it found.
    return closest ? w.found : false;
}

namespace {
// The children of an inner node that the grid walk is still to visit: the node's cell
// and its children's links, where the ray's segment enters each child's box (lowered by
// the box test's slack), and the children left, by position in the ray's order (bit k:
// child k ^ flip). One record a node, written whole however many children are left, so
// that the walk does not branch on their number.
struct WideGroup {
    alignas(32) float entries[8];
    f4 parent;
    const std::uint32_t* kids;
    std::uint32_t rest;
};
static_assert(sizeof(WideGroup) == 64);

// The slack of the children's box test, relative to the distances it compares: more
// than the few units in the last place its products and sums can be off by.
constexpr float wide_slack = 1.0f / (1 << 19);

// Eight bytes as eight floats, in two sets of four lanes.
inline void byte_lanes(const std::uint8_t* row, f4& low, f4& high) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
    low = {_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero))};
    high = {_mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero))};
#else
    low = set4(row[0], row[1], row[2], row[3]);
    high = set4(row[4], row[5], row[6], row[7]);
#endif
}

// For each order of the children (child k ^ flip k-th) and set of children (bit c:
// child c), the set by position in that order (bit k: child k ^ flip).
struct ChildOrders {
    std::uint8_t by_position[8][256];
    constexpr ChildOrders() : by_position() {
        for (unsigned flip = 0; flip < 8; ++flip)
            for (unsigned set = 0; set < 256; ++set) {
                unsigned m = 0;
                for (unsigned k = 0; k < 8; ++k)
                    if ((set >> (k ^ flip)) & 1u) m |= 1u << k;
                by_position[flip][set] = static_cast<std::uint8_t>(m);
            }
    }
};
constexpr ChildOrders child_orders;
}  // namespace

// Keeps the block it stands in a branch: a conditional move in its place would make the
// value wait for the condition, which is what a guess is there to avoid.
inline void keep_branch(std::uint32_t& value) {
#if defined(__GNUC__)
    asm volatile("" : "+r"(value));
#else
    (void)value;
#endif
}

template <int Mode, bool Eight>
__attribute__((always_inline)) inline bool OctreeMesh::wide_walk_in(Walk& w) {
    // The stack holds at most one record a level, the root's and 62 levels below it, and
    // the node at hand writes its record above them before it knows whether to keep it.
    constexpr std::size_t stack_size = 64;
    WideGroup stack[stack_size];
    const vec3& d = w.slabs.d;
    const vec3& o = w.slabs.o;
    // Per axis: which row holds the near bound (the maximum along a falling axis), and the
    // children in the order the ray reaches their cells (child k ^ flip k-th).
    const bool falls[3] = {std::signbit(d.x), std::signbit(d.y), std::signbit(d.z)};
    const std::uint32_t flip = std::uint32_t(falls[0]) | std::uint32_t(falls[1]) << 1 | std::uint32_t(falls[2]) << 2;
    const int near_row[3] = {falls[0] ? 3 : 0, falls[1] ? 4 : 1, falls[2] ? 5 : 2};
    const int far_row[3] = {falls[0] ? 0 : 3, falls[1] ? 1 : 4, falls[2] ? 2 : 5};
    const std::uint8_t* const by_position = child_orders.by_position[flip];
    const f4 inverse = set4(1.0f / d.x, 1.0f / d.y, 1.0f / d.z, 0);
    const f4 origin = set4(o.x, o.y, o.z, 0);
    const f4 low_fraction = splat(child_box_low), step_fraction = splat(child_box_step);
    const f4 below = splat(1 - wide_slack), above = splat(1 + wide_slack);
    const std::uint32_t* links = links_.data();
    const OctreeChildBoxes* boxes = child_boxes_.data();
    const std::uint32_t* leaves = leaf_words_.data();
    constexpr bool closest = Mode == closest_filtered || Mode == closest_unfiltered;
    // Where the segment ends: a closest hit's limit comes nearer with every hit it keeps.
    const float end = w.ray->open_beyond ? FLT_MAX : 1.0f;
    const float& limit_now = closest ? w.limit : end;
    constexpr bool eight = Eight;
    // A triangle that lies in several leaves on the way gives the same answer at every
    // test: a miss misses again, and a hit is no nearer than the limit it set. So a
    // search without a filter to ask (nor a count of crossings to keep) tests the lists
    // as they are, which costs less than marking each triangle; a later part of the ray
    // then starts a pass of its own.
    if (Mode == any_hit || ((Mode == closest_unfiltered || Mode == closest_filtered) && !w.filter)) {
        w.marks = false;
        w.mailbox->pass_owed = true;
    }

    std::size_t top = 0;
    // From the root down: the inner node of the rank and cell at hand has its children's
    // boxes tested; the nearest child the segment meets is visited at once and the others
    // stay in the node's record on the stack, taken nearest first when the walk comes
    // back to it.
    std::uint32_t rank = links[0] >> 2;
    f4 cell = set4(root_origin_.x, root_origin_.y, root_origin_.z, root_side_);
    // While the cell at hand holds the segment's origin (from the root down, until the
    // first node left by another way), the nearest child met is as a rule the one whose
    // cell holds the origin, known from the cell alone. Its link is read on that guess,
    // so that the next node's fetch need not wait for the children's box test; the test
    // then confirms the guess or names the child to take. Which child is taken is the
    // test's answer either way.
    bool guess = inside(o, root_origin_, root_origin_ + vec3(root_side_, root_side_, root_side_));
    for (;;) {
        const OctreeChildBoxes& b = boxes[rank];
        const std::uint32_t* kids = links + first_child_of(rank);
        std::uint32_t guessed = 0, guessed_link = 0;
        if (guess) {
            const f4 mid = cell + lanes<3, 3, 3, 3>(cell) * splat(0.5f);
            guessed = bits(at_least(origin, mid)) & 7u;
            guessed_link = kids[guessed];
        } else {
            // Off that path the child to take is known only from the box test: the
            // line of its link is fetched meanwhile.
            __builtin_prefetch(kids);
        }
        // The grid's planes at distance t = q (step / d) + (base - o) / d along each axis.
        const f4 side = lanes<3, 3, 3, 3>(cell);
        const f4 offset = (cell - side * low_fraction - origin) * inverse;
        const f4 scale = side * step_fraction * inverse;
        // The node's record, kept on the stack when children are left after the nearest.
        WideGroup& g = stack[top];
        float* const entries = g.entries;
        unsigned met;
#if defined(OXEL_OCTREE_WIDE)
        if constexpr (eight) {
            met = meet_children_eight(b, offset, scale, near_row, far_row, limit_now, 1 - wide_slack, 1 + wide_slack,
                                      entries);
        } else
#endif
        {
            f4 enter_lo = splat(0), enter_hi = splat(0);
            const f4 limit = splat(limit_now);
            f4 leave_lo = limit, leave_hi = limit;
            auto axis = [&](int a, f4 a_offset, f4 a_scale) __attribute__((always_inline)) {
                f4 n0, n1, f0, f1;
                byte_lanes(b.rows[near_row[a]], n0, n1);
                byte_lanes(b.rows[far_row[a]], f0, f1);
                // A lane that is not a number (a still axis on its plane) leaves the bound as it is.
                enter_lo = larger(n0 * a_scale + a_offset, enter_lo);
                enter_hi = larger(n1 * a_scale + a_offset, enter_hi);
                leave_lo = lesser(f0 * a_scale + a_offset, leave_lo);
                leave_hi = lesser(f1 * a_scale + a_offset, leave_hi);
            };
            axis(0, lanes<0, 0, 0, 0>(offset), lanes<0, 0, 0, 0>(scale));
            axis(1, lanes<1, 1, 1, 1>(offset), lanes<1, 1, 1, 1>(scale));
            axis(2, lanes<2, 2, 2, 2>(offset), lanes<2, 2, 2, 2>(scale));
            enter_lo = enter_lo * below, enter_hi = enter_hi * below;
            met = bits(at_most(enter_lo, leave_lo * above)) | bits(at_most(enter_hi, leave_hi * above)) << 4;
            store4(entries, enter_lo);
            store4(entries + 4, enter_hi);
        }
        // A child with nothing to test has an empty box, which no segment meets.
        std::uint32_t next = 0, next_child = 0;
        if (met) {
            // The nearest now; the others stay in the node's record.
            const unsigned rest = by_position[met];
            const unsigned nearest = unsigned(__builtin_ctz(rest));
            // Past the limit (within the test's slack) it is passed over, as on the stack.
            if (__builtin_expect(guess && (nearest ^ flip) == guessed && !(entries[guessed] > limit_now), 1)) {
                next_child = guessed;
                next = guessed_link;
                keep_branch(next);
            } else {
                guess = false;
                next_child = nearest ^ flip;
                next = entries[next_child] > limit_now ? 0 : kids[next_child];
            }
            g.parent = cell;
            g.kids = kids;
            g.rest = rest & (rest - 1);
            top += g.rest != 0;
        } else {
            guess = false;
        }
        // Then the leaves on the way until an inner node is next.
        for (;;) {
            if (next & leaf_bit) {
                if (test_leaf<Mode>(w, leaves + (next >> 2))) return true;
            } else if (next) {
                cell = Walker::child_cell(cell, next_child);
                rank = next >> 2;
                break;
            }
            // The nearest child left of the latest node that has any, unless the
            // segment's limit has come before its box.
            for (;;) {
                if (!top) return closest ? w.found : false;
                WideGroup& e = stack[top - 1];
                next_child = unsigned(__builtin_ctz(e.rest)) ^ flip;
                e.rest &= e.rest - 1;
                top -= e.rest == 0;
                if (!(e.entries[next_child] > limit_now)) {
                    next = e.kids[next_child];
                    cell = e.parent;
                    break;
                }
            }
            guess = false;
        }
    }
}

template <int Mode>
bool OctreeMesh::wide_walk(Walk& w) {
    return wide_walk_in<Mode, false>(w);
}

#if defined(OXEL_OCTREE_WIDE)
template <int Mode>
__attribute__((target("avx2"))) bool OctreeMesh::wide_walk_eight(Walk& w) {
    return wide_walk_in<Mode, true>(w);
}
#endif

// Looking ahead pays where walks wait for memory (rays scattered over a large mesh): the
// reads of the cells and leaves to come overlap the tests of the leaf at hand. Where the
// data is at hand (neighbouring rays, a small mesh) it only costs: the cells past the one
// that ends the walk, and fetches for leaves never tested. Either way gives the same
// answers, so each thread times both ways on alternate walks at the start of every round
// of walks and walks the rest of the round the way that was faster.
template <int Mode>
bool OctreeMesh::run_walk(Walk& w) {
    if (w.whole) return test_whole<Mode>(w);
    // Visits in walk order keep the cell walk: their filters see the hits in its order.
    if (wide_walk_ && instances_.empty() && w.new_ray && (Mode != visit_all || w.any_order)) {
#if defined(OXEL_OCTREE_WIDE)
        if (wide_lanes_in_use) return wide_walk_eight<Mode>(w);
#endif
        return wide_walk<Mode>(w);
    }
    constexpr std::uint32_t round = 16384, trial = 1024;
    OctreeMailbox& m = *w.mailbox;
    const std::uint32_t k = m.round_walks;
    m.round_walks = k + 1 == round ? 0 : k + 1;
    if (k >= trial) return m.look_ahead ? walk<Mode, 4>(w) : walk<Mode, 1>(w);
    const bool ahead = (k & 1) != 0;
    const auto start = std::chrono::steady_clock::now();
    const bool result = ahead ? walk<Mode, 4>(w) : walk<Mode, 1>(w);
    m.trial_time[ahead] += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    if (k == trial - 1) {
        m.look_ahead = m.trial_time[1] < m.trial_time[0];
        m.trial_time[0] = m.trial_time[1] = 0;
    }
    return result;
}


bool OctreeMesh::begin_walk(Walk& w, const Ray& ray, float entry_limit, bool new_ray, std::uint32_t thread,
                            bool cache_only) {
    if (!is_built() || zero_direction(ray)) return false;
    const OctreeSharedData* shared = shared_data();
    const TriangleCorners* cache = shared && !shared->cache.empty() ? shared->cache.data() : nullptr;
    const float* vertices = cache || cache_only || !shared ? nullptr : shared->vertices;
    // A fresh ray over a small mesh is tested whole: no root box (every packet has a box
    // of its own, widened more than the root's), no marks and no cell walk. A later part
    // of the same ray still starts a pass of its own.
    w.whole = !packets_.empty() && new_ray && (cache || vertices);
    OctreeMailbox* mailbox;
    if (w.whole) {
        mailbox = thread_mailbox(thread);
        if (!mailbox) return false;
        mailbox->pass_owed = true;
    } else {
        if (!enter_root(ray, entry_limit, w.entry)) return false;
        mailbox = thread_mailbox(thread);
        if (!mailbox) return false;
        mailbox->begin(triangles_, new_ray || mailbox->pass_owed);
        mailbox->pass_owed = false;
        w.slabs.set(ray.origin, ray.direction);
        w.lanes = LineLanes(w.line, ray.direction);
        w.stamps = mailbox->stamps.data();
        w.stamp = mailbox->stamp;
        if (triangles_ > large_mesh && mailbox->recent.empty()) mailbox->keep_recent();
        w.recent = mailbox->recent.empty() ? nullptr : mailbox->recent.data();
        w.pass = std::uint64_t(w.stamp) << 32;
        w.instance_mailbox = nullptr;
    }
    w.thread = thread;
    w.new_ray = new_ray;
    w.cache = cache;
    w.vertices = vertices;
    w.indices = cache_only || !shared ? nullptr : shared->indices;
    w.mailbox = mailbox;
    return true;
}

void OctreeMesh::set_walk_limit(Walk& w, const Ray& ray, float limit) {
    if (limit > 0) {
        w.limit = limit;
        if (!w.whole) w.end_point = ray.at(limit);
        w.end_set = true;
    } else if (ray.open_beyond) {
        w.limit = FLT_MAX;
        w.end_set = false;
    } else {
        w.limit = 1;
        w.end_point = ray.end;
        w.end_set = true;
    }
}

bool OctreeMesh::find_closest_hit(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point, float& limit,
                                  OctreeHitFilter filter, void* context, std::int32_t instance, bool new_ray,
                                  std::uint32_t thread) {
    Walk w(ray);
    if (!begin_walk(w, ray, limit, new_ray, thread)) return false;
    set_walk_limit(w, ray, limit);
    w.found = false;
    w.parameter = &parameter;
    w.hit_point = &hit_point;
    w.filter = filter;
    w.context = context;
    w.instance = instance;
    bool found = run_walk<closest_filtered>(w);
    if (found) limit = w.limit;
    return found;
}

bool OctreeMesh::whole_fused() const noexcept {
#if defined(OXEL_OCTREE_WIDE)
    return whole_.records && wide_lanes_in_use;
#else
    return false;
#endif
}

bool OctreeMesh::find_closest_hit_excluding(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point,
                                            float& limit, const OctreeExclusion& exclusion, std::uint32_t thread) {
#if defined(OXEL_OCTREE_WIDE)
    if (whole_fused())
        return closest_whole(whole_, ray, thread_mailbox(thread), limit, exclusion.count ? &exclusion : nullptr,
                             parameter, hit_point);
#endif
    return walk_closest_excluding(ray, parameter, hit_point, limit, exclusion, thread);
}

// Out of line, so that the fused path's caller keeps no walk on its stack.
__attribute__((noinline)) bool OctreeMesh::walk_closest_excluding(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point, float& limit,
                                        const OctreeExclusion& exclusion, std::uint32_t thread) {
    if (!instances_.empty()) return false;
    Walk w(ray);
    if (!begin_walk(w, ray, limit, true, thread)) return false;
    set_walk_limit(w, ray, limit);
    w.found = false;
    w.parameter = &parameter;
    w.hit_point = &hit_point;
    w.filter = nullptr;
    w.context = nullptr;
    w.instance = -1;
    w.exclusion = exclusion.count ? &exclusion : nullptr;
    bool found = run_walk<closest_filtered>(w);
    if (found) limit = w.limit;
    return found;
}

namespace {
// A visit's filter that accepts every hit an exclusion leaves in.
struct ExclusionVisit {
    const OctreeExclusion* exclusion;
    const Ray* ray;
};
bool accept_unexcluded(OctreeHitCandidate* c) {
    const auto* v = static_cast<const ExclusionVisit*>(c->context);
    return !v->exclusion->excludes(c->triangle, *v->ray, c->t);
}
}  // namespace

bool OctreeMesh::find_any_hit_excluding(const Ray& ray, const OctreeExclusion& exclusion, std::uint32_t thread) {
#if defined(OXEL_OCTREE_WIDE)
    if (whole_fused()) return any_whole(whole_, ray, thread_mailbox(thread), exclusion.count ? &exclusion : nullptr);
#endif
    if (!instances_.empty()) return false;
    ExclusionVisit v{&exclusion, &ray};
    return visit(ray, accept_unexcluded, &v, -1, true, thread, true);
}

bool OctreeMesh::find_closest_hit_unfiltered(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point,
                                             float& limit, bool new_ray, std::uint32_t thread) {
    Walk w(ray);
    if (!begin_walk(w, ray, limit, new_ray, thread, true)) return false;  // the cache form only
    set_walk_limit(w, ray, limit);
    w.found = false;
    w.parameter = &parameter;
    w.hit_point = &hit_point;
    w.filter = nullptr;
    w.context = nullptr;
    w.instance = -1;
    bool found = run_walk<closest_unfiltered>(w);
    if (found) limit = w.limit;
    return found;
}

bool OctreeMesh::find_any_hit(const Ray& ray, SurfaceParameter& parameter, bool new_ray, std::uint32_t thread) {
    Walk w(ray);
    if (!begin_walk(w, ray, -1, new_ray, thread)) return false;
    w.end_set = false;
    w.parameter = &parameter;
    w.filter = nullptr;
    w.context = nullptr;
    w.instance = -1;
    return run_walk<any_hit>(w);
}

bool OctreeMesh::visit_hits(const Ray& ray, OctreeHitFilter filter, void* context, std::int32_t instance,
                            bool new_ray, std::uint32_t thread) {
    return visit(ray, filter, context, instance, new_ray, thread, false);
}

bool OctreeMesh::visit_hits_any_order(const Ray& ray, OctreeHitFilter filter, void* context, std::uint32_t thread) {
    return visit(ray, filter, context, -1, true, thread, true);
}

bool OctreeMesh::visit(const Ray& ray, OctreeHitFilter filter, void* context, std::int32_t instance, bool new_ray,
                       std::uint32_t thread, bool any_order) {
#if defined(OXEL_OCTREE_WIDE)
    if (new_ray && whole_fused()) return visit_whole(whole_, ray, thread_mailbox(thread), filter, context, instance, any_order);
#endif
    return walk_visit(ray, filter, context, instance, new_ray, thread, any_order);
}

__attribute__((noinline)) bool OctreeMesh::walk_visit(const Ray& ray, OctreeHitFilter filter, void* context,
                                                      std::int32_t instance, bool new_ray, std::uint32_t thread,
                                                      bool any_order) {
    Walk w(ray);
    w.any_order = any_order;
    if (!begin_walk(w, ray, -1, new_ray, thread)) return false;
    SurfaceParameter unused;
    w.end_set = false;
    w.parameter = &unused;
    w.filter = filter;
    w.context = context;
    w.instance = instance;
    return run_walk<visit_all>(w);
}

// --- batch walks ---

// One ray of a batch: its own cell walk, exactly as a single walk makes it, and its
// best hit so far.
struct OctreeMesh::BatchRoom::Lane {
    OctreeMesh::Walker walker;
    RaySlabs slabs;
    OctreeMesh::Walker::Visit visit;
    LineShear line{vec3(0, 0, 0), vec3(0, 0, 1)};
    vec3 end;  // the segment's end (any-hit walks)
    std::size_t steps;
    std::int32_t best;  // the triangle, -1 for none
    float t, u, v;
    bool blocked;
};

OctreeMesh::BatchRoom::~BatchRoom() { delete[] lanes_; }

void OctreeMesh::BatchRoom::reserve(std::size_t n) {
    if (n <= capacity_) return;
    delete[] lanes_;
    lanes_ = nullptr;
    capacity_ = 0;
    lanes_ = new Lane[n];
    capacity_ = n;
    order_.resize(n);
}

// The leaf's triangles against up to four rays of one origin, each in its own frame, with
// the operations of the single test, so that each ray gets the bits its single walk gets.
// Triangles are taken in list order and each ray's limit is its best hit so far, as a
// single walk lowers its running limit; a triangle tested again in a later leaf only
// repeats its earlier answer, so no stamps are needed but the exclusion bits.
void OctreeMesh::test_lanes(const TriangleCorners* cache, const std::uint16_t* stamps,
                            const std::uint32_t* leaf, BatchRoom::Lane* const* lanes, unsigned count,
                            bool closest) const {
    alignas(16) float limit[4] = {0, 0, 0, 0};
    const LineShear* lines[4];
    vec3 directions[4];
    unsigned open = 0;
    for (unsigned k = 0; k < 4; ++k) {
        const BatchRoom::Lane& l = *lanes[k < count ? k : 0];
        lines[k] = &l.line;
        directions[k] = l.slabs.d;
        if (k >= count) continue;
        limit[k] = closest ? l.t : 1.0f;
        if (closest || !l.blocked) open |= 1u << k;
    }
    f4 lim = load4(limit);
    const std::uint32_t nt = leaf_triangle_count(leaf);
    const std::uint32_t* objects = leaf_objects(leaf);
    for (std::uint32_t i = 0; i < nt && open; ++i) {
        const std::uint32_t tri = objects[i];
        if (stamps[tri] & exclusion_bit) continue;
        LaneHits h;
        const unsigned hit = test_corners_lanes(cache[tri], lines, directions, lim, open, h);
        if (!hit) continue;
        for (unsigned k = 0; k < count; ++k) {
            if (!((hit >> k) & 1u)) continue;
            BatchRoom::Lane& l = *lanes[k];
            if (!closest) {
                l.blocked = true;
                l.best = std::int32_t(tri);
                l.u = h.u[k], l.v = h.v[k];
                open &= ~(1u << k);
                continue;
            }
            l.best = std::int32_t(tri);
            l.t = h.t[k], l.u = h.u[k], l.v = h.v[k];
            limit[k] = h.t[k];
        }
        lim = load4(limit);
    }
}

// Every lane steps to its next cell; lanes standing in the same leaf are then tested
// together, and each lane stops where its single walk stops: a closest-hit lane in the
// cell of its hit, an any-hit lane at a hit or in the cell of its end.
template <bool Closest>
std::uint32_t OctreeMesh::walk_batch(std::uint32_t n, BatchRoom& room, const std::uint16_t* stamps) {
    BatchRoom::Lane* lanes = room.lanes_;
    std::uint64_t* order = room.order_.data();
    const TriangleCorners* cache = shared_->cache.data();
    const std::uint32_t* words = leaf_words_.data();
    const f4 widening = splat(end_widening_);
    std::uint32_t active = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        if (lanes[i].steps == 0) order[active++] = i;
    std::uint32_t found = 0;
    while (active) {
        for (std::uint32_t a = 0; a < active; ++a) {
            const std::uint32_t i = std::uint32_t(order[a]);
            BatchRoom::Lane& l = lanes[i];
            l.walker.step(l.visit, words);
            ++l.steps;
            const std::uint32_t leaf = l.visit.leaf;
            order[a] = std::uint64_t(leaf) << 32 | i;
        }
        std::sort(order, order + active);
        for (std::uint32_t a = 0; a < active;) {
            const std::uint32_t leaf = std::uint32_t(order[a] >> 32);
            std::uint32_t b = a + 1;
            while (b < active && std::uint32_t(order[b] >> 32) == leaf) ++b;
            if (leaf && words[leaf]) {
                for (std::uint32_t g = a; g < b; g += 4) {
                    BatchRoom::Lane* group[4];
                    const unsigned count = b - g < 4 ? b - g : 4;
                    for (unsigned k = 0; k < count; ++k) group[k] = &lanes[std::uint32_t(order[g + k])];
                    test_lanes(cache, stamps, words + leaf, group, count, Closest);
                }
            }
            a = b;
        }
        std::uint32_t kept = 0;
        for (std::uint32_t a = 0; a < active; ++a) {
            const std::uint32_t i = std::uint32_t(order[a]);
            BatchRoom::Lane& l = lanes[i];
            bool done;
            if constexpr (Closest) {
                done = l.best >= 0 && in_cell(point4(l.slabs.o + l.slabs.d * l.t), l.visit.cell, widening);
            } else {
                done = l.blocked || in_cell(point4(l.end), l.visit.cell, widening);
            }
            done = done || l.visit.last || l.steps >= walk_limit_;
            if (!done) {
                order[kept++] = i;
            } else if (Closest ? l.best >= 0 : l.blocked) {
                ++found;
            }
        }
        active = kept;
    }
    return found;
}

std::uint32_t OctreeMesh::find_closest_hits_from_origin(std::uint32_t n, const vec3& origin, const vec3* directions,
                                                        SurfaceParameter* parameters, vec3* hit_points,
                                                        BatchRoom& room, std::uint32_t thread) {
    for (std::uint32_t i = 0; i < n; ++i) parameters[i].piece = -1;
    OctreeMailbox* mailbox = is_built() ? thread_mailbox(thread) : nullptr;
    if (!mailbox || n == 0) return 0;
    if (!instances_.empty() || shared_->cache.empty()) {
        // Instances and vertex tests take the single walks.
        std::uint32_t found = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const Ray ray{origin, origin + directions[i], directions[i], 0, 1};
            float limit = -1;
            found += find_closest_hit(ray, parameters[i], hit_points[i], limit, nullptr, nullptr, -1, true, thread);
        }
        return found;
    }
    mailbox->begin(triangles_, false);
    room.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        BatchRoom::Lane& l = room.lanes_[i];
        const Ray ray{origin, origin + directions[i], directions[i], 0, 1};
        vec3 entry;
        l.best = -1;
        l.t = FLT_MAX;
        l.blocked = false;
        l.steps = 0;
        if (zero_direction(ray) || !enter_root(ray, -1, entry)) {
            l.steps = 1;  // not walked
            continue;
        }
        l.slabs.set(origin, directions[i]);
        l.line = LineShear(origin, directions[i]);
        l.walker.links = links_.data();
        l.walker.inner = inner_.data();
        l.walker.child_boxes = child_boxes_.data();
        l.walker.root_box = root_box_;
        l.walker.start(l.slabs, entry, links_[0], root_origin_, root_side_);
    }
    const std::uint32_t found = walk_batch<true>(n, room, mailbox->stamps.data());
    for (std::uint32_t i = 0; i < n; ++i) {
        const BatchRoom::Lane& l = room.lanes_[i];
        if (l.best < 0) continue;
        parameters[i] = SurfaceParameter(1 - l.u - l.v, l.u, l.best, 1);
        hit_points[i] = l.slabs.o + l.slabs.d * l.t;
    }
    return found;
}

std::uint32_t OctreeMesh::find_any_hits_from_origin(std::uint32_t n, const vec3& origin, const vec3* ends,
                                                    std::uint8_t* occluded, BatchRoom& room, std::uint32_t thread) {
    for (std::uint32_t i = 0; i < n; ++i) occluded[i] = 0;
    OctreeMailbox* mailbox = is_built() ? thread_mailbox(thread) : nullptr;
    if (!mailbox || n == 0) return 0;
    if (!instances_.empty() || shared_->cache.empty()) {
        std::uint32_t found = 0;
        SurfaceParameter p;
        for (std::uint32_t i = 0; i < n; ++i) {
            occluded[i] = find_any_hit(Ray{origin, ends[i], ends[i] - origin, 0, 0}, p, true, thread) ? 1 : 0;
            found += occluded[i];
        }
        return found;
    }
    mailbox->begin(triangles_, false);
    room.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        BatchRoom::Lane& l = room.lanes_[i];
        const Ray ray{origin, ends[i], ends[i] - origin, 0, 0};
        vec3 entry;
        l.best = -1;
        l.blocked = false;
        l.steps = 0;
        l.end = ends[i];
        if (zero_direction(ray) || !enter_root(ray, -1, entry)) {
            l.steps = 1;
            continue;
        }
        l.slabs.set(origin, ray.direction);
        l.line = LineShear(origin, ray.direction);
        l.walker.links = links_.data();
        l.walker.inner = inner_.data();
        l.walker.child_boxes = child_boxes_.data();
        l.walker.root_box = root_box_;
        l.walker.start(l.slabs, entry, links_[0], root_origin_, root_side_);
    }
    const std::uint32_t found = walk_batch<false>(n, room, mailbox->stamps.data());
    for (std::uint32_t i = 0; i < n; ++i) occluded[i] = room.lanes_[i].blocked ? 1 : 0;
    return found;
}

std::uint32_t OctreeMesh::query_faces_near_point(const vec3& point, float radius, FaceFunction f,
                                                 std::uint32_t first, std::uint32_t end, void* user,
                                                 std::uint32_t thread) {
    if (!is_built() || !in_cell(point, root_origin_, root_side_)) return 0;
    OctreeMailbox* mailbox = thread_mailbox(thread);
    if (!mailbox) return 0;
    mailbox->begin(triangles_, true);
    std::uint16_t* stamps = mailbox->stamps.data();
    const std::uint16_t stamp = mailbox->stamp;
    const float r2 = radius * radius;
    std::uint32_t count = 0;
    auto visit = [&](auto&& self, std::uint32_t number, const vec3& origin, float side) -> void {
        const std::uint32_t link = links_[number];
        if (link & leaf_bit) {
            if (!(link >> 2)) return;
            const std::uint32_t* leaf = leaf_words_.data() + (link >> 2);
            const std::uint32_t* objects = leaf_objects(leaf);
            for (std::uint32_t i = 0, nt = leaf_triangle_count(leaf); i < nt; ++i) {
                std::uint32_t tri = objects[i];
                if (!(stamps[tri] < stamp) || tri < first || tri >= end) continue;
                stamps[tri] = stamp;
                if (f(tri - first, user)) ++count;
            }
            return;
        }
        const std::uint32_t children = first_child_of(link >> 2);
        for (std::uint32_t c = 0; c < 8; ++c) {
            vec3 lo, hi;
            child_box(origin, side, c, lo, hi);
            const float child_side = hi.x - lo.x;
            float d2 = 0;
            for (int k = 0; k < 3; ++k) {
                float a = lo[k], b = a + child_side, q = point[k];
                float dk = q < a ? a - q : q > b ? q - b : 0;
                d2 += dk * dk;
            }
            if (r2 > d2) self(self, children + c, lo, child_side);
        }
    };
    visit(visit, 0, root_origin_, root_side_);
    return count;
}

}  // namespace x
