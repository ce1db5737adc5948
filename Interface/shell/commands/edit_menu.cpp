// The main window's Edit menu: the viewer's undo and redo, named by their newest
// steps, and its structural edits of the selection.
#include "Interface/scene/gl_viewer.h"
#include "Interface/common/language.h"
#include "Interface/shell/main_window.h"

void dMainFrame::BuildEditMenu() {
    editMenu = new FX::FXMenuPane(this);
    undoCommand = new FX::FXMenuCommand(editMenu, FX::FXString(GetLanguageString(TIP_UNDO)) + "\tCtrl-Z", nullptr,
                                        viewer, GLQViewer::ID_UNDO);
    redoCommand = new FX::FXMenuCommand(editMenu, FX::FXString(GetLanguageString(TIP_REDO)) + "\tCtrl-Y", nullptr,
                                        viewer, GLQViewer::ID_REDO);
    new FX::FXMenuSeparator(editMenu);
    // Delete and Insert are the viewer's keys: shown, not made accelerators of the
    // window (Delete in the scene tree is the tree's).
    const struct {
        int text, id;
        const char* key;
    } entries[] = {{TRCM_DELETE, GLQViewer::ID_DELETE, "Del"},
                   {MENU_DUPLICATE, GLQViewer::ID_DUPLICATE, "Ins"},
                   {TRCM_GROUP, GLQViewer::ID_GROUP, ""},
                   {TRCM_UNGROUP, GLQViewer::ID_UNGROUP, ""}};
    for (const auto& entry : entries)
        (new FX::FXMenuCommand(editMenu, GetLanguageString(entry.text), nullptr, viewer, FX::FXSelector(entry.id)))
            ->setAccelText(entry.key);
    new FX::FXMenuTitle(menuBar, GetLanguageString(MENU_EDIT), nullptr, editMenu);
}

void dMainFrame::UpdateUndoRedoLabels() {
    if (!viewer || !undoCommand || !redoCommand) return;
    const x::string undo = UndoStep::GetDescription(viewer->GetLastUndoRecord());
    const x::string redo = UndoStep::GetRedoDescription(viewer->GetLastRedoRecord());
    undoCommand->setText(undo.empty() ? GetLanguageString(TIP_UNDO) : undo.c_str());
    redoCommand->setText(redo.empty() ? GetLanguageString(TIP_REDO) : redo.c_str());
    // The keys stay beside the step's name.
    undoCommand->setAccelText("Ctrl-Z");
    redoCommand->setAccelText("Ctrl-Y");
}
