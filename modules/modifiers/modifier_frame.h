// What the modifiers that read a texture share ("Bump Mapping", "Normal Mapping",
// "Alpha Mapping"): the texture link at "./Texture/" with its commands, the
// parameters that hand a bitmap over ("Bitmap", and "Filename" and "Smooth" of the
// linked bitmap), the quick panel, and copies with their own texture.
//
// The link owns the texture module. Unlike materials and lights, a modifier keeps
// no handle to the module's x::texture part: each hit asks the module for it, so the
// render threads read the link and the texture through plain pointers and never
// copy or release a handle.
//
// A modifier class M derives from TexturedModifier<M, Kind> (Kind an
// Oxel::IntersectionModifier or an Oxel::AcceptanceModifier), declares its own
// values in its parameter table (they follow the link in the quick panel) and may
// give `unnamed_caption`, the panel's caption while it has no instance name (the
// module name otherwise).
#pragma once

#include "core/kinds/module/module.h"
#include "core/kinds/appearance/texture.h"
#include "core/object/objectstack.h"
#include "engine/registry/texture_slot.h"

#include <string_view>
#include <type_traits>

namespace Oxel {

inline constexpr std::string_view texture_link_path = "./Texture/";

// "Bitmap": a reference to the first bitmap layer of the linked texture and the
// module that owns it. A void modifier first links a new bitmap texture with its
// defaults. False when the texture has no bitmap layer.
bool GetLinkedBitmap(x::iconnector<Texture>& link, bool is_void, x::any& value);
// "Bitmap": a new bitmap texture module with the fields of the referenced bitmap
// template (its images shared) replaces the link. False, unchanged, for anything
// but a reference to a bitmap template.
bool LinkBitmapCopy(x::iconnector<Texture>& link, const x::any& value);
// "Filename" and "Smooth" of the linked bitmap texture; a link that holds no bitmap
// texture first gets a new one with its defaults. False for any other name.
bool SetLinkedBitmapParameter(x::iconnector<Texture>& link, const x::string& name, const x::any& value,
                              ObjectStack* stack);

namespace detail {
template <class M, class = void>
struct has_unnamed_caption : std::false_type {};
template <class M>
struct has_unnamed_caption<M, std::void_t<decltype(M::unnamed_caption)>> : std::true_type {};
}  // namespace detail

template <class M, class Kind>
class TexturedModifier : public Module<M, Kind> {
    using Base = Module<M, Kind>;

public:
    // --- the link: the only child ---

    unsigned GetChildCount() const override { return 1; }
    // The link is a texture handle, not an object slot: it changes only through
    // SetChild, the commands and the bitmap parameters.
    Handle* GetChildSlot(unsigned) override { return nullptr; }
    const Handle* GetChildSlotConst(unsigned) const override { return nullptr; }
    Handle GetChild(unsigned index) const override { return index == 0 ? Handle(link) : Handle(); }
    x::string GetChildName(unsigned index) const override {
        return index == 0 ? TextureLinkName(link, texture_link_path) : x::string();
    }
    bool SetChild(const x::string& name, const Handle& child, int) override {
        return LinkTextureChild(link, texture_link_path, name, child);
    }

    StringList GetCommandNames(ObjectStack* stack) override {
        StackLayer layer(stack, this);
        return ListTextureLinkCommands(link, texture_link_path, stack);
    }
    bool ExecuteCommand(const x::string& command, ObjectStack* stack) override {
        StackLayer layer(stack, this);
        // A modifier keeps no template handle; the command's is let go at once.
        x::iconnector<x::texture> part;
        return ExecuteTextureLinkCommand(link, texture_link_path, command, stack, part);
    }

    // --- the bitmap parameters, then the module's own values ---

    bool GetParameter(const x::string& name, x::any& value, ObjectStack* stack) override {
        if (name == "Bitmap") return GetLinkedBitmap(link, this->IsVoid(), value);
        return Base::GetParameter(name, value, stack);
    }
    bool SetParameter(const x::string& name, const x::any& value, ObjectStack* stack) override {
        if (name == "Bitmap") return LinkBitmapCopy(link, value);
        if (name == "Filename" || name == "Smooth") return SetLinkedBitmapParameter(link, name, value, stack);
        return Base::SetParameter(name, value, stack);
    }

    // --- one quick-panel group: the link, then the module's values ---

    int GetParameterGroupCount(int) override { return 1; }
    x::string GetParameterGroupName(int group, int) override {
        if (group != 0) return x::string();
        if constexpr (detail::has_unnamed_caption<M>::value) {
            const x::string* name = this->GetNameRefConst();
            if (!name || name->empty()) return x::string(M::unnamed_caption);
        }
        return this->GetName();
    }
    int GetGroupParameterCount(int group, int) override {
        return group == 0 ? 1 + static_cast<int>(Base::GetParameterNames(nullptr).size()) : 0;
    }
    int GetGroupParameterKind(int group, int row, int panel) override {
        if (row < 0 || row >= GetGroupParameterCount(group, panel)) return row_none;
        return row == 0 ? row_link : row_value;
    }
    x::string GetGroupParameterName(int group, int row, int panel) override {
        if (row < 0 || row >= GetGroupParameterCount(group, panel)) return x::string();
        if (row == 0) return GetChildName(0);
        return Base::GetParameterNames(nullptr)[static_cast<std::size_t>(row - 1)];
    }

    unsigned GetTextureLinkCount() const override { return 1; }
    x::iconnector<Texture>* GetTextureLink(unsigned index) override { return index == 0 ? &link : nullptr; }

    // A copy with the same name and values and its own copy of the linked texture.
    Handle Clone() const override {
        M* copy = new M(static_cast<const M&>(*this));
        copy->link = CloneTextureLink(link);
        return Handle::owning(copy);
    }

    // The linked texture's rendering part; null without one (an empty link, or a
    // module without a part, such as "Null Texture").
    const x::texture* linked_texture() const { return link.empty() ? nullptr : link->GetTexture(); }
    // Void as far as the link goes: no texture, or one that is the same everywhere.
    bool link_is_void() const {
        const x::texture* t = linked_texture();
        return !t || t->is_uniform();
    }
    // The texture's colour along the shading normal, as the modifiers read it.
    static x::shading_color colour_at(const x::texture& t, x::ShadingRecord& hit) {
        x::shading_color c;
        t.evaluate(x::vec3(0, 0, 1), hit, c);
        return c;
    }

    x::iconnector<Texture> link;

protected:
    TexturedModifier() = default;
    TexturedModifier(const TexturedModifier&) = default;
};

}  // namespace Oxel
