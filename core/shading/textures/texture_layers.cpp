/*
 * Answers questions about a texture template by testing its kind and then casting to the class
 * that goes with it, so a class must not answer a kind whose layout it lacks. Lookups go one level
 * deep: a layered texture found inside a layer is reported as a layer, and its own layers are not
 * searched. Returned pointers are borrowed, being either the argument itself or one of its layers.
 * Only SetProceduralLayerWeight changes the template.
 */
#include "core/shading/textures/texture_layers.h"

#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/proceduraltexture.h"
#include "core/shading/textures/textures.h"

#include <algorithm>

namespace Oxel {

namespace {

using namespace x::texture_kind;

// The static cast rests on the kind alone, so a class answering blended, combined or synthesis has
// to derive from LayeredTexture. Null and single textures both come back as null, which lets
// callers test once.
const x::LayeredTexture* layered(const x::texture* t) {
    return t && x::LayeredTexture::is_layered_kind(t->kind()) ? static_cast<const x::LayeredTexture*>(t) : nullptr;
}

// No bounds check here: callers compare the index with layers.size() first.
const x::texture* layer_at(const x::LayeredTexture& l, std::size_t i) { return l.layers[i].get(); }

// Layers of combined and synthesis textures carry no weight and count as 1. The texture itself
// must not be null.
float blended_weight(const x::texture* t, std::size_t i) {
    return t->kind() == blended ? static_cast<const x::BlendedTexture*>(t)->weight(i) : 1.0f;
}

const x::BitmapTexture* as_bitmap(const x::texture* t) {
    return t && t->kind() == bitmap ? static_cast<const x::BitmapTexture*>(t) : nullptr;
}

// The colour of a constant template; false for any other.
bool constant_colour(const x::texture* t, float (&c)[3]) {
    if (t->kind() != constant) return false;
    const x::shading_color& k = static_cast<const x::ConstantTexture*>(t)->color;
    c[0] = k.r, c[1] = k.g, c[2] = k.b;
    return true;
}

// Assigns every field of the record, so nothing of an earlier layer survives in a record that was
// not cleared first.
void share_into(const x::BitmapTexture& b, BitmapLayerRecord& record) {
    record.color = b.color;
    record.alpha = b.alpha;
    record.float_bitmap = b.hdr_image;
    record.alpha_channel = b.alpha_channel;
}

}  // namespace

// Layered textures are handled first, so one with an empty list counts 0 while a lone bitmap
// counts 1. The bare interface, kind 0, also counts 0.
unsigned GetLayerCount(const x::texture* t) {
    if (!t) return 0;
    if (const x::LayeredTexture* l = layered(t)) return static_cast<unsigned>(l->layers.size());
    std::int32_t k = t->kind();
    return t->is_procedural() || k == constant || k == color_reference || k == bitmap ? 1 : 0;
}

int GetLayerType(const x::texture* t, unsigned index) {
    const x::LayeredTexture* l = layered(t);
    if (!l || index >= l->layers.size()) return layer_none;
    const x::texture* layer = layer_at(*l, index);
    // Asked before the switch because procedural textures answer many different kinds, which all
    // map to one code here.
    if (layer->is_procedural()) return layer_procedural;
    switch (layer->kind()) {
        case constant:
        case color_reference: return layer_constant;
        case bitmap: return layer_bitmap;
        case blended: return layer_blended;
        case combined: return layer_combined;
        case synthesis: return layer_synthesis;
        default: return layer_none;
    }
}

float GetLayerWeight(const x::texture* t, unsigned index) {
    if (!t) return 0;
    if (t->kind() == blended) {
        const auto* b = static_cast<const x::BlendedTexture*>(t);
        if (index < b->weights.size()) return b->weights[index];
    }
    return index == 0 ? 1.0f : 0.0f;
}

const x::ProceduralTexture* AsProceduralTexture(const x::texture* t) {
    return t && t->is_procedural() ? static_cast<const x::ProceduralTexture*>(t) : nullptr;
}

// A texture that is itself procedural is returned for any index. On failure the weight keeps the
// caller's value, unlike in FindFirstProceduralLayer, which zeroes it at the start.
const x::ProceduralTexture* GetProceduralLayer(const x::texture* t, unsigned index, float& weight) {
    if (const x::ProceduralTexture* p = AsProceduralTexture(t)) {
        weight = 1;
        return p;
    }
    const x::LayeredTexture* l = layered(t);
    if (!l || index >= l->layers.size()) return nullptr;
    const x::ProceduralTexture* p = AsProceduralTexture(layer_at(*l, index));
    if (p) weight = blended_weight(t, index);
    return p;
}

const x::ProceduralTexture* FindFirstProceduralLayer(const x::texture* t, float& weight) {
    weight = 0;
    if (const x::ProceduralTexture* p = AsProceduralTexture(t)) {
        weight = 1;
        return p;
    }
    // Only blended textures are searched; a procedural layer of a combined or synthesis texture is
    // reached through GetProceduralLayer. The test also ensures that layered() below does not
    // return null.
    if (!t || t->kind() != blended) return nullptr;
    const x::LayeredTexture* l = layered(t);
    for (std::size_t i = 0; i < l->layers.size(); ++i) {
        if (const x::ProceduralTexture* p = AsProceduralTexture(layer_at(*l, i))) {
            weight = blended_weight(t, i);
            return p;
        }
    }
    return nullptr;
}

const x::BitmapTexture* FindFirstBitmapLayer(const x::texture* t, float& weight) {
    weight = 0;
    if (const x::BitmapTexture* b = as_bitmap(t)) {
        weight = 1;
        return b;
    }
    // Combined textures are searched as well, and their bitmap layers report weight 1. Synthesis
    // textures are not searched.
    if (!t || (t->kind() != blended && t->kind() != combined)) return nullptr;
    const x::LayeredTexture* l = layered(t);
    for (std::size_t i = 0; i < l->layers.size(); ++i) {
        if (const x::BitmapTexture* b = as_bitmap(layer_at(*l, i))) {
            weight = blended_weight(t, i);
            return b;
        }
    }
    return nullptr;
}

// Layers are matched by address, so previous has to be a pointer obtained from this same texture.
// With a null previous a list yields nothing, so start a walk with FindFirstBitmapLayer.
const x::BitmapTexture* FindNextBitmapLayer(const x::texture* t, const x::texture* previous, float& weight) {
    weight = 0;
    if (const x::BitmapTexture* b = as_bitmap(t)) {
        if (b == previous) return nullptr;
        weight = 1;
        return b;
    }
    if (!t || (t->kind() != blended && t->kind() != combined)) return nullptr;
    const x::LayeredTexture* l = layered(t);
    bool after = false;
    for (std::size_t i = 0; i < l->layers.size(); ++i) {
        const x::BitmapTexture* b = as_bitmap(layer_at(*l, i));
        if (!b) continue;
        // Tested before the flag is set below, so the layer that matches previous is passed over
        // and the next bitmap is the one returned.
        if (after) {
            weight = blended_weight(t, i);
            return b;
        }
        if (b == previous) after = true;
    }
    return nullptr;
}

bool CountLayerKinds(const x::texture* t, unsigned& constants, unsigned& bitmaps, unsigned& procedurals) {
    constants = bitmaps = procedurals = 0;
    if (!t) return false;
    // Returns false for a texture that fits none of the three counters, such as the bare interface
    // or a nested layered texture.
    auto count = [&](const x::texture* x) {
        if (x->is_procedural())
            ++procedurals;
        else if (x->kind() == constant || x->kind() == color_reference)
            ++constants;
        else if (x->kind() == bitmap)
            ++bitmaps;
        else
            return false;
        return true;
    };
    if (const x::LayeredTexture* l = layered(t)) {
        if (l->layers.empty()) return false;
        // The lambda's result is dropped, so layers of other kinds are skipped silently: constant,
        // bitmap, bitmap and blended give 1, 2 and 0, with true. Only an empty list fails.
        for (std::size_t i = 0; i < l->layers.size(); ++i) count(layer_at(*l, i));
        return true;
    }
    return count(t);
}

bool GetLayerColourIntensity(const x::texture* t, unsigned index, float (&colour)[3], float& intensity) {
    if (!t) return false;
    // The colour is read into a local first, so both outputs keep their old values when the
    // function returns false.
    float c[3];
    if (const x::LayeredTexture* l = layered(t)) {
        if (index >= l->layers.size() || !constant_colour(layer_at(*l, index), c)) return false;
        std::copy(c, c + 3, colour);
        intensity = blended_weight(t, index);
        return true;
    }
    if (index != 0 || !constant_colour(t, c)) return false;
    float m = std::max(c[0], std::max(c[1], c[2]));
    // Keeps colour times intensity equal to the original: (2, 1, 0.5) becomes (1, 0.5, 0.25) with
    // intensity 2. Colours up to 1 pass unchanged, so black never leads to a division by zero.
    if (m > 1) {
        for (int i = 0; i < 3; ++i) colour[i] = c[i] / m;
        intensity = m;
    } else {
        std::copy(c, c + 3, colour);
        intensity = 1;
    }
    return true;
}

bool GetColourIntensity(const x::texture* t, float (&colour)[3], float& intensity) {
    if (!t) return false;
    std::int32_t k = t->kind();
    if (k == constant) return GetLayerColourIntensity(t, 0, colour, intensity);
    if (k != blended && k != combined) return false;
    const x::LayeredTexture* l = layered(t);
    // The first constant layer wins, even when its weight is 0. A color_reference layer does not
    // count as constant here.
    for (unsigned i = 0; i < l->layers.size(); ++i)
        if (GetLayerColourIntensity(t, i, colour, intensity)) return true;
    return false;
}

bool GetColourIntensityOrBlack(const x::texture* t, float (&colour)[3], float& intensity) {
    // The failed call leaves the outputs alone, so all four values have to be written here.
    if (!GetColourIntensity(t, colour, intensity)) {
        colour[0] = colour[1] = colour[2] = 0;
        intensity = 0;
    }
    return true;
}

bool SetProceduralLayerWeight(x::texture* t, float weight) {
    if (!t || t->kind() != blended) return false;
    auto* b = static_cast<x::BlendedTexture*>(t);
    for (std::size_t i = 0; i < b->layers.size(); ++i) {
        // The fill persists even if the function then returns false, but it stops at the first
        // procedural layer, leaving empty handles after that one as they are. A filled layer is
        // not procedural, so the next test skips it.
        if (b->layers[i].empty()) b->layers[i] = x::iconnector<x::texture>::owning(new x::texture);
        if (!b->layers[i]->is_procedural()) continue;
        while (b->weights.size() < b->layers.size()) b->weights.push_back(1.0f);
        // The padding above makes index i valid and uses the 1 that BlendedTexture::weight already
        // reports for a missing entry, so the other layers look the same. Three layers with
        // weights {0.5} and the procedural one last end as {0.5, 1, weight}.
        b->weights[i] = weight;
        return true;
    }
    return false;
}

bool GetBitmapLayer(const x::texture* t, BitmapLayerRecord& record, float& weight) {
    record = BitmapLayerRecord();
    weight = 0;
    if (!t) return true;
    if (const x::BitmapTexture* b = as_bitmap(t)) {
        share_into(*b, record);
        weight = 1;
    } else if (t->kind() == blended) {
        // Unlike FindFirstBitmapLayer this leaves combined textures out: they end with the cleared
        // record and weight 0, and since the result is true either way, callers must look at those
        // to detect a miss.
        const x::LayeredTexture* l = layered(t);
        for (std::size_t i = 0; i < l->layers.size(); ++i) {
            if (const x::BitmapTexture* b = as_bitmap(layer_at(*l, i))) {
                share_into(*b, record);
                weight = blended_weight(t, i);
                break;
            }
        }
    }
    return true;
}

bool GetBitmapLayerAt(const x::texture* t, unsigned index, BitmapLayerRecord& record, float& weight) {
    // A lone bitmap answers for any index.
    if (const x::BitmapTexture* b = as_bitmap(t)) {
        share_into(*b, record);
        weight = 1;
        return true;
    }
    const x::LayeredTexture* l = layered(t);
    if (!l || index >= l->layers.size()) return false;
    const x::BitmapTexture* b = as_bitmap(layer_at(*l, index));
    // Both outputs are written only past this point, so a failed call changes neither.
    if (!b) return false;
    share_into(*b, record);
    weight = blended_weight(t, index);
    return true;
}

}  // namespace Oxel
