// Where the sun stands and how strongly it shines at the top of the atmosphere, for
// a place, a date and a time: NREL's SOLPOS 2.0 algorithm, with its record of
// inputs, results and intermediate values, its function mask, its validation bits
// and its diagnostic printer.
//
// Use: InitializeSolarPosition, set the inputs, ComputeSolarPosition; a non-zero
// result names the refused inputs (one bit each) and S_decode prints them to the
// standard error stream.
#pragma once

#include <cstdint>

namespace x {
class Log;
}

namespace Oxel {

// Function mask bits: each runs one step, in this order (the tilt step after the
// extraterrestrial one). Steps do not pull in the steps they depend on.
enum SolarFunction : std::int32_t {
    SolarDayOfYear = 0x0001,       // date given as day of year; clear: as month and day
    SolarGeometry = 0x0002,        // day angle, earth radius vector, times, ecliptic, hour angle
    SolarZenith = 0x0004,          // zenith and elevation without refraction
    SolarSunsetHourAngle = 0x0008,
    SolarShadowBand = 0x0010,      // shadow-band correction factor
    SolarTrueSolarTime = 0x0020,   // true solar time, equation of time
    SolarSunriseSunset = 0x0040,
    SolarAzimuth = 0x0080,
    SolarRefraction = 0x0100,      // refracted elevation and zenith, cosZenith
    SolarAirMass = 0x0200,
    SolarPrime = 0x0400,
    SolarTilt = 0x0800,            // incidence on the tilted surface
    SolarExtraterrestrial = 0x1000,
    SolarAll = 0xFFFF,
};

// Angles in degrees, times in minutes from local midnight unless said otherwise.
// -99 and -999 mark a missing input and fail validation.
struct SolarPosition {
    std::int32_t dayOfMonth = 0;
    std::int32_t dayOfYear = 0;
    std::int32_t functionMask = 0;
    std::int32_t hour = 0;
    std::int32_t interval = 0;  // seconds; the time given is its end, its middle is used
    std::int32_t minute = 0;
    std::int32_t month = 0;
    std::int32_t second = 0;
    std::int32_t year = 0;

    float airMass = 0;          // -1 when the refracted zenith exceeds 93 degrees
    float pressureAirMass = 0;
    float aspect = 0;           // direction the tilted surface faces: N 0, E 90, S 180, W 270
    float azimuth = 0;          // N 0, E 90, S 180, W 270
    float cosIncidence = 0;
    float cosZenith = 0;        // of the refracted zenith angle
    float dayAngle = 0;
    float declination = 0;
    float eclipticLongitude = 0;
    float eclipticObliquity = 0;
    float eclipticTime = 0;     // days from noon, 1 January 2000
    float elevationNoRefraction = 0;
    float elevationRefracted = 0;  // never below -9
    float equationOfTime = 0;   // minutes
    float earthRadiusVector = 0;   // multiplier of the solar constant
    float extraterrestrialHorizontal = 0;  // W/m^2; 0 with the sun down
    float extraterrestrialNormal = 0;
    float extraterrestrialTilt = 0;
    float greenwichSiderealTime = 0;  // hours
    float hourAngle = 0;        // west of solar noon, in [-180, 180]
    float julianDay = 0;        // minus 2 400 000
    float latitude = 0;         // north positive
    float longitude = 0;        // east positive
    float localSiderealTime = 0;
    float meanAnomaly = 0;
    float meanLongitude = 0;
    float rightAscension = 0;
    float pressure = 0;         // millibars
    float prime = 0;
    float shadowBandCorrection = 0;
    float shadowBandWidth = 0;  // cm
    float shadowBandRadius = 0; // cm
    float shadowBandSkyFactor = 0;
    float solarConstant = 0;    // W/m^2
    float sunsetHourAngle = 0;
    float sunriseTime = 0;      // 2999 when the sun never rises, -2999 when it never sets
    float sunsetTime = 0;       // -2999 when the sun never rises, 2999 when it never sets
    float temperature = 0;      // degrees Celsius
    float tilt = 0;
    float timeZone = 0;         // hours east of Greenwich
    float trueSolarTime = 0;
    float trueSolarTimeFix = 0; // true solar time minus local standard time
    float unprime = 0;
    float universalTime = 0;    // hours
    float zenithNoRefraction = 0;  // at most 99
    float zenithRefracted = 0;
};

// Cosines of declination, hour angle and latitude and sines of declination and
// latitude, worked out once per computation by the first step that needs them.
struct SolarTrig {
    bool ready = false;
    float cosDeclination = 0, cosHourAngle = 0, cosLatitude = 0;
    float sinDeclination = 0, sinLatitude = 0;
};

// Stores the defaults (missing date, time and place; 1013 mbar, 15 C, aspect 180,
// solar constant 1367, every function) and leaves the other fields alone.
void InitializeSolarPosition(SolarPosition& p);

// Validates, and when nothing is refused runs the steps of the mask; answers the
// mask of refused inputs (bit 0 year ... bit 17 shadow-band sky factor), 0 on
// success. With a refusal nothing is computed.
std::int32_t ComputeSolarPosition(SolarPosition& p);

// Fills trig unless it is ready.
void ComputeSolarTrig(const SolarPosition& p, SolarTrig& trig);

// One line per set bit, naming the refused value: into the log when one is given
// (the program's windows show it), else on the standard error stream.
void S_decode(std::int32_t code, const SolarPosition& p, x::Log* log = nullptr);

}  // namespace Oxel
