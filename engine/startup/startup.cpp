/*
 * Brings a kernel up on one process-wide log and module registry. Both start-ups first make sure
 * these two globals are filled, replace the caller's kernel with a new one built on them, then run
 * the script and only afterwards choose the default modules. The application path also fills the
 * registry before the script and passes the kernel to it afterwards.
 */
#include "engine/startup/startup.h"

#include "core/base/consolelog.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/pluginlinker.h"
#include "engine/startup/script.h"

namespace Oxel {

namespace {

// Logged with no line break added, so the text has to bring its own.
x::string toolkit_banner_line;

}  // namespace

void SetToolkitBannerLine(const x::string& line) { toolkit_banner_line = line; }

namespace {

// Fills only what is empty: a log or registry installed beforehand stays, and a second start-up
// shares those of the first. It has to run before GlobalLog is dereferenced.
void provide_global_log_and_linker() {
    if (GlobalLog.empty()) GlobalLog = x::iconnector<x::Log>::owning(new x::ConsoleLog);
    if (GlobalLinker.empty()) GlobalLinker = x::iconnector<Linker>::owning(new PluginLinker);
}

// The kernel emptied and rebuilt around the process-wide log and registry.
void rebuild(Kernel& kernel) {
    Kernel fresh(GlobalLinker, GlobalLog);
    kernel = fresh;
}

}  // namespace

bool InitializeApplicationKernel(Kernel& kernel, const x::string& script) {
    provide_global_log_and_linker();
    rebuild(kernel);
    x::Log& log = *GlobalLog.get();
    log.write("------- QUARIMOND 2008 TARN EDITION -------\n");
    log.write("Powered by Oxel Render Engine v").write(kernel.GetModuleVersion().c_str()).write("\n");
    log.write("Quarimond Rendering System. All rights reserved.\n");
    log.write("Engine: the Oxel render engine and its modules.\n");
    log.write("Interface: the Quarimond viewer, editors and dialogs.\n");
    log.write("Thanks: the authors of the libraries named below.\n");
    log.write("\n--- Initializing Kernel ---\n");
    if (!toolkit_banner_line.empty()) log.write(toolkit_banner_line.c_str());
    // The kernel was built on this same registry, so what is added now is in place when the script
    // runs.
    RegisterBuiltinModules(*GlobalLinker.get(), log);
    ParseScript(script, &kernel, true, nullptr, nullptr);
    GlobalLinker->SetKernel(&kernel);
    kernel.SetDefaultModules();
    log.write('\n');
    return true;
}

bool InitializeKernel(Kernel& kernel, const x::string& script) {
    provide_global_log_and_linker();
    x::Log& log = *GlobalLog.get();
    log.write("--------- OXEL RENDER ENGINE ---------\n").write("\nINITIALIZING KERNEL");
    rebuild(kernel);
    log.write(" (Version ").write(kernel.GetModuleVersion().c_str()).write(")\n");
    kernel.GetLog().write("\nPARSING INITIALIZATION SCRIPT\n");
    ParseScript(script, &kernel, true, nullptr, nullptr);
    kernel.GetLog().write("\nSETTING DEFAULT MODULES\n");
    kernel.SetDefaultModules();
    return true;
}

}  // namespace Oxel
