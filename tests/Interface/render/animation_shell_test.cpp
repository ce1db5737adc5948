// The animation shell: the setting's words and the frames' facts reach the program
// as separate arguments, whatever the names hold, and how it ended is logged.
#include "Interface/render/animation_shell.h"
#include "recording_log.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

TEST(AnimationShell, SettingSplitsIntoWords) {
    struct Case {
        const char* setting;
        Words words;
    } cases[] = {
        {"", {}},
        {"  ", {}},
        {"encode", {"encode"}},
        {"  /usr/bin/encode   -q\t5 ", {"/usr/bin/encode", "-q", "5"}},
        {"\"/opt/my tools/encode\" --title \"a b\"", {"/opt/my tools/encode", "--title", "a b"}},
        {"a\"b c\"d", {"ab cd"}},
        {"x \"\" y", {"x", "", "y"}},
        // Nothing else is special: no variables, no substitutions, no separators.
        {"echo $HOME;`id` $(touch x) 'q'", {"echo", "$HOME;`id`", "$(touch", "x)", "'q'"}},
        {"\"unterminated quote", {"unterminated quote"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitShellSetting(c.setting), c.words) << c.setting;
}

// Only an animation that wrote every frame it began runs the shell: a stopped one
// or a failed one (a frame not rendered, or not written) does not.
TEST(AnimationShell, OnlyACompleteAnimationRunsIt) {
    const struct {
        const char* setting;
        bool stopped, failed, runs;
    } rows[] = {
        {"encode", false, false, true},
        {"encode", true, false, false},
        {"encode", false, true, false},
        {"encode", true, true, false},
        {"", false, false, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(AnimationShellDue(r.setting, r.stopped, r.failed), r.runs) << r.setting << r.stopped << r.failed;
}

TEST(AnimationShell, ArgumentsFollowTheSettingsWords) {
    EXPECT_EQ(AnimationShellArguments("encode -q 5", "/work", "/out/frames.png", 6, 5),
              (Words{"encode", "-q", "5", "/work", "/out/frames", "png", "6", "5"}));
    // The frame name rule: a dot in a folder name is no extension.
    EXPECT_EQ(AnimationShellArguments("e", "/w", "/out.d/frames", 51, 25),
              (Words{"e", "/w", "/out.d/frames", "", "51", "25"}));
}

struct Scratch {
    Scratch() : path(new_scratch_folder("oxel-shell")) {}
    ~Scratch() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    // A script that writes each argument on a line of args.txt and exits with the status.
    std::string recorder(int status) const {
        const std::string script = *this / "record.sh";
        std::ofstream out(script);
        out << "#!/bin/sh\n"
            << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << *this / "args.txt" << "'\n"
            << "exit " << status << "\n";
        out.close();
        ::chmod(script.c_str(), 0755);
        return script;
    }
    Words recorded() const {
        std::ifstream in(*this / "args.txt");
        Words lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string path;
};

TEST(AnimationShell, NamesReachTheProgramUnchangedAndTheStatusIsLogged) {
    Scratch scratch;
    const std::string script = scratch.recorder(0);
    // Quotes, a backquote and a command substitution in the folder and the name.
    const std::string folder = scratch / "a\"b`touch pwned`";
    const std::string output = scratch / "$(touch pwned)\"x\"`id`.png";
    RecordingLog log;
    ASSERT_TRUE(StartAnimationShell(
        AnimationShellArguments(("\"" + script + "\" --fps").c_str(), folder, output.c_str(), 6, 5), log));
    WaitForAnimationShells();
    const std::string stem = output.substr(0, output.size() - 4);
    EXPECT_EQ(scratch.recorded(), (Words{"--fps", folder, stem, "png", "6", "5"}));
    EXPECT_FALSE(fs::exists(scratch / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_NE(log.text.find("finished (exit status 0)"), std::string::npos) << log.text;
}

TEST(AnimationShell, FailuresAreLogged) {
    Scratch scratch;
    RecordingLog log;
    ASSERT_TRUE(StartAnimationShell({scratch.recorder(3), "x"}, log));
    WaitForAnimationShells();
    EXPECT_NE(log.text.find("Warning: Animation shell \"" + scratch / "record.sh" + "\" ended with exit status 3\n"),
              std::string::npos)
        << log.text;

    log.text.clear();
    EXPECT_FALSE(StartAnimationShell({scratch / "no-such-program"}, log));
    EXPECT_NE(log.text.find("Error: Can not start the animation shell \"" + scratch / "no-such-program" +
                            "\": No such file or directory\n"),
              std::string::npos)
        << log.text;
    log.text.clear();
    EXPECT_FALSE(StartAnimationShell({}, log));
    EXPECT_FALSE(StartAnimationShell({""}, log));
    EXPECT_NE(log.text.find("Error: The animation shell setting names no program\n"), std::string::npos);
    WaitForAnimationShells();  // nothing left to wait for
}

}  // namespace
