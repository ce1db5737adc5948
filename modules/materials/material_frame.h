// What every material module with its own scattering model shares: the module is
// the engine object (an Oxel::Material) and its scattering template (an x::material)
// at once, and each colour input of the template is a channel fed by a linked
// texture module.
//
// A channel is a child at the path "./Name/". Its link owns the texture module; the
// template reads the module's x::texture part through a handle that refers into the
// module without owning it, so evaluating a colour takes no reference. The frame
// answers the children, the "Set "/"Reset" channel commands, the "@Base" access to
// a channel's texture handle, Update (void links are dropped), UpdateBrdf (every
// template handle follows its link) and Clone (the copy gets copies of the linked
// textures).
//
// A material class M derives from MaterialFrame<M, Template, N> and supplies
//   static constexpr const char* channel_paths[N];            // "./Reflectance/", ...
//   x::iconnector<x::texture>& channel_texture(unsigned i);   // the template's handle of channel i
// and may replace `base_channel` (which names take the "@Base" access), set
// `lists_links` (registered modules list their links and template handles) and
// declare a quick panel of one group:
//   static constexpr const char* panel_caption = "Reflectance";
//   static constexpr Oxel::PanelRow panel_rows[] = {{0}, {1}, {-1, "Roughness X"}};
#pragma once

#include "core/kinds/material.h"
#include "core/object/objectpath.h"
#include "core/object/objectstack.h"
#include "engine/registry/texture_slot.h"
#include "engine/registry/texture_stack.h"

#include <iterator>
#include <string_view>
#include <type_traits>

namespace Oxel {

// A row of a material's quick panel: the texture row of a channel (shown by the
// channel's child name), or, with channel -1, the value row of a parameter.
struct PanelRow {
    int channel;
    const char* parameter = nullptr;
};

namespace detail {
template <class M, class = void>
struct has_panel : std::false_type {};
template <class M>
struct has_panel<M, std::void_t<decltype(M::panel_caption), decltype(M::panel_rows)>> : std::true_type {};
}  // namespace detail

// Whether the text addresses the channel at path: it begins with the whole path, so
// "./Reflectance/" alone or followed by more does, "./Reflectance" does not.
inline bool NamesChannel(const x::string& text, const char* path) {
    return x::begins_with(text.view(), std::string_view(path));
}

// The common "@Base" rule: a name that begins with "./", ends in "@Base" and begins
// with a channel's path; the first such channel, or -1.
template <unsigned N>
int BaseChannelByPath(const x::string& name, const char* const (&paths)[N]) {
    std::string_view n = name.view();
    if (!x::begins_with(n, "./") || !x::ends_with(n, "@Base")) return -1;
    for (unsigned i = 0; i < N; ++i)
        if (NamesChannel(name, paths[i])) return static_cast<int>(i);
    return -1;
}

// The "@Base" rule of a one-channel material whose base path is not its channel's:
// a name that begins with base and ends in "@Base".
inline int BaseChannelUnder(const x::string& name, std::string_view base) {
    std::string_view n = name.view();
    return x::begins_with(n, base) && x::ends_with(n, "@Base") ? 0 : -1;
}

template <class M, class Template, unsigned N>
class MaterialFrame : public Module<M, Material>, public Template {
    using Frame = Module<M, Material>;

public:
    static constexpr unsigned channel_count = N;
    static constexpr bool lists_links = false;

    // --- children: one per channel ---

    unsigned GetChildCount() const override { return N; }
    // The links are texture handles, not object slots: children are read through
    // GetChild, and no slot is handed out, so only SetChild and the channel commands
    // change a link.
    Handle* GetChildSlot(unsigned) override { return nullptr; }
    const Handle* GetChildSlotConst(unsigned) const override { return nullptr; }
    Handle GetChild(unsigned index) const override { return index < N ? Handle(links_[index]) : Handle(); }
    x::string GetChildName(unsigned index) const override {
        if (index >= N) return x::string();
        return x::string(M::channel_paths[index]) + links_[index]->GetName();
    }

    bool SetChild(const x::string& name, const Handle& child, int) override {
        int channel = channel_of(name);
        if (channel < 0) return false;
        x::iconnector<x::texture>& part = texture_of(channel);
        x::iconnector<Texture>& link = links_[channel];
        if (child.empty()) {
            part.release();
            link.release();
            return true;
        }
        if (child->GetModuleType() != type_texture) return false;
        part.release();
        link = x::iconnector_cast<Texture>(child);
        refer(channel);
        return true;
    }

    // --- channel commands, then the module's own ---

    StringList GetCommandNames(ObjectStack* stack) override {
        StackLayer layer(stack, this);
        StringList names;
        for (unsigned i = 0; i < N; ++i) {
            StringList entries = ListTextureSlotCommands(links_[i], stack);
            x::prefix_paths(entries, x::string(M::channel_paths[i]));
            for (const x::string& e : entries) names.push_back(e);
        }
        for (const x::string& e : Frame::GetCommandNames(stack)) names.push_back(e);
        return names;
    }

    bool ExecuteCommand(const x::string& text, ObjectStack* stack) override {
        StackLayer layer(stack, this);
        int channel = channel_of(text);
        if (channel < 0) return Frame::ExecuteCommand(text, stack);
        return ExecuteTextureSlotCommand(links_[channel], PathTail(text), stack, texture_of(channel));
    }

    // --- "@Base", then the module's parameters ---

    // The channel's template with the linked module that owns it: the value keeps
    // both alive as long as it lives.
    bool GetParameter(const x::string& name, x::any& value, ObjectStack* stack) override {
        int channel = self().base_channel(name);
        if (channel >= 0) {
            value = TextureReference{texture_of(channel), Handle(links_[channel])}.AsValue();
            return true;
        }
        return Frame::GetParameter(name, value, stack);
    }
    int base_channel(const x::string& name) const { return BaseChannelByPath(name, M::channel_paths); }

    // --- the quick panel, when the material declares one ---

    int GetParameterGroupCount(int panel) override {
        if constexpr (detail::has_panel<M>::value)
            return 1;
        else
            return Frame::GetParameterGroupCount(panel);
    }
    x::string GetParameterGroupName(int group, int panel) override {
        if constexpr (detail::has_panel<M>::value)
            return x::string(group == 0 ? M::panel_caption : "");
        else
            return Frame::GetParameterGroupName(group, panel);
    }
    int GetGroupParameterCount(int group, int panel) override {
        if constexpr (detail::has_panel<M>::value)
            return group == 0 ? static_cast<int>(std::size(M::panel_rows)) : 0;
        else
            return Frame::GetGroupParameterCount(group, panel);
    }
    int GetGroupParameterKind(int group, int row, int panel) override {
        if constexpr (detail::has_panel<M>::value) {
            const PanelRow* r = panel_row(group, row);
            return !r ? row_none : r->channel >= 0 ? row_link : row_value;
        } else {
            return Frame::GetGroupParameterKind(group, row, panel);
        }
    }
    x::string GetGroupParameterName(int group, int row, int panel) override {
        if constexpr (detail::has_panel<M>::value) {
            const PanelRow* r = panel_row(group, row);
            if (!r) return x::string();
            return r->channel >= 0 ? GetChildName(static_cast<unsigned>(r->channel)) : x::string(r->parameter);
        } else {
            return Frame::GetGroupParameterName(group, row, panel);
        }
    }

    // --- rebuilds and copies ---

    void Update() override {
        for (unsigned i = 0; i < N; ++i) {
            fill_empty(i);
            if (links_[i]->IsVoid()) {
                texture_of(i).release();
                links_[i].release();
            }
        }
    }

    void UpdateBrdf() override {
        for (unsigned i = 0; i < N; ++i) {
            fill_empty(i);
            refer(i);
        }
        for (unsigned i = 0; i < N; ++i) {
            fill_empty(i);
            links_[i]->UpdateTexture();
        }
    }

    Handle Clone() const override {
        M* copy = new M(self());
        for (unsigned i = 0; i < N; ++i) {
            if (links_[i].empty()) continue;
            copy->links_[i] = x::iconnector_cast<Texture>(links_[i]->Clone());
            copy->fill_empty(i);
            copy->refer(i);
        }
        return Handle::owning(copy);
    }

    // --- the scattering part ---

    const x::material* GetBrdf() const override { return this; }
    x::material* GetBrdfForEdit() override { return this; }

    unsigned GetTextureLinkCount() const override { return M::lists_links ? N : 0; }
    x::iconnector<Texture>* GetTextureLink(unsigned index) override {
        return M::lists_links && index < N ? &links_[index] : nullptr;
    }
    x::iconnector<x::texture>* GetBrdfTexture(unsigned index) override {
        return M::lists_links && index < N ? &texture_of(index) : nullptr;
    }

    // The link of channel i (the module that feeds it); tests and editors read it.
    const x::iconnector<Texture>& link(unsigned i) const { return links_[i]; }

protected:
    MaterialFrame() = default;
    MaterialFrame(const MaterialFrame&) = default;

    // Channel i takes a module directly (the value constructors of materials built by
    // importers); the template handle refers into it at once.
    void link_texture(unsigned i, const x::iconnector<Texture>& texture) {
        links_[i] = texture;
        texture_of(i).release();
        if (!texture.empty()) {
            if (x::texture* part = texture->GetTexture()) texture_of(i) = x::iconnector<x::texture>::referring(part);
        }
    }

private:
    static const PanelRow* panel_row(int group, int row) {
        if constexpr (detail::has_panel<M>::value) {
            if (group == 0 && row >= 0 && static_cast<std::size_t>(row) < std::size(M::panel_rows))
                return &M::panel_rows[row];
        }
        return nullptr;
    }

    M& self() { return static_cast<M&>(*this); }
    const M& self() const { return static_cast<const M&>(*this); }
    x::iconnector<x::texture>& texture_of(unsigned i) { return self().channel_texture(i); }

    int channel_of(const x::string& text) const {
        for (unsigned i = 0; i < N; ++i)
            if (NamesChannel(text, M::channel_paths[i])) return static_cast<int>(i);
        return -1;
    }
    // An empty link gets a plain texture module ("Null Texture"): no x::texture part.
    void fill_empty(unsigned i) {
        if (links_[i].empty()) links_[i] = x::iconnector<Texture>::owning(new Texture);
    }
    // The template handle of channel i refers to its link's x::texture part.
    void refer(unsigned i) {
        fill_empty(i);
        const x::texture* part = links_[i]->GetConstTexture();
        texture_of(i) = part ? x::iconnector<x::texture>::referring(const_cast<x::texture*>(part))
                             : x::iconnector<x::texture>();
    }

    x::iconnector<Texture> links_[N];
};

// Every colour a scattering template reads from a channel: the texture at the hit,
// seen along v, through the materials' colour hook. An empty handle reads black.
inline x::shading_color ChannelColor(const x::iconnector<x::texture>& texture, const x::vec3& v,
                                     x::ShadingRecord& hit) {
    x::shading_color c;
    texture->evaluate(v, hit, c);
    Material::color_hook().apply(c);
    return c;
}

// The luminance materials turn colours into probabilities with.
inline float ColorLuminance(const x::shading_color& c) {
    return 0.265103f * c.r + 0.670107f * c.g + 0.0647906f * c.b;
}

// A channel's colour as ChannelColor reads it into `hooked`; the answer is the
// luminance of the colour before the hook, which sampling probabilities are made of.
inline float ReadChannel(const x::iconnector<x::texture>& texture, const x::vec3& v, x::ShadingRecord& hit,
                         x::shading_color& hooked) {
    texture->evaluate(v, hit, hooked);
    const float y = ColorLuminance(hooked);
    Material::color_hook().apply(hooked);
    return y;
}

// The luminance of a channel's hooked colour for the albedo queries: at the hit, seen
// along the normal, or without a hit the texture's average colour.
inline float AlbedoLuminance(const x::iconnector<x::texture>& texture, x::ShadingRecord* hit) {
    x::shading_color c;
    if (hit)
        texture->evaluate(x::vec3(0, 0, 1), *hit, c);
    else
        texture->average_color(c);
    Material::color_hook().apply(c);
    return ColorLuminance(c);
}

}  // namespace Oxel
