// The structure check of 3D Studio files.
#include "Modeller/3DSModeller/chunk_check.h"

#include <cmath>
#include <cstring>

namespace Oxel {

namespace tds {

namespace {

// Chunk identifiers, as the 3D Studio format numbers them.
enum : std::uint16_t {
    // The enumerators convert to the 16-bit ids that Walker::word reads from chunk headers. Adding
    // one here has no effect by itself: a chunk stays skipped until classify gives its id a Kind
    // in the context where it stands.
    M3D_VERSION = 0x0002,
    COLOR_F = 0x0010,
    COLOR_24 = 0x0011,
    LIN_COLOR_24 = 0x0012,
    LIN_COLOR_F = 0x0013,
    INT_PERCENTAGE = 0x0030,
    FLOAT_PERCENTAGE = 0x0031,
    MASTER_SCALE = 0x0100,
    MDATA = 0x3D3D,
    MESH_VERSION = 0x3D3E,
    MLIBMAGIC = 0x3DAA,
    NAMED_OBJECT = 0x4000,
    N_TRI_OBJECT = 0x4100,
    POINT_ARRAY = 0x4110,
    FACE_ARRAY = 0x4120,
    MSH_MAT_GROUP = 0x4130,
    TEX_VERTS = 0x4140,
    SMOOTH_GROUP = 0x4150,
    N_DIRECT_LIGHT = 0x4600,
    DL_SPOTLIGHT = 0x4610,
    DL_OFF = 0x4620,
    DL_SHADOWED = 0x4630,
    DL_MULTIPLIER = 0x465B,
    N_CAMERA = 0x4700,
    M3DMAGIC = 0x4D4D,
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
    MAT_ENTRY = 0xAFFF,
    CMAGIC = 0xC23D,
};

// Where a chunk stands, which decides what its children may be.
enum class Context { file, mdata, material, colour, percentage, map, object, mesh, faces, camera, light, spot };

// What a chunk is to the importer.
enum class Kind {
    skipped,     // not read: renamed
    mdata,       // children: the scene
    number,      // one 32-bit value, any (versions, the master scale)
    material,    // children: a material's settings
    colours,     // children: colour chunks
    percentages, // children: percentage chunks
    map,         // children: a map's name and percentage
    name,        // a name and nothing else
    colour_f,    // three finite floats
    colour_24,   // three bytes
    int_percent, // a 16-bit integer
    float_value, // one finite float
    object,      // a name, then children: a mesh, a camera or a light
    mesh,        // children: the mesh's arrays
    points,      // a count and three finite floats per point
    texels,      // a count and two finite floats per texel
    faces,       // a count and four words per face, then children
    group,       // a name, a count and one face index per face
    smoothing,   // one 32-bit mask per face
    camera,      // eight finite floats (children skipped)
    light,       // three finite floats, then children
    spot,        // five finite floats, then children
    flag,        // nothing
};

// This is the list of what may reach lib3ds under its own id: an id not named for its context is
// skipped. The context matters because one id can be read in one place and not in another:
// FLOAT_PERCENTAGE is a float_value under MAT_SHININESS but skipped directly under MAT_ENTRY. Any
// Kind returned here needs its data checked in Walker::chunk.
Kind classify(Context context, std::uint16_t id) {
    switch (context) {
    case Context::file:
        if (id == M3D_VERSION) return Kind::number;
        if (id == MDATA) return Kind::mdata;
        return Kind::skipped;  // the keyframer among them
    case Context::mdata:
        if (id == MESH_VERSION || id == MASTER_SCALE) return Kind::number;
        if (id == MAT_ENTRY) return Kind::material;
        if (id == NAMED_OBJECT) return Kind::object;
        return Kind::skipped;
    case Context::material:
        switch (id) {
        case MAT_NAME: return Kind::name;
        case MAT_AMBIENT:
        case MAT_DIFFUSE:
        case MAT_SPECULAR: return Kind::colours;
        case MAT_SHININESS:
        case MAT_SHIN2PCT:
        case MAT_TRANSPARENCY: return Kind::percentages;
        case MAT_TEXMAP:
        case MAT_TEX2MAP:
        case MAT_BUMPMAP:
        case MAT_SPECMAP:
        case MAT_REFLMAP: return Kind::map;
        default: return Kind::skipped;
        }
    // Colour chunks are laid out alike in a material setting and in a light, so the two contexts
    // share these tests. A colour context leaves at the third test, before the ids that belong to
    // lights alone.
    case Context::colour:
    case Context::light:
        if (id == COLOR_F || id == LIN_COLOR_F) return Kind::colour_f;
        if (id == COLOR_24 || id == LIN_COLOR_24) return Kind::colour_24;
        if (context == Context::colour) return Kind::skipped;
        if (id == DL_OFF || id == DL_SHADOWED) return Kind::flag;
        if (id == DL_MULTIPLIER) return Kind::float_value;
        if (id == DL_SPOTLIGHT) return Kind::spot;
        return Kind::skipped;
    // A map holds its percentage in the same chunks as a plain percentage setting; only the name
    // is a map's own.
    case Context::percentage:
    case Context::map:
        if (id == INT_PERCENTAGE) return Kind::int_percent;
        if (id == FLOAT_PERCENTAGE) return Kind::float_value;
        if (context == Context::map && id == MAT_MAPNAME) return Kind::name;
        return Kind::skipped;
    case Context::object:
        if (id == N_TRI_OBJECT) return Kind::mesh;
        if (id == N_CAMERA) return Kind::camera;
        if (id == N_DIRECT_LIGHT) return Kind::light;
        return Kind::skipped;
    case Context::mesh:
        if (id == POINT_ARRAY) return Kind::points;
        if (id == TEX_VERTS) return Kind::texels;
        if (id == FACE_ARRAY) return Kind::faces;
        return Kind::skipped;
    case Context::faces:
        if (id == MSH_MAT_GROUP) return Kind::group;
        if (id == SMOOTH_GROUP) return Kind::smoothing;
        return Kind::skipped;
    case Context::spot:
        return id == DL_SHADOWED ? Kind::flag : Kind::skipped;
    case Context::camera:
        return Kind::skipped;
    }
    return Kind::skipped;
}

// Walks the tree depth first: children steps over siblings, and chunk checks one chunk's data and
// calls children again for what is nested in it. The first fail fills fault_, and its false is
// passed straight up, so nothing is checked or renamed after it. object_, mesh_ and multiplier_
// carry what one chunk established to the checks of later ones.
class Walker {
public:
    Walker(std::vector<std::uint8_t>& bytes, ChunkFault& fault, ChunkFacts* facts)
        : b_(bytes), fault_(fault), facts_(facts) {}

    bool run() {
        const std::size_t size = b_.size();
        // This has to come before word(0) and dword(2), which read the first six bytes without a
        // bounds check of their own.
        if (size < 6) return fail(0, 0, "is " + std::to_string(size) + " bytes long: it holds no chunk");
        const std::uint16_t id = word(0);
        if (id != M3DMAGIC && id != MLIBMAGIC && id != CMAGIC && id != MDATA)
            return fail(id, 0, "is no 3DS main chunk");
        const std::uint32_t length = dword(2);
        if (!fits(id, 0, length, size, true)) return false;
        chunks_ = 1;
        // A file may also start directly with the scene chunk. Its children are then judged as
        // scene chunks at once, without the file level in between.
        const Context context = id == MDATA ? Context::mdata : Context::file;
        // The walk ends at the length the main chunk gives, so bytes behind it in the buffer are
        // neither checked nor renamed.
        return children(context, id, 0, 6, length, 1);
    }

private:
    bool fail(std::uint16_t id, std::size_t at, std::string what) {
        fault_.id = id;
        fault_.offset = at;
        fault_.what = std::move(what);
        return false;
    }
    static std::string str(std::uint64_t n) { return std::to_string(n); }

    // Numbers are stored low byte first: the bytes 00 41 give 0x4100. Neither this nor dword
    // checks bounds, so a caller must first have shown that the bytes are there.
    std::uint16_t word(std::size_t at) const { return std::uint16_t(b_[at] | b_[at + 1] << 8); }
    std::uint32_t dword(std::size_t at) const {
        // Each byte is widened before its shift; as a plain int, a high byte of 0x80 or more
        // shifted by 24 would not fit.
        return std::uint32_t(b_[at]) | std::uint32_t(b_[at + 1]) << 8 | std::uint32_t(b_[at + 2]) << 16 |
               std::uint32_t(b_[at + 3]) << 24;
    }
    // Tests `count` consecutive floats. The bits are assembled by dword and copied with memcpy
    // because the floats can start at any byte, where reading through a float pointer would not be
    // allowed. A count of 0 passes.
    bool finite(std::size_t at, std::size_t count) const {
        for (std::size_t i = 0; i < count; ++i) {
            float f;
            const std::uint32_t bits = dword(at + 4 * i);
            std::memcpy(&f, &bits, 4);
            if (!std::isfinite(f)) return false;
        }
        return true;
    }

    // A chunk of `length` bytes at `at` fits the `room` bytes its parent leaves.
    bool fits(std::uint16_t id, std::size_t at, std::uint32_t length, std::size_t room, bool file) {
        // A chunk's length includes its header, so 6 is an empty chunk. This lower bound is also
        // what makes the loop in children advance and keeps `end - at - 6` in data from wrapping
        // below zero.
        if (length < 6) return fail(id, at, "is " + str(length) + " bytes long, less than its 6-byte header");
        if (length > room)
            return fail(id, at,
                        "is " + str(length) + " bytes long and runs past the end of its " +
                            (file ? "file" : "parent") + " (" + str(room) + " bytes left)");
        return true;
    }

    // The children of the chunk `id` at `at`, from `begin` to `end`.
    bool children(Context context, std::uint16_t id, std::size_t at, std::size_t begin, std::size_t end, int depth) {
        std::size_t cur = begin;
        while (cur < end) {
            // One to five bytes left over cannot hold a header, and reading one would run past the
            // parent. For example, 10 bytes of children with a first child of 6 leave 4, and the
            // parent is reported.
            if (end - cur < 6)
                return fail(id, at, "ends in " + str(end - cur) + " bytes that make no chunk");
            // Skipped chunks count as well, and the count runs over the whole file, not per
            // parent.
            if (++chunks_ > max_chunks) return fail(id, at, "holds more than " + str(max_chunks) + " chunks");
            const std::uint16_t child = word(cur);
            const std::uint32_t length = dword(cur + 2);
            if (!fits(child, cur, length, end - cur, false)) return false;
            const Kind kind = classify(context, child);
            // Only the two id bytes change. The length stays, so a reader can still step over the
            // chunk, and what is inside it is not looked at. The test comes before the depth test,
            // so a chunk nobody reads cannot fail for being nested too deep.
            if (kind == Kind::skipped) {
                b_[cur] = std::uint8_t(skipped_chunk & 0xFF);
                b_[cur + 1] = std::uint8_t(skipped_chunk >> 8);
            } else if (depth + 1 > max_depth) {
                return fail(child, cur, "nests deeper than " + str(max_depth) + " chunks");
            } else if (!chunk(kind, child, cur, cur + length, depth + 1)) {
                return false;
            }
            // Cannot pass `end`: fits has shown that the length is at most `end - cur`.
            cur += length;
        }
        return true;
    }

    // At least `need` bytes of data after the header.
    bool data(std::uint16_t id, std::size_t at, std::size_t end, std::uint64_t need) {
        // More data than needed is accepted.
        if (end - at - 6 < need)
            return fail(id, at, "holds " + str(end - at - 6) + " bytes of data where " + str(need) + " are needed");
        return true;
    }
    bool numbers(std::uint16_t id, std::size_t at, std::size_t from, std::size_t count) {
        if (!finite(from, count)) return fail(id, at, "holds a number that is not finite");
        return true;
    }
    // A name at `from`, ended by a zero byte before `end`; `from` moves past it.
    bool name(std::uint16_t id, std::size_t at, std::size_t& from, std::size_t end) {
        // The search stops at `end`, so an unterminated name cannot run into the next chunk. The
        // test of `from` keeps an empty body from being indexed at all.
        const void* zero = from < end ? std::memchr(&b_[from], 0, end - from) : nullptr;
        if (!zero) return fail(id, at, "holds a name that does not end inside the chunk");
        const std::size_t length = static_cast<const std::uint8_t*>(zero) - &b_[from];
        if (length > 63) return fail(id, at, "holds a name of " + str(length) + " bytes (at most 63)");
        // Steps over the zero byte too: "Box01" has length 5 and moves `from` by 6, to the first
        // byte of what follows the name.
        from += length + 1;
        return true;
    }
    // A count word at `from` and `size` bytes per entry after it.
    bool array(std::uint16_t id, std::size_t at, std::size_t from, std::size_t end, std::size_t size,
               const char* entries, std::uint32_t& count) {
        if (end - from < 2) return fail(id, at, "holds no count of its " + std::string(entries));
        count = word(from);
        // The product is taken in 64 bits. Three points of 12 bytes need 36 bytes after the count
        // word; spare bytes are no fault.
        if (std::uint64_t(count) * size > end - from - 2)
            return fail(id, at,
                        "holds " + str(count) + " " + entries + " in " + str(end - from - 2) + " bytes (" +
                            str(size) + " each)");
        return true;
    }

    // Checks the data of one chunk whose header has already passed fits, so `at + 6 <= end` holds.
    // Sizes are tested before values are read, and && keeps that order: numbers would otherwise
    // read bytes the chunk does not have.
    bool chunk(Kind kind, std::uint16_t id, std::size_t at, std::size_t end, int depth) {
        const std::size_t body = at + 6;
        switch (kind) {
        case Kind::skipped:
        case Kind::flag:
            return true;
        case Kind::mdata:
            return children(Context::mdata, id, at, body, end, depth);
        case Kind::number:
            return data(id, at, end, 4);
        case Kind::material:
            return children(Context::material, id, at, body, end, depth);
        case Kind::colours:
            return children(Context::colour, id, at, body, end, depth);
        case Kind::percentages:
            return children(Context::percentage, id, at, body, end, depth);
        case Kind::map:
            return children(Context::map, id, at, body, end, depth);
        case Kind::name: {
            std::size_t from = body;
            return name(id, at, from, end);
        }
        case Kind::colour_f:
            return data(id, at, end, 12) && numbers(id, at, body, 3);
        case Kind::colour_24:
            return data(id, at, end, 3);
        case Kind::int_percent:
            return data(id, at, end, 2);
        case Kind::float_value:
            // Noted for the enclosing light, which looks at it once its children are done.
            if (id == DL_MULTIPLIER) multiplier_ = true;
            return data(id, at, end, 4) && numbers(id, at, body, 1);
        case Kind::object: {
            std::size_t from = body;
            if (!name(id, at, from, end)) return false;
            // name has just shown that a zero byte ends the string inside the chunk, so it can be
            // assigned as a C string.
            object_.assign(reinterpret_cast<const char*>(&b_[body]));
            return children(Context::object, id, at, from, end, depth);
        }
        case Kind::mesh: {
            // Counts and flags start afresh for each mesh, or a mesh's faces would be checked
            // against the points of the one before.
            mesh_ = Mesh();
            return children(Context::mesh, id, at, body, end, depth);
        }
        case Kind::points: {
            if (mesh_.points) return fail(id, at, "repeats the mesh's point list");
            std::uint32_t count;
            if (!array(id, at, body, end, 12, "points", count)) return false;
            // Set even when the count is 0, so a second list is refused whatever the first one
            // held.
            mesh_.points = true;
            mesh_.pointCount = count;
            return numbers(id, at, body + 2, std::size_t(count) * 3);
        }
        case Kind::texels: {
            if (mesh_.texels) return fail(id, at, "repeats the mesh's texture coordinates");
            std::uint32_t count;
            if (!array(id, at, body, end, 8, "texture coordinates", count)) return false;
            mesh_.texels = true;
            return numbers(id, at, body + 2, std::size_t(count) * 2);
        }
        case Kind::faces: {
            if (mesh_.faces) return fail(id, at, "repeats the mesh's face list");
            std::uint32_t count;
            if (!array(id, at, body, end, 8, "faces", count)) return false;
            mesh_.faces = true;
            // Needed before the children are walked: the group and smoothing checks compare with
            // it.
            mesh_.faceCount = count;
            // A face takes four 16-bit words, of which the first three are point indices; the
            // fourth is not checked. Corner 1 of face 2 is thus at body + 2 + 16 + 2. Without an
            // earlier point list pointCount is 0, and the first face fails.
            for (std::uint32_t f = 0; f < count; ++f)
                for (int k = 0; k < 3; ++k) {
                    const std::uint16_t p = word(body + 2 + 8 * std::size_t(f) + 2 * std::size_t(k));
                    if (p >= mesh_.pointCount)
                        return fail(id, at,
                                    "face " + str(f) + " names point " + str(p) + " of " + str(mesh_.pointCount) +
                                        (mesh_.points ? "" : " (no point list before the faces)"));
                }
            // Material groups and smoothing masks follow directly after the last face.
            return children(Context::faces, id, at, body + 2 + 8 * std::size_t(count), end, depth);
        }
        case Kind::group: {
            std::size_t from = body;
            std::uint32_t count;
            if (!name(id, at, from, end) || !array(id, at, from, end, 2, "face indices", count)) return false;
            for (std::uint32_t i = 0; i < count; ++i) {
                // `from` stands on the count word behind the name, so the indices start 2 bytes
                // further on.
                const std::uint16_t f = word(from + 2 + 2 * std::size_t(i));
                if (f >= mesh_.faceCount)
                    return fail(id, at, "names face " + str(f) + " of " + str(mesh_.faceCount));
            }
            return true;
        }
        case Kind::smoothing:
            // The list has no count of its own: it must hold 4 bytes for each face of the mesh.
            // The masks may have any value.
            if (end - body < 4 * std::uint64_t(mesh_.faceCount))
                return fail(id, at,
                            "holds " + str((end - body) / 4) + " smoothing groups for " + str(mesh_.faceCount) +
                                " faces");
            return true;
        case Kind::camera:
            // Position, target, roll and lens; the cone and ranges below are not read.
            return data(id, at, end, 32) && numbers(id, at, body, 8) &&
                   children(Context::camera, id, at, body + 32, end, depth);
        case Kind::light:
            // Cleared before the children are walked, or the multiplier of an earlier light would
            // count for this one.
            multiplier_ = false;
            if (!data(id, at, end, 12) || !numbers(id, at, body, 3) ||
                !children(Context::light, id, at, body + 12, end, depth))
                return false;
            // The light is recorded by the name of its object, in file order. Facts are optional,
            // so the pointer is tested.
            if (!multiplier_ && facts_) facts_->lightsWithoutMultiplier.push_back(object_);
            return true;
        case Kind::spot:
            return data(id, at, end, 20) && numbers(id, at, body, 5) &&
                   children(Context::spot, id, at, body + 20, end, depth);
        }
        return true;
    }

    struct Mesh {
        bool points = false, texels = false, faces = false;
        std::uint32_t pointCount = 0, faceCount = 0;
    };

    std::vector<std::uint8_t>& b_;
    ChunkFault& fault_;
    ChunkFacts* facts_;
    std::string object_;       // the name of the object being walked
    bool multiplier_ = false;  // the light being walked has a multiplier
    std::size_t chunks_ = 0;
    Mesh mesh_;
};

}  // namespace

// Each call makes its own Walker, so no count or name carries over from one file to the next.
bool CheckChunks(std::vector<std::uint8_t>& bytes, ChunkFault& fault, ChunkFacts* facts) {
    return Walker(bytes, fault, facts).run();
}

}  // namespace tds

}  // namespace Oxel
