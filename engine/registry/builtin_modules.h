// The built-in modules: the one table that lists every module the engine is built
// with (engine/registry/builtin_modules.cpp).
#pragma once

namespace Oxel {
class Linker;
}  // namespace Oxel

namespace x {
class Log;
}  // namespace x

namespace Oxel {

// Registers the built-in modules in their fixed order, writing the image library's
// line after the filters and the other libraries' lines after the last module.
void RegisterBuiltinModules(Linker& registry, x::Log& log);

}  // namespace Oxel
