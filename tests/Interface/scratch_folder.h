// A new folder under /tmp for one test, removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

struct ScratchFolder {
    ScratchFolder() {
        char pattern[] = "/tmp/oxel-scratch-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~ScratchFolder() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};
