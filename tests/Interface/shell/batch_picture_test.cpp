// The picture a command-line render leaves in a float file, checked against the closed
// form of the furnace with a point light: a closed diffuse sphere of radius R and
// albedo a around an omni light of intensity I reads a I / (pi R^2) on its wall.
#include "Interface/render/tone_mapping.h"
#include "display_tone_start.h"
#include "read_pfm.h"

#include "core/base/log.h"
#include "core/kinds/render/camera.h"
#include "core/object/any.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string SceneFile(const char* name) {
    // Absolute, so the program finds its scenes from any folder (a cached build
    // may record a relative source name).
    return std::string(OXEL_EXAMPLES) + "/../tests/scenes/" + name + ".xml";
}

class BatchPicture : public ::testing::Test {
protected:
    // The display record is the program's own: start from, and leave, a fresh start's.
    void SetUp() override { ResetDisplayToneState(); }
    void TearDown() override {
        ResetDisplayToneState();
        std::remove(file_.c_str());
    }

    // Opens the furnace, installs the display's tone filter as the window does after an
    // open in a batch run that writes floats (with a linear filter of the scene's own
    // when asked), splits the tracer over four workers as the batch does, renders and
    // saves as floats with the display curve offered. The centre pixel read back from
    // the file; NaN when a step fails.
    float RenderAsTheCommandLine(bool linear_scene_filter) {
        Oxel::GlobalLog = x::iconnector<x::Log>::owning(new x::Log);
        Oxel::Kernel kernel;
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        const float failed = std::nanf("");
        if (!kernel.Load(x::string(SceneFile("furnace_b_a50").c_str()))) return failed;
        if (linear_scene_filter) {
            if (!kernel.ExecuteCommand(x::string("./Filters/Add Simple Tone Mapping"), nullptr) ||
                !kernel.SetParameterByPath(x::string("./Filters/Simple Tone Mapping/Method"), x::any("None"), nullptr) ||
                !kernel.SetParameterByPath(x::string("./Filters/Simple Tone Mapping/Reverse Correction"), x::any(false),
                                           nullptr))
                return failed;
        }
        Oxel::Handle filter;
        InstallToneFilter(kernel, filter, true);
        auto* camera = dynamic_cast<Oxel::Camera*>(kernel.GetActiveSceneHandle()->get_or_create()->activeCamera.get());
        if (!camera || !camera->SetParameter(x::string("Resolution"), x::any("16x16"), nullptr)) return failed;
        if (!kernel.ConfigureThreadedRayTracer(4, false, 0, x::string(), 4)) return failed;
        x::float_image image;
        if (!kernel.Render(image, false)) return failed;
        file_ = scratch_root() + "/batch_picture_" + std::to_string(::getpid()) + ".pfm";
        if (!kernel.SaveImage(x::string(file_.c_str()), image, ToneMapColor, 1)) return failed;
        float rgb[3];
        if (!ReadPfmCentre(file_, rgb)) return failed;
        EXPECT_EQ(rgb[0], rgb[1]);
        EXPECT_EQ(rgb[1], rgb[2]);
        return rgb[0];
    }

    std::string file_;
};

constexpr double pi = 3.14159265358979;
constexpr double a = 0.5, intensity = 8, radius = 2;

// The file holds the scene's radiance, the closed form, with a linear tone filter of
// the scene's own and with the display's default one (reverse correction and gamma
// correction), which serves the screen and 8-bit files only.
TEST_F(BatchPicture, FloatFileHoldsTheScenesRadianceWhateverTheDisplayCurve) {
    EXPECT_NEAR(RenderAsTheCommandLine(true), a * intensity / (pi * radius * radius), 1e-4);
    EXPECT_NEAR(RenderAsTheCommandLine(false), a * intensity / (pi * radius * radius), 1e-4);
}

}  // namespace
