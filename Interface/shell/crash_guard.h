// The crash guard around the event loop: when an exception leaves the loop before
// the user confirmed Quit, the active scene is saved so that the latest changes
// survive, and the user is told where they are.
//
// The workers are stopped first (a render is asked to stop, every worker is given
// a few seconds to end): the scene is not written while another thread still
// changes it. An earlier recovery file is never overwritten.
#pragma once

#include "Interface/common/fault_stack.h"
#include "core/base/xstring.h"

#include <fx.h>

namespace x {
class Log;
}

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// Saves the active scene of GlobalKernel under the name; true when it was written.
bool SaveRecoveryScene(const x::string& name);

// The registry entry ("Recovered Scene", section "Settings") that tells the next
// start which scene a crash saved; written to the settings file at once.
void RememberRecoveredScene(FX::FXRegistry& registry, const char* path, x::Log& log);
// The scene to offer at a start: the remembered one when its file still exists,
// else empty. The entry is cleared either way, so a scene is offered once.
std::string TakeRecoveredScene(FX::FXRegistry& registry, x::Log& log);

// The crash box's text: entry 146 naming the file the scene was saved as, or, when
// nothing could be saved, a text that says so.
x::string CrashMessageText(const std::string& savedName, bool saved);

// What the guard does after a crash, replaceable for tests.
struct CrashGuardActions {
    std::function<bool(std::chrono::milliseconds)> stopWorkers;
    std::function<bool(const x::string&)> saveScene;
    // Shows caption and text to the user.
    std::function<void(const x::string&, const x::string&)> tell;
    // The folder the scene is saved in; the current directory when not given.
    std::function<std::string()> recoveryFolder;
};
CrashGuardActions DefaultCrashGuardActions(std::function<void(const x::string&, const x::string&)> tell);

// Runs the loop. An exception leaving it is caught: nothing more happens when
// crashSaveArmed is clear; otherwise the workers are stopped, the scene is saved in
// the recovery folder (the current directory of that moment unless the actions name
// another) under RecoveryFileName and the user is told.
// With the window's fault guard installed, a fault on the GUI thread or on a worker
// is caught the same way; as a faulted worker never ends, the scene is then saved
// once the others had their time to stop. Answers whether a crash was caught.
bool RunWithCrashGuard(const std::function<void()>& loop, const CrashGuardActions& actions,
                       std::chrono::milliseconds stopTimeout = std::chrono::seconds(10));

// The window: a fault (a bad memory access, an illegal instruction, an arithmetic
// fault, an abort) on the GUI thread while the loop runs leaves the loop at once;
// one on a worker leaves that worker waiting for the end of the process and makes
// the loop leave at its next event (through an input of the application). Either
// way RunWithCrashGuard saves the scene and shows its box. Installed by the GUI
// thread, once, before the loop runs.
void GuardWindowAgainstFaults(FX::FXApp* application);
// Whether the last crash RunWithCrashGuard caught was a fault (not an exception).
bool CrashWasFault();

// Batch mode: nobody is there to see a crash box, and a fault can come from any
// thread (the loading, render and saving work as well as the event loop): a bad
// memory access, an illegal instruction, an arithmetic fault, or the abort of an
// exception that no thread caught. Once installed, such a fault on any thread writes
// the report to the descriptor and ends the process with the status, running nothing
// else (the thread that faulted may hold any lock, so nothing is saved). The thread
// that installs it keeps a stack of its own for the report, so that even its stack
// running over is told.
void GuardAgainstFaults(const std::string& report, int descriptor, int status);

