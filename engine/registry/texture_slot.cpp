/*
 * Fills, empties, links and clones the texture module of a slot, driven by command text or by a
 * handle. The link functions check or add the owner's path and leave the work to the slot
 * functions. New modules come from the registry found through the object stack. Where a template
 * handle is passed, it only refers into the module that the slot owns, so it is released before
 * the slot changes.
 */
#include "engine/registry/texture_slot.h"

#include "engine/registry/linker.h"
#include "engine/registry/module_slot.h"

#include "core/object/objectpath.h"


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
    // The cast also gives null when no object was created, and deleting null does nothing. Every
    // refusal comes before the handles are touched, so the old texture stays in place.
    if (!texture) {
        delete created;
        return false;
    }
    // Assigning the slot may destroy the old module, so the reference into it has to go first. It
    // stays empty if the new module has no texture part.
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
        // Linker::none both starts the walk and ends it.
        for (int i = linker->NextModule(type_texture, Linker::none); i != Linker::none;
             i = linker->NextModule(type_texture, i))
            modules.push_back(x::string(linker->GetModuleName(i)));
    }
    StringList commands;
    AppendSlotCommands(commands, x::string(), modules, &current, !slot.empty());
    return commands;
}

x::string TextureLinkName(const x::iconnector<Texture>& slot, std::string_view path) {
    // An empty slot reads as the default texture, "Null Texture".
    return x::text_of(path) + slot->GetName();
}

bool LinkTextureChild(x::iconnector<Texture>& slot, std::string_view path, const x::string& name,
                      const Handle& child) {
    // The name is tested first, so a name for another child never reaches the slot, even with an
    // empty handle that would clear it.
    return x::begins_with(name.view(), path) && LinkTexture(slot, child);
}

bool LinkTexture(x::iconnector<Texture>& slot, const Handle& child) {
    if (child.empty()) {
        slot.release();
        return true;
    }
    auto* module = dynamic_cast<Texture*>(child.get());
    if (!module || module->GetModuleType() != type_texture) return false;
    // Sharing the block of the child's handle joins its reference count; a second owning handle
    // made from the bare pointer would count separately and delete the module twice.
    slot = x::iconnector<Texture>::from_block(child.block());
    return true;
}

StringList ListTextureLinkCommands(const x::iconnector<Texture>& slot, std::string_view path, ObjectStack* stack) {
    StringList names = ListTextureSlotCommands(slot, stack);
    return x::prefix_paths(names, x::text_of(path));
}

bool ExecuteTextureLinkCommand(x::iconnector<Texture>& slot, std::string_view path, const x::string& command,
                               ObjectStack* stack, x::iconnector<x::texture>& template_handle) {
    if (!x::begins_with(command.view(), path)) return false;
    return ExecuteTextureSlotCommand(slot, PathTail(command), stack, template_handle);
}

x::iconnector<Texture> CloneTextureLink(const x::iconnector<Texture>& slot) {
    if (slot.empty()) return x::iconnector<Texture>();
    Handle clone = slot->Clone();
    // The type is tested before the handle is cast, so a clone of another type gives an empty
    // link.
    if (clone.empty() || !dynamic_cast<Texture*>(clone.get())) return x::iconnector<Texture>();
    return x::iconnector_cast<Texture>(clone);
}

}  // namespace Oxel
