// The city list of the sun and sky wizard.
#include "Interface/city_locations.h"

#include "Interface/app_state.h"
#include "core/base/file.h"

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

x::array<CityLocation> cityLocations;

namespace {

bool is_blank(char c) { return c == '\n' || c == '\r' || c == '\t' || c == ' '; }

// Degrees and minutes as the file gives them; the letter, not the sign, chooses the
// hemisphere.
float degrees(int whole, int minutes, bool negate) {
    // 58 minutes are 58 / 60 = 0.967 of a degree, so 37 58' gives 37.967, or -37.967 when negated
    // for south or west.
    const float value = static_cast<float>(whole) + static_cast<float>(minutes) / 60.0f;
    return negate ? -value : value;
}

// One line of the file: a group line changes the group, a city line adds a city.
void read_line(const char* line, x::string& group, x::array<CityLocation>& into, x::Log& log) {
    const char* start = line;
    while (*start && (is_blank(*start) || *start == '%')) ++start;
    if (!*start) return;
    const char* last = start;  // the name's last character that is no blank
    // The name runs up to the first digit, so it can hold none itself, and last keeps the blanks
    // before that digit out of it: in "Athens  37 58' N 23 43' E 2" it stops at the s.
    const char* digit = start;
    for (; *digit && !(*digit >= '0' && *digit <= '9'); ++digit)
        if (!is_blank(*digit)) last = digit;
    // No digit up to the line's end makes it a group line, with or without a leading %; the group
    // then goes in front of the cities below it until the next such line.
    if (!*digit) {
        group = x::string(start, long(last - start + 1));
        return;
    }
    const x::string city = digit == start ? x::string(start, 1L) : x::string(start, long(last - start + 1));
    int latitude_degrees = 0, latitude_minutes = 0, longitude_degrees = 0, longitude_minutes = 0, zone = 0;
    char latitude_letter = 0, longitude_letter = 0;
    // sscanf returns how many fields it filled: 7 for a whole line, 6 when the zone is missing,
    // fewer when a coordinate breaks off.
    const int items = std::sscanf(digit, "%d %d' %c     %d %d' %c %d", &latitude_degrees, &latitude_minutes,
                                  &latitude_letter, &longitude_degrees, &longitude_minutes, &longitude_letter, &zone);
    const bool well_formed = items >= 6 && (latitude_letter == 'N' || latitude_letter == 'S') &&
                             (longitude_letter == 'E' || longitude_letter == 'W');
    // A wrong letter with six or more fields only warns: the city is still added, and a letter
    // other than S or W leaves its coordinate positive.
    if (!well_formed) {
        log.write("Warning: Can not read properly location of city ");
        log.write(city.c_str());
        log.write("\n");
    }
    // Without both coordinates there is no place to offer.
    if (items < 6) return;
    CityLocation entry;
    entry.name = group + " - " + city;
    entry.latitude = degrees(latitude_degrees, latitude_minutes, latitude_letter == 'S');
    entry.longitude = degrees(longitude_degrees, longitude_minutes, longitude_letter == 'W');
    entry.zone = items == 7 ? zone : 0;
    into.push_back(entry);
}

}  // namespace

void ReadLocationsFrom(const x::string& path, x::array<CityLocation>& into, x::Log& log) {
    std::error_code failed;
    // A file whose size can't be read, such as a missing one, adds nothing and logs nothing;
    // EnsureCityLocations then falls back on its own entry.
    const std::uintmax_t size = std::filesystem::file_size(path.c_str(), failed);
    if (failed) return;
    if (size > MaximumLocationsFileSize) {
        log.write("Error: The city list ");
        log.write(path.c_str());
        log.write(" is larger than 1 MiB and was not read.\n");
        return;
    }
    Oxel::ifstream in(path.c_str());
    x::string group;
    char line[1000];
    while (!in.eof() && !in.fail()) {
        // At most 999 characters: a longer line is taken in part and ends the reading.
        in.getline(line, sizeof line);
        read_line(line, group, into, log);
    }
}

void ReadLocationsFile() { ReadLocationsFrom(programFolder + "/Locations/locations.txt", cityLocations, GlobalKernel.GetLog()); }

// Once the list has an entry this returns at once, so it can be called before each use.
void EnsureCityLocations() {
    if (!cityLocations.empty()) return;
    ReadLocationsFile();
    if (!cityLocations.empty()) return;
    CityLocation athens;
    athens.name = x::string("GREECE - Athens");
    athens.latitude = degrees(37, 58, false);
    athens.longitude = degrees(23, 43, false);
    athens.zone = 2;
    cityLocations.push_back(athens);
}

int FindNearestLocation(const x::array<CityLocation>& list, float latitude, float longitude) {
    float best = FLT_MAX;
    int result = -1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const float dy = list[i].latitude - latitude, dx = list[i].longitude - longitude;
        // Squared degrees order the cities as the distance itself would, so no root is taken; the
        // strict < below keeps the first of equally near cities, and an empty list leaves -1.
        const float d = dy * dy + dx * dx;
        if (d < best) {
            best = d;
            result = static_cast<int>(i);
        }
    }
    return result;
}

int FindNearestLocation(float latitude, float longitude) {
    return FindNearestLocation(cityLocations, latitude, longitude);
}
