// What the material windows ask of the window that opened them: the library lists
// a material editor pops up, and the browser beside the viewer showing a library
// that the workshop opened. The main window answers; it hands itself to the
// workshop and to every editor it opens.
#pragma once

#include "core/base/xstring.h"

#include <fx.h>

class dMaterialEditor;

class MaterialHost {
public:
    // The library list of an editor (from its preview, kind 0, or its library button,
    // kind 1), popped up at the press event's root position and owned by the editor;
    // the two numbers between are not used. Runs modally while shown; answers 1.
    virtual long PopupLibraryList(FX::FXEvent* event, int kind, int, int, dMaterialEditor* owner) = 0;
    // The list open now, stopped and deleted (nothing when none is open).
    virtual void CloseLibraryPopup() = 0;
    // The list open now is owned by that window.
    virtual bool LibraryPopupOwnedBy(const FX::FXWindow* owner) const = 0;
    // The library of that name under the library root made the active one and shown
    // in the browser; false when it does not load.
    virtual bool LoadMaterialLibrary(const x::string& name) = 0;

protected:
    ~MaterialHost() = default;
};
