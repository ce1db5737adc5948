// The commands that change the look or the shape of scene models, shared by the
// "Material Workshop" window and the scene tree's menu. Plain functions on engine
// objects: no window, no viewer (the viewer records its undo step itself before a
// mesh operation, see Oxel::GLScene::RecordModelChange).
//
// Every list is walked in order; an empty handle in it is first filled with a new
// default model, as everywhere the program reads a model list.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"
#include "engine/scene/model.h"

namespace Oxel {
class Kernel;
class Scene;
}  // namespace Oxel

namespace ModelCommands {

using ModelList = x::array<x::iconnector<Oxel::Model>>;

// The outline strengths ("Umbra") and the bevel strengths ("Thickness").
constexpr float outline_weak = 0.5f, outline_normal = 1.0f, outline_strong = 2.0f;
constexpr float bevel_weak = 0.25f, bevel_normal = 0.5f, bevel_strong = 1.0f;
// Vertex welding joins points closer than this (scene units).
constexpr float welding_tolerance = 1e-5f;

// "./Smoothing/Flat" for 0, "./Smoothing/Smooth" for 180, else "./Smoothing/Smooth "
// and the angle in degrees: the words the triangle mesh understands.
x::string SmoothingCommand(int degrees);
// Runs the smoothing command on the surface of every model that has one and counts
// those models (a surface that ignores the command still counts).
int ApplySmoothing(const ModelList& models, int degrees);

// A new "Edge Emphasis" with "Color" black, the umbra, the penumbra ratio, "Inner
// Edge Ratio" 0.1 and "Inner Edge Angle" 45; empty when the kernel's registry lacks it.
Oxel::Handle NewOutline(Oxel::Kernel& kernel, float umbra, float penumbraRatio);
// Each model's radiance modifier becomes a new outline (whatever it was before).
// When a model was treated and the active ray tracer has a "Texture Filtering"
// switch that is off, it is switched on (the outline reads edges through the
// filtered texture look-ups). No active tracer: nothing is installed in its place,
// that step is skipped. Answers the number of models treated.
int ApplyOutline(Oxel::Kernel& kernel, const ModelList& models, float umbra, float penumbraRatio);
// Empties every model's radiance modifier; answers the count.
int RemoveOutline(const ModelList& models);

// A new "Bevel Mapping" of that thickness with "Smoothing Angle" 45.
Oxel::Handle NewBevel(Oxel::Kernel& kernel, float thickness);
// Per model: no intersection modifier or a bevel: a new bevel takes the slot;
// anything else: it goes into a "Combined Intersection Modifier" (one already
// there is kept) followed by the new bevel, which replaces a bevel child. So a
// bump or normal map stays and is applied before the bevel. Answers the count.
int ApplyBevel(Oxel::Kernel& kernel, const ModelList& models, float thickness);
// A bevel leaves its slot; a combined modifier loses its bevel child and then
// gives way to its one remaining child, or empties the slot when none remains.
// Answers the number of models whose modifier was a bevel or a combined one.
int RemoveBevel(const ModelList& models);

// Every model of the kernel's active scene whose material's instance name repeats
// that of an earlier model receives a copy of the first such model's components
// (unnamed materials are never sources nor targets; letter case counts). Answers
// the number of models that received one; 0 without an active scene.
int SyncByName(Oxel::Kernel& kernel);

// Deletes the listed models from the kernel's active scene, found by handle: an
// entry that the scene no longer holds deletes nothing there. When the scene's
// active model goes, the first remaining model becomes the active one. Without an
// active scene, "Warning: Active scene is null\n" is logged and a new empty scene
// becomes active. Answers the number of models removed from the scene.
int DeleteSceneModels(Oxel::Kernel& kernel, const ModelList& models);

enum class MeshOperation { loop_subdivision, flip_normals, vertex_welding };
// The depth each operation reaches: every level of sub-models for subdivision and
// flipping, the model's own surface alone for welding.
int MeshOperationDepth(MeshOperation operation);
// Runs the operation on every model; answers the count.
int ApplyMeshOperation(const ModelList& models, MeshOperation operation);

}  // namespace ModelCommands
