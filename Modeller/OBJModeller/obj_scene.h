// Scene construction from a parsed OBJ file: one engine model per record that has
// faces, with a "Triangular Mesh" surface, a Whitted material made from the
// record's MTL values, a "Bump Mapping" modifier when the record has a bump map,
// and the texture coordinates of its triangles. Which faces share a record (per
// material or per group) the parser has settled; this only builds.
//
// A builder is the state of one load: its scratch lists and vertex map belong to it,
// so loads in different threads never meet.
#pragma once

#include "Modeller/OBJModeller/WavefrontOBJ/OBJModel.h"
#include "core/base/log.h"
#include "core/base/xarray.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/texture.h"
#include "core/math/vec2.h"
#include "core/math/vec3.h"
#include "engine/kernel/kernel.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Oxel {

class OBJSceneBuilder {
public:
    struct Setup {
        Kernel* kernel = nullptr;  // the bitmaps and the registry; none: no images, no modules
        x::Log* log = nullptr;     // none: nothing is written
        int meshModule = -1;       // "Triangular Mesh" in the kernel's registry, -1 when absent
        int bumpModule = -1;       // "Bump Mapping", -1 when absent
        float importScale = 1.0f;  // applied to every position
        std::atomic<float>* progress = nullptr;
    };

    explicit OBJSceneBuilder(const Setup& setup);

    // Appends one model per record with at least one face of three or more corners,
    // in record order. A polygon is cut into a fan of triangles from its first corner.
    // A record gets normals and texture coordinates, one per triangle corner, only
    // when every one of its faces has them.
    // `largestVertexIndex` is the largest position index a face uses (the parser's).
    void CreateOBJModels(const WavefrontOBJ::OBJModel& model, std::uint32_t largestVertexIndex,
                         x::array<Handle>& models);

    // A "Triangular Mesh" of the given lists; empty (and an "Error: " line) when the
    // module is missing or refuses a list.
    Handle CreateOBJMesh(const x::array<x::vec3>& vertices, const x::array<x::vec3>& normals,
                         const x::array<std::uint32_t>& indices);
    x::iconnector<Material> CreateOBJMaterial(const WavefrontOBJ::OBJMaterial& record);
    // A constant, a bitmap or a weighted texture of both, or nothing, by whether the
    // colour is black and whether the file gives an image.
    x::iconnector<Texture> MakeOBJTexture(const double (&colour)[3], const std::string& file);
    Handle CreateOBJBumpModifier(const std::string& file, double strength);
    Kernel::BitmapRecord RetrieveOBJBitmap(const std::string& file);

private:
    // The record's faces as lists; false when none of them makes a triangle.
    bool fill_lists(const WavefrontOBJ::OBJModel& model, const std::vector<std::uint32_t>& faces, std::size_t record,
                    std::size_t records);
    // Unit normals of the file's normals, and which of them were zero.
    void prepare_normals(const WavefrontOBJ::OBJModel& model);

    Setup setup_;
    x::array<x::vec3> vertices_;
    x::array<x::vec3> normals_;
    x::array<std::uint32_t> indices_;
    x::array<x::vec2> coordinates_;
    // Per OBJ position: its place in the current record's vertex list, valid when its
    // stamp is the record's. Nothing is reset between records.
    std::vector<std::uint32_t> vertexMap_;
    std::vector<std::uint32_t> stamps_;
    std::uint32_t stamp_ = 0;
    std::vector<WavefrontOBJ::OBJCorner> corners_;  // the face being cut into triangles
    std::vector<x::vec3> unitNormals_;
    std::vector<bool> zeroNormal_;
};

}  // namespace Oxel
