// A command refused while the application is busy says so, once: what has to wait
// and why (a render, a load, a script, a walkthrough's playback, the material
// icons' renders), in a box over the window the command came from.
#pragma once

#include <fx.h>

#include <string>

// Why the application is busy, as a refusal names it ("a render is running"); empty
// when nothing runs.
std::string BusyReason();

// "<what> has to wait: <reason>." with what ends it, or empty when nothing runs.
std::string BusyRefusalText(const char* what);

// While the application is busy: the refusal's box owned by `owner` (in batch mode
// its line goes to the log instead), and true; false when nothing runs.
bool RefuseWhileBusy(FX::FXWindow* owner, const char* what);

// The same for a menu entry of the language table, named by its label without
// accelerator, help or a trailing "...".
bool RefuseWhileBusy(FX::FXWindow* owner, int entry);
