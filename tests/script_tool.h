// The developer tool oxel-script, which the build puts beside the test programs.
#pragma once

#include <climits>
#include <string>
#include <unistd.h>

inline std::string ScriptTool() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "oxel-script";
    const std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "oxel-script";
}
