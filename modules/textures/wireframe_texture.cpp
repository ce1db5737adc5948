// "Wireframe Texture": the edges of a triangle mesh drawn onto it in "Wire Color"
// over "Inner Color": solid within "Thickness" of an edge, fading out over "Fadeout"
// (model units). The edge flags choose the edges; "Hard Edges" (not listed) reads and
// writes both hard flags at once.
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/wireframe_texture.h"

class CWireframeTexture : public Oxel::TextureModule<CWireframeTexture, x::WireframeTexture> {
public:
    static constexpr const char* module_name = "Wireframe Texture";

    static const Oxel::ParameterTable<CWireframeTexture>& Parameters() {
        static const Oxel::ParameterTable<CWireframeTexture> table = {
            Oxel::ColorParameter<CWireframeTexture>("Inner Color", &x::WireframeTexture::inner),
            Oxel::ColorParameter<CWireframeTexture>("Wire Color", &x::WireframeTexture::wire),
            real("Thickness", &x::WireframeTexture::thickness).in(Oxel::length_range),
            real("Fadeout", &x::WireframeTexture::fadeout).in(Oxel::length_range),
            edges("All Edges", x::WireframeTexture::all_edges),
            edges("Silhouette Edges", x::WireframeTexture::silhouette_edges),
            edges("Open Edges", x::WireframeTexture::open_edges),
            edges("Soft Edges", x::WireframeTexture::soft_edges),
            edges("Hard Inner Edges", x::WireframeTexture::hard_inner_edges),
            edges("Hard Outer Edges", x::WireframeTexture::hard_outer_edges),
            real("Hard Edge Threshold", &x::WireframeTexture::hard_edge_threshold).in(Oxel::between(0, 180)),
            edges("Hard Edges", x::WireframeTexture::hard_edges).unlisted(),
        };
        return table;
    }
    static const Oxel::GroupTable<CWireframeTexture>& Groups() {
        static const Oxel::GroupTable<CWireframeTexture> table = {
            Oxel::ParameterGroup("Wireframe Options", {{Oxel::row_value, "Inner Color"},
                                                       {Oxel::row_value, "Wire Color"},
                                                       {Oxel::row_value, "Thickness"},
                                                       {Oxel::row_value, "Fadeout"},
                                                       {Oxel::row_value, "Hard Edge Threshold"}}),
            Oxel::ParameterGroup("Edge Selection", {{Oxel::row_value, "All Edges"},
                                                    {Oxel::row_value, "Silhouette Edges"},
                                                    {Oxel::row_value, "Open Edges"},
                                                    {Oxel::row_value, "Soft Edges"},
                                                    {Oxel::row_value, "Hard Inner Edges"},
                                                    {Oxel::row_value, "Hard Outer Edges"}}),
        };
        return table;
    }

private:
    // Any value, read as a Real; no clamp.
    static Oxel::Parameter<CWireframeTexture> real(const char* name, float x::WireframeTexture::*member) {
        return Oxel::param<CWireframeTexture>(
            name, x::value_type::real, "", [member](CWireframeTexture& c, x::any& v) { v = c.*member; },
            [member](CWireframeTexture& c, const x::any& v) { c.*member = v.get_real(); });
    }
    // Reads true when any of the bits is set; any value, read as a Boolean, sets or
    // clears them all.
    static Oxel::Parameter<CWireframeTexture> edges(const char* name, std::uint32_t bits) {
        return Oxel::param<CWireframeTexture>(
            name, x::value_type::boolean, "", [bits](CWireframeTexture& c, x::any& v) { v = (c.edge_mask & bits) != 0; },
            [bits](CWireframeTexture& c, const x::any& v) {
                if (v.get_bool())
                    c.edge_mask |= bits;
                else
                    c.edge_mask &= ~bits;
            });
    }
};

OXEL_MODULE(CWireframeTexture)
