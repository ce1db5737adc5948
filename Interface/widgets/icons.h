// The dialogs' icons made and filled from colours, bitmaps, textures, rendered
// images and image files. An icon made here keeps its pixels in memory, owns them
// and is opaque; a filler gives the icon a new buffer (the old one is freed) and
// leaves sending it to the display to the caller. The arithmetic is in icon_pixels.h.
#pragma once

#include "Interface/widgets/icon_pixels.h"
#include "core/base/xstring.h"

#include <fx.h>

namespace Oxel {
class Kernel;
struct BitmapInfo;
}

void FillIconWithColor(FX::FXImage* icon, const float color[3]);
void FillIconFromRgbBitmap(FX::FXImage* icon, const x::image<x::rgb8>& image, float gain);
void FillIconFromFloatBitmap(FX::FXImage* icon, const x::float_bitmap& image, float gain);
void FillIconFromBitmapTexture(FX::FXImage* icon, const Oxel::BitmapInfo& bitmap, float gain);
void FillIconFromTexture(FX::FXImage* icon, const x::texture* texture, float gain);
// The texture on a lit ball (ball_icon_pixels.h): what a procedural texture looks
// like where the flat swatch would miss its view, normal or mesh dependence.
void FillIconFromBall(FX::FXImage* icon, const x::texture* texture);
// The icon takes the buffer over at the buffer's size.
void FillIconFromPixels(FX::FXImage* icon, IconPixels pixels);
void FillIconFromFloatImage(FX::FXImage* icon, const x::image<x::rgbf>& image);
void FillIconFromFloatImageNearest(FX::FXImage* icon, const x::image<x::rgbf>& image);
// A factor of 0 leaves the icon as it was.
void FillIconFromFloatImageBoxFiltered(FX::FXImage* icon, const x::image<x::rgbf>& image, unsigned fx, unsigned fy);

FX::FXIcon* CreateIconFromImage(FX::FXImage* source, FX::FXApp* application);
void CopyImageInto(FX::FXImage* source, FX::FXImage* target);
FX::FXIcon* CopyIconScaled(FX::FXImage* source, FX::FXApp* application, int width, int height);
FX::FXIcon* CreateHalfSizeIcon(FX::FXImage* source, FX::FXApp* application);
FX::FXIcon* CreateThreeQuarterIcon(FX::FXImage* source, FX::FXApp* application);
FX::FXIcon* CreateResampledIcon(FX::FXImage* source, FX::FXApp* application, int width, int height);
// Null when the kernel's image handlers read no picture from the file; -1 keeps the
// image's own side.
FX::FXIcon* LoadIconFromImageFile(Oxel::Kernel& kernel, const x::string& path, FX::FXApp* application, int width,
                                  int height, bool create);
// A new icon of the buffer's size that takes the buffer over.
FX::FXIcon* NewIcon(FX::FXApp* application, IconPixels pixels);
