// Scenes: lists and children, the "Active" parameters, clean-up, life cycle and the
// placement operations.
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "scene_registry.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace {

using namespace testing_scene;
using Oxel::Handle;
using Oxel::Scene;

// Returns the handle it was given, so an object can be made, named and passed on in one
// expression. The handle is dereferenced, so it must not be empty.
Handle named(Handle h, const char* name) {
    h->SetName(x::string(name));
    return h;
}

// This read can change the scene: when the active entry is empty, GetParameter fills it with a
// default object before giving its name.
x::string active_name(Scene& s, const char* parameter) {
    x::any v;
    EXPECT_TRUE(s.GetParameter(x::string(parameter), v, nullptr)) << parameter;
    return v.get_string();
}

// The model's frame is left as constructed, so the scene sees the surface's box at lo to hi and a
// later frame origin shows directly how far the model was moved.
Handle boxed_model(x::vec3 lo, x::vec3 hi) {
    auto* m = new Oxel::Model();
    m->surface = make<TestSurface>(lo, hi);
    return Handle::owning(m);
}

TEST(Scene, NewSceneHasOnlyItsGlobalSettingsChild) {
    Scene s;
    EXPECT_EQ(s.GetModuleType(), 11);
    EXPECT_EQ(s.GetName(), "Default Scene");
    ASSERT_EQ(s.GetChildCount(), 1u);
    EXPECT_EQ(s.GetChildName(0), "Default Global Settings");
    ASSERT_NE(s.GetChildSlot(0), nullptr);
    // The settings child is counted and named even while its slot is empty; the name then comes
    // from a default, not from a stored object.
    EXPECT_TRUE(s.GetChildSlot(0)->empty());
    // One past the end gives a null slot and an empty name instead of a failure.
    EXPECT_EQ(s.GetChildSlot(1), nullptr);
    EXPECT_EQ(s.GetChildName(1), "");
    EXPECT_TRUE(s.Clone().empty());
    Oxel::StringList names = s.GetParameterNames(nullptr);
    const char* expected[] = {"./Instances/Surface/Active", "./Instances/Material/Active",
                              "./Instances/Model/Active",   "./Models/Active",
                              "./Lights/Active",            "./Cameras/Active"};
    ASSERT_EQ(names.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(names[i], expected[i]);
}

TEST(Scene, ModelsAreAddedAndActivatedByName) {
    Scene s;
    Handle a = named(make<Oxel::Model>(), "A");
    Handle b = named(make<Oxel::Model>(), "B");
    EXPECT_TRUE(s.SetChild(x::string("./Models/A"), a, 0));
    // The last path component picks no name: this model goes in under "whatever" but is listed
    // below as "./Models/B", after its own name.
    EXPECT_TRUE(s.SetChild(x::string("./Models/whatever"), b, 0));
    // The first model added became the active one, and adding B did not take that over.
    EXPECT_EQ(s.activeModel, a);
    ASSERT_EQ(s.GetChildCount(), 3u);
    // Index 0 belongs to the global settings, so list entries start at 1.
    EXPECT_EQ(s.GetChildName(1), "./Models/A");
    EXPECT_EQ(s.GetChildName(2), "./Models/B");

    EXPECT_TRUE(s.SetParameter(x::string("./Models/Active"), x::any("B"), nullptr));
    EXPECT_EQ(s.activeModel, b);
    EXPECT_EQ(active_name(s, "./Models/Active"), "B");
    // Any one component between the list and "/Active" is not looked at.
    EXPECT_TRUE(s.SetParameter(x::string("./Models/B/Active"), x::any("A"), nullptr));
    EXPECT_EQ(s.activeModel, a);
    // An unknown name is accepted and clears the active entry, whereas a value that is not a
    // string is refused.
    EXPECT_TRUE(s.SetParameter(x::string("./Models/Active"), x::any("Nobody"), nullptr));
    EXPECT_TRUE(s.activeModel.empty());
    EXPECT_FALSE(s.SetParameter(x::string("./Models/Active"), x::any(1), nullptr));
    // In turn: a trailing slash, no leading "./", an unknown instance list, no instance list at
    // all, an unknown list, and no list.
    for (const char* bad : {"./Models/Active/", "Models/Active", "./Instances/Texture/Active", "./Instances/Active",
                            "./Textures/Active", "/Active"})
        EXPECT_FALSE(s.SetParameter(x::string(bad), x::any("A"), nullptr)) << bad;

    // Paths through the scene reach the entries.
    EXPECT_TRUE(s.SetParameterByPath(x::string("./Models/B/Visible"), x::any(false), nullptr));
    // B is reached by its name in the path; the active entry is empty at this point and plays no
    // part.
    EXPECT_FALSE(static_cast<Oxel::Model*>(b.get())->flags & Oxel::flag_visible);
}

TEST(Scene, SetChildChecksTheListsType) {
    Scene s;
    Handle light = named(make<Oxel::Light>(), "Key");
    // The list named in the path decides which type is accepted, so a light is refused under
    // Models and the same handle is taken under Lights.
    EXPECT_FALSE(s.SetChild(x::string("./Models/Key"), light, 0));
    EXPECT_TRUE(s.SetChild(x::string("./Lights/"), light, 0));
    EXPECT_EQ(s.GetChildName(1), "./Lights/Key");
    EXPECT_EQ(s.activeLight, light);
    EXPECT_FALSE(s.SetChild(x::string("./Lights/"), Handle(), 0));
    // A path that names no list stands for the global settings slot, which refuses a model and
    // takes a GlobalSettings object.
    EXPECT_FALSE(s.SetChild(x::string("Other"), make<Oxel::Model>(), 0));
    Handle settings = named(make<Oxel::GlobalSettings>(), "Noon");
    EXPECT_TRUE(s.SetChild(x::string("Other"), settings, 0));
    EXPECT_EQ(s.globalSettings, settings);
    EXPECT_EQ(s.GetChildName(0), "Noon");
    EXPECT_TRUE(s.SetParameterByPath(x::string("./Noon/Sky Intensity"), x::any(2.0f), nullptr));
    EXPECT_EQ(s.GetGlobalSettings()->skyIntensity, 2.0f);
    // Children are kept in storage order: cameras before lights.
    EXPECT_TRUE(s.SetChild(x::string("./Cameras/"), make<PinholeCamera>(), 0));
    // The camera was given no name, so it is listed under its module name. Although added last, it
    // comes ahead of the light.
    EXPECT_EQ(s.GetChildName(1), "./Cameras/Pinhole Camera");
    EXPECT_EQ(s.GetChildName(2), "./Lights/Key");
}

TEST(Scene, ReadingAnEmptyActiveEntryMakesADefaultOutsideTheList) {
    Scene s;
    EXPECT_EQ(active_name(s, "./Cameras/Active"), "Null Camera");
    EXPECT_TRUE(s.cameras.empty());
    ASSERT_FALSE(s.activeCamera.empty());
    // Kept to show that the second read returns the object made by the first one rather than
    // making another.
    Oxel::Object* first = s.activeCamera.get();
    EXPECT_EQ(active_name(s, "./Cameras/Active"), "Null Camera");
    EXPECT_EQ(s.activeCamera.get(), first);
    EXPECT_EQ(active_name(s, "./Instances/Model/Active"), "Default Model");
    EXPECT_EQ(s.GetParameterType(x::string("./Lights/Active"), nullptr), 4);
    // The defaults made by the reads above sit in the active entries alone, so the child count is
    // still that of a new scene.
    EXPECT_EQ(s.GetChildCount(), 1u);
}

TEST(Scene, CleanUpRemovesInstancesNothingUses) {
    Scene s;
    Handle old_surface = named(make<TestSurface>(), "Old");
    Handle kept_surface = named(make<TestSurface>(), "Kept");
    Handle glass = named(make<TestMaterial>(), "Glass");
    s.SetChild(x::string("./Instances/Surface/"), old_surface, 0);
    s.SetChild(x::string("./Instances/Surface/"), kept_surface, 0);
    s.SetChild(x::string("./Instances/Material/"), glass, 0);
    Handle model = make<Oxel::Model>();
    static_cast<Oxel::Model*>(model.get())->material = glass;
    static_cast<Oxel::Model*>(model.get())->surface = kept_surface;
    s.SetChild(x::string("./Models/"), model, 0);
    // The address is kept for comparison only; the object may be gone after CleanUp, so it must
    // not be dereferenced.
    Oxel::Object* old_object = old_surface.get();
    old_surface.release();
    kept_surface.release();
    glass.release();

    // The result is the number of instances removed. Of the three, "Kept" and "Glass" stay because
    // the model refers to them as surface and material.
    EXPECT_EQ(s.CleanUp(), 1u);
    ASSERT_EQ(s.surfaceInstances.size(), 1u);
    EXPECT_EQ(s.surfaceInstances[0]->GetName(), "Kept");
    ASSERT_EQ(s.materialInstances.size(), 1u);
    EXPECT_EQ(s.materialInstances[0]->GetName(), "Glass");
    // The active instance entries are empty afterwards, even for materials, where "Glass" itself
    // stays in its list.
    EXPECT_TRUE(s.activeSurfaceInstance.empty());
    EXPECT_TRUE(s.activeMaterialInstance.empty());
    // Nothing is left holding the removed objects.
    EXPECT_NE(s.surfaceInstances[0].get(), old_object);
    EXPECT_TRUE(s.surfaceInstances.capacity() < 2 || s.surfaceInstances.data()[1].empty());
    EXPECT_EQ(s.models.size(), 1u);
}

TEST(Scene, FinishKeepsSettingsAndBitmapsOnly) {
    Scene s;
    // A new scene has an empty settings slot, so the object must be created here for the check
    // after Finish to mean anything.
    s.EditGlobalSettings();
    Oxel::BitmapInfo info;
    info.name = x::string("wood.png");
    s.bitmaps.push_back(info);
    s.SetChild(x::string("./Models/"), make<Oxel::Model>(), 0);
    s.SetChild(x::string("./Lights/"), make<Oxel::Light>(), 0);
    s.SetChild(x::string("./Instances/Model/"), make<Oxel::Model>(), 0);
    EXPECT_TRUE(s.Finish());
    EXPECT_EQ(s.GetChildCount(), 1u);
    EXPECT_TRUE(s.activeModel.empty());
    EXPECT_TRUE(s.activeLight.empty());
    EXPECT_TRUE(s.activeModelInstance.empty());
    EXPECT_FALSE(s.globalSettings.empty());
    EXPECT_EQ(s.bitmaps.size(), 1u);
    // A model is put back first, so that Initialize has something to clear.
    s.SetChild(x::string("./Models/"), make<Oxel::Model>(), 0);
    EXPECT_TRUE(s.Initialize());
    EXPECT_TRUE(s.models.empty());
}

TEST(Scene, RemovingChildrenLeavesEmptySlotsThatReadAsDefaults) {
    Scene s;
    s.SetChild(x::string("./Lights/"), named(make<Oxel::Light>(), "Key"), 0);
    EXPECT_TRUE(s.RemoveChildAt(1));
    // Removal empties the slot without erasing it: the count stays 2 and the indices of later
    // children would not shift.
    ASSERT_EQ(s.GetChildCount(), 2u);
    EXPECT_EQ(s.GetChildName(1), "./Lights/Default Light");
    EXPECT_FALSE(s.activeLight.empty());  // the removed entry stays active
}

// --- placement ---

TEST(ScenePlacement, EmptySceneHasNoBoxAndDoesNotMove) {
    Scene s;
    Handle light = make<Oxel::Light>();
    static_cast<Oxel::Light*>(light.get())->frame = translation(1, 2, 3);
    s.SetChild(x::string("./Lights/"), light, 0);
    s.SetChild(x::string("./Models/"), make<Oxel::Model>(), 0);  // no surface, no box
    x::vec3 lo, hi;
    EXPECT_FALSE(s.GetBoundingBox(lo, hi));
    // The box is left inverted, lowest corner at the largest float and highest at its negative, so
    // that the first real point would replace both.
    EXPECT_EQ(lo, x::vec3(FLT_MAX, FLT_MAX, FLT_MAX));
    EXPECT_EQ(hi, x::vec3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    // Without a box the radius falls back to 1, not 0.
    EXPECT_EQ(s.GetBoundingRadius(), 1.0f);
    EXPECT_FALSE(s.MoveToOrigin());
    EXPECT_FALSE(s.MoveToGround());
    EXPECT_FALSE(s.RevertYZ());
    EXPECT_EQ(static_cast<Oxel::Light*>(light.get())->frame.origin, x::vec3(1, 2, 3));
}

TEST(ScenePlacement, UnitCube) {
    Scene s;
    Handle cube = boxed_model({0, 0, 0}, {1, 1, 1});
    Handle light = make<Oxel::Light>();
    Handle camera = make<Oxel::Camera>();
    s.SetChild(x::string("./Models/"), cube, 0);
    s.SetChild(x::string("./Lights/"), light, 0);
    s.SetChild(x::string("./Cameras/"), camera, 0);
    // Half the cube's diagonal: sqrt(3) / 2 = 0.8660254.
    EXPECT_FLOAT_EQ(s.GetBoundingRadius(), 0.8660254f);

    EXPECT_TRUE(s.MoveToOrigin());
    // The box centre (0.5, 0.5, 0.5) goes to the origin, so everything shifts by -0.5 on each
    // axis. Light and camera take the same shift and keep their place relative to the model.
    EXPECT_EQ(static_cast<Oxel::Model*>(cube.get())->frame.origin, x::vec3(-0.5f, -0.5f, -0.5f));
    EXPECT_EQ(static_cast<Oxel::Light*>(light.get())->frame.origin, x::vec3(-0.5f, -0.5f, -0.5f));
    EXPECT_EQ(static_cast<Oxel::Camera*>(camera.get())->GetFrameConst().origin, x::vec3(-0.5f, -0.5f, -0.5f));

    Scene r;
    Handle c2 = boxed_model({0, 0, 0}, {1, 1, 1});
    r.SetChild(x::string("./Models/"), c2, 0);
    EXPECT_TRUE(r.RevertYZ());
    const x::transform& f = static_cast<Oxel::Model*>(c2.get())->frame;
    // A quarter turn about x takes y to z and z to -y, which would put the cube at y from -1 to 0.
    // With a shift of +1 in y, (0, 1, 0) lands on (0, 1, 1) and (0, 0, 1) on (0, 0, 0), so the
    // cube fills its old box again.
    x::vec3 p = f.apply_point({0, 1, 0}), q = f.apply_point({0, 0, 1});
    EXPECT_NEAR(p.x, 0, 1e-6);
    EXPECT_NEAR(p.y, 1, 1e-6);
    EXPECT_NEAR(p.z, 1, 1e-6);
    EXPECT_NEAR(q.x, 0, 1e-6);
    EXPECT_NEAR(q.y, 0, 1e-6);
    EXPECT_NEAR(q.z, 0, 1e-6);
}

TEST(ScenePlacement, MoveToGroundLiftsTheLowestModel) {
    Scene s;
    Handle a = boxed_model({0, 0, 0}, {1, 1, 1});
    Handle b = boxed_model({2, 0, -4}, {3, 1, -1});
    s.SetChild(x::string("./Models/"), a, 0);
    s.SetChild(x::string("./Models/"), b, 0);
    s.models.push_back(Handle());  // an empty slot gets a moved default model
    EXPECT_TRUE(s.MoveToGround());
    // The lowest z over all models is -4, from the second box, so every model rises by 4,
    // including this one that already stood at 0.
    EXPECT_EQ(static_cast<Oxel::Model*>(a.get())->frame.origin, x::vec3(0, 0, 4));
    ASSERT_FALSE(s.models[2].empty());
    EXPECT_EQ(static_cast<Oxel::Model*>(s.models[2].get())->frame.origin, x::vec3(0, 0, 4));
}

TEST(ScenePlacement, PointBoxHasRadiusOneAndGroupsMoveRigidly) {
    Scene s;
    s.SetChild(x::string("./Models/"), boxed_model({2, 2, 2}, {2, 2, 2}), 0);
    // A box of zero size would give radius 0; it is treated like a missing box and gives 1.
    EXPECT_EQ(s.GetBoundingRadius(), 1.0f);

    Handle group = make<Oxel::Light>();
    Handle member = make<Oxel::Light>();
    auto& g = *static_cast<Oxel::Light*>(group.get());
    auto& m = *static_cast<Oxel::Light*>(member.get());
    g.frame = translation(1, 0, 0);
    m.frame = translation(1, 3, 0);
    // The member is reached through its group alone, not through the scene's light list, so its
    // move depends on the group passing the transform on.
    g.subLights.push_back(member);
    s.SetChild(x::string("./Lights/"), group, 0);
    // The transform takes x to y and y to -x, then lifts by 5 in z. The member's offset from the
    // group, (0, 3, 0), must become (-3, 0, 0); a member left behind or moved twice would give
    // another offset.
    s.TransformAll(x::transform({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 5}, 1));
    x::vec3 offset = m.frame.origin - g.frame.origin;
    EXPECT_NEAR(offset.x, -3, 1e-5);
    EXPECT_NEAR(offset.y, 0, 1e-5);
    EXPECT_NEAR(g.frame.origin.z, 5, 1e-6);
}

}  // namespace
