// "Diffuse Light": turns a model into a Lambertian area light. Every point of its
// surface emits the colour of the "./Radiance/" texture on the front side, the back
// side or both, scaled by a power in one of six radiometric or photometric units;
// the scale is fixed when the scene gives the light its emitter area.
#include "core/kinds/appearance/emittance.h"
#include "modules/lights/light_frame.h"

#include <cmath>

namespace x {

// Evaluates, samples and configures an emitting surface in its own frame, where positive z is the
// front. CDiffuseLight holds the user's settings and turns them, with the emitter's area, into
// scale; DiffuseEmittance multiplies that scale into every colour it returns. The evaluations that
// depend on a side and the pdf share one side test, while the sampler reads the same side bits
// itself, so a change to the sides must reach both. SetEmitterArea has to run after the settings
// are stored, since their setters leave scale alone.
class DiffuseEmittance : public TexturedEmittance {
public:
    DiffuseEmittance() {
        side_flags = front_side | emitter;
        falloff.constant = 0;
        falloff.quadratic = 1;
    }


    // A direction lying exactly in the surface (z = 0) passes on neither side, and neither does
    // the zero vector, so callers that test this first may divide by the length of v.
    bool passes(const vec3& v) const {
        return (v.z > 0 && (side_flags & front_side)) || (v.z < 0 && (side_flags & back_side));
    }

    // Radiance x emitter-side cosine x attenuation: with the default attenuation the
    // irradiance contribution per unit area of the emitter.
    bool radiance_to_point(ShadingRecord& hit, const vec3& v, shading_color& out) const override {
        if (!passes(v)) return false;
        float d = length(v);
        // v need not be of unit length: |z| / d is the cosine on either side. For v = (3, 0, 4), d
        // is 5 and the cosine 0.8; with an inverse-square attenuation of 1/25 the colour is
        // multiplied by scale x 0.032.
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, v, hit), scale * (std::fabs(v.z) / d) * attenuation(d));
        return true;
    }
    bool radiance_in_direction(ShadingRecord& hit, const vec3& v, shading_color& out) const override {
        if (!passes(v)) return false;
        float d = length(v);
        // The d * d cancels an inverse-square falloff, so the result then does not depend on the
        // length of v; another falloff leaves a dependence on it. No cosine enters here.
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, v, hit), d * d * scale * falloff.at(d));
        return true;
    }
    bool emits_towards(ShadingRecord&, const vec3& v) const override { return passes(v); }
    // A constant colour reads nothing of the record (any other texture may keep what it
    // worked out there).
    bool leaves_record_alone() const override { return radiance_texture->kind() == texture_kind::constant; }
    // Ignores the side flags, the distance and the cosine: the texture is asked along +z even when
    // only the back side emits.
    bool nominal_radiance(ShadingRecord& hit, shading_color& out) const override {
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, vec3(0, 0, 1), hit), scale);
        return true;
    }
    bool sample_emission(ShadingRecord& hit, EmissionRecord& record, vec3& direction,
                         shading_color& out) const override {
        std::uint32_t sides = side_flags & (front_side | back_side);
        if (sides == 0) return false;
        bool both = sides == (front_side | back_side);
        float w;
        // In both branches w is the cosine divided by the pdf, so the colour returned is already
        // weighted and must not be divided by record.pdf again. Uniform over both sides with z =
        // 0.5: the pdf is 0.0796 and w is 12.566 x 0.5 = 6.283, which is 0.5 / 0.0796.
        if (record.cosine_weighted) {
            direction = sample_cosine_hemisphere(*record.generator);
            record.pdf = direction.z * (both ? 0.15915494f : 0.31830987f);
            w = both ? 6.2831855f : 3.1415927f;
        } else {
            direction = sample_hemisphere(*record.generator);
            record.pdf = both ? 0.07957747f : 0.15915494f;
            w = (both ? 12.566371f : 6.2831855f) * direction.z;
        }
        // The flip comes after pdf and w, which need the z of the upper hemisphere. The extra
        // random number is drawn only when both sides emit; the halved density above accounts for
        // that choice.
        if (sides == back_side || (both && record.generator->next() < 0.5f)) direction.z = -direction.z;
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, direction, hit), scale * w);
        return true;
    }
    // Must stay equal to the pdf sample_emission records: |cosine| / pi for one side or half that
    // for two when cosine weighted, otherwise 1 / (2 pi) or 1 / (4 pi).
    float emission_pdf(ShadingRecord&, const EmissionRecord& record, const vec3& v) const override {
        if (!passes(v)) return 0;
        bool both = (side_flags & (front_side | back_side)) == (front_side | back_side);
        float b = both ? 0.15915494f : 0.31830987f;
        return record.cosine_weighted ? b * std::fabs(v.z) / length(v) : b * 0.5f;
    }
    std::int32_t kind() const override { return 1; }
};

}  // namespace x

namespace {

// The position in this array is the unit's number, which unit_of returns and the switch in
// SetEmitterArea relies on, so the order cannot change alone.
const char* const unit_names[] = {"Watts", "Watts/m2", "Watts/sr/m2", "Lumens", "Lumens/m2", "Candelas/m2"};

// The unit a text names: the six names and four long forms.
int unit_of(const x::string& text) {
    for (int i = 0; i < 6; ++i)
        if (text == unit_names[i]) return i;
    if (text == "Watts per Square Meter") return 1;
    if (text == "Watts/sr per Square Meter") return 2;
    if (text == "Lumens per Square Meter") return 4;
    if (text == "Candelas per Square Meter") return 5;
    return -1;
}

}  // namespace

class CDiffuseLight : public Oxel::LinkedLight<CDiffuseLight, x::DiffuseEmittance> {
public:
    static constexpr const char* module_name = "Diffuse Light";
    static constexpr bool has_color = false;
    static constexpr bool has_radiance = true;

    float power = 1;
    float efficiency = 1;

    // Asks the settings rather than scale, which is not up to date until SetEmitterArea has run.
    bool IsVoid() const override { return power * efficiency == 0 || is_black(); }

    // scale = f(unit, area) x Power x Efficiency; a non-positive or NaN area counts as none.
    bool SetEmitterArea(float area) override {
        float f = 1;
        switch (unit_) {
            // A total power is spread over the area and over pi: 100 Watts at efficiency 1 on an
            // area of 2 give 100 / 6.283 = 15.9. Without a usable area the factor is 1, the same
            // as for unit 2.
            case 0: f = area > 0 ? 1 / (3.1415927f * area) : 1.0f; break;
            case 1: f = 0.31830987f; break;
            case 2: f = 1; break;
            case 3: f = area > 0 ? 0.0014641288f / (3.1415927f * area) : 1.0f; break;
            case 4: f = 0.00046604668f; break;
            case 5: f = 0.0014641288f; break;
            default: f = 1;
        }
        scale = f * power * efficiency;
        return true;
    }

    static Oxel::Parameter<CDiffuseLight> flag(const char* name, std::uint32_t bit) {
        return Oxel::param<CDiffuseLight>(
            name, x::value_type::boolean, "", [bit](CDiffuseLight& l, x::any& v) { v = (l.side_flags & bit) != 0; },
            [bit](CDiffuseLight& l, const x::any& v) {
                float on;
                if (!Oxel::ReadLightReal(v, on)) return false;
                // Only the given bit changes, so the three switches can share side_flags.
                l.side_flags = on != 0 ? l.side_flags | bit : l.side_flags & ~bit;
                return true;
            });
    }
    static Oxel::Parameter<CDiffuseLight> real(const char* name, float CDiffuseLight::*field) {
        return Oxel::param<CDiffuseLight>(
            name, x::value_type::real, "", [field](CDiffuseLight& l, x::any& v) { v = l.*field; },
            [field](CDiffuseLight& l, const x::any& v) {
                float f;
                if (!Oxel::ReadLightReal(v, f)) return false;
                l.*field = f;
                return true;
            })
            .in(Oxel::factor_range);
    }

    static const Oxel::ParameterTable<CDiffuseLight>& Parameters() {
        static const Oxel::ParameterTable<CDiffuseLight> table = {
            Oxel::AttenuationParameter<CDiffuseLight>(),
            flag("Emitter", x::emittance::emitter),
            flag("Front Side", x::emittance::front_side),
            flag("Back Side", x::emittance::back_side),
            real("Power", &CDiffuseLight::power),
            real("Efficiency", &CDiffuseLight::efficiency),
            Oxel::param<CDiffuseLight>(
                "Unit", x::value_type::string, "",
                [](CDiffuseLight& l, x::any& v) {
                    v = l.unit_ >= 0 && l.unit_ < 6 ? unit_names[l.unit_] : "";
                },
                [](CDiffuseLight& l, const x::any& v) {
                    if (v.get_type() != x::value_type::string) return false;
                    int u = unit_of(v.get_string());
                    // An unknown name is refused and the former unit stays.
                    if (u < 0) return false;
                    l.unit_ = u;
                    return true;
                })
                .with_choices({"Watts", "Watts/m2", "Watts/sr/m2", "Lumens", "Lumens/m2", "Candelas/m2"}),
        };
        return table;
    }

    // "Self Luminance": the texture link, then the seven settings.
    static const Oxel::GroupTable<CDiffuseLight>& Groups() {
        static const Oxel::GroupTable<CDiffuseLight> groups = {
            Oxel::ParameterGroup("Self Luminance", {{Oxel::row_link, x::string()},
                                                    {Oxel::row_value, x::string("Power")},
                                                    {Oxel::row_value, x::string("Efficiency")},
                                                    {Oxel::row_value, x::string("Unit")},
                                                    {Oxel::row_value, x::string("Emitter")},
                                                    {Oxel::row_value, x::string("Front Side")},
                                                    {Oxel::row_value, x::string("Back Side")}}),
        };
        return groups;
    }
    // The link row takes its label from the child it links to; the other rows keep the names in
    // the table.
    x::string GetGroupParameterName(int group, int row, int panel) override {
        if (group == 0 && row == 0) return GetChildName(0);
        return LinkedLight::GetGroupParameterName(group, row, panel);
    }
};

OXEL_MODULE(CDiffuseLight)
