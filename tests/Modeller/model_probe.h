// Reading back what an importer made: a model's mesh lists, its material's
// channels and their textures, a module's Real parameter.
#pragma once

#include "core/base/xarray.h"
#include "core/math/vec3.h"
#include "core/image/image.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace model_probe {

// Model i of the scene (a failure, and the default model, when there is none).
inline Oxel::Model* model_at(Oxel::Scene* scene, std::size_t i) {
    EXPECT_LT(i, scene->models.size());
    return i < scene->models.size() ? static_cast<Oxel::Model*>(scene->models[i].get())
                                    : x::default_instance<Oxel::Model>::get();
}
inline std::vector<std::string> model_names(Oxel::Scene* scene) {
    std::vector<std::string> names;
    for (const Oxel::Handle& m : scene->models) names.emplace_back(m->GetName().c_str());
    return names;
}
// A 2 x 2 picture saved by the kernel.
inline void write_picture(Oxel::Kernel& kernel, const std::string& path) {
    x::image<x::rgb8> image;
    ASSERT_TRUE(image.resize(2, 2));
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 2; ++x) image.at(x, y) = x::rgb8{200, 100, std::uint8_t(50 * (x + y))};
    ASSERT_TRUE(kernel.SaveBitmap(x::string(path.c_str()), image));
}

// The surface's list parameter `name`; empty without surface or parameter.
template <class T>
const x::array<T>& list(Oxel::Model* m, const char* name) {
    static const x::array<T> none;
    x::any v;
    if (m->surface.empty() || !m->surface->GetParameter(x::string(name), v, nullptr)) return none;
    return *static_cast<const x::array<T>*>(v.get_pointer());
}
inline const x::array<x::vec3>& vertices(Oxel::Model* m) { return list<x::vec3>(m, "Vertex List"); }
inline const x::array<x::vec3>& normals(Oxel::Model* m) { return list<x::vec3>(m, "Normal List"); }
inline const x::array<std::uint32_t>& indices(Oxel::Model* m) { return list<std::uint32_t>(m, "Index List"); }

// Material channel i: 0 ambient, 1 diffuse, 2 specular, 3 reflection, 4 refraction.
inline Oxel::Handle channel(Oxel::Model* m, unsigned i) { return m->material->GetChild(i); }
inline std::string module_of(const Oxel::Handle& h) { return h.empty() ? "none" : h->GetModuleName().c_str(); }
inline x::rgb_triple colour_of(const Oxel::Handle& texture) {
    x::any v;
    texture->GetParameter(x::string("Color"), v, nullptr);
    return v.get_rgb();
}
inline float real(Oxel::Object* o, const char* name) {
    x::any v;
    o->GetParameter(x::string(name), v, nullptr);
    return v.get_real();
}

}  // namespace model_probe
