/*
 * Links module slots to the registry: it parses and lists a slot's commands, finds the registry
 * through the object stack, and fills a slot by name. RunSlotCommand joins these steps, from
 * ParseSlotCommand over StackLinker to SetModuleFromRegistry. No state is kept here between calls.
 */
#include "engine/registry/module_slot.h"

#include "engine/registry/linker.h"

namespace Oxel {

Linker* StackLinker(ObjectStack* stack) {
    if (!stack) return nullptr;
    x::any value;
    if (!stack->GetParameterByPath(x::string("Linker"), value, nullptr)) return nullptr;
    // Checked before the pointer is read; the cast itself cannot check the class, so whoever
    // answers "Linker" must supply a Linker pointer.
    if (value.get_type() != x::value_type::pointer) return nullptr;
    return static_cast<Linker*>(value.get_pointer());
}

int RegistryFind(Linker& linker, const x::string& name, int type) { return linker.FindModule(name, type); }

Object* RegistryCreate(Linker& linker, int index) { return linker.NewObject(index); }

StringList RegistryModuleNames(Linker* linker, int type) {
    return linker ? linker->GetModuleNames(type) : StringList();
}

Linker* HeldLinker(const x::iconnector<Linker>& handle) { return handle.get(); }

Linker* EnsureLinker(x::iconnector<Linker>& handle) { return handle.get_or_create(); }

bool SetModuleFromRegistry(Handle& slot, Linker& linker, const x::string& name, int type) {
    int index = linker.FindModule(name, type);
    // Only -1 means not found; -2 to -9 are built-ins and go on to NewObject.
    if (index == -1) return false;
    Object* object = linker.NewObject(index);
    slot = object ? Handle::owning(object) : Handle();
    return true;
}

SlotVerb ParseSlotCommand(std::string_view text, x::string& module) {
    if (text == "Reset") return SlotVerb::reset;
    if (!x::begins_with(text, "Set ")) return SlotVerb::none;
    // "Set " with nothing after it still parses as set, with an empty name.
    module = x::text_of(text.substr(4));
    return SlotVerb::set;
}

void AppendSlotCommands(StringList& list, const x::string& prefix, const StringList& modules,
                        const x::string* except, bool with_reset) {
    for (const x::string& name : modules)
        if (!except || !(name == *except)) list.push_back(prefix + "Set " + name);
    if (with_reset) list.push_back(prefix + "Reset");
}

void AppendSlotCommands(StringList& list, const x::string& prefix, Linker* linker, int type,
                        const x::string& except, bool with_reset) {
    AppendSlotCommands(list, prefix, RegistryModuleNames(linker, type), &except, with_reset);
}

}  // namespace Oxel
