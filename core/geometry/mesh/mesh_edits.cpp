// The mesh edits: subdivision, welding, angle-limited smoothing, flipping.
#include "core/geometry/mesh/mesh.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace x {

namespace {

// Cannot clash with a real vertex number: subdivide refuses a result of more than 0xFFFFFFFF
// vertices, so the highest index it hands out is 0xFFFFFFFE.
constexpr std::uint32_t no_parent = 0xFFFFFFFFu;

// A zero vector comes back exactly zero instead of turning into NaN; smooth_normals relies on that
// to recognise faces without area.
vec3 normalized_or_same(const vec3& v) {
    float l = length(v);
    return l >= FLT_MIN ? v / l : v;
}

// For every vertex, the larger ends of the edges whose smaller end it is, one entry
// per triangle that has the edge, the lists laid end to end: 3T slots.
struct EdgeSlots {
    array<std::uint32_t> offset;  // V + 1 entries
    array<std::uint32_t> other;   // 3T entries

    // A counting sort in two passes over the triangles, which must visit the same pairs. One
    // triangle (0, 1, 2) over three vertices gives offset 0, 2, 3, 3 and other 1, 2, 2, so the
    // edge (1, 2) sits in slot 2.
    void build(const std::uint32_t* idx, std::size_t triangles, std::size_t vertex_count) {
        offset = array<std::uint32_t>(vertex_count + 1, 0);
        offset.set_count(vertex_count + 1);
        for (std::size_t i = 0; i <= vertex_count; ++i) offset[i] = 0;
        auto each_pair = [&](auto&& f) {
            for (std::size_t t = 0; t < triangles; ++t) {
                const std::uint32_t* a = idx + 3 * t;
                f(a[0], a[1]);
                f(a[0], a[2]);
                f(a[1], a[2]);
            }
        };
        // Counted one place to the right, so that the running sum turns offset[v] into the start
        // of v's slots and offset[v + 1] into their end.
        each_pair([&](std::uint32_t a, std::uint32_t b) { ++offset[std::min(a, b) + 1]; });
        for (std::size_t i = 0; i < vertex_count; ++i) offset[i + 1] += offset[i];
        // The write cursors advance in a copy, because slot and subdivide still need the starts in
        // offset.
        array<std::uint32_t> fill(offset);
        other = array<std::uint32_t>(3 * triangles, 0);
        other.set_count(3 * triangles);
        each_pair([&](std::uint32_t a, std::uint32_t b) { other[fill[std::min(a, b)]++] = std::max(a, b); });
    }
    // The slot of the first listing of the edge (lo, hi).
    std::uint32_t slot(std::uint32_t a, std::uint32_t b) const {
        // The scan has no end test, so only an edge of a triangle given to build may be asked for.
        // Two triangles that share an edge get the same slot whichever way each runs along it.
        std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
        std::uint32_t s = offset[lo];
        while (other[s] != hi) ++s;
        return s;
    }
};

// A balanced kd-tree over the vertex positions, stored implicitly (node k has the
// children 2k and 2k + 1, the root is node 1), for the weld's radius queries.
class VertexTree {
public:
    explicit VertexTree(const array<vec3>& points) : points_(points) {
        std::size_t n = points.size();
        order_ = array<std::uint32_t>(n, 0);
        order_.set_count(n);
        for (std::size_t i = 0; i < n; ++i) order_[i] = static_cast<std::uint32_t>(i);
        // The smallest power of two above n holds every node number the median splits produce.
        // Five points give size 8: the root splits them into 2 and 2, and the nodes used are 1, 2,
        // 3, 4 and 6; the others stay -1.
        std::size_t size = 1;
        while (size <= n) size *= 2;
        node_ = array<std::int64_t>(size, 0);
        node_.set_count(size);
        axis_ = array<std::uint8_t>(size, 0);
        axis_.set_count(size);
        for (std::size_t i = 0; i < size; ++i) node_[i] = -1;
        if (n) place(1, 0, n);
    }

    // The vertices strictly within sqrt(r2) of p, at most `limit` of them (the nearest
    // when there are more): a max-heap of squared distances that, once full, keeps
    // only nearer candidates and shrinks the radius to its farthest.
    void query(const vec3& p, float r2, std::size_t limit, array<std::uint32_t>& found) {
        heap_.set_count(0);
        radius2_ = r2;
        limit_ = limit;
        if (!node_.empty()) search(1, p);
        found.set_count(0);
        for (const Candidate& c : heap_) found.push_back(c.vertex);
    }

private:
    struct Candidate {
        float d2;
        std::uint32_t vertex;
        bool operator<(const Candidate& o) const { return d2 < o.d2; }
    };

    // Median split on the widest axis of the range.
    void place(std::size_t k, std::size_t begin, std::size_t end) {
        if (begin >= end || k >= node_.size()) return;
        vec3 lo = points_[order_[begin]], hi = lo;
        for (std::size_t i = begin + 1; i < end; ++i) {
            const vec3& q = points_[order_[i]];
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], q[a]);
                hi[a] = std::max(hi[a], q[a]);
            }
        }
        vec3 extent = hi - lo;
        int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : extent.y >= extent.z ? 1 : 2;
        std::size_t mid = begin + (end - begin) / 2;
        std::uint32_t* o = order_.data();
        std::nth_element(o + begin, o + mid, o + end,
                         [&](std::uint32_t a, std::uint32_t b) { return points_[a][axis] < points_[b][axis]; });
        node_[k] = o[mid];
        axis_[k] = static_cast<std::uint8_t>(axis);
        place(2 * k, begin, mid);
        place(2 * k + 1, mid + 1, end);
    }

    void search(std::size_t k, const vec3& p) {
        if (k >= node_.size() || node_[k] < 0) return;
        std::uint32_t v = static_cast<std::uint32_t>(node_[k]);
        const vec3& q = points_[v];
        vec3 d = q - p;
        float d2 = dot(d, d);
        if (d2 < radius2_) {
            if (heap_.size() == limit_) {
                // pop_heap moves the farthest candidate to the back, where the smaller count cuts
                // it off and makes room for the nearer one.
                std::pop_heap(heap_.begin(), heap_.end());
                heap_.set_count(heap_.size() - 1);
            }
            heap_.push_back(Candidate{d2, v});
            std::push_heap(heap_.begin(), heap_.end());
            if (heap_.size() == limit_) radius2_ = heap_[0].d2;
        }
        int a = axis_[k];
        float offset = p[a] - q[a];
        std::size_t near_child = offset < 0 ? 2 * k : 2 * k + 1;
        search(near_child, p);
        // Tested after the near side, which may have shrunk the radius. Siblings differ in the
        // lowest bit only, hence the ^ 1. The split may leave points with equal coordinates on
        // either side; an offset of 0 passes this test while the radius is above 0, so they are
        // still found.
        if (offset * offset < radius2_) search(near_child ^ 1, p);
    }

    // Held by reference: the point list must outlive the tree and stay unchanged while it is
    // queried.
    const array<vec3>& points_;
    array<std::uint32_t> order_;
    array<std::int64_t> node_;
    array<std::uint8_t> axis_;
    // Working storage reused from query to query, as is radius2_, so one tree cannot serve two
    // queries at once.
    array<Candidate> heap_;
    float radius2_ = 0;
    std::size_t limit_ = 0;
};

// The first cluster of a vertex whose representative lies within the threshold.
struct NormalCluster {
    // The normal of the face that opened the cluster. It stays fixed while sum grows, so a chain
    // of slightly turned faces cannot drift past the angle.
    vec3 representative;
    vec3 sum;
    std::uint32_t count;
};

const NormalCluster* matching_cluster(const array<NormalCluster>& clusters, const vec3& n, float h) {
    for (const NormalCluster& c : clusters)
        if (dot(n, c.representative) >= h) return &c;
    return nullptr;
}

}  // namespace

bool TriangularIndexedMesh::subdivide(array<std::uint32_t>* first_parent, array<std::uint32_t>* second_parent) {
    if (!lists_valid()) return false;
    const std::size_t V = vertices.size();
    const std::size_t I = indices.size();
    const std::size_t T = I / 3;
    const std::size_t L = 3 * T;
    // The new lists hold V + 3T vertices and 4I indices, and both counts must fit. The test comes
    // before the parent lists are touched.
    if (V + L > std::numeric_limits<std::uint32_t>::max() || 4 * I > std::numeric_limits<std::uint32_t>::max())
        return false;
    const std::uint32_t* idx = indices.data();

    EdgeSlots slots;
    slots.build(idx, T, V);

    if (first_parent && second_parent) {
        for (array<std::uint32_t>* list : {first_parent, second_parent}) {
            if (list->capacity() < L) list->set_capacity(L, 0);
            // Growth is checked rather than assumed; leaving here still has the mesh as it was.
            if (list->capacity() < L) return false;
            list->set_count(L);
            for (std::size_t k = 0; k < L; ++k) (*list)[k] = no_parent;
        }
        for (std::uint32_t lo = 0; lo < V; ++lo) {
            for (std::uint32_t s = slots.offset[lo]; s < slots.offset[lo + 1]; ++s) {
                if (slots.slot(lo, slots.other[s]) != s) continue;  // a second listing
                (*first_parent)[s] = lo;
                (*second_parent)[s] = slots.other[s];
            }
        }
    }

    // Position sums and 32-bit weights of the V + L new vertices.
    array<vec3> sum(V + L, 0);
    sum.set_count(V + L);
    array<std::uint32_t> weight(V + L, 0);
    weight.set_count(V + L);
    for (std::size_t i = 0; i < V + L; ++i) {
        sum[i] = vec3(0, 0, 0);
        weight[i] = 0;
    }
    array<std::uint32_t> next(4 * I, 0);
    next.set_count(4 * I);
    const std::uint32_t base = static_cast<std::uint32_t>(V);
    for (std::size_t t = 0; t < T; ++t) {
        std::uint32_t a0 = idx[3 * t], a1 = idx[3 * t + 1], a2 = idx[3 * t + 2];
        std::uint32_t e01 = base + slots.slot(a0, a1);
        std::uint32_t e12 = base + slots.slot(a1, a2);
        std::uint32_t e20 = base + slots.slot(a2, a0);
        const vec3 &p0 = vertices[a0], &p1 = vertices[a1], &p2 = vertices[a2];
        // Each triangle adds its two other corners to a vertex's sum and 2 to its weight, so sum /
        // weight is the mean of the neighbours. In a closed fan every neighbour is counted twice,
        // which leaves the mean the same.
        weight[a0] += 2;
        weight[a1] += 2;
        weight[a2] += 2;
        weight[e01] += 1;
        weight[e12] += 1;
        weight[e20] += 1;
        sum[a0] += p1 + p2;
        sum[a1] += p2 + p0;
        sum[a2] += p0 + p1;
        // Each triangle contributes a total weight of 4, which the division by 4k below removes.
        // With two triangles the edge ends get 3/8 each and the two opposite corners 1/8 each;
        // with one, 3/8, 3/8 and 1/4.
        sum[e01] += (p0 + p1) * 1.5f + p2;
        sum[e12] += (p1 + p2) * 1.5f + p0;
        sum[e20] += (p2 + p0) * 1.5f + p1;
        // Three corner triangles, then the middle one, all wound like the parent.
        const std::uint32_t quad[12] = {a0, e01, e20, a1, e12, e01, a2, e20, e12, e01, e12, e20};
        for (int k = 0; k < 12; ++k) next[12 * t + static_cast<std::size_t>(k)] = quad[k];
    }

    array<vec3> moved(V + L, 0);
    moved.set_count(V + L);
    for (std::size_t v = 0; v < V; ++v) {
        std::uint32_t K = weight[v];
        // A vertex no triangle uses stays in place; going on would divide by zero.
        if (K == 0) {
            moved[v] = vertices[v];
            continue;
        }
        double c = std::cos(2 * 3.141592653589793 / K);
        float w = static_cast<float>(2 * c + 3);
        float M = 0.625f - w * w / 64;
        // The shares M and 1 - M add up to 1, so the result blends the neighbours' mean with the
        // old position. A vertex in a single triangle has K = 2, w = 1 and M = 0.609375.
        moved[v] = sum[v] * (M / static_cast<float>(K)) + vertices[v] * (1 - M);
    }
    for (std::size_t v = V; v < V + L; ++v) {
        std::uint32_t k = weight[v];
        // A weight of 0 marks the slot of a repeated listing, which no triangle refers to.
        moved[v] = k ? sum[v] * (1.0f / static_cast<float>(4 * k)) : vec3(0, 0, 0);
    }

    // The members are replaced only after the last failure exit and the last read: idx and p0 to
    // p2 point into the old lists.
    vertices = moved;
    indices = next;
    normals = array<vec3>();
    tangents = array<vec3>();
    clear_derived_data();
    return true;
}

std::uint32_t TriangularIndexedMesh::weld_vertices(float tolerance) {
    // Asked before the normals are emptied below, since the answer depends on them.
    bool had_vertex_normals = has_vertex_normals();
    const std::size_t V = vertices.size();
    array<std::uint32_t> remap(V, 0);
    remap.set_count(V);
    for (std::size_t v = 0; v < V; ++v) remap[v] = static_cast<std::uint32_t>(v);
    std::uint32_t groups = 0;
    if (V) {
        VertexTree tree(vertices);
        array<std::uint32_t> found;
        // The query is strict, so a tolerance of 0 finds nothing and joins not even identical
        // points.
        float r2 = tolerance * tolerance;
        for (std::size_t v = 0; v < V; ++v) {
            if (remap[v] != v) continue;
            tree.query(vertices[v], r2, 512, found);
            if (found.size() <= 1) continue;
            // Distances count from v, not from member to member, and a vertex reached from two
            // groups goes to the later one. At 0, 0.9 and 1.8 on a line with tolerance 1, vertex 1
            // first maps to 0, then to 2.
            for (std::uint32_t u : found) remap[u] = static_cast<std::uint32_t>(v);
            ++groups;
        }
    }
    // No triangle is removed: one whose corners were joined stays in the list with repeated
    // indices. Indices beyond the vertex list are left alone.
    for (std::uint32_t& i : indices)
        if (i < V) i = remap[i];
    normals = array<vec3>();
    tangents = array<vec3>();
    clear_derived_data();
    if (had_vertex_normals) compute_vertex_normals();
    return groups;
}

void TriangularIndexedMesh::smooth_normals(float angle) {
    const std::size_t V = vertices.size();
    const std::uint32_t T = face_count();
    // corners reads without checks, so an invalid index list must not get past this point.
    if (V == 0 || T == 0 || !lists_valid()) {
        normals = array<vec3>();
        return;
    }
    // Unit normals are compared by cosine: 30 degrees gives about 0.866. At a cube's corner the
    // faces have dot products of 0, so each opens its own cluster and the edges stay hard.
    const float h = static_cast<float>(std::cos(angle));
    auto face_direction = [&](std::uint32_t f) {
        vec3 p0, p1, p2;
        corners(f, p0, p1, p2);
        return normalized_or_same(cross(p1 - p0, p2 - p0));
    };
    const vec3 zero(0, 0, 0);
    array<array<NormalCluster>> clusters(V, 0);
    clusters.set_count(V);
    for (std::uint32_t f = 0; f < T; ++f) {
        vec3 n = face_direction(f);
        if (n == zero) continue;
        for (int k = 0; k < 3; ++k) {
            array<NormalCluster>& list = clusters[indices[3 * static_cast<std::size_t>(f) + k]];
            auto* c = const_cast<NormalCluster*>(matching_cluster(list, n, h));
            if (c) {
                c->sum += n;
                ++c->count;
            } else {
                list.push_back(NormalCluster{n, n, 1});
            }
        }
    }
    const std::size_t I = indices.size();
    array<vec3> corner(I, 0);
    corner.set_count(I);
    for (std::uint32_t f = 0; f < T; ++f) {
        vec3 n = face_direction(f);
        for (int k = 0; k < 3; ++k) {
            std::size_t at = 3 * static_cast<std::size_t>(f) + static_cast<std::size_t>(k);
            if (n == zero) {
                corner[at] = n;
                continue;
            }
            // Finds the cluster the face joined in the first pass, because clusters are only
            // appended and the first match wins. With an angle of 0, rounding can put even dot(n,
            // n) below h; the face normal then stands in.
            const NormalCluster* c = matching_cluster(clusters[indices[at]], n, h);
            corner[at] = c ? normalized_or_same(c->sum) : n;
        }
    }
    normals = corner;
    // The list length alone cannot tell the layouts apart when there are as many corners as
    // vertices, as in a lone triangle with 3 of each.
    per_corner_normals = true;
}

void TriangularIndexedMesh::flip_normals() {
    bool corner_normals = has_corner_normals();
    const std::size_t T = indices.size() / 3;
    // Swapping the last two corners negates the cross product of the face and keeps corner 0 in
    // place.
    for (std::size_t t = 0; t < T; ++t) std::swap(indices[3 * t + 1], indices[3 * t + 2]);
    // Corner normals are stored by position and must move with their corners; vertex normals are
    // found through the index and need only the sign change.
    if (corner_normals)
        for (std::size_t t = 0; t < T; ++t) std::swap(normals[3 * t + 1], normals[3 * t + 2]);
    for (vec3& n : normals) n = -n;
    tangents = array<vec3>();
    clear_derived_data();
}

}  // namespace x
