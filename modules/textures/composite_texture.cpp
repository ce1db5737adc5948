// The shared mechanism of the composite texture modules (see composite_texture.h).
#include "modules/textures/composite_texture.h"

#include "engine/registry/linker.h"
#include "engine/registry/module_slot.h"

namespace Oxel::composite {

x::iconnector<x::texture> PartOf(const Handle& link) {
    auto* module = HeldOnly<Texture>(link);
    const x::texture* part = module ? module->GetConstTexture() : nullptr;
    if (!part) return x::iconnector<x::texture>();
    return x::iconnector<x::texture>::referring(const_cast<x::texture*>(part));
}

void Fill(Handle& link) {
    if (link.empty()) link = Handle::owning(new Texture);
}

namespace {

// Depth-first over texture children; the budget bounds the walk of any tree that
// was joined into a cycle by other means.
bool reaches(const Object* node, const Object* target, int& budget) {
    if (node == target) return true;
    if (--budget < 0) return true;
    unsigned n = node->GetChildCount();
    for (unsigned i = 0; i < n; ++i) {
        Handle child = node->GetChild(i);
        if (child.empty() || child->GetModuleType() != type_texture) continue;
        if (reaches(child.get(), target, budget)) return true;
    }
    return false;
}

}  // namespace

bool Reaches(const Object* candidate, const Object* target) {
    int budget = 100000;
    return reaches(candidate, target, budget);
}

StringList AddCommands(ObjectStack* stack) {
    StringList names;
    Linker* linker = StackLinker(stack);
    if (!linker) return names;
    for (int i = linker->NextModule(type_texture, Linker::none); i != Linker::none;
         i = linker->NextModule(type_texture, i))
        names.push_back(x::string("Add ") + x::string(linker->GetModuleName(i)));
    return names;
}

Handle NewModule(const x::string& name, ObjectStack* stack) {
    Linker* linker = StackLinker(stack);
    if (!linker || name.empty()) return Handle();
    int index = linker->FindModule(name, type_texture);
    if (index == Linker::none) return Handle();
    Object* created = linker->NewObject(index);
    if (!created) return Handle();
    Handle module = Handle::owning(created);
    // A record of the texture type whose object is no texture module cannot be a layer.
    if (!dynamic_cast<Texture*>(created)) return Handle();
    return module;
}

}  // namespace Oxel::composite
