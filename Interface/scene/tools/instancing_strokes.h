// What the instancing brush does with its settings once a package is prepared:
// Populate over the canvas, one paint or erase event in the viewer, the package's
// reference, and the numbering of copies. Plain code, no window: the dialog and the
// viewer hand in what they know (the canvas, the view, the picked instances).
#pragma once

#include "Interface/scene/tools/instancing_brush_state.h"
#include "core/geometry/shapes/surface.h"
#include "core/math/ray.h"

#include <cstdint>
#include <functional>

// One entry per face of every canvas model: entry k holds the world area of faces 0 to
// k, so a uniform draw over [0, total) picks faces in proportion to their area.
struct CumulativeAreaTable {
    x::array<float> entries;
    float total = 0;
    float inverseTotal = 0;
};

// Appends the running areas of the geometry's faces (under `frame` when given). False,
// with zero-area entries, when the geometry cannot be sampled (an infinite plane) or
// adds no area.
bool AppendCumulativeFaceAreas(CumulativeAreaTable& table, const x::surface& geometry, const x::transform* frame);
// The first face whose entry exceeds `at`; the last face when rounding lets `at` reach
// the total. The table must not be empty.
std::uint32_t FindCumulativeFace(const CumulativeAreaTable& table, float at);

// Populate in two steps, so that the window can warn about a degenerate canvas before
// the samples are drawn.
class CanvasPopulation {
public:
    explicit CanvasPopulation(const x::array<x::iconnector<Oxel::Model>>& canvas);
    // Some canvas model could not be sampled or had no area: its faces are never chosen.
    bool degenerate() const { return degenerate_; }
    bool empty() const { return canvas_.empty(); }
    // Draws `settings.population` samples (at most max_typed_population) and places an
    // instance at each that passes the density test and placement; answers the count.
    // `go_on`, when given, is asked every 256 samples with the number drawn so far and
    // stops the run when it answers false: what was placed stays.
    // `into`, when given, receives the instances instead of the package (see
    // PlaceBrushInstance).
    std::uint32_t Run(InstancingBrushSettings& settings, const std::function<bool(std::uint32_t)>& go_on = {},
                      x::array<x::transform>* into = nullptr);

private:
    const x::array<x::iconnector<Oxel::Model>>& canvas_;
    CumulativeAreaTable table_;
    x::array<std::uint32_t> owners_;      // canvas model of every face
    x::array<std::uint32_t> firstFaces_;  // global number of each model's first face
    bool degenerate_ = false;
};

// The density test of a sample at `hit`: true when it is kept. Draws one number only
// when a density texture with a texture part is in use (an empty texture slot first
// receives a new empty texture).
bool KeepByDensity(InstancingBrushSettings& settings, x::HitRecord& hit);

// What a paint event needs of the view the viewer last drew: X right, Y down and Z into
// the screen, the eye at the origin; viewport size in pixels; the focal factor; for a
// parallel view the extent e = max(E1, E2 A); the canvas window's width in pixels.
struct BrushView {
    x::transform frame;
    float width = 0, height = 0;
    float focal = 1;
    bool parallel = false;
    float extent = 1;
    float windowWidth = 0;
};

// A paint event never draws more samples than this, whatever the tool size and spacing.
constexpr std::uint32_t max_stroke_samples = 4096;

// The canvas area one sample stands for: max(distance or 0.01, smallest grid spacing
// when the grid is on) times brushDistanceScale.
float BrushSpacingArea(const InstancingBrushSettings& settings);
// Rings and sectors of the tool disk for a world radius Rw and spacing area h. A
// spacing of 0 or below, or a count that is not a finite number, gives one sample; the
// product never exceeds max_stroke_samples.
void BrushSampleCounts(float worldRadius, float spacing, std::uint32_t& rings, std::uint32_t& perRing);
// The world radius of the tool in a parallel view.
float ParallelToolRadius(const BrushView& view, float toolSize);
// The ray through the window point (x, y): from the eye in a perspective view, from the
// view plane along Z in a parallel one; the far end open.
x::Ray BrushRay(const BrushView& view, float x, float y);
// One paint event at the pointer: samples over the tool disk shot into `environment`
// (nothing is placed without one), each hit tested for density and placed. Answers the
// number of instances placed.
std::uint32_t PaintStroke(InstancingBrushSettings& settings, const BrushView& view, float x, float y,
                          Oxel::Environment* environment);

// Removes the instances at the picked indices (each once, stale ones skipped): the last
// frame moves into the freed slot, from the largest index down. Answers how many went.
std::uint32_t EraseInstances(x::array<x::transform>& frames, x::array<unsigned> picked);

// The name of a new numbered copy of `name`: name + " #" + (the largest number read
// right after that prefix in `existing` + 1), or name + " #1" when none has one.
x::string NumberedCopyName(const x::string& name, const x::array<x::string>& existing);

// The instanced model's reference, as painting needs it: brushDistanceScale,
// brushModelFrame and brushModelToLocal set from `model` (null: a default model).
// Answers the reference point the placed instances are kept apart by.
x::vec3 PrepareBrushReference(const Oxel::Model* model);
// brushPoints emptied and filled with the package's instances' reference points (none
// when the distance is 0 or below).
void SeedBrushPoints(const InstancingBrushSettings& settings, const Oxel::ModelPackage& package,
                     const x::vec3& reference);

// The frame a copy of `model` gets when it becomes a package's instanced model in place
// of `previous` (null: the default model): the copy's own reference (a group's
// orthonormalised frame, else its box centre) is carried onto the previous model's
// reference, so that the package's instances keep their places.
x::transform InstancedCopyFrame(const Oxel::Model& model, const Oxel::Model* previous);
