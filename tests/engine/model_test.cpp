// Models: children by slot, flags and parameters, the surface commands, clones and
// the operations on boxes, frames and sub-model trees.
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/registry/module_slot.h"
#include "scene_doubles.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>

namespace {

using namespace testing_scene;
using Oxel::Handle;
using Oxel::Model;

// The result of HeldAs is dereferenced without a check, so the handle must hold a Model; an empty
// handle or another kind of object must not be passed in.
Model& as_model(const Handle& h) { return *Oxel::HeldAs<Model>(h); }

// A model holding a test surface with the box [lo, hi].
Handle boxed_model(x::vec3 lo, x::vec3 hi, bool bakes = false) {
    Handle m = make<Model>();
    // The two corners and the baking flag go straight to the surface, while the model's own frame
    // stays at its default. A test that wants the box elsewhere sets the frame afterwards.
    as_model(m).surface = make<TestSurface>(lo, hi, bakes);
    return m;
}

// The static cast is unchecked: the model's surface must be a TestSurface. It must not be used on
// an empty slot, nor on the plain surface that a command can leave in one.
TestSurface& surface_of(const Model& m) { return *static_cast<TestSurface*>(m.surface.get()); }

// The value 0x3F has its six lowest bits set, which is why the flag loop below expects the first
// six names to read true and only "Exit Blocker", at index 6, to read false.
TEST(Model, NewModelHasSevenNamedSlotsAndDefaultFlags) {
    Model m;
    EXPECT_EQ(m.GetModuleType(), 14);
    EXPECT_EQ(m.GetName(), "Default Model");
    EXPECT_EQ(m.flags, 0x3F);
    // This order is the child index order that GetChildName and GetChildSlot use. The command list
    // further down names the intersection modifier before the acceptance modifier, so the two
    // orders can't be swapped for each other.
    const char* names[] = {"Null Surface",     "Null Material",            "Null Emittance",
                           "Null Interior",    "Null Acceptance Modifier", "Null Intersection Modifier",
                           "Null Radiance Modifier"};
    ASSERT_EQ(m.GetChildCount(), 7u);
    for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(m.GetChildName(i), names[i]) << i;
    // Index 7 is one past the last slot while there are no sub-models. It gives an empty name and
    // a null slot, so callers can probe past the end.
    EXPECT_EQ(m.GetChildName(7), "");
    EXPECT_EQ(m.GetChildSlot(7), nullptr);

    const char* flags[] = {"Enabled",       "Visible",           "Shadow Caster",   "Shadow Receiver",
                           "Caustics Transmitter", "Caustics Receiver", "Exit Blocker"};
    for (int i = 0; i < 7; ++i) {
        x::any v;
        ASSERT_TRUE(m.GetParameter(x::string(flags[i]), v, nullptr));
        EXPECT_EQ(v.get_type(), x::value_type::boolean);
        EXPECT_EQ(v.get_bool(), i < 6) << flags[i];
    }
}

// The names come in a fixed order: the map channel and the frame first, then the seven flags in
// the order used by the previous test.
TEST(Model, ParameterNamesTypesAndHelp) {
    Model m;
    Oxel::StringList names = m.GetParameterNames(nullptr);
    const char* expected[] = {"Map Channel",   "Frame",           "Enabled",
                              "Visible",       "Shadow Caster",   "Shadow Receiver",
                              "Caustics Transmitter", "Caustics Receiver", "Exit Blocker"};
    ASSERT_EQ(names.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(names[i], expected[i]);
    EXPECT_EQ(m.GetParameterType(x::string("Map Channel"), nullptr), 2000);
    EXPECT_EQ(m.GetParameterType(x::string("Frame"), nullptr), 1001);
    EXPECT_EQ(m.GetParameterType(x::string("Visible"), nullptr), 1);
    // Parameter names are matched with their case: "Visible" is known and "visible" is not, and an
    // unknown name answers type 0.
    EXPECT_EQ(m.GetParameterType(x::string("visible"), nullptr), 0);
    EXPECT_EQ(m.GetParameterHelp(x::string("Frame"), nullptr),
              "The position and orientation of the surface is set according to this homogeneous 3x4 matrix. Edit "
              "with caution!");
    EXPECT_EQ(m.GetParameterHelp(x::string("Color"), nullptr), "");
}

TEST(Model, FlagsConvertEveryValueType) {
    struct Row {
        x::any value;
        bool set;
    };
    // Numbers count as set when they are not zero, and 0.5f shows that a fraction is not cut down
    // to 0 first. Text and an empty value clear the flag, whatever the text says.
    const Row rows[] = {
        {x::any(0), false},          {x::any(7), true},       {x::any(0.5f), true},
        {x::any(0.0f), false},       {x::any(true), true},    {x::any(false), false},
        {x::any("yes"), false},      {x::any(), false},
    };
    for (const Row& row : rows) {
        Model m;
        // Starting from the opposite state means that a SetParameter call that did nothing would
        // fail the row. A row expecting false starts with bit 0 set, and a row expecting true
        // starts with no bits set.
        m.flags = row.set ? 0 : 0x3F;  // start from the opposite state
        // The call answers true even for text and for an empty value: success means that the name
        // is a known parameter, not that the value was a boolean. Only the unknown name after the
        // loop is refused.
        EXPECT_TRUE(m.SetParameter(x::string("Enabled"), row.value, nullptr));
        EXPECT_EQ((m.flags & 1) != 0, row.set) << row.value.to_text().c_str();
        EXPECT_EQ(m.IsEnabled(), row.set);
    }
    Model m;
    EXPECT_FALSE(m.SetParameter(x::string("Hidden"), x::any(true), nullptr));
}

TEST(Model, FrameReplacesOnlyTheModelsOwnFrame) {
    Model group;
    Handle sub = make<Model>();
    group.subModels.push_back(sub);
    x::transform t = translation(1, 2, 3);
    // A kind other than the usual one is set so that the test can tell a copy of the whole
    // transform from a copy of its origin alone.
    t.kind = 3;
    EXPECT_TRUE(group.SetParameter(x::string("Frame"), x::any(t), nullptr));
    EXPECT_EQ(group.frame.origin, x::vec3(1, 2, 3));
    EXPECT_EQ(group.frame.kind, 3);
    EXPECT_EQ(as_model(sub).frame.origin, x::vec3(0, 0, 0));
}

TEST(Model, MapChannelIsCopiedOnSetAndReleasedByAnEmptyList) {
    Model m;
    x::any v;
    // With nothing set yet, the getter still answers a pointer that can be read, to a list without
    // entries, so the caller needs no separate case for a missing channel.
    ASSERT_TRUE(m.GetParameter(x::string("Map Channel"), v, nullptr));
    ASSERT_EQ(v.get_type(), x::value_type::pointer);
    EXPECT_TRUE(static_cast<Oxel::TextureCoordinates*>(v.get_pointer())->empty());

    Oxel::TextureCoordinates list;
    list.push_back(x::vec2(0.25f, 0.75f));
    EXPECT_TRUE(m.SetParameter(x::string("Map Channel"), x::any::pointer(&list), nullptr));
    ASSERT_FALSE(m.mapChannel.empty());
    // The model must hold its own copy, because the caller's list is a local variable that can end
    // before the model does.
    EXPECT_NE(m.mapChannel.get(), &list);
    EXPECT_EQ((*m.mapChannel.get())[0], x::vec2(0.25f, 0.75f));

    // Setting the model's own list back keeps its contents.
    ASSERT_TRUE(m.GetParameter(x::string("Map Channel"), v, nullptr));
    // Here the incoming pointer is the model's own list. The setter therefore has to read the new
    // contents before it lets go of the old ones, or it would copy from a list already gone.
    EXPECT_TRUE(m.SetParameter(x::string("Map Channel"), v, nullptr));
    EXPECT_EQ((*m.mapChannel.get())[0], x::vec2(0.25f, 0.75f));

    Oxel::TextureCoordinates empty;
    // An empty list is the way to remove the channel: the holder itself becomes empty instead of
    // holding a list of length 0. The parameter keeps its type 2000 all the same.
    EXPECT_TRUE(m.SetParameter(x::string("Map Channel"), x::any::pointer(&empty), nullptr));
    EXPECT_TRUE(m.mapChannel.empty());
    EXPECT_EQ(m.GetParameterType(x::string("Map Channel"), nullptr), 2000);
    // Unlike the flags, this parameter does not convert: a plain number is refused.
    EXPECT_FALSE(m.SetParameter(x::string("Map Channel"), x::any(3), nullptr));
}

TEST(Model, QuickPanelListsSixFlags) {
    Model m;
    EXPECT_EQ(m.GetParameterGroupCount(0), 1);
    EXPECT_EQ(m.GetParameterGroupName(0, 0), "Model Flags");
    // Only six of the seven flags are rows of the panel. Row 5 is the last one, so row 6 has no
    // name, although "Exit Blocker" can still be reached as a parameter.
    EXPECT_EQ(m.GetGroupParameterCount(0, 0), 6);
    EXPECT_EQ(m.GetGroupParameterKind(0, 5, 0), Oxel::row_value);
    EXPECT_EQ(m.GetGroupParameterName(0, 5, 0), "Caustics Receiver");
    EXPECT_EQ(m.GetGroupParameterName(0, 6, 0), "");
    EXPECT_EQ(m.GetGroupParameterCount(1, 0), 0);
}

TEST(Model, SetChildSortsByTheObjectsType) {
    Model m;
    // A light is not a child a model takes, and the number passed with it does not change that. An
    // empty handle is refused too, since it has no object whose type could choose a slot.
    EXPECT_FALSE(m.SetChild(x::string("x"), make<Oxel::Light>(), 28));
    EXPECT_FALSE(m.SetChild(x::string("x"), Handle(), 28));
    EXPECT_TRUE(m.SetChild(x::string("./Null Material/"), make<TestMaterial>(), 0));
    EXPECT_EQ(m.GetChildName(1), "Test Material");
    // A model goes to the end of the sub-models, whatever the name says. Sub-models are numbered
    // after the seven slots, so the first one is child 7 and the count becomes 8.
    EXPECT_TRUE(m.SetChild(x::string("ignored"), make<Model>(), 0));
    EXPECT_EQ(m.GetChildCount(), 8u);
    EXPECT_EQ(m.GetChildName(7), "Default Model");
    // An empty sub-model entry reads as the shared default model.
    m.subModels[0].release();
    EXPECT_EQ(m.GetChildName(7), "Default Model");
}

TEST(Model, ChildrenAreReachedByTheirNames) {
    Model m;
    m.material = make<TestMaterial>();
    // The middle part of the path is the current name of the held module, not the name of the
    // slot, so the path to a child changes when its module is replaced or renamed.
    EXPECT_TRUE(m.SetParameterByPath(x::string("./Test Material/Gloss"), x::any(0.5f), nullptr));
    EXPECT_FLOAT_EQ(static_cast<TestMaterial*>(m.material.get())->gloss, 0.5f);
}

TEST(Model, SurfaceCommands) {
    Model m;
    // A surface command has to name the surface in its path; the bare command finds no target.
    EXPECT_FALSE(m.ExecuteCommand(x::string("Subdivide"), nullptr));
    // Addressed to the empty surface: a plain surface is left behind, which refuses.
    EXPECT_FALSE(m.ExecuteCommand(x::string("./Null Surface/Subdivide"), nullptr));
    ASSERT_FALSE(m.surface.empty());
    EXPECT_EQ(m.surface->GetName(), "Null Surface");

    // The failed command above has filled the slot with a plain surface, so a TestSurface must
    // replace it before surface_of may cast it.
    m.surface = make<TestSurface>();
    TestSurface& s = surface_of(m);
    EXPECT_TRUE(m.ExecuteCommand(x::string("./Test Surface/Weld Vertices 0.001"), nullptr));
    EXPECT_FLOAT_EQ(s.weld_tolerance, 0.001f);
    // Without a number the tolerance falls back to 1e-5, and does not keep the 0.001 of the
    // previous call.
    EXPECT_TRUE(m.ExecuteCommand(x::string("./Test Surface/Weld Vertices"), nullptr));
    EXPECT_FLOAT_EQ(s.weld_tolerance, 1e-5f);
    // The number must be set off by a space; otherwise the text is taken as a different, unknown
    // command.
    EXPECT_FALSE(m.ExecuteCommand(x::string("./Test Surface/Weld Vertices0.5"), nullptr));
    EXPECT_TRUE(m.ExecuteCommand(x::string("./Test Surface/Flip Normals"), nullptr));
    EXPECT_EQ(s.flipped, 1);
    // The slot now holds "Test Surface", so the name of the empty slot no longer leads to it.
    EXPECT_FALSE(m.ExecuteCommand(x::string("./Null Surface/Subdivide"), nullptr));
    EXPECT_FALSE(m.ExecuteCommand(x::string("./Test Surface/Smooth"), nullptr));
    EXPECT_FALSE(m.ExecuteCommand(x::string("./Test Surface/x/Subdivide"), nullptr));

    // The map channel is what the surface edits.
    Oxel::TextureCoordinates list;
    list.push_back(x::vec2(1, 1));
    m.SetParameter(x::string("Map Channel"), x::any::pointer(&list), nullptr);
    EXPECT_TRUE(m.ExecuteCommand(x::string("./Test Surface/Subdivide"), nullptr));
    // The surface receives the very list the model holds, not a copy, so its edits to the texture
    // coordinates land in the model.
    EXPECT_EQ(s.seen_list, m.mapChannel.get());
}

TEST(Model, ResetEmptiesTheNamedSlot) {
    Model m;
    m.material = make<TestMaterial>();
    // While a material is held, the slot answers only to that material's name. Once it is empty it
    // answers to "Null Material" again, and resetting an empty slot still counts as success.
    EXPECT_FALSE(m.ExecuteCommand(x::string("./Null Material/Reset"), nullptr));
    EXPECT_TRUE(m.ExecuteCommand(x::string("./Test Material/Reset"), nullptr));
    EXPECT_TRUE(m.material.empty());
    EXPECT_TRUE(m.ExecuteCommand(x::string("./Null Material/Reset"), nullptr));
    EXPECT_FALSE(m.ExecuteCommand(x::string("./Null Material/Set Test Material"), nullptr));  // no registry
}

// The surface has four commands and the other six slots have one each, which makes 4 + 6 = 10.
// Without a registry no "Set" commands are listed, as there are no modules to offer.
TEST(Model, CommandListWithoutRegistry) {
    Model m;
    Oxel::StringList names = m.GetCommandNames(nullptr);
    const char* expected[] = {"./Null Surface/Reset",
                              "./Null Surface/Subdivide",
                              "./Null Surface/Flip Normals",
                              "./Null Surface/Weld Vertices",
                              "./Null Material/Reset",
                              "./Null Emittance/Reset",
                              "./Null Interior/Reset",
                              "./Null Intersection Modifier/Reset",
                              "./Null Acceptance Modifier/Reset",
                              "./Null Radiance Modifier/Reset"};
    ASSERT_EQ(names.size(), 10u);
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], expected[i]);
}

TEST(Model, CloneCopiesModulesAndSubModelsButSharesTheMapChannel) {
    Model m;
    m.SetName(x::string("Box"));
    auto* material = new TestMaterial();
    material->gloss = 0.3f;
    m.material = Handle::owning(material);
    Oxel::TextureCoordinates list;
    list.push_back(x::vec2(0, 1));
    m.SetParameter(x::string("Map Channel"), x::any::pointer(&list), nullptr);
    Handle sub = make<Model>();
    m.subModels.push_back(sub);
    // The empty entry is there on purpose: the clone gets a real object in its place, while the
    // entry in the source has to stay empty.
    m.subModels.push_back(Handle());

    Handle copy_handle = m.Clone();
    Model& copy = as_model(copy_handle);
    EXPECT_EQ(copy.GetName(), "Box");
    ASSERT_FALSE(copy.material.empty());
    // The module must be a new object carrying the same settings, here the gloss of 0.3, so that
    // editing the clone leaves the source alone. The map channel below is the exception: both
    // models hold the same list.
    EXPECT_NE(copy.material.get(), m.material.get());
    EXPECT_EQ(copy.material->GetName(), "Test Material");
    EXPECT_FLOAT_EQ(static_cast<TestMaterial*>(copy.material.get())->gloss, 0.3f);
    EXPECT_TRUE(copy.surface.empty());
    EXPECT_EQ(copy.mapChannel.get(), m.mapChannel.get());
    ASSERT_EQ(copy.subModels.size(), 2u);
    EXPECT_NE(copy.subModels[0].get(), sub.get());
    EXPECT_FALSE(copy.subModels[1].empty());
    EXPECT_TRUE(m.subModels[1].empty());
    copy.flags = 0;
    EXPECT_EQ(m.flags, 0x3F);
}

TEST(Model, DisplayNameShowsANamedMaterial) {
    Model m;
    m.SetName(x::string("Box"));
    m.material = make<TestMaterial>();
    // A material that still has its default name adds nothing; the brackets appear only after it
    // has been given a name of its own.
    EXPECT_EQ(m.GetDisplayName(), "Box");
    m.material->SetName(x::string("Red"));
    EXPECT_EQ(m.GetDisplayName(), "Box [Red]");
}

TEST(Model, ReleaseModulesKeepsNameAndSubModels) {
    Model m;
    m.SetName(x::string("Keep"));
    m.material = make<TestMaterial>();
    m.frame = translation(1, 0, 0);
    m.flags = 1;
    m.subModels.push_back(make<Model>());
    // The frame and the flags go back to their defaults along with the modules, so the flags
    // return from 1 to 0x3F.
    m.ReleaseModules();
    EXPECT_TRUE(m.material.empty());
    EXPECT_EQ(m.frame.origin, x::vec3(0, 0, 0));
    EXPECT_EQ(m.flags, 0x3F);
    EXPECT_EQ(m.GetName(), "Keep");
    EXPECT_EQ(m.subModels.size(), 1u);
}

// --- geometry ---

TEST(ModelGeometry, BoxesOfSurfaceAndSubModels) {
    Model empty;
    x::vec3 lo, hi;
    // With neither a surface nor sub-models there is no box. The answer is false, and the corners
    // must not be used.
    EXPECT_FALSE(empty.GetBoundingBox(lo, hi));

    Model group;
    Handle a = boxed_model({0, 0, 0}, {1, 1, 1});
    Handle b = boxed_model({0, 0, 0}, {1, 1, 1});
    // The second unit box moves to x = 5 to 6, so the union with the first one reaches from 0 to 6
    // in x and stays 0 to 1 in y and z.
    as_model(b).frame = translation(5, 0, 0);
    group.subModels.push_back(a);
    group.subModels.push_back(b);
    group.subModels.push_back(Handle());  // no box: skipped
    ASSERT_TRUE(group.GetBoundingBox(lo, hi));
    EXPECT_EQ(lo, x::vec3(0, 0, 0));
    EXPECT_EQ(hi, x::vec3(6, 1, 1));

    // A parent frame applies to each sub-model's own frame, not through the group's.
    group.frame = translation(100, 0, 0);
    x::transform parent = translation(0, 10, 0);
    // The boxes move from y = 0 to 1 up to y = 10 to 11, while x still ends at 6. Had the group's
    // own frame been applied to its sub-models, x would have started at 100.
    ASSERT_TRUE(group.GetBoundingBox(lo, hi, &parent));
    EXPECT_EQ(lo, x::vec3(0, 10, 0));
    EXPECT_EQ(hi, x::vec3(6, 11, 1));
}

TEST(ModelGeometry, TransformMovesTheTreeWhileFrameMovesTheModelAlone) {
    Model group;
    Handle child = make<Model>();
    Handle grandchild = make<Model>();
    as_model(child).subModels.push_back(grandchild);
    group.subModels.push_back(child);

    // Each model in the tree is moved exactly once. The grandchild ends at x = 1, not 2 or 3,
    // because a sub-model's frame is not relative to that of its parent.
    group.Transform(translation(1, 0, 0));
    EXPECT_EQ(group.frame.origin, x::vec3(1, 0, 0));
    EXPECT_EQ(as_model(child).frame.origin, x::vec3(1, 0, 0));
    EXPECT_EQ(as_model(grandchild).frame.origin, x::vec3(1, 0, 0));

    group.SetParameter(x::string("Frame"), x::any(translation(2, 0, 0)), nullptr);
    EXPECT_EQ(group.frame.origin, x::vec3(2, 0, 0));
    EXPECT_EQ(as_model(child).frame.origin, x::vec3(1, 0, 0));
}

TEST(ModelGeometry, MoveSubModelsThenSettingTheFrameKeepsRelativePlaces) {
    Model group;
    group.frame = translation(1, 1, 0);
    Handle child = make<Model>();
    as_model(child).frame = translation(3, 1, 0);
    group.subModels.push_back(child);
    x::transform target = translation(-2, 5, 7);
    // This must come before the group's frame is set: the call gets only the target and needs the
    // old frame to work out the move. From (1, 1, 0) to (-2, 5, 7) the move is (-3, 4, 7), which
    // takes the child from (3, 1, 0) to (0, 5, 7), still 2 ahead in x.
    group.MoveSubModels(target);
    group.frame = target;
    x::vec3 offset = as_model(child).frame.origin - group.frame.origin;
    EXPECT_FLOAT_EQ(offset.x, 2);
    EXPECT_FLOAT_EQ(offset.y, 0);
    EXPECT_FLOAT_EQ(offset.z, 0);
}

TEST(ModelGeometry, CommitPositionBakesWhereTheSurfaceAccepts) {
    Model group;
    // The flag says whether the surface accepts being baked. A refusing model sits between two
    // accepting ones, to show that a refusal neither stops the walk nor loses that model's frame.
    group.surface = make<TestSurface>(true);
    group.frame = translation(1, 2, 3);
    Handle refusing = make<Model>();
    as_model(refusing).surface = make<TestSurface>(false);
    as_model(refusing).frame = translation(4, 0, 0);
    Handle deep = make<Model>();
    as_model(deep).surface = make<TestSurface>(true);
    as_model(deep).frame = translation(0, 9, 0);
    as_model(refusing).subModels.push_back(deep);
    group.subModels.push_back(refusing);

    group.CommitPosition(0, false);
    // The surface has to receive the old frame before the model's frame is cleared, or the
    // position would be lost.
    EXPECT_EQ(surface_of(group).baked.origin, x::vec3(1, 2, 3));
    EXPECT_EQ(group.frame.origin, x::vec3(0, 0, 0));
    EXPECT_EQ(group.frame.kind, 1);
    EXPECT_EQ(as_model(refusing).frame.origin, x::vec3(4, 0, 0));
    // Depth 0 still reaches the whole tree.
    EXPECT_EQ(as_model(deep).frame.origin, x::vec3(0, 0, 0));

    // The first commit has put the frame back at the origin, so a new offset gives the second one
    // something to bake.
    group.frame = translation(1, 0, 0);
    group.CommitPosition(-1, true);
    EXPECT_EQ(group.frame.kind, 0);
}

TEST(ModelGeometry, VisibilityOfGroups) {
    Model group;
    Handle child = make<Model>();
    Handle grandchild = make<Model>();
    as_model(child).subModels.push_back(grandchild);
    group.subModels.push_back(child);
    EXPECT_TRUE(group.IsVisible());
    group.SetVisibleRecursive(false);
    EXPECT_FALSE(group.flags & Oxel::flag_visible);
    EXPECT_FALSE(as_model(child).flags & Oxel::flag_visible);
    // The change reaches the group and its direct children and stops there; the grandchild keeps
    // its flag.
    EXPECT_TRUE(as_model(grandchild).flags & Oxel::flag_visible);
    EXPECT_FALSE(group.IsVisible());

    // A hidden grandchild hides the whole group.
    group.SetVisibleRecursive(true);
    // Clearing every flag also clears the visible one. IsVisible looks further down than
    // SetVisibleRecursive writes, so this one model two levels below decides for the whole group.
    as_model(grandchild).flags = 0;
    EXPECT_FALSE(group.IsVisible());
}

TEST(ModelGeometry, SurfaceEditsFollowTheDepth) {
    Model group;
    group.surface = make<TestSurface>();
    Handle child = make<Model>();
    as_model(child).surface = make<TestSurface>();
    group.subModels.push_back(child);
    group.subModels.push_back(Handle());  // no surface: skipped

    // Depth 0 edits the group's own surface only, and -1 below goes on into the sub-models.
    // CommitPosition differs, as it reaches the whole tree even at depth 0.
    group.WeldVertices(1e-5f, 0);
    EXPECT_EQ(surface_of(group).welded, 1);
    EXPECT_EQ(surface_of(as_model(child)).welded, 0);
    group.WeldVertices(0.5f, -1);
    EXPECT_EQ(surface_of(group).welded, 2);
    EXPECT_EQ(surface_of(as_model(child)).welded, 1);
    EXPECT_FLOAT_EQ(surface_of(as_model(child)).weld_tolerance, 0.5f);
    group.Subdivide(1);
    group.FlipNormals(1);
    EXPECT_EQ(surface_of(as_model(child)).subdivided, 1);
    EXPECT_EQ(surface_of(as_model(child)).flipped, 1);
}

TEST(ModelGeometry, TransformedCopySharesModules) {
    Model source;
    source.SetName(x::string("Source"));
    source.material = make<TestMaterial>();
    // A value other than the default 0x3F shows that the flags are really copied and not just left
    // as a new model has them.
    source.flags = 0x21;
    source.subModels.push_back(make<Model>());
    x::iconnector<Model> copy = Model::CreateTransformedCopy(source, translation(0, 0, 2));
    EXPECT_EQ(copy->material.get(), source.material.get());
    EXPECT_EQ(copy->frame.origin, x::vec3(0, 0, 2));
    EXPECT_EQ(copy->flags, 0x21);
    EXPECT_TRUE(copy->subModels.empty());
    EXPECT_EQ(copy->GetName(), "Default Model");
    // Both models hold the same material object, so a change made through the copy shows up in the
    // source. Clone is the call that gives separate modules.
    copy->SetParameterByPath(x::string("./Test Material/Gloss"), x::any(0.9f), nullptr);
    EXPECT_FLOAT_EQ(static_cast<TestMaterial*>(source.material.get())->gloss, 0.9f);
}

// Each module slot of a model (and a light's emittance) read through the views its
// set-up takes: whatever the slot holds now is answered, taken or not, changed after
// the taking or not; an empty or foreign slot answers the kind's shared default.
TEST(SlotViews, AccessorsAnswerWhatTheSlotHoldsWhetherTheViewIsCurrentOrNot) {
    Model m;
    Oxel::Light light;
    struct Row {
        const char* name;
        // This is a reference to the real slot, so assigning to it changes the model or the light
        // itself. Both must outlive the rows.
        Handle& slot;
        std::function<Oxel::Object*()> read;
        Oxel::Object* shared_default;
        // A new module is made on each call, so that the first and the second one in the loop are
        // different objects.
        std::function<Handle()> make_module;
        std::function<void()> prepare;
    };
    auto prepare_model = [&] { m.PrepareSlots(); };
    auto as_object = [](Oxel::Object* o) { return o; };
    const Row rows[] = {
        {"surface", m.surface, [&] { return as_object(m.GetSurface()); },
         x::default_instance<Oxel::Surface>::get(), [] { return make<TestSurface>(); }, prepare_model},
        {"material", m.material, [&] { return as_object(m.GetMaterial()); },
         x::default_instance<Oxel::Material>::get(), [] { return make<TestMaterial>(); }, prepare_model},
        {"emittance", m.emittance, [&] { return as_object(m.GetEmittance()); },
         x::default_instance<Oxel::Emittance>::get(), [] { return make<TestEmitter>(1); }, prepare_model},
        {"interior", m.interior, [&] { return as_object(m.GetInterior()); },
         x::default_instance<Oxel::Interior>::get(), [] { return make<TestMedium>(); }, prepare_model},
        {"acceptance", m.acceptanceModifier, [&] { return as_object(m.GetAcceptanceModifier()); },
         x::default_instance<Oxel::AcceptanceModifier>::get(), [] { return make<Oxel::AcceptanceModifier>(); },
         prepare_model},
        {"intersection", m.intersectionModifier, [&] { return as_object(m.GetIntersectionModifier()); },
         x::default_instance<Oxel::IntersectionModifier>::get(), [] { return make<Oxel::IntersectionModifier>(); },
         prepare_model},
        {"radiance", m.radianceModifier, [&] { return as_object(m.GetRadianceModifier()); },
         x::default_instance<Oxel::RadianceModifier>::get(), [] { return make<Oxel::RadianceModifier>(); },
         prepare_model},
        {"light emittance", light.emittance, [&] { return as_object(light.GetEmittanceModule()); },
         x::default_instance<Oxel::Emittance>::get(), [] { return make<TestEmitter>(2); },
         [&] { light.PrepareSlots(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.read(), row.shared_default);  // nothing taken yet
        row.prepare();
        EXPECT_EQ(row.read(), row.shared_default);  // an empty slot taken
        Handle first = row.make_module();
        row.slot = first;  // changed behind the view's back
        EXPECT_EQ(row.read(), first.get());
        row.prepare();
        EXPECT_EQ(row.read(), first.get());
        // The first module is still held by its handle, so the second cannot land at the same
        // address. The view, taken on the first, is therefore truly out of date when it is read.
        Handle second = row.make_module();
        row.slot = second;
        EXPECT_EQ(row.read(), second.get());
        row.slot = make<Oxel::Light>();  // an object of another kind
        EXPECT_EQ(row.read(), row.shared_default);
        row.prepare();
        EXPECT_EQ(row.read(), row.shared_default);
        // The view was last taken on an object of the wrong kind. Putting a proper module back
        // must be noticed without another prepare, or the shared default would stick.
        row.slot = second;
        EXPECT_EQ(row.read(), second.get());
        row.slot.release();
        EXPECT_EQ(row.read(), row.shared_default);
    }
    // A copy of a model reads its own slots, which are the original's handles.
    m.material = make<TestMaterial>();
    m.PrepareSlots();
    // The copy is made after the slots were prepared. Giving it another material must then change
    // what the copy answers and leave the original's answer as it was.
    Model copy(m);
    EXPECT_EQ(copy.GetMaterial(), m.material.get());
    copy.material = make<TestMaterial>();
    EXPECT_EQ(copy.GetMaterial(), copy.material.get());
    EXPECT_NE(copy.GetMaterial(), m.GetMaterial());
}

// A view knows an object by its address and its class: an object of another class
// made where the taken one was (its memory reused) is cast again, not answered as
// the object the view saw.
TEST(SlotViews, AnotherClassAtTheTakenAddressIsCastAgain) {
    // One buffer with room for the larger of the two classes makes the reuse of an address
    // certain, which the heap would not promise.
    alignas(64) unsigned char place[sizeof(TestMaterial) > sizeof(Oxel::Light) ? sizeof(TestMaterial)
                                                                                   : sizeof(Oxel::Light)];
    auto* material = new (place) TestMaterial;
    // A referring handle does not own its object, which lives in the local buffer. Each object is
    // therefore destroyed by hand, and the handle is released first so that it never refers to a
    // destroyed object.
    Handle h = Handle::referring(material);
    // This checks what the test rests on: the address a view compares is the start of the buffer.
    // Otherwise the later objects would not count as being at the taken address.
    ASSERT_EQ(static_cast<void*>(Oxel::HeldObject(h)), static_cast<void*>(place));
    Oxel::TypedView<Oxel::Material> view;
    view.Take(h);
    EXPECT_EQ(view.Read(h), material);
    h.release();
    material->~TestMaterial();

    auto* light = new (place) Oxel::Light;
    h = Handle::referring(light);
    ASSERT_EQ(static_cast<void*>(Oxel::HeldObject(h)), static_cast<void*>(place));  // the same address
    // The view was taken on the material and not since. Going by the address alone, it would
    // answer a material that has already been destroyed; the differing class makes it cast again,
    // and a light is no material.
    EXPECT_EQ(view.Read(h), x::default_instance<Oxel::Material>::get());
    h.release();
    light->~Light();

    auto* again = new (place) TestMaterial;
    h = Handle::referring(again);
    // Address and class now both match what was taken at the start, and the answer is the new
    // object, again without another Take.
    EXPECT_EQ(view.Read(h), again);
    h.release();
    again->~TestMaterial();
}

}  // namespace
