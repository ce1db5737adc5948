// The Material Workshop's library files: open, merge, clear, save and save as.
#include "Interface/common/app_state.h"
#include "Interface/widgets/enter_value.h"
#include "Interface/common/language.h"
#include "Interface/materials/workshop/library_manager.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/materials/workshop/material_library.h"
#include "Interface/common/busy_state.h"
#include "Modeller/XMLModeller/xml_modeller.h"
#include "Modeller/library_files.h"
#include "core/base/file.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/io/material_library.h"
#include "core/kinds/io/modeller.h"
#include "core/object/any.h"
#include "core/object/objectstack.h"
#include "engine/kernel/kernel.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* text(int entry) { return GetLanguageString(entry); }
enum : int { MWS_SAVELIB = 497, MWS_QUESAVELIB2 = 501, MWS_CLEARCONT, MWS_QUECLEARCONT };

std::string str(const x::string& s) { return std::string(s.c_str(), s.length()); }
x::string xs(const std::string& s) { return x::string(s.c_str()); }

Oxel::Scene& active_scene() {
    x::iconnector<Oxel::Scene>* handle = GlobalKernel.GetActiveSceneHandle();
    if (handle->empty()) {
        auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        GlobalKernel.GetList(Oxel::Kernel::scenes).push_back(scene);
        GlobalKernel.SetActiveScene(scene);
    }
    return *GlobalKernel.GetActiveSceneHandle()->get();
}

// The flagged bitmaps of the scene's list after the library's `bitmaps` were put in
// front of it and the objects read: what the library needs. The scene's own list is
// given back before returning.
x::array<Oxel::BitmapInfo> needed_bitmaps(const x::array<Oxel::BitmapInfo>& bitmaps,
                                          const x::array<Oxel::Handle>& objects) {
    Oxel::Scene& scene = active_scene();
    x::array<Oxel::BitmapInfo> kept = scene.bitmaps, combined = bitmaps;
    for (std::size_t i = 0; i < kept.size(); ++i) combined.push_back(kept[i]);
    for (std::size_t i = 0; i < combined.size(); ++i) combined[i].flag = 0;
    scene.bitmaps = combined;
    Oxel::ObjectStack stack(&GlobalKernel);
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (!objects[i].empty()) CollectBitmapFileNames(*objects[i], stack);
    x::array<Oxel::BitmapInfo> out;
    for (std::size_t i = 0; i < scene.bitmaps.size(); ++i)
        if (scene.bitmaps[i].flag) out.push_back(scene.bitmaps[i]);
    scene.bitmaps = kept;
    return out;
}

// The entries as the library folder holds them: each one stored there under
// `stored[i]` is named by its copy (name and path both), the others stay.
x::array<Oxel::BitmapInfo> as_stored(const std::string& folder, const x::array<Oxel::BitmapInfo>& entries,
                                     const x::array<x::string>& stored) {
    x::array<Oxel::BitmapInfo> out = entries;
    for (std::size_t i = 0; i < out.size() && i < stored.size(); ++i)
        if (!stored[i].empty()) out[i].name = out[i].path = xs(folder + str(stored[i]));
    return out;
}

// Saves the object with the entries in front of the active scene's bitmap list:
// a texture's file name is the path of the first entry holding its images, so the
// document names the copies. The scene's own list is given back afterwards.
bool save_naming(Oxel::Modeller& xml, const std::string& document, const Oxel::Handle& object,
                 const x::array<Oxel::BitmapInfo>& entries) {
    Oxel::Scene& scene = active_scene();
    const x::array<Oxel::BitmapInfo> kept = scene.bitmaps;
    x::array<Oxel::BitmapInfo> combined = entries;
    for (std::size_t i = 0; i < kept.size(); ++i) combined.push_back(kept[i]);
    scene.bitmaps = combined;
    const bool saved = xml.Save(xs(document), object);
    scene.bitmaps = kept;
    return saved;
}

// Index scene n of the document for each entry from `first` on (the bitmaps named
// as the document names them), then none numbered past the entries: an index scene
// always holds the item the names file lists at its number. False when one could not
// be written; that one is removed, so that nothing stale stands in its place.
bool write_index_scenes(Oxel::Modeller& xml, const std::string& document, const x::array<Oxel::Handle>& entries,
                        std::size_t first, const x::array<Oxel::BitmapInfo>& bitmaps) {
    bool ok = true;
    for (std::size_t n = first; n < entries.size(); ++n) {
        auto one = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
        one->entries.push_back(entries[n]);
        const x::string index = Oxel::IndexSceneName(xs(document), unsigned(n));
        if (!save_naming(xml, str(index), one, bitmaps)) {
            GlobalKernel.GetLog().write("Error: Can not create index ").write(Oxel::PathFilePart(index).c_str())
                .write(" for ").write(document.c_str()).write("\n");
            ::unlink(index.c_str());
            ok = false;
        }
    }
    Oxel::RemoveIndexScenes(xs(document), unsigned(entries.size()));
    return ok;
}

}  // namespace

void CollectBitmapFileNames(Oxel::Object& object, Oxel::ObjectStack& stack) {
    x::any value;
    object.GetParameter(x::string("Filename"), value, &stack);
    stack.push(&object);
    for (unsigned i = 0; i < object.GetChildCount(); ++i) {
        Oxel::Handle child = object.GetChild(i);
        if (!child.empty()) CollectBitmapFileNames(*child, stack);
    }
    stack.pop();
}

bool CopyBitmapsToFolder(const x::string& folder, const x::array<Oxel::BitmapInfo>& bitmaps, x::string* failed,
                         bool overwrite, x::array<x::string>* stored) {
    bool ok = true;
    if (stored) *stored = x::array<x::string>();
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        const Oxel::BitmapInfo& b = bitmaps[i];
        x::string file;
        if (b.flag) {
            const x::string wanted = Oxel::PathFilePart(b.name);
            bool copied;
            if (overwrite) {
                file = wanted;
                copied = !wanted.empty() && CopyFile(b.path.c_str(), (str(folder) + str(wanted)).c_str(), true);
            } else {
                copied = Oxel::StoreLibraryBitmap(folder, b.path, wanted, file);
            }
            if (!copied) {
                file = x::string();
                if (failed) *failed = xs(str(*failed) + str(b.name) + "\n");
                ok = false;
            }
        }
        if (stored) stored->push_back(file);
    }
    return ok;
}

x::string dMaterialLibrary::LibraryRoot() { return xs(str(programFolder) + "/MaterialEditor/Libraries/"); }

void dMaterialLibrary::SyncBitmaps() {
    // The preview reads the library's modules while it renders: it ends first.
    if (dMaterialEditor::PreviewRunning && StopMaterialPreview(dMaterialEditor::PreviewThread))
        dMaterialEditor::PreviewRunning = false;
    x::array<Oxel::Handle> objects;
    for (std::size_t i = 0; i < libraryModels.size(); ++i) {
        libraryModels[i].get_or_create();
        objects.push_back(libraryModels[i]);
    }
    libraryBitmaps = needed_bitmaps(libraryBitmaps, objects);
    saveButton->enable();
}

bool dMaterialLibrary::ReadLibrary(const x::string& path) {
    // The preview renders with the kernel's active scene swapped for its own: the
    // bitmaps loaded now must go to the scene that stays.
    if (dMaterialEditor::PreviewRunning && StopMaterialPreview(dMaterialEditor::PreviewThread))
        dMaterialEditor::PreviewRunning = false;
    FX::FXApp* app = getApp();
    app->beginWaitCursor();
    auto* xml = dynamic_cast<Oxel::CXMLModeller*>(FindXmlModeller(this, true));
    if (!xml) return false;
    std::string previews = str(path);
    previews.erase(previews.size() - Oxel::PathExtension(path).length()) += ".previews";
    x::string label, name;
    int type = 0;
    if (!xml->PeekRoot(path, label, name, type)) {
        app->endWaitCursor();
        GlobalKernel.GetLog().write("Error: ").write(text(ERROR_XMLPARSE)).write(" ").write(path.c_str()).write("\n");
        FX::FXMessageBox::error(this, FX::MBOX_OK, text(SIMPLE_ERROR), "%s", text(ERROR_XMLPARSE));
        return false;
    }
    if (!(label == x::string("Material Librarian"))) {
        app->endWaitCursor();
        GlobalKernel.GetLog().write("Error: ").write(path.c_str()).write(" is no material library\n");
        FX::FXMessageBox::error(this, FX::MBOX_OK, text(SIMPLE_ERROR), text(MWS_XMLHEADFAIL), label.c_str(),
                                "Material Librarian");
        return false;
    }
    auto library = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    if (!xml->Load(path, library)) {
        app->endWaitCursor();
        FX::FXMessageBox::error(this, FX::MBOX_OK, text(SIMPLE_ERROR), "%s", text(ERROR_LOADMAT));
        return false;
    }
    app->endWaitCursor();
    // The library's own bitmaps join the current ones (a merge keeps both), and so
    // do the entries its textures were just given in the active scene's list: the
    // library keeps them itself, so that its textures are named by their files
    // whichever scene is active when it is saved.
    x::array<Oxel::BitmapInfo> used = library->bitmaps;
    const x::array<Oxel::BitmapInfo> loaded = needed_bitmaps(x::array<Oxel::BitmapInfo>(), library->entries);
    for (std::size_t i = 0; i < loaded.size(); ++i) used.push_back(loaded[i]);
    for (std::size_t i = 0; i < used.size(); ++i) {
        bool held = false;
        for (std::size_t k = 0; k < libraryBitmaps.size() && !held; ++k)
            held = libraryBitmaps[k].name == used[i].name && libraryBitmaps[k].color == used[i].color &&
                   libraryBitmaps[k].alpha == used[i].alpha && libraryBitmaps[k].float_bitmap == used[i].float_bitmap;
        if (!held) libraryBitmaps.push_back(used[i]);
    }
    return ReadPreviewsFile(this, xs(previews), library.get(), &libraryModels, libraryPane, false, false, true) != -1;
}

bool dMaterialLibrary::SaveLibrary(const x::string& givenFolder, x::string& name, ModelList& models,
                                   x::array<Oxel::BitmapInfo>& bitmaps, FX::FXIconList* pane) {
    FX::FXApp* app = getApp();
    Oxel::Modeller* xml = FindXmlModeller(this, false);
    if (!xml) return false;
    std::string folder;
    bool waiting = false;
    if (name.empty()) {
        while (true) {
            dEnterValue dialog(this, "");
            if (!dialog.execute(FX::PLACEMENT_CURSOR)) return false;
            const x::string entered(dialog.GetValue().text());
            // The name becomes a folder and file names: one path component only.
            if (!Oxel::IsSinglePathComponent(entered)) {
                FX::FXMessageBox::warning(this, FX::MBOX_OK, text(SIMPLE_ERROR), "%s", text(ERROR_LIBSAVE));
                continue;
            }
            folder = givenFolder.empty() ? str(LibraryRoot()) + str(entered) + "/" : str(givenFolder);
            if (Oxel::PathExists(xs(folder))) {
                FX::FXMessageBox::warning(this, FX::MBOX_OK, text(SIMPLE_ERROR), "%s", text(ERROR_LIBEXISTS));
                continue;
            }
            if (::mkdir(folder.c_str(), 0777) != 0) {
                FX::FXMessageBox::warning(this, FX::MBOX_OK, text(SIMPLE_ERROR), "%s", text(ERROR_LIBSAVE));
                return false;
            }
            name = entered;
            break;
        }
        app->beginWaitCursor();
        waiting = true;
    } else {
        if (!Oxel::IsSinglePathComponent(name)) return false;
        folder = givenFolder.empty() ? str(LibraryRoot()) + str(name) + "/" : str(givenFolder);
    }
    auto end_wait = [&] {
        if (waiting) app->endWaitCursor();
        waiting = false;
    };
    int width = 96, height = 96;
    if (pane->getNumItems() > 0 && pane->getItemBigIcon(0)) {
        width = pane->getItemBigIcon(0)->getWidth();
        height = pane->getItemBigIcon(0)->getHeight();
    }
    for (int i = 0; i < pane->getNumItems(); ++i) {
        FX::FXIcon* icon = pane->getItemBigIcon(i);
        if (icon && (icon->getWidth() != width || icon->getHeight() != height)) {
            end_wait();
            FX::FXMessageBox::error(this, FX::MBOX_OK, text(SIMPLE_ERROR), "%s", text(ERROR_MIXPRERES));
            return false;
        }
    }
    auto library = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    library->SetName(name);
    x::array<Oxel::Handle> objects;
    for (std::size_t i = 0; i < models.size(); ++i) {
        models[i].get_or_create();
        library->entries.push_back(models[i]);
        objects.push_back(library->entries[i]);
    }
    const std::string document = folder + str(name) + ".xml";
    // A library installed from an archive has index scenes: they follow the save.
    const bool indexed = Oxel::HasIndexScenes(xs(document));
    const bool copying = dMaterialEditor::CopyBitmapsToLibraries;
    x::array<Oxel::BitmapInfo> needed;
    x::string failed;
    if (copying) {
        // Copied before the document is written, so that it names each bitmap by its
        // copy: two files of one name and different content both keep theirs.
        needed = needed_bitmaps(bitmaps, objects);
        x::array<x::string> stored;
        CopyBitmapsToFolder(xs(folder), needed, &failed, false, &stored);
        needed = as_stored(folder, needed, stored);
    }
    if (!save_naming(*xml, document, library, needed)) {
        end_wait();
        GlobalKernel.GetLog().write("Error: ").write(text(ERROR_MATSAVE)).write(" ").write(document.c_str()).write("\n");
        FX::FXMessageBox::error(this, FX::MBOX_OK, text(FATAL_ERROR), "%s", text(ERROR_MATSAVE));
        return false;
    }
    if (!WritePreviewsFile(this, xs(folder + str(name) + ".previews"), pane, width, height, waiting)) return false;
    x::array<x::string> names;
    for (std::size_t i = 0; i < models.size(); ++i) names.push_back(LibraryItemName(*models[i].get_or_create()));
    const bool namesWritten = Oxel::WriteLibraryNames(xs(folder + str(name) + ".names"), names, &GlobalKernel.GetLog());
    if (indexed) write_index_scenes(*xml, document, library->entries, 0, needed);
    end_wait();
    if (!namesWritten) {
        FX::FXMessageBox::error(this, FX::MBOX_OK, text(FATAL_ERROR), "%s", text(ERROR_MATSAVE));
        return false;
    }
    if (!failed.empty()) {
        GlobalKernel.GetLog()
            .write("The following textures could not be copied in the material library folder.\n")
            .write(failed.c_str());
        FX::FXMessageBox::warning(this, FX::MBOX_OK, text(SIMPLE_ERROR), "%s\n%s", text(ERROR_COPYBITMAPS),
                                  failed.c_str());
        return false;
    }
    if (copying) bitmaps = needed;
    GlobalKernel.GetLog().write("Successfully saved material library ").write(folder.c_str()).write("\n");
    return true;
}

bool dMaterialLibrary::SaveCurrentLibrary() {
    x::string name(libraryNameField->getText().text());
    const bool saved = SaveLibrary(x::string(), name, libraryModels, libraryBitmaps, libraryPane);
    libraryNameField->setText(name.c_str(), false);
    if (!saved) return true;
    saveButton->disable();
    return false;
}

bool dMaterialLibrary::OpenLibrary(bool replace) {
    dFileSelection manager(this, text(MWS_LIBSEL), LibraryRoot(), x::string("Material Librarian"), library_materials);
    if (!manager.execute(FX::PLACEMENT_CURSOR) || manager.selection.empty()) return false;
    if (replace && !ConfirmReplace()) return false;
    return OpenLibraryFile(manager.selection, replace);
}

bool dMaterialLibrary::ConfirmReplace() {
    if (!saveButton->isEnabled()) return true;
    const FX::FXuint answer =
        FX::FXMessageBox::question(this, FX::MBOX_YES_NO_CANCEL, text(MWS_SAVELIB), "%s", text(MWS_QUESAVELIB1));
    if (answer == FX::MBOX_CLICKED_CANCEL) return false;
    return !(answer == FX::MBOX_CLICKED_YES && SaveCurrentLibrary() &&
             FX::FXMessageBox::question(this, FX::MBOX_YES_NO, text(MWS_CONTLOAD), "%s", text(MWS_QUECONTLOAD)) !=
                 FX::MBOX_CLICKED_YES);
}

bool dMaterialLibrary::OpenLibraryFile(const x::string& path, bool replace) {
    // Read after what is there; a replace drops the old items only once the new ones
    // are in, so a failure keeps the current library and its name.
    const int oldItems = libraryPane->getNumItems();
    const std::size_t oldModels = libraryModels.size();
    const x::array<Oxel::BitmapInfo> oldBitmaps = libraryBitmaps;
    if (replace) libraryBitmaps = x::array<Oxel::BitmapInfo>();
    if (!ReadLibrary(path)) {
        while (libraryPane->getNumItems() > oldItems) libraryPane->removeItem(libraryPane->getNumItems() - 1, false);
        if (libraryModels.size() > oldModels) libraryModels.erase(oldModels, libraryModels.size() - oldModels);
        libraryBitmaps = oldBitmaps;
        return false;
    }
    if (!replace) {
        SyncBitmaps();
        return true;
    }
    for (int i = 0; i < oldItems; ++i) libraryPane->removeItem(0, false);
    if (oldModels) libraryModels.erase(0, oldModels);
    std::string file = str(Oxel::PathFilePart(path));
    file.erase(file.size() - Oxel::PathExtension(path).length());
    libraryNameField->setText(file.c_str(), false);
    saveButton->disable();
    // The browser beside the viewer shows the library that is open here (one of the
    // program's libraries: it reads them by name).
    if (str(Oxel::PathDirectory(path)) == str(LibraryRoot()) + file + "/") host_->LoadMaterialLibrary(xs(file));
    return true;
}

bool dMaterialLibrary::SaveModelsAsLibrary(const x::string& path, const x::iconnector<Oxel::MaterialLibrary>& library,
                                           int first) {
    Oxel::Modeller* xml = FindXmlModeller(nullptr, false);
    if (!xml) return false;
    if (first < 0) return xml->Save(path, library);
    const bool indexed = Oxel::HasIndexScenes(path);
    if (!dMaterialEditor::CopyBitmapsToLibraries) {
        const bool saved = xml->Save(path, library);
        if (saved && indexed)
            write_index_scenes(*xml, str(path), library->entries, std::size_t(first), x::array<Oxel::BitmapInfo>());
        return saved;
    }
    x::array<Oxel::Handle> objects;
    for (std::size_t i = std::size_t(first); i < library->entries.size(); ++i) objects.push_back(library->entries[i]);
    const x::array<Oxel::BitmapInfo> needed = needed_bitmaps(x::array<Oxel::BitmapInfo>(), objects);
    x::array<x::string> stored;
    const std::string folder = str(Oxel::PathDirectory(path));
    const bool copied = CopyBitmapsToFolder(xs(folder), needed, nullptr, false, &stored);
    const x::array<Oxel::BitmapInfo> naming = as_stored(folder, needed, stored);
    const bool saved = save_naming(*xml, str(path), library, naming);
    // The items before the first are as their index scenes hold them already.
    if (saved && indexed) write_index_scenes(*xml, str(path), library->entries, std::size_t(first), naming);
    return copied && saved;
}

// --- commands ---

long dMaterialLibrary::onCmdSave(FX::FXObject*, FX::FXSelector, void*) {
    if (IsApplicationBusy()) return 0;
    return SaveCurrentLibrary() ? 0 : 1;
}

long dMaterialLibrary::onCmdSaveAs(FX::FXObject*, FX::FXSelector, void*) {
    if (IsApplicationBusy()) return 0;
    // A new name: the dialog asks for it, the current name stays on failure.
    x::string name;
    if (!SaveLibrary(x::string(), name, libraryModels, libraryBitmaps, libraryPane)) return 0;
    libraryNameField->setText(name.c_str(), false);
    saveButton->disable();
    return 1;
}

long dMaterialLibrary::onCmdOpen(FX::FXObject*, FX::FXSelector, void*) {
    if (IsApplicationBusy()) return 0;
    return OpenLibrary(true) ? 1 : 0;
}

long dMaterialLibrary::onCmdMergeLibrary(FX::FXObject*, FX::FXSelector, void*) {
    if (IsApplicationBusy()) return 0;
    return OpenLibrary(false) ? 1 : 0;
}

long dMaterialLibrary::onCmdClearLibrary(FX::FXObject*, FX::FXSelector, void*) {
    if (saveButton->isEnabled()) {
        const FX::FXuint answer =
            FX::FXMessageBox::question(this, FX::MBOX_YES_NO_CANCEL, text(MWS_SAVELIB), "%s", text(MWS_QUESAVELIB2));
        if (answer == FX::MBOX_CLICKED_CANCEL) return 0;
        if (answer == FX::MBOX_CLICKED_YES && SaveCurrentLibrary() &&
            FX::FXMessageBox::question(this, FX::MBOX_YES_NO, text(MWS_CLEARCONT), "%s", text(MWS_QUECLEARCONT)) !=
                FX::MBOX_CLICKED_YES)
            return 0;
    }
    libraryPane->clearItems(false);
    libraryModels = ModelList();
    libraryBitmaps = x::array<Oxel::BitmapInfo>();
    libraryNameField->setText("");
    saveButton->disable();
    return 1;
}
