// A stand-in for a library function that misbehaves, as a damaged library would:
// loaded before the real libraries (LD_PRELOAD, which the image handler's reader
// processes inherit), it makes the function that OXEL_FAULT_IN names, when it is
// called off the main thread (FreeImage_SaveToHandle and FreeImage_LoadFromHandle: on any
// thread), do what OXEL_FAULT says: "nowhere" (the default) reads from address 0,
// "spin" never returns, "hoard" takes memory until there is none and aborts. Every
// other call goes to the real function.
//   zip_open                  batch mode's loading thread opens a ".qzx" scene with it
//   FreeImage_SaveToHandle    batch mode's saving step writes the picture with it
//   FreeImage_LoadFromHandle  the image handler's reader decodes bitmaps with it
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool chosen(const char* function, bool off_the_main_thread_only) {
    const char* name = std::getenv("OXEL_FAULT_IN");
    if (!name || std::strcmp(name, function) != 0) return false;
    return !off_the_main_thread_only || ::syscall(SYS_gettid) != ::getpid();
}

long misbehave() {
    const char* how = std::getenv("OXEL_FAULT");
    if (how && std::strcmp(how, "spin") == 0) {
        for (volatile unsigned long turns = 0;; turns = turns + 1) {
        }
    }
    if (how && std::strcmp(how, "hoard") == 0) {
        for (;;) {
            void* block = std::malloc(1 << 20);
            if (!block) std::abort();
            std::memset(block, 1, 1 << 20);
        }
    }
    volatile long* nowhere = nullptr;
    return *nowhere;
}

template <class Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void* zip_open(const char* name, int flags, int* error) {
    if (chosen("zip_open", true)) return reinterpret_cast<void*>(misbehave());
    return real<void* (*)(const char*, int, int*)>("zip_open")(name, flags, error);
}

extern "C" int FreeImage_SaveToHandle(int format, void* bitmap, void* io, void* handle, int flags) {
    if (chosen("FreeImage_SaveToHandle", false)) return int(misbehave());
    return real<int (*)(int, void*, void*, void*, int)>("FreeImage_SaveToHandle")(format, bitmap, io, handle, flags);
}

extern "C" void* FreeImage_LoadFromHandle(int format, void* io, void* handle, int flags) {
    if (chosen("FreeImage_LoadFromHandle", false)) return reinterpret_cast<void*>(misbehave());
    return real<void* (*)(int, void*, void*, int)>("FreeImage_LoadFromHandle")(format, io, handle, flags);
}
