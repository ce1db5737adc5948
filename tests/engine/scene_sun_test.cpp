// The sun of a scene: "GenerateSun" against the sun's position worked out from the
// declination and hour angle of the date, the light it creates or updates, its
// refusals, a sun without an emittance; "UpdateSky" pointing the sky at the light.
#include "core/object/objectstack.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "scene_doubles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

Oxel::ModuleRecord CConstantTextureRecord();
Oxel::ModuleRecord COmniLightRecord();

namespace {

using Oxel::Handle;
using Oxel::Light;
using Oxel::Scene;
using x::vec3;

constexpr double degree = 3.14159265358979323846 / 180;

struct TextLog : x::Log {
    std::string text;
    x::Log& write(const char* s) override {
        text += s;
        return *this;
    }
    x::Log& write(float f) override {
        std::ostringstream o;
        o << f;
        text += o.str();
        return *this;
    }
};

struct SunKernel {
    explicit SunKernel(bool with_texture = true) {
        linker->RegisterModule(COmniLightRecord());
        if (with_texture) linker->RegisterModule(CConstantTextureRecord());
    }
    x::iconnector<Oxel::Linker> linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    TextLog* log = new TextLog;
    Oxel::Kernel kernel{linker, x::iconnector<x::Log>::owning(log)};
    Oxel::ObjectStack stack{&kernel};
};

bool run(Scene& s, const char* command, Oxel::ObjectStack* stack) {
    return s.ExecuteCommand(x::string(command), stack);
}

Light* light_at(Scene& s, std::size_t i) { return static_cast<Light*>(s.lights[i].get()); }

Handle light_named(const char* name, vec3 at = vec3(0, 0, 0)) {
    auto* l = new Light;
    l->SetName(x::string(name));
    l->frame.origin = at;
    return Handle::owning(l);
}

const char* june_noon = "GenerateSun 0 45 GT0 21-6-2000 12:00:00";

// The sun's direction for 21 June 2000 at 12:00 UT, 45 N on the prime meridian, by
// Spencer's series for the declination and the equation of time (a method other
// than the one the engine uses): x east, y north, z up.
vec3 almanac_sun() {
    const double pi = 3.14159265358979323846;
    const double g = 2 * pi / 365 * (173 - 1);  // day 173 at noon
    const double equation_of_time = 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) -
                                              0.014615 * std::cos(2 * g) - 0.040849 * std::sin(2 * g));
    const double dec = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) - 0.006758 * std::cos(2 * g) +
                       0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);
    const double h = ((12 * 60 + equation_of_time) / 4 - 180) * degree, lat = 45 * degree;
    const double up = std::sin(lat) * std::sin(dec) + std::cos(lat) * std::cos(dec) * std::cos(h);
    const double east = -std::sin(h) * std::cos(dec);
    const double north = std::cos(lat) * std::sin(dec) - std::sin(lat) * std::cos(dec) * std::cos(h);
    return x::normalize(vec3(float(east), float(north), float(up)));
}

TEST(GenerateSun, PlacesTheSunAsTheAlmanacSays) {
    SunKernel k;
    Scene s;
    ASSERT_TRUE(run(s, june_noon, &k.stack));
    ASSERT_EQ(s.lights.size(), 1u);
    Light* l = light_at(s, 0);
    EXPECT_EQ(std::string(l->GetName().c_str()), "sun");
    EXPECT_EQ(s.activeLight, s.lights[0]);
    EXPECT_EQ(std::string(l->GetEmittanceModule()->GetModuleName().c_str()), "Omni Light");
    // 30 scene radii (1 without models) along the sun direction, about (0.22, -11.02,
    // 27.90); the two methods agree within 0.1 degrees.
    EXPECT_NEAR(x::length(l->frame.origin), 30, 1e-4);
    EXPECT_GT(x::dot(x::normalize(l->frame.origin), almanac_sun()), std::cos(0.1 * degree));
    EXPECT_NEAR(l->frame.origin.x, 0.22, 0.01);
    EXPECT_NEAR(l->frame.origin.y, -11.02, 0.01);
    EXPECT_NEAR(l->frame.origin.z, 27.90, 0.01);
    // Its z axis points back to the origin.
    const vec3 back = x::normalize(-l->frame.origin);
    EXPECT_NEAR(x::dot(l->frame.z_axis, back), 1.0, 1e-6);
    EXPECT_NEAR(l->multiplier, 3.97, 0.01);
    EXPECT_NEAR(l->radius, 30 * std::tan(0.046639074), 1e-5);
    EXPECT_NEAR(l->radius, 1.400, 0.001);
    x::any attenuation;
    ASSERT_TRUE(l->GetEmittanceModule()->GetParameter(x::string("Attenuation"), attenuation, nullptr));
    EXPECT_EQ(std::string(attenuation.get_string().c_str()), "None");
    // The sky's sun follows.
    const vec3 d = s.GetGlobalSettings()->GetSunDirection();
    EXPECT_NEAR(x::dot(d, x::normalize(l->frame.origin)), 1.0, 1e-6);

    // The log gives the rotation as a 3 x 4 matrix, row by row: its third column is
    // the sun direction, its last the origin.
    const std::string prefix = "GenerateSun: Position [";
    ASSERT_EQ(k.log->text.rfind(prefix, 0), 0u) << k.log->text;
    ASSERT_EQ(k.log->text.substr(k.log->text.size() - 2), "]\n");
    std::istringstream numbers(k.log->text.substr(prefix.size(), k.log->text.size() - prefix.size() - 2));
    std::vector<double> m;
    for (double v; numbers >> v;) m.push_back(v);
    ASSERT_EQ(m.size(), 12u);
    EXPECT_NEAR(m[2], d.x, 1e-4);
    EXPECT_NEAR(m[6], d.y, 1e-4);
    EXPECT_NEAR(m[10], d.z, 1e-4);
    EXPECT_EQ(m[3], 0);
    EXPECT_EQ(m[11], 0);

    // Again: the same light is updated, no second one.
    ASSERT_TRUE(run(s, "GenerateSun 0 45 GT0 21-6-2000 18:00:00", &k.stack));
    EXPECT_EQ(s.lights.size(), 1u);
    EXPECT_LT(light_at(s, 0)->frame.origin.z, 15.0f);
}

// The distance follows the scene's radius and the place the sky frame.
TEST(GenerateSun, DistanceAndSkyFrame) {
    SunKernel k;
    Scene s;
    auto* cube = new Oxel::Model;
    cube->surface = testing_scene::make<testing_scene::TestSurface>(vec3(0, 0, 0), vec3(2, 2, 2));
    s.SetChild(x::string("./Models/"), Handle::owning(cube), 0);
    s.EditGlobalSettings()->skyFrame.origin = vec3(5, 0, 0);
    ASSERT_TRUE(run(s, june_noon, &k.stack));
    Light* l = light_at(s, 0);
    const vec3 offset = l->frame.origin - vec3(5, 0, 0);
    EXPECT_NEAR(x::length(offset), 30 * std::sqrt(3.0), 1e-3);
    EXPECT_NEAR(x::dot(l->frame.z_axis, x::normalize(-offset)), 1.0, 1e-6);
    EXPECT_NEAR(l->radius, 30 * std::sqrt(3.0) * std::tan(0.046639074), 1e-4);
}

// A light of that name in any case is the sun; without a kernel it is still updated.
TEST(GenerateSun, FindsTheSunWithoutCaseAndWithoutKernel) {
    Scene s;
    s.SetChild(x::string("./Lights/"), light_named("Lamp"), 0);
    s.SetChild(x::string("./Lights/"), light_named("SUN"), 0);
    ASSERT_TRUE(run(s, june_noon, nullptr));
    EXPECT_EQ(s.lights.size(), 2u);
    EXPECT_NEAR(light_at(s, 1)->frame.origin.z, 27.90, 0.01);
    EXPECT_EQ(light_at(s, 0)->frame.origin.z, 0.0f);
    EXPECT_NEAR(light_at(s, 1)->multiplier, 3.97, 0.01);

    // A group named "sun" passes the multiplier on to its members.
    Scene grouped;
    Handle group = light_named("sun");
    static_cast<Light*>(group.get())->subLights.push_back(light_named("member"));
    grouped.SetChild(x::string("./Lights/"), group, 0);
    ASSERT_TRUE(run(grouped, june_noon, nullptr));
    EXPECT_NEAR(static_cast<Light*>(group.get())->GetSubLight(0)->multiplier, 3.97, 0.01);

    Scene empty;
    EXPECT_FALSE(run(empty, june_noon, nullptr));
    EXPECT_TRUE(empty.lights.empty());
}

// A light of that name without an emittance radiates from a new white omni light;
// without a kernel to make one, it is placed all the same.
TEST(GenerateSun, ASunWithoutEmittanceGetsAnOmniLight) {
    SunKernel k;
    Scene s;
    s.SetChild(x::string("./Lights/"), light_named("sun"), 0);
    ASSERT_TRUE(run(s, june_noon, &k.stack));
    ASSERT_EQ(s.lights.size(), 1u);
    Oxel::Emittance* e = light_at(s, 0)->GetEmittanceModule();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->GetModuleName().c_str()), "Omni Light");
    x::any v;
    ASSERT_TRUE(e->GetParameter(x::string("Attenuation"), v, nullptr));
    EXPECT_EQ(std::string(v.get_string().c_str()), "None");
    ASSERT_TRUE(e->GetChild(0)->GetParameter(x::string("Color"), v, nullptr));
    EXPECT_EQ(v.get_rgb(), (x::rgb_triple{1, 1, 1}));

    Scene bare;
    bare.SetChild(x::string("./Lights/"), light_named("sun"), 0);
    ASSERT_TRUE(run(bare, june_noon, nullptr));
    EXPECT_TRUE(light_at(bare, 0)->emittance.empty());
    EXPECT_NEAR(light_at(bare, 0)->frame.origin.z, 27.90, 0.01);
}

TEST(GenerateSun, Refusals) {
    struct Row {
        const char* command;
        const char* stderr_line;
    };
    const Row rows[] = {
        {"GenerateSun 0 45 GT0 21-6-1900 12:00:00", "S_decode ==> Please fix the year: 1900 [1950-2050]\n"},
        {"GenerateSun 0 45 GT13 21-6-2000 12:00:00", "S_decode ==> Please fix the time zone: 13.000000\n"},
    };
    for (const Row& row : rows) {
        SunKernel k;
        Scene s;
        const vec3 before = s.GetGlobalSettings()->GetSunDirection();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(run(s, row.command, &k.stack));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.stderr_line);
        EXPECT_EQ(k.log->text, "GenerateSun: Error in input data for sun position/radiance calculation.");
        EXPECT_TRUE(s.lights.empty());
        EXPECT_EQ(s.GetGlobalSettings()->GetSunDirection(), before);
    }
    // A registry without "Constant Texture": no light, the sky's sun moved all the same.
    SunKernel k(false);
    Scene s;
    EXPECT_FALSE(run(s, june_noon, &k.stack));
    EXPECT_NE(k.log->text.find("GenerateSun: Can not retrieve \"Constant Texture\" module from kernel.\n"),
              std::string::npos);
    EXPECT_TRUE(s.lights.empty());
    EXPECT_TRUE(s.activeLight.empty());
    EXPECT_GT(s.GetGlobalSettings()->GetSunDirection().z, 0.9f);
}

TEST(UpdateSky, PointsTheSkyAtTheLight) {
    Scene s;
    EXPECT_FALSE(run(s, "UpdateSky", nullptr));
    s.SetChild(x::string("./Lights/"), light_named("Sun", vec3(0, 0, 10)), 0);
    s.EditGlobalSettings()->physicalSky.SetSunPosition(1.0f, 0.5f);
    EXPECT_TRUE(run(s, "UpdateSky", nullptr));
    EXPECT_EQ(s.GetGlobalSettings()->physicalSky.GetSunZenith(), 0.0f);
    // Through a turned sky frame: the light along world +x is the local zenith.
    s.EditGlobalSettings()->skyFrame =
        x::transform({0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, x::transform::orthonormal);
    light_at(s, 0)->frame.origin = vec3(7, 0, 0);
    s.EditGlobalSettings()->physicalSky.SetSunPosition(1.0f, 0.5f);
    EXPECT_TRUE(run(s, "UpdateSky", nullptr));
    EXPECT_NEAR(s.GetGlobalSettings()->physicalSky.GetSunZenith(), 0.0f, 1e-6);
    // A light at the sky's origin gives no direction: refused, the sky unchanged.
    light_at(s, 0)->frame.origin = vec3(0, 0, 0);
    s.EditGlobalSettings()->physicalSky.SetSunPosition(1.0f, 0.5f);
    EXPECT_FALSE(run(s, "UpdateSky", nullptr));
    EXPECT_EQ(s.GetGlobalSettings()->physicalSky.GetSunZenith(), 1.0f);
}

}  // namespace
