// The messages and the image server's handling of them, one connection at a time
// from memory, and over real loopback sockets where time limits matter.
#include "memory_stream.h"

#include "engine/render/network_render.h"
#include "modules/ray-tracers/threaded_ray_tracer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace {

using namespace testing_network;
namespace net = Oxel::network;

struct ImageServer : ::testing::Test {
    x::float_image image;
    std::mutex image_mutex;
    std::unique_ptr<net::NetworkServer> server;

    void make(const std::string& key = std::string(), unsigned silence_ms = net::default_silence_ms) {
        image.resize(3, 4);  // 4 x 3 pixels
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 4; ++x) image.at(x, y) = {1, 2, 3};
        image.weight = 2;
        net::NetworkServer::Settings settings;
        settings.key = key;
        settings.silenceMs = silence_ms;
        server = std::make_unique<net::NetworkServer>(settings);
        server->ServeImages(&image, &image_mutex, 2);
        server->SetImageReady(true);
    }
    // One connection; what the server wrote back.
    std::string exchange(const std::string& bytes) {
        MemoryStream stream(bytes);
        server->HandleConnection(stream, x::string("127.0.0.1"));
        return stream.output;
    }
    std::vector<net::NetworkClient> clients() {
        Oxel::LockNetworkClients();
        auto copy = server->Clients();
        Oxel::UnlockNetworkClients();
        return copy;
    }
    // Whether the image is still what make() left.
    bool unchanged() {
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 4; ++x) {
                const x::rgbf& p = image.at(x, y);
                if (p.r != 1 || p.g != 2 || p.b != 3) return false;
            }
        return image.weight == 2;
    }
};

TEST(NetworkProtocol, HeaderBytesAndImageInterval) {
    net::Header h;
    h.type = net::subscribe;
    h.value = 2;
    unsigned char bytes[16];
    h.Encode(bytes);
    const unsigned char expected[12] = {0x4F, 0x51, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, 12), 0);
    net::Header w;
    w.SetWeight(6.5);
    EXPECT_EQ(net::Header::Decode([&] {
                  static unsigned char b[16];
                  w.Encode(b);
                  return b;
              }())
                  .Weight(),
              6.5);
    // 1920 x 1080: 24,883,200 bytes, an image after more than 197 polls.
    EXPECT_EQ(net::ImageInterval(1920ull * 1080 * 12), 395u);
    EXPECT_EQ(net::ImageInterval(1920ull * 1080 * 12) / 2, 197u);
    EXPECT_EQ(net::ImageInterval(10000000), 300u);
    EXPECT_EQ(net::ImageInterval(150000000), 1200u);
    EXPECT_EQ(net::ImageInterval(1), 300u);
}

TEST(NetworkProtocol, FrameExtensionsAreOneToFourLettersOrDigits) {
    for (const char* good : {"png", "PNG", "jpeg", "t1", "e"}) EXPECT_TRUE(net::IsSafeExtension(good)) << good;
    for (const char* bad : {"p/ng", "../x", "", "tiff2", "a.b", "x\\y", ".."}) EXPECT_FALSE(net::IsSafeExtension(bad)) << bad;
}

TEST_F(ImageServer, SubscribersGetTheNextBlocksOfThreadPositions) {
    make();
    for (std::uint32_t expected : {2u, 4u}) {
        std::string reply = exchange(header(net::subscribe, 2));
        ASSERT_EQ(reply.size(), 16u);
        net::Header r = reply_of(reply);
        EXPECT_EQ(r.magic, net::magic);
        EXPECT_EQ(r.type, net::subscribed);
        EXPECT_EQ(r.value, expected);
    }
    auto table = clients();
    ASSERT_EQ(table.size(), 2u);
    // Two clients behind one address are two records.
    EXPECT_NE(table[0].id, table[1].id);
    EXPECT_EQ(table[0].peer, table[1].peer);
    EXPECT_EQ(table[1].threads, 2u);
    // Absurd thread counts are refused: no reply, no record.
    EXPECT_EQ(exchange(header(net::subscribe, 0)), "");
    EXPECT_EQ(exchange(header(net::subscribe, 0xFFFFFFFFu)), "");
    EXPECT_EQ(clients().size(), 2u);
}

TEST_F(ImageServer, PingsAreAnsweredAndToldWhenTheServerCloses) {
    make();
    exchange(header(net::subscribe, 2));
    std::string reply = exchange(header(net::ping) + sender(1, 0));
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(reply_of(reply).type, net::ping);
    server->Wake();
    reply = exchange(header(net::ping) + sender(1, 0));
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(reply_of(reply).type, net::client_done);
}

TEST_F(ImageServer, BrokenHeadersAndSignalsFromTheNetworkGetNoAnswer) {
    make();
    const std::string cases[] = {
        header(net::subscribe, 2, 0, 0x514E),  // wrong magic
        header(10, 2),                          // a type above 9
        header(net::subscribe, 2).substr(0, 11),  // a short header
        header(net::wake),                      // signals of this process only
        header(net::quit),
        header(net::subscribed, 2),             // a reply sent as a request
    };
    for (const std::string& c : cases) EXPECT_EQ(exchange(c), "") << c.size();
    EXPECT_TRUE(clients().empty());
    // Neither wake nor quit from the network changed anything.
    EXPECT_FALSE(server->Closing());
    EXPECT_EQ(reply_of(exchange(header(net::subscribe, 2))).value, 2u);
}

TEST_F(ImageServer, ImagesAreMergedOnceAndAcknowledged) {
    make();
    exchange(header(net::subscribe, 2));
    std::string message = image_header(3) + sender(1, 1) + image_body(4, 3, 0.5f);
    std::string reply = exchange(message);
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(reply_of(reply).type, net::image);
    EXPECT_EQ(reply_of(reply).value, 1u);
    EXPECT_EQ(image.weight, 5);
    EXPECT_EQ(image.at(3, 2).r, 1.5f);
    EXPECT_EQ(image.at(0, 0).b, 3.5f);
    // The acknowledgement was lost and the client sends the same image again.
    reply = exchange(message);
    EXPECT_EQ(reply.size(), 16u);
    EXPECT_EQ(image.weight, 5);
    EXPECT_EQ(image.at(3, 2).r, 1.5f);
    auto table = clients();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].commits, 1u);
    EXPECT_EQ(table[0].totalWeight, 3);
    // The next image is new.
    exchange(image_header(1) + sender(1, 2) + image_body(4, 3, 0.25f));
    EXPECT_EQ(image.weight, 6);
    EXPECT_EQ(image.at(1, 1).g, 2.75f);
}

TEST_F(ImageServer, ImagesThatDoNotFitAreRefusedWhole) {
    make();
    exchange(header(net::subscribe, 2));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string cases[] = {
        image_header(1) + sender(1, 1) + image_body(3, 4, 0.5f),            // another size
        image_header(1) + sender(1, 1) + image_body(8, 3, 0.5f),            // more pixels
        image_header(nan) + sender(1, 1) + image_body(4, 3, 0.5f),          // NaN weight
        image_header(-1) + sender(1, 1) + image_body(4, 3, 0.5f),           // negative weight
        image_header(0) + sender(1, 1) + image_body(4, 3, 0.5f),            // no weight
        image_header(inf) + sender(1, 1) + image_body(4, 3, 0.5f),          // infinite weight
        image_header(1) + sender(1, 1) + image_body(4, 3, float(nan)),      // NaN pixels
        image_header(1) + sender(7, 1) + image_body(4, 3, 0.5f),            // never subscribed
        (image_header(1) + sender(1, 1) + image_body(4, 3, 0.5f)).substr(0, 80),  // cut short
    };
    int i = 0;
    for (const std::string& c : cases) {
        EXPECT_EQ(exchange(c), "") << i;
        EXPECT_TRUE(unchanged()) << i;
        ++i;
    }
    auto table = clients();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].commits, 0u);
}

TEST_F(ImageServer, WithAKeyOnlyMessagesUnderThatKeyCount) {
    make("right key");
    // A client with the wrong key: the server's nonce, then a subscription under
    // another key.
    auto signed_message = [&](const std::string& key, const std::string& body) {
        // The nonce the server will send is unknown until it is sent, so the message
        // is made in two steps through a stream that answers after the nonce.
        struct Peer : net::Stream {
            std::string key, body, output, input;
            std::size_t at = 0;
            bool Read(void* buffer, std::size_t n) override {
                if (input.empty()) {
                    // The first read: sign the body over the nonce written so far.
                    net::MessageCode code(key);
                    code.Update(output.data(), net::nonce_size);
                    code.Update(body.data(), body.size());
                    unsigned char c[net::code_size];
                    code.Final(c);
                    input = body + std::string(reinterpret_cast<char*>(c), net::code_size);
                }
                if (n > input.size() - at) return false;
                std::memcpy(buffer, input.data() + at, n);
                at += n;
                return true;
            }
            bool Write(const void* buffer, std::size_t n) override {
                output.append(static_cast<const char*>(buffer), n);
                return true;
            }
        } peer;
        peer.key = key;
        peer.body = body;
        server->HandleConnection(peer, x::string("127.0.0.1"));
        return peer.output.substr(net::nonce_size);
    };
    EXPECT_EQ(signed_message("wrong key", header(net::subscribe, 2)), "");
    EXPECT_TRUE(clients().empty());
    // Without a code at all: the nonce went out, nothing came back.
    EXPECT_EQ(exchange(header(net::subscribe, 2)).size(), net::nonce_size);
    EXPECT_TRUE(clients().empty());
    std::string reply = signed_message("right key", header(net::subscribe, 2));
    ASSERT_EQ(reply.size(), 16u + net::code_size);
    EXPECT_EQ(reply_of(reply).value, 2u);
    ASSERT_EQ(clients().size(), 1u);
    // An image under the wrong key changes nothing; under the right one it merges.
    EXPECT_EQ(signed_message("wrong key", image_header(1) + sender(1, 1) + image_body(4, 3, 0.5f)), "");
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(signed_message("right key", image_header(1) + sender(1, 1) + image_body(4, 3, 0.5f)).size(),
              16u + net::code_size);
    EXPECT_EQ(image.weight, 3);
}

// --- over loopback sockets, with the silence limit shortened ---

struct LiveServer : ImageServer {
    std::thread thread;
    unsigned short port = 0;

    void start(unsigned silence_ms) {
        make(std::string(), silence_ms);
        std::string error;
        ASSERT_TRUE(server->Listen(nullptr, 0, error)) << error;
        port = server->Port();
        ASSERT_GT(port, 0);
        thread = std::thread([this] { server->Run(); });
    }
    void TearDown() override {
        if (thread.joinable()) {
            server->Quit();
            thread.join();
        }
    }
    // A client's whole exchange; what came back.
    bool send(const std::string& bytes, std::size_t pace_bytes = 0, int pace_ms = 0, std::string* reply = nullptr) {
        Socket s;
        s.SetWaitLimit(5000);
        if (!s.Connect("127.0.0.1", port)) return false;
        std::size_t sent = 0;
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t n = pace_bytes ? std::min(pace_bytes, bytes.size() - at) : bytes.size() - at;
            if (!s.WriteAll(bytes.data() + at, n, &sent, 0)) return false;
            at += n;
            if (pace_ms) std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
        }
        char back[16];
        std::size_t got = 0;
        bool ok = s.ReadAll(back, 16, &got, 0);
        if (reply) reply->assign(back, got);
        return ok;
    }
};

TEST_F(LiveServer, ListensOnLoopbackUnlessAKeyAllowsMore) {
    net::NetworkServer::Settings settings;
    net::NetworkServer open(settings);
    std::string error;
    EXPECT_FALSE(open.Listen("0.0.0.0", 0, error));
    EXPECT_NE(error.find("network key"), std::string::npos) << error;
    settings.key = "k";
    net::NetworkServer keyed(settings);
    EXPECT_TRUE(keyed.Listen("0.0.0.0", 0, error)) << error;
    EXPECT_TRUE(net::IsLoopbackAddress(nullptr));
    EXPECT_TRUE(net::IsLoopbackAddress("127.0.0.1"));
    EXPECT_FALSE(net::IsLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(net::IsLoopbackAddress("192.168.1.2"));
}

TEST_F(LiveServer, ASilentPeerIsDroppedAndTheNextImageMerged) {
    start(300);
    std::string reply;
    ASSERT_TRUE(send(header(net::subscribe, 2), 0, 0, &reply));
    // Half a header, then nothing: the server drops it after the limit.
    Socket silent;
    ASSERT_TRUE(silent.Connect("127.0.0.1", port));
    std::size_t sent = 0;
    ASSERT_TRUE(silent.WriteAll("OQ\0\0\2\0\0", 7, &sent, 0));
    const auto start_time = std::chrono::steady_clock::now();
    ASSERT_TRUE(send(image_header(1) + sender(1, 1) + image_body(4, 3, 0.5f), 0, 0, &reply));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
    EXPECT_GE(seconds, 0.2);
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(reply_of(reply).type, net::image);
    EXPECT_EQ(image.weight, 3);
}

TEST_F(LiveServer, ASlowButSteadyImageIsMergedWhole) {
    // 4 x 3 is small: a bigger render for this one.
    start(400);
    server->SetImageReady(false);
    {
        std::lock_guard<std::mutex> hold(image_mutex);
        image.resize(250, 1000);  // 3 MB of pixels
        for (std::uint32_t y = 0; y < 250; ++y)
            for (std::uint32_t x = 0; x < 1000; ++x) image.at(x, y) = {0, 0, 0};
        image.weight = 0;
    }
    server->SetImageReady(true);
    std::string reply;
    ASSERT_TRUE(send(header(net::subscribe, 2), 0, 0, &reply));
    // 1 MB a second, in pieces of 100 kB: the whole takes three seconds, far more
    // than the limit, but something moves every 100 ms.
    const std::string message = image_header(2) + sender(1, 1) + image_body(1000, 250, 0.75f);
    ASSERT_TRUE(send(message, 100000, 100, &reply));
    EXPECT_EQ(reply_of(reply).type, net::image);
    EXPECT_EQ(image.weight, 2);
    EXPECT_EQ(image.at(999, 249).b, 0.75f);
    EXPECT_EQ(image.at(0, 0).r, 0.75f);
}

TEST_F(LiveServer, AConnectionClosedMidImageChangesNothing) {
    start(2000);
    std::string reply;
    ASSERT_TRUE(send(header(net::subscribe, 2), 0, 0, &reply));
    {
        Socket s;
        ASSERT_TRUE(s.Connect("127.0.0.1", port));
        const std::string message = image_header(1) + sender(1, 1) + image_body(4, 3, 0.5f);
        std::size_t sent = 0;
        ASSERT_TRUE(s.WriteAll(message.data(), message.size() - 10, &sent, 0));
    }
    // The server is free again at once, and the image is as it was.
    ASSERT_TRUE(send(header(net::ping) + sender(1, 0), 0, 0, &reply));
    EXPECT_EQ(reply_of(reply).type, net::ping);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(clients()[0].commits, 0u);
}

TEST_F(LiveServer, AQuitEndsAWaitOnASilentPeer) {
    start(60000);
    Socket silent;
    ASSERT_TRUE(silent.Connect("127.0.0.1", port));
    std::size_t sent = 0;
    ASSERT_TRUE(silent.WriteAll("OQ", 2, &sent, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start_time = std::chrono::steady_clock::now();
    server->Quit();
    thread.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count(), 2.0);
}

// --- the frame server of networked animations ---

struct FrameServer : ::testing::Test {
    std::string folder;
    net::FrameTable table;
    std::unique_ptr<net::NetworkServer> server;

    void SetUp() override {
        char pattern[] = "/tmp/oxel-frame-server-XXXXXX";
        folder = ::mkdtemp(pattern);
        // Frames 0 to 5, of which 3 and 5 are selected.
        table.state.assign(6, net::FrameTable::done);
        table.state[3] = table.state[5] = net::FrameTable::todo;
        table.holder.assign(6, 0);
        table.prefix = folder + "/output";
        table.suffix = ".png";
        std::memcpy(table.extension, "png", 3);
        table.fileCap = 100;
        server = std::make_unique<net::NetworkServer>(net::NetworkServer::Settings{});
        server->ServeFrames(&table);
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }
    std::string exchange(const std::string& bytes) {
        MemoryStream stream(bytes);
        server->HandleConnection(stream, x::string("127.0.0.1"));
        return stream.output;
    }
    std::vector<std::string> files() {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::uint32_t commits() {
        Oxel::LockNetworkClients();
        std::uint32_t n = 0;
        for (const auto& c : server->Clients()) n += c.commits;
        Oxel::UnlockNetworkClients();
        return n;
    }
};

TEST_F(FrameServer, HandsOutSelectedFramesAndStoresOnlyTheirFiles) {
    std::string reply = exchange(header(net::subscribe, 2));
    ASSERT_EQ(reply.size(), 16u);
    // The extension's bytes: "png" and a zero.
    EXPECT_EQ(reply_of(reply).value, 0x00676E70u);
    const std::uint32_t id = reply_of(reply).value2;
    reply = exchange(header(net::next_frame, 2) + sender(id, 0));
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(reply_of(reply).type, net::frame);
    EXPECT_EQ(reply_of(reply).value, 3u);
    // Refused, and nothing written: a frame not handed to this client, one done, a
    // file over the cap, a client that never subscribed, a file cut short.
    const std::string cases[] = {
        header(net::frame_file, 5, 4) + sender(id, 0) + "abcd",
        header(net::frame_file, 1, 4) + sender(id, 0) + "abcd",
        header(net::frame_file, 3, 101) + sender(id, 0) + std::string(101, 'x'),
        header(net::frame_file, 3, 4) + sender(id + 7, 0) + "abcd",
        header(net::frame_file, 3, 4) + sender(id, 0) + "ab",
    };
    for (const std::string& c : cases) EXPECT_EQ(exchange(c), "");
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(table.state[3], net::FrameTable::handed);
    // The file of frame 3: written whole under its name, acknowledged.
    const std::string upload = header(net::frame_file, 3, 4) + sender(id, 0) + "abcd";
    reply = exchange(upload);
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(reply_of(reply).type, net::frame_file);
    EXPECT_EQ(files(), std::vector<std::string>{"output_0003.png"});
    EXPECT_EQ(table.state[3], net::FrameTable::done);
    // The acknowledgement was lost: the resend is acknowledged, not counted again.
    EXPECT_EQ(exchange(upload).size(), 16u);
    EXPECT_EQ(commits(), 1u);
    EXPECT_EQ(reply_of(exchange(header(net::next_frame, 2) + sender(id, 0))).value, 5u);
    EXPECT_EQ(reply_of(exchange(header(net::next_frame, 2) + sender(id, 0))).value, net::no_frame);
    // A ping once the server closes tells the client to end; frames are no longer handed out.
    server->Wake();
    EXPECT_EQ(reply_of(exchange(header(net::ping) + sender(id, 0))).type, net::client_done);
}

TEST_F(FrameServer, AFrameOfASilentClientIsHandedOutAgain) {
    net::NetworkServer::Settings settings;
    settings.livenessS = 0;
    server = std::make_unique<net::NetworkServer>(settings);
    server->ServeFrames(&table);
    const std::uint32_t a = reply_of(exchange(header(net::subscribe, 2))).value2;
    EXPECT_EQ(reply_of(exchange(header(net::next_frame, 2) + sender(a, 0))).value, 3u);
    EXPECT_EQ(reply_of(exchange(header(net::next_frame, 2) + sender(a, 0))).value, 5u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // The first client said nothing for longer than the limit: its frames go to the next.
    const std::uint32_t b = reply_of(exchange(header(net::subscribe, 2))).value2;
    EXPECT_EQ(reply_of(exchange(header(net::next_frame, 2) + sender(b, 0))).value, 3u);
    // The first client's late file is refused: the frame is no longer its own.
    EXPECT_EQ(exchange(header(net::frame_file, 3, 4) + sender(a, 0) + "abcd"), "");
    EXPECT_TRUE(files().empty());
}

TEST_F(FrameServer, AnExtensionThatIsNotPlainIsNeverHandedToClients) {
    for (const char* bad : {"p/ng", "../x"}) {
        std::memset(table.extension, 0, 4);
        std::memcpy(table.extension, bad, 4);
        EXPECT_EQ(exchange(header(net::subscribe, 2)), "") << bad;
    }
    Oxel::LockNetworkClients();
    EXPECT_TRUE(server->Clients().empty());
    Oxel::UnlockNetworkClients();
}

}  // namespace
