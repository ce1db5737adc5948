#include "Interface/shell/crash_guard.h"

#include "Interface/common/app_state.h"
#include "Interface/common/language.h"
#include "Interface/common/settings_file.h"
#include "Interface/shell/startup_rules.h"
#include "Interface/shell/workers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

x::string CrashMessageText(const std::string& savedName, bool saved) {
    if (!saved) return x::string("Your latest changes could not be saved.");
    std::string text = GetLanguageString(QUIT_CRASHINFO);
    std::string leaf = savedName.substr(savedName.rfind('/') + 1);
    // The English text names "recovered.xml"; a later crash saves under another name.
    const std::string usual = "recovered.xml";
    std::size_t at = text.find(usual);
    if (at != std::string::npos && leaf != usual) text.replace(at, usual.size(), leaf);
    // It names the folder the scene went to, which need not be the current one.
    const std::string current = "the current directory";
    at = text.find(current);
    if (at != std::string::npos && savedName.find('/') != std::string::npos)
        text.replace(at, current.size(), "the folder " + savedName.substr(0, savedName.rfind('/')));
    return x::string(text.c_str());
}

namespace {
constexpr const char* recovered_section = "Settings";
constexpr const char* recovered_key = "Recovered Scene";
}  // namespace

void RememberRecoveredScene(FX::FXRegistry& registry, const char* path, x::Log& log) {
    registry.writeStringEntry(recovered_section, recovered_key, path);
    SaveSettingsFile(registry, log);
}

std::string TakeRecoveredScene(FX::FXRegistry& registry, x::Log& log) {
    const std::string path = registry.readStringEntry(recovered_section, recovered_key, "");
    if (path.empty()) return std::string();
    registry.deleteEntry(recovered_section, recovered_key);
    SaveSettingsFile(registry, log);
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : std::string();
}

CrashGuardActions DefaultCrashGuardActions(std::function<void(const x::string&, const x::string&)> tell) {
    return {StopWorkers, SaveRecoveryScene, std::move(tell)};
}

namespace {

// What the fault handler needs, set before it is installed; it only reads them.
char fault_report[4096];
std::size_t fault_report_length = 0;
int fault_descriptor = STDOUT_FILENO;
int fault_status = 1;
std::atomic<bool> fault_taken{false};
alignas(16) char fault_stack[fault_stack_size];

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

void install_fault_handler(void (*handler)(int)) {
    stack_t stack{};
    stack.ss_sp = fault_stack;
    stack.ss_size = sizeof fault_stack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigfillset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(fault, &action, nullptr);
    UseFaultStacks();
}

}  // namespace

namespace {

// The window's fault guard: where a fault of the GUI thread returns to, and the
// pipe a faulting worker tells the GUI thread through.
sigjmp_buf fault_return;
volatile sig_atomic_t fault_return_ready = 0;
std::atomic<bool> window_guarded{false};
std::atomic<bool> worker_faulted{false};
std::atomic<bool> last_crash_fault{false};
pid_t gui_thread = 0;
int fault_pipe[2] = {-1, -1};

// The loop's outcome: 0 ended, 1 an exception, 2 a fault. Nothing is kept in this
// frame across the jump back.
int run_loop(const std::function<void()>& loop) {
    if (window_guarded.load() && sigsetjmp(fault_return, 1) != 0) return 2;
    fault_return_ready = 1;
    try {
        loop();
    } catch (...) {
        fault_return_ready = 0;
        return 1;
    }
    fault_return_ready = 0;
    return 0;
}

}  // namespace

bool CrashWasFault() { return last_crash_fault.load(); }

bool RunWithCrashGuard(const std::function<void()>& loop, const CrashGuardActions& actions,
                       std::chrono::milliseconds stopTimeout) {
    const int outcome = run_loop(loop);
    if (outcome == 0) return false;
    // A worker's fault comes to the loop as an exception of the fault input.
    const bool faulted = outcome == 2 || worker_faulted.load();
    last_crash_fault = faulted;
    if (!crashSaveArmed.load(std::memory_order_relaxed)) return true;
    std::string name;
    bool saved = false;
    // A faulted worker waits for the end and never stops: the others are given
    // their time, and the scene (which renders only read) is saved all the same.
    const bool stopped = actions.stopWorkers(faulted ? std::min(stopTimeout, std::chrono::milliseconds(3000))
                                                     : stopTimeout);
    if (stopped || faulted) {
        name = RecoveryFileName(actions.recoveryFolder ? actions.recoveryFolder() : CurrentDirectory());
        saved = !name.empty() && actions.saveScene(x::string(name.c_str()));
    }
    actions.tell(GetLanguageEntry(QUIT_CRASH), CrashMessageText(name, saved));
    return true;
}

namespace {

// Reads the faulting worker's word on the GUI thread and leaves the loop.
class FaultInput : public FX::FXObject {
    FXDECLARE(FaultInput)
public:
    enum { ID_FAULT = 1 };
    long onFault(FX::FXObject*, FX::FXSelector, void*) {
        char bytes[16];
        const ssize_t ignored = ::read(fault_pipe[0], bytes, sizeof bytes);
        (void)ignored;
        throw std::runtime_error("a worker faulted");
    }
};

FXDEFMAP(FaultInput) FaultInputMap[] = {FXMAPFUNC(FX::SEL_IO_READ, FaultInput::ID_FAULT, FaultInput::onFault)};
FXIMPLEMENT(FaultInput, FX::FXObject, FaultInputMap, ARRAYNUMBER(FaultInputMap))

extern "C" void window_fault(int signal) {
    if (::syscall(SYS_gettid) == gui_thread) {
        if (fault_return_ready) {
            fault_return_ready = 0;
            siglongjmp(fault_return, 1);
        }
        // Outside the loop, or in the recovery itself: the system's own end.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    // The thread may hold any lock: it does nothing more, and waits for the end.
    if (!worker_faulted.exchange(true)) {
        const char word = 1;
        const ssize_t ignored = ::write(fault_pipe[1], &word, 1);
        (void)ignored;
    }
    for (;;) ::pause();
}

}  // namespace

void GuardWindowAgainstFaults(FX::FXApp* application) {
    if (window_guarded.load() || ::pipe2(fault_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    gui_thread = pid_t(::syscall(SYS_gettid));
    application->addInput(fault_pipe[0], FX::INPUT_READ, new FaultInput, FaultInput::ID_FAULT);
    install_fault_handler(window_fault);
    window_guarded.store(true);
}

void GuardAgainstFaults(const std::string& report, int descriptor, int status) {
    fault_report_length = std::min(report.size(), sizeof fault_report);
    std::memcpy(fault_report, report.data(), fault_report_length);
    fault_descriptor = descriptor;
    fault_status = status;
    install_fault_handler(report_fault);
}

