// "Voronoi Texture": cells around random feature points that repeat every 10 units,
// "Plateau Color" along the borders between cells, "Ridge Color" in a band beside
// them and "Cell Color" inside.
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/noise_textures.h"

class CVoronoiTexture : public Oxel::TextureModule<CVoronoiTexture, x::VoronoiTexture> {
public:
    static constexpr const char* module_name = "Voronoi Texture";

    static const Oxel::ParameterTable<CVoronoiTexture>& Parameters() {
        using C = CVoronoiTexture;
        // Widths of bands in distance differences of the scaled coordinates.
        static constexpr Oxel::Range width = Oxel::between(0, Oxel::texture_coordinate_bound);
        static const Oxel::ParameterTable<C> table = {
            Oxel::ColorParameter<C>("Cell Color", &x::VoronoiTexture::cell, update),
            Oxel::ColorParameter<C>("Ridge Color", &x::VoronoiTexture::ridge, update),
            Oxel::ColorParameter<C>("Plateau Color", &x::VoronoiTexture::plateau, update),
            Oxel::CoordinateParameters<C>(),
            Oxel::value<C, float>("Ridge", &C::ridge_width, "").in(width),
            Oxel::value<C, float>("Plateau", &C::plateau_width, "").in(width),
        };
        return table;
    }
    static const Oxel::GroupTable<CVoronoiTexture>& Groups() {
        static const Oxel::GroupTable<CVoronoiTexture> table = {
            Oxel::ParameterGroup("Voronoi Options",
                                 {{Oxel::row_value, "Cell Color"},
                                  {Oxel::row_value, "Ridge Color"},
                                  {Oxel::row_value, "Plateau Color"},
                                  {Oxel::row_value, "Ridge"},
                                  {Oxel::row_value, "Plateau"}}),
            Oxel::CoordinatesGroup(),
        };
        return table;
    }

private:
    static void update(CVoronoiTexture& t) { t.update_average(); }
};

OXEL_MODULE(CVoronoiTexture)
