/*
 * A kernel keeps two things per list: an array of untyped handles in lists_ and one typed active
 * handle. with_active turns a List value into the typed handle, and with_list joins that handle,
 * the array and the class's default instance into a ModuleList, through which names, commands,
 * parameters and the appending of children work. SetActive is the usual way to change an active
 * entry, because it adds the log line that activate leaves out. Two orders must be kept apart:
 * lists_ and list_info are indexed by List value, while children, parameters and commands walk
 * display_order and translate each position into a List value first.
 */
#include "engine/kernel/kernel.h"

#include "core/object/objectpath.h"
#include "core/object/objectstack.h"
#include "engine/registry/process.h"
#include "engine/system/platform.h"
#include "engine/scene/scene.h"

#include <string_view>
#include <type_traits>

namespace Oxel {

namespace {

// One row per list, found by using the List value as the index, so a new list needs its row at the
// same place as its enumerator. The word is also the path component from which ListPrefix builds
// child names, commands and parameter names; changing it changes the paths that scripts use.
struct ListInfo {
    const char* word;
    int type;
    const char* verbose_line;  // null: changes are not logged
};

// In storage order.
const ListInfo list_info[Kernel::list_count] = {
    {"Interfaces", type_interface, "Kernel: Setting active interface to "},
    {"Ray Tracers", type_ray_tracer, "Kernel: Setting active ray tracer to "},
    {"Irradiance Estimators", type_irradiance_estimator, "Kernel: Setting active irradiance estimator to "},
    {"Direct Light Estimators", type_direct_light_estimator,
     "Kernel: Setting active direct light estimator to "},
    {"Filters", type_filter, nullptr},
    {"Environments", type_environment, "Kernel: Setting active environment to "},
    {"Image Handlers", type_image_handler, "Kernel: Setting active image handler to "},
    {"Modellers", type_modeller, "Kernel: Setting active modeller to "},
    {"Scenes", type_scene, "Kernel: Setting active scene to "},
    {"Libraries", type_material_library, "Kernel: Setting active material library to "},
};

constexpr int default_kernel_index = -6;

// The registry makes default kernels through its built-in index.
const bool kernel_installed =
    (Linker::SetBuiltin(default_kernel_index, []() -> Object* { return new Kernel; }, nullptr), true);

// A value an object refuses is reported where the caller's other messages go: the
// log of the kernel on the stack, else the program's.
x::Log& warning_log(ObjectStack* stack) {
    // Counts down from the highest layer, so with three layers 2, 1 and 0 are looked at and the
    // kernel nearest the end wins. A null stack counts as size 0 and goes straight to the
    // program's log.
    for (std::size_t i = stack ? stack->size() : 0; i-- > 0;)
        if (Kernel* k = dynamic_cast<Kernel*>(stack->layer(i))) return k->GetLog();
    return *GlobalLog.get_or_create();
}
// The comma expression makes the call a side effect of initialising the constant, so the finder is
// installed during static initialisation without anyone calling a set-up function.
const bool warning_log_installed = (SetWarningLogFinder(warning_log), true);

using x::begins_with;

// The object a block holds. Handles of every class share one block layout and an
// engine object starts with its Object part, so the held pointer reads as one.
const Object* held(const x::connector_block* block) {
    // Both an absent block and a block without an object answer null, so callers need one test
    // only.
    return block && block->object ? static_cast<const Object*>(block->object) : nullptr;
}

}  // namespace

// The body runs before any member is destroyed, so the kernel's lists, registry and log still
// exist while the modules are told to forget it.
Kernel::~Kernel() { ModuleKernel::Forget(this); }

// Must name every list exactly once. GetChildCount adds up the lists in storage order while locate
// walks them in this one, and the two agree only while this is a permutation. Position 1, for
// example, is modellers, whose storage index is 7.
const Kernel::List Kernel::display_order[list_count] = {
    interfaces,   modellers,    image_handlers, ray_tracers, irradiance_estimators, direct_light_estimators,
    environments, filters,      scenes,         libraries,
};

Kernel::Kernel(const x::iconnector<Linker>& linker, const x::iconnector<x::Log>& log)
    : log_(log), linker_(linker) {}

// --- identity ---

int Kernel::GetModuleType() const { return type_kernel; }
x::string Kernel::GetModuleName() const { return x::string("Default Kernel"); }

x::string Kernel::GetModuleVersion() const {
    x::string text = x::string(GetEngineVersion()) + " " + GetPlatformName() + " ";
    return text + x::int_to_string(GetPlatformWordSize()) + "bit";
}

// --- lists ---

const char* Kernel::ListWord(List list) { return list_info[list].word; }
// The closing slash makes a match cover the whole component: "./Scenes/" begins "./Scenes/Room"
// but not "./ScenesOld/Room".
x::string Kernel::ListPrefix(List list) { return x::string("./") + list_info[list].word + "/"; }
int Kernel::ListType(List list) { return list_info[list].type; }

// with_list dereferences the answer for each list it wraps, so every list needs an instance here.
// The instances are shared by all kernels and therefore handed out as const.
const Object* Kernel::ListDefault(List list) {
    switch (list) {
    case interfaces: return x::default_instance<Interface>::get();
    case ray_tracers: return x::default_instance<RayTracer>::get();
    case irradiance_estimators: return x::default_instance<IrradianceEstimator>::get();
    case direct_light_estimators: return x::default_instance<DirectLightEstimator>::get();
    case filters: return x::default_instance<Filter>::get();
    case environments: return x::default_instance<Environment>::get();
    case image_handlers: return x::default_instance<ImageHandler>::get();
    case modellers: return x::default_instance<Modeller>::get();
    case scenes: return x::default_instance<Scene>::get();
    case libraries: return x::default_instance<MaterialLibrary>::get();
    default: return x::default_instance<Object>::get();
    }
}

// The ten active handles have ten different types, so no common reference could be returned; f is
// called on the right one instead. It has to be generic, and it must return the same type for
// every handle, because the function has a single deduced return type. Interfaces are served by
// the default branch.
template <class F>
decltype(auto) Kernel::with_active(List list, F&& f) {
    switch (list) {
    case ray_tracers: return f(active_ray_tracer_);
    case irradiance_estimators: return f(active_irradiance_estimator_);
    case direct_light_estimators: return f(active_direct_light_estimator_);
    case filters: return f(active_filter_);
    case environments: return f(active_environment_);
    case image_handlers: return f(active_image_handler_);
    case modellers: return f(active_modeller_);
    case scenes: return f(active_scene_);
    case libraries: return f(active_library_);
    default: return f(active_interface_);
    }
}

// Casts const away so that the switch is written only once. f then receives a handle it could
// modify even though the kernel is const, so a reading caller should take it as const, as
// active_block does.
template <class F>
decltype(auto) Kernel::with_active(List list, F&& f) const {
    return const_cast<Kernel*>(this)->with_active(list, std::forward<F>(f));
}

// Gives a view of the active handle that does not depend on its class. The raw pointer is null for
// an empty handle, which is what warn_if_empty tests.
x::connector_block* Kernel::active_block(List list) const {
    return with_active(list, [](const auto& h) { return h.block(); });
}

// Const, yet it hands out the modifiable array and active handle, so that readers and changing
// methods can share it; whether the kernel changes depends on f alone. The ModuleList is a
// temporary that ends with the call, so f must not keep it or return a reference into it.
template <class F>
decltype(auto) Kernel::with_list(List list, F&& f) const {
    x::array<Handle>& entries = const_cast<Kernel*>(this)->lists_[list];
    return with_active(list, [&](auto& h) {
        return f(ModuleList<std::decay_t<decltype(h)>>(entries, h, *ListDefault(list)));
    });
}

Handle Kernel::GetActive(List list) const { return Handle::from_block(active_block(list)); }

// The handle is replaced before the line is logged, since log_active_change reads the name back
// from the list. An empty module is accepted and leaves the list without an active entry; the log
// then shows the default instance's name.
bool Kernel::SetActive(List list, const Handle& module) {
    activate(list, module);
    log_active_change(list);
    return true;
}

void Kernel::activate(List list, const Handle& module) {
    with_list(list, [&module](const auto& entries) { entries.Activate(module); });
}

// Filters have no verbose line, so the null test must stay ahead of the write. The name is fetched
// only once logging is certain.
void Kernel::log_active_change(List list) {
    if (!VerboseKernelLogging || !list_info[list].verbose_line) return;
    x::string name = with_list(list, [](const auto& entries) { return entries.ActiveObject().GetName(); });
    GetLog().write(list_info[list].verbose_line).write(name.c_str()).write("\n");
}

void Kernel::ActivateFirstIfNone(List list) {
    with_list(list, [](const auto& entries) { entries.ActivateFirstIfNone(); });
}

void Kernel::warn_if_empty(List list, const char* warning) {
    if (!active_block(list)) GetLog().write(warning);
}

// The address is returned even after the warning, so a caller can fill the handle itself. A change
// made through that address bypasses SetActive and is not logged. The same holds for the accessors
// below.
x::iconnector<Scene>* Kernel::GetActiveSceneHandle() {
    warn_if_empty(scenes, "Warning: Active scene is null\n");
    return &active_scene_;
}

x::iconnector<RayTracer>* Kernel::GetActiveRayTracerHandle() {
    warn_if_empty(ray_tracers, "Warning: Active ray tracer is null\n");
    return &active_ray_tracer_;
}

x::iconnector<IrradianceEstimator>* Kernel::GetActiveIrradianceEstimatorHandle() {
    warn_if_empty(irradiance_estimators, "Warning: Active irradiance estimator is null\n");
    return &active_irradiance_estimator_;
}

x::iconnector<DirectLightEstimator>* Kernel::GetActiveDirectLightEstimatorHandle() {
    warn_if_empty(direct_light_estimators, "Warning: Active direct light estimator is null\n");
    return &active_direct_light_estimator_;
}

x::iconnector<Environment>* Kernel::GetActiveEnvironmentHandle() {
    warn_if_empty(environments, "Warning: Active environment is null\n");
    return &active_environment_;
}

x::iconnector<Modeller>* Kernel::GetActiveModellerHandle() {
    warn_if_empty(modellers, "Warning: Active modeller is null\n");
    return &active_modeller_;
}

x::iconnector<MaterialLibrary>* Kernel::GetActiveMaterialLibraryHandle() {
    warn_if_empty(libraries, "Warning: Active material library is null\n");
    return &active_library_;
}

// The typed handle is rewrapped around its own block, so the untyped handle refers to the same
// object and no second block is made. The other typed setters work alike.
bool Kernel::SetActiveScene(const x::iconnector<Scene>& scene) {
    return SetActive(scenes, Handle::from_block(scene.block()));
}
bool Kernel::SetActiveModeller(const x::iconnector<Modeller>& modeller) {
    return SetActive(modellers, Handle::from_block(modeller.block()));
}
bool Kernel::SetActiveRayTracer(const x::iconnector<RayTracer>& tracer) {
    return SetActive(ray_tracers, Handle::from_block(tracer.block()));
}
bool Kernel::SetActiveEnvironment(const x::iconnector<Environment>& environment) {
    return SetActive(environments, Handle::from_block(environment.block()));
}
bool Kernel::SetActiveMaterialLibrary(const x::iconnector<MaterialLibrary>& library) {
    return SetActive(libraries, Handle::from_block(library.block()));
}

// Works through Append rather than a plain push_back, because Append also makes the first scene
// active when none is.
bool Kernel::AddScene(const x::iconnector<Scene>& scene) {
    with_list(scenes, [&scene](const auto& entries) { entries.Append(Handle::from_block(scene.block())); });
    return true;
}

// The index is unsigned, so one comparison covers every bad value: with two scenes, 2 is refused,
// and so is a -1 converted by the caller.
bool Kernel::RemoveScene(unsigned index) {
    if (index >= lists_[scenes].size()) return false;
    with_list(scenes, [index](const auto& entries) { entries.Remove(index, false); });
    return true;
}

// --- log and registry ---

x::Log& Kernel::GetLog() { return *log_.get_or_create(); }

// Setting both means that warning_log reaches the same log whether it finds this kernel on the
// stack or falls back to the program's.
void Kernel::SetLog(const x::iconnector<x::Log>& log) {
    log_ = log;
    GlobalLog = log;
}

// --- compaction ---

void Kernel::Compact() {
    // Removed entries are let go first, since they may still hold objects and images that the
    // later steps could otherwise not release.
    for (List l : display_order) lists_[l].clear_tail();
    for (List l : {scenes, libraries}) {
        x::array<Handle>& list = lists_[l];
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The slot is filled because the next line calls through it. The cast gives both
            // branches of the conditional the common type Object*. The new object is not made
            // active.
            if (list[i].empty()) list[i] = Handle::owning(l == scenes ? static_cast<Object*>(new Scene) : new MaterialLibrary);
            list[i]->Compact();
        }
    }
    // Comes last because an entry is dropped only when nobody else holds its images; the steps
    // above may have released the last other holder.
    PurgeUnusedBitmaps();
}

// --- children ---

bool Kernel::locate(unsigned child, List& list, std::size_t& index) const {
    // index carries the position in the whole child sequence in, and the position within the found
    // list out. With one interface and three modellers, child 2 becomes list modellers, index 1.
    // On failure list is not set and index has been written, so callers use both only after a true
    // answer.
    index = child;
    unsigned shown;
    auto entries = [this](unsigned k) -> const x::array<Handle>& { return lists_[display_order[k]]; };
    if (!LocateEntry(list_count, entries, index, shown)) return false;
    list = display_order[shown];
    return true;
}

// Walks storage order, which is enough for a sum.
unsigned Kernel::GetChildCount() const {
    return static_cast<unsigned>(CountEntries(list_count, [this](unsigned k) -> const x::array<Handle>& {
        return lists_[k];
    }));
}

// Answers the address of the slot itself, so an empty slot gives a valid pointer to an empty
// handle; null means only that the index is past the end.
Handle* Kernel::GetChildSlot(unsigned index) {
    List l;
    std::size_t i;
    return locate(index, l, i) ? &lists_[l][i] : nullptr;
}

// An empty slot is still a child and gets a name, that of its list's default instance.
x::string Kernel::GetChildName(unsigned index) const {
    List l;
    std::size_t i;
    if (!locate(index, l, i)) return x::string();
    return ListPrefix(l) + with_list(l, [i](const auto& entries) { return entries.Entry(i).GetName(); });
}

bool Kernel::SetChild(const x::string& path, const Handle& child, int) {
    for (List l : display_order) {
        // The first matching prefix settles the matter: a module of the wrong type is refused at
        // once and not offered to the remaining lists.
        if (!begins_with(path.view(), ListPrefix(l).view())) continue;
        // An empty handle is judged as a plain object, whose type matches no list.
        const Object* o = held(child.block());
        if (!o || o->GetModuleType() != ListType(l)) return false;
        with_list(l, [&child](const auto& entries) { entries.Append(child); });
        return true;
    }
    return false;
}

// --- commands ---

StringList Kernel::GetCommandNames(ObjectStack*) {
    // Each list contributes the commands that add modules first, then those of its present
    // entries. The registry is read through GetLinker, so asking for the names does not put a
    // registry into an empty handle.
    StringList commands;
    const Linker& registry = GetLinker();
    for (List l : display_order) {
        x::string prefix = ListPrefix(l);
        with_list(l, [&](const auto& entries) {
            // The interface list offers every module, present or not.
            AppendAddCommands(commands, entries, prefix, registry.GetModuleNames(ListType(l)), l == interfaces);
            entries.AppendEntryCommands(commands, prefix);
        });
    }
    return commands;
}

bool Kernel::ExecuteCommand(const x::string& command, ObjectStack*) {
    // The file and render commands ("Load ", "Save ", "Render", ...) come first in
    // the dispatch; the list commands follow.
    bool result = false;
    // Two answers are kept apart here: the return value says that the text was a file or render
    // command, result says how it went. A failed load therefore ends the dispatch with false
    // instead of being tried as a list command.
    if (file_command(command, result)) return result;
    for (List l : display_order) {
        // The list whose prefix matches has the final word; its false is not followed by a search
        // in other lists.
        if (begins_with(command.view(), ListPrefix(l).view())) return list_command(l, PathTail(command));
    }
    return false;
}

bool Kernel::list_command(List l, const x::string& rest) {
    // An entry is named by everything between "./" and the verb, not just the first
    // component: a deeper path such as "./Scenes/Room/Models/Box/Make Active" must
    // fall through to the scene instead of activating the scene "Room". A removed
    // entry stays behind the list's end until the kernel compacts.
    ListCommand parsed = ParseListCommand(rest.view(), true);
    // Activation is passed in as a call to SetActive, so a change made by a command writes the
    // same log line as one made from code.
    return with_list(l, [&](const auto& entries) {
        return entries.Run(parsed, &GetLinker(), ListType(l), false,
                           [this, l](const Handle& module) { return SetActive(l, module); });
    });
}

// --- parameters ---

namespace {

// The parameter hands out a bare pointer that holds no reference, so it is good only while the
// kernel keeps the object. It is given no writer.
Parameter<Kernel> object_parameter(const char* name, void* (*read)(Kernel&)) {
    return param<Kernel>(
        name, x::value_type::pointer, "", [read](Kernel& k, x::any& v) { v.set_pointer(read(k)); }, nullptr);
}

}  // namespace

// Reading an "Active" parameter answers a name and never creates or stores
// anything, so that it can be read while a render runs. Writing picks the first
// entry that answers to the name, or empties the active handle when none does.
Parameter<Kernel> Kernel::active_parameter(List list) {
    // For ray_tracers this gives "./Ray Tracers/Active".
    x::string name = ListPrefix(list) + "Active";
    Parameter<Kernel> p = param<Kernel>(
        name.c_str(), x::value_type::string, "",
        [list](Kernel& k, x::any& v) {
            v = k.with_list(list, [](const auto& entries) { return entries.ActiveObject().GetName(); });
        },
        [list](Kernel& k, const x::any& v) {
            // The type is tested before the string is read; any other type is refused and the
            // active entry stays.
            if (v.get_type() != x::value_type::string) return false;
            const x::string& wanted = v.get_string();
            // A true answer does not prove that the name was found: an unknown name yields an
            // empty handle, which SetActive also accepts with true.
            return k.SetActive(list, k.with_list(list, [&wanted](const auto& entries) { return entries.Named(wanted); }));
        });
    // The choices are the entries' names in list order. Duplicates are kept, though writing such a
    // name picks the first entry bearing it, and an empty slot appears under the default
    // instance's name.
    return p.with_choices([list](Kernel& k) {
        ValueList choices;
        k.with_list(list, [&choices](const auto& entries) {
            for (std::size_t i = 0; i < entries.Entries().size(); ++i) choices.push_back(x::any(entries.Entry(i).GetName()));
        });
        return choices;
    });
}

// Unlike the "Active" parameters, reading this one can change the kernel. Without an active scene
// it creates and lists one if the list is empty, or activates the first listed scene; only then is
// there a bitmap list to point at.
bool Kernel::read_bitmap_list(x::any& value) {
    if (active_scene_.empty()) {
        x::array<Handle>& list = lists_[scenes];
        if (list.empty()) {
            list.push_back(Handle::owning(new Scene));
            SetActive(scenes, list[0]);
        } else if (!list[0].empty()) {
            SetActive(scenes, list[0]);
        } else {
            // The first slot is empty: a scene of its own for the active handle.
            GetLog().write("Warning: Active scene is null\n");
            // This scene is not added to the list, so the active handle is what keeps it alive.
            SetActive(scenes, Handle::owning(new Scene));
        }
    }
    // held answers a const pointer, while the caller receives a list it may modify, hence the
    // cast. An active object that is not a Scene ends in a false answer with value left alone.
    Scene* scene = dynamic_cast<Scene*>(const_cast<Object*>(held(active_scene_.block())));
    if (!scene) return false;
    // Points into the scene itself, so the pointer must not outlive that scene.
    value.set_pointer(&scene->bitmaps);
    return true;
}

// Built once, on the first call, and shared by all kernels. That is why every reader and writer
// receives the kernel as an argument instead of capturing one.
const ParameterTable<Kernel>& Kernel::Parameters() {
    static const ParameterTable<Kernel> table = {
        object_parameter("Kernel", [](Kernel& k) -> void* { return &k; }),
        object_parameter("Linker", [](Kernel& k) -> void* { return const_cast<Linker*>(&k.GetLinker()); }),
        object_parameter("Log", [](Kernel& k) -> void* { return k.log_.get(); }),
        param<Kernel>(
            "Bitmap Info List", x::value_type::pointer, "",
            [](Kernel& k, x::any& v) { return k.read_bitmap_list(v); }, nullptr),
        param<Kernel>(
            "Mip Mapping", x::value_type::boolean, "", [](Kernel& k, x::any& v) { v = k.mip_mapping_; },
            [](Kernel& k, const x::any& v) {
                if (v.get_type() != x::value_type::boolean) return false;
                k.mip_mapping_ = v.get_bool();
                return true;
            }),
        // The "Active" parameters follow the display order of the lists.
        active_parameter(display_order[0]),
        active_parameter(display_order[1]),
        active_parameter(display_order[2]),
        active_parameter(display_order[3]),
        active_parameter(display_order[4]),
        active_parameter(display_order[5]),
        active_parameter(display_order[6]),
        active_parameter(display_order[7]),
        active_parameter(display_order[8]),
        active_parameter(display_order[9]),
    };
    return table;
}

Handle ActiveSceneOf(const Kernel& kernel) { return kernel.GetActive(Kernel::scenes); }

// Null stands for both a null argument and an object of another class. For a kernel the answer is
// a real log, as GetLog fills an empty handle first.
x::Log* KernelLog(Object* kernel) {
    Kernel* k = dynamic_cast<Kernel*>(kernel);
    return k ? &k->GetLog() : nullptr;
}

// Goes through get_or_create because the caller receives a registry it may change; GetLinker could
// answer the shared empty one, which is for reading only.
Linker* KernelLinker(Object* kernel) {
    Kernel* k = dynamic_cast<Kernel*>(kernel);
    return k ? k->GetLinkerHandle().get_or_create() : nullptr;
}

}  // namespace Oxel
