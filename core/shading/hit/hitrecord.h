// The answer of an environment: one path vertex with everything shading needs.
// Textures, materials and modifiers see the x::ShadingRecord part. Both are plain
// values, copied whole; the pointers they hold belong to the scene, which keeps
// the objects alive for the time of a render.
#pragma once

#include "core/color/shadingcolor.h"
#include "core/math/ray.h"
#include "core/math/transform.h"
#include "core/math/vec2.h"
#include "core/math/vec3.h"
#include "core/base/xarray.h"

#include <cstdint>
#include <type_traits>

namespace Oxel {
class AcceptanceModifier;
class Interior;
class Light;
class Model;
}  // namespace Oxel

namespace x {
struct ShadingRecord;
}  // namespace x

namespace Oxel {
// Whether the acceptance modifier (none: every hit) takes the hit. Defined with the
// module bases, so that the hit record needs no more of them than this name.
bool AcceptHit(const AcceptanceModifier* acceptance, x::ShadingRecord& hit);
}  // namespace Oxel

namespace x {

class surface;

// Shared constants of texture-coordinate computations: the zero vector and the
// texture coordinates of the unit square's corners.
inline constexpr vec3 zero_vector{0, 0, 0};
inline constexpr vec2 unit_square_corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// Channel colours one material read at a hit, kept for its later calls at the same
// hit: evaluation, sampling and every density a bidirectional weight asks for read
// the same channels. Slots are the owner's own; a channel whose texture depends on
// the view direction is read afresh each time and never kept. Only a hit an
// environment filled keeps reads (the scene does not change while it is shaded); a
// record made by hand and used again reads afresh.
struct ChannelReads {
    static constexpr unsigned slots = 8;
    const void* owner = nullptr;
    std::uint32_t kept = 0;  // bit k: slot k holds a read
    std::uint8_t keeping = 0;
    // The hooked colour and the luminance before the hook, as a channel read gives them.
    shading_color colour[slots]{};
    float luminance[slots]{};
    // Figures the owner works out from its kept reads for one request (its lobe mask
    // and whatever else it keys them by): the same at every call at the hit that asks
    // the same, so a vertex's sampling and every density asked of it share one
    // working-out. Valid only while `derived_valid` is set; the layout is the owner's.
    static constexpr unsigned derived_slots = 12;
    std::uint8_t derived_valid = 0;
    std::uint32_t derived_mask = 0;
    std::uint32_t derived_flags = 0;
    float derived[derived_slots]{};

    void clear() noexcept {
        owner = nullptr;
        kept = 0;
        derived_valid = 0;
    }
};

struct ShadingRecord {
    // The hit surface: the model's surface module's geometry.
    surface* geometry = nullptr;
    transform model_frame;
    // Face of the hit within geometry; -1 for none.
    std::int32_t piece = -1;
    // Tangent axes (world space, not necessarily unit), unit geometric normal, hit point.
    transform geometric_frame;
    // Orthonormal: a unit tangent, normal x tangent, the unit shading normal; the hit point.
    transform shading_frame;
    // The shading normal as it was filled; kept when a modifier bends the normal.
    vec3 mapping_normal{0, 0, 1};
    // The hit point in the model's coordinates (on demand).
    vec3 local_point;
    SurfaceParameter parameter{0, 0, -1, 0};
    vec2 texture_coordinates;
    vec3 ray_origin;
    // Ray differentials of the position and the direction along image x and y.
    vec3 dp_dx, dp_dy, dd_dx, dd_dy;
    // Start points of new rays leaving on the front and on the back side.
    vec3 front_origin, back_origin;
    float texture_area_ratio = 0;
    float footprint_area = 0;
    float mapping_offset_u = 0, mapping_offset_v = 0;
    float mapping_scale_u = 1, mapping_scale_v = 1;
    float mapping_rotation = 0;  // degrees
    // Projection the cached texture coordinates were made with: 0 surface
    // coordinates, 1 box, 2 cylinder, 3 sphere.
    std::int32_t projection = 0;
    std::uint8_t local_point_valid = 0;
    std::uint8_t parameter_valid = 0;
    std::uint8_t texture_coordinates_valid = 0;
    std::uint8_t differentials_valid = 0;
    std::uint8_t normal_perturbed = 0;
    std::uint8_t front_side = 1;
    std::uint8_t surface_vertex = 0;
    // Set on a path tracer's camera vertex: local_point holds the lens point its
    // primary ray left from.
    std::uint8_t lens_point = 0;
    // The model's texture-coordinate list, or the shared empty list; a texture with
    // coordinates of its own puts them here for the textures after it.
    const array<vec2>* uv_list = nullptr;
    // The model's list, kept when a texture's own list first replaced it
    // (uv_list_replaced set): what the procedural bump sizes its step by.
    const array<vec2>* model_uv_list = nullptr;
    std::uint8_t uv_list_replaced = 0;
    ChannelReads channel_reads;

    // Back to default_shading_record's values, its kept reads emptied but their slots
    // not copied (no slot is read before a material fills it again): cheaper than
    // assigning the defaults, where records are refilled per sample.
    void reset() noexcept;

    // The surface parameter of the hit, computed from the hit point on first use.
    const SurfaceParameter& get_surface_parameter();
    // The frame anisotropic materials and tangent-space modifiers read directions in:
    // z the shading normal, x along the surface's u direction (the texture's u on a
    // mesh with tangents or texture coordinates), turned about z by angle degrees.
    transform tangent_frame(float angle);
    // Gives the hit a new shading normal n (of any length) as filling the hit would
    // have: n is turned to the side of the current shading normal, normalised, kept
    // on the viewer's side of the surface, and the frames and offset points are
    // rebuilt around it; the geometric frame keeps its surface axes, the hit point,
    // parameter and caches stay (not the channel reads: a texture may read the
    // normal), and mapping_normal keeps the normal as filled.
    // False, the hit untouched, when n has no direction (zero or not finite), or
    // when it would have to be bent towards the viewer but lies exactly along the
    // view direction.
    bool set_shading_normal(const vec3& n);
};

struct HitRecord {
    // The medium a vertex inside a participating medium lies in (path tracers).
    Oxel::Interior* medium = nullptr;
    Oxel::Model* model = nullptr;
    // The light of a vertex sampled on a light that has no model.
    Oxel::Light* light = nullptr;
    ShadingRecord shading;
    std::int32_t model_index = -1;
    // Environment-wide face number of the hit.
    std::int32_t face_index = -1;
    std::uint32_t reserved[2] = {0, 0};

    // Back to a new record, field by field.
    void reset() noexcept;
    // The same for a record that set_from_hit or set_from_frame fills next, and only in
    // the fields they leave alone: they write the frames, the face number, the ray
    // origin, the offset points and the mapping normal, which a search's candidates
    // would otherwise write twice. The caller sets the geometry, as for reset.
    void reset_before_fill() noexcept;

    const SurfaceParameter& get_surface_parameter() { return shading.get_surface_parameter(); }
    transform tangent_frame(float angle) { return shading.tangent_frame(angle); }
    bool set_shading_normal(const vec3& n) { return shading.set_shading_normal(n); }

    // Fills the record of a chosen hit. frame: the world frame at the hit (origin the
    // hit point); ray: the world ray that was tested; model_frame: the hit model's
    // frame; acceptance: the model's acceptance modifier, null when it has none.
    // Expects model set and shading reset with geometry set. Answers the modifier's
    // verdict (true without one); the record is filled either way.
    bool set_from_hit(const transform& frame, const Ray& ray, const SurfaceParameter& parameter,
                      const transform& model_frame, const Oxel::AcceptanceModifier* acceptance);
    // The same for a caller that knows the face but no parameter: parameter and
    // parameter_valid are left alone, so the parameter is computed on first use.
    bool set_from_frame(const transform& frame, const Ray& ray, std::int32_t piece, const transform& model_frame,
                        const Oxel::AcceptanceModifier* acceptance);

private:
    bool fill(const transform& frame, const Ray& ray, const Oxel::AcceptanceModifier* acceptance);
};

// Room for a record that is written whole before anything reads it (a candidate of a
// closest-hit search): unlike a HitRecord variable it is not cleared field by field,
// which on the paths every ray takes costs more than the search itself.
struct HitRecordRoom {
    union {
        HitRecord record;
    };
    HitRecordRoom() noexcept {}
};

// Sorts the records by the squared distance of their points (shading-frame origins)
// from p, nearest first; equal distances keep their order. An insertion sort: it
// suits the handful of hits one segment crosses.
void sort_by_distance(array<HitRecord>& hits, const vec3& p);

// Hit records are copied whole and live in arrays that move them with plain copies.
static_assert(std::is_trivially_copyable_v<ShadingRecord>);
static_assert(std::is_trivially_copyable_v<HitRecord>);

// The state every environment resets a shading record to before filling it.
inline const ShadingRecord default_shading_record{};

}  // namespace x
