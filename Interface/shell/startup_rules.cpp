/*
 * Works out paths and start choices from the command line, the file system and the environment,
 * with no state kept between calls. Lookups that fail give an empty string or false rather than
 * throwing, and AbsolutePath takes an empty directory as "leave the path alone", so a failed
 * CurrentDirectory passes through harmlessly. ExecutableFolder cuts the file name off with
 * GetPathFolder, so its result has no trailing slash.
 */
#include "Interface/shell/startup_rules.h"

#include "core/base/file.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The length test must come first: with a text shorter than the suffix, n - m would wrap around.
bool ends_with_bytes(const char* text, const char* suffix) {
    std::size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::memcmp(text + n - m, suffix, m) == 0;
}

}  // namespace

bool IsSceneFileArgument(int argc, const char* const* argv) {
    if (argc <= 1 || !argv[1]) return false;
    for (const char* extension : {".xml", ".qzx", ".3ds"})
        if (ends_with_bytes(argv[1], extension)) return true;
    return false;
}

x::string GetPathFolder(const x::string& path) {
    const char* text = path.c_str();
    const char* last = nullptr;
    for (const char* p = text; *p; ++p)
        if (*p == '/' || *p == '\\') last = p;
    // "/a/b.xml" gives "/a", while "/b.xml" gives an empty string, just as a bare "b.xml" does.
    if (!last) return x::string();
    return x::string(text, static_cast<long>(last - text));
}

x::string LanguageFilePath(const x::string& folder, const x::string& language) {
    return folder + "/Language/" + language + ".txt";
}

std::string ExecutableFolder() {
    char self[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for it.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    self[n] = '\0';
    return GetPathFolder(x::string(self)).c_str();
}

std::string CurrentDirectory() {
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here)) return std::string();
    return here;
}

std::string AbsolutePath(const std::string& path, const std::string& directory) {
    if (path.empty() || path[0] == '/' || directory.empty()) return path;
    if (directory.back() == '/') return directory + path;
    return directory + "/" + path;
}

std::vector<std::string> AbsoluteCommandLine(int argc, const char* const* argv, const std::string& directory) {
    std::vector<std::string> line;
    // A null entry becomes an empty string, which keeps the indexes equal to those of argv.
    for (int i = 0; i < argc; ++i) line.emplace_back(argv[i] ? argv[i] : "");
    if (line.size() > 1) line[1] = AbsolutePath(line[1], directory);
    if (line.size() > 3 && line[2] == "-o") line[3] = AbsolutePath(line[3], directory);
    return line;
}

std::string FirstFileFolder(const std::string& started, const std::string& programFolder) {
    // The folders are compared as text, so two spellings of one folder count as different.
    if (started.empty() || started != programFolder) return started;
    std::string folder = programFolder;
    // From "/w/build/bin" this tries "/w/build/bin/examples", "/w/build/examples", then
    // "/w/examples".
    for (int up = 0; up <= 2; ++up) {
        struct stat st;
        const std::string examples = folder + "/examples";
        if (::stat(examples.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return examples;
        const std::size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos || slash == 0) break;
        folder.erase(slash);
    }
    return started;
}

std::string UserWorkFolder(const char* home) {
    if (home && *home) {
        std::string folder = std::string(home) + "/.foxrc";
        ::mkdir(folder.c_str(), 0700);
        // mkdir makes one level at a time, so the parent comes first.
        folder += "/Quarimond Rendering System";
        ::mkdir(folder.c_str(), 0700);
        struct stat st;
        // The mkdir results are ignored because an existing folder also makes them fail; this test
        // decides instead.
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK) == 0)
            return folder + "/";
    }
    const char* temporary = std::getenv("TMPDIR");
    return std::string(temporary && *temporary ? temporary : "/tmp") + "/";
}

bool RunShellCommand(const char* command) {
    if (!command) return false;
    int status = std::system(command);
    // The exit status has meaning only after a normal exit, so a command ended by a signal gives
    // false.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string RecoveryFileName(const std::string& directory) {
    // An empty directory stays empty, giving a name relative to the current directory instead of
    // the root.
    std::string base = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    std::string name = base + "recovered.xml";
    if (!Oxel::FileExists(name.c_str())) return name;
    for (int n = 1; n <= 9999; ++n) {
        name = base + "recovered-" + std::to_string(n) + ".xml";
        if (!Oxel::FileExists(name.c_str())) return name;
    }
    return std::string();
}
