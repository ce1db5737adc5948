// The built-in module table: every module of the engine, in registration order.
// A module joins by adding its record function to the table at its place; a
// module that is not written yet is simply not here.
//
// The order, by kind: modellers (XML, 3DS, OBJ, Silo), surfaces, textures,
// materials, emittances, the fog interior, intersection, acceptance and radiance
// modifiers, the shader, cameras, environments, the tone-mapping filter | the image
// handler, direct light estimators, irradiance estimators, ray tracers, and the
// three template modules (texture, material, light).
#include "engine/startup.h"

#include "core/log.h"
#include "engine/linker.h"
#include "plugin-sdk/templatemodule.h"

#include <FreeImage.h>
#include <zip.h>
#include <zlib.h>

#include <initializer_list>

namespace Oxel {

namespace {

using RecordFunction = ModuleRecord (*)();

void register_all(Linker& registry, std::initializer_list<RecordFunction> rows) {
    for (RecordFunction row : rows) registry.RegisterModule(row());
}

// "This program uses NAME, ADDRESS - NOTICE (Version V)\n"
void library_line(x::Log& log, const char* name, const char* address, const char* notice, const char* version) {
    log.write("This program uses ").write(name).write(", ").write(address).write(" - ").write(notice);
    log.write(" (Version ").write(version).write(")\n");
}

}  // namespace

void RegisterBuiltinModules(Linker& registry, x::Log& log) {
    register_all(registry, {
                               // modellers ... the tone-mapping filter
                           });
    // The image library's own line stands between the filter and the image handler.
    log.write(FreeImage_GetCopyrightMessage()).write(" (Version ").write(FreeImage_GetVersion()).write(")\n");
    register_all(registry, {
                               // the image handler ... the ray tracers, then:
                               OxelPlugin::TemplateTextureRecord,
                               OxelPlugin::TemplateMaterialRecord,
                               OxelPlugin::TemplateLightRecord,
                           });
    library_line(log, "zlib", "https://zlib.net", "a general purpose data compression library", zlibVersion());
    library_line(log, "libzip", "https://libzip.org", "a library for reading and writing zip archives",
                 zip_libzip_version());
    // lib3ds reports no version of its own: this is the release its headers are.
    library_line(log, "lib3ds", "http://www.lib3ds.org", "a library for 3D Studio files",
                 "1.3.0");
}

}  // namespace Oxel
