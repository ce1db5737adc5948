// "IES Light": a point emitter with the measured angular distribution of a
// luminaire, read from an IES LM-63 photometric file ("Filename"). Loading turns the
// candela table into a regular table of radiant intensity over the whole sphere
// (ies_photometry.h); the emission looks it up bilinearly, times the colour of the
// "./Radiance/" texture and the scale, and samples directions inside the cone that
// holds all the light.
#include "core/kinds/appearance/emittance.h"
#include "core/base/file.h"
#include "core/math/random.h"
#include "engine/registry/process.h"
#include "modules/lights/ies_photometry.h"
#include "modules/lights/light_frame.h"

#include <cmath>
#include <string>

namespace x {

class SphericalEmittance : public TexturedEmittance {
public:
    // W/sr: rows from the polar angle 0 to 180 degrees inclusive, columns over the
    // azimuth [0, 360) (see BuildIesIntensityTable).
    matrix table;
    // The fraction of 180 degrees beyond which the table holds no light.
    float cutoff = 1;

    SphericalEmittance() {
        side_flags = front_side | back_side | emitter;
        falloff.constant = 0;
        falloff.quadratic = 1;
    }

    bool has_table() const { return table.rows() != 0 && table.columns() != 0; }

    // Bilinear in the row coordinate y and the column coordinate c (which wraps).
    float lookup(float y, float c) const {
        const std::uint32_t rows = table.rows(), columns = table.columns();
        if (!(y > 0)) y = 0;
        if (!(c > 0)) c = 0;
        if (c > static_cast<float>(columns)) c = static_cast<float>(columns);
        std::uint32_t r0 = y >= static_cast<float>(rows - 1) ? rows - 1 : static_cast<std::uint32_t>(y);
        std::uint32_t r1 = r0;
        float fy = 0;
        if (r0 < rows - 1) {
            fy = y - static_cast<float>(r0);
            r1 = r0 + 1;
        }
        std::uint32_t whole = static_cast<std::uint32_t>(c);
        float fx = c - static_cast<float>(whole);
        std::uint32_t k0 = whole % columns, k1 = k0 + 1 == columns ? 0 : k0 + 1;
        return (1 - fy) * (1 - fx) * table.at(r0, k0) + fy * (1 - fx) * table.at(r1, k0) +
               fx * (1 - fy) * table.at(r0, k1) + fx * fy * table.at(r1, k1);
    }
    // I(v), 0 outside the cone (and for no direction at all).
    float intensity(const vec3& v, float d) const {
        if (!(d > 0)) return 0;
        float c = v.z / d;
        float theta = std::acos(c > 1 ? 1 : c < -1 ? -1 : c);
        if (!(theta / 3.1415927f <= cutoff)) return 0;
        float phi = std::atan2(v.y, v.x);
        if (phi < 0) phi += 6.2831855f;
        return lookup(theta / 3.1415927f * static_cast<float>(table.rows() - 1),
                      phi / 6.2831855f * static_cast<float>(table.columns()));
    }

    bool radiance_to_point(ShadingRecord& hit, const vec3& v, shading_color& out) const override {
        if (!has_table()) return false;
        float d = length(v), i = intensity(v, d);
        if (!(i > 0)) return false;
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, v, hit), attenuation(d) * (scale * i));
        return true;
    }
    bool radiance_in_direction(ShadingRecord& hit, const vec3& v, shading_color& out) const override {
        if (!has_table()) return false;
        float d = length(v), i = intensity(v, d);
        if (!(i > 0)) return false;
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, v, hit),
                           i * scale * d * d * attenuation(d) / (std::fabs(v.z) / d + 0.00001f));
        return true;
    }
    bool emits_towards(ShadingRecord&, const vec3& v) const override {
        return has_table() && v.z >= length(v) * std::cos(cutoff * 3.1415927f);
    }
    bool nominal_radiance(ShadingRecord& hit, shading_color& out) const override {
        if (!has_table()) return false;
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, vec3(0, 0, 1), hit), scale);
        return true;
    }
    // Uniform in azimuth and in the polar angle up to the cut-off: the pdf over
    // solid angle is 1 / (2 pi^2 cut-off sin theta).
    bool sample_emission(ShadingRecord& hit, EmissionRecord& record, vec3& direction,
                         shading_color& out) const override {
        if (!has_table()) return false;
        float u1 = record.generator->next();
        float u2 = record.generator->next();
        float phi = 6.2831855f * u1, theta = u2 * cutoff * 3.1415927f;
        float sin_theta = std::sin(theta);
        direction = vec3(std::cos(phi) * sin_theta, std::sin(phi) * sin_theta, std::cos(theta));
        float i = lookup(u2 * cutoff * static_cast<float>(table.rows() - 1), u1 * static_cast<float>(table.columns()));
        if (!(i > 0)) return false;
        if (sin_theta < 0.00001f) sin_theta = 0.00001f;
        record.pdf = 0.05066059f / (cutoff * sin_theta);
        out = Oxel::Scaled(Oxel::HookedColor(*radiance_texture, direction, hit),
                           cutoff * (i * scale * 19.739208f * sin_theta));
        return true;
    }
    float emission_pdf(ShadingRecord&, const EmissionRecord&, const vec3& v) const override {
        float d2 = dot(v, v);
        // No cone, no density (and no division by it).
        if (!(cutoff > 0) || !(d2 > 0) || v.z < std::sqrt(d2) * std::cos(cutoff * 3.1415927f)) return 0;
        // sin theta from the sideways part: exact near the axis, where 1 - cos^2 is not.
        float sin_theta = std::sqrt((v.x * v.x + v.y * v.y) / d2);
        if (sin_theta < 0.00001f) sin_theta = 0.00001f;
        return 0.05066059f / (sin_theta * cutoff);
    }
    std::int32_t kind() const override { return 6; }
    bool is_black() const override { return !has_table() || scale == 0 || radiance_texture->is_black(); }
};

}  // namespace x

class CIESLight : public Oxel::ColorPanelLight<CIESLight, x::SphericalEmittance> {
public:
    static constexpr const char* module_name = "IES Light";
    static constexpr bool has_color = true;
    static constexpr bool has_radiance = false;
    // The quick panel's row after the colour.
    static constexpr const char* panel_row = "Filename";

    x::string file_name;

    bool IsVoid() const override { return is_black(); }

    // An area of 0 (or none) would make the scale infinite.
    bool SetEmitterArea(float area) override {
        if (area > 0) scale = 1 / area;
        return true;
    }

    // Reads the file named by "Filename" into the table; a file refused leaves no
    // table (and says why in the log).
    bool LoadFile() {
        x::string path = found_file();
        IesPhotometry record;
        std::string fault;
        if (path.empty())
            fault = "can not be opened";
        else if (ReadIesFile(path.c_str(), record, nullptr, &fault) && BuildIesIntensityTable(record, table, &fault))
            fault.clear();
        record.Release();
        if (!fault.empty()) {
            table = x::matrix();
            Oxel::GlobalLog->write("Error: IES file \"")
                .write((path.empty() ? file_name : path).c_str())
                .write("\": ")
                .write(fault.c_str())
                .write("\n");
            return false;
        }
        cutoff = 1;
        const std::uint32_t rows = table.rows();
        if (rows == 0) return true;
        cutoff = 0;
        for (std::uint32_t r = rows; r-- > 0;) {
            bool lit = false;
            for (std::uint32_t k = 0; k < table.columns() && !lit; ++k) lit = table.at(r, k) > 0;
            if (lit) {
                cutoff = r == rows - 1 ? 1.0f : static_cast<float>(r + 1) / static_cast<float>(rows);
                break;
            }
        }
        return true;
    }

    static const Oxel::ParameterTable<CIESLight>& Parameters() {
        static const Oxel::ParameterTable<CIESLight> table = {
            Oxel::param<CIESLight>(
                "Filename", x::value_type::file, "",
                [](CIESLight& l, x::any& v) {
                    v.set_file(l.file_name.empty() ? Oxel::GetApplicationDirectory() + "/ies/*.ies" : l.file_name);
                },
                [](CIESLight& l, const x::any& v) {
                    const int type = v.get_type();
                    if (type != x::value_type::string && type != x::value_type::file) return false;
                    l.file_name = type == x::value_type::file ? v.get_file() : v.get_string();
                    return l.LoadFile();
                }),
            Oxel::AttenuationParameter<CIESLight>(),
        };
        return table;
    }

private:
    // The name as given, else its leaf in the program's "ies" folder; empty when
    // neither exists. Only a leaf is looked for there: a name cannot climb out.
    x::string found_file() const {
        if (file_name.empty()) return x::string();
        if (Oxel::FileExists(file_name.c_str())) return file_name;
        const x::string& program = Oxel::GetApplicationDirectory();
        if (program.empty()) return x::string();
        std::string_view name = file_name.view();
        std::size_t slash = name.find_last_of("/\\");
        std::string_view leaf = slash == std::string_view::npos ? name : name.substr(slash + 1);
        if (leaf.empty() || leaf == "." || leaf == "..") return x::string();
        x::string installed = program + "/ies/" + x::string(leaf.data(), static_cast<long>(leaf.size()));
        return Oxel::FileExists(installed.c_str()) ? installed : x::string();
    }
};

OXEL_MODULE(CIESLight)
