// A small writer of 3D Studio files for the tests: chunks are built as a tree and
// written little-endian, field by field, so that the tests make every file they
// read (sound ones and damaged ones) themselves.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tds_writer {

// Values become byte strings through the small helpers, and those strings become the data of
// nested chunks. Material, Mesh and Light are plain descriptions whose chunk() builds a subtree,
// and camera() does the same directly. These subtrees go to file(), which wraps them in the outer
// chunks and turns the whole tree into bytes in one pass. Nothing checks ranges, indexes or
// nesting, so the caller's values are written as they stand.
inline std::string u16(unsigned v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
// Low half first: 0x12345678 becomes the bytes 78 56 34 12.
inline std::string u32(std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }
inline std::string f32(float f) {
    // The bit pattern is copied, since a cast would convert the value: 1.0f must give 0x3F800000,
    // not 1.
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return u32(bits);
}
inline std::string floats(std::initializer_list<float> list) {
    std::string s;
    for (float f : list) s += f32(f);
    return s;
}
// The terminator is added as a counted one-character string, because appending the literal "\0"
// would stop at the zero and add nothing.
inline std::string name(const std::string& text) { return text + std::string(1, '\0'); }

struct Chunk {
    std::uint16_t id = 0;
    std::string data;  // the chunk's own bytes, before its children
    std::vector<Chunk> kids;

    Chunk(std::uint16_t i, std::string d = std::string(), std::vector<Chunk> k = {})
        : id(i), data(std::move(d)), kids(std::move(k)) {}
    // The children are serialised first because the size field covers them. It also counts the
    // chunk's own header, 2 bytes of id and 4 of size: an empty chunk says 6, and a percent()
    // chunk says 14, its child being 6 + 2 bytes.
    std::string bytes() const {
        std::string body = data;
        for (const Chunk& k : kids) body += k.bytes();
        return u16(id) + u32(std::uint32_t(6 + body.size())) + body;
    }
};

// Unscoped with a fixed underlying type, so that the names pass as chunk ids without a cast.
enum : std::uint16_t {
    MAIN = 0x4D4D,
    VERSION = 0x0002,
    MDATA = 0x3D3D,
    MASTER_SCALE = 0x0100,
    COLOR_F = 0x0010,
    COLOR_24 = 0x0011,
    INT_PERCENTAGE = 0x0030,
    NAMED_OBJECT = 0x4000,
    TRI_OBJECT = 0x4100,
    POINTS = 0x4110,
    FACES = 0x4120,
    MAT_GROUP = 0x4130,
    TEXELS = 0x4140,
    SMOOTH = 0x4150,
    LIGHT = 0x4600,
    SPOT = 0x4610,
    LIGHT_OFF = 0x4620,
    SHADOWED = 0x4630,
    MULTIPLIER = 0x465B,
    CAMERA = 0x4700,
    MAT_ENTRY = 0xAFFF,
    MAT_NAME = 0xA000,
    MAT_AMBIENT = 0xA010,
    MAT_DIFFUSE = 0xA020,
    MAT_SPECULAR = 0xA030,
    MAT_SHININESS = 0xA040,
    MAT_SHIN2PCT = 0xA041,
    MAT_TRANSPARENCY = 0xA050,
    MAT_TEXMAP = 0xA200,
    MAT_SPECMAP = 0xA204,
    MAT_REFLMAP = 0xA220,
    MAT_BUMPMAP = 0xA230,
    MAT_MAPNAME = 0xA300,
    MAT_TEX2MAP = 0xA33A,
    KFDATA = 0xB000,
};

using Vec = std::array<float, 3>;

inline Chunk colour(std::uint16_t id, Vec c) { return Chunk(id, "", {Chunk(COLOR_F, floats({c[0], c[1], c[2]}))}); }
inline Chunk percent(std::uint16_t id, unsigned p) { return Chunk(id, "", {Chunk(INT_PERCENTAGE, u16(p))}); }
inline Chunk map(std::uint16_t id, const std::string& file, unsigned p) {
    return Chunk(id, "", {Chunk(INT_PERCENTAGE, u16(p)), Chunk(MAT_MAPNAME, name(file))});
}

struct Material {
    std::string name;
    Vec ambient{0, 0, 0}, diffuse{0.5f, 0.5f, 0.5f}, specular{0, 0, 0};
    unsigned shininess = 0, strength = 0, transparency = 0;  // percent
    // Finished chunks, as map() makes them; they follow the fixed ones in this order.
    std::vector<Chunk> maps;
    Chunk chunk() const {
        // The qualifier is needed here: the member called name hides the function.
        std::vector<Chunk> kids = {Chunk(MAT_NAME, tds_writer::name(name)), colour(MAT_AMBIENT, ambient),
                                   colour(MAT_DIFFUSE, diffuse),          colour(MAT_SPECULAR, specular),
                                   percent(MAT_SHININESS, shininess),     percent(MAT_SHIN2PCT, strength),
                                   percent(MAT_TRANSPARENCY, transparency)};
        for (const Chunk& m : maps) kids.push_back(m);
        return Chunk(MAT_ENTRY, "", kids);
    }
};

struct Mesh {
    std::string name;
    std::vector<Vec> points;
    std::vector<std::array<unsigned, 3>> faces;
    // Entry i belongs to face i. Left empty, no material group is written.
    std::vector<std::string> materials;  // per face; "" names none
    std::vector<std::array<float, 2>> texels;
    std::vector<std::uint32_t> smoothing;  // per face, or none

    Chunk chunk() const {
        // The count has 16 bits, so a mesh can state at most 65535 points; the same holds for
        // faces and texels.
        std::string p = u16(unsigned(points.size()));
        for (const Vec& v : points) p += floats({v[0], v[1], v[2]});
        std::string f = u16(unsigned(faces.size()));
        for (const auto& t : faces) f += u16(t[0]) + u16(t[1]) + u16(t[2]) + u16(7);
        std::vector<Chunk> groups;
        std::vector<std::string> seen;
        // One group per distinct name, in order of first appearance, listing the faces that use
        // it. With materials a, "", b, a the groups are a with faces 0 and 3, then b with face 2;
        // face 1 is in none.
        for (std::size_t i = 0; i < materials.size(); ++i) {
            const std::string& m = materials[i];
            if (m.empty()) continue;
            bool known = false;
            for (const std::string& s : seen) known = known || s == m;
            if (known) continue;
            seen.push_back(m);
            std::string list;
            unsigned n = 0;
            for (std::size_t j = 0; j < materials.size(); ++j)
                if (materials[j] == m) list += u16(unsigned(j)), ++n;
            groups.emplace_back(MAT_GROUP, tds_writer::name(m) + u16(n) + list);
        }
        // Unlike the other lists this one has no count, so its length must match the faces.
        if (!smoothing.empty()) {
            std::string s;
            for (std::uint32_t g : smoothing) s += u32(g);
            groups.emplace_back(SMOOTH, s);
        }
        std::vector<Chunk> kids = {Chunk(POINTS, p)};
        if (!texels.empty()) {
            std::string t = u16(unsigned(texels.size()));
            for (const auto& uv : texels) t += floats({uv[0], uv[1]});
            kids.emplace_back(TEXELS, t);
        }
        // Material groups and smoothing are children of the face chunk, after its own data, not
        // siblings of it.
        kids.emplace_back(FACES, f, groups);
        return Chunk(NAMED_OBJECT, tds_writer::name(name), {Chunk(TRI_OBJECT, "", kids)});
    }
};

// A camera; lens in millimetres, as files store it (lib3ds gives 2400 / lens as the
// field of view in degrees).
inline Chunk camera(const std::string& n, Vec position, Vec target, float roll, float lens) {
    return Chunk(NAMED_OBJECT, name(n),
                 {Chunk(CAMERA, floats({position[0], position[1], position[2], target[0], target[1], target[2], roll,
                                        lens}))});
}

struct Light {
    std::string name;
    Vec position{0, 0, 0}, colour{1, 1, 1};
    float multiplier = 1;
    bool hasMultiplier = true;  // written as a chunk
    bool off = false;
    // Shadowed counts only together with spot, as its chunk is a child of the spot chunk.
    bool spot = false, shadowed = false;
    Vec target{0, 0, 0};
    float hot = 30, fall = 45;
    Chunk chunk() const {
        std::vector<Chunk> kids = {Chunk(COLOR_F, floats({colour[0], colour[1], colour[2]}))};
        if (hasMultiplier) kids.emplace_back(MULTIPLIER, f32(multiplier));
        // The chunk has no data; its presence alone is the flag.
        if (off) kids.emplace_back(LIGHT_OFF);
        if (spot) {
            std::vector<Chunk> s;
            if (shadowed) s.emplace_back(SHADOWED);
            kids.emplace_back(SPOT, floats({target[0], target[1], target[2], hot, fall}), s);
        }
        return Chunk(NAMED_OBJECT, tds_writer::name(name),
                     {Chunk(LIGHT, floats({position[0], position[1], position[2]}), kids)});
    }
};

// A whole file: the main chunk with a version, the scene data and, when given, a
// keyframer chunk.
inline std::string file(const std::vector<Chunk>& scene, float masterScale = 1.0f,
                        std::vector<Chunk> keyframer = {}) {
    std::vector<Chunk> mdata = {Chunk(MASTER_SCALE, f32(masterScale))};
    for (const Chunk& c : scene) mdata.push_back(c);
    std::vector<Chunk> top = {Chunk(VERSION, u32(3)), Chunk(MDATA, "", mdata)};
    // An empty list leaves the chunk out altogether rather than writing an empty one.
    if (!keyframer.empty()) top.emplace_back(KFDATA, "", keyframer);
    return Chunk(MAIN, "", top).bytes();
}

// A cube of side 2 around the origin: 8 points, 12 faces of one material, faces
// outward, each pair of triangles on one side in its own smoothing group.
inline Mesh cube(const std::string& n, const std::string& material, float half = 1) {
    Mesh m;
    m.name = n;
    // The bits of i choose the signs, bit 0 for x, bit 1 for y and bit 2 for z: point 5 is (half,
    // -half, half). The sides below rely on this numbering.
    for (int i = 0; i < 8; ++i) m.points.push_back({i & 1 ? half : -half, i & 2 ? half : -half, i & 4 ? half : -half});
    // Each side as a quad a b c d, counter-clockwise seen from outside.
    const unsigned sides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (int s = 0; s < 6; ++s) {
        const unsigned* q = sides[s];
        // Both triangles start at a and keep the quad's direction, so they face the same way: 0 2
        // 3 1 gives 0 2 3 and 0 3 1.
        m.faces.push_back({q[0], q[1], q[2]});
        m.faces.push_back({q[0], q[2], q[3]});
        // Pushed twice, once per triangle, to stay in step with the faces; the masks run from 1 to
        // 32.
        m.smoothing.push_back(1u << s);
        m.smoothing.push_back(1u << s);
    }
    // Six sides of two triangles. An empty material name yields a cube without material groups.
    m.materials.assign(12, material);
    return m;
}

}  // namespace tds_writer
