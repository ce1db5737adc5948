// The OBJ and MTL text parser.
#include "Modeller/OBJModeller/WavefrontOBJ/OBJParser.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WavefrontOBJ {

namespace {

// The blanks a text stream skips.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_terminator(char c) { return c == '\n' || c == '\r' || c == '\0'; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void skip_blanks(OBJLine& line) {
    while (line.p < line.end && is_blank(*line.p)) ++line.p;
}

// Whether the text at p starts with the word, letter case aside.
bool starts_with_folded(const char* p, const char* end, const char* word) {
    for (; *word; ++word, ++p)
        if (p == end || lower(*p) != *word) return false;
    return true;
}

// The value of a number text too large or too small for from_chars: infinity for an
// overflow, the nearest double (0 or a subnormal) for an underflow.
double parse_out_of_range(const char* begin, const char* end) {
    static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    const std::string text(begin, end);
    return strtod_l(text.c_str(), nullptr, c_locale);
}

// A text of the line for messages, cut short.
std::string quoted(std::string_view text) {
    constexpr std::size_t longest = 40;
    std::string s(text.substr(0, longest));
    if (text.size() > longest) s += "...";
    return s;
}

// Case-folded statement word, up to a length no statement word exceeds; longer
// words fold to a text that matches none.
std::string_view fold(std::string_view word, char (&buffer)[16]) {
    if (word.size() >= sizeof buffer) return std::string_view("?");
    for (std::size_t i = 0; i < word.size(); ++i) buffer[i] = lower(word[i]);
    return std::string_view(buffer, word.size());
}

// Reads up to `count` numbers into the components; the first that cannot be read
// ends the reading (a stream stays failed). A number that is not finite, or is too
// large for single precision, is reported with its text.
OBJNumber read_components(OBJLine& line, double* components, int count, std::string_view& bad) {
    for (int i = 0; i < count; ++i) {
        skip_blanks(line);
        const char* start = line.p;
        double value = 0;
        OBJNumber r = readNumber(line, value);
        if (r == OBJNumber::read && std::fabs(value) > double(FLT_MAX)) r = OBJNumber::notFinite;
        if (r == OBJNumber::notFinite) {
            const char* stop = start;
            while (stop < line.end && !is_blank(*stop)) ++stop;
            bad = std::string_view(start, std::size_t(stop - start));
            return r;
        }
        if (r == OBJNumber::unreadable) return r;
        components[i] = value;
    }
    return OBJNumber::read;
}

// The leading decimal digits of a text after blanks as an unsigned number; 0 when
// there are none or they do not fit.
std::uint64_t leading_unsigned(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    std::uint64_t k = 0;
    std::size_t digits = 0;
    for (; i < text.size() && is_digit(text[i]); ++i, ++digits) {
        k = k * 10 + std::uint64_t(text[i] - '0');
        if (k > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return digits ? k : 0;
}

OBJMaterial default_record() {
    OBJMaterial m;
    m.diffuse[0] = m.diffuse[1] = m.diffuse[2] = 0.5;
    return m;
}

// The files parsed during one OBJ parse: a library named twice (by any path) is read
// once. Its records would only be appended again, and a record is found by its
// first copy, so the copies could never be used: without this, a small file naming a
// large library on every line would take time and memory without end.
struct LibrarySet {
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
};

// --- the OBJ parse ---

class OBJParse {
public:
    OBJParse(const std::string& file, OBJModel& model, bool groupByMaterial, bool recordGroups, bool strict,
             std::uint32_t* largest, std::atomic<float>* progress, std::string* error)
        : file_(file),
          model_(model),
          groupByMaterial_(groupByMaterial),
          recordGroups_(recordGroups),
          strict_(strict),
          largest_(largest),
          progress_(progress),
          error_(error) {}

    bool run();

private:
    bool fail(const std::string& text) {
        if (error_) *error_ = text;
        return false;
    }
    std::string where() const {
        return " in line " + std::to_string(reader_.lineNumber()) + " of " + file_;
    }
    void report_progress() {
        if (progress_ && reader_.size() > 0)
            progress_->store(float(double(reader_.position()) / double(reader_.size())), std::memory_order_relaxed);
    }

    bool statement(std::string_view word, OBJLine& line);
    bool vector_statement(OBJLine& line, OBJVector& v, const char* what);
    bool face(OBJLine& line);
    bool check_index(std::int32_t index, std::size_t count, const char* what, std::uint32_t& stored);
    void library(const std::string& rest);
    void parse_library(const std::string& path);
    void select_material(const std::string& name);
    void take_material_over(std::uint32_t group, const std::string& name);
    void group_record(const std::string& name);

    const std::string& file_;
    OBJModel& model_;
    const bool groupByMaterial_, recordGroups_, strict_;
    std::uint32_t* largest_;
    std::atomic<float>* progress_;
    std::string* error_;

    OBJLineReader reader_;
    std::string baseDirectory_;
    std::int32_t current_ = -1;  // the current record
    std::uint32_t smoothingGroup_ = 0;
    OBJFace face_;  // reused for every "f" line
    LibrarySet libraries_;
};

bool OBJParse::run() {
    if (largest_) *largest_ = 0;
    if (!reader_.open(file_)) {
        if (progress_) progress_->store(0, std::memory_order_relaxed);
        return false;
    }
    baseDirectory_ = directoryOf(file_);
    std::string_view text;
    std::uint32_t sinceProgress = 0;
    while (reader_.readLine(text)) {
        if (++sinceProgress == 4096) {
            sinceProgress = 0;
            report_progress();
        }
        OBJLine line(text);
        const std::string_view word = line.readWord();
        if (word.empty() || word[0] == '#') continue;
        if (!statement(word, line)) return false;
    }
    if (reader_.readFailed()) return fail("Can not read " + file_);
    report_progress();
    return true;
}

bool OBJParse::statement(std::string_view word, OBJLine& line) {
    char buffer[16];
    const std::string_view w = fold(word, buffer);
    if (w == "v" || w == "vn" || w == "vt") {
        OBJVector v;
        const char* what = w == "v" ? "position" : w == "vn" ? "normal" : "texture coordinate";
        if (!vector_statement(line, v, what)) return false;
        // Indices are global in an OBJ file, whatever the groups: normals and texture
        // coordinates are appended as they come, never padded to the positions.
        if (w == "v")
            model_.addPosition(v);
        else if (w == "vn")
            model_.addNormal(v, 0);
        else
            model_.addTexCoord(v, 0);
        return true;
    }
    if (w == "f") return face(line);
    if (w == "mtllib") {
        library(line.readRestOfLine());
        return true;
    }
    if (w == "usemtl") {
        select_material(line.readRestOfLine());
        return true;
    }
    if (w == "s") {
        std::string value(line.readWord());
        toLower(value);
        smoothingGroup_ = value == "off" ? 0 : static_cast<std::uint32_t>(leading_unsigned(value));
        return true;
    }
    if (w == "o" || w == "g") {
        group_record(line.readRestOfLine());
        return true;
    }
    if (w == "l" || !strict_) return true;
    return fail("Unknown statement \"" + quoted(word) + "\"" + where());
}

bool OBJParse::vector_statement(OBJLine& line, OBJVector& v, const char* what) {
    std::string_view bad;
    if (read_components(line, v.c, 4, bad) != OBJNumber::notFinite) return true;
    return fail(std::string("The ") + what + " number " + quoted(bad) + where() +
                " is not a finite single-precision number");
}

bool OBJParse::check_index(std::int32_t index, std::size_t count, const char* what, std::uint32_t& stored) {
    const std::int64_t i = index;
    const std::int64_t n = static_cast<std::int64_t>(count);
    if (i == 0 || (i > 0 ? i > n : -i > n))
        return fail("Face index " + std::to_string(index) + where() + " names no " + what + " (" +
                    std::to_string(count) + " read so far)");
    stored = static_cast<std::uint32_t>(i > 0 ? i - 1 : n + i);
    return true;
}

bool OBJParse::face(OBJLine& line) {
    // The corner format, from the whole line: v, v/t, v//n or v/t/n.
    bool withTexCoord = false, withNormal = false;
    const char* slash = static_cast<const char*>(std::memchr(line.p, '/', std::size_t(line.end - line.p)));
    if (slash) {
        const char* q = slash + 1;
        while (q < line.end && *q != '/' && *q != ' ' && *q != '\t') ++q;
        if (q == line.end || *q != '/') {
            withTexCoord = true;
        } else if (q == slash + 1) {
            withNormal = true;
        } else {
            withTexCoord = withNormal = true;
        }
    }
    face_.clear();
    std::int32_t v, t = 0, n = 0;
    while (readCorner(line, withTexCoord, withNormal, v, t, n)) {
        std::uint32_t sv = 0, st = 0, sn = 0;
        if (!check_index(v, model_.positions.size(), "position", sv)) return false;
        if (withTexCoord && !check_index(t, model_.texCoords.size(), "texture coordinate", st)) return false;
        if (withNormal && !check_index(n, model_.normals.size(), "normal", sn)) return false;
        face_.addVertex(sv, st, sn, withTexCoord, withNormal);
        if (largest_ && sv > *largest_) *largest_ = sv;
    }
    face_.smoothingGroup = smoothingGroup_;
    if (current_ < 0) {
        // A face before any material or group: a grey record of its own.
        OBJMaterial record = default_record();
        record.name = "default";
        current_ = static_cast<std::int32_t>(model_.addMaterial(record));
    }
    face_.materialIndex = current_;
    const std::uint32_t index = model_.addFace(face_);
    if (recordGroups_) model_.addFaceToGroup("default", index);
    return true;
}

void OBJParse::library(const std::string& rest) {
    // The whole rest of the line names one file, which may hold blanks; when there
    // is no such file, every word is a library of its own, as the format allows.
    const std::string whole = baseDirectory_ + rest;
    struct stat st;
    if (::stat(whole.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        parse_library(whole);
        return;
    }
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < rest.size() && rest[j] != ' ' && rest[j] != '\t') ++j;
        if (j > i) words.emplace_back(rest, i, j - i);
        i = j;
    }
    if (words.size() < 2) {
        // One name that opens no file: the library contributes nothing.
        return;
    }
    for (const std::string& word : words) parse_library(baseDirectory_ + word);
}

void OBJParse::parse_library(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        !libraries_.seen.emplace(std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)).second)
        return;
    std::vector<OBJMaterial> records;
    if (!parseMTL(path, records, strict_)) return;
    for (const OBJMaterial& r : records) model_.addMaterial(r);
}

void OBJParse::select_material(const std::string& name) {
    if (!groupByMaterial_ && current_ >= 0 && model_.materials()[std::size_t(current_)].groupRecord) {
        take_material_over(static_cast<std::uint32_t>(current_), name);
        return;
    }
    const std::int32_t found = model_.findMaterial(name);
    if (found >= 0) {
        current_ = found;
        return;
    }
    OBJMaterial record = default_record();
    record.name = name;
    current_ = static_cast<std::int32_t>(model_.addMaterial(record));
}

void OBJParse::take_material_over(std::uint32_t group, const std::string& name) {
    const std::int32_t found = model_.findMaterial(name);
    OBJMaterial r = found >= 0 ? model_.materials()[std::size_t(found)] : default_record();
    const std::string groupName = model_.materials()[group].name;
    const std::int32_t groupSource = model_.materials()[group].sourceMaterial;
    r.sourceMaterial = found;
    r.groupRecord = true;
    r.name = groupName;
    std::uint32_t target = group;
    if (!model_.facesOf(group).empty() && r.sourceMaterial != groupSource) {
        // The group changes material after some of its faces: its later faces go to a
        // record of their own, numbered after the group's name.
        const std::size_t hash = groupName.rfind('#');
        if (hash != std::string::npos) {
            const std::uint64_t k = leading_unsigned(std::string_view(groupName).substr(hash + 1));
            r.name = groupName.substr(0, hash) + "#" + std::to_string(k + 1);
        } else {
            model_.renameMaterial(group, groupName + "#1");
            r.name = groupName + "#2";
        }
        target = model_.addMaterial(default_record());
        current_ = static_cast<std::int32_t>(target);
    }
    model_.setMaterial(target, r);
}

void OBJParse::group_record(const std::string& name) {
    OBJMaterial r = current_ >= 0 ? model_.materials()[std::size_t(current_)] : default_record();
    r.name = name;
    r.groupRecord = true;
    current_ = static_cast<std::int32_t>(model_.addMaterial(r));
}

// --- the MTL parse ---

// Reads one number into the field when it is a finite single-precision number;
// otherwise the field keeps its value. False when the number could not be read.
bool read_field(OBJLine& line, double& field) {
    double value = 0;
    const OBJNumber r = readNumber(line, value);
    if (r != OBJNumber::read) return false;
    if (std::fabs(value) <= double(FLT_MAX)) field = value;
    return true;
}

void read_colour(OBJLine& line, double (&colour)[3]) {
    for (double& c : colour)
        if (!read_field(line, c)) return;
}

}  // namespace

// --- primitives ---

std::string directoryOf(const std::string& file) {
    const std::size_t cut = file.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : file.substr(0, cut + 1);
}

void toLower(std::string& text) {
    for (char& c : text) c = lower(c);
}

OBJLineReader::~OBJLineReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool OBJLineReader::open(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    // Large blocks for a large file; a small file needs no more than itself.
    const std::uint64_t block = std::uint64_t(1) << 20;
    buffer_.resize(std::size_t(size_ + 1 < block ? (size_ + 1 > 4096 ? size_ + 1 : 4096) : block));
    return true;
}

bool OBJLineReader::readLine(std::string_view& line) {
    if (fd_ < 0) return false;
    for (;;) {
        const char* data = buffer_.data();
        std::size_t k = scanned_;
        while (k < end_ && !is_terminator(data[k])) ++k;
        if (k < end_ || (atEnd_ && begin_ < end_)) {
            const std::size_t stop = k < end_ ? k + 1 : end_;
            line = std::string_view(data + begin_, stop - begin_);
            position_ += stop - begin_;
            begin_ = scanned_ = stop;
            // The LF of a CR LF pair ends the same line as its CR.
            if (!(afterCarriageReturn_ && line.size() == 1 && line[0] == '\n')) ++lineNumber_;
            afterCarriageReturn_ = line.back() == '\r';
            return true;
        }
        if (atEnd_) return false;
        scanned_ = k;
        // Keep the partial line at the front; a line longer than the buffer grows it.
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            scanned_ -= begin_;
            begin_ = 0;
        }
        if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
        const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            readFailed_ = true;
            atEnd_ = true;
        } else if (got == 0) {
            atEnd_ = true;
        } else {
            end_ += std::size_t(got);
        }
    }
}

OBJLine::OBJLine(std::string_view line) : p(line.data()), end(line.data() + line.size()) {
    // The terminator is part of the line, but the statement's text ends before it.
    if (p < end && is_terminator(end[-1])) --end;
}

std::string_view OBJLine::readWord() {
    skip_blanks(*this);
    const char* start = p;
    while (p < end && !is_blank(*p)) ++p;
    return std::string_view(start, std::size_t(p - start));
}

std::string OBJLine::readRestOfLine() const {
    auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"'; };
    const char* a = p;
    const char* b = end;
    while (a < b && trimmed(*a)) ++a;
    while (b > a && trimmed(b[-1])) --b;
    return std::string(a, b);
}

OBJNumber readNumber(OBJLine& line, double& value) {
    const char* p = line.p;
    const char* end = line.end;
    while (p < end && is_blank(*p)) ++p;
    const char* start = p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* mantissa = p;
    std::size_t digits = 0;
    while (p < end && is_digit(*p)) ++p, ++digits;
    if (p < end && *p == '.') {
        ++p;
        while (p < end && is_digit(*p)) ++p, ++digits;
    }
    if (digits == 0) {
        // Texts for values no finite number has.
        if (starts_with_folded(mantissa, end, "nan") || starts_with_folded(mantissa, end, "inf")) {
            line.p = mantissa + 3;
            while (line.p < end && !is_blank(*line.p)) ++line.p;
            return OBJNumber::notFinite;
        }
        return OBJNumber::unreadable;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        std::size_t exponent = 0;
        while (p < end && is_digit(*p)) ++p, ++exponent;
        // A stream takes "1e" and "1e+" in, then refuses them.
        if (exponent == 0) return OBJNumber::unreadable;
    }
    // from_chars takes no "+".
    const char* first = *start == '+' ? start + 1 : start;
    double v = 0;
    const std::from_chars_result r = std::from_chars(first, p, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        v = parse_out_of_range(first, p);
    } else if (r.ec != std::errc() || r.ptr != p) {
        return OBJNumber::unreadable;
    }
    line.p = p;
    if (!std::isfinite(v)) return OBJNumber::notFinite;
    value = v;
    return OBJNumber::read;
}

namespace {

bool read_int(OBJLine& line, std::int32_t& value) {
    const char* p = line.p;
    const char* end = line.end;
    while (p < end && is_blank(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || !is_digit(*p)) return false;
    std::int64_t v = 0;
    const std::int64_t limit = negative ? -std::int64_t(std::numeric_limits<std::int32_t>::min())
                                        : std::int64_t(std::numeric_limits<std::int32_t>::max());
    while (p < end && is_digit(*p)) {
        v = v * 10 + (*p++ - '0');
        if (v > limit) return false;
    }
    line.p = p;
    value = static_cast<std::int32_t>(negative ? -v : v);
    return true;
}

bool read_separator(OBJLine& line) {
    skip_blanks(line);
    if (line.p == line.end) return false;
    ++line.p;
    return true;
}

}  // namespace

bool readCorner(OBJLine& line, bool withTexCoord, bool withNormal, std::int32_t& v, std::int32_t& t,
                std::int32_t& n) {
    if (!read_int(line, v)) return false;
    if (withTexCoord) {
        if (!read_separator(line) || !read_int(line, t)) return false;
        if (withNormal && (!read_separator(line) || !read_int(line, n))) return false;
    } else if (withNormal) {
        if (!read_separator(line) || !read_separator(line) || !read_int(line, n)) return false;
    }
    return true;
}

bool parseOBJ(const std::string& file, OBJModel& model, bool groupByMaterial, bool recordGroups, bool strict,
              std::uint32_t* largestVertexIndex, std::atomic<float>* progress, std::string* error) {
    if (error) error->clear();
    OBJParse parse(file, model, groupByMaterial, recordGroups, strict, largestVertexIndex, progress, error);
    return parse.run();
}

bool parseMTL(const std::string& file, std::vector<OBJMaterial>& records, bool strict) {
    OBJLineReader reader;
    if (!reader.open(file)) return false;
    std::vector<OBJMaterial> read;
    std::string_view text;
    while (reader.readLine(text)) {
        OBJLine line(text);
        const std::string_view word = line.readWord();
        if (word.empty() || word[0] == '#') continue;
        char buffer[16];
        const std::string_view w = fold(word, buffer);
        if (w == "newmtl") {
            read.emplace_back();
            read.back().name = line.readRestOfLine();
            continue;
        }
        // Every other statement belongs to a material.
        if (read.empty()) return false;
        OBJMaterial& m = read.back();
        if (w == "ns") {
            read_field(line, m.specularExponent);
        } else if (w == "d") {
            read_field(line, m.dissolve);
        } else if (w == "illum") {
            read_field(line, m.illuminationModel);
        } else if (w == "ni") {
            read_field(line, m.refractionIndex);
        } else if (w == "kd") {
            read_colour(line, m.diffuse);
        } else if (w == "ka") {
            read_colour(line, m.ambient);
        } else if (w == "ks") {
            read_colour(line, m.specular);
        } else if (w == "map_kd") {
            m.setMap(mapDiffuse, line.readRestOfLine());
        } else if (w == "map_ks") {
            m.setMap(mapSpecular, line.readRestOfLine());
        } else if (w == "map_ka") {
            m.setMap(mapAmbient, line.readRestOfLine());
        } else if (w == "map_d") {
            m.setMap(mapDissolve, line.readRestOfLine());
        } else if (w == "map_bump") {
            OBJLine option = line;
            if (option.readWord() == "-bm") {
                // A multiplier that cannot be read leaves the rest after "-bm" as the name.
                read_field(option, m.bumpMultiplier);
                line = option;
            }
            m.setMap(mapBump, line.readRestOfLine());
        } else if (w == "map_refl") {
            OBJLine option = line;
            if (option.readWord() == "-type") {
                option.readWord();
                line = option;
            }
            m.setMap(mapReflection, line.readRestOfLine());
        } else if (strict) {
            return false;
        }
    }
    if (reader.readFailed()) return false;
    records.insert(records.end(), read.begin(), read.end());
    return true;
}

std::unique_ptr<OBJModel> loadOBJModel(const std::string& file, bool groupByMaterial) {
    auto model = std::make_unique<OBJModel>();
    if (!parseOBJ(file, *model, groupByMaterial, true, true, nullptr, nullptr)) return nullptr;
    return model;
}

}  // namespace WavefrontOBJ
