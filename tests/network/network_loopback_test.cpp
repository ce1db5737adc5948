// Renders shared by separate processes over loopback, against the same render on one
// machine with as many threads.
#include "network_peer.h"

#include "served_render.h"

#include "engine/system/platform.h"
#include "scratch_folder.h"
#include "time_limits.h"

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
#include <memory>
#include <mutex>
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
    Peer server({"image-server", std::to_string(port), std::to_string(k), served}, 240);
    Peer first({"image-client", std::to_string(port), std::to_string(k)}, 240);
    Peer second({"image-client", std::to_string(port), std::to_string(k)}, 240);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(server.Wait(), 0);
    Peer alone({"image-local", "6", std::to_string(k), local}, 240);
    ASSERT_EQ(alone.Wait(), 0);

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
    // All 51 frames; the server stops itself once the client has subscribed, and
    // both end.
    Peer server({"batch", "stopped-server", std::to_string(port), served}, 240);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(client.Wait(), 0);
    // Frames are whole or absent: no temporary file is left behind.
    for (const std::string& name : Files(served))
        EXPECT_TRUE(name == "log.txt" || (name.size() == 15 && name.compare(11, 4, ".png") == 0)) << name;
    std::system(("rm -rf '" + served + "' '" + rendered + "'").c_str());
}

}  // namespace

namespace {

namespace net = Oxel::network;

// A peer that takes the server's nonce and then sends a subscription a byte at a
// time, each when the test says so, the connection kept open between.
struct Trickler {
    Socket socket;
    unsigned char bytes[net::header_size] = {};
    std::size_t sent = 0;
    bool open(unsigned short port) {
        socket.SetWaitLimit(60000);
        net::Header request;
        request.type = net::subscribe;
        request.value = 1;
        request.Encode(bytes);
        unsigned char nonce[net::nonce_size];
        std::size_t moved = 0;
        return socket.Connect("127.0.0.1", port) && socket.ReadAll(nonce, sizeof nonce, &moved, 0);
    }
    // The next byte; whether the connection was still open (the server said nothing
    // and closed nothing) and took it.
    bool trickle() {
        char answer;
        return sent < sizeof bytes && socket.ReceiveNow(&answer, 1) == 0 && socket.SendNow(bytes + sent++, 1) == 1;
    }
};

// A signed image of the render's size, every value the same, as a client sends it;
// whether the server acknowledged it.
bool SendImage(const std::string& key, unsigned short port, std::uint32_t id, std::uint32_t sequence, double weight,
               float value, std::uint32_t width, std::uint32_t height) {
    net::Exchange exchange(key, 10000);
    net::Header request, reply;
    request.type = net::image;
    request.SetWeight(weight);
    std::vector<float> pixels(std::size_t(width) * height * 3, value);
    const std::uint32_t size[2] = {width, height};
    return exchange.Open("127.0.0.1", port) && exchange.SendHeader(request) && exchange.SendSender(id, sequence) &&
           exchange.SendHeadCode() && exchange.Send(size, sizeof size) &&
           exchange.Send(pixels.data(), pixels.size() * sizeof(float)) && exchange.Finish() &&
           exchange.ReadReply(reply) && reply.type == net::image && reply.value == sequence;
}

bool Finite(const x::float_image& image) {
    for (std::uint32_t y = 0; y < image.rows(); ++y)
        for (std::uint32_t x = 0; x < image.columns(); ++x) {
            const x::rgbf& p = image.at(x, y);
            if (!std::isfinite(p.r) || !std::isfinite(p.g) || !std::isfinite(p.b)) return false;
        }
    return std::isfinite(image.weight);
}

// The server of a render, serving beside 50 connections that say nothing and 5 that
// trickle: an honest client's subscription is answered while every one of them is
// still open, and its render arrives whole (the same samples as the render on one
// machine with its threads). Its own picture is its render too. Then two images that
// would make the sums infinite, the pixels and the weights, are refused and the
// server's picture stays finite. (The server's silence limit is minutes here, so that
// the idle connections stay open however slowly the machine runs; how soon the
// subscription is answered is measured in bench/network_crowd.)
TEST(NetworkLoopback, AnHonestClientIsServedBesideFiftyIdleAndFiveTricklingConnections) {
    const OwnNetworkKey own_key;
    const std::string key = net::LoadNetworkKey();
    const int k = 3;
    testing_modules::LockedTextLog refusals;
    net::NetworkServer::Settings settings;
    settings.key = key;
    settings.silenceMs = 600000;
    settings.log = &refusals;
    testing_network::ServedRender served(24, 18, settings);
    ASSERT_GT(served.port, 0) << served.error;
    const unsigned short port = served.port;

    // Each idle connection has taken the server's nonce: the server holds all of them.
    std::vector<std::unique_ptr<Socket>> idle;
    for (int i = 0; i < 50; ++i) {
        idle.push_back(std::make_unique<Socket>());
        Socket& s = *idle.back();
        s.SetWaitLimit(60000);
        unsigned char nonce[net::nonce_size];
        std::size_t moved = 0;
        ASSERT_TRUE(s.Connect("127.0.0.1", port) && s.ReadAll(nonce, sizeof nonce, &moved, 0)) << i;
    }
    std::vector<std::unique_ptr<Trickler>> tricklers;
    for (int i = 0; i < 5; ++i) {
        tricklers.push_back(std::make_unique<Trickler>());
        ASSERT_TRUE(tricklers.back()->open(port)) << i;
        ASSERT_TRUE(tricklers.back()->trickle()) << i;
    }
    // A byte more from each trickler at every step of the honest client's render.
    auto trickle = [&] {
        int open = 0;
        for (auto& t : tricklers) open += t->trickle();
        return open;
    };

    testing_modules::Engine engine;
    ASSERT_TRUE(testing_network::BuildImageScene(engine, k));
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(engine.kernel.ConfigureThreadedRayTracer(2, true, port, x::string(host.c_str()), -1));
    x::float_image own;
    bool rendered = false;
    std::thread client([&] { rendered = engine.kernel.Render(own); });
    const bool answered = testing_time::wait_until([&] { return !served.Clients().empty(); });
    // At the answer, every idle and trickling connection is still open.
    int open = 0;
    for (auto& s : idle) {
        char byte;
        open += s->ReceiveNow(&byte, 1) == 0;
    }
    const int trickling = trickle();
    client.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(open, 50);
    EXPECT_EQ(trickling, 5);
    EXPECT_TRUE(rendered);
    EXPECT_EQ(trickle(), 5);  // and still when the render is whole
    // It says it is done after its last image, which the server acknowledged.
    EXPECT_TRUE(testing_time::wait_until([&] { return served.Clients().at(0).state == 2; }));
    const std::vector<net::NetworkClient> table = served.Clients();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].threads, 2u);
    EXPECT_EQ(table[0].totalWeight, 2.0 * k);

    // The same render on this machine alone: the same thread positions, so the same samples.
    x::float_image local;
    {
        testing_modules::Engine alone;
        ASSERT_TRUE(testing_network::BuildImageScene(alone, k));
        ASSERT_TRUE(alone.kernel.ConfigureThreadedRayTracer(2, false, 0, x::string(), -1));
        ASSERT_TRUE(alone.kernel.Render(local));
    }
    x::float_image merged;
    {
        std::lock_guard<std::mutex> hold(served.mutex);
        merged = served.image;
    }
    merged.normalize();
    ASSERT_EQ(own.columns(), 24u);
    ASSERT_EQ(own.rows(), 18u);
    double brightest = 0;
    for (std::uint32_t y = 0; y < 18; ++y)
        for (std::uint32_t x = 0; x < 24; ++x) {
            const x::rgbf a = merged.at(x, y), b = own.at(x, y), c = local.at(x, y);
            for (const auto& [m, o, l] : {std::tuple{a.r, b.r, c.r}, {a.g, b.g, c.g}, {a.b, b.b, c.b}}) {
                ASSERT_NEAR(m, l, 1e-5 * std::fabs(l) + 1e-7) << x << " " << y;
                ASSERT_NEAR(o, l, 1e-5 * std::fabs(l) + 1e-7) << x << " " << y;
                brightest = std::max(brightest, double(l));
            }
        }
    EXPECT_GT(brightest, 0.2);

    // Two inputs whose second image would make a sum infinite: that one is refused.
    net::Exchange subscribe(key, 10000);
    net::Header request, reply;
    request.type = net::subscribe;
    request.value = 1;
    ASSERT_TRUE(subscribe.Open("127.0.0.1", port) && subscribe.SendHeader(request) && subscribe.Finish() &&
                subscribe.ReadReply(reply));
    const std::uint32_t id = reply.value2;
    EXPECT_TRUE(SendImage(key, port, id, 1, 1, 3e38f, 24, 18));
    EXPECT_FALSE(SendImage(key, port, id, 2, 1, 3e38f, 24, 18));
    EXPECT_TRUE(SendImage(key, port, id, 3, 1e308, 0.5f, 24, 18));
    EXPECT_FALSE(SendImage(key, port, id, 4, 1e308, 0.5f, 24, 18));
    {
        std::lock_guard<std::mutex> hold(served.mutex);
        EXPECT_TRUE(Finite(served.image));
        EXPECT_EQ(served.image.weight, 2.0 * k + 1 + 1e308);
    }
    EXPECT_EQ(refusals.lines(),
              "Warning: Network peer 127.0.0.1 refused: its image does not fit the render or is not finite\n");
}

}  // namespace
