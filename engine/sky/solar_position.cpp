// The arithmetic follows the published algorithm: fields are single precision,
// expressions with double constants are evaluated in double and stored back into
// the float fields.
#include "engine/sky/solar_position.h"

#include "core/base/log.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace Oxel {

namespace {

// Both factors are float so that products with the float fields stay in single precision and
// select the float overloads of sin and cos. Making them double would shift the last digits of the
// results.
const float DegreesPerRadian = static_cast<float>(57.295779513);
const float RadiansPerDegree = static_cast<float>(0.0174532925);

// Day of the year before the first of each month (index 1 to 12), common and leap.
const int MonthStart[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

// The values are bit numbers in the refusal code that ComputeSolarPosition returns and S_decode
// reads, so reordering them changes the meaning of that code.
enum SolarError {
    YearError, MonthError, DayError, DayOfYearError, HourError, MinuteError, SecondError,
    TimeZoneError, IntervalError, LatitudeError, LongitudeError, TemperatureError,
    PressureError, TiltError, AspectError, ShadowBandWidthError, ShadowBandRadiusError,
    ShadowBandSkyError,
};

// MonthError is 1 and gives 2; HourError is 4 and gives 16.
constexpr std::int32_t Bit(SolarError e) { return std::int32_t(1) << e; }

// The result is a row index into MonthStart: 2000 and 2024 give 1, 1900 and 2023 give 0.
int LeapIndex(int year) {
    return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0;
}

// Limits are inclusive. A NaN input is refused wherever its limit is tested.
bool Above(float value, float limit) { return !(value <= limit); }
bool Below(float value, float limit) { return !(value >= limit); }
bool OutsideMagnitude(float value, float limit) { return !(std::fabs(value) <= limit); }

// Collects all refusals instead of stopping at the first, and returns 0 when there is none. Most
// fields are tested only if a selected step needs them, but the upper limits of pressure and of
// the shadow band's width and radius are tested whatever the mask.
std::int32_t Validate(const SolarPosition& p) {
    const std::int32_t f = p.functionMask;
    std::int32_t r = 0;
    if (f & SolarGeometry) {
        // Only the form of date in use is tested; the other one may still hold its starting value.
        const bool byDayOfYear = (f & SolarDayOfYear) != 0;
        if (p.year < 1950 || p.year > 2050) r |= Bit(YearError);
        if (!byDayOfYear && (p.month < 1 || p.month > 12)) r |= Bit(MonthError);
        if (!byDayOfYear && (p.dayOfMonth < 1 || p.dayOfMonth > 31)) r |= Bit(DayError);
        if (byDayOfYear && (p.dayOfYear < 1 || p.dayOfYear > 366)) r |= Bit(DayOfYearError);
        if (p.hour < 0 || p.hour > 24) r |= Bit(HourError);
        if (p.minute < 0 || p.minute > 59) r |= Bit(MinuteError);
        if (p.second < 0 || p.second > 59) r |= Bit(SecondError);
        // Hour 24 is accepted only as exactly 24:00:00. A time of 24:30:00 sets both the hour and
        // the minute bit, 16 + 32 = 48, because either could be the mistake.
        if (p.hour == 24 && p.minute > 0) r |= Bit(HourError) | Bit(MinuteError);
        if (p.hour == 24 && p.second > 0) r |= Bit(HourError) | Bit(SecondError);
        if (OutsideMagnitude(p.timeZone, 12.0f)) r |= Bit(TimeZoneError);
        if (p.interval < 0 || p.interval > 28800) r |= Bit(IntervalError);
        if (OutsideMagnitude(p.latitude, 90.0f)) r |= Bit(LatitudeError);
        if (OutsideMagnitude(p.longitude, 180.0f)) r |= Bit(LongitudeError);
    }
    if ((f & SolarRefraction) && OutsideMagnitude(p.temperature, 100.0f))
        r |= Bit(TemperatureError);
    // A NaN pressure fails the first test even without refraction, while a negative one is refused
    // only when refraction is selected.
    if (Above(p.pressure, 2000.0f) || ((f & SolarRefraction) && p.pressure < 0.0f))
        r |= Bit(PressureError);
    if ((f & SolarTilt) && OutsideMagnitude(p.tilt, 180.0f)) r |= Bit(TiltError);
    if ((f & SolarTilt) && OutsideMagnitude(p.aspect, 360.0f)) r |= Bit(AspectError);
    // The lower limit of 1 applies only with the shadow band step. For the radius, tested the same
    // way below, it also keeps that step from dividing by zero.
    if (Above(p.shadowBandWidth, 100.0f) ||
        ((f & SolarShadowBand) && Below(p.shadowBandWidth, 1.0f)))
        r |= Bit(ShadowBandWidthError);
    if (Above(p.shadowBandRadius, 100.0f) ||
        ((f & SolarShadowBand) && Below(p.shadowBandRadius, 1.0f)))
        r |= Bit(ShadowBandRadiusError);
    if ((f & SolarShadowBand) && OutsideMagnitude(p.shadowBandSkyFactor, 1.0f))
        r |= Bit(ShadowBandSkyError);
    return r;
}

// The date conversions run whatever the geometry bit says, and so also on inputs
// nobody validated: out of range they leave the record as it is rather than read
// outside the month table.
void DayOfYearToDate(SolarPosition& p) {
    if (p.dayOfYear < 1 || p.dayOfYear > 366) return;
    const int leap = LeapIndex(p.year);
    // Searches down from December for the last month that starts before the day. Day 60 is 1 March
    // in a common year (59 days before March) and 29 February in a leap year (60 before March).
    // January has 0 days before it, so the loop always ends there.
    int month = 12;
    while (p.dayOfYear <= MonthStart[leap][month]) --month;
    p.month = month;
    p.dayOfMonth = p.dayOfYear - MonthStart[leap][month];
}

void DateToDayOfYear(SolarPosition& p) {
    if (p.month < 1 || p.month > 12 || p.dayOfMonth < 1 || p.dayOfMonth > 31) return;
    // Uses the common-year row and adds the leap day separately: 1 March 2024 is 1 + 59 + 1 = 61.
    p.dayOfYear = p.dayOfMonth + MonthStart[0][p.month];
    if (LeapIndex(p.year) && p.month > 2) p.dayOfYear += 1;
}

// Takes away whole multiples of period, truncating toward zero.
float DropWholeTurns(float value, double period) {
    return static_cast<float>(value - period * static_cast<int>(value / period));
}

// Works from day of the year and clock time to the sun's declination and hour angle. Each quantity
// is stored in the record and read by the next, so the order is fixed, and dayOfYear must have
// been settled beforehand.
void Geometry(SolarPosition& p) {
    // Day angle (Iqbal 1983).
    p.dayAngle = 360.0 * (p.dayOfYear - 1) / 365.0;

    // Earth radius vector (Spencer 1971).
    const float sd = std::sin(RadiansPerDegree * p.dayAngle);
    const float cd = std::cos(RadiansPerDegree * p.dayAngle);
    const float d2 = 2.0 * p.dayAngle;
    const float c2 = std::cos(RadiansPerDegree * d2);
    const float s2 = std::sin(RadiansPerDegree * d2);
    // This is a factor on the solar constant rather than a distance. On 1 January the day angle is
    // 0 and the sum is 1.000110 + 0.034221 + 0.000719 = 1.03505, when the earth is near its
    // closest to the sun.
    p.earthRadiusVector = 1.000110 + 0.034221 * cd + 0.001280 * sd;
    p.earthRadiusVector += 0.000719 * c2 + 0.000077 * s2;

    // Universal time, at the middle of the interval (Michalsky 1988, as below).
    p.universalTime = p.hour * 3600.0 + p.minute * 60.0 + p.second -
                      static_cast<float>(p.interval) / 2.0;
    // The result may leave the range 0 to 24: 02:00 in zone +5 is -3. It is not wrapped, because
    // the Julian day below needs the missing or extra hours to land on the right date.
    p.universalTime = p.universalTime / 3600.0 - p.timeZone;

    // Julian day minus 2 400 000; the years 1950 to 2050 need no century rule.
    const float delta = p.year - 1949;
    // Counts the leap days of earlier years only. 1952 gives 0, as its own leap day is already in
    // dayOfYear, and 1953 gives 1.
    const int leap = static_cast<int>(delta / 4.0);
    // For noon universal time on 1 January 2000: 32916.5 + 51 * 365 + 12 + 1 + 0.5 = 51545, which
    // makes the ecliptic time exactly 0.
    p.julianDay = 32916.5 + delta * 365.0 + leap + p.dayOfYear + p.universalTime / 24.0;

    // Days from noon, 1 January 2000 (Julian day 2 451 545).
    p.eclipticTime = p.julianDay - 51545.0;

    p.meanLongitude = 280.460 + 0.9856474 * p.eclipticTime;
    p.meanLongitude = DropWholeTurns(p.meanLongitude, 360.0);
    if (p.meanLongitude < 0.0) p.meanLongitude += 360.0;

    p.meanAnomaly = 357.528 + 0.9856003 * p.eclipticTime;
    p.meanAnomaly = DropWholeTurns(p.meanAnomaly, 360.0);
    if (p.meanAnomaly < 0.0) p.meanAnomaly += 360.0;

    // The mean longitude is corrected for the earth's elliptical orbit by two sine terms of the
    // mean anomaly, with their sizes in degrees.
    p.eclipticLongitude = p.meanLongitude + 1.915 * std::sin(p.meanAnomaly * RadiansPerDegree) +
                          0.020 * std::sin(2.0 * p.meanAnomaly * RadiansPerDegree);
    p.eclipticLongitude = DropWholeTurns(p.eclipticLongitude, 360.0);
    if (p.eclipticLongitude < 0.0) p.eclipticLongitude += 360.0;

    p.eclipticObliquity = 23.439 - 4.0e-07 * p.eclipticTime;

    p.declination = DegreesPerRadian * std::asin(std::sin(p.eclipticObliquity * RadiansPerDegree) *
                                                 std::sin(p.eclipticLongitude * RadiansPerDegree));

    const float top = std::cos(RadiansPerDegree * p.eclipticObliquity) *
                      std::sin(RadiansPerDegree * p.eclipticLongitude);
    const float bottom = std::cos(RadiansPerDegree * p.eclipticLongitude);
    // atan2 keeps the quadrant, which a plain arctangent of the quotient would lose. Its range of
    // -180 to 180 is then moved to 0 to 360.
    p.rightAscension = DegreesPerRadian * std::atan2(top, bottom);
    if (p.rightAscension < 0.0) p.rightAscension += 360.0;

    p.greenwichSiderealTime = 6.697375 + 0.0657098242 * p.eclipticTime + p.universalTime;
    p.greenwichSiderealTime = DropWholeTurns(p.greenwichSiderealTime, 24.0);
    if (p.greenwichSiderealTime < 0.0) p.greenwichSiderealTime += 24.0;

    // Sidereal time is in hours up to here; 15 degrees per hour turns it into an angle to which
    // the longitude, positive to the east, can be added.
    p.localSiderealTime = p.greenwichSiderealTime * 15.0 + p.longitude;
    p.localSiderealTime = DropWholeTurns(p.localSiderealTime, 360.0);
    if (p.localSiderealTime < 0.0) p.localSiderealTime += 360.0;

    // Both angles lie between 0 and 360, so one turn at most brings the difference into -180 to
    // 180. A sidereal angle of 10 and a right ascension of 350 give -340, then 20: negative is
    // before solar noon, positive after it.
    p.hourAngle = p.localSiderealTime - p.rightAscension;
    if (p.hourAngle < -180.0)
        p.hourAngle += 360.0;
    else if (p.hourAngle > 180.0)
        p.hourAngle -= 360.0;
}

// Takes the zenith angle from the spherical triangle of latitude, declination and hour angle,
// before the air bends the light.
void ZenithNoRefraction(SolarPosition& p, SolarTrig& t) {
    ComputeSolarTrig(p, t);
    float cz = t.sinDeclination * t.sinLatitude + t.cosDeclination * t.cosLatitude * t.cosHourAngle;
    if (std::fabs(cz) > 1.0) cz = cz >= 0.0 ? 1.0f : -1.0f;  // round-off
    p.zenithNoRefraction = std::acos(cz) * DegreesPerRadian;
    if (p.zenithNoRefraction > 99.0) p.zenithNoRefraction = 99.0;  // 9 degrees below the horizon
    p.elevationNoRefraction = 90.0 - p.zenithNoRefraction;
}

// Finds the hour angle at which the sun's centre crosses the horizon, half the length of the day
// in degrees. On the equator the cosine is 0 and the angle 90, a day of twelve hours.
void SunsetHourAngle(SolarPosition& p, SolarTrig& t) {
    ComputeSolarTrig(p, t);
    const float cdcl = t.cosDeclination * t.cosLatitude;
    // Close to a pole the divisor nears zero, so the signs of declination and latitude decide
    // instead.
    if (std::fabs(cdcl) >= 0.001) {
        const float cssha = -t.sinLatitude * t.sinDeclination / cdcl;
        // A cosine beyond -1 or 1 means that the sun does not cross the horizon that day: below -1
        // it stays up, above 1 it stays down.
        if (cssha < -1.0)
            p.sunsetHourAngle = 180.0;
        else if (cssha > 1.0)
            p.sunsetHourAngle = 0.0;
        else
            p.sunsetHourAngle = DegreesPerRadian * std::acos(cssha);
    } else if ((p.declination >= 0.0 && p.latitude > 0.0) ||
               (p.declination < 0.0 && p.latitude < 0.0)) {
        p.sunsetHourAngle = 180.0;
    } else {
        p.sunsetHourAngle = 0.0;
    }
}

// Reads sunsetHourAngle, so SunsetHourAngle has to run first. The angle enters t1 in radians as a
// plain factor and t2 through its sine.
void ShadowBand(SolarPosition& p, SolarTrig& t) {
    ComputeSolarTrig(p, t);
    const float a = 0.6366198 * p.shadowBandWidth / p.shadowBandRadius *
                    std::pow(t.cosDeclination, 3);
    const float t1 = t.sinLatitude * t.sinDeclination * p.sunsetHourAngle * RadiansPerDegree;
    const float t2 = t.cosLatitude * t.cosDeclination * std::sin(p.sunsetHourAngle * RadiansPerDegree);
    p.shadowBandCorrection = p.shadowBandSkyFactor + 1.0 / (1.0 - a * (t1 + t2));
}

void TrueSolarTime(SolarPosition& p) {
    // The sun moves one degree in four minutes, so hour angle 0 is minute 720, solar noon, and -5
    // is minute 700.
    p.trueSolarTime = (180.0 + p.hourAngle) * 4.0;
    p.trueSolarTimeFix = p.trueSolarTime - static_cast<float>(p.hour) * 60.0 - p.minute -
                         static_cast<float>(p.second) / 60.0 +
                         static_cast<float>(p.interval) / 120.0;  // back to the interval's end
    // Unvalidated times (without the geometry step) can be far out; float steps of
    // a day would never get there.
    if (!(std::fabs(p.trueSolarTimeFix) <= 1e5f))
        p.trueSolarTimeFix = std::fmod(p.trueSolarTimeFix, 1440.0f);
    while (p.trueSolarTimeFix > 720.0) p.trueSolarTimeFix -= 1440.0;
    while (p.trueSolarTimeFix < -720.0) p.trueSolarTimeFix += 1440.0;
    // Takes the share of time zone and longitude out of the difference between solar and clock
    // time. With a difference of -20 minutes, zone +1 and longitude 10 it is -20 + 60 - 40 = 0.
    p.equationOfTime = p.trueSolarTimeFix + 60.0 * p.timeZone - 4.0 * p.longitude;
}

// Gives minutes from local midnight by the clock, using the results of SunsetHourAngle and
// TrueSolarTime. With a sunset angle of 90 and no time difference the sun rises at 360 (06:00) and
// sets at 1080 (18:00).
void SunriseSunset(SolarPosition& p) {
    if (p.sunsetHourAngle <= 1.0) {
        // Values no real day can reach mark the special cases. Sunrise after sunset means that the
        // sun stays down; the pair is swapped when it stays up.
        p.sunriseTime = 2999.0;
        p.sunsetTime = -2999.0;
    } else if (p.sunsetHourAngle >= 179.0) {
        p.sunriseTime = -2999.0;
        p.sunsetTime = 2999.0;
    } else {
        p.sunriseTime = 720.0 - 4.0 * p.sunsetHourAngle - p.trueSolarTimeFix;
        p.sunsetTime = 720.0 + 4.0 * p.sunsetHourAngle - p.trueSolarTimeFix;
    }
}

void Azimuth(SolarPosition& p, SolarTrig& t) {
    ComputeSolarTrig(p, t);
    const float ce = std::cos(RadiansPerDegree * p.elevationNoRefraction);
    const float se = std::sin(RadiansPerDegree * p.elevationNoRefraction);
    // South is the answer kept when the divisor below is too small, at a pole or with the sun
    // overhead, where the azimuth is undefined.
    p.azimuth = 180.0;
    const float cecl = ce * t.cosLatitude;
    if (std::fabs(cecl) >= 0.001) {
        // Round-off can carry the quotient just past 1 or -1, where acos gives NaN, hence the
        // limits that follow.
        float ca = (se * t.sinLatitude - t.sinDeclination) / cecl;
        if (ca > 1.0)
            ca = 1.0;
        else if (ca < -1.0)
            ca = -1.0;
        // acos cannot tell morning from afternoon, so the sign of the hour angle does: an angle of
        // 60 gives azimuth 120 in the morning and 240 in the afternoon.
        p.azimuth = 180.0 - std::acos(ca) * DegreesPerRadian;
        if (p.hourAngle > 0) p.azimuth = 360.0 - p.azimuth;
    }
}

// Raises the elevation by the bending of light in the air. This is the step that stores cosZenith
// and zenithRefracted, so the air mass, extraterrestrial and tilt steps depend on it.
void Refraction(SolarPosition& p) {
    float correction;
    if (p.elevationNoRefraction > 85.0) {
        correction = 0.0;  // the formulas fail near the zenith, where refraction is nil
    } else {
        const float tanElevation = std::tan(RadiansPerDegree * p.elevationNoRefraction);
        // Three fits cover high, low and below-horizon elevations, each in seconds of arc. At
        // elevation 0 the middle one gives 1735, close to half a degree.
        if (p.elevationNoRefraction >= 5.0)
            correction = 58.1 / tanElevation - 0.07 / std::pow(tanElevation, 3) +
                         0.000086 / std::pow(tanElevation, 5);
        else if (p.elevationNoRefraction >= -0.575)
            correction =
                1735.0 +
                p.elevationNoRefraction *
                    (-518.2 + p.elevationNoRefraction *
                                  (103.4 + p.elevationNoRefraction *
                                               (-12.79 + p.elevationNoRefraction * 0.711)));
        else
            correction = -20.774 / tanElevation;
        // Equals 1 at pressure 1013 and 10 degrees Celsius; thinner or warmer air bends less. The
        // division by 3600 then turns seconds of arc into degrees.
        const float pressureTemperature = (p.pressure * 283.0) / (1013.0 * (273.0 + p.temperature));
        correction *= pressureTemperature / 3600.0;
    }
    p.elevationRefracted = p.elevationNoRefraction + correction;
    // The same floor as the zenith limit of 99 degrees in ZenithNoRefraction, applied again
    // because the correction may have moved the value.
    if (p.elevationRefracted < -9.0) p.elevationRefracted = -9.0;
    p.zenithRefracted = 90.0 - p.elevationRefracted;
    p.cosZenith = std::cos(RadiansPerDegree * p.zenithRefracted);
}

void AirMass(SolarPosition& p) {
    // Far below the horizon -1 marks that there is no air mass. The limit also keeps the base of
    // the power below positive, at least about 3.08.
    if (p.zenithRefracted > 93.0) {
        p.airMass = -1.0;
        p.pressureAirMass = -1.0;
    } else {
        // Kasten and Young.
        p.airMass = 1.0 / (std::cos(RadiansPerDegree * p.zenithRefracted) +
                           0.50572 * std::pow(96.07995 - p.zenithRefracted, -1.6364));
        p.pressureAirMass = p.airMass * p.pressure / 1013.0;
    }
}

void Prime(SolarPosition& p) {
    // At air mass 1 the result is very nearly 1, so the two factors leave values for an overhead
    // sun almost unchanged. AirMass has to run before this.
    p.unprime = 1.031 * std::exp(-1.4 / (0.9 + 9.4 / p.airMass)) + 0.1;
    p.prime = 1.0 / p.unprime;
}

void Extraterrestrial(SolarPosition& p) {
    if (p.cosZenith > 0.0) {
        p.extraterrestrialNormal = p.solarConstant * p.earthRadiusVector;
        // With cosZenith 0.5 on 1 January the normal value is 1367 * 1.03505, about 1415, and the
        // horizontal one about 707.
        p.extraterrestrialHorizontal = p.extraterrestrialNormal * p.cosZenith;
    } else {
        p.extraterrestrialNormal = 0.0;
        p.extraterrestrialHorizontal = 0.0;
    }
}

void Tilt(SolarPosition& p) {
    const float ca = std::cos(RadiansPerDegree * p.azimuth);
    const float cp = std::cos(RadiansPerDegree * p.aspect);
    const float ct = std::cos(RadiansPerDegree * p.tilt);
    const float sa = std::sin(RadiansPerDegree * p.azimuth);
    const float sp = std::sin(RadiansPerDegree * p.aspect);
    const float st = std::sin(RadiansPerDegree * p.tilt);
    const float sz = std::sin(RadiansPerDegree * p.zenithRefracted);
    // The cosine of the angle between the sun and the surface's normal. With tilt 0 it reduces to
    // cosZenith; a negative value means that the sun is behind the surface, which then receives 0.
    p.cosIncidence = p.cosZenith * ct + sz * st * (ca * cp + sa * sp);
    p.extraterrestrialTilt = p.cosIncidence > 0.0 ? p.extraterrestrialNormal * p.cosIncidence : 0.0f;
}

// One diagnostic line, written with a single call so that lines of other threads
// do not cut into it. Numbers as "%d" and "%f" print them in the "C" locale,
// whatever locale the program runs in.
class DiagnosticLine {
public:
    DiagnosticLine(const char* name, x::Log* log) : log_(log) { Append("S_decode ==> Please fix the "), Append(name); }
    // Text that does not fit is cut, leaving one byte for the terminator that Write adds.
    void Append(const char* text) {
        while (*text && length < sizeof text_ - 1) text_[length++] = *text++;
    }
    void Append(std::int32_t value) {
        length = std::to_chars(text_ + length, text_ + sizeof text_ - 1, value).ptr - text_;
    }
    void Append(float value) {
        const auto r = std::to_chars(text_ + length, text_ + sizeof text_ - 1,
                                     static_cast<double>(value), std::chars_format::fixed, 6);
        // On failure the length stays as it was, so a number that does not fit is left out rather
        // than half printed.
        if (r.ec == std::errc()) length = r.ptr - text_;
    }
    void Write() {
        text_[length] = '\0';
        if (log_)
            log_->write(text_);
        else
            std::fputs(text_, stderr);
    }

private:
    x::Log* log_ = nullptr;
    char text_[128];  // a float's "%f" has at most 48 characters
    std::size_t length = 0;
};

// The type of the value selects the overload of Append, so integers print without decimals and
// floats with six.
template <typename T>
void Diagnose(x::Log* log, const char* name, T value, const char* after = "\n") {
    DiagnosticLine line(name, log);
    line.Append(value);
    line.Append(after);
    line.Write();
}

}  // namespace

// The date, time, zone and place start at values outside their limits, so a caller who forgets one
// gets a refusal instead of a wrong sun. The rest start at usable defaults.
void InitializeSolarPosition(SolarPosition& p) {
    p.dayOfMonth = -99;
    p.dayOfYear = -999;
    p.hour = -99;
    p.minute = -99;
    p.month = -99;
    p.second = -99;
    p.year = -99;
    p.interval = 0;
    p.aspect = 180.0f;
    p.latitude = -99.0f;
    p.longitude = -999.0f;
    p.pressure = 1013.0f;
    p.solarConstant = 1367.0f;
    p.temperature = 15.0f;
    p.tilt = 0.0f;
    p.timeZone = -99.0f;
    p.shadowBandWidth = 7.6f;
    p.shadowBandRadius = 31.7f;
    p.shadowBandSkyFactor = 0.04f;
    p.functionMask = SolarAll;
}

// Works once per SolarTrig and then returns early. The first call must come after Geometry has
// stored declination and hour angle, since later changes to them would not be picked up.
void ComputeSolarTrig(const SolarPosition& p, SolarTrig& t) {
    if (t.ready) return;
    t.ready = true;
    t.cosDeclination = std::cos(RadiansPerDegree * p.declination);
    t.cosHourAngle = std::cos(RadiansPerDegree * p.hourAngle);
    t.cosLatitude = std::cos(RadiansPerDegree * p.latitude);
    t.sinDeclination = std::sin(RadiansPerDegree * p.declination);
    t.sinLatitude = std::sin(RadiansPerDegree * p.latitude);
}

// Runs the selected steps in order of dependence. A step left out by the mask keeps its fields as
// the caller supplied them, and later steps read those values. On refusal the record is untouched.
std::int32_t ComputeSolarPosition(SolarPosition& p) {
    const std::int32_t refused = Validate(p);
    if (refused != 0) return refused;

    const std::int32_t f = p.functionMask;
    // Made afresh for each call, so sines of an earlier date or place cannot be reused.
    SolarTrig trig;
    if (f & SolarDayOfYear)
        DayOfYearToDate(p);
    else
        DateToDayOfYear(p);
    if (f & SolarGeometry) Geometry(p);
    if (f & SolarZenith) ZenithNoRefraction(p, trig);
    if (f & SolarSunsetHourAngle) SunsetHourAngle(p, trig);
    if (f & SolarShadowBand) ShadowBand(p, trig);
    if (f & SolarTrueSolarTime) TrueSolarTime(p);
    if (f & SolarSunriseSunset) SunriseSunset(p);
    if (f & SolarAzimuth) Azimuth(p, trig);
    if (f & SolarRefraction) Refraction(p);
    if (f & SolarAirMass) AirMass(p);
    if (f & SolarPrime) Prime(p);
    if (f & SolarExtraterrestrial) Extraterrestrial(p);
    if (f & SolarTilt) Tilt(p);
    return 0;
}

// Prints one line for each set bit, with the value found in the record, so it must get the same
// record that the code came from. Without a log the lines go to stderr.
void S_decode(std::int32_t code, const SolarPosition& p, x::Log* log) {
    auto has = [code](SolarError e) { return (code & Bit(e)) != 0; };
    if (has(YearError)) Diagnose(log, "year: ", p.year, " [1950-2050]\n");
    if (has(MonthError)) Diagnose(log, "month: ", p.month);
    if (has(DayError)) Diagnose(log, "day-of-month: ", p.dayOfMonth);
    if (has(DayOfYearError)) Diagnose(log, "day-of-year: ", p.dayOfYear);
    if (has(HourError)) Diagnose(log, "hour: ", p.hour);
    if (has(MinuteError)) Diagnose(log, "minute: ", p.minute);
    if (has(SecondError)) Diagnose(log, "second: ", p.second);
    if (has(TimeZoneError)) Diagnose(log, "time zone: ", p.timeZone);
    if (has(IntervalError)) Diagnose(log, "interval: ", p.interval);
    if (has(LatitudeError)) Diagnose(log, "latitude: ", p.latitude);
    if (has(LongitudeError)) Diagnose(log, "longitude: ", p.longitude);
    if (has(TemperatureError)) Diagnose(log, "temperature: ", p.temperature);
    if (has(PressureError)) Diagnose(log, "pressure: ", p.pressure);
    if (has(TiltError)) Diagnose(log, "tilt: ", p.tilt);
    if (has(AspectError)) Diagnose(log, "aspect: ", p.aspect);
    if (has(ShadowBandWidthError)) Diagnose(log, "shadowband width: ", p.shadowBandWidth);
    if (has(ShadowBandRadiusError)) Diagnose(log, "shadowband radius: ", p.shadowBandRadius);
    if (has(ShadowBandSkyError)) Diagnose(log, "shadowband sky factor: ", p.shadowBandSkyFactor);
}

}  // namespace Oxel
