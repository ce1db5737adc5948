// Texture stacks: the named-parameter and command view of a tree of bare texture
// templates (a constant, a bitmap, or a blended, combined or synthesis texture whose
// layers are again such trees), for owners that hold a template rather than a
// texture module: the bitmap texture module, the global settings' background image,
// the alpha, bump and normal mapping modifiers.
//
// Names by node: a constant has "Color"; a bitmap "Filename", "Projection",
// "Offset X", "Offset Y", "Scale X", "Scale Y", "Rotation", "Smooth", "Inverted",
// "Alpha Channel" (and takes "Bitmap" for writing); a layered node lists every name
// of layer i behind "Texture-i/" (a blended node adds "Texture-i/Weight") and is read
// and written by the path form "./Texture-i/" + the layer's own name.
//
// No state of their own; run on the caller's thread, never during a render of the tree.
#pragma once

#include "core/base/iconnector.h"
#include "core/object/object.h"
#include "core/object/objectstack.h"
#include "core/object/value_range.h"
#include "core/shading/textures/texture.h"

#include <cstdint>

namespace Oxel {

// What the "@Base" parameters hand out and what "Bitmap" and "Radiance" take: a
// texture template together with the module that owns it, so that whoever takes the
// template also keeps its owner alive. The value holds its own copy of the reference
// (x::any::handle), so it stays valid however long it is kept, and From answers only
// values made by AsValue.
struct TextureReference {
    x::iconnector<x::texture> texture;
    // The module whose part `texture` refers to; empty when `texture` owns its template.
    Handle owner;

    x::any AsValue() const;
    // The reference a value made by AsValue holds; null for any other value.
    static const TextureReference* From(const x::any& value);
};

StringList ListTextureStackParameters(const x::texture& node, ObjectStack* stack);
// On success the value is replaced by a new value of the parameter's type. "Filename"
// reads the path of the stack's bitmap list entry that holds the node's images (and
// flags that entry as used): "[No Bitmap]" without images, "[Unknown]" when the stack
// does not know them.
bool GetTextureStackParameter(const x::texture& node, const x::string& name, x::any& value, ObjectStack* stack);
// "Filename" takes the images of the bitmap list entry of that name, asking the stack
// to load it ("RetrieveBitmap ") when there is none; "[No Bitmap]" lets the images go.
// Writing into an empty layer first gives it a plain template.
bool SetTextureStackParameter(x::texture& node, const x::string& name, const x::any& value, ObjectStack* stack);
// The same for an owner's stack, after the check of the name's range (below): a
// value outside it is refused with the warning that names the owner and the
// parameter (`shown`, the owner's name for it, when given).
bool SetTextureStackParameter(Object& owner, x::texture& node, const x::string& name, const x::any& value,
                              ObjectStack* stack, const x::string* shown = nullptr);
// The values a number or colour of the stack takes: "Color" and the layers' colours
// each channel from 0, "Offset X" ... "Scale Y" within +-1e6 (the texture
// coordinates), "Rotation" a turn in degrees, a "Weight" from 0; null for a name of
// no such number.
const Range* TextureStackParameterRange(const x::texture& node, const x::string& name);

// Empty handle: "Set Constant", "Set Bitmap", "Set Blend", "Set Combined", "Set
// Synthesis". A layered node: "Add Constant" ... "Add Synthesis", "./Texture-i/Remove"
// per layer, "Reset". Any other node: "Reset".
StringList ListTextureStackCommands(const x::iconnector<x::texture>& handle);
bool RunTextureStackCommand(x::iconnector<x::texture>& handle, const x::string& command);

// An empty handle receives a new plain template (kind 0).
void EnsureTextureHandle(x::iconnector<x::texture>& handle);

// The first component of a child path ("./Texture-0/Color" -> "Texture-0"); empty
// when the text has none.
x::string FirstPathComponent(const x::string& text);

// A new template of a kind in a new owning handle: a black constant, a bitmap with
// its defaults, a layered texture without layers; empty for any other kind.
x::iconnector<x::texture> NewTextureOfKind(std::int32_t kind);

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::TextureReference)
