// The one way the program writes a file: the bytes go to a temporary file in the
// target's folder, every write and the close are checked, and only a complete
// file is renamed over the target. Whatever fails on the way (a full disk, a
// folder the user may not write, a directory where the file should be), the
// temporary file is removed, the old file stays byte for byte, and the writer
// holds one "Error: " line that names the file and the reason.
//
// A target that is a symbolic link is written through: the file it leads to is
// the one replaced, and the link stays. A replaced file keeps its permission bits
// (and its owner where the process may give it); a new file gets the bits any
// file created here gets.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string>

#include "core/base/xstring.h"

namespace x {
class Log;
}

namespace Oxel {

class FileWriter {
public:
    FileWriter() = default;
    // Begins at once; test ok() or let the first Write or Commit fail.
    explicit FileWriter(const char* target) { Begin(target); }
    explicit FileWriter(const x::string& target) { Begin(target.c_str()); }
    // An uncommitted writer removes its temporary file.
    ~FileWriter() { Abandon(); }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Makes the temporary file for the target; false (with the reason) when the
    // target is a directory or not a regular file, a link that leads nowhere, a
    // file the user may not write, or when the folder takes no new file.
    bool Begin(const char* target);
    bool ok() const { return reason_.empty() && !temporary_.empty(); }

    // The temporary's stream, for writers that print or write through stdio; its
    // errors are caught at Commit. Null when Begin failed.
    std::FILE* file() { return file_; }
    // Writes n bytes; false, remembering why, on the first failure.
    bool Write(const void* data, std::size_t n);
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
    // Positions for formats that go back to fill in a header.
    bool Seek(long offset, int whence);
    long Tell();

    // For a library that writes the file by its name: the temporary file's path,
    // with the stream closed. The library may replace the file at that path.
    const char* TemporaryPath();

    // Marks the write as failed for a reason the caller knows (a library that
    // reported failure); Commit then fails with it.
    void Fail(const std::string& reason);

    // Flushes and closes the temporary file and renames it over the target; false,
    // with the temporary removed and the old file untouched, on any failure. The
    // error line is written to the log when one is given.
    bool Commit(x::Log* log = nullptr);
    // Removes the temporary file; the target stays as it was.
    void Abandon();

    // The target as given, the reason of the failure ("" while all is well), and
    // the whole message: Error: Can not write "TARGET": REASON
    const std::string& Target() const { return target_; }
    const std::string& Reason() const { return reason_; }
    std::string ErrorLine() const;

private:
    bool fail_errno(const char* what);
    bool close_stream();

    std::string target_;      // as the caller named it
    std::string destination_; // the file that is replaced (a link's target)
    std::string temporary_;
    std::FILE* file_ = nullptr;
    bool replacing_ = false;
    unsigned mode_ = 0;
    unsigned owner_ = 0, group_ = 0;
    std::string reason_;
};

// A stream that prints into a writer (the object-file writer prints to a stream).
// A failed write sets the stream's bad flag and the writer's reason.
class FileWriterStream : public std::ostream {
public:
    explicit FileWriterStream(FileWriter& writer) : std::ostream(&buffer_), buffer_(writer) {}
    ~FileWriterStream() override { flush(); }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(FileWriter& writer) : writer_(writer) {}

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override { return 0; }

    private:
        FileWriter& writer_;
    } buffer_;
};

// For tests of a folder the system refuses to write in, where the test cannot make
// one (root writes in any folder whatever its mode): when set, asked for each folder
// a temporary file is to be made in; an error number it answers (not 0) is taken as
// the system's refusal.
using FileWriterRefusal = int (*)(const char* folder);
void SetFileWriterRefusal(FileWriterRefusal refusal);

// Writes the bytes as the whole file; false with the error line in `error` (and
// in the log when one is given) on failure.
bool WriteWholeFile(const char* path, const void* data, std::size_t n, std::string* error = nullptr,
                    x::Log* log = nullptr);

}  // namespace Oxel
