/*
 * Reads, writes, lists and edits a tree of textures through text paths and commands. A layered
 * node takes the layer component off the path and passes the rest to that layer, until a constant
 * or bitmap node, or a blend's own weight, answers the name. Bitmap images are found in, or loaded
 * into, the list that the object stack supplies. The setter that takes an owner checks the value's
 * range before it calls the plain setter, which does the recursion. Commands act on a handle,
 * since they may create or release the node itself.
 */
#include "engine/registry/texture_stack.h"

#include "core/image/bitmapinfo.h"
#include "core/object/objectpath.h"
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/textures.h"
#include "engine/system/text_scan.h"

#include <string_view>

namespace Oxel {

namespace {

using x::texture_kind::bitmap;
using x::texture_kind::blended;
using x::texture_kind::constant;

// The position is the projection number stored in the texture: "Cubic" is 1. Reordering the names
// would change the meaning of stored numbers, and a new one also needs the upper bound,
// projection_spherical, to move.
const char* const projection_names[] = {"UV", "Cubic", "Cylindrical", "Spherical"};
// These are the names listed for a bitmap. "Filename" and "Projection" are handled by get_bitmap
// and set_bitmap themselves, the others by real_field and flag_field, so a new name needs a place
// there too.
const char* const bitmap_names[] = {"Filename", "Projection", "Offset X", "Offset Y", "Scale X",
                                    "Scale Y", "Rotation", "Smooth", "Inverted", "Alpha Channel"};

// The kinds the commands make, by the word after "Set " or "Add ".
struct NamedKind {
    const char* word;
    std::int32_t kind;
};
// Listing and running both go through this table, for "Set " as well as "Add ", so the commands
// offered and accepted stay the same. Each kind here also needs its case in NewTextureOfKind.
const NamedKind command_kinds[] = {{"Constant", constant},
                                   {"Bitmap", bitmap},
                                   {"Blend", blended},
                                   {"Combined", x::texture_kind::combined},
                                   {"Synthesis", x::texture_kind::synthesis}};

// The bitmap list the stack answers "Bitmap Info List" with (the kernel's active
// scene's); null without one.
x::array<BitmapInfo>* bitmap_list(ObjectStack* stack) {
    if (!stack) return nullptr;
    x::any value;
    if (!stack->GetParameterByPath(x::string("Bitmap Info List"), value, nullptr)) return nullptr;
    // The value carries a bare pointer without its element type, so the cast relies on the stack
    // answering this name with a list of BitmapInfo.
    if (value.get_type() != x::value_type::pointer) return nullptr;
    return static_cast<x::array<BitmapInfo>*>(value.get_pointer());
}

// Reading, writing and the range lookup all find their field here. Null means that the name is no
// real-valued field, and the callers then try other names or give up.
float* real_field(x::BitmapTexture& b, const x::string& name) {
    if (name == "Offset X") return &b.offset_x;
    if (name == "Offset Y") return &b.offset_y;
    if (name == "Scale X") return &b.scale_x;
    if (name == "Scale Y") return &b.scale_y;
    if (name == "Rotation") return &b.rotation;
    return nullptr;
}

bool* flag_field(x::BitmapTexture& b, const x::string& name) {
    if (name == "Smooth") return &b.smooth;
    if (name == "Inverted") return &b.inverted;
    if (name == "Alpha Channel") return &b.alpha_channel;
    return nullptr;
}

bool get_filename(const x::BitmapTexture& b, x::any& value, ObjectStack* stack) {
    if (!b.has_images()) {
        value = "[No Bitmap]";
        return true;
    }
    // This text stands when there is no list or no entry matches, so reading the name of a bitmap
    // texture never fails.
    value = "[Unknown]";
    x::array<BitmapInfo>* list = bitmap_list(stack);
    if (!list) return true;
    for (BitmapInfo& entry : *list) {
        // The texture is matched to its entry by the images they share. An empty image is left out
        // of the comparison, since two empty handles could otherwise match an unrelated entry.
        bool same = (!b.alpha.empty() && entry.alpha == b.alpha) || (!b.hdr_image.empty() && entry.float_bitmap == b.hdr_image);
        if (!b.color.empty()) same = same || entry.color == b.color;
        if (!same) continue;
        // Reading the name also marks the entry in the shared list.
        entry.flag = 1;
        value = entry.path;
        return true;
    }
    return true;
}

// Uses an entry already in the list if its name matches, and otherwise has the stack load the
// bitmap and searches again. The texture changes only once an entry is found, or when "[No
// Bitmap]" clears it.
bool set_filename(x::BitmapTexture& b, const x::string& text, ObjectStack* stack) {
    if (text == "[No Bitmap]") {
        b.release_bitmaps();
        b.alpha_channel = false;
        return true;
    }
    x::array<BitmapInfo>* list = bitmap_list(stack);
    if (!list) return false;
    for (const BitmapInfo& entry : *list) {
        if (!(entry.name == text)) continue;
        b.take_images(entry);
        return true;
    }
    // The stack can't be null here, because bitmap_list answers null for a null stack and that
    // case has returned above.
    if (!stack->ExecuteCommandByPath(x::string("RetrieveBitmap ") + text, nullptr)) return false;
    // The loader may have replaced the list's storage: ask for it again.
    list = bitmap_list(stack);
    // Searches from the end: a list of 3 is visited as 2, 1, 0. A list that is gone after loading
    // counts as size 0, so the loop is skipped.
    for (std::size_t i = list ? list->size() : 0; i-- > 0;) {
        if (!((*list)[i].name == text)) continue;
        b.take_images((*list)[i]);
        return true;
    }
    return false;
}

bool get_bitmap(const x::BitmapTexture& b, const x::string& name, x::any& value, ObjectStack* stack) {
    if (name == "Filename") return get_filename(b, value, stack);
    if (name == "Projection") {
        // The stored number is checked before it indexes the name table.
        if (b.projection < 0 || b.projection > x::BitmapTexture::projection_spherical) return false;
        value = projection_names[b.projection];
        return true;
    }
    // The cast lets the const texture share the field lookups with the setter; the pointers are
    // only read through here.
    auto& self = const_cast<x::BitmapTexture&>(b);
    if (float* f = real_field(self, name)) {
        value = *f;
        return true;
    }
    if (bool* f = flag_field(self, name)) {
        value = *f;
        return true;
    }
    return false;
}

bool set_bitmap(x::BitmapTexture& b, const x::string& name, const x::any& value, ObjectStack* stack) {
    if (name == "Filename") return set_filename(b, value.get_string(), stack);
    if (name == "Projection") {
        if (value.get_type() != x::value_type::string) return false;
        for (std::int32_t i = 0; i <= x::BitmapTexture::projection_spherical; ++i) {
            if (value.get_string() == projection_names[i]) {
                b.projection = i;
                return true;
            }
        }
        return false;
    }
    if (float* f = real_field(b, name)) {
        *f = value.get_real();
        return true;
    }
    if (bool* f = flag_field(b, name)) {
        *f = value.get_bool();
        return true;
    }
    // This name is accepted but not listed. It takes a TextureReference and assigns the whole
    // bitmap texture, so offsets, scales and flags come along with the images.
    if (name == "Bitmap") {
        const TextureReference* source = TextureReference::From(value);
        if (!source || source->texture->kind() != bitmap) return false;
        b = static_cast<const x::BitmapTexture&>(*source->texture);
        return true;
    }
    return false;
}

// Layer i and the rest of a composite path ("./Texture-i/rest"); false when the path
// has no such form or i is not below the number of layers.
bool split_layer_path(const x::LayeredTexture& node, const x::string& name, std::size_t& index, x::string& rest) {
    // With 3 layers, "./Texture-2/Scale X" gives index 2 and the rest "Scale X"; with 2 layers the
    // same path is refused. The outputs are written only on success.
    x::string first = FirstPathComponent(name);
    std::string_view component = first.view();
    if (!x::begins_with(component, "Texture-")) return false;
    // 8 is the length of "Texture-".
    component.remove_prefix(8);
    std::uint32_t i;
    if (!ScanUnsigned(component, i) || i >= node.layers.size()) return false;
    index = i;
    rest = PathTail(name);
    return true;
}

x::string layer_prefix(std::size_t i) { return x::string("Texture-") + x::unsigned_to_string(unsigned(i)) + "/"; }

bool is_layered(const x::texture& t) { return x::LayeredTexture::is_layered_kind(t.kind()); }

}  // namespace

// The value owns a heap copy of this reference, so it can outlive the object it was made from.
x::any TextureReference::AsValue() const {
    return x::any::handle(x::iconnector<TextureReference>::owning(new TextureReference(*this)));
}

// The handle test proves the type before the untyped pointer is cast. The result belongs to the
// value and is not to be deleted by the caller.
const TextureReference* TextureReference::From(const x::any& value) {
    if (value.get_handle<TextureReference>().empty()) return nullptr;
    return static_cast<const TextureReference*>(value.get_pointer());
}

StringList ListTextureStackParameters(const x::texture& node, ObjectStack* stack) {
    StringList names;
    std::int32_t kind = node.kind();
    if (kind == constant) {
        names.push_back(x::string("Color"));
    } else if (kind == bitmap) {
        for (const char* n : bitmap_names) names.push_back(x::string(n));
    } else if (is_layered(node)) {
        const auto& layered = static_cast<const x::LayeredTexture&>(node);
        for (std::size_t i = 0; i < layered.layers.size(); ++i) {
            x::string prefix = layer_prefix(i);
            // Each level puts its own layer prefix before the names from below, so a nested name
            // lists its layers from the outermost inwards.
            StringList inner = ListTextureStackParameters(*layered.layers[i], stack);
            x::prefix_paths(inner, prefix);
            for (const x::string& n : inner) names.push_back(n);
            if (kind == blended) names.push_back(prefix + "Weight");
        }
    }
    return names;
}

bool GetTextureStackParameter(const x::texture& node, const x::string& name, x::any& value, ObjectStack* stack) {
    std::int32_t kind = node.kind();
    if (kind == constant) {
        if (!(name == "Color")) return false;
        const x::shading_color& c = static_cast<const x::ConstantTexture&>(node).color;
        value = x::rgb_triple{c.r, c.g, c.b};
        return true;
    }
    if (kind == bitmap) return get_bitmap(static_cast<const x::BitmapTexture&>(node), name, value, stack);
    if (!is_layered(node)) return false;
    const auto& layered = static_cast<const x::LayeredTexture&>(node);
    std::size_t i;
    x::string rest;
    if (!split_layer_path(layered, name, i, rest)) return false;
    // A weight belongs to the blend and not to the layer, so it is caught before the path goes
    // down into the layer. For other layered kinds "Weight" is passed on like any other name.
    if (kind == blended && rest == "Weight") {
        value = static_cast<const x::BlendedTexture&>(node).weight(i);
        return true;
    }
    return GetTextureStackParameter(*layered.layers[i], rest, value, stack);
}

bool SetTextureStackParameter(x::texture& node, const x::string& name, const x::any& value, ObjectStack* stack) {
    std::int32_t kind = node.kind();
    if (kind == constant) {
        if (!(name == "Color") || value.get_type() != x::value_type::rgb) return false;
        const x::rgb_triple& c = value.get_rgb();
        static_cast<x::ConstantTexture&>(node).color = x::shading_color(c.red, c.green, c.blue);
        return true;
    }
    if (kind == bitmap) return set_bitmap(static_cast<x::BitmapTexture&>(node), name, value, stack);
    if (!is_layered(node)) return false;
    auto& layered = static_cast<x::LayeredTexture&>(node);
    std::size_t i;
    x::string rest;
    if (!split_layer_path(layered, name, i, rest)) return false;
    if (kind == blended && rest == "Weight") {
        // The weight list may be shorter than the layers. With 1 weight and i = 3, three weights
        // of 1 are added before weights[3] is set, so the layers between count as 1.
        auto& weights = static_cast<x::BlendedTexture&>(node).weights;
        while (weights.size() <= i) weights.push_back(1.0f);
        weights[i] = value.get_real();
        return true;
    }
    // An empty layer first gets a texture of its own, so that the write below has an object to go
    // to.
    EnsureTextureHandle(layered.layers[i]);
    return SetTextureStackParameter(*layered.layers[i], rest, value, stack);
}

// Null means only that there is no range to check: "Projection" and "Smooth" are valid names
// without one. The ranges are static, so the pointers stay valid after the call.
const Range* TextureStackParameterRange(const x::texture& node, const x::string& name) {
    static constexpr Range coordinates = between(-1e6, 1e6);
    static constexpr Range weights = between(0, largest_factor);
    const std::int32_t kind = node.kind();
    if (kind == constant) return name == "Color" ? &colour_range : nullptr;
    if (kind == bitmap) {
        // real_field knows "Rotation" too, so this test must come first or the angle would get the
        // wide range of the coordinates.
        if (name == "Rotation") return &turn_range;
        return real_field(const_cast<x::BitmapTexture&>(static_cast<const x::BitmapTexture&>(node)), name)
                   ? &coordinates
                   : nullptr;
    }
    if (!is_layered(node)) return nullptr;
    const auto& layered = static_cast<const x::LayeredTexture&>(node);
    std::size_t i;
    x::string rest;
    if (!split_layer_path(layered, name, i, rest)) return nullptr;
    if (kind == blended && rest == "Weight") return &weights;
    return layered.layers[i].empty() ? nullptr : TextureStackParameterRange(*layered.layers[i], rest);
}

// Finds the range through the whole path and checks the value once, before anything is written.
// Names without a range go straight to the plain setter, which refuses those it does not know.
bool SetTextureStackParameter(Object& owner, x::texture& node, const x::string& name, const x::any& value,
                              ObjectStack* stack, const x::string* shown) {
    if (const Range* range = TextureStackParameterRange(node, name)) {
        // The address of colour_range tells a colour from a number, so a colour parameter must
        // answer that very object and not an equal copy.
        const int type = range == &colour_range ? x::value_type::rgb : x::value_type::real;
        if (!TakesValue(owner, shown ? *shown : name, type, *range, value, stack)) return false;
    }
    return SetTextureStackParameter(node, name, value, stack);
}

// The state of the handle decides the offer: "Set" commands for an empty one, "Add" and "Remove"
// for a layered one, and "Reset" whenever there is a texture.
StringList ListTextureStackCommands(const x::iconnector<x::texture>& handle) {
    StringList commands;
    if (handle.empty()) {
        for (const NamedKind& k : command_kinds) commands.push_back(x::string("Set ") + k.word);
        return commands;
    }
    if (is_layered(*handle)) {
        for (const NamedKind& k : command_kinds) commands.push_back(x::string("Add ") + k.word);
        const auto& layered = static_cast<const x::LayeredTexture&>(*handle);
        for (std::size_t i = 0; i < layered.layers.size(); ++i)
            commands.push_back(x::string("./") + layer_prefix(i) + "Remove");
    }
    commands.push_back(x::string("Reset"));
    return commands;
}

// "Set" works on an empty handle only, so replacing a texture takes "Reset" first. False means
// that the command does not fit the present state, and nothing has changed.
bool RunTextureStackCommand(x::iconnector<x::texture>& handle, const x::string& command) {
    std::string_view text = command.view();
    if (handle.empty()) {
        for (const NamedKind& k : command_kinds) {
            if (command == x::string("Set ") + k.word) {
                handle = NewTextureOfKind(k.kind);
                return true;
            }
        }
        return false;
    }
    if (command == "Reset") {
        handle.release();
        return true;
    }
    if (!is_layered(*handle)) return false;
    auto& layered = static_cast<x::LayeredTexture&>(*handle);
    bool is_blended = handle->kind() == blended;
    for (const NamedKind& k : command_kinds) {
        if (command == x::string("Add ") + k.word) {
            layered.layers.push_back(NewTextureOfKind(k.kind));
            if (is_blended) {
                // Every layer has its weight, a new one 1.
                auto& weights = static_cast<x::BlendedTexture&>(layered).weights;
                while (weights.size() < layered.layers.size()) weights.push_back(1.0f);
            }
            return true;
        }
    }
    if (!x::begins_with(text, "./Texture-") || !x::ends_with(text, "/Remove")) return false;
    // 10 is the length of "./Texture-". For "./Texture-1/Remove" the scan starts at the "1"; with
    // 3 layers the middle one goes and the former layer 2 becomes layer 1.
    std::string_view number = text.substr(10);
    std::uint32_t i;
    if (!ScanUnsigned(number, i) || i >= layered.layers.size()) return false;
    layered.layers.erase(i, 1);
    layered.layers.clear_tail();
    if (is_blended) {
        auto& weights = static_cast<x::BlendedTexture&>(layered).weights;
        // The weight at the same index goes with its layer, or the later layers would take over
        // their neighbours' weights. A list too short to hold that index has nothing to remove.
        if (i < weights.size()) weights.erase(i, 1);
    }
    return true;
}

void EnsureTextureHandle(x::iconnector<x::texture>& handle) {
    if (handle.empty()) handle = x::iconnector<x::texture>::owning(new x::texture);
}

x::string FirstPathComponent(const x::string& text) {
    std::string_view v = text.view();
    // Text without a first component gives an empty string, which split_layer_path then refuses
    // because it lacks the "Texture-" start.
    if (!HasFirstComponent(v)) return x::string();
    std::string_view c = FirstComponent(v);
    return x::text_of(c);
}

// The handle returned owns the new texture. A kind without a case gives an empty handle, which
// RunTextureStackCommand would store without noticing.
x::iconnector<x::texture> NewTextureOfKind(std::int32_t kind) {
    switch (kind) {
        case constant: return x::iconnector<x::texture>::owning(new x::ConstantTexture);
        case bitmap: return x::iconnector<x::texture>::owning(new x::BitmapTexture);
        case blended: return x::iconnector<x::texture>::owning(new x::BlendedTexture);
        case x::texture_kind::combined: return x::iconnector<x::texture>::owning(new x::CombinedTexture);
        case x::texture_kind::synthesis: return x::iconnector<x::texture>::owning(new x::SynthesisTexture);
        default: return x::iconnector<x::texture>();
    }
}

}  // namespace Oxel
