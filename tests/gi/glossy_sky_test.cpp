// The glossy materials through the whole road: the upward square of "sky_square"
// under its uniform sky L, given a white Ashikhmin or Lafortune lobe and traced one
// bounce by the standard tracer's counted series, reads L times the integral of the
// lobe's evaluate over the hemisphere at each pixel's view (by quadrature).
#include "gi/yardstick.h"
#include "modules/bsdf_oracles.h"
#include "modules/material_fixtures.h"

#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using bsdf_oracles::pi;
using x::vec3;

const std::string tracer = "./Ray Tracers/Standard Ray Tracer/";

struct Case {
    const char* material;
    const char* lobe_path;
    std::vector<std::pair<const char*, x::any>> settings;
    std::uint32_t diffuse_samples, specular_samples;
    bool about_the_half_vector;  // the quadrature that suits the lobe
};

TEST(GlossySky, WhiteLobesUnderAUniformSky) {
    const Case cases[] = {
        {"Ashikhmin Material",
         "./Specular/",
         {{"Shininess X", x::any(30.0f)}, {"Shininess Y", x::any(30.0f)}, {"Attenuation", x::any("None")}},
         1,
         256,
         true},
        {"Lafortune Material",
         "./Specular #0/",
         {{"./Specular #0/Shininess", x::any(1.0f)}, {"Specular Attenuation", x::any("Cosine")}},
         1024,
         1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.material);
        yardstick::Stage stage("sky_square", 24);
        ASSERT_TRUE(stage.Loaded());
        auto& linker = *stage.kernel.GetLinkerHandle();
        Oxel::Handle handle = Oxel::Handle::owning(linker.NewObject(linker.FindModule(x::string(c.material), Oxel::type_material)));
        ASSERT_FALSE(handle.empty());
        auto& material = *static_cast<Oxel::Material*>(handle.get());
        ASSERT_TRUE(testing_materials::link(material, c.lobe_path, testing_materials::colour(1, 1, 1)));
        for (const auto& [name, value] : c.settings) ASSERT_TRUE(testing_materials::set(material, name, value)) << name;
        ASSERT_TRUE(testing_materials::set(material, "Specular Sampling", x::any(true)));
        static_cast<Oxel::Model*>(stage.Scene().models[0].get())->material = handle;

        yardstick::Road road;
        road.direct.clear();
        // Every sample counts: the tracer drops paths below its brightness threshold,
        // and one of a thousand samples weighs less than that.
        road.settings = {{tracer + "Max Ray Tracing Depth", x::any(1)},
                         {tracer + "Brightness Threshold", x::any(0.0f)},
                         {tracer + "Sampling Criteria/Diffuse Samples", x::any(int(c.diffuse_samples))},
                         {tracer + "Sampling Criteria/Specular Samples", x::any(int(c.specular_samples))}};
        ASSERT_TRUE(stage.Use(road));
        x::float_image image;
        ASSERT_TRUE(stage.Render(image, 1));

        // The lobe's integral against the angle of view, every half degree.
        const x::material& f = *material.GetBrdf();
        x::ShadingRecord hit;
        std::vector<double> albedo;
        for (int i = 0; i <= 40; ++i) {
            const vec3 v = bsdf_oracles::view(i * 0.5);
            auto g = [&](const vec3& l) { return bsdf_oracles::value(f, hit, v, l, x::lobe::specular); };
            albedo.push_back(c.about_the_half_vector ? bsdf_oracles::half_vector_integral(g, v, 0.3, 0.3)
                                                    : bsdf_oracles::sphere_integral(g, vec3(-v.x, -v.y, v.z)));
        }
        const double sky = stage.Scene().GetGlobalSettings()->GetSkyColor().r;
        double sum = 0, expected = 0;
        for (unsigned y = 6; y < 18; ++y)
            for (unsigned x = 6; x < 18; ++x) {
                const x::Ray ray = stage.PixelRay(x, y);
                const double degrees = std::acos(-ray.direction.z / x::length(ray.direction)) * 180 / pi;
                ASSERT_LT(degrees, 19.9);
                const double at = degrees * 2;
                const int i = static_cast<int>(at);
                expected += sky * (albedo[i] + (at - i) * (albedo[i + 1] - albedo[i]));
                sum += image.at(x, y).g;
            }
        EXPECT_NEAR(sum, expected, 0.01 * expected);
        std::printf("[ glossy sky ] %s: %.5f of %.5f\n", c.material, sum / 144, expected / 144);
    }
}

}  // namespace
