// What "Combined Intersection Modifier" and "Combined Acceptance Modifier" share:
// an ordered list of modifiers of the module's own kind held in a model's one slot
// of that kind. The list order is the order of evaluation, of the children, of the
// commands ("Add " + a module name, "Remove All", "./" + child + "/Remove", the
// children's own commands under their paths, and the unlisted "Fill Modifiers") and
// of the quick-panel groups (the children's groups, rows addressed by path).
//
// An empty entry reads as the kind's shared default ("Null ... Modifier"); where a
// child is looked up by name it is first filled with a new unnamed one. Render
// threads evaluate the children through typed views taken when the list changes, so
// a hit copies no handle and casts nothing; the copying accessors (GetChild,
// GetChildModifier) are for the editing side only.
//
// A modifier never becomes its own descendant: appending (or writing into a slot)
// a module that holds this one below it is refused, as evaluation, copies and group
// walks would otherwise recurse without end.
//
// A class M derives from CombinedModifier<M, Kind> (Kind an Oxel::IntersectionModifier
// or an Oxel::AcceptanceModifier) and gives the kind's evaluation over `children()`.
#pragma once

#include "core/kinds/module/module.h"
#include "core/object/objectstack.h"
#include "engine/registry/linker.h"
#include "engine/registry/module_slot.h"

#include <string_view>

namespace Oxel {

namespace combined {

// Splits "./" + child + "/" + rest: the child part, and the rest as the child is
// handed it ("./" + rest while the rest still holds a "/", else the rest alone).
// False when the text has no child part.
bool SplitChildPath(std::string_view text, x::string& child, x::string& rest);
// module + " #" + k: the names "Fill Modifiers" numbers instances with.
x::string NumberedName(const char* module, unsigned k);
// "Add " + every registered module of the type, in registry order, that no child
// is named after.
void AppendAddCommands(StringList& names, Linker& linker, int type, const StringList& child_names);

}  // namespace combined

template <class M, class Kind>
class CombinedModifier : public Module<M, Kind> {
    using Base = Module<M, Kind>;
    using KindHandle = x::iconnector<Kind>;

public:
    // One list entry: the handle that owns the child and the typed view render
    // threads read it through.
    struct Entry {
        Handle handle;
        TypedView<Kind> view;

        const Kind* read() const { return view.Read(handle); }
    };

    CombinedModifier() { this->SetName(this->GetModuleName()); }

    // --- evaluation support ---
    const x::array<Entry>& children() const { return list_; }

    bool IsVoid() const override {
        for (const Entry& e : list_)
            if (!e.read()->IsVoid()) return false;
        return true;
    }

    // --- copies ---
    Handle Clone() const override {
        M* copy = new M(static_cast<const M&>(*this));
        for (Entry& e : copy->list_) {
            e.handle = e.read()->Clone();
            e.view.Take(e.handle);
        }
        return Handle::owning(copy);
    }
    // The children's render copies, void ones dropped: nothing, the one copy itself,
    // or an unnamed combined module of them all.
    Handle CloneAndUpdate() const override {
        x::array<Handle> copies;
        for (const Entry& e : list_) {
            Handle c = e.read()->CloneAndUpdate();
            if (!c.empty()) copies.push_back(c);
        }
        if (copies.empty()) return Handle();
        if (copies.size() == 1) return copies[0];
        M* combined = new M;
        combined->SetName(x::string());
        for (const Handle& c : copies) combined->Append(c);
        return Handle::owning(combined);
    }

    // Removes every child that answers void, keeping the order of the others;
    // answers how many went.
    unsigned RemoveVoidChildren() {
        std::size_t removed = list_.remove_if([](const Entry& e) { return e.read()->IsVoid(); });
        list_.clear_tail();
        return static_cast<unsigned>(removed);
    }

    // --- the list as the object's children ---
    unsigned GetChildCount() const override { return static_cast<unsigned>(list_.size()); }
    Handle* GetChildSlot(unsigned index) override { return index < list_.size() ? &list_[index].handle : nullptr; }
    const Handle* GetChildSlotConst(unsigned index) const override {
        return index < list_.size() ? &list_[index].handle : nullptr;
    }
    x::string GetChildName(unsigned index) const override {
        return index < list_.size() ? list_[index].read()->GetName() : x::string();
    }
    bool SetChildAt(unsigned index, const Handle& child) override {
        if (WouldHoldItself(child)) return false;
        bool done = Base::SetChildAt(index, child);
        TakeViews();
        return done;
    }
    bool ReplaceChild(const Handle& old_child, const Handle& new_child) override {
        if (WouldHoldItself(new_child)) return false;
        bool done = Base::ReplaceChild(old_child, new_child);
        TakeViews();
        return done;
    }
    bool RemoveChildAt(unsigned index) override {
        if (index >= list_.size()) return false;
        list_.erase(index, 1);
        list_.clear_tail();
        return true;
    }
    // A module of this kind is appended whatever the name (scene files rebuild a
    // list so, in file order); anything else goes by path to the first child of
    // that name.
    bool SetChild(const x::string& name, const Handle& child, int type) override {
        if (HeldType(child) == this->GetModuleType()) {
            if (WouldHoldItself(child)) return false;
            Append(child);
            return true;
        }
        x::string child_name, rest;
        if (!combined::SplitChildPath(PathText(name), child_name, rest)) return false;
        Object* target = FindByName(child_name);
        return target && target->SetChild(rest, child, type);
    }

    // --- the child modifiers, as the modifier bases name them ---
    unsigned GetChildModifierCount() const override { return static_cast<unsigned>(list_.size()); }
    KindHandle GetChildModifier(unsigned index) const override {
        if (index >= list_.size() || !HeldOnly<Kind>(list_[index].handle)) return KindHandle();
        return x::iconnector_cast<Kind>(list_[index].handle);
    }

    // --- commands ---
    StringList GetCommandNames(ObjectStack* stack) override {
        StringList names;
        if (Linker* linker = StackLinker(stack)) {
            StringList child_names;
            for (const Entry& e : list_) child_names.push_back(e.read()->GetName());
            combined::AppendAddCommands(names, *linker, this->GetModuleType(), child_names);
        }
        names.push_back(x::string("Remove All"));
        for (const Entry& e : list_) {
            Kind* child = const_cast<Kind*>(e.read());
            x::string prefix = x::string("./") + child->GetName() + "/";
            StringList own = child->GetAllCommandNames(stack);
            x::prefix_paths(own, prefix);
            for (const x::string& n : own) names.push_back(n);
            names.push_back(prefix + "Remove");
        }
        return names;
    }
    // The command list already holds every child's commands under its path.
    StringList GetAllCommandNames(ObjectStack* stack) override { return GetCommandNames(stack); }

    bool ExecuteCommand(const x::string& command, ObjectStack* stack) override {
        std::string_view text = PathText(command);
        if (BeginsWithDotSlash(text)) {
            x::string child_name, rest;
            if (!combined::SplitChildPath(text, child_name, rest)) return false;
            long i = IndexByName(child_name);
            if (i < 0) return false;
            if (rest == "Remove") return RemoveChildAt(static_cast<unsigned>(i));
            return list_[static_cast<std::size_t>(i)].handle->ExecuteCommandByPath(rest, stack);
        }
        if (x::begins_with(text, "Add ")) {
            Linker* linker = StackLinker(stack);
            if (!linker) return false;
            int index = RegistryFind(*linker, x::text_of(text.substr(4)), this->GetModuleType());
            if (index == -1) return false;
            Object* created = RegistryCreate(*linker, index);
            if (!created) return false;
            Append(Handle::owning(created));
            return true;
        }
        if (text == "Remove All") {
            list_ = x::array<Entry>();
            return true;
        }
        if (text == "Fill Modifiers") {
            if (Linker* linker = StackLinker(stack)) Fill(*linker);
            return true;
        }
        return false;
    }

    // --- quick panel: the children's groups in list order ---
    int GetParameterGroupCount(int panel) override {
        int count = 0;
        for (const Entry& e : list_) count += Mutable(e)->GetParameterGroupCount(panel);
        return count;
    }
    x::string GetParameterGroupName(int group, int panel) override {
        Kind* child = ChildOfGroup(group, panel);
        return child ? child->GetParameterGroupName(group, panel) : x::string();
    }
    int GetGroupParameterCount(int group, int panel) override {
        Kind* child = ChildOfGroup(group, panel);
        return child ? child->GetGroupParameterCount(group, panel) : 0;
    }
    int GetGroupParameterKind(int group, int row, int panel) override {
        Kind* child = ChildOfGroup(group, panel);
        return child ? child->GetGroupParameterKind(group, row, panel) : row_none;
    }
    x::string GetGroupParameterName(int group, int row, int panel) override {
        Kind* child = ChildOfGroup(group, panel);
        if (!child) return x::string();
        StringList name;
        name.push_back(child->GetGroupParameterName(group, row, panel));
        return x::prefix_paths(name, x::string("./") + child->GetName() + "/")[0];
    }

protected:
    CombinedModifier(const CombinedModifier&) = default;

private:
    static Kind* Mutable(const Entry& e) { return const_cast<Kind*>(e.read()); }

    void Append(const Handle& child) {
        Entry e;
        e.handle = child;
        e.view.Take(e.handle);
        list_.push_back(e);
    }
    void TakeViews() {
        for (Entry& e : list_) e.view.Take(e.handle);
    }

    // The child that owns quick-panel group `group`, which becomes the child's own
    // group number; null past the last child's groups.
    Kind* ChildOfGroup(int& group, int panel) {
        if (group < 0) return nullptr;
        for (const Entry& e : list_) {
            int count = Mutable(e)->GetParameterGroupCount(panel);
            if (group < count) return Mutable(e);
            group -= count;
        }
        return nullptr;
    }

    // The first child named `name`, empty entries filled on the way; -1 for none.
    long IndexByName(const x::string& name) {
        for (std::size_t i = 0; i < list_.size(); ++i) {
            Entry& e = list_[i];
            if (e.handle.empty()) {
                FillSlot<Kind>(e.handle);
                e.view.Take(e.handle);
            }
            if (e.handle->GetName() == name) return static_cast<long>(i);
        }
        return -1;
    }
    Object* FindByName(const x::string& name) {
        long i = IndexByName(name);
        return i < 0 ? nullptr : list_[static_cast<std::size_t>(i)].handle.get();
    }

    // Whether `child` is this module or holds it somewhere below.
    bool WouldHoldItself(const Handle& child) const {
        int budget = 100000;
        return Reaches(HeldOnly<Kind>(child), budget);
    }
    bool Reaches(const Kind* node, int& budget) const {
        if (!node) return false;
        if (node == this) return true;
        // A tree too large to walk is taken as holding it.
        if (--budget < 0) return true;
        unsigned n = node->GetChildModifierCount();
        for (unsigned i = 0; i < n; ++i) {
            KindHandle below = node->GetChildModifier(i);
            if (!below.empty() && Reaches(below.get(), budget)) return true;
        }
        return false;
    }

    // For every module of this kind in registry order (this one's too): the children
    // made by it are numbered " #0", " #1", ... in list order, and one more is
    // appended, numbered next unless it is the first.
    void Fill(Linker& linker) {
        const int type = this->GetModuleType();
        for (int m = linker.NextModule(type, Linker::none); m != Linker::none; m = linker.NextModule(type, m)) {
            const char* module = linker.GetModuleName(m);
            unsigned k = 0;
            for (const Entry& e : list_)
                if (!e.handle.empty() && e.read()->GetModuleName() == module) Mutable(e)->SetName(combined::NumberedName(module, k++));
            Object* created = RegistryCreate(linker, m);
            if (!created) continue;
            if (k > 0) created->SetName(combined::NumberedName(module, k));
            Append(Handle::owning(created));
        }
    }

    x::array<Entry> list_;
};

}  // namespace Oxel
