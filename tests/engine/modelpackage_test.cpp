// Model packages: instances, the alias looked up in the active scene, boxes, moves,
// visibility and clones.
#include "engine/scene/modelpackage.h"
#include "engine/scene/scene.h"
#include "scene_registry.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_scene;
using Oxel::Handle;
using Oxel::Model;
using Oxel::ModelPackage;

// The cast keeps the control block of the handle it is given, so the tests below can compare
// instancedModel.block() with the block of the Handle they started from.
x::iconnector<Model> as_model_handle(const Handle& h) { return x::iconnector_cast<Model>(h); }

// Uses EXPECT rather than ASSERT because gtest's fatal assertions work only in functions returning
// void. After a failure the function still goes on to read v as a transform, so the first message
// logged is the one to look at.
x::transform frame_of(ModelPackage& p, const char* name) {
    x::any v;
    EXPECT_TRUE(p.GetParameter(x::string(name), v, nullptr)) << name;
    EXPECT_EQ(v.get_type(), x::value_type::transform);
    return v.get_transform();
}

TEST(ModelPackage, NewPackage) {
    ModelPackage p;
    EXPECT_EQ(p.GetModuleType(), 14);
    EXPECT_TRUE(p.IsPackage());
    EXPECT_EQ(p.GetInstanceCount(), 0u);
    x::vec3 lo, hi;
    EXPECT_FALSE(p.GetBoundingBox(lo, hi));
    EXPECT_EQ(p.GetChildCount(), 0u);
    EXPECT_FALSE(p.SetChild(x::string("x"), make<Model>(), 0));
    Oxel::StringList names = p.GetParameterNames(nullptr);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "Alias");
    EXPECT_EQ(names[1], "Position");
    // The displayed name is the package's own name followed by the alias in brackets; with no
    // alias set the brackets stay, empty. HasName matches the part before the brackets.
    EXPECT_EQ(p.GetName(), "Model Package ()");
    EXPECT_TRUE(p.HasName(x::string("Model Package")));
    EXPECT_EQ(p.GetParameterGroupCount(0), 0);
    // "Frame" is not among a package's parameters, so the write is refused instead of falling back
    // to a plain model's frame.
    EXPECT_FALSE(p.SetParameter(x::string("Frame"), x::any(translation(1, 0, 0)), nullptr));
    EXPECT_FALSE(p.ExecuteCommand(x::string("./Null Surface/Subdivide"), nullptr));
}

TEST(ModelPackage, InstancesByCommandAndIndex) {
    ModelPackage p;
    EXPECT_TRUE(p.ExecuteCommand(x::string("Add Instance"), nullptr));
    EXPECT_TRUE(p.ExecuteCommand(x::string("Add Instance"), nullptr));
    // Instance 1 exists after the two commands, so this write replaces its frame in place and
    // leaves instance 0 at the origin.
    EXPECT_TRUE(p.SetParameter(x::string("#1"), x::any(translation(4, 0, 0)), nullptr));
    EXPECT_EQ(frame_of(p, "#0").origin, x::vec3(0, 0, 0));
    EXPECT_EQ(frame_of(p, "#1").origin, x::vec3(4, 0, 0));
    x::any v;
    EXPECT_FALSE(p.GetParameter(x::string("#2"), v, nullptr));
    // A "#" without digits must not be read as index 0: instance 0 exists here, so such a reading
    // would wrongly succeed.
    EXPECT_FALSE(p.GetParameter(x::string("#"), v, nullptr));
    EXPECT_EQ(p.GetParameterType(x::string("#1"), nullptr), 1001);
    EXPECT_EQ(p.GetParameterType(x::string("Position"), nullptr), 2003);

    // Writing past the end grows the list up to that index. With 2 frames present, "#5" gives 6:
    // the gap 2 to 4 is filled with identity frames and the value lands in 5.
    EXPECT_TRUE(p.SetParameter(x::string("#5"), x::any(translation(0, 5, 0)), nullptr));
    ASSERT_EQ(p.GetInstanceCount(), 6u);
    for (unsigned i = 2; i < 5; ++i) {
        EXPECT_EQ(p.GetInstanceFrame(i)->origin, x::vec3(0, 0, 0)) << i;
        EXPECT_EQ(p.GetInstanceFrame(i)->kind, 1) << i;
    }
    // The last valid index is 5, so 6 yields null; callers have to test the pointer before using
    // it.
    EXPECT_EQ(p.GetInstanceFrame(6), nullptr);
    p.SetInstanceFrame(9, translation(1, 1, 1));  // never grows the list
    EXPECT_EQ(p.GetInstanceCount(), 6u);

    EXPECT_TRUE(p.ExecuteCommand(x::string("Remove All"), nullptr));
    EXPECT_EQ(p.GetInstanceCount(), 0u);
    // Remove All gives the storage back as well; clearing the size alone would leave the capacity
    // of the six frames.
    EXPECT_EQ(p.instanceFrames.capacity(), 0u);
    EXPECT_FALSE(p.ExecuteCommand(x::string("Remove all"), nullptr));
}

TEST(ModelPackage, InstanceAndAliasNamesAnswerExactly) {
    ModelPackage p;
    x::any v;
    EXPECT_FALSE(p.GetParameter(x::string("#0"), v, nullptr));  // empty package
    EXPECT_EQ(p.GetParameterType(x::string("#0"), nullptr), 0);
    // Fatal checks here, because the frame pointer is dereferenced just below and would be null in
    // an empty package.
    ASSERT_TRUE(p.ExecuteCommand(x::string("Add Instance"), nullptr));
    ASSERT_EQ(p.GetInstanceCount(), 1u);
    const x::transform& first = *p.GetInstanceFrame(0);
    EXPECT_EQ(first.kind, 1);
    EXPECT_EQ(first.x_axis, x::vec3(1, 0, 0));
    EXPECT_EQ(first.y_axis, x::vec3(0, 1, 0));
    EXPECT_EQ(first.z_axis, x::vec3(0, 0, 1));
    EXPECT_EQ(first.origin, x::vec3(0, 0, 0));
    // One instance exists, so a lenient number parser that turned "#ab" into 0 would find a frame
    // and fail this check. The other names differ from real ones by case or a trailing space.
    for (const char* name : {"#ab", "alias", "ALIAS", "Alias ", "position"})
        EXPECT_FALSE(p.GetParameter(x::string(name), v, nullptr)) << name;
    EXPECT_EQ(p.GetParameterType(x::string("Alias"), nullptr), x::value_type::string);
}

TEST(ModelPackage, NoBoxWhenTheInstancedModelHasNone) {
    ModelPackage p;
    // Two instances are added next, so the failure can come only from the model having no extent,
    // not from an empty frame list.
    p.SetInstancedModel(as_model_handle(make<Model>()));  // no surface, no sub-models
    p.ExecuteCommand(x::string("Add Instance"), nullptr);
    p.ExecuteCommand(x::string("Add Instance"), nullptr);
    // Recognisable start values: a failed call must leave both corners untouched, which matters to
    // callers that accumulate a box over several models.
    x::vec3 lo(7, 7, 7), hi(8, 8, 8);
    EXPECT_FALSE(p.GetBoundingBox(lo, hi));
    EXPECT_EQ(lo, x::vec3(7, 7, 7));
    EXPECT_EQ(hi, x::vec3(8, 8, 8));
}

// A kept "Position" value still reads the frames the package had, and writes through it
// while the package lives (run under AddressSanitizer, a freed read fails here).
TEST(ModelPackage, KeptPositionOutlivesItsPackage) {
    // The package is held by a Handle instead of living on the stack, so the test can destroy it
    // while the values read from it are still in use.
    Handle package = make<ModelPackage>();
    auto* p = static_cast<ModelPackage*>(package.get());
    // On an empty package "#2" creates three frames, which is why the push_back below brings the
    // count to 4.
    p->SetParameter(x::string("#2"), x::any(translation(0, 0, 3)), nullptr);
    x::any kept;
    ASSERT_TRUE(p->GetParameter(x::string("Position"), kept, nullptr));
    x::any copy = kept;
    auto* live = static_cast<x::array<x::transform>*>(copy.get_pointer());
    live->push_back(translation(5, 0, 0));  // the package's own list
    EXPECT_EQ(p->GetInstanceCount(), 4u);
    package.release();
    // With the package and this copy gone, kept alone has to hold the frame list alive. From here
    // on p and live must not be used.
    copy = x::any();
    const auto* frames = static_cast<const x::array<x::transform>*>(kept.get_pointer());
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(frames->size(), 4u);
    EXPECT_EQ((*frames)[2].origin, x::vec3(0, 0, 3));
    EXPECT_EQ((*frames)[3].origin, x::vec3(5, 0, 0));
}

TEST(ModelPackage, IndicesFromFilesAreBounded) {
    ModelPackage p;
    // 4294967295 is the largest 32-bit unsigned value, where index + 1 wraps to 0; -1 converts to
    // the same number, and 99999999999 does not fit in 32 bits. 4194304 does fit, but would make
    // the list huge.
    for (const char* name : {"#4294967295", "#-1", "#99999999999", "#4194304"})
        EXPECT_FALSE(p.SetParameter(x::string(name), x::any(translation(1, 0, 0)), nullptr)) << name;
    EXPECT_FALSE(p.SetParameter(x::string("#x"), x::any(translation(1, 0, 0)), nullptr));
    // The refusal has to come before any growth, so the list is still empty.
    EXPECT_EQ(p.GetInstanceCount(), 0u);
    EXPECT_TRUE(p.SetParameter(x::string("#1000"), x::any(translation(1, 0, 0)), nullptr));
    EXPECT_EQ(p.GetInstanceCount(), 1001u);
}

TEST(ModelPackage, PositionCopiesAFrameList) {
    ModelPackage p;
    x::array<x::transform> frames;
    frames.push_back(translation(1, 0, 0));
    frames.push_back(translation(2, 0, 0));
    EXPECT_TRUE(p.SetParameter(x::string("Position"), x::any::pointer(&frames), nullptr));
    ASSERT_EQ(p.GetInstanceCount(), 2u);
    // The value passed in was a pointer to this local array. Changing the array afterwards shows
    // that the package took its own copy.
    frames[0] = translation(9, 9, 9);
    EXPECT_EQ(p.GetInstanceFrame(0)->origin, x::vec3(1, 0, 0));
    x::any v;
    ASSERT_TRUE(p.GetParameter(x::string("Position"), v, nullptr));
    // Reading "Position" gives the address of the package's own list, so the write below assigns
    // the list to itself. A setter that cleared its list before copying would end with 0 frames
    // instead of 2.
    EXPECT_EQ(v.get_pointer(), &p.instanceFrames);
    EXPECT_TRUE(p.SetParameter(x::string("Position"), v, nullptr));
    EXPECT_EQ(p.GetInstanceCount(), 2u);
    EXPECT_FALSE(p.SetParameter(x::string("Position"), x::any(3), nullptr));
}

TEST(ModelPackage, AliasIsLookedUpInTheActiveScenesModelInstances) {
    KernelStack ks;
    x::iconnector<Oxel::Scene> scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    ks.kernel.AddScene(scene);
    Handle tree = make<Model>();
    tree->SetName(x::string("Tree"));
    Handle rock = make<Model>();
    rock->SetName(x::string("Rock"));
    // Tree goes under the scene's model instances and Rock under its models. The alias search
    // looks in the first place, so "Rock" is refused below and instancedModel stays empty.
    scene->SetChild(x::string("./Instances/Model/"), tree, 0);
    scene->SetChild(x::string("./Models/"), rock, 0);

    ModelPackage p;
    p.SetName(x::string("Trees"));
    EXPECT_FALSE(p.SetParameter(x::string("Alias"), x::any("Tree"), nullptr));  // no kernel
    EXPECT_FALSE(p.SetParameter(x::string("Alias"), x::any("Rock"), &ks.stack));
    EXPECT_TRUE(p.instancedModel.empty());
    EXPECT_TRUE(p.SetParameter(x::string("Alias"), x::any("Tree"), &ks.stack));
    EXPECT_EQ(p.instancedModel.block(), tree.block());
    EXPECT_EQ(p.GetName(), "Trees (Tree)");
    EXPECT_TRUE(p.HasName(x::string("Trees")));
    x::any v;
    ASSERT_TRUE(p.GetParameter(x::string("Alias"), v, nullptr));
    EXPECT_EQ(v.get_string(), "Tree");

    // Through the scene, the package answers under its composite name.
    EXPECT_TRUE(p.SetInstancedModel(as_model_handle(rock)));
    // SetInstancedModel takes a model directly, without the search that refused Rock above, and
    // sets the alias from the model's name.
    EXPECT_EQ(p.alias, "Rock");
}

TEST(ModelPackage, BoxAndMoves) {
    Handle cube = make<Model>();
    static_cast<Model*>(cube.get())->surface = make<TestSurface>(x::vec3(0, 0, 0), x::vec3(1, 1, 1));
    ModelPackage p;
    p.SetInstancedModel(as_model_handle(cube));
    x::vec3 lo, hi;
    EXPECT_FALSE(p.GetBoundingBox(lo, hi));  // no instances
    p.ExecuteCommand(x::string("Add Instance"), nullptr);
    p.SetParameter(x::string("#1"), x::any(translation(10, 0, 0)), nullptr);
    ASSERT_TRUE(p.GetBoundingBox(lo, hi));
    EXPECT_EQ(lo, x::vec3(0, 0, 0));
    // The union of the unit cube at the origin and the one moved by 10: x runs from 0 to 10 + 1 =
    // 11, while y and z stay 0 to 1.
    EXPECT_EQ(hi, x::vec3(11, 1, 1));

    // A move is applied to each instance frame, (10, 0, 0) becoming (10, 0, 2). The package's own
    // frame and the shared model keep theirs; moving the model would also shift whatever else uses
    // it.
    p.Transform(translation(0, 0, 2));
    EXPECT_EQ(p.GetInstanceFrame(1)->origin, x::vec3(10, 0, 2));
    EXPECT_EQ(p.frame.origin, x::vec3(0, 0, 0));
    EXPECT_EQ(static_cast<Model*>(cube.get())->frame.origin, x::vec3(0, 0, 0));
}

TEST(ModelPackage, GroupBoxesIncludeTheirPackagesInstances) {
    // A unit cube instanced at the origin and 10 along x, held by groups without a
    // surface of their own: every group's box is the instances' box, under any parent.
    Handle cube = make<Model>();
    static_cast<Model*>(cube.get())->surface = make<TestSurface>(x::vec3(0, 0, 0), x::vec3(1, 1, 1));
    Handle package = make<ModelPackage>();
    auto* p = static_cast<ModelPackage*>(package.get());
    p->SetInstancedModel(as_model_handle(cube));
    // Writing "#1" into the empty package also creates instance 0 at the origin, so no Add
    // Instance is needed.
    p->SetParameter(x::string("#1"), x::any(translation(10, 0, 0)), nullptr);
    Handle group = make<Model>(), outer = make<Model>(), mixed = make<Model>();
    ASSERT_TRUE(static_cast<Model*>(group.get())->SetChild(x::string("Trees"), package, 0));
    ASSERT_TRUE(static_cast<Model*>(outer.get())->SetChild(x::string("Grove"), group, 0));
    Handle side = make<Model>();
    // This box lies below the cubes in y, from -3 to -2. The mixed group must therefore reach from
    // y = -3 up to the cubes' 1, which shows that both children count.
    static_cast<Model*>(side.get())->surface = make<TestSurface>(x::vec3(0, -3, 0), x::vec3(1, -2, 1));
    ASSERT_TRUE(static_cast<Model*>(mixed.get())->SetChild(x::string("Side"), side, 0));
    ASSERT_TRUE(static_cast<Model*>(mixed.get())->SetChild(x::string("Trees"), package, 0));

    // Under this parent the z range 0 to 1 becomes 5 to 6; x and y are unchanged.
    const x::transform lift = translation(0, 0, 5);
    struct Case {
        const char* what;
        const Model* model;
        const x::transform* parent;
        x::vec3 lo, hi;
    };
    const Case cases[] = {
        {"package", p, nullptr, {0, 0, 0}, {11, 1, 1}},
        {"package under a parent", p, &lift, {0, 0, 5}, {11, 1, 6}},
        {"group of the package", static_cast<Model*>(group.get()), nullptr, {0, 0, 0}, {11, 1, 1}},
        {"group under a parent", static_cast<Model*>(group.get()), &lift, {0, 0, 5}, {11, 1, 6}},
        {"group of the group", static_cast<Model*>(outer.get()), nullptr, {0, 0, 0}, {11, 1, 1}},
        {"package and a model", static_cast<Model*>(mixed.get()), nullptr, {0, -3, 0}, {11, 1, 1}},
    };
    for (const Case& c : cases) {
        x::vec3 lo, hi;
        // Covers both forms of the call, with and without a parent frame, through a Model pointer
        // even when the object is a package.
        bool found = c.parent ? c.model->GetBoundingBox(lo, hi, c.parent) : c.model->GetBoundingBox(lo, hi);
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(lo, c.lo) << c.what;
        EXPECT_EQ(hi, c.hi) << c.what;
    }

    // A package without instances adds nothing to its group.
    Handle bare = make<ModelPackage>();
    // The model has a box, so the empty result below comes from the missing frames alone.
    static_cast<ModelPackage*>(bare.get())->SetInstancedModel(as_model_handle(cube));
    Model lonely;
    ASSERT_TRUE(lonely.SetChild(x::string("Bare"), bare, 0));
    x::vec3 lo, hi;
    EXPECT_FALSE(lonely.GetBoundingBox(lo, hi));
}

TEST(ModelPackage, VisibilityFollowsTheInstancedModel) {
    Handle tree = make<Model>();
    Handle branch = make<Model>();
    static_cast<Model*>(tree.get())->subModels.push_back(branch);
    ModelPackage p;
    p.SetInstancedModel(as_model_handle(tree));
    // Clears the package's own flags, including the visible one. It still counts as visible
    // because the answer comes from the instanced tree.
    p.flags = 0;
    EXPECT_TRUE(p.IsVisible());
    // Hiding passes through the package to the tree and on to its sub-models, so other users of
    // the same tree see it hidden too.
    p.SetVisibleRecursive(false);
    EXPECT_FALSE(static_cast<Model*>(tree.get())->flags & Oxel::flag_visible);
    EXPECT_FALSE(static_cast<Model*>(branch.get())->flags & Oxel::flag_visible);
    EXPECT_FALSE(p.IsVisible());

    // A package that instances itself ends the walk instead of recursing forever.
    auto* loop = new ModelPackage();
    Handle loop_handle = Handle::owning(loop);
    // The package now holds a reference to itself, so dropping loop_handle alone would not free
    // it.
    loop->instancedModel = as_model_handle(loop_handle);
    EXPECT_TRUE(loop->IsVisible());
    loop->SetVisibleRecursive(false);
    loop->instancedModel.release();  // break the cycle so the package is freed
}

TEST(ModelPackage, CloneSharesTheInstancedModelButNotTheFrames) {
    Handle tree = make<Model>();
    ModelPackage p;
    p.SetInstancedModel(as_model_handle(tree));
    p.ExecuteCommand(x::string("Add Instance"), nullptr);
    Handle copy = p.Clone();
    auto& c = *static_cast<ModelPackage*>(copy.get());
    EXPECT_TRUE(c.IsPackage());
    EXPECT_EQ(c.instancedModel.block(), tree.block());
    // Emptying the clone must leave the original's single frame in place, although both still
    // point to the same tree.
    c.ExecuteCommand(x::string("Remove All"), nullptr);
    EXPECT_EQ(p.GetInstanceCount(), 1u);
}

}  // namespace
