// "Fresnel Conductor Texture": the reflectance of a metal towards the viewer, from its
// complex index of refraction per channel: "Index of Refraction" (n) and
// "Absorption" (k) set as colours, or read from an n-k file through "N-K File".
// View dependent; the placement of the procedural base is not offered.
#include "core/color/nk_text.h"
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/fresnel_conductor_texture.h"
#include "engine/registry/nk_files.h"

class CFresnelConductorTexture
    : public Oxel::TextureModule<CFresnelConductorTexture, x::FresnelConductorTexture> {
public:
    static constexpr const char* module_name = "Fresnel Conductor Texture";

    CFresnelConductorTexture() = default;
    CFresnelConductorTexture(const x::shading_color& n, const x::shading_color& k)
        : TextureModule(x::FresnelConductorTexture(n, k)) {}

    static const Oxel::ParameterTable<CFresnelConductorTexture>& Parameters() {
        using C = CFresnelConductorTexture;
        static const Oxel::ParameterTable<C> table = {
            index_colour("Index of Refraction", &x::FresnelConductorTexture::index),
            index_colour("Absorption", &x::FresnelConductorTexture::absorption),
            Oxel::param<C>(
                "N-K File", x::value_type::string, "", [](C& t, x::any& v) { v = t.nk_file; },
                [](C& t, const x::any& v) { return t.set_nk_file(v); })
                .with_choices([](C&) { return Oxel::ListNkFiles(); }),
        };
        return table;
    }
    static const Oxel::GroupTable<CFresnelConductorTexture>& Groups() {
        static const Oxel::GroupTable<CFresnelConductorTexture> table = {
            Oxel::ParameterGroup("Fresnel Conductor Options", {{Oxel::row_value, "Index of Refraction"},
                                                               {Oxel::row_value, "Absorption"},
                                                               {Oxel::row_value, "N-K File"}}),
        };
        return table;
    }
    // The one group's caption, whatever group is asked for.
    x::string GetParameterGroupName(int, int) override { return x::string("Fresnel Conductor Options"); }

    // Reads the stored n-k file again; on success its indices replace n and k.
    bool ReloadNkFile() { return Oxel::ReadNkFileRgb(nk_file, index, absorption); }

private:
    // n and k as colours obey the rule of the n-k tables: a negative n reflects more
    // than arrives, a huge one overflows the squares.
    static Oxel::Parameter<CFresnelConductorTexture> index_colour(const char* name,
                                                                  x::shading_color x::FresnelConductorTexture::*member) {
        return Oxel::ColorParameter<CFresnelConductorTexture>(name, member).in(Oxel::between(0, x::max_nk_value));
    }

    bool set_nk_file(const x::any& v) { return Oxel::SetNkFileParameter(v, nk_file, index, absorption); }
};

OXEL_MODULE(CFresnelConductorTexture)
