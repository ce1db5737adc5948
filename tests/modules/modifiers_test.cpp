// The textured modifiers through the object interface ("Bump Mapping", "Normal
// Mapping", "Alpha Mapping"): registration, the "./Texture/" link, its commands and
// bitmap parameters, copies, the quick panel, and what they do to a hit, against
// closed forms (a height field A sin(kx), the normal-map encoding, the threshold
// rule).
#include "allocation_count.h"
#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/appearance/intersection_modifier.h"
#include "core/shading/textures/textures.h"
#include "modifier_fixtures.h"
#include "texture_modules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Oxel::Handle;
using modifier_testing::has;
using modifier_testing::bends;
using modifier_testing::cuts;
using testing_textures::Engine;
using testing_textures::expect_list;
using testing_textures::rgb;
using modifier_testing::bitmap_value;
using modifier_testing::new_bitmap;
using modifier_testing::plain_bitmap;
using modifier_testing::plane_hit;
using x::vec3;

constexpr double pi = 3.14159265358979323846;

struct Named {
    const char* name;
    int type;
};
const Named modifiers[] = {{"Bump Mapping", Oxel::type_intersection_modifier},
                           {"Normal Mapping", Oxel::type_intersection_modifier},
                           {"Alpha Mapping", Oxel::type_acceptance_modifier}};

std::string child_module(const Handle& h) {
    Handle child = h->GetChild(0);
    return child.empty() ? "none" : child->GetModuleName().c_str();
}
bool same_bytes(const x::ShadingRecord& a, const x::ShadingRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }


// --- the frame, alike in the three ---

TEST(TexturedModifiers, RegisteredBetweenTheLightsAndTheCamera) {
    Engine e;
    std::vector<std::string> order;
    for (int i = e.linker->NextModule(Oxel::type_any, Oxel::Linker::none); i != Oxel::Linker::none;
         i = e.linker->NextModule(Oxel::type_any, i))
        order.emplace_back(e.linker->GetModuleName(i));
    auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    // The eight modifiers one after the other, in this order, after the lights.
    const Named all[] = {{"Bump Mapping", Oxel::type_intersection_modifier},
                         {"Normal Mapping", Oxel::type_intersection_modifier},
                         {"Bevel Mapping", Oxel::type_intersection_modifier},
                         {"Combined Intersection Modifier", Oxel::type_intersection_modifier},
                         {"Alpha Mapping", Oxel::type_acceptance_modifier},
                         {"Combined Acceptance Modifier", Oxel::type_acceptance_modifier},
                         {"Edge Emphasis", Oxel::type_radiance_modifier},
                         {"Fluorescence", Oxel::type_radiance_modifier}};
    // The fog interior stands between the lights and the modifiers.
    EXPECT_EQ(at("Simple Fog Interior"), at("Spot Light") + 1);
    EXPECT_EQ(at("Bump Mapping"), at("Simple Fog Interior") + 1);
    for (std::size_t i = 1; i < std::size(all); ++i) EXPECT_EQ(at(all[i].name), at(all[i - 1].name) + 1) << all[i].name;
    EXPECT_LT(at("Fluorescence"), at("Pinhole Camera"));
    for (const Named& m : all) {
        const int i = e.linker->FindModule(x::string(m.name), m.type);
        ASSERT_GE(i, 0) << m.name;
        EXPECT_EQ(e.linker->GetModuleType(i), m.type) << m.name;
    }
    for (const Named& m : modifiers) {
        Handle h = e.make(m.name, m.type);
        ASSERT_FALSE(h.empty()) << m.name;
        EXPECT_EQ(h->GetModuleType(), m.type);
        EXPECT_EQ(h->GetModuleName(), m.name);
        EXPECT_EQ(h->GetModuleVersion(), "1.02");
        EXPECT_EQ(h->GetName(), m.name);
        EXPECT_TRUE(h->IsVoid());
    }
}

TEST(TexturedModifiers, TextureLinkAndItsCommands) {
    Engine e;
    for (const Named& m : modifiers) {
        SCOPED_TRACE(m.name);
        Handle h = e.make(m.name, m.type);
        EXPECT_EQ(h->GetChildCount(), 1u);
        EXPECT_EQ(h->GetChildName(0), "./Texture/Null Texture");
        EXPECT_EQ(h->GetChildName(1), "");
        EXPECT_TRUE(h->GetChild(0).empty());

        const std::size_t depth = e.stack.size();
        Oxel::StringList commands = h->GetCommandNames(&e.stack);
        for (const x::string& t : e.linker->GetModuleNames(Oxel::type_texture))
            EXPECT_TRUE(has(commands, std::string("./Texture/Set ") + t.c_str())) << t.c_str();
        EXPECT_FALSE(has(commands, "./Texture/Reset"));
        EXPECT_EQ(commands.size(), e.linker->GetModuleNames(Oxel::type_texture).size());

        EXPECT_FALSE(h->ExecuteCommand(x::string("Set Checker Texture"), &e.stack));
        EXPECT_FALSE(h->ExecuteCommand(x::string("./Texture/Set Checker Texture"), nullptr));  // no registry
        ASSERT_TRUE(h->ExecuteCommand(x::string("./Texture/Set Checker Texture"), &e.stack));
        EXPECT_EQ(h->GetChildName(0), "./Texture/Checker Texture");
        commands = h->GetCommandNames(&e.stack);
        EXPECT_FALSE(has(commands, "./Texture/Set Checker Texture"));
        EXPECT_TRUE(has(commands, "./Texture/Set Bitmap Texture"));
        EXPECT_TRUE(has(commands, "./Texture/Reset"));
        EXPECT_EQ(e.stack.size(), depth);  // pushed and popped again

        // The linked texture's own parameters by path.
        EXPECT_TRUE(h->SetParameterByPath(x::string("./Texture/Checker Texture/Low Color"), rgb(0, 1, 0), nullptr));
        x::any v;
        ASSERT_TRUE(h->GetChild(0)->GetParameter(x::string("Low Color"), v, nullptr));
        EXPECT_EQ(v.get_rgb().green, 1.0f);
        EXPECT_FALSE(h->IsVoid());

        EXPECT_FALSE(h->ExecuteCommand(x::string("Reset"), &e.stack));
        EXPECT_EQ(child_module(h), "Checker Texture");
        EXPECT_TRUE(h->ExecuteCommand(x::string("./Texture/Reset"), &e.stack));
        EXPECT_TRUE(h->GetChild(0).empty());
        EXPECT_TRUE(h->IsVoid());

        // The link is the one texture link; no slot is handed out.
        EXPECT_EQ(h->GetChildSlot(0), nullptr);
        EXPECT_EQ(h->GetChildSlotConst(0), nullptr);
        EXPECT_FALSE(h->SetChildAt(0, e.make("Checker Texture")));
    }
}

TEST(TexturedModifiers, SetChildTakesTexturesAtTheTexturePathOnly) {
    Engine e;
    for (const Named& m : modifiers) {
        SCOPED_TRACE(m.name);
        Handle h = e.make(m.name, m.type);
        Handle checker = e.make("Checker Texture");
        ASSERT_TRUE(h->SetChild(x::string("./Texture/"), checker, Oxel::type_any));
        EXPECT_TRUE(h->GetChild(0) == checker);
        EXPECT_FALSE(h->SetChild(x::string("./Texture/"), e.make("Whitted Material", Oxel::type_material), 0));
        EXPECT_FALSE(h->SetChild(x::string("./Texture"), e.make("Constant Texture"), 0));
        EXPECT_FALSE(h->SetChild(x::string("./Reflectance/"), e.make("Constant Texture"), 0));
        EXPECT_TRUE(h->GetChild(0) == checker);
        EXPECT_TRUE(h->SetChild(x::string("./Texture/x"), Handle(), 0));
        EXPECT_TRUE(h->GetChild(0).empty());
        EXPECT_EQ(checker.word(), 6u);  // the modifier let go of it
    }
}

TEST(TexturedModifiers, BitmapParameters) {
    Engine e;
    for (const Named& m : modifiers) {
        SCOPED_TRACE(m.name);
        Handle h = e.make(m.name, m.type);
        x::any v;
        EXPECT_FALSE(has(h->GetParameterNames(nullptr), "Bitmap"));

        // "Bitmap" takes a copy of a referenced bitmap template, its images shared.
        x::BitmapTexture* source = new_bitmap(2, 2, [](float u, float) { return x::rgbf{u, 0, 0}; });
        source->scale_x = 3;
        source->rotation = 30;
        source->coordinates.push_back(x::vec2(0.5f, 0.25f));
        const x::any given = bitmap_value(source);
        ASSERT_TRUE(h->SetParameter(x::string("Bitmap"), given, nullptr));
        ASSERT_EQ(child_module(h), "Bitmap Texture");
        EXPECT_EQ(h->GetChild(0)->GetName(), "Bitmap Texture");  // no instance name
        const auto* linked = static_cast<const x::BitmapTexture*>(
            dynamic_cast<Oxel::Texture&>(*h->GetChild(0)).GetConstTexture());
        EXPECT_TRUE(linked->hdr_image == source->hdr_image);
        EXPECT_EQ(linked->scale_x, 3.0f);
        EXPECT_EQ(linked->rotation, 30.0f);
        ASSERT_EQ(linked->coordinates.size(), 1u);
        EXPECT_EQ(linked->coordinates[0].y, 0.25f);

        // Read back: a reference to that bitmap, which keeps its module alive.
        ASSERT_TRUE(h->GetParameter(x::string("Bitmap"), v, nullptr));
        const Oxel::TextureReference* r = Oxel::TextureReference::From(v);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->texture.get(), linked);
        EXPECT_TRUE(r->owner == h->GetChild(0));
        // Handed back to the same modifier: a new copy, the old module let go.
        ASSERT_TRUE(h->SetParameter(x::string("Bitmap"), v, nullptr));
        EXPECT_FALSE(r->owner == h->GetChild(0));
        EXPECT_EQ(r->owner.word(), 6u);

        // Anything else is refused, the link unchanged.
        Handle before = h->GetChild(0);
        x::BitmapTexture raw;
        for (const x::any& bad : {x::any::pointer(&raw), x::any(1), x::any(), x::any("bitmap")})
            EXPECT_FALSE(h->SetParameter(x::string("Bitmap"), bad, nullptr));
        Oxel::TextureReference constant;
        constant.texture = x::iconnector<x::texture>::owning(new x::ConstantTexture);
        EXPECT_FALSE(h->SetParameter(x::string("Bitmap"), constant.AsValue(), nullptr));
        EXPECT_TRUE(h->GetChild(0) == before);

        // "Filename" and "Smooth" write through a linked bitmap texture; a checker is
        // first replaced by one, whatever the file lookup answers. Other bitmap
        // names are refused and leave the link.
        ASSERT_TRUE(h->ExecuteCommand(x::string("./Texture/Set Checker Texture"), &e.stack));
        EXPECT_FALSE(h->SetParameter(x::string("Projection"), x::any("Cubic"), &e.stack));
        EXPECT_FALSE(h->SetParameter(x::string("Offset X"), x::any(1.0f), &e.stack));
        EXPECT_EQ(child_module(h), "Checker Texture");
        const std::string missing = std::string("/nowhere/") + m.name + ".png";
        EXPECT_FALSE(h->SetParameter(x::string("Filename"), x::any(missing.c_str()), &e.stack));
        EXPECT_EQ(child_module(h), "Bitmap Texture");
        Handle bitmap = h->GetChild(0);
        EXPECT_TRUE(h->SetParameter(x::string("Filename"), x::any("[No Bitmap]"), &e.stack));
        ASSERT_TRUE(h->SetParameter(x::string("Smooth"), x::any(false), nullptr));
        EXPECT_TRUE(h->GetChild(0) == bitmap);
        ASSERT_TRUE(bitmap->GetParameter(x::string("Smooth"), v, nullptr));
        EXPECT_FALSE(v.get_bool());
        EXPECT_FALSE(h->GetParameter(x::string("Filename"), v, nullptr));
        EXPECT_FALSE(h->GetParameter(x::string("Smooth"), v, nullptr));
        // A link without a texture part ("Null Texture") takes a bitmap texture too.
        ASSERT_TRUE(h->SetChild(x::string("./Texture/"), Handle::owning(new Oxel::Texture), 0));
        EXPECT_TRUE(h->SetParameter(x::string("Smooth"), x::any(true), nullptr));
        EXPECT_EQ(child_module(h), "Bitmap Texture");

        // Reading "Bitmap" from a void modifier first links a new bitmap texture.
        ASSERT_TRUE(h->ExecuteCommand(x::string("./Texture/Reset"), &e.stack));
        ASSERT_TRUE(h->GetParameter(x::string("Bitmap"), v, nullptr));
        EXPECT_EQ(child_module(h), "Bitmap Texture");
        ASSERT_NE(Oxel::TextureReference::From(v), nullptr);
        EXPECT_EQ(Oxel::TextureReference::From(v)->texture->kind(), x::texture_kind::bitmap);
        // Not void and no bitmap layer: nothing to answer, the link kept.
        ASSERT_TRUE(h->ExecuteCommand(x::string("./Texture/Set Checker Texture"), &e.stack));
        ASSERT_FALSE(h->IsVoid());
        EXPECT_FALSE(h->GetParameter(x::string("Bitmap"), v, nullptr));
        EXPECT_EQ(child_module(h), "Checker Texture");
    }
}

TEST(TexturedModifiers, ClonesHaveTheirOwnTexture) {
    Engine e;
    for (const Named& m : modifiers) {
        SCOPED_TRACE(m.name);
        Handle h = e.make(m.name, m.type);
        h->SetName(x::string("Mine"));
        ASSERT_TRUE(h->SetParameter(x::string("Bitmap"), plain_bitmap(0.2f, 0.4f, 0.6f), nullptr));
        h->SetParameter(x::string("Strength"), x::any(2.5f), nullptr);
        h->SetParameter(x::string("Threshold"), x::any(0.25f), nullptr);
        Handle copy = h->Clone();
        ASSERT_EQ(copy->GetModuleName(), m.name);
        EXPECT_EQ(copy->GetName(), "Mine");
        EXPECT_EQ(copy.word(), 6u);
        ASSERT_EQ(child_module(copy), "Bitmap Texture");
        EXPECT_FALSE(copy->GetChild(0) == h->GetChild(0));
        ASSERT_TRUE(copy->SetParameterByPath(x::string("./Texture/Bitmap Texture/Scale X"), x::any(4.0f), nullptr));
        x::any v;
        ASSERT_TRUE(h->GetChild(0)->GetParameter(x::string("Scale X"), v, nullptr));
        EXPECT_EQ(v.get_real(), 1.0f);
        for (const char* own : {"Strength", "Threshold"}) {
            x::any a, b;
            EXPECT_EQ(h->GetParameter(x::string(own), a, nullptr), copy->GetParameter(x::string(own), b, nullptr));
            EXPECT_EQ(a.get_real(), b.get_real()) << own;
        }
        // The render copy is a plain clone, or nothing for a void modifier.
        EXPECT_EQ(child_module(h->CloneAndUpdate()), "Bitmap Texture");
        ASSERT_TRUE(h->ExecuteCommand(x::string("./Texture/Reset"), nullptr));
        EXPECT_TRUE(h->CloneAndUpdate().empty());
        EXPECT_TRUE(child_module(h->Clone()) == "none");
    }
}

TEST(TexturedModifiers, QuickPanel) {
    Engine e;
    struct Case {
        const char* name;
        int type;
        const char* caption;
        const char* value_row;  // null: none
    };
    const Case cases[] = {{"Bump Mapping", Oxel::type_intersection_modifier, "Bump Mapping", "Strength"},
                          {"Normal Mapping", Oxel::type_intersection_modifier, "Normal Mapping", nullptr},
                          {"Alpha Mapping", Oxel::type_acceptance_modifier, "Clip Mapping", "Threshold"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = e.make(c.name, c.type);
        int rows = c.value_row ? 2 : 1;
        EXPECT_EQ(h->GetParameterGroupCount(0), 1);
        EXPECT_EQ(h->GetParameterGroupName(0, 0), c.caption);
        EXPECT_EQ(h->GetGroupParameterCount(0, 0), rows);
        EXPECT_EQ(h->GetGroupParameterName(0, 0, 0), "./Texture/Null Texture");
        EXPECT_EQ(h->GetGroupParameterKind(0, 0, 0), 5);
        if (c.value_row) {
            EXPECT_EQ(h->GetGroupParameterName(0, 1, 0), c.value_row);
            EXPECT_EQ(h->GetGroupParameterKind(0, 1, 0), 1);
            expect_list(h->GetParameterNames(nullptr), {c.value_row});
        } else {
            EXPECT_EQ(h->GetParameterNames(nullptr).size(), 0u);
        }
        EXPECT_EQ(h->GetGroupParameterKind(0, rows, 0), 0);
        EXPECT_EQ(h->GetGroupParameterName(0, rows, 0), "");
        EXPECT_EQ(h->GetGroupParameterKind(0, -1, 0), 0);
        EXPECT_EQ(h->GetParameterGroupName(1, 0), "");
        EXPECT_EQ(h->GetGroupParameterCount(1, 0), 0);
        EXPECT_EQ(h->GetGroupParameterName(1, 0, 0), "");
        h->SetName(x::string("Leaves"));
        EXPECT_EQ(h->GetParameterGroupName(0, 0), "Leaves");
        ASSERT_TRUE(h->ExecuteCommand(x::string("./Texture/Set Checker Texture"), &e.stack));
        EXPECT_EQ(h->GetGroupParameterName(0, 0, 0), "./Texture/Checker Texture");
        EXPECT_EQ(h->GetParameterHelp(x::string(c.value_row ? c.value_row : "x"), nullptr), "");
    }
}

TEST(TexturedModifiers, TextureLinkOperations) {
    Engine e;
    Handle bump = e.make("Bump Mapping", Oxel::type_intersection_modifier);
    Handle alpha = e.make("Alpha Mapping", Oxel::type_acceptance_modifier);
    EXPECT_EQ(bends(bump).GetTextureLinkCount(), 1u);
    EXPECT_EQ(cuts(alpha).GetTextureLinkCount(), 1u);
    EXPECT_EQ(bends(bump).GetTextureLink(1), nullptr);
    ASSERT_NE(cuts(alpha).GetTextureLink(0), nullptr);
    ASSERT_TRUE(alpha->ExecuteCommand(x::string("./Texture/Set Checker Texture"), &e.stack));
    EXPECT_TRUE(Handle(*cuts(alpha).GetTextureLink(0)) == alpha->GetChild(0));
    EXPECT_EQ(cuts(alpha).GetConstTextureLink(0), cuts(alpha).GetTextureLink(0));
    EXPECT_EQ(bends(bump).GetChildModifierCount(), 0u);
}

// --- alpha mapping ---

TEST(AlphaMapping, ThresholdOnTheMeanOfTheChannels) {
    Engine e;
    struct Case {
        float r, g, b, threshold;
        bool accepted;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0.5f, 0.5f, false},  // 1.5 is not above 1.5
        {0.6f, 0.5f, 0.5f, 0.5f, true},
        {1, 0, 0, 0.3f, true},    // 1 > 0.9
        {1, 0, 0, 0.34f, false},  // 1 < 1.02
        {0, 0, 0, 0.01f, false},
        {1, 1, 1, 0.99f, true},
    };
    for (const Case& c : cases) {
        Handle h = e.make("Alpha Mapping", Oxel::type_acceptance_modifier);
        ASSERT_TRUE(h->SetParameter(x::string("Bitmap"), plain_bitmap(c.r, c.g, c.b), nullptr));
        ASSERT_TRUE(h->SetParameter(x::string("Threshold"), x::any(c.threshold), nullptr));
        EXPECT_FALSE(h->IsVoid());
        x::ShadingRecord hit = plane_hit(0.3f, 0.6f);
        EXPECT_EQ(cuts(h).Accept(hit), c.accepted) << c.r << " " << c.g << " " << c.b << " at " << c.threshold;
    }
}

TEST(AlphaMapping, VoidModulesAcceptEverything) {
    Engine e;
    x::ShadingRecord hit = plane_hit(0.3f, 0.6f);
    Handle fresh = e.make("Alpha Mapping", Oxel::type_acceptance_modifier);
    EXPECT_TRUE(fresh->IsVoid());
    EXPECT_TRUE(cuts(fresh).Accept(hit));
    x::any v;
    ASSERT_TRUE(fresh->GetParameter(x::string("Threshold"), v, nullptr));
    EXPECT_EQ(v.get_type(), x::value_type::real);
    EXPECT_EQ(v.get_real(), 0.5f);

    // A black bitmap cuts everything, unless "Threshold" is 0 or below. Not a number
    // is refused, and the threshold stays 0.5.
    struct Case {
        x::any threshold;
        bool is_void;
        bool taken = true;
    };
    const Case cases[] = {{x::any(0.5f), false}, {x::any(0.0f), true},    {x::any(-1.0f), true},
                          {x::any("0.7"), true},  {x::any(1), false},      {x::any(false), true},
                          {x::any(std::numeric_limits<float>::quiet_NaN()), false, false}};
    for (const Case& c : cases) {
        Handle h = e.make("Alpha Mapping", Oxel::type_acceptance_modifier);
        ASSERT_TRUE(h->SetParameter(x::string("Bitmap"), plain_bitmap(0, 0, 0), nullptr));
        ASSERT_EQ(h->SetParameter(x::string("Threshold"), c.threshold, nullptr), c.taken);
        EXPECT_EQ(h->IsVoid(), c.is_void) << h->GetParameterType(x::string("Threshold"), nullptr);
        EXPECT_EQ(cuts(h).Accept(hit), c.is_void);
    }
    // Void by its "Threshold": reading "Bitmap" replaces the checker by a bitmap texture.
    Handle zero = e.make("Alpha Mapping", Oxel::type_acceptance_modifier);
    ASSERT_TRUE(zero->ExecuteCommand(x::string("./Texture/Set Checker Texture"), &e.stack));
    ASSERT_TRUE(zero->SetParameter(x::string("Threshold"), x::any(0), nullptr));
    ASSERT_TRUE(zero->GetParameter(x::string("Bitmap"), v, nullptr));
    EXPECT_EQ(child_module(zero), "Bitmap Texture");
    ASSERT_NE(Oxel::TextureReference::From(v), nullptr);
    EXPECT_EQ(Oxel::TextureReference::From(v)->texture->kind(), x::texture_kind::bitmap);

    Handle text = e.make("Alpha Mapping", Oxel::type_acceptance_modifier);
    ASSERT_TRUE(text->SetParameter(x::string("Threshold"), x::any("0.7"), nullptr));
    ASSERT_TRUE(text->GetParameter(x::string("Threshold"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.0f);

    // A texture that is the same everywhere cuts nothing, even black.
    for (float grey : {0.0f, 0.2f}) {
        Handle h = e.make("Alpha Mapping", Oxel::type_acceptance_modifier);
        ASSERT_TRUE(h->ExecuteCommand(x::string("./Texture/Set Constant Texture"), &e.stack));
        ASSERT_TRUE(h->SetParameterByPath(x::string("./Texture/Constant Texture/Color"), rgb(grey, grey, grey), nullptr));
        EXPECT_TRUE(h->IsVoid());
        EXPECT_TRUE(cuts(h).Accept(hit));
    }
    // A bitmap texture without an image is uniform; "Null Texture" has no part.
    Handle empty = e.make("Alpha Mapping", Oxel::type_acceptance_modifier);
    ASSERT_TRUE(empty->ExecuteCommand(x::string("./Texture/Set Bitmap Texture"), &e.stack));
    EXPECT_TRUE(empty->IsVoid());
    ASSERT_TRUE(empty->SetChild(x::string("./Texture/"), Handle::owning(new Oxel::Texture), 0));
    EXPECT_TRUE(empty->IsVoid());
    EXPECT_TRUE(cuts(empty).Accept(hit));
}

// --- bump and normal mapping ---

TEST(BumpMapping, WhenItBendsNothing) {
    Engine e;
    const x::ShadingRecord hit = plane_hit(0.3f, 0.6f);
    auto untouched = [&](const Handle& h) {
        x::ShadingRecord s = hit;
        bool changed = bends(h).Modify(s);
        return !changed && same_bytes(s, hit);
    };
    Handle fresh = e.make("Bump Mapping", Oxel::type_intersection_modifier);
    EXPECT_TRUE(fresh->IsVoid());
    EXPECT_TRUE(untouched(fresh));

    // Not a number is refused, and the strength stays as it was.
    struct Case {
        x::any strength;
        bool is_void;
        bool taken = true;
    };
    const Case cases[] = {{x::any(-1.0f), false},
                          {x::any(std::numeric_limits<float>::quiet_NaN()), false, false},
                          {x::any(0.0f), true},
                          {x::any("2"), true}};
    for (const Case& c : cases) {
        Handle h = e.make("Bump Mapping", Oxel::type_intersection_modifier);
        ASSERT_TRUE(h->SetParameter(x::string("Bitmap"), plain_bitmap(0.5f, 0.5f, 0.5f), nullptr));
        ASSERT_EQ(h->SetParameter(x::string("Strength"), c.strength, nullptr), c.taken);
        EXPECT_EQ(h->IsVoid(), c.is_void);
        if (c.taken) EXPECT_TRUE(untouched(h));
    }
    // The normal mapping has no "Strength".
    Handle normal = e.make("Normal Mapping", Oxel::type_intersection_modifier);
    EXPECT_FALSE(normal->SetParameter(x::string("Strength"), x::any(1.0f), nullptr));
    EXPECT_TRUE(untouched(normal));
}

// A bump normal (0, 0, 1) installs N again: a new frame, flagged, the same direction.
TEST(BumpMapping, FlatTextureKeepsTheNormal) {
    Engine e;
    Handle h = e.make("Bump Mapping", Oxel::type_intersection_modifier);
    ASSERT_TRUE(h->ExecuteCommand(x::string("./Texture/Set Constant Texture"), &e.stack));
    x::ShadingRecord hit = plane_hit(0.3f, 0.6f);
    EXPECT_TRUE(h->IsVoid());  // uniform, yet it bends: only the link and Strength count
    ASSERT_TRUE(bends(h).Modify(hit));
    EXPECT_EQ(hit.normal_perturbed, 1);
    EXPECT_NEAR(hit.shading_frame.z_axis.z, 1, 1e-7f);
    EXPECT_EQ(hit.mapping_normal, vec3(0, 0, 1));
}

// The bitmap's grey G(u) = 0.5 + a sin(2 pi u) is read as a height field: its bump
// normal, one texel step h = 1 / (sqrt(pixels) + 1) apart and 0.25 high, with
// "Strength" s, is the normal (-c G'(u + h / 2), 0, 1) of the surface z = c G(x),
// c = 4 s h: a sine of amplitude A = c a and wave number k = 2 pi.
TEST(BumpMapping, SineHeightFieldGivesItsNormal) {
    Engine e;
    const std::uint32_t side = 256;
    const double a = 0.25, s = 40, h = 1.0 / (side + 1), c = 4 * s * h;
    Handle bump = e.make("Bump Mapping", Oxel::type_intersection_modifier);
    auto grey = [a](float u, float) {
        float g = float(0.5 + a * std::sin(2 * pi * u));
        return x::rgbf{g, g, g};
    };
    ASSERT_TRUE(bump->SetParameter(x::string("Bitmap"), bitmap_value(new_bitmap(side, side, grey)), nullptr));
    ASSERT_TRUE(bump->SetParameter(x::string("Strength"), x::any(float(s)), nullptr));
    double steepest = 0;
    for (int i = 0; i < 40; ++i) {
        const float u = 0.0123f + i / 40.0f, v = 0.37f;
        x::ShadingRecord hit = plane_hit(u, v, vec3(u, v, 3));
        ASSERT_TRUE(bends(bump).Modify(hit));
        const double slope = c * a * 2 * pi * std::cos(2 * pi * (u + h / 2));
        const double norm = std::sqrt(1 + slope * slope);
        const vec3& n = hit.shading_frame.z_axis;
        EXPECT_NEAR(n.x, -slope / norm, 2e-3) << u;
        EXPECT_NEAR(n.y, 0, 1e-4) << u;
        EXPECT_NEAR(n.z, 1 / norm, 2e-3) << u;
        steepest = std::fmax(steepest, std::fabs(n.x));
    }
    EXPECT_GT(steepest, 0.65);  // slopes up to 45 degrees were checked
}

TEST(NormalMapping, ColourIsATangentSpaceNormal) {
    Engine e;
    struct Case {
        float r, g, b;
        vec3 normal;
    };
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        {1, 0.5f, 1, vec3(h, 0, h)},                   // tilted 45 degrees towards T
        {0.5f, 1, 1, vec3(0, h, h)},                   // towards B
        {0.5f, 0.25f, 0.5f, vec3(0, -h, h)},           // away from B
        {0.5f, 0.5f, 1, vec3(0, 0, 1)},                // flat
        {0.5f + 0.3f, 0.5f - 0.2f, 0.7f, x::normalize(vec3(0.3f, -0.2f, 0.35f))},
    };
    for (const Case& c : cases) {
        Handle h = e.make("Normal Mapping", Oxel::type_intersection_modifier);
        ASSERT_TRUE(h->SetParameter(x::string("Bitmap"), plain_bitmap(c.r, c.g, c.b), nullptr));
        EXPECT_FALSE(h->IsVoid());
        x::ShadingRecord hit = plane_hit(0.3f, 0.6f, vec3(0.3f, 0.6f, 2));
        ASSERT_TRUE(bends(h).Modify(hit));
        const vec3& n = hit.shading_frame.z_axis;
        EXPECT_NEAR(n.x, c.normal.x, 1e-4f) << c.r << " " << c.g << " " << c.b;
        EXPECT_NEAR(n.y, c.normal.y, 1e-4f);
        EXPECT_NEAR(n.z, c.normal.z, 1e-4f);
        EXPECT_EQ(hit.normal_perturbed, 1);
    }
    // The flat colour as a constant is uniform: void, nothing bent.
    Handle constant = e.make("Normal Mapping", Oxel::type_intersection_modifier);
    ASSERT_TRUE(constant->ExecuteCommand(x::string("./Texture/Set Constant Texture"), &e.stack));
    ASSERT_TRUE(constant->SetParameterByPath(x::string("./Texture/Constant Texture/Color"), rgb(0.5f, 0.5f, 1), nullptr));
    EXPECT_TRUE(constant->IsVoid());
    x::ShadingRecord hit = plane_hit(0.3f, 0.6f);
    const x::ShadingRecord before = hit;
    EXPECT_FALSE(bends(constant).Modify(hit));
    EXPECT_TRUE(same_bytes(hit, before));
    // (0.5, 0.5, 0) has no direction: the hit keeps its normal and frames (the
    // texture has cached its coordinates in it).
    Handle zero = e.make("Normal Mapping", Oxel::type_intersection_modifier);
    ASSERT_TRUE(zero->SetParameter(x::string("Bitmap"), plain_bitmap(0.5f, 0.5f, 0), nullptr));
    EXPECT_FALSE(bends(zero).Modify(hit));
    EXPECT_EQ(hit.texture_coordinates_valid, 1);
    hit.texture_coordinates_valid = before.texture_coordinates_valid;
    hit.texture_coordinates = before.texture_coordinates;
    hit.texture_area_ratio = before.texture_area_ratio;
    EXPECT_TRUE(same_bytes(hit, before));
    // No parameters of its own, yet the bitmap ones are taken.
    EXPECT_EQ(zero->GetParameterNames(nullptr).size(), 0u);
    EXPECT_TRUE(zero->SetParameter(x::string("Filename"), x::any("[No Bitmap]"), nullptr));
}

// Whatever the map says, the shading normal stays a unit vector on the viewer's
// side, with at least the grazing cosine min(cos_g, 0.02).
TEST(NormalMapping, NormalStaysOnTheViewersSide) {
    Engine e;
    std::mt19937 random(53);
    std::uniform_real_distribution<float> unit(0, 1), wide(-1, 1);
    auto colours = [](float u, float v) {
        return x::rgbf{u, v, float(std::fabs(std::sin(20 * u * v)))};  // every direction, steep ones too
    };
    Handle h = e.make("Normal Mapping", Oxel::type_intersection_modifier);
    ASSERT_TRUE(h->SetParameter(x::string("Bitmap"), bitmap_value(new_bitmap(32, 32, colours)), nullptr));
    int bent = 0;
    for (int i = 0; i < 2000; ++i) {
        const float u = unit(random), v = unit(random);
        const vec3 from(u + 3 * wide(random), v + 3 * wide(random), 0.05f + 2 * unit(random));
        x::ShadingRecord hit = plane_hit(u, v, from);
        if (!bends(h).Modify(hit)) continue;
        ++bent;
        const vec3 view = x::normalize(from - hit.shading_frame.origin);
        const vec3& n = hit.shading_frame.z_axis;
        ASSERT_NEAR(x::length(n), 1, 1e-5f);
        EXPECT_GE(x::dot(n, view), std::fmin(view.z, 0.02f) - 1e-5f) << u << " " << v;
        EXPECT_NEAR(x::dot(hit.shading_frame.x_axis, n), 0, 1e-5f);
        EXPECT_GT(x::dot(hit.front_origin - hit.shading_frame.origin, vec3(0, 0, 1)), 0);
    }
    EXPECT_GT(bent, 1900);
}

// The per-hit calls read the link and the texture through plain pointers and
// allocate nothing (another file of this program counts every allocation).
TEST(TexturedModifiers, HitsAllocateNothing) {
    {
        const long first = allocations::count.load();
        int* volatile kept = new int(1);  // volatile: the pair cannot be elided
        delete kept;
        ASSERT_GT(allocations::count.load(), first) << "this program counts no allocation";
    }
    Engine e;
    auto waves = [](float u, float v) {
        float g = 0.5f + 0.4f * std::sin(20 * u) * std::cos(10 * v);
        return x::rgbf{g, 1 - g, 0.8f};
    };
    Handle bump = e.make("Bump Mapping", Oxel::type_intersection_modifier);
    Handle normal = e.make("Normal Mapping", Oxel::type_intersection_modifier);
    Handle alpha = e.make("Alpha Mapping", Oxel::type_acceptance_modifier);
    Handle checker = e.make("Alpha Mapping", Oxel::type_acceptance_modifier);
    for (const Handle& h : {bump, normal, alpha})
        ASSERT_TRUE(h->SetParameter(x::string("Bitmap"), bitmap_value(new_bitmap(16, 16, waves)), nullptr));
    ASSERT_TRUE(checker->ExecuteCommand(x::string("./Texture/Set Checker Texture"), &e.stack));
    const std::uint32_t links = bump->GetChild(0).word();
    int bent = 0, kept = 0;
    const long before = allocations::count.load();
    for (int i = 0; i < 1000; ++i) {
        x::ShadingRecord hit = plane_hit(0.001f * i, 0.37f);
        bent += bends(bump).Modify(hit) + bends(normal).Modify(hit);
        kept += cuts(alpha).Accept(hit) + cuts(checker).Accept(hit);
    }
    EXPECT_EQ(allocations::count.load() - before, 0);
    EXPECT_EQ(bent, 2000);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 2000);
    EXPECT_EQ(bump->GetChild(0).word(), links);
}

}  // namespace
