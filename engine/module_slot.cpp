#include "engine/module_slot.h"

namespace Oxel {

Linker* StackLinker(ObjectStack* stack) {
    if (!stack) return nullptr;
    x::any value;
    if (!stack->GetParameterByPath(x::string("Linker"), value, nullptr)) return nullptr;
    if (value.get_type() != x::value_type::pointer) return nullptr;
    return static_cast<Linker*>(value.get_pointer());
}

// The module registry is being written on its own branch; until it is merged no
// registry answers, so every "Set " fails and no module names are offered.
bool SetModuleFromRegistry(Handle&, Linker&, const x::string&, int) { return false; }

StringList RegistryModuleNames(Linker*, int) { return StringList(); }

void AppendSlotCommands(StringList& list, const x::string& prefix, Linker* linker, int type,
                        const x::string& except, bool with_reset) {
    for (const x::string& name : RegistryModuleNames(linker, type))
        if (!(name == except)) list.push_back(prefix + "Set " + name);
    if (with_reset) list.push_back(prefix + "Reset");
}

}  // namespace Oxel
