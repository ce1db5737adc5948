// File streams and small file utilities. They keep no state and write nothing to
// the log: callers test the result (or the stream state) and report for themselves.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include "core/base/xstring.h"

namespace Oxel {

// Text-mode input file; a file that cannot be opened leaves the failure flag set.
class ifstream : public std::basic_ifstream<char, std::char_traits<char> > {
public:
    explicit ifstream(const char* path);
};

// Text-mode output file, truncated on opening; failure sets the failure flag.
// The stream writes in place: a caller that must not leave a half-written file
// behind writes to a temporary name and renames it when done.
class ofstream : public std::basic_ofstream<char, std::char_traits<char> > {
public:
    explicit ofstream(const char* path);
};

// fopen as it is: the open handle, or null.
std::FILE* OpenFile(const char* path, const char* mode);

// True when the path is not empty and names a file or a directory.
bool FileExists(const char* path);

// How reading a whole file ended.
enum class FileRead { ok, cannot_open, not_regular, too_large, read_error };
// Reads a whole regular file of at most max_bytes into text. The file is opened
// without waiting, so a pipe or a device never blocks, and anything but a regular
// file is refused before a byte is read. Text changes only on success.
FileRead ReadRegularFile(const char* path, std::size_t max_bytes, std::string& text);

// The path up to and including its last "/" or "\" (whichever comes later);
// empty when there is no separator.
x::string DirectoryPart(const x::string& path);

}  // namespace Oxel

// Creates one directory (mode 0777 less the creation mask); false when the path is
// empty, the directory exists already or a parent is missing.
bool MakeDirectory(const char* path);

// Writes all n bytes to the descriptor, going on after interruptions and short
// writes; false on the first error.
bool WriteFully(int fd, const char* data, std::size_t n);

// Copies a regular file's bytes and permission bits. False when the paths are the
// same text, the source cannot be opened or is not a regular file, the destination
// exists and overwrite is false, or anything fails on the way. The copy is written
// under a temporary name beside the destination and renamed over it only when
// complete, so a failed copy leaves the destination as it was.
bool CopyFile(const char* source, const char* destination, bool overwrite);
