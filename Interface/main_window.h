// The main window. In the interactive mode it holds the window commands, the small
// render view and the status line, and owns the console, the rendered-image window
// and the progress dialog; in batch mode it is reduced to the progress dialog and
// the rendered-image window. Creating it starts the engine.
#pragma once

#include <fx.h>

class dConsole;
class dRenderedImage;

class dMainFrame : public FX::FXMainWindow {
    FXDECLARE(dMainFrame)
public:
    enum {
        ID_NEW = 62,
        ID_OPEN = 63,
        ID_MERGE = 64,
        ID_SAVE_SCENE = 65,
        ID_RUN_SCRIPT = 68,
        ID_START_RENDER = 73,
        ID_TIMER_RENDER_PROGRESS = 82,
        ID_TIMER_OPEN_PROGRESS = 83,
        ID_TIMER_MERGE_PROGRESS = 84,
        ID_TIMER_SCRIPT_PROGRESS = 85,
        ID_TIMER_COMMAND_LINE_RENDER = 86,
        ID_TIMER_WALKTHROUGH_PLAYBACK = 87,
        ID_SET_ACTIVE_CAMERA = 88,
        ID_CLEAN_UP = 101,
        ID_RENAME_SCENE = 102,
        ID_RENDER_NOW = 148,
        ID_QUIT = 149,
        ID_RENDER_ENDED = 150,
        ID_LAST
    };

    explicit dMainFrame(FX::FXApp* application);
    ~dMainFrame() override;
    // Sets the program folder (and makes it the current directory), reads the
    // settings the window keeps, then starts the engine.
    void create() override;

    // Runs the script file in the script thread with the console buffered; the
    // script timer polls it. True when the thread runs.
    bool RunScript(const char* file);

    // Reads the file into LoadKernel on the loading thread, which the open timer
    // polls; `quiet` (batch mode) shows no box when the thread cannot start. True
    // when the thread runs.
    bool StartLoading(const char* file, bool merge, bool quiet);
    // Installs an opened file's scene; in batch mode every message goes to the log.
    // 1 on success.
    long FinishOpen(bool succeeded, int modellerIndex, const char* file);
    // Asks for an image file name (owned by `owner`) and saves the render image with
    // the display tone curve; an error box on failure. False when there is no
    // picture, the dialog was cancelled or the save failed.
    bool SaveRenderedImage(FX::FXWindow* owner);
    // A save dialog for an image file; the chosen pattern's extension is appended
    // when the name has none. False when cancelled.
    bool AskImageFileName(FX::FXString& name, FX::FXWindow* owner);

    // Starts the program of the "Animation Shell" setting on the frames of the
    // animation just rendered (see animation_shell.h). True unless it cannot start.
    bool RunAnimationShell();

    long onCmdQuit(FX::FXObject*, FX::FXSelector, void*);
    long onTimeoutRenderProgress(FX::FXObject*, FX::FXSelector, void*);
    long onTimeoutOpenProgress(FX::FXObject*, FX::FXSelector, void*);
    long onTimeoutScriptProgress(FX::FXObject*, FX::FXSelector, void*);
    long onTimeoutCommandLineRender(FX::FXObject*, FX::FXSelector, void*);
    // The render thread has ended (woken through a GUI signal): the progress timer's
    // last tick and, in batch mode, the saving step run at once instead of at their
    // next ticks.
    long onRenderEnded(FX::FXObject*, FX::FXSelector, void*);

    // Whether the last open installed its file (the batch steps read it).
    bool lastOpenSucceeded = false;

    bool renderNow = false;
    bool currentViewGuard = false;
    FX::FXProgressDialog* progressDialog = nullptr;
    dRenderedImage* renderedImage = nullptr;
    dConsole* console = nullptr;
    FX::FXStatusBar* statusLine = nullptr;
    FX::FXImageFrame* smallRenderView = nullptr;
    FX::FXImage* smallRenderImage = nullptr;

protected:
    dMainFrame() = default;
};

// Set by main.
extern FX::FXApp* MainApplication;
extern dMainFrame* MainWindow;
// The main window's title: sceneTitle is the current scene's short name.
extern FX::FXString sceneTitle;
extern FX::FXString windowTitle;

// The crash box: caption and text, modal on the application (no owner), centred on
// the screen, with the program's crash picture and one OK button.
void ShowCrashBox(FX::FXApp* application, const char* caption, const char* text);

// Hands the first command-line argument to the main window's script runner.
void RunScriptArgument(int argc, char** argv);
