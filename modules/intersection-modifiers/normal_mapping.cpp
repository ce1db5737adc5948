// "Normal Mapping": a linked texture's colour read as a tangent-space normal, red
// and green the two tangent components around 0.5, blue the normal component
// (scaled by one half, without offset), installed as the hit's shading normal.
#include "core/kinds/appearance/intersection_modifier.h"
#include "modules/modifiers/modifier_frame.h"

class CNormalMapping final : public Oxel::TexturedModifier<CNormalMapping, Oxel::IntersectionModifier> {
public:
    static constexpr const char* module_name = "Normal Mapping";

    bool IsVoid() const override { return link_is_void(); }

    bool Modify(x::ShadingRecord& hit) const override {
        const x::texture* t = linked_texture();
        if (!t || t->is_uniform()) return false;
        const x::shading_color c = colour_at(*t, hit);
        const x::transform f = hit.tangent_frame(0);
        return hit.set_shading_normal(f.x_axis * (c.r - 0.5f) + f.y_axis * (c.g - 0.5f) + f.z_axis * (0.5f * c.b));
    }
};

OXEL_MODULE(CNormalMapping)
