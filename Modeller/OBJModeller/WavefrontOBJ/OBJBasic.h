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
#include <vector>

namespace WavefrontOBJ {

// Stops the program with the failed check's text (always on, release builds too).
[[noreturn]] void checkFailed(const char* text);
inline void check(bool condition, const char* text) {
    if (!condition) checkFailed(text);
}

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
