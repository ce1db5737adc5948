// "Free Image Support": the image handler over the FreeImage library. The library
// picks the file format from the name and encodes and decodes; this file copies
// pixels between the library's bottom-up bitmaps and the engine's top-down images,
// and decides how a float render becomes a file: as floats for the names of formats
// that hold floats (Radiance HDR, OpenEXR, PFM), otherwise tone-mapped and reduced
// to 8 bits. A float file holds the render's linear radiance, as such a format
// defines it: the caller's colour mapping is the display's curve and goes only into
// 8-bit files.
//
// Saving never leaves a half-written file: the library writes through the file
// writer, whose temporary file replaces the target only when complete. Reading never
// lets the library decode a file in this process: see "reading bitmaps" below.
#include "core/kinds/io/image_handler.h"
#include "core/base/file_writer.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "engine/kernel/kernel.h"
#include "modules/image-handlers/bitmap_claims.h"
#include "modules/image-handlers/reader/reader_protocol.h"

#include <FreeImage.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The library's own complaint of the last failing call on this thread, for the log.
thread_local std::string library_message;

void initialise_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        FreeImage_Initialise(FALSE);
        FreeImage_SetOutputMessage([](FREE_IMAGE_FORMAT, const char* message) {
            library_message = message ? message : "";
        });
    });
}

struct Unload {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using Bitmap = std::unique_ptr<FIBITMAP, Unload>;

// The sides a library image is built with are 16-bit in this design.
constexpr std::uint32_t largest_side = 65535;

// The most pixels a bitmap may hold: a scene names its bitmaps, so a file can claim
// any size. 2^28 is a 16384 x 16384 picture (768 MB of colour before its pyramid).
constexpr std::uint64_t largest_pixel_count = std::uint64_t(1) << 28;

// Save-flag words of the "Jpeg Quality" choices; "Perfect" is the plain quality 100.
constexpr const char* quality_texts[] = {"Low", "Medium", "Normal", "High", "Higher", "Perfect"};
constexpr unsigned quality_words[] = {JPEG_QUALITYBAD, JPEG_QUALITYAVERAGE, JPEG_QUALITYNORMAL,
                                      JPEG_QUALITYGOOD, JPEG_QUALITYSUPERB, 100};

// One value for every handler of the process, as the quality is a program setting.
unsigned jpeg_quality_word = JPEG_QUALITYSUPERB;

// The log of the kernel the module works for; the base log until one is given.
x::iconnector<x::Log>& handler_log() {
    static x::iconnector<x::Log> log;
    return log;
}

x::Log& failure_log() {
    x::Log* log = handler_log().get();
    return log ? *log : *x::default_instance<x::Log>::get();
}

void log_failure(const x::string& file, const char* reason, const std::string& detail = std::string()) {
    x::Log& log = failure_log();
    log.write("Error: Free Image Support: can not save \"").write(file.c_str()).write("\": ").write(reason);
    if (!detail.empty()) log.write(" (").write(detail.c_str()).write(")");
    log.write("\n");
}

// The largest side a format's files hold, where it is below the design's own.
std::uint32_t largest_side_of(FREE_IMAGE_FORMAT fif) {
    switch (fif) {
        case FIF_JPEG: return 65500;
        case FIF_ICO: return 256;
        default: return largest_side;
    }
}

// The library writes through these into the file writer, so that every write is
// checked: the library's own file output does not look at a full disk.
unsigned DLL_CALLCONV write_to_writer(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto* writer = static_cast<Oxel::FileWriter*>(handle);
    return writer->Write(buffer, std::size_t(size) * count) ? count : 0;
}
unsigned DLL_CALLCONV no_reading(void*, unsigned, unsigned, fi_handle) { return 0; }
int DLL_CALLCONV seek_in_writer(fi_handle handle, long offset, int origin) {
    return static_cast<Oxel::FileWriter*>(handle)->Seek(offset, origin) ? 0 : -1;
}
long DLL_CALLCONV tell_in_writer(fi_handle handle) { return static_cast<Oxel::FileWriter*>(handle)->Tell(); }

// Writes dib in format fif as the whole file (see Oxel::FileWriter: a temporary
// file beside the target, renamed over it when complete; a link is written
// through, a replaced file keeps its mode).
bool save_replacing(const x::string& file, FREE_IMAGE_FORMAT fif, FIBITMAP* dib) {
    Oxel::FileWriter writer(file);
    if (!writer.ok()) {
        log_failure(file, writer.Reason().c_str());
        return false;
    }
    // JPEG reads the word as its quality; OpenEXR keeps whole floats (its default is
    // half floats, three decimal digits); every other format gets its own defaults.
    const int flags = fif == FIF_JPEG ? static_cast<int>(jpeg_quality_word) : fif == FIF_EXR ? EXR_FLOAT : 0;
    library_message.clear();
    FreeImageIO io{no_reading, write_to_writer, seek_in_writer, tell_in_writer};
    if (FreeImage_SaveToHandle(fif, dib, &io, &writer, flags) != 1 && writer.Reason().empty())
        writer.Fail("the image library could not write it" +
                    (library_message.empty() ? std::string() : " (" + library_message + ")"));
    if (!writer.Commit()) {
        log_failure(file, writer.Reason().c_str());
        return false;
    }
    return true;
}

// Checks the sides against the format; logs and answers false when they do not fit.
bool sides_fit(const x::string& file, FREE_IMAGE_FORMAT fif, std::uint32_t rows, std::uint32_t columns) {
    const std::uint32_t limit = largest_side_of(fif);
    if (rows == 0 || columns == 0) {
        log_failure(file, "the image is empty");
        return false;
    }
    if (rows > limit || columns > limit) {
        std::string detail = std::to_string(columns) + " x " + std::to_string(rows) + " pixels, at most " +
                             std::to_string(limit) + " per side";
        log_failure(file, "the image is too large for its format", detail);
        return false;
    }
    return true;
}

// The format a name asks for, when the library can write it; logs otherwise.
FREE_IMAGE_FORMAT writable_format(const x::string& file) {
    FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(file.c_str());
    if (fif == FIF_UNKNOWN) {
        log_failure(file, "no image format has this file name's extension");
        return FIF_UNKNOWN;
    }
    if (!FreeImage_FIFSupportsWriting(fif)) {
        log_failure(file, "the image library can not write this format");
        return FIF_UNKNOWN;
    }
    return fif;
}

// Formats whose files hold floats and no 8-bit colour (Radiance HDR, OpenEXR, PFM):
// a render goes into them as floats, never clamped to bytes first.
bool holds_floats(FREE_IMAGE_FORMAT fif) {
    return fif != FIF_UNKNOWN && FreeImage_FIFSupportsExportType(fif, FIT_RGBF) &&
           !FreeImage_FIFSupportsExportBPP(fif, 24);
}

// A 24-bit bitmap in the form the format can store: as it is, with alpha, as a
// palette image, or widened to floats. Null when the format takes none of these.
Bitmap storable(FREE_IMAGE_FORMAT fif, Bitmap dib) {
    if (FreeImage_FIFSupportsExportType(fif, FIT_BITMAP)) {
        if (FreeImage_FIFSupportsExportBPP(fif, 24)) return dib;
        if (FreeImage_FIFSupportsExportBPP(fif, 32)) return Bitmap(FreeImage_ConvertTo32Bits(dib.get()));
        if (FreeImage_FIFSupportsExportBPP(fif, 8)) return Bitmap(FreeImage_ColorQuantize(dib.get(), FIQ_WUQUANT));
    }
    if (FreeImage_FIFSupportsExportType(fif, FIT_RGBF)) return Bitmap(FreeImage_ConvertToRGBF(dib.get()));
    return Bitmap();
}

// The float picture an image stands for, one value per final pixel: samples divided
// by the weight, each block of super-samples averaged. Unclamped, as float files and
// the tone-mapping operators want them.
Bitmap resolved_floats(const x::float_image& image, std::uint32_t rows, std::uint32_t columns) {
    Bitmap dib(FreeImage_AllocateT(FIT_RGBF, static_cast<int>(columns), static_cast<int>(rows)));
    if (!dib) return dib;
    const std::uint32_t sx = image.rows() == rows && image.columns() == columns ? 1 : image.supersampling_x;
    const std::uint32_t sy = image.rows() == rows && image.columns() == columns ? 1 : image.supersampling_y;
    const float scale = image.weight != 0.0 ? static_cast<float>(1.0 / image.weight) : 1.0f;
    const float share = 1.0f / static_cast<float>(std::uint64_t(sx) * sy);
    for (std::uint32_t y = 0; y < rows; ++y) {
        // Library scan lines run bottom-up.
        FIRGBF* line = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(dib.get(), static_cast<int>(rows - 1 - y)));
        for (std::uint32_t x = 0; x < columns; ++x) {
            float r = 0, g = 0, b = 0;
            for (std::uint32_t j = y * sy; j < y * sy + sy; ++j)
                for (std::uint32_t i = x * sx; i < x * sx + sx; ++i) {
                    const x::rgbf& p = image.at(i, j);
                    r += p.r * scale, g += p.g * scale, b += p.b * scale;
                }
            line[x] = {r * share, g * share, b * share};
        }
    }
    return dib;
}

// The final sides of an image: reduced by the super-sampling factors when their
// product is 2 or more.
void final_sides(const x::float_image& image, std::uint32_t& rows, std::uint32_t& columns) {
    bool reduced = std::uint64_t(image.supersampling_x) * image.supersampling_y >= 2;
    rows = reduced ? image.rows() / image.supersampling_y : image.rows();
    columns = reduced ? image.columns() / image.supersampling_x : image.columns();
}

// --- reading bitmaps ---
//
// A scene names its bitmaps, so a file can be anything: its header's claim is
// weighed against the design's limits and the file's own length before the image
// library sees it (bitmap_claims.h), and the library decodes it in a reader process
// (oxel-image-reader) with memory and time limits of that claim's size. A fault of
// the library, a runaway allocation or an endless loop ends the reader, and the file
// is refused with one "Error: " line naming it; the pixels come back through the
// reader's socket, checked against the claim before they are taken.

// When the load on this thread began.
thread_local std::chrono::steady_clock::time_point load_started;

void refuse(const x::string& file, const char* reason, const std::string& detail = std::string()) {
    // A scene's textures that share the file ask for it one after another: the
    // same refusal of the same file, for a load that began soon after it was last
    // told (however long the refusal took), is told once.
    static std::mutex lock;
    static std::string last;
    static std::chrono::steady_clock::time_point when;
    const std::string said = std::string(file.c_str()) + '\n' + reason + '\n' + detail;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> hold(lock);
        if (said == last && load_started - when < std::chrono::seconds(5)) return;
        last = said;
        when = now;
    }
    x::Log& log = failure_log();
    log.write("Error: Free Image Support: can not read \"").write(file.c_str()).write("\": ").write(reason);
    if (!detail.empty()) log.write(" (").write(detail.c_str()).write(")");
    log.write("\n");
}

bool claim_fits(const x::string& file, const Oxel::BitmapClaim& c, std::uint64_t bytes) {
    const std::string sides = std::to_string(c.width) + " x " + std::to_string(c.height) + " pixels";
    if (c.width == 0 || c.height == 0) return refuse(file, "the image is empty", sides), false;
    if (c.width > largest_side || c.height > largest_side)
        return refuse(file, "the image is too large", sides + ", at most 65535 a side"), false;
    if (c.width * c.height > largest_pixel_count)
        return refuse(file, "the image is too large", sides + ", at most 268435456 pixels"), false;
    if (bytes < c.least_bytes)
        return refuse(file, "the file is shorter than its pixels", sides + " in " + std::to_string(bytes) + " bytes"),
               false;
    return true;
}

namespace picture = Oxel::picture_reader;

// What a reader may take for a picture of so many pixels: the library's own tables
// and buffers, then room for a picture of 16-bit or float channels with alpha and its
// conversions; a second of processor time for every four million pixels (decoding
// runs at tens of millions a second) after the first five.
constexpr std::uint64_t reader_base_memory = std::uint64_t(256) << 20;
constexpr std::uint64_t reader_memory_per_pixel = 32;
std::uint32_t reader_seconds(std::uint64_t pixels) { return 5 + std::uint32_t(pixels / 4000000); }
// A reader that neither answers nor spends its processor time (stopped, or waiting
// on a disk) is given up after this long.
std::chrono::seconds reader_patience(std::uint32_t seconds) { return std::chrono::seconds(30 + 3 * seconds); }

// The reader program lies in the "bin" folder beside the engine library's folder.
const std::string& reader_program() {
    static const std::string path = [] {
        Dl_info info{};
        std::string folder = ".";
        if (::dladdr(reinterpret_cast<void*>(&reader_seconds), &info) && info.dli_fname) {
            if (char* library = ::realpath(info.dli_fname, nullptr)) {
                folder = library;
                std::free(library);
                folder = folder.substr(0, folder.rfind('/'));
            }
        }
        return folder + "/../bin/oxel-image-reader";
    }();
    return path;
}

struct ReaderProcess {
    pid_t pid = -1;
    int socket = -1;
    pid_t owner = -1;  // the process that started it: a forked copy of it must not talk to it
};

// Ends the reader at once (it holds nothing worth finishing) and answers how it
// ended: a reader that was ending already, from a fault or its limits, keeps the
// cause of its end.
int end_reader(ReaderProcess& reader) {
    int status = 0;
    if (reader.socket >= 0) ::close(reader.socket);
    if (reader.pid > 0) {
        ::kill(reader.pid, SIGKILL);
        while (::waitpid(reader.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    reader = ReaderProcess();
    return status;
}

bool start_reader(ReaderProcess& reader, std::string& problem) {
    const std::string& program = reader_program();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    // The library's readers print their complaints (libtiff a line for every tag it
    // does not know); what matters comes back in the reply.
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Whatever this process blocks or ignores, the reader's limits and faults end it.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t signals;
    ::sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&attributes, &signals);
    for (int s : {SIGPIPE, SIGXCPU, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM}) ::sigaddset(&signals, s);
    ::posix_spawnattr_setsigdefault(&attributes, &signals);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        problem = program + ": " + std::strerror(error);
        return false;
    }
    reader.pid = pid;
    reader.socket = ends[0];
    reader.owner = ::getpid();
    return true;
}

// Readers that read their last file well wait for the next one; a load takes one
// (or starts one) and gives it back when it is done. The first handler of the
// process has one started at once, so that its start (loading the image library and
// its many readers) overlaps the engine's own start and the scene's parsing.
class ReaderPool {
public:
    static ReaderPool& get() {
        static ReaderPool* pool = new ReaderPool;  // outlives every handler
        return *pool;
    }
    void start_one() {
        static std::once_flag once;
        std::call_once(once, [this] {
            ReaderProcess reader;
            std::string ignored;  // the first load that needs a reader tells
            if (start_reader(reader, ignored)) give_back(reader);
        });
    }
    // An idle reader that still runs, else none (pid -1).
    ReaderProcess take() {
        std::lock_guard<std::mutex> hold(lock_);
        while (!idle_.empty()) {
            ReaderProcess reader = idle_.back();
            idle_.pop_back();
            if (reader.owner != ::getpid()) {
                ::close(reader.socket);  // this process's copy of another's reader
                continue;
            }
            int status;
            if (::waitpid(reader.pid, &status, WNOHANG) == 0) return reader;
            reader.pid = -1;  // ended and collected
            end_reader(reader);
        }
        return ReaderProcess();
    }
    void give_back(ReaderProcess& reader) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (idle_.size() < kept) {
                idle_.push_back(reader);
                reader = ReaderProcess();
                return;
            }
        }
        end_reader(reader);
    }

private:
    static constexpr std::size_t kept = 2;
    std::mutex lock_;
    std::vector<ReaderProcess> idle_;
};

bool send_request(int socket, const picture::Request& request, int file) {
    iovec part{const_cast<picture::Request*>(&request), sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* attached = CMSG_FIRSTHDR(&message);
    attached->cmsg_level = SOL_SOCKET;
    attached->cmsg_type = SCM_RIGHTS;
    attached->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(attached), &file, sizeof file);
    ssize_t put;
    do put = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (put < 0 && errno == EINTR);
    return put == ssize_t(sizeof request);
}

enum class Received { all, ended, late };

// n bytes from the reader before the deadline.
Received receive(int socket, void* into, std::size_t n, std::chrono::steady_clock::time_point deadline) {
    auto* to = static_cast<char*>(into);
    while (n > 0) {
        using std::chrono::milliseconds;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Received::late;
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(std::min<std::int64_t>(left.count(), 1000000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Received::ended;
        if (ready == 0) continue;
        const ssize_t got = ::recv(socket, to, n, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return Received::ended;
        to += got, n -= std::size_t(got);
    }
    return Received::all;
}

// The pixels a reader sends, as the handler's images.
struct Picture {
    x::image<x::rgb8> colour;
    x::image<std::uint8_t> alpha;
    x::image<x::rgbf> floats;
};

// Refuses the file for a reader that ended or fell silent before it answered.
void refuse_for_reader(const x::string& file, int status, bool late, std::uint32_t seconds) {
    if (late || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
        return refuse(file, "the image library took too long on it",
                      "more than " + std::to_string(seconds) + " s of processor time");
    if (WIFSIGNALED(status)) {
        const char* name = ::sigdescr_np(WTERMSIG(status));
        return refuse(file, "the image library failed on it",
                      name ? name : "signal " + std::to_string(WTERMSIG(status)));
    }
    refuse(file, "the image library failed on it", "exit status " + std::to_string(WEXITSTATUS(status)));
}

// Decodes the open file in a reader process. False, with the file refused in the
// log, when the reader could not be started, ended, fell silent, or sent another
// picture than the claim allows.
bool read_picture(const x::string& file, int fd, FREE_IMAGE_FORMAT fif, const Oxel::BitmapClaim& claim,
                  picture::Wanted wanted, Picture& out) {
    const std::uint64_t pixels = claim.width * claim.height;
    picture::Request request{picture::request_mark, fif, wanted, reader_seconds(pixels),
                             reader_base_memory + reader_memory_per_pixel * pixels, pixels};
    ReaderProcess reader = ReaderPool::get().take();
    // An idle reader that ended meanwhile cannot take the request: a new one does.
    if (reader.pid > 0 && !send_request(reader.socket, request, fd)) end_reader(reader);
    if (reader.pid <= 0) {
        std::string problem;
        if (!start_reader(reader, problem))
            return refuse(file, "the picture reader can not be started", problem), false;
        if (!send_request(reader.socket, request, fd)) {
            refuse_for_reader(file, end_reader(reader), false, request.seconds);
            return false;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + reader_patience(request.seconds);
    // A failure ends the reader: a file that upset the library may have left it in
    // any state.
    auto failed = [&](Received r) {
        refuse_for_reader(file, end_reader(reader), r == Received::late, request.seconds);
        return false;
    };
    picture::Reply reply{};
    Received r = receive(reader.socket, &reply, sizeof reply, deadline);
    if (r != Received::all) return failed(r);
    std::string message(std::min(reply.message_bytes, picture::longest_message), '\0');
    if (reply.mark != picture::reply_mark || reply.message_bytes > picture::longest_message) {
        end_reader(reader);
        return refuse(file, "the picture reader broke off"), false;
    }
    if (!message.empty() && (r = receive(reader.socket, &message[0], message.size(), deadline)) != Received::all)
        return failed(r);
    const std::string sides = std::to_string(reply.width) + " x " + std::to_string(reply.height) + " pixels";
    if (reply.outcome != picture::outcome_read) {
        end_reader(reader);
        if (reply.outcome == picture::outcome_too_large)
            return refuse(file, "the image library read more pixels than its header claims", sides), false;
        return refuse(file, "the image library can not read it", message), false;
    }
    const bool floats = reply.sent == picture::sent_floats, with_alpha = reply.sent == picture::sent_colour_and_alpha;
    if (reply.width == 0 || reply.height == 0 || std::uint64_t(reply.width) * reply.height > pixels ||
        floats != (wanted == picture::want_floats) || (with_alpha && wanted != picture::want_colour_and_alpha)) {
        end_reader(reader);
        return refuse(file, "the image library read more pixels than its header claims", sides), false;
    }
    const std::size_t count = std::size_t(reply.width) * reply.height;
    if (floats) {
        out.floats.resize(reply.height, reply.width);
        r = receive(reader.socket, &out.floats.at(0, 0), count * sizeof(x::rgbf), deadline);
    } else {
        out.colour.resize(reply.height, reply.width);
        r = receive(reader.socket, &out.colour.at(0, 0), count * sizeof(x::rgb8), deadline);
        if (r == Received::all && with_alpha) {
            out.alpha.resize(reply.height, reply.width);
            r = receive(reader.socket, &out.alpha.at(0, 0), count, deadline);
        }
    }
    if (r != Received::all) {
        out = Picture();
        return failed(r);
    }
    ReaderPool::get().give_back(reader);
    return true;
}

// The checks before the library sees the file, then the reader. Files that are not
// there, or are no regular files, fail without a word (the kernel reports missing
// bitmaps itself).
bool load_picture(const x::string& file, FREE_IMAGE_FORMAT fif, picture::Wanted wanted, Picture& out) {
    load_started = std::chrono::steady_clock::now();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_size == 0) return refuse(file, "the file is empty"), false;
    if (!Oxel::ReadsBitmapFormat(fif))
        return refuse(file, "files of this format are not read", FreeImage_GetFormatFromFIF(fif)), false;
    const Oxel::FileBytes bytes(fd, std::uint64_t(st.st_size));
    Oxel::BitmapClaim claim;
    switch (Oxel::ReadBitmapClaim(fif, bytes, claim)) {
        case Oxel::ClaimVerdict::damaged: return refuse(file, "its header is damaged"), false;
        case Oxel::ClaimVerdict::not_read: return refuse(file, "its encoding is not read"), false;
        case Oxel::ClaimVerdict::read: break;
    }
    if (!claim_fits(file, claim, bytes.size())) return false;
    return read_picture(file, fd, fif, claim, wanted, out);
}

}  // namespace

class COxelFreeImage : public Oxel::Module<COxelFreeImage, Oxel::ImageHandler> {
public:
    static constexpr const char* module_name = "Free Image Support";

    enum ToneMapping : int { tone_none = 0, tone_external = 1, tone_drago = 2, tone_reinhard = 3 };

    COxelFreeImage() {
        initialise_library();
        SetName(x::string(module_name));
        ReaderPool::get().start_one();
    }

    // Failures are logged in the log of the kernel the module works for.
    static bool SetModuleKernel(Oxel::Kernel* kernel) {
        if (kernel) handler_log() = kernel->GetLogHandle();
        return true;
    }

    static const Oxel::ParameterTable<COxelFreeImage>& Parameters() {
        using T = COxelFreeImage;
        static const Oxel::ParameterTable<T> table = {
            Oxel::param<T>("Tone Mapping", x::value_type::string, "", &T::get_tone_mapping, &T::set_tone_mapping)
                .with_choices({"None", "External", "Reinhard", "Drago"}),
            Oxel::param<T>(
                "Jpeg Quality", x::value_type::string, "",
                [](T&, x::any& v) {
                    for (std::size_t i = 0; i < 6; ++i)
                        if (quality_words[i] == jpeg_quality_word) return v = x::string(quality_texts[i]), true;
                    return false;
                },
                [](T&, const x::any& v) {
                    if (v.get_type() != x::value_type::string) return false;
                    for (std::size_t i = 0; i < 6; ++i)
                        if (v.get_string() == quality_texts[i]) return jpeg_quality_word = quality_words[i], true;
                    return false;
                })
                .with_choices({"Low", "Medium", "Normal", "High", "Higher", "Perfect"}),
        };
        return table;
    }

    bool CanLoad(const x::string&) override { return true; }
    bool CanSave(const x::string&) override { return true; }
    bool IsHdrFile(const x::string& file) override { return FreeImage_GetFIFFromFilename(file.c_str()) == FIF_HDR; }

    bool LoadBitmapWithAlpha(const x::string& file, x::image<x::rgb8>& colour, x::image<std::uint8_t>& alpha) override {
        return load_bitmap(file, colour, &alpha);
    }
    bool LoadBitmap(const x::string& file, x::image<x::rgb8>& colour) override {
        return load_bitmap(file, colour, nullptr);
    }

    bool LoadHdrImage(const x::string& file, x::image<x::rgbf>& image) override {
        if (!IsHdrFile(file)) return false;
        Picture picture;
        if (!load_picture(file, FIF_HDR, picture::want_floats, picture)) return false;
        if (image.is_borrowed() &&
            (image.rows() != picture.floats.rows() || image.columns() != picture.floats.columns()))
            return false;
        image = std::move(picture.floats);
        return true;
    }

    bool SaveBitmap(const x::string& file, const x::image<x::rgb8>& image) override {
        FREE_IMAGE_FORMAT fif = writable_format(file);
        if (fif == FIF_UNKNOWN || !sides_fit(file, fif, image.rows(), image.columns())) return false;
        if (!image.has_pixels()) return log_failure(file, "the image has no pixels"), false;
        const std::uint32_t rows = image.rows(), columns = image.columns();
        Bitmap dib(FreeImage_Allocate(static_cast<int>(columns), static_cast<int>(rows), 24));
        if (!dib) return log_failure(file, "out of memory"), false;
        for (std::uint32_t y = 0; y < rows; ++y) {
            BYTE* line = FreeImage_GetScanLine(dib.get(), static_cast<int>(rows - 1 - y));
            for (std::uint32_t x = 0; x < columns; ++x, line += 3) {
                const x::rgb8& p = image.at(x, y);
                line[FI_RGBA_RED] = p.r, line[FI_RGBA_GREEN] = p.g, line[FI_RGBA_BLUE] = p.b;
            }
        }
        Bitmap stored = storable(fif, std::move(dib));
        if (!stored) return log_failure(file, "the format can not hold a colour image"), false;
        return save_replacing(file, fif, stored.get());
    }

    bool SaveImage(const x::string& file, const x::float_image& image, Oxel::PixelCallback callback,
                   std::int32_t reduction, bool) override {
        if (IsHdrFile(file) || holds_floats(FreeImage_GetFIFFromFilename(file.c_str())))
            return save_floats(file, image);
        if (mode == tone_drago || mode == tone_reinhard) {
            x::image<x::rgb8> bitmap;
            return tone_map(file, image, bitmap) && SaveBitmap(file, bitmap);
        }
        x::image<x::rgb8> bitmap;
        if (!ConvertToBitmap(image, bitmap, mode == tone_external ? callback : nullptr, reduction)) {
            log_failure(file, "the image holds no picture");
            return false;
        }
        return SaveBitmap(file, bitmap);
    }

    int mode = tone_external;
    float p1 = 0, p2 = 0, p3 = 1, p4 = 0;

private:
    static bool get_tone_mapping(COxelFreeImage& h, x::any& v) {
        switch (h.mode) {
            case tone_none: v = x::string("None"); return true;
            case tone_external: v = x::string("External"); return true;
            case tone_drago: v = x::string("Drago"); return true;
            case tone_reinhard: break;
            default: return false;
        }
        if (h.p1 == 0 && h.p2 == 0 && h.p3 == 1 && h.p4 == 0) {
            v = x::string("Reinhard");
            return true;
        }
        std::string text = "Reinhard";
        for (float p : {h.p1, h.p2, h.p3, h.p4}) {
            char number[32];
            *x::write_float_text(number, p) = '\0';
            text += ' ';
            text += number;
        }
        v = x::string(text.c_str());
        return true;
    }

    static bool set_tone_mapping(COxelFreeImage& h, const x::any& v) {
        if (v.get_type() != x::value_type::string) return false;
        const x::string& text = v.get_string();
        if (text == "None") return h.mode = tone_none, true;
        if (text == "External") return h.mode = tone_external, true;
        const char* s = text.c_str();
        if (std::strncmp(s, "Reinhard", 8) == 0) {
            h.mode = tone_reinhard;
            // Up to four numbers after "Reinhard "; each one missing keeps its value.
            if (std::strlen(s) > 9) {
                const char* p = s + 9;
                const char* end = s + std::strlen(s);
                for (float* target : {&h.p1, &h.p2, &h.p3, &h.p4})
                    if (!x::scan_float(p, end, *target)) break;
            }
            return true;
        }
        if (text == "Drago") return h.mode = tone_drago, true;
        return false;
    }

    static bool load_bitmap(const x::string& file, x::image<x::rgb8>& colour, x::image<std::uint8_t>* alpha) {
        FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(file.c_str());
        if (fif == FIF_UNKNOWN) return false;
        Picture picture;
        if (!load_picture(file, fif, alpha ? picture::want_colour_and_alpha : picture::want_colour, picture))
            return false;
        const std::uint32_t rows = picture.colour.rows(), columns = picture.colour.columns();
        const bool with_alpha = picture.alpha.has_pixels();
        // Nothing is written unless both destinations take the file's size.
        if ((colour.is_borrowed() && (colour.rows() != rows || colour.columns() != columns)) ||
            (alpha && with_alpha && alpha->is_borrowed() && (alpha->rows() != rows || alpha->columns() != columns)))
            return false;
        colour = std::move(picture.colour);
        if (alpha) {
            if (with_alpha)
                *alpha = std::move(picture.alpha);
            else
                alpha->clear();
        }
        return true;
    }

    static bool save_floats(const x::string& file, const x::float_image& image) {
        FREE_IMAGE_FORMAT fif = writable_format(file);
        if (fif == FIF_UNKNOWN) return false;
        if (!image.picture || !image.has_pixels()) return log_failure(file, "the image holds no picture"), false;
        std::uint32_t rows, columns;
        final_sides(image, rows, columns);
        if (!sides_fit(file, fif, rows, columns)) return false;
        Bitmap dib = resolved_floats(image, rows, columns);
        if (!dib) return log_failure(file, "out of memory"), false;
        // A PFM file runs from its bottom row up, which the library writes the
        // other way round: it gets the bitmap upside down.
        if (fif == FIF_PFM && !FreeImage_FlipVertical(dib.get())) return log_failure(file, "out of memory"), false;
        return save_replacing(file, fif, dib.get());
    }

    // Drago 2003 or Reinhard 2005 on the resolved picture, into an 8-bit image.
    bool tone_map(const x::string& file, const x::float_image& image, x::image<x::rgb8>& bitmap) const {
        if (!image.picture || !image.has_pixels()) return log_failure(file, "the image holds no picture"), false;
        std::uint32_t rows, columns;
        final_sides(image, rows, columns);
        FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(file.c_str());
        if (!sides_fit(file, fif == FIF_UNKNOWN ? FIF_BMP : fif, rows, columns)) return false;
        Bitmap floats = resolved_floats(image, rows, columns);
        if (!floats) return log_failure(file, "out of memory"), false;
        Bitmap mapped;
        if (mode == tone_drago) {
            // Both numbers 0 stand for the operator's own defaults.
            mapped.reset(p1 == 0 && p2 == 0 ? FreeImage_TmoDrago03(floats.get(), 2.2, 0)
                                            : FreeImage_TmoDrago03(floats.get(), p1, p2));
        } else {
            mapped.reset(FreeImage_TmoReinhard05Ex(floats.get(), p1, p2, p3, p4));
        }
        if (!mapped) return log_failure(file, "tone mapping failed"), false;
        Bitmap colour(FreeImage_GetBPP(mapped.get()) == 24 ? mapped.release() : FreeImage_ConvertTo24Bits(mapped.get()));
        if (!colour) return log_failure(file, "tone mapping failed"), false;
        bitmap.resize(rows, columns);
        for (std::uint32_t y = 0; y < rows; ++y) {
            const BYTE* line = FreeImage_GetScanLine(colour.get(), static_cast<int>(rows - 1 - y));
            for (std::uint32_t x = 0; x < columns; ++x, line += 3)
                bitmap.at(x, y) = {line[FI_RGBA_RED], line[FI_RGBA_GREEN], line[FI_RGBA_BLUE]};
        }
        return true;
    }
};

OXEL_MODULE(COxelFreeImage)
