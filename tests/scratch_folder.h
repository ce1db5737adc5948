// A new folder for one test, removed with everything in it at the end. It lies in the
// test's own scratch folder: the TMPDIR that CTest's runner (tests/scratch.sh) gives
// every test, inside the build folder; /tmp only for a program run by hand without
// one. No test names a folder of /tmp itself: two suites on one machine would share it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

// Where a test writes: $TMPDIR, else /tmp; without a trailing "/".
inline std::string scratch_root() {
    const char* folder = std::getenv("TMPDIR");
    std::string root = folder && *folder ? folder : "/tmp";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// A new folder in the scratch root whose name begins with `stem` (for a look at what
// a failed test left), without a trailing "/"; empty when none could be made.
inline std::string new_scratch_folder(const char* stem) {
    std::string pattern = scratch_root() + "/" + stem + "-XXXXXX";
    return ::mkdtemp(&pattern[0]) ? pattern : std::string();
}

// A new empty file for reading and writing in the scratch root, gone once closed:
// tmpfile() writes in /tmp whatever TMPDIR says.
inline std::FILE* scratch_file() {
    std::string pattern = scratch_root() + "/oxel-file-XXXXXX";
    const int fd = ::mkstemp(&pattern[0]);
    if (fd < 0) return nullptr;
    ::unlink(pattern.c_str());
    std::FILE* f = ::fdopen(fd, "w+b");
    if (!f) ::close(fd);
    return f;
}

// The names in a folder, hidden ones too, without "." and "..", sorted bytewise;
// none when it cannot be read.
inline std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct ScratchFolder {
    explicit ScratchFolder(const char* stem = "oxel-scratch") : path(new_scratch_folder(stem)) {}
    ~ScratchFolder() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};
