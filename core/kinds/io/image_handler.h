// Oxel::ImageHandler: the base class of the modules that read and write image
// files. The kernel offers every load and save to its image handlers in list
// order, and the first that succeeds wins; a handler that has no file format of
// its own refuses everything.
//
// Two default bodies are real work that every handler inherits: saving a rendered
// image converts it to an 8-bit bitmap and hands that to SaveBitmap (so a handler
// that only writes bitmaps saves renders too), and the conversion resolves the
// render's accumulated weight, an optional per-pixel colour mapping (the tone
// mapping) and super-sampling.
#pragma once

#include "core/image/image.h"
#include "core/kinds/module/module.h"
#include "core/object/object.h"
#include "core/color/shadingcolor.h"

#include <cstdint>

namespace Oxel {

// Maps one colour of a rendered image before it is turned into bytes: the callers'
// tone mapping. Null for none.
using PixelCallback = x::shading_color (*)(const x::shading_color& colour);

class ImageHandler : public Object {
public:
    // How ConvertToBitmap reduces a super-sampled image; any other value averages
    // each pixel's block of samples.
    enum Reduction : std::int32_t { reduce_box = 0, reduce_mitchell = 1, reduce_catmull_rom = 2 };

    ImageHandler() = default;
    ImageHandler(const ImageHandler&) = default;
    ImageHandler& operator=(const ImageHandler&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    // The file operations: every one answers true on success; the base refuses.
    virtual bool CanLoad(const x::string& file);
    virtual bool CanSave(const x::string& file);
    virtual bool IsHdrFile(const x::string& file);
    virtual bool LoadBitmapWithAlpha(const x::string& file, x::image<x::rgb8>& colour,
                                     x::image<std::uint8_t>& alpha);
    virtual bool LoadBitmap(const x::string& file, x::image<x::rgb8>& colour);
    virtual bool LoadHdrImage(const x::string& file, x::image<x::rgbf>& image);
    virtual bool SaveBitmap(const x::string& file, const x::image<x::rgb8>& image);
    // Converts (ConvertToBitmap) and saves the bitmap (SaveBitmap). The final flag
    // tells a handler that this is the finished picture; the base does not use it.
    virtual bool SaveImage(const x::string& file, const x::float_image& image, PixelCallback callback,
                           std::int32_t reduction, bool final);
    // Per channel: 0 for c <= 0, else min(exposure * c^gamma, 1). The gamma is the
    // exponent itself, not its reciprocal.
    virtual x::shading_color MapPixel(const x::shading_color& colour, float exposure, float gamma);
    // The rendered image as bytes: pixels divided by the accumulated weight, through
    // the callback when one is given, reduced by the super-sampling factors when
    // their product is 2 or more, clamped to 0..255. False, with nothing written,
    // when the image holds no picture.
    virtual bool ConvertToBitmap(const x::float_image& image, x::image<x::rgb8>& bitmap,
                                 PixelCallback callback, std::int32_t reduction);
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::ImageHandler)
