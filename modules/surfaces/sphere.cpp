// "Sphere": a sphere of the given radius around the origin of its model's frame.
#include "core/kinds/surface.h"

#include "core/geometry/sphere.h"

namespace {

class CSphere : public x::sphere<x::ident>, public Oxel::Module<CSphere, Oxel::Surface> {
public:
    static constexpr const char* module_name = "Sphere";

    static const Oxel::ParameterTable<CSphere>& Parameters() {
        static const Oxel::ParameterTable<CSphere> table = {
            Oxel::value<CSphere, float>("Radius", &CSphere::radius, ""),
        };
        return table;
    }

    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new CSphere(*this)); }

    x::surface* GetGeometry() const override {
        return const_cast<x::sphere<x::ident>*>(static_cast<const x::sphere<x::ident>*>(this));
    }
    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override { return bounding_box(min, max); }
    bool Intersect(const x::Ray& ray, x::transform& frame, std::int32_t& piece) const override {
        return intersect_piece(ray, frame, piece);
    }
    std::uint32_t IntersectAll(const x::Ray& ray, x::array<x::transform>& frames,
                               x::array<std::int32_t>& pieces) const override {
        return intersect_all_pieces(ray, frames, pieces);
    }
    bool IsHit(const x::Ray& ray) const override { return is_hit(ray); }
    float GetComplexity() const override { return 1.0f; }
};

}  // namespace

OXEL_MODULE(CSphere)
