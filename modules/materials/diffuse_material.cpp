// "Diffuse Material": the Lambert reflector of one colour channel. Built directly
// (NewDiffuseMaterial); the registry does not offer it.
#include "core/kinds/appearance/material.h"
#include "modules/materials/lambert.h"
#include "modules/materials/materials.h"

namespace {

class CDiffuseMaterial : public Oxel::MaterialFrame<CDiffuseMaterial, x::LambertMaterial, 1> {
public:
    static constexpr const char* module_name = "Diffuse Material";
    static constexpr const char* channel_paths[1] = {"./Reflectance/"};

    x::iconnector<x::texture>& channel_texture(unsigned) { return reflectance; }
    // The "@Base" access of the one channel lives under "./Diffuse/".
    int base_channel(const x::string& name) const { return Oxel::BaseChannelUnder(name, "./Diffuse/"); }
};

}  // namespace

namespace Oxel {

x::iconnector<Material> NewDiffuseMaterial() { return x::iconnector<Material>::owning(new CDiffuseMaterial); }

}  // namespace Oxel
