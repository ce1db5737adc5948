// The parsed OBJ file and its material records.
#include "Modeller/OBJModeller/WavefrontOBJ/OBJModel.h"

#include <limits>
#include <stdexcept>

namespace WavefrontOBJ {

namespace {

// Stores a parsed model in flat lists, with records and faces linked by index. addMaterial gives a
// record its index, its name entry and an empty face list, and addFace relies on that list when a
// face names the record. Faces keep only a range in one shared corner list, which getCorner reads
// back. Groups refer to faces by index, so a face has to be added before it can join a group.
const std::string no_map;

// With 2 entries and a minimum of 5, copies go to places 2 to 4 and the vector itself to 5. A list
// already at the minimum gains just one entry.
void fill_up(OBJSequence<OBJVector>& list, const OBJVector& v, std::size_t minimumCount) {
    list.fill_to(minimumCount, v);
    list.push_back(v);
}

}  // namespace

// Both a record without maps and a value outside the enum get the shared empty string, so the
// reference returned is always valid.
const std::string& OBJMaterial::map(OBJMap which) const { return which < maps_.size() ? maps_[which] : no_map; }

void OBJMaterial::setMap(OBJMap which, std::string file) {
    check(which < mapCount, "!\"Mapa de material incorrecto\"");
    if (maps_.empty()) {
        // An empty name allocates nothing here, but once the slots exist it clears the one it is
        // given.
        if (file.empty()) return;
        maps_.resize(mapCount);
    }
    maps_[which] = std::move(file);
}

void OBJModel::addNormal(const OBJVector& v, std::size_t minimumCount) { fill_up(normals, v, minimumCount); }

void OBJModel::addTexCoord(const OBJVector& v, std::size_t minimumCount) { fill_up(texCoords, v, minimumCount); }

std::uint32_t OBJModel::addMaterial(const OBJMaterial& record) {
    // Indices are also held as signed 32-bit values with -1 for none, so they must fit that range.
    check(materials_.size() < std::size_t(std::numeric_limits<std::int32_t>::max()),
          "!\"Demasiados materiales en OBJModel::addMaterial\"");
    const auto index = static_cast<std::uint32_t>(materials_.size());
    // materials_ and facesPerMaterial_ grow together; addFace indexes the second after checking
    // only the size of the first.
    materials_.push_back(record);
    facesPerMaterial_.emplace_back();
    byName_.emplace(record.name, index);
    return index;
}

std::int32_t OBJModel::findMaterial(const std::string& name) const {
    // Pairs sort by name, then index, so searching from index 0 lands on the earliest record of
    // that name. With ("a", 0), ("b", 1) and ("b", 4), looking up "b" gives 1.
    auto it = byName_.lower_bound(std::make_pair(name, std::uint32_t{0}));
    if (it == byName_.end() || it->first != name) return -1;
    return static_cast<std::int32_t>(it->second);
}

void OBJModel::setMaterial(std::uint32_t i, const OBJMaterial& record) {
    // Renaming comes first because it needs the old name to find the entry in byName_; the
    // assignment below overwrites that name.
    renameMaterial(i, record.name);
    materials_.at(i) = record;
}

void OBJModel::renameMaterial(std::uint32_t i, const std::string& name) {
    OBJMaterial& m = materials_.at(i);
    if (m.name == name) return;
    byName_.erase(std::make_pair(m.name, i));
    byName_.emplace(name, i);
    m.name = name;
}

const OBJMaterial& OBJModel::getMaterial(const std::string& name) const {
    // A name no record has reads index -1: the sequence's own range error.
    const std::int32_t i = findMaterial(name);
    return materials_.at(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i)));
}

std::uint32_t OBJModel::addFace(const OBJFace& face) {
    check(face.materialIndex == -1 ||
              (face.materialIndex >= 0 && std::size_t(face.materialIndex) < materials_.size()),
          "!\"Índice de material en una cara inválido dentro de OBJModel::addFace\"");
    check(faces_.size() < std::numeric_limits<std::uint32_t>::max() &&
              face.cornerCount() < std::numeric_limits<std::uint32_t>::max(),
          "!\"Demasiadas caras en OBJModel::addFace\"");
    OBJFaceEntry entry;
    // Taken before any corner is pushed: with 6 corners stored, a four-cornered face gets first =
    // 6 and fills places 6 to 9.
    entry.first = corners_.size();
    entry.cornerCount = static_cast<std::uint32_t>(face.cornerCount());
    entry.smoothingGroup = face.smoothingGroup;
    entry.materialIndex = face.materialIndex;
    entry.formatFixed = face.formatFixed;
    entry.hasTexCoords = face.hasTexCoords;
    entry.hasNormals = face.hasNormals;
    for (std::size_t i = 0; i < face.cornerCount(); ++i) {
        OBJCorner c;
        c.v = face.vertexIndices[i];
        if (face.hasTexCoords) c.t = face.texCoordIndices[i];
        if (face.hasNormals) c.n = face.normalIndices[i];
        corners_.push_back(c);
    }
    const auto index = static_cast<std::uint32_t>(faces_.size());
    faces_.push_back(entry);
    // A face without a material enters no list and is reachable only through faces() or a group.
    if (face.materialIndex != -1) facesPerMaterial_[std::size_t(face.materialIndex)].push_back(index);
    return index;
}

void OBJModel::getCorner(std::uint32_t face, std::uint32_t i, std::uint32_t& v, std::uint32_t& t, std::uint32_t& n,
                         bool& withTexCoord, bool& withNormal) const {
    check(face < faces_.size(), "!\"Acceso a cara incorrecta\"");
    const OBJFaceEntry& f = faces_[face];
    // Corners of all faces lie end to end, so a larger i would read into the next face.
    check(i < f.cornerCount, "!\"Acceso a esquina de cara incorrecta\"");
    const OBJCorner& c = corners_[f.first + i];
    v = c.v;
    if (f.hasTexCoords) t = c.t;
    if (f.hasNormals) n = c.n;
    withTexCoord = f.hasTexCoords;
    withNormal = f.hasNormals;
}

void OBJModel::addFaceToGroup(const std::string& group, std::uint32_t face) {
    check(face < faces_.size(), "!\"Se intentó añadir una cara inexistente a un grupo\"");
    auto found = groups_.find(group);
    if (found == groups_.end()) {
        // The map sorts its keys, so this list is what keeps the groups in order of first use,
        // each name once.
        groupNames_.push_back(group);
        found = groups_.emplace(group, std::vector<std::uint32_t>()).first;
    }
    // Repeats are not filtered: a face added twice is listed twice.
    found->second.push_back(face);
}

const std::vector<std::uint32_t>& OBJModel::getGroupFaces(const std::string& group) const {
    auto found = groups_.find(group);
    if (found == groups_.end())
        throw std::invalid_argument("Intento de acceso a los elementos de un grupo inexistente.");
    return found->second;
}

}  // namespace WavefrontOBJ
