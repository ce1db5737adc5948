// Oxel::PluginLinker: the registry that can also take modules from shared
// libraries (the script command `plugin`). The process has one, GlobalLinker,
// which every kernel built at start-up shares. It adds nothing to the registry
// but LoadPlugin; a loaded library stays loaded for the rest of the process.
#pragma once

#include "engine/registry/linker.h"

namespace Oxel {

class PluginLinker : public Linker {
public:
    PluginLinker() = default;

    // Opens the library and registers the one module it exports; the new index,
    // or -1 when the library cannot be opened or names an unknown template module.
    int LoadPlugin(const x::string& path) override;
};

}  // namespace Oxel
