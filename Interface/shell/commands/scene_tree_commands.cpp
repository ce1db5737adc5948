// The scene tree's right-click menu and the commands it sends: the item menu built
// from what is selected (its entries enabled by the counts of selected models,
// lights and cameras and by the viewer's lock), a root's menu, and the item
// commands (show, hide, select, unselect, enable, disable, rename, delete, sort,
// go to a camera, the double click).
//
// The tree stands for objects by position, which a script or a load may have made
// stale by the time a command runs: the commands that change the scene find their
// objects through the handles the tree kept for its items (TreeItemObject), and
// refuse while a load, render, script or walkthrough runs, saying so in a box named
// by the menu entry.
#include "Interface/common/app_state.h"
#include "Interface/shell/busy_refusal.h"
#include "Interface/widgets/enter_value.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/scene/group_edits.h"
#include "Interface/common/language.h"
#include "Interface/shell/main_window.h"
#include "Interface/materials/workshop/material_library.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/widgets/pointer_picking.h"
#include "Interface/scene/scene_settings.h"
#include "Interface/shell/workers.h"
#include "engine/scene/light.h"
#include "engine/scene/scene.h"

#include <string>
#include <utility>
#include <vector>

namespace {

FX::FXString menu_text(int entry) { return FX::FXString(GetLanguageString(entry)); }

// The entry belongs to the pane it is built in and goes when the pane is deleted. It is returned
// so that the caller can hang user data on it, which is how one selector serves many entries.
FX::FXMenuCommand* command(FX::FXMenuPane* pane, int entry, FX::FXObject* target, FX::FXSelector id, bool enabled,
                           FX::FXIcon* icon = nullptr) {
    auto* c = new FX::FXMenuCommand(pane, menu_text(entry), icon, target, id);
    if (!enabled) c->disable();
    return c;
}

// The sub pane may be null, as it is for the instancing entry when no package is selected; such a
// cascade is passed in disabled.
FX::FXMenuCascade* cascade(FX::FXMenuPane* pane, int entry, FX::FXMenuPane* sub, bool enabled) {
    auto* c = new FX::FXMenuCascade(pane, menu_text(entry), nullptr, sub);
    if (!enabled) c->disable();
    return c;
}

// Entries None, Weak, Normal, Strong sending four commands from `first`.
FX::FXMenuPane* strengths(FX::FXMenuPane* owner, FX::FXObject* target, FX::FXSelector first) {
    auto* pane = new FX::FXMenuPane(owner);
    // Counts through two runs at once, so the four language entries from TRCM_NONE and the four
    // selectors from `first` must stay consecutive and in the same order. For bevels, k = 2 pairs
    // TRCM_NONE + 2, Normal, with ID_BEVEL_NONE + 2.
    for (int k = 0; k < 4; ++k) command(pane, TRCM_NONE + k, target, first + FX::FXSelector(k), true);
    return pane;
}

// The models and lights selected below the top level of a root, depth first.
void nested_selection(const FX::FXTreeItem* parent, bool top, x::array<FX::FXTreeItem*>& out) {
    // A null parent leaves `out` as it was. Items directly under the root are passed over even
    // when selected, but the walk still goes into them: with a group and one of its members both
    // selected, only the member is added.
    for (FX::FXTreeItem* item = parent ? parent->getFirst() : nullptr; item; item = item->getNext()) {
        if (!top && item->isSelected()) out.push_back(item);
        nested_selection(item, false, out);
    }
}

// The tree's first item is the scene and the roots are its children: 0 for models, 1 for lights, 2
// for cameras. The result is null for an empty tree or when there are fewer roots than asked for,
// so callers have to test it.
FX::FXTreeItem* root_of(FX::FXTreeList* tree, int root) {
    FX::FXTreeItem* item = tree->getFirstItem() ? tree->getFirstItem()->getFirst() : nullptr;
    for (int i = 0; item && i < root; ++i) item = item->getNext();
    return item;
}

// The kind is told by the module name, compared exactly, so a camera that reports a different name
// is treated as a still one.
bool is_animation_camera(const Oxel::Handle& camera) {
    return !camera.empty() && camera->GetModuleName() == "Animation Camera";
}

}  // namespace

namespace {

// In FOX a menu pane is a popup of its own and no child of the pane that names it as owner, so
// deleting the outer menu would leave the inner ones behind. They are reached through the cascades
// instead, level by level. Nothing filters repeats, so a pane must hang from one cascade only, or
// it would be deleted twice.
void collect_cascade_panes(FX::FXWindow* pane, std::vector<FX::FXMenuPane*>& panes) {
    for (FX::FXWindow* c = pane->getFirst(); c; c = c->getNext())
        if (auto* item = dynamic_cast<FX::FXMenuCascade*>(c))
            if (auto* sub = dynamic_cast<FX::FXMenuPane*>(item->getMenu())) {
                panes.push_back(sub);
                collect_cascade_panes(sub, panes);
            }
}

}  // namespace

void dMainFrame::DeleteSceneTreeMenu() {
    if (!sceneTreeMenu) return;
    std::vector<FX::FXMenuPane*> panes;
    // Gathered before the delete, because the cascades that lead to the sub panes go together with
    // the menu.
    collect_cascade_panes(sceneTreeMenu, panes);
    delete sceneTreeMenu;
    sceneTreeMenu = nullptr;
    for (FX::FXMenuPane* pane : panes) delete pane;
}

long dMainFrame::onRightBtnPressSceneTree(FX::FXObject*, FX::FXSelector, void* data) {
    // Comes before the counting, so that the menu is built from the selection as the click leaves
    // it.
    PickTreeItemUnderPointer(sceneTree);
    int m = 0, l = 0, c = 0;
    CountSelectedTreeItems(m, l, c);
    // An earlier menu may still be running its modal loop further up the call stack. The loop has
    // to be stopped before its window is deleted on the next line.
    if (sceneTreeMenu && getApp()->getModalWindow() == sceneTreeMenu) getApp()->stopModal(sceneTreeMenu);
    DeleteSceneTreeMenu();
    // Read once while the menu is built; the entries keep this state for as long as the menu is
    // shown. Without a viewer nothing counts as locked.
    const bool locked = viewer && viewer->IsLocked();
    auto* pane = new FX::FXMenuPane(this);
    // Stored at once, so that the pane is found and freed by the next press even if this call
    // leaves early without showing it.
    sceneTreeMenu = pane;
    // Any selected model, light or camera brings up the item menu; a selected root matters only
    // when all three counts are zero.
    if (m + l + c > 0) {
        // What the edits and modelling cascades act on: the models (their commands
        // are handled by the model and material commands).
        const int edit = m > 0 ? TRCM_EDITMAT : l > 0 ? TRCM_EDITLIGHT : TRCM_EDITCAM;
        // Models win over lights and lights over cameras, in the label, the selector and the icon
        // alike. Two models and a camera selected together give the material entry.
        const FX::FXSelector edit_id = m > 0 ? ID_EDIT_MATERIAL : l > 0 ? ID_EDIT_LIGHT : ID_EDIT_CAMERA;
        FX::FXIcon* edit_icon = m > 0 ? nullptr : l > 0 ? icons[icon_light] : icons[icon_camera];
        command(pane, edit, this, edit_id, !locked, edit_icon);
        // Shared by the entries that act on models: with lights or cameras alone they stay in the
        // menu, greyed, so the positions of the entries do not shift.
        const bool models = m > 0 && !locked;
        // The cascade is made without a pane and handed to CreateLibraryPopup together with the
        // menu.
        CreateLibraryPopup(pane, cascade(pane, TRCM_APPLYMAT, nullptr, models), false, false);
        auto* smooth = new FX::FXMenuPane(pane);
        // The angle in degrees travels in the entry's user data, since every smoothing entry sends
        // the same selector: 0 for flat, then 5 to 90 in steps of 5, which makes 18 entries, and
        // 180 for fully smooth.
        command(smooth, TRCM_FLAT, this, ID_SET_SMOOTHING, true)->setUserData(reinterpret_cast<void*>(FX::FXival(0)));
        for (int angle = 5; angle <= 90; angle += 5)
            (new FX::FXMenuCommand(smooth, FX::FXStringVal(angle), nullptr, this, ID_SET_SMOOTHING))
                ->setUserData(reinterpret_cast<void*>(FX::FXival(angle)));
        command(smooth, TRCM_SMOOTH, this, ID_SET_SMOOTHING, true)->setUserData(reinterpret_cast<void*>(FX::FXival(180)));
        cascade(pane, TRCM_SMOOTHCS, smooth, models);
        cascade(pane, TRCM_OUTLINE, strengths(pane, this, ID_OUTLINE_NONE), models);
        cascade(pane, TRCM_BEVEL, strengths(pane, this, ID_BEVEL_NONE), models);
        auto* modeling = new FX::FXMenuPane(pane);
        command(modeling, TRCM_LOOPSUB, this, ID_LOOP_SUBDIVISION, true);
        command(modeling, TRCM_FLIPNORM, this, ID_FLIP_NORMALS, true);
        command(modeling, TRCM_VERTWELD, this, ID_VERTEX_WELDING, true);
        cascade(pane, TRCM_MODELING, modeling, models);
        if (m > 0) {
            x::iconnector<Oxel::Model> package;
            // Stays null unless a package is selected and a scene is active; the cascade below is
            // then added without a pane and disabled.
            FX::FXMenuPane* instances = nullptr;
            if (GetSelectedPackage(package) && !GlobalKernel.ActiveScene().empty()) {
                instances = new FX::FXMenuPane(pane);
                // Asks the viewer's own selection, not the tree's. Without a viewer the entry
                // stays enabled.
                const bool selected = !viewer || !viewer->GetSelectedModel(0).empty();
                // The value -1 marks this entry; the entries after the separator carry a position
                // from 0 upwards in the scene's modelInstances, all with the same selector.
                command(instances, TRCM_INSTSEL, this, ID_ADD_INSTANCE, selected)
                    ->setUserData(reinterpret_cast<void*>(FX::FXival(-1)));
                new FX::FXMenuSeparator(instances);
                const x::iconnector<Oxel::Model>* instanced = package->GetInstancedModelConst();
                const x::array<Oxel::Handle>& list = GlobalKernel.ActiveScene()->modelInstances;
                for (std::size_t i = 0; i < list.size(); ++i) {
                    // Compared by block, that is by identity, so two instanced models with the
                    // same name are not confused. When the package has no instanced model, no
                    // entry gets the icon.
                    const bool current = instanced && list[i].block() == instanced->block();
                    auto* entry = new FX::FXMenuCommand(instances, list[i].empty() ? "" : list[i]->GetName().c_str(),
                                                        current ? icons[icon_package] : nullptr, this, ID_ADD_INSTANCE);
                    // The position is the one the list had when the menu was built.
                    entry->setUserData(reinterpret_cast<void*>(FX::FXival(i)));
                }
            }
            cascade(pane, TRCM_INSTANCING, instances, instances && !locked);
        }
        new FX::FXMenuSeparator(pane);
        command(pane, TRCM_CENTER, this, ID_CENTER_IN_VIEW, true);
        command(pane, TRCM_FIT, this, ID_FIT_IN_VIEW, true);
        // One camera alone: looked through even during a render, or a walkthrough
        // played back (the command itself refuses that while anything runs).
        command(pane, TRCM_GOTO, this, ID_GOTO_FOLLOW, m == 0 && l == 0 && c == 1);
        new FX::FXMenuSeparator(pane);
        command(pane, TRCM_SHOW, this, ID_SHOW_ITEMS, true);
        command(pane, TRCM_HIDE, this, ID_HIDE_ITEMS, true, icons[icon_hidden]);
        command(pane, TRCM_SELECT, this, ID_SELECT_ITEMS, !locked, icons[icon_selected]);
        command(pane, TRCM_UNSELECT, this, ID_UNSELECT_ITEMS, !locked);
        // Cameras do not count, because onCmdEnableItems changes models and lights only. With
        // nothing but cameras selected both entries are greyed.
        command(pane, TRCM_ENABLE, this, ID_ENABLE_ITEMS, !locked && m + l > 0);
        command(pane, TRCM_DISABLE, this, ID_DISABLE_ITEMS, !locked && m + l > 0);
        new FX::FXMenuSeparator(pane);
        const bool lights_only = m == 0 && l > 0 && c == 0;
        // Grouping needs a selection of one kind: three models pass, while two models and a light
        // fail because both sides of the comparison are then true. The selector follows the kind;
        // in a mixed selection it names the models' command, but the entry is disabled.
        command(pane, TRCM_GROUP, this, lights_only ? ID_GROUP_LIGHTS : ID_GROUP_MODELS,
                !locked && c == 0 && ((m > 0) != (l > 0)));
        // Ungrouping takes exactly one item, a model or a light, in line with the handlers, which
        // ungroup only the first top-level one they find.
        command(pane, TRCM_UNGROUP, this, lights_only ? ID_UNGROUP_LIGHTS : ID_UNGROUP_MODELS,
                !locked && c == 0 && ((m == 1 && l == 0) || (m == 0 && l == 1)));
        command(pane, TRCM_DELETE, this, ID_DELETE_ITEMS, !locked);
        new FX::FXMenuSeparator(pane);
        command(pane, TRCM_RENAME, this, ID_RENAME_ITEM, m + l + c == 1 && !locked);
        // The models' display colour in the viewer (last, so that the entries above
        // keep their places).
        new FX::FXMenuSeparator(pane);
        command(pane, TRCM_COLOR, this, ID_SET_ITEM_COLOR, models);
    } else {
        // A root's menu: the first selected of Models, Lights, Cameras, the scene.
        const FX::FXSelector sorts[3] = {ID_SORT_MODELS, ID_SORT_LIGHTS, ID_SORT_CAMERAS};
        bool built = false;
        // Stops at the first selected root, so with Models and Lights both selected the menu sorts
        // the models.
        for (int root = 0; root < 3 && !built; ++root) {
            const FX::FXTreeItem* item = root_of(sceneTree, root);
            if (item && item->isSelected()) {
                command(pane, TRCM_SORT, this, sorts[root], !locked);
                built = true;
            }
        }
        const FX::FXTreeItem* scene = sceneTree->getFirstItem();
        if (!built && scene && scene->isSelected()) {
            // The scene moved as one piece: the viewer's own commands.
            auto* transform = new FX::FXMenuPane(pane);
            // These three go straight to the viewer and not through the main window, so no handler
            // of this window sees them.
            command(transform, ACT_MOVORG, viewer, GLQViewer::ID_MOVE_TO_ORIGIN, true);
            command(transform, ACT_MOVGRD, viewer, GLQViewer::ID_MOVE_TO_GROUND, true);
            command(transform, ACT_REVEYZ, viewer, GLQViewer::ID_REVERT_YZ, true);
            cascade(pane, ACT_TRANSF, transform, !locked);
            // The camera a render starts with, the active one checked.
            auto* cameras = new FX::FXMenuPane(pane);
            if (!GlobalKernel.ActiveScene().empty()) {
                const Oxel::Scene& active = *GlobalKernel.ActiveScene();
                for (std::size_t i = 0; i < active.cameras.size(); ++i) {
                    const Oxel::Handle& camera = active.cameras[i];
                    auto* entry = new FX::FXMenuRadio(cameras, camera.empty() ? "" : camera->GetName().c_str(), this,
                                                      ID_SET_ACTIVE_CAMERA);
                    // The camera's position in the scene's list, read back by both
                    // onCmdSetActiveCamera and onUpdSetActiveCamera.
                    entry->setUserData(reinterpret_cast<void*>(FX::FXival(i)));
                    entry->setCheck(camera.block() == active.activeCamera.block());
                }
            }
            // A scene without cameras leaves the pane with no child, and the cascade is greyed.
            cascade(pane, ELEM_CAMERAS, cameras, !locked && cameras->getFirst());
            new FX::FXMenuSeparator(pane);
            command(pane, TRCM_RENAME, this, ID_RENAME_SCENE, !locked);
            command(pane, TRCM_CLEANUP, this, ID_CLEAN_UP, !locked);
            built = true;
        }
        // Nothing the menu could act on is selected. The empty pane is not shown; it stays in
        // sceneTreeMenu until DeleteSceneTreeMenu runs again.
        if (!built) return 0;
    }
    const auto* event = static_cast<const FX::FXEvent*>(data);
    // FOX needs the window's server side resources to exist before it can be popped up.
    pane->create();
    pane->popup(nullptr, event ? event->root_x : 0, event ? event->root_y : 0);
    // Returns once the menu has been taken down. The pane is only hidden by then and is kept until
    // the next press or DeleteSceneTreeMenu.
    getApp()->runModalWhileShown(pane);
    return 1;
}

long dMainFrame::onCmdCenterInView(FX::FXObject*, FX::FXSelector selector, void*) {
    if (!viewer) return 0;
    // One handler serves both entries: any selector other than ID_CENTER_IN_VIEW means fit. The
    // work and the return value are the viewer's.
    const bool center = FXSELID(selector) == ID_CENTER_IN_VIEW;
    return viewer->handle(this, FXSEL(FX::SEL_COMMAND, center ? GLQViewer::ID_CENTER : GLQViewer::ID_FIT), nullptr);
}

long dMainFrame::onCmdShowItems(FX::FXObject*, FX::FXSelector selector, void*) {
    x::array<int> models, lights, cameras;
    GetCurrentTreeSelection(models, lights, cameras);
    // The last argument is 1 to hide and 0 to show. There is no busy check, which matches the
    // menu, where both entries stay enabled while the viewer is locked.
    if (viewer) viewer->SetObjectsVisibility(models, lights, cameras, FXSELID(selector) == ID_HIDE_ITEMS ? 1 : 0);
    SyncSceneTree();
    return 1;
}

long dMainFrame::onCmdSelectItems(FX::FXObject*, FX::FXSelector selector, void*) {
    x::array<int> models, lights, cameras;
    GetCurrentTreeSelection(models, lights, cameras);
    // The last argument picks the change: 1 selects and 2 unselects, while the double click passes
    // 3.
    if (viewer) viewer->ChangeObjectsSelection(models, lights, cameras, FXSELID(selector) == ID_SELECT_ITEMS ? 1 : 2);
    SyncSceneTree();
    return 1;
}

long dMainFrame::onCmdEnableItems(FX::FXObject*, FX::FXSelector selector, void*) {
    // Asked before the selection or the scene is touched. The entry passed on is the one the user
    // chose, so that the box bears its name.
    if (RefuseWhileBusy(this, FXSELID(selector) == ID_ENABLE_ITEMS ? TRCM_ENABLE : TRCM_DISABLE) ||
        GlobalKernel.ActiveScene().empty()) return 0;
    const bool enable = FXSELID(selector) == ID_ENABLE_ITEMS;
    x::array<int> models, lights, cameras;
    // The cameras are collected because the call returns all three lists; they are not used below.
    GetCurrentTreeSelection(models, lights, cameras);
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    for (int i : models)
        if (!scene.models[std::size_t(i)].empty()) scene.models[std::size_t(i)]->SetEnabled(enable);
    for (int i : lights)
        if (!scene.lights[std::size_t(i)].empty()) scene.lights[std::size_t(i)]->SetEnabled(enable);
    // Synchronising is enough, as no item has been added, removed or moved; the commands that
    // change the lists rebuild the tree instead.
    SyncSceneTree();
    if (viewer) viewer->Redraw();
    return 1;
}

long dMainFrame::onDblClickSceneTree(FX::FXObject*, FX::FXSelector, void*) {
    // A double click during a render or a load is dropped silently, with no box, unlike the menu
    // commands.
    if ((viewer && viewer->IsLocked()) || IsApplicationBusy()) return 0;
    x::array<int> models, lights, cameras;
    GetCurrentTreeSelection(models, lights, cameras);
    // A double click on a root, or with only members of groups selected, leaves all three lists
    // empty and is reported as not handled.
    if (models.empty() && lights.empty() && cameras.empty()) return 0;
    if (viewer) viewer->ChangeObjectsSelection(models, lights, cameras, 3);
    SyncSceneTree();
    return 1;
}

long dMainFrame::onCmdRenameItem(FX::FXObject*, FX::FXSelector, void*) {
    if (RefuseWhileBusy(this, TRCM_RENAME)) return 0;
    x::array<int> models, lights, cameras;
    x::array<FX::FXTreeItem*> items;
    GetCurrentTreeSelection(models, lights, cameras, &items);
    // The first selected model, light, camera (the items come in that order), then
    // the first selected model, then light, inside a group.
    FX::FXTreeItem* item = items.empty() ? nullptr : items[0];
    // Reached when no top-level item is selected. Models are gathered before lights, so a model
    // inside a group is preferred to a light inside one, and items whose object is gone are
    // stepped over.
    if (!item) {
        x::array<FX::FXTreeItem*> nested;
        nested_selection(root_of(sceneTree, 0), true, nested);
        nested_selection(root_of(sceneTree, 1), true, nested);
        for (FX::FXTreeItem* candidate : nested)
            if (!TreeItemObject(candidate).empty()) {
                item = candidate;
                break;
            }
    }
    // The handle is taken before the dialog opens and holds the object while the user types.
    const Oxel::Handle object = TreeItemObject(item);
    if (object.empty()) return 0;
    // An object without a name of its own offers the name it is shown by.
    dEnterValue dialog(this, object->GetName().c_str());
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    // Asked a second time because the dialog runs its own event loop, during which a render or a
    // script may have started.
    if (RefuseWhileBusy(this, TRCM_RENAME)) return 0;
    object->SetName(x::string(dialog.GetValue().text()));
    sceneTree->setItemText(item, dialog.GetValue());
    return 1;
}

long dMainFrame::onCmdDeleteItems(FX::FXObject*, FX::FXSelector, void*) {
    if (RefuseWhileBusy(this, TRCM_DELETE) || GlobalKernel.ActiveScene().empty()) return 0;
    x::array<int> models, lights, cameras;
    GetCurrentTreeSelection(models, lights, cameras);
    if (!models.empty() || !lights.empty() || !cameras.empty()) {
        // Top-level objects are deleted by the viewer, and the tree is rebuilt only if it reports
        // success. Members of groups selected at the same time are left alone: this branch ends
        // the command.
        if (viewer && viewer->DeleteObjects(models, lights, cameras)) RebuildSceneTree();
        return 1;
    }
    // Inside groups: the leading run of selected items under one parent, for the
    // models and for the lights.
    auto one_group = [this](int root, Oxel::Handle& parent) {
        x::array<FX::FXTreeItem*> nested, run;
        nested_selection(root_of(sceneTree, root), true, nested);
        // The first item sets the parent and the run ends at the first item with a different one.
        // With A1 and A2 selected in group A and B1 in group B, the run is A1, A2 and B1 stays.
        for (FX::FXTreeItem* item : nested) {
            const Oxel::Handle owner = TreeItemObject(item->getParent());
            if (run.empty()) parent = owner;
            else if (owner.block() != parent.block()) break;
            run.push_back(item);
        }
        return run;
    };
    Oxel::Handle model_parent, light_parent;
    const x::array<FX::FXTreeItem*> sub_models = one_group(0, model_parent);
    const x::array<FX::FXTreeItem*> sub_lights = one_group(1, light_parent);
    auto* group_model = dynamic_cast<Oxel::Model*>(model_parent.get());
    // Members of a package cannot be deleted one by one. The refusal ends the whole command, so
    // lights selected inside a group are not removed either.
    if (!sub_models.empty() && group_model && group_model->IsPackage()) {
        FX::FXMessageBox::information(this, FX::MBOX_OK, GetLanguageString(ERROR_DELETE), "%s",
                                      GetLanguageString(ERROR_DELPACK));
        return 0;
    }
    auto* group_light = dynamic_cast<Oxel::Light*>(light_parent.get());
    // Goes on if at least one kind has both a run of items and a parent of the right type; the
    // other kind may be missing.
    if ((sub_models.empty() || !group_model) && (sub_lights.empty() || !group_light)) return 0;
    auto remove = [this](x::array<Oxel::Handle>& list, const x::array<FX::FXTreeItem*>& items) {
        for (FX::FXTreeItem* item : items) {
            // Holds the object while the list is replaced. Every entry with the same block is
            // dropped, so a, b, c, b without b becomes a, c; an item that no longer stands for an
            // object removes nothing.
            const Oxel::Handle gone = TreeItemObject(item);
            x::array<Oxel::Handle> kept;
            for (const Oxel::Handle& h : list)
                if (gone.empty() || h.block() != gone.block()) kept.push_back(h);
            list = kept;
        }
    };
    if (group_model) remove(group_model->subModels, sub_models);
    if (group_light) remove(group_light->subLights, sub_lights);
    // The lists were changed without going through the viewer, so it has to be given the scene
    // again before the tree is rebuilt.
    ShowActiveSceneInViewer();
    RebuildSceneTree();
    return 1;
}

long dMainFrame::onCmdSortItems(FX::FXObject*, FX::FXSelector selector, void*) {
    if (RefuseWhileBusy(this, TRCM_SORT)) return 0;
    if (GlobalKernel.ActiveScene().empty()) {
        GlobalKernel.GetLog().write("Warning: Active scene is null\n");
        return 0;
    }
    const FX::FXSelector id = FXSELID(selector);
    // The three sort entries share this handler; a selector that is neither models nor lights is
    // taken as cameras. The engine does the sorting, addressed by a command path.
    const char* sort = id == ID_SORT_MODELS ? "./Models/Sort" : id == ID_SORT_LIGHTS ? "./Lights/Sort" : "./Cameras/Sort";
    if (!GlobalKernel.ActiveScene()->ExecuteCommand(x::string(sort), nullptr)) return 0;
    ShowActiveSceneInViewer();
    // Sorting moves objects to other positions, and the tree stands for them by position, so it
    // has to be rebuilt.
    RebuildSceneTree();
    return 1;
}

long dMainFrame::onCmdGoToFollow(FX::FXObject*, FX::FXSelector, void*) {
    x::array<int> models, lights, cameras;
    GetCurrentTreeSelection(models, lights, cameras);
    if (cameras.empty() || GlobalKernel.ActiveScene().empty()) return 0;
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    // Only the first selected camera is used, and its position is checked against the list because
    // the tree may be older than the scene.
    const std::size_t i = std::size_t(cameras[0]);
    if (i >= scene.cameras.size()) return 0;
    if (is_animation_camera(scene.cameras[i])) {
        // A walkthrough plays in the viewer, which stays locked until it ends.
        if (IsApplicationBusy()) return 0;
        // Kept before the next line replaces the active camera with the animated one.
        cameraBeforeWalkthrough = scene.activeCamera;
        scene.activeCamera = scene.cameras[i];
        if (auto* camera = dynamic_cast<Oxel::Camera*>(scene.cameras[i].get())) camera->Initialize();
        walkthroughTime = 0;
        // A FOX timeout fires once, so playback goes on only as long as the tick sets another.
        getApp()->addTimeout(this, ID_TIMER_WALKTHROUGH_PLAYBACK, 50);
        walkthroughPlaying = true;
        if (viewer) viewer->Lock();
        return 1;
    }
    // A render reads the scene's active camera: while one runs only the view moves.
    if (!IsApplicationBusy()) scene.activeCamera = scene.cameras[i];
    // Moves the view in either case. During a render the scene's active camera and the one looked
    // through may therefore differ.
    if (viewer) viewer->SelectCamera(int(i));
    return 1;
}

// --- the scene's own commands ---

long dMainFrame::onCmdSetActiveCamera(FX::FXObject* sender, FX::FXSelector, void*) {
    if (IsApplicationBusy() || GlobalKernel.ActiveScene().empty()) return 0;
    auto* entry = dynamic_cast<FX::FXWindow*>(sender);
    // A sender that is no window yields the largest possible number, which the range test below
    // turns away just as it does a position past the end of the list.
    const auto n = static_cast<std::size_t>(entry ? reinterpret_cast<FX::FXuval>(entry->getUserData()) : ~FX::FXuval(0));
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    if (n >= scene.cameras.size()) return 0;
    scene.activeCamera = scene.cameras[n];
    if (viewer) viewer->SelectCamera(int(n));
    return 1;
}

// FOX asks for this update while the entries are shown, so the check follows the active camera
// even if something other than the menu changes it. An entry whose position is out of range is
// unchecked.
long dMainFrame::onUpdSetActiveCamera(FX::FXObject* sender, FX::FXSelector, void*) {
    auto* entry = dynamic_cast<FX::FXWindow*>(sender);
    if (!entry || GlobalKernel.ActiveScene().empty()) return 0;
    const auto n = static_cast<std::size_t>(reinterpret_cast<FX::FXuval>(entry->getUserData()));
    const Oxel::Scene& scene = *GlobalKernel.ActiveScene();
    const bool active = n < scene.cameras.size() && scene.cameras[n].block() == scene.activeCamera.block();
    sender->handle(this, FXSEL(FX::SEL_COMMAND, active ? FX::FXWindow::ID_CHECK : FX::FXWindow::ID_UNCHECK), nullptr);
    return 1;
}

long dMainFrame::onCmdRenameScene(FX::FXObject*, FX::FXSelector, void*) {
    if (RefuseWhileBusy(this, TRCM_RENAME) || GlobalKernel.ActiveScene().empty()) return 0;
    // A handle of its own, so that the scene being renamed is the one the dialog was opened for,
    // even if a different one becomes active meanwhile.
    const Oxel::Handle scene = GlobalKernel.ActiveScene();
    // The name may be null, in which case the dialog starts empty.
    const x::string* name = scene->GetNameRefConst();
    dEnterValue dialog(this, name ? name->c_str() : "");
    // The second busy check is reached only after Ok; a cancelled dialog raises no box.
    if (!dialog.execute(FX::PLACEMENT_CURSOR) || RefuseWhileBusy(this, TRCM_RENAME)) return 0;
    scene->SetName(x::string(dialog.GetValue().text()));
    if (FX::FXTreeItem* top = sceneTree ? sceneTree->getFirstItem() : nullptr) sceneTree->setItemText(top, dialog.GetValue());
    // The window is titled by the scene it shows until a file names it again.
    sceneTitle = dialog.GetValue();
    windowTitle = sceneTitle + " - " + ProductTitle;
    setTitle(windowTitle);
    return 1;
}

namespace {

// Held by the bitmap entry alone (or not at all).
template <class T>
bool only_here(const x::iconnector<T>& handle) {
    // The division drops the two lowest bits of the word and leaves the number of holders: 4 to 7
    // give 1, the entry alone, while 8 gives 2, something else holding the bitmap as well.
    return handle.empty() || handle.word() / 4 <= 1;
}

}  // namespace

long dMainFrame::onCmdCleanUp(FX::FXObject*, FX::FXSelector, void*) {
    // Releasing what nothing else holds races the threads that hold it.
    if (RefuseWhileBusy(this, TRCM_CLEANUP) || GlobalKernel.ActiveScene().empty()) return 0;
    // Asked before anything is altered, so Cancel leaves the scene and the undo history as they
    // were.
    if (FX::FXMessageBox::question(this, FX::MBOX_OK_CANCEL, "Cleaning Up", "%s",
                                   "This will remove any unused instances, textures and free space from scene.\n"
                                   "Note: it will not be possible to undo afterwards!") != FX::MBOX_CLICKED_OK)
        return 1;
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    scene.Compact();
    if (viewer) {
        // Both stacks are emptied before the clean-up and the bitmap test, so that handles kept by
        // undo records no longer count as holders.
        viewer->undo_stack = x::array<Oxel::UndoRecord>();
        viewer->redo_stack = x::array<Oxel::UndoRecord>();
        UpdateUndoRedoLabels();
    }
    scene.CleanUp();
    // A bitmap that a texture still holds stays; the others go, the last entry
    // taking the place of each (swapped, so that no copy counts twice).
    x::array<Oxel::BitmapInfo>& bitmaps = scene.bitmaps;
    // The index stays put after a removal, because the entry swapped in has not been tested yet.
    // With A and C unused and B in use, A, B, C becomes C, B, then B, and only then does the index
    // advance. The order of the list is not kept.
    for (std::size_t i = 0; i < bitmaps.size();) {
        // A reference and not a copy: a copied entry would raise each count by one and make every
        // bitmap look shared.
        const Oxel::BitmapInfo& b = bitmaps[i];
        if (only_here(b.color) && only_here(b.alpha) && only_here(b.float_bitmap)) {
            std::swap(bitmaps[i], bitmaps[bitmaps.size() - 1]);
            bitmaps.erase(bitmaps.size() - 1, 1);
        } else {
            ++i;
        }
    }
    bitmaps.clear_tail();
    return 1;
}

namespace {

// The first entry of the list that holds the object; -1 when none does.
long position_in(const x::array<Oxel::Handle>& list, const void* block) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].block() == block) return long(i);
    return -1;
}

}  // namespace

long dMainFrame::onCmdEditMaterial(FX::FXObject*, FX::FXSelector, void*) {
    if (RefuseWhileBusy(this, TRCM_EDITMAT)) return 0;
    ModelList models, parents;
    CollectSelectedTreeModels(models, false, &parents);
    if (models.empty()) return 0;
    // The parents run parallel to the models; an empty one means that the model stands at the top
    // level of the scene.
    if (!parents[0].empty()) {
        // Inside a group or a package: the editor offers the parent's sub-models.
        ModelList members;
        const Oxel::Model& parent = *parents[0];
        // For a package only the chosen model is offered, not its neighbours; for an ordinary
        // group all of the parent's sub-models are.
        if (parent.IsPackage()) {
            members.push_back(models[0]);
        } else {
            for (const Oxel::Handle& member : parent.subModels) members.push_back(x::iconnector_cast<Oxel::Model>(member));
        }
        EditModelMaterials(this, *this, models[0], members);
    } else if (materialLibrary) {
        materialLibrary->EditSceneMaterial(models[0]);
    } else {
        // Without a material library the editor is offered the selected models, whereas
        // EditViewerSelection offers all models of the scene.
        EditModelMaterials(this, *this, models[0], models);
    }
    ShowActiveSceneInViewer();
    RebuildSceneTree();
    return 1;
}

long dMainFrame::onCmdEditLight(FX::FXObject*, FX::FXSelector, void*) {
    // Refused before the selection is collected: collecting copies the scene's light
    // handles, which a running render's set-up copies too.
    if (RefuseWhileBusy(this, TRCM_EDITLIGHT)) return 0;
    LightList lights, parents;
    CollectSelectedTreeLights(lights, &parents);
    if (lights.empty()) return 0;
    const x::iconnector<Oxel::Light>& group = parents[0];
    if (!group.empty()) {
        // A light of a group: the dialog edits the group's lights, and Ok hands them
        // back to the group, not to the scene's list.
        dSceneSettings dialog(this, GlobalKernel, &group->subLights);
        // Set before the dialog runs, so that Ok does not write the group's lights into the
        // scene's list.
        dialog.copies.writeLights = false;
        // The light to open with is found by identity in the group's own list, because its
        // position in the tree says nothing about that list.
        dialog.copies.initialLight = position_in(group->subLights, lights[0].block());
        if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
        // Reached only after Ok; a cancelled dialog leaves the group with its old list.
        group->subLights = dialog.copies.lights;
    } else {
        // Without an active scene the dialog makes one (and says so).
        const x::iconnector<Oxel::Scene>& scene = GlobalKernel.ActiveScene();
        dSceneSettings dialog(this, GlobalKernel);
        // With no active scene there is nothing to look up, and -1 stands for no initial light.
        dialog.copies.initialLight = scene.empty() ? -1 : position_in(scene->lights, lights[0].block());
        if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    }
    ShowActiveSceneInViewer();
    RebuildSceneTree();
    return 1;
}

long dMainFrame::onCmdEditCamera(FX::FXObject*, FX::FXSelector, void*) {
    if (RefuseWhileBusy(this, TRCM_EDITCAM)) return 0;
    x::array<int> models, lights, cameras;
    GetCurrentTreeSelection(models, lights, cameras);
    if (cameras.empty()) return 0;
    {
        dSceneSettings dialog(this, GlobalKernel);
        // Cameras are not grouped, so the position in the tree is used as it is and no parent is
        // looked for.
        dialog.copies.initialCamera = cameras[0];
        if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    }
    ShowActiveSceneInViewer();
    RebuildSceneTree();
    return 1;
}

bool dMainFrame::RefuseEditWhileBusy(int entry) { return RefuseWhileBusy(this, entry); }

// Works from the viewer's selection and not the tree's, and gives up silently while busy. Only the
// first object counts, models before lights before cameras: a model and a light selected together
// open the material editor.
void dMainFrame::EditViewerSelection() {
    if (IsApplicationBusy() || !viewer || GlobalKernel.ActiveScene().empty()) return;
    const Oxel::Scene& scene = *GlobalKernel.ActiveScene();
    const x::array<int> models = viewer->GetSelectedIndices(Oxel::GLScene::kind_model, int(scene.models.size()));
    if (!models.empty()) {
        const auto model = x::iconnector_cast<Oxel::Model>(scene.models[std::size_t(models[0])]);
        if (materialLibrary) {
            materialLibrary->EditSceneMaterial(model);
        } else {
            ModelList all;
            for (const Oxel::Handle& m : scene.models) all.push_back(x::iconnector_cast<Oxel::Model>(m));
            EditModelMaterials(this, *this, model, all);
        }
        return;
    }
    const x::array<int> lights = viewer->GetSelectedIndices(Oxel::GLScene::kind_light, int(scene.lights.size()));
    const x::array<int> cameras = viewer->GetSelectedIndices(Oxel::GLScene::kind_camera, int(scene.cameras.size()));
    if (lights.empty() && cameras.empty()) return;
    {
        dSceneSettings dialog(this, GlobalKernel);
        // A light goes before a camera, and just one of the two is set for the dialog to open
        // with.
        if (!lights.empty()) dialog.copies.initialLight = lights[0];
        else dialog.copies.initialCamera = cameras[0];
        if (!dialog.execute(FX::PLACEMENT_CURSOR)) return;
    }
    ShowActiveSceneInViewer();
    RebuildSceneTree();
}

// --- grouping ---

bool dMainFrame::AskGroupName(x::string& name) {
    // On Cancel the caller's string is left untouched. An empty name is accepted.
    dEnterValue dialog(this, "");
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return false;
    name = x::string(dialog.GetValue().text());
    return true;
}

long dMainFrame::onCmdGroupModels(FX::FXObject*, FX::FXSelector, void*) {
    if (RefuseWhileBusy(this, TRCM_GROUP) || GlobalKernel.ActiveScene().empty()) return 0;
    x::array<int> top;
    // There are two routes: top-level models are grouped by the viewer, and only when there are
    // none are members of a single group looked for and grouped inside their parent.
    CollectSelectedModelIndices(top, true, true, false);
    ModelList inner;
    x::iconnector<Oxel::Model> parent;
    if (top.empty()) {
        parent = CollectSelectedModelsOfOneGroup(inner);
        // A package's instanced model is shared: its members are not regrouped.
        if (inner.empty() || parent.empty() || parent->IsPackage()) return 0;
    }
    x::string name;
    // The name is asked for only once it is clear that there is something to group, so a command
    // that cannot go on shows no dialog.
    if (!AskGroupName(name)) return 0;
    if (!top.empty()) {
        if (!viewer || !viewer->GroupModels(top, name)) return 0;
    } else if (!GroupInsideGroup(*parent, inner, name)) {
        return 0;
    }
    // The members now hang under a new item, so the tree has to be built anew.
    RebuildSceneTree();
    return 1;
}

long dMainFrame::onCmdGroupLights(FX::FXObject*, FX::FXSelector, void*) {
    if (RefuseWhileBusy(this, TRCM_GROUP) || GlobalKernel.ActiveScene().empty()) return 0;
    const Oxel::Scene& scene = *GlobalKernel.ActiveScene();
    x::array<int> selected, top;
    CollectSelectedLightIndices(selected, true, true);
    // The sun stays where the sun placement looks for it: in the scene's own list.
    for (int i : selected)
        if (!Oxel::Scene::IsSunName(scene.lights[std::size_t(i)]->GetName())) top.push_back(i);
    LightList inner;
    x::iconnector<Oxel::Light> parent;
    // Tests everything selected and not just what remains without the sun. With only the sun
    // selected, `selected` holds one entry and `top` none, and the command ends below instead of
    // looking inside groups. With the sun and a lamp, the lamp alone is grouped.
    if (selected.empty()) {
        parent = CollectSelectedLightsOfOneGroup(inner);
        if (inner.empty() || parent.empty()) return 0;
    } else if (top.empty()) {
        return 0;
    }
    x::string name;
    if (!AskGroupName(name)) return 0;
    if (!top.empty()) {
        if (!viewer || !viewer->GroupLights(top, name)) return 0;
    } else if (!GroupInsideGroup(*parent, inner, name)) {
        return 0;
    }
    RebuildSceneTree();
    return 1;
}

long dMainFrame::onCmdUngroupModels(FX::FXObject*, FX::FXSelector, void*) {
    if (RefuseWhileBusy(this, TRCM_UNGROUP) || GlobalKernel.ActiveScene().empty()) return 0;
    x::array<int> top;
    CollectSelectedModelIndices(top, false, true, false);
    if (!top.empty()) {
        // Only the first selected group is taken apart, even if several are selected; the menu
        // enables the entry for a single one.
        if (!viewer || !viewer->UngroupModel(top[0])) return 0;
    } else {
        ModelList inner;
        const x::iconnector<Oxel::Model> parent = CollectSelectedModelsOfOneGroup(inner);
        // The same rule as for grouping: the members of a package are shared through its instanced
        // model, so they are left as they are.
        if (inner.empty() || parent.empty() || parent->IsPackage()) return 0;
        UngroupInsideGroup(*parent, inner);
    }
    RebuildSceneTree();
    return 1;
}

long dMainFrame::onCmdUngroupLights(FX::FXObject*, FX::FXSelector, void*) {
    if (RefuseWhileBusy(this, TRCM_UNGROUP) || GlobalKernel.ActiveScene().empty()) return 0;
    x::array<int> top;
    CollectSelectedLightIndices(top, false, true);
    if (!top.empty()) {
        // The same two routes as for models: the viewer ungroups a top-level light, and one inside
        // a group is handled in its parent.
        if (!viewer || !viewer->UngroupLight(top[0])) return 0;
    } else {
        LightList inner;
        const x::iconnector<Oxel::Light> parent = CollectSelectedLightsOfOneGroup(inner);
        // Lights have no packages, so an existing parent is all that is required.
        if (inner.empty() || parent.empty()) return 0;
        UngroupInsideGroup(*parent, inner);
    }
    RebuildSceneTree();
    return 1;
}
