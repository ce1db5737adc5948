#include "core/geometry/mesh/edge_tree.h"

#include "core/geometry/shapes/triangle.h"

namespace x {

namespace {

// The longest axis of a box: x on ties with y or z, then y on a tie with z.
int longest_axis(const vec3& extent) {
    float x2 = extent.x * extent.x, y2 = extent.y * extent.y, z2 = extent.z * extent.z;
    if (x2 >= y2 && x2 >= z2) return 0;
    return y2 >= z2 ? 1 : 2;
}

// The edges of `items` whose segment meets the box. The box is widened a little for
// the test: an edge lying exactly on a split plane would otherwise fall out of both
// children by rounding in the unit-cube mapping, and then no query would find it.
void edges_in_box(const surface& mesh, const array<std::uint32_t>& items, const vec3& min, const vec3& max,
                  array<std::uint32_t>& out) {
    vec3 centre = (min + max) * 0.5f;
    vec3 size = (max - min) * (1 + 1e-4f);
    out.set_count(0);
    for (std::uint32_t e : items) {
        vec3 ends[2];
        if (mesh.element_vertices(2, e, ends) != 2) continue;
        if (polygon_intersects_box(2, ends, centre, size)) out.push_back(e);
    }
}

}  // namespace

void EdgeTree::release() {
    nodes_ = array<Node>();
    items_ = array<std::uint32_t>();
}

void EdgeTree::build(const surface& mesh, std::uint32_t max_items, std::uint32_t max_depth) {
    release();
    vec3 min, max;
    if (!mesh.bounding_box(min, max)) return;
    // Edges on the box stay inside the root cell, and a flat mesh gets a thickness.
    for (int k = 0; k < 3; ++k) {
        float m = (max[k] - min[k]) * 1e-5f;
        if (m == 0) m = 1e-5f;
        min[k] -= m;
        max[k] += m;
    }
    std::uint32_t edge_count = mesh.element_count(2);
    array<std::uint32_t> items(edge_count, 0);
    items.set_count(edge_count);
    for (std::uint32_t i = 0; i < edge_count; ++i) items[i] = i;
    nodes_.push_back(Node());
    build_node(0, mesh, items, min, max, max_items, max_depth);
}

void EdgeTree::build_node(std::uint32_t node, const surface& mesh, const array<std::uint32_t>& items,
                          const vec3& min, const vec3& max, std::uint32_t max_items, std::uint32_t depth) {
    if (items.size() > max_items && depth != 0) {
        int axis = longest_axis(max - min);
        float split = (min[axis] + max[axis]) * 0.5f;
        std::uint32_t first = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(Node());
        nodes_.push_back(Node());
        // The array may move while the children are built: index, never hold, nodes.
        nodes_[node].axis = axis;
        nodes_[node].split = split;
        nodes_[node].first = first;
        array<std::uint32_t> part;
        vec3 lower_max = max;
        lower_max[axis] = split;
        edges_in_box(mesh, items, min, lower_max, part);
        build_node(first, mesh, part, min, lower_max, max_items, depth - 1);
        vec3 upper_min = min;
        upper_min[axis] = split;
        edges_in_box(mesh, items, upper_min, max, part);
        build_node(first + 1, mesh, part, upper_min, max, max_items, depth - 1);
        return;
    }
    nodes_[node].axis = -1;
    nodes_[node].first = static_cast<std::uint32_t>(items_.size());
    nodes_[node].count = static_cast<std::uint32_t>(items.size());
    if (!items.empty()) items_.insert_range(items_.size(), items.size(), items.data(), -1);
}

std::uint32_t EdgeTree::visit(const vec3& p, float* r2, surface::edge_visitor visitor, void* context) const {
    if (nodes_.empty() || !visitor) return 0;
    return visit_node(0, p, r2, visitor, context);
}

std::uint32_t EdgeTree::visit_node(std::uint32_t node, const vec3& p, float* r2, surface::edge_visitor visitor,
                                   void* context) const {
    std::uint32_t count = 0;
    while (nodes_[node].axis >= 0) {
        const Node& n = nodes_[node];
        float offset = p[n.axis] - n.split;
        // A point on the split plane belongs to the upper child.
        std::uint32_t near_child = offset < 0 ? n.first : n.first + 1;
        count += visit_node(near_child, p, r2, visitor, context);
        // The visitor may have shrunk the radius: read it after the near side.
        if (!(*r2 > offset * offset)) return count;
        node = offset < 0 ? n.first + 1 : n.first;
    }
    const Node& leaf = nodes_[node];
    for (std::uint32_t i = 0; i < leaf.count; ++i)
        if (visitor(static_cast<std::int32_t>(items_[leaf.first + i]), r2, context)) ++count;
    return count;
}

}  // namespace x

// --- the mesh's queries ---

#include "core/geometry/mesh/mesh.h"

namespace x {

bool TriangularIndexedMesh::nearest_edge_visitor(std::int32_t edge, float* squared_radius, void* context) {
    auto* query = static_cast<EdgeQuery*>(context);
    const MeshEdge& e = query->mesh->edges[static_cast<std::size_t>(edge)];
    const vec3& a = query->mesh->vertices[static_cast<std::size_t>(e.low_vertex)];
    const vec3& b = query->mesh->vertices[static_cast<std::size_t>(e.high_vertex)];
    const float d2 = SegmentSquaredDistance(query->point, a, b);
    if (d2 < *squared_radius) {
        *squared_radius = d2;
        query->result = edge;
    }
    return true;
}

std::int32_t TriangularIndexedMesh::query_edges(const vec3& point, const vec3& reference, float& squared_radius,
                                                edge_visitor visitor, void* context) const {
    // The edge table and the tree are derived data: built on first use, once, even
    // when render threads ask at the same time.
    auto* self = const_cast<TriangularIndexedMesh*>(this);
    self->ensure_edges();
    if (edges.empty()) return -1;
    if (!edge_tree_ready_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(self->edge_tree_mutex_);
        if (!edge_tree_ready_.load(std::memory_order_relaxed)) {
            self->edge_tree.build(*this, 20, 16);
            self->edge_tree_ready_.store(true, std::memory_order_release);
        }
    }
    EdgeQuery query{this, point, reference, -1};
    if (visitor)
        edge_tree.visit(point, &squared_radius, visitor, context);
    else
        edge_tree.visit(point, &squared_radius, nearest_edge_visitor, &query);
    return query.result;
}

}  // namespace x
