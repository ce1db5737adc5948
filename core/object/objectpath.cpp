/*
 * Splits, joins and filters the textual paths that lead from an object to its children, without
 * touching any object. The functions that take strings first narrow them to views ending before
 * the first NUL, then work on those views. PathHeads finds the children a list mentions,
 * PathLeaves and PathsUnder select what lies below one prefix, and prefix_paths goes the opposite
 * way, putting a child's list under its parent. No state is kept between calls.
 */
#include "core/object/objectpath.h"

namespace Oxel {

namespace {

// A view need not end in a NUL, so its length goes along with the pointer.
x::string make(std::string_view s) { return x::string(s.data(), static_cast<long>(s.size())); }

x::string dot_slash(std::string_view s) {
    x::string r("./");
    return r + make(s);
}

// The path as its text: the string itself when it holds no NUL, else a copy cut there.
x::string whole_text(const x::string& path) {
    std::string_view s = PathText(path);
    return s.size() == path.length() ? path : make(s);
}

using x::begins_with;

}  // namespace

bool HasFirstComponent(std::string_view path) {
    if (!BeginsWithDotSlash(path) || path.size() <= 2 || path[2] == '/') return false;
    // The third character is known not to be "/", so the search starts at 3: "./a/" passes, "./a"
    // finds nothing and fails.
    return path.find('/', 3) != std::string_view::npos;
}

std::string_view FirstComponent(std::string_view path) {
    if (!HasFirstComponent(path)) return {};
    std::size_t slash = path.find('/', 3);
    // For "./ab/c" the slash is at 4, so 4 - 2 = 2 characters are taken: "ab".
    return path.substr(2, slash - 2);
}

x::string NormalizeChildPath(const x::string& name) {
    std::string_view s = PathText(name);
    if (s.empty()) return x::string();
    if (!BeginsWithDotSlash(s)) return dot_slash(s) + '/';
    if (s.back() == '/') return whole_text(name);
    return make(s) + '/';
}

x::string PathAfterChild(const x::string& path, const x::string& child_name) {
    std::string_view p = PathText(path);
    std::string_view c = PathText(child_name);
    // Both "a" (1 + 3) and "./a/" (4) cut four characters, so "./a/b" leaves "b". Only lengths
    // count here; that the path really begins with the child is for the caller to check, as
    // PathsUnder does.
    std::size_t cut = BeginsWithDotSlash(c) ? c.size() : c.size() + 3;
    if (p.size() <= cut) return x::string();
    std::string_view rest = p.substr(cut);
    if (rest.find('/') != std::string_view::npos) return dot_slash(rest);
    return make(rest);
}

x::string PathTail(const x::string& path) {
    std::string_view p = PathText(path);
    if (!BeginsWithDotSlash(p)) return whole_text(path);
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
        std::string_view p = PathText(paths[i]);
        if (!HasFirstComponent(p)) continue;
        std::string_view head = FirstComponent(p);
        bool seen = false;
        for (const x::string& h : heads) seen = seen || h.view() == head;
        if (seen) continue;
        heads.push_back(make(head));
        // Pushed only together with a head, so the two arrays run parallel if first_index comes in
        // empty.
        if (first_index) first_index->push_back(static_cast<int>(i));
    }
    return heads;
}

x::array<x::string> PathLeaves(const x::array<x::string>& paths, const x::string& prefix) {
    x::array<x::string> leaves;
    std::string_view pre = PathText(prefix);
    for (const x::string& entry : paths) {
        std::string_view e = PathText(entry);
        if (pre.empty()) {
            if (!BeginsWithDotSlash(e)) leaves.push_back(whole_text(entry));
        } else if (begins_with(e, pre)) {
            // With the prefix "./a/", "./a/b" gives "b", "./a/b/c" lies deeper and is skipped, and
            // "./a/" itself gives an empty leaf.
            std::string_view rest = e.substr(pre.size());
            if (rest.find('/') == std::string_view::npos) leaves.push_back(make(rest));
        }
    }
    return leaves;
}

x::array<x::string> PathsUnder(const x::array<x::string>& paths, const x::string& prefix,
                               x::array<int>* indices) {
    x::array<x::string> under;
    std::string_view pre = PathText(prefix);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!pre.empty() && !begins_with(PathText(paths[i]), pre)) continue;
        under.push_back(pre.empty() ? whole_text(paths[i]) : PathAfterChild(paths[i], prefix));
        if (indices) indices->push_back(static_cast<int>(i));
    }
    return under;
}

}  // namespace Oxel

namespace x {

array<string>& prefix_paths(array<string>& list, const string& prefix) {
    std::string_view p = Oxel::PathText(prefix);
    if (p.empty()) return list;
    const string head = text_of(p);
    for (string& entry : list) {
        std::string_view e = Oxel::PathText(entry);
        if (Oxel::BeginsWithDotSlash(e)) e.remove_prefix(2);
        // The new text is complete before the assignment, because e still views the old characters
        // of entry.
        entry = head + text_of(e);
    }
    return list;
}

}  // namespace x
