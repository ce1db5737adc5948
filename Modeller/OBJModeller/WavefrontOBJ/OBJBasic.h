// The plain records of the Wavefront OBJ reader: a vector of four components and a
// face being put together corner by corner. The reader library knows nothing of the
// engine: standard containers only, 0-based indices throughout (the parser turns
// the file's 1-based and negative indices into these).
//
// Consistency checks stop the program: no input reaches them through the parser,
// so they only catch programming errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace WavefrontOBJ {

// Stops the program with the failed check's text (always on, release builds too).
[[noreturn]] void checkFailed(const char* text);
inline void check(bool condition, const char* text) {
    if (!condition) checkFailed(text);
}

// A sequence that grows by blocks and never moves what it holds: a file of millions
// of vectors and corners is read without copying them again at every doubling, and
// no more memory is touched than the elements take. The first block is small, so
// that a small file costs little; the others are large, so that a large file needs
// few of them.
template <class T>
class OBJSequence {
    static constexpr std::size_t firstSize = 1024;
    static constexpr std::size_t blockBits = 14;
    static constexpr std::size_t blockSize = std::size_t(1) << blockBits;
    static constexpr std::size_t blockMask = blockSize - 1;

public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) {
        if (i < firstSize) return blocks_[0][i];
        i -= firstSize;
        return blocks_[1 + (i >> blockBits)][i & blockMask];
    }
    const T& operator[](std::size_t i) const { return const_cast<OBJSequence&>(*this)[i]; }
    T& back() { return (*this)[size_ - 1]; }

    void push_back(const T& value) {
        const std::size_t capacity = blocks_.empty() ? 0 : firstSize + (blocks_.size() - 1) * blockSize;
        if (size_ == capacity) blocks_.emplace_back(new T[blocks_.empty() ? firstSize : blockSize]);
        (*this)[size_++] = value;
    }
    // Appends copies of the value until the sequence holds n elements.
    void fill_to(std::size_t n, const T& value) {
        while (size_ < n) push_back(value);
    }

    class const_iterator {
    public:
        const_iterator(const OBJSequence* s, std::size_t i) : s_(s), i_(i) {}
        const T& operator*() const { return (*s_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return i_ != other.i_; }

    private:
        const OBJSequence* s_;
        std::size_t i_;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// A position ("v"), a normal ("vn") or a texture coordinate ("vt": u in component 0,
// v in component 1). Components the file does not give are 0, w included.
struct OBJVector {
    double c[4] = {0, 0, 0, 0};

    double& operator[](unsigned i) {
        check(i < 4, "!\"Acceso a coordenada de vector incorrecta\"");
        return c[i];
    }
    double operator[](unsigned i) const {
        check(i < 4, "!\"Acceso a coordenada de vector incorrecta\"");
        return c[i];
    }
};

// One polygon as it is read: three parallel index sequences, one entry per corner in
// each sequence its format uses. Every corner of a face has the format the first
// corner fixed: position only, with a texture coordinate, with a normal, or both.
class OBJFace {
public:
    std::vector<std::uint32_t> vertexIndices;
    std::vector<std::uint32_t> texCoordIndices;  // empty without texture coordinates
    std::vector<std::uint32_t> normalIndices;    // empty without normals
    bool formatFixed = false;
    bool hasTexCoords = false;
    bool hasNormals = false;
    std::uint32_t smoothingGroup = 0;  // the "s" in force, 0 = off; kept, not used
    std::int32_t materialIndex = -1;   // the model's record, -1 = none

    void addVertex(std::uint32_t v);
    void addVertexTexCoord(std::uint32_t v, std::uint32_t t);
    void addVertexNormal(std::uint32_t v, std::uint32_t n);
    void addVertexTexCoordNormal(std::uint32_t v, std::uint32_t t, std::uint32_t n);
    // The form the parser uses: t and n are stored only when their flag is set.
    void addVertex(std::uint32_t v, std::uint32_t t, std::uint32_t n, bool withTexCoord, bool withNormal);

    std::size_t cornerCount() const { return vertexIndices.size(); }
    // Corner i; t and n are left alone when the face has none.
    void getCorner(std::size_t i, std::uint32_t& v, std::uint32_t& t, std::uint32_t& n, bool& withTexCoord,
                   bool& withNormal) const;

    // Back to a face without corners, keeping the sequences' room (a reader reuses
    // one face for every "f" line).
    void clear();

private:
    // Fixes the format on the first corner; false when the face already has another.
    bool takeFormat(bool withTexCoord, bool withNormal);
};

}  // namespace WavefrontOBJ
