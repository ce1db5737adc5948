// The picture buttons of the parameter sheets: a colour row's swatch and a bitmap
// row's thumbnail, refilled in place and shown at once when on the display; the
// colour dialog behind a swatch and the file dialog behind a File row.
#pragma once

#include "core/object/any.h"

#include <fx.h>

#include <string>

namespace Oxel {
struct BitmapLayerRecord;
}
namespace x {
class BitmapTexture;
}

void FillSwatch(FX::FXButton* swatch, const x::rgb_triple& colour);
// The picture of a bitmap layer's images when the ones it samples hold pixels, else black.
void FillSwatch(FX::FXButton* swatch, const Oxel::BitmapLayerRecord& layer);
void FillSwatch(FX::FXButton* swatch, const x::BitmapTexture& texture);

// The colour dialog titled `title`, run at the pointer, starting at the colour (each
// channel x 255, truncated, within 0 to 255); false on Cancel. The pick's channels / 255.
bool PickSwatchColour(FX::FXWindow* owner, const char* title, const x::rgb_triple& start, x::rgb_triple& picked);

// The file dialog titled `title` (500 x 300, at the pointer) for a File row holding
// `typed`: it opens in the text's folder and offers its extension's files and all
// files. The process's current directory, which other threads' relative paths
// depend on, is never changed. False on Cancel.
bool BrowseRowFile(FX::FXWindow* owner, const char* title, const std::string& typed, FX::FXString& chosen);
