/*
 * Resolves a module name to an index and an index to a new object, over two stores: the records
 * each Linker keeps for itself and one table of built-ins shared by every Linker. A creation runs
 * FindModule, then NewObject with the index it gave; ExecuteSetCommand does both for a slot.
 * Plug-in records take one more step: a template record's wrap function turns the plug-in object
 * into an engine object. Record indices are positions, so an index kept across UnregisterModule or
 * Clear may name another record or none.
 */
#include "engine/registry/linker.h"

#include "core/kinds/io/material_library.h"
#include "engine/registry/module_slot.h"

#include <cstring>

namespace Oxel {

namespace {

bool same_text(const char* a, const x::string& b) { return a && b.equals(a); }

// Stands for a built-in's class while that class has not installed its own
// default instance: it answers the name and the type, nothing else.
class BuiltinStandIn : public Object {
public:
    BuiltinStandIn(const char* name, int type) : name_(name), type_(type) {}
    int GetModuleType() const override { return type_; }
    x::string GetModuleName() const override { return x::string(name_); }

private:
    const char* name_;
    int type_;
};

struct Builtin {
    const char* name;
    int type;
    CreateFunction create;
    const Object* shared_default;
};

// Indexed by -2 - index. Constant-initialised, so installing from any source
// file's static initialisation is safe.
Builtin builtins[Linker::builtin_count] = {
    {"Default Light", type_light, nullptr, nullptr},
    {"Default Model", type_model, nullptr, nullptr},
    {"Default Scene", type_scene, nullptr, nullptr},
    {"Default Global Settings", type_global_settings, nullptr, nullptr},
    {"Default Kernel", type_kernel, nullptr, nullptr},
    {"Default Render Settings", type_render_settings, nullptr, nullptr},
    {"Material Librarian", type_material_library, nullptr, nullptr},
    {"Model Package", type_model, nullptr, nullptr},
};

// Built-in indices count downwards, so the first is the largest: -2 and -9 pass, -1 and -10 do
// not.
bool is_builtin(int index) { return index <= Linker::first_builtin && index >= Linker::last_builtin; }
// Does no range check, so callers test is_builtin first or loop within the two bounds. Index -9
// gives -2 - -9 = 7, the last row.
Builtin& builtin(int index) { return builtins[Linker::first_builtin - index]; }

// The material library is a core class: its creator is installed here.
const bool library_installed = (Linker::SetBuiltin(
                                    -8, []() -> Object* { return new MaterialLibrary; },
                                    x::default_instance<MaterialLibrary>::get()),
                                true);

struct TypeName {
    int code;
    const char* name;
};

// Read in both directions, by GetTypeCode and GetTypeName. The "*" row serves only the second,
// because GetTypeCode passes over type_any.
const TypeName type_names[] = {
    {type_environment, "Environment"},
    {type_ray_tracer, "Ray Tracer"},
    {type_irradiance_estimator, "Irradiance Estimator"},
    {type_direct_light_estimator, "Direct Light Estimator"},
    {type_filter, "Filter"},
    {type_image_handler, "Image Handler"},
    {type_modeller, "Modeller"},
    {type_interface, "Interface"},
    {type_scene, "Scene"},
    {type_camera, "Camera"},
    {type_light, "Light"},
    {type_model, "Model"},
    {type_surface, "Surface"},
    {type_material, "Material"},
    {type_texture, "Texture"},
    {type_emittance, "Emittance"},
    {type_interior, "Interior"},
    {type_intersection_modifier, "Intersection Modifier"},
    {type_acceptance_modifier, "Acceptance Modifier"},
    {type_radiance_modifier, "Radiance Modifier"},
    {type_shader, "Shader"},
    {type_kernel, "Kernel"},
    {type_global_settings, "Global Settings"},
    {type_render_settings, "Render Settings"},
    {type_material_library, "Material Librarian"},
    {type_any, "*"},
};

// Compares whole codes. A template record carries template_bit in its type, so a search for the
// bare code passes over it; type_any does reach it.
bool type_matches(int wanted, int type) { return wanted == type_any || wanted == type; }

}  // namespace

// --- built-ins ---

void Linker::SetBuiltin(int index, CreateFunction create, const Object* shared_default) {
    if (!is_builtin(index)) return;
    builtin(index).create = create;
    builtin(index).shared_default = shared_default;
}

const char* Linker::GetBuiltinName(int index) { return is_builtin(index) ? builtin(index).name : ""; }
int Linker::GetBuiltinType(int index) { return is_builtin(index) ? builtin(index).type : 0; }

Object* Linker::NewBuiltin(int index) {
    if (!is_builtin(index) || !builtin(index).create) return nullptr;
    return builtin(index).create();
}

const Object* Linker::GetBuiltinDefault(int index) {
    if (!is_builtin(index)) return x::default_instance<Object>::get();
    if (builtin(index).shared_default) return builtin(index).shared_default;
    // Built on first use and kept until exit, like the shared default instances.
    static const BuiltinStandIn stand_ins[builtin_count] = {
        {builtins[0].name, builtins[0].type}, {builtins[1].name, builtins[1].type},
        {builtins[2].name, builtins[2].type}, {builtins[3].name, builtins[3].type},
        {builtins[4].name, builtins[4].type}, {builtins[5].name, builtins[5].type},
        {builtins[6].name, builtins[6].type}, {builtins[7].name, builtins[7].type},
    };
    return &stand_ins[first_builtin - index];
}

// --- records ---

int Linker::GetModuleCount() const { return static_cast<int>(records_.size()); }

int Linker::LoadPlugin(const x::string&) { return none; }

int Linker::RegisterModule(const ModuleRecord& record) {
    ModuleRecord entry = record;
    if (entry.template_name && entry.type == 0) {
        // A plug-in built on the interface classes takes its kind from the
        // template module that will present it.
        const char* text = entry.template_name();
        // Any type is searched, so the first record with the template's name decides. The template
        // must therefore be registered before the plug-ins that use it. A record that brings its
        // own type skips this lookup and is stored even if its template is absent.
        int found = text ? FindModule(x::string(text), type_any) : none;
        // Also refuses a built-in: "Model Package" is found as -9, which has no record to take a
        // type from.
        if (found < 0) return none;
        // For a template the XOR takes the bit out: template_bit | type_light becomes type_light,
        // so searches by plain type find the plug-in.
        entry.type = records_[static_cast<std::size_t>(found)].type ^ template_bit;
    }
    records_.push_back(entry);
    return GetModuleCount() - 1;
}

bool Linker::UnregisterModule(int index) {
    if (index < 0 || index >= GetModuleCount()) return false;
    records_.erase(static_cast<std::size_t>(index), 1);
    return true;
}

void Linker::Clear() {
    records_.reallocate(0);
    records_.set_count(0);
}

bool Linker::SetKernel(Kernel* kernel) {
    for (int i = 0; i < GetModuleCount(); ++i) SetModuleKernel(i, kernel);
    return true;
}

// Three cases: a built-in, an engine module made by its own create function, and a plug-in module
// made by create_plugin and wrapped by its template. The template is looked up by name on each
// call, not kept as an index, so removing other records does not break the link.
Object* Linker::NewObject(int index) const {
    if (is_builtin(index)) return NewBuiltin(index);
    if (index < 0 || index >= GetModuleCount()) return nullptr;
    const ModuleRecord& r = records_[static_cast<std::size_t>(index)];
    if (!r.template_name) {
        // Template modules are never created on their own.
        if (r.type & template_bit) return nullptr;
        return r.create ? r.create() : nullptr;
    }
    if (!r.create_plugin) return nullptr;
    const char* text = r.template_name();
    if (!text) return nullptr;
    int found = none;
    // FindModule compares the type exactly, so the bit is put back to reach the template and not
    // the plug-in record itself, even if both share a name.
    if (r.type != 0) {
        found = FindModule(x::string(text), r.type | template_bit);
    } else {
        // Type 0 is left on a registered plug-in only when its template's type was template_bit
        // alone (the XOR gives 0). Then the first template of that name is taken, whatever its
        // kind.
        for (int i = 0; i < GetModuleCount(); ++i) {
            const ModuleRecord& t = records_[static_cast<std::size_t>(i)];
            if ((t.type & template_bit) && t.name && same_text(t.name(), x::string(text))) {
                found = i;
                break;
            }
        }
    }
    if (found < 0) return nullptr;
    WrapFunction wrap = records_[static_cast<std::size_t>(found)].wrap;
    if (!wrap) return nullptr;  // nothing could own the plug-in object: do not make it
    OxelPlugin::Object* plugin_object = r.create_plugin();
    return wrap(plugin_object);
}

int Linker::GetModuleType(int index) const {
    if (index < 0 || index >= GetModuleCount()) return 0;
    return records_[static_cast<std::size_t>(index)].type;
}

const char* Linker::GetModuleName(int index) const {
    if (index < 0 || index >= GetModuleCount()) return "";
    const ModuleRecord& r = records_[static_cast<std::size_t>(index)];
    const char* text = r.name ? r.name() : nullptr;
    return text ? text : "";
}

const char* Linker::GetModuleVersion(int index) const {
    if (index < 0 || index >= GetModuleCount()) return "";
    const ModuleRecord& r = records_[static_cast<std::size_t>(index)];
    const char* text = r.version ? r.version() : nullptr;
    return text ? text : "";
}

bool Linker::SetModuleKernel(int index, Kernel* kernel) {
    if (index < 0 || index >= GetModuleCount()) return false;
    const ModuleRecord& r = records_[static_cast<std::size_t>(index)];
    // A record without a hook counts as success here, while SetKernelByName leaves it out of its
    // total.
    return r.kernel_hook ? r.kernel_hook(kernel) : true;
}

int Linker::SetKernelByName(const x::string& name, int type, Kernel* kernel) {
    int accepted = 0;
    for (const ModuleRecord& r : records_) {
        if (!type_matches(type, r.type) || !r.kernel_hook) continue;
        if (!name.empty() && !(r.name && same_text(r.name(), name))) continue;
        if (r.kernel_hook(kernel)) ++accepted;
    }
    return accepted;
}

int Linker::FindModule(const x::string& name, int type) const {
    // Alpha mapping is an acceptance modifier offered among the intersection ones.
    if (type == type_intersection_modifier && name == "Alpha Mapping") type = type_acceptance_modifier;
    // Records come before built-ins, so a record with a built-in's name and type hides it; among
    // equal records the lowest index wins.
    for (int i = 0; i < GetModuleCount(); ++i) {
        const ModuleRecord& r = records_[static_cast<std::size_t>(i)];
        if (type_matches(type, r.type) && r.name && same_text(r.name(), name)) return i;
    }
    for (int i = first_builtin; i >= last_builtin; --i)
        if (type_matches(type, builtin(i).type) && name == builtin(i).name) return i;
    return none;
}

int Linker::NextModule(int type, int index) const {
    int count = GetModuleCount();
    // Unsigned, so that the built-in indices skip the records.
    if (static_cast<unsigned>(index + 1) < static_cast<unsigned>(count)) {
        for (int i = index + 1; i < count; ++i)
            if (type_matches(type, records_[static_cast<std::size_t>(i)].type)) return i;
    }
    int from;
    // No further record matched, or none was left: go on with the built-ins from the top. Index -9
    // continues at -10, below the last loop's bound, so the answer is -1 and the enumeration ends.
    if (index == none || (index >= 0 && index < count))
        from = first_builtin;
    else if (is_builtin(index))
        from = index - 1;
    else
        return none;
    for (int i = from; i >= last_builtin; --i)
        if (type_matches(type, builtin(i).type)) return i;
    return none;
}

int Linker::GetTypeCode(const x::string& name) const {
    // A built-in's name that is no type name, accepted as a model. The way back differs:
    // GetTypeName(type_model) gives "Model".
    if (name == "Model Package") return type_model;
    for (const TypeName& t : type_names)
        if (t.code != type_any && name == t.name) return t.code;
    return 0;
}

x::string Linker::GetTypeName(int type) const {
    for (const TypeName& t : type_names)
        if (t.code == type) return x::string(t.name);
    return x::string();
}

StringList Linker::GetModuleNames(int type) const {
    StringList names;
    for (const ModuleRecord& r : records_)
        if (type_matches(type, r.type) && r.name) names.push_back(x::string(r.name()));
    for (int i = first_builtin; i >= last_builtin; --i)
        if (type_matches(type, builtin(i).type)) names.push_back(x::string(builtin(i).name));
    return names;
}

StringList Linker::GetSetCommands(int type) const {
    StringList names;
    // Unlike GetModuleNames this leaves the built-ins out, yet ExecuteSetCommand still accepts
    // their names, since FindModule searches them.
    for (const ModuleRecord& r : records_)
        if (type_matches(type, r.type) && r.name) names.push_back(x::string(r.name()));
    StringList commands;
    AppendSlotCommands(commands, x::string(), names, nullptr, true);
    return commands;
}

bool Linker::ExecuteSetCommand(Handle& slot, const x::string& text, int type) const {
    x::string name;
    switch (ParseSlotCommand(text.view(), name)) {
    case SlotVerb::reset: slot.release(); return true;
    case SlotVerb::set: break;
    default: return false;
    }
    int index = FindModule(name, type);
    // Tested against none and not for a negative value, since built-in indices are negative but
    // valid.
    if (index == none) return false;
    if (type == type_object) {
        slot.release();
        return true;
    }
    // Refused before anything is created, so the slot keeps its module.
    if (type < type_environment || type == 10 || type > type_material_library) return false;
    Object* created = NewObject(index);
    // A module that was found but makes nothing, such as a built-in without a creator, leaves the
    // slot empty and still answers true.
    slot = created ? Handle::owning(created) : Handle();
    return true;
}

}  // namespace Oxel
