// What the importers' load roads share: the file-name test, the scene's name and the
// whole seconds their log lines report.
#pragma once

#include "core/base/log.h"
#include "core/base/xstring.h"
#include "engine/registry/linker.h"

#include <chrono>
#include <initializer_list>
#include <cstddef>
#include <string>
#include <string_view>

namespace Oxel {

// The name ends in `suffix` (".obj"), letters A to Z compared without case.
inline bool EndsWithExtension(const x::string& file, std::string_view suffix) {
    std::string_view t = file.view();
    if (t.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = t[t.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// The scene's name from the file name: the part after the last "/" or "\", up to
// its last dot. A name whose only dot starts it keeps it (".3ds" stays ".3ds"); a
// base part that starts with its last dot gives nothing (/a/.3ds gives "").
inline x::string ImportedSceneName(const std::string& file) {
    if (file.empty()) return x::string();
    const std::size_t slash = file.find_last_of("/\\");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (start >= file.size()) return x::string();
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot < start || dot == 0) return x::string(file.substr(start).c_str());
    if (dot == start) return x::string();
    return x::string(file.substr(start, dot - start).c_str());
}

// A module an importer makes, found by name and type; -1 and the warning when the
// registry lacks it.
struct ModuleLookup {
    const char* name;
    int type;
    int* index;
    const char* warning;
};
inline void LookUpModules(const Linker& linker, x::Log& log, std::initializer_list<ModuleLookup> modules) {
    for (const ModuleLookup& m : modules) {
        *m.index = linker.FindModule(x::string(m.name), m.type);
        if (*m.index == -1) log.write(m.warning);
    }
}

// The whole seconds since `start`, from a steady clock (a difference of wall-clock
// seconds says "1 seconds" for a load of a few milliseconds).
inline unsigned WholeSecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace Oxel
