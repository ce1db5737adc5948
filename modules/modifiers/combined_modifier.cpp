// The text helpers of the combined modifiers (see combined_modifier.h).
#include "modules/modifiers/combined_modifier.h"

#include <cstdio>

namespace Oxel::combined {

bool SplitChildPath(std::string_view text, x::string& child, x::string& rest) {
    if (!BeginsWithDotSlash(text)) return false;
    std::size_t slash = text.find('/', 2);
    if (slash == std::string_view::npos) return false;
    child = x::text_of(text.substr(2, slash - 2));
    std::string_view tail = text.substr(slash + 1);
    rest = tail.find('/') == std::string_view::npos ? x::text_of(tail) : x::string("./") + x::text_of(tail);
    return true;
}

x::string NumberedName(const char* module, unsigned k) {
    char number[16];
    std::snprintf(number, sizeof number, " #%u", k);
    return x::string(module) + number;
}

void AppendAddCommands(StringList& names, Linker& linker, int type, const StringList& child_names) {
    for (int m = linker.NextModule(type, Linker::none); m != Linker::none; m = linker.NextModule(type, m)) {
        const char* module = linker.GetModuleName(m);
        bool taken = false;
        for (const x::string& name : child_names) taken = taken || name == module;
        if (!taken) names.push_back(x::string("Add ") + module);
    }
}

}  // namespace Oxel::combined
