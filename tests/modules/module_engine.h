// A kernel whose registry holds the built-in modules (their kernel hooks given this
// kernel), and an object stack on it, as scripts and scene files reach modules.
#pragma once

#include "core/object/objectstack.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"
#include "time_limits.h"

#include <atomic>
#include <mutex>
#include <string>

namespace testing_modules {

// A log whose text a test reads.
struct TextLog : x::Log {
    std::string text;
    x::Log& write(const char* s) override {
        text += s;
        return *this;
    }
    x::Log& write(unsigned int n) override {
        text += std::to_string(n);
        return *this;
    }
};

// The same for logs that several threads write at once (render workers, a server).
struct LockedTextLog : x::Log {
    std::mutex mutex;
    std::string text;
    x::Log& write(const char* s) override {
        std::lock_guard<std::mutex> hold(mutex);
        text += s;
        return *this;
    }
    x::Log& write(unsigned int n) override { return write(std::to_string(n).c_str()); }
    x::Log& write(int n) override { return write(std::to_string(n).c_str()); }
    std::string lines() {
        std::lock_guard<std::mutex> hold(mutex);
        return text;
    }
};

// A log that holds the thread writing it as it closes the progress line of pass `at`
// (the " seconds)" after "Ray Tracing #N  : |...|"), until the test lets it go: a
// progressive render is then surely between two passes when the test acts.
template <class Base = TextLog>
struct PassEndLog : Base {
    using Base::write;
    unsigned at = 0;
    unsigned ended = 0;  // the writing thread's own count
    std::atomic<bool> holding{false}, released{false};
    x::Log& write(const char* s) override {
        Base::write(s);
        if (std::string(s) == " seconds)\n" && ended++ == at) {
            holding = true;
            testing_time::wait_until([&] { return released.load(); });
        }
        return *this;
    }
};

struct Engine {
    // `registry` (owned from here on): a linker of another kind, one that loads plug-ins.
    explicit Engine(Oxel::Linker* registry = new Oxel::Linker)
        : linker(x::iconnector<Oxel::Linker>::owning(registry)),
          log(x::iconnector<x::Log>::owning(new x::Log)),
          kernel(linker, log),
          stack(&kernel) {
        Oxel::RegisterBuiltinModules(*linker, *log);
        linker->SetKernel(&kernel);
    }
    // Modules that keep the kernel let go of it with the kernel.
    ~Engine() { linker->SetKernel(nullptr); }

    // A new module of the registry by display name and type; empty for none.
    Oxel::Handle make(const char* name, int type) {
        int i = linker->FindModule(x::string(name), type);
        return i < 0 ? Oxel::Handle() : Oxel::Handle::owning(linker->NewObject(i));
    }
    Oxel::GlobalSettings& settings() { return *kernel.GetActiveSceneHandle()->get_or_create()->EditGlobalSettings(); }

    x::iconnector<Oxel::Linker> linker;
    x::iconnector<x::Log> log;
    Oxel::Kernel kernel;
    Oxel::ObjectStack stack;
};

}  // namespace testing_modules
