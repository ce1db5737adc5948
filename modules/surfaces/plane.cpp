// "Plane": the plane z = 0 of its model's frame, normal along +z. No parameters: the
// model's frame places and orients it.
#include "core/kinds/appearance/surface.h"

#include "core/geometry/shapes/plane.h"

namespace {

class CPlane : public Oxel::Module<CPlane, Oxel::GeometrySurface<x::plane>> {
public:
    static constexpr const char* module_name = "Plane";

    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new CPlane(*this)); }

    float GetComplexity() const override { return 0.5f; }
};

}  // namespace

OXEL_MODULE(CPlane)
