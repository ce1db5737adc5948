// A texture shown on a ball: the picture a procedural texture gets when no picture
// file of it exists. The flat swatch of evaluate_at knows no view direction, normal
// or mesh, so the textures that read those (the Fresnel ramps, the wireframe) show
// nothing on it; here every pixel is a real hit on a ball (point, normal, direction
// to the viewer, the ball's tessellation as its mesh) under a fixed view and light.
#pragma once

#include "Interface/widgets/icon_pixels.h"

#include <cstdint>

namespace x {
class texture;
}

// The texture on a ball seen from a little above, lit from the upper left: the
// texture's colour times a diffuse light with some ambient, plus a small white
// highlight so that a uniform colour still reads as a ball, over a dark grey
// background; the outline is blended by the pixel's coverage. The ball's size in the
// texture's coordinates suits the texture (a wireframe's lines need faces much wider
// than themselves). Bytes are the integer part of 256 times the channel, as the flat
// swatch's. A null texture gives a black icon.
IconPixels BallIconPixels(std::uint32_t width, std::uint32_t height, const x::texture* texture);
