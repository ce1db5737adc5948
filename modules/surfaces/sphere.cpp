// "Sphere": a sphere of the given radius around the origin of its model's frame.
#include "core/kinds/appearance/surface.h"

#include "core/geometry/shapes/sphere.h"

namespace {

class CSphere : public Oxel::Module<CSphere, Oxel::GeometrySurface<x::sphere<x::ident>>> {
public:
    static constexpr const char* module_name = "Sphere";

    static const Oxel::ParameterTable<CSphere>& Parameters() {
        static const Oxel::ParameterTable<CSphere> table = {
            Oxel::value<CSphere, float>("Radius", &CSphere::radius, "").in(Oxel::positive_length),
        };
        return table;
    }

    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new CSphere(*this)); }

    float GetComplexity() const override { return 1.0f; }
};

}  // namespace

OXEL_MODULE(CSphere)
