#include "engine/system/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

TEST(Socket, SilentPeerIsCutOffAfterTheLimit) {
    Pair p;
    ASSERT_TRUE(p.open());
    p.client.SetWaitLimit(200);
    char buffer[4];
    struct Case {
        unsigned timeout;
        double at_least, at_most;
    };
    // 1 s as asked; 0 by the wait limit of 0.2 s.
    const Case cases[] = {{1, 0.95, 2.5}, {0, 0.15, 1.5}};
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

    // A writer fills the buffers at once, then nothing moves for the limit.
    std::vector<char> data(32 << 20, 'w');
    std::size_t sent = 0;
    start = Clock::now();
    EXPECT_FALSE(p.client.WriteAll(data.data(), data.size(), &sent, 1));
    double took = seconds_since(start);
    EXPECT_GE(took, 0.95);
    EXPECT_LE(took, 3.0);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, data.size());
}

// 32 MiB to a reader that takes 1 MiB every 100 ms: the pauses alone outlast the 1 s
// limit, and the transfer succeeds. (The steps are small so that the pauses still
// outlast the limit once the system's socket buffers, which may hold many MiB, are
// full: with 2 MiB steps the writer could finish before the limit.)
TEST(Socket, SteadyReaderKeepsWriteAllGoing) {
    Pair p;
    ASSERT_TRUE(p.open());
    std::vector<char> out(32 << 20), in(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7 + (i >> 16));
    std::thread reader([&] {
        const std::size_t step = 1 << 20;
        for (std::size_t at = 0; at < in.size(); at += step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::size_t n = std::min(step, in.size() - at);
            ASSERT_TRUE(p.peer.ReadAll(in.data() + at, n, nullptr, 10));
        }
    });
    std::size_t sent = 0;
    auto start = Clock::now();
    EXPECT_TRUE(p.client.WriteAll(out.data(), out.size(), &sent, 1));
    double took = seconds_since(start);
    reader.join();
    EXPECT_GT(took, 1.0);  // longer than the limit, so the limit is not a whole-transfer one
    EXPECT_EQ(sent, out.size());
    EXPECT_TRUE(in == out);
}

// 12 bytes from a writer that sends one every 100 ms, with a 1 s limit.
TEST(Socket, SteadyWriterKeepsReadAllGoing) {
    Pair p;
    ASSERT_TRUE(p.open());
    const char text[] = "abcdefghijkl";
    std::thread writer([&] {
        for (std::size_t i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(p.peer.Send(text + i, 1), 1);
        }
    });
    char buffer[12];
    std::size_t received = 0;
    auto start = Clock::now();
    EXPECT_TRUE(p.client.ReadAll(buffer, 12, &received, 1));
    double took = seconds_since(start);
    writer.join();
    EXPECT_GT(took, 1.1);
    EXPECT_EQ(received, 12u);
    EXPECT_EQ(std::memcmp(buffer, text, 12), 0);
}

// -1 waits past the wait limit (0.1 s here) until what it waits for comes, or a stop.
TEST(Socket, NoTimeLimitWaitsUntilDataOrAStop) {
    Pair p;
    ASSERT_TRUE(p.open());
    p.client.SetWaitLimit(100);
    for (bool stop : {false, true}) {
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            if (stop)
                p.client.RequestStop();
            else
                EXPECT_EQ(p.peer.Send("late", 4), 4);
        });
        char buffer[4];
        std::size_t received = 99;
        auto start = Clock::now();
        EXPECT_EQ(p.client.ReadAll(buffer, 4, &received, Socket::NoTimeLimit), !stop) << stop;
        double took = seconds_since(start);
        other.join();
        EXPECT_GE(took, 0.35) << stop;
        EXPECT_LT(took, 2.0) << stop;
        EXPECT_EQ(received, stop ? 0u : 4u);
    }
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
    EXPECT_FALSE(server.Accept(peer, &name, 0));  // nobody is calling; 0 waits the wait limit
    EXPECT_LT(seconds_since(start), 1.5);
    start = Clock::now();
    EXPECT_FALSE(server.Accept(peer, &name, 1));
    EXPECT_GE(seconds_since(start), 0.95);
    // The accepted connection was left alone.
    EXPECT_EQ(client.Send("go", 2), 2);
    EXPECT_TRUE(peer.ReadAll(buffer, 2, nullptr, 10));
    EXPECT_EQ(std::memcmp(buffer, "go", 2), 0);
}

// The server's accept loop: a wait without limit outlasts the wait limit and ends only
// with a connection or a stop request; a request made before the wait ends it too.
TEST(Socket, AcceptWithoutLimitEndsByConnectionOrStop) {
    Socket server;
    unsigned short port = listen_on_free_port(server);
    ASSERT_NE(port, 0);
    server.SetWaitLimit(100);
    Socket client, peer;
    for (bool stop : {true, false}) {
        std::atomic<bool> ended{false};
        bool accepted = !stop;
        std::thread waiter([&] {
            accepted = server.Accept(peer);
            ended = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_FALSE(ended) << stop;  // still waiting, four wait limits later
        auto start = Clock::now();
        if (stop)
            server.RequestStop();
        else
            EXPECT_TRUE(client.Connect("127.0.0.1", port));
        waiter.join();
        EXPECT_LT(seconds_since(start), 1.0) << stop;
        EXPECT_EQ(accepted, !stop);
    }
    EXPECT_EQ(peer.Send("x", 1), 1);

    // A request before the wait, with a connection already queued: the request wins
    // and is used up; the next accept takes the connection.
    Socket second;
    ASSERT_TRUE(second.Connect("127.0.0.1", port));
    server.RequestStop();
    EXPECT_FALSE(server.Accept(peer));
    EXPECT_TRUE(server.Accept(peer));

    // Opening again drops a request meant for the old socket.
    server.RequestStop();
    ASSERT_TRUE(server.Listen(port, "127.0.0.1"));
    ASSERT_TRUE(second.Connect("127.0.0.1", port));
    EXPECT_TRUE(server.Accept(peer));

    // A socket that does not listen ends the wait at once.
    Socket closed, unbound;
    ASSERT_TRUE(unbound.Create(AF_INET, SOCK_STREAM, 0));
    for (Socket* s : {&closed, &unbound}) {
        auto start = Clock::now();
        EXPECT_FALSE(s->Accept(peer));
        EXPECT_LT(seconds_since(start), 1.0);
    }
}

}  // namespace
