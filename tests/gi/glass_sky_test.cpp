// Glass under a uniform sky, with the dielectric materials: a lossless glass gives back
// at most the light that reaches it, so no pixel may read above the sky, and only
// what the depth limit cuts off may be missing. The sphere is the glass sphere of
// examples/box.qzx, its material replaced.
#include "core/object/objectstack.h"
#include "engine/registry/linker.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"
#include "gi/yardstick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Runs one render per row of a case table and checks the image by two bounds. Each pass loads the
// scene afresh, strips it to its refracting sphere, gives that sphere a material from
// white_material, removes the lights and sets a grey sky. The render is then reduced to its
// brightest channel and to a mean over the pixels that differ from the sky. The material is made
// by the stage's own kernel, so the stage must exist before it.
const std::string tracer = "./Ray Tracers/Standard Ray Tracer/";

// A material of the registry with white constant textures in the named channels and
// the given parameters.
Oxel::Handle white_material(Oxel::Kernel& kernel, const char* name, std::initializer_list<const char*> channels,
                            std::initializer_list<std::pair<const char*, x::any>> parameters) {
    Oxel::Linker& linker = *kernel.GetLinkerHandle();
    const int index = linker.FindModule(x::string(name), Oxel::type_material);
    // An unknown module name gives an empty handle, which the caller must test before use.
    if (index < 0) return Oxel::Handle();
    Oxel::Handle m = Oxel::Handle::owning(linker.NewObject(index));
    Oxel::ObjectStack stack(&kernel);
    for (const char* channel : channels) {
        const std::string path = std::string("./") + channel + "/";
        // For the channel "Reflection" the two strings are "./Reflection/Set Constant Texture" and
        // "./Reflection/Constant Texture/Color". EXPECT is used because ASSERT needs a function
        // returning void, so a failed step still runs on to the return.
        EXPECT_TRUE(m->ExecuteCommand(x::string((path + "Set Constant Texture").c_str()), &stack));
        EXPECT_TRUE(m->SetParameterByPath(x::string((path + "Constant Texture/Color").c_str()),
                                          x::any(x::rgb_triple{1, 1, 1}), &stack));
    }
    for (const auto& [parameter, value] : parameters) EXPECT_TRUE(m->SetParameter(x::string(parameter), value, nullptr));
    return m;
}

TEST(GlassUnderTheSky, DielectricsKeepEnergy) {
    struct Case {
        const char* name;
        const char* module;
        std::initializer_list<const char*> channels;
        std::initializer_list<std::pair<const char*, x::any>> parameters;
        // Tied to the sky of 0.5 set below: 0.49 allows a loss of 2 %.
        double least_mean;  // of the glass pixels
    };
    const Case cases[] = {
        {"Snell glass", "Snell Material", {"Reflection", "Refraction"},
         {{"./Index of Refraction/Index", x::any(1.5f)}}, 0.49},
        {"dispersive Snell glass", "Snell Material", {"Reflection", "Refraction"},
         {{"./Index of Refraction/Index", x::any(1.5f)}, {"./Dispersion/Dispersion", x::any(40.0f)}}, 0.49},
        {"thin glass", "Thin Glass Material", {"Reflectance"}, {}, 0.49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string examples = OXEL_TEST_DATA;
        // Drops the last two path components, so "/a/tests/data" becomes "/a". The path needs two
        // slashes and no trailing one: without a slash, erase gets npos and throws.
        examples.erase(examples.find_last_of('/'));
        examples.erase(examples.find_last_of('/'));
        yardstick::Stage stage(examples + "/examples/box.qzx", 24);
        ASSERT_TRUE(stage.Loaded());
        // Only the sphere whose material refracts stays, with the new material; the
        // lights go.
        x::array<Oxel::Handle>& models = stage.Scene().models;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < models.size(); ++i) {
            auto* m = static_cast<Oxel::Model*>(models[i].get());
            // Compacts in place: kept never exceeds i, so no model is overwritten before it has
            // been looked at.
            if (m->GetMaterial()->GetBrdf()->index_of_refraction(nullptr) > 1.01f) models[kept++] = models[i];
        }
        // Exactly one match makes models[0] the sphere, which the material assignment relies on.
        ASSERT_EQ(kept, 1u);
        models.set_count(kept);
        models.clear_tail();
        Oxel::Handle glass = white_material(stage.kernel, c.module, c.channels, c.parameters);
        ASSERT_FALSE(glass.empty());
        static_cast<Oxel::Model*>(models[0].get())->material = glass;
        stage.Scene().lights.set_count(0);
        stage.Scene().lights.clear_tail();
        Oxel::GlobalSettings& sky = *stage.Scene().EditGlobalSettings();
        sky.backgroundType = Oxel::sky_color;
        sky.backgroundColor = x::shading_color(0.5f, 0.5f, 0.5f);
        yardstick::Road road;
        road.settings = {{tracer + "Max Ray Tracing Depth", x::any(8)},
                         {tracer + "Max Dirac Bounces", x::any(8)},
                         {tracer + "Antialiasing", x::any("None")}};
        ASSERT_TRUE(stage.Use(road));
        x::float_image image;
        ASSERT_TRUE(stage.Render(image, 1));
        float brightest = 0, darkest = 1e9f;
        double sum = 0;
        int on_glass = 0;
        for (std::uint32_t y = 0; y < image.rows(); ++y)
            for (std::uint32_t x = 0; x < image.columns(); ++x) {
                const x::rgbf& p = image.at(x, y);
                brightest = std::max({brightest, p.r, p.g, p.b});
                // One deviating channel is enough to count as glass. Glass pixels that return the
                // sky exactly are left out, which can only pull the mean away from 0.5, so the
                // lower bound stays strict.
                if (std::fabs(p.r - 0.5f) > 1e-6f || std::fabs(p.g - 0.5f) > 1e-6f || std::fabs(p.b - 0.5f) > 1e-6f) {
                    darkest = std::min({darkest, p.r, p.g, p.b});
                    sum += (p.r + p.g + p.b) / 3;
                    ++on_glass;
                }
            }
        // Covers the sky pixels too; the tolerance lets rounding reach 0.5001.
        EXPECT_LE(brightest, 0.5f + 1e-4f);
        // Also keeps the divisor below from being zero.
        ASSERT_GT(on_glass, 20);  // the sphere is in view
        const double mean = sum / on_glass;
        // Only the mean is bounded from below, so single dark pixels may pass; the darkest value
        // is just printed.
        EXPECT_GE(mean, c.least_mean);
        std::printf("[ glass ] %s under a sky of 0.5 at depth 8: brightest %.5f, darkest %.5f, mean %.5f over %d "
                    "pixels\n",
                    c.name, brightest, darkest, mean, on_glass);
    }
}

}  // namespace
