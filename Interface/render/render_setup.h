// What Render > Setup does to the engine, without the toolkit: the check that the
// standard ray tracer and direct light estimator are there, the kernel's ray tracer
// list read and written as one, and the values of the "Render Settings" dialog read
// from the live modules and written back into them.
//
// The dialog keeps no settings of its own: the modules are the state. It reads them
// into RenderSettingsValues when it opens, keeps that reading, and on Ok writes
// only what differs from it, so a value the user never touched is never written
// (a value the widgets cannot show - a sample count of no preset, a bounce limit
// beyond their range - survives an Ok).
#pragma once

#include "core/base/xarray.h"
#include "core/base/xstring.h"
#include "core/object/object.h"

#include <cstdint>
#include <functional>

namespace Oxel {
class Kernel;
}

// --- the ray tracer list as one (an empty entry first gets a plain tracer) ---
// The value of the first tracer, in list order, that has the parameter.
bool GetRayTracerParameter(Oxel::Kernel& kernel, const x::string& path, x::any& value);
// The first non-empty choice list of the tracers.
Oxel::ValueList GetRayTracerChoices(Oxel::Kernel& kernel, const x::string& path);
// Asks every tracer; true when one accepted.
bool SetRayTracerParameter(Oxel::Kernel& kernel, const x::string& path, const x::any& value);

// --- the standard-module check ---
enum class SetupAnswer { yes, no, cancel };
// True when the dialog may open. Without an active scene: a warning and false. When
// no tracer of the list is a "Standard Ray Tracer" or the active direct light
// estimator is no "Refraction Enhanced", `ask` decides: Yes appends and activates
// the missing ones (a module the registry cannot make is a warning) and answers
// true, No true with nothing added, Cancel false.
bool CheckStandardModules(Oxel::Kernel& kernel, const std::function<SetupAnswer()>& ask);

// The estimator of the list (not the active one) that the active irradiance
// estimator's "Secondary Estimator" names; empty when there is none.
Oxel::Handle FindSecondaryEstimator(Oxel::Kernel& kernel);

// Global illumination methods, as the dialog lists them.
enum GIMethod : int {
    gi_none = 0,
    gi_photon_indirect = 1,
    gi_photon_direct = 2,
    gi_final_gathering = 3,
    gi_final_gathering_gpu = 4,
    gi_interreflection = 5,
    gi_path_tracing = 6,
    gi_method_count = 7
};
extern const char* const gi_method_texts[gi_method_count];
// "No Tracing" to "Ultra Fine": diffuse samples 0, 1, 4, ..., 16384.
constexpr int fuzzy_level_count = 9;
extern const char* const fuzzy_level_texts[fuzzy_level_count];
std::int32_t FuzzyDiffuseSamples(int level);
extern const char* const caustics_method_texts[3];

// What the dialog's widgets show, in the widgets' own ranges (a value read beyond
// one is shown clamped, as a spinner shows it).
struct RenderSettingsValues {
    // --- Ray Tracing ---
    x::array<x::string> aaMethods;  // the tracers' "Antialiasing" choices
    int aaMethod = -1;              // -1: the tracers' value is none of them
    double aaThreshold = 0.3;       // 0 to 1
    int fuzzyTracing = -1;          // a level; -1: none (the first level is shown)
    bool fuzzyCustom = false;       // the tracers' diffuse sample count is of no level: "Custom"
    x::array<x::string> softShadows;  // the direct light estimator's "Antialiasing" choices
    int softShadow = -1;
    int scatterBounces = 5;  // 0 to 100
    int diracBounces = 5;    // 0 to 100
    bool translucencies = false;
    double brightnessThreshold = 0.01;  // 0 to 1

    // --- Global Illumination ---
    int giMethod = -1;
    int causticsMethod = 0;  // 0 None, 1 Pseudo Caustics, 2 Photon Map Caustics (methods 3, 4, 6)
    std::uint32_t photonCount = 10000;
    bool lightSampling = true;  // what the Photons combo shows for method 5
    std::uint32_t gatheringRays = 200;
    float gatheringAccuracy = 0.25f;
    int shootingDepth = 5;  // 0 to 100
    bool specularities = false;
    double meshDetail = 0.0;  // 0 to 10
    int densityCount = 64;    // 1 to 10000
    int gatheringDepth = 1;   // 1 to 100
    int tracingDepth = 5;     // 0 to 100
    bool transparencies = true;
    bool reflections = true;
    bool refractions = true;
};

// The Ray Tracing tab from the tracers and the active direct light estimator.
void ReadRayTracing(Oxel::Kernel& kernel, RenderSettingsValues& values);
// The method the modules are set up for.
int DecideGIMethod(Oxel::Kernel& kernel);
// DecideGIMethod, then the values of that method's estimators, then the caustics.
void ReadGIMethod(Oxel::Kernel& kernel, RenderSettingsValues& values);
// The caustics method of values.giMethod from the modules' flags (again at every
// change of the method).
void ReadCaustics(Oxel::Kernel& kernel, RenderSettingsValues& values);
// Writes into the modules what differs between `shown` and `read` (see above). A
// new method writes its whole set-up, switching the irradiance estimator as it
// needs (from the registry when the kernel has none of that name).
void ApplyRenderSettings(Oxel::Kernel& kernel, const RenderSettingsValues& shown, const RenderSettingsValues& read);

// --- the editable combos: presets "value - name" and typed numbers ---
struct PresetItems {
    x::array<x::string> items;
    int current = -1;  // the preset of the value; -1: `text` shows it as "Custom"
    x::string text;
};
// Empty for the methods that do not use them (0, and 5 for photons, which then
// shows Off and On).
PresetItems PhotonPresets(int method, std::uint32_t photons, bool lightSampling);
PresetItems RayPresets(int method, std::uint32_t rays);
PresetItems AccuracyPresets(int method, float accuracy);

enum class TypedNumber {
    taken,    // the value was set
    unset,    // an empty text: nothing changes
    reset,    // no number: the value becomes the default, the combo is rebuilt
    refused,  // a negative, non-finite or too large number: the combo is rebuilt
};
// The most a count may be: what the estimators accept.
extern const std::uint32_t max_photon_count;
extern const std::uint32_t max_gathering_rays;
// The leading number of a combo's text ("500 - Many", "350", "1e3").
TypedNumber ReadTypedCount(const char* text, std::uint32_t most, std::uint32_t fallback, std::uint32_t& value);
// Accuracy lies in 0 to 1.
TypedNumber ReadTypedAccuracy(const char* text, float& value);
