// "Scene Settings" on a display: the page an initial index opens, rows that show a
// value without changing it, and Ok and Cancel run as a person ends the dialog.
#include "Interface/scene_settings.h"

#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "gui_input.h"
#include "recording_log.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// A kernel whose active scene holds one "Pinhole Camera" with "Blades" 5000, beyond
// the 0 to 1000 a plain spinner shows.
struct CameraScene {
    // The log is installed before any scene or camera is made, so whatever the kernel logs from
    // there on goes to the recorder. The owning connector holds the log and the member is only a
    // plain pointer to it, not to be deleted.
    CameraScene() {
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        kernel.SetLog(x::iconnector<x::Log>::owning(log = new RecordingLog));
        auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        const Oxel::Linker& linker = kernel.GetLinker();
        int index = linker.FindModule(x::string("Pinhole Camera"), Oxel::type_camera);
        if (index >= 0) scene->cameras.push_back(Oxel::Handle::owning(linker.NewObject(index)));
        // When the linker knows no such module the list stays empty and no camera is active. Both
        // tests therefore assert a count of 1 before they touch cameras[0].
        if (scene->cameras.size() == 1) {
            scene->activeCamera = scene->cameras[0];
            scene->cameras[0]->SetParameter(x::string("Blades"), x::any(5000), nullptr);
        }
        kernel.AddScene(scene);
        kernel.SetActiveScene(scene);
    }
    Oxel::Scene& scene() { return *kernel.ActiveScene().get(); }
    // Needs a camera in the scene, as cameras[0] is not checked; -1 means the parameter could not
    // be read.
    int blades() {
        x::any value;
        return scene().cameras[0]->GetParameter(x::string("Blades"), value, nullptr) ? value.get_integer() : -1;
    }
    Oxel::Kernel kernel;
    RecordingLog* log = nullptr;
};

// The step is queued first because execute() returns only once the dialog has ended: the step runs
// inside the modal loop and sends the closing command from there. The tests expect 1 after Ok and
// 0 after Cancel.
long run(dSceneSettings& dialog, FX::FXSelector end) {
    ModalSteps steps({[&](FX::FXWindow* w) { w->handle(w, FXSEL(FX::SEL_COMMAND, end), nullptr); }});
    const long result = long(dialog.execute(FX::PLACEMENT_OWNER));
    EXPECT_EQ(steps.unexpected, 0);
    return result;
}

}  // namespace

TEST(GuiSceneSettings, AnIntegerBeyondTheSpinnersRangeSurvivesOk) {
    NEED_DISPLAY();
    CameraScene s;
    ASSERT_EQ(s.scene().cameras.size(), 1u);
    ASSERT_EQ(s.blades(), 5000);
    FX::FXMainWindow owner(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner.create();
    const Oxel::Handle before = s.scene().cameras[0];
    {
        dSceneSettings dialog(&owner, s.kernel);
        dialog.create();
        EXPECT_EQ(dialog.tabBook->getCurrent(), dSceneSettings::page_lights);
        FX::FXSpinner* blades = nullptr;
        for (std::size_t i = 0; i < dialog.rows[dSceneSettings::page_cameras].size(); ++i)
            if (std::string(dialog.rows[dSceneSettings::page_cameras][i].path.c_str()) == "Blades")
                blades = dialog.rows[dSceneSettings::page_cameras][i].spinner;
        ASSERT_NE(blades, nullptr);
        // FXSpinner clamps a value to its range, so 5000 can be read here only if the row widened
        // the range. With a limit of 1000 the spinner would hold 1000, and Ok could carry that
        // into the scene.
        EXPECT_EQ(blades->getValue(), 5000);
        EXPECT_EQ(run(dialog, dSceneSettings::ID_SETTINGS_OK), 1);
        EXPECT_EQ(dialog.cameraList->getNumItems(), 1);  // the modal run fills nothing twice
    }
    EXPECT_NE(s.scene().cameras[0].get(), before.get());  // the working copy went in
    EXPECT_EQ(s.blades(), 5000);
}

TEST(GuiSceneSettings, AnInitialCameraIndexOpensTheCamerasPageAndCancelKeepsTheScene) {
    NEED_DISPLAY();
    CameraScene s;
    ASSERT_EQ(s.scene().cameras.size(), 1u);
    FX::FXMainWindow owner(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner.create();
    const Oxel::Handle before = s.scene().cameras[0];
    {
        dSceneSettings dialog(&owner, s.kernel);
        // Set ahead of create(). The test above leaves the index alone and gets the lights page
        // instead.
        dialog.copies.initialCamera = 0;
        dialog.create();
        EXPECT_EQ(dialog.tabBook->getCurrent(), dSceneSettings::page_cameras);
        EXPECT_EQ(dialog.cameraList->getNumItems(), 1);
        // The removal empties the list and its rows at once but works on the dialog's copies: the
        // scene still has its camera after Cancel.
        dialog.handle(&dialog, FXSEL(FX::SEL_COMMAND, dSceneSettings::ID_REMOVE_ALL_CAMERAS), nullptr);
        EXPECT_EQ(dialog.cameraList->getNumItems(), 0);
        EXPECT_EQ(dialog.rows[dSceneSettings::page_cameras].size(), 0u);
        EXPECT_EQ(run(dialog, dSceneSettings::ID_SETTINGS_CANCEL), 0);
    }
    ASSERT_EQ(s.scene().cameras.size(), 1u);
    // The same pointers, not just equal values: Cancel must leave the very camera object in place,
    // and still active.
    EXPECT_EQ(s.scene().cameras[0].get(), before.get());
    EXPECT_EQ(s.scene().activeCamera.get(), before.get());
}
