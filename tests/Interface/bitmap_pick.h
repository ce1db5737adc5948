// What the window tests of the bitmap pickers share: a small red bitmap for a scene's
// list, and the answer to "Bitmap Selection".
#pragma once

#include "Interface/materials/bitmap_selection.h"
#include "core/image/bitmapinfo.h"

#include <gtest/gtest.h>

// A 2 x 2 bitmap of (220, 20, 10) named "/pictures/red.bmp".
inline Oxel::BitmapInfo RedBitmap() {
    Oxel::BitmapInfo red;
    red.name = red.path = x::string("/pictures/red.bmp");
    red.color = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    red.color->base.resize(2, 2);
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 2; ++x) red.color->base.at(x, y) = {220, 20, 10};
    return red;
}

// Chooses the first item of the bitmap list and accepts, or accepts with none chosen.
inline void PickBitmap(FX::FXWindow* window, bool first) {
    auto* picker = dynamic_cast<dBitmapSelection*>(window);
    ASSERT_NE(picker, nullptr);
    if (first) {
        picker->iconList->setCurrentItem(0);
        picker->iconList->selectItem(0);
    } else {
        picker->iconList->killSelection();
    }
    picker->handle(picker->okButton, FXSEL(FX::SEL_COMMAND, dBitmapSelection::ID_OK), nullptr);
}
