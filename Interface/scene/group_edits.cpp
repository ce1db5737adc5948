/*
 * Moves members between a group's own list and the lists of groups inside it, with one template
 * per edit and thin overloads that choose subModels or subLights. Grouping tests the selection
 * first and changes lists afterwards, so a refusal leaves nothing half done. Members are
 * recognised by their handle's block, not by name or position.
 */
#include "Interface/scene/group_edits.h"

namespace {

template <class T>
using MemberList = x::array<Oxel::Handle> T::*;

// Whether `target` is `object` or lies below it. A nesting deeper than any scene
// builds counts as reaching, so a list that already loops is refused, not walked for ever.
template <class T>
bool reaches(const Oxel::Object* object, const Oxel::Object* target, MemberList<T> members, int depth = 0) {
    if (object == target || depth > 1000) return true;
    const auto* t = dynamic_cast<const T*>(object);
    // An object of another type has no such list, so the search ends here on this branch.
    if (!t) return false;
    for (const Oxel::Handle& m : t->*members)
        if (!m.empty() && reaches<T>(m.get(), target, members, depth + 1)) return true;
    return false;
}

// Builds a new list without the block, in the old order. Entries that repeat the block all go, and
// a block that is not listed changes nothing.
void remove_from(x::array<Oxel::Handle>& list, const void* block) {
    x::array<Oxel::Handle> kept;
    for (const Oxel::Handle& h : list)
        if (h.block() != block) kept.push_back(h);
    list = kept;
}

template <class T>
bool group_inside(T& parent, const x::array<x::iconnector<T>>& selected, const x::string& name,
                  MemberList<T> members) {
    // This pass ends before the first list is touched.
    for (const auto& m : selected)
        if (m.empty() || reaches<T>(m.get(), &parent, members)) return false;
    auto* group = new T;
    const Oxel::Handle made = Oxel::Handle::owning(group);
    for (const auto& m : selected) {
        // The handle in `selected` keeps the member alive between the two lists. With members A,
        // B, C, D and the selection D, B, the parent ends as A, C, group and the group holds D, B.
        remove_from(parent.*members, m.block());
        (group->*members).push_back(Oxel::Handle(m));
    }
    group->SetName(name);
    (parent.*members).push_back(made);
    return true;
}

template <class T>
void ungroup_inside(T& parent, const x::array<x::iconnector<T>>& selected, MemberList<T> members) {
    // The dissolved groups are held here, since leaving the parent's list could drop their last
    // handle before their members are copied.
    x::array<Oxel::Handle> dissolved;
    for (const auto& m : selected) {
        // An empty group stays where it is, as dissolving it would simply lose it.
        if (m.empty() || m.get() == &parent || (m.get()->*members).empty()) continue;
        remove_from(parent.*members, m.block());
        dissolved.push_back(Oxel::Handle(m));
    }
    // Runs after the removals: A, G(x, y), B with G selected becomes A, B, x, y.
    for (const Oxel::Handle& d : dissolved)
        for (const Oxel::Handle& inner : static_cast<T&>(*d).*members) (parent.*members).push_back(inner);
}

}  // namespace

bool GroupInsideGroup(Oxel::Model& group, const x::array<x::iconnector<Oxel::Model>>& selected, const x::string& name) {
    return group_inside(group, selected, name, &Oxel::Model::subModels);
}
bool GroupInsideGroup(Oxel::Light& group, const x::array<x::iconnector<Oxel::Light>>& selected, const x::string& name) {
    return group_inside(group, selected, name, &Oxel::Light::subLights);
}
void UngroupInsideGroup(Oxel::Model& group, const x::array<x::iconnector<Oxel::Model>>& selected) {
    ungroup_inside(group, selected, &Oxel::Model::subModels);
}
void UngroupInsideGroup(Oxel::Light& group, const x::array<x::iconnector<Oxel::Light>>& selected) {
    ungroup_inside(group, selected, &Oxel::Light::subLights);
}
