// "Clay Ray Tracer": the model walk, the swap and its undoing (also when the base
// tracer fails or throws), the clay material child and its commands, a scene written
// during the render, and renders through the standard tracer (against the same scene
// with its materials replaced by hand) and through the threaded tracer.
#include "Modeller/XMLModeller/xml_object_format.h"
#include "core/kinds/all.h"
#include "engine/scene/light.h"
#include "engine/scene/material_swap.h"
#include "engine/scene/model.h"
#include "engine/scene/modelpackage.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Oxel::Handle;
using x::vec3;

// A base tracer that runs a check of the scene in place of a render.
class Recorder : public Oxel::RayTracer {
public:
    bool Render(x::float_image&) override {
        ++renders;
        return during ? during() : true;
    }
    std::function<bool()> during;
    int renders = 0;
};

// A material whose only lobe is Transparent.
struct SeeThrough : x::material {
    std::uint32_t active_lobes() const override { return x::lobe::transparent; }
};
struct SeeThroughMaterial : Oxel::Material {
    SeeThrough brdf;
    const x::material* GetBrdf() const override { return &brdf; }
};

struct Clay : ::testing::Test {
    testing_modules::TextLog* log = new testing_modules::TextLog;
    testing_modules::Engine engine;
    Handle clay;
    Recorder* recorder = new Recorder;

    Clay() {
        engine.kernel.SetLog(x::iconnector<x::Log>::owning(log));
        engine.kernel.SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
        clay = engine.make("Clay Ray Tracer", Oxel::type_ray_tracer);
        recorder->SetName(x::string("Recorder"));
        list().push_back(Handle::owning(recorder));
        list().push_back(clay);
    }
    x::array<Handle>& list() { return engine.kernel.GetList(Oxel::Kernel::ray_tracers); }
    Oxel::Scene& scene() { return *engine.kernel.GetActiveSceneHandle()->get_or_create(); }
    Oxel::RayTracer& tracer() { return static_cast<Oxel::RayTracer&>(*clay); }
    Handle clay_material() { return clay->GetChild(0); }
    // A model with a material of its own, named after it.
    Oxel::Model* model(const char* name, x::array<Handle>& into, const char* material = "Whitted Material") {
        auto* m = new Oxel::Model;
        m->SetName(x::string(name));
        m->material = engine.make(material, Oxel::type_material);
        m->material->SetName(x::string(name));
        into.push_back(Handle::owning(m));
        return m;
    }
    bool base(const char* name) { return clay->SetParameter(x::string("Base Ray Tracer"), x::any(name), nullptr); }
};

TEST_F(Clay, WalkSavesInPreOrderAndRestoresEveryModel) {
    Oxel::Model* m1 = model("M1", scene().models);
    Oxel::Model* m2 = model("M2", scene().models);
    Oxel::Model* m2a = model("M2a", m2->subModels);
    Oxel::Model* m2b = model("M2b", m2->subModels);
    Oxel::Model* m3 = model("M3", scene().models);
    Oxel::Model* glass = model("Glass", scene().models);
    glass->material = Handle::owning(new SeeThroughMaterial);
    const std::vector<Oxel::Model*> order = {m1, m2, m2a, m2b, m3, glass};
    std::vector<Handle> own;
    for (Oxel::Model* m : order) own.push_back(m->material);

    Oxel::MaterialSwap swap;
    swap.Save(scene());
    ASSERT_EQ(swap.Saved().size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(swap.Saved()[i].model.get(), order[i]) << i;
        EXPECT_TRUE(swap.Saved()[i].material == own[i]) << i;
    }

    ASSERT_TRUE(base("Recorder"));
    recorder->during = [&] {
        for (std::size_t i = 0; i + 1 < order.size(); ++i) EXPECT_TRUE(order[i]->material == clay_material()) << i;
        EXPECT_TRUE(glass->material == own.back());  // a transparent lobe keeps its own
        EXPECT_TRUE(tracer().IsInitialized());
        return true;
    };
    x::float_image image;
    EXPECT_TRUE(tracer().Render(image));
    EXPECT_EQ(recorder->renders, 1);
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_TRUE(order[i]->material == own[i]) << i;
    EXPECT_FALSE(tracer().IsInitialized());
    EXPECT_STREQ(clay_material()->GetName().c_str(), "Whitted Material");
}

// A model instanced by two packages is saved and restored twice and ends with its own.
TEST_F(Clay, ModelInstancedTwice) {
    x::array<Handle> instances;
    Oxel::Model* shared = model("Shared", instances);
    Handle own = shared->material;
    for (int i = 0; i < 2; ++i) {
        auto* package = new Oxel::ModelPackage;
        package->instancedModel = x::iconnector_cast<Oxel::Model>(instances[0]);
        scene().models.push_back(Handle::owning(package));
    }
    Oxel::MaterialSwap swap;
    swap.Save(scene());
    ASSERT_EQ(swap.Saved().size(), 2u);
    EXPECT_EQ(swap.Saved()[1].model.get(), shared);
    ASSERT_TRUE(base("Recorder"));
    recorder->during = [&] {
        EXPECT_TRUE(shared->material == clay_material());
        return true;
    };
    x::float_image image;
    EXPECT_TRUE(tracer().Render(image));
    EXPECT_TRUE(shared->material == own);
}

// A failed or throwing base render gives every model its own material back, and the
// clay render answers the base render's failure.
TEST_F(Clay, BaseFailuresRestoreTheMaterials) {
    Oxel::Model* m = model("M", scene().models);
    Handle own = m->material;
    ASSERT_TRUE(base("Recorder"));
    x::float_image image;
    recorder->during = [] { return false; };
    EXPECT_FALSE(tracer().Render(image));
    EXPECT_TRUE(m->material == own);
    recorder->during = []() -> bool { throw std::runtime_error("base render"); };
    EXPECT_FALSE(tracer().Render(image));
    EXPECT_TRUE(m->material == own);
    EXPECT_FALSE(tracer().IsInitialized());

    // No tracer of that name: nothing swapped, a failure.
    ASSERT_TRUE(base("Nowhere"));
    EXPECT_FALSE(tracer().Render(image));
    EXPECT_TRUE(m->material == own);
    // The clay tracer as its own base: the inner initialisation fails.
    ASSERT_TRUE(base("Clay Ray Tracer"));
    log->text.clear();
    EXPECT_FALSE(tracer().Render(image));
    EXPECT_TRUE(m->material == own);
}

TEST_F(Clay, ParametersAndLifeCycle) {
    EXPECT_EQ(clay->GetModuleType(), 3);
    EXPECT_STREQ(clay->GetModuleVersion().c_str(), "1.02");
    EXPECT_EQ(tracer().GetPassCount(), 0);
    Oxel::StringList names = clay->GetParameterNames(nullptr);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names[0].c_str(), "Base Ray Tracer");
    x::any v;
    ASSERT_TRUE(clay->GetParameter(x::string("Base Ray Tracer"), v, nullptr));
    EXPECT_STREQ(v.get_string().c_str(), "");

    // Empty: nothing rendered, success.
    x::float_image image;
    EXPECT_TRUE(tracer().Render(image));
    EXPECT_EQ(recorder->renders, 0);
    ASSERT_TRUE(base("Recorder"));
    EXPECT_FALSE(clay->SetParameter(x::string("Base Ray Tracer"), x::any(3), nullptr));
    ASSERT_TRUE(clay->GetParameter(x::string("Base Ray Tracer"), v, nullptr));
    EXPECT_STREQ(v.get_string().c_str(), "Recorder");

    EXPECT_TRUE(tracer().InitializeThread(0, 0));
    log->text.clear();
    EXPECT_FALSE(tracer().InitializeThread(0, 0));
    EXPECT_EQ(log->text, "Warning: Clay ray tracer already initialized.\n");
    EXPECT_TRUE(clay->Finish());
    log->text.clear();
    EXPECT_FALSE(clay->Finish());
    EXPECT_EQ(log->text, "Warning: Clay ray tracer not properly initialized.\n");

    // Stops and progress go to the base tracer only while there is one.
    EXPECT_FALSE(clay->Stop());
    EXPECT_FALSE(clay->ExecuteCommand(x::string("Stop Tracing"), nullptr));
    EXPECT_EQ(clay->GetProgress(nullptr), 0.0f);
}

// The clay material: a "Whitted Material" by default; "Set " commands replace it by
// another material module; the list offers every other material module.
TEST_F(Clay, ClayMaterialCommands) {
    EXPECT_EQ(clay->GetChildCount(), 1u);
    EXPECT_STREQ(clay->GetChildName(0).c_str(), "Whitted Material");
    EXPECT_EQ(clay->GetCommandNames(nullptr).size(), 0u);  // no registry without a stack
    Oxel::StringList materials = engine.linker->GetModuleNames(Oxel::type_material);
    auto expect_commands = [&](const char* current) {
        Oxel::StringList commands = clay->GetCommandNames(&engine.stack);
        std::vector<std::string> expected;
        for (const x::string& m : materials)
            if (!(m == current)) expected.push_back(std::string("./") + current + "/Set " + m.c_str());
        ASSERT_EQ(commands.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(commands[i].c_str(), expected[i]);
    };
    expect_commands("Whitted Material");
    EXPECT_FALSE(clay->ExecuteCommand(x::string("./Whitted Material/Reset"), &engine.stack));
    EXPECT_FALSE(clay->ExecuteCommand(x::string("./Whitted Material/Set No Such Material"), &engine.stack));
    EXPECT_FALSE(clay->ExecuteCommand(x::string("./Whitted Material/Set Ward Material"), nullptr));
    EXPECT_FALSE(clay->ExecuteCommand(x::string("./Whitted Material/Diffuse/Set Ward Material"), &engine.stack));
    EXPECT_TRUE(clay->ExecuteCommand(x::string("./Whitted Material/Set Ward Material"), &engine.stack));
    EXPECT_STREQ(clay_material()->GetModuleName().c_str(), "Ward Material");
    EXPECT_FALSE(clay->ExecuteCommandByPath(x::string("./Whitted Material/Set Ward Material"), &engine.stack));
    expect_commands("Ward Material");

    // SetChild takes a material under the current clay material's name only.
    Handle whitted = engine.make("Whitted Material", Oxel::type_material);
    EXPECT_FALSE(clay->SetChild(x::string("Whitted Material"), whitted, Oxel::type_any));
    EXPECT_FALSE(clay->SetChild(x::string("Ward Material"), engine.make("Sphere", Oxel::type_surface), Oxel::type_any));
    EXPECT_TRUE(clay->SetChild(x::string("Ward Material"), whitted, Oxel::type_any));
    EXPECT_TRUE(clay_material() == whitted);

    // A clone has its own clay material.
    Handle copy = clay->Clone();
    ASSERT_FALSE(copy.empty());
    EXPECT_FALSE(copy->GetChild(0) == whitted);
    EXPECT_STREQ(copy->GetChild(0)->GetModuleName().c_str(), "Whitted Material");
}

// A scene written while the clay render runs carries the models' own materials.
TEST_F(Clay, SceneWrittenDuringTheRenderKeepsTheOwnMaterials) {
    Oxel::Model* m = model("Floor", scene().models, "Ward Material");
    ASSERT_TRUE(base("Recorder"));
    std::string written;
    recorder->during = [&] {
        EXPECT_STREQ(m->GetMaterial()->GetModuleName().c_str(), "Whitted Material");
        std::ostringstream out;
        Oxel::WriteObjectContent(Oxel::XMLContext{engine.kernel.GetLinker(), *log}, out, *m, nullptr);
        written = out.str();
        return true;
    };
    x::float_image image;
    EXPECT_TRUE(tracer().Render(image));
    EXPECT_NE(written.find("Label=\"Ward Material\""), std::string::npos) << written;
    EXPECT_EQ(written.find("Whitted"), std::string::npos) << written;
    EXPECT_EQ(Oxel::OwnMaterialDuringSwap(*m), nullptr);
}

// A lit scene of mixed materials: the clay render through the standard tracer equals,
// pixel for pixel, the render of the scene whose materials were replaced by hand; the
// same through the threaded tracer on 8 threads.
struct ClayRender : Clay {
    std::vector<Oxel::Model*> models;
    void lit_scene() {
        engine.kernel.SetActiveEnvironment(
            x::iconnector_cast<Oxel::Environment>(engine.make("Octree Environment", Oxel::type_environment)));
        engine.kernel.SetActive(Oxel::Kernel::direct_light_estimators,
                                engine.make("Refraction Enhanced", Oxel::type_direct_light_estimator));
        Oxel::Model* floor = model("Floor", scene().models, "Ward Material");
        floor->surface = engine.make("Plane", Oxel::type_surface);
        Oxel::Model* ball = model("Ball", scene().models, "Ashikhmin Material");
        ball->surface = engine.make("Sphere", Oxel::type_surface);
        ball->frame.origin = vec3(0, 0, 1);
        models = {floor, ball};
        Handle omni = engine.make("Omni Light", Oxel::type_emittance);
        ASSERT_TRUE(omni->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &engine.stack));
        ASSERT_TRUE(omni->GetChild(0)->SetParameter(x::string("Color"), x::any(x::rgb_triple{20, 20, 20}), nullptr));
        x::transform at;
        at.origin = vec3(2, -3, 5);
        scene().lights.push_back(Handle::owning(new Oxel::Light(omni, at, x::shading_color(0, 0, 0), true, false,
                                                                false, 1.0f, false, true, true, 4.0f, 0.2f)));
        Handle camera = engine.make("Pinhole Camera", Oxel::type_camera);
        ASSERT_TRUE(camera->SetParameter(x::string("Resolution"), x::any("32x24"), nullptr));
        x::transform& f = static_cast<Oxel::Camera*>(camera.get())->GetFrame();
        f.origin = vec3(0, -6, 1.5f);
        f.x_axis = vec3(1, 0, 0);
        f.y_axis = vec3(0, 0, -1);
        f.z_axis = vec3(0, 1, 0);
        scene().activeCamera = camera;
        // The default clay is a plain "Whitted Material", black: made light grey.
        ASSERT_TRUE(clay_material()->ExecuteCommand(x::string("./Diffuse/Set Constant Texture"), &engine.stack));
        ASSERT_TRUE(clay_material()->SetParameterByPath(x::string("./Diffuse/Constant Texture/Color"),
                                                        x::any(x::rgb_triple{0.8f, 0.8f, 0.8f}), nullptr));
        Handle standard = engine.make("Standard Ray Tracer", Oxel::type_ray_tracer);
        list().push_back(standard);
        engine.kernel.SetActiveRayTracer(x::iconnector_cast<Oxel::RayTracer>(standard));
    }
};

TEST_F(ClayRender, EqualsTheSceneReplacedByHand) {
    lit_scene();
    ASSERT_TRUE(base("Standard Ray Tracer"));
    std::vector<Handle> own;
    for (Oxel::Model* m : models) own.push_back(m->material);
    x::float_image through_clay, by_hand;
    ASSERT_TRUE(tracer().Render(through_clay));
    for (std::size_t i = 0; i < models.size(); ++i) EXPECT_TRUE(models[i]->material == own[i]);

    for (Oxel::Model* m : models) m->material = clay_material();
    ASSERT_TRUE((*engine.kernel.GetActiveRayTracerHandle())->Render(by_hand));
    ASSERT_EQ(through_clay.columns(), 32u);
    ASSERT_EQ(by_hand.columns(), 32u);
    int lit = 0;
    for (std::uint32_t y = 0; y < 24; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) {
            const x::rgbf &a = through_clay.at(x, y), &b = by_hand.at(x, y);
            EXPECT_EQ(a.r, b.r) << x << "," << y;
            EXPECT_EQ(a.g, b.g) << x << "," << y;
            EXPECT_EQ(a.b, b.b) << x << "," << y;
            lit += a.r > 0;
        }
    EXPECT_GT(lit, 100);
    for (std::size_t i = 0; i < models.size(); ++i) models[i]->material = own[i];

    // Eight threads: the threaded tracer takes the standard tracer's place in the list.
    ASSERT_TRUE(engine.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
    list().push_back(clay);
    ASSERT_TRUE(base("Threaded Ray Tracer"));
    x::float_image threaded;
    ASSERT_TRUE(tracer().Render(threaded));
    for (std::size_t i = 0; i < models.size(); ++i) EXPECT_TRUE(models[i]->material == own[i]);
    ASSERT_EQ(threaded.columns(), 32u);
    for (std::uint32_t y = 0; y < 24; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) EXPECT_NEAR(threaded.at(x, y).r, by_hand.at(x, y).r, 1e-5f);
}

}  // namespace
