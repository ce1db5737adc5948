/*
 * Finds the mesh edge nearest to a shading point and turns its distance into a colour. evaluate
 * calls nearest_squared_distance, which fills an EdgeSearch on the stack and hands it with
 * visit_edge to the surface's query_edges. The visitor filters edges through selects and lowers
 * the shared distance, which color_at_distance then maps to wire, inner or a mix. Distances stay
 * squared until the fade needs a root.
 */
#include "core/shading/procedural/wireframe_texture.h"

#include "core/geometry/mesh/edge_tree.h"
#include "core/geometry/shapes/surface.h"
#include "core/shading/textures/textures.h"

#include <cmath>

namespace x {

bool WireframeTexture::selects(const EdgeSearch& search, std::int32_t edge) const {
    const std::uint32_t e = static_cast<std::uint32_t>(edge);
    const surface& mesh = *search.mesh;
    if (edge_mask & all_edges) return true;
    if ((edge_mask & silhouette_edges) && mesh.is_silhouette_edge(e, search.eye)) return true;
    if ((edge_mask & open_edges) && mesh.edge_face_count(e) == 1) return true;
    if (!(edge_mask & (hard_edges | soft_edges))) return false;
    const bool hard = mesh.is_sharp_edge(e, search.hard_cosine);
    if (!hard) return (edge_mask & soft_edges) != 0;
    // The edge is hard from here on. With both hard bits any such edge counts, with one only a
    // concave or a convex edge, so a hard edge that is neither needs both bits. With soft_edges
    // alone the masked value is 0 and the default refuses it.
    switch (edge_mask & hard_edges) {
        case hard_edges: return true;
        case hard_inner_edges: return mesh.is_concave_edge(e);
        case hard_outer_edges: return mesh.is_convex_edge(e);
        default: return false;
    }
}

bool WireframeTexture::visit_edge(std::int32_t edge, float* squared_distance, void* context) {
    auto& search = *static_cast<EdgeSearch*>(context);
    if (!search.texture->selects(search, edge)) return true;
    vec3 a, b;
    if (!search.mesh->edge_vertices(static_cast<std::uint32_t>(edge), a, b)) return true;
    const float d2 = SegmentSquaredDistance(search.point, a, b);
    if (d2 < *squared_distance) {
        *squared_distance = d2;
        search.closest = edge;
    }
    return true;
}

shading_color WireframeTexture::color_at_distance(float d2) const {
    const float reach = thickness + fadeout;
    // Also the inner colour for a thickness or fadeout that is not a number.
    if (!(d2 < reach * reach)) return inner;
    if (d2 < thickness * thickness) return wire;
    // A fadeout of 0 never divides: the reach then equals the thickness and one of the tests above
    // has returned. Thickness 1, fadeout 1 and d2 = 2.25 give w = 0.5, an even mix.
    const float w = (std::sqrt(d2) - thickness) / fadeout;
    return (1 - w) * wire + w * inner;
}

float WireframeTexture::nearest_squared_distance(const vec3& direction, ShadingRecord& hit) const {
    const float reach = thickness + fadeout;
    // Starting at the squared reach limits the search, and left unchanged it is a value that
    // color_at_distance turns into inner.
    float d2 = reach * reach;
    if (!hit.geometry) return d2;
    EdgeSearch search{this, hit.geometry, LocalHitPoint(hit), vec3(), 0, -1};
    // Silhouettes are seen from where the ray came from, in the mesh's own frame.
    if (edge_mask & silhouette_edges) search.eye = hit.model_frame.inverse_point(hit.ray_origin);
    if (edge_mask & (hard_edges | soft_edges))
        search.hard_cosine = static_cast<float>(std::cos(hard_edge_threshold * 3.14159265358979323846 / 180));
    hit.geometry->query_edges(search.point, direction, d2, visit_edge, &search);
    return d2;
}

void WireframeTexture::evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const {
    out = color_at_distance(nearest_squared_distance(direction, hit));
}

void WireframeTexture::evaluate_at(float, float, float, shading_color& out) const { out = black(); }
void WireframeTexture::average_color(shading_color& out) const { out = MeanColor(inner, wire); }
std::int32_t WireframeTexture::kind() const { return texture_kind::wireframe; }

bool WireframeTexture::is_black() const {
    const bool inner_black = inner.r == 0 && inner.g == 0 && inner.b == 0;
    const bool wire_black = wire.r == 0 && wire.g == 0 && wire.b == 0;
    return inner_black && ((thickness <= 0 && fadeout <= 0) || wire_black);
}

bool WireframeTexture::is_uniform() const { return inner.r == wire.r && inner.g == wire.g && inner.b == wire.b; }
bool WireframeTexture::is_view_dependent() const { return true; }

}  // namespace x
