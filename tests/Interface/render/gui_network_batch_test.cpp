// The program in batch mode as a network client whose server goes away mid-render:
// with the setting "Batch Network Wait" small, it ends with status 3 and an "Error: "
// line naming the server, and the picture it saves is what it rendered itself.
#include "gui_app.h"
#include "network/served_render.h"
#include "scratch_folder.h"
#include "time_limits.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

extern char** environ;

namespace {

std::string Folder(const std::string& file) { return file.substr(0, file.rfind('/')); }

std::string Text(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The brightest channel of a picture file; -1 when it can not be read.
int Brightest(const std::string& file) {
    FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(file.c_str()), file.c_str());
    if (!loaded) return -1;
    FIBITMAP* picture = FreeImage_ConvertTo24Bits(loaded);
    FreeImage_Unload(loaded);
    if (!picture) return -1;
    int brightest = 0;
    for (unsigned y = 0; y < FreeImage_GetHeight(picture); ++y)
        for (unsigned x = 0; x < FreeImage_GetWidth(picture); ++x) {
            RGBQUAD c;
            FreeImage_GetPixelColor(picture, x, y, &c);
            brightest = std::max({brightest, int(c.rgbRed), int(c.rgbGreen), int(c.rgbBlue)});
        }
    FreeImage_Unload(picture);
    return brightest;
}

TEST(GuiNetworkBatch, AClientWhoseServerIsKilledEndsWithStatusThree) {
    NEED_DISPLAY();
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home && *home);
    ScratchFolder folder;
    ASSERT_FALSE(folder.path.empty());

    // A server of a 32 x 24 render on a free port of this machine.
    testing_network::ServedRender served(32, 24);
    ASSERT_GT(served.port, 0) << served.error;
    const std::string port = std::to_string(served.port);

    // The box example, lit directly (a pass takes a moment), as a client of it,
    // rendering progressively until it is stopped.
    std::ofstream(folder / "client.qst")
        << "message \"Load " << OXEL_EXAMPLES << "/box.qzx\"\n"
        << "set \"./Scenes/Default Scene/Cameras/Pinhole Camera/Resolution\" String \"32x24\"\n"
        << "set \"./Ray Tracers/Standard Ray Tracer/Rasterization\" String \"Progressive\"\n"
        << "set \"./Ray Tracers/Standard Ray Tracer/Antialiasing\" String \"None\"\n"
        << "set \"./Ray Tracers/Standard Ray Tracer/Max Iterations\" Integer \"1000000\"\n"
        << "set \"./Ray Tracers/Standard Ray Tracer/Image Filename\" String \"\"\n"
        << "set \"./Irradiance Estimators/Diffuse Interreflection/Enabled\" Boolean \"0\"\n"
        << "message \"./Ray Tracers/Add Threaded Ray Tracer\"\n"
        << "set \"./Ray Tracers/Threaded Ray Tracer/Thread #0\" String \"Standard Ray Tracer\"\n"
        << "set \"./Ray Tracers/Threaded Ray Tracer/Network Mode\" String \"Client\"\n"
        << "set \"./Ray Tracers/Threaded Ray Tracer/Host\" String \"127.0.0.1:" << port << "\"\n"
        << "set \"./Ray Tracers/Active\" String \"Threaded Ray Tracer\"\n"
        << "message \"Save " << (folder / "client.xml") << "\"\n";
    const std::string script = Folder(OXEL_QUARIMOND) + "/oxel-script";
    ASSERT_EQ(std::system(("'" + script + "' '" + (folder / "client.qst") + "' >/dev/null 2>&1").c_str()), 0);
    // The settings, in this test's own home: a second without an answer is enough, and
    // the render runs at the normal priority (beside a busy machine one that yields to
    // everything else would wait minutes before its first ping).
    const std::string settings = std::string(home) + "/.foxrc/Quarimond Rendering System";
    ASSERT_EQ(std::system(("mkdir -p '" + settings + "'").c_str()), 0);
    std::ofstream(settings + "/Dev OVE") << "[Settings]\nBatch Network Wait=1\nRender Priority=0\n";

    // The program, under a limit that only ends a hang.
    const std::string log = folder / "batch.log";
    std::string command = "cd '" + folder.path + "' && exec timeout " +
                          std::to_string(300 * testing_time::factor) + " '" + OXEL_QUARIMOND +
                          "' client.xml -o out.png >'" + log + "' 2>&1";
    char shell[] = "/bin/sh", dash_c[] = "-c";
    char* argv[] = {shell, dash_c, command.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ), 0);

    // Mid-render: the client has subscribed and, seconds of rendering later, pinged.
    // Then the server goes as a killed one does: its sockets close and nothing
    // answers on the port.
    bool pinged = false;
    int status = 0;
    bool ended = false;
    testing_time::wait_until(
        [&] {
            const auto clients = served.Clients();
            pinged = !clients.empty() && clients[0].lastSeen > clients[0].subscribed;
            ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
            return pinged || ended;
        },
        std::chrono::seconds(240));
    served.Kill();
    if (!ended) ended = ::waitpid(pid, &status, 0) == pid;
    ASSERT_TRUE(pinged) << Text(log);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << Text(log);
    const std::string said = "Error: The network server 127.0.0.1:" + port + " has not answered for ";
    EXPECT_NE(Text(log).find(said), std::string::npos) << Text(log);
    // Its picture is saved, and it is the render of this machine, not black.
    EXPECT_GT(Brightest(folder / "out.png"), 20) << Text(log);
}

}  // namespace
