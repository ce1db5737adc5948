/*
 * Turns one surface frame into an instance frame of the prepared package, and answers which models
 * a scene holds. The brush's state lives in globals that whoever prepares the package must fill
 * first: the package, its environment, the points already taken and the model's own frames and
 * scale. PlaceBrushInstance reads them, perturbs and snaps the frame, tests it against the points
 * and records it. ForgetBrushPackage clears the package, points and environment, but leaves the
 * frames and scale as they were.
 */
#include "instancing_brush_state.h"

#include "core/math/random.h"
#include "core/math/rotation.h"
#include "engine/scene/scene.h"

#include <cmath>

x::iconnector<Oxel::ModelPackage> brushPackage;
x::iconnector<Oxel::Environment> brushEnvironment;
x::PointKdTree brushPoints;
x::transform brushModelToLocal;
x::transform brushModelFrame;
float brushDistanceScale = 1.0f;

namespace {

constexpr float two_pi = 6.2831855f;
constexpr float pi = 3.1415927f;

// Groups nest models; a depth limit keeps a damaged (cyclic) tree from recursing forever.
template <class Visit>
bool walk(const x::array<Oxel::Handle>& list, Visit& visit, int depth) {
    if (depth > 256) return false;
    for (const Oxel::Handle& h : list) {
        if (h.empty()) continue;
        // A visitor that returns true ends the whole walk, nested levels included.
        if (visit(h.get())) return true;
        const auto* model = dynamic_cast<const Oxel::Model*>(h.get());
        if (model && walk(model->subModels, visit, depth + 1)) return true;
    }
    return false;
}

// A half turn about X: the frame stands on the other side of its surface.
void turn_over(x::transform& f) {
    if (f.kind == x::transform::neutral) f.kind = x::transform::orthonormal;
    f.y_axis = -f.y_axis;
    // Two axes are negated, not one, so the frame keeps its handedness.
    f.z_axis = -f.z_axis;
}

float draw() { return x::GlobalRandom.next(); }

}  // namespace

// Looks through the scene's models and their nested submodels, but not its modelInstances list;
// null for either argument answers false.
bool ModelInScene(const Oxel::Scene* scene, const Oxel::Object* model) {
    auto is_it = [model](const Oxel::Object* o) { return o == model; };
    return scene && model && walk(scene->models, is_it, 0);
}

std::unordered_set<const Oxel::Object*> SceneModels(const Oxel::Scene* scene) {
    std::unordered_set<const Oxel::Object*> found;
    if (!scene) return found;
    auto add = [&found](const Oxel::Object* o) {
        found.insert(o);
        return false;  // on to the end
    };
    walk(scene->models, add, 0);
    walk(scene->modelInstances, add, 0);
    return found;
}

bool BrushPackageInScene(const Oxel::Scene* scene) {
    return !brushPackage.empty() && ModelInScene(scene, brushPackage.get());
}

void ForgetBrushPackage() {
    brushPackage.reset();
    brushPoints.reset();
    // The environment is finished while the connector still holds it, then let go.
    if (!brushEnvironment.empty()) brushEnvironment->Finish();
    brushEnvironment.reset();
}

float SnapToGrid(float c, float spacing) {
    if (!(spacing > 0)) return c;
    float q = c / spacing;
    float below = std::floor(q);
    float fraction = q - below;
    // Ties go toward zero: with spacing 1, 2.5 gives 2 and -2.5 gives -2.
    float k = fraction > 0.5f ? below + 1 : fraction < 0.5f ? below : (q < 0 ? below + 1 : below);
    return k * spacing;
}

bool PlaceBrushInstance(const InstancingBrushSettings& s, const x::transform& surface, x::array<x::transform>* into) {
    if (brushPackage.empty()) return false;
    x::transform f = surface;
    x::transform model = brushModelFrame;
    if (!s.frontSide) {
        turn_over(f);
        turn_over(model);
    }
    // A direction of 1 takes the model's axes entirely, 0 leaves the surface's; the origin is not
    // blended.
    if (s.direction > 0) {
        const float d = s.direction;
        for (int i = 0; i < 3; ++i) f.axis(i) = model.axis(i) * d + f.axis(i) * (1 - d);
        f.kind = x::transform::general;  // orthonormalised whatever it was
        f.orthonormalize(2);
    }
    if (s.normalPerturbation > 0) {
        float phi = draw() * two_pi;
        x::vec3 tilt_axis(std::cos(phi), std::sin(phi), 0);
        float tilt = draw() * pi * s.normalPerturbation;
        f = x::transform::compose(f, x::rotation_about(tilt_axis, tilt));
    }
    if (s.rollPerturbation > 0) {
        float theta = (2 * draw() - 1) * pi * s.rollPerturbation;
        float c = std::cos(theta), sn = std::sin(theta);
        f = x::transform::compose(f, x::transform(x::vec3(c, sn, 0), x::vec3(-sn, c, 0), x::vec3(0, 0, 1),
                                                  x::vec3(0, 0, 0), x::transform::orthonormal));
    }
    if (s.scalePerturbation > 0) {
        float v = (2 * draw() - 1) * s.scalePerturbation * 0.99f;
        // Shrinking and growing mirror each other: v = -0.5 gives 0.5, v = 0.5 gives 2. The 0.99
        // above keeps 1 - v off zero at a full setting of 1.
        float factor = v < 0 ? 1 + v : 1 / (1 - v);
        f = x::transform::compose(f, x::transform(x::vec3(factor, 0, 0), x::vec3(0, factor, 0),
                                                  x::vec3(0, 0, factor), x::vec3(0, 0, 0),
                                                  x::transform::orthogonal));
    }
    // Snapping comes before the distance test, so samples that land on the same grid node are
    // refused after the first.
    if (s.useGrid) {
        f.origin.x = SnapToGrid(f.origin.x, s.gridX);
        f.origin.y = SnapToGrid(f.origin.y, s.gridY);
        f.origin.z = SnapToGrid(f.origin.z, s.gridZ);
    }
    const x::vec3 q = f.origin;
    // The setting times the model's size is taken as a squared length, as users' scenes
    // were made with: a "Distance" of 1 keeps instances sqrt(scale) apart.
    const float radius_squared = (s.distance > 0 ? s.distance : 0.01f) * brushDistanceScale;
    if (brushPoints.has_point_within(q, radius_squared)) return false;
    (into ? *into : brushPackage->instanceFrames).push_back(x::transform::compose(f, brushModelToLocal));
    // Recorded even when the frame went to `into`, so later samples of the same batch keep their
    // distance from it.
    brushPoints.insert(q, 64, 0.75f);
    return true;
}
