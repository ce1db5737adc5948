// What the scene objects that hold modules in named slots (models, lights, global
// settings, scenes, render settings) share: reading a slot as its module class,
// reaching the module registry through the object stack, and the "Set " / "Reset"
// vocabulary of a slot.
//
// Slots are plain object handles (x::iconnector<Oxel::Object>) so that the generic
// child operations can assign through them; the typed view is taken when reading.
#pragma once

#include "core/object/object.h"
#include "core/object/objectpath.h"
#include "core/object/objectstack.h"

#include <string_view>
#include <typeinfo>

namespace Oxel {

class Linker;

// The held object; null for an empty handle or a block without an object.
inline Object* HeldObject(const Handle& h) { return h.empty() ? nullptr : h.get(); }

// The module type of the held object; 0 (a plain object) for an empty handle.
inline int HeldType(const Handle& h) {
    Object* o = HeldObject(h);
    return o ? o->GetModuleType() : type_object;
}

// The held object as a T; T's shared default instance when the handle is empty or
// holds an object of another class, so readers never meet a null pointer.
template <class T>
T* HeldAs(const Handle& h) {
    if (T* t = dynamic_cast<T*>(HeldObject(h))) return t;
    return x::default_instance<T>::get();
}

// The held object as a T, or null.
template <class T>
T* HeldOnly(const Handle& h) {
    return dynamic_cast<T*>(HeldObject(h));
}

// A handle's object read as a T without a cast on every read. Take (set-up: before
// render threads read) records the object the handle holds, its exact class and the
// object as a T (HeldAs); Read answers the recorded T while the handle still holds an
// object of that class at that address, which a cast would turn into the same T, and
// casts again otherwise. So a handle changed after Take is still read right, only
// slower. Take writes only when its record is out of date: taking again a record that
// render threads read is a plain read.
template <class T>
class TypedView {
public:
    T* Read(const Handle& h) const {
        Object* o = HeldObject(h);
        if (typed_ && o == held_ && (!o || &typeid(*o) == type_)) return typed_;
        return Recast(h);
    }
    void Take(const Handle& h) {
        Object* o = HeldObject(h);
        const std::type_info* type = o ? &typeid(*o) : nullptr;
        if (typed_ && o == held_ && type == type_) return;
        typed_ = HeldAs<T>(h);
        held_ = o;
        type_ = type;
    }

private:
    // Out of line, so that a Read inlined at its callers keeps only the check.
    [[gnu::noinline]] static T* Recast(const Handle& h) { return HeldAs<T>(h); }

    Object* held_ = nullptr;
    const std::type_info* type_ = nullptr;
    T* typed_ = nullptr;  // null: nothing taken yet
};

// A new default T in a new owning handle; fills an empty slot (get_or_create for a
// slot typed as a plain object handle).
template <class T>
T* FillSlot(Handle& h) {
    if (h.empty()) {
        T* object = new T();
        h = Handle::owning(object);
        return object;
    }
    return HeldAs<T>(h);
}

// The makers of a list's entries: the class's shared default and a new instance.
template <class T>
Object* SharedDefaultOf() {
    return x::default_instance<T>::get();
}
template <class T>
Object* NewOf() {
    return new T();
}

// The registry the stack answers for "Linker" (an object-pointer value); null without
// a stack or without that answer.
Linker* StackLinker(ObjectStack* stack);

// The registry's index of the module of that name and type (FindModule), -1 for none.
int RegistryFind(Linker& linker, const x::string& name, int type);
// A new instance of the module at an index (NewObject), owned by the caller; null
// when the registry makes nothing.
Object* RegistryCreate(Linker& linker, int index);

// FindModule by name and type, then NewObject: the slot gets the new object in a new
// owning handle (empty when the registry makes nothing) and its old one is released.
// False, slot unchanged, when the registry has no such module.
bool SetModuleFromRegistry(Handle& slot, Linker& linker, const x::string& name, int type);

// The registry a handle holds, or the shared empty registry.
Linker* HeldLinker(const x::iconnector<Linker>& handle);
// The registry a handle holds, a new empty one stored first when it is empty.
Linker* EnsureLinker(x::iconnector<Linker>& handle);

// The registry's module names of a type, in its order; empty without a registry.
StringList RegistryModuleNames(Linker* linker, int type);

// The two commands of a module slot: "Set " + a module name puts a new module of
// that name into the slot, "Reset" (the whole text) empties it.
enum class SlotVerb { none, set, reset };
// Which of them the text is; the module name of a "Set " command goes to `module`.
SlotVerb ParseSlotCommand(std::string_view text, x::string& module);

// Appends prefix + "Set " + name for every name of `modules` that differs from
// `except` (null: none), then (when `with_reset`) prefix + "Reset".
void AppendSlotCommands(StringList& list, const x::string& prefix, const StringList& modules,
                        const x::string* except, bool with_reset);
// The same with the registry's module names of the type.
void AppendSlotCommands(StringList& list, const x::string& prefix, Linker* linker, int type,
                        const x::string& except, bool with_reset);

// Runs a slot command on the slot `find` answers for it: find(type) gives the slot
// (and the module type it holds) or null when the command names no slot of the
// object. "Set " asks the stack for its registry before looking for the slot and
// makes the module through it; "Reset" releases the slot. False, nothing changed,
// for any other text, without a registry, or when the registry has no such module.
template <class Find>
bool RunSlotCommand(SlotVerb verb, const x::string& module, ObjectStack* stack, Find&& find);
template <class Find>
bool RunSlotCommand(const x::string& text, ObjectStack* stack, Find&& find) {
    x::string module;
    SlotVerb verb = ParseSlotCommand(text.view(), module);
    return RunSlotCommand(verb, module, stack, find);
}

template <class Find>
bool RunSlotCommand(SlotVerb verb, const x::string& module, ObjectStack* stack, Find&& find) {
    int type = 0;
    switch (verb) {
    case SlotVerb::set: {
        Linker* linker = StackLinker(stack);
        if (!linker) return false;
        Handle* slot = find(type);
        return slot && SetModuleFromRegistry(*slot, *linker, module, type);
    }
    case SlotVerb::reset: {
        Handle* slot = find(type);
        if (!slot) return false;
        slot->release();
        return true;
    }
    default: return false;
    }
}

// An object with one module slot shown as its child under the module's name (a
// light's emittance, the global medium): the slot commands "./" + name + "/Set " +
// every other module of the type, and "./" + name + "/Reset". An empty slot shows
// the shared default of T and is filled with a new one when a command names it.
template <class T>
void AppendNamedSlotCommands(StringList& names, const Handle& slot, int type, ObjectStack* stack) {
    x::string name = HeldAs<T>(slot)->GetName();
    AppendSlotCommands(names, x::string("./") + name + "/", StackLinker(stack), type, name, true);
}
template <class T>
bool RunNamedSlotCommand(Handle& slot, int type, const x::string& command, ObjectStack* stack) {
    std::string_view text = command.view();
    if (!BeginsWithDotSlash(text)) return false;
    x::string component = x::text_of(FirstComponent(text));
    return RunSlotCommand(PathTail(command), stack, [&](int& held_type) -> Handle* {
        held_type = type;
        return FillSlot<T>(slot)->GetName() == component ? &slot : nullptr;
    });
}

}  // namespace Oxel
