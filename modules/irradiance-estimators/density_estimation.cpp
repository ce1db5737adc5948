// "Density Estimation": indirect light read from the meshes of the scene. Before a
// render (Initialize, on the rendering thread) photons are shot from every source and
// their power is collected on subdivided copies of the diffuse meshes, smoothed into
// per-vertex irradiance, with caustics in a photon map (density_shooting.h); during
// the render each thread only interpolates. "Lock Cache" keeps the meshes for the
// next renders; "Save Cache" and "Load Cache" move them to and from a ".irr" and a
// ".cau" file (density_cache_file.h).
//
//   parameter                    type     default  meaning
//   "Enabled"                    Boolean  true     the estimator takes part in renders
//   "Direct Lighting"            Boolean  true     first hits after emission are collected
//   "Mesh Detail"                Real     0.0      element size; 0 or less: chosen by a pilot pass
//   "Max Photon Tracing Depth"   Integer  5        bounces after the first hit
//   "Terminating Brightness"     Real     0.01     relative luminance below which a photon meets roulette
//   "Samples per Light"          Integer  10000    photon paths per source
//   "Sample Sky"                 Boolean  true     the sky shoots photons
//   "Caustics"                   Boolean  false    a caustic photon map
//   "Caustic Count"              Integer  512      photons per caustic gather
//   "./Sampling Criteria/..."    the materials' sampling of every bounce: "Diffuse Samples",
//                                "Specular Samples", "Dispersion Samples", "Trace Reflections",
//                                "Trace Refractions", "Importance Sampling", "Russian Roulette";
//                                also, unlisted, "Trace Diffusers" and "Trace Specularities"
//   "./Final Gathering/Caustics" and "./Final Gathering/Caustic Count": the same two values
//   "Random Seed"                Integer  5489     (unlisted, not saved) the photons' numbers: a render
//                                                  shoots the same photons whatever ran before it
//
// Threads: between Initialize and Finish the meshes and the map belong to the render:
// parameter changes, "Reset Cache" and "Load Cache" are refused; "Stop Shooting" may
// come from any thread while the passes run.
#include "core/kinds/render/irradiance_estimator.h"

#include "core/base/log.h"
#include "core/kinds/render/environment.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "modules/irradiance-estimators/density_shooting.h"

#include <atomic>
#include <string>

namespace {

Oxel::ModuleKernel kernel;

x::Log& log() { return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get(); }

const char* const sampling = "./Sampling Criteria/";

float real_of(const x::any& v) {
    switch (v.get_type()) {
        case x::value_type::real: return v.get_real();
        case x::value_type::integer: return static_cast<float>(v.get_integer());
        case x::value_type::boolean: return v.get_bool() ? 1.0f : 0.0f;
        default: return 0;
    }
}

class CDensityEstimation : public Oxel::Module<CDensityEstimation, Oxel::IrradianceEstimator> {
public:
    static constexpr const char* module_name = "Density Estimation";
    static constexpr const char* module_version = "1.02";

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    static const Oxel::ParameterTable<CDensityEstimation>& Parameters() {
        using C = CDensityEstimation;
        using S = Oxel::DensityShooting;
        // Every change waits until no render reads the meshes.
        auto boolean = [](const char* name, bool S::*field, const char* help) {
            return Oxel::param<C>(
                name, x::value_type::boolean, help, [field](C& c, x::any& v) { v = c.shooting_.*field; },
                [field](C& c, const x::any& v) { return c.Change([&] { c.shooting_.*field = v.get_bool(); }); });
        };
        // Counts from 0 to `most`: a negative one would read as billions.
        auto count = [](const char* name, std::uint32_t S::*field, const char* help, int most) {
            return Oxel::param<C>(
                       name, x::value_type::integer, help,
                       [field](C& c, x::any& v) { v = static_cast<std::int32_t>(c.shooting_.*field); },
                       [field](C& c, const x::any& v) {
                           const std::int32_t n = v.get_integer();
                           return c.Change([&] { c.shooting_.*field = static_cast<std::uint32_t>(n); });
                       })
                .in(Oxel::between(0, most));
        };
        auto sample_count = [](const char* name, std::uint32_t x::ScatterRecord::*field, const char* help) {
            return Oxel::param<C>(
                       name, x::value_type::integer, help,
                       [field](C& c, x::any& v) { v = static_cast<std::int32_t>(c.shooting_.sampling.*field); },
                       [field](C& c, const x::any& v) {
                           const std::int32_t n = v.get_integer();
                           return c.Change([&] { c.shooting_.sampling.*field = static_cast<std::uint32_t>(n); });
                       })
                .in(Oxel::between(0, 65536));
        };
        auto switch_of = [](const char* name, bool x::ScatterRecord::*field, const char* help) {
            return Oxel::param<C>(
                name, x::value_type::boolean, help, [field](C& c, x::any& v) { v = c.shooting_.sampling.*field; },
                [field](C& c, const x::any& v) { return c.Change([&] { c.shooting_.sampling.*field = v.get_bool(); }); });
        };
        // Reads true when any of the bits is set; sets or clears them together.
        auto lobes = [](const char* name, std::uint32_t bits, const char* help) {
            return Oxel::param<C>(
                name, x::value_type::boolean, help,
                [bits](C& c, x::any& v) { v = (c.shooting_.sampling.lobe_mask & bits) != 0; },
                [bits](C& c, const x::any& v) {
                    return c.Change([&] {
                        std::uint32_t& mask = c.shooting_.sampling.lobe_mask;
                        mask = v.get_bool() ? mask | bits : mask & ~bits;
                    });
                });
        };
        const std::string s = sampling;
        static const std::string names[] = {s + "Diffuse Samples",   s + "Specular Samples",  s + "Dispersion Samples",
                                            s + "Trace Reflections", s + "Trace Refractions", s + "Importance Sampling",
                                            s + "Russian Roulette",  s + "Trace Diffusers",   s + "Trace Specularities"};
        static const Oxel::ParameterTable<C> table = {
            Oxel::param<C>(
                "Enabled", x::value_type::boolean,
                "If true, then density estimation is enabled. Note that the technique has to be active if used as "
                "irradiance estimator.",
                [](C& c, x::any& v) { v = c.IsEnabled(); },
                [](C& c, const x::any& v) { return c.Change([&] { c.SetEnabled(v.get_bool()); }); }),
            boolean("Direct Lighting", &S::direct_lighting,
                    "If true, then the samples directly from the light sources will be included in the irradiance "
                    "estimation. Tip: If this value is true, then it is logical to disable the active direct light "
                    "estimator for avoiding computing the same factor twice."),
            Oxel::param<C>(
                "Mesh Detail", x::value_type::real,
                "When mesh subdivision is on, the meshes are subdivided until this threshold (in meters) is reached. "
                "The smaller this threshold is, the more details will be caught in the mesh maps but be carefull as "
                "this leads to more memory demanding and noisy meshing.",
                [](C& c, x::any& v) { v = c.shooting_.mesh_detail; },
                [](C& c, const x::any& v) { return c.Change([&] { c.shooting_.mesh_detail = real_of(v); }); })
                .in(Oxel::length_range),
            count("Max Photon Tracing Depth", &S::max_depth,
                  "This is the maximum depth that a photon can reach after it leaves a light. Note than max depth "
                  "equal to 0 makes no sense because a photon can not leave the light source, so the minimum value "
                  "for this parameter is 1.",
                  Oxel::max_photon_depth),
            Oxel::param<C>(
                "Terminating Brightness", x::value_type::real,
                "If the traced photon has energy less than this threshold then tracing stops and immediatelly the "
                "next photon is processed.",
                [](C& c, x::any& v) { v = c.shooting_.threshold; },
                [](C& c, const x::any& v) { return c.Change([&] { c.shooting_.threshold = real_of(v); }); })
                .in(Oxel::factor_range),
            count("Samples per Light", &S::samples,
                  "Enter the number of samples taken on each light. For each sample then, a tracing in the scene "
                  "begins and the energy carried by this photon is unloaded on the surfaces.",
                  Oxel::max_photon_paths),
            boolean("Sample Sky", &S::sample_sky,
                    "If true, the sky is considered also as a light source, emitting photons. In order to sample the "
                    "sky, the background should have been setup in a sky mode. Note, that caustics are not supported "
                    "from the sky source."),
            boolean("Caustics", &S::caustics,
                    "Caustics are high density areas on diffuse surfaces caused by reflection or refraction (or more "
                    "generally light focusing / concentration). In case of gathering, caustics have to be computed "
                    "using a separate detailed map which increases substancially the computation time.")
                .also_named("./Final Gathering/Caustics"),
            count("Caustic Count", &S::caustic_count,
                  "The maximum number of caustic photons to use for caustics estimation. The higher the number the "
                  "more blurred the caustics will appear. Values between 30-1000 may be logical depending on the "
                  "total photons shot.",
                  100000)
                .also_named("./Final Gathering/Caustic Count"),
            sample_count(names[0].c_str(), &x::ScatterRecord::diffuse_samples,
                         "The number of samples taken on the diffuse and tranclucent lobe. Tip: If this value is "
                         "greater than 1, then tracing a ray will easily lead to combinational explosion. It is "
                         "better to estimate diffuse factor using an irradiance estimator."),
            sample_count(names[1].c_str(), &x::ScatterRecord::specular_samples,
                         "The number of samples taken on the specular lobe. This involves tracing specularities, i.e. "
                         "fuzzy reflections and fuzzy refractions."),
            Oxel::param<C>(
                names[2].c_str(), x::value_type::boolean,
                "This number indicates the number of wavelengths sampled for a material with chromatic dispersion.",
                [](C& c, x::any& v) { v = c.shooting_.sampling.dispersion_splitting != 0; },
                [](C& c, const x::any& v) {
                    return c.Change([&] { c.shooting_.sampling.dispersion_splitting = v.get_bool() ? 3 : 0; });
                }),
            lobes(names[3].c_str(), x::lobe::reflection, "If true, reflections will be traced."),
            lobes(names[4].c_str(), x::lobe::refraction | x::lobe::transparent,
                  "If true, refractions and transparencies will be traced."),
            switch_of(names[5].c_str(), &x::ScatterRecord::importance_sampling,
                      "If true, the photon is bounced according to the local reflectance criteria."),
            switch_of(names[6].c_str(), &x::ScatterRecord::roulette_cap,
                      "If true, the photon may be stopped due to small reflectiveness."),
            lobes(names[7].c_str(), x::lobe::diffuse, "").unlisted(),
            lobes(names[8].c_str(), x::lobe::specular, "").unlisted(),
            Oxel::param<C>(
                "Random Seed", x::value_type::integer,
                "The initial number of the photons' random generator: every render with the same seed shoots the "
                "same photons, whatever was rendered before it.",
                [](C& c, x::any& v) { v = static_cast<std::int32_t>(c.shooting_.seed); },
                [](C& c, const x::any& v) {
                    return c.Change([&] { c.shooting_.seed = static_cast<std::uint32_t>(v.get_integer()); });
                })
                .in(Oxel::seed_range)
                .unlisted(),
        };
        return table;
    }

    CDensityEstimation() { SetName(x::string(module_name)); }

    Oxel::StringList GetCommandNames(Oxel::ObjectStack* stack) override {
        Oxel::StringList names = Oxel::IrradianceEstimator::GetCommandNames(stack);
        const bool shooting = shooting_.shooting.load();
        if (shooting) names.push_back(x::string("Stop Shooting"));
        names.push_back(x::string(locked_ ? "Reset Cache" : "Lock Cache"));
        if (!shooting) {
            names.push_back(x::string("Load Cache"));
            names.push_back(x::string("Save Cache"));
        }
        if (!shooting && !shooting_.cache.collectors.empty()) names.push_back(x::string("Build Shaders"));
        return names;
    }

    bool HasCommand(const x::string& name, Oxel::ObjectStack* stack) override {
        const std::string text = name.c_str();
        return text == "Stop Shooting" || text == "Reset Cache" || text == "Lock Cache" || text == "Load Cache" ||
               text == "Save Cache" || text == "Build Shaders" || Oxel::IrradianceEstimator::HasCommand(name, stack);
    }

    bool ExecuteCommand(const x::string& command, Oxel::ObjectStack* stack) override {
        const std::string text = command.c_str();
        if (text == "Stop Shooting") return Stop();
        if (text == "Reset Cache") {
            if (initialised_) return false;
            locked_ = false;
            return true;
        }
        if (text == "Lock Cache") {
            locked_ = true;
            return true;
        }
        const std::string head = text.substr(0, 10);
        if (head == "Save Cache" || head == "Load Cache") {
            // The two characters after the word separate it from the stem.
            std::string stem;
            const bool has_stem = text.size() >= 12;
            if (text.size() > 12) stem = text.substr(12);
            const std::string* s = has_stem ? &stem : nullptr;
            if (head == "Save Cache") return SaveCache(s);
            if (!LoadCache(s)) return false;
            locked_ = true;
            return true;
        }
        if (text == "Build Shaders") return false;
        return Oxel::IrradianceEstimator::ExecuteCommand(command, stack);
    }

    bool Initialize() override {
        if (initialised_) {
            log().write("Warning: Density estimation already initialized.\n");
            return false;
        }
        initialised_ = true;
        const Oxel::Handle scene = kernel ? kernel->GetActive(Oxel::Kernel::scenes) : Oxel::Handle();
        Oxel::GlobalSettings& settings = *Oxel::HeldAs<Oxel::Scene>(scene)->GetGlobalSettings();
        // "Compute Volume Transfer": the scene's media attenuate the photons' paths.
        shooting_.medium = settings.computeVolumeTransfer ? &settings : nullptr;
        environment_ = kernel ? *kernel->GetActiveEnvironmentHandle() : x::iconnector<Oxel::Environment>();
        if (environment_.empty()) log().write("Warning: Active environment is null\n");
        // Each render gathers caustics from the start radius, so that a locked map
        // lights the next render as it lit this one.
        shooting_.cache.caustics->ResetRadii();
        if (locked_) return true;
        Oxel::Environment& environment =
            environment_.empty() ? *x::default_instance<Oxel::Environment>::get() : *environment_;
        shooting_.shooting = true;
        // On every render thread: the tracer gave the environment a scratch per thread.
        shooting_.threads = thread_count_ > 1 ? static_cast<unsigned>(thread_count_) : 1u;
        shooting_.Run(environment, settings, log());
        shooting_.medium = nullptr;
        shooting_.cache.caustics->SetThreadCount(thread_count_);
        return true;
    }

    bool Finish() override {
        if (!initialised_) {
            log().write("Warning: Density estimation not properly initialized.\n");
            return false;
        }
        initialised_ = false;
        environment_ = x::iconnector<Oxel::Environment>();
        return true;
    }

    bool Stop() override { return shooting_.Stop(); }

    float GetProgress(x::string* status) override {
        static const char* const texts[] = {"", "Initializing Meshes", "Shooting Photons", "Building Meshes"};
        const unsigned phase = shooting_.phase.load();
        if (status) *status = x::string(texts[phase < 4 ? phase : 0]);
        return shooting_.Progress();
    }

    bool IsInitialized() const override { return initialised_; }

    bool EstimateIrradiance(const x::vec3& viewpoint, x::HitRecord& hit, x::shading_color& out, int flags, x::random*,
                            int thread) override {
        if (hit.shading.piece == -1) return false;
        out = shooting_.EstimateAt(viewpoint, hit, flags, thread);
        return true;
    }

    bool EstimateRadiance(const x::vec3& point, const x::vec3& normal, x::shading_color& out, int, x::random*,
                          int thread) override {
        if (!shooting_.caustics) return false;
        return shooting_.cache.caustics->GatherIrradiance(out, point, normal,
                                                           static_cast<std::int32_t>(shooting_.caustic_count), thread);
    }

    // Outside renders only: the records are what the render threads write.
    void SetThreadCount(int count) override {
        if (initialised_) return;
        thread_count_ = count;
        shooting_.cache.caustics->SetThreadCount(count);
    }

private:
    // Applies a parameter change unless a render reads what it changes.
    template <class F>
    bool Change(F change) {
        if (initialised_) return false;
        change();
        return true;
    }

    bool SaveCache(const std::string* stem) {
        if (shooting_.shooting) return false;
        return x::save_density_cache(x::density_irr_name(stem), x::density_cau_name(stem), shooting_.cache, log());
    }

    // The collectors are rebuilt from the active scene's models, numbered as a render
    // numbers them.
    bool LoadCache(const std::string* stem) {
        if (initialised_ || shooting_.shooting) return false;
        Oxel::Scene* scene = nullptr;
        if (kernel) {
            x::iconnector<Oxel::Scene>& active = *kernel->GetActiveSceneHandle();
            if (active.empty()) log().write("Warning: Active scene is null\n");
            scene = active.get_or_create();
        }
        const Oxel::Scene& source = scene ? *scene : *x::default_instance<Oxel::Scene>::get();
        Oxel::Environment numbering;
        numbering.Build(source.models, nullptr);
        std::vector<x::CollectorSource> models(numbering.models.size());
        for (std::size_t i = 0; i < models.size(); ++i) {
            const Oxel::Model& m = *Oxel::HeldAs<Oxel::Model>(numbering.models[i]);
            models[i].frame = m.frame;
            models[i].geometry = m.surface.empty() ? nullptr : m.GetSurface()->GetGeometry();
        }
        x::vec3 lo, hi;
        numbering.GetBoundingBox(lo, hi);
        // A detail far below the scene's size would subdivide it without bound.
        const float smallest = Oxel::DensityShooting::SmallestAutomaticDetail(lo, hi) * 0.01f;
        const bool ok = x::load_density_cache(x::density_irr_name(stem), x::density_cau_name(stem), models, smallest,
                                              shooting_.cache, log());
        numbering.Finish();
        if (ok) shooting_.cache.caustics->SetThreadCount(thread_count_);
        return ok;
    }

    Oxel::DensityShooting shooting_;
    x::iconnector<Oxel::Environment> environment_;
    std::atomic<bool> locked_{false};
    std::atomic<bool> initialised_{false};
    int thread_count_ = 1;
};

}  // namespace

OXEL_MODULE(CDensityEstimation)
