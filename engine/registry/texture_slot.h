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
#include "core/shading/texture.h"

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

}  // namespace Oxel
