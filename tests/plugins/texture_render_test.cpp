// The texture plug-in in a render: a floor and a ball coloured by the library's
// "Coordinate Texture", the ball's module sharing the floor's plug-in object after
// AssignTexture, rendered on one thread and on eight. Every render thread calls the
// one plug-in object at once; the two pictures agree to rounding. Run under
// OXEL_SANITIZE=thread, the eight-thread render is the race check of the plug-in path.
#include "engine/registry/pluginlinker.h"
#include "engine/registry/process.h"
#include "modules/glass_mirror_scene.h"
#include "modules/module_engine.h"
#include "plugin-sdk/adaptors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

const std::string texture_library = std::string(OXEL_TEST_PLUGINS) + "/oxel_test_texture.so";

// The "Coordinate Texture" module now in the diffuse slot of a material.
Oxel::Texture* diffuse_plugin_texture(testing_modules::Engine& e, const Oxel::Handle& material) {
    if (!material->ExecuteCommand(x::string("./Diffuse/Set Coordinate Texture"), &e.stack)) return nullptr;
    Oxel::Handle slot = material->GetChildByPath(x::string("./Diffuse/Coordinate Texture"), Oxel::type_texture);
    return dynamic_cast<Oxel::Texture*>(slot.get());
}

TEST(PluginTextureRender, SharedObjectOnEightThreadsGivesTheOneThreadPicture) {
    Oxel::SetRenderPriority(0);
    testing_modules::Engine e(new Oxel::PluginLinker);
    ASSERT_GE(e.linker->LoadPlugin(x::string(texture_library.c_str())), 0);
    ASSERT_TRUE(glass_mirror_scene::Build(e, "48x36", true, false, nullptr));
    Oxel::Scene& scene = *e.kernel.GetActiveSceneHandle()->get_or_create();
    ASSERT_EQ(scene.models.size(), 4u);
    auto model = [&](std::size_t i) { return static_cast<Oxel::Model*>(scene.models[i].get()); };

    // The floor's texture: its model coordinates, scaled into colours.
    Oxel::Texture* floor = diffuse_plugin_texture(e, model(0)->material);
    ASSERT_NE(floor, nullptr);
    for (const char* axis : {"X", "Y", "Z"}) {
        ASSERT_TRUE(floor->SetParameter(x::string((std::string("Scale ") + axis).c_str()), x::any(0.1f), nullptr));
        ASSERT_TRUE(floor->SetParameter(x::string((std::string("Offset ") + axis).c_str()), x::any(0.5f), nullptr));
    }
    // The diffuse ball's texture takes over the floor's placement and plug-in object.
    Oxel::Texture* ball = diffuse_plugin_texture(e, model(3)->material);
    ASSERT_NE(ball, nullptr);
    ASSERT_TRUE(ball->AssignTexture(*floor->GetConstTexture()));
    const auto& shared = static_cast<const OxelPlugin::BaseTexture&>(*floor->GetConstTexture());
    EXPECT_TRUE(static_cast<const OxelPlugin::BaseTexture&>(*ball->GetConstTexture()).plugin == shared.plugin);

    x::float_image single, threaded;
    ASSERT_TRUE(e.kernel.Render(single));
    ASSERT_TRUE(e.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
    ASSERT_TRUE(e.kernel.Render(threaded));
    ASSERT_EQ(single.columns(), 48u);
    ASSERT_EQ(threaded.rows(), 36u);
    double lo = 1e9, hi = -1e9;
    for (std::uint32_t y = 0; y < 36; ++y)
        for (std::uint32_t x = 0; x < 48; ++x) {
            const x::rgbf &a = single.at(x, y), &b = threaded.at(x, y);
            ASSERT_NEAR(a.r, b.r, 1e-5f * (1 + std::fabs(a.r))) << x << "," << y;
            ASSERT_NEAR(a.g, b.g, 1e-5f * (1 + std::fabs(a.g))) << x << "," << y;
            ASSERT_NEAR(a.b, b.b, 1e-5f * (1 + std::fabs(a.b))) << x << "," << y;
            lo = std::fmin(lo, a.r - a.b);
            hi = std::fmax(hi, a.r - a.b);
        }
    EXPECT_GT(hi - lo, 0.05);  // the coordinates show as colours, not one grey
}

}  // namespace
