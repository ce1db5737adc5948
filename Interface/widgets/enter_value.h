// The small modal dialog with which the windows ask for one line of text: a
// parameter's new value ("Enter Value": the parameter's name above the field) or a
// name ("Enter Name"). Return accepts, Escape cancels; the caller reads GetValue
// after an accepted run and checks and applies the text itself.
#pragma once

#include <fx.h>

class dEnterValue : public FX::FXDialogBox {
    FXDECLARE(dEnterValue)
public:
    enum { ID_VALUE = FX::FXDialogBox::ID_LAST, ID_LAST };

    // "Enter Value": the parameter's name (null or empty: an empty label) and the
    // value the field starts with.
    dEnterValue(FX::FXWindow* owner, const char* name, const char* value);
    // "Enter Name": the field alone, holding the initial text.
    dEnterValue(FX::FXWindow* owner, const char* text);
    ~dEnterValue() override;
    // Gives the field the keyboard focus.
    void create() override;

    long onKeyPress(FX::FXObject*, FX::FXSelector, void*);

    FX::FXString GetValue() const { return valueField->getText(); }

    FX::FXMatrix* grid = nullptr;
    FX::FXLabel* nameLabel = nullptr;
    FX::FXLabel* parameterLabel = nullptr;  // Enter Value only
    FX::FXLabel* valueLabel = nullptr;      // Enter Value only
    FX::FXTextField* valueField = nullptr;
    FX::FXHorizontalFrame* buttonRow = nullptr;
    FX::FXButton* okButton = nullptr;
    FX::FXButton* cancelButton = nullptr;

protected:
    dEnterValue() = default;

private:
    void BuildGrid();
    void BuildField(const char* text);
    void BuildButtons();
    FX::FXIcon* acceptIcon = nullptr;
    FX::FXIcon* cancelIcon = nullptr;
};
