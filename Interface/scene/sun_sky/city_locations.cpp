// The city list of the sun and sky wizard.
#include "Interface/scene/sun_sky/city_locations.h"

#include "Interface/common/app_state.h"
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
float degrees(long whole, long minutes, bool negate) {
    const float value = static_cast<float>(whole) + static_cast<float>(minutes) / 60.0f;
    return negate ? -value : value;
}

// Whether degrees and minutes (0 to 59) lie beyond the bound, in either direction.
bool beyond(long whole, long minutes, long bound) {
    return whole < -bound || whole > bound || ((whole == bound || whole == -bound) && minutes > 0);
}

// Why a place the file gives lies off the globe or outside the day, or null.
const char* off_the_globe(long latitude_degrees, long latitude_minutes, long longitude_degrees, long longitude_minutes,
                          long zone) {
    if (latitude_minutes < 0 || latitude_minutes > 59 || longitude_minutes < 0 || longitude_minutes > 59)
        return "minutes outside 0 to 59";
    if (beyond(latitude_degrees, latitude_minutes, 90)) return "latitude beyond 90 degrees";
    if (beyond(longitude_degrees, longitude_minutes, 180)) return "longitude beyond 180 degrees";
    if (zone < -14 || zone > 14) return "time zone beyond 14 hours";
    return nullptr;
}

// One line of the file: a group line changes the group, a city line adds a city.
void read_line(const char* line, int number, const x::string& path, x::string& group,
               x::array<CityLocation>& into, x::Log& log) {
    const char* start = line;
    while (*start && (is_blank(*start) || *start == '%')) ++start;
    if (!*start) return;
    const char* last = start;  // the name's last character that is no blank
    const char* digit = start;
    for (; *digit && !(*digit >= '0' && *digit <= '9'); ++digit)
        if (!is_blank(*digit)) last = digit;
    if (!*digit) {
        group = x::string(start, long(last - start + 1));
        return;
    }
    const x::string city = digit == start ? x::string(start, 1L) : x::string(start, long(last - start + 1));
    // Read wider than any valid value, so that a number past the range of an int is
    // seen for what it is instead of wrapping into the globe.
    long latitude_degrees = 0, latitude_minutes = 0, longitude_degrees = 0, longitude_minutes = 0, zone = 0;
    char latitude_letter = 0, longitude_letter = 0;
    const int items = std::sscanf(digit, "%ld %ld' %c     %ld %ld' %c %ld", &latitude_degrees, &latitude_minutes,
                                  &latitude_letter, &longitude_degrees, &longitude_minutes, &longitude_letter, &zone);
    const bool well_formed = items >= 6 && (latitude_letter == 'N' || latitude_letter == 'S') &&
                             (longitude_letter == 'E' || longitude_letter == 'W');
    if (!well_formed) {
        log.write("Warning: Can not read properly location of city ");
        log.write(city.c_str());
        log.write("\n");
    }
    // Without both coordinates there is no place to offer.
    if (items < 6) return;
    if (const char* why = off_the_globe(latitude_degrees, latitude_minutes, longitude_degrees, longitude_minutes,
                                        items == 7 ? zone : 0)) {
        log.write("Warning: The city list ").write(path.c_str()).write(", line ").write(number).write(": ");
        log.write(city.c_str()).write(" is left out (").write(why).write(")\n");
        return;
    }
    CityLocation entry;
    entry.name = group + " - " + city;
    entry.latitude = degrees(latitude_degrees, latitude_minutes, latitude_letter == 'S');
    entry.longitude = degrees(longitude_degrees, longitude_minutes, longitude_letter == 'W');
    entry.zone = items == 7 ? static_cast<std::int32_t>(zone) : 0;
    into.push_back(entry);
}

}  // namespace

void ReadLocationsFrom(const x::string& path, x::array<CityLocation>& into, x::Log& log) {
    std::error_code failed;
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
    for (int number = 1; !in.eof() && !in.fail(); ++number) {
        // At most 999 characters: a longer line is taken in part and ends the reading.
        in.getline(line, sizeof line);
        read_line(line, number, path, group, into, log);
    }
}

void ReadLocationsFile() { ReadLocationsFrom(programFolder + "/Locations/locations.txt", cityLocations, GlobalKernel.GetLog()); }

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
