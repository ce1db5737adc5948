#include "Interface/crash_guard.h"

#include "Interface/app_state.h"
#include "Interface/language.h"
#include "Interface/startup_rules.h"
#include "Interface/workers.h"

bool SaveRecoveryScene(const x::string& name) { return GlobalKernel.Save(name, Oxel::Kernel::save_scene); }

x::string CrashMessageText(const std::string& savedName, bool saved) {
    if (!saved) return x::string("Your latest changes could not be saved.");
    std::string text = GetLanguageString(QUIT_CRASHINFO);
    std::string leaf = savedName.substr(savedName.rfind('/') + 1);
    // The English text names "recovered.xml"; a later crash saves under another name.
    const std::string usual = "recovered.xml";
    std::size_t at = text.find(usual);
    if (at != std::string::npos && leaf != usual) text.replace(at, usual.size(), leaf);
    return x::string(text.c_str());
}

CrashGuardActions DefaultCrashGuardActions(std::function<void(const x::string&, const x::string&)> tell) {
    return {StopWorkers, SaveRecoveryScene, std::move(tell)};
}

bool RunWithCrashGuard(const std::function<void()>& loop, const CrashGuardActions& actions,
                       std::chrono::milliseconds stopTimeout) {
    try {
        loop();
        return false;
    } catch (...) {
    }
    if (!crashSaveArmed.load(std::memory_order_relaxed)) return true;
    std::string name;
    bool saved = false;
    if (actions.stopWorkers(stopTimeout)) {
        name = RecoveryFileName(CurrentDirectory());
        saved = !name.empty() && actions.saveScene(x::string(name.c_str()));
    }
    actions.tell(GetLanguageEntry(QUIT_CRASH), CrashMessageText(name, saved));
    return true;
}
