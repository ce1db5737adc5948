#include "engine/system/platform.h"
#include "held_clock.h"
#include "time_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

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

// Each piece is sent once the reader waits again after the one before.
TEST(Socket, ReadAllGathersPieces) {
    Pair p;
    ASSERT_TRUE(p.open());
    HeldClock clock;
    p.client.SetClock(&clock);
    std::thread writer([&] {
        const char* pieces[] = {"0123", "456789", "abcdef"};
        long long before = 0;  // the reader's wait when the last piece went out
        for (const char* piece : pieces) {
            EXPECT_TRUE(testing_time::wait_until([&] {
                return clock.waits() > before && clock.waiting_until() != HeldClock::not_waiting;
            }));
            before = clock.waits();
            EXPECT_EQ(p.peer.Send(piece, std::strlen(piece)), static_cast<long>(std::strlen(piece)));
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
    // A shutdown ends even a wait without a time-out.
    EXPECT_TRUE(testing_time::ends_by_itself(
        [&] { EXPECT_FALSE(p.client.ReadAll(buffer, 16, &received, Socket::NoTimeLimit)); },
        [&] { p.client.RequestStop(); }));
    EXPECT_EQ(received, 5u);
    EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);
}

// A call on a thread of its own, whose end the test waits for; `stop` ends a call
// left running when the test gives up.
class InThread {
public:
    template <class Call, class Stop>
    InThread(Call call, Stop stop) : stop_(stop), thread_([this, call] {
        call();
        ended_ = true;
    }) {}
    ~InThread() {
        if (!ended_) stop_();
        thread_.join();
    }
    bool ended() const { return ended_; }
    bool wait_for_end() const { return testing_time::wait_until([this] { return ended_.load(); }); }

private:
    std::atomic<bool> ended_{false};
    std::function<void()> stop_;
    std::thread thread_;
};

// Against a silent peer a wait gives up once the clock reaches its time-out, and not a
// millisecond before: 1 s as asked, the wait limit of 0.2 s for a time-out of 0 and
// for a single receive. A writer whose peer takes nothing fills the buffers, then
// gives up once nothing has moved for its time-out.
TEST(Socket, SilentPeerIsCutOffAfterTheLimit) {
    Pair p;
    ASSERT_TRUE(p.open());
    HeldClock clock;
    p.client.SetClock(&clock);
    p.client.SetWaitLimit(200);
    char buffer[4];
    std::size_t received = 99;
    // Each call answers whether anything came.
    struct Case {
        const char* what;
        std::function<bool()> call;
        long long milliseconds;
    };
    const Case cases[] = {
        {"ReadAll of 1 s", [&] { return p.client.ReadAll(buffer, 4, &received, 1) || received != 0; }, 1000},
        {"ReadAll of 0", [&] { return p.client.ReadAll(buffer, 4, &received, 0) || received != 0; }, 200},
        {"Receive", [&] { return p.client.Receive(buffer, 4) != -1; }, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> result{true};
        InThread call([&] { result = c.call(); }, [&] { p.client.RequestStop(); });
        ASSERT_TRUE(clock.wait_for_wait_until(clock.now() + c.milliseconds));
        EXPECT_TRUE(clock.advance_while_waiting(c.milliseconds - 1));
        EXPECT_FALSE(call.ended());
        clock.advance(1);
        ASSERT_TRUE(call.wait_for_end());
        EXPECT_FALSE(result);
    }

    std::vector<char> data(32 << 20, 'w');
    std::size_t sent = 0;
    std::atomic<bool> wrote{true};
    InThread write([&] { wrote = p.client.WriteAll(data.data(), data.size(), &sent, 1); },
                   [&] { p.client.RequestStop(); });
    // The held clock ends nothing by itself: only the seconds it is moved on.
    ASSERT_TRUE(clock.wait_for_wait_until(clock.now() + 1000));
    for (int moves = 0; moves < 1000 && clock.advance_while_waiting(1000);) ++moves;
    ASSERT_TRUE(write.wait_for_end());
    EXPECT_FALSE(wrote);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, data.size());
}

// 32 MiB to a reader that takes it only after the clock has moved 0.9 s since the
// writer last moved bytes, each time: the transfer outlasts its 1 s limit many times
// over and succeeds, so the limit counts from the last progress, not from the start.
// (The buffers of the system, which may hold many MiB, fill first.)
TEST(Socket, SteadyReaderKeepsWriteAllGoing) {
    Pair p;
    ASSERT_TRUE(p.open());
    HeldClock clock;
    p.client.SetClock(&clock);
    std::vector<char> out(32 << 20), in(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7 + (i >> 16));
    std::size_t sent = 0;
    std::atomic<bool> wrote{false};
    InThread write([&] { wrote = p.client.WriteAll(out.data(), out.size(), &sent, 1); },
                   [&] { p.client.RequestStop(); });
    // The writer's last wait asked for a whole limit from now: it moved bytes at this time.
    auto renewed = [&] { return write.ended() || clock.last_until() == clock.now() + 1000; };
    const std::size_t step = 64 << 10;
    std::size_t at = 0;
    long long moves = 0;
    while (at < in.size()) {
        ASSERT_TRUE(testing_time::wait_until(renewed));
        if (!write.ended()) {
            clock.advance(900);
            ++moves;
        }
        do {
            const std::size_t n = std::min(step, in.size() - at);
            ASSERT_TRUE(p.peer.ReadAll(in.data() + at, n, nullptr, 10));
            at += n;
        } while (at < in.size() && !renewed());
    }
    ASSERT_TRUE(write.wait_for_end());
    EXPECT_GT(moves * 900, 1000);  // longer than the limit on the writer's clock
    EXPECT_TRUE(wrote);
    EXPECT_EQ(sent, out.size());
    EXPECT_TRUE(in == out);
}

// 12 bytes from a writer that sends one each time the clock has moved 0.9 s since the
// reader last took one: 10.8 s on the reader's clock against its limit of 1 s.
TEST(Socket, SteadyWriterKeepsReadAllGoing) {
    Pair p;
    ASSERT_TRUE(p.open());
    HeldClock clock;
    p.client.SetClock(&clock);
    const char text[] = "abcdefghijkl";
    char buffer[12];
    std::size_t received = 0;
    std::atomic<bool> read{false};
    InThread reader([&] { read = p.client.ReadAll(buffer, 12, &received, 1); }, [&] { p.client.RequestStop(); });
    for (std::size_t i = 0; i < 12; ++i) {
        ASSERT_TRUE(clock.wait_for_wait_until(clock.now() + 1000)) << i;
        EXPECT_TRUE(clock.advance_while_waiting(900)) << i;
        EXPECT_EQ(p.peer.Send(text + i, 1), 1);
    }
    ASSERT_TRUE(reader.wait_for_end());
    EXPECT_EQ(clock.now(), 12 * 900);
    EXPECT_TRUE(read);
    EXPECT_EQ(received, 12u);
    EXPECT_EQ(std::memcmp(buffer, text, 12), 0);
}

// -1 waits past the wait limit (0.1 s here), ten seconds of the clock and more, until
// what it waits for comes, or a stop.
TEST(Socket, NoTimeLimitWaitsUntilDataOrAStop) {
    Pair p;
    ASSERT_TRUE(p.open());
    HeldClock clock;
    p.client.SetClock(&clock);
    p.client.SetWaitLimit(100);
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "data");
        char buffer[4];
        std::size_t received = 99;
        std::atomic<bool> result{stop};
        InThread reader([&] { result = p.client.ReadAll(buffer, 4, &received, Socket::NoTimeLimit); },
                        [&] { p.client.RequestStop(); });
        ASSERT_TRUE(clock.wait_for_wait_until(HeldClock::no_end));
        EXPECT_TRUE(clock.advance_while_waiting(10000));
        EXPECT_FALSE(reader.ended());
        if (stop)
            p.client.RequestStop();
        else
            EXPECT_EQ(p.peer.Send("late", 4), 4);
        ASSERT_TRUE(reader.wait_for_end());
        EXPECT_EQ(result, !stop);
        EXPECT_EQ(received, stop ? 0u : 4u);
    }
}

TEST(Socket, WriteAllToClosedPeerFailsWithoutSignal) {
    Pair p;
    ASSERT_TRUE(p.open());
    p.peer.Close();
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
    // Refused at once: on a clock that never moves, no wait limit can end it.
    Socket client;
    HeldClock clock;
    client.SetClock(&clock);
    EXPECT_TRUE(testing_time::ends_by_itself([&] { EXPECT_FALSE(client.Connect("127.0.0.1", ntohs(address.sin_port))); },
                                             [&] { client.RequestStop(); }));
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

    // Nobody is calling: 0 waits the wait limit, 1 a second, to the millisecond.
    server.SetWaitLimit(200);
    HeldClock clock;
    server.SetClock(&clock);
    for (unsigned timeout : {0u, 1u}) {
        const long long milliseconds = timeout ? 1000 : 200;
        std::atomic<bool> accepted{true};
        InThread waiter([&] { accepted = server.Accept(peer, &name, timeout); }, [&] { server.RequestStop(); });
        ASSERT_TRUE(clock.wait_for_wait_until(clock.now() + milliseconds)) << timeout;
        EXPECT_TRUE(clock.advance_while_waiting(milliseconds - 1)) << timeout;
        clock.advance(1);
        ASSERT_TRUE(waiter.wait_for_end()) << timeout;
        EXPECT_FALSE(accepted) << timeout;
    }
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
    HeldClock clock;
    server.SetClock(&clock);
    Socket client, peer;
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "connection");
        std::atomic<bool> accepted{!stop};
        InThread waiter([&] { accepted = server.Accept(peer); }, [&] { server.RequestStop(); });
        ASSERT_TRUE(clock.wait_for_wait_until(HeldClock::no_end));
        EXPECT_TRUE(clock.advance_while_waiting(400));  // still waiting, four wait limits later
        EXPECT_FALSE(waiter.ended());
        if (stop)
            server.RequestStop();
        else
            EXPECT_TRUE(client.Connect("127.0.0.1", port));
        ASSERT_TRUE(waiter.wait_for_end());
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
        s->SetClock(&clock);
        EXPECT_TRUE(testing_time::ends_by_itself([&] { EXPECT_FALSE(s->Accept(peer)); }, [&] { s->RequestStop(); }));
    }
}

}  // namespace
