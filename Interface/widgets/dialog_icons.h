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

// Distance from the point to the segment (a, b), for pictures drawn in code.
float SegmentDistance(float px, float py, float ax, float ay, float bx, float by);

// A picture drawn in code: `paint` (x, y) gives the colour at each pixel centre (x to
// the right, y down). Pixels of the colour `clear` are transparent; without it the
// icon is opaque. The icon keeps and owns its pixels.
template <class Paint>
FX::FXIcon* PaintedIcon(FX::FXApp* application, int width, int height, Paint paint,
                        const FX::FXColor* clear = nullptr) {
    const FX::FXuint transparency = clear ? FX::IMAGE_ALPHACOLOR : FX::IMAGE_OPAQUE;
    auto* icon = new FX::FXIcon(application, nullptr, clear ? *clear : 0, FX::IMAGE_OWNED | FX::IMAGE_KEEP | transparency,
                                width, height);
    FX::FXColor* pixels = icon->getData();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[y * width + x] = paint(float(x) + 0.5f, float(y) + 0.5f);
    return icon;
}
