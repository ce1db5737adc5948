// oxel-script as a process: it runs a script and prints back what it set.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tool is built beside the test programs.
std::string tool() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "oxel-script";
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "oxel-script";
}

struct Outcome {
    std::string out;
    int status = -1;
};

// Runs the tool in an empty working directory, so that no initialisation script
// of the developer's is picked up.
Outcome run(const std::string& dir, const std::string& arguments) {
    Outcome r;
    std::string command = "cd '" + dir + "' && '" + tool() + "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, got);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class OxelScript : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/oxel-script-tool-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(access(tool().c_str(), X_OK), 0) << tool();
    }
    void TearDown() override {
        std::remove((dir_ + "/set.qst").c_str());
        std::remove((dir_ + "/stop.qst").c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(OxelScript, PrintsBackWhatTheScriptSet) {
    std::ofstream(dir_ + "/set.qst") << "set \"Mip Mapping\" Boolean 0\n"
                                        "message \"./Libraries/Add Material Librarian\"\n";
    Outcome r = run(dir_, "set.qst --get \"Mip Mapping\" --get ./Libraries/Active --get Nothing");
    EXPECT_EQ(r.status, 0) << r.out;
    // The banner and the log came first, on standard output.
    EXPECT_EQ(r.out.rfind("------- QUARIMOND 2008 TARN EDITION -------\n", 0), 0u) << r.out;
    std::string tail = "Mip Mapping = 0\n./Libraries/Active = Material Librarian\nNothing: no such parameter\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

TEST_F(OxelScript, ExitStatusOfAStoppedScript) {
    std::ofstream(dir_ + "/stop.qst") << "critical message \"./Ray Tracers/Add Nothing\"\n";
    Outcome r = run(dir_, "stop.qst");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Failed during parsing message \"./Ray Tracers/Add Nothing\"\n"), std::string::npos);
    EXPECT_EQ(run(dir_, "").status, 2);
    EXPECT_EQ(run(dir_, "stop.qst --get").status, 2);
}

}  // namespace
