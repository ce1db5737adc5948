// The module base of acceptance modifiers (type 21): cut-outs. A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module/module.h"
#include "core/kinds/appearance/texture.h"

namespace Oxel {

class AcceptanceModifier : public Object {
public:
    AcceptanceModifier() = default;
    AcceptanceModifier(const AcceptanceModifier&) = default;
    AcceptanceModifier& operator=(const AcceptanceModifier&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    Handle CloneAndUpdate() const override;

    // Whether a hit counts (a cut-out may refuse it).
    virtual bool Accept(x::ShadingRecord& hit) const;
    virtual unsigned GetChildModifierCount() const;
    virtual x::iconnector<AcceptanceModifier> GetChildModifier(unsigned index) const;
    virtual unsigned GetTextureLinkCount() const;
    virtual x::iconnector<Texture>* GetTextureLink(unsigned index);
    virtual const x::iconnector<Texture>* GetConstTextureLink(unsigned index) const;
    virtual AcceptanceModifier* GetSelf(AcceptanceModifier* self);
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::AcceptanceModifier)
