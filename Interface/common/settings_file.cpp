/*
 * Writes the toolkit's registry to a temporary file, parses that file again and compares it with
 * the registry, and commits it only when the two agree. A problem on the way is noted in the
 * writer, so the single Commit call decides the outcome and reports it.
 */
#include "Interface/common/settings_file.h"

#include "core/base/file_writer.h"
#include "core/base/log.h"

#include <cstring>

#include <sys/stat.h>

std::string SettingsFilePath(const FX::FXRegistry& registry) {
    std::string path = FX::FXSystem::getHomeDirectory().text();
    path += "/.foxrc/";
    if (!registry.getVendorKey().empty()) path += std::string(registry.getVendorKey().text()) + "/";
    return path + registry.getAppKey().text();
}

namespace {

// Whether the file holds every setting the toolkit writes (the entries of the
// user's own layer): a file cut short by a full disk lacks some.
bool holds_every_setting(const FX::FXRegistry& registry, const char* path) {
    FX::FXSettings written;
    if (!written.parseFile(path, true)) return false;
    for (FX::FXint s = registry.first(); s < registry.size(); s = registry.next(s)) {
        const FX::FXStringDict* section = registry.data(s);
        if (!section) continue;
        for (FX::FXint e = section->first(); e < section->size(); e = section->next(e)) {
            if (!section->mark(e)) continue;
            // The null default tells a missing entry from one that is stored as an empty text.
            const char* value = written.readStringEntry(registry.key(s), section->key(e), nullptr);
            if (!value || std::strcmp(value, section->data(e)) != 0) return false;
        }
    }
    return true;
}

}  // namespace

bool SaveSettingsFile(FX::FXRegistry& registry, x::Log& log) {
    if (!registry.isModified() || registry.getAppKey().empty()) return true;
    // The loop below starts its search at 1 to pass over the root slash. It ignores mkdir's
    // result, because a folder that already exists makes the call fail as well.
    const std::string path = SettingsFilePath(registry);
    // The folders the toolkit would make.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0777);
    Oxel::FileWriter writer(path.c_str());
    if (writer.ok()) {
        const char* temporary = writer.TemporaryPath();
        if (!registry.unparseFile(temporary)) writer.Fail("the settings could not be written");
        else if (!holds_every_setting(registry, temporary)) writer.Fail("the settings file came out incomplete");
    }
    // On failure the registry stays modified, so a later call tries again.
    if (!writer.Commit(&log)) return false;
    registry.setModified(false);
    return true;
}
