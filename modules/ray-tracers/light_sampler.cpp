// The path tracer's emitter sampler (see light_sampler.h).
#include "modules/ray-tracers/light_sampler.h"

#include "core/geometry/shapes/surface.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"

#include <cfloat>
#include <cmath>

namespace Oxel {

namespace {

constexpr float pi = 3.14159265358979f;

const x::vec3& point_of(const x::HitRecord& h) { return h.shading.shading_frame.origin; }

// A vector shorter than FLT_MIN, the zero vector included, comes back unchanged, so the division
// can't produce infinities or NaN. Callers may therefore receive a vector that is not of unit
// length.
x::vec3 unit_or_same(const x::vec3& v) {
    float l = x::length(v);
    return l >= FLT_MIN ? v / l : v;
}

// Takes a vector from the frame's local axes to the world; the origin plays no part, so this is
// for directions and not for points. Pdf goes the opposite way with inverse_vector.
x::vec3 along_axes(const x::transform& f, const x::vec3& v) { return f.x_axis * v.x + f.y_axis * v.y + f.z_axis * v.z; }

// Whether the line from p along d meets the triangle in front of p.
bool crosses(const x::vec3& p, const x::vec3& d, const PortalTriangle& t) {
    // Solves for the barycentric coordinates u and v and then for the distance along d. Nothing
    // here needs d to be of unit length, and the sign of det is not tested, so a triangle counts
    // from either side.
    const x::vec3 e1 = t.corners[1] - t.corners[0], e2 = t.corners[2] - t.corners[0];
    const x::vec3 q = x::cross(d, e2);
    const float det = x::dot(e1, q);
    // Zero means that d runs parallel to the triangle or that the triangle has no area. The
    // negated comparisons here and below also turn NaN away.
    if (!(std::fabs(det) > 0)) return false;
    const x::vec3 s = p - t.corners[0];
    const float u = x::dot(s, q) / det;
    if (!(u >= 0 && u <= 1)) return false;
    const x::vec3 r = x::cross(s, e1);
    const float v = x::dot(d, r) / det;
    if (!(v >= 0 && u + v <= 1)) return false;
    return x::dot(e2, r) / det > 0;
}

// Appends the triangles of one portal model's face that face away from the light at
// x (or lie within s in front of it). A face of k corners is a fan of k - 2
// triangles, so a quad portal counts whole.
void add_portal_face(const Model& m, x::surface& geometry, std::uint32_t face, const x::vec3& x, float s,
                     EmitterRecord& record) {
    x::vec3 corners[16];
    // The corner buffer is fixed at 16, so a face with more corners is left out whole, before
    // face_vertices can write past the end.
    if (geometry.face_vertex_count(face) > 16) return;
    const std::uint32_t k = geometry.face_vertices(face, corners);
    for (std::uint32_t i = 0; i < k; ++i) corners[i] = m.frame.apply_point(corners[i]);
    for (std::uint32_t i = 1; i + 1 < k; ++i) {
        const x::vec3 &v0 = corners[0], &v1 = corners[i], &v2 = corners[i + 1];
        const x::vec3 n = x::cross(v1 - v0, v2 - v0);
        // The cross product's length is twice the triangle's area, hence the halving below.
        // Slivers under 1e-16 are skipped because their normal could not be normalised.
        const float length = x::length(n);
        if (!(length >= 1e-16f)) continue;
        const x::vec3 u = n / length;
        const x::vec3 g = (v0 + v1 + v2) * 0.33333334f;
        const float d = x::length(g - x);
        if (!(x::dot(u, x - g) < s)) continue;
        PortalTriangle t;
        t.corners[0] = v0, t.corners[1] = v1, t.corners[2] = v2;
        t.area = length / 2;
        // Area times cosine over squared distance, which approximates the solid angle seen from x,
        // with distance and cosine taken at the centroid g. A triangle of area 2 squarely facing
        // away at distance 10 gets 10 * 2 / 1000 = 0.02.
        t.weight = x::dot(u, g - x) * t.area / (d * d * d);
        record.triangles.push_back(t);
        record.totalWeight += t.weight;
    }
}

}  // namespace

PathTracerLightSampler::~PathTracerLightSampler() = default;

// Builds the emitter lists from the environment: first the emitting models, then the lights that
// can emit, each light with a code and, where needed, an EmitterRecord. Sample and the density
// methods rely on what is set up here, so this has to run before them, and again when the scene's
// lights or models change.
void PathTracerLightSampler::Initialize(x::iconnector<Scene>& scene, x::iconnector<Environment>& handle) {
    environment = handle;
    if (environment.empty()) environment = x::iconnector<Environment>::owning(new Environment);
    Environment& env = *environment;
    const GlobalSettings& settings = *scene->GetGlobalSettings();

    lights = x::array<x::iconnector<Light>>();
    for (const Handle& h : env.lights)
        if (HeldOnly<Light>(h)) lights.push_back(x::iconnector_cast<Light>(h));
    emitterCodes = x::array<EmitterCode>();
    // emitterCodes runs parallel to lights: entry j belongs to light j, so the two arrays must
    // grow and shrink together. A light that gets no record below keeps code 0.
    for (std::size_t j = 0; j < lights.size(); ++j) emitterCodes.push_back(0);
    emitterRecords = x::array<EmitterRecord>();
    emittingModels = x::array<x::iconnector<Model>>();
    modelIndices = x::array<std::int32_t>();

    // Emitting models; sky portals pass the sky, so a black sky makes them dark. A
    // surface of infinite area (a plane) has no point to draw: no emitter of paths.
    const bool sky_black = settings.IsSkyBlack();
    x::array<const Model*> portals;
    for (std::size_t i = 0; i < env.models.size(); ++i) {
        const Model* m = HeldOnly<Model>(env.models[i]);
        if (!m || m->emittance.empty() || m->GetSurface()->GetGeometry()->piece_count() < 1) continue;
        const x::emittance* emission = m->GetEmittance()->GetEmittance();
        if (emission->kind() == 7) {
            // Portals are collected before the black sky test, because they still steer the
            // directions of outside lights below even when they emit nothing themselves.
            portals.push_back(m);
            if (sky_black) continue;
        }
        if (emission->is_black() || !m->GetSurface()->GetGeometry()->is_finite_area()) continue;
        emittingModels.push_back(x::iconnector_cast<Model>(env.models[i]));
        // Remembers the place in env.models, since skipped models make positions in emittingModels
        // differ. TakeViews needs it to find the first face, and hits report it as model_index.
        modelIndices.push_back(static_cast<std::int32_t>(i));
    }

    x::vec3 lo, hi;
    // The box counts if it has extent along at least one axis, so a flat scene still qualifies.
    // The centre is used just for lights found outside, which requires box to be true.
    const bool box = env.GetBoundingBox(lo, hi) && (lo.x < hi.x || lo.y < hi.y || lo.z < hi.z);
    const x::vec3 centre = (lo + hi) * 0.5f;

    // j advances at the end of the body and not in the header: after an erase the next light has
    // moved into slot j and must be looked at there.
    for (std::size_t j = 0; j < lights.size();) {
        const Light& light = *lights[j];
        const x::emittance* emission = light.GetEmittanceModule()->GetEmittance();
        if (!light.IsEnabled() || light.negativeLight || light.emittance.empty() || emission->is_black()) {
            lights.erase(j, 1);
            emitterCodes.erase(j, 1);
            continue;
        }
        const bool soft = light.softShadow && light.radius > 0;
        const x::vec3 p = light.frame.origin;
        const bool outside = box && (p.x < lo.x || p.x > hi.x || p.y < lo.y || p.y > hi.y || p.z < lo.z || p.z > hi.z);
        // For such a light outside the box, directions are aimed at the scene and not drawn by the
        // emittance itself. The frame's z axis points from the light to the centre of the box.
        if (outside && emission->kind() == 2) {
            const x::transform axis = x::transform::frame_from_normal(p, centre - p);
            float c = 0.99999999f, r2 = 0.00001f;
            // Visits the eight corners, one bit of k per axis: k = 5 gives hi.x, lo.y, hi.z. c
            // ends as the smallest cosine between the axis and a corner, r2 as the largest squared
            // distance of a corner from the axis; its small starting value keeps the radius above
            // zero.
            for (int k = 0; k < 8; ++k) {
                const x::vec3 corner((k & 4) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 1) ? hi.z : lo.z);
                c = std::fmin(c, x::dot(axis.z_axis, unit_or_same(corner - p)));
                const x::vec3 local = axis.inverse_point(corner);
                r2 = std::fmax(r2, local.x * local.x + local.y * local.y);
            }
            const float r = std::sqrt(r2);
            EmitterRecord record;
            EmitterCode kind;
            // The narrower the box looks from the light, the closer c is to 1. Above 0.95 (within
            // about 18 degrees) portals are used if the scene has them; otherwise above 0.998
            // (about 3.6 degrees) a disk, else a cone. So a box within 10 degrees, c = 0.985, gets
            // portals or a cone, and one within 2 degrees, c = 0.9994, portals or a disk.
            if (c > 0.95f && settings.skyPortalsPresent) {
                const float s = soft ? light.radius : 0;
                for (const Model* m : portals) {
                    x::surface& geometry = *m->GetSurface()->GetGeometry();
                    const std::uint32_t pieces = geometry.piece_count();
                    for (std::uint32_t f = 0; f < pieces; ++f) add_portal_face(*m, geometry, f, p, s, record);
                }
                // With no usable portal there is no direction to draw, so the light is dropped.
                // Its record has not been pushed yet, so the record indices in earlier codes stay
                // right.
                if (!(record.totalWeight >= FLT_MIN)) {
                    lights.erase(j, 1);
                    emitterCodes.erase(j, 1);
                    continue;
                }
                kind = direction_portals;
            } else if (c > 0.998f) {
                // The disk stands at the centre of the box, across the axis, and reaches the
                // corner farthest from it. Here pdfScale is a density per area: r = 2 gives 1 / (4
                // pi), about 0.0796.
                record.frame = axis;
                record.frame.origin = centre;
                record.pdfScale = 1 / (pi * r * r);
                record.radius = r;
                record.coneParameter = c;
                kind = direction_disk;
            } else {
                record.frame = axis;
                // Unlike in the disk case, pdfScale here is the solid angle of the cone, and its
                // reciprocal is the density. With c = 0.9 it is 0.2 pi, about 0.628, for a density
                // of about 1.59. coneParameter holds 1 - c, the form that sample_cone and Pdf
                // take.
                record.pdfScale = (1 - c) * 2 * pi;
                record.radius = r;
                record.coneParameter = 1 - c;
                kind = direction_cone;
            }
            if (soft) record.softRadius = light.radius;
            // The upper bits hold the record's index, the lower ones the direction kind and the
            // soft flag. The index is the array's size before the push, so the code must be formed
            // first.
            emitterCodes[j] = (static_cast<EmitterCode>(emitterRecords.size()) << emitter_record_shift) | kind |
                              (soft ? emitter_soft_bit : 0);
            emitterRecords.push_back(record);
        } else if (soft) {
            // A soft light without a special direction kind needs a record just for its radius;
            // its direction bits stay zero.
            EmitterRecord record;
            record.softRadius = light.radius;
            emitterCodes[j] = (static_cast<EmitterCode>(emitterRecords.size()) << emitter_record_shift) | emitter_soft_bit;
            emitterRecords.push_back(record);
        }
        ++j;
    }
    // Must come last: the views copy light indices and codes, which the erasures above would have
    // shifted.
    TakeViews();
}

// Flattens models and lights into one emitters_ array, with piece areas and mesh faces computed
// ahead so that sampling need not ask the geometry again. Models go first and lights after them,
// an order Pdf depends on. The views hold raw pointers and areas for the present frames, so they
// must be rebuilt when the lists or a model's frame change.
void PathTracerLightSampler::TakeViews() {
    emitters_ = x::array<Emitter>();
    pieceAreas_ = x::array<float>();
    keptFaces_ = x::array<x::TriangularIndexedMesh::KeptFace>();
    const Environment& env = *environment;
    for (std::size_t k = 0; k < emittingModels.size(); ++k) {
        Emitter e;
        e.model = emittingModels[k].get();
        e.emission = e.model->GetEmittance()->GetEmittance();
        e.geometry = e.model->GetSurface()->GetGeometry();
        e.pieces = e.geometry->piece_count();
        e.index = modelIndices[k];
        const std::size_t i = static_cast<std::size_t>(e.index);
        // first_faces may be shorter than the model list; -1 then marks the face number as
        // unknown, and SampleModel passes -1 on to the hit.
        e.firstFace = i < env.first_faces.size() ? env.first_faces[i] : -1;
        // All emitters share one flat area array; piece f of this one lies at firstArea + f.
        // firstKept works the same way for the kept faces.
        e.firstArea = pieceAreas_.size();
        for (std::uint32_t f = 0; f < e.pieces; ++f)
            pieceAreas_.push_back(e.geometry->transformed_piece_area(static_cast<std::int32_t>(f), e.model->frame));
        // (The mesh modules answer frame_at_in as the mesh does.)
        const auto* mesh = dynamic_cast<const x::TriangularIndexedMesh*>(e.geometry);
        // The limit covers the kept faces of all emitters together. A mesh that would exceed it
        // keeps none and is sampled through frame_at_in, while a smaller mesh later on may still
        // fit.
        if (mesh && keptFaces_.size() + e.pieces <= kept_faces_limit) {
            e.mesh = mesh;
            e.firstKept = keptFaces_.size();
            for (std::uint32_t f = 0; f < e.pieces; ++f) {
                x::TriangularIndexedMesh::KeptFace kept;
                e.mesh->keep_face_in(f, e.model->frame, kept);
                keptFaces_.push_back(kept);
            }
        }
        emitters_.push_back(e);
    }
    for (std::size_t j = 0; j < lights.size(); ++j) {
        Emitter e;
        e.light = lights[j].get();
        e.emission = e.light->GetEmittanceModule()->GetEmittance();
        e.index = static_cast<std::int32_t>(j);
        e.code = emitterCodes[j];
        emitters_.push_back(e);
    }
}

// Draws an emitter uniformly, then a point on it and, if direction is not null, a direction.
// Returns 0 when nothing was drawn, 1 when just the point is usable and 2 when direction and
// origin are valid too.
std::int32_t PathTracerLightSampler::Sample(x::EmissionRecord& record, x::HitRecord& hit, PathVertex& point,
                                              PathVertex* direction, x::vec3& origin) const {
    const std::uint32_t count = static_cast<std::uint32_t>(emitters_.size());
    if (count == 0) return 0;
    const float u = record.generator->next() * static_cast<float>(count);
    const std::uint32_t k = IndexOf(u, count);
    // The remainder is used again to choose a piece or a portal triangle, saving a random number.
    // With 4 emitters and a draw of 0.65, u is 2.6: emitter 2, fraction 0.6.
    const float fraction = u - static_cast<float>(k);
    record.wavelength = -1;
    const Emitter& e = emitters_[k];
    if (e.light)
        return SampleLight(e, e.index, fraction, record, hit, point, direction, origin);
    return SampleModel(e, fraction, record, hit, point, direction, origin);
}

std::int32_t PathTracerLightSampler::SampleLight(const Emitter& e, std::int32_t j, float fraction,
                                                   x::EmissionRecord& record, x::HitRecord& hit, PathVertex& point,
                                                   PathVertex* direction, x::vec3& origin) const {
    const float E = static_cast<float>(emitters_.size());
    point.kind = vertex_light_point;
    point.pdf = point.cumulativePdf = point.forwardPdf = point.reversePdf = 1 / E;
    // The light is chosen with probability 1/E, so its weight carries the factor E. With 4
    // emitters and a multiplier of 1.5 the pdf is 0.25 and the weight 6. A soft light's offset
    // does not enter the pdf.
    const float w = E * e.light->multiplier;
    point.throughput = point.weight = x::shading_color(w, w, w);

    const EmitterCode kind = e.code & emitter_direction_mask;
    const EmitterRecord* table = (e.code & (emitter_direction_mask | emitter_soft_bit))
                                     ? &emitterRecords[e.code >> emitter_record_shift]
                                     : nullptr;
    hit.reset();
    hit.light = e.light;
    // For a light, model_index holds its index in lights; Pdf reads it back to find the code and
    // the record.
    hit.model_index = j;
    x::transform frame = e.light->frame;
    // The offset goes into a copy of the frame before the vertex is completed, so the disk and
    // portal branches below aim from the displaced point.
    if (e.code & emitter_soft_bit) frame.origin += x::sample_sphere(*record.generator, table->softRadius);
    CompletePathVertex(hit, frame, nullptr);

    if (!direction) return 1;
    if (kind == direction_own_sampling) return SampleEmittance(*e.emission, record, hit, *direction, origin);
    // Puts the radiance into the weight; each branch below then divides it by the density of its
    // direction. The early returns of 1 from here on tell the caller to ignore direction, whose
    // fields may already be partly written.
    if (!e.emission->nominal_radiance(hit.shading, direction->weight)) return 1;
    direction->kind = vertex_emitted_direction;
    const EmitterRecord& f = *table;
    const x::vec3 x = point_of(hit);
    if (kind == direction_disk) {
        const x::disk_point a = x::sample_disk(*record.generator, f.radius);
        const x::vec3 p = f.frame.origin + f.frame.x_axis * a.x + f.frame.y_axis * a.y;
        const x::vec3 d = p - x;
        const float length = x::length(d), facing = x::dot(f.frame.z_axis, d);
        // Turns the disk's density per area into one per solid angle: squared distance over the
        // cosine, which is facing / length. A disk of radius 2 met squarely at distance 10 gives
        // 100 * 0.0796, about 7.96. Pdf must keep to the same formula.
        const float pdf = length * length * f.pdfScale * length / facing;
        if (!(facing > 0) || !(pdf > 0) || !std::isfinite(pdf)) return 1;
        direction->pdf = pdf;
        direction->weight.divide_scalar(pdf);
        // Starts the ray four disk radii before the disk point and not at the light, so a distant
        // light does not give it a distant origin. The direction stays that of d.
        origin = p - d * (4 * f.radius / length);
        direction->direction = unit_or_same(p - origin);
    } else if (kind == direction_portals) {
        const std::size_t n = f.triangles.size();
        const float target = fraction * f.totalWeight;
        std::size_t t = 0;
        // Picks a triangle in proportion to its weight: weights 1, 3, 4 and fraction 0.25 give
        // target 2, and the sum passes it at triangle 1. Stopping at t + 1 < n leaves the last
        // triangle as the choice when rounding keeps the sum too low.
        for (float running = 0; t + 1 < n; ++t) {
            running += f.triangles[t].weight;
            if (running > target) break;
        }
        const PortalTriangle& tri = f.triangles[t];
        const float r1 = record.generator->next(), r2 = record.generator->next();
        // The square root spreads the points evenly over the triangle's area. r1 = 0.25 and r2 =
        // 0.5 give corner weights 0.5, 0.25 and 0.25, which add up to 1.
        const float s = std::sqrt(r1);
        const x::vec3 p = tri.corners[0] * (1 - s) + tri.corners[1] * (s * (1 - r2)) + tri.corners[2] * (s * r2);
        // The chance of a triangle, weight / totalWeight, times its density per solid angle, about
        // 1 / weight, leaves the same value for every triangle.
        direction->pdf = 1 / f.totalWeight;
        direction->weight.scale(f.totalWeight);
        origin = p;
        direction->direction = unit_or_same(p - x);
    } else if (kind == direction_cone) {
        const x::vec3 w = x::sample_cone(*record.generator, f.coneParameter);
        direction->weight.scale(f.pdfScale);
        direction->pdf = 1 / f.pdfScale;
        direction->direction = along_axes(f.frame, w);
        origin = x;
    } else {
        return 1;
    }
    return 2;
}

std::int32_t PathTracerLightSampler::SampleModel(const Emitter& e, float fraction, x::EmissionRecord& record,
                                                   x::HitRecord& hit, PathVertex& point, PathVertex* direction,
                                                   x::vec3& origin) const {
    const Model& m = *e.model;
    const std::uint32_t pieces = e.pieces;
    // Pieces are chosen evenly, whatever their area; the area enters through the density below.
    // Fraction 0.6 over 12 pieces gives 7.2, so piece 7.
    const std::uint32_t piece = pieces > 1 ? IndexOf(fraction * static_cast<float>(pieces), pieces) : 0;
    if (piece >= pieces) return 0;
    const float area = pieceAreas_[e.firstArea + piece];
    if (!(area > 0) || !std::isfinite(area)) return 0;
    // v is drawn before u; swapping the two lines would change the image a given random sequence
    // produces.
    const float v = record.generator->next();
    const float u = record.generator->next();
    const x::SurfaceParameter parameter(u, v, static_cast<std::int32_t>(piece), 0);
    const x::transform frame = e.mesh ? e.mesh->frame_from_kept(parameter, m.frame, keptFaces_[e.firstKept + piece])
                                      : e.geometry->frame_at_in(parameter, m.frame, nullptr);

    const float E = static_cast<float>(emitters_.size());
    // The reciprocal of the point's density per area: 4 emitters, 12 pieces and a piece of area
    // 0.5 give 24, a pdf of about 0.042. SurfacePdf has to compute the same product.
    const float inverse = E * area * static_cast<float>(pieces);
    point.kind = (m.flags & flag_visible) ? vertex_visible_emitter_point : vertex_light_point;
    point.pdf = point.cumulativePdf = point.forwardPdf = point.reversePdf = 1 / inverse;
    point.throughput = point.weight = x::shading_color(inverse, inverse, inverse);

    // CompletePathVertex fills the record from the frame and the parameter.
    hit.reset_before_fill();
    hit.model = e.model;
    hit.model_index = e.index;
    hit.face_index = e.firstFace >= 0 ? e.firstFace + static_cast<std::int32_t>(piece) : -1;
    hit.shading.geometry = e.geometry;
    hit.shading.model_frame = m.frame;
    hit.shading.uv_list = &m.GetMapChannel();
    CompletePathVertex(hit, frame, &parameter);
    // The modifier judges the completed shading record, so it has to come after
    // CompletePathVertex. A refusal returns 0 although point and hit are already filled.
    if (!m.acceptanceModifier.empty() && !m.GetAcceptanceModifier()->Accept(hit.shading)) return 0;

    if (!direction) return 1;
    return SampleEmittance(*e.emission, record, hit, *direction, origin);
}

// Shared by models and by lights that draw their own directions. The emittance works in the local
// shading frame, so its direction is turned to the world here; record.pdf is read after the call
// that samples.
std::int32_t PathTracerLightSampler::SampleEmittance(const x::emittance& emission, x::EmissionRecord& record,
                                                       x::HitRecord& hit, PathVertex& direction, x::vec3& origin) {
    x::vec3 local;
    if (!emission.sample_emission(hit.shading, record, local, direction.weight)) return 1;
    direction.kind = vertex_emitted_direction;
    direction.pdf = record.pdf;
    direction.direction = unit_or_same(along_axes(hit.shading.shading_frame, local));
    origin = point_of(hit);
    return 2;
}

// The density per area with which SampleModel would have drawn this hit's point, for paths that
// reach an emitter by other means. It counts emitters_, so the views must be built.
float PathTracerLightSampler::SurfacePdf(const x::HitRecord& hit) const {
    // What Sample never draws has density 0: no emitter, or no finite area.
    const Model* m = hit.model;
    if (!m || m->emittance.empty() || m->GetEmittance()->GetEmittance()->is_black()) return 0;
    const x::surface& geometry = *m->GetSurface()->GetGeometry();
    if (!geometry.is_finite_area()) return 0;
    const std::uint32_t pieces = geometry.piece_count();
    const std::int32_t piece = hit.shading.piece < 0 ? 0 : hit.shading.piece;
    if (pieces == 0 || static_cast<std::uint32_t>(piece) >= pieces) return 0;
    const float area = geometry.transformed_piece_area(piece, m->frame);
    const float pdf = 1 / (area * static_cast<float>(pieces) * static_cast<float>(emitters_.size()));
    // A piece of zero area makes the quotient infinite; it is reported as 0, in line with
    // SampleModel, which refuses such a piece.
    return pdf > 0 && std::isfinite(pdf) ? pdf : 0;
}

// The density of leaving the emitter at hit along d, matching the branches of SampleLight and
// SampleEmittance. It covers the direction alone, not the choice of the emitter or the point. For
// cone, disk and portals d may have any length above zero.
float PathTracerLightSampler::Pdf(x::HitRecord& hit, const x::vec3& d, const x::EmissionRecord& record) const {
    const x::emittance* emission = nullptr;
    if (hit.light) {
        const std::size_t j = static_cast<std::size_t>(hit.model_index);
        const std::size_t models = emittingModels.size();
        if (hit.model_index < 0 || j >= lights.size()) return 0;
        const EmitterCode code = emitterCodes[j];
        const EmitterCode kind = code & emitter_direction_mask;
        if (kind != direction_own_sampling) {
            const EmitterRecord& f = emitterRecords[code >> emitter_record_shift];
            const float length = x::length(d);
            if (!(length > 0)) return 0;
            if (kind == direction_cone) {
                // Within the cap sample_cone draws from.
                const float c = x::dot(f.frame.z_axis, d) / length;
                // The density is constant inside the cone. The margin of 1e-6 keeps directions
                // drawn right at the rim from being rejected through rounding.
                return c >= 1 - f.coneParameter - 1e-6f ? 1 / f.pdfScale : 0;
            }
            if (kind == direction_disk) {
                const x::vec3& n = f.frame.z_axis;
                const x::vec3 x = point_of(hit);
                const float facing = x::dot(n, d);
                if (!(facing > 0)) return 0;
                // Finds where the line meets the disk's plane, in multiples of d, hence the
                // multiplication by length further down. A point behind the light or beyond the
                // slightly widened rim could not have been drawn and has density 0.
                const float t = x::dot(n, f.frame.origin - x) / facing;
                const x::vec3 on_plane = x + d * t - f.frame.origin;
                if (!(t > 0) || x::dot(on_plane, on_plane) > f.radius * f.radius * 1.00001f) return 0;
                const float distance = t * length;
                return f.pdfScale * distance * distance * length / facing;
            }
            if (kind == direction_portals) {
                // One triangle hit is enough, since all share the density 1 / totalWeight; a
                // direction crossing several still counts once.
                for (const PortalTriangle& t : f.triangles)
                    if (crosses(point_of(hit), d, t)) return 1 / f.totalWeight;
                return 0;
            }
            return 0;
        }
        // Light j stands after all the emitting models in emitters_, as TakeViews placed it.
        emission = emitters_[models + j].emission;
    } else if (hit.model) {
        emission = hit.model->GetEmittance()->GetEmittance();
    } else {
        return 0;
    }
    return emission->emission_pdf(hit.shading, record, hit.shading.shading_frame.inverse_vector(d));
}

}  // namespace Oxel
