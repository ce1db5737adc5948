// The display tone curve: how the renderer's floating-point colours become the
// colours a screen shows and an 8-bit image file stores. One record of settings
// serves the rendered-image window, the main window's small render view and every
// image the program saves (ToneMapColor is the colour callback of image saving).
//
// The record mirrors the kernel's "Simple Tone Mapping" filter, which a scene file
// may bring along; the functions at the end keep the two in step.
//
// Threads: the GUI thread writes the record; the render thread reads it while it
// saves frames. Every field is an independent word with relaxed atomic access, so
// a save while the user moves a control may mix old and new settings between
// pixels, but never reads a torn value.
#pragma once

#include "core/color/shadingcolor.h"
#include "core/image/image.h"
#include "core/object/object.h"

#include <atomic>
#include <cstdint>

namespace Oxel {
class Kernel;
}

// Tone methods as the record numbers them: the filter's Method value minus 2.
enum ToneMethod : std::int32_t {
    tone_none = -2,
    tone_gamma_correction = -1,
    tone_linear = 0,
    tone_exponential = 1,
    tone_exponential_hsv = 2,
};

struct DisplayToneRecord {
    std::atomic<std::int32_t> method{tone_none};  // any other value acts as None
    std::atomic<float> exposure{1.0f};            // factor of Gamma Correction
    std::atomic<float> gamma{1.0f};               // display gamma of Gamma Correction
    std::atomic<float> reverseGamma{2.2f};        // base of the reverse correction
    std::atomic<float> darkMultiplier{1.0f};      // "Dark" of the three colour mappings
    std::atomic<float> brightMultiplier{1.0f};    // "Bright" of the same
    std::atomic<bool> reverseCorrection{true};    // apply the reverse correction first
    std::atomic<float> displayScale{1.0f};        // 1 / the render image's weight, display only
    std::atomic<std::int32_t> reconstructionFilter{1};  // 0 none, 1 Mitchell-Netravali, 2 Catmull-Rom
    std::atomic<float> bloomAmount{0.0f};         // shown by the window; no display path reads it
};

extern DisplayToneRecord DisplayToneState;

// Set from the settings store when the main window is created: a scene without a
// tone filter gets one with Gamma Correction instead of None.
extern std::atomic<bool> applyDefaultGammaCorrection;

// The settings of one moment, read once and then applied to many pixels.
struct ToneCurve {
    std::int32_t method;
    float exposure, gamma, reverseGamma, darkMultiplier, brightMultiplier;
    bool reverseCorrection;

    static ToneCurve FromState();
    // The reverse correction, then the method's curve. No clamping: callers clamp.
    x::rgbf Map(x::rgbf colour) const;
};

// The tone curve of one colour with the current settings; the colour callback of
// the kernel's image saving. displayScale is not applied.
x::shading_color ToneMapColor(const x::shading_color& colour);

// A render-image pixel for display: scaled by displayScale (given), then the curve.
inline x::rgbf ToneMapPixel(const ToneCurve& curve, float scale, const x::rgbf& pixel) {
    return curve.Map({pixel.r * scale, pixel.g * scale, pixel.b * scale});
}

struct HSVColor {
    float h, s, v;  // hue in degrees [0, 360), -1 for black; saturation; value
};
HSVColor RGBToHSV(const x::rgbf& colour);

// --- the kernel's tone filter ---

// Copies the filter's values into the record (method = Method - 2).
void ReadToneStateFrom(Oxel::Object& filter);
// Writes the record into the filter (Method = method + 2, ...).
void WriteToneStateTo(Oxel::Object& filter);

// Finds the kernel's first "Simple Tone Mapping" filter (an empty slot on the way
// is first given a default filter) and makes `filter` a share of it; without one,
// makes a new filter through the kernel's registry, appends it to the filter list
// (the first filter becomes active when none is) and, when
// applyDefaultGammaCorrection is set, gives it Gamma Correction. Either way the
// record is loaded from the filter and reconstructionFilter becomes 1. A registry
// that has no such module leaves `filter` empty and the record at the new
// filter's settings. Answers whether `filter` holds a filter.
//
// With screen_only a filter made here serves the screen and the 8-bit files alone
// and stays out of the kernel's list: the ray tracers take the filters the scene
// brought, as the engine's own scripts do, so that a scene without one renders its
// colours as they stand rather than decoded by the curve's reverse correction.
bool InstallToneFilter(Oxel::Kernel& kernel, Oxel::Handle& filter, bool screen_only = false);
