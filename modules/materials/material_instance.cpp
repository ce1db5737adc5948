// "Material Instance": stands for a material of the scene's instanced-material list
// ("./Instances/Material/"), found by setting this module's name, and passes every
// material operation on to it. The target is the very object the scene lists, so an
// edit of the scene's material shows in every model that instances it; the name is
// resolved only when it is set.
//
// The name asked for is kept: an instance whose material is missing still answers
// and saves that name, so the link is not lost with the file.
#include "core/kinds/appearance/material.h"

#include "engine/kernel/kernel.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/scene.h"
#include "modules/materials/material_frame.h"
#include "modules/materials/materials.h"

namespace {

using Oxel::Handle;
using Oxel::Material;

Oxel::ModuleKernel kernel;

const Material& default_material() { return *x::default_instance<Material>::get(); }

class CMaterialInstance : public Oxel::Module<CMaterialInstance, Material> {
public:
    static constexpr const char* module_name = "Material Instance";

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    // The copy stands for the same target object.
    Handle Clone() const override { return Handle::owning(new CMaterialInstance(*this)); }

    x::string GetName() const override {
        if (named()) return target_->GetName();
        return requested_.empty() ? x::string(module_name) : requested_;
    }
    bool HasName(const x::string& name) const override {
        if (named()) return target_->HasName(name);
        return requested_.empty() ? name == x::string(module_name) : name == requested_;
    }
    void SetName(const x::string& name) override;
    // Unresolved, the name asked for: what a scene file writes for this object.
    x::string* GetNameRef() override { return named() ? target_->GetNameRef() : &requested_; }
    const x::string* GetNameRefConst() const override { return named() ? target_->GetNameRefConst() : &requested_; }

    const x::material* GetBrdf() const override { return target().GetBrdf(); }
    // An unresolved instance gets a plain material to edit, which it keeps until a
    // name resolves.
    x::material* GetBrdfForEdit() override {
        if (target_.empty()) target_ = x::iconnector<Material>::owning(new Material);
        return target_->GetBrdfForEdit();
    }
    // The target is the instance's one layer, so that the walk that keeps layered
    // materials free of cycles sees through it.
    unsigned GetLayerCount() const override { return target_.empty() ? 0 : 1; }
    x::iconnector<Material> GetLayer(unsigned index) const override {
        return index == 0 ? target_ : x::iconnector<Material>();
    }
    unsigned GetTextureLinkCount() const override { return target().GetTextureLinkCount(); }
    x::iconnector<Oxel::Texture>* GetTextureLink(unsigned index) override {
        return target_.empty() ? nullptr : target_->GetTextureLink(index);
    }
    const x::iconnector<Oxel::Texture>* GetConstTextureLink(unsigned index) const override {
        return target().GetConstTextureLink(index);
    }
    x::iconnector<x::texture>* GetBrdfTexture(unsigned index) override {
        return target_.empty() ? nullptr : target_->GetBrdfTexture(index);
    }
    const x::iconnector<x::texture>* GetConstBrdfTexture(unsigned index) const override {
        return target().GetConstBrdfTexture(index);
    }
    void UpdateBrdf() override {
        if (!target_.empty()) target_->UpdateBrdf();
    }

private:
    const Material& target() const { return target_.empty() ? default_material() : *target_; }
    // Resolved to a material that has an instance name of its own.
    bool named() const {
        if (target_.empty()) return false;
        const x::string* n = target_->GetNameRefConst();
        return n && !n->empty();
    }

    x::iconnector<Material> target_;
    x::string requested_;

    friend x::iconnector<Material>* Oxel::GetInstancedMaterial(Material* material);
};

void CMaterialInstance::SetName(const x::string& name) {
    requested_ = name;
    if (!kernel) {
        target_.release();
        return;
    }
    Oxel::Scene* scene = Oxel::SceneBeingRead();
    if (!scene) {
        x::iconnector<Oxel::Scene>* active = kernel->GetActiveSceneHandle();
        if (active->empty()) *active = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        scene = active->get();
    }
    x::Log& log = kernel->GetLog();
    for (const Handle& entry : scene->materialInstances) {
        if (!Oxel::HeldAs<Material>(entry)->HasName(name)) continue;
        Material* found = Oxel::HeldOnly<Material>(entry);
        // Standing for itself, or for a layered material that holds it, every
        // evaluation would recurse without end.
        if (found && Oxel::LayersReach(found, this)) {
            target_.release();
            log.write("Warning: Material instance \"").write(name.c_str());
            log.write("\" would refer to itself - can not create instance!\n");
            return;
        }
        target_ = found ? x::iconnector<Material>::from_block(entry.block()) : x::iconnector<Material>();
        return;
    }
    target_.release();
    log.write("Warning: Material \"").write(name.c_str()).write("\" does not exist - can not create instance!\n");
}

}  // namespace

namespace Oxel {

x::iconnector<Material>* GetInstancedMaterial(Material* material) {
    auto* instance = dynamic_cast<CMaterialInstance*>(material);
    return instance ? &instance->target_ : nullptr;
}

}  // namespace Oxel

OXEL_MODULE(CMaterialInstance)
