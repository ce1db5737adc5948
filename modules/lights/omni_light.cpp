// "Omni Light": a point emitter at the origin of its light frame radiating equally in
// every direction, with the colour of its "./Radiance/" texture, the emittance scale
// and the fall-off of "Attenuation". Also the head light and the sun.
#include "core/kinds/emittance.h"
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

class COmniLight : public Oxel::LinkedLight<COmniLight, x::IsotropicEmittance> {
public:
    static constexpr const char* module_name = "Omni Light";
    static constexpr bool has_color = true;
    static constexpr bool has_radiance = false;

    bool IsVoid() const override { return is_black(); }

    static const Oxel::ParameterTable<COmniLight>& Parameters() {
        static const Oxel::ParameterTable<COmniLight> table = {
            Oxel::AttenuationParameter<COmniLight>(),
        };
        return table;
    }

    // "Radiance": "Color" while the texture is a constant, else the link; "Attenuation".
    int GetParameterGroupCount(int) override { return 1; }
    x::string GetParameterGroupName(int group, int) override { return x::string(group == 0 ? "Radiance" : ""); }
    int GetGroupParameterCount(int group, int) override { return group == 0 ? 2 : 0; }
    int GetGroupParameterKind(int group, int row, int) override {
        if (group != 0) return Oxel::row_none;
        if (row == 0) return radiance_texture->kind() == x::texture_kind::constant ? Oxel::row_value : Oxel::row_link_alt;
        return Oxel::row_value;
    }
    x::string GetGroupParameterName(int group, int row, int) override {
        if (group != 0) return x::string();
        if (row == 0) return radiance_texture->kind() == x::texture_kind::constant ? x::string("Color") : GetChildName(0);
        return x::string(row == 1 ? "Attenuation" : "");
    }
};

OXEL_MODULE(COmniLight)
