// Insert: a new light (omni, spot, IES, projector) or pinhole camera in the active
// scene, named by the user, at the viewer's insert frame.
#include "Interface/common/app_state.h"
#include "Interface/shell/busy_refusal.h"
#include "Interface/widgets/enter_value.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/common/language.h"
#include "Interface/shell/main_window.h"
#include "Interface/shell/workers.h"
#include "core/kinds/render/camera.h"
#include "engine/registry/linker.h"
#include "engine/scene/scene.h"
#include "modules/textures/textures.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "Light #4": the entry's text, then one more than the active scene's count.
FX::FXString proposed_name(int entry, std::size_t count) {
    return FX::FXString(GetLanguageString(entry)) + " #" + FX::FXStringVal(FX::FXuint(count + 1));
}

// No active scene counts as zero, so the name proposed then ends in #1.
std::size_t active_count(bool lights) {
    const x::iconnector<Oxel::Scene>& scene = GlobalKernel.ActiveScene();
    if (scene.empty()) return 0;
    return lights ? scene->lights.size() : scene->cameras.size();
}

// A regular file this process can read.
bool readable_file(const char* path) {
    struct stat info {};
    return path && *path && ::stat(path, &info) == 0 && S_ISREG(info.st_mode) && ::access(path, R_OK) == 0;
}

}  // namespace

// Cancelling a dialog, a missing module or an unreadable file returns 0 before the wait cursor
// starts, and until then no scene has been touched. From there on the light is configured, added
// to the active scene and shown, with no further early return.
long dMainFrame::onCmdInsertLight(FX::FXObject*, FX::FXSelector selector, void*) {
    if (RefuseWhileBusy(this, "Insert")) return 0;
    const FX::FXSelector id = FXSELID(selector);
    // Any id other than the first three selects the projector.
    const char* module = id == ID_INSERT_OMNI_LIGHT  ? "Omni Light"
                         : id == ID_INSERT_SPOT_LIGHT ? "Spot Light"
                         : id == ID_INSERT_IES_LIGHT  ? "IES Light"
                                                      : "Projector Light";
    dEnterValue dialog(this, proposed_name(ELEM_LIGHT, active_count(true)).text());
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    const Oxel::Linker& linker = GlobalKernel.GetLinker();
    const int index = linker.FindModule(x::string(module), Oxel::type_emittance);
    if (index < 0) {
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                                GetLanguageString(ERROR_MODNOTEXISTS));
        return 0;
    }
    Oxel::Object* made = linker.NewObject(index);
    if (!made) return 0;
    // The handle owns the new object from here on, so the early returns below need no delete.
    const Oxel::Handle emittance = Oxel::Handle::owning(made);

    if (id == ID_INSERT_IES_LIGHT) {
        x::any current;
        // If the parameter cannot be read or holds no file, the file dialog is skipped and the
        // insertion goes on with the module's own setting.
        if (emittance->GetParameter(x::string("Filename"), current, nullptr) &&
            current.get_type() == x::value_type::file) {
            // The module's default names the folder and the extension to offer.
            const std::string fallback = current.get_file().c_str();
            const std::size_t slash = fallback.find_last_of("/\\");
            const std::string folder = slash == std::string::npos ? std::string() : fallback.substr(0, slash + 1);
            const std::size_t dot = fallback.rfind('.');
            std::string extension;
            // The dot must lie after the last slash and have text behind it: "ies/lamp.ies" gives
            // "ies", while "lib.v2/lamp" and "lamp." give no extension and so no pattern list.
            if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < fallback.size())
                extension = fallback.substr(dot + 1);
            FX::FXFileDialog files(this, "Open IES File", 0, 0, 0, 500, 300);
            if (!extension.empty()) {
                std::string upper = extension;
                for (char& c : upper)
                    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
                // An extension "ies" gives "IES Files (*.ies)", followed by the entry for all
                // files.
                files.setPatternList((upper + " Files (*." + extension + ")\nAll Files (*)\n").c_str());
            }
            // The dialog starts in the folder; the process's current directory is
            // never changed.
            if (!folder.empty()) files.setDirectory(folder.c_str());
            if (!files.execute(FX::PLACEMENT_CURSOR)) return 0;
            const FX::FXString chosen = files.getFilename();
            // The dialog's answer is only a name, so the file is tested before the module is given
            // it.
            if (!readable_file(chosen.text())) {
                GlobalKernel.GetLog()
                    .write("Error: The IES file \"")
                    .write(chosen.text())
                    .write("\" can not be read: no light was inserted\n");
                return 0;
            }
            x::any file;
            file.set_file(x::string(chosen.text()));
            emittance->SetParameter(x::string("Filename"), file, nullptr);
        }
    }

    getApp()->beginWaitCursor();
    // With no scene listed, the New command runs first, called directly as a handler.
    if (GlobalKernel.GetList(Oxel::Kernel::scenes).empty()) onCmdNew(this, FXSEL(FX::SEL_COMMAND, ID_NEW), nullptr);
    const x::string name(dialog.GetValue().text());
    // An IES light keeps the attenuation its module came with; the other kinds are set to "None",
    // and only the spot gets cone settings.
    if (id != ID_INSERT_IES_LIGHT) {
        emittance->SetParameterByPath(x::string("Attenuation"), x::any("None"), nullptr);
        if (id == ID_INSERT_SPOT_LIGHT) {
            emittance->SetParameterByPath(x::string("Hot Spot"), x::any(40.0f), nullptr);
            emittance->SetParameterByPath(x::string("Fall Off"), x::any(45.0f), nullptr);
        }
    }
    emittance->SetChild(x::string("./Radiance/"), Oxel::NewConstantTexture(x::shading_color(1, 1, 1)), Oxel::type_any);
    const x::transform frame = viewer ? viewer->GetInsertFrame() : x::transform();
    auto light = x::iconnector<Oxel::Light>::owning(new Oxel::Light(emittance, frame, x::shading_color(0, 0, 0), true,
                                                                    false, false, 1.0f, false, true, true, 4.0f, 0.2f));
    light->multiplier = id == ID_INSERT_IES_LIGHT ? 1.0f : 3.1415927f;
    light->SetName(name);
    // Scenes may be listed with none active, so this second test is what makes the dereference
    // below valid.
    if (GlobalKernel.ActiveScene().empty()) GlobalKernel.SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    scene.lights.push_back(light);
    // Only an empty slot is filled, so an active light stays active. The push above makes
    // lights[0] exist; in a list that already had lights it is the first of them, not the new one.
    if (scene.activeLight.empty()) scene.activeLight = scene.lights[0];
    ShowActiveSceneInViewer();
    RebuildSceneTree();
    getApp()->endWaitCursor();
    return 1;
}

// Follows the same order as the light's insertion: the dialog, the module and the object come
// first, and the scene is changed only when all three are there.
long dMainFrame::onCmdInsertCamera(FX::FXObject*, FX::FXSelector, void*) {
    if (RefuseWhileBusy(this, "Insert")) return 0;
    dEnterValue dialog(this, proposed_name(ELEM_CAMERA, active_count(false)).text());
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    const Oxel::Linker& linker = GlobalKernel.GetLinker();
    const int index = linker.FindModule(x::string("Pinhole Camera"), Oxel::type_any);
    if (index < 0) {
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                                GetLanguageString(ERROR_MODNOTEXISTS));
        return 0;
    }
    Oxel::Object* made = linker.NewObject(index);
    // The module is looked up by name under any type, so the object's class is checked here. A
    // null object fails the cast as well, and deleting null does nothing.
    auto* camera = dynamic_cast<Oxel::Camera*>(made);
    if (!camera) {
        delete made;
        return 0;
    }
    // Ownership is taken only after the cast, since the failure path above deletes the object
    // itself; camera stays a plain pointer to what the handle holds.
    const Oxel::Handle handle = Oxel::Handle::owning(made);
    getApp()->beginWaitCursor();
    if (GlobalKernel.GetList(Oxel::Kernel::scenes).empty()) onCmdNew(this, FXSEL(FX::SEL_COMMAND, ID_NEW), nullptr);
    camera->SetFrame(viewer ? viewer->GetInsertFrame() : x::transform());
    camera->SetName(x::string(dialog.GetValue().text()));
    SetCameraProjectionFromView(*camera);
    if (GlobalKernel.ActiveScene().empty()) GlobalKernel.SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    scene.cameras.push_back(handle);
    // Unlike a new light, a new camera always replaces the active one.
    scene.activeCamera = handle;
    ShowActiveSceneInViewer();
    RebuildSceneTree();
    getApp()->endWaitCursor();
    return 1;
}
