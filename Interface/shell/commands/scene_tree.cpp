// The main window's scene tree: built from the active scene, its icons synchronised
// with the viewer, and the walks that turn the tree's selection into engine objects.
// An item stands for an object by its position: the k-th child of "Models" is
// model k, the k-th child of a group's item is its sub-model k, the one child of a
// package's item is its instanced model.
#include "Interface/common/app_state.h"
#include "Interface/scene/tools/bitmap_coordinates.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/scene/tools/instancing_brush.h"
#include "Interface/common/language.h"
#include "Interface/shell/main_window.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/materials/workshop/material_library.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/appearance/emittance.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/scene.h"

#include <algorithm>
#include <shared_mutex>

namespace {

// The values have two uses: they are the positions of the three headings under the scene's item,
// and the indexes into the three-entry arrays that the selection getters build. RebuildSceneTree
// must therefore append the headings in this order, and a new heading placed before one of them
// would shift what root_item finds.
enum Root { root_models = 0, root_lights = 1, root_cameras = 2 };

// The kind of a sky portal's emission.
constexpr std::int32_t sky_portal_kind = 7;

// Entry i of a list, a new default object stored in an empty slot first.
template <class T>
x::iconnector<T> entry(x::array<Oxel::Handle>& list, std::size_t i) {
    // The new object goes into the list itself, so a call on an empty slot changes the scene. A
    // walk that only wants to look, or that may run beside a render, has to read the slot in place
    // instead.
    if (list[i].empty()) list[i] = Oxel::Handle::owning(new T);
    return x::iconnector_cast<T>(list[i]);
}

// The kernel's own handle, not a copy: the tree's commands ask for it while a render
// thread may be copying the same handle, and its count is not atomic.
const x::iconnector<Oxel::Scene>& active_scene(Oxel::Kernel& kernel, bool create) {
    // Without `create` the handle returned may be empty. The collectors below pass true because
    // they dereference the result at once.
    x::iconnector<Oxel::Scene>* scene = kernel.GetActiveSceneHandle();
    if (scene->empty() && create) kernel.SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
    // Asked for again instead of returning `scene`, so that the answer does not depend on
    // SetActiveScene having written to the handle fetched before it.
    return *kernel.GetActiveSceneHandle();
}

// An object's row shows the name it is known by elsewhere (the viewer's labels, the
// object paths): its instance name, else its module's ("Default Model"). A row
// without text and without an icon would be drawn a few pixels high, out of sight.
FX::FXString label(const Oxel::Object& object) { return FX::FXString(object.GetName().c_str()); }

// The emission of a model: 0 none, 1 black, 2 a sky portal, 3 light. Read by cast,
// not through the model's typed views, which a render's set-up may be recording.
int emission(const Oxel::Model& model) {
    // The caller must hold the shared lock on the scene's derived values, as SyncSceneTree does,
    // because is_black reads what a render's set-up may write. The kind is tested before the
    // blackness, so a sky portal gives 2 even when its emission is black.
    if (model.emittance.empty()) return 0;
    const x::emittance* e = Oxel::HeldAs<Oxel::Emittance>(model.emittance)->GetEmittance();
    if (!e) return 1;
    if (e->kind() == sky_portal_kind) return 2;
    return e->is_black() ? 1 : 3;
}

}  // namespace

// Finds a heading by position, not by its text, which depends on the language: root 2 takes the
// scene item's first child and steps on twice, to the cameras. Gives null for a missing tree, a
// cleared one, or one with too few headings, so callers test the result before they walk on.
static FX::FXTreeItem* root_item(const FX::FXTreeList* tree, int root) {
    FX::FXTreeItem* scene = tree ? tree->getFirstItem() : nullptr;
    FX::FXTreeItem* item = scene ? scene->getFirst() : nullptr;
    for (int i = 0; item && i < root; ++i) item = item->getNext();
    return item;
}

// Goes down depth first and appends one row per sub-model, in list order.
// CollectSelectedModelItems later pairs rows and sub-models by counting, so skipping or reordering
// a row here would make it report the wrong objects. Only subModels are followed: a package nested
// in a group gets no row for its instanced model.
void dMainFrame::AppendSubModelItems(FX::FXTreeItem* item, const Oxel::Model& model) {
    for (std::size_t i = 0; i < model.subModels.size(); ++i) {
        const Oxel::Model& sub = *model.GetSubModel(i);
        FX::FXTreeItem* child = sceneTree->appendItem(item, label(sub));
        sceneTreeObjects[child] = model.subModels[i];
        AppendSubModelItems(child, sub);
    }
}

// The same walk for light groups; CollectSelectedLightItems relies on the same match between row
// order and list order.
void dMainFrame::AppendSubLightItems(FX::FXTreeItem* item, const Oxel::Light& light) {
    for (std::size_t i = 0; i < light.subLights.size(); ++i) {
        const Oxel::Light& sub = *light.GetSubLight(i);
        FX::FXTreeItem* child = sceneTree->appendItem(item, label(sub));
        sceneTreeObjects[child] = light.subLights[i];
        AppendSubLightItems(child, sub);
    }
}

// The scene's own row and the three headings have no entry in the map, so they give an empty
// handle, as does any item the map does not know.
Oxel::Handle dMainFrame::TreeItemObject(const FX::FXTreeItem* item) const {
    const auto found = sceneTreeObjects.find(item);
    return found == sceneTreeObjects.end() ? Oxel::Handle() : found->second;
}

// Finds each selected top-level row's object in the scene's present lists, so the indexes hold
// even when the lists have changed since the tree was built. With rows A, B, C and A since removed
// from the scene, a selected B gives 0, where GetTreeSelection would give 1. A row whose object
// has left the list is passed over. The results are appended; the arrays are not cleared first.
void dMainFrame::GetCurrentTreeSelection(x::array<int>& models, x::array<int>& lights, x::array<int>& cameras,
                                         x::array<FX::FXTreeItem*>* items) const {
    if (GlobalKernel.ActiveScene().empty()) return;
    const Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    const x::array<Oxel::Handle>* lists[3] = {&scene.models, &scene.lights, &scene.cameras};
    x::array<int>* out[3] = {&models, &lights, &cameras};
    for (int root = root_models; root <= root_cameras; ++root) {
        const FX::FXTreeItem* parent = root_item(sceneTree, root);
        for (FX::FXTreeItem* item = parent ? parent->getFirst() : nullptr; item; item = item->getNext()) {
            if (!item->isSelected()) continue;
            const Oxel::Handle object = TreeItemObject(item);
            if (object.empty()) continue;
            const x::array<Oxel::Handle>& list = *lists[root];
            // Objects are matched by identity, not by name, as two models may share one. The
            // search ends at the first hit, so a row yields at most one index and `items` stays
            // parallel to the indexes.
            for (std::size_t k = 0; k < list.size(); ++k)
                if (list[k].block() == object.block()) {
                    out[root]->push_back(static_cast<int>(k));
                    if (items) items->push_back(item);
                    break;
                }
        }
    }
}

// Throws away all rows and builds them anew, which also loses the selection and which rows were
// open. Pointers to tree items kept from before the call must not be used after it.
void dMainFrame::RebuildSceneTree() {
    // Every edit of the scene's lists ends here: Edit's entries name the step it
    // recorded (or the one below it, when it recorded none).
    UpdateUndoRedoLabels();
    // Tested before anything of the tree is touched: a postponed rebuild leaves the old rows and
    // their map entries together, and the steps below run when the timer calls again.
    if (OweSceneTree(2)) return;
    // Whatever changed the scene's lists may have taken the brush's package with it.
    if (instancingBrush) instancingBrush->ResetWhenLost();
    if (materialLibrary) materialLibrary->RefreshWhenChanged();
    if (!sceneTree) return;
    // Rows and map are emptied together. The map's keys are item addresses, and clearing deletes
    // the items; an entry left behind could answer for a new row that happens to get the same
    // address.
    sceneTree->clearItems();
    sceneTreeObjects.clear();
    if (GlobalKernel.ActiveScene().empty()) {
        GlobalKernel.GetLog().write("Warning: Active scene is null\n");
        return;
    }
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    FX::FXTreeItem* top = sceneTree->appendItem(nullptr, scene.GetNameRefConst()->c_str());
    FX::FXTreeItem* models = sceneTree->appendItem(top, GetLanguageString(159));
    FX::FXTreeItem* lights = sceneTree->appendItem(top, GetLanguageString(160));
    FX::FXTreeItem* cameras = sceneTree->appendItem(top, GetLanguageString(161));
    for (std::size_t i = 0; i < scene.models.size(); ++i) {
        // Must come before the map entry is written: it fills an empty slot, so that the handle
        // stored for the row refers to the object the row shows.
        const x::iconnector<Oxel::Model> model = entry<Oxel::Model>(scene.models, i);
        FX::FXTreeItem* item = sceneTree->appendItem(models, label(*model));
        sceneTreeObjects[item] = scene.models[i];
        // A package's row gets exactly one child, its instanced model, and that model's sub-models
        // hang below the child. CollectSelectedModelItems expects this extra level.
        if (model->IsPackage()) {
            const x::iconnector<Oxel::Model>* instanced = model->GetInstancedModelConst();
            const Oxel::Model& inner = instanced ? *instanced->get() : *x::iconnector<Oxel::Model>().get();
            FX::FXTreeItem* inner_item = sceneTree->appendItem(item, label(inner));
            // Without an instanced handle the inner row is still there, but TreeItemObject answers
            // an empty handle for it.
            if (instanced) sceneTreeObjects[inner_item] = *instanced;
            AppendSubModelItems(inner_item, inner);
        } else {
            AppendSubModelItems(item, *model);
        }
    }
    for (std::size_t i = 0; i < scene.lights.size(); ++i) {
        const x::iconnector<Oxel::Light> light = entry<Oxel::Light>(scene.lights, i);
        FX::FXTreeItem* item = sceneTree->appendItem(lights, label(*light));
        sceneTreeObjects[item] = scene.lights[i];
        AppendSubLightItems(item, *light);
    }
    for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
        const Oxel::Object* camera = scene.ReadEntry(Oxel::Scene::list_cameras, i);
        sceneTreeObjects[sceneTree->appendItem(cameras, label(*camera))] = scene.cameras[i];
    }
    // Only the scene and the three headings are opened; the rows of groups and packages start
    // closed.
    for (FX::FXTreeItem* item : {top, models, lights, cameras}) sceneTree->expandTree(item, false);
    // The rows were appended without icons, so this has to follow once they are all in place.
    SyncSceneTree();
}

// A material preview's worker makes its own scene the kernel's active one for the
// length of its render: read then, the handle would be read while the worker writes it,
// and the tree would show the preview's objects. The work waits for the kernel.
bool dMainFrame::OweSceneTree(int what) {
    // `what` is 1 for the icons alone and 2 for a full rebuild. True tells the caller to return at
    // once, because the work has been noted for later.
    if (dMaterialEditor::PreviewRunning) {
        // A value above 0 means a timer is already pending, so further requests during the wait do
        // not set it again and push it back.
        if (!sceneTreeOwed) getApp()->addTimeout(this, ID_TIMER_SCENE_TREE_OWED, 100);
        // A rebuild ends with a synchronisation and so covers both: owing 1 and then 2 gives 2,
        // and owing 2 and then 1 stays at 2.
        sceneTreeOwed = std::max(sceneTreeOwed, what);
        return true;
    }
    // Done now; a rebuild still owed is left to its timer.
    if (what >= sceneTreeOwed) sceneTreeOwed = 0;
    return false;
}

long dMainFrame::onTimeoutSceneTreeOwed(FX::FXObject*, FX::FXSelector, void*) {
    // The debt is taken and set to 0 before the work is tried. If a preview is still running, the
    // call below ends in OweSceneTree again, which sets a new timer only when it finds 0; with the
    // old value left standing, no timer would follow and the tree would stay out of date. A debt
    // settled in the meantime reads 0 here and nothing is done.
    const int owed = sceneTreeOwed;
    sceneTreeOwed = 0;
    if (owed == 2) RebuildSceneTree();
    else if (owed == 1) SyncSceneTree();
    return 1;
}

// Adds one row for a camera that is already in the scene's list, without a rebuild, so the
// selection and the open rows stay. The row goes to the end, so row and list positions agree only
// when `index` is the last camera. It has no icon until the next SyncSceneTree.
void dMainFrame::AppendCameraItem(int index) {
    FX::FXTreeItem* cameras = root_item(sceneTree, root_cameras);
    if (!cameras || GlobalKernel.ActiveScene().empty()) return;
    const Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    if (index < 0 || static_cast<std::size_t>(index) >= scene.cameras.size()) return;
    sceneTreeObjects[sceneTree->appendItem(cameras, label(*scene.ReadEntry(Oxel::Scene::list_cameras, std::size_t(index))))] =
        scene.cameras[std::size_t(index)];
}

// Sets icons by position: row i is judged by entry i of the scene's list and by the viewer's flags
// for i. It adds and removes no rows, so after a change to the lists a rebuild is needed instead.
// Rows of sub-models and sub-lights are not visited.
void dMainFrame::SyncSceneTree() {
    if (OweSceneTree(1)) return;
    if (!sceneTree || GlobalKernel.ActiveScene().empty()) return;
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    // The emitters' blackness is what a render's set-up may be writing.
    std::shared_lock<std::shared_mutex> reading(Oxel::SceneDerivedValuesMutex());
    // Role -1 takes the icon away. Open and closed icons are both set, so that a row looks the
    // same whether expanded or not. The last argument leaves ownership with the window: many rows
    // share one icon, and a row must not delete it.
    auto set_icon = [this](FX::FXTreeItem* item, int role) {
        FX::FXIcon* icon = role < 0 ? nullptr : icons[role];
        sceneTree->setItemOpenIcon(item, icon, false);
        sceneTree->setItemClosedIcon(item, icon, false);
    };
    int i = 0;
    for (FX::FXTreeItem* item = root_item(sceneTree, root_models) ? root_item(sceneTree, root_models)->getFirst() : nullptr;
         item; item = item->getNext(), ++i) {
        const bool exists = static_cast<std::size_t>(i) < scene.models.size();
        const Oxel::Model* model =
            exists ? dynamic_cast<const Oxel::Model*>(scene.ReadEntry(Oxel::Scene::list_models, std::size_t(i))) : nullptr;
        if (!model) model = x::iconnector<Oxel::Model>().get();
        int role = -1;
        // The first state that applies wins: selected, disabled, hidden, emission, package. A
        // model that is both selected and hidden shows as selected, and a package that emits light
        // shows the light's icon.
        if (viewer && viewer->IsModelSelected(i)) {
            role = icon_selected;
        } else if (exists && !model->IsEnabled()) {
            role = icon_disabled_model;
        } else if (viewer && viewer->IsModelHidden(i)) {
            const int e = emission(*model);
            // Sky portals (2) and light (3) count as emitters here; a black emission (1) looks
            // like none at all.
            role = e >= 2 ? icon_hidden_emitter : icon_hidden;
        } else if (const int e = emission(*model)) {
            role = e == 2 ? icon_sky_portal : e == 1 ? -1 : icon_light;
        } else if (model->IsPackage()) {
            role = icon_package;
        }
        set_icon(item, role);
    }
    // Released as soon as the models are done: the light and camera rows read no emission, and a
    // render's set-up waiting to write need not wait for them.
    reading.unlock();
    i = 0;
    for (FX::FXTreeItem* item = root_item(sceneTree, root_lights) ? root_item(sceneTree, root_lights)->getFirst() : nullptr;
         item; item = item->getNext(), ++i) {
        const bool exists = static_cast<std::size_t>(i) < scene.lights.size();
        // The order differs from the models': disabled, then hidden, then selected, so a light
        // both hidden and selected shows as hidden. The cameras below also put hidden before
        // selected.
        int role = icon_light;
        if (exists && !scene.ReadEntry(Oxel::Scene::list_lights, std::size_t(i))->IsEnabled())
            role = icon_disabled_light;
        else if (viewer && viewer->IsLightHidden(i))
            role = icon_hidden;
        else if (viewer && viewer->IsLightSelected(i))
            role = icon_selected;
        set_icon(item, role);
    }
    i = 0;
    for (FX::FXTreeItem* item = root_item(sceneTree, root_cameras) ? root_item(sceneTree, root_cameras)->getFirst() : nullptr;
         item; item = item->getNext(), ++i) {
        int role;
        if (viewer && viewer->IsCameraHidden(i)) {
            role = icon_hidden;
        } else if (viewer && viewer->IsCameraSelected(i)) {
            role = icon_selected;
        } else {
            const bool exists = static_cast<std::size_t>(i) < scene.cameras.size();
            const bool animation = exists && scene.ReadEntry(Oxel::Scene::list_cameras, std::size_t(i))->GetModuleName() ==
                                                 "Animation Camera";
            role = animation ? icon_animation_camera : icon_camera;
        }
        set_icon(item, role);
    }
    sceneTree->recalc();
    sceneTree->update();
    if (bitmapCoordinates && sceneTree->getFirstItem()) bitmapCoordinates->UpdateFromSelection();
}

// Reports positions of selected top-level rows without looking at the scene. The numbers are valid
// as list indexes only while the tree matches the scene's lists; GetCurrentTreeSelection is the
// one to use when it may not.
void dMainFrame::GetTreeSelection(x::array<int>& models, x::array<int>& lights, x::array<int>& cameras,
                                  x::array<FX::FXTreeItem*>* items) const {
    x::array<int>* lists[3] = {&models, &lights, &cameras};
    for (int root = root_models; root <= root_cameras; ++root) {
        const FX::FXTreeItem* parent = root_item(sceneTree, root);
        int k = 0;
        for (FX::FXTreeItem* item = parent ? parent->getFirst() : nullptr; item; item = item->getNext(), ++k)
            if (item->isSelected()) {
                lists[root]->push_back(k);
                if (items) items->push_back(item);
            }
    }
}

namespace {
// Counts at every depth below `parent` but not `parent` itself: a selected group with two selected
// sub-models gives 3, where GetTreeSelection reports one index.
int count_selected(const FX::FXTreeItem* parent) {
    int n = 0;
    for (const FX::FXTreeItem* item = parent ? parent->getFirst() : nullptr; item; item = item->getNext())
        n += (item->isSelected() ? 1 : 0) + count_selected(item);
    return n;
}
}  // namespace

// Sets the three numbers instead of adding to them; a missing heading gives 0.
void dMainFrame::CountSelectedTreeItems(int& models, int& lights, int& cameras) const {
    models = count_selected(root_item(sceneTree, root_models));
    lights = count_selected(root_item(sceneTree, root_lights));
    cameras = count_selected(root_item(sceneTree, root_cameras));
}

// Walks rows and models side by side, a row before its children, so `out` is in the order the tree
// shows. `parents` and `items` grow together with `out`, entry for entry; keep_first_group depends
// on that. `parent` is empty for a top-level model, and for an instanced model it is the package.
void dMainFrame::CollectSelectedModelItems(FX::FXTreeItem* item, const x::iconnector<Oxel::Model>& parent,
                                           const x::iconnector<Oxel::Model>& model, bool substitutePackages,
                                           ModelList& out, ModelList* parents, x::array<FX::FXTreeItem*>* items) {
    x::iconnector<Oxel::Model>* inner = model->IsPackage() ? model.get()->GetInstancedModel() : nullptr;
    if (item->isSelected()) {
        // With substitutePackages a package's row stands for the model inside it. When the
        // package's row and the row below it are both selected, that model is therefore reported
        // twice.
        out.push_back(substitutePackages && inner ? *inner : model);
        if (parents) parents->push_back(parent);
        if (items) items->push_back(item);
    }
    if (inner) {
        // The recursion below dereferences the instanced model, so an empty handle is given a
        // default one first; this changes the package itself.
        if (inner->empty()) *inner = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        // The child can be missing: a package that is itself a sub-model was given no row for its
        // instanced model.
        if (FX::FXTreeItem* child = item->getFirst())
            CollectSelectedModelItems(child, model, *inner, substitutePackages, out, parents, items);
        return;
    }
    // Stops at the shorter of the two, so a tree that is behind the scene's list cannot lead past
    // its end.
    std::size_t k = 0;
    for (FX::FXTreeItem* child = item->getFirst(); child && k < model->subModels.size(); child = child->getNext(), ++k)
        CollectSelectedModelItems(child, model, entry<Oxel::Model>(model.get()->subModels, k),
                                  substitutePackages, out, parents, items);
}

// The counterpart for lights, without the package level: a row's children are always its
// sub-lights.
void dMainFrame::CollectSelectedLightItems(FX::FXTreeItem* item, const x::iconnector<Oxel::Light>& parent,
                                           const x::iconnector<Oxel::Light>& light, LightList& out,
                                           LightList* parents, x::array<FX::FXTreeItem*>* items) {
    if (item->isSelected()) {
        out.push_back(light);
        if (parents) parents->push_back(parent);
        if (items) items->push_back(item);
    }
    std::size_t k = 0;
    for (FX::FXTreeItem* child = item->getFirst(); child && k < light->subLights.size(); child = child->getNext(), ++k)
        CollectSelectedLightItems(child, light, entry<Oxel::Light>(light.get()->subLights, k), out, parents,
                                  items);
}

// Starts each top-level row with an empty parent, which is how a caller tells a model of the
// scene's own list from a member of a group. Appends to the outputs, and may fill empty slots of
// the scene on the way.
void dMainFrame::CollectSelectedTreeModels(ModelList& out, bool substitutePackages, ModelList* parents,
                                           x::array<FX::FXTreeItem*>* items) {
    FX::FXTreeItem* root = root_item(sceneTree, root_models);
    if (!root) return;
    Oxel::Scene& scene = *active_scene(GlobalKernel, true).get();
    std::size_t k = 0;
    for (FX::FXTreeItem* item = root->getFirst(); item && k < scene.models.size(); item = item->getNext(), ++k)
        CollectSelectedModelItems(item, x::iconnector<Oxel::Model>(), entry<Oxel::Model>(scene.models, k), substitutePackages, out, parents,
                                  items);
}

void dMainFrame::CollectSelectedTreeLights(LightList& out, LightList* parents, x::array<FX::FXTreeItem*>* items) {
    FX::FXTreeItem* root = root_item(sceneTree, root_lights);
    if (!root) return;
    Oxel::Scene& scene = *active_scene(GlobalKernel, true).get();
    std::size_t k = 0;
    for (FX::FXTreeItem* item = root->getFirst(); item && k < scene.lights.size(); item = item->getNext(), ++k)
        CollectSelectedLightItems(item, x::iconnector<Oxel::Light>(), entry<Oxel::Light>(scene.lights, k), out, parents, items);
}

// Reports indexes into scene.models, so only top-level rows count; a selected sub-model is
// ignored. The three flags choose which sorts of model are wanted.
void dMainFrame::CollectSelectedModelIndices(x::array<int>& out, bool plain, bool groups, bool packages,
                                             x::array<FX::FXTreeItem*>* items) {
    FX::FXTreeItem* root = root_item(sceneTree, root_models);
    if (!root) return;
    Oxel::Scene& scene = *active_scene(GlobalKernel, true).get();
    int k = 0;
    for (FX::FXTreeItem* item = root->getFirst(); item && std::size_t(k) < scene.models.size();
         item = item->getNext(), ++k) {
        if (!item->isSelected()) continue;
        // Read in place: the selection is asked for while a render may be copying the
        // same handles. An empty entry counts as a plain model.
        const auto* model = dynamic_cast<const Oxel::Model*>(scene.models[std::size_t(k)].get());
        // Each model falls into one sort, tested in this order: a package stays a package even if
        // it has sub-models too. With only `groups` set, a model with three sub-models is taken,
        // and a package or a single model is not.
        const bool take = !model ? plain : model->IsPackage() ? packages : !model->subModels.empty() ? groups : plain;
        if (!take) continue;
        out.push_back(k);
        if (items) items->push_back(item);
    }
}

void dMainFrame::CollectSelectedLightIndices(x::array<int>& out, bool plain, bool groups,
                                             x::array<FX::FXTreeItem*>* items) {
    FX::FXTreeItem* root = root_item(sceneTree, root_lights);
    if (!root) return;
    Oxel::Scene& scene = *active_scene(GlobalKernel, true).get();
    int k = 0;
    for (FX::FXTreeItem* item = root->getFirst(); item && std::size_t(k) < scene.lights.size();
         item = item->getNext(), ++k) {
        if (!item->isSelected()) continue;
        const auto* light = dynamic_cast<const Oxel::Light*>(scene.lights[std::size_t(k)].get());
        // The condition picks the flag that applies: `plain` for a light without sub-lights or an
        // entry that holds no light, `groups` for the rest.
        if (!(!light || light->subLights.empty() ? plain : groups)) continue;
        out.push_back(k);
        if (items) items->push_back(item);
    }
}

namespace {
// Keeps the leading run of entries whose parent is the first one's; answers that
// parent.
template <class T>
x::iconnector<T> keep_first_group(x::array<x::iconnector<T>>& out, x::array<x::iconnector<T>>& parents,
                                  x::array<FX::FXTreeItem*>& items, x::array<FX::FXTreeItem*>* items_out) {
    // An empty parent is the answer both for no selection and for entries of the scene's own list;
    // `out` tells the two apart.
    if (out.empty()) return {};
    const x::iconnector<T> parent = parents[0];
    // Only the unbroken run at the start is kept. Take a group G holding a, a group H with h
    // inside, and b: with a, h and b selected, the parents read G, H, G, so n is 1 and b is
    // dropped although it shares a's parent.
    std::size_t n = 0;
    while (n < out.size() && parents[n] == parent) ++n;
    x::array<x::iconnector<T>> kept;
    for (std::size_t i = 0; i < n; ++i) kept.push_back(out[i]);
    out = std::move(kept);
    // The caller's items are appended to, while `out` has been replaced; both cover the same first
    // n entries.
    if (items_out)
        for (std::size_t i = 0; i < n; ++i) items_out->push_back(items[i]);
    return parent;
}
}  // namespace

x::iconnector<Oxel::Model> dMainFrame::CollectSelectedModelsOfOneGroup(ModelList& out,
                                                                       x::array<FX::FXTreeItem*>* items) {
    // Collected into local arrays because keep_first_group judges from entry 0 and replaces the
    // array; what the caller already has in `out` is neither compared nor lost.
    ModelList collected, parents;
    x::array<FX::FXTreeItem*> found;
    // Packages are not substituted, so a selected package is returned as itself and matches the
    // parent recorded for it.
    CollectSelectedTreeModels(collected, false, &parents, &found);
    const x::iconnector<Oxel::Model> parent = keep_first_group(collected, parents, found, items);
    for (const auto& m : collected) out.push_back(m);
    return parent;
}

x::iconnector<Oxel::Light> dMainFrame::CollectSelectedLightsOfOneGroup(LightList& out,
                                                                       x::array<FX::FXTreeItem*>* items) {
    LightList collected, parents;
    x::array<FX::FXTreeItem*> found;
    CollectSelectedTreeLights(collected, &parents, &found);
    const x::iconnector<Oxel::Light> parent = keep_first_group(collected, parents, found, items);
    for (const auto& l : collected) out.push_back(l);
    return parent;
}

// The first selected top-level row decides. If it is not a package the answer is false, even when
// a package further down is selected too. Selected rows below the top level are not considered,
// and `package` keeps its old value on false.
bool dMainFrame::GetSelectedPackage(x::iconnector<Oxel::Model>& package) {
    FX::FXTreeItem* root = root_item(sceneTree, root_models);
    if (!root || GlobalKernel.ActiveScene().empty()) return false;
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    std::size_t k = 0;
    for (FX::FXTreeItem* item = root->getFirst(); item; item = item->getNext(), ++k) {
        if (!item->isSelected()) continue;
        // A row past the end of the list has no model behind it; the test has to come before
        // entry(), which does not check the index.
        if (k >= scene.models.size()) return false;
        const x::iconnector<Oxel::Model> model = entry<Oxel::Model>(scene.models, k);
        if (!model->IsPackage()) return false;
        package = model;
        return true;
    }
    return false;
}
