// What the importers' load roads share: the file-name test and the whole seconds
// their log lines report.
#pragma once

#include "core/base/xstring.h"

#include <chrono>
#include <cstddef>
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

// The whole seconds since `start`, from a steady clock (a difference of wall-clock
// seconds says "1 seconds" for a load of a few milliseconds).
inline unsigned WholeSecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace Oxel
