// "Standard Ray Tracer": a recursive ray tracer. Every camera hit is lit by the
// ambient light, the active irradiance and direct light estimators and its own
// emission, and the lobes its material samples are followed within depth and bounce
// limits (standard_shading.cpp). This file holds the module: its settings, the set-up
// that binds it to the kernel's scene, environment, estimators and camera before a
// render and lets go of them after, stopping, and a plain render of every pixel.
//
// Copies made by Clone work side by side on render threads: each has its own
// generator, sampling record and pixel state; they share the modules by reference,
// and only the copy with thread index 0 prepares and finishes them.
#include "modules/ray-tracers/standard_ray_tracer.h"

#include "core/image/image.h"
#include "core/kinds/appearance/material.h"
#include "engine/render/tracer_help.h"
#include "engine/kernel/kernel.h"
#include "engine/kernel/progressive_output.h"
#include "engine/render/reconstruction_filter.h"
#include "engine/render/render_passes.h"
#include "engine/scene/scene.h"
#include "engine/system/text_scan.h"

#include <cmath>
#include <cstdio>
#include <exception>

namespace Oxel {

namespace {

// One reference for the whole module, shared by the copies and set through SetModuleKernel. It may
// be empty, so the code below tests it before each use and falls back to objects of its own.
ModuleKernel kernel;

// Without a kernel the messages go to the library's default log, so warnings can be written even
// before SetModuleKernel has been called.
x::Log& log() { return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get(); }

// The position of a text is the number kept in the settings, so "Iterative Pass 3x3" is stored as
// 2. Reordering or inserting a text changes what stored numbers and integer values mean.
const char* const rasterization_names[] = {"Auto", "Scanline", "Hierarchical", "Progressive"};
const char* const antialiasing_names[] = {"None", "Extra Pass 3x3", "Iterative Pass 3x3", "Production AA"};
// The positions must agree with the cases of new_generator and with what kind() answers: "Sobol"
// stands at 3, and case 3 makes a SobolRandom.
const char* const generator_names[] = {"Pure", "Halton", "Hammersley", "Sobol", "Latin Hypercube"};

// Diffuse and translucent lobes are left to the estimators unless asked for.
constexpr std::uint32_t default_lobe_mask = ~(x::lobe::diffuse | x::lobe::translucent | x::lobe::glossy_sampling);

// The record comes back without its generator set. The constructor fills that in, because the
// generator belongs to the tracer and the record just points at it.
x::SamplingRecord default_criteria() {
    x::SamplingRecord r;
    r.lobe_mask = default_lobe_mask;
    r.importance_sampling = true;
    r.unused_switch_1 = false;
    r.unused_switch_2 = true;
    r.roulette_cap = false;  // the tracer ends paths by its brightness threshold
    r.unscaled_transmission = false;
    r.forward_and_reverse = false;
    r.diffuse_samples = r.translucent_samples = 64;
    r.specular_samples = r.transmitted_samples = 8;
    r.dispersion_splitting = 3;
    return r;
}

// The caller owns the result and must put it in an owning reference at once. A number without a
// case of its own, 0 among them, gives the plain generator.
x::random* new_generator(int kind) {
    switch (kind) {
        case 1: return new x::HaltonRandom;
        case 2: return new x::HammersleyRandom;
        case 3: return new x::SobolRandom;
        case 4: return new x::LatinHypercubeRandom;
        default: return new x::random;
    }
}

// One set bit is enough to read as on, whereas write_bit sets or clears the whole group. "Trace
// Refractions" covers refraction and transparent: with one of the two set it reads true, and
// writing that true back sets both.
bool read_bit(const CStandardRayTracer& t, std::uint32_t bits) { return (t.criteria.lobe_mask & bits) != 0; }
void write_bit(CStandardRayTracer& t, std::uint32_t bits, bool on) {
    if (on)
        t.criteria.lobe_mask |= bits;
    else
        t.criteria.lobe_mask &= ~bits;
}

// A choice kept as an index: read back as its text (failing outside the texts), set
// by a text or, where allowed, by any Integer.
template <std::size_t N>
Parameter<CStandardRayTracer> indexed_choice(const char* name, int PassSettings::*member, const char* help,
                                             const char* const (&texts)[N], bool integers) {
    // The functions stored in the parameter keep a reference to the array of texts, not a copy, so
    // the array must outlive the table. The arrays passed in are namespace constants, which do.
    auto p = param<CStandardRayTracer>(
        name, x::value_type::string, help,
        [member, &texts](CStandardRayTracer& t, x::any& v) {
            int i = t.settings.*member;
            // The check is needed because the setter stores an integer as it comes. After
            // Rasterization is set to 7, reading it fails here instead of indexing past the four
            // texts.
            if (i < 0 || i >= static_cast<int>(N)) return false;
            v = x::any(texts[i]);
            return true;
        },
        [member, &texts, integers](CStandardRayTracer& t, const x::any& v) {
            // Integers are tried first and stored without a range check; texts are matched one by
            // one below. Any other type, or a text that is not in the list, is refused and leaves
            // the setting as it was.
            if (integers && v.get_type() == x::value_type::integer) {
                t.settings.*member = v.get_integer();
                return true;
            }
            if (v.get_type() != x::value_type::string) return false;
            for (std::size_t i = 0; i < N; ++i) {
                if (v.get_string() == x::string(texts[i])) {
                    t.settings.*member = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
    // The same array feeds the list of choices, so what a user is offered and what the setter
    // accepts cannot drift apart.
    for (const char* text : texts) p.choices.push_back(x::any(text));
    return p;
}

// A setting the passes read, kept in the tracer's pass settings.
template <class M>
Parameter<CStandardRayTracer> pass_setting(const char* name, M PassSettings::*member, const char* help) {
    using V = detail::member_value<M>;
    // The member's own type picks the parameter's value type and the conversions both ways, so a
    // new pass setting needs no more than a name, a member pointer and a help text.
    return param<CStandardRayTracer>(
        name, V::type, help, [member](CStandardRayTracer& t, x::any& v) { V::get(t.settings.*member, v); },
        [member](CStandardRayTracer& t, const x::any& v) { V::set(t.settings.*member, v); });
}

// A lobe switch of the sampling criteria: on when any of its bits is set.
Parameter<CStandardRayTracer> lobe_switch(const char* name, const char* help, std::uint32_t bits) {
    // The switch keeps no state of its own: it reads and writes the criteria's lobe mask, so two
    // switches with common bits affect each other. "Trace Specularities" turned off also turns off
    // the fuzzy reflections and fuzzy refractions switches.
    return param<CStandardRayTracer>(
        name, x::value_type::boolean, help, [bits](CStandardRayTracer& t, x::any& v) { v = x::any(read_bit(t, bits)); },
        [bits](CStandardRayTracer& t, const x::any& v) { write_bit(t, bits, v.get_bool()); });
}

}  // namespace

CStandardRayTracer::CStandardRayTracer()
    : criteria(default_criteria()), generator(x::iconnector<x::random>::owning(new x::random)) {
    // The criteria hold a bare pointer into the object that generator owns. Wherever generator is
    // replaced, this pointer must be set again, or sampling would go on with a released object.
    criteria.generator = generator.get();
    // The threshold is compared with a sum over three channels (see ColorDifference), not with a
    // single channel: a difference of 0.11 in each of red, green and blue already passes it.
    settings.antialiasing_threshold = 0.3f;
    settings.max_iterations = 5;
    SetName(x::string(module_name));
}

bool CStandardRayTracer::SetModuleKernel(Kernel* k) {
    // A null kernel is stored too and answered with false; from then on the module works as it
    // does without a kernel.
    kernel = k;
    return k != nullptr;
}

// --- set-up and shutdown ---

bool CStandardRayTracer::InitializeThread(int index, int offset) {
    if (initialized) {
        log().write("Warning: Standard ray tracer already initialized.\n");
        return false;
    }
    // The flag is set before the set-up runs and stays set if the set-up throws. Finish can then
    // still release what was already bound, and a second InitializeThread is refused until it has.
    initialized = true;
    thread_index = index;
    thread_offset = offset;
    try {
        RunInitProcedure();
        return true;
    } catch (...) {
        x::string status;
        // The phase is still the one in which the exception was thrown, so its text tells the log
        // how far the set-up had come.
        GetProgress(&status);
        log().write("Warning: Exception caught during init procedure (").write(status.c_str()).write(")\n");
        return false;
    }
}

void CStandardRayTracer::RunInitProcedure() {
    // The control state is reset first, so that a callback or a hold left from an earlier render
    // cannot act on this one. The phase moves on as the set-up does, and GetProgress reports from
    // it.
    control.tracing = true;
    control.phase = building_environment;
    control.progress = 0.0f;
    control.callback = nullptr;
    control.callback_data = 0;
    control.holding = false;
    control.stop_immediately = true;

    // A generator of its own per copy, seeded by the copy's place: every render of
    // the same scene draws the same numbers, and copies differ from each other.
    generator = x::iconnector<x::random>::owning(new x::MersenneTwisterRandom);
    // The index and the offset are added to the seed: seed 1, index 2 and offset 8 give 11. The
    // machines of a shared render therefore need offsets at least a thread count apart to keep
    // their numbers different.
    generator->seed(random_seed + static_cast<std::uint32_t>(thread_index + thread_offset));
    criteria.generator = generator.get();

    // Colour correction is shared by the process, hence one copy sets it up. The shutdown of that
    // same copy calls it again with false.
    if (thread_index == 0) SetupColorCorrection(linear_lightflow, kernel);

    // Scene and global settings.
    x::iconnector<Scene> scene;
    // A scene made here is handed to the kernel as the active one, so that copies set up later
    // find the same scene and not an empty one each. The reference is local: what the render needs
    // later is kept in members of its own.
    if (kernel) {
        scene = x::iconnector_cast<Scene>(kernel->GetActive(Kernel::scenes));
        if (scene.empty()) {
            scene = x::iconnector<Scene>::owning(new Scene);
            kernel->SetActiveScene(scene);
        }
    } else {
        scene = x::iconnector<Scene>::owning(new Scene);
    }
    global_settings = x::iconnector_cast<GlobalSettings>(scene->globalSettings);
    if (global_settings.empty()) global_settings = x::iconnector<GlobalSettings>::owning(new GlobalSettings);
    ambient_colour = global_settings->ambientLight;
    // An ambient light that is switched on but black counts as off, which spares the shading a
    // term that adds nothing.
    ambient_active = ambient_lighting && ambient_colour.luminance() > 0;
    medium_active = global_settings->computeVolumeTransfer;
    global_medium = x::iconnector_cast<Interior>(global_settings->globalMedium);

    // Environment: the copy with index 0 prepares it for all.
    environment = kernel ? *kernel->GetActiveEnvironmentHandle() : x::iconnector<Environment>();
    // A failed preparation is logged and the set-up goes on with the environment as it is;
    // InitializeThread can still answer true.
    if (thread_index == 0 && !scene->PrepareEnvironment(environment))
        log().write("Warning: Can not build environment from scene.\n");

    // Camera, with this render's super sampling before the estimators set up: they
    // read the camera's image size for the size of its pixels, which must be this
    // render's and not the one the camera kept from the render before.
    if (scene->activeCamera.empty()) {
        log().write("Warning: Active camera is null\n");
        // The new camera is stored in the scene and not just in this tracer, so whoever asks the
        // scene next gets the same one.
        scene->activeCamera = Handle::owning(new Camera);
    }
    camera = x::iconnector_cast<Camera>(scene->activeCamera);
    camera_frame = camera->GetFrame();
    float film_width = 0, film_height = 0;
    camera->GetFilm(film_width, film_height, focal_length);
    camera->SetSuperSampling(static_cast<int>(settings.super_sampling_x), static_cast<int>(settings.super_sampling_y));
    // A camera refuses factors that would make its image too large (or has none): the
    // render goes on with the factors it took, and says so.
    int used_x = 1, used_y = 1;
    // The factors are read back rather than assumed. An answer below 1 is taken as 1x1, which
    // keeps the unsigned casts and the image size below meaningful.
    camera->GetSuperSampling(used_x, used_y);
    if (used_x < 1 || used_y < 1) used_x = used_y = 1;
    if (std::uint32_t(used_x) != settings.super_sampling_x || std::uint32_t(used_y) != settings.super_sampling_y) {
        if (thread_index == 0) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "Warning: Super Sampling %ux%u does not fit the camera's image; %dx%d is used.\n",
                          settings.super_sampling_x, settings.super_sampling_y, used_x, used_y);
            log().write(text);
        }
        // The factors in use replace those asked for. If 8x8 was set and the camera kept 2x2, the
        // passes work with 2x2 and the "Super Sampling" parameter reads "2x2" from then on.
        settings.super_sampling_x = std::uint32_t(used_x);
        settings.super_sampling_y = std::uint32_t(used_y);
    }
    // The size is read after super sampling was set, so these count the samples of the enlarged
    // image. The pixel sizes below follow from it: a film 36 wide over 1200 columns gives 0.03 per
    // column.
    image_width = static_cast<std::uint32_t>(camera->GetWidth());
    image_height = static_cast<std::uint32_t>(camera->GetHeight());
    pixel_width = film_width / static_cast<float>(image_width);
    pixel_height = film_height / static_cast<float>(image_height);
    orthographic = !camera->IsPerspective();

    // Irradiance estimator, unless traced diffuse lobes take its place.
    irradiance_estimator = kernel ? x::iconnector_cast<IrradianceEstimator>(kernel->GetActive(Kernel::irradiance_estimators))
                                  : x::iconnector<IrradianceEstimator>();
    // Traced diffuse lobes and the estimator both gather indirect diffuse light, so using both
    // would count it twice. The lobe switch alone does not drop the estimator: with 0 diffuse
    // samples nothing is traced in its place, and it stays.
    if ((criteria.lobe_mask & x::lobe::diffuse) && criteria.diffuse_samples != 0) irradiance_estimator = {};
    control.phase = initializing_irradiance;
    if (!irradiance_estimator.empty() && !irradiance_estimator->IsEnabled()) irradiance_estimator = {};
    // Stop and GetProgress may be called from other threads and read this pointer instead of the
    // member. It is published before Initialize, so that a long initialisation can already be
    // stopped and can report its progress.
    shared_irradiance_estimator.store(irradiance_estimator.get(), std::memory_order_release);
    if (thread_index == 0 && !irradiance_estimator.empty()) irradiance_estimator->Initialize();

    direct_light_estimator = kernel ? *kernel->GetActiveDirectLightEstimatorHandle() : x::iconnector<DirectLightEstimator>();
    control.phase = initializing_direct_light;
    // A disabled estimator is treated as if there were none: the reference is emptied before it is
    // published, and the rest of the code needs just the one test for empty.
    if (!direct_light_estimator.empty() && !direct_light_estimator->IsEnabled()) direct_light_estimator = {};
    shared_direct_light_estimator.store(direct_light_estimator.get(), std::memory_order_release);
    if (thread_index == 0 && !direct_light_estimator.empty()) direct_light_estimator->Initialize();

    // One count above 1 is enough. The defaults of 64 and 8 make this true; it is false when all
    // four counts are 0 or 1.
    multi_sampling = criteria.diffuse_samples > 1 || criteria.translucent_samples > 1 ||
                     criteria.specular_samples > 1 || criteria.transmitted_samples > 1;
    // The two comparisons rely on the order of the background types: those from sky_color to
    // physical_sky count as sky. A type added between them would be taken for a sky too.
    sky_active = sky_lighting && !global_settings->skyPortalsPresent && global_settings->backgroundType >= sky_color &&
                 global_settings->backgroundType <= physical_sky;

    // The passes read these copies from the settings, so they are filled in last, when the image
    // size and the choice of estimator are final.
    settings.thread_index = static_cast<unsigned>(thread_index);
    settings.width = image_width;
    settings.height = image_height;
    settings.has_irradiance_estimator = !irradiance_estimator.empty();
    // Set at the very end, so that progress is reported as ray tracing once everything a ray needs
    // is in place.
    control.phase = ray_tracing;
}

bool CStandardRayTracer::Finish() {
    if (!initialized) {
        log().write("Warning: Standard ray tracer not properly initialized.\n");
        return false;
    }
    // Cleared before the shutdown runs, so a shutdown that throws is not repeated by another
    // Finish, and InitializeThread is accepted again.
    initialized = false;
    try {
        RunShutdownProcedure();
        return true;
    } catch (...) {
        log().write("Warning: Exception caught during shutdown procedure.\n");
        return false;
    }
}

void CStandardRayTracer::RunShutdownProcedure() {
    // The pass buffers are shared by the process, and this line runs for each copy, not just for
    // index 0. The passes should be over on all copies before the first one is finished.
    PassBuffers::global().Empty();
    global_medium = {};
    global_settings = {};
    // The shared pointers are cleared before the estimators are finished and released, so that a
    // Stop or GetProgress that looks from now on finds null instead of an object on its way out.
    shared_direct_light_estimator.store(nullptr, std::memory_order_release);
    shared_irradiance_estimator.store(nullptr, std::memory_order_release);
    // Finishing mirrors the set-up: the copy with index 0, which initialised the estimator,
    // finishes it, while the others merely drop their references.
    if (!direct_light_estimator.empty() && thread_index == 0) direct_light_estimator->Finish();
    direct_light_estimator = {};
    if (!irradiance_estimator.empty() && thread_index == 0) irradiance_estimator->Finish();
    irradiance_estimator = {};
    settings.has_irradiance_estimator = false;
    camera = {};
    if (thread_index == 0) {
        // The reference can be empty here, for example when the set-up threw before binding it. A
        // fresh environment then stands in, so that the call to Finish has an object.
        if (environment.empty()) environment = x::iconnector<Environment>::owning(new Environment);
        environment->Finish();
    }
    environment = {};
    if (thread_index == 0) SetupColorCorrection(false, kernel);
    control.tracing = false;
    control.progress = 0.0f;
    control.callback = nullptr;
    control.callback_data = 0;
    control.holding = false;
    // Idle comes last, after the references are gone; GetProgress answers it with an empty status
    // and -1.
    control.phase = idle;
}

// --- control ---

// The render stops whatever the estimators answer: the answer says whether a render
// was running and now stops.
bool CStandardRayTracer::Stop() {
    // The pointer is loaded once into a local variable, so the test for null and the call concern
    // the same object even if the set-up or shutdown changes the shared pointer in between.
    if (auto* d = shared_direct_light_estimator.load(std::memory_order_acquire)) d->Stop();
    if (auto* i = shared_irradiance_estimator.load(std::memory_order_acquire)) i->Stop();
    return control.stop();
}

bool CStandardRayTracer::StopWithCallback(StopCallback callback, std::intptr_t data) {
    auto* d = shared_direct_light_estimator.load(std::memory_order_acquire);
    // If the direct light estimator takes the callback, the tracer's own control is not given it
    // as well, so one request is not registered in two places. The irradiance estimator is not
    // asked here.
    if (d && d->StopWithCallback(callback, data)) return true;
    return control.stop_with_callback(callback, data);
}

StringList CStandardRayTracer::GetCommandNames(ObjectStack*) {
    StringList names;
    // The commands are offered just while there is something to stop, a held render included.
    // Stopping at the next pass is added in progressive mode, the one that renders in repeated
    // passes.
    if (control.is_tracing() || control.holding) {
        names.push_back(x::string("Stop Tracing"));
        if (settings.rasterization == PassSettings::progressive) names.push_back(x::string("Stop Tracing Next Pass"));
    }
    return names;
}

const CommandTable<CStandardRayTracer>& CStandardRayTracer::Commands() {
    using T = CStandardRayTracer;
    static const CommandTable<T> table = {
        command<T>("Stop Tracing", "",
                   [](T& t) {
                       // Both commands go through the same Stop and differ in this flag alone. It
                       // is set before the call, so whoever reacts to the stop finds the choice
                       // already made.
                       t.control.stop_immediately = true;
                       return t.Stop();
                   }),
        command<T>("Stop Tracing Next Pass", "",
                   [](T& t) {
                       t.control.stop_immediately = false;
                       return t.Stop();
                   }),
    };
    return table;
}

float CStandardRayTracer::GetProgress(x::string* status) {
    auto say = [status](const char* text) {
        // Callers that want just the number may pass a null status; every text set in this method
        // goes through this test.
        if (status) *status = x::string(text);
    };
    const float done = control.progress.load(std::memory_order_relaxed);
    switch (control.phase.load(std::memory_order_relaxed)) {
        case building_environment: say("Building Environment"); return 0;
        case initializing_irradiance:
            say("Initializing Irradiance Estimator");
            // The text above is written first, and the estimator then gets the same status and may
            // replace it with a more exact one. Without an estimator the general text stands and
            // the progress is 0.
            if (auto* i = shared_irradiance_estimator.load(std::memory_order_acquire)) return i->GetProgress(status);
            return 0;
        case initializing_direct_light:
            say("Initializing Direct Light Estimator");
            if (auto* d = shared_direct_light_estimator.load(std::memory_order_acquire)) return d->GetProgress(status);
            return 0;
        case irradiance_caching: say("Irradiance Caching"); return done;
        case ray_tracing:
            if (settings.rasterization == PassSettings::progressive) {
                char text[64];
                // The counter starts at 0, so 1 is added for display: with the counter at 2 and 5
                // iterations the text is "Ray Tracing 3/5".
                const unsigned pass = PassBuffers::global().progressive_pass.load() + 1;
                // A negative count renders until stopped: no last pass to name.
                if (settings.max_iterations < 0)
                    std::snprintf(text, sizeof text, "Ray Tracing %u", pass);
                else
                    std::snprintf(text, sizeof text, "Ray Tracing %u/%d", pass, settings.max_iterations);
                say(text);
            } else {
                say("Ray Tracing");
            }
            return done;
        case antialiasing_phase: say("Antialiasing"); return done;
        case second_antialiasing_phase: say("Antialiasing (2nd pass)"); return done;
        // Idle ends up here. A progress of -1 sets "nothing is running" apart from 0, which means
        // a phase has just begun.
        default: say(""); return -1;
    }
}

int CStandardRayTracer::GetPassCount() const { return PassCount(*this); }

float CStandardRayTracer::ColorDifference(const x::shading_color& a, const x::shading_color& b) {
    x::shading_color p = a, q = b;
    // The colours are compared as they will be shown, after the active correction filter, so that
    // differences count by their effect in the final image and not by their linear values.
    const x::iconnector<Filter>& filter = ColorCorrection::global().filter;
    if (!filter.empty()) {
        p = filter->MapColor(p);
        q = filter->MapColor(q);
    }
    // Values above 1 are cut because they display alike. With no filter, 1.5 against 3 gives no
    // difference, while 0.9 against 0.7 in two channels gives 0.4, above the default threshold of
    // 0.3. Values below 0 are left as they are.
    auto clamp = [](float v) { return v > 1 ? 1.0f : v; };
    return std::fabs(clamp(p.r) - clamp(q.r)) + std::fabs(clamp(p.g) - clamp(q.g)) + std::fabs(clamp(p.b) - clamp(q.b));
}

bool CStandardRayTracer::ColorsDiffer(const x::shading_color& a, const x::shading_color& b) {
    // The comparison is strict: a difference equal to the threshold does not count as aliased.
    return ColorDifference(a, b) > settings.antialiasing_threshold;
}

// --- single rays and the plain render ---

void CStandardRayTracer::ProvideEnvironmentAndCamera() {
    // Lets single rays be traced without a render having been set up. Objects that are already
    // bound are kept, so during a render these tests change nothing.
    if (environment.empty()) environment = x::iconnector<Environment>::owning(new Environment);
    if (camera.empty()) camera = x::iconnector<Camera>::owning(new Camera);
    if (global_settings.empty()) global_settings = x::iconnector<GlobalSettings>::owning(new GlobalSettings);
}

bool CStandardRayTracer::TracePixel(const x::Ray& ray, x::shading_color& out) {
    ProvideEnvironmentAndCamera();
    // The ray is used as given and the current pixel position is left alone. Success is reported
    // in any case; a ray that meets nothing still yields a colour.
    out = TraceCameraRay(ray, *environment, nullptr, 0);
    return true;
}

bool CStandardRayTracer::TracePoint(int row, int column, x::shading_color& out) {
    // The arguments come as row and column while the position is kept as x and y, hence the
    // crossed order: row 10, column 20 becomes x 20, y 10.
    current_x = static_cast<float>(column);
    current_y = static_cast<float>(row);
    ProvideEnvironmentAndCamera();
    x::Ray ray = camera->GenerateJitteredRay(&current_x, &current_y, generator.get(), nullptr);
    out = TraceCameraRay(ray, *environment, nullptr, 0);
    return true;
}

bool CStandardRayTracer::Render(x::float_image& image) { return RenderOnOneThread(*this, image); }

bool CStandardRayTracer::RenderThread(x::float_image& image, std::mutex& image_mutex) {
    return RenderWorkerShare(*this, image, image_mutex);
}

bool CStandardRayTracer::RenderRegion(x::float_image& image, int left, int top, int right, int bottom, int pass) {
    return RenderPassOverRegion(*this, image, left, top, right, bottom, pass);
}

void CStandardRayTracer::BeginTile(std::uint32_t x0, std::uint32_t y0, int pass) {
    // Without an irradiance estimator there are no shared records to keep repeatable, so the
    // copy's generator simply runs on from its seed across the tiles.
    if (irradiance_estimator.empty()) return;
    // A cache's records are the same on any number of threads only if each tile
    // draws the same numbers wherever it runs.
    auto mix = [](std::uint64_t z) {
        // Shifting with exclusive or and multiplying by an odd number can both be undone in 64
        // bits, so different inputs to the mixer give different outputs. Nearby seeds, passes and
        // tiles are therefore spread apart without merging at this stage.
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    };
    // The network offset stays in: the machines of one render draw apart.
    std::uint64_t h = mix(std::uint64_t(random_seed) + std::uint32_t(thread_offset) + 0x9e3779b97f4a7c15ull);
    h = mix(h ^ static_cast<std::uint32_t>(pass));
    // The tile's corner is packed with y0 in the upper and x0 in the lower 32 bits, so the tile at
    // x 64, y 32 differs from the one at x 32, y 64. The estimator receives the same packed number
    // below as the tile's key.
    h = mix(h ^ ((std::uint64_t(y0) << 32) | x0));
    // The upper half is folded into the lower, so that all 64 bits have a say in the 32-bit seed.
    generator->seed(static_cast<std::uint32_t>(h ^ (h >> 32)));
    irradiance_estimator->BeginTile((std::uint64_t(y0) << 32) | x0, thread_index);
}

void CStandardRayTracer::EndTile() {
    // Closes what BeginTile opened for this thread. Both make the same test, so the calls to the
    // estimator stay in pairs as long as it is not replaced within a tile.
    if (!irradiance_estimator.empty()) irradiance_estimator->EndTile(thread_index);
}

void CStandardRayTracer::EndTilePhase() {
    if (!irradiance_estimator.empty()) irradiance_estimator->EndTilePhase();
}

// The antialiasing pass adds few records, and only where its extra rays go; its
// tiles' times vary the most (one tile of the textured example took 40 % of a
// phase's work), so that phases of it kept threads waiting.
int CStandardRayTracer::PhasedTilePasses() const {
    // The phases exist for the irradiance records; without an estimator no pass needs to hold its
    // threads together.
    if (irradiance_estimator.empty()) return 0;
    // With precomputation two passes run in phases, the one that fills the cache and the main one
    // after it; without it just the main one does.
    return PrecomputationApplies(*this) ? 2 : 1;
}

Camera& CStandardRayTracer::PassCamera() {
    // Ensures there is a camera to refer to. The returned reference is good while the tracer holds
    // that camera, so it must not be kept beyond the shutdown.
    ProvideEnvironmentAndCamera();
    return *camera;
}

Environment& CStandardRayTracer::PassEnvironment() {
    ProvideEnvironmentAndCamera();
    return *environment;
}

x::Log& CStandardRayTracer::PassLog() { return log(); }

// Into the running image folder, never where the scene's name would lead.
bool CStandardRayTracer::SaveRunningImage(const x::string& file, const x::float_image& image) {
    // The namespace must be written out: inside the class the plain name finds this method, which
    // hides the free function.
    return Oxel::SaveRunningImage(kernel, file, image);
}

// The precomputation pass only fills the irradiance cache: nothing but the
// irradiance is estimated, one sample of everything.
void CStandardRayTracer::ApplyPrecomputationSettings() {
    // The values are listed in the order of the fields of Lowered, and several have the same type,
    // so a swapped pair would go unnoticed. Each call needs its Restore before the next one; a
    // second call in a row would save the lowered values as if they were the user's.
    lowered_ = Lowered{ambient_active,
                       sky_active,
                       direct_lighting,
                       sky_lighting,
                       criteria.diffuse_samples,
                       criteria.specular_samples,
                       criteria.translucent_samples,
                       criteria.transmitted_samples,
                       criteria.dispersion_splitting};
    precomputation_only = true;
    // direct_lighting and sky_lighting are also what the parameters of those names read and write.
    // During this pass they read false, and a value set in the meantime is overwritten by
    // RestorePrecomputationSettings.
    ambient_active = sky_active = direct_lighting = sky_lighting = false;
    criteria.diffuse_samples = criteria.specular_samples = criteria.translucent_samples =
        criteria.transmitted_samples = 1;
    criteria.dispersion_splitting = 0;
    // The level carries the block size in pixels from the "Irradiance Precomputation" parameter,
    // for example 8, and doubles as the mark of the pass; outside it the level is 0.
    precomputation_level = settings.irradiance_precomputation;
    irradiance_flags = 1;
}

void CStandardRayTracer::RestorePrecomputationSettings() {
    ambient_active = lowered_.ambient_active;
    sky_active = lowered_.sky_active;
    direct_lighting = lowered_.direct_lighting;
    sky_lighting = lowered_.sky_lighting;
    criteria.diffuse_samples = lowered_.diffuse;
    criteria.specular_samples = lowered_.specular;
    criteria.translucent_samples = lowered_.translucent;
    criteria.transmitted_samples = lowered_.transmitted;
    criteria.dispersion_splitting = lowered_.dispersion;
    // These three were not saved: they go back to fixed values, the normal state of a tracer
    // outside the precomputation pass.
    precomputation_level = 0;
    precomputation_only = false;
    irradiance_flags = 3;
}

// --- parameters ---

const ParameterTable<CStandardRayTracer>& CStandardRayTracer::Parameters() {
    using T = CStandardRayTracer;
    namespace vt = x::value_type;
    // Built once, on the first call, and shared by all tracers. The functions in it receive the
    // tracer as an argument and must not hold on to one.
    static const ParameterTable<T> table = {
        indexed_choice(
            "Rasterization", &PassSettings::rasterization,
            "This parameter identifies the how the pixels are going to be sampled. In Scanline mode for example, "
            "pixels are going to be sampled in a sequential order enhancing the cache utilization. In Hierarchical "
            "mode, the user previews the image faster in lower resolutions. While in Progressive mode several passes "
            "are made iteratively.\n",
            rasterization_names, true),
        indexed_choice("Antialiasing", &PassSettings::antialiasing,
                       "Choose the type of antialiasing made on a per-pixel basis. In the case of 3x3 extra pass, 9 "
                       "extra rays are shot for each pixel (if it is found to be \"different enough\" from its "
                       "neighbours).",
                       antialiasing_names, true),
        param<T>(
            "Antialiasing Filter", vt::string,
            "This antialiasing filter (used only in production antialiasing) smooths the render and removes jagged "
            "edges. While Gauss filter will blur the image, Mitchell-Netravali will also sharpen the edges producing "
            "a somewhat clearer render.",
            // The film's filter, one for the process.
            [](T&, x::any& v) { v = x::any(ReconstructionFilter::global().GetName()); },
            [](T&, const x::any& v) {
                // The type is tested first, so a value that is no string is refused before its
                // text is read. As the filter belongs to the process, a change here reaches every
                // tracer and not just the one addressed.
                return v.get_type() == vt::string && ReconstructionFilter::global().SetByName(v.get_string());
            })
            .with_choices({"Gauss", "Mitchell-Netravali", "Catmull-Rom"}),
        pass_setting("Antialiasing Threshold", &PassSettings::antialiasing_threshold,
              "If a pixel is different from its neighbours by more than this threshold then the pixel is aliased and "
              "extra rays may be shot in case that antialiasing is enabled.")
            .in(colour_range),
        value("Texture Filtering", &T::texture_filtering,
              "In the presence of textures, enabling this filtering will help in reducing the aliasing of bitmap "
              "textures. Tip: if your scene does not include textures, then it is better to leave it disabled for "
              "faster rendering."),
        value("Ambient Lighting", &T::ambient_lighting, ""),
        value("Direct Lighting", &T::direct_lighting, ""),
        value("Sky Lighting", &T::sky_lighting, ""),
        value("Brightness Threshold", &T::brightness_threshold,
              "This is an adaptive stop criterion for terminating tracing a ray for a pixel. If at one intersection, "
              "during tracing, the cumulative reflectance is lower than this threshold then the tracing stops, "
              "essentially by gaining some computation time.")
            .in(unit_range),
        count("Max Ray Tracing Depth", &T::max_depth,
              "When tracing a ray, if the depth becomes greater than this value then tracing stops. This value "
              "corresponds to maximum number of vertices that can be generated during eye random walk.",
              tracer_depth_bound),
        count("Max Scatter Bounces", &T::max_scatter_bounces,
              "When tracing a ray, if the bounces of scatter bounces, i.e. diffuse and specular samples, exceeds this "
              "value no more such samples are generated in the eye random walk.",
              tracer_depth_bound),
        count("Max Dirac Bounces", &T::max_dirac_bounces,
              "When tracing a ray, if the bounces of dirac bounces, i.e. perfect reflection and refraction samples, "
              "exceeds this value no more such samples are generated in the eye random walk.",
              tracer_depth_bound),
        // -1 is off; a block below that means nothing and is refused.
        param<T>(
            "Irradiance Precomputation", vt::integer,
            "The block (in pixels) that a first pass will take place for filling the irradiance cache. Although "
            "this raises the render time, it is recommended for smoother interpolation results. Special value -1 "
            "corresponds to not using irradiance cache precomputation.",
            [](T& t, x::any& v) { v = x::any(t.settings.irradiance_precomputation); },
            [](T& t, const x::any& v) { t.settings.irradiance_precomputation = v.get_integer(); })
            .in(between(-1, 65536)),
        value("Irradiance Scale", &T::irradiance_scale,
              "Three positive values given in the form of a color to scale the indirect computed irradiance "
              "component. Values different than 1 will introduce bias to the rendering but this may be acceptable "
              "for certain reasons. For example, a value greater than 1.0 (255) will enhance indirect lighting "
              "producing \"warmer\" results and filling the image, a value less than 1.0 (255) may be used to limit "
              "unwanted color bleeding.")
            .in(colour_range),
        value("Linear Lightflow", &T::linear_lightflow,
              "If true and in the case of a gamma correction filter is active, a reverse gamma correction is applied "
              "on all textures (colors, bitmaps, procedurals) during color retrieval. This keeps color more vivid and "
              "less washed out when using a gamma correction filter."),
        // Any negative count runs passes without end (until the render is stopped).
        pass_setting("Max Iterations", &PassSettings::max_iterations, tracer_help::max_iterations)
            .in(between(-2147483648.0, tracer_passes.most)),
        param<T>(
            "Super Sampling", vt::string,
            "Super sampling produces better antialiasing and less noise at the expense of more memory reserved for "
            "allocating higher resolution image.",
            [](T& t, x::any& v) {
                // Factors of 1x1 read back as "None", the same word the setter accepts for them,
                // so a value that was read can be written back.
                if (t.settings.super_sampling_x * t.settings.super_sampling_y == 1) {
                    v = x::any("None");
                    return;
                }
                char text[32];
                // Two numbers of up to ten digits, the "x" and the closing zero take 22 characters
                // at most, so the buffer of 32 holds any pair.
                std::snprintf(text, sizeof text, "%ux%u", t.settings.super_sampling_x, t.settings.super_sampling_y);
                v = x::any(text);
            },
            // Factors of 0 would leave no image to render; they are refused.
            [](T& t, const x::any& v) {
                const x::string& text = v.get_string();
                if (text == x::string("None")) {
                    t.settings.super_sampling_x = t.settings.super_sampling_y = 1;
                    return true;
                }
                std::string_view rest = text.view();
                std::uint32_t sx = 0, sy = 0;
                // The scan runs from left to right, each step going on where the last one stopped:
                // "2x3" gives 2, then the literal, then 3. The results go to local variables
                // first, so a refused text leaves the former factors in place.
                if (!ScanUnsigned(rest, sx) || !ScanLiteral(rest, "x") || !ScanUnsigned(rest, sy)) return false;
                if (sx == 0 || sy == 0) return false;
                t.settings.super_sampling_x = sx;
                t.settings.super_sampling_y = sy;
                return true;
            })
            .with_choices({"None", "2x2", "3x3"}),
        pass_setting("Image Filename", &PassSettings::image_filename,
              "The filename used for saving the intermediate pass image after each pass has been finished. Used only "
              "in progressive mode."),

        // The sampling criteria.
        param<T>(
            "./Sampling Criteria/Diffuse Samples", vt::integer,
            "The number of samples taken on the diffuse and translucent lobes. Tip: If this value is greater than 1, "
            "then tracing a ray will easily lead to combinational explosion. It is better to estimate diffuse factor "
            "using an irradiance estimator.",
            [](T& t, x::any& v) { v = x::any(static_cast<int>(t.criteria.diffuse_samples)); },
            [](T& t, const x::any& v) {
                const int n = v.get_integer();
                // One parameter drives both counts, and reading it back shows the diffuse one. The
                // range given below begins at 0, which keeps negative numbers away from the
                // unsigned cast.
                t.criteria.diffuse_samples = t.criteria.translucent_samples = static_cast<std::uint32_t>(n);
            })
            .in(between(0, 65536)),
        param<T>(
            "./Sampling Criteria/Specular Samples", vt::integer,
            "The number of samples taken on the specular lobes. These are actually the minimum samples taken for a "
            "fuzzy reflection/refraction. It has meaning to be a small value as the actual number depend also on the "
            "diffuse samples.",
            [](T& t, x::any& v) { v = x::any(static_cast<int>(t.criteria.specular_samples)); },
            [](T& t, const x::any& v) {
                const int n = v.get_integer();
                // As with the diffuse count, fuzzy reflections and fuzzy refractions share one
                // number, and the specular count is the one read back.
                t.criteria.specular_samples = t.criteria.transmitted_samples = static_cast<std::uint32_t>(n);
            })
            .in(between(0, 65536)),
        param<T>(
            "./Sampling Criteria/Dispersion Samples", vt::boolean,
            "This number indicates the number of wavelengths sampled for a material with chromatic dispersion.",
            [](T& t, x::any& v) { v = x::any(t.criteria.dispersion_splitting != 0); },
            [](T& t, const x::any& v) { t.criteria.dispersion_splitting = v.get_bool() ? 3 : 0; }),
        lobe_switch("./Sampling Criteria/Trace Diffusers",
                    "If true, diffuse reflections will also be traced. This is the typical case for path tracing a "
                    "scene.",
                    x::lobe::diffuse),
        lobe_switch("./Sampling Criteria/Trace Translucencies",
                    "If true, translucent materials will also be traced. This is the typical case for path tracing a "
                    "scene.",
                    x::lobe::translucent),
        lobe_switch("./Sampling Criteria/Trace Fuzzy Reflections",
                    "If true, fuzzy refletions will be traced via monte-carlo path tracing approach.",
                    x::lobe::specular),
        lobe_switch("./Sampling Criteria/Trace Fuzzy Refractions",
                    "If true, fuzzy refractions will be traced via monte-carlo path tracing approach.",
                    x::lobe::transmitted),
        lobe_switch("./Sampling Criteria/Trace Reflections", "If true, (mirror) reflections will be traced.",
                    x::lobe::reflection),
        lobe_switch("./Sampling Criteria/Trace Refractions",
                    "If true, (snell) refractions and transparencies will be traced.",
                    x::lobe::refraction | x::lobe::transparent),
        param<T>(
            "./Sampling Criteria/Random Generator", vt::string,
            "Select one of the predefined random generator leading to pure or quasi monte-carlo sampling schemes.",
            [](T& t, x::any& v) {
                int kind = t.generator->kind();
                // The tracer may hold a generator that is not one of the five in the list; reading
                // then fails rather than naming a wrong one.
                if (kind < 0 || kind > 4) return false;
                v = x::any(generator_names[kind]);
                return true;
            },
            [](T& t, const x::any& v) {
                if (v.get_type() != vt::string) return false;
                for (int i = 0; i < 5; ++i) {
                    if (v.get_string() == x::string(generator_names[i])) {
                        t.generator = x::iconnector<x::random>::owning(new_generator(i));
                        // The old generator is let go by the assignment above, so the criteria's
                        // pointer must follow at once, as in the constructor and the set-up.
                        t.criteria.generator = t.generator.get();
                        return true;
                    }
                }
                return false;
            })
            .with_choices({"Pure", "Halton", "Hammersley", "Sobol", "Latin Hypercube"}),
        lobe_switch("./Sampling Criteria/Trace Specularities", "", x::lobe::specular | x::lobe::transmitted).unlisted(),
        param<T>(
            "Random Seed", vt::integer,
            "The first number of the generators of the tracer's copies: renders with the same seed draw the same "
            "numbers, and renders with seeds apart by more than the thread count draw different ones.",
            [](T& t, x::any& v) { v = x::any(static_cast<int>(t.random_seed)); },
            [](T& t, const x::any& v) { t.random_seed = static_cast<std::uint32_t>(v.get_integer()); })
            .in(seed_range)
            .unlisted(),
    };
    return table;
}

}  // namespace Oxel

using Oxel::CStandardRayTracer;
// The macro stands outside the namespace and takes the class by its short name, which is what the
// using declaration before it is for.
OXEL_MODULE(CStandardRayTracer)
