/*
 * Keeps a material or model library on disk: its preview images, its names file, its bitmaps, and
 * the numbered index scenes that hold one item each. The readers bound each length and count
 * before they allocate or decode, and the writers go through FileWriter or link(), so an existing
 * file is replaced whole or not at all. One item number runs through everything: IndexLibraryScene
 * saves item n under IndexSceneName(document, n), and the two item loaders look for that file
 * first, then count to n in the document itself. Import, export, rename and delete work on the
 * whole folder.
 */
#include "Modeller/library_files.h"

#include "Modeller/zip_archive.h"
#include "core/base/file_writer.h"
#include "core/kinds/io/material_library.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Oxel {

namespace {

// Little-endian on every machine: the bytes 01 02 00 00 give 0x0201 = 513. Each byte is widened to
// 32 unsigned bits first, as a plain int shifted by 24 could run into its sign bit.
std::uint32_t word_at(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The inverse of word_at; the casts keep just the low eight bits of each shifted word.
void put_word(unsigned char* p, std::uint32_t w) {
    p[0] = static_cast<unsigned char>(w);
    p[1] = static_cast<unsigned char>(w >> 8);
    p[2] = static_cast<unsigned char>(w >> 16);
    p[3] = static_cast<unsigned char>(w >> 24);
}

// Callers that want only the return code pass a null error.
void say(x::string* error, const char* text) {
    if (error) *error = x::string(text);
}

void log_text(x::Log* log, const char* text) {
    if (log) log->write(text);
}

// lstat looks at the entry itself, so a link to a directory counts as a file.
// DeleteFolderRecursive depends on this: it unlinks such a link and does not enter the folder
// behind it.
bool is_directory(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of a folder, without "." and "..": files (anything not a real
// directory) or real directories.
std::vector<std::string> list_folder(const std::string& folder, bool directories) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened looks the same as an empty one to the callers.
    if (!dir) return out;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // The name is joined on directly, so `folder` must end in a slash. Without it the test
        // would look at another path and real directories would be listed as files.
        if (is_directory(folder + name) == directories) out.push_back(name);
    }
    ::closedir(dir);
    return out;
}

// Takes the length along, so a zero byte inside the text does not cut it short.
std::string str(const x::string& s) { return std::string(s.c_str(), s.length()); }

}  // namespace

namespace {

// The header alone: magic, then sides within bounds.
int parse_header(const unsigned char* data, std::size_t size, PreviewImages& out, x::string* error) {
    // The codes passed up to the callers: -2 for a file of another kind, -3 for a previews file
    // that is damaged or too short. Fewer than four bytes count as another kind, and the size test
    // must come first as word_at reads four bytes.
    if (size < 4 || word_at(data) != previews_magic) {
        say(error, "Error: the previews file does not begin with \"100Q\"\n");
        return -2;
    }
    if (size < 16) {
        say(error, "Error: the previews file is shorter than its header\n");
        return -3;
    }
    // `out` may be left half filled when the bounds test below fails, which is why both callers
    // parse into a local header and copy it only on success.
    out.count = word_at(data + 4);
    out.width = word_at(data + 8);
    out.height = word_at(data + 12);
    if (out.width < previews_min_side || out.width > previews_max_side || out.height < previews_min_side ||
        out.height > previews_max_side) {
        say(error, "Error: the previews file gives an image size out of bounds\n");
        return -3;
    }
    return 0;
}

// Whether `available` bytes after the header hold all the images; in 64 bits, as
// count < 2^32 and each image is at most 4 MiB.
bool images_fit(const PreviewImages& h, std::uint64_t available, x::string* error) {
    // The header's count is only a claim until this test passes: 3 images of 64 by 64 need 3 * 64
    // * 64 * 4 = 49152 bytes. More bytes than needed are accepted.
    if (std::uint64_t(h.count) * h.width * h.height * 4 <= available) return true;
    say(error, "Error: the previews file is shorter than its images\n");
    return false;
}

std::uint32_t images_to_read(const PreviewImages& h, long limit) {
    // A negative limit means all images. With 10 images, -1 and 50 both give 10, and 4 gives 4.
    return limit < 0 || std::uint64_t(limit) > h.count ? h.count : std::uint32_t(limit);
}

// The caller must have width and height set in `out` and n * width * height * 4 bytes at p.
// `count` keeps the number in the file while `read` tells how many are in `pixels`.
void decode(const unsigned char* p, PreviewImages& out, std::uint32_t n) {
    out.pixels.resize(std::size_t(n) * out.width * out.height);
    for (std::size_t i = 0; i < out.pixels.size(); ++i, p += 4) out.pixels[i] = word_at(p);
    out.read = n;
}

}  // namespace

int ParsePreviewImages(const unsigned char* data, std::size_t size, PreviewImages& out, long limit,
                       x::string* error) {
    // Cleared first, so that after any failure the caller holds an empty result and not the images
    // of an earlier call.
    out = PreviewImages();
    PreviewImages h;
    int r = parse_header(data, size, h, error);
    if (r != 0) return r;
    // The subtraction cannot wrap: parse_header has already refused anything under 16 bytes.
    if (!images_fit(h, size - 16, error)) return -3;
    out = h;
    decode(data + 16, out, images_to_read(h, limit));
    return 0;
}

int ReadPreviewImages(const x::string& path, PreviewImages& out, long limit, x::string* error) {
    out = PreviewImages();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // Tested on the open descriptor and not on the path, so the answer holds for the very file
    // that is read. A directory, for one, can be opened for reading but ends here as a file that
    // cannot be opened.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        say(error, "Error: the previews file cannot be opened\n");
        return -1;
    }
    // The header first: with the file's length it bounds everything read after it.
    unsigned char head[16];
    ssize_t got = ::pread(fd, head, sizeof head, 0);
    PreviewImages h;
    // A failed read counts as zero bytes and so comes back as -2, like a file without the magic.
    int r = parse_header(head, got < 0 ? 0 : std::size_t(got), h, error);
    if (r == 0 && !images_fit(h, std::uint64_t(st.st_size) - 16, error)) r = -3;
    if (r != 0) {
        ::close(fd);
        return r;
    }
    const std::uint32_t n = images_to_read(h, limit);
    // Allocated only after images_fit, so a huge count in a short file cannot ask for memory the
    // file's own length does not justify. With a limit, only the images wanted are allocated and
    // read.
    std::vector<unsigned char> bytes(std::size_t(n) * h.width * h.height * 4);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pread may give fewer bytes than asked, so the loop goes on from what is done. The offset
        // is counted from the end of the 16-byte header.
        ssize_t k = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(16 + done));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        done += std::size_t(k);
    }
    ::close(fd);
    // The file shrank under us.
    if (done < bytes.size()) {
        say(error, "Error: the previews file is shorter than its images\n");
        return -3;
    }
    out = h;
    decode(bytes.data(), out, n);
    return 0;
}

bool WritePreviewImages(const x::string& path, std::uint32_t width, std::uint32_t height,
                        const std::vector<std::uint32_t>& pixels, std::uint32_t count, x::Log* log) {
    FileWriter file(path);
    // `pixels` holds all images one after the other, so 2 images of 64 by 64 need 8192 entries. A
    // mismatch is noted in the writer and the function runs on; the answer comes from Commit.
    if (pixels.size() != std::size_t(count) * width * height) file.Fail("the images do not match their count");
    unsigned char head[16];
    put_word(head, previews_magic);
    put_word(head + 4, count);
    put_word(head + 8, width);
    put_word(head + 12, height);
    file.Write(head, 16);
    // The pixels are turned into bytes one by one, so the file has the order that word_at reads
    // whatever the machine's own order is.
    std::vector<unsigned char> bytes(pixels.size() * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) put_word(bytes.data() + 4 * i, pixels[i]);
    file.Write(bytes.data(), bytes.size());
    return file.Commit(log);
}

bool AppendPreviewImage(const x::string& path, std::uint32_t width, std::uint32_t height,
                        const std::uint32_t* pixels, x::Log* log) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[16];
    // These values stand for header words the file does not hold. An empty file therefore counts
    // as zero images of the given size and becomes a file with one image, while a file that cannot
    // be opened was already refused above.
    std::uint32_t words[4] = {previews_magic, 0, width, height};
    ssize_t got = ::pread(fd, head, 16, 0);
    for (int i = 0; i < 4; ++i)
        if (got >= 4 * (i + 1)) words[i] = word_at(head + 4 * i);
    // Images of another size would make the file unreadable.
    if (words[2] != width || words[3] != height || words[0] != previews_magic) {
        ::close(fd);
        return false;
    }
    // The old images are copied into the new file, which then replaces the old one
    // whole: a failure on the way leaves the old file as it was.
    const std::uint64_t image_bytes = std::uint64_t(width) * height * 4;
    // Taken from the old count, before it is raised below; the other way round the copy would look
    // for one image more than the old file has.
    std::uint64_t left = std::uint64_t(words[1]) * image_bytes;
    words[1] += 1;
    for (int i = 0; i < 4; ++i) put_word(head + 4 * i, words[i]);
    FileWriter file(path);
    file.Write(head, 16);
    // The buffer serves twice: for blocks of old images and, after the loop, for the whole new
    // image. It must therefore hold at least image_bytes, even where that is more than 64 KiB.
    std::vector<unsigned char> bytes(std::max<std::uint64_t>(image_bytes, 1 << 16));
    for (off_t at = 16; left > 0 && file.ok();) {
        // Bounded by `left`, so bytes that follow the counted images are not carried over; they
        // would push the new image away from its place.
        const ssize_t k = ::pread(fd, bytes.data(), std::size_t(std::min<std::uint64_t>(left, bytes.size())), at);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            file.Fail("the old file is shorter than its images");
            break;
        }
        file.Write(bytes.data(), std::size_t(k));
        left -= std::uint64_t(k);
        at += k;
    }
    ::close(fd);
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i) put_word(bytes.data() + 4 * i, pixels[i]);
    file.Write(bytes.data(), std::size_t(image_bytes));
    return file.Commit(log);
}

// The mean of a 2 by 2 block, where x and y count pixels of the half-size image: (3, 1) reads
// columns 6 and 7 of rows 2 and 3. The caller must keep 2x + 1 below width and 2y + 1 below the
// source's height, as nothing is checked here.
std::uint32_t HalfSizePixel(const std::uint32_t* source, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t* a = source + std::size_t(2 * y) * width + 2 * x;
    const std::uint32_t* b = a + width;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // Each 8-bit channel is summed by itself, at most 4 * 255 = 1020, so nothing spills into
        // its neighbour. The division rounds down: 255, 255, 255 and 254 give 1019 / 4 = 254.
        std::uint32_t sum = (a[0] >> shift & 255) + (a[1] >> shift & 255) + (b[0] >> shift & 255) + (b[1] >> shift & 255);
        out |= (sum / 4) << shift;
    }
    return out;
}

int ReadLibraryNames(const x::string& path, x::array<x::string>& names, x::Log* log) {
    names = x::array<x::string>();
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the fstat
    // below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    if (fd < 0) return -1;
    // One byte past the bound tells a longer file.
    std::string text(names_max_bytes + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const ssize_t k = ::read(fd, &text[size], text.size() - size);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        size += std::size_t(k);
    }
    ::close(fd);
    auto warn = [&](const std::string& what) {
        if (log) log->write("Warning: ").write(path.c_str()).write(": ").write(what.c_str()).write("\n");
    };
    if (size > names_max_bytes) {
        // The names up to the last whole line within the bound.
        const std::size_t end = text.rfind('\n', names_max_bytes - 1);
        size = end == std::string::npos ? 0 : end + 1;
        warn("longer than " + std::to_string(names_max_bytes) + " bytes; the names after that are not read");
    }
    std::size_t line = 0;
    // `line` goes up in the loop header, so skipped lines count too and a warning gives the line
    // an editor shows, starting from 1.
    for (std::size_t at = 0; at < size; ++line) {
        const char* start = text.data() + at;
        const void* nl = std::memchr(start, '\n', size - at);
        // The last line needs no line break: what remains up to `size` is then the name.
        const std::size_t n = nl ? std::size_t(static_cast<const char*>(nl) - start) : size - at;
        at += n + (nl ? 1 : 0);
        // An empty line is no name.
        if (n == 0) continue;
        if (n > names_max_line) {
            names.push_back(x::string(start, long(names_max_line)));
            warn("line " + std::to_string(line + 1) + " is longer than " + std::to_string(names_max_line) +
                 " bytes; its start is taken and the lines after it are not read");
            break;
        }
        // A name is a text: a zero byte would cut it short. Its item keeps its place
        // with an empty name.
        if (std::memchr(start, 0, n)) {
            names.push_back(x::string());
            warn("line " + std::to_string(line + 1) + " holds a zero byte; that name is left empty");
            continue;
        }
        names.push_back(x::string(start, long(n)));
    }
    // The number of names, which is 0 for an empty file, against -1 for one that cannot be opened
    // or is not a regular file.
    return int(names.size());
}

bool WriteLibraryNames(const x::string& path, const x::array<x::string>& names, x::Log* log) {
    std::string bytes;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Every byte of a name as it is held, a carriage return too.
        if (names[i].data()) bytes.append(names[i].c_str(), names[i].length());
        bytes += '\n';
    }
    return WriteWholeFile(path.c_str(), bytes.data(), bytes.size(), nullptr, log);
}

bool IsSinglePathComponent(const x::string& name) {
    std::string s = str(name);
    // Refusing a leading dot rules out "." and "..", which would leave the folder, and also hidden
    // names such as those of copy_to_hidden_file.
    return !s.empty() && s[0] != '.' && s.find('/') == std::string::npos && s.find('\\') == std::string::npos;
}

x::string PathExtension(const x::string& path) {
    std::string s = str(path);
    std::size_t dot = s.rfind('.'), sep = s.find_last_of("/\\");
    // A dot before the last separator belongs to a folder: "lib.v2/wood" has no extension, while
    // "lib.v2/wood.xml" gives ".xml". The dot is part of the result and the case of the letters is
    // kept.
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return x::string();
    return x::string(s.substr(dot).c_str());
}

x::string PathDirectory(const x::string& path) {
    std::string s = str(path);
    std::size_t sep = s.find_last_of("/\\");
    // The separator stays on the end, so a file name can be joined on directly. A bare file name
    // gives an empty text, which callers that list the folder must turn into "./".
    return sep == std::string::npos ? x::string() : x::string(s.substr(0, sep + 1).c_str());
}

x::string PathFilePart(const x::string& path) {
    std::string s = str(path);
    std::size_t sep = s.find_last_of("/\\");
    return x::string(sep == std::string::npos ? s.c_str() : s.substr(sep + 1).c_str());
}

bool PathExists(const x::string& path) {
    struct stat st;
    // A link whose target is gone still counts as existing, since its name is taken.
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {

bool regular_file(const std::string& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether two files hold the same bytes, read in blocks; a file that cannot be
// read equals nothing.
bool same_bytes(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (!regular_file(a, sa) || !regular_file(b, sb)) return false;
    // The same device and inode mean one file under two names, so nothing needs reading. This also
    // covers storing a bitmap that is already in the folder.
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
    if (sa.st_size != sb.st_size) return false;
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = fa ? std::fopen(b.c_str(), "rb") : nullptr;
    bool same = fa && fb;
    std::vector<char> ba(same ? 1 << 16 : 0), bb(ba.size());
    while (same) {
        const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa), nb = std::fread(bb.data(), 1, bb.size(), fb);
        // The counts are compared first, so memcmp sees only bytes that both reads filled. A read
        // error also gives a short count, and without the ferror tests it could pass for the end
        // of equal files.
        same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0 && !std::ferror(fa) && !std::ferror(fb);
        if (na < ba.size()) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

// A complete copy of the source in a new hidden file of the folder, named in `temp`.
bool copy_to_hidden_file(const std::string& source, const std::string& folder, std::string& temp) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return false;
    // The pattern lies in the target folder because link() works only within one file system. The
    // leading dot keeps the file out of an export should it be left behind.
    std::string pattern = folder + ".bitmap.XXXXXX";
    const int out = ::mkstemp(&pattern[0]);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // Handed out before the copying starts, so the caller can remove the file when the copy fails
    // halfway.
    temp = pattern;
    // mkstemp makes a file only its owner can read; the stored bitmap gets ordinary file rights.
    bool ok = ::fchmod(out, 0644) == 0;
    std::vector<char> block(1 << 16);
    while (ok) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // write may take only part of a block, so the rest is offered again until the block is
        // through.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, block.data() + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            done += ok ? w : 0;
        }
    }
    // close comes first in the expression so that it runs even after a failed copy, and an error
    // it reports fails the copy too.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    return ok;
}

}  // namespace

bool StoreLibraryBitmap(const x::string& folder, const x::string& source, const x::string& file,
                        x::string& stored) {
    stored = x::string();
    struct stat st;
    const std::string directory = str(folder), from = str(source), name = str(file);
    if (!IsSinglePathComponent(file) || !regular_file(from, st)) return false;
    const std::string extension = str(PathExtension(file)), stem = name.substr(0, name.size() - extension.size());
    std::string temp;
    bool ok = false;
    // With another "wood.png" already in the folder, the names tried are "wood.png", "wood_1.png",
    // "wood_2.png" and so on. A file there with the same bytes is reused under its name, so
    // storing one picture twice adds no second copy. The header has no step: n rises only once a
    // name is found taken by different content.
    for (unsigned n = 0; n <= library_bitmap_max_suffix && !ok;) {
        const std::string candidate = n == 0 ? name : stem + "_" + std::to_string(n) + extension;
        const std::string target = directory + candidate;
        if (PathExists(x::string(target.c_str()))) {
            if (same_bytes(from, target)) {
                stored = x::string(candidate.c_str());
                ok = true;
            }
            ++n;
            continue;
        }
        // Copied only when a free name turns up, and once at most: later rounds link the same
        // hidden file.
        if (temp.empty() && !copy_to_hidden_file(from, directory, temp)) break;
        // link() never replaces a file: one made since the look above is looked at again.
        if (::link(temp.c_str(), target.c_str()) == 0) {
            stored = x::string(candidate.c_str());
            // After EEXIST the loop comes back with the same n, so the file that just appeared is
            // compared and reused if it is equal. Any other error would repeat without end, hence
            // the break.
            ok = true;
        } else if (errno != EEXIST) {
            break;
        }
    }
    // The stored name is a second link to the same data, so removing the hidden name leaves the
    // bitmap in place.
    if (!temp.empty()) ::unlink(temp.c_str());
    return ok;
}

bool ExtractArchiveToFolder(const char* archive, const char* folder, x::Log* log) {
    struct stat st;
    // Both tests of the archive come before the folder is made, so a wrong archive path leaves no
    // empty folder behind.
    if (::stat(archive, &st) != 0) {
        log_text(log, "Source file does not exist!\n");
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        log_text(log, "Source file is a directory!\n");
        return false;
    }
    // lstat means that a link is refused as a target even when it leads to a directory. Only the
    // last part of the path is created, so its parent must exist.
    if (::lstat(folder, &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            log_text(log, "Target folder is not a directory!\n");
            return false;
        }
    } else if (::mkdir(folder, 0777) != 0) {
        log_text(log, "Target folder does not exist and can not be created!\n");
        return false;
    }
    // The low two bits of the result give the kind of failure and the rest an index: 6 is kind 2
    // (6 & 3) at archived file 1 (6 >> 2).
    int r = ExtractArchive(archive, folder);
    if (r == 0) return true;
    if ((r & 3) == 1) log_text(log, "Error in opening source file!\n");
    if ((r & 3) == 2 && log) log->write("Error in reading from archived file index ").write(r >> 2).write("!\n");
    return false;
}

bool ArchiveFolderToFile(const char* folder, const char* archive, x::Log* log) {
    std::vector<std::string> files, stems;
    const std::vector<std::string> listed = list_folder(folder, false);
    // The part before ".names" is the stem by which index scenes are told from other files. A file
    // called just ".names" gives no stem.
    for (const std::string& name : listed)
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".names") == 0) stems.push_back(name.substr(0, name.size() - 6));
    for (const std::string& name : listed) {
        struct stat st;
        // Only plain files travel: no hidden files, no links, and no index scenes,
        // which the import writes anew for what the archive holds.
        if (name[0] == '.' || ::lstat((std::string(folder) + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        bool index = false;
        for (const std::string& stem : stems) index = index || IsIndexSceneFile(x::string(name.c_str()), x::string(stem.c_str()));
        if (!index) files.push_back(std::string(folder) + name);
    }
    if (files.empty()) {
        log_text(log, "No files contained in folder!\n");
        return false;
    }
    // The new archive is written beside the old one, which it replaces only when
    // whole: a failed export keeps the archive there was.
    FileWriter writer(archive);
    struct stat st;
    if (::stat(archive, &st) == 0 && S_ISDIR(st.st_mode)) {
        log_text(log, "Target file exists and is a directory!\n");
        return writer.Commit(log);
    }
    // These point into the strings of `files`, which must stay unchanged until CreateArchive is
    // done.
    std::vector<const char*> paths;
    for (const std::string& f : files) paths.push_back(f.c_str());
    std::string reason;
    const int r = writer.ok() ? CreateArchive(int(paths.size()), paths.data(), writer.TemporaryPath(), nullptr, &reason) : 1;
    if (r == 0) return writer.Commit(log);
    if ((r & 3) == 1) log_text(log, "Can not create target file!\n");
    if ((r & 3) == 2 && log) {
        // As in ExtractArchiveToFolder, the index sits above the two low bits: 14 is kind 2 at
        // file 3.
        std::size_t i = std::size_t(r >> 2);
        log->write("Can not read from file \"").write(i < files.size() ? files[i].c_str() : "").write("\"!\n");
        reason = "a file of the folder can not be read";
    }
    if ((r & 3) == 3) log_text(log, "Can not finalize data into target file!\n");
    writer.Fail(reason);
    return writer.Commit(log);
}

bool DeleteFolderRecursive(const char* folder, bool check) {
    struct stat st;
    // Without `check` only the named folder skips this test; the calls made for its subfolders
    // pass true.
    if (check && (::lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode))) return false;
    std::string base = folder;
    if (base.empty() || base.back() != '/') base += '/';
    // Files and links go; only real directories are entered.
    for (const std::string& name : list_folder(base, false)) ::unlink((base + name).c_str());
    for (const std::string& name : list_folder(base, true)) DeleteFolderRecursive((base + name + "/").c_str(), true);
    // rmdir works only on an empty folder, so anything that could not be removed above shows up
    // here as false, without its own test.
    return ::rmdir(folder) == 0;
}

bool RenameLibraryFiles(const char* folder, const char* newName) {
    std::string base = folder;
    std::vector<std::string> files = list_folder(base, false);
    std::string old;
    // The names file tells what the library is called now; a folder without one cannot be renamed
    // and gives false.
    for (const std::string& f : files)
        if (f.size() > 6 && f.compare(f.size() - 6, 6, ".names") == 0 && f[0] != '.') {
            old = f.substr(0, f.size() - 6);
            break;
        }
    if (old.empty()) return false;
    // Must come before the loop: each link() would fail on its own name and report an error
    // although nothing had to change.
    if (old == newName) return true;
    bool ok = true;
    for (const std::string& f : files) {
        // The dot after the old name is required: renaming "wood" takes "wood.xml" and
        // "wood.0.xml" but leaves "wood2.xml" alone.
        if (f.size() <= old.size() || f.compare(0, old.size(), old) != 0 || f[old.size()] != '.') continue;
        std::string target = base + newName + f.substr(old.size());
        // link + unlink: the rename never replaces a file already there.
        if (::link((base + f).c_str(), target.c_str()) != 0 || ::unlink((base + f).c_str()) != 0) ok = false;
    }
    return ok;
}

// Hidden folders and links to folders are left out. The path needs its closing slash, as
// list_folder joins names onto it.
void ListSubfolderNames(x::array<x::string>& names, const x::string& folder) {
    names = x::array<x::string>();
    for (const std::string& name : list_folder(str(folder), true))
        if (name[0] != '.') names.push_back(x::string(name.c_str()));
}

x::string ReadWholeTextFile(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return x::string();
    std::string text;
    char buffer[4096];
    while (text.size() < description_max_bytes) {
        // The request shrinks near the bound, so the text ends exactly at description_max_bytes
        // however long the file is.
        ssize_t k = ::read(fd, buffer, std::min(sizeof buffer, description_max_bytes - text.size()));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        text.append(buffer, std::size_t(k));
    }
    ::close(fd);
    return x::string(text.c_str());  // up to the first zero byte
}

bool ResolveSceneFileName(x::string& path) {
    if (PathExists(path)) return true;
    std::string s = str(path), ext = str(PathExtension(path));
    // For a missing "wood.xml" this tries "wood.qzx". `path` changes only when that file exists,
    // so after false the caller still has the name it gave.
    std::string other = s.substr(0, s.size() - ext.size()) + ".qzx";
    if (!PathExists(x::string(other.c_str()))) return false;
    path = x::string(other.c_str());
    return true;
}

// The number goes before the extension: "lib/wood.xml" with 3 gives "lib/wood.3.xml". A ".qzx"
// document keeps its extension, and every other one gets ".xml".
x::string IndexSceneName(const x::string& document, unsigned n) {
    std::string s = str(document), ext = str(PathExtension(document));
    const char* suffix = ext == ".qzx" ? ".qzx" : ".xml";
    return x::string((s.substr(0, s.size() - ext.size()) + "." + std::to_string(n) + suffix).c_str());
}

bool IsIndexSceneFile(const x::string& file, const x::string& stem) {
    const std::string f = str(file), s = str(stem);
    // Six is the least that can follow the stem: a dot, one digit and a four-character extension.
    // An empty stem matches nothing.
    if (s.empty() || f.size() < s.size() + 6 || f.compare(0, s.size(), s) != 0 || f[s.size()] != '.') return false;
    const std::string ext = f.substr(f.size() - 4);
    if (ext != ".xml" && ext != ".qzx") return false;
    // The five characters taken off are the dot and the extension: "wood.12.xml" with the stem
    // "wood" has 11 - 4 - 5 = 2 digits, "12". The name "wood.old.xml" fails the digit test below
    // and is not an index scene.
    const std::string digits = f.substr(s.size() + 1, f.size() - s.size() - 5);
    if (digits.empty() || digits.size() > 10) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

unsigned RemoveIndexScenes(const x::string& document, unsigned from) {
    const std::string folder = str(PathDirectory(document));
    std::string stem = str(PathFilePart(document));
    // The file part ends with the extension, so cutting that many characters leaves the stem:
    // "wood.xml" becomes "wood".
    stem.erase(stem.size() - PathExtension(document).length());
    unsigned removed = 0;
    // An empty text cannot be opened as a folder, so the listing gets "./"; the unlink below works
    // with the bare name.
    for (const std::string& name : list_folder(folder.empty() ? std::string("./") : folder, false)) {
        if (!IsIndexSceneFile(x::string(name.c_str()), x::string(stem.c_str()))) continue;
        // Parsing stops at the dot before the extension. Numbers are compared, not texts: from 3
        // on, "wood.10.xml" goes and "wood.2.xml" stays.
        const unsigned long n = std::strtoul(name.c_str() + stem.size() + 1, nullptr, 10);
        if (n >= from && ::unlink((folder + name).c_str()) == 0) ++removed;
    }
    return removed;
}

bool HasIndexScenes(const x::string& document) {
    const std::string folder = str(PathDirectory(document));
    std::string stem = str(PathFilePart(document));
    stem.erase(stem.size() - PathExtension(document).length());
    for (const std::string& name : list_folder(folder.empty() ? std::string("./") : folder, false))
        if (IsIndexSceneFile(x::string(name.c_str()), x::string(stem.c_str()))) return true;
    return false;
}

// The material's own name comes first and the model's name is used when that is empty. The search
// in LoadLibraryMaterialItem compares against this same name.
x::string LibraryItemName(const Model& model) {
    x::string name = model.material.empty() ? x::string() : model.material->GetName();
    if (name.empty()) name = model.GetName();
    return name;
}

bool IndexLibraryScene(Kernel& kernel, const x::string& path, bool material) {
    x::Log& log = kernel.GetLog();
    if (!PathExists(path)) {
        log.write("Input file ").write(path.c_str()).write(" does not exist!\n");
        return false;
    }
    // Loading goes into a copy, so the libraries or scene of the document do not join the
    // program's own lists.
    Kernel temporary(kernel);
    const std::size_t libraries_before = temporary.GetList(Kernel::libraries).size();
    if (!material) {
        // The library's scene becomes the copy's own, not the program's.
        x::array<Handle>& scenes = temporary.GetList(Kernel::scenes);
        scenes = x::array<Handle>();
        temporary.SetActiveScene(x::iconnector<Scene>());
    }
    if (!temporary.Load(path)) {
        log.write("Can not read ").write(path.c_str()).write(" file for indexing!\n");
        return false;
    }
    bool result = true;
    // A failed item is logged and makes the result false, but the loops go on and the other items
    // still get their files.
    auto failed = [&](unsigned n) {
        x::string name = IndexSceneName(path, n);
        log.write("Can not create index ").write(PathFilePart(name).c_str()).write(" for ").write(path.c_str()).write("\n");
        result = false;
    };
    if (material) {
        x::array<Handle>& libraries = temporary.GetList(Kernel::libraries);
        // The copy starts with the kernel's libraries, so only a longer list shows that the file
        // brought one; the new one is last.
        if (libraries.size() <= libraries_before) {
            log.write("File ").write(path.c_str()).write(" does not contain any material libraries!\n");
            return false;
        }
        Modeller* xml = nullptr;
        x::array<Handle>& modellers = kernel.GetList(Kernel::modellers);
        for (std::size_t i = 0; i < modellers.size() && !xml; ++i)
            if (!modellers[i].empty() && modellers[i]->GetModuleName() == x::string("XML Modeller"))
                xml = dynamic_cast<Modeller*>(modellers[i].get());
        if (!xml) {
            log.write("Can not locate XML modeler for saving index files!\n");
            return false;
        }
        auto* loaded = dynamic_cast<MaterialLibrary*>(libraries[libraries.size() - 1].get());
        for (unsigned n = 0; loaded && n < loaded->entries.size(); ++n) {
            // Each entry goes into a library of its own, so an index file holds one item and can
            // be read through load_library_entries like a full library.
            auto one = x::iconnector<MaterialLibrary>::owning(new MaterialLibrary);
            one->entries.push_back(loaded->entries[n]);
            if (!xml->Save(IndexSceneName(path, n), one)) failed(n);
        }
        return result;
    }
    x::iconnector<Scene> scene = *temporary.GetActiveSceneHandle();
    if (scene.empty()) return false;
    // Taken out before the scene is initialized and its lists are replaced, as the loops below put
    // the objects back one at a time.
    x::array<Handle> models = scene->models, lights = scene->lights, cameras = scene->cameras;
    scene->Initialize();
    if (auto* settings = dynamic_cast<GlobalSettings*>(scene->globalSettings.get())) settings->Reset();
    unsigned n = 0;
    // `list` must be empty on entry, so that the saved scene holds just this object. The number
    // rises after a failed save too; otherwise all later items would stand under the wrong number.
    auto save = [&](x::array<Handle>& list, const Handle& object) {
        list.push_back(object);
        if (!temporary.Save(IndexSceneName(path, n), Kernel::save_scene)) failed(n);
        ++n;
    };
    for (std::size_t i = 0; i < models.size(); ++i) {
        scene->models = x::array<Handle>();
        save(scene->models, models[i]);
    }
    // Emptied once more, or the last model would be saved along with every light; the lights are
    // cleared before the cameras for the same reason.
    scene->models = x::array<Handle>();
    for (std::size_t i = 0; i < lights.size(); ++i) {
        scene->lights = x::array<Handle>();
        save(scene->lights, lights[i]);
    }
    scene->lights = x::array<Handle>();
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        scene->cameras = x::array<Handle>();
        save(scene->cameras, cameras[i]);
    }
    return result;
}

}  // namespace Oxel

namespace Oxel {

namespace {

// The scene a file loads into a copy of the kernel: its own, never the kernel's.
x::iconnector<Scene> load_scene_copy(Kernel& kernel, const x::string& file) {
    // The copy ends with this function, so the scene is handed back in a connector of its own.
    Kernel temporary(kernel);
    temporary.GetList(Kernel::scenes) = x::array<Handle>();
    temporary.SetActiveScene(x::iconnector<Scene>());
    if (!temporary.Load(file)) return x::iconnector<Scene>();
    return *temporary.GetActiveSceneHandle();
}

}  // namespace

Handle LoadLibraryModelItem(Kernel& kernel, const x::string& document, unsigned n, int& kind) {
    kind = -1;
    x::string index = IndexSceneName(document, n);
    const bool indexed = PathExists(index);
    x::iconnector<Scene> scene = load_scene_copy(kernel, indexed ? index : document);
    if (scene.empty()) return Handle();
    // An index scene holds a single object, so the first list with anything in it has the item,
    // and the position is 0 whatever n is.
    std::size_t i = indexed ? 0 : n;
    const x::array<Handle>* lists[3] = {&scene->models, &scene->lights, &scene->cameras};
    const int kinds[3] = {Scene::list_models, Scene::list_lights, Scene::list_cameras};
    for (int l = 0; l < 3; ++l) {
        if (i < lists[l]->size()) {
            kind = kinds[l];
            return (*lists[l])[i];
        }
        // In a full document n counts through models, lights and cameras in the order
        // IndexLibraryScene saves them. With 2 models and 1 light, n = 2 passes the models,
        // becomes 0 and finds the light.
        if (!indexed) i -= lists[l]->size();
    }
    return Handle();
}

namespace {

// The entries of the material library a file holds, loaded beside the kernel's
// libraries and taken out again.
x::array<Handle> load_library_entries(Kernel& kernel, const x::string& file) {
    // This loads into the kernel itself, so the active library is remembered here and set again at
    // the end, whether or not the load worked.
    x::iconnector<MaterialLibrary> active = *kernel.GetActiveMaterialLibraryHandle();
    x::array<Handle>& libraries = kernel.GetList(Kernel::libraries);
    const std::size_t before = libraries.size();
    x::array<Handle> entries;
    if (kernel.Load(file) && libraries.size() > before)
        if (auto* loaded = dynamic_cast<MaterialLibrary*>(libraries[libraries.size() - 1].get())) entries = loaded->entries;
    while (libraries.size() > before) libraries.erase(libraries.size() - 1, 1);
    kernel.SetActiveMaterialLibrary(active);
    return entries;
}

bool named(const Handle& item, const x::string* name) {
    auto* model = dynamic_cast<Model*>(item.get());
    // A null name accepts any model; an item that is not a Model matches nothing.
    return model && (!name || LibraryItemName(*model) == *name);
}

}  // namespace

Handle LoadLibraryMaterialItem(Kernel& kernel, const x::string& document, unsigned n, const x::string* name) {
    const x::string index = IndexSceneName(document, n);
    if (PathExists(index)) {
        // An index scene stands for item n only while it holds the item of that
        // name: one left from before a save that moved the items is passed over.
        const x::array<Handle> one = load_library_entries(kernel, index);
        if (one.size() == 1 && named(one[0], name)) return one[0];
    }
    // The document is written with the names file: its item n, unless another
    // item bears the name and item n does not (a material of no name of its own is
    // listed under the name it was saved as).
    const x::array<Handle> entries = load_library_entries(kernel, document);
    if (n < entries.size() && named(entries[n], name)) return entries[n];
    // For n = 2 and "Oak", where item 2 is "Pine" and item 4 is "Oak", this finds item 4. The
    // first match wins when several items share the name.
    for (std::size_t i = 0; name && i < entries.size(); ++i)
        if (named(entries[i], name)) return entries[i];
    // When no item bears the name, item n is still given, provided it is a model; a number past
    // the end gives an empty handle.
    return n < entries.size() && named(entries[n], nullptr) ? entries[n] : Handle();
}

}  // namespace Oxel
