// The module base of textures (type 17). A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module.h"

namespace Oxel {

class Texture : public Object {
public:
    Texture() = default;
    Texture(const Texture&) = default;
    Texture& operator=(const Texture&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    // Void without an x::texture part, or when that part is black.
    bool IsVoid() const override;

    virtual void* Reserved72();
    virtual void* Reserved73();
    virtual x::texture* GetTexture();
    virtual const x::texture* GetConstTexture() const;
    // Takes over the values of another template of the same kind.
    virtual bool AssignTexture(const x::texture& other);
    virtual void UpdateTexture();
    virtual x::iconnector<x::texture> CopyTexture() const;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Texture)
