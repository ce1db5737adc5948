// The scene's command vocabulary: list commands, sorting, model-wide operations and
// the sun and placement words.
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/modelpackage.h"
#include "engine/scene/scene.h"
#include "scene_registry.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using namespace testing_scene;
using Oxel::Handle;
using Oxel::Scene;

// The scene is driven by command strings, and the effects are read back from its public lists,
// active handles and offered command list. Commands that create modules need the registry reached
// through a KernelStack, while removing, sorting, activating and moving work without one. Each
// test has its own Scene, but Model::SharedShader is static and outlives it, so the shader test
// empties it before relying on its state. The first entry put into a list becomes active, and many
// tests add entries in a chosen order to make use of that.
Handle named(Handle h, const char* name) {
    h->SetName(x::string(name));
    return h;
}

// Without a stack the command runs with no registry, which some tests use to provoke a refusal.
bool run(Scene& s, const char* command, Oxel::ObjectStack* stack = nullptr) {
    return s.ExecuteCommand(x::string(command), stack);
}

// The whole text must match, so a listed command with a longer or shorter name does not count.
bool offers(const Oxel::StringList& list, const char* text) {
    for (const x::string& t : list)
        if (t == text) return true;
    return false;
}

// Counts live objects of its class.
struct CountedLight : Oxel::Light {
    // Shared by all instances, so a test can tell whether a removed light was really destroyed and
    // not merely dropped from the list.
    static inline int alive = 0;
    CountedLight() { ++alive; }
    ~CountedLight() override { --alive; }
};

TEST(SceneCommands, AddMakesTheFirstEntryActiveAndRefusesASecondOfTheName) {
    KernelStack ks;
    Scene s;
    EXPECT_TRUE(offers(s.GetCommandNames(&ks.stack), "./Cameras/Add Pinhole Camera"));
    EXPECT_TRUE(run(s, "./Cameras/Add Pinhole Camera", &ks.stack));
    ASSERT_EQ(s.cameras.size(), 1u);
    EXPECT_EQ(s.activeCamera, s.cameras[0]);
    EXPECT_EQ(s.cameras[0]->GetName(), "Pinhole Camera");
    EXPECT_FALSE(run(s, "./Cameras/Add Pinhole Camera", &ks.stack));
    EXPECT_FALSE(offers(s.GetCommandNames(&ks.stack), "./Cameras/Add Pinhole Camera"));

    // An empty module name is refused.
    EXPECT_FALSE(run(s, "./Cameras/Add ", &ks.stack));
    EXPECT_FALSE(run(s, "./Cameras/Add Test Material", &ks.stack));  // another type
    EXPECT_FALSE(run(s, "./Lights/Add Default Light"));                // no registry
    EXPECT_TRUE(run(s, "./Lights/Add Default Light", &ks.stack));
    EXPECT_EQ(s.lights[0]->GetModuleType(), 13);
    // Instance lists have a two-part prefix, and the entry lands in a list of its own.
    EXPECT_TRUE(run(s, "./Instances/Surface/Add Test Surface", &ks.stack));
    EXPECT_EQ(s.surfaceInstances.size(), 1u);
    EXPECT_TRUE(run(s, "./Models/Add Model Package", &ks.stack));
    EXPECT_TRUE(s.models[0]->GetModuleName() == "Model Package");
}

TEST(SceneCommands, RemoveKeepsAnActiveEntryAndLetsGoAtOnce) {
    Scene s;
    for (const char* name : {"One", "Two", "Three"}) {
        auto* l = new CountedLight();
        l->SetName(x::string(name));
        // The temporary handle dies with this statement, which leaves the scene as the only owner
        // and makes the count exact.
        s.SetChild(x::string("./Lights/"), Handle::owning(l), 0);
    }
    EXPECT_TRUE(run(s, "./Lights/Two/Make Active"));
    EXPECT_EQ(s.activeLight->GetName(), "Two");
    EXPECT_TRUE(run(s, "./Lights/Three/Remove"));
    EXPECT_EQ(s.activeLight->GetName(), "Two");
    // The erased last entry is not kept alive past the count.
    EXPECT_EQ(CountedLight::alive, 2);
    // Two is active here, so both the list and the active handle must let go of it: One takes over
    // and the count falls from 2 to 1.
    EXPECT_TRUE(run(s, "./Lights/Two/Remove"));
    EXPECT_EQ(s.activeLight->GetName(), "One");
    EXPECT_EQ(CountedLight::alive, 1);
    EXPECT_FALSE(run(s, "./Lights/Two/Remove"));
    EXPECT_FALSE(run(s, "./Lights/Two/Make Active"));
    EXPECT_TRUE(run(s, "./Lights/One/Remove"));
    EXPECT_TRUE(s.lights.empty());
    EXPECT_TRUE(s.activeLight.empty());
    EXPECT_EQ(CountedLight::alive, 0);
}

TEST(SceneCommands, SortOrdersByBytes) {
    Scene s;
    // Upper case sorts before lower case, and "a10" before "a2" because '1' is less than '2';
    // digits are not read as numbers.
    for (const char* name : {"b", "B", "a10", "a2"})
        s.SetChild(x::string("./Models/"), named(make<Oxel::Model>(), name), 0);
    Handle active = s.activeModel;
    EXPECT_TRUE(run(s, "./Models/Sort"));
    const char* expected[] = {"B", "a10", "a2", "b"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.models[i]->GetName(), expected[i]);
    // The active model is "b", added first. Sorting moves it from index 0 to 3, yet the handle
    // still refers to the same object.
    EXPECT_EQ(s.activeModel, active);
    // An empty list sorts successfully, but material instances have no Sort, and a trailing blank
    // spoils the match.
    EXPECT_TRUE(run(s, "./Lights/Sort"));
    EXPECT_FALSE(run(s, "./Instances/Material/Sort"));
    EXPECT_FALSE(run(s, "./Lights/Sort "));
}

TEST(SceneCommands, EqualNamesActOnTheFirst) {
    Scene s;
    Handle first = named(make<Oxel::Model>(), "Twin");
    Handle second = named(make<Oxel::Model>(), "Twin");
    // Added first, so "Other" is active and activating a Twin is a visible change. Once the first
    // Twin is removed, the list holds Other and the second Twin, and the active role returns to
    // Other, not to the remaining Twin.
    s.SetChild(x::string("./Models/"), named(make<Oxel::Model>(), "Other"), 0);
    s.SetChild(x::string("./Models/"), first, 0);
    s.SetChild(x::string("./Models/"), second, 0);
    EXPECT_TRUE(run(s, "./Models/Twin/Make Active"));
    EXPECT_EQ(s.activeModel, first);
    EXPECT_TRUE(run(s, "./Models/Twin/Remove"));
    ASSERT_EQ(s.models.size(), 2u);
    EXPECT_EQ(s.models[1], second);
    EXPECT_EQ(s.activeModel->GetName(), "Other");
}

TEST(SceneCommands, ShadersEmittersAndPositions) {
    KernelStack ks;
    Scene s;
    // A shader left by an earlier test would make the check for an untouched handle fail.
    Oxel::Model::SharedShader.release();
    EXPECT_TRUE(run(s, "./Models/Set All Shaders To Fixed OpenGL Shader", &ks.stack));
    EXPECT_TRUE(Oxel::Model::SharedShader.empty());  // no models: untouched
    // SetChild takes all three although they share the default name; only Add refuses a name
    // already in use.
    for (int i = 0; i < 3; ++i) s.SetChild(x::string("./Models/"), make<Oxel::Model>(), 0);
    EXPECT_TRUE(run(s, "./Models/Set All Shaders To Fixed OpenGL Shader", &ks.stack));
    ASSERT_FALSE(Oxel::Model::SharedShader.empty());
    EXPECT_EQ(Oxel::Model::SharedShader->GetName(), "Fixed OpenGL Shader");
    EXPECT_EQ(Oxel::Model::SharedShader.word(), 6u);
    // A name that is no shader is refused, and so is a valid one when there is no registry to
    // create it from.
    EXPECT_FALSE(run(s, "./Models/Set All Shaders To Test Material", &ks.stack));
    EXPECT_FALSE(run(s, "./Models/Set All Shaders To Fixed OpenGL Shader"));
    EXPECT_TRUE(run(s, "./Models/Reset All Shaders"));
    EXPECT_TRUE(Oxel::Model::SharedShader.empty());
    EXPECT_FALSE(run(s, "./Lights/Reset All Shaders"));

    static_cast<Oxel::Model*>(s.models[0].get())->emittance = make<TestEmitter>();
    // An empty slot at index 3, behind the three models. The command fills it with a default model
    // instead of failing on it.
    s.models.push_back(Handle());
    EXPECT_TRUE(run(s, "./Models/Reset All Emitters"));
    EXPECT_TRUE(static_cast<Oxel::Model*>(s.models[0].get())->emittance.empty());
    ASSERT_FALSE(s.models[3].empty());
    EXPECT_EQ(s.models[3]->GetName(), "Default Model");

    auto* baked = static_cast<Oxel::Model*>(s.models[1].get());
    // The argument makes ApplyTransform report success, so the position can move into the surface
    // and the frame's origin goes from (1, 2, 3) back to zero.
    baked->surface = make<TestSurface>(true);
    baked->frame = translation(1, 2, 3);
    EXPECT_TRUE(run(s, "./Models/Commit Position"));
    EXPECT_EQ(baked->frame.origin, x::vec3(0, 0, 0));
    EXPECT_EQ(baked->frame.kind, 1);
}

TEST(SceneCommands, CommandListWithoutARegistry) {
    Scene s;
    s.SetChild(x::string("./Lights/"), named(make<Oxel::Light>(), "Key"), 0);
    Oxel::StringList list = s.GetCommandNames(nullptr);
    // The order is part of the check: plain words first, then model-wide commands, the sorts, and
    // finally the commands of each entry.
    const char* expected[] = {"GenerateSun",        "UpdateSky",          "MoveToOrigin",
                              "MoveToGround",       "RevertYZ",           "./Models/Reset All Shaders",
                              "./Models/Reset All Emitters", "./Models/Commit Position", "./Models/Sort",
                              "./Cameras/Sort",     "./Lights/Sort",      "./Lights/Key/Make Active",
                              "./Lights/Key/Remove"};
    // Must stop the test on a mismatch, because the loop runs to list.size() and would read past
    // the end of expected if the list were longer.
    ASSERT_EQ(list.size(), sizeof(expected) / sizeof(expected[0]));
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], expected[i]) << i;

    // With a registry: every module of a type that no entry answers to, and the shaders.
    KernelStack ks;
    Oxel::StringList full = s.GetCommandNames(&ks.stack);
    EXPECT_TRUE(offers(full, "./Instances/Model/Add Model Package"));
    EXPECT_TRUE(offers(full, "./Models/Add Default Model"));
    EXPECT_TRUE(offers(full, "./Models/Set All Shaders To Fixed OpenGL Shader"));
    EXPECT_TRUE(offers(full, "./Lights/Add Default Light"));
    // This light keeps its default name and so takes "Default Light" out of the offers. The
    // earlier one, of the same class, did not, since it is named "Key".
    s.SetChild(x::string("./Lights/"), make<Oxel::Light>(), 0);
    EXPECT_FALSE(offers(s.GetCommandNames(&ks.stack), "./Lights/Add Default Light"));
}

TEST(SceneCommands, PackagesAreListedByTheirCompositeName) {
    Scene s;
    auto* package = new Oxel::ModelPackage();
    package->SetName(x::string("Trees"));
    Handle tree = named(make<Oxel::Model>(), "Tree");
    package->SetInstancedModel(x::iconnector_cast<Oxel::Model>(tree));
    s.SetChild(x::string("./Models/"), named(make<Oxel::Model>(), "Ground"), 0);
    // Ground went in first and is active, so activating the package below is a real change. The
    // scene owns the package from here on, and the raw pointer serves only for comparison.
    s.SetChild(x::string("./Models/"), Handle::owning(package), 0);
    EXPECT_TRUE(offers(s.GetCommandNames(nullptr), "./Models/Trees (Tree)/Make Active"));
    // The listing joins the package's name with that of its instanced model, but a command finds
    // the entry by its own name, "Trees".
    EXPECT_FALSE(run(s, "./Models/Trees (Tree)/Make Active"));
    EXPECT_TRUE(run(s, "./Models/Trees/Make Active"));
    EXPECT_EQ(s.activeModel.get(), package);
}

TEST(SceneCommands, WordsForSunSkyAndPlacement) {
    Scene s;
    // Words are case-sensitive and take no stray blank; the sun needs all its arguments, with
    // seconds in the time and a GT zone; Sort needs the prefix of a known list.
    for (const char* refused : {"GenerateSun", "UpdateSky ", "generatesun 0 45 GT0 21-6-2000 12:00:00",
                                "GenerateSun 0 45 GT0 21-6-2000 12:00", "GenerateSun 0 45 GX0 21-6-2000 12:00:00",
                                "GenerateSun 0 45 0 21-6-2000 12:00:00", "MoveToOrigin ", "Sort", "./Textures/Sort"})
        EXPECT_FALSE(run(s, refused)) << refused;
    // Without a model that has a box nothing moves.
    EXPECT_FALSE(run(s, "MoveToOrigin"));
    EXPECT_FALSE(run(s, "MoveToGround"));
    EXPECT_FALSE(run(s, "RevertYZ"));

    Handle cube = make<Oxel::Model>();
    // The box spans z from 2 to 3. MoveToGround brings its lowest point to 0, hence the origin's z
    // of -2. The box then has its centre at (0.5, 0.5, 0.5), and MoveToOrigin subtracts that,
    // giving (-0.5, -0.5, -2.5).
    static_cast<Oxel::Model*>(cube.get())->surface = make<TestSurface>(x::vec3(0, 0, 2), x::vec3(1, 1, 3));
    s.SetChild(x::string("./Models/"), cube, 0);
    EXPECT_TRUE(run(s, "MoveToGround"));
    EXPECT_EQ(static_cast<Oxel::Model*>(cube.get())->frame.origin, x::vec3(0, 0, -2));
    EXPECT_TRUE(run(s, "MoveToOrigin"));
    EXPECT_EQ(static_cast<Oxel::Model*>(cube.get())->frame.origin, x::vec3(-0.5f, -0.5f, -2.5f));
    // Refused above while the scene was empty; now that a model has a box it succeeds.
    EXPECT_TRUE(run(s, "RevertYZ"));
}

}  // namespace
