// The module base of surfaces (type 15): the geometry a model shows. A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module/module.h"

namespace Oxel {

class Surface : public Object {
public:
    Surface() = default;
    Surface(const Surface&) = default;
    Surface& operator=(const Surface&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    // The surface this one stands for (a surface instance); null otherwise.
    virtual Surface* GetReferencedSurface();
    // The held geometry, or the bare x::surface while there is none.
    virtual x::surface* GetGeometry() const;
    virtual bool SetGeometry(const x::iconnector<x::surface>& geometry);
    virtual bool GetBoundingBox(x::vec3& min, x::vec3& max) const;
    virtual bool Intersect(const x::Ray& ray, x::transform& frame, std::int32_t& piece) const;
    virtual std::uint32_t IntersectAll(const x::Ray& ray, x::array<x::transform>& frames,
                                       x::array<std::int32_t>& pieces) const;
    virtual bool IsHit(const x::Ray& ray) const;
    virtual float GetComplexity() const;
    virtual bool ApplyTransform(const x::transform& t);
    // The edits update the model's texture-coordinate list (when it has one) with the mesh.
    virtual bool Subdivide(x::array<x::vec2>* texture_coordinates);
    virtual bool FlipNormals(x::array<x::vec2>* texture_coordinates);
    virtual bool WeldVertices(x::array<x::vec2>* texture_coordinates, float tolerance);
    virtual bool AreSmoothlyJoined(std::int32_t piece_a, std::int32_t piece_b) const;

protected:
    x::iconnector<x::surface> geometry_;
};

// A surface module that is its own geometry (plane, sphere, mesh): the questions about
// the shape go straight to the geometry it derives from.
template <class Geometry>
class GeometrySurface : public Geometry, public Surface {
public:
    x::surface* GetGeometry() const override {
        return const_cast<Geometry*>(static_cast<const Geometry*>(this));
    }
    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override { return this->bounding_box(min, max); }
    bool Intersect(const x::Ray& ray, x::transform& frame, std::int32_t& piece) const override {
        return this->intersect_piece(ray, frame, piece);
    }
    std::uint32_t IntersectAll(const x::Ray& ray, x::array<x::transform>& frames,
                               x::array<std::int32_t>& pieces) const override {
        return this->intersect_all_pieces(ray, frames, pieces);
    }
    bool IsHit(const x::Ray& ray) const override { return this->is_hit(ray); }
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Surface)
