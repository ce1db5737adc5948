// "Edge Emphasis": lines along the outline edges of a triangle mesh (the border of an
// open mesh, and edges with one face turned towards the eye and the other away) and
// along its sharp inner edges (faces meeting at more than "Inner Edge Angle"
// degrees). Near such an edge the radiance found at the hit becomes "Color": solid
// within "Umbra" hundredths of a unit of the mesh's own coordinates, blended out over
// "Penumbra Ratio" times that beyond. Inner lines are sqrt("Inner Edge Ratio") times
// as wide; 0 or less draws none.
//
// Only the hit face's own edges (measured to their lines) and the edges around its
// three corners (measured to their segments) are looked at, so per hit the work is a
// few dozen edges, and nothing is prepared per image.
#include "core/kinds/appearance/radiance_modifier.h"
#include "modules/modifiers/mesh_edges.h"

#include <cfloat>
#include <cmath>

class CEdgeEmphasis final : public Oxel::Module<CEdgeEmphasis, Oxel::RadianceModifier> {
public:
    static constexpr const char* module_name = "Edge Emphasis";

    static const Oxel::ParameterTable<CEdgeEmphasis>& Parameters() {
        static const Oxel::ParameterTable<CEdgeEmphasis> table = {
            Oxel::value("Color", &CEdgeEmphasis::color, "").in(Oxel::colour_range),
            Oxel::value("Umbra", &CEdgeEmphasis::umbra, "").in(Oxel::coordinate_range),
            Oxel::value("Penumbra Ratio", &CEdgeEmphasis::penumbra_ratio, "").in(Oxel::length_range),
            Oxel::value("Inner Edge Ratio", &CEdgeEmphasis::inner_edge_ratio, "").in(Oxel::factor_range),
            Oxel::mesh_edges::angle("Inner Edge Angle", &CEdgeEmphasis::inner_edge_angle),
        };
        return table;
    }
    static const Oxel::GroupTable<CEdgeEmphasis>& Groups() {
        static const Oxel::GroupTable<CEdgeEmphasis> table = {
            Oxel::ParameterGroup("Edge Outline", {{Oxel::row_value, "Color"},
                                                  {Oxel::row_value, "Inner Edge Angle"},
                                                  {Oxel::row_value, "Umbra"},
                                                  {Oxel::row_value, "Penumbra Ratio"},
                                                  {Oxel::row_value, "Inner Edge Ratio"}}),
        };
        return table;
    }

    CEdgeEmphasis() { SetName(GetModuleName()); }

    bool IsVoid() const override { return umbra <= 0; }
    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new CEdgeEmphasis(*this)); }

    bool Modify(x::ShadingRecord& hit, x::shading_color& radiance) const override {
        if (!(umbra > 0)) return false;
        x::TriangularIndexedMesh* mesh = Oxel::mesh_edges::MeshOf(hit);
        if (!mesh) return false;
        const float distance = std::sqrt(NearestLine(*mesh, hit));

        const float core = umbra * 0.01f;
        const float blend = umbra * penumbra_ratio * 0.01f;
        if (distance >= core + blend) return false;
        if (distance < core) {
            radiance = color;
            return true;
        }
        const float s = (distance - core) / blend;
        radiance = color * (1 - s) + radiance * s;
        return true;
    }

    x::shading_color color{0, 0, 0};
    float umbra = 0;
    float penumbra_ratio = 1;
    float inner_edge_ratio = 0.1f;
    float inner_edge_angle = 45;

private:
    // The squared distance of the nearest line a hit sees (inner edges' distances
    // divided by the ratio); the largest float when none is near.
    float NearestLine(const x::TriangularIndexedMesh& mesh, x::ShadingRecord& hit) const {
        const float limit = Oxel::mesh_edges::CosineLimit(inner_edge_angle);
        const bool inner = inner_edge_ratio > 0;
        const x::vec3 eye = hit.model_frame.inverse_point(hit.ray_origin);
        const x::vec3 at = Oxel::mesh_edges::ModelPoint(hit);
        const std::uint32_t* index = mesh.indices.data();
        const std::int32_t f = hit.piece;
        float best = FLT_MAX;

        auto consider = [&](const x::MeshEdge& e, float d2) {
            using Oxel::mesh_edges::PlaneHeight;
            if (e.face1 == -1 || PlaneHeight(e.plane0, eye) * PlaneHeight(e.plane1, eye) < 0) {
                if (d2 < best) best = d2;
            } else if (inner && Oxel::mesh_edges::FoldCosine(e) < limit) {
                d2 /= inner_edge_ratio;
                if (d2 < best) best = d2;
            }
        };
        auto edge = [&](std::int32_t face, int k) -> const x::MeshEdge& {
            return mesh.edges[static_cast<std::size_t>(mesh.face_edges[3 * std::size_t(face) + k])];
        };
        auto vertex = [&](std::int32_t face, int k) -> const x::vec3& {
            return mesh.vertices[index[3 * std::size_t(face) + k]];
        };

        // The hit face's own edges, to their lines (a degenerate one gives no number).
        for (int i = 0; i < 3; ++i)
            consider(edge(f, i), Oxel::mesh_edges::SquaredLineDistance(vertex(f, i), vertex(f, (i + 1) % 3), at));

        // Around each corner, face by face from the face across the corner's edge,
        // until the walk is back at the hit face or meets the border. Faces wound
        // against their neighbours can send the walk round a loop that misses the
        // hit face: a face that comes round again ends it (Brent's cycle test, which
        // needs no memory; edges seen twice change nothing).
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = index[3 * std::size_t(f) + k];
            const x::MeshEdge& first = edge(f, k);
            std::int32_t m = first.face0 != f ? first.face0 : first.face1;
            std::int32_t mark = m;
            unsigned power = 1, steps = 0;
            while (m >= 0 && m != f) {
                const std::uint32_t* c = index + 3 * std::size_t(m);
                const int a = c[0] == v ? 0 : c[1] == v ? 1 : 2;
                const x::MeshEdge& t = edge(m, a);
                consider(t, Oxel::mesh_edges::SquaredSegmentDistance(mesh.vertices[v], vertex(m, (a + 1) % 3), at));
                m = t.face0 != m ? t.face0 : t.face1;
                if (m == mark) break;
                if (++steps == power) {
                    mark = m;
                    power *= 2;
                    steps = 0;
                }
            }
        }
        return best;
    }
};

OXEL_MODULE(CEdgeEmphasis)
