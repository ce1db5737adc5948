// The material preview: the internal scene it builds (placement against closed
// forms), the camera's turns, the light it renders on the preview sphere against a
// point light's closed form, and the kernel's state put back after every render,
// also after a tracer that throws.
#include "core/image/image.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/render/ray_tracer.h"
#include "direct_light_scene.h"
#include "engine/render/material_preview.h"
#include "engine/scene/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

using Oxel::Handle;
using Oxel::MaterialPreview;
using testing_modules::Engine;

Oxel::Camera& camera_of(const MaterialPreview& p) {
    return *dynamic_cast<Oxel::Camera*>(p.GetScene()->activeCamera.get());
}

void expect_near(const x::vec3& got, const x::vec3& want, float tolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

std::string text_of(Handle object, const char* parameter) {
    x::any v;
    if (!object->GetParameter(x::string(parameter), v, nullptr)) return "<none>";
    return v.to_text().c_str();
}

// A tracer that reads the kernel as the render sees it, then throws or renders one
// flat pixel.
struct WatchingTracer : Oxel::RayTracer {
    Oxel::Kernel* kernel = nullptr;
    bool throws = false;
    bool irradianceEmpty = false;
    Handle sceneSeen;
    std::string enabledSeen, antialiasingSeen;
    int stops = 0;
    bool ExecuteCommandByPath(const x::string& command, Oxel::ObjectStack*) override {
        if (!(command == x::string("Stop Tracing"))) return false;
        ++stops;
        return true;
    }
    bool Render(x::float_image& image) override {
        irradianceEmpty = kernel->GetActive(Oxel::Kernel::irradiance_estimators).empty();
        sceneSeen = Handle(kernel->ActiveScene());
        Handle estimator(kernel->ActiveDirectLightEstimator());
        enabledSeen = text_of(estimator, "Enabled");
        antialiasingSeen = text_of(estimator, "Antialiasing");
        if (throws) throw std::runtime_error("tracer fault");
        image.resize(1, 1);
        image.set_shown_picture(true);
        return true;
    }
};

}  // namespace

TEST(MaterialPreview, InternalSceneIsPlacedAsDrawn) {
    Engine e;
    MaterialPreview preview;
    ASSERT_TRUE(preview.BuildInternalScene(&e.kernel, 96, 64));
    const Oxel::Scene& scene = *preview.GetScene();
    EXPECT_STREQ(scene.GetName().c_str(), "Material Library");
    ASSERT_EQ(scene.models.size(), 3u);
    const auto& floor = dynamic_cast<const Oxel::Model&>(*scene.models[0]);
    const auto& back = dynamic_cast<const Oxel::Model&>(*scene.models[1]);
    const auto& sphere = dynamic_cast<const Oxel::Model&>(*scene.models[2]);
    EXPECT_EQ(scene.activeModel, scene.models[0]);
    EXPECT_STREQ(floor.surface->GetModuleName().c_str(), "Plane");
    EXPECT_STREQ(floor.material->GetModuleName().c_str(), "Whitted Material");
    expect_near(floor.frame.origin, {0, 0, -1.1f}, 1e-6f);
    // The back plane stands at x = -6.1 facing +x.
    EXPECT_STREQ(back.surface->GetModuleName().c_str(), "Plane");
    EXPECT_TRUE(back.material.empty());
    expect_near(back.frame.origin, {-6.1f, 0, 0}, 1e-5f);
    expect_near(back.frame.z_axis, {1, 0, 0}, 1e-6f);
    expect_near(back.frame.x_axis, {0, 0, -1}, 1e-6f);
    EXPECT_STREQ(sphere.GetName().c_str(), "@Material@");
    EXPECT_STREQ(sphere.surface->GetModuleName().c_str(), "Sphere");
    EXPECT_EQ(text_of(sphere.surface, "Radius"), "1");
    expect_near(sphere.frame.x_axis, {-1, 0, 0}, 1e-6f);
    // Two lights of multiplier pi at (3, 3, 3) and (-3, 0, 0), sharing one emitter.
    ASSERT_EQ(scene.lights.size(), 2u);
    const auto& l1 = dynamic_cast<const Oxel::Light&>(*scene.lights[0]);
    const auto& l2 = dynamic_cast<const Oxel::Light&>(*scene.lights[1]);
    EXPECT_FLOAT_EQ(l1.multiplier, 3.1415927f);
    EXPECT_FLOAT_EQ(l2.multiplier, 3.1415927f);
    expect_near(l1.frame.origin, {3, 3, 3}, 0);
    expect_near(l2.frame.origin, {-3, 0, 0}, 0);
    EXPECT_EQ(l1.emittance, l2.emittance);
    EXPECT_STREQ(l1.emittance->GetModuleName().c_str(), "Omni Light");
    // The eye is 3 units from the origin, 15 degrees above the floor's plane, looking
    // at the origin.
    const Oxel::Camera& camera = camera_of(preview);
    const float up = 15 * 3.14159265f / 180;
    const x::vec3 eye{3 * std::cos(up), 0, 3 * std::sin(up)};
    expect_near(camera.GetFrameConst().origin, eye, 0.001f);
    expect_near(camera.GetFrameConst().origin, {2.898f, 0, 0.776f}, 0.001f);
    expect_near(camera.GetFrameConst().z_axis, -eye / 3, 1e-5f);
    EXPECT_EQ(camera.GetWidth(), 96);
    EXPECT_EQ(camera.GetHeight(), 64);
    EXPECT_FLOAT_EQ(camera.GetFocusDistance(), 3);
}

TEST(MaterialPreview, InternalSceneWithoutAModuleIsRefused) {
    const std::pair<const char*, int> modules[] = {
        {"Plane", Oxel::type_surface},           {"Whitted Material", Oxel::type_material},
        {"Sphere", Oxel::type_surface},          {"Omni Light", Oxel::type_emittance},
        {"Constant Texture", Oxel::type_texture}, {"Checker Texture", Oxel::type_texture},
        {"Pinhole Camera", Oxel::type_camera},
    };
    for (const auto& [name, type] : modules) {
        SCOPED_TRACE(name);
        Engine e;
        ASSERT_TRUE(e.linker->UnregisterModule(e.linker->FindModule(x::string(name), type)));
        MaterialPreview preview;
        EXPECT_FALSE(preview.BuildInternalScene(&e.kernel, 32, 32));
        // What can be built is installed.
        EXPECT_EQ(preview.GetScene()->models.size(), std::string(name) == "Plane" ? 1u : std::string(name) == "Sphere" ? 2u : 3u);
    }
}

TEST(MaterialPreview, CameraTurnsAreAbsolute) {
    Engine e;
    MaterialPreview preview;
    ASSERT_TRUE(preview.BuildInternalScene(&e.kernel, 32, 32));
    const x::transform bound = camera_of(preview).GetFrameConst();
    const auto eye = [&] { return camera_of(preview).GetFrameConst().origin; };
    const float a = 30 * 3.14159265f / 180;
    const x::vec3 at30{bound.origin.x * std::cos(a), bound.origin.x * std::sin(a), bound.origin.z};
    ASSERT_TRUE(preview.RotateCamera(30));
    expect_near(eye(), at30, 1e-5f);
    ASSERT_TRUE(preview.RotateCamera(30));
    expect_near(eye(), at30, 1e-5f);
    ASSERT_TRUE(preview.RotateCamera(180));
    expect_near(eye(), {-2.898f, 0, 0.776f}, 0.001f);
    expect_near(camera_of(preview).GetFrameConst().z_axis, -eye() / 3, 1e-5f);  // still at the origin
    ASSERT_TRUE(preview.RotateCamera(0));
    expect_near(eye(), bound.origin, 1e-6f);
    // Unbound: nothing to turn.
    MaterialPreview unbound;
    EXPECT_FALSE(unbound.RotateCamera(30));
    EXPECT_FALSE(unbound.SetResolution(8, 8));
    EXPECT_FALSE(unbound.Stop());
    x::float_image image;
    EXPECT_FALSE(unbound.Render(image));
}

// A Lambert sphere of albedo 0.5 under the two omni lights: the pixel at the image's
// centre sees the sphere's point nearest the eye, which only the light at (3, 3, 3)
// reaches, without falling off with distance ("Attenuation" "None"):
// L = rho / pi * (pi * 1) * cos.
TEST(MaterialPreview, SphereIsLitAsAPointLightLightsIt) {
    Engine e;
    e.kernel.SetDefaultModules();
    e.kernel.SetActive(Oxel::Kernel::ray_tracers, e.make("Standard Ray Tracer", Oxel::type_ray_tracer));
    e.kernel.SetActive(Oxel::Kernel::direct_light_estimators,
                       e.make("Refraction Enhanced", Oxel::type_direct_light_estimator));
    MaterialPreview preview;
    ASSERT_TRUE(preview.BuildInternalScene(&e.kernel, 33, 25));
    Oxel::Model model;
    model.material = Handle::owning(new testing_direct_light::TestMaterial);
    ASSERT_TRUE(preview.SetMaterial(model, false));
    x::float_image image;
    ASSERT_TRUE(preview.Render(image));
    ASSERT_EQ(image.columns(), 33u);
    ASSERT_EQ(image.rows(), 25u);
    const x::vec3 p = x::vec3{2.898f, 0, 0.776f} / 3, light{3, 3, 3};
    const x::vec3 d = light - p;
    const float r2 = x::dot(d, d), cosine = x::dot(p, d) / std::sqrt(r2);
    const float want = 0.5f * cosine;
    const float weight = static_cast<float>(image.weight > 0 ? image.weight : 1);
    const x::rgbf got = image.at(16, 12);
    EXPECT_NEAR(got.r / weight, want, 0.03f * want);
    EXPECT_NEAR(got.g / weight, want, 0.03f * want);
}

TEST(MaterialPreview, KernelIsPutBackAfterARenderAndAThrow) {
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "tracer throws" : "tracer returns");
        Engine e;
        auto* tracer = new WatchingTracer;
        tracer->kernel = &e.kernel;
        tracer->throws = throws;
        e.kernel.SetActive(Oxel::Kernel::ray_tracers, Handle::owning(tracer));
        const Handle irradiance = e.make("Diffuse Interreflection", Oxel::type_irradiance_estimator);
        ASSERT_FALSE(irradiance.empty());
        e.kernel.SetActive(Oxel::Kernel::irradiance_estimators, irradiance);
        const Handle estimator = e.make("Refraction Enhanced", Oxel::type_direct_light_estimator);
        ASSERT_TRUE(estimator->SetParameter(x::string("Enabled"), x::any(false), nullptr));
        ASSERT_TRUE(estimator->SetParameter(x::string("Antialiasing"), x::any("High"), nullptr));
        e.kernel.SetActive(Oxel::Kernel::direct_light_estimators, estimator);
        const auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        e.kernel.SetActiveScene(scene);

        MaterialPreview preview;
        ASSERT_TRUE(preview.BuildInternalScene(&e.kernel, 8, 8));
        x::float_image image;
        if (throws) EXPECT_THROW(preview.Render(image), std::runtime_error);
        else EXPECT_TRUE(preview.Render(image));
        // What the render saw.
        EXPECT_TRUE(tracer->irradianceEmpty);
        EXPECT_EQ(tracer->sceneSeen.block(), preview.GetScene().block());
        EXPECT_EQ(tracer->enabledSeen, "true");
        EXPECT_EQ(tracer->antialiasingSeen, "Lowest");
        // What it left.
        EXPECT_EQ(e.kernel.ActiveScene(), scene);
        EXPECT_EQ(e.kernel.GetActive(Oxel::Kernel::irradiance_estimators), irradiance);
        EXPECT_EQ(e.kernel.GetActive(Oxel::Kernel::direct_light_estimators), estimator);
        EXPECT_EQ(text_of(estimator, "Enabled"), "false");
        EXPECT_EQ(text_of(estimator, "Antialiasing"), "High");
        // In the internal scene the kernel's own tracer renders, and is stopped.
        EXPECT_TRUE(preview.Stop());
        EXPECT_EQ(tracer->stops, 1);
    }
}

// Each call starts from the preview model as first found; the model's own shape is
// fitted into the preview sphere's box, unless the model emits.
TEST(MaterialPreview, MaterialGoesOnTheShapeAsked) {
    Engine e;
    MaterialPreview preview;
    ASSERT_TRUE(preview.BuildInternalScene(&e.kernel, 16, 16));
    const auto entry = [&]() -> const Oxel::Model& {
        return dynamic_cast<const Oxel::Model&>(*preview.GetScene()->models[2]);
    };
    const Handle sphere = entry().surface;
    const x::transform half_turn = entry().frame;

    Oxel::Model big;  // a sphere of radius 2 centred at (5, 0, 0)
    big.surface = e.make("Sphere", Oxel::type_surface);
    ASSERT_TRUE(big.surface->SetParameter(x::string("Radius"), x::any(2.0f), nullptr));
    big.frame.origin = {5, 0, 0};
    big.material = e.make("Whitted Material", Oxel::type_material);
    big.flags = Oxel::flag_enabled | Oxel::flag_visible;
    ASSERT_TRUE(preview.SetMaterial(big, true));
    EXPECT_EQ(entry().surface, big.surface);
    EXPECT_EQ(entry().material, big.material);
    EXPECT_EQ(entry().flags, big.flags);
    EXPECT_STREQ(entry().GetName().c_str(), "@Material@");
    // Scaled by 1/2 onto the unit sphere, then turned as the preview sphere is.
    expect_near(entry().frame.apply_point({0, 0, 0}), {0, 0, 0}, 1e-5f);
    expect_near(entry().frame.apply_point({2, 0, 0}), half_turn.apply_point({1, 0, 0}), 1e-5f);

    Oxel::Model plain;
    plain.material = e.make("Whitted Material", Oxel::type_material);
    ASSERT_TRUE(preview.SetMaterial(plain, false));
    EXPECT_EQ(entry().surface, sphere);
    expect_near(entry().frame.x_axis, half_turn.x_axis, 0);
    expect_near(entry().frame.origin, half_turn.origin, 0);
    EXPECT_EQ(entry().material, plain.material);

    // An emitter is shown on the preview sphere even when its own shape is asked for.
    Oxel::Model lamp = big;
    lamp.emittance = e.make("Omni Light", Oxel::type_emittance);
    const Handle white = e.make("Constant Texture", Oxel::type_texture);
    ASSERT_TRUE(white->SetParameter(x::string("Color"), x::any(x::rgb_triple{1, 1, 1}), nullptr));
    ASSERT_TRUE(lamp.emittance->SetChild(x::string("./Radiance/"), white, Oxel::type_any));
    ASSERT_TRUE(preview.SetMaterial(lamp, true));
    EXPECT_EQ(entry().surface, sphere);
    EXPECT_EQ(entry().emittance, lamp.emittance);

    // The preview takes the kernel's active scene's global settings, none without one.
    auto active = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    active->EditGlobalSettings();
    e.kernel.SetActiveScene(active);
    ASSERT_TRUE(preview.SetMaterial(plain, false));
    EXPECT_EQ(preview.GetScene()->globalSettings, active->globalSettings);
    e.kernel.SetActiveScene({});
    ASSERT_TRUE(preview.SetMaterial(plain, false));
    EXPECT_TRUE(preview.GetScene()->globalSettings.empty());

    // No "@Material@": refused.
    MaterialPreview unbound;
    EXPECT_FALSE(unbound.SetMaterial(plain, false));
}

// A stored scene renders with the render modules bound with it; the kernel's own come
// back afterwards, also after a throw.
TEST(MaterialPreview, StoredSceneRendersWithItsOwnModules) {
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "tracer throws" : "tracer returns");
        Engine e;
        auto* tracer = new WatchingTracer;
        tracer->kernel = &e.kernel;
        tracer->throws = throws;
        const Handle previewTracer = Handle::owning(tracer);
        const auto stored = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        e.kernel.SetActive(Oxel::Kernel::ray_tracers, previewTracer);
        e.kernel.SetActiveScene(stored);
        MaterialPreview preview;
        ASSERT_TRUE(preview.Bind(&e.kernel));
        EXPECT_FALSE(preview.IsInternal());

        auto* own_tracer = new WatchingTracer;
        const Handle ownTracer = Handle::owning(own_tracer);
        const auto own = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        e.kernel.SetActive(Oxel::Kernel::ray_tracers, ownTracer);
        e.kernel.SetActiveScene(own);
        x::float_image image;
        if (throws) EXPECT_THROW(preview.Render(image), std::runtime_error);
        else EXPECT_TRUE(preview.Render(image));
        EXPECT_EQ(tracer->sceneSeen.block(), stored.block());
        EXPECT_EQ(e.kernel.ActiveScene(), own);
        EXPECT_EQ(e.kernel.GetActive(Oxel::Kernel::ray_tracers), ownTracer);
        // The stop goes to the bound tracer, which is the one that renders.
        EXPECT_TRUE(preview.Stop());
        EXPECT_EQ(tracer->stops, 1);
        EXPECT_EQ(own_tracer->stops, 0);
    }
}
