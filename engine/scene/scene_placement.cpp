// Measuring a scene by its models' boxes and moving it as one piece. The z axis is
// up: "ground" is the plane z = 0, and RevertYZ turns a y-up scene into z-up.
// Lights and cameras never enter the box but always move with the models.
#include "core/kinds/render/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/scene.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Oxel {

namespace {

// The scene box walk: a model counts when it has a box that is not inverted on any
// axis (a NaN fails the test). `visit` sees each counted box.
template <class Visit>
unsigned walk_boxes(const Scene& scene, Visit visit) {
    unsigned count = 0;
    for (std::size_t i = 0; i < scene.models.size(); ++i) {
        const Model* model = HeldAs<Model>(scene.models[i]);
        x::vec3 lo, hi;
        if (!model->GetBoundingBox(lo, hi)) continue;
        if (!(hi.x >= lo.x && hi.y >= lo.y && hi.z >= lo.z)) continue;
        visit(lo, hi);
        ++count;
    }
    return count;
}

x::transform translation(const x::vec3& by) {
    x::transform t;
    t.origin = by;
    return t;
}

x::vec3 centre(const x::vec3& lo, const x::vec3& hi) {
    return {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
}

}  // namespace

unsigned Scene::CountBoundedModels(x::vec3& min, x::vec3& max) const {
    min = {FLT_MAX, FLT_MAX, FLT_MAX};
    max = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    return walk_boxes(*this, [&](const x::vec3& lo, const x::vec3& hi) {
        min = {std::min(min.x, lo.x), std::min(min.y, lo.y), std::min(min.z, lo.z)};
        max = {std::max(max.x, hi.x), std::max(max.y, hi.y), std::max(max.z, hi.z)};
    });
}

bool Scene::GetBoundingBox(x::vec3& min, x::vec3& max) const { return CountBoundedModels(min, max) > 0; }

float Scene::GetBoundingRadius() const {
    x::vec3 lo, hi;
    if (!GetBoundingBox(lo, hi)) return 1.0f;
    double dx = double(hi.x) - lo.x, dy = double(hi.y) - lo.y, dz = double(hi.z) - lo.z;
    float r = static_cast<float>(0.5 * std::sqrt(dx * dx + dy * dy + dz * dz));
    return r < FLT_MIN ? 1.0f : r;
}

void Scene::TransformAll(const x::transform& t) {
    for (std::size_t i = 0; i < models.size(); ++i) EditModel(i)->Transform(t);
    for (std::size_t i = 0; i < lights.size(); ++i) {
        Light* light = EditLight(i);
        x::transform moved = x::transform::compose(t, light->frame);
        if (!light->subLights.empty()) light->TransformSubLights(moved);
        light->frame = moved;
    }
    for (std::size_t i = 0; i < cameras.size(); ++i) EditCamera(i)->ApplyTransform(t);
}

bool Scene::MoveToOrigin() {
    x::vec3 lo, hi;
    if (!GetBoundingBox(lo, hi)) return false;
    TransformAll(translation(-centre(lo, hi)));
    return true;
}

bool Scene::MoveToGround() {
    float zmin = FLT_MAX;
    unsigned count = walk_boxes(*this, [&](const x::vec3& lo, const x::vec3&) { zmin = std::min(zmin, lo.z); });
    if (count == 0) return false;
    TransformAll(translation({0, 0, -zmin}));
    return true;
}

bool Scene::RevertYZ() {
    x::vec3 lo, hi;
    if (!GetBoundingBox(lo, hi)) return false;
    x::vec3 c = centre(lo, hi);
    x::transform to_centre = translation(-c);
    // A quarter turn about x, its sine and cosine taken in single precision.
    const float a = 1.5707964f;
    const float ca = std::cos(a), sa = std::sin(a);
    x::transform turn({1, 0, 0}, {0, ca, sa}, {0, -sa, ca}, {0, 0, 0}, x::transform::orthonormal);
    x::transform m = x::transform::compose(x::transform::compose(to_centre.inverse(), turn), to_centre);
    TransformAll(m);
    return true;
}

bool Scene::CommitModelPositions(bool neutral_kind) {
    for (std::size_t i = 0; i < models.size(); ++i) EditModel(i)->CommitPosition(-1, neutral_kind);
    return true;
}

}  // namespace Oxel
