// Silo ".sia" texts through the reader and the scene construction of the "Silo
// Modeller", into a scratch scene of an engine with the built-in modules.
//
// A text the reader refuses must say what failed and on which line; the models of a
// text it reads must be whole: a mesh per group (none without the module) holding
// all its shape's vertices, indices that name them, finite numbers, and materials
// only from the file's list.
#include "Modeller/SiloModeller/silo_modeller.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "fuzz_engine.h"
#include "fuzz_input.h"
#include "fuzz_mesh.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<Oxel::SiloMaterial> materials;
    std::vector<Oxel::SiloShape> shapes;
    Oxel::SiloFault fault;
    if (!Oxel::ParseSiloText(text, materials, shapes, &fault)) {
        FUZZ_CHECK(!fault.what.empty());
        FUZZ_CHECK(fault.line >= 1 && fault.line <= size + 1);
        return 0;
    }
    std::size_t groups = 0;
    for (const Oxel::SiloShape& s : shapes) {
        FUZZ_CHECK(s.groups.size() == s.materials.size());
        for (const auto& g : s.groups) FUZZ_CHECK(g.size() % 3 == 0);
        groups += s.groups.size();
    }

    const x::iconnector<Oxel::Linker>& registry = fuzz::builtin_registry();
    auto log = x::iconnector<x::Log>::owning(new fuzz::TextLog);
    {
        Oxel::Kernel kernel(registry, log);
        registry->SetKernel(&kernel);
        auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        Oxel::SiloSetup setup;
        setup.kernel = &kernel;
        setup.log = log.get();
        setup.meshIndex = registry->FindModule(x::string("Triangular Mesh"), Oxel::type_surface);
        setup.diffuseLightIndex = registry->FindModule(x::string("Diffuse Light"), Oxel::type_emittance);
        std::uint64_t copies = 0;
        for (const Oxel::SiloShape& shape : shapes) copies += std::uint64_t(shape.groups.size()) * shape.vertices.size();
        const bool made = Oxel::CreateSiloModels(*scene, materials, shapes, setup);
        const std::string& said = static_cast<fuzz::TextLog*>(log.get())->text;
        // Too many vertices for all the groups: refused whole, with its reason.
        FUZZ_CHECK(made == (copies <= Oxel::max_silo_vertex_copies));
        FUZZ_CHECK(made || (scene->models.empty() && said.find("Error: ") != std::string::npos));
        FUZZ_CHECK(!made || scene->models.size() == groups);
        // Otherwise errors come only from meshes that could not be made.
        FUZZ_CHECK(!made || said.find("Error: ") == std::string::npos);
        std::size_t k = 0;
        for (const Oxel::SiloShape& shape : shapes)
            for (std::size_t j = 0; made && j < shape.groups.size(); ++j) {
                auto& m = *static_cast<Oxel::Model*>(scene->models[k++].get());
                FUZZ_CHECK(!m.surface.empty());
                // A material, and a light only with it, when the index names one.
                FUZZ_CHECK(m.material.empty() == (shape.materials[j] >= materials.size()));
                FUZZ_CHECK(m.emittance.empty() || !m.material.empty());
                // Every group's mesh holds all its shape's vertices, used or not.
                x::any v, i;
                FUZZ_CHECK(m.surface->GetParameter(x::string("Vertex List"), v, nullptr));
                const auto& vertices = *static_cast<const x::array<x::vec3>*>(v.get_pointer());
                FUZZ_CHECK(vertices.size() == shape.vertices.size());
                for (std::size_t p = 0; p < vertices.size(); ++p) FUZZ_CHECK(vertices[p] == shape.vertices[p]);
                FUZZ_CHECK(m.surface->GetParameter(x::string("Index List"), i, nullptr));
                if (!static_cast<const x::array<std::uint32_t>*>(i.get_pointer())->empty())
                    fuzz::check_imported_model(m, fuzz::Lists::smoothed);
            }
        registry->SetKernel(nullptr);
    }
    return 0;
}
