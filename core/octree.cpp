/*
 * Builds an octree over a surface's triangles and over placed copies of other octrees, then
 * answers ray and near-point queries on it. A build sorts objects into a uniform grid, folds that
 * grid into nodes and leaves, and at the end links each node to its face neighbours and computes
 * content boxes from the leaves upward. The ray queries fill one state record and share one walk,
 * which steps from leaf to leaf through those links and calls the same queries on the octree of an
 * instance. Because an object may be listed in several leaves, each thread has mailboxes whose
 * stamps show what the current pass has already met. Instances have to be added before the build
 * that should contain them, and queries on an unbuilt tree report nothing.
 */
#include "core/octree.h"

#include "core/mesh.h"
#include "core/triangle.h"

#include <cfloat>
#include <cmath>
#include <utility>

namespace x {

namespace {

// An absolute distance, not scaled to the cell: in_cell and enter_root widen their boxes by it so
// that a point rounded just past a face still counts as inside.
constexpr float library_epsilon = 1e-5f;
// An entry with this bit is at least 0x8000, above every pass stamp, so the walks' test "entry <
// stamp" fails and the object is passed over in every pass. Starting a new pass keeps the bit.
constexpr std::uint16_t exclusion_bit = 0x8000;
// The highest pass number. One more would be 0x8000, and entries stamped with it could no longer
// be told from excluded ones, so begin() starts again at 1 instead.
constexpr std::uint16_t last_stamp = 0x7fff;

float volume_of(const vec3& lo, const vec3& hi) { return (hi.x - lo.x) * (hi.y - lo.y) * (hi.z - lo.z); }

// Callers start from an inverted box (FLT_MAX, -FLT_MAX) or from a first point. fmin and fmax
// return the other operand when one is NaN, so a NaN coordinate leaves the box as it was.
void grow(vec3& lo, vec3& hi, const vec3& p) {
    lo.x = std::fmin(lo.x, p.x), lo.y = std::fmin(lo.y, p.y), lo.z = std::fmin(lo.z, p.z);
    hi.x = std::fmax(hi.x, p.x), hi.y = std::fmax(hi.y, p.y), hi.z = std::fmax(hi.z, p.z);
}

bool inside(const vec3& p, const vec3& lo, const vec3& hi) {
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}

// The point in the node's cell widened by the library epsilon.
bool in_cell(const vec3& p, const OctreeNode& n) {
    const float e = library_epsilon;
    return p.x >= n.origin.x - e && p.x <= n.origin.x + n.side + e && p.y >= n.origin.y - e &&
           p.y <= n.origin.y + n.side + e && p.z >= n.origin.z - e && p.z <= n.origin.z + n.side + e;
}

// Per-ray constants of the slab tests: which way each axis runs and |d|.
struct RaySlabs {
    vec3 o, d, ad;
    bool positive[3];

    void set(const vec3& origin, const vec3& direction) {
        o = origin;
        d = direction;
        ad = vec3(std::fabs(d.x), std::fabs(d.y), std::fabs(d.z));
        // A zero component counts as not positive. That choice has no effect on the result,
        // because clip() and the walk both check |d| for zero before they rely on the direction of
        // an axis.
        for (int k = 0; k < 3; ++k) positive[k] = d[k] > 0;
    }

    // The line against the box [lo, hi] without division: entry numerator and
    // denominator of the largest slab entry, exit of the smallest slab exit, compared by
    // cross-multiplication in axis order (ties keep the earlier axis). An axis along
    // which the line does not move decides alone: outside its slab the line misses,
    // inside it the axis imposes nothing. False when the line misses the box.
    bool clip(const vec3& lo, const vec3& hi, float& near_num, float& near_den) const {
        // Entry and exit are kept as fractions nn/nd and fn/fd with positive denominators. The
        // entry may be negative when the box begins behind the origin, since the line is tested
        // and not just the ray's forward half.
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
                // With no movement n is o - hi and f is o - lo, so n > 0 means above the slab and
                // f < 0 below it. For a slab 0..2 and o = 3, n is 1 and the line misses.
                if (n > 0 || f < 0) return false;
                continue;
            }
            if (first) {
                nn = n, nd = den, fn = f, fd = den;
                first = false;
                continue;
            }
            // nn/nd < n/den without dividing, valid because both denominators are positive. With
            // 2/1 held and 3/2 offered, 2*2 < 3*1 is false and the later entry 2 stays.
            if (nn * den < n * nd) nn = n, nd = den;
            if (f * fd < fn * den) fn = f, fd = den;
        }
        if (first) return false;  // no direction at all
        if (fn * nd < nn * fd) return false;
        // The denominator handed out is greater than zero, so a caller may divide by it.
        near_num = nn;
        near_den = nd;
        return true;
    }
};

// The ray-triangle tests of the walks. Both reject a hit at the ray origin and accept
// 0 < t < limit.
inline bool hit_at_origin(const vec3& h, const vec3& o) {
    // Each squared offset must be below FLT_MIN, which is an offset of about 1e-19. At ordinary
    // coordinates this holds only where the hit rounds to the origin itself, so a ray starting on
    // a triangle does not hit it there.
    float x = h.x - o.x, y = h.y - o.y, z = h.z - o.z;
    return x * x < FLT_MIN && y * y < FLT_MIN && z * z < FLT_MIN;
}

// Plane test first, then the two barycentric weights as linear functions of the hit point. The
// outputs are written only on success. The comparisons are written negated so that a NaN anywhere
// rejects the hit.
inline bool test_cached(const TriangleCacheRecord& r, const vec3& o, const vec3& d, float limit, float& t, float& u,
                        float& v, float& facing) {
    float den = d.x * r.n.x + d.y * r.n.y + d.z * r.n.z;
    float num = o.x * r.n.x + o.y * r.n.y + o.z * r.n.z + r.d;
    // num is the origin's signed distance from the plane and den the rate at which the ray changes
    // it. Opposite signs mean the ray approaches, from either side; a parallel ray or an origin on
    // the plane gives 0 and fails. With the plane z = 0, o.z = 2 and d.z = -1, num is 2, den is -1
    // and t is 2.
    if (!(den * num < 0)) return false;
    float tt = num / -den;
    if (!(tt < limit)) return false;
    vec3 h(o.x + tt * d.x, o.y + tt * d.y, o.z + tt * d.z);
    float uu = r.u.x * h.x + r.u.y * h.y + r.u.z * h.z + r.u0;
    if (!(uu >= 0 && uu <= 1)) return false;
    float vv = r.v.x * h.x + r.v.y * h.y + r.v.z * h.z + r.v0;
    if (!(vv >= 0 && uu + vv <= 1)) return false;
    if (hit_at_origin(h, o)) return false;
    t = tt, u = uu, v = vv, facing = den;
    return true;
}

// The same answer from raw vertices, by the Möller–Trumbore scheme, for trees built without cache
// records. The facing value agrees in sign with test_cached but not in size, because the normal
// implied here has the length of twice the triangle's area instead of 1.
inline bool test_vertices(const float* vertices, const std::uint32_t* tri, const vec3& o, const vec3& d, float limit,
                          float& t, float& u, float& v, float& facing) {
    // The index is widened before it is multiplied, so that 3 * index cannot wrap in 32 bits where
    // size_t is wider.
    const float* a = vertices + 3 * static_cast<std::size_t>(tri[0]);
    const float* b = vertices + 3 * static_cast<std::size_t>(tri[1]);
    const float* c = vertices + 3 * static_cast<std::size_t>(tri[2]);
    vec3 v0(a[0], a[1], a[2]);
    vec3 e1 = vec3(b[0], b[1], b[2]) - v0, e2 = vec3(c[0], c[1], c[2]) - v0;
    vec3 p = cross(d, e2);
    float det = dot(e1, p);
    // det is near zero when the ray runs parallel to the triangle or the triangle has no area.
    // Testing it here keeps the three divisions below away from zero, and the negated form rejects
    // NaN as well.
    if (!(det <= -FLT_MIN || det >= FLT_MIN)) return false;
    vec3 s = o - v0;
    vec3 q = cross(s, e1);
    float tt = dot(e2, q) / det;
    if (!(tt > 0 && tt < limit)) return false;
    float uu = dot(s, p) / det;
    if (!(uu >= 0 && uu <= 1)) return false;
    float vv = dot(d, q) / det;
    if (!(vv >= 0 && uu + vv <= 1)) return false;
    if (hit_at_origin(o + d * tt, o)) return false;
    // det equals minus the dot product of d with e1 x e2, so the sign is turned to match the den
    // of the cached test.
    t = tt, u = uu, v = vv, facing = -det;
    return true;
}

}  // namespace

// --- mailboxes and records ---

void OctreeMailbox::clear() noexcept {
    // Old stamps go back to 0, below the new stamp 1, so every object that is not excluded reads
    // as unseen again.
    for (std::uint16_t& s : stamps) s &= exclusion_bit;
    stamp = 1;
}

// Gives up the storage together with the exclusion marks. The next begin() with a non-zero count
// finds the array too short and sets it up anew.
void OctreeMailbox::empty() noexcept {
    stamps = array<std::uint16_t>();
    stamp = 0;
}

// Prepares the stamps for n objects. With new_pass false and enough entries the stamp stays as it
// is, so objects met earlier in the pass remain skipped; this lets several calls continue one ray.
// Growing the array starts a fresh pass in either case. Because the array may be replaced here,
// take a pointer to the stamps only afterwards.
void OctreeMailbox::begin(std::size_t n, bool new_pass) {
    std::size_t have = stamps.size();
    if (have < n) {
        stamps.set_capacity(n, have);
        stamps.set_count(n);
        for (std::size_t i = 0; i < have; ++i) stamps[i] &= exclusion_bit;
        for (std::size_t i = have; i < n; ++i) stamps[i] = 0;
        stamp = 1;
        return;
    }
    if (!new_pass) return;
    if (stamp == last_stamp)
        clear();
    else
        ++stamp;
}

// With u zero and u0 = -1 the first weight comes out as -1 for any finite hit point, so
// test_cached rejects the record without needing a flag for it.
void TriangleCacheRecord::set_degenerate() {
    n = vec3(0, 0, 1);
    d = 0;
    u = vec3(0, 0, 0);
    u0 = -1;
    v = vec3(0, 0, 0);
    v0 = -1;
}

// Stores the plane and, for each of the two weights, a vector and an offset so that u*p + u0 is 0
// at p0 and p2 and 1 at p1, and v likewise is 1 at p2. For (0,0,0), (2,0,0), (0,4,0): a = 4, b =
// 16, c = 0, g = 64, which gives u = (0.5,0,0), v = (0,0.25,0) and n = (0,0,1). Returns false for
// a triangle without area, after storing a record that cannot be hit.
bool TriangleCacheRecord::set(const vec3& p0, const vec3& p1, const vec3& p2) {
    using real = long double;
    // Differences and products are formed in long double and rounded to float only when stored,
    // since g subtracts two products that can be nearly equal for thin triangles.
    real e1[3] = {real(p1.x) - p0.x, real(p1.y) - p0.y, real(p1.z) - p0.z};
    real e2[3] = {real(p2.x) - p0.x, real(p2.y) - p0.y, real(p2.z) - p0.z};
    real a = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
    real b = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
    real c = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
    // Equals the squared length of e1 x e2, hence zero when the corners coincide or lie on one
    // line. It is the divisor of both weight vectors.
    real g = a * b - c * c;
    if (g > -DBL_MIN && g < DBL_MIN) {
        set_degenerate();
        return false;
    }
    real uu[3], vv[3], nn[3];
    for (int k = 0; k < 3; ++k) {
        uu[k] = (b * e1[k] - c * e2[k]) / g;
        vv[k] = (a * e2[k] - c * e1[k]) / g;
    }
    nn[0] = e1[1] * e2[2] - e1[2] * e2[1];
    nn[1] = e1[2] * e2[0] - e1[0] * e2[2];
    nn[2] = e1[0] * e2[1] - e1[1] * e2[0];
    real len = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
    if (len >= DBL_MIN)
        for (real& k : nn) k /= len;
    auto dot_p0 = [&](const real* w) { return w[0] * p0.x + w[1] * p0.y + w[2] * p0.z; };
    n = vec3(float(nn[0]), float(nn[1]), float(nn[2]));
    // The offset that makes n*p + d zero at p0; u0 and v0 are formed the same way for their
    // weights.
    d = -float(dot_p0(nn));
    u = vec3(float(uu[0]), float(uu[1]), float(uu[2]));
    u0 = -float(dot_p0(uu));
    v = vec3(float(vv[0]), float(vv[1]), float(vv[2]));
    v0 = -float(dot_p0(vv));
    return true;
}

// The order of the two stored corners carries a flag: the minimum comes first when the box is
// tight, and the maximum comes first otherwise. Read the box through this method wherever the
// order is not already known.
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
    // One entry, so that thread 0 can query instances before any thread count has been set.
    instance_mailboxes_.push_back(OctreeMailbox());
}

OctreeMesh::~OctreeMesh() = default;

// Creates the shared part on first use, with one mailbox for thread 0. Data that exists already is
// left alone.
void OctreeMesh::ensure_shared_data() {
    if (!shared_.empty()) return;
    shared_ = iconnector<OctreeSharedData>::owning(new OctreeSharedData());
    shared_->mailboxes.push_back(OctreeMailbox());
}

// Replaces the mailboxes, which drops their stamps and exclusion marks, and no query may be
// running meanwhile. The count is passed down because a walk enters an instance's octree with its
// own thread index. An octree that add_instance creates afterwards starts with a single mailbox,
// so for more threads call this after the instances have been added.
void OctreeMesh::set_thread_count(std::uint32_t n) {
    ensure_shared_data();
    shared_->mailboxes = array<OctreeMailbox>(n, 0);
    instance_mailboxes_ = array<OctreeMailbox>(n, 0);
    for (iconnector<OctreeMesh>& sub : sub_octrees_) {
        if (sub.empty()) sub = iconnector<OctreeMesh>::owning(new OctreeMesh());
        sub->set_thread_count(n);
    }
}

// The mailboxes are emptied but stay in place, so the thread count survives a release. The raw
// vertex and index pointers are cleared too, as they point into arrays that belong to the surface
// let go here.
void OctreeMesh::release() {
    ensure_shared_data();
    for (OctreeMailbox& m : shared_->mailboxes) m.empty();
    shared_->cache = array<TriangleCacheRecord>();
    shared_->vertices = nullptr;
    shared_->indices = nullptr;
    nodes_.free();
    lists_.free();
    root_ = OctreeNode();
    triangles_ = 0;
    walk_limit_ = 0;
    for (OctreeMailbox& m : instance_mailboxes_) m.empty();
    instances_ = array<OctreeInstance>();
    sub_octrees_ = array<iconnector<OctreeMesh>>();
    held.release();
    fetch_vertices_ = nullptr;
    fetch_indices_ = nullptr;
}

// Takes the larger of the two counts, so the number of cached records still answers when no
// surface is held.
std::uint32_t OctreeMesh::piece_count() const {
    std::uint32_t cached = shared_.empty() ? 0 : static_cast<std::uint32_t>(shared_->cache.size());
    surface* s = target();
    if (!s) return cached;
    std::uint32_t held_pieces = s->piece_count();
    return held_pieces > cached ? held_pieces : cached;
}

// Counts a sub-octree once however many instances place it, and leaves out this tree's root, which
// is a member and not a pool item.
std::uint32_t OctreeMesh::count_nodes() const {
    std::size_t n = nodes_.items();
    for (const iconnector<OctreeMesh>& sub : sub_octrees_) n += sub->count_nodes();
    return static_cast<std::uint32_t>(n);
}

// Each leaf with content owns exactly one list, so lists are counted; empty leaves take none and
// do not appear.
std::uint32_t OctreeMesh::count_leaves() const {
    std::size_t n = lists_.items();
    for (const iconnector<OctreeMesh>& sub : sub_octrees_) n += sub->count_leaves();
    return static_cast<std::uint32_t>(n);
}

// Counts per placement, unlike the node and leaf counts: a geometry of 100 triangles placed three
// times adds 300.
std::uint32_t OctreeMesh::count_triangles() const {
    std::size_t n = piece_count();
    for (const OctreeInstance& i : instances_) n += i.octree->count_triangles();
    return static_cast<std::uint32_t>(n);
}

std::size_t OctreeMesh::memory_bytes() const {
    auto own = [](const OctreeMesh& m) {
        std::size_t bytes = m.nodes_.blocks() * sizeof(OctreePool<OctreeNode, 64>::Block) +
                            m.lists_.blocks() * sizeof(OctreePool<OctreeObjectList, 256>::Block);
        // The pool blocks cover the list objects themselves, and the number arrays they own have
        // to be added separately.
        m.lists_.for_each([&bytes](const OctreeObjectList& l) { bytes += l.objects.capacity() * sizeof(std::uint32_t); });
        if (m.has_cache()) {
            bytes += m.shared_->cache.size() * sizeof(TriangleCacheRecord);
        } else if (surface* s = m.target()) {
            bytes += std::size_t(s->vertex_count()) * sizeof(vec3) + std::size_t(s->piece_count()) * 3 * sizeof(std::uint32_t);
        }
        return bytes;
    };
    std::size_t total = own(*this);
    for (const iconnector<OctreeMesh>& sub : sub_octrees_) total += own(*sub);
    return total;
}

// --- bounds ---

bool OctreeMesh::instance_world_box(const OctreeInstance& instance, vec3& min, vec3& max) const {
    // False when the instanced octree has no content; the two corners must then not be used.
    // Without a frame the local box already is the world box.
    if (!instance.octree->bounding_box(min, max)) return false;
    if (instance.frame) instance.frame->apply_to_box(min, max);
    return true;
}

// A built tree answers from its root, an unbuilt one from the surface and the instances. build()
// resets the tree before it asks, so that it gets the second answer and not the box of the
// previous tree. Use min and max only when the result is true.
bool OctreeMesh::bounding_box(vec3& min, vec3& max) const {
    if (is_built()) {
        // A tree without content (every triangle degenerate) has no box.
        if (root_.is_leaf() && !root_.link) return false;
        root_.content_box(min, max);
        return true;
    }
    vec3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    surface* s = target();
    bool result = s ? s->bounding_box(lo, hi) : false;
    // A failed call may still have written to the corners, so the inverted box is restored before
    // the instances grow it.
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

// --- build ---

void OctreeMesh::fetch_triangle(std::uint32_t i, vec3* p) const {
    // build() sets both array pointers or neither, so checking one is enough. Without them the
    // corners come from the surface, which then has to exist.
    if (fetch_vertices_) {
        const std::uint32_t* t = fetch_indices_ + 3 * static_cast<std::size_t>(i);
        for (int k = 0; k < 3; ++k) {
            const float* v = fetch_vertices_ + 3 * static_cast<std::size_t>(t[k]);
            p[k] = vec3(v[0], v[1], v[2]);
        }
        return;
    }
    target()->face_vertices(i, p);
}

// Placements of the same geometry share one octree, found by comparing addresses. The limits
// therefore matter only for the first placement of a geometry; later ones reuse the tree built
// then. The frame is kept as a pointer and must outlive the record. The instance becomes visible
// to queries of this tree with the next build().
void OctreeMesh::add_instance(const iconnector<surface>& geometry, const transform* frame, std::int32_t model_index,
                              std::int32_t first_face, std::uint32_t instance_limit, std::uint32_t per_cell_limit,
                              std::uint32_t depth_budget, float volume_fraction, float small_node_fraction) {
    const surface* wanted = geometry.get();
    iconnector<OctreeMesh> match;
    for (iconnector<OctreeMesh>& sub : sub_octrees_) {
        if (sub.empty()) sub = iconnector<OctreeMesh>::owning(new OctreeMesh());
        // A sub-octree without a surface is compared by its own address, so an octree can itself
        // be the geometry that is looked for.
        const surface* has = sub->target() ? sub->target() : static_cast<const surface*>(sub.get());
        if (has == wanted) {
            match = sub;
            break;
        }
    }
    OctreeInstance record;
    if (match.empty()) {
        match = iconnector<OctreeMesh>::owning(new OctreeMesh());
        match->held = geometry;
        sub_octrees_.push_back(match);
        // Built with cache records because the unfiltered closest-hit query reads triangles in
        // that form alone.
        match->build(instance_limit, per_cell_limit, depth_budget, volume_fraction, small_node_fraction, true);
    }
    record.octree = match;
    record.frame = frame;
    record.first_face = first_face;
    record.model_index = model_index;
    instances_.push_back(record);
}

// Cells per axis for one grid: a power of two from 2 to 64, chosen so that the number of cells
// roughly matches how many times the limit is exceeded. For 6400 triangles at 100 per cell the
// ratio is 64, its base-8 logarithm 2, plus 0.5 gives 2.5, n = 2, and the grid gets 8 cells per
// axis.
std::uint32_t OctreeMesh::grid_size(std::size_t triangles, std::size_t instances, std::uint32_t instance_limit,
                                   std::uint32_t per_cell_limit) {
    long double rk = static_cast<long double>(instances) / (instance_limit ? instance_limit : 1);
    long double rt = static_cast<long double>(triangles) / (per_cell_limit ? per_cell_limit : 1);
    float r = static_cast<float>(rk > rt ? rk : rt);
    double level = std::log(double(r)) / (3 * std::log(2.0)) + 0.5;
    // An empty list has ratio 0 and logarithm minus infinity, which fails this test and gives the
    // smallest grid.
    int n = level > 0 ? static_cast<int>(level) : 0;
    if (n > 5) n = 5;
    return 2u << n;
}

// Keeps triangles in front and instances in the last instance_count places, the order on which
// leaves and walks rely to tell the two kinds of number apart.
void OctreeMesh::append_object(Cell& cell, std::uint32_t number, bool instance) {
    cell.objects.push_back(number);
    if (instance) {
        ++cell.instance_count;
        return;
    }
    // Triangles first: the new number changes places with the first instance number.
    std::size_t n = cell.objects.size();
    // From triangles 4, 7 and instances 1, 2, adding triangle 9 gives 4, 7, 1, 2, 9 and the
    // exchange makes it 4, 7, 9, 2, 1. Instances may change their order, which nothing here
    // depends on.
    if (cell.instance_count) std::swap(cell.objects[n - 1], cell.objects[n - 1 - cell.instance_count]);
}

// Copies the cell's numbers into a list of its own, so the caller may reuse or drop the cell. The
// id becomes 1 with content and -1 without; inner nodes get 0.
void OctreeMesh::make_leaf(OctreeNode& node, const Cell& list) {
    if (list.objects.empty()) {
        node.link = nullptr;
        node.id = -1;
        node.objects = nullptr;
        node.triangle_count = node.instance_count = 0;
        return;
    }
    OctreeObjectList* l = lists_.take(1);
    std::size_t n = list.objects.size();
    l->objects.reallocate(n);
    l->objects.set_count(n);
    for (std::size_t i = 0; i < n; ++i) l->objects[i] = list.objects[i];
    l->instance_count = list.instance_count;
    node.link = l;
    node.id = 1;
    // The walks read the numbers through this pointer without touching the list, so the list's
    // array must not be resized while the node is in use.
    node.objects = l->objects.data();
    node.triangle_count = static_cast<std::uint32_t>(n - list.instance_count);
    node.instance_count = list.instance_count;
}

// The eight children come as one consecutive run, because the walk reaches child c by adding c to
// the first. Bits 0, 1 and 2 of c select the upper half in x, y and z.
OctreeNode* OctreeMesh::add_children(OctreeNode& node) {
    OctreeNode* first = nodes_.take(8);
    node.link = first;
    node.id = 0;
    return first;
}

// Discards the old tree first, then collects the usable objects, subdivides and links. Returns
// false when there is nothing with a box, leaving the tree empty. Without cache records the walks
// read the surface's own arrays, which must then stay where they are as long as the tree is
// queried.
bool OctreeMesh::build(std::uint32_t instance_limit, std::uint32_t per_cell_limit, std::uint32_t depth_budget,
                       float volume_fraction, float small_node_fraction, bool with_cache) {
    ensure_shared_data();
    OctreeSharedData& shared = *shared_;
    // Their entries are indexed by the old triangle numbers and sized for the old count.
    for (OctreeMailbox& m : shared.mailboxes) m.empty();
    shared.cache = array<TriangleCacheRecord>();
    shared.vertices = nullptr;
    shared.indices = nullptr;
    nodes_.free();
    lists_.free();
    root_ = OctreeNode();
    triangles_ = 0;
    walk_limit_ = 0;
    // The build's own scratch: the instance mailbox of thread 0.
    if (instance_mailboxes_.empty()) instance_mailboxes_.push_back(OctreeMailbox());

    vec3 min, max;
    if (!bounding_box(min, max)) return false;

    // A cube around the box, padded so that nothing lies on its faces.
    float side = std::fmax(max.x - min.x, std::fmax(max.y - min.y, max.z - min.z));
    max = min + vec3(side, side, side);
    for (int k = 0; k < 3; ++k) {
        float pad = (max[k] - min[k]) * 1e-5f;
        // Content that is a single point gives a cube of side 0. This pad gives it a volume and
        // keeps bin_into_grid from dividing by a zero extent.
        if (pad == 0) pad = 1e-5f;
        min[k] -= pad;
        max[k] += pad;
    }
    float volume = volume_of(min, max);
    Limits limits;
    limits.instance_limit = instance_limit ? instance_limit : 1;
    limits.per_cell_limit = per_cell_limit ? per_cell_limit : 1;
    // The smaller of a fixed volume and a share of the root's, so that a scene that is itself tiny
    // can still be divided. A root volume of 1 with a fraction of 1e-6 allows cells down to 1e-6.
    limits.min_cell_volume = std::fmin(8 * 1e-5f, volume_fraction * volume);
    limits.small_node_volume = small_node_fraction * volume;

    surface* s = target();
    std::uint32_t pieces = s ? s->piece_count() : 0;
    fetch_vertices_ = s ? s->vertex_data() : nullptr;
    fetch_indices_ = s ? s->index_data() : nullptr;
    // Direct reading needs both arrays. With one missing, every fetch goes through the surface
    // instead.
    if (!fetch_vertices_ || !fetch_indices_) fetch_vertices_ = nullptr, fetch_indices_ = nullptr;
    // A mesh whose index list the vertex list cannot serve contributes no triangles.
    bool readable = true;
    if (s && s->type_number() == 18)
        if (const auto* mesh = dynamic_cast<const TriangularIndexedMesh*>(s)) readable = mesh->lists_valid();

    Cell root_list;
    root_list.objects.reserve(std::size_t(pieces) + instances_.size());
    if (with_cache) {
        // One record per piece, including those left out of the tree, because the walks index the
        // records by piece number.
        shared.cache.reallocate(pieces);
        shared.cache.set_count(pieces);
    }
    for (std::uint32_t i = 0; i < pieces; ++i) {
        vec3 p[3];
        bool usable = readable && s->face_vertex_count(i) == 3;
        if (usable) fetch_triangle(i, p);
        if (with_cache) {
            if (usable && shared.cache[i].set(p[0], p[1], p[2])) root_list.objects.push_back(i);
            if (!usable) shared.cache[i].set_degenerate();
        } else if (usable) {
            // Without a cache the record is computed only to learn whether the triangle has an
            // area, and then dropped.
            TriangleCacheRecord probe;
            if (probe.set(p[0], p[1], p[2])) root_list.objects.push_back(i);
        }
    }
    if (!with_cache && fetch_vertices_) {
        shared.vertices = fetch_vertices_;
        shared.indices = fetch_indices_;
    }
    // All pieces and not just the usable ones: this is the size of the stamp arrays, which are
    // indexed by piece number.
    triangles_ = pieces;

    // Instances whose frame cannot be inverted stay out of the tree.
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        const transform* f = instances_[i].frame;
        bool in = true;
        if (f) {
            switch (f->kind) {
                case transform::neutral:
                case transform::orthonormal: break;
                case transform::orthogonal:
                    in = dot(f->x_axis, f->x_axis) >= FLT_MIN && dot(f->y_axis, f->y_axis) >= FLT_MIN &&
                         dot(f->z_axis, f->z_axis) >= FLT_MIN;
                    break;
                case transform::general: {
                    // The determinant of the three axes, in double. Near zero the frame flattens
                    // space and has no inverse, and both the binning and the walks map back into
                    // the instance's own space.
                    double det = double(f->x_axis.x) * (double(f->y_axis.y) * f->z_axis.z - double(f->z_axis.y) * f->y_axis.z) -
                                 double(f->y_axis.x) * (double(f->x_axis.y) * f->z_axis.z - double(f->z_axis.y) * f->x_axis.z) +
                                 double(f->z_axis.x) * (double(f->x_axis.y) * f->y_axis.z - double(f->y_axis.y) * f->x_axis.z);
                    in = !(det > -DBL_MIN && det < DBL_MIN);
                    break;
                }
                default: in = false;
            }
        }
        if (in) append_object(root_list, static_cast<std::uint32_t>(i), true);
    }

    nodes_.start();
    lists_.start();
    subdivide_node(root_, min, max, root_list, limits, depth_budget);
    // The root has nothing around it. A null neighbour is how a walk notices that it leaves the
    // tree.
    OctreeNode* none[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // Runs after the whole tree stands, since linking looks into nodes on the other side of a face
    // and has to know whether they were divided.
    link_neighbours(root_, none);
    // An upper bound on steps, so that a walk which rounding sends back and forth between cells
    // still ends. With 800 pool nodes it is 4 * 802 + 64 = 3272.
    walk_limit_ = 4 * (nodes_.items() + 2) + 64;
    return true;
}

// Handles the root and makes the first grid. The number of triangles and instances together is
// held against the per-cell limit here, while build_from_grid judges the two kinds separately.
void OctreeMesh::subdivide_node(OctreeNode& node, const vec3& min, const vec3& max, Cell& list, const Limits& limits,
                                std::uint32_t depth_budget) {
    node.origin = min;
    node.side = max.x - min.x;
    if (list.objects.size() <= limits.per_cell_limit || volume_of(min, max) < limits.min_cell_volume) {
        make_leaf(node, list);
        return;
    }
    std::vector<Cell> cells;
    cells.reserve(512 * std::size_t(depth_budget ? depth_budget : 1));
    // All grids of a build lie one after another in this single vector and are addressed by their
    // first index, because the vector may move when a nested grid is added.
    Grid grid{&cells, 0, 0};
    if (!bin_into_grid(min, max, list, limits, grid)) {
        make_leaf(node, list);
        return;
    }
    // A mailbox of the build's own, passed down the recursion, so the stamps of the query threads
    // are not involved.
    OctreeMailbox mailbox;
    std::uint32_t e = 1u << grid.level;
    const std::uint32_t lo[3] = {0, 0, 0}, hi[3] = {e, e, e};
    build_from_grid(node, mailbox, min, max, lo, hi, grid, limits, depth_budget);
}

// Appends a grid for the node's box to the shared cells and enters each object into the cells it
// touches. False means that dividing the node would gain little and it should become a leaf; the
// cells have been appended even then, and shrinking the vector is the caller's task.
bool OctreeMesh::bin_into_grid(const vec3& min, const vec3& max, const Cell& list, const Limits& limits, Grid& grid) {
    std::size_t k = list.instance_count;
    std::size_t t = list.objects.size() - k;
    std::uint32_t e = grid_size(t, k, limits.instance_limit, limits.per_cell_limit);
    std::uint32_t n = 0;
    while ((2u << n) < e) ++n;
    // The base-2 logarithm of e: for e = 8 the loop stops at n = 2, which makes the level 3.
    grid.level = n + 1;
    grid.first = grid.cells->size();
    grid.cells->resize(grid.first + std::size_t(e) * e * e);
    // Valid only until the vector is resized again, which does not happen in this method.
    Cell* cells = grid.cells->data() + grid.first;

    float node_volume = volume_of(min, max);
    vec3 s, inverse;
    for (int a = 0; a < 3; ++a) {
        float extent = max[a] - min[a];
        s[a] = extent / float(e);
        inverse[a] = float(e) / extent;
    }
    // Cells are tested slightly larger than they are, so a triangle lying on the face between two
    // cells is not lost to rounding in both.
    const vec3 test_size = s * 1.0000050067901611f;
    // Limits the result to 0..e-1, as objects may reach beyond the node. With min 0, extent 8 and
    // e = 4, the coordinate 5 gives cell 2, and 9 gives 4.5 and so cell 3. The checks come before
    // the cast because converting a negative, NaN or oversized float to unsigned is undefined.
    auto index = [&](float c, int a) -> std::uint32_t {
        float f = (c - min[a]) * inverse[a];
        if (!(f > 0)) return 0;
        if (f >= float(e - 1)) return e - 1;
        return static_cast<std::uint32_t>(f);
    };
    auto cell_at = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) -> Cell& {
        // The same x, y, z order as cell_index in build_from_grid, and the two must agree.
        return cells[(std::size_t(x) * e + y) * e + z];
    };

    bool small = node_volume <= limits.small_node_volume;
    std::size_t inside_corners = 0;
    vec3 corner_lo(FLT_MAX, FLT_MAX, FLT_MAX), corner_hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);

    for (std::size_t i = 0; i < t; ++i) {
        std::uint32_t number = list.objects[i];
        vec3 p[3];
        fetch_triangle(number, p);
        vec3 lo = p[0], hi = p[0];
        grow(lo, hi, p[1]);
        grow(lo, hi, p[2]);
        // Corners are gathered just for small nodes, where the final decision below uses them.
        if (small)
            for (const vec3& c : p)
                if (inside(c, min, max)) {
                    grow(corner_lo, corner_hi, c);
                    ++inside_corners;
                }
        std::uint32_t x0 = index(lo.x, 0), x1 = index(hi.x, 0);
        std::uint32_t y0 = index(lo.y, 1), y1 = index(hi.y, 1);
        std::uint32_t z0 = index(lo.z, 2), z1 = index(hi.z, 2);
        // The covered cells of a row form one run, the covered rows of a slice and the
        // covered slices too: stop once the triangle is left behind.
        bool any_slice = false;
        for (std::uint32_t x = x0; x <= x1; ++x) {
            bool any_row = false;
            for (std::uint32_t y = y0; y <= y1; ++y) {
                bool in_run = false;
                for (std::uint32_t z = z0; z <= z1; ++z) {
                    vec3 centre(min.x + (float(x) + 0.5f) * s.x, min.y + (float(y) + 0.5f) * s.y,
                                min.z + (float(z) + 0.5f) * s.z);
                    if (polygon_intersects_box(3, p, centre, test_size)) {
                        append_object(cell_at(x, y, z), number, false);
                        in_run = true;
                    } else if (in_run) {
                        break;
                    }
                }
                if (in_run)
                    any_row = true;
                else if (any_row)
                    break;
            }
            if (any_row)
                any_slice = true;
            else if (any_slice)
                break;
        }
    }

    std::size_t small_instances = 0;
    for (std::size_t i = t; i < list.objects.size(); ++i) {
        std::uint32_t number = list.objects[i];
        const OctreeInstance& instance = instances_[number];
        vec3 local_lo, local_hi;
        // An octree without content enters no cell and so drops out below this node.
        if (!instance.octree->bounding_box(local_lo, local_hi)) continue;
        vec3 world_lo = local_lo, world_hi = local_hi;
        transform inverse_frame;
        if (instance.frame) {
            instance.frame->apply_to_box(world_lo, world_hi);
            inverse_frame = instance.frame->inverse();
        }
        bool binned = false;
        for (std::uint32_t x = index(world_lo.x, 0); x <= index(world_hi.x, 0); ++x)
            for (std::uint32_t y = index(world_lo.y, 1); y <= index(world_hi.y, 1); ++y)
                for (std::uint32_t z = index(world_lo.z, 2); z <= index(world_hi.z, 2); ++z) {
                    vec3 a(min.x + float(x) * s.x, min.y + float(y) * s.y, min.z + float(z) * s.z);
                    vec3 b = a + s;
                    // The cell is brought into the instance's space and compared with the local
                    // box. The world box of a turned instance covers more than the instance, and
                    // this removes many of the cells that only the world box reaches.
                    if (instance.frame) inverse_frame.apply_to_box(a, b);
                    if (a.x <= local_hi.x && b.x >= local_lo.x && a.y <= local_hi.y && b.y >= local_lo.y &&
                        a.z <= local_hi.z && b.z >= local_lo.z) {
                        append_object(cell_at(x, y, z), number, true);
                        binned = true;
                    }
                }
        // Counts instances whose world box has at most eight times the node's volume. For a node
        // of volume 1 a box of 8 counts and one of 10 does not: a much larger instance would land
        // in most children anyway, so splitting does not separate it.
        if (binned && !(node_volume < 0.125f * volume_of(world_lo, world_hi))) ++small_instances;
    }

    // Without a corner inside, the triangles merely pass through the node. That case is checked
    // first because the corner box is then still inverted and has no meaningful volume.
    bool few_corners = inside_corners == 0 || volume_of(corner_lo, corner_hi) <= limits.min_cell_volume;
    // Division is refused only when all three conditions hold: a small node, few instances of
    // comparable size, and corners that are absent or crowded into a tiny box.
    return !(small && small_instances < limits.instance_limit && few_corners);
}

// Turns the block of cells [lo, hi) into the node and what lies below it. A block over its limits
// is split into eight; a single cell over its limits gets a finer grid of its own; a block within
// its limits is merged into one leaf.
void OctreeMesh::build_from_grid(OctreeNode& node, OctreeMailbox& mailbox, const vec3& min, const vec3& max,
                                 const std::uint32_t* lo, const std::uint32_t* hi, const Grid& grid,
                                 const Limits& limits, std::uint32_t depth_budget) {
    node.origin = min;
    node.side = max.x - min.x;
    std::uint32_t e = 1u << grid.level;
    OctreeMailbox& instance_mailbox = instance_mailboxes_[0];
    // Cells are looked up by index each time. A pointer or reference kept across the recursion
    // would dangle once a nested grid makes the vector grow.
    auto cell_index = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        return grid.first + (std::size_t(x) * e + y) * e + z;
    };
    auto for_each_cell = [&](auto&& f) {
        for (std::uint32_t x = lo[0]; x < hi[0]; ++x)
            for (std::uint32_t y = lo[1]; y < hi[1]; ++y)
                for (std::uint32_t z = lo[2]; z < hi[2]; ++z) f((*grid.cells)[cell_index(x, y, z)]);
    };

    // Distinct objects of the block.
    mailbox.begin(triangles_);
    instance_mailbox.begin(instances_.size());
    std::size_t triangles = 0, instances = 0;
    for_each_cell([&](const Cell& c) {
        std::size_t nt = c.objects.size() - c.instance_count;
        for (std::size_t i = 0; i < nt; ++i) {
            std::uint16_t& stamp = mailbox.stamps[c.objects[i]];
            if (stamp == mailbox.stamp) continue;
            stamp = mailbox.stamp;
            ++triangles;
        }
        for (std::size_t i = nt; i < c.objects.size(); ++i) {
            std::uint16_t& stamp = instance_mailbox.stamps[c.objects[i]];
            // ">=" also passes over instances that carry the exclusion bit, which stay marked
            // because this mailbox belongs to thread 0 and is not emptied by the build. The
            // triangle stamps above are private to the build and need only equality.
            if (stamp >= instance_mailbox.stamp) continue;
            stamp = instance_mailbox.stamp;
            ++instances;
        }
    });

    // One axis is enough, since a block has the same power-of-two edge in all three.
    bool one_cell = hi[0] - lo[0] == 1;
    if ((triangles > limits.per_cell_limit || instances > limits.instance_limit) &&
        volume_of(min, max) >= limits.min_cell_volume) {
        if (!one_cell) {
            OctreeNode* children = add_children(node);
            float half = node.side / 2;
            for (std::uint32_t c = 0; c < 8; ++c) {
                std::uint32_t clo[3], chi[3];
                vec3 bmin, bmax;
                for (int a = 0; a < 3; ++a) {
                    // A block 0..8 becomes 0..4 and 4..8, and after three halvings single cells
                    // remain. Child 5, binary 101, takes the upper half in x and z and the lower
                    // half in y.
                    std::uint32_t mid = (lo[a] + hi[a]) / 2;
                    if (c & (1u << a)) {
                        clo[a] = mid, chi[a] = hi[a];
                        bmin[a] = node.origin[a] + half, bmax[a] = node.origin[a] + node.side;
                    } else {
                        clo[a] = lo[a], chi[a] = mid;
                        bmin[a] = node.origin[a], bmax[a] = node.origin[a] + half;
                    }
                }
                build_from_grid(children[c], mailbox, bmin, bmax, clo, chi, grid, limits, depth_budget);
            }
            return;
        }
        // Moved out before binning, because the new grid may relocate the cells and this list is
        // read while that grid is filled.
        Cell list = std::move((*grid.cells)[cell_index(lo[0], lo[1], lo[2])]);
        (*grid.cells)[cell_index(lo[0], lo[1], lo[2])] = Cell();
        // The budget counts nested grids and not octree levels; one grid may already add up to six
        // levels.
        if (depth_budget == 0) {
            make_leaf(node, list);
            return;
        }
        Grid inner{grid.cells, 0, 0};
        if (bin_into_grid(min, max, list, limits, inner)) {
            std::uint32_t ie = 1u << inner.level;
            const std::uint32_t ilo[3] = {0, 0, 0}, ihi[3] = {ie, ie, ie};
            // The node itself becomes the root of the finer grid, so no extra level is spent on
            // the change of grid.
            build_from_grid(node, mailbox, min, max, ilo, ihi, inner, limits, depth_budget - 1);
        } else {
            make_leaf(node, list);
        }
        // Removes the nested grid, and with it whatever lay behind it. Cells of the outer grids
        // come before inner.first and stay untouched for the sibling blocks.
        grid.cells->resize(inner.first);
        return;
    }

    if (one_cell) {
        // A single cell lists each object once, so it can become a leaf without merging.
        make_leaf(node, (*grid.cells)[cell_index(lo[0], lo[1], lo[2])]);
        return;
    }
    if (triangles + instances == 0) return;
    Cell merged;
    merged.objects.reserve(triangles + instances);
    // A new pass is needed: after the count above, each object of the block carries the current
    // stamp and would be taken for a duplicate.
    mailbox.begin(triangles_);
    instance_mailbox.begin(instances_.size());
    for_each_cell([&](const Cell& c) {
        std::size_t nt = c.objects.size() - c.instance_count;
        for (std::size_t i = 0; i < nt; ++i) {
            std::uint16_t& stamp = mailbox.stamps[c.objects[i]];
            if (stamp == mailbox.stamp) continue;
            stamp = mailbox.stamp;
            merged.objects.push_back(c.objects[i]);
        }
    });
    // A second sweep for the instances, so that they all follow the triangles in the merged list.
    for_each_cell([&](const Cell& c) {
        for (std::size_t i = c.objects.size() - c.instance_count; i < c.objects.size(); ++i) {
            std::uint16_t& stamp = instance_mailbox.stamps[c.objects[i]];
            if (stamp >= instance_mailbox.stamp) continue;
            stamp = instance_mailbox.stamp;
            merged.objects.push_back(c.objects[i]);
            ++merged.instance_count;
        }
    });
    make_leaf(node, merged);
}

// The box around the leaf's whole objects, cut down to the cell. Objects can reach far outside,
// but the walk consults this box only for the part of the ray within the cell.
void OctreeMesh::leaf_box(OctreeNode& node) {
    const OctreeObjectList* list = node.list();
    vec3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    bool any = false;
    if (list) {
        std::size_t nt = list->objects.size() - list->instance_count;
        for (std::size_t i = 0; i < list->objects.size(); ++i) {
            if (i < nt) {
                vec3 p[3];
                fetch_triangle(list->objects[i], p);
                for (const vec3& c : p) grow(lo, hi, c);
                any = true;
            } else {
                vec3 a, b;
                if (!instance_world_box(instances_[list->objects[i]], a, b)) continue;
                grow(lo, hi, a);
                grow(lo, hi, b);
                any = true;
            }
        }
    }
    if (!any) {
        node.box[0].x = 1;
        node.box[1].x = 0;
        return;
    }
    vec3 cell_hi = node.origin + vec3(node.side, node.side, node.side);
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::fmax(lo[k], node.origin[k]);
        hi[k] = std::fmin(hi[k], cell_hi[k]);
    }
    // The box counts as tight below half the cell's volume, and then the walk tests it. With side
    // 2 the cell has volume 8, so a box of volume 3 is stored minimum first and one of 5 maximum
    // first.
    bool tight = volume_of(lo, hi) < 0.5f * node.side * node.side * node.side;
    node.box[0] = tight ? lo : hi;
    node.box[1] = tight ? hi : lo;
}

// Neighbours are handed down from parent to child, while boxes are computed on the way back, once
// the children's boxes are known. Entry 2*a is the neighbour on the low side of axis a, entry 2*a
// + 1 the one on the high side. A neighbour is never smaller than the node, so the walk may have
// to descend after crossing.
void OctreeMesh::link_neighbours(OctreeNode& node, OctreeNode* const* neighbours) {
    for (int f = 0; f < 6; ++f) node.neighbours[f] = neighbours[f];
    if (node.is_leaf()) {
        leaf_box(node);
        return;
    }
    OctreeNode* children = node.children();
    for (std::uint32_t c = 0; c < 8; ++c) {
        OctreeNode* around[6];
        for (int a = 0; a < 3; ++a) {
            std::uint32_t bit = 1u << a;
            bool upper = (c & bit) != 0;
            OctreeNode* beyond = neighbours[2 * a + (upper ? 1 : 0)];
            // Across the parent's face: the touching child of a same-size neighbour, or
            // a larger leaf itself.
            OctreeNode* outer = (!beyond || beyond->is_leaf()) ? beyond : &beyond->children()[c ^ bit];
            OctreeNode* sibling = &children[c ^ bit];
            around[2 * a] = upper ? sibling : outer;
            around[2 * a + 1] = upper ? outer : sibling;
        }
        link_neighbours(children[c], around);
    }
    vec3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    bool any = false;
    for (std::uint32_t c = 0; c < 8; ++c) {
        const OctreeNode& child = children[c];
        if (child.is_leaf() && !child.link) continue;
        vec3 a, b;
        child.content_box(a, b);
        if (!(a.x <= b.x && a.y <= b.y && a.z <= b.z)) continue;  // a leaf without content
        grow(lo, hi, a);
        grow(lo, hi, b);
        any = true;
    }
    if (!any) {
        node.box[0].x = 1;
        node.box[1].x = 0;
        return;
    }
    vec3 cell_hi = node.origin + vec3(node.side, node.side, node.side);
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::fmax(lo[k], node.origin[k]);
        hi[k] = std::fmin(hi[k], cell_hi[k]);
    }
    // An inner node is tested up to three quarters of its volume; a miss there lets the walk step
    // over the entire subtree.
    bool tight = volume_of(lo, hi) < 0.75f * node.side * node.side * node.side;
    node.box[0] = tight ? lo : hi;
    node.box[1] = tight ? hi : lo;
}

// --- walks ---

OctreeMailbox* OctreeMesh::thread_mailbox(std::uint32_t thread) {
    // A thread index without a mailbox gives null, and the queries then report no result instead
    // of sharing another thread's stamps.
    if (shared_.empty() || thread >= shared_->mailboxes.size()) return nullptr;
    return &shared_->mailboxes[thread];
}

OctreeMailbox* OctreeMesh::thread_instance_mailbox(std::uint32_t thread) {
    return thread < instance_mailboxes_.size() ? &instance_mailboxes_[thread] : nullptr;
}

// Finds where the walk starts: at the origin when it lies in the slightly widened content box,
// otherwise where the line enters that box. False means the box is missed or first reached at or
// beyond the limit.
bool OctreeMesh::enter_root(const Ray& ray, float limit, vec3& entry) const {
    vec3 lo, hi;
    root_.content_box(lo, hi);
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
    // A limit of zero or less stands for no limit; find_any_hit and visit_hits pass -1.
    if (limit > 0 && !(limit > tn)) return false;
    entry = o + ray.direction * tn;
    return true;
}

// The state of one query, owned by its caller's stack. The any-hit and visit queries leave the
// closest-hit fields unset, which works because the walk reads those in its closest modes alone.
struct OctreeMesh::Walk {
    const Ray* ray;
    RaySlabs slabs;
    vec3 entry;
    std::uint32_t thread;
    bool new_ray;
    // Triangle data: cache records, or vertex and index arrays.
    const TriangleCacheRecord* cache;
    const float* vertices;
    const std::uint32_t* indices;
    std::uint16_t* stamps;
    std::uint16_t stamp;
    OctreeMailbox* instance_mailbox;
    // Closest hit.
    float limit;
    vec3 end_point;
    bool end_set;
    bool found;
    SurfaceParameter* parameter;
    vec3* hit_point;
    float* limit_out;
    // Filters.
    OctreeHitFilter filter;
    void* context;
    std::int32_t instance;
};

namespace {
// The closest modes keep shortening the limit, any_hit returns at the first triangle hit, and
// visit_all offers each hit to the filter until one is accepted. As a template argument, the mode
// is settled when compiling and costs no branch per triangle.
enum WalkMode { closest_filtered, any_hit, visit_all, closest_unfiltered };
}

template <int Mode>
bool OctreeMesh::walk(Walk& w) {
    constexpr bool closest = Mode == closest_filtered || Mode == closest_unfiltered;
    const Ray& ray = *w.ray;
    const RaySlabs& r = w.slabs;
    const vec3 o = r.o, d = r.d;
    OctreeNode* node = &root_;
    vec3 p = w.entry;
    const bool use_cache = w.cache != nullptr;
    // Without cache records and without arrays the walk still runs, but goes through the instances
    // alone.
    const bool have_triangles = use_cache || w.vertices != nullptr;
    // t is measured in lengths of the direction vector, so 1 is the ray's end point.
    const float any_limit = ray.open_beyond ? FLT_MAX : 1.0f;

    for (std::size_t step = 0; step < walk_limit_; ++step) {
        float num, den;
        // A missed box only spares the content. The node is still crossed as one cell, of whatever
        // size, to reach the next.
        bool skip = node->box_is_tight() && !r.clip(node->box[0], node->box[1], num, den);
        if (!skip) {
            while (!node->is_leaf()) {
                // With origin 0, side 8 and p = (5, 4, 1) only x exceeds 4, so child 1 is taken. A
                // point exactly on a middle plane goes to the lower child; for a ray running
                // upward its exit distance there is 0 and the next step crosses over.
                float h = node->side * 0.5f;
                std::uint32_t c = (p.x > node->origin.x + h ? 1u : 0u) | (p.y > node->origin.y + h ? 2u : 0u) |
                                  (p.z > node->origin.z + h ? 4u : 0u);
                node = node->children() + c;
            }
        }

        // Leave through the nearest face; ties go to the later axis, and an axis along
        // which the ray does not move is never the exit. Found before the leaf's tests,
        // so that the next node is on its way while they run.
        float dist[3];
        for (int k = 0; k < 3; ++k)
            dist[k] = r.positive[k] ? node->origin[k] + node->side - p[k] : p[k] - node->origin[k];
        auto sooner = [&](int a, int b) {
            // Compares dist[a]/|d[a]| with dist[b]/|d[b]| by cross-multiplying. For distances 2
            // and 3 with |d| of 1 and 2, 2*2 < 3*1 is false, so axis b with 1.5 is reached first.
            return r.ad[a] != 0 && (r.ad[b] == 0 || dist[a] * r.ad[b] < dist[b] * r.ad[a]);
        };
        const int axis = (sooner(0, 1) && sooner(0, 2)) ? 0 : sooner(1, 2) ? 1 : 2;
        OctreeNode* next = node->neighbours[2 * axis + (r.positive[axis] ? 1 : 0)];
        if (next) __builtin_prefetch(next);

        if (!skip) {
            if (node->objects) {
                const std::uint32_t* objects = node->objects;
                const std::size_t nt = node->triangle_count;
                const std::size_t count = nt + node->instance_count;
                std::int32_t best = -1;
                float best_t = 0, best_u = 0, best_v = 0;
                // Shrinks with each hit accepted in this leaf when looking for the closest, so a
                // later triangle has to be nearer to count.
                float running = closest ? w.limit : any_limit;
                if (have_triangles) {
                    std::uint16_t* stamps = w.stamps;
                    const std::uint16_t stamp = w.stamp;
                    // Start every fetch of the leaf at once rather than one after another.
                    if (use_cache)
                        for (std::size_t i = 0; i < nt; ++i) {
                            __builtin_prefetch(stamps + objects[i]);
                            __builtin_prefetch(w.cache + objects[i]);
                        }
                    for (std::size_t i = 0; i < nt; ++i) {
                        std::uint32_t tri = objects[i];
                        // Passes over triangles already tested in this pass and excluded ones. The
                        // stamp is set before the test so that a miss is remembered as well.
                        if (!(stamps[tri] < stamp)) continue;
                        stamps[tri] = stamp;
                        float t, u, v, facing;
                        bool hit = use_cache ? test_cached(w.cache[tri], o, d, running, t, u, v, facing)
                                             : test_vertices(w.vertices, w.indices + 3 * std::size_t(tri), o, d,
                                                             running, t, u, v, facing);
                        if (!hit) continue;
                        if constexpr (Mode == any_hit) {
                            *w.parameter = SurfaceParameter(1 - u - v, u, std::int32_t(tri), 1);
                            return true;
                        } else {
                            if constexpr (Mode == closest_filtered || Mode == visit_all) {
                                if (w.filter) {
                                    OctreeHitCandidate candidate;
                                    candidate.filter = w.filter;
                                    candidate.instance = w.instance;
                                    candidate.triangle = tri;
                                    candidate.t = t;
                                    candidate.facing = facing;
                                    candidate.u = u;
                                    candidate.v = v;
                                    candidate.context = w.context;
                                    // When looking for the closest hit, a refused candidate leaves
                                    // the limit unchanged and the search goes on behind it. When
                                    // visiting, acceptance ends the walk; candidates arrive in the
                                    // order of the walk, not sorted by t.
                                    bool accepted = w.filter(&candidate);
                                    if constexpr (Mode == visit_all) {
                                        if (accepted) return true;
                                        continue;
                                    }
                                    if (!accepted) continue;
                                } else if constexpr (Mode == visit_all) {
                                    continue;
                                }
                            }
                            best = std::int32_t(tri);
                            best_t = t, best_u = u, best_v = v;
                            running = t;
                        }
                    }
                }
                if constexpr (closest) {
                    if (best >= 0) {
                        // From here the walk aims for the hit itself: nothing beyond it counts,
                        // and the cell containing it is the last one.
                        w.limit = best_t;
                        w.end_point = o + d * best_t;
                        w.end_set = true;
                        w.found = true;
                        *w.parameter = SurfaceParameter(1 - best_u - best_v, best_u, best, 1);
                        *w.hit_point = w.end_point;
                    }
                }
                if (nt < count) {
                    // Fetched at the first leaf with instances and kept for the rest of the walk,
                    // so the pass is begun once. When the thread has none, the loop below does
                    // nothing.
                    if (!w.instance_mailbox) {
                        w.instance_mailbox = thread_instance_mailbox(w.thread);
                        if (w.instance_mailbox) w.instance_mailbox->begin(instances_.size(), w.new_ray);
                    }
                    OctreeMailbox* im = w.instance_mailbox;
                    for (std::size_t i = nt; im && i < count; ++i) {
                        std::uint32_t number = objects[i];
                        if (!(im->stamps[number] < im->stamp)) continue;
                        im->stamps[number] = im->stamp;
                        OctreeInstance& instance = instances_[number];
                        Ray local = ray;
                        if (instance.frame) {
                            local.origin = instance.frame->inverse_point(ray.origin);
                            local.end = instance.frame->inverse_point(ray.end);
                            // Taken from the two transformed points and not normalised. A value of
                            // t thus means the same place in both spaces, and the limit can be
                            // passed to the sub-octree and back unchanged.
                            local.direction = local.end - local.origin;
                        }
                        std::int32_t n = std::int32_t(number);
                        OctreeMesh& sub = *instance.octree;
                        if constexpr (closest) {
                            vec3 local_hit;
                            bool hit = Mode == closest_filtered
                                           ? sub.find_closest_hit(local, *w.parameter, local_hit, w.limit, w.filter,
                                                                  w.context, n, w.new_ray, w.thread)
                                           : sub.find_closest_hit_unfiltered(local, *w.parameter, local_hit, w.limit,
                                                                             w.new_ray, w.thread);
                            if (hit) {
                                w.end_point = instance.frame ? instance.frame->apply_point(local_hit) : local_hit;
                                *w.hit_point = w.end_point;
                                w.end_set = true;
                                w.found = true;
                                // The low bit is kept and the bits above hold the instance number
                                // plus one: instance 4 with the low bit set gives 11. A number set
                                // by a deeper level is replaced, so the outermost instance is the
                                // one reported.
                                w.parameter->flags = (w.parameter->flags & 1u) + std::uint32_t(n + 1) * 2;
                            }
                        } else if constexpr (Mode == any_hit) {
                            if (sub.find_any_hit(local, *w.parameter, w.new_ray, w.thread)) {
                                w.parameter->flags = (w.parameter->flags & 1u) + std::uint32_t(n + 1) * 2;
                                return true;
                            }
                        } else {
                            if (sub.visit_hits(local, w.filter, w.context, n, w.new_ray, w.thread)) return true;
                        }
                    }
                }
            }
        }

        // The walk ends in the cell of its end point.
        if constexpr (closest) {
            // A triangle is tested in the first leaf that lists it, so its hit may lie several
            // cells ahead with nearer triangles in between. The search is finished only once the
            // cell of the end point has been tested.
            if (w.end_set && in_cell(w.end_point, *node)) return w.found;
        } else {
            if (!ray.open_beyond && in_cell(ray.end, *node)) return false;
        }

        // Onto the exit face: exactly its coordinate there, the others moved along.
        const float t_exit = dist[axis] / r.ad[axis];
        for (int k = 0; k < 3; ++k)
            if (k != axis) p[k] += t_exit * d[k];
        p[axis] = r.positive[axis] ? node->origin[axis] + node->side : node->origin[axis];
        // Off the root: a closest-hit walk keeps the hit it found.
        if (!next) return closest ? w.found : false;
        node = next;
    }
    // Reached when the step bound is used up; a hit found so far still counts.
    return closest ? w.found : false;
}

namespace {
bool zero_direction(const Ray& ray) { return ray.direction.x == 0 && ray.direction.y == 0 && ray.direction.z == 0; }
}  // namespace

// A positive limit bounds the search; otherwise the ray's own extent does. On success limit
// becomes the t of the hit, and on failure limit, parameter and hit_point keep their values. Pass
// new_ray as false to continue an earlier ray, whose tested triangles are then skipped.
bool OctreeMesh::find_closest_hit(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point, float& limit,
                                  OctreeHitFilter filter, void* context, std::int32_t instance, bool new_ray,
                                  std::uint32_t thread) {
    if (!is_built() || zero_direction(ray)) return false;
    Walk w;
    if (!enter_root(ray, limit, w.entry)) return false;
    OctreeMailbox* mailbox = thread_mailbox(thread);
    if (!mailbox) return false;
    // Must come before the stamp pointer is taken below, since it may allocate the array.
    mailbox->begin(triangles_, new_ray);
    const OctreeSharedData& shared = *shared_;
    w.ray = &ray;
    w.slabs.set(ray.origin, ray.direction);
    w.thread = thread;
    w.new_ray = new_ray;
    w.cache = shared.cache.empty() ? nullptr : shared.cache.data();
    w.vertices = w.cache ? nullptr : shared.vertices;
    w.indices = shared.indices;
    w.stamps = mailbox->stamps.data();
    w.stamp = mailbox->stamp;
    w.instance_mailbox = nullptr;
    // Three ranges: up to the given limit, without end for an open ray, or up to t = 1, the ray's
    // end. The end point tells the walk in which cell to stop; an open ray has none until
    // something is hit.
    if (limit > 0) {
        w.limit = limit;
        w.end_point = ray.at(limit);
        w.end_set = true;
    } else if (ray.open_beyond) {
        w.limit = FLT_MAX;
        w.end_set = false;
    } else {
        w.limit = 1;
        w.end_point = ray.end;
        w.end_set = true;
    }
    w.found = false;
    w.parameter = &parameter;
    w.hit_point = &hit_point;
    w.filter = filter;
    w.context = context;
    w.instance = instance;
    bool found = walk<closest_filtered>(w);
    if (found) limit = w.limit;
    return found;
}

// Like find_closest_hit but without a filter call, and it tests this tree's own triangles only if
// the tree was built with cache records.
bool OctreeMesh::find_closest_hit_unfiltered(const Ray& ray, SurfaceParameter& parameter, vec3& hit_point,
                                             float& limit, bool new_ray, std::uint32_t thread) {
    if (!is_built() || zero_direction(ray)) return false;
    Walk w;
    if (!enter_root(ray, limit, w.entry)) return false;
    OctreeMailbox* mailbox = thread_mailbox(thread);
    if (!mailbox) return false;
    mailbox->begin(triangles_, new_ray);
    const OctreeSharedData& shared = *shared_;
    w.ray = &ray;
    w.slabs.set(ray.origin, ray.direction);
    w.thread = thread;
    w.new_ray = new_ray;
    w.cache = shared.cache.empty() ? nullptr : shared.cache.data();
    w.vertices = nullptr;  // the cache form only
    w.indices = nullptr;
    w.stamps = mailbox->stamps.data();
    w.stamp = mailbox->stamp;
    w.instance_mailbox = nullptr;
    if (limit > 0) {
        w.limit = limit;
        w.end_point = ray.at(limit);
        w.end_set = true;
    } else if (ray.open_beyond) {
        w.limit = FLT_MAX;
        w.end_set = false;
    } else {
        w.limit = 1;
        w.end_point = ray.end;
        w.end_set = true;
    }
    w.found = false;
    w.parameter = &parameter;
    w.hit_point = &hit_point;
    w.filter = nullptr;
    w.context = nullptr;
    w.instance = -1;
    bool found = walk<closest_unfiltered>(w);
    if (found) limit = w.limit;
    return found;
}

// Returns the first hit the walk comes across, which need not be the nearest; enough to learn
// whether anything lies in the way.
bool OctreeMesh::find_any_hit(const Ray& ray, SurfaceParameter& parameter, bool new_ray, std::uint32_t thread) {
    if (!is_built() || zero_direction(ray)) return false;
    Walk w;
    if (!enter_root(ray, -1, w.entry)) return false;
    OctreeMailbox* mailbox = thread_mailbox(thread);
    if (!mailbox) return false;
    mailbox->begin(triangles_, new_ray);
    const OctreeSharedData& shared = *shared_;
    w.ray = &ray;
    w.slabs.set(ray.origin, ray.direction);
    w.thread = thread;
    w.new_ray = new_ray;
    w.cache = shared.cache.empty() ? nullptr : shared.cache.data();
    w.vertices = w.cache ? nullptr : shared.vertices;
    w.indices = shared.indices;
    w.stamps = mailbox->stamps.data();
    w.stamp = mailbox->stamp;
    w.instance_mailbox = nullptr;
    w.parameter = &parameter;
    w.filter = nullptr;
    w.context = nullptr;
    w.instance = -1;
    return walk<any_hit>(w);
}

// Shows the filter every hit within the ray's extent, at most once per triangle in a pass and
// instance. True means the filter accepted one and the walk stopped there; without a filter
// nothing of this tree is reported.
bool OctreeMesh::visit_hits(const Ray& ray, OctreeHitFilter filter, void* context, std::int32_t instance,
                            bool new_ray, std::uint32_t thread) {
    if (!is_built() || zero_direction(ray)) return false;
    Walk w;
    if (!enter_root(ray, -1, w.entry)) return false;
    OctreeMailbox* mailbox = thread_mailbox(thread);
    if (!mailbox) return false;
    mailbox->begin(triangles_, new_ray);
    const OctreeSharedData& shared = *shared_;
    SurfaceParameter unused;
    w.ray = &ray;
    w.slabs.set(ray.origin, ray.direction);
    w.thread = thread;
    w.new_ray = new_ray;
    w.cache = shared.cache.empty() ? nullptr : shared.cache.data();
    w.vertices = w.cache ? nullptr : shared.vertices;
    w.indices = shared.indices;
    w.stamps = mailbox->stamps.data();
    w.stamp = mailbox->stamp;
    w.instance_mailbox = nullptr;
    w.parameter = &unused;
    w.filter = filter;
    w.context = context;
    w.instance = instance;
    return walk<visit_all>(w);
}

// Calls f for the triangles in [first, end) that are listed in leaves near the point and returns
// how often it said yes. Numbers are passed relative to first. Nearness is judged by the cells, so
// f may see faces farther away than the radius. Instances are not searched, and a point outside
// the root cell gives 0.
std::uint32_t OctreeMesh::query_faces_near_point(const vec3& point, float radius, FaceFunction f,
                                                 std::uint32_t first, std::uint32_t end, void* user,
                                                 std::uint32_t thread) {
    if (!is_built() || !in_cell(point, root_)) return 0;
    OctreeMailbox* mailbox = thread_mailbox(thread);
    if (!mailbox) return 0;
    mailbox->begin(triangles_, true);
    std::uint16_t* stamps = mailbox->stamps.data();
    const std::uint16_t stamp = mailbox->stamp;
    const float r2 = radius * radius;
    std::uint32_t count = 0;
    auto visit = [&](auto&& self, const OctreeNode& node) -> void {
        if (node.is_leaf()) {
            const OctreeObjectList* list = node.list();
            if (!list) return;
            std::size_t nt = list->objects.size() - list->instance_count;
            for (std::size_t i = 0; i < nt; ++i) {
                std::uint32_t tri = list->objects[i];
                // A triangle can be listed in several leaves; the stamp keeps f from being called
                // for it twice.
                if (!(stamps[tri] < stamp) || tri < first || tri >= end) continue;
                stamps[tri] = stamp;
                if (f(tri - first, user)) ++count;
            }
            return;
        }
        const OctreeNode* children = node.children();
        for (int c = 0; c < 8; ++c) {
            const OctreeNode& child = children[c];
            float d2 = 0;
            for (int k = 0; k < 3; ++k) {
                float lo = child.origin[k], hi = lo + child.side, q = point[k];
                // The distance to the cell along one axis, 0 between its faces. For a cell 0..2 on
                // each axis and the point (3, 1, 4) the parts are 1, 0 and 2, so d2 is 5: a radius
                // of 2 skips the child and a radius of 3 enters it.
                float dk = q < lo ? lo - q : q > hi ? q - hi : 0;
                d2 += dk * dk;
            }
            if (r2 > d2) self(self, child);
        }
    };
    visit(visit, root_);
    return count;
}

}  // namespace x
