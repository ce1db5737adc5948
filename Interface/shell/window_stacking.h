// What the toolkit does not tell the window manager about the stacking of the
// program's windows.
#pragma once

#include <fx.h>

// Keeps a created (not yet shown) window above every window of the program while
// it is shown, whichever of them the user brings to the front: it becomes a
// transient of the program's window group (its transient-for window is the root
// window; the toolkit puts every window of the program in the main window's
// group), which window managers stack above all members of the group.
void KeepAboveTheProgram(FX::FXTopWindow& window);

// An information box (caption, text, OK) that the program's other windows cannot
// hide, modal, centred on its owner. What execute answers.
FX::FXuint ShowUnhiddenInformation(FX::FXWindow* owner, const char* caption, const char* text);
