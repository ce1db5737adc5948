// The application's process-wide state: the kernel the GUI works on, the command
// line, the mode flags and the render, load and script bookkeeping that the main
// window's commands and timers share with each other and with the worker threads.
//
// The GUI thread runs every command and timer. Values the worker threads write and
// the GUI thread polls are atomics (relaxed: each is one independent word); the
// workers' results are read only after the worker reports that it no longer runs.
#pragma once

#include "core/base/xstring.h"
#include "engine/kernel/kernel.h"

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

// The kernel the whole GUI shows and edits; engine start-up fills it when the main
// window is created.
extern Oxel::Kernel GlobalKernel;

extern x::string programFolder;     // the executable's folder, set by the main window
extern x::string animationShell;    // the registry's "Animation Shell"
extern const char* const libraryFolderSuffix;  // "/MaterialEditor/Libraries/"
extern x::string lastLibraryPopupName;

// The command line, with the scene, script and output files made absolute against
// the directory the program was started from (see AbsoluteCommandLine).
extern int argumentCount;
extern char** argumentList;
// The directory the program was started from.
extern std::string startDirectory;
// Keeps the strings argumentList points into.
void SetCommandLine(const std::vector<std::string>& line);

extern bool batchMode;            // render the argument scene and quit
extern bool batchWindowTitles;    // the rendered-image window's title follows progress
extern std::atomic<bool> crashSaveArmed;  // a crash saves the scene; a confirmed Quit clears it
extern std::atomic<bool> keepRendering;   // the current render was not stopped by the user
extern bool renderStarted;
extern std::atomic<bool> renderPaused;
extern std::time_t renderStartTime;
extern unsigned renderElapsedSeconds;
extern unsigned imageRefreshStep;
extern unsigned imageRefreshTicks;
extern unsigned networkLogTicks;
extern x::string animationOutputName;
extern std::atomic<bool> animationRendering;
extern std::atomic<unsigned> animationFrame;
extern std::atomic<unsigned> animationFrameCount;
extern bool loadInProgress;
extern bool mergeMode;
extern bool walkthroughPlaying;
extern float walkthroughTime;
extern unsigned batchStep;
extern bool batchAnimation;
extern bool showRenderSmallView;

// The exit status main returns; batch mode sets it when the image could not be made.
extern int exitStatus;

// Product title of every window title.
extern const char* const ProductTitle;  // "Quarimond 2008 Tarn Edition"
