// "Fluorescence": the radiance found at a hit remixed through a 3 x 3 matrix, so that
// light of one colour comes back as another (blue taken in, red given out, say).
// Each parameter is one row: how much of the incoming red, green and blue make up
// that outgoing channel. The identity changes nothing; no entry is clamped, so a
// matrix whose columns sum to more than 1 gives out more than it takes in.
#include "core/kinds/appearance/radiance_modifier.h"

class CFluorescence final : public Oxel::Module<CFluorescence, Oxel::RadianceModifier> {
public:
    static constexpr const char* module_name = "Fluorescence";

    static const Oxel::ParameterTable<CFluorescence>& Parameters() {
        static const Oxel::ParameterTable<CFluorescence> table = {
            Oxel::value("Red", &CFluorescence::red, "").in(Oxel::colour_range),
            Oxel::value("Green", &CFluorescence::green, "").in(Oxel::colour_range),
            Oxel::value("Blue", &CFluorescence::blue, "").in(Oxel::colour_range),
        };
        return table;
    }
    static const Oxel::GroupTable<CFluorescence>& Groups() {
        static const Oxel::GroupTable<CFluorescence> table = {
            Oxel::ParameterGroup("Fluorescence",
                                 {{Oxel::row_value, "Red"}, {Oxel::row_value, "Green"}, {Oxel::row_value, "Blue"}}),
        };
        return table;
    }

    CFluorescence() { SetName(GetModuleName()); }

    // Exactly the identity (an entry that is no number is not).
    bool IsVoid() const override {
        return red == x::rgb_triple{1, 0, 0} && green == x::rgb_triple{0, 1, 0} && blue == x::rgb_triple{0, 0, 1};
    }
    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new CFluorescence(*this)); }

    bool Modify(x::ShadingRecord&, x::shading_color& radiance) const override {
        const float r = radiance.r, g = radiance.g, b = radiance.b;
        radiance.r = red.red * r + red.green * g + red.blue * b;
        radiance.g = green.red * r + green.green * g + green.blue * b;
        radiance.b = blue.red * r + blue.green * g + blue.blue * b;
        return true;
    }

    x::rgb_triple red{1, 0, 0};
    x::rgb_triple green{0, 1, 0};
    x::rgb_triple blue{0, 0, 1};
};

OXEL_MODULE(CFluorescence)
