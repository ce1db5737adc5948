/*
 * Checks the start-up helpers: telling a scene file argument from others, splitting and joining
 * paths, running shell commands, and choosing where recovery and work files go. The path tests
 * compare plain strings, while the recovery and work folder tests create real folders under
 * scratch_root() and delete them at the end. In those two the order of steps matters, because each
 * expectation depends on the files or the TMPDIR value left by the steps before it.
 */
#include "Interface/shell/startup_rules.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

struct ArgumentCase {
    const char* argument;
    bool scene;
};

TEST(StartMode, SceneFileArgumentsSelectBatchMode) {
    // The ending must match in lower case at the very end of the text, dot included: ".xml" alone
    // counts, while "xml", "scene.XML" and "scene.xml.bak" do not.
    const ArgumentCase cases[] = {
        {"a.xml", true},       {"b.qzx", true},  {"c.3ds", true},     {".xml", true},
        {"/x/y/scene.xml", true}, {"scene.XML", false}, {"scene.Qzx", false}, {"xml", false},
        {".xm", false},        {"", false},      {"scene.xml.bak", false}, {"script.qst", false},
    };
    for (const ArgumentCase& c : cases) {
        const char* argv[] = {"quarimond", c.argument, nullptr};
        EXPECT_EQ(IsSceneFileArgument(2, argv), c.scene) << c.argument;
    }
    const char* alone[] = {"quarimond", nullptr};
    EXPECT_FALSE(IsSceneFileArgument(1, alone));
}

TEST(StartMode, PathFolderIsTheTextBeforeTheLastSeparator) {
    // Either separator counts, whichever comes last: "a/b\c" is cut at the backslash and gives
    // "a/b". "/program" gives the same empty text as a bare "program".
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/app/bin/program", "/opt/app/bin"}, {"C:\\app\\program.exe", "C:\\app"},
        {"a/b\\c", "a/b"}, {"program", ""}, {"/program", ""}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(GetPathFolder(c.first).c_str(), c.second) << c.first;
}

TEST(StartMode, LanguageFileLiesBesideTheProgram) {
    x::string folder = GetPathFolder("/opt/app/bin/program");
    EXPECT_STREQ(LanguageFilePath(folder, "Deutsch").c_str(), "/opt/app/bin/Language/Deutsch.txt");
}

TEST(StartMode, ExecutableFolderIsThisProgramsFolder) {
    std::string folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder[0], '/');
    // The test binary must be named tests_Interface, or this lookup fails even with the right
    // folder.
    EXPECT_EQ(access((folder + "/tests_Interface").c_str(), X_OK), 0) << folder;
}

TEST(StartMode, CommandLinePathsBecomeAbsolute) {
    // The argument after -o is taken as a path and joined to the folder; the one after -x in the
    // next case stays as it is.
    const char* batch[] = {"quarimond", "scenes/room.qzx", "-o", "out/picture.png"};
    std::vector<std::string> line = AbsoluteCommandLine(4, batch, "/home/user");
    EXPECT_EQ(line, (std::vector<std::string>{"quarimond", "/home/user/scenes/room.qzx", "-o",
                                              "/home/user/out/picture.png"}));
    const char* absolute[] = {"quarimond", "/data/room.xml", "-x", "picture.png"};
    line = AbsoluteCommandLine(4, absolute, "/home/user/");
    EXPECT_EQ(line, (std::vector<std::string>{"quarimond", "/data/room.xml", "-x", "picture.png"}));
    // An upper-case ending still gets its path made absolute, although it does not select batch
    // mode.
    const char* script[] = {"quarimond", "job.XML"};
    EXPECT_EQ(AbsoluteCommandLine(2, script, "/w")[1], "/w/job.XML");
}

TEST(StartMode, ShellCommandsReportTheirExitStatus) {
    EXPECT_TRUE(RunShellCommand("exit 0"));
    EXPECT_FALSE(RunShellCommand("exit 3"));
    // The shell itself starts here and reports the unknown command through a non-zero status.
    EXPECT_FALSE(RunShellCommand("no-such-command-anywhere 2>/dev/null"));
    EXPECT_FALSE(RunShellCommand(nullptr));
}

TEST(StartMode, RecoveryFilesAreNeverOverwritten) {
    // mkdtemp replaces the six X in place, so it needs this writable string, which then holds the
    // real folder name.
    std::string folder = scratch_root() + "/recoveryXXXXXX";
    ASSERT_TRUE(mkdtemp(&folder[0]));
    std::string base = folder;
    EXPECT_EQ(RecoveryFileName(base), base + "/recovered.xml");
    std::ofstream(base + "/recovered.xml") << "first";
    EXPECT_EQ(RecoveryFileName(base), base + "/recovered-1.xml");
    std::ofstream(base + "/recovered-1.xml") << "second";
    EXPECT_EQ(RecoveryFileName(base + "/"), base + "/recovered-2.xml");
    // With recovered-1.xml still present, the freed plain name is offered again: the first unused
    // name wins, not the highest number plus one.
    std::remove((base + "/recovered.xml").c_str());
    EXPECT_EQ(RecoveryFileName(base), base + "/recovered.xml");
    std::remove((base + "/recovered-1.xml").c_str());
    // rmdir removes only an empty folder, so both files have to be gone by now.
    rmdir(folder.c_str());
}

}  // namespace

TEST(StartMode, WorkFilesGoToTheUsersOwnFolder) {
    std::string pattern = scratch_root() + "/oxel-home-XXXXXX";
    const std::string home = ::mkdtemp(&pattern[0]);
    // The settings folder, made when missing.
    const std::string folder = UserWorkFolder(home.c_str());
    EXPECT_EQ(folder, home + "/.foxrc/Quarimond Rendering System/");
    EXPECT_EQ(::access(folder.c_str(), W_OK), 0);
    EXPECT_EQ(UserWorkFolder(home.c_str()), folder);  // and found again
    // Without a home: the temporary folder, never the program's or the current one.
    const std::string scratch = scratch_root();
    ::setenv("TMPDIR", home.c_str(), 1);
    // TMPDIR is used directly with a slash added, without the settings subfolders.
    EXPECT_EQ(UserWorkFolder(nullptr), home + "/");
    EXPECT_EQ(UserWorkFolder(""), home + "/");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(UserWorkFolder(nullptr), "/tmp/");
    ::setenv("TMPDIR", scratch.c_str(), 1);
    // The settings folders are nested inside, so a recursive delete is needed; the quotes keep a
    // path with spaces in one piece.
    std::system(("rm -rf '" + home + "'").c_str());
}
