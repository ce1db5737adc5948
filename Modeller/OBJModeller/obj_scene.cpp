// Engine models from a parsed OBJ file.
#include "Modeller/OBJModeller/obj_scene.h"
#include "Modeller/imported_bitmap.h"

#include "core/shading/textures/bitmap_texture.h"
#include "engine/registry/texture_stack.h"
#include "engine/scene/model.h"
#include "modules/materials/materials.h"
#include "modules/textures/textures.h"

#include <algorithm>
#include <cmath>

namespace Oxel {

namespace {

using WavefrontOBJ::OBJCorner;
using WavefrontOBJ::OBJFaceEntry;
using WavefrontOBJ::OBJMaterial;
using WavefrontOBJ::OBJModel;

// Converts parsed OBJ records into engine models, sharing vertices within a record but writing
// indices, normals and texture coordinates per triangle corner. CreateOBJModels sizes the vertex
// map and prepares unit normals once, then for each record fill_lists cuts the faces into
// triangles and leaves the result in member lists. The mesh, material and bump modifier are made
// from those lists and the record's values. Since the lists are overwritten by the next record,
// they must be consumed before fill_lists runs again. Textures that cannot be made are represented
// by empty connectors.
bool is_black(const double (&c)[3]) { return c[0] == 0 && c[1] == 0 && c[2] == 0; }

// The unit vector of (x, y, z), scaled first so that no square overflows or
// underflows; false for the zero vector.
bool unit(double x, double y, double z, x::vec3& out) {
    // Dividing by the largest magnitude first keeps the squares near 1. For (3e200, 0, 4e200) m is
    // 4e200, the scaled vector is (0.75, 0, 1) with length 1.25, and the result is (0.6, 0, 0.8).
    // On a false return out is not written.
    const double m = std::max(std::fabs(x), std::max(std::fabs(y), std::fabs(z)));
    if (!(m > 0) || !std::isfinite(m)) return false;
    x /= m, y /= m, z /= m;
    const double l = std::sqrt(x * x + y * y + z * z);
    out = x::vec3(float(x / l), float(y / l), float(z / l));
    return true;
}

// The normal of a polygon by Newell's rule (every edge contributes, so a first
// corner on a straight line does not matter); +z for a polygon of no area.
x::vec3 face_normal(const OBJModel& model, const OBJCorner* corners, std::uint32_t count) {
    // The sum's length is twice the polygon's area and its direction follows the corner order. The
    // unit square (0,0), (1,0), (1,1), (0,1) at z = 0 adds up to (0, 0, 2), which gives +z;
    // reversing the corners gives -z.
    double n[3] = {0, 0, 0};
    for (std::uint32_t i = 0; i < count; ++i) {
        const double* a = model.positions[corners[i].v].c;
        const double* b = model.positions[corners[(i + 1) % count].v].c;
        n[0] += (a[1] - b[1]) * (a[2] + b[2]);
        n[1] += (a[2] - b[2]) * (a[0] + b[0]);
        n[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    x::vec3 u;
    return unit(n[0], n[1], n[2], u) ? u : x::vec3(0, 0, 1);
}

// Every index of the face names something the model holds.
bool face_in_range(const OBJModel& model, const OBJFaceEntry& f, const OBJCorner* c, std::size_t positions) {
    // The caller passes the size of the vertex map as the position limit, which may be smaller
    // than the model's position count, because the index is used on vertexMap_ and stamps_ as
    // well. Texture and normal indices are tested only when the face says it has them, since
    // otherwise they carry no meaning.
    for (std::uint32_t i = 0; i < f.cornerCount; ++i) {
        if (c[i].v >= positions) return false;
        if (f.hasTexCoords && c[i].t >= model.texCoords.size()) return false;
        if (f.hasNormals && c[i].n >= model.normals.size()) return false;
    }
    return true;
}

}  // namespace

OBJSceneBuilder::OBJSceneBuilder(const Setup& setup) : setup_(setup) {}

// Normals are normalised once here rather than at each corner that uses them. A normal without a
// direction keeps a default vector and is flagged, so that fill_lists puts the face's own normal
// in its place.
void OBJSceneBuilder::prepare_normals(const OBJModel& model) {
    unitNormals_.assign(model.normals.size(), x::vec3());
    zeroNormal_.assign(model.normals.size(), false);
    for (std::size_t i = 0; i < model.normals.size(); ++i) {
        const double* n = model.normals[i].c;
        zeroNormal_[i] = !unit(n[0], n[1], n[2], unitNormals_[i]);
    }
}

void OBJSceneBuilder::CreateOBJModels(const OBJModel& model, std::uint32_t largestVertexIndex,
                                      x::array<Handle>& models) {
    // Only positions that faces use need a map entry, and faces use only what was read.
    const std::size_t mapped = std::min(model.positions.size(), std::size_t(largestVertexIndex) + 1);
    // With 1000 positions and a largest used index of 41, the map gets 42 entries. Stamp 0 means
    // that no record has used the position, which holds because fill_lists raises stamp_ to at
    // least 1 before comparing.
    vertexMap_.assign(mapped, 0);
    stamps_.assign(mapped, 0);
    stamp_ = 0;
    prepare_normals(model);

    const std::vector<OBJMaterial>& records = model.materials();
    const std::size_t R = records.size();
    for (std::size_t i = 0; i < R; ++i) {
        if (setup_.progress) setup_.progress->store(float(double(i) / double(R)), std::memory_order_relaxed);
        const OBJMaterial& record = records[i];
        auto m = x::iconnector<Model>::owning(new Model);
        m->SetName(x::string(record.name.c_str()));
        // A record that yields no triangle adds no model; the one just created goes away with its
        // connector, so the models can be fewer than the records.
        if (!fill_lists(model, model.facesOf(static_cast<std::uint32_t>(i)), i, R)) continue;

        Handle surface = CreateOBJMesh(vertices_, normals_, indices_);
        x::iconnector<Material> material = CreateOBJMaterial(record);
        Handle bump = CreateOBJBumpModifier(record.map(WavefrontOBJ::mapBump), record.bumpMultiplier);
        // A group's material bears the name of the library material it took over.
        if (record.sourceMaterial != -1)
            material->SetName(x::string(records[std::size_t(record.sourceMaterial)].name.c_str()));
        m->surface = surface;
        m->material = material;
        m->intersectionModifier = bump;
        m->emittance.release();
        if (!coordinates_.empty())
            m->mapChannel = x::iconnector<TextureCoordinates>::owning(new TextureCoordinates(std::move(coordinates_)));
        // The list was moved from when a channel was made, so a fresh one replaces it and the
        // member does not depend on what the move left behind.
        coordinates_ = x::array<x::vec2>();
        models.push_back(m);
    }
}

bool OBJSceneBuilder::fill_lists(const OBJModel& model, const std::vector<std::uint32_t>& faces, std::size_t record,
                                 std::size_t records) {
    const WavefrontOBJ::OBJSequence<OBJFaceEntry>& all = model.faces();
    // The record's triangles, to size the lists once.
    std::size_t triangles = 0;
    bool allNormals = true, allCoordinates = true;
    for (std::uint32_t j : faces) {
        const OBJFaceEntry& f = all[j];
        // Points and lines are skipped before the two flags are updated, so a two-corner face
        // without normals does not cost the record its normals.
        if (f.cornerCount < 3) continue;
        triangles += f.cornerCount - 2;
        allNormals = allNormals && f.hasNormals;
        allCoordinates = allCoordinates && f.hasTexCoords;
    }
    if (triangles == 0) return false;
    // A new stamp invalidates the previous record's map entries without clearing them. If position
    // 7 was stamped 1 by the first record, the second compares it with 2, finds a mismatch and
    // gives the position a new place.
    if (++stamp_ == 0) {
        // After four thousand million records the stamps start again.
        std::fill(stamps_.begin(), stamps_.end(), 0);
        stamp_ = 1;
    }
    // These are upper bounds, as faces with bad indices are dropped later. A vertex is written at
    // most once per corner and once per mapped position, so the smaller of the two counts is
    // enough. The lists start with count 0, are filled by index, and get their real counts at the
    // end.
    const std::size_t corners = 3 * triangles;
    indices_ = x::array<std::uint32_t>(0, corners);
    vertices_ = x::array<x::vec3>(0, std::min(corners, vertexMap_.size()));
    normals_ = x::array<x::vec3>(0, allNormals ? corners : 0);
    coordinates_ = x::array<x::vec2>(0, allCoordinates ? corners : 0);

    const float scale = setup_.importScale;
    std::size_t n = 0;  // corners written
    std::size_t v = 0;  // vertices written
    const std::size_t F = faces.size();
    for (std::size_t k = 0; k < F; ++k) {
        // Stored once per 4096 faces to keep the atomic out of the inner work. Halfway through
        // record 1 of 4 the value is (0.5 + 1) / 4 = 0.375, continuing from the 0.25 that
        // CreateOBJModels stored at the record's start.
        if (setup_.progress && (k & 4095) == 4095)
            setup_.progress->store(float((double(k) / double(F) + double(record)) / double(records)),
                                   std::memory_order_relaxed);
        const OBJFaceEntry& f = all[faces[k]];
        if (f.cornerCount < 3) continue;
        corners_.clear();
        for (std::uint32_t i = 0; i < f.cornerCount; ++i) corners_.push_back(model.corner(f, i));
        const OBJCorner* c = corners_.data();
        if (!face_in_range(model, f, c, vertexMap_.size())) continue;
        bool haveFaceNormal = false;
        x::vec3 faceNormal;
        // Five corners give the triangles (0,1,2), (0,2,3) and (0,3,4), the cornerCount - 2
        // counted above. The fan reproduces the polygon's shape when it is convex.
        for (std::uint32_t t = 1; t + 1 < f.cornerCount; ++t) {
            const OBJCorner* triangle[3] = {&c[0], &c[t], &c[t + 1]};
            for (const OBJCorner* corner : triangle) {
                const std::uint32_t p = corner->v;
                // The first use of a position in this record copies it and notes its place; later
                // corners reuse that place. Only position indices are shared, because normals and
                // coordinates are stored per corner and run parallel to indices_.
                if (stamps_[p] != stamp_) {
                    stamps_[p] = stamp_;
                    vertexMap_[p] = static_cast<std::uint32_t>(v);
                    const double* q = model.positions[p].c;
                    vertices_[v++] = x::vec3(float(q[0]) * scale, float(q[1]) * scale, float(q[2]) * scale);
                }
                indices_[n] = vertexMap_[p];
                if (allNormals) {
                    // A zero normal has no direction: the face's own stands in for it.
                    if (zeroNormal_[corner->n]) {
                        if (!haveFaceNormal) faceNormal = face_normal(model, c, f.cornerCount);
                        haveFaceNormal = true;
                        normals_[n] = faceNormal;
                    } else {
                        normals_[n] = unitNormals_[corner->n];
                    }
                }
                if (allCoordinates) {
                    const double* uv = model.texCoords[corner->t].c;
                    // The sign of v is flipped: (0.25, 0.75) in the file is stored as (0.25,
                    // -0.75).
                    coordinates_[n] = x::vec2(float(uv[0]), -float(uv[1]));
                }
                ++n;
            }
        }
    }
    // The counts shrink to what was written. Normals and coordinates must have either exactly one
    // entry per index or none at all, since CreateOBJMesh and CreateOBJModels read an empty list
    // as absent.
    indices_.set_count(n);
    vertices_.set_count(v);
    normals_.set_count(allNormals ? n : 0);
    coordinates_.set_count(allCoordinates ? n : 0);
    return n != 0 && v != 0;
}

Handle OBJSceneBuilder::CreateOBJMesh(const x::array<x::vec3>& vertices, const x::array<x::vec3>& normals,
                                      const x::array<std::uint32_t>& indices) {
    Handle mesh;
    if (setup_.meshModule != -1 && setup_.kernel)
        if (Object* made = setup_.kernel->GetLinker().NewObject(setup_.meshModule)) mesh = Handle::owning(made);
    if (!mesh.empty()) {
        // The lists are copied by the mesh; each is set whatever the others answered.
        bool ok = mesh->SetParameterByPath(x::string("Vertex List"),
                                           x::any::pointer(const_cast<x::array<x::vec3>*>(&vertices)), nullptr);
        // An empty list means that some face lacked normals, so the parameter is left unset. The
        // call stands before && ok so that it runs even after an earlier refusal.
        if (!normals.empty())
            ok = mesh->SetParameterByPath(x::string("Normal List"),
                                          x::any::pointer(const_cast<x::array<x::vec3>*>(&normals)), nullptr) &&
                 ok;
        ok = mesh->SetParameterByPath(x::string("Index List"),
                                      x::any::pointer(const_cast<x::array<std::uint32_t>*>(&indices)), nullptr) &&
             ok;
        if (ok) return mesh;
    }
    if (setup_.log) setup_.log->write("Error: Can not set proper triangular mesh surface\n");
    return Handle();
}

x::iconnector<Material> OBJSceneBuilder::CreateOBJMaterial(const OBJMaterial& record) {
    using WavefrontOBJ::mapAmbient;
    using WavefrontOBJ::mapDiffuse;
    using WavefrontOBJ::mapDissolve;
    using WavefrontOBJ::mapReflection;
    using WavefrontOBJ::mapSpecular;
    const float s = float(record.specularExponent);
    // Scales the specular colour by the exponent: s = 2 gives 8 / 6, about 1.33, and s = 100 gives
    // 400 / 10002, about 0.04. At s = 0 the factor is 0, so the colour adds nothing, though a
    // specular map can still show; the material then gets 128 as its shininess.
    const double factor = double(4 * s / (s * s + 2));
    const double specular[3] = {record.specular[0] * factor, record.specular[1] * factor, record.specular[2] * factor};
    const double black[3] = {0, 0, 0};
    // Refraction is what dissolve leaves over: 0.25 gives a grey of 0.75, while 1 or more gives 0,
    // which MakeOBJTexture treats as black and so yields no constant.
    const double grey = 1 - record.dissolve > 0 ? 1 - record.dissolve : 0;
    const double refraction[3] = {grey, grey, grey};

    // A diffuse map shows alone; when it gives no image, the colour stands in, so a
    // file whose textures are missing shows its colours rather than black.
    x::iconnector<Texture> diffuse = MakeOBJTexture(black, record.map(mapDiffuse));
    if (diffuse.empty()) diffuse = MakeOBJTexture(record.diffuse, std::string());

    return NewWhittedMaterial(MakeOBJTexture(record.ambient, record.map(mapAmbient)), diffuse,
                              MakeOBJTexture(specular, record.map(mapSpecular)),
                              MakeOBJTexture(black, record.map(mapReflection)),
                              MakeOBJTexture(refraction, record.map(mapDissolve)), s == 0 ? 128.0f : s,
                              float(record.refractionIndex), false);
}

// Without a kernel or a file name the result is a default record, which the callers test with
// BitmapRetrieved in the same way as a failed retrieval.
Kernel::BitmapRecord OBJSceneBuilder::RetrieveOBJBitmap(const std::string& file) {
    if (!setup_.kernel || file.empty()) return Kernel::BitmapRecord();
    return setup_.kernel->RetrieveBitmap(x::string(file.c_str()), -1);
}

x::iconnector<Texture> OBJSceneBuilder::MakeOBJTexture(const double (&colour)[3], const std::string& file) {
    const Kernel::BitmapRecord images = RetrieveOBJBitmap(file);
    const bool image = BitmapRetrieved(images);
    if (is_black(colour)) return image ? NewBitmapTexture(ImportedBitmap(images)) : x::iconnector<Texture>();
    x::iconnector<Texture> constant =
        NewConstantTexture(x::shading_color(float(colour[0]), float(colour[1]), float(colour[2])));
    // From here the colour is not black and an image exists, so both are combined with weight 1
    // each, not one half. A black colour was settled earlier by returning the bitmap alone, or
    // nothing.
    if (!image) return constant;
    x::array<Handle> links;
    links.push_back(constant);
    links.push_back(NewBitmapTexture(ImportedBitmap(images)));
    x::array<float> weights;
    weights.push_back(1.0f);
    weights.push_back(1.0f);
    return NewWeightedTexture(links, weights);
}

// The image is retrieved before the module is created, so a missing bitmap yields an empty handle
// and not a modifier without its map.
Handle OBJSceneBuilder::CreateOBJBumpModifier(const std::string& file, double strength) {
    if (setup_.bumpModule == -1 || !setup_.kernel || file.empty()) return Handle();
    const Kernel::BitmapRecord images = RetrieveOBJBitmap(file);
    if (!BitmapRetrieved(images)) return Handle();
    Object* made = setup_.kernel->GetLinker().NewObject(setup_.bumpModule);
    if (!made) return Handle();
    Handle bump = Handle::owning(made);
    TextureReference bitmap;
    bitmap.texture = x::iconnector<x::texture>::owning(new x::BitmapTexture(ImportedBitmap(images)));
    // As every "Bitmap" parameter takes a bitmap: a reference that keeps it alive.
    bump->SetParameterByPath(x::string("Bitmap"), bitmap.AsValue(), nullptr);
    bump->SetParameterByPath(x::string("Strength"), x::any(float(strength)), nullptr);
    return bump;
}

}  // namespace Oxel
