// The commands of a texture slot: the colour, radiance, bump or alpha input of a
// material, a light or a modifier. Every such slot offers "Set " + the display name
// of a texture module (the slot gets a new module of that name, with its defaults)
// and "Reset" (the slot is emptied). The modules' own command operations split the
// slot's path off the command and call these two.
//
// A slot is two handles: the slot handle owns the texture module, and the template
// handle lets the module's rendering part read the texture's x::texture part
// without owning it (the module's lifetime is the slot handle's alone).
#pragma once

#include "core/kinds/all.h"
#include "core/object/objectstack.h"
#include "core/shading/textures/texture.h"

#include <string_view>

namespace Oxel {

// "Reset" (the whole text) empties both handles and needs no stack; "Set " + name
// makes the module through the registry that the stack answers for "Linker". False,
// nothing changed, for any other text, an unknown name, or no registry.
bool ExecuteTextureSlotCommand(x::iconnector<Texture>& slot, const x::string& command, ObjectStack* stack,
                               x::iconnector<x::texture>& template_handle);

// "Set " + every texture module of the registry in its order, except the one the
// slot holds now, then "Reset" when the slot holds a texture. Without a registry on
// the stack only "Reset" can be offered.
StringList ListTextureSlotCommands(const x::iconnector<Texture>& slot, ObjectStack* stack);

// A slot seen as the child of its owner at a path ("./Radiance/", "./Texture/"):
// what lights, materials and modifiers answer for the texture they link. The path
// ends in "/"; a name or command addresses the slot when it begins with the whole
// path.

// The path followed by the linked module's name ("Null Texture" for an empty slot).
x::string TextureLinkName(const x::iconnector<Texture>& slot, std::string_view path);
// Links the texture module a handle holds (one more reference), or empties the slot
// for an empty handle. False, nothing changed, for a name that does not address the
// slot or an object that is not a texture module.
bool LinkTextureChild(x::iconnector<Texture>& slot, std::string_view path, const x::string& name,
                      const Handle& child);
// The same for an owner that has found the slot from the name itself.
bool LinkTexture(x::iconnector<Texture>& slot, const Handle& child);
// The slot's commands, each under the path.
StringList ListTextureLinkCommands(const x::iconnector<Texture>& slot, std::string_view path, ObjectStack* stack);
// A command under the path, given to the slot without its first component; false
// for any other text.
bool ExecuteTextureLinkCommand(x::iconnector<Texture>& slot, std::string_view path, const x::string& command,
                               ObjectStack* stack, x::iconnector<x::texture>& template_handle);
// The linked module's own clone, for a copy of the owner; empty for an empty slot or
// when the clone is no texture module.
x::iconnector<Texture> CloneTextureLink(const x::iconnector<Texture>& slot);

}  // namespace Oxel
