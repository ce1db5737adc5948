/*
 * Shares one render among several machines over TCP: a server either adds the images clients send
 * into one image, or hands out frame numbers and stores the frame files that come back. On the
 * sending side an Exchange opens a connection, sends a header with an optional sender and payload,
 * and reads one reply. On the serving side Run polls the connections from one thread: Want names
 * the next bytes to read, Arrived counts and signs them, Step moves the conversation on, and Reply
 * queues the answer. With a key, both ends feed the same bytes in the same order to an HMAC that
 * starts with the server's nonce, so a change to the wire order must be made on both sides. The
 * client table, the shared image and the frame table each have a lock of their own, and
 * ServeImages or ServeFrames comes before serving, since without either every request is refused.
 */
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
#include <utility>

namespace Oxel {
void LockNetworkClients();
void UnlockNetworkClients();
}  // namespace Oxel

namespace Oxel::network {

namespace {

// Holds the client table's lock for a scope, so the early returns inside locked blocks release it
// too.
struct ClientTableLock {
    ClientTableLock() { LockNetworkClients(); }
    ~ClientTableLock() { UnlockNetworkClients(); }
    ClientTableLock(const ClientTableLock&) = delete;
    ClientTableLock& operator=(const ClientTableLock&) = delete;
};

// Writes the lowest byte first by shifting, whatever the machine's byte order: 0x4D2 goes out as
// D2 04 00 00.
void put32(unsigned char* out, std::uint32_t v) {
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v >> 16);
    out[3] = static_cast<unsigned char>(v >> 24);
}

// The bytes are widened to unsigned before the shift; as plain ints, a fourth byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t get32(const unsigned char* in) {
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
}

// Floats travel little-endian, as the machine stores them.
static_assert(sizeof(float) == 4 && sizeof(x::rgbf) == 12, "pixels of three 32-bit floats");

}  // namespace

// The double's 64 bits travel in the two value fields, low half first: a weight of 1.0 is
// 0x3FF0000000000000, so value is 0 and value2 is 0x3FF00000. Bits from the wire can form a NaN,
// an infinity or a negative number, which Head turns away before the weight is used.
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

// Accepts any bytes; comparing the magic and the type is left to the caller, as Step does.
Header Header::Decode(const unsigned char in[header_size]) {
    Header h;
    h.magic = get32(in);
    h.type = get32(in + 4);
    h.value = get32(in + 8);
    h.value2 = get32(in + 12);
    return h;
}

std::atomic<unsigned> subscription_wait_s{0};

// For these types an id and a sequence number follow the header. A subscription has none, because
// the client gets its id from the reply to it. Both ends must agree on this list, or the server
// would take payload for a sender or wait for one that never comes.
bool HasSender(std::uint32_t type) {
    return type == client_done || type == image || type == ping || type == next_frame || type == frame_file;
}

// The environment variable wins, and an empty one counts as unset; after it comes the first line
// of the key file under HOME. Trailing spaces and carriage returns are cut, so a file saved with
// CRLF line ends gives the same key. An empty result means no key, and Listen then accepts
// loopback addresses alone.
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

// Rises linearly from 300 at 10,000,000 bytes to 1200 at 150,000,000 and stays flat outside:
// 80,000,000 bytes give t = 0.5 and so 750. The first return also keeps the unsigned subtraction
// below from wrapping.
std::uint32_t ImageInterval(std::uint64_t bytes) {
    if (bytes <= 10000000u) return 300;
    if (bytes >= 150000000u) return 1200;
    double t = double(bytes - 10000000u) / 140000000.0;
    return static_cast<std::uint32_t>((1 - t) * 300 + t * 1200);
}

// The extension becomes part of file names, so dots, slashes and zero bytes are turned down. Four
// characters are the limit because the subscription reply packs the extension into one 32-bit
// field. The ranges are spelled out so that the locale has no say.
bool IsSafeExtension(std::string_view extension) {
    if (extension.empty() || extension.size() > 4) return false;
    for (char c : extension)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

namespace {

// A steady clock, so that setting the system time neither cuts a connection's time short nor
// extends it. The origin is arbitrary; use differences only.
std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// A silence limit of 0 is raised to 1 ms. A rate of 0 switches the total time budget off and
// leaves the silence limit alone in force; a rate of 1000 bytes per second gives each byte 1 ms.
SocketStream::SocketStream(Socket& socket, unsigned silence_ms, std::uint32_t min_rate)
    : socket_(socket), silence_ms_(silence_ms ? silence_ms : 1), ms_per_byte_(min_rate ? 1000.0 / min_rate : 0) {
    // Time-out 0 below: the wait limit counts from the last byte that moved.
    socket_.SetWaitLimit(silence_ms_);
    Begin();
}

// Restarts the time budget. Exchange::Open calls it again once connected, so that time spent
// before and during connecting is not charged to the transfer.
void SocketStream::Begin() {
    start_ms_ = steady_ms();
    budget_ms_ = silence_ms_;
}

// Adds the time the next n bytes may take to the budget and returns what is left of it, 0 when it
// is spent. With a silence of 5000 ms and 1000 bytes per second, 2000 bytes raise the budget to
// 7000; after 3000 ms, 4000 remain. Time a fast transfer saved carries over to later ones.
unsigned SocketStream::Allow(std::size_t n) {
    if (ms_per_byte_ == 0) return Socket::NoTimeLimit;
    budget_ms_ += static_cast<double>(n) * ms_per_byte_;
    const double left = budget_ms_ - static_cast<double>(steady_ms() - start_ms_);
    // Must come before the cast: converting a negative double to unsigned is undefined.
    if (!(left >= 1)) return 0;
    // Capped one below NoTimeLimit, so that a very large budget is not read as no limit at all.
    return left >= double(Socket::NoTimeLimit - 1) ? Socket::NoTimeLimit - 1 : static_cast<unsigned>(left);
}

// Succeeds only when all n bytes came. After a failure some may already have been taken from the
// socket, so the exchange can not be resumed at a message boundary.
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

// A step that fails returns before ok_ is set from EVP_MAC_init, and the code made later then
// matches nothing. Freeing the EVP_MAC at once is right because the context keeps its own
// reference to it.
MessageCode::MessageCode(const std::string& key) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac) return;
    auto* context = EVP_MAC_CTX_new(mac);
    EVP_MAC_free(mac);
    if (!context) return;
    context_ = context;
    // A writable array, since the parameter builder takes a char pointer that is not const; the
    // length 0 passed with it makes the library measure the string.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    ok_ = EVP_MAC_init(context, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) == 1;
}

MessageCode::~MessageCode() { EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(context_)); }

// One failed update clears ok_ for good, so a code over part of the bytes is never produced as if
// it covered them all.
void MessageCode::Update(const void* bytes, std::size_t n) {
    if (ok_ && n) ok_ = EVP_MAC_update(static_cast<EVP_MAC_CTX*>(context_), static_cast<const unsigned char*>(bytes), n) == 1;
}

// Gives the code of the bytes so far by finishing a duplicate, which leaves the running context
// open for more. That is how one context yields first the head code and then a tail code covering
// head and payload.
void MessageCode::Peek(unsigned char out[code_size]) {
    EVP_MAC_CTX* copy = ok_ ? EVP_MAC_CTX_dup(static_cast<EVP_MAC_CTX*>(context_)) : nullptr;
    std::size_t length = 0;
    const bool done = copy && EVP_MAC_final(copy, out, &length, code_size) == 1 && length == code_size;
    EVP_MAC_CTX_free(copy);
    // A code that failed to compute matches nothing: fresh random bytes.
    if (!done && RAND_bytes(out, static_cast<int>(code_size)) != 1) std::memset(out, 0xA5, code_size);
}

// Finishes the context itself, so no Update or Peek may follow.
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

// With a key the server speaks first: its nonce is read and fed to the code before anything is
// sent. The nonce makes the codes of two connections differ even for equal messages, so a message
// recorded on one does not verify on another.
bool Exchange::Open(const char* host, unsigned short port) {
    socket_.SetWaitLimit(silence_ms_);
    if (!socket_.Connect(host, port)) return false;
    stream_.Begin();
    // A stop that came before the connection began is not in the socket: look.
    if (keep_going_ && !*keep_going_) return false;
    // Both ends must agree on whether there is a key. A client without one would take the nonce of
    // a server that has one for the start of its reply.
    if (key_.empty()) return true;
    if (!stream_.Read(nonce_, nonce_size)) return false;
    mac_ = std::make_unique<MessageCode>(key_);
    mac_->Update(nonce_, nonce_size);
    return true;
}

// What goes through here is signed as well as sent. The codes are written to the stream directly,
// because they are not part of what they sign.
bool Exchange::Send(const void* bytes, std::size_t n) {
    if (mac_) mac_->Update(bytes, n);
    return stream_.Write(bytes, n);
}

bool Exchange::SendHeader(const Header& header) {
    unsigned char bytes[header_size];
    header.Encode(bytes);
    return Send(bytes, header_size);
}

// Follows the header for the types HasSender names and is covered by the code. The server compares
// the sequence with the client's last merged one to spot a resent image; 0 is never taken for a
// resend.
bool Exchange::SendSender(std::uint32_t id, std::uint32_t sequence) {
    unsigned char bytes[sender_size];
    put32(bytes, id);
    put32(bytes + 4, sequence);
    return Send(bytes, sender_size);
}

// For messages with a payload: goes between the sender and the payload, where the server checks it
// before reading on. It does not set code_, which ReadReply needs. A message without payload
// therefore ends with Finish alone, whose code over the same bytes equals the head code the server
// expects there.
bool Exchange::SendHeadCode() {
    if (!mac_) return true;
    unsigned char code[code_size];
    mac_->Peek(code);
    return stream_.Write(code, code_size);
}

// The last thing sent. Its code covers the nonce and every byte given to Send, and is kept in
// code_ because the server's reply is signed over it.
bool Exchange::Finish() {
    if (!mac_) return true;
    mac_->Final(code_);
    return stream_.Write(code_, code_size);
}

// The reply's code is the HMAC of this request's last code followed by the reply header, so a
// genuine reply to another request does not match. The reply is filled in before it is checked;
// use it only after a true answer.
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
    // Compares in a time that does not depend on where the first difference lies.
    return CRYPTO_memcmp(code, expected, code_size) == 0;
}

// Four digits are a minimum, not a limit: frame 7 gives "_0007" and frame 12345 gives "_12345".
// The longest 32-bit number needs 12 bytes with the underscore and the end mark, so 16 suffice.
std::string FrameTable::FileName(std::uint32_t frame) const {
    char number[16];
    std::snprintf(number, sizeof number, "_%04u", frame);
    return prefix + number + suffix;
}

// An empty table counts as done.
bool FrameTable::AllDone() {
    std::lock_guard<std::mutex> hold(mutex);
    for (std::uint8_t s : state)
        if (s != done) return false;
    return true;
}

// Sets the state whatever it was, so a frame given back or handed on while its file was still
// arriving is finished as well. A number beyond the table is ignored.
void FrameTable::MarkDone(std::uint32_t frame) {
    std::lock_guard<std::mutex> hold(mutex);
    if (frame < state.size()) state[frame] = done;
}

// Acts only while the frame is still handed to this very client. A late call from an earlier
// holder can not take the frame from its new one, nor reopen a frame that is done.
void FrameTable::GiveBack(std::uint32_t frame, std::uint32_t who) {
    std::lock_guard<std::mutex> hold(mutex);
    if (frame < state.size() && state[frame] == handed && holder[frame] == who) state[frame] = todo;
}

NetworkServer::NetworkServer(Settings settings) : settings_(std::move(settings)) {
    if (settings_.clock) listener_.SetClock(settings_.clock);
}

// Whole seconds, used for clients' liveness and the refusal log. Without a settings clock this is
// calendar time while LoopMilliseconds is steady time, so values of the two must not be compared.
std::int64_t NetworkServer::Now() const {
    if (!settings_.clock) return static_cast<std::int64_t>(std::time(nullptr));
    return std::chrono::duration_cast<std::chrono::seconds>(settings_.clock->Now().time_since_epoch()).count();
}

std::int64_t NetworkServer::LoopMilliseconds() const {
    if (!settings_.clock) return steady_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(settings_.clock->Now().time_since_epoch()).count();
}

// The conversations go first: ending one gives back what it holds.
NetworkServer::~NetworkServer() { links_.clear(); }

// Clearing frames_ matters: the serving code picks its mode by which of the two pointers is set.
// Image and mutex are borrowed and must outlive the serving.
void NetworkServer::ServeImages(x::float_image* image, std::mutex* image_mutex, std::int32_t first_offset) {
    image_ = image;
    image_mutex_ = image_mutex;
    frames_ = nullptr;
    // The first subscriber gets this offset; each later one starts after the threads of those
    // before it.
    next_offset_ = first_offset;
}

void NetworkServer::ServeFrames(FrameTable* table) {
    frames_ = table;
    image_ = nullptr;
    image_mutex_ = nullptr;
}

// --- the serving side ---

bool NetworkServer::Listen(const char* address, unsigned short port, std::string& error) {
    // A missing address means this machine only; other machines are reached by asking for an
    // address, which then needs a key.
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
    // Read back from the socket, because asking for port 0 lets the system choose one.
    port_ = listener_.LocalPort();
    return true;
}

// Starts an orderly close in which Run goes on until no client is active. The time is stored
// before closing_ is set, so IsActive, which looks at closing_ first, finds it there. The exchange
// from 0 lets the first call win; a second Wake does not extend the grace.
void NetworkServer::Wake() {
    std::int64_t none = 0;
    closing_since_.compare_exchange_strong(none, Now());
    closing_ = true;
    listener_.RequestStop();
}

// Unlike Wake, ends the loop at its next look at quit_ without waiting for clients.
void NetworkServer::Quit() {
    quit_ = true;
    listener_.RequestStop();
}

// A client counts while its state is 1 and it was heard within livenessS seconds. During a close
// the shorter silence limit applies too, rounded up to seconds: 2500 ms gives (2500 + 999) / 1000
// = 3.
bool NetworkServer::IsActive(const NetworkClient& c, std::int64_t now) const {
    if (c.state != 1 || now - c.lastSeen > static_cast<std::int64_t>(settings_.livenessS)) return false;
    if (!closing_) return true;
    // Counting from the start of the close gives a client that was quiet at that moment the full
    // grace to ping and learn of it.
    const std::int64_t since = std::max(c.lastSeen, closing_since_.load());
    return now - since <= static_cast<std::int64_t>((settings_.silenceMs + 999) / 1000);
}

bool NetworkServer::AnyActiveClient() {
    ClientTableLock hold;
    const std::int64_t now = Now();
    for (const NetworkClient& c : clients_)
        if (IsActive(c, now)) return true;
    return false;
}

// A repeated delivery shows that the client is alive but adds nothing to its sums. Frame files
// pass a null sequence, which leaves the last image sequence as it was.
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

// Call with the client table locked and drop the pointer before unlocking: Written appends to the
// table under the same lock, which may move its entries.
NetworkClient* NetworkServer::Find(std::uint32_t id) {
    for (NetworkClient& c : clients_)
        if (c.id == id) return &c;
    return nullptr;
}

// Logs a refusal at most once per peer and reason within refusalLogS seconds. The stored time
// moves only when a line is written, so a peer refused every second with a limit of 60 is logged
// once a minute rather than silenced for good.
void NetworkServer::Tell(const x::string& peer, Refusal why) {
    // Indexed by the Refusal value, so the texts must stay in the order of that enumeration.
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
        "its connection was the longest idle when the server needed room for another",
    };
    const std::int64_t now = Now();
    const std::string name = peer.c_str();
    RefusalTold* told = nullptr;
    for (RefusalTold& r : refusals_)
        if (r.why == why && r.peer == name) told = &r;
    if (told && now - told->at < static_cast<std::int64_t>(settings_.refusalLogS)) return;
    if (!told) {
        // Many peers: the one told longest ago is forgotten.
        constexpr std::size_t remembered = 64;
        // Keeps the memory bounded however many peers are refused. No pointer into the list is
        // held here, so erasing and appending may move its entries; told is taken afterwards.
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
}

// --- one conversation: the server's side of one connection ---

struct NetworkServer::Conversation {
    // A message passes through these in order and skips what it lacks: sender by type, both codes
    // without a key, and the image or file parts by type. In over nothing more is read, but queued
    // output may still go out.
    enum Phase { first_byte, header_rest, sender, head_code, image_size, image_pixels, file_piece, tail_code, over };
    // What a reply still owes once it is fully written: recording the new client, or confirming a
    // frame as handed out. If the write fails, the client is not recorded and the frame is given
    // back.
    enum class After { nothing, subscribed, frame };

    Conversation(NetworkServer& s, x::string p) : server(s), peer(std::move(p)) {}
    // Destroying a conversation releases its temporary file, pixel buffer and unconfirmed frame,
    // so erasing its link is enough. The server must still be whole then.
    ~Conversation() { server.End(*this); }
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    NetworkServer& server;
    x::string peer;
    Phase phase = first_byte;
    std::size_t got = 0;      // bytes of the phase's part that have arrived
    std::uint64_t asked = 0;  // bytes asked for and answered so far: the time they may take
    unsigned char head[header_size] = {};
    Header header;
    unsigned char sender_bytes[sender_size] = {};
    std::uint32_t id = 0, sequence = 0;
    bool known = false;                  // its sender is a client of this server, checked
    unsigned char code[code_size] = {};  // the last code read; a reply's code covers it
    std::unique_ptr<MessageCode> mac;
    unsigned char size_bytes[8] = {};
    std::vector<float> pixels;
    std::size_t pixel_bytes = 0;
    // lent means pixels counts against the server's limit of buffers; waiting means none was free,
    // and Run stops this conversation's time meanwhile.
    bool lent = false, waiting = false;
    std::uint32_t frame = 0;
    std::uint64_t left = 0;
    // The frame is already done: its file is read and acknowledged but not stored.
    bool duplicate = false;
    std::string name, temporary;
    // Negative while no temporary file is open; End closes and removes the file when it is not.
    int descriptor = -1;
    // Files pass through this small piece, so even a large one is never held whole in memory.
    unsigned char piece[2000] = {};
    std::size_t piece_size = 0;
    std::string out;  // what goes back to the peer: the nonce, a reply
    After after = After::nothing;
    NetworkClient subscriber;  // recorded once its reply is written
    // The second in which the client was last marked as seen; it saves taking the lock for each
    // packet.
    std::int64_t heard = 0;
};

// With a key, queues a fresh nonce as the first output and starts the code with it, as
// Exchange::Open does at its end. Without good random bytes the conversation ends rather than go
// on with a predictable nonce.
void NetworkServer::Begin(Conversation& talk) {
    talk.asked = header_size;
    if (settings_.key.empty()) return;
    unsigned char nonce[nonce_size];
    if (RAND_bytes(nonce, static_cast<int>(nonce_size)) != 1) {
        End(talk);
        return;
    }
    talk.mac = std::make_unique<MessageCode>(settings_.key);
    talk.mac->Update(nonce, nonce_size);
    talk.out.assign(reinterpret_cast<const char*>(nonce), nonce_size);
    talk.asked += nonce_size;
}

namespace {

// Where the bytes of the conversation's current part go, and how many it has.
std::pair<unsigned char*, std::size_t> Part(NetworkServer::Conversation& talk) {
    using C = NetworkServer::Conversation;
    switch (talk.phase) {
        case C::first_byte: return {talk.head, 1};
        case C::header_rest: return {talk.head + 1, header_size - 1};
        case C::sender: return {talk.sender_bytes, sender_size};
        case C::head_code:
        case C::tail_code: return {talk.code, code_size};
        case C::image_size: return {talk.size_bytes, sizeof talk.size_bytes};
        // The buffer has this size only after LendBuffer; Want sees to that before it asks for
        // this part.
        case C::image_pixels: return {reinterpret_cast<unsigned char*>(talk.pixels.data()), talk.pixel_bytes};
        case C::file_piece: return {talk.piece, talk.piece_size};
        case C::over: break;
    }
    return {nullptr, 0};
}

}  // namespace

// Says where the next bytes go and how many the current part still lacks. 0 means the conversation
// is over or waits for a pixel buffer, and into is then not set.
std::size_t NetworkServer::Want(Conversation& talk, unsigned char*& into) {
    talk.waiting = false;
    if (talk.phase == Conversation::over) return 0;
    // The buffer is lent when the pixels are due, not when the connection opens, so idle or
    // refused peers hold no image memory.
    if (talk.phase == Conversation::image_pixels && !talk.lent && !LendBuffer(talk, talk.pixel_bytes / sizeof(float))) {
        // LendBuffer fails in two ways: with all buffers in use the conversation waits, while out
        // of memory it was refused and is already over.
        talk.waiting = talk.phase != Conversation::over;
        return 0;
    }
    const auto part = Part(talk);
    into = part.first + talk.got;
    return part.second - talk.got;
}

// Takes n bytes that were read to where Want pointed. Parts may arrive in any split: a 15-byte
// header rest coming as 10 and 5 leads to Step after the second.
void NetworkServer::Arrived(Conversation& talk, std::size_t n) {
    const auto part = Part(talk);
    if (n == 0 || n > part.second - talk.got) return;
    // The codes themselves are not part of what they sign.
    if (talk.mac && talk.phase != Conversation::head_code && talk.phase != Conversation::tail_code)
        talk.mac->Update(part.first + talk.got, n);
    talk.got += n;
    // known is set in Head, after the head code was checked where there is a key, so an id merely
    // claimed does not keep a client alive.
    if (talk.known) Heard(talk);
    if (talk.got < part.second) return;
    // Reset before Step, which sets up the next part and expects it to start empty.
    talk.got = 0;
    Step(talk);
}

// Keeps a client active during a long upload, which may outlast the liveness limit. It takes the
// table's lock at most once a second per conversation.
void NetworkServer::Heard(Conversation& talk) {
    const std::int64_t now = Now();
    if (now == talk.heard) return;
    talk.heard = now;
    ClientTableLock hold;
    if (NetworkClient* c = Find(talk.id)) c->lastSeen = now;
}

// For a connection that closed, failed or ran out of time while input was expected.
void NetworkServer::Broken(Conversation& talk) {
    // A connection that sends nothing at all is no message (a client that gave up).
    if (talk.phase == Conversation::over || (talk.phase == Conversation::first_byte && talk.got == 0)) {
        End(talk);
        return;
    }
    Refuse(talk, Refusal::stalled);
}

// Called when the queued output has gone out or failed. The nonce passes here too, with nothing
// owed. after is cleared first, so that End does not give the frame back a second time.
void NetworkServer::Written(Conversation& talk, bool whole) {
    const Conversation::After after = talk.after;
    talk.after = Conversation::After::nothing;
    if (!whole) {
        // An offered frame goes to the next request.
        if (after == Conversation::After::frame) frames_->GiveBack(talk.frame, talk.id);
        End(talk);
        return;
    }
    // Recorded only now, so a client that never got its id does not keep a closing server waiting.
    // The id and offsets taken for it stay used.
    if (after == Conversation::After::subscribed) {
        ClientTableLock hold;
        clients_.push_back(talk.subscriber);
    } else if (after == Conversation::After::frame) {
        ClientTableLock hold;
        if (NetworkClient* c = Find(talk.id)) c->lastSeen = Now();
    }
}

// May run more than once, as at the end of HandleConnection and again in the destructor: each
// thing released also clears its mark.
void NetworkServer::End(Conversation& talk) {
    talk.phase = Conversation::over;
    // An answer that never went: a frame offered in it goes to the next request.
    if (talk.after == Conversation::After::frame && frames_) frames_->GiveBack(talk.frame, talk.id);
    talk.after = Conversation::After::nothing;
    if (talk.descriptor >= 0) {
        ::close(talk.descriptor);
        ::unlink(talk.temporary.c_str());
        talk.descriptor = -1;
    }
    ReturnBuffer(talk);
}

// Drops any queued output, so the peer sees just a closed connection; the reason goes to the log
// alone.
void NetworkServer::Refuse(Conversation& talk, Refusal why) {
    Tell(talk.peer, why);
    talk.out.clear();
    End(talk);
}

// Queues the one reply of the conversation and ends its input. The signature covers the last code
// read and then the reply header, in the order ReadReply checks them.
void NetworkServer::Reply(Conversation& talk, const Header& reply) {
    unsigned char bytes[header_size];
    reply.Encode(bytes);
    talk.out.append(reinterpret_cast<const char*>(bytes), header_size);
    if (!settings_.key.empty()) {
        MessageCode code(settings_.key);
        code.Update(talk.code, code_size);
        code.Update(bytes, header_size);
        unsigned char c[code_size];
        code.Final(c);
        talk.out.append(reinterpret_cast<const char*>(c), code_size);
    }
    // The reply's bytes earn time as well, because Deadline still applies until they are written.
    talk.asked += talk.out.size();
    talk.phase = Conversation::over;
}

bool NetworkServer::LendBuffer(Conversation& talk, std::size_t floats) {
    // At most this many images are in memory at once; further senders wait with their pixels left
    // in the socket.
    if (lent_buffers_ >= max_images_at_once) return false;
    try {
        if (!spare_buffers_.empty()) {
            talk.pixels = std::move(spare_buffers_.back());
            spare_buffers_.pop_back();
        }
        // The size is that of the served image, so a reused spare buffer normally needs no new
        // memory.
        talk.pixels.resize(floats);
    } catch (const std::bad_alloc&) {
        // lent is still false here, so the End inside Refuse does not lower a count that was never
        // raised.
        talk.pixels = std::vector<float>();
        Refuse(talk, Refusal::image);
        return false;
    }
    talk.lent = true;
    ++lent_buffers_;
    return true;
}

// Called early by ImageDone and again by End; the lent flag makes the second call do nothing.
void NetworkServer::ReturnBuffer(Conversation& talk) {
    if (!talk.lent) return;
    talk.lent = false;
    --lent_buffers_;
    // One buffer is kept for the next image; the others go.
    if (spare_buffers_.empty()) spare_buffers_.push_back(std::move(talk.pixels));
    // Assigning a new vector frees the memory, where clear would keep the capacity.
    talk.pixels = std::vector<float>();
}

namespace {

// With a key, what was read so far is followed by its code: whether that comes next.
bool CodeFollows(NetworkServer::Conversation& talk, NetworkServer::Conversation::Phase phase) {
    if (!talk.mac) return false;
    talk.phase = phase;
    talk.asked += code_size;
    return true;
}

}  // namespace

// Runs when a part is complete. A case that returns has set the next phase or ended the
// conversation; one that breaks has a whole header, with its sender if any, and goes on to the
// head code or to Head.
void NetworkServer::Step(Conversation& talk) {
    switch (talk.phase) {
        case Conversation::first_byte:
            talk.phase = Conversation::header_rest;
            return;
        case Conversation::header_rest: {
            talk.header = Header::Decode(talk.head);
            const Header& header = talk.header;
            if (header.magic != magic) return Refuse(talk, Refusal::magic);
            if (header.type > quit) return Refuse(talk, Refusal::type);
            // Wake and quit are signals of this process, never of a peer.
            if (header.type == wake || header.type == quit) return Refuse(talk, Refusal::signal);
            // An image server and a frame server answer different types, and one with neither
            // image nor frames answers none. Deciding here turns a wrong type away before any
            // payload is read.
            const bool served = image_ ? (header.type == client_done || header.type == image ||
                                          header.type == subscribe || header.type == ping)
                                       : frames_ && (header.type == subscribe || header.type == ping ||
                                                     header.type == next_frame || header.type == frame_file ||
                                                     header.type == client_done);
            if (!served) return Refuse(talk, Refusal::type);
            if (HasSender(header.type)) {
                talk.phase = Conversation::sender;
                talk.asked += sender_size;
                return;
            }
            break;
        }
        case Conversation::sender:
            // With a key the id is only a claim until the head code matches; Head looks it up
            // after that.
            talk.id = get32(talk.sender_bytes);
            talk.sequence = get32(talk.sender_bytes + 4);
            break;
        case Conversation::head_code:
        case Conversation::tail_code: {
            unsigned char expected[code_size];
            // Peek and not Final, since after the head code the same context goes on to sign the
            // payload.
            talk.mac->Peek(expected);
            if (CRYPTO_memcmp(talk.code, expected, code_size) != 0) return Refuse(talk, Refusal::code);
            if (talk.phase == Conversation::head_code) return Head(talk);
            return talk.header.type == image ? ImageDone(talk) : FileDone(talk);
        }
        case Conversation::image_size: return ImageSize(talk);
        case Conversation::image_pixels:
            if (CodeFollows(talk, Conversation::tail_code)) return;
            return ImageDone(talk);
        case Conversation::file_piece: return FilePiece(talk);
        case Conversation::over: return;
    }
    // The header (and sender) are whole. With a key, they are signed before anything
    // else is read: a peer without the key is refused here, whatever payload it
    // would send.
    if (CodeFollows(talk, Conversation::head_code)) return;
    Head(talk);
}

// Reached once per message, with the header and sender whole and, where there is a key, signed.
// Images and files go on to their payload, the rest is answered at once.
void NetworkServer::Head(Conversation& talk) {
    const Header& header = talk.header;
    if (HasSender(header.type)) {
        // Only subscribed clients send more than a subscription.
        {
            ClientTableLock hold;
            talk.known = Find(talk.id) != nullptr;
        }
        // A ping with an unknown id is still answered, so its sender can learn whether the server
        // is closing; it refreshes no client.
        if (!talk.known && header.type != ping) return Refuse(talk, Refusal::subscription);
    }
    if (header.type == image) {
        const double weight = header.Weight();
        // Written as not greater than 0, which turns down zero and negative weights.
        if (!std::isfinite(weight) || !(weight > 0)) return Refuse(talk, Refusal::image);
        // Before the render's image is set up nothing can be merged: no fault of the peer's.
        if (!image_ready_) return End(talk);
        talk.phase = Conversation::image_size;
        talk.asked += sizeof talk.size_bytes;
        return;
    }
    if (header.type == frame_file) return FileHead(talk);
    Answer(talk);
}

// Handles the messages that carry no payload.
void NetworkServer::Answer(Conversation& talk) {
    const Header& header = talk.header;
    const bool images = image_ != nullptr;
    const std::int64_t now = Now();
    switch (header.type) {
        case client_done: {
            ClientTableLock hold;
            if (NetworkClient* c = Find(talk.id)) {
                // State 2 makes IsActive false at once: a closing server stops waiting for this
                // client, and the frames it still holds no longer count as in good hands. No reply
                // is sent.
                c->state = 2;
                c->lastSeen = now;
            }
            return End(talk);
        }
        case subscribe: {
            const std::uint32_t threads = header.value;
            if (threads == 0 || threads > max_client_threads) return Refuse(talk, Refusal::threads);
            // Tested by subtraction, so that the sum itself can not overflow. The thread bound
            // above comes first and keeps the cast small.
            if (images && next_offset_ > INT32_MAX - static_cast<std::int32_t>(threads)) return End(talk);
            if (!images && !IsSafeExtension(std::string_view(frames_->extension, strnlen(frames_->extension, 4))))
                return End(talk);
            // The ids are the table's keys: they never wrap to one already given.
            if (next_id_ == 0xFFFFFFFFu) return End(talk);
            Header reply = header;
            reply.type = subscribed;
            if (images) {
                // The client's range starts here and spans its threads: from 0, clients with 8 and
                // 4 threads get 0 and 8, and the next one 12.
                reply.value = static_cast<std::uint32_t>(next_offset_);
            } else {
                std::uint32_t e = 0;
                // Packed first character lowest: "exr" with a zero fourth byte becomes 0x00727865.
                for (int i = 0; i < 4; ++i) e |= std::uint32_t(static_cast<unsigned char>(frames_->extension[i])) << (8 * i);
                reply.value = e;
            }
            reply.value2 = next_id_;
            // Taken now, so that no other subscriber answered meanwhile gets the same;
            // the record follows once the reply is written.
            NetworkClient& c = talk.subscriber;
            c.id = next_id_++;
            c.peer = talk.peer;
            c.threads = threads;
            c.subscribed = c.lastSeen = now;
            if (images) next_offset_ += static_cast<std::int32_t>(threads);
            talk.after = Conversation::After::subscribed;
            return Reply(talk, reply);
        }
        case ping: {
            Header reply = header;
            // A ping is also how a client learns that the server is closing: it then gets
            // client_done back instead of ping.
            reply.type = closing_ ? client_done : ping;
            {
                ClientTableLock hold;
                if (NetworkClient* c = Find(talk.id)) c->lastSeen = now;
            }
            return Reply(talk, reply);
        }
        case next_frame: {
            std::uint32_t f = no_frame;
            // A closing server hands out no new work; the client gets no_frame.
            if (!closing_) {
                const std::uint32_t id = talk.id;
                // Tells Take whether a frame's holder is lost: no longer in the table, or not
                // active. A holder of 0 and the asking client itself are not counted as lost. It
                // locks the client table itself, so Take is called without that lock.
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
            talk.frame = f;
            // The frame stays handed out only if this reply reaches the socket whole; Written or
            // End gives it back otherwise.
            talk.after = f != no_frame ? Conversation::After::frame : Conversation::After::nothing;
            // With a frame the client is marked as seen in Written, once the reply is out; without
            // one nothing is owed, so it happens here.
            if (f == no_frame) {
                ClientTableLock hold;
                if (NetworkClient* c = Find(talk.id)) c->lastSeen = now;
            }
            return Reply(talk, reply);
        }
        default:
            return End(talk);
    }
}

void NetworkServer::ImageSize(Conversation& talk) {
    const std::uint32_t width = get32(talk.size_bytes), height = get32(talk.size_bytes + 4);
    // The render's own size: the image does not change size while serving.
    if (width == 0 || height == 0 || width != image_->columns() || height != image_->rows())
        return Refuse(talk, Refusal::image);
    // Checked before a byte of it is read; the size is the server's, not the peer's.
    talk.pixel_bytes = std::size_t(width) * height * 3 * sizeof(float);
    // A 1920 x 1080 image makes 1920 * 1080 * 12 = 24,883,200 bytes. Want lends the buffer for
    // them when it is next asked.
    talk.phase = Conversation::image_pixels;
    talk.asked += talk.pixel_bytes;
}

// Checks everything that could refuse the image before changing anything, then merges, records and
// replies. With a key it runs after the tail code matched, so the pixels are the ones the client
// signed.
void NetworkServer::ImageDone(Conversation& talk) {
    const double weight = talk.header.Weight();
    for (float v : talk.pixels)
        if (!std::isfinite(v)) return Refuse(talk, Refusal::image);
    const std::uint32_t width = get32(talk.size_bytes), height = get32(talk.size_bytes + 4);
    bool duplicate;
    {
        // Released before the image's mutex is taken, so a long merge does not hold up users of
        // the client table.
        ClientTableLock hold;
        const NetworkClient* c = Find(talk.id);
        if (!c) return End(talk);
        // A resend of the image last merged: its acknowledgement was lost.
        duplicate = talk.sequence != 0 && talk.sequence == c->lastSequence;
        // The client's own sums stay finite too.
        if (!duplicate && (!std::isfinite(c->totalWeight + weight) || c->commits == 0xFFFFFFFFu))
            return Refuse(talk, Refusal::image);
    }
    // If image 5 was merged and its reply lost, the client sends 5 again: it equals lastSequence,
    // is not added twice, and still gets its acknowledgement.
    if (!duplicate) {
        bool fits = true;
        {
            std::lock_guard<std::mutex> hold(*image_mutex_);
            const double sum = image_->shared_weight() + weight;
            // The size is compared again under the lock; ImageSize looked at it without one,
            // before the pixels came.
            fits = std::isfinite(sum) && width == image_->columns() && height == image_->rows();
            // Every sum is looked at before any is changed: an image that would make
            // one pixel infinite is refused whole.
            const float* p = talk.pixels.data();
            for (std::uint32_t y = 0; fits && y < height; ++y)
                for (std::uint32_t x = 0; fits && x < width; ++x, p += 3) {
                    const x::rgbf old = x::float_image::load(image_->at(x, y));
                    // Two finite floats can add up to infinity, as 3e38 + 1e38 does, so checking
                    // the incoming pixels alone is not enough.
                    fits = std::isfinite(old.r + p[0]) && std::isfinite(old.g + p[1]) && std::isfinite(old.b + p[2]);
                }
            if (fits) {
                // Weight and pixels change under one hold of the mutex, so whoever reads the image
                // with it sees sums that belong to the weight.
                image_->set_shared_weight(sum);
                p = talk.pixels.data();
                for (std::uint32_t y = 0; y < height; ++y)
                    for (std::uint32_t x = 0; x < width; ++x, p += 3) {
                        x::rgbf& q = image_->at(x, y);
                        const x::rgbf old = x::float_image::load(q);
                        x::float_image::store(q, {old.r + p[0], old.g + p[1], old.b + p[2]});
                    }
            }
        }
        if (!fits) return Refuse(talk, Refusal::image);
    }
    // Given back before the reply goes out, so a waiting sender need not wait for this client's
    // network.
    ReturnBuffer(talk);
    RecordCommit(talk.id, duplicate, weight, &talk.sequence);
    Header reply = talk.header;
    // Echoes the sequence, so the client can tell which image was acknowledged.
    reply.value = talk.sequence;
    reply.value2 = 0;
    Reply(talk, reply);
}

// Accepts a file from the frame's current holder alone. A frame already done is accepted once more
// as a duplicate, because the client may have missed the acknowledgement of its first delivery.
void NetworkServer::FileHead(Conversation& talk) {
    const std::uint32_t f = talk.header.value;
    const std::uint64_t n = talk.header.value2;
    {
        std::lock_guard<std::mutex> hold(frames_->mutex);
        if (f >= frames_->state.size() || frames_->holder[f] != talk.id || frames_->state[f] == FrameTable::todo)
            return Refuse(talk, Refusal::frame_file);
        talk.duplicate = frames_->state[f] == FrameTable::done;
        talk.name = frames_->FileName(f);
    }
    // Checked before a byte of the file is read, so the cap also limits what is written to disk.
    if (n == 0 || n > frames_->fileCap) return Refuse(talk, Refusal::frame_file);
    {
        ClientTableLock hold;
        const NetworkClient* c = Find(talk.id);
        if (!talk.duplicate && c && c->commits == 0xFFFFFFFFu) return Refuse(talk, Refusal::frame_file);
    }
    talk.frame = f;
    talk.left = n;
    if (!talk.duplicate) {
        // Placed beside the final file, so the rename in FileDone stays within one file system and
        // replaces the name in one step.
        talk.temporary = talk.name + ".XXXXXX";
        talk.descriptor = ::mkstemp(talk.temporary.data());
        if (talk.descriptor < 0) return End(talk);
    }
    talk.phase = Conversation::file_piece;
    talk.piece_size = static_cast<std::size_t>(std::min<std::uint64_t>(talk.left, sizeof talk.piece));
    // The whole length is added at once; the pieces that follow add nothing more to the time
    // allowed.
    talk.asked += n;
}

void NetworkServer::FilePiece(Conversation& talk) {
    if (talk.descriptor >= 0) {
        // write may take fewer bytes than given, or be interrupted by a signal before taking any.
        for (std::size_t written = 0; written < talk.piece_size;) {
            ssize_t w = ::write(talk.descriptor, talk.piece + written, talk.piece_size - written);
            if (w < 0 && errno == EINTR) continue;
            // A local disk error is no fault of the peer's, so nothing is logged against it; End
            // removes the partial file.
            if (w <= 0) return End(talk);
            written += static_cast<std::size_t>(w);
        }
    }
    // A file of 4500 bytes comes as 2000, 2000 and 500. While bytes are left the phase stays
    // file_piece and just the size changes.
    talk.left -= talk.piece_size;
    if (talk.left > 0) {
        talk.piece_size = static_cast<std::size_t>(std::min<std::uint64_t>(talk.left, sizeof talk.piece));
        return;
    }
    if (CodeFollows(talk, Conversation::tail_code)) return;
    FileDone(talk);
}

// With a key this runs after the tail code matched, so a file that was altered or cut short never
// gets the final name.
void NetworkServer::FileDone(Conversation& talk) {
    if (talk.descriptor >= 0) {
        ::fchmod(talk.descriptor, 0644);
        // The result counts, since some file systems report a failed write only on close.
        const bool closed = ::close(talk.descriptor) == 0;
        // Cleared before the rename, so that End neither closes the descriptor again nor removes
        // the file.
        talk.descriptor = -1;
        if (!closed || std::rename(talk.temporary.c_str(), talk.name.c_str()) != 0) {
            ::unlink(talk.temporary.c_str());
            return End(talk);
        }
        // Comes after the rename, so a frame marked done here has its file under the final name.
        frames_->MarkDone(talk.frame);
    }
    RecordCommit(talk.id, talk.duplicate, 0, nullptr);
    Reply(talk, talk.header);
}

// --- the loop ---

struct NetworkServer::Link {
    Socket socket;
    std::unique_ptr<Conversation> talk;
    std::size_t written = 0;  // of the conversation's output
    // Steady milliseconds: when it began, when a byte last moved, when the loop last
    // looked (a conversation waiting for a buffer does not lose its time meanwhile).
    std::int64_t start_ms = 0, last_ms = 0, looked_ms = 0;
};

// The earlier of two limits: the silence since the last byte, and the total time for the bytes
// asked so far. With a silence of 5000 ms, 1000 bytes per second, 16 bytes asked and a start at 0,
// the total ends at 5016; a byte at 2000 would allow 7000, but 5016 stands. A peer can not hold a
// connection by trickling bytes.
std::int64_t NetworkServer::Deadline(const Link& link) const {
    const std::int64_t silence = settings_.silenceMs ? settings_.silenceMs : 1;
    std::int64_t deadline = link.last_ms + silence;
    if (settings_.minRate) {
        const double budget = static_cast<double>(link.talk->asked) * 1000.0 / settings_.minRate;
        const double whole = static_cast<double>(link.start_ms + silence) + budget;
        if (whole < static_cast<double>(deadline)) deadline = static_cast<std::int64_t>(whole);
    }
    return deadline;
}

void NetworkServer::Admit(std::unique_ptr<Link> link) {
    const x::string& peer = link->talk->peer;
    // Beyond a bound, the connection idle longest (of that peer, or of all; the first
    // admitted of equals) makes room.
    auto make_room = [&](bool same_peer, unsigned bound) {
        std::size_t count = 0;
        auto idlest = links_.end();
        for (auto it = links_.begin(); it != links_.end(); ++it) {
            if (same_peer && !((*it)->talk->peer == peer)) continue;
            ++count;
            if (idlest == links_.end() || (*it)->last_ms < (*idlest)->last_ms) idlest = it;
        }
        // The newcomer is not in the list yet, so at a bound of 4 the fourth joins and a fifth
        // pushes one out. A bound of 0 acts as 1, or nobody could connect.
        if (count < std::max(bound, 1u) || idlest == links_.end()) return;
        Tell((*idlest)->talk->peer, Refusal::crowded);
        links_.erase(idlest);
    };
    // The peer's own bound goes first, so a peer with many connections loses one of its own before
    // others' are considered.
    make_room(true, settings_.maxPerPeer);
    make_room(false, settings_.maxConnections);
    links_.push_back(std::move(link));
}

// Each pass collects what every connection wants, waits, moves bytes, drops what is finished or
// late, and accepts newcomers last. All conversations run on this one thread, so what they share,
// such as the pixel buffers and next_id_, needs no lock among them.
void NetworkServer::Run() {
    std::vector<Socket::Watch> watches;
    std::int64_t listener_rests_until = 0;
    while (!quit_) {
        if (closing_ && !AnyActiveClient()) break;
        std::int64_t now = LoopMilliseconds();
        // The listener is entry 0 and link i is entry i + 1. This pairing holds only while links_
        // is unchanged, so links are removed and added after the bytes have been moved.
        watches.assign(links_.size() + 1, Socket::Watch());
        watches[0].socket = &listener_;
        watches[0].read = now >= listener_rests_until;
        // A closing server looks at its clients' liveness now and then.
        std::int64_t wake_at = closing_ ? now + 1000 : INT64_MAX;
        if (!watches[0].read) wake_at = std::min(wake_at, listener_rests_until);
        for (std::size_t i = 0; i < links_.size(); ++i) {
            Link& l = *links_[i];
            unsigned char* into = nullptr;
            // Not a mere question: Want may lend a pixel buffer here and sets waiting.
            const std::size_t want = Want(*l.talk, into);
            if (l.talk->waiting) {
                // Both marks move along with the clock: after 300 ms of waiting for a buffer the
                // deadline is 300 ms later, and the peer has lost nothing.
                l.start_ms += now - l.looked_ms;
                l.last_ms += now - l.looked_ms;
            } else {
                wake_at = std::min(wake_at, Deadline(l));
            }
            l.looked_ms = now;
            watches[i + 1].socket = &l.socket;
            watches[i + 1].read = want > 0;
            watches[i + 1].write = l.written < l.talk->out.size();
        }
        // With nothing due the timeout is -1; a deadline already passed gives 0, so the clean-up
        // below comes at once.
        const int timeout =
            wake_at == INT64_MAX ? -1 : static_cast<int>(std::clamp<std::int64_t>(wake_at - now, 0, INT_MAX));
        // A stop request (a wake or a quit): the flags are looked at again.
        if (!Socket::WaitForAny(watches.data(), watches.size(), timeout, listener_)) continue;
        now = LoopMilliseconds();
        for (std::size_t i = 0; i < links_.size(); ++i) {
            if (!watches[i + 1].ready) continue;
            Link& l = *links_[i];
            Conversation& talk = *l.talk;
            if (watches[i + 1].write) {
                const long n = l.socket.SendNow(talk.out.data() + l.written, talk.out.size() - l.written);
                if (n < 0) {
                    // Cleared on failure, so the conversation counts as finished in the clean-up
                    // of this same pass.
                    talk.out.clear();
                    l.written = 0;
                    Written(talk, false);
                } else if (n > 0) {
                    l.written += static_cast<std::size_t>(n);
                    l.last_ms = now;
                    if (l.written == talk.out.size()) {
                        talk.out.clear();
                        l.written = 0;
                        Written(talk, true);
                    }
                }
            }
            unsigned char* into = nullptr;
            // Asked again, since sending may just have ended the conversation.
            const std::size_t want = watches[i + 1].read ? Want(talk, into) : 0;
            if (want > 0) {
                const long n = l.socket.ReceiveNow(into, want);
                if (n > 0) {
                    l.last_ms = now;
                    Arrived(talk, static_cast<std::size_t>(n));
                } else if (n < 0) {
                    Broken(talk);
                }
            }
        }
        // Conversations that are over and have said everything end; so does one whose
        // time is up.
        for (std::size_t i = links_.size(); i-- > 0;) {
            Link& l = *links_[i];
            bool done = l.talk->phase == Conversation::over && l.talk->out.empty();
            // A conversation waiting for a buffer is exempt: the delay is the server's, not the
            // peer's.
            if (!done && !l.talk->waiting && now >= Deadline(l)) {
                // Over but with a reply still unsent: treated as a failed write, which gives an
                // offered frame back.
                if (l.talk->phase == Conversation::over)
                    Written(*l.talk, false);
                else
                    Broken(*l.talk);
                done = true;
            }
            // The loop runs from the back, so erasing does not shift links it has yet to visit.
            if (done) links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!watches[0].ready) continue;
        for (;;) {
            auto link = std::make_unique<Link>();
            x::string peer;
            const Socket::Taken taken = listener_.AcceptNow(link->socket, &peer);
            if (taken == Socket::Taken::none) break;
            if (taken == Socket::Taken::no_room) {
                // Out of descriptors: the idlest connection makes room, or the
                // listener rests a moment (the connection waits in its queue).
                if (!links_.empty()) {
                    auto idlest = std::min_element(links_.begin(), links_.end(), [](const auto& a, const auto& b) {
                        return a->last_ms < b->last_ms;
                    });
                    Tell((*idlest)->talk->peer, Refusal::crowded);
                    links_.erase(idlest);
                    continue;
                }
                // The waiting connection keeps the listener readable, so without this 50 ms rest
                // the loop would spin.
                listener_rests_until = now + 50;
                break;
            }
            link->start_ms = link->last_ms = link->looked_ms = now;
            link->talk = std::make_unique<Conversation>(*this, peer);
            Begin(*link->talk);
            Admit(std::move(link));
        }
    }
    // Ends whatever conversations are left, which gives back their frames and removes their
    // partial files.
    links_.clear();
    listener_.Close();
}

// Drives the same conversation over one blocking stream in place of the loop. Time limits are the
// stream's own here; the asked count is kept but not looked at.
bool NetworkServer::HandleConnection(Stream& stream, const x::string& peer) {
    Conversation talk(*this, peer);
    Begin(talk);
    for (;;) {
        // Output goes before input: the client waits for the nonce before it sends, and a final
        // reply must be out before Want answers 0 and ends the loop.
        if (!talk.out.empty()) {
            const bool whole = stream.Write(talk.out.data(), talk.out.size());
            talk.out.clear();
            Written(talk, whole);
        }
        unsigned char* into = nullptr;
        const std::size_t n = Want(talk, into);
        if (n == 0) break;
        if (!stream.Read(into, n)) {
            Broken(talk);
            break;
        }
        Arrived(talk, n);
    }
    End(talk);
    return true;
}

}  // namespace Oxel::network
