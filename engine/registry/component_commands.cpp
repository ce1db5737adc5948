// The texture-slot commands of a plug-in module's components (templatemodule.h):
// here, beside the slot commands themselves, because making a texture module needs
// the registry.
#include "core/object/objectpath.h"
#include "engine/registry/texture_slot.h"
#include "plugin-sdk/templatemodule.h"

namespace OxelPlugin {

Oxel::StringList ComponentLinks::CommandNames(Object* object, Oxel::ObjectStack* stack) const {
    Oxel::StringList names;
    for (std::uint32_t i = 0; i < links_.count(); ++i) {
        Oxel::StringList commands = Oxel::ListTextureSlotCommands(links_[i], stack);
        x::prefix_paths(commands, ComponentPath(object, i));
        for (const x::string& c : commands) names.push_back(c);
    }
    return names;
}

bool ComponentLinks::Execute(Object* object, const x::string& command, Oxel::ObjectStack* stack,
                             ComponentList& textures) {
    std::uint32_t i = ComponentIndex(object, command);
    if (i >= links_.count() || i >= textures.count()) return false;
    // "./Component #1/Set Constant Texture" -> "Set Constant Texture"; a deeper path
    // keeps its "./".
    return Oxel::ExecuteTextureSlotCommand(links_[i], Oxel::PathTail(command), stack, textures[i]);
}

}  // namespace OxelPlugin
