// "Silo Modeller": imports a Silo ".sia" file into a scene, one model per group of
// triangles of each shape: a "Triangular Mesh", a Whitted material of the group's
// Silo material and, when that material emits, a "Diffuse Light". It turns the
// scene's sky so that its zenith lies along +y, as Silo models stand. It has no
// parameters and cannot save.
#pragma once

#include "Modeller/SiloModeller/silo_reader.h"
#include "core/base/log.h"
#include "core/kinds/io/modeller.h"
#include "core/kinds/appearance/texture.h"

#include <cstdint>
#include <vector>

namespace Oxel {

class Model;
class Scene;

class CSiloModeller : public Module<CSiloModeller, Modeller> {
public:
    static constexpr const char* module_name = "Silo Modeller";
    // The kernel whose log and registry every instance uses.
    static bool SetModuleKernel(Kernel* kernel);

    CSiloModeller();

    // Always 0; the status is left as it is.
    float GetProgress(x::string* status) override;
    // Fills the target, which must be a scene: the scene is emptied, named after the
    // file and given the file's models, and its sky frame is set even when the file
    // cannot be read (then an "Error: " line says why and where, and it holds no
    // models).
    bool Load(const x::string& file, const Handle& target) override;
    // Names ending in ".sia", letter case aside.
    bool CanLoad(const x::string& file) override;
    // "sia".
    StringList GetLoadExtensions() override;
};

// What building the models of one load needs.
struct SiloSetup {
    Kernel* kernel = nullptr;  // the registry; none: no modules are made
    x::Log* log = nullptr;     // none: nothing is written
    int meshIndex = -1;        // "Triangular Mesh" in the registry, -1 when absent
    int diffuseLightIndex = -1;
};

// The most vertices all the groups' meshes of one file may hold together (each
// group's mesh holds all of its shape's): some hundred megabytes with their normals.
constexpr std::uint64_t max_silo_vertex_copies = std::uint64_t(1) << 24;

// One model per group of every shape, appended to the scene's models ("Shape #i",
// or "Shape #i @j" when the shape has several groups); the first becomes active
// when none is. A triangle with a vertex index past its shape's vertices is dropped,
// with one "Warning: " line per shape. False, with an "Error: " line and no model
// made, when the groups would hold more than max_silo_vertex_copies vertices.
bool CreateSiloModels(Scene& scene, const std::vector<SiloMaterial>& materials, const std::vector<SiloShape>& shapes,
                      const SiloSetup& setup);
// A "Triangular Mesh" of the triangles (whose indices name the vertices) over all
// the vertices; empty, with an "Error: " line, when the module is missing or
// refuses a list.
Handle CreateSiloMesh(const SiloSetup& setup, const std::vector<x::vec3>& vertices,
                      const std::vector<std::uint32_t>& triangles, bool smooth);
// The model's Whitted material from material `index` and, when it emits, its
// "Diffuse Light"; false when the index names no material or the light is missing.
bool CreateSiloMaterial(const SiloSetup& setup, Model& model, const std::vector<SiloMaterial>& materials,
                        std::uint32_t index);
// A constant texture, or none when no component is above 0.
x::iconnector<Texture> MakeColorTexture(float r, float g, float b);
// The sky's zenith (its z axis) along world +y.
void SetSiloSkyFrame(Scene& scene);

}  // namespace Oxel
