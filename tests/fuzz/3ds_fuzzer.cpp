// 3D Studio files read by the 3DS modeller into a scene of an engine with the
// built-in modules: the structure check, lib3ds reading the checked bytes from
// memory, and the cameras, lights, models and materials made of its records. The
// input is the file; a 2 x 2 picture "wood.bmp" lies beside it.
//
// A load that succeeds must leave meshes whose indices name their vertices, whose
// normals are one per corner or one per vertex, whose texture coordinates are one
// per vertex or none, and whose numbers are finite; a load that fails must leave
// the scene as it was.
#include "Modeller/3DSModeller/3ds_modeller.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/process.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "fuzz_engine.h"
#include "fuzz_input.h"
#include "fuzz_mesh.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

const std::string& scratch_folder() {
    static const std::string folder = fuzz::make_scratch_folder("oxel-3ds-fuzz") + "/";
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& folder = scratch_folder();
    static const bool pictured = (fuzz::write_file(folder + "wood.bmp", fuzz::tiny_bitmap()), true);
    (void)pictured;
    const std::string file = folder + "input.3ds";
    fuzz::write_file(file, std::string_view(reinterpret_cast<const char*>(data), size));

    auto log = x::iconnector<x::Log>::owning(new x::Log);
    const x::iconnector<Oxel::Linker>& registry = fuzz::builtin_registry();
    {
        Oxel::Kernel kernel(registry, log);
        registry->SetKernel(&kernel);
        Oxel::SetSceneDirectory(x::string(folder.c_str()));
        auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        kernel.SetActiveScene(scene);
        scene->SetName(x::string("before"));
        scene->models.push_back(x::iconnector<Oxel::Model>::owning(new Oxel::Model));
        Oxel::C3DSModeller modeller;
        if (modeller.Load(x::string(file.c_str()), scene)) {
            for (const Oxel::Handle& m : scene->models) fuzz::check_imported_model(*static_cast<Oxel::Model*>(m.get()), fuzz::Lists::per_vertex);
        } else {
            FUZZ_CHECK(scene->models.size() == 1 && std::string(scene->GetName().c_str()) == "before");
        }
        registry->SetKernel(nullptr);
    }
    return 0;
}
