/*
 * Turns a list command's text into a verb and an entry or module name, and passes ModuleList's
 * registry calls on to Linker.
 */
#include "engine/registry/module_list.h"

#include "core/object/objectpath.h"
#include "engine/registry/linker.h"

namespace Oxel {

ListCommand ParseListCommand(std::string_view rest, bool whole_path) {
    ListCommand command;
    if (x::begins_with(rest, "Add ")) {
        command.verb = ListVerb::add;
        command.name = x::text_of(rest.substr(4));
        return command;
    }
    std::string_view verb;
    if (x::ends_with(rest, "/Make Active")) {
        verb = "/Make Active";
        command.verb = ListVerb::make_active;
    } else if (x::ends_with(rest, "/Remove")) {
        verb = "/Remove";
        command.verb = ListVerb::remove;
    } else {
        return command;
    }
    if (!whole_path) {
        command.name = x::text_of(FirstComponent(rest));
    } else if (BeginsWithDotSlash(rest) && rest.size() > 2 + verb.size()) {
        // With "./Box/Remove", 12 - 2 - 7 = 3 characters remain: "Box".
        command.name = x::text_of(rest.substr(2, rest.size() - 2 - verb.size()));
    } else {
        // The verb set above is withdrawn, for example for ".//Remove", whose 9 characters are not
        // more than 2 + 7.
        command.verb = ListVerb::none;
    }
    return command;
}

int ListRegistryFind(const Linker& registry, const x::string& name, int type) {
    return registry.FindModule(name, type);
}

Object* ListRegistryCreate(const Linker& registry, int index) { return registry.NewObject(index); }

}  // namespace Oxel
