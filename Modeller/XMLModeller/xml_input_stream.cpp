/*
 * Reads object text either straight from a file stream or from the first entry of a zip archive,
 * decompressed piecewise into a fixed window. OpenArchive or OpenFile comes first and points
 * active_ at one std::istream; until then the reading primitives return false. Each primitive
 * calls refill_check, then works on active_, so the parsing code is the same for both sources. End
 * and fault are kept in that stream's state bits: eofbit alone means the input ran out, failbit
 * without eofbit means the text was wrong, and after either the primitives give nothing more.
 */
#include "Modeller/XMLModeller/xml_input_stream.h"

#include "core/base/number_text.h"
#include "core/base/token.h"

#include <zip.h>

#include <cstring>
#include <sys/stat.h>

namespace Oxel {

namespace {

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The decompressed text of an archive entry, as a stream buffer over the window.
// The window holds `fill` valid bytes and a zero byte after them.
class XMLInputStream::Window : public std::streambuf {
public:
    Window() : bytes_(new char[window_size]) {
        bytes_[0] = 0;
        setg(bytes_.get(), bytes_.get(), bytes_.get());
    }
    ~Window() override {
        close_entry();
        if (archive_) zip_discard(archive_);
    }

    // The declared size must be known before the first top_up, which cuts the text off at it. Each
    // early return leaves entry_ null and the get area empty, so the first read meets the end; the
    // destructor still releases an archive that did open.
    void open(const char* path) {
        archive_ = zip_open(path, ZIP_RDONLY, nullptr);
        if (!archive_) return;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, 0, 0, &st) != 0) return;
        if (st.valid & ZIP_STAT_SIZE) declared_ = st.size;
        entry_ = zip_fopen_index(archive_, 0, 0);
        if (entry_) top_up();
    }

    // Moves the unread bytes to the front and fills the window up behind them.
    void refill() {
        // Needs an open entry, as top_up reads from it; both callers check. When underflow calls,
        // everything has been read, so nothing is moved and the whole window is filled anew.
        std::size_t p = static_cast<std::size_t>(gptr() - eback());
        std::memmove(bytes_.get(), bytes_.get() + p, fill_ - p);
        fill_ -= p;
        ++refills_;
        top_up();
    }

    bool entry_open() const { return entry_ != nullptr; }
    bool damaged() const { return damaged_; }
    std::size_t fill() const { return fill_; }
    std::size_t position() const { return static_cast<std::size_t>(gptr() - eback()); }
    unsigned refills() const { return refills_; }
    std::uint64_t declared() const { return declared_; }
    // Counts text decompressed, not text parsed. An entry of 262,142 bytes gives 0.5 as soon as
    // the first 131,071 are in the window, and one that fits with room to spare gives 1 right
    // after opening.
    float fraction() const {
        if (!entry_) return 1;
        return declared_ ? static_cast<float>(static_cast<double>(delivered_) / static_cast<double>(declared_)) : 0;
    }

protected:
    // An item running past the window's end: more text comes while the entry lasts.
    int_type underflow() override {
        if (gptr() == egptr() && entry_) refill();
        return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }

private:
    // A null entry_ also marks the text as fully delivered: underflow and refill_check then stop
    // asking for more.
    void close_entry() {
        if (entry_) zip_fclose(entry_);
        entry_ = nullptr;
    }

    void top_up() {
        // One byte stays reserved for the zero after the text. As a short read closes the entry,
        // an entry still open means fill_ is window_size - 1.
        const std::size_t want = window_size - 1 - fill_;
        zip_int64_t got = zip_fread(entry_, bytes_.get() + fill_, want);
        if (got < 0) {
            damaged_ = true;
            got = 0;
        }
        // An entry that holds more than it declares is not trusted beyond that.
        std::uint64_t n = static_cast<std::uint64_t>(got);
        // delivered_ never passes declared_, so the subtraction cannot wrap.
        if (n > declared_ - delivered_) {
            damaged_ = true;
            n = declared_ - delivered_;
        }
        fill_ += static_cast<std::size_t>(n);
        delivered_ += n;
        bytes_[fill_] = 0;
        // Reading restarts at the front of the window, which is right only because refill has
        // already moved the unread bytes there.
        setg(bytes_.get(), bytes_.get(), bytes_.get() + fill_);
        // Less than asked for: the rest of the entry is in the window.
        if (n < want || damaged_) close_entry();
    }

    std::unique_ptr<char[]> bytes_;
    std::size_t fill_ = 0;
    zip_t* archive_ = nullptr;
    zip_file_t* entry_ = nullptr;
    std::uint64_t declared_ = 0;
    std::uint64_t delivered_ = 0;
    unsigned refills_ = 0;
    bool damaged_ = false;
};

XMLInputStream::XMLInputStream() = default;

// The streams go before the window they read.
XMLInputStream::~XMLInputStream() {
    window_stream_.reset();
    file_.reset();
    window_.reset();
}

void XMLInputStream::OpenArchive(const char* path) {
    window_ = std::make_unique<Window>();
    window_->open(path);
    text_bound_ = window_->declared();
    window_stream_ = std::make_unique<std::istream>(window_.get());
    active_ = window_stream_.get();
}

void XMLInputStream::OpenFile(const char* path) {
    // A failed open sets failbit here, so Failed() is true, whereas an archive that cannot be
    // opened looks like an input that has ended.
    file_ = std::make_unique<Oxel::ifstream>(path);
    struct stat st;
    if (path && ::stat(path, &st) == 0) text_bound_ = static_cast<std::uint64_t>(st.st_size);
    active_ = file_.get();
}

void XMLInputStream::refill_check() {
    // Measuring against window_size works because the window is full while the entry is open. The
    // refill starts at position 129,025 (131,072 - 2,047), with 2,046 bytes of text and the zero
    // byte ahead.
    if (window_ && window_->entry_open() && window_size - window_->position() <= refill_margin) window_->refill();
}

namespace {

// Skips blanks; false at the end of the input.
bool skip_blanks(std::istream& in) {
    // Working on the buffer directly leaves the stream's state alone, so the end has to be
    // recorded by hand. Only eofbit is set, which keeps running out of input apart from a fault.
    std::streambuf& b = *in.rdbuf();
    for (int c = b.sgetc();; c = b.snextc()) {
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios_base::eofbit);
            return false;
        }
        if (!is_blank(c)) return true;
    }
}

}  // namespace

bool XMLInputStream::Skip(const char* text) {
    refill_check();
    if (!Good() || !skip_blanks(*active_)) return false;
    const std::streamsize n = static_cast<std::streamsize>(std::strlen(text));
    active_->ignore(n);
    // ignore stops early only at the end of the input, so a smaller count means the text was cut
    // off.
    return active_->gcount() == n;
}

bool XMLInputStream::ReadChar(char& c) {
    refill_check();
    if (!Good() || !skip_blanks(*active_)) return false;
    return static_cast<bool>(active_->get(c));
}

bool XMLInputStream::ReadFloat(float& value) {
    refill_check();
    return Good() && x::extract_real(*active_, value);
}

bool XMLInputStream::ReadUnsigned(std::uint32_t& value) {
    refill_check();
    if (!Good() || !skip_blanks(*active_)) return false;
    std::streambuf& b = *active_->rdbuf();
    int c = b.sgetc();
    if (c == '+') c = b.snextc();
    std::uint64_t n = 0;
    bool digits = false;
    for (; c >= '0' && c <= '9'; c = b.snextc()) {
        n = n * 10 + static_cast<unsigned>(c - '0');
        digits = true;
        // Stopping at the first excess keeps n far inside 64 bits however long the run of digits:
        // 4294967296 ends the loop at its tenth digit.
        if (n > 0xFFFFFFFFu) break;
    }
    // A number that ends the input is still returned, but Good() is false afterwards. With "+" as
    // the last character both bits get set, which counts as ended, not failed.
    if (c == std::char_traits<char>::eof()) active_->setstate(std::ios_base::eofbit);
    if (!digits || n > 0xFFFFFFFFu) {
        active_->setstate(std::ios_base::failbit);
        return false;
    }
    value = static_cast<std::uint32_t>(n);
    return true;
}

bool XMLInputStream::ReadToken(x::string& token) {
    refill_check();
    token = x::string();
    if (!Good()) return false;
    const char mode = x::read_token(*active_, token, '$', max_token);
    // Only the length limit fails the stream short of its end.
    if (active_->fail() && !active_->eof()) {
        token_too_long_ = true;
        return false;
    }
    // A quoted token is whole when its closing quote came before the end.
    if (mode != ' ') return !active_->eof();
    return !token.empty();
}

void XMLInputStream::SkipLine() {
    refill_check();
    // Blanks are not skipped first, since that would swallow the line end being looked for. A
    // longer line leaves its rest for the next read.
    if (Good()) active_->ignore(2047, '\n');
}

float XMLInputStream::GetReadFraction() {
    if (window_) return window_->fraction();
    if (!active_ || total_size_ == 0) return 0;
    // A seek by 0 only asks for the position. It gives -1 when the file is not open, which is
    // reported as finished.
    const std::streamoff at = active_->rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (at < 0) return 1;
    return static_cast<float>(static_cast<double>(at) / static_cast<double>(total_size_));
}

bool XMLInputStream::Damaged() const { return window_ && window_->damaged(); }
bool XMLInputStream::IsArchive() const { return window_ != nullptr; }
bool XMLInputStream::EntryOpen() const { return window_ && window_->entry_open(); }
std::size_t XMLInputStream::WindowFill() const { return window_ ? window_->fill() : 0; }
std::size_t XMLInputStream::WindowPosition() const { return window_ ? window_->position() : 0; }
unsigned XMLInputStream::RefillCount() const { return window_ ? window_->refills() : 0; }

}  // namespace Oxel
