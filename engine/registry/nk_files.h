// N-k files: the complex index of refraction of a material over wavelength, for every
// module with an "N-K File" parameter. The format and its reader are in
// core/color/nk_text.h; here are the files: where a name is looked up, the listing of
// the files installed with the program, and the "Error: " line of a file that cannot
// be read.
//
// A name is looked up in the program's n-k folder first (GetApplicationDirectory()
// + "/n-k/"), else taken as it stands (absolute, or relative to the working folder),
// so an installed file wins over one of the same name elsewhere.
#pragma once

#include "core/color/color.h"
#include "core/color/shadingcolor.h"
#include "core/object/object.h"
#include "core/base/xstring.h"

namespace Oxel {

// The folder of the installed n-k files, with its trailing "/"; empty while the
// program directory is empty (never the root's "/n-k/").
x::string NkFolder();

// Reads the named file into the n and k spectra. False, both left as they were, for
// an empty name (silently) or a file that cannot be read (with one "Error: " line
// naming the file and the fault). Only regular files are opened: a pipe, a device or
// a folder answers false at once.
bool ReadNkFile(const x::string& name, x::spectrum<float>& n, x::spectrum<float>& k);
// The same, with each spectrum reduced to RGB through the CIE matching functions. A
// channel the reduction takes below 0 (a saturated spectrum lies outside the RGB
// gamut) reads 0, so n and k obey the table's rule (UsableNkColor).
bool ReadNkFileRgb(const x::string& name, x::shading_color& n, x::shading_color& k);

// Whether every channel of an n or k colour is a number from 0 to x::max_nk_value:
// the rule of the tables, for colours set directly.
bool UsableNkColor(const x::shading_color& c);

// The setting rule of every "N-K File" parameter: a String or File value names the
// file (any other value is refused and nothing changes); the name is kept even when
// the file cannot be read, and n and k then stay as they were; an empty name reads
// nothing. Answers whether the value was taken and, for a name, read.
bool SetNkFileParameter(const x::any& value, x::string& name, x::shading_color& n, x::shading_color& k);

// The n-k files of a folder as String values of their bare names: entries that are
// no folder and no dot-file, ending in ".nk" or ".ior" (letter case counting), in
// the order the folder yields them. Empty for an empty or missing folder.
ValueList ListNkFolder(const x::string& folder);
// The installed n-k files (ListNkFolder of NkFolder()), the choices of every "N-K
// File" parameter. Listed once per process and kept; while the listing is empty it
// is taken again at the next call. Safe to call from any thread: the list answered
// never changes afterwards.
const ValueList& ListNkFiles();

}  // namespace Oxel
