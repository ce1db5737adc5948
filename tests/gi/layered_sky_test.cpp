// The layered material through the whole road: the upward square of "sky_square"
// under its uniform sky L, given a layered material of a white Lambert layer and a
// white Ashikhmin lobe under coloured weights, traced one bounce by the standard
// tracer's counted series (every sample of the first layer, then of the second),
// reads L times the integral of the layered evaluate over the hemisphere at each
// pixel's view (by quadrature), channel by channel.
#include "gi/yardstick.h"
#include "modules/bsdf_oracles.h"
#include "modules/material_fixtures.h"
#include "modules/materials/materials.h"

#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using bsdf_oracles::pi;
using x::vec3;

const std::string tracer = "./Ray Tracers/Standard Ray Tracer/";

TEST(LayeredSky, WeightedLayersUnderAUniformSky) {
    yardstick::Stage stage("sky_square", 24);
    ASSERT_TRUE(stage.Loaded());
    auto& linker = *stage.kernel.GetLinkerHandle();
    auto make = [&](const char* name) {
        return Oxel::Handle::owning(linker.NewObject(linker.FindModule(x::string(name), Oxel::type_material)));
    };
    auto diffuse = Oxel::NewDiffuseMaterial();
    ASSERT_TRUE(testing_materials::link(*diffuse, "./Reflectance/", testing_materials::colour(1, 1, 1)));
    Oxel::Handle lobe = make("Ashikhmin Material");
    ASSERT_FALSE(lobe.empty());
    auto& glossy = *static_cast<Oxel::Material*>(lobe.get());
    ASSERT_TRUE(testing_materials::link(glossy, "./Specular/", testing_materials::colour(1, 1, 1)));
    ASSERT_TRUE(testing_materials::set(glossy, "Shininess X", x::any(30.0f)));
    ASSERT_TRUE(testing_materials::set(glossy, "Shininess Y", x::any(30.0f)));
    ASSERT_TRUE(testing_materials::set(glossy, "Attenuation", x::any("None")));
    ASSERT_TRUE(testing_materials::set(glossy, "Specular Sampling", x::any(true)));

    Oxel::Handle handle = make("Layered Material");
    ASSERT_FALSE(handle.empty());
    ASSERT_TRUE(handle->SetChild(x::string("#0"), Oxel::Handle(diffuse), Oxel::type_any));
    ASSERT_TRUE(handle->SetChild(x::string("#1"), lobe, Oxel::type_any));
    ASSERT_TRUE(handle->SetChild(x::string("Weight #0"), Oxel::Handle(testing_materials::colour(0.6f, 0.3f, 0.1f)),
                                 Oxel::type_any));
    ASSERT_TRUE(handle->SetChild(x::string("Weight #1"), Oxel::Handle(testing_materials::colour(0.4f, 0.7f, 0.2f)),
                                 Oxel::type_any));
    static_cast<Oxel::Model*>(stage.Scene().models[0].get())->material = handle;

    yardstick::Road road;
    road.direct.clear();
    // The tracer samples the diffuse layer itself; every sample counts (the tracer
    // drops paths below its brightness threshold).
    road.settings = {{tracer + "Sampling Criteria/Trace Diffusers", x::any(true)},
                     {tracer + "Max Ray Tracing Depth", x::any(1)},
                     {tracer + "Brightness Threshold", x::any(0.0f)},
                     {tracer + "Sampling Criteria/Diffuse Samples", x::any(64)},
                     {tracer + "Sampling Criteria/Specular Samples", x::any(256)}};
    ASSERT_TRUE(stage.Use(road));
    x::float_image image;
    ASSERT_TRUE(stage.Render(image, 1));

    // The layered material's integral against the angle of view, every half degree:
    // its diffuse lobes over the sphere, its glossy lobes about the half vector.
    const x::material& f = *static_cast<Oxel::Material*>(handle.get())->GetBrdf();
    x::ShadingRecord hit;
    std::vector<double> albedo[3];
    for (int i = 0; i <= 40; ++i) {
        const vec3 v = bsdf_oracles::view(i * 0.5);
        for (int channel = 0; channel < 3; ++channel) {
            auto g = [&](std::uint32_t mask) {
                return [&, mask](const vec3& l) {
                    x::shading_color c(0, 0, 0);
                    if (!f.evaluate(v, hit, l, c, mask)) return 0.0;
                    return double(channel == 0 ? c.r : channel == 1 ? c.g : c.b);
                };
            };
            albedo[channel].push_back(bsdf_oracles::sphere_integral(g(x::lobe::diffuse), vec3(0, 0, 1), 200, 64) +
                                      bsdf_oracles::half_vector_integral(g(x::lobe::specular), v, 0.3, 0.3));
        }
    }
    const double sky = stage.Scene().GetGlobalSettings()->GetSkyColor().r;
    double sum[3] = {0, 0, 0}, expected[3] = {0, 0, 0};
    for (unsigned y = 6; y < 18; ++y)
        for (unsigned x = 6; x < 18; ++x) {
            const x::Ray ray = stage.PixelRay(x, y);
            const double degrees = std::acos(-ray.direction.z / x::length(ray.direction)) * 180 / pi;
            ASSERT_LT(degrees, 19.9);
            const double at = degrees * 2;
            const int i = static_cast<int>(at);
            for (int channel = 0; channel < 3; ++channel)
                expected[channel] +=
                    sky * (albedo[channel][i] + (at - i) * (albedo[channel][i + 1] - albedo[channel][i]));
            sum[0] += image.at(x, y).r;
            sum[1] += image.at(x, y).g;
            sum[2] += image.at(x, y).b;
        }
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_NEAR(sum[channel], expected[channel], 0.01 * expected[channel]) << "channel " << channel;
        std::printf("[ layered sky ] channel %d: %.5f of %.5f\n", channel, sum[channel] / 144, expected[channel] / 144);
    }
}

}  // namespace
