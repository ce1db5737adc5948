// The script interpreter: files, critical commands, counters, comments, nesting,
// typed `set` and the shell hook.
#include "engine/kernel/kernel.h"
#include "engine/startup/script.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Oxel::Kernel;

class RecordingLog : public x::Log {
public:
    Log& write(const char* text) override {
        text_ += text;
        return *this;
    }
    std::string text_;
};

class Script : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = scratch_root() + "/oxel-script-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
        log_ = x::iconnector<RecordingLog>::owning(new RecordingLog);
        kernel_.GetLogHandle() = log_;
    }
    void TearDown() override {
        for (const std::string& f : files_) std::remove(f.c_str());
        rmdir(dir_.c_str());
    }
    // Writes a script and answers its path.
    std::string write(const char* name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        files_.push_back(path);
        return path;
    }
    bool run(const std::string& path, bool execute = true, std::uint32_t* loads = nullptr,
             std::uint32_t* renders = nullptr) {
        return Oxel::ParseScript(x::string(path.c_str()), &kernel_, execute, loads, renders);
    }
    const std::string& logged() const { return log_->text_; }

    std::string dir_;
    std::vector<std::string> files_;
    Kernel kernel_;
    x::iconnector<RecordingLog> log_;
};

TEST_F(Script, MissingAndUnreadableFiles) {
    EXPECT_TRUE(run(dir_ + "/absent.qst"));
    EXPECT_EQ(logged(), "");
    // A directory exists but reads as no script.
    EXPECT_FALSE(run(dir_));
    EXPECT_EQ(logged(), "Can not open file \"" + dir_ + "\"\n");
    EXPECT_TRUE(run(write("empty.qst", "")));
}

TEST_F(Script, SetParsesTypedValues) {
    std::string path = write("set.qst",
                             "SET \"Mip Mapping\" Boolean 0\n"
                             "set \"Mip Mapping\" Colour 1\n"
                             "set \"No Such Thing\" Integer 3\n");
    EXPECT_TRUE(run(path));
    EXPECT_FALSE(kernel_.GetMipMapping());
    EXPECT_EQ(logged(),
              "Failed setting parameter Mip Mapping to type Colour\n"
              "Failed setting parameter No Such Thing to value 3\n");
}

// A number that is not finite is refused where the script holds it, naming the file
// and the line, whatever the parameter would have made of it; a critical one stops
// the script there.
TEST_F(Script, NumbersThatAreNotFiniteAreRefusedWhereTheyStand) {
    const std::string path = write("far.qst",
                                   "// numbers no parameter takes\n"
                                   "set \"Mip Mapping\" Boolean nan\n"
                                   "set \"A/Gain\" Real -inf\n"
                                   "\n"
                                   "set \"A/Gain\" Real 1e39\n"
                                   "set \"A/Colour\" RGB \"1 inf 1\"\n"
                                   "set \"A/Frame\" Transform \"1 0 0 nan 0 1 0 0 0 0 1 0\"\n"
                                   "set \"A/Points\" \"Point3D List\" \"0 0 0 1 -1e40 1\"\n"
                                   "set \"A/Title\" String \"inf nan\"\n"
                                   "critical set \"A/Count\" Integer nan\n"
                                   "set \"Mip Mapping\" Boolean 0\n");
    kernel_.SetMipMapping(true);
    EXPECT_FALSE(run(path));
    const std::string error = "Error: Not a finite number in script \"" + path + "\" line ";
    EXPECT_EQ(logged(), error + "2: \"nan\" for parameter Mip Mapping\n"
                        "Failed setting parameter Mip Mapping to type Boolean\n" +
                        error + "3: \"-inf\" for parameter A/Gain\n"
                        "Failed setting parameter A/Gain to value -inf\n" +
                        error + "5: \"1e39\" for parameter A/Gain\n"
                        "Failed setting parameter A/Gain to type Real\n" +
                        error + "6: \"1 inf 1\" for parameter A/Colour\n"
                        "Failed setting parameter A/Colour to value 1 inf 1\n" +
                        error + "7: \"1 0 0 nan 0 1 0 0 0 0 1 0\" for parameter A/Frame\n"
                        "Failed setting parameter A/Frame to value 1 0 0 nan 0 1 0 0 0 0 1 0\n" +
                        error + "8: \"0 0 0 1 -1e40 1\" for parameter A/Points\n"
                        "Failed setting parameter A/Points to type Point3D List\n"
                        // A text is a text: it reaches the kernel, which has no such parameter.
                        "Failed setting parameter A/Title to value inf nan\n" +
                        error + "10: \"nan\" for parameter A/Count\n"
                        "Failed setting parameter A/Count to type Integer\n");
    // The critical line stopped the script before the last line.
    EXPECT_TRUE(kernel_.GetMipMapping());
}

TEST_F(Script, CriticalStopsOnlyAtTheNextCommand) {
    const char* refused = "message \"./Ray Tracers/Add Nothing\"\n";
    std::string stops = write("stops.qst", std::string("critical ") + refused + "set \"Mip Mapping\" Boolean 0\n");
    EXPECT_FALSE(run(stops));
    EXPECT_TRUE(kernel_.GetMipMapping());  // the rest was not read
    EXPECT_EQ(logged(), "Failed during parsing message \"./Ray Tracers/Add Nothing\"\n");

    log_->text_.clear();
    std::string goes_on = write("goes_on.qst", std::string(refused) + "set \"Mip Mapping\" Boolean 0\n");
    EXPECT_TRUE(run(goes_on));
    EXPECT_FALSE(kernel_.GetMipMapping());
    EXPECT_EQ(logged(), "Failed during parsing message \"./Ray Tracers/Add Nothing\"\n");

    // A comment uses up the critical flag; a word that is no command too.
    std::string comment = write("comment.qst", std::string("critical // a remark\n") + refused + "critical Render " +
                                                   refused + "set \"Mip Mapping\" Boolean 1\n");
    EXPECT_TRUE(run(comment));
    EXPECT_TRUE(kernel_.GetMipMapping());
}

TEST_F(Script, CommentsEndWithTheirLine) {
    kernel_.SetMipMapping(true);
    // A one-word comment line ends at its own line feed: the next line runs.
    EXPECT_TRUE(run(write("c1.qst", "//note\nset \"Mip Mapping\" Boolean 0\n")));
    EXPECT_FALSE(kernel_.GetMipMapping());
    // The rest of a comment line is skipped, commands included.
    EXPECT_TRUE(run(write("c2.qst", "// set \"Mip Mapping\" Boolean 1\n")));
    EXPECT_FALSE(kernel_.GetMipMapping());
}

TEST_F(Script, CountersCountRendersAndLoads) {
    std::string path = write("count.qst",
                             "message Render\n"
                             "message \"Render \"\n"
                             "message render\n"
                             "message \"Load a.xml\"\n"
                             "message \"Merge a.xml 2 2 2 0 0\"\n"
                             "message \"Load b.xml\"\n"
                             "set \"Mip Mapping\" Boolean 0\n");
    std::uint32_t loads = 0, renders = 0;
    EXPECT_TRUE(run(path, false, &loads, &renders));
    EXPECT_EQ(renders, 1u);
    EXPECT_EQ(loads, 2u);
    EXPECT_TRUE(kernel_.GetMipMapping());  // counting runs nothing
    EXPECT_EQ(logged(), "");
}

TEST_F(Script, NestedScripts) {
    write("inner.qst", "set \"Mip Mapping\" Boolean 0\n");
    std::string outer = write("outer.qst", "parse \"" + dir_ + "/inner.qst\"\nparse missing.qst\n");
    EXPECT_TRUE(run(outer));
    EXPECT_FALSE(kernel_.GetMipMapping());
    EXPECT_EQ(logged(), "");

    // A script that parses itself stops at the nesting bound instead of recursing
    // forever: the deepest level reports it; the levels above go on (not critical).
    std::string self = dir_ + "/self.qst";
    write("self.qst", "parse \"" + self + "\"\n");
    log_->text_.clear();
    EXPECT_TRUE(run(self));
    EXPECT_EQ(logged(), "Error: Scripts nested more than 32 deep at \"" + self + "\"\n" +
                            "Failed during parsing file \"" + self + "\"\n");
}

// A script that parses itself twice would run 2^32 times within the nesting bound;
// the whole run reads at most 1024 scripts, each counted here by its "Render".
TEST_F(Script, OneRunReadsABoundedNumberOfScripts) {
    std::string twice = dir_ + "/twice.qst";
    write("twice.qst", "message Render\nparse \"" + twice + "\"\nparse \"" + twice + "\"\n");
    std::uint32_t renders = 0;
    EXPECT_TRUE(run(twice, false, nullptr, &renders));
    EXPECT_EQ(renders, Oxel::MaxScriptsPerRun);
    const std::string bound = "Error: More than 1024 scripts parsed in one run at \"" + twice + "\"\n";
    EXPECT_NE(logged().find(bound), std::string::npos);

    // The count starts again with every run.
    renders = 0;
    EXPECT_TRUE(run(twice, false, nullptr, &renders));
    EXPECT_EQ(renders, Oxel::MaxScriptsPerRun);
}

std::string shell_seen;
bool fake_shell(const char* command) {
    shell_seen += command;
    shell_seen += ";";
    return std::string(command) != "false";
}

TEST_F(Script, ShellRunsOnlyWhenExecuting) {
    std::string path = write("shell.qst", "shell \"echo hi\"\nshell false\n");
    Oxel::ShellHook = fake_shell;
    shell_seen.clear();
    EXPECT_TRUE(run(path, false));
    EXPECT_EQ(shell_seen, "");
    EXPECT_TRUE(run(path, true));
    Oxel::ShellHook = nullptr;
    EXPECT_EQ(shell_seen, "echo hi;false;");
    EXPECT_EQ(logged(), "Failed executing shell command false\n");
}

TEST_F(Script, PluginThatCannotBeLoaded) {
    std::string path = write("plugin.qst", "PLUGIN \"" + dir_ + "/missing.so\"\nset \"Mip Mapping\" Boolean 0\n");
    EXPECT_TRUE(run(path));
    EXPECT_EQ(logged(), "Module \"" + dir_ + "/missing.so\", Failed\n");
    EXPECT_FALSE(kernel_.GetLinkerHandle().empty());  // the script gave the kernel a registry
    std::string critical = write("plugin2.qst", "critical plugin nowhere.so set \"Mip Mapping\" Boolean 1\n");
    EXPECT_FALSE(run(critical));
    EXPECT_FALSE(kernel_.GetMipMapping());
}

}  // namespace
