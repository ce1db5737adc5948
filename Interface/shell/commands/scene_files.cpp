// File > Merge, Save Scene and Run Script. The dialogs start in the folder last
// chosen and hand on absolute names: the process's current directory stays where it
// was, so that a running render's intermediate files and the crash guard's
// recovery file do not move when the user picks another folder.
#include "Interface/common/app_state.h"
#include "Interface/shell/busy_refusal.h"
#include "Interface/shell/crash_guard.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/common/language.h"
#include "Interface/shell/main_window.h"
#include "Interface/scene/open_settings.h"
#include "Interface/shell/commands/render_command.h"
#include "Interface/render/rendered_image.h"
#include "Interface/materials/workshop/material_library.h"
#include "Interface/common/unsaved_changes.h"
#include "Interface/shell/workers.h"
#include "core/kinds/io/material_library.h"
#include "engine/scene/scene.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool ends_with_folded(const FX::FXString& name, const char* suffix) {
    const FX::FXint n = name.length(), k = static_cast<FX::FXint>(std::strlen(suffix));
    if (n < k) return false;
    for (FX::FXint i = 0; i < k; ++i) {
        char c = name[n - k + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Runs a file dialog that starts in the window's last folder and remembers the
// chosen file's folder; the chosen file by its absolute name. False when cancelled.
bool ask_file(dMainFrame& window, int title, const char* patterns, FX::FXString& file, FX::FXint* pattern) {
    FX::FXFileDialog dialog(&window, GetLanguageString(title), 0, 0, 0, 500, 300);
    dialog.setPatternList(patterns);
    if (!window.lastFolder.empty()) dialog.setDirectory(window.lastFolder);
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return false;
    file = FX::FXPath::absolute(dialog.getFilename());
    window.lastFolder = ChosenFolder(file);
    if (pattern) *pattern = dialog.getCurrentPattern();
    return true;
}

// The name of the modeller at the kernel's list position, "" when there is none.
x::string modeller_name(int index) {
    const x::array<Oxel::Handle>& list = GlobalKernel.GetList(Oxel::Kernel::modellers);
    if (index < 0 || static_cast<std::size_t>(index) >= list.size() || list[std::size_t(index)].empty()) return {};
    return list[std::size_t(index)]->GetName();
}

// The headlight added for a render is no part of the scene the user saves. Once the
// render has ended, but before the window has taken the light away, it leaves the
// light list (and the active light) while the file is written, and comes back to
// the same place. (While the render runs, the copy saved from leaves it out.)
class HeadlightAside {
public:
    explicit HeadlightAside(const x::iconnector<Oxel::Light>& added) : headlight_(added) {
        if (added.empty() || GlobalKernel.ActiveScene().empty()) return;
        scene_ = GlobalKernel.ActiveScene().get();
        x::array<Oxel::Handle>& lights = scene_->lights;
        for (std::size_t i = 0; i < lights.size() && index_ < 0; ++i)
            if (lights[i].block() == added.block()) index_ = static_cast<long>(i);
        if (index_ >= 0) lights.erase(std::size_t(index_), 1);
        active_ = scene_->activeLight.block() == added.block();
        if (active_) scene_->activeLight = Oxel::Handle();
    }
    ~HeadlightAside() {
        if (index_ >= 0) scene_->lights.insert(std::size_t(index_), headlight_);
        if (active_) scene_->activeLight = headlight_;
    }
    HeadlightAside(const HeadlightAside&) = delete;
    HeadlightAside& operator=(const HeadlightAside&) = delete;

private:
    Oxel::Handle headlight_;
    Oxel::Scene* scene_ = nullptr;
    long index_ = -1;
    bool active_ = false;
};

// The camera the render command makes of the viewer's view belongs to this run of
// the program: out of the scene's camera list while the scene is written, back
// (where it was, active again when it was) when the writing is done. A scene
// written so never brings a view of an earlier session with it.
class CurrentViewAside {
public:
    explicit CurrentViewAside(Oxel::Kernel& kernel) {
        if (kernel.GetActive(Oxel::Kernel::scenes).empty()) return;
        scene_ = dynamic_cast<Oxel::Scene*>(kernel.GetActive(Oxel::Kernel::scenes).get());
        if (!scene_) return;
        x::array<Oxel::Handle>& cameras = scene_->cameras;
        for (std::size_t i = 0; i < cameras.size();) {
            const x::string* name = cameras[i].empty() ? nullptr : cameras[i]->GetNameRefConst();
            if (name && *name == CurrentViewCameraName) {
                aside_.push_back({i + aside_.size(), cameras[i]});
                if (scene_->activeCamera.block() == cameras[i].block()) {
                    active_ = cameras[i];
                    scene_->activeCamera = Oxel::Handle();
                }
                cameras.erase(i, 1);
            } else {
                ++i;
            }
        }
        cameras.clear_tail();
    }
    ~CurrentViewAside() {
        if (!scene_) return;
        for (const auto& a : aside_) scene_->cameras.insert(std::min(a.first, scene_->cameras.size()), a.second);
        if (!active_.empty()) scene_->activeCamera = active_;
    }
    CurrentViewAside(const CurrentViewAside&) = delete;
    CurrentViewAside& operator=(const CurrentViewAside&) = delete;

private:
    Oxel::Scene* scene_ = nullptr;
    std::vector<std::pair<std::size_t, Oxel::Handle>> aside_;
    Oxel::Handle active_;
};

// The kernel's material libraries are saved on their own, not with the scene: out
// of the kernel while the scene's text is digested, back afterwards.
class LibrariesAside {
public:
    explicit LibrariesAside(Oxel::Kernel& kernel) : kernel_(kernel) {
        x::array<Oxel::Handle>& list = kernel.GetList(Oxel::Kernel::libraries);
        if (list.empty()) return;  // the getter would warn about an empty list
        active_.swap(*kernel.GetActiveMaterialLibraryHandle());
        std::swap(list_, list);
        aside_ = true;
    }
    ~LibrariesAside() {
        if (!aside_) return;
        std::swap(list_, kernel_.GetList(Oxel::Kernel::libraries));
        active_.swap(*kernel_.GetActiveMaterialLibraryHandle());
    }
    LibrariesAside(const LibrariesAside&) = delete;
    LibrariesAside& operator=(const LibrariesAside&) = delete;

private:
    Oxel::Kernel& kernel_;
    x::array<Oxel::Handle> list_;
    x::iconnector<Oxel::MaterialLibrary> active_;
    bool aside_ = false;
};

}  // namespace

// As File > Save writes it: while a render runs, from the copy of the kernel taken
// at its start; without the headlight a render added or the camera of the viewer's
// view.
bool SaveRecoveryScene(const x::string& name) {
    const bool rendering = RayTraceThread.Running();
    Oxel::Kernel& content = rendering ? RayTraceThread.kernelAtStart : GlobalKernel;
    HeadlightAside headlight(rendering || !MainWindow ? x::iconnector<Oxel::Light>() : MainWindow->addedHeadlight);
    CurrentViewAside view(content);
    // A render thread that faulted may hold the lock for good: it is waited for a
    // while, then the scene is written all the same.
    std::shared_lock<std::shared_mutex> reading(Oxel::SceneDerivedValuesMutex(), std::defer_lock);
    for (int i = 0; i < 300 && !reading.try_lock(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return content.Save(name, Oxel::Kernel::save_scene);
}

FX::FXString SceneFileName(const FX::FXString& chosen) {
    if (ends_with_folded(chosen, ".xml") || ends_with_folded(chosen, ".qzx")) return chosen;
    return chosen + ".qzx";
}

long dMainFrame::onCmdMerge(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    if (RefuseWhileBusy(this, "File > Merge")) return 0;
    // What the merge's policies replace is lost as surely as with Open.
    if (!ConfirmSceneDropped()) return 0;
    {
        dOpenSettings settings(this);
        if (!settings.execute(FX::PLACEMENT_CURSOR)) return 0;
    }
    mergeMode = true;
    const long result = onCmdOpen(sender, selector, data);
    mergeMode = false;
    return result;
}

long dMainFrame::FinishMerge(bool succeeded, int modellerIndex) {
    if (!succeeded) {
        LoadKernel = Oxel::Kernel();
        RestoreMergePolicies();
        ReportOpenFailure(modellerIndex, LoadThread.fileName.c_str());
        return 0;
    }
    // LoadKernel holds the file's content, GlobalKernel the scene from before; what
    // the merge gives up goes with the old kernel.
    if (!LoadKernel.Merge(GlobalKernel, static_cast<std::uint32_t>(GetModelsMergePolicy()),
                          static_cast<std::uint32_t>(GetLightsMergePolicy()),
                          static_cast<std::uint32_t>(GetCamerasMergePolicy()),
                          static_cast<std::uint32_t>(GetRenderSettingsMergePolicy()),
                          static_cast<std::uint32_t>(GetGlobalSettingsMergePolicy())))
        GlobalKernel.GetLog().write("Warning: A merge policy is out of range - that part kept as the file brought it\n");
    GlobalKernel = LoadKernel;
    LoadKernel = Oxel::Kernel();
    ReportMissingBitmaps();
    renderedImage->InstallToneFilter();
    ShowActiveSceneInViewer();
    RebuildSceneTree();
    RestoreMergePolicies();
    GlobalKernel.Compact();
    return 1;
}

long dMainFrame::onCmdSaveScene(FX::FXObject*, FX::FXSelector, void*) {
    // A render reads the scene, and so does the writer: saving goes on beside it.
    if (LoadThread.Running() || loadInProgress || ScriptThread.Running() || GlobalKernel.ActiveScene().empty())
        return 0;
    FX::FXString file;
    FX::FXint kind = 0;
    if (!ask_file(*this, CRT_SAVESCENE,
                  "XML Scene Files (*.qzx,*.xml)\nXML Scene Files + Textures (*.qzx,*.xml)\n"
                  "XML Render Settings Files (*.xml)\nAll Files (*)\n",
                  file, &kind))
        return 0;
    return SaveSceneAs(file, kind);
}

long dMainFrame::SaveSceneAs(const FX::FXString& chosen, int kind) {
    if (LoadThread.Running() || loadInProgress || ScriptThread.Running() || GlobalKernel.ActiveScene().empty())
        return 0;
    const FX::FXString file = SceneFileName(chosen);
    int index = -1;
    x::string failed;
    bool saved = false;
    // While a render runs, its thread changes the modules it renders with and counts
    // their references: the kernel is written as it stood when the render started,
    // from the copy taken then (which already leaves the headlight out).
    const bool rendering = RayTraceThread.Running();
    Oxel::Kernel& content = rendering ? RayTraceThread.kernelAtStart : GlobalKernel;
    HeadlightAside headlight(rendering ? x::iconnector<Oxel::Light>() : addedHeadlight);
    CurrentViewAside view(content);
    {
        // The scene's objects are the render's too: what its set-up derives and
        // writes on them waits while they are read.
        const std::shared_lock<std::shared_mutex> reading(Oxel::SceneDerivedValuesMutex());
        if (kind == 1)
            saved = GlobalKernel.SaveWithBitmaps(file.text(), false, &failed, &index, &content);
        else
            saved = content.Save(file.text(),
                                 kind == 2 ? Oxel::Kernel::save_render_settings : Oxel::Kernel::save_kernel, &index);
    }
    if (!saved) {
        if (index == -1) {
            FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s: %s",
                                    GetLanguageString(ERROR_INVALIDEXT), GetLanguageString(ERROR_UNKNOWNTYPE));
        } else {
            FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s \"%s\"\n%s: %s\n%s: %s\n",
                                    GetLanguageString(ERROR_SAVINGSCENE), file.text(), GetLanguageString(ELEM_SCENE),
                                    GlobalKernel.ActiveScene()->GetNameRefConst()->c_str(),
                                    GetLanguageString(ELEM_MODELER), modeller_name(index).c_str());
        }
        return 0;
    }
    if (kind != 2) {
        sceneTitle = FX::FXPath::title(file);
        windowTitle = sceneTitle + " - " + ProductTitle;
        setTitle(windowTitle);
        MarkSceneSaved();
    }
    if (!failed.empty()) {
        GlobalKernel.GetLog().write(GetLanguageString(ERROR_COPYBITMAPS)).write("\n").write(failed.c_str());
        FX::FXMessageBox::warning(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s\n%s",
                                  GetLanguageString(ERROR_COPYBITMAPS), failed.c_str());
    }
    return 1;
}

long dMainFrame::onCmdRunScript(FX::FXObject*, FX::FXSelector, void*) {
    if (RefuseWhileBusy(this, "File > Run Script")) return 0;
    FX::FXString file;
    if (!ask_file(*this, SCR_EXECUTE, "Quarimond Script Files (*.qst)\nAll Files (*)\n", file, nullptr)) return 0;
    return RunScript(file.text()) ? 1 : 0;
}

// --- unsaved changes ---

std::uint64_t dMainFrame::SceneDigest() {
    if (GlobalKernel.ActiveScene().empty()) return 0;
    // What SaveSceneAs writes: from the render's copy while a render runs, without
    // the headlight and the view's camera, without the libraries.
    const bool rendering = RayTraceThread.Running();
    Oxel::Kernel& content = rendering ? RayTraceThread.kernelAtStart : GlobalKernel;
    HeadlightAside headlight(rendering ? x::iconnector<Oxel::Light>() : addedHeadlight);
    CurrentViewAside view(content);
    LibrariesAside libraries(content);
    const std::shared_lock<std::shared_mutex> reading(Oxel::SceneDerivedValuesMutex());
    std::uint64_t digest = 0;
    return SavedTextDigest(Oxel::Handle::referring(&content), digest) ? digest : 0;
}

void dMainFrame::MarkSceneSaved() { savedSceneDigest = SceneDigest(); }

bool dMainFrame::SceneChanged() { return !GlobalKernel.ActiveScene().empty() && SceneDigest() != savedSceneDigest; }

bool dMainFrame::ConfirmSceneDropped() {
    if (batchMode || !SceneChanged()) return true;
    const FX::FXString text = "The scene \"" + sceneTitle + "\" has changed since it was opened or saved.\n"
                              "Do you want to save it first?";
    // A save dialog cancelled, or a save that failed, keeps the scene.
    return ConfirmGivingUp(this, "Save Changes?", text.text(), [this] {
        return onCmdSaveScene(this, FXSEL(FX::SEL_COMMAND, ID_SAVE_SCENE), nullptr) == 1;
    });
}

bool dMainFrame::ConfirmLibraryDropped() {
    if (batchMode || !materialLibrary || !materialLibrary->saveButton || !materialLibrary->saveButton->isEnabled())
        return true;
    const FX::FXString name = materialLibrary->libraryNameField->getText();
    const FX::FXString text = "The material library \"" + name + "\" has unsaved changes.\n"
                              "Do you want to save it first?";
    // SaveCurrentLibrary answers false once saved.
    return ConfirmGivingUp(this, GetLanguageString(497), text.text(),
                           [this] { return !materialLibrary->SaveCurrentLibrary(); });
}
