// Render settings: lists with active entries, their commands through the object's
// own registry, and the global settings child.
#include "core/kinds/render/environment.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/rendersettings.h"
#include "scene_registry.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_scene;
using Oxel::Handle;
using Oxel::RenderSettings;

// These tests drive a RenderSettings object through its text interface and then compare the
// answers with its public lists and active handles. Each test builds its own object, and only the
// one that runs Add commands passes a registry to the constructor. NamedFilter never has SetName
// called, so the "Tone Filter" later read through GetName comes from its module name. Reading an
// active entry can itself change the object, so the order of reads and checks matters.
struct NamedFilter : Oxel::Filter {
    x::string GetModuleName() const override { return x::string("Tone Filter"); }
};

// A failed read is reported with the parameter's name, but the test goes on and takes the string
// from a value that was never filled.
x::string active(RenderSettings& r, const char* parameter) {
    x::any v;
    EXPECT_TRUE(r.GetParameter(x::string(parameter), v, nullptr)) << parameter;
    return v.get_string();
}

TEST(RenderSettings, NewObject) {
    RenderSettings r;
    EXPECT_EQ(r.GetModuleType(), 26);
    EXPECT_EQ(r.GetName(), "Default Render Settings");
    ASSERT_EQ(r.GetChildCount(), 1u);
    EXPECT_EQ(r.GetChildName(0), "./Global Settings/Default Global Settings");
    // One past the last child answers with an empty name instead of failing.
    EXPECT_EQ(r.GetChildName(1), "");
    Oxel::StringList names = r.GetParameterNames(nullptr);
    const char* expected[] = {"./Ray Tracers/Active", "./Irradiance Estimators/Active",
                              "./Direct Light Estimators/Active", "./Environments/Active", "./Filters/Active"};
    ASSERT_EQ(names.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(names[i], expected[i]);
    EXPECT_TRUE(r.GetCommandNames(nullptr).empty());
    EXPECT_TRUE(r.Clone().empty());
}

TEST(RenderSettings, ReadingAnEmptyActiveEntryMakesADefault) {
    RenderSettings r;
    EXPECT_EQ(active(r, "./Filters/Active"), "Null Filter");
    // The read above put a default into the active handle only; the list stays empty, so the
    // default is never counted as an entry.
    EXPECT_TRUE(r.filters.empty());
    EXPECT_FALSE(r.activeFilter.empty());
    // Ray tracers get no such default: the read still succeeds, with an empty string.
    EXPECT_EQ(active(r, "./Ray Tracers/Active"), "");
    EXPECT_EQ(r.GetParameterType(x::string("./Environments/Active"), nullptr), 4);
}

TEST(RenderSettings, AddMakeActiveAndRemove) {
    RenderSettings r(scene_registry());
    EXPECT_TRUE(r.ExecuteCommand(x::string("./Ray Tracers/Add Standard Ray Tracer"), nullptr));
    ASSERT_EQ(r.rayTracers.size(), 1u);
    EXPECT_EQ(r.activeRayTracer, r.rayTracers[0]);
    // An entry now answers to that name, so the command is no longer offered, and running it
    // anyway is refused.
    for (const x::string& c : r.GetCommandNames(nullptr)) EXPECT_NE(c, "./Ray Tracers/Add Standard Ray Tracer");
    EXPECT_FALSE(r.ExecuteCommand(x::string("./Ray Tracers/Add Standard Ray Tracer"), nullptr));
    // The module exists but is no filter, so the list's prefix rejects it.
    EXPECT_FALSE(r.ExecuteCommand(x::string("./Filters/Add Standard Ray Tracer"), nullptr));

    Handle second = make<StandardTracer>();
    second->SetName(x::string("Second"));
    EXPECT_TRUE(r.SetChild(x::string("./Ray Tracers/"), second, 0));
    EXPECT_EQ(r.GetChildName(1), "./Ray Tracers/Second");
    EXPECT_TRUE(r.ExecuteCommand(x::string("./Ray Tracers/Second/Make Active"), nullptr));
    EXPECT_EQ(r.activeRayTracer, second);
    EXPECT_TRUE(r.ExecuteCommand(x::string("./Ray Tracers/Second/Remove"), nullptr));
    // Removing the active entry hands the role to the one that remains.
    EXPECT_EQ(active(r, "./Ray Tracers/Active"), "Standard Ray Tracer");
    EXPECT_EQ(second.word(), 6u);  // nothing but this test holds it now
    // With the last entry gone the active handle is emptied too, and a repeated Remove finds
    // nothing to act on.
    EXPECT_TRUE(r.ExecuteCommand(x::string("./Ray Tracers/Standard Ray Tracer/Remove"), nullptr));
    EXPECT_TRUE(r.rayTracers.empty());
    EXPECT_TRUE(r.activeRayTracer.empty());
    EXPECT_FALSE(r.ExecuteCommand(x::string("./Ray Tracers/Standard Ray Tracer/Remove"), nullptr));
}

TEST(RenderSettings, ActiveParametersByName) {
    RenderSettings r;
    Handle env = make<Oxel::Environment>();
    EXPECT_TRUE(r.SetChild(x::string("./Environments/"), env, 0));
    // An unknown name is accepted and clears the active entry, while a value that is not text is
    // refused.
    EXPECT_TRUE(r.SetParameter(x::string("./Environments/Active"), x::any("Elsewhere"), nullptr));
    EXPECT_TRUE(r.activeEnvironment.empty());
    EXPECT_FALSE(r.SetParameter(x::string("./Environments/Active"), x::any(2), nullptr));
    // Only the list prefix and the final "Active" count; the "x" between them is ignored.
    EXPECT_TRUE(r.SetParameter(x::string("./Environments/x/Active"), x::any("Null Environment"), nullptr));
    EXPECT_EQ(r.activeEnvironment, env);
    EXPECT_FALSE(r.SetParameter(x::string("./Scenes/Active"), x::any("Null Environment"), nullptr));
}

TEST(RenderSettings, SetChildByPrefixAndType) {
    RenderSettings r;
    // Text after the prefix does not name the entry, which is later listed as "Tone Filter".
    EXPECT_TRUE(r.SetChild(x::string("./Filters/anything"), make<NamedFilter>(), 0));
    EXPECT_EQ(r.activeFilter->GetName(), "Tone Filter");
    EXPECT_FALSE(r.SetChild(x::string("./Filters/"), make<Oxel::Environment>(), 0));
    // The right type is not enough: the path must also begin with a known prefix.
    EXPECT_FALSE(r.SetChild(x::string("Other"), make<Oxel::GlobalSettings>(), 0));
    Handle g = make<Oxel::GlobalSettings>();
    g->SetName(x::string("Studio"));
    // This replaces the settings child, which is why the count below is 3 and not 4.
    EXPECT_TRUE(r.SetChild(x::string("./Global Settings/"), g, 0));
    // Children go ray tracers, estimators, environments, filters, then the settings.
    EXPECT_TRUE(r.SetChild(x::string("./Environments/"), make<Oxel::Environment>(), 0));
    ASSERT_EQ(r.GetChildCount(), 3u);
    EXPECT_EQ(r.GetChildName(0), "./Environments/Null Environment");
    EXPECT_EQ(r.GetChildName(1), "./Filters/Tone Filter");
    EXPECT_EQ(r.GetChildName(2), "./Global Settings/Studio");
    // The path is resolved through the child's current name, and the write reaches the very object
    // that g holds.
    EXPECT_TRUE(r.SetParameterByPath(x::string("./Global Settings/Studio/Sky Intensity"), x::any(3.0f), nullptr));
    EXPECT_EQ(static_cast<Oxel::GlobalSettings*>(g.get())->skyIntensity, 3.0f);
}

}  // namespace
