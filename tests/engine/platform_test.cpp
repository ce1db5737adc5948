#include "engine/system/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Tests run side by side in several processes: walk a window of ports below the
// ephemeral range until one is free on the loopback address.
unsigned short listen_on_free_port(Socket& server) {
    unsigned base = 20000 + static_cast<unsigned>(::getpid()) * 997u % 12000u;
    for (unsigned i = 0; i < 500; ++i) {
        unsigned short port = static_cast<unsigned short>(base + i);
        if (server.Listen(port, "127.0.0.1")) return port;
    }
    return 0;
}

// A connected pair over 127.0.0.1: client and the server's end of it.
struct Pair {
    Socket server, client, peer;
    unsigned short port = 0;
    bool open() {
        port = listen_on_free_port(server);
        return port && client.Connect("127.0.0.1", port) && server.Accept(peer);
    }
};

TEST(Platform, Identification) {
    EXPECT_STREQ(GetEngineVersion(), "2.0.19");
    EXPECT_STREQ(GetPlatformName(), "Linux");
    EXPECT_EQ(GetPlatformWordSize(), static_cast<int>(sizeof(void*) * 8));
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_GE(GetProcessorCount(), 1);
    if (online > 0) {
        EXPECT_EQ(GetProcessorCount(), online);
    }
}

TEST(Socket, ReadAllGathersPieces) {
    Pair p;
    ASSERT_TRUE(p.open());
    std::thread writer([&] {
        const char* pieces[] = {"0123", "456789", "abcdef"};
        for (const char* piece : pieces) {
            EXPECT_EQ(p.peer.Send(piece, std::strlen(piece)), static_cast<long>(std::strlen(piece)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    char header[16];
    std::size_t received = 99;
    EXPECT_TRUE(p.client.ReadAll(header, 16, &received, 10));
    writer.join();
    EXPECT_EQ(received, 16u);
    EXPECT_EQ(std::memcmp(header, "0123456789abcdef", 16), 0);
}

TEST(Socket, LargeTransferBothWays) {
    Pair p;
    ASSERT_TRUE(p.open());
    std::vector<char> out(8 << 20), in(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 131 + (i >> 12));
    std::size_t sent = 0, received = 0;
    bool wrote = false;
    std::thread writer([&] { wrote = p.peer.WriteAll(out.data(), out.size(), &sent, 10); });
    EXPECT_TRUE(p.client.ReadAll(in.data(), in.size(), &received, 10));
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(sent, out.size());
    EXPECT_EQ(received, out.size());
    EXPECT_TRUE(in == out);
}

TEST(Socket, ReadAllFromPeerThatClosesGivesThePartialCount) {
    Pair p;
    ASSERT_TRUE(p.open());
    EXPECT_EQ(p.peer.Send("hello", 5), 5);
    p.peer.Close();
    char buffer[16];
    std::size_t received = 99;
    auto start = Clock::now();
    EXPECT_FALSE(p.client.ReadAll(buffer, 16, &received, 10));
    EXPECT_LT(seconds_since(start), 2.0);  // a shutdown ends the wait at once
    EXPECT_EQ(received, 5u);
    EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);
}

TEST(Socket, ReadFromSilentPeerEndsByItsDeadline) {
    Pair p;
    ASSERT_TRUE(p.open());
    p.client.SetWaitLimit(200);
    char buffer[4];
    struct Case {
        unsigned timeout;
        double at_least, at_most;
    };
    // 1 s as asked; 0 and -1 (for ever) by the wait limit of 0.2 s.
    const Case cases[] = {{1, 0.95, 2.5}, {0, 0.15, 1.5}, {UINT_MAX, 0.15, 1.5}};
    for (const Case& c : cases) {
        std::size_t received = 99;
        auto start = Clock::now();
        EXPECT_FALSE(p.client.ReadAll(buffer, 4, &received, c.timeout)) << c.timeout;
        double took = seconds_since(start);
        EXPECT_GE(took, c.at_least) << c.timeout;
        EXPECT_LE(took, c.at_most) << c.timeout;
        EXPECT_EQ(received, 0u);
    }
    auto start = Clock::now();
    EXPECT_EQ(p.client.Receive(buffer, 4), -1);
    EXPECT_LE(seconds_since(start), 1.5);
}

TEST(Socket, WriteAllToClosedPeerFailsWithoutSignal) {
    Pair p;
    ASSERT_TRUE(p.open());
    p.peer.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Enough to outlast every buffer: the peer's reset must surface as a failure.
    std::vector<char> data(16 << 20, 'x');
    for (unsigned timeout : {0u, 1u}) {
        std::size_t sent = 0;
        EXPECT_FALSE(p.client.WriteAll(data.data(), data.size(), &sent, timeout)) << timeout;
        EXPECT_LT(sent, data.size());
    }
    EXPECT_EQ(p.client.Send("x", 1), -1);
}

TEST(Socket, ClosedSocket) {
    Socket s;
    EXPECT_TRUE(s.Close());
    EXPECT_TRUE(s.Close());
    char buffer[4];
    std::size_t count = 99;
    EXPECT_FALSE(s.ReadAll(buffer, 4, &count, 0));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(s.WriteAll("abcd", 4, &count, 0));
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_TRUE(s.ReadAll(buffer, 0, &count, 0));  // nothing asked, nothing missing
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(s.WriteAll(buffer, 0, nullptr, 0));
}

TEST(Socket, ConnectAndListenFailures) {
    Socket server;
    unsigned short port = listen_on_free_port(server);
    ASSERT_NE(port, 0);
    Socket second;
    EXPECT_FALSE(second.Listen(port, "127.0.0.1"));  // someone listens there

    // A port held but not listened on: nobody else can take it while we test.
    int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_NE(held, -1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    Socket client;
    auto start = Clock::now();
    EXPECT_FALSE(client.Connect("127.0.0.1", ntohs(address.sin_port)));
    EXPECT_LT(seconds_since(start), 2.0);
    ::close(held);
    EXPECT_FALSE(client.Connect(nullptr, port));
}

TEST(Socket, ListenAgainWhileTheOldConnectionCloses) {
    Pair p;
    ASSERT_TRUE(p.open());
    // The server's end closes first and so holds the port in its closing state.
    p.peer.Close();
    p.server.Close();
    p.client.Close();
    Socket again;
    EXPECT_TRUE(again.Listen(p.port, "127.0.0.1"));
}

TEST(Socket, AcceptNamesThePeerAndWaitsBoundedly) {
    Socket server;
    unsigned short port = listen_on_free_port(server);
    ASSERT_NE(port, 0);
    Socket client, peer;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    x::string name("unchanged");
    ASSERT_TRUE(server.Accept(peer, &name));
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, "unchanged");
    EXPECT_EQ(client.Send("ok", 2), 2);
    char buffer[2];
    EXPECT_TRUE(peer.ReadAll(buffer, 2, nullptr, 10));

    server.SetWaitLimit(200);
    auto start = Clock::now();
    EXPECT_FALSE(server.Accept(peer, &name));  // nobody is calling
    EXPECT_LT(seconds_since(start), 1.5);
    // The accepted connection was left alone.
    EXPECT_EQ(client.Send("go", 2), 2);
    EXPECT_TRUE(peer.ReadAll(buffer, 2, nullptr, 10));
    EXPECT_EQ(std::memcmp(buffer, "go", 2), 0);
}

}  // namespace
