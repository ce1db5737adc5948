#include "modules/textures/layer_editing.h"

#include "core/shading/bitmap_texture.h"
#include "core/shading/textures.h"
#include "engine/registry/linker.h"
#include "modules/textures/textures.h"

namespace Oxel {

namespace {

using namespace x::texture_kind;

using TextureHandle = x::iconnector<x::texture>;

bool is_colour(const x::texture& t) { return t.kind() == constant; }
bool is_bitmap(const x::texture& t) { return t.kind() == bitmap; }

x::shading_color times(const x::shading_color& c, float w) { return x::shading_color(c.r * w, c.g * w, c.b * w); }

void take_images(x::BitmapTexture& b, const BitmapLayerRecord& layer) {
    b.color = layer.color;
    b.alpha = layer.alpha;
    b.hdr_image = layer.float_bitmap;
    b.alpha_channel = layer.alpha_channel;
}

TextureHandle new_bitmap(const BitmapLayerRecord& layer) {
    auto* b = new x::BitmapTexture;
    take_images(*b, layer);
    return TextureHandle::owning(b);
}

// A new blended template of the given layers and weights.
TextureHandle new_blended(std::initializer_list<std::pair<TextureHandle, float>> layers) {
    auto* b = new x::BlendedTexture;
    for (const auto& [layer, weight] : layers) {
        b->layers.push_back(layer);
        b->weights.push_back(weight);
    }
    return TextureHandle::owning(b);
}

// Layer i of a blended template gets its weight, the list padded with 1 first.
void set_weight(x::BlendedTexture& b, std::size_t i, float w) {
    while (b.weights.size() < b.layers.size()) b.weights.push_back(1.0f);
    b.weights[i] = w;
}

// The first layer the test accepts; empty layers met on the way receive a plain
// template, so that the search reads no shared default.
long find_layer(x::BlendedTexture& b, bool (*accept)(const x::texture&)) {
    for (std::size_t i = 0; i < b.layers.size(); ++i) {
        if (b.layers[i].empty()) b.layers[i] = TextureHandle::owning(new x::texture);
        if (accept(*b.layers[i])) return static_cast<long>(i);
    }
    return -1;
}

void append(x::BlendedTexture& b, const TextureHandle& layer, float w) {
    while (b.weights.size() < b.layers.size()) b.weights.push_back(1.0f);
    b.layers.push_back(layer);
    b.weights.push_back(w);
}

// The registered texture module whose template has the procedural template's kind,
// holding its values; empty when none has.
Handle procedural_module(const x::texture& t, const Linker& linker) {
    for (int i = linker.NextModule(type_texture, -1); i != -1; i = linker.NextModule(type_texture, i)) {
        Handle made = Handle::owning(linker.NewObject(i));
        auto* module = dynamic_cast<Texture*>(made.get());
        if (made.empty() || !module) continue;
        const x::texture* part = module->GetConstTexture();
        if (!part || part->kind() != t.kind()) continue;
        module->AssignTexture(t);
        return made;
    }
    return Handle();
}

}  // namespace

bool SetColorLayer(TextureHandle& channel, const x::shading_color& colour, float weight) {
    x::texture& t = *channel;
    if (t.is_procedural() || is_bitmap(t)) {
        channel = new_blended({{channel, 1.0f}, {TextureHandle::owning(new x::ConstantTexture(colour)), weight}});
        return true;
    }
    switch (t.kind()) {
        case plain: channel = TextureHandle::owning(new x::ConstantTexture(times(colour, weight))); return true;
        case constant: static_cast<x::ConstantTexture&>(t).color = times(colour, weight); return true;
        case blended: {
            auto& b = static_cast<x::BlendedTexture&>(t);
            const long i = find_layer(b, is_colour);
            if (i < 0) {
                append(b, TextureHandle::owning(new x::ConstantTexture(colour)), weight);
            } else {
                static_cast<x::ConstantTexture&>(*b.layers[std::size_t(i)]).color = colour;
                set_weight(b, std::size_t(i), weight);
            }
            return true;
        }
        default: return false;
    }
}

bool SetBitmapLayer(TextureHandle& channel, const BitmapLayerRecord& layer, float weight) {
    x::texture& t = *channel;
    if (t.is_procedural() || is_colour(t)) {
        channel = new_blended({{channel, 1.0f}, {new_bitmap(layer), weight}});
        return true;
    }
    switch (t.kind()) {
        case plain: channel = new_blended({{new_bitmap(layer), weight}}); return true;
        case bitmap: {
            auto* copy = new x::BitmapTexture(static_cast<const x::BitmapTexture&>(t));
            take_images(*copy, layer);
            channel = new_blended({{TextureHandle::owning(copy), weight}});
            return true;
        }
        case blended: {
            auto& b = static_cast<x::BlendedTexture&>(t);
            const long i = find_layer(b, is_bitmap);
            if (i < 0) {
                append(b, new_bitmap(layer), weight);
            } else {
                take_images(static_cast<x::BitmapTexture&>(*b.layers[std::size_t(i)]), layer);
                set_weight(b, std::size_t(i), weight);
            }
            return true;
        }
        default: return false;
    }
}

x::iconnector<Texture> WrapTextureModules(const x::texture& t, const Linker& linker, bool prune) {
    if (t.is_procedural()) return x::iconnector_cast<Texture>(procedural_module(t, linker));
    switch (t.kind()) {
        case constant: {
            const x::shading_color& c = static_cast<const x::ConstantTexture&>(t).color;
            // NaN counts as a colour.
            if (prune && c.r == 0 && c.g == 0 && c.b == 0) return {};
            return NewConstantTexture(c);
        }
        case bitmap: return NewBitmapTexture(static_cast<const x::BitmapTexture&>(t));
        case blended:
        case combined:
        case synthesis: {
            const auto& l = static_cast<const x::LayeredTexture&>(t);
            const bool weighted = t.kind() == blended;
            x::array<Handle> links;
            x::array<float> weights;
            for (std::size_t i = 0; i < l.layers.size(); ++i) {
                const float w = weighted ? static_cast<const x::BlendedTexture&>(t).weight(i) : 1.0f;
                if (weighted && prune && w == 0) continue;
                Handle made = WrapTextureModules(*l.layers[i], linker, prune);
                if (made.empty() && prune) continue;
                links.push_back(made);
                weights.push_back(w);
            }
            if (prune) {
                if (links.empty()) return {};
                if (links.size() == 1 && (!weighted || weights[0] == 1.0f)) return x::iconnector_cast<Texture>(links[0]);
            }
            if (weighted) return NewWeightedTexture(links, weights);
            return t.kind() == combined ? NewCombinedTexture(links) : NewSynthesisTexture(links);
        }
        default: return {};
    }
}

x::iconnector<Texture> WrapTextureHandle(const TextureHandle* handle, const Linker& linker, bool prune) {
    if (!handle || handle->empty()) return {};
    return WrapTextureModules(**handle, linker, prune);
}

}  // namespace Oxel
