// "Projector Light": a point emitter projecting its texture, like a slide projector,
// through a "Width" x "Height" rectangle across +z at the distance "Focal Length".
// Light leaves only through the rectangle (its edges excluded); each ray has the
// texture's colour where it crosses it.
#include "core/kinds/appearance/emittance.h"
#include "modules/lights/light_frame.h"

#include <cmath>

namespace x {

class ProjectorEmittance : public TexturedEmittance {
public:
    ProjectorEmittance() { side_flags = front_side | emitter; }

    float width = 1, height = 1, focal_length = 1;

    // Where v crosses the rectangle, as texture coordinates; false outside it.
    bool project(const vec3& v, float& u, float& t) const {
        if (!(v.z > 0)) return false;
        float s = focal_length / v.z;
        float px = s * v.x, py = s * v.y;
        if (!(-width / 2 < px && px < width / 2 && -height / 2 < py && py < height / 2)) return false;
        u = (px + width / 2) / width;
        t = (py + height / 2) / height;
        return true;
    }

    bool radiance_to_point(ShadingRecord&, const vec3& v, shading_color& out) const override {
        float u, t;
        if (!project(v, u, t)) return false;
        out = Oxel::Scaled(Oxel::HookedColorAt(*radiance_texture, u, t), attenuation(length(v)) * scale);
        return true;
    }
    bool emits_towards(ShadingRecord&, const vec3& v) const override {
        float u, t;
        return project(v, u, t);
    }
    bool nominal_radiance(ShadingRecord& hit, shading_color& out) const override {
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, vec3(0, 0, 1), hit), scale);
        return true;
    }
    // A uniform point of the rectangle: solid-angle pdf F^2 / (cos^3 W H).
    bool sample_emission(ShadingRecord&, EmissionRecord& record, vec3& direction, shading_color& out) const override {
        float a = record.generator->next();
        float b = record.generator->next();
        direction = vec3((a - 0.5f) * width, (b - 0.5f) * height, focal_length);
        float c = focal_length / length(direction);
        float g = c * c * c * width * height / (focal_length * focal_length);
        record.pdf = 1 / g;
        out = Oxel::Scaled(Oxel::HookedColorAt(*radiance_texture, a, b), g * scale);
        return true;
    }
    float emission_pdf(ShadingRecord&, const EmissionRecord&, const vec3& v) const override {
        if (!(v.z > 0)) return 0;
        float c = v.z / length(v);
        return focal_length * focal_length / (c * c * c * width * height);
    }
    std::int32_t kind() const override { return 5; }
};

}  // namespace x

class CProjectorLight : public Oxel::LinkedLight<CProjectorLight, x::ProjectorEmittance> {
public:
    static constexpr const char* module_name = "Projector Light";
    static constexpr bool has_color = true;
    static constexpr bool has_radiance = true;

    bool IsVoid() const override { return is_black(); }

    // A length of the rectangle: a finite positive number (0 would make the pdf 1/0).
    static Oxel::Parameter<CProjectorLight> side_length(const char* name, float x::ProjectorEmittance::*field) {
        return Oxel::param<CProjectorLight>(
            name, x::value_type::real, "", [field](CProjectorLight& l, x::any& v) { v = l.*field; },
            [field](CProjectorLight& l, const x::any& v) {
                float f;
                if (!Oxel::ReadLightReal(v, f)) return false;
                l.*field = f;
                return true;
            })
            .in(Oxel::positive_length);
    }

    static const Oxel::ParameterTable<CProjectorLight>& Parameters() {
        static const Oxel::ParameterTable<CProjectorLight> table = {
            Oxel::AttenuationParameter<CProjectorLight>(),
            side_length("Width", &x::ProjectorEmittance::width),
            side_length("Height", &x::ProjectorEmittance::height),
            side_length("Focal Length", &x::ProjectorEmittance::focal_length),
        };
        return table;
    }

    // "Radiance": the texture link, "Attenuation", "Width", "Height".
    int GetParameterGroupCount(int) override { return 1; }
    x::string GetParameterGroupName(int group, int) override { return x::string(group == 0 ? "Radiance" : ""); }
    int GetGroupParameterCount(int group, int) override { return group == 0 ? 4 : 0; }
    int GetGroupParameterKind(int group, int row, int) override {
        if (group != 0 || row < 0 || row > 3) return Oxel::row_none;
        return row == 0 ? Oxel::row_link : Oxel::row_value;
    }
    x::string GetGroupParameterName(int group, int row, int) override {
        if (group != 0 || row < 0 || row > 3) return x::string();
        static const char* const rows[] = {"", "Attenuation", "Width", "Height"};
        return row == 0 ? GetChildName(0) : x::string(rows[row]);
    }
};

OXEL_MODULE(CProjectorLight)
