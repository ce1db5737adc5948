#include "engine/scene/material_swap.h"

#include "core/kinds/appearance/material.h"
#include "core/shading/light/material.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"

#include <unordered_map>

namespace Oxel {

namespace {

// Deeper sub-model trees than this are taken for a cycle of packages and not walked.
constexpr int max_walk_depth = 256;

// Visits a model before its sub-models. A package is not visited itself: the model it instances
// takes its place, so a model instanced twice is reported twice.
template <class Visit>
void walk(const x::array<Handle>& list, Visit& visit, int depth) {
    if (depth > max_walk_depth) return;
    for (std::size_t i = 0; i < list.size(); ++i) {
        Model* model = dynamic_cast<Model*>(list[i].empty() ? nullptr : list[i].get());
        if (!model) continue;
        Handle held = list[i];
        if (model->IsPackage()) {
            x::iconnector<Model>* instanced = model->GetInstancedModel();
            if (!instanced || instanced->empty()) continue;
            held = *instanced;
            model = instanced->get();
        }
        visit(held, *model);
        walk(model->subModels, visit, depth + 1);
    }
}

// The own materials of the models that hold a stand-in, with a count of the swaps
// that put one there (a model saved twice counts twice). The model handle keeps the
// key's model alive.
struct OwnMaterial {
    Handle model;
    Handle material;
    unsigned count = 0;
};

// Recursive, so a thread that holds the lock through HoldMaterialSwaps can still call Replace or
// Restore.
std::recursive_mutex& swap_lock() {
    static std::recursive_mutex lock;
    return lock;
}

std::unordered_map<const Object*, OwnMaterial>& own_materials() {
    static std::unordered_map<const Object*, OwnMaterial> table;
    return table;
}

}  // namespace

void MaterialSwap::Save(Scene& scene) {
    saved_.clear();
    saved_.reserve(scene.models.size());
    auto save = [this](const Handle& held, Model& model) { saved_.push_back({held, model.material, false}); };
    walk(scene.models, save, 0);
}

void MaterialSwap::Replace(const Handle& stand_in) {
    std::lock_guard<std::recursive_mutex> hold(swap_lock());
    for (Entry& e : saved_) {
        Model& model = static_cast<Model&>(*e.model);
        const Material* material = model.GetMaterial();
        const x::material* brdf = material ? material->GetBrdf() : nullptr;
        // Models whose current material has a transparent lobe keep it, and their entry stays
        // unmarked so that Restore leaves the count alone.
        if (brdf && (brdf->active_lobes() & x::lobe::transparent)) continue;
        OwnMaterial& own = own_materials()[&model];
        if (own.count++ == 0) {
            own.model = e.model;
            own.material = e.material;
        }
        model.material = stand_in;
        e.replaced = true;
    }
}

void MaterialSwap::Restore() {
    std::lock_guard<std::recursive_mutex> hold(swap_lock());
    for (Entry& e : saved_) {
        Model& model = static_cast<Model&>(*e.model);
        model.material = e.material;
        if (!e.replaced) continue;
        auto found = own_materials().find(&model);
        if (found != own_materials().end() && --found->second.count == 0) own_materials().erase(found);
    }
    saved_.clear();
    saved_.shrink_to_fit();
}

std::unique_lock<std::recursive_mutex> HoldMaterialSwaps() { return std::unique_lock<std::recursive_mutex>(swap_lock()); }

const Handle* OwnMaterialDuringSwap(const Object& object) {
    auto& table = own_materials();
    if (table.empty()) return nullptr;
    auto found = table.find(&object);
    return found == table.end() ? nullptr : &found->second.material;
}

}  // namespace Oxel
