// Engine start-up: turning an empty kernel into a working engine.
//
// InitializeApplicationKernel is the program's start-up: it fills GlobalLog (a
// console log) and GlobalLinker (a plug-in registry) when they are empty, rebuilds
// the kernel around them, prints the banner and the libraries' lines, registers the
// built-in modules, runs the initialisation script, hands the kernel to every
// registered module and installs the default modules. InitializeKernel is the
// engine's own, smaller start-up: it registers nothing itself.
#pragma once

#include "core/base/xstring.h"
#include "engine/registry/builtin_modules.h"

namespace Oxel {

class Kernel;
class Linker;
}  // namespace Oxel

namespace x {
class Log;
}  // namespace x

namespace Oxel {

// Always true; script failures are reported in the log by the interpreter.
bool InitializeApplicationKernel(Kernel& kernel, const x::string& script);
bool InitializeKernel(Kernel& kernel, const x::string& script);

// The GUI toolkit's banner line, which the program sets before start-up (the
// engine itself links no toolkit); nothing is written while it is empty.
void SetToolkitBannerLine(const x::string& line);

}  // namespace Oxel
