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
//
// A material whose inputs grow (one per lobe) adds a run of numbered channels after
// the N fixed ones: channel N + k has the path numbered_path, k in decimal and "/"
// ("./Specular #0/"). It supplies
//   static constexpr const char* numbered_path;                // "./Specular #"
//   static constexpr unsigned numbered_limit;                  // at most this many
//   x::iconnector<x::texture>& numbered_texture(unsigned k);   // the template's handle of k
//   void insert_numbered(unsigned count);   // count new template entries at the end
//   void erase_numbered(unsigned k);        // the template's entry k, later ones move down
// and the frame keeps the links in step with them. A name with a number beyond the
// last numbered channel grows the run up to it where the name sets something
// (SetChild; the material's own parameters through reach_numbered), never past the
// limit: a scene file's "#4294967295" must not ask for billions of lobes.
#pragma once

#include "core/kinds/appearance/material.h"
#include "core/object/objectpath.h"
#include "core/object/objectstack.h"
#include "engine/registry/texture_slot.h"
#include "engine/registry/texture_stack.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
template <class M, class = void>
struct has_numbered_channels : std::false_type {};
template <class M>
struct has_numbered_channels<M, std::void_t<decltype(M::numbered_path)>> : std::true_type {};
}  // namespace detail

// The number of a numbered channel's text: the decimal digits right after the
// prefix. False when the text does not begin with the prefix or no digit follows;
// a number too large for 32 bits reads as the largest one.
inline bool ReadChannelNumber(const x::string& text, const char* prefix, std::uint32_t& k) {
    std::string_view t = text.view(), p(prefix);
    if (!x::begins_with(t, p) || t.size() == p.size() || t[p.size()] < '0' || t[p.size()] > '9') return false;
    std::uint64_t n = 0;
    for (std::size_t i = p.size(); i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        n = std::min<std::uint64_t>(n * 10 + static_cast<unsigned>(t[i] - '0'), 0xFFFFFFFFu);
    k = static_cast<std::uint32_t>(n);
    return true;
}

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
    static constexpr bool numbered = detail::has_numbered_channels<M>::value;

public:
    static constexpr unsigned channel_count = N;
    static constexpr bool lists_links = false;

    // --- children: one per channel ---

    unsigned GetChildCount() const override { return channels(); }
    // The links are texture handles, not object slots: children are read through
    // GetChild, and no slot is handed out, so only SetChild and the channel commands
    // change a link.
    Handle* GetChildSlot(unsigned) override { return nullptr; }
    const Handle* GetChildSlotConst(unsigned) const override { return nullptr; }
    Handle GetChild(unsigned index) const override { return index < channels() ? Handle(link(index)) : Handle(); }
    x::string GetChildName(unsigned index) const override {
        if (index >= channels()) return x::string();
        return TextureLinkName(link(index), channel_path(index).view());
    }

    // A numbered channel past the run's end is made (up to it) first; an object that
    // is no texture changes nothing, whatever the name.
    bool SetChild(const x::string& name, const Handle& child, int) override {
        if (!child.empty() && child->GetModuleType() != type_texture) return false;
        Address at = address_of(name);
        if (!at.found || !reach(at)) return false;
        unsigned channel = at.channel;
        if (!LinkTexture(link_at(channel), child)) return false;
        texture_of(channel).release();
        if (!child.empty()) refer(channel);
        return true;
    }

    // --- channel commands, then the module's own ---

    StringList GetCommandNames(ObjectStack* stack) override {
        StackLayer layer(stack, this);
        StringList names;
        for (unsigned i = 0; i < channels(); ++i)
            for (const x::string& e : ListTextureLinkCommands(link(i), channel_path(i).view(), stack)) names.push_back(e);
        for (const x::string& e : Frame::GetCommandNames(stack)) names.push_back(e);
        return names;
    }

    // A command for a numbered channel that does not exist fails: commands make none.
    bool ExecuteCommand(const x::string& text, ObjectStack* stack) override {
        StackLayer layer(stack, this);
        Address at = address_of(text);
        if (!at.found) return Frame::ExecuteCommand(text, stack);
        if (at.channel >= channels()) return false;
        return ExecuteTextureSlotCommand(link_at(at.channel), PathTail(text), stack, texture_of(at.channel));
    }

    // --- "@Base", then the module's parameters ---

    // The channel's template with the linked module that owns it: the value keeps
    // both alive as long as it lives.
    bool GetParameter(const x::string& name, x::any& value, ObjectStack* stack) override {
        int channel = self().base_channel(name);
        if (channel >= static_cast<int>(channels())) return false;  // a numbered one past the run
        if (channel >= 0) {
            unsigned i = static_cast<unsigned>(channel);
            value = TextureReference{texture_of(i), Handle(link(i))}.AsValue();
            return true;
        }
        return Frame::GetParameter(name, value, stack);
    }
    // The channel a "@Base" name reads, or -1; a numbered channel may lie past the run.
    int base_channel(const x::string& name) const {
        int channel = BaseChannelByPath(name, M::channel_paths);
        if (channel >= 0 || !x::ends_with(name, "@Base") || !x::begins_with(name, "./")) return channel;
        Address at = address_of(name);
        return at.found ? static_cast<int>(std::min<std::uint32_t>(at.channel, 0x7FFFFFFF)) : -1;
    }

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
        // A numbered channel without a texture goes altogether; later ones move down.
        for (unsigned k = 0; k < numbered_count();) {
            fill_empty(N + k);
            if (numbered_links_[k]->IsVoid())
                erase_numbered_channel(k);
            else
                ++k;
        }
    }

    void UpdateBrdf() override {
        for (unsigned i = 0; i < channels(); ++i) {
            fill_empty(i);
            refer(i);
        }
        for (unsigned i = 0; i < channels(); ++i) {
            fill_empty(i);
            link_at(i)->UpdateTexture();
        }
    }

    Handle Clone() const override {
        M* copy = new M(self());
        for (unsigned i = 0; i < channels(); ++i) {
            if (link(i).empty()) continue;
            copy->link_at(i) = CloneTextureLink(link(i));
            copy->fill_empty(i);
            copy->refer(i);
        }
        return Handle::owning(copy);
    }

    // --- the scattering part ---

    const x::material* GetBrdf() const override { return this; }
    x::material* GetBrdfForEdit() override { return this; }

    unsigned GetTextureLinkCount() const override { return M::lists_links ? channels() : 0; }
    x::iconnector<Texture>* GetTextureLink(unsigned index) override {
        return M::lists_links && index < channels() ? &link_at(index) : nullptr;
    }
    x::iconnector<x::texture>* GetBrdfTexture(unsigned index) override {
        return M::lists_links && index < channels() ? &texture_of(index) : nullptr;
    }

    // The link of channel i (the module that feeds it); tests and editors read it.
    const x::iconnector<Texture>& link(unsigned i) const { return i < N ? links_[i] : numbered_links_[i - N]; }
    // The child path of channel i ("./Specular #2/" for numbered channel 2).
    x::string channel_path(unsigned i) const {
        if constexpr (numbered) {
            if (i >= N) return x::string(M::numbered_path) + x::unsigned_to_string(i - N) + "/";
        }
        return x::string(M::channel_paths[i]);
    }
    unsigned numbered_count() const { return static_cast<unsigned>(numbered_links_.size()); }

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

    // Makes numbered channels, empty, up to channel k; false (none made) when k is at
    // or past the limit.
    bool reach_numbered(std::uint32_t k) {
        if constexpr (numbered) {
            if (k >= M::numbered_limit) return false;
            if (k >= numbered_count()) {
                unsigned added = k + 1 - numbered_count();
                self().insert_numbered(added);
                for (unsigned j = 0; j < added; ++j) numbered_links_.push_back(x::iconnector<Texture>());
            }
            return true;
        } else {
            return false;
        }
    }
    // Drops numbered channel k with its link; the later ones move down.
    void erase_numbered_channel(unsigned k) {
        if constexpr (numbered) {
            self().numbered_texture(k).release();
            numbered_links_[k].release();
            self().erase_numbered(k);
            numbered_links_.erase(k, 1);
            numbered_links_.clear_tail();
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

    unsigned channels() const { return N + numbered_count(); }
    x::iconnector<Texture>& link_at(unsigned i) { return i < N ? links_[i] : numbered_links_[i - N]; }
    x::iconnector<x::texture>& texture_of(unsigned i) {
        if constexpr (numbered) {
            if (i >= N) return self().numbered_texture(i - N);
        }
        return self().channel_texture(i);
    }

    // The channel a name or command text belongs to: a fixed one by its path, a
    // numbered one by its number (which may lie past the run).
    struct Address {
        bool found = false;
        std::uint32_t channel = 0;  // N + k for numbered channel k (saturating)
    };
    Address address_of(const x::string& text) const {
        for (unsigned i = 0; i < N; ++i)
            if (NamesChannel(text, M::channel_paths[i])) return {true, i};
        if constexpr (numbered) {
            std::uint32_t k;
            if (ReadChannelNumber(text, M::numbered_path, k))
                return {true, k > 0xFFFFFFFFu - N ? 0xFFFFFFFFu : N + k};
        }
        return {};
    }
    // The addressed channel exists, made when it is a numbered one past the run.
    bool reach(const Address& at) {
        if (at.channel < N) return true;
        return reach_numbered(at.channel - N);
    }

    // An empty link gets a plain texture module ("Null Texture"): no x::texture part.
    void fill_empty(unsigned i) {
        x::iconnector<Texture>& slot = link_at(i);
        if (slot.empty()) slot = x::iconnector<Texture>::owning(new Texture);
    }
    // The template handle of channel i refers to its link's x::texture part.
    void refer(unsigned i) {
        fill_empty(i);
        const x::texture* part = link_at(i)->GetConstTexture();
        texture_of(i) = part ? x::iconnector<x::texture>::referring(const_cast<x::texture*>(part))
                             : x::iconnector<x::texture>();
    }

    x::iconnector<Texture> links_[N];
    // The links of the numbered channels; empty unless M has them.
    x::array<x::iconnector<Texture>> numbered_links_;
};

// Whether `target` is `candidate` or lies among its layers, at any depth: a material
// that holds other materials whole (a layered material, and whatever answers the
// material it stands for as a layer) must never hold itself, or every evaluation
// recurses without end. Layers are read through Material::GetLayerCount/GetLayer.
// The walk is bounded: a tree that was joined into a cycle by other means, or one too
// large to walk, counts as reaching.
inline bool LayersReach(const Object* candidate, const Object* target, int& budget) {
    if (candidate == target || --budget < 0) return true;
    const auto* material = dynamic_cast<const Material*>(candidate);
    if (!material) return false;
    const unsigned n = material->GetLayerCount();
    for (unsigned i = 0; i < n; ++i) {
        const x::iconnector<Material> layer = material->GetLayer(i);
        if (!layer.empty() && LayersReach(layer.get(), target, budget)) return true;
    }
    return false;
}
inline bool LayersReach(const Object* candidate, const Object* target) {
    int budget = 100000;
    return LayersReach(candidate, target, budget);
}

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
    // An unused channel is black without asking the bare interface for it.
    if (texture.empty())
        hooked = x::shading_color(0, 0, 0);
    else
        texture->evaluate(v, hit, hooked);
    const float y = ColorLuminance(hooked);
    Material::color_hook().apply(hooked);
    return y;
}

// Reads the texture of a channel into slot `slot` of the hit's kept reads, as
// ReadChannel reads it, through `hook` (the materials' colour hook, which the reads of
// one hit take once), and marks it kept; a texture that depends on the view direction
// is left to be read at each call.
inline void KeepChannel(x::ChannelReads& reads, unsigned slot, const x::texture& texture, const x::vec3& v,
                        x::ShadingRecord& hit, const ColorHook& hook) {
    if (texture.is_view_dependent()) return;
    x::shading_color& hooked = reads.colour[slot];
    texture.evaluate(v, hit, hooked);
    reads.luminance[slot] = ColorLuminance(hooked);
    hook.apply(hooked);
    reads.kept |= std::uint32_t(1) << slot;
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

// "Specular Sampling" and "Rotation" of the anisotropic materials, whose templates
// name their switch and their turn (degrees) alike; a turn that is no finite number
// is refused, as it would turn the lobe's frame into NaN.
template <class C>
ParameterRows<C> TurnedLobeParameters() {
    ParameterRows<C> rows;
    rows.push_back(param<C>(
        "Specular Sampling", x::value_type::boolean, "", [](C& m, x::any& v) { v = m.specular_sampling; },
        [](C& m, const x::any& v) { m.specular_sampling = v.get_bool(); }));
    rows.push_back(param<C>(
        "Rotation", x::value_type::real,
        "The rotation (in degrees) in the uv local frame. This can be used to control anisotropy direction.",
        [](C& m, x::any& v) { v = m.rotation; },
        [](C& m, const x::any& v) { m.rotation = v.get_real(); })
                       .in(turn_range));
    return rows;
}

// A setting kept as a code with text choices (an attenuation law): a whole text of
// the list gives its index, an Integer its bits under mask (stored unchecked); any
// other text or type is refused and the code stays.
template <std::size_t K>
bool ReadChoiceCode(const x::any& value, const char* const (&texts)[K], int mask, int& code) {
    if (value.get_type() == x::value_type::integer) {
        code = value.get_integer() & mask;
        return true;
    }
    if (value.get_type() != x::value_type::string) return false;
    for (std::size_t i = 0; i < K; ++i)
        if (value.get_string() == texts[i]) {
            code = static_cast<int>(i);
            return true;
        }
    return false;
}

// The text of such a code: "Unknown" for a code past the list.
template <std::size_t K>
x::string ChoiceCodeText(int code, const char* const (&texts)[K]) {
    return x::string(code >= 0 && static_cast<std::size_t>(code) < K ? texts[code] : "Unknown");
}

}  // namespace Oxel
