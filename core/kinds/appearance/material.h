// The module base of materials (type 16), with the colour hook every material shares. A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module/module.h"
#include "core/kinds/appearance/texture.h"

namespace Oxel {

class Material : public Object {
public:
    Material() = default;
    Material(const Material&) = default;
    Material& operator=(const Material&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    // The held scattering part, or the bare x::material while there is none.
    virtual const x::material* GetBrdf() const;
    // The held part, created (owned by this module) on the first call when missing.
    virtual x::material* GetBrdfForEdit();
    virtual unsigned GetLayerCount() const;
    virtual x::iconnector<Material> GetLayer(unsigned index) const;
    virtual unsigned GetTextureLinkCount() const;
    virtual x::iconnector<Texture>* GetTextureLink(unsigned index);
    virtual const x::iconnector<Texture>* GetConstTextureLink(unsigned index) const;
    virtual x::iconnector<x::texture>* GetBrdfTexture(unsigned index);
    virtual const x::iconnector<x::texture>* GetConstBrdfTexture(unsigned index) const;
    virtual void UpdateBrdf();
    virtual Material* GetSelf(Material* self);
    // Stores the three into the hook shared by every material; answers the flag.
    virtual bool SetColorHook(ColorHookCallback callback, float value, bool square);

    static ColorHook& color_hook();

protected:
    x::iconnector<x::material> brdf_;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Material)
