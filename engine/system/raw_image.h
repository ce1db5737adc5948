// The engine's own raw float-image file: a 32-byte header and the stored pixels as
// little-endian 32-bit floats. Nothing reads it back; it exists for debugging renders.
#pragma once

#include "core/image/image.h"
#include "core/base/xstring.h"

// Writes the image's weight, super-sampling factors and every stored pixel. True when
// all pixels were written; the file appears under its name only when complete.
bool WriteRawImage(const x::float_image& image, const x::string& file_name);
