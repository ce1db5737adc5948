/*
 * Sums nodes, leaves, triangles and bytes over an octree and the octrees under it, and unpacks the
 * compact link words into plain OctreeNode records. root() decodes link 0; nodes() starts from
 * that record and fills eight children for each inner node it meets, so a parent's record has to
 * be complete before its children are derived. Inner nodes copy what the build stored, while
 * leaves take their cell and neighbours from the parent.
 */
#include "core/accel/octree.h"
#include "core/accel/octree_layout.h"

#include <vector>

// Counts, memory and the tree as records: for statistics and tests, not for walks.
namespace x {

using namespace octree_detail;

std::uint32_t OctreeMesh::count_nodes() const {
    // The root is left out: one split gives 9 links and a count of 8, and a lone root leaf counts
    // 0.
    std::size_t n = links_.empty() ? 0 : links_.size() - 1;
    for (const iconnector<OctreeMesh>& sub : sub_octrees_) n += sub->count_nodes();
    return static_cast<std::uint32_t>(n);
}

std::uint32_t OctreeMesh::count_leaves() const {
    std::size_t n = leaf_count_;
    for (const iconnector<OctreeMesh>& sub : sub_octrees_) n += sub->count_leaves();
    return static_cast<std::uint32_t>(n);
}

std::uint32_t OctreeMesh::count_triangles() const {
    std::size_t n = piece_count();
    // Goes by instance, not by sub-octree, so an octree placed three times adds its triangles
    // three times.
    for (const OctreeInstance& i : instances_) n += i.octree->count_triangles();
    return static_cast<std::uint32_t>(n);
}

std::size_t OctreeMesh::memory_bytes() const {
    auto own = [](const OctreeMesh& m) {
        // Element counts times element sizes; the padding and rounding that octree_take_storage
        // adds are not included.
        std::size_t bytes = m.links_.size() * sizeof(std::uint32_t) + m.inner_.size() * sizeof(OctreeInnerRecord) +
                            m.leaf_words_.size() * sizeof(std::uint32_t) +
                            m.child_boxes_.size() * sizeof(OctreeChildBoxes) +
                            m.packets_.size() * sizeof(TrianglePacket) +
                            m.packet_boxes_.size() * sizeof(PacketBoxes);
        // Without cached corners, the target surface's vertices and three indices per piece are
        // counted instead.
        if (m.has_cache()) {
            bytes += m.shared_->cache.size() * sizeof(TriangleCorners);
        } else if (surface* s = m.target()) {
            bytes += std::size_t(s->vertex_count()) * sizeof(vec3) + std::size_t(s->piece_count()) * 3 * sizeof(std::uint32_t);
        }
        return bytes;
    };
    std::size_t total = own(*this);
    for (const iconnector<OctreeMesh>& sub : sub_octrees_) total += own(*sub);
    return total;
}

// --- inspection ---

OctreeNode OctreeMesh::root() const {
    OctreeNode n;
    // An unbuilt octree gives a default record, before links_[0] is read.
    if (!is_built()) return n;
    n.origin = root_origin_;
    n.side = root_side_;
    n.box[0] = root_box_[0];
    n.box[1] = root_box_[1];
    const std::uint32_t link = links_[0];
    if (!(link & leaf_bit)) {
        n.id = 0;
        n.first_child = first_child_of(link >> 2);
    } else if (link >> 2) {
        n.id = 1;
        const std::uint32_t* leaf = leaf_words_.data() + (link >> 2);
        n.triangle_count = leaf_triangle_count(leaf);
        n.instance_count = leaf_instance_count(leaf);
        // Points into leaf_words_, so the record must not outlive that storage. A first word of 7
        // means 3 triangles with an instance count following, so the objects start at leaf + 2.
        n.objects = leaf_objects(leaf);
    }
    return n;
}

std::vector<OctreeNode> OctreeMesh::nodes() const {
    // One record per link, under the same number. The vector never grows afterwards, which keeps
    // the references parent and n valid.
    std::vector<OctreeNode> all(links_.size());
    if (all.empty()) return all;
    all[0] = root();
    // Parents come before their children in number order.
    for (std::size_t i = 0; i < all.size(); ++i) {
        const OctreeNode& parent = all[i];
        if (parent.is_leaf()) continue;
        for (std::uint32_t c = 0; c < 8; ++c) {
            // Rank 2 has first child 17, so its children are 17 to 24.
            const std::uint32_t number = parent.first_child + c;
            const std::uint32_t link = links_[number];
            OctreeNode& n = all[number];
            if (!(link & leaf_bit)) {
                // An inner node answers from its own record: what the build stored.
                const OctreeInnerRecord& r = inner_[link >> 2];
                n.origin = r.origin;
                n.side = r.side;
                n.box[0] = r.box[0];
                n.box[1] = r.box[1];
                for (int f = 0; f < 6; ++f) n.neighbours[f] = r.neighbours[f];
                n.id = 0;
                n.first_child = first_child_of(link >> 2);
                continue;
            }
            // A leaf: its cell and neighbours derived from the parent's.
            vec3 lo, hi;
            child_box(parent.origin, parent.side, c, lo, hi);
            n.origin = lo;
            // Taken from the rounded corners, as the build does; half the parent's side could
            // differ in the last bits.
            n.side = hi.x - lo.x;
            for (int a = 0; a < 3; ++a) {
                const std::uint32_t bit = 1u << a;
                const bool up = (c & bit) != 0;
                // Slot 2a is the neighbour on the low side of axis a, 2a + 1 the one on the high
                // side; 0 means none, since the root is nobody's neighbour.
                const std::uint32_t beyond = parent.neighbours[2 * a + (up ? 1 : 0)];
                std::uint32_t outer = beyond;
                // If the node beyond is split, its child mirrored across the shared face is the
                // neighbour; if it is a leaf, the larger leaf itself stays. For c = 1 on x, the
                // high side gives child 0 of the node beyond and the low side gives sibling 0.
                if (beyond && !(links_[beyond] & leaf_bit)) outer = first_child_of(links_[beyond] >> 2) + (c ^ bit);
                n.neighbours[2 * a] = up ? parent.first_child + (c ^ bit) : outer;
                n.neighbours[2 * a + 1] = up ? outer : parent.first_child + (c ^ bit);
            }
            if (!(link >> 2)) {
                n.id = -1;
                // Minimum above maximum on x marks a box that holds nothing.
                n.box[0].x = 1;
                n.box[1].x = 0;
                continue;
            }
            n.id = 1;
            const std::uint32_t* leaf = leaf_words_.data() + (link >> 2);
            n.triangle_count = leaf_triangle_count(leaf);
            n.instance_count = leaf_instance_count(leaf);
            n.objects = leaf_objects(leaf);
            // The grid is found by the parent's rank, got back from its first child: (17 - 1) >> 3
            // = 2.
            if (link & tight_bit) {
                // The box the walks test: the parent's grid's, minimum first.
                grid_box(child_boxes_[(parent.first_child - 1) >> 3].rows, parent.origin, parent.side, c, n.box[0],
                         n.box[1]);
                continue;
            }
            // A loose box is not kept: the widened cell holds it.
            const float m = cell_margin(n.side, lo, hi);
            n.box[0] = hi + vec3(m, m, m);
            n.box[1] = lo - vec3(m, m, m);
        }
    }
    return all;
}

}  // namespace x
