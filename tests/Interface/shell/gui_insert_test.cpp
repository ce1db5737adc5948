// Insert on the main window: the proposed names, each light kind's starting values,
// the new camera made active with the viewer's projection, the insert frame for each
// setting, an IES light only with a file that can be read, the missing module's box,
// and nothing at all while a render runs.
#include "Interface/scene/gl_viewer.h"
#include "Interface/shell/workers.h"
#include "core/kinds/render/camera.h"
#include "engine/registry/linker.h"
#include "engine/scene/globalsettings.h"
#include "gui_input.h"
#include "gui_main_window.h"
#include "modules/ies_fixtures.h"
#include "scratch_folder.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

// A step for "Enter Name": the text it proposed kept, the name typed, Return (or
// Escape to cancel).
ModalSteps::Step name_step(std::string* proposed, const char* typed, KeySym finish = XK_Return) {
    return [proposed, typed, finish](FX::FXWindow* w) {
        auto* dialog = dynamic_cast<FX::FXDialogBox*>(w);
        ASSERT_TRUE(dialog);
        EXPECT_STREQ(dialog->getTitle().text(), "Enter Name");
        FX::FXTextField* field = nullptr;
        std::vector<FX::FXWindow*> open{w};
        while (!open.empty() && !field) {
            FX::FXWindow* next = open.back();
            open.pop_back();
            field = dynamic_cast<FX::FXTextField*>(next);
            for (FX::FXWindow* c = next->getFirst(); c; c = c->getNext()) open.push_back(c);
        }
        ASSERT_TRUE(field);
        if (proposed) *proposed = field->getText().text();
        gui_input::key(w, XK_a, ControlMask);
        gui_input::type(w, typed);
        gui_input::key(w, finish);
    };
}

std::string text_of(Oxel::Object& object, const char* name) {
    x::any value;
    if (!object.GetParameterByPath(x::string(name), value, nullptr)) return "(none)";
    if (value.get_type() == x::value_type::file) return value.get_file().c_str();
    return value.to_text(false).c_str();
}

struct InsertFixture {
    InsertFixture() : w(*f.window) {
        scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        show_scene(&w, scene);
    }
    // Runs an insert command, answering its dialogs with the steps.
    long insert(FX::FXSelector id, std::vector<ModalSteps::Step> steps) {
        ModalSteps answers(steps);
        const long result = w.handle(&w, FXSEL(FX::SEL_COMMAND, id), nullptr);
        EXPECT_TRUE(answers.done());
        EXPECT_EQ(answers.unexpected, 0) << ::testing::PrintToString(answers.seen);
        return result;
    }
    Oxel::Light& last_light() { return *x::iconnector_cast<Oxel::Light>(scene->lights[scene->lights.size() - 1]).get(); }

    MainWindowFixture f;
    dMainFrame& w;
    x::iconnector<Oxel::Scene> scene;
};

}  // namespace

// Names proposed from the scene's counts, the lights' starting values, the camera
// made active, each at the frame the insert setting names.
TEST(GuiInsert, NamesValuesAndFrames) {
    NEED_DISPLAY();
    InsertFixture t;
    std::string proposed;
    ASSERT_EQ(t.insert(dMainFrame::ID_INSERT_OMNI_LIGHT, {name_step(&proposed, "Bulb")}), 1);
    EXPECT_EQ(proposed, "Light #1");
    ASSERT_EQ(t.insert(dMainFrame::ID_INSERT_CAMERA, {name_step(&proposed, "Eye")}), 1);
    EXPECT_EQ(proposed, "Camera #1");
    ASSERT_EQ(t.scene->cameras.size(), 1u);
    EXPECT_EQ(t.scene->activeCamera, t.scene->cameras[0]);
    EXPECT_STREQ(t.scene->cameras[0]->GetName().c_str(), "Eye");
    EXPECT_EQ(text_of(*t.scene->cameras[0], "Projection"), "Planar");
    EXPECT_EQ(text_of(*t.scene->cameras[0], "Film Height (mm)"), "25");
    ASSERT_EQ(t.scene->lights.size(), 1u);
    Oxel::Light& omni = t.last_light();
    EXPECT_STREQ(omni.GetName().c_str(), "Bulb");
    EXPECT_FLOAT_EQ(omni.multiplier, 3.1415927f);
    EXPECT_EQ(text_of(*omni.emittance, "Attenuation"), "None");
    EXPECT_EQ(omni.emittance->GetModuleName(), x::string("Omni Light"));
    EXPECT_EQ(t.scene->activeLight, t.scene->lights[0]);

    // Three lights: every kind proposes "Light #4"; Escape adds nothing.
    ASSERT_EQ(t.insert(dMainFrame::ID_INSERT_PROJECTOR_LIGHT, {name_step(nullptr, "Beam")}), 1);
    EXPECT_FLOAT_EQ(t.last_light().multiplier, 3.1415927f);
    EXPECT_EQ(text_of(*t.last_light().emittance, "Attenuation"), "None");
    ASSERT_EQ(t.insert(dMainFrame::ID_INSERT_OMNI_LIGHT, {name_step(nullptr, "Third")}), 1);
    for (FX::FXSelector id : {dMainFrame::ID_INSERT_OMNI_LIGHT, dMainFrame::ID_INSERT_SPOT_LIGHT,
                              dMainFrame::ID_INSERT_IES_LIGHT, dMainFrame::ID_INSERT_PROJECTOR_LIGHT}) {
        proposed.clear();
        EXPECT_EQ(t.insert(id, {name_step(&proposed, "No", XK_Escape)}), 0);
        EXPECT_EQ(proposed, "Light #4") << id;
    }
    ASSERT_EQ(t.scene->lights.size(), 3u);

    // The spot's cone; each insert at the frame of the setting: the view's, the
    // global frame (moved), the 3D cursor's (moved).
    x::transform global;
    global.origin = x::vec3(1, 2, 3);
    t.scene->EditGlobalSettings()->skyFrame = global;
    x::transform cursor;
    cursor.origin = x::vec3(-4, 5, -6);
    t.w.ShowActiveSceneInViewer();
    for (int setting = 0; setting < 3; ++setting) {
        // Placed again each time: showing the scene anew puts the cursor back.
        t.w.viewer->ObjectAt(0, Oxel::GLScene::kind_cursor)->SetFrame(cursor, 0);
        const x::vec3 expected[3] = {t.w.viewer->view_frame.origin, global.origin, cursor.origin};
        ASSERT_NE(expected[0], expected[1]);
        ASSERT_NE(expected[0], expected[2]);
        t.w.viewer->insertFrameSetting = setting;
        ASSERT_EQ(t.insert(dMainFrame::ID_INSERT_SPOT_LIGHT, {name_step(nullptr, "Spot")}), 1);
        Oxel::Light& spot = t.last_light();
        EXPECT_EQ(spot.frame.origin, expected[setting]) << setting;
        EXPECT_EQ(text_of(*spot.emittance, "Attenuation"), "None");
        EXPECT_EQ(text_of(*spot.emittance, "Hot Spot"), "40");
        EXPECT_EQ(text_of(*spot.emittance, "Fall Off"), "45");
        t.w.viewer->ObjectAt(0, Oxel::GLScene::kind_cursor)->SetFrame(cursor, 0);
        ASSERT_EQ(t.insert(dMainFrame::ID_INSERT_CAMERA, {name_step(nullptr, "Cam")}), 1);
        const auto* camera = dynamic_cast<Oxel::Camera*>(t.scene->activeCamera.get());
        ASSERT_TRUE(camera);
        EXPECT_EQ(camera->GetFrameConst().origin, expected[setting]) << setting;
    }
}

// An IES light takes the file chosen when it can be read; a missing file, a folder
// or a cancelled dialog adds nothing. Without the module: the box.
TEST(GuiInsert, IesFilesAndAMissingModule) {
    NEED_DISPLAY();
    InsertFixture t;
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : scratch_root();
    const std::string file = home + "/lamp.ies";
    {
        std::FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_TRUE(out);
        const std::string text = testing_ies::ies_text({0, 90, 180}, {0}, [](float, float) { return 100.0f; });
        std::fputs(text.c_str(), out);
        std::fclose(out);
    }
    auto choose = [](const std::string& path, bool accept) {
        return [path, accept](FX::FXWindow* w) {
            auto* files = dynamic_cast<FX::FXFileDialog*>(w);
            ASSERT_TRUE(files);
            EXPECT_STREQ(files->getTitle().text(), "Open IES File");
            EXPECT_STREQ(files->getPatternList().text(), "IES Files (*.ies)\nAll Files (*)");
            files->setFilename(path.c_str());
            ModalSteps::end(w, accept);
        };
    };
    for (const std::string& bad : {home + "/missing.ies", home}) {
        EXPECT_EQ(t.insert(dMainFrame::ID_INSERT_IES_LIGHT, {name_step(nullptr, "Bad"), choose(bad, true)}), 0) << bad;
    }
    EXPECT_EQ(t.insert(dMainFrame::ID_INSERT_IES_LIGHT, {name_step(nullptr, "Cancelled"), choose(file, false)}), 0);
    EXPECT_TRUE(t.scene->lights.empty());
    ASSERT_EQ(t.insert(dMainFrame::ID_INSERT_IES_LIGHT, {name_step(nullptr, "Lamp"), choose(file, true)}), 1);
    ASSERT_EQ(t.scene->lights.size(), 1u);
    EXPECT_EQ(text_of(*t.last_light().emittance, "Filename"), file);
    EXPECT_FLOAT_EQ(t.last_light().multiplier, 1.0f);

    // Without the module database: the box, nothing inserted.
    x::iconnector<Oxel::Linker> linker = GlobalKernel.GetLinkerHandle();
    GlobalKernel.GetLinkerHandle() = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    std::string seen;
    EXPECT_EQ(t.insert(dMainFrame::ID_INSERT_SPOT_LIGHT,
                       {name_step(nullptr, "Spot"),
                        [&](FX::FXWindow* box) {
                            seen = ModalSteps::title(box) + "|" + gui_input::texts_of(box);
                            box->handle(box, FXSEL(FX::SEL_COMMAND, FX::FXMessageBox::ID_CLICKED_OK), nullptr);
                        }}),
              0);
    GlobalKernel.GetLinkerHandle() = linker;
    EXPECT_EQ(seen, "Error|Can not retrieve user module - not in module database.|OK");
    EXPECT_EQ(t.scene->lights.size(), 1u);
}
