#include "engine/system/platform.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

const char* GetEngineVersion() { return "2.0.19"; }
const char* GetPlatformName() { return "Linux"; }
// The real word size of this build: the version text tells users which binary they run.
int GetPlatformWordSize() { return static_cast<int>(sizeof(void*) * 8); }

int GetProcessorCount() {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 && online <= INT_MAX ? static_cast<int>(online) : 1;
}

namespace {

using Clock = std::chrono::steady_clock;

// Where a platform needs its socket library started once, this is where it would
// be; here nothing reads it.
std::atomic<bool> socket_layer_started{false};

Clock::time_point after_milliseconds(unsigned milliseconds) {
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// Waits until the descriptor is ready for the events or the deadline passes; false
// only for the deadline. A closed descriptor or a poll error counts as ready, so
// that the call that follows reports the failure.
bool wait_ready(int descriptor, short events, Clock::time_point deadline) {
    if (descriptor < 0) return true;
    for (;;) {
        auto left = deadline - Clock::now();
        long long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (ms < 0) ms = 0;
        if (ms > INT_MAX) ms = INT_MAX;
        pollfd p{descriptor, events, 0};
        int ready = ::poll(&p, 1, static_cast<int>(ms));
        if (ready > 0) return true;
        if (ready == 0) {
            if (Clock::now() >= deadline) return false;
            continue;
        }
        if (errno != EINTR) return true;
    }
}

bool try_again(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// An IPv4 address from a dotted text without asking name resolution, else from
// resolving the text as a host name (first address found).
bool resolve(const char* host, sockaddr_in& address) {
    if (!host) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0) {
        hints.ai_flags = 0;
        found = nullptr;
        if (::getaddrinfo(host, nullptr, &hints, &found) != 0) return false;
    }
    bool ok = found && found->ai_addrlen >= sizeof address;
    if (ok) std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    return ok;
}

}  // namespace

Socket::~Socket() { Close(); }

bool Socket::Startup() {
    socket_layer_started = true;
    return true;
}

bool Socket::Create(int family, int type, int protocol) {
    socket_layer_started = true;
    Close();
    // Non-blocking: every wait goes through poll with a deadline.
    descriptor_ = ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    return descriptor_ != -1;
}

bool Socket::Listen(unsigned short port, const char* address) {
    if (!Create(AF_INET, SOCK_STREAM, 0)) return false;
    int on = 1;
    ::setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    if (address) {
        if (!resolve(address, local)) return false;
    } else {
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    local.sin_port = htons(port);
    bool bound = ::bind(descriptor_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    return bound && ::listen(descriptor_, 10) == 0;
}

bool Socket::Connect(const char* host, unsigned short port) {
    if (!Create(AF_INET, SOCK_STREAM, 0)) return false;
    sockaddr_in peer{};
    if (!resolve(host, peer)) return false;
    peer.sin_port = htons(port);
    if (::connect(descriptor_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return true;
    if (errno != EINPROGRESS && errno != EINTR) return false;
    if (!wait_ready(descriptor_, POLLOUT, after_milliseconds(wait_limit_))) return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(descriptor_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool Socket::Accept(Socket& target, x::string* name) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int accepted = -1;
    auto deadline = after_milliseconds(wait_limit_);
    for (;;) {
        if (!wait_ready(descriptor_, POLLIN, deadline)) return false;
        length = sizeof peer;
        accepted = ::accept4(descriptor_, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted != -1) break;
        // A connection that vanished between the wake-up and the accept.
        if (!try_again(errno) && errno != ECONNABORTED) return false;
        if (Clock::now() >= deadline) return false;
    }
    target.Close();
    target.descriptor_ = accepted;
    if (name) {
        char host[NI_MAXHOST];
        const sockaddr* address = reinterpret_cast<const sockaddr*>(&peer);
        if (::getnameinfo(address, sizeof peer, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0 &&
            !::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host)) {
            host[0] = 0;
        }
        *name = host;
    }
    return true;
}

long Socket::Receive(void* buffer, std::size_t count) {
    if (!wait_ready(descriptor_, POLLIN, after_milliseconds(wait_limit_))) {
        errno = ETIMEDOUT;
        return -1;
    }
    return static_cast<long>(::recv(descriptor_, buffer, count, 0));
}

long Socket::Send(const void* buffer, std::size_t count) {
    if (!wait_ready(descriptor_, POLLOUT, after_milliseconds(wait_limit_))) {
        errno = ETIMEDOUT;
        return -1;
    }
    return static_cast<long>(::send(descriptor_, buffer, count, MSG_NOSIGNAL));
}

bool Socket::ReadAll(void* buffer, std::size_t n, std::size_t* received, unsigned timeout) {
    return Transfer(true, static_cast<char*>(buffer), n, received, timeout);
}

bool Socket::WriteAll(const void* buffer, std::size_t n, std::size_t* sent, unsigned timeout) {
    return Transfer(false, static_cast<char*>(const_cast<void*>(buffer)), n, sent, timeout);
}

bool Socket::Transfer(bool reading, char* buffer, std::size_t n, std::size_t* moved, unsigned timeout) {
    const bool bounded = timeout != 0 && timeout != UINT_MAX;
    const auto deadline = bounded ? Clock::now() + std::chrono::seconds(timeout)
                                  : after_milliseconds(wait_limit_);
    std::size_t done = 0;
    bool last_ok = true;
    while (done < n) {
        if (!wait_ready(descriptor_, reading ? POLLIN : POLLOUT, deadline)) {
            last_ok = false;
            break;
        }
        ssize_t result = reading ? ::recv(descriptor_, buffer + done, n - done, 0)
                                 : ::send(descriptor_, buffer + done, n - done, MSG_NOSIGNAL);
        if (result > 0) {
            done += static_cast<std::size_t>(result);
            last_ok = true;
            continue;
        }
        last_ok = false;
        if (result == 0 && reading) break;  // the peer shut the connection down
        bool spurious = result < 0 && try_again(errno);
        if (Clock::now() >= deadline) break;
        if (spurious) continue;  // not ready after all: wait again
        if (timeout == 0) break;
        auto pause = std::chrono::milliseconds(5);
        auto left = deadline - Clock::now();
        std::this_thread::sleep_for(left < pause ? left : pause);
    }
    if (moved) *moved = done;
    return last_ok;
}

bool Socket::Close() {
    if (descriptor_ != -1) {
        ::shutdown(descriptor_, SHUT_RDWR);
        ::close(descriptor_);
        descriptor_ = -1;
    }
    return true;
}
