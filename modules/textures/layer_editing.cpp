/*
 * Edits the layers of texture channels and rebuilds module trees from the edited templates. A
 * channel is a template handle: the layer setters turn a single texture into a blended one when a
 * second has to sit beside it, and otherwise change the blended layers in place. When the caller
 * also passes the weighted module that holds the blended template, additions and channel-layer
 * removals go through that module, since its links are what its layer list is rebuilt from. The
 * child functions work on bare layered templates by index or by object. The Wrap functions go the
 * other way, making modules from templates and pointing the template slots of materials and
 * emittances at the new modules' templates.
 */
#include "modules/textures/layer_editing.h"

#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/proceduraltexture.h"
#include "core/shading/textures/textures.h"
#include "engine/registry/linker.h"
#include "modules/textures/textures.h"

namespace Oxel {

namespace {

using namespace x::texture_kind;

using TextureHandle = x::iconnector<x::texture>;

bool is_colour(const x::texture& t) { return t.kind() == constant; }
bool is_bitmap(const x::texture& t) { return t.kind() == bitmap; }

x::shading_color times(const x::shading_color& c, float w) { return x::shading_color(c.r * w, c.g * w, c.b * w); }

// Overwrites the four image members and leaves the bitmap's other settings alone, so an existing
// layer keeps them when its pictures change.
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
    // Layers and weights are parallel lists: entry i of one belongs to entry i of the other.
    for (const auto& [layer, weight] : layers) {
        b->layers.push_back(layer);
        b->weights.push_back(weight);
    }
    return TextureHandle::owning(b);
}

// Layer i of a blended template gets its weight, the list padded with 1 first.
void set_weight(x::BlendedTexture& b, std::size_t i, float w) {
    while (b.weights.size() < b.layers.size()) b.weights.push_back(1.0f);
    // The index must be below the layer count; the padding above then guarantees that the slot
    // exists.
    b.weights[i] = w;
}

// The first layer the test accepts; empty layers met on the way receive a plain
// template, so that the search reads no shared default.
long find_layer(x::BlendedTexture& b, bool (*accept)(const x::texture&)) {
    // The search can change the template, which is why it takes a non-const reference. Filling an
    // empty layer leaves its index and weight as they were.
    for (std::size_t i = 0; i < b.layers.size(); ++i) {
        if (b.layers[i].empty()) b.layers[i] = TextureHandle::owning(new x::texture);
        if (accept(*b.layers[i])) return static_cast<long>(i);
    }
    return -1;
}

// Padding has to come before the new layer is pushed. With 3 layers and 1 weight, two 1s are added
// and w lands at index 3, beside its layer; padding afterwards would fill that slot with 1 and put
// w one too far.
void append(x::BlendedTexture& b, const TextureHandle& layer, float w) {
    while (b.weights.size() < b.layers.size()) b.weights.push_back(1.0f);
    b.layers.push_back(layer);
    b.weights.push_back(w);
}

// The weighted module when it holds the blended template being edited.
Texture* module_of(x::BlendedTexture& b, Texture* weighted) {
    // Compares addresses, not contents: a weighted module that holds some other template is
    // ignored, and the edit falls back to the bare template.
    return weighted && weighted->GetConstTexture() == &b ? weighted : nullptr;
}

// A new layer: through the weighted module as a module, else as a template.
void add_layer(x::BlendedTexture& b, Texture* weighted, const TextureHandle& layer, float w,
               x::iconnector<Texture> (*as_module)(const x::texture&)) {
    // With a module, the template passed in serves as a source of values for as_module. Pushing it
    // straight into the layer list would not last, because UpdateTexture rebuilds that list from
    // the links.
    if (Texture* m = module_of(b, weighted)) AddWeightedLayer(*m, as_module(*layer), w);
    else append(b, layer, w);
}
// The cast is unchecked, so this may be paired only with a constant template; bitmap_module has
// the same condition for bitmaps.
x::iconnector<Texture> constant_module(const x::texture& t) {
    return NewConstantTexture(static_cast<const x::ConstantTexture&>(t).color);
}
x::iconnector<Texture> bitmap_module(const x::texture& t) {
    return NewBitmapTexture(static_cast<const x::BitmapTexture&>(t));
}

// The registered texture module whose template has the procedural template's kind,
// holding its values; empty when none has, or, when asked, when it refuses them.
Handle procedural_module(const x::texture& t, const Linker& linker, bool refusalEmpties = false) {
    // The value -1 both starts the walk over the registered texture modules and marks its end.
    for (int i = linker.NextModule(type_texture, -1); i != -1; i = linker.NextModule(type_texture, i)) {
        // A module has to be created to learn its template's kind. The owning handle releases the
        // candidates that do not match.
        Handle made = Handle::owning(linker.NewObject(i));
        auto* module = dynamic_cast<Texture*>(made.get());
        if (made.empty() || !module) continue;
        const x::texture* part = module->GetConstTexture();
        if (!part || part->kind() != t.kind()) continue;
        const bool taken = module->AssignTexture(t);
        // The first module of the right kind decides; later ones are not tried. If it refuses the
        // values it is still returned with what it holds, unless refusalEmpties asks for an empty
        // handle instead.
        return taken || !refusalEmpties ? made : Handle();
    }
    return Handle();
}

// Rules out null and procedural templates before the kind is compared, so a non-null result can be
// used as a blended template without further tests.
x::BlendedTexture* as_blended(x::texture* t) {
    return t && !t->is_procedural() && t->kind() == blended ? static_cast<x::BlendedTexture*>(t) : nullptr;
}
// Accepts blended templates as well as combined and synthesis ones. Callers that also have a
// weight to store ask as_blended in addition.
x::LayeredTexture* as_layered(x::texture* t) {
    if (!t || t->is_procedural()) return nullptr;
    const auto k = t->kind();
    return k == blended || k == combined || k == synthesis ? static_cast<x::LayeredTexture*>(t) : nullptr;
}

// Appends a child, with its weight when the template keeps weights.
long append_child(x::texture* t, const TextureHandle& child, float w) {
    x::LayeredTexture* l = as_layered(t);
    if (!l) return -1;
    if (x::BlendedTexture* b = as_blended(t)) append(*b, child, w);
    else l->layers.push_back(child);
    // The index of the child just added, or -1 above when the template takes no children.
    return static_cast<long>(l->layers.size()) - 1;
}

// Erases child i with its weight; what the erased slots held is let go.
void erase_child(x::LayeredTexture& l, std::size_t i) {
    // The weight list may be shorter than the layer list. With 3 layers and the single weight 0.5,
    // erasing child 0 drops the 0.5, while erasing child 2 touches no weight.
    if (x::BlendedTexture* b = as_blended(&l); b && i < b->weights.size()) {
        b->weights.erase(i, 1);
    }
    l.layers.erase(i, 1);
    l.layers.clear_tail();
}

bool is_procedural(const x::texture& t) { return t.is_procedural(); }

// Erases, in one pass, the children of a blended template that the test accepts
// (empty children read as plain templates on the way).
unsigned remove_children(x::texture* t, bool (*accept)(const x::texture&), x::array<int>* removed) {
    x::BlendedTexture* b = as_blended(t);
    if (!b) return 0;
    unsigned count = 0;
    std::size_t i = 0;
    // Two counters run here: i is the position in the shrinking list, former the position before
    // the call. For colour, bitmap, colour with the colour test, former goes 0, 1, 2 while i goes
    // 0, 0, 1, and the indices reported are 0 and 2.
    for (int former = 0; i < b->layers.size(); ++former) {
        if (b->layers[i].empty()) b->layers[i] = TextureHandle::owning(new x::texture);
        if (!accept(*b->layers[i])) {
            ++i;
            continue;
        }
        erase_child(*b, i);
        ++count;
        // Indices are appended to what the caller's array already holds; a null array means they
        // are not wanted.
        if (removed) removed->push_back(former);
    }
    return count;
}

}  // namespace

// Sets the colour of a channel whatever its shape. A procedural or bitmap channel becomes layer 0
// of a new blend at weight 1, with the colour as layer 1. Plain and constant channels have no
// weight list, so the weight is multiplied into the colour. A blended channel reuses its first
// constant layer or gains one. Combined and synthesis channels are refused.
bool SetColorLayer(TextureHandle& channel, const x::shading_color& colour, float weight, Texture* weighted) {
    x::texture& t = *channel;
    if (t.is_procedural() || is_bitmap(t)) {
        // The list copies the old handle before the assignment replaces it, so the former texture
        // lives on as layer 0.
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
                add_layer(b, weighted, TextureHandle::owning(new x::ConstantTexture(colour)), weight, constant_module);
            } else {
                static_cast<x::ConstantTexture&>(*b.layers[std::size_t(i)]).color = colour;
                set_weight(b, std::size_t(i), weight);
            }
            return true;
        }
        default: return false;
    }
}

bool SetBitmapLayer(TextureHandle& channel, const BitmapLayerRecord& layer, float weight, Texture* weighted) {
    x::texture& t = *channel;
    if (t.is_procedural() || is_colour(t)) {
        channel = new_blended({{channel, 1.0f}, {new_bitmap(layer), weight}});
        return true;
    }
    switch (t.kind()) {
        // Even a lone bitmap is put in a blend, because a bitmap template has no place for the
        // weight.
        case plain: channel = new_blended({{new_bitmap(layer), weight}}); return true;
        case bitmap: {
            // Works on a copy, so another holder of the old bitmap does not see its pictures
            // change. Copying also carries over the settings that take_images leaves alone.
            auto* copy = new x::BitmapTexture(static_cast<const x::BitmapTexture&>(t));
            take_images(*copy, layer);
            channel = new_blended({{TextureHandle::owning(copy), weight}});
            return true;
        }
        case blended: {
            auto& b = static_cast<x::BlendedTexture&>(t);
            const long i = find_layer(b, is_bitmap);
            if (i < 0) {
                add_layer(b, weighted, new_bitmap(layer), weight, bitmap_module);
            } else {
                take_images(static_cast<x::BitmapTexture&>(*b.layers[std::size_t(i)]), layer);
                set_weight(b, std::size_t(i), weight);
            }
            return true;
        }
        default: return false;
    }
}

// Unlike SetColorLayer, this gets a pointer rather than the channel's handle, so it cannot replace
// the texture and refuses whatever is not already blended.
bool SetBlendedColorLayer(x::texture* t, const x::shading_color& colour, float weight, Texture* weighted) {
    x::BlendedTexture* b = as_blended(t);
    if (!b) return false;
    const long i = find_layer(*b, is_colour);
    if (i < 0) {
        add_layer(*b, weighted, TextureHandle::owning(new x::ConstantTexture(colour)), weight, constant_module);
    } else {
        static_cast<x::ConstantTexture&>(*b->layers[std::size_t(i)]).color = colour;
        set_weight(*b, std::size_t(i), weight);
    }
    return true;
}

bool SetBlendedBitmapLayer(x::texture* t, const BitmapLayerRecord& layer, float weight, Texture* weighted) {
    if (!t || t->is_procedural()) return false;
    if (is_bitmap(*t)) {
        // A bare bitmap cannot store a weight, so any weight but 1 is refused before the pictures
        // are touched.
        if (weight != 1.0f) return false;
        take_images(static_cast<x::BitmapTexture&>(*t), layer);
        return true;
    }
    x::BlendedTexture* b = as_blended(t);
    if (!b) return false;
    const long i = find_layer(*b, is_bitmap);
    if (i < 0) {
        add_layer(*b, weighted, new_bitmap(layer), weight, bitmap_module);
    } else {
        take_images(static_cast<x::BitmapTexture&>(*b->layers[std::size_t(i)]), layer);
        set_weight(*b, std::size_t(i), weight);
    }
    return true;
}

namespace {

// A procedural layer still to be chosen: it answers as procedural and reports kind 0.
TextureHandle placeholder() {
    return TextureHandle::owning(new x::ProceduralTexture);
}

// Here a whole channel is tested as well as its layers, so procedural textures are ruled out
// before the kind is compared.
bool colour_layer(const x::texture& c) { return !c.is_procedural() && is_colour(c); }
bool bitmap_layer(const x::texture& c) { return !c.is_procedural() && is_bitmap(c); }

// One layer of the kind out of the channel: the channel that is one is emptied; a
// blended channel loses its first; a procedural, combined or synthesis channel
// refuses; any other shape has none to lose.
bool remove_layer(TextureHandle& channel, bool (*kind)(const x::texture&), Texture* weighted) {
    x::texture& t = *channel.get_or_create();
    if (kind(t)) {
        // The reference t may be dangling after the reset, so nothing may read it from here on.
        channel.reset();
        return true;
    }
    if (t.is_procedural()) return false;
    if (t.kind() == combined || t.kind() == synthesis) return false;
    x::BlendedTexture* b = as_blended(&t);
    if (!b) return true;
    const long i = find_layer(*b, kind);
    if (i < 0) return true;
    // Through the module, link, layer and weight go together. Without it, the last remaining layer
    // takes the whole channel with it, so that no blend without layers is left behind.
    if (Texture* m = module_of(*b, weighted)) RemoveWeightedLayer(*m, unsigned(i));
    else if (b->layers.size() > 1) erase_child(*b, std::size_t(i));
    else channel.reset();
    return true;
}

}  // namespace

// Puts a procedural texture in the channel. A blended channel has its first procedural layer
// replaced or gains a new one.
bool SetProceduralLayer(TextureHandle& channel, const TextureHandle& procedural, float weight, const Linker& linker,
                        Texture* weighted) {
    x::texture& t = *channel.get_or_create();
    if (x::BlendedTexture* b = as_blended(&t)) {
        const long i = find_layer(*b, is_procedural);
        if (i >= 0) {
            b->layers[std::size_t(i)] = procedural;
            set_weight(*b, std::size_t(i), weight);
        } else if (Texture* m = module_of(*b, weighted)) {
            AddWeightedLayer(*m, WrapTextureHandle(&procedural, linker, true), weight);
        } else {
            append(*b, procedural, weight);
        }
        return true;
    }
    // A procedural channel is replaced, not blended with the new one. Any other shape, a plain one
    // included, stays as layer 0 at weight 1.
    if (t.is_procedural()) channel = new_blended({{procedural, weight}});
    else channel = new_blended({{channel, 1.0f}, {procedural, weight}});
    return true;
}

// Sets the weight before or after the procedural texture itself is chosen. For a bitmap channel
// and weight 0.3 the result is the bitmap at 1 and a placeholder at 0.3; a later
// SetProceduralLayer finds that placeholder as the procedural layer and replaces it at index 1.
bool SetChannelProceduralWeight(TextureHandle& channel, float weight) {
    x::texture& t = *channel.get_or_create();
    if (t.is_procedural()) {
        channel = new_blended({{channel, weight}});
        return true;
    }
    if (as_blended(&t)) return SetProceduralLayerWeight(&t, weight);
    channel = new_blended({{channel, 1.0f}, {placeholder(), weight}});
    return true;
}

bool RemoveColorLayer(TextureHandle& channel, Texture* weighted) {
    return remove_layer(channel, colour_layer, weighted);
}
bool RemoveBitmapLayer(TextureHandle& channel, Texture* weighted) {
    return remove_layer(channel, bitmap_layer, weighted);
}
bool RemoveProceduralLayer(TextureHandle& channel, Texture* weighted) {
    return remove_layer(channel, is_procedural, weighted);
}

long AddChildTexture(x::texture* t, const TextureHandle& child, float weight) { return append_child(t, child, weight); }
// The template is tested first, so that no bitmap is built for a parent that cannot take it.
long AddBitmapChild(x::texture* t, const BitmapLayerRecord& layer, float weight) {
    return as_layered(t) ? append_child(t, new_bitmap(layer), weight) : -1;
}
long AddColorChild(x::texture* t, const x::shading_color& colour, float weight) {
    return as_layered(t) ? append_child(t, TextureHandle::owning(new x::ConstantTexture(colour)), weight) : -1;
}
long AddBlendedChild(x::texture* t, float weight) {
    return as_layered(t) ? append_child(t, TextureHandle::owning(new x::BlendedTexture), weight) : -1;
}
long AddCombinedChild(x::texture* t, float weight) {
    return as_layered(t) ? append_child(t, TextureHandle::owning(new x::CombinedTexture), weight) : -1;
}
long AddSynthesisChild(x::texture* t, float weight) {
    return as_layered(t) ? append_child(t, TextureHandle::owning(new x::SynthesisTexture), weight) : -1;
}

// Replaces the child at an existing index and does not extend the list. Combined and synthesis
// templates ignore the weight.
bool SetChildTexture(x::texture* t, std::size_t index, const TextureHandle& child, float weight) {
    x::LayeredTexture* l = as_layered(t);
    if (!l || index >= l->layers.size()) return false;
    l->layers[index] = child;
    if (x::BlendedTexture* b = as_blended(t)) set_weight(*b, index, weight);
    return true;
}

bool SetBitmapChild(x::texture* t, std::size_t index, const BitmapLayerRecord& layer, float weight) {
    // A bare bitmap counts as its own child 0; the weight is ignored in that case.
    if (t && !t->is_procedural() && is_bitmap(*t)) {
        if (index != 0) return false;
        take_images(static_cast<x::BitmapTexture&>(*t), layer);
        return true;
    }
    return SetChildTexture(t, index, new_bitmap(layer), weight);
}

// Recolours a constant child in place and, unlike SetBitmapChild, does not replace a child of
// another kind. A bare constant texture counts as its own child 0.
bool SetColorChild(x::texture* t, std::size_t index, const x::shading_color& colour, float weight) {
    if (!t || t->is_procedural()) return false;
    if (is_colour(*t)) {
        if (index != 0) return false;
        static_cast<x::ConstantTexture&>(*t).color = times(colour, weight);
        return true;
    }
    x::LayeredTexture* l = as_layered(t);
    if (!l || index >= l->layers.size() || l->layers[index].empty()) return false;
    x::texture& child = *l->layers[index];
    if (child.is_procedural() || !is_colour(child)) return false;
    x::BlendedTexture* b = as_blended(t);
    // A blend stores colour and weight apart; other parents get the product. Colour (1, 0.5, 0.25)
    // at weight 0.5 is stored as (0.5, 0.25, 0.125) in a combined texture.
    static_cast<x::ConstantTexture&>(child).color = b ? colour : times(colour, weight);
    if (b) set_weight(*b, index, weight);
    return true;
}

namespace {

// The index of the child that is the template object; empty children met on the
// way read as plain templates first.
long index_of(x::LayeredTexture& l, const x::texture* child) {
    // Matches by address, so an equal but separate template is not found. As empty slots are
    // filled before the comparison, a null child matches nothing.
    for (std::size_t i = 0; i < l.layers.size(); ++i) {
        if (l.layers[i].empty()) l.layers[i] = TextureHandle::owning(new x::texture);
        if (l.layers[i].get() == child) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace

// The new child takes over the position and, in a blend, the weight of the old one.
bool ReplaceChildTexture(x::texture* t, const x::texture* child, const TextureHandle& with) {
    x::LayeredTexture* l = as_layered(t);
    const long i = l ? index_of(*l, child) : -1;
    if (i < 0) return false;
    l->layers[std::size_t(i)] = with;
    return true;
}

// Returns the index the child had before its removal, or -1 when nothing was removed.
long RemoveChildTexture(x::texture* t, const x::texture* child) {
    x::LayeredTexture* l = as_layered(t);
    const long i = l ? index_of(*l, child) : -1;
    if (i >= 0) erase_child(*l, std::size_t(i));
    return i;
}

bool RemoveChildTextureAt(x::texture* t, std::size_t index) {
    x::LayeredTexture* l = as_layered(t);
    if (!l || index >= l->layers.size()) return false;
    erase_child(*l, index);
    return true;
}

unsigned RemoveColorChildren(x::texture* t, x::array<int>* removed) {
    return remove_children(t, [](const x::texture& c) { return !c.is_procedural() && is_colour(c); }, removed);
}
unsigned RemoveBitmapChildren(x::texture* t, x::array<int>* removed) {
    return remove_children(t, [](const x::texture& c) { return !c.is_procedural() && is_bitmap(c); }, removed);
}
unsigned RemoveProceduralChildren(x::texture* t, x::array<int>* removed) {
    return remove_children(t, is_procedural, removed);
}

unsigned ClearChildren(x::texture* t) {
    x::LayeredTexture* l = as_layered(t);
    if (!l) return 0;
    // The count has to be taken before the list is replaced.
    const auto count = static_cast<unsigned>(l->layers.size());
    l->layers = x::array<TextureHandle>();
    if (x::BlendedTexture* b = as_blended(t)) b->weights = x::array<float>();
    return count;
}

// Builds a module tree from a template tree, depth first. With prune, black constants, layers of
// weight 0 and children that yield no module are left out, and a composite that ends up with no
// children yields an empty handle. A plain template yields an empty handle either way.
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
                // Tested before the recursion, so that no modules are made for a subtree that has
                // no share in the blend.
                if (weighted && prune && w == 0) continue;
                Handle made = WrapTextureModules(*l.layers[i], linker, prune);
                // Without prune an empty result is kept as a link, so child positions still match
                // the template's; the composite's constructor fills it with a plain module.
                if (made.empty() && prune) continue;
                links.push_back(made);
                weights.push_back(w);
            }
            if (prune) {
                if (links.empty()) return {};
                // A composite with one child is replaced by that child if no weight is lost: a
                // blend of one bitmap at 1 becomes the bitmap module, while at 0.5 it stays a
                // weighted texture.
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

// Stricter than WrapTextureModules: a module that refuses the template's values gives an empty
// handle, not a module with other values.
x::iconnector<Texture> MakeProceduralTextureModule(const x::texture& procedural, const Linker& linker) {
    return x::iconnector_cast<Texture>(procedural_module(procedural, linker, true));
}

// The module counterpart of SetProceduralLayer. The result may be a different module from the one
// passed in, so the caller has to store what is returned.
x::iconnector<Texture> SetProceduralLayerModule(const x::iconnector<Texture>& module, const x::texture& procedural,
                                                float weight, const Linker& linker) {
    if (procedural.kind() == plain) return module;
    x::iconnector<Texture> channel = module;
    if (channel.empty()) channel = x::iconnector<Texture>::owning(new Texture);
    const x::texture* part = channel->GetConstTexture();
    const std::int32_t kind = part ? part->kind() : plain;
    // With nothing to blend with and full weight, the procedural module stands alone without a
    // weighted texture around it.
    if (kind == plain && weight == 1.0f) return MakeProceduralTextureModule(procedural, linker);
    x::iconnector<Texture> target = channel;
    if (!part || part->is_procedural() || kind != blended) {
        // Anything not blended is wrapped in a new weighted texture, where it becomes layer 0 at
        // weight 1; a plain channel adds no layer. A bitmap channel given a procedural at 0.4 ends
        // as bitmap 1, procedural 0.4.
        target = NewWeightedTexture(x::array<Handle>(), x::array<float>());
        if (kind != plain) AddWeightedLayer(*target, channel, 1.0f);
    }
    // The weighted module's layers are never empty: its template is searched as it is.
    const auto& layers = static_cast<const x::BlendedTexture&>(*target->GetConstTexture()).layers;
    long i = -1;
    // Any procedural layer matches a procedural template, whatever its kind; a template that is
    // not procedural needs a layer of its own kind. The first match ends the loop.
    for (std::size_t k = 0; k < layers.size() && i < 0; ++k)
        if (procedural.is_procedural() ? layers[k]->is_procedural() : layers[k]->kind() == procedural.kind())
            i = static_cast<long>(k);
    if (i >= 0) {
        // Weight 0 means removal: the matching layer goes, and without a match nothing is added. A
        // weighted texture left with one layer is not collapsed.
        if (weight != 0.0f)
            SetWeightedLayer(*target, unsigned(i), MakeProceduralTextureModule(procedural, linker), weight);
        else
            RemoveWeightedLayer(*target, unsigned(i));
    } else if (weight != 0.0f) {
        AddWeightedLayer(*target, MakeProceduralTextureModule(procedural, linker), weight);
    }
    return target;
}

}  // namespace Oxel

namespace Oxel {

namespace {

// Exchanges the names through references to the stored strings; if either object offers none, both
// names stay as they are.
void swap_names(Object& a, Object& b) {
    x::string* na = a.GetNameRef();
    x::string* nb = b.GetNameRef();
    if (!na || !nb) return;
    const x::string kept = *na;
    *na = *nb;
    *nb = kept;
}

// One channel: the link and the template slot that the link feeds.
void wrap_channel(x::iconnector<Texture>* link, TextureHandle* slot, const Linker& linker) {
    if (!link || !slot) return;
    // The slot decides: when it holds no template, the link is emptied to match.
    if (slot->empty()) {
        link->reset();
        return;
    }
    x::iconnector<Texture> wrapped = WrapTextureModules(**slot, linker, true);
    if (wrapped.empty()) {
        // A plug-in's template that no registered module makes: the link it came
        // with is the only module that can render and save it.
        if ((*slot)->is_procedural() && !link->empty()) return;
        slot->reset();
        link->reset();
        return;
    }
    // An empty link gets a plain module first, so that the swap below has a name to exchange.
    if (link->empty()) *link = x::iconnector<Texture>::owning(new Texture);
    swap_names(**link, *wrapped);
    // The slot may refer to a template that the old link's module owns, so it is let go before the
    // link drops that module. Afterwards it refers to the new module's template without owning it,
    // and is valid as long as the link holds that module.
    slot->reset();
    *link = wrapped;
    if (const x::texture* part = wrapped->GetConstTexture())
        *slot = TextureHandle::referring(const_cast<x::texture*>(part));
}

void wrap_material(Material& m, const Linker& linker) {
    // Link i and template slot i describe the same channel, so the two must be fetched with one
    // index.
    for (unsigned i = 0; i < m.GetTextureLinkCount(); ++i) wrap_channel(m.GetTextureLink(i), m.GetBrdfTexture(i), linker);
    for (unsigned j = 0; j < m.GetLayerCount(); ++j) {
        x::iconnector<Material> layer = m.GetLayer(j);
        if (!layer.empty()) wrap_material(*layer, linker);
    }
}

// Modifiers have no separate template slot: the source is the template of the linked module
// itself. Child modifiers are handled first, by recursion.
template <class Modifier>
void wrap_modifier(Modifier& d, const Linker& linker) {
    for (unsigned i = 0; i < d.GetChildModifierCount(); ++i) {
        x::iconnector<Modifier> child = d.GetChildModifier(i);
        if (!child.empty()) wrap_modifier(*child, linker);
    }
    for (unsigned i = 0; i < d.GetTextureLinkCount(); ++i) {
        x::iconnector<Texture>* link = d.GetTextureLink(i);
        if (!link) continue;
        if (link->empty()) *link = x::iconnector<Texture>::owning(new Texture);
        const x::texture* part = (*link)->GetConstTexture();
        // The new module is built completely before the assignment releases the old one, whose
        // template is being read.
        if (part) *link = WrapTextureModules(*part, linker, true);
        else link->reset();
    }
}

}  // namespace

void WrapMaterialTextures(x::iconnector<Material>* material, const Linker& linker) {
    if (!material) return;
    wrap_material(*material->get_or_create(), linker);
}

// Emittances are wrapped one level deep, channel by channel, with no recursion as there is for
// material layers.
void WrapEmittanceTextures(x::iconnector<Emittance>* emittance, const Linker& linker) {
    if (!emittance) return;
    Emittance& e = *emittance->get_or_create();
    for (unsigned i = 0; i < e.GetTextureLinkCount(); ++i) wrap_channel(e.GetTextureLink(i), e.GetTextureSlot(i), linker);
}

void WrapAcceptanceModifierTextures(x::iconnector<AcceptanceModifier>* modifier, const Linker& linker) {
    if (modifier) wrap_modifier(*modifier->get_or_create(), linker);
}

void WrapIntersectionModifierTextures(x::iconnector<IntersectionModifier>* modifier, const Linker& linker) {
    if (modifier) wrap_modifier(*modifier->get_or_create(), linker);
}

}  // namespace Oxel
