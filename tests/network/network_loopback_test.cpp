// Renders shared by separate processes over loopback, against the same render on one
// machine with as many threads.
#include "network_peer.h"

#include "engine/system/platform.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

using testing_network::Peer;

// A port free now: bound to 0, read, let go.
int FreePort() {
    Socket s;
    if (!s.Listen(0, "127.0.0.1")) return 0;
    return s.LocalPort();
}

// A network key of this test's own, which its peers inherit, for the test's length.
// Several suites run at once on one machine, and a port one test picked and let go
// can be another's next: a client of the other test that reached this test's server
// (or the reverse) is then refused instead of adding its picture to the wrong render.
struct OwnNetworkKey {
    OwnNetworkKey() {
        const std::string key = "loopback test " + std::to_string(::getpid());
        ::setenv("QUARIMOND_NETWORK_KEY", key.c_str(), 1);
    }
    ~OwnNetworkKey() { ::unsetenv("QUARIMOND_NETWORK_KEY"); }
};

std::string TempFolder() {
    std::string pattern = scratch_root() + "/oxel-network-XXXXXX";
    const char* made = ::mkdtemp(&pattern[0]);
    return made ? made : "";
}

TEST(NetworkLoopback, ServerAndTwoClientsRenderTheImageOfSixThreads) {
    const OwnNetworkKey key;
    const int k = 3;
    const std::string folder = TempFolder();
    ASSERT_FALSE(folder.empty());
    const int port = FreePort();
    ASSERT_GT(port, 0);
    const std::string served = folder + "/served.bin", local = folder + "/local.bin";
    const auto start = std::chrono::steady_clock::now();
    Peer server({"image-server", std::to_string(port), std::to_string(k), served}, 240);
    Peer first({"image-client", std::to_string(port), std::to_string(k)}, 240);
    Peer second({"image-client", std::to_string(port), std::to_string(k)}, 240);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(server.Wait(), 0);
    const double networked = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto local_start = std::chrono::steady_clock::now();
    Peer alone({"image-local", "6", std::to_string(k), local}, 240);
    ASSERT_EQ(alone.Wait(), 0);
    const double one_machine = std::chrono::duration<double>(std::chrono::steady_clock::now() - local_start).count();
    std::printf("loopback render %.2f s, one machine %.2f s\n", networked, one_machine);

    std::ifstream a(served, std::ios::binary), b(local, std::ios::binary);
    std::uint32_t wa, ha, wb, hb;
    std::vector<x::rgbf> pa, pb;
    ASSERT_TRUE(testing_network::ReadImage(a, wa, ha, pa));
    ASSERT_TRUE(testing_network::ReadImage(b, wb, hb, pb));
    ASSERT_EQ(wa, 24u);
    ASSERT_EQ(ha, 18u);
    ASSERT_EQ(wb, wa);
    ASSERT_EQ(hb, ha);
    double brightest = 0;
    for (std::size_t i = 0; i < pa.size(); ++i) {
        const float x[3] = {pa[i].r, pa[i].g, pa[i].b}, y[3] = {pb[i].r, pb[i].g, pb[i].b};
        for (int c = 0; c < 3; ++c) {
            // Same samples (the seeds follow the thread positions), summed in another order.
            ASSERT_NEAR(x[c], y[c], 1e-5 * std::fabs(y[c]) + 1e-7) << i << " " << c;
            brightest = std::fmax(brightest, y[c]);
        }
    }
    EXPECT_GT(brightest, 0.2);
    // Two records, each a third of the weight: 2k of 6k.
    std::uint32_t n = 0;
    ASSERT_TRUE(a.read(reinterpret_cast<char*>(&n), sizeof n));
    ASSERT_EQ(n, 2u);
    for (std::uint32_t i = 0; i < n; ++i) {
        double record[3];
        ASSERT_TRUE(a.read(reinterpret_cast<char*>(record), sizeof record));
        EXPECT_EQ(record[0], 2.0 * k) << "weight received from client " << i;
        EXPECT_EQ(record[1], 1.0 / 3.0) << "share of client " << i;
        EXPECT_EQ(record[2], 2.0);
    }
    std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace

namespace {

std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Text(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(NetworkLoopback, AServerAndAClientShareTheSelectedFramesOfAnAnimation) {
    const OwnNetworkKey key;
    const std::string served = TempFolder(), rendered = TempFolder();
    const int port = FreePort();
    ASSERT_GT(port, 0);
    // The client first: it subscribes as soon as the server listens.
    Peer client({"batch", "client", std::to_string(port), rendered}, 240);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Peer server({"batch", "server", std::to_string(port), served}, 240);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_EQ(Files(served), (std::vector<std::string>{"log.txt", "output_0003.png", "output_0004.png",
                                                         "output_0005.png", "output_0006.png", "output_0007.png",
                                                         "output_0008.png", "output_0015.png"}));
    // The client's frames went once acknowledged.
    EXPECT_EQ(Files(rendered), std::vector<std::string>{"log.txt"});
    const std::string server_log = Text(served + "/log.txt"), client_log = Text(rendered + "/log.txt");
    EXPECT_NE(server_log.find("Starting batch/animation rendering of 7 frames in total (25 f/sec)\n"), std::string::npos)
        << server_log;
    // Every frame rendered by exactly one machine; the client's ones are those uploaded.
    const int by_server = Count(server_log, "Finished in "), by_client = Count(client_log, "Finished in ");
    EXPECT_EQ(by_server + by_client, 7) << server_log << client_log;
    EXPECT_GE(by_client, 1) << client_log;
    EXPECT_NE(server_log.find("uploaded " + std::to_string(by_client) + "\n"), std::string::npos) << server_log;
    EXPECT_EQ(Count(server_log + client_log, "Error"), 0) << server_log << client_log;
    std::system(("rm -rf '" + served + "' '" + rendered + "'").c_str());
}

TEST(NetworkLoopback, AStopOnTheServerEndsBothMachines) {
    const OwnNetworkKey key;
    const std::string served = TempFolder(), rendered = TempFolder();
    const int port = FreePort();
    ASSERT_GT(port, 0);
    Peer client({"batch", "client", std::to_string(port), rendered}, 240);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    // All 51 frames; the server stops itself after 2 seconds.
    Peer server({"batch", "stopped-server", std::to_string(port), served}, 240);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(client.Wait(), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 12.0);
    // Frames are whole or absent: no temporary file is left behind.
    for (const std::string& name : Files(served))
        EXPECT_TRUE(name == "log.txt" || (name.size() == 15 && name.compare(11, 4, ".png") == 0)) << name;
    std::system(("rm -rf '" + served + "' '" + rendered + "'").c_str());
}

}  // namespace
