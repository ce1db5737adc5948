// Oxel::Environment: the base class of the ray-intersection modules (octree, raw).
//
// It owns the flattened scene its module intersects: the models with world frames
// (hierarchies, packages and their instances expanded), for each the top-level scene
// model it came from, the lights that emit, and a first-face table giving every face
// of every model one environment-wide number. Its default build fills them; its
// default queries are built on the module's own Intersect and IsOccluded. The shared
// default instance, "Null Environment", intersects nothing.
//
// The build and the gathering read the scene model, which lies above this layer:
// their bodies are in engine/scene/environment_gathering.cpp.
#pragma once

#include "core/kinds/module/module.h"
#include "core/object/object.h"

#include <cstdint>

namespace Oxel {

// Called for each face near a point by QueryModelFaces with the face's number within
// its model; answers whether it counted.
using FaceQueryFunction = bool (*)(std::uint32_t face, void* user);

class Environment : public Object {
public:
    Environment() = default;
    Environment(const Environment&) = default;
    Environment& operator=(const Environment&) = default;
    ~Environment() override;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    // Releases the gathered scene and clears the built flag; false when not built.
    bool Finish() override;

    using Object::Initialize;
    // Build with the models and no lights.
    virtual bool Initialize(const x::array<Handle>& models);
    // The default build: refused (false) when built; otherwise gathers the enabled
    // models, the first-face table and the emitting lights, and sets the built flag.
    virtual bool Build(const x::array<Handle>& models, const x::array<Handle>* lights);
    virtual bool IsInitialized() const;
    virtual void SetThreadCount(unsigned count);
    virtual bool IsOccluded(const x::Ray& ray, unsigned thread);
    virtual bool Intersect(const x::Ray& ray, x::HitRecord& hit, unsigned thread);
    // Whether every record this environment's queries answer a hit with is reset
    // before it is filled, so that a caller that refills records per ray need not
    // reset them first. The base says no: a module may fill only the fields it knows.
    virtual bool FillsWholeRecords() const { return false; }
    // Rays from one origin along each direction, open beyond their ends; a miss sets
    // the record's piece to -1. Answers the number of hits.
    virtual unsigned IntersectBatch(unsigned count, const x::vec3& origin, const x::vec3* directions,
                                    x::HitRecord* hits, unsigned thread);
    // Closed segments from one origin to each end point, one byte 1 or 0 each.
    // Answers the number occluded.
    virtual unsigned IsOccludedBatch(unsigned count, const x::vec3& origin, const x::vec3* ends,
                                     std::uint8_t* occluded, unsigned thread);
    virtual unsigned QueryModelFaces(std::int32_t model, const x::vec3& point, float radius,
                                     FaceQueryFunction function, void* user, unsigned thread);
    virtual bool AreSamePatch(std::int32_t face_a, std::int32_t face_b) const;
    virtual bool GetBoundingBox(x::vec3& min, x::vec3& max) const;
    // The first surface strictly between two hit points (the segment shortened at both
    // ends by epsilon, relative to its length when that is above 1).
    virtual bool IsOccludedBetween(const x::HitRecord& a, const x::HitRecord& b, x::HitRecord& blocker,
                                   unsigned thread, float epsilon);
    // The ray again from its origin moved forward by epsilon along it.
    virtual bool ContinueRay(const x::HitRecord& from, const x::Ray& ray, x::HitRecord& next, unsigned thread,
                             float epsilon);
    // Walks from a towards b appending every surface met; true at the first one whose
    // material shares no lobe with the mask (a negative mask skips the test for models
    // that cast no shadow).
    virtual bool CollectTransparentHits(const x::HitRecord& a, const x::HitRecord& b, x::array<x::HitRecord>& hits,
                                        std::int32_t lobe_mask, unsigned thread, float epsilon);
    // Every hit along the ray after the start hit; answers the number appended.
    virtual unsigned CollectAllHits(const x::HitRecord& start, const x::Ray& ray, x::array<x::HitRecord>& hits,
                                    unsigned thread, float epsilon);
    // 2 when something lies between the two hits, else 0.
    virtual int GetVisibility(const x::HitRecord& a, const x::HitRecord& b, x::HitRecord& blocker, unsigned thread,
                              float epsilon);
    virtual bool IntersectRay(const x::Ray& ray, x::HitRecord& hit, unsigned thread);

    // --- gathering (the default build's steps, for the modules' own builds) ---
    // The number of model entries the list flattens to; sets `flattening` when the list
    // cannot be used as it is (a disabled model, a package, an empty geometry or
    // sub-models).
    static unsigned CountSurfaces(const x::array<Handle>& list, bool& flattening);
    // Appends the enabled models of the list (packages per instance, sub-models with
    // composed frames) to `models`, and to `origins` the root they came from; with
    // `add_lights` an emitting model without geometry becomes a light.
    void CollectModels(const x::array<Handle>& list, const Handle* root, bool add_lights,
                       const x::transform* parent);
    // Fills the model and origin lists from the list: its copies when nothing needs
    // flattening, else CollectModels (lights made from emitting models included).
    // Every gathered model's slot views are taken (Model::PrepareSlots).
    void GatherModels(const x::array<Handle>& list);
    // Appends the light when it is enabled, its multiplier positive and its emission not
    // black (its emittance's view taken, Light::PrepareSlots); an enabled group is
    // walked instead.
    void CollectLights(const Handle& light);
    // Refills the first-face table: each model's first face is the sum of the piece
    // counts before it.
    void NumberFaces();
    // Releases the three lists and the first-face table.
    void ReleaseGathered();

    x::array<Handle> models;
    x::array<Handle> lights;
    x::array<Handle> origins;
    x::array<std::int32_t> first_faces;
    bool built = false;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Environment)
