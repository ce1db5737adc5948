// Packing files into a zip archive and unpacking one into a folder, on libzip.
// ".qzx" scene files and the library archives are made and opened with these.
//
// Both answer one code:
//   0          success
//   1          the archive cannot be opened (extracting) or created (packing), or
//              holds more entries than an archive may
//   4 x i + 2  entry i of the archive, or file i of the list, failed (i from 0)
//   3          writing the archive failed when it was closed (packing only)
// so a caller finds the kind in the two low bits and the index above them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Oxel {

// Limits of an extraction: archives come from outside and must not fill the disk.
constexpr std::int64_t zip_max_entries = 100000;
constexpr std::uint64_t zip_max_total_size = std::uint64_t(4) << 30;
// The longest target path, in bytes.
constexpr std::size_t zip_max_path = 1023;

// Every file of the archive lands directly in the folder under its base name (the
// text after the last "/" or "\"); the folder text is put in front of it as it is,
// so it ends with a separator. Folder entries and the names "." and ".." are
// skipped. An entry whose name climbs out of the folder (a ".." component, an
// absolute path) is refused, and so is one larger than the archive says or than
// the limits allow; a file that fails is not left behind half-written. Files
// already extracted stay.
int ExtractArchive(const char* archive, const char* folder);

// A new archive at the path holding exactly the given files (an archive already
// there is replaced when the new one is written). Entry i is named names[i], or
// the base name of files[i] when names is null. Nothing is written when a file
// fails. The library's reason for a failed close goes into `reason` when given.
int CreateArchive(int count, const char* const* files, const char* archive, const char* const* names,
                  std::string* reason = nullptr);

// A new archive at the path holding one entry of the given bytes; the codes as for
// CreateArchive with the bytes as file 0.
int CreateArchiveOfBytes(const char* archive, const char* name, const std::string& bytes,
                         std::string* reason = nullptr);

}  // namespace Oxel
