#include "engine/system/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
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

int GetMaxRenderThreads() {
    int processors = GetProcessorCount();
    return processors > 16 ? (processors > INT_MAX / 4 ? INT_MAX : processors * 4) : 64;
}

namespace {

using Clock = WaitClock;

// A wait that only a ready socket or a stop request ends.
constexpr Clock::time_point forever = Clock::time_point::max();

// The clock of sockets that were given none.
class SteadyClock final : public WaitClock {
public:
    time_point Now() override { return std::chrono::steady_clock::now(); }
    int Poll(pollfd* descriptors, unsigned count, int milliseconds) override {
        return ::poll(descriptors, count, milliseconds);
    }
};
SteadyClock steady_clock;

// Where a platform needs its socket library started once, this is where it would
// be; here nothing reads it.
std::atomic<bool> socket_layer_started{false};

Clock::time_point after_milliseconds(Clock& clock, unsigned milliseconds) {
    return clock.Now() + std::chrono::milliseconds(milliseconds);
}

// The end of a wait of `timeout` seconds: without one for -1, the socket's wait
// limit for 0.
Clock::time_point after_timeout(Clock& clock, unsigned timeout, unsigned wait_limit) {
    if (timeout == Socket::NoTimeLimit) return forever;
    if (timeout == 0) return after_milliseconds(clock, wait_limit);
    return clock.Now() + std::chrono::seconds(timeout);
}

// Milliseconds for poll until the deadline: -1 for none, never below 0.
int poll_milliseconds(Clock& clock, Clock::time_point deadline) {
    if (deadline == forever) return -1;
    long long ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.Now()).count();
    if (ms < 0) ms = 0;
    if (ms > INT_MAX) ms = INT_MAX;
    return static_cast<int>(ms);
}

// Takes the stop requests waiting on the event counter; true when there were any.
bool take_stop(int stop_event) {
    std::uint64_t count = 0;
    return stop_event >= 0 && ::read(stop_event, &count, sizeof count) == sizeof count && count > 0;
}

enum class Wait { ready, timed_out, stopped };

// Waits until the descriptor is ready for the events, a stop request comes (it wins
// when both are there) or the deadline passes. A closed descriptor or a poll error
// counts as ready, so that the call that follows reports the failure.
Wait wait_for(Clock& clock, int descriptor, short events, Clock::time_point deadline, int stop_event) {
    if (take_stop(stop_event)) return Wait::stopped;
    if (descriptor < 0) return Wait::ready;
    for (;;) {
        pollfd p[2] = {{descriptor, events, 0}, {stop_event, POLLIN, 0}};
        int ready = clock.Poll(p, stop_event >= 0 ? 2 : 1, poll_milliseconds(clock, deadline));
        if (ready > 0) {
            if ((p[1].revents & POLLIN) && take_stop(stop_event)) return Wait::stopped;
            if (p[0].revents) return Wait::ready;
            continue;
        }
        if (ready == 0) {
            if (deadline != forever && clock.Now() >= deadline) return Wait::timed_out;
            continue;
        }
        if (errno != EINTR) return Wait::ready;
    }
}

// The 5 ms pause between failed attempts, cut short by the deadline; false when the
// deadline has passed or a stop request came.
bool pause_before_retry(Clock& clock, Clock::time_point deadline, int stop_event) {
    Clock::time_point until = std::min(deadline, clock.Now() + std::chrono::milliseconds(5));
    for (;;) {
        pollfd p{stop_event, POLLIN, 0};
        int ready = clock.Poll(&p, stop_event >= 0 ? 1 : 0, poll_milliseconds(clock, until));
        if (ready > 0 && take_stop(stop_event)) return false;
        if (ready < 0 && errno != EINTR) break;
        if (clock.Now() >= until) break;
    }
    return deadline == forever || clock.Now() < deadline;
}

// Nothing was ready after all: wait again.
bool try_again(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }
// The system is short of memory or descriptors for a moment: worth another try later.
bool short_of_resources(int error) {
    return error == ENOBUFS || error == ENOMEM || error == EMFILE || error == ENFILE;
}
// The socket is not one that accepts: no later try can succeed.
bool cannot_accept(int error) {
    return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EOPNOTSUPP || error == EFAULT;
}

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

// Without its event counter a socket still works; only stop requests go unheard.
Socket::Socket() : stop_event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), clock_(&steady_clock) {}

Socket::~Socket() {
    Close();
    if (stop_event_ >= 0) ::close(stop_event_);
}

bool Socket::Startup() {
    socket_layer_started = true;
    return true;
}

bool Socket::Create(int family, int type, int protocol) {
    socket_layer_started = true;
    Close();
    // A new connection starts without the stop requests meant for the old one.
    take_stop(stop_event_);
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
    if (wait_for(*clock_, descriptor_, POLLOUT, after_milliseconds(*clock_, wait_limit_), stop_event_) != Wait::ready)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(descriptor_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool Socket::Accept(Socket& target, x::string* name, unsigned timeout, bool look_up) {
    const Clock::time_point deadline = after_timeout(*clock_, timeout, wait_limit_);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int accepted = -1;
    for (;;) {
        if (descriptor_ < 0) return false;
        if (wait_for(*clock_, descriptor_, POLLIN, deadline, stop_event_) != Wait::ready) return false;
        length = sizeof peer;
        accepted = ::accept4(descriptor_, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted != -1) break;
        int error = errno;
        if (cannot_accept(error)) return false;
        if (short_of_resources(error)) {
            // The connection stays queued and poll would wake at once: pause first.
            if (!pause_before_retry(*clock_, deadline, stop_event_)) return false;
        } else if (deadline != forever && clock_->Now() >= deadline) {
            return false;
        }
        // Otherwise the connection failed on its way in: wait for the next one.
    }
    target.Close();
    target.descriptor_ = accepted;
    if (name) {
        char host[NI_MAXHOST];
        const sockaddr* address = reinterpret_cast<const sockaddr*>(&peer);
        if ((!look_up || ::getnameinfo(address, sizeof peer, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) &&
            !::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host)) {
            host[0] = 0;
        }
        *name = host;
    }
    return true;
}

unsigned short Socket::LocalPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (descriptor_ < 0 || ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

long Socket::Receive(void* buffer, std::size_t count) {
    if (wait_for(*clock_, descriptor_, POLLIN, after_milliseconds(*clock_, wait_limit_), stop_event_) != Wait::ready) {
        errno = ETIMEDOUT;
        return -1;
    }
    return static_cast<long>(::recv(descriptor_, buffer, count, 0));
}

long Socket::Send(const void* buffer, std::size_t count) {
    if (wait_for(*clock_, descriptor_, POLLOUT, after_milliseconds(*clock_, wait_limit_), stop_event_) != Wait::ready) {
        errno = ETIMEDOUT;
        return -1;
    }
    return static_cast<long>(::send(descriptor_, buffer, count, MSG_NOSIGNAL));
}

bool Socket::ReadAll(void* buffer, std::size_t n, std::size_t* received, unsigned timeout, unsigned within_ms) {
    return Transfer(true, static_cast<char*>(buffer), n, received, timeout, within_ms);
}

bool Socket::WriteAll(const void* buffer, std::size_t n, std::size_t* sent, unsigned timeout, unsigned within_ms) {
    return Transfer(false, static_cast<char*>(const_cast<void*>(buffer)), n, sent, timeout, within_ms);
}

bool Socket::Transfer(bool reading, char* buffer, std::size_t n, std::size_t* moved, unsigned timeout,
                      unsigned within_ms) {
    // The deadline moves on with every byte that moves: a long transfer to a slow
    // but steady peer must not fail for its length alone. Only the caller's bound on
    // the whole (within_ms) does not move.
    const Clock::time_point end = within_ms == NoTimeLimit ? forever : after_milliseconds(*clock_, within_ms);
    auto next_deadline = [&] { return std::min(after_timeout(*clock_, timeout, wait_limit_), end); };
    Clock::time_point deadline = next_deadline();
    std::size_t done = 0;
    bool last_ok = true;
    while (done < n) {
        if (wait_for(*clock_, descriptor_, reading ? POLLIN : POLLOUT, deadline, stop_event_) != Wait::ready) {
            last_ok = false;
            break;
        }
        ssize_t result = reading ? ::recv(descriptor_, buffer + done, n - done, 0)
                                 : ::send(descriptor_, buffer + done, n - done, MSG_NOSIGNAL);
        if (result > 0) {
            done += static_cast<std::size_t>(result);
            last_ok = true;
            deadline = next_deadline();
            continue;
        }
        last_ok = false;
        if (result == 0 && reading) break;  // the peer shut the connection down
        int error = result < 0 ? errno : EIO;
        if (deadline != forever && clock_->Now() >= deadline) break;
        if (try_again(error)) continue;  // not ready after all: wait again
        // A broken connection does not mend: retrying would only wait out the limit,
        // or for ever without one.
        if (!short_of_resources(error) || timeout == 0) break;
        if (!pause_before_retry(*clock_, deadline, stop_event_)) break;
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

void Socket::SetClock(WaitClock* clock) { clock_ = clock ? clock : &steady_clock; }

void Socket::RequestStop() {
    if (stop_event_ < 0) return;
    std::uint64_t one = 1;
    // A full counter already holds a request: nothing is lost when this fails.
    ssize_t written = ::write(stop_event_, &one, sizeof one);
    (void)written;
}

long Socket::ReceiveNow(void* buffer, std::size_t count) {
    if (descriptor_ < 0) return -1;
    for (;;) {
        const ssize_t n = ::recv(descriptor_, buffer, count, 0);
        if (n > 0) return static_cast<long>(n);
        if (n == 0) return count == 0 ? 0 : -1;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK || short_of_resources(errno) ? 0 : -1;
    }
}

long Socket::SendNow(const void* buffer, std::size_t count) {
    if (descriptor_ < 0) return -1;
    for (;;) {
        const ssize_t n = ::send(descriptor_, buffer, count, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK || short_of_resources(errno) ? 0 : -1;
    }
}

Socket::Taken Socket::AcceptNow(Socket& target, x::string* name) {
    for (;;) {
        if (descriptor_ < 0) return Taken::none;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int accepted =
            ::accept4(descriptor_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted == -1) {
            const int error = errno;
            // A connection that failed on its way in: the next may be there.
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
            return short_of_resources(error) ? Taken::no_room : Taken::none;
        }
        target.Close();
        take_stop(target.stop_event_);
        target.descriptor_ = accepted;
        if (name) {
            char host[INET_ADDRSTRLEN] = "";
            if (!::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host)) host[0] = 0;
            *name = host;
        }
        return Taken::connection;
    }
}

bool Socket::WaitForAny(Watch* watches, std::size_t count, int milliseconds, Socket& stopper) {
    if (take_stop(stopper.stop_event_)) return false;
    std::vector<pollfd> p(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        watches[i].ready = false;
        const int d = watches[i].socket ? watches[i].socket->descriptor_ : -1;
        const short events = static_cast<short>((watches[i].read ? POLLIN : 0) | (watches[i].write ? POLLOUT : 0));
        // A socket asked for nothing is not watched: an ended connection would wake the
        // wait at once, again and again.
        p[i] = {events ? d : -1, events, 0};
    }
    p[count] = {stopper.stop_event_, POLLIN, 0};
    // The stopper's clock serves the whole wait.
    Clock& clock = *stopper.clock_;
    const Clock::time_point deadline = milliseconds < 0 ? forever : after_milliseconds(clock, unsigned(milliseconds));
    for (;;) {
        const int ready = clock.Poll(p.data(), static_cast<unsigned>(p.size()), poll_milliseconds(clock, deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0 && (p[count].revents & POLLIN) && take_stop(stopper.stop_event_)) return false;
        for (std::size_t i = 0; i < count; ++i) watches[i].ready = p[i].fd >= 0 && p[i].revents != 0;
        return true;
    }
}
