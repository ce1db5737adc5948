// The parsed OBJ file: positions, normals and texture coordinates, the material and
// group records, and the faces. The parser fills one model, the scene construction
// reads it once, then it is released. Everything is only ever appended, so an index,
// once handed out, stays valid; records are rewritten in place only by the parser
// (a group record taking a material over, a group split renaming its record).
#pragma once

#include "Modeller/OBJModeller/WavefrontOBJ/OBJBasic.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace WavefrontOBJ {

// The maps of a material record, in the order their statements are listed.
enum OBJMap : unsigned { mapDiffuse, mapSpecular, mapAmbient, mapBump, mapReflection, mapDissolve, mapCount };

// One material ("newmtl", "usemtl") or group ("g", "o") record.
struct OBJMaterial {
    std::string name;
    double diffuse[3] = {0, 0, 0};   // "kd"
    double ambient[3] = {0, 0, 0};   // "ka"
    double specular[3] = {0, 0, 0};  // "ks"
    double specularExponent = 0;     // "ns"
    double dissolve = 1.0;           // "d"
    double refractionIndex = 1.0;    // "ni"
    double illuminationModel = 0;    // "illum"; kept, not used
    double bumpMultiplier = 1.0;     // "-bm" of "map_bump"
    bool groupRecord = false;        // made by "g" or "o", or split from such a record
    // The library material whose properties a group record took over, -1 for none.
    std::int32_t sourceMaterial = -1;

    // The file names of the maps as the library wrote them; empty for none.
    const std::string& map(OBJMap which) const;
    void setMap(OBJMap which, std::string file);

private:
    // Room for the names only once a record has a map: most records have none, and a
    // file of many groups holds one record per "g" line.
    std::vector<std::string> maps_;
};

// A corner of a stored face: indices into the positions, the texture coordinates and
// the normals (the last two 0 when the face has none).
struct OBJCorner {
    std::uint32_t v = 0, t = 0, n = 0;
};

// A stored face: its corners lie in the model's corner list from `first` on.
struct OBJFaceEntry {
    std::size_t first = 0;
    std::uint32_t cornerCount = 0;
    std::uint32_t smoothingGroup = 0;
    std::int32_t materialIndex = -1;
    bool formatFixed = false;
    bool hasTexCoords = false;
    bool hasNormals = false;
};

class OBJModel {
public:
    OBJSequence<OBJVector> positions;
    OBJSequence<OBJVector> normals;
    OBJSequence<OBJVector> texCoords;

    void addPosition(const OBJVector& v) { positions.push_back(v); }
    // Copies of the vector first fill the list up to `minimumCount` entries, then the
    // vector itself is appended.
    void addNormal(const OBJVector& v, std::size_t minimumCount);
    void addTexCoord(const OBJVector& v, std::size_t minimumCount);

    // --- records ---
    const std::vector<OBJMaterial>& materials() const { return materials_; }
    // Appends a copy with an empty face list; the new record's index.
    std::uint32_t addMaterial(const OBJMaterial& record);
    // The first record named exactly so (letter case counts), group records
    // included; -1 when none is.
    std::int32_t findMaterial(const std::string& name) const;
    // Rewrites record i in place (its face list stays).
    void setMaterial(std::uint32_t i, const OBJMaterial& record);
    void renameMaterial(std::uint32_t i, const std::string& name);
    // The record found by findMaterial; std::out_of_range for a name no record has.
    const OBJMaterial& getMaterial(const std::string& name) const;
    // The faces of record i, in file order.
    const std::vector<std::uint32_t>& facesOf(std::uint32_t i) const { return facesPerMaterial_.at(i); }

    // --- faces ---
    // Appends a copy of the face (and enters it in its record's face list); the new
    // face's index.
    std::uint32_t addFace(const OBJFace& face);
    const OBJSequence<OBJFaceEntry>& faces() const { return faces_; }
    // Corner i of the face.
    const OBJCorner& corner(const OBJFaceEntry& face, std::uint32_t i) const { return corners_[face.first + i]; }
    // Corner i of face j in the form of OBJFace::getCorner.
    void getCorner(std::uint32_t face, std::uint32_t i, std::uint32_t& v, std::uint32_t& t, std::uint32_t& n,
                   bool& withTexCoord, bool& withNormal) const;
    std::size_t cornerTotal() const { return corners_.size(); }

    // --- groups ---
    // Creates the group on first use, then appends the face.
    void addFaceToGroup(const std::string& group, std::uint32_t face);
    const std::vector<std::string>& groupNames() const { return groupNames_; }
    // Throws for a name no group has: the only error the reader raises; the importer
    // never asks for a group.
    const std::vector<std::uint32_t>& getGroupFaces(const std::string& group) const;

private:
    std::vector<OBJMaterial> materials_;
    std::vector<std::vector<std::uint32_t>> facesPerMaterial_;
    // (name, index) of every record: the first record of a name in logarithmic time,
    // however many records a file makes and renames.
    std::set<std::pair<std::string, std::uint32_t>> byName_;
    OBJSequence<OBJFaceEntry> faces_;
    OBJSequence<OBJCorner> corners_;
    std::vector<std::string> groupNames_;
    std::map<std::string, std::vector<std::uint32_t>> groups_;
};

}  // namespace WavefrontOBJ
