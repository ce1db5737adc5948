// "Combined Intersection Modifier" and "Combined Acceptance Modifier": evaluation in
// list order (acceptance stops at the first refusal, intersection asks every child),
// the collapsed render copy, appending and routing by path, refusing a module that
// holds the list itself, the commands ("Add ", "Remove All", "./child/Remove",
// "Fill Modifiers" and the children's own) and the children's quick-panel groups.
#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/appearance/intersection_modifier.h"
#include "modifier_fixtures.h"
#include "texture_modules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using Oxel::Handle;
using modifier_testing::has;
using modifier_testing::strings;
using modifier_testing::bends;
using modifier_testing::cuts;
using testing_textures::Engine;
using x::vec3;

constexpr int intersection = Oxel::type_intersection_modifier;
constexpr int acceptance = Oxel::type_acceptance_modifier;

// Children that answer as told and count how often they were asked.
struct ProbeAcceptance final : Oxel::AcceptanceModifier {
    ProbeAcceptance(bool a, int* c) : answer(a), calls(c) {}
    bool Accept(x::ShadingRecord&) const override { return ++*calls, answer; }
    bool answer;
    int* calls;
};
struct ProbeIntersection final : Oxel::IntersectionModifier {
    ProbeIntersection(bool a, int* c, float lean = 0) : answer(a), calls(c), lean(lean) {}
    // Leans the normal by `lean` along x, so a later child sees what an earlier did.
    bool Modify(x::ShadingRecord& hit) const override {
        ++*calls;
        seen_x = hit.shading_frame.z_axis.x;
        if (lean != 0) hit.set_shading_normal(hit.shading_frame.z_axis + vec3(lean, 0, 0));
        return answer;
    }
    bool answer;
    int* calls;
    float lean;
    mutable float seen_x = 0;
};

std::vector<std::string> child_names(const Handle& h) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < h->GetChildCount(); ++i) names.emplace_back(h->GetChildName(i).c_str());
    return names;
}
// The "Add " entries the registry offers for a kind, in its order.
std::vector<std::string> add_entries(Engine& e, int type) {
    std::vector<std::string> out;
    for (const x::string& n : e.linker->GetModuleNames(type)) out.push_back(std::string("Add ") + n.c_str());
    return out;
}

struct Kind {
    const char* name;
    int type;
};
const Kind kinds[] = {{"Combined Intersection Modifier", intersection}, {"Combined Acceptance Modifier", acceptance}};

TEST(CombinedModifiers, RegisteredWithTheirDisplayNameAsInstanceName) {
    Engine e;
    for (const Kind& k : kinds) {
        Handle h = e.make(k.name, k.type);
        ASSERT_FALSE(h.empty()) << k.name;
        EXPECT_EQ(h->GetModuleType(), k.type);
        EXPECT_EQ(h->GetModuleVersion(), "1.02");
        ASSERT_NE(h->GetNameRefConst(), nullptr);
        EXPECT_EQ(*h->GetNameRefConst(), k.name);
    }
}

TEST(CombinedModifiers, EmptyListAnswersTrueIsVoidAndCollapsesToNothing) {
    Engine e;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        Handle h = e.make(k.name, k.type);
        x::ShadingRecord hit = modifier_testing::plane_hit(0.2f, 0.3f);
        const x::ShadingRecord before = hit;
        if (k.type == intersection)
            EXPECT_TRUE(bends(h).Modify(hit));
        else
            EXPECT_TRUE(cuts(h).Accept(hit));
        EXPECT_EQ(hit.shading_frame.z_axis, before.shading_frame.z_axis);
        EXPECT_TRUE(h->IsVoid());
        EXPECT_TRUE(h->CloneAndUpdate().empty());
        std::vector<std::string> want = add_entries(e, k.type);
        want.push_back("Remove All");
        EXPECT_EQ(strings(h->GetCommandNames(&e.stack)), want);
        EXPECT_EQ(strings(h->GetCommandNames(nullptr)), std::vector<std::string>{"Remove All"});
        EXPECT_EQ(h->GetParameterGroupCount(0), 0);
    }
}

// Acceptance stops at the first refusal; intersection asks every child on the same
// hit, each seeing what the earlier did, and answers the AND.
TEST(CombinedModifiers, EvaluationInListOrder) {
    Engine e;
    int calls[3] = {0, 0, 0};
    Handle accept = e.make("Combined Acceptance Modifier", acceptance);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(accept->SetChild(x::string(""), Handle::owning(new ProbeAcceptance(i != 1, &calls[i])), 0));
    x::ShadingRecord hit = modifier_testing::plane_hit(0.2f, 0.3f);
    EXPECT_FALSE(cuts(accept).Accept(hit));
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[1], 1);
    EXPECT_EQ(calls[2], 0);

    int ran[3] = {0, 0, 0};
    Handle modify = e.make("Combined Intersection Modifier", intersection);
    auto* probes = new ProbeIntersection*[3];
    for (int i = 0; i < 3; ++i) {
        probes[i] = new ProbeIntersection(i != 1, &ran[i], i == 0 ? 0.5f : 0);
        ASSERT_TRUE(modify->SetChild(x::string("any name"), Handle::owning(probes[i]), acceptance));
    }
    EXPECT_FALSE(bends(modify).Modify(hit));
    EXPECT_EQ(ran[0] + ran[1] + ran[2], 3);
    EXPECT_GT(probes[1]->seen_x, 0.4f);  // the first child's lean
    EXPECT_GT(probes[2]->seen_x, 0.4f);
    for (ProbeIntersection* p : {probes[0], probes[2]}) p->answer = true;
    probes[1]->answer = true;
    EXPECT_TRUE(bends(modify).Modify(hit));
    delete[] probes;
}

// Only modules of the list's own kind are appended, whatever the name and type
// arguments; an empty handle is no module of the kind.
TEST(CombinedModifiers, SetChildAppendsItsKindAndRoutesPathsToChildren) {
    Engine e;
    Handle h = e.make("Combined Intersection Modifier", intersection);
    EXPECT_TRUE(h->SetChild(x::string("whatever"), e.make("Bump Mapping", intersection), Oxel::type_texture));
    EXPECT_TRUE(h->SetChild(x::string(""), e.make("Bevel Mapping", intersection), 0));
    EXPECT_FALSE(h->SetChild(x::string("./Bump Mapping/"), e.make("Alpha Mapping", acceptance), 0));
    EXPECT_FALSE(h->SetChild(x::string("Bump Mapping"), Handle(), 0));
    EXPECT_EQ(child_names(h), (std::vector<std::string>{"Bump Mapping", "Bevel Mapping"}));
    EXPECT_EQ(bends(h).GetChildModifierCount(), 2u);
    EXPECT_EQ(bends(h).GetChildModifier(1)->GetModuleName(), "Bevel Mapping");
    EXPECT_TRUE(bends(h).GetChildModifier(2).empty());

    // A texture on "./Bump Mapping/Texture/" is linked by the child as "./Texture/".
    Handle checker = e.make("Checker Texture");
    ASSERT_TRUE(h->SetChild(x::string("./Bump Mapping/Texture/"), checker, 0));
    EXPECT_TRUE(h->GetChild(0)->GetChild(0) == checker);
    EXPECT_FALSE(h->SetChild(x::string("./Bevel Mapping/Texture/"), checker, 0));  // no link there
    EXPECT_FALSE(h->SetChild(x::string("./Normal Mapping/Texture/"), checker, 0));  // no such child
    // Its parameters by path, as the quick panel edits them.
    EXPECT_TRUE(h->SetParameterByPath(x::string("./Bevel Mapping/Thickness"), x::any(0.5f), nullptr));
    x::any v;
    EXPECT_TRUE(h->GetChild(1)->GetParameter(x::string("Thickness"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.5f);
}

// A list never holds itself: not directly, not through a nested list, not through
// a slot written from outside. Every refusal leaves the lists as they were.
TEST(CombinedModifiers, RefusesItselfAndItsAncestors) {
    Engine e;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        Handle outer = e.make(k.name, k.type);
        Handle inner = e.make(k.name, k.type);
        Handle deepest = e.make(k.name, k.type);
        ASSERT_TRUE(outer->SetChild(x::string(""), inner, 0));
        ASSERT_TRUE(inner->SetChild(x::string(""), deepest, 0));
        EXPECT_FALSE(outer->SetChild(x::string(""), outer, 0));
        EXPECT_FALSE(inner->SetChild(x::string(""), outer, 0));
        EXPECT_FALSE(deepest->SetChild(x::string(""), outer, 0));
        // Routed by path to the nested list, which refuses its own parent.
        EXPECT_FALSE(outer->SetChild(x::string((std::string("./") + k.name + "/").c_str()), outer, 0));
        EXPECT_FALSE(outer->SetChildAt(0, outer));
        EXPECT_FALSE(inner->ReplaceChild(deepest, outer));
        EXPECT_EQ(outer->GetChildCount(), 1u);
        EXPECT_EQ(inner->GetChildCount(), 1u);
        EXPECT_EQ(deepest->GetChildCount(), 0u);
        EXPECT_TRUE(inner->ReplaceChild(deepest, e.make(k.name, k.type)));
        // Evaluation, copies and groups of the tree still end.
        x::ShadingRecord hit = modifier_testing::plane_hit(0.2f, 0.3f);
        EXPECT_TRUE(k.type == intersection ? bends(outer).Modify(hit) : cuts(outer).Accept(hit));
        EXPECT_EQ(outer->Clone()->GetChildCount(), 1u);
        EXPECT_TRUE(outer->CloneAndUpdate().empty());
        EXPECT_EQ(outer->GetParameterGroupCount(0), 0);
    }
}

// Void children drop out of the render copy: one copy left is that copy itself,
// two or more sit in a new unnamed list. A plain copy keeps the whole list.
TEST(CombinedModifiers, RenderCopyCollapses) {
    Engine e;
    Handle h = e.make("Combined Intersection Modifier", intersection);
    Handle flat = e.make("Bevel Mapping", intersection);
    Handle bevel = e.make("Bevel Mapping", intersection);
    ASSERT_TRUE(bevel->SetParameter(x::string("Thickness"), x::any(2.0f), nullptr));
    bevel->SetName(x::string("Strong"));
    ASSERT_TRUE(h->SetChild(x::string(""), flat, 0));
    ASSERT_TRUE(h->SetChild(x::string(""), bevel, 0));
    EXPECT_FALSE(h->IsVoid());

    Handle one = h->CloneAndUpdate();
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(one->GetModuleName(), "Bevel Mapping");
    EXPECT_EQ(one->GetName(), "Strong");
    EXPECT_TRUE(one.get() != bevel.get());
    x::any v;
    ASSERT_TRUE(one->GetParameter(x::string("Thickness"), v, nullptr));
    EXPECT_EQ(v.get_real(), 2.0f);

    ASSERT_TRUE(h->SetChild(x::string(""), e.make("Bump Mapping", intersection), 0));  // void: no texture
    ASSERT_TRUE(h->SetChild(x::string(""), bevel->Clone(), 0));
    Handle two = h->CloneAndUpdate();
    ASSERT_FALSE(two.empty());
    EXPECT_EQ(two->GetModuleName(), "Combined Intersection Modifier");
    EXPECT_EQ(two->GetName(), "Combined Intersection Modifier");  // its module name: no instance name
    EXPECT_TRUE(two->GetNameRefConst() == nullptr || two->GetNameRefConst()->empty());
    EXPECT_EQ(child_names(two), (std::vector<std::string>{"Strong", "Strong"}));

    Handle copy = h->Clone();
    EXPECT_EQ(child_names(copy), child_names(h));
    EXPECT_TRUE(copy->GetChild(1).get() != bevel.get());
    EXPECT_EQ(*copy->GetNameRefConst(), "Combined Intersection Modifier");

    EXPECT_EQ(h->GetChildCount(), 4u);
    EXPECT_TRUE(h->RemoveChildAt(2));
    EXPECT_FALSE(h->RemoveChildAt(3));
    EXPECT_EQ(child_names(h), (std::vector<std::string>{"Bevel Mapping", "Strong", "Strong"}));
}

TEST(CombinedModifiers, CommandsAddRemoveAndTheChildrensOwn) {
    Engine e;
    Handle h = e.make("Combined Acceptance Modifier", acceptance);
    EXPECT_TRUE(h->ExecuteCommand(x::string("Remove All"), &e.stack));  // empty: still true
    Oxel::ObjectStack no_kernel;
    EXPECT_FALSE(h->ExecuteCommand(x::string("Add Alpha Mapping"), nullptr));
    EXPECT_FALSE(h->ExecuteCommand(x::string("Add Alpha Mapping"), &no_kernel));
    EXPECT_FALSE(h->ExecuteCommand(x::string("Add Bump Mapping"), &e.stack));  // another kind
    EXPECT_FALSE(h->ExecuteCommand(x::string("Remove all"), &e.stack));
    EXPECT_FALSE(h->ExecuteCommand(x::string("./Alpha Mapping/Remove"), &e.stack));
    EXPECT_EQ(h->GetChildCount(), 0u);

    ASSERT_TRUE(h->ExecuteCommand(x::string("Add Alpha Mapping"), &e.stack));
    Oxel::StringList commands = h->GetCommandNames(&e.stack);
    EXPECT_FALSE(has(commands, "Add Alpha Mapping"));
    EXPECT_TRUE(has(commands, "Add Combined Acceptance Modifier"));
    EXPECT_TRUE(has(commands, "./Alpha Mapping/Remove"));
    EXPECT_TRUE(has(commands, "./Alpha Mapping/Texture/Set Checker Texture"));
    // Listed once, though the base class would also gather the children's lists.
    const std::vector<std::string> all = strings(h->GetAllCommandNames(&e.stack));
    EXPECT_EQ(std::count(all.begin(), all.end(), "./Alpha Mapping/Texture/Set Checker Texture"), 1);
    // A child's command runs by path.
    ASSERT_TRUE(h->ExecuteCommand(x::string("./Alpha Mapping/Texture/Set Checker Texture"), &e.stack));
    EXPECT_EQ(h->GetChild(0)->GetChild(0)->GetModuleName(), "Checker Texture");

    ASSERT_TRUE(h->ExecuteCommand(x::string("Fill Modifiers"), &e.stack));
    EXPECT_EQ(child_names(h),
              (std::vector<std::string>{"Alpha Mapping #0", "Alpha Mapping #1", "Combined Acceptance Modifier"}));
    commands = h->GetCommandNames(&e.stack);
    EXPECT_TRUE(has(commands, "Add Alpha Mapping"));
    EXPECT_FALSE(has(commands, "Add Combined Acceptance Modifier"));
    EXPECT_TRUE(has(commands, "./Alpha Mapping #1/Remove"));
    EXPECT_TRUE(h->ExecuteCommand(x::string("Fill Modifiers"), nullptr));  // no registry: nothing
    EXPECT_EQ(h->GetChildCount(), 3u);

    // "Remove" takes the first child of the name only.
    Handle list = e.make("Combined Acceptance Modifier", acceptance);
    for (float t : {0.25f, 0.75f}) {
        Handle a = e.make("Alpha Mapping", acceptance);
        ASSERT_TRUE(a->SetParameter(x::string("Threshold"), x::any(t), nullptr));
        ASSERT_TRUE(list->SetChild(x::string(""), a, 0));
    }
    ASSERT_TRUE(list->ExecuteCommand(x::string("./Alpha Mapping/Remove"), &e.stack));
    ASSERT_EQ(list->GetChildCount(), 1u);
    x::any v;
    ASSERT_TRUE(list->GetChild(0)->GetParameter(x::string("Threshold"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.75f);
    EXPECT_TRUE(list->ExecuteCommandByPath(x::string("./Alpha Mapping/Remove"), &e.stack));
    EXPECT_FALSE(list->ExecuteCommandByPath(x::string("./Alpha Mapping/Remove"), &e.stack));
    EXPECT_TRUE(h->ExecuteCommand(x::string("Remove All"), &e.stack));
    EXPECT_EQ(h->GetChildCount(), 0u);
}

// Two fills of an empty list: two of every registered module of the kind, numbered
// in registry order, the nested lists among them and empty.
TEST(CombinedModifiers, TwoFillsNumberEveryModuleTwice) {
    Engine e;
    Handle h = e.make("Combined Intersection Modifier", intersection);
    ASSERT_TRUE(h->ExecuteCommand(x::string("Fill Modifiers"), &e.stack));
    std::vector<std::string> want_first;
    for (const x::string& n : e.linker->GetModuleNames(intersection)) want_first.emplace_back(n.c_str());
    EXPECT_EQ(child_names(h), want_first);
    ASSERT_TRUE(h->ExecuteCommand(x::string("Fill Modifiers"), &e.stack));

    std::map<std::string, std::vector<std::string>> by_module;
    for (unsigned i = 0; i < h->GetChildCount(); ++i) {
        Handle c = h->GetChild(i);
        by_module[c->GetModuleName().c_str()].emplace_back(c->GetName().c_str());
        if (c->GetModuleName() == "Combined Intersection Modifier") {
            EXPECT_EQ(c->GetChildCount(), 0u);
        }
    }
    EXPECT_EQ(by_module.size(), want_first.size());
    for (const std::string& m : want_first)
        EXPECT_EQ(by_module[m], (std::vector<std::string>{m + " #0", m + " #1"})) << m;
    EXPECT_GE(want_first.size(), 4u);
}

// The children's groups in list order, rows addressed through the child; numbers
// past the last group give nothing.
TEST(CombinedModifiers, QuickPanelShowsTheChildrensGroups) {
    Engine e;
    Handle h = e.make("Combined Intersection Modifier", intersection);
    ASSERT_TRUE(h->SetChild(x::string(""), e.make("Bump Mapping", intersection), 0));
    ASSERT_TRUE(h->SetChild(x::string(""), e.make("Bevel Mapping", intersection), 0));
    ASSERT_EQ(h->GetParameterGroupCount(0), 2);
    EXPECT_EQ(h->GetParameterGroupName(0, 0), h->GetChild(0)->GetParameterGroupName(0, 0));
    EXPECT_EQ(h->GetParameterGroupName(1, 0), "Bevel Mapping");
    EXPECT_EQ(testing_textures::group_rows(*h, 1),
              "./Bevel Mapping/Smoothing Angle/1 ./Bevel Mapping/Thickness/1 ");
    EXPECT_EQ(testing_textures::group_rows(*h, 0), "./Bump Mapping/Texture/Null Texture/5 ./Bump Mapping/Strength/1 ");
    for (int g : {2, 7, -1}) {
        EXPECT_EQ(h->GetParameterGroupName(g, 0), "");
        EXPECT_EQ(h->GetGroupParameterCount(g, 0), 0);
        EXPECT_EQ(h->GetGroupParameterKind(g, 0, 0), 0);
        EXPECT_EQ(h->GetGroupParameterName(g, 0, 0), "");
    }
    // The panel's rows edit the child.
    ASSERT_TRUE(h->SetParameterByPath(h->GetGroupParameterName(1, 1, 0), x::any(1.5f), nullptr));
    x::any v;
    ASSERT_TRUE(h->GetChild(1)->GetParameter(x::string("Thickness"), v, nullptr));
    EXPECT_EQ(v.get_real(), 1.5f);
}

// An empty entry reads as the kind's default (evaluated as true, named after it,
// not void) and is filled with a plain one when a command looks it up by name.
TEST(CombinedModifiers, EmptyEntriesReadAsTheDefault) {
    Engine e;
    Handle h = e.make("Combined Intersection Modifier", intersection);
    ASSERT_TRUE(h->SetChild(x::string(""), e.make("Bevel Mapping", intersection), 0));
    Oxel::Handle* slot = h->GetChildSlot(0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(h->GetChildSlot(1), nullptr);
    slot->release();  // as an outside writer could
    EXPECT_EQ(h->GetChildName(0), "Null Intersection Modifier");
    EXPECT_FALSE(h->IsVoid());
    x::ShadingRecord hit = modifier_testing::plane_hit(0.2f, 0.3f);
    EXPECT_TRUE(bends(h).Modify(hit));  // the default's answer; a void bevel answers false
    ASSERT_TRUE(h->SetChild(x::string(""), e.make("Bevel Mapping", intersection), 0));
    EXPECT_FALSE(bends(h).Modify(hit));
    ASSERT_TRUE(h->SetParameterByPath(x::string("./Bevel Mapping/Thickness"), x::any(1.0f), nullptr));
    EXPECT_TRUE(h->CloneAndUpdate()->GetModuleName() == "Bevel Mapping");
    EXPECT_TRUE(h->ExecuteCommand(x::string("./Null Intersection Modifier/Remove"), &e.stack));
    EXPECT_EQ(child_names(h), std::vector<std::string>{"Bevel Mapping"});
}

}  // namespace
