// "Layered Material": a weighted sum of whole materials (varnish over wood, dust over
// metal, a decal over paint). Its children are material modules, the layers "#k",
// and optionally one weight texture per layer, "Weight #k", whose colour at the hit
// scales that layer channel by channel. The scattering model answers every operation
// by asking its layers: evaluate sums the weighted layers, sample picks one layer in
// proportion to its weight's luminance and lets it sample, pdf is the same mixture.
//
// A layer without a weight counts as white-weighted everywhere (evaluate, sample, pdf
// and roulette alike): were it evaluated but never sampled, every estimator that
// samples the material would miss its light. A weight whose luminance is not above 0
// gives its layer no chance and no share of the total.
//
// The model reads its layers and weights through handles that refer into the child
// modules without owning them; the module keeps them pointing at its links after
// every edit. No layer may hold the material itself, directly or further down: that
// would recurse without end at the first evaluation, so such a layer is refused.
#include "core/kinds/appearance/material.h"
#include "core/math/random.h"
#include "core/object/objectpath.h"
#include "core/object/objectstack.h"
#include "engine/registry/linker.h"
#include "engine/registry/module_slot.h"
#include "engine/registry/texture_slot.h"
#include "modules/materials/material_frame.h"
#include "modules/textures/textures.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace x {

class LayeredMaterial : public material {
public:
    // Layer i and weight i belong together; the weight list may be shorter or longer.
    array<iconnector<material>> layers;
    array<iconnector<texture>> weights;

    std::uint32_t evaluate(const vec3& v, ShadingRecord& hit, const vec3& l, shading_color& out,
                           std::uint32_t mask) const override {
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            shading_color c(0, 0, 0);
            const std::uint32_t b = layers[i]->evaluate(v, hit, l, c, mask);
            if (!b) continue;
            add(i, v, hit, c, b, out, bits);
        }
        return bits;
    }

    bool can_scatter(const vec3& v, ShadingRecord& hit, const vec3& l, std::uint32_t mask) const override {
        for (const iconnector<material>& layer : layers)
            if (layer->can_scatter(v, hit, l, mask)) return true;
        return false;
    }

    bool lobe_reflectance(const vec3& v, ShadingRecord& hit, shading_color& out, std::uint32_t lobe) const override {
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            shading_color c(0, 0, 0);
            if (layers[i]->lobe_reflectance(v, hit, c, lobe)) add(i, v, hit, c, 1, out, bits);
        }
        return bits != 0;
    }

    // One layer, chosen with the probability of its share, samples; its weight is
    // scaled by the weight colour over that probability and its density by the
    // probability. Forward and reverse densities, when asked for, are the mixture
    // pdf forms, except for the delta lobes, where only the chosen layer has any.
    bool sample(const vec3& v, ShadingRecord& hit, ScatterRecord& record, vec3& l,
                shading_color& weight) const override {
        const std::size_t n = layers.size();
        if (!n) return false;
        // The first shares and colours are kept from the first pass, so that those
        // textures are evaluated once per call.
        constexpr std::size_t kept = 6;
        float shares[kept];
        shading_color colours[kept];
        float total = 0;
        for (std::size_t i = 0; i < span(); ++i) {
            shading_color c;
            const float s = share(i, v, hit, c);
            if (i < kept) shares[i] = s, colours[i] = c;
            total += s;
        }
        if (!(total > 0)) return false;
        auto share_of = [&](std::size_t i, shading_color& c) {
            if (i < kept) {
                c = colours[i];
                return shares[i];
            }
            return share(i, v, hit, c);
        };
        // Walk the layers until their running share passes the drawn point; past the
        // last layer lie the shares of weights without a layer, which choose nothing.
        const float point = record.generator->next() * total;
        float running = 0, chosen_share = 0;
        std::size_t chosen = n, last = n;
        shading_color chosen_colour;
        for (std::size_t i = 0; i < n; ++i) {
            shading_color c;
            const float s = share_of(i, c);
            if (!(s > 0)) continue;
            running += s;
            last = i;
            if (running > point) {
                chosen = i, chosen_share = s, chosen_colour = c;
                break;
            }
        }
        // A point that rounding put at the very end of the layers' own total.
        if (chosen == n && span() == n && last < n) chosen = last, chosen_share = share_of(last, chosen_colour);
        if (chosen == n) return false;
        if (!layers[chosen]->sample(v, hit, record, l, weight)) return false;
        weight *= chosen_colour * (total / chosen_share);
        const float p = chosen_share / total;
        record.pdf *= p;
        if (!record.forward_and_reverse) return true;
        if (record.sampled_lobe & (lobe::reflection | lobe::refraction)) {
            record.forward_pdf *= p;
            record.reverse_pdf *= p;
            return true;
        }
        const bool restricted = record.sampled_lobe == lobe::transparent;
        float forward = 0, reverse = 0;
        for (std::size_t i = 0; i < n; ++i) {
            shading_color c;
            const float s = share_of(i, c);
            if (!(s > 0)) continue;
            const float q = s / total;
            if (i == chosen) {
                forward += q * record.forward_pdf;
                reverse += q * record.reverse_pdf;
            } else {
                forward += q * layers[i]->pdf(v, hit, record, l, restricted);
                reverse += q * layers[i]->pdf(l, hit, record, v, restricted);
            }
        }
        record.forward_pdf = forward;
        record.reverse_pdf = reverse;
        return true;
    }

    // Every sample of layer 0, then every sample of layer 1, and so on: the running
    // index is k n + i for sample k of layer i. A layer whose weight is black is
    // skipped with one call that answers false.
    bool sample_default(const vec3& v, ShadingRecord& hit, ScatterRecord& record, vec3& l,
                        shading_color& weight) const override {
        constexpr std::uint32_t finished = ~std::uint32_t(0);
        const auto n = static_cast<std::uint32_t>(layers.size());
        if (!n) {
            record.sample_index = finished;
            return false;
        }
        const std::uint32_t r = record.sample_index, i = r % n, k = r / n;
        const std::uint32_t next_layer = i + 1 < n ? i + 1 : finished;
        shading_color c(1, 1, 1);
        if (i < weights.size()) {
            weights[i]->evaluate(v, hit, c);
            if (!(Oxel::ColorLuminance(c) > 0)) {
                record.sample_index = next_layer;
                return false;
            }
        }
        record.sample_index = k;
        const bool ok = layers[i]->sample_default(v, hit, record, l, weight);
        if (ok) weight *= c;
        const std::uint32_t k2 = record.sample_index;
        // An index past 32 bits cannot be told apart from another layer's: that
        // layer's series ends there.
        const std::uint64_t next = std::uint64_t(k2) * n + i;
        record.sample_index = k2 == finished || next >= finished ? next_layer : static_cast<std::uint32_t>(next);
        return ok;
    }

    float pdf(const vec3& v, ShadingRecord& hit, const ScatterRecord& record, const vec3& l,
              bool sampled_lobe_only) const override {
        return mixture(v, hit, [&](const material& m) { return m.pdf(v, hit, record, l, sampled_lobe_only); });
    }

    float roulette_reflectance(const vec3& v, ShadingRecord& hit, const ScatterRecord& record) const override {
        return mixture(v, hit, [&](const material& m) { return m.roulette_reflectance(v, hit, record); });
    }

    std::int32_t kind() const override { return 11; }

    std::uint32_t active_lobes() const override {
        std::uint32_t bits = 0;
        for (const iconnector<material>& layer : layers) bits |= layer->active_lobes();
        return bits;
    }

    iconnector<texture> lobe_texture(std::uint32_t lobe) const override {
        for (const iconnector<material>& layer : layers) {
            iconnector<texture> t = layer->lobe_texture(lobe);
            if (!t.empty()) return t;
        }
        return iconnector<texture>();
    }

    // The weights are not asked: a material whose weights vary over the surface
    // still counts as uniform when its layers do.
    bool is_lobe_uniform() const override {
        for (const iconnector<material>& layer : layers)
            if (!layer->is_lobe_uniform()) return false;
        return true;
    }

    // The albedo queries are plain means over the layers, the weights not asked.
    float average_albedo() const override {
        return mean([](const material& m) { return m.average_albedo(); });
    }
    float average_lobe_albedo(std::uint32_t mask) const override {
        return mean([mask](const material& m) { return m.average_lobe_albedo(mask); });
    }
    float albedo_at(ShadingRecord& hit) const override {
        return mean([&hit](const material& m) { return m.albedo_at(hit); });
    }
    float lobe_albedo_at(ShadingRecord& hit, std::uint32_t mask) const override {
        return mean([&hit, mask](const material& m) { return m.lobe_albedo_at(hit, mask); });
    }

    float index_of_refraction(iconnector<shading_color>* channel_indices) const override {
        for (const iconnector<material>& layer : layers) {
            const float index = layer->index_of_refraction(channel_indices);
            if (index > 0) return index;
        }
        return 0;
    }

    // Every layer is told; an empty layer gets a plain model of its own first.
    bool set_index_of_refraction(float index, iconnector<shading_color>* channel_indices) override {
        bool any = false;
        for (iconnector<material>& layer : layers) {
            if (layer.empty()) layer = iconnector<material>::owning(new material);
            if (layer->set_index_of_refraction(index, channel_indices)) any = true;
        }
        return any;
    }

private:
    // Layers and weights together: the weights past the last layer still count in the
    // total of the shares.
    std::size_t span() const { return std::max(layers.size(), weights.size()); }

    // The share of entry i in the choice of a layer: its weight's luminance, 0 when
    // that is not above 0; 1 (white) for a layer without a weight. `c` receives the
    // weight colour.
    float share(std::size_t i, const vec3& v, ShadingRecord& hit, shading_color& c) const {
        if (i >= weights.size()) {
            c = shading_color(1, 1, 1);
            return 1;
        }
        weights[i]->evaluate(v, hit, c);
        const float y = Oxel::ColorLuminance(c);
        return y > 0 ? y : 0;
    }

    // Layer i's colour c, weighted, joins the sum: the first contribution is stored,
    // later ones added. A weighted colour without positive luminance is dropped with
    // its lobe bits.
    void add(std::size_t i, const vec3& v, ShadingRecord& hit, shading_color& c, std::uint32_t b,
             shading_color& out, std::uint32_t& bits) const {
        if (i < weights.size()) {
            shading_color w;
            weights[i]->evaluate(v, hit, w);
            c *= w;
        }
        if (!(Oxel::ColorLuminance(c) > 0)) return;
        if (bits)
            out += c;
        else
            out = c;
        bits |= b;
    }

    // The sum over the layers of each one's value times the probability that sample
    // chooses it.
    template <class Value>
    float mixture(const vec3& v, ShadingRecord& hit, const Value& value) const {
        const std::size_t n = layers.size();
        if (!n) return 0;
        constexpr std::size_t kept = 12;
        float shares[kept];
        float total = 0;
        shading_color c;
        for (std::size_t i = 0; i < span(); ++i) {
            const float s = share(i, v, hit, c);
            if (i < kept) shares[i] = s;
            total += s;
        }
        if (!(total > 0)) return 0;
        float sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const float s = i < kept ? shares[i] : share(i, v, hit, c);
            if (s > 0) sum += s / total * value(*layers[i]);
        }
        return sum;
    }

    template <class Value>
    float mean(const Value& value) const {
        if (layers.empty()) return 0;
        float sum = 0;
        for (const iconnector<material>& layer : layers) sum += value(*layer);
        return sum / static_cast<float>(layers.size());
    }
};

}  // namespace x

namespace {

using Oxel::Handle;
using Oxel::Material;
using Oxel::ObjectStack;
using Oxel::StringList;
using Oxel::Texture;

constexpr const char* fill_weights = "Fill Weights";
constexpr const char* remove_weights = "Remove Weights";

class CLayeredMaterial : public Oxel::Module<CLayeredMaterial, Material>, public x::LayeredMaterial {
public:
    static constexpr const char* module_name = "Layered Material";

    CLayeredMaterial() = default;
    CLayeredMaterial(const CLayeredMaterial&) = default;

    // --- children: the layers, then the weights ---

    unsigned GetChildCount() const override { return static_cast<unsigned>(layer_count() + weight_count()); }
    // The links are typed handles, not object slots: children are read through
    // GetChild, and only SetChild and the commands change a link.
    Handle* GetChildSlot(unsigned) override { return nullptr; }
    const Handle* GetChildSlotConst(unsigned) const override { return nullptr; }
    Handle GetChild(unsigned index) const override {
        if (index < layer_count()) return Handle(layer_links_[index]);
        index -= static_cast<unsigned>(layer_count());
        return index < weight_count() ? Handle(weight_links_[index]) : Handle();
    }

    // A material replaces the layer of that name or joins as a new layer (without a
    // weight); a texture likewise with the weights. A material that is this one or
    // holds it is refused.
    bool SetChild(const x::string& name, const Handle& child, int) override {
        align_lists();
        const int type = Oxel::HeldType(child);
        if (type == Oxel::type_material) {
            if (!dynamic_cast<Material*>(child.get()) || Oxel::LayersReach(child.get(), this)) return false;
            auto link = x::iconnector<Material>::from_block(child.block());
            const std::size_t i = find_layer(name);
            if (i < layer_count()) {
                layer_links_[i] = link;
                refer_layer(i);
            } else {
                append_layer(link);
            }
            return true;
        }
        if (type == Oxel::type_texture) {
            if (!dynamic_cast<Texture*>(child.get())) return false;
            auto link = x::iconnector<Texture>::from_block(child.block());
            const std::size_t i = find_weight(name);
            if (i < weight_count()) {
                weight_links_[i] = link;
                refer_weight(i);
                link->SetName(name);
            } else {
                append_weight(link);
            }
            return true;
        }
        return false;
    }

    // --- commands ---

    StringList GetCommandNames(ObjectStack* stack) override {
        StringList names;
        if (Oxel::Linker* linker = Oxel::StackLinker(stack)) {
            for (const x::string& module : Oxel::RegistryModuleNames(linker, Oxel::type_material))
                if (!names_a_layer(module)) names.push_back(x::string("Add ") + module);
        }
        names.push_back(x::string("Remove All"));
        for (const x::iconnector<Material>& layer : layer_links_) {
            // An empty link reads as the shared default material.
            const x::string path = x::string("./") + layer->GetName() + "/";
            StringList entries = layer->GetAllCommandNames(stack);
            for (const x::string& e : x::prefix_paths(entries, path)) names.push_back(e);
            names.push_back(path + "Remove");
        }
        names.push_back(x::string(fill_weights));
        names.push_back(x::string(remove_weights));
        Oxel::StackLayer layer(stack, this);
        for (const x::iconnector<Texture>& weight : weight_links_) {
            const x::string path = x::string("./") + weight->GetName() + "/";
            for (const x::string& e : Oxel::ListTextureLinkCommands(weight, path.view(), stack)) names.push_back(e);
        }
        return names;
    }

    bool ExecuteCommand(const x::string& text, ObjectStack* stack) override {
        const std::string_view t = text.view();
        if (Oxel::BeginsWithDotSlash(t)) return path_command(text, stack);
        if (x::begins_with(t, "Add ")) return add_layer(x::text_of(t.substr(4)), stack);
        if (text == "Remove All") {
            layer_links_ = x::array<x::iconnector<Material>>();
            layers = x::array<x::iconnector<x::material>>();
            clear_weights();
            return true;
        }
        if (text == fill_weights) {
            clear_weights();
            for (std::size_t i = 0; i < layer_count(); ++i)
                append_weight(white_weight(x::unsigned_to_string(static_cast<unsigned>(i))));
            return true;
        }
        if (text == remove_weights) {
            clear_weights();
            return true;
        }
        return false;
    }

    // --- the two actions, which read as parameters ---

    bool GetParameter(const x::string& name, x::any& value, ObjectStack*) override {
        if (!is_action(name)) return false;
        value = x::any::pointer(nullptr);
        return true;
    }
    bool SetParameter(const x::string& name, const x::any&, ObjectStack* stack) override {
        return is_action(name) && ExecuteCommand(name, stack);
    }

    // --- the quick panel: "Weighting" (a row per weight), "Commands" ---

    int GetParameterGroupCount(int) override { return weight_count() ? 2 : layer_count() ? 1 : 0; }
    x::string GetParameterGroupName(int group, int) override {
        const int g = shifted(group);
        return x::string(g == 0 ? "Weighting" : g == 1 ? "Commands" : "");
    }
    int GetGroupParameterCount(int group, int) override {
        const int g = shifted(group);
        return g == 0 ? static_cast<int>(weight_count()) : g == 1 ? (weight_count() ? 2 : 1) : 0;
    }
    int GetGroupParameterKind(int group, int row, int panel) override {
        if (row < 0 || row >= GetGroupParameterCount(group, panel)) return Oxel::row_none;
        return shifted(group) == 0 ? Oxel::row_link : Oxel::row_value;
    }
    x::string GetGroupParameterName(int group, int row, int panel) override {
        if (row < 0 || row >= GetGroupParameterCount(group, panel)) return x::string();
        if (shifted(group) == 0) return GetChildName(static_cast<unsigned>(layer_count() + row));
        return x::string(row == 0 ? fill_weights : remove_weights);
    }

    // --- rebuilds and copies ---

    // Drops the layers that are void or whose weight is (a black constant, a weight
    // without a texture): a render copy keeps only layers that add light.
    void Update() override {
        align_lists();
        for (std::size_t i = 0; i < layer_count();) {
            bool drop = fill_layer(i).IsVoid();
            if (!drop && i < weight_count()) drop = fill_weight(i).IsVoid();
            if (drop)
                remove_layer(i);
            else
                ++i;
        }
    }

    void UpdateBrdf() override {
        align_lists();
        for (std::size_t i = 0; i < layer_count(); ++i) refer_layer(i);
        for (std::size_t i = 0; i < weight_count(); ++i) refer_weight(i);
        for (std::size_t i = 0; i < layer_count(); ++i) layer_links_[i]->UpdateBrdf();
        for (std::size_t i = 0; i < weight_count(); ++i) weight_links_[i]->UpdateTexture();
    }

    // Deep: the copy holds copies of every layer and weight.
    Handle Clone() const override {
        auto* copy = new CLayeredMaterial(*this);
        copy->align_lists();
        for (std::size_t i = 0; i < layer_count(); ++i) {
            Handle clone = layer_links_[i].empty() ? Handle() : layer_links_[i]->Clone();
            copy->layer_links_[i] = !clone.empty() && dynamic_cast<Material*>(clone.get())
                                        ? x::iconnector<Material>::from_block(clone.block())
                                        : x::iconnector<Material>::owning(new Material);
            copy->refer_layer(i);
        }
        for (std::size_t i = 0; i < weight_count(); ++i) {
            copy->weight_links_[i] = Oxel::CloneTextureLink(weight_links_[i]);
            copy->refer_weight(i);
        }
        return Handle::owning(copy);
    }

    // --- the scattering part ---

    const x::material* GetBrdf() const override { return this; }
    x::material* GetBrdfForEdit() override { return this; }
    unsigned GetLayerCount() const override { return static_cast<unsigned>(layers.size()); }
    x::iconnector<Material> GetLayer(unsigned index) const override {
        return index < layer_count() ? layer_links_[index] : x::iconnector<Material>();
    }
    unsigned GetTextureLinkCount() const override { return static_cast<unsigned>(weight_count()); }
    x::iconnector<Texture>* GetTextureLink(unsigned index) override {
        return index < weight_count() ? &weight_links_[index] : nullptr;
    }
    x::iconnector<x::texture>* GetBrdfTexture(unsigned index) override {
        return index < weight_count() && index < weights.size() ? &weights[index] : nullptr;
    }

private:
    std::size_t layer_count() const { return layer_links_.size(); }
    std::size_t weight_count() const { return weight_links_.size(); }

    static bool is_action(const x::string& name) { return name == fill_weights || name == remove_weights; }

    // Groups left out from the front when empty: "Weighting" without weights, and
    // "Commands" too without layers.
    int shifted(int group) const { return group + (weight_count() ? 0 : 1) + (layer_count() ? 0 : 1); }

    // An empty link gets a plain module of its kind.
    Material& fill_layer(std::size_t i) {
        if (layer_links_[i].empty()) layer_links_[i] = x::iconnector<Material>::owning(new Material);
        return *layer_links_[i];
    }
    Texture& fill_weight(std::size_t i) {
        if (weight_links_[i].empty()) weight_links_[i] = x::iconnector<Texture>::owning(new Texture);
        return *weight_links_[i];
    }

    // The model's entry i refers into link i's scattering part (or texture part).
    void refer_layer(std::size_t i) {
        x::material* part = fill_layer(i).GetBrdfForEdit();
        layers[i] = part ? x::iconnector<x::material>::referring(part) : x::iconnector<x::material>();
    }
    void refer_weight(std::size_t i) {
        const x::texture* part = fill_weight(i).GetConstTexture();
        weights[i] = part ? x::iconnector<x::texture>::referring(const_cast<x::texture*>(part))
                          : x::iconnector<x::texture>();
    }

    void append_layer(const x::iconnector<Material>& link) {
        layer_links_.push_back(link);
        layers.push_back(x::iconnector<x::material>());
        refer_layer(layer_count() - 1);
    }
    void append_weight(const x::iconnector<Texture>& link) {
        weight_links_.push_back(link);
        weights.push_back(x::iconnector<x::texture>());
        refer_weight(weight_count() - 1);
    }

    // Layer i goes with its weight, when it has one; later ones move down.
    void remove_layer(std::size_t i) {
        erase_at(layer_links_, i);
        erase_at(layers, i);
        if (i < weight_count()) {
            erase_at(weight_links_, i);
            if (i < weights.size()) erase_at(weights, i);
        }
    }
    template <class T>
    static void erase_at(x::array<T>& list, std::size_t i) {
        list.erase(i, 1);
        list.clear_tail();
    }

    void clear_weights() {
        weight_links_ = x::array<x::iconnector<Texture>>();
        weights = x::array<x::iconnector<x::texture>>();
    }

    // The model's lists as long as the links: cut, or grown with empty handles.
    void align_lists() {
        align(layers, layer_count());
        align(weights, weight_count());
    }
    template <class T>
    static void align(x::array<T>& list, std::size_t count) {
        if (list.size() > count) {
            list.erase(count, list.size() - count);
            list.clear_tail();
        }
        while (list.size() < count) list.push_back(T());
    }

    // A white "Constant Texture" named "Weight #" and the number.
    static x::iconnector<Texture> white_weight(const x::string& number) {
        x::iconnector<Texture> weight = Oxel::NewConstantTexture(x::shading_color(1, 1, 1));
        if (weight.empty()) weight = x::iconnector<Texture>::owning(new Texture);
        weight->SetName(x::string("Weight #") + number);
        return weight;
    }

    // The first link of that exact name (empty links met are filled); the count for none.
    std::size_t find_layer(const x::string& name) {
        for (std::size_t i = 0; i < layer_count(); ++i)
            if (fill_layer(i).GetName() == name) return i;
        return layer_count();
    }
    std::size_t find_weight(const x::string& name) {
        for (std::size_t i = 0; i < weight_count(); ++i)
            if (fill_weight(i).GetName() == name) return i;
        return weight_count();
    }
    bool names_a_layer(const x::string& name) const {
        for (const x::iconnector<Material>& layer : layer_links_)
            if (layer->GetName() == name) return true;
        return false;
    }

    // "Add " + a material module's name: a new layer "#k", k one past the largest
    // number among the layers' names, with a white weight when the layers are weighted.
    bool add_layer(const x::string& module, ObjectStack* stack) {
        Oxel::Linker* linker = Oxel::StackLinker(stack);
        if (!linker) return false;
        const int index = Oxel::RegistryFind(*linker, module, Oxel::type_material);
        if (index == Oxel::Linker::none) return false;
        Oxel::Object* created = Oxel::RegistryCreate(*linker, index);
        if (!created) return false;
        Handle held = Handle::owning(created);
        // A record of the material type whose object is no material module cannot be
        // a layer; nor can one that would hold this material.
        if (!dynamic_cast<Material*>(created) || Oxel::LayersReach(created, this)) return false;
        std::uint64_t number = 0;
        for (std::size_t i = 0; i < layer_count(); ++i) {
            std::uint32_t k;
            if (Oxel::ReadChannelNumber(fill_layer(i).GetName(), "#", k)) number = std::max(number, std::uint64_t(k) + 1);
        }
        const x::string digits = x::text_of(std::to_string(number));
        created->SetName(x::string("#") + digits);
        if (weight_count()) append_weight(white_weight(digits));
        append_layer(x::iconnector<Material>::from_block(held.block()));
        return true;
    }

    // "./" + a layer's or weight's name + "/" + the rest: "Remove" takes a layer away,
    // anything else goes on to the child; a weight takes the texture slot commands.
    bool path_command(const x::string& text, ObjectStack* stack) {
        align_lists();
        const std::string_view t = text.view();
        if (!Oxel::HasFirstComponent(t)) return false;
        const x::string child = x::text_of(Oxel::FirstComponent(t));
        const x::string rest = Oxel::PathTail(text);
        const std::size_t i = find_layer(child);
        if (i < layer_count()) {
            if (rest == "Remove") {
                remove_layer(i);
                return true;
            }
            return layer_links_[i]->ExecuteCommandByPath(rest, stack);
        }
        const std::size_t w = find_weight(child);
        if (w >= weight_count()) return false;
        bool done;
        {
            Oxel::StackLayer layer(stack, this);
            done = Oxel::ExecuteTextureSlotCommand(weight_links_[w], rest, stack, weights[w]);
        }
        if (done) {
            fill_weight(w).SetName(child);
            return true;
        }
        if (rest == "Remove") return false;
        return weight_links_[w]->ExecuteCommandByPath(rest, stack);
    }

    x::array<x::iconnector<Material>> layer_links_;
    x::array<x::iconnector<Texture>> weight_links_;
};

}  // namespace

OXEL_MODULE(CLayeredMaterial)
