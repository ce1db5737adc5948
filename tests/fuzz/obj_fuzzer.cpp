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

std::string picture() {
    std::string b = "BM";
    auto word = [&b](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b += char((v >> (8 * i)) & 0xFF);
    };
    word(70, 4), word(0, 4), word(54, 4);
    word(40, 4), word(2, 4), word(2, 4), word(1, 2), word(24, 2);
    word(0, 4), word(16, 4), word(2835, 4), word(2835, 4), word(0, 4), word(0, 4);
    for (int row = 0; row < 2; ++row) b += std::string("\x20\x40\xC0\xC0\x40\x20\0\0", 8);
    return b;
}

bool finite(const x::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The mesh's lists are whole.
void check_model(Oxel::Model& m) {
    if (m.surface.empty()) return;
    x::any v, n, i;
    FUZZ_CHECK(m.surface->GetParameter(x::string("Vertex List"), v, nullptr));
    FUZZ_CHECK(m.surface->GetParameter(x::string("Normal List"), n, nullptr));
    FUZZ_CHECK(m.surface->GetParameter(x::string("Index List"), i, nullptr));
    const auto& vertices = *static_cast<const x::array<x::vec3>*>(v.get_pointer());
    const auto& normals = *static_cast<const x::array<x::vec3>*>(n.get_pointer());
    const auto& indices = *static_cast<const x::array<std::uint32_t>*>(i.get_pointer());
    FUZZ_CHECK(!indices.empty() && indices.size() % 3 == 0);
    for (std::uint32_t k : indices) FUZZ_CHECK(k < vertices.size());
    for (const x::vec3& p : vertices) FUZZ_CHECK(finite(p));
    FUZZ_CHECK(normals.empty() || normals.size() == indices.size());
    for (const x::vec3& p : normals) {
        FUZZ_CHECK(finite(p));
        FUZZ_CHECK(std::fabs(p.x * p.x + p.y * p.y + p.z * p.z - 1) < 1e-4f);
    }
    const Oxel::TextureCoordinates& uv = m.GetMapChannel();
    FUZZ_CHECK(uv.empty() || uv.size() == indices.size());
    for (const x::vec2& c : uv) FUZZ_CHECK(std::isfinite(c.x) && std::isfinite(c.y));
}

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
    static const bool pictured = (write_file(folder + "tex.bmp", picture()), true);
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
            for (const Oxel::Handle& m : scene->models) check_model(*static_cast<Oxel::Model*>(m.get()));
        } else {
            // A refused file leaves the scene as it was.
            FUZZ_CHECK(scene->models.size() == 1 && std::string(scene->GetName().c_str()) == "before");
        }
        registry()->SetKernel(nullptr);
    }
    return 0;
}
