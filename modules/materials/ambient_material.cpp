// "Ambient Material": the smallest material of the family. It scatters nothing and
// reports one colour for the estimators that ask a material for its Ambient lobe.
// Built directly (NewAmbientMaterial); the registry does not offer it.
#include "core/kinds/appearance/material.h"
#include "modules/materials/material_frame.h"
#include "modules/materials/materials.h"

namespace x {

class AmbientMaterial : public material {
public:
    iconnector<texture> reflectance;

    std::uint32_t evaluate(const vec3&, ShadingRecord&, const vec3&, shading_color&, std::uint32_t) const override {
        return 0;
    }
    bool can_scatter(const vec3&, ShadingRecord&, const vec3&, std::uint32_t) const override { return false; }
    bool lobe_reflectance(const vec3& v, ShadingRecord& hit, shading_color& out, std::uint32_t lobe) const override {
        if (lobe != lobe::ambient || reflectance.empty()) return false;
        out = Oxel::ChannelColor(reflectance, v, hit);
        return true;
    }
    bool sample(const vec3&, ShadingRecord&, ScatterRecord&, vec3&, shading_color&) const override { return false; }
    bool sample_default(const vec3&, ShadingRecord&, ScatterRecord& record, vec3&, shading_color&) const override {
        record.sample_index = ~std::uint32_t(0);
        return false;
    }
    float pdf(const vec3&, ShadingRecord&, const ScatterRecord&, const vec3&, bool) const override { return 0; }
    std::int32_t kind() const override { return 1; }
    std::uint32_t active_lobes() const override { return reflectance.empty() ? 0 : lobe::ambient; }
    iconnector<texture> lobe_texture(std::uint32_t lobe) const override {
        return lobe == lobe::ambient ? reflectance : iconnector<texture>();
    }
    bool is_lobe_uniform() const override { return reflectance->is_uniform(); }
};

}  // namespace x

namespace {

class CAmbientMaterial : public Oxel::MaterialFrame<CAmbientMaterial, x::AmbientMaterial, 1> {
public:
    static constexpr const char* module_name = "Ambient Material";
    static constexpr const char* channel_paths[1] = {"./Reflectance/"};

    x::iconnector<x::texture>& channel_texture(unsigned) { return reflectance; }
    // The "@Base" access of the one channel lives under "./Ambient/".
    int base_channel(const x::string& name) const { return Oxel::BaseChannelUnder(name, "./Ambient/"); }
};

}  // namespace

namespace Oxel {

x::iconnector<Material> NewAmbientMaterial() { return x::iconnector<Material>::owning(new CAmbientMaterial); }

}  // namespace Oxel
