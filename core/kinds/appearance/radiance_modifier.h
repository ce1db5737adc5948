// The module base of radiance modifiers (type 22). A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module/module.h"

namespace Oxel {

class RadianceModifier : public Object {
public:
    RadianceModifier() = default;
    RadianceModifier(const RadianceModifier&) = default;
    RadianceModifier& operator=(const RadianceModifier&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    Handle CloneAndUpdate() const override;

    // Changes the shaded radiance in place.
    virtual bool Modify(x::ShadingRecord& hit, x::shading_color& radiance) const;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::RadianceModifier)
