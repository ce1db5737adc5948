// Textures that code builds directly rather than by name: importers make the
// textures of the materials they read.
#pragma once

#include "core/base/xarray.h"
#include "core/color/shadingcolor.h"
#include "core/kinds/appearance/texture.h"

namespace x {
class BitmapTexture;
}  // namespace x

namespace Oxel {

// "Constant Texture" of the colour.
x::iconnector<Texture> NewConstantTexture(const x::shading_color& colour);
// "Bitmap Texture" with the template's images (shared) and settings.
x::iconnector<Texture> NewBitmapTexture(const x::BitmapTexture& bitmap);
// "Weighted Texture" of the links in order, link i weighing weights[i] (1 when the
// list is shorter).
x::iconnector<Texture> NewWeightedTexture(const x::array<Handle>& links, const x::array<float>& weights);
// The layer operations of a "Weighted Texture" module, which change its template
// (a blended template) with its links; false for any other module, for an index at
// or beyond the layer count, and for a link that holds the module itself.
bool AddWeightedLayer(Texture& weighted, const Handle& link, float weight);
bool SetWeightedLayer(Texture& weighted, unsigned index, const Handle& link, float weight);
bool RemoveWeightedLayer(Texture& weighted, unsigned index);
// "Combined Texture" of the links in order (their channel-by-channel product).
x::iconnector<Texture> NewCombinedTexture(const x::array<Handle>& links);
// "Synthesis Texture" of the links in order (each evaluated at the colour of the one before).
x::iconnector<Texture> NewSynthesisTexture(const x::array<Handle>& links);

}  // namespace Oxel
