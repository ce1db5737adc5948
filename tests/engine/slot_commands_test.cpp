// The "Set " and "Reset" commands of module slots with a registry on the stack:
// models, lights and global settings.
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "scene_registry.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using namespace testing_scene;
using Oxel::Handle;

// Compares by position, so the order of the commands counts as well as their text. The size check
// comes first because a failed ASSERT leaves this helper at once, which keeps got[i++] inside the
// list; the calling test still goes on. The message prints i - 1 because i has already moved on: a
// mismatch in the first entry reads "entry 0".
void expect_list(const Oxel::StringList& got, std::initializer_list<const char*> want) {
    ASSERT_EQ(got.size(), want.size());
    std::size_t i = 0;
    for (const char* w : want) EXPECT_STREQ(got[i++].c_str(), w) << "entry " << i - 1;
}

// A slot is addressed by the name of what it holds now, so each successful Set or Reset changes
// the path that the next command must use: "./Null Material" becomes "./Test Material" and goes
// back after the Reset.
TEST(ModelSlots, SetAndResetThroughTheRegistry) {
    KernelStack ks;
    Oxel::Model m;
    EXPECT_TRUE(m.ExecuteCommand(x::string("./Null Material/Set Test Material"), &ks.stack));
    EXPECT_EQ(m.GetChildName(1), "Test Material");
    EXPECT_EQ(m.material->GetModuleType(), 16);
    EXPECT_TRUE(m.ExecuteCommand(x::string("./Test Material/Reset"), &ks.stack));
    EXPECT_TRUE(m.material.empty());
    // Resetting a slot that is already empty still counts as success.
    EXPECT_TRUE(m.ExecuteCommand(x::string("./Null Material/Reset"), &ks.stack));

    // A module of another type, or one the registry lacks, changes nothing.
    EXPECT_FALSE(m.ExecuteCommand(x::string("./Null Surface/Set Test Material"), &ks.stack));
    EXPECT_FALSE(m.ExecuteCommand(x::string("./Null Material/Set Glass"), &ks.stack));
    // The name after "Set " is empty here, which is refused like an unknown one.
    EXPECT_FALSE(m.ExecuteCommand(x::string("./Null Material/Set "), &ks.stack));
    // Both slots must still be empty after the three refusals.
    EXPECT_TRUE(m.surface.empty());
    EXPECT_TRUE(m.material.empty());

    EXPECT_TRUE(m.ExecuteCommand(x::string("./Null Surface/Set Test Surface"), &ks.stack));
    EXPECT_EQ(m.GetChildName(0), "Test Surface");
    // The command is reached under the new name of the surface slot, no longer under "Null
    // Surface".
    EXPECT_TRUE(m.ExecuteCommand(x::string("./Test Surface/Subdivide"), &ks.stack));
}

TEST(ModelSlots, CommandListNamesTheRegistrysModules) {
    KernelStack ks;
    Oxel::Model m;
    // Filled directly, without a command. The list must then drop "Set Test Material", as that
    // module is already in place, and offer only the Reset under its name.
    m.material = make<TestMaterial>();
    expect_list(m.GetCommandNames(&ks.stack), {"./Null Surface/Set Test Surface",
                                                "./Null Surface/Reset",
                                                "./Null Surface/Subdivide",
                                                "./Null Surface/Flip Normals",
                                                "./Null Surface/Weld Vertices",
                                                "./Test Material/Reset",
                                                "./Null Emittance/Set Test Omni",
                                                "./Null Emittance/Set Test Spot",
                                                "./Null Emittance/Reset",
                                                "./Null Interior/Set Test Fog",
                                                "./Null Interior/Reset",
                                                "./Null Intersection Modifier/Reset",
                                                "./Null Acceptance Modifier/Reset",
                                                "./Null Radiance Modifier/Reset"});
}

TEST(LightSlots, EmittanceCommands) {
    KernelStack ks;
    Oxel::Light l;
    expect_list(l.GetCommandNames(&ks.stack),
                {"./Null Emittance/Set Test Omni", "./Null Emittance/Set Test Spot", "./Null Emittance/Reset"});
    EXPECT_TRUE(l.ExecuteCommand(x::string("./Null Emittance/Set Test Omni"), &ks.stack));
    EXPECT_EQ(l.GetChildName(0), "Test Omni");
    // The module in the slot is left out of the Set entries, and the prefix of each remaining
    // entry follows the new name.
    expect_list(l.GetCommandNames(&ks.stack), {"./Test Omni/Set Test Spot", "./Test Omni/Reset"});

    // Not offered, but carried out: a fresh omni light replaces the tuned one.
    static_cast<TestEmitter*>(l.emittance.get())->hot_spot = 0.5f;
    // Kept only to compare addresses; the object may be gone after the next command, so it must
    // not be dereferenced.
    Oxel::Object* before = l.emittance.get();
    EXPECT_TRUE(l.ExecuteCommand(x::string("./Test Omni/Set Test Omni"), &ks.stack));
    EXPECT_NE(l.emittance.get(), before);
    EXPECT_EQ(static_cast<TestEmitter*>(l.emittance.get())->hot_spot, 0.0f);

    EXPECT_TRUE(l.ExecuteCommand(x::string("./Test Omni/Set Test Spot"), &ks.stack));
    EXPECT_EQ(l.GetEmitterKind(), 3);
    // The same command that just succeeded now fails, because the slot is called "Test Spot" and
    // no child answers to "Test Omni".
    EXPECT_FALSE(l.ExecuteCommand(x::string("./Test Omni/Set Test Spot"), &ks.stack));
    EXPECT_FALSE(l.ExecuteCommand(x::string("./Test Spot/Set Test Material"), &ks.stack));
    EXPECT_TRUE(l.ExecuteCommand(x::string("./Test Spot/Reset"), &ks.stack));
    EXPECT_TRUE(l.emittance.empty());
}

TEST(GlobalSettingsSlots, MediumCommands) {
    KernelStack ks;
    Oxel::GlobalSettings g;
    expect_list(g.GetCommandNames(&ks.stack), {"./Null Interior/Set Test Fog", "./Null Interior/Reset"});
    EXPECT_TRUE(g.ExecuteCommand(x::string("./Null Interior/Set Test Fog"), &ks.stack));
    EXPECT_EQ(g.GetChildName(0), "Test Fog");
    EXPECT_FALSE(g.ExecuteCommand(x::string("./Other/Reset"), &ks.stack));
    EXPECT_TRUE(g.ExecuteCommand(x::string("./Test Fog/Reset"), &ks.stack));
    EXPECT_TRUE(g.globalMedium.empty());
    // The Reset above restored the name "Null Interior", so the path matches again and only the
    // null stack, which brings no registry, can cause the refusal.
    EXPECT_FALSE(g.ExecuteCommand(x::string("./Null Interior/Set Test Fog"), nullptr));
}

TEST(BuiltIns, TheRegistryMakesSceneObjects) {
    Oxel::Linker registry;
    struct Row {
        const char* name;
        int type;
    };
    // Two rows share type 14, so the type alone does not tell them apart; the name check at the
    // end of the loop does.
    const Row rows[] = {{"Default Light", 13},           {"Default Model", 14},
                        {"Default Scene", 11},           {"Default Global Settings", 25},
                        {"Default Render Settings", 26}, {"Model Package", 14}};
    for (const Row& row : rows) {
        int index = registry.FindModule(x::string(row.name), row.type);
        // Built-in modules are found at indices of -2 and below; -1 and everything from 0 up fails
        // here, before NewObject is called with it.
        ASSERT_LT(index, -1) << row.name;
        Handle made = Handle::owning(registry.NewObject(index));
        ASSERT_FALSE(made.empty()) << row.name;
        EXPECT_EQ(made->GetModuleType(), row.type);
        EXPECT_EQ(made->GetModuleName(), row.name);
    }
}

}  // namespace
