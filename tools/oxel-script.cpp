// oxel-script: runs a script on a freshly started engine, from a console.
//
//   oxel-script FILE.qst [--get PATH]...
//
// Starts the engine as the program does (built-in modules, "Quarimond.ini" from
// the program's own folder when there is one, never from the working directory:
// that script may load plug-in code), runs the script with the log on
// standard output, then prints "PATH = value" for every --get (the value in its
// typed text form; a list as its numbers), or "PATH: no such parameter". Exit status: 0 when the script
// ran to its end, 1 when it stopped (a file that cannot be opened, a critical
// command that failed), 2 for a wrong command line.
#include "core/object/objectstack.h"
#include "engine/kernel/kernel.h"
#include "engine/startup/script.h"
#include "engine/startup/startup.h"
#include "engine/system/typed_value.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The shell command ran (whatever it answered); false when no shell could run it.
bool run_shell(const char* command) {
    std::fflush(stdout);
    int status = std::system(command);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

// The folder of this program, without a trailing "/"; empty when unknown.
std::string program_folder() {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

int usage() {
    std::fprintf(stderr, "usage: oxel-script FILE.qst [--get PATH]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* script = nullptr;
    std::vector<const char*> reads;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--get") == 0) {
            if (++i == argc) return usage();
            reads.push_back(argv[i]);
        } else if (!script) {
            script = argv[i];
        } else {
            return usage();
        }
    }
    if (!script) return usage();

    Oxel::ShellHook = run_shell;
    Oxel::Kernel kernel;
    const std::string folder = program_folder();
    Oxel::SetApplicationDirectory(x::string(folder.c_str()));
    Oxel::InitializeApplicationKernel(kernel, x::string((folder + "/Quarimond.ini").c_str()));
    bool finished = Oxel::ParseScript(x::string(script), &kernel, true, nullptr, nullptr);
    kernel.GetLog().flush();

    for (const char* path : reads) {
        Oxel::ObjectStack stack(&kernel);
        x::any value;
        if (!kernel.GetParameterByPath(x::string(path), value, &stack)) {
            std::printf("%s: no such parameter\n", path);
            continue;
        }
        x::string type, text;
        int kind = kernel.GetParameterTypeByPath(x::string(path), &stack);
        if (!Oxel::FormatListValue(kind, value, text) && !Oxel::FormatTypedValue(value, type, text))
            text = value.to_text();
        std::printf("%s = %s\n", path, text.c_str());
    }
    std::fflush(stdout);
    return finished ? 0 : 1;
}
