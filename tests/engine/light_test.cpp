// Lights and light groups: parameters, children, emitter-kind paths, quick panels,
// clones and rigid moves.
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/registry/module_slot.h"
#include "scene_doubles.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_scene;
using Oxel::Handle;
using Oxel::Light;

// The result of HeldAs is dereferenced unchecked, so the handle passed in must hold a Light.
Light& as_light(const Handle& h) { return *Oxel::HeldAs<Light>(h); }
// Valid only for a light whose emittance is a TestEmitter, as light_with sets it up; the
// static_cast checks nothing. It returns a reference, so tests can both read and change the
// emitter's fields.
TestEmitter& emitter_of(const Handle& light) { return *static_cast<TestEmitter*>(as_light(light).emittance.get()); }

// The kind given here is the number that paths such as "./#3/Hot Spot" match against. The position
// is stored as the origin of the light's frame, which the box and move tests read back.
Handle light_with(std::int32_t kind, x::vec3 at) {
    Handle l = make<Light>();
    as_light(l).emittance = make<TestEmitter>(kind);
    as_light(l).frame = translation(at.x, at.y, at.z);
    return l;
}

// A group of an omni light and two spot lights (the group light has no emittance).
struct Group {
    // Each member sits on its own axis, so the three places together span exactly (0,0,0) to
    // (1,2,3).
    Light group;
    Handle omni = light_with(2, {1, 0, 0});
    Handle spot1 = light_with(3, {0, 2, 0});
    Handle spot2 = light_with(3, {0, 0, 3});
    // The list order matters: reading a kind path answers from spot1 because it comes before
    // spot2, and the omni panel group precedes the spot one. The named handles refer to the same
    // lights as the list, so tests see through them what the group changed.
    Group() {
        group.subLights.push_back(omni);
        group.subLights.push_back(spot1);
        group.subLights.push_back(spot2);
    }
};

TEST(Light, DefaultLight) {
    Light l;
    EXPECT_EQ(l.GetModuleType(), 13);
    EXPECT_EQ(l.GetName(), "Default Light");
    Oxel::StringList names = l.GetParameterNames(nullptr);
    const char* expected[] = {"Enabled",    "Shadow", "Soft Shadow",    "Negative Light", "Global Photons", "Caustic Photons",
                              "Multiplier", "Frame",  "Focus Distance", "Radius",         "Shadow Color"};
    ASSERT_EQ(names.size(), 11u);
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(names[i], expected[i]);
    EXPECT_EQ(l.GetParameterGroupCount(0), 2);
    EXPECT_EQ(l.GetParameterGroupName(0, 0), "Flags");
    EXPECT_EQ(l.GetParameterGroupName(1, 0), "Measures");
    EXPECT_EQ(l.GetGroupParameterCount(0, 0), 6);
    EXPECT_EQ(l.GetGroupParameterCount(1, 0), 3);
    // Panel order is independent of the parameter list: "Shadow Color" is the last name above but
    // the first row of this group.
    EXPECT_EQ(l.GetGroupParameterName(1, 0, 0), "Shadow Color");
    EXPECT_EQ(l.GetParameterGroupName(2, 0), "");
    // The emittance slot counts as a child even while it is empty, and its command then carries
    // the name "Null Emittance".
    EXPECT_EQ(l.GetChildCount(), 1u);
    Oxel::StringList commands = l.GetCommandNames(nullptr);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], "./Null Emittance/Reset");

    struct Row {
        const char* name;
        int type;
        float real;
    };
    const Row defaults[] = {{"Multiplier", 3, 1.0f}, {"Focus Distance", 3, 4.0f}, {"Radius", 3, 0.2f}};
    for (const Row& row : defaults) {
        x::any v;
        ASSERT_TRUE(l.GetParameter(x::string(row.name), v, nullptr));
        EXPECT_EQ(v.get_type(), row.type);
        EXPECT_FLOAT_EQ(v.get_real(), row.real);
    }
    x::any v;
    ASSERT_TRUE(l.GetParameter(x::string("Shadow Color"), v, nullptr));
    EXPECT_EQ(v.get_type(), x::value_type::rgb);
    // The && reads v only after GetParameter has succeeded, so a value left over from the previous
    // call cannot satisfy the check.
    EXPECT_TRUE(l.GetParameter(x::string("Caustic Photons"), v, nullptr) && v.get_bool());
    EXPECT_TRUE(l.GetParameter(x::string("Soft Shadow"), v, nullptr) && !v.get_bool());
}

TEST(Light, ShadowIsTheNegationOfTheStoredFlag) {
    // A bool, an int and a real zero must all convert to false. A fresh light for each value keeps
    // one pass from hiding a failure in the next.
    for (x::any value : {x::any(false), x::any(0), x::any(0.0f)}) {
        Light l;
        EXPECT_TRUE(l.SetParameter(x::string("Shadow"), value, nullptr));
        EXPECT_TRUE(l.noShadow);
        x::any v;
        ASSERT_TRUE(l.GetParameter(x::string("Shadow"), v, nullptr));
        EXPECT_FALSE(v.get_bool());
    }
}

TEST(Light, RealsConvertAndAlwaysAccept) {
    Light l;
    EXPECT_TRUE(l.SetParameter(x::string("Multiplier"), x::any(3), nullptr));
    EXPECT_EQ(l.multiplier, 3.0f);
    // Text that is no number still counts as accepted and stores 0, overwriting the 3.0 set
    // before. Only an unknown name is refused, and names are case-sensitive.
    EXPECT_TRUE(l.SetParameter(x::string("Multiplier"), x::any("bright"), nullptr));
    EXPECT_EQ(l.multiplier, 0.0f);
    EXPECT_FALSE(l.SetParameter(x::string("multiplier"), x::any(1.0f), nullptr));
}

TEST(Light, SetChildByType) {
    Light l;
    // The type of the child decides where it goes: a light joins the sub-lights, raising the count
    // from 1 to 2, while a model or an empty handle is refused.
    EXPECT_TRUE(l.SetChild(x::string("any"), make<Light>(), 0));
    EXPECT_EQ(l.GetChildCount(), 2u);
    EXPECT_FALSE(l.SetChild(x::string("any"), make<Oxel::Model>(), 0));
    EXPECT_FALSE(l.SetChild(x::string("any"), Handle(), 0));
    // An emitter fills the existing emittance slot, so the count stays at 2. That slot is child 0,
    // ahead of the sub-lights.
    EXPECT_TRUE(l.SetChild(x::string("any"), make<TestEmitter>(3), 0));
    EXPECT_EQ(l.GetChildCount(), 2u);
    EXPECT_EQ(l.GetChildName(0), "Test Spot");
}

TEST(Light, EmittanceCommandsNameTheEmittance) {
    Light l;
    l.emittance = make<TestEmitter>(2);
    Oxel::StringList commands = l.GetCommandNames(nullptr);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], "./Test Omni/Reset");
    // Commands are matched against the emittance's current name, including the leading "./", so a
    // name valid before the emittance changed is refused.
    EXPECT_FALSE(l.ExecuteCommand(x::string("./Null Emittance/Reset"), nullptr));
    EXPECT_FALSE(l.ExecuteCommand(x::string("Test Omni/Reset"), nullptr));
    EXPECT_TRUE(l.ExecuteCommand(x::string("./Test Omni/Reset"), nullptr));
    EXPECT_TRUE(l.emittance.empty());
    // Resetting an emittance that is already empty succeeds too, under its null name.
    EXPECT_TRUE(l.ExecuteCommand(x::string("./Null Emittance/Reset"), nullptr));
    EXPECT_FALSE(l.ExecuteCommand(x::string("./Null Emittance/Set Test Omni"), nullptr));  // no registry
}

TEST(LightGroup, PlainParametersReachEveryMember) {
    Group g;
    // A name without "./" is set on the group itself and passed to its members; a name that no
    // light knows returns false.
    EXPECT_TRUE(g.group.SetParameterByPath(x::string("Enabled"), x::any(false), nullptr));
    EXPECT_FALSE(g.group.enabled);
    for (const Handle& h : {g.omni, g.spot1, g.spot2}) EXPECT_FALSE(as_light(h).enabled);
    EXPECT_FALSE(g.group.SetParameterByPath(x::string("Brightness"), x::any(1.0f), nullptr));
}

TEST(LightGroup, KindPathsAddressEmittersOfThatKind) {
    Group g;
    // "#3" selects members by emitter kind, so both spots take 0.7 and the omni light, of kind 2,
    // keeps 0.
    EXPECT_TRUE(g.group.SetParameterByPath(x::string("./#3/Hot Spot"), x::any(0.7f), nullptr));
    EXPECT_FLOAT_EQ(emitter_of(g.spot1).hot_spot, 0.7f);
    EXPECT_FLOAT_EQ(emitter_of(g.spot2).hot_spot, 0.7f);
    EXPECT_FLOAT_EQ(emitter_of(g.omni).hot_spot, 0.0f);

    // The two spots must differ here, or the read below could not show which of them answered.
    emitter_of(g.spot2).hot_spot = 0.9f;
    x::any v;
    ASSERT_TRUE(g.group.GetParameterByPath(x::string("./#3/Hot Spot"), v, nullptr));
    EXPECT_FLOAT_EQ(v.get_real(), 0.7f);  // the first spot light in list order

    // Kind 5 is well formed but no member has it; "#x" and "#" hold no number. All are refused in
    // the same way.
    EXPECT_FALSE(g.group.SetParameterByPath(x::string("./#5/Hot Spot"), x::any(1.0f), nullptr));
    EXPECT_FALSE(g.group.SetParameterByPath(x::string("./#x/Hot Spot"), x::any(1.0f), nullptr));
    EXPECT_FALSE(g.group.GetParameterByPath(x::string("./#/Hot Spot"), v, nullptr));

    EXPECT_EQ(g.group.GetParameterChoicesByPath(x::string("./#3/Beam"), nullptr).size(), 2u);
    // Choices have no success flag, so an unmatched or malformed kind gives an empty list instead.
    EXPECT_TRUE(g.group.GetParameterChoicesByPath(x::string("./#7/Beam"), nullptr).empty());
    EXPECT_TRUE(g.group.GetParameterChoicesByPath(x::string("./#x/Beam"), nullptr).empty());
}

TEST(LightGroup, ASingleLightReadsButDoesNotWriteKindPaths) {
    Handle spot = light_with(3, {0, 0, 0});
    emitter_of(spot).hot_spot = 0.25f;
    x::any v;
    ASSERT_TRUE(as_light(spot).GetParameterByPath(x::string("./#3/Hot Spot"), v, nullptr));
    EXPECT_FLOAT_EQ(v.get_real(), 0.25f);
    // Writing by kind is for groups: the same path that was just read is refused on a light
    // without sub-lights.
    EXPECT_FALSE(as_light(spot).SetParameterByPath(x::string("./#3/Hot Spot"), x::any(1.0f), nullptr));
    // By the emittance's name the base rule reaches it.
    EXPECT_TRUE(as_light(spot).SetParameterByPath(x::string("./Test Spot/Hot Spot"), x::any(1.0f), nullptr));
    EXPECT_FLOAT_EQ(emitter_of(spot).hot_spot, 1.0f);
}

TEST(LightGroup, PanelsOfAGroupCoverEachEmitterKindOnce) {
    Group g;
    ASSERT_EQ(g.group.GetParameterGroupCount(0), 4);  // 2 + one omni group + one spot group
    EXPECT_EQ(g.group.GetParameterGroupName(2, 0), "Emitter");
    // Groups 0 and 1 are the light's own, so emitter groups start at 2. Both spots share group 3,
    // which makes 4 the first index out of range; there the count is 0 and the name is empty. Rows
    // carry the "#kind" path, so an edit reaches every member of that kind.
    EXPECT_EQ(g.group.GetGroupParameterName(2, 0, 0), "./#2/Hot Spot");
    EXPECT_EQ(g.group.GetGroupParameterName(3, 0, 0), "./#3/Hot Spot");
    EXPECT_EQ(g.group.GetGroupParameterName(3, 1, 0), "./#3/Radiance/");
    EXPECT_EQ(g.group.GetGroupParameterKind(3, 1, 0), Oxel::row_link);
    EXPECT_EQ(g.group.GetGroupParameterCount(4, 0), 0);
    EXPECT_EQ(g.group.GetParameterGroupName(4, 0), "");

    // A single light shows its emittance's one group as "Radiance", rows by name.
    Light& omni = as_light(g.omni);
    ASSERT_EQ(omni.GetParameterGroupCount(0), 3);
    EXPECT_EQ(omni.GetParameterGroupName(2, 0), "Radiance");
    EXPECT_EQ(omni.GetGroupParameterName(2, 1, 0), "./Test Omni/Radiance/");
}

TEST(LightGroup, CloneMakesNewMembersAndEmittances) {
    Group g;
    Handle copy = g.group.Clone();
    Light& c = as_light(copy);
    ASSERT_EQ(c.subLights.size(), 3u);
    // Copying the handles alone would leave both groups sharing lights, so the pointers of member
    // and emittance must both differ. The writes below go to the copy and the original must keep
    // its defaults.
    EXPECT_NE(c.subLights[1].get(), g.spot1.get());
    EXPECT_NE(as_light(c.subLights[1]).emittance.get(), as_light(g.spot1).emittance.get());
    as_light(c.subLights[1]).multiplier = 5;
    static_cast<TestEmitter*>(as_light(c.subLights[1]).emittance.get())->hot_spot = 0.5f;
    EXPECT_EQ(as_light(g.spot1).multiplier, 1.0f);
    EXPECT_EQ(emitter_of(g.spot1).hot_spot, 0.0f);
}

TEST(LightGroup, BoxesAndRigidMoves) {
    Handle single = light_with(2, {1, 2, 3});
    x::vec3 lo, hi;
    ASSERT_TRUE(as_light(single).GetBoundingBox(lo, hi));
    // A single light's box is the one point at its frame origin.
    EXPECT_EQ(lo, x::vec3(1, 2, 3));
    EXPECT_EQ(hi, x::vec3(1, 2, 3));

    Group g;
    g.group.frame = translation(10, 10, 10);  // the group's own place does not count
    // Were the group's origin at (10,10,10) counted, hi would be (10,10,10) instead of (1,2,3).
    ASSERT_TRUE(g.group.GetBoundingBox(lo, hi));
    EXPECT_EQ(lo, x::vec3(0, 0, 0));
    EXPECT_EQ(hi, x::vec3(1, 2, 3));

    // A quarter turn about z and a shift: members keep their places relative to the group.
    x::transform turn(x::vec3(0, 1, 0), x::vec3(-1, 0, 0), x::vec3(0, 0, 1), x::vec3(5, 0, 0), 1);
    x::transform moved = x::transform::compose(turn, g.group.frame);
    // Here before is (0,2,0) - (10,10,10) = (-10,-8,-10). The quarter turn maps (x,y,z) to
    // (-y,x,z), so after must be (8,-10,-10).
    x::vec3 before = as_light(g.spot1).frame.origin - g.group.frame.origin;
    // The argument is the group's new frame, passed while the group still holds the old one.
    // Members move by the difference between the two, so assigning the frame first would lose that
    // difference.
    g.group.TransformSubLights(moved);
    g.group.frame = moved;
    x::vec3 after = as_light(g.spot1).frame.origin - g.group.frame.origin;
    EXPECT_NEAR(after.x, -before.y, 1e-5);
    EXPECT_NEAR(after.y, before.x, 1e-5);
    EXPECT_NEAR(after.z, before.z, 1e-5);
    // The member's orientation turns along with its place: its y axis goes from (0,1,0) to
    // (-1,0,0).
    EXPECT_NEAR(as_light(g.spot1).frame.y_axis.x, -1, 1e-6);

    Light empty_group;
    // An empty entry in the list is replaced by a new light during the move, and that light is
    // moved as well, from the origin to (1,0,0).
    empty_group.subLights.push_back(Handle());
    empty_group.TransformSubLights(translation(1, 0, 0));
    ASSERT_FALSE(empty_group.subLights[0].empty());
    EXPECT_EQ(as_light(empty_group.subLights[0]).frame.origin, x::vec3(1, 0, 0));
}

}  // namespace
