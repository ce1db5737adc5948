/*
 * Runs the event loop under a catch-all and, when an exception leaves it, stops the workers, saves
 * the scene and tells the user. Faults that arrive as signals go another way: GuardAgainstFaults
 * stores a finished report, and the handler only writes it out and ends the process. FaultStack
 * gives a further thread the spare stack which that handler needs.
 */
#include "Interface/crash_guard.h"

#include "Interface/app_state.h"
#include "Interface/language.h"
#include "Interface/startup_rules.h"
#include "Interface/workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

bool SaveRecoveryScene(const x::string& name) { return GlobalKernel.Save(name, Oxel::Kernel::save_scene); }

x::string CrashMessageText(const std::string& savedName, bool saved) {
    if (!saved) return x::string("Your latest changes could not be saved.");
    std::string text = GetLanguageString(QUIT_CRASHINFO);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is the leaf.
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
    // Quitting disarms the save, so an exception thrown after that ends the loop without a
    // message.
    if (!crashSaveArmed.load(std::memory_order_relaxed)) return true;
    std::string name;
    bool saved = false;
    // The scene is saved only when the workers stopped in time; otherwise saved stays false and
    // the message says so.
    if (actions.stopWorkers(stopTimeout)) {
        name = RecoveryFileName(CurrentDirectory());
        saved = !name.empty() && actions.saveScene(x::string(name.c_str()));
    }
    actions.tell(GetLanguageEntry(QUIT_CRASH), CrashMessageText(name, saved));
    return true;
}

namespace {

// What the fault handler needs, set before it is installed; it only reads them.
char fault_report[4096];
std::size_t fault_report_length = 0;
int fault_descriptor = STDOUT_FILENO;
int fault_status = 1;
std::atomic<bool> fault_taken{false};
std::atomic<bool> fault_guarded{false};
constexpr std::size_t fault_stack_size = 64 * 1024;
alignas(16) char fault_stack[fault_stack_size];

// Only write, pause and _exit are called here, since a signal handler must keep off locks, the
// heap and stdio.
extern "C" void report_fault(int) {
    // Two threads may fault at once: the first reports, the other waits for the end.
    if (fault_taken.exchange(true)) {
        for (;;) ::pause();
    }
    const char* at = fault_report;
    std::size_t left = fault_report_length;
    while (left > 0) {
        const ssize_t put = ::write(fault_descriptor, at, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        at += put, left -= std::size_t(put);
    }
    ::_exit(fault_status);
}

}  // namespace

void GuardAgainstFaults(const std::string& report, int descriptor, int status) {
    fault_report_length = std::min(report.size(), sizeof fault_report);
    std::memcpy(fault_report, report.data(), fault_report_length);
    fault_descriptor = descriptor;
    fault_status = status;
    stack_t stack{};
    stack.ss_sp = fault_stack;
    stack.ss_size = sizeof fault_stack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = report_fault;
    ::sigfillset(&action.sa_mask);
    // After a stack overflow the thread's own stack has no room for the handler, so it runs on the
    // alternate one.
    action.sa_flags = SA_ONSTACK;
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(fault, &action, nullptr);
    fault_guarded.store(true);
}

// An alternate stack belongs to one thread, so each further thread needs its own; without the
// guard nothing is allocated.
FaultStack::FaultStack() {
    if (!fault_guarded.load()) return;
    stack_.reset(new char[fault_stack_size]);
    stack_t stack{};
    stack.ss_sp = stack_.get();
    stack.ss_size = fault_stack_size;
    ::sigaltstack(&stack, nullptr);
}

FaultStack::~FaultStack() {
    // The stack is switched off before its memory goes, as the member is released after this body.
    if (!stack_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
}
