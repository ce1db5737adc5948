#include "core/accel/kdtree.h"

#include "core/accel/float4.h"
#include "core/accel/octree_layout.h"
#include "core/accel/triangle_test.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace x {

using octree_detail::max_of;
using octree_detail::min_of;

namespace {

constexpr std::uint32_t none = kDTreeNode::none;

// Half the surface area of a box.
float half_area(const vec3& lo, const vec3& hi) {
    const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    return dx * dy + dx * dz + dy * dz;
}

bool within(const vec3& p, const vec3& lo, const vec3& hi, float e) {
    return p.x >= lo.x - e && p.x <= hi.x + e && p.y >= lo.y - e && p.y <= hi.y + e && p.z >= lo.z - e &&
           p.z <= hi.z + e;
}

bool finite(const vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

// One ray of a packet walk: where its walk stands and the best hit so far.
struct kDTreeMesh::Lane {
    vec3 d;
    // The ray in the frame of the triangle tests.
    LineShear line{vec3(0, 0, 0), vec3(0, 0, 1)};
    // The point the next leaf is located from, `at` along the ray.
    vec3 p;
    float at;
    float t, u, v;
    std::uint32_t face;  // none: no hit yet
    // The leaf the ray stands in; while it moves on, the node to locate from.
    std::uint32_t node;
    std::uint32_t exit_face;
    std::size_t steps;
};

// Rays order[first .. first + count) stand in one leaf.
struct kDTreeMesh::Run {
    std::uint32_t leaf, first, count;
};

struct kDTreeMesh::Packets {
    Lane lanes[packet_capacity];
    std::uint32_t order[packet_capacity];
    std::uint32_t spare[packet_capacity];
    // One packet's limits by lanes of four.
    alignas(16) float limit[packet_capacity];
    // Runs waiting for their walk: each holds more than three rays of its own.
    Run runs[packet_capacity / 4 + 1];
};

// --- life cycle ---

kDTreeMesh::kDTreeMesh() { set_thread_count(1); }

kDTreeMesh::~kDTreeMesh() = default;

void kDTreeMesh::clear() {
    nodes_.clear();
    nodes_.shrink_to_fit();
    leaf_faces_.clear();
    leaf_faces_.shrink_to_fit();
    records_.clear();
    records_.shrink_to_fit();
    for (OctreeMailbox& m : mailboxes_) m.empty();
    walk_limit_ = 0;
}

void kDTreeMesh::set_thread_count(std::uint32_t n) {
    mailboxes_ = array<OctreeMailbox>(n, 0);
    packets_.reset(n ? new Packets[n] : nullptr);
}

OctreeMailbox* kDTreeMesh::mailbox(std::uint32_t thread) const {
    if (thread >= mailboxes_.size() || nodes_.empty()) return nullptr;
    OctreeMailbox* m = &mailboxes_[thread];
    m->begin(face_count(), true);
    return m;
}

std::uint32_t kDTreeMesh::bin_count(std::size_t count, std::uint32_t max_objects) {
    const std::size_t b = max_objects ? count / max_objects : 64;
    return std::uint32_t(b < 16 ? 16 : b > 64 ? 64 : b);
}

std::size_t kDTreeMesh::memory_bytes() const {
    return nodes_.size() * sizeof(kDTreeNode) + leaf_faces_.size() * sizeof(std::uint32_t) +
           records_.size() * sizeof(TriangleCorners);
}

std::uint32_t kDTreeMesh::leaf_at(const vec3& p, std::uint32_t from) const {
    std::uint32_t n = from;
    while (!nodes_[n].is_leaf()) {
        const kDTreeNode& node = nodes_[n];
        n = p[node.split_axis] > node.split_position ? node.first + 1 : node.first;
    }
    return n;
}

// --- build ---

struct kDTreeMesh::Build {
    std::uint32_t max_objects, max_depth;
    float min_volume;
    // Each face's bounding range.
    std::vector<vec3> low, high;
    std::vector<std::uint32_t> starts, ends;
};

bool kDTreeMesh::build(std::uint32_t max_objects, std::uint32_t max_depth, float min_volume) {
    clear();
    const surface* mesh = target();
    vec3 lo, hi;
    if (!mesh || !mesh->bounding_box(lo, hi) || !finite(lo) || !finite(hi)) return false;
    float reach = 0;
    for (int k = 0; k < 3; ++k) {
        float p = 1e-5f * (hi[k] - lo[k]);
        if (p == 0) p = 1e-5f;
        lo[k] -= p;
        hi[k] += p;
        reach = max_of(reach, max_of(std::fabs(lo[k]), std::fabs(hi[k])));
    }
    // Far from the origin a float step of a coordinate outgrows the fixed tolerance.
    tolerance_ = max_of(tolerance, reach * (8 * FLT_EPSILON));

    Build b{max_objects, max_depth, min_volume, {}, {}, {}, {}};
    const std::uint32_t faces = mesh->piece_count();
    // One record past the faces: the lane tests read 12 bytes beyond the record they load.
    records_.assign(std::size_t(faces) + 1, TriangleCorners());
    b.low.assign(faces, vec3());
    b.high.assign(faces, vec3());
    std::vector<std::uint32_t> list;
    list.reserve(faces);
    for (std::uint32_t f = 0; f < faces; ++f) {
        if (mesh->face_vertex_count(f) != 3) continue;
        vec3 p[3];
        mesh->face_vertices(f, p);
        records_[f] = TriangleCorners{{p[0], p[1], p[2]}};
        b.low[f] = b.high[f] = p[0];
        for (int k = 1; k < 3; ++k) octree_detail::grow(b.low[f], b.high[f], p[k]);
        // A face that is not all numbers or spans no area can never be hit: it stays
        // out of the leaves.
        if (finite(b.low[f]) && finite(b.high[f]) && spans_area(p[0], p[1], p[2])) list.push_back(f);
    }
    kDTreeNode root;
    root.cell_min = lo;
    root.cell_max = hi;
    nodes_.push_back(root);
    subdivide(b, 0, list);
    link_neighbours(0);
    walk_limit_ = 4 * nodes_.size() + 64;
    for (OctreeMailbox& m : mailboxes_) m.empty();
    return true;
}

void kDTreeMesh::subdivide(Build& b, std::uint32_t node, std::vector<std::uint32_t>& faces) {
    const vec3 lo = nodes_[node].cell_min, hi = nodes_[node].cell_max;
    const std::size_t count = faces.size();
    auto make_leaf = [&] {
        kDTreeNode& n = nodes_[node];
        n.split_axis = kDTreeNode::leaf_axis;
        n.first = std::uint32_t(leaf_faces_.size());
        n.count = std::uint32_t(count);
        leaf_faces_.insert(leaf_faces_.end(), faces.begin(), faces.end());
        std::vector<std::uint32_t>().swap(faces);
    };
    if (count <= b.max_objects || b.min_volume > octree_detail::volume_of(lo, hi) ||
        nodes_[node].depth > b.max_depth) {
        make_leaf();
        return;
    }

    // The cheapest bin boundary: a face counts on the left of boundary i when its range
    // starts in a bin below i, on the right when it ends in bin i or above.
    const std::uint32_t bins = bin_count(count, b.max_objects);
    float best = FLT_MAX;
    int best_axis = -1;
    std::uint32_t best_index = 0;
    b.starts.resize(bins);
    b.ends.resize(bins);
    for (int k = 0; k < 3; ++k) {
        const float extent = hi[k] - lo[k];
        if (!(extent > 0)) continue;
        const float scale = float(bins) / extent;
        std::fill(b.starts.begin(), b.starts.end(), 0u);
        std::fill(b.ends.begin(), b.ends.end(), 0u);
        auto bin = [&](float x) {
            float f = (x - lo[k]) * scale;
            f = f < 0 ? 0 : f > float(bins - 1) ? float(bins - 1) : f;
            return std::uint32_t(f);
        };
        for (std::uint32_t f : faces) {
            ++b.starts[bin(b.low[f][k])];
            ++b.ends[bin(b.high[f][k])];
        }
        // starts becomes L (bins 0..i), ends becomes R (bins i..B-1).
        for (std::uint32_t i = 1; i < bins; ++i) b.starts[i] += b.starts[i - 1];
        for (std::uint32_t i = bins - 1; i-- > 0;) b.ends[i] += b.ends[i + 1];
        for (std::uint32_t i = 1; i < bins; ++i) {
            const float c = lo[k] + float(i) * extent / float(bins);
            vec3 left_hi = hi, right_lo = lo;
            left_hi[k] = c;
            right_lo[k] = c;
            const float cost = half_area(lo, left_hi) * float(b.starts[i - 1]) + half_area(right_lo, hi) * float(b.ends[i]);
            if (cost < best) best = cost, best_axis = k, best_index = i;
        }
    }
    // No split cheaper than testing every face here.
    if (best_axis < 0 || !(best < half_area(lo, hi) * float(count))) {
        make_leaf();
        return;
    }

    const int k = best_axis;
    const float c = lo[k] + float(best_index) * (hi[k] - lo[k]) / float(bins);
    // A face that reaches the plane (within the tolerance) goes to both sides, so that a
    // point on the plane, which locates left, finds what lies on it.
    std::vector<std::uint32_t> left, right;
    for (std::uint32_t f : faces) {
        if (b.low[f][k] <= c + tolerance_) left.push_back(f);
        if (b.high[f][k] >= c - tolerance_) right.push_back(f);
    }
    std::vector<std::uint32_t>().swap(faces);

    const std::uint32_t child = std::uint32_t(nodes_.size());
    kDTreeNode n0, n1;
    n0.cell_min = lo, n0.cell_max = hi, n0.cell_max[k] = c;
    n1.cell_min = lo, n1.cell_min[k] = c, n1.cell_max = hi;
    n0.parent = n1.parent = node;
    n0.depth = n1.depth = std::uint16_t(nodes_[node].depth + 1);
    nodes_.push_back(n0);
    nodes_.push_back(n1);
    kDTreeNode& n = nodes_[node];
    n.split_axis = std::uint16_t(k);
    n.split_position = c;
    n.first = child;
    subdivide(b, child, left);
    subdivide(b, child + 1, right);
}

void kDTreeMesh::link_neighbours(std::uint32_t root) {
    std::vector<std::uint32_t> stack{root};
    while (!stack.empty()) {
        const std::uint32_t i = stack.back();
        stack.pop_back();
        const kDTreeNode& n = nodes_[i];
        if (n.is_leaf()) continue;
        const int k = n.split_axis;
        kDTreeNode& c0 = nodes_[n.first];
        kDTreeNode& c1 = nodes_[n.first + 1];
        for (int f = 0; f < 6; ++f) c0.neighbours[f] = c1.neighbours[f] = n.neighbours[f];
        c0.neighbours[2 * k + 1] = n.first + 1;
        c1.neighbours[2 * k] = n.first;
        stack.push_back(n.first);
        stack.push_back(n.first + 1);
    }
}

// --- walks ---

struct kDTreeMesh::Walk {
    const Ray* ray;
    float limit;
    OctreeHitFilter filter = nullptr;
    void* context = nullptr;
    std::uint16_t* stamps = nullptr;
    std::uint16_t stamp = 0;
    bool found = false;
    float t = 0, u = 0, v = 0;
    std::uint32_t face = 0;
};

namespace {

// Where a ray from o along d leaves the cell, in units of d, and through which face
// (-1 for none: d is 0); on a tie z before y before x.
int exit_of(const kDTreeNode& leaf, const vec3& o, const vec3& d, float& exit) {
    exit = FLT_MAX;
    int face = -1;
    for (int k = 0; k < 3; ++k) {
        float tk;
        if (d[k] > 0)
            tk = (leaf.cell_max[k] - o[k]) / d[k];
        else if (d[k] < 0)
            tk = (leaf.cell_min[k] - o[k]) / d[k];
        else
            continue;
        if (tk <= exit) exit = tk, face = 2 * k + (d[k] > 0 ? 1 : 0);
    }
    return face;
}

// The point the walk stands on once it has crossed the leaf's face into `next`: on the
// face's plane exactly, and inside next's cell.
vec3 point_across(const kDTreeNode& leaf, int face, const kDTreeNode& next, const vec3& o, const vec3& d, float at) {
    vec3 p = o + d * at;
    const int k = face / 2;
    p[k] = face & 1 ? leaf.cell_max[k] : leaf.cell_min[k];
    for (int j = 0; j < 3; ++j) p[j] = min_of(max_of(p[j], next.cell_min[j]), next.cell_max[j]);
    return p;
}

}  // namespace

// The part of the line inside the root cell grown by the tolerance: false when there is
// none before the limit; else where the walk starts (at, in units of d) and the point
// it locates its first leaf from.
bool kDTreeMesh::enter(const vec3& o, const vec3& d, float limit, float& at, vec3& p) const {
    const kDTreeNode& root = nodes_[0];
    const float e = tolerance_;
    float t0 = 0, t1 = limit;
    for (int k = 0; k < 3; ++k) {
        if (d[k] == 0) {
            if (o[k] < root.cell_min[k] - e || o[k] > root.cell_max[k] + e) return false;
            continue;
        }
        float a = (root.cell_min[k] - e - o[k]) / d[k], c = (root.cell_max[k] + e - o[k]) / d[k];
        if (a > c) std::swap(a, c);
        t0 = max_of(t0, a);
        t1 = min_of(t1, c);
    }
    if (!(t0 <= t1)) return false;
    at = t0;
    p = o + d * at;
    for (int k = 0; k < 3; ++k) p[k] = min_of(max_of(p[k], root.cell_min[k]), root.cell_max[k]);
    return true;
}

template <kDTreeMesh::Mode M>
bool kDTreeMesh::walk(Walk& w) const {
    float at;
    vec3 p;
    if (!enter(w.ray->origin, w.ray->direction, w.limit, at, p)) return false;
    return walk_leaves<M>(w, leaf_at(p), at, 0);
}

// The walk from the leaf `node`, entered `at` along the ray after `steps` leaves, with
// the best hit the walk found before (w.found).
template <kDTreeMesh::Mode M>
bool kDTreeMesh::walk_leaves(Walk& w, std::uint32_t node, float at, std::size_t steps) const {
    const vec3 &o = w.ray->origin, &d = w.ray->direction;
    const LineShear line(o, d);
    const LineLanes lanes(line, d);
    const bool wide = OctreeMesh::wide_lanes();
    float running = w.found ? w.t : w.limit;
    // A hit of an untested face: true when the walk ends with true.
    auto take = [&](std::uint32_t f, float t, float u, float v, float facing) {
        if constexpr (M == any) {
            w.found = true, w.t = t, w.u = u, w.v = v, w.face = f;
            return true;
        } else {
            if (w.filter) {
                const bool accepted = ask_filter(w.filter, w.context, -1, f, t, u, v, facing);
                if constexpr (M == visit) return accepted;
                if (!accepted) return false;
            } else if constexpr (M == visit) {
                return false;
            }
            w.found = true, w.t = t, w.u = u, w.v = v, w.face = f;
            running = t;
            return false;
        }
    };
    for (; steps < walk_limit_; ++steps) {
        const kDTreeNode& leaf = nodes_[node];
        const std::uint32_t* faces = leaf_faces_.data() + leaf.first;
        // The untested faces of a run of the list, each marked as it is taken (without a
        // branch on the mark), then tested eight or four at a time in list order. A visit
        // of every hit counts a crossing through an edge on one face only.
        constexpr std::uint32_t run = 32;
        std::uint32_t fresh[run];
        for (std::uint32_t first = 0; first < leaf.count; first += run) {
            const std::uint32_t end = leaf.count - first < run ? leaf.count : first + run;
            unsigned m = 0;
            for (std::uint32_t i = first; i < end; ++i) {
                const std::uint32_t f = faces[i];
                const std::uint16_t old = w.stamps[f];
                const bool untested = old < w.stamp;
                w.stamps[f] = untested ? w.stamp : old;
                fresh[m] = f;
                m += untested;
            }
            if (test_fresh<M == visit>(records_.data(), fresh, m, line, lanes, d, wide, running, take)) return true;
        }
        float exit;
        const int face = exit_of(leaf, o, d, exit);
        // A hit is final once the walk has passed it. A hit a hair past the exit (its
        // face reaches into the next cell) waits for that cell, where a nearer face may
        // lie between the two.
        if (M == closest && w.found && w.t <= exit) return true;
        if (face < 0 || !(exit < w.limit)) break;
        const std::uint32_t next = leaf.neighbours[face];
        if (next == none) break;
        at = max_of(at, exit);
        node = leaf_at(point_across(leaf, face, nodes_[next], o, d, at), next);
    }
    return M == closest && w.found;
}

// --- packets ---

// The leaf's faces against the packet's rays, four rays at a time (test_corners_lanes),
// so each ray gets the bits of its single walk.
// Faces are taken in list order, and a closest-hit ray's limit is its best hit so far,
// as its single walk lowers its running limit: a face tested again in a later leaf only
// repeats its earlier answer, so the packets need no stamps. An any-hit ray leaves the
// packet at its first hit.
void kDTreeMesh::test_packet(Packets& room, const kDTreeNode& leaf, const std::uint32_t* rays, std::uint32_t n,
                             const vec3&, bool closest) const {
    const std::uint32_t groups = (n + 3) / 4;
    for (std::uint32_t j = 0; j < 4 * groups; ++j)
        room.limit[j] = j < n ? room.lanes[rays[j]].t : -1;  // -1: no hit passes
    std::uint32_t open = n;
    const std::uint32_t* faces = leaf_faces_.data() + leaf.first;
    for (std::uint32_t g = 0; g < groups && open; ++g) {
        const LineShear* lines[4];
        vec3 directions[4];
        unsigned lanes_open = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const std::uint32_t j = 4 * g + k;
            const Lane& l = room.lanes[rays[j < n ? j : 4 * g]];
            lines[k] = &l.line;
            directions[k] = l.d;
            if (j < n) lanes_open |= 1u << k;
        }
        for (std::uint32_t i = 0; i < leaf.count && lanes_open; ++i) {
            const std::uint32_t f = faces[i];
            LaneHits h;
            const unsigned hit =
                test_corners_lanes(records_[f], lines, directions, load4(room.limit + 4 * g), lanes_open, h);
            for (unsigned k = 0; hit >> k; ++k) {
                if (!((hit >> k) & 1u)) continue;
                const std::uint32_t j = 4 * g + k;
                Lane& l = room.lanes[rays[j]];
                l.face = f, l.t = h.t[k], l.u = h.u[k], l.v = h.v[k];
                if (closest) {
                    room.limit[j] = h.t[k];
                } else {
                    room.limit[j] = -1;
                    lanes_open &= ~(1u << k);
                    --open;
                }
            }
        }
    }
}

// Each ray's leaf, from `node` down: a group of more than three rays is split by the
// node's plane (the left part first) and each part goes on in its child, so rays bound
// for one leaf end up side by side; fewer rays go down one by one.
void kDTreeMesh::locate(Packets& room, std::uint32_t* rays, std::uint32_t n, std::uint32_t node) const {
    while (n > 3 && !nodes_[node].is_leaf()) {
        const kDTreeNode& inner = nodes_[node];
        const int k = inner.split_axis;
        const float c = inner.split_position;
        std::uint32_t* right =
            std::partition(rays, rays + n, [&](std::uint32_t r) { return !(room.lanes[r].p[k] > c); });
        const std::uint32_t left = std::uint32_t(right - rays);
        locate(room, rays, left, inner.first);
        rays = right;
        n -= left;
        node = inner.first + 1;
    }
    for (std::uint32_t j = 0; j < n; ++j) {
        Lane& l = room.lanes[rays[j]];
        l.node = leaf_at(l.p, node);
    }
}

// The walks of the rays room.lanes[0 .. n) from o (their directions set), each as its
// single walk under `limit`; answers the rays that hit.
template <kDTreeMesh::Mode M>
std::uint32_t kDTreeMesh::walk_packets(Packets& room, std::uint32_t n, const vec3& o, float limit,
                                       OctreeMailbox& box) const {
    Lane* lanes = room.lanes;
    std::uint32_t* order = room.order;
    std::uint32_t m = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        Lane& l = lanes[i];
        l.face = none;
        l.t = limit;
        l.steps = 0;
        if (enter(o, l.d, limit, l.at, l.p)) order[m++] = i;
    }
    locate(room, order, m, 0);

    std::uint32_t pending = 0;
    // Rays side by side in the same leaf make a run: more than three wait as a packet,
    // fewer walk on alone (with stamps, as single walks).
    auto settle = [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t a = first, end = first + count; a < end;) {
            const std::uint32_t leaf = lanes[order[a]].node;
            std::uint32_t b = a + 1;
            while (b < end && lanes[order[b]].node == leaf) ++b;
            if (b - a > 3) {
                room.runs[pending++] = Run{leaf, a, b - a};
            } else {
                for (std::uint32_t j = a; j < b; ++j) {
                    Lane& l = lanes[order[j]];
                    box.begin(face_count(), true);
                    const Ray ray{o, o + l.d, l.d, 0, 1};
                    Walk w{&ray, limit, nullptr, nullptr, box.stamps.data(), box.stamp};
                    w.found = l.face != none;
                    w.t = l.t, w.u = l.u, w.v = l.v, w.face = l.face;
                    if (walk_leaves<M>(w, l.node, l.at, l.steps)) l.face = w.face, l.t = w.t, l.u = w.u, l.v = w.v;
                    else l.face = none;
                }
            }
            a = b;
        }
    };
    settle(0, m);

    while (pending) {
        const Run run = room.runs[--pending];
        std::uint32_t* rays = order + run.first;
        const kDTreeNode& leaf = nodes_[run.leaf];
        if (leaf.count) test_packet(room, leaf, rays, run.count, o, M == closest);
        // Rays that end here leave the run; the others cross into their next node.
        std::uint32_t kept = 0, per_face[6] = {0, 0, 0, 0, 0, 0};
        for (std::uint32_t j = 0; j < run.count; ++j) {
            Lane& l = lanes[rays[j]];
            if (M == any && l.face != none) continue;
            float exit;
            const int face = exit_of(leaf, o, l.d, exit);
            if (M == closest && l.face != none && l.t <= exit) continue;
            if (face < 0 || !(exit < limit)) continue;
            const std::uint32_t next = leaf.neighbours[face];
            if (next == none) continue;
            l.at = max_of(l.at, exit);
            l.p = point_across(leaf, face, nodes_[next], o, l.d, l.at);
            if (++l.steps >= walk_limit_) continue;
            l.node = next;
            l.exit_face = std::uint32_t(face);
            ++per_face[face];
            rays[kept++] = rays[j];
        }
        // Grouped by the face they leave through, each group located in the subtree
        // across that face.
        std::uint32_t at[6], sum = 0;
        for (int f = 0; f < 6; ++f) at[f] = sum, sum += per_face[f];
        for (std::uint32_t j = 0; j < kept; ++j) room.spare[at[lanes[rays[j]].exit_face]++] = rays[j];
        std::copy(room.spare, room.spare + kept, rays);
        for (std::uint32_t a = 0; a < kept;) {
            const std::uint32_t from = lanes[rays[a]].node;
            std::uint32_t b = a + 1;
            while (b < kept && lanes[rays[b]].exit_face == lanes[rays[a]].exit_face) ++b;
            locate(room, rays + a, b - a, from);
            a = b;
        }
        settle(run.first, kept);
    }
    std::uint32_t found = 0;
    for (std::uint32_t i = 0; i < n; ++i) found += lanes[i].face != none;
    return found;
}

bool kDTreeMesh::find_closest_hit(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point, float& t,
                                  OctreeHitFilter filter, void* context, std::uint32_t thread) const {
    OctreeMailbox* m = mailbox(thread);
    if (!m) return false;
    Walk w{&ray, ray.open_beyond ? FLT_MAX : 1.0f, filter, context, m->stamps.data(), m->stamp};
    if (!walk<closest>(w)) return false;
    parameter = SurfaceParameter(1 - w.u - w.v, w.u, std::int32_t(w.face), SurfaceParameter::triangle_domain);
    hit_point = ray.origin + ray.direction * w.t;
    t = w.t;
    return true;
}

bool kDTreeMesh::find_any_hit(const Ray& ray, SurfaceParameter& parameter, std::uint32_t thread) const {
    OctreeMailbox* m = mailbox(thread);
    if (!m) return false;
    Walk w{&ray, ray.open_beyond ? FLT_MAX : 1.0f, nullptr, nullptr, m->stamps.data(), m->stamp};
    if (!walk<any>(w)) return false;
    parameter = SurfaceParameter(1 - w.u - w.v, w.u, std::int32_t(w.face), SurfaceParameter::triangle_domain);
    return true;
}

bool kDTreeMesh::visit_hits(const Ray& ray, OctreeHitFilter filter, void* context, std::uint32_t thread) const {
    OctreeMailbox* m = mailbox(thread);
    if (!m) return false;
    Walk w{&ray, ray.open_beyond ? FLT_MAX : 1.0f, filter, context, m->stamps.data(), m->stamp};
    return walk<visit>(w);
}

std::uint32_t kDTreeMesh::intersect_batch(std::uint32_t n, const vec3& origin, const vec3* directions,
                                          SurfaceParameter* parameters, vec3* hit_points,
                                          std::uint32_t thread) const {
    for (std::uint32_t i = 0; i < n; ++i) parameters[i].piece = -1;
    OctreeMailbox* m = mailbox(thread);
    if (!m) return 0;
    Packets& room = packets_[thread];
    std::uint32_t hits = 0;
    for (std::uint32_t first = 0; first < n; first += packet_capacity) {
        const std::uint32_t count = std::min(n - first, packet_capacity);
        for (std::uint32_t i = 0; i < count; ++i) {
            room.lanes[i].d = directions[first + i];
            room.lanes[i].line = LineShear(origin, directions[first + i]);
        }
        hits += walk_packets<closest>(room, count, origin, FLT_MAX, *m);
        for (std::uint32_t i = 0; i < count; ++i) {
            const Lane& l = room.lanes[i];
            if (l.face == none) continue;
            parameters[first + i] =
                SurfaceParameter(1 - l.u - l.v, l.u, std::int32_t(l.face), SurfaceParameter::triangle_domain);
            hit_points[first + i] = origin + l.d * l.t;
        }
    }
    return hits;
}

std::uint32_t kDTreeMesh::occluded_batch(std::uint32_t n, const vec3& start, const vec3* ends, std::uint8_t* occluded,
                                         std::uint32_t thread) const {
    for (std::uint32_t i = 0; i < n; ++i) occluded[i] = 0;
    OctreeMailbox* m = mailbox(thread);
    if (!m) return 0;
    Packets& room = packets_[thread];
    std::uint32_t blocked = 0;
    for (std::uint32_t first = 0; first < n; first += packet_capacity) {
        const std::uint32_t count = std::min(n - first, packet_capacity);
        for (std::uint32_t i = 0; i < count; ++i) {
            room.lanes[i].d = ends[first + i] - start;
            room.lanes[i].line = LineShear(start, room.lanes[i].d);
        }
        blocked += walk_packets<any>(room, count, start, 1.0f, *m);
        for (std::uint32_t i = 0; i < count; ++i) occluded[first + i] = room.lanes[i].face != none ? 1 : 0;
    }
    return blocked;
}

std::uint32_t kDTreeMesh::query_faces_near_point(const vec3& point, float radius, FaceFunction f, std::uint32_t first,
                                                 std::uint32_t end, void* user, std::uint32_t thread) const {
    OctreeMailbox* m = mailbox(thread);
    if (!m) return 0;
    std::uint16_t* stamps = m->stamps.data();
    const std::uint16_t stamp = m->stamp;
    const float r2 = radius * radius;
    std::uint32_t count = 0;
    // Depth is bounded by the build (depth limit + 1), so a small stack holds the walk.
    std::uint32_t stack[2 * 64 + 2];
    std::size_t top = 0;
    stack[top++] = 0;
    while (top) {
        const kDTreeNode& n = nodes_[stack[--top]];
        float d2 = 0;
        for (int k = 0; k < 3; ++k) {
            const float q = point[k];
            const float dk = q < n.cell_min[k] ? n.cell_min[k] - q : q > n.cell_max[k] ? q - n.cell_max[k] : 0;
            d2 += dk * dk;
        }
        if (!(r2 > d2)) continue;
        if (!n.is_leaf()) {
            if (top + 2 > sizeof stack / sizeof stack[0]) continue;
            stack[top++] = n.first + 1;
            stack[top++] = n.first;
            continue;
        }
        for (std::uint32_t i = 0; i < n.count; ++i) {
            const std::uint32_t tri = leaf_faces_[n.first + i];
            if (!(stamps[tri] < stamp) || tri < first || tri >= end) continue;
            stamps[tri] = stamp;
            if (f(tri - first, user)) ++count;
        }
    }
    return count;
}

// --- surface ---

bool kDTreeMesh::intersect_piece(const Ray& ray, transform& frame, std::int32_t& piece) const {
    SurfaceParameter p;
    vec3 point;
    float t;
    if (!find_closest_hit(ray, p, point, t, nullptr, nullptr, 0)) return false;
    const surface* mesh = target();
    frame = mesh->frame_at(p);
    frame.origin = point;
    piece = p.piece;
    return true;
}

bool kDTreeMesh::intersect(const Ray& ray, transform& frame) const {
    std::int32_t piece;
    return intersect_piece(ray, frame, piece);
}

bool kDTreeMesh::is_hit(const Ray& ray) const {
    SurfaceParameter p;
    return find_any_hit(ray, p, 0);
}

bool kDTreeMesh::is_inside(const vec3& point, float e) const {
    if (nodes_.empty()) return false;
    return within(point, nodes_[0].cell_min, nodes_[0].cell_max, e);
}

}  // namespace x
