// XMLInputStream: the input the XML modeller reads an object file through, a plain
// ".xml" file or the first entry of a ".qzx" zip archive, with the reading
// primitives of the object format on it.
//
// An archive entry is never held whole: it is decompressed into a window of
// 131,072 bytes, topped up before a primitive whenever fewer than 2,048 bytes of the
// window lie ahead, and also in the middle of an item that runs past the window's
// end, so that every token and number is read whole whatever its length.
//
// Every primitive answers whether it got what it asked for. A primitive that comes
// up short has met the end of the input (Ended) or a fault (Failed): a token longer
// than max_token bytes, an archive entry that delivers more than it declares or
// fails to decompress, or text that is not the number asked for.
#pragma once

#include "core/base/file.h"
#include "core/base/xstring.h"

#include <cstdint>
#include <istream>
#include <memory>

struct zip;
struct zip_file;

namespace Oxel {

class XMLInputStream {
public:
    static constexpr std::size_t window_size = 0x20000;  // 131,072 bytes
    // A refill happens before a primitive when this many bytes or fewer lie ahead.
    static constexpr std::size_t refill_margin = 2047;
    // Longest token taken (names, value texts): far above any real value, low
    // enough that a compressed entry cannot make one fill the memory.
    static constexpr std::size_t max_token = 64u << 20;

    XMLInputStream();
    ~XMLInputStream();
    XMLInputStream(const XMLInputStream&) = delete;
    XMLInputStream& operator=(const XMLInputStream&) = delete;

    // Entry 0 of the archive, whatever its name; an archive or entry that cannot be
    // opened gives an input that ends at once.
    void OpenArchive(const char* path);
    // A plain file; one that cannot be opened leaves the input failed.
    void OpenFile(const char* path);

    // --- primitives (blanks are space, tab, CR and LF) ---
    // Blanks, then as many characters as the text has, never compared with it.
    bool Skip(const char* text);
    // The next non-blank character.
    bool ReadChar(char& c);
    // A float as a stream extracts one; "inf" and "nan" too.
    bool ReadFloat(float& value);
    // An unsigned 32-bit decimal number (blanks, an optional "+", digits).
    bool ReadUnsigned(std::uint32_t& value);
    // A token in auto mode: a text in double or single quotes (up to the same quote,
    // line ends included), else a word up to the next blank. False when the input
    // ended before the token began or before its closing quote.
    bool ReadToken(x::string& token);
    // Discards up to 2,047 characters, up to and including the next LF.
    void SkipLine();

    // True while neither the end nor a fault has been met.
    bool Good() const { return active_ && active_->good(); }
    // The text at the position is not what was asked for (a number, a token within
    // max_token bytes), as opposed to the input having ended.
    bool Failed() const { return !active_ || (active_->fail() && !active_->eof()); }
    bool TokenTooLong() const { return token_too_long_; }
    // The archive entry could not be decompressed to its end, or delivered more
    // than it declared.
    bool Damaged() const;

    // The read position divided by the total size. For an archive, the share of the
    // entry's declared size decompressed so far, and 1 once the entry is done.
    float GetReadFraction();
    void SetTotalSize(std::uint64_t size) { total_size_ = size; }
    std::uint64_t GetTotalSize() const { return total_size_; }
    // How many bytes of text the input holds at most: the file's size, or the size
    // the archive declares for its entry. Entry counts are checked against it.
    std::uint64_t GetTextSizeBound() const { return text_bound_; }

    // --- window state, for the tests ---
    bool IsArchive() const;
    bool EntryOpen() const;
    std::size_t WindowFill() const;
    std::size_t WindowPosition() const;
    unsigned RefillCount() const;

private:
    class Window;
    // Before every primitive: tops the window up when it runs short.
    void refill_check();

    std::unique_ptr<Window> window_;
    std::unique_ptr<Oxel::ifstream> file_;
    std::unique_ptr<std::istream> window_stream_;
    std::istream* active_ = nullptr;
    std::uint64_t total_size_ = 0;
    std::uint64_t text_bound_ = 0;
    bool token_too_long_ = false;
};

}  // namespace Oxel
