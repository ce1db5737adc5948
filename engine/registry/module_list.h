// Oxel::ModuleList: a list of modules with one active entry, as the kernel (ray
// tracers, scenes, ...), scenes (models, lights, cameras, instances) and render
// settings (ray tracers, estimators, environments, filters) hold them. The owner
// keeps the entries and the active handle; a ModuleList is a view on the two that
// answers the list's share of the owner's children, commands and "Active"
// parameter.
//
// The active handle may be typed (the kernel's are, so that render code reads them
// without a cast) or a plain object handle: it is only ever set from an entry's
// block. Entries may be empty slots (the generic child removal clears a slot
// without shortening its list): they read as the list's fallback object, the
// shared default of its class.
#pragma once

#include "core/object/object.h"
#include "core/object/parameters.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"

#include <cstddef>
#include <string_view>

namespace Oxel {

class Linker;

// A list command, the text after the list's prefix: "Add " + a module name, or
// "./" + entry + "/Make Active" or "/Remove".
enum class ListVerb { none, add, make_active, remove };
struct ListCommand {
    ListVerb verb = ListVerb::none;
    x::string name;  // the module or the entry
};
// With `whole_path` the entry is everything between "./" and the verb, so that a
// deeper path ("./Room/Models/Box/Make Active") names no entry of a list whose
// entries hold lists of their own; otherwise it is the first component.
ListCommand ParseListCommand(std::string_view rest, bool whole_path);

// Appends prefix + "Add " + every module name no entry answers to (every name with
// `offer_present`), in the given order.
template <class List>
void AppendAddCommands(StringList& names, const List& list, const x::string& prefix, const StringList& modules,
                       bool offer_present = false) {
    for (const x::string& module : modules)
        if (offer_present || list.Find(module) < 0) names.push_back(prefix + "Add " + module);
}

// Several lists shown as one run of children: `count` lists, list k's entries being
// entries(k). Locate turns a position in the run into a list and an index within
// it; false (i reduced by the run's length) past its end.
template <class Entries>
std::size_t CountEntries(unsigned count, Entries&& entries) {
    std::size_t n = 0;
    for (unsigned k = 0; k < count; ++k) n += entries(k).size();
    return n;
}
template <class Entries>
bool LocateEntry(unsigned count, Entries&& entries, std::size_t& i, unsigned& list) {
    for (list = 0; list < count; ++list) {
        std::size_t n = entries(list).size();
        if (i < n) return true;
        i -= n;
    }
    return false;
}

// Registry access for Add, so that this header needs no registry header.
int ListRegistryFind(const Linker& registry, const x::string& name, int type);
Object* ListRegistryCreate(const Linker& registry, int index);

template <class Active>
class ModuleList {
public:
    ModuleList(x::array<Handle>& entries, Active& active, const Object& fallback)
        : entries_(entries), active_(active), fallback_(fallback) {}

    x::array<Handle>& Entries() const { return entries_; }
    Active& ActiveHandle() const { return active_; }

    // Entry i's object, or the fallback for an empty slot.
    const Object& Entry(std::size_t i) const { return Read(entries_[i].block()); }
    // The active object, or the fallback; never creates anything, so render threads
    // may read it.
    const Object& ActiveObject() const { return Read(active_.block()); }

    // The first entry that answers to the name, -1 for none.
    long Find(const x::string& name) const {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (Entry(i).HasName(name)) return static_cast<long>(i);
        return -1;
    }
    // That entry's handle, or an empty one.
    Handle Named(const x::string& name) const {
        long i = Find(name);
        return i < 0 ? Handle() : entries_[static_cast<std::size_t>(i)];
    }

    // The new reference is taken before the old one goes: activating the active
    // module again changes no count.
    void Activate(const Handle& module) const { active_ = Active::from_block(module.block()); }
    void ActivateFirstIfNone() const {
        if (!entries_.empty() && active_.empty()) Activate(entries_[0]);
    }
    void Append(const Handle& child) const {
        entries_.push_back(child);
        ActivateFirstIfNone();
    }

    // A new module of that name and type from the registry joins the list. False when
    // an entry already answers to the name, without a registry, or when the registry
    // makes no such module.
    bool Add(const Linker* registry, const x::string& name, int type) const {
        if (Find(name) >= 0 || !registry) return false;
        int index = ListRegistryFind(*registry, name, type);
        if (index == -1) return false;
        Object* created = ListRegistryCreate(*registry, index);
        if (!created) return false;
        Append(Handle::owning(created));
        return true;
    }

    // Erases entry i (the active handle emptied first when it is that entry), then
    // makes the first entry active when none is. With `release_now` the object goes at
    // once; otherwise the erase leaves a handle behind the count until the owner
    // compacts.
    void Remove(std::size_t i, bool release_now) const {
        if (entries_[i].block() == active_.block()) active_.release();
        entries_.erase(i, 1);
        if (release_now) entries_.clear_tail();
        ActivateFirstIfNone();
    }

    // Runs "Add", "Make Active" or "Remove"; false for any other verb and for an entry
    // no name finds. Make Active goes through `activate`, so an owner may log it.
    template <class Activate>
    bool Run(const ListCommand& command, const Linker* registry, int type, bool release_now,
             Activate&& activate) const {
        if (command.verb == ListVerb::add) return Add(registry, command.name, type);
        if (command.verb == ListVerb::none) return false;
        long i = Find(command.name);
        if (i < 0) return false;
        std::size_t at = static_cast<std::size_t>(i);
        if (command.verb == ListVerb::make_active) return activate(entries_[at]);
        Remove(at, release_now);
        return true;
    }
    bool Run(const ListCommand& command, const Linker* registry, int type, bool release_now) const {
        return Run(command, registry, type, release_now, [this](const Handle& h) {
            Activate(h);
            return true;
        });
    }

    // prefix + entry + "/Make Active" and "/Remove" for every entry.
    void AppendEntryCommands(StringList& names, const x::string& prefix) const {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            x::string entry = prefix + Entry(i).GetName();
            names.push_back(entry + "/Make Active");
            names.push_back(entry + "/Remove");
        }
    }

private:
    // Handles of every class share one block layout and an engine object starts with
    // its Object part, so the held pointer reads as one.
    const Object& Read(const x::connector_block* block) const {
        return block && block->object ? *static_cast<const Object*>(block->object) : fallback_;
    }

    x::array<Handle>& entries_;
    Active& active_;
    const Object& fallback_;
};

// A list an object holds as two members, as scenes and render settings do.
template <class Owner>
struct ModuleListInfo {
    const char* name;       // "Ray Tracers"
    const char* prefix;     // child-name and command prefix, "./Ray Tracers/"
    const char* parameter;  // the active entry's parameter, "./Ray Tracers/Active"
    int type;               // the module type the list holds
    x::array<Handle> Owner::*entries;
    Handle Owner::*active;
    Object* (*shared_default)();  // what an empty slot reads as
    Object* (*create)();          // a new default object of the list's class

    ModuleList<Handle> On(Owner& owner) const {
        return ModuleList<Handle>(owner.*entries, owner.*active, *shared_default());
    }
    // Only the reading operations may be used on a list of a const owner.
    ModuleList<Handle> On(const Owner& owner) const { return On(const_cast<Owner&>(owner)); }

    // The "Active" parameter: the name of the active entry. Reading it gives an empty
    // active handle a default object that no list holds, so even its type is read;
    // setting it picks the first entry that answers to the name, or empties the
    // handle when none does.
    Parameter<Owner> ActiveParameter() const {
        const ModuleListInfo* info = this;
        return param<Owner>(
            parameter, typed_by_value, "",
            [info](Owner& o, x::any& v) {
                Handle& a = o.*info->active;
                if (a.empty()) a = Handle::owning(info->create());
                v = info->On(o).ActiveObject().GetName();
            },
            [info](Owner& o, const x::any& v) {
                if (v.get_type() != x::value_type::string) return false;
                info->On(o).Activate(info->On(o).Named(v.get_string()));
                return true;
            });
    }
};

// The entries of an owner's lists as one run of children, in the lists' order.
template <class Owner>
std::size_t CountEntries(const Owner& owner, const ModuleListInfo<Owner>* lists, unsigned count) {
    return CountEntries(count, [&](unsigned k) -> const x::array<Handle>& { return owner.*lists[k].entries; });
}
template <class Owner>
bool LocateEntry(const Owner& owner, const ModuleListInfo<Owner>* lists, unsigned count, std::size_t& i,
                 unsigned& list) {
    return LocateEntry(count, [&](unsigned k) -> const x::array<Handle>& { return owner.*lists[k].entries; }, i,
                       list);
}

}  // namespace Oxel
