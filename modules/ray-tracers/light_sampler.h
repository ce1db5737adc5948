// Oxel::PathTracer::LightSampler: where a light sub-path starts. Lights (the
// environment's light list) and emitting models (models of the environment whose
// emittance is not black) form one set of E emitters, each chosen with probability
// 1/E; an emitting model's piece is chosen uniformly and its point uniformly in
// area. A light far outside the scene gets a direction table of its own, so that its
// directions go towards the scene: a cone around the scene box, a disk over it
// (rays then start 4 disk radii before the disk), or the sky-portal triangles that
// face away from it. The sampler answers the two densities the connection code
// weights with: the area density of a point on an emitting model and the solid-angle
// density of an emitted direction.
//
// Initialize rebuilds every table at each render preparation (on the set-up thread:
// it copies handles); Sample, SurfacePdf and Pdf only read the tables and draw from
// the caller's random source, through plain pointers Initialize took.
#pragma once

#include "core/geometry/mesh/mesh.h"
#include "modules/ray-tracers/path_tracer.h"

#include <cstdint>

namespace Oxel {

class Light;
class Model;

// Bits 0 to 2 of an EmitterCode: how a light's directions are drawn.
enum EmitterDirectionKind : std::uint32_t {
    direction_own_sampling = 0,  // the emittance's own
    direction_cone = 1,
    direction_disk = 2,
    direction_portals = 4,
};
// Bit 3: the light point is jittered on a sphere (soft shadow). Bits 4 to 31: the
// index of the light's EmitterRecord.
using EmitterCode = std::uint32_t;
constexpr EmitterCode emitter_direction_mask = 7;
constexpr EmitterCode emitter_soft_bit = 8;
constexpr std::uint32_t emitter_record_shift = 4;

// A sky-portal triangle facing away from a distant light.
struct PortalTriangle {
    x::vec3 corners[3];
    // The triangle's solid angle seen from the light (from its centroid).
    float weight = 0;
    float area = 0;
};

// The direction table of a distant or soft light.
struct EmitterRecord {
    // Cone: at the light, z towards the scene box centre; disk: the same axes at the
    // box centre; portals and soft lights: identity.
    x::transform frame;
    // Cone: its solid angle 2 pi (1 - c); disk: its area density 1 / (pi r^2).
    float pdfScale = 0;
    float radius = 0;
    // Cone: 1 - c (the cap width sample_cone takes); disk: c.
    float coneParameter = 0;
    float softRadius = 0;
    x::array<PortalTriangle> triangles;
    float totalWeight = 0;
};

class PathTracerLightSampler {
public:
    PathTracerLightSampler() = default;
    PathTracerLightSampler(const PathTracerLightSampler&) = default;
    PathTracerLightSampler& operator=(const PathTracerLightSampler&) = default;
    virtual ~PathTracerLightSampler();

    // Rebuilds every table from the environment (a base one when the handle is
    // empty) and the scene's global settings.
    virtual void Initialize(x::iconnector<Scene>& scene, x::iconnector<Environment>& environment);
    // 0: no emitter point; 1: a point but no direction (none asked for, or the emitter
    // refused one); 2: point and direction. `hit` receives the emitter vertex, `point`
    // the point record, `direction` (when not null) the emitted-direction record, and
    // `origin` where the light sub-path's first ray starts.
    virtual std::int32_t Sample(x::EmissionRecord& record, x::HitRecord& hit, PathVertex& point,
                                PathVertex* direction, x::vec3& origin) const;
    // The area density with which Sample produces this point of an emitting model.
    virtual float SurfacePdf(const x::HitRecord& hit) const;
    // The solid-angle density with which Sample emits along d (any length) from the
    // emitter vertex; 0 where Sample never emits.
    // (The emittance may cache texture lookups in the hit's shading record.)
    virtual float Pdf(x::HitRecord& hit, const x::vec3& d, const x::EmissionRecord& record) const;

    // Emitting models first, then lights.
    std::size_t EmitterCount() const { return emittingModels.size() + lights.size(); }

    // --- tables (in this order) ---
    x::iconnector<Environment> environment;
    x::array<x::iconnector<Model>> emittingModels;
    x::array<x::iconnector<Light>> lights;
    x::array<std::int32_t> modelIndices;
    x::array<EmitterCode> emitterCodes;
    x::array<EmitterRecord> emitterRecords;

private:
    // What Sample reads of an emitter, taken once by Initialize.
    struct Emitter {
        Model* model = nullptr;
        Light* light = nullptr;
        const x::emittance* emission = nullptr;
        x::surface* geometry = nullptr;
        std::uint32_t pieces = 0;
        std::int32_t index = -1;       // model index in the environment, or light index
        std::int32_t firstFace = -1;   // -1: the model has no face range
        EmitterCode code = 0;
        // The model's pieces' areas under its frame start here in pieceAreas_.
        std::size_t firstArea = 0;
        // A triangle mesh whose faces are kept (null: none): its faces' axes and
        // corners under the model's frame start here in keptFaces_.
        const x::TriangularIndexedMesh* mesh = nullptr;
        std::size_t firstKept = 0;
    };
    void TakeViews();
    std::int32_t SampleLight(const Emitter& e, std::int32_t light_index, float fraction, x::EmissionRecord& record,
                             x::HitRecord& hit, PathVertex& point, PathVertex* direction, x::vec3& origin) const;
    std::int32_t SampleModel(const Emitter& e, float fraction, x::EmissionRecord& record, x::HitRecord& hit,
                             PathVertex& point, PathVertex* direction, x::vec3& origin) const;
    static std::int32_t SampleEmittance(const x::emittance& emission, x::EmissionRecord& record,
                                        x::HitRecord& hit, PathVertex& direction, x::vec3& origin);

    x::array<Emitter> emitters_;
    // Every emitting model's piece areas under its frame, in emitter order: a light
    // sub-path starts on one of them at every sample.
    x::array<float> pieceAreas_;
    // The faces of emitting triangle meshes, while they are few (about 120 bytes a face): a
    // light sub-path's start point gets its frame from them without transforming the
    // face's corners again.
    x::array<x::TriangularIndexedMesh::KeptFace> keptFaces_;
    static constexpr std::size_t kept_faces_limit = 65536;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::PathTracerLightSampler)
