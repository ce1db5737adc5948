// Object paths: the texts by which scripts, scene files and dialogs reach a
// parameter, a command or a child below the object they hold.
//
// A bare name ("Width") addresses the object itself. "./" + component + "/" + rest
// descends into the child whose normalised name ("./" + name + "/") begins the
// path and hands it the rest. The separator is "/" and there is no escape, so a
// child whose name holds a "/" is matched like a two-component name.
//
// A path is text: it ends at its first NUL, whatever length its string records.
// Every function here reads and returns paths so (PathText), because the copies
// made of a path's pieces end there too, and a piece compared in one form and
// stored in the other would never match itself.
#pragma once

#include "core/base/xarray.h"
#include "core/base/xstring.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace Oxel {

// "a" -> "./a/", "./a" -> "./a/", "./a/" -> "./a/", "" -> "". A text that does not
// begin with "./" always gets "/" appended, even when it ends with one.
x::string NormalizeChildPath(const x::string& name);

// The rest of a path below a child: the path is cut after the length of the
// child's normalised form (the name's length, plus 3 when it lacks the "./");
// a remainder that still holds "/" gets "./" in front, otherwise it is a leaf.
x::string PathAfterChild(const x::string& path, const x::string& child_name);

// The path without its first component ("./a/b/c" -> "./b/c", "./a/b" -> "b",
// "./a" -> "a"); a text not beginning with "./" comes back unchanged.
x::string PathTail(const x::string& path);

// The distinct first components of the entries that have one, in order of first
// appearance; `first_index` (when given) receives the index of the first entry of each.
x::array<x::string> PathHeads(const x::array<x::string>& paths, x::array<int>* first_index = nullptr);

// With a prefix: the leaf names directly under it. Without: the entries that are
// not paths (do not begin with "./").
x::array<x::string> PathLeaves(const x::array<x::string>& paths, const x::string& prefix);

// With a prefix: the remainders (as PathAfterChild cuts them) of the entries under
// it, with their indices. Without: the whole list and the indices 0 to n - 1.
x::array<x::string> PathsUnder(const x::array<x::string>& paths, const x::string& prefix,
                               x::array<int>* indices = nullptr);

// --- helpers shared by the path descent ---

// The text of a path: its characters before the first NUL.
inline std::string_view PathText(const x::string& path) {
    std::string_view s = path.view();
    return s.substr(0, std::min(s.size(), s.find('\0')));
}

inline bool BeginsWithDotSlash(std::string_view s) { return s.size() >= 2 && s[0] == '.' && s[1] == '/'; }

// The first component of a path: the text between a leading "./" and the next
// "/" after it. A path has one only when it is longer than "./", its third
// character is not "/", and a "/" follows later on.
bool HasFirstComponent(std::string_view path);
std::string_view FirstComponent(std::string_view path);

}  // namespace Oxel

namespace x {

// Rewrites every entry of a child's list into its parent's terms: an entry that
// begins with "./" becomes the prefix followed by the entry without those two
// characters (the prefix alone for "./"), any other the prefix followed by the
// entry. An empty prefix changes nothing. Returns the list.
array<string>& prefix_paths(array<string>& list, const string& prefix);

}  // namespace x
