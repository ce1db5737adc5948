/*
 * Turns the application's busy state into a refusal for the user: one function picks the reason,
 * one makes a sentence of it, and two overloads deliver it and tell the caller to stop. The
 * overload for menu entries strips the label down to its name and hands it to the text overload.
 */
#include "Interface/shell/busy_refusal.h"

#include "Interface/common/app_state.h"
#include "Interface/materials/workshop/icon_build.h"
#include "Interface/common/language.h"
#include "Interface/shell/workers.h"
#include "engine/kernel/kernel.h"

std::string BusyReason() {
    // The first match wins, so a render is named even when a script runs too.
    if (RayTraceThread.Running()) return "a render is running (Render > Stop ends it)";
    if (LoadThread.Running() || loadInProgress) return "a scene is being opened";
    if (ScriptThread.Running()) return "a script is running";
    if (walkthroughPlaying) return "a walkthrough is playing (Escape stops it)";
    if (IconBuild::Building()) return "the material icons are being rendered";
    return std::string();
}

std::string BusyRefusalText(const char* what) {
    const std::string reason = BusyReason();
    if (reason.empty()) return reason;
    return std::string(what) + " has to wait: " + reason + ".";
}

bool RefuseWhileBusy(FX::FXWindow* owner, const char* what) {
    if (!IsApplicationBusy()) return false;
    const std::string text = BusyRefusalText(what);
    // A window without an id has not been created yet and cannot own a box, so the log takes the
    // line.
    if (batchMode || !owner || !owner->id())
        GlobalKernel.GetLog().write("Warning: ").write(text.c_str()).write("\n");
    else
        FX::FXMessageBox::information(owner, FX::MBOX_OK, GetLanguageString(SIMPLE_WARN), "%s", text.c_str());
    return true;
}

bool RefuseWhileBusy(FX::FXWindow* owner, int entry) {
    if (!IsApplicationBusy()) return false;
    std::string label = GetLanguageString(entry);
    // Without a tab, find gives npos and the whole label stays.
    label = label.substr(0, label.find('\t'));
    // A menu label's '&' marks its hot key; "&&" stands for itself.
    for (std::size_t i = 0; i < label.size(); ++i)
        if (label[i] == '&') label.erase(i, 1);
    if (label.size() > 3 && label.compare(label.size() - 3, 3, "...") == 0) label.resize(label.size() - 3);
    return RefuseWhileBusy(owner, label.c_str());
}
