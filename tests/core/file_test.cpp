/*
 * Runs path, stream and file operations against real files and checks what they leave on disk. The
 * fixture gives its tests an empty folder, made before the test body and deleted after it; its
 * helpers turn a bare name into a path there, write files with a chosen mode, and read back bytes,
 * permission bits and the number of entries. Where an operation changes files, the result is read
 * through these helpers and not through the code under test. The directory-part cases work on
 * strings alone and need no folder.
 */
#include "core/base/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/token.h"

namespace {

// A fresh folder per test, removed with its files afterwards.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "oxel-file-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer.
        ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
        // The trailing slash lets path() simply append a name.
        dir_ = pattern + "/";
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string path(const char* name) const { return dir_ + name; }
    void write(const char* name, const std::string& bytes, mode_t mode = 0644) const {
        // The temporary stream closes at the end of this statement, so the bytes are written
        // before the mode changes. The umask does not reduce chmod's mode.
        std::ofstream(path(name), std::ios::binary) << bytes;
        ::chmod(path(name).c_str(), mode);
    }
    std::string read(const char* name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    mode_t permissions(const char* name) const {
        struct stat status;
        // The mask drops the file type bits: 0100640 becomes 0640. A path that can't be read by
        // stat gives 0.
        return ::stat(path(name).c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }
    int entries() const {
        int n = 0;
        // Names starting with a dot are not counted, which leaves out "." and "..".
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
            ::closedir(d);
        }
        return n;
    }
    std::string dir_;
};

TEST(DirectoryPart, LastSeparatorOfEitherKind) {
    struct Case {
        const char* path;
        const char* part;
    };
    const Case cases[] = {
        {"D:\\models/scene.xml", "D:\\models/"},
        {"dir\\sub\\file", "dir\\sub\\"},
        {"a/b\\c", "a/b\\"},
        {"/abs/path/", "/abs/path/"},
        {"scene.xml", ""},
        {"/", "/"},
        {"\\", "\\"},
        {"", ""},
    };
    for (const Case& c : cases) {
        x::string part = Oxel::DirectoryPart(x::string(c.path));
        EXPECT_STREQ(part.c_str(), c.part) << c.path;
        EXPECT_EQ(part.length(), std::strlen(c.part)) << c.path;
        // An empty part must have a null buffer, not a pointer to an empty text.
        EXPECT_EQ(part.data() == nullptr, *c.part == 0) << c.path;
    }
    EXPECT_EQ(Oxel::DirectoryPart(x::string()).data(), nullptr);
}

TEST_F(FileTest, OutputStreamTruncatesAtOnce) {
    write("old.txt", "old content");
    {
        // Nothing is written here, so the old content can only vanish through opening the stream.
        Oxel::ofstream out(path("old.txt").c_str());
        EXPECT_TRUE(out.good());
    }
    EXPECT_EQ(read("old.txt"), "");

    {
        Oxel::ofstream out(path("new.txt").c_str());
        out << "line 1\n" << 2.5f << '\n';
        EXPECT_TRUE(out.good());
    }
    EXPECT_EQ(read("new.txt"), "line 1\n2.5\n");

    Oxel::ofstream nowhere(path("missing/file.txt").c_str());
    EXPECT_TRUE(nowhere.fail());
}

TEST_F(FileTest, InputStreamReadsOrFails) {
    write("script.qst", "message \"Load my scene.xml\"\n");
    Oxel::ifstream in(path("script.qst").c_str());
    ASSERT_TRUE(in.good());
    x::string token;
    x::read_token(in, token, '$');
    EXPECT_STREQ(token.c_str(), "message");
    // The returned quote marks a quoted token, whose spaces stay inside it.
    EXPECT_EQ(x::read_token(in, token, '$'), '"');
    EXPECT_STREQ(token.c_str(), "Load my scene.xml");

    Oxel::ifstream missing(path("missing.qst").c_str());
    EXPECT_TRUE(missing.fail());
    EXPECT_EQ(x::read_token(missing, token, 0), 0);
    // The token held text from the earlier read; a failed stream must clear it.
    EXPECT_EQ(token.data(), nullptr);
}

TEST_F(FileTest, OpenFileIsFopen) {
    std::FILE* f = Oxel::OpenFile(path("raw.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite("\0\1\2", 1, 3, f), 3u);
    std::fclose(f);
    // The explicit length is needed because the first byte is zero and would end a C string.
    EXPECT_EQ(read("raw.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(Oxel::OpenFile(path("missing.bin").c_str(), "rb"), nullptr);
}

TEST_F(FileTest, FileExists) {
    write("file", "x");
    EXPECT_TRUE(Oxel::FileExists(path("file").c_str()));
    EXPECT_TRUE(Oxel::FileExists(dir_.c_str()));
    EXPECT_FALSE(Oxel::FileExists(path("missing").c_str()));
    EXPECT_FALSE(Oxel::FileExists(""));
    EXPECT_FALSE(Oxel::FileExists(nullptr));
}

TEST_F(FileTest, MakeDirectoryMakesOneLevel) {
    // The umask belongs to the whole process, so it is fixed for this call and then restored; the
    // expected 0755 no longer depends on who runs the test.
    mode_t previous = ::umask(022);
    EXPECT_TRUE(MakeDirectory(path("sub").c_str()));
    ::umask(previous);
    EXPECT_EQ(permissions("sub"), 0755u);
    EXPECT_FALSE(MakeDirectory(path("sub").c_str()));  // exists already
    EXPECT_FALSE(MakeDirectory(path("a/b").c_str()));  // no parents made
    EXPECT_FALSE(Oxel::FileExists(path("a").c_str()));
    EXPECT_FALSE(MakeDirectory(""));
}

TEST_F(FileTest, CopyFileCopiesBytesAndPermissions) {
    std::string bytes;
    // 7 and 256 share no factor, so the bytes run through all 256 values, zeros and line ends
    // included.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);
    write("source", bytes, 0640);
    EXPECT_TRUE(CopyFile(path("source").c_str(), path("copy").c_str(), false));
    EXPECT_EQ(read("copy"), bytes);
    EXPECT_EQ(permissions("copy"), 0640u);

    write("empty", "", 0600);
    EXPECT_TRUE(CopyFile(path("empty").c_str(), path("empty copy").c_str(), false));
    EXPECT_EQ(read("empty copy"), "");
    // The four are source, copy, empty and empty copy.
    EXPECT_EQ(entries(), 4);  // no temporary file left behind
}

TEST_F(FileTest, CopyFileRefusals) {
    write("source", "new");
    write("target", "old");
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    struct Case {
        std::string from, to;
        bool overwrite;
    };
    const Case refused[] = {
        {path("source"), path("source"), true},   // onto itself
        {path("missing"), path("copy"), true},    // no source
        {path("source"), path("target"), false},  // exists, no overwrite
        {dir_, path("copy"), true},               // a folder is not a file
        {path("pipe"), path("copy"), true},       // a pipe would never end
        {path("source"), path("none/copy"), true},
        {"", path("copy"), true},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(CopyFile(c.from.c_str(), c.to.c_str(), c.overwrite)) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(read("source"), "new");
    EXPECT_EQ(read("target"), "old");
    // Source, target and pipe remain: no refused call may leave a "copy" behind.
    EXPECT_EQ(entries(), 3);

    EXPECT_TRUE(CopyFile(path("source").c_str(), path("target").c_str(), true));
    EXPECT_EQ(read("target"), "new");
}

TEST_F(FileTest, CopyOntoItselfUnderAnotherNameKeepsTheBytes) {
    write("same", "content");
    // The extra "./" makes the two path texts differ while both name one file. Emptying the target
    // before reading the source would lose the content.
    std::string other = dir_ + "./same";
    EXPECT_TRUE(CopyFile(path("same").c_str(), other.c_str(), true));
    EXPECT_EQ(read("same"), "content");
    EXPECT_EQ(entries(), 1);
}

}  // namespace
