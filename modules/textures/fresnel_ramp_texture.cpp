// "Fresnel Ramp Texture": "Low Color" where a dielectric interface reflects little,
// "High Color" where it reflects much, by the viewing direction. The colours are also
// "Reflectance 0" and "Reflectance 90", the names the quick panel shows.
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/fresnel_ramp_texture.h"

// The module is itself an x::FresnelRampTexture, so the getters and setters in the table work
// directly on the template's own members, with no second copy to keep in step.
class CFresnelRampTexture : public Oxel::TextureModule<CFresnelRampTexture, x::FresnelRampTexture> {
public:
    static constexpr const char* module_name = "Fresnel Ramp Texture";

    CFresnelRampTexture() = default;
    CFresnelRampTexture(const x::shading_color& low, const x::shading_color& high)
        : TextureModule(x::FresnelRampTexture(low, high)) {}

    // The table is a function-local static, built at the first call and shared by all instances.
    // Its entries therefore hold no object and receive the module to work on as an argument.
    static const Oxel::ParameterTable<CFresnelRampTexture>& Parameters() {
        static const Oxel::ParameterTable<CFresnelRampTexture> table = {
            Oxel::ColorParameter<CFresnelRampTexture>("Low Color", &x::FresnelRampTexture::low, update)
                .also_named("Reflectance 0"),
            Oxel::ColorParameter<CFresnelRampTexture>("High Color", &x::FresnelRampTexture::high, update)
                .also_named("Reflectance 90"),
            Oxel::param<CFresnelRampTexture>(
                "Index of Refraction", x::value_type::real, "",
                [](CFresnelRampTexture& c, x::any& v) { v = c.eta; },
                [](CFresnelRampTexture& c, const x::any& v) {
                    // The type test is strict: an integer or a string is refused rather than
                    // converted, and eta keeps its former value.
                    if (v.get_type() != x::value_type::real) return false;
                    c.eta = v.get_real();
                    return true;
                })
                // 0 blends by the cosine instead of an interface.
                .in(Oxel::between(0, Oxel::index_range.most)),
            flag("Inverted Attenuation", &x::FresnelRampTexture::inverted),
            flag("Exit Attenuation", &x::FresnelRampTexture::exit),
        };
        return table;
    }
    static const Oxel::GroupTable<CFresnelRampTexture>& Groups() {
        // The colour rows use the second names given by also_named above, so renaming one there
        // means renaming it here.
        static const Oxel::GroupTable<CFresnelRampTexture> table = {
            Oxel::ParameterGroup("Fresnel Ramp Options", {{Oxel::row_value, "Reflectance 0"},
                                                          {Oxel::row_value, "Reflectance 90"},
                                                          {Oxel::row_value, "Index of Refraction"},
                                                          {Oxel::row_value, "Inverted Attenuation"},
                                                          {Oxel::row_value, "Exit Attenuation"}}),
        };
        return table;
    }

private:
    // Passed as the change hook of the two colours, so that the stored average follows an edit of
    // either. The index and the flags are set without it.
    static void update(CFresnelRampTexture& t) { t.update_average(); }

    // A flag takes any value but RGB, by the Boolean rule.
    static Oxel::Parameter<CFresnelRampTexture> flag(const char* name, bool x::FresnelRampTexture::*member) {
        // The lambdas capture the member pointer by value, because they run long after this
        // function's parameter is gone. One function can thus serve both flags.
        return Oxel::param<CFresnelRampTexture>(
            name, x::value_type::boolean, "", [member](CFresnelRampTexture& c, x::any& v) { v = c.*member; },
            [member](CFresnelRampTexture& c, const x::any& v) {
                if (v.get_type() == x::value_type::rgb) return false;
                c.*member = v.get_bool();
                return true;
            });
    }
};

OXEL_MODULE(CFresnelRampTexture)
