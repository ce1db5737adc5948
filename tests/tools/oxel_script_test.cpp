// oxel-script as a process: it runs a script and prints back what it set.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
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
        std::remove((dir_ + "/scene.qst").c_str());
        std::remove((dir_ + "/surface.qst").c_str());
        std::remove((dir_ + "/box.qst").c_str());
        std::remove((dir_ + "/m.html").c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

// A script file that cannot be read: one "Error: " line naming it, status 1, and
// no engine started.
TEST_F(OxelScript, AScriptThatCannotBeReadIsOneErrorLine) {
    const struct {
        const char* argument;
        const char* line;
    } cases[] = {
        {"missing.qst", "Error: The file does not exist (missing.qst)\n"},
        {".", "Error: The file is a folder (.)\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(dir_, c.argument);
        EXPECT_EQ(r.status, 1) << c.argument;
        EXPECT_EQ(r.out, c.line);
    }
}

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

// The initialisation script may load plug-in code: it is read from the program's
// own folder, never from the working directory.
TEST_F(OxelScript, InitialisationScriptComesFromTheProgramFolder) {
    const std::string program_dir = dir_ + "/program";
    const std::string work_dir = dir_ + "/work";
    ASSERT_EQ(mkdir(program_dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(work_dir.c_str(), 0700), 0);
    const std::string copy = program_dir + "/oxel-script";
    {
        std::ifstream in(tool(), std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(chmod(copy.c_str(), 0700), 0);
    std::ofstream(program_dir + "/Quarimond.ini") << "message \"./Libraries/Add Material Librarian\"\n";
    std::ofstream(work_dir + "/Quarimond.ini") << "set \"Mip Mapping\" Boolean 0\n";
    std::ofstream(work_dir + "/empty.qst") << "// nothing\n";

    std::string command = "cd '" + work_dir + "' && '" + copy + "' empty.qst --get ./Libraries/Active --get 'Mip Mapping'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    EXPECT_NE(out.find("./Libraries/Active = Material Librarian\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Mip Mapping = 1\n"), std::string::npos) << out;

    for (const std::string& f : {copy, program_dir + "/Quarimond.ini", work_dir + "/Quarimond.ini", work_dir + "/empty.qst"})
        std::remove(f.c_str());
    rmdir(program_dir.c_str());
    rmdir(work_dir.c_str());
}

TEST_F(OxelScript, BuildsASceneByPath) {
    std::ofstream(dir_ + "/scene.qst") << "message \"./Scenes/Add Default Scene\"\n"
                                          "message \"./Scenes/Default Scene/Models/Add Model Package\"\n"
                                          "message \"./Scenes/Default Scene/Models/Add Default Model\"\n"
                                          "message \"./Scenes/Default Scene/Lights/Add Default Light\"\n"
                                          "message \"./Scenes/Default Scene/Models/Sort\"\n"
                                          "message \"./Scenes/Default Scene/Models/Default Model/Make Active\"\n"
                                          "set \"./Scenes/Default Scene/Models/Default Model/Enabled\" Boolean 0\n";
    const std::string scene = "./Scenes/Default Scene/";
    Outcome r = run(dir_, "scene.qst --get ./Scenes/Active --get '" + scene + "Models/Active' --get '" + scene +
                              "Lights/Active' --get '" + scene + "Models/Default Model/Enabled' --get '" + scene +
                              "Cameras/Active'");
    EXPECT_EQ(r.status, 0) << r.out;
    std::string tail = "./Scenes/Active = Default Scene\n" + scene + "Models/Active = Default Model\n" + scene +
                       "Lights/Active = Default Light\n" + scene + "Models/Default Model/Enabled = 0\n" + scene +
                       "Cameras/Active = Null Camera\n";
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_EQ(r.out.find("Error: "), std::string::npos) << r.out;
}

// A model shows each surface module in turn: the script sets the surface and its
// parameters by path, --get reads them back. A bad index list is refused with an
// "Error: " line and stops a script that asked for it critically.
TEST_F(OxelScript, SurfacesSetAndReadByPath) {
    const std::string model = "./Scenes/Default Scene/Models/Default Model/";
    const std::string start = "message \"./Scenes/Add Default Scene\"\n"
                              "message \"./Scenes/Default Scene/Models/Add Default Model\"\n"
                              "message \"" + model + "Null Surface/Set ";
    struct Case {
        std::string script;
        std::string reads;
        std::string tail;
        int status;
    } cases[] = {
        {"Sphere\"\nset \"" + model + "Sphere/Radius\" Integer 3\n", "--get '" + model + "Sphere/Radius'",
         model + "Sphere/Radius = 3\n", 0},
        {"Plane\"\n", "--get '" + model + "Plane/Radius' --get '" + model + "Null Surface/Radius'",
         model + "Plane/Radius: no such parameter\n" + model + "Null Surface/Radius: no such parameter\n", 0},
        {"Triangular Mesh\"\n"
         "set \"" + model + "Triangular Mesh/Vertex List\" \"Point3D List\" \"0 0 0 1 0 0 0 1 0 1 1 0\"\n"
         "set \"" + model + "Triangular Mesh/Index List\" \"Triangle Index List\" \"0 1 2 2 1 3\"\n"
         "message \"" + model + "Triangular Mesh/Smoothing/Smooth\"\n"
         "set \"" + model + "Triangular Mesh/AA Tolerance\" Real 20\n",
         "--get '" + model + "Triangular Mesh/Vertex List' --get '" + model + "Triangular Mesh/Index List' --get '" +
             model + "Triangular Mesh/Normal List' --get '" + model + "Triangular Mesh/Smooth' --get '" + model +
             "Triangular Mesh/AA Tolerance'",
         model + "Triangular Mesh/Vertex List = 0 0 0 1 0 0 0 1 0 1 1 0\n" + model +
             "Triangular Mesh/Index List = 0 1 2 2 1 3\n" + model +
             "Triangular Mesh/Normal List = 0 0 1 0 0 1 0 0 1 0 0 1\n" + model + "Triangular Mesh/Smooth = 1\n" +
             model + "Triangular Mesh/AA Tolerance = 20\n",
         0},
        {"Triangular Mesh\"\n"
         "set \"" + model + "Triangular Mesh/Vertex List\" \"Point3D List\" \"0 0 0 1 0 0 0 1 0\"\n"
         "set \"" + model + "Triangular Mesh/Index List\" \"Triangle Index List\" \"0 1 2\"\n"
         "critical set \"" + model + "Triangular Mesh/Index List\" \"Triangle Index List\" \"0 1 7\"\n"
         "message \"" + model + "Triangular Mesh/Subdivide\"\n",
         "--get '" + model + "Triangular Mesh/Index List'", model + "Triangular Mesh/Index List = 0 1 2\n", 1},
    };
    for (const Case& c : cases) {
        std::ofstream(dir_ + "/surface.qst") << start << c.script;
        Outcome r = run(dir_, "surface.qst " + c.reads);
        EXPECT_EQ(r.status, c.status) << r.out;
        ASSERT_GE(r.out.size(), c.tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << r.out;
        bool refused = c.status == 1;
        EXPECT_EQ(r.out.find("Error: Triangular mesh index 7 lies beyond the vertex list of 3 vertices\n") !=
                      std::string::npos,
                  refused)
            << r.out;
        if (!refused) {
            EXPECT_EQ(r.out.find("Fail"), std::string::npos) << r.out;
        }
    }
}

// After the script: the manual lists the plug-in module the script loaded, and the
// benchmarks run on the box it built (every segment inside a closed box hits).
TEST_F(OxelScript, ManualAndBenchmarksAfterTheScript) {
    const std::string bin = tool().substr(0, tool().rfind('/'));
    const std::string plugin = bin + "/../test-plugins/oxel_test_material.so";
    ASSERT_EQ(access(plugin.c_str(), R_OK), 0) << plugin;
    const std::string model = "./Scenes/Default Scene/Models/Default Model/";
    std::ofstream(dir_ + "/box.qst")
        << "plugin \"" << plugin << "\"\n"
        << "message \"./Scenes/Add Default Scene\"\n"
           "message \"./Scenes/Default Scene/Models/Add Default Model\"\n"
           "message \"" << model << "Null Surface/Set Triangular Mesh\"\n"
           "set \"" << model << "Triangular Mesh/Vertex List\" \"Point3D List\" \"0 0 0 1 0 0 0 1 0 1 1 0 0 0 1 1 0 1 0 1 1 1 1 1\"\n"
           "set \"" << model << "Triangular Mesh/Index List\" \"Triangle Index List\" "
           "\"0 2 3 0 3 1 4 5 7 4 7 6 0 1 5 0 5 4 2 6 7 2 7 3 0 4 6 0 6 2 1 3 7 1 7 5\"\n";
    Outcome r = run(dir_, "box.qst --manual m.html --benchmark 3000 200 10");
    EXPECT_EQ(r.status, 0) << r.out;
    std::ifstream in(dir_ + "/m.html");
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(page.find(">Swatch Material</a></ul>\n"), std::string::npos);
    EXPECT_NE(page.find(">Swatch Material</a></h3>\n"), std::string::npos);
    for (const char* line : {"Intersections: 3000 in ", "Positions: 200 in ", "Bitmap lookups: the scene has no bitmap\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    const std::size_t at = r.out.find("Intersections: ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find(" ms, "), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 11), ", 3000 hits") << line;

    // Without a scene nothing runs; a wrong count is a wrong command line.
    std::ofstream(dir_ + "/set.qst") << "// nothing\n";
    r = run(dir_, "set.qst --benchmark 10 10 10");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Warning: Active scene is null\nThe benchmarks could not run\n"), std::string::npos) << r.out;
    EXPECT_EQ(run(dir_, "set.qst --benchmark 10 -1 10").status, 2);
    EXPECT_EQ(run(dir_, "set.qst --benchmark 10 10").status, 2);
    EXPECT_EQ(run(dir_, "set.qst --manual /nonexistent/m.html").status, 1);
}

}  // namespace
