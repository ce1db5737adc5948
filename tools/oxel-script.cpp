// oxel-script: runs a script on a freshly started engine, from a console.
//
//   oxel-script FILE.qst [--get PATH]... [--manual FILE] [--benchmark I P B]
//
// Starts the engine as the program does (built-in modules, "Quarimond.ini" from
// the program's own folder when there is one, never from the working directory:
// that script may load plug-in code), runs the script with the log on
// standard output, then prints "PATH = value" for every --get (the value in its
// typed text form; a list as its numbers), or "PATH: no such parameter". After the
// script, so that its plug-ins and scene count: --manual writes the modules manual
// to FILE; --benchmark times I ray intersections, P surface position samples and B
// bitmap lookups on the active scene and prints each one's time, rate and (for the
// intersections) hits. Exit status: 0 when the script ran to its end (and the
// manual and benchmarks succeeded), 1 when it stopped (a file that cannot be
// opened, a critical command that failed) or one of them failed, 2 for a wrong
// command line.
#include "core/object/objectstack.h"
#include "engine/kernel/kernel.h"
#include "engine/startup/script.h"
#include "engine/startup/startup.h"
#include "engine/system/typed_value.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <string>
#include <sys/stat.h>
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
    std::fprintf(stderr, "usage: oxel-script FILE.qst [--get PATH]... [--manual FILE] [--benchmark I P B]\n");
    return 2;
}

// A sample count of the command line: a whole number from 0 to 4294967295.
bool read_count(const char* text, float& count) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (!*text || *end || errno || text[0] == '-' || n > 4294967295ull) return false;
    count = static_cast<float>(n);
    return true;
}

// One benchmark's line: its samples, milliseconds and rate, then `more`.
void print_benchmark(const char* what, bool ran, std::uint32_t samples, float seconds, const char* missing,
                     const std::string& more = std::string()) {
    if (!ran) {
        std::printf("%s: %s\n", what, missing);
        return;
    }
    // The benchmarks measure whole milliseconds.
    const long long ms = std::llround(double(seconds) * 1000.0);
    std::printf("%s: %u in %lld ms", what, samples, ms);
    if (ms > 0)
        std::printf(", %.0f per second", double(samples) * 1000.0 / double(ms));
    else
        std::printf(", too quick to time");
    std::printf("%s\n", more.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const char* script = nullptr;
    const char* manual = nullptr;
    bool benchmark = false;
    float counts[3] = {0, 0, 0};
    std::vector<const char*> reads;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--get") == 0) {
            if (++i == argc) return usage();
            reads.push_back(argv[i]);
        } else if (std::strcmp(argv[i], "--manual") == 0) {
            if (++i == argc) return usage();
            manual = argv[i];
        } else if (std::strcmp(argv[i], "--benchmark") == 0) {
            if (i + 3 >= argc) return usage();
            for (float& c : counts)
                if (!read_count(argv[++i], c)) return usage();
            benchmark = true;
        } else if (!script) {
            script = argv[i];
        } else {
            return usage();
        }
    }
    if (!script) return usage();
    // A script that cannot be read ends the run before the engine starts: the
    // interpreter would run nothing and answer success, hiding a mistyped name.
    struct stat st;
    const char* unreadable = nullptr;
    if (stat(script, &st) != 0)
        unreadable = errno == ENOENT ? "The file does not exist" : std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        unreadable = "The file is a folder";
    else if (access(script, R_OK) != 0)
        unreadable = std::strerror(errno);
    if (unreadable) {
        std::printf("Error: %s (%s)\n", unreadable, script);
        return 1;
    }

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
    if (manual) {
        const bool written = kernel.WriteModulesManual(x::string(manual));
        if (!written) std::printf("The modules manual could not be written to %s\n", manual);
        finished = finished && written;
    }
    if (benchmark) {
        Oxel::Kernel::BenchmarkResults r;
        const bool ran = kernel.RunBenchmarks(&counts[0], &counts[1], &counts[2], &r);
        kernel.GetLog().flush();
        if (ran) {
            print_benchmark("Intersections", r.ran[0], r.samples[0], counts[0], "",
                            ", " + std::to_string(r.hits) + " hits");
            print_benchmark("Positions", r.ran[1], r.samples[1], counts[1], "the scene has no model");
            print_benchmark("Bitmap lookups", r.ran[2], r.samples[2], counts[2], "the scene has no bitmap");
        } else {
            std::printf("The benchmarks could not run\n");
        }
        finished = finished && ran;
    }
    std::fflush(stdout);
    return finished ? 0 : 1;
}
