// The script interpreter: the initialisation script "Quarimond.ini" and script files
// (".qst") in one small command language.
//
//   plugin   PATH          load a plug-in library into the kernel's registry
//   parse    FILE          run another script with the same kernel, mode and counters
//   message  TEXT          send TEXT to the kernel as a command by path ("Render",
//                          "Load file.xml", "./Ray Tracers/Add Clay Ray Tracer", ...)
//   set      PATH TYPE V   parse V as a value of TYPE ("Boolean", "Integer", "Real",
//                          "String", "Matrix", "File", "Transform", "RGB") and set the
//                          parameter PATH of the kernel
//   shell    TEXT          run TEXT through the installed shell hook
//   critical               the next command's failure stops the script
//   //...                  comment to the end of the line
//
// Command words are found in any letter case; arguments keep theirs. An argument
// with blanks is quoted ('...' or "..."). Failures are written to the kernel's log,
// one line each. Any other word is skipped on its own.
#pragma once

#include "core/base/xstring.h"

#include <cstdint>

namespace Oxel {

class Kernel;

// Runs a shell command; true when the command could be run. Installed by the
// program; while empty, `shell` commands do nothing.
using ShellHookFunction = bool (*)(const char* command);
extern ShellHookFunction ShellHook;

// How deeply `parse` commands may nest; a deeper one fails with an "Error: " line.
constexpr int MaxScriptNesting = 32;
// How many scripts one run may read in all, itself and nested ones; a `parse` past
// that fails with an "Error: " line. The nesting bound alone does not end a run
// soon: a script that parses itself twice would run 2^32 times.
constexpr std::uint32_t MaxScriptsPerRun = 1024;
// The largest script file read; a larger one fails with an "Error: " line.
constexpr std::size_t MaxScriptBytes = 64u << 20;

// Runs a script on the kernel. Without `execute` the script is only read, counting
// (when the counters are given) every `message` that is exactly "Render" and every
// one that begins with "Load "; the executing pass counts as well, before each
// command runs. True when the script ran to its end, also when non-critical
// commands failed and when the file does not exist; false when the file cannot be
// opened or a critical command failed.
bool ParseScript(const x::string& file, Kernel* kernel, bool execute, std::uint32_t* loads,
                 std::uint32_t* renders);

}  // namespace Oxel
