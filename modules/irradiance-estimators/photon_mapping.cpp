// "Photon Mapping": the indirect light of a hit from one global photon map.
//
// Before a render (Initialize, on the rendering thread) photons are shot from the
// sky, the emitting models and the lights into the map (photon_shooting.h), on as
// many threads as the render has; during the render every thread asks, per hit, for
// the diffuse light the nearest photons reflect there. "Lock Cache" keeps the map
// for the next renders.
//
//   parameter                  type     default  meaning
//   "Enabled"                  Boolean  true     the estimator takes part in renders
//   "Samples per Light"        Integer  10000    photon paths per light, emitting model and the sky
//   "Max Photon Tracing Depth" Integer  5        bounces after the first hit
//   "Global Photon Count"      Integer  256      photons per gather (below 1: 1)
//   "Global Photon Radius"     Real     1.0      kept and saved; the search radius adapts by itself
//   "Direct Lighting"          Boolean  false    whether final gathering takes the direct light at
//                                                its rays' hits from the photons rather than
//                                                from its own light sampling
//   "Caustics"                 Boolean  false    a caustic map beside the global one, from which
//                                                final gathering takes the caustics it asks its
//                                                secondary estimator for
//   "Random Seed"              Integer  5489     (unlisted, not saved) the photons' numbers: a render
//                                                shoots the same photons whatever ran before it
//
// Direct light is counted once, on every road: the photons a path leaves at its first
// hit after a light or an emitting model carry direct light, and a gather takes them
// exactly where its caller adds no direct light estimate of its own (the flag
// estimate::direct_light_added). So a camera hit beside an enabled direct light
// estimator leaves them out, while a final gathering ray's hit without light sampling,
// or any hit of a render whose direct light estimator is disabled, takes them. The
// sky's photons always stay in: no direct light estimator samples an open sky.
//
// The sky's photons come through the ball around the scene box, so that beyond it (on
// an infinite plane) a point meets only those that cross the box on their way and
// would read the open sky almost black. There the sky's photons store nothing at their
// first hit and a gather samples the sky's light itself, a few shadow rays in cosine
// directions, from the generator it is given (or from numbers of the point's own).
//
// Caustics: light that reaches a diffuse surface from a light or an emitting surface
// through mirrors and glass alone. A final gathering finds the surfaces it sees
// through them, not the lights behind them, and a direct light estimator stops at
// them; with "Caustics" those photons go into a caustic map of their own too, and a
// request for the caustics alone (EstimateRadiance with the caustics flag and not the
// diffuse one, as final gathering asks) gathers from it.
//
// Threads: between Initialize and Finish the map belongs to the render: "Reset
// Cache", "Lock Cache" and every parameter change are refused, so that nothing
// frees or changes what the render threads read. "Stop Shooting" may come from any
// thread. The estimates read the map and write only their thread's search record.
#include "core/kinds/render/irradiance_estimator.h"

#include "core/accel/photon_map.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/material.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "modules/irradiance-estimators/photon_shooting.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

using Oxel::Handle;

Oxel::ModuleKernel kernel;

x::Log& log() { return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get(); }

const char* const direct_help =
    "If true, final gathering takes the direct light at the hits of its rays from the photons arriving straight "
    "from the lights and emitting surfaces instead of sampling the lights. Wherever a direct light estimator adds "
    "the direct light these photons are left out, and wherever none does they are included, whatever this value.";

const char* const caustics_help =
    "If true, the photons that reach a diffuse surface from a light or an emitting surface through mirrors and "
    "glass alone are kept in a caustic map as well, from which final gathering takes the caustics it can not "
    "gather itself.";

const char* const seed_help =
    "The initial number of the photons' random generator: every render with the same seed shoots the same "
    "photons, whatever was rendered before it.";

class CPhotonMapping : public Oxel::Module<CPhotonMapping, Oxel::IrradianceEstimator> {
public:
    static constexpr const char* module_name = "Photon Mapping";

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    static const Oxel::ParameterTable<CPhotonMapping>& Parameters() {
        using C = CPhotonMapping;
        // A count that is set while no render uses the map, from `least` to `most`.
        auto count = [](const char* name, std::uint32_t Oxel::PhotonShooting::*of_shooting, std::int32_t C::*of_module,
                        int least, int most) {
            return Oxel::param<C>(
                name, x::value_type::integer, "",
                [of_shooting, of_module](C& c, x::any& v) {
                    v = of_shooting ? static_cast<std::int32_t>(c.shooting_.*of_shooting) : c.*of_module;
                },
                [of_shooting, of_module](C& c, const x::any& v) {
                    const std::int32_t n = v.get_integer();
                    if (c.in_use_) return false;
                    if (of_shooting)
                        c.shooting_.*of_shooting = static_cast<std::uint32_t>(n);
                    else
                        c.*of_module = n;
                    return true;
                })
                .in(Oxel::between(least, most));
        };
        // A switch that is set while no render uses the maps.
        auto flag = [](const char* name, bool C::*field, const char* help) {
            return Oxel::param<C>(
                name, x::value_type::boolean, help, [field](C& c, x::any& v) { v = c.*field; },
                [field](C& c, const x::any& v) {
                    if (c.in_use_) return false;
                    c.*field = v.get_bool();
                    return true;
                });
        };
        static const Oxel::ParameterTable<C> table = {
            Oxel::param<C>(
                "Enabled", x::value_type::boolean, "", [](C& c, x::any& v) { v = c.IsEnabled(); },
                [](C& c, const x::any& v) { return !c.in_use_ && c.SetEnabled(v.get_bool()); }),
            // Photons shot per light; the depth of their paths; the photons an estimate
            // gathers (none would estimate nothing and read as twice the light).
            count("Samples per Light", &Oxel::PhotonShooting::paths, nullptr, 0, Oxel::max_photon_paths),
            count("Max Photon Tracing Depth", &Oxel::PhotonShooting::max_depth, nullptr, 0, Oxel::max_photon_depth),
            count("Global Photon Count", nullptr, &C::photon_count_, 1, 100000),
            Oxel::param<C>(
                "Global Photon Radius", x::value_type::real, "", [](C& c, x::any& v) { v = c.photon_radius_; },
                [](C& c, const x::any& v) {
                    if (c.in_use_) return false;
                    c.photon_radius_ = v.get_real();
                    return true;
                })
                .in(Oxel::length_range),
            flag("Direct Lighting", &C::direct_lighting_, direct_help),
            flag("Caustics", &C::caustics_, caustics_help),
            Oxel::param<C>(
                "Random Seed", x::value_type::integer, seed_help,
                [](C& c, x::any& v) { v = static_cast<std::int32_t>(c.shooting_.seed); },
                [](C& c, const x::any& v) {
                    if (c.in_use_) return false;
                    c.shooting_.seed = static_cast<std::uint32_t>(v.get_integer());
                    return true;
                })
                .in(Oxel::seed_range)
                .unlisted(),
        };
        return table;
    }

    static const Oxel::CommandTable<CPhotonMapping>& Commands() {
        using C = CPhotonMapping;
        static const Oxel::CommandTable<C> table = {
            Oxel::command<C>("Stop Shooting", "", [](C& c) { return c.StopShooting(); }),
            Oxel::command<C>("Reset Cache", "",
                             [](C& c) {
                                 if (c.in_use_) return false;
                                 if (c.locked_.exchange(false)) {
                                     c.map_.Initialize(0, log());
                                     c.caustic_map_.Initialize(0, log());
                                 }
                                 return true;
                             }),
            Oxel::command<C>("Lock Cache", "",
                             [](C& c) {
                                 if (c.in_use_) return false;
                                 c.locked_ = true;
                                 return true;
                             }),
        };
        return table;
    }

    CPhotonMapping() : shooting_(map_) { SetName(x::string(module_name)); }

    // "Stop Shooting" while photons are shot, then one of the two cache commands.
    Oxel::StringList GetCommandNames(Oxel::ObjectStack* stack) override {
        Oxel::StringList names = Oxel::IrradianceEstimator::GetCommandNames(stack);
        if (shooting_.shooting) names.push_back(x::string("Stop Shooting"));
        names.push_back(x::string(locked_ ? "Reset Cache" : "Lock Cache"));
        return names;
    }

    bool Initialize() override {
        in_use_ = true;
        environment_ = kernel ? *kernel->GetActiveEnvironmentHandle() : x::iconnector<Oxel::Environment>();
        if (!kernel) log().write("Warning: Active environment is null\n");
        // Each render gathers from the start radius, so that a locked map lights the
        // next render as it lit this one.
        map_.ResetRadii();
        caustic_map_.ResetRadii();
        const Handle scene = kernel ? kernel->GetActive(Oxel::Kernel::scenes) : Handle();
        const Oxel::GlobalSettings& settings = *Oxel::HeldAs<Oxel::Scene>(scene)->GetGlobalSettings();
        sky_ = &settings;
        if (locked_) return true;
        shooting_.caustics = caustics_ ? &caustic_map_ : nullptr;
        if (!caustics_) caustic_map_.Initialize(0, log());
        Oxel::Environment& environment =
            environment_.empty() ? *x::default_instance<Oxel::Environment>::get() : *environment_;
        // On every render thread: the tracer gave the map and the environment one
        // search record and one scratch per thread.
        shooting_.threads = static_cast<unsigned>(map_.thread_count());
        shooting_.Shoot(environment, settings, log(), "Photon Shooting : |");
        sky_hair_ = shooting_.BoxKnown() ? x::length(shooting_.BoxMax() - shooting_.BoxMin()) : 1.0f;
        return true;
    }

    bool Finish() override {
        shooting_.shooting = false;
        environment_ = x::iconnector<Oxel::Environment>();
        sky_ = nullptr;
        in_use_ = false;
        return true;
    }

    // The render stops: whatever it was shooting lights no picture.
    bool Stop() override { return shooting_.Abandon(); }
    // The user's stop of the shooting alone: the render goes on with the photons shot.
    bool StopShooting() { return shooting_.Stop(); }

    bool EstimateIrradiance(const x::vec3& viewpoint, x::HitRecord& hit, x::shading_color& out, int flags,
                            x::random* generator, int thread) override {
        if (hit.shading.piece == -1) return false;
        const Oxel::Model& model = hit.model ? *hit.model : *x::default_instance<Oxel::Model>::get();
        const x::material& material = *model.GetMaterial()->GetBrdf();
        const x::transform& frame = hit.shading.shading_frame;
        const x::vec3 view = frame.inverse_vector(viewpoint - frame.origin);
        x::shading_color reflectance;
        if (!material.lobe_reflectance(view, hit.shading, reflectance, x::lobe::diffuse)) {
            out = x::shading_color(0, 0, 0);
            return true;
        }
        const x::vec3 normal = view.z < 0 ? -frame.z_axis : frame.z_axis;
        x::shading_color irradiance;
        if (!map_.GatherIrradiance(irradiance, frame.origin, normal, photon_count_, thread, DirectAdded(flags)))
            return false;
        irradiance += UncoveredSky(frame.origin, normal, generator, thread);
        out = reflectance * irradiance * 0.31830987f;
        return true;
    }

    bool EstimateRadiance(const x::vec3& point, const x::vec3& normal, x::shading_color& out, int flags,
                          x::random* generator, int thread) override {
        // The caustics alone (without the diffuse light that holds them already).
        if ((flags & Oxel::estimate::caustics) && !(flags & Oxel::estimate::diffuse)) {
            if (!caustics_) return false;
            return caustic_map_.GatherIrradiance(out, point, normal, photon_count_, thread);
        }
        if (!map_.GatherIrradiance(out, point, normal, photon_count_, thread, DirectAdded(flags))) return false;
        out += UncoveredSky(point, normal, generator, thread);
        return true;
    }

    // Outside renders only: the records are what the render threads write.
    void SetThreadCount(int count) override {
        if (in_use_) return;
        map_.SetThreadCount(count);
        caustic_map_.SetThreadCount(count);
    }

private:
    // Whether the caller adds the direct light at the point itself: the first-hit
    // photons then stay out of the gather.
    static bool DirectAdded(int flags) { return (flags & Oxel::estimate::direct_light_added) != 0; }

    // The open sky's irradiance at a point its photons do not cover (none elsewhere).
    x::shading_color UncoveredSky(const x::vec3& p, const x::vec3& normal, x::random* generator, int thread) const {
        x::shading_color e(0, 0, 0);
        if (!sky_ || environment_.empty() || !shooting_.SkyShot()) return e;
        // A point that is not finite gathers black, the sky's part as the photons'.
        if (!std::isfinite(p.x + p.y + p.z) || shooting_.SkyCovers(p)) return e;
        // Numbers of the point's own where the caller gives no generator: the same
        // point reads the same, and no state is shared between threads.
        std::uint32_t bits[3];
        std::memcpy(bits, &p, sizeof bits);
        std::uint32_t own = bits[0] * 0x9E3779B9u ^ bits[1] * 0x85EBCA6Bu ^ bits[2] * 0xC2B2AE35u;
        auto next = [&] {
            if (generator) return generator->next();
            own = own * 1664525u + 1013904223u;  // the top 24 bits, in [0, 1)
            return float(own >> 8) * (1.0f / 16777216.0f);
        };
        const x::transform frame = x::transform::frame_from_normal(p, normal);
        const float reach = std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
        const x::vec3 o = p + normal * std::max(1e-4f * sky_hair_, 4e-5f * reach);
        // Cosine-weighted directions, one in each cell of a 2 x 2 grid: the irradiance
        // is pi times the mean radiance of those that reach the sky.
        constexpr int side = 2;
        for (int i = 0; i < side * side; ++i) {
            const float u = (float(i % side) + next()) / side;
            const float v = (float(i / side) + next()) / side;
            const float rho = std::sqrt(u), phi = 6.2831855f * v;
            const x::vec3 d = frame.x_axis * (rho * std::cos(phi)) + frame.y_axis * (rho * std::sin(phi)) +
                              frame.z_axis * std::sqrt(std::max(0.0f, 1 - u));
            const x::Ray ray{o, o + d, d, 0, 1};
            if (!environment_->IsOccluded(ray, static_cast<unsigned>(thread))) e += sky_->GetSkyRadiance(d);
        }
        return e * (3.1415927f / (side * side));
    }

    x::PhotonMap map_;
    x::PhotonMap caustic_map_;
    Oxel::GlobalPhotonShooting shooting_;
    x::iconnector<Oxel::Environment> environment_;
    std::atomic<bool> locked_{false};
    // Between Initialize and Finish: a render reads the map.
    std::atomic<bool> in_use_{false};
    std::int32_t photon_count_ = 256;
    float photon_radius_ = 1.0f;
    bool direct_lighting_ = false;
    bool caustics_ = false;
    // The scene's sky during a render, and its box's size for the shadow rays' offset.
    const Oxel::GlobalSettings* sky_ = nullptr;
    float sky_hair_ = 1;
};

}  // namespace

OXEL_MODULE(CPhotonMapping)
