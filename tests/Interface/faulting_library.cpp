// A stand-in for a library function that faults, as a damaged library would: loaded
// before the real libraries (LD_PRELOAD), it makes the function that the variable
// OXEL_FAULT_IN names read from nowhere when it is called off the main thread (or,
// for FreeImage_Save, on any thread); every other call goes to the real function.
//   zip_open        batch mode's loading thread opens a ".qzx" scene with it
//   FreeImage_Save  batch mode's saving step writes the picture with it
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool faults(const char* function, bool off_the_main_thread_only) {
    const char* chosen = std::getenv("OXEL_FAULT_IN");
    if (!chosen || std::strcmp(chosen, function) != 0) return false;
    return !off_the_main_thread_only || ::syscall(SYS_gettid) != ::getpid();
}

int read_from_nowhere() {
    volatile int* nowhere = nullptr;
    return *nowhere;
}

}  // namespace

extern "C" void* zip_open(const char* name, int flags, int* error) {
    if (faults("zip_open", true)) return reinterpret_cast<void*>(long(read_from_nowhere()));
    using Open = void* (*)(const char*, int, int*);
    return reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "zip_open"))(name, flags, error);
}

extern "C" int FreeImage_Save(int format, void* bitmap, const char* name, int flags) {
    if (faults("FreeImage_Save", false)) return read_from_nowhere();
    using Save = int (*)(int, void*, const char*, int);
    return reinterpret_cast<Save>(::dlsym(RTLD_NEXT, "FreeImage_Save"))(format, bitmap, name, flags);
}
