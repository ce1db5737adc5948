// The 24 x 24 pictures of the dialogs' Ok and Cancel buttons, drawn in code: a green
// tick and a red cross on a transparent ground. The caller owns the icon and
// creates it with its window.
#pragma once

#include <fx.h>

FX::FXIcon* NewTickIcon(FX::FXApp* application);
FX::FXIcon* NewCrossIcon(FX::FXApp* application);
