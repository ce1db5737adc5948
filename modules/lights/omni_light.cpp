// "Omni Light": a point emitter at the origin of its light frame radiating equally in
// every direction, with the colour of its "./Radiance/" texture, the emittance scale
// and the fall-off of "Attenuation". Also the head light and the sun.
#include "core/kinds/appearance/emittance.h"
#include "modules/lights/light_frame.h"

namespace x {

// The isotropic emission: radiance towards a point is colour x attenuation(|v|) x scale.
class IsotropicEmittance : public TexturedEmittance {
public:
    IsotropicEmittance() { side_flags = front_side | back_side | emitter; }


    bool radiance_to_point(ShadingRecord& hit, const vec3& v, shading_color& out) const override {
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, v, hit), attenuation(length(v)) * scale);
        return true;
    }
    bool emits_towards(ShadingRecord&, const vec3&) const override { return true; }
    // A constant colour reads nothing of the record (any other texture may keep what it
    // worked out there).
    bool leaves_record_alone() const override { return radiance_texture->kind() == texture_kind::constant; }
    bool nominal_radiance(ShadingRecord& hit, shading_color& out) const override {
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, vec3(0, 0, 1), hit), scale);
        return true;
    }
    // Uniform on the sphere: pdf 1 / 4 pi, weight radiance x 4 pi.
    bool sample_emission(ShadingRecord& hit, EmissionRecord& record, vec3& direction,
                         shading_color& out) const override {
        direction = random_direction(*record.generator);
        record.pdf = 0.07957747f;
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, direction, hit), scale * 12.566371f);
        return true;
    }
    float emission_pdf(ShadingRecord&, const EmissionRecord&, const vec3&) const override { return 0.07957747f; }
    std::int32_t kind() const override { return 2; }
};

}  // namespace x

class COmniLight : public Oxel::ColorPanelLight<COmniLight, x::IsotropicEmittance> {
public:
    static constexpr const char* module_name = "Omni Light";
    static constexpr bool has_color = true;
    static constexpr bool has_radiance = false;
    // The quick panel's row after the colour.
    static constexpr const char* panel_row = "Attenuation";

    bool IsVoid() const override { return is_black(); }

    static const Oxel::ParameterTable<COmniLight>& Parameters() {
        static const Oxel::ParameterTable<COmniLight> table = {
            Oxel::AttenuationParameter<COmniLight>(),
        };
        return table;
    }
};

OXEL_MODULE(COmniLight)
