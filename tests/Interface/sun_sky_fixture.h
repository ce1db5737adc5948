// What the tests of the Sun & Sky Wizard share: a kernel started as the program's
// with an empty active scene and a log that keeps numbers too, and a city list of
// Paris and Athens while it lives (the remembered values back at their defaults).
#pragma once

#include "Interface/scene/sun_sky/city_locations.h"
#include "Interface/scene/sun_sky/sun_sky.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "recording_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

struct NumberLog : RecordingLog {
    using RecordingLog::write;
    x::Log& write(float f) override {
        std::ostringstream o;
        o << f;
        text += o.str();
        return *this;
    }
};

struct SunKernel {
    SunKernel() {
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        kernel.SetLog(x::iconnector<x::Log>::owning(log = new NumberLog));
        auto s = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        kernel.AddScene(s);
        kernel.SetActiveScene(s);
        kept = cityLocations;
        cityLocations.erase(0, cityLocations.size());
        add_city("FRANCE - Paris", 48.85f, 2.35f, 1);
        add_city("GREECE - Athens", 37.966667f, 23.716667f, 2);
        sunCityIndex = 0, sunZoneIndex = 12, sunYearIndex = 57, sunMonthIndex = 0, sunDayIndex = 0;
        sunHour = 12, sunMinute = 0, sunSecond = 0;
    }
    ~SunKernel() { cityLocations = kept; }
    static void add_city(const char* name, float latitude, float longitude, int zone) {
        CityLocation c;
        c.name = x::string(name);
        c.latitude = latitude, c.longitude = longitude, c.zone = zone;
        cityLocations.push_back(c);
    }
    Oxel::Scene& scene() { return *kernel.ActiveScene().get(); }
    Oxel::GlobalSettings& settings() { return *scene().EditGlobalSettings(); }
    // A background of one colour at the intensity.
    void colour_background(const x::shading_color& colour, float intensity) {
        settings().backgroundType = Oxel::background_color;
        settings().backgroundColor = colour;
        settings().skyIntensity = intensity;
    }
    // A location parameter of the global settings as its text.
    std::string location(const char* name) {
        x::any v;
        EXPECT_TRUE(settings().GetParameter(x::string(name), v, nullptr));
        return v.get_string().c_str();
    }
    Oxel::Kernel kernel;
    NumberLog* log = nullptr;
    x::array<CityLocation> kept;
};
