// The scene of the threaded render test and of bench/render_scaling, built from the
// registered modules: camera at the origin looking along +z, a diffuse floor below, a
// mirror ball behind a glass ball, a diffuse ball, the background colour above; lit by
// a point light, a spherical area light, or both, through "Refraction Enhanced" in the
// "Raw Environment"; "Standard Ray Tracer" with "Production AA", active.
//
// `Engine` is anything with a kernel, an object stack on it and make(name, type).
#pragma once

#include "core/kinds/render/environment.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"

#include <string>
#include <utility>

namespace glass_mirror_scene {

const x::shading_color background(0.1f, 0.2f, 0.3f);

template <class Engine>
struct Builder {
    Engine& e;
    bool ok = true;
    // Whether a channel of value 0 holds a black constant texture (its lobe is then
    // evaluated, to nothing) or stays empty (no such lobe, as a peer renderer's
    // "diffuse 0" or absent "reflection" reads).
    bool black_channels = true;

    Oxel::Scene& scene() { return *e.kernel.GetActiveSceneHandle()->get_or_create(); }
    void check(bool step) { ok = ok && step; }

    // A Whitted material whose listed channels hold constant greys.
    Oxel::Handle whitted(float diffuse, float reflection, float refraction) {
        Oxel::Handle m = e.make("Whitted Material", Oxel::type_material);
        const std::pair<const char*, float> channels[] = {
            {"Diffuse", diffuse}, {"Reflection", reflection}, {"Refraction", refraction}, {"Specular", 0}};
        for (auto [channel, value] : channels) {
            if (value == 0 && !black_channels) continue;
            std::string slot = std::string("./") + channel + "/";
            check(m->ExecuteCommand(x::string((slot + "Set Constant Texture").c_str()), &e.stack));
            check(m->SetParameterByPath(x::string((slot + "Constant Texture/Color").c_str()),
                                        x::any(x::rgb_triple{value, value, value}), &e.stack));
        }
        if (refraction > 0) check(m->SetParameter(x::string("Index of Refraction"), x::any(1.5f), nullptr));
        return m;
    }
    Oxel::Model& add(const char* surface, const x::transform& frame, Oxel::Handle material) {
        auto* m = new Oxel::Model;
        m->surface = e.make(surface, Oxel::type_surface);
        m->frame = frame;
        m->material = material;
        scene().models.push_back(Oxel::Handle::owning(m));
        return *m;
    }
    Oxel::Model& sphere(const x::vec3& at, float radius, Oxel::Handle material) {
        x::transform f;
        f.origin = at;
        Oxel::Model& m = add("Sphere", f, material);
        check(m.surface->SetParameter(x::string("Radius"), x::any(radius), nullptr));
        return m;
    }
    Oxel::Handle emitter(const char* name, float value) {
        Oxel::Handle h = e.make(name, Oxel::type_emittance);
        check(h->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &e.stack));
        check(h->GetChild(0)->SetParameter(x::string("Color"), x::any(x::rgb_triple{value, value, value}), nullptr));
        return h;
    }
};

// False when a module refused a setting. `area_samples` is the estimator's
// "Antialiasing" choice, how many shadow rays an area light gets (null: its default).
template <class Engine>
bool Build(Engine& e, const char* resolution, bool point_light, bool area_light, const char* area_samples) {
    Builder<Engine> b{e};
    Oxel::Kernel& kernel = e.kernel;
    kernel.SetActiveEnvironment(
        x::iconnector_cast<Oxel::Environment>(e.make("Raw Environment", Oxel::type_environment)));
    Oxel::Handle estimator = e.make("Refraction Enhanced", Oxel::type_direct_light_estimator);
    if (area_samples) b.check(estimator->SetParameter(x::string("Antialiasing"), x::any(area_samples), nullptr));
    kernel.GetList(Oxel::Kernel::direct_light_estimators).push_back(estimator);
    kernel.SetActive(Oxel::Kernel::direct_light_estimators, estimator);
    Oxel::GlobalSettings& settings = *b.scene().EditGlobalSettings();
    settings.backgroundType = Oxel::background_color;
    settings.backgroundColor = background;

    Oxel::Handle camera = e.make("Pinhole Camera", Oxel::type_camera);
    b.check(camera->SetParameter(x::string("Resolution"), x::any(resolution), nullptr));
    b.scene().activeCamera = camera;
    b.add("Plane", x::transform::frame_from_normal(x::vec3(0, 1.2f, 0), x::vec3(0, -1, 0)), b.whitted(0.7f, 0, 0));
    b.sphere(x::vec3(1.8f, -0.3f, 7.5f), 1.3f, b.whitted(0.05f, 0.9f, 0));
    b.sphere(x::vec3(0.6f, 0.4f, 5), 0.8f, b.whitted(0, 0.05f, 0.9f));
    b.sphere(x::vec3(-1.2f, 0.5f, 6.5f), 0.7f, b.whitted(0.6f, 0, 0));
    if (area_light) b.sphere(x::vec3(-0.5f, -2.5f, 4), 0.4f, Oxel::Handle()).emittance = b.emitter("Diffuse Light", 40);
    if (point_light) {
        x::transform at;
        at.origin = x::vec3(-0.5f, -2.5f, 4);
        Oxel::Handle omni = b.emitter("Omni Light", 40);
        b.check(omni->SetParameter(x::string("Attenuation"), x::any("Inverse Square"), nullptr));
        b.scene().lights.push_back(Oxel::Handle::owning(new Oxel::Light(
            omni, at, x::shading_color(0, 0, 0), true, false, false, 1.0f, false, true, true, 4.0f, 0.2f)));
    }
    Oxel::Handle tracer = e.make("Standard Ray Tracer", Oxel::type_ray_tracer);
    b.check(tracer->SetParameter(x::string("Antialiasing"), x::any("Production AA"), nullptr));
    b.check(tracer->SetParameter(x::string("Antialiasing Threshold"), x::any(0.05f), nullptr));
    kernel.GetList(Oxel::Kernel::ray_tracers).push_back(tracer);
    kernel.SetActive(Oxel::Kernel::ray_tracers, tracer);
    return b.ok;
}

}  // namespace glass_mirror_scene
