// A square of two triangles filling a pinhole camera's view under an omni light: every
// pixel sees the square lit, in the trees that hold meshes at every size of picture. A
// camera ray that slipped through the shared diagonal would show the black background,
// and a shadow ray leaving a point of the diagonal that met the other face there would
// leave the point black too.
#include "core/kinds/render/camera.h"
#include "core/kinds/render/environment.h"
#include "engine/registry/process.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Oxel::Handle;
using x::vec3;

// Renders the same small scene eight times, once for each pair of two environments and four
// picture sizes, and scans the red channel for pixels that received no light. Each round builds
// its own engine, fills the active scene with the mesh, its grey material, the light and the
// camera, and then makes the environment, the light estimator and the tracer active before the
// kernel renders. Nothing but the render priority is set outside the rounds, so a round can't lean
// on the modules of the one before. A failed ASSERT ends the whole test, whereas dark pixels let
// the remaining rounds run.
TEST(SquareRender, NoPixelSeesThroughTheSharedDiagonal) {
    Oxel::SetRenderPriority(0);
    for (const char* environment : {"Octree Environment", "kDTree Environment"})
        for (const char* resolution : {"64x64", "128x128", "256x256", "1024x1024"}) {
            // The trace adds the environment and the size to a failure message, which would
            // otherwise not tell the eight rounds apart.
            SCOPED_TRACE(std::string(environment) + " " + resolution);
            testing_modules::Engine e;
            Oxel::Scene& scene = *e.kernel.GetActiveSceneHandle()->get_or_create();

            Handle square = e.make("Triangular Mesh", Oxel::type_surface);
            x::array<vec3> v;
            // The corners reach 20 units from the centre while the camera sees 3 units each way,
            // so the square's border stays far outside the picture. The centre of the view lies on
            // the diagonal from (-20, -20) to (20, 20).
            for (const vec3& p : {vec3(-20, -20, 0), vec3(20, -20, 0), vec3(20, 20, 0), vec3(-20, 20, 0)}) v.push_back(p);
            x::array<std::uint32_t> i;
            // Both faces name corners 0 and 2, which makes that diagonal their common edge. The
            // vertices are set before the indices, because the mesh refuses indices that name
            // vertices it doesn't hold.
            for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) i.push_back(k);
            ASSERT_TRUE(square->SetParameter(x::string("Vertex List"), x::any::pointer(&v), nullptr));
            ASSERT_TRUE(square->SetParameter(x::string("Index List"), x::any::pointer(&i), nullptr));
            Handle grey = e.make("Whitted Material", Oxel::type_material);
            ASSERT_TRUE(grey->ExecuteCommand(x::string("./Diffuse/Set Constant Texture"), &e.stack));
            ASSERT_TRUE(grey->SetParameterByPath(x::string("./Diffuse/Constant Texture/Color"),
                                                 x::any(x::rgb_triple{0.5f, 0.5f, 0.5f}), &e.stack));
            auto* model = new Oxel::Model;
            model->surface = square;
            model->material = grey;
            scene.models.push_back(Handle::owning(model));

            Handle omni = e.make("Omni Light", Oxel::type_emittance);
            ASSERT_TRUE(omni->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &e.stack));
            ASSERT_TRUE(omni->GetChild(0)->SetParameter(x::string("Color"), x::any(x::rgb_triple{1, 1, 1}), nullptr));
            x::transform above;
            above.origin = vec3(0, 0, 2);
            scene.lights.push_back(Handle::owning(new Oxel::Light(omni, above, x::shading_color(0, 0, 0), true, false,
                                                                  false, 1.0f, false, true, true, 4.0f, 0.2f)));

            // Six units above, looking straight down; focal length and film height 25 mm.
            Handle camera = e.make("Pinhole Camera", Oxel::type_camera);
            ASSERT_TRUE(camera->SetParameter(x::string("Resolution"), x::any(resolution), nullptr));
            // Equal focal length and film height give a view as high as the distance: 6 units at
            // the square, from -3 to 3. A pixel then covers 6/64, about 0.094 units, in the
            // smallest picture and about 0.006 in the largest.
            ASSERT_TRUE(camera->SetParameter(x::string("Focal Length (mm)"), x::any(25.0f), nullptr));
            ASSERT_TRUE(camera->SetParameter(x::string("Film Height (mm)"), x::any(25.0f), nullptr));
            static_cast<Oxel::Camera&>(*camera).SetFrame(
                x::transform(vec3(1, 0, 0), vec3(0, -1, 0), vec3(0, 0, -1), vec3(0, 0, 6), x::transform::orthonormal));
            scene.activeCamera = camera;

            e.kernel.SetActiveEnvironment(x::iconnector_cast<Oxel::Environment>(e.make(environment, Oxel::type_environment)));
            Handle direct = e.make("Refraction Enhanced", Oxel::type_direct_light_estimator);
            e.kernel.GetList(Oxel::Kernel::direct_light_estimators).push_back(direct);
            e.kernel.SetActive(Oxel::Kernel::direct_light_estimators, direct);
            Handle tracer = e.make("Standard Ray Tracer", Oxel::type_ray_tracer);
            // Without antialiasing a ray that misses stays a dark pixel of its own; a filter could
            // blend it with lit neighbours and lift it above zero.
            ASSERT_TRUE(tracer->SetParameter(x::string("Antialiasing"), x::any("None"), nullptr));
            e.kernel.GetList(Oxel::Kernel::ray_tracers).push_back(tracer);
            e.kernel.SetActive(Oxel::Kernel::ray_tracers, tracer);

            x::float_image image;
            ASSERT_TRUE(e.kernel.Render(image));
            // Parsing stops at the "x", so "64x64" gives 64, which serves for both sides as the
            // pictures are square. The size is asserted before the loop reads pixels by it.
            const std::uint32_t side = std::uint32_t(std::stoul(resolution));
            ASSERT_EQ(image.columns(), side);
            ASSERT_EQ(image.rows(), side);
            // The negated comparison also counts a NaN as dark. The counter rises for every dark
            // pixel, but only the first five are reported by position, which keeps a bad 1024x1024
            // picture from printing up to a million messages.
            int background = 0;
            for (std::uint32_t y = 0; y < side; ++y)
                for (std::uint32_t x = 0; x < side; ++x)
                    if (!(image.at(x, y).r > 0) && ++background <= 5) ADD_FAILURE() << "background at " << x << ", " << y;
            EXPECT_EQ(background, 0);
        }
}

}  // namespace
