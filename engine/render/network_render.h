// Rendering over the network: one machine serves, others subscribe and either send
// the images they render of the same view, or render frames of an animation that the
// server hands out and upload the frame files.
//
// Wire format. Every exchange is one TCP connection: the sender connects, sends one
// message and, for the types that have one, reads one reply. A message is a 16-byte
// header (four little-endian 32-bit words: the magic "OQ\0\0", the type, value and
// value2; an image puts its weight, a double, in place of value and value2),
// followed, for the messages of a subscribed client (client done, image, ping, next
// frame, frame file), by the client's subscription id and a sequence number, then by
// the payload: an image starts with its width and height, then its pixels as three
// floats each, row by row from the top; a frame file is value2 bytes of the file.
//
// With a network key, the server first sends a fresh nonce of 16 bytes on every
// accepted connection; the message ends with the HMAC-SHA256, under the key, of the
// nonce and every byte of the message, and a reply carries the HMAC of the message's
// own code and the reply header. A message with a payload (an image, a frame file)
// also carries, right after its header and sender, the HMAC of the nonce, the header
// and the sender: the server reads no payload byte from a peer that can not sign.
// (For the messages without payload that first code is the message's code.) A
// message whose code fails is dropped unanswered and changes nothing; the key itself
// never travels.
//
// Peers are untrusted: every count is checked against what the server expects before
// anything is allocated or read, an image must match the render's size, a frame file
// may only be sent for a frame handed to that client, and a peer that moves nothing
// for the silence limit is dropped, as is one that sends slower than the minimum
// rate: a connection may last the silence limit plus its bytes at that rate, no
// longer. Every sum the server keeps (pixels, weights, counts) stays finite: a
// message that would make one overflow is refused whole. Each refusal is one "Warning: " line naming the peer and the reason, at
// most one per peer and reason in the refusal log interval.
#pragma once

#include "core/base/log.h"
#include "core/base/xstring.h"
#include "core/image/image.h"
#include "engine/system/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Oxel::network {

constexpr std::uint32_t magic = 0x514Fu;  // the bytes 4F 51 00 00
enum Type : std::uint32_t {
    wake = 0,
    client_done = 1,
    image = 2,
    subscribe = 3,
    ping = 4,
    subscribed = 5,
    next_frame = 6,
    frame = 7,
    frame_file = 8,
    quit = 9,
};
constexpr std::size_t header_size = 16;
constexpr std::size_t sender_size = 8;
constexpr std::size_t nonce_size = 16;
constexpr std::size_t code_size = 32;
constexpr std::uint32_t no_frame = 0xFFFFFFFFu;
// A rendering client pings its server every so many poll iterations (2 seconds each):
// well within the silence limit, after which a closing server stops waiting for a
// client that has not spoken since it began closing.
constexpr std::uint32_t ping_polls = 3;
constexpr unsigned short default_port = 6200;
// A client's thread count beyond this is refused: offsets must stay far from wrapping.
constexpr std::uint32_t max_client_threads = 4096;
// How long a peer may move nothing before it is dropped, and how long after its last
// message a client still counts as active.
constexpr unsigned default_silence_ms = 10000;
constexpr unsigned default_liveness_s = 70;
// The slowest a connection may move its bytes, on average, in bytes per second
// (512 kbit/s): a 25 MB image then has some six minutes.
constexpr std::uint32_t default_min_rate = 65536;
// A peer refused again for the same reason within this many seconds adds no line.
constexpr unsigned default_refusal_log_s = 60;
// Connections a server keeps open from one address, and in all: several machines
// of a farm may share an address behind a router, and each exchange is short.
constexpr unsigned default_connections_per_peer = 64;
constexpr unsigned default_connections = 128;
// Images received at once, each into a buffer of the render's size; a further one
// waits, unread and without its time running, until a buffer is free.
constexpr unsigned max_images_at_once = 4;

struct Header {
    std::uint32_t magic = network::magic;
    std::uint32_t type = 0;
    std::uint32_t value = 0;
    std::uint32_t value2 = 0;

    double Weight() const;
    void SetWeight(double weight);
    void Encode(unsigned char out[header_size]) const;
    static Header Decode(const unsigned char in[header_size]);
};

// Whether a message of this type carries the sender's subscription id and sequence.
bool HasSender(std::uint32_t type);

// How many seconds a client waits for a server that does not answer, before it gives
// up with its render failing: asking for its subscription, and during the render,
// since the last answer of a server that has stopped answering; 0 waits until the
// render is stopped. The window leaves it 0 (a user is there to stop); batch mode,
// where nobody is, sets its own limit ("Batch Network Wait").
extern std::atomic<unsigned> subscription_wait_s;
// The batch limit unless a setting says otherwise.
constexpr unsigned default_batch_subscription_wait_s = 60;

// The shared network key: the environment's QUARIMOND_NETWORK_KEY, else the first
// line of "network.key" in the user's settings folder. Never from a scene or a
// settings file the program writes. Empty when there is none.
std::string LoadNetworkKey();
// Whether an address to listen on is a loopback address (none given means loopback).
bool IsLoopbackAddress(const char* address);

// The image interval in poll iterations for an image of so many bytes.
std::uint32_t ImageInterval(std::uint64_t image_bytes);
// 1 to 4 characters of A-Z, a-z and 0-9: all a frame file extension may be.
bool IsSafeExtension(std::string_view extension);

// The bytes of one connection, in either direction. Read and Write move exactly n
// bytes or fail.
class Stream {
public:
    virtual ~Stream() = default;
    virtual bool Read(void* buffer, std::size_t n) = 0;
    virtual bool Write(const void* buffer, std::size_t n) = 0;
};

// A connected socket whose transfers give up when nothing moves for the silence
// limit, or when the connection has lasted the silence limit plus what its bytes
// take at the minimum rate (0: no such bound). The time counts from Begin (the
// stream's making).
class SocketStream : public Stream {
public:
    SocketStream(Socket& socket, unsigned silence_ms, std::uint32_t min_rate = default_min_rate);
    void Begin();
    bool Read(void* buffer, std::size_t n) override;
    bool Write(const void* buffer, std::size_t n) override;

private:
    // Milliseconds the connection has left once n more bytes are allowed; 0 when its
    // time is up.
    unsigned Allow(std::size_t n);

    Socket& socket_;
    unsigned silence_ms_;
    double ms_per_byte_;
    std::int64_t start_ms_ = 0;
    double budget_ms_ = 0;
};

// HMAC-SHA256 over the bytes fed to it.
class MessageCode {
public:
    explicit MessageCode(const std::string& key);
    ~MessageCode();
    MessageCode(const MessageCode&) = delete;
    MessageCode& operator=(const MessageCode&) = delete;
    void Update(const void* bytes, std::size_t n);
    // The code of the bytes so far; more may follow.
    void Peek(unsigned char out[code_size]);
    void Final(unsigned char out[code_size]);

private:
    void* context_ = nullptr;
    bool ok_ = false;
};

// The sending side of one exchange: connects, takes the nonce, sends the message
// and checks the reply, all under the key when there is one.
class Exchange {
public:
    // keep_going, when given, is looked at once connected: clear, the exchange ends.
    // A stop later reaches it through the socket's RequestStop.
    Exchange(const std::string& key, unsigned silence_ms, const std::atomic<bool>* keep_going = nullptr);
    bool Open(const char* host, unsigned short port);
    bool Send(const void* bytes, std::size_t n);
    bool SendHeader(const Header& header);
    bool SendSender(std::uint32_t id, std::uint32_t sequence);
    // Before a payload: the code of what was sent so far (with a key).
    bool SendHeadCode();
    // Ends the message (its code, with a key).
    bool Finish();
    bool ReadReply(Header& reply);
    Socket& GetSocket() { return socket_; }

private:
    const std::string& key_;
    unsigned silence_ms_;
    const std::atomic<bool>* keep_going_;
    Socket socket_;
    SocketStream stream_;
    unsigned char nonce_[nonce_size] = {};
    unsigned char code_[code_size] = {};
    std::unique_ptr<MessageCode> mac_;
};

// One subscribed client in a server's table. Records exist only for clients whose
// subscription the server accepted; they are read and changed only under the
// client-table lock (LockNetworkClients).
struct NetworkClient {
    std::uint32_t id = 0;  // the subscription id, the key of the table
    x::string peer;        // dotted address
    std::uint32_t state = 1;  // 1 active, 2 shut down
    std::uint32_t threads = 0;
    std::int64_t subscribed = 0;
    std::int64_t lastCommit = 0;
    std::int64_t lastSeen = 0;
    std::uint32_t commits = 0;
    // The sum of the weights of its images; at the end of a serving render, its share.
    double totalWeight = 0;
    std::uint32_t lastSequence = 0;
};

// The frames of a networked animation and who renders them.
struct FrameTable {
    enum : std::uint8_t { todo = 0, done = 1, handed = 2 };
    std::mutex mutex;
    std::vector<std::uint8_t> state;     // per frame
    std::vector<std::uint32_t> holder;   // subscription id; 0 for this machine
    std::string prefix, suffix;          // frame f is prefix + "_%04u" + suffix
    char extension[4] = {0, 0, 0, 0};
    std::uint64_t fileCap = 0;           // most bytes a frame file may have
    std::deque<std::uint32_t> uploads;   // a client's saved frames not yet acknowledged

    std::string FileName(std::uint32_t frame) const;
    // The first frame to do, handed to `holder`; else the first frame handed to a
    // holder `gone` answers true for, handed again. False when there is none.
    template <class Gone>
    bool Take(std::uint32_t who, Gone gone, std::uint32_t& frame);
    // Whether every frame is done.
    bool AllDone();
    void MarkDone(std::uint32_t frame);
    // A frame handed out that its taker will not render after all.
    void GiveBack(std::uint32_t frame, std::uint32_t who);
};

template <class Gone>
bool FrameTable::Take(std::uint32_t who, Gone gone, std::uint32_t& frame) {
    std::lock_guard<std::mutex> hold(mutex);
    for (std::size_t f = 0; f < state.size(); ++f)
        if (state[f] == todo) {
            state[f] = handed;
            holder[f] = who;
            frame = static_cast<std::uint32_t>(f);
            return true;
        }
    for (std::size_t f = 0; f < state.size(); ++f)
        if (state[f] == handed && holder[f] != who && gone(holder[f])) {
            holder[f] = who;
            frame = static_cast<std::uint32_t>(f);
            return true;
        }
    return false;
}

// The server of one render, on its own thread: one loop watches every connection at
// once and reads each message step by step as its bytes arrive, so that a peer that
// says nothing, trickles or has gone away holds up no other. Connections are bounded
// per peer address and in all; a new one beyond either bound takes the place of the
// one that has been idle longest. An image server merges the images of its clients
// into the render's image; a frame server hands out frames and stores uploaded frame
// files. Wake and quit come from this process only (Wake, Quit); the same types from
// the network are ignored.
class NetworkServer {
public:
    struct Settings {
        std::string key;
        unsigned silenceMs = default_silence_ms;
        unsigned livenessS = default_liveness_s;
        std::uint32_t minRate = default_min_rate;  // bytes per second; 0 no bound
        unsigned refusalLogS = default_refusal_log_s;
        // Open connections from one address, and in all.
        unsigned maxPerPeer = default_connections_per_peer;
        unsigned maxConnections = default_connections;
        x::Log* log = nullptr;  // where refusals are told; none: nowhere
        // The clock of the loop's waits, of its connections' time limits and of its
        // clients' liveness; none: the steady clock for the waits and limits, the
        // calendar's seconds for the liveness. It outlives the server.
        WaitClock* clock = nullptr;
    };

    // Why a peer's message was refused.
    enum class Refusal : int {
        magic,         // not a message of this protocol
        type,          // a type this server does not answer
        signal,        // a wake or quit, which only this machine may send
        code,          // unsigned, under another key, or replayed
        subscription,  // an id the server never handed out
        stalled,       // ended or too slow before the message was whole
        threads,       // a subscription for no threads or too many
        image,         // an image that does not fit the render, is not finite or would make a sum infinite
        frame_file,    // a frame file not handed to that client, or too large
        crowded,       // its connection, the longest idle, made room for a new one
    };

    explicit NetworkServer(Settings settings);
    ~NetworkServer();

    // An image server for `image`, whose size must not change while serving; its
    // clients' thread positions start at first_offset.
    void ServeImages(x::float_image* image, std::mutex* image_mutex, std::int32_t first_offset);
    // A frame server for the table, which outlives the server.
    void ServeFrames(FrameTable* table);

    // Listens on the address (127.0.0.1 when none) and port; port 0 takes a free
    // one, which Port() then gives. False, with the reason, when that fails.
    bool Listen(const char* address, unsigned short port, std::string& error);
    unsigned short Port() const { return port_; }
    // Serves until a quit, or a wake that finds no active client.
    void Run();

    // From this process: a wake lets the server end once no client is active; a
    // quit ends it at once, connections in progress included.
    void Wake();
    void Quit();
    bool Closing() const { return closing_; }
    // When the first wake came (as Now); 0 before.
    std::int64_t ClosingSince() const { return closing_since_; }
    // Images are refused until the render's image is set up for merging.
    void SetImageReady(bool ready) { image_ready_ = ready; }

    // One connection, read from the stream as the loop reads a socket; the peer is
    // its dotted address. A message that fails a check is dropped unanswered. True
    // (kept for the loop).
    bool HandleConnection(Stream& stream, const x::string& peer);

    // The client table (take LockNetworkClients around any use).
    std::vector<NetworkClient>& Clients() { return clients_; }
    // Whether some client is active now (takes the lock itself).
    bool AnyActiveClient();
    // Active: not shut down and heard from within the liveness limit; once the
    // server is closing, heard from since (or just before) it began closing within
    // the silence limit, so that a client that never says it is done holds the
    // server no longer than that.
    bool IsActive(const NetworkClient& c, std::int64_t now) const;

    // Seconds, for liveness and ClosingSince.
    std::int64_t Now() const;

    struct Conversation;  // one connection's message, step by step

private:
    struct Link;  // a connection of the loop and its conversation

    // The steps of a conversation: what it wants next, what arrived, its end.
    void Begin(Conversation& talk);
    std::size_t Want(Conversation& talk, unsigned char*& into);
    void Arrived(Conversation& talk, std::size_t n);
    void Broken(Conversation& talk);
    void Written(Conversation& talk, bool whole);
    void Step(Conversation& talk);
    void Head(Conversation& talk);
    void Answer(Conversation& talk);
    void ImageSize(Conversation& talk);
    void ImageDone(Conversation& talk);
    void FileHead(Conversation& talk);
    void FilePiece(Conversation& talk);
    void FileDone(Conversation& talk);
    void Reply(Conversation& talk, const Header& reply);
    // Ends the conversation; a refusal also tells it (see Refuse).
    void End(Conversation& talk);
    void Refuse(Conversation& talk, Refusal why);
    // A client's connection moved bytes: it is heard from (looked at once a second).
    void Heard(Conversation& talk);
    // The image buffers lent to conversations, a few at once.
    bool LendBuffer(Conversation& talk, std::size_t floats);
    void ReturnBuffer(Conversation& talk);

    // The loop's connections.
    void Admit(std::unique_ptr<Link> link);
    // Milliseconds (steady) when the link's time is up.
    std::int64_t Deadline(const Link& link) const;
    // Milliseconds of the loop's clock.
    std::int64_t LoopMilliseconds() const;

    // Tells a refusal (unless the same peer was refused for the same reason within
    // the interval).
    void Tell(const x::string& peer, Refusal why);
    NetworkClient* Find(std::uint32_t id);
    // An image or frame file of a client arrived: its last message now and, unless
    // it repeats one already counted, one commit more (and the image's sequence).
    void RecordCommit(std::uint32_t id, bool repeated, double weight, const std::uint32_t* sequence);

    Settings settings_;
    x::float_image* image_ = nullptr;
    std::mutex* image_mutex_ = nullptr;
    FrameTable* frames_ = nullptr;
    std::vector<std::vector<float>> spare_buffers_;
    unsigned lent_buffers_ = 0;
    std::int32_t next_offset_ = 0;
    std::uint32_t next_id_ = 1;
    std::vector<NetworkClient> clients_;
    Socket listener_;
    std::vector<std::unique_ptr<Link>> links_;  // in the order they were admitted
    unsigned short port_ = 0;
    std::atomic<bool> closing_{false};
    // When the first wake came (seconds, as Now); read by IsActive on other threads.
    std::atomic<std::int64_t> closing_since_{0};
    std::atomic<bool> quit_{false};
    std::atomic<bool> image_ready_{false};
    // The refusals told lately, by peer and reason (a few dozen at most); only the
    // serving thread touches them.
    struct RefusalTold {
        std::string peer;
        Refusal why;
        std::int64_t at;
    };
    std::vector<RefusalTold> refusals_;
};

}  // namespace Oxel::network
