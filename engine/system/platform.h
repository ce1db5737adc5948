// The operating-system facts and services the engine keeps for itself: version and
// platform texts, the processor count, and the TCP socket of network rendering.
#pragma once

#include <cstddef>

#include "core/base/xstring.h"

const char* GetEngineVersion();
const char* GetPlatformName();
// The word size of this build in bits; it joins the kernel's version text.
int GetPlatformWordSize();
// Processors online; at least 1.
int GetProcessorCount();

// One TCP connection or listening socket, owned: closing, destroying or opening
// again shuts the old one down. Used by one thread at a time, never copied.
//
// No call blocks without bound. Transfers with a time-out of T seconds end by T
// seconds after they began; transfers with a time-out of 0 or -1, single receives
// and sends, connecting and accepting wait at most the socket's wait limit (one
// minute unless set otherwise). Sends to a closed peer fail; they never raise
// SIGPIPE.
class Socket {
public:
    static constexpr unsigned DefaultWaitLimit = 60000;  // milliseconds

    Socket() = default;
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
    // the peer's host name or else its dotted address.
    bool Accept(Socket& target, x::string* name = nullptr);

    // One receive or send: bytes moved, 0 when the peer has shut down (receive),
    // -1 on error or when nothing could move within the wait limit.
    long Receive(void* buffer, std::size_t count);
    long Send(const void* buffer, std::size_t count);

    // Moves exactly n bytes or gives up; the count place receives what did move.
    // A failed call is retried every 5 ms until the time-out, except with a
    // time-out of 0, which gives up at the first failure. A receive that finds the
    // peer shut down ends at once.
    bool ReadAll(void* buffer, std::size_t n, std::size_t* received, unsigned timeout);
    bool WriteAll(const void* buffer, std::size_t n, std::size_t* sent, unsigned timeout);

    bool Close();

    void SetWaitLimit(unsigned milliseconds) { wait_limit_ = milliseconds; }
    unsigned GetWaitLimit() const { return wait_limit_; }

private:
    bool Transfer(bool reading, char* buffer, std::size_t n, std::size_t* moved, unsigned timeout);

    int descriptor_ = -1;
    unsigned wait_limit_ = DefaultWaitLimit;
};
