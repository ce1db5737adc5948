#include "core/accel/octree.h"
#include "core/accel/octree_layout.h"
#include "core/geometry/mesh/mesh.h"
#include "core/geometry/shapes/triangle.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <thread>
#include <utility>
#include <vector>

namespace x {

using namespace octree_detail;

// --- build ---

namespace {
// The build's node store: blocks of 4,096 nodes taken from the octree's storage, that stay
// where they are. Every build of one tree (the parts built apart on separate threads as
// well) takes whole blocks of its own, so that no part's nodes are ever copied; node
// numbers are the blocks' places in the store, with gaps at the ends of blocks, and the
// walk's form numbers the nodes afresh.
template <class T>
class NodeStore {
public:
    static_assert(std::is_trivially_destructible_v<T>);
    static constexpr std::size_t block_bits = 12;
    static constexpr std::size_t block_size = std::size_t(1) << block_bits;
    // As many blocks as node numbers of the walk's form can tell apart.
    static constexpr std::size_t max_blocks = link_payload_limit >> block_bits;

    NodeStore() : blocks_(static_cast<T**>(std::calloc(max_blocks, sizeof(T*)))) {
        if (!blocks_) throw std::bad_alloc();
    }
    NodeStore(const NodeStore&) = delete;
    NodeStore& operator=(const NodeStore&) = delete;
    ~NodeStore() {
        for (std::size_t k = 0, n = blocks(); k < n; ++k) octree_release_storage(blocks_[k], block_size * sizeof(T));
        std::free(blocks_);
    }

    // Node numbers in use lie below this.
    std::size_t span() const noexcept { return blocks() << block_bits; }
    T& operator[](std::size_t i) noexcept { return blocks_[i >> block_bits][i & (block_size - 1)]; }
    const T& operator[](std::size_t i) const noexcept { return blocks_[i >> block_bits][i & (block_size - 1)]; }
    // A fresh block, on any thread: the number of its first node.
    std::size_t take_block() {
        const std::size_t k = taken_.fetch_add(1);
        if (k >= max_blocks) throw std::bad_alloc();
        blocks_[k] = static_cast<T*>(octree_take_storage(block_size * sizeof(T)));
        return k << block_bits;
    }

private:
    std::size_t blocks() const noexcept { return std::min<std::size_t>(taken_.load(), max_blocks); }
    T** blocks_;
    std::atomic<std::size_t> taken_{0};
};

// An allocator that leaves new elements of a plain type unset (rather than zero), so
// that a vector can be sized first and filled on several threads.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
}  // namespace

// The tree as the build makes it: full nodes (numbered as in the walk's form, children
// of the r-th node to be split at 8 r + 1) and the leaves' words in their final layout.
// flatten() turns it into the walk's compact form.
struct OctreeMesh::Build {
    struct Node {
        vec3 origin;
        float side = 0;
        // Empty (see set_content_box) until the node is made a leaf with contents or
        // its children's boxes are joined.
        vec3 box[2] = {vec3(1, 0, 0), vec3(0, 0, 0)};
        std::uint32_t neighbours[6] = {0, 0, 0, 0, 0, 0};
        std::uint32_t first_child = 0;
        // Offset of the leaf's words; 0 for none.
        std::uint32_t leaf = 0;
        std::int32_t id = -1;

        bool is_leaf() const noexcept { return (id & 1) != 0; }
        bool box_is_tight() const noexcept {
            return box[0].x + box[0].y + box[0].z < box[1].x + box[1].y + box[1].z;
        }
    };
    explicit Build(NodeStore<Node>& store) : nodes(store) {}

    // Shared by the tree's builds; references stay valid while nodes are added.
    NodeStore<Node>& nodes;
    // This build's leaf words (offsets in its leaves count from here); word 0 is unused,
    // so that offset 0 names no leaf.
    std::vector<std::uint32_t, UnsetAllocator<std::uint32_t>> words{0};
    std::uint32_t leaves = 0;
    // Subtrees built apart on separate threads, each under the node in part_roots, in
    // the order a build on one thread reaches them (their words follow this build's).
    std::vector<Build> parts;
    std::vector<std::uint32_t> part_roots;

    // n new nodes in a row, made on the calling thread.
    std::uint32_t take(std::size_t n) {
        if (end - next < n) {
            next = nodes.take_block();
            end = next + NodeStore<Node>::block_size;
        }
        const std::size_t first = next;
        for (std::size_t i = 0; i < n; ++i) new (&nodes[first + i]) Node();
        next += n;
        return static_cast<std::uint32_t>(first);
    }

private:
    // The numbers left in this build's current block.
    std::size_t next = 0, end = 0;
};

struct OctreeMesh::Scratch {
    OctreeMailbox triangles, instances;
    std::vector<OctreeObjectList> nested;
    float end_widening = library_epsilon;
};

struct OctreeMesh::LinkPlan {
    struct Subtree {
        std::uint32_t node;
        std::uint32_t neighbours[6];
    };
    std::vector<Subtree> subtrees;
    // Inner nodes above them, parents before children.
    std::vector<std::uint32_t> top;
};

// A block of the root grid whose subtree is built apart, and its entries (objects over
// its cells): the measure of its work by which the tasks are handed out.
struct OctreeMesh::Task {
    std::uint32_t node;
    vec3 min, max;
    std::uint32_t lo[3], hi[3];
    std::size_t entries;
};

namespace {
// The objects listed in the cells of the block [lo, hi) of the grid.
std::size_t block_entries(const std::vector<OctreeObjectList>& cells, std::size_t first, std::uint32_t level,
                          const std::uint32_t* lo, const std::uint32_t* hi) {
    const std::uint32_t e = 1u << level;
    std::size_t n = 0;
    for (std::uint32_t x = lo[0]; x < hi[0]; ++x)
        for (std::uint32_t y = lo[1]; y < hi[1]; ++y)
            for (std::uint32_t z = lo[2]; z < hi[2]; ++z) n += cells[first + (std::size_t(x) * e + y) * e + z].objects.size();
    return n;
}

// The block and cell of child c of a node (origin, side) over the block [lo, hi).
void child_block(const vec3& origin, float side, std::uint32_t c, const std::uint32_t* lo, const std::uint32_t* hi,
                 std::uint32_t* clo, std::uint32_t* chi, vec3& bmin, vec3& bmax) {
    child_box(origin, side, c, bmin, bmax);
    for (int a = 0; a < 3; ++a) {
        std::uint32_t mid = (lo[a] + hi[a]) / 2;
        if (c & (1u << a))
            clo[a] = mid, chi[a] = hi[a];
        else
            clo[a] = lo[a], chi[a] = mid;
    }
}

unsigned hardware_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

// Runs body(i, worker) for i in [0, n) on up to `threads` threads.
template <class Body>
void run_parallel(std::size_t n, unsigned threads, Body&& body) {
    if (threads <= 1 || n <= 1) {
        for (std::size_t i = 0; i < n; ++i) body(i, 0u);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto worker = [&](unsigned w) {
        for (std::size_t i; (i = next.fetch_add(1)) < n;) body(i, w);
    };
    std::vector<std::thread> pool;
    const unsigned count = unsigned(std::min<std::size_t>(threads, n));
    for (unsigned w = 1; w < count; ++w) pool.emplace_back(worker, w);
    worker(0);
    for (std::thread& t : pool) t.join();
}
}  // namespace

void OctreeMesh::fetch_triangle(std::uint32_t i, vec3* p) const {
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

void OctreeMesh::make_packets(const std::vector<std::uint32_t>& triangles) {
    // Triangles that lie close together share a packet, so that a ray passes by most
    // packets' boxes: the largest triangle left starts a packet, which takes the
    // triangle that grows its box least while the grown box is no larger (in half
    // surface: the odds of a ray meeting it) than the packet's box and the triangle's
    // apart. Packets of fewer than four triangles cost a test all the same, but a ray
    // meets fewer of them. The largest come first, so that a ray often meets its nearest
    // hit early and skips the packets beyond it.
    const std::size_t n = triangles.size();
    std::vector<std::array<vec3, 3>> corners(n);
    std::vector<vec3> lo(n), hi(n);
    for (std::size_t i = 0; i < n; ++i) {
        fetch_triangle(triangles[i], corners[i].data());
        lo[i] = hi[i] = corners[i][0];
        for (int j = 1; j < 3; ++j)
            for (int a = 0; a < 3; ++a) {
                lo[i][a] = std::min(lo[i][a], corners[i][j][a]);
                hi[i][a] = std::max(hi[i][a], corners[i][j][a]);
            }
    }
    auto half_surface = [](const vec3& l, const vec3& h) {
        const double x = double(h.x) - l.x, y = double(h.y) - l.y, z = double(h.z) - l.z;
        return x * y + y * z + z * x;
    };
    std::vector<bool> taken(n, false);
    packets_.clear();
    for (std::size_t left = n; left;) {
        std::size_t seed = n;
        for (std::size_t i = 0; i < n; ++i)
            if (!taken[i] && (seed == n || half_surface(lo[i], hi[i]) > half_surface(lo[seed], hi[seed]))) seed = i;
        std::size_t members[4] = {seed, seed, seed, seed};
        std::uint32_t count = 1;
        taken[seed] = true;
        --left;
        vec3 box_lo = lo[seed], box_hi = hi[seed];
        while (count < 4 && left) {
            std::size_t best = n;
            double best_area = 0;
            vec3 best_lo, best_hi;
            for (std::size_t i = 0; i < n; ++i) {
                if (taken[i]) continue;
                vec3 l = box_lo, h = box_hi;
                for (int a = 0; a < 3; ++a) l[a] = std::min(l[a], lo[i][a]), h[a] = std::max(h[a], hi[i][a]);
                const double area = half_surface(l, h);
                if (best == n || area < best_area) best = i, best_area = area, best_lo = l, best_hi = h;
            }
            if (best_area > half_surface(box_lo, box_hi) + half_surface(lo[best], hi[best])) break;
            members[count++] = best;
            taken[best] = true;
            --left;
            box_lo = best_lo, box_hi = best_hi;
        }
        TrianglePacket p{};
        p.count = count;
        p.lanes = (1u << count) - 1;
        for (std::uint32_t k = 0; k < 4; ++k) {
            const std::size_t i = members[k < count ? k : 0];
            p.triangles[k] = triangles[i];
            for (int j = 0; j < 3; ++j)
                for (int a = 0; a < 3; ++a) p.rows[3 * j + a][k] = corners[i][j][a];
        }
        packets_.push_back(p);
    }
    packet_boxes_.assign((packets_.size() + 7) / 8, PacketBoxes{});
    for (std::size_t i = 0; i < packet_boxes_.size() * 8; ++i) {
        PacketBoxes& b = packet_boxes_[i / 8];
        const std::size_t lane = i % 8;
        if (i >= packets_.size()) {
            for (int a = 0; a < 3; ++a) b.lo[a][lane] = FLT_MAX, b.hi[a][lane] = -FLT_MAX;
            continue;
        }
        const TrianglePacket& p = packets_[i];
        float lo[3], hi[3], size = 0;
        for (int a = 0; a < 3; ++a) {
            lo[a] = hi[a] = p.rows[a][0];
            for (int j = 0; j < 3; ++j)
                for (std::uint32_t k = 0; k < p.count; ++k) {
                    lo[a] = std::min(lo[a], p.rows[3 * j + a][k]);
                    hi[a] = std::max(hi[a], p.rows[3 * j + a][k]);
                }
            size = std::max({size, std::fabs(lo[a]), std::fabs(hi[a])});
        }
        const float margin = packet_box_widening * size;
        for (int a = 0; a < 3; ++a) b.lo[a][lane] = lo[a] - margin, b.hi[a][lane] = hi[a] + margin;
    }
}

void OctreeMesh::add_instance(const iconnector<surface>& geometry, const transform* frame, std::int32_t model_index,
                              std::int32_t first_face, std::uint32_t instance_limit, std::uint32_t per_cell_limit,
                              std::uint32_t depth_budget, float volume_fraction, float small_node_fraction) {
    const surface* wanted = geometry.get();
    iconnector<OctreeMesh> match;
    for (iconnector<OctreeMesh>& sub : sub_octrees_) {
        if (sub.empty()) sub = iconnector<OctreeMesh>::owning(new OctreeMesh());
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
        match->build(instance_limit, per_cell_limit, depth_budget, volume_fraction, small_node_fraction, true);
    }
    record.octree = match;
    record.frame = frame;
    record.first_face = first_face;
    record.model_index = model_index;
    instances_.push_back(record);
}

std::uint32_t OctreeMesh::grid_size(std::size_t triangles, std::size_t instances, std::uint32_t instance_limit,
                                   std::uint32_t per_cell_limit) {
    long double rk = static_cast<long double>(instances) / (instance_limit ? instance_limit : 1);
    long double rt = static_cast<long double>(triangles) / (per_cell_limit ? per_cell_limit : 1);
    float r = static_cast<float>(rk > rt ? rk : rt);
    double level = std::log(double(r)) / (3 * std::log(2.0)) + 0.5;
    int n = level > 0 ? static_cast<int>(level) : 0;
    if (n > 5) n = 5;
    return 2u << n;
}

void OctreeMesh::append_object(OctreeObjectList& cell, std::uint32_t number, bool instance) {
    cell.objects.push_back(number);
    if (instance) {
        ++cell.instance_count;
        return;
    }
    // Triangles first: the new number changes places with the first instance number.
    std::size_t n = cell.objects.size();
    if (cell.instance_count) std::swap(cell.objects[n - 1], cell.objects[n - 1 - cell.instance_count]);
}

void OctreeMesh::make_leaf(Build& b, std::uint32_t node, const OctreeObjectList& list) {
    Build::Node& n = b.nodes[node];
    if (list.objects.empty()) {
        n.leaf = 0;
        n.id = -1;
        return;
    }
    leaf_box(b, node, list);
    // The counts and the numbers (see leaf_objects); the walks read the leaf's box from
    // its parent's grid.
    const std::size_t offset = b.words.size();
    const std::size_t head = list.instance_count ? 2 : 1;
    b.words.resize(offset + head + list.objects.size());
    std::uint32_t* words = b.words.data() + offset;
    words[0] = static_cast<std::uint32_t>(list.objects.size() - list.instance_count) << 1 |
               (list.instance_count ? 1u : 0u);
    if (list.instance_count) words[1] = list.instance_count;
    std::copy(list.objects.begin(), list.objects.end(), words + head);
    // Offsets beyond the link word's range are refused when the tree is flattened.
    n.leaf = offset < link_payload_limit ? static_cast<std::uint32_t>(offset) : 0;
    n.id = 1;
    ++b.leaves;
}

std::uint32_t OctreeMesh::add_children(Build& b, std::uint32_t node) {
    const std::uint32_t first = b.take(8);
    b.nodes[node].first_child = first;
    b.nodes[node].id = 0;
    return first;
}

bool OctreeMesh::build(std::uint32_t instance_limit, std::uint32_t per_cell_limit, std::uint32_t depth_budget,
                       float volume_fraction, float small_node_fraction, bool with_cache) {
    ensure_shared_data();
    OctreeSharedData& shared = *shared_;
    for (OctreeMailbox& m : shared.mailboxes) m.empty();
    shared.cache.reset();
    shared.vertices = nullptr;
    shared.indices = nullptr;
    clear_tree();
    // The build's own scratch: the instance mailbox of thread 0.
    if (instance_mailboxes_.empty()) instance_mailboxes_.push_back(OctreeMailbox());

    vec3 min, max;
    if (!bounding_box(min, max)) return false;

    // A cube around the box, padded so that nothing lies on its faces.
    float side = std::fmax(max.x - min.x, std::fmax(max.y - min.y, max.z - min.z));
    max = min + vec3(side, side, side);
    for (int k = 0; k < 3; ++k) {
        // Far from the origin a small scene's padding would be below the spacing of
        // the floats there, and its faces would lie on the cube's: a few ulps at least.
        float pad = (max[k] - min[k]) * 1e-5f;
        if (pad == 0) pad = 1e-5f;
        pad = std::fmax(pad, (std::fabs(min[k]) + std::fabs(max[k])) * 4 * FLT_EPSILON);
        min[k] -= pad;
        max[k] += pad;
    }
    float volume = volume_of(min, max);
    Limits limits;
    limits.instance_limit = instance_limit ? instance_limit : 1;
    limits.per_cell_limit = per_cell_limit ? per_cell_limit : 1;
    limits.min_cell_volume = std::fmin(8 * 1e-5f, volume_fraction * volume);
    limits.small_node_volume = small_node_fraction * volume;

    surface* s = target();
    std::uint32_t pieces = s ? s->piece_count() : 0;
    fetch_vertices_ = s ? s->vertex_data() : nullptr;
    fetch_indices_ = s ? s->index_data() : nullptr;
    if (!fetch_vertices_ || !fetch_indices_) fetch_vertices_ = nullptr, fetch_indices_ = nullptr;
    // A mesh whose index list the vertex list cannot serve contributes no triangles.
    bool readable = true;
    if (s && s->type_number() == 18)
        if (const auto* mesh = dynamic_cast<const TriangularIndexedMesh*>(s)) readable = mesh->lists_valid();

    // Threads pay off on large meshes only (a scene may hold many small instanced ones).
    const unsigned threads = build_threads_ ? build_threads_ : pieces < 65536 ? 1 : hardware_threads();
    limits.threads = threads;
    OctreeObjectList root_list;
    root_list.objects.reserve(std::size_t(pieces) + instances_.size());
    // The records are made on the threads that fill them: their first touches shared out.
    if (with_cache) shared.cache.reset_unmade(pieces);
    // Records (and the placing test) on every thread, in chunks; the list in order.
    std::vector<std::uint8_t> placed(pieces, 0);
    constexpr std::size_t chunk = 16384;
    run_parallel((std::size_t(pieces) + chunk - 1) / chunk, threads, [&](std::size_t k, unsigned) {
        const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>(pieces, (k + 1) * chunk));
        for (std::uint32_t i = static_cast<std::uint32_t>(k * chunk); i < end; ++i) {
            vec3 p[3];
            bool usable = readable && s->face_vertex_count(i) == 3;
            if (usable) fetch_triangle(i, p);
            placed[i] = usable && spans_area(p[0], p[1], p[2]);
            if (with_cache) {
                // A triangle left out of the tree is never tested: its record may stay empty.
                auto* r = new (&shared.cache[i]) TriangleCorners();
                if (usable) r->p[0] = p[0], r->p[1] = p[1], r->p[2] = p[2];
            }
        }
    });
    for (std::uint32_t i = 0; i < pieces; ++i)
        if (placed[i]) root_list.objects.push_back(i);
    if (instances_.empty() && !root_list.objects.empty() && root_list.objects.size() <= whole_mesh_limit_)
        make_packets(root_list.objects);
    if (!with_cache && fetch_vertices_) {
        shared.vertices = fetch_vertices_;
        shared.indices = fetch_indices_;
    }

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

    triangles_ = pieces;
    end_widening_ = library_epsilon;
    NodeStore<Build::Node> store;
    Build b(store);
    b.take(1);
    subdivide_node(b, 0, min, max, root_list, limits, depth_budget);
    const std::uint32_t none[6] = {0, 0, 0, 0, 0, 0};
    if (threads <= 1) {
        link_neighbours(b, 0, none);
    } else {
        // The subtrees three levels down on every thread (each writes its own nodes and
        // leaf words only), then the boxes above them, children before parents.
        LinkPlan plan;
        link_neighbours(b, 0, none, 3, &plan);
        run_parallel(plan.subtrees.size(), threads, [&](std::size_t i, unsigned) {
            link_neighbours(b, plan.subtrees[i].node, plan.subtrees[i].neighbours);
        });
        for (std::size_t i = plan.top.size(); i-- > 0;) inner_box(b, plan.top[i]);
    }
    if (!flatten(b, threads)) {
        clear_tree();
        return false;
    }
    walk_limit_ = 4 * (links_.size() + 1) + 64;
    if (!packets_.empty() && packets_.size() <= 64 && (!shared.cache.empty() || shared.vertices)) {
        whole_.packets = packets_.data();
        whole_.boxes = packet_boxes_.data();
        whole_.records = static_cast<std::uint32_t>(packet_boxes_.size());
        whole_.lanes = packets_.size() == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << packets_.size()) - 1;
    }
    return true;
}

void OctreeMesh::subdivide_node(Build& b, std::uint32_t node, const vec3& min, const vec3& max,
                                OctreeObjectList& list, const Limits& limits, std::uint32_t depth_budget) {
    b.nodes[node].origin = min;
    b.nodes[node].side = max.x - min.x;
    if (list.objects.size() <= limits.per_cell_limit || volume_of(min, max) < limits.min_cell_volume) {
        make_leaf(b, node, list);
        return;
    }
    const unsigned threads = limits.threads;
    std::vector<OctreeObjectList> cells;
    Grid grid{&cells, 0, 0};
    Scratch scratch;
    if (!bin_into_grid(min, max, list, limits, grid, scratch, threads)) {
        make_leaf(b, node, list);
        end_widening_ = scratch.end_widening;
        return;
    }
    std::uint32_t e = 1u << grid.level;
    const std::uint32_t lo[3] = {0, 0, 0}, hi[3] = {e, e, e};
    if (threads <= 1) {
        build_from_grid(b, node, scratch, min, max, lo, hi, grid, limits, depth_budget);
        end_widening_ = scratch.end_widening;
        return;
    }
    // The top three levels here (and below them the blocks that hold a large share of
    // the entries, further down), the blocks below them on every thread, each a part with
    // nodes and leaf words of its own; their words join the tree in the order of a build
    // on one thread, so that leaf lists lie in the same order and the tree is the same.
    // The blocks with the most entries are handed out first: a dense block (the many
    // thin triangles round a pole of a sphere) takes long, and begun last it would keep
    // the others waiting.
    std::vector<Task> tasks;
    const std::size_t heavy = block_entries(cells, grid.first, grid.level, lo, hi) / (4 * std::size_t(threads));
    plan_tasks(b, node, scratch, min, max, lo, hi, grid, limits, 3, heavy, tasks);
    b.parts.reserve(tasks.size());
    std::vector<std::uint32_t> order(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        b.parts.emplace_back(b.nodes);
        b.part_roots.push_back(tasks[i].node);
        order[i] = static_cast<std::uint32_t>(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t c) { return tasks[a].entries > tasks[c].entries; });
    std::vector<Scratch> scratches(threads);
    run_parallel(tasks.size(), threads, [&](std::size_t k, unsigned w) {
        const std::size_t i = order[k];
        const Task& t = tasks[i];
        build_from_grid(b.parts[i], t.node, scratches[w], t.min, t.max, t.lo, t.hi, grid, limits, depth_budget);
    });
    for (const Build& part : b.parts) b.leaves += part.leaves;
    float widening = scratch.end_widening;
    for (const Scratch& w : scratches) widening = std::fmin(widening, w.end_widening);
    end_widening_ = widening;
}

void OctreeMesh::plan_tasks(Build& b, std::uint32_t node, Scratch& scratch, const vec3& min, const vec3& max,
                            const std::uint32_t* lo, const std::uint32_t* hi, const Grid& grid, const Limits& limits,
                            int levels, std::size_t heavy, std::vector<Task>& tasks) {
    b.nodes[node].origin = min;
    b.nodes[node].side = max.x - min.x;
    std::size_t instances = 0;
    const std::size_t entries =
        levels > 0 ? 0 : block_entries(*grid.cells, grid.first, grid.level, lo, hi);
    const bool split = (levels > 0 || entries > heavy) && hi[0] - lo[0] > 1 && [&] {
        const std::size_t triangles = count_distinct(scratch, grid, lo, hi, limits, instances);
        return (triangles > limits.per_cell_limit || instances > limits.instance_limit) &&
               volume_of(min, max) >= limits.min_cell_volume;
    }();
    if (!split) {
        const std::size_t n = levels > 0 ? block_entries(*grid.cells, grid.first, grid.level, lo, hi) : entries;
        tasks.push_back(Task{node, min, max, {lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}, n});
        return;
    }
    const std::uint32_t children = add_children(b, node);
    for (std::uint32_t c = 0; c < 8; ++c) {
        std::uint32_t clo[3], chi[3];
        vec3 bmin, bmax;
        child_block(b.nodes[node].origin, b.nodes[node].side, c, lo, hi, clo, chi, bmin, bmax);
        plan_tasks(b, children + c, scratch, bmin, bmax, clo, chi, grid, limits, levels - 1, heavy, tasks);
    }
}

bool OctreeMesh::bin_into_grid(const vec3& min, const vec3& max, const OctreeObjectList& list, const Limits& limits,
                               Grid& grid, Scratch& scratch, unsigned threads) {
    std::size_t k = list.instance_count;
    std::size_t t = list.objects.size() - k;
    std::uint32_t e = grid_size(t, k, limits.instance_limit, limits.per_cell_limit);
    std::uint32_t n = 0;
    while ((2u << n) < e) ++n;
    grid.level = n + 1;
    grid.first = grid.cells->size();
    grid.cells->resize(grid.first + std::size_t(e) * e * e);
    OctreeObjectList* cells = grid.cells->data() + grid.first;

    float node_volume = volume_of(min, max);
    vec3 s, inverse;
    for (int a = 0; a < 3; ++a) {
        float extent = max[a] - min[a];
        s[a] = extent / float(e);
        inverse[a] = float(e) / extent;
    }
    // The cells are tested as boxes a little larger than themselves, and by the margin
    // larger still (see cell_margin); index ranges are widened alike, so that a triangle
    // on a cell plane lands in the cells on both sides.
    const float margin = cell_margin(std::fmax(s.x, std::fmax(s.y, s.z)), min, max);
    scratch.end_widening = std::fmin(scratch.end_widening, cell_end_widening(std::fmin(s.x, std::fmin(s.y, s.z))));
    const vec3 test_size = s * 1.0000050067901611f + vec3(2 * margin, 2 * margin, 2 * margin);
    const vec3 reach = test_size * 0.5f - s * 0.5f;
    const vec3 well_inside = test_size * 0.4999f;
    auto index = [=](float c, int a) -> std::uint32_t {
        float f = (c - min[a]) * inverse[a];
        if (!(f > 0)) return 0;
        if (f >= float(e - 1)) return e - 1;
        return static_cast<std::uint32_t>(f);
    };
    auto cell_at = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) -> OctreeObjectList& {
        return cells[(std::size_t(x) * e + y) * e + z];
    };

    bool small = node_volume <= limits.small_node_volume;

    // The cells of triangle i, in scan order, handed to emit(cell number).
    struct Corners {
        std::size_t count = 0;
        vec3 lo{FLT_MAX, FLT_MAX, FLT_MAX}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    };
    auto bin = [=, &list](std::size_t i, Corners& corners, auto&& emit) {
        std::uint32_t number = list.objects[i];
        vec3 p[3];
        fetch_triangle(number, p);
        vec3 lo = p[0], hi = p[0];
        grow(lo, hi, p[1]);
        grow(lo, hi, p[2]);
        if (small)
            for (const vec3& c : p)
                if (inside(c, min, max)) {
                    grow(corners.lo, corners.hi, c);
                    ++corners.count;
                }
        // A corner well inside the tested box (its offset below 0.4999 of the box's half
        // in every axis, so that the test's quotients cannot round out to a half) decides
        // as the test would, without its divisions.
        auto corner_well_inside = [&](const vec3& centre) {
            for (const vec3& c : p)
                if (std::fabs(c.x - centre.x) <= well_inside.x && std::fabs(c.y - centre.y) <= well_inside.y &&
                    std::fabs(c.z - centre.z) <= well_inside.z)
                    return true;
            return false;
        };
        std::uint32_t x0 = index(lo.x - reach.x, 0), x1 = index(hi.x + reach.x, 0);
        std::uint32_t y0 = index(lo.y - reach.y, 1), y1 = index(hi.y + reach.y, 1);
        std::uint32_t z0 = index(lo.z - reach.z, 2), z1 = index(hi.z + reach.z, 2);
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
                    if (corner_well_inside(centre) || polygon_intersects_box(3, p, centre, test_size)) {
                        emit((std::size_t(x) * e + y) * e + z);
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
    };
    Corners corners;
    constexpr std::size_t chunk = 16384;
    if (threads <= 1 || t < 2 * chunk) {
        for (std::size_t i = 0; i < t; ++i)
            bin(i, corners, [&](std::size_t c) { append_object(cells[c], list.objects[i], false); });
    } else {
        // Chunks of the list on every thread, each noting (cell, list position) in list
        // order and sorting its notes by the range of cells that one thread fills; the
        // cells then take them chunk by chunk, in the order of one thread.
        const std::size_t chunks = (t + chunk - 1) / chunk;
        const std::size_t count = std::size_t(e) * e * e, ranges = 4 * std::size_t(threads);
        auto range_start = [count, ranges](std::size_t r) { return count * r / ranges; };
        struct Notes {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> cells;
            // Where each range's notes start, and where the last one's end.
            std::vector<std::uint32_t> starts;
            Corners corners;
        };
        std::vector<Notes> found(chunks);
        run_parallel(chunks, threads, [&](std::size_t k, unsigned) {
            const std::size_t end = std::min(t, (k + 1) * chunk);
            // The binning's numbers copied into this thread's own frame: read from the frame
            // of the calling thread (which bins chunks too) they came several times slower.
            const auto own_bin = bin;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> noted;
            noted.reserve(2 * (end - k * chunk));
            Notes& notes = found[k];
            Corners own;
            for (std::size_t i = k * chunk; i < end; ++i)
                own_bin(i, own, [&](std::size_t c) {
                    noted.emplace_back(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(i));
                });
            // By range, each range's notes in list order.
            std::vector<std::uint32_t> starts(ranges + 1, 0), range_of(noted.size());
            for (std::size_t n = 0; n < noted.size(); ++n) {
                const std::size_t c = noted[n].first;
                std::size_t r = c * ranges / count;
                while (c >= range_start(r + 1)) ++r;
                range_of[n] = static_cast<std::uint32_t>(r);
                ++starts[r + 1];
            }
            for (std::size_t r = 0; r < ranges; ++r) starts[r + 1] += starts[r];
            std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
            std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted(noted.size());
            for (std::size_t n = 0; n < noted.size(); ++n) sorted[next[range_of[n]]++] = noted[n];
            notes.cells = std::move(sorted);
            notes.starts = std::move(starts);
            notes.corners = own;
        });
        // Every thread fills the cells of its own range, reading the chunks in order.
        run_parallel(ranges, threads, [&](std::size_t r, unsigned) {
            for (const Notes& notes : found)
                for (std::uint32_t n = notes.starts[r]; n < notes.starts[r + 1]; ++n)
                    append_object(cells[notes.cells[n].first], list.objects[notes.cells[n].second], false);
        });
        for (const Notes& notes : found) {
            if (!notes.corners.count) continue;
            corners.count += notes.corners.count;
            grow(corners.lo, corners.hi, notes.corners.lo);
            grow(corners.lo, corners.hi, notes.corners.hi);
        }
    }
    const std::size_t inside_corners = corners.count;
    const vec3 corner_lo = corners.lo, corner_hi = corners.hi;

    std::size_t small_instances = 0;
    for (std::size_t i = t; i < list.objects.size(); ++i) {
        std::uint32_t number = list.objects[i];
        const OctreeInstance& instance = instances_[number];
        vec3 local_lo, local_hi;
        if (!instance.octree->bounding_box(local_lo, local_hi)) continue;
        vec3 world_lo = local_lo, world_hi = local_hi;
        transform inverse_frame;
        if (instance.frame) {
            instance.frame->apply_to_box(world_lo, world_hi);
            inverse_frame = instance.frame->inverse();
        }
        bool binned = false;
        const vec3 wlo = world_lo - reach, whi = world_hi + reach;
        for (std::uint32_t x = index(wlo.x, 0); x <= index(whi.x, 0); ++x)
            for (std::uint32_t y = index(wlo.y, 1); y <= index(whi.y, 1); ++y)
                for (std::uint32_t z = index(wlo.z, 2); z <= index(whi.z, 2); ++z) {
                    vec3 a(min.x + float(x) * s.x, min.y + float(y) * s.y, min.z + float(z) * s.z);
                    vec3 b = a + s;
                    a = a - vec3(margin, margin, margin);
                    b = b + vec3(margin, margin, margin);
                    if (instance.frame) inverse_frame.apply_to_box(a, b);
                    if (a.x <= local_hi.x && b.x >= local_lo.x && a.y <= local_hi.y && b.y >= local_lo.y &&
                        a.z <= local_hi.z && b.z >= local_lo.z) {
                        append_object(cell_at(x, y, z), number, true);
                        binned = true;
                    }
                }
        if (binned && !(node_volume < 0.125f * volume_of(world_lo, world_hi))) ++small_instances;
    }

    bool few_corners = inside_corners == 0 || volume_of(corner_lo, corner_hi) <= limits.min_cell_volume;
    return !(small && small_instances < limits.instance_limit && few_corners);
}

std::size_t OctreeMesh::count_distinct(Scratch& scratch, const Grid& grid, const std::uint32_t* lo,
                                       const std::uint32_t* hi, const Limits& limits, std::size_t& instances) {
    const std::uint32_t e = 1u << grid.level;
    OctreeMailbox &mailbox = scratch.triangles, &instance_mailbox = scratch.instances;
    mailbox.begin(triangles_);
    instance_mailbox.begin(instances_.size());
    std::size_t triangles = 0;
    instances = 0;
    for (std::uint32_t x = lo[0]; x < hi[0]; ++x)
        for (std::uint32_t y = lo[1]; y < hi[1]; ++y)
            for (std::uint32_t z = lo[2]; z < hi[2]; ++z) {
                const OctreeObjectList& c = (*grid.cells)[grid.first + (std::size_t(x) * e + y) * e + z];
                std::size_t nt = c.objects.size() - c.instance_count;
                for (std::size_t i = 0; i < nt; ++i) {
                    std::uint16_t& stamp = mailbox.stamps[c.objects[i]];
                    if (stamp == mailbox.stamp) continue;
                    stamp = mailbox.stamp;
                    if (++triangles > limits.per_cell_limit) return triangles;
                }
                for (std::size_t i = nt; i < c.objects.size(); ++i) {
                    std::uint16_t& stamp = instance_mailbox.stamps[c.objects[i]];
                    if (stamp >= instance_mailbox.stamp) continue;
                    stamp = instance_mailbox.stamp;
                    if (++instances > limits.instance_limit) return triangles;
                }
            }
    return triangles;
}

void OctreeMesh::build_from_grid(Build& b, std::uint32_t node, Scratch& scratch, const vec3& min, const vec3& max,
                                 const std::uint32_t* lo, const std::uint32_t* hi, const Grid& grid,
                                 const Limits& limits, std::uint32_t depth_budget) {
    Build::Node& n = b.nodes[node];
    n.origin = min;
    n.side = max.x - min.x;
    std::uint32_t e = 1u << grid.level;
    OctreeMailbox &mailbox = scratch.triangles, &instance_mailbox = scratch.instances;
    auto cell_index = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        return grid.first + (std::size_t(x) * e + y) * e + z;
    };
    auto for_each_cell = [&](auto&& f) {
        for (std::uint32_t x = lo[0]; x < hi[0]; ++x)
            for (std::uint32_t y = lo[1]; y < hi[1]; ++y)
                for (std::uint32_t z = lo[2]; z < hi[2]; ++z) f((*grid.cells)[cell_index(x, y, z)]);
    };

    // Distinct objects of the block.
    std::size_t instances = 0;
    const std::size_t triangles = count_distinct(scratch, grid, lo, hi, limits, instances);

    bool one_cell = hi[0] - lo[0] == 1;
    if ((triangles > limits.per_cell_limit || instances > limits.instance_limit) &&
        volume_of(min, max) >= limits.min_cell_volume) {
        if (!one_cell) {
            const std::uint32_t children = add_children(b, node);
            for (std::uint32_t c = 0; c < 8; ++c) {
                std::uint32_t clo[3], chi[3];
                vec3 bmin, bmax;
                child_block(n.origin, n.side, c, lo, hi, clo, chi, bmin, bmax);
                build_from_grid(b, children + c, scratch, bmin, bmax, clo, chi, grid, limits, depth_budget);
            }
            return;
        }
        OctreeObjectList list = std::move((*grid.cells)[cell_index(lo[0], lo[1], lo[2])]);
        (*grid.cells)[cell_index(lo[0], lo[1], lo[2])] = OctreeObjectList();
        if (depth_budget == 0) {
            make_leaf(b, node, list);
            return;
        }
        // Nested grids go behind the thread's own: the grid above may be shared.
        Grid inner{&scratch.nested, 0, 0};
        if (bin_into_grid(min, max, list, limits, inner, scratch)) {
            std::uint32_t ie = 1u << inner.level;
            const std::uint32_t ilo[3] = {0, 0, 0}, ihi[3] = {ie, ie, ie};
            build_from_grid(b, node, scratch, min, max, ilo, ihi, inner, limits, depth_budget - 1);
        } else {
            make_leaf(b, node, list);
        }
        scratch.nested.resize(inner.first);
        return;
    }

    if (one_cell) {
        make_leaf(b, node, (*grid.cells)[cell_index(lo[0], lo[1], lo[2])]);
        return;
    }
    if (triangles + instances == 0) return;
    OctreeObjectList merged;
    merged.objects.reserve(triangles + instances);
    mailbox.begin(triangles_);
    instance_mailbox.begin(instances_.size());
    for_each_cell([&](const OctreeObjectList& c) {
        std::size_t nt = c.objects.size() - c.instance_count;
        for (std::size_t i = 0; i < nt; ++i) {
            std::uint16_t& stamp = mailbox.stamps[c.objects[i]];
            if (stamp == mailbox.stamp) continue;
            stamp = mailbox.stamp;
            merged.objects.push_back(c.objects[i]);
        }
    });
    for_each_cell([&](const OctreeObjectList& c) {
        for (std::size_t i = c.objects.size() - c.instance_count; i < c.objects.size(); ++i) {
            std::uint16_t& stamp = instance_mailbox.stamps[c.objects[i]];
            if (stamp >= instance_mailbox.stamp) continue;
            stamp = instance_mailbox.stamp;
            merged.objects.push_back(c.objects[i]);
            ++merged.instance_count;
        }
    });
    make_leaf(b, node, merged);
}

namespace {
// A content box widened by the cell's margin, then clipped to the cell widened alike.
template <class Node>
void widen_and_clip(const Node& n, vec3& lo, vec3& hi) {
    const vec3 cell_hi = n.origin + vec3(n.side, n.side, n.side);
    const float m = cell_margin(n.side, n.origin, cell_hi);
    for (int k = 0; k < 3; ++k) {
        lo[k] = max_of(lo[k] - m, n.origin[k] - m);
        hi[k] = min_of(hi[k] + m, cell_hi[k] + m);
    }
}

// The content box of a node from the union (lo, hi) of its contents (none: an empty
// box), widened and clipped, stored minimum first when tight: when its volume is below
// the fraction `tight` of the cell's.
template <class Node>
void set_content_box(Node& n, bool any, vec3 lo, vec3 hi, float tight) {
    if (!any) {
        n.box[0].x = 1;
        n.box[1].x = 0;
        return;
    }
    widen_and_clip(n, lo, hi);
    const bool is_tight = volume_of(lo, hi) < tight * n.side * n.side * n.side;
    n.box[0] = is_tight ? lo : hi;
    n.box[1] = is_tight ? hi : lo;
}
}  // namespace

void OctreeMesh::leaf_box(Build& b, std::uint32_t node, const OctreeObjectList& list) const {
    Build::Node& n = b.nodes[node];
    vec3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    bool any = false;
    const std::size_t nt = list.objects.size() - list.instance_count;
    for (std::size_t i = 0; i < list.objects.size(); ++i) {
        const std::uint32_t number = list.objects[i];
        if (i < nt) {
            vec3 p[3];
            fetch_triangle(number, p);
            for (const vec3& c : p) grow(lo, hi, c);
            any = true;
        } else {
            vec3 a, c;
            if (!instance_world_box(instances_[number], a, c)) continue;
            grow(lo, hi, a);
            grow(lo, hi, c);
            any = true;
        }
    }
    set_content_box(n, any, lo, hi, 0.5f);
}

void OctreeMesh::link_neighbours(Build& b, std::uint32_t node, const std::uint32_t* neighbours, int levels,
                                 LinkPlan* plan) {
    Build::Node& n = b.nodes[node];
    for (int f = 0; f < 6; ++f) n.neighbours[f] = neighbours[f];
    if (n.is_leaf()) return;
    if (plan && levels == 0) {
        LinkPlan::Subtree t{node, {}};
        std::copy(neighbours, neighbours + 6, t.neighbours);
        plan->subtrees.push_back(t);
        return;
    }
    if (plan) plan->top.push_back(node);
    const std::uint32_t children = n.first_child;
    for (std::uint32_t c = 0; c < 8; ++c) {
        std::uint32_t around[6];
        for (int a = 0; a < 3; ++a) {
            std::uint32_t bit = 1u << a;
            bool upper = (c & bit) != 0;
            std::uint32_t beyond = neighbours[2 * a + (upper ? 1 : 0)];
            // Across the parent's face: the touching child of a same-size neighbour, or
            // a larger leaf itself.
            std::uint32_t outer = (!beyond || b.nodes[beyond].is_leaf()) ? beyond : b.nodes[beyond].first_child + (c ^ bit);
            std::uint32_t sibling = children + (c ^ bit);
            around[2 * a] = upper ? sibling : outer;
            around[2 * a + 1] = upper ? outer : sibling;
        }
        link_neighbours(b, children + c, around, levels - 1, plan);
    }
    if (!plan) inner_box(b, node);
}

void OctreeMesh::inner_box(Build& b, std::uint32_t node) {
    Build::Node& n = b.nodes[node];
    const std::uint32_t children = n.first_child;
    vec3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    bool any = false;
    for (std::uint32_t c = 0; c < 8; ++c) {
        const Build::Node& child = b.nodes[children + c];
        if (child.is_leaf() && !child.leaf) continue;
        OctreeNode view;
        view.box[0] = child.box[0];
        view.box[1] = child.box[1];
        vec3 a, d;
        view.content_box(a, d);
        if (!(a.x <= d.x && a.y <= d.y && a.z <= d.z)) continue;  // a leaf without content
        grow(lo, hi, a);
        grow(lo, hi, d);
        any = true;
    }
    set_content_box(n, any, lo, hi, 0.75f);
}

namespace {
// Child c's content box [lo, hi] on the grid of the cell (origin, side): false when it
// does not fit the grid with its step of slack on either side (or is not a number).
bool fit_child_box(const vec3& origin, float side, const vec3& lo, const vec3& hi, std::uint32_t c,
                   OctreeChildBoxes& boxes) {
    const double step = double(side) * double(child_box_step);
    const float slack = side * child_box_step * 0.5f;
    int low[3], high[3];
    for (int a = 0; a < 3; ++a) {
        const double base = double(origin[a]) - double(side) * double(child_box_low);
        const double l = std::floor((double(lo[a]) - base) / step) - 1;
        const double h = std::ceil((double(hi[a]) - base) / step) + 1;
        if (!(l >= 0 && h <= 255 && l <= h)) return false;
        low[a] = int(l), high[a] = int(h);
    }
    // Then out by whole steps until the grid's box, as the walks work it out in floats,
    // lies at least half a step outside the content box.
    for (int round = 0; round < 4; ++round) {
        for (int a = 0; a < 3; ++a) {
            boxes.rows[a][c] = static_cast<std::uint8_t>(low[a]);
            boxes.rows[3 + a][c] = static_cast<std::uint8_t>(high[a]);
        }
        vec3 grid_lo, grid_hi;
        grid_box(boxes.rows, origin, side, c, grid_lo, grid_hi);
        bool fits = true;
        for (int a = 0; a < 3; ++a) {
            if (!(grid_lo[a] + slack <= lo[a])) fits = false, --low[a];
            if (!(grid_hi[a] - slack >= hi[a])) fits = false, ++high[a];
            if (low[a] < 0 || high[a] > 255) return false;
        }
        if (fits) return true;
    }
    return false;
}

void empty_child_box(std::uint32_t c, OctreeChildBoxes& boxes) {
    for (int a = 0; a < 3; ++a) boxes.rows[a][c] = 255, boxes.rows[3 + a][c] = 0;
}

// Deepest level of an inner node that the grid walk's stack holds (see wide_walk).
constexpr std::uint32_t wide_walk_levels = 60;
}  // namespace

bool OctreeMesh::flatten(Build& b, unsigned threads) {
    // The words of the parts follow the build's own: part i's offset w becomes
    // word_base[i + 1] + w.
    const std::size_t builds = 1 + b.parts.size();
    std::vector<std::size_t> word_base(builds, 0);
    std::size_t words = b.words.size();
    for (std::size_t i = 0; i < b.parts.size(); ++i) {
        word_base[i + 1] = words - 1;
        words += b.parts[i].words.size() - 1;
    }
    if (words >= link_payload_limit) return false;
    // Which build made a node: a part's root and what lies below it are the part's.
    std::uint32_t last_root = 0;
    for (std::uint32_t root : b.part_roots) last_root = std::max(last_root, root);
    std::vector<std::uint32_t> maker(b.part_roots.empty() ? 0 : last_root + 1, 0);
    for (std::size_t i = 0; i < b.part_roots.size(); ++i) maker[b.part_roots[i]] = static_cast<std::uint32_t>(i + 1);
    auto made_by = [&](std::uint32_t node, std::uint32_t parent_maker) {
        return node < maker.size() && maker[node] ? maker[node] : parent_maker;
    };
    // A leaf's box is tested where it is tight and its parent's grid holds it.
    auto leaf_link = [&](const Build::Node& n, std::uint32_t by, bool fits) {
        const std::size_t offset = n.leaf ? n.leaf + word_base[by] : 0;
        return leaf_bit | (fits && n.box_is_tight() ? tight_bit : 0) | static_cast<std::uint32_t>(offset) << 2;
    };

    // Numbered level by level: the inner nodes ranked in breadth-first order, so that
    // the link words of the upper levels, which every walk reads, lie together.
    std::vector<std::uint32_t> number(b.nodes.span()), order, order_maker, level;
    if (!b.nodes[0].is_leaf()) {
        order.push_back(0);
        order_maker.push_back(made_by(0, 0));
        level.push_back(0);
    }
    for (std::size_t rank = 0; rank < order.size(); ++rank) {
        // The nodes of the ranks ahead are fetched early, their children next (as good as
        // random reads in a large store, one after another otherwise).
        if (rank + 16 < order.size()) __builtin_prefetch(&b.nodes[order[rank + 16]]);
        if (rank + 8 < order.size()) {
            const Build::Node* ahead = &b.nodes[b.nodes[order[rank + 8]].first_child];
            for (std::size_t line = 0; line < 8 * sizeof(Build::Node); line += 64)
                __builtin_prefetch(reinterpret_cast<const char*>(ahead) + line);
        }
        const std::uint32_t first = b.nodes[order[rank]].first_child;
        for (std::uint32_t c = 0; c < 8; ++c) {
            number[first + c] = first_child_of(static_cast<std::uint32_t>(rank)) + c;
            if (!b.nodes[first + c].is_leaf()) {
                order.push_back(first + c);
                order_maker.push_back(made_by(first + c, order_maker[rank]));
                level.push_back(level[rank] + 1);
            }
        }
    }
    const std::size_t inner = order.size();
    const std::size_t count = 1 + 8 * inner;
    if (count >= link_payload_limit) return false;
    links_.reset_unset(count);
    inner_.reset_unmade(inner);
    leaf_words_.reset_unset(words);
    child_boxes_.reset_unset(inner);
    std::atomic<bool> boxes_fit{inner > 0 && level.back() <= wide_walk_levels};
    // Each build's words straight into place, on every thread.
    run_parallel(builds, threads, [&](std::size_t i, unsigned) {
        const Build& from = i ? b.parts[i - 1] : b;
        const std::size_t skip = i ? 1 : 0;
        std::copy(from.words.begin() + std::ptrdiff_t(skip), from.words.end(),
                  leaf_words_.data() + word_base[i] + skip);
    });
    // A leaf at the root has no parent's grid: the root's box stands in.
    if (!inner) links_[0] = leaf_link(b.nodes[0], made_by(0, 0), true);
    // Every inner node writes its own link and record and its leaf children's links: the
    // words of every node, once all numbers are known; in ranges of ranks on every thread.
    constexpr std::size_t ranks = 4096;
    run_parallel((inner + ranks - 1) / ranks, threads, [&](std::size_t k, unsigned) {
        for (std::size_t rank = k * ranks, end = std::min(inner, rank + ranks); rank < end; ++rank) {
            const Build::Node& n = b.nodes[order[rank]];
            links_[number[order[rank]]] = (n.box_is_tight() ? tight_bit : 0) | static_cast<std::uint32_t>(rank) << 2;
            OctreeChildBoxes& boxes = child_boxes_[rank];
            for (std::uint32_t c = 0; c < 8; ++c) {
                const Build::Node& child = b.nodes[n.first_child + c];
                OctreeNode view;
                view.box[0] = child.box[0];
                view.box[1] = child.box[1];
                vec3 lo, hi;
                view.content_box(lo, hi);
                bool fits = true;
                if ((child.is_leaf() && !child.leaf) || !(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z)) {
                    empty_child_box(c, boxes);
                } else if (!fit_child_box(n.origin, n.side, lo, hi, c, boxes)) {
                    // Not a box to test: the whole grid, and no walk through the grids.
                    for (int a = 0; a < 3; ++a) boxes.rows[a][c] = 0, boxes.rows[3 + a][c] = 255;
                    fits = false;
                    boxes_fit.store(false, std::memory_order_relaxed);
                }
                if (child.is_leaf())
                    links_[first_child_of(static_cast<std::uint32_t>(rank)) + c] =
                        leaf_link(child, made_by(n.first_child + c, order_maker[rank]), fits);
            }
            OctreeInnerRecord& r = *new (&inner_[rank]) OctreeInnerRecord();
            r.origin = n.origin;
            r.side = n.side;
            r.box[0] = n.box[0];
            r.box[1] = n.box[1];
            for (int f = 0; f < 6; ++f) r.neighbours[f] = n.neighbours[f] ? number[n.neighbours[f]] : 0;
        }
    });
    leaf_count_ = b.leaves;
    wide_walk_ = boxes_fit.load();
    root_origin_ = b.nodes[0].origin;
    root_side_ = b.nodes[0].side;
    root_box_[0] = b.nodes[0].box[0];
    root_box_[1] = b.nodes[0].box[1];
    return true;
}

}  // namespace x
