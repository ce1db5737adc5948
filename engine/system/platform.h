// The operating-system facts and services the engine keeps for itself: version and
// platform texts, the processor count, and the TCP socket of network rendering.
#pragma once

#include <chrono>
#include <cstddef>

#include "core/base/xstring.h"

struct pollfd;

const char* GetEngineVersion();
const char* GetPlatformName();
// The word size of this build in bits; it joins the kernel's version text.
int GetPlatformWordSize();
// Processors online; at least 1.
int GetProcessorCount();
// The most worker threads a render takes: 64, or four per processor when that is
// more. More buys nothing but memory and switching.
int GetMaxRenderThreads();

// How a socket's waits read the time and wait: the steady clock and poll(2), unless a
// test hands the socket a clock of its own, which then decides when a time-out has
// passed.
class WaitClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual time_point Now() = 0;
    // poll(2) on the descriptors for at most `milliseconds` of this clock (-1: no end).
    virtual int Poll(pollfd* descriptors, unsigned count, int milliseconds) = 0;

protected:
    ~WaitClock() = default;
};

// One TCP connection or listening socket, owned: closing, destroying or opening
// again shuts the old one down. Used by one thread at a time, never copied; only
// RequestStop may be called from another thread.
//
// Time limits count from the last progress, never from the start: a transfer that
// keeps moving is never cut off, however long it takes, and one whose peer moves
// nothing for the limit is. A time-out of -1 waits without a limit; 0 tries once,
// waiting at most the socket's wait limit (one minute unless set otherwise), as do
// single receives and sends and connecting. Sends to a closed peer fail; they never
// raise SIGPIPE.
class Socket {
public:
    static constexpr unsigned DefaultWaitLimit = 60000;  // milliseconds
    static constexpr unsigned NoTimeLimit = 0xFFFFFFFFu;  // -1 as an unsigned time-out

    Socket();
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    static bool Startup();
    bool Create(int family, int type, int protocol);
    // Binds the given IPv4 address (a dotted address or a host name), every local
    // address when none is given, with address reuse and a backlog of 10.
    bool Listen(unsigned short port, const char* address = nullptr);
    bool Connect(const char* host, unsigned short port);
    // Waits for one connection and hands it to target; name, when given, receives
    // the peer's host name or else its dotted address (only the address without
    // look_up: a server never waits on name resolution). A server's accept loop waits
    // for ever (the default): connections that fail on the way or a momentary lack of
    // descriptors do not end the wait; only a connection, a stop request or a socket
    // that is not listening does. A time-out of T seconds gives up after T, 0 after
    // the wait limit.
    bool Accept(Socket& target, x::string* name = nullptr, unsigned timeout = NoTimeLimit, bool look_up = true);
    // The local port of a bound socket; 0 when there is none.
    unsigned short LocalPort() const;

    // One receive or send: bytes moved, 0 when the peer has shut down (receive),
    // -1 on error or when nothing could move within the wait limit.
    long Receive(void* buffer, std::size_t count);
    long Send(const void* buffer, std::size_t count);

    // Moves exactly n bytes or gives up; the count place receives what did move.
    // A failed call that may succeed later is retried every 5 ms until nothing has
    // moved for the time-out, except with a time-out of 0, which gives up at the first
    // failure. A broken connection, and a receive that finds the peer shut down, end
    // the transfer at once.
    // With `within_ms` the transfer also ends that many milliseconds after it began,
    // however steadily bytes move: a peer that trickles can not hold it longer.
    bool ReadAll(void* buffer, std::size_t n, std::size_t* received, unsigned timeout,
                 unsigned within_ms = NoTimeLimit);
    bool WriteAll(const void* buffer, std::size_t n, std::size_t* sent, unsigned timeout,
                  unsigned within_ms = NoTimeLimit);

    bool Close();

    // Without waiting, for a loop that watches many sockets at once (WaitForAny):
    // bytes moved, 0 when nothing can move now, -1 when the connection has ended (the
    // peer shut it down) or broke.
    long ReceiveNow(void* buffer, std::size_t count);
    long SendNow(const void* buffer, std::size_t count);
    // Takes one connection waiting on a listening socket, without waiting; name, when
    // given, receives the peer's dotted address.
    enum class Taken { connection, none, no_room };
    Taken AcceptNow(Socket& target, x::string* name = nullptr);

    // What a loop waits for on one socket: `read` and `write` ask, `ready` answers
    // (also for a connection that ended or broke, so that the next call reports it).
    struct Watch {
        const Socket* socket = nullptr;
        bool read = false, write = false;
        bool ready = false;
    };
    // Waits until some socket is ready, a stop request reaches `stopper` (false then,
    // the request taken) or the milliseconds of the stopper's clock pass (-1: no limit).
    static bool WaitForAny(Watch* watches, std::size_t count, int milliseconds, Socket& stopper);

    // Ends the wait in progress on this socket (Accept, a transfer, a receive, a send
    // or a connect), or the next one when none is waiting, with a false result. Each
    // request ends one wait. Safe from any thread while the socket exists.
    void RequestStop();

    void SetWaitLimit(unsigned milliseconds) { wait_limit_ = milliseconds; }
    unsigned GetWaitLimit() const { return wait_limit_; }
    // The clock of every wait from now on; null for the steady clock. The clock
    // outlives the socket's use of it.
    void SetClock(WaitClock* clock);

private:
    bool Transfer(bool reading, char* buffer, std::size_t n, std::size_t* moved, unsigned timeout,
                  unsigned within_ms);

    int descriptor_ = -1;
    // An event counter that RequestStop raises; every wait watches it.
    int stop_event_ = -1;
    unsigned wait_limit_ = DefaultWaitLimit;
    WaitClock* clock_;
};
