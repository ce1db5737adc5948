// The OBJ reader's vector and face records.
#include "Modeller/OBJModeller/WavefrontOBJ/OBJBasic.h"

#include <cstdio>
#include <cstdlib>

namespace WavefrontOBJ {

// Collects the corners of one polygon into parallel index lists. The adding functions all go
// through takeFormat, where the first corner settles which lists are in use and a later corner of
// another shape is refused. A refusal ends in checkFailed, which prints the text and aborts. An
// object holding corners needs clear before it can take a face of a different format.
void checkFailed(const char* text) {
    std::fprintf(stderr, "WavefrontOBJ: check failed: %s\n", text);
    std::abort();
}

// Only the first call changes anything; later calls just compare. After a corner with (true,
// false), a corner with (true, true) gets false.
bool OBJFace::takeFormat(bool withTexCoord, bool withNormal) {
    if (!formatFixed) {
        formatFixed = true;
        hasTexCoords = withTexCoord;
        hasNormals = withNormal;
        // Most faces are triangles.
        vertexIndices.reserve(3);
        if (withTexCoord) texCoordIndices.reserve(3);
        if (withNormal) normalIndices.reserve(3);
        return true;
    }
    return hasTexCoords == withTexCoord && hasNormals == withNormal;
}

void OBJFace::addVertex(std::uint32_t v) {
    // The check does work as well as test: its argument fixes the format, so it has to be
    // evaluated in every build, and before the first push.
    check(takeFormat(false, false),
          "!\"Llamada a addVertex después de llamar \" \"a otra función addVertex* diferente\"");
    vertexIndices.push_back(v);
}

void OBJFace::addVertexTexCoord(std::uint32_t v, std::uint32_t t) {
    check(takeFormat(true, false),
          "!\"Llamada a addVertexTexCoord después de llamar \" \"a otra función addVertex* diferente\"");
    vertexIndices.push_back(v);
    texCoordIndices.push_back(t);
}

void OBJFace::addVertexNormal(std::uint32_t v, std::uint32_t n) {
    check(takeFormat(false, true),
          "!\"Llamada a addVertexNormal después de llamar \" \"a otra función addVertex* diferente\"");
    vertexIndices.push_back(v);
    normalIndices.push_back(n);
}

void OBJFace::addVertexTexCoordNormal(std::uint32_t v, std::uint32_t t, std::uint32_t n) {
    check(takeFormat(true, true),
          "!\"Llamada a addVertexTexCoordNormal después de llamar \" \"a otra función addVertex* diferente\"");
    vertexIndices.push_back(v);
    texCoordIndices.push_back(t);
    normalIndices.push_back(n);
}

void OBJFace::addVertex(std::uint32_t v, std::uint32_t t, std::uint32_t n, bool withTexCoord, bool withNormal) {
    check(takeFormat(withTexCoord, withNormal),
          "!\"Llamada a addVertex genérico después de llamar \" \"a otra función addVertex* diferente e "
          "incompatible.\"");
    vertexIndices.push_back(v);
    if (withTexCoord) texCoordIndices.push_back(t);
    if (withNormal) normalIndices.push_back(n);
}

// The at() calls throw std::out_of_range when i is not below the corner count.
void OBJFace::getCorner(std::size_t i, std::uint32_t& v, std::uint32_t& t, std::uint32_t& n, bool& withTexCoord,
                        bool& withNormal) const {
    v = vertexIndices.at(i);
    if (hasTexCoords) t = texCoordIndices.at(i);
    if (hasNormals) n = normalIndices.at(i);
    withTexCoord = hasTexCoords;
    withNormal = hasNormals;
}

void OBJFace::clear() {
    vertexIndices.clear();
    texCoordIndices.clear();
    normalIndices.clear();
    // Without resetting formatFixed, the next face would be held to this face's format.
    formatFixed = hasTexCoords = hasNormals = false;
    smoothingGroup = 0;
    materialIndex = -1;
}

}  // namespace WavefrontOBJ
