// What the Sun & Sky Wizard computes and stores, without the toolkit: the place,
// date and time it remembers for the run, the sun it places for them, the location
// it stores in the scene's global settings, and the sky page's state (type, colour,
// intensity, turbidity, bitmap) with the swatch each state shows.
#pragma once

#include "core/image/bitmapinfo.h"
#include "core/image/image.h"
#include "core/math/vec3.h"
#include "engine/kernel/kernel.h"

#include <cstdint>

// The remembered place, date and time: indices of the wizard's combos, shared by
// every opening of the wizard during a run (each opening reloads them from the
// scene).
extern int sunCityIndex;   // into cityLocations
extern int sunZoneIndex;   // zone + 12
extern int sunYearIndex;   // year - 1950
extern int sunMonthIndex;  // month - 1
extern int sunDayIndex;    // day of the month - 1
extern int sunHour, sunMinute, sunSecond;

// Whether the remembered date is a day of the calendar (no 31 February).
bool IsRememberedDateValid();

enum class SunStepResult { computed, refused_input, no_module };

// Where the sun stands for the remembered values: the direction towards it goes to
// `direction` and, with the rotation it comes from, to the kernel's log ("Sun
// Position " and twelve numbers). Unless `checkOnly`, the scene's "sun" light is
// then created or updated. A date that is no day of the calendar or an input the
// solar position refuses changes nothing (refused_input); a registry without the
// light's modules leaves the scene as it was (no_module).
SunStepResult ComputeSunStep(Oxel::Kernel& kernel, bool checkOnly, x::vec3& direction);

// The remembered values into the active scene's global settings and back: the
// nearest city of the stored point, the stored zone, date and time.
void StoreLocation(Oxel::Kernel& kernel);
void LoadStoredLocation(Oxel::Kernel& kernel);

// What the Map/Color swatch shows.
struct SkySwatch {
    enum Kind { unchanged, color, bitmap, physical_sky } kind = unchanged;
    float rgb[3] = {0, 0, 0};  // the colour
    float scale = 1;           // the bitmap's or the sky's gain
};

// The sky page's copy of the background: nothing reaches the scene before Apply.
struct SkyPage {
    int skyType = -1;  // "Background Type" code, -1: none chosen
    float skyColor[3] = {0, 0, 0};
    float skyIntensity = 1;
    float skyTurbidity = 2;
    Oxel::BitmapInfo skyBitmap;  // the three images and the flag
    x::vec3 sunDirection{0, 0, 1};
    SkySwatch swatch;  // set by every operation that changes what the swatch shows

    // The scene's global settings into the page.
    void Read(const Oxel::GlobalSettings& settings);
    // The intensity the page shows for its type; colour types renormalise
    // skyColor and skyIntensity on the way.
    float Refresh();
    // The intensity of the type's sky; a colour keeps its hue at any intensity.
    void SetIntensity(float v);
    // Map/Color's chosen colour (0..1 a channel): the largest channel becomes the
    // intensity. Answers it.
    float PickColor(const float rgb[3]);
    // A chosen bitmap's images; the flag starts at 0.
    void PickBitmap(const Oxel::BitmapInfo& chosen);
    // The page into the scene's global settings.
    void Apply(Oxel::GlobalSettings& settings) const;

    bool IsColorType() const { return skyType == 0 || skyType == 4; }
    bool IsBackgroundImageType() const { return skyType >= 1 && skyType <= 3; }
    bool IsSkyImageType() const { return skyType >= 5 && skyType <= 7; }
};

// The physical sky for the page's sun and turbidity, with the scene's gammas: 192 x
// 48 pixels, row 0 looking at the zenith, the last row 1.875 degrees above the
// horizon, the columns once around it.
x::image<x::rgb8> PhysicalSkyPreview(const SkyPage& page, const Oxel::GlobalSettings& settings);

// A dial's position for a value: trunc(100 v) within [0, maximum].
int DialPosition(float v, int maximum);
// A text field's number: its leading number, 0 when there is none.
float ReadNumberText(const char* text);
