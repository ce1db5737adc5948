/*
 * Matches a command text against one command's name and splits off the argument.
 */
#include "core/object/parameters.h"

#include <string_view>

namespace Oxel::detail {

bool command_matches(const x::string& name, const x::string& text, x::string& argument) {
    std::string_view n = name.view(), t = text.view();
    if (!n.empty() && n.back() == ' ') {
        // For the name "Load ", the text "Load a" gives "a"; "Load" is too short and leaves
        // argument untouched.
        if (t.size() < n.size() || t.compare(0, n.size(), n) != 0) return false;
        std::string_view rest = t.substr(n.size());
        argument = x::string(rest.data(), static_cast<long>(rest.size()));
        return true;
    }
    if (!(name == text)) return false;
    argument = x::string();
    return true;
}

}  // namespace Oxel::detail
