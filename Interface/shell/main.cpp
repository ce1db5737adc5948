// quarimond: the application. The first argument decides the mode: a scene file
// (".xml", ".qzx" or ".3ds") is rendered in batch mode, anything else starts the
// main window and is run as a script. The event loop runs inside the crash guard.
#include "Interface/render/animation_shell.h"
#include "Interface/common/app_state.h"
#include "Interface/shell/batch_render.h"
#include "Interface/shell/crash_guard.h"
#include "Interface/common/language.h"
#include "Interface/shell/main_window.h"
#include "Interface/shell/startup_rules.h"
#include "Interface/shell/workers.h"
#include "engine/startup/script.h"

#include <fx.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    // Paths on the command line are relative to where the user started the program;
    // the main window later moves the current directory to the program's folder.
    startDirectory = CurrentDirectory();

    FX::FXApp* application = new FX::FXApp("Dev OVE", "Quarimond Rendering System");
    MainApplication = application;
    // The toolkit takes its own options (-display ...) out of the command line first,
    // so that none of them is taken for a scene or script file.
    application->init(argc, argv);
    SetCommandLine(AbsoluteCommandLine(argc, argv, startDirectory));

    x::string language = application->reg().readStringEntry("Settings", "Language", "");
    x::string problem;
    if (language.empty()) {
        InitLanguageTable(nullptr);
    } else {
        x::string folder(ExecutableFolder().c_str());
        if (!InitLanguageTable(LanguageFilePath(folder, language).c_str(), &problem))
            std::fprintf(stderr, "Warning: %s\n", problem.c_str());
    }

    batchMode = IsSceneFileArgument(argumentCount, argumentList);
    // A fault on any thread of a batch run ends it with the crash message in the log
    // and its own exit status; nothing can be saved from a thread that faulted.
    if (batchMode)
        GuardAgainstFaults(BatchCrashReport(GetLanguageEntry(QUIT_CRASH), CrashMessageText(std::string(), false)),
                           STDOUT_FILENO, batch_crashed);
    Oxel::ShellHook = RunShellCommand;

    application->setBaseColor(FXRGB(64, 64, 64));
    application->setHiliteColor(FXRGB(96, 96, 96));
    application->setShadowColor(FXRGB(32, 32, 32));
    application->setBackColor(FXRGB(80, 80, 80));
    application->setForeColor(FXRGB(205, 200, 190));

    MainWindow = new dMainFrame(application);
    application->create();

    if (batchMode) {
        application->addTimeout(MainWindow, dMainFrame::ID_TIMER_COMMAND_LINE_RENDER, 1);
    } else {
        // A fault of the window's threads saves the scene as an exception does.
        GuardWindowAgainstFaults(application);
        // The scene a crash of an earlier run saved is offered before a script runs.
        if (argumentCount <= 1) MainWindow->OfferRecoveredScene();
        RunScriptArgument(argumentCount, argumentList);
    }

    CrashGuardActions actions = DefaultCrashGuardActions([application](const x::string& caption, const x::string& text) {
        // Nobody answers a box in batch mode: the log tells, and so does the exit
        // status.
        if (batchMode) {
            ReportBatchCrash(GlobalKernel, caption, text);
        } else {
            ShowCrashBox(application, caption.c_str(), text.c_str());
        }
    });
    // The program's folder, the current directory, is read-only on a real install and
    // shared between users: the scene goes beside the files the user last chose, or
    // into the user's own folder.
    actions.recoveryFolder = [] {
        const std::string chosen = MainWindow ? MainWindow->lastFolder.text() : "";
        if (!chosen.empty() && ::access(chosen.c_str(), W_OK) == 0) return chosen;
        return UserWorkFolder(std::getenv("HOME"));
    };
    actions.saveScene = [application](const x::string& name) {
        const bool saved = SaveRecoveryScene(name);
        // The next start offers it.
        if (saved && !batchMode) RememberRecoveredScene(application->reg(), name.c_str(), GlobalKernel.GetLog());
        return saved;
    };
    const bool crashed = RunWithCrashGuard([application] { application->run(); }, actions);

    // A thread that faulted waits for the end, holding what it held: nothing more
    // runs after a fault.
    if (crashed && CrashWasFault()) {
        std::fflush(stdout);
        ::_exit(exitStatus);
    }

    // A worker that does not end must not run on while the kernels are destroyed, nor
    // while the viewer lets go of the scene's objects: a render ending at the quit
    // lets go of its own copies of the same handles.
    std::fflush(stdout);
    if (!StopWorkers(std::chrono::seconds(10))) ::_exit(exitStatus);
    // The GL driver lets go of a context only when asked.
    MainWindow->ReleaseViewer();
    // An animation shell started at the end of a render is the user's own program:
    // its end is waited for (and logged) before the kernels go.
    WaitForAnimationShells();
    std::fflush(stdout);
    return exitStatus;
}
