// "Ambient Evaluation": its parameters and registration, the reflectance it shows at a
// hit (one component, several summed, none), and a furnace: from inside a closed
// sphere of albedo a, with every hit showing its diffuse colour and the diffuse bounces
// traced to depth D, each pixel reads a + a^2 + ... + a^(D+1), towards a / (1 - a).
#include "core/kinds/render/camera.h"
#include "core/kinds/render/direct_light_estimator.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/render/ray_tracer.h"
#include "engine/registry/process.h"
#include "engine/scene/model.h"
#include "glass_mirror_scene.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using Oxel::Handle;
using x::shading_color;
using x::vec3;

// Wraps a colour in the variant the parameter calls take. The material channels are set with it,
// and the truthiness test uses it as a value that is neither a number nor a boolean.
x::any rgb(float r, float g, float b) { return x::any(x::rgb_triple{r, g, b}); }

// The order matters: the registration test matches entry i with parameter name i + 1, after
// "Enabled". The other tests use the list only as a set.
const char* const components[] = {"Ambient",     "Diffuse",    "Specular",   "Translucent",
                                  "Transmitted", "Reflection", "Refraction", "Transparent"};

// Gives each test a fresh engine, estimator and scene builder. The engine must stay the first
// member: the handle and the builder are both initialised from it, and members are destroyed in
// reverse order, so it outlives them.
struct Ambient : ::testing::Test {
    testing_modules::Engine engine;
    Handle handle = engine.make("Ambient Evaluation", Oxel::type_direct_light_estimator);
    glass_mirror_scene::Builder<testing_modules::Engine> b{engine};

    Oxel::DirectLightEstimator& estimator() { return *static_cast<Oxel::DirectLightEstimator*>(handle.get()); }
    bool set(const std::string& name, const x::any& v) { return handle->SetParameter(x::string(name.c_str()), v, nullptr); }
    // Reads a switch back through the parameter interface, so a test sees what a caller would. The
    // checks do not stop the test: a failed read is reported under the component's name and the
    // function still returns a value.
    bool on(const std::string& component) {
        x::any v;
        EXPECT_TRUE(handle->GetParameter(x::string(("./Evaluation/" + component).c_str()), v, nullptr)) << component;
        EXPECT_EQ(v.get_type(), x::value_type::boolean);
        return v.get_bool();
    }
    // Clears all eight switches before setting the chosen ones, so the result does not depend on
    // the defaults or on an earlier case. A failing ASSERT here returns from this helper only; the
    // calling test goes on.
    void only(const std::vector<const char*>& switched_on) {
        for (const char* c : components) ASSERT_TRUE(set(std::string("./Evaluation/") + c, x::any(false)));
        for (const char* c : switched_on) ASSERT_TRUE(set(std::string("./Evaluation/") + c, x::any(true)));
    }
    // A Whitted material with constant channels, on a model hit at the origin seen from +z.
    Handle whitted(std::initializer_list<std::pair<const char*, shading_color>> channels) {
        Handle m = engine.make("Whitted Material", Oxel::type_material);
        for (auto [channel, c] : channels) {
            std::string slot = std::string("./") + channel + "/";
            // The texture has to be in the slot before the next call, whose path leads through it
            // to the colour. Tests look at b.ok after building their materials.
            b.check(m->ExecuteCommand(x::string((slot + "Set Constant Texture").c_str()), &engine.stack));
            b.check(m->SetParameterByPath(x::string((slot + "Constant Texture/Color").c_str()), rgb(c.r, c.g, c.b),
                                          &engine.stack));
        }
        return m;
    }
    bool estimate(const Handle& material, shading_color& out) {
        // The hit keeps a plain pointer to this local model, so neither may be used after the call
        // returns. The caller's colour is passed straight through, which lets a test see whether a
        // refused estimate wrote to it.
        Oxel::Model model;
        model.material = material;
        x::HitRecord hit;
        hit.model = &model;
        hit.shading.shading_frame = x::transform();
        hit.shading.geometric_frame = x::transform();
        return estimator().EstimateSurface(vec3(0.3f, -0.2f, 2), hit, out, nullptr, 0);
    }
};

TEST_F(Ambient, RegistersAfterRefractionEnhancedWithItsDefaults) {
    ASSERT_FALSE(handle.empty());
    EXPECT_STREQ(handle->GetModuleName().c_str(), "Ambient Evaluation");
    EXPECT_STREQ(handle->GetName().c_str(), "Ambient Evaluation");
    EXPECT_STREQ(handle->GetModuleVersion().c_str(), "1.02");
    EXPECT_EQ(handle->GetModuleType(), Oxel::type_direct_light_estimator);
    const int first = engine.linker->FindModule(x::string("Refraction Enhanced"), Oxel::type_direct_light_estimator);
    // Modules are found by index, so first + 1 demands that the two be direct neighbours in
    // registration order, not merely in that order.
    EXPECT_EQ(engine.linker->FindModule(x::string("Ambient Evaluation"), Oxel::type_direct_light_estimator), first + 1);

    Oxel::StringList names = handle->GetParameterNames(nullptr);
    ASSERT_EQ(names.size(), 9u);
    EXPECT_STREQ(names[0].c_str(), "Enabled");
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(std::string(names[i + 1].c_str()), std::string("./Evaluation/") + components[i]);
        // Diffuse alone is on at the start; the furnace test relies on this and sets no switch
        // itself.
        EXPECT_EQ(on(components[i]), std::string(components[i]) == "Diffuse") << components[i];
        EXPECT_EQ(handle->GetParameterType(names[i + 1], nullptr), x::value_type::boolean);
        EXPECT_EQ(handle->GetParameterChoices(names[i + 1], nullptr).size(), 0u);
        EXPECT_STREQ(handle->GetParameterHelp(names[i + 1], nullptr).c_str(), "");
    }
    x::any v;
    ASSERT_TRUE(handle->GetParameter(x::string("Enabled"), v, nullptr));
    EXPECT_TRUE(v.get_bool());
    ASSERT_TRUE(set("Enabled", x::any(false)));
    EXPECT_FALSE(estimator().IsEnabled());
    EXPECT_EQ(handle->GetParameterGroupCount(0), 0);
    EXPECT_TRUE(estimator().Initialize());
    EXPECT_TRUE(estimator().Finish());
    EXPECT_FALSE(estimator().IsInitialized());

    // The kernel's default estimator stays the first one registered.
    engine.kernel.SetDefaultModules();
    EXPECT_STREQ(engine.kernel.GetActive(Oxel::Kernel::direct_light_estimators)->GetModuleName().c_str(),
                 "Refraction Enhanced");
}

TEST_F(Ambient, ComponentsTakeTruthyValuesAndRefuseOtherNames) {
    struct Case {
        x::any value;
        bool sets;
    };
    // Numbers count as on when they are not zero, including negative ones and 0.5, which must not
    // be truncated to 0. Text and colours are accepted but switch the component off, even the text
    // "true".
    const Case cases[] = {
        {x::any(true), true}, {x::any(3), true},       {x::any(-1), true},  {x::any(0.5f), true},
        {x::any(false), false}, {x::any(0), false},    {x::any(0.0f), false}, {x::any("true"), false},
        {rgb(1, 1, 1), false},
    };
    for (const Case& c : cases) {
        // Starts from the opposite state, so a value that was accepted but ignored would fail the
        // check below.
        ASSERT_TRUE(set("./Evaluation/Ambient", x::any(!c.sets)));
        EXPECT_TRUE(set("./Evaluation/Ambient", c.value)) << c.value.to_text().c_str();
        EXPECT_EQ(on("Ambient"), c.sets) << c.value.to_text().c_str();
    }
    // Not a component: refused both ways, the mask as it was.
    only({"Diffuse", "Specular"});
    x::any v;
    // An unknown component, a path without its leading "./", a bare component name and a path with
    // no component.
    for (const char* bad : {"./Evaluation/Glow", "Evaluation/Diffuse", "Diffuse", "./Evaluation/"}) {
        EXPECT_FALSE(set(bad, x::any(true))) << bad;
        EXPECT_FALSE(handle->GetParameter(x::string(bad), v, nullptr)) << bad;
    }
    for (const char* c : components) EXPECT_EQ(on(c), std::string(c) == "Diffuse" || std::string(c) == "Specular");
}

TEST_F(Ambient, ShowsTheSumOfTheChosenComponents) {
    // The two channels light different colour components, so a sum shows which lobes went into it:
    // both together give (0.5, 0.25, 0), Diffuse alone (0.5, 0, 0).
    Handle plastic = whitted({{"Diffuse", {0.5f, 0, 0}}, {"Specular", {0, 0.25f, 0}}});
    Handle matte = whitted({{"Diffuse", {0.1f, 0.2f, 0.3f}}});
    ASSERT_TRUE(b.ok);
    struct Case {
        std::vector<const char*> chosen;
        const Handle* material;
        bool answers;
        shading_color expected;
    };
    const Case cases[] = {
        {{"Diffuse"}, &plastic, true, {0.5f, 0, 0}},
        {{"Specular"}, &plastic, true, {0, 0.25f, 0}},
        {{"Specular"}, &matte, false, {}},  // no such lobe
        {{"Diffuse", "Specular"}, &plastic, true, {0.5f, 0.25f, 0}},
        {{"Diffuse", "Specular"}, &matte, true, {0.1f, 0.2f, 0.3f}},  // the one it has
        {{}, &plastic, false, {}},
        {{"Reflection", "Translucent"}, &plastic, false, {}},
    };
    for (const Case& c : cases) {
        only(c.chosen);
        // A colour that no case expects, so a write on a refused estimate would show.
        shading_color out(7, 8, 9);
        EXPECT_EQ(estimate(*c.material, out), c.answers);
        const shading_color e = c.answers ? c.expected : shading_color(7, 8, 9);  // untouched on false
        EXPECT_FLOAT_EQ(out.r, e.r);
        EXPECT_FLOAT_EQ(out.g, e.g);
        EXPECT_FLOAT_EQ(out.b, e.b);
    }
    // Nothing at points in a medium.
    shading_color out(7, 8, 9);
    Oxel::PointRecord point{vec3(0, 0, 0), x::iconnector<Oxel::Interior>()};
    EXPECT_FALSE(estimator().EstimatePoint(point, out, nullptr, 0));
    EXPECT_EQ(out.r, 7);
}

// The white furnace of the quick look: a closed sphere of albedo a seen from inside.
TEST_F(Ambient, FurnaceReadsTheGeometricSeries) {
    Oxel::SetRenderPriority(0);
    const float a = 0.8f;
    const int depth = 40;
    engine.kernel.SetActiveEnvironment(
        x::iconnector_cast<Oxel::Environment>(engine.make("Raw Environment", Oxel::type_environment)));
    engine.kernel.GetList(Oxel::Kernel::direct_light_estimators).push_back(handle);
    engine.kernel.SetActive(Oxel::Kernel::direct_light_estimators, handle);
    Handle camera = engine.make("Pinhole Camera", Oxel::type_camera);
    ASSERT_TRUE(camera->SetParameter(x::string("Resolution"), x::any("16x12"), nullptr));
    b.scene().activeCamera = camera;
    // One render checks three ratios: 0.8, 0.4 and 0.2 in red, green and blue. The sphere is off
    // centre, which changes nothing, since every direction inside it should read the same value.
    b.sphere(vec3(0.2f, -0.1f, 0.3f), 2, whitted({{"Diffuse", {a, a / 2, a / 4}}}));
    Handle tracer = engine.make("Standard Ray Tracer", Oxel::type_ray_tracer);
    // One diffuse sample is enough because all directions agree, and it keeps the path from
    // branching at each of 40 bounces. The zero threshold keeps dim bounces, as red's last term is
    // only about 0.0001, and both depth limits get the same value so that neither ends the series
    // early. The first entry spells out its pair type because the list's type is deduced from it.
    for (auto [name, value] : {std::pair<const char*, x::any>{"./Sampling Criteria/Trace Diffusers", x::any(true)},
                               {"./Sampling Criteria/Diffuse Samples", x::any(1)},
                               {"Brightness Threshold", x::any(0.0f)},
                               {"Max Ray Tracing Depth", x::any(depth)},
                               {"Max Scatter Bounces", x::any(depth)}})
        ASSERT_TRUE(tracer->SetParameter(x::string(name), value, nullptr)) << name;
    engine.kernel.GetList(Oxel::Kernel::ray_tracers).push_back(tracer);
    engine.kernel.SetActive(Oxel::Kernel::ray_tracers, tracer);
    ASSERT_TRUE(b.ok);

    x::float_image image;
    ASSERT_TRUE(engine.kernel.Render(image));
    ASSERT_EQ(image.columns(), 16u);
    // Adds depth + 1 terms, one for the camera ray's hit and one per bounce: with depth 1 it would
    // give r + r^2.
    auto series = [depth](double r) {
        double s = 0, p = r;
        for (int k = 0; k <= depth; ++k, p *= r) s += p;
        return s;
    };
    for (unsigned y = 0; y < 12; ++y)
        for (unsigned x = 0; x < 16; ++x) {
            // The loop variable x does not hide the namespace here, since a name before :: is
            // looked up only among namespaces, types and templates.
            const x::rgbf& p = image.at(x, y);
            // Red's tolerance is relative because its sum is near 4; green and blue stay below 1,
            // near 0.667 and 0.25, and take an absolute one.
            EXPECT_NEAR(p.r, series(a), 1e-3 * series(a)) << x << "," << y;
            EXPECT_NEAR(p.g, series(a / 2), 1e-3) << x << "," << y;
            EXPECT_NEAR(p.b, series(a / 4), 1e-3) << x << "," << y;
        }
    // Confirms that 40 bounces come close to the endless series: the part left out, a^42 / (1 -
    // a), is about 0.0004.
    EXPECT_NEAR(series(a), a / (1 - a), 0.01);
}

}  // namespace
