// Script text, run by the interpreter on a kernel with the built-in modules and the
// default modules, as the program starts one.
//
// Nothing reaches outside the run: `plugin` lines meet a registry that loads no
// library, `shell` lines a hook that runs nothing, and scripts run in a scratch
// folder of their own, so that relative file names stay there. Inputs that hold
// "Save" are skipped, since the save commands would write to whatever file the bytes
// name, and so are inputs that name devices or kernel files ("/dev/", "/proc/",
// "/sys/"), whose reads can block.
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "engine/startup/script.h"
#include "fuzz_engine.h"
#include "fuzz_input.h"
#include "tests/scratch_folder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool no_shell(const char*) { return true; }

// The scratch folder, made once per process.
const std::string& scratch_folder() {
    static const std::string folder = [] {
        std::string pattern = scratch_root() + "/oxel-script-fuzz-XXXXXX";
        if (!::mkdtemp(&pattern[0])) std::abort();
        return std::string(pattern);
    }();
    return folder;
}

// The working folder is the scratch folder while the object lives: the fuzzer's own
// paths stay relative to where it was started.
class InScratchFolder {
public:
    InScratchFolder() : previous_(::open(".", O_RDONLY | O_CLOEXEC)) {
        if (previous_ < 0 || ::chdir(scratch_folder().c_str()) != 0) std::abort();
    }
    ~InScratchFolder() {
        if (::fchdir(previous_) != 0) std::abort();
        ::close(previous_);
    }

private:
    int previous_;
};

bool holds(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::string_view unsafe : {"Save", "/dev/", "/proc/", "/sys/"})
        if (holds(text, unsafe)) return 0;
    const std::string script = scratch_folder() + "/input.qst";
    std::FILE* f = std::fopen(script.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    InScratchFolder scratch;
    Oxel::ShellHook = no_shell;
    auto linker = x::iconnector<Oxel::Linker>::owning(new fuzz::NoPluginLinker);
    auto log = x::iconnector<x::Log>::owning(new x::Log);
    {
        Oxel::Kernel kernel(linker, log);
        Oxel::RegisterBuiltinModules(*linker, *log);
        linker->SetKernel(&kernel);
        kernel.SetDefaultModules();
        std::uint32_t loads = 0, renders = 0;
        // The counting pass, as the program makes before it runs a script, then the run.
        Oxel::ParseScript(x::string(script.c_str()), &kernel, false, &loads, &renders);
        Oxel::ParseScript(x::string(script.c_str()), &kernel, true, nullptr, nullptr);
    }
    return 0;
}
