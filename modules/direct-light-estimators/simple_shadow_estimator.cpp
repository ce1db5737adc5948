// "Simple Shadow": the plainest direct light. Every light of the environment counts
// as a point at its position, tested with one hard shadow segment, its radiance
// weighted by the material's scattering. Built directly (NewSimpleShadowEstimator);
// the registry does not offer it.
//
// Parameters:
//   "Enabled"   Boolean   true
//
// Threads: Initialize takes the environment and its light list; the estimates only
// read them, keep their records on the stack and ask the occlusion test with the
// caller's thread index, which must lie below the count given by SetThreadCount.
#include "core/kinds/render/direct_light_estimator.h"

#include "core/kinds/appearance/emittance.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/material.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "modules/direct-light-estimators/estimators.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using x::shading_color;
using x::vec3;

Oxel::ModuleKernel kernel;

x::Log& log() { return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get(); }

// Diffuse, Translucent, Specular and Transmitted: the lobes a point light can be
// evaluated for.
constexpr std::uint32_t evaluated_lobes =
    x::lobe::diffuse | x::lobe::translucent | x::lobe::specular | x::lobe::transmitted;
constexpr float segment_epsilon = 0.001f;

}  // namespace

class CSimpleShadowDirectLightEstimator
    : public Oxel::Module<CSimpleShadowDirectLightEstimator, Oxel::DirectLightEstimator> {
    using Self = CSimpleShadowDirectLightEstimator;

public:
    static constexpr const char* module_name = "Simple Shadow";

    CSimpleShadowDirectLightEstimator() { SetName(x::string(module_name)); }

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    static const Oxel::ParameterTable<Self>& Parameters() {
        static const Oxel::ParameterTable<Self> table = {
            Oxel::param<Self>(
                "Enabled", x::value_type::boolean, "", [](Self& e, x::any& v) { v = e.IsEnabled(); },
                [](Self& e, const x::any& v) { e.SetEnabled(v.get_bool()); }),
        };
        return table;
    }

    // Binds the kernel's active environment; without one, an empty environment, so
    // that the render threads never have to make one.
    bool Initialize() override {
        x::iconnector<Oxel::Environment>* active = nullptr;
        if (kernel)
            active = kernel->GetActiveEnvironmentHandle();
        else
            log().write("Warning: Active environment is null\n");
        environment_ = active && !active->empty() ? *active
                                                  : x::iconnector<Oxel::Environment>::owning(new Oxel::Environment);
        lights_.clear();
        for (const Oxel::Handle& h : environment_->lights) lights_.push_back(Oxel::HeldAs<Oxel::Light>(h));
        return true;
    }

    bool Finish() override {
        lights_.clear();
        environment_.release();
        return true;
    }

    void SetThreadCount(int count) override { thread_count_ = count > 0 ? count : 0; }

    bool EstimateSurface(const vec3& viewpoint, x::HitRecord& hit, shading_color& out, x::random*,
                         int thread) override {
        if (!usable(thread)) return false;
        const Oxel::Model& receiver = hit.model ? *hit.model : *x::default_instance<Oxel::Model>::get();
        const x::material& material = *receiver.GetMaterial()->GetBrdf();
        const x::transform& shading = hit.shading.shading_frame;
        const vec3 p = shading.origin, v = shading.inverse_vector(viewpoint - p);
        const bool receives = (receiver.flags & Oxel::flag_shadow_receiver) != 0;
        shading_color sum(0, 0, 0);
        bool lit = false;
        for (const Oxel::Light* light : lights_) {
            if (!light->enabled) continue;
            const vec3 to_light = light->frame.origin - p;
            const vec3 l = shading.inverse_vector(to_light);
            if (!material.can_scatter(v, hit.shading, l, evaluated_lobes)) continue;
            const x::emittance& e = *light->GetEmittanceModule()->GetEmittance();
            const vec3 q = light->ToLightFrame(-to_light);
            x::ShadingRecord context = x::default_shading_record;
            if (!e.emits_towards(context, q)) continue;
            if (!light->noShadow && receives && !passes(*light, p, thread)) continue;
            shading_color f(0, 0, 0), radiance(0, 0, 0);
            material.evaluate(v, hit.shading, l, f, evaluated_lobes);
            e.radiance_to_point(context, q, radiance);
            sum += f * radiance * light->multiplier;
            lit = true;
        }
        if (lit) out = sum;
        return lit;
    }

    // A point in space has no receiver flags: only the light's "Shadow" decides.
    bool EstimatePoint(const Oxel::PointRecord& point, shading_color& out, x::random*, int thread) override {
        if (!usable(thread)) return false;
        const vec3 p = point.point;
        shading_color sum(0, 0, 0);
        bool lit = false;
        for (const Oxel::Light* light : lights_) {
            if (!light->enabled) continue;
            const x::emittance& e = *light->GetEmittanceModule()->GetEmittance();
            const vec3 q = light->ToLightFrame(p - light->frame.origin);
            x::ShadingRecord context = x::default_shading_record;
            if (!e.emits_towards(context, q)) continue;
            if (!light->noShadow && !passes(*light, p, thread)) continue;
            shading_color radiance(0, 0, 0);
            e.radiance_to_point(context, q, radiance);
            sum += radiance * light->multiplier;
            lit = true;
        }
        if (lit) out = sum;
        return lit;
    }

private:
    bool usable(int thread) const { return thread >= 0 && thread < thread_count_ && !lights_.empty(); }

    // Whether the light's shadow test lets it count at p: an ordinary light where the
    // segment is free, a "Negative Light" only where it is blocked. Each end of the
    // segment is pulled in by 0.001, of its length when that is below 1, so that
    // neither the receiver nor the light's own surface is met.
    bool passes(const Oxel::Light& light, const vec3& p, int thread) const {
        const vec3 to_light = light.frame.origin - p;
        const float l2 = x::dot(to_light, to_light);
        const vec3 step = (l2 > 1 ? to_light / std::sqrt(l2) : to_light) * segment_epsilon;
        x::Ray segment;
        segment.origin = p + step;
        segment.end = light.frame.origin - step;
        segment.direction = segment.end - segment.origin;
        const bool occluded = environment_->IsOccluded(segment, static_cast<unsigned>(thread));
        return occluded == light.negativeLight;
    }

    x::iconnector<Oxel::Environment> environment_;
    // The environment's lights, which its handle keeps alive, read without a cast per hit.
    std::vector<const Oxel::Light*> lights_;
    int thread_count_ = 1;
};

OXEL_MODULE(CSimpleShadowDirectLightEstimator)

namespace Oxel {

x::iconnector<DirectLightEstimator> NewSimpleShadowEstimator(Kernel* kernel) {
    CSimpleShadowDirectLightEstimator::SetModuleKernel(kernel);
    return x::iconnector<DirectLightEstimator>::owning(new CSimpleShadowDirectLightEstimator);
}

}  // namespace Oxel
