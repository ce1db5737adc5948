// "Material Editor" on a display: the two modes' windows and sizes, the records'
// user data, the four ways out reaching one close (which puts the kernel's active
// scene back), a kernel without an active scene, and the scene tree's Edit Material
// opening it on the selected model, but not while a load runs.
#include "Interface/materials/editor/material_editor.h"

#include "Interface/widgets/icons.h"
#include "Interface/common/language.h"
#include "core/image/image.h"
#include "gui_main_window.h"
#include "recording_log.h"

#include <fx.h>
#include <fxkeys.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The program's main window initialises the kernel before any editor can open, and the
// editors' preview scene is built once, on the kernel as it then is: an editor made
// under a bare window would leave a preview without modules to every later test.
struct Owner {
    MainWindowFixture main;
    FX::FXMainWindow& window = *main.window;
};

// Created and laid out at its own size, as execute shows it.
void lay_out(dMaterialEditor& d) {
    d.create();
    d.resize(d.getDefaultWidth(), d.getDefaultHeight());
}

std::string text_of(FX::FXButton* b) { return b ? b->getText().text() : "<none>"; }

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

FX::FXSelector cancel(const std::string&) { return FX::FXDialogBox::ID_CANCEL; }

}  // namespace

TEST(GuiMaterialEditor, MaterialModeWindow) {
    NEED_DISPLAY();
    InitLanguageTable(nullptr);
    Owner owner;
    dMaterialEditor d(&owner.window, nullptr, dMaterialEditor::material_mode);
    lay_out(d);
    EXPECT_EQ(std::string(d.getTitle().text()), "Material Editor");
    EXPECT_EQ(d.upperRow->getHeight(), 636);
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(d.pageScroll[p]->getWidth(), 270);
        EXPECT_EQ(d.pageScroll[p]->getHeight(), 448);
        // Side by side.
        if (p > 0) {
            EXPECT_EQ(d.pageScroll[p]->getX(), d.pageScroll[p - 1]->getX() + 270);
        }
    }
    EXPECT_EQ(d.pageScroll[3]->getWidth(), 540);
    EXPECT_EQ(d.pageScroll[3]->getHeight(), 192);
    EXPECT_EQ(d.previewView->getWidth(), dMaterialEditor::PreviewWidth + 8);
    EXPECT_EQ(text_of(d.undoButton), "Undo Changes");
    EXPECT_EQ(text_of(d.applyButton), "Apply Changes");
    EXPECT_EQ(text_of(d.closeButton), "Close Editor");
    EXPECT_EQ(d.buttonBar->numChildren(), 3);
    EXPECT_EQ(d.rotationSlider->getValue(), 0);
    for (int i = 0; i < dMaterialEditor::icon_count; ++i) EXPECT_NE(d.icons[i], nullptr) << i;
    d.show(FX::PLACEMENT_SCREEN);
    settle();
    screenshot("material_editor");
    // The records: the 300th row of page 2, and a layer row of the second section of page 3.
    std::uint32_t word = 0;
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(AppendRecord(d.rows[2], 2, ParameterRow(), word));
    EXPECT_EQ(word, 2u + 65536u * 299u);
    EXPECT_EQ(UserDataPage(word), 2u);
    EXPECT_EQ(UserDataIndex(word), 299u);
    LayerSection section;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(AppendLayerRow(section, 3, 1, LayerRow(), word));
    EXPECT_EQ(word, 3u + 256u * 2u + 65536u * 1u);
    EXPECT_EQ(UserDataLayer(word), 2u);
    // Without models, Undo and Apply have nothing to load or write.
    EXPECT_EQ(d.handle(d.undoButton, FXSEL(FX::SEL_COMMAND, dMaterialEditor::ID_UNDO), nullptr), 0);
    EXPECT_EQ(d.handle(d.applyButton, FXSEL(FX::SEL_COMMAND, dMaterialEditor::ID_APPLY), nullptr), 0);
}

TEST(GuiMaterialEditor, TextureModeWindow) {
    NEED_DISPLAY();
    InitLanguageTable(nullptr);
    Owner owner;
    dMaterialEditor d(&owner.window, nullptr, dMaterialEditor::texture_mode);
    lay_out(d);
    EXPECT_EQ(std::string(d.getTitle().text()), "Texture Editor");
    EXPECT_EQ(d.upperRow->getHeight(), 360);
    EXPECT_EQ(d.pageScroll[3]->getWidth(), 270);
    EXPECT_EQ(d.pageScroll[3]->getHeight(), 350);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(d.pageScroll[p], nullptr);
    EXPECT_EQ(d.previewView, nullptr);
    EXPECT_EQ(d.materialTree, nullptr);
    EXPECT_EQ(d.spacerRow, nullptr);
    EXPECT_NE(d.textureTree, nullptr);
    EXPECT_EQ(d.buttonBar->numChildren(), 2);
    EXPECT_EQ(text_of(d.applyButton), "Ok");
    EXPECT_EQ(text_of(d.closeButton), "Cancel");
    EXPECT_EQ(d.undoButton, nullptr);
}

// Sends its message to the editor once the editor's modal run has begun.
class WayOut : public FX::FXObject {
    FXDECLARE(WayOut)
public:
    enum { ID_LOOK = 1 };
    WayOut(dMaterialEditor* editor, void (*send)(dMaterialEditor&)) : editor_(editor), send_(send) {
        application()->addTimeout(this, ID_LOOK, 20);
    }
    ~WayOut() override { application()->removeTimeout(this, ID_LOOK); }
    long onLook(FX::FXObject*, FX::FXSelector, void*) {
        if (application()->getModalWindow() == editor_) send_(*editor_);
        else application()->addTimeout(this, ID_LOOK, 20);
        return 1;
    }

protected:
    WayOut() = default;

private:
    dMaterialEditor* editor_ = nullptr;
    void (*send_)(dMaterialEditor&) = nullptr;
};
FXDEFMAP(WayOut) WayOutMap[] = {FXMAPFUNC(FX::SEL_TIMEOUT, WayOut::ID_LOOK, WayOut::onLook)};
FXIMPLEMENT(WayOut, FX::FXObject, WayOutMap, ARRAYNUMBER(WayOutMap))

// Escape, the close box, Close Editor and the dialog's cancel all end in the one
// close: it makes the saved scene active again and, in material mode, accepts (a
// plain dialog's cancel would answer 0).
TEST(GuiMaterialEditor, EveryWayOutReachesTheClose) {
    NEED_DISPLAY();
    InitLanguageTable(nullptr);
    Owner owner;
    const auto saved = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    struct Way {
        const char* name;
        void (*send)(dMaterialEditor&);
    } const ways[] = {
        {"Escape",
         [](dMaterialEditor& d) {
             FX::FXEvent key{};
             key.type = FX::SEL_KEYPRESS;
             key.code = KEY_Escape;
             d.handle(&d, FXSEL(FX::SEL_KEYPRESS, 0), &key);
         }},
        {"close box", [](dMaterialEditor& d) { d.handle(&d, FXSEL(FX::SEL_CLOSE, 0), nullptr); }},
        {"Close Editor or Cancel",
         [](dMaterialEditor& d) { d.handle(d.closeButton, FXSEL(FX::SEL_COMMAND, dMaterialEditor::ID_CLOSE), nullptr); }},
        {"dialog's cancel",
         [](dMaterialEditor& d) { d.handle(&d, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_CANCEL), nullptr); }},
    };
    for (const Way& way : ways) {
        for (std::uint8_t mode : {dMaterialEditor::material_mode, dMaterialEditor::texture_mode}) {
            SCOPED_TRACE(std::string(way.name) + (mode ? ", texture mode" : ", material mode"));
            GlobalKernel.SetActiveScene(saved);
            dMaterialEditor d(&owner.window, nullptr, mode);
            // As the preview makes its own scenes active meanwhile.
            GlobalKernel.SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
            WayOut out(&d, way.send);
            EXPECT_EQ(d.execute(FX::PLACEMENT_SCREEN), mode == dMaterialEditor::material_mode ? 1u : 0u);
            EXPECT_FALSE(d.shown());
            EXPECT_EQ(GlobalKernel.ActiveScene(), saved);
        }
    }
    // Ok in texture mode accepts.
    dMaterialEditor d(&owner.window, nullptr, dMaterialEditor::texture_mode);
    WayOut ok(&d, [](dMaterialEditor& e) {
        e.handle(e.applyButton, FXSEL(FX::SEL_COMMAND, dMaterialEditor::ID_APPLY), nullptr);
    });
    EXPECT_EQ(d.execute(FX::PLACEMENT_SCREEN), 1u);
}

// The option checks show the statics when the window is created and give them back
// at the close; a second editor starts from what the first left.
TEST(GuiMaterialEditor, OptionsAreSharedBetweenEditors) {
    NEED_DISPLAY();
    InitLanguageTable(nullptr);
    Owner owner;
    dMaterialEditor::ModelShapeInPreview = false;
    // A stored scene that is not there: the internal scene is in use, and the
    // button says so.
    dMaterialEditor::MaterialEditorSceneName = "glass/glass";
    {
        dMaterialEditor d(&owner.window, nullptr, dMaterialEditor::material_mode);
        d.create();
        EXPECT_EQ(text_of(d.sceneButton), "Scene: [Internal]");
        EXPECT_STREQ(dMaterialEditor::MaterialEditorSceneName.c_str(), "");
        EXPECT_FALSE(d.optionChecks[3]->getCheck());
        EXPECT_TRUE(d.optionChecks[1]->getCheck());
        d.optionChecks[3]->setCheck(true);
        d.handle(&d, FXSEL(FX::SEL_CLOSE, 0), nullptr);
    }
    EXPECT_TRUE(dMaterialEditor::ModelShapeInPreview);
    dMaterialEditor::MaterialEditorSceneName = "";
    dMaterialEditor d(&owner.window, nullptr, dMaterialEditor::material_mode);
    d.create();
    EXPECT_TRUE(d.optionChecks[3]->getCheck());
    EXPECT_EQ(text_of(d.sceneButton), "Scene: [Internal]");
    dMaterialEditor::ModelShapeInPreview = false;
}

TEST(GuiMaterialEditor, WithoutAnActiveSceneItWarnsOnceAndOpens) {
    NEED_DISPLAY();
    InitLanguageTable(nullptr);
    Owner owner;
    auto* log = new RecordingLog;
    const x::iconnector<x::Log> kept = GlobalKernel.GetLogHandle();
    GlobalKernel.GetLogHandle() = x::iconnector<x::Log>::owning(log);
    GlobalKernel.SetActiveScene({});
    {
        dMaterialEditor d(&owner.window, nullptr, dMaterialEditor::material_mode);
        EXPECT_EQ(count(log->text, "Warning: Active scene is null\n"), 1);
        EXPECT_TRUE(d.savedActiveScene.empty());
        WayOut out(&d, [](dMaterialEditor& e) { e.handle(&e, FXSEL(FX::SEL_CLOSE, 0), nullptr); });
        EXPECT_EQ(d.execute(FX::PLACEMENT_SCREEN), 1u);
    }
    GlobalKernel.GetLogHandle() = kept;
}

// The scene tree's Edit Material opens the editor on the selected model, and is
// refused, saying why, while a load runs.
TEST(GuiMaterialEditor, OpenedFromTheSceneTree) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    const x::iconnector<Oxel::Scene> scene = sphere_scene();
    scene->models[0]->SetName(x::string("Ball"));
    show_scene(&w, scene);
    FX::FXTreeItem* models = w.sceneTree->getFirstItem()->getFirst();
    w.sceneTree->killSelection(false);
    w.sceneTree->selectItem(models->getFirst(), false);
    {
        BoxAnswerer boxes(cancel);
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_EDIT_MATERIAL), nullptr), 1);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].substr(0, 16), "Material Editor|");
    }
    EXPECT_EQ(GlobalKernel.ActiveScene(), scene);
    loadInProgress = true;
    {
        BoxAnswerer boxes(cancel);
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_EDIT_MATERIAL), nullptr), 0);
        // The refusal's box, no editor.
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_NE(boxes.seen[0].find("Edit Material has to wait: a scene is being opened."), std::string::npos)
            << boxes.seen[0];
    }
    loadInProgress = false;
}

// The pane shows, once the background render has ended, what a render of the same
// material on the calling thread gives, tone-mapped and copied the same way; and it
// is not one flat colour (the sphere stands before the floor and the back plane).
TEST(GuiMaterialEditor, PreviewShowsTheRenderedMaterial) {
    NEED_DISPLAY();
    MainWindowFixture f;
    const x::iconnector<Oxel::Scene> scene = sphere_scene();
    show_scene(f.window, scene);
    x::array<x::iconnector<Oxel::Model>> models;
    models.push_back(x::iconnector<Oxel::Model>::from_block(scene->models[0].block()));
    dMaterialEditor d(f.window, nullptr, dMaterialEditor::material_mode);
    d.SetModels(models, 0);
    d.create();
    ASSERT_TRUE(dMaterialEditor::PreviewRunning);
    ASSERT_TRUE(pump_until([] { return !dMaterialEditor::PreviewRunning; })) << "the preview did not end";
    EXPECT_FALSE(dMaterialEditor::PreviewThread.failed);
    const int w = dMaterialEditor::PreviewWidth, h = dMaterialEditor::PreviewHeight;
    ASSERT_EQ(d.previewImage->getWidth(), w);
    std::vector<FX::FXColor> shown(d.previewImage->getData(), d.previewImage->getData() + w * h);

    ASSERT_TRUE(dMaterialEditor::StartMaterialPreview(d.workingModel, true));
    x::float_image oracle = dMaterialEditor::PreviewImage;
    dMaterialEditor::Preview.FilterImage(oracle);
    FX::FXImage expected(application(), nullptr, FX::IMAGE_KEEP | FX::IMAGE_OWNED, w, h);
    FillIconFromFloatImage(&expected, oracle);
    int close = 0, distinct = 0;
    for (int i = 0; i < w * h; ++i) {
        const FX::FXColor a = shown[std::size_t(i)], b = expected.getData()[i];
        const int dr = std::abs(int(FXREDVAL(a)) - int(FXREDVAL(b))), dg = std::abs(int(FXGREENVAL(a)) - int(FXGREENVAL(b))),
                  db = std::abs(int(FXBLUEVAL(a)) - int(FXBLUEVAL(b)));
        if (dr <= 3 && dg <= 3 && db <= 3) ++close;
        if (a != shown[0]) ++distinct;
    }
    EXPECT_GE(close, w * h * 99 / 100);
    EXPECT_GT(distinct, w * h / 10);
    d.show(FX::PLACEMENT_SCREEN);
    settle();
    screenshot("material_editor_preview");
    d.handle(&d, FXSEL(FX::SEL_CLOSE, 0), nullptr);
    EXPECT_EQ(GlobalKernel.ActiveScene(), scene);
}
