// The module registry: the index space, names and types, enumeration, template
// plug-ins and the "Set " commands of module slots.
#include "core/kinds/all.h"
#include "core/kinds/render/ray_tracer.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using Oxel::Handle;
using Oxel::Linker;
using Oxel::ModuleRecord;

// A size mismatch makes ASSERT_EQ return from this helper, so the loop never reads past the end of
// got; the calling test carries on. The index is already advanced when the message is built, hence
// i - 1.
void expect_list(const Oxel::StringList& got, std::initializer_list<const char*> want) {
    ASSERT_EQ(got.size(), want.size());
    std::size_t i = 0;
    for (const char* w : want) EXPECT_STREQ(got[i++].c_str(), w) << "entry " << i - 1;
}

// Two small materials and a ray tracer, with their registration functions.
struct Glossy : Oxel::Material {
    x::string GetModuleName() const override { return x::string("Glossy"); }
};
struct Matte : Oxel::Material {
    x::string GetModuleName() const override { return x::string("Matte"); }
};
// These return a raw pointer that the receiver must own, for example through Handle::owning.
Oxel::Object* new_glossy() { return new Glossy; }
Oxel::Object* new_matte() { return new Matte; }
const char* glossy_name() { return "Glossy"; }
const char* matte_name() { return "Matte"; }
const char* version() { return "1.02"; }

// Fields not set here, such as kernel_hook, wrap and template_name, keep the record's defaults.
// Both create and name may be null, which some tests use for modules that are only enumerated or
// looked up.
ModuleRecord record(Oxel::CreateFunction create, Oxel::TextFunction name, int type) {
    ModuleRecord r;
    r.create = create;
    r.name = name;
    r.version = version;
    r.type = type;
    return r;
}

TEST(Linker, FindModuleMatchesNameAndTypeExactly) {
    Linker registry;
    registry.RegisterModule(record(new_glossy, glossy_name, 16));
    registry.RegisterModule(record(new_matte, glossy_name, 16));  // same name: the first wins
    struct Case {
        const char* name;
        int type;
        int index;
    };
    // Records count up from 0, built-ins run from -2 down to -9, and -1 means not found. Type 28
    // matches any type, so "Default Light" is found under 13 and 28 but not under 16. Case, a
    // trailing space or a shortened name each prevent a match.
    const Case cases[] = {
        {"Default Light", 13, -2}, {"Default Light", 28, -2}, {"Default Light", 16, -1},
        {"Model Package", 14, -9}, {"Default Model", 14, -3},  {"Material Librarian", 27, -8},
        {"default light", 13, -1}, {"Default Light ", 13, -1}, {"Default", 13, -1},
        {"Glossy", 16, 0},         {"Glossy", 28, 0},          {"Glossy", 17, -1},
        {"", 16, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(registry.FindModule(x::string(c.name), c.type), c.index) << c.name;
    // Both records are listed although a search by name can reach only the first.
    expect_list(registry.GetModuleNames(16), {"Glossy", "Glossy"});
    expect_list(registry.GetModuleNames(14), {"Default Model", "Model Package"});
}

TEST(Linker, AlphaMappingIsFoundAmongIntersectionModifiers) {
    Linker registry;
    auto name = []() -> const char* { return "Alpha Mapping"; };
    registry.RegisterModule(record(nullptr, name, 21));
    // A module registered as type 21 is also found when 20 is asked for; 22 shows that this does
    // not extend to other types.
    EXPECT_EQ(registry.FindModule(x::string("Alpha Mapping"), 20), 0);
    EXPECT_EQ(registry.FindModule(x::string("Alpha Mapping"), 22), -1);
}

TEST(Linker, NextModuleWalksRecordsThenBuiltIns) {
    Linker empty;
    const int all[] = {-2, -3, -4, -5, -6, -7, -8, -9, -1};
    // The value -1 both starts the walk and ends it, so a caller must stop on it; passing it in
    // again would start over.
    int index = -1;
    for (int want : all) {
        index = empty.NextModule(28, index);
        EXPECT_EQ(index, want);
    }

    Linker registry;
    registry.RegisterModule(record(new_glossy, glossy_name, 16));
    // A record without a name or a create function still takes an index and is still visited.
    registry.RegisterModule(record(nullptr, nullptr, 14));
    registry.RegisterModule(record(new_matte, matte_name, 16));
    struct Case {
        int type;
        std::initializer_list<int> sequence;
    };
    // For type 14 the walk gives record 1, then the built-ins -3 and -9, then -1. Type 17 has
    // neither records nor built-ins here, so it ends at once.
    const Case cases[] = {
        {16, {0, 2, -1}},
        {14, {1, -3, -9, -1}},
        {17, {-1}},
        {28, {0, 1, 2, -2, -3, -4, -5, -6, -7, -8, -9, -1}},
    };
    for (const Case& c : cases) {
        int i = -1;
        for (int want : c.sequence) {
            i = registry.NextModule(c.type, i);
            EXPECT_EQ(i, want) << "type " << c.type;
        }
    }
}

TEST(Linker, TypeNamesAndCodes) {
    Linker registry;
    EXPECT_EQ(registry.GetTypeCode(x::string("Model Package")), 14);
    // Two names share code 14, so the mapping does not round-trip: going back from 14 gives
    // "Model".
    EXPECT_EQ(registry.GetTypeCode(x::string("Model")), 14);
    EXPECT_EQ(registry.GetTypeCode(x::string("Material Librarian")), 27);
    EXPECT_EQ(registry.GetTypeCode(x::string("Environment")), 2);
    // "*" is the name of type 28, yet looking it up gives 0, the same answer as for an unknown
    // name.
    EXPECT_EQ(registry.GetTypeCode(x::string("*")), 0);
    EXPECT_EQ(registry.GetTypeCode(x::string("material")), 0);
    EXPECT_STREQ(registry.GetTypeName(14).c_str(), "Model");
    EXPECT_STREQ(registry.GetTypeName(28).c_str(), "*");
    EXPECT_STREQ(registry.GetTypeName(10).c_str(), "");
    EXPECT_STREQ(registry.GetTypeName(Oxel::type_template_material).c_str(), "");
}

TEST(Linker, BuiltInsAreNoRecords) {
    Linker registry;
    EXPECT_EQ(registry.GetModuleCount(), 0);
    // Record queries treat a built-in index as out of range and answer 0, an empty string or
    // false. Built-ins are described by the static GetBuiltinType and GetBuiltinName instead.
    EXPECT_EQ(registry.GetModuleType(-2), 0);
    EXPECT_STREQ(registry.GetModuleName(-2), "");
    EXPECT_FALSE(registry.SetModuleKernel(-2, nullptr));
    EXPECT_EQ(registry.NewObject(-1), nullptr);
    EXPECT_EQ(registry.NewObject(0), nullptr);

    // The kernel and the material library are built in with the engine.
    for (int index : {-6, -8}) {
        // NewObject hands over a raw pointer; the owning handle takes it, so the object is
        // released at the end of each pass. The object itself must agree with the built-in's
        // listed type and name.
        Handle made = Handle::owning(registry.NewObject(index));
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made->GetModuleType(), Linker::GetBuiltinType(index));
        EXPECT_STREQ(made->GetName().c_str(), Linker::GetBuiltinName(index));
    }
}

TEST(Linker, SetCommandsAndExecuteSetCommand) {
    Linker empty;
    // "Reset" is offered even with no module to set, and it comes last when there are some.
    expect_list(empty.GetSetCommands(16), {"Reset"});

    Linker registry;
    registry.RegisterModule(record(new_glossy, glossy_name, 16));
    registry.RegisterModule(record(new_matte, matte_name, 16));
    registry.RegisterModule(record(nullptr, nullptr, 16));  // no name: not offered
    expect_list(registry.GetSetCommands(16), {"Set Glossy", "Set Matte", "Reset"});

    Handle slot;
    EXPECT_TRUE(registry.ExecuteSetCommand(slot, x::string("Set Matte"), 16));
    EXPECT_STREQ(slot->GetModuleName().c_str(), "Matte");
    // A second handle on the same object lets the loop show that a refused command leaves the
    // slot's object in place.
    Handle kept = slot;
    // These cover a missing name, an empty name, an unknown module, wrong case and a trailing
    // space.
    for (const char* refused : {"Set", "Set ", "Set Chrome", "Set matte", "Reset "}) {
        EXPECT_FALSE(registry.ExecuteSetCommand(slot, x::string(refused), 16)) << refused;
        EXPECT_EQ(slot, kept) << refused;
    }
    // Type 28 works as a wildcard in FindModule, but a slot needs a definite type, so the command
    // fails although "Matte" is registered.
    EXPECT_FALSE(registry.ExecuteSetCommand(slot, x::string("Set Matte"), 28));  // not a slot type
    EXPECT_TRUE(registry.ExecuteSetCommand(slot, x::string("Reset"), 16));
    EXPECT_TRUE(slot.empty());
    EXPECT_TRUE(registry.ExecuteSetCommand(slot, x::string("Reset"), 16));  // also when empty
}

// --- template plug-ins ---

struct Wrapper : Oxel::Material {
    OxelPlugin::Object* wrapped = nullptr;
};
// The counters are globals because the functions below are registered as plain function pointers,
// which cannot carry state.
int wraps = 0;
int plugin_objects = 0;
OxelPlugin::Object* new_plugin_object() {
    ++plugin_objects;
    // Being static, it has an address that stays valid after the return; it is never read through
    // the pointer.
    static char storage;  // the wrapper only passes the pointer on
    return reinterpret_cast<OxelPlugin::Object*>(&storage);
}
Oxel::Object* wrap(OxelPlugin::Object* object) {
    ++wraps;
    Wrapper* w = new Wrapper;
    w->wrapped = object;
    return w;
}

TEST(Linker, TemplatePluginsTakeTheirTemplatesKind) {
    Linker registry;
    ModuleRecord template_module;
    template_module.name = []() -> const char* { return "Template Material"; };
    template_module.type = Oxel::type_template_material;
    // A template supplies wrap instead of create: it turns another module's plug-in object into an
    // engine object.
    template_module.wrap = wrap;
    EXPECT_EQ(registry.RegisterModule(template_module), 0);

    ModuleRecord plugin;
    plugin.name = []() -> const char* { return "Velvet"; };
    // The plug-in leaves its own type unset. It is found from the template it names:
    // type_template_material leads to 16, which also puts "Velvet" among the set commands, while
    // the template itself is not offered.
    plugin.template_name = []() -> const char* { return "Template Material"; };
    plugin.create_plugin = new_plugin_object;
    EXPECT_EQ(registry.RegisterModule(plugin), 1);
    EXPECT_EQ(registry.GetModuleType(1), 16);
    expect_list(registry.GetSetCommands(16), {"Set Velvet", "Reset"});

    wraps = plugin_objects = 0;
    EXPECT_EQ(registry.NewObject(0), nullptr);  // a template module is never made alone
    // Making module 1 takes two steps, create_plugin for the raw object and then the template's
    // wrap around it; the counters show that each ran once.
    Handle made = Handle::owning(registry.NewObject(1));
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(wraps, 1);
    EXPECT_EQ(plugin_objects, 1);
    EXPECT_NE(static_cast<Wrapper*>(made.get())->wrapped, nullptr);

    // A template name that is no registered module: nothing is registered.
    ModuleRecord orphan = plugin;
    // "Default Light" is a built-in, and a built-in cannot serve as a template. The next case
    // names nothing known at all. Both return -1 and leave the count at 2.
    orphan.template_name = []() -> const char* { return "Default Light"; };
    EXPECT_EQ(registry.RegisterModule(orphan), -1);
    orphan.template_name = []() -> const char* { return "Template Light"; };
    EXPECT_EQ(registry.RegisterModule(orphan), -1);
    EXPECT_EQ(registry.GetModuleCount(), 2);
}

// --- kernel hooks and removal ---

int hook_calls = 0;
// The comma operator counts the call first and then yields the answer, so refused calls are
// counted as well.
bool accepting_hook(Oxel::Kernel*) { return ++hook_calls, true; }
bool refusing_hook(Oxel::Kernel*) { return ++hook_calls, false; }

TEST(Linker, KernelHooksAndUnregistering) {
    Linker registry;
    ModuleRecord a = record(new_glossy, glossy_name, 16);
    a.kernel_hook = accepting_hook;
    ModuleRecord b = record(new_matte, matte_name, 16);
    b.kernel_hook = refusing_hook;
    // It shares its name with b but not its type, so searches by name and by type pick different
    // sets of records.
    ModuleRecord c = record(new_matte, matte_name, 3);
    c.kernel_hook = accepting_hook;
    registry.RegisterModule(a);
    registry.RegisterModule(b);
    registry.RegisterModule(c);

    hook_calls = 0;
    // A refusal does not stop the round or change the result: all three hooks run and the call
    // returns true.
    EXPECT_TRUE(registry.SetKernel(nullptr));
    EXPECT_EQ(hook_calls, 3);
    // Addressing one module returns that hook's own answer, here the refusal of b.
    EXPECT_FALSE(registry.SetModuleKernel(1, nullptr));
    // The result counts acceptances, not matches. An empty name matches by type alone, giving a
    // and b, of which only a accepts; "Matte" with type 28 gives b and c, of which only c accepts.
    EXPECT_EQ(registry.SetKernelByName(x::string(), 16, nullptr), 1);
    EXPECT_EQ(registry.SetKernelByName(x::string("Matte"), 28, nullptr), 1);

    // Removing a record shifts the later ones down: b moves from 1 to 0 and c from 2 to 1. Index 2
    // is then out of range, and any index kept from before the removal may name another module.
    EXPECT_TRUE(registry.UnregisterModule(0));
    EXPECT_FALSE(registry.UnregisterModule(2));
    EXPECT_EQ(registry.GetModuleCount(), 2);
    EXPECT_STREQ(registry.GetModuleName(0), "Matte");
    registry.Clear();
    EXPECT_EQ(registry.GetModuleCount(), 0);
}

}  // namespace
