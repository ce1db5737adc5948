// "Walkthrough Animation" on a display: the fields and rows it opens with, rows that
// keep a confirmed speed through Insert, Delete and Add Node, Ok adding the camera,
// Settings > Walkthrough Animation opening it on the cameras selected in the tree,
// its playback in the viewer, and Render > Start writing its frames.
#include "Interface/scene/walkthrough/walkthrough_dialog.h"
#include "Interface/render/camera_selection.h"

#include "Interface/scene/gl_viewer.h"
#include "Interface/common/language.h"
#include "Interface/render/tone_mapping.h"
#include "core/kinds/render/camera.h"
#include "engine/startup/startup.h"
#include "gui_input.h"
#include "gui_main_window.h"

#include <FreeImage.h>
#include <fx.h>
#include <fxkeys.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Owner {
    Owner() : window(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200) { window.create(); }
    FX::FXMainWindow window;
};

struct Cameras {
    Cameras() {
        InitLanguageTable(nullptr);
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        auto s = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        kernel.AddScene(s);
        kernel.SetActiveScene(s);
        for (const char* name : {"A", "B"}) {
            const Oxel::Linker& linker = kernel.GetLinker();
            Oxel::Handle c = Oxel::Handle::owning(linker.NewObject(linker.FindModule(x::string("Pinhole Camera"), Oxel::type_any)));
            c->SetName(x::string(name));
            s->cameras.push_back(c);
        }
    }
    static x::array<std::uint32_t> indices(std::vector<std::uint32_t> list) {
        x::array<std::uint32_t> a;
        for (std::uint32_t i : list) a.push_back(i);
        return a;
    }
    Oxel::Kernel kernel;
};

std::string text(FX::FXTextField* f) { return f->getText().text(); }
std::string text(FX::FXComboBox* c) { return c->getText().text(); }

// The k-th widget of the node list (four a row, the closing row last).
FX::FXWindow* cell(dWalkthroughAnimation& d, int k) {
    FX::FXWindow* w = d.nodeMatrix->getFirst();
    for (int i = 0; i < k && w; ++i) w = w->getNext();
    return w;
}
long press(dWalkthroughAnimation& d, FX::FXWindow* sender, FX::FXSelector id) {
    return d.handle(sender, FXSEL(FX::SEL_COMMAND, id), nullptr);
}
// An item picked from a row's list: the text shown, then the command the combo sends.
void choose(dWalkthroughAnimation& d, FX::FXComboBox* combo, const char* item) {
    combo->setText(item);
    d.handle(combo, FXSEL(FX::SEL_COMMAND, dWalkthroughAnimation::ID_NODE_CAMERA), const_cast<char*>(item));
}
std::vector<std::string> speeds(dWalkthroughAnimation& d) {
    std::vector<std::string> s;
    for (const WalkthroughRow& r : d.rows) s.push_back(text(r.speedCombo));
    return s;
}

// Ok's messages, none of which a walkthrough built from good rows shows.
struct NoBoxes : WalkthroughMessages {
    void Inform(int, int) override { ADD_FAILURE(); }
    void Warn(int, int) override { ADD_FAILURE(); }
    void Refuse(const char*) override { ADD_FAILURE(); }
    bool AskYesNo(int, int) override { return false; }
};

TEST(GuiWalkthrough, NewAndEditingModes) {
    NEED_DISPLAY();
    Cameras k;
    Owner owner;
    {
        dWalkthroughAnimation d(k.kernel, x::array<std::uint32_t>(), &owner.window);
        d.create();
        EXPECT_EQ(std::string(d.getTitle().text()), "Walkthrough Animation");
        EXPECT_EQ(text(d.nameField), "");
        EXPECT_EQ(text(d.durationField), "10");
        EXPECT_EQ(text(d.rateField), "24");
        EXPECT_TRUE(d.interpolationCheck->getCheck());
        EXPECT_TRUE(d.rows.empty());
        EXPECT_EQ(d.nodeMatrix->numChildren(), 4);
        EXPECT_EQ(std::string(static_cast<FX::FXButton*>(cell(d, 2))->getText().text()), "Add Node");

        // Ok on two rows adds the walkthrough to the scene and accepts.
        press(d, cell(d, 2), dWalkthroughAnimation::ID_ADD_NODE);
        press(d, cell(d, 6), dWalkthroughAnimation::ID_ADD_NODE);
        ASSERT_EQ(d.rows.size(), 2u);
        choose(d, d.rows[0].cameraCombo, "A");
        choose(d, d.rows[1].cameraCombo, "B");
        EXPECT_TRUE(walkthroughCamera.nodes[1].camera == k.kernel.ActiveScene()->cameras[1]);
        EXPECT_EQ(text(d.rows[1].cameraCombo), "B");
        d.nameField->setText("Tour");
        d.durationField->setText("30");
        ModalSteps none(std::vector<ModalSteps::Step>{});
        EXPECT_EQ(press(d, d.okButton, dWalkthroughAnimation::ID_OK), 1);
        EXPECT_EQ(none.unexpected, 0) << (none.seen.empty() ? "" : none.seen[0]);
        ASSERT_EQ(k.kernel.ActiveScene()->cameras.size(), 3u);
        EXPECT_EQ(std::string(k.kernel.ActiveScene()->cameras[2]->GetName().c_str()), "Tour");
    }
    // One animation camera: its own values and nodes; the combos list no animation camera.
    dWalkthroughAnimation d(k.kernel, Cameras::indices({2}), &owner.window);
    d.create();
    EXPECT_EQ(text(d.nameField), "Tour");
    EXPECT_EQ(text(d.durationField), "30.000");
    EXPECT_EQ(text(d.rateField), "24");
    ASSERT_EQ(d.rows.size(), 2u);
    EXPECT_EQ(text(d.rows[0].cameraCombo), "A");
    EXPECT_EQ(text(d.rows[1].cameraCombo), "B");
    EXPECT_EQ(d.rows[0].cameraCombo->getNumItems(), 2);
    EXPECT_EQ(speeds(d), (std::vector<std::string>{"Normal", "Normal"}));
}

TEST(GuiWalkthrough, ConfirmedSpeedsSurviveRebuilds) {
    NEED_DISPLAY();
    Cameras k;
    Owner owner;
    {
        dWalkthroughAnimation d(k.kernel, Cameras::indices({0, 1}), &owner.window);
        d.create();
        ASSERT_EQ(d.rows.size(), 2u);
        EXPECT_EQ(text(d.rows[0].cameraCombo), "A");
        // Row 1's speed confirmed with Enter; row 0's typed only.
        d.rows[1].speedCombo->setText("0.3 90");
        d.handle(d.rows[1].speedCombo, FXSEL(FX::SEL_COMMAND, dWalkthroughAnimation::ID_NODE_SPEED), nullptr);
        d.rows[0].speedCombo->setText("Fast");
        press(d, cell(d, 1), dWalkthroughAnimation::ID_INSERT_NODE);
        EXPECT_EQ(speeds(d), (std::vector<std::string>{"Normal", "Normal", "0.300 90.000"}));
        EXPECT_EQ(text(d.rows[0].cameraCombo), "");
        EXPECT_EQ(text(d.rows[1].cameraCombo), "A");
        press(d, cell(d, 0), dWalkthroughAnimation::ID_DELETE_NODE);
        EXPECT_EQ(speeds(d), (std::vector<std::string>{"Normal", "0.300 90.000"}));
        press(d, cell(d, 4 * 2 + 2), dWalkthroughAnimation::ID_ADD_NODE);
        EXPECT_EQ(speeds(d), (std::vector<std::string>{"Normal", "0.300 90.000", "Normal"}));
        EXPECT_EQ(d.nodeMatrix->numChildren(), 4 * 4);
    }
    // A second opening starts from defaults.
    dWalkthroughAnimation again(k.kernel, x::array<std::uint32_t>(), &owner.window);
    again.create();
    EXPECT_TRUE(again.rows.empty());
    EXPECT_TRUE(walkthroughCamera.nodes.empty());
}

TEST(GuiWalkthrough, LauncherOpensOnTheSelectedCameras) {
    NEED_DISPLAY();
    MainWindowFixture f;
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    for (const char* name : {"Front", "Side", "Top"}) {
        Oxel::Handle camera = new_module("Pinhole Camera", Oxel::type_camera);
        camera->SetName(x::string(name));
        scene->cameras.push_back(camera);
    }
    show_scene(f.window, scene);
    FX::FXTreeItem* cameras = f.window->sceneTree->getFirstItem()->getFirst()->getNext()->getNext();
    f.window->sceneTree->killSelection(false);
    f.window->sceneTree->selectItem(cameras->getFirst(), false);
    f.window->sceneTree->selectItem(cameras->getFirst()->getNext()->getNext(), false);
    std::string title;
    {
        // The editor is cancelled: the scene keeps its three cameras.
        BoxAnswerer cancel([](const std::string&) -> FX::FXSelector { return FX::FXDialogBox::ID_CANCEL; });
        EXPECT_EQ(f.window->handle(f.window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_WALKTHROUGH_ANIMATION), nullptr), 0);
        ASSERT_EQ(cancel.seen.size(), 1u);
        title = cancel.seen[0].substr(0, cancel.seen[0].find('|'));
    }
    EXPECT_EQ(title, "Walkthrough Animation");
    ASSERT_EQ(walkthroughCamera.nodes.size(), 2u);
    EXPECT_TRUE(walkthroughCamera.nodes[0].camera == scene->cameras[0]);
    EXPECT_TRUE(walkthroughCamera.nodes[1].camera == scene->cameras[2]);
    EXPECT_EQ(scene->cameras.size(), 3u);
    // Refused while a walkthrough plays, saying why.
    walkthroughPlaying = true;
    long result = -1;
    EXPECT_EQ(refusal_of(f.window, dMainFrame::ID_WALKTHROUGH_ANIMATION, result),
              "Warning|Settings > Walkthrough Animation has to wait: a walkthrough is playing (Escape stops it).|OK");
    walkthroughPlaying = false;
    EXPECT_EQ(result, 0);
}

// The playback's ticks held back while the test looks at a playing walkthrough (its
// checks pump events, which a slow machine can make outlast the whole playback), and
// given back after; the window's own ticks then carry it on to its end.
struct HeldPlayback {
    explicit HeldPlayback(FX::FXObject* w) : window(w) {}
    ~HeldPlayback() { release(); }
    void hold() {
        application()->removeTimeout(window, dMainFrame::ID_TIMER_WALKTHROUGH_PLAYBACK);
        held = true;
    }
    void release() {
        if (held) application()->addTimeout(window, dMainFrame::ID_TIMER_WALKTHROUGH_PLAYBACK, 0);
        held = false;
    }
    FX::FXObject* window;
    bool held = false;
};

TEST(GuiWalkthrough, GoToFollowPlaysTheWalkthroughInTheViewer) {
    NEED_DISPLAY();
    MainWindowFixture f;
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    for (const char* name : {"Front", "Side"}) {
        Oxel::Handle camera = new_module("Pinhole Camera", Oxel::type_camera);
        camera->SetName(x::string(name));
        scene->cameras.push_back(camera);
    }
    scene->activeCamera = scene->cameras[1];
    show_scene(f.window, scene);
    NoBoxes boxes;
    WalkthroughForm form;
    form.name = x::string("Walk"), form.duration = x::string("1"), form.rate = x::string("8");
    form.rows.push_back(WalkthroughRowText{x::string("Front"), x::string("Normal")});
    form.rows.push_back(WalkthroughRowText{x::string("Side"), x::string("Normal")});
    ASSERT_TRUE(BuildWalkthrough(GlobalKernel, form, false, boxes));
    f.window->RebuildSceneTree();
    FX::FXTreeItem* cameras = f.window->sceneTree->getFirstItem()->getFirst()->getNext()->getNext();
    FX::FXTreeItem* walk = cameras->getFirst()->getNext()->getNext();
    auto play = [&] {
        f.window->sceneTree->killSelection(false);
        f.window->sceneTree->selectItem(walk, false);
        return f.window->handle(f.window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_GOTO_FOLLOW), nullptr);
    };
    HeldPlayback ticks(f.window);
    {
        // Started from the item's menu, as a person starts it: a right press on it.
        bool chosen = false;
        ModalSteps menu({[&](FX::FXWindow* pane) {
            for (FX::FXWindow* c = pane->getFirst(); c; c = c->getNext())
                if (auto* entry = dynamic_cast<FX::FXMenuCommand*>(c))
                    if (entry->getText() == "Go-to/Follow" && entry->isEnabled())
                        chosen = ModalSteps::choose(pane, "Go-to/Follow");
            if (chosen) ticks.hold();
            if (!chosen) ModalSteps::end(pane, false);
        }});
        FX::FXTreeList* tree = f.window->sceneTree;
        tree->makeItemVisible(walk);
        settle();
        const int y = gui_input::row_y(tree, 60, [&](int x, int y) { return tree->getItemAt(x, y) == walk; });
        ASSERT_GE(y, 0);
        gui_input::click(tree, 60, y + 2, Button3);
        ASSERT_TRUE(pump_until([&] { return menu.done(); })) << "no menu";
        ASSERT_TRUE(chosen) << "no Go-to/Follow entry enabled";
    }
    EXPECT_TRUE(walkthroughPlaying);
    EXPECT_TRUE(IsApplicationBusy());
    EXPECT_TRUE(f.window->viewer->IsLocked());
    EXPECT_TRUE(scene->activeCamera == scene->cameras[2]);
    // Edits are refused meanwhile, saying why.
    for (FX::FXSelector id : {dMainFrame::ID_WALKTHROUGH_ANIMATION, dMainFrame::ID_INSERT_CAMERA}) {
        long result = -1;
        EXPECT_NE(refusal_of(f.window, id, result).find("has to wait: a walkthrough is playing (Escape stops it)."),
                  std::string::npos)
            << id;
        EXPECT_EQ(result, 0) << id;
    }
    EXPECT_TRUE(walkthroughPlaying) << "the playback ended while its ticks were held";
    ticks.release();
    EXPECT_TRUE(pump_until([] { return !walkthroughPlaying; })) << "the playback did not end";
    EXPECT_FALSE(f.window->viewer->IsLocked());
    EXPECT_GT(walkthroughTime, 1.0f);
    // The camera active before the playback is active again: F5 offers it, and asks
    // for no picture file as a walkthrough's render would.
    EXPECT_TRUE(scene->activeCamera == scene->cameras[1]) << "the walkthrough stayed the active camera";
    {
        std::string offered;
        ModalSteps render({[&](FX::FXWindow* w) {
            auto* dialog = dynamic_cast<dCameraSelection*>(w);
            ASSERT_NE(dialog, nullptr) << ModalSteps::title(w);
            offered = dialog->cameraCombo->getText().text();
            ModalSteps::end(w, false);
        }});
        gui_input::key(f.window, XK_F5);
        ASSERT_TRUE(pump_until([&] { return render.done(); })) << "F5 opened no dialog";
        EXPECT_EQ(render.unexpected, 0);
        EXPECT_EQ(offered, "Side");
    }

    // Escape ends it early, from the viewer or wherever the focus is.
    ASSERT_EQ(play(), 1);
    FX::FXEvent key{};  // no stray modifier state: the fields are otherwise left unset
    key.code = KEY_Escape;
    f.window->viewer->handle(f.window->viewer, FXSEL(FX::SEL_KEYPRESS, 0), &key);
    EXPECT_FALSE(walkthroughPlaying);
    EXPECT_TRUE(pump_until([&] { return !f.window->viewer->IsLocked(); })) << "the viewer stayed locked";
    EXPECT_LT(walkthroughTime, 1.0f);
    ASSERT_EQ(play(), 1);
    ticks.hold();
    f.window->sceneTree->setFocus();
    settle();
    ASSERT_TRUE(f.window->sceneTree->hasFocus());
    ASSERT_TRUE(walkthroughPlaying);
    gui_input::key(f.window, XK_Escape);
    settle();
    EXPECT_FALSE(walkthroughPlaying) << "Escape with the focus in the tree did not stop the playback";
    ticks.release();
    EXPECT_TRUE(pump_until([&] { return !f.window->viewer->IsLocked(); })) << "the viewer stayed locked";
    EXPECT_LT(walkthroughTime, 1.0f);
    EXPECT_TRUE(scene->activeCamera == scene->cameras[1]);
}

// The pixels of a picture file as 8-bit RGB, rows top-down; empty when unreadable.
std::vector<unsigned char> picture_pixels(const std::string& file, unsigned& width, unsigned& height) {
    std::vector<unsigned char> rgb;
    FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(file.c_str(), 0), file.c_str(), 0);
    if (!loaded) return rgb;
    FIBITMAP* image = FreeImage_ConvertTo24Bits(loaded);
    FreeImage_Unload(loaded);
    width = FreeImage_GetWidth(image), height = FreeImage_GetHeight(image);
    for (unsigned y = height; y-- > 0;) {  // FreeImage's row 0 is the bottom row
        const BYTE* line = FreeImage_GetScanLine(image, int(y));
        for (unsigned x = 0; x < width; ++x)
            for (int c : {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE}) rgb.push_back(line[3 * x + c]);
    }
    FreeImage_Unload(image);
    return rgb;
}

// The share of pixels within 3 of each other in every channel (0 for pictures of
// other sizes or none).
double share_alike(const std::string& a, const std::string& b) {
    unsigned wa = 0, ha = 0, wb = 0, hb = 0;
    const std::vector<unsigned char> pa = picture_pixels(a, wa, ha), pb = picture_pixels(b, wb, hb);
    if (pa.empty() || wa != wb || ha != hb) return 0;
    std::size_t alike = 0;
    for (std::size_t i = 0; i < pa.size(); i += 3) {
        bool close = true;
        for (std::size_t c = 0; c < 3; ++c) close = close && std::abs(int(pa[i + c]) - int(pb[i + c])) <= 3;
        alike += close;
    }
    return double(alike) / double(wa * ha);
}

// Render > Start on a walkthrough of three cameras in the box, 2 s at 4 frames a
// second: the file dialog's name numbers the frames, 0 to 8 (a frame on each end of
// the 8 time steps); the first is the still picture of the first node's camera, the
// last that of the last node's, within the sampling noise of the shadows' edges.
TEST(GuiWalkthrough, RenderStartWritesTheFramesNumberedFromTheChosenName) {
    NEED_DISPLAY();
    MainWindowFixture f;
    open_direct_box(*f.window);
    std::string folder = (std::filesystem::temp_directory_path() / "oxel-walk-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(folder.data()));
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    ASSERT_FALSE(scene.activeCamera.empty());
    const x::transform view = static_cast<Oxel::Camera&>(*scene.activeCamera).GetFrameConst();
    const struct {
        const char* name;
        x::vec3 shift;
    } nodes[] = {{"Start", x::vec3(0, 0, 0)}, {"Middle", x::vec3(0.45f, 0.3f, 0.15f)}, {"End", x::vec3(-0.4f, 0.5f, -0.2f)}};
    WalkthroughForm form;
    form.name = x::string("Walk"), form.duration = x::string("2"), form.rate = x::string("4");
    std::vector<Oxel::Handle> cameras;
    for (const auto& node : nodes) {
        Oxel::Handle camera = scene.activeCamera->Clone();
        camera->SetName(x::string(node.name));
        x::transform frame = view;
        frame.origin = frame.origin + node.shift;
        static_cast<Oxel::Camera&>(*camera).SetFrame(frame);
        ASSERT_TRUE(camera->SetParameterByPath(x::string("Resolution"), x::any("32x24"), nullptr));
        scene.cameras.push_back(camera);
        cameras.push_back(camera);
        form.rows.push_back(WalkthroughRowText{x::string(node.name), x::string("Normal")});
    }
    NoBoxes boxes;
    ASSERT_TRUE(BuildWalkthrough(GlobalKernel, form, false, boxes));
    const Oxel::Handle walk = scene.cameras[scene.cameras.size() - 1];
    f.window->RebuildSceneTree();

    auto render = [&](const Oxel::Handle& camera, std::vector<ModalSteps::Step> steps) {
        scene.activeCamera = camera;
        ModalSteps answers(std::move(steps));
        EXPECT_EQ(f.window->handle(f.window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_NOW), nullptr), 1);
        EXPECT_TRUE(answers.done());
        EXPECT_EQ(answers.unexpected, 0) << (answers.seen.empty() ? "" : answers.seen.back());
        EXPECT_TRUE(pump_until([] { return !renderStarted; })) << "the render did not end";
    };
    const std::string chosen = folder + "/walk.png";
    render(walk, {[&](FX::FXWindow* w) {
               auto* files = dynamic_cast<FX::FXFileDialog*>(w);
               ASSERT_TRUE(files);
               files->setFilename(chosen.c_str());
               ModalSteps::end(w, true);
           }});
    std::vector<std::string> written, expected;
    for (const auto& e : std::filesystem::directory_iterator(folder)) written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    for (int k = 0; k <= 8; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "walk_%04d.png", k);
        expected.push_back(name);
    }
    EXPECT_EQ(written, expected);

    // The stills, saved as the window saves a rendered picture.
    for (int end : {0, 2}) {
        render(cameras[std::size_t(end)], {});
        const std::string still = folder + "/still.png";
        const std::string frame = folder + (end == 0 ? "/walk_0000.png" : "/walk_0008.png");
        ASSERT_TRUE(GlobalKernel.SaveImage(x::string(still.c_str()), Oxel::RenderImage, ToneMapColor,
                                           DisplayToneState.reconstructionFilter.load()));
        EXPECT_GE(share_alike(frame, still), 0.99) << frame;
        // Not alike by chance: the other end's frame is another picture.
        EXPECT_LT(share_alike(folder + (end == 0 ? "/walk_0008.png" : "/walk_0000.png"), still), 0.9) << frame;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
