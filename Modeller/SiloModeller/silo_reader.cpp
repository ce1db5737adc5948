// The Silo file reader.
#include "Modeller/SiloModeller/silo_reader.h"

#include "core/base/file.h"
#include "core/base/number_text.h"

#include <algorithm>
#include <cstdint>

namespace Oxel {

namespace {

// The largest file read: a Silo scene of this size holds tens of millions of faces,
// and every count read from it stays far inside 32 bits.
constexpr std::size_t max_file_bytes = std::size_t(1) << 30;
// A line of an "Inst" block is read into a buffer of this many characters, its end
// included; a longer line is a fault.
constexpr std::size_t max_instance_line = 999;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The blanks that number reading skips (those of the "C" locale).
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A signed run of digits as the standard stream reads an integer: the sign, then
// the longest run of digits. False when there is no digit or the magnitude passes
// `limit`.
bool scan_integer(const char*& p, const char* end, bool& negative, std::uint64_t& magnitude, std::uint64_t limit) {
    negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || !is_digit(*p)) return false;
    magnitude = 0;
    bool over = false;
    for (; p < end && is_digit(*p); ++p) {
        magnitude = magnitude * 10 + std::uint64_t(*p - '0');
        if (magnitude > limit) {
            over = true;
            magnitude = limit + 1;  // stays small however long the run
        }
    }
    return !over;
}

}  // namespace

// --- the stream ---

void SiloStream::Fail(std::string what, const char* at) {
    if (failed_) return;
    failed_ = true;
    if (!at) at = word_ ? word_ : p_;
    fault_.what = std::move(what);
    fault_.line = 1 + std::size_t(std::count(begin_, at, '\n'));
}

bool SiloStream::number_fault(const char* start) {
    // A number that the end of the text cuts off is the end of the text, as when it
    // ends before the number; anything else that is no number is a fault.
    if (p_ == end_) {
        ended_ = true;
    } else {
        const char* stop = start;
        while (stop < end_ && !is_blank(*stop) && stop - start < 32) ++stop;
        Fail("\"" + std::string(start, stop) + "\" is no number", start);
    }
    return false;
}

std::string SiloStream::Word() {
    if (failed_) return std::string();
    while (p_ < end_ && is_blank(*p_)) ++p_;
    word_ = p_;
    if (p_ == end_) {
        ended_ = true;
        return std::string();
    }
    const char first = *p_;
    if (first == '"' || first == '\'') {
        const char* start = ++p_;
        while (p_ < end_ && *p_ != first) ++p_;
        std::string word(start, p_);
        if (p_ < end_)
            ++p_;
        else
            ended_ = true;
        return word;
    }
    const char* start = p_;
    while (p_ < end_ && !is_blank(*p_)) ++p_;
    std::string word(start, p_);
    if (p_ < end_)
        ++p_;  // the blank that ends the word
    else
        ended_ = true;
    return word;
}

bool SiloStream::integer(bool& negative, std::uint64_t& magnitude, std::uint64_t positive, std::uint64_t below) {
    if (failed_) return false;
    while (p_ < end_ && is_space(*p_)) ++p_;
    if (p_ == end_) return ended_ = true, false;
    const char* start = p_;
    if (!scan_integer(p_, end_, negative, magnitude, below) || (!negative && magnitude > positive))
        return number_fault(start);
    if (p_ == end_) ended_ = true;
    return true;
}

bool SiloStream::Int(std::int32_t& value) {
    bool negative = false;
    std::uint64_t m = 0;
    if (!integer(negative, m, 2147483647u, 2147483648u)) return false;
    value = negative ? std::int32_t(-std::int64_t(m)) : std::int32_t(m);
    return true;
}

bool SiloStream::Unsigned(std::uint32_t& value) {
    bool negative = false;
    std::uint64_t m = 0;
    if (!integer(negative, m, 0xFFFFFFFFu, 0xFFFFFFFFu)) return false;
    // As the standard stream reads an unsigned number: a minus sign negates modulo 2^32.
    value = negative ? std::uint32_t(0u - std::uint32_t(m)) : std::uint32_t(m);
    return true;
}

bool SiloStream::Float(float& value) {
    if (failed_) return false;
    while (p_ < end_ && is_space(*p_)) ++p_;
    if (p_ == end_) return ended_ = true, false;
    const char* start = p_;
    if (!x::scan_float(p_, end_, value)) return number_fault(start);
    if (p_ == end_) ended_ = true;
    return true;
}

void SiloStream::Skip(std::size_t count) {
    if (failed_) return;
    while (p_ < end_ && is_blank(*p_)) ++p_;
    const std::size_t left = std::size_t(end_ - p_);
    if (left < count) ended_ = true;
    p_ += std::min(left, count);
}

bool SiloStream::Line(std::string_view& line) {
    if (failed_) return false;
    if (p_ == end_) return ended_ = true, false;
    const char* start = p_;
    while (p_ < end_ && *p_ != '\n') ++p_;
    line = std::string_view(start, std::size_t(p_ - start));
    if (line.size() > max_instance_line) {
        Fail("a line of an instance is longer than 999 characters", start);
        return false;
    }
    if (p_ < end_)
        ++p_;
    else
        ended_ = true;
    return true;
}

// --- the blocks ---

SiloStream& SiloSkipKey(SiloStream& in, std::string_view key) {
    in.Skip(key.size());
    return in;
}

SiloStream& SiloSkipInstance(SiloStream& in, std::string_view end) {
    std::string_view line;
    while (in.Line(line)) {
        while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
        if (line == end) break;
    }
    return in;
}

bool ReadSiloMaterial(SiloMaterial& material, SiloStream& in) {
    struct Key {
        const char* key;
        float* values;
        int count;
    };
    for (const Key& k : {Key{"-dif", material.diffuse, 4}, Key{"-amb", material.ambient, 4},
                         Key{"-spec", material.specular, 4}, Key{"-emis", material.emission, 4},
                         Key{"-shin", &material.shininess, 1}}) {
        SiloSkipKey(in, k.key);
        for (int i = 0; i < k.count; ++i) in.Float(k.values[i]);
    }
    SiloSkipKey(in, "-name");
    const std::string name = in.Word();
    material.name = x::string(name.c_str());
    SiloSkipKey(in, "-endMat");
    return true;
}

namespace {

// A "setmat" line: consecutive lines without faces between them leave the last one
// in force; after faces, a new group starts.
void select_material(SiloShape& shape, std::uint32_t m) {
    if (shape.groups.empty() || !shape.groups.back().empty()) {
        shape.materials.push_back(m);
        shape.groups.emplace_back();
    } else {
        shape.materials.back() = m;
    }
}

// The corners of a "face" or "hole" line: the vertex index of each complete corner
// (index, a second integer, two reals), up to the count or the first read that fails.
void read_corners(SiloStream& in, std::vector<std::uint32_t>& corners) {
    corners.clear();
    std::uint32_t n = 0;
    if (!in.Unsigned(n)) return;
    for (std::uint32_t k = 0; k < n; ++k) {
        std::uint32_t vertex = 0, second = 0;
        float u = 0, v = 0;
        if (!in.Unsigned(vertex) || !in.Unsigned(second) || !in.Float(u) || !in.Float(v)) return;
        corners.push_back(vertex);
    }
}

}  // namespace

bool ReadSiloShape(SiloShape& shape, SiloStream& in) {
    SiloSkipKey(in, "-shad");
    in.Int(shape.smooth);
    SiloSkipKey(in, "-shadw");
    in.Int(shape.shadw);
    std::vector<std::uint32_t> corners;
    for (;;) {
        SiloSkipKey(in, "-");
        const std::string word = in.Word();
        if (word.empty() || word == "endShape") return true;  // the end of the text, a fault or the shape's end
        if (word == "vert") {
            float x = 0, y = 0, z = 0;
            if (in.Float(x) && in.Float(y) && in.Float(z)) shape.vertices.emplace_back(x, y, z);
        } else if (word == "edge") {
            std::uint32_t a = 0, b = 0;
            if (in.Unsigned(a) && in.Unsigned(b)) shape.edges.insert(shape.edges.end(), {a, b});
        } else if (word == "setmat") {
            std::uint32_t m = 0;
            if (in.Unsigned(m)) select_material(shape, m);
        } else if (word == "face" || word == "hole") {
            read_corners(in, corners);
            // A hole's corners are read and dropped: its face is filled whole.
            if (word == "hole" || corners.size() < 3) continue;
            // A face before any "setmat" line goes to a group of material 0.
            if (shape.groups.empty()) select_material(shape, 0);
            std::vector<std::uint32_t>& group = shape.groups.back();
            for (std::size_t k = 2; k < corners.size(); ++k)
                group.insert(group.end(), {corners[0], corners[k - 1], corners[k]});
        } else if (word == "axis") {
            // An origin and a 3 x 3 matrix: the shape's frame stays the identity.
            float value = 0;
            for (int i = 0; i < 12 && in.Float(value); ++i) {
            }
        } else {
            in.Fail("unknown line \"-" + word.substr(0, 64) + "\" in a shape");
            return true;
        }
    }
}

bool ParseSiloText(std::string_view text, std::vector<SiloMaterial>& materials, std::vector<SiloShape>& shapes,
                   SiloFault* fault) {
    materials.clear();
    shapes.clear();
    SiloStream in(text);
    SiloSkipKey(in, "-version");
    float version = 0;
    in.Float(version);
    for (;;) {
        SiloSkipKey(in, "-");
        if (in.failed()) break;
        if (in.ended()) return true;
        const std::string word = in.Word();
        if (word == "Mat") {
            materials.emplace_back();
            ReadSiloMaterial(materials.back(), in);
        } else if (word == "Shape") {
            shapes.emplace_back();
            ReadSiloShape(shapes.back(), in);
        } else if (word == "Inst") {
            SiloSkipInstance(in, "-endInst");
        } else {
            in.Fail(word.empty() ? std::string("a block is cut off") : "unknown block \"-" + word.substr(0, 64) + "\"");
            break;
        }
    }
    if (fault) *fault = in.fault();
    return false;
}

bool ParseSiloFile(const x::string& file, std::vector<SiloMaterial>& materials, std::vector<SiloShape>& shapes,
                   SiloFault* fault) {
    materials.clear();
    shapes.clear();
    std::string text;
    const FileRead read = ReadRegularFile(file.c_str(), max_file_bytes, text);
    if (read != FileRead::ok) {
        if (fault) {
            fault->line = 0;
            fault->what = read == FileRead::too_large     ? "the file is larger than 1 GiB"
                          : read == FileRead::not_regular ? "it is no regular file"
                                                          : "the file cannot be read";
        }
        return false;
    }
    return ParseSiloText(text, materials, shapes, fault);
}

}  // namespace Oxel
