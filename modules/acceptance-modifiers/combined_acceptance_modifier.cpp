// "Combined Acceptance Modifier": any number of acceptance modifiers in a model's one
// acceptance slot. A hit counts when every child takes it; the first refusal ends
// the asking.
#include "core/kinds/appearance/acceptance_modifier.h"
#include "modules/modifiers/combined_modifier.h"

class CCombinedAcceptanceModifier final
    : public Oxel::CombinedModifier<CCombinedAcceptanceModifier, Oxel::AcceptanceModifier> {
public:
    static constexpr const char* module_name = "Combined Acceptance Modifier";

    bool Accept(x::ShadingRecord& hit) const override {
        for (const Entry& e : children())
            if (!e.read()->Accept(hit)) return false;
        return true;
    }
};

OXEL_MODULE(CCombinedAcceptanceModifier)
