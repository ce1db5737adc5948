// A kernel that goes while the process-wide registry stays: the modules the registry
// made and hooked to it work on without it, then serve the next kernel, and nothing
// of the old one is reached (the sanitized build sees any such use: the first kernel
// lives on the heap).
#include "gi/yardstick.h"

#include "core/kinds/render/environment.h"
#include "engine/registry/linker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

using yardstick::Stage;

const char* const scene = "furnace_c_a50";

// The lit faceted furnace through the whole render road on the stage's kernel: every
// wall patch reads a I / (pi R^2) within 1 %; the octree environment's build went to
// the kernel's own log.
void RenderLitFurnace(Stage& stage, const yardstick::TextLog& log, const char* which) {
    ASSERT_TRUE(stage.Loaded()) << which;
    ASSERT_TRUE(stage.Use(yardstick::Road{})) << which;
    x::float_image image;
    ASSERT_TRUE(stage.kernel.Render(image)) << which;
    ASSERT_EQ(image.columns(), 16u) << which;
    const double wall = yardstick::Analytic(scene, "wall radiance", "0");
    for (const yardstick::Patch& patch : yardstick::Patches("surround")) {
        int pixels = 0;
        const yardstick::Rgb mean = yardstick::PatchMean(image, patch.rect, &pixels);
        EXPECT_GT(pixels, 0) << which << " " << patch.name;
        for (double c : {mean.r, mean.g, mean.b}) EXPECT_NEAR(c, wall, 0.01 * wall) << which << " " << patch.name;
    }
    EXPECT_NE(log.text.find("Building Octree"), std::string::npos) << which << ":\n" << log.text;
}

TEST(KernelLifetime, ModulesWorkOnAfterTheirKernelIsDestroyedAndServeTheNext) {
    auto* first_log = new yardstick::TextLog;
    auto first = std::make_unique<Stage>(scene, 16, first_log);
    RenderLitFurnace(*first, *first_log, "first kernel");
    const x::array<Oxel::Handle> models = first->Scene().models;
    first.reset();

    // With no kernel: an octree environment of the registry builds over the
    // furnace's models (its build logs) and finds the unit sphere's facets from the
    // centre, where the light is.
    Oxel::Linker& registry = *Oxel::GlobalLinker.get();
    const int octree = registry.FindModule(x::string("Octree Environment"), Oxel::type_environment);
    ASSERT_GE(octree, 0);
    const Oxel::Handle environment = Oxel::Handle::owning(registry.NewObject(octree));
    auto& e = static_cast<Oxel::Environment&>(*environment);
    ASSERT_TRUE(e.Build(models, nullptr));
    for (const x::vec3& d : {x::vec3(1, 0, 0), x::vec3(0, -1, 0), x::vec3(0, 0, 1), x::vec3(0.6f, 0.48f, -0.64f)}) {
        x::HitRecord hit;
        ASSERT_TRUE(e.Intersect(x::Ray{x::vec3(0, 0, 0), d * 2.0f, d * 2.0f, 0, 0}, hit, 0));
        const float r = x::length(hit.shading.shading_frame.origin);
        EXPECT_GT(r, 0.99f);
        EXPECT_LE(r, 1.0001f);
    }
    e.Finish();

    auto* second_log = new yardstick::TextLog;
    Stage second(scene, 16, second_log);
    RenderLitFurnace(second, *second_log, "second kernel");
}

}  // namespace
