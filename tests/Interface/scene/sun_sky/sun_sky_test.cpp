// The Sun & Sky Wizard without its window: the sun it places for a city, date and
// time (against the engine's solar position and the engine's own sun command), the
// location it stores and reloads, refused dates, and the sky page's rules.
#include "sun_sky_fixture.h"

#include "core/object/objectstack.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/scene.h"
#include "engine/sky/solar_position.h"
#include "engine/startup/startup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Oxel::Light;
using x::vec3;

Light* light(SunKernel& k, std::size_t i) { return static_cast<Light*>(k.scene().lights[i].get()); }

// 21 June 2008 in Paris (zone +1) at the hour given.
void paris_june(int hour) {
    sunCityIndex = 0, sunZoneIndex = 13, sunYearIndex = 58, sunMonthIndex = 5, sunDayIndex = 20;
    sunHour = hour, sunMinute = 0, sunSecond = 0;
}

// The engine's solar position for the same input, read directly.
Oxel::SolarPosition solar_position(float latitude, float longitude) {
    Oxel::SolarPosition p;
    Oxel::InitializeSolarPosition(p);
    p.functionMask = 0xFFFE;
    p.temperature = 27, p.pressure = 1006, p.aspect = 0;
    p.latitude = latitude, p.longitude = longitude, p.timeZone = float(sunZoneIndex - 12);
    p.year = sunYearIndex + 1950, p.month = sunMonthIndex + 1, p.dayOfMonth = sunDayIndex + 1;
    p.hour = sunHour, p.minute = sunMinute, p.second = sunSecond;
    EXPECT_EQ(Oxel::ComputeSolarPosition(p), 0);
    return p;
}

TEST(SunStep, DirectionFromZenithAndAzimuth) {
    SunKernel k;
    // Morning (sun in the east), noon (south), evening (west): azimuth a clockwise
    // from north gives (sin z sin a, sin z cos a, cos z).
    for (int hour : {6, 8, 14, 20}) {
        SCOPED_TRACE(hour);
        paris_june(hour);
        vec3 d;
        k.log->text.clear();
        ASSERT_EQ(ComputeSunStep(k.kernel, true, d), SunStepResult::computed);
        const Oxel::SolarPosition p = solar_position(48.85f, 2.35f);
        const double z = std::acos(double(p.cosZenith)), a = p.azimuth * 3.14159265358979323846 / 180;
        EXPECT_NEAR(d.x, std::sin(z) * std::sin(a), 1e-5);
        EXPECT_NEAR(d.y, std::sin(z) * std::cos(a), 1e-5);
        EXPECT_NEAR(d.z, std::cos(z), 1e-5);
        // The log: the rotation row by row, its third column the direction.
        const std::string prefix = "Sun Position ";
        ASSERT_EQ(k.log->text.rfind(prefix, 0), 0u) << k.log->text;
        ASSERT_EQ(k.log->text.back(), '\n');
        std::istringstream numbers(k.log->text.substr(prefix.size()));
        std::vector<double> m;
        for (double v; numbers >> v;) m.push_back(v);
        ASSERT_EQ(m.size(), 12u);
        EXPECT_NEAR(m[2], d.x, 1e-4);
        EXPECT_NEAR(m[6], d.y, 1e-4);
        EXPECT_NEAR(m[10], d.z, 1e-4);
        EXPECT_EQ(m[3], 0);
        EXPECT_EQ(m[7], 0);
        EXPECT_EQ(m[11], 0);
        // Only the direction in check-only mode.
        EXPECT_TRUE(k.scene().lights.empty());
    }
    // A city index outside the list stands for latitude 0, longitude 0.
    sunCityIndex = 7;
    vec3 d;
    ASSERT_EQ(ComputeSunStep(k.kernel, true, d), SunStepResult::computed);
    const Oxel::SolarPosition p = solar_position(0, 0);
    EXPECT_NEAR(d.z, p.cosZenith, 1e-5);
}

TEST(SunStep, TheLightIsTheOneTheSunCommandMakes) {
    SunKernel k;
    paris_june(15);
    vec3 d;
    ASSERT_EQ(ComputeSunStep(k.kernel, false, d), SunStepResult::computed);
    ASSERT_EQ(k.scene().lights.size(), 1u);
    Light* sun = light(k, 0);
    EXPECT_EQ(std::string(sun->GetName().c_str()), "sun");
    EXPECT_EQ(std::string(sun->GetEmittanceModule()->GetModuleName().c_str()), "Omni Light");
    // No extent: 30 out, the disc's radius with it.
    EXPECT_NEAR(x::length(sun->frame.origin), 30, 1e-4);
    EXPECT_NEAR(sun->radius, 30 * std::tan(0.046639074), 1e-5);
    EXPECT_NEAR(x::dot(x::normalize(sun->frame.origin), d), 1, 1e-6);

    Oxel::Scene other;
    Oxel::ObjectStack stack(&k.kernel);
    ASSERT_TRUE(other.ExecuteCommand(x::string("GenerateSun 2.35 48.85 GT1 21-6-2008 15:00:00"), &stack));
    Light* made = static_cast<Light*>(other.lights[0].get());
    for (const vec3* a : {&sun->frame.x_axis, &sun->frame.y_axis, &sun->frame.z_axis, &sun->frame.origin}) {
        const vec3* b = a == &sun->frame.x_axis   ? &made->frame.x_axis
                        : a == &sun->frame.y_axis ? &made->frame.y_axis
                        : a == &sun->frame.z_axis ? &made->frame.z_axis
                                                  : &made->frame.origin;
        EXPECT_EQ(*a, *b);
    }
    EXPECT_EQ(sun->multiplier, made->multiplier);
    EXPECT_EQ(sun->radius, made->radius);

    // Again: the same light, moved.
    paris_june(19);
    ASSERT_EQ(ComputeSunStep(k.kernel, false, d), SunStepResult::computed);
    EXPECT_EQ(k.scene().lights.size(), 1u);
    EXPECT_NEAR(x::dot(x::normalize(light(k, 0)->frame.origin), d), 1, 1e-6);
    // At midnight the sun lies below the horizon: no power.
    paris_june(0);
    ASSERT_EQ(ComputeSunStep(k.kernel, false, d), SunStepResult::computed);
    EXPECT_LT(d.z, 0);
    EXPECT_EQ(light(k, 0)->multiplier, 0.0f);
}

Oxel::Handle light_named(const char* name) {
    auto* l = new Light;
    l->SetName(x::string(name));
    return Oxel::Handle::owning(l);
}

TEST(SunStep, ExistingSunsAndTheirEmittance) {
    SunKernel k;
    paris_june(15);
    // "Sun" comes first: it is updated, "sun" is not, nothing is added; a sun
    // without an emittance gets a white omni light.
    k.scene().SetChild(x::string("./Lights/"), light_named("Sun"), 0);
    k.scene().SetChild(x::string("./Lights/"), light_named("sun"), 0);
    vec3 d;
    ASSERT_EQ(ComputeSunStep(k.kernel, false, d), SunStepResult::computed);
    ASSERT_EQ(k.scene().lights.size(), 2u);
    EXPECT_NEAR(x::length(light(k, 0)->frame.origin), 30, 1e-4);
    EXPECT_EQ(light(k, 1)->frame.origin, vec3(0, 0, 0));
    ASSERT_NE(light(k, 0)->GetEmittanceModule(), nullptr);
    EXPECT_EQ(std::string(light(k, 0)->GetEmittanceModule()->GetModuleName().c_str()), "Omni Light");

    // An existing sun radiates a new white constant, whatever it had.
    Oxel::Object* emittance = light(k, 0)->GetEmittanceModule();
    Oxel::Handle before = emittance->GetChild(0);
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(before->SetParameter(x::string("Color"), x::any(x::rgb_triple{1, 0, 0}), nullptr));
    ASSERT_EQ(ComputeSunStep(k.kernel, false, d), SunStepResult::computed);
    EXPECT_EQ(light(k, 0)->GetEmittanceModule(), emittance);
    Oxel::Handle after = emittance->GetChild(0);
    EXPECT_NE(after.get(), before.get());
    x::any colour;
    ASSERT_TRUE(after->GetParameter(x::string("Color"), colour, nullptr));
    EXPECT_EQ(colour.get_rgb(), (x::rgb_triple{1, 1, 1}));
}

// Refused inputs change nothing; what the solar position refuses is said in the
// log (the console), not on the standard error stream.
TEST(SunStep, RefusedInputsChangeNothing) {
    struct Row {
        int year, month, day, zone;
        bool valid;
        float latitude;
        const char* logged;
    };
    const Row rows[] = {
        {57, 1, 30, 12, false, 48.85f, ""},  // 31 February 2007
        {57, 1, 28, 12, false, 48.85f, ""},  // 29 February 2007
        {58, 1, 28, 12, true, 48.85f, ""},   // 29 February 2008
        {57, 3, 30, 12, false, 48.85f, ""},  // 31 April
        {57, 11, 30, 12, true, 48.85f, ""},  // 31 December
        {57, 5, 20, 25, false, 48.85f, "S_decode ==> Please fix the time zone: 13.000000\n"},  // zone +13
        {57, 5, 20, 12, false, 95.0f, "S_decode ==> Please fix the latitude: 95.000000\n"},    // past the pole
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.month * 100 + row.day);
        SunKernel k;
        cityLocations[0].latitude = row.latitude;
        sunYearIndex = row.year, sunMonthIndex = row.month, sunDayIndex = row.day, sunZoneIndex = row.zone;
        vec3 d(7, 7, 7);
        k.log->text.clear();
        testing::internal::CaptureStderr();
        const SunStepResult r = ComputeSunStep(k.kernel, false, d);
        const std::string errors = testing::internal::GetCapturedStderr();
        if (row.valid) {
            EXPECT_EQ(r, SunStepResult::computed);
            continue;
        }
        EXPECT_EQ(r, SunStepResult::refused_input);
        EXPECT_EQ(d, vec3(7, 7, 7));
        EXPECT_EQ(k.log->text, row.logged);
        EXPECT_EQ(errors, "");
        EXPECT_TRUE(k.scene().lights.empty());
    }
}

TEST(SunLocation, StoredAndReloaded) {
    SunKernel k;
    // The defaults: the city nearest to (0, 0) (Athens: 38 squared + 23.7 squared is
    // below Paris's 48.9 squared + 2.35 squared), 1 January 2007, 12:00:00.
    LoadStoredLocation(k.kernel);
    EXPECT_EQ(sunCityIndex, 1);
    EXPECT_EQ(sunYearIndex, 57);
    EXPECT_EQ(sunMonthIndex, 0);
    EXPECT_EQ(sunDayIndex, 0);
    EXPECT_EQ(sunHour, 12);
    EXPECT_EQ(sunMinute, 0);
    EXPECT_EQ(sunSecond, 0);

    // 15 March 2007 at 08:05:09 in Athens: the day and month are kept zero-based.
    sunCityIndex = 1, sunZoneIndex = 14, sunYearIndex = 57, sunMonthIndex = 2, sunDayIndex = 14;
    sunHour = 8, sunMinute = 5, sunSecond = 9;
    StoreLocation(k.kernel);
    Oxel::GlobalSettings* g = k.scene().EditGlobalSettings();
    x::any v;
    ASSERT_TRUE(g->GetParameter(x::string("./Location/Date"), v, nullptr));
    EXPECT_EQ(std::string(v.get_string().c_str()), "14/2/2007");
    ASSERT_TRUE(g->GetParameter(x::string("./Location/Time"), v, nullptr));
    EXPECT_EQ(std::string(v.get_string().c_str()), "8:5:9");
    EXPECT_FLOAT_EQ(g->latitude, 37.966667f);
    EXPECT_FLOAT_EQ(g->longitude, 23.716667f);
    EXPECT_EQ(g->timezone, 2);

    sunCityIndex = 0, sunZoneIndex = 0, sunYearIndex = 0, sunMonthIndex = 0, sunDayIndex = 0;
    sunHour = sunMinute = sunSecond = 0;
    LoadStoredLocation(k.kernel);
    EXPECT_EQ(sunCityIndex, 1);
    EXPECT_EQ(sunZoneIndex, 14);
    EXPECT_EQ(sunYearIndex, 57);
    EXPECT_EQ(sunMonthIndex, 2);
    EXPECT_EQ(sunDayIndex, 14);
    EXPECT_EQ(sunHour, 8);
    EXPECT_EQ(sunMinute, 5);
    EXPECT_EQ(sunSecond, 9);
}

TEST(SkyPage, ColourTypesKeepTheirColourNormalised) {
    Oxel::GlobalSettings g;
    g.backgroundType = 0;
    g.backgroundColor = x::shading_color{0.5f, 0.25f, 0};
    g.skyIntensity = 2;
    SkyPage page;
    page.Read(g);
    EXPECT_FLOAT_EQ(page.Refresh(), 1);
    EXPECT_EQ(page.skyColor[0], 1.0f);
    EXPECT_EQ(page.skyColor[1], 0.5f);
    EXPECT_EQ(page.skyColor[2], 0.0f);
    EXPECT_EQ(page.skyIntensity, 1.0f);
    EXPECT_EQ(page.swatch.kind, SkySwatch::color);
    EXPECT_EQ(page.swatch.rgb[0], 1.0f);
    EXPECT_EQ(DialPosition(1, 1000), 100);
    page.Apply(g);
    EXPECT_EQ(g.backgroundColor.r, 1.0f);
    EXPECT_EQ(g.backgroundColor.g, 0.5f);
    EXPECT_EQ(g.skyIntensity, 1.0f);

    // Black shows intensity 0; an intensity then turns it white.
    g.backgroundColor = x::shading_color{0, 0, 0};
    page.Read(g);
    EXPECT_EQ(page.Refresh(), 0.0f);
    EXPECT_EQ(page.skyIntensity, 0.0f);
    page.SetIntensity(0.5f);
    EXPECT_EQ(page.skyColor[0], 1.0f);
    EXPECT_EQ(page.skyColor[2], 1.0f);
    EXPECT_EQ(page.skyIntensity, 0.5f);
    EXPECT_EQ(page.swatch.rgb[1], 0.5f);

    // A typed 12 stays 12, the dial at its end.
    page.SetIntensity(12);
    EXPECT_EQ(page.skyIntensity, 12.0f);
    EXPECT_EQ(DialPosition(12, 1000), 1000);
    EXPECT_EQ(DialPosition(-1, 1000), 0);
    EXPECT_EQ(ReadNumberText("12"), 12.0f);
    EXPECT_EQ(ReadNumberText("2.5x"), 2.5f);
    EXPECT_EQ(ReadNumberText("x"), 0.0f);

    // A picked colour: its largest channel is the intensity.
    const float picked[3] = {0.2f, 0.4f, 0.1f};
    EXPECT_FLOAT_EQ(page.PickColor(picked), 0.4f);
    EXPECT_FLOAT_EQ(page.skyColor[0], 0.5f);
    EXPECT_FLOAT_EQ(page.skyIntensity, 0.4f);
}

x::iconnector<Oxel::ColorPyramid> pyramid() {
    auto p = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    p->base.resize(1, 1);
    p->base.at(0, 0) = {200, 100, 0};
    return p;
}

TEST(SkyPage, BitmapsAndTheirApply) {
    Oxel::GlobalSettings g;
    g.backgroundType = 5;
    g.backgroundImage.color = pyramid();
    g.skyIntensity = 4;
    SkyPage page;
    page.Read(g);
    EXPECT_EQ(page.Refresh(), 4.0f);
    EXPECT_EQ(page.swatch.kind, SkySwatch::bitmap);
    EXPECT_EQ(page.swatch.scale, 4.0f);
    // A background image's swatch has no gain.
    page.skyType = 2;
    page.Refresh();
    EXPECT_EQ(page.swatch.scale, 1.0f);
    page.Apply(g);
    EXPECT_EQ(g.backgroundImage.color.get(), page.skyBitmap.color.get());
    EXPECT_EQ(g.backgroundType, 2);
    // A colour type or the physical sky empties the background image.
    for (int type : {0, 4, 8}) {
        g.backgroundImage.color = pyramid();
        page.skyType = type;
        page.Apply(g);
        EXPECT_TRUE(g.backgroundImage.color.empty()) << type;
        EXPECT_EQ(g.backgroundType, type);
    }
    // A picked bitmap without images shows black.
    page.skyType = 5;
    page.PickBitmap(Oxel::BitmapInfo());
    EXPECT_EQ(page.swatch.kind, SkySwatch::color);
    EXPECT_EQ(page.swatch.rgb[0], 0.0f);
}

// The preview is the engine's physical sky: its zenith row equals GetRadiance at
// the zenith for the page's sun and turbidity, and it changes with the turbidity.
TEST(SkyPage, PhysicalSkyPreview) {
    Oxel::GlobalSettings g;
    SkyPage page;
    page.skyType = 8;
    page.sunDirection = x::normalize(vec3(1, 0, 1));
    page.skyTurbidity = 2;
    const x::image<x::rgb8> clear = PhysicalSkyPreview(page, g);
    ASSERT_EQ(clear.columns(), 192u);
    ASSERT_EQ(clear.rows(), 48u);
    Oxel::PhysicalSky sky;
    sky.SetSunPosition(0.78539816f, -1.5707964f);
    sky.SetTurbidity(2);
    const Oxel::SkyRgb zenith = sky.GetRadiance(0, 0);
    EXPECT_NEAR(clear.at(0, 0).b, std::min(255.0, std::floor(zenith.b * 256.0)), 1.0);
    page.skyTurbidity = 8;
    const x::image<x::rgb8> hazy = PhysicalSkyPreview(page, g);
    int differing = 0;
    for (std::uint32_t r = 0; r < 48; ++r)
        for (std::uint32_t c = 0; c < 192; ++c)
            differing += clear.at(c, r).b != hazy.at(c, r).b || clear.at(c, r).r != hazy.at(c, r).r;
    EXPECT_GT(differing, 192 * 48 / 10);
    // Not one colour: the zenith is a deeper blue than the horizon.
    EXPECT_LT(clear.at(96, 0).r, clear.at(96, 47).r);
}

}  // namespace
