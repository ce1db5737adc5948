// "Silo Modeller", version "1.02": the Silo importer.
#include "Modeller/SiloModeller/silo_modeller.h"

// --- registration ---

namespace {
// Loads a Silo file into a scene, with one model per group of each shape. Load empties and names
// the target first, then parses the file into material and shape lists, which CreateSiloModels
// turns into meshes, Whitted materials and, for glowing materials, lights. Unlike an importer that
// builds aside, it gives up the scene's old content even when parsing fails. The kernel pointer
// below is shared by the instances and reaches the construction functions through SiloSetup,
// together with the log and the module indices.
Oxel::ModuleKernel module_kernel;
}  // namespace

// A null kernel is kept as well and reported with false. Load then passes it on in SiloSetup,
// where the mesh and light functions test it before using the registry.
bool Oxel::CSiloModeller::SetModuleKernel(Kernel* kernel) {
    module_kernel = kernel;
    return kernel != nullptr;
}

using Oxel::CSiloModeller;
OXEL_MODULE(CSiloModeller)

// --- the module ---

#include "Modeller/import_road.h"
#include "core/kinds/appearance/emittance.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "modules/materials/materials.h"
#include "modules/textures/textures.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string>

namespace Oxel {

CSiloModeller::CSiloModeller() { SetName(x::string(module_name)); }

// Progress is not tracked: the fraction is 0 at any time and the status string is left as the
// caller passed it.
float CSiloModeller::GetProgress(x::string*) { return 0; }

bool CSiloModeller::CanLoad(const x::string& file) { return EndsWithExtension(file, ".sia"); }

StringList CSiloModeller::GetLoadExtensions() {
    StringList list;
    list.push_back(x::string("sia"));
    return list;
}

bool CSiloModeller::Load(const x::string& file, const Handle& target) {
    Scene* scene = target.empty() || target->GetModuleType() != type_scene ? nullptr
                                                                          : dynamic_cast<Scene*>(target.get());
    if (!scene) return false;

    x::Log quiet;
    x::Log& log = module_kernel ? module_kernel->GetLog() : quiet;
    SiloSetup setup;
    setup.kernel = module_kernel;
    setup.log = &log;
    // Only the mesh and the diffuse light are made; the others are looked up for the
    // warnings that every importer gives.
    const Linker& linker = module_kernel ? module_kernel->GetLinker() : *x::iconnector<Linker>().get();
    // A shared sink for the lookups whose index is not needed; each overwrites the last, so its
    // value has no meaning afterwards.
    int unused = -1;
    LookUpModules(linker, log, {
        {"Triangular Mesh", type_surface, &setup.meshIndex, "Warning: Can not retrieve Triangular Mesh surface\n"},
        {"Pinhole Camera", type_camera, &unused, "Warning: Can not retrieve \"Pinhole Camera\"\n"},
        {"Diffuse Light", type_emittance, &setup.diffuseLightIndex, "Warning: Can not retrieve \"Diffuse Light\"\n"},
        {"Omni Light", type_emittance, &unused, "Warning: Can not retrieve \"Omni Light\"\n"},
        {"Spot Light", type_emittance, &unused, "Warning: Can not retrieve \"Spot Light\"\n"},
        {"Bump Mapping", type_intersection_modifier, &unused, "Warning: Can not retrieve \"Bump Mapping\"\n"}});

    log.write("Begining scene creation\n");
    // This must stay ahead of construction, since CreateSiloModels appends to the scene and picks
    // the active model only when none is set.
    scene->Initialize();
    scene->SetName(ImportedSceneName(file.c_str()));
    log.write("Parsing sia file ").write(file.c_str()).write("\n");
    const auto start = std::chrono::steady_clock::now();

    bool result = false;
    try {
        std::vector<SiloMaterial> materials;
        std::vector<SiloShape> shapes;
        SiloFault fault;
        if (ParseSiloFile(file, materials, shapes, &fault)) {
            result = CreateSiloModels(*scene, materials, shapes, setup);
        } else {
            log.write("Error: Can not read the Silo file ").write(file.c_str()).write(": ").write(fault.what.c_str());
            // A line of 0 means that the fault has no line to name, so the suffix is left out.
            if (fault.line) log.write(" (line ").write(std::to_string(fault.line).c_str()).write(")");
            log.write("\n");
        }
    } catch (const std::bad_alloc&) {
        log.write("Error: Not enough memory to load ").write(file.c_str()).write("\n");
        // Memory may run out after some models were already appended, so the scene is emptied
        // again and no partial import remains.
        scene->Initialize();
        result = false;
    }
    // Runs on success and on failure alike, and after the last Initialize on either path, so a
    // reset of the scene cannot undo the frame.
    SetSiloSkyFrame(*scene);
    if (result)
        log.write("Successfully created scene in ").write(WholeSecondsSince(start)).write(" seconds\n");
    else
        log.write("Failure in creating scene\n");
    return result;
}

// --- scene construction ---

bool CreateSiloModels(Scene& scene, const std::vector<SiloMaterial>& materials, const std::vector<SiloShape>& shapes,
                      const SiloSetup& setup) {
    // Every group's mesh holds all its shape's vertices: a file of many groups over
    // many vertices would ask for their product, so the whole is bounded first.
    std::uint64_t copies = 0;
    // The first factor is widened to 64 bits before multiplying. A shape with 1000 groups over
    // 100000 vertices counts as 100 million copies, even if its groups use few of them. The bound
    // is tested before the first model is made, so a refusal adds nothing to the scene.
    for (const SiloShape& shape : shapes) copies += std::uint64_t(shape.groups.size()) * shape.vertices.size();
    if (copies > max_silo_vertex_copies) {
        if (setup.log)
            setup.log->write("Error: The Silo groups would hold ").write(std::to_string(copies).c_str())
                .write(" vertices in all, more than the ").write(std::to_string(max_silo_vertex_copies).c_str())
                .write(" allowed\n");
        return false;
    }
    std::vector<std::uint32_t> kept;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const SiloShape& shape = shapes[i];
        const std::size_t vertexCount = shape.vertices.size();
        std::size_t dropped = 0;
        for (std::size_t j = 0; j < shape.groups.size(); ++j) {
            // The file's indices are not checked by the reader: a triangle that names
            // a vertex the shape lacks is left out.
            const std::vector<std::uint32_t>& group = shape.groups[j];
            kept.clear();
            // Indices are taken in threes, and a remainder of one or two is ignored: with 7
            // indices t takes 0 and 3, and the last index is unused.
            for (std::size_t t = 0; t + 2 < group.size(); t += 3) {
                // One bad index drops the whole triangle. With 4 vertices the valid indices are 0
                // to 3, so (0, 2, 4) is left out and counted; the count runs over the shape's
                // groups and leads to a single warning.
                if (group[t] >= vertexCount || group[t + 1] >= vertexCount || group[t + 2] >= vertexCount) {
                    ++dropped;
                    continue;
                }
                kept.insert(kept.end(), group.begin() + std::ptrdiff_t(t), group.begin() + std::ptrdiff_t(t + 3));
            }
            auto model = x::iconnector<Model>::owning(new Model);
            // The model is kept even if the mesh comes back empty or the material call below
            // returns false, so such failures show in the log or in the model, not in this
            // function's result.
            model->surface = CreateSiloMesh(setup, shape.vertices, kept, shape.smooth != 0);
            model->frame = shape.frame;
            CreateSiloMaterial(setup, *model, materials, shape.materials[j]);
            // Numbers start at 0. A shape with one group is named Shape #2, while the second group
            // of a divided one is named Shape #2 @1. A shape without groups gives no model and
            // still uses up its number.
            std::string name = "Shape #" + std::to_string(i);
            if (shape.groups.size() != 1) name += " @" + std::to_string(j);
            model->SetName(x::string(name.c_str()));
            scene.models.push_back(model);
            if (scene.activeModel.empty()) scene.activeModel = scene.models[0];
        }
        if (dropped && setup.log)
            setup.log->write("Warning: Shape #").write(std::to_string(i).c_str()).write(" loses ")
                .write(std::to_string(dropped).c_str()).write(" triangles whose vertex indices pass its ")
                .write(std::to_string(vertexCount).c_str()).write(" vertices\n");
    }
    return true;
}

Handle CreateSiloMesh(const SiloSetup& setup, const std::vector<x::vec3>& vertices,
                      const std::vector<std::uint32_t>& triangles, bool smooth) {
    Handle mesh;
    if (setup.meshIndex != -1 && setup.kernel)
        if (Object* made = setup.kernel->GetLinker().NewObject(setup.meshIndex)) mesh = Handle::owning(made);
    if (!mesh.empty()) {
        // All the shape's vertices, used or not, so that vertex i of every group's
        // mesh is vertex i of the shape.
        x::array<x::vec3> points(vertices.size(), 0);
        for (std::size_t k = 0; k < vertices.size(); ++k) points[k] = vertices[k];
        x::array<std::uint32_t> indices(triangles.size(), 0);
        for (std::size_t k = 0; k < triangles.size(); ++k) indices[k] = triangles[k];
        // "Smooth" comes last, so that the normals are made of the lists set before.
        bool ok = mesh->SetParameterByPath(x::string("Vertex List"), x::any::pointer(&points), nullptr);
        ok = ok && mesh->SetParameterByPath(x::string("Index List"), x::any::pointer(&indices), nullptr);
        ok = ok && mesh->SetParameterByPath(x::string("Smooth"), x::any(smooth), nullptr);
        if (ok) return mesh;
    }
    if (setup.log) setup.log->write("Error: Can not set proper triangular mesh surface\n");
    return Handle();
}

x::iconnector<Texture> MakeColorTexture(float r, float g, float b) {
    // A colour with no component above zero becomes an empty connector rather than a black
    // constant, so (0, 0, 0) gives no texture and (0.2, 0, 0) gives one.
    if (r <= 0 && g <= 0 && b <= 0) return x::iconnector<Texture>();
    return NewConstantTexture(x::shading_color(r, g, b));
}

bool CreateSiloMaterial(const SiloSetup& setup, Model& model, const std::vector<SiloMaterial>& materials,
                        std::uint32_t index) {
    // An index past the list leaves the model's material and emittance untouched and returns
    // false.
    if (index >= materials.size()) return false;
    const SiloMaterial& s = materials[index];
    x::iconnector<Material> material = NewWhittedMaterial(
        MakeColorTexture(s.ambient[0], s.ambient[1], s.ambient[2]),
        MakeColorTexture(s.diffuse[0], s.diffuse[1], s.diffuse[2]),
        MakeColorTexture(s.specular[0], s.specular[1], s.specular[2]), x::iconnector<Texture>(),
        x::iconnector<Texture>(), s.shininess, 1.0f, false);
    material->SetName(s.name);
    // Set before the emission is looked at, so a light that cannot be made costs the model its
    // glow but not its material.
    model.material = material;
    // Written as negated comparisons so that a NaN component counts as no emission. One component
    // above zero, as in (0, 0.5, 0), is enough to make a light.
    if (!(s.emission[0] > 0) && !(s.emission[1] > 0) && !(s.emission[2] > 0)) return true;
    if (setup.diffuseLightIndex == -1 || !setup.kernel) {
        if (setup.log) setup.log->write("Error: Could not create \"Diffuse Light\"\n");
        return false;
    }
    Handle light;
    if (Object* made = setup.kernel->GetLinker().NewObject(setup.diffuseLightIndex)) light = Handle::owning(made);
    // When the registry makes no object, a plain Emittance takes its place, so the radiance below
    // has an object to be attached to.
    if (light.empty()) light = Handle::owning(new Emittance);
    light->SetChild(x::string("./Radiance/"), NewConstantTexture(x::shading_color(s.emission[0], s.emission[1], s.emission[2])),
                    type_any);
    model.emittance = light;
    return true;
}

void SetSiloSkyFrame(Scene& scene) {
    // x cross y gives the z axis: +y.
    scene.EditGlobalSettings()->skyFrame = x::transform(x::vec3(1, 0, 0), x::vec3(0, 0, -1), x::vec3(0, 1, 0),
                                                        x::vec3(0, 0, 0), x::transform::orthonormal);
}

}  // namespace Oxel
