// Scene construction from a 3D Studio file that lib3ds has read: cameras, lights,
// and one model per mesh and material, with Whitted materials whose channels are
// textures made from the file's colours and maps.
//
// A `C3DSLoad` is the state of one load (the kernel, the scale, the module indices,
// the scratch lists), so loads never share anything. Everything it makes is
// appended to lists the caller hands in; the caller puts them in the scene.
#pragma once

#include "core/base/log.h"
#include "core/base/xarray.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/texture.h"
#include "core/math/vec3.h"
#include "engine/kernel/kernel.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct Lib3dsFile;
struct Lib3dsMesh;
struct Lib3dsMaterial;
struct Lib3dsTextureMap;

namespace Oxel {

class Model;

class C3DSLoad {
public:
    struct Setup {
        Kernel* kernel = nullptr;  // the registry and the bitmaps; none: nothing is made
        x::Log* log = nullptr;     // none: nothing is written
        float scale = 0.01f;       // "Import Scale" times the file's master scale
        int meshIndex = -1;        // "Triangular Mesh", -1 when not registered
        int cameraIndex = -1;      // "Pinhole Camera"
        int omniIndex = -1;        // "Omni Light"
        int spotIndex = -1;        // "Spot Light"
        int bumpIndex = -1;        // "Bump Mapping"
        std::atomic<float>* progress = nullptr;
        // Lights the file gives no multiplier, sorted: 1 rather than lib3ds's 0.
        const std::vector<std::string>* lightsWithoutMultiplier = nullptr;
    };

    // A colour texture link and, when it is a constant texture, its colour.
    struct Link {
        x::iconnector<Texture> texture;
        bool constant = false;
        float r = 0, g = 0, b = 0;
        bool empty() const { return texture.empty(); }
    };

    explicit C3DSLoad(const Setup& setup);

    // One "Pinhole Camera" per camera of the file, in file order.
    void Import3DSCameras(Lib3dsFile* file, x::array<Handle>& cameras);
    // One light per light of the file: an "Omni Light" or a "Spot Light" emittance.
    void Import3DSLights(Lib3dsFile* file, x::array<Handle>& lights);
    // One model per mesh and material its faces use; false when a face names a
    // material the file does not define (such faces are dropped).
    bool Create3DSModels(Lib3dsFile* file, x::array<Handle>& models);

    // The faces of `material` in `mesh` as a "Triangular Mesh" of the vertices they
    // use (marked in `used`); `remap` receives each used vertex's place. Empty, with
    // an "Error: " line, when the module is missing or refuses a list.
    Handle Create3DSMesh(const Lib3dsMesh& mesh, const Lib3dsMaterial& material, const std::vector<x::vec3>& corners,
                         const std::vector<std::uint8_t>& used, std::vector<std::uint32_t>& remap);
    void Collect3DSTextureCoordinates(const Lib3dsMesh& mesh, Model& model, const std::vector<std::uint8_t>& used);
    x::iconnector<Material> Create3DSMaterial(const Lib3dsMesh& mesh, const Lib3dsMaterial& material);
    void Apply3DSBumpMap(Model& model, const Lib3dsMesh& mesh, const Lib3dsMaterial& material);

    // The texture rules of the materials.
    static Link MakeColorTexture(float r, float g, float b);
    static Link MakeGreyTexture(float p);
    static Link BlendTextures(const Link& a, const Link& b, float wa, float wb);
    static Link MultiplyTextures(const Link& a, const Link& b);
    Kernel::BitmapRecord Retrieve3DSBitmap(const Lib3dsTextureMap& map);
    Link MakeMapTexture(const Lib3dsTextureMap& map, float r, float g, float b);
    Link MakePercentMapTexture(const Lib3dsTextureMap& map);

    // Unit corner normals of the mesh, three per face: each corner the normalised sum
    // of the distinct normals of the faces that share its point and a smoothing group
    // with its face; a face without smoothing group keeps its own normal.
    static void CornerNormals(const Lib3dsMesh& mesh, std::vector<x::vec3>& corners);
    // The mesh's texture coordinates can be used: one per point.
    static bool HasTextureCoordinates(const Lib3dsMesh& mesh);

private:
    Handle NewModule(int index) const;

    Setup setup_;
    x::array<x::vec3> vertices_;
    x::array<x::vec3> normals_;
    x::array<std::uint32_t> indices_;
};

// The record that stands for faces naming no material: grey 150/255, shininess
// 0.5, strength 1, no maps.
const Lib3dsMaterial& Default3DSMaterial();

}  // namespace Oxel
