// A combo box that the mouse wheel changes only while it has the focus: a wheel
// turned over it otherwise goes on to the window that holds it, so that a scrolled
// pane full of combo boxes scrolls under the pointer instead of changing the value
// the pointer happens to cross.
#pragma once

#include <fx.h>

class dComboBox : public FX::FXComboBox {
    FXDECLARE(dComboBox)
public:
    dComboBox(FX::FXComposite* parent, FX::FXint columns, FX::FXObject* target = nullptr, FX::FXSelector selector = 0,
              FX::FXuint options = FX::COMBOBOX_NORMAL, FX::FXint x = 0, FX::FXint y = 0, FX::FXint width = 0,
              FX::FXint height = 0, FX::FXint padLeft = FX::DEFAULT_PAD, FX::FXint padRight = FX::DEFAULT_PAD,
              FX::FXint padTop = FX::DEFAULT_PAD, FX::FXint padBottom = FX::DEFAULT_PAD)
        : FX::FXComboBox(parent, columns, target, selector, options, x, y, width, height, padLeft, padRight, padTop,
                         padBottom) {}
    long onMouseWheel(FX::FXObject*, FX::FXSelector, void*);

protected:
    dComboBox() = default;
};
