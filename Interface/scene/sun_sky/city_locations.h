// The cities the sun and sky wizard offers: the program folder's
// "Locations/locations.txt", read once per run into one process-wide list.
//
// The file holds one record a line. A line without a digit names a group (a
// country) for the cities that follow; a city line is its name, then latitude and
// longitude in degrees and minutes with their hemisphere letters, then the zone in
// hours east of Greenwich (optional): "Athens 37 58' N 23 43' E 2". Blanks, tabs and
// '%' before a line's first word are skipped. A city off the globe (latitude beyond
// 90 degrees, longitude beyond 180, minutes outside 0 to 59) or with a zone beyond 14 hours
// is left out with a warning naming the file and the line.
#pragma once

#include "core/base/log.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"

#include <cstdint>

struct CityLocation {
    x::string name;          // group, " - ", city: "GREECE - Athens"
    float latitude = 0;      // degrees, north positive
    float longitude = 0;     // degrees, east positive
    std::int32_t zone = 0;   // hours east of Greenwich
};

// Filled in file order and never cleared during a run; the wizard's Location list
// shows it item by item.
extern x::array<CityLocation> cityLocations;

// A file larger than this is refused whole: a city list is a few kilobytes.
constexpr std::uint64_t MaximumLocationsFileSize = 1u << 20;

// Appends the cities of the program folder's "Locations/locations.txt"; a missing
// file changes nothing.
void ReadLocationsFile();
// The same for any file and list; warnings and errors go to the log.
void ReadLocationsFrom(const x::string& path, x::array<CityLocation>& into, x::Log& log);
// When the list is empty: the file, and when that gives nothing, Athens alone.
void EnsureCityLocations();
// The index of the city nearest to the point in degrees squared (no wrap at 180
// degrees; the first of equals wins), -1 for an empty list.
int FindNearestLocation(float latitude, float longitude);
int FindNearestLocation(const x::array<CityLocation>& list, float latitude, float longitude);
