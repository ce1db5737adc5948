// The n-k files: where a name is looked up, reading into spectra and RGB, the files
// refused (each at once, with one "Error: " line and no allocation beyond the file's
// own size), and the listing of the installed files. Every test works in a program
// folder of its own.
#include "../allocation_counter.h"
#include "engine/registry/nk_files.h"
#include "engine/registry/process.h"
#include "file_doubles.h"
#include "time_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Spectrum = x::spectrum<float>;

struct TextLog : x::Log {
    std::string text;
    x::Log& write(const char* s) override {
        text += s;
        return *this;
    }
};

class NkFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(program.path().empty());
        // The program directory has no trailing separator.
        directory = program.path().substr(0, program.path().size() - 1);
        Oxel::SetApplicationDirectory(x::string(directory.c_str()));
        Oxel::GlobalLog = x::iconnector<x::Log>::owning(log);
        ASSERT_EQ(::mkdir((program / "n-k").c_str(), 0777), 0);
    }
    void TearDown() override {
        Oxel::SetApplicationDirectory(saved_directory);
        Oxel::GlobalLog = saved_log;
    }

    // Writes a file into the n-k folder.
    std::string install(const std::string& name, const std::string& text) { return program.write("n-k/" + name, text); }

    testing_files::Folder program;
    std::string directory;
    x::string saved_directory = Oxel::GetApplicationDirectory();
    x::iconnector<x::Log> saved_log = Oxel::GlobalLog;
    TextLog* log = new TextLog;
};

float first_n(const std::string& name) {
    Spectrum n, k;
    return Oxel::ReadNkFile(x::string(name.c_str()), n, k) ? n.sample(0) : -1.0f;
}

TEST_F(NkFiles, TheFolderComesFirstThenTheNameAsItStands) {
    EXPECT_EQ(Oxel::NkFolder(), (directory + "/n-k/").c_str());
    install("gold.nk", "4 400 700 2  0.5 2.0  0.4 3.0");
    install("X.NK", "4 400 700 1  1.25 0");
    EXPECT_EQ(first_n("gold.nk"), 0.5f);
    EXPECT_EQ(first_n("X.NK"), 1.25f);  // capitals are not listed but read by name

    // A name outside the folder is read where it points.
    std::string elsewhere = program.write("elsewhere.nk", "2 0.4 0.7 1  1.5 0");
    EXPECT_EQ(first_n(elsewhere), 1.5f);

    // A name present in both places is read from the folder: an absolute name
    // appended to the folder names a file there too.
    ASSERT_EQ(::mkdir((program / "both").c_str(), 0777), 0);
    std::string both = program.write("both/copper.nk", "4 400 700 1  3.0 0");
    ASSERT_EQ(std::system(("mkdir -p '" + program.path() + "n-k/" + program.path() + "both'").c_str()), 0);
    install(program.path() + "both/copper.nk", "4 400 700 1  0.25 0");
    EXPECT_EQ(first_n(both), 0.25f);
    EXPECT_EQ(log->text, "");

    // Without a program directory there is no folder step, never the root's "/n-k/".
    Oxel::SetApplicationDirectory(x::string());
    EXPECT_TRUE(Oxel::NkFolder().empty());
    EXPECT_EQ(first_n(elsewhere), 1.5f);
    EXPECT_TRUE(Oxel::ListNkFolder(Oxel::NkFolder()).empty());
}

// A flat spectrum reduces to the grey of its value (the equal-energy white is RGB 1).
TEST_F(NkFiles, RgbOfTheTwoSpectra) {
    install("flat.nk", "4 380 780 3  2 0.5  2 0.5  2 0.5");
    x::shading_color n(9, 9, 9), k(9, 9, 9);
    ASSERT_TRUE(Oxel::ReadNkFileRgb(x::string("flat.nk"), n, k));
    for (float c : {n.r, n.g, n.b}) EXPECT_NEAR(c, 2.0f, 1e-4f);
    for (float c : {k.r, k.g, k.b}) EXPECT_NEAR(c, 0.5f, 1e-4f);
    // A spectrum with more red than blue is redder than it is blue.
    install("red.nk", "4 380 780 2  0.2 1  1.8 1");
    ASSERT_TRUE(Oxel::ReadNkFileRgb(x::string("red.nk"), n, k));
    EXPECT_GT(n.r, n.b);

    x::shading_color before_n = n, before_k = k;
    EXPECT_FALSE(Oxel::ReadNkFileRgb(x::string("missing.nk"), n, k));
    EXPECT_EQ(n.r, before_n.r);
    EXPECT_EQ(k.b, before_k.b);
}

TEST_F(NkFiles, UnreadableFilesFailAtOnceWithOneErrorLine) {
    ASSERT_EQ(::mkfifo((program / "n-k/pipe.nk").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((program / "n-k/folder.nk").c_str(), 0777), 0);
    install("huge.nk", "4 400 700 4294967295  1 0  1 0");
    install("minus.nk", "4 400 700 -1  1 0  1 0");
    install("short.nk", "4 400 700 3  1 0  1 0  1");
    install("empty.nk", "");
    struct Case {
        std::string name;
        std::string fault;
    } cases[] = {
        {"pipe.nk", "is not a regular file"},
        {"folder.nk", "is not a regular file"},
        {"huge.nk", "has a sample count of 4294967295, more than the 1048576 allowed"},
        {"minus.nk", "has a sample count of 4294967295, more than the 1048576 allowed"},
        {"short.nk", "ends after 2 of 3 pairs"},
        {"empty.nk", "has an incomplete header"},
        {"missing.nk", "can not be opened"},
        {program.path(), "is not a regular file"},
    };
    for (const Case& c : cases) {
        log->text.clear();
        Spectrum n(400, 500, 2), k(400, 500, 2);
        n.fill(3);
        allocations::reset_largest();
        // A reader that waited for the pipe's writer would wait for ever: after the
        // hang limit a writer comes, so that the test ends and says so.
        bool read = true;
        EXPECT_TRUE(testing_time::ends_by_itself([&] { read = Oxel::ReadNkFile(x::string(c.name.c_str()), n, k); },
                                                 [&] {
                                                     const int fd = ::open((program / "n-k/pipe.nk").c_str(),
                                                                           O_WRONLY | O_NONBLOCK);
                                                     if (fd >= 0) ::close(fd);
                                                 }))
            << c.name;
        EXPECT_FALSE(read) << c.name;
        // The files are a few dozen bytes; a trusted count would ask for gigabytes.
        EXPECT_LT(allocations::largest.load(), std::size_t(1024)) << c.name;
        std::string path = c.name[0] == '/' ? c.name : c.name == "missing.nk" ? c.name : program.path() + "n-k/" + c.name;
        EXPECT_EQ(log->text, "Error: N-k file \"" + path + "\" " + c.fault + "\n") << c.name;
        EXPECT_EQ(n.sample_count(), 2u);
        EXPECT_EQ(n.sample(1), 3.0f);
    }
    // An empty name fails silently.
    log->text.clear();
    Spectrum n, k;
    EXPECT_FALSE(Oxel::ReadNkFile(x::string(), n, k));
    EXPECT_EQ(log->text, "");
}

std::vector<std::string> names(const Oxel::ValueList& list) {
    std::vector<std::string> out;
    for (const x::any& v : list) {
        EXPECT_EQ(v.get_type(), x::value_type::string);
        out.push_back(v.get_string().c_str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(NkFiles, ListingTakesNkAndIorFilesOnly) {
    for (const char* name : {"a.nk", "b.ior", "C.NK", "d.IOR", ".hidden.nk", "notes.txt", "e.nk.bak", "nk", "f.iorx"})
        install(name, "4 400 700 1 1 0");
    ASSERT_EQ(::mkdir((program / "n-k/sub.nk").c_str(), 0777), 0);
    ASSERT_EQ(::symlink((program / "n-k/sub.nk").c_str(), (program / "n-k/link.nk").c_str()), 0);
    ASSERT_EQ(::symlink((program / "n-k/a.nk").c_str(), (program / "n-k/alias.ior").c_str()), 0);
    EXPECT_EQ(names(Oxel::ListNkFolder(Oxel::NkFolder())), (std::vector<std::string>{"a.nk", "alias.ior", "b.ior"}));
    EXPECT_TRUE(Oxel::ListNkFolder(x::string((program / "none/").c_str())).empty());
    EXPECT_TRUE(Oxel::ListNkFolder(x::string()).empty());
}

// The process keeps the first listing that found files; an empty one is taken again.
TEST_F(NkFiles, InstalledFilesAreListedOnceFound) {
    ASSERT_EQ(::rmdir((program / "n-k").c_str()), 0);
    EXPECT_TRUE(Oxel::ListNkFiles().empty());
    ASSERT_EQ(::mkdir((program / "n-k").c_str(), 0777), 0);
    EXPECT_TRUE(Oxel::ListNkFiles().empty());
    install("silver.nk", "4 400 700 1 1 0");
    const Oxel::ValueList& found = Oxel::ListNkFiles();
    EXPECT_EQ(names(found), std::vector<std::string>{"silver.nk"});
    install("zinc.ior", "4 400 700 1 1 0");
    EXPECT_EQ(&Oxel::ListNkFiles(), &found);
    EXPECT_EQ(names(Oxel::ListNkFiles()), std::vector<std::string>{"silver.nk"});
}

}  // namespace
