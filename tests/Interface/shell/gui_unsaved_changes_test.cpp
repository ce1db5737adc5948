// Nothing the user changed goes without a question: Open, New, Merge, Quit and the
// main window's close box over a scene changed since it was opened or saved ask
// Save / Don't Save / Cancel (Cancel keeps everything, Save writes the file first);
// Quit asks for a library with unsaved changes too; the material editor asks before
// its close drops edits not applied. Nothing asks when nothing changed.
#include "Interface/common/app_state.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/materials/workshop/material_library.h"
#include "engine/scene/scene.h"
#include "gui_main_window.h"
#include "material_editor_fixture.h"
#include "scratch_folder.h"

#include <fx.h>
#include <fxkeys.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// Answers the modal windows as they come: notes each one's title and label texts,
// then runs the next step on it; without a step left, cancels it.
class Answers : public FX::FXObject {
    FXDECLARE(Answers)
public:
    enum { ID_LOOK = 1 };
    using Step = std::function<void(FX::FXTopWindow*)>;
    Answers() { application()->addTimeout(this, ID_LOOK, 50); }
    explicit Answers(std::vector<Step> given) : Answers() { steps = std::move(given); }
    ~Answers() override { application()->removeTimeout(this, ID_LOOK); }
    long onLook(FX::FXObject*, FX::FXSelector, void*) {
        auto* modal = dynamic_cast<FX::FXTopWindow*>(application()->getModalWindow());
        if (modal && modal->shown()) {
            std::string texts;
            labels(modal, texts);
            seen.push_back(std::string(modal->getTitle().text()) + "|" + texts);
            if (next < steps.size()) {
                steps[next++](modal);
            } else if (dynamic_cast<FX::FXMessageBox*>(modal)) {
                modal->handle(this, FXSEL(FX::SEL_COMMAND, FX::FXMessageBox::ID_CLICKED_CANCEL), nullptr);
            } else {
                modal->handle(this, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_CANCEL), nullptr);
            }
        }
        application()->addTimeout(this, ID_LOOK, 50);
        return 1;
    }
    // The titles of the windows seen, in order.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const std::string& s : seen) out.push_back(s.substr(0, s.find('|')));
        return out;
    }
    std::vector<Step> steps;
    std::size_t next = 0;
    std::vector<std::string> seen;

private:
    static void labels(FX::FXWindow* window, std::string& out) {
        for (FX::FXWindow* child = window->getFirst(); child; child = child->getNext()) {
            if (auto* label = dynamic_cast<FX::FXLabel*>(child); label && !dynamic_cast<FX::FXButton*>(child))
                out += label->getText().text();
            labels(child, out);
        }
    }
};

FXDEFMAP(Answers) AnswersMap[] = {FXMAPFUNC(FX::SEL_TIMEOUT, Answers::ID_LOOK, Answers::onLook)};
FXIMPLEMENT(Answers, FX::FXObject, AnswersMap, ARRAYNUMBER(AnswersMap))

// A message box's button, as a click on it sends it.
Answers::Step click(FX::FXSelector button) {
    return [button](FX::FXTopWindow* modal) {
        if (button == FX::FXMessageBox::ID_CLICKED_SAVE) screenshot("save_changes_box");
        modal->handle(modal, FXSEL(FX::SEL_COMMAND, button), nullptr);
    };
}

// A file dialog answered with the file, then Ok.
Answers::Step choose(const std::string& file) {
    return [file](FX::FXTopWindow* modal) {
        auto* dialog = dynamic_cast<FX::FXFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << modal->getTitle().text();
        dialog->setFilename(file.c_str());
        modal->handle(modal, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr);
    };
}

void accept(FX::FXTopWindow* modal) { modal->handle(modal, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr); }

long send(dMainFrame& w, FX::FXSelector type, FX::FXSelector id) { return w.handle(&w, FXSEL(type, id), nullptr); }

// Insert > Omni Light under the name proposed.
long insert_light(dMainFrame& w) {
    Answers answers({accept});
    return send(w, FX::SEL_COMMAND, dMainFrame::ID_INSERT_OMNI_LIGHT);
}

const std::string question = "Save Changes?|The scene \"box\" has changed since it was opened or saved.\n"
                             "Do you want to save it first?";

TEST(GuiUnsavedChanges, OpenNewMergeQuitAndTheCloseBoxAskOverAChangedScene) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    ScratchFolder folder;
    ASSERT_TRUE(w.StartLoading((std::string(OXEL_EXAMPLES) + "/box.qzx").c_str(), false, false));
    wait_for_load();
    ASSERT_TRUE(w.lastOpenSucceeded);
    const x::iconnector<Oxel::Scene> opened = *GlobalKernel.GetActiveSceneHandle();
    const std::size_t lights = opened->lights.size();

    // As opened: Open goes straight to its file dialog, New and Merge ask nothing.
    {
        Answers answers;
        EXPECT_EQ(send(w, FX::SEL_COMMAND, dMainFrame::ID_OPEN), 0);
        EXPECT_EQ(answers.titles(), (std::vector<std::string>{"Open Scene"}));
        EXPECT_EQ(send(w, FX::SEL_COMMAND, dMainFrame::ID_MERGE), 0);
        EXPECT_EQ(answers.titles(), (std::vector<std::string>{"Open Scene", "Open Settings"}));
    }
    EXPECT_FALSE(w.SceneChanged());

    // Insert > Omni Light changes it.
    ASSERT_EQ(insert_light(w), 1);
    ASSERT_EQ(opened->lights.size(), lights + 1);
    EXPECT_TRUE(w.SceneChanged());
    const FX::FXString title = w.getTitle();

    // Cancel (or the box closed) keeps the scene, the window and the crash guard.
    const struct {
        const char* name;
        FX::FXSelector type, id;
        long result;
    } commands[] = {{"Open", FX::SEL_COMMAND, dMainFrame::ID_OPEN, 0},
                    {"New", FX::SEL_COMMAND, dMainFrame::ID_NEW, 0},
                    {"Merge", FX::SEL_COMMAND, dMainFrame::ID_MERGE, 0},
                    {"Quit", FX::SEL_COMMAND, dMainFrame::ID_QUIT, 1},
                    {"close box", FX::SEL_CLOSE, 0, 1}};
    for (const auto& c : commands) {
        Answers answers({click(FX::FXMessageBox::ID_CLICKED_CANCEL)});
        EXPECT_EQ(send(w, c.type, c.id), c.result) << c.name;
        EXPECT_EQ(answers.seen, (std::vector<std::string>{question})) << c.name;
        EXPECT_TRUE(*GlobalKernel.GetActiveSceneHandle() == opened) << c.name;
        EXPECT_EQ(opened->lights.size(), lights + 1) << c.name;
        EXPECT_TRUE(crashSaveArmed) << c.name;
        EXPECT_TRUE(w.shown()) << c.name;
        EXPECT_EQ(w.getTitle(), title) << c.name;
    }

    // Don't Save goes on to the file dialog (cancelled here: nothing opens).
    {
        Answers answers({click(FX::FXMessageBox::ID_CLICKED_NO)});
        EXPECT_EQ(send(w, FX::SEL_COMMAND, dMainFrame::ID_OPEN), 0);
        EXPECT_EQ(answers.titles(), (std::vector<std::string>{"Save Changes?", "Open Scene"}));
        EXPECT_TRUE(*GlobalKernel.GetActiveSceneHandle() == opened);
    }
    // Save with the save dialog cancelled keeps everything too.
    {
        Answers answers({click(FX::FXMessageBox::ID_CLICKED_SAVE)});
        EXPECT_EQ(send(w, FX::SEL_COMMAND, dMainFrame::ID_NEW), 0);
        EXPECT_EQ(answers.titles(), (std::vector<std::string>{"Save Changes?", "Save Scene"}));
        EXPECT_TRUE(*GlobalKernel.GetActiveSceneHandle() == opened);
    }
    // Save writes the scene first; then New makes the new one.
    const std::string file = folder / "lit.qzx";
    {
        Answers answers({click(FX::FXMessageBox::ID_CLICKED_SAVE), choose(file)});
        EXPECT_EQ(send(w, FX::SEL_COMMAND, dMainFrame::ID_NEW), 1);
        EXPECT_EQ(answers.titles(), (std::vector<std::string>{"Save Changes?", "Save Scene"}));
    }
    struct stat st;
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_FALSE(*GlobalKernel.GetActiveSceneHandle() == opened);
    EXPECT_STREQ(w.getTitle().text(), "My Scene - Quarimond 2008 Tarn Edition");
    EXPECT_FALSE(w.SceneChanged());
    // The saved file holds the light the scene gained.
    ASSERT_TRUE(w.StartLoading(file.c_str(), false, false));
    wait_for_load();
    EXPECT_EQ(GlobalKernel.ActiveScene()->lights.size(), lights + 1);
    EXPECT_FALSE(w.SceneChanged());

    // Saved, then changed and saved again: nothing to ask.
    ASSERT_EQ(insert_light(w), 1);
    EXPECT_TRUE(w.SceneChanged());
    ASSERT_EQ(w.SaveSceneAs(file.c_str(), 0), 1);
    EXPECT_FALSE(w.SceneChanged());

    // A library with unsaved changes: Quit asks for it after the scene, and Cancel
    // keeps it.
    dMaterialLibrary& library = *w.materialLibrary;
    library.libraryNameField->setText("unsaved");
    library.saveButton->enable();
    {
        Answers answers({click(FX::FXMessageBox::ID_CLICKED_CANCEL)});
        EXPECT_EQ(send(w, FX::SEL_COMMAND, dMainFrame::ID_QUIT), 1);
        ASSERT_EQ(answers.seen.size(), 1u);
        EXPECT_EQ(answers.seen[0], "Save Library|The material library \"unsaved\" has unsaved changes.\n"
                                   "Do you want to save it first?");
        EXPECT_TRUE(crashSaveArmed);
        EXPECT_TRUE(library.saveButton->isEnabled());
    }
    library.saveButton->disable();
    // Nothing unsaved: the close box quits at once, asking nothing.
    {
        Answers answers;
        EXPECT_EQ(send(w, FX::SEL_CLOSE, 0), 1);
        EXPECT_TRUE(answers.seen.empty());
        EXPECT_FALSE(crashSaveArmed);
    }
    crashSaveArmed = true;
}

// The editor's close over edits of the working copy that were not applied asks
// first: Cancel keeps the editor open with the edits, No drops them, Yes applies
// them. An editor with nothing edited closes without a question.
TEST(GuiUnsavedChanges, TheMaterialEditorAsksBeforeItsCloseDropsEdits) {
    NEED_DISPLAY();
    EditorFixture e;
    auto close_box = [](dMaterialEditor& d) { d.handle(&d, FXSEL(FX::SEL_CLOSE, 0), nullptr); };
    auto escape = [](dMaterialEditor& d) {
        FX::FXEvent key{};
        key.type = FX::SEL_KEYPRESS;
        key.code = KEY_Escape;
        d.handle(&d, FXSEL(FX::SEL_KEYPRESS, 0), &key);
    };
    const struct {
        const char* name;
        std::function<void(dMaterialEditor&)> close;
        FX::FXSelector answer;
        bool closed;
        float shininess;  // the scene model's afterwards
    } rows[] = {{"Escape, Cancel", escape, FX::FXMessageBox::ID_CLICKED_CANCEL, false, 10.0f},
                {"close box, No", close_box, FX::FXMessageBox::ID_CLICKED_NO, true, 10.0f},
                {"close box, Yes", close_box, FX::FXMessageBox::ID_CLICKED_YES, true, 77.0f}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModelList models;
        models.push_back(model_with(named_whitted("Red", 10.0f)));
        dMaterialEditor& d = e.open(models);
        d.show(FX::PLACEMENT_SCREEN);
        d.handle(nullptr, FXSEL(FX::SEL_COMMAND, dMaterialEditor::ID_MODEL), nullptr);
        EXPECT_FALSE(d.HasUnappliedEdits());
        ASSERT_TRUE(d.workingMaterial->SetParameterByPath(x::string("Shininess"), x::any(77.0f), nullptr));
        EXPECT_TRUE(d.HasUnappliedEdits());
        {
            Answers answers({click(row.answer)});
            row.close(d);
            ASSERT_EQ(answers.seen.size(), 1u);
            EXPECT_EQ(answers.seen[0], "Apply Changes?|The material has changes that were not applied.\n"
                                       "Do you want to apply them before closing?");
        }
        EXPECT_EQ(d.shown(), !row.closed);
        EXPECT_EQ(real_of(models[0]->material, "Shininess"), row.shininess);
        if (!row.closed) {
            EXPECT_FLOAT_EQ(real_of(d.workingMaterial, "Shininess"), 77.0f) << "the edit stays";
            Answers answers({click(FX::FXMessageBox::ID_CLICKED_NO)});
            close_box(d);
            EXPECT_FALSE(d.shown());
        }
        delete e.editor;
        e.editor = nullptr;
    }
    // Nothing edited: no question.
    ModelList models;
    models.push_back(model_with(named_whitted("Red", 10.0f)));
    dMaterialEditor& d = e.open(models);
    d.show(FX::PLACEMENT_SCREEN);
    d.handle(nullptr, FXSEL(FX::SEL_COMMAND, dMaterialEditor::ID_MODEL), nullptr);
    Answers answers;
    close_box(d);
    EXPECT_TRUE(answers.seen.empty());
    EXPECT_FALSE(d.shown());
}

}  // namespace
