/*
 * Moves render settings between the kernel's live modules and a RenderSettingsValues, and supplies
 * the preset lists and number parsing for the values a user can type. ReadRayTracing and
 * ReadGIMethod fill such a struct; ApplyRenderSettings takes an edited one plus the one as read,
 * and compares them to decide what to write. Ray tracer values go through three helpers that walk
 * the whole tracer list, while global illumination values live in the active irradiance estimator
 * and, for some methods, in a second estimator which the active one refers to by name. Reading is
 * not free of side effects: empty list entries are filled with plain objects on the way.
 */
#include "Interface/render/render_setup.h"

#include "Interface/common/c_numbers.h"
#include "Interface/common/language.h"
#include "core/kinds/render/direct_light_estimator.h"
#include "core/kinds/render/irradiance_estimator.h"
#include "core/kinds/render/ray_tracer.h"
#include "engine/kernel/kernel.h"
#include "modules/irradiance-estimators/final_gathering.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The gi_ method numbers are tested as ranges further down (above gi_none, below gi_path_tracing,
// up to gi_final_gathering_gpu), so a new method has to be placed with those tests in mind and not
// simply appended.
const char* const gi_method_texts[gi_method_count] = {"None",
                                                      "Photon Mapping (Indirect)",
                                                      "Photon Mapping (Direct+Indirect)",
                                                      "Photon Mapping + Final Gathering (SW)",
                                                      "Photon Mapping + Final Gathering (GPU)",
                                                      "Diffuse Interreflection",
                                                      "Path Tracing"};
// The position is the level handed to FuzzyDiffuseSamples: "No Tracing" is level 0 with 0 samples,
// "Ultra Fine" is level 8 with 16384.
const char* const fuzzy_level_texts[fuzzy_level_count] = {"No Tracing", "Lowest", "Lower", "Low",       "Medium",
                                                          "High",       "Higher", "Fine",  "Ultra Fine"};
// The position is causticsMethod: 1 stands for the "PseudoCaustics" flag of the direct light
// estimator, 2 for the caustics flag of a photon estimator.
const char* const caustics_method_texts[3] = {"None", "Pseudo Caustics", "Photon Map Caustics"};

// "Samples per Light" is an Integer: no more photons than it holds.
const std::uint32_t max_photon_count = std::uint32_t(std::numeric_limits<std::int32_t>::max());
const std::uint32_t max_gathering_rays = std::uint32_t(x::TabelionIrradianceCaching::max_gathering_rays);

// The count quadruples with the level: 1 gives 1, 2 gives 4, 3 gives 16, 4 gives 64. Being powers
// of four, the counts have whole square roots, which ApplyRenderSettings uses for the specular
// samples.
std::int32_t FuzzyDiffuseSamples(int level) { return level <= 0 ? 0 : std::int32_t(1) << (2 * (level - 1)); }

namespace {

using Kernel = Oxel::Kernel;

// One type serves counts and accuracies; a double holds the whole numbers used here exactly, so
// counts can be compared with ==.
struct Preset {
    double value;
    const char* name;
};
// The function presets takes a reference to an array of exactly six entries, so adding or removing
// one here means changing its loops as well.
const Preset photon_presets[] = {{500, "Very Few"},      {2000, "Few"},        {10000, "Moderate"},
                                 {100000, "Many"},       {1000000, "Very Many"}, {10000000, "A Lot"}};
const Preset ray_presets[] = {{80, "Few"},        {200, "Moderate"}, {500, "Many"},
                              {900, "Very Many"}, {1600, "A Lot"},   {2500, "Huge"}};
// The zero entry has to stay last: presets compares the first five in one loop and tests for zero
// separately at index 5.
const Preset accuracy_presets[] = {{0.5, "Coarse"},    {0.25, "Moderate"}, {0.15, "Good"},
                                   {0.1, "Very Good"}, {0.05, "Fine"},     {0.0, "Perfect"}};
// Shown in place of the numbers of accuracy_presets, index by index, so the two arrays must be
// kept in the same order.
const char* const accuracy_texts[] = {"0.5", "0.25", "0.15", "0.1", "0.05", "0.0"};

x::string text_of(const std::string& s) { return x::string(s.c_str()); }

// --- values as the dialog reads them (a wrapped value is followed first) ---
double number(x::any v) {
    v.dereference();
    switch (v.get_type()) {
        case x::value_type::integer: return v.get_integer();
        case x::value_type::real: return v.get_real();
        case x::value_type::boolean: return v.get_bool() ? 1.0 : 0.0;
        default: return 0.0;
    }
}
// Numbers count as true when they are not zero; a value of another type, such as a string, counts
// as false.
bool flag(x::any v) {
    v.dereference();
    switch (v.get_type()) {
        case x::value_type::boolean: return v.get_bool();
        case x::value_type::integer: return v.get_integer() != 0;
        case x::value_type::real: return v.get_real() != 0.0f;
        default: return false;
    }
}
bool read_path(Oxel::Object& o, const char* path, x::any& v) {
    if (!o.GetParameterByPath(x::string(path), v, nullptr)) return false;
    v.dereference();
    return true;
}
// The value when the object has the parameter with that type.
bool read_typed(Oxel::Object& o, const char* path, std::int32_t type, x::any& v) {
    // On a type mismatch the answer is false although v has already been overwritten, so callers
    // must not use v after a false.
    return read_path(o, path, v) && v.get_type() == type;
}
// A parameter the object does not have reads as false, the same as one that is switched off.
bool flag_of(Oxel::Object& o, const char* path) {
    x::any v;
    return read_path(o, path, v) && flag(v);
}
bool tracer_value(Kernel& k, const char* path, x::any& v) {
    if (!GetRayTracerParameter(k, x::string(path), v)) return false;
    v.dereference();
    return true;
}
int clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

template <class T>
void give_plain(Oxel::Handle& entry) {
    // Lists may hold empty handles, and calling through one would fail. The entry is a reference,
    // so the new object stays in the list; an entry that already holds an object is left alone.
    if (!entry.empty()) return;
    x::iconnector<T> made;
    made.get_or_create();
    entry = made;
}

// Both helpers create an object when the active entry is empty, so merely asking a question
// through them can change the kernel. Use GetActive where an empty entry should stay empty.
Oxel::Object& active_direct_light(Kernel& k) { return *k.GetActiveDirectLightEstimatorHandle()->get_or_create(); }
Oxel::Object& active_irradiance(Kernel& k) { return *k.GetActiveIrradianceEstimatorHandle()->get_or_create(); }

// Appends a new module of the registry to a list and makes it the list's active entry.
bool add_active_module(Kernel& k, Kernel::List list, const char* name, int type) {
    // The registry answers -1 for an unknown name; that and a module that cannot be made both end
    // in the warning and false, with the list untouched.
    const int index = k.GetLinker().FindModule(x::string(name), type);
    Oxel::Object* made = index == -1 ? nullptr : k.NewModule(index);
    if (!made) {
        k.GetLog().write("Warning: Could not add module '").write(name).write("'\n");
        return false;
    }
    const Oxel::Handle handle = Oxel::Handle::owning(made);
    k.GetList(list).push_back(handle);
    k.ActivateFirstIfNone(list);
    k.SetActive(list, handle);
    return true;
}

// A new estimator of the registry at the end of the list, not made active.
Oxel::Handle append_estimator(Kernel& k, const char* name) {
    // Unlike add_active_module this logs nothing: an empty handle is the only sign of failure, and
    // callers test for it.
    const int index = k.GetLinker().FindModule(x::string(name), Oxel::type_irradiance_estimator);
    Oxel::Object* made = index == -1 ? nullptr : k.NewModule(index);
    if (!made) return Oxel::Handle();
    const Oxel::Handle handle = Oxel::Handle::owning(made);
    k.GetList(Kernel::irradiance_estimators).push_back(handle);
    k.ActivateFirstIfNone(Kernel::irradiance_estimators);
    return handle;
}

// The active irradiance estimator of that module name: the active one, else the
// first of the list, else a new one of the registry. None empties the active entry.
bool activate_irradiance_estimator(Kernel& k, const char* name) {
    const Oxel::Handle active = k.GetActive(Kernel::irradiance_estimators);
    if (!active.empty() && active->GetModuleName() == name) return true;
    for (Oxel::Handle& entry : k.GetList(Kernel::irradiance_estimators)) {
        give_plain<Oxel::IrradianceEstimator>(entry);
        if (entry->GetModuleName() == name) {
            k.SetActive(Kernel::irradiance_estimators, entry);
            return true;
        }
    }
    // When nothing could be made, the empty handle clears the active entry, and the false returned
    // makes ApplyRenderSettings carry on as if the method were gi_none.
    const Oxel::Handle made = append_estimator(k, name);
    k.SetActive(Kernel::irradiance_estimators, made);
    return !made.empty();
}

// Works on any estimator with photon parameters: the active one for the photon methods, the
// secondary one behind final gathering. A parameter that is missing leaves the field of v as it
// was.
void read_shooting(Oxel::Object& e, RenderSettingsValues& v) {
    x::any a;
    if (read_path(e, "Max Photon Tracing Depth", a)) v.shootingDepth = clamp(a.get_integer(), 0, 100);
    if (read_typed(e, "Samples per Light", x::value_type::integer, a)) v.photonCount = std::uint32_t(a.get_integer());
    if (read_typed(e, "./Final Gathering/Caustic Count", x::value_type::integer, a))
        v.densityCount = clamp(a.get_integer(), 1, 10000);
    // A sample count is reduced to on or off here, and written back as 1 or 0. A count of 4
    // therefore survives as long as neither the check nor the method changes.
    if (read_typed(e, "./Sampling Criteria/Specular Samples", x::value_type::integer, a))
        v.specularities = a.get_integer() != 0;
    if (read_typed(e, "Mesh Detail", x::value_type::real, a)) v.meshDetail = clamp(double(a.get_real()), 0.0, 10.0);
}

// With lightSampling false the flag in v keeps its value; final gathering reads the module that
// way, interreflection reads the flag too.
void read_interreflection(Oxel::Object& e, RenderSettingsValues& v, bool lightSampling) {
    x::any a;
    if (read_typed(e, "Max Recursion Depth", x::value_type::integer, a)) v.gatheringDepth = clamp(a.get_integer(), 1, 100);
    if (lightSampling && read_typed(e, "Light Sampling", x::value_type::boolean, a)) v.lightSampling = a.get_bool();
    if (read_typed(e, "Final Gathering Rays", x::value_type::integer, a)) v.gatheringRays = std::uint32_t(a.get_integer());
    if (read_typed(e, "Accuracy", x::value_type::real, a)) v.gatheringAccuracy = a.get_real();
    if (read_typed(e, "Max Ray Tracing Depth", x::value_type::integer, a)) v.tracingDepth = clamp(a.get_integer(), 0, 100);
    if (read_typed(e, "./Tracing Criteria/Trace Transparencies", x::value_type::boolean, a)) v.transparencies = a.get_bool();
    if (read_typed(e, "./Tracing Criteria/Trace Reflections", x::value_type::boolean, a)) v.reflections = a.get_bool();
    if (read_typed(e, "./Tracing Criteria/Trace Refractions", x::value_type::boolean, a)) v.refractions = a.get_bool();
}

void read_global_illumination(Kernel& k, RenderSettingsValues& v) {
    // The depths get their defaults before the early return, so they are defined even when no
    // estimator is read, as with gi_none and path tracing.
    v.gatheringDepth = 1;
    v.tracingDepth = 5;
    v.shootingDepth = 5;
    const int m = v.giMethod;
    const Oxel::Handle active = k.GetActive(Kernel::irradiance_estimators);
    if (active.empty() || m <= gi_none || m >= gi_path_tracing) return;
    const x::string module = active->GetModuleName();
    // Final gathering can come from two set-ups, so the module name decides and not the method
    // alone. A "Density Estimation" module holds photon and gathering values together; with
    // "Diffuse Interreflection" the rays come from the active estimator and the photon values from
    // the secondary one.
    if (m <= gi_final_gathering_gpu && module == "Density Estimation") {
        read_shooting(*active, v);
        x::any a;
        if (read_typed(*active, "./Final Gathering/Final Gathering Rays", x::value_type::integer, a))
            v.gatheringRays = std::uint32_t(a.get_integer());
        if (read_typed(*active, "./Final Gathering/Accuracy", x::value_type::real, a)) v.gatheringAccuracy = a.get_real();
        return;
    }
    if (module != "Diffuse Interreflection") return;
    if (m == gi_final_gathering) {
        read_interreflection(*active, v, false);
        const Oxel::Handle secondary = FindSecondaryEstimator(k);
        if (!secondary.empty()) read_shooting(*secondary, v);
    } else if (m == gi_interreflection) {
        read_interreflection(*active, v, true);
    }
}

// One write of the Ok step, made only when it is due.
struct Writer {
    // A plain pointer that owns nothing: a Writer may be used only while a handle or the kernel's
    // list keeps the object alive.
    Oxel::Object* object;
    void operator()(bool due, const char* path, const x::any& value) const {
        if (due) object->SetParameterByPath(x::string(path), value, nullptr);
    }
};

}  // namespace

// --- the ray tracer list ---

bool GetRayTracerParameter(Kernel& kernel, const x::string& path, x::any& value) {
    // The first tracer in list order that knows the path answers. If tracers hold different
    // values, those of the later ones are not seen here, yet SetRayTracerParameter writes to them
    // too.
    for (Oxel::Handle& tracer : kernel.GetList(Kernel::ray_tracers)) {
        give_plain<Oxel::RayTracer>(tracer);
        if (tracer->GetParameterByPath(path, value, nullptr)) return true;
    }
    return false;
}

Oxel::ValueList GetRayTracerChoices(Kernel& kernel, const x::string& path) {
    for (Oxel::Handle& tracer : kernel.GetList(Kernel::ray_tracers)) {
        give_plain<Oxel::RayTracer>(tracer);
        Oxel::ValueList choices = tracer->GetParameterChoicesByPath(path, nullptr);
        if (!choices.empty()) return choices;
    }
    return Oxel::ValueList();
}

bool SetRayTracerParameter(Kernel& kernel, const x::string& path, const x::any& value) {
    bool accepted = false;
    for (Oxel::Handle& tracer : kernel.GetList(Kernel::ray_tracers)) {
        give_plain<Oxel::RayTracer>(tracer);
        // The call has to stand to the left of ||. The other way round, the first tracer that
        // accepts the value would short-circuit the expression and the rest would never be
        // written.
        accepted = tracer->SetParameterByPath(path, value, nullptr) || accepted;
    }
    return accepted;
}

// --- the standard-module check ---

bool CheckStandardModules(Kernel& kernel, const std::function<SetupAnswer()>& ask) {
    // Without a scene the answer is false and the question is never put.
    if (kernel.ActiveScene().empty()) {
        kernel.GetLog().write("Warning: Active scene is null\n");
        return false;
    }
    // The two checks differ: the direct light estimator has to be the active one, while a standard
    // ray tracer counts wherever it is in the list.
    const bool estimator = active_direct_light(kernel).GetModuleName() == "Refraction Enhanced";
    bool tracer = false;
    for (Oxel::Handle& entry : kernel.GetList(Kernel::ray_tracers)) {
        give_plain<Oxel::RayTracer>(entry);
        tracer = tracer || entry->GetModuleName() == "Standard Ray Tracer";
    }
    if (estimator && tracer) return true;
    switch (ask()) {
        case SetupAnswer::cancel: return false;
        // "No" still answers true, so the caller goes on with the modules as they are; only
        // "cancel" stops it.
        case SetupAnswer::no: return true;
        case SetupAnswer::yes: break;
    }
    if (!tracer) add_active_module(kernel, Kernel::ray_tracers, "Standard Ray Tracer", Oxel::type_ray_tracer);
    if (!estimator)
        add_active_module(kernel, Kernel::direct_light_estimators, "Refraction Enhanced",
                          Oxel::type_direct_light_estimator);
    return true;
}

// The link between the two estimators is a name stored in the active one, looked up anew on each
// call. An empty handle covers every way it can fail: no active estimator, no such parameter, an
// empty name, or a name that no other entry has.
Oxel::Handle FindSecondaryEstimator(Kernel& kernel) {
    const Oxel::Handle active = kernel.GetActive(Kernel::irradiance_estimators);
    if (active.empty()) return Oxel::Handle();
    x::any name;
    if (!active->GetParameter(x::string("Secondary Estimator"), name, nullptr)) return Oxel::Handle();
    name.dereference();
    if (name.get_type() != x::value_type::string || name.get_string().empty()) return Oxel::Handle();
    for (Oxel::Handle& entry : kernel.GetList(Kernel::irradiance_estimators)) {
        // Entries are compared by block, that is by identity, so an active estimator carrying the
        // sought name itself is never returned as its own secondary.
        if (!entry.empty() && entry.block() == active.block()) continue;
        give_plain<Oxel::IrradianceEstimator>(entry);
        if (entry->HasName(name.get_string())) return entry;
    }
    return Oxel::Handle();
}

// --- reading ---

void ReadRayTracing(Kernel& k, RenderSettingsValues& v) {
    x::any a;
    v.aaMethods = x::array<x::string>();
    for (x::any choice : GetRayTracerChoices(k, x::string("Antialiasing"))) {
        choice.dereference();
        if (choice.get_type() == x::value_type::string) v.aaMethods.push_back(choice.get_string());
    }
    // -1 means that the current value is not among the choices or could not be read;
    // ApplyRenderSettings writes the method only for an index of 0 or more.
    v.aaMethod = -1;
    if (tracer_value(k, "Antialiasing", a) && a.get_type() == x::value_type::string)
        for (std::size_t i = 0; i < v.aaMethods.size(); ++i)
            if (v.aaMethods[i] == a.get_string()) v.aaMethod = int(i);

    // Three outcomes: a count of 64 is level 4; a count of 50 fits no level and gives -1 with
    // fuzzyCustom set; a missing or non-integer parameter gives -1 with fuzzyCustom clear.
    v.fuzzyTracing = -1;
    v.fuzzyCustom = false;
    if (tracer_value(k, "./Sampling Criteria/Diffuse Samples", a) && a.get_type() == x::value_type::integer) {
        for (int level = 0; level < fuzzy_level_count; ++level)
            if (FuzzyDiffuseSamples(level) == a.get_integer()) v.fuzzyTracing = level;
        v.fuzzyCustom = v.fuzzyTracing < 0;
    }

    Oxel::Object& shadows = active_direct_light(k);
    // These texts are needed again after reading: ApplyRenderSettings writes the chosen string
    // straight from this array, whereas the antialiasing choices are asked of the tracers once
    // more.
    v.softShadows = x::array<x::string>();
    for (x::any choice : shadows.GetParameterChoicesByPath(x::string("Antialiasing"), nullptr)) {
        choice.dereference();
        if (choice.get_type() == x::value_type::string) v.softShadows.push_back(choice.get_string());
    }
    v.softShadow = -1;
    if (shadows.GetParameter(x::string("Antialiasing"), a, nullptr)) {
        a.dereference();
        if (a.get_type() == x::value_type::string)
            for (std::size_t i = 0; i < v.softShadows.size(); ++i)
                if (v.softShadows[i] == a.get_string()) v.softShadow = int(i);
    }

    v.aaThreshold = clamp(tracer_value(k, "Antialiasing Threshold", a) ? number(a) : 0.3, 0.0, 1.0);
    v.scatterBounces = clamp(tracer_value(k, "Max Scatter Bounces", a) ? a.get_integer() : 5, 0, 100);
    v.diracBounces = clamp(tracer_value(k, "Max Dirac Bounces", a) ? a.get_integer() : 5, 0, 100);
    // Equal counts are taken as one common depth, so the tracer's overall depth replaces both.
    // This mirrors the write in ApplyRenderSettings, which stores the plain count as the depth
    // when the two agree. Two missing parameters also land here, both having defaulted to 5.
    if (v.scatterBounces == v.diracBounces && tracer_value(k, "Max Ray Tracing Depth", a))
        v.scatterBounces = v.diracBounces = clamp(a.get_integer(), 0, 100);
    v.translucencies = tracer_value(k, "./Sampling Criteria/Trace Translucencies", a) && flag(a);
    v.brightnessThreshold = clamp(tracer_value(k, "Brightness Threshold", a) ? number(a) : 0.01, 0.0, 1.0);
}

// Works the method out from the flags that ApplyRenderSettings sets, so a change to one side needs
// the same change in the other.
int DecideGIMethod(Kernel& k) {
    x::any a;
    // Path tracing is a matter of the ray tracers and is tested first, so it wins over whatever
    // estimator is active. Tracing diffusers with 0 diffuse samples does not count as path
    // tracing.
    if (tracer_value(k, "./Sampling Criteria/Trace Diffusers", a) && flag(a) &&
        tracer_value(k, "./Sampling Criteria/Diffuse Samples", a) && a.get_integer() > 0)
        return gi_path_tracing;
    const Oxel::Handle active = k.GetActive(Kernel::irradiance_estimators);
    if (active.empty()) return gi_none;
    const x::string module = active->GetModuleName();
    if (module == "Density Estimation") {
        if (flag_of(*active, "Final Gathering"))
            return flag_of(*active, "./Final Gathering/Hardware Rendering") ? gi_final_gathering_gpu : gi_final_gathering;
        return flag_of(*active, "Direct Lighting") ? gi_photon_direct : gi_photon_indirect;
    }
    if (module == "Diffuse Interreflection") {
        // A name that is set is enough for final gathering; whether an estimator of that name
        // exists is not looked at here.
        if (active->GetParameter(x::string("Secondary Estimator"), a, nullptr)) {
            a.dereference();
            if (a.get_type() == x::value_type::string && !a.get_string().empty()) return gi_final_gathering;
        }
        return gi_interreflection;
    }
    return gi_none;
}

void ReadGIMethod(Kernel& k, RenderSettingsValues& v) {
    // The method has to be decided first, because both calls that follow branch on v.giMethod.
    v.giMethod = DecideGIMethod(k);
    read_global_illumination(k, v);
    ReadCaustics(k, v);
}

// Expects v.giMethod to be set. Photon map caustics take precedence: if the photon estimator has
// them on, the pseudo caustics flag is not even asked.
void ReadCaustics(Kernel& k, RenderSettingsValues& v) {
    v.causticsMethod = 0;
    const int m = v.giMethod;
    if (m == gi_final_gathering || m == gi_final_gathering_gpu || m == gi_path_tracing) {
        Oxel::Handle photons;
        if (m == gi_final_gathering_gpu) {
            // Only the warning: a missing estimator answers nothing, and none is made.
            photons = *k.GetActiveIrradianceEstimatorHandle();
        } else {
            // For final gathering and path tracing the caustics flag belongs to the secondary
            // estimator; the GPU method keeps it in the active one.
            photons = FindSecondaryEstimator(k);
        }
        if (!photons.empty() && flag_of(*photons, "./Final Gathering/Caustics")) {
            v.causticsMethod = 2;
            return;
        }
    }
    if (flag_of(active_direct_light(k), "PseudoCaustics")) v.causticsMethod = 1;
}

// --- applying ---

void ApplyRenderSettings(Kernel& k, const RenderSettingsValues& v, const RenderSettingsValues& read) {
    // Ray tracers: each value the user changed.
    const auto tracers = [&k](bool due, const char* path, const x::any& value) {
        if (due) SetRayTracerParameter(k, x::string(path), value);
    };
    if (v.aaMethod != read.aaMethod && v.aaMethod >= 0) {
        const Oxel::ValueList choices = GetRayTracerChoices(k, x::string("Antialiasing"));
        if (std::size_t(v.aaMethod) < choices.size()) SetRayTracerParameter(k, x::string("Antialiasing"), choices[v.aaMethod]);
    }
    // The threshold goes out only with a method beyond the first in the list; with index 0 or no
    // known method, a changed threshold is not written.
    tracers(v.aaThreshold != read.aaThreshold && v.aaMethod > 0, "Antialiasing Threshold", x::any(float(v.aaThreshold)));
    const int s = v.scatterBounces, d = v.diracBounces;
    const bool bounces = s != read.scatterBounces || d != read.diracBounces;
    // The depth depends on both counts, so a change to either rewrites it. Counts of 5 and 5 give
    // a depth of 5; 3 and 5 give 3 + 5 + 1 = 9.
    tracers(bounces, "Max Ray Tracing Depth", x::any(s == d ? s : s + d + 1));
    tracers(s != read.scatterBounces, "Max Scatter Bounces", x::any(s));
    tracers(d != read.diracBounces, "Max Dirac Bounces", x::any(d));
    tracers(v.translucencies != read.translucencies, "./Sampling Criteria/Trace Translucencies", x::any(v.translucencies));
    tracers(v.brightnessThreshold != read.brightnessThreshold, "Brightness Threshold",
            x::any(float(v.brightnessThreshold)));
    // A custom count has level -1 and is skipped, so a number set elsewhere is kept until the user
    // picks a level.
    if (v.fuzzyTracing != read.fuzzyTracing && v.fuzzyTracing >= 0 && v.fuzzyTracing < fuzzy_level_count) {
        const std::int32_t diffuse = FuzzyDiffuseSamples(v.fuzzyTracing);
        SetRayTracerParameter(k, x::string("./Sampling Criteria/Diffuse Samples"), x::any(int(diffuse)));
        // The specular count is the square root of the diffuse one: level 4 writes 64 and 8, level
        // 1 writes 1 and 1, level 0 writes 0 to both.
        SetRayTracerParameter(k, x::string("./Sampling Criteria/Specular Samples"),
                              x::any(int(std::sqrt(double(diffuse)))));
    }

    // Global illumination: a new method writes its whole set-up, the same method
    // what changed.
    int g = v.giMethod;
    const int c = v.causticsMethod;
    const bool method = g != read.giMethod;
    const bool caustics = method || c != read.causticsMethod;
    // After a change of method, values equal to the ones read are still due, because they may now
    // go to a different estimator that never held them.
    const auto due = [method](bool changed) { return method || changed; };
    const bool photons = due(v.photonCount != read.photonCount), rays = due(v.gatheringRays != read.gatheringRays),
               accuracy = due(v.gatheringAccuracy != read.gatheringAccuracy),
               shooting = due(v.shootingDepth != read.shootingDepth),
               specular = due(v.specularities != read.specularities), count = due(v.densityCount != read.densityCount),
               detail = due(v.meshDetail != read.meshDetail);
    // Guards the whole estimator step: if nothing on the global illumination side changed, no
    // estimator is activated, created or written.
    const bool gi_changed = method || caustics || photons || rays || accuracy || shooting || specular || count ||
                            detail || v.lightSampling != read.lightSampling || v.gatheringDepth != read.gatheringDepth ||
                            v.tracingDepth != read.tracingDepth || v.transparencies != read.transparencies ||
                            v.reflections != read.reflections || v.refractions != read.refractions;
    // Leaving path tracing writes false here; otherwise DecideGIMethod would go on reporting path
    // tracing whatever the estimators say.
    tracers(method, "./Sampling Criteria/Trace Diffusers", x::any(g == gi_path_tracing));
    // Comes after the write of the user's own translucency setting on purpose of order: a switch
    // to path tracing ends with translucencies on, even if the check was off.
    tracers(method && g == gi_path_tracing, "./Sampling Criteria/Trace Translucencies", x::any(true));

    // The active estimator is looked up when the lambda runs, not when it is defined, so it must
    // be called after the right one has been activated.
    const auto interreflection = [&] {
        const Writer w{&active_irradiance(k)};
        w(due(v.lightSampling != read.lightSampling), "Light Sampling", x::any(v.lightSampling));
        w(due(v.gatheringDepth != read.gatheringDepth), "Max Recursion Depth", x::any(v.gatheringDepth));
        w(rays, "Final Gathering Rays", x::any(int(v.gatheringRays)));
        w(accuracy, "Accuracy", x::any(v.gatheringAccuracy));
        w(due(v.tracingDepth != read.tracingDepth), "Max Ray Tracing Depth", x::any(v.tracingDepth));
        w(due(v.transparencies != read.transparencies), "./Tracing Criteria/Trace Transparencies",
          x::any(v.transparencies));
        w(due(v.reflections != read.reflections), "./Tracing Criteria/Trace Reflections", x::any(v.reflections));
        w(due(v.refractions != read.refractions), "./Tracing Criteria/Trace Refractions", x::any(v.refractions));
    };
    // The photon estimator behind final gathering; a fresh one takes every value.
    const auto secondary = [&](bool fresh) {
        // Found through the name in the active estimator, so the link has to be written before
        // this runs; without a secondary estimator nothing happens.
        const Oxel::Handle found = FindSecondaryEstimator(k);
        if (found.empty()) return;
        const Writer w{found.get()};
        const auto now = [fresh](bool d) { return fresh || d; };
        w(now(method), "Direct Lighting", x::any(true));
        w(now(photons), "Samples per Light", x::any(int(v.photonCount)));
        w(now(shooting), "Max Photon Tracing Depth", x::any(v.shootingDepth));
        w(now(accuracy), "./Final Gathering/Accuracy", x::any(v.gatheringAccuracy));
        w(now(method), "Final Gathering", x::any(false));
        w(now(caustics), "./Final Gathering/Caustics", x::any(c == 2));
        w(now(specular), "./Sampling Criteria/Specular Samples", x::any(v.specularities ? 1 : 0));
        w(now(count), "./Final Gathering/Caustic Count", x::any(v.densityCount));
        w(now(detail), "Mesh Detail", x::any(float(v.meshDetail)));
    };

    if (gi_changed && g == gi_path_tracing) {
        interreflection();
        secondary(false);
    } else if (method && g == gi_none) {
        // Only the active entry is emptied; the estimators stay in the list, where a later change
        // of method can find them again.
        k.SetActive(Kernel::irradiance_estimators, Oxel::Handle());
    } else if (gi_changed && g > gi_none && g < gi_path_tracing) {
        // Final gathering and interreflection run on "Diffuse Interreflection", the other methods
        // in this range on "Density Estimation". A scene read as final gathering from a "Density
        // Estimation" module thus moves to the interreflection module as soon as one of these
        // values changes.
        const bool interreflects = g == gi_final_gathering || g == gi_interreflection;
        if (!activate_irradiance_estimator(k, interreflects ? "Diffuse Interreflection" : "Density Estimation")) {
            // The failed activation has already cleared the active entry; g follows it so that the
            // direct light step below acts on the method really in force.
            g = gi_none;
        } else if (g == gi_interreflection) {
            if (method) active_irradiance(k).SetParameter(x::string("Secondary Estimator"), x::any(""), nullptr);
            interreflection();
        } else if (g == gi_final_gathering) {
            bool fresh = false;
            if (FindSecondaryEstimator(k).empty()) {
                const Oxel::Handle active = k.GetActive(Kernel::irradiance_estimators);
                Oxel::Handle other;
                // An estimator already in the list is preferred as the secondary: the first entry
                // that is not the active one is taken, and a new one is appended only if there is
                // none.
                for (Oxel::Handle& entry : k.GetList(Kernel::irradiance_estimators))
                    if (entry.block() != active.block()) {
                        give_plain<Oxel::IrradianceEstimator>(entry);
                        other = entry;
                        break;
                    }
                if (other.empty()) other = append_estimator(k, "Density Estimation");
                if (other.empty()) {
                    // Final gathering cannot work without a photon estimator, so the method falls
                    // back to none as a whole and does not stay half set up.
                    k.SetActive(Kernel::irradiance_estimators, Oxel::Handle());
                    g = gi_none;
                } else {
                    // Stores the name that FindSecondaryEstimator looks for. The newly linked
                    // estimator may hold quite different settings, hence fresh, which makes every
                    // value due.
                    active->SetParameter(x::string("Secondary Estimator"), x::any(other->GetName()), nullptr);
                    fresh = true;
                }
            }
            if (g != gi_none) {
                interreflection();
                secondary(fresh);
            }
        } else {
            const Writer w{&active_irradiance(k)};
            if (g == gi_final_gathering_gpu) {
                w(method, "Final Gathering", x::any(true));
                w(rays, "./Final Gathering/Final Gathering Rays", x::any(int(v.gatheringRays)));
                w(accuracy, "./Final Gathering/Accuracy", x::any(v.gatheringAccuracy));
                w(method, "./Final Gathering/Hardware Rendering", x::any(true));
                w(caustics, "./Final Gathering/Caustics", x::any(c == 2));
            } else {
                // This flag is what tells the two photon methods apart when DecideGIMethod reads
                // the module back.
                w(method, "Direct Lighting", x::any(g == gi_photon_direct));
                w(caustics, "./Final Gathering/Caustics", x::any(c == 2));
                w(method, "Final Gathering", x::any(false));
            }
            w(photons, "Samples per Light", x::any(int(v.photonCount)));
            w(shooting, "Max Photon Tracing Depth", x::any(v.shootingDepth));
            w(specular, "./Sampling Criteria/Specular Samples", x::any(v.specularities ? 1 : 0));
            w(count, "./Final Gathering/Caustic Count", x::any(v.densityCount));
            w(detail, "Mesh Detail", x::any(float(v.meshDetail)));
        }
    }

    // The direct light estimator.
    const bool shadows = v.softShadow != read.softShadow && v.softShadow >= 0 &&
                         std::size_t(v.softShadow) < v.softShadows.size();
    // Leaves before active_direct_light is called, since that would create an estimator in an
    // empty entry just to write nothing.
    if (!method && !caustics && !shadows) return;
    const Writer w{&active_direct_light(k)};
    // Direct lighting is switched off for the photon method that covers it. The test uses g and
    // not v.giMethod, so after a fallback to none the estimator is enabled.
    w(method, "Enabled", x::any(g != gi_photon_direct));
    w(caustics, "PseudoCaustics", x::any(c == 1));
    if (shadows) w(true, "Antialiasing", x::any(v.softShadows[v.softShadow]));
}

// --- presets and typed numbers ---

namespace {

// Builds six items of the form "500 - Very Few" and marks the one that fits. A count of 10000
// selects index 2; 3000 fits none, so current stays negative and text carries "3000 - " with the
// word for custom.
PresetItems presets(const Preset (&list)[6], double value, bool counts) {
    PresetItems out;
    for (int i = 0; i < 6; ++i) {
        const std::string shown =
            counts ? std::to_string(std::uint64_t(list[i].value)) : std::string(accuracy_texts[i]);
        out.items.push_back(text_of(shown + " - " + list[i].name));
    }
    const std::string custom = GetLanguageString(RS_CUSTOM);
    if (counts) {
        for (int i = 0; i < 6; ++i)
            if (list[i].value == value) out.current = i;
        if (out.current < 0) out.text = text_of(std::to_string(std::uint64_t(value)) + " - " + custom);
    } else {
        // The accuracy comes from a float, and 0.15 as a float is not equal to 0.15 as a double,
        // so an exact comparison would miss the preset; a margin of 0.0001 catches it.
        for (int i = 0; i < 5 && out.current < 0; ++i)
            if (std::fabs(value - list[i].value) < 0.0001) out.current = i;
        if (out.current < 0 && std::fabs(value) < 0.0001) out.current = 5;
        if (out.current < 0) out.text = text_of(FormatNumberC("%f", value) + " - " + custom);
    }
    return out;
}

bool uses_gathering(int method) { return method >= 1 && method < gi_method_count; }

// Shares only its name with the parameter reader above. The value changes for "taken" alone; what
// the other results mean for it is left to the two callers.
TypedNumber read_typed(const char* text, double most, double& value) {
    while (*text == ' ' || *text == '\t') ++text;
    if (!*text) return TypedNumber::unset;
    char* end = nullptr;
    // What follows the number is not examined, so an item's full text such as "500 - Very Few" is
    // accepted as 500.
    const double number = ReadNumberC(text, &end);
    if (end == text) return TypedNumber::reset;
    // Infinities and not-a-number are refused together with negative numbers and those above the
    // limit, which keeps the conversions in the callers within range.
    if (!std::isfinite(number) || number < 0 || number > most) return TypedNumber::refused;
    value = number;
    return TypedNumber::taken;
}

}  // namespace

PresetItems PhotonPresets(int method, std::uint32_t photons, bool lightSampling) {
    // Interreflection on its own uses no photons, so the same combo offers light sampling off and
    // on instead; current is then 0 or 1 and not a photon preset.
    if (method == gi_interreflection) {
        PresetItems out;
        out.items.push_back(GetLanguageEntry(RS_LSOFF));
        out.items.push_back(GetLanguageEntry(RS_LSON));
        out.current = lightSampling ? 1 : 0;
        return out;
    }
    return uses_gathering(method) ? presets(photon_presets, photons, true) : PresetItems();
}

PresetItems RayPresets(int method, std::uint32_t rays) {
    return uses_gathering(method) ? presets(ray_presets, rays, true) : PresetItems();
}

PresetItems AccuracyPresets(int method, float accuracy) {
    return uses_gathering(method) ? presets(accuracy_presets, accuracy, false) : PresetItems();
}

TypedNumber ReadTypedCount(const char* text, std::uint32_t most, std::uint32_t fallback, std::uint32_t& value) {
    double number = 0;
    const TypedNumber result = read_typed(text, most, number);
    // The number lies between 0 and most, so it fits the type; a fraction is cut off, 12.7
    // becoming 12.
    if (result == TypedNumber::taken) value = std::uint32_t(number);
    if (result == TypedNumber::reset) value = fallback;
    return result;
}

TypedNumber ReadTypedAccuracy(const char* text, float& value) {
    double number = 0;
    const TypedNumber result = read_typed(text, 1.0, number);
    if (result == TypedNumber::taken) value = float(number);
    // The default equals the "Moderate" preset, so after a reset the rebuilt combo shows that
    // entry.
    if (result == TypedNumber::reset) value = 0.25f;
    return result;
}
