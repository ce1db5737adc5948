// The window's render command: Render > Start (through the camera and settings
// dialog), Render Now (with the dialog's last choices), Render > Stop, the camera of
// the viewer's current view and the headlight offered to an unlit scene.
#include "Interface/shell/main_window.h"

#include "Interface/common/app_state.h"
#include "Interface/shell/batch_render.h"
#include "Interface/shell/busy_refusal.h"
#include "Interface/render/camera_selection.h"
#include "Interface/render/console_window.h"
#include "Interface/common/console_log.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/scene/tools/instancing_brush.h"
#include "Interface/common/language.h"
#include "Interface/render/network_log.h"
#include "Interface/shell/commands/render_command.h"

#include "Interface/materials/workshop/material_library.h"
#include "Interface/render/render_settings.h"
#include "Interface/render/rendered_image.h"
#include "Interface/shell/workers.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/appearance/emittance.h"
#include "core/shading/light/emittance.h"
#include "engine/registry/linker.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"
#include "modules/textures/textures.h"

#include <algorithm>
#include <ctime>

namespace {

// Counts as dark when the object is not an Oxel::Emittance, when the module hands back no
// emittance, or when that emittance is black.
bool emits(const Oxel::Handle& emittance) {
    auto* module = dynamic_cast<Oxel::Emittance*>(emittance.get());
    const x::emittance* e = module ? module->GetEmittance() : nullptr;
    return e && !e->is_black();
}

// Builds the light around an emittance module looked up by name in the registry. The result is
// empty if the module is not registered or cannot be created, so callers have to test it before
// use.
x::iconnector<Oxel::Light> new_headlight(const x::transform& frame) {
    const Oxel::Linker& linker = GlobalKernel.GetLinker();
    const int index = linker.FindModule(x::string("Omni Light"), Oxel::type_any);
    Oxel::Object* object = index < 0 ? nullptr : linker.NewObject(index);
    if (!object) return x::iconnector<Oxel::Light>();
    // The owning handle takes over the raw object right away, so no later step has to delete it.
    Oxel::Handle emittance = Oxel::Handle::owning(object);
    emittance->SetParameter(x::string("Attenuation"), x::any("None"), nullptr);
    emittance->SetChild(x::string("./Radiance/"), Oxel::NewConstantTexture(x::shading_color(1, 1, 1)),
                        Oxel::type_texture);
    auto light = x::iconnector<Oxel::Light>::owning(new Oxel::Light(emittance, frame, x::shading_color(0, 0, 0), true,
                                                                    false, false, 1.0f, false, true, true, 4.0f, 0.2f));
    light->SetName(GetLanguageEntry(ELEM_HEADLIGHT));
    light->multiplier = 3.1415927f;
    return light;
}

}  // namespace

const char* const CurrentViewCameraName = "## Current View ##";

// A light qualifies when it is enabled, has a multiplier above zero and emits. Otherwise its
// subLights are searched the same way, so one qualifying light at any depth is enough. Entries
// that are not lights are skipped.
bool HasLitLights(const x::array<Oxel::Handle>& lights) {
    for (const Oxel::Handle& handle : lights) {
        auto* light = dynamic_cast<Oxel::Light*>(handle.get());
        if (!light) continue;
        if (light->enabled && light->multiplier > 0 && emits(light->emittance)) return true;
        if (HasLitLights(light->subLights)) return true;
    }
    return false;
}

// Follows the same recursive pattern as HasLitLights, but a model is judged by its emittance
// alone, with no enabled flag or multiplier involved.
bool HasEmittingModels(const x::array<Oxel::Handle>& models) {
    for (const Oxel::Handle& handle : models) {
        auto* model = dynamic_cast<Oxel::Model*>(handle.get());
        if (!model) continue;
        if (emits(model->emittance) || HasEmittingModels(model->subModels)) return true;
    }
    return false;
}

bool SceneIsLit(Oxel::Scene& scene) {
    const Oxel::GlobalSettings& sky = *scene.EditGlobalSettings();
    // The sky counts only without sky portals, with a nonzero intensity and with a type in the
    // range sky_color to physical_sky, so this test depends on the order of those enumerators. A
    // physical sky needs no colour test; the other types must not be black. A black sky_color
    // background at intensity 1, for example, falls through to the lights and models.
    if (!sky.skyPortalsPresent && sky.backgroundType >= Oxel::sky_color && sky.backgroundType <= Oxel::physical_sky &&
        sky.skyIntensity != 0 && (sky.backgroundType == Oxel::physical_sky || !sky.IsSkyBlack()))
        return true;
    return HasLitLights(scene.lights) || HasEmittingModels(scene.models);
}

// On success the scene's list and the caller's handle refer to the same light, which is how
// RemoveAddedHeadlight finds it again. On failure the scene is untouched and the handle is empty.
bool AddHeadlight(Oxel::Scene& scene, const x::transform& frame, x::iconnector<Oxel::Light>& added) {
    added = new_headlight(frame);
    if (added.empty()) return false;
    scene.lights.push_back(added);
    // The first light in the list becomes active, which is the headlight only if the list was
    // empty before.
    if (scene.activeLight.empty()) scene.activeLight = scene.lights[0];
    return true;
}

// Finds the light by its control block rather than by name or position, so another light with the
// same name stays. The handle is emptied at the end, which makes a second call return false
// without touching the scene.
bool RemoveAddedHeadlight(Oxel::Scene& scene, x::iconnector<Oxel::Light>& added) {
    if (added.empty()) return false;
    bool removed = false;
    for (std::size_t i = 0; i < scene.lights.size(); ++i)
        if (scene.lights[i].block() == added.block()) {
            scene.lights.erase(i, 1);
            removed = true;
            break;
        }
    // The active light is a separate reference; left in place, it would go on pointing to a light
    // that is no longer in the list.
    if (scene.activeLight.block() == added.block()) scene.activeLight = Oxel::Handle();
    added = x::iconnector<Oxel::Light>();
    return removed;
}

long dMainFrame::onCmdStartRender(FX::FXObject*, FX::FXSelector, void*) {
    if (RefuseWhileBusy(this, "Render > Start") || GlobalKernel.ActiveScene().empty()) return 0;
    BuildCameraList();
    // No handle of the scene is held here: once the render thread runs, it counts
    // the scene's references without atomics.
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    // BuildCameraList sets the active camera only when it adds a new one, so a scene that already
    // held the view camera can still arrive here without an active camera.
    if (scene.activeCamera.empty()) {
        GlobalKernel.GetLog().write("Warning: Active camera is null\n");
        if (!scene.cameras.empty()) scene.activeCamera = scene.cameras[0];
    }
    if (scene.activeCamera.empty()) {
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                                GetLanguageString(ERROR_NOCAMERAS));
        return 0;
    }
    dCameraSelection dialog(this);
    // With renderNow set, the dialog is constructed but not executed, and ApplySelection below
    // works from its initial state. Leaving here needs no abandon, because no headlight has been
    // added yet.
    if (!renderNow && !dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    if (!CheckSceneLights()) return 0;
    // Whatever stops the start from here on leaves the kernel's render lists and the
    // scene's lights as they were.
    auto abandon = [this] {
        RemoveHeadlight();
        ReleaseSettingsPreset();
        return 0L;
    };
    if (!dialog.ApplySelection()) return abandon();
    if (scene.activeCamera->GetModuleName() == "Animation Camera") {
        Oxel::Object* tracer = GlobalKernel.GetActiveRayTracerHandle()->get();
        x::any mode;
        // Only the threaded ray tracer in Client mode gets a fixed file name; any other setup asks
        // for one, and cancelling that question abandons the start. The type is checked before
        // get_string because the parameter value can hold other types.
        if (tracer->GetModuleName() == "Threaded Ray Tracer" &&
            tracer->GetParameter(x::string("Network Mode"), mode, nullptr) &&
            mode.get_type() == x::value_type::string && mode.get_string() == "Client") {
            animationOutputName = "tmp_client.png";
        } else {
            FX::FXString name;
            if (!AskImageFileName(name, this)) return abandon();
            animationOutputName = name.text();
        }
    }
    if (DisableModelsForMaskRender(GlobalKernel) && viewer) viewer->SetSelectionEnabled(true);
    if (console) SetConsoleLogBuffered(true);
    // No stroke runs into the render, and the brush lets go of its canvas environment
    // (handles of scene models) before the render's threads count them.
    if (instancingBrush) instancingBrush->StopInstancingBrush();
    // The viewer is locked and the tree brought in line before the thread starts:
    // the tree reads the emitters the render prepares.
    if (viewer) viewer->Lock();
    SyncSceneTree();
    // The headlight by its address: a handle made for the call would be let go
    // after the thread has started.
    if (!RayTraceThread.Restart(addedHeadlight.empty() ? nullptr : addedHeadlight.get())) {
        // Undoes the steps taken since the dialog: log buffering, viewer lock and mask render
        // changes, then the headlight and the preset through abandon. All of this comes before the
        // message box, which waits for the user.
        if (console) SetConsoleLogBuffered(false);
        if (viewer) viewer->Unlock();
        EnableModelsAfterMaskRender(GlobalKernel);
        abandon();
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                                GetLanguageString(ERROR_INITRTTHREAD));
        return 0;
    }
    renderedImage->DisableToneControls();
    if (!renderedImage->shown()) renderedImage->show(FX::PLACEMENT_DEFAULT);
    // The progress state is reset only after the thread has started, so a failed start leaves the
    // previous values alone. A FOX timeout fires once, here 2000 milliseconds from now.
    renderStartTime = std::time(nullptr);
    renderElapsedSeconds = 0;
    imageRefreshStep = 1;
    imageRefreshTicks = 0;
    networkLogTicks = 0;
    renderStarted = true;
    getApp()->addTimeout(this, ID_TIMER_RENDER_PROGRESS, 2000);
    return 1;
}

// The flag tells onCmdStartRender to skip the dialog. It has to be cleared after the call,
// whatever the result, or the next Render > Start would skip the dialog too.
long dMainFrame::onCmdRenderNow(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    renderNow = true;
    const long result = onCmdStartRender(sender, selector, data);
    renderNow = false;
    return result;
}

long dMainFrame::onCmdStopRender(FX::FXObject*, FX::FXSelector, void*) {
    if (!RayTraceThread.Running()) return 0;
    // The relaxed store makes the change of the flag atomic but orders no other memory access, so
    // no other data may be handed to the render thread through it.
    keepRendering.store(false, std::memory_order_relaxed);
    StopActiveRayTracer();
    return 1;
}

long dMainFrame::onCmdPauseRender(FX::FXObject*, FX::FXSelector, void*) {
    // Pausing is refused during a batch as well as when no render thread is running.
    if (!RayTraceThread.Running() || batchMode) return 0;
    return PauseActiveRayTracer() ? 1 : 0;
}

long dMainFrame::onCmdRenderSettings(FX::FXObject*, FX::FXSelector, void*) {
    // The dialog writes into modules that a render, load or script thread reads.
    if (RefuseWhileBusy(this, "Render > Setup") || !dRenderSettings::CheckStandardModules(this, GlobalKernel)) return 0;
    bool accepted = false;
    {
        // The inner scope destroys the dialog before the viewer is given the scene again.
        dRenderSettings dialog(this, GlobalKernel);
        accepted = dialog.execute(FX::PLACEMENT_CURSOR) != 0;
    }
    if (accepted) ShowActiveSceneInViewer();
    return accepted ? 1 : 0;
}

// Enables the sending widget while the render thread runs and disables it otherwise, by sending
// the widget FOX's own enable or disable command.
long dMainFrame::onUpdRenderRunning(FX::FXObject* sender, FX::FXSelector, void*) {
    const bool running = RayTraceThread.Running();
    sender->handle(this, FXSEL(FX::SEL_COMMAND, running ? FX::FXWindow::ID_ENABLE : FX::FXWindow::ID_DISABLE), nullptr);
    return 1;
}

// Keeps one camera in the scene that matches the viewer's current view. It is recognised by its
// exact name, so later calls update the same camera instead of adding more. The result is false
// only when a new camera is needed and cannot be created.
bool dMainFrame::BuildCameraList() {
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    const x::transform frame = viewer ? viewer->view_frame : x::transform();
    x::iconnector<Oxel::Camera> camera;
    for (const Oxel::Handle& handle : scene.cameras) {
        const x::string* name = handle.empty() ? nullptr : handle->GetNameRefConst();
        if (name && *name == CurrentViewCameraName) {
            camera = x::iconnector<Oxel::Camera>::from_block(handle.block());
            break;
        }
    }
    if (camera.empty()) {
        const Oxel::Linker& linker = GlobalKernel.GetLinker();
        const int index = linker.FindModule(x::string("Pinhole Camera"), Oxel::type_any);
        Oxel::Object* object = index < 0 ? nullptr : linker.NewObject(index);
        // A dynamic_cast of null gives null, so this one test covers an unregistered module, a
        // failed creation and an object that is not a camera. Deleting a null pointer does
        // nothing.
        if (!dynamic_cast<Oxel::Camera*>(object)) {
            delete object;
            FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                                    GetLanguageString(ERROR_MODNOTEXISTS));
            return false;
        }
        camera = x::iconnector<Oxel::Camera>::owning(static_cast<Oxel::Camera*>(object));
        camera->SetName(x::string(CurrentViewCameraName));
        scene.cameras.push_back(camera);
        if (scene.activeCamera.empty()) scene.activeCamera = scene.cameras[0];
        // The viewer and the tree both get the index of the camera just appended, so these calls
        // have to follow the push_back. With three cameras before, the new one has index 3.
        if (viewer) viewer->AddCameraObject(scene.cameras.size() - 1);
        AppendCameraItem(static_cast<int>(scene.cameras.size() - 1));
    }
    // Runs for a found camera as well as a new one, so the camera follows the view on each call.
    camera->SetFrame(frame);
    SetCameraProjectionFromView(*camera);
    return true;
}

void dMainFrame::SetCameraProjectionFromView(Oxel::Object& camera) {
    if (!viewer) return;
    if (viewer->projection == 1) {
        camera.SetParameter(x::string("Projection"), x::any("Parallel"), nullptr);
        // Takes the larger of the horizontal extent and the vertical one scaled by the film
        // aspect. With extent_y 2, film_aspect 1.5 and extent_x 4, the candidates are 3 and 4, and
        // the area is 4.
        const float area = std::max(viewer->extent_y * viewer->film_aspect, viewer->extent_x);
        camera.SetParameter(x::string("View Area"), x::any(area), nullptr);
    } else {
        camera.SetParameter(x::string("Projection"), x::any("Planar"), nullptr);
        // A negative focal_ratio means that focal_factor applies instead. Since the film height is
        // fixed at 25 mm, the ratio alone sets the field of view: 1.4 gives a focal length of 35
        // mm.
        const float ratio = viewer->focal_ratio < 0 ? viewer->focal_factor : viewer->focal_ratio;
        camera.SetParameter(x::string("Focal Length (mm)"), x::any(25.0f * ratio), nullptr);
        camera.SetParameter(x::string("Film Height (mm)"), x::any(25.0f), nullptr);
    }
}

// Returns whether the render may go on. A lit scene passes without a question; for an unlit one,
// Cancel stops the start, No renders it as it is, and Yes adds a headlight that addedHeadlight
// remembers for RemoveHeadlight.
bool dMainFrame::CheckSceneLights() {
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    if (SceneIsLit(scene)) return true;
    const FX::FXuint answer =
        FX::FXMessageBox::question(this, FX::MBOX_YES_NO_CANCEL, GetLanguageString(INFO_ADDHLIGHT), "%s",
                                   GetLanguageString(INFO_ADDHLIGHTEXT));
    if (answer == FX::MBOX_CLICKED_CANCEL) return false;
    if (answer != FX::MBOX_CLICKED_YES) return true;
    // The headlight takes the active camera's frame, or a default transform if the active object
    // is not an Oxel::Camera.
    auto* camera = dynamic_cast<Oxel::Camera*>(scene.activeCamera.get());
    const x::transform frame = camera ? camera->GetFrameConst() : x::transform();
    if (!AddHeadlight(scene, frame, addedHeadlight)) {
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                                GetLanguageString(ERROR_MODNOTEXISTS));
        return false;
    }
    return true;
}

bool dMainFrame::RemoveHeadlight() {
    // Without an active scene there is no list to remove the light from, so only the window's own
    // handle is let go.
    if (GlobalKernel.ActiveScene().empty()) {
        addedHeadlight = x::iconnector<Oxel::Light>();
        return false;
    }
    return RemoveAddedHeadlight(*GlobalKernel.ActiveScene().get(), addedHeadlight);
}

void dMainFrame::BuildRenderMenus() {
    renderMenu = new FX::FXMenuPane(this);
    new FX::FXMenuCommand(renderMenu, GetLanguageString(MENU_START), nullptr, this, ID_START_RENDER);
    new FX::FXMenuCommand(renderMenu, GetLanguageString(MENU_RENDERNOW), nullptr, this, ID_RENDER_NOW);
    new FX::FXMenuCommand(renderMenu, GetLanguageString(MENU_SETUP), nullptr, this, ID_RENDER_SETTINGS);
    new FX::FXMenuSeparator(renderMenu);
    new FX::FXMenuCommand(renderMenu, GetLanguageString(MENU_STOP), nullptr, this, ID_STOP_RENDER);
    new FX::FXMenuCommand(renderMenu, GetLanguageString(MENU_PAUSE), nullptr, this, ID_PAUSE_RENDER);
    new FX::FXMenuTitle(menuBar, GetLanguageString(MENU_RENDER), nullptr, renderMenu);

    // The library window has to exist before the Window menu is filled, because its menu entry
    // takes the pointer as its target.
    materialLibrary = new dMaterialLibrary(this, viewer, *this);
    windowMenu = new FX::FXMenuPane(this);
    // These entries send ID_TOGGLESHOWN straight to their windows, without a handler in this
    // class. The pointers are read now, so the image, console and network windows must be created
    // before this method runs.
    new FX::FXMenuCheck(windowMenu, GetLanguageString(WND_IMAGE), renderedImage, FX::FXWindow::ID_TOGGLESHOWN);
    new FX::FXMenuCheck(windowMenu, GetLanguageString(WND_CONSOLE), console, FX::FXWindow::ID_TOGGLESHOWN);
    new FX::FXMenuCheck(windowMenu, GetLanguageString(WND_NETWORK), networkLog, FX::FXWindow::ID_TOGGLESHOWN);
    new FX::FXMenuCheck(windowMenu, GetLanguageString(469), materialLibrary, FX::FXWindow::ID_TOGGLESHOWN);
    new FX::FXMenuTitle(menuBar, GetLanguageString(MENU_WINDOW), nullptr, windowMenu);
}
