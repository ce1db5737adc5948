// The scene tree's Instancing cascade: the instanced model of a package chosen from
// the scene's instance models, or a copy of the viewer's selection.
#include "Interface/common/app_state.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/scene/tools/instancing_strokes.h"
#include "Interface/common/language.h"
#include "Interface/shell/main_window.h"
#include "Interface/shell/workers.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/modelpackage.h"
#include "engine/scene/scene.h"

// The sender's user data is an index into the scene's instance models, or -1 for the viewer's
// selection. Either way the package is given a model from that list, since a copied selection is
// added to it first.
long dMainFrame::onCmdAddInstance(FX::FXObject* sender, FX::FXSelector, void*) {
    if (IsApplicationBusy()) return 0;
    x::iconnector<Oxel::Model> target;
    if (!GetSelectedPackage(target)) return 0;
    auto* package = dynamic_cast<Oxel::ModelPackage*>(target.get());
    if (!package) return 0;
    if (GlobalKernel.GetActiveSceneHandle()->empty()) {
        GlobalKernel.GetLog().write("Warning: Active scene is null\n");
        GlobalKernel.SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
    }
    Oxel::Scene& scene = *GlobalKernel.GetActiveSceneHandle()->get();
    x::array<Oxel::Handle>& list = scene.modelInstances;
    const auto* item = dynamic_cast<FX::FXWindow*>(sender);
    const FX::FXival index = item ? reinterpret_cast<FX::FXival>(item->getUserData()) : -1;
    bool accepted = false;
    if (index != -1) {
        // The index comes from the menu entry, not from the list, so it is checked against the
        // list's present size.
        if (index < 0 || std::size_t(index) >= list.size()) return 0;
        accepted = package->SetInstancedModel(x::iconnector_cast<Oxel::Model>(list[std::size_t(index)]));
    } else {
        const x::iconnector<Oxel::Model> selected = viewer ? viewer->GetSelectedModel(0) : x::iconnector<Oxel::Model>();
        if (selected.empty() || selected->IsPackage()) return 0;
        const x::string* own = selected->GetNameRefConst();
        const x::string name = own ? *own : x::string();
        // The list's size stands for no match. In a list named A, B, B a selection named B stops
        // the search at 1.
        std::size_t found = list.size();
        for (std::size_t k = 0; k < list.size() && found == list.size(); ++k)
            if (!list[k].empty() && list[k]->GetName().view() == name.view()) found = k;
        x::string copyName;
        if (found < list.size()) {
            // Yes reuses the model already listed, No makes a copy under a numbered name, and
            // Cancel ends the command without changing the package.
            const FX::FXuint answer =
                FX::FXMessageBox::question(this, FX::MBOX_YES_NO_CANCEL, GetLanguageString(INST_AMBIGUENT), "%s",
                                           GetLanguageString(INST_AMBIGUENTEXT));
            if (answer == FX::MBOX_CLICKED_CANCEL) return 0;
            if (answer == FX::MBOX_CLICKED_YES) {
                accepted = package->SetInstancedModel(x::iconnector_cast<Oxel::Model>(list[found]));
            } else {
                x::array<x::string> names;
                for (const Oxel::Handle& e : list)
                    if (!e.empty()) names.push_back(e->GetName());
                copyName = NumberedCopyName(name, names);
            }
        }
        // After Yes, found is a valid index and copyName is empty, so no copy is made. When no
        // name matched, the copy is made without being renamed.
        if (found == list.size() || !copyName.empty()) {
            auto copy = x::iconnector_cast<Oxel::Model>(selected->Clone());
            if (copy.empty()) return 0;
            if (!copyName.empty()) copy->SetName(copyName);
            const x::iconnector<Oxel::Model>* previous = package->GetInstancedModelConst();
            // The frame is worked out while the package still holds its previous model, before
            // SetInstancedModel below is given the copy; a package without one passes null.
            const x::transform frame =
                InstancedCopyFrame(*copy, previous && !previous->empty() ? previous->get() : nullptr);
            if (!copy->subModels.empty()) copy->MoveSubModels(frame);
            copy->frame = frame;
            list.push_back(copy);
            // list[0] exists after the push, and is the copy itself only when the list was empty
            // before.
            if (scene.activeModelInstance.empty()) scene.activeModelInstance = list[0];
            accepted = package->SetInstancedModel(copy);
        }
    }
    if (!accepted) return 0;
    ShowActiveSceneInViewer();
    RebuildSceneTree();
    return 1;
}
