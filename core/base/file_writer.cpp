/*
 * Replaces a file in one step: Begin resolves the target and opens a temporary file beside it,
 * Write and the stream classes fill it, and Commit closes it and renames it over the destination.
 * The first failure is kept in reason_, and while that is set Write and Commit fail, so callers
 * may skip checks in between and test only Commit. A non-empty temporary_ means that the writer
 * still has a temporary file to rename or remove.
 */
#include "core/base/file_writer.h"

#include "core/base/log.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Oxel {

namespace {

// strerror is not safe beside other threads that save at the same time.
std::string error_text(int code) {
    char buffer[256];
    // The GNU strerror_r may return a fixed text and leave the buffer unused, so its result is
    // copied, not the buffer.
    return std::string(strerror_r(code, buffer, sizeof buffer));
}

// A name for the temporary file that no other writer of this or another process
// picks: the process, a counter and the clock, tried again when taken.
std::string temporary_name(const std::string& folder, const std::string& base, unsigned attempt) {
    // For folder "out/", base "a.txt", process 26, counter 0, clock bits 0xbeef and attempt 0, the
    // name is "out/.a.txt.1a0beef0".
    static std::atomic<unsigned long> counter{0};
    const unsigned long n = counter.fetch_add(1, std::memory_order_relaxed);
    const auto ticks = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%lx%lx%x%x", static_cast<unsigned long>(::getpid()), n,
                  static_cast<unsigned>(ticks & 0xffffu), attempt);
    return folder + "." + base + suffix;
}

std::atomic<FileWriterRefusal> refusal{nullptr};

}  // namespace

void SetFileWriterRefusal(FileWriterRefusal r) { refusal.store(r); }

bool FileWriter::fail_errno(const char* what) {
    // errno is saved before the string work below can change it. The first reason stays, since
    // later errors are often only its consequences.
    const int code = errno;
    if (reason_.empty()) reason_ = what ? std::string(what) + ": " + error_text(code) : error_text(code);
    return false;
}

void FileWriter::Fail(const std::string& reason) {
    // An empty reason_ means success, so an empty argument is given a text; otherwise the failure
    // would be lost.
    if (reason_.empty()) reason_ = reason.empty() ? std::string("the file could not be written") : reason;
}

bool FileWriter::Begin(const char* target) {
    Abandon();
    reason_.clear();
    replacing_ = false;
    target_ = target ? target : "";
    if (target_.empty()) {
        reason_ = "the file has no name";
        return false;
    }
    destination_ = target_;
    struct stat st;
    // lstat sees the link itself. If "out/x" leads to "/data/x", destination_ becomes "/data/x"
    // and the temporary file is made in "/data/", while error lines still name "out/x".
    if (::lstat(destination_.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char* resolved = ::realpath(target_.c_str(), nullptr);
            if (!resolved) return fail_errno("it is a symbolic link that leads to no file");
            destination_ = resolved;
            std::free(resolved);
            if (::stat(destination_.c_str(), &st) != 0) return fail_errno(nullptr);
        }
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return fail_errno(nullptr);
        }
        if (!S_ISREG(st.st_mode)) {
            reason_ = "it is not a regular file";
            return false;
        }
        // The rename below would replace a file its owner made read-only.
        if ((st.st_mode & 0222) == 0 || ::access(destination_.c_str(), W_OK) != 0) {
            errno = EACCES;
            return fail_errno(nullptr);
        }
        replacing_ = true;
        mode_ = st.st_mode & 07777;
        owner_ = st.st_uid;
        group_ = st.st_gid;
    } else if (errno != ENOENT) {
        return fail_errno(nullptr);
    }
    const std::size_t slash = destination_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : destination_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? destination_ : destination_.substr(slash + 1);
    int fd = -1;
    if (const FileWriterRefusal refuse = refusal.load()) {
        if (const int code = refuse(folder.c_str())) {
            errno = code;
            return fail_errno("no file can be made in its folder");
        }
    }
    // Only a name already taken (EEXIST) is worth another attempt; any other error ends the loop
    // at once.
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary_ = temporary_name(folder, base, attempt);
        // 0666 as the creation mask allows: what a new file gets.
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        // Cleared so that Abandon can't remove a file that this writer did not create.
        temporary_.clear();
        return fail_errno("no file can be made in its folder");
    }
    // The owner is set before the mode because a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    if (replacing_) {
        // The owner comes back only where the process may give it; the mode always.
        const int ignored = ::fchown(fd, owner_, group_);
        (void)ignored;
        ::fchmod(fd, mode_);
    }
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        ::close(fd);
        // The reason is recorded before Abandon, whose calls may overwrite errno.
        fail_errno(nullptr);
        Abandon();
        return false;
    }
    return true;
}

bool FileWriter::Write(const void* data, std::size_t n) {
    if (!reason_.empty()) return false;
    if (!file_) {
        reason_ = "the file is not open for writing";
        return false;
    }
    if (n == 0) return true;
    // Success may only mean that stdio has buffered the bytes; close_stream finds errors that
    // appear later.
    if (std::fwrite(data, 1, n, file_) != n) return fail_errno(nullptr);
    return true;
}

bool FileWriter::Seek(long offset, int whence) {
    if (!reason_.empty() || !file_) return false;
    if (std::fseek(file_, offset, whence) != 0) return fail_errno(nullptr);
    return true;
}

long FileWriter::Tell() { return file_ ? std::ftell(file_) : -1; }

bool FileWriter::close_stream() {
    // After TemporaryPath has closed the stream, Commit comes here and gets the outcome of that
    // earlier close.
    if (!file_) return reason_.empty();
    std::FILE* f = file_;
    // Emptied before fclose so that Abandon never closes the same stream twice.
    file_ = nullptr;
    // Buffered bytes meet a full disk here, or only when the file is closed.
    errno = 0;
    if (std::fflush(f) != 0 || std::ferror(f)) fail_errno(nullptr);
    if (std::fclose(f) != 0) fail_errno(nullptr);
    return reason_.empty();
}

const char* FileWriter::TemporaryPath() {
    close_stream();
    return temporary_.c_str();
}

bool FileWriter::Commit(x::Log* log) {
    // With no temporary file, after a failed Begin or an earlier successful Commit, there is
    // nothing to rename and Commit fails.
    bool ok = !temporary_.empty() && close_stream();
    if (ok) {
        struct stat st;
        // A library that wrote by name may have put a file of its own there.
        if (::lstat(temporary_.c_str(), &st) != 0) ok = fail_errno(nullptr);
        else if (!S_ISREG(st.st_mode)) ok = false, Fail("it is not a regular file");
        else if (replacing_ && (st.st_mode & 07777) != mode_ && ::chmod(temporary_.c_str(), mode_) != 0)
            ok = fail_errno(nullptr);
    }
    if (ok && ::rename(temporary_.c_str(), destination_.c_str()) != 0) ok = fail_errno(nullptr);
    if (ok) {
        // The temporary name is gone after the rename; forgetting it keeps the destructor from
        // unlinking that path.
        temporary_.clear();
        return true;
    }
    if (reason_.empty()) reason_ = "the file could not be written";
    // Abandon leaves target_ and reason_ alone, so ErrorLine can still be built afterwards.
    Abandon();
    if (log) log->write(ErrorLine().c_str());
    return false;
}

void FileWriter::Abandon() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

std::string FileWriter::ErrorLine() const {
    return "Error: Can not write \"" + target_ + "\": " + (reason_.empty() ? std::string("unknown") : reason_) + "\n";
}

FileWriterStream::Buffer::int_type FileWriterStream::Buffer::overflow(int_type c) {
    // The buffer sets up no put area, so single characters arrive here one at a time. An eof
    // argument carries no character and must be answered with something other than eof to mean
    // success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return writer_.Write(&byte, 1) ? c : traits_type::eof();
}

// The writer's stream buffers the bytes itself.
std::streamsize FileWriterStream::Buffer::xsputn(const char* s, std::streamsize n) {
    // Returning 0 for a failed write makes the stream set its bad flag.
    return n <= 0 || writer_.Write(s, static_cast<std::size_t>(n)) ? n : 0;
}

bool WriteWholeFile(const char* path, const void* data, std::size_t n, std::string* error, x::Log* log) {
    FileWriter writer(path);
    // The result can be ignored: a failed Begin or Write leaves its reason, and Commit reports it.
    writer.Write(data, n);
    if (writer.Commit(log)) return true;
    if (error) *error = writer.ErrorLine();
    return false;
}

}  // namespace Oxel
