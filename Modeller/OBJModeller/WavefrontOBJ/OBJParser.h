// The Wavefront OBJ and MTL text parser: reads an OBJ file, and the material
// libraries it names, into an OBJModel.
//
// Line rules: a line ends after a line feed, a carriage return or a zero byte, and
// keeps that terminator (so CR LF gives the line, then a line holding only the LF,
// which reads as a blank line); the last line of a file needs no terminator.
// Statement words are matched without regard to letter case, names with it; a name
// is the rest of its line, trimmed of blanks, line ends and double quotes.
//
// The file is read in large blocks and numbers are read without the locale, so a
// million-face file parses in a fraction of a second. Everything that comes from
// the file is checked before it is used: a face index of 0 or past what was read
// so far, and a number that is not finite in single precision, end the parse with
// an error text that names the line.
#pragma once

#include "Modeller/OBJModeller/WavefrontOBJ/OBJModel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace WavefrontOBJ {

// Fills the given empty model from the file.
//   groupByMaterial: with it, "usemtl" always selects the material's own record,
//     so faces collect per material across groups; without it, a group's faces
//     stay in records of their own, one per material the group used.
//   recordGroups: every face is also entered in the group "default".
//   strict: an unknown statement word fails the parse (and the libraries').
//   largestVertexIndex: receives the largest 0-based position index a face used.
//   progress: receives the fraction of the file read, every few thousand lines.
//   error: receives what is wrong with a file that was read but refused (empty when
//     the file could not be opened).
// On false the model may be partly filled; the caller releases it.
bool parseOBJ(const std::string& file, OBJModel& model, bool groupByMaterial, bool recordGroups, bool strict,
              std::uint32_t* largestVertexIndex, std::atomic<float>* progress, std::string* error = nullptr);

// Appends one record per "newmtl" of the library, in file order; nothing when the
// library cannot be opened, has a statement before its first "newmtl", or (strict)
// an unknown statement word.
bool parseMTL(const std::string& file, std::vector<OBJMaterial>& records, bool strict);

// A model parsed with record groups and strict on; none when the parse fails.
std::unique_ptr<OBJModel> loadOBJModel(const std::string& file, bool groupByMaterial);

// --- primitives ---

// The file name up to and including its last "/" or "\"; empty without either.
std::string directoryOf(const std::string& file);
// A to Z become a to z; nothing else changes.
void toLower(std::string& text);

// Reads a file's lines by the rules above, in large blocks. Only regular files are
// read: a device or a pipe would never end.
class OBJLineReader {
public:
    OBJLineReader() = default;
    ~OBJLineReader();
    OBJLineReader(const OBJLineReader&) = delete;
    OBJLineReader& operator=(const OBJLineReader&) = delete;

    // False when the path names no regular file that can be opened for reading.
    bool open(const std::string& file);
    // The file's size when it was opened.
    std::uint64_t size() const { return size_; }
    // Identifies the file whatever path named it.
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }

    // The next line, its terminator included; false at the end of the file or after
    // a read error.
    bool readLine(std::string_view& line);
    // The bytes handed out so far.
    std::uint64_t position() const { return position_; }
    // The number of the last line read, as an editor counts lines (the LF of a CR LF
    // pair starts no line of its own).
    std::uint64_t lineNumber() const { return lineNumber_; }
    bool readFailed() const { return readFailed_; }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0, device_ = 0, inode_ = 0;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0, scanned_ = 0;
    std::uint64_t position_ = 0, lineNumber_ = 0;
    bool atEnd_ = false, readFailed_ = false, afterCarriageReturn_ = false;
};

// A statement line being read: its text without the terminator, and how far it has
// been read.
struct OBJLine {
    const char* p;
    const char* end;

    explicit OBJLine(std::string_view line);
    // The next word after blanks (empty at the end of the line).
    std::string_view readWord();
    // The unread rest of the line, trimmed of blanks, line ends and double quotes at
    // both ends; nothing is consumed.
    std::string readRestOfLine() const;
};

// What reading a number gave.
enum class OBJNumber { read, unreadable, notFinite };
// A number after blanks, read as a text stream reads one ([sign] digits [. digits]
// [e [sign] digits]), in the C locale. "inf", "nan" and numbers too large for a
// double read as notFinite. On failure nothing is consumed.
OBJNumber readNumber(OBJLine& line, double& value);

// One face corner in the given format: v; v/t; v//n; v/t/n. The separators may be
// any characters other than blanks. False when any part cannot be read.
bool readCorner(OBJLine& line, bool withTexCoord, bool withNormal, std::int32_t& v, std::int32_t& t,
                std::int32_t& n);

}  // namespace WavefrontOBJ
