// "Combined Intersection Modifier": any number of intersection modifiers in a
// model's one intersection slot (bump and bevel mapping together, say). Every child
// bends the hit in list order, each seeing what the earlier ones did.
#include "core/kinds/appearance/intersection_modifier.h"
#include "modules/modifiers/combined_modifier.h"

class CCombinedIntersectionModifier final
    : public Oxel::CombinedModifier<CCombinedIntersectionModifier, Oxel::IntersectionModifier> {
public:
    static constexpr const char* module_name = "Combined Intersection Modifier";

    // Every child runs, also after one answered false; the answer is whether all
    // of them answered true.
    bool Modify(x::ShadingRecord& hit) const override {
        bool all = true;
        for (const Entry& e : children())
            if (!e.read()->Modify(hit)) all = false;
        return all;
    }
};

OXEL_MODULE(CCombinedIntersectionModifier)
