// Grouping and ungrouping inside a group model or a light group, without a window.
#include "Interface/scene/group_edits.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

template <class T>
x::iconnector<T> named(const char* name) {
    // owning takes over the new object, so the returned connector is what keeps it alive.
    auto object = x::iconnector<T>::owning(new T);
    object->SetName(x::string(name));
    return object;
}

// The names in order, "+" after a group.
std::string names(const x::array<Oxel::Handle>& list) {
    // A group is told by having members, so an emptied group prints without the "+". Each name is
    // followed by a space, the last one too.
    std::string text;
    for (const Oxel::Handle& h : list) {
        const auto* m = dynamic_cast<const Oxel::Model*>(h.get());
        const auto* l = dynamic_cast<const Oxel::Light*>(h.get());
        const bool group = (m && !m->subModels.empty()) || (l && !l->subLights.empty());
        text += std::string(h->GetName().c_str()) + (group ? "+ " : " ");
    }
    return text;
}

template <class T>
x::array<x::iconnector<T>> list(std::initializer_list<x::iconnector<T>> items) {
    x::array<x::iconnector<T>> out;
    for (const auto& i : items) out.push_back(i);
    return out;
}

}  // namespace

TEST(GroupEdits, MembersMoveIntoANewGroupInSelectionOrder) {
    auto room = named<Oxel::Model>("Room");
    auto a = named<Oxel::Model>("A"), b = named<Oxel::Model>("B"), c = named<Oxel::Model>("C");
    for (const auto& m : {a, b, c}) room->subModels.push_back(m);
    // C is selected before A, against their order in the room. The room keeps B, and the new group
    // goes to the end.
    ASSERT_TRUE(GroupInsideGroup(*room, list({c, a}), x::string("Pair")));
    ASSERT_EQ(room->subModels.size(), 2u);
    EXPECT_EQ(room->subModels[0], Oxel::Handle(b));
    const auto& pair = static_cast<const Oxel::Model&>(*room->subModels[1]);
    EXPECT_STREQ(pair.GetName().c_str(), "Pair");
    EXPECT_EQ(names(pair.subModels), "C A ");

    auto lamps = named<Oxel::Light>("Lamps");
    auto l1 = named<Oxel::Light>("L1"), l2 = named<Oxel::Light>("L2");
    lamps->subLights.push_back(l1);
    lamps->subLights.push_back(l2);
    // A selection of one is enough to make a group.
    ASSERT_TRUE(GroupInsideGroup(*lamps, list({l2}), x::string("Pair")));
    EXPECT_EQ(names(lamps->subLights), "L1 Pair+ ");
}

// The group itself, or a member that (in a list that already loops) holds the group:
// refused, nothing moved.
TEST(GroupEdits, AMemberThatIsOrHoldsTheGroupIsRefused) {
    auto room = named<Oxel::Model>("Room");
    auto a = named<Oxel::Model>("A"), b = named<Oxel::Model>("B");
    room->subModels.push_back(a);
    room->subModels.push_back(b);
    // A alone could move, but the room in the selection refuses the whole call.
    EXPECT_FALSE(GroupInsideGroup(*room, list({a, room}), x::string("G")));
    a->subModels.push_back(named<Oxel::Model>("Deep"));
    static_cast<Oxel::Model&>(*a->subModels[0]).subModels.push_back(room);
    // A holds Deep, which holds the room, so moving A would put the room below itself. B comes
    // first in the selection and must still stay where it is.
    EXPECT_FALSE(GroupInsideGroup(*room, list({b, a}), x::string("G")));
    EXPECT_EQ(names(room->subModels), "A+ B ");
    // Room, A and Deep hold one another; without this cut they would keep each other alive after
    // the test.
    static_cast<Oxel::Model&>(*a->subModels[0]).subModels = x::array<Oxel::Handle>();  // the loop let go
}

TEST(GroupEdits, UngroupDissolvesOnlySelectedSubGroups) {
    auto room = named<Oxel::Model>("Room");
    auto inner = named<Oxel::Model>("Inner"), plain = named<Oxel::Model>("Plain"), last = named<Oxel::Model>("Last");
    inner->subModels.push_back(named<Oxel::Model>("X"));
    inner->subModels.push_back(named<Oxel::Model>("Y"));
    for (const auto& m : {inner, plain, last}) room->subModels.push_back(m);
    // Plain has no members, so it stays although it is selected. Inner goes, and its X and Y join
    // the end of the list in their own order, after Last.
    UngroupInsideGroup(*room, list({plain, inner}));
    EXPECT_EQ(names(room->subModels), "Plain Last X Y ");

    auto lamps = named<Oxel::Light>("Lamps"), pair = named<Oxel::Light>("Pair");
    pair->subLights.push_back(named<Oxel::Light>("L1"));
    lamps->subLights.push_back(pair);
    // The lamps' sole member is dissolved, so L1 takes its place and the list does not end up
    // empty.
    UngroupInsideGroup(*lamps, list({pair}));
    EXPECT_EQ(names(lamps->subLights), "L1 ");
}
