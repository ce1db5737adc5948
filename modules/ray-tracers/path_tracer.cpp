// The path tracer context: construction, copies, the per-render set-up and release
// (the sub-paths are in subpaths.cpp).
#include "modules/ray-tracers/path_tracer.h"

#include "engine/registry/module_slot.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"

namespace Oxel {

void CompletePathVertex(x::HitRecord& hit, const x::transform& frame, const x::SurfaceParameter* parameter) {
    // Seen from the point itself: the offset points lie straight off the surface along
    // its normal (a viewer elsewhere would pull them sideways towards it).
    x::Ray ray;
    ray.origin = frame.origin;
    ray.end = frame.origin;
    // The record's own model frame, which the fill copies onto itself.
    const x::transform& model_frame = hit.shading.model_frame;
    // An emitter point brings its surface parameter and is filled like a ray hit; a camera or
    // light point has none, so its fill takes the piece already in the record.
    if (parameter)
        hit.set_from_hit(frame, ray, *parameter, model_frame, nullptr);
    else
        hit.set_from_frame(frame, ray, hit.shading.piece, model_frame, nullptr);
    hit.shading.surface_vertex = 0;
    hit.shading.ray_origin = x::vec3(0, 0, 0);
}

// The order matters: ResetRecords hands the current source to the sampling records, so the source
// is made first, and TakeViews comes last to read the finished handles.
PathTracer::PathTracer() {
    random = x::iconnector<x::random>::owning(new x::MersenneTwisterRandom);
    ResetRecords();
    TakeViews();
}

// The plain views can be copied as they are because the copied handles hold the same objects. The
// kept walks are not copied: they start out empty, so the copy walks afresh until its own
// ComputeSubPathPdfs.
PathTracer::PathTracer(const PathTracer& other)
    : PathTracerFields(other),
      settings_(other.settings_),
      environment_(other.environment_),
      fillsWholeRecords_(other.fillsWholeRecords_),
      camera_(other.camera_),
      sampler_(other.sampler_) {
    // The copied records still point at the other context's generator until this call.
    SetRandom(x::iconnector<x::random>::owning(new x::MersenneTwisterRandom));
    materialSample.channel_weights = connectionSample.channel_weights = nullptr;
}

PathTracer& PathTracer::operator=(const PathTracer& other) {
    if (this == &other) return *this;
    // The field assignment overwrites the handle, so this extra reference keeps the context's own
    // generator alive. It is put back without reseeding, and its sequence goes on where it was.
    const x::iconnector<x::random> own = random;
    PathTracerFields::operator=(other);
    settings_ = other.settings_;
    environment_ = other.environment_;
    fillsWholeRecords_ = other.fillsWholeRecords_;
    camera_ = other.camera_;
    sampler_ = other.sampler_;
    SetRandom(own);
    materialSample.channel_weights = connectionSample.channel_weights = nullptr;
    return *this;
}

PathTracer::~PathTracer() = default;

void PathTracer::ResetRecords() {
    x::ScatterRecord& m = materialSample;
    m = x::ScatterRecord();
    m.lobe_mask = ~0u;
    m.importance_sampling = true;
    m.unused_switch_1 = false;
    m.unused_switch_2 = false;
    m.roulette_cap = true;
    m.unscaled_transmission = false;  // the adjoint flag: set on light sub-paths
    m.forward_and_reverse = false;
    m.diffuse_samples = m.specular_samples = m.translucent_samples = m.transmitted_samples = 1;
    m.dispersion_splitting = 1;
    m.probability_cap = 1;
    m.specular_probability_cap = 1;
    m.sample_index = 0;
    m.wavelength = -1;
    m.sampled_count = 1;
    m.channel_weights = nullptr;
    m.reserved = 0;
    // Copied only once every switch above is set, so the two records differ in the sampled lobe
    // alone.
    connectionSample = m;
    connectionSample.sampled_lobe = x::lobe::transparent;
    emissionSample = x::EmissionRecord();
    emissionSample.cosine_weighted = 1;
    emissionSample.emission_flag = emissionFlag ? 1 : 0;
    // The records were just replaced, so their generator pointers must be set again.
    SetRandom(random);
}

// The records and random_ hold plain pointers while the handle owns the generator. Assigning the
// handle alone would leave them on the old one. An empty source gets a new Mersenne Twister.
void PathTracer::SetRandom(const x::iconnector<x::random>& source) {
    random = source;
    if (random.empty()) random = x::iconnector<x::random>::owning(new x::MersenneTwisterRandom);
    random_ = random.get();
    materialSample.generator = connectionSample.generator = emissionSample.generator = random_;
}

// Must follow every change of the handles, as the views do not keep their objects alive.
void PathTracer::TakeViews() {
    settings_ = globalSettings.get();
    environment_ = environment.get();
    fillsWholeRecords_ = environment_ && environment_->FillsWholeRecords();
    camera_ = camera.get();
    sampler_ = lightSampler.get();
    random_ = random.get();
}

// For example, -1 gives 0, 100 stays 100 and 5000 becomes 4096.
std::int32_t PathTracer::DepthLimit() const {
    if (maxDepth < 0) return 0;
    return maxDepth > max_path_depth ? max_path_depth : maxDepth;
}

bool PathTracer::Prepare(x::iconnector<Scene>& scene, x::iconnector<Environment>& scenery) {
    environment = scenery;
    // Only this context's handle is filled here, whereas an empty scene handle is filled for the
    // caller too.
    if (environment.empty()) environment = x::iconnector<Environment>::owning(new Environment);
    if (scene.empty()) scene = x::iconnector<Scene>::owning(new Scene);
    const GlobalSettings& settings = *scene->EditGlobalSettings();
    globalSettings = x::iconnector_cast<GlobalSettings>(scene->globalSettings);
    mediumEnabled = settings.computeVolumeTransfer;
    camera = HeldOnly<Camera>(scene->activeCamera) ? x::iconnector_cast<Camera>(scene->activeCamera)
                                                   : x::iconnector<Camera>();
    if (lightSampler.empty()) lightSampler = x::iconnector<LightSampler>::owning(new LightSampler);
    lightSampler->Initialize(scene, environment);
    if (camera.empty()) camera = x::iconnector<Camera>::owning(new Camera);
    imageWidth = camera->GetWidth();
    imageHeight = camera->GetHeight();
    perspectiveCamera = camera->IsPerspective();

    // The sky emits unless sky portals take its place (they emit it instead) or it is
    // black; a background that is no sky is still seen unless it is black.
    const std::int32_t type = settings.backgroundType;
    // Relies on the sky types being consecutive in the enumeration.
    const bool sky = type >= sky_color && type <= physical_sky;
    const bool emits = sky && !settings.skyPortalsPresent && !settings.IsSkyBlack();
    if (emits)
        backgroundVisible = true;
    else
        backgroundVisible = !sky && !(type == background_color && settings.backgroundColor.is_black());
    // Also true for a background that is no sky: a non-black background colour is visible yet does
    // not emit.
    skyNotEmitting = !emits;
    TakeViews();
    return true;
}

// The random source is kept, so the sampling records' generator pointers stay valid.
bool PathTracer::Release() {
    environment.release();
    lightSampler.release();
    globalSettings.release();
    camera.release();
    TakeViews();
    return true;
}

}  // namespace Oxel
