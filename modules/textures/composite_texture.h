// The frame of the texture modules built from other texture modules ("Weighted
// Texture", "Combined Texture", "Synthesis Texture"): an ordered list of links to
// texture modules, mirrored into the template's layer list, which the renderer reads
// without touching the links.
//
// Link i owns its module; layer i refers to that module's own template without
// owning it, so edits of a linked module show at once. No link is ever left empty
// (an empty one is filled with a plain texture module, "Null Texture"), and a module
// is never linked below itself, so no tree recurses without end. Copies of the
// template (CopyTexture) own copies of the layers' templates.
//
// Children are read by name ("./Bitmap Texture/..."), never replaced through a
// slot: the links change only through SetChild (appends), the commands ("Add " +
// a texture module's name, "Remove All", "./" + name + "/Remove") and the layer
// operations of the weighted texture.
#pragma once

#include "core/kinds/appearance/texture.h"
#include "core/shading/textures/textures.h"

#include <type_traits>

namespace Oxel {

class Linker;

namespace composite {

// A non-owning template handle to a linked module's template; empty when it has none.
x::iconnector<x::texture> PartOf(const Handle& link);
// Fills an empty link with a new plain texture module.
void Fill(Handle& link);
// Whether `target` is `candidate` or lies below it.
bool Reaches(const Object* candidate, const Object* target);
// The texture modules a stack's registry offers for "Add ", in its order; empty
// without a registry on the stack.
StringList AddCommands(ObjectStack* stack);
// A new texture module made by display name through the stack's registry; empty
// when there is no registry or no texture module of that name.
Handle NewModule(const x::string& name, ObjectStack* stack);

}  // namespace composite

template <class M, class T>
class CompositeTextureModule : public TextureModule<M, T> {
    static_assert(std::is_base_of_v<x::LayeredTexture, T>, "composites hold layered templates");
    static constexpr bool weighted = std::is_same_v<T, x::BlendedTexture>;

public:
    CompositeTextureModule() = default;
    // The given links in order, empty ones filled.
    explicit CompositeTextureModule(const x::array<Handle>& given) {
        for (const Handle& link : given) Append(link, 1.0f);
    }

    // Appends a link and its layer (with the weight, for a weighted texture).
    void Append(const Handle& link, float weight) {
        links_.push_back(link);
        composite::Fill(links_.back());
        this->layers.push_back(composite::PartOf(links_.back()));
        if constexpr (weighted) {
            while (this->weights.size() + 1 < this->layers.size()) this->weights.push_back(1.0f);
            this->weights.push_back(weight);
        }
    }
    // Removes link i with its layer (and weight); false when there is none.
    bool Remove(std::size_t i) {
        if (i >= links_.size()) return false;
        links_.erase(i, 1);
        links_.clear_tail();
        if (i < this->layers.size()) {
            this->layers.erase(i, 1);
            this->layers.clear_tail();
        }
        if constexpr (weighted) {
            if (i < this->weights.size()) this->weights.erase(i, 1);
        }
        return true;
    }
    void RemoveAll() {
        links_ = x::array<Handle>();
        this->layers = x::array<x::iconnector<x::texture>>();
        if constexpr (weighted) this->weights = x::array<float>();
    }
    std::size_t LinkCount() const { return links_.size(); }
    const Handle& Link(std::size_t i) const { return links_[i]; }
    // The first link named exactly `name` (empty links met are filled); -1 for none.
    long FindLink(const x::string& name) {
        for (std::size_t i = 0; i < links_.size(); ++i) {
            composite::Fill(links_[i]);
            if (links_[i]->GetName() == name) return static_cast<long>(i);
        }
        return -1;
    }

    // --- children ---
    unsigned GetChildCount() const override { return static_cast<unsigned>(links_.size()); }
    Handle* GetChildSlot(unsigned) override { return nullptr; }
    const Handle* GetChildSlotConst(unsigned index) const override {
        return index < links_.size() ? &links_[index] : nullptr;
    }
    // Appends a texture module, whatever the name; refuses any other module and a
    // texture that holds this one.
    bool SetChild(const x::string&, const Handle& child, int) override {
        if (child.empty() || child->GetModuleType() != type_texture) return false;
        if (composite::Reaches(child.get(), this)) return false;
        Append(child, 1.0f);
        return true;
    }

    // --- commands ---
    StringList GetCommandNames(ObjectStack* stack) override {
        StringList names = composite::AddCommands(stack);
        names.push_back(x::string("Remove All"));
        for (const Handle& link : links_) names.push_back(x::string("./") + link->GetName() + "/Remove");
        return names;
    }
    bool ExecuteCommand(const x::string& command, ObjectStack* stack) override {
        std::string_view text = command.view();
        if (x::begins_with(text, "./")) {
            std::size_t slash = text.find('/', 2);
            if (slash == std::string_view::npos) return false;
            long i = FindLink(x::text_of(text.substr(2, slash - 2)));
            if (i < 0 || !(text.substr(slash + 1) == "Remove")) return false;
            return Remove(static_cast<std::size_t>(i));
        }
        if (x::begins_with(text, "Add ")) {
            Handle created = composite::NewModule(x::text_of(text.substr(4)), stack);
            if (created.empty()) return false;
            Append(created, 1.0f);
            return true;
        }
        if (command == "Remove All") {
            RemoveAll();
            return true;
        }
        return false;
    }

    // --- copies ---
    // Its own clones of the linked modules.
    Handle Clone() const override {
        M* copy = new M(static_cast<const M&>(*this));
        for (std::size_t i = 0; i < copy->links_.size(); ++i) {
            Handle clone = links_[i]->Clone();
            composite::Fill(clone);
            copy->links_[i] = clone;
            if (i < copy->layers.size()) copy->layers[i] = composite::PartOf(clone);
        }
        return Handle::owning(copy);
    }
    // A template of the same kind whose layers own copies of the linked templates.
    x::iconnector<x::texture> CopyTexture() const override {
        auto* copy = new T(static_cast<const T&>(*this));
        for (std::size_t i = 0; i < copy->layers.size(); ++i) {
            auto* module = i < links_.size() ? dynamic_cast<Texture*>(links_[i].get()) : nullptr;
            copy->layers[i] = module ? module->CopyTexture() : x::iconnector<x::texture>();
        }
        return x::iconnector<x::texture>::owning(copy);
    }
    // The layers (and weights) of a template of the same kind; the links stay, and
    // the next UpdateTexture rebuilds the layers from them.
    bool AssignTexture(const x::texture& other) override {
        if (other.kind() != T::kind()) return false;
        const T& source = static_cast<const T&>(other);
        this->layers = source.layers;
        if constexpr (weighted) this->weights = source.weights;
        return true;
    }
    // Rebuilds the layers from the links, then the links' own layers, top down. A
    // weighted texture keeps its weights and gives missing ones the weight 1.
    void UpdateTexture() override {
        x::array<x::iconnector<x::texture>> rebuilt;
        for (Handle& link : links_) {
            composite::Fill(link);
            rebuilt.push_back(composite::PartOf(link));
        }
        this->layers = rebuilt;
        if constexpr (weighted) {
            std::size_t n = this->layers.size();
            while (this->weights.size() < n) this->weights.push_back(1.0f);
            if (this->weights.size() > n) this->weights.erase(n, this->weights.size() - n);
        }
        for (Handle& link : links_)
            if (auto* module = dynamic_cast<Texture*>(link.get())) module->UpdateTexture();
    }

private:
    x::array<Handle> links_;
};

}  // namespace Oxel
