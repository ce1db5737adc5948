#include "Interface/widgets/focus_combo_box.h"

FXDEFMAP(dComboBox) dComboBoxMap[] = {
    // From the box itself and from its field, which hands the wheel on to it.
    FXMAPTYPE(FX::SEL_MOUSEWHEEL, dComboBox::onMouseWheel),
};

FXIMPLEMENT(dComboBox, FX::FXComboBox, dComboBoxMap, ARRAYNUMBER(dComboBoxMap))

long dComboBox::onMouseWheel(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    // Unhandled, the wheel goes on to the parent (a scrolled pane scrolls).
    if (!hasFocus()) return 0;
    return FX::FXComboBox::onMouseWheel(sender, selector, data);
}
