// A scene of tests/scenes/ prepared for final gathering: the environment built for a
// number of threads, the direct light estimator initialised, and caches whose
// settings and derived switches are filled from the scene the way the estimator's
// set-up derives them (sky, ambient, emitting models, depths, stores), so that the
// tests and bench/irradiance_cache ask the caches directly.
//
//   CacheStage box("cornell", 8);
//   CacheSettings s;  s.light_sampling = true;
//   auto first = box.MakeCache(s);              // thread 0; builds the stores
//   auto second = box.MakeCache(s, first.get()); // thread 1; shares them
//   x::shading_color e = first->irradiance_at_hit(viewer, hit, false);
#pragma once

#include "core/kinds/render/direct_light_estimator.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/render/irradiance_estimator.h"
#include "core/kinds/appearance/material.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "gi/yardstick.h"
#include "modules/irradiance-estimators/final_gathering.h"

#include <memory>
#include <string>

namespace cache_fixture {

using x::shading_color;
using x::vec3;

// What the diffuse interreflection's owner would set.
struct CacheSettings {
    bool light_sampling = true;
    bool ambient = true;
    bool sky = true;
    bool gradients = false;
    bool clamping = true;
    bool secondary_gathering = false;
    bool caustics = false;
    bool diagnostics = false;
    int depth = 1;
    int tracing_depth = 5;
    int rays = 500;
    float accuracy = 0.25f;
    float radiance_limit = 0;
    float secondary_threshold = 0.1f;
    std::string secondary;  // an irradiance estimator's module name, or none
};

class CacheStage {
public:
    // `antialiasing`: the soft-shadow setting of "Refraction Enhanced" ("Low" is
    // plenty where hundreds of gathering rays average the light), or the scene's.
    explicit CacheStage(const std::string& scene, unsigned threads = 1, const char* antialiasing = nullptr)
        : stage(scene, 16), threads_(threads) {
        ok = stage.Loaded() && stage.Use(yardstick::Road{});
        if (antialiasing)
            ok = ok && stage.Set("./Direct Light Estimators/Refraction Enhanced/Antialiasing", x::any(antialiasing));
        x::iconnector<Oxel::Scene>& s = *stage.kernel.GetActiveSceneHandle();
        environment = *stage.kernel.GetActiveEnvironmentHandle();
        ok = ok && !s.empty() && s->PrepareEnvironment(*stage.kernel.GetActiveEnvironmentHandle());
        environment = *stage.kernel.GetActiveEnvironmentHandle();
        if (!ok || environment.empty()) return;
        environment->SetThreadCount(threads);
        direct = *stage.kernel.GetActiveDirectLightEstimatorHandle();
        direct->SetThreadCount(static_cast<int>(threads));
        ok = direct->Initialize();
        settings = x::iconnector_cast<Oxel::GlobalSettings>(s->globalSettings);
        if (settings.empty()) settings = x::iconnector<Oxel::GlobalSettings>::owning(new Oxel::GlobalSettings);
    }

    // The irradiance estimator of that module name, made the kernel's active one
    // (added from the registry when missing).
    x::iconnector<Oxel::IrradianceEstimator> Secondary(const std::string& name) {
        yardstick::Road road;
        road.irradiance = name;
        if (!stage.Use(road)) return {};
        return *stage.kernel.GetActiveIrradianceEstimatorHandle();
    }

    // A cache set up as thread `first ? its index + 1 : 0`; the first cache builds the
    // stores, a further one shares them.
    std::unique_ptr<x::TabelionIrradianceCaching> MakeCache(const CacheSettings& s,
                                                            x::TabelionIrradianceCaching* first = nullptr,
                                                            int thread = -1) {
        auto cache = std::make_unique<x::TabelionIrradianceCaching>();
        cache->multi_threaded = threads_ > 1;
        cache->own_generator.seed(static_cast<std::uint32_t>(1234 + (thread < 0 ? 0 : thread)));
        if (first) {
            cache->thread_index = thread < 0 ? 1 : thread;
            cache->setup_from(*first);
            return cache;
        }
        x::TabelionIrradianceCaching& c = *cache;
        c.thread_index = 0;
        c.set_up = true;
        c.ambient_lighting_wanted = s.ambient;
        c.sky_lighting_wanted = s.sky;
        c.light_sampling_wanted = s.light_sampling;
        c.caustics_wanted = s.caustics;
        c.secondary_final_gathering_wanted = s.secondary_gathering;
        c.gradients_wanted = s.gradients;
        c.neighbour_clamping = s.clamping;
        c.gathering_depth_wanted = s.depth;
        c.tracing_depth_wanted = s.tracing_depth;
        c.radiance_limit = s.radiance_limit;
        c.minimum_pixel_reuse = 0;
        c.maximum_pixel_reuse = 0;
        c.secondary_threshold = s.secondary_threshold;
        c.gathering_rays = s.rays;
        c.accuracy = s.accuracy;
        c.diagnostics = s.diagnostics;

        x::iconnector<Oxel::IrradianceEstimator> secondary;
        if (!s.secondary.empty()) {
            secondary = Secondary(s.secondary);
            if (!secondary.empty()) {
                secondary->SetThreadCount(static_cast<int>(threads_));
                secondary->Initialize();
            }
        }
        c.set_modules(environment, direct, settings, secondary);
        const Oxel::GlobalSettings& g = *settings;
        c.background_colour = g.backgroundColor;
        c.ambient_colour = g.ambientLight;
        c.ambient_active = s.ambient && (g.ambientLight.r != 0 || g.ambientLight.g != 0 || g.ambientLight.b != 0);
        const bool sky_type = g.backgroundType >= 4 && g.backgroundType <= 8 && g.skyIntensity != 0;
        const shading_color sky = g.GetSkyColor();
        c.sky_active = s.sky && sky_type && (g.backgroundType == 8 || sky.r != 0 || sky.g != 0 || sky.b != 0);
        c.constant_sky = g.backgroundType == 4;
        bool ambient_model = false, mirrors = false;
        c.emitting_models = false;
        for (const Oxel::Handle& h : environment->models) {
            const Oxel::Model* m = Oxel::HeldAs<Oxel::Model>(h);
            const std::uint32_t lobes = m->GetMaterial()->GetBrdf()->active_lobes();
            ambient_model = ambient_model || (lobes & x::lobe::ambient) != 0;
            mirrors = mirrors || ((m->flags & Oxel::flag_enabled) && (lobes & c.tracing_mask) != 0);
            if (!m->emittance.empty() && !m->GetEmittance()->GetEmittance()->is_black()) c.emitting_models = true;
        }
        c.ambient_active = c.ambient_active && ambient_model;
        c.emission_sampling = c.last_level_light_sampling = s.light_sampling;
        c.hit_light_sampling = s.light_sampling && !direct.empty();
        c.secondary_active = s.secondary_gathering;
        c.gathering_depth = s.light_sampling ? s.depth : 1;
        c.tracing_depth = mirrors ? s.tracing_depth : 0;
        c.caustics_active = s.caustics && !secondary.empty();
        c.gradients_active = s.gradients && s.accuracy != 0;
        if (!secondary.empty() && c.last_level_light_sampling) {
            x::any direct_lighting;
            if (secondary->GetParameterByPath(x::string("Direct Lighting"), direct_lighting, nullptr) &&
                direct_lighting.get_bool())
                c.last_level_light_sampling = false;
        }
        c.build_stores();
        return cache;
    }

    // The first hit along a ray, with the thread's environment counters.
    bool Hit(const vec3& origin, const vec3& direction, x::HitRecord& hit, unsigned thread = 0) {
        x::Ray ray{origin, origin + direction, direction, 0, 1};
        return environment->Intersect(ray, hit, thread);
    }

    yardstick::Stage stage;
    x::iconnector<Oxel::Environment> environment;
    x::iconnector<Oxel::DirectLightEstimator> direct;
    x::iconnector<Oxel::GlobalSettings> settings;
    bool ok = false;

private:
    unsigned threads_;
};

inline double Luminance(const shading_color& c) { return 0.265103 * c.r + 0.670107 * c.g + 0.0647906 * c.b; }

}  // namespace cache_fixture
