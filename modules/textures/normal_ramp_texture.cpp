// "Normal Ramp Texture": "High Color" where the surface faces along the direction
// ("Direction X", "Direction Y", "Direction Z", in the model's own axes), "Low Color"
// where it faces away.
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/normal_ramp_texture.h"

class CNormalRampTexture : public Oxel::TextureModule<CNormalRampTexture, x::NormalRampTexture> {
public:
    static constexpr const char* module_name = "Normal Ramp Texture";

    CNormalRampTexture() = default;
    CNormalRampTexture(const x::shading_color& low, const x::shading_color& high)
        : TextureModule(x::NormalRampTexture(low, high)) {}

    static const Oxel::ParameterTable<CNormalRampTexture>& Parameters() {
        static const Oxel::ParameterTable<CNormalRampTexture> table = {
            Oxel::ColorParameter<CNormalRampTexture>("Low Color", &x::NormalRampTexture::low, update),
            Oxel::ColorParameter<CNormalRampTexture>("High Color", &x::NormalRampTexture::high, update),
            component("Direction X", 0),
            component("Direction Y", 1),
            component("Direction Z", 2),
        };
        return table;
    }
    static const Oxel::GroupTable<CNormalRampTexture>& Groups() {
        static const Oxel::GroupTable<CNormalRampTexture> table = {
            Oxel::ParameterGroup("Normal Ramp Options", {{Oxel::row_value, "Low Color"},
                                                         {Oxel::row_value, "High Color"},
                                                         {Oxel::row_value, "Direction X"},
                                                         {Oxel::row_value, "Direction Y"},
                                                         {Oxel::row_value, "Direction Z"}}),
        };
        return table;
    }

private:
    static void update(CNormalRampTexture& t) { t.update_average(); }

    // A component of the direction, read as a Real (only its way matters: its length
    // is bounded like the textures' coordinates).
    static Oxel::Parameter<CNormalRampTexture> component(const char* name, int i) {
        return Oxel::param<CNormalRampTexture>(
                   name, x::value_type::real, "", [i](CNormalRampTexture& c, x::any& v) { v = c.direction[i]; },
                   [i](CNormalRampTexture& c, const x::any& v) { c.direction[i] = v.get_real(); })
            .in(Oxel::texture_coordinate_range);
    }
};

OXEL_MODULE(CNormalRampTexture)
