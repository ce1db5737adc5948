// The object interface: plain and named objects, child slots, and the path descent
// through a tree of objects declared with parameter tables.
#include "core/kinds/all.h"
#include "core/object/object.h"
#include "core/object/objectstack.h"
#include "core/object/parameters.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using Oxel::Handle;
using Oxel::Object;
using Oxel::ObjectStack;
using Oxel::StringList;

void expect_list(const StringList& got, std::initializer_list<const char*> want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    std::size_t i = 0;
    for (const char* w : want) EXPECT_STREQ(got[i++].c_str(), w) << what << " entry " << i - 1;
}

Handle make(Object* object) { return Handle::owning(object); }

// An object with numbered child slots; slot `missing` has no slot at all.
class Holder : public Object {
public:
    explicit Holder(unsigned count = 0, int missing = -1, const char* module_name = "")
        : slots_(count, 0), missing_(missing), module_name_(module_name) {}
    x::string GetModuleName() const override { return x::string(module_name_); }
    unsigned GetChildCount() const override { return static_cast<unsigned>(slots_.size()); }
    Handle* GetChildSlot(unsigned i) override {
        if (i >= slots_.size() || static_cast<int>(i) == missing_) return nullptr;
        return &slots_[i];
    }
    Handle& slot(unsigned i) { return slots_[i]; }

    x::array<Handle> slots_;
    int missing_;
    const char* module_name_;
};

TEST(Object, PlainObjectIsInert) {
    Object o;
    EXPECT_EQ(o.GetModuleType(), 0);
    EXPECT_TRUE(o.GetModuleName().empty());
    EXPECT_TRUE(o.GetModuleVersion().empty());
    EXPECT_TRUE(o.GetModuleDescription().empty());
    EXPECT_TRUE(o.GetName().empty());
    EXPECT_EQ(o.GetChildCount(), 0u);
    EXPECT_TRUE(o.IsEnabled());
    EXPECT_FALSE(o.SetEnabled(false));
    EXPECT_TRUE(o.IsEnabled());
    EXPECT_TRUE(o.Initialize());
    EXPECT_TRUE(o.Finish());
    EXPECT_FALSE(o.Stop());
    EXPECT_FALSE(o.StopWithCallback(nullptr, 0));
    EXPECT_FALSE(o.Reserved8());
    x::string status("untouched");
    EXPECT_EQ(o.GetProgress(&status), 0.0f);
    EXPECT_STREQ(status.c_str(), "untouched");
    EXPECT_TRUE(o.CheckParameter("anything", nullptr));
    EXPECT_TRUE(o.Clone().empty());
    EXPECT_TRUE(o.CloneAndUpdate().empty());
    EXPECT_EQ(o.RemoveAllChildren(), 0u);
    EXPECT_FALSE(o.IsVoid());
    x::any v(3);
    EXPECT_FALSE(o.GetParameter("x", v, nullptr));
    EXPECT_EQ(v.get_integer(), 3);  // untouched
    EXPECT_EQ(o.GetParameterGroupCount(0), 0);
    EXPECT_EQ(o.GetGroupParameterKind(0, 0, 0), 0);

    // An empty object handle reads as the shared plain object.
    Handle empty;
    EXPECT_EQ(empty.get(), x::default_instance<Object>::get());
    EXPECT_EQ(empty->GetModuleType(), 0);
}

TEST(Object, NamedObjectFallsBackToTheModuleName) {
    Holder box(0, -1, "Triangular Mesh");
    box.SetName("Box");
    EXPECT_STREQ(box.GetName().c_str(), "Box");
    EXPECT_TRUE(box.HasName("Box"));
    EXPECT_FALSE(box.HasName("Triangular Mesh"));
    EXPECT_FALSE(box.HasName("Bo"));
    box.SetName("");
    EXPECT_STREQ(box.GetName().c_str(), "Triangular Mesh");
    EXPECT_TRUE(box.HasName("Triangular Mesh"));
    EXPECT_FALSE(box.HasName(""));
    EXPECT_EQ(box.GetNameRef(), box.GetNameRefConst());

    // Copying an object copies its name.
    Holder other(0, -1, "Triangular Mesh");
    other.SetName("Copy me");
    Object copy(other);
    EXPECT_STREQ(copy.GetName().c_str(), "Copy me");
}

// An object with fixed command and parameter names, to show that names match whole.
class Fixed : public Holder {
public:
    explicit Fixed(const char* module_name = "") : Holder(0, -1, module_name) {}
    StringList GetCommandNames(ObjectStack*) override {
        StringList l;
        l.push_back("Render");
        return l;
    }
    StringList GetParameterNames(ObjectStack*) override {
        StringList l;
        l.push_back("Width");
        return l;
    }
};

TEST(Object, NamesMatchWholeEntries) {
    Fixed f;
    EXPECT_TRUE(f.HasCommand("Render", nullptr));
    EXPECT_FALSE(f.HasCommand("Rend", nullptr));
    EXPECT_FALSE(f.HasCommand("Render ", nullptr));
    EXPECT_TRUE(f.HasParameter("Width", nullptr));
    EXPECT_FALSE(f.HasParameter("Wid", nullptr));
    EXPECT_FALSE(f.HasParameter("width", nullptr));
    // Listed, but GetParameter rejects it: the type is 0.
    EXPECT_EQ(f.GetParameterType("Width", nullptr), 0);
}

TEST(Object, ChildSlots) {
    Holder h(3, 1);  // slot 1 is missing
    Handle material = make(new Oxel::Material);
    Handle texture = make(new Oxel::Texture);

    // The empty slot reads as a plain object and stays empty.
    EXPECT_EQ(h.GetChildType(0), 0);
    EXPECT_TRUE(h.GetChildName(0).empty());
    EXPECT_TRUE(h.slot(0).empty());

    // SetChildAt checks the type against what the slot holds.
    EXPECT_FALSE(h.SetChildAt(0, material));
    EXPECT_TRUE(h.slot(0).empty());
    EXPECT_TRUE(h.SetChildAt(0, Handle()));
    EXPECT_TRUE(h.slot(0).empty());
    EXPECT_FALSE(h.SetChildAt(1, Handle()));  // no slot
    EXPECT_FALSE(h.SetChildAt(7, Handle()));

    h.slot(2) = material;
    EXPECT_EQ(material.word(), 10u);
    EXPECT_FALSE(h.SetChildAt(2, texture));  // material slot, texture handle
    EXPECT_TRUE(h.slot(2) == material);
    Handle material2 = make(new Oxel::Material);
    EXPECT_TRUE(h.SetChildAt(2, material2));
    EXPECT_TRUE(h.slot(2) == material2);
    EXPECT_EQ(material.word(), 6u);  // released by the slot

    // ReplaceChild: same type, found by control block.
    EXPECT_FALSE(h.ReplaceChild(Handle(), material));
    EXPECT_FALSE(h.ReplaceChild(material2, texture));
    EXPECT_FALSE(h.ReplaceChild(material, material2));  // material is in no slot
    EXPECT_TRUE(h.ReplaceChild(material2, material));
    EXPECT_TRUE(h.slot(2) == material);
    EXPECT_TRUE(h.ReplaceChild(h.slot(2), material2));  // the argument is the slot itself
    EXPECT_TRUE(h.slot(2) == material2);

    EXPECT_EQ(h.GetChildType(2), Oxel::type_material);
    EXPECT_STREQ(h.GetChildName(2).c_str(), "Null Material");
    EXPECT_TRUE(h.GetChild(2) == material2);
    EXPECT_TRUE(h.GetChild(1).empty());
    EXPECT_TRUE(h.GetChild(9).empty());
    expect_list(h.GetChildNames(), {"", "", "Null Material"}, "child names");
    {
        x::array<Handle> children = h.GetChildren();
        ASSERT_EQ(children.size(), 3u);
        EXPECT_TRUE(children[0].empty());
        EXPECT_TRUE(children[2] == material2);
        EXPECT_EQ(material2.word(), 14u);  // the slot and the list hold it too
    }

    // Found by name and type.
    EXPECT_EQ(h.FindChild("Null Material", 28), 2);
    EXPECT_EQ(h.FindChild("Null Material", Oxel::type_material), 2);
    EXPECT_EQ(h.FindChild("Null Material", Oxel::type_texture), -1);
    EXPECT_EQ(h.FindChild("./Null Material/Colour", 28), 2);
    EXPECT_EQ(h.FindChild("Null Mat", 28), -1);
    EXPECT_TRUE(h.FindChildHandle("Null Material", 28) == material2);

    // Three slots of which one is missing: two removals answer true.
    h.slot(0) = texture;
    EXPECT_EQ(h.RemoveAllChildren(), 2u);
    EXPECT_TRUE(h.slot(0).empty());
    EXPECT_TRUE(h.slot(2).empty());
    EXPECT_EQ(material2.word(), 6u);
    EXPECT_FALSE(h.RemoveChildAt(1));
    EXPECT_TRUE(h.RemoveChildAt(0));  // true also when already empty
}

TEST(Object, SetAndRemoveChildByName) {
    Holder h(2);
    Handle a = make(new Holder(1, -1, "a"));
    h.slot(0) = a;
    Handle texture = make(new Oxel::Texture);
    // SetChild takes the type filter from the new object: a texture replaces no holder.
    EXPECT_FALSE(h.SetChild("a", texture, 28));
    // An empty handle with the matching filter clears the slot.
    EXPECT_TRUE(h.SetChild("a", Handle(), 28));
    EXPECT_TRUE(h.slot(0).empty());
    h.slot(0) = a;
    EXPECT_FALSE(h.RemoveChild("b", 28));
    EXPECT_TRUE(h.RemoveChild("a", 28));
    EXPECT_TRUE(h.slot(0).empty());
}

// --- a tree three levels deep, declared with tables ---

// Records the stack it was asked with, to see what the descent pushes.
struct StackProbe {
    std::size_t depth = 0;
    Object* top = nullptr;
    void record(ObjectStack* s) {
        depth = s ? s->size() : 0;
        top = s ? s->top() : nullptr;
    }
};

class Blades : public Oxel::Declared<Blades> {
public:
    x::string GetModuleName() const override { return x::string("Blades"); }
    static const Oxel::ParameterTable<Blades>& Parameters() {
        static const Oxel::ParameterTable<Blades> table = {
            Oxel::param<Blades>(
                "Count", x::value_type::integer, "Number of aperture blades",
                [](Blades& b, x::any& v, ObjectStack* s) {
                    b.probe.record(s);
                    v = b.count;
                },
                [](Blades& b, const x::any& v) {
                    if (v.get_integer() < 3) return false;
                    b.count = v.get_integer();
                    return true;
                }),
        };
        return table;
    }
    static const Oxel::CommandTable<Blades>& Commands() {
        static const Oxel::CommandTable<Blades> table = {
            Oxel::command<Blades>("Reset", "Back to six blades", [](Blades& b) { b.count = 6; }),
            Oxel::command<Blades>("Load ", "Reads a blade file", [](Blades& b, const x::string& file) {
                b.loaded = file;
                return true;
            }),
        };
        return table;
    }
    int count = 6;
    x::string loaded;
    StackProbe probe;
};

class Lens : public Oxel::Declared<Lens, Holder> {
public:
    Lens() : Declared(1) { slot(0) = make(blades = new Blades); }
    x::string GetModuleName() const override { return x::string("Lens"); }
    static const Oxel::ParameterTable<Lens>& Parameters() {
        static const Oxel::ParameterTable<Lens> table = {
            Oxel::value("Radius", &Lens::radius, "Aperture radius"),
        };
        return table;
    }
    float radius = 0.5f;
    Blades* blades;
};

class Rig : public Oxel::Declared<Rig, Holder> {
public:
    Rig() : Declared(2) {
        slot(0) = make(lens = new Lens);
        // slot 1 stays empty: its name is empty, so no path reaches it.
    }
    x::string GetModuleName() const override { return x::string("Rig"); }
    static const Oxel::ParameterTable<Rig>& Parameters() {
        static const Oxel::ParameterTable<Rig> table = {
            Oxel::value("Width", &Rig::width, "Image width in pixels"),
            Oxel::value("Height", &Rig::height, "Image height in pixels"),
        };
        return table;
    }
    int width = 640, height = 480;
    Lens* lens;
};

TEST(ObjectPaths, NestedTreeAnswersByPath) {
    Object kernel;  // the stack's own layer, as a script's stack holds the kernel
    ObjectStack stack(&kernel);
    Rig rig;
    Blades& blades = *rig.lens->blades;

    // Every operation leaves the stack as it found it, failing ones included.
    auto same_depth = [&](const char* what) { EXPECT_EQ(stack.size(), 1u) << what; };

    x::any v;
    ASSERT_TRUE(rig.GetParameterByPath("./Lens/Blades/Count", v, &stack));
    EXPECT_EQ(v.get_integer(), 6);
    // While Blades answered, the stack held the kernel, the rig and the lens.
    EXPECT_EQ(blades.probe.depth, 3u);
    EXPECT_EQ(blades.probe.top, rig.lens);
    same_depth("get");

    ASSERT_TRUE(rig.SetParameterByPath("./Lens/Blades/Count", x::any(9), &stack));
    EXPECT_EQ(blades.count, 9);
    same_depth("set");
    EXPECT_FALSE(rig.SetParameterByPath("./Lens/Blades/Count", x::any(2), &stack));  // refused by the setter
    EXPECT_EQ(blades.count, 9);
    same_depth("refused set");

    ASSERT_TRUE(rig.SetParameterByPath("./Lens/Radius", x::any(2.5f), &stack));
    EXPECT_EQ(rig.lens->radius, 2.5f);
    ASSERT_TRUE(rig.SetParameterByPath("Width", x::any(800), &stack));
    EXPECT_EQ(rig.width, 800);

    EXPECT_EQ(rig.GetParameterTypeByPath("./Lens/Blades/Count", &stack), x::value_type::integer);
    EXPECT_EQ(rig.GetParameterTypeByPath("./Lens/Radius", &stack), x::value_type::real);
    EXPECT_STREQ(rig.GetParameterHelpByPath("./Lens/Blades/Count", &stack).c_str(), "Number of aperture blades");
    EXPECT_TRUE(rig.HasParameterByPath("./Lens/Blades/Count", &stack));
    same_depth("queries");

    ASSERT_TRUE(rig.ExecuteCommandByPath("./Lens/Blades/Reset", &stack));
    EXPECT_EQ(blades.count, 6);
    EXPECT_TRUE(rig.HasCommandByPath("./Lens/Blades/Reset", &stack));
    EXPECT_STREQ(rig.GetCommandHelpByPath("./Lens/Blades/Reset", &stack).c_str(), "Back to six blades");
    ASSERT_TRUE(rig.ExecuteCommandByPath("./Lens/Blades/Load blades.txt", &stack));
    EXPECT_STREQ(blades.loaded.c_str(), "blades.txt");
    same_depth("commands");

    // Failing cases.
    for (const char* path : {"./Lens/Blades/Colour", "./Lens/Blade/Count", "./Lens", "./Lenses/Radius",
                             "Radius", "./Len/Radius", "./Lens/Blades", ""}) {
        x::any w;
        EXPECT_FALSE(rig.GetParameterByPath(path, w, &stack)) << path;
        EXPECT_EQ(w.get_type(), 0) << path;
        EXPECT_FALSE(rig.SetParameterByPath(path, x::any(1), &stack)) << path;
        EXPECT_FALSE(rig.ExecuteCommandByPath(path, &stack)) << path;
        EXPECT_EQ(rig.GetParameterTypeByPath(path, &stack), 0) << path;
        EXPECT_TRUE(rig.GetParameterHelpByPath(path, &stack).empty()) << path;
        EXPECT_TRUE(rig.GetParameterChoicesByPath(path, &stack).empty()) << path;
        same_depth(path);
    }

    // Without a stack the descent works the same and pushes nothing.
    ASSERT_TRUE(rig.GetParameterByPath("./Lens/Blades/Count", v, nullptr));
    EXPECT_EQ(blades.probe.depth, 0u);

    // The combined lists: own names first, then each child's subtree.
    expect_list(rig.GetAllParameterNames(&stack), {"Width", "Height", "./Lens/Radius", "./Lens/Blades/Count"},
                "all parameters");
    expect_list(rig.GetAllCommandNames(&stack), {"./Lens/Blades/Reset", "./Lens/Blades/Load "}, "all commands");
    same_depth("lists");
    expect_list(rig.GetChildNames(), {"Lens", ""}, "children");
}

// Takes every command and keeps the text it was given.
class Recorder : public Holder {
public:
    explicit Recorder(const char* name) : Holder(0, -1, name) {}
    bool ExecuteCommand(const x::string& text, ObjectStack*) override {
        last = text;
        return true;
    }
    x::string last;
};

TEST(ObjectPaths, CommandTextsKeepTheirSlashes) {
    Holder h(1);
    Recorder* child = new Recorder("Child");
    h.slot(0) = make(child);
    // A rest that still holds a "/" is handed on with "./" in front of it.
    ASSERT_TRUE(h.ExecuteCommandByPath("./Child/Load a/b.xml", nullptr));
    EXPECT_STREQ(child->last.c_str(), "./Load a/b.xml");
    ASSERT_TRUE(h.ExecuteCommandByPath("./Child/Load b.xml", nullptr));
    EXPECT_STREQ(child->last.c_str(), "Load b.xml");
}

TEST(ObjectPaths, ChildrenByPath) {
    Rig rig;
    Handle lens = rig.slot(0);
    Handle blades = rig.lens->slot(0);
    EXPECT_TRUE(rig.GetChildByPath("./Lens/Blades", 28) == blades);
    EXPECT_TRUE(rig.GetChildByPath("Lens", 28) == lens);
    EXPECT_TRUE(rig.GetChildByPath("./Lens/", 28) == lens);
    EXPECT_TRUE(rig.GetChildByPath("./Lens/Blades/Count", 28).empty());
    // The filter applies at every level: the lens is not of type 5.
    EXPECT_TRUE(rig.GetChildByPath("./Lens/Blades", 5).empty());

    // A path through a child of the filtered type removes that child itself.
    EXPECT_TRUE(rig.RemoveChildByPath("./Lens/Blades", 28));
    EXPECT_TRUE(rig.slot(0).empty());
    EXPECT_FALSE(rig.lens->slot(0).empty());  // the lens itself was not asked

}

TEST(ObjectPaths, SetChildByPath) {
    // top -> Group (plain) -> Swatch (a texture)
    Holder top(1);
    Holder* group = new Holder(1, -1, "Group");
    top.slot(0) = make(group);
    Oxel::Texture* swatch = new Oxel::Texture;
    swatch->SetName("Swatch");
    group->slot(0) = make(swatch);
    Handle group_handle = top.slot(0);

    // The top level holds no texture on the way, so the path descends to the group.
    Handle texture = make(new Oxel::Texture);
    EXPECT_TRUE(top.SetChildByPath("./Group/Swatch", texture, 28));
    EXPECT_TRUE(top.slot(0) == group_handle);
    EXPECT_TRUE(group->slot(0) == texture);

    // A new object of the type of a child on the way replaces that child itself.
    Handle plain = make(new Holder(0, -1, "Other"));
    EXPECT_TRUE(top.SetChildByPath("./Group/Swatch", plain, 28));
    EXPECT_TRUE(top.slot(0) == plain);

    EXPECT_FALSE(top.SetChildByPath("Nothing/Swatch", texture, 28));
    EXPECT_FALSE(top.SetChildByPath("./Nothing/Swatch", texture, 28));
}

// Children kept in a named list answer two-component names, as the kernel's lists do.
class ListHolder : public Holder {
public:
    explicit ListHolder(unsigned count) : Holder(count) {}
    x::string GetChildName(unsigned i) const override {
        Handle child = GetChild(i);
        return child.empty() ? x::string() : x::string("./Scenes/") + child->GetName();
    }
};

TEST(ObjectPaths, TwoComponentChildNames) {
    ListHolder kernel(1);
    Holder* scene = new Holder(1, -1, "S1");
    kernel.slot(0) = make(scene);
    Rig* rig = new Rig;
    rig->SetName("M1");
    scene->slot(0) = make(rig);

    x::any v;
    ASSERT_TRUE(kernel.GetParameterByPath("./Scenes/S1/M1/Lens/Radius", v, nullptr));
    EXPECT_EQ(v.get_real(), 0.5f);
    EXPECT_TRUE(kernel.GetChildByPath("./Scenes/S1/M1", 28) == scene->slot(0));
    EXPECT_TRUE(kernel.GetChildByPath("./Scenes/S1/M1", Oxel::type_material).empty());
    EXPECT_TRUE(kernel.GetChildByPath("./Scenes/S1", 28) == kernel.slot(0));
    EXPECT_FALSE(kernel.GetParameterByPath("./Scenes/M1/Lens/Radius", v, nullptr));
    expect_list(kernel.GetAllParameterNames(nullptr),
                {"./Scenes/S1/M1/Width", "./Scenes/S1/M1/Height", "./Scenes/S1/M1/Lens/Radius",
                 "./Scenes/S1/M1/Lens/Blades/Count"},
                "names through a list child");
}

TEST(ObjectPaths, CheckParameterChoosesByText) {
    Rig rig;
    EXPECT_TRUE(rig.CheckParameterByPath("Width", nullptr));
    EXPECT_TRUE(rig.CheckParameterByPath("./Film", nullptr));
    EXPECT_TRUE(rig.CheckParameterByPath("./Lens/Radius", nullptr));
    EXPECT_FALSE(rig.CheckParameterByPath("./Film/Width", nullptr));
}

TEST(ObjectPaths, ChildNamesWithSlashesAndPrefixes) {
    Holder h(2);
    h.slot(0) = make(new Holder(0, -1, "ab"));
    h.slot(1) = make(new Fixed("a/b"));  // lists the parameter Width
    // ./a/b/Width reaches the child a/b with Width; ./a/Width reaches nothing.
    EXPECT_TRUE(h.HasParameterByPath("./a/b/Width", nullptr));
    EXPECT_FALSE(h.HasParameterByPath("./a/Width", nullptr));
    // A child named ab is not the first component abc.
    EXPECT_EQ(h.FindChild("./abc/x", 28), -1);
    EXPECT_EQ(h.FindChild("./ab/x", 28), 0);
}

// --- the stack's own operations ---

class FakeKernel : public Object {
public:
    x::string GetModuleName() const override { return x::string("Default Kernel"); }
    bool GetParameter(const x::string& name, x::any& value, ObjectStack*) override {
        if (!(name == "Linker")) return false;
        value = x::any::pointer(&registry);
        return true;
    }
    bool ExecuteCommand(const x::string& text, ObjectStack*) override { return text == "Render"; }
    int registry = 0;
};

TEST(ObjectStackTest, LayersAnswerFromTheTop) {
    FakeKernel kernel;
    Rig rig;
    ObjectStack stack(&kernel);
    stack.push(&rig);
    EXPECT_EQ(stack.GetModuleType(), 1);

    x::any v;
    ASSERT_TRUE(stack.GetParameterByPath("Linker", v, nullptr));
    EXPECT_EQ(v.get_type(), x::value_type::pointer);
    EXPECT_EQ(v.get_pointer(), &kernel.registry);
    ASSERT_TRUE(stack.GetParameterByPath("./Lens/Radius", v, nullptr));  // the rig answers first
    EXPECT_EQ(v.get_real(), 0.5f);
    EXPECT_TRUE(stack.ExecuteCommandByPath("Render", nullptr));
    EXPECT_FALSE(stack.ExecuteCommandByPath("Stop", nullptr));
    EXPECT_TRUE(stack.SetParameterByPath("Width", x::any(10), nullptr));
    EXPECT_FALSE(stack.SetParameterByPath("Linker", x::any(10), nullptr));

    // Top layer first.
    expect_list(stack.GetAllParameterNames(nullptr), {"Width", "Height", "./Lens/Radius", "./Lens/Blades/Count"},
                "stack parameters");
    expect_list(stack.GetAllCommandNames(nullptr), {"./Lens/Blades/Reset", "./Lens/Blades/Load "}, "stack commands");

    EXPECT_EQ(ObjectStack::FindLayer(&stack, "Default Kernel"), &kernel);
    EXPECT_EQ(ObjectStack::FindLayer(&stack, "Rig"), &rig);
    EXPECT_EQ(ObjectStack::FindLayer(nullptr, "Rig"), nullptr);
    kernel.SetName("Main");
    EXPECT_EQ(ObjectStack::FindLayer(&stack, "Default Kernel"), nullptr);
    EXPECT_EQ(ObjectStack::FindLayer(&stack, "Main"), &kernel);

    ObjectStack empty;
    EXPECT_FALSE(empty.GetParameterByPath("Linker", v, nullptr));
    EXPECT_TRUE(empty.GetAllParameterNames(nullptr).empty());
    stack.pop();
    stack.pop();
    stack.pop();  // popping an empty stack does nothing
    EXPECT_TRUE(stack.empty());
}

TEST(ObjectStackTest, CallsWithAParent) {
    FakeKernel kernel;
    Rig rig;
    Blades& blades = *rig.lens->blades;
    Object* lens = rig.lens;
    x::any v;

    // Stack and parent: the parent is on top during the call, and popped after it.
    ObjectStack stack(&kernel);
    ASSERT_TRUE(ObjectStack::GetParameterWithParent(&stack, &rig, lens, "./Blades/Count", v, false));
    EXPECT_EQ(blades.probe.depth, 3u);  // kernel, rig, then the lens pushed by its descent
    EXPECT_EQ(stack.size(), 1u);

    // No stack, a parent and the flag: a temporary stack of the parent alone.
    ASSERT_TRUE(ObjectStack::GetParameterWithParent(nullptr, &rig, lens, "./Blades/Count", v, true));
    EXPECT_EQ(blades.probe.depth, 2u);

    // No stack and no flag: called without a stack.
    ASSERT_TRUE(ObjectStack::GetParameterWithParent(nullptr, &rig, lens, "./Blades/Count", v, false));
    EXPECT_EQ(blades.probe.depth, 0u);

    EXPECT_TRUE(ObjectStack::SetParameterWithParent(&stack, &rig, lens, "Radius", x::any(3.0f), false));
    EXPECT_EQ(rig.lens->radius, 3.0f);
    EXPECT_TRUE(ObjectStack::ExecuteCommandWithParent(nullptr, &rig, lens, "./Blades/Reset", true));
    expect_list(ObjectStack::GetAllParameterNamesWithParent(&stack, &rig, lens, false),
                {"Radius", "./Blades/Count"}, "with parent");
    expect_list(ObjectStack::GetAllCommandNamesWithParent(&stack, &rig, lens, false),
                {"./Blades/Reset", "./Blades/Load "}, "commands with parent");
    EXPECT_TRUE(ObjectStack::GetParameterChoicesWithParent(&stack, &rig, lens, "Radius", false).empty());
    EXPECT_FALSE(ObjectStack::GetParameterWithParent(&stack, &rig, nullptr, "Radius", v, true));
    EXPECT_EQ(stack.size(), 1u);
}

}  // namespace
