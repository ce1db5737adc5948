// The window's render command in the virtual X session of gui_session.sh: the boxes
// it opens, the current view's camera, the headlight for one render, the end of the
// render, the dialog's items and the network log's rows.
#include "Interface/render/camera_selection.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/render/network_log.h"
#include "Interface/shell/workers.h"
#include "engine/registry/linker.h"
#include "modules/materials/materials.h"
#include "modules/textures/textures.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "gui_input.h"
#include "gui_main_window.h"
#include "holding_material.h"
#include "scratch_folder.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <shared_mutex>
#include <string>
#include <vector>

IMPLEMENT_BOX_ANSWERER()

namespace {

FX::FXSelector answer_yes(const std::string&) { return FX::FXMessageBox::ID_CLICKED_YES; }
FX::FXSelector answer_ok(const std::string&) { return FX::FXMessageBox::ID_CLICKED_OK; }

// A sphere in front of the view and one disabled light: a scene nothing lights.
x::iconnector<Oxel::Scene> unlit_scene() {
    x::iconnector<Oxel::Scene> scene = sphere_scene();
    x::iconnector_cast<Oxel::Light>(scene->lights[0])->enabled = false;
    scene->EditGlobalSettings()->backgroundType = Oxel::background_color;
    return scene;
}

void wait_for_render_end() { EXPECT_TRUE(pump_until([] { return !renderStarted; })) << "the render did not end"; }

int current_view_cameras(const Oxel::Scene& scene) {
    int n = 0;
    for (const Oxel::Handle& camera : scene.cameras)
        if (camera->GetNameRefConst() && *camera->GetNameRefConst() == "## Current View ##") ++n;
    return n;
}

TEST(GuiRender, NoCameraBoxCurrentViewCameraAndAHeadlightForOneRender) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame* w = f.window;
    x::iconnector<Oxel::Scene> scene = unlit_scene();
    // The sphere holds the render that shades it until the test lets it go: the render
    // is surely running when the second Render Now comes.
    auto* sphere = new HoldingMaterial;
    static_cast<Oxel::Model&>(*scene->models[0]).material = Oxel::Handle::owning(sphere);
    show_scene(w, scene);

    // Without the camera module nothing can be rendered.
    {
        x::iconnector<Oxel::Linker> linker = GlobalKernel.GetLinkerHandle();
        GlobalKernel.GetLinkerHandle() = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
        BoxAnswerer boxes(answer_ok);
        EXPECT_EQ(w->handle(w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_NOW), nullptr), 0);
        GlobalKernel.GetLinkerHandle() = linker;
        EXPECT_EQ(boxes.seen, (std::vector<std::string>{
                                  "Error|Can not retrieve user module - not in module database.",
                                  "Error|There are no cameras defined - please add camera to proceed to rendering!"}));
    }

    // The first render makes the view's camera, the second uses it again.
    ASSERT_TRUE(w->BuildCameraList());
    ASSERT_EQ(current_view_cameras(*scene), 1);
    ASSERT_EQ(scene->activeCamera.block(), scene->cameras[0].block());
    scene->activeCamera->SetParameterByPath(x::string("Resolution"), x::any("32x24"), nullptr);
    ASSERT_TRUE(w->BuildCameraList());
    EXPECT_EQ(current_view_cameras(*scene), 1);
    EXPECT_EQ(w->sceneTree->getNumItems(), 1);  // the scene item, with the camera below

    // Unlit: Yes adds the headlight for this render only.
    {
        BoxAnswerer boxes(answer_yes);
        ASSERT_EQ(w->handle(w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_NOW), nullptr), 1);
        EXPECT_EQ(boxes.seen, (std::vector<std::string>{
                                  "Add Headlight?|The scene has no light - add a headlight for this render?"}));
    }
    ASSERT_EQ(scene->lights.size(), 2u);
    auto* headlight = dynamic_cast<Oxel::Light*>(scene->lights[1].get());
    ASSERT_TRUE(headlight);
    EXPECT_STREQ(headlight->GetNameRefConst()->c_str(), "@Headlight@");
    EXPECT_FLOAT_EQ(headlight->multiplier, 3.1415927f);
    EXPECT_TRUE(pump_until([&] { return sphere->brdf.held.load(); })) << "the render shaded nothing";
    EXPECT_TRUE(w->viewer->IsLocked());
    {
        // Busy: refused, saying why.
        long result = -1;
        const std::string said = refusal_of(w, dMainFrame::ID_RENDER_NOW, result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(said, "Warning|Render > Start has to wait: a render is running (Render > Stop ends it).|OK");
    }
    sphere->brdf.released = true;
    wait_for_render_end();
    ASSERT_FALSE(renderStarted);
    EXPECT_EQ(scene->lights.size(), 1u);
    EXPECT_FALSE(dynamic_cast<Oxel::Light*>(scene->lights[0].get())->enabled);
    EXPECT_FALSE(w->viewer->IsLocked());
    EXPECT_STREQ(w->statusLine->getStatusLine()->getNormalText().text(), "Ready.");
    EXPECT_STREQ(w->getTitle().text(), windowTitle.text());
    // The picture shows the sphere the headlight lit.
    float brightest = 0;
    const x::float_image& picture = Oxel::RenderImage;
    ASSERT_TRUE(picture.has_pixels());
    for (std::size_t i = 0; i < picture.element_count(); ++i) brightest = std::max(brightest, picture.pixels()[i].r);
    EXPECT_GT(brightest, 0.0f);

    // A physical sky with intensity lights the scene: no question.
    scene->EditGlobalSettings()->backgroundType = Oxel::physical_sky;
    {
        BoxAnswerer boxes(answer_yes);
        ASSERT_EQ(w->handle(w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_NOW), nullptr), 1);
        EXPECT_TRUE(boxes.seen.empty());
    }
    EXPECT_EQ(scene->lights.size(), 1u);
    wait_for_render_end();
    EXPECT_FALSE(renderStarted);
}

// Render > Stop and Pause are there only while a render runs; the small render
// view shows the render until another scene is opened.
TEST(GuiRender, StopAndPauseWhileARenderRunsTheSmallViewUntilAnotherScene) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    std::vector<FX::FXMenuCommand*> stop_pause;
    for (FX::FXWindow* c = w.renderMenu->getFirst(); c; c = c->getNext())
        if (auto* command = dynamic_cast<FX::FXMenuCommand*>(c))
            if (command->getSelector() == dMainFrame::ID_STOP_RENDER || command->getSelector() == dMainFrame::ID_PAUSE_RENDER)
                stop_pause.push_back(command);
    ASSERT_EQ(stop_pause.size(), 2u);
    auto enabled = [&] {
        int n = 0;
        for (FX::FXMenuCommand* command : stop_pause) {
            command->handle(&w, FXSEL(FX::SEL_UPDATE, 0), nullptr);
            n += command->isEnabled() ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(enabled(), 0) << "nothing renders";

    open_direct_box(w);
    if (HasFatalFailure()) return;
    {
        // The render's set-up waits for the values the scene's readers hold: while
        // a reader of its own thread holds them, the render thread runs and has not
        // ended (held on this thread, the lock would be taken before the toolkit's
        // own mutex inside each box's loop, the other way round from everywhere else).
        const SceneValuesHold hold;
        BoxAnswerer boxes(answer_ok);
        ASSERT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_NOW), nullptr), 1);
        EXPECT_EQ(enabled(), 2) << "a render runs";
    }
    wait_for_render_end();
    ASSERT_FALSE(renderStarted);
    EXPECT_EQ(enabled(), 0) << "the render ended";

    auto lit_pixels = [&] {
        int n = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x) {
                const FX::FXColor c = w.smallRenderImage->getPixel(x, y);
                n += FXREDVAL(c) + FXGREENVAL(c) + FXBLUEVAL(c) > 0;
            }
        return n;
    };
    EXPECT_GT(lit_pixels(), 1000) << "the small view shows the box";
    ASSERT_TRUE(w.StartLoading((std::string(OXEL_EXAMPLES) + "/textured.qzx").c_str(), false, false));
    wait_for_load();
    ASSERT_TRUE(w.lastOpenSucceeded);
    EXPECT_EQ(lit_pixels(), 0) << "another scene: nothing of the box's picture";
}

// Two renders of the box make one camera of the viewer's view between them, through
// the scene's active camera as the dialog offers it; a save leaves that camera out
// of the file and keeps it in the window's scene.
TEST(GuiRender, OneCurrentViewCameraAfterTwoRendersAndNoneSaved) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    open_direct_box(w);
    if (HasFatalFailure()) return;
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    ASSERT_FALSE(scene.activeCamera.empty());
    const Oxel::Handle box_camera = scene.activeCamera;
    box_camera->SetParameterByPath(x::string("Resolution"), x::any("32x24"), nullptr);
    for (int render = 0; render < 2; ++render) {
        std::string offered;
        ModalSteps dialog({[&](FX::FXWindow* window) {
            auto* d = dynamic_cast<dCameraSelection*>(window);
            ASSERT_NE(d, nullptr) << ModalSteps::title(window);
            offered = d->cameraCombo->getText().text();
            ModalSteps::end(window, true);
        }});
        ASSERT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_START_RENDER), nullptr), 1) << render;
        EXPECT_EQ(offered, box_camera->GetName().c_str()) << "Start offers the scene's active camera";
        wait_for_render_end();
        EXPECT_EQ(current_view_cameras(scene), 1) << render;
        EXPECT_EQ(scene.activeCamera.block(), box_camera.block());
    }
    const std::size_t cameras = scene.cameras.size();
    ScratchFolder scratch;
    const std::string file = scratch / "saved.xml";
    ASSERT_EQ(w.SaveSceneAs(file.c_str(), 0), 1);
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find("## Current View ##"), std::string::npos) << "the view's camera was saved";
    EXPECT_NE(text.find(box_camera->GetName().c_str()), std::string::npos);
    EXPECT_EQ(scene.cameras.size(), cameras);
    EXPECT_EQ(current_view_cameras(scene), 1);
    EXPECT_EQ(scene.activeCamera.block(), box_camera.block());
}

// Apply with 8 threads applies the settings for good but leaves no per-thread
// copies or threaded tracer in the kernel: they are a render's own.
TEST(GuiRender, ApplyLeavesNoThreadedCopiesInTheKernel) {
    NEED_DISPLAY();
    MainWindowFixture f;
    show_scene(f.window, unlit_scene());
    GlobalKernel.ActiveScene()->cameras.push_back(new_module("Pinhole Camera", Oxel::type_camera));
    GlobalKernel.ActiveScene()->activeCamera = GlobalKernel.ActiveScene()->cameras[0];
    ASSERT_FALSE(GlobalKernel.GetActive(Oxel::Kernel::ray_tracers).empty());
    dCameraSelection dialog(f.window);
    dialog.create();
    dialog.threadsCombo->setText("8");
    {
        BoxAnswerer boxes(answer_yes);
        EXPECT_EQ(dialog.handle(&dialog, FXSEL(FX::SEL_COMMAND, dCameraSelection::ID_APPLY), nullptr), 1);
        EXPECT_EQ(boxes.seen.size(), 1u);
    }
    // The preset may bring tracers of its own; copies ("#0" ...) and the threaded
    // tracer none of them.
    const x::array<Oxel::Handle>& now = GlobalKernel.GetList(Oxel::Kernel::ray_tracers);
    ASSERT_FALSE(now.empty());
    for (std::size_t i = 0; i < now.size(); ++i) {
        EXPECT_NE(std::string(now[i]->GetModuleName().c_str()), "Threaded Ray Tracer") << i;
        EXPECT_NE(now[i]->GetName().c_str()[0], '#') << now[i]->GetName().c_str();
    }
    EXPECT_LT(now.size(), 8u);
    const Oxel::Handle after = GlobalKernel.GetActive(Oxel::Kernel::ray_tracers);
    ASSERT_FALSE(after.empty());
    EXPECT_NE(std::string(after->GetModuleName().c_str()), "Threaded Ray Tracer");
    EXPECT_STREQ(dialog.threadsCombo->getText().text(), "8") << "the thread choice stays for the next render";
}

TEST(GuiRender, TheDialogOffersTheScenesCamerasAndTheRememberedChoices) {
    NEED_DISPLAY();
    MainWindowFixture f;
    x::iconnector<Oxel::Scene> scene = unlit_scene();
    scene->cameras.push_back(new_module("Pinhole Camera", Oxel::type_camera));
    scene->cameras.push_back(new_module("Pinhole Camera", Oxel::type_camera));
    scene->cameras[1]->SetName(x::string("Side"));
    scene->cameras[1]->SetParameterByPath(x::string("Resolution"), x::any("800x600"), nullptr);
    scene->activeCamera = scene->cameras[0];
    show_scene(f.window, scene);
    dCameraSelection dialog(f.window);
    ASSERT_EQ(dialog.cameraCombo->getNumItems(), 2);
    // The unnamed camera by its module's name, not a blank entry.
    EXPECT_STREQ(dialog.cameraCombo->getItemText(0).text(), "Pinhole Camera");
    EXPECT_STREQ(dialog.cameraCombo->getItemText(1).text(), "Side");
    EXPECT_EQ(dialog.cameraCombo->getCurrentItem(), 0);
    EXPECT_EQ(dialog.resolutionCombo->getNumItems(), 13);
    EXPECT_STREQ(dialog.settingsCombo->getItemText(0).text(), "## Custom Settings ##");
    EXPECT_STREQ(dialog.threadsCombo->getText().text(), lastThreadsText.c_str());
    EXPECT_EQ(dialog.networkCombo->getNumItems(), 4);
    // Picking the second camera shows its resolution, not its choices.
    dialog.cameraCombo->setCurrentItem(1);
    EXPECT_EQ(dialog.handle(dialog.cameraCombo, FXSEL(FX::SEL_COMMAND, dCameraSelection::ID_CAMERA), nullptr), 1);
    EXPECT_STREQ(dialog.resolutionCombo->getText().text(), "800x600");
    EXPECT_EQ(scene->activeCamera.block(), scene->cameras[0].block());
}

TEST(GuiNetworkLog, RowsAndIconsOfATableTheTestFills) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dNetworkLog* log = f.window->networkLog;
    ASSERT_TRUE(log);
    std::vector<Oxel::network::NetworkClient> clients(3);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        clients[i].peer = "192.168.1.5";
        clients[i].subscribed = 1000;
        clients[i].lastSeen = 1000;
        clients[i].totalWeight = 0.25;
    }
    clients[1].lastSeen = 949;  // silent 51 s
    clients[2].state = 2;
    log->ShowClients(clients, 1.0, 1000);
    ASSERT_EQ(log->clientList->getNumItems(), 3);
    EXPECT_EQ(log->clientList->getItemMiniIcon(0), log->activeIcon);
    EXPECT_EQ(log->clientList->getItemMiniIcon(1), log->questionIcon);
    EXPECT_EQ(log->clientList->getItemMiniIcon(2), log->shutDownIcon);
    EXPECT_STREQ(log->clientList->getItemText(0).section('\t', 4).text(), "25.00%");
    // With a tracer that serves nobody the rows stay.
    log->UpdateClients();
    EXPECT_EQ(log->clientList->getNumItems(), 3);
    log->create();
    log->show(FX::PLACEMENT_DEFAULT);
    settle();
    screenshot("network_log");
    log->hide();
}

}  // namespace
