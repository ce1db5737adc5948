// The kernel path tracer: the per-thread context of the bidirectional and
// Metropolis tracers, and the two halves every light path of theirs is made of.
//
// A sub-path is two parallel arrays owned by the caller and reused from sample to
// sample: the hits (x::HitRecord, one per vertex position) and the vertex records
// (PathVertex, one per sampling decision). Record 0 says how hit 0 (the lens point or
// the emitter point) was chosen; record k >= 1 is the direction sampled at hit k - 1,
// whose ray reached hit k. So a finished sub-path has as many records as hits (it
// ended at its last hit: depth limit, roulette or a failed sample) or one more (its
// last direction left the scene). Two start cases differ: a camera sub-path with
// depth limit 0 is one hit and one record, and a light sub-path whose emitter gave a
// point but no direction is one hit and one record too; no emitter point at all
// leaves both arrays empty.
//
// Threads: one context per render thread, and nothing in it is shared. Prepare and
// Release copy and let go of handles (plain reference counts), so a tracer calls them
// for all its contexts on the thread that sets up or ends the render; everything the
// sub-path operations read per hit is a plain pointer that Prepare took. Every random
// number comes from the context's own source.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "core/color/shadingcolor.h"
#include "core/kinds/all.h"
#include "core/math/random.h"
#include "core/math/ray.h"
#include "core/math/vec3.h"
#include "core/shading/light/emittance.h"
#include "core/shading/hit/hitrecord.h"
#include "core/shading/light/material.h"

#include <cstdint>

namespace x {
class float_image;
}  // namespace x

namespace Oxel {

class GlobalSettings;
class Scene;
// Oxel::PathTracer::LightSampler (modules/ray-tracers/light_sampler.h).
class PathTracerLightSampler;

// What a vertex record stands for.
enum PathVertexKind : std::int32_t {
    vertex_camera_point = 1,
    vertex_camera_direction = 2,
    // A point on an emitting model with its Visible flag: rays can hit it too.
    vertex_visible_emitter_point = 3,
    // A point on a light, or on an emitting model rays cannot see.
    vertex_light_point = 4,
    vertex_emitted_direction = 5,
    // Scattering at a surface or in a medium.
    vertex_scattering = 6,
};

// One sampling decision of a sub-path.
struct PathVertex {
    // Unit world direction of a direction record; not set in point records.
    x::vec3 direction;
    // Probability with which the path went on at the hit this record's ray reached
    // (0 where the depth limit ended it); written by the Metropolis-mode tracers only.
    float continuation;
    // Density of this record's own sample: area or selection for point records, solid
    // angle for direction records (material samples include their roulette).
    float pdf;
    // pdf times the previous record's cumulativePdf.
    float cumulativePdf;
    float forwardPdf;
    // Density of sampling the opposite direction at the same hit.
    float reversePdf;
    // Area densities of the vertex from either side, for the strategy weights: the
    // products of every vertex's density up to this one. In double, as the products of
    // long paths fall below the smallest float long before their weights matter.
    double cameraAreaPdf;
    double lightAreaPdf;
    std::int32_t kind;
    // Lobe bit of the sampled scattering: 32 and above (Reflection, Refraction,
    // Transparent) are perfectly specular.
    std::int32_t lobe;
    // Product of the weights from the start record through this one: the throughput
    // with which this record's ray arrives at its hit.
    x::shading_color throughput{0, 0, 0};
    x::shading_color weight{0, 0, 0};
};

using PathHits = x::array<x::HitRecord>;
using PathVertices = x::array<PathVertex>;

// The depth limit a context accepts: "Max Ray Tracing Depth" arrives as any 32-bit
// value, and every segment of a path holds a hit record.
constexpr std::int32_t max_path_depth = 4096;

// Floor of v clamped to 0 .. count - 1 (0 for NaN): a replayed or mutated random
// number may be anything, and no float reaches an integer unchecked. Inline: the
// sub-paths ask it at every emitter choice.
inline std::uint32_t IndexOf(float v, std::uint32_t count) {
    if (count == 0 || !(v >= 0)) return 0;
    if (!(v < static_cast<float>(count))) return count - 1;
    const std::uint32_t i = static_cast<std::uint32_t>(v);
    return i < count ? i : count - 1;
}

// Completes a vertex that no ray found (camera, light or emitter point) as a hit is
// completed: frames from `frame` (orthonormalised about its normal when needed), the
// offset points for new rays straight off the point along its normal (the point
// itself for a vertex without a piece), the surface-hit flag clear and the ray origin
// the world origin. The caller has reset the record and set the piece, model frame
// and geometry; `parameter` (or none) is the surface parameter of an emitter point.
void CompletePathVertex(x::HitRecord& hit, const x::transform& frame, const x::SurfaceParameter* parameter);

// What a connection from camera-side vertex x to light-side vertex y carries: the
// scattering at x (or x's medium), times y's scattering towards x over the squared
// distance, or the emitter's radiance arriving at x when y is a point sampled on an
// emitter. The lobes of x that contributed; 0 when nothing passes.
std::uint32_t EvaluateConnection(x::HitRecord& x, x::HitRecord& y, x::shading_color& colour, std::uint32_t mask);

// A walk of the strategy weights along one sub-path that stops before the join: its
// density factor, the vertex it stopped at (`last`; INT32_MAX: it ran past the
// sub-path's end) and the pair of sub-paths it was taken on (`stamp`). With it, for
// vertex k >= 1, what ComputeSubPathPdfs read of the segment from hit k - 1: the
// |cosine| at hit k - 1 of record k's direction and the floored squared length; and,
// taken when a join first ends at hit k (under `ends`, a stamp like `stamp`), its
// material and, in its shading frame, the way back along record k as the densities
// there take it and the way to the origin of the ray that found it as the join's
// material takes it (null and unset in a medium).
struct KeptWalk {
    float factor;
    std::int32_t last;
    std::uint32_t stamp;
    float cosine, segment;
    std::uint32_t ends;
    const x::material* material;
    x::vec3 back, origin;
};

// The settings and records of a context, copied whole by a context's copy.
struct PathTracerFields {
    x::iconnector<GlobalSettings> globalSettings;
    // An empty handle is given a base environment (finds nothing) by Prepare.
    x::iconnector<Environment> environment;
    // The scene's active camera, a base camera when the scene has none.
    x::iconnector<Camera> camera;
    x::iconnector<PathTracerLightSampler> lightSampler;
    // Handed to every material, interior and medium sampling of both sub-paths.
    x::ScatterRecord materialSample;
    // Handed to the emittance sampling and the light sampler.
    x::EmissionRecord emissionSample;
    // The connection code's record: materialSample as built, sampled lobe Transparent.
    x::ScatterRecord connectionSample;
    RayTracer* splatTracer = nullptr;
    x::float_image* splatImage = nullptr;
    float splatScale = 1;
    // Passed to every environment query.
    std::int32_t threadIndex = 0;
    float lowPdfCrop = 0;
    // 0: off.
    float radianceClamp = 0;
    // Camera-only, connection and light-tracing strategies.
    float strategyProbabilities[3] = {1, 0, 0};
    // A camera vertex on an emitter ends the path as an emitter hit with this
    // probability rather than being joined to a sampled light point.
    float emitterHitProbability = 0.96f;
    // The pixel position of the current camera sub-path after the camera jittered it.
    float pixelX = 0, pixelY = 0;
    std::int32_t imageWidth = 1, imageHeight = 1;
    // Segments of either sub-path; see DepthLimit.
    std::int32_t maxDepth = 100;
    // "Compute Volume Transfer".
    bool mediumEnabled = false;
    bool volumetricScattering = false;
    bool lightTracing = false;
    // Camera paths only: a light sub-path stops at its emitter point, the camera
    // direction has pdf 1 and no reverse pdfs are asked for; with media and
    // volumetricScattering the camera sub-path scatters in them.
    bool unidirectional = false;
    // The Metropolis-mode segment tracers, which record continuation probabilities.
    bool metropolisMode = false;
    bool backgroundVisible = true;
    bool skyNotEmitting = false;
    // The camera sub-path draws its pixel from the random source.
    bool pixelFromRandom = false;
    bool emissionFlag = true;
    bool perspectiveCamera = true;
    // The random source of every sample (the records point at it; see SetRandom).
    x::iconnector<x::random> random;
    // The shadow queries' transparent hits (connection code).
    PathHits scratchHits;
};

class PathTracer : public PathTracerFields {
public:
    using LightSampler = PathTracerLightSampler;

    // The defaults, and a random source of its own (a Mersenne Twister seeded with
    // 5489) that the three sampling records point at.
    PathTracer();
    // A copy takes the settings, records and handles (so: on the set-up thread) and
    // gets a random source of its own, seeded 5489: contexts never share a generator.
    PathTracer(const PathTracer& other);
    PathTracer& operator=(const PathTracer& other);
    ~PathTracer();

    // Per-render set-up, after the environment was built from the scene: the global
    // settings, environment, camera and light sampler (an empty scene handle gets a
    // new scene, empty global settings the defaults, a missing camera a base camera,
    // an empty environment a base one), the image size, and whether the sky emits.
    bool Prepare(x::iconnector<Scene>& scene, x::iconnector<Environment>& environment);
    // Lets go of the four handles; the sub-path operations then read the shared
    // defaults and produce short or empty sub-paths.
    bool Release();

    // Replaces the random source and points the sampling records at it.
    void SetRandom(const x::iconnector<x::random>& source);

    // The camera sub-path through pixel position (x, y), jittered in place, or
    // through a pixel drawn from the random source with pixelFromRandom.
    void TraceCameraSubPath(float& x, float& y, PathHits& hits, PathVertices& vertices);
    // The light sub-path from an emitter chosen by the light sampler.
    void TraceLightSubPath(PathHits& hits, PathVertices& vertices);
    // The segment tracers: follow `ray` from the last hit, `depth` more scatterings.
    // Loops, not recursions: no depth exhausts the stack.
    void TraceSegment(const x::Ray& ray, PathHits& hits, PathVertices& vertices, std::int32_t depth);
    // Metropolis mode: also records every vertex's continuation probability.
    void TraceSegmentWithRoulette(const x::Ray& ray, PathHits& hits, PathVertices& vertices, std::int32_t depth);
    // Metropolis mode with media: at most `medium_events` scatterings in a medium.
    void TraceSegmentInMedium(const x::Ray& ray, PathHits& hits, PathVertices& vertices, std::int32_t depth,
                              std::int32_t medium_events);
    // One more scattering at the last hit of a sub-path that ended there, then the
    // Metropolis-mode tracer from it.
    void ContinueSubPath(PathHits& hits, PathVertices& vertices);

    // The depth limit as the sub-paths use it: maxDepth within 0 .. max_path_depth.
    std::int32_t DepthLimit() const;

    // --- strategy weights (strategy_weights.cpp) ---
    // A strategy (s, t) joins camera vertex zs to light vertex yt; the full path is
    // z0 .. zs yt .. y0 (n = s + t + 2 vertices), and t = -1 is the camera sub-path
    // alone ending on an emitter. Split i of a full path samples x0 .. xi from the
    // camera and the rest from the light.
    //
    // The area densities of every vertex of both sub-paths from their own side.
    void ComputeSubPathPdfs(PathHits& camera_hits, PathVertices& camera_vertices, PathHits& light_hits,
                            PathVertices& light_vertices);
    // The area densities of the light part of strategy (s, t) from the camera side and
    // of its camera part from the light side.
    void ComputeOppositePdfs(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices, std::int32_t t,
                             PathHits& light_hits, PathVertices& light_vertices);
    // The area density of full-path vertex k as the camera (light) side would
    // generate it, not counting the densities before the vertex whose index k
    // becomes (-1: none).
    float CameraSidePdf(std::int32_t& k, std::int32_t s, std::int32_t t, PathHits& camera_hits,
                        PathVertices& camera_vertices, PathHits& light_hits, PathVertices& light_vertices);
    float LightSidePdf(std::int32_t& k, std::int32_t s, std::int32_t t, PathHits& camera_hits,
                       PathVertices& camera_vertices, PathHits& light_hits, PathVertices& light_vertices);
    // The density of the full path of (s, t) as split i samples it (0: it cannot).
    double StrategyPdf(std::int32_t i, std::int32_t s, const PathHits& camera_hits,
                      const PathVertices& camera_vertices, std::int32_t t, const PathHits& light_hits,
                      const PathVertices& light_vertices) const;
    // The sum over the splits i other than s of (r x StrategyPdf(i))^2, in the order
    // of i, bit for bit as those calls would give it.
    double OtherStrategiesSum(std::int32_t s, double r, const PathHits& camera_hits,
                              const PathVertices& camera_vertices, std::int32_t t, const PathHits& light_hits,
                              const PathVertices& light_vertices) const;
    // The power-heuristic weight of (s, t) among all splits of its full path.
    float StrategyWeight(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices, std::int32_t t,
                         PathHits& light_hits, PathVertices& light_vertices);

    // --- connecting sub-paths (connect_paths.cpp) ---
    // The weighted, shadow-tested contribution of (s, t) without the two sub-path
    // throughputs; false when it gives nothing.
    bool EvaluateStrategy(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices, std::int32_t t,
                          PathHits& light_hits, PathVertices& light_vertices, x::shading_color& colour);
    // The join of (s, t) alone, unweighted and without the throughputs; `pass` the
    // probability that a path would pass straight through the clear surfaces between.
    bool JoinStrategy(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices, std::int32_t t,
                      PathHits& light_hits, PathVertices& light_vertices, x::shading_color& colour, float& pass);
    // The light-tracing join (0, t), weighted or alone: evaluated with the camera point
    // moved to the lens point the light vertex is seen through and splatted, times the
    // splat scale, at the pixel it lands on (splatTracer, else splatImage). False when
    // it lands outside the image or gives nothing.
    bool SplatLightTracing(std::int32_t t, PathHits& camera_hits, PathVertices& camera_vertices,
                           PathHits& light_hits, PathVertices& light_vertices, bool weighted);
    // The light-tracing join (0, t) with the camera point moved to the lens point the
    // light vertex is seen through: the colour with the camera's importance, the splat
    // scale and both throughputs, and the image position it lands on. False when it
    // lands outside the image or gives nothing.
    bool LightTracingJoin(std::int32_t t, PathHits& camera_hits, PathVertices& camera_vertices,
                          PathHits& light_hits, PathVertices& light_vertices, bool weighted, x::shading_color& colour,
                          x::vec2& pixel);
    // The light behind the camera ray that left the scene (the record after the last
    // camera hit), without the sub-path's throughput: sky or background, medium and
    // crop factor; `clamp` whether the radiance clamp applies to the whole term.
    // False when nothing is seen there.
    bool EscapedLight(const PathHits& camera_hits, const PathVertices& camera_vertices, x::shading_color& light,
                      bool& clamp) const;
    bool EvaluateStrategyWithThroughput(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices,
                                        std::int32_t t, PathHits& light_hits, PathVertices& light_vertices,
                                        x::shading_color& colour);
    // The Low PDF Crop factor of the camera sub-path ending at record `last`.
    float CropFactor(const PathVertices& camera_vertices, std::size_t last) const;
    // Every channel limited to the radiance clamp of a term ending at camera record
    // `last` (unchanged when the clamp is off).
    void ClampRadiance(x::shading_color& colour, const PathVertices& camera_vertices, std::size_t last) const;
    // The colour one camera sub-path and one light sub-path give their pixel, every
    // strategy weighted; light-tracing joins are splatted where they land. Camera
    // vertices from `first` below `limit` (compared unsigned: -1 is no limit).
    x::shading_color ConnectPaths(PathHits& camera_hits, PathVertices& camera_vertices, PathHits& light_hits,
                                  PathVertices& light_vertices, std::uint32_t first, std::uint32_t limit);

    // --- Metropolis path evaluation (metropolis_paths.cpp) ---
    // The one strategy the arrays form (s = camera hits - 1, t = light hits - 1, or
    // the camera sub-path alone ending on an emitter or escaping), weighted against
    // the other strategies and times both throughputs; film x and y are written for a
    // light-tracing path only (its own image position).
    bool EvaluateBidirectionalPath(PathHits& camera_hits, PathVertices& camera_vertices, PathHits& light_hits,
                                   PathVertices& light_vertices, x::shading_color& colour, float& film_x,
                                   float& film_y);
    // A camera sub-path joined to one light point (next-event estimation) or ending on
    // an emitter by itself, the two ways weighted against each other; `light_colour`
    // the same without the camera throughput, `path_flags` the lobes the join used.
    bool EvaluateCameraPath(PathHits& camera_hits, PathVertices& camera_vertices, x::HitRecord* light_point,
                            const PathVertex* light_record, x::shading_color& colour, x::shading_color& light_colour,
                            std::uint32_t& path_flags);
    // The power-heuristic weight of reaching emitter point E by scattering at camera
    // vertex j against sampling E with the light sampler; `pass` the probability of
    // passing straight through the clear surfaces between.
    float EmitterHitWeight(std::int32_t j, PathHits& camera_hits, x::HitRecord& emitter, float pass);
    // The probability with which the Metropolis mode builds a path of this shape.
    float StrategyProbability(const PathHits& camera_hits, const PathVertices& camera_vertices,
                              const PathHits& light_hits, const PathVertices& light_vertices) const;

    // The objects behind the handles, as the sub-path operations read them (the
    // shared defaults until Prepare and after Release).
    const GlobalSettings& Settings() const { return *settings_; }
    Environment& Scenery() const { return *environment_; }
    const Camera& View() const { return *camera_; }
    const LightSampler& Sampler() const { return *sampler_; }
    x::random& Random() const { return *random_; }

private:
    // The records' defaults, their generator this context's source.
    void ResetRecords();
    // Points the plain views at the handles' objects (shared defaults when empty).
    void TakeViews();
    // Appends the next hit along the ray from the last one and finds it; false for a
    // miss (the appended record is then meaningless).
    bool FindNextHit(const x::Ray& ray, PathHits& hits);
    // Samples the material at the hit for a path arriving along `incoming` (world):
    // the new world direction, the record's weight and in g the adjoint correction of
    // a light sub-path (1 otherwise); false when the sample fails or the adjoint rule
    // drops it.
    bool SampleScattering(x::HitRecord& hit, const x::vec3& incoming, PathVertex& out, x::vec3& wi, float& g);
    // The bidirectional and Metropolis loops share one body.
    void TraceSurfaceSegments(x::Ray ray, PathHits& hits, PathVertices& vertices, std::int32_t depth,
                              bool record_continuation);

    // The opposite-side walks that stop before the join depend on one sub-path alone:
    // each is taken once per pair of sub-paths, when a strategy first asks for it
    // (strategy_weights.cpp). ComputeSubPathPdfs starts a new stamp and names the
    // arrays; other arrays walk afresh.
    x::array<KeptWalk> cameraWalks_, lightWalks_;
    std::uint32_t walkStamp_ = 0;
    const x::HitRecord* keptCameraHits_ = nullptr;
    const x::HitRecord* keptLightHits_ = nullptr;
    const PathVertex* keptCameraVertices_ = nullptr;
    const PathVertex* keptLightVertices_ = nullptr;
    std::size_t keptCameraCount_ = 0, keptLightCount_ = 0;
    // Records before the first perfectly specular one of either kept sub-path.
    std::size_t keptCameraPlain_ = 0, keptLightPlain_ = 0;
    bool CameraKept(const PathHits& hits, const PathVertices& vertices) const {
        return hits.data() == keptCameraHits_ && vertices.data() == keptCameraVertices_ &&
               hits.size() == keptCameraCount_;
    }
    bool LightKept(const PathHits& hits, const PathVertices& vertices) const {
        return hits.data() == keptLightHits_ && vertices.data() == keptLightVertices_ &&
               hits.size() == keptLightCount_;
    }
    // Whether the arrays are the kept ones and no record of camera vertices 0 .. s or
    // light vertices 0 .. t is perfectly specular.
    bool KeptAndFree(std::int32_t s, const PathHits& camera_hits, const PathVertices& camera_vertices, std::int32_t t,
                     const PathHits& light_hits, const PathVertices& light_vertices) const {
        return s >= 0 && static_cast<std::size_t>(s) < keptCameraPlain_ &&
               static_cast<std::int64_t>(t) < static_cast<std::int64_t>(keptLightPlain_) &&
               CameraKept(camera_hits, camera_vertices) && LightKept(light_hits, light_vertices);
    }
    // EvaluateStrategy, told whether the arrays are the kept ones.
    bool Evaluate(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices, std::int32_t t,
                  PathHits& light_hits, PathVertices& light_vertices, x::shading_color& colour, bool kept);
    // JoinStrategy; with `join_at_zs` (the kept arrays, zs a surface hit when s >= 1) it
    // reads what they keep of the ends and tells the join's direction in zs's frame.
    bool Join(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices, std::int32_t t,
              PathHits& light_hits, PathVertices& light_vertices, x::shading_color& colour, float& pass,
              x::vec3* join_at_zs);
    // EvaluateStrategy after the join for such arrays, t >= 0, no medium at either end
    // and outside the Metropolis mode, with the join's direction in zs's frame (s >= 1).
    bool WeighFreeJoin(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices, std::int32_t t,
                       PathHits& light_hits, PathVertices& light_vertices, float pass, const x::vec3& join_at_zs,
                       x::shading_color& colour);

    const GlobalSettings* settings_ = nullptr;
    Environment* environment_ = nullptr;
    // environment_->FillsWholeRecords(), asked once per view rather than per hit.
    bool fillsWholeRecords_ = false;
    const Camera* camera_ = nullptr;
    const LightSampler* sampler_ = nullptr;
    x::random* random_ = nullptr;
};

}  // namespace Oxel

#include "modules/ray-tracers/light_sampler.h"
