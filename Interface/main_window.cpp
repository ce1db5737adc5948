#include "Interface/main_window.h"

#include "Interface/app_state.h"
#include "Interface/console_log.h"
#include "Interface/console_window.h"
#include "Interface/language.h"
#include "Interface/rendered_image.h"
#include "Interface/startup_rules.h"
#include "Interface/tone_mapping.h"
#include "Interface/workers.h"
#include "engine/registry/process.h"
#include "engine/startup/startup.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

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

}  // namespace

FXDEFMAP(dMainFrame) dMainFrameMap[] = {
    FXMAPFUNC(FX::SEL_CLOSE, 0, dMainFrame::onCmdQuit),
    FXMAPFUNC(FX::SEL_COMMAND, dMainFrame::ID_QUIT, dMainFrame::onCmdQuit),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMainFrame::ID_TIMER_SCRIPT_PROGRESS, dMainFrame::onTimeoutScriptProgress),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMainFrame::ID_TIMER_COMMAND_LINE_RENDER, dMainFrame::onTimeoutCommandLineRender),
};

FXIMPLEMENT(dMainFrame, FX::FXMainWindow, dMainFrameMap, ARRAYNUMBER(dMainFrameMap))

dMainFrame::dMainFrame(FX::FXApp* application)
    : FX::FXMainWindow(application, windowTitle, nullptr, nullptr, FX::DECOR_ALL, 0, 0, 800, 600) {
    // The console first: its log becomes GlobalLog before the engine starts.
    if (!batchMode) console = new dConsole(this);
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
    smallRenderView = new FX::FXImageFrame(this, smallRenderImage, FX::FRAME_SUNKEN | FX::LAYOUT_SIDE_LEFT |
                                                                       FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT,
                                           0, 0, 204, 204);
}

dMainFrame::~dMainFrame() {
    getApp()->removeTimeout(this, ID_TIMER_SCRIPT_PROGRESS);
    getApp()->removeTimeout(this, ID_TIMER_COMMAND_LINE_RENDER);
    if (smallRenderView) smallRenderView->setImage(nullptr);
    delete smallRenderImage;
}

void dMainFrame::create() {
    FX::FXMainWindow::create();
    if (smallRenderImage) smallRenderImage->create();

    // The executable's own folder, never argv[0], which is a bare name when the
    // program was found through PATH.
    std::string folder = ExecutableFolder();
    if (folder.empty() || folder == ".") folder = CurrentDirectory();
    else if (::chdir(folder.c_str()) != 0) folder = CurrentDirectory();
    programFolder = folder.c_str();

    FX::FXRegistry& registry = getApp()->reg();
    animationShell = registry.readStringEntry(settings_section, "Animation Shell", "");
    showRenderSmallView = true;
    if (batchMode) batchWindowTitles = true;
    applyDefaultGammaCorrection = registry.readIntEntry(settings_section, "Apply Default Gamma Correction", 1) > 0;
    currentViewGuard = true;

    char banner[160];
    std::snprintf(banner, sizeof banner,
                  "This program uses the FOX Toolkit, http://www.fox-toolkit.org - a C++ toolkit for graphical "
                  "user interfaces (Version %d.%d.%d)\n",
                  FX::fxversion[0], FX::fxversion[1], FX::fxversion[2]);
    Oxel::SetToolkitBannerLine(banner);
    Oxel::SetApplicationDirectory(programFolder);
    Oxel::InitializeApplicationKernel(GlobalKernel, programFolder + "/Quarimond.ini");

    if (!batchMode) {
        show(FX::PLACEMENT_SCREEN);
        console->show(FX::PLACEMENT_DEFAULT);
    }
}

bool dMainFrame::RunScript(const char* file) {
    progressDialog->setTitle(FX::FXString(GetLanguageString(195)) + file);
    progressDialog->setMessage(FX::FXString::null);
    progressDialog->setProgress(0);
    progressDialog->show(FX::PLACEMENT_OWNER);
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
    if (ScriptThread.Running()) {
        x::string text;
        float fraction = FormatScriptProgress(ScriptThread, text);
        progressDialog->setProgress(static_cast<FX::FXuint>(100.0f * fraction));
        progressDialog->setMessage(text.c_str());
        GlobalKernel.GetLog().flush();
        getApp()->addTimeout(this, ID_TIMER_SCRIPT_PROGRESS, 2000);
        return 1;
    }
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
    keepRendering = false;
    crashSaveArmed = false;
    FX::FXRegistry& registry = getApp()->reg();
    registry.writeIntEntry(settings_section, "Render Priority", Oxel::GetRenderPriority());
    registry.writeIntEntry(settings_section, "Apply Default Gamma Correction",
                           applyDefaultGammaCorrection.load() ? 1 : 0);
    getApp()->exit(0);
    return 1;
}

long dMainFrame::onTimeoutCommandLineRender(FX::FXObject*, FX::FXSelector, void*) {
    // The batch step machine comes with batch rendering; until then batch mode ends
    // at once and says so.
    GlobalKernel.GetLog().write("Error: Batch rendering is not available yet - nothing was rendered\n");
    exitStatus = 1;
    getApp()->exit(0);
    return 1;
}

void ShowCrashBox(FX::FXApp* application, const char* caption, const char* text) {
    FX::FXGIFIcon icon(application, crash_icon_gif, FXRGB(192, 192, 192), FX::IMAGE_ALPHACOLOR);
    icon.create();
    FX::FXMessageBox box(application, caption, text, &icon, FX::MBOX_OK | FX::DECOR_TITLE | FX::DECOR_BORDER);
    box.execute(FX::PLACEMENT_SCREEN);
}

void RunScriptArgument(int argc, char** argv) {
    if (argc > 1) MainWindow->RunScript(argv[1]);
}
