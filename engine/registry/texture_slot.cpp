#include "engine/registry/texture_slot.h"

#include "engine/registry/linker.h"
#include "engine/registry/module_slot.h"


namespace Oxel {

bool ExecuteTextureSlotCommand(x::iconnector<Texture>& slot, const x::string& command, ObjectStack* stack,
                               x::iconnector<x::texture>& template_handle) {
    x::string name;
    SlotVerb verb = ParseSlotCommand(command.view(), name);
    if (verb == SlotVerb::reset) {
        // The rendering part lets go first: it only refers into the module.
        template_handle.release();
        slot.release();
        return true;
    }
    if (verb != SlotVerb::set) return false;
    Linker* linker = StackLinker(stack);
    if (!linker) return false;
    int index = linker->FindModule(name, type_texture);
    if (index == Linker::none) return false;
    Object* created = linker->NewObject(index);
    // A record of the texture type whose object is no texture module cannot fill a
    // texture slot.
    Texture* texture = dynamic_cast<Texture*>(created);
    if (!texture) {
        delete created;
        return false;
    }
    template_handle.release();
    slot = x::iconnector<Texture>::owning(texture);
    const x::texture* part = texture->GetConstTexture();
    if (part) template_handle = x::iconnector<x::texture>::referring(const_cast<x::texture*>(part));
    return true;
}

StringList ListTextureSlotCommands(const x::iconnector<Texture>& slot, ObjectStack* stack) {
    StringList modules;
    x::string current;
    if (Linker* linker = StackLinker(stack)) {
        // An empty slot reads as the default texture, "Null Texture".
        current = slot->GetName();
        for (int i = linker->NextModule(type_texture, Linker::none); i != Linker::none;
             i = linker->NextModule(type_texture, i))
            modules.push_back(x::string(linker->GetModuleName(i)));
    }
    StringList commands;
    AppendSlotCommands(commands, x::string(), modules, &current, !slot.empty());
    return commands;
}

}  // namespace Oxel
