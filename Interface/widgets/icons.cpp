/*
 * Connects the pixel buffers to the toolkit's images: a filler asks for a buffer, mostly at the
 * icon's present size, and give() passes its ownership to the icon. The functions that return a
 * new icon go through NewIcon, which ends in the same give(). Those that copy or scale an existing
 * image read its pixels from memory; if it holds none there, the new pixels stay zero-filled.
 * Apart from LoadIconFromImageFile with its create flag, nothing here creates the display side of
 * an icon.
 */
#include "Interface/widgets/icons.h"

#include "Interface/widgets/ball_icon_pixels.h"

#include "core/image/bitmapinfo.h"
#include "engine/kernel/kernel.h"

#include <utility>

namespace {

// Keeping the pixels matters beyond drawing: the toolkit otherwise drops them once the icon is
// created, and the copying functions below would find none. Ownership makes the icon free the
// block that release() gave up.
const FX::FXuint icon_options = FX::IMAGE_KEEP | FX::IMAGE_OWNED | FX::IMAGE_OPAQUE;

// Hands the buffer to the image, which frees its previous one. A buffer that could
// not be made (no size, or an absurd one) leaves the image as it was.
void give(FX::FXImage* icon, IconPixels pixels) {
    // On this early return the by-value parameter still owns its buffer and frees it.
    if (!icon || !pixels.data()) return;
    // The sides are read before release(), which sets them to 0.
    FX::FXint w = FX::FXint(pixels.width()), h = FX::FXint(pixels.height());
    icon->setData(reinterpret_cast<FX::FXColor*>(pixels.release()), icon_options, w, h);
}

// A negative side becomes 0, which IconPixels refuses, instead of wrapping to a huge unsigned
// number.
std::uint32_t side(FX::FXint v) { return v > 0 ? std::uint32_t(v) : 0; }

// This is a view, not a copy: it holds only until the image's buffer is replaced or freed.
const std::uint32_t* pixels_of(FX::FXImage* image) {
    return reinterpret_cast<const std::uint32_t*>(image->getData());
}

}  // namespace

// The icon starts at 1 x 1 and stays so when the buffer is empty, so the result is never null and
// a caller that must detect failure has to test the buffer first. Nothing here keeps the pointer;
// deleting the icon is up to the caller.
FX::FXIcon* NewIcon(FX::FXApp* application, IconPixels pixels) {
    FX::FXIcon* icon = new FX::FXIcon(application, nullptr, 0, icon_options, 1, 1);
    give(icon, std::move(pixels));
    return icon;
}

void FillIconWithColor(FX::FXImage* icon, const float color[3]) {
    give(icon, ColorIconPixels(side(icon->getWidth()), side(icon->getHeight()), color[0], color[1], color[2]));
}

void FillIconFromRgbBitmap(FX::FXImage* icon, const x::image<x::rgb8>& image, float gain) {
    give(icon, RgbBitmapIconPixels(side(icon->getWidth()), side(icon->getHeight()), image, gain));
}

void FillIconFromFloatBitmap(FX::FXImage* icon, const x::float_bitmap& image, float gain) {
    give(icon, FloatBitmapIconPixels(side(icon->getWidth()), side(icon->getHeight()), image, gain));
}

void FillIconFromBitmapTexture(FX::FXImage* icon, const Oxel::BitmapInfo& bitmap, float gain) {
    // Either image of the bitmap may be absent and is then passed as null. Of the 8-bit colours
    // only the base level is used.
    give(icon, BitmapTextureIconPixels(side(icon->getWidth()), side(icon->getHeight()),
                                       bitmap.color.empty() ? nullptr : &bitmap.color->base,
                                       bitmap.float_bitmap.empty() ? nullptr : bitmap.float_bitmap.get(), gain));
}

void FillIconFromTexture(FX::FXImage* icon, const x::texture* texture, float gain) {
    give(icon, TextureIconPixels(side(icon->getWidth()), side(icon->getHeight()), texture, gain));
}

void FillIconFromBall(FX::FXImage* icon, const x::texture* texture) {
    give(icon, BallIconPixels(side(icon->getWidth()), side(icon->getHeight()), texture));
}

void FillIconFromPixels(FX::FXImage* icon, IconPixels pixels) { give(icon, std::move(pixels)); }

// The icon takes the image's size here, whereas the nearest variant below keeps the icon's size
// and samples the image to fit.
void FillIconFromFloatImage(FX::FXImage* icon, const x::image<x::rgbf>& image) {
    give(icon, FloatImageIconPixels(image));
}

void FillIconFromFloatImageNearest(FX::FXImage* icon, const x::image<x::rgbf>& image) {
    give(icon, FloatImageNearestIconPixels(side(icon->getWidth()), side(icon->getHeight()), image));
}

void FillIconFromFloatImageBoxFiltered(FX::FXImage* icon, const x::image<x::rgbf>& image, unsigned fx, unsigned fy) {
    IconPixels pixels;
    // The icon shrinks or grows to the reduced size. An image smaller than one block passes this
    // test with an empty buffer, which give() ignores.
    if (FloatImageBoxFilteredIconPixels(image, fx, fy, pixels)) give(icon, std::move(pixels));
}

FX::FXIcon* CreateIconFromImage(FX::FXImage* source, FX::FXApp* application) {
    // A non-zero id means that the image exists on the display; restore() fetches its pixels from
    // there, so that the copy shows what is displayed.
    if (source->id()) source->restore();
    return NewIcon(application, CopiedIconPixels(pixels_of(source), side(source->getWidth()), side(source->getHeight())));
}

void CopyImageInto(FX::FXImage* source, FX::FXImage* target) {
    if (source->id()) source->restore();
    // The copy is finished before the target's old buffer is freed, so source and target may be
    // the same image.
    give(target, CopiedIconPixels(pixels_of(source), side(source->getWidth()), side(source->getHeight())));
}

FX::FXIcon* CopyIconScaled(FX::FXImage* source, FX::FXApp* application, int width, int height) {
    // An equal size takes the plain copy, which also restores the source from the display; the
    // scaling path below uses the pixels in memory as they are.
    if (width == source->getWidth() && height == source->getHeight()) return CreateIconFromImage(source, application);
    return NewIcon(application, ScaledIconPixels(pixels_of(source), side(source->getWidth()),
                                                 side(source->getHeight()), side(width), side(height)));
}

// Odd sides round down: 33 x 33 gives 16 x 16. A side of 1 gives 0, and the result is the 1 x 1
// icon of NewIcon.
FX::FXIcon* CreateHalfSizeIcon(FX::FXImage* source, FX::FXApp* application) {
    return NewIcon(application, HalfSizeIconPixels(pixels_of(source), side(source->getWidth()), side(source->getHeight())));
}

FX::FXIcon* CreateThreeQuarterIcon(FX::FXImage* source, FX::FXApp* application) {
    return NewIcon(application,
                   ThreeQuarterIconPixels(pixels_of(source), side(source->getWidth()), side(source->getHeight())));
}

// Takes nearest pixels even for an exact half or three quarters, where CopyIconScaled would
// average.
FX::FXIcon* CreateResampledIcon(FX::FXImage* source, FX::FXApp* application, int width, int height) {
    return NewIcon(application, ResampledIconPixels(pixels_of(source), side(source->getWidth()),
                                                    side(source->getHeight()), side(width), side(height)));
}

FX::FXIcon* LoadIconFromImageFile(Oxel::Kernel& kernel, const x::string& path, FX::FXApp* application, int width,
                                  int height, bool create) {
    Oxel::ColorPyramid image;
    if (!kernel.LoadBitmap(path, image, 0)) return nullptr;
    IconPixels pixels = ImageFileIconPixels(image.base, width, height);
    // Tested before NewIcon, which would turn an empty buffer into a 1 x 1 icon; so a refused
    // size, such as 0 or one above MaximumIconSide, also returns null.
    if (!pixels.data()) return nullptr;
    FX::FXIcon* icon = NewIcon(application, std::move(pixels));
    // Without the flag the caller has to call create() before the icon can be drawn.
    if (create) icon->create();
    return icon;
}
