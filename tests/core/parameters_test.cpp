// A small module declared with tables answers every parameter, command and group
// question from them.
#include "core/kinds/all.h"
#include "core/object/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

namespace {

using Oxel::ObjectStack;
using Oxel::StringList;

// A light module in the way a real one is written: one table per concern.
class TestLight : public Oxel::Declared<TestLight, Oxel::Emittance> {
public:
    // This text also reaches paths: GroupsOfAChild expects a light's rows below "./Test Light/",
    // the name TestOwner::GetChildName gets from GetName.
    x::string GetModuleName() const override { return x::string("Test Light"); }

    // The table is a function-local static, built on the first call and shared by all lights, so
    // its rows hold member pointers and captureless functions that are handed the object. The row
    // order is the order GetParameterNames must report, so inserting or moving a row changes the
    // list expected in NamesTypesHelpAndValues.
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
                    // The refusal comes before the write, so a negative power leaves intensity as
                    // it was and SetParameter returns false.
                    if (v.get_real() < 0) return false;
                    // This undoes the getter, so both must use the same factor: setting 12.566371
                    // stores intensity 1, and reading it back gives 12.566371 again.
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
                    // The list is built from the object at the time of the question. With samples
                    // at 2 it holds 0 and 1; with samples at 0 or below the loop does not run and
                    // the list is empty.
                    Oxel::ValueList options;
                    for (int i = 0; i < l.samples; ++i) options.push_back(x::any(i));
                    return options;
                }),
        };
        return table;
    }

    static const Oxel::CommandTable<TestLight>& Commands() {
        // The space at the end of "Load " is part of the name. It separates the name from the
        // argument, so "Load spot.ies" hands "spot.ies" to the handler while plain "Load" matches
        // nothing. "Reset" has a handler without an argument and matches only as a whole.
        static const Oxel::CommandTable<TestLight> table = {
            Oxel::command<TestLight>("Reset", "Back to the defaults", [](TestLight& l) { l = TestLight(); }),
            Oxel::command<TestLight>("Load ", "Reads a photometric file",
                                     [](TestLight& l, const x::string& file, ObjectStack* stack) {
                                         l.profile = file;
                                         // Remembers just whether a stack arrived, which lets
                                         // CommandsAndGroups check that ExecuteCommand passes its
                                         // stack on to the handler.
                                         l.loaded_with_stack = stack != nullptr;
                                         // The handler's result becomes the result of
                                         // ExecuteCommand, so "Load " with nothing after it is
                                         // found but reports false.
                                         return !file.empty();
                                     }),
        };
        return table;
    }

    // Each entry is a caption with its rows, and a row is a kind with a name. The groups are
    // numbered in table order, so "Light" is 0 and "Texture" is 1.
    static const Oxel::GroupTable<TestLight>& Groups() {
        static const Oxel::GroupTable<TestLight> table = {
            {"Light", {{Oxel::row_value, x::string("Intensity")}, {Oxel::row_value, x::string("Falloff")}}},
            {"Texture", {{Oxel::row_link, x::string("./Radiance/")}}},
        };
        return table;
    }

    // The tests rely on these defaults: "Reset" assigns a fresh TestLight and must bring intensity
    // back to 1, which in turn makes Power read 12.566371.
    float intensity = 1;
    bool enabled = true;
    int samples = 4;
    x::shading_color color{1, 1, 1};
    x::string tag;
    x::string profile;
    // An index into the texts of the "Falloff" row, counted from 0, so 2 reads as "Quadratic".
    // Reordering those texts changes what a stored index means.
    int falloff = 2;
    bool loaded_with_stack = false;
};

// A module derived from another declared module adds its own entries after the base's.
class TestSpot : public Oxel::Declared<TestSpot, TestLight> {
public:
    // This holds just the row TestSpot adds; the base's ten come from TestLight's own table.
    // Commands and Groups are not redeclared, so those names in TestSpot still mean TestLight's
    // functions, and StackedOnADeclaredBase checks that their entries are not listed twice.
    static const Oxel::ParameterTable<TestSpot>& Parameters() {
        static const Oxel::ParameterTable<TestSpot> table = {
            Oxel::value("Cone Angle", &TestSpot::cone, "Opening angle in degrees"),
        };
        return table;
    }
    float cone = 30;
};

// Compares a list with the wanted texts in order. The size check must come first and be an ASSERT:
// it leaves this function on a mismatch, so the loop never indexes past the end of got. The
// calling test still carries on.
void expect_list(const StringList& got, std::initializer_list<const char*> want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    std::size_t i = 0;
    // The message is put together after the comparison has already advanced i, hence i - 1 for the
    // entry that was compared.
    for (const char* w : want) EXPECT_STREQ(got[i++].c_str(), w) << what << " entry " << i - 1;
}

// The rows for special cases: an alias, a family of names read with the name, a
// type read from the value, a help-only name, a strict choice with an older text,
// and the rows of an embedded object under a prefix.
struct Lens {
    float radius = 1;
    int shape = 0;
    // Lens is a plain struct without the Declared base. Its table has to be handed to
    // Oxel::embedded explicitly, as TestCamera and TestLamp do, each under the prefix "./Lens/".
    static const Oxel::ParameterTable<Lens>& Parameters() {
        static const Oxel::ParameterTable<Lens> table = {
            Oxel::value("Radius", &Lens::radius, "Aperture radius"),
            Oxel::choice("Shape", &Lens::shape, "", {"Round", "Polygon"}),
        };
        return table;
    }
};

class TestCamera : public Oxel::Declared<TestCamera, Oxel::Object> {
public:
    static const Oxel::ParameterTable<TestCamera>& Parameters() {
        using C = TestCamera;
        // In the "Mode" row, true makes the choice strict and "Movie" is an extra accepted text
        // for index 1. The "#" row is reached through its answering predicate rather than by an
        // equal name, and unlisted keeps it out of GetParameterNames.
        static const Oxel::ParameterTable<C> table = {
            Oxel::value("Exposure", &C::exposure, "Exposure in stops").also_named("EV"),
            Oxel::choice("Mode", &C::mode, "", {"Still", "Video"}, {true, {{"Movie", 1}}}),
            Oxel::param<C>(
                "#", Oxel::typed_by_value, "",
                [](C& c, const x::string& name, x::any& v, ObjectStack*) {
                    // The predicate below admits just '#' followed by one digit, so character 1
                    // exists and the result lies in 0 to 9: "#1" gives 1. Widening the predicate
                    // to longer names would need a different conversion here.
                    std::size_t i = static_cast<std::size_t>(name.c_str()[1] - '0');
                    // The predicate knows nothing of the array's size, so "#2" to "#9" get this
                    // far and must be turned away before marks is indexed.
                    if (i >= c.marks.size()) return false;
                    v = c.marks[i];
                    return true;
                },
                [](C& c, const x::string& name, const x::any& v, ObjectStack*) {
                    // The name must map to the same entry as in the getter, otherwise a value
                    // written under "#1" would be read back from elsewhere.
                    std::size_t i = static_cast<std::size_t>(name.c_str()[1] - '0');
                    if (i >= c.marks.size()) return false;
                    c.marks[i] = v.get_real();
                    return true;
                })
                .answering([](const x::string& n) { return n.length() == 2 && n[0] == '#' && n[1] >= '0' && n[1] <= '9'; })
                .unlisted(),
            Oxel::help_only<C>("Film", "The film is chosen by the renderer"),
            Oxel::embedded("./Lens/", &C::lens, Lens::Parameters()),
        };
        return table;
    }
    TestCamera() { marks[0] = marks[1] = 0; }
    float exposure = 0;
    int mode = 0;
    // Two entries, so "#0" and "#1" can be read and written while the other digits are recognised
    // as names but refused.
    x::array<float> marks = x::array<float>(2, 0);
    Lens lens;
};

TEST(DeclaredParameters, SpecialRows) {
    TestCamera c;
    // The alias "EV", the "#" family and the help-only "Film" are answered but not listed. The
    // embedded rows appear under their prefix, at the place of their entry in the table.
    expect_list(c.GetParameterNames(nullptr), {"Exposure", "Mode", "./Lens/Radius", "./Lens/Shape"}, "names");

    // An alias reads, writes and explains its row.
    EXPECT_TRUE(c.SetParameter("EV", x::any(2.0f), nullptr));
    EXPECT_EQ(c.exposure, 2.0f);
    EXPECT_EQ(c.GetParameterHelp("EV", nullptr), "Exposure in stops");
    EXPECT_EQ(c.GetParameterType("EV", nullptr), x::value_type::real);

    // A strict choice takes its texts and the older one, no index, and fails to read
    // (type 0) outside its texts.
    EXPECT_TRUE(c.SetParameter("Mode", x::any("Movie"), nullptr));
    EXPECT_EQ(c.mode, 1);
    // Index 0 would be valid for "Still", but a strict choice refuses integers. "Falloff" and
    // "./Lens/Shape", which are not strict, accept them.
    EXPECT_FALSE(c.SetParameter("Mode", x::any(0), nullptr));
    EXPECT_FALSE(c.SetParameter("Mode", x::any("movie"), nullptr));
    EXPECT_EQ(c.GetParameterChoices("Mode", nullptr).size(), 2u);
    EXPECT_EQ(c.GetParameterType("Mode", nullptr), x::value_type::string);
    // Writing the member directly stores an index without a text; the two texts cover 0 and 1. The
    // read then fails, and the type is 0 as well although the row is still there.
    c.mode = 5;
    x::any v;
    EXPECT_FALSE(c.GetParameter("Mode", v, nullptr));
    EXPECT_EQ(c.GetParameterType("Mode", nullptr), 0);

    // A family: each member is read and written with its own name; its type is the
    // value's, 0 where nothing is read.
    EXPECT_TRUE(c.SetParameter("#1", x::any(0.5f), nullptr));
    EXPECT_EQ(c.marks[1], 0.5f);
    ASSERT_TRUE(c.GetParameter("#1", v, nullptr));
    EXPECT_EQ(v.get_real(), 0.5f);
    // The getter stores a float in the value, and that is where the type comes from, since the row
    // itself declares typed_by_value.
    EXPECT_EQ(c.GetParameterType("#0", nullptr), x::value_type::real);
    // "#7" passes the predicate but lies beyond the two marks, so the getter fails and there is no
    // type to report. "#x" further down already fails the predicate.
    EXPECT_EQ(c.GetParameterType("#7", nullptr), 0);
    EXPECT_FALSE(c.SetParameter("#7", x::any(1.0f), nullptr));
    EXPECT_FALSE(c.GetParameter("#x", v, nullptr));

    // A help-only name explains and does nothing else.
    EXPECT_EQ(c.GetParameterHelp("Film", nullptr), "The film is chosen by the renderer");
    EXPECT_FALSE(c.GetParameter("Film", v, nullptr));
    EXPECT_FALSE(c.SetParameter("Film", x::any(1), nullptr));
    EXPECT_EQ(c.GetParameterType("Film", nullptr), 0);

    // The embedded rows reach the member with their own rules.
    EXPECT_TRUE(c.SetParameter("./Lens/Radius", x::any(3.0f), nullptr));
    EXPECT_EQ(c.lens.radius, 3.0f);
    EXPECT_TRUE(c.SetParameter("./Lens/Shape", x::any(1), nullptr));
    EXPECT_EQ(c.lens.shape, 1);
    EXPECT_EQ(c.GetParameterHelp("./Lens/Radius", nullptr), "Aperture radius");
    EXPECT_EQ(c.GetParameterChoices("./Lens/Shape", nullptr).size(), 2u);
    EXPECT_FALSE(c.SetParameter("./Lens/Focus", x::any(1.0f), nullptr));
    // The embedded rows are known by their full name only; without "./Lens/" the camera has no
    // "Radius".
    EXPECT_FALSE(c.SetParameter("Radius", x::any(1.0f), nullptr));
}

// A class that replaces its base's operations answers from its own table and the
// plain object, never from the base's.
class TestFixedSpot : public Oxel::Declared<TestFixedSpot, TestLight, Oxel::Object> {
public:
    // TestFixedSpot is still a TestLight and has its members; the third template argument,
    // Oxel::Object, is what sends unanswered questions past TestLight's tables.
    static const Oxel::ParameterTable<TestFixedSpot>& Parameters() {
        static const Oxel::ParameterTable<TestFixedSpot> table = {
            Oxel::value("Cone Angle", &TestFixedSpot::cone, "Opening angle in degrees"),
        };
        return table;
    }
    float cone = 30;
};

TEST(DeclaredParameters, ReplacingTheBase) {
    TestFixedSpot s;
    expect_list(s.GetParameterNames(nullptr), {"Cone Angle"}, "names");
    x::any v;
    EXPECT_FALSE(s.GetParameter("Intensity", v, nullptr));
    EXPECT_FALSE(s.SetParameter("Intensity", x::any(2.0f), nullptr));
    EXPECT_EQ(s.intensity, 1.0f);
    // TestLight's Commands and Groups are inherited as static functions, yet must not be picked up
    // as this class's own tables.
    EXPECT_TRUE(s.GetCommandNames(nullptr).empty());
    EXPECT_FALSE(s.ExecuteCommand("Reset", nullptr));
    EXPECT_EQ(s.GetParameterGroupCount(0), 0);
    // The base's own object interface is still there for whoever calls it.
    EXPECT_TRUE(s.TestLight::GetParameter("Intensity", v, nullptr));
}

TEST(DeclaredParameters, NamesTypesHelpAndValues) {
    TestLight light;
    expect_list(light.GetParameterNames(nullptr),
                {"Intensity", "Enabled", "Samples", "Color", "Tag", "Profile", "Falloff", "Power", "Area", "Channel"},
                "names");
    // Type 0 stands for a name the light does not know. The loop derives the expected results of
    // GetParameter and HasParameter from it, so one column drives three checks.
    struct Row {
        const char* name;
        int type;
    };
    // "Falloff" is stored as an int but reports a string, because a choice is read as its text.
    // "Profile" is an x::string member too, yet its row, made with Oxel::file, reports the file
    // type.
    const Row rows[] = {
        {"Intensity", x::value_type::real}, {"Enabled", x::value_type::boolean}, {"Samples", x::value_type::integer},
        {"Color", x::value_type::rgb},      {"Tag", x::value_type::string},      {"Profile", x::value_type::file},
        {"Falloff", x::value_type::string}, {"Power", x::value_type::real},      {"Area", x::value_type::real},
        {"Channel", x::value_type::integer}, {"Unknown", 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(light.GetParameterType(r.name, nullptr), r.type) << r.name;
        // A fresh value for each row, so the type check cannot pass on something an earlier read
        // left behind.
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
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into further macro arguments.
    EXPECT_EQ(v.get_rgb(), (x::rgb_triple{1, 1, 1}));
    light.GetParameter("Falloff", v, nullptr);
    EXPECT_STREQ(v.get_string().c_str(), "Quadratic");
    light.GetParameter("Power", v, nullptr);
    EXPECT_FLOAT_EQ(v.get_real(), 12.566371f);
}

TEST(DeclaredParameters, SettingConverts) {
    TestLight light;
    // accepted is the expected result of SetParameter. What was really stored is checked after the
    // loop, so a refused case that still changed a member shows up there.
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
    // Still the 2 from the first case: the refused Power of -1 would otherwise have replaced it
    // with a negative intensity.
    EXPECT_EQ(light.intensity, 2.0f);
    EXPECT_FALSE(light.enabled);
    EXPECT_EQ(light.samples, 7);
    EXPECT_EQ(light.color.g, 0.25f);
    EXPECT_STREQ(light.tag.c_str(), "front");
    EXPECT_STREQ(light.profile.c_str(), "a.ies");
    // "Linear" set index 1, and the refused "linear" and 3 that followed did not disturb it.
    EXPECT_EQ(light.falloff, 1);

    EXPECT_TRUE(light.SetParameter("Falloff", x::any(0), nullptr));  // an Integer index
    EXPECT_EQ(light.falloff, 0);
    EXPECT_TRUE(light.SetParameter("Profile", x::any("b.ies"), nullptr));  // a String for a file
    EXPECT_STREQ(light.profile.c_str(), "b.ies");
    EXPECT_TRUE(light.SetParameter("Power", x::any(12.566371f), nullptr));
    // Setting Power replaces the intensity of 2 by 12.566371 / 12.566371 = 1.
    EXPECT_FLOAT_EQ(light.intensity, 1.0f);
    EXPECT_TRUE(light.SetParameter("Tag", x::any(5), nullptr));  // not a String: the empty text
    // The tag held "front" before, so an empty text shows that the call wrote the member and did
    // not merely return true.
    EXPECT_TRUE(light.tag.empty());
}

TEST(DeclaredParameters, Choices) {
    TestLight light;
    Oxel::ValueList falloff = light.GetParameterChoices("Falloff", nullptr);
    ASSERT_EQ(falloff.size(), 3u);
    EXPECT_STREQ(falloff[0].get_string().c_str(), "None");
    EXPECT_STREQ(falloff[2].get_string().c_str(), "Quadratic");
    EXPECT_TRUE(light.GetParameterChoices("Intensity", nullptr).empty());
    // Changing samples from 4 to 2 before asking shows that the channel list follows the object,
    // not a list fixed when the table was built.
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
    // Unlike the next call, this one finds its command: the name matches with its space and the
    // argument is empty. The next lacks the space and matches no name at all.
    EXPECT_FALSE(light.ExecuteCommand("Load ", nullptr));  // the handler refuses an empty argument
    EXPECT_FALSE(light.ExecuteCommand("Load", nullptr));
    EXPECT_FALSE(light.ExecuteCommand("Reset now", nullptr));
    // Moves intensity away from its default so that the reset to 1 can be seen.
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
    // The arguments are the group first and then the row within it, both counted from 0: group 0
    // is "Light" and its row 1 is "Falloff".
    EXPECT_STREQ(light.GetGroupParameterName(0, 1, 0).c_str(), "Falloff");
    EXPECT_EQ(light.GetGroupParameterKind(1, 0, 0), Oxel::row_link);
    EXPECT_STREQ(light.GetGroupParameterName(1, 0, 0).c_str(), "./Radiance/");
    // Out of range: nothing.
    EXPECT_EQ(light.GetGroupParameterKind(0, 5, 0), 0);
    // Names out of range come back empty, while kinds and counts come back 0. Negative indices are
    // treated like those past the end.
    EXPECT_TRUE(light.GetGroupParameterName(0, -1, 0).empty());
    EXPECT_TRUE(light.GetParameterGroupName(2, 0).empty());
    EXPECT_EQ(light.GetGroupParameterCount(-1, 0), 0);
}

// A child with one group, and an owner that shows its child's groups between two
// of its own.
class TestFog : public Oxel::Declared<TestFog, Oxel::Object> {
public:
    x::string GetModuleName() const override { return x::string("Test Fog"); }
    static const Oxel::GroupTable<TestFog>& Groups() {
        static const Oxel::GroupTable<TestFog> table = {{"Fog", {{Oxel::row_value, x::string("Density")}}}};
        return table;
    }
};

class TestOwner : public Oxel::Declared<TestOwner, Oxel::Object> {
public:
    // Index 1 is the one given to child_groups below, so the child's name forms the path in front
    // of its rows. Asking for "other" would show in the expected names. part is dereferenced here,
    // so it must be set before the groups are queried.
    x::string GetChildName(unsigned i) const override { return i == 1 ? part->GetName() : x::string("other"); }
    static const Oxel::GroupTable<TestOwner>& Groups() {
        // The middle entry is a placeholder for however many groups the child has, so the number
        // of "Last" depends on the child: 1 with none, 2 with one, 3 with two. The function
        // returns the current part at the time of the query.
        static const Oxel::GroupTable<TestOwner> table = {
            {"First", {{Oxel::row_value, x::string("A")}}},
            Oxel::child_groups<TestOwner>("Part", 1, [](TestOwner& o) { return o.part; }),
            {"Last", {{Oxel::row_value, x::string("B")}, {Oxel::row_value, x::string("C")}}},
        };
        return table;
    }
    // A plain pointer that owns nothing; GroupsOfAChild points it at its local objects.
    Oxel::Object* part = nullptr;
};

TEST(DeclaredParameters, GroupsOfAChild) {
    Oxel::Object plain;
    TestFog fog;
    TestLight light;
    struct Row {
        Oxel::Object* child;
        int group, row;
        const char* caption;  // of the group
        int rows, kind;       // of the group, of the row
        const char* name;     // of the row
    };
    // With the light as child the numbering is First 0, Light 1, Texture 2, Last 3, and 4 is out
    // of range. A row's name is simply put behind the child's path, without tidying, which is why
    // the link reads "./Test Light/./Radiance/".
    const Row rows[] = {
        // A child without groups adds none.
        {&plain, 0, 0, "First", 1, Oxel::row_value, "A"},
        {&plain, 1, 1, "Last", 2, Oxel::row_value, "C"},
        {&plain, 2, 0, "", 0, 0, ""},
        // A single group goes under the entry's caption; rows by path below the child.
        {&fog, 1, 0, "Part", 1, Oxel::row_value, "./Test Fog/Density"},
        {&fog, 2, 0, "Last", 2, Oxel::row_value, "B"},
        // Several keep their own captions.
        {&light, 1, 1, "Light", 2, Oxel::row_value, "./Test Light/Falloff"},
        {&light, 2, 0, "Texture", 1, Oxel::row_link, "./Test Light/./Radiance/"},
        {&light, 3, 1, "Last", 2, Oxel::row_value, "C"},
        {&light, 4, 0, "", 0, 0, ""},
    };
    // The owner's own two groups plus the child's: 2 + 0, 2 + 1 and 2 + 2.
    const std::pair<Oxel::Object*, int> counts[] = {{&plain, 2}, {&fog, 3}, {&light, 4}};
    TestOwner owner;
    for (const auto& [child, count] : counts) {
        owner.part = child;
        EXPECT_EQ(owner.GetParameterGroupCount(0), count) << child->GetName().c_str();
    }
    for (const Row& r : rows) {
        // The same owner is given another child between rows, so its answers must follow part and
        // may not be kept from an earlier child.
        owner.part = r.child;
        // Stays in force to the end of the iteration and adds the child, group and row to any
        // failure reported below.
        SCOPED_TRACE(testing::Message() << r.child->GetName().c_str() << " group " << r.group << " row " << r.row);
        EXPECT_STREQ(owner.GetParameterGroupName(r.group, 0).c_str(), r.caption);
        EXPECT_EQ(owner.GetGroupParameterCount(r.group, 0), r.rows);
        EXPECT_EQ(owner.GetGroupParameterKind(r.group, r.row, 0), r.kind);
        EXPECT_STREQ(owner.GetGroupParameterName(r.group, r.row, 0).c_str(), r.name);
    }
}

TEST(DeclaredParameters, StackedOnADeclaredBase) {
    TestSpot spot;
    StringList names = spot.GetParameterNames(nullptr);
    // Ten rows of TestLight and one of TestSpot. The base's come first, so the added row has index
    // 10.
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

// Rows with declared ranges, and rows that declare none: the base refuses what lies
// outside before the row sees it, with one warning naming the object and the
// parameter, and leaves the object as it was.
class TestLamp : public Oxel::Declared<TestLamp, Oxel::Object> {
public:
    static const Oxel::ParameterTable<TestLamp>& Parameters() {
        using C = TestLamp;
        // The range of "Doubled" applies to the value passed in, not to the power it becomes: 300
        // is refused against 0 to 200, while 150 passes and stores a power of 75. Its setter
        // returns nothing, so whatever reaches it counts as accepted.
        static const Oxel::ParameterTable<C> table = {
            Oxel::value("Power", &C::power, "").in(Oxel::between(0, 100)),
            Oxel::value("Focal Length", &C::focal, "").in(Oxel::above(0, 1000)),
            Oxel::value("Passes", &C::passes, "").in(Oxel::between(1, 64)),
            Oxel::value("Color", &C::color, "").in(Oxel::between(0, Oxel::largest_colour)),
            Oxel::value("Frame", &C::frame, "").in(Oxel::frame(10)),
            Oxel::value("Bias", &C::bias, ""),       // finite, nothing more declared
            Oxel::value("Seed", &C::seed, ""),       // any number an Integer holds
            Oxel::value("Tint", &C::tint, ""),       // finite channels
            Oxel::value("Place", &C::place, ""),     // finite entries
            Oxel::param<C>("Doubled", x::value_type::real, "", [](C& c, x::any& v) { v = 2 * c.power; },
                           [](C& c, const x::any& v) { c.power = v.get_real() / 2; })
                .in(Oxel::between(0, 200)),
            Oxel::embedded("./Lens/", &C::lens, Lens::Parameters()),
        };
        return table;
    }
    // RangesRefuseBeforeTheRow compares these three as one block of memory starting at power. Keep
    // them floats, adjacent and in front, or adjust that comparison.
    float power = 1, focal = 50, bias = 0;
    int passes = 4, seed = 0;
    x::shading_color color{1, 1, 1}, tint{1, 1, 1};
    x::transform frame, place;
    Lens lens;
};

// Collects what is written into one string, so a warning that arrives in several pieces can be
// compared as a whole.
struct RecordedWarnings : x::Log {
    std::string text;
    x::Log& write(const char* s) override {
        text += s;
        return *this;
    }
};
RecordedWarnings* recorded = nullptr;
// The finder receives just a stack, so the log is reached through the pointer above. That pointer
// must be set for as long as this function is installed. The stack is ignored, since the test
// passes none.
x::Log& recording(Oxel::ObjectStack*) { return *recorded; }

// A factor of 0 collapses all three axes, which "Frame" refuses and "Place" takes. A factor of -2
// mirrors, but the axes still span space.
x::transform scaled(float s) {
    x::transform t;
    t.x_axis = {s, 0, 0}, t.y_axis = {0, s, 0}, t.z_axis = {0, 0, s};
    t.kind = x::transform::general;
    return t;
}
// The axes keep their defaults. In the warnings the entries run row by row with the origin in
// every fourth place, so moved(11) prints as 1 0 0 11 0 1 0 0 0 0 1 0.
x::transform moved(float d) {
    x::transform t;
    t.origin = {d, 0, 0};
    return t;
}

TEST(DeclaredParameters, RangesRefuseBeforeTheRow) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    // The rows run in order on one lamp and test the edges: both ends of between are included,
    // while above leaves out its lower end, so a focal length of 0 is refused and 1e-30 taken.
    // Values without a declared range still have to be finite.
    struct Row {
        const char* name;
        // The range is checked on the number as given, before conversion to the member's type:
        // 64.5 is refused for "Passes" although it would truncate to 64. A text counts as 0, which
        // "Power" allows and "Focal Length" does not.
        x::any value;
        // Holds the part after "Warning: Parameter "; the loop adds that beginning and the final
        // line break.
        const char* warning;  // null: taken
    } rows[] = {
        {"Power", x::any(50), nullptr},
        {"Power", x::any(100.0f), nullptr},
        {"Power", x::any(100.5f), "Power of object Lamp does not take 100.5 (it takes 0 to 100)"},
        {"Power", x::any(-1.0f), "Power of object Lamp does not take -1 (it takes 0 to 100)"},
        {"Power", x::any(nan), "Power of object Lamp does not take nan (it takes 0 to 100)"},
        {"Power", x::any(true), nullptr},
        {"Power", x::any("text"), nullptr},  // reads as 0, which the range holds
        {"Focal Length", x::any(0.0f), "Focal Length of object Lamp does not take 0 (it takes above 0 up to 1000)"},
        {"Focal Length", x::any("text"), "Focal Length of object Lamp does not take 0 (it takes above 0 up to 1000)"},
        {"Focal Length", x::any(1e-30f), nullptr},
        {"Passes", x::any(0), "Passes of object Lamp does not take 0 (it takes 1 to 64)"},
        {"Passes", x::any(1e30f), "Passes of object Lamp does not take 1e+30 (it takes 1 to 64)"},
        {"Passes", x::any(64.5f), "Passes of object Lamp does not take 64.5 (it takes 1 to 64)"},
        {"Passes", x::any(2147483647), "Passes of object Lamp does not take 2147483647 (it takes 1 to 64)"},
        {"Passes", x::any(64), nullptr},
        {"Color", x::any(x::rgb_triple{0, 2, 1e6f}), nullptr},
        {"Color", x::any(x::rgb_triple{1, -1, 0}),
         "Color of object Lamp does not take 1 -1 0 (each channel takes 0 to 1000000)"},
        {"Color", x::any(x::rgb_triple{1, 1, inf}),
         "Color of object Lamp does not take 1 1 inf (each channel takes 0 to 1000000)"},
        {"Frame", x::any(scaled(-2)), nullptr},
        {"Frame", x::any(scaled(0)),
         "Frame of object Lamp does not take 0 0 0 0 0 0 0 0 0 0 0 0 (its entries take -10 to 10 and its axes must "
         "span space)"},
        {"Frame", x::any(moved(11)),
         "Frame of object Lamp does not take 1 0 0 11 0 1 0 0 0 0 1 0 (its entries take -10 to 10 and its axes "
         "must span space)"},
        {"Bias", x::any(-3e38f), nullptr},
        {"Bias", x::any(-inf), "Bias of object Lamp does not take -inf (it takes finite numbers)"},
        {"Seed", x::any(-2147483647 - 1), nullptr},
        {"Seed", x::any(3e9f), "Seed of object Lamp does not take 3000000000 (it takes -2147483648 to 2147483647)"},
        {"Tint", x::any(x::rgb_triple{-5, 0, 1e30f}), nullptr},
        {"Tint", x::any(x::rgb_triple{nan, 0, 0}),
         "Tint of object Lamp does not take nan 0 0 (each channel takes finite numbers)"},
        {"Place", x::any(scaled(0)), nullptr},  // finite, singular or not
        {"Place", x::any(moved(inf)),
         "Place of object Lamp does not take 1 0 0 inf 0 1 0 0 0 0 1 0 (its entries take finite "
         "numbers)"},
        {"Doubled", x::any(300.0f), "Doubled of object Lamp does not take 300 (it takes 0 to 200)"},
        {"Doubled", x::any(150.0f), nullptr},
        {"./Lens/Radius", x::any(nan),
         "./Lens/Radius of object Lamp does not take nan (it takes finite numbers)"},
    };
    RecordedWarnings log;
    // The pointer is set before the finder is installed, because recording dereferences it without
    // a check.
    recorded = &log;
    Oxel::SetWarningLogFinder(recording);
    TestLamp lamp;
    lamp.SetName("Lamp");
    for (const Row& row : rows) {
        // Starts each row with an empty log. Comparing the whole text then also catches a second
        // warning, or one given for an accepted value.
        log.text.clear();
        x::any before;
        ASSERT_TRUE(lamp.GetParameter(row.name, before, nullptr)) << row.name;
        // A copy taken just before the call, because accepted rows have already changed the lamp:
        // when 100.5 is refused, the power to keep is the 100 set by the row before.
        const TestLamp kept = lamp;
        const bool taken = lamp.SetParameter(row.name, row.value, nullptr);
        EXPECT_EQ(taken, row.warning == nullptr) << row.name << " " << row.value.to_text().c_str();
        if (row.warning) {
            EXPECT_EQ(log.text, std::string("Warning: Parameter ") + row.warning + "\n") << row.name;
            EXPECT_EQ(std::memcmp(&kept.power, &lamp.power, sizeof(float) * 3), 0);
            EXPECT_EQ(kept.passes, lamp.passes);
            // The green channel tells the cases apart: it holds 2 from the accepted colour, while
            // the refused colours carry -1 and 1.
            EXPECT_EQ(kept.color.g, lamp.color.g);
            EXPECT_EQ(kept.frame.origin.x, lamp.frame.origin.x);
            EXPECT_EQ(kept.place.origin.x, lamp.place.origin.x);
            EXPECT_EQ(kept.lens.radius, lamp.lens.radius);
        } else {
            EXPECT_EQ(log.text, "") << row.name;
        }
    }
    // The finder is removed before the pointer is cleared, so recording is never installed with a
    // null log. Both must go before the local log is destroyed.
    Oxel::SetWarningLogFinder(nullptr);
    recorded = nullptr;
}

TEST(DeclaredParameters, RangesAreAnsweredByName) {
    TestLamp lamp;
    const Oxel::Range* power = Oxel::ParameterRange(lamp, "Power");
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(power->least, 0);
    EXPECT_EQ(power->most, 100);
    EXPECT_FALSE(power->above);
    EXPECT_TRUE(Oxel::ParameterRange(lamp, "Focal Length")->above);
    EXPECT_TRUE(Oxel::ParameterRange(lamp, "Frame")->frame);
    // A null range does not mean that anything is taken: setting "Bias" to minus infinity is still
    // refused. An unknown name also gives null, so this answer alone does not tell whether a
    // parameter exists.
    EXPECT_EQ(Oxel::ParameterRange(lamp, "Bias"), nullptr);  // nothing declared
    EXPECT_EQ(Oxel::ParameterRange(lamp, "Unknown"), nullptr);
    // A class stacked on a declared base answers the base's rows too.
    TestSpot spot;
    EXPECT_EQ(Oxel::ParameterRange(spot, "Intensity"), nullptr);
    EXPECT_EQ(Oxel::ParameterRange(spot, "Cone Angle"), nullptr);
}

TEST(DeclaredParameters, ReachedByPath) {
    // The module answers the path operations through its tables like any object.
    TestLight light;
    x::any v;
    // A path without a child part names a parameter of the light itself.
    EXPECT_TRUE(light.GetParameterByPath("Falloff", v, nullptr));
    EXPECT_EQ(light.GetParameterTypeByPath("Color", nullptr), x::value_type::rgb);
    EXPECT_EQ(light.GetParameterChoicesByPath("Falloff", nullptr).size(), 3u);
    EXPECT_TRUE(light.ExecuteCommandByPath("Reset", nullptr));
    StringList all = light.GetAllParameterNames(nullptr);
    // The same number as the rows in TestLight's table, so the light contributes nothing beyond
    // its own parameters.
    EXPECT_EQ(all.size(), 10u);
}

}  // namespace
