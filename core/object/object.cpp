/*
 * Gives every object operation its default body, so that a class can override a few primitives and
 * inherit the rest. Child access rests on GetChildCount, GetChildSlot and GetChildName; the
 * command and parameter searches rest on the name lists and the plain getters. Most path forms ask
 * this object first and, failing that, hand the remaining path to one named child, which repeats
 * the same step. The command and parameter forms share one descent helper that puts the current
 * object on the caller's stack before asking the child. The combined name lists walk the same tree
 * and build paths from the same normalised child names.
 */
#include "core/object/object.h"

#include "core/object/objectpath.h"
#include "core/object/objectstack.h"

#include <string_view>

namespace Oxel {

namespace {

// The object a handle holds; null for an empty handle or a block without an object.
Object* held(const Handle& h) { return h.empty() ? nullptr : h.get(); }

// An empty handle counts as type_object (0), the same as a plain object, so the type comparisons
// below need no separate case for empty slots.
int type_of(const Handle& h) {
    Object* o = held(h);
    return o ? o->GetModuleType() : type_object;
}

using x::begins_with;

// Descent shared by the path-addressed operations, after the local step did not
// answer: a path with a first component is handed, without that component, to the
// first child whose normalised name begins it, with this object pushed on the
// stack. An empty child slot is asked as a temporary plain object, which knows
// nothing. `ask` is called as ask(child, rest).
template <class Result, class Ask>
Result descend(const Object& self, const x::string& path, ObjectStack* stack, Result no_match, Ask ask) {
    std::string_view p = PathText(path);
    // A path without a first component ends the recursion here: it names something on this object,
    // and the local step has already failed to find it.
    if (!HasFirstComponent(p)) return no_match;
    StackLayer layer(stack, const_cast<Object*>(&self));
    unsigned count = self.GetChildCount();
    for (unsigned i = 0; i < count; ++i) {
        x::string name = self.GetChildName(i);
        // A child without a name cannot be addressed by a path, so it is passed over.
        if (name.empty()) continue;
        x::string normalized = NormalizeChildPath(name);
        if (!begins_with(p, PathText(normalized))) continue;
        // This local handle keeps a reference to the child while ask runs, even if the call
        // changes the slot it came from.
        Handle child = self.GetChild(i);
        Object plain;
        Object* target = held(child);
        // The first child that matches decides the result. If it answers no_match or false, later
        // children with the same name are not tried.
        return ask(target ? *target : plain, PathAfterChild(path, normalized));
    }
    return no_match;
}

// The combined name lists: this object's own names, then each child's complete
// list rewritten under the child's normalised name, depth first in child order.
template <class Own, class All>
StringList gather(Object& self, ObjectStack* stack, Own own, All all) {
    // The object's own names are collected before it is pushed, so own sees the caller's stack as
    // it was, while the children see this object on it.
    StringList result = own(self);
    StackLayer layer(stack, &self);
    unsigned count = self.GetChildCount();
    for (unsigned i = 0; i < count; ++i) {
        x::string name = self.GetChildName(i);
        // Skipping an unnamed child leaves out its whole subtree, since no path could lead to
        // those entries.
        if (name.empty()) continue;
        Handle child = self.GetChild(i);
        Object plain;
        Object* target = held(child);
        StringList names = all(target ? *target : plain);
        // The child's list already carries the prefixes of its own descendants, so each level adds
        // just one name and the full path grows from the innermost object outwards. Duplicate
        // entries are kept.
        x::prefix_paths(names, NormalizeChildPath(name));
        for (const x::string& n : names) result.push_back(n);
    }
    return result;
}

bool list_holds(const StringList& list, const x::string& name) {
    for (const x::string& entry : list)
        if (entry == name) return true;
    return false;
}

}  // namespace

// --- identity ---

int Object::GetModuleType() const { return type_object; }
x::string Object::GetModuleName() const { return x::string(); }
x::string Object::GetModuleVersion() const { return x::string(); }
x::string Object::GetModuleDescription() const { return x::string(); }

// --- life cycle ---

bool Object::Initialize() { return true; }
bool Object::Finish() { return true; }
bool Object::Reserved8() { return false; }
bool Object::Stop() { return false; }
bool Object::StopWithCallback(StopCallback, std::intptr_t) { return false; }
// The base refuses any change, in keeping with IsEnabled below, which answers true regardless.
bool Object::SetEnabled(bool) { return false; }
bool Object::IsEnabled() const { return true; }
float Object::GetProgress(x::string*) { return 0.0f; }
bool Object::IsVoid() const { return false; }
void Object::Update() {}
void Object::Compact() {}
Handle Object::Clone() const { return Handle(); }

// Update runs on the copy, not on this object. A class that does not override Clone yields an
// empty handle here, and the update is skipped.
Handle Object::CloneAndUpdate() const {
    Handle copy = Clone();
    if (Object* o = held(copy)) o->Update();
    return copy;
}

// --- children ---

unsigned Object::GetChildCount() const { return 0; }
Handle* Object::GetChildSlot(unsigned) { return nullptr; }

// Forwards to the non-const version so that a class overrides GetChildSlot alone. Such an override
// must not alter the object, because const callers reach it through this cast.
const Handle* Object::GetChildSlotConst(unsigned index) const {
    return const_cast<Object*>(this)->GetChildSlot(index);
}

// Answers a copy of the handle, so the caller may keep it after the slot changes; an index out of
// range gives an empty handle.
Handle Object::GetChild(unsigned index) const {
    const Handle* slot = GetChildSlotConst(index);
    return slot ? *slot : Handle();
}

Handle Object::FindChildHandle(const x::string& name, int type_filter) {
    int i = FindChild(name, type_filter);
    // The test must come before the cast: -1 as an unsigned index would become a huge slot number.
    if (i == -1) return Handle();
    Handle* slot = GetChildSlot(static_cast<unsigned>(i));
    return slot ? *slot : Handle();
}

bool Object::SetChildAt(unsigned index, const Handle& child) {
    Handle* slot = GetChildSlot(index);
    if (!slot) return false;
    // The new child must have the type of the present one. A slot holding a camera (12) refuses a
    // light (13) and also an empty handle (0), so clearing it takes RemoveChildAt; an empty slot
    // accepts only type 0.
    if (type_of(*slot) != type_of(child)) return false;
    *slot = child;
    return true;
}

// Finds the slot by handle instead of by index or name, and changes only the first one that holds
// old_child; further slots with the same handle keep it.
bool Object::ReplaceChild(const Handle& old_child, const Handle& new_child) {
    if (old_child.empty()) return false;
    if (type_of(old_child) != type_of(new_child)) return false;
    Handle keep_old = old_child;  // the argument may be the very slot that changes
    Handle keep_new = new_child;
    unsigned count = GetChildCount();
    for (unsigned i = 0; i < count; ++i) {
        Handle* slot = GetChildSlot(i);
        if (slot && *slot == keep_old) {
            *slot = keep_new;
            return true;
        }
    }
    return false;
}

// An empty slot has an empty name here, so name searches pass it over unless a class overrides
// this to name its slots.
x::string Object::GetChildName(unsigned index) const {
    Handle child = GetChild(index);
    Object* o = held(child);
    return o ? o->GetName() : x::string();
}

int Object::GetChildType(unsigned index) const { return type_of(GetChild(index)); }

x::array<Handle> Object::GetChildren() const {
    x::array<Handle> children;
    unsigned count = GetChildCount();
    for (unsigned i = 0; i < count; ++i) children.push_back(GetChild(i));
    return children;
}

// Unnamed children and empty slots add an empty text, so entry i belongs to slot i.
StringList Object::GetChildNames() const {
    StringList names;
    unsigned count = GetChildCount();
    for (unsigned i = 0; i < count; ++i) names.push_back(GetChildName(i));
    return names;
}

bool Object::SetChild(const x::string& name, const Handle& child, int type_filter) {
    // A child that is given overrides the caller's filter with its own type, so it can only take
    // the place of a child of that type. With an empty handle the caller's filter stands, and the
    // assignment clears the slot.
    if (!child.empty()) type_filter = type_of(child);
    int i = FindChild(name, type_filter);
    if (i == -1) return false;
    Handle* slot = GetChildSlot(static_cast<unsigned>(i));
    if (!slot) return false;
    *slot = child;
    return true;
}

bool Object::RemoveChild(const x::string& name, int type_filter) {
    int i = FindChild(name, type_filter);
    if (i == -1) return false;
    return RemoveChildAt(static_cast<unsigned>(i));
}

// Empties the slot but does not shrink the list: an object with three slots still reports three. A
// slot that was already empty also answers true.
bool Object::RemoveChildAt(unsigned index) {
    Handle* slot = GetChildSlot(index);
    if (!slot) return false;
    *slot = Handle();
    return true;
}

unsigned Object::RemoveAllChildren() {
    unsigned removed = 0;
    // Runs from the last slot to the first, so an override of RemoveChildAt that closes the gap
    // does not shift slots still to be visited. With a count of 3 it visits 2, 1, 0; with 0 the
    // body never runs.
    for (unsigned i = GetChildCount(); i-- > 0;)
        if (RemoveChildAt(i)) ++removed;
    return removed;
}

// Tests whether the given text begins with the child's name, not whether they are equal, so a
// longer path finds the child of its first component. The path forms below depend on this.
int Object::FindChild(const x::string& name_or_path, int type_filter) const {
    x::string wanted = NormalizeChildPath(name_or_path);
    std::string_view w = PathText(wanted);
    unsigned count = GetChildCount();
    for (unsigned i = 0; i < count; ++i) {
        x::string name = GetChildName(i);
        if (name.empty()) continue;
        if (!begins_with(w, PathText(NormalizeChildPath(name)))) continue;
        // On a type mismatch the search goes on, so a later child with a matching name and the
        // right type can still be found.
        if (type_filter == type_any || type_filter == GetChildType(i)) return static_cast<int>(i);
    }
    return -1;
}

bool Object::SetChildByPath(const x::string& path, const Handle& child, int type_filter) {
    if (SetChild(path, child, type_filter)) return true;
    if (!BeginsWithDotSlash(PathText(path))) return false;
    int i = FindChild(path, type_filter);
    if (i == -1) return false;
    x::string rest = PathAfterChild(path, NormalizeChildPath(GetChildName(static_cast<unsigned>(i))));
    Handle target = GetChild(static_cast<unsigned>(i));
    Object plain;
    Object* o = held(target);
    // An empty slot is stood in for by a plain object, which has no children and so answers false.
    return (o ? *o : plain).SetChildByPath(rest, child, type_filter);
}

bool Object::RemoveChildByPath(const x::string& path, int type_filter) {
    if (RemoveChild(path, type_filter)) return true;
    if (!BeginsWithDotSlash(PathText(path))) return false;
    int i = FindChild(path, type_filter);
    if (i == -1) return false;
    x::string rest = PathAfterChild(path, NormalizeChildPath(GetChildName(static_cast<unsigned>(i))));
    Handle target = GetChild(static_cast<unsigned>(i));
    Object plain;
    Object* o = held(target);
    return (o ? *o : plain).RemoveChildByPath(rest, type_filter);
}

// The filter is tested against the child at each level of the path, not just the last; type_any
// lets the search pass through children of any type.
Handle Object::GetChildByPath(const x::string& path, int type_filter) const {
    int i = FindChild(path, type_filter);
    if (i == -1) return Handle();
    x::string rest = PathAfterChild(path, NormalizeChildPath(GetChildName(static_cast<unsigned>(i))));
    Handle target = GetChild(static_cast<unsigned>(i));
    // Nothing is left of the path, so this child is the one asked for. The handle may itself be
    // empty when a class names its empty slots.
    if (rest.empty()) return target;
    Object plain;
    Object* o = held(target);
    return (o ? *o : plain).GetChildByPath(rest, type_filter);
}

// --- commands ---

StringList Object::GetCommandNames(ObjectStack*) { return StringList(); }

bool Object::HasCommand(const x::string& name, ObjectStack* stack) {
    return list_holds(GetCommandNames(stack), name);
}

bool Object::ExecuteCommand(const x::string&, ObjectStack*) { return false; }
x::string Object::GetCommandHelp(const x::string&, ObjectStack*) { return x::string(); }

StringList Object::GetAllCommandNames(ObjectStack* stack) {
    return gather(
        *this, stack, [stack](Object& o) { return o.GetCommandNames(stack); },
        [stack](Object& o) { return o.GetAllCommandNames(stack); });
}

bool Object::HasCommandByPath(const x::string& path, ObjectStack* stack) {
    if (HasCommand(path, nullptr)) return true;
    return descend(*this, path, stack, false,
                   [stack](Object& child, const x::string& rest) { return child.HasCommandByPath(rest, stack); });
}

bool Object::ExecuteCommandByPath(const x::string& command, ObjectStack* stack) {
    // False covers both an unknown command and one that failed, so a failed local command also
    // goes on to the descent, which answers false unless the text begins with a child's path.
    if (ExecuteCommand(command, stack)) return true;
    return descend(*this, command, stack, false, [stack](Object& child, const x::string& rest) {
        return child.ExecuteCommandByPath(rest, stack);
    });
}

x::string Object::GetCommandHelpByPath(const x::string& path, ObjectStack* stack) {
    // Existence is tested first because an empty help text cannot show whether the command is
    // missing; a known command without help answers empty here and does not descend.
    if (HasCommand(path, stack)) return GetCommandHelp(path, stack);
    return descend(*this, path, stack, x::string(), [stack](Object& child, const x::string& rest) {
        return child.GetCommandHelpByPath(rest, stack);
    });
}

// --- parameters ---

StringList Object::GetParameterNames(ObjectStack*) { return StringList(); }

bool Object::HasParameter(const x::string& name, ObjectStack* stack) {
    return list_holds(GetParameterNames(stack), name);
}

bool Object::GetParameter(const x::string&, x::any&, ObjectStack*) { return false; }
bool Object::SetParameter(const x::string&, const x::any&, ObjectStack*) { return false; }
x::string Object::GetParameterHelp(const x::string&, ObjectStack*) { return x::string(); }

// Derives the type by reading the value, so an unreadable parameter and an empty value both give
// 0. List parameters, whose values are object pointers, come out as 7 and not as their list code
// unless a class overrides this.
int Object::GetParameterType(const x::string& name, ObjectStack* stack) {
    x::any value;
    if (!GetParameter(name, value, stack)) return 0;
    return value.get_type();
}

ValueList Object::GetParameterChoices(const x::string&, ObjectStack*) { return ValueList(); }
bool Object::CheckParameter(const x::string&, ObjectStack*) { return true; }

StringList Object::GetAllParameterNames(ObjectStack* stack) {
    return gather(
        *this, stack, [stack](Object& o) { return o.GetParameterNames(stack); },
        [stack](Object& o) { return o.GetAllParameterNames(stack); });
}

bool Object::HasParameterByPath(const x::string& path, ObjectStack* stack) {
    if (HasParameter(path, stack)) return true;
    return descend(*this, path, stack, false, [stack](Object& child, const x::string& rest) {
        return child.HasParameterByPath(rest, stack);
    });
}

bool Object::GetParameterByPath(const x::string& path, x::any& value, ObjectStack* stack) {
    if (GetParameter(path, value, stack)) return true;
    return descend(*this, path, stack, false, [stack, &value](Object& child, const x::string& rest) {
        return child.GetParameterByPath(rest, value, stack);
    });
}

bool Object::SetParameterByPath(const x::string& path, const x::any& value, ObjectStack* stack) {
    if (SetParameter(path, value, stack)) return true;
    return descend(*this, path, stack, false, [stack, &value](Object& child, const x::string& rest) {
        return child.SetParameterByPath(rest, value, stack);
    });
}

x::string Object::GetParameterHelpByPath(const x::string& path, ObjectStack* stack) {
    if (HasParameter(path, stack)) return GetParameterHelp(path, stack);
    return descend(*this, path, stack, x::string(), [stack](Object& child, const x::string& rest) {
        return child.GetParameterHelpByPath(rest, stack);
    });
}

int Object::GetParameterTypeByPath(const x::string& path, ObjectStack* stack) {
    int type = GetParameterType(path, stack);
    // Code 0 serves as "no answer", so a local parameter holding an empty value also leads on to
    // the children.
    if (type != 0) return type;
    return descend(*this, path, stack, 0, [stack](Object& child, const x::string& rest) {
        return child.GetParameterTypeByPath(rest, stack);
    });
}

ValueList Object::GetParameterChoicesByPath(const x::string& path, ObjectStack* stack) {
    ValueList local = GetParameterChoices(path, stack);
    if (!local.empty()) return local;
    // The local list is empty at this point, so it doubles as the result when no child matches.
    return descend(*this, path, stack, local, [stack](Object& child, const x::string& rest) {
        return child.GetParameterChoicesByPath(rest, stack);
    });
}

// Unlike the other path forms, this one does not try the local object first: CheckParameter
// accepts unknown names by default, so a local call would answer true before any child was asked.
bool Object::CheckParameterByPath(const x::string& path, ObjectStack* stack) {
    if (!BeginsWithDotSlash(PathText(path))) return CheckParameter(path, stack);
    if (!HasFirstComponent(PathText(path))) return true;
    // A path whose first component matches no child fails the check, whereas an empty slot that
    // matches is asked as a plain object, which accepts any plain parameter name.
    return descend(*this, path, stack, false, [stack](Object& child, const x::string& rest) {
        return child.CheckParameterByPath(rest, stack);
    });
}

// --- quick-panel parameter groups ---

int Object::GetParameterGroupCount(int) { return 0; }
x::string Object::GetParameterGroupName(int, int) { return x::string(); }
int Object::GetGroupParameterCount(int, int) { return 0; }
// Answers row_none, a kind the panels skip.
int Object::GetGroupParameterKind(int, int, int) { return row_none; }
x::string Object::GetGroupParameterName(int, int, int) { return x::string(); }

// --- names ---

x::string Object::GetName() const {
    // Setting an empty name therefore brings back the module name.
    if (name_.data() && name_.length() != 0) return name_;
    return GetModuleName();
}

void Object::SetName(const x::string& name) { name_ = name; }

// Follows the same choice as GetName: once an instance name is set, the module name no longer
// matches.
bool Object::HasName(const x::string& name) const {
    if (!name_.empty()) return name_ == name;
    return GetModuleName() == name;
}

// Points at the stored instance name, without the fallback to the module name, so it is empty for
// an unnamed object. Writing through it bypasses SetName and any override of it.
x::string* Object::GetNameRef() { return &name_; }
const x::string* Object::GetNameRefConst() const { return &name_; }

}  // namespace Oxel
