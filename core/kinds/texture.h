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

// The frame of a texture module over one rendering template T: the template is the
// module's second base and holds all of its state, so GetTexture answers the live
// template that materials and lights evaluate in place.
template <class M, class T>
class TextureModule : public Module<M, Texture>, public T {
public:
    TextureModule() = default;
    explicit TextureModule(const T& part) : T(part) {}

    x::texture* GetTexture() override { return this; }
    const x::texture* GetConstTexture() const override { return this; }
    // Takes over every field of a template of the same kind; false, unchanged, for another kind.
    bool AssignTexture(const x::texture& other) override {
        if (other.kind() != T::kind()) return false;
        static_cast<T&>(*this) = static_cast<const T&>(other);
        return true;
    }
    // A detached copy of the template.
    x::iconnector<x::texture> CopyTexture() const override {
        return x::iconnector<x::texture>::owning(new T(static_cast<const T&>(*this)));
    }
    Handle Clone() const override { return Handle::owning(new M(static_cast<const M&>(*this))); }
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Texture)
