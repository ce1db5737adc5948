#include "modules/irradiance-estimators/irradiance_store.h"

#include <algorithm>
#include <cmath>

namespace x {

namespace {

// The unit normal of a frame; a degenerate axis is taken as it is.
vec3 unit_or_same(const vec3& v) {
    const float l = length(v);
    return l < 1.1754944e-38f ? v : v / l;
}

// Visits the node and every descendant whose box grown by a quarter of its parent's side
// holds the point, iteratively (the depth has no fixed limit), parents before children,
// children in slot order. A child's box is the octant of its parent's that insert cut
// (corners from the parent's and its centre), so the tests are made on the parent's
// numbers, with the same floats, and only the children reached are read.
template <class Node, class Visit>
void walk(Node& root, const vec3& p, Visit&& visit) {
    Node* stack[8 * 160];
    int top = 0;
    stack[top++] = &root;
    while (top > 0) {
        Node* node = stack[--top];
        visit(*node);
        if (node->child_count == 0) continue;
        const float b = (node->max.x - node->min.x) * 0.25f;
        const vec3 centre = (node->min + node->max) * 0.5f;
        // Bit k: the point lies in the lower (upper) half's grown slab along axis k.
        unsigned lower = 0, upper = 0;
        for (int k = 0; k < 3; ++k) {
            if (p[k] >= node->min[k] - b && p[k] <= centre[k] + b) lower |= 1u << k;
            if (p[k] >= centre[k] - b && p[k] <= node->max[k] + b) upper |= 1u << k;
        }
        // Pushed in reverse so that slot 0 is visited first.
        for (unsigned i = 8; i-- > 0;)
            if (((upper & i) | (lower & ~i & 7u)) == 7u && top < static_cast<int>(std::size(stack)))
                stack[top++] = node->children[i];
    }
}

// The walks' own copy of record_error, which a shared library's exported function
// cannot be inlined into.
inline float error_of(const vec3& position, const vec3& normal, float inverse_radius, const IrradianceQuery& query) {
    const vec3 d = query.position - position;
    const vec3 s = query.normal + normal;
    const float l = dot(d, s);
    const float m = dot(d, d);
    // Behind the record's plane by more than 0.05 in cosine.
    if (l < 0 && l * l > 0.0025f * m * dot(s, s)) return -1;
    const float c = dot(normal, query.normal);
    const float u = 0.4f * inverse_radius;
    if (c >= 1) return std::sqrt(m) * u;
    const float normal_term = (1 - c) * irradiance_normal_error;
    const float distance_term = u * u * m;
    return std::sqrt(std::max(normal_term, distance_term));
}

// The square of the error beyond which a lookup leaves a record out, with a margin over
// the roundings of the error's square root and of its division by the accuracy; no
// bound (infinity) for an accuracy that is not positive.
inline float reach_squared(float beyond_error) {
    return beyond_error > 0 ? 1.01f * beyond_error * beyond_error : INFINITY;
}

// Whether the record's distance term alone (as error_of works it out) puts its error past
// the reach: it is then left out before the error's square root, with the verdict
// error_of would give.
inline bool out_of_reach(const vec3& position, float inverse_radius, const IrradianceQuery& query, float reach2) {
    const vec3 d = query.position - position;
    const float u = 0.4f * inverse_radius;
    return u * u * dot(d, d) > reach2;
}

}  // namespace

void IrradianceQuery::start(const vec3& p, const vec3& n, float a) {
    position = p;
    normal = n;
    sum[0] = sum[1] = sum[2] = 0;
    weight = 0;
    neighbour_inverse_radius = -1;
    accuracy = a;
    fade_end = 1.5f * a;
    fade_slope = -2 / (a * a);
    count = 0;
}

float record_error(const vec3& position, const vec3& normal, float inverse_radius, const IrradianceQuery& query) {
    return error_of(position, normal, inverse_radius, query);
}

void lookup(const IrradianceTree& root, IrradianceQuery& query) {
    // A record weighs 2 - e / a: nothing from e = 2 a on.
    const float reach2 = reach_squared(2 * query.accuracy);
    walk(root, query.position, [&](const IrradianceTree& node) {
        for (const IrradianceRecord& r : node.records) {
            if (out_of_reach(r.position, r.inverse_radius, query, reach2)) continue;
            const float e = error_of(r.position, r.normal, r.inverse_radius, query);
            if (e < 0) continue;
            const float w = 2 - e / query.accuracy;
            if (w > 1) ++query.count;
            if (!(w > 0)) continue;
            for (int c = 0; c < 3; ++c) query.sum[c] += w * r.irradiance[c];
            query.weight += w;
        }
    });
}

void lookup_gradient(const IrradianceGradientTree& root, IrradianceQuery& query) {
    // Records count up to the end of the fade.
    const float reach2 = reach_squared(query.fade_end);
    walk(root, query.position, [&](const IrradianceGradientTree& node) {
        for (const IrradianceGradientRecord& r : node.records) {
            if (out_of_reach(r.position, r.inverse_radius, query, reach2)) continue;
            const float e = error_of(r.position, r.normal, r.inverse_radius, query);
            if (e < 0 || !(query.fade_end > e)) continue;
            const vec3 d = query.position - r.position;
            const vec3 turn = cross(r.normal, query.normal);
            float value[3];
            bool negative = false;
            for (int c = 0; c < 3; ++c) {
                value[c] = r.irradiance[c] + d.x * r.translational[c] + d.y * r.translational[3 + c] +
                           d.z * r.translational[6 + c] + turn.x * r.rotational[c] + turn.y * r.rotational[3 + c] +
                           turn.z * r.rotational[6 + c];
                negative = negative || value[c] < 0;
            }
            if (negative) continue;
            float w;
            if (query.accuracy > e) {
                w = 1 / std::max(e, irradiance_error_floor);
                ++query.count;
            } else {
                w = (e - query.fade_end) * query.fade_slope;
            }
            for (int c = 0; c < 3; ++c) query.sum[c] += w * value[c];
            query.weight += w;
        }
    });
}

namespace {

// With `both`, the tree's records shrink too.
template <bool both, class Tree>
void clamp_in(Tree& root, const IrradianceQuery& query, float& inverse_radius) {
    const float before = query.neighbour_inverse_radius;
    walk(root, query.position, [&](Tree& node) {
        for (auto& r : node.records) {
            // The error test takes the larger of the two radii, the new one as it
            // was before the pass.
            const float e = error_of(r.position, r.normal, std::min(r.inverse_radius, before), query);
            if (e < 0 || !(e < query.accuracy)) continue;
            const float d = length(query.position - r.position);
            const float rn = 1 / inverse_radius, ri = 1 / r.inverse_radius;
            if (rn > d + ri) {
                inverse_radius = 1 / (d + ri);
            } else if constexpr (both) {
                if (ri > d + rn) r.inverse_radius = 1 / (d + rn);
            }
        }
    });
}

}  // namespace

void clamp_radii(IrradianceTree& root, const IrradianceQuery& query, float& inverse_radius) {
    clamp_in<true>(root, query, inverse_radius);
}

void clamp_new_radius(const IrradianceTree& root, const IrradianceQuery& query, float& inverse_radius) {
    clamp_in<false>(root, query, inverse_radius);
}

template <class Record>
void IrradianceCacheNode<Record>::free_children() {
    if (child_count == 0) return;
    for (IrradianceCacheNode*& child : children) {
        delete child;
        child = nullptr;
    }
    child_count = 0;
}

template <class Record>
void IrradianceCacheNode<Record>::reset_root(const vec3& box_min, const vec3& box_max) {
    free_children();
    records.clear();
    records.shrink_to_fit();
    parent = nullptr;
    const float side = std::max({box_max.x - box_min.x, box_max.y - box_min.y, box_max.z - box_min.z, 0.0f});
    float g = 0.00001f * side;
    if (!(g > 0)) g = 0.00001f;
    const vec3 margin{g, g, g};
    min = box_min - margin;
    max = box_min + vec3{side, side, side} + margin;
}

template <class Record>
void IrradianceCacheNode<Record>::insert(const Record& record, float size) {
    IrradianceCacheNode* node = this;
    for (;;) {
        if (4 * size > node->max.x - node->min.x) {
            node->records.push_back(record);
            return;
        }
        const vec3 centre = (node->min + node->max) * 0.5f;
        if (node->child_count == 0) {
            for (int i = 0; i < 8; ++i) {
                auto* child = new IrradianceCacheNode;
                child->parent = node;
                child->min = {(i & 1) ? centre.x : node->min.x, (i & 2) ? centre.y : node->min.y,
                              (i & 4) ? centre.z : node->min.z};
                child->max = {(i & 1) ? node->max.x : centre.x, (i & 2) ? node->max.y : centre.y,
                              (i & 4) ? node->max.z : centre.z};
                node->children[i] = child;
            }
            node->child_count = 8;
        }
        const vec3& p = record.position;
        const int i = (2 * p.x > node->min.x + node->max.x ? 1 : 0) | (2 * p.y > node->min.y + node->max.y ? 2 : 0) |
                      (2 * p.z > node->min.z + node->max.z ? 4 : 0);
        node = node->children[i];
    }
}

template <class Record>
std::size_t IrradianceCacheNode<Record>::record_count() const {
    std::size_t n = records.size();
    for (std::uint32_t i = 0; i < child_count; ++i) n += children[i]->record_count();
    return n;
}

template struct IrradianceCacheNode<IrradianceRecord>;
template struct IrradianceCacheNode<IrradianceGradientRecord>;

void IrradianceStore::ensure(std::shared_ptr<IrradianceStore>& handle) {
    if (!handle) handle = std::make_shared<IrradianceStore>();
}

namespace {

template <class Tree, class Lookup>
bool interpolate_in(const Tree& root, const Tree* more, const transform& frame, float out[3], float accuracy,
                    Lookup&& lookup_records) {
    IrradianceQuery query;
    query.start(frame.origin, unit_or_same(frame.z_axis), accuracy);
    lookup_records(root, query);
    if (more) lookup_records(*more, query);
    if (!(query.weight > 0) || query.count < 1) return false;
    for (int c = 0; c < 3; ++c) out[c] = query.sum[c] / query.weight;
    return true;
}

}  // namespace

bool IrradianceStore::interpolate(const IrradianceTree& root, const transform& frame, float out[3], float accuracy,
                                  const IrradianceTree* more) {
    return interpolate_in(root, more, frame, out, accuracy,
                          [](const IrradianceTree& r, IrradianceQuery& q) { lookup(r, q); });
}

bool IrradianceStore::interpolate_gradient(const IrradianceGradientTree& root, const transform& frame, float out[3],
                                           float accuracy, const IrradianceGradientTree* more) {
    return interpolate_in(root, more, frame, out, accuracy,
                          [](const IrradianceGradientTree& r, IrradianceQuery& q) { lookup_gradient(r, q); });
}

}  // namespace x
