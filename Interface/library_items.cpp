// The main window's library entries: a library material applied to the selected
// models, a library model, light or camera inserted into the scene, a global-settings
// preset merged under codes of its own with the user's codes kept.
#include "Interface/app_state.h"
#include "Interface/gl_viewer.h"
#include "Interface/workers.h"
#include "Interface/main_window.h"
#include "Interface/material_library.h"
#include "Interface/open_settings.h"
#include "Modeller/library_files.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "modules/materials/model_components.h"

#include <string>

namespace {

std::string str(const x::string& s) { return std::string(s.c_str(), s.length()); }

// Menu entries carry their library number as user data; a sender that is no window gives -1, which
// both insertion and application refuse.
int user_number(FX::FXObject* sender) {
    auto* window = dynamic_cast<FX::FXWindow*>(sender);
    return window ? int(reinterpret_cast<FX::FXival>(window->getUserData())) : -1;
}

}  // namespace

long dMainFrame::onCmdApplyLibraryMaterial(FX::FXObject* sender, FX::FXSelector, void*) {
    return ApplyLibraryMaterial(user_number(sender));
}

long dMainFrame::onCmdInsertLibraryItem(FX::FXObject* sender, FX::FXSelector, void*) {
    auto* entry = dynamic_cast<FX::FXMenuCommand*>(sender);
    return InsertLibraryItem(user_number(sender), entry ? entry->getText().text() : nullptr);
}

long dMainFrame::ApplyLibraryMaterial(int n) {
    // The number comes from a menu entry, so it is checked against the library before it serves as
    // an index; 0 means that nothing was changed.
    if (IsApplicationBusy() || !materialLibrary || n < 0 || n >= int(materialLibrary->libraryModels.size())) return 0;
    const Oxel::Model& item = *materialLibrary->libraryModels[std::size_t(n)].get_or_create();
    ModelList models;
    CollectSelectedTreeModels(models, true);
    if (models.empty()) return 0;
    for (std::size_t i = 0; i < models.size(); ++i) Oxel::CopyModelComponents(item, *models[i].get_or_create(), true);
    SyncSceneTree();
    if (viewer) viewer->update();
    return 1;
}

long dMainFrame::InsertLibraryItem(int n, const char* label) {
    if (IsApplicationBusy() || n < 0) return 0;
    const std::string category = str(libraryCategory);
    // The name becomes both a folder and a file name below, so it must be a single path component.
    if (!Oxel::IsSinglePathComponent(libraryName)) return 0;
    // The category brings its own slashes: programFolder /opt/q, category /Models/ and name Chairs
    // give /opt/q/Models/Chairs/, and the document further down is Chairs.xml in it.
    const std::string folder = str(programFolder) + category + str(libraryName) + "/";
    if (category == "/Globals/") {
        // Presets are found by the entry's label, the other categories by the number n within one
        // document.
        if (!label || !Oxel::IsSinglePathComponent(x::string(label))) return 0;
        x::string file((folder + label + ".xml").c_str());
        if (!Oxel::ResolveSceneFileName(file)) return 0;
        // With no scene loaded a new one is made first, so that the merge has one to go into.
        if (GlobalKernel.GetList(Oxel::Kernel::scenes).empty()) onCmdNew(this, FXSEL(FX::SEL_COMMAND, ID_NEW), nullptr);
        // The preset's own codes for this one merge; its end (or a failed start)
        // gives the user's codes back.
        SaveMergePolicies();
        // These replace the codes that SaveMergePolicies has just put aside, so they must follow
        // it.
        SetModelsMergePolicy(4);
        SetLightsMergePolicy(4);
        SetCamerasMergePolicy(4);
        SetGlobalSettingsMergePolicy(1);
        SetRenderSettingsMergePolicy(0);
        // Only the start is reported: the merge goes on in the load thread after this returns.
        return StartLoading(file.c_str(), true, false) ? 1 : 0;
    }
    x::string document((folder + str(libraryName) + ".xml").c_str());
    if (!Oxel::ResolveSceneFileName(document)) {
        // Only index scenes may be there: their names follow the document's.
        if (!Oxel::PathExists(Oxel::IndexSceneName(document, unsigned(n)))) return 0;
    }
    if (category == "/Models/") {
        getApp()->beginWaitCursor();
        int kind = -1;
        // The loader sets kind, which picks the list and the active handle below: models, lights,
        // or cameras for whatever else.
        Oxel::Handle item = Oxel::LoadLibraryModelItem(GlobalKernel, document, unsigned(n), kind);
        getApp()->endWaitCursor();
        // The item has not entered a scene yet, so a failed load ends here without adding a new
        // one.
        if (item.empty()) return 0;
        if (GlobalKernel.GetList(Oxel::Kernel::scenes).empty()) onCmdNew(this, FXSEL(FX::SEL_COMMAND, ID_NEW), nullptr);
        if (GlobalKernel.ActiveScene().empty())
            GlobalKernel.SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
        Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
        x::array<Oxel::Handle>& list = kind == Oxel::Scene::list_models   ? scene.models
                                       : kind == Oxel::Scene::list_lights ? scene.lights
                                                                          : scene.cameras;
        Oxel::Handle& active = kind == Oxel::Scene::list_models   ? scene.activeModel
                               : kind == Oxel::Scene::list_lights ? scene.activeLight
                                                                  : scene.activeCamera;
        list.push_back(item);
        // An active item stays active; when there is none, the first of the list takes the place,
        // which is the new item if the list was empty.
        if (active.empty()) active = list[0];
        ShowActiveSceneInViewer();
        RebuildSceneTree();
        if (kind == Oxel::Scene::list_models && materialLibrary) materialLibrary->RefreshSceneMaterials(true);
        return 1;
    }
    if (category == "/MaterialEditor/Libraries/") {
        getApp()->beginWaitCursor();
        Oxel::Handle loaded = Oxel::LoadLibraryMaterialItem(GlobalKernel, document, unsigned(n));
        getApp()->endWaitCursor();
        // The handle may hold something else than a model, and only a model has components to
        // copy.
        auto* item = dynamic_cast<Oxel::Model*>(loaded.get());
        if (loaded.empty() || !item) return 0;
        ModelList models;
        CollectSelectedTreeModels(models, true);
        if (models.empty()) return 0;
        for (std::size_t i = 0; i < models.size(); ++i)
            Oxel::CopyModelComponents(*item, *models[i].get_or_create(), true);
        SyncSceneTree();
        if (viewer) viewer->update();
        return 1;
    }
    return 0;
}
