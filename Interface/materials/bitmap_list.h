// What the bitmap picker does to a scene's bitmap list without a widget: finding an
// entry by its name and storing the images a Browse loaded under the file's name.
#pragma once

#include "core/image/bitmapinfo.h"
#include "core/base/xarray.h"

#include <string>

// The first entry whose name is exactly the text; -1 when none is.
long FindBitmapEntry(const x::array<Oxel::BitmapInfo>& list, const x::string& name);

// The images read from one file: a colour image (with an alpha image or none) or a
// float image.
struct LoadedBitmap {
    x::iconnector<Oxel::ColorPyramid> color;
    x::iconnector<Oxel::AlphaPyramid> alpha;
    x::iconnector<x::float_bitmap> float_bitmap;
};

// An entry of that name gets all three images of the file: each one the file has
// goes inside the entry's existing handle (every texture sharing the handle shows
// it), each one it lacks leaves the entry, so no image of the old file stays behind.
// Without such an entry a new one (name and path the file) is appended. Answers the
// entry's index.
std::size_t StoreBrowsedBitmap(x::array<Oxel::BitmapInfo>& list, const x::string& path, const LoadedBitmap& loaded,
                               bool& appended);

// The folder a file dialog opened for the file starts in ("" for a bare name).
std::string FolderOfFile(const std::string& path);
