/*
 * Opens, tests, reads and copies files through POSIX calls, reporting failure by return value or
 * stream state. The longest path is CopyFile: copy_bytes moves the source in blocks through
 * WriteFully into a temporary file, which put_in_place then renames to the destination.
 * ReadRegularFile also gathers its bytes aside before it touches the caller's string. Reads and
 * writes interrupted by a signal (EINTR) are repeated, not counted as errors.
 */
#include "core/base/file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Oxel {

ifstream::ifstream(const char* path) {
    if (path) open(path, std::ios::in);
    else setstate(std::ios::failbit);
}

ofstream::ofstream(const char* path) {
    if (path) open(path, std::ios::out | std::ios::trunc);
    else setstate(std::ios::failbit);
}

std::FILE* OpenFile(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    return std::fopen(path, mode);
}

bool FileExists(const char* path) {
    struct stat status;
    return path && *path && ::stat(path, &status) == 0;
}

FileRead ReadRegularFile(const char* path, std::size_t max_bytes, std::string& text) {
    if (!path || !*path) return FileRead::cannot_open;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return FileRead::cannot_open;
    struct stat status;
    // fstat asks the open descriptor, not the path, so the file tested is the one read even if the
    // name changes hands meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return FileRead::not_regular;
    }
    // A size equal to the limit passes: with max_bytes 10, a file of 10 bytes is read and one of
    // 11 is refused before reserve allocates.
    if (static_cast<unsigned long long>(status.st_size) > max_bytes) {
        ::close(fd);
        return FileRead::too_large;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[16384];
    FileRead result = FileRead::ok;
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            result = FileRead::read_error;
            break;
        }
        // The file may have grown since it was measured.
        if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
            result = FileRead::too_large;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (result == FileRead::ok) text.swap(bytes);
    return result;
}

x::string DirectoryPart(const x::string& path) {
    std::size_t n = path.data() ? path.length() : 0;
    const char* text = path.c_str();
    // The test lowers i before the body runs, so an empty path never enters the loop. For "a/b.c"
    // the scan from the end stops at i = 1 and returns the 2 characters "a/".
    for (std::size_t i = n; i-- > 0;) {
        if (text[i] == '/' || text[i] == '\\') {
            x::string part(i + 1);
            std::memcpy(part.data(), text, i + 1);
            return part;
        }
    }
    return x::string();
}

}  // namespace Oxel

bool MakeDirectory(const char* path) {
    return path && *path && ::mkdir(path, 0777) == 0;
}

bool WriteFully(int fd, const char* data, std::size_t n) {
    // Of 10 bytes with 4 taken by write, data moves on by 4 and 6 remain.
    while (n > 0) {
        ssize_t written = ::write(fd, data, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

namespace {

bool copy_bytes(int from, int to) {
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WriteFully(to, buffer, static_cast<std::size_t>(got))) return false;
    }
}

// Puts the finished temporary file in place; without overwrite an existing
// destination (even one that appeared during the copy) is never replaced.
bool put_in_place(const char* temporary, const char* destination, bool overwrite) {
    if (overwrite) return ::rename(temporary, destination) == 0;
    if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, destination, RENAME_NOREPLACE) == 0) return true;
    // EINVAL and ENOSYS mean that renaming without replacement is unsupported here; any other
    // error, such as EEXIST for a destination already there, is final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // The file system cannot refuse atomically: check, then rename.
    return !Oxel::FileExists(destination) && ::rename(temporary, destination) == 0;
}

}  // namespace

bool CopyFile(const char* source, const char* destination, bool overwrite) {
    if (!source || !destination || !*source || !*destination) return false;
    if (std::strcmp(source, destination) == 0) return false;
    // Not blocking: opening a pipe would otherwise wait for a writer.
    int from = ::open(source, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (from < 0) return false;
    struct stat status;
    // Only regular files: a pipe or a device would never end.
    if (::fstat(from, &status) != 0 || !S_ISREG(status.st_mode) ||
        (!overwrite && Oxel::FileExists(destination))) {
        ::close(from);
        return false;
    }
    // mkostemp fills in the six X in place, hence the writable string.
    std::string temporary = std::string(destination) + ".XXXXXX";
    int to = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (to < 0) {
        ::close(from);
        return false;
    }
    // mkostemp creates the file with mode 0600, so the source's permission bits must be set here;
    // the mask drops set-user-ID, set-group-ID and sticky.
    bool ok = copy_bytes(from, to) && ::fchmod(to, status.st_mode & 0777) == 0;
    ::close(from);
    // close stands first so that it runs even after a failed copy; its own failure also fails the
    // copy.
    ok = ::close(to) == 0 && ok;
    ok = ok && put_in_place(temporary.c_str(), destination, overwrite);
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}
