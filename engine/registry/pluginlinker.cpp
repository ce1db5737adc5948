#include "engine/registry/pluginlinker.h"

#include "core/base/log.h"
#include "engine/registry/process.h"

#include <dlfcn.h>

#include <cstring>

namespace Oxel {

namespace {

// The folder, below the program's directory, that bare library names are looked up in.
constexpr const char* plugin_folder = "/Plugins/";

using TypeFunction = std::int32_t (*)();

// A symbol of the library as a function pointer of the given type; null when absent.
template <class F>
F export_of(void* library, const char* name) {
    void* symbol = ::dlsym(library, name);
    return symbol ? reinterpret_cast<F>(symbol) : nullptr;
}

x::Log& log() { return *GlobalLog.get(); }

void log_error(const char* what, const x::string& file, const char* detail) {
    log().write("Error: ").write(what).write(" \"").write(file.c_str()).write("\"");
    if (detail && *detail) log().write(": ").write(detail);
    log().write("\n");
}

// The file a library name stands for: a name with a '/' is a path and is taken as
// it is; a bare name is looked up in the program's plug-in folder only, never through
// the system's library search. Empty when there is nothing to open.
x::string library_file(const x::string& path) {
    if (path.empty()) return x::string();
    if (std::strchr(path.c_str(), '/')) return path;
    const x::string& program = GetApplicationDirectory();
    if (program.empty()) return x::string();
    return program + plugin_folder + path;
}

}  // namespace

int PluginLinker::LoadPlugin(const x::string& path) {
    // Loading a library runs its code: only files named by a path, or found in the
    // program's own plug-in folder, are opened.
    x::string file = library_file(path);
    if (file.empty()) {
        log_error("Plug-in library not found by path or in the program's plug-in folder:", path, nullptr);
        return none;
    }
    // Never closed: the registered functions point into it for the rest of the process.
    void* library = ::dlopen(file.c_str(), RTLD_NOW);
    if (!library) {
        log_error("Can not open plug-in library", file, ::dlerror());
        return none;
    }
    log().write("Plug-in library loaded: \"").write(file.c_str()).write("\"\n");

    auto type = export_of<TypeFunction>(library, "GetModuleType");
    auto create = export_of<void* (*)()>(library, "GetNewObject");
    auto name = export_of<TextFunction>(library, "GetModuleName");
    auto version = export_of<TextFunction>(library, "GetModuleVersion");
    auto kernel_hook = export_of<KernelHook>(library, "SetModuleKernel");
    auto template_name = export_of<TextFunction>(library, "GetModuleTemplate");

    const char* missing = !create ? "GetNewObject" : !name ? "GetModuleName" : !version ? "GetModuleVersion" : nullptr;
    if (missing) {
        log_error("Plug-in library lacks the export", file, missing);
        return none;
    }

    ModuleRecord record;
    record.name = name;
    record.version = version;
    record.kernel_hook = kernel_hook;
    if (template_name) {
        // An object of the interface classes, presented by the template module the
        // library names; the type comes from that module at registration.
        record.template_name = template_name;
        record.create_plugin = reinterpret_cast<PluginCreateFunction>(create);
        record.type = 0;
    } else {
        record.create = reinterpret_cast<CreateFunction>(create);
        record.type = type ? type() : 0;
    }
    int index = RegisterModule(record);
    if (index < 0) log_error("Plug-in library names no registered template module", file, nullptr);
    return index;
}

}  // namespace Oxel
