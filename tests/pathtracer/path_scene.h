// Scenes for the kernel path tracer's tests, made of the registered modules on a
// kernel (testing_modules::Engine): Whitted materials of constant colours, meshes and
// spheres, lights, a pinhole camera, the octree environment. Prepare builds the
// environment for a number of threads and prepares a context on it; PrepareLoaded
// does the same for a scene file loaded on a yardstick stage.
//
// Also the small tools the tests share: a random source that serves listed numbers,
// a medium of known transmittance, and the camera vertex of a context.
#pragma once

#include "core/geometry/mesh/mesh.h"
#include "core/kinds/appearance/interior.h"
#include "core/math/random.h"
#include "modules/ray-tracers/path_tracer.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "gi/yardstick.h"
#include "modules/module_engine.h"

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace path_scene {

using x::shading_color;
using x::vec3;

inline x::rgb_triple Rgb(const shading_color& c) { return x::rgb_triple{c.r, c.g, c.b}; }

inline x::transform At(const vec3& origin) {
    x::transform f;
    f.origin = origin;
    return f;
}

// A camera placement at (0, 0, height) looking down -z, its film's x along +x and
// its y along -y.
inline x::transform LookingDown(float height) {
    x::transform view = At({0, 0, height});
    view.x_axis = {1, 0, 0};
    view.y_axis = {0, -1, 0};
    view.z_axis = {0, 0, -1};
    return view;
}

// A camera and a light sub-path's records, and the film position a traced camera
// path went through.
struct Arrays {
    Oxel::PathHits ch, lh;
    Oxel::PathVertices cv, lv;
    float x = 0, y = 0;
};

// Builds on an engine's active scene; `ok` turns false when a module refuses a setting.
struct Builder {
    testing_modules::Engine e;
    bool ok = true;

    Builder() {
        e.kernel.SetActiveEnvironment(
            x::iconnector_cast<Oxel::Environment>(e.make("Octree Environment", Oxel::type_environment)));
    }

    x::iconnector<Oxel::Scene>& SceneHandle() { return *e.kernel.GetActiveSceneHandle(); }
    Oxel::Scene& scene() { return *SceneHandle().get_or_create(); }
    Oxel::GlobalSettings& settings() { return *scene().EditGlobalSettings(); }
    void check(bool step) { ok = ok && step; }

    // A Whitted material whose diffuse, reflection and refraction are constant colours
    // (black ones left empty); refraction with index 1 is a clear pane.
    Oxel::Handle Whitted(shading_color diffuse, shading_color reflection = {0, 0, 0},
                         shading_color refraction = {0, 0, 0}) {
        Oxel::Handle m = e.make("Whitted Material", Oxel::type_material);
        const std::pair<const char*, shading_color> channels[] = {
            {"Diffuse", diffuse}, {"Reflection", reflection}, {"Refraction", refraction}, {"Specular", {0, 0, 0}}};
        for (auto [channel, value] : channels) {
            std::string slot = std::string("./") + channel + "/";
            if (value.is_black()) continue;
            check(m->ExecuteCommand(x::string((slot + "Set Constant Texture").c_str()), &e.stack));
            check(m->SetParameterByPath(x::string((slot + "Constant Texture/Color").c_str()), x::any(Rgb(value)),
                                        &e.stack));
        }
        return m;
    }
    Oxel::Handle Grey(float a) { return Whitted({a, a, a}); }

    Oxel::Model& Add(const char* surface, const x::transform& frame, Oxel::Handle material) {
        auto* m = new Oxel::Model;
        m->surface = e.make(surface, Oxel::type_surface);
        m->frame = frame;
        m->material = material;
        scene().models.push_back(Oxel::Handle::owning(m));
        return *m;
    }
    Oxel::Model& Sphere(const vec3& centre, float radius, Oxel::Handle material) {
        Oxel::Model& m = Add("Sphere", At(centre), material);
        check(m.surface->SetParameter(x::string("Radius"), x::any(radius), nullptr));
        return m;
    }
    // A mesh of triangles (corner triples), normals per vertex when given.
    Oxel::Model& Mesh(const std::vector<vec3>& corners, Oxel::Handle material, const std::vector<vec3>& normals = {}) {
        Oxel::Model& m = Add("Triangular Mesh", x::transform(), material);
        x::array<vec3> v, n;
        x::array<std::uint32_t> i;
        for (std::size_t k = 0; k < corners.size(); ++k) {
            v.push_back(corners[k]);
            i.push_back(static_cast<std::uint32_t>(k));
        }
        for (const vec3& k : normals) n.push_back(k);
        x::Log quiet;
        check(Geometry(m)->set_lists(v, i, n, quiet));
        return m;
    }
    // The rectangle corner + s u + t v (s, t in [0, 1]) as two triangles, facing u x v.
    Oxel::Model& Quad(const vec3& corner, const vec3& u, const vec3& v, Oxel::Handle material) {
        const vec3 a = corner, b = corner + u, c = corner + u + v, d = corner + v;
        return Mesh({a, b, c, a, c, d}, material);
    }
    static x::TriangularIndexedMesh* Geometry(Oxel::Model& m) {
        return dynamic_cast<x::TriangularIndexedMesh*>(m.GetSurface()->GetGeometry());
    }

    // A light module with a constant radiance colour.
    Oxel::Handle Emitter(const char* name, shading_color value, const char* attenuation = nullptr) {
        Oxel::Handle h = e.make(name, Oxel::type_emittance);
        check(h->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &e.stack));
        check(h->GetChild(0)->SetParameter(x::string("Color"), x::any(Rgb(value)), nullptr));
        if (attenuation) check(h->SetParameter(x::string("Attenuation"), x::any(attenuation), nullptr));
        return h;
    }
    // A "Diffuse Light" of radiance Le (its "Unit" Watts/sr/m2), front side only.
    Oxel::Handle AreaEmitter(float le) {
        Oxel::Handle h = Emitter("Diffuse Light", {1, 1, 1});
        check(h->SetParameter(x::string("Unit"), x::any("Watts/sr/m2"), nullptr));
        check(h->SetParameter(x::string("Power"), x::any(le), nullptr));
        return h;
    }
    Oxel::Light& AddLight(Oxel::Handle emittance, const x::transform& frame, float multiplier = 1) {
        auto* light = new Oxel::Light(emittance, frame, shading_color(0, 0, 0), true, false, false, multiplier, false,
                                      true, true, 4.0f, 0.2f);
        scene().lights.push_back(Oxel::Handle::owning(light));
        return *light;
    }
    // An omni light of intensity I (inverse-square unless told otherwise).
    Oxel::Light& Omni(const vec3& at, float intensity, const char* attenuation = "Inverse Square") {
        return AddLight(Emitter("Omni Light", {intensity, intensity, intensity}, attenuation), At(at));
    }
    Oxel::Camera& Camera(const char* resolution, const x::transform& frame) {
        Oxel::Handle c = e.make("Pinhole Camera", Oxel::type_camera);
        check(c->SetParameter(x::string("Resolution"), x::any(resolution), nullptr));
        auto* camera = dynamic_cast<Oxel::Camera*>(c.get());
        camera->SetFrame(frame);
        scene().activeCamera = c;
        return *camera;
    }

    // Builds the environment for `threads` render threads and prepares the context.
    bool Prepare(Oxel::PathTracer& tracer, unsigned threads = 1) {
        x::iconnector<Oxel::Environment>& environment = *e.kernel.GetActiveEnvironmentHandle();
        if (!ok || !scene().PrepareEnvironment(environment)) return false;
        environment->SetThreadCount(threads);
        return tracer.Prepare(SceneHandle(), environment);
    }
};

// A scene file of tests/scenes/ (by name) on a yardstick stage, its environment built
// for `threads` threads and the context prepared on it.
inline bool PrepareLoaded(yardstick::Stage& stage, Oxel::PathTracer& tracer, unsigned threads = 1) {
    x::iconnector<Oxel::Environment>& environment = *stage.kernel.GetActiveEnvironmentHandle();
    x::iconnector<Oxel::Scene>& scene = *stage.kernel.GetActiveSceneHandle();
    if (!stage.Loaded() || scene.empty() || !scene->PrepareEnvironment(environment)) return false;
    environment->SetThreadCount(threads);
    return tracer.Prepare(scene, environment);
}

// Serves the listed numbers, then `rest` for ever; keeps every number served.
struct ListedRandom : x::random {
    std::vector<float> numbers;
    std::size_t next_index = 0;
    float rest = 0.5f;
    std::vector<float> served;

    explicit ListedRandom(std::initializer_list<float> list = {}) : numbers(list) {}
    float next() override {
        float v = !pending().empty() ? pending().pop_front()
                  : next_index < numbers.size() ? numbers[next_index++]
                                                : rest;
        served.push_back(v);
        return v;
    }
};

// A homogeneous medium: transmittance exp(-sigma d) per channel; distances drawn
// with the density of the first channel (weight the ratio of the channels'
// transmittances to it), directions uniform on the sphere.
struct TestFog : Oxel::Interior {
    shading_color sigma;
    explicit TestFog(shading_color s) : sigma(s) {}
    bool ComputeTransmittance(const vec3& a, const vec3& b, shading_color& out) const override {
        const float d = x::length(b - a);
        out = shading_color(std::exp(-sigma.r * d), std::exp(-sigma.g * d), std::exp(-sigma.b * d));
        return true;
    }
    bool SampleDistance(const x::Ray& ray, x::ScatterRecord& record, shading_color& weight, vec3& point) const override {
        const float length = x::length(ray.direction);
        const float limit = ray.open_beyond ? 1e30f : length;
        const float t = -std::log(1 - record.generator->next()) / sigma.r;
        if (!(t < limit)) {
            record.survival_probability = 0;
            record.pdf = std::exp(-sigma.r * limit);
            return false;
        }
        point = ray.origin + ray.direction * (t / length);
        record.pdf = sigma.r * std::exp(-sigma.r * t);
        record.survival_probability = 1 - std::exp(-sigma.r * limit);
        weight = shading_color(1, std::exp(-(sigma.g - sigma.r) * t), std::exp(-(sigma.b - sigma.r) * t));
        return true;
    }
    bool SampleDirection(const vec3&, x::ScatterRecord& record, shading_color& weight, vec3& direction) const override {
        direction = x::random_direction(*record.generator);
        record.pdf = 0.07957747f;
        record.sampled_lobe = x::lobe::medium;
        weight = shading_color(1, 1, 1);
        return true;
    }
};

// The camera vertex of a prepared context: the lens centre with the camera frame.
inline x::HitRecord CameraVertex(const Oxel::PathTracer& tracer) {
    x::HitRecord h;
    Oxel::CompletePathVertex(h, tracer.View().GetFrameConst(), nullptr);
    return h;
}

}  // namespace path_scene
