// The Sun & Sky Wizard's computations and its sky page's rules.
#include "Interface/scene/sun_sky/sun_sky.h"

#include "Interface/common/c_numbers.h"
#include "Interface/scene/sun_sky/city_locations.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"

#include <algorithm>
#include <cmath>

// Works out the sun for a remembered place, date and time, moves those values to and from the
// scene's global settings, and holds the sky page's rules. The globals here are combo positions,
// not real values: ComputeSunStep and StoreLocation read them, and LoadStoredLocation overwrites
// them from the scene. A SkyPage is a working copy: Read fills it, Refresh, SetIntensity,
// PickColor and PickBitmap change it and say in its swatch what to draw, and Apply alone writes it
// to the settings.
int sunCityIndex = 0;
// Position 12 is zone 0; with the positions below, the start is 1 January 2007 at noon (57 + 1950
// = 2007).
int sunZoneIndex = 12;
int sunYearIndex = 57;
int sunMonthIndex = 0;
int sunDayIndex = 0;
int sunHour = 12, sunMinute = 0, sunSecond = 0;

namespace {

// The remembered city's place; (0, 0) when the index lies outside the list.
void remembered_place(float& latitude, float& longitude) {
    latitude = longitude = 0;
    // FindNearestLocation leaves -1 here for an empty list, so the index is tested before it is
    // used.
    if (sunCityIndex >= 0 && std::size_t(sunCityIndex) < cityLocations.size()) {
        latitude = cityLocations[std::size_t(sunCityIndex)].latitude;
        longitude = cityLocations[std::size_t(sunCityIndex)].longitude;
    }
}

}  // namespace

bool IsRememberedDateValid() {
    const int year = sunYearIndex + 1950, month = sunMonthIndex + 1, day = sunDayIndex + 1;
    // Must come before the table lookup: LoadStoredLocation lets through months far outside 0 to
    // 11.
    if (month < 1 || month > 12 || day < 1) return false;
    static const int length[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Positions 50, 1, 28 mean 29 February 2000: 2000 divides by 400, so the limit is 28 + 1 and
    // the day passes. With year position 57 (2007) the limit stays 28 and it is refused.
    return day <= length[month - 1] + (month == 2 && leap ? 1 : 0);
}

SunStepResult ComputeSunStep(Oxel::Kernel& kernel, bool checkOnly, x::vec3& direction) {
    // The solar position takes 31 February for 3 March: refused here.
    if (!IsRememberedDateValid()) return SunStepResult::refused_input;
    float latitude, longitude;
    remembered_place(latitude, longitude);
    Oxel::Scene::SunPosition sun;
    // What the solar position refuses is said in the log, which the console shows.
    x::Log& log = kernel.GetLog();
    // Longitude goes before latitude, and each position is turned back into its real value: zone
    // position 14 becomes 2, month position 0 becomes 1.
    if (Oxel::Scene::ComputeSunPosition(longitude, latitude, sunZoneIndex - 12, sunDayIndex + 1, sunMonthIndex + 1,
                                        sunYearIndex + 1950, sunHour, sunMinute, sunSecond, sun, &log) != 0)
        return SunStepResult::refused_input;

    log.write("Sun Position ");
    Oxel::Scene::WriteFrameRows(log, sun.frame);
    log.write("\n");
    // Set before the light is attempted, so the caller has the new direction even when the answer
    // is no_module. On refused_input it keeps what it held.
    direction = sun.frame.z_axis;
    if (checkOnly) return SunStepResult::computed;

    Oxel::Scene* scene = kernel.ActiveScene().get();
    if (!scene) return SunStepResult::no_module;
    const auto placed = scene->PlaceSunLight(kernel.GetLinkerHandle().get(), sun, x::string("sun"), true);
    // Every outcome other than placed is reported as no_module.
    return placed == Oxel::Scene::SunLightResult::placed ? SunStepResult::computed : SunStepResult::no_module;
}

void StoreLocation(Oxel::Kernel& kernel) {
    Oxel::Scene* scene = kernel.ActiveScene().get();
    if (!scene) return;
    Oxel::GlobalSettings* settings = scene->EditGlobalSettings();
    float latitude, longitude;
    remembered_place(latitude, longitude);
    // Day and month are written counted from 0, the year in full: positions 0, 0, 57 give
    // "0/0/2007". LoadStoredLocation relies on this, as it takes 1950 off the year and leaves day
    // and month as they are.
    const std::string date = std::to_string(sunDayIndex) + "/" + std::to_string(sunMonthIndex) + "/" +
                             std::to_string(sunYearIndex + 1950);
    const std::string time =
        std::to_string(sunHour) + ":" + std::to_string(sunMinute) + ":" + std::to_string(sunSecond);
    settings->SetParameter(x::string("./Location/Latitude"), x::any(latitude), nullptr);
    settings->SetParameter(x::string("./Location/Longitude"), x::any(longitude), nullptr);
    settings->SetParameter(x::string("./Location/Timezone"), x::any(std::int32_t(sunZoneIndex - 12)), nullptr);
    settings->SetParameter(x::string("./Location/Date"), x::any(x::string(date.c_str())), nullptr);
    settings->SetParameter(x::string("./Location/Time"), x::any(x::string(time.c_str())), nullptr);
}

// cityLocations must be filled before this runs. The scene keeps a point, not a city, so the city
// is searched for again; with an empty list it becomes -1.
void LoadStoredLocation(Oxel::Kernel& kernel) {
    Oxel::Scene* scene = kernel.ActiveScene().get();
    const Oxel::GlobalSettings* settings = scene ? scene->GetGlobalSettings() : nullptr;
    if (!settings) return;
    // The stored words are unchecked (a scene file sets them): kept within an int.
    auto index = [](std::int64_t v) { return int(std::clamp<std::int64_t>(v, -1000000, 1000000)); };
    // The sum is done in 64 bits before the clamp, so a stored 2147483647 gives 1000000 instead of
    // overflowing.
    sunZoneIndex = index(std::int64_t(settings->timezone) + 12);
    sunYearIndex = index(std::int64_t(settings->year) - 1950);
    sunMonthIndex = index(settings->month);
    sunDayIndex = index(settings->day);
    sunHour = index(settings->hour);
    sunMinute = index(settings->minute);
    sunSecond = index(settings->second);
    sunCityIndex = FindNearestLocation(settings->latitude, settings->longitude);
}

// --- the sky page ---

void SkyPage::Read(const Oxel::GlobalSettings& settings) {
    // An unknown code becomes -1, which matches none of the type tests and makes Apply leave the
    // scene's type alone.
    skyType = settings.backgroundType >= 0 && settings.backgroundType <= 8 ? settings.backgroundType : -1;
    skyColor[0] = settings.backgroundColor.r;
    skyColor[1] = settings.backgroundColor.g;
    skyColor[2] = settings.backgroundColor.b;
    skyIntensity = settings.skyIntensity;
    skyBitmap.color = settings.backgroundImage.color;
    skyBitmap.alpha = settings.backgroundImage.alpha;
    skyBitmap.float_bitmap = settings.backgroundImage.hdr_image;
    skyBitmap.flag = settings.backgroundImage.alpha_channel ? 1 : 0;
    sunDirection = settings.GetSunDirection();
    skyTurbidity = settings.physicalSky.GetTurbidity();
}

float SkyPage::Refresh() {
    if (IsColorType()) {
        // The colour shown is intensity times colour. Intensity 2 with (0.5, 0.25, 0) gives (1,
        // 0.5, 0); its largest channel, 1, becomes the intensity and the product stays the same.
        const float c[3] = {skyIntensity * skyColor[0], skyIntensity * skyColor[1], skyIntensity * skyColor[2]};
        swatch.kind = SkySwatch::color;
        std::copy(c, c + 3, swatch.rgb);
        const float m = std::max({c[0], c[1], c[2]});
        if (m > 0) {
            for (int i = 0; i < 3; ++i) skyColor[i] = c[i] / m;
            skyIntensity = m;
        } else {
            // skyColor is left as it is, so a hue dimmed to intensity 0 can come back through
            // SetIntensity.
            skyIntensity = 0;
        }
        return m;
    }
    if (IsBackgroundImageType() || IsSkyImageType()) {
        swatch.kind = SkySwatch::bitmap;
        // The intensity brightens the swatch for types 5 to 7 only; a plain background image is
        // shown as it is.
        swatch.scale = IsSkyImageType() ? skyIntensity : 1;
        return skyIntensity;
    }
    if (skyType == 8) {
        swatch.kind = SkySwatch::physical_sky;
        swatch.scale = skyIntensity;
        return skyIntensity;
    }
    return 1;
}

// Works from skyColor alone, not from its product with the old intensity, so a previous 0 loses
// nothing. Colour (0.5, 0.25, 0) at v = 3 becomes (1, 0.5, 0) with the swatch at (3, 1.5, 0).
void SkyPage::SetIntensity(float v) {
    if (IsColorType()) {
        // The hue stays whatever the intensity, 0 too; a black colour has none and
        // turns white.
        const float hue = std::max({skyColor[0], skyColor[1], skyColor[2]});
        if (hue > 0)
            for (float& c : skyColor) c /= hue;
        else
            std::fill(skyColor, skyColor + 3, 1.0f);
        skyIntensity = v;
        swatch.kind = SkySwatch::color;
        for (int i = 0; i < 3; ++i) swatch.rgb[i] = skyIntensity * skyColor[i];
    } else if (IsBackgroundImageType()) {
        // The swatch of these types is drawn at gain 1, so it needs no redraw.
        skyIntensity = v;
    } else if (IsSkyImageType()) {
        skyIntensity = v;
        swatch.kind = SkySwatch::bitmap;
        swatch.scale = v;
    } else if (skyType == 8) {
        skyIntensity = v;
        swatch.kind = SkySwatch::physical_sky;
        swatch.scale = v;
    }
}

float SkyPage::PickColor(const float rgb[3]) {
    const float v = std::max({rgb[0], rgb[1], rgb[2]});
    // (0.2, 0.4, 0.1) becomes (0.5, 1, 0.25) at intensity 0.4. Black is copied undivided, which
    // avoids a division by zero.
    for (int i = 0; i < 3; ++i) skyColor[i] = v > 0 ? rgb[i] / v : rgb[i];
    skyIntensity = v > 0 ? v : 0;
    swatch.kind = SkySwatch::color;
    std::copy(rgb, rgb + 3, swatch.rgb);
    return v;
}

void SkyPage::PickBitmap(const Oxel::BitmapInfo& chosen) {
    skyBitmap.color = chosen.color;
    skyBitmap.alpha = chosen.alpha;
    skyBitmap.float_bitmap = chosen.float_bitmap;
    skyBitmap.flag = 0;
    // With none of the three images there is nothing to draw, so the swatch turns black.
    if (skyBitmap.color.empty() && skyBitmap.alpha.empty() && skyBitmap.float_bitmap.empty()) {
        swatch.kind = SkySwatch::color;
        std::fill(swatch.rgb, swatch.rgb + 3, 0.0f);
    } else {
        swatch.kind = SkySwatch::bitmap;
        swatch.scale = 1;
    }
}

void SkyPage::Apply(Oxel::GlobalSettings& settings) const {
    if (skyType >= 0 && skyType <= 8) settings.backgroundType = skyType;
    x::BitmapTexture& image = settings.backgroundImage;
    if (IsBackgroundImageType() || IsSkyImageType()) {
        image.color = skyBitmap.color;
        image.alpha = skyBitmap.alpha;
        image.hdr_image = skyBitmap.float_bitmap;
        image.alpha_channel = skyBitmap.flag != 0;
    } else {
        // Other types drop the scene's images; the page's own skyBitmap stays, so going back to an
        // image type before Apply still finds it.
        image.color = {};
        image.alpha = {};
        image.hdr_image = {};
        image.alpha_channel = false;
    }
    settings.SetSunDirection(sunDirection);
    settings.skyIntensity = skyIntensity;
    settings.physicalSky.SetTurbidity(skyTurbidity);
    settings.backgroundColor = x::shading_color{skyColor[0], skyColor[1], skyColor[2]};
}

x::image<x::rgb8> PhysicalSkyPreview(const SkyPage& page, const Oxel::GlobalSettings& settings) {
    constexpr std::uint32_t width = 192, height = 48;
    x::image<x::rgb8> out;
    // resize takes rows first, while at() below takes the column first.
    out.resize(height, width);
    // A sky of its own, so the scene's physical sky is only read, for its two gammas.
    Oxel::PhysicalSky sky;
    const x::vec3 d = page.sunDirection;
    const float length = x::length(d);
    // The angle from straight up; a zero vector has no direction and counts as overhead.
    const float zenith = length > 0 ? std::acos(d.z / length) : 0.0f;
    // The azimuth is turned back a quarter circle: a sun along +y has atan2 = pi/2 and lands on 0.
    sky.SetSunPosition(zenith, std::atan2(d.y, d.x) - 1.5707964f);
    sky.SetTurbidity(page.skyTurbidity);
    sky.luminanceGamma = settings.physicalSky.luminanceGamma;
    sky.chromaticityGamma = settings.physicalSky.chromaticityGamma;
    auto byte = [](float c) {
        const float v = c * 256.0f;
        // The negated test also catches NaN, which must not reach the cast. 0.5 gives 128; 1.0
        // gives 256 and is held at 255.
        return static_cast<std::uint8_t>(!(v > 0) ? 0 : v >= 255 ? 255 : int(v));
    };
    const float pi = 3.14159265358979323846f;
    for (std::uint32_t r = 0; r < height; ++r)
        for (std::uint32_t k = 0; k < width; ++k) {
            // Dividing by the full width keeps the last column one step short of a whole turn, so
            // column 0 isn't repeated.
            const Oxel::SkyRgb c = sky.GetRadiance(float(r) * (pi / 2) / float(height), float(k) * 2 * pi / float(width));
            out.at(k, r) = x::rgb8{byte(c.r), byte(c.g), byte(c.b)};
        }
    return out;
}

int DialPosition(float v, int maximum) {
    const float p = 100.0f * v;
    // Negative values and NaN end here, and the limit is tested before the cast, so a huge value
    // can't overflow the int. With maximum 1000, 2.5 gives 250 and 12 gives 1000.
    if (!(p > 0)) return 0;
    return p >= float(maximum) ? maximum : int(p);
}

float ReadNumberText(const char* text) { return static_cast<float>(ReadNumberC(text)); }
