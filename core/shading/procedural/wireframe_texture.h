// x::WireframeTexture: the edges of a triangle mesh drawn onto the mesh. Points closer
// than the thickness to a selected edge take the wire colour, points farther than
// thickness + fadeout the inner colour, with a linear fade between. Distances are
// measured in the model's own coordinates against the mesh's own vertices, so lines
// keep their width when the model moves; a surface without an edge table (anything
// but a triangle mesh) shows the inner colour only.
//
// Evaluation only reads the fields: render threads share one texture, and it
// allocates nothing (the mesh builds its edge table and search tree once, on first
// use, under its own guard).
#pragma once

#include "core/color/shadingcolor.h"
#include "core/shading/textures/proceduraltexture.h"

#include <cstdint>

namespace x {

class surface;

class WireframeTexture : public ProceduralTexture {
public:
    // Edge selection bits.
    enum : std::uint32_t {
        all_edges = 1,
        silhouette_edges = 2,
        hard_outer_edges = 4,  // hard and convex
        hard_inner_edges = 8,  // hard and concave
        soft_edges = 16,       // not hard
        open_edges = 32,       // one face only
        hard_edges = hard_outer_edges | hard_inner_edges,
    };

    shading_color inner{1, 1, 1};
    shading_color wire{0, 0, 0};
    float thickness = 1;  // model units
    float fadeout = 1;    // model units
    std::uint32_t edge_mask = all_edges;
    // Degrees: an edge is hard when the normals of its two faces are at least this
    // far apart (a boundary edge is hard for thresholds up to 90).
    float hard_edge_threshold = 45;

    // The search of one evaluation: what the edge visitor reads and keeps.
    struct EdgeSearch {
        const WireframeTexture* texture;
        const surface* mesh;
        vec3 point;  // the shading point, model frame
        vec3 eye;    // the ray origin, model frame: where silhouettes are seen from
        float hard_cosine;
        std::int32_t closest;  // the nearest selected edge so far, -1 for none
    };

    // Whether the edge is selected by the mask (the search's eye and hard cosine).
    bool selects(const EdgeSearch& search, std::int32_t edge) const;
    // The surface's edge visitor: a selected edge closer than *squared_distance
    // lowers it and becomes the closest edge. Always goes on.
    static bool visit_edge(std::int32_t edge, float* squared_distance, void* context);
    // The colour at squared distance d2 from the nearest selected edge.
    shading_color color_at_distance(float d2) const;
    // The squared distance of the hit to the nearest selected edge of its surface,
    // (thickness + fadeout)^2 when no selected edge is closer (or no edge exists).
    // The direction goes to the surface's edge search as its reference.
    float nearest_squared_distance(const vec3& direction, ShadingRecord& hit) const;

    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    // Black: a wireframe has no colour away from a mesh.
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    void average_color(shading_color& out) const override;
    std::int32_t kind() const override;
    bool is_black() const override;
    bool is_uniform() const override;
    bool is_view_dependent() const override;
};

}  // namespace x
