// The files of a library folder: preview images and names as written and read back,
// hostile previews refused before anything is allocated, the folder routines'
// messages, renames that never overwrite, deletes that never follow a link, and the
// index scenes of a model library.
#include "Modeller/library_files.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "core/kinds/io/material_library.h"
#include "core/kinds/io/modeller.h"

#include "xml_doubles.h"
#include "scratch_folder.h"
#include "zip_fixture.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace xml_testing;

x::string xs(const std::string& s) { return x::string(s.c_str()); }

// Lowest byte first whatever the host's order: 96 gives the bytes 96, 0, 0, 0.
std::string le(std::uint32_t w) {
    return std::string{char(w & 255), char(w >> 8 & 255), char(w >> 16 & 255), char(w >> 24 & 255)};
}

// The 16 bytes before the pixels: a four-byte magic, then image count, width and height as
// little-endian words.
std::string header(std::uint32_t count, std::uint32_t w, std::uint32_t h) { return "100Q" + le(count) + le(w) + le(h); }

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in the folder, hidden ones too, sorted bytewise and joined by blanks.
std::string sorted_names(const std::string& folder) {
    std::string text;
    for (const std::string& n : folder_entries(folder)) text += (text.empty() ? "" : " ") + n;
    return text;
}

// lstat looks at the name itself, so a link counts as existing even when its target is gone.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(LibraryFiles, EmptyLibraryPreviewsAreAHeaderOnly) {
    Folder f;
    ASSERT_TRUE(Oxel::WritePreviewImages(xs(f / "e.previews"), 96, 96, {}, 0));
    EXPECT_EQ(slurp(f / "e.previews"), header(0, 96, 96));
    Oxel::PreviewImages images;
    // A limit of -1 asks for every image, and 0 is the result for success, also when there are
    // none.
    EXPECT_EQ(Oxel::ReadPreviewImages(xs(f / "e.previews"), images, -1), 0);
    EXPECT_EQ(images.count, 0u);
    EXPECT_EQ(images.width, 96u);
}

TEST(LibraryFiles, PreviewsRoundTripAndAppend) {
    Folder f;
    // Two images of 4 x 2 make 16 pixels. Each gets its own value, from 0 up to 15 * 7 = 105 under
    // an opaque alpha, so a swapped or shifted pixel breaks the comparison.
    std::vector<std::uint32_t> pixels(2 * 4 * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xff000000u | std::uint32_t(i * 7);
    ASSERT_TRUE(Oxel::WritePreviewImages(xs(f / "a.previews"), 4, 2, pixels, 2));
    std::vector<std::uint32_t> third(8, 0x80402010u);
    // Appending has to raise the count in the header as well as add pixels: the read below expects
    // 3 images where 2 were written.
    ASSERT_TRUE(Oxel::AppendPreviewImage(xs(f / "a.previews"), 4, 2, third.data()));
    // Another size would make the file unreadable: refused.
    EXPECT_FALSE(Oxel::AppendPreviewImage(xs(f / "a.previews"), 2, 4, third.data()));
    // A missing file is not created.
    EXPECT_FALSE(Oxel::AppendPreviewImage(xs(f / "missing.previews"), 4, 2, third.data()));
    EXPECT_FALSE(exists(f / "missing.previews"));
    Oxel::PreviewImages images;
    ASSERT_EQ(Oxel::ReadPreviewImages(xs(f / "a.previews"), images, -1), 0);
    ASSERT_EQ(images.count, 3u);
    pixels.insert(pixels.end(), third.begin(), third.end());
    EXPECT_EQ(images.pixels, pixels);
    // A limit reads only the first images.
    ASSERT_EQ(Oxel::ReadPreviewImages(xs(f / "a.previews"), images, 1), 0);
    // The object is used again after a full read, so the pixels must be replaced: one image of 4 x
    // 2 leaves 8, not 24 or 32.
    EXPECT_EQ(images.read, 1u);
    EXPECT_EQ(images.pixels.size(), 8u);
    // An empty file gains a header.
    f.write("empty.previews", "");
    ASSERT_TRUE(Oxel::AppendPreviewImage(xs(f / "empty.previews"), 4, 2, third.data()));
    // Only the header is compared here: one image of 4 x 2, in the first 16 bytes.
    EXPECT_EQ(slurp(f / "empty.previews").substr(0, 16), header(1, 4, 2));
}

TEST(LibraryFiles, HalfSizePixelIsTheFlooredMean) {
    // (255,0,0,255) and three black opaque pixels: (63, 0, 0, 255).
    const std::uint32_t block[4] = {0xff0000ffu, 0xff000000u, 0xff000000u, 0xff000000u};
    // Red is the lowest byte: 255 / 4 = 63.75, floored to 63 or 0x3f. Alpha is 4 * 255 / 4 = 255,
    // so the result stays opaque.
    EXPECT_EQ(Oxel::HalfSizePixel(block, 2, 0, 0), 0xff00003fu);
}

TEST(LibraryFiles, HostilePreviewsAreRefusedBeforeAllocating) {
    Folder f;
    // A result of -2 stands for a wrong or absent magic, -3 for a header that is cut or whose
    // sizes cannot be accepted. The large cases aim at arithmetic: 65536 * 65536 is 2^32, which is
    // 0 in 32 bits. "One image short" is one byte short: two images of 2 x 2 pixels need 32 bytes
    // and 31 follow.
    const struct Case {
        const char* what;
        std::string bytes;
        int result;
    } cases[] = {
        {"65536 x 65536 pixels", header(1, 65536, 65536), -3},
        {"too small a side", header(1, 1, 96), -3},
        {"an absurd count", header(0xffffffffu, 1024, 1024) + std::string(64, 0), -3},
        {"one image short", header(2, 2, 2) + std::string(16 + 15, 0), -3},
        {"a cut header", "100Q" + le(1), -3},
        {"another magic", "Q001" + le(0) + le(96) + le(96), -2},
        {"nothing", "", -2},
    };
    for (const Case& c : cases) {
        f.write("h.previews", c.bytes);
        // Fresh for each case, so pixels or an error text from the case before cannot satisfy the
        // checks.
        Oxel::PreviewImages images;
        x::string error;
        EXPECT_EQ(Oxel::ReadPreviewImages(xs(f / "h.previews"), images, -1, &error), c.result) << c.what;
        // rfind with position 0 can match only at the start, so this tests the prefix of the
        // message.
        EXPECT_EQ(std::string(error.c_str()).rfind("Error: ", 0), 0u) << c.what;
        EXPECT_TRUE(images.pixels.empty()) << c.what;
    }
    Oxel::PreviewImages images;
    // A file that is not there has its own result, apart from those for bad contents.
    EXPECT_EQ(Oxel::ReadPreviewImages(xs(f / "none.previews"), images, -1), -1);
}

// A name keeps every byte but its line's "\n"; an empty line is no name; a zero byte
// empties that line's name alone, and a line or a file past its bound ends the
// reading, each with one "Warning: " line naming the file.
TEST(LibraryFiles, NamesKeepEveryByteButTheLineEnd) {
    Folder f;
    std::string megabyte;
    while (megabyte.size() <= Oxel::names_max_bytes) megabyte += "Granite 1\n";
    // "Granite 1\n" is 10 bytes, so 1048576 bytes hold 104857 whole lines; the 6 bytes left over
    // are the start of a cut line and must give no name.
    const std::size_t whole_lines = Oxel::names_max_bytes / 10;
    // The zero byte case passes its length, 8, because a string built from a plain literal would
    // stop at the zero. Its emptied line still takes a place in the list, unlike a line that was
    // empty from the start, so "d" remains the third name. The overlong line keeps its first 999
    // bytes, and "z" after it is not read.
    const struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
        const char* warning;  // a part of the one warning, or null for none
    } cases[] = {
        {"plain names", "Oak\nPine\n", {"Oak", "Pine"}, nullptr},
        {"empty lines are skipped", "a\n\nb\n\n", {"a", "b"}, nullptr},
        {"a trailing carriage return is kept", "b\r\n", {"b\r"}, nullptr},
        {"a line of only a carriage return", "\r\n", {"\r"}, nullptr},
        {"the last line without its end", "a\nlast", {"a", "last"}, nullptr},
        {"bytes of any value", "\xff\x01 \xc3\xa9\t\n", {"\xff\x01 \xc3\xa9\t"}, nullptr},
        {"a zero byte empties its line alone", std::string("a\nb\0c\nd\n", 8), {"a", "", "d"}, "line 2"},
        {"a line past 999 bytes ends the reading", std::string(1200, 'x') + "\nz\n", {std::string(999, 'x')},
         "line 1"},
        {"a file past 1 MiB is read to its last whole line within", megabyte,
         std::vector<std::string>(whole_lines, "Granite 1"), "1048576 bytes"},
    };
    for (const Case& c : cases) {
        f.write("n.names", c.bytes);
        RecordingLog log;
        x::array<x::string> names;
        // The returned number must be the count of names, not merely a sign of success.
        ASSERT_EQ(Oxel::ReadLibraryNames(xs(f / "n.names"), names, &log), int(c.names.size())) << c.what;
        // Bounded by both sizes, so a list shorter than the returned number is not indexed past
        // its end.
        for (std::size_t i = 0; i < c.names.size() && i < names.size(); ++i)
            EXPECT_EQ(std::string(names[i].c_str(), names[i].length()), c.names[i]) << c.what << ", name " << i;
        if (c.warning) {
            // The warning must start with the file's path; the case's own text is then looked for
            // anywhere in the line.
            EXPECT_EQ(log.text_.rfind("Warning: " + (f / "n.names") + ": ", 0), 0u) << c.what << ": " << log.text_;
            EXPECT_NE(log.text_.find(c.warning), std::string::npos) << c.what << ": " << log.text_;
            // One line end in the whole log means one warning, however many bytes were skipped.
            EXPECT_EQ(std::count(log.text_.begin(), log.text_.end(), '\n'), 1) << c.what << ": " << log.text_;
        } else {
            EXPECT_EQ(log.text_, "") << c.what;
        }
    }
    // What cannot be read is no list.
    x::array<x::string> names;
    EXPECT_EQ(Oxel::ReadLibraryNames(xs(f / "none.names"), names), -1);
    ::mkdir((f / "folder.names").c_str(), 0777);
    // A folder under the expected name is refused like a missing file, with -1 and not with an
    // empty list's 0.
    EXPECT_EQ(Oxel::ReadLibraryNames(xs(f / "folder.names"), names), -1);
    // The list was empty before both failed reads, so neither may have added a name.
    EXPECT_EQ(names.size(), 0u);
    // Written and read back, every name is what it was.
    for (const char* name : {"Oak", "b\r", "\xff\x01 \xc3\xa9\t", "\r"}) names.push_back(xs(name));
    ASSERT_TRUE(Oxel::WriteLibraryNames(xs(f / "w.names"), names));
    // The writer ends each name with "\n" alone and leaves a carriage return inside a name
    // untouched, so the name "\r" becomes the line "\r\n".
    EXPECT_EQ(slurp(f / "w.names"), "Oak\nb\r\n\xff\x01 \xc3\xa9\t\n\r\n");
    x::array<x::string> again;
    // Stops the test on a wrong count, since the loop below indexes four names.
    ASSERT_EQ(Oxel::ReadLibraryNames(xs(f / "w.names"), again), 4);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_STREQ(again[i].c_str(), names[i].c_str());
    // The result tells a failed write, and the log says why.
    RecordingLog log;
    // The parent folders do not exist, so the file cannot be created.
    EXPECT_FALSE(Oxel::WriteLibraryNames(xs(f / "no/such/folder.names"), names, &log));
    EXPECT_EQ(log.text_.rfind("Error: Can not write \"" + (f / "no/such/folder.names") + "\": ", 0), 0u) << log.text_;
}

TEST(LibraryFiles, NamesAndPaths) {
    // Separators of both kinds are refused on this platform too, and a leading dot rules out
    // hidden names along with "." and "..".
    for (const char* bad : {"", ".hidden", "a/b", "a\\b", "..", "."}) EXPECT_FALSE(Oxel::IsSinglePathComponent(xs(bad))) << bad;
    EXPECT_TRUE(Oxel::IsSinglePathComponent(xs("oak")));
    // The number goes in front of the extension and the extension is kept, so 3 turns trees.xml
    // into trees.3.xml.
    EXPECT_STREQ(Oxel::IndexSceneName(xs("/l/trees/trees.xml"), 3).c_str(), "/l/trees/trees.3.xml");
    EXPECT_STREQ(Oxel::IndexSceneName(xs("/l/trees/trees.qzx"), 0).c_str(), "/l/trees/trees.0.qzx");
    Folder f;
    f.write("wood.qzx", "x");
    x::string path = xs(f / "wood.xml");
    // Only wood.qzx exists, so asking for wood.xml succeeds and rewrites the path in place to the
    // file that is there.
    EXPECT_TRUE(Oxel::ResolveSceneFileName(path));
    EXPECT_EQ(std::string(path.c_str()), f / "wood.qzx");
    path = xs(f / "oak.xml");
    // With neither form on disk the call fails and leaves the caller's path as it was.
    EXPECT_FALSE(Oxel::ResolveSceneFileName(path));
    EXPECT_EQ(std::string(path.c_str()), f / "oak.xml");
}

TEST(LibraryFolders, ExtractAndArchiveMessages) {
    Folder f;
    RecordingLog log;
    EXPECT_FALSE(Oxel::ExtractArchiveToFolder((f / "none.zip").c_str(), (f / "t/").c_str(), &log));
    EXPECT_EQ(log.text_, "Source file does not exist!\n");
    // One byte is no archive, yet the message expected below is about the target: the target is
    // checked before the archive's contents can be complained of.
    f.write("a.zip", "x");
    f.write("plain", "x");
    // The log collects text across calls, so it is emptied before a message is compared as a
    // whole.
    log.text_.clear();
    EXPECT_FALSE(Oxel::ExtractArchiveToFolder((f / "a.zip").c_str(), (f / "plain").c_str(), &log));
    EXPECT_EQ(log.text_, "Target folder is not a directory!\n");
    ::mkdir((f / "empty").c_str(), 0777);
    ::mkdir((f / "empty/sub").c_str(), 0777);
    // A hidden file and an empty subfolder are all there is, and neither counts as a file to
    // archive.
    f.write("empty/.hidden", "x");
    log.text_.clear();
    EXPECT_FALSE(Oxel::ArchiveFolderToFile((f / "empty/").c_str(), (f / "e.zip").c_str(), &log));
    EXPECT_EQ(log.text_, "No files contained in folder!\n");
}

TEST(LibraryFolders, RenameKeepsWholeSuffixesAndNeverOverwrites) {
    Folder f;
    // Each file holds its own old name, so its contents tell after the rename which file it was.
    for (const char* name : {"old.names", "old.xml", "old.previews", "old.3.xml", "picture.jpg"}) f.write(name, name);
    // Writing with an empty name is used here for its result, which serves as the path of the
    // scratch folder itself.
    ASSERT_TRUE(Oxel::RenameLibraryFiles(f.write("", "").c_str(), "new"));
    // Only the leading "old" is replaced, so old.3.xml keeps all of ".3.xml"; picture.jpg does not
    // belong to the library's name and stays.
    EXPECT_EQ(f.listing(), "new.3.xml new.names new.previews new.xml picture.jpg");
    EXPECT_EQ(slurp(f / "new.3.xml"), "old.3.xml");
    // A file already under the new name stays, and the rename reports it.
    Folder g;
    g.write("a.names", "a.names");
    g.write("a.xml", "a.xml");
    g.write("b.xml", "mine");
    // a.xml would have to become b.xml, which is taken.
    EXPECT_FALSE(Oxel::RenameLibraryFiles(g.write("", "").c_str(), "b"));
    EXPECT_EQ(slurp(g / "b.xml"), "mine");
    Folder none;
    // A folder with no library files is a failure, not a rename of nothing.
    EXPECT_FALSE(Oxel::RenameLibraryFiles(none.write("", "").c_str(), "x"));
}

TEST(LibraryFolders, DeleteNeverFollowsALink) {
    Folder f;
    ::mkdir((f / "outside").c_str(), 0777);
    f.write("outside/keep.txt", "keep");
    ::mkdir((f / "root").c_str(), 0777);
    ::mkdir((f / "root/lib").c_str(), 0777);
    ::mkdir((f / "root/lib/sub").c_str(), 0777);
    f.write("root/lib/lib.xml", "x");
    f.write("root/lib/sub/y", "y");
    // This link lies inside the folder to be deleted and the next one is itself given as the
    // folder, so both ways of reaching "outside" are covered.
    ASSERT_EQ(::symlink((f / "outside").c_str(), (f / "root/lib/link").c_str()), 0);
    ASSERT_EQ(::symlink((f / "outside").c_str(), (f / "root/linked").c_str()), 0);
    // A link given as the folder is no directory: refused.
    EXPECT_FALSE(Oxel::DeleteFolderRecursive((f / "root/linked").c_str(), true));
    // The link must go along with the folder, or the folder could not be removed, but only as a
    // name: the file behind it is read back below.
    EXPECT_TRUE(Oxel::DeleteFolderRecursive((f / "root/lib/").c_str(), true));
    EXPECT_FALSE(exists(f / "root/lib"));
    EXPECT_EQ(slurp(f / "outside/keep.txt"), "keep");
    EXPECT_FALSE(Oxel::DeleteFolderRecursive((f / "root/none/").c_str(), true));
}


TEST(LibraryFolders, StoredBitmapsTakeNewNamesAndNeverOverwrite) {
    Folder f;
    ::mkdir((f / "lib").c_str(), 0777);
    for (const char* folder : {"a", "b", "c", "d", "e"}) ::mkdir((f / folder).c_str(), 0777);
    f.write("a/wood.png", "red");
    f.write("b/wood.png", "green");
    f.write("c/wood.png", "red");
    f.write("d/wood", "plain");
    f.write("e/wood.png", "blue");
    f.write("e/link.png", "linked");
    // A link already in the folder keeps its place and is never written through.
    ASSERT_EQ(::symlink((f / "e/link.png").c_str(), (f / "lib/link.png").c_str()), 0);
    // The order of the rows matters, as each one meets the folder left by those before. Green
    // finds wood.png holding red and becomes wood_1.png; blue later finds both taken by other
    // bytes and becomes wood_2.png.
    const struct {
        const char* source;
        const char* file;
        const char* stored;  // empty: refused
    } cases[] = {
        {"a/wood.png", "wood.png", "wood.png"},      // free: copied
        {"b/wood.png", "wood.png", "wood_1.png"},    // other bytes: a new name
        {"c/wood.png", "wood.png", "wood.png"},      // same bytes: one copy
        {"b/wood.png", "wood.png", "wood_1.png"},    // again: the copy it has
        {"lib/wood_1.png", "wood_1.png", "wood_1.png"},  // the copy itself
        {"e/wood.png", "wood.png", "wood_2.png"},
        {"d/wood", "wood", "wood"},                  // no extension
        {"e/link.png", "link.png", "link.png"},      // the link's target holds the same bytes
        {"a/wood.png", "link.png", "link_1.png"},
        {"a/missing.png", "missing.png", ""},
        {"a/wood.png", "../wood.png", ""},
        {"a", "a", ""},                              // a folder is no bitmap
    };
    for (const auto& c : cases) {
        // Starts with a text no row expects, so a refusal must really empty the name and a success
        // must really set it.
        x::string stored("unchanged");
        // The expected result follows from the table: true just where a stored name is given.
        EXPECT_EQ(Oxel::StoreLibraryBitmap(xs(f / "lib/"), xs(f / c.source), xs(c.file), stored), *c.stored != 0)
            << c.source << " as " << c.file;
        EXPECT_STREQ(stored.c_str(), c.stored) << c.source << " as " << c.file;
    }
    const struct {
        const char* file;
        const char* bytes;
    } held[] = {{"wood.png", "red"}, {"wood_1.png", "green"}, {"wood_2.png", "blue"},
                {"wood", "plain"},   {"link.png", "linked"},  {"link_1.png", "red"}};
    // Checked after all rows, so a later store that overwrote an earlier bitmap would show here.
    for (const auto& h : held) EXPECT_EQ(slurp(f / "lib/" + h.file), h.bytes) << h.file;
    // No hidden copy is left behind.
    EXPECT_EQ(sorted_names(f / "lib/"), "link.png link_1.png wood wood.png wood_1.png wood_2.png");
    struct stat st;
    // lstat again, to see the link and not its target: a store that replaced the link with a
    // regular file would still read back as "linked" above.
    ASSERT_EQ(::lstat((f / "lib/link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Red was offered under the link's name; had it been written through the link, this file
    // outside the library would now hold it.
    EXPECT_EQ(slurp(f / "e/link.png"), "linked");
}

TEST(LibraryFolders, ExtractRefusesClimbingNames) {
    Folder f;
    // From root/lib the name climbs two levels, to x beside root. The checks below look there and
    // also one level lower, in root.
    make_archive(f / "climb.zip", {{"../../x", "bad"}});
    ::mkdir((f / "root").c_str(), 0777);
    RecordingLog log;
    EXPECT_FALSE(Oxel::ExtractArchiveToFolder((f / "climb.zip").c_str(), (f / "root/lib/").c_str(), &log));
    EXPECT_FALSE(exists(f / "x"));
    EXPECT_FALSE(exists(f / "root/x"));
    EXPECT_NE(log.text_.find("Error in reading from archived file index 0!\n"), std::string::npos);
}

// An archive of one stored entry of five bytes whose directory declares `declared`
// bytes (zip64 sizes): written byte by byte, since no archive tool writes such a lie.
std::string declared_size_archive(std::uint64_t declared) {
    // Zip fields are stored lowest byte first; building each width from the next smaller one keeps
    // that order on any host.
    auto u16 = [](std::uint32_t v) { return std::string{char(v & 255), char(v >> 8 & 255)}; };
    auto u32 = [&](std::uint32_t v) { return u16(v & 0xffff) + u16(v >> 16); };
    auto u64 = [&](std::uint64_t v) { return u32(std::uint32_t(v)) + u32(std::uint32_t(v >> 32)); };
    const std::string name = "big.xml", data = "hello";
    const std::uint32_t crc = 0x3610a686;  // of "hello"
    // The zip64 extra field: its tag, its length of 16 bytes, then the unpacked and the stored
    // size. Only the unpacked size takes the declared value; the stored size stays at the true 5.
    const std::string zip64 = u16(0x0001) + u16(16) + u64(declared) + u64(data.size());
    // Sizes of 0xffffffff send the reader to the zip64 field for the real ones. The method is 0,
    // stored, so the data are the five plain bytes.
    const std::string local = u32(0x04034b50) + u16(45) + u16(0) + u16(0) + u16(0) + u16(0) + u32(crc) +
                              u32(0xffffffff) + u32(0xffffffff) + u16(std::uint32_t(name.size())) +
                              u16(std::uint32_t(zip64.size())) + name + zip64 + data;
    // The directory record repeats the local sizes and the zip64 field; its last number is the
    // offset of the local record, 0 because that comes first in the file.
    const std::string central = u32(0x02014b50) + u16(45) + u16(45) + u16(0) + u16(0) + u16(0) + u16(0) + u32(crc) +
                                u32(0xffffffff) + u32(0xffffffff) + u16(std::uint32_t(name.size())) +
                                u16(std::uint32_t(zip64.size())) + u16(0) + u16(0) + u16(0) + u32(0) + u32(0) + name +
                                zip64;
    // One entry on one disk. The directory begins right after the local record, so its offset is
    // that record's length; a wrong offset would make the archive unreadable for another reason
    // than the size.
    const std::string end = u32(0x06054b50) + u16(0) + u16(0) + u16(1) + u16(1) +
                            u32(std::uint32_t(central.size())) + u32(std::uint32_t(local.size())) + u16(0);
    return local + central + end;
}

TEST(LibraryFolders, ExtractRefusesAnEntryDeclaringTenGigabytes) {
    Folder f;
    ::mkdir((f / "root").c_str(), 0777);
    {
        // The same archive telling the truth extracts: the refusal below is the size's.
        std::ofstream out(f / "true.zip", std::ios::binary);
        // The braces close the stream before the extraction, so the archive is fully written when
        // it is opened.
        out << declared_size_archive(5);
    }
    RecordingLog log;
    EXPECT_TRUE(Oxel::ExtractArchiveToFolder((f / "true.zip").c_str(), (f / "root/ok/").c_str(), &log)) << log.text_;
    EXPECT_EQ(slurp(f / "root/ok/big.xml"), "hello");
    {
        std::ofstream out(f / "big.zip", std::ios::binary);
        // 10 << 30 is 10737418240, more than a 32-bit field can hold, which is why the sizes go
        // through zip64. The shift is done in 64 bits, as in 32 it would overflow.
        out << declared_size_archive(std::uint64_t(10) << 30);
    }
    EXPECT_FALSE(Oxel::ExtractArchiveToFolder((f / "big.zip").c_str(), (f / "root/lib/").c_str(), &log));
    // A refused entry leaves no file behind, not even a short one.
    EXPECT_FALSE(exists(f / "root/lib/big.xml"));
    EXPECT_NE(log.text_.find("Error in reading from archived file index 0!\n"), std::string::npos) << log.text_;
}

// Index scenes of a model library: models, then lights, then cameras, one each.
TEST(LibraryIndex, ModelLibraryGivesOneSceneEachOverModelsLightsCameras) {
    Engine e;
    Folder f;
    // A second engine builds and saves the document, so the one doing the indexing knows the
    // objects only from disk.
    Engine other;
    Oxel::Scene& scene = *other.kernel->GetActiveSceneHandle()->get_or_create();
    // ASSERT_GE leaves just this lambda, not the test; a missing module therefore shows up later
    // as a wrong set of index scenes.
    auto add = [&](x::array<Oxel::Handle>& list, const char* module, int type, const char* name) {
        int index = other.linker->FindModule(x::string(module), type);
        ASSERT_GE(index, 0) << module;
        Oxel::Handle h = Oxel::Handle::owning(other.linker->NewObject(index));
        h->SetName(x::string(name));
        list.push_back(h);
    };
    auto model = [&](const char* name) {
        auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        m->SetName(x::string(name));
        scene.models.push_back(m);
    };
    model("oak");
    model("birch");
    auto light = x::iconnector<Oxel::Light>::owning(new Oxel::Light);
    light->SetName(x::string("sun"));
    scene.lights.push_back(light);
    add(scene.cameras, "Pinhole Camera", Oxel::type_camera, "eye");
    ::mkdir((f / "trees").c_str(), 0777);
    const std::string doc = f / "trees/trees.xml";
    ASSERT_TRUE(other.kernel->Save(xs(doc), Oxel::Kernel::save_scene)) << other.log->text_;
    // Taken before indexing, so that any scene opened on the way must be gone again afterwards.
    const std::size_t scenes_before = e.kernel->GetList(Oxel::Kernel::scenes).size();
    ASSERT_TRUE(Oxel::IndexLibraryScene(*e.kernel, xs(doc), false)) << e.log->text_;
    EXPECT_EQ(e.kernel->GetList(Oxel::Kernel::scenes).size(), scenes_before);
    const char* expected[] = {"oak", "birch", "sun", "eye"};
    for (unsigned n = 0; n < 4; ++n) {
        // A new engine for each index scene, so objects from the one before cannot be counted with
        // it.
        Engine reader;
        const std::string index = f / ("trees/trees." + std::to_string(n) + ".xml");
        ASSERT_TRUE(reader.kernel->Load(xs(index))) << index << reader.log->text_;
        Oxel::Scene& s = *reader.kernel->GetActiveSceneHandle()->get_or_create();
        // Exactly one object over the three lists, so the first list that is not empty below must
        // hold it.
        EXPECT_EQ(s.models.size() + s.lights.size() + s.cameras.size(), 1u) << n;
        const Oxel::Handle& one = !s.models.empty() ? s.models[0] : !s.lights.empty() ? s.lights[0] : s.cameras[0];
        EXPECT_STREQ(one->GetName().c_str(), expected[n]) << n;
    }
    // Four objects are numbered 0 to 3, so there must be no fourth index.
    EXPECT_FALSE(exists(f / "trees/trees.4.xml"));
}

// Items of a model library of 3 models and 2 lights: 0 to 2 models, 3 and 4
// lights, 5 nothing; with the document gone they still come, from their index
// scenes.
TEST(LibraryItems, ModelItemsComeFromTheirIndexScenes) {
    Engine e;
    Folder f;
    Engine other;
    Oxel::Scene& scene = *other.kernel->GetActiveSceneHandle()->get_or_create();
    const char* names[] = {"m0", "m1", "m2", "l3", "l4"};
    for (int i = 0; i < 5; ++i) {
        if (i < 3) {
            auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
            m->SetName(x::string(names[i]));
            scene.models.push_back(m);
        } else {
            auto l = x::iconnector<Oxel::Light>::owning(new Oxel::Light);
            l->SetName(x::string(names[i]));
            scene.lights.push_back(l);
        }
    }
    const std::string doc = f / "lib.xml";
    ASSERT_TRUE(other.kernel->Save(xs(doc), Oxel::Kernel::save_scene));
    // The first round has no index scenes and must read the document; the second indexes it and
    // then removes it, so the same items can come only from the index scenes.
    for (bool indexed : {false, true}) {
        if (indexed) {
            ASSERT_TRUE(Oxel::IndexLibraryScene(*e.kernel, xs(doc), false)) << e.log->text_;
            ::unlink(doc.c_str());
        }
        for (unsigned n = 0; n < 6; ++n) {
            // -2 is a value no check expects, so the -1 for an item past the end must have been
            // written by the call.
            int kind = -2;
            Oxel::Handle item = Oxel::LoadLibraryModelItem(*e.kernel, xs(doc), n, kind);
            // 3 models and 2 lights end at item 4; item 5 gives an empty handle and no kind.
            if (n == 5) {
                EXPECT_TRUE(item.empty());
                EXPECT_EQ(kind, -1);
                continue;
            }
            ASSERT_FALSE(item.empty()) << n << indexed;
            EXPECT_STREQ(item->GetName().c_str(), names[n]);
            // Items 3 and 4 are the lights, so the kind must follow the list the number falls in,
            // also when the item is loaded from a scene of its own.
            EXPECT_EQ(kind, n < 3 ? int(Oxel::Scene::list_models) : int(Oxel::Scene::list_lights)) << n;
        }
    }
}

// A material item comes from its index scene, and the kernel's libraries and active
// library are what they were.
TEST(LibraryItems, MaterialItemLeavesTheActiveLibrary) {
    Engine e;
    Folder f;
    // A library of the user's own, the only one in the kernel and the active one; loading items
    // must disturb neither fact.
    auto mine = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    mine->SetName(x::string("mine"));
    e.kernel->GetList(Oxel::Kernel::libraries).push_back(mine);
    ASSERT_TRUE(e.kernel->SetActiveMaterialLibrary(mine));
    auto lib = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    for (const char* name : {"ash", "elm", "yew"}) {
        auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        m->SetName(x::string(name));
        lib->entries.push_back(m);
    }
    // The modeller is looked up by its module name, since the library is saved through it directly
    // and so is never put in the kernel's list.
    Oxel::Modeller* xml = nullptr;
    for (const Oxel::Handle& h : e.kernel->GetList(Oxel::Kernel::modellers))
        if (!h.empty() && h->GetModuleName() == x::string("XML Modeller")) xml = dynamic_cast<Oxel::Modeller*>(h.get());
    ASSERT_NE(xml, nullptr);
    const std::string doc = f / "wood.xml";
    ASSERT_TRUE(xml->Save(xs(doc), lib));
    // The last argument is true for a material library, where the model libraries above pass
    // false.
    ASSERT_TRUE(Oxel::IndexLibraryScene(*e.kernel, xs(doc), true)) << e.log->text_;
    // Three entries give the index scenes 0 to 2 and no more.
    EXPECT_TRUE(exists(f / "wood.2.xml"));
    EXPECT_FALSE(exists(f / "wood.3.xml"));
    ::unlink(doc.c_str());
    for (unsigned n = 0; n < 4; ++n) {
        // With the document gone, items 0 to 2 come from their index scenes, and 3, one past the
        // last, gives an empty handle.
        Oxel::Handle item = Oxel::LoadLibraryMaterialItem(*e.kernel, xs(doc), n);
        EXPECT_EQ(item.empty(), n == 3) << n;
        if (n < 3) EXPECT_STREQ(item->GetName().c_str(), n == 0 ? "ash" : n == 1 ? "elm" : "yew");
        // Checked in every round, the one with no item included, so a library loaded on the way
        // must be taken out again on failure too.
        EXPECT_EQ(e.kernel->GetList(Oxel::Kernel::libraries).size(), 1u);
        // Compares the objects themselves, so another library that happens to have the same name
        // would not pass.
        EXPECT_EQ(e.kernel->GetActiveMaterialLibraryHandle()->get(), mine.get());
    }
}

}  // namespace
