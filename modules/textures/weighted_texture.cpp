// "Weighted Texture": the sum of its layers' colours, each times its weight (any
// float: not clamped, not normalised, negative weights subtract). The layered
// texture of material channels.
//
// Parameters: "Weight #" + layer index (listed, one per layer), and a layer's name +
// ":Weight" (the first layer named exactly so; not listed). A layer index beyond the
// layers and a name no layer has are refused. Quick panel: "Weighting", one row per
// layer.
#include "core/kinds/appearance/texture.h"
#include "engine/system/text_scan.h"
#include "modules/textures/composite_texture.h"
#include "modules/textures/textures.h"

class CWeightedTexture : public Oxel::CompositeTextureModule<CWeightedTexture, x::BlendedTexture> {
public:
    static constexpr const char* module_name = "Weighted Texture";

    CWeightedTexture() = default;
    // One weight per link; a link without one weighs 1.
    CWeightedTexture(const x::array<Oxel::Handle>& links, const x::array<float>& given_weights) {
        for (std::size_t i = 0; i < links.size(); ++i) Append(links[i], i < given_weights.size() ? given_weights[i] : 1.0f);
    }

    // False, nothing added, for a texture that holds this one.
    bool AddLayer(const Oxel::Handle& link, float weight) {
        if (!link.empty() && Oxel::composite::Reaches(link.get(), this)) return false;
        Append(link, weight);
        return true;
    }
    bool SetLayer(unsigned index, const Oxel::Handle& link, float weight);
    bool RemoveLayer(unsigned index) { return Remove(index); }

    Oxel::StringList GetParameterNames(Oxel::ObjectStack*) override {
        Oxel::StringList names;
        for (std::size_t i = 0; i < LinkCount(); ++i) names.push_back(weight_name(i));
        return names;
    }
    bool GetParameter(const x::string& name, x::any& value, Oxel::ObjectStack*) override {
        long i = weight_index(name, false);
        if (i < 0) return false;
        value = weight(static_cast<std::size_t>(i));
        return true;
    }
    bool SetParameter(const x::string& name, const x::any& value, Oxel::ObjectStack* stack) override {
        long i = weight_index(name, true);
        if (i < 0 || !Oxel::TakesValue(*this, name, x::value_type::real, weight_range, value, stack)) return false;
        weights[static_cast<std::size_t>(i)] = value.get_real();
        return true;
    }
    // A layer's share of the blend: a negative one would subtract light.
    static constexpr Oxel::Range weight_range = Oxel::between(0, Oxel::largest_factor);
    const Oxel::Range* GetParameterRange(const x::string& name) override {
        return weight_index(name, false) >= 0 ? &weight_range : nullptr;
    }

    int GetParameterGroupCount(int) override { return LinkCount() > 0 ? 1 : 0; }
    x::string GetParameterGroupName(int group, int) override { return x::string(group == 0 ? "Weighting" : ""); }
    int GetGroupParameterCount(int group, int) override { return group == 0 ? static_cast<int>(LinkCount()) : 0; }
    int GetGroupParameterKind(int group, int row, int) override {
        return group == 0 && row >= 0 && std::size_t(row) < LinkCount() ? Oxel::row_value : Oxel::row_none;
    }
    x::string GetGroupParameterName(int group, int row, int) override {
        return group == 0 && row >= 0 && std::size_t(row) < LinkCount() ? weight_name(std::size_t(row)) : x::string();
    }

private:
    static x::string weight_name(std::size_t i) { return x::string("Weight #") + x::unsigned_to_string(unsigned(i)); }

    // The layer a weight parameter names; -1 for none. "Weight #" is followed by the
    // index ("%u": blanks skipped, anything after the number ignored); a name ending
    // in ":Weight" names the first layer whose name is the whole text before it.
    long weight_index(const x::string& name, bool for_writing) {
        std::string_view text = name.view();
        if (x::begins_with(text, "Weight #")) {
            text.remove_prefix(8);
            std::uint32_t i;
            if (!Oxel::ScanUnsigned(text, i) || i >= LinkCount()) return -1;
            make_weights();
            return static_cast<long>(i);
        }
        if (!x::ends_with(text, ":Weight")) return -1;
        x::string layer = x::text_of(text.substr(0, text.size() - 7));
        long i = -1;
        if (for_writing) {
            i = FindLink(layer);
        } else {
            for (std::size_t k = 0; k < LinkCount() && i < 0; ++k)
                if (Link(k)->GetName() == layer) i = static_cast<long>(k);
        }
        if (i >= 0) make_weights();
        return i;
    }
    // Every layer has its weight before one is read or written.
    void make_weights() {
        while (weights.size() < layers.size()) weights.push_back(1.0f);
    }
};

bool CWeightedTexture::SetLayer(unsigned index, const Oxel::Handle& link, float weight) {
    if (index >= LinkCount()) return false;
    if (!link.empty() && Oxel::composite::Reaches(link.get(), this)) return false;
    // Replaced in place: the layer keeps its position.
    x::array<Oxel::Handle> links;
    x::array<float> kept;
    for (std::size_t i = 0; i < LinkCount(); ++i) {
        links.push_back(i == index ? link : Link(i));
        kept.push_back(i == index ? weight : this->weight(i));
    }
    RemoveAll();
    for (std::size_t i = 0; i < links.size(); ++i) Append(links[i], kept[i]);
    return true;
}

OXEL_MODULE(CWeightedTexture)


x::iconnector<Oxel::Texture> Oxel::NewWeightedTexture(const x::array<Handle>& links, const x::array<float>& weights) {
    return x::iconnector<Texture>::owning(new CWeightedTexture(links, weights));
}

bool Oxel::AddWeightedLayer(Texture& weighted, const Handle& link, float weight) {
    auto* w = dynamic_cast<CWeightedTexture*>(&weighted);
    return w && w->AddLayer(link, weight);
}

bool Oxel::SetWeightedLayer(Texture& weighted, unsigned index, const Handle& link, float weight) {
    auto* w = dynamic_cast<CWeightedTexture*>(&weighted);
    return w && w->SetLayer(index, link, weight);
}

bool Oxel::RemoveWeightedLayer(Texture& weighted, unsigned index) {
    auto* w = dynamic_cast<CWeightedTexture*>(&weighted);
    return w && w->RemoveLayer(index);
}
