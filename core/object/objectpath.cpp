#include "core/object/objectpath.h"

namespace Oxel {

namespace {

x::string make(std::string_view s) { return x::string(s.data(), static_cast<long>(s.size())); }

x::string dot_slash(std::string_view s) {
    x::string r("./");
    return r + make(s);
}

using x::begins_with;

}  // namespace

bool HasFirstComponent(std::string_view path) {
    if (!BeginsWithDotSlash(path) || path.size() <= 2 || path[2] == '/') return false;
    return path.find('/', 3) != std::string_view::npos;
}

std::string_view FirstComponent(std::string_view path) {
    if (!HasFirstComponent(path)) return {};
    std::size_t slash = path.find('/', 3);
    return path.substr(2, slash - 2);
}

x::string NormalizeChildPath(const x::string& name) {
    std::string_view s = name.view();
    if (s.empty()) return x::string();
    if (!BeginsWithDotSlash(s)) return dot_slash(s) + '/';
    if (s.back() == '/') return name;
    return name + '/';
}

x::string PathAfterChild(const x::string& path, const x::string& child_name) {
    std::string_view p = path.view();
    std::string_view c = child_name.view();
    std::size_t cut = BeginsWithDotSlash(c) ? c.size() : c.size() + 3;
    if (p.size() <= cut) return x::string();
    std::string_view rest = p.substr(cut);
    if (rest.find('/') != std::string_view::npos) return dot_slash(rest);
    return make(rest);
}

x::string PathTail(const x::string& path) {
    std::string_view p = path.view();
    if (!BeginsWithDotSlash(p)) return path;
    std::size_t slash = p.find('/', 2);
    if (slash == std::string_view::npos) return make(p.substr(2));
    std::string_view rest = p.substr(slash + 1);
    if (rest.empty()) return x::string();
    if (rest.find('/') != std::string_view::npos) return dot_slash(rest);
    return make(rest);
}

x::array<x::string> PathHeads(const x::array<x::string>& paths, x::array<int>* first_index) {
    x::array<x::string> heads;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string_view p = paths[i].view();
        if (!HasFirstComponent(p)) continue;
        std::string_view head = FirstComponent(p);
        bool seen = false;
        for (const x::string& h : heads) seen = seen || h.view() == head;
        if (seen) continue;
        heads.push_back(make(head));
        if (first_index) first_index->push_back(static_cast<int>(i));
    }
    return heads;
}

x::array<x::string> PathLeaves(const x::array<x::string>& paths, const x::string& prefix) {
    x::array<x::string> leaves;
    std::string_view pre = prefix.view();
    for (const x::string& entry : paths) {
        std::string_view e = entry.view();
        if (pre.empty()) {
            if (!BeginsWithDotSlash(e)) leaves.push_back(entry);
        } else if (begins_with(e, pre)) {
            std::string_view rest = e.substr(pre.size());
            if (rest.find('/') == std::string_view::npos) leaves.push_back(make(rest));
        }
    }
    return leaves;
}

x::array<x::string> PathsUnder(const x::array<x::string>& paths, const x::string& prefix,
                               x::array<int>* indices) {
    x::array<x::string> under;
    std::string_view pre = prefix.view();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!pre.empty() && !begins_with(paths[i].view(), pre)) continue;
        under.push_back(pre.empty() ? paths[i] : PathAfterChild(paths[i], prefix));
        if (indices) indices->push_back(static_cast<int>(i));
    }
    return under;
}

}  // namespace Oxel

namespace x {

array<string>& prefix_paths(array<string>& list, const string& prefix) {
    if (prefix.empty()) return list;
    for (string& entry : list) {
        std::string_view e = entry.view();
        if (Oxel::BeginsWithDotSlash(e))
            entry = prefix + string(e.data() + 2, static_cast<long>(e.size() - 2));
        else
            entry = prefix + entry;
    }
    return list;
}

}  // namespace x
