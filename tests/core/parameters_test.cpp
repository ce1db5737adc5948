// A small module declared with tables answers every parameter, command and group
// question from them.
#include "core/kinds/all.h"
#include "core/object/parameters.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using Oxel::ObjectStack;
using Oxel::StringList;

// A light module in the way a real one is written: one table per concern.
class TestLight : public Oxel::Declared<TestLight, Oxel::Emittance> {
public:
    x::string GetModuleName() const override { return x::string("Test Light"); }

    static const Oxel::ParameterTable<TestLight>& Parameters() {
        static const Oxel::ParameterTable<TestLight> table = {
            Oxel::value("Intensity", &TestLight::intensity, "Radiant intensity in W/sr"),
            Oxel::value("Enabled", &TestLight::enabled, "Whether the light shines"),
            Oxel::value("Samples", &TestLight::samples, "Shadow samples per hit"),
            Oxel::value("Color", &TestLight::color, "Colour of the light"),
            Oxel::value("Tag", &TestLight::tag, "Free text"),
            Oxel::file("Profile", &TestLight::profile, "Photometric file"),
            Oxel::choice("Falloff", &TestLight::falloff, "How light falls off with distance",
                         {"None", "Linear", "Quadratic"}),
            // Power is intensity times 4 pi and never negative.
            Oxel::param<TestLight>(
                "Power", x::value_type::real, "Total power in W",
                [](TestLight& l, x::any& v) { v = l.intensity * 12.566371f; },
                [](TestLight& l, const x::any& v) {
                    if (v.get_real() < 0) return false;
                    l.intensity = v.get_real() / 12.566371f;
                    return true;
                }),
            Oxel::param<TestLight>(
                "Area", x::value_type::real, "Emitting area (read only)",
                [](TestLight&, x::any& v) { v = 0.25f; }, nullptr),
            // A parameter whose choices depend on the object.
            Oxel::param<TestLight>(
                "Channel", x::value_type::integer, "Colour channel",
                [](TestLight& l, x::any& v) { v = l.samples; }, nullptr)
                .with_choices([](TestLight& l) {
                    Oxel::ValueList options;
                    for (int i = 0; i < l.samples; ++i) options.push_back(x::any(i));
                    return options;
                }),
        };
        return table;
    }

    static const Oxel::CommandTable<TestLight>& Commands() {
        static const Oxel::CommandTable<TestLight> table = {
            Oxel::command<TestLight>("Reset", "Back to the defaults", [](TestLight& l) { l = TestLight(); }),
            Oxel::command<TestLight>("Load ", "Reads a photometric file",
                                     [](TestLight& l, const x::string& file, ObjectStack* stack) {
                                         l.profile = file;
                                         l.loaded_with_stack = stack != nullptr;
                                         return !file.empty();
                                     }),
        };
        return table;
    }

    static const Oxel::GroupTable<TestLight>& Groups() {
        static const Oxel::GroupTable<TestLight> table = {
            {"Light", {{Oxel::row_value, x::string("Intensity")}, {Oxel::row_value, x::string("Falloff")}}},
            {"Texture", {{Oxel::row_link, x::string("./Radiance/")}}},
        };
        return table;
    }

    float intensity = 1;
    bool enabled = true;
    int samples = 4;
    x::shading_color color{1, 1, 1};
    x::string tag;
    x::string profile;
    int falloff = 2;
    bool loaded_with_stack = false;
};

// A module derived from another declared module adds its own entries after the base's.
class TestSpot : public Oxel::Declared<TestSpot, TestLight> {
public:
    static const Oxel::ParameterTable<TestSpot>& Parameters() {
        static const Oxel::ParameterTable<TestSpot> table = {
            Oxel::value("Cone Angle", &TestSpot::cone, "Opening angle in degrees"),
        };
        return table;
    }
    float cone = 30;
};

void expect_list(const StringList& got, std::initializer_list<const char*> want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    std::size_t i = 0;
    for (const char* w : want) EXPECT_STREQ(got[i++].c_str(), w) << what << " entry " << i - 1;
}

TEST(DeclaredParameters, NamesTypesHelpAndValues) {
    TestLight light;
    expect_list(light.GetParameterNames(nullptr),
                {"Intensity", "Enabled", "Samples", "Color", "Tag", "Profile", "Falloff", "Power", "Area", "Channel"},
                "names");
    struct Row {
        const char* name;
        int type;
    };
    const Row rows[] = {
        {"Intensity", x::value_type::real}, {"Enabled", x::value_type::boolean}, {"Samples", x::value_type::integer},
        {"Color", x::value_type::rgb},      {"Tag", x::value_type::string},      {"Profile", x::value_type::file},
        {"Falloff", x::value_type::string}, {"Power", x::value_type::real},      {"Area", x::value_type::real},
        {"Channel", x::value_type::integer}, {"Unknown", 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(light.GetParameterType(r.name, nullptr), r.type) << r.name;
        x::any v;
        EXPECT_EQ(light.GetParameter(r.name, v, nullptr), r.type != 0) << r.name;
        if (r.type) {
            EXPECT_EQ(v.get_type(), r.type) << r.name;
        }
        EXPECT_EQ(light.HasParameter(r.name, nullptr), r.type != 0) << r.name;
    }
    EXPECT_STREQ(light.GetParameterHelp("Intensity", nullptr).c_str(), "Radiant intensity in W/sr");
    EXPECT_TRUE(light.GetParameterHelp("Unknown", nullptr).empty());
    EXPECT_FALSE(light.HasParameter("intensity", nullptr));  // names match whole, with case

    x::any v;
    light.GetParameter("Color", v, nullptr);
    EXPECT_EQ(v.get_rgb(), (x::rgb_triple{1, 1, 1}));
    light.GetParameter("Falloff", v, nullptr);
    EXPECT_STREQ(v.get_string().c_str(), "Quadratic");
    light.GetParameter("Power", v, nullptr);
    EXPECT_FLOAT_EQ(v.get_real(), 12.566371f);
}

TEST(DeclaredParameters, SettingConverts) {
    TestLight light;
    struct Case {
        const char* name;
        x::any value;
        bool accepted;
    };
    // Each case runs on the state the previous ones left.
    const Case cases[] = {
        {"Intensity", x::any(2), true},         // Integer into a Real
        {"Enabled", x::any(0.0f), true},        // Real 0 into a Boolean: false
        {"Samples", x::any(7.9f), true},        // Real into an Integer: truncated
        {"Color", x::any(x::rgb_triple{0.5f, 0.25f, 0}), true},
        {"Tag", x::any("front"), true},
        {"Profile", x::any::file("a.ies"), true},
        {"Falloff", x::any("Linear"), true},
        {"Falloff", x::any("linear"), false},   // not one of the texts: unchanged
        {"Falloff", x::any(3), false},          // index out of range: unchanged
        {"Power", x::any(-1.0f), false},        // the special rule refuses it
        {"Area", x::any(1.0f), false},          // read only
        {"Unknown", x::any(1), false},
    };
    for (const Case& c : cases) EXPECT_EQ(light.SetParameter(c.name, c.value, nullptr), c.accepted) << c.name;
    EXPECT_EQ(light.intensity, 2.0f);
    EXPECT_FALSE(light.enabled);
    EXPECT_EQ(light.samples, 7);
    EXPECT_EQ(light.color.g, 0.25f);
    EXPECT_STREQ(light.tag.c_str(), "front");
    EXPECT_STREQ(light.profile.c_str(), "a.ies");
    EXPECT_EQ(light.falloff, 1);

    EXPECT_TRUE(light.SetParameter("Falloff", x::any(0), nullptr));  // an Integer index
    EXPECT_EQ(light.falloff, 0);
    EXPECT_TRUE(light.SetParameter("Profile", x::any("b.ies"), nullptr));  // a String for a file
    EXPECT_STREQ(light.profile.c_str(), "b.ies");
    EXPECT_TRUE(light.SetParameter("Power", x::any(12.566371f), nullptr));
    EXPECT_FLOAT_EQ(light.intensity, 1.0f);
    EXPECT_TRUE(light.SetParameter("Tag", x::any(5), nullptr));  // not a String: the empty text
    EXPECT_TRUE(light.tag.empty());
}

TEST(DeclaredParameters, Choices) {
    TestLight light;
    Oxel::ValueList falloff = light.GetParameterChoices("Falloff", nullptr);
    ASSERT_EQ(falloff.size(), 3u);
    EXPECT_STREQ(falloff[0].get_string().c_str(), "None");
    EXPECT_STREQ(falloff[2].get_string().c_str(), "Quadratic");
    EXPECT_TRUE(light.GetParameterChoices("Intensity", nullptr).empty());
    light.samples = 2;
    Oxel::ValueList channels = light.GetParameterChoices("Channel", nullptr);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[1].get_integer(), 1);
}

TEST(DeclaredParameters, CommandsAndGroups) {
    TestLight light;
    expect_list(light.GetCommandNames(nullptr), {"Reset", "Load "}, "commands");
    ObjectStack stack;
    EXPECT_TRUE(light.ExecuteCommand("Load spot.ies", &stack));
    EXPECT_STREQ(light.profile.c_str(), "spot.ies");
    EXPECT_TRUE(light.loaded_with_stack);
    EXPECT_FALSE(light.ExecuteCommand("Load ", nullptr));  // the handler refuses an empty argument
    EXPECT_FALSE(light.ExecuteCommand("Load", nullptr));
    EXPECT_FALSE(light.ExecuteCommand("Reset now", nullptr));
    light.intensity = 9;
    EXPECT_TRUE(light.ExecuteCommand("Reset", nullptr));
    EXPECT_EQ(light.intensity, 1.0f);
    EXPECT_TRUE(light.HasCommand("Load ", nullptr));
    EXPECT_STREQ(light.GetCommandHelp("Load ", nullptr).c_str(), "Reads a photometric file");
    EXPECT_TRUE(light.GetCommandHelp("Load", nullptr).empty());

    EXPECT_EQ(light.GetParameterGroupCount(0), 2);
    EXPECT_STREQ(light.GetParameterGroupName(1, 0).c_str(), "Texture");
    EXPECT_EQ(light.GetGroupParameterCount(0, 0), 2);
    EXPECT_EQ(light.GetGroupParameterKind(0, 1, 0), Oxel::row_value);
    EXPECT_STREQ(light.GetGroupParameterName(0, 1, 0).c_str(), "Falloff");
    EXPECT_EQ(light.GetGroupParameterKind(1, 0, 0), Oxel::row_link);
    EXPECT_STREQ(light.GetGroupParameterName(1, 0, 0).c_str(), "./Radiance/");
    // Out of range: nothing.
    EXPECT_EQ(light.GetGroupParameterKind(0, 5, 0), 0);
    EXPECT_TRUE(light.GetGroupParameterName(0, -1, 0).empty());
    EXPECT_TRUE(light.GetParameterGroupName(2, 0).empty());
    EXPECT_EQ(light.GetGroupParameterCount(-1, 0), 0);
}

TEST(DeclaredParameters, StackedOnADeclaredBase) {
    TestSpot spot;
    StringList names = spot.GetParameterNames(nullptr);
    ASSERT_EQ(names.size(), 11u);
    EXPECT_STREQ(names[0].c_str(), "Intensity");
    EXPECT_STREQ(names[10].c_str(), "Cone Angle");
    EXPECT_TRUE(spot.SetParameter("Cone Angle", x::any(45), nullptr));
    EXPECT_EQ(spot.cone, 45.0f);
    EXPECT_TRUE(spot.SetParameter("Intensity", x::any(3.0f), nullptr));  // the base's table
    EXPECT_EQ(spot.intensity, 3.0f);
    // The base's commands and groups, once each.
    expect_list(spot.GetCommandNames(nullptr), {"Reset", "Load "}, "spot commands");
    EXPECT_EQ(spot.GetParameterGroupCount(0), 2);
    EXPECT_EQ(spot.GetModuleType(), Oxel::type_emittance);
}

TEST(DeclaredParameters, ReachedByPath) {
    // The module answers the path operations through its tables like any object.
    TestLight light;
    x::any v;
    EXPECT_TRUE(light.GetParameterByPath("Falloff", v, nullptr));
    EXPECT_EQ(light.GetParameterTypeByPath("Color", nullptr), x::value_type::rgb);
    EXPECT_EQ(light.GetParameterChoicesByPath("Falloff", nullptr).size(), 3u);
    EXPECT_TRUE(light.ExecuteCommandByPath("Reset", nullptr));
    StringList all = light.GetAllParameterNames(nullptr);
    EXPECT_EQ(all.size(), 10u);
}

}  // namespace
