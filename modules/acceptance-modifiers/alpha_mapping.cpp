// "Alpha Mapping": cuts a surface out wherever a linked texture is dark. A hit counts
// only where the mean of the texture's three channels is above "Threshold"; rays
// pass through everywhere else, shadow rays too. A texture that is the same
// everywhere cuts nothing, whatever its colour.
#include "core/kinds/appearance/acceptance_modifier.h"
#include "modules/modifiers/modifier_frame.h"

class CAlphaMapping final : public Oxel::TexturedModifier<CAlphaMapping, Oxel::AcceptanceModifier> {
public:
    static constexpr const char* module_name = "Alpha Mapping";
    static constexpr const char* unnamed_caption = "Clip Mapping";

    static const Oxel::ParameterTable<CAlphaMapping>& Parameters() {
        static const Oxel::ParameterTable<CAlphaMapping> table = {
            Oxel::value("Threshold", &CAlphaMapping::threshold, "").in(Oxel::between(-Oxel::largest_colour, Oxel::largest_colour)),
        };
        return table;
    }

    // A NaN "Threshold" is not void: it drops every hit.
    bool IsVoid() const override { return threshold <= 0 || link_is_void(); }

    // Called for every candidate hit on the model, before the closest one is known:
    // one texture evaluation, nothing allocated.
    bool Accept(x::ShadingRecord& hit) const override {
        if (IsVoid()) return true;
        const x::shading_color c = colour_at(*linked_texture(), hit);
        return (c.r + c.g) + c.b > 3 * threshold;
    }

    float threshold = 0.5f;
};

OXEL_MODULE(CAlphaMapping)
