// "Photon Mapping": the indirect light of a hit from one global photon map.
//
// Before a render (Initialize, on the rendering thread) photons are shot from the
// sky, the emitting models and the lights into the map (photon_shooting.h); during
// the render every thread asks, per hit, for the diffuse light the nearest photons
// reflect there. "Lock Cache" keeps the map for the next renders.
//
//   parameter                  type     default  meaning
//   "Enabled"                  Boolean  true     the estimator takes part in renders
//   "Samples per Light"        Integer  10000    photon paths per light, emitting model and the sky
//   "Max Photon Tracing Depth" Integer  5        bounces after the first hit
//   "Global Photon Count"      Integer  256      photons per gather (below 1: 1)
//   "Global Photon Radius"     Real     1.0      kept and saved; the search radius adapts by itself
//   "Direct Lighting"          Boolean  false    whether first-hit photons of lights and emitting
//                                                models (direct light) take part in the gathers
//
// Direct light is counted once: the standard tracer adds its direct light estimator
// at the same hits, so by default the photons that carry direct light stay out of
// the gathers (the sky's stay in: no direct light estimator samples an open sky).
//
// Threads: between Initialize and Finish the map belongs to the render: "Reset
// Cache", "Lock Cache" and every parameter change are refused, so that nothing
// frees or changes what the render threads read. "Stop Shooting" may come from any
// thread. The estimates read the map and write only their thread's search record.
#include "core/kinds/irradiance_estimator.h"

#include "core/accel/photon_map.h"
#include "core/kinds/environment.h"
#include "core/kinds/material.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "modules/irradiance-estimators/photon_shooting.h"

#include <atomic>

namespace {

using Oxel::Handle;

Oxel::ModuleKernel kernel;

x::Log& log() { return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get(); }

class CPhotonMapping : public Oxel::Module<CPhotonMapping, Oxel::IrradianceEstimator> {
public:
    static constexpr const char* module_name = "Photon Mapping";

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    static const Oxel::ParameterTable<CPhotonMapping>& Parameters() {
        using C = CPhotonMapping;
        // A count that is set while no render uses the map, and never negative.
        auto count = [](const char* name, std::uint32_t Oxel::PhotonShooting::*of_shooting, std::int32_t C::*of_module) {
            return Oxel::param<C>(
                name, x::value_type::integer, "",
                [of_shooting, of_module](C& c, x::any& v) {
                    v = of_shooting ? static_cast<std::int32_t>(c.shooting_.*of_shooting) : c.*of_module;
                },
                [of_shooting, of_module](C& c, const x::any& v) {
                    const std::int32_t n = v.get_integer();
                    if (c.in_use_ || n < 0) return false;
                    if (of_shooting)
                        c.shooting_.*of_shooting = static_cast<std::uint32_t>(n);
                    else
                        c.*of_module = n;
                    return true;
                });
        };
        static const Oxel::ParameterTable<C> table = {
            Oxel::param<C>(
                "Enabled", x::value_type::boolean, "", [](C& c, x::any& v) { v = c.IsEnabled(); },
                [](C& c, const x::any& v) { return !c.in_use_ && c.SetEnabled(v.get_bool()); }),
            count("Samples per Light", &Oxel::PhotonShooting::paths, nullptr),
            count("Max Photon Tracing Depth", &Oxel::PhotonShooting::max_depth, nullptr),
            count("Global Photon Count", nullptr, &C::photon_count_),
            Oxel::param<C>(
                "Global Photon Radius", x::value_type::real, "", [](C& c, x::any& v) { v = c.photon_radius_; },
                [](C& c, const x::any& v) {
                    if (c.in_use_) return false;
                    c.photon_radius_ = v.get_real();
                    return true;
                }),
            Oxel::param<C>(
                "Direct Lighting", x::value_type::boolean,
                "If true, then the photons arriving straight from the lights and emitting surfaces will be "
                "included in the irradiance estimation. Leave it false while a direct light estimator is "
                "active, so that direct light is not counted twice.",
                [](C& c, x::any& v) { v = c.direct_lighting_; },
                [](C& c, const x::any& v) {
                    if (c.in_use_) return false;
                    c.direct_lighting_ = v.get_bool();
                    return true;
                }),
        };
        return table;
    }

    static const Oxel::CommandTable<CPhotonMapping>& Commands() {
        using C = CPhotonMapping;
        static const Oxel::CommandTable<C> table = {
            Oxel::command<C>("Stop Shooting", "", [](C& c) { return c.Stop(); }),
            Oxel::command<C>("Reset Cache", "",
                             [](C& c) {
                                 if (c.in_use_) return false;
                                 if (c.locked_.exchange(false)) c.map_.Initialize(0, log());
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
        if (locked_) return true;
        const Handle scene = kernel ? kernel->GetActive(Oxel::Kernel::scenes) : Handle();
        const Oxel::GlobalSettings& settings = *Oxel::HeldAs<Oxel::Scene>(scene)->GetGlobalSettings();
        Oxel::Environment& environment =
            environment_.empty() ? *x::default_instance<Oxel::Environment>::get() : *environment_;
        shooting_.Shoot(environment, settings, log(), "Photon Shooting : |");
        return true;
    }

    bool Finish() override {
        shooting_.shooting = false;
        environment_ = x::iconnector<Oxel::Environment>();
        in_use_ = false;
        return true;
    }

    bool Stop() override { return shooting_.Stop(); }

    bool EstimateIrradiance(const x::vec3& viewpoint, x::HitRecord& hit, x::shading_color& out, int, x::random*,
                            int thread) override {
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
        if (!map_.GatherIrradiance(irradiance, frame.origin, normal, photon_count_, thread, !direct_lighting_))
            return false;
        out = reflectance * irradiance * 0.31830987f;
        return true;
    }

    bool EstimateRadiance(const x::vec3& point, const x::vec3& normal, x::shading_color& out, int, x::random*,
                          int thread) override {
        return map_.GatherIrradiance(out, point, normal, photon_count_, thread, !direct_lighting_);
    }

    // Outside renders only: the records are what the render threads write.
    void SetThreadCount(int count) override {
        if (!in_use_) map_.SetThreadCount(count);
    }

private:
    x::PhotonMap map_;
    Oxel::GlobalPhotonShooting shooting_;
    x::iconnector<Oxel::Environment> environment_;
    std::atomic<bool> locked_{false};
    // Between Initialize and Finish: a render reads the map.
    std::atomic<bool> in_use_{false};
    std::int32_t photon_count_ = 256;
    float photon_radius_ = 1.0f;
    bool direct_lighting_ = false;
};

}  // namespace

OXEL_MODULE(CPhotonMapping)
