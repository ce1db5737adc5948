#include "engine/sky/solar_position.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

using Oxel::SolarPosition;

constexpr double Pi = 3.14159265358979323846;

// The record as the system fills it: every step, the date as month and day,
// 27 degrees Celsius, 1006 mbar, aspect 0.
SolarPosition At(float latitude, float longitude, int zone, int day, int month, int year,
                 int hour, int minute, int second) {
    SolarPosition p;
    Oxel::InitializeSolarPosition(p);
    p.functionMask = 0xFFFE;
    p.temperature = 27;
    p.pressure = 1006;
    p.aspect = 0;
    p.latitude = latitude;
    p.longitude = longitude;
    p.timeZone = float(zone);
    p.dayOfMonth = day;
    p.month = month;
    p.year = year;
    p.hour = hour;
    p.minute = minute;
    p.second = second;
    return p;
}

TEST(SolarPosition, FreshRecordIsRefused) {
    SolarPosition p;
    Oxel::InitializeSolarPosition(p);
    EXPECT_EQ(p.functionMask, 0xFFFF);
    EXPECT_EQ(p.pressure, 1013.0f);
    EXPECT_EQ(p.solarConstant, 1367.0f);
    EXPECT_EQ(p.aspect, 180.0f);
    p.azimuth = 123.0f;  // untouched by a refused computation

    const std::int32_t code = Oxel::ComputeSolarPosition(p);
    EXPECT_EQ(code, 0x6F9);
    EXPECT_EQ(p.azimuth, 123.0f);
    EXPECT_EQ(p.dayOfYear, -999);

    testing::internal::CaptureStderr();
    Oxel::S_decode(code, p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "S_decode ==> Please fix the year: -99 [1950-2050]\n"
              "S_decode ==> Please fix the day-of-year: -999\n"
              "S_decode ==> Please fix the hour: -99\n"
              "S_decode ==> Please fix the minute: -99\n"
              "S_decode ==> Please fix the second: -99\n"
              "S_decode ==> Please fix the time zone: -99.000000\n"
              "S_decode ==> Please fix the latitude: -99.000000\n"
              "S_decode ==> Please fix the longitude: -999.000000\n");

    testing::internal::CaptureStderr();
    Oxel::S_decode(0, p);
    Oxel::S_decode(1 << 18, p);  // no such bit
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SolarPosition, Validation) {
    struct Row {
        const char* name;
        std::function<void(SolarPosition&)> change;
        std::int32_t code;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {"system inputs", [](SolarPosition&) {}, 0},
        {"24:00:00", [](SolarPosition& p) { p.hour = 24, p.minute = 0, p.second = 0; }, 0},
        {"24:30:00", [](SolarPosition& p) { p.hour = 24, p.minute = 30; }, 0x30},
        {"24:00:01", [](SolarPosition& p) { p.hour = 24, p.second = 1; }, 0x50},
        {"hour 25", [](SolarPosition& p) { p.hour = 25; }, 0x10},
        {"minute 59", [](SolarPosition& p) { p.minute = 59; }, 0},
        {"minute 60", [](SolarPosition& p) { p.minute = 60; }, 0x20},
        {"second -1", [](SolarPosition& p) { p.second = -1; }, 0x40},
        {"year 1900", [](SolarPosition& p) { p.year = 1900; }, 0x1},
        {"year 2050", [](SolarPosition& p) { p.year = 2050; }, 0},
        {"month 13", [](SolarPosition& p) { p.month = 13; }, 0x2},
        {"day 32", [](SolarPosition& p) { p.dayOfMonth = 32; }, 0x4},
        {"31 February", [](SolarPosition& p) { p.dayOfMonth = 31, p.month = 2; }, 0},
        {"day of year 367", [](SolarPosition& p) { p.functionMask = 0xFFFF, p.dayOfYear = 367; }, 0x8},
        {"zone 12", [](SolarPosition& p) { p.timeZone = -12; }, 0},
        {"zone 13", [](SolarPosition& p) { p.timeZone = 13; }, 0x80},
        {"zone NaN", [nan](SolarPosition& p) { p.timeZone = nan; }, 0x80},
        {"interval", [](SolarPosition& p) { p.interval = 28801; }, 0x100},
        {"latitude", [](SolarPosition& p) { p.latitude = 90.5f; }, 0x200},
        {"latitude NaN", [nan](SolarPosition& p) { p.latitude = nan; }, 0x200},
        {"longitude", [](SolarPosition& p) { p.longitude = -181; }, 0x400},
        {"temperature", [](SolarPosition& p) { p.temperature = 101; }, 0x800},
        {"pressure -1", [](SolarPosition& p) { p.pressure = -1; }, 0x1000},
        {"pressure 2001 without refraction",
         [](SolarPosition& p) { p.pressure = 2001, p.functionMask = 0x0002; }, 0x1000},
        {"tilt", [](SolarPosition& p) { p.tilt = 181; }, 0x2000},
        {"aspect", [](SolarPosition& p) { p.aspect = -361; }, 0x4000},
        {"band width 0.5", [](SolarPosition& p) { p.shadowBandWidth = 0.5f; }, 0x8000},
        {"band width 101 without band",
         [](SolarPosition& p) { p.shadowBandWidth = 101, p.functionMask = 0; }, 0x8000},
        {"band radius", [](SolarPosition& p) { p.shadowBandRadius = 0; }, 0x10000},
        {"band sky factor", [](SolarPosition& p) { p.shadowBandSkyFactor = 1.5f; }, 0x20000},
        {"no geometry, no date checks",
         [](SolarPosition& p) { p.functionMask = 0x0004, p.year = 1, p.latitude = 500; }, 0},
    };
    for (const Row& row : rows) {
        SolarPosition p = At(45, 0, 0, 21, 6, 2000, 12, 0, 0);
        row.change(p);
        EXPECT_EQ(Oxel::ComputeSolarPosition(p), row.code) << row.name;
    }
}

TEST(SolarPosition, DiagnosticText) {
    SolarPosition p = At(45, 0, 13, 21, 6, 1900, 12, 0, 0);
    p.pressure = 2500.25f;
    const std::int32_t code = Oxel::ComputeSolarPosition(p);
    EXPECT_EQ(code, 0x1081);
    testing::internal::CaptureStderr();
    Oxel::S_decode(code, p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "S_decode ==> Please fix the year: 1900 [1950-2050]\n"
              "S_decode ==> Please fix the time zone: 13.000000\n"
              "S_decode ==> Please fix the pressure: 2500.250000\n");
}

TEST(SolarPosition, Dates) {
    struct Row {
        int day, month, year, dayOfYear;
    };
    const Row rows[] = {
        {1, 1, 2001, 1},    {31, 2, 2001, 62},  // 31 February: 3 March of a common year
        {1, 3, 2001, 60},   {1, 3, 2000, 61},   {29, 2, 2000, 60},
        {31, 12, 2000, 366}, {31, 12, 1999, 365},
    };
    for (const Row& row : rows) {
        SolarPosition p = At(45, 0, 0, row.day, row.month, row.year, 12, 0, 0);
        ASSERT_EQ(Oxel::ComputeSolarPosition(p), 0);
        EXPECT_EQ(p.dayOfYear, row.dayOfYear) << row.day << "." << row.month << "." << row.year;

        // And back, with the date given as day of year.
        SolarPosition q = At(45, 0, 0, -99, -99, row.year, 12, 0, 0);
        q.functionMask = 0xFFFF;
        q.dayOfYear = row.dayOfYear;
        ASSERT_EQ(Oxel::ComputeSolarPosition(q), 0);
        if (row.month != 2 || row.day <= 29) {
            EXPECT_EQ(q.month, row.month);
            EXPECT_EQ(q.dayOfMonth, row.day);
        }
    }
}

// Positions fixed by astronomy: the declination at equinoxes (0) and solstices
// (+-23.44), the elevation at solar noon (90 - |latitude - declination|), the hour
// angle from the time, J2000.0 (Julian day 2 451 545.0 at noon UT, 1 January 2000).
TEST(SolarPosition, AstronomyTable) {
    struct Row {
        const char* name;
        float latitude, longitude;
        int zone, day, month, year, hour, minute, second;
        double elevation, azimuth, tolerance;  // unrefracted elevation
    };
    const Row rows[] = {
        // Equinox (20 March 2000, 07:35 UT; declination +0.07 at noon), solar noon
        // at 12:07:30 UT on the prime meridian: the sun due south, 45 degrees high.
        {"equinox noon 45N", 45, 0, 0, 20, 3, 2000, 12, 7, 30, 45.07, 180.0, 0.15},
        // The same instant seen one time zone and 15 degrees further east.
        {"equinox noon 45N, 15E", 45, 15, 1, 20, 3, 2000, 12, 7, 30, 45.07, 180.0, 0.15},
        // 06:30 solar time on the equator: hour angle -82.5, due east, 7.5 high.
        {"equinox morning equator", 0, 0, 0, 20, 3, 2000, 6, 37, 30, 7.5, 90.0, 0.15},
        // December solstice (21 December 2000): overhead on the Tropic of Capricorn
        // at solar noon (11:58:20 UT at longitude 0).
        {"solstice Capricorn", -23.44f, 0, 0, 21, 12, 2000, 11, 58, 20, 89.99, -1, 0.2},
        // June solstice in Sydney (UT+10, 151.21E): solar noon 11:56:50 local, the
        // sun due north at 90 - 33.87 - 23.44.
        {"solstice Sydney", -33.87f, 151.21f, 10, 21, 6, 2000, 11, 56, 50, 32.69, 0.0, 0.15},
        // At midnight the sun stands as far below the horizon as 90 - 45 - 23.44,
        // beyond the model's floor of 9 degrees.
        {"midnight", 45, 0, 0, 21, 12, 2000, 0, 0, 0, -9.0, -1, 1e-4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SolarPosition p = At(row.latitude, row.longitude, row.zone, row.day, row.month, row.year,
                             row.hour, row.minute, row.second);
        ASSERT_EQ(Oxel::ComputeSolarPosition(p), 0);
        EXPECT_NEAR(p.elevationNoRefraction, row.elevation, row.tolerance);
        if (row.azimuth >= 0) {
            const double off = std::fabs(std::remainder(p.azimuth - row.azimuth, 360.0));
            EXPECT_LT(off, row.tolerance * 4) << p.azimuth;  // azimuth moves fast near noon
        }
        EXPECT_NEAR(p.zenithNoRefraction + p.elevationNoRefraction, 90.0, 1e-4);
        EXPECT_GE(p.azimuth, 0.0f);
        EXPECT_LE(p.azimuth, 360.0f);
    }

    SolarPosition j2000 = At(0, 0, 0, 1, 1, 2000, 12, 0, 0);
    ASSERT_EQ(Oxel::ComputeSolarPosition(j2000), 0);
    EXPECT_EQ(j2000.julianDay, 51545.0f);
    EXPECT_EQ(j2000.eclipticTime, 0.0f);
}

// 0 45 GT0 21-6-2000 12:00:00: azimuth about 178.9, refracted zenith about 21.6, so
// the sun direction (sin z sin A, sin z cos A, cos z) is about (0.007, -0.367, 0.930),
// and the sun's power factor earthRadiusVector x extraterrestrialHorizontal / 300
// about 3.97.
TEST(SolarPosition, SunForSceneCommand) {
    SolarPosition p = At(45, 0, 0, 21, 6, 2000, 12, 0, 0);
    ASSERT_EQ(Oxel::ComputeSolarPosition(p), 0);
    EXPECT_NEAR(p.azimuth, 178.9, 0.1);
    EXPECT_NEAR(p.zenithRefracted, 21.6, 0.05);
    EXPECT_NEAR(std::cos(p.zenithRefracted * Pi / 180), p.cosZenith, 1e-6);
    const double zenith = std::acos(p.cosZenith), azimuth = p.azimuth * Pi / 180;
    EXPECT_NEAR(std::sin(zenith) * std::sin(azimuth), 0.007, 0.002);
    EXPECT_NEAR(std::sin(zenith) * std::cos(azimuth), -0.367, 0.002);
    EXPECT_NEAR(std::cos(zenith), 0.930, 0.002);
    EXPECT_NEAR(p.earthRadiusVector * p.extraterrestrialHorizontal / 300, 3.97, 0.01);
    EXPECT_NEAR(p.extraterrestrialNormal, 1367 * p.earthRadiusVector, 1e-2);
    // Refraction lifts the sun: Saemundsson's 1.02' / tan(h + 10.3 / (h + 5.11)) at
    // h = 68.4, scaled by (1006 / 1010) (283 / 300) for pressure and temperature.
    EXPECT_NEAR(p.elevationRefracted - p.elevationNoRefraction, 0.0063, 0.0006);
}

// The earth is nearest the sun early in January (1 / 0.98329^2 = 1.0343 times the
// mean irradiance) and farthest early in July (1 / 1.01671^2 = 0.9674).
TEST(SolarPosition, EarthRadiusVector) {
    SolarPosition perihelion = At(0, 0, 0, 3, 1, 2000, 12, 0, 0);
    SolarPosition aphelion = At(0, 0, 0, 4, 7, 2000, 12, 0, 0);
    ASSERT_EQ(Oxel::ComputeSolarPosition(perihelion), 0);
    ASSERT_EQ(Oxel::ComputeSolarPosition(aphelion), 0);
    EXPECT_NEAR(perihelion.earthRadiusVector, 1.0343, 0.001);
    EXPECT_NEAR(aphelion.earthRadiusVector, 0.9674, 0.001);
}

TEST(SolarPosition, SunriseAndSunset) {
    // Equator at the equinox: twelve hours of day, the sunset hour angle 90.
    SolarPosition equator = At(0, 0, 0, 20, 3, 2000, 12, 0, 0);
    ASSERT_EQ(Oxel::ComputeSolarPosition(equator), 0);
    EXPECT_NEAR(equator.sunsetHourAngle, 90.0, 1e-3);
    EXPECT_NEAR(equator.sunsetTime - equator.sunriseTime, 720.0, 0.01);
    // Local noon is 12:07 there, so the sun rises at about 06:07.
    EXPECT_NEAR(equator.sunriseTime, 367.5, 1.0);

    // 60N at the June solstice: 2 acos(-tan 60 tan 23.44) / 15 = 18.51 hours of day.
    SolarPosition north = At(60, 0, 0, 21, 6, 2000, 12, 0, 0);
    ASSERT_EQ(Oxel::ComputeSolarPosition(north), 0);
    EXPECT_NEAR(north.sunsetTime - north.sunriseTime, 1110.6, 1.5);

    // 89N: midnight sun in June, polar night in December.
    SolarPosition summer = At(89, 0, 0, 21, 6, 2000, 12, 0, 0);
    SolarPosition winter = At(89, 0, 0, 21, 12, 2000, 12, 0, 0);
    ASSERT_EQ(Oxel::ComputeSolarPosition(summer), 0);
    ASSERT_EQ(Oxel::ComputeSolarPosition(winter), 0);
    EXPECT_EQ(summer.sunriseTime, -2999.0f);
    EXPECT_EQ(summer.sunsetTime, 2999.0f);
    EXPECT_EQ(winter.sunriseTime, 2999.0f);
    EXPECT_EQ(winter.sunsetTime, -2999.0f);
}

TEST(SolarPosition, SunBelowHorizon) {
    SolarPosition p = At(45, 0, 0, 21, 12, 2000, 0, 0, 0);
    ASSERT_EQ(Oxel::ComputeSolarPosition(p), 0);
    EXPECT_EQ(p.zenithNoRefraction, 99.0f);
    EXPECT_GE(p.elevationRefracted, -9.0f);
    EXPECT_LT(p.cosZenith, 0.0f);
    EXPECT_EQ(p.extraterrestrialHorizontal, 0.0f);
    EXPECT_EQ(p.extraterrestrialNormal, 0.0f);
    EXPECT_EQ(p.airMass, -1.0f);
    EXPECT_EQ(p.extraterrestrialTilt, 0.0f);
}

// A measurement over an interval is placed at its middle: an hour ending at 13:00
// is the instant 12:30.
TEST(SolarPosition, IntervalMiddle) {
    SolarPosition instant = At(40, -105, -7, 15, 5, 2010, 12, 30, 0);
    SolarPosition hour = At(40, -105, -7, 15, 5, 2010, 13, 0, 0);
    hour.interval = 3600;
    ASSERT_EQ(Oxel::ComputeSolarPosition(instant), 0);
    ASSERT_EQ(Oxel::ComputeSolarPosition(hour), 0);
    EXPECT_EQ(hour.azimuth, instant.azimuth);
    EXPECT_EQ(hour.zenithRefracted, instant.zenithRefracted);
    EXPECT_EQ(hour.equationOfTime, instant.equationOfTime);
}

// Steps run without the geometry step see inputs nobody validated; they must not
// read outside the month table or loop without end.
TEST(SolarPosition, UnvalidatedStepsStaySafe) {
    SolarPosition p;
    Oxel::InitializeSolarPosition(p);
    p.functionMask = 0x0001;  // day of year -999
    EXPECT_EQ(Oxel::ComputeSolarPosition(p), 0);
    EXPECT_EQ(p.month, -99);
    EXPECT_EQ(p.dayOfMonth, -99);

    p.functionMask = 0x0000;  // month -99
    p.month = 13;
    EXPECT_EQ(Oxel::ComputeSolarPosition(p), 0);
    EXPECT_EQ(p.dayOfYear, -999);

    p.functionMask = 0x0020;  // true solar time with a wild hour
    p.hour = 2000000000;
    EXPECT_EQ(Oxel::ComputeSolarPosition(p), 0);
    EXPECT_LE(std::fabs(p.trueSolarTimeFix), 720.0f);
}

}  // namespace
