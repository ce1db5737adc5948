#include "engine/module_slot.h"

#include "engine/scene.h"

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
int RegistryFind(Linker&, const x::string&, int) { return -1; }
Object* RegistryCreate(Linker&, int) { return nullptr; }
StringList RegistryModuleNames(Linker*, int) { return StringList(); }
Linker* HeldLinker(const x::iconnector<Linker>&) { return nullptr; }
Linker* EnsureLinker(x::iconnector<Linker>&) { return nullptr; }
const Scene* KernelActiveScene(Object*) { return x::default_instance<Scene>::get(); }

bool SetModuleFromRegistry(Handle& slot, Linker& linker, const x::string& name, int type) {
    int index = RegistryFind(linker, name, type);
    if (index == -1) return false;
    Object* object = RegistryCreate(linker, index);
    slot = object ? Handle::owning(object) : Handle();
    return true;
}

void AppendSlotCommands(StringList& list, const x::string& prefix, Linker* linker, int type,
                        const x::string& except, bool with_reset) {
    for (const x::string& name : RegistryModuleNames(linker, type))
        if (!(name == except)) list.push_back(prefix + "Set " + name);
    if (with_reset) list.push_back(prefix + "Reset");
}

}  // namespace Oxel
