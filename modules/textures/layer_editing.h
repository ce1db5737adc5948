// Editing a texture channel as a stack of layers, and turning the edited template
// tree back into texture modules. Editors (the scene settings' radiance block, the
// material editor) change the bare template a channel's handle holds in place, then
// wrap the tree into registered texture modules and link the result, so that what
// renders and what is saved is the module tree, never a stray template.
//
// A channel is the template handle of a material's or an emittance's rendering part;
// an empty handle reads as the plain template (kind 0, "none"). The layered shape is
// a blended template; combined and synthesis channels are refused by the layer
// setters. Weights are stored as given (not clamped); "exactly 0" and "exactly 1"
// are exact float comparisons, NaN equal to neither.
//
// No state of their own; caller's thread only, never on a tree a render reads.
#pragma once

#include "core/color/shadingcolor.h"
#include "core/kinds/texture.h"
#include "core/shading/texture_layers.h"

namespace Oxel {

class Linker;

// The channel's colour layer, by its shape:
//   none: a new constant of colour x weight;  constant: its colour becomes colour x weight;
//   bitmap or procedural: a new blended template {the old one (1), a constant of the colour (weight)};
//   blended: its first constant layer takes the colour and the weight, or a constant
//   layer with that weight is appended.
// False, nothing changed, for a combined, synthesis or any other channel.
bool SetColorLayer(x::iconnector<x::texture>& channel, const x::shading_color& colour, float weight);

// The channel's bitmap layer from the record's images and flag, by its shape:
//   none: a new blended template of one bitmap layer (weight);
//   bitmap: a new blended template of one layer (weight), a copy of the old bitmap
//   (its placement, projection, Smooth and Inverted kept) with the record's images;
//   constant or procedural: a new blended template {the old one (1), the bitmap (weight)};
//   blended: its first bitmap layer takes the images and the weight, or a bitmap layer
//   is appended.
// After success the channel is always blended, also for weight 1. False, nothing
// changed, for a combined, synthesis or any other channel.
bool SetBitmapLayer(x::iconnector<x::texture>& channel, const BitmapLayerRecord& layer, float weight);

// A new tree of texture modules that renders as the template does ("Constant
// Texture", "Bitmap Texture", "Weighted Texture", "Combined Texture", "Synthesis
// Texture"; a procedural template becomes the registered module whose template has
// its kind, through the linker). The template is not changed. With prune: a black
// constant, a layer of weight exactly 0 and an empty result are dropped, and a
// layered template left with one layer (of weight exactly 1, when blended) is that
// layer's module itself. Empty for the plain template and for kinds nothing makes.
x::iconnector<Texture> WrapTextureModules(const x::texture& t, const Linker& linker, bool prune);
// The same for the template a handle holds; empty for a null pointer or an empty handle.
x::iconnector<Texture> WrapTextureHandle(const x::iconnector<x::texture>* handle, const Linker& linker, bool prune);

}  // namespace Oxel
