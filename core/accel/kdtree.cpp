#include "core/accel/kdtree.h"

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

// --- life cycle ---

kDTreeMesh::kDTreeMesh() { mailboxes_ = array<OctreeMailbox>(1, 0); }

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

void kDTreeMesh::set_thread_count(std::uint32_t n) { mailboxes_ = array<OctreeMailbox>(n, 0); }

OctreeMailbox* kDTreeMesh::mailbox(std::uint32_t thread) const {
    if (thread >= mailboxes_.size() || nodes_.empty()) return nullptr;
    OctreeMailbox* m = &mailboxes_[thread];
    m->begin(records_.size(), true);
    return m;
}

std::uint32_t kDTreeMesh::bin_count(std::size_t count, std::uint32_t max_objects) {
    const std::size_t b = max_objects ? count / max_objects : 64;
    return std::uint32_t(b < 16 ? 16 : b > 64 ? 64 : b);
}

std::size_t kDTreeMesh::memory_bytes() const {
    return nodes_.size() * sizeof(kDTreeNode) + leaf_faces_.size() * sizeof(std::uint32_t) +
           records_.size() * sizeof(TriangleCacheRecord);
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
    records_.assign(faces, TriangleCacheRecord());
    b.low.assign(faces, vec3());
    b.high.assign(faces, vec3());
    std::vector<std::uint32_t> list;
    list.reserve(faces);
    for (std::uint32_t f = 0; f < faces; ++f) {
        if (mesh->face_vertex_count(f) != 3) continue;
        vec3 p[3];
        mesh->face_vertices(f, p);
        records_[f].set(p[0], p[1], p[2]);
        b.low[f] = b.high[f] = p[0];
        for (int k = 1; k < 3; ++k) octree_detail::grow(b.low[f], b.high[f], p[k]);
        // A face that is not all numbers can never be hit: it stays out of the leaves.
        if (finite(b.low[f]) && finite(b.high[f])) list.push_back(f);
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

template <kDTreeMesh::Mode M>
bool kDTreeMesh::walk(Walk& w) const {
    const vec3 &o = w.ray->origin, &d = w.ray->direction;
    const kDTreeNode& root = nodes_[0];
    // A visit of every hit counts each crossing once: the weight planes of the cache
    // records take a point on a shared edge for both faces, the crossing test on the
    // vertices gives it to one.
    const surface* held_mesh = target();
    const float* vertices = M == visit && held_mesh ? held_mesh->vertex_data() : nullptr;
    const std::uint32_t* corner_indices = vertices ? held_mesh->index_data() : nullptr;
    const LineShear line(o, d);
    const float e = tolerance_;
    // The part of the line inside the root cell grown by the tolerance.
    float t0 = 0, t1 = w.limit;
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

    float at = t0;
    vec3 p = o + d * at;
    for (int k = 0; k < 3; ++k) p[k] = min_of(max_of(p[k], root.cell_min[k]), root.cell_max[k]);
    std::uint32_t node = leaf_at(p);
    float running = w.limit;
    for (std::size_t steps = 0; steps < walk_limit_; ++steps) {
        const kDTreeNode& leaf = nodes_[node];
        const std::uint32_t* faces = leaf_faces_.data() + leaf.first;
        for (std::uint32_t i = 0; i < leaf.count; ++i) {
            const std::uint32_t f = faces[i];
            if (!(w.stamps[f] < w.stamp)) continue;
            w.stamps[f] = w.stamp;
            float t, u, v, facing;
            if (corner_indices ? !test_vertices<true>(vertices, corner_indices + 3 * std::size_t(f), line, d, running, t,
                                                      u, v, facing)
                               : !test_cached(records_[f], o, d, running, t, u, v, facing))
                continue;
            if constexpr (M == any) {
                w.found = true, w.t = t, w.u = u, w.v = v, w.face = f;
                return true;
            } else {
                if (w.filter) {
                    OctreeHitCandidate candidate;
                    candidate.filter = w.filter;
                    candidate.triangle = f;
                    candidate.t = t;
                    candidate.facing = facing;
                    candidate.u = u;
                    candidate.v = v;
                    candidate.context = w.context;
                    const bool accepted = w.filter(&candidate);
                    if constexpr (M == visit) {
                        if (accepted) return true;
                        continue;
                    } else {
                        if (!accepted) continue;
                    }
                } else if constexpr (M == visit) {
                    continue;
                }
                w.found = true, w.t = t, w.u = u, w.v = v, w.face = f;
                running = t;
            }
        }
        // Where the ray leaves the leaf; on a tie z before y before x.
        float exit = FLT_MAX;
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
        // A hit is final once the walk has passed it.
        if (M == closest && w.found && (w.t <= exit || within(o + d * w.t, leaf.cell_min, leaf.cell_max, e)))
            return true;
        if (face < 0 || !(exit < w.limit)) break;
        const std::uint32_t next = leaf.neighbours[face];
        if (next == none) break;
        at = max_of(at, exit);
        p = o + d * at;
        const int k = face / 2;
        p[k] = face & 1 ? leaf.cell_max[k] : leaf.cell_min[k];
        const kDTreeNode& n = nodes_[next];
        for (int j = 0; j < 3; ++j) p[j] = min_of(max_of(p[j], n.cell_min[j]), n.cell_max[j]);
        node = leaf_at(p, next);
    }
    return M == closest && w.found;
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
    std::uint32_t hits = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Ray ray{origin, origin + directions[i], directions[i], 0, 1};
        float t;
        if (find_closest_hit(ray, parameters[i], hit_points[i], t, nullptr, nullptr, thread))
            ++hits;
        else
            parameters[i].piece = -1;
    }
    return hits;
}

std::uint32_t kDTreeMesh::occluded_batch(std::uint32_t n, const vec3& start, const vec3* ends, std::uint8_t* occluded,
                                         std::uint32_t thread) const {
    std::uint32_t blocked = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        SurfaceParameter p;
        occluded[i] = find_any_hit(Ray{start, ends[i], ends[i] - start, 0, 0}, p, thread) ? 1 : 0;
        blocked += occluded[i];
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
