// "Plane": the plane z = 0 of its model's frame, normal along +z. No parameters: the
// model's frame places and orients it.
#include "core/kinds/surface.h"

#include "core/geometry/plane.h"

namespace {

class CPlane : public x::plane, public Oxel::Module<CPlane, Oxel::Surface> {
public:
    static constexpr const char* module_name = "Plane";

    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new CPlane(*this)); }

    x::surface* GetGeometry() const override {
        return const_cast<x::plane*>(static_cast<const x::plane*>(this));
    }
    // A plane has no box.
    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override { return bounding_box(min, max); }
    bool Intersect(const x::Ray& ray, x::transform& frame, std::int32_t& piece) const override {
        return intersect_piece(ray, frame, piece);
    }
    std::uint32_t IntersectAll(const x::Ray& ray, x::array<x::transform>& frames,
                               x::array<std::int32_t>& pieces) const override {
        return intersect_all_pieces(ray, frames, pieces);
    }
    bool IsHit(const x::Ray& ray) const override { return is_hit(ray); }
    float GetComplexity() const override { return 0.5f; }
};

}  // namespace

OXEL_MODULE(CPlane)
