// The small scenes of the direct light estimator tests: a floor and occluders of a
// test material (a Lambert reflector with the extra lobes a test asks for), omni
// lights and emitters from the registry, the raw environment built from them and
// made active, and the estimate at a floor point; the closed form of a Lambert
// plane under a point light.
#pragma once

#include "core/kinds/render/direct_light_estimator.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/material.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

namespace testing_direct_light {

using Oxel::Handle;
using x::shading_color;
using x::vec3;

constexpr double pi = 3.14159265358979323846;

// A scattering model with the lobes a test asks for: a Lambert reflector of colour
// rho, a Transparent colour, a Translucent and a Refraction reflectance.
struct TestBrdf : x::material {
    std::uint32_t lobes = x::lobe::diffuse;
    shading_color rho{0.5f, 0.5f, 0.5f}, transparent{1, 1, 1}, translucent{1, 1, 1}, refraction{1, 1, 1};
    float ior = 1.5f;
    bool tells_reflectance = true;

    std::uint32_t evaluate(const vec3& v, x::ShadingRecord&, const vec3& l, shading_color& out,
                           std::uint32_t mask) const override {
        if ((mask & lobes & x::lobe::transparent)) {
            out = transparent;
            return x::lobe::transparent;
        }
        if (!(mask & lobes & x::lobe::diffuse) || !(v.z * l.z > 0)) return 0;
        out = rho * static_cast<float>(std::fabs(l.z) / x::length(l) / pi);
        return x::lobe::diffuse;
    }
    bool can_scatter(const vec3& v, x::ShadingRecord&, const vec3& l, std::uint32_t mask) const override {
        return (mask & lobes & x::lobe::diffuse) && v.z * l.z > 0;
    }
    bool lobe_reflectance(const vec3&, x::ShadingRecord&, shading_color& out, std::uint32_t lobe) const override {
        if (!(lobe & lobes) || !tells_reflectance) return false;
        out = lobe == x::lobe::diffuse ? rho : lobe == x::lobe::translucent ? translucent : refraction;
        return lobe == x::lobe::diffuse || lobe == x::lobe::translucent || lobe == x::lobe::refraction;
    }
    std::uint32_t active_lobes() const override { return lobes; }
    float index_of_refraction(x::iconnector<shading_color>*) const override { return ior; }
};

struct TestMaterial : Oxel::Material {
    TestBrdf brdf;
    const x::material* GetBrdf() const override { return &brdf; }
};


// rho / pi x I cos(theta) / r^2 at the floor point (x, y) under a point light.
inline double lambert_under(double rho, double intensity, const vec3& light, double px, double py) {
    double dx = light.x - px, dy = light.y - py, dz = light.z, r2 = dx * dx + dy * dy + dz * dz;
    return rho / pi * intensity * (dz / std::sqrt(r2)) / r2;
}

struct Scene : ::testing::Test {
    testing_modules::TextLog* log = new testing_modules::TextLog;
    x::iconnector<Oxel::Linker> linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    Oxel::Kernel kernel{linker, x::iconnector<x::Log>::owning(log)};
    Oxel::ObjectStack stack{&kernel};
    x::array<Handle> models, lights;
    Handle environment, estimator;

    Scene() {
        x::Log quiet;
        Oxel::RegisterBuiltinModules(*linker, quiet);
        linker->SetKernel(&kernel);
        estimator = make("Refraction Enhanced", Oxel::type_direct_light_estimator);
    }
    ~Scene() override { linker->SetKernel(nullptr); }

    Handle make(const char* name, int type) {
        int i = linker->FindModule(x::string(name), type);
        return i < 0 ? Handle() : Handle::owning(linker->NewObject(i));
    }
    Oxel::DirectLightEstimator& dl() { return *static_cast<Oxel::DirectLightEstimator*>(estimator.get()); }
    bool set(const char* name, const x::any& v) { return estimator->SetParameter(x::string(name), v, nullptr); }
    x::any get(const char* name) {
        x::any v;
        EXPECT_TRUE(estimator->GetParameter(x::string(name), v, nullptr)) << name;
        return v;
    }

    TestBrdf& add_model(const Handle& surface, const x::transform& frame = x::transform(),
                        const Handle& emittance = Handle(), const char* name = "") {
        auto* m = new Oxel::Model;
        m->surface = surface;
        m->frame = frame;
        m->emittance = emittance;
        auto* material = new TestMaterial;
        m->material = Handle::owning(material);
        m->SetName(x::string(name));
        models.push_back(Handle::owning(m));
        return material->brdf;
    }
    Oxel::Model& last_model() { return *static_cast<Oxel::Model*>(models[models.size() - 1].get()); }

    Handle mesh(std::initializer_list<vec3> vertices, std::initializer_list<std::uint32_t> indices) {
        Handle m = make("Triangular Mesh", Oxel::type_surface);
        x::array<vec3> v;
        for (const vec3& p : vertices) v.push_back(p);
        x::array<std::uint32_t> i;
        for (std::uint32_t k : indices) i.push_back(k);
        EXPECT_TRUE(m->SetParameter(x::string("Vertex List"), x::any::pointer(&v), nullptr));
        EXPECT_TRUE(m->SetParameter(x::string("Index List"), x::any::pointer(&i), nullptr));
        return m;
    }
    // The square of side a at height h, centred over the origin, facing down.
    Handle square(float a, float h) {
        float s = a / 2;
        return mesh({vec3(-s, -s, h), vec3(s, -s, h), vec3(s, s, h), vec3(-s, s, h)}, {0, 2, 1, 0, 3, 2});
    }
    Handle sphere(float radius) {
        Handle s = make("Sphere", Oxel::type_surface);
        s->SetParameter(x::string("Radius"), x::any(radius), nullptr);
        return s;
    }
    Handle emitter(const char* name, float r, float g, float b) {
        Handle e = make(name, Oxel::type_emittance);
        EXPECT_TRUE(e->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &stack));
        x::any colour(x::rgb_triple{r, g, b});
        EXPECT_TRUE(e->SetParameter(x::string("Color"), colour, nullptr) ||
                    e->GetChild(0)->SetParameter(x::string("Color"), colour, nullptr));
        return e;
    }
    Oxel::Light& add_omni(const vec3& at, float intensity) {
        x::transform f;
        f.origin = at;
        Handle omni = emitter("Omni Light", intensity, intensity, intensity);
        EXPECT_TRUE(omni->SetParameter(x::string("Attenuation"), x::any("Inverse Square"), nullptr));
        auto* l = new Oxel::Light(omni, f, shading_color(0, 0, 0),
                                  true, false, false, 1.0f, false, true, true, 4.0f, 0.2f);
        lights.push_back(Handle::owning(l));
        return *l;
    }
    // The receiving floor z = 0.
    TestBrdf& add_floor() { return add_model(make("Plane", Oxel::type_surface), x::transform(), Handle(), "Floor"); }

    // Builds the environment, makes it the active one and initialises the estimator.
    bool start() {
        environment = make("Raw Environment", Oxel::type_environment);
        auto* e = static_cast<Oxel::Environment*>(environment.get());
        e->SetThreadCount(4);
        EXPECT_TRUE(e->Build(models, &lights));
        kernel.SetActive(Oxel::Kernel::environments, environment);
        return dl().Initialize();
    }
    // The floor's hit under (x, y), seen from the viewpoint.
    x::HitRecord hit_at(float px, float py, const vec3& viewpoint) {
        x::HitRecord h;
        vec3 target(px, py, 0);
        vec3 d = target - viewpoint;
        x::Ray ray{viewpoint, viewpoint + d * 1.01f, d * 1.01f, 0, 0};
        EXPECT_TRUE(static_cast<Oxel::Environment*>(environment.get())->Intersect(ray, h, 0));
        return h;
    }
    // The red channel of the estimate at the floor point, or -1 when no light arrives.
    float light_at(float px, float py, x::random* generator = nullptr, const vec3& viewpoint = vec3(9, 0.5f, 3)) {
        x::HitRecord h = hit_at(px, py, viewpoint);
        shading_color c(-1, -1, -1);
        return dl().EstimateSurface(viewpoint, h, c, generator, 0) ? c.r : -1;
    }
};

}  // namespace testing_direct_light
