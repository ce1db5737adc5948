/*
 * Resolves the name of an n-k file to a path, reads it into wavelength spectra and, on request,
 * reduces these to RGB colours. SetNkFileParameter leads to ReadNkFileRgb, which leads to
 * ReadNkFile; each step answers false to stop the one above it. The folder listing is separate and
 * shares only NkFolder and the name filter. Its process-wide result is guarded by a mutex.
 */
#include "engine/registry/nk_files.h"

#include "core/base/file.h"
#include "core/color/nk_text.h"
#include "engine/registry/process.h"

#include <algorithm>
#include <mutex>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace Oxel {

namespace {

// Far above any real table (a million pairs of long numbers).
constexpr std::size_t max_nk_file_bytes = std::size_t(64) << 20;

void log_error(const x::string& path, const char* fault) {
    GlobalLog->write("Error: N-k file \"").write(path.c_str()).write("\" ").write(fault).write("\n");
}

const char* read_fault(FileRead result) {
    switch (result) {
        case FileRead::not_regular: return "is not a regular file";
        case FileRead::too_large: return "is too large";
        case FileRead::read_error: return "could not be read";
        default: return "can not be opened";
    }
}

bool is_nk_name(const char* name) {
    std::string_view n(name);
    return !n.empty() && n[0] != '.' && (x::ends_with(n, ".nk") || x::ends_with(n, ".ior"));
}

}  // namespace

x::string NkFolder() {
    const x::string& program = GetApplicationDirectory();
    return program.empty() ? x::string() : program + "/n-k/";
}

bool ReadNkFile(const x::string& name, x::spectrum<float>& n, x::spectrum<float>& k) {
    if (name.empty()) return false;
    x::string path = name;
    x::string folder = NkFolder();
    if (!folder.empty()) {
        x::string installed = folder + name;
        // Without an installed file the path stays the name as given, so an absolute name still
        // works although it was joined to the folder for this test.
        if (FileExists(installed.c_str())) path = installed;
    }
    std::string text;
    FileRead result = ReadRegularFile(path.c_str(), max_nk_file_bytes, text);
    if (result != FileRead::ok) {
        log_error(path, read_fault(result));
        return false;
    }
    std::string fault;
    if (!x::ReadNkText(text, n, k, &fault)) {
        log_error(path, fault.c_str());
        return false;
    }
    return true;
}

bool ReadNkFileRgb(const x::string& name, x::shading_color& n, x::shading_color& k) {
    x::spectrum<float> n_spectrum(x::cie::first_wavelength, x::cie::last_wavelength, 0);
    x::spectrum<float> k_spectrum(x::cie::first_wavelength, x::cie::last_wavelength, 0);
    if (!ReadNkFile(name, n_spectrum, k_spectrum)) return false;
    // The colours are built in locals, so a failure in either one leaves both of the caller's
    // colours as they were.
    x::shading_color n_rgb, k_rgb;
    n_rgb.assign(n_spectrum);
    k_rgb.assign(k_spectrum);
    for (x::shading_color* c : {&n_rgb, &k_rgb}) {
        // Only the lower side is clamped: -0.02 becomes 0 and passes, while a value above the
        // limit is kept and refused below. std::max with the channel first also hands a NaN on to
        // that check.
        c->r = std::max(c->r, 0.0f);
        c->g = std::max(c->g, 0.0f);
        c->b = std::max(c->b, 0.0f);
        if (!UsableNkColor(*c)) {
            log_error(name, "gives a colour beyond the usable indices");
            return false;
        }
    }
    n = n_rgb;
    k = k_rgb;
    return true;
}

bool UsableNkColor(const x::shading_color& c) {
    return x::usable_nk_value(c.r) && x::usable_nk_value(c.g) && x::usable_nk_value(c.b);
}

bool SetNkFileParameter(const x::any& value, x::string& name, x::shading_color& n, x::shading_color& k) {
    const int type = value.get_type();
    if (type != x::value_type::string && type != x::value_type::file) return false;
    name = type == x::value_type::file ? value.get_file() : value.get_string();
    // An empty name counts as taken here, although ReadNkFile answers false for one; the test must
    // come before the read.
    return name.empty() || ReadNkFileRgb(name, n, k);
}

ValueList ListNkFolder(const x::string& folder) {
    ValueList names;
    if (folder.empty()) return names;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return names;
    // The descriptor belongs to the directory stream and ends with closedir. It lets fstatat
    // resolve the bare entry names without joining paths.
    int fd = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        if (!is_nk_name(entry->d_name)) continue;
        bool folder_entry = entry->d_type == DT_DIR;
        // Some file systems do not report an entry's type and give DT_UNKNOWN, so these entries
        // need a stat as well.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            // A link counts as what it points at; a dangling one is no folder.
            struct stat status;
            folder_entry = ::fstatat(fd, entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
        }
        if (!folder_entry) names.push_back(x::any(entry->d_name));
    }
    ::closedir(directory);
    return names;
}

const ValueList& ListNkFiles() {
    static std::mutex lock;
    static ValueList installed;
    static const ValueList none;
    std::lock_guard<std::mutex> hold(lock);
    if (installed.empty()) {
        ValueList found = ListNkFolder(NkFolder());
        // The reference answered must not be to the list that a later call may still fill, so an
        // empty listing is answered with a separate constant one.
        if (found.empty()) return none;
        installed = std::move(found);
    }
    return installed;
}

}  // namespace Oxel
