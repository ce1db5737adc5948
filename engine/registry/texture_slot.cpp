#include "engine/registry/texture_slot.h"

#include "engine/registry/linker.h"
#include "engine/registry/module_slot.h"

#include <string_view>

namespace Oxel {

bool ExecuteTextureSlotCommand(x::iconnector<Texture>& slot, const x::string& command, ObjectStack* stack,
                               x::iconnector<x::texture>& template_handle) {
    if (command == "Reset") {
        // The rendering part lets go first: it only refers into the module.
        template_handle.release();
        slot.release();
        return true;
    }
    std::string_view text = command.view();
    if (text.size() < 4 || text.compare(0, 4, "Set ") != 0) return false;
    Linker* linker = StackLinker(stack);
    if (!linker) return false;
    int index = linker->FindModule(x::string(text.data() + 4, static_cast<long>(text.size() - 4)), type_texture);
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
    StringList commands;
    if (Linker* linker = StackLinker(stack)) {
        // An empty slot reads as the default texture, "Null Texture".
        x::string current = slot->GetName();
        for (int i = linker->NextModule(type_texture, Linker::none); i != Linker::none;
             i = linker->NextModule(type_texture, i)) {
            x::string name(linker->GetModuleName(i));
            if (!(name == current)) commands.push_back(x::string("Set ") + name);
        }
    }
    if (!slot.empty()) commands.push_back(x::string("Reset"));
    return commands;
}

}  // namespace Oxel
