// quarimond: the application. The first argument decides the mode: a scene file
// (".xml", ".qzx" or ".3ds") is rendered in batch mode, anything else starts the
// main window and is run as a script. The event loop runs inside the crash guard.
#include "Interface/animation_shell.h"
#include "Interface/app_state.h"
#include "Interface/batch_render.h"
#include "Interface/crash_guard.h"
#include "Interface/language.h"
#include "Interface/main_window.h"
#include "Interface/startup_rules.h"
#include "Interface/workers.h"
#include "engine/startup/script.h"

#include <fx.h>

#include <chrono>
#include <cstdio>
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

    batchMode = IsSceneFileArgument();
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

    if (batchMode) application->addTimeout(MainWindow, dMainFrame::ID_TIMER_COMMAND_LINE_RENDER, 1);
    else RunScriptArgument(argumentCount, argumentList);

    RunWithCrashGuard([application] { application->run(); },
                      DefaultCrashGuardActions([application](const x::string& caption, const x::string& text) {
                          // Nobody answers a box in batch mode: the log tells, and so
                          // does the exit status.
                          if (batchMode) {
                              ReportBatchCrash(GlobalKernel, caption, text);
                          } else {
                              ShowCrashBox(application, caption.c_str(), text.c_str());
                          }
                      }));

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
