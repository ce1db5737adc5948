/*
 * Builds the main window and runs its long jobs, opening or merging a scene, running a script and
 * rendering, on worker threads that the GUI thread follows by timers. Each job begins by showing
 * progress and buffering the console log, rearms a one-shot timer while its thread runs, then
 * joins the thread before touching the results. A load works on LoadKernel, a copy of
 * GlobalKernel, and an open puts that copy in place after success. The same class serves batch
 * runs, where the constructor stops early and most child windows do not exist, so members are
 * tested before use. Small host classes give dialogs, launchers and batch steps a narrow view of
 * the window.
 */
#include "Interface/shell/main_window.h"

#include "Interface/scene/advanced_options.h"
#include "Interface/render/animation_shell.h"
#include "Interface/common/app_state.h"
#include "Interface/shell/batch_render.h"
#include "Interface/shell/busy_refusal.h"
#include "Interface/render/camera_selection.h"
#include "Interface/scene/sun_sky/city_locations.h"
#include "Interface/common/console_log.h"
#include "Interface/shell/crash_guard.h"
#include "Interface/render/console_window.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/scene/tools/bitmap_coordinates.h"
#include "Interface/materials/bitmap_selection.h"
#include "Interface/scene/tools/instancing_brush.h"
#include "Interface/materials/workshop/material_library.h"
#include "Interface/common/language.h"
#include "Interface/shell/launchers.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/render/network_log.h"
#include "Interface/scene/open_settings.h"
#include "Interface/render/rendered_image.h"
#include "Interface/render/render_progress.h"
#include "Interface/scene/scene_settings.h"
#include "Interface/common/settings_file.h"
#include "Interface/shell/startup_rules.h"
#include "Interface/scene/sun_sky/sun_sky_wizard.h"
#include "Interface/render/tone_mapping.h"
#include "Interface/scene/walkthrough/walkthrough_dialog.h"
#include "Interface/scene/walkthrough/walkthrough.h"
#include "Interface/common/window_places.h"
#include "Interface/shell/window_stacking.h"
#include "Interface/shell/workers.h"
#include "engine/registry/process.h"
#include "engine/render/animation_frames.h"
#include "engine/render/network_render.h"
#include "engine/scene/scene.h"
#include "core/kinds/io/modeller.h"
#include "engine/startup/startup.h"
#include "viewer/drawing/texture_cache.h"

#include <fx3d.h>
#include <fxkeys.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// FOX sends a message to the first map entry that fits its type and identifier, looking in the
// derived class before the base. If the window's identifiers began below ID_LAST, its entries
// would catch messages meant for the toolkit's own window code.
static_assert(int(dMainFrame::ID_NEW) >= int(FX::FXMainWindow::ID_LAST), "the window's own identifiers follow the toolkit's");

FX::FXApp* MainApplication = nullptr;
dMainFrame* MainWindow = nullptr;
FX::FXString sceneTitle = "Quarimond 2008 Tarn Edition";
// The title the window falls back to. Loading and rendering show passing titles through setTitle
// alone, without storing them here, so that setTitle(windowTitle) is enough to bring the right one
// back at their end.
FX::FXString windowTitle = "Quarimond 2008 Tarn Edition";

namespace {

const char* const settings_section = "Settings";

// The icon's bytes are compiled into the program, so the crash box needs no file at a moment when
// little can be relied on.
const unsigned char crash_icon_gif[] = {
#include "Interface/shell/crash_icon.inc"
};

// The file name without folder and extension.
FX::FXString short_name(const char* file) { return FX::FXPath::title(FX::FXString(file)); }

// Points every registered module's kernel hook at the kernel.
void bind_modules(Oxel::Kernel& kernel) { GlobalKernel.GetLinkerHandle()->SetKernelByName("", 28, &kernel); }

// Declared apart from its body to carry the printf attribute, which lets the compiler check the
// arguments against the pattern at each call.
FX::FXString format(const char* pattern, ...) FX_PRINTF(1, 2);
FX::FXString format(const char* pattern, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, pattern);
    // vsnprintf keeps to the buffer: at most 511 characters and the terminator are stored, and a
    // longer title, from a long scene name for instance, is cut at the end.
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return FX::FXString(text);
}

// GetActiveSceneHandle gives a pointer to the connector, which may itself be empty, and so may the
// scene's camera. The tests run in that order because each one makes the next dereference valid.
bool ActiveCameraIsAnimation() {
    x::iconnector<Oxel::Scene>* scene = GlobalKernel.GetActiveSceneHandle();
    return !scene->empty() && !(*scene)->activeCamera.empty() &&
           (*scene)->activeCamera->GetModuleName() == "Animation Camera";
}

// Wakes the GUI thread when the render thread ends. The signal goes with the window,
// while a render thread may outlive it at the program's end: the lock keeps the two
// apart.
std::mutex renderEndedLock;
// Read and changed under renderEndedLock: create() makes it, the destructor takes it out, and the
// render thread reads it in WakeOnRenderEnd. Null means that there is no window to wake.
FX::FXGUISignal* renderEndedSignal = nullptr;

void WakeOnRenderEnd() {
    // The lock is held through signal() and not just for the test. The destructor has to get the
    // same lock before it can take the pointer out, so the object cannot be deleted in the middle
    // of this call.
    std::lock_guard<std::mutex> hold(renderEndedLock);
    if (renderEndedSignal) renderEndedSignal->signal();
}

// The batch steps' view of the main window.
class MainWindowBatch : public BatchWindow {
public:
    // Holds nothing but the window reference, so a new one can be made for each batch tick without
    // losing anything between ticks.
    explicit MainWindowBatch(dMainFrame& window) : window_(window) {}
    // false asks for an open and not a merge; true makes a failed thread start quiet, since no
    // user is there to close an error box.
    bool StartLoading(const x::string& file) override { return window_.StartLoading(file.c_str(), false, true); }
    bool LoadInProgress() override { return loadInProgress; }
    bool LoadSucceeded() override { return window_.lastOpenSucceeded; }
    bool StartRender() override {
        // Buffering goes on before the thread starts, so that the render's first lines already
        // find it on. When Restart fails it must be taken back here, as the progress handler that
        // normally ends it will not run.
        if (window_.console) SetConsoleLogBuffered(true);
        if (!RayTraceThread.Restart()) {
            if (window_.console) SetConsoleLogBuffered(false);
            return false;
        }
        window_.renderedImage->show(FX::PLACEMENT_DEFAULT);
        // Stays set beyond the end of the thread, until onTimeoutRenderProgress has joined it and
        // finished the work that follows. RenderInProgress answers by this flag, so the batch does
        // not take its next step on a half-finished render.
        renderStarted = true;
        window_.getApp()->addTimeout(&window_, dMainFrame::ID_TIMER_RENDER_PROGRESS, 2000);
        return true;
    }
    bool RenderInProgress() override { return renderStarted; }
    bool RenderFailed() override { return RayTraceThread.renderFailed.load(std::memory_order_relaxed); }
    bool FramesSaved() override { return !RayTraceThread.framesNotSaved.load(std::memory_order_relaxed); }
    bool SaveImage(const x::string& file) override {
        return GlobalKernel.SaveImage(file, Oxel::RenderImage, ToneMapColor,
                                      DisplayToneState.reconstructionFilter.load(std::memory_order_relaxed));
    }
    void Finish() override { window_.renderedImage->hide(); }

private:
    dMainFrame& window_;
};

}  // namespace

// FXMAPFUNCS entries cover a whole range of identifiers, both ends included. The order of the
// identifiers in the class therefore matters: one inserted between ID_INSERT_OMNI_LIGHT and
// ID_INSERT_PROJECTOR_LIGHT, for example, would go to onCmdInsertLight. The entries with
// identifier 0 serve messages the toolkit sends to the window itself, such as its close button and
// key presses.
FXDEFMAP(dMainFrame) dMainFrameMap[] = {
    FXMAPFUNC(FX::SEL_CLOSE, 0, dMainFrame::onCmdQuit),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_QUIT, dMainFrame::onCmdQuit),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_NEW, dMainFrame::onCmdNew),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_OPEN, dMainFrame::onCmdOpen),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_MERGE, dMainFrame::onCmdMerge),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_SAVE_SCENE, dMainFrame::onCmdSaveScene),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_RUN_SCRIPT, dMainFrame::onCmdRunScript),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMainFrame::ID_TIMER_MERGE_PROGRESS, dMainFrame::onTimeoutMergeProgress),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_SCENE_TREE, dMainFrame::onCmdSceneTree),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_SCENE_SETTINGS, dMainFrame::onCmdSceneSettings),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_SUN_AND_SKY, dMainFrame::onCmdSunAndSky),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_ADVANCED_SETTINGS, dMainFrame::onCmdAdvancedSettings),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_INSTANCING_BRUSH, dMainFrame::onCmdInstancingBrush),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_BITMAP_COORDINATES, dMainFrame::onCmdBitmapCoordinates),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_WALKTHROUGH_ANIMATION, dMainFrame::onCmdWalkthroughAnimation),
    FXMAPFUNC(FX::SEL_RIGHTBUTTONPRESS, dMainFrame::ID_SCENE_TREE, dMainFrame::onRightBtnPressSceneTree),
    FXMAPFUNC(FX::SEL_DOUBLECLICKED, dMainFrame::ID_SCENE_TREE, dMainFrame::onDblClickSceneTree),
    FXMAPFUNCS(FX::SEL_COMMAND, dMainFrame::ID_CENTER_IN_VIEW, dMainFrame::ID_FIT_IN_VIEW, dMainFrame::onCmdCenterInView),
    FXMAPFUNCS(FX::SEL_COMMAND, dMainFrame::ID_SHOW_ITEMS, dMainFrame::ID_HIDE_ITEMS, dMainFrame::onCmdShowItems),
    FXMAPFUNCS(FX::SEL_COMMAND, dMainFrame::ID_SELECT_ITEMS, dMainFrame::ID_UNSELECT_ITEMS, dMainFrame::onCmdSelectItems),
    FXMAPFUNCS(FX::SEL_COMMAND, dMainFrame::ID_ENABLE_ITEMS, dMainFrame::ID_DISABLE_ITEMS, dMainFrame::onCmdEnableItems),
    FXMAPFUNCS(FX::SEL_COMMAND, dMainFrame::ID_SORT_MODELS, dMainFrame::ID_SORT_CAMERAS, dMainFrame::onCmdSortItems),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_ADD_INSTANCE, dMainFrame::onCmdAddInstance),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_GOTO_FOLLOW, dMainFrame::onCmdGoToFollow),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_DELETE_ITEMS, dMainFrame::onCmdDeleteItems),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_RENAME_ITEM, dMainFrame::onCmdRenameItem),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_EDIT_MATERIAL, dMainFrame::onCmdEditMaterial),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_SET_SMOOTHING, dMainFrame::onCmdSetSmoothing),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_SET_ITEM_COLOR, dMainFrame::onCmdSetItemColor),
    FXMAPFUNCS(FX::SEL_COMMAND, dMainFrame::ID_OUTLINE_NONE, dMainFrame::ID_OUTLINE_STRONG, dMainFrame::onCmdOutline),
    FXMAPFUNCS(FX::SEL_COMMAND, dMainFrame::ID_BEVEL_NONE, dMainFrame::ID_BEVEL_STRONG, dMainFrame::onCmdBevel),
    FXMAPFUNCS(FX::SEL_COMMAND, dMainFrame::ID_LOOP_SUBDIVISION, dMainFrame::ID_VERTEX_WELDING,
               dMainFrame::onCmdMeshOperation),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_EDIT_LIGHT, dMainFrame::onCmdEditLight),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_EDIT_CAMERA, dMainFrame::onCmdEditCamera),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_GROUP_MODELS, dMainFrame::onCmdGroupModels),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_UNGROUP_MODELS, dMainFrame::onCmdUngroupModels),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_GROUP_LIGHTS, dMainFrame::onCmdGroupLights),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_UNGROUP_LIGHTS, dMainFrame::onCmdUngroupLights),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_SET_ACTIVE_CAMERA, dMainFrame::onCmdSetActiveCamera),
    FXMAPFUNC(FX::SEL_UPDATE, dMainFrame::ID_SET_ACTIVE_CAMERA, dMainFrame::onUpdSetActiveCamera),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_RENAME_SCENE, dMainFrame::onCmdRenameScene),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_CLEAN_UP, dMainFrame::onCmdCleanUp),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_INSERT_CAMERA, dMainFrame::onCmdInsertCamera),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_APPLY_LIBRARY_MATERIAL, dMainFrame::onCmdApplyLibraryMaterial),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_INSERT_LIBRARY_ITEM, dMainFrame::onCmdInsertLibraryItem),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_CHOOSE_LIBRARY, dMainFrame::onCmdChooseLibrary),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_ADD_TO_LIBRARY, dMainFrame::onCmdAddToLibrary),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_RELOAD_LIBRARY, dMainFrame::onCmdReloadLibrary),
    FXMAPFUNC(FX::SEL_DOUBLECLICKED, dMainFrame::ID_MATERIAL_ICONS, dMainFrame::onDblClickMaterialIcon),
    FXMAPFUNCS(FX::SEL_COMMAND, dMainFrame::ID_INSERT_OMNI_LIGHT, dMainFrame::ID_INSERT_PROJECTOR_LIGHT,
               dMainFrame::onCmdInsertLight),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_START_RENDER, dMainFrame::onCmdStartRender),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_RENDER_NOW, dMainFrame::onCmdRenderNow),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_STOP_RENDER, dMainFrame::onCmdStopRender),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_PAUSE_RENDER, dMainFrame::onCmdPauseRender),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_RENDER_SETTINGS, dMainFrame::onCmdRenderSettings),
    FXMAPFUNCS(FX::SEL_UPDATE, dMainFrame::ID_STOP_RENDER, dMainFrame::ID_PAUSE_RENDER, dMainFrame::onUpdRenderRunning),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMainFrame::ID_TIMER_RENDER_PROGRESS, dMainFrame::onTimeoutRenderProgress),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMainFrame::ID_TIMER_OPEN_PROGRESS, dMainFrame::onTimeoutOpenProgress),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMainFrame::ID_TIMER_SCRIPT_PROGRESS, dMainFrame::onTimeoutScriptProgress),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMainFrame::ID_TIMER_COMMAND_LINE_RENDER, dMainFrame::onTimeoutCommandLineRender),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMainFrame::ID_TIMER_WALKTHROUGH_PLAYBACK, dMainFrame::onTimeoutWalkthroughPlayback),
    FXMAPFUNC(FX::SEL_KEYPRESS, 0, dMainFrame::onKeyPress),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMainFrame::ID_TIMER_SCENE_TREE_OWED, dMainFrame::onTimeoutSceneTreeOwed),
    FXMAPFUNC(FX::SEL_IO_READ, dMainFrame::ID_RENDER_ENDED, dMainFrame::onRenderEnded),
};

FXIMPLEMENT(dMainFrame, FX::FXMainWindow, dMainFrameMap, ARRAYNUMBER(dMainFrameMap))

dMainFrame::dMainFrame(FX::FXApp* application)
    : FX::FXMainWindow(application, windowTitle, nullptr, nullptr, FX::DECOR_ALL, 0, 0, 800, 600) {
    // The console first: its log becomes GlobalLog before the engine starts.
    if (!batchMode) console = new dConsole(this);
    renderedImage = new dRenderedImage(this, *this);
    progressDialog = new FX::FXProgressDialog(this, windowTitle, FX::FXString::null,
                                              FX::PROGRESSDIALOG_NORMAL | FX::PROGRESSDIALOG_CANCEL);
    // With a total of 100, the handlers can pass their progress as a plain percentage.
    progressDialog->setTotal(100);
    // A batch run has just the rendered image and the progress dialog. The console, viewer, menus
    // and small view are not made, which is why the shared load and render paths test those
    // pointers before using them.
    if (batchMode) return;

    // The one tip window of the program: every button's and field's tip shows in it.
    toolTip = new FX::FXToolTip(getApp());
    networkLog = new dNetworkLog(this);
    menuBar = new FX::FXMenuBar(this, FX::LAYOUT_SIDE_TOP | FX::LAYOUT_FILL_X);
    FX::FXToolBar* tools = new FX::FXToolBar(this, FX::LAYOUT_SIDE_TOP | FX::LAYOUT_FILL_X);
    // The button's target is the rendered image window itself and the message the toolkit's own
    // ID_TOGGLESHOWN, so showing and hiding need no handler in this class. The console button
    // works in the same way.
    new FX::FXButton(tools, GetLanguageString(WND_IMAGE), nullptr, renderedImage, FX::FXWindow::ID_TOGGLESHOWN,
                     FX::BUTTON_TOOLBAR | FX::FRAME_RAISED);
    new FX::FXButton(tools, GetLanguageString(WND_CONSOLE), nullptr, console, FX::FXWindow::ID_TOGGLESHOWN,
                     FX::BUTTON_TOOLBAR | FX::FRAME_RAISED);
    statusLine = new FX::FXStatusBar(this, FX::LAYOUT_SIDE_BOTTOM | FX::LAYOUT_FILL_X);

    // The scene tree and the small render view on the left, the viewer beside them.
    splitter = new FX::FXSplitter(this, FX::SPLITTER_HORIZONTAL | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
    FX::FXVerticalFrame* left = new FX::FXVerticalFrame(splitter, FX::LAYOUT_FILL_Y | FX::LAYOUT_FIX_WIDTH, 0, 0,
                                                        230, 0, 0, 0, 0, 0, 0, 0);
    FX::FXVerticalFrame* treeFrame =
        new FX::FXVerticalFrame(left, FX::FRAME_SUNKEN | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0);
    sceneTree = new FX::FXTreeList(treeFrame, this, ID_SCENE_TREE,
                                   FX::TREELIST_EXTENDEDSELECT | FX::TREELIST_SHOWS_LINES | FX::TREELIST_SHOWS_BOXES |
                                       FX::TREELIST_ROOT_BOXES | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
    // IMAGE_OWNED with no pixels given makes the image allocate its own 200 x 200 buffer, which
    // fill() and the progress updates write to. The same 200 x 200 is passed to
    // dRenderedImage::UpdateProgress, so a new size has to be changed in those calls and in the
    // frame as well.
    smallRenderImage = new FX::FXImage(getApp(), nullptr, FX::IMAGE_OWNED | FX::IMAGE_NEAREST | FX::IMAGE_OPAQUE,
                                       200, 200);
    smallRenderImage->fill(FXRGB(0, 0, 0));
    smallRenderView = new FX::FXImageFrame(left, smallRenderImage, FX::FRAME_SUNKEN | FX::LAYOUT_CENTER_X |
                                                                       FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT,
                                           0, 0, 204, 204);
    FX::FXHorizontalFrame* viewFrame = new FX::FXHorizontalFrame(
        splitter, FX::FRAME_SUNKEN | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0);
    // The canvas draws through this visual but does not own it, so the visual has to outlive the
    // viewer; the destructor frees them in that order.
    glVisual = new FX::FXGLVisual(getApp(), FX::VISUAL_DOUBLEBUFFER);
    viewer = new GLQViewer(viewFrame, glVisual, *this, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
    // The material browser on the right: the active library's materials, read again
    // from its folder by Reload.
    FX::FXVerticalFrame* browser = new FX::FXVerticalFrame(
        viewFrame, FX::LAYOUT_RIGHT | FX::LAYOUT_FILL_Y | FX::LAYOUT_FIX_WIDTH, 0, 0, 84, 0, 0, 0, 0, 0, 0, 0);
    new FX::FXButton(browser, "Reload", nullptr, this, ID_RELOAD_LIBRARY, FX::BUTTON_NORMAL | FX::LAYOUT_FILL_X);
    FX::FXVerticalFrame* iconFrame =
        new FX::FXVerticalFrame(browser, FX::FRAME_SUNKEN | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0);
    materialIcons = new FX::FXIconList(iconFrame, this, ID_MATERIAL_ICONS,
                                       FX::ICONLIST_BIG_ICONS | FX::ICONLIST_BROWSESELECT |
                                           FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
    // Called after menuBar and viewer exist: the menu titles are children of the bar, and the View
    // entries take the viewer as their target. The order of the calls is also the order of the
    // titles on the bar, with File, Edit and View first, then Insert and Settings.
    BuildMenus();
    BuildSettingsMenu();
    BuildToolsMenu();
    BuildRenderMenus();
    BuildIcons();
}

dMainFrame::~dMainFrame() {
    FX::FXGUISignal* signal = nullptr;
    {
        std::lock_guard<std::mutex> hold(renderEndedLock);
        // Once the pointer is swapped out under the lock, a render thread that ends later finds
        // null and does nothing. The object itself is deleted after the lock is released, when no
        // other thread can reach it any more.
        std::swap(signal, renderEndedSignal);
    }
    delete signal;
    CloseLibraryPopup();
    getApp()->removeTimeout(this, ID_TIMER_RENDER_PROGRESS);
    getApp()->removeTimeout(this, ID_TIMER_OPEN_PROGRESS);
    getApp()->removeTimeout(this, ID_TIMER_MERGE_PROGRESS);
    getApp()->removeTimeout(this, ID_TIMER_SCRIPT_PROGRESS);
    getApp()->removeTimeout(this, ID_TIMER_COMMAND_LINE_RENDER);
    getApp()->removeTimeout(this, ID_TIMER_SCENE_TREE_OWED);
    delete instancingBrush;
    delete bitmapCoordinates;
    delete materialLibrary;
    // The frame is a child window and is destroyed later, by the base class. It must forget the
    // image first, or it would be left with a pointer to freed memory.
    if (smallRenderView) smallRenderView->setImage(nullptr);
    delete smallRenderImage;
    // Does nothing when main has already released the viewer, because ReleaseViewer leaves the
    // pointer null. It has to come before glVisual is deleted, since the canvas still refers to
    // that visual.
    ReleaseViewer();
    delete glVisual;
    for (FX::FXIcon*& icon : icons) {
        delete icon;
        icon = nullptr;
    }
    // Menu panes are popup shells of the toolkit, which belong to the root window and not to this
    // one. The base destructor frees the window's children and would leave them behind, so they
    // are deleted one by one.
    delete fileMenu;
    delete viewMenu;
    delete mouseMenu;
    delete renderMenu;
    delete windowMenu;
    delete editMenu;
    delete settingsMenu;
    // The library cascades' panes are shells of their own, not the menu's children.
    if (insertModelsCascade) DeleteLibraryPane(insertModelsCascade);
    // Each pane is reached through its cascade entry, so both are freed while insertMenu, which
    // the entries were added to, is still alive.
    if (insertGlobalsCascade) DeleteLibraryPane(insertGlobalsCascade);
    delete insertMenu;
    delete toolsMenu;
    DeleteSceneTreeMenu();
    delete toolTip;
}

// The constructor makes the toolkit's objects; this makes their counterparts on the display and
// then starts the engine. The steps build on each other: the place is set before the window is
// made, the program's folder is settled before the kernel reads its settings from there, and the
// kernel is up before its scene is shown.
void dMainFrame::create() {
    // The window is made at its place and size (a canvas made at one size and
    // resized at once may keep showing the first size's picture).
    const int screenW = getRoot()->getWidth(), screenH = getRoot()->getHeight();
    const WindowPlaces first = FirstStartPlaces(screenW, screenH);
    ScreenRectangle main = first.main;
    // keptMain remembers whether the user's own place was found. It matters again further down,
    // where a console without a stored place is set beside the user's main window and not where a
    // first start would put it.
    const bool keptMain = !batchMode && ReadPlace(getApp()->reg().readStringEntry(settings_section, "Main Window Place", ""),
                                                  screenW, screenH, 400, 300, main);
    if (!batchMode) position(main.x, main.y, main.w, main.h);
    FX::FXMainWindow::create();
    // The tip window is the application's, not the main window's child.
    if (toolTip) toolTip->create();
    if (instancingBrush) instancingBrush->create();
    if (bitmapCoordinates) bitmapCoordinates->create();
    if (materialLibrary) materialLibrary->create();
    if (smallRenderImage) smallRenderImage->create();
    {
        std::lock_guard<std::mutex> hold(renderEndedLock);
        // Made here and not in the constructor, because the signal belongs to the running
        // application's event loop. The test keeps a repeated create() from replacing, and so
        // leaking, a signal that already exists.
        if (!renderEndedSignal) renderEndedSignal = new FX::FXGUISignal(getApp(), this, ID_RENDER_ENDED);
    }
    // Set after the signal exists, so that a render ending from now on wakes the GUI thread at
    // once. Without the wake-up the end would be noticed at the next progress tick, up to two
    // seconds later.
    RayTraceThread.ended = WakeOnRenderEnd;

    // The first file dialog starts where the user started the program.
    const std::string started = startDirectory.empty() ? CurrentDirectory() : startDirectory;
    // The executable's own folder, never argv[0], which is a bare name when the
    // program was found through PATH.
    std::string folder = ExecutableFolder();
    // Moves the process into the program's folder, and keeps the present directory when that
    // folder is unknown or cannot be entered. Either way programFolder ends up as the current
    // directory. A relative path means something else after this line, so the user's starting
    // folder has to be taken above it, and main makes the command line's paths absolute before the
    // window is created.
    if (folder.empty() || folder == ".") folder = CurrentDirectory();
    else if (::chdir(folder.c_str()) != 0) folder = CurrentDirectory();
    programFolder = folder.c_str();
    if (lastFolder.empty()) lastFolder = FirstFileFolder(started, folder).c_str();
    // The bitmap picker's Browse starts there too until it has a folder of its own.
    if (dBitmapSelection::lastFolder.empty()) dBitmapSelection::lastFolder = lastFolder;
    // Progressive renders save their running image as they go: into the user's own
    // folder, never the program's.
    Oxel::SetRunningImageDirectory(UserWorkFolder(std::getenv("HOME")).c_str());

    // From here the stored settings are read, each with the value for a first start as its
    // default. Most of them are written back by onCmdQuit under the same names, so a renamed key
    // has to be changed in both places or the user's choice is lost at every start.
    FX::FXRegistry& registry = getApp()->reg();
    animationShell = registry.readStringEntry(settings_section, "Animation Shell", "");
    showRenderSmallView = true;
    if (batchMode) batchWindowTitles = true;
    // Nobody watches a batch run: a client whose server never answers gives up after
    // the setting's seconds (0 waits for ever, as the window does).
    if (batchMode) {
        const int wait = registry.readIntEntry(settings_section, "Batch Network Wait",
                                               int(Oxel::network::default_batch_subscription_wait_s));
        // A negative entry cannot be a number of seconds and falls back to the default, while 0 is
        // kept as it is. A stored -5 gives default_batch_subscription_wait_s; a stored 0 gives 0,
        // the endless wait.
        Oxel::network::subscription_wait_s =
            wait >= 0 ? unsigned(wait) : Oxel::network::default_batch_subscription_wait_s;
    }
    // Any positive number counts as on and a missing entry as 1. onCmdQuit writes plain 1 or 0.
    applyDefaultGammaCorrection = registry.readIntEntry(settings_section, "Apply Default Gamma Correction", 1) > 0;
    // Quitting stores the render priority: the next start renders at the one chosen.
    Oxel::SetRenderPriority(registry.readIntEntry(settings_section, "Render Priority", -2));
    // The material editor's options, preview size and preview scene.
    dMaterialEditor::ApplyToSameNameMaterials = registry.readIntEntry(settings_section, "Apply to Same Name Materials", 0) > 0;
    dMaterialEditor::CopyBitmapsToLibraries = registry.readIntEntry(settings_section, "Copy Texture Maps to Libraries", 1) > 0;
    dMaterialEditor::SmallPreviewIcons = registry.readIntEntry(settings_section, "Use Small Preview Icons", 1) > 0;
    dMaterialEditor::ModelShapeInPreview = registry.readIntEntry(settings_section, "Use Model Shape in Preview", 0) > 0;
    // The two sizes are kept in one text, width and height joined by an x, and the parser fills
    // both variables from it.
    ParsePreviewResolution(registry.readStringEntry(settings_section, "Material Preview Resolution", "96x96"),
                           dMaterialEditor::PreviewWidth, dMaterialEditor::PreviewHeight);
    dMaterialEditor::MaterialEditorSceneName =
        registry.readStringEntry(settings_section, "Material Editor Scene", "standard/standard");
    currentViewGuard = true;

    char banner[160];
    std::snprintf(banner, sizeof banner,
                  "This program uses the FOX Toolkit, http://www.fox-toolkit.org - a C++ toolkit for graphical "
                  "user interfaces (Version %d.%d.%d)\n",
                  FX::fxversion[0], FX::fxversion[1], FX::fxversion[2]);
    // The banner and the folder are handed over before InitializeApplicationKernel, so that they
    // are already set when the engine starts. The console was made in the constructor, so it
    // exists for what the start writes to the log.
    Oxel::SetToolkitBannerLine(banner);
    Oxel::SetApplicationDirectory(programFolder);
    Oxel::InitializeApplicationKernel(GlobalKernel, programFolder + "/Quarimond.ini");
    ReadLocationsFile();

    if (!batchMode) {
        // OpenGL calls need a current context, and the canvas has one only after
        // FXMainWindow::create() above. When the context cannot be made current the texture units
        // are left out and the start goes on.
        if (viewer && viewer->makeCurrent()) {
            Oxel::GLTextureCache::Instance().CreateUnits(1);
            viewer->makeNonCurrent();
        }
        if (viewer) viewer->Clear();
        // Starting the kernel may or may not have given a scene. Without one the viewer stays
        // cleared and the tree is not rebuilt.
        if (!GlobalKernel.ActiveScene().empty()) {
            ShowActiveSceneInViewer();
            RebuildSceneTree();
            if (viewer) viewer->ResetView();
        }
        // The scene the start gives is nobody's work yet.
        MarkSceneSaved();
        // Where the user left the console, else beside or below the main window.
        ScreenRectangle consolePlace = first.console;
        show(FX::PLACEMENT_DEFAULT);
        // Three cases: a stored console place is used as it is; without one, but with a stored
        // main window place, the console is placed around that window; with neither, consolePlace
        // keeps the first-start layout it was given above. The test reads the console's entry
        // first, so the stored place wins over the other two.
        if (!ReadPlace(registry.readStringEntry(settings_section, "Console Place", ""), screenW, screenH, 150, 100,
                       consolePlace) &&
            keptMain) {
            // The console leaves the menu bar, the tool bar and the scene tree in sight.
            layout();
            // Child windows know their position relative to their parent, so the viewer's place on
            // the screen is the sum along the parents, starting from the main window's corner.
            // With the window at (100, 80), a frame at (236, 50) and the viewer at (2, 2) in it,
            // the sum is (338, 132). The loop stops at the main window because its position is
            // already in the start values.
            int viewerX = main.x, viewerY = main.y;
            for (FX::FXWindow* w = viewer; w && w != this; w = w->getParent()) {
                viewerX += w->getX();
                viewerY += w->getY();
            }
            consolePlace = PlaceConsole(screenW, screenH, main, viewerX, viewerY, console->getWidth(),
                                        console->getHeight(), window_title_allowance);
        }
        console->position(consolePlace.x, consolePlace.y, consolePlace.w, consolePlace.h);
        console->show(FX::PLACEMENT_DEFAULT);
    }
}

// Puts the places into the registry in memory only; the caller has to save the settings file
// afterwards, as onCmdQuit does. A window whose id() is 0 has not been created on the display and
// has no place worth keeping, which holds for the console as well.
void dMainFrame::KeepWindowPlaces() {
    if (batchMode || !id()) return;
    FX::FXRegistry& registry = getApp()->reg();
    registry.writeStringEntry(settings_section, "Main Window Place", PlaceText(WindowPlace(*this)).c_str());
    if (console && console->id())
        registry.writeStringEntry(settings_section, "Console Place", PlaceText(WindowPlace(*console)).c_str());
}

// Starts the script on its own thread and returns at once; true means that it was started, not
// that it worked. The rest happens in onTimeoutScriptProgress. When the thread does not start, the
// dialog and the log buffering are taken back here, and the viewer has not been locked yet.
bool dMainFrame::RunScript(const char* file) {
    progressDialog->setTitle(FX::FXString(GetLanguageString(195)) + file);
    progressDialog->setMessage(FX::FXString::null);
    progressDialog->setProgress(0);
    progressDialog->show(FX::PLACEMENT_OWNER);
    // Set before Start, so that the new thread finds the name. onTimeoutScriptProgress reads it
    // again for the title once the script has ended.
    ScriptThread.fileName = file;
    SetConsoleLogBuffered(true);
    if (!ScriptThread.Start()) {
        progressDialog->hide();
        SetConsoleLogBuffered(false);
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(FATAL_ERROR), "%s", GetLanguageString(175));
        return false;
    }
    if (viewer) viewer->Lock();
    SyncSceneTree();
    // A toolkit timeout fires once. The handler adds it again as long as the script runs, and the
    // chain ends by itself when it does not.
    getApp()->addTimeout(this, ID_TIMER_SCRIPT_PROGRESS, 2000);
    return true;
}

// Does two jobs: while the thread runs it refreshes the dialog, writes out the buffered log and
// asks to be called again in two seconds; on the first call after the end it cleans up and shows
// the scene.
long dMainFrame::onTimeoutScriptProgress(FX::FXObject*, FX::FXSelector, void*) {
    if (ScriptThread.Running()) {
        x::string text;
        float fraction = FormatScriptProgress(ScriptThread, text);
        progressDialog->setProgress(static_cast<FX::FXuint>(100.0f * fraction));
        progressDialog->setMessage(text.c_str());
        GlobalKernel.GetLog().flush();
        getApp()->addTimeout(this, ID_TIMER_SCRIPT_PROGRESS, 2000);
        return 1;
    }
    // Join comes before anything the script wrote is read. It also orders the memory between the
    // two threads, which is why the relaxed load of succeeded below is enough.
    ScriptThread.Join();
    if (viewer) viewer->Unlock();
    restore();
    progressDialog->hide();
    SetConsoleLogBuffered(false);
    if (!ScriptThread.succeeded.load(std::memory_order_relaxed))
        FX::FXMessageBox::warning(this, FX::MBOX_OK, GetLanguageString(FATAL_ERROR), "%s", GetLanguageString(181));
    // The script may have changed or replaced the scene: it is shown as an opened
    // file is, titled by the script's name, but what it changed is no file's yet.
    const std::uint64_t saved = savedSceneDigest;
    // Called with true even when the script failed, because a script that stopped halfway may
    // already have changed the scene. The failure itself has been reported by the box above.
    FinishOpen(true, 0, ScriptThread.fileName.c_str());
    // FinishOpen ends by marking the scene as saved. Putting the earlier digest back undoes that
    // mark, so that New, Open and Quit still ask before the script's changes are dropped.
    savedSceneDigest = saved;
    renderedImage->UpdateImage();
    if (smallRenderView) dRenderedImage::UpdateProgress(smallRenderView, smallRenderImage, 200, 200);
    return 1;
}

long dMainFrame::onCmdQuit(FX::FXObject*, FX::FXSelector, void*) {
    // Quit is confirmed once nothing unsaved is left or the user gave it up; Cancel
    // keeps the window, the scene and the library as they are.
    if (!ConfirmSceneDropped() || !ConfirmLibraryDropped()) return 1;
    keepRendering = false;
    // From here RunWithCrashGuard saves nothing and shows no box if an exception leaves the loop.
    // The user has already confirmed the quit and given up or saved the changes, so a recovery
    // file would only be in the way.
    crashSaveArmed = false;
    FX::FXRegistry& registry = getApp()->reg();
    registry.writeIntEntry(settings_section, "Render Priority", Oxel::GetRenderPriority());
    registry.writeIntEntry(settings_section, "Apply to Same Name Materials", dMaterialEditor::ApplyToSameNameMaterials);
    registry.writeIntEntry(settings_section, "Copy Texture Maps to Libraries", dMaterialEditor::CopyBitmapsToLibraries);
    registry.writeIntEntry(settings_section, "Use Small Preview Icons", dMaterialEditor::SmallPreviewIcons);
    registry.writeIntEntry(settings_section, "Use Model Shape in Preview", dMaterialEditor::ModelShapeInPreview);
    registry.writeStringEntry(settings_section, "Material Editor Scene", dMaterialEditor::MaterialEditorSceneName.c_str());
    registry.writeIntEntry(settings_section, "Apply Default Gamma Correction",
                           applyDefaultGammaCorrection.load() ? 1 : 0);
    // Has to run before SaveSettingsFile below, since it changes nothing but the registry in
    // memory.
    KeepWindowPlaces();
    // Written whole here: the toolkit's own write at the exit prints in place.
    SaveSettingsFile(registry, GlobalKernel.GetLog());
    // Only ends the event loop. The 0 given here is not the program's exit status: main goes on to
    // stop the workers and then returns exitStatus.
    getApp()->exit(0);
    return 1;
}

// Reached when the render thread signals its end, and saves the wait for the next tick. The signal
// is sent by the thread itself, which may still count as running when the message arrives; then
// nothing is done here and the pending timer finishes the job.
long dMainFrame::onRenderEnded(FX::FXObject*, FX::FXSelector, void*) {
    if (!renderStarted || RayTraceThread.Running()) return 1;
    // The handler is called directly in place of the timer, so the pending timer is removed first.
    // Otherwise it would fire later and run the end-of-render work a second time.
    getApp()->removeTimeout(this, ID_TIMER_RENDER_PROGRESS);
    onTimeoutRenderProgress(nullptr, 0, nullptr);
    // For a batch run waiting on its render, the next step is taken at once too. renderStarted is
    // tested again because the call above clears it only when it has really finished the render.
    if (!batchMode || batchStep != 2 || renderStarted) return 1;
    getApp()->removeTimeout(this, ID_TIMER_COMMAND_LINE_RENDER);
    return onTimeoutCommandLineRender(nullptr, 0, nullptr);
}

long dMainFrame::onTimeoutCommandLineRender(FX::FXObject*, FX::FXSelector, void*) {
    MainWindowBatch batch(*this);
    BatchTick tick = RunBatchStep(batch, GlobalKernel);
    // A zero delay means that no further tick is wanted. This is independent of quit, so a step
    // can also ask for neither and leave the next tick to another event, such as the end of the
    // render.
    if (tick.rearmMilliseconds) getApp()->addTimeout(this, ID_TIMER_COMMAND_LINE_RENDER, tick.rearmMilliseconds);
    if (!tick.quit) return 1;
    SaveSettingsFile(getApp()->reg(), GlobalKernel.GetLog());
    getApp()->exit(0);
    return exitStatus == batch_image_written ? 1 : 0;
}

// TakeRecoveredScene clears the entry before the question is asked. Answering No therefore settles
// it, and a scene that crashes the program while it is opened is not offered again by the old
// entry.
void dMainFrame::OfferRecoveredScene() {
    const std::string path = TakeRecoveredScene(getApp()->reg(), GlobalKernel.GetLog());
    if (path.empty()) return;
    if (FX::FXMessageBox::question(this, FX::MBOX_YES_NO, "Recovered Scene",
                                   "Quarimond crashed, and the scene was saved as\n%s\n\nOpen it now?",
                                   path.c_str()) == FX::MBOX_CLICKED_YES)
        StartLoading(path.c_str(), false, false);
}

// The first half of opening and merging. It copies the kernel, points the modules at the copy and
// starts the thread, then returns; true means that the thread runs. The second half is in the
// timer handlers, which call PollLoading until it is done and EndLoading after that.
bool dMainFrame::StartLoading(const char* file, bool merge, bool quiet) {
    progressDialog->setTitle(FX::FXString(GetLanguageString(merge ? 150 : 151)) + file);
    progressDialog->setMessage(FX::FXString::null);
    progressDialog->setProgress(0);
    progressDialog->show(FX::PLACEMENT_OWNER);
    // The thread gets a copy of the kernel, so the viewer can go on showing GlobalKernel's scene
    // and a failed open leaves it in place. The modules are bound to the copy before the thread
    // starts, since what they load goes to the kernel their hook points at.
    LoadKernel = GlobalKernel;
    bind_modules(LoadKernel);
    LoadThread.fileName = file;
    if (console) SetConsoleLogBuffered(true);
    setTitle(FX::FXString(GetLanguageString(152)) + ProductTitle);
    if (LoadThread.Start()) {
        // Set only after the thread has started and cleared at the very end of the timer handlers.
        // It therefore covers the finishing work too, when LoadThread.Running() is already false.
        loadInProgress = true;
        // The viewer shows the current scene while the file is read, and lets
        // nothing edit it.
        if (viewer) viewer->Lock();
        getApp()->addTimeout(this, merge ? ID_TIMER_MERGE_PROGRESS : ID_TIMER_OPEN_PROGRESS, 200);
        return true;
    }
    progressDialog->hide();
    setTitle(windowTitle);
    if (console) SetConsoleLogBuffered(false);
    // The thread did not start, so the preparation is undone in reverse: the modules go back to
    // GlobalKernel first, and only then is LoadKernel emptied. The other order would leave them
    // for a moment with a kernel that has nothing in it.
    bind_modules(GlobalKernel);
    LoadKernel = Oxel::Kernel();
    GlobalKernel.Compact();
    if (merge) RestoreMergePolicies();
    if (!quiet)
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(FATAL_ERROR), "%s", GetLanguageString(164));
    return false;
}

// Answers true while the file is still being read, having refreshed the dialog and armed the timer
// again. The identifier is passed in because opening and merging share this code but end in
// different handlers.
bool dMainFrame::PollLoading(FX::FXSelector timer) {
    if (!LoadThread.Running()) return false;
    // GlobalKernel's modeller list is not touched by the load; its active
    // modeller is the object the load works with.
    x::string status;
    float progress = GlobalKernel.GetActiveModellerHandle()->get()->GetProgress(&status);
    // Clamped to 0 to 1 before the conversion, because turning a negative float into an unsigned
    // number is undefined. A progress of -0.1 shows as 0 and 1.2 as 100.
    progress = progress < 0.0f ? 0.0f : progress > 1.0f ? 1.0f : progress;
    progressDialog->setProgress(static_cast<FX::FXuint>(100.0f * progress));
    progressDialog->setMessage(status.c_str());
    GlobalKernel.GetLog().flush();
    getApp()->addTimeout(this, timer, 200);
    return true;
}

// What opening and merging have in common once PollLoading answers false. The callers read
// succeeded and modellerIndex after it, because the Join here makes those values final.
void dMainFrame::EndLoading() {
    LoadThread.Join();
    if (viewer) viewer->Unlock();
    if (shown() && isMinimized()) restore();
    progressDialog->hide();
    if (console) SetConsoleLogBuffered(false);
    // The scene's name is left out of the title for now; FinishOpen puts the new one in after a
    // successful open.
    windowTitle = ProductTitle;
    setTitle(windowTitle);
}

long dMainFrame::onTimeoutOpenProgress(FX::FXObject*, FX::FXSelector, void*) {
    if (PollLoading(ID_TIMER_OPEN_PROGRESS)) return 1;
    EndLoading();
    const bool succeeded = LoadThread.succeeded.load(std::memory_order_relaxed);
    // The one place where an opened file takes effect: the copy replaces the kernel as a whole or,
    // after a failure, not at all. The modules are bound to GlobalKernel again in both cases,
    // before the copy is emptied.
    if (succeeded) GlobalKernel = LoadKernel;
    bind_modules(GlobalKernel);
    LoadKernel = Oxel::Kernel();
    long result = FinishOpen(succeeded, LoadThread.modellerIndex.load(std::memory_order_relaxed),
                             LoadThread.fileName.c_str());
    GlobalKernel.Compact();
    // Cleared last on purpose. FinishOpen may show message boxes, which run the event loop; while
    // the flag is set the launchers still answer that a load is going on, and the batch does not
    // yet look at the result.
    loadInProgress = false;
    return result;
}

// Differs from opening in that GlobalKernel is not replaced: FinishMerge runs with the present
// kernel bound to the modules again and with LoadKernel still filled. The flag is cleared last
// here as well.
long dMainFrame::onTimeoutMergeProgress(FX::FXObject*, FX::FXSelector, void*) {
    if (PollLoading(ID_TIMER_MERGE_PROGRESS)) return 1;
    EndLoading();
    bind_modules(GlobalKernel);
    const long result = FinishMerge(LoadThread.succeeded.load(std::memory_order_relaxed),
                                    LoadThread.modellerIndex.load(std::memory_order_relaxed));
    loadInProgress = false;
    return result;
}

void dMainFrame::ReportOpenFailure(int modellerIndex, const char* file) {
    const int caption = modellerIndex == -1 ? 167 : SIMPLE_ERROR;
    // What failed, with the file: missing, a folder, unreadable, of no known kind,
    // or damaged.
    const x::string text = OpenFailureText(file, modellerIndex);
    // Nobody answers a box in batch mode; the window's user reads the log too.
    GlobalKernel.GetLog().write("Error: ").write(text.c_str()).write("\n");
    // The text goes through a "%s" pattern and is not used as the pattern itself, because it may
    // contain a file name and a percent sign in that would be read as a format.
    if (!batchMode) FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(caption), "%s", text.c_str());
}

// Also used for a finished script. A failure returns before the title, the folder or the views are
// touched, so the window goes on showing the scene it had.
long dMainFrame::FinishOpen(bool succeeded, int modellerIndex, const char* file) {
    lastOpenSucceeded = succeeded;
    if (!succeeded) {
        ReportOpenFailure(modellerIndex, file);
        return 0;
    }
    sceneTitle = short_name(file);
    // The file dialogs (and the bitmap picker's Browse) start in the scene's folder.
    if (file && *file) {
        // The name is made absolute first, so that the directory kept is a full path and does not
        // depend on the current directory later on.
        lastFolder = ChosenFolder(FX::FXPath::absolute(file));
        dBitmapSelection::lastFolder = lastFolder;
    }
    if (batchMode) {
        // A float picture holds the scene's radiance: the window's own curve serves
        // only its display then.
        renderedImage->InstallToneFilter(BatchWritesFloats());
        return 1;
    }
    windowTitle = sceneTitle + " - " + ProductTitle;
    setTitle(windowTitle);
    ClearSmallRenderView();
    ShowActiveSceneInViewer();
    RebuildSceneTree();
    // With a camera the viewer looks through it, selected by SyncActiveCamera. Only a scene
    // without any camera gets the free view, reset and fitted to the models.
    if (!SyncActiveCamera() && viewer) {
        viewer->ResetView();
        viewer->FitView(false);
    }
    renderedImage->InstallToneFilter();
    // Comes after the scene has been shown and its camera chosen, because those steps may
    // themselves change the scene, as when the first camera is made active. They should not count
    // as the user's unsaved work.
    MarkSceneSaved();
    ReportMissingBitmaps();
    return 1;
}

// Called by its two-second timer and directly by onRenderEnded. While the thread runs it refreshes
// the pictures, the titles and the log, then arms the timer again. The first call that finds the
// thread ended does the whole finishing work and clears renderStarted.
long dMainFrame::onTimeoutRenderProgress(FX::FXObject*, FX::FXSelector, void*) {
    if (renderPaused.load(std::memory_order_relaxed)) {
        // In batch mode nobody can answer: the render goes on. The box stays in
        // front of the rendered image and every other window of the program: the
        // render waits for it.
        if (!batchMode) ShowUnhiddenInformation(this, GetLanguageString(197), GetLanguageString(198));
        renderPaused.store(false, std::memory_order_relaxed);
    }
    // Counts ticks of two seconds and not clock time, and feeds only the status line. The line
    // written to the log at the end measures from startedAt with the steady clock.
    renderElapsedSeconds += 2;
    const double weight = Oxel::RenderImage.shared_weight();
    // Brightness is divided by the weight gathered so far, so the picture keeps its level as
    // samples add up: a weight of 4 gives a scale of 0.25. Before the first sample the weight is
    // 0, and 1 is used to avoid the division.
    DisplayToneState.displayScale.store(weight == 0.0 ? 1.0f : static_cast<float>(1.0 / weight),
                                        std::memory_order_relaxed);

    if (RayTraceThread.Running()) {
        if (AdvanceImageRefresh(imageRefreshStep, imageRefreshTicks,
                                renderedImage->shown() && !renderedImage->isMinimized() &&
                                    Oxel::RenderImage.shown_picture()))
            renderedImage->UpdateImage();
        if (shown() && !isMinimized() && showRenderSmallView && smallRenderView)
            dRenderedImage::UpdateProgress(smallRenderView, smallRenderImage, 200, 200);
        ++networkLogTicks;
        // The clients' list is refreshed on the sixth tick, about every twelve seconds. The
        // counter also runs on while the window is hidden or minimized, so a log opened late is
        // brought up to date at the next tick.
        if (networkLogTicks > 5 && networkLog && networkLog->shown() && !networkLog->isMinimized()) {
            networkLog->UpdateClients();
            networkLogTicks = 0;
        }
        // The tracer is read in place: the render thread holds it.
        x::string status;
        float progress = GlobalKernel.GetActiveRayTracerHandle()->get()->GetProgress(&status);
        unsigned percent = ProgressPercent(progress);
        // Gives for example "42% status - scene name"; an animation adds its word, the current
        // frame and the number of frames before the scene's name.
        FX::FXString title =
            animationRendering.load(std::memory_order_relaxed)
                ? format("%u%% %s - %s %u/%u - %s", percent, status.c_str(), GetLanguageString(200),
                         animationFrame.load(std::memory_order_relaxed),
                         animationFrameCount.load(std::memory_order_relaxed), sceneTitle.text())
                : format("%u%% %s - %s", percent, status.c_str(), sceneTitle.text());
        setTitle(title);
        if (renderStartTime != 0 && statusLine)
            statusLine->getStatusLine()->setNormalText(ElapsedText(renderElapsedSeconds).c_str());
        if (batchWindowTitles) renderedImage->setTitle(title);
        GlobalKernel.GetLog().flush();
        getApp()->addTimeout(this, ID_TIMER_RENDER_PROGRESS, 2000);
        return 1;
    }

    // From here on the render has ended. Join makes the thread's results final, which the relaxed
    // loads below rely on.
    RayTraceThread.Join();
    // An empty kernel replaces the copy the thread started with, so that its handles no longer
    // keep objects of an old scene alive.
    RayTraceThread.kernelAtStart = Oxel::Kernel();
    // One line tells the render's end and how long it ran.
    {
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - RayTraceThread.startedAt).count();
        // A cleared keepRendering means that somebody asked the render to stop. A failed render
        // counts as stopped too, so the log says "finished" for neither.
        const bool early = !keepRendering.load(std::memory_order_relaxed) ||
                           RayTraceThread.renderFailed.load(std::memory_order_relaxed);
        GlobalKernel.GetLog()
            .write(early ? "Render stopped after " : "Render finished in ")
            .write(DurationText(took).c_str())
            .write("\n");
    }
    renderedImage->UpdateAndEnable();
    if (!batchMode && smallRenderView) dRenderedImage::UpdateProgress(smallRenderView, smallRenderImage, 200, 200);
    setTitle(windowTitle);
    if (batchWindowTitles) renderedImage->setTitle(GetLanguageString(RENDERED_IMAGE));
    if (console) SetConsoleLogBuffered(false);
    if (networkLog) networkLog->UpdateClients();
    EnableModelsAfterMaskRender(GlobalKernel);
    // A stopped or failed animation is incomplete: nothing is made of its frames.
    if (ActiveCameraIsAnimation() &&
        AnimationShellDue(animationShell, !keepRendering.load(std::memory_order_relaxed),
                          RayTraceThread.renderFailed.load(std::memory_order_relaxed) ||
                              RayTraceThread.framesNotSaved.load(std::memory_order_relaxed)))
        RunAnimationShell();
    RemoveHeadlight();
    ReleaseSettingsPreset();
    if (RayTraceThread.renderFailed.load(std::memory_order_relaxed)) {
        if (batchMode)
            GlobalKernel.GetLog().write("Error: ").write(GetLanguageString(180)).write("\n");
        else
            FX::FXMessageBox::warning(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s", GetLanguageString(180));
    }
    if (viewer) viewer->Unlock();
    // Cleared after the models, headlight and preset have been dealt with and the viewer is free
    // again. The batch step and onRenderEnded take this flag as the sign that nothing of the
    // render is left to do.
    renderStarted = false;
    // The refresh pace goes back to its start, so that the next render does not begin with
    // whatever step this one had reached.
    imageRefreshTicks = 0;
    imageRefreshStep = 1;
    // Zero means that no elapsed time is being shown, in which case the status line is left as it
    // is.
    if (renderStartTime != 0) {
        renderStartTime = 0;
        if (statusLine) statusLine->getStatusLine()->setNormalText("Ready.");
    }
    GlobalKernel.GetLog().flush();
    return 1;
}

// Runs once the render thread has been joined, so framesWritten is final. The rate is 0 when the
// active camera is not an animated one.
bool dMainFrame::RunAnimationShell() {
    const Oxel::AnimatedCamera* camera = Oxel::ActiveAnimatedCamera(GlobalKernel);
    const unsigned rate = camera ? camera->GetAnimationFrames().rate : 0;
    return StartAnimationShell(AnimationShellArguments(animationShell, CurrentDirectory(), animationOutputName,
                                                       RayTraceThread.framesWritten.load(std::memory_order_relaxed),
                                                       rate),
                               GlobalKernel.GetLog());
}

bool dMainFrame::AskImageFileName(FX::FXString& name, FX::FXWindow* owner) {
    static const char* const extensions[] = {"jpg", "png", "bmp", "gif", "hdr"};
    FX::FXFileDialog dialog(owner ? owner : this, "Save Image");
    if (!lastFolder.empty()) dialog.setDirectory(lastFolder);
    // The order of these lines must match the extensions array above, because the index of the
    // chosen pattern picks the extension.
    dialog.setPatternList(
        "JPEG Image (*.jpg)\nPNG Image (*.png)\nBMP Image (*.bmp)\nGIF Image (*.gif)\nHDR Image (*.hdr)");
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return false;
    name = dialog.getFilename();
    FX::FXint pattern = dialog.getCurrentPattern();
    // A name typed with an extension is kept, whatever pattern is chosen. One without gets the
    // pattern's: "view" under the PNG pattern, index 1, becomes "view.png", while "view.bmp"
    // stays. The range test keeps an unexpected index from reading outside the array.
    if (FX::FXPath::extension(name).empty() && pattern >= 0 && pattern < 5)
        name += FX::FXString(".") + extensions[pattern];
    return true;
}

void dMainFrame::StopRender() { StopActiveRayTracer(); }

// Answers false without a message when there is no picture or the user cancels the dialog. The
// error box is kept for a file that could not be written, or an image that could not be read at
// that moment.
bool dMainFrame::SaveRenderedImage(FX::FXWindow* owner) {
    if (!Oxel::RenderImage.picture) return false;
    FX::FXString name;
    if (!AskImageFileName(name, owner)) return false;
    // A render may be sizing the image for its next picture meanwhile: then it is not saved.
    bool saved = false;
    // Holds the picture while it is written, so that a running render cannot resize it underneath.
    // Each successful begin_reading needs its end_reading; after a refusal saved stays false and
    // the user gets the error box.
    if (Oxel::RenderImage.begin_reading()) {
        saved = GlobalKernel.SaveImage(name.text(), Oxel::RenderImage, ToneMapColor,
                                       DisplayToneState.reconstructionFilter.load(std::memory_order_relaxed));
        Oxel::RenderImage.end_reading();
    }
    if (saved) return true;
    FX::FXMessageBox::error(owner ? owner : this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                            GetLanguageString(177));
    return false;
}

// Called by main before the program ends and again by the destructor; the second call finds null
// and returns. Code that runs after it has to test viewer.
void dMainFrame::ReleaseViewer() {
    if (!viewer) return;
    // The textures go with the context they were made in; the canvas (and its
    // context) before its visual.
    if (viewer->id() && viewer->makeCurrent()) {
        Oxel::GLTextureCache::Instance().Release();
        viewer->makeNonCurrent();
    }
    delete viewer;
    viewer = nullptr;
}

void dMainFrame::BuildMenus() {
    fileMenu = new FX::FXMenuPane(this);
    new FX::FXMenuCommand(fileMenu, GetLanguageString(MENU_NEW), nullptr, this, ID_NEW);
    new FX::FXMenuCommand(fileMenu, GetLanguageString(MENU_OPEN), nullptr, this, ID_OPEN);
    new FX::FXMenuCommand(fileMenu, GetLanguageString(MENU_MERGE), nullptr, this, ID_MERGE);
    new FX::FXMenuCommand(fileMenu, GetLanguageString(MENU_SAVESCENE), nullptr, this, ID_SAVE_SCENE);
    new FX::FXMenuSeparator(fileMenu);
    new FX::FXMenuCommand(fileMenu, GetLanguageString(MENU_RUNSCRIPT), nullptr, this, ID_RUN_SCRIPT);
    new FX::FXMenuSeparator(fileMenu);
    new FX::FXMenuCommand(fileMenu, GetLanguageString(MENU_QUIT), nullptr, this, ID_QUIT);
    new FX::FXMenuTitle(menuBar, GetLanguageString(MENU_FILE), nullptr, fileMenu);
    BuildEditMenu();

    viewMenu = new FX::FXMenuPane(this);
    // Each row pairs the number of a menu text with the viewer's identifier for it. The entries
    // send their messages straight to the viewer, which also answers their update requests, so the
    // marks in the menu follow its state and the window needs no handler.
    const int styles[][2] = {{MENU_POINTCLOUD, GLQViewer::ID_POINT_CLOUD}, {MENU_WIREFRAME, GLQViewer::ID_WIREFRAME},
                             {MENU_MIXED, GLQViewer::ID_MIXED},            {MENU_SOLID, GLQViewer::ID_SOLID},
                             {MENU_HIDDENLINE, GLQViewer::ID_HIDDEN_LINE}};
    for (const auto& style : styles)
        new FX::FXMenuRadio(viewMenu, GetLanguageString(style[0]), viewer, FX::FXSelector(style[1]));
    const int switches[][2] = {{MENU_COLWIRE, GLQViewer::ID_COLORED_WIREFRAME},
                               {MENU_INSTBOXES, GLQViewer::ID_INSTANCE_BOXES},
                               {MENU_INSTPOINTS, GLQViewer::ID_INSTANCE_POINTS}};
    for (const auto& entry : switches)
        new FX::FXMenuCheck(viewMenu, GetLanguageString(entry[0]), viewer, FX::FXSelector(entry[1]));
    // The keys the viewer answers are shown beside their entries; they stay the
    // viewer's keys (no accelerators of the window, which would take them from the
    // scene tree too).
    new FX::FXMenuSeparator(viewMenu);
    const char* const view_keys[] = {"1", "2", "3", "4", "5", "6"};
    // Relies on six texts from MENU_FRONT and six identifiers from ID_VIEW_FRONT following each
    // other in the same order. With i at 2, the entry gets MENU_FRONT + 2, ID_VIEW_FRONT + 2 and
    // the key "3".
    for (int i = 0; i < 6; ++i)
        (new FX::FXMenuCommand(viewMenu, GetLanguageString(MENU_FRONT + i), nullptr, viewer,
                               FX::FXSelector(GLQViewer::ID_VIEW_FRONT + i)))
            ->setAccelText(view_keys[i]);
    new FX::FXMenuSeparator(viewMenu);
    const struct {
        int text, id;
        const char* key;
    } views[] = {{MENU_FIT, GLQViewer::ID_FIT, "F"},          {MENU_CENTER, GLQViewer::ID_CENTER, "D"},
                 {MENU_LEVEL, GLQViewer::ID_LEVEL, "L"},      {MENU_RESET, GLQViewer::ID_RESET, "R"},
                 {MENU_NEXTCAM, GLQViewer::ID_NEXT_CAMERA, "C"}, {MENU_HIDESEL, GLQViewer::ID_HIDE_SELECTION, "H"},
                 {MENU_SHOWALL, GLQViewer::ID_SHOW_ALL, ""}};
    for (const auto& view : views)
        (new FX::FXMenuCommand(viewMenu, GetLanguageString(view.text), nullptr, viewer, FX::FXSelector(view.id)))
            ->setAccelText(view.key);
    new FX::FXMenuSeparator(viewMenu);
    mouseMenu = new FX::FXMenuPane(this);
    // Again counts on two runs of consecutive numbers, five texts from MENU_MSELECT and five
    // identifiers from ID_MOUSE_SELECT in the same order.
    for (int i = 0; i < 5; ++i)
        new FX::FXMenuRadio(mouseMenu, GetLanguageString(MENU_MSELECT + i), viewer,
                            FX::FXSelector(GLQViewer::ID_MOUSE_SELECT + i));
    new FX::FXMenuCascade(viewMenu, GetLanguageString(MENU_MOUSE), nullptr, mouseMenu);
    new FX::FXMenuTitle(menuBar, GetLanguageString(MENU_VIEW), nullptr, viewMenu);
}

namespace {

// A 16 x 16 tree icon: a filled shape in one colour with a dark outline, the rest
// transparent. Shapes: 0 square, 1 disc, 2 cross, 3 box with a lid, 4 camera.
FX::FXIcon* tree_icon(FX::FXApp* app, int shape, FX::FXColor colour) {
    // IMAGE_ALPHACOLOR makes each pixel of this colour transparent, so a shape must not be filled
    // with magenta: it would vanish.
    const FX::FXColor clear = FXRGB(255, 0, 255), outline = FXRGB(30, 30, 30);
    // With no pixels given, IMAGE_OWNED makes the icon allocate the 16 x 16 buffer that the loop
    // fills. IMAGE_KEEP holds on to those pixels after create() has passed them to the display.
    auto* icon = new FX::FXIcon(app, nullptr, clear, FX::IMAGE_OWNED | FX::IMAGE_KEEP | FX::IMAGE_ALPHACOLOR, 16, 16);
    FX::FXColor* pixels = icon->getData();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            bool inside = false, edge = false;
            // The middle of 16 pixels lies between numbers 7 and 8, hence 7.5; it keeps the disc
            // symmetric. Pixel (1, 7) is at a distance of about 6.52 and falls outside the disc,
            // while (2, 7) is at about 5.52 and belongs to its outline.
            const float dx = x - 7.5f, dy = y - 7.5f, r = std::sqrt(dx * dx + dy * dy);
            switch (shape) {
                case 0: inside = x >= 2 && x <= 13 && y >= 2 && y <= 13; edge = x == 2 || x == 13 || y == 2 || y == 13; break;
                case 1: inside = r <= 6.5f; edge = r > 5.3f; break;
                // The two diagonals, each three pixels wide in a row. edge stays false, so the
                // cross is drawn in its colour without an outline.
                case 2: inside = std::abs(x - y) <= 1 || std::abs(x + y - 15) <= 1; break;
                case 3: inside = x >= 1 && x <= 14 && y >= 4 && y <= 14; edge = y == 4 || y == 7 || x == 1 || x == 14 || y == 14; break;
                // A box for the body and a lens that widens to the right: at x = 11 it covers rows
                // 6 to 10, at x = 14 rows 3 to 13.
                default: inside = (x >= 1 && x <= 11 && y >= 4 && y <= 12) || (x >= 11 && x <= 14 && y >= 6 - (x - 11) && y <= 10 + (x - 11));
                         edge = inside && (y == 4 || y == 12 || x == 1); break;
            }
            // inside is tested first, because edge may also be true outside the shape: the corners
            // around the disc have r above 5.3 but must stay transparent.
            pixels[y * 16 + x] = !inside ? clear : edge ? outline : colour;
        }
    return icon;
}

}  // namespace

void dMainFrame::BuildIcons() {
    FX::FXApp* app = getApp();
    icons[icon_selected] = tree_icon(app, 0, FXRGB(217, 217, 0));
    icons[icon_hidden] = tree_icon(app, 0, FXRGB(120, 120, 120));
    icons[icon_disabled_model] = tree_icon(app, 2, FXRGB(200, 40, 40));
    icons[icon_disabled_light] = tree_icon(app, 2, FXRGB(150, 90, 30));
    icons[icon_light] = tree_icon(app, 1, FXRGB(255, 230, 120));
    icons[icon_hidden_emitter] = tree_icon(app, 1, FXRGB(120, 110, 80));
    icons[icon_sky_portal] = tree_icon(app, 1, FXRGB(110, 170, 255));
    icons[icon_package] = tree_icon(app, 3, FXRGB(190, 140, 90));
    icons[icon_camera] = tree_icon(app, 4, FXRGB(170, 170, 190));
    icons[icon_animation_camera] = tree_icon(app, 4, FXRGB(90, 200, 140));
    // Icons are no windows, so creating the main window does not reach them and they are created
    // here. The loop calls each entry of the array without a test, so a new icon number needs its
    // line above.
    for (FX::FXIcon* icon : icons) icon->create();
}

void dMainFrame::ShowActiveSceneInViewer() {
    if (!viewer) return;
    x::iconnector<Oxel::Scene>* scene = GlobalKernel.GetActiveSceneHandle();
    // The viewer is handed a scene in any case: when none is active, a new empty one is made
    // active first. The handle is then asked for again, to pass on the one just set.
    if (scene->empty()) GlobalKernel.SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
    viewer->ShowScene(*GlobalKernel.GetActiveSceneHandle());
}

// Makes the first camera active when the scene names none, and selects the active one in the
// viewer. False means that there is no scene or no camera, which FinishOpen takes as the sign to
// fit the view. An active camera that is missing from the scene's list still answers true, with
// index -1 passed to the viewer.
bool dMainFrame::SyncActiveCamera() {
    if (GlobalKernel.ActiveScene().empty()) return false;
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    if (scene.activeCamera.empty() && !scene.cameras.empty()) scene.activeCamera = scene.cameras[0];
    if (scene.activeCamera.empty()) return false;
    int index = -1;
    for (std::size_t i = 0; i < scene.cameras.size(); ++i)
        if (scene.cameras[i] == scene.activeCamera) index = static_cast<int>(i);
    if (viewer) viewer->SelectCamera(index);
    return true;
}

void dMainFrame::ClearSmallRenderView() {
    if (!smallRenderImage) return;
    smallRenderImage->fill(FXRGB(0, 0, 0));
    // fill() changes the pixels in memory; render() sends them to the display, which is possible
    // only once the image has been created there, that is, when id() is not 0.
    if (smallRenderImage->id()) smallRenderImage->render();
    if (smallRenderView) smallRenderView->update();
}

void dMainFrame::ReportMissingBitmaps() {
    const x::string missing = GlobalKernel.GetMissingBitmaps();
    if (missing.empty() || batchMode) return;
    FX::FXMessageBox::warning(this, FX::MBOX_OK, GetLanguageString(ERROR_MISSMAPS), "%s\n\n%s",
                              GetLanguageString(ERROR_MISSMAPSEXT), missing.c_str());
}

// Builds the file dialog's list from what the loaded modellers say they can read. Extensions xml
// and 3ds give "All Supported Files (*.xml,*.3ds)", "XML Files (*.xml)", "3DS Files (*.3ds)" and
// "All Files (*)", one on each line as the toolkit expects. An entry that is no modeller is
// skipped.
FX::FXString OpenFilePatterns(Oxel::Kernel& kernel) {
    FX::FXString all, lines;
    for (const Oxel::Handle& handle : kernel.GetList(Oxel::Kernel::modellers)) {
        auto* modeller = dynamic_cast<Oxel::Modeller*>(handle.get());
        if (!modeller) continue;
        for (const x::string& extension : modeller->GetLoadExtensions()) {
            FX::FXString upper(extension.c_str());
            for (FX::FXint i = 0; i < upper.length(); ++i)
                if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = char(upper[i] - 'a' + 'A');
            if (!all.empty()) all += ",";
            all += FX::FXString("*.") + extension.c_str();
            lines += upper + " Files (*." + extension.c_str() + ")\n";
        }
    }
    return "All Supported Files (" + all + ")\n" + lines + "All Files (*)\n";
}

long dMainFrame::onCmdNew(FX::FXObject*, FX::FXSelector, void*) {
    if (RefuseWhileBusy(this, "File > New")) return 0;
    // A changed scene is offered to be saved first; one as it was opened or saved
    // is in its file, and goes without a question.
    if (!ConfirmSceneDropped()) return 0;
    // Both the lists and the active handles are cleared, because the active handle alone would
    // keep the old scene alive and in use. The new scene is later put into both places as well.
    GlobalKernel.GetList(Oxel::Kernel::scenes) = x::array<Oxel::Handle>();
    GlobalKernel.GetList(Oxel::Kernel::filters) = x::array<Oxel::Handle>();
    GlobalKernel.SetActive(Oxel::Kernel::scenes, Oxel::Handle());
    GlobalKernel.SetActive(Oxel::Kernel::filters, Oxel::Handle());
    sceneTitle = GetLanguageString(CRT_MYSCENE);
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    scene->SetName(sceneTitle.text());
    GlobalKernel.GetList(Oxel::Kernel::scenes).push_back(scene);
    GlobalKernel.SetActiveScene(scene);
    windowTitle = sceneTitle + " - " + ProductTitle;
    setTitle(windowTitle);
    ClearSmallRenderView();
    ShowActiveSceneInViewer();
    RebuildSceneTree();
    // The filters were emptied above together with the scenes, so the tone filter has to be
    // installed again after that.
    renderedImage->InstallToneFilter();
    if (viewer) viewer->handle(this, FXSEL(FX::SEL_COMMAND, GLQViewer::ID_RESET), nullptr);
    MarkSceneSaved();
    return 1;
}

// Serves File > Open and File > Merge; mergeMode decides the texts, whether the unsaved scene is
// asked about, and what StartLoading does. The answer says whether a load was started, not whether
// the file could be read.
long dMainFrame::onCmdOpen(FX::FXObject*, FX::FXSelector, void*) {
    if (RefuseWhileBusy(this, mergeMode ? "File > Merge" : "File > Open")) return 0;
    // Merge asked before its settings.
    if (!mergeMode && !ConfirmSceneDropped()) return 0;
    FX::FXFileDialog dialog(this, GetLanguageString(mergeMode ? CRT_MERGESCENE : CRT_OPENSCENE), 0, 0, 0, 500, 300);
    dialog.setPatternList(OpenFilePatterns(GlobalKernel));
    if (!lastFolder.empty()) dialog.setDirectory(lastFolder);
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    // The file by its absolute name; the process's current directory stays, so
    // that the render's intermediate files and the crash recovery file do not
    // move with the last folder opened.
    const FX::FXString file = FX::FXPath::absolute(dialog.getFilename());
    lastFolder = ChosenFolder(file);
    return StartLoading(file.text(), mergeMode, false) ? 1 : 0;
}

// Takes the tree's plain command message and marks it as handled. Double clicks and the right
// button have handlers of their own.
long dMainFrame::onCmdSceneTree(FX::FXObject*, FX::FXSelector, void*) { return 1; }

void dMainFrame::BuildSettingsMenu() {
    insertMenu = new FX::FXMenuPane(this);
    new FX::FXMenuCommand(insertMenu, GetLanguageString(INS_CAMERA), nullptr, this, ID_INSERT_CAMERA);
    new FX::FXMenuCommand(insertMenu, GetLanguageString(INS_OMNILIGHT), nullptr, this, ID_INSERT_OMNI_LIGHT);
    new FX::FXMenuCommand(insertMenu, GetLanguageString(INS_SPOTLIGHT), nullptr, this, ID_INSERT_SPOT_LIGHT);
    new FX::FXMenuCommand(insertMenu, GetLanguageString(INS_IESLIGHT), nullptr, this, ID_INSERT_IES_LIGHT);
    new FX::FXMenuCommand(insertMenu, GetLanguageString(INS_PROJLIGHT), nullptr, this, ID_INSERT_PROJECTOR_LIGHT);
    AddLibraryCascades(insertMenu);
    new FX::FXMenuTitle(menuBar, GetLanguageString(MENU_INSERT), nullptr, insertMenu);
    settingsMenu = new FX::FXMenuPane(this);
    new FX::FXMenuCommand(settingsMenu, GetLanguageString(SETTINGS_SCENE), nullptr, this, ID_SCENE_SETTINGS);
    new FX::FXMenuCommand(settingsMenu, GetLanguageString(SETTINGS_SUNANDSKY), nullptr, this, ID_SUN_AND_SKY);
    new FX::FXMenuCommand(settingsMenu, GetLanguageString(TOOL_WALKTHROUGH), nullptr, this, ID_WALKTHROUGH_ANIMATION);
    new FX::FXMenuCommand(settingsMenu, GetLanguageString(SETTINGS_ADVANCED), nullptr, this, ID_ADVANCED_SETTINGS);
    new FX::FXMenuTitle(menuBar, GetLanguageString(MENU_SETTINGS), nullptr, settingsMenu);
}

namespace {

// The advanced options' view of the main window.
class MainWindowAdvancedHost : public AdvancedOptionsHost {
public:
    explicit MainWindowAdvancedHost(dMainFrame& window) : window_(window) {}
    Oxel::Kernel* GetKernel() override { return &GlobalKernel; }
    bool IsBusy() override { return IsApplicationBusy(); }
    FX::FXString GetFileFolder() override { return window_.lastFolder; }
    void SetFileFolder(const FX::FXString& folder) override { window_.lastFolder = folder; }

private:
    dMainFrame& window_;
};

// The launchers' view of the main window.
class MainWindowLauncherHost : public LauncherHost {
public:
    explicit MainWindowLauncherHost(dMainFrame& window) : window_(window) {}
    // Both parts are needed: the thread ends before its scene is taken in, and loadInProgress
    // covers that gap and the boxes shown in it.
    bool Loading() override { return LoadThread.Running() || loadInProgress; }
    bool Rendering() override { return RayTraceThread.Running(); }
    bool Scripting() override { return ScriptThread.Running(); }
    bool Playing() override { return walkthroughPlaying; }
    bool HasActiveScene() override { return !GlobalKernel.ActiveScene().empty(); }
    bool ConfirmAdvancedDuringRender() override {
        return FX::FXMessageBox::warning(&window_, FX::MBOX_YES_NO, GetLanguageString(INFO_CAREFULLY), "%s",
                                         GetLanguageString(INFO_ADVPROCEED)) == FX::MBOX_CLICKED_YES;
    }
    void ShowSceneInViewer() override { window_.ShowActiveSceneInViewer(); }
    void SetViewerLocked(bool locked) override {
        if (!window_.viewer) return;
        if (locked)
            window_.viewer->Lock();
        else
            window_.viewer->Unlock();
    }
    void RebuildSceneTree() override { window_.RebuildSceneTree(); }
    void RefuseBusy(const char* what) override { RefuseWhileBusy(&window_, what); }

private:
    dMainFrame& window_;
};

// The brush dialog's view of the main window.
class MainWindowBrushHost : public InstancingBrushHost {
public:
    explicit MainWindowBrushHost(dMainFrame& window) : window_(window) {}
    GLQViewer* GetViewer() override { return window_.viewer; }
    Oxel::Kernel& GetKernel() override { return GlobalKernel; }
    bool IsBusy() override { return IsApplicationBusy(); }
    // A material preview uses the kernel as well, so it counts apart from the application being
    // busy.
    bool IsKernelLent() override { return dMaterialEditor::PreviewRunning; }
    MaterialHost* Materials() override { return &window_; }
    void RedrawViewer() override {
        if (window_.viewer) window_.viewer->Redraw();
    }
    // The scene is handed to the viewer before the tree is rebuilt, the same order as after
    // opening a file.
    void SceneListsChanged() override {
        window_.ShowActiveSceneInViewer();
        window_.RebuildSceneTree();
    }

private:
    dMainFrame& window_;
};

// The bitmap coordinates window's view of the main window.
class MainWindowBitmapCoordinatesHost : public BitmapCoordinatesHost {
public:
    explicit MainWindowBitmapCoordinatesHost(dMainFrame& window) : window_(window) {}
    x::array<x::iconnector<Oxel::Model>> GetSelectedModels() override { return window_.GetSelectedModels(); }
    void RedrawViewer() override {
        if (window_.viewer) window_.viewer->Redraw();
    }
    bool WritesRefused() override { return IsApplicationBusy() || dMaterialEditor::PreviewRunning; }

private:
    dMainFrame& window_;
};

}  // namespace

void dMainFrame::BuildToolsMenu() {
    toolsMenu = new FX::FXMenuPane(this);
    new FX::FXMenuCommand(toolsMenu, GetLanguageString(TOOL_INSTBRUSH), nullptr, this, ID_INSTANCING_BRUSH);
    new FX::FXMenuCommand(toolsMenu, GetLanguageString(TOOL_BITMAPCOORDS), nullptr, this, ID_BITMAP_COORDINATES);
    new FX::FXMenuTitle(menuBar, GetLanguageString(MENU_TOOLS), nullptr, toolsMenu);
    // The dialog owns its host, and the host holds a reference to this window. The destructor
    // therefore deletes both dialogs while the window's members are still there.
    instancingBrush = new dInstancingBrush(this, std::make_unique<MainWindowBrushHost>(*this));
    bitmapCoordinates = new dBitmapCoordinates(this, std::make_unique<MainWindowBitmapCoordinatesHost>(*this));
}

// Opens even while something runs. The window's host refuses the writes then, through
// WritesRefused, so the coordinates can still be looked at.
long dMainFrame::onCmdBitmapCoordinates(FX::FXObject*, FX::FXSelector, void*) {
    if (!bitmapCoordinates) return 0;
    bitmapCoordinates->UpdateFromSelection();
    bitmapCoordinates->show(FX::PLACEMENT_OWNER);
    return 1;
}

x::array<x::iconnector<Oxel::Model>> dMainFrame::GetSelectedModels() const {
    x::array<x::iconnector<Oxel::Model>> models;
    // The selection lives in the viewer, so a window without a viewer, or a viewer without a
    // scene, gives an empty array.
    if (!viewer || viewer->GetScene().empty()) return models;
    const int n = viewer->CountSelectedModels();
    for (int i = 0; i < n; ++i) models.push_back(viewer->GetSelectedModel(i));
    return models;
}

long dMainFrame::onCmdInstancingBrush(FX::FXObject*, FX::FXSelector, void*) {
    // The busy test stands first so that the user is told why nothing opens; a missing brush is
    // passed over in silence.
    if (RefuseWhileBusy(this, "Tools > Instancing Brush") || !instancingBrush) return 0;
    instancingBrush->Open();
    return 1;
}

long dMainFrame::onCmdAdvancedSettings(FX::FXObject*, FX::FXSelector, void*) {
    MainWindowLauncherHost launcher(*this);
    MainWindowAdvancedHost host(*this);
    // The lambda runs inside the call, and the dialog is modal, so the two hosts on this stack
    // frame outlive each use of them. The launcher decides whether the dialog opens at all.
    return LaunchAdvancedSettings(launcher, GlobalKernel.GetLog(), [&] {
               dAdvancedOptions dialog(this, host);
               dialog.execute(FX::PLACEMENT_CURSOR);
           })
               ? 1
               : 0;
}

long dMainFrame::onCmdSceneSettings(FX::FXObject*, FX::FXSelector, void*) {
    MainWindowLauncherHost launcher(*this);
    // The dialog's answer decides what follows: anything but 0 counts as accepted and makes the
    // launcher show the scene and the tree again; 0 leaves them as they are.
    return LaunchSceneDialog(launcher, GlobalKernel.GetLog(), "Settings > Scene", true, [&] {
               dSceneSettings dialog(this, GlobalKernel);
               return dialog.execute(FX::PLACEMENT_CURSOR) != 0;
           })
               ? 1
               : 0;
}

long dMainFrame::onCmdSunAndSky(FX::FXObject*, FX::FXSelector, void*) {
    MainWindowLauncherHost launcher(*this);
    return LaunchSceneDialog(launcher, GlobalKernel.GetLog(), "Settings > Sun and Sky", true, [&] {
               dSunSkySettings wizard(this, GlobalKernel);
               return wizard.execute(FX::PLACEMENT_CURSOR) == 1;
           })
               ? 1
               : 0;
}

x::array<std::uint32_t> dMainFrame::SelectedCameraIndices() const {
    x::array<int> models, lights, cameras;
    GetCurrentTreeSelection(models, lights, cameras);
    x::array<std::uint32_t> indices;
    for (int i : cameras) indices.push_back(static_cast<std::uint32_t>(i));
    // Sorted into the order of the scene's camera list, whatever order the tree gave the selected
    // entries in.
    std::sort(indices.begin(), indices.end());
    return indices;
}

long dMainFrame::onCmdWalkthroughAnimation(FX::FXObject*, FX::FXSelector, void*) {
    MainWindowLauncherHost launcher(*this);
    // The false lets the editor open without an active scene, unlike the scene settings and the
    // sun wizard, which ask for one.
    return LaunchSceneDialog(launcher, GlobalKernel.GetLog(), "Settings > Walkthrough Animation", false, [&] {
               dWalkthroughAnimation dialog(GlobalKernel, SelectedCameraIndices(), this);
               return dialog.execute(FX::PLACEMENT_CURSOR) == 1;
           })
               ? 1
               : 0;
}

// One step of the playback: it poses the active camera for the present time, shows it in the
// viewer and moves the time on. When there is no next step it ends the playback and gives the
// viewer back.
long dMainFrame::onTimeoutWalkthroughPlayback(FX::FXObject*, FX::FXSelector, void*) {
    const Oxel::Handle camera =
        GlobalKernel.ActiveScene().empty() ? Oxel::Handle() : GlobalKernel.ActiveScene()->activeCamera;
    unsigned next = 0;
    if (!camera.empty()) {
        PoseWalkthrough(*camera.get(), walkthroughPlaying, walkthroughTime);
        const x::array<Oxel::Handle>& cameras = GlobalKernel.ActiveScene()->cameras;
        for (std::size_t i = 0; i < cameras.size(); ++i)
            if (cameras[i] == camera && viewer) viewer->SelectCamera(static_cast<int>(i));
        // The delay in milliseconds until the next step, with 0 for the end. Without an active
        // camera next keeps its first 0, so the playback ends in the same way.
        next = AdvanceWalkthrough(*camera.get(), walkthroughPlaying, walkthroughTime);
    }
    if (next) {
        getApp()->addTimeout(this, ID_TIMER_WALKTHROUGH_PLAYBACK, next);
        return 1;
    }
    walkthroughPlaying = false;
    if (viewer) viewer->Unlock();
    const Oxel::Handle before = cameraBeforeWalkthrough;
    cameraBeforeWalkthrough = Oxel::Handle();
    if (!GlobalKernel.ActiveScene().empty() && !before.empty()) {
        Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
        // The earlier camera is made active again only when it is still in the scene's list.
        // Comparing block() finds the very same object and not one that merely looks alike.
        for (const Oxel::Handle& c : scene.cameras)
            if (c.block() == before.block()) scene.activeCamera = c;
    }
    return 1;
}

long dMainFrame::onKeyPress(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    const auto* event = static_cast<const FX::FXEvent*>(data);
    // Escape only clears the flag. The pending playback timeout still comes, and that handler
    // unlocks the viewer and puts the earlier camera back, so the cleanup stays in one place.
    // Other keys, and Escape at other times, go to the toolkit.
    if (walkthroughPlaying && event && event->code == FX::KEY_Escape) {
        walkthroughPlaying = false;
        return 1;
    }
    return FX::FXMainWindow::onKeyPress(sender, selector, data);
}

FX::FXString ChosenFolder(const FX::FXString& absoluteFile) { return FX::FXPath::directory(absoluteFile); }

void ShowCrashBox(FX::FXApp* application, const char* caption, const char* text) {
    // A fault of the GUI thread mostly comes while its loop waits for input, the
    // toolkit's mutex given up meanwhile; the jump back leaves it so. The box's loop
    // gives the mutex up again before each wait: it must hold it first, as the
    // thread does whenever it handles an event (no other thread of ours takes it).
    if (!application->mutex().locked()) application->mutex().lock();
    // The icon must be created before the box shows it and must live until the box is closed; as a
    // local declared before the box it is also destroyed after it.
    FX::FXGIFIcon icon(application, crash_icon_gif, FXRGB(192, 192, 192), FX::IMAGE_ALPHACOLOR);
    icon.create();
    // The box belongs to the application and not to the main window, so it does not depend on the
    // state of that window after a crash.
    FX::FXMessageBox box(application, caption, text, &icon, FX::MBOX_OK | FX::DECOR_TITLE | FX::DECOR_BORDER);
    box.execute(FX::PLACEMENT_SCREEN);
}

// Without an argument or a window it does nothing. main passes the command line made absolute
// beforehand, since create() has changed the current directory by then.
void RunScriptArgument(int argc, char** argv, dMainFrame* window) {
    if (argc <= 1 || !argv[1] || !window) return;
    struct stat facts {};
    // stat comes first because facts is filled only when it succeeds. A missing file, a folder or
    // other special file, and a file without read permission all end in the same message, in the
    // log and in a box, before any thread is started.
    if (::stat(argv[1], &facts) != 0 || !S_ISREG(facts.st_mode) || ::access(argv[1], R_OK) != 0) {
        const std::string text = std::string("The first argument \"") + argv[1] +
                                 "\" names no file that can be read: no scene was opened and no script run.";
        GlobalKernel.GetLog().write("Error: ").write(text.c_str()).write("\n");
        FX::FXMessageBox::error(window, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s", text.c_str());
        return;
    }
    window->RunScript(argv[1]);
}
