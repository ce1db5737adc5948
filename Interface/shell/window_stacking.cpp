/*
 * Uses an Xlib transient hint to stack a FOX top window over the program's others; the hint is set
 * on an X window id, so the message box is created first, hinted, then run modally.
 */
#include "Interface/shell/window_stacking.h"

// Last: the X headers define None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

void KeepAboveTheProgram(FX::FXTopWindow& window) {
    if (!window.id()) return;
    auto* display = static_cast<Display*>(window.getApp()->getDisplay());
    if (!display) return;
    XSetTransientForHint(display, static_cast<Window>(window.id()), DefaultRootWindow(display));
}

FX::FXuint ShowUnhiddenInformation(FX::FXWindow* owner, const char* caption, const char* text) {
    FX::FXMessageBox box(owner, caption, text, nullptr, FX::MBOX_OK | FX::DECOR_TITLE | FX::DECOR_BORDER);
    box.create();
    KeepAboveTheProgram(box);
    return box.execute(FX::PLACEMENT_OWNER);
}
