// The bitmap parameters of the textured modifiers (see modifier_frame.h).
#include "modules/modifiers/modifier_frame.h"

#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/texture_layers.h"
#include "core/shading/textures/textures.h"
#include "engine/registry/texture_stack.h"
#include "modules/textures/textures.h"

namespace Oxel {

namespace {

// The linked module's bitmap template; null when it holds none.
x::BitmapTexture* linked_bitmap(const x::iconnector<Texture>& link) {
    x::texture* t = link.empty() ? nullptr : link->GetTexture();
    // The kind is tested before the cast, and only the texture itself is looked at: a layered
    // texture with a bitmap inside gives null here.
    return t && t->kind() == x::texture_kind::bitmap ? static_cast<x::BitmapTexture*>(t) : nullptr;
}

}  // namespace

bool GetLinkedBitmap(x::iconnector<Texture>& link, bool is_void, x::any& value) {
    // Reading the parameter can thus change the modifier: whatever a void one had linked is
    // replaced.
    if (is_void) link = NewBitmapTexture(x::BitmapTexture());
    float weight = 0;
    const x::BitmapTexture* bitmap = FindFirstBitmapLayer(link->GetTexture(), weight);
    if (!bitmap) return false;
    TextureReference reference;
    reference.texture = x::iconnector<x::texture>::referring(const_cast<x::BitmapTexture*>(bitmap));
    // The bitmap belongs to the linked module, so the module's handle travels with the reference.
    reference.owner = link;
    value = reference.AsValue();
    return true;
}

bool LinkBitmapCopy(x::iconnector<Texture>& link, const x::any& value) {
    const TextureReference* reference = TextureReference::From(value);
    // The kind test is what makes the downcast below valid; every refusal comes before the link is
    // touched.
    if (!reference || reference->texture.empty() || reference->texture->kind() != x::texture_kind::bitmap)
        return false;
    // Copied before the link lets go: the reference may be into the linked texture.
    link = NewBitmapTexture(static_cast<const x::BitmapTexture&>(*reference->texture));
    return true;
}

bool SetLinkedBitmapParameter(x::iconnector<Texture>& link, const x::string& name, const x::any& value,
                              ObjectStack* stack) {
    // Names are checked first, so an unknown one never replaces the link.
    if (!(name == "Filename") && !(name == "Smooth")) return false;
    if (!linked_bitmap(link)) link = NewBitmapTexture(x::BitmapTexture());
    // Looked up again, because the line above may have linked a different texture.
    return SetTextureStackParameter(*linked_bitmap(link), name, value, stack);
}

}  // namespace Oxel
