#include "Interface/shell/launchers.h"

namespace {

bool busy(LauncherHost& host) {
    return host.Loading() || host.Rendering() || host.Scripting() || host.Playing();
}

bool scene_or_warning(LauncherHost& host, x::Log& log) {
    if (host.HasActiveScene()) return true;
    log.write("Warning: Active scene is null\n");
    return false;
}

}  // namespace

bool LaunchSceneDialog(LauncherHost& host, x::Log& log, const char* what, bool needsScene,
                       const std::function<bool()>& run) {
    if (busy(host)) {
        host.RefuseBusy(what);
        return false;
    }
    if (needsScene && !scene_or_warning(host, log)) return false;
    if (!run()) return false;
    host.ShowSceneInViewer();
    host.RebuildSceneTree();
    return true;
}

bool LaunchAdvancedSettings(LauncherHost& host, x::Log& log, const std::function<void()>& run) {
    if (host.Loading() || host.Scripting()) {
        host.RefuseBusy("Settings > Advanced");
        return false;
    }
    if (host.Rendering() && !host.ConfirmAdvancedDuringRender()) return false;
    run();
    if (!scene_or_warning(host, log)) return false;
    host.ShowSceneInViewer();
    // The modal tree ran the event loop: a render may have ended meanwhile, and the
    // scene shown anew must not be edited while one still runs.
    host.SetViewerLocked(host.Rendering() || host.Scripting() || host.Playing());
    host.RebuildSceneTree();
    return true;
}
