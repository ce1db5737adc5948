// "Refraction Enhanced": the default direct light estimator. It gathers the light of
// the environment's lights and of emitting models at a surface hit or at a point in a
// medium, with shadow segments that pass transparent occluders, refracting ones (a
// fast pseudo-caustic attenuation) and one translucent sheet, soft shadows for lights
// with a radius, and area lights either sampled model by model or, optimised, face by
// face from a cache of emitting triangles with a few visibility probes and an exact
// form factor for the diffuse part of fully visible faces.
//
// Threads: Initialize builds everything the render threads read (the environment
// handle, the light list, the emitter list, the face cache, one scratch record per
// thread, each with a generator of its own); the estimates only read that and write
// their thread's scratch, so they take no lock and allocate nothing once the hit
// lists have grown.
#include "core/kinds/render/direct_light_estimator.h"
#include "core/geometry/mesh/mesh.h"

#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/interior.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/surface.h"
#include "core/math/random.h"
#include "core/object/objectpath.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Oxel::Handle;
using Oxel::Model;
using x::shading_color;
using x::vec3;

Oxel::ModuleKernel kernel;

x::Log& log() { return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get(); }

const shading_color black(0, 0, 0);
const shading_color white(1, 1, 1);

constexpr std::uint32_t evaluated_lobes = x::lobe::diffuse | x::lobe::translucent | x::lobe::specular |
                                          x::lobe::transmitted;
constexpr std::uint32_t glossy_lobes = x::lobe::specular | x::lobe::transmitted;
// CollectTransparentHits: with the sign bit set, models that cast no shadow are passed.
constexpr std::uint32_t casters_only = 0x80000000u;
constexpr float segment_epsilon = 0.001f;

float luminance(const shading_color& c) { return 0.265103f * c.r + 0.670107f * c.g + 0.0647906f * c.b; }
bool any_channel(const shading_color& c) { return c.r != 0 || c.g != 0 || c.b != 0; }
bool is_white(const shading_color& c) { return c.r == 1 && c.g == 1 && c.b == 1; }
bool finite(const shading_color& c) { return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b); }

const Model& model_of(const x::HitRecord& h) { return h.model ? *h.model : *x::default_instance<Model>::get(); }
const x::material& material_of(const Model& m) { return *m.GetMaterial()->GetBrdf(); }

// The emission of a model that counts as a light source, or null: not black, an
// emitter, and at least one emitting side.
const x::emittance* area_emission(const Model& m) {
    if (m.emittance.empty()) return nullptr;
    const x::emittance* e = m.GetEmittance()->GetEmittance();
    return x::emits_light(*e) ? e : nullptr;
}

// Samples for a light of radius r seen at distance |p - q|: about the square root of
// the rays the solid angle is worth at the ray density.
std::uint32_t sample_count(std::uint32_t density, const vec3& p, const vec3& q, float r) {
    vec3 d = p - q;
    float s = r * r / (x::dot(d, d) + r * r);
    return static_cast<std::uint32_t>(std::sqrt(static_cast<float>(density) * s)) + 1;
}

// The far end of a shadow segment moved 0.001 back towards P (relative to the length
// when that is above 1), so that the emitter's own surface is not met.
vec3 pulled_towards(const vec3& s, const vec3& l) {
    float l2 = x::dot(l, l);
    return l2 > 1 ? s - l * (0.001f / std::sqrt(l2)) : s - l * 0.001f;
}

struct AreaLightEmitter {
    Handle model;
    const Model* emitter = nullptr;  // the handle's model, read without a cast per sample
    vec3 centre;
    float radius = 0;
    float area = 0;
    // The area of each piece in the world, taken at set-up: a curved surface measures
    // its area by integration, far too slow to repeat for every sample.
    std::vector<float> piece_area;
    std::int32_t piece = -1;
    bool cached = false;  // the cache holds its triangles
    // A mesh's faces as frame_from_kept starts from them, one per piece (none for another
    // surface, or too many faces): every sample's frame is that of frame_at_in, bit for
    // bit, without working the face's axes out again.
    const x::TriangularIndexedMesh* mesh = nullptr;
    std::vector<x::TriangularIndexedMesh::KeptFace> kept;
};

// A record filled from an orthonormal frame moved to the point p, as the fill would
// write it for the same axes: only the point and the side the ray origin lies on change.
void move_flat_record(x::ShadingRecord& s, const vec3& p, const vec3& normal, const vec3& ray_origin) {
    s.front_side = x::dot(ray_origin - p, normal) > 0;
    s.geometric_frame.origin = p;
    s.shading_frame.origin = p;
    s.front_origin = p;
    s.back_origin = p;
}

// At most this many faces of an emitter keep their frames.
constexpr std::size_t kept_faces_limit = 65536;

struct AreaLightFace {
    Handle model;
    const Model* emitter = nullptr;  // the handle's model, read without a cast per hit
    vec3 centroid;
    float radius = 0;
    float area = 0;
    std::int32_t model_index = -1;
    std::int32_t global_face = -1;
    std::int32_t face = 0;
    bool two_sided = false;
    bool reversed = false;  // back side only: the corners are stored in reverse
    std::int32_t vertex_count = 3;
    vec3 vertices[4];
    // World to the face frame, whose z axis is the unit normal towards an emitting side,
    // and back.
    x::transform to_face, from_face;
    vec3 point;  // V1
    // The face of a mesh as frame_from_kept starts from it (see AreaLightEmitter).
    const x::TriangularIndexedMesh* mesh = nullptr;
    x::TriangularIndexedMesh::KeptFace kept;

    float signed_distance(const vec3& p) const { return to_face.apply_point(p).z; }
};

// One render thread's records, on cache lines of their own.
struct alignas(64) ShadowScratch {
    x::HitRecord source;   // the point of EstimatePoint
    x::HitRecord target;   // the far end of a shadow segment
    x::HitRecord emitter;  // a sample on an emitter
    // The model whose sample `emitter` holds, filled whole, when a sample after it need
    // only have its point written: no acceptance modifier, and an emission that leaves
    // the record alone. Null when `emitter` holds anything else.
    const Model* sampled = nullptr;
    x::HitRecord occluder;
    x::array<x::HitRecord> hits;
    // What a point light's emittance is asked with, reset for each light: cheaper than
    // a fresh default record at every lit hit. Not reset while it is known to be one
    // still (the last light to see it left it alone).
    x::ShadingRecord light_context;
    bool light_context_default = false;
    x::MersenneTwisterRandom generator;
};

void place_target(x::HitRecord& target, const vec3& p) {
    target.shading.shading_frame.origin = p;
    target.shading.front_origin = p;
    target.shading.back_origin = p;
    if (target.shading.shading_frame.kind < 1) target.shading.shading_frame.kind = 1;
}

// --- the cache of emitting triangles ---

class AreaLightCache {
public:
    void Reset(std::size_t count) { faces_ = x::array<AreaLightFace>(count, 0); }
    std::size_t size() const { return faces_.size(); }
    const AreaLightFace& operator[](std::size_t i) const { return faces_[i]; }

    void Build(const Oxel::Environment& environment) {
        log().write("Refraction Enhanced DL Estimator: Optimizing area light computation.");
        Reset(0);
        for (std::size_t i = 0; i < environment.models.size(); ++i) {
            const Model* m = Oxel::HeldAs<Model>(environment.models[i]);
            const x::emittance* e = area_emission(*m);
            if (!e) continue;
            const x::surface* g = m->GetSurface()->GetGeometry();
            vec3 lo, hi;
            if (!g->bounding_box(lo, hi)) {
                log().write("Warning: Light source ").write(m->GetName().c_str());
                log().write(" is infinite - can not treat as area light.\n");
                continue;
            }
            bool front = (e->side_flags & x::emittance::front_side) != 0;
            bool back = (e->side_flags & x::emittance::back_side) != 0;
            std::int32_t first = i < environment.first_faces.size() ? environment.first_faces[i] : -1;
            std::uint32_t pieces = static_cast<std::uint32_t>(g->piece_count());
            for (std::uint32_t j = 0; j < pieces; ++j) {
                vec3 corners[4];
                if (g->face_vertices(j, corners) != 3) continue;
                AreaLightFace f;
                for (int k = 0; k < 3; ++k) f.vertices[k] = m->frame.apply_point(corners[front ? k : 2 - k]);
                const vec3 &a = f.vertices[0], &b = f.vertices[1], &c = f.vertices[2];
                f.centroid = (a + b + c) / 3.0f;
                f.radius = std::fmax(x::length(a - f.centroid), std::fmax(x::length(b - f.centroid), x::length(c - f.centroid)));
                vec3 n = x::cross(b - a, c - a);
                f.area = x::length(n) * 0.5f;
                if (!(f.area > 0)) {
                    log().write("Warning: Light source ").write(m->GetName().c_str());
                    log().write(" contains degenerate faces of zero size! (face:").write(static_cast<unsigned>(j));
                    log().write(")\n");
                    continue;
                }
                f.to_face = x::transform::frame_from_normal(a, n).inverse();
                f.from_face = f.to_face.inverse();
                f.point = a;
                f.two_sided = front && back;
                f.reversed = !front;
                f.model_index = static_cast<std::int32_t>(i);
                f.global_face = first >= 0 ? first + static_cast<std::int32_t>(j) : -1;
                f.face = static_cast<std::int32_t>(j);
                f.model = environment.models[i];
                f.emitter = m;
                f.mesh = dynamic_cast<const x::TriangularIndexedMesh*>(g);
                if (f.mesh) f.mesh->keep_face_in(pieces < 2 ? 0 : j, m->frame, f.kept);
                faces_.push_back(f);
            }
        }
        log().write(" (cached ").write(static_cast<unsigned>(faces_.size())).write(" area lights)\n");
    }

    // 0 turned away, 1 every probe blocked by an opaque caster, 2 free, 3 mixed or an
    // occluder that lets light through.
    int ProbeVisibility(Oxel::Environment& environment, x::random& generator, std::size_t index,
                        const x::HitRecord& hit, std::uint32_t probes, bool refraction_passes,
                        bool translucency_passes, ShadowScratch& scratch, unsigned thread) const {
        const AreaLightFace& f = faces_[index];
        const vec3 p = hit.shading.shading_frame.origin;
        if (!f.two_sided && f.signed_distance(p) < 0) return 0;
        if (probes == 0) return 2;
        x::HitRecord& emitter = scratch.emitter;
        x::transform face_frame = f.from_face;
        const x::Ray from_origin{vec3(0, 0, 0), vec3(0, 0, 0), vec3(0, 0, 0), 0, 0};
        // The probes of a face differ only in their point: after the first record, an
        // orthonormal frame (no offset points to work out) needs only the point and the
        // side the origin lies on written again, as the fill writes them.
        const bool moved_only = face_frame.kind <= x::transform::orthonormal;
        scratch.sampled = nullptr;
        std::uint32_t occluded = 0;
        for (std::uint32_t k = 0; k < probes; ++k) {
            float h = std::sqrt(warp(generator.next()));
            float g = warp(generator.next());
            vec3 q = f.vertices[0] * (1 - h) + f.vertices[1] * (h * (1 - g)) + f.vertices[2] * (h * g);
            vec3 d = q - p;
            float l2 = x::dot(d, d);
            q = l2 > 1 ? q - d * (0.001f / std::sqrt(l2)) : q - d * 0.001f;
            face_frame.origin = q;
            if (k > 0 && moved_only) {
                move_flat_record(emitter.shading, q, face_frame.z_axis, from_origin.origin);
            } else {
                // set_from_frame writes the rest.
                emitter.reset_before_fill();
                emitter.model = const_cast<Model*>(f.emitter);
                emitter.shading.geometry = f.emitter->GetSurface()->GetGeometry();
                emitter.model_index = f.model_index;
                emitter.face_index = f.global_face;
                emitter.set_from_frame(face_frame, from_origin, f.face, f.emitter->frame, nullptr);
            }
            x::HitRecord& blocker = scratch.occluder;
            // Read only when blocked, that is filled, where the environment fills whole records.
            if (!environment.FillsWholeRecords()) blocker.reset();
            bool blocked = environment.IsOccludedBetween(hit, emitter, blocker, thread, segment_epsilon);
            // A hit on the emitting face itself is no occluder. Environments differ in
            // what they put in a hit's face number, so the face is told by model and piece.
            if (blocked && blocker.model == f.emitter && blocker.shading.piece == f.face) blocked = false;
            const Model& om = model_of(blocker);
            if (blocked && !(om.flags & Oxel::flag_shadow_caster)) blocked = false;
            if (blocked) {
                ++occluded;
                if (occluded != k + 1) return 3;
                std::uint32_t lobes = material_of(om).active_lobes();
                if ((lobes & x::lobe::transparent) || (refraction_passes && (lobes & x::lobe::refraction)) ||
                    (translucency_passes && (lobes & x::lobe::translucent)))
                    return 3;
            } else if (occluded != 0) {
                return 3;
            }
        }
        if (occluded == 0) return 2;
        return occluded == probes ? 1 : 3;
    }

private:
    // Pushes a number in [0, 1) towards 0 and 1, so that probes crowd to corners and edges.
    static float warp(float t) { return t <= 0.5f ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t); }

    x::array<AreaLightFace> faces_;
};

// --- the estimator ---

struct Choice {
    const char* text;
    float value;
};
const Choice antialiasing_choices[] = {
    {"Lowest", -1},        {"Lower", 1},          {"Low", 0.25f},           {"Medium", 0.0625f},
    {"High", 0.015625f},   {"Higher", 0.00390625f}, {"Fine", 0.0009765625f}, {"Ultra Fine", 0.000244140625f},
};

std::uint32_t density_of(float antialiasing) {
    return antialiasing > 1e-8f ? static_cast<std::uint32_t>(3600.0f / antialiasing) : 0;
}

class CRefractionEnhancedDirectLightEstimator
    : public Oxel::Module<CRefractionEnhancedDirectLightEstimator, Oxel::DirectLightEstimator> {
    using Self = CRefractionEnhancedDirectLightEstimator;

public:
    static constexpr const char* module_name = "Refraction Enhanced";

    CRefractionEnhancedDirectLightEstimator() { SetName(x::string(module_name)); }
    // The scratch records and the cache hold nothing that a copy could share.
    CRefractionEnhancedDirectLightEstimator(const Self&) = delete;
    Self& operator=(const Self&) = delete;

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    static Oxel::Parameter<Self> component(const char* name, const char* path, std::uint32_t bit) {
        x::string tail(name);
        return Oxel::param<Self>(
                   path, x::value_type::boolean, "", [bit](Self& e, x::any& v) { v = (e.mask_ & bit) != 0; },
                   [bit](Self& e, const x::any& v) { e.mask_ = v.get_bool() ? e.mask_ | bit : e.mask_ & ~bit; })
            .answering([tail](const x::string& n) {
                return x::begins_with(n, "./Evaluation/") && Oxel::PathTail(n) == tail;
            });
    }

    static const Oxel::ParameterTable<Self>& Parameters() {
        static const Oxel::ParameterTable<Self> table = {
            Oxel::param<Self>(
                "Enabled", x::value_type::boolean,
                "If true, then refraction enhanced estimator is enabled. Note that the technique has to be active "
                "if used as direct light estimator.",
                [](Self& e, x::any& v) { v = e.IsEnabled(); }, [](Self& e, const x::any& v) { e.SetEnabled(v.get_bool()); }),
            Oxel::value("PseudoCaustics", &Self::pseudo_caustics_,
                        "If true, then pseudo-caustics due to refraction are computed. These caustics are not "
                        "physically correct but are computed fast and can sometime give the proper illusion."),
            Oxel::value("PseudoTranslucencies", &Self::pseudo_translucencies_,
                        "If true, then translucency will be taken into account during light shadow evaluation. This "
                        "will create one translucency effect coming from direct lights located behind translucent "
                        "objects."),
            Oxel::value("Area Light Evaluation", &Self::area_light_evaluation_, ""),
            Oxel::value("Optimized Area Lights", &Self::optimized_area_lights_, ""),
            Oxel::value("Accurate Soft Shadows", &Self::accurate_soft_shadows_, ""),
            Oxel::param<Self>("Antialiasing", Oxel::typed_by_value,
                              "Used in soft shadows, it is inversely propotional to the number of rays sent for a "
                              "solid angle of 1 tenth of 1/360 of a steradian.",
                              [](Self& e, x::any& v) { e.ReadAntialiasing(v); },
                              [](Self& e, const x::any& v) { e.WriteAntialiasing(v); })
                .with_choices({"Lowest", "Lower", "Low", "Medium", "High", "Higher", "Fine", "Ultra Fine"}),
            component("Diffuse", "./Evaluation/Diffuse", x::lobe::diffuse),
            component("Specular", "./Evaluation/Specular", x::lobe::specular),
            component("Translucent", "./Evaluation/Translucent", x::lobe::translucent),
            component("Transmitted", "./Evaluation/Transmitted", x::lobe::transmitted),
        };
        return table;
    }

    bool Initialize() override;
    bool Finish() override;
    bool IsInitialized() const override { return initialised_; }
    void SetThreadCount(int count) override { thread_count_ = count > 0 ? static_cast<unsigned>(count) : 0; }
    bool EstimateSurface(const vec3& viewpoint, x::HitRecord& hit, shading_color& out, x::random* generator,
                         int thread) override;
    bool EstimatePoint(const Oxel::PointRecord& point, shading_color& out, x::random* generator,
                       int thread) override;

    std::uint32_t RayDensity() const { return density_; }

private:
    void ReadAntialiasing(x::any& v) const {
        if (antialiasing_ < 0) {
            v = "Lowest";
            return;
        }
        for (const Choice& c : antialiasing_choices)
            if (c.value == antialiasing_ && c.value > 0) {
                v = c.text;
                return;
            }
        v = antialiasing_;
    }
    void WriteAntialiasing(const x::any& v) {
        if (v.get_type() == x::value_type::real) {
            float a = v.get_real();
            if (a >= 0 && a <= 0.001f) {
                antialiasing_ = 0.001f;
                density_ = 3599999;
            } else {
                antialiasing_ = a;
                density_ = density_of(a);
            }
            return;
        }
        if (v.get_type() == x::value_type::string)
            for (const Choice& c : antialiasing_choices)
                if (v.get_string() == c.text) antialiasing_ = c.value;
        density_ = density_of(antialiasing_);
    }

    // The thread's scratch, or null for an index outside the records made at Initialize.
    ShadowScratch* scratch_of(int thread) const {
        return thread >= 0 && static_cast<std::size_t>(thread) < scratch_count_ ? &scratch_[thread] : nullptr;
    }
    Oxel::Environment& environment() const {
        return environment_.empty() ? *x::default_instance<Oxel::Environment>::get() : *environment_.get();
    }

    void GatherEmitters(const Oxel::Environment& environment);
    bool TransmitAlongSegment(Oxel::Environment& env, const x::HitRecord& from, const x::HitRecord& to,
                              shading_color& transmission, bool caustics, ShadowScratch& scratch, unsigned thread);
    void ApplyMedium(const x::HitRecord& from, const x::HitRecord& to, shading_color& t) const;
    bool ShadowPointLight(Oxel::Environment& env, const x::HitRecord& hit, const vec3& light, shading_color& t,
                          const shading_color& shadow, bool caustics, float radius, x::random& generator,
                          ShadowScratch& scratch, unsigned thread);
    shading_color SampleSoftLight(const vec3& v, x::HitRecord& hit, const Oxel::Light& light, x::random& generator,
                                  ShadowScratch& scratch, unsigned thread);
    shading_color SampleSoftLightAtPoint(const vec3& point, const Oxel::Light& light, x::random& generator,
                                         ShadowScratch& scratch, unsigned thread);
    bool SampleEmitter(const vec3& viewpoint, x::HitRecord& hit, const AreaLightEmitter& emitter, shading_color& out,
                       bool caustics, x::random& generator, ShadowScratch& scratch, unsigned thread);
    // The emitter sampled whole as seen from a record's point: accept(l) and factor(l)
    // (l from the point to the sample) say whether a sample counts and what the
    // receiver makes of its light.
    template <class Accept, class Factor>
    bool SampleWholeEmitter(const x::HitRecord& from, const AreaLightEmitter& emitter, shading_color& out,
                            bool caustics, x::random& generator, ShadowScratch& scratch, unsigned thread,
                            Accept accept, Factor factor);
    bool EvaluateCachedFace(const vec3& viewpoint, x::HitRecord& hit, std::size_t index, shading_color& out,
                            bool caustics, x::random& generator, ShadowScratch& scratch, unsigned thread);
    // Fills the scratch's emitter record at the parameter of a model's surface; false
    // when the model's acceptance modifier rejects the point.
    // A mesh's kept face (or null) gives the frame without the surface's own look.
    bool EmitterSample(const Model& m, const x::SurfaceParameter& parameter, x::transform& frame,
                       ShadowScratch& scratch, const x::TriangularIndexedMesh* mesh,
                       const x::TriangularIndexedMesh::KeptFace* kept) const;

    x::iconnector<Oxel::Environment> environment_;
    // The environment's lights, which its handles keep alive, read without a cast per hit.
    std::vector<const Oxel::Light*> lights_;
    // Each light's frame made orthonormal, as ToLightFrame makes it at every call: the
    // light context's directions are turned by it at every lit hit.
    std::vector<x::transform> light_frames_;
    // And each light's emission part, asked at every lit hit.
    std::vector<const x::emittance*> light_emissions_;
    x::array<AreaLightEmitter> emitters_;
    unsigned thread_count_ = 1;
    std::uint32_t mask_ = evaluated_lobes;
    float antialiasing_ = 0.25f;
    std::uint32_t density_ = 14400;
    bool initialised_ = false;
    bool pseudo_caustics_ = false;
    bool pseudo_translucencies_ = false;
    bool volume_transfer_ = false;
    bool area_light_evaluation_ = true;
    bool optimized_area_lights_ = true;
    bool accurate_soft_shadows_ = false;
    std::unique_ptr<ShadowScratch[]> scratch_;
    std::size_t scratch_count_ = 0;
    AreaLightCache cache_;
    // Kept with the scene's settings for the global medium of volume transfer.
    Handle settings_;
    const Oxel::Interior* global_medium_ = nullptr;
};

bool CRefractionEnhancedDirectLightEstimator::Initialize() {
    if (initialised_) {
        log().write("Warning: Refraction enhanced already initialized.\n");
        return false;
    }
    initialised_ = true;
    x::iconnector<Oxel::Environment>* active = nullptr;
    if (kernel)
        active = kernel->GetActiveEnvironmentHandle();
    else
        log().write("Warning: Active environment is null\n");
    if (active && !active->empty())
        environment_ = *active;
    else
        environment_ = x::iconnector<Oxel::Environment>::owning(new Oxel::Environment);

    settings_ = Handle();
    global_medium_ = nullptr;
    volume_transfer_ = false;
    if (kernel) {
        Oxel::Scene* scene = kernel->GetActiveSceneHandle()->get_or_create();
        Oxel::GlobalSettings* settings = scene->EditGlobalSettings();
        settings_ = scene->globalSettings;
        volume_transfer_ = settings->computeVolumeTransfer;
        if (!settings->globalMedium.empty()) global_medium_ = settings->GetGlobalMedium();
    }

    scratch_.reset(new ShadowScratch[thread_count_]);
    scratch_count_ = thread_count_;
    for (unsigned t = 0; t < thread_count_; ++t) {
        scratch_[t].hits.set_capacity(16, 0);
        scratch_[t].generator.seed(5489u + t);
    }

    lights_.clear();
    light_frames_.clear();
    light_emissions_.clear();
    for (const Handle& h : environment().lights) {
        lights_.push_back(Oxel::HeldAs<Oxel::Light>(h));
        x::transform f = lights_.back()->frame;
        f.orthonormalize(2);
        light_frames_.push_back(f);
        light_emissions_.push_back(lights_.back()->GetEmittanceModule()->GetEmittance());
    }
    emitters_ = x::array<AreaLightEmitter>();
    cache_.Reset(0);
    if (area_light_evaluation_) {
        cache_.Build(environment());
        GatherEmitters(environment());
    }
    return true;
}

// The emitting models sampled as a whole: every one without optimisation; with it,
// the bounded ones that gave the cache no triangle (spheres, boxes), which would
// otherwise give no direct light at all.
void CRefractionEnhancedDirectLightEstimator::GatherEmitters(const Oxel::Environment& env) {
    for (std::size_t i = 0; i < env.models.size(); ++i) {
        const Model* m = Oxel::HeldAs<Model>(env.models[i]);
        if (!area_emission(*m)) continue;
        bool cached = false;
        for (std::size_t f = 0; f < cache_.size() && !cached; ++f) cached = cache_[f].emitter == m;
        if (optimized_area_lights_ && cached) continue;
        const x::surface* g = m->GetSurface()->GetGeometry();
        vec3 lo, hi;
        if (!g->bounding_box(lo, hi)) {
            // The cache has already said so when optimised.
            if (!optimized_area_lights_) {
                log().write("Warning: Model ").write(m->GetName().c_str());
                log().write(" is infinite - can not treat as area light.\n");
            }
            continue;
        }
        AreaLightEmitter e;
        e.model = env.models[i];
        e.emitter = m;
        e.cached = cached;
        e.centre = m->frame.apply_point((lo + hi) * 0.5f);
        // Measured on the mapped corners, so that a scaled model gets its true reach.
        for (int k = 0; k < 8; ++k) {
            vec3 c((k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z);
            e.radius = std::fmax(e.radius, x::length(m->frame.apply_point(c) - e.centre));
        }
        e.area = g->transformed_area(m->frame);
        const std::int32_t pieces = g->piece_count();
        e.piece_area.resize(pieces > 0 ? static_cast<std::size_t>(pieces) : 0);
        for (std::int32_t k = 0; k < pieces; ++k) e.piece_area[k] = g->transformed_piece_area(k, m->frame);
        e.mesh = dynamic_cast<const x::TriangularIndexedMesh*>(g);
        if (e.mesh && e.piece_area.size() <= kept_faces_limit) {
            e.kept.resize(e.piece_area.size());
            for (std::size_t k = 0; k < e.kept.size(); ++k) e.mesh->keep_face_in(std::uint32_t(k), m->frame, e.kept[k]);
        } else {
            e.mesh = nullptr;
        }
        emitters_.push_back(e);
    }
}

bool CRefractionEnhancedDirectLightEstimator::Finish() {
    if (!initialised_) {
        log().write("Warning: Refraction enhanced not properly initialized.\n");
        return false;
    }
    environment_ = x::iconnector<Oxel::Environment>();
    lights_.clear();
    light_frames_.clear();
    light_emissions_.clear();
    cache_.Reset(0);
    emitters_ = x::array<AreaLightEmitter>();
    settings_ = Handle();
    global_medium_ = nullptr;
    initialised_ = false;
    return true;
}

// --- shadow segments ---

void CRefractionEnhancedDirectLightEstimator::ApplyMedium(const x::HitRecord& from, const x::HitRecord& to,
                                                          shading_color& t) const {
    const vec3 a = from.shading.shading_frame.origin, b = to.shading.shading_frame.origin;
    const vec3 d = b - a;
    const Oxel::Interior* medium = global_medium_;
    if (from.model && !from.model->interior.empty() && x::dot(d, from.shading.geometric_frame.z_axis) < 0)
        medium = from.model->GetInterior();
    else if (!from.model && from.medium)
        medium = from.medium;  // a point inside a medium
    else if (to.model && !to.model->interior.empty() && x::dot(d, to.shading.geometric_frame.z_axis) > 0)
        medium = to.model->GetInterior();
    shading_color c = white;
    if (medium && medium->ComputeTransmittance(a, b, c)) t *= c;
}

bool CRefractionEnhancedDirectLightEstimator::TransmitAlongSegment(Oxel::Environment& env, const x::HitRecord& from,
                                                                   const x::HitRecord& to, shading_color& transmission,
                                                                   bool caustics, ShadowScratch& scratch,
                                                                   unsigned thread) {
    x::array<x::HitRecord>& hits = scratch.hits;
    hits.set_count(0);
    std::uint32_t mask = x::lobe::transparent | casters_only;
    if (pseudo_translucencies_) mask |= x::lobe::translucent;
    if (caustics) mask |= x::lobe::refraction;
    if (env.CollectTransparentHits(from, to, hits, static_cast<std::int32_t>(mask), thread, segment_epsilon))
        return false;

    const vec3 a = from.shading.shading_frame.origin, b = to.shading.shading_frame.origin;
    if (caustics || volume_transfer_) {
        // Nearest first; of equal distances the earlier stays first.
        for (std::size_t i = 0; i + 1 < hits.size(); ++i) {
            std::size_t best = i;
            float nearest = x::length(hits[i].shading.shading_frame.origin - a);
            for (std::size_t j = i + 1; j < hits.size(); ++j) {
                float d = x::length(hits[j].shading.shading_frame.origin - a);
                if (d < nearest) {
                    nearest = d;
                    best = j;
                }
            }
            if (best != i) {
                x::HitRecord swap = hits[i];
                hits[i] = hits[best];
                hits[best] = swap;
            }
        }
    }
    vec3 direction = b - a;
    float dl = x::length(direction);
    if (dl >= FLT_MIN) direction = direction / dl;

    shading_color t = white;
    bool translucent_passed = false;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        x::HitRecord& h = hits[i];
        const Model& m = model_of(h);
        if (!(m.flags & Oxel::flag_shadow_caster)) continue;
        const x::material& material = material_of(m);
        const x::transform& frame = h.shading.shading_frame;
        vec3 g = frame.inverse_vector(a - b);
        vec3 w = frame.inverse_vector(a - h.shading.geometric_frame.origin);
        shading_color c = black;
        if (material.evaluate(g, h.shading, -g, c, x::lobe::transparent) != 0) {
            t *= c;
        } else if (caustics && material.lobe_reflectance(w, h.shading, c, x::lobe::refraction)) {
            float cosine = x::dot(direction, frame.z_axis);
            float s2 = 1 - cosine * cosine;
            float s = s2 > 0 ? std::sqrt(s2) : 0;
            float n = material.index_of_refraction(nullptr);
            float base, o;
            if (n > 1) {
                base = 1 / n;
                o = (n - 1) * s;
            } else {
                base = n;
                o = (1 / n - 1) * s;
            }
            const vec3 before = i == 0 ? a : hits[i - 1].shading.shading_frame.origin;
            const vec3 after = i + 1 == hits.size() ? b : hits[i + 1].shading.shading_frame.origin;
            double d1 = x::length(before - frame.origin), d2 = x::length(before - after);
            double p = std::pow(static_cast<double>(base), d1 / (d2 + 0.00001));
            double k = p >= o && p > 0 ? std::sqrt(1 - p) + (1 - o / p) / p : p * std::sqrt(1 - p) / o;
            // The fast form can exceed 1 (and goes wild for indices below 1): a
            // refracting occluder never adds light.
            if (!(k > 0)) k = 0;
            if (k > 1) k = 1;
            t *= c;
            t *= static_cast<float>(k);
        } else {
            if (!pseudo_translucencies_) return false;
            if (!translucent_passed) {
                if (!material.lobe_reflectance(w, h.shading, c, x::lobe::translucent)) return false;
                t *= c;
                translucent_passed = true;
            }
        }
        if (volume_transfer_) ApplyMedium(i == 0 ? from : hits[i - 1], h, t);
    }
    if (volume_transfer_) ApplyMedium(hits.empty() ? from : hits[hits.size() - 1], to, t);
    transmission = t;
    return true;
}

bool CRefractionEnhancedDirectLightEstimator::ShadowPointLight(Oxel::Environment& env, const x::HitRecord& hit,
                                                               const vec3& light, shading_color& t,
                                                               const shading_color& shadow, bool caustics,
                                                               float radius, x::random& generator,
                                                               ShadowScratch& scratch, unsigned thread) {
    const vec3 p = hit.shading.shading_frame.origin;
    if (!(radius > 0)) {
        place_target(scratch.target, light);
        if (TransmitAlongSegment(env, hit, scratch.target, t, caustics, scratch, thread)) return true;
        t = shadow;
        return any_channel(shadow);
    }
    vec3 d = p - light;
    float s = radius * radius / (x::dot(d, d) + radius * radius);
    x::transform g = x::transform::frame_from_normal(light, d);
    shading_color sum = black;
    std::uint32_t count = 0;
    // One sample at the disk point of (u, w): angle 2 pi u, radius r sqrt(w).
    auto sample = [&](float u, float w, bool& blocked) {
        float angle = 6.2831855f * u, rr = radius * std::sqrt(w);
        place_target(scratch.target, light + g.x_axis * (rr * std::cos(angle)) + g.y_axis * (rr * std::sin(angle)));
        shading_color value = white;
        blocked = !TransmitAlongSegment(env, hit, scratch.target, value, caustics, scratch, thread);
        if (blocked) value = shadow;
        sum += value;
        return value;
    };
    bool blocked;
    if (!optimized_area_lights_) {
        count = static_cast<std::uint32_t>(std::sqrt(static_cast<float>(density_) * s)) + 1;
        for (std::uint32_t i = 0; i < count; ++i) {
            float u = generator.next();
            sample(u, generator.next(), blocked);
        }
    } else {
        std::uint32_t m = static_cast<std::uint32_t>(std::sqrt(std::sqrt(static_cast<float>(density_) * s)) + 0.5f);
        if (m < 1) m = 1;
        std::uint32_t total = m * m, e = m & ~1u;
        std::uint32_t pilot = e >= 2 ? m * e : m;
        auto stratum = [&](std::uint32_t i, bool& b) {
            float a = generator.next(), c = generator.next();
            return sample((static_cast<float>(i % m) + a) / static_cast<float>(m),
                          (static_cast<float>(i / m) + c) / static_cast<float>(m), b);
        };
        std::uint32_t blocked_count = 0;
        shading_color lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        for (std::uint32_t i = total - pilot; i < total; ++i) {
            shading_color v = stratum(i, blocked);
            if (blocked) ++blocked_count;
            lo = shading_color(std::fmin(lo.r, v.r), std::fmin(lo.g, v.g), std::fmin(lo.b, v.b));
            hi = shading_color(std::fmax(hi.r, v.r), std::fmax(hi.g, v.g), std::fmax(hi.b, v.b));
        }
        count = pilot;
        bool agree = blocked_count == 0 || blocked_count == pilot;
        if (!agree || luminance(hi - lo) > 0.05f * luminance(sum)) {
            for (std::uint32_t i = 0; i < total - pilot; ++i) stratum(i, blocked);
            count = total;
        }
    }
    if (!any_channel(sum)) {
        t = black;
        return false;
    }
    t = sum / static_cast<float>(count);
    return true;
}

// --- point lights ---

shading_color CRefractionEnhancedDirectLightEstimator::SampleSoftLight(const vec3& v, x::HitRecord& hit,
                                                                       const Oxel::Light& light,
                                                                       x::random& generator, ShadowScratch& scratch,
                                                                       unsigned thread) {
    Oxel::Environment& env = environment();
    const vec3 p = hit.shading.shading_frame.origin, x0 = light.frame.origin;
    const x::emittance& e = *light.GetEmittanceModule()->GetEmittance();
    const x::material& material = material_of(model_of(hit));
    bool caustics = pseudo_caustics_ && light.causticPhotons && (model_of(hit).flags & Oxel::flag_caustics_receiver);
    std::uint32_t count = sample_count(density_, p, x0, light.radius);
    shading_color sum = black;
    for (std::uint32_t i = 0; i < count; ++i) {
        vec3 s = x0 + x::sample_sphere(generator, light.radius);
        vec3 l = s - p;
        shading_color f = black;
        if (!material.evaluate(v, hit.shading, hit.shading.shading_frame.inverse_vector(l), f, mask_)) continue;
        x::ShadingRecord context = x::default_shading_record;
        shading_color radiance = black;
        if (!e.radiance_to_point(context, light.ToLightFrame(-l), radiance)) continue;
        shading_color t = white;
        place_target(scratch.target, s);
        if (!TransmitAlongSegment(env, hit, scratch.target, t, caustics, scratch, thread)) t = light.shadowColor;
        if (light.negativeLight) t = white - t;
        sum += f * radiance * t;
    }
    return sum * (light.multiplier / static_cast<float>(count));
}

shading_color CRefractionEnhancedDirectLightEstimator::SampleSoftLightAtPoint(const vec3& point,
                                                                              const Oxel::Light& light,
                                                                              x::random& generator,
                                                                              ShadowScratch& scratch,
                                                                              unsigned thread) {
    Oxel::Environment& env = environment();
    const vec3 x0 = light.frame.origin;
    const x::emittance& e = *light.GetEmittanceModule()->GetEmittance();
    bool caustics = pseudo_caustics_ && light.causticPhotons;
    std::uint32_t count = sample_count(density_, point, x0, light.radius);
    shading_color sum = black;
    for (std::uint32_t i = 0; i < count; ++i) {
        vec3 s = x0 + x::sample_sphere(generator, light.radius);
        x::ShadingRecord context = x::default_shading_record;
        shading_color radiance = black;
        if (!e.radiance_to_point(context, light.ToLightFrame(point - s), radiance)) continue;
        shading_color t = white;
        place_target(scratch.target, s);
        if (!TransmitAlongSegment(env, scratch.source, scratch.target, t, caustics, scratch, thread))
            t = light.shadowColor;
        if (light.negativeLight) t = white - t;
        sum += radiance * t;
    }
    return sum * (light.multiplier / static_cast<float>(count));
}

// --- area lights ---

bool CRefractionEnhancedDirectLightEstimator::EmitterSample(const Model& m, const x::SurfaceParameter& parameter,
                                                            x::transform& frame, ShadowScratch& scratch,
                                                            const x::TriangularIndexedMesh* mesh,
                                                            const x::TriangularIndexedMesh::KeptFace* kept) const {
    x::surface* g = m.GetSurface()->GetGeometry();
    frame = kept ? mesh->frame_from_kept(parameter, m.frame, *kept) : g->frame_at_in(parameter, m.frame, nullptr);
    frame.orthonormalize(2);
    x::HitRecord& r = scratch.emitter;
    const vec3& o = x::default_shading_record.ray_origin;
    x::ShadingRecord& s = r.shading;
    // The samples of a flat face share their axes: the record of the last one differs
    // from a fresh fill in what depends on the point and the parameter alone, and an
    // orthonormal frame has no offset points to work out. The axes are compared bit
    // for bit, so that the record is the one a fill would make.
    auto same_axes = [](const x::transform& a, const x::transform& b) {
        return a.kind == b.kind && std::memcmp(&a.x_axis, &b.x_axis, sizeof(vec3)) == 0 &&
               std::memcmp(&a.y_axis, &b.y_axis, sizeof(vec3)) == 0 &&
               std::memcmp(&a.z_axis, &b.z_axis, sizeof(vec3)) == 0;
    };
    if (scratch.sampled == &m && frame.kind <= x::transform::orthonormal && same_axes(frame, s.shading_frame) &&
        same_axes(frame, s.geometric_frame)) {
        s.parameter = parameter;
        s.piece = parameter.piece;
        move_flat_record(s, frame.origin, frame.z_axis, o);
        return true;
    }
    // set_from_hit writes the rest.
    r.reset_before_fill();
    r.model = const_cast<Model*>(&m);
    s.geometry = g;
    s.uv_list = &m.GetMapChannel();
    const x::Ray ray{o, o, vec3(0, 0, 0), 0, 0};
    const Oxel::AcceptanceModifier* acceptance = m.acceptanceModifier.empty() ? nullptr : m.GetAcceptanceModifier();
    const bool taken = r.set_from_hit(frame, ray, parameter, m.frame, acceptance);
    scratch.sampled = !acceptance && m.GetEmittance()->GetEmittance()->leaves_record_alone() ? &m : nullptr;
    return taken;
}

bool CRefractionEnhancedDirectLightEstimator::SampleEmitter(const vec3& viewpoint, x::HitRecord& hit,
                                                            const AreaLightEmitter& emitter, shading_color& out,
                                                            bool caustics, x::random& generator,
                                                            ShadowScratch& scratch, unsigned thread) {
    const x::material& material = material_of(model_of(hit));
    const x::transform& shading = hit.shading.shading_frame;
    const vec3 v = shading.inverse_vector(viewpoint - shading.origin);
    return SampleWholeEmitter(
        hit, emitter, out, caustics, generator, scratch, thread,
        [&](const vec3& l) { return material.can_scatter(v, hit.shading, shading.inverse_vector(l), mask_); },
        [&](const vec3& l) {
            shading_color f = black;
            material.evaluate(v, hit.shading, shading.inverse_vector(l), f, mask_);
            return f;
        });
}

template <class Accept, class Factor>
bool CRefractionEnhancedDirectLightEstimator::SampleWholeEmitter(const x::HitRecord& from,
                                                                 const AreaLightEmitter& emitter, shading_color& out,
                                                                 bool caustics, x::random& generator,
                                                                 ShadowScratch& scratch, unsigned thread,
                                                                 Accept accept, Factor factor) {
    const Model& m = *emitter.emitter;
    const x::surface* g = m.GetSurface()->GetGeometry();
    std::int32_t n = g->piece_count();
    if (n <= 0 || static_cast<std::size_t>(n) != emitter.piece_area.size()) return false;
    const x::emittance& e = *m.GetEmittance()->GetEmittance();
    const vec3 p = from.shading.shading_frame.origin;
    Oxel::Environment& env = environment();
    std::uint32_t count = sample_count(density_, p, emitter.centre, emitter.radius);
    shading_color sum = black;
    bool contributed = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t k = 0;
        float u1;
        if (n > 1) {
            // The piece and the first coordinate from one number: its remainder.
            float r = generator.next() * static_cast<float>(n);
            k = static_cast<std::int32_t>(r);
            if (k > n - 1) k = n - 1;
            u1 = r - static_cast<float>(k);
        } else {
            u1 = generator.next();
        }
        float a = emitter.piece_area[static_cast<std::size_t>(k)];
        if (!(a > 0)) continue;
        float u2 = generator.next();
        x::transform frame;
        const std::size_t piece = static_cast<std::size_t>(k);
        if (!EmitterSample(m, x::SurfaceParameter(u2, u1, k, 0), frame, scratch, emitter.mesh,
                           piece < emitter.kept.size() ? &emitter.kept[piece] : nullptr))
            continue;
        vec3 l = frame.origin - p, q = frame.inverse_vector(-l);
        if (!accept(l) || !e.emits_towards(scratch.emitter.shading, q)) continue;
        place_target(scratch.target, pulled_towards(frame.origin, l));
        shading_color t = white;
        if (!TransmitAlongSegment(env, from, scratch.target, t, caustics, scratch, thread)) continue;
        shading_color radiance = black;
        e.radiance_to_point(scratch.emitter.shading, q, radiance);
        sum += factor(l) * radiance * t * (static_cast<float>(n) * a);
        contributed = true;
    }
    if (!contributed) return false;
    out = sum / static_cast<float>(count);
    return true;
}

// The form factor from a point with normal n to a polygon (the fraction of the
// cosine-weighted hemisphere it covers), by the edge contour integral. A polygon too
// small or far for the edge vectors to resolve counts as a point at its centroid.
double polygon_form_factor(const vec3& p, const vec3& n, const AreaLightFace& f) {
    double nx = n.x, ny = n.y, nz = n.z;
    double a[4][3];
    for (std::int32_t i = 0; i < f.vertex_count; ++i) {
        double d[3] = {double(f.vertices[i].x) - p.x, double(f.vertices[i].y) - p.y, double(f.vertices[i].z) - p.z};
        double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int c = 0; c < 3; ++c) a[i][c] = len >= 2.2250738585072014e-308 ? d[c] / len : d[c];
    }
    double sum = 0;
    for (std::int32_t i = 0; i < f.vertex_count; ++i) {
        const double* u = a[(i + f.vertex_count - 1) % f.vertex_count];
        const double* w = a[i];
        double c[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        double c2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
        if (c2 < 1e-12) {
            vec3 d = f.centroid - p;
            double d2 = x::dot(d, d);
            if (!(d2 > 0)) return 0;
            vec3 face_normal = f.to_face.inverse_vector(vec3(0, 0, 1));
            double cos_p = std::fabs(x::dot(n, d)) / std::sqrt(d2) / x::length(n);
            double cos_f = std::fabs(x::dot(face_normal, d)) / std::sqrt(d2) / x::length(face_normal);
            return f.area * cos_p * cos_f / (3.141592653589793 * d2);
        }
        double dot = u[0] * w[0] + u[1] * w[1] + u[2] * w[2];
        sum += std::acos(dot < 1 ? dot : 1) * (nx * c[0] + ny * c[1] + nz * c[2]) / std::sqrt(c2);
    }
    return std::fabs(sum) / 6.283185307179586;
}

bool CRefractionEnhancedDirectLightEstimator::EvaluateCachedFace(const vec3& viewpoint, x::HitRecord& hit,
                                                                 std::size_t index, shading_color& out, bool caustics,
                                                                 x::random& generator, ShadowScratch& scratch,
                                                                 unsigned thread) {
    const AreaLightFace& f = cache_[index];
    const Model& m = *f.emitter;
    const x::surface* g = m.GetSurface()->GetGeometry();
    std::int32_t n = g->piece_count();
    if (n <= 0) return false;
    out = black;
    const x::transform& shading = hit.shading.shading_frame;
    const vec3 p = shading.origin, v = shading.inverse_vector(viewpoint - p);
    std::uint32_t count = sample_count(density_, p, f.centroid, f.radius);
    std::uint32_t probes = count < 16 ? static_cast<std::uint32_t>(0.4f * static_cast<float>(count) + 0.5f)
                                      : static_cast<std::uint32_t>(std::pow(static_cast<float>(count), 2.0f / 3) + 0.5f);
    if (probes < 1) probes = 1;
    Oxel::Environment& env = environment();
    int visibility =
        cache_.ProbeVisibility(env, generator, index, hit, probes, caustics, pseudo_translucencies_, scratch, thread);
    if (visibility < 2) return false;

    const x::emittance& e = *m.GetEmittance()->GetEmittance();
    const x::material& material = material_of(model_of(hit));
    shading_color t = white, sum = black;
    std::uint32_t mask = mask_;
    bool analytic = false, contributed = false;
    if (visibility == 2) {
        if (volume_transfer_) {
            place_target(scratch.target, pulled_towards(f.centroid, f.centroid - p));
            if (!TransmitAlongSegment(env, hit, scratch.target, t, caustics, scratch, thread)) return false;
        }
        x::ShadingRecord context = x::default_shading_record;
        shading_color le = black;
        // The exact part needs the whole face to shine alike: a constant diffuse
        // emission that no acceptance modifier cuts holes into.
        if (e.kind() == 1 && e.is_constant() && m.acceptanceModifier.empty() && e.nominal_radiance(context, le)) {
            float d = x::dot(f.centroid - p, shading.z_axis);
            bool viewer_side = (d > 0) == (hit.shading.front_side != 0);
            std::uint32_t lobe = (viewer_side ? x::lobe::diffuse : x::lobe::translucent) & mask_;
            shading_color rho = black;
            if (lobe && material.lobe_reflectance(shading.inverse_vector(viewpoint - hit.shading.geometric_frame.origin),
                                                  hit.shading, rho, lobe)) {
                float ff = static_cast<float>(polygon_form_factor(p, shading.z_axis, f));
                out = t * rho * le * ff;
                analytic = true;
                mask = mask_ & glossy_lobes;
            }
            // Without glossy lobes nothing is left to sample once the diffuse part is
            // exact; a material that gave no reflectance is sampled in full instead.
            if (analytic && !(material.active_lobes() & mask_ & glossy_lobes)) return true;
        }
    }
    // A free face is sampled without shadow segments (the probes found it free); a
    // partly hidden one casts a segment per sample.
    const bool free = visibility == 2;
    // A lone piece without area gives nothing; asked once, not for every sample.
    const bool without_area = n < 2 && !(g->piece_area(0) > 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t piece = n < 2 ? 0 : f.face;
        if (without_area) continue;
        float u1 = generator.next(), u2 = generator.next();
        x::transform frame;
        if (!EmitterSample(m, x::SurfaceParameter(u2, u1, piece, 0), frame, scratch, f.mesh, f.mesh ? &f.kept : nullptr))
            continue;
        vec3 l = frame.origin - p, q = frame.inverse_vector(-l);
        if (hit.shading.normal_perturbed && x::dot(l, hit.shading.mapping_normal) * x::dot(l, shading.z_axis) < 0)
            continue;
        vec3 local = shading.inverse_vector(l);
        shading_color fr = black, radiance = black, ts = t;
        if (free) {
            if (!material.evaluate(v, hit.shading, local, fr, mask)) continue;
            if (!e.radiance_to_point(scratch.emitter.shading, q, radiance)) continue;
        } else {
            if (!material.can_scatter(v, hit.shading, local, mask_) || !e.emits_towards(scratch.emitter.shading, q))
                continue;
            place_target(scratch.target, pulled_towards(frame.origin, l));
            ts = white;
            if (!TransmitAlongSegment(env, hit, scratch.target, ts, caustics, scratch, thread)) continue;
            material.evaluate(v, hit.shading, local, fr, mask_);
            e.radiance_to_point(scratch.emitter.shading, q, radiance);
        }
        sum += fr * radiance * ts * f.area;
        contributed = true;
    }
    if (!analytic && !contributed) return false;
    out += sum / static_cast<float>(count);
    return true;
}

// --- the estimates ---

// The answer of both estimates: light when some channel is lit; a sum that is not a
// number (a broken emitter or material) is never written as light.
bool deliver(const shading_color& sum, shading_color& out) {
    if (!finite(sum) || !any_channel(sum)) return false;
    out = sum;
    return true;
}

bool CRefractionEnhancedDirectLightEstimator::EstimateSurface(const vec3& viewpoint, x::HitRecord& hit,
                                                              shading_color& out, x::random* generator, int thread) {
    ShadowScratch* scratch = scratch_of(thread);
    if (!scratch) return false;
    x::random& random = generator ? *generator : scratch->generator;
    const unsigned index = static_cast<unsigned>(thread);
    const Model& receiver = model_of(hit);
    const x::material& material = material_of(receiver);
    const std::uint32_t lobes = material.active_lobes();
    if (!(lobes & mask_)) return false;
    Oxel::Environment& env = environment();
    const x::transform& shading = hit.shading.shading_frame;
    const vec3 p = shading.origin, v = shading.inverse_vector(viewpoint - p);
    shading_color sum = black;

    for (std::size_t k = 0; k < lights_.size(); ++k) {
        const Oxel::Light& light = *lights_[k];
        if (!light.enabled) continue;
        if (accurate_soft_shadows_ && light.softShadow) {
            sum += SampleSoftLight(v, hit, light, random, *scratch, index);
            continue;
        }
        const vec3 to_light = light.frame.origin - p;
        const vec3 l = shading.inverse_vector(to_light);
        const x::emittance& e = *light_emissions_[k];
        const vec3 q = light_frames_[k].inverse_vector(-to_light);
        if (!material.can_scatter(v, hit.shading, l, mask_)) continue;
        if (hit.shading.normal_perturbed &&
            x::dot(to_light, hit.shading.mapping_normal) * x::dot(to_light, shading.z_axis) < 0)
            continue;
        x::ShadingRecord& context = scratch->light_context;
        if (!scratch->light_context_default) context.reset();
        scratch->light_context_default = e.leaves_record_alone();
        if (!e.emits_towards(context, q)) continue;
        bool caustics =
            pseudo_caustics_ && light.causticPhotons && (receiver.flags & Oxel::flag_caustics_receiver);
        shading_color t = white;
        float radius = light.softShadow ? light.radius : 0;
        if (!light.negativeLight) {
            if (!light.noShadow && (receiver.flags & Oxel::flag_shadow_receiver) &&
                !ShadowPointLight(env, hit, light.frame.origin, t, light.shadowColor, caustics, radius, random,
                                  *scratch, index))
                continue;
        } else {
            ShadowPointLight(env, hit, light.frame.origin, t, light.shadowColor, caustics, radius, random, *scratch,
                             index);
            if (is_white(t)) continue;
            t = white - t;
        }
        shading_color f = black, radiance = black;
        material.evaluate(v, hit.shading, l, f, mask_);
        e.radiance_to_point(context, q, radiance);
        sum += f * radiance * t * light.multiplier;
    }

    shading_color c;
    for (const AreaLightEmitter& emitter : emitters_) {
        // The receiver's own model too: a concave emitter (the inside of a glowing
        // sphere) lights itself, and the samples a convex one gives its own point lie
        // behind that point's plane, refused like any other.
        if (SampleEmitter(viewpoint, hit, emitter, c, pseudo_caustics_, random, *scratch, index)) sum += c;
    }
    if (optimized_area_lights_ && cache_.size()) {
        vec3 n = shading.z_axis;
        if (x::dot(viewpoint - p, n) <= 0) n = -n;
        for (std::size_t i = 0; i < cache_.size(); ++i) {
            const AreaLightFace& f = cache_[i];
            // A concave emitter lights itself: of its own faces only those that cannot
            // face the point are left out, the one it lies on among them.
            if (f.emitter == &receiver) {
                const float d = f.signed_distance(p);
                if (!((f.two_sided ? std::fabs(d) : d) > 1e-4f * f.radius)) continue;
            }
            if (!f.two_sided && f.signed_distance(p) < 0) continue;
            float d = x::dot(p - f.centroid, n);
            if (d >= f.radius && !(lobes & mask_ & (x::lobe::translucent | x::lobe::transmitted))) continue;
            if (d <= -f.radius && !(lobes & mask_ & (x::lobe::diffuse | x::lobe::specular))) continue;
            if (EvaluateCachedFace(viewpoint, hit, i, c, pseudo_caustics_, random, *scratch, index)) sum += c;
        }
    }
    return deliver(sum, out);
}

bool CRefractionEnhancedDirectLightEstimator::EstimatePoint(const Oxel::PointRecord& point, shading_color& out,
                                                            x::random* generator, int thread) {
    ShadowScratch* scratch = scratch_of(thread);
    if (!scratch) return false;
    x::random& random = generator ? *generator : scratch->generator;
    const unsigned index = static_cast<unsigned>(thread);
    Oxel::Environment& env = environment();
    const vec3 p = point.point;
    x::HitRecord& source = scratch->source;
    source.reset();
    // The medium by plain pointer: the caller's handle is not copied in a render thread.
    source.medium = point.interior.empty() ? nullptr : point.interior.get();
    source.shading.shading_frame.origin = p;
    source.shading.front_origin = p;
    source.shading.back_origin = p;
    shading_color sum = black;

    for (std::size_t k = 0; k < lights_.size(); ++k) {
        const Oxel::Light& light = *lights_[k];
        if (!light.enabled) continue;
        if (accurate_soft_shadows_ && light.softShadow) {
            sum += SampleSoftLightAtPoint(p, light, random, *scratch, index);
            continue;
        }
        const x::emittance& e = *light.GetEmittanceModule()->GetEmittance();
        const vec3 q = light_frames_[k].inverse_vector(p - light.frame.origin);
        x::ShadingRecord context = x::default_shading_record;
        if (!e.emits_towards(context, q)) continue;
        bool caustics = pseudo_caustics_ && light.causticPhotons;
        shading_color t = white;
        place_target(scratch->target, light.frame.origin);
        if (!light.negativeLight) {
            if (!light.noShadow && !TransmitAlongSegment(env, source, scratch->target, t, caustics, *scratch, index))
                continue;
        } else {
            if (!TransmitAlongSegment(env, source, scratch->target, t, caustics, *scratch, index))
                t = light.shadowColor;
            if (is_white(t)) continue;
            t = white - t;
        }
        shading_color radiance = black;
        e.radiance_to_point(context, q, radiance);
        sum += radiance * t * light.multiplier;
    }

    // Each cached face as a light at its centroid.
    for (std::size_t i = 0; i < cache_.size(); ++i) {
        const AreaLightFace& f = cache_[i];
        shading_color t = white;
        place_target(scratch->target, f.centroid);
        if (!TransmitAlongSegment(env, source, scratch->target, t, pseudo_caustics_, *scratch, index)) continue;
        const x::emittance& e = *f.emitter->GetEmittance()->GetEmittance();
        x::ShadingRecord context = x::default_shading_record;
        shading_color radiance = black;
        // The emission reads its vector with z along the face's own front normal,
        // which a back-side face's stored frame turns over.
        vec3 q = f.to_face.apply_vector(p - f.centroid);
        if (f.reversed) q.z = -q.z;
        e.radiance_to_point(context, q, radiance);
        sum += t * radiance * f.area;
    }
    // The models the cache could not take, sampled whole.
    shading_color c;
    for (const AreaLightEmitter& emitter : emitters_) {
        if (emitter.cached) continue;
        if (SampleWholeEmitter(
                source, emitter, c, pseudo_caustics_, random, *scratch, index, [](const vec3&) { return true; },
                [](const vec3&) { return white; }))
            sum += c;
    }
    return deliver(sum, out);
}

}  // namespace

OXEL_MODULE(CRefractionEnhancedDirectLightEstimator)
