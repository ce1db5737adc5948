/*
 * Keeps the per-thread stamps that let a walk skip objects it has already tested, and manages the
 * octree's shared data, tree and bounds. A walk calls begin on its thread's mailbox before
 * testing; raising one number there forgets the previous pass without touching the stamps. Shared
 * data is made on demand, so release and set_thread_count ensure it before they use it. Bounds
 * come from the built root or, without a tree, from the held surface and the instances.
 */
#include "core/accel/octree.h"
#include "core/accel/octree_layout.h"

#include <cfloat>
#include <cmath>

// Mailboxes, cache records, the octree's life cycle and its bounds.
namespace x {

using namespace octree_detail;

// --- mailboxes and records ---

void OctreeMailbox::clear() noexcept {
    // A stamp of 0x8005 becomes 0x8000, still not below any current stamp, so the object stays
    // excluded; 0x0005 becomes 0, below the restarted stamp 1, and counts as untested.
    for (std::uint16_t& s : stamps) s &= exclusion_bit;
    // Stamps start again from 1: a slot of an earlier pass would pass for one of this.
    for (std::uint64_t& r : recent) r = 0;
    stamp = 1;
}

void OctreeMailbox::keep_recent() {
    if (!recent.empty()) return;
    recent.set_capacity(recent_slots, 0);
    recent.set_count(recent_slots);
    for (std::uint64_t& r : recent) r = 0;
}

void OctreeMailbox::empty() noexcept {
    stamps = array<std::uint16_t>();
    recent = array<std::uint64_t>();
    stamp = 0;
}

// Growth starts a pass even when new_pass is false, since the old marks are lost: going from 100
// to 150 objects strips the first 100 stamps to bit 15, zeroes 50 more and restarts at 1. A
// mailbox already larger than n is kept.
void OctreeMailbox::begin(std::size_t n, bool new_pass) {
    std::size_t have = stamps.size();
    if (have < n) {
        stamps.set_capacity(n, have);
        stamps.set_count(n);
        for (std::size_t i = 0; i < have; ++i) stamps[i] &= exclusion_bit;
        for (std::size_t i = have; i < n; ++i) stamps[i] = 0;
        for (std::uint64_t& r : recent) r = 0;
        stamp = 1;
        return;
    }
    // A continued ray keeps the stamp, so what it tested earlier stays skipped.
    if (!new_pass) return;
    if (stamp == last_stamp)
        clear();
    else
        ++stamp;
}

bool spans_area(const vec3& p0, const vec3& p1, const vec3& p2) {
    using real = long double;
    // Widened before subtracting, so the edges are not rounded to float. Edges (2,0,0) and (0,3,0)
    // give 4 * 9 - 0 = 36, the squared parallelogram area; parallel edges (1,0,0) and (2,0,0) give
    // 1 * 4 - 2 * 2 = 0.
    const real e1[3] = {real(p1.x) - p0.x, real(p1.y) - p0.y, real(p1.z) - p0.z};
    const real e2[3] = {real(p2.x) - p0.x, real(p2.y) - p0.y, real(p2.z) - p0.z};
    const real a = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
    const real b = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
    const real c = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
    const real g = a * b - c * c;
    // NaN corners span nothing either.
    return g <= -DBL_MIN || g >= DBL_MIN;
}

void OctreeNode::content_box(vec3& lo, vec3& hi) const noexcept {
    // On equal coordinate sums the second stored corner is the minimum.
    if (box_is_tight()) {
        lo = box[0];
        hi = box[1];
    } else {
        lo = box[1];
        hi = box[0];
    }
}

// --- life cycle ---

OctreeMesh::OctreeMesh() {
    instance_mailboxes_.push_back(OctreeMailbox());
}

OctreeMesh::~OctreeMesh() = default;

void OctreeMesh::ensure_shared_data() {
    if (!shared_.empty()) return;
    shared_ = iconnector<OctreeSharedData>::owning(new OctreeSharedData());
    shared_->mailboxes.push_back(OctreeMailbox());
}

// Replaces every mailbox, dropping all marks, so no walk may be running.
void OctreeMesh::set_thread_count(std::uint32_t n) {
    ensure_shared_data();
    shared_->mailboxes = array<OctreeMailbox>(n, 0);
    instance_mailboxes_ = array<OctreeMailbox>(n, 0);
    for (iconnector<OctreeMesh>& sub : sub_octrees_) {
        if (sub.empty()) sub = iconnector<OctreeMesh>::owning(new OctreeMesh());
        sub->set_thread_count(n);
    }
}

void OctreeMesh::clear_tree() noexcept {
    links_.reset();
    inner_.reset();
    leaf_words_.reset();
    child_boxes_.reset();
    wide_walk_ = false;
    leaf_count_ = 0;
    root_origin_ = vec3();
    root_side_ = 0;
    root_box_[0] = root_box_[1] = vec3();
    triangles_ = 0;
    walk_limit_ = 0;
    packets_.clear();
    packet_boxes_.clear();
    // This view holds raw pointers to the packets and boxes, so it has to be reset along with
    // them.
    whole_ = OctreeWholeMesh();
}

void OctreeMesh::release() {
    ensure_shared_data();
    // Only the stamps are freed; the mailboxes themselves remain, so the thread count outlasts a
    // release and begin grows them again.
    for (OctreeMailbox& m : shared_->mailboxes) m.empty();
    shared_->cache.reset();
    shared_->vertices = nullptr;
    shared_->indices = nullptr;
    clear_tree();
    for (OctreeMailbox& m : instance_mailboxes_) m.empty();
    instances_ = array<OctreeInstance>();
    sub_octrees_ = array<iconnector<OctreeMesh>>();
    held.release();
    fetch_vertices_ = nullptr;
    fetch_indices_ = nullptr;
}

std::uint32_t OctreeMesh::piece_count() const {
    std::uint32_t cached = shared_.empty() ? 0 : static_cast<std::uint32_t>(shared_->cache.size());
    surface* s = target();
    if (!s) return cached;
    std::uint32_t held_pieces = s->piece_count();
    return held_pieces > cached ? held_pieces : cached;
}

// --- bounds ---

bool OctreeMesh::instance_world_box(const OctreeInstance& instance, vec3& min, vec3& max) const {
    if (!instance.octree->bounding_box(min, max)) return false;
    if (instance.frame) instance.frame->apply_to_box(min, max);
    return true;
}

bool OctreeMesh::bounding_box(vec3& min, vec3& max) const {
    if (is_built()) {
        // A tree without content (every triangle degenerate) has no box.
        if (links_[0] == leaf_bit) return false;
        OctreeNode root;
        root.box[0] = root_box_[0];
        root.box[1] = root_box_[1];
        root.content_box(min, max);
        return true;
    }
    // An inverted box lets the first corner set both bounds. It is also what the caller receives,
    // with false, when nothing has a box.
    vec3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    surface* s = target();
    bool result = s ? s->bounding_box(lo, hi) : false;
    // A surface that fails may already have written to the corners, which would otherwise leak
    // into the instances' union.
    if (!result) lo = vec3(FLT_MAX, FLT_MAX, FLT_MAX), hi = vec3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const OctreeInstance& i : instances_) {
        vec3 a, b;
        if (!instance_world_box(i, a, b)) continue;
        grow(lo, hi, a);
        grow(lo, hi, b);
        result = true;
    }
    min = lo;
    max = hi;
    return result;
}

}  // namespace x
