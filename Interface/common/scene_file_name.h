// Scene file names as the material editor and the library manager look them up:
// a stored scene, library or index file is written as ".xml" but may be shipped in
// its compressed form.
#pragma once

#include "core/base/xstring.h"

// True when a file system entry of the path exists, or the same path with its
// extension (from the last "." after the last "/" or "\\") replaced by ".qzx"
// (appended when it has none) does; the path then becomes that one. False leaves
// the path as it was.
bool ResolveSceneFileName(x::string& path);

// The stored material editor scene that a name from the settings store names:
// "name" (which becomes "name/name") or "folder/name", each part one plain path
// component (not empty, no "\\", not beginning with "."). The path is the program
// folder, "/MaterialEditor/Scenes/", the name and ".xml". False, leaving both
// untouched, for any other name: it must not reach outside the scenes' folder.
bool MaterialEditorScenePath(const x::string& programFolder, x::string& name, x::string& path);
