// The scene's commands: five words for sun, sky and placement, the list commands
// (add an entry from the registry, make one active, remove one, sort by name) and
// four operations on all models. Texts are matched byte for byte, never trimmed.
#include "core/base/number_text.h"
#include "core/object/objectpath.h"
#include "engine/scene/model.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/scene.h"
#include "engine/system/text_scan.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace Oxel {

namespace {

using x::begins_with;

using x::text_of;

// Rests on the order of Scene::List: the three instance lists hold values 0 to 2, so a new list
// placed before or among them changes the answer.
bool is_instance_list(unsigned list) { return list <= Scene::list_model_instances; }

bool is_sortable(unsigned list) {
    return list == Scene::list_models || list == Scene::list_lights || list == Scene::list_cameras;
}

// "GenerateSun %f %f GT%d %d-%d-%d %d:%d:%d": all nine values or nothing.
struct SunArguments {
    float longitude = 0, latitude = 0;
    std::int32_t zone = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

// Moves the view past the number only on success; after a failure t still begins where it did.
bool scan_real(std::string_view& t, float& value) {
    const char* p = t.data();
    if (!x::scan_float(p, t.data() + t.size(), value)) return false;
    t.remove_prefix(static_cast<std::size_t>(p - t.data()));
    return true;
}

// The chain stops at the first piece that does not match, so a false answer can leave some fields
// filled. The date reads day, month, year: "GenerateSun 10.5 50 GT1 21-6-2020 12:0:0" gives
// longitude 10.5, latitude 50, zone 1, day 21, month 6. Ranges are not checked here.
bool parse_sun(std::string_view t, SunArguments& a) {
    return ScanLiteral(t, "GenerateSun ") && scan_real(t, a.longitude) && ScanLiteral(t, " ") &&
           scan_real(t, a.latitude) && ScanLiteral(t, " GT") && ScanInt(t, a.zone) && ScanLiteral(t, " ") &&
           ScanInt(t, a.day) && ScanLiteral(t, "-") && ScanInt(t, a.month) && ScanLiteral(t, "-") &&
           ScanInt(t, a.year) && ScanLiteral(t, " ") && ScanInt(t, a.hour) && ScanLiteral(t, ":") &&
           ScanInt(t, a.minute) && ScanLiteral(t, ":") && ScanInt(t, a.second);
}

}  // namespace

// The add and shader entries depend on the registry found through the stack, so the answer can
// differ from stack to stack. "GenerateSun" is listed as a bare word, while ExecuteCommand takes
// it only with its values behind it.
StringList Scene::GetCommandNames(ObjectStack* stack) {
    Linker* linker = StackLinker(stack);
    StringList names;
    for (const char* word : {"GenerateSun", "UpdateSky", "MoveToOrigin", "MoveToGround", "RevertYZ"})
        names.push_back(x::string(word));
    for (unsigned list = 0; list < list_count; ++list) {
        const ListInfo& info = Info(list);
        x::string prefix(info.prefix);
        AppendAddCommands(names, info.On(*this), prefix, RegistryModuleNames(linker, info.type));
        if (list == list_models) {
            // The wording must stay equal to the text RunModelCommand compares with, including the
            // blank before the shader's name.
            for (const x::string& shader : RegistryModuleNames(linker, type_shader))
                names.push_back(prefix + "Set All Shaders To " + shader);
            names.push_back(prefix + "Reset All Shaders");
            names.push_back(prefix + "Reset All Emitters");
            names.push_back(prefix + "Commit Position");
        }
        if (is_sortable(list)) names.push_back(prefix + "Sort");
        info.On(*this).AppendEntryCommands(names, prefix);
    }
    return names;
}

bool Scene::ExecuteCommand(const x::string& command, ObjectStack* stack) {
    std::string_view text = command.view();
    if (BeginsWithDotSlash(text)) {
        for (unsigned list = 0; list < list_count; ++list) {
            if (!begins_with(text, Info(list).prefix)) continue;
            // RunListCommand compares with bare words such as "Sort", so the path in front has to
            // go: one component for models, cameras and lights, two for the instance lists.
            x::string rest = PathTail(command);
            if (is_instance_list(list)) rest = PathTail(rest);
            return RunListCommand(list, rest, stack);
        }
        return false;
    }
    if (begins_with(text, "GenerateSun ")) {
        SunArguments a;
        if (!parse_sun(text, a)) return false;
        Object* kernel = ObjectStack::FindLayer(stack, x::string("Default Kernel"));
        return GenerateSun(kernel, a.longitude, a.latitude, a.zone, a.day, a.month, a.year, a.hour, a.minute,
                           a.second, x::string("sun"));
    }
    if (command == "UpdateSky") return UpdateSky(x::string("sun"));
    if (command == "MoveToOrigin") return MoveToOrigin();
    if (command == "MoveToGround") return MoveToGround();
    if (command == "RevertYZ") return RevertYZ();
    return false;
}

// Adding is tried first because it alone hands the registry to the list; then come the model
// operations, sorting, and last the commands on single entries.
bool Scene::RunListCommand(unsigned list, const x::string& rest, ObjectStack* stack) {
    const ListInfo& info = Info(list);
    x::array<Handle>& entries = this->*info.entries;
    ListCommand command = ParseListCommand(rest.view(), false);
    if (command.verb == ListVerb::add) return info.On(*this).Run(command, StackLinker(stack), info.type, true);
    if (list == list_models) {
        bool handled = false;
        bool result = RunModelCommand(rest, stack, handled);
        if (handled) return result;
    }
    if (is_sortable(list) && rest == "Sort") {
        // Ascending by name, bytes compared as unsigned values, a prefix first.
        std::vector<std::pair<x::string, Handle>> keyed;
        keyed.reserve(entries.size());
        // Names are read through ReadEntry, so an empty slot sorts under the name of its class's
        // shared default, but the handle stored is the slot's own and stays empty.
        for (std::size_t i = 0; i < entries.size(); ++i) keyed.emplace_back(ReadEntry(list, i)->GetName(), entries[i]);
        // "Lamp" comes before "Lamp2", and "Zoo" before "apple" because Z is 90 and a is 97.
        // Entries of equal name may end up in either order.
        std::sort(keyed.begin(), keyed.end(),
                  [](const auto& a, const auto& b) { return a.first.view() < b.first.view(); });
        // The copies in keyed keep every object alive while the slots are overwritten. The active
        // entry is a separate handle and does not change.
        for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = keyed[i].second;
        return true;
    }
    return info.On(*this).Run(command, nullptr, info.type, true);
}

// `handled` tells a command that failed from one that is not a model operation: it is set before
// the tests and cleared only when none matched, which lets RunListCommand go on.
bool Scene::RunModelCommand(const x::string& rest, ObjectStack* stack, bool& handled) {
    std::string_view r = rest.view();
    handled = true;
    if (begins_with(r, "Set All Shaders To ")) {
        Linker* linker = StackLinker(stack);
        if (!linker) return false;
        // 19 is the length of "Set All Shaders To " with its last blank. An unknown name is
        // refused before any model is touched.
        int index = RegistryFind(*linker, text_of(r.substr(19)), type_shader);
        if (index == -1) return false;
        for (std::size_t i = 0; i < models.size(); ++i) {
            EditModel(i);
            Object* object = RegistryCreate(*linker, index);
            auto* shader = dynamic_cast<Shader*>(object);
            // Nothing owns the new object yet, so one of another class has to be deleted here; a
            // null pointer passes through delete without effect.
            if (!shader) delete object;
            Model::SharedShader = shader ? x::iconnector<Shader>::owning(shader) : x::iconnector<Shader>();
        }
        return true;
    }
    if (rest == "Reset All Shaders") {
        for (std::size_t i = 0; i < models.size(); ++i) {
            EditModel(i);
            Model::SharedShader.release();
        }
        return true;
    }
    if (rest == "Reset All Emitters") {
        // EditModel fills an empty slot first, so there is a model to work on at each index.
        // PrepareEmitters later passes over models without an emittance.
        for (std::size_t i = 0; i < models.size(); ++i) EditModel(i)->emittance.release();
        return true;
    }
    if (rest == "Commit Position") return CommitModelPositions(false);
    handled = false;
    return false;
}

}  // namespace Oxel
