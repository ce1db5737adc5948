#include "core/accel/photon_map.h"

#include "core/base/little_endian.h"
#include "core/base/log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace x {

namespace {

constexpr float empty_box = 1e8f;
constexpr std::int32_t default_capacity = 10000;
// Beyond this the tree's child indices (2i + 1) would leave 32 bits.
constexpr std::int64_t max_capacity = std::int64_t(1) << 30;
constexpr std::size_t io_block = 4096;  // photons per read or write

bool finite(const vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

PhotonMap::Photon* allocate(std::int64_t records) {
    return static_cast<PhotonMap::Photon*>(std::malloc(static_cast<std::size_t>(records) * sizeof(PhotonMap::Photon)));
}

// Moves entry j down to its place in the max-heap d[1..n]: the larger child (the left
// one on a tie) goes up while the entry is smaller than it. d[n + 1] is read (and not
// used) when the last parent has one child: the arrays hold one entry more.
void sift_down(float* d, std::uint32_t* p, std::int32_t j, std::int32_t n) {
    const float v = d[j];
    const std::uint32_t pv = p[j];
    std::int32_t parent = j, child = 2 * j;
    while (child <= n) {
        child += (child < n) & (d[child] < d[child + 1]);
        if (!(v < d[child])) break;
        d[parent] = d[child];
        p[parent] = p[child];
        parent = child;
        child += child;
    }
    d[parent] = v;
    p[parent] = pv;
}

}  // namespace

struct PhotonMap::Tables {
    float cos_theta[256], sin_theta[256], cos_phi[256], sin_phi[256];
};

const PhotonMap::Tables& PhotonMap::DirectionTables() {
    static const Tables tables = [] {
        Tables t;
        for (int i = 0; i < 256; ++i) {
            const double a = i * (1.0 / 256) * 3.14159265358979323846;
            t.cos_theta[i] = static_cast<float>(std::cos(a));
            t.sin_theta[i] = static_cast<float>(std::sin(a));
            t.cos_phi[i] = static_cast<float>(std::cos(2 * a));
            t.sin_phi[i] = static_cast<float>(std::sin(2 * a));
        }
        return t;
    }();
    return tables;
}

void PhotonMap::Release::operator()(Photon* p) const { std::free(p); }

PhotonMap::PhotonMap() : records_(1), tables_(&DirectionTables()) { MakeEmpty(); }

PhotonMap::~PhotonMap() = default;

void PhotonMap::MakeEmpty() {
    photons_.reset();
    capacity_ = stored_ = half_ = 0;
    first_unscaled_ = 1;
    box_min_ = vec3(empty_box, empty_box, empty_box);
    box_max_ = vec3(-empty_box, -empty_box, -empty_box);
    radius_floor_ = 1e-20f;
}

bool PhotonMap::Initialize(std::int32_t capacity, Log& log) {
    tables_ = &DirectionTables();
    MakeEmpty();
    const std::int32_t n = capacity > 0 ? std::min<std::int64_t>(capacity, max_capacity) : default_capacity;
    photons_.reset(allocate(std::int64_t(n) + 1));
    if (!photons_) {
        log.write("Error: Out of memory initializing photon map\n");
        return false;
    }
    capacity_ = n;
    return true;
}

void PhotonMap::EncodeDirection(const vec3& d, std::uint8_t& phi, std::uint8_t& theta) {
    // A direction a little longer than 1 (rounding) still has a polar angle.
    double z = d.z;
    if (!(z >= -1)) z = std::isnan(z) ? 1 : -1;
    if (z > 1) z = 1;
    const auto t = static_cast<std::int32_t>(std::acos(z) * 81.48733086305042);
    theta = static_cast<std::uint8_t>(t >= 256 ? 255 : t);
    double a = std::atan2(static_cast<double>(d.y), static_cast<double>(d.x)) * 40.74366543152521;
    if (std::isnan(a)) a = 0;
    auto p = static_cast<std::int32_t>(a);  // towards zero: -0.4 gives 0
    if (p > 255) p = 255;
    if (p < 0) p += 256;
    phi = static_cast<std::uint8_t>(p);
}

vec3 PhotonMap::direction(const Photon& p) const {
    const Tables& t = *tables_;
    const float s = t.sin_theta[p.theta];
    return vec3(s * t.cos_phi[p.phi], s * t.sin_phi[p.phi], t.cos_theta[p.theta]);
}

bool PhotonMap::Store(const shading_color& power, const vec3& position, const vec3& direction, std::uint8_t flags) {
    if (stored_ >= capacity_) {
        const std::int64_t grown = capacity_ > 0 ? std::int64_t(capacity_) * 2 : default_capacity;
        if (grown > max_capacity) return false;
        Photon* block = static_cast<Photon*>(
            std::realloc(photons_.get(), static_cast<std::size_t>(grown + 1) * sizeof(Photon)));
        if (!block) return false;
        (void)photons_.release();
        photons_.reset(block);
        capacity_ = static_cast<std::int32_t>(grown);
    }
    Photon& p = photons_[++stored_];
    const float at[3] = {position.x, position.y, position.z};
    for (int k = 0; k < 3; ++k) {
        p.position[k] = at[k];
        if (at[k] < box_min_[k]) box_min_[k] = at[k];
        if (at[k] > box_max_[k]) box_max_[k] = at[k];
    }
    p.power[0] = power.r;
    p.power[1] = power.g;
    p.power[2] = power.b;
    EncodeDirection(direction, p.phi, p.theta);
    p.axis = 0;
    p.flags = flags;
    return true;
}

bool PhotonMap::Append(const PhotonMap& other) {
    if (other.stored_ <= 0) return true;
    const std::int64_t need = std::int64_t(stored_) + other.stored_;
    if (need > max_capacity) return false;
    if (need > capacity_) {
        Photon* block =
            static_cast<Photon*>(std::realloc(photons_.get(), static_cast<std::size_t>(need + 1) * sizeof(Photon)));
        if (!block) return false;
        (void)photons_.release();
        photons_.reset(block);
        capacity_ = static_cast<std::int32_t>(need);
    }
    std::memcpy(&photons_[stored_ + 1], &other.photons_[1], static_cast<std::size_t>(other.stored_) * sizeof(Photon));
    stored_ = static_cast<std::int32_t>(need);
    for (int k = 0; k < 3; ++k) {
        box_min_[k] = std::min(box_min_[k], other.box_min_[k]);
        box_max_[k] = std::max(box_max_[k], other.box_max_[k]);
    }
    return true;
}

// --- balancing ---

void PhotonMap::SetRadiusFloor() {
    const vec3 extent = box_max_ - box_min_;
    const float diagonal = stored_ > 0 ? length(extent) : 0.0f;
    radius_floor_ = std::isfinite(diagonal) && diagonal * 1e-6f > 1e-20f ? diagonal * 1e-6f : 1e-20f;
}

bool PhotonMap::Balance(unsigned threads, const std::atomic<bool>* abandon) {
    if (stored_ >= 2) {
        const std::size_t n = static_cast<std::size_t>(stored_) + 1;
        std::unique_ptr<BalanceEntry[]> source(new (std::nothrow) BalanceEntry[n]);
        std::unique_ptr<std::uint32_t[]> tree(new (std::nothrow) std::uint32_t[n]);
        if (!source || !tree) {
            MakeEmpty();
            return false;
        }
        source[0] = {{0, 0, 0}, 0};
        for (std::size_t i = 1; i < n; ++i) {
            const Photon& q = photons_[static_cast<std::ptrdiff_t>(i)];
            source[i] = {{q.position[0], q.position[1], q.position[2]}, static_cast<std::uint32_t>(i)};
        }
        float lo[3] = {box_min_.x, box_min_.y, box_min_.z};
        float hi[3] = {box_max_.x, box_max_.y, box_max_.z};
        BuildSubtree(source.get(), tree.get(), 1, 1, stored_, lo, hi, threads > 1 ? threads - 1 : 0, abandon);
        if (abandon && abandon->load(std::memory_order_relaxed)) {
            MakeEmpty();
            return true;
        }

        source.reset();

        // Photon i becomes the photon tree entry i refers to. A large map on several
        // threads is copied into a new block, in parts side by side; otherwise (or
        // without room for a second block) it is reordered in place, cycle by cycle.
        Block fresh;
        if (threads > 1 && stored_ >= parallel_subtree) fresh.reset(allocate(std::int64_t(capacity_) + 1));
        if (fresh) {
            const Photon* from = photons_.get();
            Photon* to = fresh.get();
            const std::uint32_t* order = tree.get();
            const std::int64_t total = stored_;
            const unsigned parts = threads;
            auto copy = [from, to, order, total, parts](unsigned part) {
                const std::int64_t a = 1 + total * part / parts, b = 1 + total * (part + 1) / parts;
                for (std::int64_t i = a; i < b; ++i) to[i] = from[order[i]];
            };
            std::vector<std::thread> helpers;
            helpers.reserve(parts - 1);
            for (unsigned part = 1; part < parts; ++part) {
                try {
                    helpers.emplace_back(copy, part);
                } catch (const std::system_error&) {
                    copy(part);
                }
            }
            copy(0);
            for (std::thread& t : helpers) t.join();
            photons_ = std::move(fresh);
        } else {
            // A cleared entry is one already in place; one photon of spare storage.
            Photon* p = photons_.get();
            Photon held = p[1];
            std::uint32_t hole = 1, start = 1;
            for (std::int32_t step = 1; step <= stored_; ++step) {
                const std::uint32_t d = tree[hole];
                tree[hole] = 0;
                if (d != start) {
                    p[hole] = p[d];
                    hole = d;
                } else {
                    p[hole] = held;
                    if (step < stored_) {
                        while (tree[start] == 0) ++start;
                        held = p[start];
                        hole = start;
                    }
                }
            }
        }
    }
    half_ = stored_ / 2;
    SetRadiusFloor();
    return true;
}

void PhotonMap::BuildSubtree(BalanceEntry* source, std::uint32_t* tree, std::int32_t k, std::int32_t s,
                             std::int32_t e, float lo[3], float hi[3], unsigned helpers,
                             const std::atomic<bool>* abandon) {
    if (abandon && abandon->load(std::memory_order_relaxed)) return;
    Photon* p = photons_.get();
    // As many entries left of the median as a left-balanced tree of n nodes holds in
    // its left subtree.
    const std::int32_t n = e - s + 1;
    std::int32_t m = 1;
    while (4 * std::int64_t(m) <= n) m += m;
    const std::int32_t median = 3 * std::int64_t(m) <= n ? s + 2 * m - 1 : e - m + 1;

    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    const int axis = dx > dy && dx > dz ? 0 : dy > dz ? 1 : 2;

    // Selection by partial quicksort around the median's place, on the entries'
    // own copies of the positions: they lie in a row where the photons would be
    // fetched from all over the block.
    std::int32_t left = s, right = e;
    while (right > left) {
        const float v = source[right].at[axis];
        std::int32_t i = left - 1, j = right;
        for (;;) {
            while (source[++i].at[axis] < v) {
            }
            while (source[--j].at[axis] > v && j > left) {
            }
            if (i >= j) break;
            std::swap(source[i], source[j]);
        }
        std::swap(source[i], source[right]);
        if (i >= median) right = i - 1;
        if (i <= median) left = i + 1;
    }

    tree[k] = source[median].photon;
    Photon& split = p[source[median].photon];
    split.axis = static_cast<std::uint8_t>(axis);
    const float at = split.position[axis];
    // A large right part goes to a thread of its own with half the helpers left, its
    // box a copy: the two parts touch apart entries, tree places and photons, so the
    // tree is the same however many threads build it.
    std::thread apart;
    unsigned left_helpers = helpers;
    if (helpers > 0 && e - median >= 2 && n >= parallel_subtree) {
        float right_lo[3] = {lo[0], lo[1], lo[2]}, right_hi[3] = {hi[0], hi[1], hi[2]};
        right_lo[axis] = at;
        const unsigned right_helpers = (helpers - 1) / 2;
        try {
            apart = std::thread([=]() mutable {
                BuildSubtree(source, tree, 2 * k + 1, median + 1, e, right_lo, right_hi, right_helpers, abandon);
            });
            left_helpers = helpers - 1 - right_helpers;
        } catch (const std::system_error&) {
        }
    }
    if (median > s) {
        if (median - s >= 2) {
            const float keep = hi[axis];
            hi[axis] = at;
            BuildSubtree(source, tree, 2 * k, s, median - 1, lo, hi, left_helpers, abandon);
            hi[axis] = keep;
        } else {
            tree[2 * k] = source[s].photon;
        }
    }
    if (apart.joinable()) {
        apart.join();
    } else if (median < e) {
        if (e - median >= 2) {
            const float keep = lo[axis];
            lo[axis] = at;
            BuildSubtree(source, tree, 2 * k + 1, median + 1, e, lo, hi, left_helpers, abandon);
            lo[axis] = keep;
        } else {
            tree[2 * k + 1] = source[e].photon;
        }
    }
}

// --- the k-nearest search ---

void PhotonMap::Consider(SearchRecord& r, std::int32_t i, float d2) const {
    float* d = r.distances.get();
    std::uint32_t* ph = r.photons.get();
    if (r.found < r.wanted) {
        ++r.found;
        d[r.found] = d2;
        ph[r.found] = static_cast<std::uint32_t>(i);
        return;
    }
    const std::int32_t n = r.found;
    if (!r.heap_built) {
        for (std::int32_t j = n / 2; j >= 1; --j) sift_down(d, ph, j, n);
        r.heap_built = true;
        d[0] = d[1];
        // Until now the radius bounded the search, not the farthest photon kept: one
        // farther than all of them stays out.
        if (!(d2 < d[0])) return;
    }
    std::int32_t parent = 1, child = 2;
    while (child <= n) {
        child += (child < n) & (d[child] < d[child + 1]);
        if (d2 > d[child]) break;
        d[parent] = d[child];
        ph[parent] = ph[child];
        parent = child;
        child += child;
    }
    d[parent] = d2;
    ph[parent] = static_cast<std::uint32_t>(i);
    d[0] = d[1];
}

// The tree from the root, as a recursion would walk it (near child, then the far one when
// its cell comes within the radius as it stands after the near side, then the node
// itself), with a frame per inner node on a stack of its own: the photons reach
// Consider in the recursion's order, so that the heap and its sum come out the same.
//
// The last three levels, seven photons under a node whose grandchildren are all
// leaves, are taken at once: their distances first, then the photons within the
// radius in the recursion's order. A far side there is not cut by its plane: a photon
// beyond the plane is farther than the plane in float too, and the radius turns it
// away one by one just as the cut would have.
template <bool Skip>
void PhotonMap::Locate(SearchRecord& r) const {
    const Photon* photons = photons_.get();
    const float* d = r.distances.get();
    const float q[3] = {r.query[0], r.query[1], r.query[2]};
    const std::int32_t half = half_, stored = stored_;
    // A photon skipped is infinitely far (a max, not a branch: which photons are
    // first hits follows no pattern).
    static constexpr float skipped[2] = {0, std::numeric_limits<float>::infinity()};
    auto distance2 = [&](const Photon& p) __attribute__((always_inline)) {
        const float dx = p.position[0] - q[0], dy = p.position[1] - q[1], dz = p.position[2] - q[2];
        const float d2 = dx * dx + dy * dy + dz * dz;
        return Skip ? std::max(d2, skipped[p.flags & first_hit]) : d2;
    };
    auto consider = [&](std::int32_t i) __attribute__((always_inline)) {
        const float d2 = distance2(photons[i]);
        if (d2 < d[0]) Consider(r, i, d2);
    };
    // 1 when the query lies on the right of node j's plane: the right child is near.
    auto right_near = [&](std::int32_t j) __attribute__((always_inline)) {
        const Photon& p = photons[j];
        return q[p.axis] - p.position[p.axis] > 0 ? 1 : 0;
    };
    auto bottom = [&](std::int32_t i) __attribute__((always_inline)) {
        const std::int32_t at[7] = {4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3, 2 * i, 2 * i + 1, i};
        float d2[7];
        for (int k = 0; k < 7; ++k) d2[k] = distance2(photons[at[k]]);
        const float radius2 = d[0];
        unsigned within = 0;
        for (int k = 0; k < 7; ++k) within |= unsigned(d2[k] < radius2) << k;
        if (!within) return;
        const int near = right_near(i), far = 1 - near;
        const int near_near = right_near(2 * i + near), far_near = right_near(2 * i + far);
        const int order[7] = {2 * near + near_near, 2 * near + 1 - near_near, 4 + near,
                              2 * far + far_near,   2 * far + 1 - far_near,   4 + far, 6};
        // The photons within, in the recursion's order, one bit each.
        unsigned ahead = 0;
        for (int j = 0; j < 7; ++j) ahead |= (within >> order[j] & 1) << j;
        do {
            const int k = order[__builtin_ctz(ahead)];
            if (d2[k] < d[0]) Consider(r, at[k], d2[k]);
            ahead &= ahead - 1;
        } while (ahead);
    };
    // A far side is walked only when its cell can hold a photon within the radius:
    // the query's offsets from the cell on each axis, from every plane crossed on
    // the way down, not only the last. A photon in the cell is at least as far on
    // each axis in float too (rounding keeps the order), and its squared distance,
    // summed in the same order, at least the offsets' sum: a cell cut away holds no
    // photon the radius would have let in, so the photons that reach Consider are
    // the same, in the same order.
    struct Frame {
        std::int32_t node;
        std::int32_t far;   // 0 once taken (or when there is none)
        float offset[3];    // the query's offsets from the far side's cell
    };
    auto reach = [](const float o[3]) __attribute__((always_inline)) {
        return o[0] * o[0] + o[1] * o[1] + o[2] * o[2];
    };
    Frame stack[64];  // one frame per level: a tree of 2^30 photons is 31 deep
    int top = 0;
    std::int32_t i = 1;
    float offset[3] = {0, 0, 0};  // the query's offsets from node i's cell
    for (;;) {
        // Down the near sides, a frame for each inner node.
        bool at_leaf = true;
        while (i <= half) {
            const std::int64_t grandchildren = std::int64_t(4) * i;
            if (grandchildren > half && grandchildren + 3 <= stored) {
                bottom(i);
                at_leaf = false;
                break;
            }
            // The walk down waits on each photon in turn: the lines of those three
            // levels below are asked for ahead (the eight great-grandchildren lie
            // side by side, 224 bytes).
            if (std::int64_t(8) * i + 7 <= stored) {
                const char* below = reinterpret_cast<const char*>(&photons[8 * i]);
                for (int b = 0; b <= 256; b += 64) __builtin_prefetch(below + std::min(b, 8 * int(sizeof(Photon)) - 1));
            }
            const Photon& p = photons[i];
            const int axis = p.axis;
            const float delta = q[axis] - p.position[axis];
            const std::int32_t left = 2 * i, right = left + 1;
            // Which side is near follows no pattern: picked by arithmetic, not a branch.
            const std::int32_t right_is_near = delta > 0;
            std::int32_t near = left + right_is_near, far = right - right_is_near;
            if (right > stored) {
                near = right_is_near ? 0 : left;
                far = right_is_near ? left : 0;
            }
            Frame& f = stack[top++];
            f.node = i;
            f.far = far;
            f.offset[0] = offset[0], f.offset[1] = offset[1], f.offset[2] = offset[2];
            f.offset[axis] = std::fabs(delta);
            if (!near) {
                at_leaf = false;
                break;
            }
            i = near;
        }
        if (at_leaf) consider(i);
        // Up until a frame's far side is to be walked.
        for (;;) {
            if (!top) return;
            Frame& f = stack[top - 1];
            if (f.far) {
                const std::int32_t far = f.far;
                f.far = 0;
                if (reach(f.offset) < d[0]) {
                    i = far;
                    offset[0] = f.offset[0], offset[1] = f.offset[1], offset[2] = f.offset[2];
                    break;
                }
            }
            consider(f.node);
            --top;
        }
    }
}

void PhotonMap::Search(SearchRecord& r, bool skip_first_hits) const {
    if (stored_ < 1) return;
    if (skip_first_hits)
        Locate<true>(r);
    else
        Locate<false>(r);
}

bool PhotonMap::Prepare(SearchRecord& r, std::int32_t count) {
    if (r.capacity >= static_cast<std::uint32_t>(count)) return true;
    // Index 0, the count, and one past them that the heap's sift reads.
    const std::size_t n = static_cast<std::size_t>(count) + 2;
    std::unique_ptr<float[]> d(new (std::nothrow) float[n]());
    std::unique_ptr<std::uint32_t[]> p(new (std::nothrow) std::uint32_t[n]());
    if (!d || !p) return false;
    r.distances = std::move(d);
    r.photons = std::move(p);
    r.capacity = static_cast<std::uint32_t>(count);
    return true;
}

void PhotonMap::Sum(const SearchRecord& r, const vec3& normal, float out[3]) const {
    out[0] = out[1] = out[2] = 0;
    for (std::int32_t j = 1; j <= r.found; ++j) {
        const Photon& p = photons_[r.photons[j]];
        if (!(dot(direction(p), normal) < 0)) continue;
        out[0] += p.power[0];
        out[1] += p.power[1];
        out[2] += p.power[2];
    }
}

PhotonMap::SearchRecord* PhotonMap::StartGather(std::int32_t thread, std::int32_t count, const vec3& q, bool& ok) {
    ok = false;
    if (thread < 0 || static_cast<std::size_t>(thread) >= records_.size()) return nullptr;
    const std::int32_t n = count < 1 ? 1 : count;
    SearchRecord& r = records_[static_cast<std::size_t>(thread)];
    if (!Prepare(r, n)) return nullptr;
    ok = true;
    if (!finite(q)) return nullptr;
    r.query[0] = q.x, r.query[1] = q.y, r.query[2] = q.z;
    r.wanted = n;
    return &r;
}

bool PhotonMap::GatherIrradiance(shading_color& out, const vec3& q, const vec3& normal, std::int32_t count,
                                 std::int32_t thread, bool skip_first_hits) {
    out = shading_color(0, 0, 0);
    bool ok = false;
    SearchRecord* record = StartGather(thread, count, q, ok);
    if (!record) return ok;
    SearchRecord& r = *record;
    const std::int32_t n = r.wanted;
    for (;;) {
        r.distances[0] = r.radius * r.radius;
        r.wanted = n;
        r.found = 0;
        r.heap_built = false;
        Search(r, skip_first_hits);
        if (static_cast<float>(r.found) < static_cast<float>(n) * 0.8f && r.radius < radius_limit) {
            r.radius *= 1.414f;
            continue;
        }
        break;
    }
    if (r.found == n) r.radius = std::max(std::sqrt(r.distances[0]), radius_floor_);
    if (r.found == 0) return true;
    float sum[3];
    Sum(r, normal, sum);
    const float area = r.distances[0] > 0 ? r.distances[0] : radius_floor_ * radius_floor_;
    const float k = 0.31830987f / area;
    out = shading_color(sum[0] * k, sum[1] * k, sum[2] * k);
    return true;
}

bool PhotonMap::GatherIrradianceFixed(shading_color& out, const vec3& q, const vec3& normal, float radius,
                                      std::int32_t count, std::int32_t thread, bool skip_first_hits) {
    out = shading_color(0, 0, 0);
    bool ok = false;
    SearchRecord* record = StartGather(thread, count, q, ok);
    if (!record) return ok;
    SearchRecord& r = *record;
    r.distances[0] = radius * radius;
    r.found = 0;
    r.heap_built = false;
    Search(r, skip_first_hits);
    if (r.found < 8 || !(r.distances[0] > 0)) return true;
    float sum[3];
    Sum(r, normal, sum);
    const float k = 0.31830987f / r.distances[0];
    out = shading_color(sum[0] * k, sum[1] * k, sum[2] * k);
    return true;
}

void PhotonMap::ScalePower(float factor) {
    for (std::int32_t i = first_unscaled_; i <= stored_; ++i)
        for (float& c : photons_[i].power) c *= factor;
    first_unscaled_ = stored_ + 1;
}

void PhotonMap::SetThreadCount(std::int32_t count) { records_ = std::vector<SearchRecord>(count < 1 ? 1 : count); }

void PhotonMap::ResetRadii() {
    for (SearchRecord& r : records_) r.radius = initial_radius;
}

// --- the photon map block ---

bool PhotonMap::Write(std::FILE* file) const {
    unsigned char head[header_bytes];
    for (int k = 0; k < 3; ++k) {
        put_float(head + 4 * k, box_min_[k]);
        put_float(head + 12 + 4 * k, box_max_[k]);
    }
    put_u32(head + 24, static_cast<std::uint32_t>(stored_));
    put_u32(head + 28, static_cast<std::uint32_t>(half_));
    if (std::fwrite(head, 1, sizeof head, file) != sizeof head) return false;
    std::vector<unsigned char> bytes;
    for (std::int32_t i = 1; i <= stored_; i += static_cast<std::int32_t>(io_block)) {
        const std::size_t n = std::min<std::size_t>(io_block, static_cast<std::size_t>(stored_ - i + 1));
        bytes.assign(n * photon_bytes, 0);
        for (std::size_t j = 0; j < n; ++j) {
            const Photon& p = photons_[i + static_cast<std::int32_t>(j)];
            unsigned char* b = &bytes[j * photon_bytes];
            for (int k = 0; k < 3; ++k) {
                put_float(b + 4 * k, p.position[k]);
                put_float(b + 12 + 4 * k, p.power[k]);
            }
            b[24] = p.phi;
            b[25] = p.theta;
            b[26] = p.axis;
            b[27] = 0;  // the marks stay in memory
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
    }
    return true;
}

bool PhotonMap::Read(std::FILE* file, Log& log) {
    tables_ = &DirectionTables();
    MakeEmpty();
    auto refuse = [&](const char* what) {
        log.write("Error: Photon map ").write(what).write("\n");
        MakeEmpty();
        return false;
    };
    unsigned char head[header_bytes];
    if (std::fread(head, 1, sizeof head, file) != sizeof head) return refuse("ends before its header");
    vec3 lo, hi;
    for (int k = 0; k < 3; ++k) {
        lo[k] = get_float(head + 4 * k);
        hi[k] = get_float(head + 12 + 4 * k);
    }
    const auto stored = static_cast<std::int32_t>(get_u32(head + 24));
    const auto half = static_cast<std::int32_t>(get_u32(head + 28));
    if (stored < 0) return refuse("holds a negative photon count");
    if (stored > max_capacity) return refuse("holds more photons than a map can");
    if (half != stored / 2) return refuse("holds a tree whose half is not half its photons");
    if (!finite(lo) || !finite(hi)) return refuse("has a box that is not finite");
    const long left = bytes_left(file);
    if (left >= 0 && std::uint64_t(stored) * photon_bytes > std::uint64_t(left))
        return refuse("ends before its photons");

    // A file that cannot tell its length grows the block as its photons arrive.
    const std::int32_t capacity = std::max<std::int32_t>(stored, 100);
    std::int64_t room = left >= 0 ? capacity : std::min<std::int64_t>(capacity, 65536);
    Block block(allocate(room + 1));
    if (!block) return refuse("can not be read: out of memory");
    std::vector<unsigned char> bytes;
    for (std::int32_t i = 1; i <= stored; i += static_cast<std::int32_t>(io_block)) {
        const std::size_t n = std::min<std::size_t>(io_block, static_cast<std::size_t>(stored - i + 1));
        bytes.resize(n * photon_bytes);
        if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return refuse("ends before its photons");
        if (i - 1 + std::int64_t(n) > room) {
            room = std::min<std::int64_t>(room * 2, capacity);
            Photon* grown = static_cast<Photon*>(std::realloc(block.get(), static_cast<std::size_t>(room + 1) * sizeof(Photon)));
            if (!grown) return refuse("can not be read: out of memory");
            (void)block.release();
            block.reset(grown);
        }
        for (std::size_t j = 0; j < n; ++j) {
            Photon& p = block[i + static_cast<std::int32_t>(j)];
            const unsigned char* b = &bytes[j * photon_bytes];
            for (int k = 0; k < 3; ++k) {
                p.position[k] = get_float(b + 4 * k);
                p.power[k] = get_float(b + 12 + 4 * k);
            }
            p.phi = b[24];
            p.theta = b[25];
            p.axis = b[26];
            p.flags = 0;
            if (p.axis > 2) return refuse("holds a split axis that is no axis");
            if (!std::isfinite(p.position[0]) || !std::isfinite(p.position[1]) || !std::isfinite(p.position[2]))
                return refuse("holds a photon whose position is not finite");
            if (!usable_cached_light(p.power[0]) || !usable_cached_light(p.power[1]) ||
                !usable_cached_light(p.power[2]))
                return refuse("holds a photon whose power is no light: negative, not finite or huge");
        }
    }
    photons_ = std::move(block);
    capacity_ = static_cast<std::int32_t>(room);
    stored_ = stored;
    half_ = half;
    box_min_ = lo;
    box_max_ = hi;
    first_unscaled_ = 1;
    SetRadiusFloor();
    return true;
}

}  // namespace x
