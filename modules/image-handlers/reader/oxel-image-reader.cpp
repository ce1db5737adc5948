// oxel-image-reader: decodes the bitmap files the image handler is given, one after
// another, in a process of its own. The image library's readers are old and their
// faults are many; here a fault, a runaway allocation or an endless loop ends this
// process alone, and the handler refuses the file. Each request sets the process's
// limits before the library sees the file: the address space it may take, and
// processor time (the kernel ends the process with SIGXCPU past it).
//
// Standard input and output are one socket to the handler (reader_protocol.h). The
// process ends when the handler closes it. It is not for people to run.
#include "modules/image-handlers/reader/reader_protocol.h"

#include <FreeImage.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace Oxel::picture_reader;

std::string library_message;

bool write_all(const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t put = ::write(1, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put, n -= std::size_t(put);
    }
    return true;
}

// The next request and its file; false when the handler closed the socket or broke
// the protocol.
bool receive(Request& request, int& file) {
    iovec part{&request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do got = ::recvmsg(0, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    while (got < 0 && errno == EINTR);
    if (got != ssize_t(sizeof request) || request.mark != request_mark) return false;
    file = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&file, CMSG_DATA(c), sizeof file);
    return file >= 0;
}

// The request's limits on top of what the process holds now (the library and its
// readers are loaded; an earlier picture's memory may still be mapped).
void limit(const Request& request) {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    rlimit memory{};
    ::getrlimit(RLIMIT_AS, &memory);
    const std::uint64_t held = std::uint64_t(pages) * std::uint64_t(::sysconf(_SC_PAGESIZE));
    const std::uint64_t wanted = held + request.memory_bytes;
    memory.rlim_cur = memory.rlim_max == RLIM_INFINITY ? wanted : std::min<std::uint64_t>(wanted, memory.rlim_max);
    ::setrlimit(RLIMIT_AS, &memory);

    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    rlimit time{};
    ::getrlimit(RLIMIT_CPU, &time);
    const std::uint64_t seconds = std::uint64_t(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + 1 + request.seconds;
    time.rlim_cur = time.rlim_max == RLIM_INFINITY ? seconds : std::min<std::uint64_t>(seconds, time.rlim_max);
    ::setrlimit(RLIMIT_CPU, &time);
}

// The file as the library reads it: straight from its descriptor through a buffer
// outside the heap. A library reader that overruns a heap block must not reach the
// state of the file it reads (a stdio stream's lock, overwritten, made the next read
// wait for ever without spending processor time).
struct Source {
    int fd = -1;
    long at = 0;          // where the library reads next
    long buffer_at = 0;   // the file offset of buffer[0]
    std::size_t held = 0; // bytes of the file in the buffer
    unsigned char buffer[1 << 16];
};
Source source;

unsigned DLL_CALLCONV read_file(void* into, unsigned size, unsigned count, fi_handle handle) {
    Source& s = *static_cast<Source*>(handle);
    if (size == 0 || count == 0) return 0;
    auto* to = static_cast<unsigned char*>(into);
    const std::uint64_t wanted = std::uint64_t(size) * count;
    std::uint64_t got = 0;
    while (got < wanted) {
        if (s.at < s.buffer_at || s.at >= s.buffer_at + long(s.held)) {
            ssize_t n;
            do n = ::pread(s.fd, s.buffer, sizeof s.buffer, s.at);
            while (n < 0 && errno == EINTR);
            if (n <= 0) break;
            s.buffer_at = s.at, s.held = std::size_t(n);
        }
        const std::size_t from = std::size_t(s.at - s.buffer_at);
        const std::size_t n = std::size_t(std::min<std::uint64_t>(wanted - got, s.held - from));
        std::memcpy(to + got, s.buffer + from, n);
        got += n, s.at += long(n);
    }
    return unsigned(got / size);
}
unsigned DLL_CALLCONV write_file(void*, unsigned, unsigned, fi_handle) { return 0; }
int DLL_CALLCONV seek_file(fi_handle handle, long offset, int origin) {
    Source& s = *static_cast<Source*>(handle);
    long base = 0;
    if (origin == SEEK_CUR) base = s.at;
    if (origin == SEEK_END) {
        const off_t end = ::lseek(s.fd, 0, SEEK_END);
        if (end < 0) return -1;
        base = long(end);
    }
    if ((offset < 0 && base < -offset) || (offset > 0 && base > LONG_MAX - offset)) return -1;
    s.at = base + offset;
    return 0;
}
long DLL_CALLCONV tell_file(fi_handle handle) { return static_cast<Source*>(handle)->at; }

struct Unload {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using Bitmap = std::unique_ptr<FIBITMAP, Unload>;

bool answer(Outcome outcome, Sent sent, unsigned width, unsigned height) {
    const std::string message = library_message.substr(0, longest_message);
    const Reply reply{reply_mark, outcome, sent, width, height, std::uint32_t(message.size())};
    return write_all(&reply, sizeof reply) && write_all(message.data(), message.size());
}

// Rows are gathered into blocks of about a megabyte before they are written.
class RowWriter {
public:
    explicit RowWriter(std::size_t row_bytes) : block_(std::max<std::size_t>(row_bytes, std::size_t(1) << 20)) {}
    unsigned char* row(std::size_t bytes) {
        if (used_ + bytes > block_.size() && !flush()) return nullptr;
        unsigned char* at = block_.data() + used_;
        used_ += bytes;
        return at;
    }
    bool flush() {
        const bool written = write_all(block_.data(), used_);
        used_ = 0;
        return written;
    }

private:
    std::vector<unsigned char> block_;
    std::size_t used_ = 0;
};

// Float colour as bytes: each channel clamped to 0..1 (the library converts floats
// of one channel only).
Bitmap float_colour_as_bytes(FIBITMAP* floats) {
    const bool alpha = FreeImage_GetImageType(floats) == FIT_RGBAF;
    const unsigned rows = FreeImage_GetHeight(floats), columns = FreeImage_GetWidth(floats);
    Bitmap bytes(FreeImage_Allocate(int(columns), int(rows), alpha ? 32 : 24));
    if (!bytes) return bytes;
    auto byte = [](float v) { return BYTE(v > 0.0f ? (v < 1.0f ? v * 255.0f + 0.5f : 255.0f) : 0.0f); };
    for (unsigned y = 0; y < rows; ++y) {
        const auto* from = reinterpret_cast<const float*>(FreeImage_GetScanLine(floats, int(y)));
        BYTE* to = FreeImage_GetScanLine(bytes.get(), int(y));
        for (unsigned x = 0; x < columns; ++x, to += alpha ? 4 : 3, from += alpha ? 4 : 3) {
            to[FI_RGBA_RED] = byte(from[0]), to[FI_RGBA_GREEN] = byte(from[1]), to[FI_RGBA_BLUE] = byte(from[2]);
            if (alpha) to[FI_RGBA_ALPHA] = byte(from[3]);
        }
    }
    return bytes;
}

// 8-bit colour: grey files as equal channels; everything else as 24- or 32-bit
// colour (palettes, 1 and 4 bits, 16 bits a channel and floats converted first).
bool send_colour(Bitmap dib, bool want_alpha, const Request& request) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib.get());
    if (type == FIT_RGBF || type == FIT_RGBAF) {
        dib = float_colour_as_bytes(dib.get());
        if (!dib) return answer(outcome_refused, sent_colour, 0, 0);
    }
    const bool grey = FreeImage_GetImageType(dib.get()) == FIT_BITMAP && FreeImage_GetBPP(dib.get()) == 8 &&
                      FreeImage_GetColorType(dib.get()) == FIC_MINISBLACK;
    if (!grey) {
        if (FreeImage_GetImageType(dib.get()) != FIT_BITMAP) {
            Bitmap standard(FreeImage_ConvertToStandardType(dib.get(), TRUE));
            if (!standard) standard.reset(FreeImage_ConvertTo24Bits(dib.get()));
            if (!standard) return answer(outcome_refused, sent_colour, 0, 0);
            dib = std::move(standard);
        }
        const unsigned bpp = FreeImage_GetBPP(dib.get());
        if (bpp != 24 && !(bpp == 32 && FreeImage_GetColorType(dib.get()) == FIC_RGBALPHA)) {
            Bitmap converted(FreeImage_IsTransparent(dib.get()) ? FreeImage_ConvertTo32Bits(dib.get())
                                                                : FreeImage_ConvertTo24Bits(dib.get()));
            if (!converted) return answer(outcome_refused, sent_colour, 0, 0);
            dib = std::move(converted);
        }
    }
    const unsigned rows = FreeImage_GetHeight(dib.get()), columns = FreeImage_GetWidth(dib.get());
    const bool with_alpha = want_alpha && !grey && FreeImage_GetBPP(dib.get()) == 32;
    const Sent sent = with_alpha ? sent_colour_and_alpha : sent_colour;
    if (std::uint64_t(rows) * columns > request.largest_pixels) return answer(outcome_too_large, sent, columns, rows);
    if (!answer(outcome_read, sent, columns, rows)) return false;
    const unsigned step = grey ? 1 : FreeImage_GetBPP(dib.get()) / 8;
    RowWriter out(std::size_t(columns) * 3);
    // Library scan lines run bottom-up.
    for (unsigned y = 0; y < rows; ++y) {
        const BYTE* line = FreeImage_GetScanLine(dib.get(), int(rows - 1 - y));
        unsigned char* row = out.row(std::size_t(columns) * 3);
        if (!row) return false;
        for (unsigned x = 0; x < columns; ++x, line += step, row += 3) {
            if (grey) {
                row[0] = row[1] = row[2] = line[0];
            } else {
                row[0] = line[FI_RGBA_RED], row[1] = line[FI_RGBA_GREEN], row[2] = line[FI_RGBA_BLUE];
            }
        }
    }
    if (with_alpha) {
        for (unsigned y = 0; y < rows; ++y) {
            const BYTE* line = FreeImage_GetScanLine(dib.get(), int(rows - 1 - y));
            unsigned char* row = out.row(columns);
            if (!row) return false;
            for (unsigned x = 0; x < columns; ++x, line += 4) row[x] = line[FI_RGBA_ALPHA];
        }
    }
    return out.flush();
}

bool send_floats(Bitmap dib, const Request& request) {
    Bitmap floats(FreeImage_ConvertToRGBF(dib.get()));
    if (!floats) return answer(outcome_refused, sent_floats, 0, 0);
    const unsigned rows = FreeImage_GetHeight(floats.get()), columns = FreeImage_GetWidth(floats.get());
    if (std::uint64_t(rows) * columns > request.largest_pixels)
        return answer(outcome_too_large, sent_floats, columns, rows);
    if (!answer(outcome_read, sent_floats, columns, rows)) return false;
    const std::size_t row_bytes = std::size_t(columns) * 3 * sizeof(float);
    RowWriter out(row_bytes);
    for (unsigned y = 0; y < rows; ++y) {
        const FIRGBF* line = reinterpret_cast<const FIRGBF*>(FreeImage_GetScanLine(floats.get(), int(rows - 1 - y)));
        unsigned char* row = out.row(row_bytes);
        if (!row) return false;
        for (unsigned x = 0; x < columns; ++x, row += 3 * sizeof(float)) {
            const float rgb[3] = {line[x].red, line[x].green, line[x].blue};
            std::memcpy(row, rgb, sizeof rgb);
        }
    }
    return out.flush();
}

// One request; false when the socket is broken and the process should end.
bool serve(const Request& request, int file) {
    library_message.clear();
    source.fd = file, source.at = 0, source.buffer_at = 0, source.held = 0;
    FreeImageIO io{read_file, write_file, seek_file, tell_file};
    const auto format = static_cast<FREE_IMAGE_FORMAT>(request.format);
    Bitmap dib(FreeImage_LoadFromHandle(format, &io, &source, 0));
    ::close(file);
    if (!dib || !FreeImage_HasPixels(dib.get())) return answer(outcome_refused, sent_colour, 0, 0);
    // The library reads a PFM file's first row as the top one; the format stores the
    // bottom row first.
    if (format == FIF_PFM && !FreeImage_FlipVertical(dib.get())) return answer(outcome_refused, sent_colour, 0, 0);
    if (request.wanted == want_floats) return send_floats(std::move(dib), request);
    return send_colour(std::move(dib), request.wanted == want_colour_and_alpha, request);
}

}  // namespace

int main() {
    // Nothing of the engine's but the socket: no descriptor it happened to leave open
    // (a listening socket, a pipe) stays held by a reader that lives on.
    ::closefrom(3);
    // A fault leaves no core file behind.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage([](FREE_IMAGE_FORMAT, const char* message) {
        library_message = message ? message : "";
    });
    Request request;
    int file;
    while (receive(request, file)) {
        limit(request);
        if (!serve(request, file)) return 1;
    }
    return 0;
}
