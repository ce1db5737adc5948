/*
 * Unpacks a zip archive into one flat folder and packs files or a block of bytes into a new
 * archive, through libzip. Extraction walks the entries in index order, checks the name, size and
 * target path of each before its file is opened, and stops at the first failure with that entry's
 * code. Packing only registers sources with libzip; their data is read when the archive is closed,
 * so both packing functions end in the same closing step. Every path after a successful open must
 * close or discard the handle.
 */
#include "Modeller/zip_archive.h"

#include "core/base/file.h"

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace Oxel {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The text after the last "/" or "\"; the whole text when it has neither.
const char* base_name(const char* path) {
    // The result points into the argument and lives only as long as it does. "a/b\c" gives "c",
    // and "a/" gives an empty string, which extraction takes as a folder entry.
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (is_separator(*p)) base = p + 1;
    return base;
}

// A name that starts at a root or a drive, or holds a ".." component.
bool climbs_out(const char* name) {
    std::string_view n(name);
    if (!n.empty() && is_separator(n[0])) return true;
    if (n.size() >= 2 && n[1] == ':') return true;
    std::size_t start = 0;
    // Whole components are compared: "a/../b" is caught at its second component, while "a..b"
    // passes. The bound includes n.size() so that an empty tail after a last separator is still a
    // valid substr start.
    while (start <= n.size()) {
        std::size_t end = start;
        while (end < n.size() && !is_separator(n[end])) ++end;
        if (n.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// Copies the open entry into a new file at path; at most `declared` bytes are
// taken, and an entry that holds more fails.
bool extract_entry(zip_file_t* entry, const char* path, std::uint64_t declared) {
    // Never through a link planted in the folder.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    static thread_local char buffer[32768];
    std::uint64_t written = 0;
    bool ok = true;
    for (;;) {
        zip_int64_t got = zip_fread(entry, buffer, sizeof buffer);
        if (got == 0) break;
        // The sign is tested before the cast, and written never exceeds declared, so the
        // subtraction cannot wrap. With 40000 declared and 32768 written, a read of more than 7232
        // bytes fails before it reaches the disk.
        if (got < 0 || static_cast<std::uint64_t>(got) > declared - written ||
            !WriteFully(fd, buffer, static_cast<std::size_t>(got))) {
            ok = false;
            break;
        }
        written += static_cast<std::uint64_t>(got);
    }
    // The close comes first in the expression so that it also runs after a failure, and an error
    // it reports fails the entry.
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(path);
    return ok;
}

// Entry 2 gives 10: its low two bits are 2, and 10 >> 2 is 2 again.
int entry_code(zip_uint64_t i) { return static_cast<int>(4 * i + 2); }

}  // namespace

int ExtractArchive(const char* archive, const char* folder) {
    if (!archive || !folder) return 1;
    zip_t* z = zip_open(archive, ZIP_RDONLY, nullptr);
    if (!z) return 1;
    const zip_int64_t count = zip_get_num_entries(z, 0);
    if (count < 0 || count > zip_max_entries) {
        zip_discard(z);
        return 1;
    }
    std::uint64_t total = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* name = zip_get_name(z, i, 0);
        if (!name) {
            zip_discard(z);
            return entry_code(i);
        }
        const char* base = base_name(name);
        // Skipping comes before the checks below, so an entry such as "../" is passed over and
        // does not end the extraction.
        if (!*name || !*base || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        char path[zip_max_path + 1];
        const int length = std::snprintf(path, sizeof path, "%s%s", folder, base);
        // snprintf returns the length the full path needs, so a truncated path is noticed here.
        // The total stays within its limit, which keeps the subtraction from wrapping.
        if (climbs_out(name) || zip_stat_index(z, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            st.size > zip_max_total_size - total || length < 0 || static_cast<std::size_t>(length) > zip_max_path) {
            zip_discard(z);
            return entry_code(i);
        }
        total += st.size;
        zip_file_t* entry = zip_fopen_index(z, i, 0);
        const bool ok = entry && extract_entry(entry, path, st.size);
        if (entry) zip_fclose(entry);
        if (!ok) {
            zip_discard(z);
            return entry_code(i);
        }
    }
    zip_discard(z);
    return 0;
}

namespace {

// Closes an archive being written: the library writes it now.
int close_written(zip_t* z, std::string* reason) {
    // A failed zip_close leaves the handle allocated, and the error text belongs to it: copy the
    // text first, then discard.
    if (zip_close(z) == 0) return 0;
    if (reason) *reason = zip_strerror(z);
    zip_discard(z);
    return 3;
}

}  // namespace

int CreateArchiveOfBytes(const char* archive, const char* name, const std::string& bytes, std::string* reason) {
    if (!archive || !name) return 1;
    zip_t* z = zip_open(archive, ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    if (!z) return 1;
    // The final 0 leaves the buffer with the caller; libzip reads it at close, so bytes must stay
    // unchanged until then.
    zip_source_t* source = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (!source || zip_file_add(z, name, source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS) < 0) {
        if (source) zip_source_free(source);
        zip_discard(z);
        return entry_code(0);
    }
    return close_written(z, reason);
}

int CreateArchive(int count, const char* const* files, const char* archive, const char* const* names,
                  std::string* reason) {
    if (!archive || count < 0 || (count > 0 && !files)) return 1;
    zip_t* z = zip_open(archive, ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    if (!z) return 1;
    for (int i = 0; i < count; ++i) {
        const char* file = files[i];
        const char* name = names ? names[i] : file ? base_name(file) : nullptr;
        // The source reads the file only when the archive is written: make sure
        // now that it can be read.
        const int fd = file ? ::open(file, O_RDONLY | O_CLOEXEC) : -1;
        if (fd >= 0) ::close(fd);
        // An unreadable file and a null name both end as a null source, so one branch handles
        // them.
        zip_source_t* source = fd >= 0 && name ? zip_source_file(z, file, 0, 0) : nullptr;
        if (!source) {
            zip_discard(z);
            return entry_code(static_cast<zip_uint64_t>(i));
        }
        // A successful add hands the source to the archive; only after a failed one must it be
        // freed here. With the overwrite flag, a later file of the same name replaces the earlier
        // entry.
        if (zip_file_add(z, name, source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS) < 0) {
            zip_source_free(source);
            zip_discard(z);
            return entry_code(static_cast<zip_uint64_t>(i));
        }
    }
    return close_written(z, reason);
}

}  // namespace Oxel
