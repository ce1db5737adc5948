// The set-up of the first thread's final gathering cache from the kernel, and the
// end of a render with its statistics.
#include "modules/irradiance-estimators/final_gathering.h"

#include "core/base/log.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/render/direct_light_estimator.h"
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/render/irradiance_estimator.h"
#include "core/kinds/appearance/material.h"
#include "core/shading/light/emittance.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"

#include <cmath>
#include <string>

namespace x {

namespace {

// Whether some model (enabled ones only when asked) has an active lobe in `mask`.
bool some_model_has_lobes(const Oxel::Environment& environment, std::uint32_t mask, bool enabled_only) {
    // One shared bit is enough, so the scan ends at the first model that has any lobe of the mask.
    // Slots that hold no model are skipped before their flags are read.
    for (const Oxel::Handle& h : environment.models) {
        const Oxel::Model* m = Oxel::HeldAs<Oxel::Model>(h);
        if (!m || (enabled_only && !(m->flags & Oxel::flag_enabled))) continue;
        if (m->GetMaterial()->GetBrdf()->active_lobes() & mask) return true;
    }
    return false;
}

// Gives false for an unknown path, for a value of another type and for a parameter that is off, so
// callers need not know whether the estimator has such a parameter at all.
bool boolean_parameter(Oxel::IrradianceEstimator& estimator, const char* name) {
    any value;
    return estimator.GetParameterByPath(string(name), value, nullptr) && value.get_type() == value_type::boolean &&
           value.get_bool();
}

}  // namespace

// The order is fixed: modules first, because the scene scans go through environment_; then the
// secondary estimator, whose parameters can rule out last level light sampling and caustics; then
// the depths, and the stores last. The wanted settings are read but never changed, so whatever the
// scene rules out shows only in the derived fields.
bool TabelionIrradianceCaching::setup() {
    if (set_up) return false;
    set_up = true;
    total_gatherings = total_interpolations = 0;
    if (!kernel) return false;
    Log& log = kernel->GetLog();

    iconnector<Oxel::Environment> environment = *kernel->GetActiveEnvironmentHandle();
    if (environment.empty()) log.write("Warning: Active environment is null\n");

    // A reference, like the camera slot below, so a scene or camera created here stays in place
    // for later users. Default settings go into a local handle only and live on through the one
    // set_modules keeps.
    iconnector<Oxel::Scene>& scene_handle = *kernel->GetActiveSceneHandle();
    if (scene_handle.empty()) scene_handle = iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    iconnector<Oxel::GlobalSettings> settings = iconnector_cast<Oxel::GlobalSettings>(scene_handle->globalSettings);
    if (settings.empty()) settings = iconnector<Oxel::GlobalSettings>::owning(new Oxel::GlobalSettings);

    iconnector<Oxel::DirectLightEstimator> direct = *kernel->GetActiveDirectLightEstimatorHandle();
    if (direct.empty()) log.write("Warning: Active direct light estimator is null\n");

    // The secondary estimator comes later; the modules are set once it is known.
    set_modules(environment, direct, settings, {});
    const Oxel::GlobalSettings& g = *settings;
    background_colour = g.backgroundColor;
    ambient_colour = g.ambientLight;
    ambient_active = ambient_lighting_wanted && (ambient_colour.r != 0 || ambient_colour.g != 0 || ambient_colour.b != 0);
    sky_active = sky_lighting_wanted && !g.IsSkyBlack();
    constant_sky = g.backgroundType == Oxel::sky_color;

    if (minimum_pixel_reuse > 0 || maximum_pixel_reuse > 0) {
        Oxel::Handle& camera_slot = scene_handle->activeCamera;
        if (!Oxel::HeldAs<Oxel::Camera>(camera_slot)) {
            log.write("Warning: Active camera is null\n");
            camera_slot = Oxel::Handle::owning(new Oxel::Camera);
        }
        const Oxel::Camera& camera = *Oxel::HeldAs<Oxel::Camera>(camera_slot);
        float fw = 0, fh = 0, f = 0;
        camera.GetFilm(fw, fh, f);
        camera_frame = camera.GetFrameConst();
        // 0 remains for a camera without perspective and for an image or film of no size, which
        // also keeps the divisions below away from zero.
        pixel_factor = 0;
        if (camera.IsPerspective() && camera.GetWidth() > 0 && camera.GetHeight() > 0) {
            const float pw = fw / static_cast<float>(camera.GetWidth());
            const float ph = fh / static_cast<float>(camera.GetHeight());
            // The film distance over the geometric mean of a pixel's sides. A 36 x 24 film at 1800
            // x 1200 pixels has sides of 0.02, and f = 50 gives sqrt(2500 / 0.0004) = 2500: a
            // surface facing the camera at distance d spans about d / 2500 per pixel.
            if (pw > 0 && ph > 0) pixel_factor = std::sqrt(f * f / (ph * pw));
        }
    }

    // Disabled models count here too, unlike in the mirror scan further down.
    if (ambient_active && !some_model_has_lobes(*environment_, lobe::ambient, false)) ambient_active = false;
    emission_sampling = last_level_light_sampling = light_sampling_wanted;
    // Tests the local handle, because direct_ is never null after set_modules and cannot tell
    // whether an estimator was active.
    hit_light_sampling = light_sampling_wanted && !direct.empty();
    emitting_models = false;
    for (const Oxel::Handle& h : environment_->models) {
        const Oxel::Model* m = Oxel::HeldAs<Oxel::Model>(h);
        if (m && !m->emittance.empty() && !m->GetEmittance()->GetEmittance()->is_black()) {
            emitting_models = true;
            break;
        }
    }
    secondary_active = secondary_final_gathering_wanted;

    iconnector<Oxel::IrradianceEstimator> secondary;
    if (!secondary_name.empty()) {
        const x::string name(secondary_name.c_str());
        x::array<Oxel::Handle>& list = kernel->GetList(Oxel::Kernel::irradiance_estimators);
        for (Oxel::Handle& slot : list) {
            Oxel::IrradianceEstimator* estimator = Oxel::HeldAs<Oxel::IrradianceEstimator>(slot);
            // This cache's own owner never serves as its secondary estimator: it
            // would gather inside its own gathering.
            if (!estimator || estimator == owner || !estimator->HasName(name)) continue;
            // The first estimator of that name is taken; the break below ends the search even if a
            // later slot has the same name.
            secondary = iconnector_cast<Oxel::IrradianceEstimator>(slot);
            log.write("Final Gathering: Using secondary irradiance estimator ")
                .write(estimator->GetName().c_str())
                .write("\n");
            // Told the thread count first: an estimator may size its per-thread
            // records at initialisation and refuse a new count during the render.
            // Known to the stop and the progress before it sets up: a stop while its
            // photons are shot must reach the shooting.
            if (thread_index == 0) {
                estimator->SetThreadCount(secondary_thread_count);
                published_secondary_.store(estimator, std::memory_order_release);
                estimator->Initialize();
            }
            // An estimator that already holds the direct light would have it counted twice if the
            // last level sampled the lights as well. Only this switch is cleared;
            // emission_sampling and hit_light_sampling keep their values.
            if (last_level_light_sampling && boolean_parameter(*estimator, "Direct Lighting")) {
                log.write("Final Gathering: Avoiding last level light sampling (secondary estimator direct lighting).\n");
                last_level_light_sampling = false;
            }
            break;
        }
    }
    // The same three handles again, now with the result of the search. It is still empty when no
    // name was given or none matched, which is why secondary_ is tested before its use below.
    set_modules(environment, direct, settings, secondary);

    gathering_depth = gathering_depth_wanted;
    tracing_depth = tracing_depth_wanted;
    bool check_mirrors = tracing_depth != 0;
    if (!light_sampling_wanted) {
        log.write("Final Gathering: Switching to 1 max gathering depth (no light sampling).\n");
        gathering_depth = 1;
        check_mirrors = true;
    }
    if (check_mirrors && !some_model_has_lobes(*environment_, tracing_mask, true)) {
        log.write("Final Gathering: Switching to 0 max tracing depth (no mirror / glasses in the scene).\n");
        tracing_depth = 0;
    }
    caustics_active = caustics_wanted;
    // Caustics come from the secondary estimator alone, so without one, or with its parameter off
    // or missing, the wish is dropped and the set-up goes on.
    if (caustics_active && !(secondary_ && boolean_parameter(*secondary_, "Caustics"))) {
        log.write("Final Gathering: Unsupported caustics sampling by secondary estimator.\n");
        caustics_active = false;
    }
    // At accuracy 0 the first level gathers every request and interpolates nothing, so gradients
    // would have no use.
    gradients_active = gradients_wanted && accuracy != 0;
    // There is one store per level and the level count follows from gathering_depth, so this must
    // come after the depth is final.
    build_stores();
    return true;
}

// The secondary estimator must be finished before finish() releases the handle that keeps it
// alive. The statistics need neither modules nor levels and can follow. Counts of the other
// threads' caches appear only if they were added before this call.
bool TabelionIrradianceCaching::finish_render() {
    if (!set_up) return false;
    if (secondary_ && thread_index == 0) secondary_->Finish();
    finish();
    if (thread_index == 0 && kernel) write_statistics(kernel->GetLog());
    return true;
}

// Prints the depths as setup settled them: a wanted gathering depth of 4 shows as 1 when light
// sampling was off.
void TabelionIrradianceCaching::write_statistics(Log& log) const {
    const std::string text = "Final Gathering Statistics and Information\nMax Gathering Depth : " +
                             std::to_string(static_cast<std::uint32_t>(gathering_depth)) +
                             ", Max Tracing Depth : " + std::to_string(static_cast<std::uint32_t>(tracing_depth)) +
                             "\nGathering Rays : " + std::to_string(static_cast<std::uint32_t>(gathering_rays)) +
                             ", Interpolation Accuracy : ";
    log.write(text.c_str()).write(accuracy).write("\nTotal Gatherings : ");
    log.write(static_cast<unsigned>(total_gatherings)).write(", Total Interpolations : ");
    log.write(static_cast<unsigned>(total_interpolations)).write("\n");
}

}  // namespace x
