/*
 * Shows a scene's lights, cameras and global settings on three tabbed pages whose rows are built
 * from the parameters each object reports. The first create() fills the pages; every row or
 * channel block leaves a record in its page's array, and the input widgets carry the page and
 * index that lead an event back to it. Handlers write to the shown object at once and then bring
 * the row's other widgets in line, while Ok alone calls Commit. Rebuilding a page drops its
 * widgets and records together. The console log stays silenced from the first create() until Ok,
 * Cancel or the destructor.
 */
#include "Interface/scene/scene_settings.h"

#include "Interface/common/app_state.h"
#include "Interface/materials/bitmap_selection.h"
#include "Interface/common/console_log.h"
#include "Interface/widgets/dialog_icons.h"
#include "Interface/widgets/enter_value.h"
#include "Interface/widgets/fit_texts.h"
#include "Interface/widgets/focus_combo_box.h"
#include "Interface/widgets/icons.h"
#include "Interface/common/language.h"
#include "Interface/widgets/sheet_rows.h"
#include "Interface/widgets/sheet_swatches.h"

#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/texture_layers.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/registry/texture_stack.h"
#include "engine/scene/light.h"
#include "modules/textures/layer_editing.h"

#include <algorithm>
#include <cstdint>

// Dials and their text fields send SEL_CHANGED during an edit and SEL_COMMAND at its end, so both
// are mapped. The light and camera buttons share handlers, which tell them apart by the selector's
// id. SEL_CLOSE leads to onCmdCancel, so closing the window also turns the console log on again.
FXDEFMAP(dSceneSettings) dSceneSettingsMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_LIGHT, dSceneSettings::onCmdLight),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_CAMERA, dSceneSettings::onCmdCamera),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_RENAME_LIGHT, dSceneSettings::onCmdRename),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_REMOVE_LIGHT, dSceneSettings::onCmdRemove),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_REMOVE_ALL_LIGHTS, dSceneSettings::onCmdRemoveAll),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_RENAME_CAMERA, dSceneSettings::onCmdRename),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_REMOVE_CAMERA, dSceneSettings::onCmdRemove),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_REMOVE_ALL_CAMERAS, dSceneSettings::onCmdRemoveAll),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_SETTINGS_OK, dSceneSettings::onCmdOk),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_SETTINGS_CANCEL, dSceneSettings::onCmdCancel),
    FXMAPFUNC(FX::SEL_CLOSE, 0, dSceneSettings::onCmdCancel),
    FXMAPFUNC(FX::SEL_CHANGED, dSceneSettings::ID_REAL_DIAL, dSceneSettings::onChgRealDial),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_REAL_DIAL, dSceneSettings::onChgRealDial),
    FXMAPFUNC(FX::SEL_CHANGED, dSceneSettings::ID_REAL_TEXT, dSceneSettings::onChgRealText),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_REAL_TEXT, dSceneSettings::onChgRealText),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_INTEGER, dSceneSettings::onCmdInteger),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_BOOLEAN, dSceneSettings::onCmdBoolean),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_CHOICE, dSceneSettings::onCmdChoice),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_COLOR_SWATCH, dSceneSettings::onCmdColorSwatch),
    FXMAPFUNC(FX::SEL_CHANGED, dSceneSettings::ID_COLOR_DIAL, dSceneSettings::onChgColorDial),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_COLOR_DIAL, dSceneSettings::onChgColorDial),
    FXMAPFUNC(FX::SEL_CHANGED, dSceneSettings::ID_COLOR_TEXT, dSceneSettings::onChgColorText),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_COLOR_TEXT, dSceneSettings::onChgColorText),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_BROWSE_FILE, dSceneSettings::onCmdBrowseFile),
    FXMAPFUNC(FX::SEL_RIGHTBUTTONPRESS, dSceneSettings::ID_BROWSE_FILE, dSceneSettings::onRightBtnPressBrowseFile),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_TEXTURE, dSceneSettings::onCmdTexture),
    FXMAPFUNC(FX::SEL_CHANGED, dSceneSettings::ID_COLOR_WEIGHT, dSceneSettings::onChgColorWeight),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_COLOR_WEIGHT, dSceneSettings::onCmdColorWeight),
    FXMAPFUNC(FX::SEL_CHANGED, dSceneSettings::ID_COLOR_WEIGHT_TEXT, dSceneSettings::onChgColorWeightText),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_COLOR_WEIGHT_TEXT, dSceneSettings::onChgColorWeightText),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_COLOR_LAYER, dSceneSettings::onCmdColorLayer),
    FXMAPFUNC(FX::SEL_CHANGED, dSceneSettings::ID_TEXTURE_WEIGHT, dSceneSettings::onChgTextureWeight),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_TEXTURE_WEIGHT, dSceneSettings::onCmdTextureWeight),
    FXMAPFUNC(FX::SEL_CHANGED, dSceneSettings::ID_TEXTURE_WEIGHT_TEXT, dSceneSettings::onChgTextureWeightText),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_TEXTURE_WEIGHT_TEXT, dSceneSettings::onChgTextureWeightText),
    FXMAPFUNC(FX::SEL_COMMAND, dSceneSettings::ID_TEXTURE_LAYER, dSceneSettings::onCmdTextureLayer),
};

FXIMPLEMENT(dSceneSettings, FX::FXDialogBox, dSceneSettingsMap, ARRAYNUMBER(dSceneSettingsMap))

namespace {

// The packed number travels as a pointer value and is not an address: RecordOf and BlockOf turn it
// back into page and index. An index still fits after the page's array has grown, where a record's
// address might not.
void* user_data(unsigned page, std::size_t index, unsigned tag) {
    return reinterpret_cast<void*>(std::uintptr_t(RowUserData(page, unsigned(index), tag)));
}

// Every widget of a row finds the row's record through its user data and shows the
// parameter's help.
template <class... Widgets>
void keep_row(x::array<SheetRowRecord>& list, int page, SheetRowRecord record, unsigned tag, const x::string& help,
              Widgets*... widgets) {
    // Taken before the push, so it is the place the record is about to get: on a page with two
    // rows the third one's widgets carry index 2.
    const std::size_t index = list.size();
    ((widgets->setUserData(user_data(unsigned(page), index, tag)), widgets->setTipText(help.c_str())), ...);
    list.push_back(record);
}

// Four pixels less than the 52 of the button in new_swatch, which leaves room for the frame around
// the picture.
constexpr int swatch_side = 48;

// A swatch button owns its icon: the icon goes with the sheet that holds the button.
class SwatchButton : public FX::FXButton {
public:
    using FX::FXButton::FXButton;
    // FXButton does not free the icon it shows, so without this each rebuilt sheet would leak one
    // icon per swatch. The folder button stays a plain FXButton, because its icon is shared and
    // belongs to the dialog.
    ~SwatchButton() override { delete icon; }
};

// The dial works in whole positions from 0 to `maximum`; the handlers turn a position into a value
// with DialValueOf, and the rows turn values back into positions.
FX::FXDial* new_dial(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector id, int width, int maximum) {
    auto* dial = new FX::FXDial(parent, target, id,
                                FX::DIAL_HORIZONTAL | FX::DIAL_HAS_NOTCH | FX::FRAME_SUNKEN | FX::FRAME_THICK |
                                    FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_Y,
                                0, 0, width, 14, 0, 0, 0, 0);
    dial->setRange(0, maximum);
    // One full turn of the dial is 120 positions, so a dial of 0 to 100 crosses its range in less
    // than a turn.
    dial->setRevolutionIncrement(120);
    return dial;
}

// An empty handle stands for a parameter that cannot be read as a pointer. Both callers test for
// it before they use the texture.
x::iconnector<x::BitmapTexture> texture_of(const SheetRowRecord& row) {
    x::any value;
    if (!ReadRowValue(row.object, row.path, x::value_type::pointer, value)) return {};
    return value.get_handle<x::BitmapTexture>();
}

// The icon starts without pixel data at its fixed size. The rows paint it through FillSwatch; a
// channel block without a texture slot leaves it unpainted.
FX::FXButton* new_swatch(FX::FXComposite* parent, FX::FXObject* target, FX::FXSelector id) {
    // Its pixels stay in memory once shown, as every icon of the dialogs keeps them.
    auto* icon = new FX::FXIcon(parent->getApp(), nullptr, 0, FX::IMAGE_OPAQUE | FX::IMAGE_KEEP, swatch_side,
                                swatch_side);
    return new SwatchButton(parent, "", icon, target, id,
                            FX::BUTTON_TOOLBAR | FX::ICON_BELOW_TEXT | FX::FRAME_SUNKEN | FX::LAYOUT_FIX_WIDTH |
                                FX::LAYOUT_FIX_HEIGHT,
                            0, 0, 52, 52, 0, 0, 0, 0);
}

// A dial of 0 to 100 and its text field showing a value.
void show_intensity(FX::FXDial* dial, FX::FXTextField* text, float intensity) {
    // Setting the widgets from code sends no message, so no handler runs and nothing is written to
    // the object.
    dial->setValue(ColorDialPositionOf(intensity));
    text->setText(RealRowText(intensity).c_str());
}

// A combo box without a current item reports -1, which is outside every list; with three entries,
// 0 to 2 are inside.
bool inside(long i, const x::array<Oxel::Handle>& list) { return i >= 0 && std::size_t(i) < list.size(); }

}  // namespace

// Builds just the fixed parts: tabs, list rows and the two buttons. The entries and parameter
// sheets wait for create(). BuildPage numbers the pages by the order of its calls, so lights,
// cameras and global settings must be built in the order of the page_ constants.
dSceneSettings::dSceneSettings(FX::FXWindow* owner, Oxel::Kernel& kernel, const x::array<Oxel::Handle>* lights)
    : FX::FXDialogBox(owner, GetLanguageString(SCS_TITLE), FX::DECOR_TITLE | FX::DECOR_BORDER | FX::DECOR_CLOSE, 0, 0,
                      0, 0, 10, 10, 10, 10, 4, 4),
      copies(kernel, lights), kernel_(&kernel) {
    tickIcon = NewTickIcon(getApp());
    crossIcon = NewCrossIcon(getApp());
    folderIcon = NewFolderIcon(getApp());
    auto* main = new FX::FXVerticalFrame(this, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FILL_X | FX::LAYOUT_CENTER_X, 0, 0,
                                         480, 0, 4, 4, 4, 4, 4, 4);
    tabBook = new FX::FXTabBook(main, this, ID_TABBOOK,
                                FX::PACK_UNIFORM_WIDTH | FX::PACK_UNIFORM_HEIGHT | FX::LAYOUT_FIX_WIDTH |
                                    FX::LAYOUT_FIX_HEIGHT,
                                0, 0, 480, 450, 0, 0, 4, 4);
    FX::FXVerticalFrame* lights_page = BuildPage(GetLanguageString(SCS_LIGHTS));
    BuildListRow(lights_page, lightList, ID_LIGHT);
    FX::FXVerticalFrame* cameras_page = BuildPage(GetLanguageString(SCS_CAMERAS));
    BuildListRow(cameras_page, cameraList, ID_CAMERA);
    // This page gets no list row, since it shows a single object.
    BuildPage(GetLanguageString(SCS_GLOBAL));
    auto* bottom = new FX::FXHorizontalFrame(main, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FILL_X | FX::LAYOUT_CENTER_X, 0,
                                             0, 480, 0, 0, 0, 4, 4, 4, 4);
    const FX::FXuint style = FX::BUTTON_TOOLBAR | FX::FRAME_RAISED | FX::ICON_BEFORE_TEXT | FX::LAYOUT_FIX_WIDTH |
                             FX::LAYOUT_FIX_HEIGHT;
    // The buttons send the dialog's own ids instead of FXDialogBox's, so that the commit and the
    // console log are dealt with before the modal run ends.
    okButton = new FX::FXButton(bottom, GetLanguageString(COM_OK), tickIcon, this, ID_SETTINGS_OK, style, 0, 0, 130,
                                40, 2, 2, 2, 2);
    cancelButton = new FX::FXButton(bottom, GetLanguageString(COM_CANCEL), crossIcon, this, ID_SETTINGS_CANCEL, style,
                                    0, 0, 130, 40, 2, 2, 2, 2);
}

dSceneSettings::~dSceneSettings() {
    // A dialog destroyed without Ok or Cancel must not leave the console silent.
    if (consoleSilenced) EnableConsoleLog();
    // The dialog owns the three icons and the buttons merely borrow them; the folder icon serves
    // all the file rows.
    delete tickIcon;
    delete crossIcon;
    delete folderIcon;
}

FX::FXVerticalFrame* dSceneSettings::BuildPage(const char* title) {
    // A tab book holds two children per page, the tab and its pane, so half the count is the new
    // page's number: 0 children give page 0, 2 give page 1, 4 give page 2.
    const int page = tabBook->numChildren() / 2;
    new FX::FXTabItem(tabBook, title, nullptr, FX::TAB_TOP_NORMAL | FX::ICON_BEFORE_TEXT, 0, 0, 0, 0, 2, 2, 2, 2);
    auto* frame = new FX::FXVerticalFrame(tabBook, FX::FRAME_RAISED | FX::FRAME_THICK, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    scrollWindow[page] =
        new FX::FXScrollWindow(frame, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT, 0, 0, 460, 360);
    // Returned so that the caller can add a list row, which lies below the scroll window because
    // it is created after it.
    return frame;
}

// `list` is a reference to the dialog's own pointer, lightList or cameraList, and is set here for
// the later fill and the handlers.
void dSceneSettings::BuildListRow(FX::FXVerticalFrame* page, FX::FXComboBox*& list, int first_id) {
    new FX::FXHorizontalSeparator(page, FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_X, 0, 0, 0, 0, 1, 1, 0, 0);
    auto* row = new FX::FXHorizontalFrame(page, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    // COMBOBOX_STATIC keeps the text from being typed over; a name is changed through the Rename
    // button.
    list = new dComboBox(row, 24, this, first_id,
                              FX::COMBOBOX_STATIC | FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FIX_WIDTH |
                                  FX::LAYOUT_CENTER_Y,
                              0, 0, 210, 0, 2, 2, 2, 2);
    list->setNumVisible(8);
    // Rename, Remove and Remove All of the lights are 84 to 86, of the cameras 87 to 89.
    const int rename = first_id == ID_LIGHT ? ID_RENAME_LIGHT : ID_RENAME_CAMERA;
    const FX::FXuint style = FX::BUTTON_NORMAL | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT;
    new FX::FXButton(row, GetLanguageString(SCS_RENAME), nullptr, this, rename, style, 0, 0, 60, 20, 2, 2, 2, 2);
    new FX::FXButton(row, GetLanguageString(SCS_REMOVE), nullptr, this, rename + 1, style, 0, 0, 60, 20, 2, 2, 2, 2);
    new FX::FXButton(row, GetLanguageString(SCS_REMOVEALL), nullptr, this, rename + 2, style, 0, 0, 90, 20, 2, 2, 2,
                     2);
}

void dSceneSettings::create() {
    // The windows must be realized first: BuildParameterSheet calls create() on each new content
    // frame, which needs its parent scroll window to exist.
    FX::FXDialogBox::create();
    // The modal run creates the dialog again: the pages are filled once.
    if (filled) return;
    // Set before the filling starts. A second fill would append the entries to both lists again.
    filled = true;
    DisableConsoleLog();
    // Tells the destructor that the log still has to be switched on; Ok and Cancel clear it.
    consoleSilenced = true;
    FillLightsPage();
    FillCamerasPage();
    FillGlobalSettingsPage();
    FitPages();
    // Opens the page of the entry the dialog was asked for. The light wins when both are set:
    // light -1 and camera 2 open the cameras' page, light 0 and camera 2 the lights'. With both at
    // -1 the first tab stays in front.
    if (copies.initialLight != -1)
        tabBook->setCurrent(page_lights);
    else if (copies.initialCamera != -1)
        tabBook->setCurrent(page_cameras);
}

// Runs after the first fill and again after each sheet built with `create`, since a new sheet can
// bring longer texts.
void dSceneSettings::FitPages() {
    // The three pages' panes share the widest one's width, so that each page's
    // scroll bar stands at the page's edge.
    FitToTexts(this);
    int width = 0;
    // Read after FitToTexts, so the widths already allow for the texts. Panes of 460, 500 and 470
    // all become 500.
    for (FX::FXScrollWindow* pane : scrollWindow) width = std::max(width, pane->getWidth());
    for (FX::FXScrollWindow* pane : scrollWindow) pane->setWidth(width);
    // Last, because the window has to hold the panes at their final width.
    FitWindowToTexts(this);
}

// `shown` is the entry whose sheet is opened first. A position outside the list, such as -1, gives
// an empty sheet and no current item.
void dSceneSettings::FillList(FX::FXComboBox* list, SceneSettingsCopies::List which, long shown, int page) {
    x::array<Oxel::Handle>& entries = copies.Entries(which);
    // One item per entry in the same order, so an item's number is also the entry's index. The
    // handlers rely on this when they pass getCurrentItem() on to the copies.
    for (std::size_t i = 0; i < entries.size(); ++i) list->appendItem(entries[i]->GetName().c_str());
    if (inside(shown, entries)) {
        list->setCurrentItem(FX::FXint(shown));
        BuildParameterSheet(entries[shown], page, true, true);
    } else {
        // An empty handle still produces a content frame, just without any groups in it.
        BuildParameterSheet(Oxel::Handle(), page, true, true);
    }
}

void dSceneSettings::FillLightsPage() {
    // FillLights() is evaluated as an argument, so it has finished by the time FillList reads the
    // entries; its result is the position to show first.
    FillList(lightList, SceneSettingsCopies::lights_list, copies.FillLights(), page_lights);
}

void dSceneSettings::FillCamerasPage() {
    FillList(cameraList, SceneSettingsCopies::cameras_list, copies.FillCameras(), page_cameras);
}

void dSceneSettings::FillGlobalSettingsPage() {
    copies.FillGlobalSettings();
    BuildParameterSheet(copies.globalSettings, page_global, true, true);
}

// Turns an object's parameter groups into boxes of rows. `rebuild` drops the page's old sheet
// before anything is added, and `create` realizes the new widgets and fits the pages again. With
// an empty handle the page ends up blank.
void dSceneSettings::BuildParameterSheet(const Oxel::Handle& object, int page, bool rebuild, bool create) {
    if (rebuild) {
        // Deleting the frame deletes the row widgets in it, and the records hold bare pointers to
        // those widgets, so both arrays are emptied in the same step. The lists and buttons that
        // cause a rebuild lie outside this frame, so a handler does not destroy its own sender.
        delete contentFrame[page];
        contentFrame[page] = nullptr;
        rows[page] = x::array<SheetRowRecord>();
        blocks[page] = x::array<ChannelBlockRecord>();
    }
    if (!contentFrame[page])
        contentFrame[page] = new FX::FXVerticalFrame(scrollWindow[page], FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 4, 4);
    if (!object.empty()) {
        Oxel::Object& o = *object;
        // Groups and rows are addressed by number, and the row's path, read further down, is what
        // the Add functions use to reach the value.
        for (int g = 0, groups = o.GetParameterGroupCount(0); g < groups; ++g) {
            auto* box = new FX::FXGroupBox(contentFrame[page], o.GetParameterGroupName(g, 0).c_str(),
                                           FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FIX_WIDTH, 0, 0, 440, 0, 4,
                                           4, 4, 4, 4, 4);
            box->setTextColor(FXRGB(200, 200, 140));
            box->setBorderColor(FXRGB(170, 170, 170));
            auto* frame = new FX::FXVerticalFrame(box, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 0, 0,
                                                  4, 4);
            auto new_grid = [frame](int columns) {
                return new FX::FXMatrix(frame, columns, FX::MATRIX_BY_COLUMNS | FX::LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4,
                                        0, 0, 4, 4);
            };
            // A null grid means that the next value row has to start one, which places it below
            // whatever the frame holds by then.
            FX::FXMatrix* grid = nullptr;
            for (int r = 0, n = o.GetGroupParameterCount(g, 0); r < n; ++r) {
                const int kind = o.GetGroupParameterKind(g, r, 0);
                if (kind == Oxel::row_link || kind == Oxel::row_link_alt) {
                    // AddLinkBlock returns nothing and may decline to draw, so the record count
                    // shows whether a block was added. When none was, the following value rows
                    // carry on in the same grid.
                    const std::size_t before = blocks[page].size();
                    AddLinkBlock(object, page, g, r, frame);
                    // Value rows after a block start a new grid below it.
                    if (blocks[page].size() != before) grid = nullptr;
                    continue;
                }
                // Rows of other kinds get no widgets and no record.
                if (kind != Oxel::row_value && kind != Oxel::row_value_alt) continue;
                // A run of rows that begins with a colour is laid out in two columns.
                const bool grid_made_here = !grid;
                // Three columns are assumed until the row's kind is known.
                if (!grid) grid = new_grid(3);
                const x::string path = o.GetGroupParameterName(g, r, 0);
                Oxel::ValueList choices;
                switch (SheetRowKindOf(o, path, choices)) {
                    case SheetRowKind::choice: AddChoiceRow(object, page, path, choices, grid); break;
                    case SheetRowKind::real: AddRealRow(object, page, path, grid); break;
                    case SheetRowKind::integer: AddIntegerRow(object, page, path, grid); break;
                    case SheetRowKind::boolean: AddBooleanRow(object, page, path, grid); break;
                    case SheetRowKind::color:
                        if (grid_made_here) {
                            // The grid was made for this very row and is still empty, so replacing
                            // it loses nothing. A colour followed by a real gives two columns; a
                            // real followed by a colour keeps the three it began with.
                            delete grid;
                            grid = new_grid(2);
                        }
                        AddColorRow(object, page, path, grid);
                        break;
                    case SheetRowKind::file: AddFileRow(object, page, path, grid); break;
                    case SheetRowKind::bitmap: AddTextureRow(object, page, path, grid); break;
                    default: break;
                }
            }
        }
    }
    if (create) {
        // Widgets added after the dialog's own create() have to be realized by hand. The scroll
        // window then measures its new content before the pages are fitted.
        contentFrame[page]->create();
        scrollWindow[page]->recalc();
        FitPages();
    }
}

// The common cell of the real, integer, boolean and choice rows: a label made from the path, with
// the help as its tip, above whatever the caller adds to the returned frame.
FX::FXVerticalFrame* dSceneSettings::RowCell(FX::FXMatrix* parent, FX::FXuint options, int width,
                                             const x::string& path, const x::string& help, FX::FXuint label_options) {
    auto* cell = new FX::FXVerticalFrame(parent, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FILL_X | options, 0, 0, width, 0,
                                         4, 4, 4, 4, 4, 4);
    auto* label = new FX::FXLabel(cell, RowLabelFromPath(path).c_str(), nullptr,
                                  FX::LAYOUT_CENTER_X | FX::LAYOUT_CENTER_Y | label_options, 0, 0, 0, 0, 2, 2, 2, 2);
    label->setTipText(help.c_str());
    return cell;
}

// A dial and a text field for one number. Both widgets carry the same record index, so an edit of
// either can find and update the other.
void dSceneSettings::AddRealRow(const Oxel::Handle& object, int page, const x::string& path, FX::FXMatrix* parent) {
    const x::string help = object->GetParameterHelp(path, nullptr);
    FX::FXVerticalFrame* cell = RowCell(parent, FX::LAYOUT_FILL_Y, 145, path, help);
    auto* line = new FX::FXHorizontalFrame(cell, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    FX::FXDial* dial = new_dial(line, this, ID_REAL_DIAL, 60, DialMaximum);
    auto* text = new FX::FXTextField(line, 6, this, ID_REAL_TEXT, FX::TEXTFIELD_NORMAL | FX::LAYOUT_CENTER_Y, 0, 0, 0,
                                     0, 2, 2, 2, 2);
    x::any value;
    // When the value cannot be read, the dial stays at its start and the text stays empty, but the
    // row is kept and can still be written to.
    if (ReadRowValue(object, path, x::value_type::real, value)) {
        dial->setValue(DialPositionOf(value.get_real()));
        // The text is made from the value itself, not from the dial's position, which is a whole
        // number and therefore coarser.
        text->setText(RealRowText(value.get_real()).c_str());
    }
    SheetRowRecord record;
    record.object = object;
    record.path = path;
    record.dial = dial;
    record.textField = text;
    keep_row(rows[page], page, record, RowTagValue, help, dial, text);
}

void dSceneSettings::AddIntegerRow(const Oxel::Handle& object, int page, const x::string& path,
                                   FX::FXMatrix* parent) {
    const x::string help = object->GetParameterHelp(path, nullptr);
    FX::FXVerticalFrame* cell = RowCell(parent, FX::LAYOUT_FILL_Y, 145, path, help);
    auto* line = new FX::FXHorizontalFrame(cell, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    auto* spinner = new FX::FXSpinner(line, 4, this, ID_INTEGER,
                                      FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_CENTER_X, 0, 0, 0, 0, 2, 2, 2, 2);
    x::any value;
    // An unreadable value is treated as 0 for the range, and the spinner's value is then left
    // unset.
    const bool known = ReadRowValue(object, path, x::value_type::integer, value);
    // The range holds the parameter's own value: showing a value never changes it.
    const SpinnerRange range = IntegerRowRange(known ? value.get_integer() : 0);
    // The range comes before the value, because the spinner clamps a value to the range it has at
    // that moment.
    spinner->setRange(range.low, range.high);
    if (known) spinner->setValue(value.get_integer());
    SheetRowRecord record;
    record.object = object;
    record.path = path;
    record.spinner = spinner;
    keep_row(rows[page], page, record, RowTagValue, help, spinner);
}

void dSceneSettings::AddBooleanRow(const Oxel::Handle& object, int page, const x::string& path,
                                   FX::FXMatrix* parent) {
    const x::string help = object->GetParameterHelp(path, nullptr);
    FX::FXVerticalFrame* cell = RowCell(parent, 0, 110, path, help);
    auto* check = new FX::FXCheckButton(cell, "", this, ID_BOOLEAN, FX::LAYOUT_CENTER_X | FX::LAYOUT_CENTER_Y, 0, 0,
                                        0, 0, 2, 2, 2, 2);
    x::any value;
    // `false` sends no message, so showing the value does not write it back.
    if (ReadRowValue(object, path, x::value_type::boolean, value)) check->setCheck(value.get_bool(), false);
    SheetRowRecord record;
    record.object = object;
    record.path = path;
    record.checkButton = check;
    keep_row(rows[page], page, record, RowTagBoolean, help, check);
}

// Lists the allowed values as texts, whatever their type; onCmdChoice later writes the chosen
// text.
void dSceneSettings::AddChoiceRow(const Oxel::Handle& object, int page, const x::string& path,
                                  const Oxel::ValueList& choices, FX::FXMatrix* parent) {
    const x::string help = object->GetParameterHelp(path, nullptr);
    FX::FXVerticalFrame* cell = RowCell(parent, FX::LAYOUT_FILL_Y, 150, path, help, FX::LAYOUT_SIDE_BOTTOM);
    auto* combo = new dComboBox(cell, 16, this, ID_CHOICE,
                                     FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_CENTER_X | FX::LAYOUT_CENTER_Y |
                                         FX::LAYOUT_SIDE_BOTTOM,
                                     0, 0, 0, 0, 2, 2, 2, 2);
    combo->setNumVisible(8);
    const Oxel::StringList items = ChoiceRowItems(choices);
    for (std::size_t i = 0; i < items.size(); ++i) combo->appendItem(items[i].c_str());
    x::any value;
    // Read without asking for a particular type, unlike the other value rows, as ChoiceRowText
    // makes the text from the value. The text is set directly instead of by searching the items
    // for a match.
    if (object->GetParameterByPath(path, value, nullptr)) combo->setText(ChoiceRowText(value).c_str());
    else combo->setText("");
    SheetRowRecord record;
    record.object = object;
    record.path = path;
    record.comboBox = combo;
    keep_row(rows[page], page, record, RowTagValue, help, combo);
}

// One brightness control and a swatch for a whole colour: the dial and the text show its
// ColorIntensity, the swatch the colour itself. All three widgets lead to the same record.
void dSceneSettings::AddColorRow(const Oxel::Handle& object, int page, const x::string& path, FX::FXMatrix* parent) {
    const x::string help = object->GetParameterHelp(path, nullptr);
    auto* cell = new FX::FXHorizontalFrame(parent, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 0, 0, 4, 4);
    auto* column = new FX::FXVerticalFrame(cell, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    auto* label = new FX::FXLabel(column, RowLabelFromPath(path).c_str(), nullptr,
                                  FX::LAYOUT_CENTER_X | FX::LAYOUT_CENTER_Y, 0, 0, 0, 0, 2, 2, 2, 2);
    label->setTipText(help.c_str());
    auto* line = new FX::FXHorizontalFrame(column, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4);
    FX::FXDial* dial = new_dial(line, this, ID_COLOR_DIAL, 70, ColorDialMaximum);
    auto* text = new FX::FXTextField(line, 6, this, ID_COLOR_TEXT, FX::TEXTFIELD_NORMAL | FX::LAYOUT_CENTER_Y, 0, 0, 0,
                                     0, 2, 2, 2, 2);
    x::any value;
    // Black stands in for a colour that cannot be read, so the widgets still start in a defined
    // state.
    x::rgb_triple colour{0, 0, 0};
    if (ReadRowValue(object, path, x::value_type::rgb, value)) colour = value.get_rgb();
    show_intensity(dial, text, ColorIntensity(colour));
    FX::FXButton* swatch = new_swatch(cell, this, ID_COLOR_SWATCH);
    FillSwatch(swatch, colour);
    SheetRowRecord record;
    record.object = object;
    record.path = path;
    record.button = swatch;
    record.dial = dial;
    record.textField = text;
    keep_row(rows[page], page, record, RowTagColor, help, dial, text, swatch);
}

// A file name with a folder button. A left click on the button opens the file browser, a right
// click applies the name typed in the field.
void dSceneSettings::AddFileRow(const Oxel::Handle& object, int page, const x::string& path, FX::FXMatrix* parent) {
    const x::string help = object->GetParameterHelp(path, nullptr);
    auto* cell = new FX::FXVerticalFrame(parent, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0,
                                         160, 0, 4, 4, 4, 4, 4, 4);
    auto* label = new FX::FXLabel(cell, RowLabelFromPath(path).c_str(), nullptr,
                                  FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_X, 0, 0, 120, 0, 2, 2, 2, 2);
    label->setTipText(help.c_str());
    auto* line = new FX::FXHorizontalFrame(cell, FX::LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2);
    // The field has no target, so typing here sends the dialog no message and writes nothing to
    // the object.
    auto* text = new FX::FXTextField(line, 6, nullptr, 0,
                                     FX::JUSTIFY_RIGHT | FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FIX_WIDTH |
                                         FX::LAYOUT_CENTER_Y,
                                     0, 0, 130, 0, 2, 2, 2, 2);
    auto* browse = new FX::FXButton(line, "", folderIcon, this, ID_BROWSE_FILE,
                                    FX::FRAME_RAISED | FX::FRAME_SUNKEN | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT |
                                        FX::LAYOUT_CENTER_Y,
                                    0, 0, 18, 18, 0, 0, 0, 0);
    x::any value;
    // The parameter may hold its name as a plain string or as a file value; a value of any other
    // type leaves the field empty.
    if (!object.empty() && object->GetParameterByPath(path, value, nullptr)) {
        if (value.get_type() == x::value_type::string) text->setText(value.get_string().c_str());
        else if (value.get_type() == x::value_type::file) text->setText(value.get_file().c_str());
    }
    SheetRowRecord record;
    record.object = object;
    record.path = path;
    record.button = browse;
    record.textField = text;
    keep_row(rows[page], page, record, RowTagValue, help, text, browse);
}

void dSceneSettings::AddTextureRow(const Oxel::Handle& object, int page, const x::string& path,
                                   FX::FXMatrix* parent) {
    // Filled before any widget exists, because texture_of needs the object and the path from it.
    SheetRowRecord record;
    record.object = object;
    record.path = path;
    const x::iconnector<x::BitmapTexture> texture = texture_of(record);
    // A parameter without a texture gets neither widgets nor a record, so the indexes of the
    // page's rows stay without gaps.
    if (texture.empty()) return;
    auto* cell = new FX::FXHorizontalFrame(parent, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 0, 0, 4, 4);
    new FX::FXLabel(cell, path.c_str(), nullptr, FX::LAYOUT_CENTER_X | FX::LAYOUT_CENTER_Y, 0, 0, 0, 0, 2, 2, 2, 2);
    FX::FXButton* swatch = new_swatch(cell, this, ID_TEXTURE);
    FillSwatch(swatch, *texture);
    record.button = swatch;
    keep_row(rows[page], page, record, RowTagTexture, object->GetParameterHelp(path, nullptr), swatch);
}

// Finds the row of the widget that sent a message, or null when the sender is not a window or its
// numbers fit no record. The pointer leads into the page's array and holds until that array grows
// or is rebuilt, so use it within one event and do not store it.
SheetRowRecord* dSceneSettings::RecordOf(FX::FXObject* sender, unsigned* page_out) {
    auto* window = dynamic_cast<FX::FXWindow*>(sender);
    if (!window) return nullptr;
    // The number was packed from an unsigned, so narrowing it back loses nothing.
    const unsigned data = unsigned(reinterpret_cast<std::uintptr_t>(window->getUserData()));
    const unsigned page = RowPageOf(data), index = RowIndexOf(data);
    if (page >= page_count || index >= rows[page].size()) return nullptr;
    if (page_out) *page_out = page;
    return &rows[page][index];
}

long dSceneSettings::onChgRealDial(FX::FXObject* sender, FX::FXSelector, void*) {
    SheetRowRecord* row = RecordOf(sender);
    if (!row || !row->dial) return 0;
    const float v = DialValueOf(row->dial->getValue());
    // The object is written first: when it refuses the value, the text keeps the old number and
    // the message counts as not handled.
    if (!WriteRowValue(row->object, row->path, x::any(v))) return 0;
    row->textField->setText(RealRowText(v).c_str());
    return 1;
}

// A typed number is taken while it is typed when the whole text is one; on Enter or
// when the field is left, a text that is none gives way to the value in force.
long dSceneSettings::onChgRealText(FX::FXObject* sender, FX::FXSelector selector, void*) {
    SheetRowRecord* row = RecordOf(sender);
    if (!row || !row->textField) return 0;
    float v = 0;
    if (!ReadTypedRealText(row->textField->getText().text(), v)) {
        // While typing goes on, an unfinished text such as a lone minus sign is left in the field.
        // The value in force is read back just for SEL_COMMAND.
        x::any value;
        if (FXSELTYPE(selector) == FX::SEL_COMMAND && ReadRowValue(row->object, row->path, x::value_type::real, value))
            row->textField->setText(RealRowText(value.get_real()).c_str());
        return 1;
    }
    if (!WriteRowValue(row->object, row->path, x::any(v))) return 0;
    // The text is left as typed, so the cursor is not disturbed. Setting the dial sends no
    // message, so its coarser position does not come back to overwrite the typed number.
    row->dial->setValue(DialPositionOf(v));
    return 1;
}

// Repaints the swatch once the object has taken the colour, so after a refusal it still shows the
// stored one. The dial and the text are left to the caller, which knows which of them the user is
// moving.
bool dSceneSettings::WriteColor(SheetRowRecord& row, const x::rgb_triple& colour) {
    if (!WriteRowValue(row.object, row.path, x::any(colour))) return false;
    FillSwatch(row.button, colour);
    return true;
}

long dSceneSettings::onCmdColorSwatch(FX::FXObject* sender, FX::FXSelector, void*) {
    SheetRowRecord* row = RecordOf(sender);
    x::any value;
    if (!row || !row->button || !ReadRowValue(row->object, row->path, x::value_type::rgb, value)) return 0;
    x::rgb_triple colour;
    // Giving up the colour dialog and a refused write end alike: the dial and the text stay as
    // they were.
    if (!PickSwatchColour(this, GetLanguageString(SCS_SELCOLOR), value.get_rgb(), colour) || !WriteColor(*row, colour)) return 0;
    // Called for what it does with row->hue; its result is not needed here. The dial and text
    // handlers pass the same member when they rescale.
    HueToRescale(colour, row->hue);
    show_intensity(row->dial, row->textField, ColorIntensity(colour));
    return 1;
}

// Changes the brightness and keeps the hue. Black on its own has no hue to scale up from, which is
// why the row's remembered one goes into HueToRescale together with the stored colour.
long dSceneSettings::onChgColorDial(FX::FXObject* sender, FX::FXSelector, void*) {
    SheetRowRecord* row = RecordOf(sender);
    x::any value;
    if (!row || !row->dial || !ReadRowValue(row->object, row->path, x::value_type::rgb, value)) return 0;
    const float h = DialValueOf(row->dial->getValue());
    if (!WriteColor(*row, RescaleColor(HueToRescale(value.get_rgb(), row->hue), h))) return 0;
    row->textField->setText(RealRowText(h).c_str());
    return 1;
}

long dSceneSettings::onChgColorText(FX::FXObject* sender, FX::FXSelector selector, void*) {
    SheetRowRecord* row = RecordOf(sender);
    x::any value;
    if (!row || !row->textField || !ReadRowValue(row->object, row->path, x::value_type::rgb, value)) return 0;
    float h = 0;
    // On Enter, or when the field is left, a text that is no number gives way to the intensity of
    // the stored colour; during typing it stays.
    if (!ReadTypedRealText(row->textField->getText().text(), h)) {
        if (FXSELTYPE(selector) == FX::SEL_COMMAND)
            row->textField->setText(RealRowText(ColorIntensity(value.get_rgb())).c_str());
        return 1;
    }
    if (!WriteColor(*row, RescaleColor(HueToRescale(value.get_rgb(), row->hue), h))) return 0;
    // The dial alone follows, for the user is still working in the text field.
    row->dial->setValue(ColorDialPositionOf(h));
    return 1;
}

long dSceneSettings::onCmdBrowseFile(FX::FXObject* sender, FX::FXSelector, void*) {
    SheetRowRecord* row = RecordOf(sender);
    if (!row || !row->textField) return 0;
    FX::FXString chosen;
    // The browser starts from the name in the field, applied or not. Leaving it without a choice
    // changes neither the field nor the object.
    if (!BrowseRowFile(this, row->path.c_str(), row->textField->getText().text(), chosen)) return 0;
    // The result is not looked at: the field shows the chosen name even if the object does not
    // take it.
    WriteRowValue(row->object, row->path, x::any::file(x::string(chosen.text())));
    row->textField->setText(chosen);
    return 1;
}

// A name typed by hand reaches the object through this click, without the file browser.
long dSceneSettings::onRightBtnPressBrowseFile(FX::FXObject* sender, FX::FXSelector, void*) {
    SheetRowRecord* row = RecordOf(sender);
    if (!row || !row->textField) return 0;
    // The typed name is applied; the press is taken whether or not the object accepts it.
    WriteRowValue(row->object, row->path, x::any::file(x::string(row->textField->getText().text())));
    return 1;
}

long dSceneSettings::onCmdTexture(FX::FXObject* sender, FX::FXSelector, void*) {
    SheetRowRecord* row = RecordOf(sender);
    if (!row || !row->button) return 0;
    const x::iconnector<x::BitmapTexture> texture = texture_of(*row);
    if (texture.empty()) return 0;
    // The picker works on this host, so the host is declared first and outlives it.
    KernelBitmapSelectionHost host(*kernel_);
    dBitmapSelection picker(this, nullptr, host);
    // Marks the texture's present images in the picker. They are matched by handle block, so an
    // equal picture held in another block does not count.
    picker.PreselectImages(texture->color.block(), texture->hdr_image.block());
    if (!picker.execute(FX::PLACEMENT_CURSOR)) return 0;
    // The texture shares the chosen entry's images; no choice leaves it without any.
    const Oxel::BitmapInfo& chosen = picker.GetSelectedBitmap();
    // The texture object itself is changed, not the parameter that points to it, so no
    // WriteRowValue follows.
    x::BitmapTexture& t = *texture.get();
    t.color = chosen.color;
    t.alpha = chosen.alpha;
    t.hdr_image = chosen.float_bitmap;
    // Switched off on each choice, whatever it was for the images before.
    t.alpha_channel = false;
    FillSwatch(row->button, t);
    return 1;
}

long dSceneSettings::onCmdInteger(FX::FXObject* sender, FX::FXSelector, void*) {
    SheetRowRecord* row = RecordOf(sender);
    if (!row || !row->spinner) return 0;
    // Returns 0 when the object refuses the number; the spinner is not set back.
    return WriteRowValue(row->object, row->path, x::any(int(row->spinner->getValue()))) ? 1 : 0;
}

long dSceneSettings::onCmdBoolean(FX::FXObject* sender, FX::FXSelector, void*) {
    SheetRowRecord* row = RecordOf(sender);
    if (!row || !row->checkButton) return 0;
    // The check state is a toolkit value with more than two states, so it is compared with FALSE:
    // anything else is written as true.
    return WriteRowValue(row->object, row->path, x::any(row->checkButton->getCheck() != FALSE)) ? 1 : 0;
}

long dSceneSettings::onCmdChoice(FX::FXObject* sender, FX::FXSelector, void*) {
    SheetRowRecord* row = RecordOf(sender);
    if (!row || !row->comboBox) return 0;
    // The choice goes to the object as text, even where the value shown was made from another
    // type.
    return WriteRowValue(row->object, row->path, x::any(row->comboBox->getText().text())) ? 1 : 0;
}

// Replaces the sheet of the list's page with that of entry `i`. A position outside the list blanks
// the page, which Remove and Remove All use once nothing is left.
void dSceneSettings::ShowEntry(SceneSettingsCopies::List which, long i) {
    const int page = which == SceneSettingsCopies::lights_list ? page_lights : page_cameras;
    x::array<Oxel::Handle>& entries = copies.Entries(which);
    BuildParameterSheet(inside(i, entries) ? entries[i] : Oxel::Handle(), page, true, true);
}

// The entry is found by position, so two lights of the same name are not mixed up.
long dSceneSettings::onCmdLight(FX::FXObject*, FX::FXSelector, void*) {
    const long i = lightList->getCurrentItem();
    if (!inside(i, copies.lights)) return 0;
    ShowEntry(SceneSettingsCopies::lights_list, i);
    return 1;
}

long dSceneSettings::onCmdCamera(FX::FXObject*, FX::FXSelector, void*) {
    const long i = cameraList->getCurrentItem();
    if (!inside(i, copies.cameras)) return 0;
    ShowEntry(SceneSettingsCopies::cameras_list, i);
    return 1;
}

long dSceneSettings::onCmdRename(FX::FXObject*, FX::FXSelector selector, void*) {
    // The id decides between the two lists; this handler is mapped for the two Rename ids, so
    // anything but the light's means the cameras.
    const bool lights = FXSELID(selector) == ID_RENAME_LIGHT;
    const SceneSettingsCopies::List which = lights ? SceneSettingsCopies::lights_list : SceneSettingsCopies::cameras_list;
    FX::FXComboBox* list = lights ? lightList : cameraList;
    const long i = list->getCurrentItem();
    x::array<Oxel::Handle>& entries = copies.Entries(which);
    if (!inside(i, entries)) return 0;
    const x::string old_name = entries[i].empty() ? x::string() : entries[i]->GetName();
    dEnterValue name(this, old_name.c_str());
    if (!name.execute(FX::PLACEMENT_CURSOR)) return 0;
    copies.Rename(which, i, x::string(name.GetValue().text()));
    // The name is read back from the entry instead of the input box, so the list shows whatever
    // name Rename left there. The sheet is not rebuilt.
    list->setItemText(FX::FXint(i), entries[i]->GetName().c_str());
    return 1;
}

long dSceneSettings::onCmdRemove(FX::FXObject*, FX::FXSelector selector, void*) {
    const bool lights = FXSELID(selector) == ID_REMOVE_LIGHT;
    const SceneSettingsCopies::List which = lights ? SceneSettingsCopies::lights_list : SceneSettingsCopies::cameras_list;
    FX::FXComboBox* list = lights ? lightList : cameraList;
    const long i = list->getCurrentItem();
    if (!inside(i, copies.Entries(which))) return 0;
    // The result is the entry to show next, counted in the shortened list, and negative when there
    // is none.
    const long shown = copies.Remove(which, i);
    // The combo box must lose its item before `shown` is used on it: until then its numbers still
    // count the removed entry.
    list->removeItem(FX::FXint(i));
    if (shown >= 0) list->setCurrentItem(FX::FXint(shown));
    ShowEntry(which, shown);
    return 1;
}

long dSceneSettings::onCmdRemoveAll(FX::FXObject*, FX::FXSelector selector, void*) {
    const bool lights = FXSELID(selector) == ID_REMOVE_ALL_LIGHTS;
    const SceneSettingsCopies::List which = lights ? SceneSettingsCopies::lights_list : SceneSettingsCopies::cameras_list;
    copies.RemoveAll(which);
    (lights ? lightList : cameraList)->clearItems();
    // With -1 no entry is inside the list, so the page is left with an empty sheet instead of
    // widgets for a removed object.
    ShowEntry(which, -1);
    return 1;
}

long dSceneSettings::onCmdOk(FX::FXObject*, FX::FXSelector, void*) {
    // Commit also receives the current position of both lists, -1 for one without a current item.
    // It runs while the console log is still silent.
    copies.Commit(lightList->getCurrentItem(), cameraList->getCurrentItem());
    EnableConsoleLog();
    // Cleared so that the destructor does not switch the log on a second time.
    consoleSilenced = false;
    // The base class's accept handler ends the modal run with a non-zero result. It comes last,
    // after the commit.
    handle(this, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr);
    return 1;
}

// Ends the run with zero and without Commit. The window's close button comes here too.
long dSceneSettings::onCmdCancel(FX::FXObject*, FX::FXSelector, void*) {
    EnableConsoleLog();
    consoleSilenced = false;
    handle(this, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_CANCEL), nullptr);
    return 1;
}

// The toolkit's factory: an empty dialog on the application's kernel.
dSceneSettings::dSceneSettings() : copies(GlobalKernel, nullptr), kernel_(&GlobalKernel) {}

// --- the layered radiance block ---

namespace {

// The shown colour of a channel: its first colour layer times that layer's intensity
// (black for a channel without one).
x::rgb_triple channel_colour(const x::iconnector<x::texture>* slot) {
    // A colour of (0.5, 0.25, 0) with intensity 2 is shown as (1, 0.5, 0). A null slot is passed
    // on as a null texture and comes out black.
    float c[3], k;
    Oxel::GetColourIntensityOrBlack(slot ? slot->get() : nullptr, c, k);
    return {c[0] * k, c[1] * k, c[2] * k};
}

Oxel::BitmapLayerRecord channel_bitmap(const x::iconnector<x::texture>* slot, float& weight) {
    Oxel::BitmapLayerRecord layer;
    // Set first, so that a channel without a slot reports weight 0 along with its empty layer.
    weight = 0;
    if (slot) Oxel::GetBitmapLayer(slot->get(), layer, weight);
    return layer;
}

// A half of the block: its title above a dial and a text field.
FX::FXVerticalFrame* block_half(FX::FXComposite* cell, const char* title) {
    auto* half = new FX::FXVerticalFrame(cell, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    new FX::FXLabel(half, title, nullptr, FX::LAYOUT_CENTER_X | FX::LAYOUT_CENTER_Y, 0, 0, 0, 0, 2, 2, 2, 2);
    return half;
}

FX::FXTextField* block_text(FX::FXComposite* line, FX::FXObject* target, FX::FXSelector id) {
    return new FX::FXTextField(line, 4, target, id, FX::TEXTFIELD_NORMAL | FX::LAYOUT_CENTER_Y, 0, 0, 0, 0, 2, 2, 2,
                               2);
}

}  // namespace

// Draws the colour and bitmap controls of one link row. It works out which object owns the link,
// the link's number there and the texture slot the handlers will edit, and hands these to
// AddColorOrTextureRow.
void dSceneSettings::AddLinkBlock(const Oxel::Handle& object, int page, int g, int r, FX::FXVerticalFrame* frame) {
    Oxel::Object& o = *object;
    const x::string path = o.GetGroupParameterName(g, r, 0);
    Oxel::Handle child = o.GetChildByPath(path, Oxel::type_any);
    // An unset link gets a plain Object, so its type can be read without a null test. A child that
    // is neither a texture nor of type 0 gets no block.
    if (child.empty()) child = Oxel::Handle::owning(new Oxel::Object);
    const int child_type = child->GetModuleType();
    if (child_type != Oxel::type_texture && child_type != 0) return;
    // The object that owns the link: a light's emittance for a light. A light lists
    // its own two groups before its emittance's.
    Oxel::Handle target = object;
    // These values stay for an owner of any other type. The block is then drawn without a slot:
    // its dials show 0 and its handlers change nothing.
    int link = -1;
    x::iconnector<x::texture>* slot = nullptr;
    switch (o.GetModuleType()) {
        case Oxel::type_material: {
            // A material's group number is used directly as the number of its BRDF texture.
            link = g;
            slot = static_cast<Oxel::Material&>(o).GetBrdfTexture(unsigned(link));
            break;
        }
        case Oxel::type_emittance: {
            auto& e = static_cast<Oxel::Emittance&>(o);
            // An emittance maps its group number to a link number, which need not be the same.
            link = int(e.MapLinkIndex(unsigned(g)));
            slot = e.GetTextureSlot(unsigned(link));
            break;
        }
        case Oxel::type_light: {
            target = static_cast<Oxel::Light&>(o).emittance;
            Oxel::Emittance* e = target.empty() ? nullptr : dynamic_cast<Oxel::Emittance*>(target.get());
            // A light's group 2 is the emittance's group 0 and its group 3 the emittance's group
            // 1, hence the subtraction before the mapping.
            link = int((e ? *e : *x::iconnector<Oxel::Emittance>().get()).MapLinkIndex(unsigned(g - 2)));
            if (e) slot = e->GetTextureSlot(unsigned(link));
            break;
        }
        default: break;
    }
    // A child of type 0 is passed on as an empty link, so the block records a texture link just
    // where there is a texture.
    AddColorOrTextureRow(target, page, child_type == Oxel::type_texture ? child : Oxel::Handle(), slot, frame, link);
}

void dSceneSettings::AddColorOrTextureRow(const Oxel::Handle& object, int page, const Oxel::Handle& textureLink,
                                          x::iconnector<x::texture>* textureSlot, FX::FXVerticalFrame* parent,
                                          int linkIndex) {
    auto* cell = new FX::FXHorizontalFrame(parent, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 0, 0, 4, 4);
    ChannelBlockRecord block;
    // The slot recorded below is a bare pointer obtained from this object, so the handle also
    // keeps the slot's owner alive for as long as the block exists.
    block.object = object;
    block.textureLink = textureLink;
    block.textureSlot = textureSlot;
    block.linkIndex = linkIndex;

    FX::FXVerticalFrame* colour_half = block_half(cell, GetLanguageString(SCS_COLOR));
    auto* line = new FX::FXHorizontalFrame(colour_half, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 4, 4,
                                           4, 4);
    block.colorDial = new_dial(line, this, ID_COLOR_WEIGHT, 100, ColorDialMaximum);
    block.colorText = block_text(line, this, ID_COLOR_WEIGHT_TEXT);
    block.colorButton = new_swatch(cell, this, ID_COLOR_LAYER);
    float intensity = 0;
    // Without a slot the swatch is left unpainted and the intensity stays 0.
    if (textureSlot) {
        const x::rgb_triple shown = channel_colour(textureSlot);
        FillSwatch(block.colorButton, shown);
        intensity = ColorIntensity(shown);
    }
    show_intensity(block.colorDial, block.colorText, intensity);

    // The plus sign stands between the halves because the channel has two layers side by side, a
    // colour and a weighted bitmap.
    new FX::FXLabel(cell, " + ", nullptr, FX::LAYOUT_CENTER_Y, 0, 0, 0, 0, 2, 2, 2, 2);

    FX::FXVerticalFrame* bitmap_half = block_half(cell, GetLanguageString(SCS_TEXTURE));
    line = new FX::FXHorizontalFrame(bitmap_half, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4);
    block.bitmapDial = new_dial(line, this, ID_TEXTURE_WEIGHT, 100, ColorDialMaximum);
    block.bitmapText = block_text(line, this, ID_TEXTURE_WEIGHT_TEXT);
    block.bitmapButton = new_swatch(cell, this, ID_TEXTURE_LAYER);
    float weight = 0;
    // channel_bitmap also sets `weight`, which the dial and the text show next, so this call has
    // to come before them.
    if (textureSlot) FillSwatch(block.bitmapButton, channel_bitmap(textureSlot, weight));
    show_intensity(block.bitmapDial, block.bitmapText, weight);

    const std::size_t index = blocks[page].size();
    // The index counts in `blocks`, not in `rows`. Both kinds of widget use the same packing, so a
    // block's handler must look its sender up with BlockOf; RecordOf would return some unrelated
    // row.
    for (FX::FXWindow* w : std::initializer_list<FX::FXWindow*>{block.colorDial, block.colorText, block.colorButton,
                                                                block.bitmapDial, block.bitmapText, block.bitmapButton})
        w->setUserData(user_data(unsigned(page), index, 0));
    blocks[page].push_back(block);
}

// The counterpart of RecordOf for channel blocks. With `slot` true the caller is about to edit the
// layers: a block without a slot is refused, and the slot is given a texture handle to work on.
// The bitmap picker passes false, so that opening it changes nothing.
ChannelBlockRecord* dSceneSettings::BlockOf(FX::FXObject* sender, bool slot) {
    auto* window = dynamic_cast<FX::FXWindow*>(sender);
    if (!window) return nullptr;
    const unsigned data = unsigned(reinterpret_cast<std::uintptr_t>(window->getUserData()));
    const unsigned page = RowPageOf(data), index = RowIndexOf(data);
    if (page >= page_count || index >= blocks[page].size()) return nullptr;
    ChannelBlockRecord& block = blocks[page][index];
    if (!slot) return &block;
    if (!block.textureSlot) return nullptr;
    Oxel::EnsureTextureHandle(*block.textureSlot);
    return &block;
}

// Called after the slot's layers have changed: it wraps the slot's texture through the kernel's
// linker and gives the wrapper to the owning object as its child.
void dSceneSettings::Relink(ChannelBlockRecord& block) {
    // Unpruned: a layer slid to weight 0 keeps its bitmap for the next move.
    const x::iconnector<Oxel::Texture> wrapped = Oxel::WrapTextureHandle(block.textureSlot, kernel_->GetLinker(), false);
    // An empty owner is replaced by a temporary Object, so the call below needs no null test.
    Oxel::Handle owner = block.object.empty() ? Oxel::Handle::owning(new Oxel::Object) : block.object;
    owner->SetChild(x::string("./Radiance/"), Oxel::Handle(wrapped), Oxel::type_any);
}

bool dSceneSettings::WriteColorLayer(ChannelBlockRecord& block, const x::rgb_triple& c) {
    // The intensity is written as 1 because `c` already contains it: a layer of (0.5, 0.25, 0)
    // times 2 reaches this point as (1, 0.5, 0) and is stored as (1, 0.5, 0) times 1, which shows
    // the same colour.
    if (!Oxel::SetColorLayer(*block.textureSlot, x::shading_color(c.red, c.green, c.blue), 1.0f)) return false;
    Relink(block);
    FillSwatch(block.colorButton, c);
    return true;
}

// Reads the present bitmap layer and puts it back with the new weight, so the images stay the same
// and the swatch needs no repaint. The old weight is read along with it and dropped.
bool dSceneSettings::WriteBitmapWeight(ChannelBlockRecord& block, float weight) {
    float old;
    const Oxel::BitmapLayerRecord layer = channel_bitmap(block.textureSlot, old);
    if (!Oxel::SetBitmapLayer(*block.textureSlot, layer, weight)) return false;
    Relink(block);
    return true;
}

long dSceneSettings::onChgColorWeight(FX::FXObject* sender, FX::FXSelector, void*) {
    ChannelBlockRecord* block = BlockOf(sender, true);
    if (!block) return 0;
    const float h = DialValueOf(block->colorDial->getValue());
    // The colour in force is read from the slot at each step, so the dial scales what is stored
    // now, not what was there when the sheet was built.
    if (!WriteColorLayer(*block, RescaleColor(HueToRescale(channel_colour(block->textureSlot), block->hue), h))) return 0;
    block->colorText->setText(RealRowText(h).c_str());
    return 1;
}

// The release of the dial repeats the work of the last move, which settles the channel on the
// final position.
long dSceneSettings::onCmdColorWeight(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    return onChgColorWeight(sender, selector, data);
}

long dSceneSettings::onChgColorWeightText(FX::FXObject* sender, FX::FXSelector selector, void*) {
    ChannelBlockRecord* block = BlockOf(sender, true);
    if (!block) return 0;
    float h = 0;
    if (!ReadTypedRealText(block->colorText->getText().text(), h)) {
        // The number put back is the intensity of the stored colour, read anew from the slot.
        if (FXSELTYPE(selector) == FX::SEL_COMMAND)
            block->colorText->setText(RealRowText(ColorIntensity(channel_colour(block->textureSlot))).c_str());
        return 1;
    }
    if (!WriteColorLayer(*block, RescaleColor(HueToRescale(channel_colour(block->textureSlot), block->hue), h))) return 0;
    block->colorDial->setValue(ColorDialPositionOf(h));
    return 1;
}

long dSceneSettings::onCmdColorLayer(FX::FXObject* sender, FX::FXSelector, void*) {
    ChannelBlockRecord* block = BlockOf(sender, true);
    if (!block) return 0;
    x::rgb_triple colour;
    // The picker opens on the shown colour, intensity included. Nothing is written when it is
    // given up.
    if (!PickSwatchColour(this, GetLanguageString(SCS_SELCOLOR), channel_colour(block->textureSlot), colour) || !WriteColorLayer(*block, colour)) return 0;
    // Hands the picked colour to the block's hue, which the dial and text handlers pass on when
    // they rescale.
    HueToRescale(colour, block->hue);
    // A colour above 1 comes back as at most 1.
    show_intensity(block->colorDial, block->colorText, ColorIntensity(colour));
    return 1;
}

long dSceneSettings::onChgTextureWeight(FX::FXObject* sender, FX::FXSelector, void*) {
    ChannelBlockRecord* block = BlockOf(sender, true);
    if (!block) return 0;
    // The weight comes from the dial's whole position, so it moves in steps; the text field takes
    // numbers between them.
    const float w = DialValueOf(block->bitmapDial->getValue());
    // On a refusal the text keeps the previous weight.
    if (!WriteBitmapWeight(*block, w)) return 0;
    block->bitmapText->setText(RealRowText(w).c_str());
    return 1;
}

long dSceneSettings::onCmdTextureWeight(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    return onChgTextureWeight(sender, selector, data);
}

long dSceneSettings::onChgTextureWeightText(FX::FXObject* sender, FX::FXSelector selector, void*) {
    ChannelBlockRecord* block = BlockOf(sender, true);
    if (!block) return 0;
    float w = 0;
    if (!ReadTypedRealText(block->bitmapText->getText().text(), w)) {
        // Fetched from the slot, since the field holds no usable number at this point; it is shown
        // on SEL_COMMAND alone, so typing is not interrupted.
        float old = 0;
        channel_bitmap(block->textureSlot, old);
        if (FXSELTYPE(selector) == FX::SEL_COMMAND) block->bitmapText->setText(RealRowText(old).c_str());
        return 1;
    }
    if (!WriteBitmapWeight(*block, w)) return 0;
    // Moves the dial without a message, so the typed weight is not replaced by the dial's nearest
    // position.
    block->bitmapDial->setValue(ColorDialPositionOf(w));
    return 1;
}

long dSceneSettings::onCmdTextureLayer(FX::FXObject* sender, FX::FXSelector, void*) {
    // The slot is not prepared yet, so a cancelled picker leaves the channel as it was.
    ChannelBlockRecord* block = BlockOf(sender, false);
    if (!block) return 0;
    KernelBitmapSelectionHost host(*kernel_);
    dBitmapSelection picker(this, nullptr, host);
    if (!picker.execute(FX::PLACEMENT_CURSOR)) return 0;
    // Taken from the text, which can hold a finer weight than the dial's position.
    float w = ReadRealRowText(block->bitmapText->getText().text());
    const Oxel::BitmapInfo& chosen = picker.GetSelectedBitmap();
    Oxel::BitmapLayerRecord layer;
    layer.color = chosen.color;
    layer.alpha = chosen.alpha;
    layer.float_bitmap = chosen.float_bitmap;
    if (!block->textureSlot) return 0;
    // Done by hand here, since BlockOf was asked not to; SetBitmapLayer below needs the slot to
    // hold a texture.
    Oxel::EnsureTextureHandle(*block->textureSlot);
    // One image of the three is enough to count as a choice, so an entry with just a float bitmap
    // is kept.
    const bool images = !layer.color.empty() || !layer.alpha.empty() || !layer.float_bitmap.empty();
    // A bitmap picked at weight 0 would not show, so it gets full weight: 0 becomes 1 with the
    // dial at its maximum, while 0.3 stays 0.3.
    if (w == 0 && images) {
        w = 1;
        block->bitmapDial->setValue(ColorDialMaximum);
        block->bitmapText->setText(RealRowText(1).c_str());
    }
    // No choice empties the layer (weight 0) and blackens the swatch.
    if (!Oxel::SetBitmapLayer(*block->textureSlot, layer, images ? w : 0)) return 0;
    // Reached after the slot has taken the layer, so the swatch and the owner's child follow a
    // change that really happened.
    FillSwatch(block->bitmapButton, layer);
    Relink(*block);
    return 1;
}
