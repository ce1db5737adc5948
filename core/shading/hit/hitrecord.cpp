#include "core/shading/hit/hitrecord.h"

#include "core/geometry/shapes/surface.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace x {

namespace {

vec3 normalized_or_same(const vec3& v) {
    float l = length(v);
    return l >= FLT_MIN ? v / l : v;
}

// Turns s towards v until its cosine with the unit vector v is exactly t (up to
// rounding), staying in the plane of s and v. When s lies along v that plane is
// undefined: the geometric normal n chooses it, or any direction across v when n
// lies along v too.
vec3 bend(const vec3& s, float cos_s, const vec3& v, float t, const vec3& n, float cos_g) {
    vec3 across = s - v * cos_s;
    if (!(dot(across, across) >= FLT_MIN)) {
        across = n - v * cos_g;
        if (!(dot(across, across) >= FLT_MIN)) across = transform::frame_from_normal(vec3(), v).x_axis;
    }
    // In double, and the part across v taken again exactly across, so that the
    // cosine comes out as t to the last bit or two.
    double vx = v.x, vy = v.y, vz = v.z;
    double ax = across.x, ay = across.y, az = across.z;
    double along = ax * vx + ay * vy + az * vz;
    ax -= along * vx, ay -= along * vy, az -= along * vz;
    double length2 = ax * ax + ay * ay + az * az;
    double r = std::sqrt((1 - double(t) * t) / length2);
    return vec3(float(r * ax + t * vx), float(r * ay + t * vy), float(r * az + t * vz));
}

// The start points of new rays from hit point p with unit geometric normal n, seen
// from o: the one on the side the ray came from is pulled back along the ray, the
// other pushed through the surface. The offsets are relative to the magnitude of
// the plane constant, of the position along the ray and of the hit point's own
// coordinates: a point far from the world origin on a plane that passes near it has
// a small plane constant, but float resolves it only to its largest coordinate's
// precision.
void set_offset_points(ShadingRecord& s, const vec3& p, const vec3& n, const vec3& o) {
    if (s.piece == -1) {
        s.front_origin = p;
        s.back_origin = p;
        return;
    }
    vec3 to_origin = o - p;
    float distance = length(to_origin);
    float scale = std::fmax(1.0f, std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))));
    float e1 = 0.00001f * std::fmax(scale, std::fabs(dot(n, p)));
    vec3 q;
    if (distance >= FLT_MIN) {
        vec3 dn = to_origin / distance;
        float e2 = 0.00001f * std::fmax(scale, std::fabs(dot(dn, p)));
        if (distance < e2) {
            q = o;
        } else {
            float step = std::fmax(0.005f * std::fmin(distance, 1.0f), e2);
            q = p + dn * step;
        }
    } else {
        q = o;
    }
    const vec3& pg = s.geometric_frame.origin;
    if (s.front_side) {
        float d = e1 / 4 - dot(q - pg, n);
        if (d > 0) q += n * d;
        s.front_origin = q;
        s.back_origin = p - n * e1;
    } else {
        float d = dot(q - pg, n) + e1 / 4;
        if (d > 0) q -= n * d;
        s.front_origin = p + n * e1;
        s.back_origin = q;
    }
}

// The frame steps of a hit on a frame that is not orthonormal (its third axis is the
// shading normal, its first two span the surface): the geometric normal from the
// first two axes, the shading normal kept on the viewer's side of the surface with a
// smallest grazing cosine, the shading frame rebuilt around it, the offset points.
// A shading normal that must be bent but lies exactly along the view direction has
// no plane to be bent in: with `refuse_unbendable` the record is left untouched and
// the answer is false, otherwise a plane is chosen (see bend).
bool set_general_frame(ShadingRecord& s, const transform& frame, bool refuse_unbendable) {
    const vec3& p = frame.origin;
    const vec3& o = s.ray_origin;
    vec3 n = normalized_or_same(cross(frame.x_axis, frame.y_axis));
    vec3 sn = frame.z_axis / length(frame.z_axis);

    vec3 to_origin = o - p;
    float distance = length(to_origin);
    // A hit at the ray origin has no view direction: look along the normal.
    vec3 v = distance >= FLT_MIN ? to_origin / distance : n;
    float cos_g = dot(n, v);
    float cos_s = dot(sn, v);

    // Keep the viewer on the same side of the shading normal as of the geometric
    // one, with a smallest grazing cosine.
    float t = cos_g >= 0 ? std::fmin(cos_g, 0.02f) : std::fmax(cos_g, -0.02f);
    if (cos_g >= 0 ? cos_s < t : cos_s > t) {
        vec3 across = sn - v * cos_s;
        if (refuse_unbendable && !(dot(across, across) >= FLT_MIN)) return false;
        sn = bend(sn, cos_s, v, t, n, cos_g);
    }

    s.geometric_frame = frame;
    s.geometric_frame.z_axis = n;
    s.front_side = cos_g >= 0;
    vec3 a = frame.x_axis - sn * (dot(frame.x_axis, sn) / dot(sn, sn));
    a = normalized_or_same(a);
    s.shading_frame = transform(a, cross(sn, a), sn, p, transform::orthonormal);
    set_offset_points(s, p, n, o);
    return true;
}

}  // namespace

void ShadingRecord::reset() noexcept {
    static_assert(std::is_standard_layout_v<ShadingRecord> &&
                  offsetof(ShadingRecord, channel_reads) + sizeof(ChannelReads) == sizeof(ShadingRecord));
    std::memcpy(static_cast<void*>(this), &default_shading_record, offsetof(ShadingRecord, channel_reads));
    channel_reads.clear();
    channel_reads.keeping = 0;
}

void HitRecord::reset() noexcept {
    medium = nullptr;
    model = nullptr;
    light = nullptr;
    shading.reset();
    model_index = -1;
    face_index = -1;
    reserved[0] = 0;
    reserved[1] = 0;
}

void HitRecord::reset_before_fill() noexcept {
    // What the fill writes lies between the copied runs: the model frame, the face
    // number and the two frames before the mapping normal (and the normal itself), the
    // ray origin before the differentials, and the offset points after them.
    using S = ShadingRecord;
    static_assert(offsetof(S, geometry) == 0 && offsetof(S, model_frame) < offsetof(S, mapping_normal) &&
                  offsetof(S, piece) < offsetof(S, mapping_normal) &&
                  offsetof(S, geometric_frame) < offsetof(S, mapping_normal) &&
                  offsetof(S, shading_frame) < offsetof(S, mapping_normal) &&
                  offsetof(S, local_point) == offsetof(S, mapping_normal) + sizeof(vec3) &&
                  offsetof(S, ray_origin) == offsetof(S, texture_coordinates) + sizeof(vec2) &&
                  offsetof(S, dp_dx) == offsetof(S, ray_origin) + sizeof(vec3) &&
                  offsetof(S, front_origin) == offsetof(S, dd_dy) + sizeof(vec3) &&
                  offsetof(S, texture_area_ratio) == offsetof(S, back_origin) + sizeof(vec3));
    auto copy = [this](std::size_t from, std::size_t to) {
        const char* defaults = reinterpret_cast<const char*>(&default_shading_record);
        std::memcpy(reinterpret_cast<char*>(&shading) + from, defaults + from, to - from);
    };
    medium = nullptr;
    model = nullptr;
    light = nullptr;
    shading.geometry = nullptr;
    copy(offsetof(S, local_point), offsetof(S, ray_origin));
    copy(offsetof(S, dp_dx), offsetof(S, front_origin));
    copy(offsetof(S, texture_area_ratio), offsetof(S, channel_reads));
    shading.channel_reads.clear();
    shading.channel_reads.keeping = 0;
    model_index = -1;
    face_index = -1;
    reserved[0] = 0;
    reserved[1] = 0;
}

bool HitRecord::set_from_hit(const transform& frame, const Ray& ray, const SurfaceParameter& parameter,
                             const transform& model_frame, const Oxel::AcceptanceModifier* acceptance) {
    shading.model_frame = model_frame;
    shading.parameter_valid = 1;
    shading.surface_vertex = 1;
    shading.parameter = parameter;
    shading.piece = parameter.piece;
    shading.ray_origin = ray.origin;
    return fill(frame, ray, acceptance);
}

bool HitRecord::set_from_frame(const transform& frame, const Ray& ray, std::int32_t piece,
                               const transform& model_frame, const Oxel::AcceptanceModifier* acceptance) {
    shading.model_frame = model_frame;
    shading.surface_vertex = 1;
    shading.piece = piece;
    shading.ray_origin = ray.origin;
    return fill(frame, ray, acceptance);
}

bool HitRecord::fill(const transform& frame, const Ray& ray, const Oxel::AcceptanceModifier* acceptance) {
    ShadingRecord& s = shading;
    if (frame.kind <= transform::orthonormal) {
        // An orthonormal frame's third axis is the normal; no offsets for such frames.
        const vec3& p = frame.origin;
        s.front_side = dot(ray.origin - p, frame.z_axis) > 0;
        s.geometric_frame = frame;
        s.shading_frame = frame;
        s.front_origin = p;
        s.back_origin = p;
    } else {
        set_general_frame(s, frame, false);
    }
    if (!s.normal_perturbed) s.mapping_normal = s.shading_frame.z_axis;
    s.channel_reads.clear();
    s.channel_reads.keeping = 1;
    // Most models have no modifier: no call to learn that every hit is taken.
    return !acceptance || Oxel::AcceptHit(acceptance, s);
}

void sort_by_distance(array<HitRecord>& hits, const vec3& p) {
    auto squared = [&p](const HitRecord& h) {
        const vec3 d = h.shading.shading_frame.origin - p;
        return dot(d, d);
    };
    for (std::size_t i = 1; i < hits.size(); ++i) {
        const HitRecord h = hits[i];
        const float key = squared(h);
        std::size_t j = i;
        for (; j > 0 && squared(hits[j - 1]) > key; --j) hits[j] = hits[j - 1];
        hits[j] = h;
    }
}

bool ShadingRecord::set_shading_normal(const vec3& n) {
    // Normalised through its largest component first, so that tiny and huge vectors
    // keep their direction; no direction at all (zero, or not a number) is refused.
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) return false;
    float largest = std::fmax(std::fabs(n.x), std::fmax(std::fabs(n.y), std::fabs(n.z)));
    if (!(largest > 0)) return false;
    vec3 unit = n / largest;
    unit = unit / length(unit);
    if (!(dot(unit, shading_frame.z_axis) > 0)) unit = -unit;

    // The frames keep the geometric frame's surface axes and origin.
    transform f = geometric_frame;
    f.z_axis = unit;
    f.kind = transform::general;
    if (surface_vertex) {
        if (!set_general_frame(*this, f, true)) return false;
    } else {
        geometric_frame = f;
        geometric_frame.z_axis = normalized_or_same(cross(f.x_axis, f.y_axis));
        shading_frame = f;
        shading_frame.orthonormalize(2);
        front_side = 1;
        set_offset_points(*this, f.origin, geometric_frame.z_axis, ray_origin);
    }
    normal_perturbed = 1;
    channel_reads.clear();
    return true;
}

const SurfaceParameter& ShadingRecord::get_surface_parameter() {
    if (parameter_valid || !geometry) return parameter;
    if (!local_point_valid) local_point = model_frame.inverse_point(shading_frame.origin);
    if (geometry->has_unique_point_parameter()) {
        vec2 c = geometry->sample_coordinates_at(local_point);
        parameter = SurfaceParameter(c.x, c.y, 0, 0);
    } else if (!geometry->has_point_parameter()) {
        return parameter;
    } else {
        parameter = piece == -1 ? geometry->parameter_at(local_point) : geometry->parameter_at_in_piece(local_point, piece);
    }
    parameter_valid = 1;
    return parameter;
}

transform ShadingRecord::tangent_frame(float angle) {
    transform frame = shading_frame;
    // Tangents computed for one hit stay with the geometry, so later hits find them.
    static const array<vec2> no_coordinates;
    bool tangents = geometry && geometry->ensure_vertex_tangents(uv_list ? *uv_list : no_coordinates);
    if (tangents) {
        vec3 t_local = geometry->derivative_u(get_surface_parameter());
        vec3 t = model_frame.x_axis * t_local.x + model_frame.y_axis * t_local.y + model_frame.z_axis * t_local.z;
        const vec3& n = shading_frame.z_axis;
        frame = transform(t, cross(n, t), n, shading_frame.origin, transform::general);
        frame.orthonormalize(2);
    }
    if (angle != 0.0f) {
        float theta = angle * 0.017453292f;
        float c = std::cos(theta), s = std::sin(theta);
        vec3 x = frame.x_axis, y = frame.y_axis;
        frame.x_axis = x * c + y * s;
        frame.y_axis = y * c - x * s;
        if (frame.kind <= 0) frame.kind = transform::orthonormal;
    }
    return frame;
}

}  // namespace x
