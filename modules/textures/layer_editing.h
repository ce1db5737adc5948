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
// Several operations take the "Weighted Texture" module whose template is the blended
// template being edited (or null): a layer they add is then made as a module and
// added through it, so that module and template stay one; layers that exist are
// changed in the template. A module that does not hold the edited template is not
// used.
//
// No state of their own; caller's thread only, never on a tree a render reads.
#pragma once

#include "core/color/shadingcolor.h"
#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/appearance/intersection_modifier.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/texture.h"
#include "core/shading/textures/texture_layers.h"

namespace Oxel {

class Linker;

// The channel's colour layer, by its shape:
//   none: a new constant of colour x weight;  constant: its colour becomes colour x weight;
//   bitmap or procedural: a new blended template {the old one (1), a constant of the colour (weight)};
//   blended: its first constant layer takes the colour and the weight, or a constant
//   layer with that weight is appended.
// False, nothing changed, for a combined, synthesis or any other channel.
bool SetColorLayer(x::iconnector<x::texture>& channel, const x::shading_color& colour, float weight,
                   Texture* weighted = nullptr);

// The channel's bitmap layer from the record's images and flag, by its shape:
//   none: a new blended template of one bitmap layer (weight);
//   bitmap: a new blended template of one layer (weight), a copy of the old bitmap
//   (its placement, projection, Smooth and Inverted kept) with the record's images;
//   constant or procedural: a new blended template {the old one (1), the bitmap (weight)};
//   blended: its first bitmap layer takes the images and the weight, or a bitmap layer
//   is appended.
// After success the channel is always blended, also for weight 1. False, nothing
// changed, for a combined, synthesis or any other channel.
bool SetBitmapLayer(x::iconnector<x::texture>& channel, const BitmapLayerRecord& layer, float weight,
                    Texture* weighted = nullptr);

// The channel's procedural layer: a blended channel's first procedural layer becomes
// the handle with the weight, or the handle is appended (wrapped into a module, with
// the weighted module); any other channel becomes a new blended template {the old
// one (1), unless it is procedural, which is replaced; the handle (weight)}. True.
bool SetProceduralLayer(x::iconnector<x::texture>& channel, const x::iconnector<x::texture>& procedural, float weight,
                        const Linker& linker, Texture* weighted = nullptr);
// The weight of the channel's procedural layer: a procedural channel becomes a
// blended template of that one layer; a blended channel's first procedural layer
// takes the weight (false when it has none); any other channel becomes {the old one
// (1), a placeholder procedural template still to be chosen (weight)}.
bool SetChannelProceduralWeight(x::iconnector<x::texture>& channel, float weight);
// Remove one layer of the kind: a channel of that kind itself is emptied; a blended
// channel loses its first layer of the kind (the channel is emptied when that was its
// only layer and no weighted module is given); true also when there is none. A
// procedural channel refuses the colour and bitmap removals; combined and synthesis
// channels refuse all three (false, nothing changed).
bool RemoveColorLayer(x::iconnector<x::texture>& channel, Texture* weighted = nullptr);
bool RemoveBitmapLayer(x::iconnector<x::texture>& channel, Texture* weighted = nullptr);
bool RemoveProceduralLayer(x::iconnector<x::texture>& channel, Texture* weighted = nullptr);

// A blended template's colour layer: its first constant layer takes the colour and
// the weight, or a constant layer with that weight is appended. False for any other
// template or null.
bool SetBlendedColorLayer(x::texture* t, const x::shading_color& colour, float weight, Texture* weighted = nullptr);
// A blended template's bitmap layer: its first bitmap layer takes the images and the
// weight, or a bitmap layer is appended. A lone bitmap takes the images only with
// weight exactly 1 (a bitmap has no weight of its own to store another one in).
// False for anything else: a procedural, a bitmap with another weight, null.
bool SetBlendedBitmapLayer(x::texture* t, const BitmapLayerRecord& layer, float weight, Texture* weighted = nullptr);

// Children of a composite template: blended (children with weights), combined or
// synthesis (children without). The Add operations append and answer the new
// child's index, -1 for another template; a weight is stored for blended templates
// only. An index at or beyond the child count fails.
long AddChildTexture(x::texture* t, const x::iconnector<x::texture>& child, float weight);
long AddBitmapChild(x::texture* t, const BitmapLayerRecord& layer, float weight);
// A colour child is stored as given (combined and synthesis ignore the weight).
long AddColorChild(x::texture* t, const x::shading_color& colour, float weight);
long AddBlendedChild(x::texture* t, float weight);
long AddCombinedChild(x::texture* t, float weight);
long AddSynthesisChild(x::texture* t, float weight);
bool SetChildTexture(x::texture* t, std::size_t index, const x::iconnector<x::texture>& child, float weight);
// Child i becomes a new bitmap of the images; a lone bitmap takes them as child 0.
bool SetBitmapChild(x::texture* t, std::size_t index, const BitmapLayerRecord& layer, float weight);
// A constant child's colour: as given in a blended template (the weight goes to the
// weight list); colour x weight where no weight is kept (combined, synthesis, and a
// lone constant as child 0). False for a child that is no constant.
bool SetColorChild(x::texture* t, std::size_t index, const x::shading_color& colour, float weight);
// The child that is the template object `child` becomes the handle; its weight stays.
bool ReplaceChildTexture(x::texture* t, const x::texture* child, const x::iconnector<x::texture>& with);
// Erases the child that is the template object; its former index, or -1.
long RemoveChildTexture(x::texture* t, const x::texture* child);
bool RemoveChildTextureAt(x::texture* t, std::size_t index);
// Erase every constant, bitmap or procedural child of a blended template with its
// weight, in one pass; the former index of each goes to `removed` (when given) in
// increasing order. The number erased; 0 for every other template.
unsigned RemoveColorChildren(x::texture* t, x::array<int>* removed);
unsigned RemoveBitmapChildren(x::texture* t, x::array<int>* removed);
unsigned RemoveProceduralChildren(x::texture* t, x::array<int>* removed);
// Releases every child (and weight); the former child count, 0 for other templates.
unsigned ClearChildren(x::texture* t);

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
// The registered texture module whose template has the procedural template's kind,
// holding its values; empty when none has or that module refuses the values.
x::iconnector<Texture> MakeProceduralTextureModule(const x::texture& procedural, const Linker& linker);
// The module to link in place of a channel's module once its procedural layer is the
// template with the weight: the module itself for a template of kind 0 (a placeholder);
// the procedural module alone for a channel without a template and weight exactly 1;
// otherwise a "Weighted Texture" (the channel's own, or a new one holding the
// channel's module as its first layer) whose procedural layer (the first procedural
// one, or of the template's kind) is set, added, or removed at weight exactly 0.
x::iconnector<Texture> SetProceduralLayerModule(const x::iconnector<Texture>& module, const x::texture& procedural,
                                                float weight, const Linker& linker);

// Re-links every texture channel of a material (and of its layers, recursively) or an
// emittance from the template its slot holds: the link becomes the wrapped module
// (pruned), carrying the old link's instance name, and the slot refers to that
// module's template without owning it; a slot that wraps to nothing, or an empty
// slot, leaves the channel unlinked. A procedural template no registered module makes
// (a plug-in's) keeps its link and slot as they are. An empty handle first receives
// a plain object.
void WrapMaterialTextures(x::iconnector<Material>* material, const Linker& linker);
void WrapEmittanceTextures(x::iconnector<Emittance>* emittance, const Linker& linker);
// Rewraps the texture links of a modifier's child modifiers, then its own: each link
// becomes the wrapped (pruned) module of its module's template, names not carried;
// a link whose module has no template is emptied.
void WrapAcceptanceModifierTextures(x::iconnector<AcceptanceModifier>* modifier, const Linker& linker);
void WrapIntersectionModifierTextures(x::iconnector<IntersectionModifier>* modifier, const Linker& linker);

}  // namespace Oxel
