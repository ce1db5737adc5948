// Global settings: parameters and their texts, background types, sun, place and
// time, the medium slot and its panels.
#include "engine/scene/globalsettings.h"
#include "scene_doubles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace testing_scene;
using Oxel::GlobalSettings;
using Oxel::Handle;

// Reads a parameter that must be a text. It returns a value, so it can only use EXPECT: a failed
// read is reported with the parameter's name and the function still goes on to get_string().
x::string text(GlobalSettings& g, const char* name) {
    x::any v;
    EXPECT_TRUE(g.GetParameter(x::string(name), v, nullptr)) << name;
    EXPECT_EQ(v.get_type(), x::value_type::string) << name;
    return v.get_string();
}

TEST(GlobalSettings, OwnParameterNamesInOrder) {
    GlobalSettings g;
    EXPECT_EQ(g.GetModuleType(), 25);
    EXPECT_EQ(g.GetName(), "Default Global Settings");
    const char* expected[] = {"Ambient Light",
                              "Background Color",
                              "Compute Volume Transfer",
                              "Transfer Recursion Depth",
                              "Background Type",
                              "Sky Intensity",
                              "Sky Frame",
                              "Sun Direction",
                              "Sky Turbidity",
                              "Sky Luminance Gamma",
                              "Sky Chromaticity Gamma",
                              "Linear Lightflow",
                              "Index of Refraction",
                              "Scatter Density",
                              "./Location/Latitude",
                              "./Location/Longitude",
                              "./Location/Timezone",
                              "./Location/Date",
                              "./Location/Time"};
    // The 19 own names come first in a fixed order, then 10 for the background image, 29 in all.
    // ASSERT guards the size because the loops below index into the list.
    Oxel::StringList names = g.GetParameterNames(nullptr);
    ASSERT_EQ(names.size(), 29u);
    for (std::size_t i = 0; i < 19; ++i) EXPECT_EQ(names[i], expected[i]) << i;
    // The prefix "./Background Image/" is itself 19 characters long. That it equals the number of
    // own names is chance, so adding a parameter changes the loop bounds but not the substr
    // length.
    for (std::size_t i = 19; i < names.size(); ++i)
        EXPECT_EQ(names[i].view().substr(0, 19), "./Background Image/") << names[i].c_str();
}

TEST(GlobalSettings, Defaults) {
    GlobalSettings g;
    EXPECT_EQ(text(g, "Background Type"), "Sky Color");
    // The parts are day, month and year. Day and month start at 0, so the default is not a
    // calendar date until somebody sets one.
    EXPECT_EQ(text(g, "./Location/Date"), "0/0/2007");
    EXPECT_EQ(text(g, "./Location/Time"), "12:0:0");
    x::any v;
    ASSERT_TRUE(g.GetParameter(x::string("Transfer Recursion Depth"), v, nullptr));
    EXPECT_EQ(v.get_type(), x::value_type::integer);
    EXPECT_EQ(v.get_integer(), 1);
    ASSERT_TRUE(g.GetParameter(x::string("Scatter Density"), v, nullptr));
    EXPECT_FLOAT_EQ(v.get_real(), 0.1f);
    ASSERT_TRUE(g.GetParameter(x::string("Sky Turbidity"), v, nullptr));
    EXPECT_FLOAT_EQ(v.get_real(), 2.0f);
    ASSERT_TRUE(g.GetParameter(x::string("Linear Lightflow"), v, nullptr));
    EXPECT_TRUE(v.get_bool());
    // The counters start as one element holding 0. Reset() has to bring back this same state.
    EXPECT_EQ(g.transferDepthCounters.size(), 1u);
    EXPECT_EQ(g.transferDepthCounters[0], 0u);
    EXPECT_FALSE(g.skyPortalsPresent);
}

TEST(GlobalSettings, BackgroundTypes) {
    GlobalSettings g;
    // A choice's position in this list is the number kept in backgroundType, so the order matters:
    // "Background Fit Image" is 3 and "Hemispherical Sky" is 6. Valid values run from 0 to 8.
    Oxel::ValueList choices = g.GetParameterChoices(x::string("Background Type"), nullptr);
    ASSERT_EQ(choices.size(), 9u);
    EXPECT_EQ(choices[0].get_string(), "Background Color");
    EXPECT_EQ(choices[8].get_string(), "Physical Sky");
    // A parameter that is not picked from a list answers with no choices.
    EXPECT_TRUE(g.GetParameterChoices(x::string("Sky Intensity"), nullptr).empty());

    // "Sky Sphere" is a second name accepted on input only. It stores 6, and reading gives the
    // list's own name for 6, so the text that was set does not come back.
    EXPECT_TRUE(g.SetParameter(x::string("Background Type"), x::any("Sky Sphere"), nullptr));
    EXPECT_EQ(text(g, "Background Type"), "Hemispherical Sky");
    EXPECT_EQ(g.backgroundType, 6);
    // The type is set by text alone. The integer 3 is refused although it would be a valid index,
    // and so is a name in the wrong case. Both leave the earlier 6 in place.
    EXPECT_FALSE(g.SetParameter(x::string("Background Type"), x::any(3), nullptr));
    EXPECT_FALSE(g.SetParameter(x::string("Background Type"), x::any("sky color"), nullptr));
    EXPECT_EQ(g.backgroundType, 6);
    EXPECT_TRUE(g.SetParameter(x::string("Background Type"), x::any("Background Fit Image"), nullptr));
    EXPECT_EQ(g.backgroundType, 3);
    // Writing the field directly bypasses the setter's check. 9 is one past the last choice, so
    // there is no name to return: the read fails and the type query gives 0.
    g.backgroundType = 9;
    x::any v;
    EXPECT_FALSE(g.GetParameter(x::string("Background Type"), v, nullptr));
    EXPECT_EQ(g.GetParameterType(x::string("Background Type"), nullptr), 0);
}

TEST(GlobalSettings, SunDirection) {
    GlobalSettings g;
    // The text holds x, y and z. The zenith angle is measured from +z, so "0 0 1" gives exactly 0
    // and can be written back as the same text.
    EXPECT_TRUE(g.SetParameter(x::string("Sun Direction"), x::any("0 0 1"), nullptr));
    EXPECT_EQ(g.physicalSky.GetSunZenith(), 0.0f);
    EXPECT_EQ(text(g, "Sun Direction"), "0 0 1");

    // Azimuth 0 points along +y; the two directions are inverse to each other.
    EXPECT_TRUE(g.SetSunDirection(x::vec3(0, 2, 0)));
    // The vector (0, 2, 0) has length 2 but lies in the horizontal plane, so its zenith angle is
    // pi/2. The length is not kept: the direction read back below has length 1.
    EXPECT_FLOAT_EQ(g.physicalSky.GetSunZenith(), 1.5707964f);
    EXPECT_NEAR(g.physicalSky.GetSunAzimuth(), 0.0f, 1e-7);
    // The direction is rebuilt from the two stored angles. A float cannot hold pi/2 exactly, so
    // the components come out close to 0 and 1, hence the tolerances.
    x::vec3 d = g.GetSunDirection();
    EXPECT_NEAR(d.x, 0, 1e-6);
    EXPECT_NEAR(d.y, 1, 1e-6);
    EXPECT_NEAR(d.z, 0, 1e-6);

    // The zero vector points nowhere, and the other texts do not give three numbers. Each is
    // refused before the angles change, as the zenith check after the loop confirms.
    for (const char* bad : {"0 0 0", "1 2", "", "a b c"})
        EXPECT_FALSE(g.SetParameter(x::string("Sun Direction"), x::any(bad), nullptr)) << bad;
    EXPECT_FLOAT_EQ(g.physicalSky.GetSunZenith(), 1.5707964f);
}

TEST(GlobalSettings, DateAndTime) {
    GlobalSettings g;
    EXPECT_TRUE(g.SetParameter(x::string("./Location/Date"), x::any("24/12/2009"), nullptr));
    EXPECT_EQ(text(g, "./Location/Date"), "24/12/2009");
    // The text is split into numbers and built again without padding, so "7:05:30" comes back as
    // "7:5:30". Do not compare a time read from the settings with the text that was set.
    EXPECT_TRUE(g.SetParameter(x::string("./Location/Time"), x::any("7:05:30"), nullptr));
    EXPECT_EQ(text(g, "./Location/Time"), "7:5:30");

    // A text read only in part changes nothing.
    EXPECT_FALSE(g.SetParameter(x::string("./Location/Date"), x::any("1/2"), nullptr));
    // The separators count too: after the 8 a colon is needed, so nothing is taken over, not even
    // the hour.
    EXPECT_FALSE(g.SetParameter(x::string("./Location/Time"), x::any("8-00-00"), nullptr));
    // A date must arrive as a text; an integer is not converted.
    EXPECT_FALSE(g.SetParameter(x::string("./Location/Date"), x::any(20091224), nullptr));
    EXPECT_EQ(text(g, "./Location/Date"), "24/12/2009");
    EXPECT_EQ(text(g, "./Location/Time"), "7:5:30");

    // The timezone is a whole number of hours. A real value is accepted and cut off, not rounded:
    // 2.7 becomes 2.
    EXPECT_TRUE(g.SetParameter(x::string("./Location/Timezone"), x::any(2.7f), nullptr));
    EXPECT_EQ(g.timezone, 2);
    // The reverse conversion works as well: the integer 45 is taken for a real parameter. An
    // unknown name under "./Location/" is refused.
    EXPECT_TRUE(g.SetParameter(x::string("./Location/Latitude"), x::any(45), nullptr));
    EXPECT_EQ(g.latitude, 45.0f);
    EXPECT_FALSE(g.SetParameter(x::string("./Location/Altitude"), x::any(1.0f), nullptr));
}

TEST(GlobalSettings, VolumeLightingIsASecondNameOfVolumeTransfer) {
    GlobalSettings g;
    // The second name reaches the same field as "Compute Volume Transfer", and the integer 1 is
    // converted to true. The list of parameter names holds only the first name.
    EXPECT_TRUE(g.SetParameter(x::string("Volume Lighting"), x::any(1), nullptr));
    EXPECT_TRUE(g.computeVolumeTransfer);
    x::any v;
    EXPECT_TRUE(g.GetParameter(x::string("Volume Lighting"), v, nullptr) && v.get_bool());
    EXPECT_EQ(g.GetParameterHelp(x::string("Volume Lighting"), nullptr),
              g.GetParameterHelp(x::string("Compute Volume Transfer"), nullptr));
    // Help can exist for names that GetParameterNames() does not list, such as these two.
    EXPECT_NE(g.GetParameterHelp(x::string("Rectify IOR"), nullptr), "");
    EXPECT_NE(g.GetParameterHelp(x::string("Background Image"), nullptr), "");
    EXPECT_EQ(g.GetParameterHelp(x::string("Scatter Density"), nullptr), "");
}

TEST(GlobalSettings, MediumSlotCommandsAndPanels) {
    GlobalSettings g;
    // The medium slot counts as a child even when it is empty, and then goes by the name "Null
    // Interior".
    EXPECT_EQ(g.GetChildCount(), 1u);
    EXPECT_EQ(g.GetChildName(0), "Null Interior");
    EXPECT_EQ(g.GetParameterGroupCount(0), 1);
    EXPECT_EQ(g.GetParameterGroupName(0, 0), "Ambient & Volume Lighting");
    EXPECT_EQ(g.GetGroupParameterCount(0, 0), 5);
    // The panel shows the second name, "Volume Lighting", where the parameter list has "Compute
    // Volume Transfer". Both must therefore stay valid for reading and writing.
    EXPECT_EQ(g.GetGroupParameterName(0, 1, 0), "Volume Lighting");

    // The slot takes media only. A material is refused, and so is an empty handle, so SetChild()
    // cannot clear the slot; the Reset command further down does that.
    EXPECT_FALSE(g.SetChild(x::string("x"), make<TestMaterial>(), 0));
    EXPECT_FALSE(g.SetChild(x::string("x"), Handle(), 0));
    // The name passed in is not used: the child goes by the medium's own name, "Test Fog". With a
    // medium present a second panel appears for its parameters.
    EXPECT_TRUE(g.SetChild(x::string("x"), make<TestMedium>(), 0));
    EXPECT_EQ(g.GetChildName(0), "Test Fog");
    EXPECT_EQ(g.GetParameterGroupCount(0), 2);
    EXPECT_EQ(g.GetParameterGroupName(1, 0), "Global Fog");
    EXPECT_EQ(g.GetGroupParameterName(1, 0, 0), "./Test Fog/Density");
    // The middle part of the path is the child's current name. It leads to the medium, which then
    // receives the plain parameter "Density".
    EXPECT_TRUE(g.SetParameterByPath(x::string("./Test Fog/Density"), x::any(0.5f), nullptr));
    EXPECT_FLOAT_EQ(static_cast<TestMedium*>(g.globalMedium.get())->density, 0.5f);

    Oxel::StringList commands = g.GetCommandNames(nullptr);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], "./Test Fog/Reset");
    // Once a medium is in the slot, the path with the empty slot's name no longer matches, so
    // command paths have to be built from the present child name.
    EXPECT_FALSE(g.ExecuteCommand(x::string("./Null Interior/Reset"), nullptr));
    // Reset here empties the slot; it does not put the fog back to its own defaults.
    EXPECT_TRUE(g.ExecuteCommand(x::string("./Test Fog/Reset"), nullptr));
    EXPECT_TRUE(g.globalMedium.empty());
}

TEST(GlobalSettings, CloneOwnsItsMedium) {
    GlobalSettings g;
    g.globalMedium = make<TestMedium>();
    g.backgroundType = 8;
    Handle copy = g.Clone();
    // The reference points into the object that the handle owns, so the handle must stay alive as
    // long as the reference is used.
    auto& c = *static_cast<GlobalSettings*>(copy.get());
    EXPECT_EQ(c.backgroundType, 8);
    ASSERT_FALSE(c.globalMedium.empty());
    // The medium is cloned along with the settings, so editing the copy's fog leaves the
    // original's alone. Background images are treated differently: a clone shares them.
    EXPECT_NE(c.globalMedium.get(), g.globalMedium.get());
    EXPECT_EQ(c.GetChildName(0), "Test Fog");
}

TEST(GlobalSettings, ResetRestoresDefaultsButKeepsTheName) {
    GlobalSettings g;
    g.SetName(x::string("Studio"));
    g.globalMedium = make<TestMedium>();
    g.SetParameter(x::string("Background Type"), x::any("Physical Sky"), nullptr);
    // A second counter is added so that Reset() has to shrink the array, not merely set the first
    // counter to zero.
    g.transferDepthCounters.push_back(3);
    g.Reset();
    EXPECT_EQ(g.GetName(), "Studio");
    EXPECT_TRUE(g.globalMedium.empty());
    EXPECT_EQ(g.backgroundType, 4);
    EXPECT_EQ(g.transferDepthCounters.size(), 1u);
    EXPECT_EQ(g.transferDepthCounters[0], 0u);
}

}  // namespace

namespace {

// A stack layer that answers what the kernel answers for bitmaps: the bitmap list,
// the mip-mapping switch, and "RetrieveBitmap " (which appends an entry).
class BitmapLayer : public Oxel::Declared<BitmapLayer, Oxel::Object> {
public:
    // The list is handed out as a raw pointer to the layer's own array and has no setter. Whoever
    // reads it works on the live entries, and the pointer holds only while the layer exists.
    static const Oxel::ParameterTable<BitmapLayer>& Parameters() {
        static const Oxel::ParameterTable<BitmapLayer> table = {
            Oxel::param<BitmapLayer>(
                "Bitmap Info List", x::value_type::pointer, "",
                [](BitmapLayer& b, x::any& v) { v = x::any::pointer(&b.bitmaps); }, nullptr),
            Oxel::param<BitmapLayer>(
                "Mip Mapping", x::value_type::boolean, "", [](BitmapLayer& b, x::any& v) { v = b.mip_mapping; },
                [](BitmapLayer& b, const x::any& v) {
                    b.mip_mapping = v.get_bool();
                    // Counts the writes of false. After a load the switch is on again, so the flag
                    // alone could not show that it had been off in between.
                    if (!b.mip_mapping) ++b.switched_off;
                }),
        };
        return table;
    }
    static const Oxel::CommandTable<BitmapLayer>& Commands() {
        // The trailing space belongs to the command's name; what follows it is passed as the
        // argument. "RetrieveBitmap sky.png" calls the function with "sky.png".
        static const Oxel::CommandTable<BitmapLayer> table = {
            Oxel::command<BitmapLayer>("RetrieveBitmap ", "", [](BitmapLayer& b, const x::string& name) {
                // Counted before the refusal below, so failed loads are included.
                ++b.loads;
                if (name == "missing.png") return false;
                Oxel::BitmapInfo entry;
                entry.name = name;
                entry.path = x::string("/maps/") + name;
                entry.color = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
                b.bitmaps.push_back(entry);
                return true;
            }),
        };
        return table;
    }
    x::array<Oxel::BitmapInfo> bitmaps;
    bool mip_mapping = true;
    int switched_off = 0;
    int loads = 0;
};

TEST(GlobalSettings, BackgroundImagePaths) {
    GlobalSettings g;
    Oxel::StringList names = g.GetParameterNames(nullptr);
    ASSERT_EQ(names.size(), 29u);
    EXPECT_EQ(names[19], "./Background Image/Filename");
    EXPECT_EQ(names[28], "./Background Image/Alpha Channel");

    // Without an image the file name reads as a fixed marker text. The same text can be set again
    // to remove an image.
    EXPECT_EQ(text(g, "./Background Image/Filename"), "[No Bitmap]");
    EXPECT_EQ(text(g, "./Background Image/Projection"), "UV");
    // Like the background type, the projection is set by name and stored as a number: "Spherical"
    // becomes 3. A number is refused and leaves the 3 unchanged.
    EXPECT_TRUE(g.SetParameter(x::string("./Background Image/Projection"), x::any("Spherical"), nullptr));
    EXPECT_FALSE(g.SetParameter(x::string("./Background Image/Projection"), x::any(2), nullptr));
    EXPECT_EQ(g.backgroundImage.projection, 3);
    // A text given to a numeric parameter is converted, not refused. "wide" contains no number, so
    // the call succeeds and the scale becomes 0.
    EXPECT_TRUE(g.SetParameter(x::string("./Background Image/Scale X"), x::any("wide"), nullptr));
    EXPECT_EQ(g.backgroundImage.scale_x, 0.0f);
    EXPECT_EQ(g.GetParameterType(x::string("./Background Image/Smooth"), nullptr), 1);
    EXPECT_FALSE(g.SetParameter(x::string("./Background Image/Width"), x::any(1.0f), nullptr));
    // Loading a bitmap needs the kernel.
    EXPECT_FALSE(g.SetParameter(x::string("./Background Image/Filename"), x::any("sky.png"), nullptr));
}

TEST(GlobalSettings, BackgroundBitmapsComeFromTheBitmapList) {
    BitmapLayer layer;
    Oxel::ObjectStack stack(&layer);
    GlobalSettings g;
    // Set beforehand so that the check for false below proves that taking a new image clears it.
    g.backgroundImage.alpha_channel = true;
    // The settings look for the name in the list reached through the stack. As it is not there,
    // they switch mip mapping off, run the retrieve command, restore the switch and take the
    // pyramid from the new entry.
    EXPECT_TRUE(g.SetParameter(x::string("./Background Image/Filename"), x::any("sky.png"), &stack));
    EXPECT_EQ(layer.loads, 1);
    EXPECT_EQ(layer.switched_off, 1);
    EXPECT_TRUE(layer.mip_mapping);  // restored after the load
    EXPECT_FALSE(g.backgroundImage.alpha_channel);
    ASSERT_EQ(layer.bitmaps.size(), 1u);
    // Equal handles mean that both refer to one pyramid; the image is not copied.
    EXPECT_EQ(g.backgroundImage.color, layer.bitmaps[0].color);

    // A second setting of the same name finds the entry without loading again.
    GlobalSettings other;
    EXPECT_TRUE(other.SetParameter(x::string("./Background Image/Filename"), x::any("sky.png"), &stack));
    EXPECT_EQ(layer.loads, 1);

    x::any v;
    // The settings keep the pyramid, not its name. Reading looks up the entry for that pyramid and
    // returns its path, so "sky.png" comes back as "/maps/sky.png".
    ASSERT_TRUE(g.GetParameterByPath(x::string("./Background Image/Filename"), v, &stack));
    EXPECT_EQ(v.get_string(), "/maps/sky.png");
    EXPECT_EQ(layer.bitmaps[0].flag, 1);
    // Without a stack there is no list to search. An image is present but its file cannot be
    // named, which is told apart from having no image.
    ASSERT_TRUE(g.GetParameter(x::string("./Background Image/Filename"), v, nullptr));
    EXPECT_EQ(v.get_string(), "[Unknown]");

    // A failed load reports false and keeps the image that was there before.
    EXPECT_FALSE(g.SetParameter(x::string("./Background Image/Filename"), x::any("missing.png"), &stack));
    EXPECT_EQ(g.backgroundImage.color, layer.bitmaps[0].color);
    // Removing the image needs neither list nor kernel, so it works without a stack.
    EXPECT_TRUE(g.SetParameter(x::string("./Background Image/Filename"), x::any("[No Bitmap]"), nullptr));
    EXPECT_TRUE(g.backgroundImage.color.empty());

    // A clone shares the images.
    other.backgroundImage.scale_y = 2;
    Handle copy = other.Clone();
    auto& c = *static_cast<GlobalSettings*>(copy.get());
    EXPECT_EQ(c.backgroundImage.color, layer.bitmaps[0].color);
    EXPECT_EQ(c.backgroundImage.scale_y, 2.0f);
}

}  // namespace
