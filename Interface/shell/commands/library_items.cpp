// The main window's library entries: a library material applied to the selected
// models, a library model, light or camera inserted into the scene, a global-settings
// preset merged under codes of its own with the user's codes kept.
#include "Interface/common/app_state.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/widgets/icons.h"
#include "Interface/common/language.h"
#include "Interface/shell/workers.h"
#include "Interface/shell/main_window.h"
#include "Interface/materials/workshop/library_manager.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/materials/workshop/material_library.h"
#include "Interface/scene/open_settings.h"
#include "Modeller/XMLModeller/xml_modeller.h"
#include "Modeller/library_files.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/io/material_library.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "modules/materials/model_components.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace {

std::string str(const x::string& s) { return std::string(s.c_str(), s.length()); }

int user_number(FX::FXObject* sender) {
    auto* window = dynamic_cast<FX::FXWindow*>(sender);
    return window ? int(reinterpret_cast<FX::FXival>(window->getUserData())) : -1;
}

// An entry that names its library: the menu holds entries of several libraries at
// once, so the library cannot be the one a builder recorded last.
class LibraryMenuEntry : public FX::FXMenuCommand {
public:
    LibraryMenuEntry(FX::FXComposite* pane, const char* text, FX::FXObject* target, FX::FXSelector id,
                     x::string category_, x::string name_, FX::FXIcon* icon = nullptr)
        : FX::FXMenuCommand(pane, text, icon, target, id), category(std::move(category_)), name(std::move(name_)),
          item(text) {}
    // The preview icon is the entry's own.
    ~LibraryMenuEntry() override { delete getIcon(); }
    x::string category;
    x::string name;
    // The entry's own name as listed: the shown text loses a '&' to the hot key.
    x::string item;
};

// A library popup with more entries than this scrolls (a library may hold hundreds
// of materials); a shorter one is a plain pane, without the scrolling arrows.
constexpr int library_rows = 8;

FX::FXMenuPane* new_library_pane(FX::FXWindow* owner, std::size_t rows) {
    if (rows > std::size_t(library_rows)) return new FX::FXScrollPane(owner, library_rows);
    return new FX::FXMenuPane(owner);
}

// A pane with the panes of its cascades, which are shells of their own.
void delete_pane(FX::FXWindow* pane) {
    if (!pane) return;
    for (FX::FXWindow* c = pane->getFirst(); c; c = c->getNext())
        if (auto* cascade = dynamic_cast<FX::FXMenuCascade*>(c)) delete_pane(cascade->getMenu());
    delete pane;
}

// Image n of a library's previews at half size (each pixel the floor of the mean of
// a 2 x 2 block), as the library lists show their small icons.
FX::FXIcon* small_preview_icon(FX::FXApp* app, const Oxel::PreviewImages& previews, std::size_t n) {
    if (n >= previews.read) return nullptr;
    const std::uint32_t w = previews.width / 2, h = previews.height / 2;
    const std::uint32_t* source = previews.pixels.data() + n * std::size_t(previews.width) * previews.height;
    FX::FXColor* pixels = nullptr;
    if (!FX::fxmalloc(reinterpret_cast<void**>(&pixels), std::size_t(w) * h * sizeof(FX::FXColor))) return nullptr;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) pixels[y * w + x] = Oxel::HalfSizePixel(source, previews.width, x, y);
    return new FX::FXIcon(app, pixels, 0, FX::IMAGE_KEEP | FX::IMAGE_OWNED | FX::IMAGE_OPAQUE, int(w), int(h));
}

// A cascade of the menu bar whose popup is built anew each time it is about to open
// (by the pointer resting on it, a click or a key), so that library folders added or
// removed since show as they are.
class LibraryCascade : public FX::FXMenuCascade {
public:
    LibraryCascade(FX::FXComposite* menu, const char* text, dMainFrame* window_, bool globals_)
        : FX::FXMenuCascade(menu, text), window(window_), globals(globals_) {}
    long handle(FX::FXObject* sender, FX::FXSelector sel, void* data) override {
        const bool posting = sel == FXSEL(FX::SEL_COMMAND, ID_POST) || sel == FXSEL(FX::SEL_TIMEOUT, ID_MENUTIMER);
        if (posting && isEnabled() && !(getMenu() && getMenu()->shown())) {
            if (globals)
                window->CreateGlobalsPopup(window, this);
            else
                window->CreateLibraryPopup(window, this, false, true);
            if (id() && getMenu()) getMenu()->create();
        }
        return FX::FXMenuCascade::handle(sender, sel, data);
    }

private:
    dMainFrame* window;
    bool globals;
};

// The stems of the preset files of a folder (".xml", or ".qzx" alone), sorted; hidden
// files and anything but plain files left out.
std::vector<std::string> preset_names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string file = e->d_name;
        if (file.empty() || file[0] == '.' || file.size() <= 4) continue;
        const std::string extension = file.substr(file.size() - 4);
        if (extension != ".xml" && extension != ".qzx") continue;
        struct stat st;
        if (::lstat((folder + file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(file.substr(0, file.size() - 4));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

void dMainFrame::DeleteLibraryPane(FX::FXMenuCascade* cascade) {
    delete_pane(cascade->getMenu());
    cascade->setMenu(nullptr);
}

void dMainFrame::AddLibraryCascades(FX::FXMenuPane* menu) {
    new FX::FXMenuSeparator(menu);
    insertModelsCascade = new LibraryCascade(menu, GetLanguageString(ELEM_MODELS), this, false);
    insertGlobalsCascade = new LibraryCascade(menu, GetLanguageString(OS_GLOBAL), this, true);
}

int dMainFrame::CreateGlobalsPopup(FX::FXWindow* window, FX::FXMenuCascade* cascade) {
    if (!cascade) return 0;
    dMaterialEditor::LibraryPopupEditor = nullptr;
    delete_pane(cascade->getMenu());
    const x::string category("/Globals/");
    const std::string root = str(programFolder) + str(category);
    x::array<x::string> libraries;
    Oxel::ListSubfolderNames(libraries, x::string(root.c_str()));
    std::vector<std::pair<x::string, std::vector<std::string>>> listed;
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        if (!Oxel::IsSinglePathComponent(libraries[i])) continue;
        std::vector<std::string> presets = preset_names(root + str(libraries[i]) + "/");
        if (!presets.empty()) listed.emplace_back(libraries[i], std::move(presets));
    }
    FX::FXMenuPane* pane = new_library_pane(window ? window : this, listed.size());
    cascade->setMenu(pane);
    int made = 0;
    for (const auto& [library, presets] : listed) {
        FX::FXMenuPane* items = new_library_pane(pane, presets.size());
        for (std::size_t n = 0; n < presets.size(); ++n) {
            // The label names the file: the handler finds the preset by it.
            auto* entry = new LibraryMenuEntry(items, presets[n].c_str(), this, ID_INSERT_LIBRARY_ITEM, category, library);
            entry->setUserData(reinterpret_cast<void*>(FX::FXival(n)));
            ++made;
        }
        new FX::FXMenuCascade(pane, library.c_str(), nullptr, items);
    }
    return made;
}

long dMainFrame::onCmdApplyLibraryMaterial(FX::FXObject* sender, FX::FXSelector, void*) {
    return ApplyLibraryMaterial(user_number(sender));
}

long dMainFrame::onCmdInsertLibraryItem(FX::FXObject* sender, FX::FXSelector, void*) {
    auto* entry = dynamic_cast<FX::FXMenuCommand*>(sender);
    if (auto* named = dynamic_cast<LibraryMenuEntry*>(sender)) {
        libraryCategory = named->category;
        libraryName = named->name;
        return InsertLibraryItem(user_number(sender), named->item.c_str());
    }
    return InsertLibraryItem(user_number(sender), entry ? entry->getText().text() : nullptr);
}

long dMainFrame::ApplyLibraryMaterial(int n) {
    if (IsApplicationBusy() || !materialLibrary || n < 0 || n >= int(materialLibrary->libraryModels.size())) return 0;
    x::iconnector<Oxel::Model>& slot = materialLibrary->libraryModels[std::size_t(n)];
    const Oxel::Model& item = *slot.get_or_create();
    if (dMaterialEditor* editor = dMaterialEditor::LibraryPopupEditor) {
        editor->LoadFromModel(slot);
        return 1;
    }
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
    if (!Oxel::IsSinglePathComponent(libraryName)) return 0;
    const std::string folder = str(programFolder) + category + str(libraryName) + "/";
    if (category == "/Globals/") {
        if (!label || !Oxel::IsSinglePathComponent(x::string(label))) return 0;
        x::string file((folder + label + ".xml").c_str());
        if (!Oxel::ResolveSceneFileName(file)) return 0;
        if (GlobalKernel.GetList(Oxel::Kernel::scenes).empty()) onCmdNew(this, FXSEL(FX::SEL_COMMAND, ID_NEW), nullptr);
        // The preset's own codes for this one merge; its end (or a failed start)
        // gives the user's codes back.
        SaveMergePolicies();
        SetModelsMergePolicy(4);
        SetLightsMergePolicy(4);
        SetCamerasMergePolicy(4);
        SetGlobalSettingsMergePolicy(1);
        SetRenderSettingsMergePolicy(0);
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
        Oxel::Handle item = Oxel::LoadLibraryModelItem(GlobalKernel, document, unsigned(n), kind);
        getApp()->endWaitCursor();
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
        if (active.empty()) active = list[0];
        ShowActiveSceneInViewer();
        RebuildSceneTree();
        if (kind == Oxel::Scene::list_models && materialLibrary) materialLibrary->RefreshSceneMaterials(true);
        return 1;
    }
    if (category == "/MaterialEditor/Libraries/") {
        getApp()->beginWaitCursor();
        // The entry is the one listed under its label, whatever index scenes say.
        const x::string wanted(label ? label : "");
        Oxel::Handle loaded =
            Oxel::LoadLibraryMaterialItem(GlobalKernel, document, unsigned(n), label ? &wanted : nullptr);
        getApp()->endWaitCursor();
        auto* item = dynamic_cast<Oxel::Model*>(loaded.get());
        if (loaded.empty() || !item) return 0;
        if (dMaterialEditor* editor = dMaterialEditor::LibraryPopupEditor) {
            // Into the editor's working copy; the scene is not touched (and the
            // answer stays 0, as nothing in the scene was applied).
            editor->LoadFromModel(x::iconnector_cast<Oxel::Model>(loaded));
            return 0;
        }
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

int dMainFrame::CreateLibraryPopup(FX::FXWindow* window, FX::FXMenuCascade* cascade, bool fromEditor,
                                   bool fromInsertMenu) {
    if (!cascade) return 0;
    // Opened from an editor (the window or the dialog it lies in), the entries work
    // for that editor; from anywhere else, for the scene.
    dMaterialEditor* editor = nullptr;
    if (fromEditor && window) {
        editor = dynamic_cast<dMaterialEditor*>(window);
        if (!editor) editor = dynamic_cast<dMaterialEditor*>(window->getShell());
    }
    dMaterialEditor::LibraryPopupEditor = editor;
    delete_pane(cascade->getMenu());
    const x::string category(fromInsertMenu ? "/Models/" : "/MaterialEditor/Libraries/");
    const std::string root = str(programFolder) + str(category);
    x::array<x::string> libraries;
    Oxel::ListSubfolderNames(libraries, x::string(root.c_str()));
    std::vector<std::pair<x::string, x::array<x::string>>> listed;
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        if (!Oxel::IsSinglePathComponent(libraries[i])) continue;
        x::array<x::string> names;
        const std::string lib = str(libraries[i]);
        if (Oxel::ReadLibraryNames(x::string((root + lib + "/" + lib + ".names").c_str()), names,
                                   &GlobalKernel.GetLog()) > 0)
            listed.emplace_back(libraries[i], std::move(names));
    }
    const std::size_t current = !fromInsertMenu && materialLibrary ? materialLibrary->libraryModels.size() : 0;
    FX::FXMenuPane* pane = new_library_pane(window ? window : this, listed.size() + current);
    cascade->setMenu(pane);
    int made = 0;
    for (const auto& [library, names] : listed) {
        const std::string lib = str(library);
        // The entries show the library's previews when it has them; a damaged file
        // costs the icons only.
        Oxel::PreviewImages previews;
        const x::string previewsFile((root + lib + "/" + lib + ".previews").c_str());
        if (Oxel::PathExists(previewsFile)) {
            x::string error;
            if (Oxel::ReadPreviewImages(previewsFile, previews, long(names.size()), &error) != 0) {
                GlobalKernel.GetLog().write(error.c_str());
                previews.read = 0;
            }
        }
        FX::FXMenuPane* items = new_library_pane(pane, names.size());
        for (std::size_t n = 0; n < names.size(); ++n) {
            auto* entry = new LibraryMenuEntry(items, names[n].c_str(), this, ID_INSERT_LIBRARY_ITEM, category,
                                               library, small_preview_icon(getApp(), previews, n));
            entry->setUserData(reinterpret_cast<void*>(FX::FXival(n)));
            ++made;
        }
        new FX::FXMenuCascade(pane, lib.c_str(), nullptr, items);
    }
    if (current > 0) {
        if (made > 0) new FX::FXMenuSeparator(pane);
        for (std::size_t n = 0; n < materialLibrary->libraryModels.size(); ++n) {
            const x::iconnector<Oxel::Model>& model = materialLibrary->libraryModels[n];
            const x::string label = model.empty() ? x::string("") : LibraryItemName(*model.get());
            (new FX::FXMenuCommand(pane, label.c_str(), nullptr, this, ID_APPLY_LIBRARY_MATERIAL))
                ->setUserData(reinterpret_cast<void*>(FX::FXival(n)));
            ++made;
        }
    }
    return made;
}

long dMainFrame::onCmdReloadLibrary(FX::FXObject*, FX::FXSelector, void*) {
    if (viewer && viewer->IsLocked()) return 0;
    x::iconnector<Oxel::MaterialLibrary>* active = GlobalKernel.GetActiveMaterialLibraryHandle();
    // Without an active library the kernel's getter has written the warning.
    if (!active || active->empty()) return 0;
    return LoadMaterialLibrary(active->get()->GetName()) ? 1 : 0;
}

bool dMainFrame::LoadMaterialLibrary(const x::string& name) {
    if (!Oxel::IsSinglePathComponent(name)) return false;
    const std::string lib = str(name);
    x::string document((str(programFolder) + "/MaterialEditor/Libraries/" + lib + "/" + lib + ".xml").c_str());
    if (!Oxel::ResolveSceneFileName(document)) return false;
    x::array<Oxel::Handle>& list = GlobalKernel.GetList(Oxel::Kernel::libraries);
    const std::size_t before = list.size();
    x::iconnector<Oxel::MaterialLibrary> previous;
    // Asked only when there is one: the getter warns about an empty one.
    if (!list.empty()) previous = *GlobalKernel.GetActiveMaterialLibraryHandle();
    getApp()->beginWaitCursor();
    const bool loaded = GlobalKernel.Load(document) && list.size() == before + 1;
    getApp()->endWaitCursor();
    if (!loaded) {
        if (!previous.empty()) GlobalKernel.SetActiveMaterialLibrary(previous);
        return false;
    }
    Oxel::Handle fresh = list[before];
    if (!dynamic_cast<Oxel::MaterialLibrary*>(fresh.get())) {
        list.erase(before, 1);
        if (!previous.empty()) GlobalKernel.SetActiveMaterialLibrary(previous);
        return false;
    }
    // Known by its folder's name from now on: Reload finds its files by it.
    fresh->SetName(name);
    // The new library takes the place of a listed one of the same name.
    for (std::size_t i = 0; i < before; ++i)
        if (!list[i].empty() && list[i]->GetName() == name) {
            list[i] = fresh;
            list.erase(before, 1);
            break;
        }
    GlobalKernel.SetActiveMaterialLibrary(x::iconnector_cast<Oxel::MaterialLibrary>(fresh));
    RefreshMaterialBrowser();
    return true;
}

void dMainFrame::RefreshMaterialBrowser() {
    if (!materialIcons) return;
    materialIcons->clearItems();
    x::array<Oxel::Handle>& list = GlobalKernel.GetList(Oxel::Kernel::libraries);
    // Asked only when there is one: the getter warns about an empty one.
    if (list.empty()) return;
    x::iconnector<Oxel::MaterialLibrary>* active = GlobalKernel.GetActiveMaterialLibraryHandle();
    if (!active || active->empty()) return;
    Oxel::MaterialLibrary& library = *active->get();
    const std::string lib = str(library.GetName());
    if (Oxel::IsSinglePathComponent(library.GetName()) &&
        ReadPreviewsFile(this, x::string((str(programFolder) + "/MaterialEditor/Libraries/" + lib + "/" + lib +
                                          ".previews").c_str()),
                         &library, nullptr, materialIcons, true, true, true) >= 0)
        return;
    // Without its previews the materials are listed by name alone.
    materialIcons->clearItems();
    for (std::size_t i = 0; i < library.entries.size(); ++i) {
        auto* model = dynamic_cast<Oxel::Model*>(library.entries[i].get());
        materialIcons->appendItem(("[" + str(model ? LibraryItemName(*model) : x::string()) + "]").c_str());
    }
}

long dMainFrame::onDblClickMaterialIcon(FX::FXObject*, FX::FXSelector, void*) {
    if (IsApplicationBusy() || !materialIcons) return 0;
    const int index = materialIcons->getCurrentItem();
    if (index < 0) return 0;
    x::iconnector<Oxel::MaterialLibrary>* active = GlobalKernel.GetActiveMaterialLibraryHandle();
    // Without an active library the kernel's getter has written the warning.
    if (!active || active->empty() || std::size_t(index) >= active->get()->entries.size()) return 0;
    const Oxel::Handle item = active->get()->entries[std::size_t(index)];
    auto* source = dynamic_cast<Oxel::Model*>(item.get());
    if (!source) return 0;
    const x::array<x::iconnector<Oxel::Model>> selected = GetSelectedModels();
    for (std::size_t i = 0; i < selected.size(); ++i)
        if (!selected[i].empty()) Oxel::CopyModelComponents(*source, *selected[i].get(), true);
    SyncSceneTree();
    if (viewer) viewer->update();
    return 1;
}

void dMainFrame::CloseLibraryPopup() {
    if (!libraryPopup) return;
    if (getApp()->getModalWindow() == libraryPopup) getApp()->stopModal(libraryPopup, 0);
    delete libraryPopup;
    libraryPopup = nullptr;
}

bool dMainFrame::LibraryPopupOwnedBy(const FX::FXWindow* owner) const {
    return libraryPopup && libraryPopup->getOwner() == owner;
}

long dMainFrame::PopupLibraryList(FX::FXEvent* event, int kind, int, int, dMaterialEditor* owner) {
    CloseLibraryPopup();
    dMaterialEditor::LibraryPopupEditor = owner;
    // The libraries listed are those whose document is there to read.
    const std::string root = str(dMaterialLibrary::LibraryRoot());
    x::array<x::string> folders;
    Oxel::ListSubfolderNames(folders, x::string(root.c_str()));
    std::vector<x::string> libraries;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (!Oxel::IsSinglePathComponent(folders[i])) continue;
        const std::string lib = str(folders[i]);
        x::string document((root + lib + "/" + lib + ".xml").c_str());
        if (Oxel::ResolveSceneFileName(document)) libraries.push_back(folders[i]);
    }
    const std::size_t current = kind == 0 && materialLibrary ? materialLibrary->libraryModels.size() : 0;
    libraryPopup = new_library_pane(owner ? static_cast<FX::FXWindow*>(owner) : this, libraries.size() + current);
    const x::string category(libraryFolderSuffix);
    for (const x::string& library : libraries)
        new LibraryMenuEntry(libraryPopup, library.c_str(), this, kind == 0 ? ID_CHOOSE_LIBRARY : ID_ADD_TO_LIBRARY,
                             category, library);
    if (current > 0) {
        if (!libraries.empty()) new FX::FXMenuSeparator(libraryPopup);
        FX::FXIconList* pane = materialLibrary->libraryPane;
        for (std::size_t n = 0; n < current; ++n) {
            const x::iconnector<Oxel::Model>& model = materialLibrary->libraryModels[n];
            const x::string label = model.empty() ? x::string("") : LibraryItemName(*model.get());
            // The workshop's preview of the material, at half size, when it has one.
            FX::FXIcon* icon = pane && int(n) < pane->getNumItems() && dMaterialLibrary::HasPreview(pane, int(n))
                                   ? CreateHalfSizeIcon(pane->getItemBigIcon(int(n)), getApp())
                                   : nullptr;
            (new LibraryMenuEntry(libraryPopup, label.c_str(), this, ID_APPLY_LIBRARY_MATERIAL, category, x::string(),
                                  icon))
                ->setUserData(reinterpret_cast<void*>(FX::FXival(n)));
        }
    }
    FX::FXMenuPane* pane = libraryPopup;
    pane->create();
    pane->popup(nullptr, event ? event->root_x : 0, event ? event->root_y : 0);
    getApp()->runModalWhileShown(pane);
    return 1;
}

long dMainFrame::onCmdChooseLibrary(FX::FXObject* sender, FX::FXSelector, void*) {
    auto* entry = dynamic_cast<LibraryMenuEntry*>(sender);
    if (!entry || !materialLibrary || IsApplicationBusy() || !Oxel::IsSinglePathComponent(entry->name)) return 0;
    const std::string lib = str(entry->name);
    x::string document((str(dMaterialLibrary::LibraryRoot()) + lib + "/" + lib + ".xml").c_str());
    if (!Oxel::ResolveSceneFileName(document) || !materialLibrary->ConfirmReplace()) return 0;
    return materialLibrary->OpenLibraryFile(document, true) ? 1 : 0;
}

long dMainFrame::onCmdAddToLibrary(FX::FXObject* sender, FX::FXSelector, void*) {
    auto* entry = dynamic_cast<LibraryMenuEntry*>(sender);
    dMaterialEditor* editor = dMaterialEditor::LibraryPopupEditor;
    if (!entry || !editor) return 0;
    return AddToMaterialLibrary(entry->name, *editor) ? 1 : 0;
}

bool dMainFrame::AddToMaterialLibrary(const x::string& name, dMaterialEditor& editor) {
    if (IsApplicationBusy() || !Oxel::IsSinglePathComponent(name) || editor.workingModel.empty()) return false;
    const std::string lib = str(name);
    const std::string folder = str(dMaterialLibrary::LibraryRoot()) + lib + "/";
    x::string document((folder + lib + ".xml").c_str());
    x::Log& log = GlobalKernel.GetLog();
    if (!Oxel::ResolveSceneFileName(document)) {
        log.write("Error: no material library ").write(lib.c_str()).write("\n");
        return false;
    }
    auto* xml = dynamic_cast<Oxel::CXMLModeller*>(FindXmlModeller(this, false));
    if (!xml) return false;
    x::string label, rootName;
    int type = 0;
    auto library = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    if (!xml->PeekRoot(document, label, rootName, type) || !(label == x::string("Material Librarian")) ||
        !xml->Load(document, library)) {
        log.write("Error: ").write(document.c_str()).write(" is no material library\n");
        return false;
    }
    // The worker renders the working model: it is copied while nothing reads it.
    const bool rendering = dMaterialEditor::PreviewRunning;
    if (rendering) editor.StopPreview(false);
    const std::size_t first = library->entries.size();
    // The entry is known by the editor's material name (the copy keeps none).
    const x::string itemName = LibraryItemName(*editor.workingModel.get());
    auto entry = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    Oxel::CopyModelComponents(*editor.workingModel.get(), *entry.get(), true);
    if (entry->material.empty()) entry->material = Oxel::Handle::owning(new Oxel::Material);
    entry->material->SetName(itemName);
    library->entries.push_back(entry);
    bool saved = dMaterialLibrary::SaveModelsAsLibrary(document, library, int(first));
    if (rendering) editor.RestartPreview(-1);
    if (!saved) {
        log.write("Error: material library ").write(document.c_str()).write(" not written\n");
        return false;
    }
    const x::string namesFile((folder + lib + ".names").c_str());
    x::array<x::string> names;
    Oxel::ReadLibraryNames(namesFile, names, &log);
    names.push_back(LibraryItemName(*entry.get()));
    if (!Oxel::WriteLibraryNames(namesFile, names, &log)) {
        saved = false;
    }
    // The preview joins the library's icons when their count still matches its
    // materials (a library without previews, or with damaged ones, is left so).
    const x::string previewsFile((folder + lib + ".previews").c_str());
    Oxel::PreviewImages previews;
    if (editor.previewImage && Oxel::PathExists(previewsFile) &&
        Oxel::ReadPreviewImages(previewsFile, previews, 0) == 0 && previews.count == first) {
        FX::FXIcon* icon =
            CopyIconScaled(editor.previewImage, getApp(), int(previews.width), int(previews.height));
        if (!AppendPreviewIcon(previewsFile, icon, int(previews.width), int(previews.height))) {
            log.write("Error: the previews of library ").write(lib.c_str()).write(" were not written\n");
            saved = false;
        }
        delete icon;
    }
    // The workshop shows the library anew when it is its current one, unchanged;
    // with unsaved changes the material joins its list too, or the workshop's next
    // Save would write the library without it.
    if (materialLibrary && materialLibrary->libraryNameField && materialLibrary->saveButton &&
        lib == materialLibrary->libraryNameField->getText().text()) {
        if (!materialLibrary->saveButton->isEnabled()) {
            materialLibrary->OpenLibraryFile(document, true);
        } else {
            // At the size of the icons already listed: a library's previews are of one size.
            FX::FXIconList* pane = materialLibrary->libraryPane;
            FX::FXIcon* first = pane && pane->getNumItems() > 0 ? pane->getItemBigIcon(0) : nullptr;
            FX::FXIcon* icon = editor.previewImage ? CopyIconScaled(editor.previewImage, getApp(),
                                                                    first ? first->getWidth() : 96,
                                                                    first ? first->getHeight() : 96)
                                                   : nullptr;
            materialLibrary->AddLibraryMaterial(entry, icon, true);
        }
    }
    return saved;
}
