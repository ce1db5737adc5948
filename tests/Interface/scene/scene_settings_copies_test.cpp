// The Scene Settings dialog's working copies on the box example: Cancel leaves the
// scene as it was whatever was edited, Ok puts clones in, removals choose the next
// entry, and the global page's fog is added only when the user gave it a value.
#include "Interface/scene/scene_settings_copies.h"

#include "core/kinds/appearance/emittance.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/registry/linker.h"
#include "engine/startup/startup.h"
#include "core/shading/textures/textures.h"
#include "modules/textures/textures.h"
#include "recording_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Row {
    int group, row;
    x::string path;
};

// Every value row of the object's quick panel.
std::vector<Row> value_rows(Oxel::Object& o) {
    std::vector<Row> rows;
    for (int g = 0; g < o.GetParameterGroupCount(0); ++g)
        for (int r = 0; r < o.GetGroupParameterCount(g, 0); ++r) {
            // Rows of other kinds are left out, so the paths collected are ones that text_of and
            // the Cancel test's edit loop can try to read as values.
            int k = o.GetGroupParameterKind(g, r, 0);
            if (k == Oxel::row_value || k == Oxel::row_value_alt) rows.push_back({g, r, o.GetGroupParameterName(g, r, 0)});
        }
    return rows;
}

std::string text_of(Oxel::Object& o, const x::string& path) {
    // A path that cannot be read gives a fixed text instead of a failure, so values() still has
    // one entry per row and two lists can be compared position by position.
    x::any value;
    if (!o.GetParameterByPath(path, value, nullptr)) return "<none>";
    return value.to_text().c_str();
}

// Every value the panel shows, by path: what Cancel must leave untouched.
std::vector<std::string> values(Oxel::Object& o) {
    std::vector<std::string> out;
    for (const Row& r : value_rows(o)) out.push_back(std::string(r.path.c_str()) + "=" + text_of(o, r.path));
    return out;
}

// Each test gets a freshly loaded box scene with a linked light, a plain light and at least one
// camera, while GlobalLog is swapped for a recorder that the tests can read.
class SceneSettingsCopiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_log = Oxel::GlobalLog;
        // The connector owns the recorder; the raw pointer only serves to read its text and must
        // not be used after TearDown. Installed before the kernel starts, it also catches what
        // startup and loading write to GlobalLog.
        Oxel::GlobalLog = x::iconnector<x::Log>::owning(log = new RecordingLog);
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, so the
        // saved log is put back even when the example does not load.
        ASSERT_TRUE(kernel.Load(x::string((std::string(OXEL_EXAMPLES) + "/box.qzx").c_str())));
        // The box is lit by an emitting mesh: two lights as Insert makes them, one
        // with its radiance linked to a texture module, one with its plain colour.
        add_light("Omni Light", "Omni", true);
        add_light("Spot Light", "Spot", false);
        // The second entry is active rather than the first, so code that falls back on entry 0
        // does not look the same as code that keeps the choice.
        scene().activeLight = scene().lights[1];
        // The tests index lights[0] and cameras[0] without a check of their own, and the removal
        // test needs two lights: it expects n - 2 as the next entry, which is 0 for two lights but
        // would be -1 for one.
        ASSERT_GE(scene().lights.size(), 2u);
        ASSERT_GE(scene().cameras.size(), 1u);
    }
    void TearDown() override {
        // The kernel's contents are let go while the recorder is still the global log; only then
        // does the previous log come back.
        kernel = Oxel::Kernel();
        Oxel::GlobalLog = saved_log;
    }
    // Dereferences the active scene unchecked, so it is for tests with a loaded scene. The last
    // test empties the kernel and asks kernel.ActiveScene() itself.
    Oxel::Scene& scene() { return *kernel.ActiveScene().get(); }
    void add_light(const char* module, const char* name, bool linked) {
        const Oxel::Linker& linker = kernel.GetLinker();
        int index = linker.FindModule(x::string(module), Oxel::type_emittance);
        ASSERT_GE(index, 0) << module;
        Oxel::Handle emittance = Oxel::Handle::owning(linker.NewObject(index));
        if (linked)
            emittance->SetChild(x::string("./Radiance/"), Oxel::NewConstantTexture(x::shading_color(1, 1, 1)),
                                Oxel::type_any);
        auto light = x::iconnector<Oxel::Light>::owning(new Oxel::Light(
            emittance, x::transform(), x::shading_color(0, 0, 0), true, false, false, 1.0f, false, true, true, 4.0f, 0.2f));
        light->SetName(x::string(name));
        scene().lights.push_back(light);
    }
    Oxel::Light& light(std::size_t i) { return *static_cast<Oxel::Light*>(scene().lights[i].get()); }

    x::iconnector<x::Log> saved_log;
    RecordingLog* log = nullptr;
    Oxel::Kernel kernel;
};

TEST_F(SceneSettingsCopiesTest, CancelAfterEditsLeavesTheSceneAsItWas) {
    // These handles point at the scene's own objects and so can only prove identity. An edit that
    // leaked through would show in them too, which is why the state is taken as text in the lines
    // below.
    const x::array<Oxel::Handle> lights = scene().lights, cameras = scene().cameras;
    const Oxel::Handle active_light = scene().activeLight, active_camera = scene().activeCamera;
    const Oxel::Handle settings = scene().globalSettings;
    std::vector<std::vector<std::string>> before;
    for (std::size_t i = 0; i < lights.size(); ++i) before.push_back(values(*lights[i]));
    std::vector<std::string> camera_before = values(*cameras[0]);
    const std::string light_name = lights[0]->GetName().c_str();
    {
        // Leaving this block without a call to Commit is what Cancel means here; the checks run
        // after the working copies have been destroyed.
        SceneSettingsCopies copies(kernel, nullptr);
        copies.FillLights();
        copies.FillCameras();
        copies.FillGlobalSettings();
        ASSERT_TRUE(copies.Rename(SceneSettingsCopies::lights_list, 0, x::string("Renamed")));
        // Every value row of every working light and camera edited: colours, reals,
        // integers and booleans alike.
        int edits = 0;
        // Entry 0 of each list is edited through a pointer to the handle inside copies, so the
        // writes reach the working objects themselves.
        for (Oxel::Handle* h : {&copies.lights[0], &copies.cameras[0]})
            for (const Row& r : value_rows(**h)) {
                x::any value;
                if (!(*h)->GetParameterByPath(r.path, value, nullptr)) continue;
                // The new value keeps the type that was read, so the row is handed what it already
                // holds: a real 1.0 becomes 1.5, an integer 4 becomes 5, true becomes false.
                switch (value.get_type()) {
                    case x::value_type::rgb: value = x::rgb_triple{0.1f, 0.2f, 0.3f}; break;
                    case x::value_type::real: value = value.get_real() + 0.5f; break;
                    case x::value_type::integer: value = value.get_integer() + 1; break;
                    case x::value_type::boolean: value = !value.get_bool(); break;
                    // Inside the switch, continue goes on to the next row of the loop, so a type
                    // without a case is neither written nor counted.
                    default: continue;
                }
                // Adds the result of the write, so a refused one does not count as an edit.
                edits += (*h)->SetParameterByPath(r.path, value, nullptr);
            }
        // Without this check and the next, the test would also pass if no edit had taken effect,
        // as an untouched scene would then prove nothing.
        EXPECT_GT(edits, 2);
        EXPECT_NE(values(*copies.lights[0]), before[0]);
        copies.Remove(SceneSettingsCopies::cameras_list, 0);
        copies.RemoveAll(SceneSettingsCopies::lights_list);
    }
    // Fatal because the loop below indexes the scene's list by the size of the old one.
    ASSERT_EQ(scene().lights.size(), lights.size());
    for (std::size_t i = 0; i < lights.size(); ++i) {
        EXPECT_EQ(scene().lights[i].get(), lights[i].get());
        EXPECT_EQ(values(*scene().lights[i]), before[i]);
    }
    EXPECT_EQ(values(*scene().cameras[0]), camera_before);
    EXPECT_EQ(scene().lights[0]->GetName().c_str(), light_name);
    EXPECT_EQ(scene().cameras.size(), cameras.size());
    EXPECT_EQ(scene().activeLight.get(), active_light.get());
    EXPECT_EQ(scene().activeCamera.get(), active_camera.get());
    EXPECT_EQ(scene().globalSettings.get(), settings.get());
}

// An emittance whose Clone shares its radiance link and texture, as a module's copy
// constructor does.
class SharingEmittance : public Oxel::Emittance {
public:
    // The count and both getters agree on a single texture at index 0; other indices give null.
    // The getters return the address of the member, so a caller can replace the connector in
    // place.
    unsigned GetTextureLinkCount() const override { return 1; }
    x::iconnector<Oxel::Texture>* GetTextureLink(unsigned i) override { return i == 0 ? &link : nullptr; }
    x::iconnector<x::texture>* GetTextureSlot(unsigned i) override { return i == 0 ? &slot : nullptr; }
    // The copy constructor copies the two connectors and not what they point to, so the clone and
    // its source end up on the same texture.
    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new SharingEmittance(*this)); }
    x::iconnector<Oxel::Texture> link;
    // With a link this refers to the texture inside the linked module; without one it owns a
    // constant texture and link stays empty.
    x::iconnector<x::texture> slot;
};

// Both casts are unchecked, so this is only for lights built on a SharingEmittance, as in the test
// below.
SharingEmittance& emittance_of(const Oxel::Handle& light) {
    return *static_cast<SharingEmittance*>(static_cast<Oxel::Light*>(light.get())->emittance.get());
}

TEST_F(SceneSettingsCopiesTest, AWorkingLightsRadianceIsItsOwn) {
    for (bool linked : {true, false}) {
        // The light built below takes ownership; the raw pointer stays good for as long as
        // original lives, which is to the end of this pass.
        auto* e = new SharingEmittance;
        if (linked) {
            e->link = Oxel::NewConstantTexture(x::shading_color(1, 1, 1));
            e->slot = x::iconnector<x::texture>::referring(const_cast<x::texture*>(e->link->GetConstTexture()));
        } else {
            e->slot = x::iconnector<x::texture>::owning(new x::ConstantTexture(x::shading_color(1, 1, 1)));
        }
        Oxel::Handle original = Oxel::Handle::owning(new Oxel::Light(
            Oxel::Handle::owning(e), x::transform(), x::shading_color(0, 0, 0), true, false, false, 1.0f, false, true,
            true, 4.0f, 0.2f));
        // The plain clone shares the colour: an edit of it would reach the original.
        EXPECT_EQ(emittance_of(original->Clone()).slot.get(), e->slot.get());
        Oxel::Handle copy = SceneSettingsCopies::CloneLightForEditing(original);
        SharingEmittance& c = emittance_of(copy);
        ASSERT_NE(&c, e);
        ASSERT_FALSE(c.slot.empty());
        EXPECT_NE(c.slot.get(), e->slot.get()) << linked;
        if (linked) {
            EXPECT_NE(c.link.get(), e->link.get());
            // The copy's slot has to follow its own new link. Left on the old texture, it would
            // miss edits made through the copy's module.
            EXPECT_EQ(c.slot.get(), c.link->GetConstTexture());
            ASSERT_TRUE(c.link->SetParameter(x::string("Color"), x::any(x::rgb_triple{0.2f, 0.3f, 0.4f}), nullptr));
        } else {
            static_cast<x::ConstantTexture&>(*c.slot).color = x::shading_color(0.2f, 0.3f, 0.4f);
        }
        // Read back through the original: it began as (1, 1, 1) and the copy was set to (0.2, 0.3,
        // 0.4), so a shared texture would show 0.2 and 0.4 here.
        const x::shading_color& kept = static_cast<const x::ConstantTexture&>(*e->slot).color;
        EXPECT_EQ(kept.r, 1.0f) << linked;
        EXPECT_EQ(kept.b, 1.0f) << linked;
    }
}

TEST_F(SceneSettingsCopiesTest, OkWithoutChangesPutsClonesInAndKeepsTheChoice) {
    // Holding the old objects keeps them alive past Commit, so a clone cannot land on a freed
    // address and compare equal by chance.
    const Oxel::Handle light0 = scene().lights[0], camera0 = scene().cameras[0];
    const Oxel::Handle settings = scene().globalSettings;
    SceneSettingsCopies copies(kernel, nullptr);
    long light = copies.FillLights(), camera = copies.FillCameras();
    copies.FillGlobalSettings();
    ASSERT_GE(light, 0);
    ASSERT_GE(camera, 0);
    copies.Commit(light, camera);
    EXPECT_NE(scene().lights[0].get(), light0.get());
    // Commit hands over the working objects themselves, not further clones, so copies and the
    // scene share them from here on.
    EXPECT_EQ(scene().lights[0].get(), copies.lights[0].get());
    EXPECT_STREQ(scene().lights[0]->GetName().c_str(), light0->GetName().c_str());
    EXPECT_EQ(values(*scene().lights[0]), values(*light0));
    EXPECT_NE(scene().cameras[0].get(), camera0.get());
    // The active handles must move to the clones as well, or they would name objects that are no
    // longer in the lists.
    EXPECT_EQ(scene().activeLight.get(), copies.lights[light].get());
    EXPECT_EQ(scene().activeCamera.get(), copies.cameras[camera].get());
    EXPECT_NE(scene().globalSettings.get(), settings.get());
}

TEST_F(SceneSettingsCopiesTest, InitialIndexAndRemovalsChooseTheEntryShown) {
    SceneSettingsCopies copies(kernel, nullptr);
    // Set before FillLights, which returns it as it stands instead of the active light's index and
    // does not clamp it to the list.
    copies.initialLight = 7;
    EXPECT_EQ(copies.FillLights(), 7);  // beyond the list: the page stays blank
    copies.FillCameras();
    const std::size_t n = copies.lights.size();
    // Index n is one past the end: the call answers -1 and removes nothing, so n - 1 is still the
    // last entry on the next line. With two lights the calls give -1 and then 0.
    EXPECT_EQ(copies.Remove(SceneSettingsCopies::lights_list, long(n)), -1);
    EXPECT_EQ(copies.Remove(SceneSettingsCopies::lights_list, long(n) - 1), long(n) - 2);
    while (copies.lights.size() > 1) copies.Remove(SceneSettingsCopies::lights_list, 0);
    // Here -1 means that the removal emptied the list and no entry is left to show.
    EXPECT_EQ(copies.Remove(SceneSettingsCopies::lights_list, 0), -1);
    EXPECT_FALSE(copies.Rename(SceneSettingsCopies::lights_list, 0, x::string("x")));
    // Ok with the emptied list: no light, and no active light left behind.
    copies.Commit(-1, 0);
    EXPECT_EQ(scene().lights.size(), 0u);
    EXPECT_TRUE(scene().activeLight.empty());
    EXPECT_EQ(scene().activeCamera.get(), copies.cameras[0].get());
}

TEST_F(SceneSettingsCopiesTest, RenamingToNothingShowsTheModuleName) {
    SceneSettingsCopies copies(kernel, nullptr);
    copies.FillLights();
    // An empty name is accepted, not refused as an index outside the list is.
    ASSERT_TRUE(copies.Rename(SceneSettingsCopies::lights_list, 0, x::string("")));
    EXPECT_STREQ(copies.lights[0]->GetName().c_str(), copies.lights[0]->GetModuleName().c_str());
}

TEST_F(SceneSettingsCopiesTest, TheFogIsAddedOnlyWhenGivenAValue) {
    scene().EditGlobalSettings();
    auto* settings = static_cast<Oxel::GlobalSettings*>(scene().globalSettings.get());
    settings->globalMedium.release();
    // The order matters: the pass with 0 commits no medium, so the pass with 0.1 also starts from
    // a scene without fog.
    for (float intensity : {0.0f, 0.1f}) {
        SceneSettingsCopies copies(kernel, nullptr);
        copies.FillGlobalSettings();
        Oxel::Object& working = *copies.globalSettings;
        ASSERT_GE(working.GetParameterGroupCount(0), 2);
        EXPECT_STREQ(working.GetParameterGroupName(0, 0).c_str(), "Ambient & Volume Lighting");
        EXPECT_STREQ(working.GetParameterGroupName(1, 0).c_str(), "Global Fog");
        // What a Real row of the fog's intensity writes.
        const x::string path("./Simple Fog Interior/Scatter Intensity");
        // In the first pass nothing is written at all, so it covers a page the user left alone.
        if (intensity > 0) {
            ASSERT_TRUE(working.SetParameterByPath(path, x::any(intensity), nullptr));
        }
        copies.Commit(0, 0);
        // Fetched again because Commit puts another settings object into the scene; the pointer
        // taken before the loop no longer stands for it.
        auto* committed = static_cast<Oxel::GlobalSettings*>(scene().globalSettings.get());
        if (intensity == 0) {
            EXPECT_TRUE(committed->globalMedium.empty());
        } else {
            ASSERT_FALSE(committed->globalMedium.empty());
            EXPECT_STREQ(committed->globalMedium->GetModuleName().c_str(), "Simple Fog Interior");
            x::any value;
            ASSERT_TRUE(committed->globalMedium->GetParameter(x::string("Scatter Intensity"), value, nullptr));
            EXPECT_FLOAT_EQ(value.get_real(), 0.1f);
        }
    }
}

TEST_F(SceneSettingsCopiesTest, NoActiveSceneGivesAWarningAndAnEmptyScene) {
    kernel = Oxel::Kernel();
    // The replacement kernel is given the recorder explicitly, so that its warning ends up in
    // log->text.
    kernel.SetLog(Oxel::GlobalLog);
    SceneSettingsCopies copies(kernel, nullptr);
    EXPECT_EQ(copies.FillLights(), -1);
    // Searched for rather than compared whole, since loading the box may have written to the same
    // recorder.
    EXPECT_NE(log->text.find("Warning: Active scene is null\n"), std::string::npos);
    EXPECT_FALSE(kernel.ActiveScene().empty());
}

}  // namespace
