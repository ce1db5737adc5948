// The messages and the image server's handling of them, one connection at a time
// from memory, and over real loopback sockets where time limits matter.
#include "memory_stream.h"
#include "module_engine.h"

#include "engine/render/network_render.h"
#include "modules/ray-tracers/threaded_ray_tracer.h"
#include "scratch_folder.h"

#include "held_clock.h"
#include "time_limits.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>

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
    // The clock of the next make()'s server when held_time is set (declared before the
    // server, which it outlives): a test of time limits moves it on itself.
    HeldClock held;
    bool held_time = false;
    std::unique_ptr<net::NetworkServer> server;
    testing_modules::LockedTextLog log;  // the server's refusal lines
    // The bounds of open connections the next make() gives the server.
    unsigned per_peer = net::default_connections_per_peer, connections = net::default_connections;

    void make(const std::string& key = std::string(), unsigned silence_ms = net::default_silence_ms,
              std::uint32_t min_rate = net::default_min_rate, unsigned refusal_log_s = net::default_refusal_log_s) {
        image.resize(3, 4);  // 4 x 3 pixels
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 4; ++x) image.at(x, y) = {1, 2, 3};
        image.weight = 2;
        net::NetworkServer::Settings settings;
        settings.key = key;
        settings.silenceMs = silence_ms;
        settings.minRate = min_rate;
        settings.refusalLogS = refusal_log_s;
        settings.maxPerPeer = per_peer;
        settings.maxConnections = connections;
        settings.log = &log;
        settings.clock = held_time ? &held : nullptr;
        server = std::make_unique<net::NetworkServer>(settings);
        server->ServeImages(&image, &image_mutex, 2);
        server->SetImageReady(true);
    }
    // One connection; what the server wrote back.
    std::string exchange(const std::string& bytes, const char* peer = "127.0.0.1") {
        MemoryStream stream(bytes);
        server->HandleConnection(stream, x::string(peer));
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

// Until the server closes, a client counts for the liveness limit after its last
// message; once it closes, for the silence limit after that message or the closing,
// whichever came later: a client that never says it is done holds a closing server
// no longer than that.
TEST_F(ImageServer, AClosingServerWaitsForASilentClientOnlyTheSilenceLimit) {
    make(std::string(), 3000);  // a silence limit of 3 seconds, the liveness limit of 70
    exchange(header(net::subscribe, 2));
    const net::NetworkClient c = clients()[0];
    EXPECT_TRUE(server->IsActive(c, c.lastSeen + 60));
    EXPECT_FALSE(server->IsActive(c, c.lastSeen + 71));
    server->Wake();
    const std::int64_t closed = server->ClosingSince();
    ASSERT_GE(closed, c.lastSeen);
    EXPECT_TRUE(server->IsActive(c, closed + 3));
    EXPECT_FALSE(server->IsActive(c, closed + 4));
    // It speaks after the closing began: the limit counts from then.
    net::NetworkClient later = c;
    later.lastSeen = closed + 10;
    EXPECT_TRUE(server->IsActive(later, closed + 13));
    EXPECT_FALSE(server->IsActive(later, closed + 14));
    // Done is done.
    later.state = 2;
    EXPECT_FALSE(server->IsActive(later, closed + 10));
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

// Each image is finite, but a second would make a sum the server keeps infinite: the
// pixels, or the weights. That one is refused whole and told; the first stays merged.
TEST_F(ImageServer, AnImageThatWouldMakeASumInfiniteIsRefused) {
    const struct {
        double weight;
        float value;
        const char* what;
    } rows[] = {{1, 3e38f, "pixels"}, {1e308, 0.5f, "weights"}};
    for (const auto& row : rows) {
        make();
        exchange(header(net::subscribe, 2));
        const std::string first = image_header(row.weight) + sender(1, 1) + image_body(4, 3, row.value);
        ASSERT_EQ(exchange(first).size(), 16u) << row.what;
        const x::rgbf merged = image.at(2, 1);
        const double weight = image.weight;
        EXPECT_EQ(exchange(image_header(row.weight) + sender(1, 2) + image_body(4, 3, row.value)), "") << row.what;
        EXPECT_EQ(image.weight, weight) << row.what;
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 4; ++x) {
                const x::rgbf& p = image.at(x, y);
                ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b)) << row.what;
                ASSERT_EQ(p.r, merged.r) << row.what;
            }
        auto table = clients();
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].commits, 1u) << row.what;
        EXPECT_EQ(table[0].totalWeight, row.weight) << row.what;
        EXPECT_EQ(log.lines(), "Warning: Network peer 127.0.0.1 refused: its image does not fit the render or is not finite\n")
            << row.what;
        log.text.clear();
    }
}

// A peer that signs as a client does: after the header and sender, the code of the
// nonce and them; after a payload, the code of the nonce and every byte before it.
struct SigningPeer : net::Stream {
    std::string key, head, payload, output, input;
    std::size_t at = 0;
    SigningPeer(std::string k, std::string h, std::string p = std::string())
        : key(std::move(k)), head(std::move(h)), payload(std::move(p)) {}
    bool Read(void* buffer, std::size_t n) override {
        if (input.empty()) {
            // The first read: sign over the nonce written so far.
            net::MessageCode code(key);
            code.Update(output.data(), net::nonce_size);
            code.Update(head.data(), head.size());
            unsigned char c[net::code_size];
            code.Peek(c);
            input = head + std::string(reinterpret_cast<char*>(c), net::code_size);
            if (!payload.empty()) {
                code.Update(payload.data(), payload.size());
                code.Final(c);
                input += payload + std::string(reinterpret_cast<char*>(c), net::code_size);
            }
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
};

TEST_F(ImageServer, WithAKeyOnlyMessagesUnderThatKeyCount) {
    make("right key");
    auto signed_message = [&](const std::string& key, const std::string& head, const std::string& payload = "") {
        SigningPeer peer(key, head, payload);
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
    EXPECT_EQ(signed_message("wrong key", image_header(1) + sender(1, 1), image_body(4, 3, 0.5f)), "");
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(signed_message("right key", image_header(1) + sender(1, 1), image_body(4, 3, 0.5f)).size(),
              16u + net::code_size);
    EXPECT_EQ(image.weight, 3);
}

// With a key the header's code comes first: of an unsigned image not one byte past
// that code is read, whatever follows, and the refusal is logged.
TEST_F(ImageServer, WithAKeyNoPayloadIsReadBeforeTheHeaderIsSigned) {
    make("right key");
    SigningPeer subscriber("right key", header(net::subscribe, 2));
    server->HandleConnection(subscriber, x::string("127.0.0.1"));
    ASSERT_EQ(clients().size(), 1u);
    const std::string message = image_header(1) + sender(1, 1) + image_body(4, 3, 0.5f);
    MemoryStream stream(message);
    server->HandleConnection(stream, x::string("10.0.0.7"));
    EXPECT_EQ(stream.position, 16u + 8u + net::code_size);
    EXPECT_EQ(stream.output.size(), net::nonce_size);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(log.lines(),
              "Warning: Network peer 10.0.0.7 refused: its message is not signed with the network key (or is a "
              "replay)\n");
    // A recorded message played again meets another nonce.
    SigningPeer honest("right key", image_header(1) + sender(1, 1), image_body(4, 3, 0.5f));
    server->HandleConnection(honest, x::string("127.0.0.1"));
    ASSERT_EQ(image.weight, 3);
    MemoryStream replay(honest.input);
    server->HandleConnection(replay, x::string("127.0.0.1"));
    EXPECT_EQ(replay.output.size(), net::nonce_size);
    EXPECT_EQ(image.weight, 3);
}

// Every refusal is one line naming the peer and the reason; the same peer refused
// for the same reason again within the interval adds none, another peer or reason
// does, and so does the same after the interval (0 here).
TEST_F(ImageServer, EachRefusalLeavesOneLine) {
    const struct {
        std::string message;
        const char* reason;
    } rows[] = {
        {header(net::subscribe, 2, 0, 0x514E), "its message does not begin with the protocol's magic"},
        {header(10, 2), "its message is of a type this server does not answer"},
        {header(net::next_frame, 2), "its message is of a type this server does not answer"},
        {header(net::wake), "it sent a signal that only this machine may send"},
        {header(net::subscribe, 2).substr(0, 11), "its message ended or stalled before it was whole"},
        {header(net::subscribe, 0), "it asked for no threads or too many"},
        {image_header(1) + sender(7, 1) + image_body(4, 3, 0.5f), "it names a subscription this server never gave"},
        {image_header(1) + sender(1, 1) + image_body(3, 4, 0.5f), "its image does not fit the render or is not finite"},
        {image_header(-1) + sender(1, 1) + image_body(4, 3, 0.5f),
         "its image does not fit the render or is not finite"},
        {image_header(1) + sender(1, 1) + image_body(4, 3, std::nanf("")),
         "its image does not fit the render or is not finite"},
        {(image_header(1) + sender(1, 1) + image_body(4, 3, 0.5f)).substr(0, 80),
         "its message ended or stalled before it was whole"},
    };
    for (const auto& row : rows) {
        make();
        exchange(header(net::subscribe, 2));
        exchange(row.message, "192.168.5.5");
        exchange(row.message, "192.168.5.5");
        const std::string line = std::string("Warning: Network peer 192.168.5.5 refused: ") + row.reason + "\n";
        EXPECT_EQ(log.lines(), line) << row.reason;
        exchange(row.message, "192.168.5.6");
        EXPECT_EQ(log.lines(), line + "Warning: Network peer 192.168.5.6 refused: " + row.reason + "\n");
        EXPECT_TRUE(unchanged()) << row.reason;
        log.text.clear();
    }
    make(std::string(), net::default_silence_ms, net::default_min_rate, 0);
    exchange(header(net::wake));
    exchange(header(net::wake));
    const std::string line = "Warning: Network peer 127.0.0.1 refused: it sent a signal that only this machine may send\n";
    EXPECT_EQ(log.lines(), line + line);
    // A connection that sends nothing at all is no message: no line.
    log.text.clear();
    exchange("");
    EXPECT_EQ(log.lines(), "");
}

// --- over loopback sockets, with the silence limit shortened ---

// Whether the condition came true within the seconds (a guard against a hang, not a
// measure: the tests wait for states).
bool eventually(const std::function<bool()>& condition, int seconds) {
    return testing_time::wait_until(condition, std::chrono::seconds(seconds));
}


struct LiveServer : ImageServer {
    std::thread thread;
    unsigned short port = 0;

    void start(unsigned silence_ms, const std::string& key = std::string(),
               std::uint32_t min_rate = net::default_min_rate) {
        make(key, silence_ms, min_rate);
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
    // The render's image of another size, black and without weight, while serving.
    void black_render(std::uint32_t width, std::uint32_t height) {
        server->SetImageReady(false);
        {
            std::lock_guard<std::mutex> hold(image_mutex);
            image.resize(height, width);
            for (std::uint32_t y = 0; y < height; ++y)
                for (std::uint32_t x = 0; x < width; ++x) image.at(x, y) = {0, 0, 0};
            image.weight = 0;
        }
        server->SetImageReady(true);
    }
    // A peer that sends these bytes and then nothing.
    bool say_little(Socket& peer, const char* bytes, std::size_t n) {
        std::size_t sent = 0;
        return peer.Connect("127.0.0.1", port) && peer.WriteAll(bytes, n, &sent, 0);
    }
    // A client's whole exchange; what came back. With a pace (on the held clock), a
    // piece of pace_bytes at a time, the clock moved on by pace_ms after each once the
    // server has read all it was sent.
    bool send(const std::string& bytes, std::size_t pace_bytes = 0, int pace_ms = 0, std::string* reply = nullptr) {
        Socket s;
        s.SetWaitLimit(5000);
        if (!s.Connect("127.0.0.1", port)) return false;
        std::size_t sent = 0;
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t n = pace_bytes ? std::min(pace_bytes, bytes.size() - at) : bytes.size() - at;
            if (!s.WriteAll(bytes.data() + at, n, &sent, 0)) return false;
            at += n;
            if (pace_ms && !held.advance_until_idle(pace_ms)) return false;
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

// Half a header, then nothing: the peer holds up no other. (A server that waited
// for it would answer the image only after the minute of its limit, long after the
// sender's own limit of 5 seconds.)
TEST_F(LiveServer, ASilentPeerHoldsUpNobody) {
    start(60000);
    std::string reply;
    ASSERT_TRUE(send(header(net::subscribe, 2), 0, 0, &reply));
    Socket silent;
    ASSERT_TRUE(say_little(silent, "OQ\0\0\2\0\0", 7));
    ASSERT_TRUE(send(image_header(1) + sender(1, 1) + image_body(4, 3, 0.5f), 0, 0, &reply));
    EXPECT_EQ(reply_of(reply).type, net::image);
    EXPECT_EQ(image.weight, 3);
    char byte;
    EXPECT_EQ(silent.ReceiveNow(&byte, 1), 0);  // still open, nothing said to it
}

TEST_F(LiveServer, ASilentPeerIsDroppedAfterTheLimit) {
    start(300);
    Socket silent;
    ASSERT_TRUE(say_little(silent, "OQ\0\0\2\0\0", 7));
    char byte;
    ASSERT_TRUE(eventually([&] { return silent.ReceiveNow(&byte, 1) < 0; }, 30));
    EXPECT_EQ(log.lines(), "Warning: Network peer 127.0.0.1 refused: its message ended or stalled before it was whole\n");
    EXPECT_TRUE(unchanged());
}

// Beyond either bound, of one address or in all, a new connection is served and
// the one idle longest (the first opened, as none has said anything) makes room; the
// others stay open.
TEST_F(LiveServer, BeyondItsBoundsTheConnectionIdleLongestMakesRoom) {
    for (const bool of_one_address : {true, false}) {
        SCOPED_TRACE(of_one_address ? "of one address" : "in all");
        if (thread.joinable()) {
            server->Quit();
            thread.join();
        }
        log.text.clear();
        per_peer = of_one_address ? 3 : 10;
        connections = of_one_address ? 10 : 3;
        start(60000);
        Socket idle[3];
        for (Socket& s : idle) ASSERT_TRUE(s.Connect("127.0.0.1", port));
        std::string reply;
        ASSERT_TRUE(send(header(net::subscribe, 2), 0, 0, &reply));
        EXPECT_EQ(reply_of(reply).type, net::subscribed);
        char byte;
        ASSERT_TRUE(eventually([&] { return idle[0].ReceiveNow(&byte, 1) < 0; }, 30));
        EXPECT_EQ(idle[1].ReceiveNow(&byte, 1), 0);
        EXPECT_EQ(idle[2].ReceiveNow(&byte, 1), 0);
        EXPECT_EQ(log.lines(), "Warning: Network peer 127.0.0.1 refused: its connection was the longest idle when the "
                               "server needed room for another\n");
    }
}

TEST_F(LiveServer, ASlowButSteadyImageIsMergedWhole) {
    // 4 x 3 is small: a bigger render for this one.
    held_time = true;
    start(400);
    black_render(1000, 250);  // 3 MB of pixels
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

// A peer that sends its bytes a few at a time, the server's held clock moved on by a
// pause after each once the server has read them, until all are sent or the server
// cuts it; with a key it first waits for the server's nonce.
struct Trickler {
    Socket socket;
    bool nonce_arrived = false, cut = false, finished = false;
    bool open(unsigned short port, bool keyed) {
        socket.SetWaitLimit(60000);
        if (!socket.Connect("127.0.0.1", port)) return false;
        std::size_t moved = 0;
        unsigned char nonce[net::nonce_size];
        nonce_arrived = !keyed || socket.ReadAll(nonce, sizeof nonce, &moved, 0);
        return nonce_arrived;
    }
    void run(HeldClock& clock, const std::string& bytes, std::size_t piece, int pause_ms) {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::size_t n = std::min(piece, bytes.size() - at);
            std::size_t moved = 0;
            char answer;
            // Closed by the server: it said nothing, so a receive sees the end.
            if (socket.ReceiveNow(&answer, 1) != 0 || !socket.WriteAll(bytes.data() + at, n, &moved, 0)) {
                cut = true;
                return;
            }
            if (!clock.advance_until_idle(pause_ms)) return;
        }
        finished = true;
    }
};

// With a key, a peer without it that sends a header for a guessed id a byte at a
// time is cut within the silence limit (its header's code is due by then), and an
// honest subscriber served beside it; one line tells of the cut.
TEST_F(LiveServer, AKeylessTricklerIsCutAndAnHonestSubscriberServed) {
    const std::string key = "farm key";  // an exchange keeps a reference to it
    held_time = true;
    start(500, key);
    const std::string message = image_header(1) + sender(1, 1) + image_body(4, 3, 0.5f);
    Trickler trickler;
    ASSERT_TRUE(trickler.open(port, true));  // the server is at the trickler's message now
    net::Exchange subscriber(key, 20000);
    net::Header request, reply;
    request.type = net::subscribe;
    request.value = 2;
    ASSERT_TRUE(subscriber.Open("127.0.0.1", port));
    ASSERT_TRUE(subscriber.SendHeader(request) && subscriber.Finish() && subscriber.ReadReply(reply));
    EXPECT_EQ(reply.type, net::subscribed);
    // A byte every 200 ms: the header, sender and code alone would take 11 seconds;
    // the trickler did not get to send them: it was cut.
    trickler.run(held, message, 1, 200);
    EXPECT_TRUE(trickler.cut);
    EXPECT_EQ(clients().size(), 1u);
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(log.lines(), "Warning: Network peer 127.0.0.1 refused: its message ended or stalled before it was whole\n");
}

// Without a key (loopback), a subscribed peer whose image comes slower than the
// minimum rate is cut once the silence limit plus its size at that rate have
// passed, though bytes keep moving; nothing of it is merged.
TEST_F(LiveServer, AnImageSlowerThanTheMinimumRateIsCut) {
    // 1 MB a second at the least; the peer sends 100 kB a second.
    held_time = true;
    start(500, std::string(), 1000000);
    black_render(300, 300);  // 1.08 MB of pixels
    std::string reply;
    ASSERT_TRUE(send(header(net::subscribe, 2), 0, 0, &reply));
    Trickler slow;
    ASSERT_TRUE(slow.open(port, false));
    slow.run(held, image_header(1) + sender(1, 1) + image_body(300, 300, 0.5f), 10000, 100);
    EXPECT_TRUE(slow.cut);
    EXPECT_EQ(image.weight, 0);
    EXPECT_EQ(image.at(0, 0).r, 0.0f);
    EXPECT_EQ(log.lines(), "Warning: Network peer 127.0.0.1 refused: its message ended or stalled before it was whole\n");
}

// A signed 1920 x 1080 image (25 MB) sent at 1 MB a second through the client's own
// exchange, far above the minimum rate, is merged whole.
TEST_F(LiveServer, ASignedImageOfTwentyFiveMegabytesAtOneMegabyteASecondIsMerged) {
    const std::string key = "farm key";  // an exchange keeps a reference to it
    held_time = true;
    start(2000, key);
    const std::uint32_t width = 1920, height = 1080;
    black_render(width, height);
    net::Header request, reply;
    {
        net::Exchange subscribe(key, 5000);
        request.type = net::subscribe;
        request.value = 2;
        ASSERT_TRUE(subscribe.Open("127.0.0.1", port) && subscribe.SendHeader(request) && subscribe.Finish() &&
                    subscribe.ReadReply(reply));
    }
    const std::string body = image_body(width, height, 0.25f);
    ASSERT_EQ(body.size(), 8u + 24883200u);
    net::Exchange exchange(key, 5000);
    request.type = net::image;
    request.SetWeight(2);
    ASSERT_TRUE(exchange.Open("127.0.0.1", port));
    ASSERT_TRUE(exchange.SendHeader(request) && exchange.SendSender(reply.value2, 1) && exchange.SendHeadCode());
    for (std::size_t at = 0; at < body.size(); at += 100000) {
        ASSERT_TRUE(exchange.Send(body.data() + at, std::min<std::size_t>(100000, body.size() - at))) << at;
        ASSERT_TRUE(held.advance_until_idle(100)) << at;
    }
    ASSERT_TRUE(exchange.Finish());
    ASSERT_TRUE(exchange.ReadReply(reply)) << log.lines();
    EXPECT_EQ(reply.type, net::image);
    EXPECT_EQ(image.weight, 2);
    EXPECT_EQ(image.at(0, 0).r, 0.25f);
    EXPECT_EQ(image.at(width - 1, height - 1).b, 0.25f);
    EXPECT_EQ(log.lines(), "");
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
    // A silence limit far beyond the hang limit: only the quit can end the wait.
    start(3600000);
    Socket silent;
    ASSERT_TRUE(say_little(silent, "OQ", 2));
    // The quit ends the server's run by itself; after the hang limit the peer's close
    // would end its wait instead.
    EXPECT_TRUE(testing_time::ends_by_itself(
        [&] {
            server->Quit();
            thread.join();
        },
        [&] { silent.Close(); }));
}

// --- the frame server of networked animations ---

struct FrameServer : ::testing::Test {
    std::string folder;
    net::FrameTable table;
    std::unique_ptr<net::NetworkServer> server;

    void SetUp() override {
        std::string pattern = scratch_root() + "/oxel-frame-server-XXXXXX";
        folder = ::mkdtemp(&pattern[0]);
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
    HeldClock clock;
    net::NetworkServer::Settings settings;
    settings.livenessS = 0;
    settings.clock = &clock;
    server = std::make_unique<net::NetworkServer>(settings);
    server->ServeFrames(&table);
    const std::uint32_t a = reply_of(exchange(header(net::subscribe, 2))).value2;
    EXPECT_EQ(reply_of(exchange(header(net::next_frame, 2) + sender(a, 0))).value, 3u);
    EXPECT_EQ(reply_of(exchange(header(net::next_frame, 2) + sender(a, 0))).value, 5u);
    clock.advance(1100);
    // The first client said nothing for longer than the limit: its frames go to the next.
    const std::uint32_t b = reply_of(exchange(header(net::subscribe, 2))).value2;
    EXPECT_EQ(reply_of(exchange(header(net::next_frame, 2) + sender(b, 0))).value, 3u);
    // The first client's late file is refused: the frame is no longer its own.
    EXPECT_EQ(exchange(header(net::frame_file, 3, 4) + sender(a, 0) + "abcd"), "");
    EXPECT_TRUE(files().empty());
    server.reset();  // before its clock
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
