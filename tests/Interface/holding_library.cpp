// Holds a load while a test acts on the window: loaded before the real libraries
// (LD_PRELOAD), it makes the first open of the file OXEL_HOLD_OPEN off the main
// thread (the window's loading thread) wait until the test opens the named pipe
// OXEL_HOLD_GATE for writing; every other open goes straight to the C library. The
// load is then surely under way for as long as the test needs, however loaded the
// machine, and ends as usual once the gate opens.
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Open = int (*)(const char*, int, ...);

std::atomic<bool> held{false};

void hold_if_chosen(const char* path, Open real_open) {
    const char* chosen = std::getenv("OXEL_HOLD_OPEN");
    const char* gate = std::getenv("OXEL_HOLD_GATE");
    if (!chosen || !gate || !path || std::strcmp(path, chosen) != 0) return;
    if (::syscall(SYS_gettid) == ::getpid() || held.exchange(true)) return;
    // Opening a pipe for reading waits for its writer: the test's open is the release.
    const int fd = real_open(gate, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

int forward(const char* name, const char* path, int flags, va_list modes) {
    static Open real_open = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
    static Open real_open64 = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open64"));
    const Open real = std::strcmp(name, "open") == 0 ? real_open : real_open64;
    hold_if_chosen(path, real_open);
    // A mode is passed only where the flags create a file.
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(modes, mode_t) : 0;
    return real(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list modes;
    va_start(modes, flags);
    const int fd = forward("open", path, flags, modes);
    va_end(modes);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list modes;
    va_start(modes, flags);
    const int fd = forward("open64", path, flags, modes);
    va_end(modes);
    return fd;
}
