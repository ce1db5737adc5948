// "Sky Portal Light": the emittance of a model that covers an opening (a window, a
// skylight) through which the scene's sky shines in. Its surface emits on the side of
// its normal the sky radiance seen through it, as the active scene's global settings
// give it; the portal has no colour, texture or parameter of its own. It reaches the
// scene through the kernel its registration hook receives.
#include "core/kinds/appearance/emittance.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"
#include "modules/lights/light_frame.h"

#include <cmath>

namespace {

Oxel::ModuleKernel portal_kernel;

// The active scene's global settings, made when missing; null without a kernel.
const Oxel::GlobalSettings* sky_settings() {
    if (!portal_kernel) return nullptr;
    x::iconnector<Oxel::Scene>& scene = *portal_kernel->GetActiveSceneHandle();
    return scene.get_or_create()->EditGlobalSettings();
}

}  // namespace

namespace x {

// Queried like an area emitter with the hit on the portal; v is local to that hit, +z
// the emitting side.
class SkyPortalEmittance : public emittance {
public:
    // The sky seen from the receiving point back through the portal: the world direction
    // -(v.x X + v.y Y + v.z Z) of the hit's geometric axes, normalised.
    static shading_color through(const ShadingRecord& hit, const vec3& v) {
        const transform& f = hit.geometric_frame;
        vec3 w = -(f.x_axis * v.x + f.y_axis * v.y + f.z_axis * v.z);
        float l = length(w);
        const Oxel::GlobalSettings* g = sky_settings();
        if (!g || !(l > 0) || !std::isfinite(l)) return shading_color(0, 0, 0);
        return g->GetSkyRadiance(w / l);
    }

    bool radiance_to_point(ShadingRecord& hit, const vec3& v, shading_color& out) const override {
        if (!(v.z > 0)) return false;
        float r2 = dot(v, v), r = std::sqrt(r2);
        out = Oxel::Scaled(through(hit, v), (v.z / r) / r2);
        return true;
    }
    bool radiance_in_direction(ShadingRecord& hit, const vec3& v, shading_color& out) const override {
        if (!(v.z > 0)) return false;
        out = through(hit, v);
        return true;
    }
    bool emits_towards(ShadingRecord&, const vec3& v) const override { return v.z > 0; }
    bool nominal_radiance(ShadingRecord&, shading_color& out) const override {
        const Oxel::GlobalSettings* g = sky_settings();
        out = g ? g->GetSkyColor() : shading_color(0, 0, 0);
        return true;
    }
    bool sample_emission(ShadingRecord& hit, EmissionRecord& record, vec3& direction,
                         shading_color& out) const override {
        direction = sample_hemisphere(*record.generator);
        record.pdf = 0.15915494f;
        out = Oxel::Scaled(through(hit, direction), 6.2831855f);
        return true;
    }
    float emission_pdf(ShadingRecord&, const EmissionRecord&, const vec3& v) const override {
        return v.z > 0 ? 0.15915494f : 0.0f;
    }
    std::int32_t kind() const override { return 7; }
    // The portal's own radiance already falls off with the square of the distance.
    float attenuation_at(const vec3& v) const override { return dot(v, v); }
    float attenuation(float d) const override { return d * d; }
    bool is_inverse_square() const override { return true; }
    bool is_constant() const override { return false; }
    // Black exactly when the sky is certain to be black by type, intensity and colour.
    bool is_black() const override {
        const Oxel::GlobalSettings* g = sky_settings();
        return !g || g->IsSkyBlack();
    }
};

}  // namespace x

class CSkyPortalLight : public Oxel::Module<CSkyPortalLight, Oxel::Emittance>, public x::SkyPortalEmittance {
public:
    static constexpr const char* module_name = "Sky Portal Light";

    static bool SetModuleKernel(Oxel::Kernel* kernel) {
        portal_kernel = kernel;
        return kernel != nullptr;
    }

    CSkyPortalLight() { side_flags = front_side | emitter; }

    // Never dropped from a render copy, however dark the sky.
    bool IsVoid() const override { return false; }
    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new CSkyPortalLight(*this)); }
    const x::emittance* GetEmittance() const override { return this; }
    x::emittance* GetEmittanceForWrite() override { return this; }
};

OXEL_MODULE(CSkyPortalLight)
