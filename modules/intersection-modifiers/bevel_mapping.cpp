// "Bevel Mapping": sharp mesh edges shaded as if rounded, without touching the mesh.
// Near an edge whose faces meet at more than "Smoothing Angle" degrees, the shading
// normal leans towards the normal of the face across it: halfway at the edge, less
// and less across a band "Thickness" hundredths of a unit wide (the mesh's own
// units, so the band scales with the model). Only the hit face's three edges are
// looked at, their distance measured to the edge's line; edges on the border of an
// open mesh stay sharp.
#include "core/kinds/appearance/intersection_modifier.h"
#include "modules/modifiers/mesh_edges.h"

#include <cfloat>
#include <cmath>

namespace {

// A normal of the model's coordinates in the world: through the inverse transpose
// of the frame's linear part (the cofactors, signed by the determinant), so a
// non-uniform scale does not tilt it; for rotations and uniform scales it is the
// frame's axes' own direction.
x::vec3 normal_to_world(const x::transform& frame, const x::vec3& n) {
    const x::vec3 yz = x::cross(frame.y_axis, frame.z_axis);
    const x::vec3 zx = x::cross(frame.z_axis, frame.x_axis);
    const x::vec3 xy = x::cross(frame.x_axis, frame.y_axis);
    const x::vec3 m = yz * n.x + zx * n.y + xy * n.z;
    return x::dot(frame.x_axis, yz) < 0 ? -m : m;
}

}  // namespace

class CBevelMapping final : public Oxel::Module<CBevelMapping, Oxel::IntersectionModifier> {
public:
    static constexpr const char* module_name = "Bevel Mapping";

    static const Oxel::ParameterTable<CBevelMapping>& Parameters() {
        static const Oxel::ParameterTable<CBevelMapping> table = {
            Oxel::value("Thickness", &CBevelMapping::thickness, "").in(Oxel::coordinate_range),
            Oxel::mesh_edges::angle("Smoothing Angle", &CBevelMapping::smoothing_angle),
        };
        return table;
    }
    static const Oxel::GroupTable<CBevelMapping>& Groups() {
        static const Oxel::GroupTable<CBevelMapping> table = {
            Oxel::ParameterGroup("", {{Oxel::row_value, "Smoothing Angle"}, {Oxel::row_value, "Thickness"}}),
        };
        return table;
    }
    x::string GetParameterGroupName(int group, int panel) override {
        return group == 0 ? GetName() : Module::GetParameterGroupName(group, panel);
    }

    // A NaN "Thickness" is not void, though it bevels nothing.
    bool IsVoid() const override { return thickness <= 0; }
    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new CBevelMapping(*this)); }

    // Three edges a hit, nothing allocated; the mesh's edge table is built by the
    // first hit on it.
    bool Modify(x::ShadingRecord& hit) const override {
        if (thickness <= 0) return false;
        x::TriangularIndexedMesh* mesh = Oxel::mesh_edges::MeshOf(hit);
        if (!mesh) return false;
        const float limit = Oxel::mesh_edges::CosineLimit(smoothing_angle);
        const x::vec3 q = Oxel::mesh_edges::ModelPoint(hit);
        const std::int32_t f = hit.piece;
        const std::uint32_t* corner = mesh->indices.data() + 3 * static_cast<std::size_t>(f);

        float best = FLT_MAX;
        std::int32_t neighbour = -1;
        for (int i = 0; i < 3; ++i) {
            const x::MeshEdge& e = mesh->edges[static_cast<std::size_t>(mesh->face_edges[3 * std::size_t(f) + i])];
            if (e.face1 == -1) continue;
            if (!(Oxel::mesh_edges::FoldCosine(e) < limit)) continue;
            // A degenerate edge gives no number, which never wins.
            const float d2 = Oxel::mesh_edges::SquaredLineDistance(mesh->vertices[corner[i]],
                                                                   mesh->vertices[corner[(i + 1) % 3]], q);
            if (d2 < best) {
                best = d2;
                neighbour = e.face0 == f ? e.face1 : e.face0;
            }
        }
        // Without a sharp edge nothing leans, however wide the band.
        if (neighbour < 0) return false;
        const float distance = std::sqrt(best);
        const float band = thickness * 0.01f;
        if (!(band > distance)) return false;
        const float w = (band - distance) / band;

        x::vec3 m = normal_to_world(hit.model_frame, mesh->face_normal(static_cast<std::uint32_t>(neighbour)));
        const float length = x::length(m);
        if (length >= FLT_MIN) m = m / length;
        return hit.set_shading_normal(hit.shading_frame.z_axis + m * w);
    }

    float thickness = 0;
    float smoothing_angle = 45;
};

OXEL_MODULE(CBevelMapping)
