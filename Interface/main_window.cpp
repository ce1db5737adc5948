/*
 * Drives the long jobs of the program from the window's thread. A script, a load or a render
 * starts on its worker thread, and a timer then polls it: while the worker runs the handler shows
 * progress and arms the timer again, and once it has ended the same handler joins the thread and
 * takes over the result. A load works on LoadKernel, a copy that replaces GlobalKernel only on
 * success. The end of a render also wakes the window by a signal, so that it need not wait for the
 * next tick. Batch mode goes through the same handlers but opens no message boxes in them.
 */
#include "Interface/main_window.h"

#include "Interface/animation_shell.h"
#include "Interface/app_state.h"
#include "Interface/batch_render.h"
#include "Interface/console_log.h"
#include "Interface/console_window.h"
#include "Interface/language.h"
#include "Interface/rendered_image.h"
#include "Interface/startup_rules.h"
#include "Interface/tone_mapping.h"
#include "Interface/workers.h"
#include "engine/registry/process.h"
#include "engine/render/animation_frames.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>
#include <utility>

// An identifier below ID_LAST would collide with one of the toolkit's own, and its message could
// reach the wrong handler.
static_assert(int(dMainFrame::ID_NEW) >= int(FX::FXMainWindow::ID_LAST), "the window's own identifiers follow the toolkit's");

FX::FXApp* MainApplication = nullptr;
dMainFrame* MainWindow = nullptr;
FX::FXString sceneTitle = "Quarimond 2008 Tarn Edition";
FX::FXString windowTitle = "Quarimond 2008 Tarn Edition";

namespace {

const char* const settings_section = "Settings";

const unsigned char crash_icon_gif[] = {
#include "Interface/crash_icon.inc"
};

// The file name without folder and extension.
FX::FXString short_name(const char* file) { return FX::FXPath::title(FX::FXString(file)); }

// Points every registered module's kernel hook at the kernel.
void bind_modules(Oxel::Kernel& kernel) { GlobalKernel.GetLinkerHandle()->SetKernelByName("", 28, &kernel); }

FX::FXString format(const char* pattern, ...) FX_PRINTF(1, 2);
// The result is cut at 511 characters, as vsnprintf keeps the last byte of the buffer for the
// terminator.
FX::FXString format(const char* pattern, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return FX::FXString(text);
}

bool ActiveCameraIsAnimation() {
    // The handles are tested from the scene down to the camera, since either may be empty, and
    // only then is the module name read.
    x::iconnector<Oxel::Scene>* scene = GlobalKernel.GetActiveSceneHandle();
    return !scene->empty() && !(*scene)->activeCamera.empty() &&
           (*scene)->activeCamera->GetModuleName() == "Animation Camera";
}

// Wakes the GUI thread when the render thread ends. The signal goes with the window,
// while a render thread may outlive it at the program's end: the lock keeps the two
// apart.
std::mutex renderEndedLock;
FX::FXGUISignal* renderEndedSignal = nullptr;

// Runs on the render thread after Running() has turned false, so onRenderEnded finds the job
// finished. A null signal means that the window is gone or not yet created.
void WakeOnRenderEnd() {
    std::lock_guard<std::mutex> hold(renderEndedLock);
    if (renderEndedSignal) renderEndedSignal->signal();
}

// The batch steps' view of the main window.
class MainWindowBatch : public BatchWindow {
public:
    // One is made for each batch tick and holds only the window, so whatever must last between
    // ticks lives in the window and the globals.
    explicit MainWindowBatch(dMainFrame& window) : window_(window) {}
    // No merge, and quiet: a load that cannot start opens no box.
    bool StartLoading(const x::string& file) override { return window_.StartLoading(file.c_str(), false, true); }
    bool LoadInProgress() override { return loadInProgress; }
    bool LoadSucceeded() override { return window_.lastOpenSucceeded; }
    bool StartRender() override {
        // Buffering is switched on before the thread starts, because the thread may log at once,
        // and is taken back when the start fails. The render's last progress pass switches it off
        // otherwise.
        if (window_.console) SetConsoleLogBuffered(true);
        if (!RayTraceThread.Restart()) {
            if (window_.console) SetConsoleLogBuffered(false);
            return false;
        }
        window_.renderedImage->show(FX::PLACEMENT_DEFAULT);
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

FXDEFMAP(dMainFrame) dMainFrameMap[] = {
    FXMAPFUNC(FX::SEL_CLOSE, 0, dMainFrame::onCmdQuit),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_QUIT, dMainFrame::onCmdQuit),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMainFrame::ID_TIMER_RENDER_PROGRESS, dMainFrame::onTimeoutRenderProgress),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMainFrame::ID_TIMER_OPEN_PROGRESS, dMainFrame::onTimeoutOpenProgress),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMainFrame::ID_TIMER_SCRIPT_PROGRESS, dMainFrame::onTimeoutScriptProgress),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMainFrame::ID_TIMER_COMMAND_LINE_RENDER, dMainFrame::onTimeoutCommandLineRender),
    FXMAPFUNC(FX::SEL_IO_READ, dMainFrame::ID_RENDER_ENDED, dMainFrame::onRenderEnded),
};

FXIMPLEMENT(dMainFrame, FX::FXMainWindow, dMainFrameMap, ARRAYNUMBER(dMainFrameMap))

dMainFrame::dMainFrame(FX::FXApp* application)
    : FX::FXMainWindow(application, windowTitle, nullptr, nullptr, FX::DECOR_ALL, 0, 0, 800, 600) {
    // The console first: its log becomes GlobalLog before the engine starts.
    if (!batchMode) console = new dConsole(this);
    // The image window and the progress dialog are made in batch mode too, since the batch render
    // and the load use them. The widgets after the return belong to the interactive mode only,
    // which is why other methods test them for null.
    renderedImage = new dRenderedImage(this);
    progressDialog = new FX::FXProgressDialog(this, windowTitle, FX::FXString::null,
                                              FX::PROGRESSDIALOG_NORMAL | FX::PROGRESSDIALOG_CANCEL);
    progressDialog->setTotal(100);
    if (batchMode) return;

    FX::FXToolBar* tools = new FX::FXToolBar(this, FX::LAYOUT_SIDE_TOP | FX::LAYOUT_FILL_X);
    new FX::FXButton(tools, GetLanguageString(WND_IMAGE), nullptr, renderedImage, FX::FXWindow::ID_TOGGLESHOWN,
                     FX::BUTTON_TOOLBAR | FX::FRAME_RAISED);
    new FX::FXButton(tools, GetLanguageString(WND_CONSOLE), nullptr, console, FX::FXWindow::ID_TOGGLESHOWN,
                     FX::BUTTON_TOOLBAR | FX::FRAME_RAISED);
    statusLine = new FX::FXStatusBar(this, FX::LAYOUT_SIDE_BOTTOM | FX::LAYOUT_FILL_X);
    smallRenderImage = new FX::FXImage(getApp(), nullptr, FX::IMAGE_OWNED | FX::IMAGE_NEAREST | FX::IMAGE_OPAQUE,
                                       200, 200);
    smallRenderImage->fill(FXRGB(0, 0, 0));
    // The frame's 204 is the picture's 200 plus 2 pixels on each side.
    smallRenderView = new FX::FXImageFrame(this, smallRenderImage, FX::FRAME_SUNKEN | FX::LAYOUT_SIDE_LEFT |
                                                                       FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT,
                                           0, 0, 204, 204);
}

dMainFrame::~dMainFrame() {
    FX::FXGUISignal* signal = nullptr;
    {
        std::lock_guard<std::mutex> hold(renderEndedLock);
        // The pointer is taken out under the lock and the signal deleted after it: a render ending
        // now either has signalled already or finds null.
        std::swap(signal, renderEndedSignal);
    }
    delete signal;
    // A timeout left behind would send its message to a destroyed window.
    getApp()->removeTimeout(this, ID_TIMER_RENDER_PROGRESS);
    getApp()->removeTimeout(this, ID_TIMER_OPEN_PROGRESS);
    getApp()->removeTimeout(this, ID_TIMER_SCRIPT_PROGRESS);
    getApp()->removeTimeout(this, ID_TIMER_COMMAND_LINE_RENDER);
    // The frame is a child and is destroyed later, by the base class, so it must let go of the
    // image before the image is deleted.
    if (smallRenderView) smallRenderView->setImage(nullptr);
    delete smallRenderImage;
}

void dMainFrame::create() {
    FX::FXMainWindow::create();
    if (smallRenderImage) smallRenderImage->create();
    {
        std::lock_guard<std::mutex> hold(renderEndedLock);
        // create may run more than once, and a second signal would leak the first.
        if (!renderEndedSignal) renderEndedSignal = new FX::FXGUISignal(getApp(), this, ID_RENDER_ENDED);
    }
    // Must be set before a render is started, since the job's thread reads it without a lock.
    RayTraceThread.ended = WakeOnRenderEnd;

    // The executable's own folder, never argv[0], which is a bare name when the
    // program was found through PATH.
    std::string folder = ExecutableFolder();
    // In each branch programFolder ends up as the directory the process is in: the executable's
    // folder when chdir succeeds, else the current one.
    if (folder.empty() || folder == ".") folder = CurrentDirectory();
    else if (::chdir(folder.c_str()) != 0) folder = CurrentDirectory();
    programFolder = folder.c_str();
    // Progressive renders save their running image as they go: into the user's own
    // folder, never the program's.
    Oxel::SetRunningImageDirectory(UserWorkFolder(std::getenv("HOME")).c_str());

    FX::FXRegistry& registry = getApp()->reg();
    animationShell = registry.readStringEntry(settings_section, "Animation Shell", "");
    showRenderSmallView = true;
    if (batchMode) batchWindowTitles = true;
    // The setting counts as on until a 0 has been stored, because the default is 1.
    applyDefaultGammaCorrection = registry.readIntEntry(settings_section, "Apply Default Gamma Correction", 1) > 0;
    currentViewGuard = true;

    char banner[160];
    std::snprintf(banner, sizeof banner,
                  "This program uses the FOX Toolkit, http://www.fox-toolkit.org - a C++ toolkit for graphical "
                  "user interfaces (Version %d.%d.%d)\n",
                  FX::fxversion[0], FX::fxversion[1], FX::fxversion[2]);
    // The banner line and the application directory are handed over before the kernel is
    // initialized.
    Oxel::SetToolkitBannerLine(banner);
    Oxel::SetApplicationDirectory(programFolder);
    Oxel::InitializeApplicationKernel(GlobalKernel, programFolder + "/Quarimond.ini");

    // In batch mode the main window and the console stay hidden.
    if (!batchMode) {
        show(FX::PLACEMENT_SCREEN);
        console->show(FX::PLACEMENT_DEFAULT);
    }
}

// Returns as soon as the script's thread runs; onTimeoutScriptProgress does the rest. True
// therefore says that the script was started, not that it succeeded.
bool dMainFrame::RunScript(const char* file) {
    progressDialog->setTitle(FX::FXString(GetLanguageString(195)) + file);
    progressDialog->setMessage(FX::FXString::null);
    progressDialog->setProgress(0);
    progressDialog->show(FX::PLACEMENT_OWNER);
    // Set before Start, as the thread reads it.
    ScriptThread.fileName = file;
    SetConsoleLogBuffered(true);
    if (!ScriptThread.Start()) {
        progressDialog->hide();
        SetConsoleLogBuffered(false);
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(FATAL_ERROR), "%s", GetLanguageString(175));
        return false;
    }
    getApp()->addTimeout(this, ID_TIMER_SCRIPT_PROGRESS, 2000);
    return true;
}

long dMainFrame::onTimeoutScriptProgress(FX::FXObject*, FX::FXSelector, void*) {
    // A timeout fires once, so each pass that finds the script running has to arm the next.
    if (ScriptThread.Running()) {
        x::string text;
        float fraction = FormatScriptProgress(ScriptThread, text);
        // The dialog's total is 100, so a fraction of 0.37 is shown as 37.
        progressDialog->setProgress(static_cast<FX::FXuint>(100.0f * fraction));
        progressDialog->setMessage(text.c_str());
        GlobalKernel.GetLog().flush();
        getApp()->addTimeout(this, ID_TIMER_SCRIPT_PROGRESS, 2000);
        return 1;
    }
    // The thread has lowered its flag and is about to end; joining it first makes the results
    // final for the reads below.
    ScriptThread.Join();
    restore();
    progressDialog->hide();
    SetConsoleLogBuffered(false);
    if (!ScriptThread.succeeded.load(std::memory_order_relaxed))
        FX::FXMessageBox::warning(this, FX::MBOX_OK, GetLanguageString(FATAL_ERROR), "%s", GetLanguageString(181));
    sceneTitle = short_name(ScriptThread.fileName.c_str());
    windowTitle = sceneTitle + " - " + ProductTitle;
    setTitle(windowTitle);
    renderedImage->InstallToneFilter();
    renderedImage->UpdateImage();
    if (smallRenderView) dRenderedImage::UpdateProgress(smallRenderView, smallRenderImage, 200, 200);
    return 1;
}

long dMainFrame::onCmdQuit(FX::FXObject*, FX::FXSelector, void*) {
    // Both flags drop before the loop ends: the render is told not to go on, and an exception
    // during the shutdown no longer leads to a recovery save.
    keepRendering = false;
    crashSaveArmed = false;
    FX::FXRegistry& registry = getApp()->reg();
    registry.writeIntEntry(settings_section, "Render Priority", Oxel::GetRenderPriority());
    registry.writeIntEntry(settings_section, "Apply Default Gamma Correction",
                           applyDefaultGammaCorrection.load() ? 1 : 0);
    // This only ends the event loop. The workers are stopped in main afterwards, and the process
    // returns exitStatus, not this 0.
    getApp()->exit(0);
    return 1;
}

long dMainFrame::onRenderEnded(FX::FXObject*, FX::FXSelector, void*) {
    // The timer may have handled the end before the signal arrived, and then renderStarted is
    // already false; if a newer render is running, the signal is stale. Both cases are left alone.
    if (!renderStarted || RayTraceThread.Running()) return 1;
    getApp()->removeTimeout(this, ID_TIMER_RENDER_PROGRESS);
    // With the thread finished this call takes the closing path of the handler. The pending
    // timeout is removed first, or that path would run a second time.
    onTimeoutRenderProgress(nullptr, 0, nullptr);
    // The batch goes on at once instead of waiting for its own timer, provided that the closing
    // pass has cleared renderStarted.
    if (!batchMode || batchStep != 2 || renderStarted) return 1;
    getApp()->removeTimeout(this, ID_TIMER_COMMAND_LINE_RENDER);
    return onTimeoutCommandLineRender(nullptr, 0, nullptr);
}

long dMainFrame::onTimeoutCommandLineRender(FX::FXObject*, FX::FXSelector, void*) {
    MainWindowBatch batch(*this);
    BatchTick tick = RunBatchStep(batch, GlobalKernel);
    // A zero interval means that no further tick is wanted.
    if (tick.rearmMilliseconds) getApp()->addTimeout(this, ID_TIMER_COMMAND_LINE_RENDER, tick.rearmMilliseconds);
    if (!tick.quit) return 1;
    getApp()->exit(0);
    return exitStatus == batch_image_written ? 1 : 0;
}

bool dMainFrame::StartLoading(const char* file, bool merge, bool quiet) {
    progressDialog->setTitle(FX::FXString(GetLanguageString(merge ? 150 : 151)) + file);
    progressDialog->setMessage(FX::FXString::null);
    progressDialog->setProgress(0);
    progressDialog->show(FX::PLACEMENT_OWNER);
    // The load works on a copy, so a failure leaves the lists of GlobalKernel as they were. The
    // modules point to the copy until the load ends, and both the failed start below and
    // onTimeoutOpenProgress point them back.
    LoadKernel = GlobalKernel;
    bind_modules(LoadKernel);
    LoadThread.fileName = file;
    if (console) SetConsoleLogBuffered(true);
    setTitle(FX::FXString(GetLanguageString(152)) + ProductTitle);
    if (LoadThread.Start()) {
        // Raised only once the thread runs, as the batch steps read it to learn whether a load is
        // pending.
        loadInProgress = true;
        getApp()->addTimeout(this, merge ? ID_TIMER_MERGE_PROGRESS : ID_TIMER_OPEN_PROGRESS, 200);
        return true;
    }
    progressDialog->hide();
    setTitle(windowTitle);
    if (console) SetConsoleLogBuffered(false);
    bind_modules(GlobalKernel);
    // Assigning an empty kernel drops the copy's handles before GlobalKernel is compacted.
    LoadKernel = Oxel::Kernel();
    GlobalKernel.Compact();
    if (!quiet)
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(FATAL_ERROR), "%s", GetLanguageString(164));
    return false;
}

long dMainFrame::onTimeoutOpenProgress(FX::FXObject*, FX::FXSelector, void*) {
    if (LoadThread.Running()) {
        // GlobalKernel's modeller list is not touched by the load; its active
        // modeller is the object the load works with.
        x::string status;
        float progress = GlobalKernel.GetActiveModellerHandle()->get()->GetProgress(&status);
        // Clamped before the cast to unsigned: -0.5 gives 0 and 1.2 gives 100 percent.
        progress = progress < 0.0f ? 0.0f : progress > 1.0f ? 1.0f : progress;
        progressDialog->setProgress(static_cast<FX::FXuint>(100.0f * progress));
        progressDialog->setMessage(status.c_str());
        GlobalKernel.GetLog().flush();
        getApp()->addTimeout(this, ID_TIMER_OPEN_PROGRESS, 200);
        return 1;
    }
    LoadThread.Join();
    if (shown() && isMinimized()) restore();
    progressDialog->hide();
    if (console) SetConsoleLogBuffered(false);
    windowTitle = ProductTitle;
    setTitle(windowTitle);
    const bool succeeded = LoadThread.succeeded.load(std::memory_order_relaxed);
    // The loaded kernel must be taken over before the modules are bound and before LoadKernel is
    // emptied.
    if (succeeded) GlobalKernel = LoadKernel;
    bind_modules(GlobalKernel);
    LoadKernel = Oxel::Kernel();
    long result = FinishOpen(succeeded, LoadThread.modellerIndex.load(std::memory_order_relaxed),
                             LoadThread.fileName.c_str());
    GlobalKernel.Compact();
    // Lowered after FinishOpen, which stores the result that LoadSucceeded reports; a batch step
    // that sees the load ended thus finds the right answer.
    loadInProgress = false;
    return result;
}

long dMainFrame::FinishOpen(bool succeeded, int modellerIndex, const char* file) {
    lastOpenSucceeded = succeeded;
    if (!succeeded) {
        // A modeller index of -1 takes entry 167, ERROR_INVALIDEXT, as the caption; other failures
        // take the general one.
        const int caption = modellerIndex == -1 ? 167 : SIMPLE_ERROR;
        // What failed, with the file: missing, a folder, unreadable, of no known kind,
        // or damaged.
        const x::string text = OpenFailureText(file, modellerIndex);
        // Nobody answers a box in batch mode.
        if (batchMode)
            GlobalKernel.GetLog().write("Error: ").write(text.c_str()).write("\n");
        else
            FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(caption), "%s", text.c_str());
        return 0;
    }
    sceneTitle = short_name(file);
    if (!batchMode) {
        windowTitle = sceneTitle + " - " + ProductTitle;
        setTitle(windowTitle);
    }
    renderedImage->InstallToneFilter();
    return 1;
}

long dMainFrame::onTimeoutRenderProgress(FX::FXObject*, FX::FXSelector, void*) {
    // The flag is lowered only after the box has been closed, so the pause lasts until the user
    // answers.
    if (renderPaused.load(std::memory_order_relaxed)) {
        // In batch mode nobody can answer: the render goes on.
        if (!batchMode)
            FX::FXMessageBox::information(this, FX::MBOX_OK, GetLanguageString(197), "%s", GetLanguageString(198));
        renderPaused.store(false, std::memory_order_relaxed);
    }
    renderElapsedSeconds += 2;
    const double weight = Oxel::RenderImage.shared_weight();
    // The scale is the inverse of the accumulated weight: 4 gives 0.25. Before the first sample
    // the weight is 0, and 1 stands in for the division.
    DisplayToneState.displayScale.store(weight == 0.0 ? 1.0f : static_cast<float>(1.0 / weight),
                                        std::memory_order_relaxed);

    if (RayTraceThread.Running()) {
        if (renderedImage->shown() && !renderedImage->isMinimized() && Oxel::RenderImage.shown_picture()) {
            // Refreshes grow rarer as the render goes on. At step s the next one comes s * s ticks
            // after the last: 4 ticks or 8 seconds at step 2, 9 ticks at step 3. The step stops at
            // 10, which is 100 ticks or 200 seconds. Ticks also count while the image window is
            // hidden, so it is refreshed soon after it is shown again.
            if (imageRefreshStep * imageRefreshStep <= imageRefreshTicks) {
                renderedImage->UpdateImage();
                if (imageRefreshStep <= 9) ++imageRefreshStep;
                imageRefreshTicks = 0;
            }
        }
        ++imageRefreshTicks;
        if (shown() && !isMinimized() && showRenderSmallView && smallRenderView)
            dRenderedImage::UpdateProgress(smallRenderView, smallRenderImage, 200, 200);
        ++networkLogTicks;
        // The tracer is read in place: the render thread holds it.
        x::string status;
        float progress = GlobalKernel.GetActiveRayTracerHandle()->get()->GetProgress(&status);
        // A negative progress is shown as 100 percent and must not reach the cast to unsigned;
        // 0.425 gives 42.
        unsigned percent = progress < 0.0f ? 100u : static_cast<unsigned>(progress * 100.0f);
        FX::FXString title =
            animationRendering.load(std::memory_order_relaxed)
                ? format("%u%% %s - %s %u/%u - %s", percent, status.c_str(), GetLanguageString(200),
                         animationFrame.load(std::memory_order_relaxed),
                         animationFrameCount.load(std::memory_order_relaxed), sceneTitle.text())
                : format("%u%% %s - %s", percent, status.c_str(), sceneTitle.text());
        setTitle(title);
        if (renderStartTime != 0 && statusLine) {
            // For 3725 seconds h is 1 and rest 125, so the line reads "Elapsed 1h 2m 5s"; leading
            // zero units are left out.
            unsigned h = renderElapsedSeconds / 3600, rest = renderElapsedSeconds % 3600;
            unsigned m = rest / 60, sec = rest % 60;
            statusLine->getStatusLine()->setNormalText(h > 0   ? format("Elapsed %uh %um %us", h, m, sec)
                                                       : m > 0 ? format("Elapsed %um %us", m, sec)
                                                               : format("Elapsed %us", sec));
        }
        if (batchWindowTitles) renderedImage->setTitle(title);
        GlobalKernel.GetLog().flush();
        getApp()->addTimeout(this, ID_TIMER_RENDER_PROGRESS, 2000);
        return 1;
    }

    // From here on the render has ended. Joining first means that the picture and the result flags
    // no longer change while they are read.
    RayTraceThread.Join();
    renderedImage->UpdateAndEnable();
    if (!batchMode && smallRenderView) dRenderedImage::UpdateProgress(smallRenderView, smallRenderImage, 200, 200);
    setTitle(windowTitle);
    if (batchWindowTitles) renderedImage->setTitle(GetLanguageString(RENDERED_IMAGE));
    if (console) SetConsoleLogBuffered(false);
    // Done before the shell and the error report, so that the models are enabled again whether the
    // render succeeded or not.
    EnableModelsAfterMaskRender(GlobalKernel);
    // A stopped animation is incomplete: nothing is made of its frames.
    if (!animationShell.empty() && keepRendering.load(std::memory_order_relaxed) && ActiveCameraIsAnimation())
        RunAnimationShell();
    if (RayTraceThread.renderFailed.load(std::memory_order_relaxed)) {
        if (batchMode)
            GlobalKernel.GetLog().write("Error: ").write(GetLanguageString(180)).write("\n");
        else
            FX::FXMessageBox::warning(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s", GetLanguageString(180));
    }
    // The batch steps take renderStarted for a render in progress, so it drops only after the
    // picture is updated and a failure reported.
    renderStarted = false;
    imageRefreshTicks = 0;
    // The next render starts again with frequent refreshes.
    imageRefreshStep = 1;
    if (renderStartTime != 0) {
        renderStartTime = 0;
        if (statusLine) statusLine->getStatusLine()->setNormalText("Ready.");
    }
    GlobalKernel.GetLog().flush();
    return 1;
}

bool dMainFrame::RunAnimationShell() {
    const Oxel::AnimatedCamera* camera = Oxel::ActiveAnimatedCamera(GlobalKernel);
    // Without an animated camera the rate is passed as 0.
    const unsigned rate = camera ? camera->GetAnimationFrames().rate : 0;
    return StartAnimationShell(AnimationShellArguments(animationShell, CurrentDirectory(), animationOutputName,
                                                       animationFrameCount.load(std::memory_order_relaxed), rate),
                               GlobalKernel.GetLog());
}

bool dMainFrame::AskImageFileName(FX::FXString& name, FX::FXWindow* owner) {
    // The order must match the pattern list below, as the chosen pattern's index picks the
    // extension.
    static const char* const extensions[] = {"jpg", "png", "bmp", "gif", "hdr"};
    FX::FXFileDialog dialog(owner ? owner : this, GetLanguageString(RENDERED_IMAGE));
    dialog.setPatternList(
        "JPEG Image (*.jpg)\nPNG Image (*.png)\nBMP Image (*.bmp)\nGIF Image (*.gif)\nHDR Image (*.hdr)");
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return false;
    name = dialog.getFilename();
    FX::FXint pattern = dialog.getCurrentPattern();
    // An extension typed by the user is kept. Otherwise the pattern supplies it: "view" with
    // pattern 1 becomes "view.png".
    if (FX::FXPath::extension(name).empty() && pattern >= 0 && pattern < 5)
        name += FX::FXString(".") + extensions[pattern];
    return true;
}

bool dMainFrame::SaveRenderedImage(FX::FXWindow* owner) {
    // False also covers a missing picture and a cancelled dialog; only a failed save shows an
    // error box.
    if (!Oxel::RenderImage.picture) return false;
    FX::FXString name;
    if (!AskImageFileName(name, owner)) return false;
    if (GlobalKernel.SaveImage(name.text(), Oxel::RenderImage, ToneMapColor,
                               DisplayToneState.reconstructionFilter.load(std::memory_order_relaxed)))
        return true;
    FX::FXMessageBox::error(owner ? owner : this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                            GetLanguageString(177));
    return false;
}

void ShowCrashBox(FX::FXApp* application, const char* caption, const char* text) {
    // Both the icon and the box live on the stack, which works because execute returns only when
    // the box is closed. The grey (192, 192, 192) is the icon's transparent colour.
    FX::FXGIFIcon icon(application, crash_icon_gif, FXRGB(192, 192, 192), FX::IMAGE_ALPHACOLOR);
    icon.create();
    FX::FXMessageBox box(application, caption, text, &icon, FX::MBOX_OK | FX::DECOR_TITLE | FX::DECOR_BORDER);
    box.execute(FX::PLACEMENT_SCREEN);
}

void RunScriptArgument(int argc, char** argv) {
    // argv[0] is the program itself; without a further argument no script is run.
    if (argc > 1) MainWindow->RunScript(argv[1]);
}
