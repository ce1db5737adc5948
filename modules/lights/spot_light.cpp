// "Spot Light": a point emitter sending light into a cone around +z. Full strength
// inside the hot-spot cone, fading to zero at the fall-off cone along a quarter sine
// in the cosine, nothing outside. "Hot Spot" and "Fall Off" are full apex angles in
// degrees; the cosines of the half angles are stored.
#include "core/kinds/appearance/emittance.h"
#include "modules/lights/light_frame.h"

#include <cmath>

namespace x {

class SpotEmittance : public TexturedEmittance {
public:
    SpotEmittance() { side_flags = front_side | emitter; }

    float hot_spot_cosine = 0.9396926f;  // cos 20 degrees
    float fall_off_cosine = 0.9238795f;  // cos 22.5 degrees

    // 1 inside the hot spot, else the quarter sine between the cones.
    float cone_factor(float c) const {
        if (c > hot_spot_cosine) return 1;
        return std::sin(1.5707964f * (c - fall_off_cosine) / (hot_spot_cosine - fall_off_cosine));
    }
    // Strictly inside the fall-off cone on an emitting side.
    bool inside(const vec3& v) const {
        float d = length(v) * fall_off_cosine;
        return (v.z > d && (side_flags & front_side)) || (v.z < -d && (side_flags & back_side));
    }
    int sides() const { return ((side_flags & front_side) ? 1 : 0) + ((side_flags & back_side) ? 1 : 0); }

    bool radiance_to_point(ShadingRecord& hit, const vec3& v, shading_color& out) const override {
        float c = v.z / length(v);
        if (c > fall_off_cosine && (side_flags & front_side)) {
        } else if (-c > fall_off_cosine && (side_flags & back_side)) {
            c = -c;
        } else {
            return false;
        }
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, v, hit), attenuation(length(v)) * (cone_factor(c) * scale));
        return true;
    }
    bool emits_towards(ShadingRecord&, const vec3& v) const override { return inside(v); }
    bool nominal_radiance(ShadingRecord& hit, shading_color& out) const override {
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, vec3(0, 0, 1), hit), scale);
        return true;
    }
    bool sample_emission(ShadingRecord& hit, EmissionRecord& record, vec3& direction,
                         shading_color& out) const override {
        float omega = 6.2831855f * (1 - fall_off_cosine);
        bool front = side_flags & front_side, back = side_flags & back_side;
        if (!front && !back) return false;
        direction = sample_cone(*record.generator, 1 - fall_off_cosine);
        float c = direction.z;
        if (front && back) {
            omega *= 2;
            if (record.generator->next() < 0.5f) direction.z = -direction.z;
        } else if (back) {
            direction.z = -direction.z;
        }
        if (c <= fall_off_cosine) return false;
        record.pdf = 1 / omega;
        float w = omega * scale;
        if (c < hot_spot_cosine) w *= cone_factor(c);
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, direction, hit), w);
        return true;
    }
    float emission_pdf(ShadingRecord&, const EmissionRecord&, const vec3& v) const override {
        if (!inside(v)) return 0;
        return 1 / (float(sides()) * 6.2831855f * (1 - fall_off_cosine));
    }
    std::int32_t kind() const override { return 3; }
    float cone_cosine() const override { return (hot_spot_cosine + fall_off_cosine) / 2; }
    float cutoff_cosine() const override { return cone_cosine(); }
};

}  // namespace x

class CSpotLight : public Oxel::LinkedLight<CSpotLight, x::SpotEmittance> {
public:
    static constexpr const char* module_name = "Spot Light";
    static constexpr bool has_color = true;
    static constexpr bool has_radiance = true;

    bool IsVoid() const override { return is_black(); }

    // An apex angle in degrees, from 0 to 360 (a half-angle up to 180), and the
    // cosine of its half.
    static Oxel::Parameter<CSpotLight> angle(const char* name, float x::SpotEmittance::*cosine) {
        return Oxel::param<CSpotLight>(
            name, x::value_type::real, "",
            [cosine](CSpotLight& l, x::any& v) { v = float(2 * std::acos(double(l.*cosine)) * 57.295779513082321); },
            [cosine](CSpotLight& l, const x::any& v) {
                float degrees;
                if (!Oxel::ReadLightReal(v, degrees)) return false;
                l.*cosine = std::cos(degrees * 0.008726646f);
                return true;
            })
            .in(Oxel::between(0, 360));
    }

    static const Oxel::ParameterTable<CSpotLight>& Parameters() {
        static const Oxel::ParameterTable<CSpotLight> table = {
            Oxel::AttenuationParameter<CSpotLight>(),
            angle("Fall Off", &x::SpotEmittance::fall_off_cosine),
            angle("Hot Spot", &x::SpotEmittance::hot_spot_cosine),
        };
        return table;
    }

    static const Oxel::GroupTable<CSpotLight>& Groups() {
        static const Oxel::GroupTable<CSpotLight> groups = {
            Oxel::ParameterGroup("Radiance", {{Oxel::row_value, x::string("Color")},
                                              {Oxel::row_value, x::string("Attenuation")},
                                              {Oxel::row_value, x::string("Fall Off")},
                                              {Oxel::row_value, x::string("Hot Spot")}}),
        };
        return groups;
    }
};

OXEL_MODULE(CSpotLight)
