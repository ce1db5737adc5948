/*
 * Answers an environment's queries by reducing them to the virtual calls Intersect and IsOccluded,
 * which report nothing here, so a module that overrides these two gets working batch, segment and
 * walking queries. Segment and continuation queries first move their ray's start by a small
 * relative step. CollectAllHits chains ContinueRay, and GetVisibility rests on IsOccludedBetween.
 * Finish drops the gathered lists and the built flag together.
 */
#include "core/kinds/render/environment.h"

#include "core/shading/hit/hitrecord.h"

#include <cmath>

namespace Oxel {

namespace {

// epsilon, or epsilon relative to the vector's length when that is above 1.
float relative_step(const x::vec3& d, float epsilon) {
    // The result scales the vector itself, which keeps the offset within epsilon: with epsilon
    // 0.001, length 100 gives 0.00001 and an offset of 0.001, while length 0.5 gives an offset of
    // 0.0005. A zero vector takes the second branch, so there is no division by zero.
    float l2 = x::dot(d, d);
    return l2 > 1 ? epsilon / std::sqrt(l2) : epsilon;
}

}  // namespace

Environment::~Environment() { ReleaseGathered(); }

int Environment::GetModuleType() const { return type_environment; }
x::string Environment::GetModuleName() const { return x::string("Null Environment"); }

bool Environment::Finish() {
    if (!built) return false;
    ReleaseGathered();
    built = false;
    return true;
}

void Environment::ReleaseGathered() {
    first_faces = x::array<std::int32_t>();
    origins = x::array<Handle>();
    lights = x::array<Handle>();
    models = x::array<Handle>();
}

bool Environment::Initialize(const x::array<Handle>& list) { return Build(list, nullptr); }
bool Environment::IsInitialized() const { return built; }
void Environment::SetThreadCount(unsigned) {}
bool Environment::IsOccluded(const x::Ray&, unsigned) { return false; }
bool Environment::Intersect(const x::Ray&, x::HitRecord&, unsigned) { return false; }

unsigned Environment::IntersectBatch(unsigned count, const x::vec3& origin, const x::vec3* directions,
                                     x::HitRecord* hits, unsigned thread) {
    unsigned found = 0;
    for (unsigned i = 0; i < count; ++i) {
        // The records are not reset here, so after a miss only the piece has a meaning.
        x::Ray ray{origin, origin + directions[i], directions[i], 0, 1};
        if (Intersect(ray, hits[i], thread))
            ++found;
        else
            hits[i].shading.piece = -1;
    }
    return found;
}

unsigned Environment::IsOccludedBatch(unsigned count, const x::vec3& origin, const x::vec3* ends,
                                      std::uint8_t* occluded, unsigned thread) {
    unsigned n = 0;
    for (unsigned i = 0; i < count; ++i) {
        x::Ray ray{origin, ends[i], ends[i] - origin, 0, 0};
        occluded[i] = IsOccluded(ray, thread) ? 1 : 0;
        n += occluded[i];
    }
    return n;
}

unsigned Environment::QueryModelFaces(std::int32_t, const x::vec3&, float, FaceQueryFunction, void*, unsigned) {
    return 0;
}

bool Environment::AreSamePatch(std::int32_t face_a, std::int32_t face_b) const { return face_a == face_b; }
bool Environment::GetBoundingBox(x::vec3&, x::vec3&) const { return false; }

bool Environment::IsOccludedBetween(const x::HitRecord& a, const x::HitRecord& b, x::HitRecord& blocker,
                                    unsigned thread, float epsilon) {
    const x::vec3 pa = a.shading.shading_frame.origin, pb = b.shading.shading_frame.origin;
    x::vec3 d = pb - pa;
    float e = relative_step(d, epsilon);
    // Both ends draw in so that the surfaces carrying the two hits do not count as blockers:
    // points 10 apart with epsilon 0.001 give e = 0.0001 and a segment from 0.001 to 9.999.
    x::vec3 from = pa + d * e, to = pb - d * e;
    x::Ray ray{from, to, to - from, 0, 0};
    return Intersect(ray, blocker, thread);
}

bool Environment::ContinueRay(const x::HitRecord&, const x::Ray& ray, x::HitRecord& next, unsigned thread,
                              float epsilon) {
    x::Ray r = ray;
    r.origin = ray.origin + ray.direction * relative_step(ray.direction, epsilon);
    // An open ray keeps its direction and its end moves with the origin; a closed one keeps its
    // end, so its direction shrinks to what is left.
    if (ray.open_beyond) {
        r.end = r.origin + ray.direction;
        r.direction = ray.direction;
    } else {
        r.direction = r.end - r.origin;
    }
    return Intersect(r, next, thread);
}

unsigned Environment::CollectAllHits(const x::HitRecord& start, const x::Ray& ray, x::array<x::HitRecord>& hits,
                                     unsigned thread, float epsilon) {
    // Each continuation starts at the last hit (the base ContinueRay looks at its ray
    // only), with nothing behind it, so the walk moves forward and ends.
    x::Ray step = ray;
    step.open_before = 0;
    const x::HitRecord* previous = &start;
    x::HitRecord next;
    unsigned added = 0;
    for (;;) {
        next.reset();
        if (!ContinueRay(*previous, step, next, thread, epsilon)) break;
        // The test below is a negated greater-than, so a NaN position ends the walk just as a
        // repeated one does.
        x::vec3 p = next.shading.shading_frame.origin;
        // Never step back towards the origin.
        if (!(x::dot(p - step.origin, ray.direction) > 0)) break;
        hits.push_back(next);
        ++added;
        // Taken again after each push_back, since growing the array may move its records.
        previous = &hits.back();
        step.origin = p;
        // ContinueRay steps and aims by the direction, so a closed ray's must match the rest of
        // its segment: end at 10, hit at 4, direction 6.
        if (!ray.open_beyond) step.direction = step.end - step.origin;
    }
    return added;
}

int Environment::GetVisibility(const x::HitRecord& a, const x::HitRecord& b, x::HitRecord& blocker, unsigned thread,
                               float epsilon) {
    return IsOccludedBetween(a, b, blocker, thread, epsilon) ? 2 : 0;
}

bool Environment::IntersectRay(const x::Ray& ray, x::HitRecord& hit, unsigned thread) {
    return Intersect(ray, hit, thread);
}

}  // namespace Oxel
