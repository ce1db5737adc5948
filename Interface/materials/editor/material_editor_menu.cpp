// The material tree's menu: the selected module's own commands, then the commands
// its parent (the parent module, or the working model for the top level) addresses
// to it, then Rename. Nothing of the menu is fixed: the modules list what they do.
// Both command handlers stop the preview worker before the command runs.
#include "Interface/materials/editor/material_editor.h"

#include "Interface/common/app_state.h"
#include "Interface/common/busy_state.h"
#include "Interface/widgets/enter_value.h"
#include "Interface/common/language.h"
#include "core/kinds/appearance/material.h"
#include "core/object/objectstack.h"
#include "core/shading/light/material.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"

#include <string>

namespace {

enum : int { lang_rename = 451 };

// A tree item's data is the connector block of the module it shows. A null item gives an empty
// handle, so callers test empty() and need no check of the pointer.
Oxel::Handle handle_of(FX::FXTreeItem* item) {
    return item ? Oxel::Handle::from_block(static_cast<x::connector_block*>(item->getData())) : Oxel::Handle();
}

}  // namespace

// Builds the menu and stays in its modal loop until it closes. moduleMenuNames grows in step with
// the command entries, and each entry's user data is the index of its name there, which is all the
// two command handlers have to go by.
long dMaterialEditor::onRightBtnPressMaterialTree(FX::FXObject*, FX::FXSelector, void* data) {
    if (mode != material_mode || !materialTree || IsApplicationBusy()) return 0;
    close_posted_menu();
    // Indices start again from 0 with each menu, so the names of the last one must go.
    moduleMenuNames = x::array<x::string>();
    postedMenu = new FX::FXMenuPane(this);
    Oxel::ObjectStack stack(&GlobalKernel);
    // Has to run before its name is pushed: the array's size at this moment is the index the name
    // is about to get. Display names change the label alone; the stored name stays the one the
    // module understands.
    const auto entry = [&](const x::string& label, FX::FXSelector id) {
        x::string shown = label;
        ApplyMaterialDisplayNames(shown);
        auto* command = new FX::FXMenuCommand(postedMenu, shown.c_str(), nullptr, this, id);
        command->setUserData(reinterpret_cast<void*>(std::uintptr_t(moduleMenuNames.size())));
    };
    bool any = false;
    for (const x::string& text : workingMaterial.get_or_create()->GetCommandNames(&stack)) {
        // rfind from position 0 can match at the start only, so this is a starts-with test. Names
        // under "./" are addressed to a submodule and are not the module's own.
        if (std::string(text.c_str()).rfind("./", 0) == 0) continue;
        entry(text, ID_MODULE_COMMAND);
        moduleMenuNames.push_back(text);
        any = true;
    }
    if (any) new FX::FXMenuSeparator(postedMenu);
    FX::FXTreeItem* current = materialTree->getCurrentItem();
    // A top-level item has no parent in the tree, so the working model takes that place.
    const Oxel::Handle parent = current && current->getParent() ? handle_of(current->getParent()) : workingModel;
    const std::string prefix = "./" + std::string(workingMaterial->GetName().c_str()) + "/";
    any = false;
    if (!parent.empty())
        for (const x::string& text : parent->GetCommandNames(&stack)) {
            const std::string full = text.c_str();
            // For a module named "Coat" the prefix is "./Coat/": "./Coat/Delete" is shown as
            // "Delete", "./Coat/Layer/Delete" is skipped because it reaches a level deeper, and
            // "./Base/Delete" belongs to another module.
            if (full.rfind(prefix, 0) != 0 || full.find('/', prefix.size()) != std::string::npos) continue;
            entry(x::string(full.substr(prefix.size()).c_str()), ID_PARENT_COMMAND);
            // The full path is stored, not the shortened label, because ExecuteCommandByPath is
            // given it later.
            moduleMenuNames.push_back(text);
            any = true;
        }
    if (any) new FX::FXMenuSeparator(postedMenu);
    // Blocks are compared, so this asks whether it is the same connector, not an equal material.
    // The model's own material gets no Rename entry.
    if (workingModel.empty() || workingMaterial.block() != workingModel->material.block())
        new FX::FXMenuCommand(postedMenu, GetLanguageString(lang_rename), nullptr, this, ID_RENAME_MODULE);
    postedMenu->create();
    const auto* event = static_cast<const FX::FXEvent*>(data);
    FX::FXint x = event ? event->root_x : 0, y = event ? event->root_y : 0;
    if (!event) {
        FX::FXuint buttons = 0;
        getRoot()->getCursorPosition(x, y, buttons);
    }
    postedMenu->popup(nullptr, x, y);
    getApp()->runModalWhileShown(postedMenu);
    return 1;
}

long dMaterialEditor::onCmdModuleCommand(FX::FXObject* sender, FX::FXSelector, void*) {
    if (postedMenu) postedMenu->hide();
    auto* window = dynamic_cast<FX::FXWindow*>(sender);
    // A sender that is no window gives the largest size_t, which the bounds test below turns away
    // like any index out of range.
    const std::size_t at = window ? std::size_t(reinterpret_cast<std::uintptr_t>(window->getUserData())) : ~std::size_t(0);
    if (at >= moduleMenuNames.size()) return 0;
    StopPreview();
    if (PreviewRunning) return 0;
    Oxel::ObjectStack stack(&GlobalKernel);
    if (!workingMaterial.get_or_create()->ExecuteCommand(moduleMenuNames[at], &stack)) {
        // The command was not carried out, so tree and sheet still fit the module; only the
        // preview stopped above has to start again.
        RestartPreview(-1);
        return 0;
    }
    RefreshSelectedModule();
    ResetTextureEditor();
    RestartPreview(-1);
    return 1;
}

long dMaterialEditor::onCmdParentCommand(FX::FXObject* sender, FX::FXSelector, void*) {
    if (postedMenu) postedMenu->hide();
    auto* window = dynamic_cast<FX::FXWindow*>(sender);
    const std::size_t at = window ? std::size_t(reinterpret_cast<std::uintptr_t>(window->getUserData())) : ~std::size_t(0);
    if (at >= moduleMenuNames.size() || workingModel.empty()) return 0;
    StopPreview();
    if (PreviewRunning) return 0;
    Oxel::ObjectStack stack(&GlobalKernel);
    FX::FXTreeItem* current = materialTree ? materialTree->getCurrentItem() : nullptr;
    // Unlike in the menu, a top-level item gives an empty handle here, which selects the branch
    // that goes through the working model.
    const Oxel::Handle parent = current && current->getParent() ? handle_of(current->getParent()) : Oxel::Handle();
    bool done = false;
    if (!parent.empty()) {
        done = parent->ExecuteCommandByPath(moduleMenuNames[at], &stack);
    } else {
        const x::string* stored = workingModel->material.empty() ? nullptr : workingModel->material->GetNameRefConst();
        // Copied before the command runs, because the command can replace the material that
        // `stored` points into.
        const x::string kept = stored ? *stored : x::string();
        done = workingModel->ExecuteCommandByPath(moduleMenuNames[at], &stack);
        // A new module of another type keeps the material's name.
        if (done && !workingModel->material.empty()) workingModel->material->SetName(kept);
    }
    if (!done) {
        RestartPreview(-1);
        return 0;
    }
    RefreshAfterParentCommand();
    ResetTextureEditor();
    RestartPreview(-1);
    return 1;
}

long dMaterialEditor::onCmdRenameModule(FX::FXObject*, FX::FXSelector, void*) {
    if (postedMenu) postedMenu->hide();
    workingMaterial.get_or_create();
    const x::string* stored = workingMaterial->GetNameRefConst();
    dEnterValue dialog(this, stored ? stored->c_str() : "");
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    workingMaterial->SetName(x::string(dialog.GetValue().text()));
    if (FX::FXTreeItem* current = materialTree ? materialTree->getCurrentItem() : nullptr)
        materialTree->setItemText(current, GetTreeItemText(*workingMaterial.get()).c_str());
    return 1;
}

// The command may have replaced or removed the selected module, so its item is not relied on: the
// selection moves to the parent item, or for the top level the whole tree is filled again.
void dMaterialEditor::RefreshAfterParentCommand() {
    StopPreview();
    FX::FXTreeItem* current = materialTree ? materialTree->getCurrentItem() : nullptr;
    if (current && current->getParent() && current->getParent()->getData()) {
        FX::FXTreeItem* parent = current->getParent();
        workingMaterial = x::iconnector<Oxel::Material>::from_block(static_cast<x::connector_block*>(parent->getData()));
        // With false the tree sends no message, so the refresh is called directly.
        materialTree->setCurrentItem(parent, false);
        RefreshSelectedModule();
        return;
    }
    // Comes before the tree and the sheet, since both are built from workingMaterial, which may
    // still refer to the replaced module.
    EnsureWorkingMaterial();
    if (!materialTree) return;
    materialTree->clearItems(false);
    FillMaterialTree(workingMaterial, nullptr, true);
    if (FX::FXTreeItem* top = materialTree->getFirstItem()) {
        materialTree->setCurrentItem(top, false);
        materialTree->selectItem(top, false);
    }
    BuildParameterSheet(workingMaterial, 0, true, true);
}

void dMaterialEditor::EnsureWorkingMaterial() {
    Oxel::Model& working = *workingModel.get_or_create();
    const auto* m = dynamic_cast<const Oxel::Material*>(working.material.get());
    const x::material* brdf = m ? m->GetBrdf() : nullptr;
    // A material without a BRDF, or with one of kind 0, is replaced just like a missing one. If
    // the linker does not find the module or makes no object, the model's material stays as it
    // was.
    if (working.material.empty() || !brdf || brdf->kind() == 0) {
        const Oxel::Linker& linker = GlobalKernel.GetLinker();
        const int index = linker.FindModule(x::string("Whitted Material"), Oxel::type_material);
        if (Oxel::Object* made = index < 0 ? nullptr : linker.NewObject(index)) working.material = Oxel::Handle::owning(made);
    }
    workingMaterial = x::iconnector_cast<Oxel::Material>(working.material);
}
