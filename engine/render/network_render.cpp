#include "engine/render/network_render.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace Oxel {
void LockNetworkClients();
void UnlockNetworkClients();
}  // namespace Oxel

namespace Oxel::network {

namespace {

struct ClientTableLock {
    ClientTableLock() { LockNetworkClients(); }
    ~ClientTableLock() { UnlockNetworkClients(); }
    ClientTableLock(const ClientTableLock&) = delete;
    ClientTableLock& operator=(const ClientTableLock&) = delete;
};

void put32(unsigned char* out, std::uint32_t v) {
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v >> 16);
    out[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t get32(const unsigned char* in) {
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
}

// Floats travel little-endian, as the machine stores them.
static_assert(sizeof(float) == 4 && sizeof(x::rgbf) == 12, "pixels of three 32-bit floats");

}  // namespace

double Header::Weight() const {
    std::uint64_t bits = std::uint64_t(value) | std::uint64_t(value2) << 32;
    double w;
    std::memcpy(&w, &bits, sizeof w);
    return w;
}

void Header::SetWeight(double weight) {
    std::uint64_t bits;
    std::memcpy(&bits, &weight, sizeof bits);
    value = static_cast<std::uint32_t>(bits);
    value2 = static_cast<std::uint32_t>(bits >> 32);
}

void Header::Encode(unsigned char out[header_size]) const {
    put32(out, magic);
    put32(out + 4, type);
    put32(out + 8, value);
    put32(out + 12, value2);
}

Header Header::Decode(const unsigned char in[header_size]) {
    Header h;
    h.magic = get32(in);
    h.type = get32(in + 4);
    h.value = get32(in + 8);
    h.value2 = get32(in + 12);
    return h;
}

std::atomic<unsigned> subscription_wait_s{0};

bool HasSender(std::uint32_t type) {
    return type == client_done || type == image || type == ping || type == next_frame || type == frame_file;
}

std::string LoadNetworkKey() {
    if (const char* key = std::getenv("QUARIMOND_NETWORK_KEY"); key && *key) return key;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::string();
    std::ifstream file(std::string(home) + "/.foxrc/Quarimond Rendering System/network.key");
    std::string line;
    if (file && std::getline(file, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        return line;
    }
    return std::string();
}

bool IsLoopbackAddress(const char* address) {
    if (!address || !*address) return true;
    in_addr a{};
    if (::inet_pton(AF_INET, address, &a) != 1) return std::strcmp(address, "localhost") == 0;
    return (ntohl(a.s_addr) >> 24) == 127;
}

std::uint32_t ImageInterval(std::uint64_t bytes) {
    if (bytes <= 10000000u) return 300;
    if (bytes >= 150000000u) return 1200;
    double t = double(bytes - 10000000u) / 140000000.0;
    return static_cast<std::uint32_t>((1 - t) * 300 + t * 1200);
}

bool IsSafeExtension(std::string_view extension) {
    if (extension.empty() || extension.size() > 4) return false;
    for (char c : extension)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

namespace {

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SocketStream::SocketStream(Socket& socket, unsigned silence_ms, std::uint32_t min_rate)
    : socket_(socket), silence_ms_(silence_ms ? silence_ms : 1), ms_per_byte_(min_rate ? 1000.0 / min_rate : 0) {
    // Time-out 0 below: the wait limit counts from the last byte that moved.
    socket_.SetWaitLimit(silence_ms_);
    Begin();
}

void SocketStream::Begin() {
    start_ms_ = steady_ms();
    budget_ms_ = silence_ms_;
}

unsigned SocketStream::Allow(std::size_t n) {
    if (ms_per_byte_ == 0) return Socket::NoTimeLimit;
    budget_ms_ += static_cast<double>(n) * ms_per_byte_;
    const double left = budget_ms_ - static_cast<double>(steady_ms() - start_ms_);
    if (!(left >= 1)) return 0;
    return left >= double(Socket::NoTimeLimit - 1) ? Socket::NoTimeLimit - 1 : static_cast<unsigned>(left);
}

bool SocketStream::Read(void* buffer, std::size_t n) {
    if (n == 0) return true;
    const unsigned within = Allow(n);
    std::size_t moved = 0;
    return within != 0 && socket_.ReadAll(buffer, n, &moved, 0, within) && moved == n;
}

bool SocketStream::Write(const void* buffer, std::size_t n) {
    if (n == 0) return true;
    const unsigned within = Allow(n);
    std::size_t moved = 0;
    return within != 0 && socket_.WriteAll(buffer, n, &moved, 0, within) && moved == n;
}

MessageCode::MessageCode(const std::string& key) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) return;
    auto* context = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    if (!context) return;
    context_ = context;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    ok_ = EVP_MAC_init(context, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) == 1;
}

MessageCode::~MessageCode() { EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(context_)); }

void MessageCode::Update(const void* bytes, std::size_t n) {
    if (ok_ && n) ok_ = EVP_MAC_update(static_cast<EVP_MAC_CTX*>(context_), static_cast<const unsigned char*>(bytes), n) == 1;
}

void MessageCode::Peek(unsigned char out[code_size]) {
    EVP_MAC_CTX* copy = ok_ ? EVP_MAC_CTX_dup(static_cast<EVP_MAC_CTX*>(context_)) : nullptr;
    std::size_t length = 0;
    const bool done = copy && EVP_MAC_final(copy, out, &length, code_size) == 1 && length == code_size;
    EVP_MAC_CTX_free(copy);
    // A code that failed to compute matches nothing: fresh random bytes.
    if (!done && RAND_bytes(out, static_cast<int>(code_size)) != 1) std::memset(out, 0xA5, code_size);
}

void MessageCode::Final(unsigned char out[code_size]) {
    std::size_t length = 0;
    if (!ok_ || EVP_MAC_final(static_cast<EVP_MAC_CTX*>(context_), out, &length, code_size) != 1 ||
        length != code_size) {
        // A code that failed to compute matches nothing: fresh random bytes.
        if (RAND_bytes(out, static_cast<int>(code_size)) != 1) std::memset(out, 0xA5, code_size);
        ok_ = false;
    }
}

// --- the sending side ---

Exchange::Exchange(const std::string& key, unsigned silence_ms, const std::atomic<bool>* keep_going)
    : key_(key), silence_ms_(silence_ms), keep_going_(keep_going), stream_(socket_, silence_ms) {}

bool Exchange::Open(const char* host, unsigned short port) {
    socket_.SetWaitLimit(silence_ms_);
    if (!socket_.Connect(host, port)) return false;
    stream_.Begin();
    // A stop that came before the connection began is not in the socket: look.
    if (keep_going_ && !*keep_going_) return false;
    if (key_.empty()) return true;
    if (!stream_.Read(nonce_, nonce_size)) return false;
    mac_ = std::make_unique<MessageCode>(key_);
    mac_->Update(nonce_, nonce_size);
    return true;
}

bool Exchange::Send(const void* bytes, std::size_t n) {
    if (mac_) mac_->Update(bytes, n);
    return stream_.Write(bytes, n);
}

bool Exchange::SendHeader(const Header& header) {
    unsigned char bytes[header_size];
    header.Encode(bytes);
    return Send(bytes, header_size);
}

bool Exchange::SendSender(std::uint32_t id, std::uint32_t sequence) {
    unsigned char bytes[sender_size];
    put32(bytes, id);
    put32(bytes + 4, sequence);
    return Send(bytes, sender_size);
}

bool Exchange::SendHeadCode() {
    if (!mac_) return true;
    unsigned char code[code_size];
    mac_->Peek(code);
    return stream_.Write(code, code_size);
}

bool Exchange::Finish() {
    if (!mac_) return true;
    mac_->Final(code_);
    return stream_.Write(code_, code_size);
}

bool Exchange::ReadReply(Header& reply) {
    unsigned char bytes[header_size];
    if (!stream_.Read(bytes, header_size)) return false;
    reply = Header::Decode(bytes);
    if (key_.empty()) return true;
    unsigned char code[code_size], expected[code_size];
    if (!stream_.Read(code, code_size)) return false;
    MessageCode check(key_);
    check.Update(code_, code_size);
    check.Update(bytes, header_size);
    check.Final(expected);
    return CRYPTO_memcmp(code, expected, code_size) == 0;
}

// --- the serving side ---

// The server's end of one connection: reads through the message code and checks it.
class ServerChannel {
public:
    ServerChannel(Stream& stream, const std::string& key) : stream_(stream), key_(key) {}

    bool Begin() {
        if (key_.empty()) return true;
        if (RAND_bytes(nonce_, static_cast<int>(nonce_size)) != 1) return false;
        mac_ = std::make_unique<MessageCode>(key_);
        mac_->Update(nonce_, nonce_size);
        return stream_.Write(nonce_, nonce_size);
    }
    bool Read(void* buffer, std::size_t n) {
        if (!stream_.Read(buffer, n)) return false;
        if (mac_) mac_->Update(buffer, n);
        return true;
    }
    // The code of the bytes read so far, read and compared: after the header (and
    // sender), and again at the end of a payload. Without a key there is none.
    enum Check { signed_right, signed_wrong, cut_short };
    Check Verify() {
        if (!mac_) return signed_right;
        unsigned char expected[code_size];
        mac_->Peek(expected);
        if (!stream_.Read(code_, code_size)) return cut_short;
        return CRYPTO_memcmp(code_, expected, code_size) == 0 ? signed_right : signed_wrong;
    }
    bool Reply(const Header& header) {
        unsigned char bytes[header_size];
        header.Encode(bytes);
        if (!stream_.Write(bytes, header_size)) return false;
        if (key_.empty()) return true;
        MessageCode reply(key_);
        reply.Update(code_, code_size);
        reply.Update(bytes, header_size);
        unsigned char code[code_size];
        reply.Final(code);
        return stream_.Write(code, code_size);
    }

private:
    Stream& stream_;
    const std::string& key_;
    unsigned char nonce_[nonce_size] = {};
    unsigned char code_[code_size] = {};
    std::unique_ptr<MessageCode> mac_;
};

std::string FrameTable::FileName(std::uint32_t frame) const {
    char number[16];
    std::snprintf(number, sizeof number, "_%04u", frame);
    return prefix + number + suffix;
}

bool FrameTable::AllDone() {
    std::lock_guard<std::mutex> hold(mutex);
    for (std::uint8_t s : state)
        if (s != done) return false;
    return true;
}

void FrameTable::MarkDone(std::uint32_t frame) {
    std::lock_guard<std::mutex> hold(mutex);
    if (frame < state.size()) state[frame] = done;
}

void FrameTable::GiveBack(std::uint32_t frame, std::uint32_t who) {
    std::lock_guard<std::mutex> hold(mutex);
    if (frame < state.size() && state[frame] == handed && holder[frame] == who) state[frame] = todo;
}

NetworkServer::NetworkServer(Settings settings) : settings_(std::move(settings)) {}

NetworkServer::~NetworkServer() = default;

void NetworkServer::ServeImages(x::float_image* image, std::mutex* image_mutex, std::int32_t first_offset) {
    image_ = image;
    image_mutex_ = image_mutex;
    frames_ = nullptr;
    next_offset_ = first_offset;
}

void NetworkServer::ServeFrames(FrameTable* table) {
    frames_ = table;
    image_ = nullptr;
    image_mutex_ = nullptr;
}

bool NetworkServer::Listen(const char* address, unsigned short port, std::string& error) {
    const char* where = address && *address ? address : "127.0.0.1";
    if (!IsLoopbackAddress(where) && settings_.key.empty()) {
        error = std::string("Listening on ") + where +
                " needs a network key (QUARIMOND_NETWORK_KEY or the network.key file of the user settings).";
        return false;
    }
    if (!listener_.Listen(port, where)) {
        error = std::string("Can not listen on ") + where + ":" + std::to_string(port) + ".";
        return false;
    }
    port_ = listener_.LocalPort();
    return true;
}

void NetworkServer::Wake() {
    closing_ = true;
    listener_.RequestStop();
}

void NetworkServer::Quit() {
    quit_ = true;
    listener_.RequestStop();
    connection_.RequestStop();
}

bool NetworkServer::IsActive(const NetworkClient& c, std::int64_t now) const {
    return c.state == 1 && now - c.lastSeen <= static_cast<std::int64_t>(settings_.livenessS);
}

bool NetworkServer::AnyActiveClient() {
    ClientTableLock hold;
    const std::int64_t now = Now();
    for (const NetworkClient& c : clients_)
        if (IsActive(c, now)) return true;
    return false;
}

void NetworkServer::RecordCommit(std::uint32_t id, bool repeated, double weight, const std::uint32_t* sequence) {
    const std::int64_t now = Now();
    ClientTableLock hold;
    NetworkClient* c = Find(id);
    if (!c) return;
    c->lastSeen = now;
    if (repeated) return;
    c->commits += 1;
    c->totalWeight += weight;
    c->lastCommit = now;
    if (sequence) c->lastSequence = *sequence;
}

NetworkClient* NetworkServer::Find(std::uint32_t id) {
    for (NetworkClient& c : clients_)
        if (c.id == id) return &c;
    return nullptr;
}

void NetworkServer::Run() {
    for (;;) {
        if (quit_) break;
        if (closing_ && !AnyActiveClient()) break;
        x::string peer;
        // A stop request (a wake or a quit) ends the wait; the flags tell which.
        if (!listener_.Accept(connection_, &peer, Socket::NoTimeLimit, false)) {
            if (!quit_ && !closing_) {
                // Not listening any more: nothing will come.
                break;
            }
            continue;
        }
        SocketStream stream(connection_, settings_.silenceMs, settings_.minRate);
        bool go_on = HandleConnection(stream, peer);
        connection_.Close();
        if (!go_on) break;
    }
    connection_.Close();
    listener_.Close();
}

bool NetworkServer::Refuse(const x::string& peer, Refusal why) {
    static const char* const reasons[] = {
        "its message does not begin with the protocol's magic",
        "its message is of a type this server does not answer",
        "it sent a signal that only this machine may send",
        "its message is not signed with the network key (or is a replay)",
        "it names a subscription this server never gave",
        "its message ended or stalled before it was whole",
        "it asked for no threads or too many",
        "its image does not fit the render or is not finite",
        "its frame file was not asked of it or is too large",
    };
    const std::int64_t now = Now();
    const std::string name = peer.c_str();
    RefusalTold* told = nullptr;
    for (RefusalTold& r : refusals_)
        if (r.why == why && r.peer == name) told = &r;
    if (told && now - told->at < static_cast<std::int64_t>(settings_.refusalLogS)) return true;
    if (!told) {
        // Many peers: the one told longest ago is forgotten.
        constexpr std::size_t remembered = 64;
        if (refusals_.size() >= remembered) {
            auto oldest = std::min_element(refusals_.begin(), refusals_.end(),
                                           [](const RefusalTold& a, const RefusalTold& b) { return a.at < b.at; });
            refusals_.erase(oldest);
        }
        refusals_.push_back({name, why, now});
        told = &refusals_.back();
    }
    told->at = now;
    if (settings_.log) {
        const std::string line =
            "Warning: Network peer " + name + " refused: " + reasons[static_cast<int>(why)] + "\n";
        settings_.log->write(line.c_str());
    }
    return true;
}

bool NetworkServer::HandleConnection(Stream& stream, const x::string& peer) {
    ServerChannel channel(stream, settings_.key);
    if (!channel.Begin()) return true;
    unsigned char bytes[header_size];
    // A connection that sends nothing at all is no message (a client that gave up).
    if (!channel.Read(bytes, 1)) return true;
    if (!channel.Read(bytes + 1, header_size - 1)) return Refuse(peer, Refusal::stalled);
    const Header header = Header::Decode(bytes);
    if (header.magic != magic) return Refuse(peer, Refusal::magic);
    if (header.type > quit) return Refuse(peer, Refusal::type);
    // Wake and quit are signals of this process, never of a peer.
    if (header.type == wake || header.type == quit) return Refuse(peer, Refusal::signal);
    const bool images = image_ != nullptr;
    const bool served = images ? (header.type == client_done || header.type == image || header.type == subscribe ||
                                  header.type == ping)
                               : frames_ && (header.type == subscribe || header.type == ping ||
                                             header.type == next_frame || header.type == frame_file ||
                                             header.type == client_done);
    if (!served) return Refuse(peer, Refusal::type);

    std::uint32_t id = 0, sequence = 0;
    unsigned char sender[sender_size];
    if (HasSender(header.type)) {
        if (!channel.Read(sender, sender_size)) return Refuse(peer, Refusal::stalled);
        id = get32(sender);
        sequence = get32(sender + 4);
    }
    // With a key, the header is signed before anything else is read: a peer without
    // the key is refused here, whatever payload it would send.
    switch (channel.Verify()) {
        case ServerChannel::signed_right: break;
        case ServerChannel::signed_wrong: return Refuse(peer, Refusal::code);
        case ServerChannel::cut_short: return Refuse(peer, Refusal::stalled);
    }
    if (HasSender(header.type)) {
        // Only subscribed clients send more than a subscription.
        bool known;
        {
            ClientTableLock hold;
            known = Find(id) != nullptr;
        }
        if (!known && header.type != ping) return Refuse(peer, Refusal::subscription);
    }
    if (header.type == image) return HandleImage(channel, header, id, sequence, peer);
    if (header.type == frame_file) return HandleFrameFile(channel, header, id, peer);

    const std::int64_t now = Now();
    switch (header.type) {
        case client_done: {
            ClientTableLock hold;
            if (NetworkClient* c = Find(id)) {
                c->state = 2;
                c->lastSeen = now;
            }
            break;
        }
        case subscribe: {
            const std::uint32_t threads = header.value;
            if (threads == 0 || threads > max_client_threads) return Refuse(peer, Refusal::threads);
            if (images && next_offset_ > INT32_MAX - static_cast<std::int32_t>(threads)) break;
            if (!images && !IsSafeExtension(std::string_view(frames_->extension, strnlen(frames_->extension, 4))))
                break;
            Header reply = header;
            reply.type = subscribed;
            if (images) {
                reply.value = static_cast<std::uint32_t>(next_offset_);
            } else {
                std::uint32_t e = 0;
                for (int i = 0; i < 4; ++i) e |= std::uint32_t(static_cast<unsigned char>(frames_->extension[i])) << (8 * i);
                reply.value = e;
            }
            reply.value2 = next_id_;
            if (!channel.Reply(reply)) break;
            NetworkClient c;
            c.id = next_id_++;
            c.peer = peer;
            c.threads = threads;
            c.subscribed = c.lastSeen = now;
            {
                ClientTableLock hold;
                clients_.push_back(c);
            }
            if (images) next_offset_ += static_cast<std::int32_t>(threads);
            break;
        }
        case ping: {
            Header reply = header;
            reply.type = closing_ ? client_done : ping;
            channel.Reply(reply);
            ClientTableLock hold;
            if (NetworkClient* c = Find(id)) c->lastSeen = now;
            break;
        }
        case next_frame: {
            std::uint32_t f = no_frame;
            if (!closing_) {
                auto gone = [&](std::uint32_t holder) {
                    if (holder == 0 || holder == id) return false;
                    ClientTableLock hold;
                    const NetworkClient* c = Find(holder);
                    return !c || !IsActive(*c, now);
                };
                if (!frames_->Take(id, gone, f)) f = no_frame;
            }
            Header reply = header;
            reply.type = frame;
            reply.value = f;
            if (!channel.Reply(reply)) {
                if (f != no_frame) frames_->GiveBack(f, id);
                break;
            }
            ClientTableLock hold;
            if (NetworkClient* c = Find(id)) c->lastSeen = now;
            break;
        }
        default:
            break;
    }
    return true;
}

bool NetworkServer::HandleImage(ServerChannel& channel, const Header& header, std::uint32_t id,
                                std::uint32_t sequence, const x::string& peer) {
    const double weight = header.Weight();
    if (!std::isfinite(weight) || !(weight > 0)) return Refuse(peer, Refusal::image);
    // Before the render's image is set up nothing can be merged: no fault of the peer's.
    if (!image_ready_) return true;
    unsigned char size[8];
    if (!channel.Read(size, sizeof size)) return Refuse(peer, Refusal::stalled);
    const std::uint32_t width = get32(size), height = get32(size + 4);
    // The render's own size: the image does not change size while serving.
    if (width == 0 || height == 0 || width != image_->columns() || height != image_->rows())
        return Refuse(peer, Refusal::image);
    // Checked before a byte of it is read; the size is the server's, not the peer's.
    const std::size_t count = std::size_t(width) * height * 3;
    if (receive_.size() != count) receive_.assign(count, 0.0f);
    if (!channel.Read(receive_.data(), count * sizeof(float))) return Refuse(peer, Refusal::stalled);
    switch (channel.Verify()) {
        case ServerChannel::signed_right: break;
        case ServerChannel::signed_wrong: return Refuse(peer, Refusal::code);
        case ServerChannel::cut_short: return Refuse(peer, Refusal::stalled);
    }
    for (float v : receive_)
        if (!std::isfinite(v)) return Refuse(peer, Refusal::image);

    bool duplicate;
    {
        ClientTableLock hold;
        const NetworkClient* c = Find(id);
        if (!c) return true;
        // A resend of the image last merged: its acknowledgement was lost.
        duplicate = sequence != 0 && sequence == c->lastSequence;
    }
    if (!duplicate) {
        std::lock_guard<std::mutex> hold(*image_mutex_);
        image_->set_shared_weight(image_->shared_weight() + weight);
        const float* p = receive_.data();
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x, p += 3) {
                x::rgbf& q = image_->at(x, y);
                const x::rgbf old = x::float_image::load(q);
                x::float_image::store(q, {old.r + p[0], old.g + p[1], old.b + p[2]});
            }
    }
    RecordCommit(id, duplicate, weight, &sequence);
    Header reply = header;
    reply.value = sequence;
    reply.value2 = 0;
    channel.Reply(reply);
    return true;
}

bool NetworkServer::HandleFrameFile(ServerChannel& channel, const Header& header, std::uint32_t id,
                                    const x::string& peer) {
    const std::uint32_t f = header.value;
    const std::uint64_t n = header.value2;
    bool duplicate = false;
    std::string name;
    {
        std::lock_guard<std::mutex> hold(frames_->mutex);
        if (f >= frames_->state.size() || frames_->holder[f] != id || frames_->state[f] == FrameTable::todo)
            return Refuse(peer, Refusal::frame_file);
        duplicate = frames_->state[f] == FrameTable::done;
        name = frames_->FileName(f);
    }
    if (n == 0 || n > frames_->fileCap) return Refuse(peer, Refusal::frame_file);

    std::string temporary;
    int descriptor = -1;
    if (!duplicate) {
        temporary = name + ".XXXXXX";
        descriptor = ::mkstemp(temporary.data());
        if (descriptor < 0) return true;
    }
    auto discard = [&] {
        if (descriptor >= 0) {
            ::close(descriptor);
            ::unlink(temporary.c_str());
        }
        return true;
    };
    unsigned char piece[2000];
    for (std::uint64_t left = n; left > 0;) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof piece));
        if (!channel.Read(piece, k)) {
            discard();
            return Refuse(peer, Refusal::stalled);
        }
        if (descriptor >= 0) {
            for (std::size_t written = 0; written < k;) {
                ssize_t w = ::write(descriptor, piece + written, k - written);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return discard();
                written += static_cast<std::size_t>(w);
            }
        }
        left -= k;
    }
    switch (channel.Verify()) {
        case ServerChannel::signed_right: break;
        case ServerChannel::signed_wrong: discard(); return Refuse(peer, Refusal::code);
        case ServerChannel::cut_short: discard(); return Refuse(peer, Refusal::stalled);
    }
    if (descriptor >= 0) {
        ::fchmod(descriptor, 0644);
        const bool closed = ::close(descriptor) == 0;
        descriptor = -1;
        if (!closed || std::rename(temporary.c_str(), name.c_str()) != 0) {
            ::unlink(temporary.c_str());
            return true;
        }
        frames_->MarkDone(f);
    }
    RecordCommit(id, duplicate, 0, nullptr);
    Header reply = header;
    channel.Reply(reply);
    return true;
}

}  // namespace Oxel::network
