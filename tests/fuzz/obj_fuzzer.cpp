// OBJ files read by the OBJ modeller into a scene of an engine with the built-in
// modules: the parser, the material libraries and the scene construction.
//
// The first byte chooses the options: bit 0 "Group by Material", bit 1 an import
// scale of 1e30 instead of 1. The rest is the OBJ text, then, after the first line
// "====", the text of a material library, served as "lib.mtl" and "my lib.mtl"
// beside a 2 x 2 picture "tex.bmp".
//
// A load that succeeds must leave meshes whose indices name their vertices, whose
// normals and texture coordinates are one per corner or none, and whose numbers are
// finite; a load that fails must leave the scene as it was.
#include "Modeller/OBJModeller/obj_modeller.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "fuzz_engine.h"
#include "fuzz_input.h"
#include "fuzz_mesh.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

const std::string& scratch_folder() {
    static const std::string folder = fuzz::make_scratch_folder("oxel-obj-fuzz") + "/";
    return folder;
}

const x::iconnector<Oxel::Linker>& registry() { return fuzz::builtin_registry(); }

using fuzz::write_file;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool group_by_material = data[0] & 1;
    const float scale = data[0] & 2 ? 1e30f : 1.0f;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view obj = rest, mtl;
    const std::size_t split = rest.find("\n====\n");
    if (split != std::string_view::npos) {
        obj = rest.substr(0, split + 1);
        mtl = rest.substr(split + 6);
    }
    const std::string& folder = scratch_folder();
    static const bool pictured = (write_file(folder + "tex.bmp", fuzz::tiny_bitmap()), true);
    (void)pictured;
    const std::string file = folder + "input.obj";
    write_file(file, obj);
    write_file(folder + "lib.mtl", mtl);
    write_file(folder + "my lib.mtl", mtl);

    auto log = x::iconnector<x::Log>::owning(new x::Log);
    {
        Oxel::Kernel kernel(registry(), log);
        registry()->SetKernel(&kernel);
        auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        kernel.SetActiveScene(scene);
        scene->SetName(x::string("before"));
        scene->models.push_back(x::iconnector<Oxel::Model>::owning(new Oxel::Model));
        Oxel::COBJModeller modeller;
        modeller.groupByMaterial = group_by_material;
        modeller.importScale = scale;
        if (modeller.Load(x::string(file.c_str()), scene)) {
            for (const Oxel::Handle& m : scene->models) fuzz::check_imported_model(*static_cast<Oxel::Model*>(m.get()), fuzz::Lists::per_corner);
        } else {
            // A refused file leaves the scene as it was.
            FUZZ_CHECK(scene->models.size() == 1 && std::string(scene->GetName().c_str()) == "before");
        }
        registry()->SetKernel(nullptr);
    }
    return 0;
}
