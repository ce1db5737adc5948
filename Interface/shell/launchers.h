// The rules the Settings menu's launchers share: when a dialog may open, and what
// the window shows again after it. The main window answers the questions; tests
// answer them with fakes.
#pragma once

#include "core/base/log.h"

#include <functional>

class LauncherHost {
public:
    virtual ~LauncherHost() = default;
    virtual bool Loading() = 0;    // a file is read or its scene not yet taken in
    virtual bool Rendering() = 0;
    virtual bool Scripting() = 0;
    virtual bool Playing() = 0;    // a walkthrough plays in the viewer
    virtual bool HasActiveScene() = 0;
    // "Proceed Carefully!": true when the user answered Yes.
    virtual bool ConfirmAdvancedDuringRender() = 0;
    virtual void ShowSceneInViewer() = 0;
    virtual void SetViewerLocked(bool locked) = 0;
    virtual void RebuildSceneTree() = 0;
    // A launcher refused because something runs: the window says what waits and why.
    virtual void RefuseBusy(const char* what) = 0;
};

// Scene Settings, the Sun & Sky Wizard and the walkthrough editor (`what` names the
// command): refused, saying why, while anything runs; with `needsScene`, refused with a warning line when there is no
// active scene; the viewer and the tree shown again only when `run` answers that the
// dialog was accepted. True when it was.
bool LaunchSceneDialog(LauncherHost& host, x::Log& log, const char* what, bool needsScene,
                       const std::function<bool()>& run);

// Settings > Advanced: refused, saying why, while a load or a script runs; during a render only
// after "Proceed Carefully!" (the tree then shows values and changes nothing). After
// the tree, the scene is shown again and the viewer locked again while a render,
// script or playback runs, unlocked otherwise. True when the window was refreshed.
bool LaunchAdvancedSettings(LauncherHost& host, x::Log& log, const std::function<void()>& run);
