// The pictures of the dialogs' buttons, drawn in code on a transparent ground: the
// 24 x 24 green tick and red cross of Ok and Cancel, and a folder. The caller owns
// the icon and creates it with its window.
#pragma once

#include <fx.h>

FX::FXIcon* NewTickIcon(FX::FXApp* application);
FX::FXIcon* NewCrossIcon(FX::FXApp* application);
// The 16 x 16 red cross of a row's Delete and blue arrow of a row's Insert.
FX::FXIcon* NewSmallCrossIcon(FX::FXApp* application);
FX::FXIcon* NewInsertIcon(FX::FXApp* application);
// The 16 x 16 yellow folder of the browse buttons.
FX::FXIcon* NewFolderIcon(FX::FXApp* application);
