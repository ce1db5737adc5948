// The city list: the file's lines and the entries and warnings they give, the size
// and line bounds, the fallback city, and the nearest city of a point.
#include "Interface/scene/sun_sky/city_locations.h"

#include "Interface/common/app_state.h"
#include "recording_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string warning = "Warning: Can not read properly location of city ";

struct Expected {
    std::string name;
    double latitude, longitude;
    int zone;
};

struct Read {
    std::vector<CityLocation> cities;
    std::string log;
    std::string path;
};

std::string temporary_file(const std::string& text) {
    const std::string path = testing::TempDir() + "locations_" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

Read read(const std::string& text) {
    x::array<CityLocation> list;
    RecordingLog log;
    Read r;
    r.path = temporary_file(text);
    ReadLocationsFrom(x::string(r.path.c_str()), list, log);
    for (std::size_t i = 0; i < list.size(); ++i) r.cities.push_back(list[i]);
    r.log = log.text;
    return r;
}

TEST(CityLocations, LinesGiveTheseEntries) {
    struct Row {
        const char* lines;
        std::vector<Expected> entries;
        std::string log;
    };
    const Row rows[] = {
        {"GREECE\nAthens 37 58' N 23 43' E 2\n", {{"GREECE - Athens", 37.966667, 23.716667, 2}}, ""},
        {"PERU\nLima 12 3' S 77 2' W -5\n", {{"PERU - Lima", -12.05, -77.033333, -5}}, ""},
        // Six items: zone 0, no warning.
        {"ICELAND\nReykjavik 64 9' N 21 56' W\n", {{"ICELAND - Reykjavik", 64.15, -21.933333, 0}}, ""},
        // The letter, not the sign of the degrees, gives the hemisphere.
        {"ECUADOR\nQuito 0 13' S 78 30' W -5", {{"ECUADOR - Quito", -0.216667, -78.5, -5}}, ""},
        {"% ITALY\nRome 41 54' N 12 30' E 1\n", {{"ITALY - Rome", 41.9, 12.5, 1}}, ""},
        {"%% % %\n\t\n", {}, ""},
        // A small letter is reported and the city kept, unsigned.
        {"NORWAY\nOslo 59 55' n 10 45' E 1\n", {{"NORWAY - Oslo", 59.916667, 10.75, 1}}, warning + "Oslo\n"},
        {"Athens 37 58' N 23 43' E 2\n", {{" - Athens", 37.966667, 23.716667, 2}}, ""},
        {"GREECE  \t\r\nAthens 37 58' N 23 43' E 2\r\n", {{"GREECE - Athens", 37.966667, 23.716667, 2}}, ""},
        // The name ends at its last letter before the first digit; a leading digit is the
        // name and the latitude too.
        {"X\nSan  Jose \t9 56' N 84 5' W -6\n7 1' N 2 3' E\n",
         {{"X - San  Jose", 9.933333, -84.083333, -6}, {"X - 7", 7.016667, 2.05, 0}}, ""},
        // Five items: reported and left out (no place to offer).
        {"X\nNowhere 10 20' N 30\nLima 12 3' S 77 2' W -5\n", {{"X - Lima", -12.05, -77.033333, -5}},
         warning + "Nowhere\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        const Read r = read(row.lines);
        EXPECT_EQ(r.log, row.log);
        ASSERT_EQ(r.cities.size(), row.entries.size());
        for (std::size_t i = 0; i < row.entries.size(); ++i) {
            EXPECT_EQ(std::string(r.cities[i].name.c_str()), row.entries[i].name);
            EXPECT_NEAR(r.cities[i].latitude, row.entries[i].latitude, 1e-5);
            EXPECT_NEAR(r.cities[i].longitude, row.entries[i].longitude, 1e-5);
            EXPECT_EQ(r.cities[i].zone, row.entries[i].zone);
        }
    }
}

// A place off the globe or a zone outside the day is left out with a warning that
// names the file, the line and why; the poles, the date line and 14 hours are kept.
TEST(CityLocations, PlacesBeyondTheGlobeAreLeftOut) {
    const struct {
        const char* line;
        const char* beyond;  // null: kept
    } rows[] = {
        {"Atlantis 95 70' N 200 0' E 1000", "minutes outside 0 to 59"},
        {"North 90 1' N 0 0' E 0", "latitude beyond 90 degrees"},
        {"South 91 0' S 0 0' E 0", "latitude beyond 90 degrees"},
        {"Pole 90 0' N 0 0' E 0", nullptr},
        {"East 0 0' N 180 1' E 0", "longitude beyond 180 degrees"},
        {"West 0 0' N -181 0' W 0", "longitude beyond 180 degrees"},
        {"Huge 0 0' N 4294967306 0' W 0", "longitude beyond 180 degrees"},  // 10 in 32 bits
        {"Huger 99999999999999999999 0' S 0 0' W 0", "latitude beyond 90 degrees"},
        {"Date Line 0 0' N 180 0' W -12", nullptr},
        {"Minutes 10 60' N 0 0' E 0", "minutes outside 0 to 59"},
        {"Negative 10 -1' N 0 0' E 0", "minutes outside 0 to 59"},
        {"Later 10 0' N 0 60' E 0", "minutes outside 0 to 59"},
        {"Kiritimati 1 52' N 157 24' W 14", nullptr},
        {"Baker 0 12' N 176 29' W -14", nullptr},
        {"Ahead 0 0' N 0 0' E 15", "time zone beyond 14 hours"},
        {"Behind 0 0' N 0 0' E -15", "time zone beyond 14 hours"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const Read r = read(std::string("X\n") + row.line + "\n");
        if (!row.beyond) {
            EXPECT_EQ(r.log, "");
            EXPECT_EQ(r.cities.size(), 1u);
            continue;
        }
        EXPECT_TRUE(r.cities.empty());
        const std::string line = row.line;
        const std::string name = line.substr(0, line.find_first_of("0123456789-") - 1);
        EXPECT_EQ(r.log, "Warning: The city list " + r.path + ", line 2: " + name + " is left out (" + row.beyond + ")\n");
    }
}

// A line longer than 999 characters is read in part and ends the file; a file over
// 1 MiB is refused whole.
TEST(CityLocations, Bounds) {
    const Read long_line = read("G\nA" + std::string(980, 'a') + " 1 2' N 3 4' E 5 6 7 8 9\nB 1 1' N 1 1' E 1\n");
    ASSERT_EQ(long_line.cities.size(), 1u);
    EXPECT_EQ(long_line.cities[0].zone, 5);

    std::string big;
    while (big.size() <= MaximumLocationsFileSize) big += "GREECE\nAthens 37 58' N 23 43' E 2\n";
    const Read refused = read(big);
    EXPECT_TRUE(refused.cities.empty());
    EXPECT_EQ(refused.log.rfind("Error: The city list ", 0), 0u) << refused.log;

    x::array<CityLocation> list;
    RecordingLog log;
    ReadLocationsFrom(x::string("/nonexistent/locations.txt"), list, log);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(log.text, "");
}

TEST(CityLocations, NearestCity) {
    x::array<CityLocation> list;
    EXPECT_EQ(FindNearestLocation(list, 0, 0), -1);
    for (auto [lat, lon] : {std::pair{10.f, 10.f}, {-10.f, -10.f}, {0.f, 179.f}}) {
        CityLocation c;
        c.latitude = lat;
        c.longitude = lon;
        list.push_back(c);
    }
    EXPECT_EQ(FindNearestLocation(list, 0, 0), 0);  // a tie: the first
    EXPECT_EQ(FindNearestLocation(list, -9, -8), 1);
    // No wrap at 180 degrees: -179 is far from 179.
    EXPECT_EQ(FindNearestLocation(list, 0, -179), 1);
}

// The list the program installs reads without a warning, every city on the globe.
TEST(CityLocations, InstalledList) {
    x::array<CityLocation> list;
    RecordingLog log;
    ReadLocationsFrom(x::string(OXEL_SOURCE "/Interface/scene/sun_sky/Locations/locations.txt"), list, log);
    EXPECT_EQ(log.text, "");
    ASSERT_GE(list.size(), 30u);
    bool paris = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_LE(std::abs(list[i].latitude), 90.f);
        EXPECT_LE(std::abs(list[i].longitude), 180.f);
        EXPECT_LE(std::abs(list[i].zone), 12);
        if (list[i].name == x::string("FRANCE - Paris")) {
            paris = true;
            EXPECT_NEAR(list[i].latitude, 48.85, 0.02);
            EXPECT_NEAR(list[i].longitude, 2.35, 0.02);
        }
    }
    EXPECT_TRUE(paris);
}

// Without a file the wizard still offers one city.
TEST(CityLocations, FallbackCity) {
    const x::array<CityLocation> kept = cityLocations;
    const x::string folder = programFolder;
    cityLocations.erase(0, cityLocations.size());
    programFolder = x::string(testing::TempDir().c_str()) + "no-such-program-folder";
    EnsureCityLocations();
    ASSERT_EQ(cityLocations.size(), 1u);
    EXPECT_EQ(std::string(cityLocations[0].name.c_str()), "GREECE - Athens");
    EXPECT_FLOAT_EQ(cityLocations[0].latitude, 37.0f + 58.0f / 60.0f);
    EXPECT_FLOAT_EQ(cityLocations[0].longitude, 23.0f + 43.0f / 60.0f);
    EXPECT_EQ(cityLocations[0].zone, 2);
    // A list that holds cities is left alone.
    EnsureCityLocations();
    EXPECT_EQ(cityLocations.size(), 1u);
    cityLocations = kept;
    programFolder = folder;
}

}  // namespace
