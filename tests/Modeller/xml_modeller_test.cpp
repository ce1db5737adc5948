// The XML modeller's files: plain and compressed saving and loading, the input
// window over an archive entry, and the zip helpers.
#include "Modeller/XMLModeller/xml_input_stream.h"
#include "Modeller/zip_archive.h"

#include "xml_doubles.h"
#include "zip_fixture.h"

#include <zip.h>

#include <sys/stat.h>

namespace {

using namespace xml_testing;
using Oxel::Handle;


// The archive's entry names, joined by blanks, and the text of entry 0.
std::string entry_names(const std::string& path, std::string* first = nullptr) {
    // A file that cannot be opened gives "(none)", so a failing test tells it apart from an
    // archive without entries, which gives an empty string.
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
    if (!z) return "(none)";
    std::string names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
        names += (names.empty() ? "" : " ") + std::string(zip_get_name(z, i, 0));
    if (first) {
        // The text is appended to *first, so the caller must pass an empty string. zip_fread
        // returns 0 at the end and a negative number on failure; both end the loop.
        zip_file_t* f = zip_fopen_index(z, 0, 0);
        char buffer[4096];
        zip_int64_t got;
        while (f && (got = zip_fread(f, buffer, sizeof buffer)) > 0) first->append(buffer, static_cast<std::size_t>(got));
        if (f) zip_fclose(f);
    }
    // Nothing was changed, so the archive is discarded rather than closed. The names had to be
    // copied before this, as zip_get_name points into memory the archive owns.
    zip_discard(z);
    return names;
}

Handle small_scene(const char* name) {
    auto* s = new Sample(Oxel::type_scene, "Sample Scene");
    s->SetName(x::string(name));
    s->SetParameter(x::string("Gain"), x::any(0.5f), nullptr);
    return Handle::owning(s);
}

using XmlModeller = XmlTest;

TEST_F(XmlModeller, Identity) {
    EXPECT_STREQ(modeller_.GetModuleName().c_str(), "XML Modeller");
    EXPECT_STREQ(modeller_.GetModuleVersion().c_str(), "1.02");
    EXPECT_STREQ(modeller_.GetName().c_str(), "XML Modeller");
    EXPECT_EQ(modeller_.GetModuleType(), Oxel::type_modeller);
    Oxel::StringList ext = modeller_.GetLoadExtensions();
    ASSERT_EQ(ext.size(), 2u);
    EXPECT_STREQ(ext[0].c_str(), "qzx");
    EXPECT_STREQ(ext[1].c_str(), "xml");
    EXPECT_EQ(modeller_.GetSaveExtensions().size(), 2u);
    // Case does not matter, and nothing need stand before the dot. The refused names show that the
    // dot is needed, as for xml, and that the last extension alone counts, as for a.qzx.bak.
    for (const char* yes : {"a.xml", "a.QZX", "b/c.Xml", ".qzx"}) EXPECT_TRUE(modeller_.CanLoad(x::string(yes))) << yes;
    for (const char* no : {"a.xm", "a.3ds", "xml", "a.qzx.bak"}) EXPECT_FALSE(modeller_.CanSave(x::string(no))) << no;
    // The text starts as "x", so the empty string below shows that GetProgress clears it when
    // nothing is running.
    x::string status("x");
    EXPECT_EQ(modeller_.GetProgress(&status), 0);
    EXPECT_STREQ(status.c_str(), "");
}

TEST_F(XmlModeller, CompressedSaveAndLoad) {
    for (const char* name : {"scene.qzx", "Scene.QZX"}) {
        SCOPED_TRACE(name);
        const std::string path = folder_ / name;
        Handle saved = small_scene("Hall");
        ASSERT_TRUE(modeller_.Save(x::string(path.c_str()), saved));
        // Only the archive is left; it holds NAME.xml, whose comment names the archive.
        EXPECT_EQ(folder_.listing(), name);
        std::string text;
        // Cuts the four characters of the extension. The stem keeps its case: Scene.QZX must hold
        // Scene.xml, with a lower-case extension.
        const std::string stem = std::string(name).substr(0, std::strlen(name) - 4);
        EXPECT_EQ(entry_names(path, &text), stem + ".xml");
        EXPECT_EQ(text.substr(0, text.find('\n')), "<!-- \"" + path + "\" -->");

        // Load fills an object that exists already, and its type must fit the root. PeekRoot below
        // needs no such object and reads the label, name and type alone.
        Handle loaded = Handle::owning(new Sample(Oxel::type_scene, "Sample Scene"));
        ASSERT_TRUE(modeller_.Load(x::string(path.c_str()), loaded)) << log_->text_;
        EXPECT_STREQ(loaded->GetName().c_str(), "Hall");
        x::string label, root_name;
        int type = -1;
        EXPECT_TRUE(modeller_.PeekRoot(x::string(path.c_str()), label, root_name, type));
        EXPECT_STREQ(label.c_str(), "Sample Scene");
        EXPECT_EQ(type, Oxel::type_scene);
        EXPECT_EQ(modeller_.PeekType(x::string(path.c_str())), Oxel::type_scene);
        // Removed so that the listing of the next round shows its own file and nothing else.
        std::remove(path.c_str());
    }
    EXPECT_EQ(log_->text_, "");
}

TEST_F(XmlModeller, SavingReplacesTheOldFileOnlyWhenComplete) {
    for (const char* name : {"a.xml", "a.qzx"}) {
        SCOPED_TRACE(name);
        const std::string path = folder_ / name;
        ASSERT_TRUE(modeller_.Save(x::string(path.c_str()), small_scene("First")));
        ASSERT_TRUE(modeller_.Save(x::string(path.c_str()), small_scene("Second")));
        // The character at index 2 is the first after the dot, so this picks a.qzx. Its second
        // save must replace the entry, not add another.
        if (name[2] == 'q') {
            EXPECT_EQ(entry_names(path), "a.xml");  // one entry, not two
        }
        // Kept as raw bytes, so that the check after the failed save covers the compressed file as
        // well as the plain one.
        const std::string second = read_file(path);
        // A root whose name no quote holds cannot be written: the old file stays.
        EXPECT_FALSE(modeller_.Save(x::string(path.c_str()), small_scene("it's \"odd\"")));
        EXPECT_EQ(read_file(path), second);
        // The failed save must also clear away whatever it had begun to write: the old file is the
        // one thing left in the folder.
        EXPECT_EQ(folder_.listing(), name);
        std::remove(path.c_str());
    }
    // A folder that does not exist: nothing is made.
    EXPECT_FALSE(modeller_.Save(x::string((folder_ / "none/a.qzx").c_str()), small_scene("x")));
    EXPECT_EQ(folder_.listing(), "");
}

TEST_F(XmlModeller, LoadingWhatIsNoSceneFile) {
    Handle target = Handle::owning(new Sample(Oxel::type_scene, "Sample Scene"));
    // Missing: false and silent.
    EXPECT_FALSE(modeller_.Load(x::string((folder_ / "missing.xml").c_str()), target));
    // A folder given as the file is treated like a missing one, with no log line.
    EXPECT_FALSE(modeller_.Load(x::string(folder_.path().c_str()), target));
    EXPECT_EQ(log_->take(), "");
    // Empty, or plain text named as an archive.
    for (const char* name : {"empty.xml", "empty.qzx", "text.qzx"}) {
        // Only text.qzx starts with a t; it gets a Root tag that breaks off. The two others are
        // empty, and all three must end in the same error.
        const std::string path = folder_.write(name, name[0] == 't' ? "<Root Label=\"Sample Scene\"" : "");
        EXPECT_FALSE(modeller_.Load(x::string(path.c_str()), target)) << name;
        EXPECT_EQ(log_->take(), "Error: Early end of file encountered.\n") << name;
        x::string l, n;
        int type = 0;
        // PeekRoot refuses these files without logging: a line from it would spoil the next
        // round's comparison, which expects one error.
        EXPECT_FALSE(modeller_.PeekRoot(x::string(path.c_str()), l, n, type));
    }
    x::string status;
    EXPECT_EQ(modeller_.GetProgress(&status), 0);
    EXPECT_STREQ(status.c_str(), "");
}

// A file whose archive entry is not named like the archive, and that spans windows.
TEST_F(XmlModeller, ArchiveEntryZeroIsReadThroughTheWindow) {
    std::string text = "<Root Label=\"Sample Scene\" Name=\"Big\" Type=\"Scene\">\n";
    text += "<Parameter Name=\"Points\" Type=\"Point3D List\" Value=\"20000\">\n";
    for (int i = 0; i < 20000; ++i) text += "<P xyz=\"" + std::to_string(i) + " 0.5 -1\"/>\n";
    text += "</Parameter>\n</Root>\n";
    // Guards the test itself: with a text shorter than the window, the load would pass without a
    // single refill.
    ASSERT_GT(text.size(), 3 * Oxel::XMLInputStream::window_size);
    const std::string path = folder_ / "big.qzx";
    // Entry 0 is the one that counts, whatever its name. Reading the second entry instead would
    // meet junk and fail.
    make_archive(path, {{"other.xml", text}, {"second.xml", "junk"}});
    // The raw pointer is for looking at points3 later; the handle made from it owns the scene.
    auto* scene = new Sample(Oxel::type_scene, "Sample Scene");
    Handle target = Handle::owning(scene);
    ASSERT_TRUE(modeller_.Load(x::string(path.c_str()), target)) << log_->text_;
    ASSERT_EQ(scene->points3.size(), 20000u);
    EXPECT_EQ(scene->points3[19999].x, 19999);
    EXPECT_EQ(scene->points3[12345].z, -1);
}

TEST(XmlInputStream, WindowRefillsNearItsEndAndTokensCrossIt) {
    Folder folder;
    const std::size_t size = Oxel::XMLInputStream::window_size;
    // Words of 100 bytes, then one long word laid across the first window's end.
    std::string text;
    while (text.size() < size - 3000) text += std::string(99, 'a') + ' ';
    // The text grows by 100 bytes at a time, so this lies 2,901 to 3,000 bytes before the window's
    // end. The 5,000-byte word that follows runs at least 2,000 bytes past it.
    const std::size_t long_at = text.size();
    text += std::string(5000, 'L') + ' ';
    while (text.size() < 3 * size) text += std::string(99, 'b') + ' ';
    const std::string path = folder / "w.qzx";
    make_archive(path, {{"w.xml", text}});

    Oxel::XMLInputStream in;
    in.OpenArchive(path.c_str());
    // One byte of the window stays unused by the text, so a full window holds size - 1 bytes.
    EXPECT_EQ(in.WindowFill(), size - 1);
    EXPECT_TRUE(in.EntryOpen());
    EXPECT_EQ(in.GetTextSizeBound(), text.size());
    x::string token;
    std::size_t read = 0;
    while (read < long_at) {
        ASSERT_TRUE(in.ReadToken(token));
        // The added 1 is the blank after each word. long_at is a multiple of 100, so the loop
        // stops exactly at the long word.
        read += token.length() + 1;
    }
    EXPECT_EQ(in.RefillCount(), 0u);
    // 3,000 bytes ahead is more than the margin: the long word is read through an
    // underflow in its middle, whole.
    ASSERT_TRUE(in.ReadToken(token));
    EXPECT_EQ(token.length(), 5000u);
    EXPECT_EQ(std::string(token.c_str()), std::string(5000, 'L'));
    EXPECT_EQ(in.RefillCount(), 1u);
    // Further reads refill before a primitive once 2,047 bytes or fewer lie ahead.
    unsigned words = 0;
    while (in.ReadToken(token)) {
        ASSERT_EQ(token.length(), 99u);
        EXPECT_LT(in.WindowPosition(), size);
        ++words;
    }
    EXPECT_FALSE(in.EntryOpen());
    // A fill brings at most size - 1 bytes and the text has at least 3 * size, so three fills fall
    // short: the first fill needs three refills or more after it.
    EXPECT_GE(in.RefillCount(), 3u);
    EXPECT_EQ(in.GetReadFraction(), 1);
    // Every byte is accounted for: read covers the words before the long one, 5001 is the long
    // word with its blank, and each later word adds 100. A byte lost or doubled at a refill would
    // break the sum.
    EXPECT_EQ(read + 5001 + 100 * words, text.size());
}

TEST(XmlInputStream, AnEntryOfExactlyAWindowStaysOpenUntilTheFirstRefill) {
    Folder folder;
    const std::size_t size = Oxel::XMLInputStream::window_size;
    // With size - 2 bytes the first fill has room to spare, meets the end and closes the entry.
    // With size - 1 the window is exactly full, and the end is found at the next refill.
    for (std::size_t length : {size - 2, size - 1}) {
        const std::string path = folder / "e.qzx";
        make_archive(path, {{"e.xml", std::string(length, 'x')}});
        Oxel::XMLInputStream in;
        in.OpenArchive(path.c_str());
        EXPECT_EQ(in.EntryOpen(), length == size - 1) << length;
        x::string token;
        ASSERT_TRUE(in.ReadToken(token));
        EXPECT_EQ(token.length(), length);
        EXPECT_FALSE(in.EntryOpen());
    }
}

TEST(ZipArchive, CreateNamesEntriesAndCodesTheFailingFile) {
    Folder folder;
    const std::string a = folder.write("a.txt", "alpha"), b = folder.write("b.txt", "beta");
    const std::string archive = folder / "pack.zip";
    const char* files[] = {a.c_str(), b.c_str()};
    // Without a list of names the entries take the files' base names; the folder part is dropped.
    EXPECT_EQ(Oxel::CreateArchive(2, files, archive.c_str(), nullptr), 0);
    EXPECT_EQ(entry_names(archive), "a.txt b.txt");
    const char* names[] = {"x/first.txt", "second.txt"};
    EXPECT_EQ(Oxel::CreateArchive(2, files, archive.c_str(), names), 0);
    EXPECT_EQ(entry_names(archive), "x/first.txt second.txt");  // replaced whole

    const std::string missing = folder / "missing.txt";
    const char* with_missing[] = {a.c_str(), missing.c_str()};
    // The second file is the missing one, and the code is 6. The first file was good, yet no
    // archive is left behind.
    EXPECT_EQ(Oxel::CreateArchive(2, with_missing, (folder / "new.zip").c_str(), nullptr), 6);
    EXPECT_FALSE(Oxel::FileExists((folder / "new.zip").c_str()));
    // The archive is written when it is closed: a folder that does not exist fails then.
    EXPECT_EQ(Oxel::CreateArchive(1, files, (folder / "none/x.zip").c_str(), nullptr), 3);
}

TEST(ZipArchive, ExtractTakesBaseNamesAndRefusesNamesThatClimb) {
    Folder folder;
    const std::string archive = folder / "lib.zip";
    make_archive(archive, {{"models/", ""}, {"models/a.xml", "A"}, {"lib\\mat.xml", "M"}, {"b.xml", "B"}});
    // The target folder is made first; the test does not rely on ExtractArchive to create it.
    ASSERT_EQ(::mkdir((folder / "out").c_str(), 0777), 0);
    const std::string out = folder / "out/";
    EXPECT_EQ(Oxel::ExtractArchive(archive.c_str(), out.c_str()), 0);
    EXPECT_EQ(read_file(out + "a.xml"), "A");
    EXPECT_EQ(read_file(out + "mat.xml"), "M");
    EXPECT_EQ(read_file(out + "b.xml"), "B");

    struct Case {
        const char* name;
        int code;
    };
    // The bad entry is the second in each archive, hence 6 where it is refused. A backslash parts
    // folders as a slash does, and a drive letter counts as a path from the root. The last name
    // gives 0: it is not refused.
    const Case cases[] = {{"../evil.xml", 6}, {"a/../../evil.xml", 6}, {"/etc/evil.xml", 6},
                          {"..\\evil.xml", 6}, {"C:\\evil.xml", 6},     {"dir/..", 0}};
    for (const Case& c : cases) {
        make_archive(archive, {{"ok.xml", "ok"}, {c.name, "evil"}});
        EXPECT_EQ(Oxel::ExtractArchive(archive.c_str(), out.c_str()), c.code) << c.name;
        // A refused name is not cut down to its base name and written after all.
        EXPECT_FALSE(Oxel::FileExists((out + "evil.xml").c_str())) << c.name;
    }
    // An empty archive (its end record alone), a folder path too long for a file
    // name, and a missing archive.
    folder.write("empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_EQ(Oxel::ExtractArchive((folder / "empty.zip").c_str(), out.c_str()), 0);
    make_archive(archive, {{"e.txt", ""}});
    // The codes tell the causes apart: 2 for a path too long to build, 1 below for an archive that
    // cannot be opened.
    EXPECT_EQ(Oxel::ExtractArchive(archive.c_str(), std::string(1100, 'd').c_str()), 2);
    EXPECT_EQ(Oxel::ExtractArchive((folder / "missing.zip").c_str(), out.c_str()), 1);
}

}  // namespace
