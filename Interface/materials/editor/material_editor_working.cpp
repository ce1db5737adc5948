// The material editor's working copy and material tree: loading a listed model into
// the working model, the tree of the material and its layers, Apply Changes, Undo
// Changes, and the accessors other windows read.
#include "Interface/materials/editor/material_editor.h"
#include "Interface/common/unsaved_changes.h"

#include "Interface/common/app_state.h"
#include "Interface/common/console_log.h"
#include "Interface/widgets/icons.h"
#include "Interface/common/busy_state.h"
#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/appearance/interior.h"
#include "core/kinds/appearance/intersection_modifier.h"
#include "core/kinds/appearance/radiance_modifier.h"
#include "core/kinds/appearance/material.h"
#include "core/object/objectstack.h"
#include "core/shading/light/emittance.h"
#include "core/shading/light/material.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "modules/materials/materials.h"
#include "modules/materials/model_components.h"
#include "modules/textures/layer_editing.h"

#include <utility>


namespace {

// A new module of the linker's for the name and type; empty when not registered.
Oxel::Handle new_default_module(const char* name, int type) {
    // Gives an empty handle in two cases, when FindModule returns a negative index and when
    // NewObject returns null, so callers test the result before using it.
    const Oxel::Linker& linker = GlobalKernel.GetLinker();
    const int index = linker.FindModule(x::string(name), type);
    if (index < 0) return {};
    Oxel::Object* object = linker.NewObject(index);
    return object ? Oxel::Handle::owning(object) : Oxel::Handle();
}

// Replaces the slot's handle only when a new module could be made. If the name is not registered,
// the slot keeps what it had, so it can still be empty or void afterwards.
void fill_when(Oxel::Handle& slot, bool missing, const char* name, int type) {
    if (!missing) return;
    Oxel::Handle made = new_default_module(name, type);
    if (!made.empty()) slot = made;
}

// True for an empty slot, an object that is not a Material, a material without a BRDF, and a BRDF
// of kind 0. PrepareWorkingModel treats all four as nothing to edit and puts a default there.
bool void_material(const Oxel::Handle& slot) {
    const auto* m = dynamic_cast<const Oxel::Material*>(slot.get());
    const x::material* brdf = m ? m->GetBrdf() : nullptr;
    return !brdf || brdf->kind() == 0;
}

// The emittance counterpart of void_material, with the same four cases.
bool void_emittance(const Oxel::Handle& slot) {
    const auto* e = dynamic_cast<const Oxel::Emittance*>(slot.get());
    const x::emittance* part = e ? e->GetEmittance() : nullptr;
    return !part || part->kind() == 0;
}

// The texture rewrap of a slot of the working model, through a handle of the slot's
// own block so that the slot sees what the wrap puts there.
template <class T>
void wrap_slot(Oxel::Handle& slot, void (*wrap)(x::iconnector<T>*, const Oxel::Linker&)) {
    if (slot.empty() || !dynamic_cast<T*>(slot.get())) return;
    x::iconnector<T> typed = x::iconnector_cast<T>(slot);
    wrap(&typed, GlobalKernel.GetLinker());
    // The wrap gets a pointer to the typed handle and may point it elsewhere, so the handle is
    // stored back into the slot.
    slot = typed;
}

// A missing material or a null name never matches, but two empty names do. A caller that writes to
// the matches has to rule out the empty name itself, as onCmdApply does.
bool same_name(const Oxel::Model& a, const Oxel::Model& b) {
    if (a.material.empty() || b.material.empty()) return false;
    const x::string* na = a.material->GetNameRefConst();
    const x::string* nb = b.material->GetNameRefConst();
    return na && nb && *na == *nb;
}

// Replacement in place: the two handles' blocks exchange their objects (with the
// ownership and the way to delete them), so every holder of either handle sees the
// other object from now on; the counts stay with their blocks.
void exchange_objects(const Oxel::Handle& a, const Oxel::Handle& b) {
    x::connector_block* p = a.block();
    x::connector_block* q = b.block();
    if (!p || !q || p == q) return;
    std::swap(p->object, q->object);
    std::swap(p->destroy, q->destroy);
    // The word holds the owned bit beside the count, so only that bit is exchanged. With p at
    // count 3 and owned, and q at count 1 and not owned, p ends at count 3 not owned and q at
    // count 1 owned.
    const std::uint32_t owned = x::connector_word::owned_bit;
    const std::uint32_t p_owned = p->word & owned;
    p->word = (p->word & ~owned) | (q->word & owned);
    q->word = (q->word & ~owned) | p_owned;
}

// A clone of the component, or a plain object of its kind when there is none.
template <class Kind>
Oxel::Handle clone_or_plain(const Oxel::Handle& component) {
    // A Clone that returns an empty handle is treated like a missing component, so the result
    // always holds an object.
    Oxel::Handle made = component.empty() ? Oxel::Handle() : component->Clone();
    return made.empty() ? Oxel::Handle::owning(new Kind) : made;
}

// Puts a copy of the given component into the slot's existing block, so other holders of that
// block see it too. An empty slot first gets a plain object, because exchange_objects does nothing
// without a block. The slot's former object passes to the temporary handle and is let go with it
// at the end of the statement.
template <class Kind>
void take_component(Oxel::Handle& slot, const Oxel::Handle& given) {
    if (slot.empty()) slot = Oxel::Handle::owning(new Kind);
    exchange_objects(slot, clone_or_plain<Kind>(given));
}

}  // namespace

void ApplyMaterialDisplayNames(x::string& text) {
    static const char* const table[][2] = {
        {"Whitted Material", "Matte / Phong"},
        {"Snell Material", "Dielectric / Glass"},
        {"Ward Material", "Anisotropic (Ward)"},
        {"Ashikhmin Material", "Anisotropic (Ashikhmin)"},
        {"Material Instance", "<Material Instance>"},
    };
    const std::string whole = text.c_str();
    std::string prefix, key = whole;
    // A leading "Set " or "Add " is set aside for the lookup and put back in front of the display
    // name: "Set Ward Material" becomes "Set Anisotropic (Ward)".
    if (whole.compare(0, 4, "Set ") == 0 || whole.compare(0, 4, "Add ") == 0) {
        prefix = whole.substr(0, 4);
        key = whole.size() >= 5 ? whole.substr(4) : std::string();
    }
    // The key must equal a table entry in full. Without a match the text stays as it came, prefix
    // included.
    for (const auto& row : table)
        if (key == row[0]) {
            text = x::string((prefix + row[1]).c_str());
            return;
        }
}

// Builds the row text as name, then module in brackets: a Snell Material named "Lens" reads "Lens
// [Dielectric / Glass]". A null name leaves just the bracketed part after a space.
x::string dMaterialEditor::GetTreeItemText(const Oxel::Material& module) {
    const x::string* name = module.GetNameRefConst();
    x::string display = module.GetModuleName();
    ApplyMaterialDisplayNames(display);
    std::string text = name ? name->c_str() : "";
    text += " [";
    text += display.c_str();
    text += "]";
    return x::string(text.c_str());
}

// With add set, item is the parent and a new row is appended under it, or at the top level when it
// is null. Without add, item is the row to rewrite in place. Each row carries its module's raw
// block pointer, which onChgMaterialTree turns back into a handle, so rows must be refreshed
// whenever a block is replaced.
void dMaterialEditor::FillMaterialTree(const x::iconnector<Oxel::Material>& module, FX::FXTreeItem* item, bool add) {
    const x::string text = GetTreeItemText(*module.get());
    if (add) {
        item = materialTree->appendItem(item, text.c_str(), nullptr, nullptr, module.block(), false);
    } else if (item) {
        materialTree->setItemText(item, text.c_str());
        // The item may now stand for another block (a layer replaced under it).
        item->setData(module.block());
    }
    if (!item) return;
    const Oxel::Material& m = *module.get();
    // Layers are appended in both modes, so a caller rewriting an existing row has to remove its
    // children first or they would appear twice.
    for (unsigned i = 0, n = m.GetLayerCount(); i < n; ++i) {
        FillMaterialTree(m.GetLayer(i), item, true);
        materialTree->expandTree(item, false);
    }
}

// Rebuilds the working model from the chosen one, which must not be empty, and then fills missing
// components with default modules so that the parameter sheets have something to show. The working
// model object itself is kept from one load to the next.
void dMaterialEditor::PrepareWorkingModel(const x::iconnector<Oxel::Model>& chosenHandle) {
    Oxel::Model& chosen = *chosenHandle.get();
    if (workingModel.empty()) workingModel = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    Oxel::Model& working = *workingModel.get();
    Oxel::CopyModelComponents(chosen, working, false);
    working.frame = chosen.frame;
    working.surface = chosen.surface;
    working.mapChannel = chosen.mapChannel;
    const Oxel::Model* named = &chosen;
    if (named->IsPackage() && named->GetInstancedModelConst()) named = named->GetInstancedModelConst()->get();
    const x::string* name = named->GetNameRefConst();
    working.SetName(name ? *name : x::string());

    // A "Material Instance" is edited as a copy of what it instances, so that no edit
    // reaches the scene's material before Apply.
    if (auto* m = dynamic_cast<Oxel::Material*>(working.material.get()); m && !working.material.empty())
        if (x::iconnector<Oxel::Material>* instanced = Oxel::GetInstancedMaterial(m); instanced && !instanced->empty()) {
            Oxel::Handle copy = (*instanced)->Clone();
            if (!copy.empty()) working.material = copy;
        }

    // The default goes in before workingMaterial is taken from the slot, so that both refer to the
    // same block. LoadFromModel compares those blocks to tell whether the top material is
    // selected.
    fill_when(working.material, void_material(working.material), "Whitted Material", Oxel::type_material);
    workingMaterial = x::iconnector_cast<Oxel::Material>(working.material);
    fill_when(working.emittance, void_emittance(working.emittance), "Diffuse Light", Oxel::type_emittance);
    fill_when(working.interior, working.interior.empty(), "Simple Fog Interior", Oxel::type_interior);

    const char* combined = "Combined Intersection Modifier";
    const x::string slotName = working.intersectionModifier.empty() ? x::string("Null Intersection Modifier")
                                                                     : working.intersectionModifier->GetName();
    // Any modifier other than the combined one is wrapped: a combined modifier takes the slot and
    // the former one becomes its child. An empty slot counts as the null modifier, and neither of
    // those is added as a child.
    if (!(slotName == x::string(combined))) {
        Oxel::Handle old = working.intersectionModifier;
        working.intersectionModifier = Oxel::Handle();
        Oxel::Handle made = new_default_module(combined, Oxel::type_intersection_modifier);
        if (made.empty()) {
            // The combined module could not be made, so the original modifier goes back into the
            // slot.
            working.intersectionModifier = old;
        } else {
            working.intersectionModifier = made;
            if (!old.empty() && !(old->GetName() == x::string("Null Intersection Modifier")))
                made->SetChild(x::string(), old, Oxel::type_any);
        }
    }
    if (!working.intersectionModifier.empty()) {
        Oxel::ObjectStack stack(&GlobalKernel);
        working.intersectionModifier->ExecuteCommand(x::string("Fill Modifiers"), &stack);
    }
    fill_when(working.acceptanceModifier, working.acceptanceModifier.empty(), "Alpha Mapping",
              Oxel::type_acceptance_modifier);
    fill_when(working.radianceModifier, working.radianceModifier.empty(), "Edge Emphasis",
              Oxel::type_radiance_modifier);
}

// Loads the list entry picked in the combo box and rebuilds the tree, the parameter sheets and the
// texture editor from it. Undo and Apply run it too, so it must discard every trace of the former
// working copy. The result is 0 when there is nothing valid to load.
long dMaterialEditor::onCmdModel(FX::FXObject* sender, FX::FXSelector, void*) {
    if (mode != material_mode || !modelCombo) return 0;
    const int current = modelCombo->getCurrentItem();
    if (current < 0 || std::size_t(current) >= models.size()) return 0;
    StopPreview();
    x::iconnector<Oxel::Model> chosen = models[std::size_t(current)];
    // The new model is stored in the list as well, so that a later Apply writes to the entry that
    // was loaded.
    if (chosen.empty()) chosen = models[std::size_t(current)] = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    if (chosen->IsPackage())
        if (x::iconnector<Oxel::Model>* inner = chosen->GetInstancedModel()) {
            // For a package, the model it instances is what gets loaded, created first if it is
            // absent.
            inner->get_or_create();
            chosen = *inner;
        }
    PrepareWorkingModel(chosen);
    materialTree->clearItems(false);
    FillMaterialTree(workingMaterial, nullptr, true);
    if (FX::FXTreeItem* top = materialTree->getFirstItem()) {
        // Selecting without notification keeps onChgMaterialTree from running here; the sheets are
        // built just below.
        materialTree->selectItem(top, false);
        materialTree->setCurrentItem(top, false);
    }
    Oxel::Model& working = *workingModel.get();
    // The number is the page, and the two flags mark the first and the last sheet on it. Pages 1
    // and 2 take three sheets each, so the calls for a page must stay together and in this order.
    BuildParameterSheet(workingMaterial, 0, true, true);
    BuildParameterSheet(working.emittance, 1, true, false);
    BuildParameterSheet(working.interior, 1, false, false);
    BuildParameterSheet(workingModel, 1, false, true);
    BuildParameterSheet(working.intersectionModifier, 2, true, false);
    BuildParameterSheet(working.acceptanceModifier, 2, false, false);
    BuildParameterSheet(working.radianceModifier, 2, false, true);
    ResetTextureEditor();
    // What Close compares with: the copy as it stands before any edit.
    loadedDigest = 0;
    // Taken after PrepareWorkingModel, so the default modules it fills in do not count as edits.
    SavedTextDigest(workingModel, loadedDigest);
    // Apply passes a null sender and gets no preview restart; Undo passes the dialog and does.
    if (sender) RestartPreview(-1);
    return 1;
}

long dMaterialEditor::onChgMaterialTree(FX::FXObject*, FX::FXSelector, void*) {
    FX::FXTreeItem* item = materialTree ? materialTree->getCurrentItem() : nullptr;
    if (!item) return 0;
    // Read before StopPreview, which can change it, so that a preview that was idle stays idle
    // after the selection changes.
    const bool running = PreviewRunning;
    if (running) StopPreview();
    workingMaterial = x::iconnector<Oxel::Material>::from_block(static_cast<x::connector_block*>(item->getData()));
    BuildParameterSheet(workingMaterial, 0, true, true);
    ResetTextureEditor();
    if (running) RestartPreview(-1);
    return 1;
}

// Brings the current row, its layers and the material sheet in line with workingMaterial after its
// contents were replaced. The row itself is kept, so the selection survives; its children are
// removed because FillMaterialTree appends them anew.
void dMaterialEditor::RefreshSelectedModule() {
    StopPreview();
    FX::FXTreeItem* item = materialTree ? materialTree->getCurrentItem() : nullptr;
    if (item) {
        materialTree->removeItems(item->getFirst(), item->getLast(), false);
        FillMaterialTree(workingMaterial, item, false);
    }
    BuildParameterSheet(workingMaterial, 0, true, true);
}

void dMaterialEditor::ResetTextureEditor() {
    const FX::FXColor base = getApp()->getBaseColor();
    for (int p = 0; p < 3; ++p)
        for (std::size_t i = 0; i < sections[p].size(); ++i)
            if (sections[p][i].headerButton) sections[p][i].headerButton->setBackColor(base);
    if (textureTree) textureTree->clearItems(false);
    editedTexture = x::iconnector<Oxel::Texture>();
    // -1 stands for no section being edited, in step with the emptied texture handle.
    currentSectionPage = currentSectionIndex = -1;
    BuildParameterSheet(Oxel::Handle(), 3, true, true);
    if (texturePreviewImage) {
        FX::FXColor* pixels = texturePreviewImage->getData();
        for (int i = 0, n = texturePreviewImage->getWidth() * texturePreviewImage->getHeight(); i < n; ++i)
            pixels[i] = base;
        // The pixels above are changed in the client-side buffer only. They are sent to the
        // display just when the image has been created there, which a nonzero id shows.
        if (texturePreviewImage->id()) texturePreviewImage->render();
        if (texturePreviewView) texturePreviewView->update();
    }
}

long dMaterialEditor::onCmdApply(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    // Outside material mode there is no model to write back: the button restores the saved active
    // scene and closes the dialog as accepted.
    if (mode != material_mode) {
        StopPreview();
        EnableConsoleLog();
        GlobalKernel.SetActiveScene(savedActiveScene);
        return FX::FXDialogBox::onCmdAccept(sender, selector, data);
    }
    // A render, load or script elsewhere may be reading the listed models.
    if (IsApplicationBusy()) return 0;
    StopPreview();
    const int current = modelCombo->getCurrentItem();
    if (current < 0 || std::size_t(current) >= models.size()) return 0;
    Oxel::Model& working = *workingModel.get_or_create();
    // Textures are wrapped before the copy so that the target receives the wrapped components. The
    // wrap can change the material slot's handle, which is why workingMaterial is taken again
    // afterwards.
    wrap_slot<Oxel::Material>(working.material, Oxel::WrapMaterialTextures);
    wrap_slot<Oxel::Emittance>(working.emittance, Oxel::WrapEmittanceTextures);
    wrap_slot<Oxel::IntersectionModifier>(working.intersectionModifier, Oxel::WrapIntersectionModifierTextures);
    wrap_slot<Oxel::AcceptanceModifier>(working.acceptanceModifier, Oxel::WrapAcceptanceModifierTextures);
    workingMaterial = x::iconnector_cast<Oxel::Material>(working.material);

    const std::size_t i = std::size_t(current);
    Oxel::Model& target = *models[i].get_or_create();
    Oxel::CopyModelComponents(working, target, true);
    ApplyToSameNameMaterials = optionChecks[0]->getCheck() != 0;
    const auto refresh_icon = [this](std::size_t at) {
        if (!refreshIconList || !previewImage || at >= std::size_t(refreshIconList->getNumItems())) return;
        // The list takes ownership of the icon through the last argument of setItemBigIcon, so
        // each entry needs its own scaled copy.
        FX::FXIcon* icon = CopyIconScaled(previewImage, getApp(), 96, 96);
        icon->create();
        refreshIconList->setItemBigIcon(int(at), icon, true);
    };
    refresh_icon(i);
    if (ApplyToSameNameMaterials && !ModelShapeInPreview) {
        const Oxel::Model& written = *models[i].get();
        const x::string* name = written.material.empty() ? nullptr : written.material->GetNameRefConst();
        // same_name accepts two empty names as equal, so without this test one unnamed material
        // would overwrite every other unnamed one in the list.
        if (name && !name->empty())
            for (std::size_t j = 0; j < models.size(); ++j) {
                // Entry i is already written. If it is entry 2 and its material is named "Steel",
                // entries 5 and 7 with a "Steel" material receive the same components and icon.
                if (j == i || !same_name(written, *models[j].get_or_create())) continue;
                Oxel::CopyModelComponents(working, *models[j].get(), true);
                refresh_icon(j);
            }
    }
    applied = true;
    // Reloads from the entry just written, which gives a fresh working copy and a digest that
    // matches it, so the applied edits no longer count as changes.
    onCmdModel(nullptr, 0, nullptr);
    return 1;
}

// Drops the edits by loading the selected list entry again, which holds the state of the last
// Apply or of the original load.
long dMaterialEditor::onCmdUndo(FX::FXObject*, FX::FXSelector, void*) {
    if (mode != material_mode) return 0;
    StopPreview();
    return onCmdModel(this, 0, nullptr);
}

x::iconnector<Oxel::Model> dMaterialEditor::GetWorkingModel() {
    // Before the first load there is no working model yet, so one is made here.
    workingModel.get_or_create();
    return workingModel;
}

void dMaterialEditor::LoadFromModel(const x::iconnector<Oxel::Model>& given) {
    if (mode != material_mode || workingModel.empty()) return;
    StopPreview();
    // The objects are about to be exchanged under their handles, so nothing is touched while a
    // preview still runs after the stop request.
    if (PreviewRunning) return;
    const Oxel::Model& source = *given.get();
    Oxel::Model& working = *workingModel.get();
    // True when the selected row is the material of the model itself and not one of its layers.
    // Only then are the other components taken over as well.
    const bool top = !workingMaterial.empty() && workingMaterial.block() == working.material.block();
    // The selected module becomes a copy of the library's material, for every holder
    // of its handle (its parent's layer, the working model), and keeps its name.
    workingMaterial.get_or_create();
    const Oxel::Handle selected = workingMaterial;
    const Oxel::Handle clone = clone_or_plain<Oxel::Material>(source.material);
    exchange_objects(selected, clone);
    // The exchange brought the library's name along, so the names are swapped back. With "Wood"
    // selected and "Oak" loaded, the selected module reads "Oak" after the exchange and "Wood"
    // again after this.
    if (x::string* a = selected->GetNameRef())
        if (x::string* b = clone->GetNameRef()) std::swap(*a, *b);
    // A layer was replaced beneath the top material, so the top material has to update its BRDF to
    // take the new layer in.
    if (!working.material.empty() && !top)
        if (auto* m = dynamic_cast<Oxel::Material*>(working.material.get())) m->UpdateBrdf();
    if (top) {
        take_component<Oxel::Emittance>(working.emittance, source.emittance);
        take_component<Oxel::Interior>(working.interior, source.interior);
        take_component<Oxel::IntersectionModifier>(working.intersectionModifier, source.intersectionModifier);
        take_component<Oxel::AcceptanceModifier>(working.acceptanceModifier, source.acceptanceModifier);
        take_component<Oxel::RadianceModifier>(working.radianceModifier, source.radianceModifier);
        working.flags = source.flags;
    }
    // The new material may have other layers than the old one, so the rows below the selected one
    // are rebuilt before the tree is laid out again and the preview restarts.
    RefreshSelectedModule();
    if (materialTree) materialTree->recalc();
    ResetTextureEditor();
    RestartPreview(-1);
}
