// The reader of Silo ".sia" files: the text is read into one record per "Mat" block
// and one per "Shape" block, in file order; the Silo modeller builds the scene from
// them. The reader keeps no engine objects and writes no log lines: a file it cannot
// read gives a fault that says what failed and on which line.
//
// The format is read as Silo writes it. A block is a line "-Mat", "-Shape" or
// "-Inst" followed by lines of a dash, a key and values; line ends carry no meaning
// outside "Inst" blocks. The keys of a material come in a fixed order and are skipped
// by their length, not compared; the lines of a shape are told apart by their key
// word ("vert", "edge", "setmat", "face", "hole", "axis", "endShape") and may come in
// any order. Numbers are read in the "C" locale. Faces are fanned into triangles from
// their first corner and grouped by the material that "setmat" lines select.
#pragma once

#include "core/base/xstring.h"
#include "core/math/transform.h"
#include "core/math/vec3.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Oxel {

struct SiloMaterial {
    x::string name;
    // Red, green, blue and a fourth value that nothing uses.
    float diffuse[4] = {0.5f, 0.5f, 0.5f, 1};
    float ambient[4] = {0, 0, 0, 1};
    float specular[4] = {0, 0, 0, 1};
    float emission[4] = {0, 0, 0, 1};
    float shininess = 0;
};

struct SiloShape {
    std::vector<x::vec3> vertices;
    std::vector<std::uint32_t> edges;  // two per "edge" line; not used by the scene
    std::int32_t smooth = 0;           // "-shad"
    std::int32_t shadw = 0;            // "-shadw"; not used by the scene
    // One material index (into the file's materials) per group of triangles; group j
    // holds three vertex indices per triangle, as the file gives them (unchecked).
    std::vector<std::uint32_t> materials;
    std::vector<std::vector<std::uint32_t>> groups;
    x::transform frame = x::transform(x::vec3(1, 0, 0), x::vec3(0, 1, 0), x::vec3(0, 0, 1), x::vec3(0, 0, 0),
                                      x::transform::orthonormal);
};

// Why a file could not be read: what failed, and the line (from 1) where it did.
struct SiloFault {
    std::string what;
    std::size_t line = 0;
};

// The text being read: a cursor over the file's bytes that remembers whether a read
// ran into the end of the text and the first fault. After a fault every read gives
// nothing.
class SiloStream {
public:
    explicit SiloStream(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    bool ended() const { return ended_; }
    bool failed() const { return failed_; }
    const SiloFault& fault() const { return fault_; }
    // Records the first fault, at the line of `at` (the last word read by default).
    void Fail(std::string what, const char* at = nullptr);

    // A word: blanks skipped, then a text in double or single quotes (the quotes
    // dropped; it may hold blanks) or up to the next blank, which is consumed. Empty
    // at the end of the text or after a fault.
    std::string Word();
    // The next number. False, the value untouched, at the end of the text or when no
    // number stands there (a fault, unless the text ends inside it).
    bool Int(std::int32_t& value);
    bool Unsigned(std::uint32_t& value);
    bool Float(float& value);
    // Blanks, then `count` characters whatever they are.
    void Skip(std::size_t count);
    // The rest of the line and the line end; false at the end of the text.
    bool Line(std::string_view& line);

private:
    bool number_fault(const char* start);
    // A signed run of digits: at most `positive` without a sign, `below` with a minus.
    bool integer(bool& negative, std::uint64_t& magnitude, std::uint64_t positive, std::uint64_t below);

    const char* begin_;
    const char* p_;
    const char* end_;
    const char* word_ = nullptr;  // where the last word started
    bool ended_ = false;
    bool failed_ = false;
    SiloFault fault_;
};

// Skips the blanks and then as many characters as `key` has, without comparing them.
SiloStream& SiloSkipKey(SiloStream& in, std::string_view key);
// Skips lines up to the line `end` (trailing blanks and carriage return aside).
SiloStream& SiloSkipInstance(SiloStream& in, std::string_view end);
// The body of a "Mat" block, into a record that holds the defaults; always true.
bool ReadSiloMaterial(SiloMaterial& material, SiloStream& in);
// The body of a "Shape" block, into an empty record; always true (a fault is the
// stream's).
bool ReadSiloShape(SiloShape& shape, SiloStream& in);

// Reads a whole text into the lists (emptied first). True when the text ends at a
// block boundary or inside a block; false, with `fault` filled, on an unknown block
// or a value that cannot be read. Records read before a fault stay in the lists.
bool ParseSiloText(std::string_view text, std::vector<SiloMaterial>& materials, std::vector<SiloShape>& shapes,
                   SiloFault* fault = nullptr);
// The same for a file; a file that cannot be read is a fault of line 0.
bool ParseSiloFile(const x::string& file, std::vector<SiloMaterial>& materials, std::vector<SiloShape>& shapes,
                   SiloFault* fault = nullptr);

}  // namespace Oxel
