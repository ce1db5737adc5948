// The files of a library folder, without the toolkit: preview images, item names,
// index scenes, and the folder routines the library manager and the material
// workshop build on (extract, archive, delete, rename, list, describe).
//
// Everything here reads files that may come from elsewhere (an archive someone
// sent): sizes are checked against the file before anything is allocated, names are
// single path components, and deleting never follows a symbolic link.
#pragma once

#include "core/base/log.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"
#include "core/object/object.h"

#include <cstdint>
#include <vector>

namespace Oxel {

// ".previews": "100Q", count, width, height (little-endian words), then count
// images of width x height RGBA words, row by row from the top.
constexpr std::uint32_t previews_magic = 0x51303031u;  // the bytes "100Q"
constexpr std::uint32_t previews_min_side = 2;
constexpr std::uint32_t previews_max_side = 1024;

struct PreviewImages {
    std::uint32_t count = 0;
    std::uint32_t width = 96;
    std::uint32_t height = 96;
    // The first `read` images, width x height words each, one after the other.
    std::vector<std::uint32_t> pixels;
    std::uint32_t read = 0;
};

// Reads the header and at most `limit` images (all of them when limit < 0).
// 0: done; -1: the file cannot be opened; -2: wrong magic; -3: a header or a size
// out of bounds, or a file shorter than its header says. `error` gets the reason.
int ReadPreviewImages(const x::string& path, PreviewImages& out, long limit, x::string* error = nullptr);
// Parses bytes held in memory the same way (the file reader and the fuzz harness).
int ParsePreviewImages(const unsigned char* data, std::size_t size, PreviewImages& out, long limit,
                       x::string* error = nullptr);
// Creates or replaces the file; images hold count x width x height words. False
// when it cannot be written completely.
bool WritePreviewImages(const x::string& path, std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint32_t>& pixels, std::uint32_t count, x::Log* log = nullptr);
// Adds one image at the end of an existing file (an empty one gains a header); the
// file is written anew and replaces the old one whole. False when the file is
// missing, its size differs from the one given, or writing fails.
bool AppendPreviewImage(const x::string& path, std::uint32_t width, std::uint32_t height,
                        const std::uint32_t* pixels, x::Log* log = nullptr);
// The pixel (x, y) of the half-size image: the floor of the mean of the four source
// pixels, channel by channel.
std::uint32_t HalfSizePixel(const std::uint32_t* source, std::uint32_t width, std::uint32_t x, std::uint32_t y);

// ".names": one name per line, every byte of it but the "\n" (a carriage return
// before it belongs to the name); empty lines are skipped. A line holding a zero
// byte gives an empty name, a line longer than names_max_line gives its start and
// ends the reading, and a file longer than names_max_bytes is read up to its last
// whole line within the bound, each with a "Warning: " line in the log. -1 when
// the file cannot be opened or is not a regular file.
int ReadLibraryNames(const x::string& path, x::array<x::string>& names, x::Log* log = nullptr);
constexpr std::size_t names_max_bytes = std::size_t(1) << 20;
constexpr std::size_t names_max_line = 999;
// Each name and "\n", the file written whole or not at all; false, with an
// "Error: " line in the log, when it cannot be written.
bool WriteLibraryNames(const x::string& path, const x::array<x::string>& names, x::Log* log = nullptr);

// A name that is one path component: not empty, no "/" or "\", not starting with ".".
bool IsSinglePathComponent(const x::string& name);
// Path helpers: the part from the last "." after the last separator (or empty), the
// text up to and including the last separator, the text after it.
x::string PathExtension(const x::string& path);
x::string PathDirectory(const x::string& path);
x::string PathFilePart(const x::string& path);
bool PathExists(const x::string& path);  // lstat: a dangling link exists too

// Puts a copy of the file at `source` into the library folder (ending in "/") under
// the name `file`, or, when a different file already has that name, under the
// stem + "_1" + extension, "_2", and so on: the first name that is free or already
// holds the same bytes (then nothing is copied, so equal bitmaps are stored once).
// Never overwrites; a copy is written beside the target under a hidden name and
// linked into place only when complete. `stored` gets the name used. False when the
// name is no single path component, the source cannot be read or the copy cannot
// be written.
bool StoreLibraryBitmap(const x::string& folder, const x::string& source, const x::string& file,
                        x::string& stored);
constexpr unsigned library_bitmap_max_suffix = 9999;

// Folder routines; folders end with "/", messages go to the log when one is given.
bool ExtractArchiveToFolder(const char* archive, const char* folder, x::Log* log);
bool ArchiveFolderToFile(const char* folder, const char* archive, x::Log* log);
// Removes the folder and everything below it; symbolic links are unlinked, never
// followed. With check, a path that is no directory (or a link) is left alone.
bool DeleteFolderRecursive(const char* folder, bool check);
// Renames the files of the library that the folder's ".names" file names to the new
// name, keeping the whole part after the old name ("old.3.xml" becomes "new.3.xml");
// never over an existing file. False without a ".names" file or when a rename failed.
bool RenameLibraryFiles(const char* folder, const char* newName);
// The subfolders (not starting with "."), real directories only.
void ListSubfolderNames(x::array<x::string>& names, const x::string& folder);
// The file's text up to its end, its first zero byte or 64 KiB.
x::string ReadWholeTextFile(const char* path);
constexpr std::size_t description_max_bytes = 64 * 1024;

// The path, or the same stem with ".qzx" when only that exists.
bool ResolveSceneFileName(x::string& path);
// Index scene n of a library document: stem + "." + n + ".xml" (".qzx" for a
// compressed document), beside it.
x::string IndexSceneName(const x::string& document, unsigned n);

// True when the file's name is stem + "." + a decimal number + ".xml" or ".qzx":
// an index scene of the library document of that stem.
bool IsIndexSceneFile(const x::string& file, const x::string& stem);
// Deletes the index scenes of the document numbered `from` and above; how many went.
unsigned RemoveIndexScenes(const x::string& document, unsigned from);
// True when the document's folder holds an index scene of it.
bool HasIndexScenes(const x::string& document);

class Model;
// The name a library lists its item under: its material's name, or the model's own
// when the material has none.
x::string LibraryItemName(const Model& model);

class Kernel;
// Writes the index scenes of a library document, one per item, through a copy of
// the kernel: material libraries one item per file, model libraries the models,
// then the lights, then the cameras, each alone in an empty scene.
bool IndexLibraryScene(Kernel& kernel, const x::string& path, bool material);

}  // namespace Oxel

namespace Oxel {

// Item n of a model library document, counted over its models, then its lights,
// then its cameras: read from the item's index scene when it is there (its first
// model, light or camera), else from the whole document. An empty handle when the
// file does not load or there is no such item. `kind` tells the list it belongs in
// (Scene::list_models, list_lights or list_cameras). The kernel is not changed.
Handle LoadLibraryModelItem(Kernel& kernel, const x::string& document, unsigned n, int& kind);
// Model n of a material library document, loaded beside the kernel's libraries and
// taken out again: the kernel's library list and its active library are what they
// were. With a name (the label the names file lists), the index scene is used only
// when its item bears that name; otherwise the document's item n, unless it does
// not bear the name and another item does (then the first of those).
Handle LoadLibraryMaterialItem(Kernel& kernel, const x::string& document, unsigned n,
                               const x::string* name = nullptr);

}  // namespace Oxel
