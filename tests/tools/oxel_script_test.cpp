// oxel-script as a process: it runs a script and prints back what it set.
#include "scratch_folder.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The tool is built beside the test programs.
std::string tool() {
    // readlink reads the link to the running test program. It writes no terminating null, so the
    // string below is built from the returned length, and a result of 0 or -1 leads to the bare
    // name, which the shell in run() then looks up on PATH.
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "oxel-script";
    std::string path(self, static_cast<std::size_t>(n));
    // Keeps everything up to and including the last slash: "/build/bin/some_test" has it at index
    // 10, so 11 characters stay and the result is "/build/bin/oxel-script".
    return path.substr(0, path.rfind('/') + 1) + "oxel-script";
}

// What a finished run left behind. A status of -1 means that no exit code was obtained: the
// process could not be started, or a signal ended it.
struct Outcome {
    std::string out;
    int status = -1;
};

// Runs the tool in an empty working directory, so that no initialisation script
// of the developer's is picked up.
Outcome run(const std::string& dir, const std::string& arguments) {
    Outcome r;
    // The folder and the tool are quoted here, but the arguments reach the shell as they stand, so
    // a caller puts its own quotes around a path with spaces. popen captures standard output only;
    // text on standard error never appears in Outcome::out.
    std::string command = "cd '" + dir + "' && '" + tool() + "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, got);
    // The pipe has been read to its end before this wait, so a tool with much output cannot block
    // on a full pipe. The status is the shell's, which passes on the tool's exit code; if the cd
    // fails, the && keeps the tool from running and the status is not 0.
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Gives each test a new folder of its own, which serves both as the place for its scripts and as
// the working directory of the tool.
class OxelScript : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so it needs a writable string, and dir_ takes the
        // name only once the folder exists.
        std::string pattern = scratch_root() + "/oxel-script-tool-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        dir_ = pattern;
        // A fatal failure in SetUp skips the test body, so a tool that was not built is reported
        // here by its path and not as a puzzling exit status later.
        ASSERT_EQ(access(tool().c_str(), X_OK), 0) << tool();
    }
    void TearDown() override {
        // A test writes only some of these files. Removing one that is absent merely fails, and
        // the result is not looked at.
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
    // The second case names the working directory itself, which exists but is no file.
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
        // The whole output is compared, not just its end, so a banner or log line before the error
        // would fail the test.
        EXPECT_EQ(r.out, c.line);
    }
}

TEST_F(OxelScript, PrintsBackWhatTheScriptSet) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it. The other scripts are written the same way.
    std::ofstream(dir_ + "/set.qst") << "set \"Mip Mapping\" Boolean 0\n"
                                        "message \"./Libraries/Add Material Librarian\"\n";
    // The third name is unknown on purpose: it must give a line of its own and still leave the
    // exit status at 0.
    Outcome r = run(dir_, "set.qst --get \"Mip Mapping\" --get ./Libraries/Active --get Nothing");
    EXPECT_EQ(r.status, 0) << r.out;
    // The banner and the log came first, on standard output.
    EXPECT_EQ(r.out.rfind("------- QUARIMOND 2008 TARN EDITION -------\n", 0), 0u) << r.out;
    std::string tail = "Mip Mapping = 0\n./Libraries/Active = Material Librarian\nNothing: no such parameter\n";
    // The sizes are unsigned: with an output shorter than the tail, the subtraction below would
    // wrap and substr would throw, so this check must be fatal and come first.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

TEST_F(OxelScript, ExitStatusOfAStoppedScript) {
    std::ofstream(dir_ + "/stop.qst") << "critical message \"./Ray Tracers/Add Nothing\"\n";
    Outcome r = run(dir_, "stop.qst");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Failed during parsing message \"./Ray Tracers/Add Nothing\"\n"), std::string::npos);
    // Status 2 is for a wrong command line, here no script at all and then a --get without a name,
    // while 1 above is for a script that stopped.
    EXPECT_EQ(run(dir_, "").status, 2);
    EXPECT_EQ(run(dir_, "stop.qst --get").status, 2);
}

// A scene that cannot be saved says why, in an Error line naming the file, before the
// line of the message that failed; the old file stays.
TEST_F(OxelScript, AFailedSaveSaysWhy) {
    ::mkdir((dir_ + "/taken.xml").c_str(), 0777);
    // The target of the save is a folder, so opening it for writing fails even for root, whom
    // missing write permission would not stop.
    std::ofstream(dir_ + "/save.qst") << "message \"Save " << dir_ << "/taken.xml\"\n";
    Outcome r = run(dir_, "save.qst");
    const std::string why = "Error: Can not write \"" + dir_ + "/taken.xml\": Is a directory\n";
    const std::size_t at = r.out.find(why);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(at, r.out.find("Failed during parsing message \"Save " + dir_ + "/taken.xml\"\n")) << r.out;
    struct stat st;
    // The name must still be a folder: the failed save neither removed it nor put a file in its
    // place.
    EXPECT_TRUE(::stat((dir_ + "/taken.xml").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// The initialisation script may load plug-in code: it is read from the program's
// own folder, never from the working directory.
TEST_F(OxelScript, InitialisationScriptComesFromTheProgramFolder) {
    const std::string program_dir = dir_ + "/program";
    const std::string work_dir = dir_ + "/work";
    ASSERT_EQ(mkdir(program_dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(work_dir.c_str(), 0700), 0);
    // The test runs a copy of the tool, so that the initialisation script can lie beside the copy
    // and not beside the tool that the other tests run.
    const std::string copy = program_dir + "/oxel-script";
    {
        // The block closes both streams before the copy is started: bytes still in the buffer
        // would be missing from it, and Linux refuses to execute a file that is open for writing.
        std::ifstream in(tool(), std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    // A file made by ofstream has no execute permission.
    ASSERT_EQ(chmod(copy.c_str(), 0700), 0);
    // The two initialisation scripts change different things, so the output tells which was read:
    // this one adds the librarian, the one in the working directory would turn Mip Mapping to 0.
    std::ofstream(program_dir + "/Quarimond.ini") << "message \"./Libraries/Add Material Librarian\"\n";
    std::ofstream(work_dir + "/Quarimond.ini") << "set \"Mip Mapping\" Boolean 0\n";
    std::ofstream(work_dir + "/empty.qst") << "// nothing\n";

    // run() would start the tool in the build folder, so the command for the copy is put together
    // here.
    std::string command = "cd '" + work_dir + "' && '" + copy + "' empty.qst --get ./Libraries/Active --get 'Mip Mapping'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    EXPECT_NE(out.find("./Libraries/Active = Material Librarian\n"), std::string::npos) << out;
    // The value 1 shows that the script in the working directory was not read; the librarian above
    // shows that the one beside the program was.
    EXPECT_NE(out.find("Mip Mapping = 1\n"), std::string::npos) << out;

    // rmdir removes only empty folders, so the files go first, then the two subfolders, and
    // TearDown can then remove dir_ itself.
    for (const std::string& f : {copy, program_dir + "/Quarimond.ini", work_dir + "/Quarimond.ini", work_dir + "/empty.qst"})
        std::remove(f.c_str());
    rmdir(program_dir.c_str());
    rmdir(work_dir.c_str());
}

TEST_F(OxelScript, BuildsASceneByPath) {
    // The order matters: each line addresses by name an object that an earlier line added, so the
    // scene comes before its models and lights, and the model before it is made active or
    // disabled.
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
    // The answers come in the order of the --get options. The script adds no camera, hence the
    // Null Camera as the active one.
    std::string tail = "./Scenes/Active = Default Scene\n" + scene + "Models/Active = Default Model\n" + scene +
                       "Lights/Active = Default Light\n" + scene + "Models/Default Model/Enabled = 0\n" + scene +
                       "Cameras/Active = Null Camera\n";
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    // The end of the output would not show an error printed earlier, so the whole of it is
    // searched.
    EXPECT_EQ(r.out.find("Error: "), std::string::npos) << r.out;
}

// A model shows each surface module in turn: the script sets the surface and its
// parameters by path, --get reads them back. A bad index list is refused with an
// "Error: " line and stops a script that asked for it critically.
TEST_F(OxelScript, SurfacesSetAndReadByPath) {
    const std::string model = "./Scenes/Default Scene/Models/Default Model/";
    // This text stops inside an open message, and each case below completes it: "Sphere" and a
    // closing quote give "Null Surface/Set Sphere". From then on the surface is addressed by its
    // new name, no longer as Null Surface.
    const std::string start = "message \"./Scenes/Add Default Scene\"\n"
                              "message \"./Scenes/Default Scene/Models/Add Default Model\"\n"
                              "message \"" + model + "Null Surface/Set ";
    // One surface to try: the rest of the script, the --get options, the exact end of the output
    // and the exit status.
    struct Case {
        std::string script;
        std::string reads;
        // In the square mesh, triangles 0 1 2 and 2 1 3 both lie in the plane z = 0 and both face
        // +z, so smoothing must give all four vertices the normal 0 0 1.
        std::string tail;
        // It is 1 for the critical set with index 7. The script stops there, so the Subdivide
        // after it is not reached, yet the --get is still answered and shows the earlier list 0 1
        // 2.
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
        // Opening the file truncates it, so nothing of the previous case's script remains.
        std::ofstream(dir_ + "/surface.qst") << start << c.script;
        Outcome r = run(dir_, "surface.qst " + c.reads);
        EXPECT_EQ(r.status, c.status) << r.out;
        ASSERT_GE(r.out.size(), c.tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail) << r.out;
        bool refused = c.status == 1;
        // Comparing two truth values checks both directions: the error must appear in the refused
        // case and must not appear in the others.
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
    // The box has its corners numbered x + 2y + 4z, so vertex 5 is (1, 0, 1). The 36 indices make
    // 12 triangles, two for each of the six sides; leaving one out would open the box and let
    // segments miss.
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
    // The module must appear twice in the page, once as the last entry of a list and once as a
    // heading of its own.
    EXPECT_NE(page.find(">Swatch Material</a></ul>\n"), std::string::npos);
    EXPECT_NE(page.find(">Swatch Material</a></h3>\n"), std::string::npos);
    for (const char* line : {"Intersections: 3000 in ", "Positions: 200 in ", "Bitmap lookups: the scene has no bitmap\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    const std::size_t at = r.out.find("Intersections: ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find(" ms, "), std::string::npos) << line;
    // The text ", 3000 hits" has 11 characters. The line starts with "Intersections: ", which is
    // longer, so the subtraction cannot go below zero. The measured time in the middle varies, so
    // only its unit is checked.
    EXPECT_EQ(line.substr(line.size() - 11), ", 3000 hits") << line;

    // Without a scene nothing runs; a wrong count is a wrong command line.
    std::ofstream(dir_ + "/set.qst") << "// nothing\n";
    r = run(dir_, "set.qst --benchmark 10 10 10");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Warning: Active scene is null\nThe benchmarks could not run\n"), std::string::npos) << r.out;
    // A negative count and a missing third count are both refused as command lines; the manual
    // below is a valid request whose file cannot be written, which gives 1.
    EXPECT_EQ(run(dir_, "set.qst --benchmark 10 -1 10").status, 2);
    EXPECT_EQ(run(dir_, "set.qst --benchmark 10 10").status, 2);
    EXPECT_EQ(run(dir_, "set.qst --manual /nonexistent/m.html").status, 1);
}

// The tool as run() runs it, under limits that a runaway would pass (processor
// time; address space, where no sanitizer reserves its shadow memory); with the
// peak resident memory of the tool and whatever it waited for, in kB.
Outcome run_limited(const std::string& dir, const std::string& script, long& peak_kb) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool limit_memory = false;
#else
    const bool limit_memory = true;
#endif
    Outcome r;
    // Worked out before the fork, because the child must not allocate memory; it only reads the
    // finished strings.
    const std::string program = tool();
    int out[2];
    if (pipe(out) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        const rlimit seconds{120 * OXEL_TIME_FACTOR, 120 * OXEL_TIME_FACTOR};
        // 4 << 30 is 4294967296 bytes, or 4 GiB. The cast to rlim_t comes before the shift because
        // the result does not fit in an int.
        const rlimit memory{rlim_t(4) << 30, rlim_t(4) << 30};
        // Passing the processor time ends the tool by a signal, which becomes status -1 below;
        // passing the address space makes its allocations fail instead.
        setrlimit(RLIMIT_CPU, &seconds);
        if (limit_memory) setrlimit(RLIMIT_AS, &memory);
        // _exit leaves at once, without flushing the output buffers copied from the test program
        // or running its exit handlers. 127 is the shell's code for a command that could not be
        // run.
        if (chdir(dir.c_str()) != 0) _exit(127);
        // Unlike run(), this sends standard error into the pipe as well. The original descriptors
        // are closed once they have been duplicated.
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        execl(program.c_str(), program.c_str(), script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must give up its own writing end, or the read below would never see the end of
    // the output and would wait forever.
    close(out[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) r.out.append(buffer, std::size_t(got));
    close(out[0]);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child; getrusage for all children would keep the largest
    // peak of any earlier run. If the fork failed, status stays -1 and peak_kb is not touched.
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        peak_kb = usage.ru_maxrss;
    }
    return r;
}

// The tests' folder (the test data folder's parent, which need not exist).
std::string tests_folder() {
    const std::string data = OXEL_TEST_DATA;
    // Works on the text of the path alone: "/src/tests/data" gives "/src/tests".
    return data.substr(0, data.rfind('/'));
}

// Returns the scene's XML text out of the example, which is a zip archive. An archive or entry
// that cannot be opened gives an empty string, which the caller catches by looking for the
// bitmap's name.
std::string textured_example_scene() {
    int error = 0;
    zip_t* archive = zip_open((tests_folder() + "/../examples/textured.qzx").c_str(), ZIP_RDONLY, &error);
    if (!archive) return std::string();
    std::string text;
    if (zip_file_t* file = zip_fopen(archive, "textured.xml", 0)) {
        char buffer[4096];
        // Signed, because zip_fread returns -1 on an error; the loop ends on that as it does on 0
        // at the end of the entry.
        zip_int64_t got;
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(got));
        zip_fclose(file);
    }
    zip_close(archive);
    return text;
}

// The bitmaps that made the image library spin, take gigabytes or crash (the image
// fuzzer's saved inputs: a byte that chose the extension, then the file), named by
// the textured example: each is refused with one "Error: " line that names it, the
// render goes on without it and its picture is saved, and the run takes no more
// memory than with the bitmap missing.
TEST_F(OxelScript, BitmapsThatUpsetTheImageLibraryAreRefusedAndTheRenderGoesOn) {
    const std::string scene = textured_example_scene();
    // Without this name in the scene the replacement below would change nothing, and no run would
    // ever meet a bad bitmap.
    ASSERT_NE(scene.find("textures/bricks.bmp"), std::string::npos);
    ASSERT_EQ(mkdir((dir_ + "/bad").c_str(), 0700), 0);
    std::ofstream(dir_ + "/bad/render.qst")
        << "message \"Load " << dir_ << "/bad/scene.xml\"\n"
        << "set \"./Scenes/Default Scene/Cameras/Pinhole Camera/Resolution\" String \"32x24\"\n"
        << "message \"Render\"\nmessage \"SaveImage " << dir_ << "/bad/out.png\"\n";
    // Renders the example with every mention of its bitmap replaced by the given name. scene.xml
    // is written anew each time, while render.qst stays the same for all runs.
    auto render_with = [&](const std::string& bitmap, long& peak_kb) {
        std::string text = scene;
        // 19 is the length of "textures/bricks.bmp". The search starts again from the beginning
        // each time, so it ends only because the new name does not contain the old one.
        for (std::size_t at; (at = text.find("textures/bricks.bmp")) != std::string::npos;)
            text.replace(at, 19, bitmap);
        std::ofstream(dir_ + "/bad/scene.xml") << text;
        // Removes the picture of the previous run, so that finding one afterwards proves that this
        // run saved it.
        std::remove((dir_ + "/bad/out.png").c_str());
        return run_limited(dir_ + "/bad", "render.qst", peak_kb);
    };
    // The run with a bitmap that does not exist sets the memory baseline for all the others.
    long missing_kb = 0;
    Outcome missing = render_with("missing.bmp", missing_kb);
    ASSERT_EQ(missing.status, 0) << missing.out;

    const std::string saved = tests_folder() + "/fuzz/crashes/image";
    std::vector<std::string> names;
    if (DIR* d = opendir(saved.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    // An exact count keeps the loop from passing on an empty or unreadable folder. It has to
    // change when an input is added or removed.
    ASSERT_EQ(names.size(), 7u);
    for (const std::string& name : names) {
        std::ifstream in(saved + "/" + name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The part of the name before the first "-" is the extension: a file called "bmp-spin" is
        // written as "bmp-spin.bmp".
        const std::string bitmap = name + "." + name.substr(0, name.find('-'));
        // Drops the leading byte that chose the extension and is no part of the image. substr(1)
        // throws for an empty input, so each saved file needs at least that byte.
        std::ofstream(dir_ + "/bad/" + bitmap, std::ios::binary) << bytes.substr(1);
        long peak_kb = 0;
        Outcome r = render_with(bitmap, peak_kb);
        EXPECT_EQ(r.status, 0) << name << r.out;
        const std::size_t error = r.out.find("Error: ");
        EXPECT_NE(error, std::string::npos) << r.out;
        // Searching on from one past the first hit shows that there is no second error; the next
        // check then requires the full text to start at that same first hit.
        EXPECT_EQ(r.out.find("Error: ", error + 1), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Error: Free Image Support: can not read \"" + dir_ + "/bad/" + bitmap + "\""), error)
            << r.out;
        EXPECT_EQ(access((dir_ + "/bad/out.png").c_str(), F_OK), 0) << name;
        // The limit is 50 MB above the baseline. A difference is used because the tool's own
        // memory varies with the build.
        EXPECT_LT(peak_kb - missing_kb, 50 * 1024) << name << ": " << peak_kb << " kB at the peak, " << missing_kb
                                                   << " kB with the bitmap missing";
    }
    // TearDown's rmdir takes only an empty folder, so this subfolder and all its bitmaps are
    // removed here.
    std::system(("rm -rf '" + dir_ + "/bad'").c_str());
}

}  // namespace
