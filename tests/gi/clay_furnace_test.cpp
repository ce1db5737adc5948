// The white furnace through "Clay Ray Tracer": an open box of one material and a
// ball of another under a uniform sky of radiance L, rendered with a white (albedo 1)
// diffuse clay material over the bidirectional path tracer, reads L on every clay
// surface; afterwards every model holds its own material again.
#include "gi/yardstick.h"

#include "engine/scene/model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using yardstick::Analytic;
using yardstick::Stage;

TEST(ClayFurnace, WhiteClayUnderAUniformSkyReadsTheSky) {
    const double sky = Analytic("sky_box", "box radiance", "inf");
    Stage stage("sky_box", 16);
    ASSERT_TRUE(stage.Loaded());
    yardstick::Road road;
    road.tracer = "Bidirectional Path Tracer";
    road.direct.clear();
    const std::string bdpt = "./Ray Tracers/Bidirectional Path Tracer/";
    road.settings = {{bdpt + "Super Sampling", x::any("None")},
                     {bdpt + "Image Filename", x::any("")},
                     {bdpt + "Max Iterations", x::any(24)}};
    ASSERT_TRUE(stage.Use(road));
    Oxel::ObjectStack stack(&stage.kernel);

    // Mixed opaque materials: the box dark and glossy, a red ball on its floor.
    Oxel::Scene& scene = stage.Scene();
    ASSERT_EQ(scene.models.size(), 1u);
    auto* box = static_cast<Oxel::Model*>(scene.models[0].get());
    ASSERT_TRUE(box->ExecuteCommand(x::string("./Whitted Material/Set Ward Material"), &stack));
    auto* ball = new Oxel::Model;
    int sphere = stage.kernel.GetLinker().FindModule(x::string("Sphere"), Oxel::type_surface);
    int whitted = stage.kernel.GetLinker().FindModule(x::string("Whitted Material"), Oxel::type_material);
    ball->surface = Oxel::Handle::owning(stage.kernel.GetLinker().NewObject(sphere));
    ball->surface->SetParameter(x::string("Radius"), x::any(0.1f), nullptr);
    ball->frame.origin = x::vec3(0.15f, 0.1f, 0.1f);
    ball->material = Oxel::Handle::owning(stage.kernel.GetLinker().NewObject(whitted));
    ASSERT_TRUE(ball->material->ExecuteCommand(x::string("./Diffuse/Set Constant Texture"), &stack));
    ASSERT_TRUE(ball->material->SetParameterByPath(x::string("./Diffuse/Constant Texture/Color"),
                                                   x::any(x::rgb_triple{0.3f, 0.05f, 0.05f}), nullptr));
    scene.models.push_back(Oxel::Handle::owning(ball));
    const Oxel::Handle own_box = box->material, own_ball = ball->material;

    ASSERT_TRUE(stage.kernel.ExecuteCommand(x::string("./Ray Tracers/Add Clay Ray Tracer"), &stack));
    ASSERT_TRUE(stage.Set("./Ray Tracers/Clay Ray Tracer/Base Ray Tracer", x::any("Bidirectional Path Tracer")));
    Oxel::Handle clay;
    for (const Oxel::Handle& t : stage.kernel.GetList(Oxel::Kernel::ray_tracers))
        if (t->GetModuleName() == "Clay Ray Tracer") clay = t;
    ASSERT_FALSE(clay.empty());
    // White clay: the default "Whitted Material" has no diffuse colour.
    Oxel::Handle white = clay->GetChild(0);
    ASSERT_TRUE(white->ExecuteCommand(x::string("./Diffuse/Set Constant Texture"), &stack));
    ASSERT_TRUE(stage.Set("./Ray Tracers/Clay Ray Tracer/Whitted Material/Diffuse/Constant Texture/Color",
                          x::any(x::rgb_triple{1, 1, 1})));

    x::float_image image;
    ASSERT_TRUE(static_cast<Oxel::RayTracer&>(*clay).Render(image));
    EXPECT_TRUE(box->material == own_box);
    EXPECT_TRUE(ball->material == own_ball);
    ASSERT_EQ(image.columns(), 16u);
    // Every pixel sees clay or the sky: L everywhere, each surface within 1 %.
    double floor_sum = 0, all_sum = 0;
    int floor_count = 0;
    for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 16; ++x) {
            const double v = (image.at(x, y).r + image.at(x, y).g + image.at(x, y).b) / 3.0;
            all_sum += v;
            EXPECT_NEAR(v, sky, 0.1 * sky) << x << "," << y;
            if (x >= 4 && x < 12 && y >= 4 && y < 12) floor_sum += v, ++floor_count;
        }
    EXPECT_NEAR(floor_sum / floor_count, sky, 0.01 * sky);
    EXPECT_NEAR(all_sum / 256, sky, 0.01 * sky);

    // The scene's own materials lose light: the same render without the clay is darker.
    x::float_image own;
    ASSERT_TRUE((*stage.kernel.GetActiveRayTracerHandle())->Render(own));
    double own_floor = 0;
    for (unsigned y = 4; y < 12; ++y)
        for (unsigned x = 4; x < 12; ++x) own_floor += (own.at(x, y).r + own.at(x, y).g + own.at(x, y).b) / 3.0;
    EXPECT_LT(own_floor / 64, 0.9 * sky);
}

}  // namespace
