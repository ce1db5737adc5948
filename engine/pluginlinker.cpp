#include "engine/pluginlinker.h"

namespace Oxel {

// Library loading (dlopen with RTLD_NOW, the six exports looked up with dlsym and
// turned into one ModuleRecord for RegisterModule) belongs here. Until it is
// written no library is opened.
int PluginLinker::LoadPlugin(const x::string&) { return none; }

}  // namespace Oxel
