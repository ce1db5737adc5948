// "Bump Mapping": relief from the variation of a linked texture. The texture's bump
// normal, a tangent-space normal, has its tangential part scaled by "Strength" and
// becomes the hit's shading normal. The scene importers make one for every bump map
// of a material and hand it the map through "Bitmap".
#include "core/kinds/appearance/intersection_modifier.h"
#include "modules/modifiers/modifier_frame.h"

class CBumpMapping final : public Oxel::TexturedModifier<CBumpMapping, Oxel::IntersectionModifier> {
public:
    static constexpr const char* module_name = "Bump Mapping";

    static const Oxel::ParameterTable<CBumpMapping>& Parameters() {
        static const Oxel::ParameterTable<CBumpMapping> table = {
            Oxel::value("Strength", &CBumpMapping::strength, "").in(Oxel::between(-1e6, 1e6)),
        };
        return table;
    }

    // A NaN "Strength" is not void, though it bends nothing.
    bool IsVoid() const override { return strength == 0 || link_is_void(); }

    bool Modify(x::ShadingRecord& hit) const override {
        // Only a positive strength bends: a negative one is not void either.
        if (!(strength > 0)) return false;
        const x::texture* t = linked_texture();
        if (!t) return false;
        const x::vec3 b = t->bump_normal(hit);
        const x::transform f = hit.tangent_frame(0);
        return hit.set_shading_normal(f.x_axis * (strength * b.x) + f.y_axis * (strength * b.y) + f.z_axis * b.z);
    }

    float strength = 1;
};

OXEL_MODULE(CBumpMapping)
