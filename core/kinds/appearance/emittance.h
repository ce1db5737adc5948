// The module base of emittances (type 18): what makes a light or a surface emit. A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module/module.h"
#include "core/kinds/appearance/texture.h"

namespace Oxel {

class Emittance : public Object {
public:
    Emittance() = default;
    Emittance(const Emittance&) = default;
    Emittance& operator=(const Emittance&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    // A render never sees a void emitter: its render copy is empty.
    Handle CloneAndUpdate() const override;

    // Lets the emission adapt its scale to the area of the surface it lies on.
    virtual bool SetEmitterArea(float area);
    // The held emission part, or the bare x::emittance while there is none.
    virtual const x::emittance* GetEmittance() const;
    // The held part, created (scale 1, front side and emitter flags) when missing.
    virtual x::emittance* GetEmittanceForWrite();
    virtual unsigned GetComponentCount() const;
    virtual x::iconnector<Emittance> GetComponent(unsigned index) const;
    virtual unsigned GetTextureLinkCount() const;
    virtual x::iconnector<Texture>* GetTextureLink(unsigned index);
    virtual const x::iconnector<Texture>* GetTextureLinkConst(unsigned index) const;
    // The texture handle inside the emission part that link i feeds.
    virtual x::iconnector<x::texture>* GetTextureSlot(unsigned index);
    virtual const x::iconnector<x::texture>* GetTextureSlotConst(unsigned index) const;
    virtual unsigned MapLinkIndex(unsigned index) const;
    virtual bool SetColorHook(ColorHookCallback callback, float value, bool square);

    static ColorHook& color_hook();

protected:
    x::iconnector<x::emittance> emittance_;
    std::int32_t unit_ = 2;  // the diffuse light's "Unit"
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Emittance)
