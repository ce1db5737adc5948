// Looking into a texture template's layers: a single texture is one layer; a
// blended (weighted), combined or synthesis texture holds a list of layers. The
// material editor, the scene settings, the viewer's light drawing and the mapping
// modifiers use these to show and edit layers by kind, to find the bitmap layers
// whose images must be loaded or drawn, and to read constant colours with an
// intensity. A null texture gives each function's failure result.
#pragma once

#include "core/image/bitmapinfo.h"
#include "core/shading/textures/texture.h"

namespace x {
class BitmapTexture;
class ProceduralTexture;
}  // namespace x

namespace Oxel {

// One bitmap layer as the interface keeps it: the images, shared, and the flag.
struct BitmapLayerRecord {
    x::iconnector<ColorPyramid> color;
    x::iconnector<AlphaPyramid> alpha;
    x::iconnector<x::float_bitmap> float_bitmap;
    bool alpha_channel = false;
};

// Layer type codes.
enum LayerType : int {
    layer_none = -1,
    layer_constant = 0,
    layer_bitmap = 1,
    layer_procedural = 2,
    layer_blended = 3,
    layer_combined = 4,
    layer_synthesis = 5,
};

// 1 for a single constant, bitmap or procedural texture; the layer count of a
// layered one; 0 otherwise.
unsigned GetLayerCount(const x::texture* t);
// The type of layer i of a layered texture; layer_none for anything else.
int GetLayerType(const x::texture* t, unsigned index);
// A blended texture's weight i; 1 for layer 0 of any other texture; else 0.
float GetLayerWeight(const x::texture* t, unsigned index);
const x::ProceduralTexture* AsProceduralTexture(const x::texture* t);
const x::ProceduralTexture* GetProceduralLayer(const x::texture* t, unsigned index, float& weight);
const x::ProceduralTexture* FindFirstProceduralLayer(const x::texture* t, float& weight);
const x::BitmapTexture* FindFirstBitmapLayer(const x::texture* t, float& weight);
// The first bitmap layer after `previous`; null at the end or when previous is not one of them.
const x::BitmapTexture* FindNextBitmapLayer(const x::texture* t, const x::texture* previous, float& weight);
bool CountLayerKinds(const x::texture* t, unsigned& constants, unsigned& bitmaps, unsigned& procedurals);
// A constant layer's colour with an intensity: a single constant brighter than 1 is
// given as colour / max channel with that maximum as intensity; a layer's colour is
// given undivided, with its weight (blended) or 1 as intensity.
bool GetLayerColourIntensity(const x::texture* t, unsigned index, float (&colour)[3], float& intensity);
bool GetColourIntensity(const x::texture* t, float (&colour)[3], float& intensity);
// GetColourIntensity, black with intensity 0 when it fails; always true.
bool GetColourIntensityOrBlack(const x::texture* t, float (&colour)[3], float& intensity);
// Gives the first procedural layer of a blended texture the weight (empty layers are
// filled with plain templates on the way); false when there is none.
bool SetProceduralLayerWeight(x::texture* t, float weight);
// The first bitmap layer (a bitmap texture itself, or a blended texture's first
// bitmap layer) into the record, sharing its images; the record is cleared first.
// Always true.
bool GetBitmapLayer(const x::texture* t, BitmapLayerRecord& record, float& weight);
// Bitmap layer i into the record; false, the record untouched, when it is not one.
bool GetBitmapLayerAt(const x::texture* t, unsigned index, BitmapLayerRecord& record, float& weight);

}  // namespace Oxel
