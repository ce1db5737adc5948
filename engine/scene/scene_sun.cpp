// Placing the sun for a place, date and time, and pointing the sky at the scene's
// sun light. The sun is a distant omni light in the sun's direction, 30 scene radii
// away, whose power follows the irradiance at the top of the atmosphere.
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/appearance/texture.h"
#include "engine/registry/linker.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/scene.h"
#include "engine/sky/solar_position.h"

#include <cmath>

namespace Oxel {

namespace {

constexpr double pi = 3.14159265358979323846;
// The light stands at this many scene radii. A scene without a counted box has radius 1 and so
// puts it 30 units out.
constexpr float distance_factor = 30.0f;
constexpr float radius_angle = 0.046639074f;  // the sun's disc, 2.6722 degrees, as seen from the scene
// Turns the irradiance product into the light's multiplier.
constexpr float power_divisor = 300.0f;

// ASCII letters compared without case, over the whole texts.
bool same_name(const x::string& a, const x::string& b) {
    // Only A to Z are folded, so "Sun" and "SUN" match "sun", while a trailing space already fails
    // the length test and bytes outside ASCII must be equal.
    std::string_view s = a.view(), t = b.view();
    if (s.size() != t.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i], d = t[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
        if (c != d) return false;
    }
    return true;
}

// The first light of the list with that name; empty slots met on the way get a light.
Light* find_light(Scene& scene, const x::string& name) {
    for (std::size_t i = 0; i < scene.lights.size(); ++i) {
        // The non-const access is needed because the light found is changed by PlaceSunLight.
        Light* light = scene.EditLight(i);
        if (same_name(light->GetName(), name)) return light;
    }
    return nullptr;
}

void log_text(x::Log* log, const char* text) {
    if (log) log->write(text);
}

using SunLightResult = Scene::SunLightResult;

// A texture of the "Constant Texture" module in white.
SunLightResult make_white(Linker& linker, Handle& out) {
    // FindModule answers -1 when the module is not registered, which is reported apart from a
    // module that exists but gives no object.
    int constant = linker.FindModule(x::string("Constant Texture"), type_texture);
    if (constant == -1) return SunLightResult::no_constant_texture;
    Object* texture = linker.NewObject(constant);
    if (!texture) return SunLightResult::not_created;
    // The handle takes ownership before the colour is set, so a refused parameter does not leak
    // the texture. The caller may then hold a texture even though the result is not_linked.
    out = Handle::owning(texture);
    if (!texture->SetParameter(x::string("Color"), x::any(x::rgb_triple{1, 1, 1}), nullptr))
        return SunLightResult::not_linked;
    return SunLightResult::placed;
}

// An "Omni Light" radiating white.
SunLightResult make_white_omni(Linker& linker, Handle& out) {
    int omni = linker.FindModule(x::string("Omni Light"), type_emittance);
    if (omni == -1) return SunLightResult::no_omni_light;
    Handle texture;
    // A missing texture module ends the work at once. The other failures wait until the emittance
    // has been tried, so not_created wins over not_linked when both the emittance and the colour
    // fail.
    SunLightResult made = make_white(linker, texture);
    if (made == SunLightResult::no_constant_texture) return made;
    Object* emittance = linker.NewObject(omni);
    if (emittance) out = Handle::owning(emittance);
    if (!emittance || made == SunLightResult::not_created) return SunLightResult::not_created;
    if (made != SunLightResult::placed || !emittance->SetChild(x::string("./Radiance/"), texture, 28))
        return SunLightResult::not_linked;
    return SunLightResult::placed;
}

}  // namespace

// Fills a solar record, lets ComputeSolarPosition work on it and turns zenith and azimuth into a
// frame. The return value is 0 or the set of refused input bits, and `out` is written only on 0.
std::int32_t Scene::ComputeSunPosition(float longitude, float latitude, std::int32_t zone, std::int32_t day,
                                       std::int32_t month, std::int32_t year, std::int32_t hour, std::int32_t minute,
                                       std::int32_t second, SunPosition& out, x::Log* log) {
    SolarPosition sun;
    // Must come before the assignments below, since it overwrites the date, time and place with
    // values that validation refuses.
    InitializeSolarPosition(sun);
    // The mask chooses the steps that run. The code below reads the azimuth, the refracted cosine
    // of the zenith, the radius vector and the horizontal irradiance, so the steps that store them
    // have to stay selected.
    sun.functionMask = 0xFFFE;
    // Temperature and pressure scale the refraction: here by 1006 * 283 / (1013 * 300), about
    // 0.94.
    sun.temperature = 27;
    sun.pressure = 1006;
    // The tilt keeps its initial 0, and a level surface has no facing, so the aspect does not
    // affect the result.
    sun.aspect = 0;
    sun.longitude = longitude;
    sun.latitude = latitude;
    sun.timeZone = static_cast<float>(zone);
    sun.year = year;
    sun.month = month;
    sun.dayOfMonth = day;
    sun.hour = hour;
    sun.minute = minute;
    sun.second = second;
    std::int32_t refused = ComputeSolarPosition(sun);
    // Called before the test because it names each refused field. With a code of 0 it writes
    // nothing.
    S_decode(refused, sun, log);
    if (refused != 0) return refused;

    // A turn about y by the zenith angle, then about z by the azimuth counted
    // anticlockwise from east: the z axis ends along the sun, x east, y north, z up.
    const double zenith = std::acos(static_cast<double>(sun.cosZenith));
    // The azimuth runs clockwise from north. For a sun due south, 180 degrees, alpha is -90
    // degrees, and with a zenith angle of 30 degrees the z axis becomes (0, -0.5, 0.866).
    const double alpha = pi / 2 - sun.azimuth * pi / 180;
    const float cz = static_cast<float>(std::cos(zenith)), sz = static_cast<float>(std::sin(zenith));
    const float ca = static_cast<float>(std::cos(alpha)), sa = static_cast<float>(std::sin(alpha));
    x::transform about_y({cz, 0, -sz}, {0, 1, 0}, {sz, 0, cz}, {0, 0, 0}, x::transform::orthonormal);
    x::transform about_z({ca, sa, 0}, {-sa, ca, 0}, {0, 0, 1}, {0, 0, 0}, x::transform::orthonormal);
    out.frame = x::transform::compose(about_z, about_y);
    // The horizontal irradiance is 0 once the sun is at or below the horizon, so the night sun is
    // still placed but with multiplier 0.
    out.multiplier = sun.earthRadiusVector * sun.extraterrestrialHorizontal / power_divisor;
    return 0;
}

// Finds or makes the named light, then sets its place, power and size. Calling it again with the
// same name moves that light instead of adding another. `white_radiance` matters only for a light
// that already has an emittance, as a newly made one is white anyway.
Scene::SunLightResult Scene::PlaceSunLight(Linker* linker, const SunPosition& sun, const x::string& light_name,
                                           bool white_radiance) {
    const GlobalSettings* settings = EditGlobalSettings();
    const float distance = distance_factor * GetBoundingRadius();
    const x::transform& sky = settings->skyFrame;
    // The sun's frame is in sky axes, so the point is carried through the sky frame into the
    // scene.
    const x::vec3 place = sky.apply_point(sun.frame.z_axis * distance);

    // Everything the light needs is made before the scene changes.
    Light* light = find_light(*this, light_name);
    Handle new_light, new_emittance, new_radiance;
    if (!light || light->emittance.empty()) {
        // Without a linker a light that exists but has no emittance can still be moved, while a
        // missing light cannot be made.
        if (!linker) {
            if (!light) return SunLightResult::no_kernel;
        } else if (SunLightResult made = make_white_omni(*linker, new_emittance); made != SunLightResult::placed) {
            return made;
        }
    } else if (white_radiance) {
        if (!linker) return SunLightResult::no_kernel;
        if (SunLightResult made = make_white(*linker, new_radiance); made != SunLightResult::placed) return made;
    }
    if (!light) {
        light = new Light;
        // Ownership passes to the handle at once; the raw pointer stays usable because the handle,
        // and later the list, keeps the light alive.
        new_light = Handle::owning(light);
        light->SetName(light_name);
    }
    if (!new_emittance.empty()) light->emittance = new_emittance;
    if (!new_light.empty()) {
        lights.push_back(new_light);
        // An active light already chosen is kept. Otherwise the first of the list is taken, which
        // is the new light only if the list was empty.
        if (activeLight.empty()) activeLight = lights[0];
    }

    // A light without an emittance still answers; nothing is stored then.
    Handle plain;
    // `plain` is declared outside the expression so that the stand-by emittance lives until the
    // function ends and the calls below have an object to work on.
    Object* emittance = light->emittance.empty() ? (plain = Handle::owning(new Emittance)).get() : light->emittance.get();
    emittance->SetParameterByPath(x::string("Attenuation"), x::any(x::string("None")), nullptr);
    if (!new_radiance.empty()) emittance->SetChild(x::string("./Radiance/"), new_radiance, 28);
    // The frame sits at the sun's place with its normal pointing back to the sky's origin.
    light->frame = x::transform::frame_from_normal(place, sky.origin - place);
    light->SetParameterByPath(x::string("Multiplier"), x::any(sun.multiplier), nullptr);
    // The radius grows with the distance, which keeps the apparent size fixed: for a scene radius
    // of 1 the distance is 30 and the light's radius about 1.4.
    light->SetParameterByPath(x::string("Radius"), x::any(distance * std::tan(radius_angle)), nullptr);
    return SunLightResult::placed;
}

// Writes twelve numbers separated by single spaces, row by row. The axes are the columns, so each
// row takes one component of x, y and z axis and ends with that of the origin.
void Scene::WriteFrameRows(x::Log& log, const x::transform& frame) {
    const x::vec3* columns[4] = {&frame.x_axis, &frame.y_axis, &frame.z_axis, &frame.origin};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column) {
            const x::vec3& c = *columns[column];
            if (row > 0 || column > 0) log.write(" ");
            log.write(row == 0 ? c.x : row == 1 ? c.y : c.z);
        }
}

bool Scene::GenerateSun(Object* kernel, float longitude, float latitude, std::int32_t zone, std::int32_t day,
                        std::int32_t month, std::int32_t year, std::int32_t hour, std::int32_t minute,
                        std::int32_t second, const x::string& light_name) {
    x::Log* log = KernelLog(kernel);
    SunPosition sun;
    if (ComputeSunPosition(longitude, latitude, zone, day, month, year, hour, minute, second, sun) != 0) {
        log_text(log, "GenerateSun: Error in input data for sun position/radiance calculation.");
        return false;
    }
    const x::transform& position = sun.frame;
    if (log) {
        log->write("GenerateSun: Position [");
        WriteFrameRows(*log, position);
        log->write("]\n");
    }
    // The sky is turned before the light is placed and keeps the new direction even if the
    // placement below fails.
    EditGlobalSettings()->SetSunDirection(position.z_axis);

    switch (PlaceSunLight(KernelLinker(kernel), sun, light_name, false)) {
    case SunLightResult::placed:
        return true;
    // The one failure that is not logged.
    case SunLightResult::no_kernel:
        return false;
    case SunLightResult::no_omni_light:
        log_text(log, "GenerateSun: Can not retrieve \"Omni Light\" module from kernel.\n");
        return false;
    case SunLightResult::no_constant_texture:
        log_text(log, "GenerateSun: Can not retrieve \"Constant Texture\" module from kernel.\n");
        return false;
    case SunLightResult::not_created:
        log_text(log, "GenerateSun: Can not create emittance/texture modules from kernel.\n");
        return false;
    case SunLightResult::not_linked:
        log_text(log, "GenerateSun: Can not perform light addition to scene.\n");
        return false;
    }
    return false;
}

// The reverse of the placement: the light's origin is taken back into sky axes and used as the
// sun's direction, so moving the light by hand can steer the sky.
bool Scene::UpdateSky(const x::string& light_name) {
    Light* light = find_light(*this, light_name);
    if (!light) return false;
    GlobalSettings* settings = EditGlobalSettings();
    // A light at the sky frame's origin gives no direction: the sky stays as it was.
    return settings->SetSunDirection(settings->skyFrame.inverse_point(light->frame.origin));
}

bool Scene::IsSunName(const x::string& name) { return same_name(name, x::string("sun")); }

}  // namespace Oxel
