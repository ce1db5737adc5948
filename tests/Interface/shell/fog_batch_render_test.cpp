// The fog the Scene Settings dialog gives a scene, saved and rendered as the command
// line renders it, against the closed form of single scattering.
//
// The scene: an upward floor of albedo a under an omni light of intensity I at height
// H, and a camera at height h looking straight down, all in a global fog that only
// scatters (coefficient s, extinction 0, isotropic phase 1 / 4 pi). The floor's centre
// reads a I / (pi H^2) with or without the fog (nothing is absorbed); the fog adds the
// light it scatters into the centre ray,
//     s / (4 pi) * integral over z in [0, h] of I / (H - z)^2 dz
//   = s I / (4 pi) * (1 / (H - h) - 1 / H).
#include "Interface/scene/scene_settings_copies.h"
#include "Interface/render/tone_mapping.h"
#include "display_tone_start.h"
#include "read_pfm.h"

#include "core/base/log.h"
#include "core/kinds/render/camera.h"
#include "core/object/any.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

constexpr double pi = 3.14159265358979;
constexpr double albedo = 0.5, intensity = 8, light_height = 1.5, camera_height = 1.0, scatter = 0.1;

class FogBatchRender : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDisplayToneState();
        saved_log_ = Oxel::GlobalLog;
        Oxel::GlobalLog = x::iconnector<x::Log>::owning(new x::Log);
    }
    void TearDown() override {
        ResetDisplayToneState();
        Oxel::GlobalLog = saved_log_;
        for (const std::string& f : files_) std::remove(f.c_str());
    }

    std::string temp(const std::string& name) {
        files_.push_back(::testing::TempDir() + "fog_" + std::to_string(::getpid()) + "_" + name);
        return files_.back();
    }

    // The floor scene edited in the dialog's working copies and saved: "Compute Volume
    // Transfer" ticked and the fog's "Scatter Intensity" entered (0: the fog left
    // untouched), then Ok.
    bool SaveEditedScene(const std::string& file, float fog) {
        Oxel::Kernel kernel;
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        if (!kernel.Load(x::string((std::string(OXEL_EXAMPLES) + "/../tests/scenes/fog_slab.xml").c_str())))
            return false;
        Oxel::Scene& scene = *kernel.ActiveScene().get();
        // The floor alone: the fogged slab of this scene goes.
        for (std::size_t i = scene.models.size(); i-- > 0;) {
            auto* model = dynamic_cast<Oxel::Model*>(scene.models[i].get());
            if (model && !model->interior.empty()) scene.models.erase(i, 1);
        }
        if (scene.models.size() != 1 || scene.cameras.empty()) return false;
        // The camera higher up, the picture small with a pixel on the axis; the render
        // writes linear radiance.
        auto* camera = dynamic_cast<Oxel::Camera*>(scene.cameras[0].get());
        if (!camera) return false;
        x::transform frame = camera->GetFrameConst();
        frame.origin.z = float(camera_height);
        camera->SetFrame(frame);
        if (!camera->SetParameter(x::string("Resolution"), x::any("9x9"), nullptr) ||
            !kernel.ExecuteCommand(x::string("./Filters/Add Simple Tone Mapping"), nullptr) ||
            !kernel.SetParameterByPath(x::string("./Filters/Simple Tone Mapping/Method"), x::any("None"), nullptr) ||
            !kernel.SetParameterByPath(x::string("./Filters/Simple Tone Mapping/Reverse Correction"), x::any(false),
                                       nullptr))
            return false;
        SceneSettingsCopies copies(kernel, nullptr);
        copies.FillLights();
        copies.FillCameras();
        copies.FillGlobalSettings();
        Oxel::Object& settings = *copies.globalSettings;
        // Short steps along the ray: the fog's stratified sum is then as good as the
        // integral.
        if (!settings.SetParameterByPath(x::string("Compute Volume Transfer"), x::any(true), nullptr) ||
            !settings.SetParameterByPath(x::string("Scatter Density"), x::any(0.001f), nullptr))
            return false;
        if (fog > 0 &&
            !settings.SetParameterByPath(x::string("./Simple Fog Interior/Scatter Intensity"), x::any(fog), nullptr))
            return false;
        copies.Commit(0, 0);
        const bool has_medium = !static_cast<Oxel::GlobalSettings*>(scene.globalSettings.get())->globalMedium.empty();
        if (has_medium != (fog > 0)) return false;
        return kernel.Save(x::string(file.c_str()), Oxel::Kernel::save_kernel);
    }

    // As the command line does: open the file, install the display's tone filter, split
    // the tracer over four workers, render, save as floats. The centre pixel of the
    // file; false when a step fails.
    bool RenderAsTheCommandLine(const std::string& scene, float rgb[3]) {
        Oxel::Kernel kernel;
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        if (!kernel.Load(x::string(scene.c_str()))) return false;
        Oxel::Handle filter;
        InstallToneFilter(kernel, filter);
        if (!kernel.ConfigureThreadedRayTracer(4, false, 0, x::string(), 4)) return false;
        x::float_image image;
        if (!kernel.Render(image, false)) return false;
        const std::string picture = temp(scene.substr(scene.rfind('_') + 1) + ".pfm");
        return kernel.SaveImage(x::string(picture.c_str()), image, ToneMapColor, 1) && ReadPfmCentre(picture, rgb);
    }

private:
    x::iconnector<x::Log> saved_log_;
    std::vector<std::string> files_;
};

TEST_F(FogBatchRender, TheFogAddsTheLightItScattersIntoTheView) {
    const std::string clear_scene = temp("clear.xml"), foggy_scene = temp("foggy.xml");
    ASSERT_TRUE(SaveEditedScene(clear_scene, 0));
    ASSERT_TRUE(SaveEditedScene(foggy_scene, float(scatter)));
    float clear[3], foggy[3];
    ASSERT_TRUE(RenderAsTheCommandLine(clear_scene, clear));
    ASSERT_TRUE(RenderAsTheCommandLine(foggy_scene, foggy));
    const double floor = albedo * intensity / (pi * light_height * light_height);
    const double in_scattered =
        scatter * intensity / (4 * pi) * (1 / (light_height - camera_height) - 1 / light_height);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(clear[c], floor, 1e-4 * floor) << c;
        // A stratified sum of a thousand steps along the axis: its jitter moves it by
        // about 1e-4 of the integral, far inside the bound.
        EXPECT_NEAR(foggy[c] - clear[c], in_scattered, 2e-3 * in_scattered) << c;
    }
}

}  // namespace
