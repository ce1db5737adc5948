/*
 * Drives a two-pane window: the left pane lists the active scene's models, the right pane a
 * library of model objects of its own. Pane and list are joined by position, item i to
 * sceneModels[i] or libraryModels[i], so code that adds or removes on one side has to do the same
 * on the other. FOX messages reach the handlers through the map below, and the handlers pass the
 * work to the editor, ModelCommands or IconBuild. Changes to library entries end in SyncBitmaps,
 * while scene changes are picked up by refreshing from the kernel's active scene. A right click
 * selects under the pointer, builds a fresh menu and runs it modally, and its commands return
 * through the same map.
 */
#include "Interface/materials/workshop/material_library.h"

#include "Interface/common/app_state.h"
#include "Interface/widgets/enter_value.h"
#include "Interface/materials/workshop/icon_build.h"
#include "Interface/widgets/icons.h"
#include "Interface/common/language.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/materials/workshop/model_commands.h"
#include "Interface/widgets/pointer_picking.h"
#include "Interface/common/busy_state.h"
#include "core/kinds/appearance/material.h"
#include "engine/kernel/kernel.h"
#include "modules/materials/model_components.h"
#include "viewer/scene/gl_scene.h"

#include <vector>

// A double click arrives under the pane's own ID and lands in the same handler as the Edit
// command, so both open the editor in one way. A new ID in the header's enum needs a row here too,
// otherwise its message passes on to the map of FXDialogBox.
FXDEFMAP(dMaterialLibrary) dMaterialLibraryMap[] = {
    FXMAPFUNC(FX::SEL_RIGHTBUTTONPRESS, dMaterialLibrary::ID_SCENE_PANE, dMaterialLibrary::onRightBtnPressSceneList),
    FXMAPFUNC(FX::SEL_RIGHTBUTTONPRESS, dMaterialLibrary::ID_LIBRARY_PANE, dMaterialLibrary::onRightBtnPressLibraryList),
    FXMAPFUNC(FX::SEL_DOUBLECLICKED, dMaterialLibrary::ID_SCENE_PANE, dMaterialLibrary::onCmdEditSceneMaterial),
    FXMAPFUNC(FX::SEL_DOUBLECLICKED, dMaterialLibrary::ID_LIBRARY_PANE, dMaterialLibrary::onCmdEditLibraryMaterial),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_EDIT_SCENE, dMaterialLibrary::onCmdEditSceneMaterial),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_EDIT_LIBRARY, dMaterialLibrary::onCmdEditLibraryMaterial),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_SMOOTHING, dMaterialLibrary::onCmdSmoothing),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_RENAME_SCENE, dMaterialLibrary::onCmdRenameSceneMaterial),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_RENAME_LIBRARY, dMaterialLibrary::onCmdRenameLibraryMaterial),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_SEND_TO_LIBRARY, dMaterialLibrary::onCmdSendToLibrary),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_SYNC_BY_NAME, dMaterialLibrary::onCmdSyncByName),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_APPLY_TO_LEFT, dMaterialLibrary::onCmdApplyToLeftPane),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_APPLY_SCENE_TO_VIEWER, dMaterialLibrary::onCmdApplySceneToViewer),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_APPLY_LIBRARY_TO_VIEWER, dMaterialLibrary::onCmdApplyLibraryToViewer),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_REBUILD_SCENE, dMaterialLibrary::onCmdRebuildSceneIcons),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_REBUILD_LIBRARY, dMaterialLibrary::onCmdRebuildLibraryIcons),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_ASSIGN_PREVIEW, dMaterialLibrary::onCmdAssignPreview),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_DELETE_SCENE, dMaterialLibrary::onCmdDeleteSceneMaterial),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_DELETE_LIBRARY, dMaterialLibrary::onCmdDeleteLibraryMaterial),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_VIEW_SCENE, dMaterialLibrary::onCmdToggleSceneView),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_VIEW_LIBRARY, dMaterialLibrary::onCmdToggleLibraryView),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_SELECT_ALL_SCENE, dMaterialLibrary::onCmdSelectAllScene),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_SELECT_ALL_LIBRARY, dMaterialLibrary::onCmdSelectAllLibrary),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_SAVE, dMaterialLibrary::onCmdSave),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_SAVE_AS, dMaterialLibrary::onCmdSaveAs),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_OPEN, dMaterialLibrary::onCmdOpen),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_CLEAR_LIBRARY, dMaterialLibrary::onCmdClearLibrary),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_MERGE_LIBRARY, dMaterialLibrary::onCmdMergeLibrary),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_OUTLINE_NONE, dMaterialLibrary::onCmdOutlineNone),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_OUTLINE_WEAK, dMaterialLibrary::onCmdOutlineWeak),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_OUTLINE_NORMAL, dMaterialLibrary::onCmdOutlineNormal),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialLibrary::ID_OUTLINE_STRONG, dMaterialLibrary::onCmdOutlineStrong),
};

FXIMPLEMENT(dMaterialLibrary, FX::FXDialogBox, dMaterialLibraryMap, ARRAYNUMBER(dMaterialLibraryMap))

namespace {

// Entry numbers for GetLanguageString. Unassigned names count up from the last explicit value, so
// the first run goes from 469 to MWS_DELETE at 495, and inserting a name in the middle would shift
// the texts of the ones after it. Explicit values restart the count after a gap, as MWS_SAVELIB
// does by leaving out 496.
enum : int {
    MWS_TITLE = 469, MWS_SCENE, MWS_CURLIB, MWS_OPEN, MWS_SAVE, MWS_EDIT, MWS_RENAME, MWS_APPLYVW, MWS_REBUILD,
    MWS_SENDLIB, MWS_NAMESYNC, MWS_FLAT, MWS_SMOOTH, MWS_SMOOTHCS, MWS_NONE, MWS_WEAK, MWS_NORMAL, MWS_STRONG,
    MWS_OUTLINE, MWS_LIVIEW, MWS_SELECTALL, MWS_CLEAR, MWS_MERGE, MWS_SAVEAS, MWS_APPLYLEFT, MWS_ASSIGNPRE,
    MWS_DELETE,
    MWS_SAVELIB = 497,
    MWS_QUESAVELIB2 = 501, MWS_CLEARCONT, MWS_QUECLEARCONT,
    MWS_OPENIMG = 512, ERROR_HDRTOPRE,
    MWS_DELLIBMAT = 516, MWS_QDELLIBMAT, MWS_DELSCEMAT, MWS_QDELSCEMAT,
};

const char* text(int entry) { return GetLanguageString(entry); }

// The pictures of the window's own: a grey placeholder with a sunken frame, an open
// folder and a disk.
FX::FXIcon* placeholder_icon(FX::FXApp* app) {
    const int side = IconBuild::icon_side;
    IconPixels pixels = ColorIconPixels(side, side, 192 / 255.0f, 192 / 255.0f, 192 / 255.0f);
    // Each pass sets one pixel on all four edges, dark on the first row and column, light on the
    // last ones. The two mixed corners are written twice: light at i = 0, then dark at i = side -
    // 1, so dark wins there and only the corner (side - 1, side - 1) stays light.
    for (int i = 0; i < side; ++i) {
        pixels.at(i, 0) = pixels.at(0, i) = PackIconPixel(128, 128, 128);
        pixels.at(i, side - 1) = pixels.at(side - 1, i) = PackIconPixel(255, 255, 255);
    }
    return NewIcon(app, std::move(pixels));
}

// Fills a block 12 wide and 10 high, x from 2 to 13 and y from 3 to 12, in a 16 x 16 picture. The
// pixels around it keep what the IconPixels constructor gave them.
FX::FXIcon* button_icon(FX::FXApp* app, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    IconPixels pixels(16, 16);
    for (std::uint32_t y = 3; y < 13; ++y)
        for (std::uint32_t x = 2; x < 14; ++x) pixels.at(x, y) = PackIconPixel(r, g, b);
    return NewIcon(app, std::move(pixels));
}

// The instance name of the model's material; empty without one.
x::string material_name(const Oxel::Model& model) {
    // Two things can be missing, the material itself and its name; both end as an empty string, so
    // callers need no null test. The name is returned by value and stays valid when the material
    // is renamed afterwards.
    const x::string* name = model.material.empty() ? nullptr : model.material->GetNameRefConst();
    return name ? *name : x::string();
}

// The text of a library item. A material named Glass gives "[Glass]"; without a material name the
// model's own name stands in, and with neither the result is "[]". AddLibraryMaterial applies the
// same fallback when it makes an entry, so the two have to stay alike.
x::string library_text(const Oxel::Model& model) {
    x::string name = material_name(model);
    if (name.empty()) {
        const x::string* own = model.GetNameRefConst();
        if (own) name = *own;
    }
    return "[" + name + "]";
}

}  // namespace

// Builds the widgets only; the scene pane stays empty until create() or a refresh fills it. The
// host is kept as a pointer and handed to the editors later, so it has to outlive the window.
dMaterialLibrary::dMaterialLibrary(FX::FXWindow* owner, Oxel::GLScene* glScene, MaterialHost& host)
    : FX::FXDialogBox(owner, text(MWS_TITLE), FX::DECOR_ALL, 150, 50, 830, 550, 0, 0, 10, 10, 4, 4),
      viewer(glScene),
      host_(&host) {
    FX::FXApp* app = getApp();
    // The button icons have to exist before the buttons further down are constructed with them.
    openIcon = button_icon(app, 230, 200, 90);
    saveIcon = button_icon(app, 70, 90, 170);
    blankPreviewIcon = placeholder_icon(app);
    auto* outer = new FX::FXHorizontalFrame(this, FX::LAYOUT_FILL, 0, 0, 0, 0, 2, 2, 2, 2, 0, 0);
    auto* splitter = new FX::FXSplitter(outer, FX::SPLITTER_HORIZONTAL | FX::SPLITTER_TRACKING | FX::LAYOUT_FILL);
    // Both panes share these options. Extended selection is what lets the commands below work on
    // several items at once.
    const FX::FXuint paneOptions = FX::ICONLIST_BIG_ICONS | FX::ICONLIST_COLUMNS | FX::ICONLIST_EXTENDEDSELECT |
                                   FX::LAYOUT_FILL;
    // The left frame starts 410 wide, and the splitter gives the right frame the remaining space.
    auto* left = new FX::FXVerticalFrame(splitter, FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FILL |
                                                       FX::LAYOUT_FIX_WIDTH,
                                         0, 0, 410, 0, 0, 0, 0, 0, 0, 0);
    auto* leftLabel = new FX::FXLabel(left, text(MWS_SCENE), nullptr, FX::ICON_BEFORE_TEXT | FX::LAYOUT_CENTER_X, 0, 0,
                                      0, 0, 2, 2, 2, 2);
    leftLabel->setTextColor(FXRGB(200, 200, 140));
    new FX::FXHorizontalSeparator(left, FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0);
    // The window is the pane's target for messages, and HasPreview also relies on this: it finds
    // the placeholder icon to compare with through getTarget().
    scenePane = new FX::FXIconList(left, this, ID_SCENE_PANE, paneOptions);
    scenePane->setTextColor(FXRGB(255, 255, 255));
    auto* right = new FX::FXVerticalFrame(splitter, FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FILL, 0, 0, 0, 0, 4,
                                          4, 4, 4, 4, 4);
    auto* rightLabel = new FX::FXLabel(right, text(MWS_CURLIB), nullptr, FX::ICON_BEFORE_TEXT | FX::LAYOUT_CENTER_X, 0,
                                       0, 0, 0, 2, 2, 2, 2);
    rightLabel->setTextColor(FXRGB(200, 200, 140));
    new FX::FXHorizontalSeparator(right, FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0);
    auto* buttons = new FX::FXHorizontalFrame(right, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    const FX::FXuint buttonOptions = FX::FRAME_RAISED | FX::FRAME_THICK | FX::ICON_BEFORE_TEXT | FX::LAYOUT_FIX_WIDTH |
                                     FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_X;
    openButton = new FX::FXButton(buttons, text(MWS_OPEN), openIcon, this, ID_OPEN, buttonOptions, 0, 0, 70, 24, 2, 2,
                                  2, 2);
    saveButton = new FX::FXButton(buttons, text(MWS_SAVE), saveIcon, this, ID_SAVE, buttonOptions, 0, 0, 70, 24, 2, 2,
                                  2, 2);
    libraryNameField = new FX::FXTextField(buttons, 22, nullptr, 0,
                                           FX::TEXTFIELD_READONLY | FX::FRAME_SUNKEN | FX::FRAME_THICK |
                                               FX::LAYOUT_CENTER_X | FX::LAYOUT_CENTER_Y,
                                           0, 0, 0, 0, 2, 2, 2, 2);
    libraryPane = new FX::FXIconList(right, this, ID_LIBRARY_PANE, paneOptions);
    libraryPane->setTextColor(FXRGB(255, 255, 255));
}

dMaterialLibrary::~dMaterialLibrary() {
    // Comes first because the menu is a child of this window and may still be running a modal
    // loop, which has to be stopped while both exist.
    close_popup();
    // The items that show the placeholder do not own it.
    delete blankPreviewIcon;
    // FXButton does not free the icon it shows, so these two belong to the window.
    delete openIcon;
    delete saveIcon;
}

void dMaterialLibrary::create() {
    FX::FXDialogBox::create();
    // Items only borrow the placeholder, so the window creates its server-side image itself,
    // before the refresh below puts it on the items.
    blankPreviewIcon->create();
    saveButton->disable();
    // A full refresh and not an appending one, so items added before the window was created are
    // replaced instead of doubled.
    RefreshSceneMaterials(false);
}

// --- the scene pane ---

void dMaterialLibrary::RefreshSceneMaterials(bool append) {
    // Has to be read before sceneModels is replaced, as it is the index of the first new item.
    // With 3 models shown and 5 in the scene now, the append loop at the end adds items 3 and 4
    // and leaves items 0 to 2 with their icons.
    const std::size_t before = sceneModels.size();
    if (!append) scenePane->clearItems(false);
    // The list is read anew from the scene in both modes; `append` only decides what happens to
    // the pane. Without an active scene the list stays empty.
    sceneModels = ModelList();
    const x::iconnector<Oxel::Scene>& scene = GlobalKernel.ActiveScene();
    if (!scene.empty())
        for (const Oxel::Handle& model : scene->models) sceneModels.push_back(x::iconnector_cast<Oxel::Model>(model));
    // The pane was emptied above in this case, which RebuildSceneList needs because it only
    // appends.
    if (!append) {
        RebuildSceneList();
        return;
    }
    for (std::size_t i = before; i < sceneModels.size(); ++i)
        scenePane->appendItem(sceneModels[i].get_or_create()->GetDisplayName().c_str(), blankPreviewIcon);
}

void dMaterialLibrary::RefreshWhenChanged() {
    // Compares the scene with the snapshot by the identity of the handles' blocks, not by name, so
    // a renamed model still counts as the same one.
    const x::iconnector<Oxel::Scene>& scene = GlobalKernel.ActiveScene();
    const std::size_t now = scene.empty() ? 0 : scene->models.size();
    // Length of the common start of both lists. Shown A B C against a scene of A B C D gives 3,
    // the whole snapshot, so D is appended; against A C it gives 1, and the pane is rebuilt.
    std::size_t same = 0;
    while (same < now && same < sceneModels.size() && scene->models[same].block() == sceneModels[same].block()) ++same;
    if (same == sceneModels.size() && same == now) {
        // The same models in the same order may still have new names, so only the texts are set.
        UpdateSceneItemNames(0, int(now));
    } else {
        // Appending is correct only when the whole snapshot is the start of the scene's list. In
        // the other case the pane is rebuilt and its icons go back to the placeholder.
        RefreshSceneMaterials(same == sceneModels.size());
    }
}

// Appends without clearing; on a filled pane it would double the items and break their pairing
// with sceneModels.
void dMaterialLibrary::RebuildSceneList() {
    for (std::size_t i = 0; i < sceneModels.size(); ++i)
        scenePane->appendItem(sceneModels[i].get_or_create()->GetDisplayName().c_str(), blankPreviewIcon);
}

void dMaterialLibrary::UpdateSceneItemNames(int first, int end) {
    // A negative start is raised to 0, and the loop ends at the shortest of `end`, the model list
    // and the pane. With first = -1, end = 10 and 4 models shown, items 0 to 3 are set.
    for (int i = first < 0 ? 0 : first; i < end && i < int(sceneModels.size()) && i < scenePane->getNumItems(); ++i)
        scenePane->setItemText(i, sceneModels[std::size_t(i)].get_or_create()->GetDisplayName().c_str());
}

bool dMaterialLibrary::HasPreview(FX::FXIconList* pane, int item) {
    // The method is static, so the window comes from the pane's target. The cast is unchecked: a
    // pane passed here must have a dMaterialLibrary as its target, or none.
    auto* window = static_cast<dMaterialLibrary*>(pane->getTarget());
    FX::FXIcon* icon = pane->getItemBigIcon(item);
    // The placeholder is recognised by its pointer, not by its pixels. An item with no icon has no
    // preview, and for a pane without a target whatever icon it has counts as one.
    return icon && (!window || icon != window->blankPreviewIcon);
}

// Walks the items and asks for the state of each one; the menus use the result to decide which
// commands are enabled.
int dMaterialLibrary::selected_count(FX::FXIconList* pane) const {
    int n = 0;
    for (int i = 0; i < pane->getNumItems(); ++i) n += pane->isItemSelected(i) ? 1 : 0;
    return n;
}

// Gives the commands handles instead of item positions, so they can work on the models whatever
// the pane shows by then. The loop is limited by both lengths, so an item without a model is
// passed over.
dMaterialLibrary::ModelList dMaterialLibrary::selected_scene_models() {
    ModelList out;
    for (int i = 0; i < scenePane->getNumItems() && i < int(sceneModels.size()); ++i)
        if (scenePane->isItemSelected(i)) {
            sceneModels[std::size_t(i)].get_or_create();
            out.push_back(sceneModels[std::size_t(i)]);
        }
    return out;
}

// --- the editor ---

int dMaterialLibrary::edit(FX::FXIconList* pane, ModelList& models, int index) {
    // Without models the editor is not opened, and the 0 reads as "nothing changed" to the
    // callers.
    if (models.empty()) return 0;
    dMaterialEditor editor(this, pane, dMaterialEditor::material_mode, host_);
    // The current item of an empty or unfocused list can be -1, and a stale one can lie past the
    // end. Both start the editor at the first model: with 5 models, -1 and 7 become 0, while 3
    // stays 3.
    editor.SetModels(models, index < 0 || index >= int(models.size()) ? 0 : index);
    return int(editor.execute(FX::PLACEMENT_SCREEN));
}

long dMaterialLibrary::onCmdEditSceneMaterial(FX::FXObject*, FX::FXSelector, void*) {
    if (IsApplicationBusy()) return 0;
    return edit(scenePane, sceneModels, scenePane->getCurrentItem());
}

long dMaterialLibrary::onCmdEditLibraryMaterial(FX::FXObject*, FX::FXSelector, void*) {
    if (IsApplicationBusy()) return 0;
    const long result = edit(libraryPane, libraryModels, libraryPane->getCurrentItem());
    // A zero result from the dialog leaves the library unmarked, so only an accepted edit reaches
    // SyncBitmaps.
    if (result) SyncBitmaps();
    return result;
}

void dMaterialLibrary::EditSceneMaterial(const x::iconnector<Oxel::Model>& model) {
    if (IsApplicationBusy()) return;
    int index = 0;
    // Stops at the first handle with the same block; if none matches, index keeps its initial 0.
    for (std::size_t i = 0; i < sceneModels.size(); ++i)
        if (sceneModels[i].block() == model.block()) {
            index = int(i);
            break;
        }
    edit(scenePane, sceneModels, index);
}

void EditModelMaterials(FX::FXWindow* owner, MaterialHost& host, const x::iconnector<Oxel::Model>& model,
                        const x::array<x::iconnector<Oxel::Model>>& models) {
    if (IsApplicationBusy()) return;
    // No icon list is passed, unlike in dMaterialLibrary::edit, because this function can be
    // called with no workshop pane involved.
    dMaterialEditor editor(owner, nullptr, dMaterialEditor::material_mode, &host);
    for (std::size_t i = 0; i < models.size(); ++i)
        if (models[i].block() == model.block()) {
            // The models have to be set before execute(), which returns only when the dialog is
            // closed.
            editor.SetModels(models, int(i));
            editor.execute(FX::PLACEMENT_SCREEN);
            return;
        }
    // Reached only when the model is not in the given list; a list of one then lets the editor run
    // the same way.
    x::array<x::iconnector<Oxel::Model>> alone;
    alone.push_back(model);
    editor.SetModels(alone, 0);
    editor.execute(FX::PLACEMENT_SCREEN);
}

// --- renaming ---

long dMaterialLibrary::onCmdRenameSceneMaterial(FX::FXObject*, FX::FXSelector, void*) {
    const int a = scenePane->getCurrentItem();
    // Covers a busy application, no current item (-1) and an item with no model behind it.
    if (IsApplicationBusy() || a < 0 || a >= int(sceneModels.size())) return 0;
    Oxel::Model& model = *sceneModels[std::size_t(a)].get_or_create();
    dEnterValue dialog(this, material_name(model).c_str());
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    // The material is created only after the dialog was accepted, so cancelling leaves a model
    // without a material as it was.
    if (model.material.empty()) model.material = Oxel::Handle::owning(new Oxel::Material);
    model.material->SetName(x::string(dialog.GetValue().text()));
    // Scene items show the model's display name, unlike library items with their bracketed text,
    // so the two rename commands set different texts.
    scenePane->setItemText(a, model.GetDisplayName().c_str());
    return 1;
}

long dMaterialLibrary::onCmdRenameLibraryMaterial(FX::FXObject*, FX::FXSelector, void*) {
    const int a = libraryPane->getCurrentItem();
    if (a < 0 || a >= int(libraryModels.size())) return 0;
    Oxel::Model& model = *libraryModels[std::size_t(a)].get_or_create();
    dEnterValue dialog(this, material_name(model).c_str());
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    if (model.material.empty()) model.material = Oxel::Handle::owning(new Oxel::Material);
    model.material->SetName(x::string(dialog.GetValue().text()));
    libraryPane->setItemText(a, library_text(model).c_str());
    // A new name brings in no other bitmaps, but this call also enables Save.
    SyncBitmaps();
    return 1;
}

// --- icons ---

int dMaterialLibrary::RebuildIcons(FX::FXIconList* pane, const ModelList& models, bool selectedOnly,
                                   bool onlyWithoutPreview) {
    // `chosen` and `items` grow together: items[j] is the pane position of chosen[j]. With items 1
    // and 4 selected, items holds {1, 4}, and the second rendered icon goes to pane item 4.
    ModelList chosen;
    std::vector<int> items;
    for (int i = 0; i < pane->getNumItems() && i < int(models.size()); ++i) {
        if (selectedOnly && !pane->isItemSelected(i)) continue;
        // Combined with selectedOnly this leaves the selected items that still show the
        // placeholder, the case onCmdSendToLibrary asks for.
        if (onlyWithoutPreview && HasPreview(pane, i)) continue;
        x::iconnector<Oxel::Model> model = models[std::size_t(i)];
        model.get_or_create();
        chosen.push_back(model);
        items.push_back(i);
    }
    // Nothing to render, so no build is started and the caller sees 0.
    if (chosen.empty()) return 0;
    IconBuild build(getApp(), chosen);
    // The window is handed over only while it is shown; a hidden one passes null.
    const int rendered = build.Run(shown() ? this : nullptr);
    // The run may render fewer icons than were chosen. The items after the last rendered one then
    // keep the icon they had.
    for (int j = 0; j < rendered && j < int(build.icons.size()); ++j) {
        FX::FXIcon* icon = build.icons[std::size_t(j)];
        // The slot is emptied because the icon now goes to the pane item, which takes ownership,
        // or is deleted below. Left in place, the pointer would have two holders.
        build.icons[std::size_t(j)] = nullptr;
        icon->create();
        // The scene may have been refreshed meanwhile (items removed): an icon whose
        // item is gone is dropped.
        if (items[std::size_t(j)] < pane->getNumItems()) pane->setItemBigIcon(items[std::size_t(j)], icon, true);
        else delete icon;
    }
    // Counts what was rendered, including icons dropped because their item was gone.
    return rendered;
}

long dMaterialLibrary::onCmdRebuildSceneIcons(FX::FXObject*, FX::FXSelector, void*) {
    if (IsApplicationBusy()) return 0;
    // The last two arguments mean selected items only, and also those that already have a preview.
    lastRebuilt = RebuildIcons(scenePane, sceneModels, true, false);
    return 1;
}

long dMaterialLibrary::onCmdRebuildLibraryIcons(FX::FXObject*, FX::FXSelector, void*) {
    if (IsApplicationBusy()) return 0;
    lastRebuilt = RebuildIcons(libraryPane, libraryModels, true, false);
    // When nothing was rendered the library is unchanged, so Save is not enabled for it.
    if (lastRebuilt > 0) SyncBitmaps();
    return 1;
}

// --- library entries ---

void dMaterialLibrary::AddLibraryMaterial(const x::iconnector<Oxel::Model>& source, FX::FXIcon* preview,
                                          bool syncBitmaps) {
    // A handle of its own, because the parameter is const and the model is reached through
    // get_or_create().
    x::iconnector<Oxel::Model> model = source;
    const Oxel::Model& from = *model.get_or_create();
    x::string name = material_name(from);
    if (name.empty() && from.GetNameRefConst()) name = *from.GetNameRefConst();
    const int item = libraryPane->appendItem(("[" + name + "]").c_str());
    // The icon is created here only if it has no server-side image yet and the window already has
    // one. Before that there is nothing to create it for.
    if (preview && !preview->id() && id()) preview->create();
    // The last argument makes the item the owner of the icon, so a caller must not pass one that
    // another item owns or the placeholder.
    libraryPane->setItemBigIcon(item, preview, true);
    // The entry is a new model filled from the source, not the source's handle, so the library
    // does not hold the scene's own model.
    auto entry = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    Oxel::CopyModelComponents(from, *entry.get(), true);
    // The name is stored on the material, so one has to exist even if the source had none.
    if (entry->material.empty()) entry->material = Oxel::Handle::owning(new Oxel::Material);
    // Set after the components are copied, so that the copy cannot replace it. A source with an
    // unnamed material thus gets the model's name in the library.
    entry->material->SetName(name);
    // Together with appendItem above this keeps item and entry at the same index.
    libraryModels.push_back(entry);
    // A caller that adds several entries passes false and calls SyncBitmaps once at the end, as
    // onCmdSendToLibrary does.
    if (syncBitmaps) SyncBitmaps();
}

long dMaterialLibrary::onCmdSendToLibrary(FX::FXObject*, FX::FXSelector, void*) {
    if (IsApplicationBusy()) return 0;
    // Renders first, and only for selected items still without a preview, so the icons copied in
    // the loop below show the materials where rendering succeeded.
    RebuildIcons(scenePane, sceneModels, true, true);
    for (int i = 0; i < scenePane->getNumItems() && i < int(sceneModels.size()); ++i) {
        if (!scenePane->isItemSelected(i)) continue;
        // Each pane's item owns its icon and frees it, so the library item needs a copy; sharing
        // one would free it twice.
        FX::FXIcon* copy = CreateIconFromImage(scenePane->getItemBigIcon(i), getApp());
        copy->create();
        AddLibraryMaterial(sceneModels[std::size_t(i)], copy, false);
    }
    SyncBitmaps();
    return 1;
}

long dMaterialLibrary::AssignPreviewFile(const x::string& file, bool quiet) {
    // Tested before the file is loaded, so an HDR picture gets its own message instead of the
    // general one.
    if (GlobalKernel.IsHighDynamicRangeFile(file)) {
        if (!quiet) FX::FXMessageBox::error(this, FX::MBOX_OK, text(SIMPLE_ERROR), "%s", text(ERROR_HDRTOPRE));
        return 0;
    }
    const int a = libraryPane->getCurrentItem();
    // With no library item current, nothing is loaded and the null icon takes the same error path
    // as a picture that cannot be read.
    FX::FXIcon* icon = a < 0 ? nullptr
                             : LoadIconFromImageFile(GlobalKernel, file, getApp(), IconBuild::icon_side,
                                                     IconBuild::icon_side, true);
    if (!icon) {
        if (!quiet) FX::FXMessageBox::error(this, FX::MBOX_OK, text(SIMPLE_ERROR), "%s", text(ERROR_OPENIMAGE));
        return 0;
    }
    // The item becomes the owner of the loaded icon.
    libraryPane->setItemBigIcon(a, icon, true);
    SyncBitmaps();
    return 1;
}

long dMaterialLibrary::onCmdAssignPreview(FX::FXObject*, FX::FXSelector, void*) {
    FX::FXFileDialog dialog(this, text(MWS_OPENIMG), 0, 0, 0, 500, 300);
    dialog.setPatternList("JPEG Files (*.jpg)\nPNG Files (*.png)\nBMP Files (*.bmp)\nAll Files (*)\n");
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    // The chosen folder is not made the process's current one: relative paths of
    // the scene and the program's data folders keep meaning what they meant.
    return AssignPreviewFile(x::string(dialog.getFilename().text()), false);
}

// --- deleting ---

long dMaterialLibrary::onCmdDeleteSceneMaterial(FX::FXObject*, FX::FXSelector, void*) {
    // Tested before the question is asked, and once more in DeleteSelectedSceneItems, which can
    // also be called directly and runs here only after the box was closed.
    if (IsApplicationBusy()) return 0;
    if (FX::FXMessageBox::question(this, FX::MBOX_YES_NO, text(MWS_DELSCEMAT), "%s", text(MWS_QDELSCEMAT)) !=
        FX::MBOX_CLICKED_YES)
        return 0;
    return DeleteSelectedSceneItems();
}

long dMaterialLibrary::DeleteSelectedSceneItems() {
    if (IsApplicationBusy()) return 0;
    // The models are collected from the pane's selection, so this has to run before the loop below
    // removes the selected items.
    ModelCommands::DeleteSceneModels(GlobalKernel, selected_scene_models());
    // Runs from the end so that a removal does not move items still to be visited. With 1 and 3
    // selected, 3 goes first and 1 keeps its index; going upwards, removing 1 would turn 3 into 2
    // and the index i would skip past it.
    for (int i = scenePane->getNumItems() - 1; i >= 0; --i) {
        if (!scenePane->isItemSelected(i)) continue;
        scenePane->removeItem(i, false);
        // Removing the same index from the list keeps the following items paired with their
        // models.
        if (i < int(sceneModels.size())) sceneModels.erase(std::size_t(i), 1);
    }
    return 1;
}

long dMaterialLibrary::onCmdDeleteLibraryMaterial(FX::FXObject*, FX::FXSelector, void*) {
    if (FX::FXMessageBox::question(this, FX::MBOX_YES_NO, text(MWS_DELLIBMAT), "%s", text(MWS_QDELLIBMAT)) !=
        FX::MBOX_CLICKED_YES)
        return 0;
    return DeleteSelectedLibraryItems();
}

long dMaterialLibrary::DeleteSelectedLibraryItems() {
    bool removed = false;
    // Backwards for the same reason as in the scene pane: indexes below the removed one stay
    // valid.
    for (int i = libraryPane->getNumItems() - 1; i >= 0; --i) {
        if (!libraryPane->isItemSelected(i)) continue;
        libraryPane->removeItem(i, false);
        if (i < int(libraryModels.size())) libraryModels.erase(std::size_t(i), 1);
        removed = true;
    }
    // With no item selected the library is unchanged, and Save keeps its state.
    if (removed) SyncBitmaps();
    return 1;
}

// --- scene commands ---

long dMaterialLibrary::onCmdApplySceneToViewer(FX::FXObject*, FX::FXSelector, void*) {
    const int a = scenePane->getCurrentItem();
    // The viewer may be null, so it is tested before its selection is read.
    if (IsApplicationBusy() || !viewer || a < 0 || a >= int(sceneModels.size())) return 0;
    const Oxel::Model& source = *sceneModels[std::size_t(a)].get_or_create();
    // The targets are the models selected in the viewer, not those selected in the pane; the pane
    // only supplies the source, its current item. With nothing selected in the viewer the loop
    // does nothing and the answer is still 1.
    for (int i = 0; i < viewer->CountSelectedModels(); ++i) {
        x::iconnector<Oxel::Model> target = viewer->GetSelectedModel(i);
        Oxel::CopyModelComponents(source, *target.get_or_create(), true);
    }
    return 1;
}

long dMaterialLibrary::onCmdApplyLibraryToViewer(FX::FXObject*, FX::FXSelector, void*) {
    const int a = libraryPane->getCurrentItem();
    if (IsApplicationBusy() || !viewer || a < 0 || a >= int(libraryModels.size())) return 0;
    // Works like the scene variant above, with the library's current entry as the source.
    const Oxel::Model& source = *libraryModels[std::size_t(a)].get_or_create();
    for (int i = 0; i < viewer->CountSelectedModels(); ++i) {
        x::iconnector<Oxel::Model> target = viewer->GetSelectedModel(i);
        Oxel::CopyModelComponents(source, *target.get_or_create(), true);
    }
    return 1;
}

long dMaterialLibrary::onCmdApplyToLeftPane(FX::FXObject*, FX::FXSelector, void*) {
    const int a = libraryPane->getCurrentItem();
    if (IsApplicationBusy() || a < 0 || a >= int(libraryModels.size())) return 0;
    const Oxel::Model& source = *libraryModels[std::size_t(a)].get_or_create();
    int changed = 0;
    for (int i = 0; i < scenePane->getNumItems() && i < int(sceneModels.size()); ++i) {
        if (!scenePane->isItemSelected(i)) continue;
        // The library preview is reused instead of rendering again, since the target is about to
        // get the same components. Each target gets its own copy because its item will own and
        // free it.
        FX::FXIcon* copy = CreateIconFromImage(libraryPane->getItemBigIcon(a), getApp());
        copy->create();
        scenePane->setItemBigIcon(i, copy, true);
        Oxel::CopyModelComponents(source, *sceneModels[std::size_t(i)].get_or_create(), true);
        ++changed;
    }
    // Answers 1 only if at least one selected scene item was reached.
    return changed > 0;
}

long dMaterialLibrary::onCmdSyncByName(FX::FXObject*, FX::FXSelector, void*) {
    if (IsApplicationBusy()) return 0;
    // Works on the kernel and ignores the selection, which is why its menu entry is enabled even
    // with nothing selected.
    return ModelCommands::SyncByName(GlobalKernel);
}

int dMaterialLibrary::ApplySmoothing(int degrees) {
    // FOX counts nested wait cursors, so each begin needs its matching end; an early return
    // between the two would leave the cursor waiting.
    getApp()->beginWaitCursor();
    const int count = ModelCommands::ApplySmoothing(selected_scene_models(), degrees);
    getApp()->endWaitCursor();
    return count;
}

long dMaterialLibrary::onCmdSmoothing(FX::FXObject* sender, FX::FXSelector, void*) {
    if (IsApplicationBusy() || !sender) return 0;
    // One ID serves the whole smoothing submenu, and the angle travels as the sender's user data,
    // set in BuildSceneMenu. The entry labelled 45 carries 45, the flat entry 0 and the smooth
    // entry 180. A sender with no user data reads as 0.
    const int degrees = int(FX::FXival(static_cast<FX::FXWindow*>(sender)->getUserData()));
    return ApplySmoothing(degrees) > 0;
}

int dMaterialLibrary::SetOutline(float umbra, float penumbraRatio) {
    // The count of models is reduced to 1 or 0, the form in which FOX handlers answer whether they
    // handled a message.
    return ModelCommands::ApplyOutline(GlobalKernel, selected_scene_models(), umbra, penumbraRatio) > 0;
}

long dMaterialLibrary::onCmdOutlineNone(FX::FXObject*, FX::FXSelector, void*) {
    if (IsApplicationBusy()) return 0;
    // Calls the removing command instead of going through SetOutline with a zero width.
    ModelCommands::RemoveOutline(selected_scene_models());
    return 1;
}

long dMaterialLibrary::onCmdOutlineWeak(FX::FXObject*, FX::FXSelector, void*) {
    // The three strengths differ only in the umbra; the penumbra ratio is 1.0 for each.
    return IsApplicationBusy() ? 0 : SetOutline(ModelCommands::outline_weak, 1.0f);
}

long dMaterialLibrary::onCmdOutlineNormal(FX::FXObject*, FX::FXSelector, void*) {
    return IsApplicationBusy() ? 0 : SetOutline(ModelCommands::outline_normal, 1.0f);
}

long dMaterialLibrary::onCmdOutlineStrong(FX::FXObject*, FX::FXSelector, void*) {
    return IsApplicationBusy() ? 0 : SetOutline(ModelCommands::outline_strong, 1.0f);
}

// --- views and selection ---

namespace {

// The panes start with big icons, so the first call switches to mini icons. setListStyle replaces
// the list style as a whole, which is why the columns flag is given again on the way back.
long toggle_view(FX::FXIconList* pane) {
    if (pane->getListStyle() & FX::ICONLIST_MINI_ICONS)
        pane->setListStyle(FX::ICONLIST_BIG_ICONS | FX::ICONLIST_COLUMNS);
    else
        pane->setListStyle(FX::ICONLIST_MINI_ICONS);
    return 1;
}

long select_all(FX::FXIconList* pane) {
    // The second argument suppresses the notification to the target, so selecting many items does
    // not send a message for each.
    for (int i = 0; i < pane->getNumItems(); ++i) pane->selectItem(i, false);
    return 1;
}

}  // namespace

long dMaterialLibrary::onCmdToggleSceneView(FX::FXObject*, FX::FXSelector, void*) { return toggle_view(scenePane); }
long dMaterialLibrary::onCmdToggleLibraryView(FX::FXObject*, FX::FXSelector, void*) {
    return toggle_view(libraryPane);
}
long dMaterialLibrary::onCmdSelectAllScene(FX::FXObject*, FX::FXSelector, void*) { return select_all(scenePane); }
long dMaterialLibrary::onCmdSelectAllLibrary(FX::FXObject*, FX::FXSelector, void*) {
    return select_all(libraryPane);
}

// --- context menus ---

void dMaterialLibrary::close_popup() {
    if (!popupMenu) return;
    // runModalWhileShown may still be running for this menu; its loop has to end before the pane
    // is deleted.
    if (getApp()->getModalWindow() == popupMenu) getApp()->stopModal(popupMenu, 0);
    // The cascades' panes are windows of their own, owned by this window.
    std::vector<FX::FXWindow*> panes;
    // The submenu panes can be reached only through the cascade entries, which go away with the
    // menu, so they are collected before it is deleted.
    for (FX::FXWindow* child = popupMenu->getFirst(); child; child = child->getNext())
        if (auto* cascade = dynamic_cast<FX::FXMenuCascade*>(child)) panes.push_back(cascade->getMenu());
    delete popupMenu;
    // Cleared so that a second call, for example from the destructor, returns at once.
    popupMenu = nullptr;
    // Deleting a cascade does not delete the pane it opens, so without this each right click on
    // the scene pane would leave two panes behind.
    for (FX::FXWindow* pane : panes) delete pane;
}

FX::FXMenuPane* dMaterialLibrary::new_popup() {
    // The old menu is removed here and not when it closes. A menu command therefore still exists
    // while its handler runs, which onCmdSmoothing needs to read the sender's user data.
    close_popup();
    popupMenu = new FX::FXMenuPane(this);
    return popupMenu;
}

namespace {

// Returns the command so that the caller can attach user data, as the smoothing entries do. A
// disabled entry stays visible.
FX::FXMenuCommand* item(FX::FXMenuPane* pane, int entry, FX::FXObject* target, FX::FXSelector id, bool enabled) {
    auto* c = new FX::FXMenuCommand(pane, text(entry), nullptr, target, id);
    if (!enabled) c->disable();
    return c;
}

void show_popup(FX::FXMenuPane* pane, const FX::FXEvent* event) {
    // The menu is built after its owner window was created, so it has to be created by itself
    // before it can pop up.
    pane->create();
    // The popup position is in root window coordinates; without an event the menu opens at 0, 0.
    pane->popup(nullptr, event ? event->root_x : 0, event ? event->root_y : 0);
    // Returns only after the menu has closed, so the right-click handler does not finish before
    // that.
    pane->getApp()->runModalWhileShown(pane);
}

}  // namespace

long dMaterialLibrary::onRightBtnPressLibraryList(FX::FXObject*, FX::FXSelector, void* data) {
    if (IsApplicationBusy()) return 0;
    // Has to come before the menu is built, because the entries are enabled from the selection
    // counts.
    PickIconListItemUnderPointer(libraryPane);
    show_popup(BuildLibraryMenu(), static_cast<const FX::FXEvent*>(data));
    return 1;
}

FX::FXMenuPane* dMaterialLibrary::BuildLibraryMenu() {
    // Both panes are counted, since applying to the left pane needs one selected library entry and
    // at least one selected scene item.
    const int L = selected_count(libraryPane), S = selected_count(scenePane);
    const bool any = libraryPane->getNumItems() > 0;
    FX::FXMenuPane* pane = new_popup();
    // Needs only a non-empty pane, as `edit` falls back to the first item when none is current.
    item(pane, MWS_EDIT, this, ID_EDIT_LIBRARY, any);
    // Rename, the apply commands and Assign Preview work on one current item, so they are enabled
    // for exactly one selected entry.
    item(pane, MWS_RENAME, this, ID_RENAME_LIBRARY, L == 1);
    new FX::FXMenuSeparator(pane);
    // Clear and Merge do not depend on the selection or on the pane having items.
    item(pane, MWS_CLEAR, this, ID_CLEAR_LIBRARY, true);
    item(pane, MWS_MERGE, this, ID_MERGE_LIBRARY, true);
    item(pane, MWS_SAVEAS, this, ID_SAVE_AS, any);
    new FX::FXMenuSeparator(pane);
    item(pane, MWS_APPLYVW, this, ID_APPLY_LIBRARY_TO_VIEWER, L == 1 && viewer && viewer->CountSelectedModels() > 0);
    item(pane, MWS_APPLYLEFT, this, ID_APPLY_TO_LEFT, L == 1 && S > 0);
    item(pane, MWS_REBUILD, this, ID_REBUILD_LIBRARY, L > 0);
    item(pane, MWS_ASSIGNPRE, this, ID_ASSIGN_PREVIEW, L == 1);
    new FX::FXMenuSeparator(pane);
    item(pane, MWS_DELETE, this, ID_DELETE_LIBRARY, L > 0);
    new FX::FXMenuSeparator(pane);
    item(pane, MWS_LIVIEW, this, ID_VIEW_LIBRARY, any);
    item(pane, MWS_SELECTALL, this, ID_SELECT_ALL_LIBRARY, any);
    return pane;
}

long dMaterialLibrary::onRightBtnPressSceneList(FX::FXObject*, FX::FXSelector, void* data) {
    if (IsApplicationBusy()) return 0;
    PickIconListItemUnderPointer(scenePane);
    show_popup(BuildSceneMenu(), static_cast<const FX::FXEvent*>(data));
    return 1;
}

FX::FXMenuPane* dMaterialLibrary::BuildSceneMenu() {
    const int S = selected_count(scenePane);
    const bool any = scenePane->getNumItems() > 0;
    FX::FXMenuPane* pane = new_popup();
    item(pane, MWS_EDIT, this, ID_EDIT_SCENE, any);
    item(pane, MWS_RENAME, this, ID_RENAME_SCENE, S == 1);
    new FX::FXMenuSeparator(pane);
    item(pane, MWS_APPLYVW, this, ID_APPLY_SCENE_TO_VIEWER, S == 1 && viewer && viewer->CountSelectedModels() > 0);
    item(pane, MWS_REBUILD, this, ID_REBUILD_SCENE, S > 0);
    item(pane, MWS_SENDLIB, this, ID_SEND_TO_LIBRARY, S > 0);
    new FX::FXMenuSeparator(pane);
    item(pane, MWS_NAMESYNC, this, ID_SYNC_BY_NAME, true);
    new FX::FXMenuSeparator(pane);
    // Submenu panes are children of this window and not of the menu, so close_popup has to delete
    // them separately.
    auto* smooth = new FX::FXMenuPane(this);
    // The user data is the angle in degrees that onCmdSmoothing reads back; 0 stands for flat.
    item(smooth, MWS_FLAT, this, ID_SMOOTHING, S > 0)->setUserData(reinterpret_cast<void*>(FX::FXival(0)));
    // Gives 18 entries, 5, 10 and so on up to 90.
    for (int angle = 5; angle <= 90; angle += 5) {
        // Built directly and not with `item`, which takes a language entry, while this label is
        // the number itself. The disabling that `item` would do is therefore repeated below.
        auto* c = new FX::FXMenuCommand(smooth, FX::FXStringVal(angle), nullptr, this, ID_SMOOTHING);
        c->setUserData(reinterpret_cast<void*>(FX::FXival(angle)));
        if (S == 0) c->disable();
    }
    // 180 is the largest angle offered, beyond the 90 at which the numbered entries end.
    item(smooth, MWS_SMOOTH, this, ID_SMOOTHING, S > 0)->setUserData(reinterpret_cast<void*>(FX::FXival(180)));
    auto* smoothCascade = new FX::FXMenuCascade(pane, text(MWS_SMOOTHCS), nullptr, smooth);
    if (S == 0) smoothCascade->disable();
    auto* outline = new FX::FXMenuPane(this);
    item(outline, MWS_NONE, this, ID_OUTLINE_NONE, S > 0);
    item(outline, MWS_WEAK, this, ID_OUTLINE_WEAK, S > 0);
    item(outline, MWS_NORMAL, this, ID_OUTLINE_NORMAL, S > 0);
    item(outline, MWS_STRONG, this, ID_OUTLINE_STRONG, S > 0);
    auto* outlineCascade = new FX::FXMenuCascade(pane, text(MWS_OUTLINE), nullptr, outline);
    // With nothing selected both the cascade and its entries are disabled, so the submenu cannot
    // be opened to reach commands with no target.
    if (S == 0) outlineCascade->disable();
    new FX::FXMenuSeparator(pane);
    item(pane, MWS_LIVIEW, this, ID_VIEW_SCENE, any);
    item(pane, MWS_SELECTALL, this, ID_SELECT_ALL_SCENE, any);
    return pane;
}
