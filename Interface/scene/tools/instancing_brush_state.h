// The instancing brush's settings, its program-wide state and the placement of one
// instance: plain code, no window, so that the rules are tested without a display.
#pragma once

#include "core/geometry/points/point_kdtree.h"
#include "core/kinds/render/environment.h"
#include "engine/scene/modelpackage.h"
#include "core/kinds/appearance/texture.h"

#include <cstdint>
#include <unordered_set>

namespace Oxel {
class Scene;
}

// Every setting of the brush, in the dialog's order; the constructor gives the defaults.
struct InstancingBrushSettings {
    x::iconnector<Oxel::Model> instanceModel;         // a plain model or a package; empty = none
    x::array<x::iconnector<Oxel::Model>> canvasModels;
    float distance = 1.0f;  // times brushDistanceScale, used as a squared length
    float direction = 0;    // 0 the canvas's orientation, 1 the model's own
    float normalPerturbation = 0;
    float rollPerturbation = 0;
    float scalePerturbation = 0;
    float toolSize = 0;  // brush radius in screen pixels
    float gridX = 1.0f, gridY = 1.0f, gridZ = 1.0f;
    std::uint32_t population = 1000;  // never 0
    bool erasing = false;
    bool useGrid = false;
    bool frontSide = true;
    bool modifiedDensity = false;
    x::iconnector<Oxel::Texture> densityTexture;
};

// Typed Population is clamped here: the dial's own range stops at 100000, but a typed
// count may go further, not without bound (a negative text would otherwise wrap to
// about 4e9 samples and freeze the window).
constexpr std::uint32_t max_typed_population = 10000000;
// Tool Size in pixels: no screen needs a larger brush.
constexpr float max_tool_size = 1000;

// --- the brush's program-wide state ---
// The package that receives the instances. Counted, so that a package the scene lost
// (an Undo, a deletion that forgot to reset the brush) is never read freed; every use
// first checks that it is still in the active scene (BrushPackageInScene).
extern x::iconnector<Oxel::ModelPackage> brushPackage;
extern x::iconnector<Oxel::Environment> brushEnvironment;
extern x::PointKdTree brushPoints;  // the placed instances' reference points
extern x::transform brushModelToLocal;
extern x::transform brushModelFrame;
extern float brushDistanceScale;

// Whether the model is one of the scene's models (or inside one of its groups).
bool ModelInScene(const Oxel::Scene* scene, const Oxel::Object* model);
// Every model of the scene: its models with their groups' members, and its
// model-instance list.
std::unordered_set<const Oxel::Object*> SceneModels(const Oxel::Scene* scene);
// Whether brushPackage is set and still in the scene.
bool BrushPackageInScene(const Oxel::Scene* scene);
// Forgets the package and the prepared points and environment.
void ForgetBrushPackage();

// Turns one surface frame (origin on the surface, Z along its normal) into an instance
// of brushPackage: orientation, random perturbations, grid snapping, then the distance
// test against brushPoints. True when the instance was appended; a refused point still
// consumes its random draws. Nothing happens without a package.
// `into`, when given, receives the instance instead of the package's list (a Populate
// on a worker thread stages its instances there while the viewer draws the package).
bool PlaceBrushInstance(const InstancingBrushSettings& settings, const x::transform& surface,
                        x::array<x::transform>* into = nullptr);

// The grid rule: the nearest multiple of the spacing, halfway cases towards zero; a
// spacing of 0 or less leaves the coordinate.
float SnapToGrid(float coordinate, float spacing);
