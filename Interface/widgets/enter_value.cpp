/*
 * Builds a FOX dialog around one text field and turns its keys into the same accept and cancel
 * commands that the buttons send. Both constructors fill a two-column grid from the shared build
 * steps, and the order of these calls is the order on screen. Creating the dialog focuses the
 * field and selects its text. The base class then ends the modal run, and the text stays readable
 * in the field.
 */
#include "Interface/widgets/enter_value.h"

#include "Interface/widgets/dialog_icons.h"
#include "Interface/common/language.h"

#include <fxkeys.h>

// Only key presses are mapped here; the accept and cancel commands fall through to FXDialogBox's
// own map.
FXDEFMAP(dEnterValue) dEnterValueMap[] = {
    FXMAPFUNC(FX::SEL_KEYPRESS, 0, dEnterValue::onKeyPress),
};

FXIMPLEMENT(dEnterValue, FX::FXDialogBox, dEnterValueMap, ARRAYNUMBER(dEnterValueMap))

namespace {

constexpr FX::FXuint decorations = FX::DECOR_TITLE | FX::DECOR_BORDER | FX::DECOR_CLOSE | FX::DECOR_MENU;
// Centres a cell's widget in its row and lets it fill the column, so both labels and field line
// up.
constexpr FX::FXuint cell = FX::LAYOUT_CENTER_Y | FX::LAYOUT_FILL_COLUMN;

}  // namespace

dEnterValue::dEnterValue(FX::FXWindow* owner, const char* name, const char* value)
    : FX::FXDialogBox(owner, GetLanguageString(ENTVAL_TITLE), decorations, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4) {
    BuildGrid();
    nameLabel = new FX::FXLabel(grid, GetLanguageString(ENTVAL_NAME), nullptr, FX::LABEL_NORMAL | cell);
    // The grid places children left to right, two to a row, so each caption must be constructed
    // just before the widget it describes.
    parameterLabel = new FX::FXLabel(grid, name ? name : "", nullptr, FX::LABEL_NORMAL | cell);
    parameterLabel->setTextColor(FXRGB(144, 144, 112));
    valueLabel = new FX::FXLabel(grid, GetLanguageString(ENTVAL_VAL), nullptr, FX::LABEL_NORMAL | cell);
    BuildField(value);
    BuildButtons();
}

// This form makes a single row; parameterLabel and valueLabel stay null, so code that handles both
// forms must test them.
dEnterValue::dEnterValue(FX::FXWindow* owner, const char* text)
    : FX::FXDialogBox(owner, GetLanguageString(ENTVAL_NTITLE), decorations, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4) {
    BuildGrid();
    nameLabel = new FX::FXLabel(grid, GetLanguageString(ENTVAL_NAME), nullptr, FX::LABEL_NORMAL | cell);
    BuildField(text);
    BuildButtons();
}

dEnterValue::~dEnterValue() {
    // FOX buttons do not delete their icons, so the dialog does; the child widgets are deleted by
    // the base class.
    delete acceptIcon;
    delete cancelIcon;
}

void dEnterValue::BuildGrid() {
    grid = new FX::FXMatrix(this, 2, FX::MATRIX_BY_COLUMNS | FX::LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 16, 4, 4, 16);
}

void dEnterValue::BuildField(const char* text) {
    valueField = new FX::FXTextField(grid, 48, this, ID_VALUE,
                                     FX::TEXTFIELD_NORMAL | FX::FRAME_SUNKEN | FX::FRAME_THICK | cell);
    valueField->setText(text ? text : "");
}

void dEnterValue::BuildButtons() {
    // The row is 240 wide for two buttons of 100, and the 32 is padding above them.
    buttonRow = new FX::FXHorizontalFrame(this, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_X | FX::PACK_UNIFORM_WIDTH, 0,
                                          0, 240, 0, 0, 0, 32, 0);
    acceptIcon = NewTickIcon(getApp());
    cancelIcon = NewCrossIcon(getApp());
    const FX::FXuint style = FX::FRAME_RAISED | FX::FRAME_THICK | FX::ICON_BEFORE_TEXT | FX::JUSTIFY_CENTER_X |
                             FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_X;
    okButton = new FX::FXButton(buttonRow, GetLanguageString(COM_OK), acceptIcon, this, FX::FXDialogBox::ID_ACCEPT,
                                style, 0, 0, 100, 0);
    cancelButton = new FX::FXButton(buttonRow, GetLanguageString(COM_CANCEL), cancelIcon, this,
                                    FX::FXDialogBox::ID_CANCEL, style, 0, 0, 100, 0);
}

void dEnterValue::create() {
    FX::FXDialogBox::create();
    valueField->setFocus();
    // The text shown is selected: what is typed replaces it ("#1" renamed "Glass
    // Coat" reads "Glass Coat", not "#1Glass Coat"); a click or an arrow keeps it.
    valueField->selectAll();
    valueField->setCursorPos(valueField->getText().length());
}

long dEnterValue::onKeyPress(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    const auto* event = static_cast<const FX::FXEvent*>(data);
    switch (event->code) {
        case FX::KEY_Return:
        case FX::KEY_KP_Enter:
            // Handled before the base class can pass the key to the focused child, so Return
            // accepts even while Cancel has the focus. Going through handle runs the same code as
            // a click on the button.
            handle(this, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr);
            return 1;
        case FX::KEY_Escape:
            handle(this, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_CANCEL), nullptr);
            return 1;
        default:
            return FX::FXDialogBox::onKeyPress(sender, selector, data);
    }
}
