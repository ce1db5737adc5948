// The module base of intersection modifiers (type 20): bump and normal maps. A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module/module.h"
#include "core/kinds/appearance/texture.h"

namespace Oxel {

// Acceptance and intersection modifiers have the same shape. Their child-modifier
// operations are not the object's child operations (a combined modifier lists the
// modifiers it combines), hence their own names.
class IntersectionModifier : public Object {
public:
    IntersectionModifier() = default;
    IntersectionModifier(const IntersectionModifier&) = default;
    IntersectionModifier& operator=(const IntersectionModifier&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    Handle CloneAndUpdate() const override;

    // Changes the hit in place (bump and normal maps).
    virtual bool Modify(x::ShadingRecord& hit) const;
    virtual unsigned GetChildModifierCount() const;
    virtual x::iconnector<IntersectionModifier> GetChildModifier(unsigned index) const;
    virtual unsigned GetTextureLinkCount() const;
    virtual x::iconnector<Texture>* GetTextureLink(unsigned index);
    virtual const x::iconnector<Texture>* GetConstTextureLink(unsigned index) const;
    virtual IntersectionModifier* GetSelf(IntersectionModifier* self);
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::IntersectionModifier)
