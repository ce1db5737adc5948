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

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

const std::string& scratch_folder() {
    static const std::string folder = fuzz::make_scratch_folder("oxel-3ds-fuzz") + "/";
    return folder;
}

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
    FUZZ_CHECK(normals.size() == indices.size() || normals.size() == vertices.size());
    for (const x::vec3& p : normals) {
        FUZZ_CHECK(finite(p));
        FUZZ_CHECK(std::fabs(p.x * p.x + p.y * p.y + p.z * p.z - 1) < 1e-3f);
    }
    const Oxel::TextureCoordinates& uv = m.GetMapChannel();
    FUZZ_CHECK(uv.empty() || uv.size() == vertices.size());
    for (const x::vec2& c : uv) FUZZ_CHECK(std::isfinite(c.x) && std::isfinite(c.y));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& folder = scratch_folder();
    static const bool pictured = (fuzz::write_file(folder + "wood.bmp", picture()), true);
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
            for (const Oxel::Handle& m : scene->models) check_model(*static_cast<Oxel::Model*>(m.get()));
        } else {
            FUZZ_CHECK(scene->models.size() == 1 && std::string(scene->GetName().c_str()) == "before");
        }
        registry->SetKernel(nullptr);
    }
    return 0;
}
